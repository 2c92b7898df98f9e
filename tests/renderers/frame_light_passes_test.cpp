// The light stages of the four renderers under GL: a daylit floor and cube
// with one point light, hooks recording what they read at each call (the
// four pre-shader values and the drawing phase), every light drawn once in
// a frame (shadowed when its shadows drew, else by the unshadowed passes),
// the hook order of a shadowed light, the exclusions of lights not drawn,
// a hook that asks for the effects to be rebuilt mid-frame, and the device
// states every frame ends with.
#include "renderers/frame_light_passes.h"
#include "renderers/frame_lights.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/render_state_record.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/builtin_effects.h"
#include "renderers/drawing_phase.h"
#include "renderers/fourty_atlas_meshes.h"
#include "renderers/frame_render_driver.h"
#include "renderers/render_settings.h"
#include "renderers/scene_mode_renderers.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "script/compiler/script_machine.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/daylit_world.h"
#include "tests/renderers/dynamic_light_scene.h"
#include "tests/renderers/recording_device.h"

namespace {

struct HookCall {
    int hook;
    int32_t values[4];
    int32_t phase;
    Vector3 multi;  // shadowDepthMulti as the hook found it
};
std::vector<HookCall> calls;
SceneContext* hookScene = nullptr;
bool rebuildInHook = false;
int rebuilds = 0;
// Run at every light hook with the light it announces.
std::function<void(int32_t)> atLightHook;

template <int H>
int32_t recordHook(ScriptVariable*)
{
    HookCall c{H, {}, drawingPhase, shadowDepthMulti};
    for (int i = 0; i < 4; i++) c.values[i] = hookScene->preShaderState[i];
    calls.push_back(c);
    if (rebuildInHook && H == kPreShaderExterior) {
        // resetShaders with a new value: the built-in effects are made
        // again; while the renderer draws the rebuild waits until it returns.
        static int32_t onoff = 1;
        onoff = 1 - onoff;
        resetBuiltInEffects(hookScene, onoff);
        rebuilds++;
    }
    if (H == kPreShaderLighting && atLightHook) atLightHook(hookScene->preShaderState[kPreShaderLightIndex]);
    return 0;
}

struct FrameLightPasses : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    ScriptFunction hooks[8]{};

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        scene->device = d;
        scene->cameraEye = {0, 0, 0};
        scene->cameraTarget = {0, 0, 1};
        daylit::setFrontCamera(d);
        uploadSolid(0, 255, 255, 255, 255);
        uploadSolid(448, daylit::kBumpTexel[0], daylit::kBumpTexel[1], daylit::kBumpTexel[2], 255);
        ASSERT_TRUE(daylit::addFloorAndCube(scene.get(), d));
        for (int j = 0; j < 2; j++) {
            MeshObject* w = scene->worldObjects[j];
            for (int s = 0; s < 16; s++) w->lightLinks[s] = -1;
            w->lightLinks[0] = -666;
        }
        scene->worldObjects[0]->lightLinks[1] = 0;  // the floor takes light 0 in its second slot
        setPointLight(d, 0, {0.0f, 4.0f, 5.0f}, 0.8f, 0.8f, 0.8f, 0.5f, 20.0f);
        d->lights[0].enabled = 1;
        d->lightCount = 1;
        hooks[0].intRoutine = recordHook<0>;
        hooks[1].intRoutine = recordHook<1>;
        hooks[2].intRoutine = recordHook<2>;
        hooks[3].intRoutine = recordHook<3>;
        hooks[4].intRoutine = recordHook<4>;
        hooks[5].intRoutine = recordHook<5>;
        hooks[6].intRoutine = recordHook<6>;
        hooks[7].intRoutine = recordHook<7>;
        for (int i = 0; i < 8; i++) {
            hooks[i].nativeKind = 1;
            scene->preShaders[i] = &hooks[i];
        }
        hookScene = scene.get();
        calls.clear();
        rebuildInHook = false;
    }
    void TearDown() override
    {
        for (ScriptFunction*& h : scene->preShaders) h = nullptr;
        releaseBuiltInEffects(scene.get());
        daylit::releaseWorld(scene.get());
        hookScene = nullptr;
        atLightHook = nullptr;
        DrawTest::TearDown();
    }
    void frame(int mode, uint8_t shadowsOn, int32_t shadowLevel = -1)
    {
        releaseBuiltInEffects(scene.get());
        scene->renderMode = mode;
        createBuiltInEffects(scene.get());
        calls.clear();
        for (int j = 0; j < scene->worldCount; j++) setObjectFrameVisible(scene->worldObjects[j], 1);
        clear(0, 0, 0, 0);
        renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 1, shadowsOn, 1,
                         shadowLevel < 0 ? shadowsOn : shadowLevel, 0);
    }
    std::vector<int> hooksOf(const std::vector<HookCall>& c) const
    {
        std::vector<int> out;
        for (const HookCall& h : c) out.push_back(h.hook);
        return out;
    }
};

void expectFinalStates()
{
    GLint depthFunc = 0;
    GLboolean depthWrite = GL_FALSE;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    EXPECT_EQ(depthFunc, GL_LEQUAL);
    EXPECT_EQ(depthWrite, GL_TRUE);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLfloat units = -1;
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_TRUE(!glIsEnabled(GL_POLYGON_OFFSET_FILL) || units == 0.0f);
}

