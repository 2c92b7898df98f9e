// Reordering of a MeshObject's faces and vertices along the longest side of
// its box, in 512 slices, so that searches for coincident vertices or nearby
// faces compare each element only with a window of its neighbours in the new
// order.
#pragma once

#include <vector>

#include "mesh/mesh_object.h"

constexpr int kMeshSortSlices = 512;
constexpr int kMeshSortMinVertices = 256;  // smaller objects are left in their order

// Reorders faces then vertices slice by slice (each slice keeps the old
// order), renumbers the face corners, refreshes the vertex pointers and
// permutes the morph keys and the other per-vertex arrays the same way.
// Returns the largest number of vertices in one slice, or the vertex count
// when nothing moved (fewer than 256 vertices, or all face centres within
// toleranceMedium on the axis). Every face's size word receives its centre's
// coordinate on the axis.
int sortVerticesAlongLongestAxis(MeshObject* object);
// The orders sortVerticesAlongLongestAxis would give, for a caller that reads
// the object in that order without moving it: sorted vertex k is vertex
// (*vertexOrder)[k] and sorted face f is face (*faceOrder)[f] (an empty order
// keeps every element where it is). Only the faces' size words are written,
// as the sort writes them; the corners of the sorted faces are those of the
// faces with each vertex in the array renumbered to its sorted index. The
// same return value.
int sortOrdersAlongLongestAxis(MeshObject* object, std::vector<int>* vertexOrder, std::vector<int>* faceOrder);
// The same, also giving the vertices' box as localVertexBox finds it (left
// unwritten for an object of fewer than kMeshSortMinVertices vertices, whose
// sort reads no box).
int sortOrdersAlongLongestAxis(MeshObject* object, std::vector<int>* vertexOrder, std::vector<int>* faceOrder,
                               Vector3* boxLo, Vector3* boxHi);

// MeshObject_duplicate(source) with sortVerticesAlongLongestAxis run on the
// copy: the same object, its records written once in the sorted order
// instead of copied and then moved (a source with morph keys or other
// per-vertex arrays goes through the copy and the sort). The source is not
// written. *window (when given) receives the sort's return value. Null for
// a null source.
MeshObject* sortedCopyAlongLongestAxis(const MeshObject* source, int* window);

// The same reorder, returning a window suited to face searches: the largest
// count of faces whose centre or corners fall in one slice, times the ratio
// of the longest to the shortest edge over 100 when that is above 1. Also
// writes every vertex's coordinate on the axis (a float) into its posKey.
int sortMeshForFaceSearch(MeshObject* object);
