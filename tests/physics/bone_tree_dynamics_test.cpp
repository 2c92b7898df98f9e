// Bone-tree dynamics: the dense system against Eigen's solver, the single
// bone's closed form, the integration rules per bone and the refusals.
#include "physics/bone_tree_dynamics.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <vector>

#include "../mesh/bone_fixtures.h"
#include "base/matrix_nm.h"
#include "mesh/bone_tree.h"

namespace {

using meshtest::makeBoneTree;

// Owns the tree and deletes it at the end of the scope, also when an ASSERT leaves the test early.
// It must not be copied, as both copies would delete the same tree.
struct TreePtr {
    BoneTree* tree;
    ~TreePtr() { deleteBoneTree(tree); }
    BoneNode* node(int id)
    {
        // Starts as null, so a search that sets nothing hands back null rather than a stray
        // pointer.
        BoneNode* out = nullptr;
        findTreeNode(tree, tree->root, &out, id);
        return out;
    }
};

// The attenuation and the free-root switch are globals that outlive a test. They are set again
// before each one because a test below changes them and does not put them back.
struct DynamicsTest : ::testing::Test {
    void SetUp() override
    {
        bonesTreeAttenuation = 1.0f;
        bonesTreeRootFree = true;
    }
};

TEST_F(DynamicsTest, SystemSolvesLikeEigen)
{
    struct Case {
        std::vector<int> parents;
        int base;
    };
    // A chain of three with its middle bone as base, the same chain based at its root, and a
    // six-bone tree in which bones 0 and 2 branch.
    const Case cases[] = {{{-1, 0, 1}, 1}, {{-1, 0, 1}, 0}, {{-1, 0, 0, 1, 2, 2}, 0}};
    for (const Case& c : cases) {
        std::vector<Vector3> pivots;
        for (size_t i = 0; i < c.parents.size(); i++)
            pivots.push_back({std::sin(float(i)), 1.0f + float(i), std::cos(2.0f * float(i))});
        TreePtr t{makeBoneTree(c.parents, pivots)};
        // A tilted vit pose and some velocities, so that every block is filled.
        for (size_t i = 0; i < c.parents.size(); i++) {
            Quaternion q = {0.9f, 0.1f * float(i), 0.3f, -0.2f};
            float len = std::sqrt(q.s * q.s + q.x * q.x + q.y * q.y + q.z * q.z);
            // The key takes a unit quaternion. For bone 0 the raw length is sqrt(0.81 + 0.09 +
            // 0.04), about 0.97, so without this step the pose would not be a pure rotation.
            q = {q.s / len, q.x / len, q.y / len, q.z / len};
            setBoneKeyRotation(t.node(int(i)), 5, q);
            setBoneKeyEulers(t.node(int(i)), 5, {0.1f, -0.2f * float(i), 0.05f});
            setBoneKeyTranslate(t.node(int(i)), 5, {0.0f, 0.3f, float(i)});
        }
        MatrixNM a, r;
        MatrixNM_construct(&a);
        MatrixNM_construct(&r);
        ASSERT_TRUE(
            buildBonesTreeSystem(t.tree, 2, 5, {0.5f, 1.0f, -0.25f}, c.base, 2.0f, 3.0f, {0.0f, 0.1f, 0.0f}, &a, &r));
        // Six rows per bone and four per parent-child link, f being the number of links: 3 bones
        // give 18 + 8 = 26, 6 bones give 36 + 20 = 56.
        const int n = int(c.parents.size()), f = n - 1, m = 6 * n + 4 * f;
        ASSERT_EQ(a.rows, m);
        ASSERT_EQ(a.cols, m);
        ASSERT_EQ(r.rows, m);
        Eigen::MatrixXd A(m, m);
        Eigen::VectorXd b(m);
        for (int i = 0; i < m; i++) {
            b(i) = r.data[i];
            // The matrix is stored row by row. Copying it out before matNMSolve runs keeps Eigen's
            // answer independent of what the solver does to its inputs.
            for (int j = 0; j < m; j++) A(i, j) = a.data[i * m + j];
        }
        EXPECT_TRUE(A.isApprox(A.transpose()));  // the constraint blocks are mirrored
        const Eigen::VectorXd expected = A.fullPivLu().solve(b);
        // Full rank means there is one solution, so the two solvers can be compared value by
        // value.
        ASSERT_EQ(A.fullPivLu().rank(), m);
        MatrixNM* x = matNMSolve(&a, &r);
        ASSERT_NE(x, nullptr);
        // The tolerance grows with the value: 0.002 near zero, 0.022 for an expected 10.
        for (int i = 0; i < m; i++) EXPECT_NEAR(x->data[i], expected(i), 2e-3 * (1.0 + std::fabs(expected(i)))) << i;
        // The solver's result is a heap object, so its storage is freed first and then the object;
        // a and r live on the stack and need the first step alone.
        matNMFree(x);
        delete x;
        matNMFree(&a);
        matNMFree(&r);
    }
}

TEST_F(DynamicsTest, SingleBoneTurnsWithDriveOverMomentum)
{
    TreePtr t{makeBoneTree({-1}, {{0, 0, 0}})};
    const Vector3 drive = {0.0f, 0.4f, 0.0f};
    ASSERT_EQ(calcPhysicBonesTreeCommon(t.tree, 1, 2, drive, 0.5f, 1, 2.0f, 4.0f, {0.0f, 0.1f, 0.0f}, false, 0.0f), 0);
    BoneNode* bone = t.node(0);
    // The vit key keeps velocities in the pose fields: the angular one in the Euler angles, the
    // linear one in the translation.
    const Vector3 w = boneKeyEulers(bone, 2), v = boneKeyTranslate(bone, 2);
    EXPECT_NEAR(w.y, 0.2f, 1e-6);  // drive / momentum
    EXPECT_NEAR(w.x, 0.0f, 1e-6);
    EXPECT_NEAR(v.y, 0.025f, 1e-6);  // gravity / velocity
    // q' = normalise(1 + (0, w) dt / 2) about y.
    const Quaternion q = boneKeyRotation(bone, 1);
    // Half the turn of one step: 0.2 x 0.5 / 2 = 0.05. The length is then sqrt(1.0025), which
    // gives s about 0.9988 and y about 0.0499.
    const float half = 0.2f * 0.5f / 2.0f;
    const float len = std::sqrt(1.0f + half * half);
    EXPECT_NEAR(q.s, 1.0f / len, 1e-6);
    EXPECT_NEAR(q.y, half / len, 1e-6);
    EXPECT_EQ(boneKeyRotation(bone, 2).y, q.y);  // vit holds the same orientation
}

TEST_F(DynamicsTest, IntegrationRulesPerBone)
{
    // Bone 0 with two children, 1 with one, 2 and 3 leaves.
    TreePtr t{makeBoneTree({-1, 0, 0, 1}, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 2, 0}})};
    // A half turn about x, easy to recognise: x stays exactly 1 if the key is not written.
    const Quaternion marker = {0.0f, 1.0f, 0.0f, 0.0f};
    setBoneKeyRotation(t.node(0), 0, marker);
    setBoneKeyRotation(t.node(0), 1, marker);
    // Non-zero angles, so that the clearing checked below is visible.
    setBoneKeyEulers(t.node(3), 0, {5.0f, 5.0f, 5.0f});
    ASSERT_EQ(calcPhysicBonesTreeCommon(t.tree, 0, 1, {0.1f, 0.2f, 0.3f}, 0.1f, 1, 1.0f, 1.0f, {0, 0.1f, 0}, false, 0),
              0);
    // The branching root keeps both keys.
    EXPECT_EQ(boneKeyRotation(t.node(0), 0).x, 1.0f);
    EXPECT_EQ(boneKeyRotation(t.node(0), 1).x, 1.0f);
    // The leaves have their position keys cleared and their state in vit.
    EXPECT_EQ(boneKeyEulers(t.node(3), 0).x, 0.0f);
    EXPECT_NE(boneKeyRotation(t.node(3), 1).s, 0.0f);

    // Under the root flag bone 0 is integrated too, its offset moves by 0.3 v
    // and stops at ymax.
    setBoneKeyTranslate(t.node(0), 0, {0.0f, 0.99f, 0.0f});
    // From 0.99 a rise of 0.01 reaches the limit of 1, so an upward velocity above about 0.033 is
    // enough. Rotation key 0 still holds the marker from the first call, so a changed x comes from
    // this one.
    ASSERT_EQ(calcPhysicBonesTreeCommon(t.tree, 0, 1, {0, 0, 0}, 0.1f, 1, 1.0f, 1.0f, {0, 10.0f, 0}, true, 1.0f), 0);
    EXPECT_NE(boneKeyRotation(t.node(0), 0).x, 1.0f);
    EXPECT_EQ(boneKeyTranslate(t.node(0), 0).y, 1.0f);
}

