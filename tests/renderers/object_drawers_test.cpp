// The object drawers: their decision tables with the recording device (which
// effect draws, with which constants and states, and what is left behind),
// the light constants, the morph keys, and under GL the images of the
// palette against the CPU skinning, a morph at its two ends, a lit quad
// against the formula of its effect and a material item's subset.
#include "renderers/object_drawing.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/scene_render_seams.h"
#include "renderers/simple_path_effects.h"
#include "renderers/simple_path_passes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/pass_fixture.h"
#include "tests/renderers/recording_device.h"

using namespace effect_slot;
using drawtest::kSide;
using passtest::kPlainFormat;
using passtest::PassTest;

namespace {

// A plain effect that declares every constant the drawers bind; its colour
// is Color + Ambient, so each draw can be told apart by its constants.
const char* const kProbeEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    MATRIX VIEW;
    VECTOR Light;
    VECTOR Color;
    VECTOR Attenuation;
    VECTOR Range;
    VECTOR Ambient;
    VECTOR LightDir;
    VECTOR VSParams;
    VECTOR PSParams;
    VECTOR Interpolant;
    VECTOR Camera;
    VECTOR Factor;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        c = Color + Ambient;
        c.w = 1.0;
        oDiffuse = c;
    [SHADER]
        Out = Diffuse;
[RENDER_STATE]
    ZBuffer True
[END]
)FX";

// A point light on a surface: Color x Attenuation x max(0, N . unit(Light - p)).
const char* const kLitEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR Light;
    VECTOR Color;
    VECTOR Attenuation;
    VECTOR Range;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        n = iNorm *3 WORLD;
        n.w = 0.0;
        n = normalize(n);
        l = Light - p;
        l.w = 0.0;
        l = normalize(l);
        u.x = dot(n.xyz,l.xyz);
        u.x = clamp(u.x,0.0,1.0);
        u.x = u.x * Attenuation.x;
        c = Color * u.xxxx;
        c.w = 1.0;
        oDiffuse = c;
    [SHADER]
        Out = Diffuse;
[RENDER_STATE]
    ZBuffer True
[END]
)FX";

// White where the morph of key A into key B puts the surface.
const char* const kMorphEffectText = R"FX([VERTEXFORMAT]
    MORPH
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR Interpolant;
    VECTOR VSParams;
    VECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = interpolate(iPos,iPos2,Interpolant,WORLD);
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        c.x = 1.0;
        c.y = 1.0;
        c.z = 1.0;
        c.w = 1.0;
        oDiffuse = c;
    [SHADER]
        Out = Diffuse;
[RENDER_STATE]
    ZBuffer True
[END]
)FX";

struct ObjectDrawers : PassTest {
    std::vector<BoneTree*> trees;
    std::unique_ptr<recording::Recorder> rec;

    void SetUp() override
    {
        PassTest::SetUp();
        if (HasFatalFailure()) return;
        mat4Identity(&d->matrices[kGLViewMatrix]);
        mat4Identity(&d->matrices[kViewMatrix]);
        mat4Identity(&d->projectionCopy);
        Matrix4 identity;
        mat4Identity(&identity);
        setDeviceWorldMatrix(d, &identity);
        for (int l = 0; l < 3; l++)
            setPointLight(d, l, {float(l), 1.0f, 0.5f}, 0.2f * float(l + 1), 0.5f, 0.25f, 0.5f, 12.0f);
        d->lightCount = 3;
        s->actualCloneCull = 3;
        // The process-wide effects keep the device they were made on; each
        // test has its own.
        for (VertexBuffer* e : {paletteSkinEffect(), spriteCardEffect(), noiseCutEffect()}) e->device = d;
        rec = std::make_unique<recording::Recorder>(d);
    }
    void TearDown() override
    {
        rec.reset();
        setDrawEffect(d, nullptr);
        setCurrentVertexBuffer(d, nullptr);
        for (int k = 0; k < kSceneWorldObjects && k < s->worldCount; k++) {
            s->worldVertexBuffers[k] = nullptr;
            s->worldObjects[k] = nullptr;
            s->worldBoneTrees[k] = nullptr;
        }
        for (int k = 0; k < kSceneAddedObjects && k < s->addedCount; k++) {
            s->addedVertexBuffers[k] = nullptr;
            s->addedObjects[k] = nullptr;
        }
        deleteMade();
        for (BoneTree* t : trees) deleteBoneTree(t);
        for (auto& e : s->builtInEffects) e = nullptr;
        s->worldCount = s->addedCount = 0;
        currentScene = &mainScene;
        DrawTest::TearDown();
    }

    VertexBuffer* compile(const char* text)
    {
        VertexBuffer* e = PassTest::compile(text);
        // What the frame's per-pass constants give every effect.
        setEffectViewProj(e, "VIEWPROJ");
        return e;
    }
    VertexBuffer* probe() { return compile(kProbeEffectText); }
    // Gives each listed slot its own probe effect.
    void fillSlots(std::initializer_list<int> slots)
    {
        for (int slot : slots) s->builtInEffects[slot] = probe();
    }

    // A quad in the xy plane of half side h centred at (cx, cy), facing +z.
    MeshObject* quad(float cx, float cy, float h, int texture = 0)
    {
        MeshPtr m = makeMesh({{cx - h, cy - h, 0}, {cx + h, cy - h, 0}, {cx + h, cy + h, 0}, {cx - h, cy + h, 0}},
                             {{0, 1, 2}, {0, 2, 3}});
        for (int f = 0; f < 2; f++) m->faces[f].texture = int16_t(texture);
        objects.push_back(m.release());
        return objects.back();
    }
    VertexBuffer* buffer(MeshObject* o, uint32_t format = kPlainFormat)
    {
        VertexBuffer* vb = buildSceneVertexBuffer(d, o, format);
        buffers.push_back(vb);
        return vb;
    }
    int addAdded(MeshObject* o, VertexBuffer* vb)
    {
        const int n = appendSceneAddedObject(s, o);  // still deleted by the fixture
        s->addedVertexBuffers[n] = vb;
        for (int k = 0; k < 16; k++) o->lightLinks[k] = o->lightLinks2[k] = -1;
        return n;
    }
    std::vector<const recording::Draw*> drawn() const { return rec->objectDraws(); }
    void expectRestored(int lights)
    {
        EXPECT_EQ(d->lightCount, lights);
        EXPECT_EQ(d->drawEffectOverride, nullptr);
        EXPECT_EQ(d->subsetDrawHook, nullptr);
    }
};

Matrix4 identityMatrix()
{
    Matrix4 m;
    mat4Identity(&m);
    return m;
}

TEST(LightConstants, RangeAttenuationAndTheirZeroCases)
{
    const Vector3 r = lightRangeVector(12.0f);
    EXPECT_EQ(r.x, 12.0f);
    EXPECT_FLOAT_EQ(r.y, 8.4f);
    EXPECT_NEAR(r.z, 0.2777778f, std::nextafter(0.2777778f, 1.0f) - 0.2777778f);
    // Zero and negative ranges and attenuations divide by nothing.
    EXPECT_EQ(lightRangeVector(0.0f).z, 1e6f);
    EXPECT_TRUE(std::isfinite(lightRangeVector(-3.0f).z));
    EXPECT_EQ(lightAttenuationInverse(0.0f), 1e6f);
    EXPECT_FLOAT_EQ(lightAttenuationInverse(0.5f), 2.0f);
    EXPECT_FLOAT_EQ(kDaylightRangeVector[1], 992.4f);
}

