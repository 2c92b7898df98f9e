// The edge bevel: every coplanar region shrinks inward, a strip of two
// triangles fills each edge where two regions met, a fan closes each corner.
#pragma once

#include "mesh/mesh_object.h"

constexpr int kBevelChainCapacity = 127;  // vertex indices of one corner walk
constexpr int kBevelGrowth = 16;          // result capacity: 16 x the split source's counts

// Returns a new object, named as the source, wound opposite to it: the inset
// regions (width x, halved per region until it fits half the region's
// shortest edge), the strips and the corner fans. The source's arrays are
// replaced by its region split and its tags, work fields and texture
// coordinates are changed; the caller releases it. A corner walk stops when
// its chain is full, and nothing is added beyond the result's capacity.
MeshObject* bevelMesh(MeshObject* source, float x);
