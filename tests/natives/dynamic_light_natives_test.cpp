// The script light natives through scripts, over a floor and a cube in a GL
// surface: good calls draw and answer 1, bad arguments (non-finite values,
// textures that name nothing, secondary scenes that do not exist, the light
// table full) answer 0 and draw nothing; the shadows for the scripts'
// lighting answer 1, 0 and -1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/script_runner.h"
#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "renderers/script_shadows.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/daylit_world.h"

namespace {

struct DynamicLightNatives : drawtest::DrawTest {
    SceneContext* s = &mainScene;
    SceneContext* saved = currentScene;
    RenderDevice* savedDevice = mainScene.device;

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(daylit::setUpFloorAndCube(*this, s));
        mat4Identity(&s->sceneView);
        // The view values the scene's construction gives (the program's main
        // scene is constructed by some tests and not by others): the base of
        // the effects' camera and the shadow distance.
        mat4Identity(&s->effectBaseMatrix);
        s->occlusionRange = s->occlusionRangeSecond = 10000.0f;
        for (int j = 0; j < s->worldCount; j++) setObjectFrameVisible(s->worldObjects[j], 1);
        for (int i = 8; i < 21; ++i) ASSERT_TRUE(createSecondarySurface(d, i, 128, 128));
        d->stencilAvailable = true;
        d->lightCount = 0;
        s->renderMode = 1;
        s->renderModeDynamic = 1;
        createBuiltInEffects(s);
        currentScene = s;
    }
    void TearDown() override
    {
        releaseBuiltInEffects(s);
        daylit::releaseWorld(s);
        s->device = savedDevice;
        currentScene = saved;
        DrawTest::TearDown();
    }
    // The LOOP body run once; its output.
    std::string run(const std::string& body)
    {
        ScriptRunOptions options;
        options.frames = 1;
        ScriptRunCapture r = runScriptCaptured(
            "void OPEN()\n{\n}\nvoid LOOP()\n{\nvector p;\nvector c;\nvector v;\np.z=8;c.x=1;c.y=1;c.z=1;v.y=-1;\n" +
                body + "\n}\nvoid CLOSE()\n{\n}\n",
            options);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
};

TEST_F(DynamicLightNatives, LightsDrawAndBadArgumentsAreRefused)
{
    struct Case {
        const char* call;
        const char* output;
        bool draws;
    } cases[] = {
        {"echoInt(drawLight(p,c,0.5,0));", "1\n", true},
        {"echoInt(drawLight(p,c,0.5,1));", "1\n", true},
        {"echoInt(drawLightWithRange(p,c,0,12,0));", "1\n", true},  // attenuation 0 is not infinite
        {"echoInt(drawSpotLight(p,c,0.5,v,0));", "1\n", true},
        {"echoInt(drawSpotLightWithRange(p,c,0.5,12,v,1));", "1\n", true},
        {"echoInt(drawSpotMap(p,c,0.5,v,1,0));", "1\n", true},
        {"echoInt(drawSpotMapWithRange(p,c,0.5,10,v,1,1));", "1\n", true},
        {"p.x=1.0/0.0;echoInt(drawLight(p,c,0.5,0));", "0\n", false},
        {"c.y=0.0/0.0;echoInt(drawLight(p,c,0.5,0));", "0\n", false},
        {"echoInt(drawLightWithRange(p,c,0.5,1.0/0.0,0));", "0\n", false},
        {"v.x=1.0/0.0;echoInt(drawSpotLight(p,c,0.5,v,0));", "0\n", false},
        {"echoInt(drawSpotMap(p,c,0.5,v,447,0));", "0\n", false},  // an empty slot
        {"echoInt(drawSpotMap(p,c,0.5,v,100000,0));", "0\n", false},
        {"echoInt(drawSpotMap(p,c,0.5,v,-25,0));", "0\n", false},
        {"echoInt(drawSpotMapWithRange(p,c,0.5,0,v,1,0));", "0\n", false},
        {"echoInt(secondarySceneDrawLight(5,p,c,0.5,0));", "0\n", false},
        {"echoInt(secondarySceneDrawLightRange(-1,p,c,0.5,12,0));", "0\n", false},
        {"echoInt(secondarySceneDrawSpotLight(100000,p,c,v,0.5,0));", "0\n", false},
        {"echoInt(secondarySceneDrawSpotMap(3,p,c,v,0.5,1,0));", "0\n", false},
        {"echoInt(setFallOffDynamicLight(0.0/0.0));", "0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const int before = d->drawCounters[kStatDrawCalls];
        EXPECT_EQ(run(c.call), c.output);
        EXPECT_EQ(d->drawCounters[kStatDrawCalls] > before, c.draws);
        EXPECT_EQ(d->lightCount, 0);
    }
    // The light table full: no record after the defined lights.
    d->lightCount = kDeviceLightCount;
    const int before = d->drawCounters[kStatDrawCalls];
    EXPECT_EQ(run("echoInt(drawLight(p,c,0.5,1));echoInt(drawSpotMap(p,c,0.5,v,1,0));"
                  "echoInt(drawRenderShadows(p,c,0.5,12,1,0,0));echoInt(drawRenderShadowsBuiltIn(1024,1,0));"),
              "0\n0\n0\n0\n");
    EXPECT_EQ(d->drawCounters[kStatDrawCalls], before);
    EXPECT_EQ(d->lightCount, kDeviceLightCount);
    d->lightCount = 0;
}

TEST_F(DynamicLightNatives, RenderShadowsAnswerOneZeroOrMinusOne)
{
    // Through a script the frame decides what is visible; which casters
    // throw a shadow is the renderers' test. Here: a light out of view is
    // culled (-1), stencil off casts nothing (0), a bad light number 0.
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        s->renderModeDynamic = mode;
        EXPECT_EQ(run("p.z=-500;echoInt(drawRenderShadows(p,c,0.5,2,1,0,0));"), "-1\n");
        EXPECT_EQ(run("p.x=3;p.y=3;echoInt(drawRenderShadows(p,c,0.5,12,0,0,0));"), "0\n");
        EXPECT_EQ(run("p.x=3;p.y=3;echoInt(drawRenderShadows(p,c,0.5,12,0,0,1));"), "0\n");
        setPointLight(d, 0, {3, 3, 8}, 1, 1, 1, 0.5f, 12.0f);
        d->lightCount = 1;
        EXPECT_EQ(run("echoInt(drawRenderShadowsBuiltIn(0,0,0));"), "0\n");
        EXPECT_EQ(run("echoInt(drawRenderShadowsBuiltIn(-1,0,0));"), "0\n");
        EXPECT_EQ(run("echoInt(drawRenderShadowsBuiltIn(5000,1,0));"), "0\n");
        d->lightCount = 0;
    }
}

}  // namespace

