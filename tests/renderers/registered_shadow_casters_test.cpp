// A registered secondary scene's casters and receivers in the shadow-map
// passes. The placement finds each placed object's holder in the drawing
// scene's world, so the passes must look the holder (its visibility, its
// light slots, its receive mark) up there and not in the registered scene's
// own world. The registered scene here has a world object 0 of its own that
// differs from the drawing scene's holder 0: either invisible or naming no
// light, so that a lookup in the wrong world changes what is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effect_constants.h"
#include "renderers/secondary_scene_drawing.h"
#include "renderers/shadow_map_passes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_pass_state.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/gl_perspective.h"
#include "tests/renderers/recording_device.h"
#include "tests/renderers/scene_effect_draw.h"

using namespace effect_slot;

namespace {

constexpr uint32_t kPlainFormat = VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP;

// The registered scene as the engine gives it: its context and placement.
struct Record {
    SceneContext* scene = nullptr;
    std::unique_ptr<SecondaryPlacement> placement = std::make_unique<SecondaryPlacement>();
};
bool recordScene(const SceneListNode* node, RegisteredScene* out)
{
    Record* r = static_cast<Record*>(node->data);
    out->record = r;
    out->scene = r->scene;
    out->placement = r->placement.get();
    mat4Identity(&out->matrix);
    return true;
}

// What the registered scene's own world object 0 is like: invisible (the
// holder's visibility read in the wrong world fails), or visible without a
// light (the holder's light read there fails).
struct OwnZero {
    const char* what;
    bool visible;
    int32_t firstLight;  // the pass light when kPassLight
};
constexpr int32_t kPassLight = -1000;
const OwnZero kOwnZero[] = {{"invisible", false, kPassLight}, {"without light", true, kNoLight}};

// The drawing scene s: point light 0 at the origin, 64 x 64 maps, the
// shadow effects, world object 0 the holder of every placed object of the
// registered scene r (far from the light, no buffers of its own). In r:
// world object 0 of its own, added object 0 a square placed 6 in front of
// the light, world object 1 a skinned square placed 5 in front of it, both
// in holder 0.
struct RegisteredCasters : drawtest::DrawTest {
    SceneContextPtr drawing = makeSceneContext();
    SceneContextPtr registeredScene = makeSceneContext();
    SceneContext* s = drawing.get();
    SceneContext* r = registeredScene.get();
    scenefx::Effects effects;
    Record record;
    SceneListNode node{};
    SecondarySceneServices savedServices = secondarySceneServices;
    Vector3 savedMulti = shadowDepthMulti;
    std::vector<VertexBuffer*> buffers;
    std::vector<MeshObject*> objects;
    MeshObject* holder = nullptr;
    MeshObject* own = nullptr;
    MeshObject* caster = nullptr;
    MeshObject* skinned = nullptr;
    BoneTree* tree = nullptr;
    VertexBuffer* depthEffect = nullptr;
    VertexBuffer* receiveEffect = nullptr;
    Matrix4 identity;

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        mat4Identity(&identity);
        s->device = r->device = d;
        currentScene = s;
        s->objectsLoadedFlag = 1;
        d->stencilAvailable = true;
        for (int i = 8; i < 21; ++i) {  // SECONDARY9 to SECONDARY21
            freeSecondarySurface(d, i);
            ASSERT_TRUE(createSecondarySurface(d, i, 64, 64));
        }
        for (auto [slot, name] : {std::pair{SHADOWZBUFFER, "SHADOWZBUFFER"},
                                  {SHADOWMAPPING4, "SHADOWMAPPING4"},
                                  {SHADOWMAPPING1, "SHADOWMAPPING1"}}) {
            VertexBuffer* e = effects.get(name);
            ASSERT_NE(e, nullptr) << name;
            e->device = d;
            s->builtInEffects[slot] = e;
        }
        depthEffect = s->builtInEffects[SHADOWZBUFFER];
        receiveEffect = s->builtInEffects[SHADOWMAPPING4];
        s->builtInEffects[activeShadowMappingEffect] = receiveEffect;
        bindBuiltInEffectSamplers(s, 0);
        d->matrices[kSceneProjectionMatrix] = glPerspective(60.0f, 0.5f, 100.0f);
        d->nearPlane = 0.5f;
        d->farPlane = 400.0f;
        setPointLight(d, 0, {0, 0, 0}, 1, 1, 1, 1, 30);
        setPointLight(d, 1, {5, 5, 5}, 1, 1, 1, 1, 30);
        d->lightCount = 2;
        shadowDepthMulti = {0.08f, 10.0f, 0.0f};
        s->renderModeDynamic = 1;
        s->renderMode = 1;
        s->dayLightVector = {0, 0, 1};
        s->cameraTarget = {0, 0, 6};

