// The skeleton natives called from scripts over a scene the
// test builds: world object 0 at (10, 0, 0) with a three-node chain (root
// pivot at the origin, node 1 at (1, 0, 0), node 2 at (2, 0, 0)) and three
// skinned vertices, one on each node; clones of it; an added object with
// vertex keys.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "base/matrix4.h"
#include "base/quaternion.h"
#include "mesh/bone_animation.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "tests/mesh/bone_fixtures.h"
#include "tests/natives/script_cases.h"

namespace {

using bonetest::buildTree;
using bonetest::nodeById;
using bonetest::TreePtr;

// The fixture owns a private scene and makes it currentScene, so natives called from a script act
// on it. The helpers put objects, trees and clones into that scene and keep the storage in the
// fixture, since the scene takes plain pointers. Poses and keys live in the trees, not in the
// script, so they carry over from one script run to the next within a test.
class BoneTreeNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    // A deque, because emplace_back leaves existing elements where they are: the scene and body
    // hold pointers to them while later objects are added.
    std::deque<MeshObject> objects;
    // A tree that a test replaces in its scene slot stays here until the fixture goes, so older
    // pointers such as tree keep working.
    std::vector<TreePtr> trees;
    BoneTree* tree = nullptr;
    MeshObject* body = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        // Vertex i hangs on node i. The first vertex, (2, 3, 0), has both the largest y and the
        // largest distance from the vertical axis, so the pose extents come from it.
        body = &world({{2, 3, 0}, {0, 0, 1.5f}, {-1, 0, 0}}, {0, 1, 2});
        // The position and the world matrix are separate fields and have to be set to the same
        // place by hand.
        body->position = {10, 0, 0};
        mat4Identity(&body->worldMatrix);
        mat4AddTranslation(&body->worldMatrix, 10, 0, 0);
        // Entry i is the parent of node i and -1 marks the root, so this is the chain 0 - 1 - 2.
        tree = attachTree(0, {-1, 0, 1});
        // Pivots are given in the tree's space, not relative to the parent: node 2 rests at x = 2,
        // one unit beyond node 1.
        nodeById(tree, 1)->pivot = {1, 0, 0};
        nodeById(tree, 2)->pivot = {2, 0, 0};
    }
    void TearDown() override
    {
        // Goes over the whole clone table, so a test may fill a slot without clearing it again.
        for (int n = 0; n < kSceneClones; n++) resetCloneSlot(scene.get(), n);
        // Members are destroyed in reverse order of declaration, so the trees go before the scene.
        // Clearing the slots keeps the scene from holding pointers to freed trees.
        for (int n = 0; n < kSceneWorldObjects; n++) scene->worldBoneTrees[n] = nullptr;
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
        // Put back before the fixture's scene is destroyed, or currentScene would point at freed
        // memory for the next test.
        currentScene = saved;
    }

    // Builds an object that no scene table lists yet. The list of bones is indexed by vertex and
    // must be at least as long as the list of vertices; bone slot 0 is the one filled.
    MeshObject& object(const std::vector<Vector3>& vertices, const std::vector<int>& bones)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        MeshObject_allocate(&o, int(vertices.size()), 0);
        for (size_t i = 0; i < vertices.size(); i++) {
            o.vertices[i].pos = vertices[i];
            o.vertices[i].normal = {0, 1, 0};
            o.vertices[i].boneIndices[0] = int16_t(bones[i]);
        }
        return o;
    }
    // The object's number is worldCount before the call: 0 for the body made in SetUp, 1 for the
    // next one a test adds.
    MeshObject& world(const std::vector<Vector3>& vertices, const std::vector<int>& bones)
    {
        MeshObject& o = object(vertices, bones);
        scene->worldObjects[scene->worldCount++] = &o;
        return o;
    }
    // Vertices are put on bone 0. Both tables are written at the old count, so the increment has
    // to come last.
    MeshObject& added(const std::vector<Vector3>& vertices)
    {
        MeshObject& o = object(vertices, std::vector<int>(vertices.size(), 0));
        scene->addedImpostorIndex[scene->addedCount] = -1;
        scene->addedObjects[scene->addedCount++] = &o;
        return o;
    }
    // Fills the tree slot of world object wo, replacing what was there. The parents are in the
    // form buildTree takes, with -1 for the root.
    BoneTree* attachTree(int wo, const std::vector<int>& parents)
    {
        trees.push_back(buildTree(parents));
        scene->worldBoneTrees[wo] = trees.back().get();
        return trees.back().get();
    }
    // Puts slot n to use as a clone of world object 0, posed between key1 and key2 at t. The
    // position is left as it stands, so a test that needs another place sets it on the returned
    // slot.
    CloneSlot* clone(int n, int k1, int k2, float t)
    {
        CloneSlot* c = sceneClone(scene.get(), n);
        c->inUse = 1;
        c->object = 0;
        c->sourceKind = 0;
        c->key1 = int16_t(k1);
        c->key2 = int16_t(k2);
        c->t = t;
        return c;
    }

    // Globals go before OPEN because the natives that fill arrays look them up by name, as in
    // "ids". The statements form the body of OPEN, and LOOP stays empty.
    ScriptRunCapture run(const std::string& globals, const std::string& statements)
    {
        const std::string text =
            globals + "\nvoid OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        options.frames = 0;
        return runScriptCaptured(text, options);
    }
    // Every number the echo natives printed (echoCells' type number dropped).
    std::vector<double> numbers(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = run(globals, statements);
        // ASSERT_EQ needs a void function, so a failed run is only recorded here and the caller
        // still gets whatever was printed.
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return echoedNumbers(r.output);
    }
    // Compares the echoed numbers in order. The size check is fatal and comes first, so the loop
    // cannot index past want; it leaves this helper, not the calling test.
    void expectNumbers(const std::string& statements, const std::vector<double>& want, const std::string& globals = "",
                       double tolerance = 1e-4)
    {
        const std::vector<double> got = numbers(statements, globals);
        ASSERT_EQ(got.size(), want.size()) << statements;
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], tolerance) << statements << " value " << i;
    }
};

