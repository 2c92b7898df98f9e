// The scene-core natives called from scripts: the water-effect and
// day-light-spot switches, sleep, pack and wake on good and bad numbers, and
// the world object that holds or is nearest to a vector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "app/script_runner.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

namespace {

// Calls scene natives from one-off scripts and checks both the printed results and the fields they
// change in the scene. The fixture makes a fresh scene current for the test and puts the saved one
// back afterwards. That scene outlives the single run() calls, so switches and objects set by one
// script are still there for the next. Objects belong to the fixture, and the scene tables only
// point at them.
class SceneCoreNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    std::deque<MeshObject> objects;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
    }
    void TearDown() override
    {
        currentScene = saved;
        // MeshObject_allocate gave the world objects their storage, so release comes before
        // destruct.
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
    }
    // Runs OPEN() with the statements; returns what echoInt printed.
    std::string run(const std::string& statements)
    {
        const std::string text = "void OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        // The statements under test sit in OPEN() and LOOP() is empty, so no frames are asked for.
        options.frames = 0;
        ScriptRunCapture r = runScriptCaptured(text, options);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
    // Appends an object at the next world number, so the first call in a test makes object 0. The
    // box spans the given x range and 0 to 10 in y and z, with the position at its centre.
    MeshObject& addWorld(int kind, float minX, float maxX)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        MeshObject_allocate(&o, 3, 1);
        o.kind = kind;
        const float box[6] = {minX, maxX, 0, 10, 0, 10};
        for (int i = 0; i < 6; i++) o.worldBox[i] = box[i];
        o.position = {(minX + maxX) / 2, 5, 5};
        scene->worldObjects[scene->worldCount++] = &o;
        return o;
    }
};

TEST_F(SceneCoreNatives, WaterEffectAndDayLightSpot)
{
    struct Case {
        int onoff;
        int on, second;
    } water[] = {{2, 1, 1}, {1, 1, 0}, {0, 0, 0}, {5, 0, 0}};
    for (const Case& c : water) {
        // No case expects 7, so a call that leaves either field unwritten fails.
        scene->waterEffectOn = scene->waterEffectSecondLayer = 7;
        EXPECT_EQ(run("echoInt(setWaterEffect(" + std::to_string(c.onoff) + "));"), "0\n");
        EXPECT_EQ(scene->waterEffectOn, c.on) << c.onoff;
        EXPECT_EQ(scene->waterEffectSecondLayer, c.second) << c.onoff;
    }
    run("setDayLightSpot(1);");
    EXPECT_EQ(scene->dayLightSpotOn, 1);
    // The switch is on from the run before, so the 0 shows that 2 really turns it off.
    run("setDayLightSpot(2);");
    EXPECT_EQ(scene->dayLightSpotOn, 0);
}

TEST_F(SceneCoreNatives, SleepPackAndWake)
{
    addWorld(kMeshKindEmpty, 0, 10);
    objects.emplace_back();
    MeshObject_construct(&objects.back());
    scene->addedObjects[0] = &objects.back();
    scene->addedCount = 1;
    // One object exists in each table, so 1 is the first number past the end. Bad numbers print 0
    // just as good ones do below, which leaves the touched flags to show whether a call acted.
    EXPECT_EQ(run("echoInt(AddedSleep(-1)); echoInt(AddedPack(1)); echoInt(AddedAwake(8192));"
                  "echoInt(WorldSleep(1)); echoInt(WorldPack(-7)); echoInt(WorldAwake(100000));"),
              "0\n0\n0\n0\n0\n0\n");
    EXPECT_EQ(scene->addedSwapTouched[0], 0);
    EXPECT_EQ(scene->worldSwapTouched[0], 0);
    EXPECT_EQ(run("echoInt(AddedSleep(0)); echoInt(WorldPack(0)); echoInt(WorldAwake(0));"), "0\n0\n0\n");
    EXPECT_EQ(scene->addedSwapTouched[0], 1);
    EXPECT_EQ(scene->worldSwapTouched[0], 1);
}

TEST_F(SceneCoreNatives, InsiderAndCloser)
{
    EXPECT_EQ(run("vector v = {5, 5, 5};\nechoInt(getWOInsider(v));\nechoInt(worldCloser(v));"), "-1\n-1\n");
    addWorld(kMeshKindEmpty, 0, 10);
    addWorld(kMeshKindEmpty, 100, 110);
    EXPECT_EQ(run("vector v = {105, 5, 5};\nechoInt(getWOInsider(v));\nechoInt(worldCloser(v));"), "1\n1\n");
    // x = 40 lies in neither box, so getWOInsider gives -1. The centres are at 5 and 105, that is
    // 35 and 65 away, so object 0 is nearest.
    EXPECT_EQ(run("vector v = {40, 5, 5};\nechoInt(getWOInsider(v));\nechoInt(worldCloser(v));"), "-1\n0\n");
}

}  // namespace

namespace {

// A change of the super-render state puts the scene's three render modes
// back to the default render mode (the main scene's); asking for the state
// the scene already has changes nothing.
TEST_F(SceneCoreNatives, ToggleSuperRenduResetsTheRenderModesOnAChange)
{
    // mainScene is a global that outlives the fixture, so its mode is saved here and put back at
    // the end.
    const int32_t savedMain = mainScene.renderMode;
    mainScene.renderMode = 1;
    struct Step {
        const char* call;
        const char* result;
        int32_t mode;  // each of the three modes after the call
    } steps[] = {
        {"ToggleSuperRendu(1)", "1\n", 1},
        {"ToggleSuperRendu(1)", "-1\n", 3},
        {"ToggleSuperRendu(0)", "1\n", 1},
    };
    // The order of the steps matters, since the super-render state carries over: the second call
    // repeats the first and gives -1. The modes start at 3 each time, so a reset to the main
    // scene's 1 can be told from no change.
    for (const Step& st : steps) {
        scene->renderMode = scene->renderModeInterior = scene->renderModeDynamic = 3;
        EXPECT_EQ(run(std::string("echoInt(") + st.call + ");"), st.result) << st.call;
        EXPECT_EQ(scene->renderMode, st.mode) << st.call;
        EXPECT_EQ(scene->renderModeInterior, st.mode) << st.call;
        EXPECT_EQ(scene->renderModeDynamic, st.mode) << st.call;
    }
    mainScene.renderMode = savedMain;
}

}  // namespace
