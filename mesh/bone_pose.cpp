// The rest pose of a skeleton: taken when the tree is loaded, put back at
// scene start, so that a pose a script left does not carry into the next run.
#include "mesh/bone_pose.h"

void captureBoneTreeRestPose(BoneTree* tree)
{
    if (!tree) return;
    visitTreeNodes(tree, tree->root, [](BoneNode* node) {
        node->restRotation = node->rotation;
        node->restEulers = node->eulers;
        node->restScale = node->scale;
        node->restTranslate = node->translate;
    });
}

void resetBoneTreePose(BoneTree* tree)
{
    if (!tree) return;
    visitTreeNodes(tree, tree->root, [](BoneNode* node) {
        node->rotation = node->restRotation;
        node->eulers = node->restEulers;
        node->scale = node->restScale;
        node->translate = node->restTranslate;
    });
    updateTreeMatrices(tree);
}
