// The generation-command and object-bank natives called from scripts:
// lines queued with DuzAzedovAdd run on the current scene with
// DuzAzedovDo (twice, the style reset after each run, the frame time back to
// one frame, the added objects the lines made recalculated, a secondary
// scene's lights applied and the device's put back), DuzAzedovClean empties
// the store; the banks and the replicate object keep copies of added
// objects and hand out placed copies.
#include <gtest/gtest.h>

#include <string>

#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "procgen/duzazedov_interpreter.h"
#include "procgen/modelling_state.h"
#include "render/device/render_device.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

using duzazedov_harness::resetScene;

class GenerationCommandNatives : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = currentScene;
        currentScene = resetScene();
    }
    void TearDown() override
    {
        currentScene = saved;
        resetScene();
    }
    // Runs statements in OPEN() and expects the echoed text.
    void expectRun(const std::string& globals, const std::string& statements, const std::string& expected)
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        EXPECT_EQ(r.output, expected) << statements << "\n" << r.errors;
    }
    MeshObject* box(SceneContext* scene, bool added, float size, Vector3 position)
    {
        return duzazedov_harness::appendBox(scene, "BOX", size, position, added);
    }
    SceneContext* saved = nullptr;
};

TEST_F(GenerationCommandNatives, LinesAreStoredRunTwiceAndCleaned)
{
    const std::string globals = "string text = \"STYLE2\\n\\n   ROT Y 90\\n\";\n";
    timeDT = 5.0f;
    expectRun(globals,
              "echoInt(DuzAzedovClean());echoInt(DuzAzedovAdd(\"ADD CUBE 2 1 1\"));echoInt(DuzAzedovAdd(text));"
              "echoInt(DuzAzedovDo());echoInt(DuzAzedovDo());",
              "0\n0\n0\n0\n0\n");
    // The script's line ends are CR LF: each line keeps its CR, the blank
    // line is a lone CR (CR is no blank), the indent is skipped. The run
    // drops the CRs, so the lone CR matches nothing.
    ASSERT_EQ(duzAzedovStoredLineCount(), 4);
    EXPECT_STREQ(duzAzedovStoredLine(0), "ADD CUBE 2 1 1");
    EXPECT_STREQ(duzAzedovStoredLine(1), "STYLE2\r");
    EXPECT_STREQ(duzAzedovStoredLine(2), "\r");
    EXPECT_STREQ(duzAzedovStoredLine(3), "ROT Y 90\r");
    // Two runs: two cubes, each turned; STYLE2 of the first run ended with it,
    // so the second cube is plain as well (a bevelled cube has more faces).
    ASSERT_EQ(mainScene.worldCount, 2);
    for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(mainScene.worldObjects[n]->faceCount, 12) << n;
        EXPECT_FLOAT_EQ(mainScene.worldObjects[n]->rotation.y, 90.0f) << n;
    }
    EXPECT_EQ(duzAzedovStyle, 0);
    EXPECT_FLOAT_EQ(timeDT, 1.0f);  // the time spent generating is no long frame

    expectRun("", "DuzAzedovClean();DuzAzedovDo();DuzAzedovAdd(\"\");", "");
    EXPECT_EQ(mainScene.worldCount, 2);        // nothing ran
    ASSERT_EQ(duzAzedovStoredLineCount(), 1);  // a text without a line feed is stored whole, even empty
    EXPECT_STREQ(duzAzedovStoredLine(0), "");
}

TEST_F(GenerationCommandNatives, AddedObjectsTheLinesMakeAreRecalculated)
{
    box(&mainScene, false, 1.0f, {5, 0, 0});
    mainScene.currentObject = 0;
    expectRun("", "DuzAzedovAdd(\"CONVERT TO ADDED\");DuzAzedovDo();", "");
    ASSERT_EQ(mainScene.addedCount, 1);
    const MeshObject* a = mainScene.addedObjects[0];
    // The world box is the recalculation's: the box at x = 5.
    EXPECT_NEAR(a->worldBox[0], 4.5f, 1e-4f);
    EXPECT_NEAR(a->worldBox[1], 5.5f, 1e-4f);
    EXPECT_GT(a->radius, 0.0f);

    // The same line through the engine routine alone leaves the box to the
    // next recalculation.
    duzAzedovAddedMode = 0;
    box(&mainScene, false, 1.0f, {-7, 0, 0});
    mainScene.currentObject = mainScene.worldCount - 1;
    duzAzedovRunLines(&mainScene);
    ASSERT_EQ(mainScene.addedCount, 2);
    EXPECT_NE(mainScene.addedObjects[1]->worldBox[0], -7.5f);
}