        holder = world(s, {40, 0, -40});
        holder->lightLinks[0] = 0;
        own = world(r, {40, 0, -40});
        // The registered scene's objects, their holder 0 of the drawing scene.
        caster = square();
        ASSERT_EQ(appendSceneAddedObject(r, caster), 0);
        r->addedVertexBuffers[0] = buffer(caster);
        r->addedVisible[0] = 1;
        r->addedCastsShadows[0] = 1;
        SecondaryPlacement& p = *record.placement;
        p.addedPlaced[0] = 1;
        p.addedInView[0] = 1;
        p.addedContainer[0] = 0;
        mat4Identity(&p.addedMatrices[0]);
        mat4AddTranslation(&p.addedMatrices[0], 0, 0, 6);
        skinned = square();
        ASSERT_EQ(appendSceneWorldObject(r, skinned), 1);
        r->worldVertexBuffers[1] = buffer(skinned);
        r->worldVisible[1] = 1;
        skinned->daylightDrawn = 1;  // the bone-tree mark of this frame
        skinned->zBufferEffect = depthEffect;
        skinned->zBufferMappingEffect = receiveEffect;
        tree = newBoneTree();
        tree->root = newBoneNode(nullptr, 0);
        allocateTreeMatrices(tree, 1);
        r->worldBoneTrees[1] = tree;
        p.worldPlaced[1] = 1;
        p.worldContainer[1] = 0;
        mat4Identity(&p.worldMatrices[1]);
        mat4AddTranslation(&p.worldMatrices[1], 0, 0, 5);

        setSecondarySceneServices({recordScene, nullptr, nullptr});
        record.scene = r;
        node.data = &record;
        s->secondarySceneList.first = s->secondarySceneList.last = &node;
    }
    void TearDown() override
    {
        s->secondarySceneList.first = s->secondarySceneList.last = nullptr;
        setSecondarySceneServices(savedServices);
        shadowDepthMulti = savedMulti;
        setDrawEffect(d, nullptr);
        setCurrentVertexBuffer(d, nullptr);
        for (SceneContext* c : {s, r}) {
            for (int n = 0; n < c->addedCount; ++n) {
                c->addedObjects[n] = nullptr;
                c->addedVertexBuffers[n] = nullptr;
            }
            for (int w = 0; w < c->worldCount; ++w) {
                c->worldObjects[w] = nullptr;
                c->worldVertexBuffers[w] = nullptr;
                c->worldBoneTrees[w] = nullptr;
            }
            c->addedCount = c->worldCount = 0;
            for (auto& e : c->builtInEffects) e = nullptr;
        }
        deleteBoneTree(tree);
        for (VertexBuffer* b : buffers) deleteVertexBuffer(b);
        for (MeshObject* o : objects) deleteMeshObject(o);
        currentScene = &mainScene;
        DrawTest::TearDown();
    }

    // A visible world object without buffers at `at`, naming no light.
    MeshObject* world(SceneContext* c, Vector3 at)
    {
        MeshObject* o = newMeshObject();
        objects.push_back(o);
        for (int k = 0; k < 16; ++k) o->lightLinks[k] = kNoLight;
        mat4Identity(&o->worldMatrix);
        mat4AddTranslation(&o->worldMatrix, at.x, at.y, at.z);
        o->position = at;
        o->drawRadius = 1.0f;
        o->containerIndex = -1;
        setObjectFrameVisible(o, 1);
        setObjectShadowVisible(o, 1);
        const int w = appendSceneWorldObject(c, o);
        c->worldVisible[w] = 1;
        return o;
    }
    // A two-sided square of half side 0.3 in the xy plane, naming no light.
    MeshObject* square()
    {
        const float h = 0.3f;
        MeshObject* o =
            makeMesh({{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}}, {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}})
                .release();
        for (int k = 0; k < o->faceCount; ++k) o->faces[k].texture = drawtest::kWhiteSlot;
        objects.push_back(o);
        mat4Identity(&o->worldMatrix);
        o->drawRadius = o->cullRadius = 0.5f;
        o->containerIndex = -1;
        for (int k = 0; k < 16; ++k) o->lightLinks[k] = kNoLight;
        setObjectFrameVisible(o, 1);
        setObjectShadowVisible(o, 1);
        return o;
    }
    VertexBuffer* buffer(MeshObject* o)
    {
        VertexBuffer* vb = buildSceneVertexBuffer(d, o, kPlainFormat);
        buffers.push_back(vb);
        return vb;
    }
    // The registered scene's own world object 0 as the case asks, the
    // holder's first light `light`.
    void arrange(const OwnZero& c, int32_t light)
    {
        holder->lightLinks[0] = light;
        setObjectFrameVisible(own, c.visible ? 1 : 0);
        setObjectShadowVisible(own, c.visible ? 1 : 0);
        own->lightLinks[0] = c.firstLight == kPassLight ? light : c.firstLight;
        for (MeshObject* o : {holder, own, caster, skinned}) o->reachMark = 0;
        std::fill(std::begin(s->worldShadowMapReceiver), std::end(s->worldShadowMapReceiver), 0);
        std::fill(std::begin(r->worldShadowMapReceiver), std::end(r->worldShadowMapReceiver), 0);
        std::fill(std::begin(s->lightPassState.mapHoldsContent), std::end(s->lightPassState.mapHoldsContent), 1);
        s->lightPassState.stencilCleared = 0;
    }
    int drawsOf(const recording::Recorder& rec, const VertexBuffer* b, const VertexBuffer* effect) const
    {
        int n = 0;
        for (const recording::Draw* draw : rec.drawsOf(b)) n += draw->effect == effect;
        return n;
    }
    VertexBuffer* casterBuffer() const { return r->addedVertexBuffers[0]; }
    VertexBuffer* skinnedBuffer() const { return r->worldVertexBuffers[1]; }
};