// Node 1 turned 90 degrees about z: node 2's joint swings about (1, 0, 0).
Vector3 turnedJoint()
{
    // The engine's own matrix calls build the turn, so the expected joint follows the engine's
    // sense of rotation instead of assuming a sign.
    Matrix4 m;
    mat4Identity(&m);
    mat4AddTranslation(&m, -1, 0, 0);
    mat4MulEulersDegrees(&m, 0, 0, 90);
    mat4AddTranslation(&m, 1, 0, 0);
    // Row-vector product of (2, 0, 0) with m. The point moves to (1, 0, 0), turns onto the y axis
    // and moves back, ending one unit above or below (1, 0, 0).
    return {2 * m.m[0] + m.m[12], 2 * m.m[1] + m.m[13], 2 * m.m[2] + m.m[14]};
}

TEST_F(BoneTreeNatives, CountsDepthsAndChildren)
{
    // World object 1 has no tree and 8192 is no world object: both count 0 nodes. Depth starts at
    // 0 on the root, and a node that does not exist has depth -1, which keeps it apart from the
    // root.
    expectNumbers(
        "echoInt(getNbNodesBonesTree(0));\nechoInt(getNbNodesBonesTree(1));\n"
        "echoInt(getNbTreeBones(0));\nechoInt(getNbTreeBones(8192));\n"
        "echoInt(getDepthNodeBonesTree(0,0));\nechoInt(getDepthNodeBonesTree(0,1));\n"
        "echoInt(getDepthNodeBonesTree(0,2));\nechoInt(getDepthNodeBonesTree(0,3));\n"
        "echoInt(getWOTreeNBNode(0));\nechoInt(getWOTreeNodeNBNext(0,1));\n",
        {3, 0, 3, 0, 0, 1, 2, -1, 3, 1});
    // A leaf writes nothing and counts 0; an inner node writes its child.
    expectNumbers(
        "ids[0]=7;\nechoInt(getChildsNodeBonesTree(0,2,\"ids\"));\nechoInt(ids[0]);\n"
        "echoInt(getChildsNodeBonesTree(0,0,\"ids\"));\nechoInt(ids[0]);\n"
        "echoInt(getChildsNodeBonesTree(0,0,\"nothing\"));\n",
        {0, 7, 1, 1, -1}, "int ids[2];");
}