TEST_F(GenerationCommandNatives, ASecondarySceneRunsWithItsLightsAndTheDeviceGetsItsOwnBack)
{
    SceneContextPtr secondary = makeSceneContext();
    ASSERT_TRUE(secondary);
    secondary->lightCount = 1;
    secondary->lights[0].position = {1, 2, 3};
    secondary->lights[0].range = 4.0f;
    RenderDevice* device = mainScene.device ? mainScene.device : &renderDevice;
    const int savedCount = device->lightCount;
    const LightRecord savedLight = device->lights[0];
    device->lightCount = 2;
    setPointLight(device, 0, {9, 9, 9}, 1, 1, 1, 0.5f, 30.0f);
    box(secondary.get(), false, 1.0f, {0, 3, 0});
    secondary->currentObject = 0;
    currentScene = secondary.get();
    expectRun("", "DuzAzedovAdd(\"CONVERT TO ADDED\");DuzAzedovDo();", "");
    currentScene = &mainScene;
    ASSERT_EQ(secondary->addedCount, 1);
    EXPECT_EQ(mainScene.addedCount, 0);  // the lines ran on the current scene
    EXPECT_NEAR(secondary->addedObjects[0]->worldBox[2], 2.5f, 1e-4f);
    EXPECT_EQ(device->lightCount, 2);
    EXPECT_FLOAT_EQ(device->lights[0].position.x, 9.0f);
    EXPECT_FLOAT_EQ(device->lights[0].range, 30.0f);
    device->lightCount = savedCount;
    device->lights[0] = savedLight;
    for (int n = 0; n < secondary->addedCount; ++n) {
        deleteMeshObject(secondary->addedObjects[n]);
        secondary->addedObjects[n] = nullptr;
    }
    secondary->addedCount = 0;
    for (int n = 0; n < secondary->worldCount; ++n) {
        deleteMeshObject(secondary->worldObjects[n]);
        secondary->worldObjects[n] = nullptr;
    }
    secondary->worldCount = 0;
}

TEST_F(GenerationCommandNatives, BanksKeepCopiesAndHandOutPlacedCopies)
{
    MeshObject* source = box(&mainScene, true, 2.0f, {3, 4, 5});
    source->rotation = {0, 90, 0};
    MeshObject* small = newMeshObject();
    buildCubeMesh(small, 1, 1, 1);
    appendSceneAddedObject(&mainScene, small);
    ASSERT_NE(source->vertexCount, small->vertexCount);

    // Empty banks give -1 and add nothing; a bank index the table lacks leaves the bank.
    expectRun("",
              "echoInt(newObjectBank2());echoInt(newObjectReplicate());echoInt(setObjectBank3(99));"
              "echoInt(newObjectBank3());",
              "-1\n-1\n0\n-1\n");
    EXPECT_EQ(mainScene.addedCount, 2);

    expectRun("",
              "echoInt(setObjectBank1(1));echoInt(setObjectBank1(0));echoInt(newObjectBank1());"
              "echoInt(setObjectReplicate(1));",
              "0\n0\n2\n0\n");
    ASSERT_EQ(mainScene.addedCount, 3);
    const MeshObject* copy = mainScene.addedObjects[2];
    EXPECT_NE(copy, source);
    EXPECT_NE(copy, objectBank[0]);
    EXPECT_EQ(copy->vertexCount, source->vertexCount);  // the second fill replaced the first
    EXPECT_FLOAT_EQ(copy->position.x, 0.0f);
    EXPECT_FLOAT_EQ(copy->rotation.y, 0.0f);
    EXPECT_EQ(copy->modified, 1);
    EXPECT_FLOAT_EQ(source->position.x, 3.0f);  // the source stays where it was

    // A replica is the object as it was when the replicate object was set.
    const float x0 = small->vertices[0].pos.x;
    small->vertices[0].pos.x = 100.0f;
    expectRun("", "echoInt(newObjectReplicate());", "3\n");
    EXPECT_EQ(mainScene.addedObjects[3]->vertexCount, small->vertexCount);
    EXPECT_FLOAT_EQ(mainScene.addedObjects[3]->vertices[0].pos.x, x0);

    // The generation lines read the same banks.
    expectRun("", "DuzAzedovAdd(\"ADD OBJ1\");DuzAzedovDo();", "");
    ASSERT_EQ(mainScene.worldCount, 1);
    EXPECT_EQ(mainScene.worldObjects[0]->vertexCount, source->vertexCount);
}

}  // namespace
