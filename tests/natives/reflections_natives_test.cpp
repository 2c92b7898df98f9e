// The reflection natives called from scripts: the three switches of what a
// reflection shows, the world objects' reflection parameters (bad object
// and surface numbers change nothing), the interior function taken by name
// (an unknown name keeps the one set), and the bad input of
// renderReflectionSurface and drawEnviro refused before anything is drawn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/script_runner.h"
#include "mesh/mesh_object.h"
#include "renderers/render_settings.h"
#include "scene/scene_context.h"

namespace {

// Works on a scene of its own with two world objects and no device, so these tests reach stored
// settings and refusals, not drawing.
class ReflectionSwitchNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    MeshObject* objects[2] = {};

    void SetUp() override
    {
        saved = currentScene;
        currentScene = scene.get();
        for (MeshObject*& o : objects) {
            o = newMeshObject();
            appendSceneWorldObject(scene.get(), o);
        }
        objects[0]->planeCount = 2;
        objects[1]->planeCount = 9;  // more than the six surfaces a record holds
    }
    void TearDown() override
    {
        // The scene is emptied by hand before it is destroyed: the function taken from a finished
        // script is dropped, and each list entry is set to null before its object is deleted, so
        // the scene is not left pointing at freed objects.
        scene->drawFunctions = nullptr;
        for (int k = 0; k < 2; k++) {
            scene->worldObjects[k] = nullptr;
            deleteMeshObject(objects[k]);
        }
        scene->worldCount = 0;
        currentScene = saved;
    }
    // The script text declares interior() ahead of OPEN so that the statements can refer to it by
    // name. No frames are asked for, since the natives under test are called from OPEN.
    std::string run(const std::string& statements)
    {
        const std::string text = "int interior()\n{\nreturn 0;\n}\nvoid OPEN()\n{\n" + statements +
                                 "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        options.frames = 0;
        ScriptRunCapture r = runScriptCaptured(text, options);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
};

TEST_F(ReflectionSwitchNatives, TheThreeSwitchesOfWhatReflectionsShow)
{
    // Dynamic lights start switched on, so the first script turns them off and the other two on;
    // the second script reverses all three. The natives answer 0 in every case, which is why the
    // fields are read.
    EXPECT_EQ(scene->reflectDynamicLights, 1);
    EXPECT_EQ(run("echoInt(setupDrawReflectionsDynamicLights(0));echoInt(setupDrawReflectionsSecondaries(1));"
                  "echoInt(setupDrawReflectionsClones(1));"),
              "0\n0\n0\n");
    EXPECT_EQ(scene->reflectDynamicLights, 0);
    EXPECT_EQ(scene->reflectSecondaries, 1);
    EXPECT_EQ(scene->reflectClones, 1);
    run("setupDrawReflectionsDynamicLights(1);setupDrawReflectionsSecondaries(0);setupDrawReflectionsClones(0);");
    EXPECT_EQ(scene->reflectDynamicLights, 1);
    EXPECT_EQ(scene->reflectSecondaries, 0);
    EXPECT_EQ(scene->reflectClones, 0);
}

TEST_F(ReflectionSwitchNatives, ReflectionParametersOfOneSurfaceAndOfAll)
{
    // The bad cases sit just outside the ranges: surface 6 and -1 with six surfaces in a record,
    // object 2 and -1 with two objects in the scene.
    struct Case {
        const char* call;
        int object, surface;  // the surface that changes, -1 none
    } cases[] = {
        {"setReflectionParameter(0,1,4,0.002);", 0, 1},  {"setReflectionParameter(1,5,4,0.002);", 1, 5},
        {"setReflectionParameter(0,6,4,0.002);", 0, -1}, {"setReflectionParameter(0,-1,4,0.002);", 0, -1},
        {"setReflectionParameter(2,0,4,0.002);", 0, -1}, {"setReflectionParameter(-1,0,4,0.002);", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Cleared for each case, otherwise the values of an accepted call would still be there
        // when the refused ones are checked.
        for (MeshObject* o : objects)
            for (int i = 0; i < 6; i++) o->planeNb[i] = 0, o->planeStep[i] = 0;
        // Cuts off the closing semicolon so that the call can stand inside echoInt( ... );
        EXPECT_EQ(run(std::string("echoInt(") + std::string(c.call).substr(0, std::string(c.call).size() - 1) + ");"),
                  "0\n");
        for (int k = 0; k < 2; k++)
            for (int i = 0; i < 6; i++) {
                // All twelve surfaces of both objects are compared, so a write to the wrong object
                // or surface is noticed too.
                const bool changed = k == c.object && i == c.surface;
                EXPECT_EQ(objects[k]->planeNb[i], changed ? 4 : 0) << k << " " << i;
                EXPECT_FLOAT_EQ(objects[k]->planeStep[i], changed ? 0.002f : 0.0f) << k << " " << i;
            }
    }
    // All: the object's surfaces (two), and at most six.
    run("setReflectionParameterAll(0,3,0.5);setReflectionParameterAll(1,2,0.25);setReflectionParameterAll(7,1,1);");
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(objects[0]->planeNb[i], i < 2 ? 3 : 0) << i;
        EXPECT_EQ(objects[1]->planeNb[i], 2) << i;
        EXPECT_FLOAT_EQ(objects[1]->planeStep[i], 0.25f) << i;
    }
}

TEST_F(ReflectionSwitchNatives, TheInteriorFunctionByName)
{
    EXPECT_EQ(run("echoInt(setFuncDrawReflectionInterior(\"interior\"));"), "0\n");
    EXPECT_NE(scene->drawFunctions, nullptr);
    // Cleared by hand so that the next check can only pass if the second script sets it again.
    scene->drawFunctions = nullptr;
    // Both calls are in one script, so the unknown name meets a function that is already set.
    run("setFuncDrawReflectionInterior(\"interior\");setFuncDrawReflectionInterior(\"nothing\");");
    EXPECT_NE(scene->drawFunctions, nullptr);  // the unknown name kept it
    run("setFuncDrawReflectionInterior(\"interior\");resetDrawFunctions();");
    EXPECT_EQ(scene->drawFunctions, nullptr);
}

TEST_F(ReflectionSwitchNatives, BadReflectionAndEnvironmentInputIsRefused)
{
    // The surface calls fail on the surface number, a plane of four zeros, a negative last
    // argument and an infinite plane number; the drawEnviro calls on a position with plus or minus
    // infinity. The infinities are made by dividing by a variable that holds zero.
    const char* calls[] = {
        "echoInt(renderReflectionSurface(50037,64,64,0,1,0,0,1));",
        "echoInt(renderReflectionSurface(50059,64,64,0,1,0,0,1));",
        "echoInt(renderReflectionSurface(50038,64,64,0,0,0,0,1));",
        "echoInt(renderReflectionSurface(50038,64,64,0,1,0,0,-1));",
        "float w;\nw=0.0;\nechoInt(renderReflectionSurface(50038,64,64,0,1.0/w,0,0,1));",
        "vector p;\nfloat w;\nw=0.0;\np.x=1.0/w;\nechoInt(drawEnviro(2,p));",
        "vector p;\nfloat w;\nw=0.0;\np.y=-1.0/w;\nechoInt(drawEnviro(9,p));",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        EXPECT_EQ(run(call), "0\n");
        // The flag must be down after a refusal; left raised, it would tell later code that a
        // reflection surface is still being drawn.
        EXPECT_EQ(reflectionSurfaceDrawing, 0);
    }
}

}  // namespace