TEST(MorphKeys, ClampedFromTheGeometrySource)
{
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    MeshObject* source = newMeshObject();
    MeshObject* copy = newMeshObject();
    MeshObject* keyless = newMeshObject();
    MeshObject* shares = newMeshObject();
    source->keyCount = 10;
    copy->sourceIndex = 0;
    copy->keyFrom = 12;
    copy->keyTo = -3;
    copy->keyBlend = 0.25f;
    shares->sourceIndex = 2;
    shares->keyFrom = 4;
    shares->keyBlend = 0.5f;
    for (MeshObject* o : {source, copy, keyless, shares}) appendSceneAddedObject(s, o);
    VertexBuffer draw[4], shadow;
    for (VertexBuffer& b : draw) VertexBuffer_construct(&b);
    VertexBuffer_construct(&shadow);
    for (int n = 0; n < 4; n++) s->addedVertexBuffers[n] = &draw[n];
    s->addedMorphBuffers[1] = &shadow;

    EXPECT_EQ(getAddedMorphKeyCount(s, 1), 10);
    applyAddedMorphKeys(s, 1);
    EXPECT_EQ(draw[1].drawKeyA, 9);
    EXPECT_EQ(draw[1].drawKeyB, 0);
    EXPECT_EQ(draw[1].interpolant, 0.25f);
    EXPECT_EQ(shadow.drawKeyA, 9);
    EXPECT_EQ(shadow.drawKeyB, 0);
    // Sharing a source without keys: the buffer's own vertices.
    applyAddedMorphKeys(s, 3);
    EXPECT_EQ(draw[3].drawKeyA, -1);
    EXPECT_EQ(draw[3].drawKeyB, -1);
    EXPECT_EQ(draw[3].interpolant, 0.5f);
    // Own geometry without keys: untouched.
    draw[2].drawKeyA = 7;
    applyAddedMorphKeys(s, 2);
    EXPECT_EQ(draw[2].drawKeyA, 7);
    EXPECT_EQ(getAddedMorphKeyCount(s, 99), 0);
    applyAddedMorphKeys(s, -5);
    for (int n = 0; n < 4; n++) {
        s->addedVertexBuffers[n] = nullptr;
        deleteMeshObject(s->addedObjects[n]);
        s->addedObjects[n] = nullptr;
    }
    s->addedMorphBuffers[1] = nullptr;
    s->addedCount = 0;
}

// ---- Added objects ----

TEST_F(ObjectDrawers, BasePassSkipsTheExcludedLightAndOnlyShadowObjects)
{
    fillSlots({activeWorldLightAEffect, EFFECT_SCRIPT_AMBIENT});
    s->builtInEffects[EFFECT_SCRIPT_BUMPWO_A_BASIC] = s->builtInEffects[activeWorldLightAEffect];
    MeshObject* o = quad(0, 0, 0.5f);
    const int n = addAdded(o, buffer(o));
    o->drawFlags = 2;  // the object's stored lights, not its list
    o->lightLinks[0] = 0, o->lightLinks[1] = 1, o->lightLinks[2] = 2;
    VertexBuffer* F = s->builtInEffects[activeWorldLightAEffect];
    VertexBuffer* G = s->builtInEffects[EFFECT_SCRIPT_AMBIENT];
    const Matrix4 I = identityMatrix();

    EXPECT_EQ(drawAddedPass(s, n, {0, 0, 0}, I, I, 1, 0, s), 1);
    auto draws = drawn();
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[0]->effect, G);
    EXPECT_EQ(draws[1]->effect, F);
    EXPECT_EQ(draws[2]->effect, F);
    EXPECT_FLOAT_EQ(value(draws[1], "Light"), 0.0f);  // L1
    EXPECT_FLOAT_EQ(value(draws[2], "Light"), 2.0f);  // L3; L2 excluded
    EXPECT_FLOAT_EQ(value(draws[1], "Attenuation"), 2.0f);
    EXPECT_NEAR(value(draws[1], "Range", 2), 0.2777778f, 1e-6f);
    EXPECT_EQ(draws[0]->states.alphaTestOn, 1);
    expectRestored(3);
    EXPECT_EQ(d->alphaTestOn, 0);

    // Ambient shader 666: the base pass draws the lights only, passLight 0 nothing.
    rec->clear();
    o->passEffectNumbers[0] = 666;
    drawAddedPass(s, n, {0, 0, 0}, I, I, -1, 0, s);
    draws = drawn();
    ASSERT_EQ(draws.size(), 3u);
    for (auto* dr : draws) EXPECT_EQ(dr->effect, F);
    rec->clear();
    s->drawSwitches.passLight = 0;
    drawAddedPass(s, n, {0, 0, 0}, I, I, -1, 0, s);
    EXPECT_TRUE(drawn().empty());
    o->passEffectNumbers[0] = -1;

    // Only-shadows objects while the switch is on.
    rec->clear();
    s->drawSwitches.passLight = -1;
    s->drawSwitches.onlyShadowsSwitch = 1;
    s->addedOnlyShadows[n] = 1;
    EXPECT_EQ(drawAddedPass(s, n, {0, 0, 0}, I, I, -1, 0, s), 0);
    EXPECT_TRUE(drawn().empty());
    s->drawSwitches.onlyShadowsSwitch = 0;
    drawAddedPass(s, n, {0, 0, 0}, I, I, -1, 0, s);
    EXPECT_EQ(drawn().size(), 4u);
}

TEST_F(ObjectDrawers, SingleLightPassesDrawTheirLightWithPolygonOffsetZeroForMorphs)
{
    fillSlots({activeWorldLightAEffect, activeWorldLightAMorphEffect, EFFECT_SCRIPT_AMBIENT});
    MeshObject* o = quad(0, 0, 0.5f);
    const int n = addAdded(o, buffer(o));
    o->drawFlags = 2;
    o->lightLinks[0] = 0, o->lightLinks[1] = 1, o->lightLinks[2] = -1;
    s->drawSwitches.usePrecomputedLights = 1;
    const Matrix4 I = identityMatrix();
    for (int pass : {1, 2, 3}) {
        rec->clear();
        s->drawSwitches.passLight = pass;
        const int r = drawAddedPass(s, n, {0, 0, 0}, I, I, -1, 0, s);
        EXPECT_EQ(r, 1);
        auto draws = drawn();
        ASSERT_EQ(draws.size(), pass == 3 ? 0u : 1u) << pass;
        if (pass < 3) {
            EXPECT_FLOAT_EQ(value(draws[0], "Light"), float(pass - 1));
        }
    }
    // A morph object: polygon offset 0 around its light draw.
    o->keyCount = 2;
    setRenderState(d, 11, 3);
    rec->clear();
    s->drawSwitches.passLight = 1;
    drawAddedPass(s, n, {0, 0, 0}, I, I, -1, 0, s);
    auto draws = drawn();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->effect, s->builtInEffects[activeWorldLightAMorphEffect]);
    EXPECT_EQ(draws[0]->states.polygonOffset, 0.0f);
    EXPECT_EQ(d->polygonOffsetValue, 0);
    expectRestored(3);
}