TEST_F(FrameLightPasses, EveryLightOnceWithTheValuesItsHooksRead)
{
    for (int mode = 0; mode < 4; mode++)
        for (uint8_t shadowsOn : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " shadows " << int(shadowsOn));
            frame(mode, shadowsOn);
            int daylight = 0, light = 0;
            for (size_t i = 0; i < calls.size(); i++) {
                const HookCall& c = calls[i];
                if (c.hook != kPreShaderExterior && c.hook != kPreShaderLighting) continue;
                const bool day = c.hook == kPreShaderExterior;
                (day ? daylight : light)++;
                EXPECT_EQ(c.values[kPreShaderLightIndex], day ? -666 : 0);
                EXPECT_EQ(c.values[kPreShaderLightType], day ? 0 : 1);
                EXPECT_EQ(c.values[kPreShaderDetails], 0);
                const bool shadowed = c.values[kPreShaderShadowing] == 1;
                if (!shadowsOn) {
                    EXPECT_FALSE(shadowed);
                }
                if (shadowed) {
                    // A shadowed light: its phase, then the clones', the
                    // time and the after-shader hooks in this order.
                    EXPECT_EQ(c.phase, day ? kPhaseDaylight : kPhaseLight);
                    ASSERT_LE(i + 3, calls.size() - 1);
                    EXPECT_EQ(calls[i + 1].hook, kPreShaderAfterClones);
                    EXPECT_EQ(calls[i + 2].hook, kPreShaderAfterTime);
                    EXPECT_EQ(calls[i + 3].hook, day ? kAfterShaderExterior : kAfterShaderLighting);
                    EXPECT_EQ(calls[i + 3].phase, day ? kPhaseDaylight : kPhaseLight);
                    EXPECT_EQ(calls[i + 3].values[kPreShaderShadowing], 1);
                }
            }
            // The floor's daylight was drawn with the ambient by the base
            // pass unless the daylight is drawn apart.
            EXPECT_LE(daylight, 1);
            EXPECT_EQ(light, 1);
            expectFinalStates();
            EXPECT_EQ(scene->drawSwitches.daylightSeparate, 1);
            EXPECT_EQ(scene->drawSwitches.passLight, -1);
            EXPECT_EQ(d->textureBase, 0);
            for (const SceneList& l : scene->frameLightLists) EXPECT_EQ(l.count, 0);
        }
}

}  // namespace

namespace {

TEST_F(FrameLightPasses, TheDaylightVolumeLightIsTemporaryAndOnlyBelowTheTableEnd)
{
    releaseBuiltInEffects(scene.get());
    scene->renderMode = 0;
    createBuiltInEffects(scene.get());
    MeshObject* o = newMeshObject();
    o->drawFlags = 2;  // outdoor
    o->radius = 1.0f;
    o->containerIndex = -1;
    mat4Identity(&o->worldMatrix);
    o->worldMatrix.m[12] = 1.0f;
    o->worldMatrix.m[13] = 0.0f;
    o->worldMatrix.m[14] = 5.0f;
    for (int s = 0; s < 16; s++) o->lightLinks[s] = -1;
    o->lightLinks[0] = -666;
    setObjectFrameVisible(o, 1);
    setObjectShadowVisible(o, 1);
    scene->addedObjects[0] = o;
    scene->addedVisible[0] = 1;
    scene->addedCount = 1;
    scene->drawSwitches.usePrecomputedLights = 1;
    const Vector3 v = scene->dayLightVector;
    drawFrameLightVolumes(scene.get(), 0, -666, {0, 0, 0});
    EXPECT_EQ(d->lightCount, 1);
    EXPECT_NEAR(d->lights[1].position.x, 1.0f - 100.0f * v.x, 1e-4);
    EXPECT_NEAR(d->lights[1].position.z, 5.0f - 100.0f * v.z, 1e-4);
    EXPECT_FLOAT_EQ(d->lights[1].range, 100.0f);
    // With the table full there is no record for it: nothing is written.
    d->lightCount = kDeviceLightCount;
    drawFrameLightVolumes(scene.get(), 0, -666, {0, 0, 0});
    EXPECT_EQ(d->lightCount, kDeviceLightCount);
    d->lightCount = 1;
    scene->addedObjects[0] = nullptr;
    scene->addedCount = 0;
    deleteMeshObject(o);
}

TEST_F(FrameLightPasses, LightsNotDrawnAreExcludedForTheFrame)
{
    scene->renderDrawLights = 0;
    frame(2, 1);
    for (const HookCall& c : calls) EXPECT_NE(c.hook, kPreShaderLighting);
    EXPECT_EQ(scene->lightPassDone[1], -1);
    scene->renderDrawLights = 1;
    scene->renderDrawDaylight = 0;
    frame(2, 0);
    for (const HookCall& c : calls) EXPECT_NE(c.hook, kPreShaderExterior);
    EXPECT_EQ(scene->lightPassDone[0], -1);
    EXPECT_EQ(scene->lightPassDone[1], 0);
}

// The unshadowed passes draw a smoothed world object once for each of its
// slots that names the light, however many do: the floor's two slots
// naming light 0 give it one draw more than one slot does, in every mode.
TEST_F(FrameLightPasses, TheUnshadowedPassDrawsAnObjectOnceForEachSlotNamingTheLight)
{
    MeshObject* floor = scene->worldObjects[0];
    VertexBuffer* floorBuffer = scene->worldVertexBuffers[0];
    // Every subset lit in the three slots (the slots' draw hooks pass a
    // subset by its group's bits).
    std::vector<int16_t> groups;
    for (VertexBufferSubset* u = floorBuffer->firstSubset; u; u = u->next) {
        groups.push_back(u->extra);
        u->extra = 7;
    }
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        auto floorDraws = [&](int32_t third) {
            floor->lightLinks[2] = third;
            recording::Recorder rec(d);
            frame(mode, 0);
            int n = 0;
            for (const recording::Draw* w : rec.objectDraws()) n += w->buffer == floorBuffer;
            return n;
        };
        const int once = floorDraws(-1), twice = floorDraws(0);
        EXPECT_GT(once, 0);
        EXPECT_EQ(twice, once + 1);
    }
    floor->lightLinks[2] = -1;
    size_t i = 0;
    for (VertexBufferSubset* u = floorBuffer->firstSubset; u; u = u->next) u->extra = groups[i++];
}

TEST_F(FrameLightPasses, AHookThatRebuildsTheEffectsWaitsForTheFrameToEnd)
{
    rebuildInHook = true;
    scene->drawSwitches.daylightSeparate = 1;
    scene->worldObjects[0]->planeCount = 0;
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        rebuilds = 0;
        frame(mode, 1);
        EXPECT_GE(rebuilds, 1);
        expectFinalStates();
        for (int k = 0; k < 4; k++) EXPECT_NE(scene->builtInEffects[k], nullptr);
    }
}

}  // namespace