TEST_F(BoneTreeNatives, NodeCountIsTheHighestIdPlusOneAndChildrenStayInTheirArray)
{
    // Takes the place of the chain from SetUp in slot 0. The three children all hang on the root,
    // and ids 3 and 4 are left out.
    BoneTree* sparse = attachTree(0, {-1});
    for (int id : {1, 2, 5}) {
        BoneNode* n = newBoneNode(sparse->root, id);
        addBoneChild(sparse->root, n);
    }
    // Four nodes exist, yet the count is 5 + 1 = 6. Child index 2 is the third child, id 5;
    // indexes 3 and -1 give -1. The array holds two of the three children: the native still
    // returns 3, writes 1 and 2, and the guard declared behind the array keeps its 9.
    expectNumbers(
        "echoInt(getWOTreeNBNode(0));\nechoInt(getWOTreeNodeIDNext(0,0,2));\n"
        "echoInt(getWOTreeNodeIDNext(0,0,3));\nechoInt(getWOTreeNodeIDNext(0,0,-1));\n"
        "ids[0]=0;ids[1]=0;guard=9;\nechoInt(getChildsNodeBonesTree(0,0,\"ids\"));\n"
        "echoInt(ids[0]);echoInt(ids[1]);echoInt(guard);\n",
        {6, 5, -1, -1, 3, 1, 2, 9}, "int ids[2];\nint guard;");
}

TEST_F(BoneTreeNatives, PivotQueriesInTreeAndWorldSpace)
{
    // Turning node 1 moves the joint of node 2 but not its own, so node 2 is the one to query.
    nodeById(tree, 1)->eulers = {0, 0, 90};
    const Vector3 j = turnedJoint();
    // The local form answers in the tree's space; the world form adds the body's position, here 10
    // on x. The root's pivot stays at the origin, whatever node 1 does.
    expectNumbers(
        "vector p;\ngetLocalXYZPivotBonesTree(0,2,p);\nechoCells(p);\n"
        "getXYZPivotBonesTree(0,2,p);\nechoCells(p);\n"
        "getLocalXYZPivotBonesTree(0,0,p);\nechoCells(p);\n"
        "getEulersPivotBonesTree(0,1,p);\nechoCells(p);\n",
        {j.x, j.y, j.z, j.x + 10, j.y, j.z, 0, 0, 0, 0, 0, 90});
    // A pivot at the node count answers 0 and leaves the vector.
    expectNumbers(
        "vector p;\np.x=7;p.y=7;p.z=7;\nechoInt(getLocalXYZPivotBonesTree(0,3,p));\nechoCells(p);\n"
        "echoInt(getXYZPivotBonesTreeClone(0,3,p));\n",
        {0, 7, 7, 7, -1});
}

TEST_F(BoneTreeNatives, LocalApplyLeavesTheTreePosedAsLocalThenReads)
{
    // Key 0 is left at zero, so at t = 0.5 node 1 turns 45 degrees and the joint of node 2 reaches
    // about 0.707 away from the x axis.
    setBoneKeyEulers(nodeById(tree, 1), 1, {0, 0, 90});
    const std::vector<double> got = numbers(
        "vector a;\nvector b;\ngetLocalApplyXYZPivotBonesTree(0,2,0,1,0.5,a);\n"
        "getLocalXYZPivotBonesTree(0,2,b);\nechoCells(a);\nechoCells(b);\n"
        "getLocalApplyEulersPivotBonesTree(0,1,0,1,0.5,a);\nechoCells(a);\n");
    // Fatal, because the lines below index up to got[8].
    ASSERT_EQ(got.size(), 9u);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], got[3 + i], 1e-5);
    EXPECT_GT(std::fabs(got[1]), 0.1);  // the joint moved off the x axis
    EXPECT_NEAR(got[8], 45, 1e-4);
    // Read from the node itself: the apply natives write the blended pose into the tree, and later
    // queries without keys see it.
    EXPECT_NEAR(nodeById(tree, 1)->eulers.z, 45, 1e-4);
}

