// The render-mode renderers' base image: the added-object draw order, the
// slot-drawn flags, the sun decision and the added-object selections on
// their own; then, under GL, the effect selections, the daylight pass of a
// smooth EXTERIOR object, and a floor and a cube lit by the ambient and the
// daylight only, in all four render modes, against the effect's formula.
#include "renderers/scene_mode_renderers.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "renderers/frame_render_driver.h"
#include "renderers/light_pass_constants.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/texture_uploads.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/renderers/daylit_world.h"
#include "tests/renderers/recording_device.h"

using namespace effect_slot;

namespace {

struct ModeRendererTables : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    std::deque<MeshObject> objects;
    void TearDown() override
    {
        scene->worldCount = scene->addedCount = 0;
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    MeshObject* object() { return MeshObject_construct(&objects.emplace_back()); }
    MeshObject* added(int16_t placement = 0, int32_t source = -1)
    {
        MeshObject* o = object();
        o->drawOrder = placement;
        o->sourceIndex = source;
        scene->addedObjects[scene->addedCount++] = o;
        return o;
    }
    MeshObject* world(int kind)
    {
        MeshObject* o = object();
        o->kind = kind;
        scene->worldObjects[scene->worldCount++] = o;
        return o;
    }
};

TEST_F(ModeRendererTables, DrawOrderKeysPutTheHigherSourceFirst)
{
    for (int i = 0; i < 41; i++) added(i == 40 ? 0 : 1);  // 0..39 last-placed, 40 its own geometry
    added(0, 5);                                          // 41 shares the geometry of object 5
    buildAddedDrawOrder(scene.get());
    ASSERT_EQ(scene->addedDrawOrderCount, 42);
    // No first-placed objects: the sorted block starts the list.
    EXPECT_EQ(scene->addedDrawOrder[0].value, 40);
    EXPECT_FLOAT_EQ(scene->addedDrawOrder[0].key, 56.0f);
    EXPECT_EQ(scene->addedDrawOrder[1].value, 41);
    EXPECT_FLOAT_EQ(scene->addedDrawOrder[1].key, 21.0f);
    for (int k = 2; k < 42; k++) {
        EXPECT_EQ(scene->addedDrawOrder[k].value, k - 2) << k;  // the last-placed ones in index order
        EXPECT_FLOAT_EQ(scene->addedDrawOrder[k].key, 0.0f);
    }
}

TEST_F(ModeRendererTables, FirstPlacedStayInFrontOfTheSortedBlock)
{
    // Normal objects at 0, 2, 4, ... 18; first-placed at 1, 3 and 5; one last at 20.
    for (int i = 0; i < 21; i++) {
        if (i == 20) added(1);
        else if (i == 1 || i == 3 || i == 5) added(-1);
        else if (i % 2 == 0) added(0);
        else added(2);  // any other placement is not drawn through the order
    }
    buildAddedDrawOrder(scene.get());
    ASSERT_EQ(scene->addedDrawOrderCount, 14);
    EXPECT_EQ(scene->addedDrawOrder[0].value, 1);
    EXPECT_EQ(scene->addedDrawOrder[1].value, 3);
    EXPECT_EQ(scene->addedDrawOrder[2].value, 5);
    for (int k = 3; k < 13; k++) {
        EXPECT_EQ(scene->addedDrawOrder[k].value, 18 - 2 * (k - 3)) << k;
        EXPECT_FLOAT_EQ(scene->addedDrawOrder[k].key, float(18 - 2 * (k - 3) + 16));
    }
    EXPECT_EQ(scene->addedDrawOrder[13].value, 20);
}

TEST_F(ModeRendererTables, SlotDrawnFlagsOfWorldAndAddedObjects)
{
    MeshObject* exterior = world(kMeshKindExterior);
    MeshObject* withPlanes = world(kMeshKindExterior);
    withPlanes->planeCount = 1;
    MeshObject* plain = world(kMeshKindPlain);
    exterior->lightLinks[0] = 3;  // a real light first
    plain->lightLinks[0] = -666;
    struct Case {
        int container, lightingClass;
        bool envmapped;
        int separate0, separate1;  // slot 0 with daylightSeparate 0 and 1
    } cases[] = {
        {-1, 2, false, 1, 0},  // outside, EXTERIOR
        {-1, 1, false, 0, 0},  // outside, PLAIN
        {0, 1, false, 1, 0},   // inside an EXTERIOR world object
        {2, 2, false, 0, 0},   // inside a PLAIN one
        {0, 1, true, 0, 0},    // environment-mapped inside EXTERIOR whose first light is real
        {2, 1, true, 1, 1},    // environment-mapped inside one lit by the daylight
        {9, 2, false, 0, 0},   // a container outside the table
    };
    for (const Case& c : cases) {
        MeshObject* o = added();
        o->containerIndex = c.container;
        o->drawFlags = c.lightingClass;
        o->bump = c.envmapped;
        o->slotDrawn[1] = o->slotDrawn[2] = 5;
    }
    for (int separate : {0, 1}) {
        scene->drawSwitches.daylightSeparate = uint8_t(separate);
        markSlotDrawnFlags(scene.get());
        EXPECT_EQ(exterior->slotDrawn[0], separate ? 0 : 1);
        EXPECT_EQ(withPlanes->slotDrawn[0], 0);
        EXPECT_EQ(plain->slotDrawn[0], 0);
        for (int i = 0; i < scene->addedCount; i++) {
            const Case& c = cases[i];
            const MeshObject* o = scene->addedObjects[i];
            EXPECT_EQ(o->slotDrawn[0], separate ? c.separate1 : c.separate0) << i << " separate " << separate;
            EXPECT_EQ(o->slotDrawn[1], 0);
            EXPECT_EQ(o->slotDrawn[2], 0);
        }
    }
}

TEST_F(ModeRendererTables, SunNeededWithoutWorldObjectsWithAnExteriorOrALargeAddedObject)
{
    EXPECT_EQ(sunNeededFor(scene.get()), 1);
    world(kMeshKindEmpty);
    world(kMeshKindPlain);
    MeshObject* a = added();
    a->radius = 32.0f;
    EXPECT_EQ(sunNeededFor(scene.get()), 0);
    a->radius = 32.5f;
    EXPECT_EQ(sunNeededFor(scene.get()), 1);
    a->radius = 1.0f;
    world(kMeshKindExterior);
    EXPECT_EQ(sunNeededFor(scene.get()), 1);
}

TEST_F(ModeRendererTables, LargeAddedObjectsTakeTheSunEvenWhenHidden)
{
    MeshObject* big = added();
    big->radius = 40.0f;
    MeshObject* small = added();
    small->radius = 1.0f;
    small->daylightDrawn = 1;
    scene->drawSwitches.daylightInScene = 0;
    markDaylitAddedObjects(scene.get());
    EXPECT_EQ(big->daylightDrawn, 1);
    EXPECT_EQ(small->daylightDrawn, 0);
}

TEST_F(ModeRendererTables, AddedSelectionsByGlassContainerAndWaterLine)
{
    MeshObject* hiddenPlain = world(kMeshKindPlain);
    MeshObject* hiddenExterior = world(kMeshKindExterior);
    setObjectFrameVisible(hiddenPlain, 0);
    setObjectFrameVisible(hiddenExterior, 0);
    struct Case {
        int container, kind;
        bool daylight, reflected;
    } cases[] = {
        {-1, kMeshKindPlain, true, true},   {0, kMeshKindPlain, true, false},    {1, kMeshKindPlain, false, false},
        {-1, kMeshKindGlass, false, false}, {700, kMeshKindPlain, false, false},
    };
    for (const Case& c : cases) {
        MeshObject* o = added();
        o->containerIndex = c.container;
        o->kind = c.kind;
        setObjectFrameVisible(o, 1);
        scene->addedVisible[scene->addedCount - 1] = 1;
    }
    for (int i = 0; i < scene->addedCount; i++) {
        EXPECT_EQ(addedInDaylightSelection(scene.get(), scene.get(), i), cases[i].daylight) << i;
        EXPECT_EQ(addedReflectedSelection(scene.get(), scene.get(), i), cases[i].reflected) << i;
    }
    // Not shown, or a number outside the table: never.
    scene->addedVisible[0] = 2;
    EXPECT_FALSE(addedInDaylightSelection(scene.get(), scene.get(), 0));
    scene->addedVisible[0] = 1;
    EXPECT_FALSE(addedInDaylightSelection(scene.get(), scene.get(), -1));
    EXPECT_FALSE(addedReflectedSelection(scene.get(), scene.get(), kSceneAddedObjects));
    // Above the water: drawn only while its lowest point lies below -d - level.
    scene->waterEffectLevel = 1.0f;
    scene->reflectorPlane = {0, 1, 0, -3.0f};  // -d - level = 2
    MeshObject* o = scene->addedObjects[0];
    o->worldBox[2] = 1.5f;
    EXPECT_TRUE(addedReflectedSelection(scene.get(), scene.get(), 0));
    o->worldBox[2] = 2.0f;
    EXPECT_FALSE(addedReflectedSelection(scene.get(), scene.get(), 0));
    scene->waterEffectLevel = 0.0f;
    EXPECT_TRUE(addedReflectedSelection(scene.get(), scene.get(), 0));
}

// The class lists of the daylight and reflected base passes against one
// walk of the draw order per class: plain, morphed (a copy counts its
// source's keys; a copy of a source outside the table has none), bump and
// both; objects out of view, glass, not shown or in a hidden container left
// out; every class in draw order.
TEST_F(ModeRendererTables, AddedClassListsFollowTheDrawOrderWithinEachClass)
{
    MeshObject* hidden = world(kMeshKindExterior);
    setObjectFrameVisible(hidden, 0);
    MeshObject* shown = world(kMeshKindExterior);
    setObjectFrameVisible(shown, 1);
    for (int i = 0; i < 48; i++) {
        const int16_t placement = int16_t(i % 7 == 0 ? -1 : i % 5 == 0 ? 1 : i % 11 == 0 ? 2 : 0);
        // Copies at 5, 17, 29, 41 of keyed sources 0, 12, 24, 36 (without
        // keys of their own), and at 11, 23, 35, 47 of a number outside the
        // table (with keys of their own).
        const bool copy = i % 6 == 5, lost = i % 12 == 11;
        MeshObject* o = added(placement, copy ? (lost ? 900 : i - 5) : -1);
        o->bump = (i / 2) % 2;
        o->keyCount = copy ? (lost ? 3 : 0) : i % 3 == 0 ? 2 : 0;
        o->kind = i % 13 == 12 ? kMeshKindGlass : kMeshKindPlain;
        o->containerIndex = i % 9 == 4 ? 0 : i % 9 == 7 ? 1 : -1;
        setObjectFrameVisible(o, i % 10 != 3);
        scene->addedVisible[i] = i % 17 == 8 ? 0 : 1;
    }
    buildAddedDrawOrder(scene.get());
    auto classOf = [&](const MeshObject* o) {
        const MeshObject* keys = o->sourceIndex >= 0 ? sceneAddedObject(scene.get(), o->sourceIndex) : o;
        return (o->bump ? 2 : 0) + (keys && keys->keyCount > 0 ? 1 : 0);
    };
    for (const bool reflected : {false, true}) {
        SCOPED_TRACE(reflected);
        std::vector<int32_t> lists[4];
        listAddedClasses(scene.get(), reflected, lists);
        int listed = 0;
        for (int k = 0; k < 4; k++) {
            std::vector<int32_t> expected;
            for (int i = 0; i < scene->addedDrawOrderCount; i++) {
                const int n = scene->addedDrawOrder[i].value;
                const MeshObject* o = sceneAddedObject(scene.get(), n);
                const bool selected = reflected ? addedReflectedSelection(scene.get(), scene.get(), n)
                                                : addedInDaylightSelection(scene.get(), scene.get(), n);
                if (o && classOf(o) == k && selected) expected.push_back(n);
            }
            EXPECT_EQ(lists[k], expected) << k;
            EXPECT_FALSE(expected.empty()) << k;  // every class is met
            listed += int(lists[k].size());
        }
        // Some objects are left out, and the sorted block is not in number order.
        EXPECT_LT(listed, scene->addedDrawOrderCount);
    }
    EXPECT_NE(scene->addedDrawOrder[5].value, 5);
}

// Which added objects reach no subset in the blended layers, and when the
// blended round of the added objects in daylight is left out.
TEST_F(ModeRendererTables, OnlyOrdinaryObjectsDrawnBySubsetsWithoutModesReachNoBlendedSubset)
{
    std::deque<VertexBuffer> buffers;
    auto buffer = [&](uint8_t whole, uint8_t modes) {
        VertexBuffer* vb = &buffers.emplace_back();
        VertexBuffer_construct(vb);
        vb->wholeMeshSubsets = whole;
        vb->hasSubsetModes = modes;
        return vb;
    };
    struct Case {
        const char* name;
        int kind;
        uint8_t bump, sourceBump;
        bool copy;
        uint8_t whole, modes;
        int lod;  // -1 no level-of-detail copy, else its subset modes
        bool reachesNone;
    };
    const Case cases[] = {
        {"plain, by subsets without modes", kMeshKindPlain, 0, 0, false, 1, 0, -1, true},
        {"EXTERIOR", kMeshKindExterior, 0, 0, false, 1, 0, -1, true},
        {"subset modes", kMeshKindPlain, 0, 0, false, 1, 1, -1, false},
        {"whole-buffer draw", kMeshKindPlain, 0, 0, false, 0, 0, -1, false},
        {"level-of-detail copy with modes", kMeshKindPlain, 0, 0, false, 1, 0, 1, false},
        {"level-of-detail copy without modes", kMeshKindPlain, 0, 0, false, 1, 0, 0, true},
        {"glass", kMeshKindGlass, 0, 0, false, 1, 0, -1, false},
        {"sprite cards", kMeshKindPoints, 0, 0, false, 1, 0, -1, false},
        {"noise cuts", kMeshKindFlatBatch, 0, 0, false, 1, 0, -1, false},
        {"environment mapped", kMeshKindPlain, 1, 0, false, 1, 0, -1, false},
        {"copy of an environment-mapped source", kMeshKindPlain, 0, 1, true, 1, 0, -1, false},
        {"copy of a plain source", kMeshKindPlain, 0, 0, true, 1, 0, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene->addedCount = 0;
        MeshObject* source = added();
        source->bump = c.sourceBump;
        MeshObject* o = added(0, c.copy ? 0 : -1);
        o->kind = c.kind;
        o->bump = c.bump;
        VertexBuffer* vb = buffer(c.whole, c.modes);
        if (c.lod >= 0) vb->lodCopy = buffer(1, uint8_t(c.lod));
        scene->addedVertexBuffers[1] = vb;
        EXPECT_EQ(addedDrawReachesNoBlendedSubset(scene.get(), 1), c.reachesNone);
        scene->addedVertexBuffers[1] = nullptr;
        EXPECT_TRUE(addedDrawReachesNoBlendedSubset(scene.get(), 1));  // no buffer: nothing drawn
    }
    EXPECT_TRUE(addedDrawReachesNoBlendedSubset(scene.get(), -1));
    EXPECT_TRUE(addedDrawReachesNoBlendedSubset(scene.get(), kSceneAddedObjects));

    RenderDevice device;
    EXPECT_TRUE(blendedRoundCanBeLeftOut(&device, true));
    EXPECT_FALSE(blendedRoundCanBeLeftOut(&device, false));
    device.keepStatesAfterDraw = 1;
    EXPECT_FALSE(blendedRoundCanBeLeftOut(&device, true));
    device.keepStatesAfterDraw = 0;
    device.lineCount3D = 1;
    EXPECT_FALSE(blendedRoundCanBeLeftOut(&device, true));  // the round would draw the waiting lines
    device.lineCount3D = 0;
    device.quadCount = 1;
    EXPECT_FALSE(blendedRoundCanBeLeftOut(&device, true));
    device.quadCount = 0;
    processDevice = nullptr;
}

// ---- Under GL ----

SceneContext* sceneOfNode(const SceneListNode* node) { return static_cast<SceneContext*>(node->data); }

// A camera at the origin looking along +z (60 degrees, near 0.5, far 100)
// onto a 256 x 256 surface; a cube from (-1, -1, 4) to (1, 1, 6) and a floor
// rising gently away from the camera (y = -2 + 0.1 (z - 2)), both smooth
// EXTERIOR world objects with a white texture and a flat bump map.
struct ModeRenderers : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(daylit::setUpFloorAndCube(*this, scene.get()));
    }
    void TearDown() override
    {
        releaseBuiltInEffects(scene.get());
        daylit::releaseWorld(scene.get());
        DrawTest::TearDown();
    }
    // The link-depth walk of the scene render leaves every reached world
    // object marked visible; the frame's visibility keeps the marks in view.
    void frame(int mode, uint8_t shadowsOn = 0)
    {
        scene->renderMode = mode;
        for (int j = 0; j < scene->worldCount; j++) setObjectFrameVisible(scene->worldObjects[j], 1);
        clear(0, 0, 0, 0);
        renderSceneFrame(scene.get(), {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 1, shadowsOn, 1, shadowsOn, 0);
    }
    std::array<int, 4> expected(Vector3 n) const { return daylit::expectedColour(scene.get(), n); }
};

TEST_F(ModeRenderers, FloorAndCubeInDaylightAndAmbientInEveryMode)
{
    const std::array<int, 4> front = expected({0, 0, -1});
    const std::array<int, 4> floor = expected(daylit::normalised({0, 1, -0.1f}));
    ASSERT_NE(front, floor);  // the two faces meet the daylight at different angles
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        releaseBuiltInEffects(scene.get());
        scene->renderMode = mode;
        createBuiltInEffects(scene.get());
        frame(mode);
        const std::vector<uint8_t> px = pixels();
        // The middle of the picture is the cube's front face; the floor
        // in front of the cube and a corner of it; the sky above the cube
        // is empty. (This projection turns the world's up to the last rows
        // of the surface as read back.)
        EXPECT_TRUE(drawtest::near(drawtest::DrawTest::at(px, 128, 128), front));
        EXPECT_TRUE(drawtest::near(drawtest::DrawTest::at(px, 128, 15), floor));
        EXPECT_TRUE(drawtest::near(drawtest::DrawTest::at(px, 2, 2), floor));
        EXPECT_EQ(drawtest::DrawTest::at(px, 128, 250), (std::array<int, 4>{0, 0, 0, 0}));
        EXPECT_EQ(drawtest::DrawTest::at(px, 2, 250), (std::array<int, 4>{0, 0, 0, 0}));
    }
}