TEST_F(ObjectDrawers, SpriteCardWithoutLightContextDrawsOnlyForPassLightOne)
{
    fillSlots({activeWorldLightAEffect});
    s->builtInEffects[EFFECT_SCRIPT_BUMPWO_A_BASIC] = s->builtInEffects[activeWorldLightAEffect];
    MeshObject* o = quad(0, 0, 0.5f);
    o->kind = kMeshKindPoints;
    const int n = addAdded(o, buffer(o));
    o->lightLinks[0] = 0, o->lightLinks[1] = 1, o->lightLinks[2] = 2;
    s->drawSwitches.usePrecomputedLights = 1;
    const Matrix4 I = identityMatrix();
    for (int pass : {1, 2, 3}) {
        rec->clear();
        s->drawSwitches.passLight = pass;
        drawAddedPass(s, n, {0, 0, 0}, I, I, -1, 0, s);
        auto draws = drawn();
        ASSERT_EQ(draws.size(), pass == 1 ? 1u : 0u) << pass;
        if (pass == 1) {
            EXPECT_EQ(draws[0]->effect, spriteCardEffect());
            EXPECT_FALSE(draws[0]->states.cull);
        }
    }
    // With a Light context every single-light pass draws its light with it.
    VertexBuffer* H = probe();
    o->passEffects[1] = H;
    for (int pass : {2, 3}) {
        rec->clear();
        s->drawSwitches.passLight = pass;
        drawAddedPass(s, n, {0, 0, 0}, I, I, -1, 0, s);
        auto draws = drawn();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0]->effect, H);
        EXPECT_FLOAT_EQ(value(draws[0], "Light"), float(pass - 1));
    }
    expectRestored(3);
}

TEST_F(ObjectDrawers, MaterialItemsDrawTheirSubsetWithTheirContext)
{
    fillSlots({activeWorldLightAEffect, EFFECT_SCRIPT_AMBIENT});
    s->builtInEffects[EFFECT_SCRIPT_BUMPWO_A_BASIC] = s->builtInEffects[activeWorldLightAEffect];
    MeshObject* o = quad(0, 0, 0.5f);
    o->faces[1].texture = 5;
    const int n = addAdded(o, buffer(o));
    o->lightLinks[0] = 0;
    o->drawFlags = 2;
    MeshObject material;
    MeshObject_construct(&material);
    VertexBuffer* own = probe();
    material.passEffects[1] = own;
    s->materials[5] = &material;
    const Matrix4 I = identityMatrix();
    drawAddedPass(s, n, {0, 0, 0}, I, I, -1, 0, s);
    auto draws = drawn();
    ASSERT_EQ(draws.size(), 4u);  // item 0: ambient and L1; item 1: ambient and L1 with its Light context
    int tagged = 0;
    for (auto* dr : draws) {
        if (dr->effect == own) {
            EXPECT_EQ(dr->subsetTag, 1);
            tagged++;
        }
    }
    EXPECT_EQ(tagged, 1);
    EXPECT_EQ(d->subsetTag, -1);
    s->materials[5] = nullptr;
    MeshObject_destruct(&material);
}

TEST_F(ObjectDrawers, DaylightDrawerSeparateAmbientAndReflectionPlane)
{
    fillSlots({activeWorldLightAEffect, activeWorldDaylightEffect, EFFECT_SCRIPT_BUMPWO_D_AMB, EFFECT_SCRIPT_AMBIENT,
               activeWorldDaylightMorphEffect, activeWorldLightAMorphEffect, EFFECT_SCRIPT_AMBIENT_MORPH,
               EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH});
    MeshObject* o = quad(0, 0, 0.5f);
    const int n = addAdded(o, buffer(o));
    o->lightLinks2[1] = 1;  // the point light P
    VertexBuffer* J = s->builtInEffects[EFFECT_SCRIPT_BUMPWO_D_AMB];
    VertexBuffer* I = s->builtInEffects[EFFECT_SCRIPT_AMBIENT];
    VertexBuffer* H = s->builtInEffects[activeWorldLightAEffect];
    VertexBuffer* G = s->builtInEffects[activeWorldDaylightEffect];
    const Matrix4 W = identityMatrix();
    struct Case {
        int passLight;
        bool separate, plane;
        int daylightSlot;
        std::vector<VertexBuffer*> effects;
    } cases[] = {
        {-1, false, false, 3, {J, H}},
        {-1, false, false, -666, {I, H}},  // the natives' slot: no daylight, the ambient
                                           // alone
        {-1, true, false, 3, {G, H}},
        {-1, true, false, -666, {H}},
        {0, true, false, 3, {I}},
        {0, true, true, 3, {J}},
        {0, false, false, 3, {J}},
        {1, false, false, 3, {G}},
        {1, false, false, -666, {}},
        {2, false, false, 3, {H}},
        {3, false, false, 3, {}},
    };
    for (const Case& c : cases) {
        rec->clear();
        s->drawSwitches.passLight = c.passLight;
        s->drawSwitches.daylightSeparate = c.separate;
        s->drawSwitches.reflectionPlaneActive = c.plane;
        EXPECT_EQ(drawAddedExtPass(s, n, c.daylightSlot, W, W, -1, 0, s), 0);
        auto draws = drawn();
        ASSERT_EQ(draws.size(), c.effects.size()) << c.passLight << " " << c.separate << c.plane << c.daylightSlot;
        for (size_t k = 0; k < draws.size(); k++) EXPECT_EQ(draws[k]->effect, c.effects[k]) << k;
        expectRestored(3);
    }
    // The daylight constants: LightDir = -daylightDirection, the daylight colour.
    rec->clear();
    s->drawSwitches.passLight = 1;
    s->dayLightVector = {0, -1, 0};
    drawAddedExtPass(s, n, 3, W, W, -1, 0, s);
    ASSERT_EQ(drawn().size(), 1u);
    EXPECT_FLOAT_EQ(value(drawn()[0], "LightDir", 1), 1.0f);
    EXPECT_FLOAT_EQ(value(drawn()[0], "Color", 0), s->dayLightColor.x);

    // noAlphaTest draws without the alpha test; a morph object's daylight draw
    // has polygon offset 0 before and after.
    o->noAlphaTest = 1;
    o->keyCount = 3;
    setRenderState(d, 11, 2);
    rec->clear();
    drawAddedExtPass(s, n, 3, W, W, -1, 0, s);
    auto draws = drawn();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->effect, s->builtInEffects[activeWorldDaylightMorphEffect]);
    EXPECT_EQ(draws[0]->states.alphaTestOn, 0);
    EXPECT_EQ(draws[0]->states.polygonOffset, 0.0f);
    EXPECT_EQ(d->polygonOffsetValue, 0);
}

