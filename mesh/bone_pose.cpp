// The skeleton records keep no rest pose and no playing-animation number
// yet (the bone-animation players that set them are not built): a tree's
// current pose is the one its keys or its record gave, and it stays.
#include "mesh/bone_pose.h"

void resetBoneTreePose(BoneTree*) {}