TEST_F(ModeRenderers, SmoothExteriorObjectsTakeTheDaylightEffectUnlessItIsDrawnApart)
{
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        releaseBuiltInEffects(scene.get());
        scene->renderMode = mode;
        createBuiltInEffects(scene.get());
        VertexBuffer* daylight = scene->builtInEffects[EFFECT_SCRIPT_BUMPWO_D_AMB];
        VertexBuffer* ambient = scene->builtInEffects[EFFECT_SCRIPT_AMBIENT];
        ASSERT_NE(daylight, nullptr);
        {
            recording::Recorder rec(d);
            frame(mode);
            const auto draws = rec.drawsWith(daylight);
            ASSERT_FALSE(draws.empty());
            for (const recording::Draw* draw : draws) {
                const std::vector<float>* dir = draw->constant("LightDir");
                ASSERT_NE(dir, nullptr);
                EXPECT_FLOAT_EQ((*dir)[0], -scene->dayLightVector.x);
                EXPECT_FLOAT_EQ((*dir)[1], -scene->dayLightVector.y);
                EXPECT_FLOAT_EQ((*dir)[2], -scene->dayLightVector.z);
                EXPECT_FLOAT_EQ((*draw->constant("Ambient"))[0], scene->ambient.x);
                EXPECT_TRUE(draw->states.depthTest);
                EXPECT_TRUE(draw->states.cull);
                // Through the sun hook, which binds the texture and the bump map.
                EXPECT_EQ(draw->drawHook, &scene->drawHooks[kSunTexBumpHook]);
                ASSERT_NE(draw->drawHook, nullptr);
                EXPECT_EQ(draw->drawHook->callback, &bindTexBump);
            }
            // Drawn with the daylight not apart (the sun hook above); the
            // light stages end the frame with it apart again.
            EXPECT_EQ(scene->drawSwitches.daylightSeparate, 1);
            EXPECT_TRUE(rec.drawsWith(ambient).empty());
        }
        // The daylight not drawn: the ambient effect with the ambient colour.
        scene->renderDrawDaylight = 0;
        {
            recording::Recorder rec(d);
            frame(mode);
            EXPECT_TRUE(rec.drawsWith(daylight).empty());
            const auto draws = rec.drawsWith(ambient);
            ASSERT_FALSE(draws.empty());
            EXPECT_FLOAT_EQ((*draws.front()->constant("Ambient"))[0], scene->ambient.x);
        }
        scene->renderDrawDaylight = 1;
        // An object with planes is drawn with the ambient effect as well.
        scene->worldObjects[1]->planeCount = 1;
        {
            recording::Recorder rec(d);
            frame(mode);
            for (const recording::Draw* draw : rec.drawsWith(daylight))
                EXPECT_NE(draw->buffer, scene->worldVertexBuffers[1]);
        }
        scene->worldObjects[1]->planeCount = 0;
    }
}