namespace {

// A script asking for the shadows of a light over an added cube: the same
// answer as the routine called directly.
struct DynamicLightNativesCaster : DynamicLightNatives {
    MeshObject* cube = nullptr;
    int n = -1;
    void SetUp() override
    {
        DynamicLightNatives::SetUp();
        if (HasFatalFailure()) return;
        cube = makeCube().release();
        for (int k = 0; k < cube->faceCount; ++k) cube->faces[k].texture = drawtest::kWhiteSlot;
        mat4Identity(&cube->worldMatrix);
        mat4AddTranslation(&cube->worldMatrix, 1.0f, 0.0f, 8.0f);
        cube->drawRadius = cube->cullRadius = cube->radius = 0.9f;
        cube->containerIndex = -1;
        setObjectFrameVisible(cube, 1);
        setObjectShadowVisible(cube, 1);
        s->addedCount = 0;
        n = appendSceneAddedObject(s, cube);
        ASSERT_GE(n, 0);
        // What an added object of a loaded scene has: visible (the loader)
        // and a caster (the engine's set-up of the main scene, not run in
        // this program, where both tables start cleared).
        s->addedVisible[n] = 1;
        s->addedCastsShadows[n] = 1;
        s->addedVertexBuffers[n] =
            buildSceneVertexBuffer(d, cube, VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP);
        s->superRendu = 1;
        createShadowVertexBuffers(s, s);
    }
    void TearDown() override
    {
        if (n >= 0) {
            deleteVertexBuffer(s->addedVertexBuffers[n]);
            deleteVertexBuffer(s->addedMorphBuffers[n]);
            s->addedVertexBuffers[n] = s->addedMorphBuffers[n] = nullptr;
            s->addedObjects[n] = nullptr;
            s->addedCount = 0;
        }
        if (cube) {
            cube->shadowSource = nullptr;
            deleteMeshObject(cube);
        }
        DynamicLightNatives::TearDown();
    }
};

TEST_F(DynamicLightNativesCaster, RenderShadowsThroughAScriptAnswerAsTheRoutine)
{
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        s->renderModeDynamic = mode;
        setPointLight(d, 0, {0, 2, 8}, 1, 1, 1, 0.5f, 12.0f);
        EXPECT_EQ(drawRenderShadowsForLight(s, 0, true, 0), 1);
        EXPECT_EQ(run("p.y=2;echoInt(drawRenderShadows(p,c,0.5,12,1,0,0));"), "1\n");
        EXPECT_EQ(d->lightCount, 0);
        // Without the stencil the reach alone is marked: 0 both ways.
        EXPECT_EQ(drawRenderShadowsForLight(s, 0, false, 0), 0);
        EXPECT_EQ(run("p.y=2;echoInt(drawRenderShadows(p,c,0.5,12,0,0,0));"), "0\n");
    }
    // The same light given to the built-in form.
    setPointLight(d, 0, {0, 2, 8}, 1, 1, 1, 0.5f, 12.0f);
    d->lightCount = 1;
    s->renderModeDynamic = 0;
    EXPECT_EQ(run("echoInt(drawRenderShadowsBuiltIn(0,1,0));"), "1\n");
    d->lightCount = 0;
}

}  // namespace
