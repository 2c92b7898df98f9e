// The face neighbour table of computeFaceNeighbours for the small objects
// the whole-light cut re-meshes by tag tens of thousands of times: the same
// words, from a square table of vertex pairs instead of a hash table.
#pragma once

#include "mesh/mesh_object.h"

// computeFaceNeighbours' table (the lowest other face holding an edge's two
// vertex indices; -1 none or for an edge naming a vertex outside the array)
// and neighboursReady, when every face names three different vertices
// among those in range and the object has at most kMaxVertices vertices.
// False otherwise (and for an object without faces), with neighboursReady
// as it was but some neighbour words perhaps written: the caller then takes
// computeFaceNeighbours, which writes every word again.
bool computeSmallObjectFaceNeighbours(MeshObject* object);

// The same, and when it returns true, *atMostTwo tells whether every vertex
// pair is held by at most two faces (then an edge's neighbour is the one
// other face holding its pair, if any).
bool computeSmallObjectFaceNeighbours(MeshObject* object, bool* atMostTwo);

namespace small_object_neighbours {
inline constexpr int kMaxVertices = 256;  // a table of 65,536 pairs (1 MB) at most
}  // namespace small_object_neighbours
