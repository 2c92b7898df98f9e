// The built-in effect natives called from scripts: a script effect put in
// the place of a built-in effect and taken back, bad reference numbers
// refused, every mode's set made without leaving the render mode, the
// shadow penumbra pushed without a compile, and the rebuild of resetShaders
// with a replaced reference and a secondary scene sharing the set.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/secondary_scenes.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "render/shaderscript/shader_compiler.h"
#include "renderers/builtin_effect_texts.h"
#include "renderers/builtin_effects.h"
#include "renderers/shader_references.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "tests/natives/script_cases.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/gl_context.h"

namespace {

using namespace effect_slot;

VertexBuffer* scriptEffect(SceneContext* s, int n)
{
    auto* e = new VertexBuffer();
    VertexBuffer_construct(e);
    fillVertexBufferUnitCube(e);
    char* message = compileSceneEffect(e, findSceneEffectText("EFFECT_SCRIPT_BUMP"));
    EXPECT_EQ(message, nullptr) << message;
    std::free(message);
    s->scriptShaders[n] = {1, e, {}};
    return e;
}

void run(const std::string& statements, const std::string& expected)
{
    ScriptRunCapture r = runOpenBody("", statements);
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, expected) << statements;
}

struct ShaderReferenceNatives : drawtest::DrawTest {
    SceneContext* saved = currentScene;
    RenderDevice* savedDevice = mainScene.device;
    // The main scene draws through the fixture's device, so that releasing
    // its effects tells the device that drew them (a new effect made at a
    // released one's address must still switch programs).
    void SetUp() override
    {
        DrawTest::SetUp();
        mainScene.device = d;
    }
    void TearDown() override
    {
        currentScene = saved;
        releaseBuiltInEffects(&mainScene);
        mainScene.device = savedDevice;
        DrawTest::TearDown();
    }
    // Draws every effect the scene holds through the device (under the
    // sanitizers a released one would be read here).
    void drawEvery(const SceneContext* s)
    {
        for (VertexBuffer* e : s->builtInEffects) {
            if (!e) continue;
            setCurrentVertexBuffer(d, e);
            drawCurrentVertexBuffer(d);
        }
        setCurrentVertexBuffer(d, nullptr);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
};

TEST_F(ShaderReferenceNatives, ReplaceAndRestoreFromAScript)
{
    SceneContextPtr scene = makeSceneContext();
    scene->renderMode = 0;
    createBuiltInEffects(scene.get());
    currentScene = scene.get();
    VertexBuffer* bump = scene->builtInEffects[EFFECT_SCRIPT_BUMP];
    VertexBuffer* mine = scriptEffect(scene.get(), 7);
    run("echoInt(setShaderReference(14,7));", "0\n");
    EXPECT_EQ(scene->builtInEffects[EFFECT_SCRIPT_BUMP], mine);
    EXPECT_EQ(scene->shaderReferenceNumbers[14], 7);
    run("echoInt(restoreShaderReference(14));", "0\n");
    EXPECT_EQ(scene->builtInEffects[EFFECT_SCRIPT_BUMP], bump);
    EXPECT_EQ(scene->shaderReferenceNumbers[14], 7);
    // Refused, nothing changed: references outside 0..122, a free script slot.
    run("echoInt(setShaderReference(123,7));echoInt(setShaderReference(-1,7));echoInt(setShaderReference(200,7));"
        "echoInt(restoreShaderReference(123));echoInt(restoreShaderReference(-1));echoInt(setShaderReference(14,8));"
        "echoInt(setShaderReference(14,64));",
        "0\n0\n0\n0\n0\n0\n0\n");
    EXPECT_EQ(scene->builtInEffects[EFFECT_SCRIPT_BUMP], bump);
    EXPECT_EQ(scene->shaderReferenceNumbers[14], 7);
    releaseBuiltInEffects(scene.get());
    scene->scriptShaders[7] = {0, nullptr, {}};  // the test frees its effect itself
    deleteVertexBuffer(mine);
}

TEST_F(ShaderReferenceNatives, EveryModeThenThePenumbra)
{
    currentScene = &mainScene;
    mainScene.renderMode = 0;
    run("echoInt(renderDrawInitializeShaders());", "0\n");
    EXPECT_EQ(mainScene.renderMode, 0);
    EXPECT_NE(mainScene.builtInEffects[EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT], nullptr);
    mainScene.renderMode = 3;
    const int64_t compiles = builtInEffectCompileCount();
    run("echoInt(setShadowsPenumbra(5));", "0\n");
    EXPECT_EQ(builtInEffectCompileCount(), compiles);
    EXPECT_FLOAT_EQ(shadowDepthMulti.y, 2.0f);
    int multis = 0;
    for (VertexBuffer* e : mainScene.builtInEffects)
        if (e && e->compiler)
            if (EffectConstant* c = findEffectConstant(e->compiler, "MULTI"); c && c->dirty) {
                EXPECT_FLOAT_EQ(c->vector[1], 2.0f);
                ++multis;
            }
    EXPECT_GE(multis, 4 + 15 + 9 + 5 + 5 + 15 + 9 + 5 + 5);  // the MULTI lists of mode 3
    // A length that is no number leaves MULTI as it is.
    run("float z;\nz=0;\nechoInt(setShadowsPenumbra(z/z));", "0\n");
    EXPECT_FLOAT_EQ(shadowDepthMulti.y, 2.0f);
    shadowDepthMulti.y = 10.0f;
}

TEST_F(ShaderReferenceNatives, ResetShadersKeepsScriptEffectsAndSecondaryScenesLive)
{
    currentScene = &mainScene;
    mainScene.renderMode = 0;
    createBuiltInEffects(&mainScene);
    VertexBuffer* mine = scriptEffect(&mainScene, 3);
    ASSERT_TRUE(setShaderReference(&mainScene, 14, 3));
    VertexBuffer* oldBump = mainScene.savedShaderReferences[14];
    // A secondary scene that took the main scene's set.
    SceneContextPtr ctx = makeSceneContext();
    SecondaryScene record;
    SecondaryScene_construct(&record);
    record.scene = ctx.get();
    shareBuiltInEffects(ctx.get(), &mainScene);
    initShaderReferences(ctx.get());
    ASSERT_EQ(secondaryScenes[9], nullptr);
    secondaryScenes[9] = &record;

    run("echoInt(resetShaders(0));", "0\n");
    // The script effect was put back out of the slot, not released.
    EXPECT_NE(mine->compiler, nullptr);
    VertexBuffer* newBump = mainScene.builtInEffects[EFFECT_SCRIPT_BUMP];
    EXPECT_NE(newBump, nullptr);
    EXPECT_NE(newBump, mine);
    EXPECT_EQ(newBump->shaderRef, 14);
    (void)oldBump;  // released: never compared again
    // The secondary scene holds the new effects only.
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot)
        if (slot != currentWaterEffect) {
            EXPECT_EQ(ctx->builtInEffects[slot], mainScene.builtInEffects[slot]) << slot;
        }
    for (int k = 0; k < kShaderReferenceCount; ++k)
        EXPECT_EQ(ctx->savedShaderReferences[k], mainScene.builtInEffects[shaderReferenceSlot(k)]) << k;
    drawEvery(ctx.get());
    // The same value again: nothing released or made.
    const int64_t compiles = builtInEffectCompileCount();
    run("echoInt(resetShaders(0));", "0\n");
    EXPECT_EQ(builtInEffectCompileCount(), compiles);
    EXPECT_EQ(mainScene.builtInEffects[EFFECT_SCRIPT_BUMP], newBump);
    // While a renderer draws the rebuild waits for it.
    beginBuiltInEffectUse();
    run("echoInt(resetShaders(1));", "0\n");
    EXPECT_EQ(mainScene.builtInEffects[EFFECT_SCRIPT_BUMP], newBump);
    endBuiltInEffectUse();
    // The rebuild released the effect last drawn: the device no longer
    // holds it as the one whose program is in use.
    bool inUseIsLive = d->programEffect == nullptr;
    for (VertexBuffer* e : mainScene.builtInEffects) inUseIsLive = inUseIsLive || e == d->programEffect;
    EXPECT_TRUE(inUseIsLive);
    EXPECT_NE(mainScene.builtInEffects[EFFECT_SCRIPT_BUMP], nullptr);
    EXPECT_EQ(ctx->builtInEffects[EFFECT_SCRIPT_BUMP], mainScene.builtInEffects[EFFECT_SCRIPT_BUMP]);
    drawEvery(ctx.get());

    secondaryScenes[9] = nullptr;
    record.scene = nullptr;
    SecondaryScene_destroy(&record, 0);
    mainScene.scriptShaders[3] = {0, nullptr, {}};
    deleteVertexBuffer(mine);
}

}  // namespace
