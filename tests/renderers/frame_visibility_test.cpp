// The frame visibility pass: the distance cut, light carriers, DRAWFLAT,
// the NAV mask, the daylight slot shift and the daylight-pass decision; the
// frame light list; the light pass record's map sets; and MULTI read back
// from a built-in effect after updateShadowDepthParams.
#include "renderers/frame_visibility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/builtin_effects.h"
#include "renderers/scene_object_passes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_pass_state.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/scene_package_state.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/gl_context.h"

using namespace effect_slot;

namespace {

class FrameVisibility : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    std::deque<MeshObject> objects;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        scene->device = device.get();
        // Camera at the origin looking along +z.
        mat4Identity(&device->matrices[kViewMatrix]);
        Matrix4& p = device->matrices[kProjectionMatrix];
        p = Matrix4{};
        p[0] = p[5] = p[11] = 1.0f;
        scene->cameraTarget = {0, 0, 1e6f};
        scene->occlusionRange = 100;  // the view distance
    }
    void TearDown() override
    {
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    MeshObject& added(Vector3 p, float r = 1)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        std::strcpy(o.name, "OBJ");
        o.position = p;
        o.drawRadius = o.cullRadius = r;
        scene->addedVisible[scene->addedCount] = 1;
        scene->addedObjects[scene->addedCount++] = &o;
        return o;
    }
    MeshObject& world(const float box[6], int kind)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        std::copy(box, box + 6, o.worldBox);
        o.kind = kind;
        o.drawRadius = std::fabs(box[1] - box[0]);
        scene->worldVisible[scene->worldCount] = 1;
        scene->worldObjects[scene->worldCount++] = &o;
        return o;
    }
};

TEST_F(FrameVisibility, DistanceCutIsStrict)
{
    // Limit 2 x 100 + 1.5 x 2 = 203. Both boxes hold the camera target, so
    // every view test that runs passes.
    scene->cameraTarget = {0, 0, 203};
    MeshObject& at = added({0, 0, 203}, 2);
    MeshObject& beyond = added({0, 0, 203.1f}, 2);
    updateVisibleObjectsAndLights(scene.get());
    EXPECT_EQ(objectShadowVisible(&at), 1);
    EXPECT_EQ(objectFrameVisible(&at), 1);
    EXPECT_EQ(objectFrameVisible(&beyond), 0);
    EXPECT_EQ(objectShadowVisible(&beyond), 0);
}

TEST_F(FrameVisibility, VisibilitySwitchOnlyShadowAndBehindTheCamera)
{
    MeshObject& off = added({0, 0, 10});
    scene->addedVisible[0] = 2;  // not exactly 1
    MeshObject& shadow = added({0, 0, 10});
    scene->addedVisible[1] = 0;
    shadow.onlyShadow = 1;
    MeshObject& behind = added({0, 0, -50});
    updateVisibleObjectsAndLights(scene.get());
    EXPECT_EQ(objectFrameVisible(&off), 0);
    EXPECT_EQ(objectShadowVisible(&off), 0);
    EXPECT_EQ(objectFrameVisible(&shadow), 1);
    EXPECT_EQ(objectFrameVisible(&behind), 0);
    EXPECT_EQ(objectShadowVisible(&behind), 0);
}

TEST_F(FrameVisibility, LightCarrierWithinItsRangeAndDrawFlat)
{
    MeshObject& carrier = added({0, 0, -500});  // far behind: invisible by itself
    carrier.lights[0].state = 0.5f;
    carrier.lights[0].range = 100;
    mat4Identity(&carrier.worldMatrix);
    carrier.worldMatrix[14] = -109;  // within 1.1 x 100
    MeshObject& flat = added({0, 0, 10});
    flat.drawFlat = 1;
    updateVisibleObjectsAndLights(scene.get());
    EXPECT_EQ(objectFrameVisible(&carrier), 1);
    EXPECT_EQ(objectShadowVisible(&carrier), 1);
    EXPECT_EQ(objectFrameVisible(&flat), 0);
    EXPECT_EQ(objectShadowVisible(&flat), 0);
    // Out of reach once the matrix (kept: the carrier is rebuilt only while lit) moves away.
    carrier.lights[0].state = -1.0f;
    carrier.lights[1].state = 0.0f;
    carrier.worldMatrix[14] = -111;
    updateVisibleObjectsAndLights(scene.get());
    EXPECT_EQ(objectFrameVisible(&carrier), 0);
}