TEST_F(BoneTreeNatives, PoseExtentsOfTheSkinnedVertices)
{
    // Farthest vertex 2 from the vertical axis: the square, 4.
    expectNumbers(
        "echoFloat(getHorizontalRadiusBonesTree(0,0,0,0));\nechoFloat(getDistanceToGroundBonesTree(0,0,0,0));\n"
        "echoFloat(getDistanceToGroundBonesTree(0,0,1024,0));\n",
        {4.0, 3.0, -10000.0});
    // Without vertex 0 the largest y left is 0, so the answer drops from 3 to 0.
    body->vertices[0].boneIndices[0] = 40;  // no such node: the vertex is left out
    expectNumbers("echoFloat(getDistanceToGroundBonesTree(0,0,0,0));\n", {0.0});
}

TEST_F(BoneTreeNatives, KeysAreRefusedOutsideTheirRangeAndNothingChanges)
{
    // Known values in a key and in the pose, so that a refused call which wrote anyway would show.
    setBoneKeyEulers(nodeById(tree, 1), 3, {1, 2, 3});
    nodeById(tree, 1)->eulers = {5, 5, 5};
    // Keys run from 0 to 1023, so 1024 is the first number too high and -1 the first too low. The
    // natives with two keys get one valid and one invalid, which shows that both are checked. The
    // 9 in v.x survives the refused read.
    expectNumbers(
        "vector v;\nv.x=9;\n"
        "echoInt(getEulersKeyBonesTree(0,1024,1,v));\nechoFloat(v.x);\n"
        "echoInt(setEulersKeyBonesTree(0,-1,1,v));\n"
        "echoInt(setWorldBones(0,-1,3,0));\nechoInt(setWOTreeInterpolate(0,3,5000,0));\n"
        "echoInt(copyKeyBonesTree(0,3,1024));\nechoInt(addKeyBonesTree(0,-2,3));\n"
        "echoInt(setWOTreeStoreKey(0,2000));\nechoInt(setWOTreeReadKey(0,-1));\n"
        "echoInt(resetKeyBonesTree(0,1024));\nechoInt(eulersKeyBonesTree(0,1024));\n"
        "echoInt(copyKeysBonesTree(0,1024,0,0,-1));\n"
        "echoInt(getLocalApplyXYZPivotBonesTree(0,1,0,1024,0,v));\n",
        {-1, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1});
    // Key 3 is the destination of copyKeyBonesTree(0,3,1024), so the source has to be checked
    // before anything is written.
    EXPECT_EQ(boneKeyEulers(nodeById(tree, 1), 3).y, 2.0f);
    // setWOTreeReadKey and the apply native would have posed the tree; their refusal leaves the
    // pose as it was.
    EXPECT_EQ(nodeById(tree, 1)->eulers.x, 5.0f);
}

TEST_F(BoneTreeNatives, MissingTreesNodesAndNumbersGiveTheirFailureValues)
{
    // The failure values differ and scripts can see it. setWOTreeNodeEulers gives 0 for node -1
    // but -1 for node 7. getWOTreeNodePivot gives 0 both times, yet leaves the vector at 1, 2, 3
    // when the tree is missing and zeroes it when only the node is.
    expectNumbers(
        "vector v;\nv.x=1;v.y=2;v.z=3;\n"
        "echoInt(getWorldBonesEulers(0,9,v));\nechoInt(setWorldBonesEulers(5,0,v));\n"
        "echoInt(setWOTreeNodeEulers(0,-1,1,1,1));\nechoInt(setWOTreeNodeEulers(0,7,1,1,1));\n"
        "echoInt(setWOTreeNodeEulers(3,0,1,1,1));\nechoInt(setWOTreeRandom(0,0,0));\n"
        "echoInt(getWOTreeNodePivot(4,0,v));\nechoCells(v);\n"
        "echoInt(getWOTreeNodePivot(0,9,v));\nechoCells(v);\n"
        "echoInt(getCloneNbVerticesBone(99999));\nechoInt(getCloneIndexBoneByName(-4,\"x\"));\n"
        "echoInt(getWOTreeIndexBoneByName(77,\"node0\"));\n",
        {-1, -1, 0, -1, -1, -1, 0, 1, 2, 3, 0, 0, 0, 0, 0, -1, -1});
}