// The depth passes of a point light and of the daylight, as the renderers
// and the light passes call them.
struct DepthPass {
    const char* name;
    int32_t light;  // the holder's first light that lets the casters in
    bool precomputed;
    bool byLight;  // added casters chosen by their light slot too
    int (*run)(RegisteredCasters&);
};
const DepthPass kDepthPasses[] = {
    {"point light map", 0, false, false,
     [](RegisteredCasters& t) {
         return drawPointShadowMap(t.s, 0, t.identity, 0, {0, 0, 1});
     }},
    {"script shadow map", 0, false, false,
     [](RegisteredCasters& t) {
         return drawRenderShadowMap(t.s, 0, t.identity, 0, {0, 0, 1}, 2);
     }},
    {"scene point map", 0, false, true,
     [](RegisteredCasters& t) {
         return drawShadowMappedPass(t.s, 0, 0, t.identity, nullptr, 0, {0, 0, 1});
     }},
    {"scene point map, stored lights", 0, true, true,
     [](RegisteredCasters& t) {
         return drawShadowMappedPass(t.s, 0, 0, t.identity, nullptr, 0, {0, 0, 1});
     }},
    {"daylight map", kDayLight, false, true,
     [](RegisteredCasters& t) {
         return drawDaylightShadowMapPass(t.s, 0, t.identity, nullptr, kDayLight, t.s->dayLightVector, kSecondary1);
     }},
    {"daylight map, stored lights", kDayLight, true, true,
     [](RegisteredCasters& t) {
         return drawDaylightShadowMapPass(t.s, 0, t.identity, nullptr, kDayLight, t.s->dayLightVector, kSecondary1);
     }},
};

// The registered scene's added caster and skinned caster reach every map
// when their holder in the drawing scene lets them, whatever the registered
// scene's own world object 0 is like.
TEST_F(RegisteredCasters, TheirHolderInTheDrawingSceneLetsThemIntoEveryMap)
{
    for (const DepthPass& pass : kDepthPasses) {
        for (const OwnZero& c : kOwnZero) {
            SCOPED_TRACE(testing::Message() << pass.name << ", own world object 0 " << c.what);
            s->drawSwitches.usePrecomputedLights = pass.precomputed;
            arrange(c, pass.light);
            recording::Recorder rec(d);
            EXPECT_EQ(pass.run(*this), 1);
            EXPECT_EQ(drawsOf(rec, casterBuffer(), depthEffect), 1);
            EXPECT_EQ(drawsOf(rec, skinnedBuffer(), depthEffect), 1);
        }
    }
    s->drawSwitches.usePrecomputedLights = 0;
}

