// The rest pose of a skeleton, which scene start gives every world object's
// bone tree back.
#pragma once

#include "mesh/bone_tree.h"

// Every node's current eulers, rotation, scale and translation become its
// rest pose (the readers do this when a tree is loaded).
void captureBoneTreeRestPose(BoneTree* tree);
// Puts the tree back to its rest pose. Null does nothing.
void resetBoneTreePose(BoneTree* tree);