TEST_F(DynamicsTest, AttenuationZeroSnapsAndFixedRootKeepsItsKey)
{
    TreePtr t{makeBoneTree({-1, 0}, {{0, 0, 0}, {0, 1, 0}})};
    bonesTreeAttenuation = 0.0f;
    ASSERT_EQ(calcPhysicBonesTreeCommon(t.tree, 0, 1, {1, 2, 3}, 0.5f, 1, 1.0f, 1.0f, {0, 0.1f, 0}, false, 0), 0);
    // Despite the drive, the child's rotation ends as the identity.
    EXPECT_FLOAT_EQ(boneKeyRotation(t.node(1), 0).s, 1.0f);
    // Attenuation goes back to 1, so what follows shows the effect of the fixed root. Bone 0 has a
    // single child here, so the rule for branching roots does not explain its kept key.
    bonesTreeAttenuation = 1.0f;
    bonesTreeRootFree = false;
    const Quaternion marker = {0.0f, 0.0f, 1.0f, 0.0f};
    setBoneKeyRotation(t.node(0), 0, marker);
    ASSERT_EQ(calcPhysicBonesTreeCommon(t.tree, 0, 1, {1, 2, 3}, 0.5f, 1, 1.0f, 1.0f, {0, 0.1f, 0}, false, 0), 0);
    EXPECT_EQ(boneKeyRotation(t.node(0), 0).y, 1.0f);  // key untouched
    EXPECT_NE(boneKeyRotation(t.node(0), 1).s, 1.0f);  // vit written
}