TEST_F(BoneTreeNatives, KeyCopiesCountsAndBakes)
{
    // Takes world number 1, so that the destination tree has an object to belong to.
    MeshObject& other = world({{0, 0, 0}}, {0});
    (void)other;
    BoneTree* dest = attachTree(1, {-1, 0, 1});
    // Marks 30 keys with their own number in x, more than the 24 that fit, so the values show both
    // which keys were copied and where the copy stopped.
    for (int k = 10; k < 40; k++) setBoneKeyEulers(nodeById(tree, 2), k, {float(k), 0, 0});
    // nb < 0 copies what fits: 1,024 - 1,000 = 24 keys, 10 to 33.
    expectNumbers("echoInt(copyKeysBonesTree(1,1000,0,10,-1));\n", {0});
    EXPECT_EQ(boneKeyEulers(nodeById(dest, 2), 1000).x, 10.0f);
    EXPECT_EQ(boneKeyEulers(nodeById(dest, 2), 1023).x, 33.0f);
    // The key before the destination start is untouched.
    EXPECT_EQ(boneKeyEulers(nodeById(dest, 2), 999).x, 0.0f);

    // eulersKeyBonesTree: the key's whole turn in its Euler key, the
    // quaternion key at the identity.
    BoneNode* n1 = nodeById(tree, 1);
    // Node 1 has its turn in the Euler key and node 2 in the quaternion key, so the bake is seen
    // from both sides: 10, 20, 30 stays as it was and the quaternion comes out as 0, 0, 40.
    setBoneKeyEulers(n1, 2, {10, 20, 30});
    Quaternion q;
    quatFromEulersDegrees(&q, 0, 0, 40);
    quatNormalize(&q);
    BoneNode* n2 = nodeById(tree, 2);
    setBoneKeyRotation(n2, 2, q);
    expectNumbers(
        "echoInt(eulersKeyBonesTree(0,2));\nvector e;\ngetEulersKeyBonesTree(0,2,1,e);\nechoCells(e);\n"
        "getEulersKeyBonesTree(0,2,2,e);\nechoCells(e);\n",
        {0, 10, 20, 30, 0, 0, 40});
    // The turn now lives in the Euler key. Had the quaternion stayed, the same rotation would
    // count twice when the key is applied.
    for (BoneNode* n : {n1, n2}) {
        const Quaternion r = boneKeyRotation(n, 2);
        EXPECT_NEAR(r.s, 1, 1e-5);
        EXPECT_NEAR(r.z, 0, 1e-5);
    }

    // A zero Euler key bakes into an unchanged quaternion key.
    setBoneKeyRotation(n2, 3, q);
    expectNumbers("echoInt(quatsKeyBonesTree(0,3));\n", {0});
    const Quaternion baked = boneKeyRotation(n2, 3);
    EXPECT_NEAR(baked.s, q.s, 1e-6);
    EXPECT_NEAR(baked.z, q.z, 1e-6);
    EXPECT_EQ(boneKeyEulers(n2, 3).z, 0.0f);

    // addKeyBonesTree of an identity key leaves the key; copyKeyBonesTree
    // copies all four kinds.
    setBoneKeyTranslate(n2, 3, {1, 2, 3});
    // The destination comes first in both natives: key 9, which was not set, is added to key 3,
    // and key 3 is copied to key 8.
    expectNumbers("echoInt(addKeyBonesTree(0,3,9));\nechoInt(copyKeyBonesTree(0,8,3));\n", {0, 0});
    EXPECT_NEAR(boneKeyRotation(n2, 3).z, q.z, 1e-6);
    EXPECT_EQ(boneKeyTranslate(n2, 8).y, 2.0f);
    EXPECT_NEAR(boneKeyRotation(n2, 8).z, q.z, 1e-6);
}