// The daylight's own pass (pass light 1) over items whose daylight effect
// blends (One, One) and one whose effect sets no blending: every draw finds
// the GL blending and factors it would find after the drawer's BLEND_ON and
// BLEND_OFF, and the drawer leaves the blend records as those two leave
// them, whatever option 78 and the records held before. Where GL blending is
// off by the records and option 78 holds BLEND_OFF, only the draw's own
// enable and its restore's disable reach GL.
TEST_F(ObjectDrawers, DaylightPassItemsKeepTheirBlendStatesWithoutTheBlendOnRequest)
{
    fillSlots({activeWorldLightAEffect, EFFECT_SCRIPT_BUMPWO_D_AMB, EFFECT_SCRIPT_AMBIENT});
    std::string blendedText = kProbeEffectText;
    const std::string zBuffer = "[RENDER_STATE]\n    ZBuffer True\n";
    ASSERT_NE(blendedText.find(zBuffer), std::string::npos);
    blendedText.replace(blendedText.find(zBuffer), zBuffer.size(),
                        zBuffer + "    Blend True\n    SrcBlend One\n    DstBlend One\n");
    VertexBuffer* blended = compile(blendedText.c_str());
    VertexBuffer* plain = probe();
    MeshObject* o = quad(0, 0, 0.5f);
    const int n = addAdded(o, buffer(o));
    const Matrix4 W = identityMatrix();
    s->drawSwitches.passLight = 1;
    s->drawSwitches.daylightSeparate = 0;
    s->drawSwitches.reflectionPlaneActive = 0;
    enum class Before { AfterADraw, BlendOnHeld, BlendHigh, RecordsUnknown };
    struct Case {
        bool blends;       // the daylight effect's pass sets Blend True, One, One
        bool afterBlends;  // so does the effect of the draw before
        Before before;
        bool onlyTheDrawsOwn;  // GL_BLEND enabled and disabled once each
    } cases[] = {
        {true, true, Before::AfterADraw, true},       {true, false, Before::AfterADraw, true},
        {false, true, Before::AfterADraw, false},     {false, false, Before::AfterADraw, false},
        {true, true, Before::BlendOnHeld, false},     {true, true, Before::BlendHigh, false},
        {true, true, Before::RecordsUnknown, false},  {false, true, Before::BlendHigh, false},
        {false, true, Before::RecordsUnknown, false},
    };
    for (const Case& c : cases) {
        // The draw before leaves what a draw of the pass leaves.
        s->builtInEffects[activeWorldDaylightEffect] = c.afterBlends ? blended : plain;
        drawAddedExtPass(s, n, 3, W, W, -1, 0, s);
        s->builtInEffects[activeWorldDaylightEffect] = c.blends ? blended : plain;
        switch (c.before) {
        case Before::AfterADraw: break;
        case Before::BlendOnHeld: setRenderState(d, 6, 1); break;
        case Before::BlendHigh: setRenderState(d, 6, 18); break;
        case Before::RecordsUnknown: glBlendRecordsOwner = nullptr; break;
        }
        settleOwedGlCalls();  // GL as the records say: a disable waits for the next draw
        rec->clear();
        glcalls::reset();
        drawAddedExtPass(s, n, 3, W, W, -1, 0, s);
        settleOwedGlCalls();
        const std::string label = std::string(c.blends ? "blended" : "plain") +
                                  (c.afterBlends ? " after blended" : " after plain") + " case " +
                                  std::to_string(int(c.before));
        auto draws = drawn();
        ASSERT_EQ(draws.size(), 1u) << label;
        const recording::GlStates& g = draws[0]->states;
        EXPECT_EQ(g.blend, c.blends) << label;
        EXPECT_EQ(g.srcBlend, c.blends ? GL_ONE : GL_SRC_ALPHA) << label;
        EXPECT_EQ(g.dstBlend, c.blends ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA) << label;
        EXPECT_EQ(glBlendRecordsOwner, d) << label;
        EXPECT_EQ(d->glBlendOn, 0) << label;
        EXPECT_FALSE(d->blendEnablePending) << label;
        EXPECT_TRUE(d->options[78].isSet && d->options[78].value == 0) << label;
        EXPECT_EQ(d->glBlendSource, c.blends ? GL_ONE : GL_SRC_ALPHA) << label;
        EXPECT_EQ(d->glBlendDest, c.blends ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA) << label;
        if (c.onlyTheDrawsOwn) {
            EXPECT_EQ(glcalls::count("glEnable", GL_BLEND), 1) << glcalls::log();
            EXPECT_EQ(glcalls::count("glDisable", GL_BLEND), 1) << glcalls::log();
        }
    }
    s->builtInEffects[activeWorldDaylightEffect] = nullptr;
}

// The daylight drawer works out only the effects the pass draws with for an
// object without morph keys (the table above); a morphed object's pass
// gives every one of its four effects (point light, daylight, daylight with
// ambient, ambient) the buffer's interpolant, whichever it draws with.
TEST_F(ObjectDrawers, DaylightDrawerGivesEachEffectOfAMorphedObjectItsInterpolant)
{
    fillSlots({activeWorldLightAEffect, activeWorldDaylightEffect, EFFECT_SCRIPT_BUMPWO_D_AMB, EFFECT_SCRIPT_AMBIENT,
               activeWorldDaylightMorphEffect, activeWorldLightAMorphEffect, EFFECT_SCRIPT_AMBIENT_MORPH,
               EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH});
    MeshObject* o = quad(0, 0, 0.5f);
    VertexBuffer* vb = buffer(o);
    const int n = addAdded(o, vb);
    o->lightLinks2[1] = 1;
    const Matrix4 W = identityMatrix();
    auto interpolantOf = [](VertexBuffer* e) {
        const EffectConstant* c = findEffectConstant(e->compiler, "Interpolant");
        return c ? c->vector[0] : -12345.0f;
    };
    const std::vector<VertexBuffer*> plain = {
        s->builtInEffects[activeWorldLightAEffect], s->builtInEffects[activeWorldDaylightEffect],
        s->builtInEffects[EFFECT_SCRIPT_BUMPWO_D_AMB], s->builtInEffects[EFFECT_SCRIPT_AMBIENT]};
    const std::vector<VertexBuffer*> morphed = {
        s->builtInEffects[activeWorldLightAMorphEffect], s->builtInEffects[activeWorldDaylightMorphEffect],
        s->builtInEffects[EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH], s->builtInEffects[EFFECT_SCRIPT_AMBIENT_MORPH]};
    for (const int keys : {0, 3}) {
        o->keyCount = keys;
        for (const int passLight : {-1, 0, 1, 2, 3}) {
            for (const bool separate : {false, true}) {
                for (VertexBuffer* e : plain) setEffectFloat(e, "Interpolant", -1.0f);
                for (VertexBuffer* e : morphed) setEffectFloat(e, "Interpolant", -1.0f);
                vb->interpolant = 0.375f;
                s->drawSwitches.passLight = passLight;
                s->drawSwitches.daylightSeparate = separate;
                s->drawSwitches.reflectionPlaneActive = 0;
                drawAddedExtPass(s, n, 3, W, W, -1, 0, s);
                for (size_t k = 0; k < 4; k++) {
                    // Only the morphed object's effects take the interpolant.
                    EXPECT_FLOAT_EQ(interpolantOf(morphed[k]), keys ? 0.375f : -1.0f)
                        << keys << " " << passLight << " " << separate << " " << k;
                    EXPECT_FLOAT_EQ(interpolantOf(plain[k]), -1.0f) << keys << " " << passLight << " " << k;
                }
                expectRestored(3);
            }
        }
    }
    o->keyCount = 0;
}