namespace {

// An added cube between the light and the floor casts into the maps: the
// shadowed pass then runs for the light with its hooks in their order and
// the values of a shadowed pass; the light is not drawn again unshadowed.
struct FrameLightCaster : FrameLightPasses {
    MeshObject* o = nullptr;
    int n = -1;
    // The added cube and light `light` beside it; the floor and the cube
    // take the light in their second slot.
    void addCaster(int32_t light)
    {
        scene->worldObjects[0]->lightLinks[1] = light;
        o = makeCube().release();
        for (int k = 0; k < o->faceCount; ++k) o->faces[k].texture = drawtest::kWhiteSlot;
        mat4Identity(&o->worldMatrix);
        mat4AddTranslation(&o->worldMatrix, 3.0f, 0.0f, 8.0f);
        o->drawRadius = o->cullRadius = o->radius = 0.9f;
        o->containerIndex = -1;
        for (int k = 0; k < 16; ++k) o->lightLinks[k] = -1;
        o->lightLinks[0] = -666;
        o->lightLinks[1] = light;
        setObjectFrameVisible(o, 1);
        setObjectShadowVisible(o, 1);
        n = appendSceneAddedObject(scene.get(), o);
        ASSERT_GE(n, 0);
        scene->addedVertexBuffers[n] =
            buildSceneVertexBuffer(d, o, VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP);
        // The cube lies along the third face of the light's maps.
        setPointLight(d, light, {3.0f - 0.9363f * 4.0f, 0.3511f * 4.0f, 8.0f}, 0.8f, 0.8f, 0.8f, 0.5f, 20.0f);
        d->lights[light].enabled = 1;
        d->lightCount = light + 1;
        for (int i = 8; i < 21; ++i) ASSERT_TRUE(createSecondarySurface(d, i, 128, 128));  // the map surfaces
        d->stencilAvailable = true;
        scene->objectsLoadedFlag = 1;
    }
    // The cube with light 1 as addCaster places it and light 0 beside the
    // cube too.
    void addCasterOfTwoLights()
    {
        addCaster(1);
        if (HasFatalFailure()) return;
        setPointLight(d, 0, {4.0f, 1.5f, 7.0f}, 0.8f, 0.8f, 0.8f, 0.5f, 20.0f);
        d->lights[0].enabled = 1;
        ASSERT_NE(d->lights[0].position.x, d->lights[1].position.x);
    }
    // The slots the cube takes: those of the floor it stands on once the
    // frame has placed it there.
    int32_t* slotsOfCube()
    {
        MeshObject* W = o->containerIndex >= 0 ? sceneWorldObject(scene.get(), o->containerIndex) : nullptr;
        return W ? W->lightLinks : o->lightLinks;
    }
    void TearDown() override
    {
        if (n >= 0) {
            scene->addedObjects[n] = nullptr;
            deleteVertexBuffer(scene->addedVertexBuffers[n]);
            scene->addedVertexBuffers[n] = nullptr;
            scene->addedCount = 0;
        }
        deleteMeshObject(o);
        FrameLightPasses::TearDown();
    }
};

TEST_F(FrameLightCaster, ACasterMakesTheShadowedPassRunInModesOneToThree)
{
    addCaster(0);
    if (HasFatalFailure()) return;
    scene->exteriorMulti = {0.5f, 3.0f, 0.125f};
    for (int mode = 1; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        const Vector3 multiBefore = shadowDepthMulti;
        frame(mode, 1, 2);  // the objects' own light slots
        int shadowedLight = 0, lightHooks = 0;
        for (size_t i = 0; i < calls.size(); i++) {
            const HookCall& c = calls[i];
            if (c.hook == kPreShaderLighting) lightHooks++;
            if (c.hook != kPreShaderLighting || c.values[kPreShaderShadowing] != 1) continue;
            shadowedLight++;
            EXPECT_EQ(c.phase, kPhaseLight);
            ASSERT_LT(i + 3, calls.size());
            EXPECT_EQ(hooksOf({calls.begin() + long(i), calls.begin() + long(i) + 4}),
                      (std::vector<int>{kPreShaderLighting, kPreShaderAfterClones, kPreShaderAfterTime,
                                        kAfterShaderLighting}));
        }
        EXPECT_EQ(shadowedLight, 1);
        EXPECT_EQ(lightHooks, 1);  // not drawn again by the unshadowed passes
        // The daylight node draws with the daylight's MULTI; each list's end
        // puts back the value the loop found.
        int shadowedDaylight = 0;
        for (const HookCall& c : calls)
            if (c.hook == kPreShaderExterior && c.values[kPreShaderShadowing] == 1) {
                shadowedDaylight++;
                EXPECT_FLOAT_EQ(c.multi.x, scene->exteriorMulti.x);
                EXPECT_FLOAT_EQ(c.multi.z, scene->exteriorMulti.z);
            }
        EXPECT_EQ(shadowedDaylight, 1);
        EXPECT_FLOAT_EQ(shadowDepthMulti.x, multiBefore.x);
        EXPECT_FLOAT_EQ(shadowDepthMulti.y, multiBefore.y);
        EXPECT_FLOAT_EQ(shadowDepthMulti.z, multiBefore.z);
        EXPECT_EQ(scene->lightPassDone[1], 1);
        expectFinalStates();
        // The four-map angle is back after the light.
        EXPECT_FLOAT_EQ(scene->shadowMapScale[0], fourMapAngle);
        EXPECT_FLOAT_EQ(scene->shadowMapScale[1], 1.0f);
        EXPECT_EQ(scene->shadowMapPassKind, 0);
    }
}

// A four-map probe (activateFourtyProbe) gets the light's four maps copied
// side by side into its target, one panorama quad per map, in modes 2 and 3;
// mode 1 and a frame without a probe copy nothing.
TEST_F(FrameLightCaster, AFourMapProbeGetsTheFourMapsOfTheLight)
{
    addCaster(0);
    if (HasFatalFailure()) return;
    buildFourtyAtlasMeshes(scene.get());
    ASSERT_NE(scene->fourtyAtlasEffect, nullptr);
    for (int t = 0; t < 4; ++t) ASSERT_NE(scene->fourtyAtlasQuads[t], nullptr);
    const struct {
        int mode;
        int32_t probe;
        size_t copies;
    } cases[] = {{2, 50040, 4}, {3, 50040, 4}, {1, 50040, 0}, {2, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", probe " << c.probe);
        scene->fourtyProbe = c.probe;
        recording::Recorder rec(d);
        frame(c.mode, 1, 2);
        size_t copies = 0;
        for (int t = 0; t < 4; ++t) {
            const std::vector<const recording::Draw*> draws = rec.drawsOf(scene->fourtyAtlasQuads[t]);
            copies += draws.size();
            for (const recording::Draw* draw : draws) EXPECT_EQ(draw->effect, scene->fourtyAtlasEffect);
        }
        EXPECT_EQ(copies, c.copies);
    }
    scene->fourtyProbe = 0;
}

// Mode 3: the soft four-map effects take the falloff of the light drawn
// (light 7 set to 0.1; the others keep 0.042).
TEST_F(FrameLightCaster, TheSoftFourMapEffectsTakeTheFalloffOfTheirLight)
{
    addCaster(7);
    if (HasFatalFailure()) return;
    scene->interiorPenumbra[7] = 0.1f;
    // The floor's texture takes the lights of all three slots (the subset's
    // light mask).
    for (VertexBufferSubset* u = scene->worldVertexBuffers[0]->firstSubset; u; u = u->next) u->extra = 7;
    releaseBuiltInEffects(scene.get());
    scene->renderMode = 3;
    createBuiltInEffects(scene.get());
    VertexBuffer* soft = scene->builtInEffects[effect_slot::EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT];
    ASSERT_NE(soft, nullptr);
    recording::Recorder rec(d);
    calls.clear();
    for (int j = 0; j < scene->worldCount; j++) setObjectFrameVisible(scene->worldObjects[j], 1);
    renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 1, 1, 1, 2, 0);
    int softDraws = 0;
    for (const recording::Draw* draw : rec.drawsOf(scene->worldVertexBuffers[0])) {
        if (draw->effect != soft) continue;
        softDraws++;
        const std::vector<float>* f = draw->constant("FALLOFF");
        ASSERT_NE(f, nullptr);
        ASSERT_GE(f->size(), 3u);
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ((*f)[size_t(k)], 0.1f);
    }
    EXPECT_EQ(softDraws, 1);  // the floor's second slot, once
    EXPECT_FLOAT_EQ(scene->interiorPenumbra[6], 0.042f);
}

