// The natives that read and edit a secondary scene's clones by number, as
// scripts call them, on a package made by the package tool
// with the demo floor and cube: the animation stored as given, the source
// rules for objects with vertex keys, the count rule, the shader slot
// cases, the bad numbers and the separate clones of duplicates; and the
// sleep, pack and wake of all of a scene's objects. GL-free.
#include <gtest/gtest.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "bindings/script_bindings.h"
#include "engine/engine_core.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/object_store.h"
#include "scene/program_switches.h"
#include "scene/scene_context.h"
#include "script/compiler/binding_table.h"
#include "script/runtime/run_script.h"
#include "tests/natives/native_record.h"

namespace {

std::string folder;

// Wraps the statements in the OPEN() of a complete script and runs it with a frame count of 0, so
// what a test sees printed comes from OPEN(). Globals and helpers go before it: v receives vector
// results, shade() is a function name that the shader natives can find, and echo1() prints through
// a script function. Text in `more` lands between these helpers and OPEN(), where further
// declarations belong.
ScriptRunCapture run(const std::string& statements, const std::string& more = "")
{
    ScriptRunOptions options;
    options.frames = 0;
    return runScriptCaptured("vector v;\nint shade()\n{\nreturn 0;\n}\nint echo1(int x)\n{\nreturn echoInt(x);\n}\n" +
                                 more + "\nvoid OPEN()\n{\n" + statements +
                                 "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n",
                             options);
}

// Gives each test a freshly loaded copy of the same package in scene number 3. The package is
// built once for the suite, because that starts an outside program, while the load is repeated so
// that clones edited by one test are gone in the next.
class SecondarySceneClones : public ::testing::Test {
protected:
    // The script runtime and the binding link are installed before anything is run, since run()
    // compiles scripts that call the natives. An ASSERT here returns from this function alone, so
    // a failed step also skips the steps below it.
    static void SetUpTestSuite()
    {
        installScriptRuntime();
        setEngineScriptLink({registerScriptBindings, scriptRunnerBindingTable});
        scriptRunnerBindingTable();
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kru-secondary-clones-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const std::string source = folder + "/scene.kru";
        std::ofstream(source) << "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        // KRU_PACK is a string literal supplied by the build and joins the literals beside it. The
        // single quotes keep each path one word for the shell. The tool's output is thrown away,
        // which is why the assertion below prints the command itself.
        const std::string command = "'" KRU_PACK "' --unchecked-script -o '" + folder + "/scene.pak' --script '" +
                                    source + "' --demo-geometry > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + folder + "'").c_str()); }
    // Puts the engine's globals back to a known start before loading: the main scene current,
    // compiling done without the worker, and an empty scene stack. The folder must be set before
    // the load, because the script passes the bare name scene.pak.
    void SetUp() override
    {
        currentScene = &mainScene;
        compileScriptsOnWorker.store(0);
        sceneStackDepth = 0;
        std::snprintf(packageFolder, sizeof packageFolder, "%s", folder.c_str());
        ScriptRunCapture r = run("echoInt(secondarySceneLoad(3, \"scene.pak\"));");
        ASSERT_EQ(r.output, "0\n") << r.errors;
        // Borrowed from slot 3, which owns the context; the pointer is good until TearDown frees
        // the slots.
        scene = secondarySceneAt(3)->scene;
        // The tests rely on this count: object 0 is the floor, object 1 the cube, and 2 is the
        // first number that names no world object.
        ASSERT_EQ(scene->worldCount, 2);  // FLOOR and CUBE
    }
    // Frees the whole range of scene numbers, not just 3, because some tests load or duplicate
    // into others such as 4, 5 and 6.
    void TearDown() override
    {
        for (int n = 0; n < kSecondaryScenes; ++n) freeSecondaryScene(n);
        currentScene = &mainScene;
    }
    SceneContext* scene = nullptr;
};

// Sets the pair twice on clone 4, which has no source object, and reads it back each time. The
// second round shows that nothing is clamped: a negative key stays -2 and an interpolation beyond
// 1 stays 1.5. The seven printed lines are the first setter's result 0 followed by two groups of
// three getters.
TEST_F(SecondarySceneClones, TheAnimationIsStoredAsGiven)
{
    ScriptRunCapture r =
        run("echoInt(setSecondaryCloneAnim(3, 4, 3, 7, 0.5));\necho1(getSecondaryCloneKey1(3, 4));\n"
            "echoInt(getSecondaryCloneKey2(3, 4));\nechoFloat(getSecondaryCloneInterpolate(3, 4));\n"
            "setSecondaryCloneAnim(3, 4, -2, 70000, 1.5);\necho1(getSecondaryCloneKey1(3, 4));\n"
            "echoInt(getSecondaryCloneKey2(3, 4));\nechoFloat(getSecondaryCloneInterpolate(3, 4));",
            "");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The keys are 16-bit: 70,000 keeps its low half (4,464).
    EXPECT_EQ(r.output, "0\n3\n7\n0.5\n-2\n4464\n1.5\n");
    // Setting a single pair of keys leaves this field at 0.
    EXPECT_EQ(scene->clones[4].twoPairs, 0);
}

// Both records of each key and interpolation getter read the clone (the
// second one is not reached by name).
TEST_F(SecondarySceneClones, TheSecondRecordsOfTheGettersReadTheSame)
{
    // The values are stored in the scene, so they are still there for the direct calls below,
    // after this run's program has ended.
    run("setSecondaryCloneAnim(3, 2, 5, 6, 0.25);");
    int key1 = 0, key2 = 0, interpolations = 0;
    // Walks the complete native table and compares the full signature text, since a lookup by name
    // would stop at one record. A matching record adds 1 only if its routine returns the stored
    // value, so a total of 2 proves both that two records exist and that both read the clone.
    for (int i = 0; i < kScriptNativeCount; ++i) {
        const ScriptBinding* b = scriptNativeAt(i);
        // Built anew for each record, so one routine cannot pass altered arguments to the next.
        // Cell 0 is the scene number and cell 1 the clone number.
        ScriptVariable cells[16] = {};
        cells[0].type = cells[1].type = kVarInt;
        cells[0].intValue = 3;
        cells[1].intValue = 2;
        const std::string text = b->text;
        if (text == "int getSecondaryCloneKey1(int scn,int clone)") key1 += b->intRoutine(cells) == 5;
        if (text == "int getSecondaryCloneKey2(int scn,int clone)") key2 += b->intRoutine(cells) == 6;
        if (text == "float getSecondaryCloneInterpolate(int scn,int clone)")
            interpolations += b->floatRoutine(cells) == 0.25f;
    }
    EXPECT_EQ(key1, 2);
    EXPECT_EQ(key2, 2);
    EXPECT_EQ(interpolations, 2);
}

// Gives the cube one vertex key, then tries three choices on slot 0: the plain form with the keyed
// cube, the morph form with the keyless floor, and the morph form with the cube. The first two
// leave the count at 0 and the third raises it to 1. All three return 0, so the return value does
// not tell whether the source was taken; the count does.
TEST_F(SecondarySceneClones, AKeyedWorldObjectTakesOnlyTheMorphForm)
{
    MeshObject* cube = scene->worldObjects[1];
    MeshObject_addKey(cube);
    ASSERT_EQ(cube->keyCount, 1);
    ScriptRunCapture r =
        run("echoInt(setSecondaryCloneWO(3, 0, 1));\necho1(getSecondaryNumClones(3));\n"
            "echoInt(setSecondaryCloneWOAsMorph(3, 0, 0));\necho1(getSecondaryNumClones(3));\n"
            "echoInt(setSecondaryCloneWOAsMorph(3, 0, 1));\necho1(getSecondaryNumClones(3));",
            "");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n0\n0\n0\n1\n");
    // Reads the slot directly, because the chosen object, its kind, the shadow default of 1 and
    // the -1 for no shader are set by the choice itself and not by the script.
    const CloneSlot& c = scene->clones[0];
    EXPECT_EQ(c.object, 1);
    EXPECT_EQ(c.sourceKind, 1);
    EXPECT_EQ(c.castShadow, 1);
    EXPECT_EQ(c.shader, -1);
    EXPECT_GT(c.height, 0.0f);  // the cube's bounding radius
}

// Follows the count through four choices. Slot 2 gives 3, slot 10 gives 11 (slot number plus one),
// and choosing slot 2 again leaves 11, so a lower slot does not shrink it. Slot 10 was placed and
// animated before it had a source: its z of 6 and its drawEnviro of 0 survive the choice, while
// key 9 and interpolation 0.7 are back at 0.
TEST_F(SecondarySceneClones, ChoosingASourceRaisesTheCountToTheSlotAndKeepsThePlacement)
{
    ScriptRunCapture r =
        run("setSecondaryCloneWO(3, 2, 0);\nechoInt(getSecondaryNumClones(3));\n"
            "setSecondaryClonePositionValues(3, 10, 4.0, 5.0, 6.0);\n"
            "setSecondaryCloneDrawEnviro(3, 10, 0);\nsetSecondaryCloneAnim(3, 10, 9, 9, 0.7);\n"
            "setSecondaryCloneWO(3, 10, 1);\necho1(getSecondaryNumClones(3));\n"
            "setSecondaryCloneWO(3, 2, 1);\necho1(getSecondaryNumClones(3));\n"
            "getSecondaryClonePosition(3, 10, v);\nechoFloat(v.z);\n"
            "echo1(getSecondaryCloneKey1(3, 10));\nechoFloat(getSecondaryCloneInterpolate(3, 10));\n"
            "setSecondaryCloneWO(3, 5, 2);\necho1(getSecondaryNumClones(3));",
            "");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // World object 2 does not exist: slot 5 stays free, the count 11.
    EXPECT_EQ(r.output, "3\n11\n11\n6\n0\n0\n11\n");
    EXPECT_EQ(scene->clones[10].drawEnviro, 0);
    EXPECT_EQ(scene->clones[5].object, -1);
}

// Tries slot numbers outside the table first (64 and -1, both refused with -1), then slot 5 while
// it is empty, then slot 5 in use with an unknown and with a known function. The last three return
// 0 whether or not a shader was attached, so the clone's fields have to be read to see the
// outcome.
TEST_F(SecondarySceneClones, TheShaderSlotCases)
{
    run("setSecondaryCloneWO(3, 1, 1);");
    ScriptRunCapture r =
        run("echoInt(setSecondaryCloneShader(3, 1, 64, \"shade\"));\n"
            "echoInt(setSecondaryCloneShader(3, 1, -1, \"shade\"));\n"
            "echoInt(setSecondaryCloneShader(3, 1, 5, \"shade\"));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n-1\n0\n");
    EXPECT_EQ(scene->clones[1].shader, -1);  // slot 5 is empty
    EXPECT_EQ(scene->clones[1].shaderFunction, nullptr);
    // Only the in-use mark is set, which is enough for the natives to accept slot 5; no effect is
    // loaded. The mark is cleared again at the end of the test, before TearDown frees the scene.
    scene->scriptShaders[5].inUse = 1;
    r = run("echoInt(setSecondaryCloneShaderShadowed(3, 1, 5, \"none\"));");
    EXPECT_EQ(r.output, "0\n");
    EXPECT_EQ(scene->clones[1].shadowShader, -1);  // the program has no such function
    r =
        run("echoInt(setSecondaryCloneShader(3, 1, 5, \"shade\"));\n"
            "echoInt(setSecondaryCloneShaderShadowed(3, 1, 5, \"shade\"));");
    EXPECT_EQ(r.output, "0\n0\n");
    // The clone stores an effect number, not the slot number the script gave: slot 5 becomes 1029,
    // for the plain and the shadowed shader alike.
    EXPECT_EQ(scene->clones[1].shader, 1029);
    EXPECT_EQ(scene->clones[1].shadowShader, 1029);
    // The program that set the functions has closed with its run: its
    // functions are off the clone again, the effect numbers stay.
    EXPECT_EQ(scene->clones[1].shaderFunction, nullptr);
    EXPECT_EQ(scene->clones[1].shadowShaderFunction, nullptr);
    scene->scriptShaders[5].inUse = 0;
}

// Mixes clone numbers out of range (16384 and -1), scene numbers out of range (8192 and -1) and
// scene 7, which is in range but empty. Setters, resets and the position getter answer -1, while
// the key and count getters answer 0, a value that a real clone can have too.
TEST_F(SecondarySceneClones, BadNumbersAreRefused)
{
    ScriptRunCapture r =
        run("echoInt(setSecondaryClonePositionValues(3, 16384, 1.0, 1.0, 1.0));\n"
            "echoInt(setSecondaryCloneScale(8192, 0, v));\n"
            "echoInt(setSecondaryCloneWO(7, 0, 0));\n"
            "echoInt(getSecondaryCloneKey1(3, -1));\n"
            "echoInt(getSecondaryNumClones(-1));\n"
            "echoInt(resetSecondaryClones(7));\n"
            "echoInt(getSecondaryClonePosition(3, 16384, v));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n-1\n-1\n0\n0\n-1\n-1\n");
}

// Edits slot 0 of scene 3 and of its duplicate 4 in turn and reads across. Scene 4 keeps x = -5
// and scale 1 although scene 3 was scaled to 2, and choosing slot 6 in scene 4 gives it a count of
// 7 while scene 3 stays at 1.
TEST_F(SecondarySceneClones, DuplicatesKeepSeparateClones)
{
    ScriptRunCapture r =
        run("echoInt(secondarySceneDuplicate(4, 3));\n"
            "setSecondaryCloneWO(3, 0, 1);\nsetSecondaryCloneWO(4, 0, 1);\n"
            "setSecondaryClonePositionValues(3, 0, 1.0, 2.0, 3.0);\n"
            "setSecondaryClonePositionValues(4, 0, -5.0, 0.0, 0.0);\n"
            "setSecondaryCloneScaleValues(3, 0, 2.0, 2.0, 2.0);\n"
            "getSecondaryClonePosition(4, 0, v);\nechoFloat(v.x);\n"
            "getSecondaryCloneScale(4, 0, v);\nechoFloat(v.x);\n"
            "getSecondaryClonePosition(3, 0, v);\nechoFloat(v.x);\n"
            "setSecondaryCloneWO(4, 6, 0);\nechoInt(getSecondaryNumClones(4));\n"
            "getSecondaryCloneScale(3, 0, v);\nechoFloat(v.y);\nechoInt(getSecondaryNumClones(3));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n-5\n1\n1\n7\n2\n1\n");
}

// Fills scenes 3, 5 and 6, where 6 duplicates 5, then empties scene 3 alone and afterwards all of
// them. Scene 3 is given a clone again in between, so the 0 after the second reset is not left
// over from the first. Placing slot 0 of scene 6 afterwards does not raise its count, as no source
// is chosen.
TEST_F(SecondarySceneClones, ResetsEmptyOneSceneOrEveryScene)
{
    ScriptRunCapture r =
        run("secondarySceneLoad(5, \"scene.pak\");\nsecondarySceneDuplicate(6, 5);\n"
            "setSecondaryCloneWO(3, 3, 0);\nsetSecondaryCloneWO(5, 1, 0);\nsetSecondaryCloneWO(6, 2, 0);\n"
            "echoInt(resetSecondaryClones(3));\nechoInt(getSecondaryNumClones(3));\n"
            "setSecondaryCloneWO(3, 0, 0);\n"
            "echoInt(resetAllScenesClones());\nechoInt(getSecondaryNumClones(3));\n"
            "setSecondaryClonePositionValues(6, 0, 1.0, 1.0, 1.0);\n"
            "echoInt(getSecondaryNumClones(6));\nechoInt(getSecondaryCloneKey1(6, 2));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n0\n0\n0\n0\n");
    EXPECT_EQ(secondarySceneAt(6)->scene->clones[2].object, -1);  // the duplicate's copy went too
}

// The vertex positions and face corners of an object.
std::vector<float> shape(const MeshObject* o)
{
    // An object whose arrays are absent gives an empty list instead of a crash, so a mesh that
    // failed to come back shows up as a difference. Corner numbers are turned into floats to share
    // one list, which is exact for values up to 16,777,216.
    std::vector<float> out;
    for (int v = 0; o->vertices && v < o->vertexCount; ++v)
        out.insert(out.end(), {o->vertices[v].pos.x, o->vertices[v].pos.y, o->vertices[v].pos.z});
    for (int f = 0; o->faces && f < o->faceCount; ++f)
        out.insert(out.end(), {float(o->faces[f].v[0]), float(o->faces[f].v[1]), float(o->faces[f].v[2])});
    return out;
}

// Entries of a folder tree (the swap files sit in a private folder inside).
int filesUnder(const std::string& path)
{
    // Folders add what they contain and not themselves, and a path that cannot be opened counts as
    // 0. The two dot entries must be skipped, or the recursion would visit the same folder without
    // end.
    DIR* d = opendir(path.c_str());
    if (!d) return 0;
    int n = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        n += e->d_type == DT_DIR ? filesUnder(path + "/" + name) : 1;
    }
    closedir(d);
    return n;
}

TEST_F(SecondarySceneClones, SleepThenAwakeRestoresEveryObject)
{
    // Two added objects of the main scene that scene 6 shares.
    MeshObject* boxes[2];
    // The widths differ (1 and 2), so two meshes restored into each other's place would not
    // compare equal. Both must be in the main scene before scene 6 is made from a text, as that
    // scene takes over the objects present at that time.
    for (int i = 0; i < 2; ++i) {
        boxes[i] = newMeshObject();
        buildCubeMesh(boxes[i], 1.0f + float(i), 2.0f, 3.0f);
        ASSERT_EQ(appendSceneAddedObject(&mainScene, boxes[i]), i);
    }
    ASSERT_EQ(run("echoInt(secondarySceneFromString(6, \"int n;\"));").output, "0\n");
    const std::string swap = folder + "/swap";
    ASSERT_EQ(mkdir(swap.c_str(), 0700), 0);
    // The folder is handed over with its closing slash. The counter is saved first and written
    // back at the end, since both are globals that later tests would inherit.
    setSwapFolder((swap + "/").c_str());
    const int savedCounter = swapFileCounter;
    resetSwapFileCounter();  // file mode, as the engine's start sets it
    std::vector<std::vector<float>> before;
    for (MeshObject* o : {boxes[0], boxes[1], scene->worldObjects[0], scene->worldObjects[1]})
        before.push_back(shape(o));
    // Puts both kinds of object to sleep through different scenes: the boxes through scene 6,
    // which shares them, and the floor and cube through scene 3. That makes 2 + 2 = 4 swap files.
    ScriptRunCapture r = run("echoInt(secondarySceneAddedSleep(6));\necho1(secondarySceneWorldPack(3));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n");
    EXPECT_EQ(boxes[0]->asleep, 1);
    EXPECT_EQ(boxes[1]->asleep, 1);
    EXPECT_EQ(scene->worldObjects[1]->asleep, 1);
    EXPECT_EQ(filesUnder(swap), 4);  // in file mode every object swapped out has its own file
    // The two extra calls use a scene number out of range and an empty one; both answer -1.
    r =
        run("echoInt(secondarySceneAddedAwake(6));\necho1(secondarySceneWorldAwake(3));\n"
            "echoInt(secondarySceneAddedSleep(8192));\necho1(secondarySceneWorldAwake(7));");
    EXPECT_EQ(r.output, "0\n0\n-1\n-1\n");
    std::vector<std::vector<float>> after;
    for (MeshObject* o : {boxes[0], boxes[1], scene->worldObjects[0], scene->worldObjects[1]})
        after.push_back(shape(o));
    // Compared without tolerance: sleeping stores the mesh and waking reads it back, so each
    // coordinate must return exactly.
    EXPECT_EQ(after, before);
    EXPECT_EQ(boxes[0]->asleep, 0);
    EXPECT_EQ(scene->worldObjects[1]->asleep, 0);
    EXPECT_EQ(filesUnder(swap), 0);  // read back and removed
    setSwapFolder(nullptr);
    swapFileCounter = savedCounter;
    // The sharing scene goes first, so that it does not hold pointers to deleted boxes. The main
    // scene's table and count are then cleared for the next test.
    freeSecondaryScene(6);
    for (int i = 0; i < 2; ++i) {
        deleteMeshObject(boxes[i]);
        mainScene.addedObjects[i] = nullptr;
    }
    mainScene.addedCount = 0;
}

}  // namespace
