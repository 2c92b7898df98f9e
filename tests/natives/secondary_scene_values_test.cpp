// The secondary scene value, identity, stack, switching, group and clean
// natives as scripts call them, over packages made by the
// package tool: values a secondary scene's OPEN() and LOOP() write read by
// the main script, which scene a script runs in, the stack depth in a LOOP()
// and in a class method called from it, the switch to the parent and back,
// the group stamp of a generated object and SceneClean of the world objects
// alone. GL-free.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/script_runner.h"
#include "bindings/script_bindings.h"
#include "engine/engine_core.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "scene/program_switches.h"
#include "scene/scene_context.h"
#include "script/compiler/binding_table.h"
#include "script/runtime/run_script.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"

namespace {

// Set once by SetUpTestSuite, copied into packageFolder before each test, and removed with its
// contents after the last one.
std::string folder;

// A script-only package made by the package tool.
void pack(const std::string& package, const std::string& script)
{
    // The script source lands beside the package as a .kru file. The stream is a temporary that
    // closes at the end of its statement, so the whole text is on disk before the tool starts.
    const std::string source = package + ".kru";
    std::ofstream(source, std::ios::binary) << script;
    // KRU_PACK is joined in as a string literal. Both paths stand in single quotes for the shell,
    // so they must not contain one. The tool's normal output is dropped, while its error output
    // still reaches the test log.
    const std::string command =
        "'" KRU_PACK "' --unchecked-script -o '" + package + "' --script '" + source + "' > /dev/null";
    // A failed ASSERT returns from pack alone. SetUpTestSuite carries on with the next package,
    // and the failure is reported with the command that caused it.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs the statements in OPEN() of a main script.
ScriptRunCapture run(const std::string& statements, const std::string& globals = "")
{
    // The argument order flips here: runOpenBody takes the globals first, while the tests pass the
    // statements first because many need no globals.
    return runOpenBody(globals, statements);
}

// Calls a record without arguments.
int32_t callBare(const char* signature)
{
    // Runs the native directly from C++, outside a script, against whatever currentScene points
    // to. A missing record or one without an int routine gives -12345, a value no test expects, so
    // it shows up as a failed comparison.
    const ScriptBinding* record = nativeRecordOf(signature);
    if (!record || !record->intRoutine) return -12345;
    ScriptVariable cells[16] = {};
    return record->intRoutine(cells);
}

// The scene whose OPEN() and LOOP() fill the mailbox, report where they run
// and how deep, and call a class method.
const char* kValueScene =
    "vector v;\nmatrix m;\n"
    "void OPEN()\n{\nsecondarySceneSetInt(5, 42);\nsecondarySceneSetFloat(6, 1.5);\n"
    "v.x = 1.0;\nv.y = 2.0;\nv.z = 3.0;\nsecondarySceneSetVector(7, v);\n"
    "m.a12 = 4.0;\nm.a41 = 5.0;\nsecondarySceneSetMatrix(8, m);\n"
    "echoInt(secondarySceneActual());\nechoInt(sceneGet());\n}\n"
    "void LOOP()\n{\nsecondarySceneSetInt(5, secondarySceneGetInt(5) + 1);\n"
    "echoInt(nbStackSecondaryScene());\nechoInt(stackSecondaryScene(0));\n"
    "secondarySceneExecuteMethod(5, \"depth\");\n}\n"
    "void CLOSE()\n{\n}\n";

// OPEN() and LOOP() are empty, so its output can come from depth() alone. Entry 1 of the stack is
// the second one: called from the LOOP() of scene 3, entry 0 is 3 and entry 1 is this class.
const char* kClassScene =
    "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n"
    "int depth()\n{\nechoInt(nbStackSecondaryScene());\nechoInt(stackSecondaryScene(1));\nreturn 0;\n}\n";

// Its LOOP() switches to the main scene, sets the main scene's group there
// and comes back.
const char* kSwitchScene =
    "void OPEN()\n{\n}\n"
    "void LOOP()\n{\nsecondarySceneSwitchParent();\nechoInt(sceneGet());\nsetSceneID(7);\n"
    "echoInt(secondarySceneSwitchBack());\nechoInt(secondarySceneActual());\nechoInt(getSceneID());\n}\n"
    "void CLOSE()\n{\n}\n";

// Its LOOP() reports the placement it runs with.
const char* kPlacedScene =
    "vector p;\nmatrix m;\nvoid OPEN()\n{\n}\n"
    "void LOOP()\n{\nsecondarySceneGetActualBaseTranslation(p);\nechoFloat(p.y);\n"
    "secondarySceneGetActualBaseMatrix(m);\nechoFloat(m.a21);\n}\nvoid CLOSE()\n{\n}\n";

// Packages are built once for the suite, while scene state is global and outlives a script run.
// SetUp therefore resets what a test starts from, and TearDown frees the secondary scenes.
// Objects, lights or devices a test puts into mainScene must be taken out by that test.
class SecondarySceneValues : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        installScriptRuntime();
        setEngineScriptLink({registerScriptBindings, scriptRunnerBindingTable});
        scriptRunnerBindingTable();
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/kru-secondary-values-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        pack(folder + "/values.pak", kValueScene);
        pack(folder + "/class.pak", kClassScene);
        pack(folder + "/switch.pak", kSwitchScene);
        pack(folder + "/placed.pak", kPlacedScene);
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + folder + "'").c_str()); }
    void SetUp() override
    {
        currentScene = &mainScene;
        compileScriptsOnWorker.store(0);
        sceneStackDepth = 0;
        // Scripts name packages by bare file name, such as "values.pak"; this setting supplies the
        // directory.
        std::snprintf(packageFolder, sizeof packageFolder, "%s", folder.c_str());
    }
    void TearDown() override
    {
        // Goes over every slot, loaded or not, so a test need not record which numbers it used,
        // duplicates included.
        for (int n = 0; n < kSecondaryScenes; ++n) freeSecondaryScene(n);
        // Comes after the freeing because a test may have left currentScene on a secondary scene
        // that no longer exists.
        currentScene = &mainScene;
        // setSceneID in a main script writes to mainScene, and the value would otherwise carry
        // into the next test.
        mainScene.sceneId = 0;
        // Each entry into a secondary scene or class method must have been matched by an exit, or
        // later depth checks would start too high.
        EXPECT_EQ(sceneStackDepth, 0);
    }
};

