// Edge-midpoint refinement of a MeshObject: the shared-edge table that gives
// every undirected edge one number (and so one midpoint vertex), and the
// tessellators built on it: the plain four-way cut, the cut of tagged faces,
// the cut by edge length, the round cut that pushes midpoints along the
// normals, and the split of edges between marked vertices.
//
// Every tessellator returns a new object and leaves the source's geometry
// alone; it may write the source's scratch words (vertex mark, face select)
// as each one says. The midpoint of edge number e is vertex V + e of the
// result (V the source's vertex count); edges are numbered in the order the
// faces (ascending) and their edges a-b, b-c, c-a first name them, so the
// numbering is part of the result that later commands and stored scenes see.
//
// Faces naming a vertex outside the source's array take no part in a cut and
// are copied once. A result past the object limits (mesh_object.h: about 4
// million faces or vertices) is refused (null) before it is allocated.
#pragma once

#include <cstdint>

#include "base/linked_list.h"
#include "mesh/mesh_object.h"

// One list per source vertex; the list of vertex a holds the edges (a, b)
// with b >= a. A node's serial is the edge number, its mark 1 once the edge
// was added a second time.
struct EdgeTable {
    SerialListArray lists;
    int32_t listCount;
    int32_t edgeCount;
    // Filled by edgeTableIndexEdges, indexed by edge number.
    int32_t* lowVertex;
    int32_t* highVertex;
    int32_t* edgeSeenAgain;
};

// An empty table over vertexCount vertices.
void edgeTableInit(EdgeTable* table, int vertexCount);
// Adds the undirected edge (a, b); a repeated edge sets its seen-again mark.
// Vertices outside the table do nothing.
void edgeTableAdd(EdgeTable* table, int a, int b);
// Fills lowVertex, highVertex and edgeSeenAgain from the lists.
void edgeTableIndexEdges(EdgeTable* table);
// The number of edge (a, b) in either direction, -1 when absent.
int edgeTableFind(const EdgeTable* table, int a, int b);
// Frees every node, the lists and the three arrays.
void edgeTableFree(EdgeTable* table);

// Every face cut into four at its edge midpoints; tags and selections of the
// result cleared; no morph keys.
MeshObject* tesselateMesh(MeshObject* source);
// Only the faces whose tag equals tag are cut into four (the pieces keep the
// tag, so a second call cuts them again); the others are copied.
MeshObject* tesselateSelectedFaces(MeshObject* source, int tag);

// Faces with an edge longer than length are cut: into four when no edge is
// shorter, else into three keeping the (last) short edge. The code 0, 1 or 2
// of each source face is written into its select. A length that is not
// positive (or NaN) cuts nothing. Morph keys are carried
// (new vertices follow their lower end).
MeshObject* tesselateByLength(MeshObject* source, float length);
// The same for the faces whose tag equals tag; the others have code 0.
MeshObject* tesselateSelectedByLength(MeshObject* source, int tag, float length);

// Four-way cut whose midpoints move by -(averaged normal) x edge length x
// factor; vertices at one position share the normal of the first of them
// (the source's vertex marks are overwritten). Morph keys are carried.
MeshObject* tesselateRound(MeshObject* source, float factor);
// The same on the faces with a non-zero tag; edges used by only one tagged
// face (the region's rim) keep their midpoints on the straight edge.
MeshObject* tesselateSelectedRound(MeshObject* source, float factor);

// Edges whose two end vertices have a non-zero mark get a midpoint; each
// face is cut into 2, 3 or 4 pieces by the number of such edges. Pieces get
// size -1; every result face's tag is cleared.
MeshObject* tesselateSelectedVertices(MeshObject* source);
// The same, refused (null) also when the result's records would pass byteLimit.
MeshObject* tesselateSelectedVerticesWithin(MeshObject* source, int64_t byteLimit);