// Mode 2 with the soft interior setting: a soft four-map effect this scene
// never made leaves the light on the plain four-map effect (no null effect
// is drawn with), and the daylight keeps the plain one-map family.
TEST_F(FrameLightCaster, ModeTwoWithoutSoftEffectsFallsBackToThePlainFourMapEffect)
{
    addCaster(0);
    if (HasFatalFailure()) return;
    for (VertexBufferSubset* u = scene->worldVertexBuffers[0]->firstSubset; u; u = u->next) u->extra = 7;
    for (int interior : {2, 3}) {
        SCOPED_TRACE(interior);
        releaseBuiltInEffects(scene.get());
        scene->renderMode = 2;
        scene->renderModeInterior = interior;
        createBuiltInEffects(scene.get());
        ASSERT_EQ(scene->builtInEffects[effect_slot::EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT], nullptr);
        VertexBuffer* plain = scene->builtInEffects[effect_slot::EFFECT_SCRIPT_BUMPWO_FOURTY];
        VertexBuffer* daylight = scene->builtInEffects[effect_slot::EFFECT_SCRIPT_BUMPWO_D_ONE];
        ASSERT_NE(plain, nullptr);
        recording::Recorder rec(d);
        for (int j = 0; j < scene->worldCount; j++) setObjectFrameVisible(scene->worldObjects[j], 1);
        renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 1, 1, 1, 2, 0);
        int plainDraws = 0, daylightDraws = 0;
        for (const recording::Draw* draw : rec.drawsOf(scene->worldVertexBuffers[0])) {
            EXPECT_NE(draw->effect, nullptr);
            plainDraws += draw->effect == plain;
            daylightDraws += draw->effect == daylight;
        }
        EXPECT_EQ(plainDraws, 1);
        EXPECT_EQ(daylightDraws, 1);
    }
    scene->renderModeInterior = 0;
}

// With the daylight switch on, the glass added objects are drawn once more
// after the light passes, in index order (not in the draw order).
TEST_F(FrameLightCaster, LateGlassObjectsInIndexOrder)
{
    addCaster(0);
    if (HasFatalFailure()) return;
    MeshObject* second = makeCube().release();
    for (int k = 0; k < second->faceCount; ++k) second->faces[k].texture = drawtest::kWhiteSlot;
    mat4Identity(&second->worldMatrix);
    mat4AddTranslation(&second->worldMatrix, -2.0f, 0.0f, 8.0f);
    second->radius = second->drawRadius = 0.9f;
    second->containerIndex = -1;
    second->drawOrder = -1;  // first in the draw order
    setObjectFrameVisible(second, 1);
    const int m = appendSceneAddedObject(scene.get(), second);
    ASSERT_EQ(m, n + 1);
    scene->addedVertexBuffers[m] =
        buildSceneVertexBuffer(d, second, VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP);
    o->kind |= kMeshKindGlass;
    second->kind |= kMeshKindGlass;
    scene->dayLightSpotOn = 1;
    std::vector<int> order;
    {
        recording::Recorder rec(d);
        frame(2, 1, 2);
        for (const recording::Draw* draw : rec.objectDraws()) {
            if (draw->buffer == scene->addedVertexBuffers[n]) order.push_back(n);
            if (draw->buffer == scene->addedVertexBuffers[m]) order.push_back(m);
        }
    }
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(std::vector<int>(order.end() - 2, order.end()), (std::vector<int>{n, m}));
    scene->dayLightSpotOn = 0;
    scene->addedObjects[m] = nullptr;
    deleteVertexBuffer(scene->addedVertexBuffers[m]);
    scene->addedVertexBuffers[m] = nullptr;
    deleteMeshObject(second);
    scene->addedCount = n + 1;
}

}  // namespace