TEST_F(SecondarySceneValues, ASecondarySceneFillsTheMailboxAndReportsWhereAndHowDeepItRuns)
{
    // The class is loaded as number 5 before scene 3 loops, since that LOOP() calls its method.
    // The mailbox goes from 42 to 43 in the one LOOP(). Reading a21 as 0 while a12 is 4 shows that
    // the matrix is not transposed on the way.
    ScriptRunCapture r =
        run("secondarySceneLoadAsClass(5, \"class.pak\");\n"
            "secondarySceneLoad(3, \"values.pak\");\nsecondarySceneOPEN(3);\n"
            "echoInt(secondarySceneGetInt(5));\nsecondarySceneLOOP(3);\n"
            "echoInt(secondarySceneGetInt(5));\necho1(secondarySceneGetFloat(6));\n"
            "secondarySceneGetVector(7, w);\necho1(w.y);\n"
            "secondarySceneGetMatrix(8, n);\necho1(n.a12);\necho1(n.a41);\necho1(n.a21);\n"
            "echoInt(secondarySceneActual());\nechoInt(sceneGet());\n"
            "echoInt(secondaryGetSceneIndex());\nechoInt(nbStackSecondaryScene());",
            "vector w;\nmatrix n;\nint echo1(float x)\n{\nreturn echoFloat(x);\n}\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // OPEN: 3 twice; the main script: 42; LOOP: depth 1 on scene 3, the
    // class method depth 2 with the class innermost; then the mailbox.
    EXPECT_EQ(r.output, "3\n3\n42\n1\n3\n2\n5\n43\n1.5\n2\n4\n5\n0\n-1\n-1\n-1\n0\n");
}

TEST_F(SecondarySceneValues, BadValueNumbersAreRefused)
{
    // Value numbers run from 0 to 1023: setting matrix 1023 answers 0, while 1024 and negative
    // numbers are refused. A refused setter answers -1, as do the vector and matrix getters, which
    // fill an argument. The int and float getters return the value itself and answer 0.
    ScriptRunCapture r =
        run("echoInt(secondarySceneSetInt(1024, 9));\necho1(secondarySceneSetFloat(-1, 2.0));\n"
            "echoInt(secondarySceneGetInt(1024));\necho1(secondarySceneGetFloat(-1));\n"
            "echoInt(secondarySceneSetVector(5000, w));\necho1(secondarySceneGetVector(-3, w));\n"
            "echoInt(secondarySceneGetMatrix(1024, n));\necho1(secondarySceneSetMatrix(1023, n));\n"
            "echoInt(stackSecondaryScene(8));\necho1(stackSecondaryScene(-1));",
            "vector w;\nmatrix n;\nint echo1(int x)\n{\nreturn echoInt(x);\n}\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n-1\n0\n0\n-1\n-1\n-1\n0\n-1\n-1\n");
}

TEST_F(SecondarySceneValues, SwitchParentActsOnTheMainSceneAndSwitchBackReturns)
{
    // In the scene's LOOP(), sceneGet gives -1 for the main scene, the switch back gives 0, and
    // the scene is number 4 again with its own group 1. The main script then reads 7, the group
    // set during the switch.
    ScriptRunCapture r =
        run("secondarySceneLoad(4, \"switch.pak\");\nsecondarySceneOPEN(4);\n"
            "secondarySceneLOOP(4);\necho1(getSceneID());",
            "int echo1(int x)\n{\nreturn echoInt(x);\n}\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n0\n4\n1\n7\n");
    // The natives count groups from 1 and the field from 0, so setSceneID(7) stores 6. Scene 4
    // keeps 0, which its script read as 1.
    EXPECT_EQ(mainScene.sceneId, 6);
    EXPECT_EQ(secondarySceneAt(4)->scene->sceneId, 0);
}

TEST_F(SecondarySceneValues, SwitchBackWithoutSwitchParentIsRefusedAndChangesNothing)
{
    // One switch to the parent permits one switch back, even when the script was already in the
    // main scene. The results are -1 with nothing to return to, -1 for the main scene, 0 for the
    // matched pair, then -1 for the second return.
    ScriptRunCapture r =
        run("echoInt(secondarySceneSwitchBack());\necho1(sceneGet());\n"
            "secondarySceneSwitchParent();\necho1(secondarySceneSwitchBack());\n"
            "echoInt(secondarySceneSwitchBack());",
            "int echo1(int x)\n{\nreturn echoInt(x);\n}\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n-1\n0\n-1\n");
    EXPECT_EQ(currentScene, &mainScene);
}

TEST_F(SecondarySceneValues, SwitchBackToAFreedSceneIsRefused)
{
    // The scene loaded here outlives the script run, so the steps below can work on it from C++.
    ASSERT_EQ(run("secondarySceneLoad(4, \"switch.pak\");").exitCode, kScriptRunOk);
    currentScene = secondarySceneAt(4)->scene;
    EXPECT_EQ(callBare("int secondarySceneSwitchParent()"), 0);
    EXPECT_EQ(currentScene, &mainScene);
    // Freed after the switch has remembered it. Switching back must notice that the scene is gone
    // and leave currentScene on the main scene, not point it at released memory.
    freeSecondaryScene(4);
    EXPECT_EQ(callBare("int secondarySceneSwitchBack()"), -1);
    EXPECT_EQ(currentScene, &mainScene);
}

TEST_F(SecondarySceneValues, SceneSetPointsTheCurrentSceneByHand)
{
    // Both -666 and -1 select the main scene. Numbers 77 and 8192 name no loaded scene: they
    // answer -1 and leave the current scene as it was, so sceneGet still gives -1. The last call
    // returns to the main scene before the script ends.
    ScriptRunCapture r =
        run("secondarySceneLoad(3, \"switch.pak\");\nsecondarySceneDuplicate(9, 3);\n"
            "echoInt(sceneSet(3));\necho1(secondarySceneActual());\necho1(sceneGet());\n"
            "echoInt(sceneSet(-666));\necho1(sceneGet());\n"
            "echoInt(sceneSet(77));\necho1(sceneSet(8192));\necho1(sceneGet());\n"
            "echoInt(sceneSet(9));\necho1(secondarySceneActual());\nsceneSet(-1);",
            "int echo1(int x)\n{\nreturn echoInt(x);\n}\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // Two numbers of one scene: the lower one is reported.
    EXPECT_EQ(r.output, "0\n3\n3\n0\n-1\n-1\n-1\n-1\n0\n3\n");
}

TEST_F(SecondarySceneValues, AContextOfNoLoadedSceneIsReportedApart)
{
    // This context belongs to no numbered slot. Each of the three natives has its own answer for
    // that case, and sceneGet's 111111 keeps it distinct from the -1 of the main scene.
    SceneContextPtr stray = makeSceneContext();
    currentScene = stray.get();
    EXPECT_EQ(callBare("int sceneGet()"), 111111);
    EXPECT_EQ(callBare("int secondaryGetSceneIndex()"), -666);
    EXPECT_EQ(callBare("int secondarySceneActual()"), -1);
    // stray is destroyed when the test body ends, before TearDown runs, so currentScene must leave
    // it here.
    currentScene = &mainScene;
    EXPECT_EQ(callBare("int sceneGet()"), -1);
}

TEST_F(SecondarySceneValues, ContainersFollowTheSceneNamed)
{
    // The main scene's own textures and lightmap atlas are recorded before anything switches them;
    // the later comparisons with mainSceneTextures and mainLightmapAtlas rest on this.
    mainScene.device = &renderDevice;
    recordMainSceneSet(&renderDevice);
    ASSERT_EQ(run("secondarySceneLoad(3, \"switch.pak\");\nsecondarySceneDuplicate(9, 3);").exitCode, kScriptRunOk);
    SecondaryScene* s = secondarySceneAt(3);
    // A precondition: the scene must have its own texture set, or the switch checked below would
    // prove nothing.
    ASSERT_EQ(s->sharedTextures, 0);
    ASSERT_EQ(run("echoInt(sceneSetContainers(3));").output, "0\n");
    EXPECT_EQ(renderDevice.sceneManager, s->sceneTextures);
    EXPECT_EQ(renderDevice.lightmapAtlas.tiles, &s->lightmapAtlas);
    // -1 brings the main scene's containers back. The refused 55 comes second, so the next check
    // also shows that a refusal leaves them in place.
    EXPECT_EQ(run("echoInt(sceneSetContainers(-1));\nechoInt(sceneSetContainers(55));").output, "0\n-1\n");
    EXPECT_EQ(renderDevice.sceneManager, mainSceneTextures);
    // Inside the scene's context the last of its numbers gives its containers.
    currentScene = s->scene;
    ScriptVariable cells[16] = {};
    // Called through the record, a native takes its arguments from the cells by position, so cell
    // 0 is onoff.
    cells[0].type = kVarInt;
    cells[0].intValue = 1;
    nativeRecordOf("int secondarySceneActualTextures(int onoff)")->intRoutine(cells);
    EXPECT_EQ(renderDevice.lightmapAtlas.tiles, &secondarySceneAt(9)->lightmapAtlas);
    // Off returns to the main scene's containers although currentScene is still the secondary
    // scene.
    cells[0].intValue = 0;
    nativeRecordOf("int secondarySceneActualTextures(int onoff)")->intRoutine(cells);
    EXPECT_EQ(renderDevice.sceneManager, mainSceneTextures);
    EXPECT_EQ(renderDevice.lightmapAtlas.tiles, mainLightmapAtlas);
    currentScene = &mainScene;
    mainScene.device = nullptr;
}

TEST_F(SecondarySceneValues, PushSavesAndPopRestoresTheScenePlacement)
{
    ASSERT_EQ(run("secondarySceneLoad(3, \"switch.pak\");").exitCode, kScriptRunOk);
    SecondaryScene* s = secondarySceneAt(3);
    // The placement exists twice: in the scene context and in the slot. Push copies context to
    // slot, so z becomes 3 there. Pop copies slot to context, so the 4 written to the slot in
    // between arrives as x. Slot 12 is not loaded and answers -1.
    s->scene->secondaryBaseTranslation = {1, 2, 3};
    EXPECT_EQ(run("echoInt(secondaryScenePush(3));").output, "0\n");
    EXPECT_FLOAT_EQ(s->baseTranslation.z, 3.0f);
    s->baseTranslation = {4, 5, 6};
    EXPECT_EQ(run("echoInt(secondaryScenePop(3));\nechoInt(secondaryScenePop(12));").output, "0\n-1\n");
    EXPECT_FLOAT_EQ(s->scene->secondaryBaseTranslation.x, 4.0f);
}

TEST_F(SecondarySceneValues, AGeneratedObjectCarriesTheGroupLessOne)
{
    // Group 3 is stored as 2, and the generated cube is stamped with that stored value. World
    // index 1 gives -1 because there is a single object.
    ScriptRunCapture r =
        run("setSceneID(3);\nechoInt(getSceneID());\nDuzAzedovClean();\n"
            "DuzAzedovAdd(\"ADD CUBE 1 1 1\");\nDuzAzedovDo();\nechoInt(sceneIdWorld(0));\n"
            "echoInt(sceneIdWorld(1));\nDuzAzedovClean();");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "3\n2\n-1\n");
    ASSERT_EQ(mainScene.worldCount, 1);
    // The object stays in mainScene after the script ends. Delete it, then clear the slot and the
    // count, or the next test would find a dangling pointer.
    deleteMeshObject(mainScene.worldObjects[0]);
    mainScene.worldObjects[0] = nullptr;
    mainScene.worldCount = 0;
}

TEST_F(SecondarySceneValues, SceneCleanOfTheWorldObjectsKeepsTheRest)
{
    MeshObject* world = newMeshObject();
    MeshObject* added = newMeshObject();
    ASSERT_EQ(appendSceneWorldObject(&mainScene, world), 0);
    ASSERT_EQ(appendSceneAddedObject(&mainScene, added), 0);
    // The light and the texture are marked in use by hand, which is enough to show whether
    // SceneClean resets them.
    mainScene.lightCount = 1;
    mainScene.lights[0].range = 7.0f;
    mainScene.textureTables.textures[5].inUse = 1;
    // Compared with its earlier value, so the test does not depend on the main scene starting
    // without plants.
    const int plants = mainScene.plantCount;
    ScriptRunCapture r = run("echoInt(SceneClean(1, 0, 0, 0, 0));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n");
    EXPECT_EQ(mainScene.worldCount, 0);
    EXPECT_EQ(mainScene.worldObjects[0], nullptr);
    ASSERT_EQ(mainScene.addedCount, 1);
    EXPECT_EQ(mainScene.addedObjects[0], added);
    EXPECT_EQ(mainScene.lightCount, 1);
    EXPECT_FLOAT_EQ(mainScene.lights[0].range, 7.0f);
    EXPECT_EQ(mainScene.textureTables.textures[5].inUse, 1);
    EXPECT_EQ(mainScene.plantCount, plants);
    // The switches rest at 1 (clean everything) again.
    EXPECT_EQ(mainScene.cleanWorld + mainScene.cleanAdded + mainScene.cleanLights + mainScene.cleanVegetation +
                  mainScene.cleanTextures,
              5);
    // Only the added object is deleted here, because SceneClean has already taken the world object
    // out of its list.
    deleteMeshObject(added);
    mainScene.addedObjects[0] = nullptr;
    mainScene.addedCount = 0;
    mainScene.lightCount = 0;
    mainScene.textureTables.textures[5].inUse = 0;
}

TEST_F(SecondarySceneValues, PlacementIsKeptPerSceneAndTheRunningSceneReadsItsOwn)
{
    ScriptRunCapture r =
        run("secondarySceneLoad(6, \"placed.pak\");\nsecondarySceneOPEN(6);\n"
            "secondarySceneGetBaseMatrix(6, m);\necho1(m.a11);\necho1(m.a21);\necho1(m.a44);\n"
            "echoInt(secondarySceneSetTranslation(6, 1.0, 2.0, 3.0));\n"
            "secondarySceneSetRotation(6, 0.0, 90.0, 0.0);\n"
            "secondarySceneGetBaseTranslation(6, w);\necho1(w.x);\necho1(w.y);\necho1(w.z);\n"
            "secondarySceneGetBaseRotation(6, w);\necho1(w.y);\n"
            "secondarySceneGetActualBaseTranslation(w);\necho1(w.y);\n"
            "secondarySceneLOOP(6);\n"
            "echoInt(secondarySceneSetTranslation(77, 1.0, 1.0, 1.0));\n"
            "echoInt(secondarySceneGetBaseTranslation(8192, w));",
            "vector w;\nmatrix m;\nint echo1(float x)\n{\nreturn echoFloat(x);\n}\n");
    // In order: a11, a21 and a44 of the identity, 0 for the accepted translation, then 1, 2, 3 and
    // the angle 90. The main scene's y is 0, LOOP() prints 2 and 0, and the unloaded numbers 77
    // and 8192 give -1.
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // Never given a matrix: the identity. The main scene's own copy is the
    // origin; the scene's LOOP() reads its translation and matrix.
    EXPECT_EQ(r.output, "1\n0\n1\n0\n1\n2\n3\n90\n0\n2\n0\n-1\n-1\n");
    // The base-matrix setter, reached only through its record: the cell's
    // floats in engine order, which the getter gives back.
    const ScriptBinding* setter = nativeRecordOf("int secondarySceneSetMatrix(int scn,matrix m)");
    ASSERT_TRUE(setter && setter->intRoutine);
    EXPECT_NE(setter, nativeRecordOf("int secondarySceneSetMatrix(int n,matrix value)"));
    // The translation sits in elements 12 to 14. Element 13, which is 8, is row 2 of column 4 and
    // so comes back to the script as a24.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
    ScriptVariable cells[16] = {};
    cells[0].type = kVarInt;
    cells[0].intValue = 6;
    cells[1].type = kVarStruct;
    cells[1].structIndex = kStructMatrix;
    // Both pointers refer to the same 16 floats, and count is in bytes, 64 here. The array must
    // outlive the calls that use the cell.
    cells[1].floatData = m;
    cells[1].intData = reinterpret_cast<int32_t*>(m);
    cells[1].count = sizeof m;
    EXPECT_EQ(setter->intRoutine(cells), 0);
    EXPECT_FLOAT_EQ(secondarySceneAt(6)->baseMatrix.m[13], 8.0f);
    r = run("secondarySceneGetBaseMatrix(6, m);\nechoFloat(m.a24);\nsecondarySceneLOOP(6);", "matrix m;\n");
    // The new matrix is read back as 8. LOOP() still prints 2 for y, so setting the matrix leaves
    // the separately stored translation alone.
    EXPECT_EQ(r.output, "8\n2\n0\n");
    cells[0].intValue = 12;
    EXPECT_EQ(setter->intRoutine(cells), -1);
    // The value-table native keeps the name.
    EXPECT_EQ(run("echoInt(secondarySceneSetMatrix(1023, m));", "matrix m;\n").output, "0\n");
}

TEST_F(SecondarySceneValues, TheSwitchesTheRenderersReadAreStoredOnTheScene)
{
    ScriptRunCapture r =
        run("secondarySceneLoad(6, \"placed.pak\");\n"
            "echoInt(secondarySceneDrawTime(6, 1));\n"
            "secondarySceneToggleLights(6, 5);\nsecondarySceneToggleFixedLights(6, 1);\n"
            "secondarySceneForceDynamicLights(6, 1);\nsecondarySceneClipping(6, 0.5);\n"
            "secondarySceneDrawClones(6, 0);\n"
            "echoInt(secondarySceneDrawTime(77, 1));\necho1(secondarySceneDrawTime(8192, 1));\n"
            "echoInt(secondarySceneToggleLights(77, 1));\necho1(secondarySceneClipping(-1, 1.0));",
            "int echo1(int x)\n{\nreturn echoInt(x);\n}\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // Number 77 holds no scene, yet secondarySceneDrawTime answers 0 for it and -1 for 8192.
    // secondarySceneToggleLights answers -1 for the same 77.
    EXPECT_EQ(r.output, "0\n0\n-1\n-1\n-1\n");
    SecondaryScene* s = secondarySceneAt(6);
    EXPECT_EQ(s->drawAfter, 1);
    // Any nonzero argument need not be kept as given: the 5 passed in is stored as 1.
    EXPECT_EQ(s->lightsOn, 1);
    EXPECT_EQ(s->fixedLights, 1);
    EXPECT_EQ(s->forceDynamicLights, 1);
    // Clipping and clone drawing live in the scene context, while the four switches above are
    // fields of the slot.
    EXPECT_FLOAT_EQ(s->scene->clipping, 0.5f);
    EXPECT_EQ(s->scene->drawClones, 0);
    // 2 is the same as 0: drawn early.
    run("secondarySceneDrawTime(6, 2);\nsecondarySceneToggleLights(6, 0);");
    EXPECT_EQ(s->drawAfter, 0);
    EXPECT_EQ(s->lightsOn, 0);
}

TEST_F(SecondarySceneValues, UpdateSecondaryScenePlacesObjectsByTheirFieldsAgain)
{
    MeshObject* o = newMeshObject();
    // The value must be nonzero beforehand, so that the 0 found after updateSecondaryScene shows
    // the object was reached. With the main scene current, the native works on the main scene's
    // added objects.
    o->options = 512;
    ASSERT_EQ(appendSceneAddedObject(&mainScene, o), 0);
    EXPECT_EQ(run("echoInt(updateSecondaryScene());").output, "0\n");
    EXPECT_EQ(o->options, 0);
    deleteMeshObject(o);
    mainScene.addedObjects[0] = nullptr;
    mainScene.addedCount = 0;
}

}  // namespace
