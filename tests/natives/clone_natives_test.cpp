// The clone natives called from scripts over a scene the test
// builds: world object 0, a unit cross of radius 2 with a two-node bone
// tree (node 1 turns 90 degrees about z at key 1), and added object 0, a
// box from y = -1 to y = 3 of radius 5. Clone-data files are written and
// read in a temporary folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "base/matrix4.h"
#include "mesh/bone_animation.h"
#include "mesh/mesh_object.h"
#include "natives/clone_data.h"
#include "natives/file_table.h"
#include "natives/shader_loading.h"
#include "render/device/render_device.h"
#include "scene/clone_banks.h"
#include "scene/scene_context.h"
#include "script/compiler/script_machine.h"
#include "tests/mesh/bone_fixtures.h"
#include "tests/natives/file_bytes.h"
#include "tests/natives/script_cases.h"

namespace {

using bonetest::buildTree;
using bonetest::nodeById;
using bonetest::TreePtr;

// Fixture for the tests that run small script programs against a hand-built scene. The natives
// find their scene through the global currentScene, so SetUp swaps the fixture's scene in and
// TearDown puts the former one back. Tests then check both what the script echoes and the fields
// of scene->clones directly.
class CloneNatives : public ::testing::Test {
protected:
    // Declared before the objects and the tree, so it is destroyed after both. TearDown therefore
    // has to clear the tree pointer the scene holds before the members go.
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    // A deque, because the scene keeps the addresses of its elements: emplace_back on a deque
    // leaves existing elements where they are, while a growing vector would move them.
    std::deque<MeshObject> objects;
    // Owns the bone tree. The scene holds the bare pointer from tree.get().
    TreePtr tree;

    void SetUp() override
    {
        // Stops here when the scene could not be made, since the lines below dereference it.
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        MeshObject& w = object({{2, 0, 0}, {0, 1, 0}, {-1, 0, 0}});
        // The post-increment fills slot 0 and leaves worldCount at 1, so 0 is the one valid world
        // source and a script asking for object 7 has none.
        scene->worldObjects[scene->worldCount++] = &w;
        // The list gives each node's parent: node 0 is the root (-1) and node 1 hangs under it.
        tree = buildTree({-1, 0});
        // Only key 1 is turned, so a blend from key 0 to key 1 at t gives node 1 a z angle of 90 *
        // t, which the animation tests read back.
        setBoneKeyEulers(nodeById(tree.get(), 1), 1, {0, 0, 90});
        scene->worldBoneTrees[0] = tree.get();
        MeshObject& a = object({{0, -1, 0}, {0, 3, 0}, {5, 0, 0}});
        // The bounds are written by hand to match the three vertices. The ground placement test
        // depends on the largest y being 3.
        a.boundsMin = {0, -1, 0};
        a.boundsMax = {5, 3, 0};
        // Written while addedCount still names the new slot; the next line increments it, so
        // swapping the two would set the entry of the wrong object.
        scene->addedImpostorIndex[scene->addedCount] = -1;
        scene->addedObjects[scene->addedCount++] = &a;
    }
    void TearDown() override
    {
        // Runs while the scene, objects and tree still exist. Tests hang allocated pivot matrices
        // on slots, and the reset comes before anything the slots refer to is torn down.
        resetAllCloneSlots(scene.get());
        // The banks are global, not part of the scene, so a bank saved by one test would otherwise
        // be there for the next.
        freeCloneBanks();
        scene->worldBoneTrees[0] = nullptr;
        for (MeshObject& o : objects) {
            // Construct and destruct are plain functions called by hand here, so each object needs
            // release and then destruct before the deque frees its storage.
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
        currentScene = saved;
    }

    // Adds a mesh with the given vertex positions and no faces. The returned reference stays good
    // for the whole test; objects[0] is the world object and objects[1] the added one.
    MeshObject& object(const std::vector<Vector3>& vertices)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        MeshObject_allocate(&o, int(vertices.size()), 0);
        for (size_t i = 0; i < vertices.size(); i++) o.vertices[i].pos = vertices[i];
        return o;
    }

    // Runs the statements as a script body with no globals and compares the echoed numbers in
    // order with a tolerance of 1e-4. An empty want means the script must echo nothing. Clone
    // state lives in the scene, so it carries over from one call to the next within a test.
    void expectNumbers(const std::string& statements, const std::vector<double>& want)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on with its
        // next line.
        ASSERT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        const std::vector<double> got = echoedNumbers(r.output);
        // Checked before the loop, because the loop indexes want by the size of got.
        ASSERT_EQ(got.size(), want.size()) << statements << "\n" << r.output;
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-4) << statements << " value " << i;
    }
};

// Choosing a source for clone n makes the count at least n + 1. Clone 10 raises it from 3 to 11,
// and clone 1 afterwards leaves it at 11. The type reads 0 for a world source and 2 for an added
// one.
TEST_F(CloneNatives, ChoosingASourceRaisesTheCountAndNeverLowersIt)
{
    // A start value between the two clone numbers, so that one call has to raise the count and the
    // other must not touch it.
    scene->NBClones = 3;
    expectNumbers(
        "setCloneWO(10,0);\nechoInt(getNumClones());\nsetCloneWOAsAdditionnal(1,0);\n"
        "echoInt(getNumClones());\nechoInt(getCloneWO(10));\nechoInt(getCloneType(10));\n"
        "echoInt(getCloneType(1));\nechoFloat(getCloneRadius(1));\n",
        {11, 11, 0, 0, 2, 5});
    EXPECT_EQ(scene->clones[10].sourceSet, 1);
    EXPECT_EQ(scene->clones[10].inUse, 1);
    // Choosing a source also sets the height to that object's radius, here 2 for the cross.
    EXPECT_FLOAT_EQ(scene->clones[10].height, 2.0f);
    // A missing source, a clone number outside the table: nothing changes.
    expectNumbers(
        "setCloneWO(20,7);\nsetCloneWOAsAdditionnal(21,1);\nsetCloneWO(16384,0);\nsetCloneWO(-1,0);\n"
        "echoInt(getNumClones());\nechoInt(getCloneWO(20));\nechoInt(getCloneWO(16384));\n",
        {11, -1, -1});
}

