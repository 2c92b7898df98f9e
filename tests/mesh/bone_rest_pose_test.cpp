// The rest pose of a skeleton: what a loaded tree was read with, given back
// by resetBoneTreePose whatever a script posed since.
#include <gtest/gtest.h>

#include <vector>

#include "mesh/bone_pose.h"
#include "mesh/bone_stream.h"
#include "tests/mesh/bone_fixtures.h"

namespace {

using bonetest::buildTree;
using bonetest::nodeById;
using bonetest::TreePtr;

TEST(BoneRestPose, ALoadedTreeGetsThePoseItWasReadWithBack)
{
    TreePtr tree = buildTree({-1, 0});
    nodeById(tree.get(), 1)->eulers = {1, 2, 3};
    nodeById(tree.get(), 1)->translate = {0, 4, 0};
    std::vector<uint8_t> block(1 << 20);
    const int length = storeBoneTree(tree.get(), block.data(), block.size());
    ASSERT_GT(length, 0);
    TreePtr back(newBoneTree());
    readBoneTreeFromMemory(back.get(), block.data(), size_t(length));  // its result tells whether the tree was placed
    EXPECT_EQ(back->playingTrack, -1);
    BoneNode* n = nodeById(back.get(), 1);
    ASSERT_NE(n, nullptr);
    n->eulers = {40, 0, 0};
    n->translate = {9, 9, 9};
    n->rotation = {0, 1, 0, 0};
    resetBoneTreePose(back.get());
    EXPECT_EQ(n->eulers.x, 1.0f);
    EXPECT_EQ(n->eulers.z, 3.0f);
    EXPECT_EQ(n->translate.y, 4.0f);
    EXPECT_EQ(n->rotation.s, 1.0f);
}

TEST(BoneRestPose, ABuiltTreeRestsInItsConstructionPose)
{
    TreePtr tree = buildTree({-1, 0});
    BoneNode* n = nodeById(tree.get(), 1);
    n->eulers = {40, 0, 0};
    n->scale = {2, 2, 2};
    resetBoneTreePose(tree.get());
    EXPECT_EQ(n->eulers.x, 0.0f);
    EXPECT_EQ(n->scale.x, 1.0f);
    resetBoneTreePose(nullptr);  // no tree: nothing
}

}  // namespace