TEST_F(ModeRenderers, SelectionsFollowTheModeAndTheWaterBumpAlsoInRegisteredScenes)
{
    SceneContextPtr other = makeSceneContext();
    other->device = d;
    SceneListNode node{};
    node.data = other.get();
    auto savedHook = lightPassSceneOf;
    lightPassSceneOf = sceneOfNode;
    scene->secondarySceneList.first = scene->secondarySceneList.last = &node;
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        releaseBuiltInEffects(scene.get());
        scene->renderMode = mode;
        createBuiltInEffects(scene.get());
        for (int bump : {0, 1}) {
            scene->waterEffectSecondLayer = uint8_t(bump);
            other->waterEffectSecondLayer = uint8_t(1 - bump);  // its own switch is not read
            for (SceneContext* s : {scene.get(), other.get()}) {
                s->builtInEffects[activeWorldDaylightMixEffect] = nullptr;
                s->builtInEffects[activeWaterOneEffect] = nullptr;
            }
            frame(mode);
            VertexBuffer** fx = scene->builtInEffects;
            for (SceneContext* s : {scene.get(), other.get()}) {
                VertexBuffer** to = s->builtInEffects;
                EXPECT_EQ(to[activeWaterEffect], fx[bump ? EFFECT_SCRIPT_WATER_BUMP : EFFECT_SCRIPT_WATER_BASIC]);
                EXPECT_EQ(to[currentWaterEffect], to[activeWaterEffect]);
                EXPECT_EQ(to[activeWaterAmbientEffect],
                          fx[bump ? EFFECT_SCRIPT_WATER_AMB_BUMP : EFFECT_SCRIPT_WATER_AMB_BASIC]);
                EXPECT_EQ(to[activeWorldDaylightEffect], fx[EFFECT_SCRIPT_BUMPWO_D_BASIC]);
                EXPECT_EQ(to[activeEnvmapLightEffect], fx[EFFECT_SCRIPT_BUMP_ENVMAP_BASIC]);
                if (mode < 2) {
                    // The mixed daylight and the one-map water keep what they held.
                    EXPECT_EQ(to[activeWorldDaylightMixEffect], nullptr);
                    EXPECT_EQ(to[activeWaterOneEffect], nullptr);
                } else {
                    // The unshadowed light passes leave the mixed daylight
                    // at rest.
                    EXPECT_EQ(to[activeWorldDaylightMixEffect], fx[EFFECT_SCRIPT_BUMPWO_D_BASIC]);
                    EXPECT_EQ(to[activeWaterOneEffect],
                              fx[bump ? EFFECT_SCRIPT_WATER_ONE_BUMP : EFFECT_SCRIPT_WATER_ONE_BASIC]);
                }
                if (mode == 3) {
                    EXPECT_EQ(to[activeWaterOneSoftEffect],
                              fx[bump ? EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP : EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC]);
                }
            }
        }
    }
    // A secondary scene itself leaves its list alone.
    scene->secondaryContext = 1;
    other->builtInEffects[activeWorldLightEffect] = nullptr;
    frame(3);
    EXPECT_EQ(other->builtInEffects[activeWorldLightEffect], nullptr);
    scene->secondaryContext = 0;
    for (int slot = 0; slot < kSceneBuiltInEffects; slot++) other->builtInEffects[slot] = nullptr;
    scene->secondarySceneList.first = scene->secondarySceneList.last = nullptr;
    lightPassSceneOf = savedHook;
}

}  // namespace