namespace {

// The light passes keep what they found of the objects from one light to
// the next; a hook may change it in between. Here the hook of each light
// changes the added cube (its slot, its shown flag) before that light's
// passes: every pass follows what the hook left, in every mode. The lights
// are drawn unshadowed, with the objects' own slots.
TEST_F(FrameLightCaster, ObjectsAHookChangesBetweenLightsAreDrawnAsTheHookLeftThem)
{
    addCasterOfTwoLights();
    if (HasFatalFailure()) return;
    const float light0 = d->lights[0].position.x, light1 = d->lights[1].position.x;
    struct Case {
        const char* name;
        int32_t slots[3];
        std::function<void(int32_t)> hook;
        std::vector<float> lightsDrawn;  // the "Light" x of each lit draw of the cube, in order
    };
    const Case cases[] = {
        {"no change", {-1, 1, -1}, nullptr, {light1}},
        {"the slot moves to each light", {-1, 1, -1}, [&](int32_t L) { slotsOfCube()[1] = L; }, {light0, light1}},
        {"hidden before the second light",
         {-1, 0, 1},
         [&](int32_t L) { scene->addedVisible[n] = L == 1 ? 0 : 1; },
         {light0}},
        {"shown again before the second light",
         {-1, 0, 1},
         [&](int32_t L) { scene->addedVisible[n] = L == 0 ? 0 : 1; },
         {light1}},
        {"the light in two slots", {-1, 1, 1}, nullptr, {light1}},
        {"both lights, one in two slots", {0, 1, 0}, nullptr, {light0, light1}},
    };
    for (const Case& c : cases)
        for (int mode = 0; mode < 4; mode++) {
            SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
            for (int s = 0; s < 3; s++) o->lightLinks[s] = scene->worldObjects[0]->lightLinks[s] = c.slots[s];
            scene->addedVisible[n] = 1;
            releaseBuiltInEffects(scene.get());
            scene->renderMode = mode;
            createBuiltInEffects(scene.get());
            for (int j = 0; j < scene->worldCount; j++) setObjectFrameVisible(scene->worldObjects[j], 1);
            recording::Recorder rec(d);
            size_t lightStages = 0;
            atLightHook = [&](int32_t L) {
                if (L == 0) lightStages = rec.draws.size();
                if (c.hook) c.hook(L);
            };
            // No shadows: every light is drawn by the unshadowed passes,
            // with the slots the frame's gathering would have chosen.
            scene->drawSwitches.usePrecomputedLights = 1;
            renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 1, 0, 1, 2, 0);
            atLightHook = nullptr;
            ASSERT_GT(lightStages, 0u);
            std::vector<float> drawn;
            for (size_t i = lightStages; i < rec.draws.size(); i++) {
                const recording::Draw& draw = rec.draws[i];
                if (draw.buffer != scene->addedVertexBuffers[n]) continue;
                if (const std::vector<float>* l = draw.constant("Light")) drawn.push_back((*l)[0]);
            }
            EXPECT_EQ(drawn, c.lightsDrawn);
        }
    scene->addedVisible[n] = 1;
}

// The stencil state at a draw of the shadowed lit pass, noted by the draw
// observer, which then turns the operations to ZERO, ZERO, ZERO: as an
// effect pass that sets its own stencil state would leave them.
struct LitDrawStencil {
    const VertexBuffer* buffer;
    size_t hooksBefore;  // hook calls before the draw
    bool on;
    GLint func, ref, fail, depthFail, pass;
};
std::vector<LitDrawStencil> litDrawStencils;
RenderDevice* litDrawDevice = nullptr;

void noteLitDrawStencil(const char*)
{
    GLint v[5] = {};
    glGetIntegerv(GL_STENCIL_FUNC, &v[0]);
    glGetIntegerv(GL_STENCIL_REF, &v[1]);
    glGetIntegerv(GL_STENCIL_FAIL, &v[2]);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &v[3]);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &v[4]);
    litDrawStencils.push_back({litDrawDevice->currentVertexBuffer, calls.size(),
                               glIsEnabled(GL_STENCIL_TEST) == GL_TRUE, v[0], v[1], v[2], v[3], v[4]});
    // Changed behind the device, so its record of the pass state goes too,
    // as every such change must tell it.
    glStencilOp(GL_ZERO, GL_ZERO, GL_ZERO);
    forgetRenderPassState();
}

