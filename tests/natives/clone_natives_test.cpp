// The clone natives called from scripts (strict mode) over a scene the test
// builds: world object 0, a unit cross of radius 2 with a two-node bone
// tree (node 1 turns 90 degrees about z at key 1), and added object 0, a
// box from y = -1 to y = 3 of radius 5.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "base/matrix4.h"
#include "mesh/bone_animation.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "scene/clone_banks.h"
#include "script/compiler/script_machine.h"
#include "scene/scene_context.h"
#include "tests/mesh/bone_fixtures.h"
#include "tests/natives/script_cases.h"

namespace {

using bonetest::buildTree;
using bonetest::nodeById;
using bonetest::TreePtr;

class CloneNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    std::deque<MeshObject> objects;
    TreePtr tree;

    void SetUp() override {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        MeshObject& w = object({{2, 0, 0}, {0, 1, 0}, {-1, 0, 0}});
        scene->worldObjects[scene->worldCount++] = &w;
        tree = buildTree({-1, 0});
        setBoneKeyEulers(nodeById(tree.get(), 1), 1, {0, 0, 90});
        scene->worldBoneTrees[0] = tree.get();
        MeshObject& a = object({{0, -1, 0}, {0, 3, 0}, {5, 0, 0}});
        a.boundsMin = {0, -1, 0};
        a.boundsMax = {5, 3, 0};
        scene->addedImpostorIndex[scene->addedCount] = -1;
        scene->addedObjects[scene->addedCount++] = &a;
    }
    void TearDown() override {
        resetAllCloneSlots(scene.get());
        freeCloneBanks();
        scene->worldBoneTrees[0] = nullptr;
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
        currentScene = saved;
    }

    MeshObject& object(const std::vector<Vector3>& vertices) {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        MeshObject_allocate(&o, int(vertices.size()), 0);
        for (size_t i = 0; i < vertices.size(); i++) o.vertices[i].pos = vertices[i];
        return o;
    }

    void expectNumbers(const std::string& statements, const std::vector<double>& want) {
        ScriptRunCapture r = runOpenBody("", statements);
        ASSERT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        const std::vector<double> got = echoedNumbers(r.output);
        ASSERT_EQ(got.size(), want.size()) << statements << "\n" << r.output;
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-4) << statements << " value " << i;
    }
};

TEST_F(CloneNatives, ChoosingASourceRaisesTheCountAndNeverLowersIt) {
    scene->NBClones = 3;
    expectNumbers("setCloneWO(10,0);\nechoInt(getNumClones());\nsetCloneWOAsAdditionnal(1,0);\n"
                  "echoInt(getNumClones());\nechoInt(getCloneWO(10));\nechoInt(getCloneType(10));\n"
                  "echoInt(getCloneType(1));\nechoFloat(getCloneRadius(1));\n",
                  {11, 11, 0, 0, 2, 5});
    EXPECT_EQ(scene->clones[10].sourceSet, 1);
    EXPECT_EQ(scene->clones[10].inUse, 1);
    EXPECT_FLOAT_EQ(scene->clones[10].height, 2.0f);
    // A missing source, a clone number outside the table: nothing changes.
    expectNumbers("setCloneWO(20,7);\nsetCloneWOAsAdditionnal(21,1);\nsetCloneWO(16384,0);\nsetCloneWO(-1,0);\n"
                  "echoInt(getNumClones());\nechoInt(getCloneWO(20));\nechoInt(getCloneWO(16384));\n",
                  {11, -1, -1});
}