TEST_F(FrameVisibility, NavMaskByLayer)
{
    struct Row {
        int layer;
        int mask;
        int visible;
    } rows[] = {{0, 15, 1}, {1, 13, 0}, {2, 4, 1}, {3, 7, 0}, {4, 0, 1}, {7, 0, 1}};
    for (const Row& row : rows) {
        scene->addedCount = 0;
        MeshObject& nav = added({0, 0, 10});
        std::strcpy(nav.name, "NAVPOINT");
        nav.layer = row.layer;
        scene->sceneId = 1;
        scene->visibilityLimits[1] = row.mask;
        updateVisibleObjectsAndLights(scene.get());
        EXPECT_EQ(objectFrameVisible(&nav), row.visible) << row.layer << " " << row.mask;
        EXPECT_EQ(objectShadowVisible(&nav), 0);
    }
}

TEST_F(FrameVisibility, DaylightLeavesAnObjectInsideAnInteriorObject)
{
    // Light 3 near the object; the first slot of the choice is the daylight.
    scene->visibleLights.count = 2;
    scene->visibleLights.lightNumbers[0] = 3;
    scene->visibleLights.spheres[0] = {0, 0, 12, 1e6f};
    scene->lights[3].position = {0, 0, 12};
    scene->visibleLights.lightNumbers[1] = 5;
    scene->visibleLights.spheres[1] = {0, 0, 14, 1e6f};
    scene->lights[5].position = {0, 0, 14};
    const float room[6] = {-5, 5, -5, 5, 5, 15};
    world(room, 0);
    // The object stands in the room's centre but outside what findWOInsider
    // reports (the room has no faces), so the interior rule decides.
    MeshObject& o = added({0, 0, 10});
    updateVisibleObjectsAndLights(scene.get());
    ASSERT_EQ(o.containerIndex, -1);
    EXPECT_EQ(o.currentContainer, 0);
    EXPECT_EQ(o.lightLinks[0], 3);
    EXPECT_EQ(o.lightLinks[1], 5);
    EXPECT_EQ(o.lightLinks[2], -1);
    EXPECT_EQ(scene->daylightLightingNeeded, 0);
    // Made exterior, the room keeps the daylight in the first slot and asks for its pass.
    scene->worldObjects[0]->kind = kMeshKindExterior;
    updateVisibleObjectsAndLights(scene.get());
    EXPECT_EQ(o.lightLinks[0], -666);
    EXPECT_EQ(o.lightLinks[1], 3);
    EXPECT_EQ(scene->daylightLightingNeeded, 1);
}

TEST_F(FrameVisibility, NoStaticWorldObjectsNeedTheDaylightForDaylitObjects)
{
    MeshObject& o = added({0, 0, 10});
    o.drawFlags = 1;  // not daylit
    updateVisibleObjectsAndLights(scene.get());
    EXPECT_EQ(scene->daylightLightingNeeded, 0);
    o.drawFlags = 2;
    updateVisibleObjectsAndLights(scene.get());
    EXPECT_EQ(scene->daylightLightingNeeded, 1);
    // A non-daylit object drops a daylight first slot.
    o.drawFlags = 1;
    scene->visibleLights.count = 1;
    scene->visibleLights.lightNumbers[0] = 2;
    scene->visibleLights.spheres[0] = {0, 0, 12, 1e6f};
    updateVisibleObjectsAndLights(scene.get());
    EXPECT_EQ(o.lightLinks[0], 2);
    EXPECT_EQ(o.lightLinks[1], -1);
}

TEST_F(FrameVisibility, AnAnimatedObjectFollowsTheNearestCarrier)
{
    // An animated world object outside every sector and every static holder:
    // the nearest added object whose sphere of 1.1 x its radius holds its
    // position decides. A daylit one (or none) keeps the daylight first; any
    // other drops it (without lights every slot is then empty).
    BoneTree tree{};
    const float box[6] = {-1, 1, -1, 1, 9, 11};
    MeshObject& w = world(box, kMeshKindPlain);
    scene->worldBoneTrees[0] = &tree;
    w.position = {0, 0, 10};
    struct Case {
        float daylitAt, otherAt;  // x of each carrier (radius 1: reach 1.1)
        bool daylitFirst;
        int32_t first;
    };
    const Case cases[] = {
        {0.5f, 1.0f, true, kDayLight},  {1.0f, 0.5f, true, kNoLight},  {0.5f, 0.5f, true, kDayLight},
        {0.5f, 0.5f, false, kNoLight},  {2.0f, 1.09f, true, kNoLight}, {2.0f, 1.1f, true, kDayLight},
        {-0.7f, 0.6f, false, kNoLight}, {5.0f, 5.0f, true, kDayLight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.daylitAt << " " << c.otherAt << " " << c.daylitFirst);
        scene->addedCount = 0;
        for (int k = 0; k < 2; ++k) {
            const bool daylit = (k == 0) == c.daylitFirst;
            MeshObject& a = added({daylit ? c.daylitAt : c.otherAt, 0, 10}, 1);
            a.drawFlags = daylit ? 2 : 1;
        }
        updateVisibleObjectsAndLights(scene.get());
        EXPECT_EQ(w.containerIndex, -1);
        EXPECT_EQ(w.lightLinks[0], c.first);
    }
    scene->worldBoneTrees[0] = nullptr;
}

