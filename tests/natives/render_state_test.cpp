// The render-state, render-target, hook and effect-constant natives through
// scripts on the process's device: each state native gives the GL calls of
// its render-state pairs in order, the flushing setters draw the pending
// quads under the old state, targets and their viewports, the secondary
// surfaces' sizes and bad surface numbers, the hooks, and the constants set
// on a compiled script effect of the scene.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/scene_render.h"
#include "engine/scene_settle.h"
#include "physics/collision_tree.h"
#include "physics/physics_settings.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "render/shaderscript/shader_compiler.h"
#include "renderers/builtin_effect_texts.h"
#include "renderers/render_settings.h"
#include "scene/program_switches.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "tests/render/device/gl_call_log.h"
#include "ui/brush.h"

namespace {

constexpr int kEffectNumber = 5;

void knownStates();

struct RenderStateNatives : SurfaceTest {
    ScreenSize savedScreen = screenSize;
    std::vector<OptionEntry> savedOptions;
    VertexBuffer* effect = nullptr;

    void SetUp() override
    {
        SurfaceTest::SetUp();
        currentScene = &mainScene;
        machineStateSwitch = 1;
        screenSize = {kSide, kSide};
        savedOptions.assign(std::begin(renderDevice.options), std::end(renderDevice.options));
        knownStates();
        setRenderState(&renderDevice, 9, kSecondary1);
    }
    void TearDown() override
    {
        SurfaceTest::TearDown();
        screenSize = savedScreen;
        // The cache resets of these cases put the device's options back to
        // their start values; the device the later cases draw with keeps its own.
        std::copy(savedOptions.begin(), savedOptions.end(), std::begin(renderDevice.options));
        mainScene.scriptShaders[kEffectNumber] = {0, nullptr, {}};
        preRenderFunction = postRenderFunction = glowFunction = nullptr;
        if (effect) {
            deleteVertexBuffer(effect);
        }
    }
    static void run(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        ASSERT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    }
    static std::string echoed(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
    // A compiled effect as script effect kEffectNumber of the main scene.
    void loadEffect()
    {
        effect = new VertexBuffer();
        VertexBuffer_construct(effect);
        fillVertexBufferUnitCube(effect);
        char* message = compileSceneEffect(effect, findSceneEffectText("EFFECT_SCRIPT_BUMP"));
        ASSERT_EQ(message, nullptr) << message;
        mainScene.scriptShaders[kEffectNumber] = {1, effect, {}};
    }
    std::vector<float> vectorOf(const char* name)
    {
        EffectConstant* c = findEffectConstant(effect->compiler, name);
        if (!c) return {};
        return {c->vector[0], c->vector[1], c->vector[2], c->vector[3]};
    }
    const float* matrixOf(const char* name)
    {
        EffectConstant* c = findEffectConstant(effect->compiler, name);
        return c ? c->matrix : nullptr;
    }
};

// Every state the cases touch set to one known value, so that the device's
// caches are the same before each recording.
void knownStates()
{
    // The cache reset also puts the largest texture side back to its start
    // value: the one the device's initialisation found is kept, as later
    // tests' uploads (a font's pages) are sized by it.
    const auto largestTextureSide = renderDevice.options[68];
    resetRenderStateCache(&renderDevice);
    renderDevice.options[68] = largestTextureSide;
    for (auto [type, value] : std::vector<std::pair<int, int>>{
             {4, 1}, {4, 4}, {4, 0}, {11, 0}, {12, 258}, {1, 1}, {9, 20}, {6, 0}, {21, 265}, {21, 258}})
        setRenderState(&renderDevice, type, value);
    settleOwedGlCalls();  // what the known states still owe GL is not the statement's
    glcalls::reset();
}

using StatePairs = std::vector<std::pair<int, int>>;

// The known states, then `before` (a state the statement changes), with the
// calls counted from there.
void knownStatesThen(const StatePairs& before)
{
    knownStates();
    for (auto [type, value] : before) setRenderState(&renderDevice, type, value);
    settleOwedGlCalls();
    glcalls::reset();
}

// The GL calls of a script statement.
std::string glCallsOfScript(const std::string& statement, const StatePairs& before = {})
{
    knownStatesThen(before);
    ScriptRunCapture r = runOpenBody("", statement);
    EXPECT_EQ(r.exitCode, kScriptRunOk) << statement << "\n" << r.errors;
    settleOwedGlCalls();  // the calls the statement left waiting for the next draw
    return glcalls::log();
}

std::string glCallsOfPairs(const StatePairs& pairs, const StatePairs& before = {})
{
    knownStatesThen(before);
    for (auto [type, value] : pairs) setRenderState(&renderDevice, type, value);
    settleOwedGlCalls();
    return glcalls::log();
}

TEST_F(RenderStateNatives, EachStateNativeSetsItsPairsInOrder)
{
    struct Case {
        const char* statement;
        StatePairs pairs;
        StatePairs before = {};  // what the known states are changed to first
    };
    const Case cases[] = {
        {"setCCW();", {{4, 1}, {4, 5}}},
        {"setCW();", {{4, 1}, {4, 4}}},
        {"setCullOFF();", {{4, 0}}},
        {"setZBias(3);", {{11, 3}}},
        {"both();", {{9, 21}, {12, 29}, {11, 4}}},
        // From a stencil test and a bias: the known states are RENDER's,
        // and a request that finds its state current sends nothing.
        {"render();", {{12, 258}, {9, 20}, {11, 0}}, {{12, 26}, {11, 2}}},
        {"setAlphaBlending(BLEND_HIGH);", {{6, 18}}},
        {"setZBuffer(WRITEOFF);", {{1, 17}}},
        {"setStencil(NOT_ZERO);", {{12, 29}}},
    };
    for (const Case& c : cases) {
        const std::string script = glCallsOfScript(c.statement, c.before);
        const std::string pairs = glCallsOfPairs(c.pairs, c.before);
        EXPECT_FALSE(pairs.empty()) << c.statement;
        EXPECT_EQ(script, pairs) << c.statement;
    }
    // The alpha test is the quad effects' own: no GL call, the device's switch.
    run("setAlphaTest(ENABLE);");
    EXPECT_EQ(renderDevice.alphaTestOn, 1);
    run("setAlphaTest(DISABLE);");
    EXPECT_EQ(renderDevice.alphaTestOn, 0);
    // The stencil clear comes first, then back to normal drawing.
    knownStates();
    clearStencilBuffer(&renderDevice);
    for (auto [type, value] : std::vector<std::pair<int, int>>{{12, 258}, {9, 20}})
        setRenderState(&renderDevice, type, value);
    const std::string expected = glcalls::log();
    EXPECT_EQ(glCallsOfScript("clearStencil();"), expected);
    setRenderState(&renderDevice, 9, kSecondary1);
}

TEST_F(RenderStateNatives, PolygonOffsetOfZBias)
{
    run("setZBias(5);");
    GLfloat factor = 0, units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_FLOAT_EQ(factor, -1.0f);
    EXPECT_FLOAT_EQ(units, -1.0f);
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    run("setZBias(0);");
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
}

TEST_F(RenderStateNatives, FlushingSettersDrawThePendingQuadsFirst)
{
    for (const char* statement : {"setAlphaBlending(BLEND_OFF);", "setAlphaTest(DISABLE);", "setZBuffer(DISABLE);",
                                  "setStencil(ALWAYS);", "setRender(SECONDARY1);"}) {
        setTextureStage0(&renderDevice, 1023);
        addScreenQuad(&renderDevice, 10, 10, 20, 20, 0, 0, 1, 1, 1, 1, 1, 1);
        ASSERT_GT(renderDevice.quadCount, 0);
        run(statement);
        EXPECT_EQ(renderDevice.quadCount, 0) << statement;
    }
    // The quad is drawn before the depth test goes off.
    setRenderState(&renderDevice, 1, 1);
    addScreenQuad(&renderDevice, 10, 10, 20, 20, 0, 0, 1, 1, 1, 1, 1, 1);
    glcalls::reset();
    run("setZBuffer(DISABLE);");
    const std::string log = glcalls::log();
    const size_t draw = log.find("glDraw");
    ASSERT_NE(draw, std::string::npos) << log;
    EXPECT_LT(draw, log.rfind("glDisable(2929")) << log;
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(RenderStateNatives, TargetsViewportsAndTheirSizes)
{
    // A white quad, then setRenderTarget clears the surface; NoClear keeps it.
    run("QuadBlendColor(TEXTURE_WHITE,0,0,64,64,1.0,1.0,1.0,1.0);");
    EXPECT_EQ(at(pixels(), 10, 10)[0], 255);
    run("setRenderTargetNoClear(SECONDARY1,0);QuadBlendColor(TEXTURE_WHITE,0,0,64,64,1.0,1.0,1.0,1.0);");
    EXPECT_EQ(at(pixels(), 10, 10)[0], 255);
    EXPECT_EQ(echoed("setRenderTarget(SECONDARY1,0);echoInt(xRender());echoInt(getScreenHeight());"), "256\n256\n");
    EXPECT_EQ(at(pixels(), 10, 10)[0], 0);
    EXPECT_EQ(renderDevice.viewportRect[2], kSide);
    // Back to PRIMARY with the screen's viewport.
    run("setRenderTarget(SECONDARY1,0);restoreRenderTarget();");
    EXPECT_TRUE(isRenderingToPrimary(&renderDevice));
    EXPECT_EQ(std::vector<int>(renderDevice.viewportRect, renderDevice.viewportRect + 4),
              std::vector<int>(renderDevice.primaryViewport, renderDevice.primaryViewport + 4));
    // A constant that names no surface changes nothing.
    run("setRenderTargetNoClear(SECONDARY1,0);");
    EXPECT_EQ(echoed("echoInt(setRenderTarget(50062,0));echoInt(setRenderTargetNoClear(50037,0));"
                     "echoInt(setRenderTarget(14,0));"),
              "-1\n-1\n-1\n");
    EXPECT_EQ(renderDevice.currentTargetIndex, 0);
    EXPECT_EQ(scriptRenderTarget, kSecondary1);
    // Right and bottom coordinates on a surface.
    run("setRenderTargetNoClear(SECONDARY1,0);setViewportRenderTarget(10,20,110,220);");
    EXPECT_EQ(std::vector<int>(renderDevice.viewportRect, renderDevice.viewportRect + 4),
              (std::vector<int>{10, 20, 110, 220}));
    setRenderState(&renderDevice, 9, kSecondary1);
}

TEST_F(RenderStateNatives, SecondarySurfaceSizesAndBadNumbers)
{
    initialSurfaceSizes[0][0] = initialSurfaceSizes[0][1] = kSide;
    EXPECT_EQ(echoed("echoInt(setupSecondarySurface(SECONDARY1,64,32));"
                     "echoInt(getSecondarySurfaceWidth(SECONDARY1));echoInt(getSecondarySurfaceHeight(SECONDARY1));"
                     "echoInt(getSurfaceSize(SECONDARY1));echoInt(getSurfaceSize(50055));"
                     "echoInt(getSecondarySurfaceWidth(50037));echoInt(getSecondarySurfaceWidth(50062));"
                     "echoInt(setupSecondarySurface(50062,64,64));echoInt(setupSecondarySurface(SECONDARY1,0,64));"
                     "echoInt(setupSecondarySurface(SECONDARY1,64,1000000));"
                     "echoInt(getSecondarySurfaceWidth(SECONDARY1));"
                     "restoreSecondarySurfaces();echoInt(getSecondarySurfaceWidth(SECONDARY1));"
                     "echoInt(getSecondarySurfaceHeight(SECONDARY1));"),
              "0\n64\n32\n" + std::to_string(renderDevice.surfaceSize[0]) + "\n0\n-1\n-1\n-1\n-1\n-1\n64\n256\n256\n");
    EXPECT_TRUE(ensureSecondarySurface(&renderDevice, 0));
}

TEST_F(RenderStateNatives, HooksByNameAndTheFrameTakenOver)
{
    const std::string globals = "int hooked()\n{\nreturn 0;\n}\n";
    run("setPreRenderFunction(\"hooked\");setPostRenderFunction(\"hooked\");setGlowFunction(\"hooked\");", globals);
    EXPECT_NE(preRenderFunction, nullptr);
    EXPECT_NE(postRenderFunction, nullptr);
    EXPECT_NE(glowFunction, nullptr);
    // A name that is no function clears that hook only.
    run("setPreRenderFunction(\"hooked\");setGlowFunction(\"hooked\");setPreRenderFunction(\"missing\");", globals);
    EXPECT_EQ(preRenderFunction, nullptr);
    EXPECT_NE(glowFunction, nullptr);
    run("setPostRenderFunction(\"hooked\");resetDrawFunctions();", globals);
    EXPECT_EQ(postRenderFunction, nullptr);
    EXPECT_EQ(glowFunction, nullptr);
    // renderEND takes the frame over; renderBEGIN gives it back.
    run("renderEND();");
    EXPECT_EQ(scriptDrawnFrame, 1);
    run("renderBEGIN();");
    EXPECT_EQ(scriptDrawnFrame, 0);
    EXPECT_TRUE(isRenderingToPrimary(&renderDevice));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ASSERT_TRUE(beginScene(&renderDevice));
    setRenderState(&renderDevice, 9, kSecondary1);
}

TEST_F(RenderStateNatives, ConstantsFromValues)
{
    loadEffect();
    run("vector v;\nv.x=1.0;v.y=2.0;v.z=3.0;\nmatrix m;\nm.a14=5.0;m.a24=6.0;m.a34=7.0;\n"
        "setFloat(5,\"POWER\",2.5);setVector(5,\"VEC\",v);setVectorXYZW(5,\"FOUR\",1.0,2.0,3.0,4.0);"
        "setArrayVector(5,\"Light\",3,v);setMatrix(5,\"MAT\",m);setArrayMatrix(5,\"PAL\",2,v);");
    EXPECT_EQ(vectorOf("POWER"), (std::vector<float>{2.5f, 2.5f, 2.5f, 0.0f}));
    EXPECT_EQ(vectorOf("VEC"), (std::vector<float>{1, 2, 3, 0}));
    EXPECT_EQ(vectorOf("FOUR"), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(vectorOf("Light3"), (std::vector<float>{1, 2, 3, 0}));
    const float* m = matrixOf("MAT");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::vector<float>(m + 12, m + 15), (std::vector<float>{5, 6, 7}));
    // A vector cell gives the translation of the identity.
    const float* pal = matrixOf("PAL2");
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(std::vector<float>(pal, pal + 16), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
    // Bad effect numbers set nothing.
    EXPECT_EQ(echoed("echoInt(setFloat(6,\"BAD\",1.0));echoInt(setFloat(-1,\"BAD\",1.0));"
                     "echoInt(setFloat(64,\"BAD\",1.0));echoInt(setFloatPublic(5,\"OK\",1.0));"),
              "-1\n-1\n-1\n0\n");
    EXPECT_TRUE(vectorOf("BAD").empty());
}

TEST_F(RenderStateNatives, ConstantsFromTheDeviceAndTheScene)
{
    loadEffect();
    // Into a target of half the screen: the aspect point (2, -2, phase), the constant (1, 1, phase).
    screenSize = {2 * kSide, 2 * kSide};
    effectTime = 0.75f;
    // The kept view the target change gives the device: a translation (an
    // earlier test's camera may have left any view).
    mat4Identity(&viewMatrix);
    viewMatrix.m[12] = 1.0f;
    viewMatrix.m[13] = 2.0f;
    viewMatrix.m[14] = 3.0f;
    run("setRenderTargetNoClear(SECONDARY1,0);setAspect(5,\"ASPECT\");setView(5,\"V\");setInverseView(5,\"IV\");"
        "setViewport(5,\"VP\");setOrthoProj(5,\"ORTHO\");");
    EXPECT_EQ(vectorOf("ASPECT"), (std::vector<float>{1.0f, 1.0f, 0.75f, 0.0f}));
    EXPECT_FLOAT_EQ(sceneAspectVector.x, 2.0f);
    EXPECT_FLOAT_EQ(sceneAspectVector.y, -2.0f);
    EXPECT_FLOAT_EQ(sceneAspectVector.z, 0.75f);
    const float* v = matrixOf("V");
    const float* iv = matrixOf("IV");
    ASSERT_TRUE(v && iv);
    // V x inverse(V) is the identity.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += v[r * 4 + k] * iv[k * 4 + c];
            EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-4f);
        }
    EXPECT_EQ(std::vector<float>(matrixOf("ORTHO"), matrixOf("ORTHO") + 16),
              std::vector<float>(renderDevice.projection2D.m, renderDevice.projection2D.m + 16));
    // The shadow reference matrices: n below 0 the main one, 0 to 3 a light's, 4 none.
    for (int i = 0; i < 5; ++i) {
        mat4Identity(&mainScene.lightPassState.refMatrices[i]);
        mainScene.lightPassState.refMatrices[i].m[12] = float(i + 10);
    }
    EXPECT_EQ(echoed("echoInt(drawRenderSetRef(5,-1,\"REF\"));echoInt(drawRenderSetRef(5,2,\"REF3\"));"
                     "echoInt(drawRenderSetRef(5,4,\"REF4\"));echoInt(drawRenderSetRef(99,-1,\"REF5\"));"),
              "0\n0\n0\n-1\n");
    EXPECT_FLOAT_EQ(matrixOf("REF")[12], 10.0f);
    EXPECT_FLOAT_EQ(matrixOf("REF3")[12], 13.0f);
    EXPECT_EQ(matrixOf("REF4"), nullptr);
    EXPECT_EQ(matrixOf("REF5"), nullptr);
    // The scene's exterior multiplier.
    mainScene.exteriorMulti = {0.25f, 0.5f, 0.75f};
    EXPECT_EQ(echoed("echoInt(drawRenderSetExteriorMulti(5,\"EXT\"));echoInt(drawRenderSetExteriorMulti(6,\"EXT\"));"),
              "0\n-1\n");
    EXPECT_EQ(vectorOf("EXT"), (std::vector<float>{0.25f, 0.5f, 0.75f, 0.0f}));
    mainScene.exteriorMulti = {0, 0, 0};
    // Global 0's 16 floats as four vectors.
    run("g.a11=1.0;g.a21=2.0;g.a31=3.0;g.a41=4.0;g.a12=5.0;g.a44=16.0;\nsetVectorQuartersRaw(5,0);", "matrix g;\n");
    EXPECT_EQ(vectorOf("raw0"), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(vectorOf("raw1"), (std::vector<float>{5, 0, 0, 0}));
    EXPECT_EQ(vectorOf("raw3"), (std::vector<float>{0, 0, 0, 16}));
}

TEST_F(RenderStateNatives, SwitchesAreStoredWhereTheirReadersLook)
{
    SceneContext& m = mainScene;
    const float nearPlane = engineNearDistance, farPlane = engineFarDistance;
    run("activateAnimation(0);activateFourtyProbe(-3);calculateExteriorShadows(0);forceShadowMapDistance(12.5);"
        "setFullDrawDynamicLight(3);toggleDrawClones(0);toggleDrawClonesInShadows(0);"
        "toggleDrawClonesInShadowsFourty(0);setOrthoDimension2D(5);setOrthoLimit(0.25);activateLOD(2);"
        "setPointCloudSize(250);setScale(2.0);setScaleTimeParams(3);renderSkipDraw(1);setBackground(7);"
        "renderDrawChooseMethodStatic(4);renderDrawChooseMethodDynamic(5);");
    EXPECT_EQ(m.animationSuspended, 1);
    EXPECT_EQ(m.fourtyProbe, 0);
    EXPECT_EQ(m.exteriorShadows, 1);
    EXPECT_FLOAT_EQ(m.forcedShadowMapDistance, 12.5f);
    EXPECT_EQ(m.fullDrawDynamicLight, 1);
    EXPECT_EQ(m.drawClones + m.drawClonesInShadows + m.drawClonesInShadowsFourty, 0);
    EXPECT_EQ(orthoDimension2D, 1);
    EXPECT_FLOAT_EQ(orthoLimit, 0.25f);
    EXPECT_TRUE(renderDevice.lodOn);
    EXPECT_EQ(m.pointCloudSize, 250);
    EXPECT_FLOAT_EQ(quadDrawState.textScale, 2.0f);
    EXPECT_FLOAT_EQ(environmentScaleTimeParam, 3.0f);
    EXPECT_EQ(skipSceneDraw, 1);
    EXPECT_EQ(backgroundTexture, 7);
    EXPECT_EQ(m.drawMethodStatic, 4);
    EXPECT_EQ(m.drawMethodDynamic, 5);
    run("activateAnimation(1);activateFourtyProbe(50039);calculateExteriorShadows(1);toggleDrawClones(1);"
        "toggleDrawClonesInShadows(1);toggleDrawClonesInShadowsFourty(1);setOrthoDimension2D(0);setOrthoLimit(0.5);"
        "activateLOD(0);setPointCloudSize(100);setScale(1.0);setScaleTimeParams(2);renderSkipDraw(2);"
        "setBackground(-1);setFullDrawDynamicLight(0);forceShadowMapDistance(-1.0);"
        "renderDrawChooseMethodStatic(-1);renderDrawChooseMethodDynamic(-1);");
    EXPECT_EQ(m.animationSuspended, 0);
    EXPECT_EQ(m.fourtyProbe, 50039);
    EXPECT_EQ(m.exteriorShadows, 0);
    EXPECT_EQ(m.drawClones + m.drawClonesInShadows + m.drawClonesInShadowsFourty, 3);
    EXPECT_EQ(orthoDimension2D, 0);
    EXPECT_FALSE(renderDevice.lodOn);
    EXPECT_EQ(skipSceneDraw, 0);
    m.fourtyProbe = 0;
    // Near and far now, and again after a target change.
    run("setFrontBackValues(0.5,900.0);");
    EXPECT_FLOAT_EQ(renderDevice.nearPlane, 0.5f);
    EXPECT_FLOAT_EQ(renderDevice.farPlane, 900.0f);
    renderDevice.nearPlane = renderDevice.farPlane = 1.0f;
    run("setRenderTargetNoClear(SECONDARY1,0);");
    EXPECT_FLOAT_EQ(renderDevice.nearPlane, 0.5f);
    EXPECT_FLOAT_EQ(renderDevice.farPlane, 900.0f);
    engineNearDistance = renderDevice.nearPlane = nearPlane;
    engineFarDistance = renderDevice.farPlane = farPlane;
}

TEST_F(RenderStateNatives, ResetSettingsPutsTheChangedSettingsBack)
{
    SceneContext& m = mainScene;
    brushState.scale = 3.0f;
    brushState.force = 1.0f;
    brushState.image = static_cast<uint8_t*>(std::malloc(16));
    brushState.referenceRadius = 2.0f;
    brushState.object = 4;
    int dummy = 0;
    m.drawFunctions = &dummy;
    environmentIterations = 3;
    staticMinSpeed = staticMinSpin = 1.0f;
    singleThreadPhysics = 0;
    glowStrength = glowFocus = 5;
    backgroundTexture = 7;
    volumetricFogOn = 1;
    m.settingsReset = 1;
    m.envAccumulators[5][1] = 2.0f;
    m.addedPropNumber[7] = 3;
    m.texturesTest[9] = 0;
    const std::string globals = "int hooked()\n{\nreturn 0;\n}\n";
    run("setPreRenderFunction(\"hooked\");setPostRenderFunction(\"hooked\");setGlowFunction(\"hooked\");"
        "resetSettings();",
        globals);
    EXPECT_EQ(preRenderFunction, nullptr);
    EXPECT_EQ(postRenderFunction, nullptr);
    EXPECT_EQ(glowFunction, nullptr);
    EXPECT_FLOAT_EQ(brushState.scale, 0.4f);
    EXPECT_FLOAT_EQ(brushState.force, 0.02f);
    EXPECT_EQ(brushState.image, nullptr);
    EXPECT_FLOAT_EQ(brushState.referenceRadius, -1.0f);
    EXPECT_EQ(brushState.object, -1);
    EXPECT_EQ(environmentIterations, 10);
    EXPECT_FLOAT_EQ(staticMinSpeed, 0.03f);
    EXPECT_FLOAT_EQ(staticMinSpin, 0.03f);
    EXPECT_EQ(singleThreadPhysics, 1);
    EXPECT_EQ(glowStrength, -1);
    EXPECT_EQ(glowFocus, -1);
    EXPECT_EQ(backgroundTexture, -1);
    EXPECT_EQ(volumetricFogOn, 0);
    EXPECT_EQ(m.settingsReset, 0);
    EXPECT_FLOAT_EQ(m.envAccumulators[5][1], 0.0f);
    EXPECT_EQ(m.addedPropNumber[7], -666);
    EXPECT_EQ(m.texturesTest[9], 1);
    // resetDrawFunctions also forgets the interior-reflection drawing function.
    EXPECT_EQ(m.drawFunctions, &dummy);
    run("resetDrawFunctions();");
    EXPECT_EQ(m.drawFunctions, nullptr);
}

TEST_F(RenderStateNatives, QuadShaderIsAScriptEffectOfTheScene)
{
    loadEffect();
    setTextureStage0(&renderDevice, 1023);
    addScreenQuad(&renderDevice, 10, 10, 20, 20, 0, 0, 1, 1, 1, 1, 1, 1);
    // The pending quad is drawn with the built-in quad effect first.
    EXPECT_EQ(echoed("echoInt(setQuadShader(5));"), "0\n");
    EXPECT_EQ(renderDevice.quadCount, 0);
    EXPECT_EQ(renderDevice.quadEffect, effect);
    // Free and bad numbers leave the quad effect.
    EXPECT_EQ(echoed("echoInt(setQuadShader(6));echoInt(setQuadShader(-1));echoInt(setQuadShader(64));"),
              "-1\n-1\n-1\n");
    EXPECT_EQ(renderDevice.quadEffect, effect);
    run("resetQuadShader();");
    EXPECT_EQ(renderDevice.quadEffect, nullptr);
}

}  // namespace
