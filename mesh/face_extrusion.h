// Rebuilding an object around its selected faces (select non-zero): doubling
// them with back faces on copied vertices, or extruding them onto copied
// vertices joined to the rest by side quads. Both return a new object; the
// source's vertex marks (and, for the extrusion, its corner maps) are used
// as scratch.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/mesh_object.h"

// Every selected face gets a back face (corners a, c, b) on copies of its
// vertices; the copies have flag 1 and the back faces select 1, every other
// face select 0 and every face tag 0. Morph keys grow with the copies.
// Without a selected face the result is a plain duplicate.
MeshObject* doubleMarkedFaces(MeshObject* object);

// The selected faces move onto copies of their vertices (flag 1, select 1);
// every border edge of the selected region gets a side quad of two faces
// from the original vertices to the copies, its corner coordinates running
// on across the side; then the vertices are split by the corner maps. The
// copies start where their vertices are.
MeshObject* extrudeMarkedFaces(MeshObject* object);

// The border of a set of faces: each directed edge (a, b) of the faces, in
// face and corner order, cancels the first earlier live (b, a); the live
// edges that remain are returned in the order they were added.
struct BorderEdge {
    int a;
    int b;
};
// takesPart holds one entry per face.
std::vector<BorderEdge> collectBorderEdges(const MeshObject* object, const std::vector<uint8_t>& takesPart);
