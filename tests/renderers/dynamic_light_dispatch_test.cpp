// The carried lights of added objects: their gathering and culls (rooms the
// camera reaches, DISTANT, EXTERIOR, view and distance), what each accepted
// light asks of its pass (SELF, no-volume carriers, twice the shadow
// distance), the dispatch's hooks and restored values, and the fixed lights
// a registered class scene lends.
#include "renderers/dynamic_light_dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "renderers/drawing_phase.h"
#include "renderers/dynamic_light_passes.h"
#include "renderers/frame_light_passes.h"
#include "renderers/frame_render_driver.h"
#include "renderers/scene_render_seams.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_package_state.h"
#include "scene/secondary_scene_services.h"
#include "script/compiler/script_machine.h"
#include "tests/renderers/dynamic_light_scene.h"

using namespace effect_slot;

namespace {

// Checks how lights carried by added objects are gathered and drawn, and how a class scene's fixed
// lights are drawn into the main scene. SetUp places the eye in world object 1 and adds an
// unlinked far room as world object 2; carry() then puts one light on each new carrier. Gathering
// tests read the resulting CarriedLightList directly, while dispatch tests watch recorded draws
// and hook snapshots, then compare the scene, device and global state afterwards. Room culling
// depends on markDynamicLightReach running before gatherCarriedLights. The hooks report through
// file-level variables, which must be set before drawing.
struct Carried : dynlighttest::DynamicLightScene {
    MeshObject* room = nullptr;  // a room far from the camera, not linked

