// Pivot chains and the inverse kinematics: filling (root only, a parent
// of the root, the 127-node limit, looping parents), the chain matrices
// and positions, and the solver's steps on reachable targets.
#include "mesh/pivot_chain.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/matrix4.h"
#include "base/quaternion.h"
#include "bone_fixtures.h"

namespace {

using bonetest::buildTree;
using bonetest::nodeById;
using bonetest::TreePtr;

Vector3 placePoint(const Vector3& p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

float distance(const Vector3& a, const Vector3& b)
{
    Vector3 d = {a.x - b.x, a.y - b.y, a.z - b.z};
    return vec3Length(&d);
}

bool isIdentity(const Matrix4& m)
{
    for (int e = 0; e < 16; e++) {
        if (m.m[e] != ((e % 5 == 0) ? 1.0f : 0.0f)) return false;
    }
    return true;
}

// An arm along x: node i hangs from node i - 1 and turns about (i - 1, 0, 0),
// so node i's pivot sits at the end of its parent's segment.
TreePtr arm(int nodes)
{
    std::vector<int> parents;
    for (int i = 0; i < nodes; i++) parents.push_back(i - 1);
    TreePtr tree = buildTree(parents);
    for (BoneNode* node : listTreeNodesById(tree.get())) node->pivot = {float(node->id) - 1.0f, 0, 0};
    return tree;
}

std::vector<Quaternion> rotations(BoneTree* tree)
{
    std::vector<Quaternion> out;
    for (BoneNode* node : listTreeNodesById(tree)) out.push_back(node->rotation);
    return out;
}

TEST(PivotChainFill, FromTheRootTheChainIsTheRootAlone)
{
    TreePtr tree = arm(3);
    tree->root->eulers = {0, 0, 90};
    tree->root->translate = {1, 2, 3};
    tree->root->pivot = {1, 0, 0};
    fillPivotChain(tree.get(), tree->root);
    ASSERT_EQ(pivotChain.chainCount, 1);
    EXPECT_EQ(pivotChain.chainNodes[0], tree->root);
    computePivotBoneChain();
    EXPECT_TRUE(isIdentity(pivotChain.chainMatrices[1]));
    Matrix4 local;
    mat4Identity(&local);
    mat4AddTranslation(&local, -1, 0, 0);
    mat4MulEulersDegrees(&local, 0, 0, 90);
    mat4MulQuaternion(&local, &tree->root->rotation);
    mat4AddTranslation(&local, 1, 0, 0);
    mat4AddTranslation(&local, 1, 2, 3);
    for (int e = 0; e < 16; e++) EXPECT_NEAR(pivotChain.chainMatrices[0].m[e], local.m[e], 1e-6f);
}

TEST(PivotChainFill, RunsFromTheNodeUpToTheRoot)
{
    TreePtr tree = buildTree({-1, 0, 1, 2, 1});
    fillPivotChain(tree.get(), nodeById(tree.get(), 3));
    ASSERT_EQ(pivotChain.chainCount, 4);
    for (int i = 0; i < 4; i++) EXPECT_EQ(pivotChain.chainNodes[i]->id, 3 - i);
    fillPivotChain(tree.get(), nullptr);
    EXPECT_EQ(pivotChain.chainCount, 0);
}

TEST(PivotChainFill, StopsAfter127NodesAndAtALoopingParent)
{
    std::vector<int> parents;
    for (int i = 0; i < 200; i++) parents.push_back(i - 1);
    TreePtr tree = buildTree(parents);
    fillPivotChain(tree.get(), nodeById(tree.get(), 199));
    EXPECT_EQ(pivotChain.chainCount, kPivotChainMaxNodes);
    EXPECT_EQ(pivotChain.chainNodes[126]->id, 73);
    computePivotBoneChain();
    EXPECT_TRUE(isIdentity(pivotChain.chainMatrices[kPivotChainMaxNodes]));

    TreePtr loop = buildTree({-1, 0, 1, 2});
    nodeById(loop.get(), 1)->parent = nodeById(loop.get(), 3);  // 3 -> 2 -> 1 -> 3
    fillPivotChain(loop.get(), nodeById(loop.get(), 3));
    ASSERT_EQ(pivotChain.chainCount, 3);
    EXPECT_EQ(pivotChain.chainNodes[2]->id, 1);
    solveTreeInverseKinematics(loop.get(), 3, 0.1f, 0.1f, 0.1f);  // ends; nothing but rotations change
}

TEST(PivotChainCompute, AnUnturnedNodeSitsAtItsPivotPlacedByTheNextMatrix)
{
    TreePtr tree = arm(4);
    nodeById(tree.get(), 0)->eulers = {0, 0, 30};
    nodeById(tree.get(), 1)->translate = {0, 0.5f, 0};
    nodeById(tree.get(), 1)->eulers = {10, 0, 0};
    fillPivotChain(tree.get(), nodeById(tree.get(), 3));
    computePivotBoneChain();
    // Node 2 has identity rotation, zero eulers and translate.
    Vector3 expected = placePoint(nodeById(tree.get(), 2)->pivot, pivotChain.chainMatrices[2]);
    EXPECT_NEAR(pivotChain.chainPositions[1].x, expected.x, 1e-6f);
    EXPECT_NEAR(pivotChain.chainPositions[1].y, expected.y, 1e-6f);
    EXPECT_NEAR(pivotChain.chainPositions[1].z, expected.z, 1e-6f);
    // The chain agrees with the full propagation where neither scale nor swing plays.
    updateTreeMatrices(tree.get());
    for (int i = 0; i < 4; i++) {
        for (int e = 0; e < 16; e++) {
            EXPECT_NEAR(pivotChain.chainMatrices[i].m[e], tree->matrices[3 - i].m[e], 1e-5f);
        }
    }
}

TEST(InverseKinematics, ShortChainsAndAZeroTargetTurnNothing)
{
    struct Case {
        int node;
        float dx, dy, dz;
    };
    for (const Case& c : {Case{0, 0.3f, 0.2f, 0.1f}, Case{1, 0.3f, 0.2f, 0.1f}, Case{3, 0, 0, 0}}) {
        SCOPED_TRACE(c.node);
        TreePtr tree = arm(4);
        nodeById(tree.get(), 2)->eulers = {0, 0, 20};
        std::vector<Quaternion> before = rotations(tree.get());
        solveTreeInverseKinematics(tree.get(), c.node, c.dx, c.dy, c.dz);
        std::vector<Quaternion> after = rotations(tree.get());
        EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(Quaternion)), 0);
    }
    TreePtr tree = arm(4);
    solveTreeInverseKinematics(tree.get(), 99, 1, 1, 1);  // no such node
    EXPECT_EQ(tree->root->rotation.s, 1.0f);
}