TEST_F(FrameVisibility, WorldMatricesFollowTheOrder)
{
    MeshObject& o = added({0, 0, 10});
    o.rotation = {0, 90, 0};
    scene->secondaryBaseTranslation = {1, 2, 3};
    MeshObject& locked = added({0, 0, 10});
    locked.options = 512;
    mat4Identity(&locked.worldMatrix);
    locked.worldMatrix[12] = 7;
    updateVisibleObjectsAndLights(scene.get());
    Matrix4 expected;
    mat4Identity(&expected);
    mat4MulEulersDegrees(&expected, 0, 90, 0);
    mat4AddTranslation(&expected, 0, 0, 10);
    mat4AddTranslation(&expected, 1, 2, 3);
    for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(o.worldMatrix[k], expected[k]) << k;
    EXPECT_EQ(locked.worldMatrix[12], 7.0f);
}

// The pass keeps from frame to frame what it worked out: the world-object
// index, each object's container while it asks at the same point, and the
// world matrices whose inputs did not change. Whatever moved between two
// frames (the object, the room, the scene's placement, a matrix written by
// hand) gets what a first frame would give it.
TEST_F(FrameVisibility, WhatMovedBetweenFramesIsWorkedOutAgain)
{
    const float roomBox[6] = {-5, 5, -5, 5, 5, 15};
    MeshObject& room = world(roomBox, kMeshKindPlain);
    buildBoxMesh(&room, 10, 10, 10);  // faces, so that the room can hold objects
    std::copy(roomBox, roomBox + 6, room.worldBox);
    room.position = {0, 0, 10};
    MeshObject& o = added({0, 0, 10});
    auto frame = [&] {
        setObjectFrameVisible(&room, 1);  // the link-depth walk's mark
        updateVisibleObjectsAndLights(scene.get());
        ASSERT_EQ(objectFrameVisible(&o), 1);
        ASSERT_EQ(objectFrameVisible(&room), 1);
    };
    auto expectPlaced = [&](const MeshObject& m, const char* what) {
        MeshObject fresh;
        MeshObject_construct(&fresh);
        fresh.rotation = m.rotation;
        fresh.position = m.position;
        buildWorldMatrix(scene.get(), &fresh);
        EXPECT_EQ(std::memcmp(&fresh.worldMatrix, &m.worldMatrix, sizeof fresh.worldMatrix), 0) << what;
        MeshObject_destruct(&fresh);
    };
    auto expectAll = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(o.containerIndex, findWOInsider(scene.get(), o.position));
        expectPlaced(o, "the added object");
        expectPlaced(room, "the room");
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        int32_t container;
    };
    const Step steps[] = {
        {"the first frame", [] {}, 0},
        {"nothing changed", [] {}, 0},
        {"the object left the room",
         [&] {
             o.position = {0, 0, 30};
         },
         -1},
        {"the room moved over the object",
         [&] {
             room.worldBox[4] += 20, room.worldBox[5] += 20;
             room.position.z += 20;
         },
         0},
        {"the object turned",
         [&] {
             o.rotation = {10, 20, 30};
         },
         0},
        {"the room turned",
         [&] {
             room.rotation = {0, 45, 0};
         },
         0},
        {"the scene's placement moved",
         [&] {
             scene->secondaryBaseTranslation = {1, 2, 3};
         },
         0},
        {"the scene's placement turned",
         [&] {
             scene->secondaryBaseRotation = {0, 0, 90};
         },
         0},
        {"the scene's placement matrix changed", [&] { scene->secondaryBaseMatrix[0] = 2.0f; }, 0},
        {"a matrix written by hand", [&] { o.worldMatrix[13] += 5.0f; }, 0},
        {"the room took morph keys", [&] { room.keyCount = 1; }, -1},
        {"the room lost them", [&] { room.keyCount = 0; }, 0},
        {"the room became an animated object",
         [&] {
             static BoneTree tree{};
             scene->worldBoneTrees[0] = &tree;
         },
         -1},
    };
    for (const Step& step : steps) {
        step.change();
        frame();
        expectAll(step.name);
        EXPECT_EQ(o.containerIndex, step.container) << step.name;
    }
    scene->worldBoneTrees[0] = nullptr;
    MeshObject_release(&room);
}