    void SetUp() override
    {
        DynamicLightScene::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the lines below would run on a half-built scene.
        if (HasFatalFailure()) return;
        // No world object may start as EXTERIOR: with the eye inside one, every room counts as
        // reached and the room cull could not be seen.
        for (int j = 0; j < scene->worldCount; j++) scene->worldObjects[j]->kind = 0;
        room = newMeshObject();
        // Minimum and maximum per axis: x 100 to 110, y -1 to 5, z 100 to 110. The eye near the
        // origin is far outside it.
        const float box[6] = {100, 110, -1, 5, 100, 110};
        for (int i = 0; i < 6; i++) room->worldBox[i] = box[i];
        // The index is asserted because the cases name this room by the literal container number
        // 2.
        ASSERT_EQ(appendSceneWorldObject(scene.get(), room), 2);
        // The eye in the cube (world object 1), looking on along z.
        scene->cameraEye = {0, 0, 5};
        scene->cameraTarget = {0, 0, 5.5f};
        // The culls work with twice these ranges: 2 * 20 = 40 limits which lights are accepted,
        // and 2 * 10 = 20 limits which of them keep their shadows.
        scene->occlusionRange = 20.0f;
        scene->occlusionRangeSecond = 10.0f;
    }
    // A first (which 0) or second light on a new added carrier.
    int carry(Vector3 at, int32_t container, int which, int32_t mode = 0, uint8_t detail = 1)
    {
        // The returned number indexes both the fixture's added list and the scene's added-object
        // tables, so tests use it for either.
        const int n = addCube(at);
        MeshObject* o = added[size_t(n)];
        o->containerIndex = container;
        MeshObjectLight& l = o->lights[which];
        l.state = 0.5f;
        l.range = 4.0f;
        // The light's position is relative to its carrier, so zero puts the light at the point
        // given to addCube.
        l.position = {0, 0, 0};
        l.colour[0] = l.colour[1] = l.colour[2] = 1.0f;
        l.mode = mode;
        l.spotmap = 1;
        l.detail = detail;
        l.penumbra = 0.042f;
        l.scale = 1.0f;
        l.shadow = 1;
        return n;
    }
    // Returns the first entry of a carrier, which is enough because carry() lights just one of its
    // lights. Null means that the gathering refused it.
    const CarriedLight* find(const CarriedLightList& list, const MeshObject* o) const
    {
        for (int k = 0; k < list.count; k++)
            if (list.lights[k].carrier == o) return &list.lights[k];
        return nullptr;
    }
};

// Each case adds one carrier, so case i is added[i]. The container number, not the position,
// decides the room cull: cases 0 and 3 share a position and differ only in containers 1 and 2.
TEST_F(Carried, TheCullsOfTheGathering)
{
    struct Case {
        const char* what;
        Vector3 at;
        int32_t container;
        int which;
        uint8_t detail;
        bool accepted;
    };
    // Detail 9 is what makes a light DISTANT here; it passes the room, view and distance culls
    // that refuse the same light with detail 1. At z 45 a light is 40 from the eye at z 5, exactly
    // twice the view range, so moving the eye or changing the range shifts these cases.
    const Case cases[] = {
        {"in a reached room", {0, 0, 10}, 1, 0, 1, true},
        {"in a grown room", {0, 0, 12}, 0, 0, 1, true},
        {"outside every room", {2, 0, 10}, -1, 0, 1, true},
        {"in a room not reached", {0, 0, 10}, 2, 0, 1, false},
        {"DISTANT in a room not reached", {0, 0, 10}, 2, 0, 9, true},
        {"second light in a room not reached", {0, 0, 10}, 2, 1, 1, false},
        {"behind the camera", {0, 0, -30}, -1, 0, 1, false},
        {"DISTANT behind the camera", {0, 0, -30}, -1, 0, 9, true},
        {"beyond twice the view distance", {0, 0, 45}, -1, 0, 1, false},
        {"DISTANT beyond twice the view distance", {0, 0, 45}, -1, 0, 9, true},
        {"second light beyond", {0, 0, 45}, -1, 1, 1, false},
    };
    for (const Case& c : cases) carry(c.at, c.container, c.which, 0, c.detail);
    // The gathering relies on these reach marks for lights with a container, so they are made
    // first, and made again below once the object's kind has changed.
    markDynamicLightReach(scene.get());
    CarriedLightList* list = new CarriedLightList;
    // Two defined lights occupy slots 0 and 1, so accepted lights are numbered from 2 without
    // gaps. Gathering only assigns the numbers; the device's count stays at 2.
    d->lightCount = 2;
    gatherCarriedLights(scene.get(), false, list);
    EXPECT_EQ(list->firstSlot, 2);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(find(*list, added[i]) != nullptr, cases[i].accepted) << cases[i].what;
    for (int k = 0; k < list->count; k++) EXPECT_EQ(list->lights[k].slot, 2 + k);
    EXPECT_EQ(d->lightCount, 2);
    // With the eye in an EXTERIOR object every room counts as reached.
    scene->worldObjects[1]->kind = kMeshKindExterior;
    EXPECT_TRUE(markDynamicLightReach(scene.get()));
    gatherCarriedLights(scene.get(), false, list);
    // Cases 3 and 5 sit in the unreached room 2 and were refused before; case 6 is the light
    // behind the camera.
    EXPECT_NE(find(*list, added[3]), nullptr);
    EXPECT_NE(find(*list, added[5]), nullptr);
    EXPECT_EQ(find(*list, added[6]), nullptr);  // the view cull still holds
    delete list;
}

// All carriers are outside every room (container -1), so no reach marking is needed before
// gathering. Each one changes a single property from the plain light, and the table below shows
// which field of the entry answers to it.
TEST_F(Carried, WhatEachLightAsksOfItsPass)
{
    const int plain = carry({0, 0, 10}, -1, 0);
    const int self = carry({1, 0, 10}, -1, 0);
    added[size_t(self)]->lights[0].spotmap = 0;
    const int noVolume = carry({-1, 0, 10}, -1, 0);
    added[size_t(noVolume)]->drawFlags |= 8;
    const int far = carry({0, 0, 25}, -1, 0);  // beyond twice the shadow distance (10)
    const int spot = carry({0, 1, 10}, -1, 0, 1);
    const int spotDown = carry({0, 2, 10}, -1, 0, -1);
    const int spotMap = carry({0, 3, 10}, -1, 1, -666, 2);
    // The texture table is indexed by object and then by light number; this carrier uses its
    // second light, hence [1].
    scene->addedSpotMapTexture[spotMap][1] = 7;
    auto* list = new CarriedLightList;
    gatherCarriedLights(scene.get(), true, list);
    struct Case {
        int n;
        int kind, spotCode, shadowRef, shadowValue, detail, texture;
    };
    // The spot code holds both carrier and aim: n + 1 for mode 1, ~n for the opposite aim, and 0
    // for no spot. Carrier 4 gives 5 and carrier 5 gives ~5 = -6, so even object 0 has a nonzero
    // code. The shadow reference is -1 for an ordinary light, the carrier's own number for SELF
    // and -666 for a no-volume carrier. A texture of -1 means that the case doesn't check it.
    const Case cases[] = {
        {plain, kPointLightPass, 0, -1, 1, 1, -1},      {self, kPointLightPass, 0, self, 1, 1, -1},
        {noVolume, kPointLightPass, 0, -666, 1, 1, -1}, {far, kPointLightPass, 0, -1, 0, 1, -1},
        {spot, kSpotLightPass, spot + 1, -1, 1, 1, -1}, {spotDown, kSpotLightPass, ~spotDown, -1, 1, 1, -1},
        {spotMap, kSpotMapPass, ~spotMap, -1, 1, 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const CarriedLight* l = find(*list, added[size_t(c.n)]);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->kind, c.kind);
        EXPECT_EQ(l->spotCode, c.spotCode);
        EXPECT_EQ(l->shadowRef, c.shadowRef);
        EXPECT_EQ(l->shadowValue, c.shadowValue);
        EXPECT_EQ(l->detail, c.detail);
        if (c.texture >= 0) {
            EXPECT_EQ(l->spotTexture, c.texture);
        }
    }
    delete list;
}

// Two acceptable lights compete for one free slot, so the first takes the last record and the
// second is dropped. With the table already full, none is taken.
TEST_F(Carried, GatheringStopsAtTheEndOfTheLightTable)
{
    carry({0, 0, 10}, -1, 0);
    carry({1, 0, 10}, -1, 0);
    auto* list = new CarriedLightList;
    d->lightCount = kDeviceLightCount - 1;
    EXPECT_EQ(gatherCarriedLights(scene.get(), true, list), 1);
    EXPECT_EQ(list->lights[0].slot, kDeviceLightCount - 1);
    d->lightCount = kDeviceLightCount;
    EXPECT_EQ(gatherCarriedLights(scene.get(), true, list), 0);
    d->lightCount = 0;
    delete list;
}

// The hooks' view of the dispatch.
struct HookSeen {
    // A copy taken during the call, since the dispatch puts these values back before the test can
    // look at them.
    int hook;
    int32_t values[4];
    int32_t phase;
    int32_t singleCaster;
    int32_t lightCount;
};
// Hooks are plain function pointers without captures, so they reach the scene and leave their
// snapshots through these two globals. A test sets hookScene and empties seen before it draws.
std::vector<HookSeen> seen;
SceneContext* hookScene = nullptr;
// The template argument gives each hook slot a function of its own, which records the slot it was
// called for.
template <int H>
int32_t recordHook(ScriptVariable*)
{
    HookSeen h{H, {}, drawingPhase, hookScene->lightPassState.singleCaster, hookScene->device->lightCount};
    for (int i = 0; i < 4; i++) h.values[i] = hookScene->preShaderState[i];
    seen.push_back(h);
    return 0;
}

// The first light is a SELF light with penumbra 0.35 and the second an ordinary one, so the values
// set for one light can be told apart from those of the other. Two hooks for each of two lights
// give four snapshots.
TEST_F(Carried, TheDispatchDrawsEachLightBetweenItsHooksAndPutsEverythingBack)
{
    effects(3, 3);
    ScriptFunction pre{}, after{};
    pre.intRoutine = recordHook<kPreShaderDynamic>;
    after.intRoutine = recordHook<kAfterShaderDynamic>;
    pre.nativeKind = after.nativeKind = 1;
    scene->preShaders[kPreShaderDynamic] = &pre;
    scene->preShaders[kAfterShaderDynamic] = &after;
    hookScene = scene.get();
    seen.clear();
    const int self = carry({0, 2, 8}, -1, 0);
    added[size_t(self)]->lights[0].spotmap = 0;
    added[size_t(self)]->lights[0].penumbra = 0.35f;
    added[size_t(self)]->lights[0].range = 12.0f;
    const int second = carry({1, 2, 8}, -1, 1);
    added[size_t(second)]->lights[1].range = 12.0f;
    // One defined light holds slot 0, so the carried lights are drawn in slots 1 and 2.
    d->lightCount = 1;
    const Vector3 multi = shadowDepthMulti;
    recording::Recorder rec(d);
    drawDynamicLights(scene.get(), true);
    // The table points at ScriptFunction objects on this stack frame. They are taken out before
    // the first fatal assertion, which could leave the test early.
    scene->preShaders[kPreShaderDynamic] = scene->preShaders[kAfterShaderDynamic] = nullptr;
    ASSERT_EQ(seen.size(), 4u);
    // The light slots after the defined light; type 2 for both point lights.
    EXPECT_EQ(seen[0].values[kPreShaderLightIndex], 1);
    EXPECT_EQ(seen[0].values[kPreShaderShadowing], self);
    EXPECT_EQ(seen[2].values[kPreShaderLightIndex], 2);
    EXPECT_EQ(seen[2].values[kPreShaderShadowing], -1);
    for (const HookSeen& h : seen) {
        EXPECT_EQ(h.values[kPreShaderLightType], 2);
        EXPECT_EQ(h.phase, kPhaseDynamicLight);
    }
    // A SELF light with shadows lets only its carrier cast.
    EXPECT_EQ(seen[1].singleCaster, self);
    // The soft four-map effects drew the first light with its falloff.
    VertexBuffer* soft = slot(EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT);
    ASSERT_NE(soft, nullptr);
    bool falloffSeen = false;
    // A soft-effect draw with the carrier's own penumbra, 0.35, shows that FALLOFF was set per
    // light; the check on the effect's constant below shows it back at 0.042.
    for (const recording::Draw* dr : rec.drawsWith(soft))
        if (const std::vector<float>* f = dr->constant("FALLOFF"))
            if (std::abs((*f)[0] - 0.35f) < 1e-6f) falloffSeen = true;
    EXPECT_TRUE(falloffSeen);
    // Everything back.
    EXPECT_EQ(d->lightCount, 1);
    EXPECT_EQ(scene->classLightPass, 0);
    EXPECT_EQ(d->passStateLock, 0);
    EXPECT_EQ(scene->lightPassState.singleCaster, -1);
    EXPECT_FLOAT_EQ(shadowDepthMulti.x, multi.x);
    EXPECT_FLOAT_EQ(shadowDepthMulti.z, multi.z);
    const EffectConstant* f = findEffectConstant(soft->compiler, "FALLOFF");
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->vector[0], 0.042f);
}