namespace {

// A render-mode change releases the effects while the device still names the
// last one drawn as the effect whose program is in use: the release makes
// the device forget it, so the next draw does not reach its freed compiler.
TEST_F(ModeRenderers, ReleasedEffectsAreForgottenByTheDevice)
{
    scene->renderMode = 0;
    createBuiltInEffects(scene.get());
    frame(0);
    ASSERT_NE(d->programEffect, nullptr);
    bool owned = false;
    for (int slot = 0; slot < kSceneBuiltInEffects; slot++)
        owned = owned || (scene->builtInEffects[slot] == d->programEffect && scene->builtInEffectOwned[slot]);
    ASSERT_TRUE(owned);
    releaseBuiltInEffects(scene.get());
    EXPECT_EQ(d->programEffect, nullptr);
    scene->renderMode = 1;
    createBuiltInEffects(scene.get());
    frame(1);
    EXPECT_TRUE(drawtest::near(drawtest::DrawTest::at(pixels(), 128, 128), expected({0, 0, -1})));
}

}  // namespace

namespace {

// A faceted EMPTY world object (smoothing 0) is drawn by the first layer
// before any object of the main passes, and again by the second flat pass;
// a reflection plane leaves the first layer out and turns the culling of the
// smooth objects around.
TEST_F(ModeRenderers, EmptyLayerFirstAndReflectionCulling)
{
    daylit::Faces room;
    room.quad({{{-3, -3, 9}, {3, -3, 9}, {3, 3, 9}, {-3, 3, 9}}}, {0, 0, -1});
    ASSERT_TRUE(daylit::addWorld(scene.get(), d, room, {-3, -3, 9}, {3, 3, 9}));
    const int empty = scene->worldCount - 1;
    scene->worldObjects[empty]->kind = kMeshKindEmpty;
    scene->package.smoothing[empty] = 0;
    VertexBuffer* emptyBuffer = scene->worldVertexBuffers[empty];
    VertexBuffer* cubeBuffer = scene->worldVertexBuffers[1];
    scene->renderMode = 2;
    createBuiltInEffects(scene.get());
    // A faceted object draws with its own effect: here the flat one.
    ASSERT_GE(shareEffectFrom(emptyBuffer, scene->builtInEffects[EFFECT_SCRIPT_FLAT]), 0);
    int normalFront = 0;
    {
        recording::Recorder rec(d);
        frame(2);
        const auto all = rec.objectDraws();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front()->buffer, emptyBuffer);
        EXPECT_EQ(rec.drawsOf(emptyBuffer).size(), 2u);
        const auto cube = rec.drawsOf(cubeBuffer);
        ASSERT_FALSE(cube.empty());
        normalFront = cube.front()->states.frontFace;
    }
    scene->reflectionDrawing = 1;
    {
        recording::Recorder rec(d);
        frame(2);
        EXPECT_EQ(rec.drawsOf(emptyBuffer).size(), 1u);  // the second flat pass only
        const auto cube = rec.drawsOf(cubeBuffer);
        ASSERT_FALSE(cube.empty());
        EXPECT_NE(cube.front()->states.frontFace, normalFront);
    }
    scene->reflectionDrawing = 0;
}

}  // namespace