// For the added box, ground height 5 less its largest y of 3 puts the clone at y = 2; the clone of
// the world object stays at y = 5. The BOTScale form takes one angle, stored as rotation (0, 30,
// 0), and one scale used on the three axes. Clone 3 stands 100 straight along y from the camera,
// so the plain distance is 0, which leaves height out, while the full one is 100. The distance
// calls also overwrite v with the clone's position.
TEST_F(CloneNatives, PlacementAndItsReads)
{
    expectNumbers(
        "setCloneWO(0,0);\nsetCloneWOAsAdditionnal(1,0);\nvector v;\nvector cam;\n"
        "setClonePositionGround(1,1,5,2);\ngetClonePosition(1,v);\nechoCells(v);\n"
        "setClonePositionGround(0,1,5,2);\ngetClonePosition(0,v);\nechoCells(v);\n"
        "v.x=3;\nv.y=4;\nv.z=5;\nsetClonePositionBOTScale(2,v,30,2);\ngetCloneRotation(2,cam);\n"
        "echoCells(cam);\ngetCloneScale(2,cam);\nechoCells(cam);\n"
        "setClonePosition(3,0,100,0);\ncam.x=0;\ncam.y=0;\ncam.z=0;\n"
        "echoFloat(getClonePositionDistance(3,v,cam));\n"
        "echoFloat(getClonePositionFullDistance(3,v,cam));\nechoCells(v);\n",
        {1, 2, 2, 1, 5, 2, 0, 30, 0, 2, 2, 2, 0, 100, 0, 100, 0});
}

// A height of 0 is stored as given; -1 is a request for the source's radius, 5 for the box.
TEST_F(CloneNatives, HeightMinusOneTakesTheSourcesRadius)
{
    expectNumbers("setCloneWOAsAdditionnal(0,0);\nsetCloneHeight(0,0);\n", {});
    EXPECT_EQ(scene->clones[0].height, 0.0f);
    expectNumbers("setCloneHeight(0,-1);\n", {});
    EXPECT_FLOAT_EQ(scene->clones[0].height, 5.0f);
    // A clone of no object keeps its height.
    expectNumbers("setCloneHeight(1,-1);\n", {});
    // 1.5 is the height a slot has before anything sets it, so the request changed nothing.
    EXPECT_FLOAT_EQ(scene->clones[1].height, 1.5f);
}

// The blend position is held to 0..1 before it is stored and used: 1.7 becomes 1 and -0.2 becomes
// 0. Setting the keys also poses the shared world tree at once, so the node's angles show the
// effect straight after the script.
TEST_F(CloneNatives, AnimationClampsTAndPosesOnlyAWorldTree)
{
    expectNumbers(
        "setCloneWO(0,0);\nsetCloneAnim(0,0,1,1.7);\nechoFloat(getCloneInterpolate(0));\n"
        "echoInt(getCloneKey1(0));\nechoInt(getCloneKey2(0));\n",
        {1, 0, 1});
    // t clamped to 1 is key 1 itself, hence 90 and not 1.7 * 90 = 153.
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.z, 90.0f);
    expectNumbers("setCloneAnim(0,0,1,-0.2);\nechoFloat(getCloneInterpolate(0));\n", {0});
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.z, 0.0f);
    // A clone of an added object stores its keys and poses no tree.
    expectNumbers("setCloneWOAsAdditionnal(1,0);\nsetCloneAnim(1,0,1,0.5);\nechoFloat(getCloneInterpolate(1));\n",
                  {0.5});
    // Still 0 from the call before. Had the added clone posed the tree at 0.5, this would read 45.
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.z, 0.0f);
    // The Euler vector of the Plus form goes on the node's pose only.
    expectNumbers("vector e;\ne.x=10;\nsetCloneAnimPlus(0,0,1,0.5,1,e);\n", {});
    // Halfway from 0 to 90 about z; the vector's x = 10 shows up on the same node as a separate
    // angle.
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.z, 45.0f);
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.x, 10.0f);
    // Two key pairs, 0 to 1 at t1 = 1 and 2 to 1 at t2 = 0.5, mixed by the last argument. The -3
    // is clamped to 0, which leaves the first pair alone and gives its 90 degrees at line's end of
    // the blend.
    expectNumbers("setCloneAnimTwo(0,0,1,2,1,1,0.5,-3);\nechoFloat(getCloneInterpolate(0));\n", {0});
    EXPECT_EQ(scene->clones[0].twoPairs, 1);
    EXPECT_EQ(scene->clones[0].t1, 1.0f);
    EXPECT_EQ(scene->clones[0].t2, 0.5f);
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.z, 90.0f);
}

// setNBClones accepts 40 but ignores 16385, one above the table size, and -1. resetClones brings
// the count to 0 and takes the source away from clone 2, which then reads -1.
TEST_F(CloneNatives, CountRulesAndResets)
{
    expectNumbers(
        "setNBClones(40);\nechoInt(getNumClones());\nsetNBClones(16385);\nsetNBClones(-1);\n"
        "echoInt(getNumClones());\nsetCloneWO(2,0);\nresetClones();\nechoInt(getNumClones());\n"
        "echoInt(getCloneWO(2));\n",
        {40, 40, 0, -1});
}

