// Objects a secondary scene shares with the scene it was made on, and the
// current scene when scenes go, as scripts meet them: the
// owner's replacement, restore or drop of a shared object ends the borrow
// (the borrower sees no object), the borrower's own changes copy and leave
// the owner's object alone, a scene's release frees only what it owns, a
// shared load that fails shares nothing, and a scene freed or remade while
// current hands the current scene back (to the main scene, or to the scene
// a class is registered with). Each script used a freed object or scene
// before: the sanitizer build runs them. GL-free.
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
#include "script/runtime/run_script.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"

namespace {

std::string folder;

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A package made by the package tool from a script (with the demo floor and
// cube as world objects when asked).
void pack(const std::string& package, const std::string& script, bool geometry)
{
    const std::string source = package + ".kru";
    writeText(source, script);
    const std::string command = "'" KRU_PACK "' -o '" + package + "' --script '" + source + "'" +
                                (geometry ? " --demo-geometry" : "") + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

const std::string kEmptyScene = quoted("void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");

// Runs the statements in OPEN() of a main script.
ScriptRunCapture run(const std::string& statements, const std::string& globals = "")
{
    return runOpenBody(globals, statements);
}

// The vertex count of a 1 x 1 x 1 cube as the primitive builder makes it:
// every case compares the shared objects with a cube the main scene made.
int cubeVertices()
{
    ScriptRunCapture r = run("echoInt(getAddednv(newCube(1.0, 1.0, 1.0)));\nrestoreBaseAdded();");
    return std::atoi(r.output.c_str());
}

class SceneObjectSharing : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        installScriptRuntime();
        setEngineScriptLink({registerScriptBindings, scriptRunnerBindingTable});
        scriptRunnerBindingTable();
        char pattern[] = "/tmp/kru-sharing-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const std::string rest = "void LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        pack(folder + "/geo.pak", "void OPEN()\n{\n}\n" + rest, true);
        pack(folder + "/a.pak", "int a;\nvoid OPEN()\n{\na = 10;\n}\n" + rest, false);
        pack(folder + "/b.pak", "int b;\nvoid OPEN()\n{\nb = 20;\n}\n" + rest, false);
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + folder + "'").c_str()); }
    void SetUp() override
    {
        currentScene = &mainScene;
        compileScriptsOnWorker.store(0);
        sceneStackDepth = 0;
        std::snprintf(packageFolder, sizeof packageFolder, "%s", folder.c_str());
        mainScene.baseAddedCount = 0;
        cube = cubeVertices();
        ASSERT_GT(cube, 0);
    }
    void TearDown() override
    {
        for (int n = 0; n < kSecondaryScenes; ++n) freeSecondaryScene(n);
        currentScene = &mainScene;
        run("restoreBaseAdded();");  // the main scene's added objects
        EXPECT_EQ(sceneStackDepth, 0);
    }
    int cube = 0;
};

// ---- the owner changes what it lent ----

TEST_F(SceneObjectSharing, TheOwnersReplacementEndsThatBorrowOnly)
{
    ScriptRunCapture r =
        run("newCube(1.0, 1.0, 1.0);\nnewCube(1.0, 1.0, 1.0);\n"
            "echoInt(secondarySceneFromString(1, " +
            kEmptyScene +
            "));\n"
            "echoInt(modifyObject(0, 3, 1));\n"
            "echoInt(secondarySceneAddedSleep(1));\nechoInt(secondarySceneAddedAwake(1));\n"
            "sceneSet(1);\nechoInt(getAddednv(0));\nechoInt(getAddednv(1));\n"
            "sceneSet(-1);\nechoInt(getAddednv(0));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n0\n0\n0\n" + std::to_string(cube) + "\n3\n");
    SceneContext* ctx = secondarySceneAt(1)->scene;
    EXPECT_EQ(ctx->addedObjects[0], nullptr);
    EXPECT_EQ(ctx->addedObjects[1], mainScene.addedObjects[1]);
}

TEST_F(SceneObjectSharing, TheOwnersRestoreEndsEveryBorrowOfWhatItReplaced)
{
    ScriptRunCapture r =
        run("newCube(1.0, 1.0, 1.0);\nnewObjectWorld(4, 2);\nbackupSceneData();\n"
            "secondarySceneFromString(1, " +
            kEmptyScene +
            ");\n"
            "restoreSceneData();\n"
            "secondarySceneAddedSleep(1);\nsecondarySceneWorldSleep(1);\n"
            "secondarySceneAddedAwake(1);\nsecondarySceneWorldAwake(1);\n"
            "secondarySceneLOOP(1);\n"
            "sceneSet(1);\nechoInt(getAddednv(0));\nechoInt(getWorldnv(0));\nsceneSet(-1);\n"
            "echoInt(getAddednv(0));\nechoInt(getWorldnv(0));\ncleanSceneData();");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n" + std::to_string(cube) + "\n4\n");
    mainScene.worldCount = 0;
    deleteMeshObject(mainScene.worldObjects[0]);
    mainScene.worldObjects[0] = nullptr;
}