// Modes 0 and 1: whatever the draws before it left, each object of the
// shadowed lit pass is drawn with the stencil state its requests ask for:
// EQUAL 0 for smoothed world objects and added objects, NOTEQUAL 0 for the
// lightmap layer of unsmoothed ones, the operations KEEP (what the
// requests of the objects before set, or a NOT_ZERO request of its own).
// The walks send a request only where GL does not hold what it asks for
// already, and an object's EQUAL_ZERO only before its first draw.
TEST_F(FrameLightCaster, EachObjectOfTheLitPassIsDrawnWithTheStencilItsRequestsAskFor)
{
    addCaster(0);
    if (HasFatalFailure()) return;
    scene->worldObjects[1]->lightLinks[1] = 0;  // the cube in the floor takes the light too
    for (int j = 0; j < 2; j++) setObjectShadowVisible(scene->worldObjects[j], 1);  // in the light's list
    // The third case's world buffers carry the lightmap layer (type 6): the
    // unsmoothed floor and cube then draw one after the other, so each
    // object's NOT_ZERO must be sent again after the draw before it.
    constexpr uint32_t kLightmapLayer = VB_XYZ | VB_TEX0 | VB_LIGHTMAP | VB_VERTEX_UV;
    VertexBuffer* const smoothBuffers[2] = {scene->worldVertexBuffers[0], scene->worldVertexBuffers[1]};
    VertexBuffer* layerBuffers[2] = {};
    for (int j = 0; j < 2; j++) {
        layerBuffers[j] = buildSceneVertexBuffer(d, scene->worldObjects[j], kLightmapLayer);
        ASSERT_NE(layerBuffers[j], nullptr);
        ASSERT_EQ(layerBuffers[j]->vertexType, 6);
    }
    const struct Case {
        const char* name;
        uint8_t smoothing;
        GLint func;
        bool layer;  // the world objects draw their lightmap layer
    } cases[] = {{"smoothed", 1, GL_EQUAL, false},
                 {"unsmoothed", 0, GL_NOTEQUAL, false},
                 {"unsmoothed with a lightmap layer", 0, GL_NOTEQUAL, true}};
    for (const Case& c : cases)
        for (int mode = 0; mode < 2; mode++) {
            SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
            for (int j = 0; j < 2; j++) {
                scene->package.smoothing[j] = c.smoothing;
                scene->worldVertexBuffers[j] = c.layer ? layerBuffers[j] : smoothBuffers[j];
            }
            litDrawStencils.clear();
            litDrawDevice = d;
            glcalls::setDrawObserver(noteLitDrawStencil);
            frame(mode, 1, 2);
            glcalls::setDrawObserver(nullptr);
            size_t open = calls.size(), close = calls.size();
            for (size_t i = 0; i < calls.size(); i++) {
                if (calls[i].hook == kPreShaderLighting && calls[i].values[kPreShaderShadowing] == 1) open = i + 1;
                if (calls[i].hook == kPreShaderAfterTime && i >= open) close = i + 1;
            }
            ASSERT_LT(open, calls.size());
            ASSERT_LT(close, calls.size() + 1);
            // The first draw of each buffer in a row (a buffer's later
            // subsets follow without a request).
            std::vector<const VertexBuffer*> drawn;
            const VertexBuffer* last = nullptr;
            for (const LitDrawStencil& s : litDrawStencils) {
                if (s.hooksBefore < open || s.hooksBefore >= close) {
                    last = nullptr;
                    continue;
                }
                if (s.buffer == last) continue;
                last = s.buffer;
                drawn.push_back(s.buffer);
                const bool added = s.buffer == scene->addedVertexBuffers[n];
                SCOPED_TRACE(added ? "the added cube" : "a world object");
                EXPECT_TRUE(s.on);
                EXPECT_EQ(s.func, added ? GL_EQUAL : c.func);
                EXPECT_EQ(s.ref, 0);
                // Mode 0's first object takes the operations of the volumes.
                if (drawn.size() > 1 || mode == 1) {
                    EXPECT_EQ(s.fail, GL_KEEP);
                    EXPECT_EQ(s.depthFail, GL_KEEP);
                    EXPECT_EQ(s.pass, GL_KEEP);
                }
            }
            // The cube was drawn; the world objects only with their
            // lightmap layer (without it they have no lit effect in these
            // modes here), the floor and the cube each at least once. With
            // the layer drawn between them the cube's draws of the lists
            // no longer follow one another.
            const auto cubeDraws = std::count(drawn.begin(), drawn.end(), scene->addedVertexBuffers[n]);
            if (c.layer) {
                EXPECT_GE(cubeDraws, 1);
            } else EXPECT_EQ(cubeDraws, 1);
            for (int j = 0; j < 2; j++) {
                const auto layerDraws = std::count(drawn.begin(), drawn.end(), layerBuffers[j]);
                if (c.layer) {
                    EXPECT_GE(layerDraws, 1) << "world object " << j;
                } else EXPECT_EQ(layerDraws, 0) << "world object " << j;
            }
        }
    for (int j = 0; j < 2; j++) {
        scene->package.smoothing[j] = 1;
        scene->worldVertexBuffers[j] = smoothBuffers[j];
        deleteVertexBuffer(layerBuffers[j]);
    }
}

}  // namespace