// The lookup is the holder's, not a pass that lets everything in: a holder
// naming another first light keeps both casters out of the maps that choose
// by light, and an invisible holder keeps the added caster out of all.
TEST_F(RegisteredCasters, TheirHoldersLightAndVisibilityDecide)
{
    for (const DepthPass& pass : kDepthPasses) {
        SCOPED_TRACE(pass.name);
        s->drawSwitches.usePrecomputedLights = pass.precomputed;
        {
            // The registered scene's own object 0 names the pass light.
            arrange({"", true, kPassLight}, pass.light);
            holder->lightLinks[0] = 1;
            recording::Recorder rec(d);
            pass.run(*this);
            EXPECT_EQ(drawsOf(rec, skinnedBuffer(), depthEffect), 0);
            EXPECT_EQ(drawsOf(rec, casterBuffer(), depthEffect), pass.byLight ? 0 : 1);
        }
        {
            arrange({"", true, kPassLight}, pass.light);
            setObjectFrameVisible(holder, 0);
            setObjectShadowVisible(holder, 0);
            recording::Recorder rec(d);
            pass.run(*this);
            EXPECT_EQ(drawsOf(rec, casterBuffer(), depthEffect), 0);
            setObjectFrameVisible(holder, 1);
            setObjectShadowVisible(holder, 1);
        }
    }
    s->drawSwitches.usePrecomputedLights = 0;
}

// The script shadow maps mark the holder of each caster for the receive
// pass: the drawing scene's world object, which that pass draws, and not
// the registered scene's object of the same number.
TEST_F(RegisteredCasters, TheScriptMapsMarkTheHolderInTheDrawingScene)
{
    for (bool skinnedOnly : {false, true}) {
        SCOPED_TRACE(skinnedOnly ? "skinned caster" : "both casters");
        r->addedVisible[0] = skinnedOnly ? 0 : 1;
        // The registered scene's own object 0 visible and naming the light:
        // only the place of the mark tells the two lookups apart.
        const OwnZero visible = {"visible", true, kPassLight};
        arrange(visible, 0);
        ASSERT_EQ(drawRenderShadowMap(s, 0, identity, 0, {0, 0, 1}, 2), 1);
        EXPECT_EQ(s->worldShadowMapReceiver[0], 1);
        EXPECT_EQ(r->worldShadowMapReceiver[0], 0);
        arrange(visible, 0);
        ASSERT_EQ(drawDirectionalShadowMap(s, identity, 0, {0, 0, 1}, kSecondary1, 2), 1);
        EXPECT_EQ(s->worldShadowMapReceiver[0], 1);
        EXPECT_EQ(r->worldShadowMapReceiver[0], 0);
    }
    r->addedVisible[0] = 1;
}

// The receive passes draw the registered scene's receivers by their holder
// in the drawing scene too: the light passes' pass, the render-mode-1 marks
// of a point light's four maps and the daylight map's receiver phase.
struct ReceivePass {
    const char* name;
    int32_t light;
    bool precomputed;
    void (*run)(RegisteredCasters&);
};
const ReceivePass kReceivePasses[] = {
    {"light pass", 0, false,
     [](RegisteredCasters& t) {
         drawShadowReceivePass(t.s, t.identity, 0, {0, 0, 1});
     }},
    {"point maps' marks", 0, false,
     [](RegisteredCasters& t) {
         drawShadowMapReceiverPass(t.s, 0, t.identity, nullptr, 0, {0, 0, 1});
     }},
    {"point maps' marks, stored lights", 0, true,
     [](RegisteredCasters& t) {
         drawShadowMapReceiverPass(t.s, 0, t.identity, nullptr, 0, {0, 0, 1});
     }},
    {"daylight map's marks", kDayLight, false,
     [](RegisteredCasters& t) {
         drawDaylightShadowMapPass(t.s, 0, t.identity, nullptr, kDayLight, t.s->dayLightVector, kSecondary1);
     }},
    {"daylight map's marks, stored lights", kDayLight, true,
     [](RegisteredCasters& t) {
         drawDaylightShadowMapPass(t.s, 0, t.identity, nullptr, kDayLight, t.s->dayLightVector, kSecondary1);
     }},
};

TEST_F(RegisteredCasters, TheirReceiversAreChosenByTheirHolderInTheDrawingScene)
{
    for (const ReceivePass& pass : kReceivePasses) {
        for (const OwnZero& c : kOwnZero) {
            SCOPED_TRACE(testing::Message() << pass.name << ", own world object 0 " << c.what);
            s->drawSwitches.usePrecomputedLights = pass.precomputed;
            arrange(c, pass.light);
            recording::Recorder rec(d);
            pass.run(*this);
            EXPECT_EQ(drawsOf(rec, casterBuffer(), receiveEffect), 1);
            // The light passes' and the point maps' forms draw the skinned
            // receiver when its holder's first light is the pass light; the
            // daylight form when its holder's is the daylight.
            EXPECT_EQ(drawsOf(rec, skinnedBuffer(), receiveEffect), 1);
        }
    }
    s->drawSwitches.usePrecomputedLights = 0;
}

}  // namespace