TEST_F(BoneTreeNatives, StoreAndReadKeyKeepThePose)
{
    nodeById(tree, 1)->eulers = {1, 2, 3};
    nodeById(tree, 2)->translate = {4, 5, 6};
    // The pose is overwritten between store and read, so the values echoed at the end can only
    // come from key 5. World object 9 has no tree and gives -1.
    expectNumbers(
        "echoInt(setWOTreeStoreKey(0,5));\nvector z;\nsetWorldBonesEulers(0,1,z);\n"
        "setWorldBonesTranslate(0,2,z);\nechoInt(setWOTreeReadKey(0,5));\nvector v;\n"
        "getWorldBonesEulers(0,1,v);\nechoCells(v);\ngetWorldBonesTranslate(0,2,v);\nechoCells(v);\n"
        "echoInt(setWOTreeReadKey(9,5));\n",
        {0, 0, 1, 2, 3, 4, 5, 6, -1});
}

TEST_F(BoneTreeNatives, InverseKinematicsTowardsTheDisplacedTarget)
{
    nodeById(tree, 1)->eulers = {0, 0, 20};
    // Appended to a call's statements, this prints the joint as the call left it.
    const std::string joint = "vector p;\ngetLocalXYZPivotBonesTree(0,2,p);\nechoCells(p);\n";
    const std::vector<double> before = numbers(joint);
    ASSERT_EQ(before.size(), 3u);
    // (0, 0, 0): the target is the joint itself.
    expectNumbers("echoInt(setWOTreeInverseCinematic(0,2,0,0,0));\n" + joint, {0, before[0], before[1], before[2]});
    // A chain of two nodes changes nothing.
    expectNumbers("echoInt(setWOTreeInverseCinematic(0,1,0.1,0.1,0));\n" + joint, {0, before[0], before[1], before[2]});
    // The target P0 + (-8 dx, 8 dy, -8 dz) is approached.
    const std::vector<double> after = numbers("setWOTreeInverseCinematic(0,2,0,0.05,0);\n" + joint);
    ASSERT_EQ(after.size(), 3u);
    // With dy = 0.05 the target lies 8 * 0.05 = 0.4 from the joint along y; dx and dz are 0, so x
    // and z stay.
    const double tx = before[0], ty = before[1] + 0.4, tz = before[2];
    const double was = std::hypot(before[0] - tx, before[1] - ty, before[2] - tz);
    const double now = std::hypot(after[0] - tx, after[1] - ty, after[2] - tz);
    // The solver need not arrive: it has to bring the joint within 0.2 of the target, half the
    // starting distance.
    EXPECT_LT(now, was * 0.5);
    // A negative node gives 0, a missing tree -1.
    expectNumbers("echoInt(setWOTreeInverseCinematic(0,-3,1,1,1));\nechoInt(setWOTreeInverseCinematic(6,1,1,1,1));\n",
                  {0, -1});
}

TEST_F(BoneTreeNatives, WobbleRandomResetAndNames)
{
    expectNumbers("echoInt(setAlterationBones(0,1,5,6,7,0));\nechoInt(setAlterationBones(0,3,5,6,7,2));\n", {0, -1});
    // The call passed 0 as its last number, and 1 is what the node keeps.
    EXPECT_EQ(nodeById(tree, 1)->modulo, 1);
    EXPECT_EQ(nodeById(tree, 1)->alteration.y, 6.0f);
    EXPECT_EQ(tree->alterationOn, 1);

    expectNumbers("echoInt(setWOTreeRandom(0,1,30));\n", {0});
    EXPECT_EQ(nodeById(tree, 0)->eulers.x, 0.0f);  // below the first node: untouched
    for (int id : {1, 2}) {
        const Vector3 e = nodeById(tree, id)->eulers;
        // The range is half open and the angles are whole degrees, as the three checks state: -30
        // can occur, 30 cannot.
        for (float a : {e.x, e.y, e.z}) {
            EXPECT_GE(a, -30.0f);
            EXPECT_LT(a, 30.0f);
            EXPECT_EQ(a, std::trunc(a));
        }
    }
    // The scalar part comes first, so this is x = 1, a half turn about x. The Euler-only reset has
    // to leave it alone.
    nodeById(tree, 2)->rotation = {0, 1, 0, 0};
    expectNumbers("echoInt(setWOTreeResetEulersOnly(0,2));\n", {0});
    EXPECT_EQ(nodeById(tree, 2)->rotation.x, 1.0f);
    // Started at node 1, the full reset also reaches node 2, whose quaternion goes back to the
    // identity.
    expectNumbers("echoInt(setWOTreeReset(0,1));\n", {0});
    EXPECT_EQ(nodeById(tree, 1)->eulers.y, 0.0f);
    EXPECT_EQ(nodeById(tree, 2)->rotation.s, 1.0f);

    // Two nodes share a name, and the search answers with the lower id, 1.
    std::snprintf(nodeById(tree, 1)->name, kBoneNameSize, "arm");
    std::snprintf(nodeById(tree, 2)->name, kBoneNameSize, "arm");
    clone(0, 0, 0, 0);
    expectNumbers(
        "echoInt(getWOTreeIndexBoneByName(0,\"arm\"));\nechoInt(getWOTreeIndexBoneByName(0,\"leg\"));\n"
        "echoInt(getCloneIndexBoneByName(0,\"arm\"));\n",
        {1, -1, 1});
}