namespace {

using VolumeWalks = dynlighttest::DynamicLightScene;

// Mode 0's added-object volumes, walked with the list a frame keeps from
// light to light and without it, for a row of lights and lists: the same
// volumes in the same order, the same answers and the same scratch record
// of the daylight, with the objects' own slots and with the nearest lights
// (cubes in the open, in the floor with its slots, one naming the scratch
// record, outdoor ones, a hidden one and a cube that casts no shadow).
TEST_F(VolumeWalks, AKeptListDrawsWhatTheWholeTableWalkDraws)
{
    effects(0, 0);
    const Vector3 at[] = {{1, 0, 8}, {-1, 0, 8}, {2, 1, 9}, {-2, 1, 9}, {0, 2, 10}, {3, 0, 7}, {-3, 0, 7}};
    for (const Vector3& p : at) addCube(p);
    scene->superRendu = 1;
    createShadowVertexBuffers(scene.get(), scene.get());
    scene->superRendu = 0;
    setPointLight(d, 0, {0, 3, 8}, 0.8f, 0.8f, 0.8f, 0.5f, 12.0f);
    setPointLight(d, 1, {2, 3, 9}, 0.8f, 0.8f, 0.8f, 0.5f, 12.0f);
    d->lights[0].enabled = d->lights[1].enabled = 1;
    d->lightCount = 2;
    MeshObject* floor = scene->worldObjects[0];
    const int32_t slots[][3] = {{-666, 0, 1}, {0, 1, -1}, {1, -1, 0},   {-666, 1, 0},
                                {0, 0, 1},    {1, 0, -1}, {-666, -1, 1}};
    for (size_t n = 0; n < added.size(); n++)
        for (int s = 0; s < 3; s++) added[n]->lightLinks[s] = slots[n][s];
    added[0]->drawFlags = added[3]->drawFlags = added[6]->drawFlags = 2;  // outdoor
    added[3]->daylightDrawn = 1;
    added[2]->containerIndex = added[4]->containerIndex = 0;  // on the floor, with its slots
    for (int s = 0; s < 3; s++) floor->lightLinks[s] = -1;
    floor->lightLinks[0] = 2;  // the record after the defined lights: the daylight's scratch
    floor->lightLinks[1] = 1;
    scene->addedVisible[5] = 0;
    setObjectShadowVisible(added[1], 0);
    // The scratch record starts on the cube in the floor, which then takes
    // the floor's first slot as its nearest light; the daylight's volumes
    // move the record 100 units away, and the cube takes light 1 from then.
    scene->dayLightVector = {0.6f, -0.8f, 0.0f};
    const int32_t walk[][2] = {{2, 1}, {1, 0}, {1, 1}, {0, -666}, {2, 0}, {0, 1}, {1, -666}, {0, -1}, {2, 7}};
    struct Walked {
        std::vector<const VertexBuffer*> volumes;
        std::vector<bool> drawn;
        std::vector<float> scratch;
    };
    for (int own : {0, 1}) {
        SCOPED_TRACE(own);
        scene->drawSwitches.usePrecomputedLights = uint8_t(own);
        auto run = [&](AddedVolumeEntries* kept) {
            Walked w;
            recording::Recorder rec(d);
            for (const auto& gl : walk) {
                w.drawn.push_back(drawAddedVolumesOf(scene.get(), scene.get(), gl[0], gl[1], kept));
                w.scratch.push_back(d->lights[2].position.x);
            }
            for (const recording::Draw* draw : rec.objectDraws()) w.volumes.push_back(draw->buffer);
            return w;
        };
        setPointLight(d, 2, at[2], 0, 0, 0, 0, 1);
        const Walked plain = run(nullptr);
        setPointLight(d, 2, at[2], 0, 0, 0, 0, 1);
        AddedVolumeEntries kept;
        const Walked listed = run(&kept);
        EXPECT_TRUE(kept.valid);
        EXPECT_FALSE(plain.volumes.empty());
        EXPECT_EQ(listed.volumes, plain.volumes);
        EXPECT_EQ(listed.drawn, plain.drawn);
        EXPECT_EQ(listed.scratch, plain.scratch);
        EXPECT_EQ(d->lightCount, 2);
        // The walks' places: by list and light the entries of that light
        // not every walk visits, in order, and those every walk visits.
        for (int g = 0; g < 3; g++) {
            std::vector<std::vector<uint32_t>> want(size_t(kDeviceLightCount) + 1);
            std::vector<uint32_t> always;
            for (uint32_t i = 0; i < kept.entries.size(); i++) {
                const AddedVolumeEntry& e = kept.entries[i];
                if (e.always) always.push_back(i);
                else if (e.lights[g] == kFrameDaylight) want[0].push_back(i);
                else if (e.lights[g] >= 0 && e.lights[g] < kDeviceLightCount)
                    want[size_t(e.lights[g]) + 1].push_back(i);
            }
            EXPECT_EQ(kept.always, always);
            size_t listedPlaces = 0;
            for (size_t place = 0; place < want.size(); place++) {
                const std::vector<uint32_t> got =
                    place < kept.byLight[g].size() ? kept.byLight[g][place] : std::vector<uint32_t>{};
                EXPECT_EQ(got, want[place]) << g << " " << place;
                listedPlaces += got.size();
            }
            if (g > 0) {
                EXPECT_GT(listedPlaces, 0u);
            }
        }
    }
}

// The skinned world objects' volumes walked from the kept list's places
// and over the whole table give the same answers and leave the device on
// the last visited object's world matrix, for the daylight and a light; the
// list holds the skinned ones in table order. A valid list's places stand
// for the table; a list taken under an older count is not read.
TEST_F(VolumeWalks, TheKeptSkinnedObjectsStandForTheTableWhileTheListIsValid)
{
    effects(0, 0);
    addCube({1, 0, 8});
    setPointLight(d, 0, {0, 3, 8}, 0.8f, 0.8f, 0.8f, 0.5f, 12.0f);
    d->lights[0].enabled = 1;
    d->lightCount = 1;
    ASSERT_GE(scene->worldCount, 2);
    mat4Identity(&scene->worldObjects[0]->worldMatrix);
    mat4Identity(&scene->worldObjects[1]->worldMatrix);
    mat4AddTranslation(&scene->worldObjects[1]->worldMatrix, 0.0f, 0.5f, 9.0f);
    for (int j = 0; j < scene->worldCount; j++) scene->worldObjects[j]->daylightDrawn = j < 2;
    AddedVolumeEntries kept;
    drawAddedVolumesOf(scene.get(), scene.get(), 0, 0, &kept);
    ASSERT_TRUE(kept.valid);
    EXPECT_EQ(kept.skinned, (std::vector<int32_t>{0, 1}));
    // The answer and the z translation of the world matrix the walk left.
    auto run = [&](const AddedVolumeEntries* k, int32_t L) {
        Matrix4 start;
        mat4Identity(&start);
        mat4AddTranslation(&start, 0.0f, 0.0f, -5.0f);
        setDeviceWorldMatrix(d, &start);
        const bool drawn = drawSkinnedVolumesOf(scene.get(), scene.get(), L, k);
        return std::make_pair(drawn, d->matrices[kWorldMatrix][14]);
    };
    for (const int32_t L : {-666, 0}) {
        SCOPED_TRACE(L);
        const auto plain = run(nullptr, L);
        EXPECT_EQ(plain.second, 9.0f);  // the cube was visited last
        EXPECT_EQ(run(&kept, L), plain);
        AddedVolumeEntries floorOnly = kept;
        floorOnly.skinned = {0};
        EXPECT_EQ(run(&floorOnly, L).second, 0.0f);  // the list's places only
        floorOnly.taken = kept.taken - 1;
        EXPECT_EQ(run(&floorOnly, L), plain);  // an older count: the whole table
    }
    for (int j = 0; j < scene->worldCount; j++) scene->worldObjects[j]->daylightDrawn = 0;
}

}  // namespace