// A bank is a copy of the slots in use plus their count. Pivot matrices belong to the live slot
// and are not shared with the bank, since two owners of one buffer would release it twice.
TEST_F(CloneNatives, BanksSaveAndRestoreTheSlotsButNoOwnedBuffers)
{
    // A bank never saved restores a count of 0.
    scene->NBClones = 5;
    // The count of 5 set beforehand shows that an empty bank really replaces the count rather than
    // leaving it.
    expectNumbers("bankClonesGet(7);\nechoInt(getNumClones());\n", {0});
    expectNumbers("setCloneWO(0,0);\nsetCloneWOAsAdditionnal(1,0);\nsetClonePosition(1,4,5,6);\nbankClonesSet(3);\n",
                  {});
    // The slot takes ownership of this buffer, so the test does not delete it. It is attached
    // after the save to make the live slot differ from the banked one.
    scene->clones[1].pivotMatrices = new Matrix4[2];
    scene->clones[1].pivotMatrixCount = 2;
    EXPECT_EQ(cloneBanks[3].count, 2);
    EXPECT_EQ(cloneBanks[3].slots[1].pivotMatrices, nullptr);
    // The count of 9 set before the restore proves that the 2 comes from the bank. Bank numbers 64
    // and -1 lie outside the table and must leave the restored clones as they are, so the last
    // echo is 2 again.
    expectNumbers(
        "resetClones();\nsetNBClones(9);\nbankClonesGet(3);\nechoInt(getNumClones());\n"
        "echoInt(getCloneType(1));\nvector v;\ngetClonePosition(1,v);\nechoCells(v);\n"
        "bankClonesGet(64);\nbankClonesSet(-1);\nechoInt(getNumClones());\n",
        {2, 2, 4, 5, 6, 2});
    // Restoring over a slot that owns pivots releases them (checked by the leak checker).
    scene->clones[1].pivotMatrices = new Matrix4[2];
    // The first restore meets a slot that owns a buffer. After the bank is freed, restoring it
    // behaves like a bank that was not saved and gives 0 clones.
    expectNumbers("bankClonesGet(3);\nbankClonesFree(3);\nbankClonesGet(3);\nechoInt(getNumClones());\n", {0});
    EXPECT_EQ(scene->clones[1].pivotMatrices, nullptr);
    // A count of 0 saves an empty bank.
    expectNumbers("setNBClones(0);\nbankClonesSet(5);\n", {});
    EXPECT_EQ(cloneBanks[5].count, 0);
    // With nothing to copy, no slot array is allocated at all, so code that reads a bank must go
    // by its count.
    EXPECT_EQ(cloneBanks[5].slots, nullptr);
}

// getCloneTag returns the stored insider value, while getCloneTagCalc works out the room from the
// position. The two disagree here on purpose.
TEST_F(CloneNatives, TagReadsTheLastPassAndTagCalcSearchesNow)
{
    // Put in by hand with a position far away from the scene's objects, so the stored tag says 3
    // and a fresh search finds no room and gives -1.
    scene->clones[4].insider = 3;
    scene->clones[4].position = {1.0e6f, 1.0e6f, 1.0e6f};
    expectNumbers("echoInt(getCloneTag(4));\nechoInt(getCloneTagCalc(4));\nechoInt(getCloneTag(20000));\n",
                  {3, -1, -1});
}

// The VNB forms take a first clone and a number of clones: 10 and 3 touch clones 10, 11 and 12. A
// range starting at 16383 with length 5 still writes that last clone, and a length of 0 writes
// none. Integer values have indices 0 to 3, so writing index 4 is ignored and reading it gives 0;
// index -1 of the float values behaves the same way.
TEST_F(CloneNatives, ParametersValuesAndTheVnbRange)
{
    expectNumbers(
        "vector v;\nv.x=1;\nv.y=2;\nv.z=3;\nsetClonePSParamVNB(10,3,v,4);\nsetCloneVSParamVNB(16383,5,v,7);\n"
        "setClonePSParamVNB(20,0,v,4);\nsetCloneValue(2,4,9);\nsetCloneValue(2,3,9);\n"
        "setCloneFloatValue(2,-1,9);\nsetCloneFloatValue(2,0,2.5);\nsetCloneParam(2,77);\n"
        "echoFloat(getClonePSParam(11,3));\nechoFloat(getClonePSParam(11,4));\n"
        "echoFloat(getCloneVSParam(16383,2));\nechoInt(getCloneValue(2,4));\nechoInt(getCloneValue(2,3));\n"
        "echoFloat(getCloneFloatValue(2,0));\nechoFloat(getCloneFloatValue(2,-1));\nechoInt(getCloneParam(2));\n",
        {4, 0, 3, 0, 9, 2.5, 0, 77});
    // Runs one clone past each end of the range, 9 and 13, to catch a range that is off by one.
    for (int n = 9; n <= 13; n++) {
        const bool touched = n >= 10 && n <= 12;
        EXPECT_EQ(scene->clones[n].psParam.w, touched ? 4.0f : 0.0f) << n;
        EXPECT_EQ(scene->clones[n].psParam.x, touched ? 1.0f : 0.0f) << n;
    }
    EXPECT_EQ(scene->clones[20].psParam.w, 0.0f);
    // Only index 3 was validly written, so index 0 must keep its start value.
    EXPECT_EQ(scene->clones[2].values[0], 0);
}

// F is function 0 of the programs below (reference 65,536), G function 1.
const char* const kHookFunctions =
    "int F()\n{\nreturn 0;\n}\nint G()\n{\nsetCloneParam(5,getCloneParam(5)+1);\nreturn 0;\n}\n";

