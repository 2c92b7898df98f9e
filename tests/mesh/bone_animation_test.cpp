// Bone key animation: interpolation between keys and at its boundaries, the
// two-animation blend, the periodic swing, pose-key copies and the wobble
// reset.
#include "mesh/bone_animation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/quaternion.h"
#include "bone_fixtures.h"

namespace {

using bonetest::buildTree;
using bonetest::nodeById;
using bonetest::TreePtr;

Quaternion axisTurn(float x, float y, float z, float angle)
{
    Quaternion q;
    Vector3 axis = {x, y, z};
    quatFromAxisAngle(&q, &axis, angle);
    return q;
}

// A three-node tree whose keys 0 to 5 all differ.
TreePtr animatedTree()
{
    TreePtr tree = buildTree({-1, 0, 1});
    for (BoneNode* node : listTreeNodesById(tree.get())) {
        for (int k = 0; k < 6; k++) {
            // Within one node the factor grows with the key, so no two of the six keys agree. Node
            // 1 at key 3 gets f = 4 * 2 = 8: eulers (8, -8, 16) and translation (0.8, 0, -1.6).
            // Two nodes can share a factor, as node 0 at key 1 and node 1 at key 0 both get 2.
            float f = float(k + 1) * float(node->id + 1);
            setBoneKeyEulers(node, k, {f, -f, 2 * f});
            setBoneKeyTranslate(node, k, {0.1f * f, 0, -0.2f * f});
            // The largest factor is 6 * 3 = 18, so the scales stay between 0.82 and 1.18 and none
            // reaches zero.
            setBoneKeyScale(node, k, {1 + 0.01f * f, 1, 1 - 0.01f * f});
            setBoneKeyRotation(node, k, axisTurn(1, float(k), 0.5f, 0.1f * f));
        }
    }
    return tree;
}

void expectNear(const Vector3& a, const Vector3& b, float eps)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// Same rotation: q and -q are one turn.
void expectSameTurn(const Quaternion& a, const Quaternion& b, float eps)
{
    // For unit quaternions this is the cosine of half the angle between the two turns. It is flat
    // near 1: an eps of 1e-5 still accepts turns about 0.009 radians apart.
    float d = std::fabs(a.s * b.s + a.x * b.x + a.y * b.y + a.z * b.z);
    EXPECT_NEAR(d, 1.0f, eps);
}

// Stricter than comparing floats: 0 and -0 differ here, so it suits only values that must be
// copied unchanged.
bool sameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

TEST(BoneInterpolation, EqualKeysGiveThatKeyExactlyAndTheirPhase)
{
    TreePtr tree = animatedTree();
    BoneNode* node = nodeById(tree.get(), 1);
    node->alteration = {10, 0, 0};
    node->modulo = 8;
    interpolateTreeKeys(tree.get(), 3, 3, 0.7f);
    Vector3 e = boneKeyEulers(node, 3), m = boneKeyTranslate(node, 3), s = boneKeyScale(node, 3);
    Quaternion q = boneKeyRotation(node, 3);
    EXPECT_TRUE(sameBits(&node->eulers, &e, sizeof e));
    EXPECT_TRUE(sameBits(&node->translate, &m, sizeof m));
    EXPECT_TRUE(sameBits(&node->scale, &s, sizeof s));
    EXPECT_TRUE(sameBits(&node->rotation, &q, sizeof q));
    // The pose ignores t when both keys are the same, but the swing does not: its phase is the
    // first key plus t, 3.7 of 8 keys, which gives about 9.93.
    EXPECT_FLOAT_EQ(node->alterationValue.x, 10.0f * std::sin((3.7f / 8.0f) * mathPi));
    EXPECT_EQ(tree->keyA, 3);
    EXPECT_EQ(tree->keyB, 3);
    EXPECT_EQ(tree->t, 0.7f);
    EXPECT_EQ(tree->twoAnimations, 0);
}

// One row: interpolate from key a to key b at t. Key b may lie before key a.
struct BoundaryCase {
    int a, b;
    float t;
    int expectedKey;  // the key the pose equals
};

class BoneInterpolationBoundary : public testing::TestWithParam<BoundaryCase> {};

TEST_P(BoneInterpolationBoundary, TheEndsOfAnIntervalAreItsKeys)
{
    const BoundaryCase& c = GetParam();
    TreePtr tree = animatedTree();
    interpolateTreeKeys(tree.get(), c.a, c.b, c.t);
    for (BoneNode* node : listTreeNodesById(tree.get())) {
        // The tolerances follow the size of the values: eulers reach 36 in this tree, while scales
        // stay near 1, where float rounding is finer.
        expectNear(node->eulers, boneKeyEulers(node, c.expectedKey), 1e-4f);
        expectNear(node->translate, boneKeyTranslate(node, c.expectedKey), 1e-5f);
        expectNear(node->scale, boneKeyScale(node, c.expectedKey), 1e-6f);
        expectSameTurn(node->rotation, boneKeyRotation(node, c.expectedKey), 1e-5f);
    }
}

// The row from 5 to 0 runs back to an earlier key. animatedTree never stores key 1,023, so the row
// with 2,000 expects the constructed pose. In the last row both ends become key 0, so its t has no
// effect.
INSTANTIATE_TEST_SUITE_P(Cases, BoneInterpolationBoundary,
                         testing::Values(BoundaryCase{1, 2, 0.0f, 1}, BoundaryCase{1, 2, 1.0f, 2},
                                         BoundaryCase{5, 0, 1.0f, 0}, BoundaryCase{4, 4, 0.5f, 4},
                                         // keys outside 0..1,023 are clamped: 2,000 reads key 1,023 (constructed)
                                         BoundaryCase{2000, 1023, 0.5f, 1023}, BoundaryCase{-5, 0, 0.3f, 0}));

TEST(BoneInterpolation, MidwayIsLinearAndTheRotationTakesTheShortArc)
{
    TreePtr tree = buildTree({-1});
    BoneNode* node = tree->root;
    setBoneKeyEulers(node, 0, {0, 10, 20});
    setBoneKeyEulers(node, 1, {10, 30, 20});
    setBoneKeyRotation(node, 0, axisTurn(0, 0, 1, 0.0f));
    Quaternion far = axisTurn(0, 0, 1, 1.0f);
    setBoneKeyRotation(node, 1, {-far.s, -far.x, -far.y, -far.z});  // the same turn, on the long side
    // The stored quaternions have a negative dot product. Blended without flipping one sign, the
    // midpoint would be perpendicular to the expected quaternion, and expectSameTurn would see 0
    // instead of 1.
    interpolateTreeKeys(tree.get(), 0, 1, 0.5f);
    expectNear(node->eulers, {5, 20, 20}, 1e-6f);
    expectSameTurn(node->rotation, axisTurn(0, 0, 1, 0.5f), 1e-6f);
}

TEST(BoneAlteration, SwingsOnceEveryModuloKeys)
{
    TreePtr tree = buildTree({-1});
    BoneNode* node = tree->root;
    // The swing is the alteration times sin(pi * x), with x the key position over modulo. With 4,
    // keys 0, 1 and 2 give 0, 7.071 and 10.
    node->modulo = 4;
    node->alteration = {10, 0, 0};
    interpolateTreeKeys(tree.get(), 1, 2, 0.0f);  // x = 0.25
    EXPECT_NEAR(node->alterationValue.x, 7.071f, 1e-3f);
    EXPECT_FLOAT_EQ(node->alterationValue.x, 10.0f * std::sin(0.25f * 3.1415927f));
    EXPECT_EQ(node->alterationValue.y, 0.0f);
    interpolateTreeKeys(tree.get(), 0, 1, 0.0f);  // x = 0: f = 1
    EXPECT_NEAR(node->alterationValue.x, 0.0f, 1e-5f);
    interpolateTreeKeys(tree.get(), 2, 3, 0.0f);  // half the period: full swing
    EXPECT_NEAR(node->alterationValue.x, 10.0f, 1e-5f);
    node->modulo = 0;  // a period below one key counts as one
    // Position 3.5 in a period of one key lies half way through it, hence the full +10. The plain
    // sine of 3.5 * pi would give -10.
    computeBoneAlteration(node, 3, 0.5f);
    EXPECT_NEAR(node->alterationValue.x, 10.0f, 1e-5f);
}

TEST(BoneBlend, WeightZeroIsTheFirstAnimation)
{
    // Interpolation writes the pose into the tree's own nodes, so each result needs its own tree.
    // Both lists are in id order, which pairs the nodes by index.
    TreePtr blended = animatedTree();
    TreePtr plain = animatedTree();
    interpolateTreeTwoAnimations(blended.get(), 1, 2, 0.3f, 4, 5, 0.8f, 0.0f);
    interpolateTreeKeys(plain.get(), 1, 2, 0.3f);
    std::vector<BoneNode*> a = listTreeNodesById(blended.get()), b = listTreeNodesById(plain.get());
    for (size_t i = 0; i < a.size(); i++) {
        expectNear(a[i]->eulers, b[i]->eulers, 1e-5f);
        expectNear(a[i]->translate, b[i]->translate, 1e-6f);
        expectNear(a[i]->scale, b[i]->scale, 1e-6f);
        expectSameTurn(a[i]->rotation, b[i]->rotation, 1e-6f);
    }
    EXPECT_EQ(blended->keyA, 1);
    EXPECT_EQ(blended->keyB, 2);
    EXPECT_EQ(blended->t, 0.3f);
    EXPECT_EQ(blended->keyC, 4);
    EXPECT_EQ(blended->keyD, 5);
    EXPECT_EQ(blended->t2, 0.8f);
    EXPECT_EQ(blended->weight, 0.0f);
    EXPECT_EQ(blended->twoAnimations, 1);
    // A plain interpolation clears the flag again, so it tells which kind of call set the pose
    // last.
    interpolateTreeKeys(blended.get(), 0, 1, 0.0f);
    EXPECT_EQ(blended->twoAnimations, 0);
}

TEST(BoneBlend, WeightOneIsTheSecondAnimationWithTheFirstOnesSwing)
{
    TreePtr blended = animatedTree();
    TreePtr second = animatedTree();
    for (BoneTree* tree : {blended.get(), second.get()}) {
        tree->root->modulo = 5;
        tree->root->alteration = {0, 6, 0};
    }
    interpolateTreeTwoAnimations(blended.get(), 1, 2, 0.3f, 4, 5, 0.8f, 1.0f);
    interpolateTreeKeys(second.get(), 4, 5, 0.8f);
    std::vector<BoneNode*> a = listTreeNodesById(blended.get()), b = listTreeNodesById(second.get());
    for (size_t i = 0; i < a.size(); i++) {
        expectNear(a[i]->eulers, b[i]->eulers, 1e-4f);
        expectNear(a[i]->translate, b[i]->translate, 1e-5f);
        expectNear(a[i]->scale, b[i]->scale, 1e-6f);
        expectSameTurn(a[i]->rotation, b[i]->rotation, 1e-5f);
    }
    // The phase comes from the first animation, (1 + 0.3) / 5, and gives about 4.37. The second
    // one's 4.8 / 5 would give about 0.75, so the loop above leaves the swing out.
    EXPECT_FLOAT_EQ(blended->root->alterationValue.y, 6.0f * std::sin((1.3f / 5.0f) * mathPi));
}

TEST(BoneBlend, HalfWayLiesBetweenTheTwoPoses)
{
    TreePtr tree = buildTree({-1});
    BoneNode* node = tree->root;
    setBoneKeyTranslate(node, 0, {0, 0, 0});
    setBoneKeyTranslate(node, 1, {4, 0, 0});
    setBoneKeyTranslate(node, 2, {0, 8, 0});
    // Keys 2 and 3 are equal, so the second pose is (0, 8, 0) whatever its t.
    setBoneKeyTranslate(node, 3, {0, 8, 0});
    interpolateTreeTwoAnimations(tree.get(), 0, 1, 0.5f, 2, 3, 0.0f, 0.5f);  // (2, 0, 0) and (0, 8, 0)
    expectNear(node->translate, {1, 4, 0}, 1e-6f);
}

TEST(BonePoseKeys, StoringThenSettingLeavesEveryPose)
{
    TreePtr tree = animatedTree();
    // A t inside the interval gives a pose that matches none of the stored keys.
    interpolateTreeKeys(tree.get(), 1, 4, 0.37f);
    // Copies, not pointers: the calls below overwrite the pose in the nodes themselves. Only the
    // pose fields of the copies are read.
    std::vector<BoneNode> before;
    for (BoneNode* node : listTreeNodesById(tree.get())) before.push_back(*node);
    storeTreePoseToKey(tree.get(), 900);
    // Without this change of pose, the check would pass even if setTreePoseFromKey did nothing.
    interpolateTreeKeys(tree.get(), 0, 0, 0.0f);  // another pose in between
    setTreePoseFromKey(tree.get(), 900);
    std::vector<BoneNode*> after = listTreeNodesById(tree.get());
    for (size_t i = 0; i < after.size(); i++) {
        EXPECT_TRUE(sameBits(&after[i]->eulers, &before[i].eulers, sizeof(Vector3)));
        EXPECT_TRUE(sameBits(&after[i]->translate, &before[i].translate, sizeof(Vector3)));
        EXPECT_TRUE(sameBits(&after[i]->scale, &before[i].scale, sizeof(Vector3)));
        EXPECT_TRUE(sameBits(&after[i]->rotation, &before[i].rotation, sizeof(Quaternion)));
    }
}

TEST(BonePoseKeys, SettingFromAnUnstoredKeyGivesTheConstructedPose)
{
    TreePtr tree = animatedTree();
    setTreePoseFromKey(tree.get(), 700);
    BoneNode* node = nodeById(tree.get(), 2);
    EXPECT_EQ(node->scale.x, 1.0f);
    EXPECT_EQ(node->rotation.s, 1.0f);
    EXPECT_EQ(node->eulers.z, 0.0f);
    // Key 700 must read as the default without the node's key storage growing to reach it.
    EXPECT_LT(node->keyCapacity, 700);  // reading stores nothing
}

TEST(BoneWobble, ResetZeroesTheSwingAndKeepsItSwitchedOn)
{
    TreePtr tree = buildTree({-1, 0});
    tree->alterationOn = 1;
    BoneNode* child = nodeById(tree.get(), 1);
    child->alteration = {0, 0, 30};
    child->alterationValue = {0, 0, 90};
    child->modulo = 7;
    resetTreeNodeWobble(tree.get());
    EXPECT_EQ(tree->alterationOn, 1);
    // The reset period is 1, not 0, while the tree's own switch is left as it was.
    EXPECT_EQ(child->modulo, 1);
    EXPECT_EQ(child->alteration.z, 0.0f);
    EXPECT_EQ(child->alterationValue.z, 0.0f);
    // A turn about z, the axis that swung before the reset, would show in the child's m[0] and
    // m[1].
    updateTreeMatrices(tree.get());  // the zero swing turns nothing
    EXPECT_NEAR(tree->matrices[1].m[0], 1.0f, 1e-7f);
    EXPECT_NEAR(tree->matrices[1].m[1], 0.0f, 1e-7f);
}

}  // namespace