namespace {

// The point lights' shadow maps keep what they found of the objects from
// one light to the next; a hook may change it in between. Two lights of the
// same list see the added cube, whose slot names the first one; the first
// light's hook changes the cube before the second light's maps: they follow
// what the hook left, in modes 1 to 3.
TEST_F(FrameLightCaster, ACasterAHookChangesBetweenLightsIsDrawnIntoTheMapsAsTheHookLeftIt)
{
    addCasterOfTwoLights();
    if (HasFatalFailure()) return;
    const float lightX[2] = {d->lights[0].position.x, d->lights[1].position.x};
    // The daylit world cube names the other light in the floor's slot, so
    // that both lights are in the slot's list.
    struct Case {
        const char* name;
        std::function<void(int32_t first, int32_t second)> hook;  // at the first light's hook
        bool intoFirst, intoSecond;
    };
    const Case cases[] = {
        {"no change", [](int32_t, int32_t) {}, true, false},
        {"the slot moves to the second light", [&](int32_t, int32_t second) { slotsOfCube()[1] = second; }, true, true},
        {"the slot moves and the cube is hidden",
         [&](int32_t, int32_t second) {
             slotsOfCube()[1] = second;
             scene->addedVisible[n] = 0;
         },
         true, false},
        {"the slot moves and the cube casts no more",
         [&](int32_t, int32_t second) {
             slotsOfCube()[1] = second;
             scene->addedCastsShadows[n] = 0;
         },
         true, false},
    };
    scene->drawSwitches.usePrecomputedLights = 1;
    for (const Case& c : cases)
        for (int mode = 1; mode < 4; mode++) {
            SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
            int checked = 0;
            for (int32_t first = 0; first < 2; first++) {
                // The light whose maps come first is found by a first frame.
                const int32_t other = 1 - first;
                releaseBuiltInEffects(scene.get());
                scene->renderMode = mode;
                createBuiltInEffects(scene.get());
                int32_t firstLight = -1;
                for (int pass = 0; pass < 2; pass++) {
                    o->lightLinks[1] = first;
                    scene->worldObjects[0]->lightLinks[1] = first;
                    scene->worldObjects[1]->lightLinks[1] = other;
                    scene->addedVisible[n] = 1;
                    scene->addedCastsShadows[n] = 1;
                    for (int j = 0; j < scene->worldCount; j++) setObjectFrameVisible(scene->worldObjects[j], 1);
                    recording::Recorder rec(d);
                    int32_t seen = -1;
                    atLightHook = [&](int32_t L) {
                        if (seen >= 0 || L < 0) return;
                        seen = L;
                        if (pass == 1 && L == firstLight) c.hook(L, 1 - L);
                    };
                    renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 1, 1, 1, 2, 0);
                    atLightHook = nullptr;
                    if (pass == 0) {
                        firstLight = seen;
                        continue;
                    }
                    if (firstLight != first) break;  // the other order: its own round
                    checked++;
                    VertexBuffer* depth = scene->builtInEffects[effect_slot::SHADOWZBUFFER];
                    ASSERT_NE(depth, nullptr);
                    bool into[2] = {false, false};
                    for (const recording::Draw& draw : rec.draws) {
                        if (draw.buffer != scene->addedVertexBuffers[n] || draw.effect != depth) continue;
                        const std::vector<float>* at = draw.constant("LIGHTPOS");
                        ASSERT_NE(at, nullptr);
                        for (int L = 0; L < 2; L++)
                            if ((*at)[0] == lightX[L]) into[L] = true;
                    }
                    EXPECT_EQ(into[first], c.intoFirst) << "first light " << first;
                    EXPECT_EQ(into[other], c.intoSecond) << "first light " << first;
                }
            }
            EXPECT_GT(checked, 0);
        }
    scene->addedVisible[n] = 1;
    scene->addedCastsShadows[n] = 1;
}

}  // namespace

namespace {

// The linkDepth reset between two lights: with marks clean under the
// current count only the noted objects are put back (numbers outside the
// table are passed over); without marks, with marks not clean or taken
// under another count, the whole table. The marks are clean, empty and
// taken under the current count after it.
TEST(LinkDepthReset, PutsBackTheNotedObjectsWhileTheCountStandsElseTheWholeTable)
{
    SceneContextPtr scene = makeSceneContext();
    std::vector<MeshObject> objects(6);
    for (MeshObject& o : objects) MeshObject_construct(&o);
    for (int j = 0; j < 6; j++) scene->worldObjects[j] = j == 3 ? nullptr : &objects[size_t(j)];
    scene->worldCount = 6;
    const uint64_t now = lightWalkChangeCount();
    struct Case {
        const char* name;
        bool marks, clean;
        uint64_t taken;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"no marks", false, true, now, {0, 0, 0, -9, 0, 0}},
        {"marks not clean", true, false, now, {0, 0, 0, -9, 0, 0}},
        {"marks of another count", true, true, now - 1, {0, 0, 0, -9, 0, 0}},
        {"marks clean under the count", true, true, now, {7, 0, 7, -9, 0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int j = 0; j < 6; j++)
            if (scene->worldObjects[j]) scene->worldObjects[j]->linkDepth = 7;
        LinkDepthMarks marks;
        marks.clean = c.clean;
        marks.taken = c.taken;
        markLinkDepth(scene->worldObjects[1], 1, &marks);
        markLinkDepth(scene->worldObjects[4], 4, &marks);
        marks.set.insert(marks.set.end(), {-1, 3, 6, 100000});  // outside the table, or no object
        EXPECT_EQ(scene->worldObjects[1]->linkDepth, 1);
        resetLinkDepths(scene.get(), c.marks ? &marks : nullptr);
        std::vector<int32_t> depths;
        for (int j = 0; j < 6; j++) depths.push_back(scene->worldObjects[j] ? scene->worldObjects[j]->linkDepth : -9);
        EXPECT_EQ(depths, c.expected);
        if (!c.marks) continue;
        EXPECT_TRUE(marks.clean);
        EXPECT_EQ(marks.taken, lightWalkChangeCount());
        EXPECT_TRUE(marks.set.empty());
    }
    scene->worldCount = 0;
    for (MeshObject& o : objects) MeshObject_destruct(&o);
}

// A shadowed frame without hooks (the reset between lights then puts back
// only what the lit passes set) leaves every world object's linkDepth as
// the same frame with hooks does (each hook moves the count, so every
// reset walks the whole table), from stale marks, in every mode. The
// floor is in the daylight's list and light 1's, the world cube in the
// daylight's only: a light after the daylight must put the cube back.
TEST_F(FrameLightCaster, TheResetBetweenLightsLeavesTheLinkDepthsOfTheWholeTableReset)
{
    addCaster(1);
    if (HasFatalFailure()) return;
    scene->worldObjects[1]->lightLinks[1] = -1;
    ScriptFunction* installed[8];
    for (int i = 0; i < 8; i++) installed[i] = scene->preShaders[i];
    int cubeReset = 0;
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        std::vector<int32_t> depths[2];
        for (int withHooks = 0; withHooks < 2; withHooks++) {
            for (int i = 0; i < 8; i++) scene->preShaders[i] = withHooks ? installed[i] : nullptr;
            for (int j = 0; j < scene->worldCount; j++) scene->worldObjects[j]->linkDepth = 5;
            frame(mode, 1, 2);
            for (int j = 0; j < scene->worldCount; j++) depths[withHooks].push_back(scene->worldObjects[j]->linkDepth);
        }
        EXPECT_EQ(depths[0], depths[1]);
        if (depths[1] == std::vector<int32_t>{1, 0}) cubeReset++;
    }
    for (int i = 0; i < 8; i++) scene->preShaders[i] = installed[i];
    EXPECT_GT(cubeReset, 0);  // some mode draws light 1 after the daylight
}

}  // namespace