TEST_F(CloneNatives, PlacementAndItsReads) {
    expectNumbers("setCloneWO(0,0);\nsetCloneWOAsAdditionnal(1,0);\nvector v;\nvector cam;\n"
                  "setClonePositionGround(1,1,5,2);\ngetClonePosition(1,v);\nechoCells(v);\n"
                  "setClonePositionGround(0,1,5,2);\ngetClonePosition(0,v);\nechoCells(v);\n"
                  "v.x=3;\nv.y=4;\nv.z=5;\nsetClonePositionBOTScale(2,v,30,2);\ngetCloneRotation(2,cam);\n"
                  "echoCells(cam);\ngetCloneScale(2,cam);\nechoCells(cam);\n"
                  "setClonePosition(3,0,100,0);\ncam.x=0;\ncam.y=0;\ncam.z=0;\n"
                  "echoFloat(getClonePositionDistance(3,v,cam));\n"
                  "echoFloat(getClonePositionFullDistance(3,v,cam));\nechoCells(v);\n",
                  {1, 2, 2, 1, 5, 2, 0, 30, 0, 2, 2, 2, 0, 100, 0, 100, 0});
}

TEST_F(CloneNatives, HeightMinusOneTakesTheSourcesRadius) {
    expectNumbers("setCloneWOAsAdditionnal(0,0);\nsetCloneHeight(0,0);\n", {});
    EXPECT_EQ(scene->clones[0].height, 0.0f);
    expectNumbers("setCloneHeight(0,-1);\n", {});
    EXPECT_FLOAT_EQ(scene->clones[0].height, 5.0f);
    // A clone of no object keeps its height.
    expectNumbers("setCloneHeight(1,-1);\n", {});
    EXPECT_FLOAT_EQ(scene->clones[1].height, 1.5f);
}

TEST_F(CloneNatives, AnimationClampsTAndPosesOnlyAWorldTree) {
    expectNumbers("setCloneWO(0,0);\nsetCloneAnim(0,0,1,1.7);\nechoFloat(getCloneInterpolate(0));\n"
                  "echoInt(getCloneKey1(0));\nechoInt(getCloneKey2(0));\n",
                  {1, 0, 1});
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.z, 90.0f);
    expectNumbers("setCloneAnim(0,0,1,-0.2);\nechoFloat(getCloneInterpolate(0));\n", {0});
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.z, 0.0f);
    // A clone of an added object stores its keys and poses no tree.
    expectNumbers("setCloneWOAsAdditionnal(1,0);\nsetCloneAnim(1,0,1,0.5);\nechoFloat(getCloneInterpolate(1));\n", {0.5});
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.z, 0.0f);
    // The Euler vector of the Plus form goes on the node's pose only.
    expectNumbers("vector e;\ne.x=10;\nsetCloneAnimPlus(0,0,1,0.5,1,e);\n", {});
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.z, 45.0f);
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.x, 10.0f);
    expectNumbers("setCloneAnimTwo(0,0,1,2,1,1,0.5,-3);\nechoFloat(getCloneInterpolate(0));\n", {0});
    EXPECT_EQ(scene->clones[0].twoPairs, 1);
    EXPECT_EQ(scene->clones[0].t1, 1.0f);
    EXPECT_EQ(scene->clones[0].t2, 0.5f);
    EXPECT_FLOAT_EQ(nodeById(tree.get(), 1)->eulers.z, 90.0f);
}

TEST_F(CloneNatives, CountRulesAndResets) {
    expectNumbers("setNBClones(40);\nechoInt(getNumClones());\nsetNBClones(16385);\nsetNBClones(-1);\n"
                  "echoInt(getNumClones());\nsetCloneWO(2,0);\nresetClones();\nechoInt(getNumClones());\n"
                  "echoInt(getCloneWO(2));\n",
                  {40, 40, 0, -1});
}