namespace {

// A world object without faces is drawn by the base image as a point cloud
// (light -777): last, before the renderer returns, when neither the daylight
// nor the lights are drawn; with them and shadows, before the frame lights;
// with them and no shadows, not in the base image.
TEST_F(ModeRenderers, PointCloudsAndTheEarlyReturn)
{
    daylit::Faces points;
    points.quad({{{-0.5f, 1.5f, 5}, {0.5f, 1.5f, 5}, {0.5f, 2.5f, 5}, {-0.5f, 2.5f, 5}}}, {0, 0, -1});
    ASSERT_TRUE(daylit::addWorld(scene.get(), d, points, {-0.5f, 1.5f, 5}, {0.5f, 2.5f, 5}));
    const int cloud = scene->worldCount - 1;
    const int faces = scene->worldObjects[cloud]->faceCount;
    scene->worldObjects[cloud]->faceCount = 0;  // the vertices stay: a point cloud
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        releaseBuiltInEffects(scene.get());
        scene->renderMode = mode;
        createBuiltInEffects(scene.get());
        struct Case {
            uint8_t daylight, lights, shadows;
            bool drawn, last;
        } cases[] = {{0, 0, 0, true, true}, {0, 0, 1, true, true}, {1, 1, 0, true, false}, {1, 0, 1, true, false}};
        // Without shadows the unshadowed light passes light the point
        // clouds once per light (the daylight here).
        for (const Case& c : cases) {
            scene->renderDrawDaylight = c.daylight;
            scene->renderDrawLights = c.lights;
            recording::Recorder rec(d);
            frame(mode, c.shadows);
            VertexBuffer* buffer = scene->worldPointClouds[cloud];
            const auto draws = buffer ? rec.drawsOf(buffer) : std::vector<const recording::Draw*>{};
            EXPECT_EQ(!draws.empty(), c.drawn) << int(c.daylight) << int(c.lights) << int(c.shadows);
            if (c.last) {
                const auto all = rec.objectDraws();
                ASSERT_FALSE(all.empty());
                EXPECT_EQ(all.back()->buffer, buffer);
            }
        }
    }
    scene->renderDrawDaylight = scene->renderDrawLights = 1;
    scene->worldObjects[cloud]->faceCount = faces;
    deleteVertexBuffer(scene->worldPointClouds[cloud]);  // built by the draw on first use
    scene->worldPointClouds[cloud] = nullptr;
}

}  // namespace