TEST_F(ObjectDrawers, DaylightStageChoosesTheDrawer)
{
    fillSlots({activeWorldLightAEffect, activeWorldDaylightEffect, EFFECT_SCRIPT_BUMPWO_D_AMB, EFFECT_SCRIPT_AMBIENT});
    MeshObject* o = quad(0, 0, 0.5f);
    const int n = addAdded(o, buffer(o));
    VertexBuffer* J = s->builtInEffects[EFFECT_SCRIPT_BUMPWO_D_AMB];
    VertexBuffer* I = s->builtInEffects[EFFECT_SCRIPT_AMBIENT];
    s->drawSwitches.daylightInScene = 1;
    // Not taking the daylight: the general drawer, even in daylight.
    o->drawFlags = 1;
    drawAddedInDaylight(s, n, s);
    ASSERT_FALSE(drawn().empty());
    EXPECT_EQ(drawn()[0]->effect, I);
    EXPECT_EQ(o->daylightDrawn, 0);
    // Taking it: the daylight drawer with the light count as daylight slot.
    rec->clear();
    o->drawFlags = 2;
    drawAddedInDaylight(s, n, s);
    ASSERT_FALSE(drawn().empty());
    EXPECT_EQ(drawn()[0]->effect, J);
    EXPECT_EQ(o->daylightDrawn, 1);
    // Render mode 2: an environment-mapped daylit object is not drawn, but marked.
    rec->clear();
    o->daylightDrawn = 0;
    o->bump = 1;
    s->renderMode = 2;
    drawAddedInDaylight(s, n, s);
    EXPECT_TRUE(drawn().empty());
    EXPECT_EQ(o->daylightDrawn, 1);
    // Inside a world object that is not exterior: never daylit.
    rec->clear();
    o->bump = 0;
    s->renderMode = 0;
    MeshObject* room = quad(5, 5, 1);
    o->containerIndex = appendSceneWorldObject(s, room);
    drawAddedInDaylight(s, n, s);
    ASSERT_FALSE(drawn().empty());
    EXPECT_EQ(drawn()[0]->effect, I);
}

TEST_F(ObjectDrawers, FlatObjectsAfterTheScene)
{
    fillSlots({EFFECT_SCRIPT_FLAT, EFFECT_SCRIPT_FLAT_MORPH});
    MeshObject* before = quad(0, 0, 0.2f);
    MeshObject* after = quad(0.5f, 0, 0.2f);
    MeshObject* hidden = quad(-0.5f, 0, 0.2f);
    const int a = addAdded(before, buffer(before));
    const int b = addAdded(after, buffer(after));
    const int c = addAdded(hidden, buffer(hidden));
    for (MeshObject* o : {before, after, hidden}) {
        o->drawFlat = 1;
        o->drawRadius = 0.3f;
    }
    after->drawOrder = 1;
    hidden->drawOrder = 1;
    s->addedVisible[a] = s->addedVisible[b] = 1;
    s->addedVisible[c] = 0;
    EXPECT_EQ(drawAddedFlat(s, b, 0), 0);
    EXPECT_TRUE(drawn().empty());
    drawFlatAfterObjects(s);
    auto draws = drawn();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->buffer, s->addedVertexBuffers[b]);
    EXPECT_EQ(draws[0]->effect, s->builtInEffects[EFFECT_SCRIPT_FLAT]);
    rec->clear();
    drawAddedFlat(s, a, 0);
    EXPECT_EQ(drawn().size(), 1u);
    expectRestored(3);
}

TEST_F(ObjectDrawers, SpotMapLightWithoutContextsUsesTheLightSlot)
{
    fillSlots({activeWorldLightEffect, activeWorldLightMorphEffect});
    MeshObject* o = quad(0, 0, 0.5f);
    const int n = addAdded(o, buffer(o));
    s->drawSwitches.lightPassKind = 2;
    drawAddedForLight(s, n, identityMatrix(), 1);
    auto draws = drawn();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->effect, s->builtInEffects[activeWorldLightEffect]);
    EXPECT_FLOAT_EQ(value(draws[0], "Light"), 1.0f);
    rec->clear();
    drawAddedForLight(s, n, identityMatrix(), 1024);  // no such record
    drawAddedForLight(s, n, identityMatrix(), -666);
    EXPECT_TRUE(drawn().empty());
    expectRestored(3);
    EXPECT_EQ(d->alphaTestOn, 0);
}

TEST_F(ObjectDrawers, MorphDepthKeysIgnoresMaterialItems)
{
    MeshObject* o = quad(0, 0, 0.5f);
    o->faces[0].texture = 5;
    VertexBuffer* vb = buffer(o);
    MeshObject material;
    MeshObject_construct(&material);
    material.zBufferEffect = probe();
    s->materials[5] = &material;
    VertexBuffer* E = probe();
    o->zBufferEffect = E;
    s->lightPassState.depthCasterDrawn = 0;
    EXPECT_EQ(drawMorphDepthKeys(s, vb, o, 2, 3, 0.5f), 1);
    auto draws = drawn();
    ASSERT_FALSE(draws.empty());
    for (auto* dr : draws) EXPECT_EQ(dr->effect, E);
    EXPECT_EQ(vb->drawKeyA, 2);
    EXPECT_EQ(vb->drawKeyB, 3);
    EXPECT_FLOAT_EQ(value(draws[0], "Interpolant"), 0.5f);
    EXPECT_EQ(s->lightPassState.depthCasterDrawn, 1);
    // drawDepth has the material loop: the material's depth context for its item.
    rec->clear();
    drawDepth(s, vb, o, 0);
    draws = drawn();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0]->effect, E);
    EXPECT_EQ(draws[1]->effect, material.zBufferEffect);
    EXPECT_EQ(draws[1]->subsetTag, 1);
    s->materials[5] = nullptr;
    MeshObject_destruct(&material);
}