TEST(InverseKinematics, MovesTheEndTowardsAReachableTargetWithUnitRotations)
{
    TreePtr tree = arm(4);  // joints at x = 0, 1, 2; the end's pivot at x = 2
    fillPivotChain(tree.get(), nodeById(tree.get(), 3));
    computePivotBoneChain();
    const Vector3 start = pivotChain.chainPositions[0];
    const float dx = 0.0625f, dy = 0.1f, dz = 0.0f;
    const Vector3 target = {start.x - 8 * dx, start.y + 8 * dy, start.z - 8 * dz};  // (1.5, 0.8, 0)
    solveTreeInverseKinematics(tree.get(), 3, dx, dy, dz);
    fillPivotChain(tree.get(), nodeById(tree.get(), 3));
    computePivotBoneChain();
    const Vector3 end = pivotChain.chainPositions[0];
    EXPECT_LT(distance(end, target), 0.1f * distance(start, target));
    for (BoneNode* node : listTreeNodesById(tree.get())) {
        EXPECT_NEAR(quatLength(&node->rotation), 1.0f, 1e-5f) << "node " << node->id;
    }
    EXPECT_EQ(tree->root->rotation.s, 1.0f);               // the root
    EXPECT_EQ(nodeById(tree.get(), 3)->rotation.s, 1.0f);  // and the node itself keep theirs
}

TEST(InverseKinematics, AStraightArmPointingAtTheTargetStaysANumber)
{
    // The target lies on the arm's line: the cosine can round just above 1,
    // whose arc cosine is not a number; the clamp makes it a zero turn.
    TreePtr tree = arm(5);
    solveTreeInverseKinematics(tree.get(), 4, -0.3f, 0.0f, 0.0f);
    for (BoneNode* node : listTreeNodesById(tree.get())) {
        EXPECT_FALSE(std::isnan(node->rotation.s) || std::isnan(node->rotation.x) || std::isnan(node->rotation.y) ||
                     std::isnan(node->rotation.z));
        EXPECT_NEAR(quatLength(&node->rotation), 1.0f, 1e-5f);
    }
    // Slightly off the line, in every direction the native may give.
    for (float d : {1e-7f, -1e-7f, 3e-6f}) {
        TreePtr bent = arm(5);
        nodeById(bent.get(), 2)->eulers = {0, 0, d};
        solveTreeInverseKinematics(bent.get(), 4, -0.3f, d, -d);
        for (BoneNode* node : listTreeNodesById(bent.get())) {
            EXPECT_NEAR(quatLength(&node->rotation), 1.0f, 1e-5f);
        }
    }
}

}  // namespace