TEST_F(FrameVisibility, SphereInFrustumAndContainingObject)
{
    EXPECT_TRUE(testSphereInFrustum(scene.get(), {0, 0, 10}, 1));
    EXPECT_TRUE(testSphereInFrustum(scene.get(), {50, 0, 1}, 1));  // within 2r of the eye plane
    EXPECT_FALSE(testSphereInFrustum(scene.get(), {0, 0, -3}, 1));
    EXPECT_FALSE(testSphereInFrustum(scene.get(), {40, 0, 10}, 1));
    device->primaryTargetWidth = 400;
    device->primaryTargetHeight = 0;  // a zero height divides by 1e-6: a wide limit
    EXPECT_TRUE(testSphereInFrustum(scene.get(), {40, 0, 10}, 1));
    const float a[6] = {-1, 1, -1, 1, -1, 1}, b[6] = {1, 3, -1, 1, -1, 1};
    world(a, 0);
    world(b, 0);
    EXPECT_EQ(findContainingWorldObject(scene.get(), {0.9f, 0, 0}), 0);
    EXPECT_EQ(findContainingWorldObject(scene.get(), {1.1f, 0, 0}), 1);
    EXPECT_EQ(findContainingWorldObject(scene.get(), {10, 0, 0}), -1);
}

TEST_F(FrameVisibility, FrameLightListKeepsOneNodePerLight)
{
    SceneList& list = scene->frameLightLists[0];
    SceneListNode* day = findOrAddFrameLight(&list, -666);
    EXPECT_EQ(findOrAddFrameLight(&list, -666), day);
    EXPECT_EQ(list.count, 1);
    SceneListNode* two = findOrAddFrameLight(&list, 2);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(two->previous, day);
    EXPECT_EQ(day->next, two);
    EXPECT_EQ(list.last, two);
    clearSceneList(&list);
}

TEST_F(FrameVisibility, LightPassStateSets)
{
    const LightPassState& s = scene->lightPassState;
    EXPECT_EQ(s.shadowSurfaceBase, 50047);
    EXPECT_EQ(s.shadowTextureBase, -10);
    EXPECT_EQ(s.singleCaster, -1);
    for (int held : s.mapHoldsContent) EXPECT_EQ(held, 0);
    struct Row {
        int precision, surface, texture;
    } rows[] = {{0, 50047, -10}, {1, 50051, -14}, {2, 50055, -18}, {-1, 50055, -18}, {7, 50055, -18}};
    LightPassState state;
    initLightPassState(&state);
    for (const Row& r : rows) {
        useShadowMapSet(&state, r.precision);
        EXPECT_EQ(shadowMapSurface(&state, 0), r.surface) << r.precision;
        EXPECT_EQ(shadowMapSurface(&state, 3), r.surface + 3);
        EXPECT_EQ(shadowMapTexture(&state, 3), r.texture - 3);
        EXPECT_EQ(shadowMapTexture(&state, 9), r.texture);
    }
}

TEST_F(FrameVisibility, SetVarsLightsIgnoresNonFiniteValues)
{
    setVarsLights(scene.get(), 1, 0.5f, 0.25f);
    EXPECT_EQ(scene->varsLights.on, 1);
    setVarsLights(scene.get(), 1, std::numeric_limits<float>::infinity(), 0.1f);
    setVarsLights(scene.get(), 0, std::nanf(""), 0.1f);
    EXPECT_EQ(scene->varsLights.on, 1);
    EXPECT_EQ(scene->varsLights.x, 0.5f);
    setVarsLights(scene.get(), 3, 0, 0);
    EXPECT_EQ(scene->varsLights.on, 0);
}

struct ShadowDepthParams : GlTest {};

TEST_F(ShadowDepthParams, MultiReadBackFromAnEffect)
{
    SceneContextPtr s = makeSceneContext();
    s->renderMode = 2;
    createBuiltInEffects(s.get());
    const VertexBuffer* spotm = s->builtInEffects[EFFECT_SCRIPT_BUMPWO_SPOTM];
    ASSERT_TRUE(spotm && spotm->compiler);
    const Vector3 saved = shadowDepthMulti;
    updateShadowDepthParams(s.get(), -1);
    const EffectConstant* multi = findEffectConstant(spotm->compiler, "MULTI");
    ASSERT_NE(multi, nullptr);
    EXPECT_FLOAT_EQ(multi->vector[0], 0.00125f);
    EXPECT_FLOAT_EQ(multi->vector[1], saved.y);  // y is left alone
    EXPECT_FLOAT_EQ(multi->vector[2], 0.00025f);
    setVarsLights(s.get(), 1, 0.02f, 0.003f);
    updateShadowDepthParams(s.get(), -1);
    EXPECT_FLOAT_EQ(multi->vector[0], 0.02f);
    EXPECT_FLOAT_EQ(multi->vector[2], 0.003f);
    setVarsLights(s.get(), 0, 0, 0);
    updateShadowDepthParams(s.get(), -1);
    EXPECT_FLOAT_EQ(multi->vector[0], 0.00125f);
    releaseBuiltInEffects(s.get());
    shadowDepthMulti = saved;
}

}  // namespace