// Each of the six depth and receive drawers: its effect (the depth or the
// mapping one), its material items (none with keys), the caster mark, the
// morph interpolant, and what it puts back.
TEST_F(ObjectDrawers, EachShadowDrawerKindDrawsWhatItsKindAsks)
{
    struct Case {
        const char* name;
        bool depth, morph, keys;
        void (*draw)(SceneContext*, VertexBuffer*, MeshObject*);
    };
    const Case cases[] = {
        {"depth", true, false, false, [](SceneContext* c, VertexBuffer* b, MeshObject* m) { drawDepth(c, b, m, 0); }},
        {"morph depth", true, true, false,
         [](SceneContext* c, VertexBuffer* b, MeshObject* m) { drawMorphDepth(c, b, m, 0); }},
        {"morph depth keys", true, true, true,
         [](SceneContext* c, VertexBuffer* b, MeshObject* m) { drawMorphDepthKeys(c, b, m, 2, 3, 0.25f); }},
        {"receive", false, false, false, [](SceneContext* c, VertexBuffer* b, MeshObject* m) { drawReceive(c, b, m); }},
        {"morph receive", false, true, false,
         [](SceneContext* c, VertexBuffer* b, MeshObject* m) { drawMorphReceive(c, b, m); }},
        {"morph receive keys", false, true, true,
         [](SceneContext* c, VertexBuffer* b, MeshObject* m) { drawMorphReceiveKeys(c, b, m, 2, 3, 0.25f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshObject* o = quad(0, 0, 0.5f);
        o->faces[0].texture = 5;
        VertexBuffer* vb = buffer(o);
        vb->interpolant = 0.75f;
        MeshObject material;
        MeshObject_construct(&material);
        material.zBufferEffect = probe();
        material.zBufferMappingEffect = probe();
        s->materials[5] = &material;
        o->zBufferEffect = probe();
        o->zBufferMappingEffect = probe();
        s->lightPassState.depthCasterDrawn = 0;
        d->lodOn = 0;
        rec->clear();
        c.draw(s, vb, o);
        auto draws = drawn();
        ASSERT_FALSE(draws.empty());
        VertexBuffer* own = c.depth ? o->zBufferEffect : o->zBufferMappingEffect;
        if (c.keys) {
            for (auto* dr : draws) EXPECT_EQ(dr->effect, own);
        } else {
            ASSERT_EQ(draws.size(), 2u);
            EXPECT_EQ(draws[0]->effect, own);
            EXPECT_EQ(draws[1]->effect, c.depth ? material.zBufferEffect : material.zBufferMappingEffect);
            EXPECT_EQ(draws[1]->subsetTag, 1);
        }
        EXPECT_EQ(s->lightPassState.depthCasterDrawn, c.depth ? 1 : 0);
        EXPECT_FLOAT_EQ(value(draws[0], "Interpolant"),
                        c.morph ? (c.keys ? 0.25f : 0.75f) : 0.0f);  // a fresh effect holds 0
        if (c.keys) {
            EXPECT_EQ(vb->drawKeyA, 2);
            EXPECT_EQ(vb->drawKeyB, 3);
        }
        EXPECT_EQ(d->subsetTag, -1);
        EXPECT_EQ(d->lodOn, 0);
        EXPECT_EQ(d->drawEffectOverride, nullptr);
        s->materials[5] = nullptr;
        MeshObject_destruct(&material);
    }
}

// The receivers take the camera's view-projection at each draw: after the
// view or the projection moved, for each of two effects in turn, and over a
// value something else stored in the effect between two draws.
TEST_F(ObjectDrawers, ReceiversTakeTheCurrentViewProjection)
{
    MeshObject* o = quad(0, 0, 0.5f);
    VertexBuffer* vb = buffer(o);
    VertexBuffer* A = probe();
    VertexBuffer* B = probe();
    auto expected = [&] {
        Matrix4 m;
        mat4Multiply(&m, &d->matrices[kGLViewMatrix], &d->projectionCopy);
        return std::vector<float>(m.m, m.m + 16);
    };
    auto turned = [](float a, float shift) {
        Matrix4 m;
        mat4Identity(&m);
        m.m[0] = m.m[5] = std::cos(a);
        m.m[1] = std::sin(a);
        m.m[4] = -std::sin(a);
        m.m[14] = shift;
        return m;
    };
    struct Step {
        VertexBuffer* effect;
        float angle, shift, scale;  // the view's turn and shift, the projection's scale
        bool overwritten;           // the effect's VIEWPROJ set to the identity before the draw
    };
    const Step steps[] = {
        {A, 0.0f, 0.0f, 1.0f, false}, {A, 0.0f, 0.0f, 1.0f, false}, {B, 0.0f, 0.0f, 1.0f, false},
        {A, 0.3f, 0.0f, 1.0f, false}, {B, 0.3f, 0.0f, 1.0f, false}, {B, 0.3f, 0.5f, 1.0f, false},
        {A, 0.3f, 0.5f, 2.0f, false}, {A, 0.3f, 0.5f, 2.0f, true},  {B, 0.0f, 0.0f, 1.0f, true},
    };
    for (const Step& st : steps) {
        d->matrices[kGLViewMatrix] = turned(st.angle, st.shift);
        mat4Identity(&d->projectionCopy);
        d->projectionCopy.m[0] = d->projectionCopy.m[5] = st.scale;
        if (st.overwritten) {
            Matrix4 identity;
            mat4Identity(&identity);
            setEffectMatrix(st.effect, "VIEWPROJ", &identity);
        }
        o->zBufferMappingEffect = st.effect;
        rec->clear();
        drawReceive(s, vb, o);
        const auto draws = drawn();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0]->effect, st.effect);
        const std::vector<float>* got = draws[0]->constant("VIEWPROJ");
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(*got, expected()) << "angle " << st.angle << " shift " << st.shift << " scale " << st.scale;
    }
    o->zBufferMappingEffect = nullptr;
    mat4Identity(&d->matrices[kGLViewMatrix]);
    mat4Identity(&d->projectionCopy);
}

// ---- Skinned world objects ----

// World object 0: a grid quad skinned by two bones of a chain of `nodes`
// nodes, each turned a little about z, so that bones far down the chain are
// turned most.
struct Skinned {
    int w = -1;
    MeshObject* o = nullptr;
    BoneTree* tree = nullptr;
};

Skinned makeSkinned(ObjectDrawers& t, int nodes, bool cpuBuffer)
{
    Skinned k;
    MeshPtr m = makeGrid(4);
    for (int i = 0; i < m->vertexCount; i++) {
        MeshVertex& v = m->vertices[i];
        v.pos = {v.pos.x * 0.8f - 0.4f, v.pos.y * 0.8f - 0.4f, 0};
        v.boneIndices[0] = int16_t(nodes - 1 - (i % 3));
        v.boneIndices[1] = int16_t(i % 7);
        v.boneIndices[2] = v.boneIndices[3] = 0;
        v.colour[0] = 0.25f + 0.5f * float(i % 2);
        v.colour[1] = 1.0f - v.colour[0];
        v.colour[2] = v.colour[3] = 0.0f;
    }
    for (int f = 0; f < m->faceCount; f++) m->faces[f].texture = int16_t(drawtest::kWhiteSlot);  // sampled as Tex
    k.o = m.release();
    k.o->skinned = 1;
    k.tree = newBoneTree();
    k.tree->root = newBoneNode(nullptr, 0);
    BoneNode* last = k.tree->root;
    for (int id = 1; id < nodes; id++) {
        BoneNode* node = newBoneNode(last, id);
        node->eulers = {0, 0, id < 192 ? 0.15f : 0.0f};
        addBoneChild(last, node);
        last = node;
    }
    allocateTreeMatrices(k.tree, nodes);
    k.w = appendSceneWorldObject(t.s, k.o);
    t.s->worldBoneTrees[k.w] = k.tree;
    VertexBuffer* vb = buildSceneVertexBuffer(t.d, k.o, kSkinnedPaletteFormat | VB_VERTEX_MAP);
    t.buffers.push_back(vb);
    if (cpuBuffer && vb) {
        // As the scene builder makes buffers above the palette: bone 0 only.
        lockVertexBuffer(vb);
        for (int i = 0; i < vb->vertexCount; i++) {
            setVertexBoneWeight(vb, i, 0, 1.0f);
            for (int j = 1; j < 4; j++) setVertexBoneWeight(vb, i, j, 0.0f);
            for (int j = 0; j < 4; j++) setVertexBoneIndex(vb, i, j, 0);
        }
        unlockVertexBuffer(vb);
    }
    t.s->worldVertexBuffers[k.w] = vb;
    k.o->passEffects[1] = paletteSkinEffect();  // its Light context
    t.trees.push_back(k.tree);
    t.objects.push_back(k.o);
    // The second light of a world object comes from the visible lights.
    VisibleLights& v = t.s->visibleLights;
    v.count = 1;
    v.lightNumbers[0] = 0;
    v.spheres[0] = {0, 1, 0.5f, 1e6f};
    return k;
}

std::vector<uint8_t> drawSkinnedImage(ObjectDrawers& t, int nodes, std::vector<float>* palette)
{
    Skinned k = makeSkinned(t, nodes, nodes > kPaletteNodeLimit);
    t.clear(0, 0, 0, 0);
    t.rec->clear();
    t.s->drawSwitches.passLight = 2;
    drawWorldObject(t.s, 0, k.w, -1, {0, 0, 0}, 0, 0, t.s);
    auto draws = t.drawn();
    EXPECT_EQ(draws.size(), 1u);
    if (!draws.empty() && palette) {
        const std::vector<float>* p = draws[0]->constant("PALETTE");
        if (p) *palette = *p;
    }
    std::vector<uint8_t> image = t.pixels();
    t.s->worldVertexBuffers[k.w] = nullptr;
    t.s->worldBoneTrees[k.w] = nullptr;
    t.s->worldObjects[k.w] = nullptr;
    t.s->worldCount = 0;
    return image;
}

TEST_F(ObjectDrawers, PaletteAndCpuSkinningGiveTheSameImage)
{
    std::vector<float> palette;
    const std::vector<uint8_t> gpu = drawSkinnedImage(*this, 192, nullptr);
    const std::vector<uint8_t> cpu = drawSkinnedImage(*this, 193, &palette);
    ASSERT_EQ(gpu.size(), cpu.size());
    // Pixels inside the figure (all four neighbours covered in both images)
    // agree within 1; only edge pixels may flip, the two paths' positions
    // differing in their last bits.
    const int side = int(std::lround(std::sqrt(double(gpu.size() / 4))));
    ASSERT_EQ(size_t(side) * size_t(side) * 4, gpu.size());
    auto covered = [&](const std::vector<uint8_t>& im, int x, int y) {
        return x >= 0 && y >= 0 && x < side && y < side && im[(size_t(y) * size_t(side) + size_t(x)) * 4] > 0;
    };
    int inside = 0, worst = 0, flipped = 0, total = 0;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            const size_t i = (size_t(y) * size_t(side) + size_t(x)) * 4;
            if (covered(gpu, x, y)) total++;
            if (covered(gpu, x, y) != covered(cpu, x, y)) flipped++;
            bool interior = true;
            for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                interior = interior && covered(gpu, x + dx, y + dy) && covered(cpu, x + dx, y + dy);
            if (!interior) continue;
            inside++;
            for (int c = 0; c < 4; c++)
                worst = std::max(worst, std::abs(int(gpu[i + size_t(c)]) - int(cpu[i + size_t(c)])));
        }
    EXPECT_GT(inside, 200);
    EXPECT_LE(worst, 1);
    EXPECT_LE(flipped, total / 100);
    // 193 nodes: 52 entries, each the base matrix (identity in matrix mode 0).
    ASSERT_GE(palette.size(), 52u * 16u);
    const Matrix4 I = identityMatrix();
    for (int e = 0; e < 52; e++)
        for (int k = 0; k < 16; k++) EXPECT_EQ(palette[size_t(16 * e + k)], I[k]) << e;
    expectRestored(3);
}

