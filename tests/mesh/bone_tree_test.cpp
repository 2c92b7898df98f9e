// Bone trees: construction values, keys stored as used, children, the
// marked walks (repeated and cyclic links, mark bounds, ids out of range),
// matrix propagation, release, and the pivot and key-translation helpers.
#include "mesh/bone_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/matrix4.h"
#include "base/quaternion.h"
#include "bone_fixtures.h"

namespace {

using bonetest::buildTree;
using bonetest::nodeById;
using bonetest::TreePtr;

// Multiplies p as a row vector, so a matrix product applies its left factor first, and m[12],
// m[13] and m[14] hold the translation. The fourth column is ignored and nothing is divided by w,
// which is enough for matrices made of turns, scales and moves.
Vector3 placePoint(const Vector3& p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// The tolerance is absolute and applies to each component on its own. It suits results that went
// through a turn, where sines and cosines leave small rounding errors.
void expectNear(const Vector3& a, const Vector3& b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// Compares exactly, for values that are stored and read back or come from exact arithmetic.
// Floating-point equality takes -0 and 0 as equal, so a sign of zero needs a separate check.
void expectVector(const Vector3& v, float x, float y, float z)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

TEST(BoneNodeConstruct, EveryFieldTakesItsConstructionValue)
{
    BoneNode parent;
    BoneNode_construct(&parent, nullptr, 0);
    BoneNode node;
    // Filling the node with a non-zero pattern first makes a field that construction skips show up
    // as garbage instead of passing as a lucky zero.
    std::memset(&node, 0x5A, sizeof node);
    ASSERT_EQ(BoneNode_construct(&node, &parent, 42), &node);
    EXPECT_EQ(node.id, 42);
    expectVector(node.pivot, 0, 0, 0);
    EXPECT_EQ(node.rotation.s, 1.0f);
    EXPECT_EQ(node.rotation.x, 0.0f);
    EXPECT_EQ(node.rotation.y, 0.0f);
    EXPECT_EQ(node.rotation.z, 0.0f);
    expectVector(node.eulers, 0, 0, 0);
    expectVector(node.scale, 1, 1, 1);
    expectVector(node.translate, 0, 0, 0);
    expectVector(node.alteration, 0, 0, 0);
    expectVector(node.alterationValue, 0, 0, 0);
    EXPECT_STREQ(node.name, "node42");
    EXPECT_EQ(node.keyCapacity, 0);
    EXPECT_EQ(node.keyRotations, nullptr);
    EXPECT_EQ(node.parent, &parent);
    for (BoneNode* child : node.children) EXPECT_EQ(child, nullptr);
    EXPECT_EQ(node.childCount, 0);
    EXPECT_EQ(node.bodyIndex, -1);
    EXPECT_EQ(node.modulo, 1);
}

TEST(BoneTreeInit, StartsEmptyWithEveryMarkClear)
{
    BoneTree* tree = new BoneTree;
    // The pattern also covers the pointers. If the init left root or the matrix arrays as they
    // were, the checks below would fail, and the release at the end would follow wild addresses.
    std::memset(static_cast<void*>(tree), 0x33, sizeof *tree);
    BoneTree_init(tree);
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_EQ(tree->matrices, nullptr);
    EXPECT_EQ(tree->nodeMatrices, nullptr);
    EXPECT_EQ(tree->matrixCount, 0);
    EXPECT_EQ(tree->placed, 0);
    EXPECT_EQ(tree->bodyBase, -1);
    EXPECT_EQ(tree->twoAnimations, 0);
    EXPECT_EQ(tree->markBound, -1);
    EXPECT_EQ(tree->alterationOn, 0);
    for (int mark : tree->marks) ASSERT_EQ(mark, 0);
    deleteBoneTree(tree);
}

TEST(BoneKeys, KeysAreStoredAsUsedAndReadAsConstructedBeyond)
{
    BoneNode* node = newBoneNode(nullptr, 0);
    // No key has been written yet, so there are no arrays to read. The getters must answer with
    // the construction value, which is 1 for scale and for the quaternion's s, not 0.
    EXPECT_EQ(boneKeyScale(node, 900).y, 1.0f);
    EXPECT_EQ(boneKeyRotation(node, 900).s, 1.0f);
    for (int k = 0; k < 8; k++) setBoneKeyEulers(node, k, {float(k), 0, 0});
    EXPECT_EQ(node->keyCapacity, 8);  // eight keys cost eight, not 1,024
    EXPECT_EQ(boneKeyEulers(node, 7).x, 7.0f);
    expectVector(boneKeyTranslate(node, 3), 0, 0, 0);  // the other kinds of a written key are constructed
    expectVector(boneKeyScale(node, 3), 1, 1, 1);
    setBoneKeyTranslate(node, 600, {1, 2, 3});
    // Key 600 needs at least 601 entries. The check leaves open how much more the growth reserves.
    EXPECT_GE(node->keyCapacity, 601);
    EXPECT_EQ(boneKeyEulers(node, 7).x, 7.0f);  // growing keeps what was there
    expectVector(boneKeyTranslate(node, 600), 1, 2, 3);
    // Key 599 was never written but lies inside the grown arrays, so growing must fill the gap
    // with construction values and not with zeros.
    expectVector(boneKeyScale(node, 599), 1, 1, 1);
    // Key numbers outside 0..1,023 are clamped.
    setBoneKeyScale(node, 5000, {4, 4, 4});
    // The write to 5000 landed on key 1023, the last one, and the read of 99999 is clamped to the
    // same key.
    expectVector(boneKeyScale(node, 1023), 4, 4, 4);
    expectVector(boneKeyScale(node, 99999), 4, 4, 4);
    // A negative number is clamped to key 0, whose eulers the loop above wrote as zeros.
    EXPECT_EQ(boneKeyEulers(node, -3).x, 0.0f);
    EXPECT_LE(node->keyCapacity, kBoneMaxKeys);
    deleteBoneNode(node);
}

TEST(BoneKeys, TrimmingDropsTheConstructedTailOnly)
{
    BoneNode* node = newBoneNode(nullptr, 0);
    reserveBoneKeys(node, 1024);
    // The quaternion is listed as s, x, y, z, so this is x = 1 and differs from the constructed 1,
    // 0, 0, 0.
    setBoneKeyRotation(node, 5, {0, 1, 0, 0});
    // Written straight into the array, which is valid because 1024 keys were reserved above.
    node->keyTranslates[9] = {-0.0f, 0, 0};  // equal to 0, yet not the constructed bits
    trimBoneKeys(node);
    // Key 9 is the highest one that differs in any kind, so keys 0 to 9 stay and the capacity is
    // 10. Key 5 alone would have given 6.
    EXPECT_EQ(node->keyCapacity, 10);
    EXPECT_EQ(boneKeyRotation(node, 5).x, 1.0f);
    // An equality check could not tell -0 from 0, so the sign bit is read to show that the trim
    // kept the exact value.
    EXPECT_TRUE(std::signbit(boneKeyTranslate(node, 9).x));
    reserveBoneKeys(node, 20);
    // Putting keys 9 and 5 back to their construction values leaves nothing worth keeping, so the
    // next trim must go down to zero and drop the arrays altogether.
    node->keyTranslates[9] = {0, 0, 0};
    node->keyRotations[5] = {1, 0, 0, 0};
    trimBoneKeys(node);
    EXPECT_EQ(node->keyCapacity, 0);
    EXPECT_EQ(node->keyEulers, nullptr);
    deleteBoneNode(node);
}

TEST(BoneChildren, AddingRefusesDuplicatesTheHundredAndTwentyNinthAndUnmarkableIds)
{
    BoneNode* parent = newBoneNode(nullptr, 0);
    std::vector<BoneNode*> children;
    // Passing a parent sets the link upwards but does not list the node among the parent's
    // children. Otherwise the adds below would be refused as duplicates.
    for (int i = 1; i <= 129; i++) children.push_back(newBoneNode(parent, i));
    for (int i = 0; i < 128; i++) ASSERT_TRUE(addBoneChild(parent, children[i]));
    EXPECT_FALSE(addBoneChild(parent, children[128]));
    EXPECT_EQ(parent->childCount, 128);
    BoneNode* other = newBoneNode(nullptr, 200);
    EXPECT_FALSE(addBoneChild(children[0], nullptr));
    EXPECT_TRUE(addBoneChild(children[0], other));
    EXPECT_FALSE(addBoneChild(children[0], other));  // already listed
    EXPECT_EQ(children[0]->childCount, 1);
    // Ids index the tree's marks, so the valid range is 0 to kBoneTreeMaxMarks - 1 and both ends
    // are tried just outside it.
    EXPECT_EQ(newBoneNode(nullptr, kBoneTreeMaxMarks), nullptr);
    EXPECT_EQ(newBoneNode(nullptr, -1), nullptr);
    BoneNode far;
    // Constructing in place accepts an id that newBoneNode would refuse, so addBoneChild has to
    // check the id again before a walk can meet it.
    BoneNode_construct(&far, nullptr, 5000);
    EXPECT_FALSE(addBoneChild(children[1], &far));
    // deleteBoneNode frees one node and not the children it lists. That is why the nodes are
    // deleted one by one here, including the one listed under children[0].
    for (BoneNode* child : children) deleteBoneNode(child);
    deleteBoneNode(other);
    deleteBoneNode(parent);
}

TEST(BoneTreeWalk, ARootWithoutChildrenCountsOneAndWritesOnlyItsEntry)
{
    // The position in the list is the node's id and the value is its parent's id, with -1 for the
    // root.
    TreePtr tree = buildTree({-1});
    allocateTreeMatrices(tree.get(), 3);
    // 7 is a value the update would not write for this unturned, unscaled node, so an entry that
    // still holds it was not touched.
    for (int i = 0; i < 3; i++) tree->matrices[i].m[0] = 7.0f;
    int count = 0;
    countTreeNodes(tree.get(), tree->root, &count);
    EXPECT_EQ(count, 1);
    updateTreeMatrices(tree.get());
    EXPECT_EQ(tree->matrices[0].m[0], 1.0f);
    EXPECT_EQ(tree->matrices[1].m[0], 7.0f);
    EXPECT_EQ(tree->matrices[2].m[0], 7.0f);
}

TEST(BoneTreeWalk, FindingAMissingIdLeavesThePointer)
{
    TreePtr tree = buildTree({-1, 0, 1});
    BoneNode sentinel;
    // The search reports a miss by leaving the pointer alone, so a caller must preset it to a
    // value it can recognise.
    BoneNode* found = &sentinel;
    findTreeNode(tree.get(), tree->root, &found, 17);
    EXPECT_EQ(found, &sentinel);
    findTreeNode(tree.get(), tree->root, &found, 2);
    ASSERT_NE(found, &sentinel);
    EXPECT_EQ(found->id, 2);
}

TEST(BoneTreeWalk, RepeatedAndCyclicLinksAreVisitedOnce)
{
    TreePtr tree = buildTree({-1, 0, 1, 2});
    BoneNode* n1 = nodeById(tree.get(), 1);
    BoneNode* n3 = nodeById(tree.get(), 3);
    // The links are written straight into the child arrays, past the checks of addBoneChild, to
    // build a graph that is no longer a tree.
    tree->root->children[tree->root->childCount++] = n3;  // listed under 0 and 2
    n3->children[n3->childCount++] = tree->root;          // back to the root
    n3->children[n3->childCount++] = n1;                  // a cycle below the root
    n1->children[n1->childCount++] = n1;                  // its own child
    std::vector<int> visits;
    visitTreeNodes(tree.get(), tree->root, [&](BoneNode* node) { visits.push_back(node->id); });
    // The order shows a depth-first walk: node 3 is reached through 1 and 2 before the root's own
    // second link to it. Going level by level would give 0, 1, 3, 2.
    EXPECT_EQ(visits, (std::vector<int>{0, 1, 2, 3}));
    int count = 0;
    countTreeNodes(tree.get(), tree->root, &count);
    // Seven links join the four nodes, three from the chain and four added above, yet the count
    // follows nodes and not links.
    EXPECT_EQ(count, 4);
    updateTreeMatrices(tree.get());  // ends: the propagation is marked too
    EXPECT_EQ(listTreeNodesById(tree.get()).size(), 4u);
    // deleteBoneTree (the handle) frees each node once however often it is listed.
}

TEST(BoneTreeWalk, TheMarkBoundLimitsWhatClearingClears)
{
    TreePtr tree = buildTree({-1});
    for (int& mark : tree->marks) mark = 1;
    tree->markBound = 5;
    clearTreeMarks(tree.get());
    // The bound is the highest id to clear and is itself included, so 5 clears six marks. A bound
    // of -1, used further down, means no limit.
    for (int i = 0; i <= 5; i++) EXPECT_EQ(tree->marks[i], 0);
    EXPECT_EQ(tree->marks[6], 1);
    EXPECT_EQ(tree->marks[kBoneTreeMaxMarks - 1], 1);
    tree->markBound = -1;
    clearTreeMarks(tree.get());
    for (int mark : tree->marks) ASSERT_EQ(mark, 0);
    tree->markBound = 1 << 20;  // a bound beyond the marks clears them all, no further
    clearTreeMarks(tree.get());
}

TEST(BoneTreeWalk, AWalkFromBelowTheRootKeepsTheMarks)
{
    TreePtr tree = buildTree({-1, 0, 1});
    BoneNode* n1 = nodeById(tree.get(), 1);
    int count = 0;
    countTreeNodes(tree.get(), n1, &count);  // marks from the last walk are still set
    EXPECT_EQ(count, 0);
    // A walk from the root clears the marks itself, but one that starts lower does not. Without
    // this call n1 would again be taken as already visited.
    clearTreeMarks(tree.get());
    countTreeNodes(tree.get(), n1, &count);
    EXPECT_EQ(count, 3);
}

TEST(BoneTreeWalk, DeepChainsNeedNoCallDepth)
{
    std::vector<int> parents = {-1};
    // Makes one chain with as many nodes as there are marks, the deepest tree the ids allow. A
    // recursive walk would need a stack frame for each level.
    for (int i = 1; i < kBoneTreeMaxMarks; i++) parents.push_back(i - 1);
    TreePtr tree = buildTree(parents);
    for (BoneNode* node : listTreeNodesById(tree.get())) node->translate = {1, 0, 0};
    updateTreeMatrices(tree.get());
    // With no turns or scales the moves simply add up: node 0 sits at 1, node 1 at 2, and the last
    // node at kBoneTreeMaxMarks.
    EXPECT_FLOAT_EQ(tree->matrices[kBoneTreeMaxMarks - 1].m[12], float(kBoneTreeMaxMarks));
}

// The cases fill these fields by position, so their order matters. Eulers are in degrees, and name
// becomes part of the test's name, where googletest accepts only letters, digits and underscores.
struct MatrixCase {
    const char* name;
    Vector3 pivot, eulers, translate, scale;
    Vector3 point, expected;
};

class BoneNodeMatrix : public testing::TestWithParam<MatrixCase> {};

// The pose is put on a lone root, so entry 0 holds that pose and nothing inherited. Checking a
// moved point keeps the expected values easy to work out by hand.
TEST_P(BoneNodeMatrix, MovesPointsAsTheNodesPoseSays)
{
    const MatrixCase& c = GetParam();
    TreePtr tree = buildTree({-1});
    BoneNode* node = tree->root;
    node->pivot = c.pivot;
    node->eulers = c.eulers;
    node->translate = c.translate;
    node->scale = c.scale;
    updateTreeMatrices(tree.get());
    expectNear(placePoint(c.point, tree->matrices[0]), c.expected);
}

// The first case has a pivot away from the origin to show that it cancels out without a turn or
// scale. In the last, (2, 2, 2) is (1, 1, 1) away from the pivot, which scales to (2, 3, 4) and
// lands on (3, 4, 5).
INSTANTIATE_TEST_SUITE_P(
    Cases, BoneNodeMatrix,
    testing::Values(
        MatrixCase{"TranslateOnly", {3, 4, 5}, {0, 0, 0}, {1, 2, 3}, {1, 1, 1}, {7, 8, 9}, {8, 10, 12}},
        MatrixCase{"PivotStaysUnderATurn", {3, 4, 5}, {0, 0, 90}, {1, 2, 3}, {1, 1, 1}, {3, 4, 5}, {4, 6, 8}},
        // The engine's Z(90) takes the x axis to -y: about the pivot
        // (1, 0, 0) the point (2, 0, 0) goes to (1, -1, 0).
        MatrixCase{"TurnsAboutThePivot", {1, 0, 0}, {0, 0, 90}, {0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {1, -1, 0}},
        MatrixCase{"ScalesAboutThePivot", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {2, 3, 4}, {2, 2, 2}, {3, 4, 5}}),
    [](const testing::TestParamInfo<MatrixCase>& info) { return std::string(info.param.name); });

TEST(BoneTreeMatrices, ChildrenArePlacedByTheirParentsMatrix)
{
    TreePtr tree = buildTree({-1, 0});
    BoneNode* child = nodeById(tree.get(), 1);
    tree->root->translate = {10, 0, 0};
    tree->root->eulers = {0, 0, 90};
    child->translate = {1, 0, 0};
    updateTreeMatrices(tree.get());
    Matrix4 local, expected;
    mat4Identity(&local);
    local.m[12] = 1;
    // The child's own matrix stands on the left because points are row vectors: the child's move
    // comes first, then the root's turn and move.
    mat4Multiply(&expected, &local, &tree->matrices[0]);
    for (int e = 0; e < 16; e++) EXPECT_NEAR(tree->matrices[1].m[e], expected.m[e], 1e-6f);
    // The child's origin moves to (1, 0, 0), the root's turn takes that to (0, -1, 0), and the
    // root's move adds 10 on x.
    expectNear(placePoint({0, 0, 0}, tree->matrices[1]), {10, -1, 0});
}

TEST(BoneTreeMatrices, TheAlterationTurnsOnlyWhenSwitchedOn)
{
    TreePtr tree = buildTree({-1});
    tree->root->alterationValue = {0, 0, 90};
    updateTreeMatrices(tree.get());
    expectNear(placePoint({1, 0, 0}, tree->matrices[0]), {1, 0, 0});
    // The switch belongs to the tree and the angles to the node, so setting the angles alone had
    // no effect in the update above.
    tree->alterationOn = 1;
    updateTreeMatrices(tree.get());
    expectNear(placePoint({1, 0, 0}, tree->matrices[0]), {0, -1, 0});
}

TEST(BoneTreeMatrices, TheRotationQuaternionTurnsLikeItsMatrix)
{
    TreePtr tree = buildTree({-1});
    Vector3 axis = {0, 0, 1};
    // This angle is in radians, unlike the node's eulers, which are in degrees.
    quatFromAxisAngle(&tree->root->rotation, &axis, mathPi / 2);
    tree->root->pivot = {1, 1, 1};
    updateTreeMatrices(tree.get());
    Matrix4 expected;
    mat4Identity(&expected);
    // The expected matrix takes the pivot to the origin, turns, and moves back. Each helper
    // appends its step after those already in the matrix, so swapping the calls would turn about
    // another point.
    mat4AddTranslation(&expected, -1, -1, -1);
    mat4MulQuaternion(&expected, &tree->root->rotation);
    mat4AddTranslation(&expected, 1, 1, 1);
    for (int e = 0; e < 16; e++) EXPECT_NEAR(tree->matrices[0].m[e], expected.m[e], 1e-6f);
}

TEST(BoneTreeMatrices, ANodeBeyondTheMatrixArrayIsComputedButNotStored)
{
    TreePtr tree = buildTree({-1, 0, 1});
    // Replaces the array with one of two entries for three nodes. Node 2 must be left out of the
    // store, since writing its entry would run past the end.
    allocateTreeMatrices(tree.get(), 2);  // no entry for node 2
    for (BoneNode* node : listTreeNodesById(tree.get())) node->translate = {1, 0, 0};
    updateTreeMatrices(tree.get());
    EXPECT_FLOAT_EQ(tree->matrices[1].m[12], 2.0f);
}

TEST(BoneTreeRelease, DeletingEmptiesTheTreeAndKeepsTheArrays)
{
    TreePtr tree = buildTree({-1, 0, 0, 1});
    // Gives one node key arrays, so the release also covers a node that owns more than itself.
    setBoneKeyEulers(nodeById(tree.get(), 3), 100, {1, 1, 1});
    deleteTreeNodes(tree.get());
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_NE(tree->matrices, nullptr);
    // With a null root the second call must do nothing. The handle then still has to release a
    // tree that has no nodes.
    deleteTreeNodes(tree.get());  // nothing left
}

TEST(BoneTreePivots, ScalingAndMaximaCoverEveryNode)
{
    TreePtr tree = buildTree({-1, 0, 1, 0});
    const Vector3 pivots[4] = {{1, -2, 3}, {-4, 1, 0}, {2, 5, -1}, {0, 0, -6}};
    for (int i = 0; i < 4; i++) nodeById(tree.get(), i)->pivot = pivots[i];
    // The maxima are of absolute values and only ever raise the number passed in, so they start at
    // 0. Here 4 comes from -4 in node 1, 5 from node 2 and 6 from -6 in node 3.
    float mx = 0, my = 0, mz = 0;
    getTreeMaxPivotX(tree.get(), tree->root, &mx);
    getTreeMaxPivotY(tree.get(), tree->root, &my);
    getTreeMaxPivotZ(tree.get(), tree->root, &mz);
    EXPECT_EQ(mx, 4.0f);
    EXPECT_EQ(my, 5.0f);
    EXPECT_EQ(mz, 6.0f);
    float big = 10;
    getTreeMaxPivotX(tree.get(), tree->root, &big);  // the caller's start value counts
    EXPECT_EQ(big, 10.0f);
    scaleTreePivots(tree.get(), 2, -1, 0.5f);
    // The factors apply per axis: (-4, 1, 0) times (2, -1, 0.5) gives (-8, -1, 0).
    expectVector(nodeById(tree.get(), 1)->pivot, -8, -1, 0);
    expectVector(nodeById(tree.get(), 3)->pivot, 0, -0.0f, -3);
}

TEST(BoneTreeKeys, TheLongestTranslationKeyWinsFirstAmongEquals)
{
    TreePtr tree = buildTree({-1, 0, 0});
    setBoneKeyTranslate(nodeById(tree.get(), 0), 4, {3, 0, 0});
    setBoneKeyTranslate(nodeById(tree.get(), 1), 4, {0, 0, -3});  // as long: the first stays
    setBoneKeyTranslate(nodeById(tree.get(), 2), 4, {0, 1, 0});
    setBoneKeyTranslate(nodeById(tree.get(), 2), 9, {0, 1, 0});
    // Node 1 has length 2 at key 9 against length 1 for node 2, so the result is chosen for each
    // key separately and does not depend on the order of writing.
    setBoneKeyTranslate(nodeById(tree.get(), 1), 9, {0, 2, 0});
    computeTreeMaxKeyTranslates(tree.get());
    expectVector(tree->keyMaxTranslates[4], 3, 0, 0);
    expectVector(tree->keyMaxTranslates[9], 0, 2, 0);
    // No node has a key 1023, so its entry must come out as zero and not be left unset.
    expectVector(tree->keyMaxTranslates[1023], 0, 0, 0);
}

TEST(BoneTreeEulers, CombiningGivesTheAnglesOfBothTurns)
{
    const Vector3 eulers = {20, -30, 45};
    Quaternion q;
    Vector3 axis = {1, 2, 3};
    quatFromAxisAngle(&q, &axis, 0.7f);
    Vector3 out;
    combineEulersAndQuaternion(&eulers, &q, &out);
    Matrix4 expected, got;
    mat4Identity(&expected);
    mat4MulEulersDegrees(&expected, eulers.x, eulers.y, eulers.z);
    mat4MulQuaternion(&expected, &q);
    // Different angle triples can describe the same turn, so the result is compared through the
    // matrices and not angle by angle. The expected matrix applies the eulers first and the
    // quaternion second.
    mat4Identity(&got);
    mat4MulEulersDegrees(&got, out.x, out.y, out.z);
    for (int e = 0; e < 16; e++) EXPECT_NEAR(got.m[e], expected.m[e], 1e-5f);
}

}  // namespace
