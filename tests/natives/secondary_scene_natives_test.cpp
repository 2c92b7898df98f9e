// The secondary scene natives as scripts call them: package
// loads made by the package tool into a temporary folder (the same package
// kept, another one replacing it, a missing one, one stored inside the main
// package, a script replaced in an occupied slot), OPEN after a threaded
// compile, the objects OPEN hides, the camera step of LOOP, the wake at CLOSE,
// classes and their method calls (array arguments written back, the stack
// depth, the device's texture managers after nested calls, calls by index),
// loads on the fly and registration. GL-free; runs under TSan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "app/script_runner.h"
#include "assets/package_files.h"
#include "bindings/script_bindings.h"
#include "engine/between_frames.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/secondary_scenes.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "natives/secondary_scene_entry.h"
#include "physics/env_physic.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/light_pass_constants.h"
#include "scene/program_switches.h"
#include "scene/scene_context.h"
#include "script/compiler/binding_table.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"

namespace {

// The suite's temporary folder with the packages a.pak, b.pak, bare.pak and geo.pak. It is filled
// once, before the first test, and SetUp makes it the folder that bare package names are looked up
// in.
std::string folder;

// The stream is a temporary, so it is closed and flushed when the statement ends; the package
// tool, started right after, finds the complete file.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Reads the bytes unchanged, zero bytes included, as a package is binary. A file that cannot be
// opened gives an empty string.
std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A script-only package made by the package tool.
void pack(const std::string& package, const std::string& script)
{
    // The script is written beside the package under the package's name plus .kru, so packages
    // with different names do not overwrite each other's source.
    const std::string source = package + ".kru";
    writeText(source, script);
    const std::string command =
        "'" KRU_PACK "' --unchecked-script -o '" + package + "' --script '" + source + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A scene script whose OPEN() counts into `opened` and prints `tag`.
std::string counterScript(int tag)
{
    // The tag tells in the output which scene ran and which function: a.pak has tag 10, so its
    // OPEN() prints 10 and its CLOSE() 11. LOOP() prints nothing and counts in `loops`, which
    // tests read with intGlobal.
    return "int opened;\nint loops;\nvoid OPEN()\n{\nopened = opened + 1;\nechoInt(" + std::to_string(tag) +
           ");\n}\nvoid LOOP()\n{\nloops = loops + 1;\n}\nvoid CLOSE()\n{\nechoInt(" + std::to_string(tag + 1) +
           ");\n}\n";
}

// Answers -99999 for a null machine or an unknown name, a value the counters in these scripts do
// not reach, so a missing global fails an expectation instead of passing as 0.
int intGlobal(ScriptMachine* m, const char* name)
{
    for (int i = 0; m && i < m->globalCount; ++i)
        if (m->globals[i].name && std::strcmp(m->globals[i].name, name) == 0) return m->globals[i].intValue;
    return -99999;
}

// Runs the statements in OPEN() of a main script.
ScriptRunCapture run(const std::string& statements, const std::string& globals = "")
{
    return runOpenBody(globals, statements);
}

// Starts each test with no secondary scene, no load in progress and the main scene current, and
// checks afterwards that the calls left the scene stack empty.
class SecondarySceneNatives : public ::testing::Test {
protected:
    // Builds the packages that the tests share: a.pak with tag 10, b.pak with tag 20, bare.pak
    // without any script function, and geo.pak with tag 30 and the demo floor and cube. The
    // runtime and bindings are installed first because the tests' scripts call the natives.
    static void SetUpTestSuite()
    {
        installScriptRuntime();
        setEngineScriptLink({registerScriptBindings, scriptRunnerBindingTable});
        scriptRunnerBindingTable();
        char pattern[] = "/tmp/kru-secondary-natives-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        pack(folder + "/a.pak", counterScript(10));
        pack(folder + "/b.pak", counterScript(20));
        pack(folder + "/bare.pak", "");
        const std::string source = folder + "/geo.kru";
        writeText(source, counterScript(30));
        const std::string command = "'" KRU_PACK "' --unchecked-script -o '" + folder + "/geo.pak' --script '" +
                                    source + "' --demo-geometry > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + folder + "'").c_str()); }
    void SetUp() override
    {
        currentScene = &mainScene;
        compileScriptsOnWorker.store(0);
        sceneStackDepth = 0;
        std::snprintf(packageFolder, sizeof packageFolder, "%s", folder.c_str());
    }
    // Ends the loads on the fly before freeing any scene, since a job still holds the scene it is
    // filling. The failure marks live in an array of their own, outside the scenes, so they are
    // cleared separately; otherwise a number that failed in one test would still report it in the
    // next.
    void TearDown() override
    {
        run("secondarySceneLoadTerminate();");
        for (int n = 0; n < kSecondaryScenes; ++n) freeSecondaryScene(n);
        for (int n = 0; n < kSecondaryScenes; ++n) secondarySceneLoadFailed[n] = 0;
        compileScriptsOnWorker.store(0);
        currentScene = &mainScene;
        // Each entered scene must have been left again; a depth above 0 here means that a native
        // returned without leaving.
        EXPECT_EQ(sceneStackDepth, 0);
    }
};

// Loads a.pak into number 3, runs OPEN() and LOOP(), then loads the same package again. The second
// load answers -1 although nothing is lost: the scene stays, and its counters go from 1 back to 0.
TEST_F(SecondarySceneNatives, TheSamePackageTwiceIsKeptWithItsGlobalsReset)
{
    ScriptRunCapture r =
        run("echoInt(secondarySceneLoad(3, \"a.pak\"));\nsecondarySceneOPEN(3);\nsecondarySceneLOOP(3);\n"
            "echoInt(secondarySceneLoad(3, \"a.pak\"));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n10\n-1\n");
    SecondaryScene* s = secondarySceneAt(3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(intGlobal(s->machine, "opened"), 0);  // reset, the scene kept
    EXPECT_EQ(intGlobal(s->machine, "loops"), 0);
    EXPECT_EQ(std::string(s->scene->packagePath), folder + "/a.pak");
}

// A different package in an occupied number is a real load and answers 0, unlike the repeat of the
// same one. OPEN() then prints 20, the tag of b.pak.
TEST_F(SecondarySceneNatives, AnotherPackageReplacesTheScene)
{
    ScriptRunCapture r =
        run("echoInt(secondarySceneLoad(3, \"a.pak\"));\nechoInt(secondarySceneLoad(3, \"b.pak\"));\n"
            "secondarySceneOPEN(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n20\n");
}

// A failed load must not block the number: number 4 takes a.pak right after the failure, and
// number 5, which only failed, has no scene at all.
TEST_F(SecondarySceneNatives, AMissingPackageLeavesTheNumberFree)
{
    ScriptRunCapture r =
        run("echoInt(secondarySceneLoad(4, \"missing.pak\"));\nechoInt(secondarySceneLoad(4, \"a.pak\"));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n0\n");
    EXPECT_EQ(run("echoInt(secondarySceneLoad(5, \"missing.pak\"));").output, "-1\n");
    EXPECT_EQ(secondarySceneAt(5), nullptr);
}

// Calls the int record with a scene number and a text.
int32_t callWithText(const char* signature, int n, const std::string& text)
{
    // Calls the routine directly, because a script line is limited to 256 characters and could not
    // hold the long names. The -12345 marks a signature without an int record and is distinct from
    // the natives' own -1.
    const ScriptBinding* record = nativeRecordOf(signature);
    if (!record || !record->intRoutine) return -12345;
    // The cell takes a pointer to writable characters, so the text is copied into a local buffer
    // that lives until the call returns. The count includes the closing zero.
    std::string buffer = text;
    ScriptVariable cells[16] = {};
    cells[0].type = kVarInt;
    cells[0].intValue = n;
    cells[1].type = kVarText;
    cells[1].text = buffer.data();
    cells[1].count = (int32_t)buffer.size() + 1;
    return record->intRoutine(cells);
}

// The answer to a bad number depends on the native: loads, OPEN and the method lookup give -1,
// while running a method and asking whether a load has finished give 0.
TEST_F(SecondarySceneNatives, BadNumbersAndOverLongNamesAreRefused)
{
    ScriptRunCapture r =
        run("echoInt(secondarySceneLoad(8192, \"a.pak\"));\n"
            "echoInt(secondarySceneLoad(-1, \"a.pak\"));\n"
            "echoInt(secondarySceneOPEN(77));\n"
            "echoInt(secondarySceneExecuteMethod(8192, \"f\"));\n"
            "echoInt(secondarySceneGetMethod(77, \"f\"));\n"
            "echoInt(secondarySceneLoadFinished(9000));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n-1\n-1\n0\n-1\n0\n");
    // Paths past the loaders' buffers: 4,095 characters, 2,051 on the fly.
    const std::string prefix = std::string(packageFolder) + "/";
    // The limit applies to the joined path, so the folder and slash are subtracted: the name is
    // filled up until the total is 4,096, one more than allowed. The on-the-fly case below does
    // the same with 2,052.
    EXPECT_EQ(callWithText("int secondarySceneLoad(int scn,char * name)", 6, std::string(4096 - prefix.size(), 'x')),
              -1);
    EXPECT_EQ(
        callWithText("int secondarySceneLoadOnTheFly(int scn,char * name)", 6, std::string(2052 - prefix.size(), 'y')),
        -1);
    EXPECT_EQ(secondarySceneAt(6), nullptr);
    // A refused load on the fly must not leave a job behind, as the frames would go on to process
    // it.
    EXPECT_EQ(secondaryLoadJobs.count, 0);
    // At the limit the path is tried (and the file is missing).
    EXPECT_EQ(callWithText("int secondarySceneLoad(int scn,char * name)", 6, std::string(4095 - prefix.size(), 'x')),
              -1);
}

// The package is packed to disk, read into memory and deleted from the folder, so the load can
// succeed only from the bytes registered in the main package under the same name.
TEST_F(SecondarySceneNatives, APackageStoredInTheMainPackageLoadsFromItsBytes)
{
    pack(folder + "/inner.pak", counterScript(30));
    const std::string bytes = readBytes(folder + "/inner.pak");
    ASSERT_EQ(std::remove((folder + "/inner.pak").c_str()), 0);
    ASSERT_TRUE(packageFilesAdd(&mainScene.packageFiles, "inner.pak", bytes.data(), (int32_t)bytes.size()));
    ScriptRunCapture r = run("echoInt(secondarySceneLoad(7, \"inner.pak\"));\nsecondarySceneOPEN(7);");
    // Cleared before the assertions, because a failing ASSERT leaves the test at once and the
    // entry would stay in the global main scene.
    packageFilesClear(&mainScene.packageFiles);
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n30\n");
}

// The first call loads a.pak with the given script in place of its own, so OPEN() prints 40 and
// not 10. The second finds the number occupied and answers -1, yet its script takes effect: OPEN()
// prints 99. The package is not exchanged, as the path still names a.pak.
TEST_F(SecondarySceneNatives, LoadFromStringIntoAnOccupiedSlotReplacesTheScript)
{
    const std::string second = "void OPEN()\n{\nechoInt(99);\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
    ScriptRunCapture r = run("echoInt(secondarySceneLoadFromString(3, \"a.pak\", " + quoted(counterScript(40)) +
                             "));\nsecondarySceneOPEN(3);\n" + "echoInt(secondarySceneLoadFromString(3, \"b.pak\", " +
                             quoted(second) + "));\nsecondarySceneOPEN(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n40\n-1\n99\n");
    EXPECT_EQ(std::string(secondarySceneAt(3)->scene->packagePath), folder + "/a.pak");
}

// Number 3 holds a package with objects of its own, so the text is refused with -1 and the earlier
// script stays: OPEN() prints 10, not 5.
TEST_F(SecondarySceneNatives, FromStringIntoASlotThatDoesNotShareObjectsChangesNothing)
{
    ScriptRunCapture r =
        run("echoInt(secondarySceneLoad(3, \"a.pak\"));\n"
            "echoInt(secondarySceneFromString(3, \"void OPEN()\\n{\\nechoInt(5);\\n}\\n\"));\n"
            "secondarySceneOPEN(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n-1\n10\n");
}

// Only 0 and 1 change the switch. The value 2 is tried once while it is 0 and once while it is 1,
// since a single try could not tell being ignored from being taken as either value.
TEST_F(SecondarySceneNatives, TheDeferringSwitchesIgnoreOtherValues)
{
    deferredSceneLoading = 0;
    ScriptRunCapture r =
        run("sceneLoadActivateDeferring(2);\nechoInt(sceneDeferring());\n"
            "echoInt(fullSceneDeferring());\nechoInt(secondarySceneDeferring(12));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n0\n");
    EXPECT_EQ(deferredSceneLoading, 0);
    run("sceneLoadActivateDeferring(1);");
    EXPECT_EQ(deferredSceneLoading, 1);
    run("sceneLoadActivateDeferring(2);");
    EXPECT_EQ(deferredSceneLoading, 1);
    run("sceneLoadActivateDeferring(0);");
    EXPECT_EQ(deferredSceneLoading, 0);
}

// With the worker on, the load may return before the script is compiled, so OPEN has to wait for
// the program. The output 10 and 11 and the count of 1 show that OPEN() ran exactly once and that
// its result was not reset by the finished compile.
TEST_F(SecondarySceneNatives, OpenAfterAThreadedCompileWaitsAndRunsOpen)
{
    compileScriptsOnWorker.store(1);
    ScriptRunCapture r =
        run("echoInt(secondarySceneLoad(3, \"a.pak\"));\nsecondarySceneOPEN(3);\n"
            "secondarySceneCLOSE(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n10\n11\n");
    EXPECT_EQ(intGlobal(secondarySceneAt(3)->machine, "opened"), 1);
}

// A scene that loaded but has no functions answers 0 to OPEN, LOOP, CLOSE and a method call by
// name, where an empty scene number answers -1 to OPEN.
TEST_F(SecondarySceneNatives, ASceneWithoutAProgramRunsNoFunction)
{
    ScriptRunCapture r =
        run("echoInt(secondarySceneLoad(3, \"bare.pak\"));\nechoInt(secondarySceneOPEN(3));\n"
            "echoInt(secondarySceneLOOP(3));\nechoInt(secondarySceneCLOSE(3));\n"
            "echoInt(secondarySceneExecuteMethod(3, \"OPEN\"));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n0\n0\n0\n");
}

// Added objects of the main scene a scene made from a text shares.
class SharedObjects : public SecondarySceneNatives {
protected:
    // Puts four bare objects into the main scene after the base set-up. The names are chosen for
    // the rule under test: TAG and NAVROAD are to be hidden, TAGS only begins like TAG, and ROCK
    // is an ordinary object. A scene made from a text afterwards points at these same objects.
    void SetUp() override
    {
        SecondarySceneNatives::SetUp();
        const char* names[] = {"TAG", "NAVROAD", "TAGS", "ROCK"};
        for (int i = 0; i < 4; ++i) {
            MeshObject* o = newMeshObject();
            std::snprintf(o->name, sizeof o->name, "%s", names[i]);
            mainScene.addedObjects[i] = o;
        }
        mainScene.addedCount = 4;
    }
    // The order matters: the base class frees the secondary scenes that still point at these
    // objects, and only then are the objects deleted.
    void TearDown() override
    {
        SecondarySceneNatives::TearDown();  // the sharing scenes go first
        for (int i = 0; i < 4; ++i) {
            deleteMeshObject(mainScene.addedObjects[i]);
            mainScene.addedObjects[i] = nullptr;
        }
        mainScene.addedCount = 0;
    }
};

// The visibility is kept per scene in addedVisible, so hiding works on the scene's own table
// although the objects are shared. TAG must match as a whole name, as TAGS stays visible, while
// NAV is enough as a beginning.
TEST_F(SharedObjects, OpenHidesTagAndNavObjectsButNotTags)
{
    ScriptRunCapture r = run("echoInt(secondarySceneFromString(3, \"int n;\\n\"));\nsecondarySceneOPEN(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n");
    SceneContext* ctx = secondarySceneAt(3)->scene;
    ASSERT_EQ(ctx->addedCount, 4);
    EXPECT_EQ(ctx->addedObjects[2], mainScene.addedObjects[2]);
    EXPECT_EQ(ctx->addedVisible[0], 0);  // TAG
    EXPECT_EQ(ctx->addedVisible[1], 0);  // NAVROAD
    EXPECT_EQ(ctx->addedVisible[2], 1);  // TAGS
    EXPECT_EQ(ctx->addedVisible[3], 1);
}

// A package loaded to share the current scene's objects gives its own up:
// with one world object in the current scene and two in the package (the
// demo floor and cube), the scene holds the current scene's one and no
// object of the package is left in its tables (they are freed, not dropped).
TEST_F(SharedObjects, LoadingWithSharedObjectsKeepsNoObjectOfThePackage)
{
    // One object against the package's two makes leftovers visible: if the package's table were
    // merely overwritten from the front, the cube would remain at index 1.
    MeshObject* world = newMeshObject();
    mainScene.worldObjects[0] = world;
    mainScene.worldCount = 1;
    ScriptRunCapture r = run("echoInt(secondarySceneLoadSharedTexturesAndObjects(3, \"geo.pak\"));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n");
    SecondaryScene* s = secondarySceneAt(3);
    ASSERT_NE(s, nullptr);
    SceneContext* ctx = s->scene;
    EXPECT_EQ(s->sharedObjects, 1);
    EXPECT_EQ(ctx->worldCount, 1);
    EXPECT_EQ(ctx->addedCount, 4);
    EXPECT_EQ(ctx->worldObjects[0], world);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ctx->addedObjects[i], mainScene.addedObjects[i]) << i;
    // These checks start behind the shared entries, at 1 and at 4, and use ASSERT so that a broken
    // table stops at its first wrong index instead of printing one failure for each slot.
    for (int i = 1; i < kSceneWorldObjects; ++i) ASSERT_EQ(ctx->worldObjects[i], nullptr) << i;
    for (int i = 4; i < kSceneAddedObjects; ++i) ASSERT_EQ(ctx->addedObjects[i], nullptr) << i;
    // The buffers and work meshes belong to the objects, so they must be the main scene's as well;
    // a pointer left from the package would pair a shared object with foreign geometry.
    for (int i = 0; i < kSceneWorldObjects; ++i) {
        ASSERT_EQ(ctx->worldVertexBuffers[i], mainScene.worldVertexBuffers[i]) << i;
        ASSERT_EQ(ctx->worldWorkMeshes[i], mainScene.worldWorkMeshes[i]) << i;
    }
    // Freed, the scene leaves the current scene's objects where they are.
    freeSecondaryScene(3);
    EXPECT_EQ(mainScene.worldObjects[0], world);
    // The table entry is cleared before the object is deleted, and this is done here because
    // TearDown of this fixture looks after the added objects only.
    mainScene.worldObjects[0] = nullptr;
    mainScene.worldCount = 0;
    deleteMeshObject(world);
}

// Goes through three rounds and reads the wake mark of object 3. A plain CLOSE sets it to 1; with
// the second switch value at 0, CLOSE leaves it at 0; and unloading the class sets it to 1 in
// spite of the switch and takes the scene off the registered list.
TEST_F(SharedObjects, CloseWakesObjectsUnlessTheSwitchIsOffAndUnloadClassAlwaysDoes)
{
    const char* script = "\"void OPEN()\\n{\\n}\\nvoid CLOSE()\\n{\\n}\\n\"";
    ScriptRunCapture r = run(std::string("secondarySceneFromString(3, ") + script + ");\nsecondarySceneOPEN(3);\n" +
                             "secondarySceneCLOSE(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    SceneContext* ctx = secondarySceneAt(3)->scene;
    EXPECT_EQ(ctx->addedSwapTouched[3], 1);
    // The mark stays set once made, so it is wiped by hand; otherwise the next round would read
    // the 1 of the round before.
    std::memset(ctx->addedSwapTouched, 0, sizeof ctx->addedSwapTouched);
    r = run("secondarySceneWaitingByDefaultInMetastase(1, 0);\nsecondarySceneOPEN(3);\nsecondarySceneCLOSE(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(ctx->addedSwapTouched[3], 0);
    r = run("secondarySceneOPEN(3);\nsecondarySceneRegister(3);\nsecondarySceneUnloadClass(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(ctx->addedSwapTouched[3], 1);
    EXPECT_EQ(mainScene.secondarySceneList.count, 0);
    // Gives the switch another value, so that the 0 set above does not stay in force for later
    // tests.
    run("secondarySceneWaitingByDefaultInMetastase(1, 2);");
}

// A world object with a bone tree and added objects of the main scene,
// shared by a scene made from a text: what OPEN links and snapshots, what
// CLOSE puts back and deletes.
class SharedWorld : public SecondarySceneNatives {
protected:
    // Both trees belong to the fixture. The first hangs in the main scene, and the second is what
    // a test puts in its place to see whether CLOSE brings the first one back.
    BoneTree* tree = nullptr;
    BoneTree* replacement = nullptr;
    // World object 0 gets a position with three different values and a tree with one node, so a
    // restored state can be recognised. The added objects are ROCK at 0, NAVADD0 at 1 and NAV0 at
    // 2; OPEN stores such an index as the link.
    void SetUp() override
    {
        SecondarySceneNatives::SetUp();
        MeshObject* w = newMeshObject();
        std::snprintf(w->name, sizeof w->name, "HOUSE");
        w->position = {1, 2, 3};
        mainScene.worldObjects[0] = w;
        mainScene.worldCount = 1;
        tree = newBoneTree();
        tree->root = newBoneNode(nullptr, 0);
        mainScene.worldBoneTrees[0] = tree;
        replacement = newBoneTree();
        const char* names[] = {"ROCK", "NAVADD0", "NAV0"};
        for (int i = 0; i < 3; ++i) {
            MeshObject* o = newMeshObject();
            std::snprintf(o->name, sizeof o->name, "%s", names[i]);
            mainScene.addedObjects[i] = o;
        }
        mainScene.addedCount = 3;
    }
    // After the sharing scenes are gone, the main scene's tree pointers are cleared and both trees
    // deleted, whichever of them a test had installed last, so each is deleted exactly once.
    void TearDown() override
    {
        SecondarySceneNatives::TearDown();
        mainScene.worldBoneTrees[0] = nullptr;
        mainScene.boneTreeSnapshot[0] = nullptr;
        deleteBoneTree(tree);
        deleteBoneTree(replacement);
        deleteMeshObject(mainScene.worldObjects[0]);
        mainScene.worldObjects[0] = nullptr;
        mainScene.worldCount = 0;
        for (int i = 0; i < 3; ++i) {
            deleteMeshObject(mainScene.addedObjects[i]);
            mainScene.addedObjects[i] = nullptr;
        }
        mainScene.addedCount = 0;
    }
};

// Checks OPEN first, then changes by hand what a running scene could change, and checks that CLOSE
// undoes it. The second half repeats OPEN and CLOSE with a voxel object that is still in use
// elsewhere.
TEST_F(SharedWorld, OpenLinksNavObjectsSnapshotsAndRestsTheTreesAndCloseRestoresThem)
{
    const char* script = "\"void OPEN()\\n{\\n}\\nvoid CLOSE()\\n{\\n}\\n\"";
    tree->root->eulers = {30, 0, 0};  // moved away from its rest pose
    ScriptRunCapture r = run(std::string("secondarySceneFromString(3, ") + script + ");\nsecondarySceneOPEN(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    SceneContext* ctx = secondarySceneAt(3)->scene;
    ASSERT_EQ(ctx->worldObjects[0], mainScene.worldObjects[0]);
    EXPECT_EQ(ctx->worldObjects[0]->navObject, 2) << "NAV0 stands in for world object 0";
    EXPECT_EQ(ctx->addedObjects[0]->navObject, 1) << "NAVADD0 stands in for added object 0";
    EXPECT_EQ(ctx->addedObjects[1]->navObject, -1);
    // The snapshot keeps the pointer to the tree and not a copy, which is how CLOSE can put back
    // the same tree after another was installed.
    EXPECT_EQ(ctx->boneTreeSnapshot[0], tree);
    EXPECT_EQ(ctx->basePositions[0].y, 2.0f);
    EXPECT_EQ(tree->root->eulers.x, 0.0f) << "the tree is back in its rest pose";
    EXPECT_EQ(ctx->clipping, 1.0f);

    // A native replaces the object's tree and the scene moves it; the scene
    // has a voxel object and a face limit on an added object.
    ctx->worldBoneTrees[0] = replacement;
    // The object is the main scene's own, so this moves it there too, and CLOSE has to restore the
    // position from the values noted at OPEN.
    ctx->worldObjects[0]->position = {7, 8, 9};
    // Handed over to the scene: CLOSE deletes it and clears the pointer, so the test does not
    // delete it.
    ctx->voxelObject = newMeshObject();
    VertexBuffer* buffer = new VertexBuffer;
    VertexBuffer_construct(buffer);
    buffer->indexCount = 6;  // two faces; no arrays needed for the range
    // The range ends at index 3 where the buffer has 6, that is one face of two. The two reserved
    // values carry the unlimited range, 0 to 6, and after CLOSE the end is 6 again.
    VertexBufferSubset range = makeVertexBufferSubset();
    range.startIndex = 0;
    range.endIndex = 3;  // limited to the first of the two faces
    range.reserved[0] = 0;
    range.reserved[1] = 6;
    appendVertexBufferSubset(buffer, range);
    ctx->addedVertexBuffers[0] = buffer;
    r = run("secondarySceneCLOSE(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(ctx->worldBoneTrees[0], tree);
    EXPECT_EQ(ctx->worldObjects[0]->position.x, 1.0f);
    EXPECT_EQ(ctx->worldObjects[0]->position.z, 3.0f);
    EXPECT_EQ(ctx->boneTreeSnapshot[0], nullptr);
    EXPECT_EQ(ctx->voxelObject, nullptr);
    EXPECT_EQ(buffer->firstSubset->endIndex, 6) << "the face limit is undone";
    // The buffer was lent to the scene and is the test's to delete, so it is taken out of the
    // table first; TearDown would otherwise free a scene that points at it.
    ctx->addedVertexBuffers[0] = nullptr;
    deleteVertexBuffer(buffer);

    // A voxel object that an environment of the scene holds as its own mesh
    // is kept: the environment would be left on freed faces.
    MeshObject* voxel = newMeshObject();
    // The environment names the voxel object in its mesh entry, and the scene holds both. This is
    // the one difference from the first CLOSE, which deleted its voxel object.
    EnvPhysic* env = newEnvPhysic();
    env->meshEntries[0].mesh = voxel;
    env->meshCount = 1;
    ctx->envPhysics[5] = env;
    ctx->voxelObject = voxel;
    r = run("secondarySceneOPEN(3);\nsecondarySceneCLOSE(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(ctx->voxelObject, voxel);
    // Everything is unhooked before anything is deleted: the scene forgets the environment and the
    // voxel object, and the environment forgets its mesh. The voxel object is then freed by the
    // last call alone.
    ctx->envPhysics[5] = nullptr;
    ctx->voxelObject = nullptr;
    env->meshEntries[0].mesh = nullptr;
    env->meshCount = 0;
    destroyEnvPhysic(env);
    deleteMeshObject(voxel);
}

// Runs LOOP with and without the secondary marker and watches the scene's camera. The loop counter
// grows in both cases, so a camera that stays put cannot be explained by a LOOP that did not run.
TEST_F(SecondarySceneNatives, LoopTakesTheCameraStepOnlyWithTheSecondaryMarker)
{
    ScriptRunCapture r = run("secondarySceneLoad(3, \"a.pak\");\nsecondarySceneOPEN(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    SceneContext* ctx = secondarySceneAt(3)->scene;
    ASSERT_EQ(ctx->secondaryContext, 1);  // a package loaded as a secondary scene
    const Vector3 away = {-5, -5, -5};
    // A start value unlike the rig's eye of 1, 2, 3, so the camera step shows as a change. The
    // test does not fix the value the step produces.
    ctx->cameraEye = away;
    cameraRig.eye = {1, 2, 3};
    EXPECT_EQ(run("echoInt(secondarySceneLOOP(3));").output, "0\n");
    EXPECT_NE(ctx->cameraEye.x, away.x);
    EXPECT_EQ(intGlobal(secondarySceneAt(3)->machine, "loops"), 1);
    // Registered as main: no marker, no camera step; LOOP() still runs.
    ctx->cameraEye = away;
    // Registering as main clears the marker. LOOP and LOOPNoCamera both run the function, so the
    // counter goes from 1 to 3 while the eye stays at -5; unregistering brings the marker back.
    run("secondarySceneRegisterAsMain(3);\nsecondarySceneLOOP(3);\nsecondarySceneLOOPNoCamera(3);");
    EXPECT_EQ(ctx->secondaryContext, 0);
    EXPECT_FLOAT_EQ(ctx->cameraEye.x, away.x);
    EXPECT_EQ(intGlobal(secondarySceneAt(3)->machine, "loops"), 3);
    run("secondarySceneUnregisterAsMain(3);");
    EXPECT_EQ(ctx->secondaryContext, 1);
    EXPECT_EQ(mainScene.secondarySceneList.count, 0);
}

// The methods are built for values that can be traced: fill(a, 7) writes 70 and 72, returns 8 and
// adds 1 to `calls`, while bump() adds 100, so the total tells which of them ran. running() and
// deep() call back into scene 5 and so depend on the class being loaded under that number.
const char* kClassScript =
    "int calls;\n"
    "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n"
    "int fill(vector a, int k)\n{\na.x = k * 10;\na.z = k * 10 + 2;\ncalls = calls + 1;\nreturn k + 1;\n}\n"
    "float half(float x)\n{\nreturn x / 2.0;\n}\n"
    "int bump()\n{\ncalls = calls + 100;\nreturn 9;\n}\n"
    "int running()\n{\nreturn secondarySceneLOOP(5);\n}\n"
    "int deep(int k)\n{\nechoInt(k);\nsecondarySceneExecuteMethod(5, \"deep\", k + 1);\nreturn 0;\n}\n";

// The class script is the main scene's script slot 1 (a script line holds
// at most 256 characters).
class ClassScenes : public SecondarySceneNatives {
protected:
    // Stored with strdup because the slot holds a plain C string, which TearDown releases with
    // free once the scenes made from it are gone.
    void SetUp() override
    {
        SecondarySceneNatives::SetUp();
        mainScene.scriptTexts[1] = strdup(kClassScript);
    }
    void TearDown() override
    {
        SecondarySceneNatives::TearDown();
        std::free(mainScene.scriptTexts[1]);
        mainScene.scriptTexts[1] = nullptr;
    }
};

// Calls fill through the name declared by #class, and the script's own `values` then holds 70 and
// 72. half(3.0) gives 1 through the int form and 1.5 through the float form. secondarySceneExecute
// answers 0 although bump() returns 9, yet it did run: `calls` is 1 + 100 = 101.
TEST_F(ClassScenes, AClassMethodWritesAnArrayArgumentBack)
{
    ScriptRunCapture r =
        run("echoInt(secondarySceneClassFromScript(5, 1));\n"
            "echoInt(obj.fill(values, 7));\n"
            "echoFloat(values.x);\nechoFloat(values.z);\n"
            "echoFloat(obj.half(3.0));\n"
            "echoFloat(secondarySceneExecuteMethodFloat(5, \"half\", 3.0));\n"
            "echoInt(secondarySceneExecute(5, \"bump\"));\n",
            "#class obj 5\nvector values;\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // obj.half is rewritten into the int form of the call.
    EXPECT_EQ(r.output, "0\n8\n70\n72\n1\n1.5\n0\n");
    EXPECT_EQ(intGlobal(secondarySceneAt(5)->machine, "calls"), 101);
    EXPECT_EQ(mainScene.secondarySceneList.count, 1);  // the class is registered
}

// running() calls LOOP on the scene it belongs to and gets -1, while the same LOOP from outside
// gives 0. deep() prints its argument before calling itself, so the last number printed, 8, is the
// depth reached before a call was refused. The refusal ends the chain quietly and the run still
// succeeds.
TEST_F(ClassScenes, ACallPutsTheSceneOnTheStackForItsLength)
{
    ScriptRunCapture r =
        run("secondarySceneClassFromScript(5, 1);\n"
            "echoInt(secondarySceneExecuteMethod(5, \"running\"));\n"
            "echoInt(secondarySceneLOOP(5));\n"
            "secondarySceneExecuteMethod(5, \"deep\", 1);\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // Inside its call the scene is on the stack (its LOOP refused); the
    // ninth nested call is refused.
    EXPECT_EQ(r.output, "-1\n0\n1\n2\n3\n4\n5\n6\n7\n8\n");
}

// Looks the function up once and calls it by index: fill with 2 returns 3 and writes 22. An
// unknown name gives index -1, and calling with that index or with the unknown name answers 0.
// Those failed calls had 3 as argument, so the unchanged 22 shows that nothing was written.
TEST_F(ClassScenes, GetMethodThenCallByIndexRunsTheSameFunction)
{
    ScriptRunCapture r =
        run("secondarySceneClassFromScript(5, 1);\n"
            "m = secondarySceneGetMethod(5, \"fill\");\n"
            "echoInt(secondarySceneExecuteMethodPtr(5, m, values, 2));\n"
            "echoFloat(values.z);\n"
            "echoFloat(secondarySceneExecuteMethodFloatPtr(5, secondarySceneGetMethod(5, \"half\"), 5.0));\n"
            "echoInt(secondarySceneGetMethod(5, \"none\"));\n"
            "echoInt(secondarySceneExecuteMethodPtr(5, -1, values, 3));\n"
            "echoInt(secondarySceneExecuteMethod(5, \"none\", values, 3));\n"
            "echoFloat(values.z);\n",
            "vector values;\nint m;\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "3\n22\n2.5\n-1\n0\n0\n22\n");
    EXPECT_EQ(intGlobal(secondarySceneAt(5)->machine, "calls"), 1);
}

// Lets scene 3 call a method of scene 5 and checks that the device is handed back to scene 3, not
// to the main scene. A return to the main scene's managers would make the rest of the caller's
// LOOP() draw with the wrong textures.
TEST_F(ClassScenes, ANestedCallLeavesTheCallerWithItsOwnTextureManagers)
{
    mainScene.device = &renderDevice;
    // Notes the main scene's managers, which leaving the outermost scene binds again; this has to
    // happen before a secondary scene is entered.
    recordMainSceneSet(&renderDevice);
    ScriptRunCapture r = run("secondarySceneLoad(3, \"a.pak\");\nsecondarySceneClassFromScript(5, 1);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    SecondaryScene* caller = secondarySceneAt(3);
    // With shared textures, caller and main scene would use the same managers and the checks below
    // could not tell them apart.
    ASSERT_EQ(caller->sharedTextures, 0);
    // Scene 3 is running (entered) when it calls scene 5's method.
    SecondarySceneEntry entry;
    ASSERT_TRUE(enterSecondaryScene(3, &entry, true));
    EXPECT_EQ(renderDevice.sceneManager, caller->sceneTextures);
    // Makes it look as if the caller's LOOP() were the running function, since the native is
    // called from C++ here and not by a script.
    currentScriptFunction = caller->machine->loopFunction;
    const ScriptBinding* call = nativeRecordOf("float secondarySceneExecuteMethodFloat(...)");
    ASSERT_NE(call, nullptr);
    ASSERT_NE(call->floatRoutine, nullptr);
    // The cells follow the script call: scene number, method name, then the method's own argument.
    // half(9.0) gives 4.5, which proves that the nested method ran.
    ScriptVariable cells[16] = {};
    cells[0].type = kVarInt;
    cells[0].intValue = 5;
    char name[] = "half";
    cells[1].type = kVarText;
    cells[1].text = name;
    cells[1].count = sizeof name;
    cells[2].type = kVarFloat;
    cells[2].floatValue = 9.0f;
    EXPECT_FLOAT_EQ(call->floatRoutine(cells), 4.5f);
    EXPECT_EQ(renderDevice.sceneManager, caller->sceneTextures);
    EXPECT_EQ(renderDevice.lightmapManager, caller->lightmapTextures);
    EXPECT_EQ(renderDevice.lightmapAtlas.tiles, &caller->lightmapAtlas);
    EXPECT_EQ(currentScene, caller->scene);
    // Pairs with the enter call above and must come before TearDown, which expects a stack depth
    // of 0. The device pointer is cleared last, as it was set for this test only.
    leaveSecondaryScene(&entry);
    EXPECT_EQ(renderDevice.sceneManager, mainSceneTextures);
    EXPECT_EQ(currentScene, &mainScene);
    mainScene.device = nullptr;
}

// The method frees the scene whose code is running. Its return value 4 must still arrive, control
// must be back in the main scene, and the class must be off the registered list. The second call
// finds no scene 6 and answers 0.
TEST_F(SecondarySceneNatives, ACalleeThatFreesItsOwnSceneReturnsToTheCaller)
{
    const std::string script = "int bye()\n{\nsecondarySceneFree(6);\nreturn 4;\n}\n";
    ScriptRunCapture r = run("secondarySceneClassFromString(6, " + quoted(script) +
                             ");\n"
                             "echoInt(secondarySceneExecuteMethod(6, \"bye\"));\n"
                             "echoInt(secondarySceneExecuteMethod(6, \"bye\"));\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "4\n0\n");
    EXPECT_EQ(secondarySceneAt(6), nullptr);
    EXPECT_EQ(currentScene, &mainScene);
    EXPECT_EQ(mainScene.secondarySceneList.count, 0);
}

// Builds the job by hand and starts no reading thread, so the test alone decides when the package
// counts as read and can look at the state between two steps.
TEST_F(SecondarySceneNatives, AnOnTheFlyLoadFinishesInPassesAndReportsItsEnd)
{
    // A scene of 25 added objects whose package has been read: the frames
    // prepare 25 / 10 + 1 = 3 objects each.
    SecondaryScene* s = prepareSecondaryScene(40, false);
    ASSERT_NE(s, nullptr);
    s->scene->addedCount = 25;
    s->ready = 0;
    SecondaryLoadJob* job = newSecondaryLoadJob(s, folder.c_str(), "a.pak");
    ASSERT_NE(job, nullptr);
    appendSecondaryLoadJob(job);
    EXPECT_EQ(run("echoInt(secondarySceneLoadFinished(40));").output, "0\n");
    // Stands in for the reader's report that the package has been read. The release order makes
    // what was written before it visible to a thread that reads the status with acquire.
    job->status.store(0, std::memory_order_release);
    // One pass handles 3 of the 25 objects, so the job cannot be done yet and its status is 3. The
    // terminate call then completes the rest at once: the scene reports 1 and the queue is empty.
    finishQueuedSceneLoads();
    EXPECT_EQ(job->status.load(), 3);
    EXPECT_EQ(run("echoInt(secondarySceneLoadTerminate());\nechoInt(secondarySceneLoadFinished(40));").output,
              "0\n1\n");
    EXPECT_EQ(secondaryLoadJobs.count, 0);
    // The scene was given a count without any objects behind it, so the count goes back to 0
    // before TearDown frees it.
    s->scene->addedCount = 0;
}

// Queuing answers 0 even for the missing file; the failure shows only later, as -1 from
// LoadFinished. A normal load into the failed number 9 then succeeds and turns its answer from -1
// into 1.
TEST_F(SecondarySceneNatives, AnOnTheFlyLoadOfAPackageRunsAndAFailedOneReportsMinusOne)
{
    ScriptRunCapture r =
        run("echoInt(secondarySceneLoadOnTheFly(8, \"a.pak\"));\n"
            "echoInt(secondarySceneLoadOnTheFly(9, \"missing.pak\"));\n"
            "echoInt(secondarySceneLoadTerminate());\n"
            "echoInt(secondarySceneLoadFinished(8));\nechoInt(secondarySceneLoadFinished(9));\n"
            "secondarySceneOPEN(8);\n"
            "echoInt(secondarySceneLoad(9, \"a.pak\"));\nechoInt(secondarySceneLoadFinished(9));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n0\n1\n-1\n10\n0\n1\n");
    deferredSceneLoading = 0;
}

// Keeps compiles and a load on the fly going while 30 frames run. The printed order follows from
// the script: scene 4 opens in frame 5 (10), then CLOSE() prints the finished load (1) and opens
// scenes 8 (10) and 3 (20). Scene 3 is looped from the first frame although its compile may not be
// done, and that prints nothing.
TEST_F(SecondarySceneNatives, ThreadedCompilesAndLoadsOnTheFlyWhileTheMainScriptLoops)
{
    compileScriptsOnWorker.store(1);
    ScriptRunOptions options;
    options.frames = 30;
    ScriptRunCapture r = runScriptCaptured(
        "int frame;\nvoid OPEN()\n{\nsecondarySceneLoad(3, \"b.pak\");\nsecondarySceneLoadOnTheFly(8, \"a.pak\");\n}\n"
        "void LOOP()\n{\nframe = frame + 1;\nsecondarySceneLOOP(3);\nsecondarySceneLoadFinished(8);\n"
        "sceneDeferring();\nif (frame == 5)\n{\nsecondarySceneLoad(4, \"a.pak\");\nsecondarySceneOPEN(4);\n}\n}\n"
        "void CLOSE()\n{\nsecondarySceneLoadTerminate();\nechoInt(secondarySceneLoadFinished(8));\n"
        "secondarySceneOPEN(8);\nsecondarySceneOPEN(3);\n}\n",
        options);
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "10\n1\n10\n20\n");
    EXPECT_EQ(intGlobal(secondarySceneAt(4)->machine, "opened"), 1);
    // A global that outlives the run, reset here because the fixture does not do it.
    deferredSceneLoading = 0;
}

// The list does not look for duplicates: two registrations make two entries and two visits, and
// one unregister call removes one of them. Unregistering all must also clear the first pointer, or
// a later walk would follow freed entries.
TEST_F(SecondarySceneNatives, RegisteringTwiceVisitsTwiceAndUnregisterAllEmptiesTheList)
{
    ScriptRunCapture r =
        run("secondarySceneLoad(3, \"a.pak\");\nsecondarySceneRegister(3);\n"
            "secondarySceneRegister(3);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    int visits = 0;
    auto count = [&](SceneContext* ctx) { visits += ctx == secondarySceneAt(3)->scene ? 1 : 0; };
    forRegisteredSecondaryScenes(&mainScene, count);
    EXPECT_EQ(visits, 2);
    run("secondarySceneUnregister(3);");
    EXPECT_EQ(mainScene.secondarySceneList.count, 1);
    run("secondarySceneRegister(3);\nsecondarySceneUnregisterAll();");
    EXPECT_EQ(mainScene.secondarySceneList.count, 0);
    EXPECT_EQ(mainScene.secondarySceneList.first, nullptr);
}

// Shows which settings belong to the number and which to the shared context. Making 4 virtual is
// seen through 3, because virtualScene sits in the context both point at. Switching off duplicate
// clones for 3 leaves 4 at 1, as that flag is kept per scene number.
TEST_F(SecondarySceneNatives, DuplicatesShareTheContextAndKeepTheirOwnClones)
{
    ScriptRunCapture r =
        run("secondarySceneLoad(3, \"a.pak\");\nechoInt(secondarySceneDuplicate(4, 3));\n"
            "secondarySceneVirtualize(4, 1);\nsecondarySceneDuplicateClones(3, 0);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n");
    EXPECT_EQ(secondarySceneAt(4)->scene, secondarySceneAt(3)->scene);
    EXPECT_EQ(secondarySceneAt(4)->sourceScene, 3);
    EXPECT_EQ(secondarySceneAt(4)->duplicateClones, 1);
    EXPECT_EQ(secondarySceneAt(3)->duplicateClones, 0);
    EXPECT_EQ(secondarySceneAt(3)->scene->virtualScene, 1);
}

}  // namespace