TEST_F(ObjectDrawers, WorldObjectPassLightTwoAndOnlyShadows)
{
    Skinned k = makeSkinned(*this, 4, false);
    s->drawSwitches.passLight = 2;
    // The second light is light 0: a pass of light 1 draws nothing.
    drawWorldObject(s, 1, k.w, -1, {0, 0, 0}, 0, 0, s);
    EXPECT_TRUE(drawn().empty());
    drawWorldObject(s, 0, k.w, -1, {0, 0, 0}, 0, 0, s);
    ASSERT_EQ(drawn().size(), 1u);
    EXPECT_FLOAT_EQ(value(drawn()[0], "Attenuation"), 2.0f);
    expectRestored(3);
    // Only shadows.
    rec->clear();
    s->drawSwitches.onlyShadowsSwitch = 1;
    s->worldOnlyShadows[k.w] = 1;
    EXPECT_EQ(drawWorldObject(s, 0, k.w, -1, {0, 0, 0}, 0, 0, s), 0);
    EXPECT_TRUE(drawn().empty());
    s->drawSwitches.onlyShadowsSwitch = 0;
    // Beyond twice the view distance nothing is drawn; at it, it is.
    s->occlusionRange = 5.0f;
    drawWorldObject(s, 0, k.w, -1, {10.01f, 0, 0}, 0, 0, s);
    EXPECT_TRUE(drawn().empty());
    drawWorldObject(s, 0, k.w, -1, {10.0f, 0, 0}, 0, 0, s);
    EXPECT_EQ(drawn().size(), 1u);
    // Render mode 1: a shadow volume answers 1 and draws nothing.
    rec->clear();
    s->renderMode = 1;
    EXPECT_EQ(drawWorldObject(s, 0, k.w, -1, {0, 0, 0}, 2, 0, s), 1);
    EXPECT_TRUE(drawn().empty());
    // The daylight substitute of a daylit single-light pass leaves the count as found.
    s->renderMode = 0;
    s->daylightLightingNeeded = 1;
    s->drawSwitches.passLight = 1;
    rec->clear();
    drawWorldObject(s, kDayLight, k.w, -1, {0, 0, 0}, 0, 0, s);
    ASSERT_EQ(drawn().size(), 1u);
    EXPECT_FLOAT_EQ(value(drawn()[0], "Attenuation"), 100.0f);  // 1 / 0.01
    EXPECT_FLOAT_EQ(value(drawn()[0], "Range"), 1000.0f);
    expectRestored(3);
    // With 1,024 lights defined there is no record for the substitute.
    rec->clear();
    d->lightCount = kDeviceLightCount;
    drawWorldObject(s, kDayLight, k.w, -1, {0, 0, 0}, 0, 0, s);
    EXPECT_TRUE(drawn().empty());
    expectRestored(kDeviceLightCount);
    d->lightCount = 3;
}

// A world object of one scene drawn inside a world object of the scene that
// lights it (a registered scene's object placed in the main scene): its
// lights are the holder's slots there, not those of the object with the
// same number in its own scene.
TEST_F(ObjectDrawers, AWorldObjectTakesTheLightsOfItsHolderInTheLightingScene)
{
    Skinned k = makeSkinned(*this, 4, false);
    ASSERT_EQ(k.w, 0);
    for (int slot = 0; slot < 16; slot++) k.o->lightLinks[slot] = -1;
    k.o->lightLinks[0] = 1;  // world object 0 of its own scene names light 1
    SceneContextPtr lighting = makeSceneContext();
    lighting->device = d;
    MeshObject holder;
    MeshObject_construct(&holder);
    holder.kind = kMeshKindPlain;
    for (int slot = 0; slot < 16; slot++) holder.lightLinks[slot] = -1;
    holder.lightLinks[0] = 2;  // world object 0 of the lighting scene names light 2
    lighting->worldObjects[0] = &holder;
    lighting->worldCount = 1;
    lighting->occlusionRange = s->occlusionRange;
    lighting->drawSwitches.passLight = 1;
    drawWorldObject(s, 1, k.w, 0, {0, 0, 0}, 0, 0, lighting.get());
    EXPECT_TRUE(drawn().empty());
    drawWorldObject(s, 2, k.w, 0, {0, 0, 0}, 0, 0, lighting.get());
    ASSERT_EQ(drawn().size(), 1u);
    EXPECT_FLOAT_EQ(value(drawn()[0], "Light", 0), 2.0f);  // light 2 stands at x = 2
    expectRestored(3);
    lighting->worldObjects[0] = nullptr;
    lighting->worldCount = 0;
    MeshObject_destruct(&holder);
}