TEST_F(CloneNatives, BanksSaveAndRestoreTheSlotsButNoOwnedBuffers) {
    // A bank never saved restores a count of 0.
    scene->NBClones = 5;
    expectNumbers("bankClonesGet(7);\nechoInt(getNumClones());\n", {0});
    expectNumbers("setCloneWO(0,0);\nsetCloneWOAsAdditionnal(1,0);\nsetClonePosition(1,4,5,6);\nbankClonesSet(3);\n", {});
    scene->clones[1].pivotMatrices = new Matrix4[2];
    scene->clones[1].pivotMatrixCount = 2;
    EXPECT_EQ(cloneBanks[3].count, 2);
    EXPECT_EQ(cloneBanks[3].slots[1].pivotMatrices, nullptr);
    expectNumbers("resetClones();\nsetNBClones(9);\nbankClonesGet(3);\nechoInt(getNumClones());\n"
                  "echoInt(getCloneType(1));\nvector v;\ngetClonePosition(1,v);\nechoCells(v);\n"
                  "bankClonesGet(64);\nbankClonesSet(-1);\nechoInt(getNumClones());\n",
                  {2, 2, 4, 5, 6, 2});
    // Restoring over a slot that owns pivots releases them (checked by the leak checker).
    scene->clones[1].pivotMatrices = new Matrix4[2];
    expectNumbers("bankClonesGet(3);\nbankClonesFree(3);\nbankClonesGet(3);\nechoInt(getNumClones());\n", {0});
    EXPECT_EQ(scene->clones[1].pivotMatrices, nullptr);
    // A count of 0 saves an empty bank.
    expectNumbers("setNBClones(0);\nbankClonesSet(5);\n", {});
    EXPECT_EQ(cloneBanks[5].count, 0);
    EXPECT_EQ(cloneBanks[5].slots, nullptr);
}

TEST_F(CloneNatives, TagReadsTheLastPassAndTagCalcSearchesNow) {
    scene->clones[4].insider = 3;
    scene->clones[4].position = {1.0e6f, 1.0e6f, 1.0e6f};
    expectNumbers("echoInt(getCloneTag(4));\nechoInt(getCloneTagCalc(4));\nechoInt(getCloneTag(20000));\n",
                  {3, -1, -1});
}

TEST_F(CloneNatives, ParametersValuesAndTheVnbRange) {
    expectNumbers("vector v;\nv.x=1;\nv.y=2;\nv.z=3;\nsetClonePSParamVNB(10,3,v,4);\nsetCloneVSParamVNB(16383,5,v,7);\n"
                  "setClonePSParamVNB(20,0,v,4);\nsetCloneValue(2,4,9);\nsetCloneValue(2,3,9);\n"
                  "setCloneFloatValue(2,-1,9);\nsetCloneFloatValue(2,0,2.5);\nsetCloneParam(2,77);\n"
                  "echoFloat(getClonePSParam(11,3));\nechoFloat(getClonePSParam(11,4));\n"
                  "echoFloat(getCloneVSParam(16383,2));\nechoInt(getCloneValue(2,4));\nechoInt(getCloneValue(2,3));\n"
                  "echoFloat(getCloneFloatValue(2,0));\nechoFloat(getCloneFloatValue(2,-1));\nechoInt(getCloneParam(2));\n",
                  {4, 0, 3, 0, 9, 2.5, 0, 77});
    for (int n = 9; n <= 13; n++) {
        const bool touched = n >= 10 && n <= 12;
        EXPECT_EQ(scene->clones[n].psParam.w, touched ? 4.0f : 0.0f) << n;
        EXPECT_EQ(scene->clones[n].psParam.x, touched ? 1.0f : 0.0f) << n;
    }
    EXPECT_EQ(scene->clones[20].psParam.w, 0.0f);
    EXPECT_EQ(scene->clones[2].values[0], 0);
}

// F is function 0 of the programs below (reference 65,536), G function 1.
const char* const kHookFunctions = "int F()\n{\nreturn 0;\n}\nint G()\n{\nsetCloneParam(5,getCloneParam(5)+1);\nreturn 0;\n}\n";

