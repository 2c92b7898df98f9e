// Connected face groups over the welded neighbour table.
#pragma once

#include "mesh/mesh_object.h"

// Numbers the connected groups of faces (over the welded neighbour table)
// 1, 2, ... in the order of their lowest-numbered face, in the group words.
void labelFaceGroups(MeshObject* object);