namespace {

// While a script reflection plane is drawn without the water effect, the
// static world objects are drawn only inside the plane's stencil area
// (EQUAL_ONE); with the water effect on, or outside a reflection, the
// stencil does not limit them.
TEST_F(ModeRenderers, ReflectionWithoutTheWaterEffectDrawsInsideTheStencilArea)
{
    VertexBuffer* cube = scene->worldVertexBuffers[1];
    VertexBuffer* floor = scene->worldVertexBuffers[0];
    struct Case {
        uint8_t reflecting, water;
        bool equalOne;
    } cases[] = {{1, 0, true}, {1, 1, false}, {0, 0, false}};
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        releaseBuiltInEffects(scene.get());
        scene->renderMode = mode;
        createBuiltInEffects(scene.get());
        for (const Case& c : cases) {
            SCOPED_TRACE(int(c.reflecting) * 10 + int(c.water));
            scene->reflectionDrawing = c.reflecting;
            scene->waterEffectOn = c.water;
            glDisable(GL_STENCIL_TEST);
            glStencilFunc(GL_ALWAYS, 0, ~0u);
            recording::Recorder rec(d);
            frame(mode);
            for (VertexBuffer* b : {cube, floor}) {
                const auto draws = rec.drawsOf(b);
                ASSERT_FALSE(draws.empty());
                for (const recording::Draw* draw : draws) {
                    const recording::GlStates& s = draw->states;
                    const bool equalOne = s.stencilTest && s.stencilFunc == GL_EQUAL && s.stencilRef == 1;
                    EXPECT_EQ(equalOne, c.equalOne);
                }
            }
        }
    }
    scene->reflectionDrawing = 0;
    scene->waterEffectOn = 0;
    glDisable(GL_STENCIL_TEST);
}