TEST_F(DynamicsTest, RefusedTreesAndKeys)
{
    std::vector<int> parents(257);
    std::vector<Vector3> pivots(257, Vector3{0, 1, 0});
    // Each bone hangs from the one before it; bone 0 gets parent -1 and becomes the root.
    for (int i = 0; i < 257; i++) parents[i] = i - 1;
    TreePtr big{makeBoneTree(parents, pivots)};
    EXPECT_EQ(calcPhysicBonesTreeCommon(big.tree, 0, 1, {0, 0, 0}, 0.1f, 1, 1, 1, {0, 0, 0}, false, 0), -1);
    EXPECT_EQ(boneKeyEulers(big.node(5), 1).x, 0.0f);

    TreePtr t{makeBoneTree({-1, 0, 1}, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}})};
    // Each of these calls spoils one argument and leaves the rest usable, so the -1 can be traced
    // to it: position key 1024, vit key -1, a NaN in the drive, no tree.
    EXPECT_EQ(calcPhysicBonesTreeCommon(t.tree, 1024, 1, {0, 0, 0}, 0.1f, 1, 1, 1, {0, 0, 0}, false, 0), -1);
    EXPECT_EQ(calcPhysicBonesTreeCommon(t.tree, 0, -1, {0, 0, 0}, 0.1f, 1, 1, 1, {0, 0, 0}, false, 0), -1);
    EXPECT_EQ(calcPhysicBonesTreeCommon(t.tree, 0, 1, {NAN, 0, 0}, 0.1f, 1, 1, 1, {0, 0, 0}, false, 0), -1);
    EXPECT_EQ(calcPhysicBonesTreeCommon(nullptr, 0, 1, {0, 0, 0}, 0.1f, 1, 1, 1, {0, 0, 0}, false, 0), -1);
    // A child listed twice (a cycle back to the root, then a second parent).
    ASSERT_TRUE(addBoneChild(t.node(2), t.tree->root));
    EXPECT_TRUE(strictTreeBones(t.tree).empty());
    EXPECT_EQ(calcPhysicBonesTreeCommon(t.tree, 0, 1, {0, 0, 0}, 0.1f, 1, 1, 1, {0, 0, 0}, false, 0), -1);
    // Bone 2 was a leaf, so the link to the root sits in its first place. Pointer and count are
    // both reset to break the cycle.
    t.node(2)->children[0] = nullptr;
    t.node(2)->childCount = 0;
    // All three bones are listed again, so the empty list after the next change is due to the
    // second parent and not to the former cycle.
    EXPECT_EQ(strictTreeBones(t.tree).size(), 3u);
    // Bone 2 is now a child of both bone 1 and the root.
    ASSERT_TRUE(addBoneChild(t.tree->root, t.node(2)));
    EXPECT_TRUE(strictTreeBones(t.tree).empty());
}

}  // namespace
