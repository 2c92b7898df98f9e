// Reordering of a MeshObject's faces and vertices along the longest side of
// its box, in 512 slices, so that searches for coincident vertices or nearby
// faces compare each element only with a window of its neighbours in the new
// order.
#pragma once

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

// The same reorder, returning a window suited to face searches: the largest
// count of faces whose centre or corners fall in one slice, times the ratio
// of the longest to the shortest edge over 100 when that is above 1. Also
// writes every vertex's coordinate on the axis (a float) into its posKey.
int sortMeshForFaceSearch(MeshObject* object);
