// Connected face groups over the welded neighbour table.
#pragma once

#include "mesh/mesh_object.h"

// Numbers the connected groups of faces (over the welded neighbour table)
// 1, 2, ... in the order of their lowest-numbered face, in the group words.
void labelFaceGroups(MeshObject* object);
// labelFaceGroups, then the copy that MeshObject_duplicate followed by
// sortVerticesAlongLongestAxis would make of the labelled object (the
// caller's; null when memory runs out), taken from the neighbour build's own
// sorted copy instead of copied and sorted again.
MeshObject* labelFaceGroupsWithSortedCopy(MeshObject* object);