// The carrier would pass every cull, so the missing draws come from the switch alone.
TEST_F(Carried, NothingWithTheSwitchOff)
{
    effects(1, 1);
    carry({0, 0, 8}, -1, 0);
    scene->objectPrecalcSwitch = 0;
    d->lightCount = 1;
    recording::Recorder rec(d);
    drawDynamicLights(scene.get(), true);
    EXPECT_TRUE(rec.draws.empty());
    EXPECT_EQ(d->lightCount, 1);
    scene->objectPrecalcSwitch = 1;
}

// A class scene as the engine would register it.
struct FakeRecord {
    SceneContext* scene = nullptr;
    std::unique_ptr<SecondaryPlacement> placement = std::make_unique<SecondaryPlacement>();
    uint8_t fixedLights = 1;
};
bool fakeScene(const SceneListNode* node, RegisteredScene* out)
{
    FakeRecord* r = static_cast<FakeRecord*>(node->data);
    // Returning false tells the caller that the node has no scene to offer.
    if (!r || !r->scene) return false;
    out->record = r;
    out->scene = r->scene;
    out->placement = r->placement.get();
    // With an identity matrix the class scene's light positions are the main scene's too, so the
    // test can expect z 8 and 9 unchanged.
    mat4Identity(&out->matrix);
    out->fixedLights = r->fixedLights;
    return true;
}