TEST_F(BoneTreeNatives, ConvertToEulersFoldsTheQuaternion)
{
    Quaternion q;
    quatFromEulersDegrees(&q, 0, 30, 0);
    quatNormalize(&q);
    nodeById(tree, 1)->rotation = q;
    // The quaternion's 30 degrees move into the eulers and the quaternion becomes the identity, so
    // the pose is the same but stored in one place. A missing tree gives 0 here, not -1.
    expectNumbers(
        "echoInt(setWOTreeConvertToEulers(0));\nvector e;\nechoInt(getWOTreeNodeEulersV(0,1,e));\nechoCells(e);\n"
        "echoInt(setWOTreeConvertToEulers(5));\n",
        {0, 0, 0, 30, 0, 0}, "", 1e-3);
    EXPECT_EQ(nodeById(tree, 1)->rotation.s, 1.0f);
}

TEST_F(BoneTreeNatives, TwoClonesEachPoseTheSharedTreeWithTheirOwnKeys)
{
    // Node 1 is straight at key 0 and turned 90 degrees at key 1. The clones use one key each, so
    // their answers differ although they pose the same tree.
    setBoneKeyEulers(nodeById(tree, 1), 1, {0, 0, 90});
    clone(0, 0, 0, 0);
    CloneSlot* second = clone(1, 1, 1, 0);
    // An offset on y separates the placed answers from the local ones. The N form for clone 0
    // shows the turned joint without the 5, that is, the second clone's pose at the first clone's
    // place.
    second->position = {0, 5, 0};
    // The orientation native answers with the joint relative to node 1's pivot, hence j.x - 1.
    const Vector3 j = turnedJoint();
    // The N form keeps the pose set last (the second clone's), placed by the first clone.
    expectNumbers(
        "vector p;\ngetClonePositionPivotBone(0,2,p);\nechoCells(p);\n"
        "getClonePositionPivotBone(1,2,p);\nechoCells(p);\n"
        "getClonePositionPivotBoneN(0,2,p);\nechoCells(p);\n"
        "getLocalXYZPivotBonesTreeClone(0,2,p);\nechoCells(p);\n"
        "getXYZPivotBonesTreeClone(1,2,p);\nechoCells(p);\n"
        "getLocalOrientationPivotBonesTreeClone(1,2,p);\nechoCells(p);\n",
        {2, 0, 0, j.x, j.y + 5, j.z, j.x, j.y, j.z, 2, 0, 0, j.x, j.y + 5, j.z, j.x - 1, j.y, j.z});
    // The vertex on node 2 through the clone's pose and placement.
    expectNumbers(
        "echoInt(getCloneNbVerticesBone(1));\nvector p;\ngetClonePositionVertexBoneBase(0,0,p);\nechoCells(p);\n"
        "echoInt(getClonePositionVertexBone(1,9,p));\nechoCells(p);\n",
        {3, 2, 3, 0, -1, 0, 0, 0});
}

