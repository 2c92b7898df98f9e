// Coplanar regions of a MeshObject: rebuilding an object region by region so
// that no vertex is shared between two regions (plain coplanar regions, or
// regions whose texture mapping also continues across their edges), and the
// rectangle frames of the regions with the second texture coordinates.
#pragma once

#include "mesh/mesh_object.h"

// Clears every face's tag and select, builds the neighbour table (which
// overwrites the faces' corner coordinates), numbers the coplanar regions
// 1, 2, ... in the tags (neighbours whose normal is within geometryTolerance
// of the seed's, or degenerate), and returns a new object holding, region by
// region, copies of the region's vertices (in vertex order) and faces (in
// face order, tags kept). Normals for all faces; position, rotation and the
// settings of MeshObject_duplicate. Relies on the current face normals.
MeshObject* splitCoplanarRegions(MeshObject* source);

// The same over connected coplanar faces whose mapping continues across
// their shared edges (tagMappedCoplanarFaces). The result's drawFlags stay
// at their construction value. Unused vertices are not copied.
MeshObject* separateMappedRegions(MeshObject* source);

// The rectangle fitted around one region in the region's plane.
struct RegionFrame {
    Vector3 origin;      // O, the rectangle's corner
    Vector3 firstSide;   // O + I d1
    Vector3 secondSide;  // O + H d2
    Vector3 normal;      // n
    Vector3 uvAlong;     // uv(f) - uv(s), 0
    Vector3 uvNext;      // uv(g) - uv(s), 0
};

// Numbers the coplanar regions 1 .. R in the face tags and returns an array
// of R + 2 frames (new[], the caller deletes it; frames 0 and R + 1 unused,
// frames of regions without a rectangle left zero) and R in *regionCount
// when given. Every vertex of region i gets uv2 = its position in region i's
// rectangle (0 to 1 per side; 0 along a side of zero length). A region whose
// boundary does not close (an edge whose end starts no other boundary edge)
// or has at most two edges gets no frame and keeps its uv2.
RegionFrame* mapCoplanarRegionsToLightmap(MeshObject* object, int* regionCount = nullptr);
