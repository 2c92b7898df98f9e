// The frame render driver: the visible-light list, the point-cloud and
// plain-scene flags, what a frame sets for its passes and puts back after,
// and the daylight and ambient constants it binds.
#include "renderers/frame_render_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "renderers/drawing_phase.h"
#include "renderers/light_pass_constants.h"
#include "renderers/render_settings.h"
#include "renderers/scene_mode_renderers.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "tests/render/device/gl_context.h"

using namespace effect_slot;

namespace {

// Stands in for the lightPassSceneOf hook. The tests put a scene pointer straight into a list
// node's data, so the cast is the whole lookup, and a node whose data holds anything else must not
// go through it.
SceneContext* sceneOfNode(const SceneListNode* node) { return static_cast<SceneContext*>(node->data); }

// A scene whose camera sits at the origin looking along +z with the
// device's identity view: a light whose cube holds the eye is always
// visible, one behind the camera never.
struct FrameDriverTables : ::testing::Test {
    // Declared before the scene so that it is destroyed after it: the scene keeps a raw pointer to
    // the device, and TearDown does not reset that pointer.
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    // A deque, because emplace_back leaves earlier elements where they are. The scene tables hold
    // raw pointers to these objects, which a growing vector would move.
    std::deque<MeshObject> objects;
    void SetUp() override
    {
        scene->device = device.get();
        scene->cameraEye = {0, 0, 0};
        scene->cameraTarget = {0, 0, 1};
    }
    void TearDown() override
    {
        // The tables are emptied before the objects are destructed, so the scene names none of
        // them when it is destroyed in turn.
        scene->worldCount = scene->addedCount = 0;
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    // Fills the device's light table but raises the count in the scene. The count only grows here,
    // so a test that wants fewer lights must lower it itself.
    void light(int i, Vector3 position, float range)
    {
        device->lights[i].position = position;
        device->lights[i].range = range;
        if (scene->lightCount <= i) scene->lightCount = i + 1;
    }
    // The object enters no table yet; world() or added() does that, and the same object can be
    // entered again once a count is reset.
    MeshObject* object(int faces, int kind, int flags)
    {
        MeshObject* o = MeshObject_construct(&objects.emplace_back());
        o->faceCount = faces;
        o->kind = kind;
        o->drawFlags = flags;
        return o;
    }
    void world(MeshObject* o) { scene->worldObjects[scene->worldCount++] = o; }
    void added(MeshObject* o) { scene->addedObjects[scene->addedCount++] = o; }
};

// Lights 0 and 2 are equally far away, which makes the result depend on how the sort exchanges
// entries: a stable sort would give 1, 3, 0, 2 instead of the expected 1, 3, 2, 0.
TEST_F(FrameDriverTables, VisibleLightsNearestFirstWithEqualDistancesInExchangeOrder)
{
    // Distances 5, 1, 5, 3 along x; each cube holds the eye.
    light(0, {5, 0, 0}, 10);
    light(1, {1, 0, 0}, 11);
    light(2, {-5, 0, 0}, 12);
    light(3, {3, 0, 0}, 13);
    calculateVisibleLights(scene.get());
    const VisibleLights& v = scene->visibleLights;
    ASSERT_EQ(v.count, 4);
    // j = 0: 5 <-> 1 gives 1,5,5,3; j = 1: 5 <-> 3 gives 1,3,5,5 with the
    // first 5 (light 0) now last; j = 2: 5 and 5 are not exchanged.
    const int order[4] = {1, 3, 2, 0};
    for (int k = 0; k < 4; ++k) {
        const int i = order[k];
        EXPECT_EQ(v.lightNumbers[k], i) << k;
        // Number, position and range term belong to one light.
        EXPECT_FLOAT_EQ(v.spheres[k].x, device->lights[i].position.x) << k;
        // The four ranges differ so that this term identifies its light: light 0 gives 1.2 * 10 *
        // 10 = 120 and light 2, at the same distance, 1.2 * 12 * 12 = 172.8. A sort that moved the
        // numbers without the spheres would fail here.
        EXPECT_FLOAT_EQ(v.spheres[k].reach2, 1.2f * device->lights[i].range * device->lights[i].range) << k;
    }
}

TEST_F(FrameDriverTables, LightsOutOfViewAreLeftOutAndAFullTableFillsTheList)
{
    // With range 1 the cube spans z from -101 to -99, so it neither holds the eye nor reaches the
    // view.
    light(0, {0, 0, -100}, 1);  // behind the camera
    light(1, {0, 0, 2}, 5);
    calculateVisibleLights(scene.get());
    ASSERT_EQ(scene->visibleLights.count, 1);
    EXPECT_EQ(scene->visibleLights.lightNumbers[0], 1);

    // The list still holds one light from the call before, so this also checks that a scene
    // without lights resets the count.
    scene->lightCount = 0;
    calculateVisibleLights(scene.get());
    EXPECT_EQ(scene->visibleLights.count, 0);

    // Light i lies at distance kSceneLights - i, so the highest number is nearest at 1 and light 0
    // is farthest. The range exceeds the largest distance by 10, so every cube holds the eye, and
    // the sort has to reverse the whole table.
    for (int i = 0; i < kSceneLights; ++i) light(i, {0, 0, float(kSceneLights - i)}, float(kSceneLights + 10));
    scene->lightCount = 5000;  // more than the table: clamped
    calculateVisibleLights(scene.get());
    ASSERT_EQ(scene->visibleLights.count, kSceneLights);
    EXPECT_EQ(scene->visibleLights.lightNumbers[0], kSceneLights - 1);
    EXPECT_EQ(scene->visibleLights.lightNumbers[kSceneLights - 1], 0);
}

// The table reads as follows. Without daylight the answer is 1 in every mode; with daylight but no
// shadows it is 0. With both, modes 0 and 1 give 1, while modes 2 and 3 give 0 only if there are
// added objects and all are tagged. An empty table therefore counts like one with an untagged
// object.
TEST_F(FrameDriverTables, DaylightSeparateByModeShadowsAndShadowTags)
{
    // No added objects; then two, both tagged; then one of them untagged.
    struct Case {
        int added;  // 0 none, 1 all tagged, 2 one untagged
        bool shadows;
        bool daylight;
        uint8_t expected[4];  // modes 0 to 3
    } cases[] = {
        {0, true, true, {1, 1, 1, 1}},  {1, true, true, {1, 1, 0, 0}},   {2, true, true, {1, 1, 1, 1}},
        {1, false, true, {0, 0, 0, 0}}, {1, false, false, {1, 1, 1, 1}}, {0, false, false, {1, 1, 1, 1}},
    };
    MeshObject* a = object(12, kMeshKindPlain, 2 | kShadowTagBit);
    MeshObject* b = object(12, kMeshKindPlain, 2 | kShadowTagBit);
    for (const Case& c : cases) {
        scene->addedCount = 0;
        if (c.added) {
            added(a);
            added(b);
            // The same two objects serve every case, so the flags are written afresh each time;
            // otherwise the untagged state of case 2 would carry over into the next one.
            b->drawFlags = c.added == 1 ? (2 | kShadowTagBit) : 2;
        }
        scene->renderDrawDaylight = c.daylight;
        for (int mode = 0; mode < 4; ++mode) {
            EXPECT_EQ(daylightSeparateFor(scene.get(), mode, c.shadows), c.expected[mode])
                << "added " << c.added << " shadows " << c.shadows << " daylight " << c.daylight << " mode " << mode;
            // 7 is neither of the expected values, so an entry that failed to write the switch
            // would be noticed.
            scene->drawSwitches.daylightSeparate = 7;
            enterSceneRenderer(scene.get(), mode, c.shadows, 0);
            EXPECT_EQ(scene->drawSwitches.daylightSeparate, c.expected[mode]);
        }
    }
}

TEST_F(FrameDriverTables, RendererEntryTargetViewClearsAndShadowLevel)
{
    device->currentTargetIndex = 3;  // SECONDARY4
    // A mark in one element of the view matrix, looked for again in the entry's saved view.
    device->matrices[kViewMatrix][12] = 5.0f;
    for (int mode = 0; mode < 4; ++mode) {
        // The flags are cleared for each mode, since those raised by mode 1 would otherwise hide a
        // mode 2 or 3 that raises none. Mode 0 must leave them at 0.
        scene->daylightMapClearPending = 0;
        for (int32_t& m : scene->lightPassState.mapHoldsContent) m = 0;
        scene->drawSwitches.passLight = 2;
        // A negative shadow level comes out as 0; the level 4 passed after the loop comes through
        // unchanged.
        const FrameEntry e = enterSceneRenderer(scene.get(), mode, 1, -3);
        EXPECT_EQ(e.shadowLevel, 0);
        EXPECT_EQ(scene->drawSwitches.passLight, -1);
        const int pending = mode >= 1 ? 1 : 0;
        EXPECT_EQ(scene->daylightMapClearPending, pending) << mode;
        for (int32_t m : scene->lightPassState.mapHoldsContent) EXPECT_EQ(m, pending) << mode;
        if (mode >= 1) {
            EXPECT_EQ(e.entryTarget, 50041);
            EXPECT_FLOAT_EQ(e.entryView[12], 5.0f);
        }
    }
    EXPECT_EQ(enterSceneRenderer(scene.get(), 2, 1, 4).shadowLevel, 4);
    // No target index and the screen's own index both have to give the primary target's code.
    for (int index : {-1, kScreenTargetIndex}) {
        device->currentTargetIndex = index;
        EXPECT_EQ(currentRenderTargetCode(device.get()), kRenderPrimary) << index;
    }
}

TEST_F(FrameDriverTables, PointCloudFlagCountsRegisteredScenes)
{
    SceneContextPtr other = makeSceneContext();
    SceneListNode node{};
    node.data = other.get();
    // The hook is a global, so the test puts it back at the end. The checks in between are
    // EXPECTs, which do not leave the test early.
    auto savedHook = lightPassSceneOf;
    lightPassSceneOf = sceneOfNode;
    scene->secondarySceneList.first = scene->secondarySceneList.last = &node;

    world(object(12, kMeshKindPlain, 2));
    updatePointCloudFlag(scene.get());
    EXPECT_EQ(scene->hasPointClouds, 0);

    // An object without faces is what counts as a point cloud. It is placed in the registered
    // scene alone, yet both scenes must end up flagged.
    MeshObject* cloud = object(0, kMeshKindPlain, 2);
    other->worldObjects[0] = cloud;
    other->worldCount = 1;
    updatePointCloudFlag(scene.get());
    EXPECT_EQ(other->hasPointClouds, 1);
    EXPECT_EQ(scene->hasPointClouds, 1);

    // A secondary scene itself walks no list.
    scene->secondaryContext = 1;
    // Reset by hand while the cloud is still in that scene's table: if the list were walked, the
    // flag would return to 1. The first scene's flag is still 1 from the last call and must fall
    // to 0.
    other->hasPointClouds = 0;
    updatePointCloudFlag(scene.get());
    EXPECT_EQ(scene->hasPointClouds, 0);
    EXPECT_EQ(other->hasPointClouds, 0);

    other->worldCount = 0;
    // The node is a local of this test and the scene outlives it, so the list must let go of it
    // here.
    scene->secondarySceneList.first = scene->secondarySceneList.last = nullptr;
    lightPassSceneOf = savedHook;
}

// The driver with a GL device: states, constants and what it puts back.
struct FrameDriver : GlTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContextPtr other = makeSceneContext();
    SceneListNode node{};
    SceneContext* (*savedHook)(const SceneListNode*) = nullptr;
    std::deque<MeshObject> objects;
    // These two values live outside the scene, so they are saved in SetUp and put back in
    // TearDown; otherwise one test's settings would reach the next.
    float savedMultiY = 0, savedDistance = 0;
    void SetUp() override
    {
        // The base class goes first because the lines below write to the device it provides.
        GlTest::SetUp();
        // A camera at the origin looking along +z with a square projection.
        mat4Identity(&renderDevice.matrices[kViewMatrix]);
        mat4Identity(&renderDevice.projectionCopy);
        scene->device = &renderDevice;
        other->device = &renderDevice;
        savedHook = lightPassSceneOf;
        lightPassSceneOf = sceneOfNode;
        node.data = other.get();
        scene->secondarySceneList.first = scene->secondarySceneList.last = &node;
        savedMultiY = shadowDepthMulti.y;
        savedDistance = daylightDistance;
    }
    void TearDown() override
    {
        scene->secondarySceneList.first = scene->secondarySceneList.last = nullptr;
        lightPassSceneOf = savedHook;
        shadowDepthMulti.y = savedMultiY;
        daylightDistance = savedDistance;
        scene->worldCount = scene->addedCount = 0;
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    // Draws one frame from the origin towards +z at 64 by 40. Only the last argument varies
    // between tests.
    void frame(uint8_t degrade = 0)
    {
        renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 64, 40, 0, 0, 1, 0, 1, 0, degrade);
    }
};

TEST_F(FrameDriver, ExteriorMultiFromTheFramesShadowDepthAndMultiBackAfter)
{
    shadowDepthMulti.y = 10.0f;
    daylightDistance = 160.0f;
    frame();
    EXPECT_FLOAT_EQ(scene->exteriorMulti.x, 8.125e-5f);
    EXPECT_FLOAT_EQ(scene->exteriorMulti.y, 20480.0f);
    // The expected value is rounded to three digits, hence a tolerance of about a third of a
    // percent.
    EXPECT_NEAR(scene->exteriorMulti.z, 3.17e-7f, 1e-9f);
    EXPECT_FLOAT_EQ(shadowDepthMulti.y, 10.0f);
    EXPECT_EQ(renderDevice.passStateLock, 0);
    EXPECT_EQ(drawingPhase, kPhaseAmbient);
}

// The registered scene starts each part with a mode unlike the drawn scene's, so that a rewrite
// shows: 0 becomes 2 in the first part.
TEST_F(FrameDriver, RenderModesOfRegisteredScenesAreRewrittenAlsoWithoutOverride)
{
    scene->renderMode = 2;
    other->renderMode = 0;
    frame();
    EXPECT_EQ(scene->renderMode, 2);
    EXPECT_EQ(other->renderMode, 2);

    // An override is for the frame only, and it too ends with the own mode.
    scene->renderModeOverride = 1;
    // Ending at 2 rules out both 3, which would mean no rewrite, and 1, which would mean the
    // override had stayed behind.
    other->renderMode = 3;
    frame();
    EXPECT_EQ(scene->renderMode, 2);
    EXPECT_EQ(other->renderMode, 2);
    scene->renderModeOverride = -1;

    // A secondary scene leaves the list alone.
    scene->secondaryContext = 1;
    // The drawn scene's mode is 2, so a 3 that survives the frame proves that the list was not
    // walked.
    other->renderMode = 3;
    frame();
    EXPECT_EQ(other->renderMode, 3);
}

TEST_F(FrameDriver, DegradeLeavesTheShadowMapSetAsItWas)
{
    // Each set is tried in turn, so a frame that put back one fixed set instead of the previous
    // one would fail for the others.
    for (int set : {0, 1, 2}) {
        scene->shadowMapPrecision = set;
        frame(1);
        EXPECT_EQ(scene->shadowMapPrecision, set);
    }
}

TEST_F(FrameDriver, TheFrameRecordsEyeCornersTexturesAndThePlainSceneFlag)
{
    renderDevice.lightCount = 7;
    scene->occlusionRangeSecond = 100.0f;
    // This and the next field start nonzero so that their reset by the frame can be seen.
    scene->actualCloneCull = 3;
    scene->drawingCloneShadows = 1;
    frame();
    EXPECT_EQ(renderDevice.lightCount, 7);
    EXPECT_EQ(scene->actualCloneCull, 0);
    EXPECT_EQ(scene->drawingCloneShadows, 0);
    EXPECT_EQ(scene->savedDeviceTextures.sceneManager, renderDevice.sceneManager);
    EXPECT_EQ(scene->savedDeviceTextures.lightmapManager, renderDevice.lightmapManager);
    EXPECT_EQ(scene->savedDeviceTextures.lightmapAtlas, &renderDevice.lightmapAtlas);
    for (const Vector3& c : scene->shadowFrustumCorners) {
        // The eye is at the origin, so a corner's length is its distance from the eye, which must
        // equal the second occlusion range.
        const float d = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
        EXPECT_NEAR(d, 100.0f, 1e-2f);
    }
    // Both tables are still empty here, and an empty scene counts as plain.
    EXPECT_EQ(scene->plainSceneFlag, 1);

    // An EXTERIOR world object, a face-less one, or an added object of class 2.
    struct Case {
        bool worldTable;
        int faces, kind, flags;
        int plain;
    } cases[] = {{true, 12, kMeshKindPlain, 2, 1},
                 {true, 12, kMeshKindExterior, 0, 0},
                 {true, 0, kMeshKindPlain, 0, 0},
                 {false, 12, kMeshKindPlain, 1, 1},
                 {false, 12, kMeshKindPlain, 6, 0}};
    // The class is the low two bits of the draw flags: 6 & 3 = 2 makes an added object break the
    // plain scene, and 1 does not. The first case has flags 2 in the world table and stays plain,
    // so the class matters for added objects alone.
    for (const Case& c : cases) {
        // Each case stands alone in its table; objects of earlier cases stay in the deque until
        // TearDown destructs them.
        scene->worldCount = scene->addedCount = 0;
        MeshObject* o = MeshObject_construct(&objects.emplace_back());
        o->faceCount = c.faces;
        o->kind = c.kind;
        o->drawFlags = c.flags;
        if (c.worldTable) scene->worldObjects[scene->worldCount++] = o;
        else scene->addedObjects[scene->addedCount++] = o;
        frame();
        EXPECT_EQ(scene->plainSceneFlag, c.plain) << c.kind << " " << c.faces << " " << c.flags;
    }
}

TEST_F(FrameDriver, DaylightAndAmbientConstantsOfTheBuiltInEffects)
{
    // The effects stay this scene's: no registered scene shares them.
    scene->secondarySceneList.first = scene->secondarySceneList.last = nullptr;
    scene->renderMode = 2;
    createBuiltInEffects(scene.get());
    scene->ambient = {0.2f, 0.3f, 0.4f, 1.0f};
    scene->dayLightColor = {0.9f, 0.8f, 0.7f, 0.0f};
    // The light points down, and the effects receive the reverse, the direction towards the light:
    // (0, -1, 0) is expected as (0, 1, 0).
    scene->dayLightVector = {0.0f, -1.0f, 0.0f};
    frame();
    // Gives null when the slot is empty, the effect has no compiler or the constant is not found,
    // so the callers assert on the pointer before reading it.
    auto vector = [&](int slot, const char* name) -> const float* {
        const VertexBuffer* e = scene->builtInEffects[slot];
        const EffectConstant* c = e && e->compiler ? findEffectConstant(e->compiler, name) : nullptr;
        return c ? c->vector : nullptr;
    };
    const float* dir = vector(EFFECT_SCRIPT_BUMPWO_D_AMB, "LightDir");
    ASSERT_NE(dir, nullptr);
    EXPECT_FLOAT_EQ(dir[0], 0.0f);
    EXPECT_FLOAT_EQ(dir[1], 1.0f);
    EXPECT_FLOAT_EQ(dir[2], 0.0f);
    const float* colour = vector(EFFECT_SCRIPT_BUMPWO_D_AMB, "Color");
    ASSERT_NE(colour, nullptr);
    EXPECT_FLOAT_EQ(colour[0], 0.9f);
    EXPECT_FLOAT_EQ(colour[2], 0.7f);
    // Mode 2: the one-map environment effect takes the scene's ambient.
    const float* ambient = vector(EFFECT_SCRIPT_BUMP_ENVMAP_ONE, "Ambient");
    ASSERT_NE(ambient, nullptr);
    EXPECT_FLOAT_EQ(ambient[0], 0.2f);
    EXPECT_FLOAT_EQ(ambient[2], 0.4f);
    // Below mode 2 it is black; the mixed effect keeps the ambient.
    scene->renderMode = 1;
    // The constants are written while a frame is drawn, so the changed mode shows in them only
    // after another one.
    frame();
    EXPECT_FLOAT_EQ(vector(EFFECT_SCRIPT_BUMP_ENVMAP_ONE, "Ambient")[0], 0.0f);
    const float* mix = vector(EFFECT_SCRIPT_BUMPWO_D_MIX_ONE, "Ambient");
    ASSERT_NE(mix, nullptr);
    EXPECT_FLOAT_EQ(mix[1], 0.3f);
    // The effects are released while the scene and its device are still set up, before the fixture
    // is taken down.
    releaseBuiltInEffects(scene.get());
}

}  // namespace