// What a frame leaves behind for the next draws: GL's state and the device's
// and scene's records.
struct LeftState {
    std::vector<double> values;
    bool operator==(const LeftState&) const = default;
};

LeftState leftState(const SceneContext* scene, const RenderDevice* d)
{
    LeftState s;
    for (GLenum cap : {GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_STENCIL_TEST, GL_POLYGON_OFFSET_FILL, GL_ALPHA_TEST})
        s.values.push_back(glIsEnabled(cap));
    for (GLenum name : {GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB, GL_DEPTH_WRITEMASK, GL_DEPTH_FUNC, GL_FRONT_FACE,
                        GL_CURRENT_PROGRAM, GL_ELEMENT_ARRAY_BUFFER_BINDING, GL_ARRAY_BUFFER_BINDING, GL_ACTIVE_TEXTURE,
                        GL_TEXTURE_BINDING_2D, GL_STENCIL_FUNC, GL_ALPHA_TEST_FUNC}) {
        GLint v = 0;
        glGetIntegerv(name, &v);
        s.values.push_back(v);
    }
    GLfloat ref = 0;
    glGetFloatv(GL_ALPHA_TEST_REF, &ref);
    s.values.push_back(ref);
    GLfloat modelView[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    for (float v : modelView) s.values.push_back(v);
    for (int k = 0; k < 16; k++) s.values.push_back(d->matrices[kWorldMatrix][k]);
    for (const OptionEntry& e : d->options) {
        s.values.push_back(e.value);
        s.values.push_back(e.isSet);
    }
    for (double v :
         {double(d->glBlendOn), double(d->glBlendSource), double(d->glBlendDest), double(d->blendEnablePending),
          double(d->alphaTestOn), double(d->alphaTestRef), double(d->depthTestOn), double(d->depthWriteOn),
          double(d->cullFaceOn), double(d->subsetTag), double(d->textureBase), double(d->lodOn),
          double(d->polygonOffsetValue), double(d->blendSignature), double(scene->drawSwitches.passLight)})
        s.values.push_back(v);
    for (const void* p :
         {static_cast<const void*>(d->currentVertexBuffer), static_cast<const void*>(d->drawEffectOverride),
          static_cast<const void*>(d->subsetDrawHook), static_cast<const void*>(d->programEffect)})
        s.values.push_back(double(reinterpret_cast<uintptr_t>(p)));
    return s;
}

// Smooth static world objects and added boxes in daylight whose buffers
// draw by subsets without subset modes reach nothing in the blended layers:
// those rounds are left out. The same scene with one buffer (a box's, the
// floor's) marked as having subset modes (all of them still of the opaque
// class, so that its round runs and reaches nothing) gives the same picture
// and leaves GL, the device and the scene as the round left them, over two
// frames, in every mode; only the draw count says the round ran.
TEST_F(ModeRenderers, BlendedRoundsOfObjectsThatReachNoSubsetAreLeftOutAsIfTheyHadRun)
{
    constexpr uint32_t kAddedFormat = VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP;
    // A flat (unsmoothed) world object after the floor and the cube: the
    // flat passes between the opaque and the blended rounds set the world
    // matrix, the culling and the buffer of their own.
    daylit::Faces flat;
    flat.quad({{{2, 1.5f, 7}, {3, 1.5f, 7}, {3, 2.5f, 7}, {2, 2.5f, 7}}}, {0, 0, -1});
    ASSERT_TRUE(daylit::addWorld(scene.get(), d, flat, {2, 1.5f, 7}, {3, 2.5f, 7}));
    scene->package.smoothing[scene->worldCount - 1] = 0;
    mat4Identity(&scene->worldObjects[scene->worldCount - 1]->worldMatrix);
    mat4AddTranslation(&scene->worldObjects[scene->worldCount - 1]->worldMatrix, 0.25f, 0, 0);
    for (int k = 0; k < 6; k++) {
        daylit::Faces f;
        const float h = 0.3f, x = -1.5f + 0.6f * float(k);
        f.quad({{{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h}}}, {0, 0, -1});
        f.quad({{{-h, h, -h}, {h, h, -h}, {h, h, h}, {-h, h, h}}}, {0, 1, 0});
        MeshObject* o = daylit::newFacesObject(f);
        const int n = appendSceneAddedObject(scene.get(), o);
        ASSERT_GE(n, 0);
        scene->addedVertexBuffers[n] = buildSceneVertexBuffer(d, o, kAddedFormat);
        ASSERT_NE(scene->addedVertexBuffers[n], nullptr);
        ASSERT_EQ(scene->addedVertexBuffers[n]->hasSubsetModes, 0);
        ASSERT_EQ(scene->addedVertexBuffers[n]->wholeMeshSubsets, 1);
        for (int l = 0; l < 16; l++) o->lightLinks[l] = o->lightLinks2[l] = -1;
        o->drawFlags = 2;
        o->containerIndex = -1;
        o->options = 512;
        o->position = {x, 2.2f, 8.0f};
        mat4Identity(&o->worldMatrix);
        mat4AddTranslation(&o->worldMatrix, x, 2.2f, 8.0f);
        scene->addedVisible[n] = 1;
    }
    struct Run {
        std::vector<uint8_t> picture[2];
        LeftState left[2];
        int draws[2] = {0, 0};
    };
    auto run = [&](int mode) {
        Run r;
        for (int f = 0; f < 2; f++) {
            for (int n = 0; n < scene->addedCount; n++) setObjectFrameVisible(scene->addedObjects[n], 1);
            const int before = d->drawCounters[kStatDrawCalls];
            frame(mode);
            r.draws[f] = d->drawCounters[kStatDrawCalls] - before;
            r.picture[f] = pixels();
            r.left[f] = leftState(scene.get(), d);
        }
        return r;
    };
    for (int mode = 0; mode < 4; mode++)
        for (VertexBuffer* marked : {scene->addedVertexBuffers[0], scene->worldVertexBuffers[0]}) {
            SCOPED_TRACE(mode);
            SCOPED_TRACE(marked == scene->addedVertexBuffers[0] ? "an added box's buffer" : "the floor's buffer");
            releaseBuiltInEffects(scene.get());
            scene->renderMode = mode;
            createBuiltInEffects(scene.get());
            ASSERT_EQ(marked->hasSubsetModes, 0);
            // Without the boxes nothing after the static world passes sets the
            // world matrix, the culling or the buffer again: the frame ends with
            // what those passes leave.
            const bool boxes = marked == scene->addedVertexBuffers[0];
            for (int n = 0; n < scene->addedCount; n++) scene->addedVisible[n] = boxes ? 1 : 0;
            const Run leftOut = run(mode);
            marked->hasSubsetModes = 1;
            const Run ran = run(mode);
            marked->hasSubsetModes = 0;
            for (int f = 0; f < 2; f++) {
                SCOPED_TRACE(f);
                EXPECT_EQ(leftOut.picture[f], ran.picture[f]);
                EXPECT_TRUE(leftOut.left[f] == ran.left[f]);
                EXPECT_GT(ran.draws[f], leftOut.draws[f]);  // the round's draws, which reach nothing
            }
            if (!boxes) continue;
            // The boxes are in the picture, above the cube where the sky is empty.
            int lit = 0;
            for (int x = 0; x < 256; x++)
                for (int y = 150; y < 256; y++)
                    if (drawtest::DrawTest::at(leftOut.picture[0], x, y) != std::array<int, 4>{0, 0, 0, 0}) lit++;
            EXPECT_GT(lit, 50);
        }
    for (int n = 0; n < scene->addedCount; n++) {
        deleteVertexBuffer(scene->addedVertexBuffers[n]);
        scene->addedVertexBuffers[n] = nullptr;
        deleteMeshObject(scene->addedObjects[n]);
        scene->addedObjects[n] = nullptr;
    }
    scene->addedCount = 0;
}

}  // namespace