TEST_F(ObjectDrawers, BadBoneIndicesFollowBoneZero)
{
    Skinned k = makeSkinned(*this, 4, false);
    k.o->vertices[0].boneIndices[0] = 30000;
    k.o->vertices[1].boneIndices[1] = -7;
    VertexBuffer* vb = s->worldVertexBuffers[k.w];
    ASSERT_TRUE(vb && vb->boneIndices);
    vb->boneIndices[0] = 200;
    updateTreeMatrices(k.tree);
    skinWorldObjectOnCpu(s, k.w);
    s->drawSwitches.passLight = 2;
    drawWorldObject(s, 0, k.w, -1, {0, 0, 0}, 0, 0, s);
    EXPECT_EQ(vb->boneIndices[0], 0);
    EXPECT_EQ(drawn().size(), 1u);
}

// ---- Under GL: pixels ----

TEST_F(ObjectDrawers, LitQuadMatchesTheEffectFormula)
{
    VertexBuffer* lit = compile(kLitEffectText);
    fillSlots({EFFECT_SCRIPT_AMBIENT});
    s->builtInEffects[activeWorldLightAEffect] = lit;
    s->builtInEffects[EFFECT_SCRIPT_BUMPWO_A_BASIC] = lit;
    MeshObject* o = quad(0, 0, 0.5f);
    const int n = addAdded(o, buffer(o));
    o->drawFlags = 2;
    o->lightLinks[0] = 1;
    setPointLight(d, 1, {0, 0, 1.5f}, 0.9f, 0.6f, 0.3f, 2.0f, 12.0f);
    s->drawSwitches.passLight = 1;
    s->drawSwitches.usePrecomputedLights = 1;
    setRenderState(d, 4, 0);
    clear(0, 0, 0, 0);
    const Matrix4 I = identityMatrix();
    drawAddedPass(s, n, {0, 0, 0}, I, I, -1, 0, s);
    // Every corner is at (±0.5, ±0.5, 0), the same distance from the light:
    // cos = 1.5 / sqrt(0.5 + 2.25), times 1 / attenuation and the colour.
    const float cosine = 1.5f / std::sqrt(0.5f + 2.25f);
    const std::vector<uint8_t> px = pixels();
    const auto c = at(px, kSide / 2, kSide / 2);
    const float k = cosine * 0.5f;
    EXPECT_NEAR(c[0], 255.0f * 0.9f * k, 2.0f);
    EXPECT_NEAR(c[1], 255.0f * 0.6f * k, 2.0f);
    EXPECT_NEAR(c[2], 255.0f * 0.3f * k, 2.0f);
    EXPECT_EQ(at(px, 2, 2)[0], 0);  // outside the quad
}

TEST_F(ObjectDrawers, MaterialItemDrawsOnlyItsSubset)
{
    VertexBuffer* lit = compile(kProbeEffectText);
    VertexBuffer* red = compile(kProbeEffectText);
    s->builtInEffects[activeWorldLightAEffect] = lit;
    s->builtInEffects[EFFECT_SCRIPT_BUMPWO_A_BASIC] = lit;
    // Two quads in one object: the left one's texture has a material context.
    MeshPtr m = makeMesh({{-0.9f, -0.4f, 0},
                          {-0.1f, -0.4f, 0},
                          {-0.1f, 0.4f, 0},
                          {-0.9f, 0.4f, 0},
                          {0.1f, -0.4f, 0},
                          {0.9f, -0.4f, 0},
                          {0.9f, 0.4f, 0},
                          {0.1f, 0.4f, 0}},
                         {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}});
    m->faces[0].texture = m->faces[1].texture = 5;
    MeshObject* o = m.release();
    objects.push_back(o);
    const int n = addAdded(o, buffer(o));
    o->drawFlags = 2;
    o->lightLinks[0] = 0;
    o->passEffectNumbers[0] = 666;  // no ambient draw
    MeshObject material;
    MeshObject_construct(&material);
    material.passEffects[1] = red;
    material.passEffectNumbers[0] = 666;
    s->materials[5] = &material;
    setPointLight(d, 0, {0, 0, 1}, 1, 1, 1, 1, 12);
    s->drawSwitches.passLight = 1;
    s->drawSwitches.usePrecomputedLights = 1;
    setRenderState(d, 4, 0);
    setRenderState(d, 6, 0);
    clear(0, 0, 0, 0);
    drawAddedPass(s, n, {0, 0, 0}, identityMatrix(), identityMatrix(), -1, 0, s);
    const std::vector<uint8_t> px = pixels();
    // Both halves drawn by light 0 (white), each once, with its own effect.
    auto draws = drawn();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0]->effect, lit);
    EXPECT_EQ(draws[1]->effect, red);
    EXPECT_EQ(draws[1]->subsetTag, 1);
    EXPECT_EQ(at(px, kSide / 4, kSide / 2)[0], 255);
    EXPECT_EQ(at(px, 3 * kSide / 4, kSide / 2)[0], 255);
    // Now the material's item alone: item 0 has no light effect.
    clear(0, 0, 0, 0);
    s->builtInEffects[activeWorldLightAEffect] = nullptr;
    s->builtInEffects[EFFECT_SCRIPT_BUMPWO_A_BASIC] = nullptr;
    drawAddedPass(s, n, {0, 0, 0}, identityMatrix(), identityMatrix(), -1, 0, s);
    const std::vector<uint8_t> only = pixels();
    EXPECT_EQ(at(only, kSide / 4, kSide / 2)[0], 255) << "the material's subset";
    EXPECT_EQ(at(only, 3 * kSide / 4, kSide / 2)[0], 0) << "texture 0 stays item 0's";
    s->materials[5] = nullptr;
    MeshObject_destruct(&material);
}

TEST_F(ObjectDrawers, MorphAtItsEndsShowsKeysAAndB)
{
    VertexBuffer* E = compile(kMorphEffectText);
    MeshPtr m =
        makeMesh({{-0.9f, -0.3f, 0}, {-0.3f, -0.3f, 0}, {-0.3f, 0.3f, 0}, {-0.9f, 0.3f, 0}}, {{0, 1, 2}, {0, 2, 3}});
    MeshObject_allocateKeys(m.get(), 2);
    for (int i = 0; i < 4; i++) {
        const Vector3 p = m->vertices[i].pos;
        m->keys[0][i] = {p, {0, 0, 1}};
        m->keys[1][i] = {{p.x + 1.2f, p.y, p.z}, {0, 0, 1}};
    }
    MeshObject* o = m.release();
    objects.push_back(o);
    VertexBuffer* vb = buffer(o, VB_XYZ | VB_NORMAL | VB_TEX0 | VB_MORPH | VB_MESH_KEYS | VB_SHARED_VERTICES);
    ASSERT_EQ(vb->keyCount, 2);
    o->zBufferEffect = E;
    setRenderState(d, 4, 0);
    for (float t : {0.0f, 1.0f}) {
        clear(0, 0, 0, 0);
        drawMorphDepthKeys(s, vb, o, 0, 1, t);
        const std::vector<uint8_t> px = pixels();
        const int left = at(px, kSide / 5, kSide / 2)[0], right = at(px, 4 * kSide / 5, kSide / 2)[0];
        EXPECT_EQ(left, t == 0.0f ? 255 : 0) << t;
        EXPECT_EQ(right, t == 0.0f ? 0 : 255) << t;
    }
}

}  // namespace