TEST_F(CloneNatives, ShaderFunctionsByNameAndByReference) {
    ScriptRunCapture r = runOpenBody(kHookFunctions,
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
    EXPECT_EQ(r.output, "-666\n-1\n-666\n-1\n3\n-1\n4\n2\n");
    EXPECT_NE(scene->clones[0].shaderFunction, nullptr);
    EXPECT_EQ(scene->clones[1].shaderFunction, nullptr);
    EXPECT_NE(scene->clones[2].shadowShaderFunction, nullptr);
    EXPECT_EQ(scene->clones[3].shaderFunction, nullptr);
}

TEST_F(CloneNatives, HooksMethodsAndTheHookRoutingValues) {
    // A closing program forgets the methods it gave; a method of no program
    // shows what the natives keep.
    ScriptFunction other{};
    scene->clones[1].method = &other;
    scene->clones[2].method = &other;
    ScriptRunCapture r = runOpenBody(kHookFunctions,
                                     "setClonePreShader(0,\"G\");\nsetClonePreShaderShadows(0,\"Missing\");\n"
                                     "setClonePreShaderPtrParam(1,3,7);\nsetClonePreShaderPtrParam(2,65536,8);\n"
                                     "setClonePreShaderShadowsPtr(2,65537);\nsetClonePreShaderPtr(3,getFunctionPtr(\"Missing\"));\n"
                                     "registerCloneMethod(0,\"F\");\nregisterCloneMethod(1,\"F\");\nregisterCloneMethod(1,\"null\");\n"
                                     "registerCloneMethod(2,\"Missing\");\ntoggleCloneMethods(1);\n"
                                     "setTemporaryCloneWO(4);\nmapDrawingCloneShadows(6);\n"
                                     "echoInt(getCloneParam(1));\nechoInt(getCloneParam(2));\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "7\n8\n");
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

TEST_F(CloneNatives, DrawOptionsAndTheAggressiveSwitch) {
    scene->clones[0].visible = 1;
    expectNumbers("setCloneForceDraw(1,-1);\nsetCloneShadow(1,2);\nsetCloneShadow(2,258);\nsetCloneOnlyShadow(1,2);\n"
                  "setCloneOnlyShadow(2,1);\nsetCloneDrawEnviro(1,0);\nsetCloneDrawEnviro(2,5);\nsetOcclusionAgressive(2);\n"
                  "echoInt(getCloneVisible(0));\nechoInt(getCloneVisible(1));\nechoInt(getCloneVisible(-3));\n"
                  "setCloneForceDraw(16384,5);\n",
                  {1, 0, 0});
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

TEST_F(CloneNatives, OptimizedOcclusionComputesTheObjectsRecordOnce) {
    // Added object 0: vertex mean (5/3, 2/3, 0).
    expectNumbers("setCloneWOAsAdditionnal(0,0);\nsetCloneWOAsAdditionnal(1,0);\nsetCloneOptimizedOclusion(0,2);\n", {});
    const OcclusionSphere record = scene->addedOcclusion[0];
    EXPECT_EQ(record.computed, 1);
    EXPECT_NEAR(record.centre.x, 5.0 / 3, 1e-5);
    EXPECT_NEAR(record.centre.y, 2.0 / 3, 1e-5);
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
    EXPECT_EQ(scene->clones[2].occlusionRadius, -1.0f);
}

// The render camera at the origin looking along +z, 90 degrees wide and high.
TEST_F(CloneNatives, ViewTestsOfBoxesInFrontBehindAroundAndBesideTheEye) {
    const Matrix4 view = renderDevice.matrices[kViewMatrix], projection = renderDevice.matrices[kProjectionMatrix];
    const Vector3 eye{0, 0, 0}, direction{0, 0, 1};
    mat4ViewFromDirection(&renderDevice.matrices[kViewMatrix], &eye, &direction, 0);
    mat4Identity(&renderDevice.matrices[kProjectionMatrix]);
    scene->cameraEye = eye;
    const std::string boxes =
        "vector a;\nvector b;\nvector p;\n"
        "a.x=-1;\na.y=-1;\na.z=5;\nb.x=1;\nb.y=1;\nb.z=6;\nechoInt(isBoxVisible(a,b));\nechoInt(isBoxVisiblePlane(a,b));\n"
        "a.z=-6;\nb.z=-5;\nechoInt(isBoxVisible(a,b));\nechoInt(isBoxVisiblePlane(a,b));\n"
        "a.z=-1;\nb.z=1;\nechoInt(isBoxVisible(a,b));\nechoInt(isBoxVisiblePlane(a,b));\n"
        "a.x=20;\nb.x=22;\na.z=5;\nb.z=6;\nechoInt(isBoxVisible(a,b));\nechoInt(isBoxVisiblePlane(a,b));\n"
        "p.x=-21;\nechoInt(isBoxPositionVisible(p,a,b));\np.z=-20;\nechoInt(isBoxPositionVisible(p,a,b));\n";
    expectNumbers(boxes, {1, 1, 0, 0, 1, 1, 0, 1, 1, 0});
    // Turned towards -z, the box behind comes into view.
    const Vector3 back{0, 0, -1};
    mat4ViewFromDirection(&renderDevice.matrices[kViewMatrix], &eye, &back, 0);
    expectNumbers("vector a;\nvector b;\na.x=-1;\na.y=-1;\na.z=-6;\nb.x=1;\nb.y=1;\nb.z=-5;\n"
                  "echoInt(isBoxVisible(a,b));\nechoInt(isBoxVisiblePlane(a,b));\n",
                  {1, 1});
    renderDevice.matrices[kViewMatrix] = view;
    renderDevice.matrices[kProjectionMatrix] = projection;
}

// mul is the translation (5, 0, 0); clone 3 at (1, 2, 3), turned 90 degrees
// about y and scaled by 2, is the clone being drawn.
TEST_F(CloneNatives, CloneMatricesOfTheActualClone) {
    const std::string mul = "matrix m;\nmatrix r;\nm.a11=1;\nm.a22=1;\nm.a33=1;\nm.a44=1;\nm.a14=5;\nr.a11=7;\n";
    // Outside a clone hook res is left as it is.
    expectNumbers(mul + "alterCloneWorldMatrix(m,r);\nechoFloat(r.a11);\n", {7});
    CloneSlot& c = scene->clones[3];
    c.position = {1, 2, 3};
    c.rotation = {0, 90, 0};
    c.scale = {2, 2, 2};
    scene->actualClone = 3;
    ScriptRunCapture r = runOpenBody("", mul + "alterCloneWorldMatrix(m,r);\nechoCells(r);\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    std::vector<double> got = echoedNumbers(r.output);
    ASSERT_EQ(got.size(), 16u);
    // The origin goes to mul's translation plus the position; the scale stays.
    EXPECT_NEAR(got[12], 6, 1e-4);
    EXPECT_NEAR(got[13], 2, 1e-4);
    EXPECT_NEAR(got[14], 3, 1e-4);
    EXPECT_NEAR(got[0] * got[0] + got[1] * got[1] + got[2] * got[2], 4, 1e-4);
    // In the placed frame under a scene placement turned 90 degrees about y,
    // mul's translation turns with the placement.
    scene->secondaryBaseRotation = {0, 90, 0};
    Matrix4 turn;
    mat4SetEulersDegrees(&turn, 0, 90, 0);
    const float tx = 5 * turn.m[0], tz = 5 * turn.m[2];
    r = runOpenBody("", mul + "alterCloneWorldPaletteMatrix(m,r);\nechoCells(r);\n"
                              "alterCloneWorldPaletteMatrixInterpole(m,r,0);\nechoCells(r);\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    got = echoedNumbers(r.output);
    ASSERT_EQ(got.size(), 32u);
    EXPECT_NEAR(got[12], tx, 1e-4);
    EXPECT_NEAR(got[13], 0, 1e-4);
    EXPECT_NEAR(got[14], tz, 1e-4);
    EXPECT_NEAR(got[0], 1, 1e-4);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(got[16 + i], i % 5 == 0 ? 1 : 0, 1e-4) << i;
    scene->actualClone = -1;
}

}  // namespace