// A function can be given by name or by the number getFunctionPtr returns. Polling shows as effect
// number -666, and the name VOID or the reference -1 turns it off, giving -1. The reference 5 is
// below 65,536 and names no function, yet clone 4 still reads -666 after it. An unknown name in
// setCloneShader leaves the clone at effect -1.
TEST_F(CloneNatives, ShaderFunctionsByNameAndByReference)
{
    ScriptRunCapture r =
        runOpenBody(kHookFunctions,
                    "setCloneShader(0,3,\"F\");\nsetCloneShader(1,3,\"Missing\");\n"
                    "setCloneShaderShadowedPtr(2,4,getFunctionPtr(\"G\"));\n"
                    "setClonePolling(3,\"F\");\nechoInt(getCloneShader(3));\n"
                    "setClonePolling(3,\"VOID\");\nechoInt(getCloneShader(3));\n"
                    "setClonePolling(4,\"F\");\nsetClonePollingPtr(4,5);\nechoInt(getCloneShader(4));\n"
                    "setClonePollingPtr(4,-1);\nechoInt(getCloneShader(4));\n"
                    "echoInt(getCloneShader(0));\nechoInt(getCloneShader(1));\nechoInt(getCloneShaderShadow(2));\n"
                    "execCloneShaderShadowFn(2);\nexecCloneShaderShadowFn(2);\nexecCloneShaderFn(2);\n"
                    "echoInt(getCloneParam(5));\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The last number counts calls of G: two runs of clone 2's shadow function add 1 each, and
    // running its ordinary function adds nothing because that clone has none.
    EXPECT_EQ(r.output, "-666\n-1\n-666\n-1\n3\n-1\n4\n2\n");
    EXPECT_NE(scene->clones[0].shaderFunction, nullptr);
    EXPECT_EQ(scene->clones[1].shaderFunction, nullptr);
    EXPECT_NE(scene->clones[2].shadowShaderFunction, nullptr);
    // The VOID call took away the function that polling had given clone 3.
    EXPECT_EQ(scene->clones[3].shaderFunction, nullptr);
}

// Hooks resolve by name or reference, and one that cannot be found leaves a null pointer. The
// program's own functions are F = 65536 and G = 65537, so reference 3 gives clone 1 no hook,
// though its parameter 7 is still stored.
TEST_F(CloneNatives, HooksMethodsAndTheHookRoutingValues)
{
    // A closing program forgets the methods it gave; a method of no program
    // shows what the natives keep.
    ScriptFunction other{};
    // Both clones start with a method that the program did not give, so a null afterwards on clone
    // 1 comes from the natives and the program's end, and the pointer surviving on clone 2 shows
    // that an unknown name changes nothing.
    scene->clones[1].method = &other;
    scene->clones[2].method = &other;
    ScriptRunCapture r =
        runOpenBody(kHookFunctions,
                    "setClonePreShader(0,\"G\");\nsetClonePreShaderShadows(0,\"Missing\");\n"
                    "setClonePreShaderPtrParam(1,3,7);\nsetClonePreShaderPtrParam(2,65536,8);\n"
                    "setClonePreShaderShadowsPtr(2,65537);\nsetClonePreShaderPtr(3,getFunctionPtr(\"Missing\"));\n"
                    "registerCloneMethod(0,\"F\");\nregisterCloneMethod(1,\"F\");\nregisterCloneMethod(1,\"null\");\n"
                    "registerCloneMethod(2,\"Missing\");\ntoggleCloneMethods(1);\n"
                    "setTemporaryCloneWO(4);\nmapDrawingCloneShadows(6);\n"
                    "echoInt(getCloneParam(1));\nechoInt(getCloneParam(2));\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "7\n8\n");
    // Read after the run has ended: unlike methods, the hook pointers are still set in the slot.
    EXPECT_NE(scene->clones[0].preShader, nullptr);
    EXPECT_EQ(scene->clones[0].preShaderShadows, nullptr);
    EXPECT_EQ(scene->clones[1].preShader, nullptr);
    EXPECT_NE(scene->clones[2].preShader, nullptr);
    EXPECT_NE(scene->clones[2].preShaderShadows, nullptr);
    EXPECT_EQ(scene->clones[3].preShader, nullptr);
    EXPECT_EQ(scene->clones[0].method, nullptr);
    EXPECT_EQ(scene->clones[1].method, nullptr);
    EXPECT_EQ(scene->clones[2].method, &other);
    EXPECT_EQ(scene->cloneMethodsToggle, 1);
    EXPECT_EQ(scene->temporaryCloneWO, 4);
    EXPECT_EQ(scene->shadowCloneWO, 6);
}

// Each option treats odd values in its own way. The shadow value keeps its low byte, so 258
// becomes 258 - 256 = 2. Drawing the environment turns any nonzero value such as 5 into 1, while
// only-shadow and the aggressive switch are on for 1 but stay 0 when given 2.
TEST_F(CloneNatives, DrawOptionsAndTheAggressiveSwitch)
{
    // Set by hand, because the script only reads visibility. A clone number outside the table
    // reads as not visible.
    scene->clones[0].visible = 1;
    expectNumbers(
        "setCloneForceDraw(1,-1);\nsetCloneShadow(1,2);\nsetCloneShadow(2,258);\nsetCloneOnlyShadow(1,2);\n"
        "setCloneOnlyShadow(2,1);\nsetCloneDrawEnviro(1,0);\nsetCloneDrawEnviro(2,5);\nsetOcclusionAgressive(2);\n"
        "echoInt(getCloneVisible(0));\nechoInt(getCloneVisible(1));\nechoInt(getCloneVisible(-3));\n"
        "setCloneForceDraw(16384,5);\n",
        {1, 0, 0});
    // Negative values are kept as they are in this field.
    EXPECT_EQ(scene->clones[1].forceDraw, -1);
    EXPECT_EQ(scene->clones[1].castShadow, 2);
    EXPECT_EQ(scene->clones[2].castShadow, 2);
    EXPECT_EQ(scene->clones[1].onlyShadow, 0);
    EXPECT_EQ(scene->clones[2].onlyShadow, 1);
    EXPECT_EQ(scene->clones[1].drawEnviro, 0);
    EXPECT_EQ(scene->clones[2].drawEnviro, 1);
    EXPECT_EQ(scene->occlusionAggressive, 0);
    expectNumbers("setOcclusionAgressive(1);\n", {});
    EXPECT_EQ(scene->occlusionAggressive, 1);
}

// The first clone that asks computes the sphere of its source object, centred on the vertex mean,
// and stores it in the scene. Each clone then takes a copy of it with the radius multiplied by its
// own factor.
TEST_F(CloneNatives, OptimizedOcclusionComputesTheObjectsRecordOnce)
{
    // Added object 0: vertex mean (5/3, 2/3, 0).
    expectNumbers("setCloneWOAsAdditionnal(0,0);\nsetCloneWOAsAdditionnal(1,0);\nsetCloneOptimizedOclusion(0,2);\n",
                  {});
    // Taken as a copy, so the values checked below are those of the first computation.
    const OcclusionSphere record = scene->addedOcclusion[0];
    EXPECT_EQ(record.computed, 1);
    EXPECT_NEAR(record.centre.x, 5.0 / 3, 1e-5);
    EXPECT_NEAR(record.centre.y, 2.0 / 3, 1e-5);
    // The vertex farthest from the centre is (5, 0, 0), at sqrt((10/3)^2 + (2/3)^2), about 3.40;
    // the other two lie at about 2.87 and 2.36. Clone 0, with factor 2, therefore gets about 6.80.
    const float far = std::sqrt((5 - 5.0f / 3) * (5 - 5.0f / 3) + (2.0f / 3) * (2.0f / 3));
    EXPECT_NEAR(record.radius, far, 1e-5);
    EXPECT_NEAR(scene->clones[0].occlusionRadius, 2 * far, 1e-5);
    EXPECT_EQ(scene->clones[0].occlusionOn, 1);
    // The second clone copies the record, even after the object moved.
    objects[1].vertices[2].pos = {50, 0, 0};
    expectNumbers("setCloneOptimizedOclusion(1,0.5);\nsetCloneOptimizedOclusion(2,1);\n", {});
    EXPECT_NEAR(scene->clones[1].occlusionRadius, 0.5f * far, 1e-5);
    EXPECT_NEAR(scene->clones[1].occlusionCenter.x, 5.0 / 3, 1e-5);
    // Clone 2 has no source: unchanged.
    EXPECT_EQ(scene->clones[2].occlusionOn, 0);
    // -1 is the radius of a slot for which no sphere was set.
    EXPECT_EQ(scene->clones[2].occlusionRadius, -1.0f);
}

// The render camera at the origin looking along +z, 90 degrees wide and high.
TEST_F(CloneNatives, ViewTestsOfBoxesInFrontBehindAroundAndBesideTheEye)
{
    // renderDevice is global and outlives the test, so both matrices are saved here and put back
    // at the end.
    const Matrix4 view = renderDevice.matrices[kViewMatrix], projection = renderDevice.matrices[kProjectionMatrix];
    const Vector3 eye{0, 0, 0}, direction{0, 0, 1};
    mat4ViewFromDirection(&renderDevice.matrices[kViewMatrix], &eye, &direction, 0);
    // An identity projection gives the 90-degree view: at depth z the half width is z, so at z = 6
    // anything beyond x = 6 is out of sight.
    mat4Identity(&renderDevice.matrices[kProjectionMatrix]);
    // The eye is kept in the scene as well as in the view matrix, and the two must agree for the
    // tests.
    scene->cameraEye = eye;
    const std::string boxes =
        "vector a;\nvector b;\nvector p;\n"
        "a.x=-1;\na.y=-1;\na.z=5;\nb.x=1;\nb.y=1;\nb.z=6;\nechoInt(isBoxVisible(a,b));\nechoInt(isBoxVisiblePlane(a,b))"
        ";\n"
        "a.z=-6;\nb.z=-5;\nechoInt(isBoxVisible(a,b));\nechoInt(isBoxVisiblePlane(a,b));\n"
        "a.z=-1;\nb.z=1;\nechoInt(isBoxVisible(a,b));\nechoInt(isBoxVisiblePlane(a,b));\n"
        "a.x=20;\nb.x=22;\na.z=5;\nb.z=6;\nechoInt(isBoxVisible(a,b));\nechoInt(isBoxVisiblePlane(a,b));\n"
        "p.x=-21;\nechoInt(isBoxPositionVisible(p,a,b));\np.z=-20;\nechoInt(isBoxPositionVisible(p,a,b));\n";
    // The pairs are the full test and the plane test. In front gives 1 1, behind 0 0, and around
    // the eye 1 1. The box at x = 20 to 22 gives 0 1, because the plane test rejects what lies
    // behind the eye and not what lies to the side. Moving that box by -21 brings it to x = -1 to
    // 1, which is visible; moving it by -20 in z puts it at z = -15 to -14, behind the eye.
    expectNumbers(boxes, {1, 1, 0, 0, 1, 1, 0, 1, 1, 0});
    // Turned towards -z, the box behind comes into view.
    const Vector3 back{0, 0, -1};
    mat4ViewFromDirection(&renderDevice.matrices[kViewMatrix], &eye, &back, 0);
    expectNumbers(
        "vector a;\nvector b;\na.x=-1;\na.y=-1;\na.z=-6;\nb.x=1;\nb.y=1;\nb.z=-5;\n"
        "echoInt(isBoxVisible(a,b));\nechoInt(isBoxVisiblePlane(a,b));\n",
        {1, 1});
    renderDevice.matrices[kViewMatrix] = view;
    renderDevice.matrices[kProjectionMatrix] = projection;
}

// mul is the translation (5, 0, 0); clone 3 at (1, 2, 3), turned 90 degrees
// about y and scaled by 2, is the clone being drawn.
TEST_F(CloneNatives, CloneMatricesOfTheActualClone)
{
    // The script matrices start at zero, so the diagonal is filled in by hand. The 7 in r is a
    // mark that shows whether the native wrote its result.
    const std::string mul = "matrix m;\nmatrix r;\nm.a11=1;\nm.a22=1;\nm.a33=1;\nm.a44=1;\nm.a14=5;\nr.a11=7;\n";
    // Outside a clone hook res is left as it is.
    expectNumbers(mul + "alterCloneWorldMatrix(m,r);\nechoFloat(r.a11);\n", {7});
    // The slot is filled directly, without a source object; the native needs just its placement
    // here.
    CloneSlot& c = scene->clones[3];
    c.position = {1, 2, 3};
    c.rotation = {0, 90, 0};
    c.scale = {2, 2, 2};
    // Marks clone 3 as the one being drawn, as is the case inside a clone hook. The run before
    // this line had no such clone and left r alone.
    scene->actualClone = 3;
    ScriptRunCapture r = runOpenBody("", mul + "alterCloneWorldMatrix(m,r);\nechoCells(r);\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    std::vector<double> got = echoedNumbers(r.output);
    ASSERT_EQ(got.size(), 16u);
    // The origin goes to mul's translation plus the position; the scale stays.
    EXPECT_NEAR(got[12], 6, 1e-4);
    // Cells 12 to 14 hold the translation: 5 + 1 = 6, then 0 + 2 and 0 + 3.
    EXPECT_NEAR(got[13], 2, 1e-4);
    EXPECT_NEAR(got[14], 3, 1e-4);
    // The first axis has squared length 2 * 2 = 4, which checks the scale without depending on the
    // direction of the turn.
    EXPECT_NEAR(got[0] * got[0] + got[1] * got[1] + got[2] * got[2], 4, 1e-4);
    // In the placed frame under a scene placement turned 90 degrees about y,
    // mul's translation turns with the placement.
    scene->secondaryBaseRotation = {0, 90, 0};
    Matrix4 turn;
    mat4SetEulersDegrees(&turn, 0, 90, 0);
    // A vector (5, 0, 0) turned by a matrix is 5 times its first row. Taking the row from
    // mat4SetEulersDegrees keeps the expected sign tied to the same turning convention; at 90
    // degrees tx is about 0 and the length lies along z.
    const float tx = 5 * turn.m[0], tz = 5 * turn.m[2];
    r = runOpenBody("", mul +
                            "alterCloneWorldPaletteMatrix(m,r);\nechoCells(r);\n"
                            "alterCloneWorldPaletteMatrixInterpole(m,r,0);\nechoCells(r);\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    got = echoedNumbers(r.output);
    ASSERT_EQ(got.size(), 32u);
    EXPECT_NEAR(got[12], tx, 1e-4);
    EXPECT_NEAR(got[13], 0, 1e-4);
    EXPECT_NEAR(got[14], tz, 1e-4);
    // Only the translation is turned: the axes of the result stay those of mul, and the clone's
    // own scale of 2 does not enter.
    EXPECT_NEAR(got[0], 1, 1e-4);
    // With a weight of 0 the interpolated form gives plain identity, with no trace of mul. Cells
    // 0, 5, 10 and 15 are the diagonal, hence i % 5 == 0.
    for (int i = 0; i < 16; i++) EXPECT_NEAR(got[16 + i], i % 5 == 0 ? 1 : 0, 1e-4) << i;
    // Back to -1, meaning that no clone is being drawn.
    scene->actualClone = -1;
}

}  // namespace

// The answer is a light number, with -666 for the day light and -1 for none. A clone inside a room
// follows the room's links; outdoors it takes the day light when its source is drawn by day, and
// otherwise the nearest light that is on.
TEST_F(CloneNatives, CloneLightFollowsTheRoomTheDaylightOrTheNearestLight)
{
    MeshObject& room = objects[0];  // world object 0, kind 0
    renderDevice.lights[5].on = 0;
    // Light 5 stands exactly where both clones are placed, so it is the nearest one whenever it is
    // switched on.
    setPointLight(&renderDevice, 5, {100, 0, 0}, 1, 1, 1, 0.1f, 50.0f);
    const std::string setUp =
        "setCloneWO(0,0);\nsetClonePosition(0,100,0,0);\nsetCloneWOAsAdditionnal(1,0);\n"
        "setClonePosition(1,100,0,0);\n";
    expectNumbers(setUp, {});
    const std::string reads = "echoInt(getCloneLight(0));\nechoInt(getCloneLight(1));\n";
    // One row sets up the room, the flags and the light, then reads both clones. An insider of 0
    // puts them in the room and -1 outdoors. In the fourth row light 5 is on, yet the day light
    // wins.
    struct Case {
        int16_t insider;
        int32_t kind, link0, link1, addedFlags;
        uint8_t daylightDrawing, lightOn;
        std::vector<double> want;  // clone 0 (world source), clone 1 (added source)
    } cases[] = {
        {0, kMeshKindEmpty, 4, 9, 0, 1, 0, {4, 4}},           // the room's first light
        {0, kMeshKindEmpty, -666, 7, 0, 1, 0, {7, 7}},        // its second when the first is the day light
        {0, kMeshKindExterior, 4, 9, 0, 1, 0, {-666, -666}},  // another kind of room: the day light
        {-1, kMeshKindEmpty, 4, 9, 2, 1, 1, {-666, -666}},    // outdoors: daylight drawing, daylight object
        {-1, kMeshKindEmpty, 4, 9, 0, 0, 1, {5, 5}},          // no daylight: the nearest light on
        {-1, kMeshKindEmpty, 4, 9, 0, 0, 0, {-1, -1}},        // and none on
    };
    for (const Case& c : cases) {
        scene->clones[0].insider = scene->clones[1].insider = c.insider;
        room.kind = c.kind;
        room.lightLinks[0] = c.link0;
        room.lightLinks[1] = c.link1;
        // Bit value 2 marks the added object as drawn by day. The world object depends on
        // renderDrawDaylight instead, which is why the two sources need separate switches.
        objects[1].drawFlags = c.addedFlags;
        scene->renderDrawDaylight = c.daylightDrawing;
        renderDevice.lights[5].on = c.lightOn;
        expectNumbers(reads, c.want);
    }
    // An added source drawn by day outdoors, with the scene's daylight drawing off.
    objects[1].drawFlags = 2;
    // The state left by the last row applies: outdoors, no daylight drawing, light 5 off. The
    // world-source clone finds nothing, while the added one gets the day light through its own
    // flag.
    expectNumbers(reads, {-1, -666});
    // A clone number outside the table has no light.
    expectNumbers("echoInt(getCloneLight(16384));\nechoInt(getCloneLight(-1));\n", {-1, -1});
    // The device is shared with other tests, so the light must not stay on.
    renderDevice.lights[5].on = 0;
}

// Reading the number of cloned effects also clears it: the first call gives 3 and the second 0. It
// is a global count, so the test sets its own start value.
TEST_F(CloneNatives, SelfShadowedClonesAndTheSharedEffectCount)
{
    clonedShaderCount = 3;
    expectNumbers(
        "echoInt(setSelfShadowedClones(1));\nechoInt(shaderSystemClonedNumber());\n"
        "echoInt(shaderSystemClonedNumber());\n",
        {0, 3, 0});
    EXPECT_EQ(scene->selfShadowedClones, 1);
    expectNumbers("setSelfShadowedClones(0);\n", {});
    EXPECT_EQ(scene->selfShadowedClones, 0);
}

// The clone-data files, written and read by scripts in a folder of their own.
class CloneDataFiles : public CloneNatives {
protected:
    // The test's folder, ending in a slash because it is used directly as a prefix to file names.
    std::string dir;

    void SetUp() override
    {
        // The base fixture comes first, since the scene must stand before any script runs.
        CloneNatives::SetUp();
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char a[] = "/tmp/kru-clones-XXXXXX";
        ASSERT_NE(mkdtemp(a), nullptr);
        dir = std::string(a) + "/";
        // Scripts open bare names such as c.bin; this prefix sends them into the test's folder.
        snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s", dir.c_str());
    }
    void TearDown() override
    {
        // Files a script left open are closed before their folder is deleted, and the scene is
        // torn down last.
        scriptFilesCloseAll();
        packageFilePrefix[0] = 0;
        std::filesystem::remove_all(dir);
        CloneNatives::TearDown();
    }
    // Script text that writes the clones in open mode 1 and echoes the native's result, 1 on
    // success. It assigns to f, so the program around it must declare a global int f.
    static std::string write(const std::string& name)
    {
        return "f = fileOpen(\"" + name + "\", 1);\nechoInt(fileWriteClonesData(f));\nfileClose(f);\n";
    }
    // The counterpart in open mode 2; it echoes the number of clones read. It needs the same
    // global f.
    static std::string read(const std::string& name)
    {
        return "f = fileOpen(\"" + name + "\", 2);\nechoInt(fileReadClonesData(f));\nfileClose(f);\n";
    }
    // Compares the raw output text, so each echoed value counts with its line break.
    void expectRun(const std::string& globals, const std::string& statements, const std::string& want)
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        EXPECT_EQ(r.output, want) << statements;
    }
    // A read of bytes held in memory, as a package block is read.
    int32_t readBytes(const std::string& bytes)
    {
        ScriptFile file{};
        assetFileOpenMemory(&file.asset, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
        return readClonesData(&file, nullptr);
    }
};

// Declares the f that write and read use. SHADE echoes 77 so that a restored callback can be seen
// to run, not just to be non-null.
const char* const kHookProgram = "int f;\nvoid SHADE()\n{\nechoInt(77);\n}\nvoid HOOK()\n{\n}\n";

// One run writes the clone, resets, reads it back, shows it and writes it again. The second file
// must match the first byte for byte, which also covers fields that the script does not echo.
TEST_F(CloneDataFiles, OneCloneWrites284BytesAndReadsBackEqual)
{
    const std::string set =
        "setCloneWO(0,0);\nsetClonePosition(0,1,2,3);\nsetCloneRotation(0,10,20,30);\nsetCloneScale(0,2,3,4);\n"
        "setCloneAnim(0,1,2,0.25);\nsetCloneShader(0,3,\"SHADE\");\nsetClonePreShader(0,\"HOOK\");\n"
        "setCloneValue(0,2,9);\nsetCloneFloatValue(0,1,1.5);\nsetClonePSParam(0,1,2,3,4);\nsetCloneParam(0,5);\n"
        "setCloneForceDraw(0,-1);\nsetCloneShadow(0,0);\nsetCloneHeight(0,7);\n";
    const std::string show =
        "echoInt(getNumClones());\nvector v;\ngetClonePosition(0,v);\nechoCells(v);\ngetCloneRotation(0,v);\n"
        "echoCells(v);\ngetCloneScale(0,v);\nechoCells(v);\nechoInt(getCloneKey2(0));\n"
        "echoFloat(getCloneInterpolate(0));\nechoInt(getCloneShader(0));\nechoInt(getCloneValue(0,2));\n"
        "echoFloat(getCloneFloatValue(0,1));\nechoFloat(getClonePSParam(0,3));\nechoInt(getCloneParam(0));\n"
        "execCloneShaderFn(0);\n";
    ScriptRunCapture r = runOpenBody(kHookProgram, set + write("c.bin") + "resetClones();\nechoInt(getNumClones());\n" +
                                                       read("c.bin") + show + write("d.bin"));
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // In order: write result 1, count 0 after the reset, read result 1, count 1, nine placement
    // numbers, key 2 and blend 0.25, then the effect and parameters, 77 from SHADE and 1 for the
    // second write.
    const std::vector<double> want = {1, 0, 1, 1, 1, 2, 3, 10, 20, 30, 2, 3, 4, 2, 0.25, 3, 9, 1.5, 4, 5, 77, 1};
    const std::vector<double> got = echoedNumbers(r.output);
    ASSERT_EQ(got.size(), want.size()) << r.output;
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-4) << "value " << i;
    const std::string bytes = readFile(dir + "c.bin");
    // 4 bytes of clone count plus one record of 280 bytes without pivot matrices.
    EXPECT_EQ(bytes.size(), 284u);
    EXPECT_EQ(bytes, readFile(dir + "d.bin"));
    // The clone had no pivot poses: -1 after its matrix; its hook came back.
    int32_t pivots = 0;
    // The pivot count is a 32-bit number 169 bytes into a record. It is copied out with memcpy
    // because that offset is not aligned.
    std::memcpy(&pivots, bytes.data() + 4 + 169, 4);
    EXPECT_EQ(pivots, -1);
    EXPECT_NE(scene->clones[0].preShader, nullptr);
    EXPECT_EQ(scene->clones[0].forceDraw, -1);
    EXPECT_EQ(scene->clones[0].castShadow, 0);
    EXPECT_FLOAT_EQ(scene->clones[0].height, 7.0f);
    EXPECT_EQ(scene->clones[0].body, nullptr);
}

// A record carries its pivot matrices right after their count, so its length varies. On reading,
// the array is made as large as the source's bone tree, whatever number was stored.
TEST_F(CloneDataFiles, AClonesPivotPosesComeBackAtTheTreesSize)
{
    // Node 1 of the two-node tree turned by 45 degrees about x for clone 1 only.
    expectRun("int f;\n",
              "setCloneWO(0,0);\nsetCloneWO(1,0);\nvector v;\nv.x=45;\naddClonePivotEulers(1,1,v);\n" + write("p.bin"),
              "1\n");
    ASSERT_NE(scene->clones[1].pivotMatrices, nullptr);
    ASSERT_EQ(scene->clones[1].pivotMatrixCount, 2);
    const Matrix4 posed = scene->clones[1].pivotMatrices[1];
    const std::string bytes = readFile(dir + "p.bin");
    // Two records of 280 bytes, plus two matrices of 64 bytes for clone 1. Clone 0 has no poses
    // and adds none.
    EXPECT_EQ(bytes.size(), 4u + 2 * 280 + 2 * 64);
    expectRun("int f;\n", "resetClones();\n" + read("p.bin"), "2\n");
    EXPECT_EQ(scene->clones[0].pivotMatrices, nullptr);
    ASSERT_NE(scene->clones[1].pivotMatrices, nullptr);
    ASSERT_EQ(scene->clones[1].pivotMatrixCount, 2);
    EXPECT_EQ(std::memcmp(&scene->clones[1].pivotMatrices[1], &posed, sizeof posed), 0);
    // A stored block shorter than the tree is padded with identity up to the
    // tree's size: clone 1's record alone, with node 0's matrix only.
    const int32_t one = 1;
    // Clone 0's record has no matrices, so clone 1's begins at 4 + 280 = 284.
    const size_t second = 4 + 280;
    std::string file(reinterpret_cast<const char*>(&one), 4);
    // Rebuilds the record around a smaller block: 169 bytes up to the pivot count, a count of 1,
    // one matrix, then the remaining 107 bytes after the two original matrices, which begin at
    // 173.
    file += bytes.substr(second, 169);
    file.append(reinterpret_cast<const char*>(&one), 4);
    file += bytes.substr(second + 173, 64);
    file += bytes.substr(second + 173 + 128);
    // The file now holds a single record, so clone 1's data lands in slot 0.
    EXPECT_EQ(readBytes(file), 1);
    ASSERT_EQ(scene->clones[0].pivotMatrixCount, 2);
    Matrix4 identity;
    mat4Identity(&identity);
    EXPECT_EQ(std::memcmp(&scene->clones[0].pivotMatrices[0], bytes.data() + second + 173, 64), 0);
    EXPECT_EQ(std::memcmp(&scene->clones[0].pivotMatrices[1], &identity, sizeof identity), 0);
}

// Callbacks are stored as positions in the program's function list, here 4 for SHADE and 5 for
// HOOK. A position is taken only when it falls among the reading program's own functions.
TEST_F(CloneDataFiles, AProgramWithFewerFunctionsGetsNoCallbacks)
{
    // The callbacks stand after four functions; at their positions the later
    // program's list holds natives (which follow its own functions), never taken.
    std::string many;
    for (int i = 0; i < 4; i++) many += "void F" + std::to_string(i) + "()\n{\n}\n";
    expectRun(many + kHookProgram,
              "setCloneWO(0,0);\nsetCloneShader(0,3,\"SHADE\");\nsetClonePreShader(0,\"HOOK\");\n" + write("c.bin"),
              "1\n");
    // The later program lacks the positions: its clone keeps the effect number, without functions.
    expectRun("int f;\n", read("c.bin") + "echoInt(getCloneShader(0));\nexecCloneShaderFn(0);\n", "1\n3\n");
    EXPECT_EQ(scene->clones[0].shaderFunction, nullptr);
    EXPECT_EQ(scene->clones[0].preShader, nullptr);
    EXPECT_EQ(scene->clones[0].object, 0);
}

// The return value, the clone count and the slots must agree after each cut: clones before the
// break are kept and the one it falls in is dropped.
TEST_F(CloneDataFiles, ABrokenFileKeepsTheClonesReadWholeAndNoMore)
{
    expectRun("int f;\n",
              "setCloneWO(0,0);\nsetCloneWO(1,0);\nsetCloneWO(2,0);\nsetClonePosition(1,4,5,6);\n" + write("c.bin"),
              "1\n");
    const std::string bytes = readFile(dir + "c.bin");
    // No pivot matrices, so the records have a fixed size and the cuts below can be worked out:
    // 284 bytes hold exactly one clone, and 284 + 279 is one byte short of two.
    ASSERT_EQ(bytes.size(), 4u + 3 * 280);
    const struct {
        size_t length;
        int32_t read;
    } cuts[] = {{0, 0}, {3, 0}, {4, 0}, {284, 1}, {284 + 279, 1}, {bytes.size() - 1, 2}, {bytes.size(), 3}};
    for (const auto& cut : cuts) {
        // A stale count, so that even a file too short to hold its own count is seen to set it to
        // 0.
        scene->NBClones = 9;
        EXPECT_EQ(readBytes(bytes.substr(0, cut.length)), cut.read) << cut.length;
        EXPECT_EQ(scene->NBClones, cut.read) << cut.length;
        // Slot 2 still has source 0 from the script before the first cut. Reading -1 shows that
        // the slots are cleared even when the file does not reach them.
        EXPECT_EQ(scene->clones[2].object, cut.read == 3 ? 0 : -1) << cut.length;
    }
    EXPECT_FLOAT_EQ(scene->clones[1].position.z, 6.0f);
    // Counts outside the table, a pivot block larger than the file, numbers outside the tables.
    auto withInt = [&](std::string b, size_t at, int32_t v) {
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    // One more than the 16384 slots, the smallest count that is too large.
    EXPECT_EQ(readBytes(withInt(bytes, 0, 16385)), 0);
    EXPECT_EQ(readBytes(withInt(bytes, 0, -1)), 0);
    // 2^26 matrices of 64 bytes make 2^32 bytes, which is 0 in 32-bit arithmetic. The size has to
    // be checked without that wrap, or the block would seem to fit.
    EXPECT_EQ(readBytes(withInt(bytes, 4 + 169, 1 << 26)), 0);
    // Only -1 stands for no poses; other negative counts break the file at that record.
    EXPECT_EQ(readBytes(withInt(bytes, 4 + 169, -2)), 0);
    EXPECT_EQ(scene->NBClones, 0);
    std::string outside = bytes;
    const int16_t far = 9000;
    std::memcpy(outside.data() + 4 + 50, &far, 2);   // the source object
    // With a pivot count of -1 no matrices follow, so the field after the count starts at 173.
    std::memcpy(outside.data() + 4 + 173, &far, 2);  // the standing-in object
    // An object number out of range does not break the file: the three clones are read, and the
    // bad numbers become -1.
    EXPECT_EQ(readBytes(outside), 3);
    EXPECT_EQ(scene->clones[0].object, -1);
    EXPECT_EQ(scene->clones[0].insider, -1);
    // A file being written, or no file, reads nothing and a reader cannot be written.
    EXPECT_EQ(readClonesData(nullptr, nullptr), 0);
    EXPECT_EQ(writeClonesData(nullptr, nullptr), 0);
    ScriptFile reader{};
    assetFileOpenMemory(&reader.asset, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
    EXPECT_EQ(writeClonesData(&reader, nullptr), 0);
}