TEST_F(Carried, AClassSceneLendsItsFixedLights)
{
    effects(1, 1);
    // The services are global, so the previous set is kept and restored at the end for the tests
    // that follow.
    const SecondarySceneServices saved = secondarySceneServices;
    setSecondarySceneServices({fakeScene, [](void*) {}, [](void*) {}});
    SceneContextPtr classScene = makeSceneContext();
    classScene->lightCount = 2;
    classScene->lights[0].position = {0, 2, 8};
    classScene->lights[1].position = {1, 3, 9};
    for (LightRecord& l : classScene->lights) {
        l.range = 12.0f;
        l.attenuation = 0.5f;
    }
    FakeRecord record;
    record.scene = classScene.get();
    SceneListNode node{};
    node.data = &record;
    scene->secondarySceneList.first = scene->secondarySceneList.last = &node;
    d->lightCount = 3;
    // Unequal values, so a pass that left its own scale behind, or mixed up the two axes, would
    // show afterwards.
    shadowDepthMulti.x = 0.5f;
    shadowDepthMulti.z = 0.25f;
    Matrix4 view;
    mat4Identity(&view);
    recording::Recorder rec(d);
    drawClassSceneFixedLights(scene.get(), 3, &view);
    // Both drawn in the record after the scene's lights, one after the other.
    std::vector<float> lightZ;
    // Draws of the floor stand for the passes: each light is expected to give one draw with a
    // Light constant, whose third component is z.
    for (const recording::Draw* dr : rec.drawsOf(scene->worldVertexBuffers[0]))
        if (const std::vector<float>* l = dr->constant("Light")) lightZ.push_back((*l)[2]);
    EXPECT_EQ(lightZ, (std::vector<float>{8.0f, 9.0f}));
    // Both lights share record 3, so the second has overwritten the first and its z of 9 remains.
    EXPECT_FLOAT_EQ(d->lights[3].position.z, 9.0f);
    EXPECT_FLOAT_EQ(shadowDepthMulti.x, 0.5f);
    EXPECT_FLOAT_EQ(shadowDepthMulti.z, 0.25f);
    EXPECT_EQ(drawingPhase, kPhaseSecondaryLight);
    EXPECT_EQ(scene->classLightPass, 0);
    EXPECT_EQ(d->passStateLock, 0);
    // The switch off: nothing lent.
    record.fixedLights = 0;
    rec.clear();
    drawClassSceneFixedLights(scene.get(), 3, &view);
    EXPECT_TRUE(rec.draws.empty());
    // The node lives on this stack frame, so it is unlinked before the scene is torn down.
    scene->secondarySceneList.first = scene->secondarySceneList.last = nullptr;
    setSecondarySceneServices(saved);
}

}  // namespace