// ---- the borrower changes what it borrowed ----

TEST_F(SceneObjectSharing, ABorrowersReplacementIsItsOwnAndLeavesTheOwnersObject)
{
    ScriptRunCapture r =
        run("newCube(1.0, 1.0, 1.0);\nnewCube(1.0, 1.0, 1.0);\n"
            "secondarySceneFromString(1, " +
            kEmptyScene +
            ");\n"
            "sceneSet(1);\nechoInt(modifyObject(0, 3, 1));\nechoInt(getAddednv(0));\n"
            "sceneSet(-1);\nechoInt(getAddednv(0));\nechoInt(getAddednv(1));\n"
            "secondarySceneFree(1);\nechoInt(getAddednv(0));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    const std::string c = std::to_string(cube);
    EXPECT_EQ(r.output, "0\n3\n" + c + "\n" + c + "\n" + c + "\n");
}

TEST_F(SceneObjectSharing, ABorrowersRestoreAndDropLeaveTheOwnersObjects)
{
    ScriptRunCapture r =
        run("newCube(1.0, 1.0, 1.0);\nnewCube(1.0, 1.0, 1.0);\nnewObjectWorld(4, 2);\n"
            "secondarySceneFromString(1, " +
            kEmptyScene +
            ");\n"
            "sceneSet(1);\nbackupSceneData();\nnewCube(2.0, 2.0, 2.0);\n"
            "restoreBaseAdded();\nechoInt(nbWOADD());\nrestoreSceneData();\n"
            "modifyObject(1, 5, 2);\nsceneSet(-1);\ncleanSceneData();\n"
            "echoInt(getAddednv(0));\nechoInt(getAddednv(1));\nechoInt(getWorldnv(0));\n"
            "secondarySceneFree(1);\nechoInt(nbWOADD());\nechoInt(getAddednv(1));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    const std::string c = std::to_string(cube);
    EXPECT_EQ(r.output, "2\n" + c + "\n" + c + "\n4\n2\n" + c + "\n");
    mainScene.worldCount = 0;
    deleteMeshObject(mainScene.worldObjects[0]);
    mainScene.worldObjects[0] = nullptr;
}

// ---- scenes that go ----

TEST_F(SceneObjectSharing, FreeingALendingSceneEndsTheBorrowsOfItsObjects)
{
    ScriptRunCapture r =
        run("echoInt(secondarySceneLoad(2, \"geo.pak\"));\nsceneSet(2);\nechoInt(nbWO());\n"
            "secondarySceneFromString(1, " +
            kEmptyScene +
            ");\nsceneSet(-1);\n"
            "secondarySceneFree(2);\n"
            "secondarySceneWorldSleep(1);\nsecondarySceneWorldAwake(1);\nsecondarySceneLOOP(1);\n"
            "sceneSet(1);\nechoInt(getWorldnv(0));\nechoInt(getWorldnv(1));\nsceneSet(-1);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n2\n0\n0\n");
    SceneContext* ctx = secondarySceneAt(1)->scene;
    EXPECT_EQ(ctx->worldObjects[0], nullptr);
    EXPECT_EQ(ctx->worldObjects[1], nullptr);
}

// Sharing again into an occupied slot takes the owner's tables as they are
// now: nothing borrowed is left past the new counts.
TEST_F(SceneObjectSharing, SharingAgainLeavesNothingBorrowedPastTheNewCounts)
{
    ScriptRunCapture r =
        run("newCube(1.0, 1.0, 1.0);\nnewCube(1.0, 1.0, 1.0);\nnewCube(1.0, 1.0, 1.0);\n"
            "secondarySceneFromString(1, " +
            kEmptyScene +
            ");\n"
            "restoreBaseAdded();\nnewCube(1.0, 1.0, 1.0);\n"
            "echoInt(secondarySceneFromString(1, " +
            kEmptyScene +
            "));\n"
            "sceneSet(1);\nechoInt(nbWOADD());\nsceneSet(-1);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n1\n");
    SceneContext* ctx = secondarySceneAt(1)->scene;
    EXPECT_EQ(ctx->addedObjects[0], mainScene.addedObjects[0]);
    for (int i = 1; i < kSceneAddedObjects; ++i) ASSERT_EQ(ctx->addedObjects[i], nullptr) << i;
    for (int i = 1; i < kSceneAddedObjects; ++i) ASSERT_EQ(ctx->addedBorrowed[i], 0) << i;
}

// ---- the load that shares ----

TEST_F(SceneObjectSharing, ASharedLoadThatFailsSharesNothing)
{
    ScriptRunCapture r =
        run("newCube(1.0, 1.0, 1.0);\n"
            "echoInt(secondarySceneLoadSharedTexturesAndObjects(3, \"\"));\n"
            "echoInt(secondarySceneLoadSharedTexturesAndObjects(3, \"missing.pak\"));\n"
            "echoInt(secondarySceneAddedSleep(3));\nechoInt(secondarySceneAddedAwake(3));\n"
            "echoInt(getAddednv(0));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n-1\n-1\n-1\n" + std::to_string(cube) + "\n");
    EXPECT_EQ(secondarySceneAt(3), nullptr);
}

TEST_F(SceneObjectSharing, ASharedLoadsBaseDropKeepsTheOwnersObjects)
{
    ScriptRunCapture r =
        run("newCube(1.0, 1.0, 1.0);\nnewCube(1.0, 1.0, 1.0);\n"
            "echoInt(secondarySceneLoadSharedTexturesAndObjects(3, \"geo.pak\"));\n"
            "sceneSet(3);\nrestoreBaseAdded();\nechoInt(nbWOADD());\nnewCube(1.0, 1.0, 1.0);\n"
            "restoreBaseAdded();\nsceneSet(-1);\n"
            "echoInt(secondarySceneAddedSleep(3));\nechoInt(secondarySceneAddedAwake(3));\n"
            "echoInt(getAddednv(0));\nechoInt(getAddednv(1));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    const std::string c = std::to_string(cube);
    EXPECT_EQ(r.output, "0\n2\n0\n0\n" + c + "\n" + c + "\n");
}

// ---- the current scene when scenes go ----

TEST_F(SceneObjectSharing, FreeingTheCurrentClassSceneGoesBackToTheSceneHoldingIt)
{
    ScriptRunCapture r = run("secondarySceneClassFromString(1, " + kEmptyScene +
                             ");\nsceneSet(1);\n"
                             "secondarySceneFree(1);\nechoInt(sceneGet());\nechoInt(nbWO());\n"
                             "newCube(1.0, 1.0, 1.0);\nechoInt(nbWOADD());");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n0\n1\n");
    EXPECT_EQ(currentScene, &mainScene);
    // A class made while scene 2 was current is held by scene 2.
    r = run("secondarySceneLoad(2, \"a.pak\");\nsceneSet(2);\nsecondarySceneClassFromString(1, " + kEmptyScene +
            ");\nsceneSet(1);\nsecondarySceneFree(1);\nechoInt(sceneGet());\nechoInt(nbWOADD());\nsceneSet(-1);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "2\n0\n");
}

TEST_F(SceneObjectSharing, ReloadingTheCurrentSceneGoesBackToTheMainScene)
{
    ScriptRunCapture r =
        run("secondarySceneLoad(3, \"a.pak\");\nsceneSet(3);\n"
            "echoInt(secondarySceneLoad(3, \"b.pak\"));\nechoInt(sceneGet());\n"
            "newCube(1.0, 1.0, 1.0);\nechoInt(nbWOADD());");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n-1\n1\n");
}

// A scene's LOOP() frees the scene its caller had made current: the caller
// comes back to that scene's holder, the main scene.
TEST_F(SceneObjectSharing, AStepThatFreesTheCallersCurrentSceneReturnsToItsHolder)
{
    const std::string loop = quoted("void LOOP()\n{\nsecondarySceneFree(5);\n}\n");
    ScriptRunCapture r = run("secondarySceneFromString(6, " + loop +
                             ");\n"
                             "secondarySceneClassFromString(5, " +
                             kEmptyScene +
                             ");\nsceneSet(5);\n"
                             "secondarySceneLOOP(6);\nechoInt(sceneGet());\nnewCube(1.0, 1.0, 1.0);\n"
                             "echoInt(nbWOADD());");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "-1\n1\n");
    EXPECT_EQ(secondarySceneAt(5), nullptr);
}

// The class is remade from script slot 1 of the scene it replaces, which is
// current: the text is kept across the release and the new class is held
// by the main scene.
TEST_F(SceneObjectSharing, AClassRemadeOverTheCurrentSceneUsesNothingFreed)
{
    ScriptRunCapture r = run("echoInt(secondarySceneClassFromString(3, " + kEmptyScene + "));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    SceneContext* ctx = secondarySceneAt(3)->scene;
    ctx->scriptTexts[1] = strdup("int twice(int k)\n{\nreturn k * 2;\n}\n");
    r =
        run("sceneSet(3);\nechoInt(secondarySceneClassFromScript(3, 1));\nechoInt(sceneGet());\n"
            "echoInt(secondarySceneExecuteMethod(3, \"twice\", 21));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n-1\n42\n");
    EXPECT_EQ(mainScene.secondarySceneList.count, 1);
}

}  // namespace
