// The rest pose of a skeleton, which scene start gives every world object's
// bone tree back.
#pragma once

#include "mesh/bone_tree.h"

// Puts the tree back to its rest pose.
void resetBoneTreePose(BoneTree* tree);