TEST_F(BoneTreeNatives, ClonePivotMatricesFollowTheTreesNodeCount)
{
    CloneSlot* c = clone(0, 0, 0, 0);
    expectNumbers("vector v;\nv.z=90;\nechoInt(addClonePivotEulers(0,1,v));\n", {0});
    EXPECT_EQ(c->hasPivots, 2);
    // Fatal, since the matrices are read below.
    ASSERT_NE(c->pivotMatrices, nullptr);
    EXPECT_EQ(c->pivotMatrixCount, 3);
    // The native writes to the shared tree as well as to the clone's own matrices.
    EXPECT_EQ(nodeById(tree, 1)->eulers.z, 90.0f);
    EXPECT_FLOAT_EQ(c->pivotMatrices[2].m[12], tree->matrices[2].m[12]);
    // Id 5 raises the node count from 3 to 6 with a single new node, so the three matrices the
    // clone already has are too few.
    BoneNode* late = newBoneNode(nodeById(tree, 2), 5);
    addBoneChild(nodeById(tree, 2), late);
    expectNumbers("vector v;\nv.x=1;\nechoInt(addClonePivotTranslate(0,5,v));\n", {0});
    EXPECT_EQ(c->pivotMatrixCount, 6);
    EXPECT_EQ(late->translate.x, 1.0f);
    // setCloneBonesNodeEulers replaces the eulers and gives the placed joint.
    expectNumbers(
        "vector e;\nvector p;\nvector r;\ne.z=0;\nechoInt(setCloneBonesNodeEulers(0,1,e,p,r));\nechoCells(p);\n",
        {0, 1, 0, 0});
}

TEST_F(BoneTreeNatives, SkinnedWorldVerticesOnTheCpu)
{
    // Vertex 0 has local x = 2 and the body stands at x = 10, so its world x is 12.
    expectNumbers("echoInt(worldCalculateTreeMorph(0,0,0,0));\n", {0});
    EXPECT_FLOAT_EQ(body->vertices[0].world.x, 12.0f);
    EXPECT_FLOAT_EQ(body->vertices[1].world.z, 1.5f);
    // The placement passed in p lifts vertex 0 from y = 3 to 4.
    expectNumbers("vector p;\nvector r;\np.y=1;\nechoInt(worldCalculateTreeMorphMatrix(0,p,r,0,0,0));\n", {0});
    EXPECT_FLOAT_EQ(body->vertices[0].world.y, 4.0f);
    // A vertex whose bone the tree lacks: nothing is written.
    body->vertices[2].boneIndices[0] = 3;
    // Cleared so that a write would show. Vertex 0 has a valid bone, so it stays 0 only if the
    // bones of the whole object are checked before the first vertex is written.
    body->vertices[0].world = {0, 0, 0};
    expectNumbers("echoInt(worldCalculateTreeMorph(0,0,0,0));\n", {-1});
    EXPECT_EQ(body->vertices[0].world.x, 0.0f);

    // An added object blended between its vertex keys: at t = 0 key 1 placed.
    MeshObject& a = added({{0, 0, 0}});
    a.position = {1, 2, 3};
    MeshObject_allocateKeys(&a, 2);
    a.keys[0][0].pos = {5, 0, 0};
    a.keys[1][0].pos = {9, 0, 0};
    expectNumbers("echoInt(addedCalculateTreeMorph(0,0,1,0));\n", {0});
    EXPECT_FLOAT_EQ(a.vertices[0].world.x, 6.0f);
    EXPECT_FLOAT_EQ(a.vertices[0].world.z, 3.0f);
    // Halfway between the keys x is (5 + 9) / 2 = 7, plus the position's 1. The object has keys 0
    // and 1, so key 2 is refused and the 8 from the first call remains.
    expectNumbers("echoInt(addedCalculateTreeMorph(0,0,1,0.5));\nechoInt(addedCalculateTreeMorph(0,0,2,0));\n",
                  {0, -1});
    EXPECT_FLOAT_EQ(a.vertices[0].world.x, 8.0f);
}

}  // namespace
