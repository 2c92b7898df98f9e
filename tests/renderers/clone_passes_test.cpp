// The clone passes: the base pass's visibility table (forceDraw against a
// clone in front of, behind and far from the camera; the occlusion size
// under occlusionAggressive), the holder kept by a still clone, the switch
// and empty-table cases, the explicit-key morph drawer at its two ends and
// with keys it must not take, the daylight substitute of an outdoor added
// clone, and under GL a row of 100 clones of a cube drawn by the base pass
// and lit by one point light where the test puts them.
#include "renderers/clone_passes.h"
#include "renderers/clone_passes_internal.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/object_drawing.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/clone_effect_texts.h"
#include "tests/renderers/pass_fixture.h"
#include "tests/renderers/recording_device.h"

using namespace effect_slot;
using drawtest::kSide;
using passtest::kPlainFormat;
using passtest::PassTest;

namespace {

// ---- The visibility table (no GL) ----

class CloneVisibility : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    MeshObject source{};

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        s->device = device.get();
        // Camera at the origin looking along +z; screen x = x / z, y = y / z.
        mat4Identity(&device->matrices[kViewMatrix]);
        Matrix4& p = device->matrices[kProjectionMatrix];
        p = Matrix4{};
        p[0] = p[5] = p[11] = 1.0f;
        device->distanceToScreen = 1.0f;
        s->cameraEye = {0, 0, 0};
        s->cameraTarget = {0, 0, 1000000};
        s->occlusionRange = 100.0f;  // far limit 200, distance limit (200 + 1.5 t)^2
        MeshObject_construct(&source);
        source.drawRadius = 1.0f;
        ASSERT_EQ(appendSceneAddedObject(s, &source), 0);
    }
    void TearDown() override
    {
        s->addedObjects[0] = nullptr;
        s->addedCount = 0;
        MeshObject_destruct(&source);
    }
    CloneSlot& clone(Vector3 at, int32_t forceDraw)
    {
        CloneSlot& c = s->clones[0];
        c.object = 0;
        c.sourceKind = 2;
        c.position = at;
        c.forceDraw = forceDraw;
        c.visible = c.shadowVisible = 7;
        mat4Identity(&c.worldMatrix);
        s->NBClones = 1;
        return c;
    }
};

TEST_F(CloneVisibility, ForceDrawAgainstInFrontBehindAndFar)
{
    const Vector3 front = {0, 0, 10}, behind = {0, 0, -10}, far = {0, 0, 400};
    struct Row {
        int32_t forceDraw;
        int visible[3], shadowVisible[3];  // front, behind, far
        bool depthOff;
    };
    const Row rows[] = {
        {888, {1, 1, 1}, {1, 1, 1}, true},    // always, depth test off
        {666, {1, 0, 1}, {1, 0, 1}, true},    // camera test without the far limit, depth test off
        {1, {1, 0, 1}, {1, 0, 1}, false},     // the same with the depth test
        {5, {1, 0, 1}, {1, 0, 1}, false},     // far limit 5 x the view distance
        {-1, {0, 0, 0}, {0, 0, 0}, false},    // never
        {-666, {0, 0, 0}, {0, 0, 0}, false},  // only beyond the distance limit (where the far limit hides it)
        {0, {1, 0, 0}, {1, 0, 0}, false},     // within the distance limit
        {11, {0, 0, 0}, {1, 0, 0}, false},    // no camera test: never visible, its shadow near the view counts
    };
    const Matrix4 base = cloneBaseMatrix(s);
    for (const Row& r : rows) {
        int k = 0;
        for (Vector3 at : {front, behind, far}) {
            CloneSlot& c = clone(at, r.forceDraw);
            EXPECT_EQ(updateCloneVisibility(s, 0, base), r.depthOff) << r.forceDraw << " at " << k;
            EXPECT_EQ(c.visible, r.visible[k]) << "forceDraw " << r.forceDraw << " at " << k;
            EXPECT_EQ(c.shadowVisible, r.shadowVisible[k]) << "forceDraw " << r.forceDraw << " at " << k;
            k++;
        }
    }
    // The view distance is back after the test of forceDraw 2 to 10.
    EXPECT_EQ(s->occlusionRange, 100.0f);
    // Only candidates get their matrix: -666 far is one, 0 far is not.
    CloneSlot& c = clone(far, -666);
    updateCloneVisibility(s, 0, base);
    EXPECT_EQ(c.worldMatrix[14], 400.0f);
    clone(far, 0);
    updateCloneVisibility(s, 0, base);
    EXPECT_EQ(c.worldMatrix[14], 0.0f);
}

TEST_F(CloneVisibility, TheOcclusionSizeCountsOnlyUnderOcclusionAggressive)
{
    const Matrix4 base = cloneBaseMatrix(s);
    // 240 from the eye: beyond (200 + 1.5)^2 with the radius, within (200 + 75)^2 with size 50.
    for (uint8_t aggressive : {0, 1})
        for (float size : {50.0f, -1.0f}) {
            s->occlusionAggressive = aggressive;
            CloneSlot& c = clone({0, 0, 240}, 0);
            c.occlusionRadius = size;
            updateCloneVisibility(s, 0, base);
            const bool sized = aggressive && size > 0;
            EXPECT_EQ(c.worldMatrix[14], sized ? 240.0f : 0.0f) << int(aggressive) << " " << size;
            EXPECT_EQ(c.visible, sized ? 1 : 0) << int(aggressive) << " " << size;
        }
}

TEST_F(CloneVisibility, TheMatrixIsScaleEulersTranslationTimesTheBase)
{
    s->secondaryBaseTranslation = {1, 2, 3};
    const Matrix4 base = cloneBaseMatrix(s);
    CloneSlot& c = clone({0, 0, 10}, 888);
    c.scale = {2, 3, 4};
    c.rotation = {0, 90, 0};
    updateCloneVisibility(s, 0, base);
    Matrix4 want;
    mat4Identity(&want);
    mat4MulScale(&want, 2, 3, 4);
    mat4MulEulersDegrees(&want, 0, 90, 0);
    mat4AddTranslation(&want, 0, 0, 10);
    mat4AddTranslation(&want, 1, 2, 3);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(c.worldMatrix[i], want[i], 1e-5f) << i;
}

TEST_F(CloneVisibility, KeysFromScriptsAreClampedToTheTreesKeys)
{
    MeshObject world{};
    MeshObject_construct(&world);
    world.drawRadius = 1.0f;
    ASSERT_EQ(appendSceneWorldObject(s, &world), 0);
    BoneTree* tree = newBoneTree();
    tree->root = newBoneNode(nullptr, 0);
    allocateTreeMatrices(tree, 1);
    tree->keyMaxTranslates[1023] = {0, 0, 3};
    s->worldBoneTrees[0] = tree;
    CloneSlot& c = clone({0, 0, 10}, 888);
    c.sourceKind = 0;
    c.key1 = 30000;
    c.key2 = -7;
    c.t = 0.5f;
    applyCloneAnimation(s, 0, 0);
    EXPECT_EQ(tree->keyA, 1023);
    EXPECT_EQ(tree->keyB, 0);
    c.twoPairs = 1;
    c.secondKey1 = 4000;
    applyCloneAnimation(s, 0, 0);
    EXPECT_EQ(tree->keyC, 1023);
    // The test point of the visibility pass reads the clamped key's point.
    updateCloneVisibility(s, 0, cloneBaseMatrix(s));
    EXPECT_EQ(c.visible, 1);
    applyCloneAnimation(s, 0, 5);  // no such world object
    applyCloneAnimation(s, 99999, 0);
    s->worldBoneTrees[0] = nullptr;
    s->worldObjects[0] = nullptr;
    s->worldCount = 0;
    deleteBoneTree(tree);
    MeshObject_destruct(&world);
}

// ---- Passes on the device ----

// White where the morph of key A into key B puts the surface.
const char* const kMorphText = R"FX([VERTEXFORMAT]
    MORPH
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR Interpolant;
    VECTOR VSParams;
    VECTOR PSParams;
    VECTOR Ambient;
    MATRIX REFLEC;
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
    ZBuffer False
[END]
)FX";

struct ClonePasses : PassTest {
    void SetUp() override
    {
        PassTest::SetUp();
        if (HasFatalFailure()) return;
        s->objectsLoadedFlag = 1;
        // An orthographic view of x, y in -50 .. 50.
        mat4Identity(&d->matrices[kGLViewMatrix]);
        mat4Identity(&d->matrices[kViewMatrix]);
        d->projectionCopy = Matrix4{};
        d->projectionCopy[0] = d->projectionCopy[5] = 0.02f;
        d->projectionCopy[10] = 0.01f;
        d->projectionCopy[15] = 1.0f;
        d->lightCount = 0;
        setRenderState(d, 4, 0);
    }
    void TearDown() override
    {
        setDrawEffect(d, nullptr);
        setCurrentVertexBuffer(d, nullptr);
        for (int k = 0; k < s->addedCount; k++) s->addedVertexBuffers[k] = nullptr, s->addedObjects[k] = nullptr;
        for (int k = 0; k < s->worldCount; k++) s->worldObjects[k] = nullptr;
        s->addedCount = s->worldCount = 0;
        for (auto& e : s->builtInEffects) e = nullptr;
        for (auto& e : s->shaderContexts) e = nullptr;
        deleteMade();
        currentScene = &mainScene;
        DrawTest::TearDown();
    }
    VertexBuffer* flat(float r, float g, float b)
    {
        VertexBuffer* e = compile(kCloneFlatEffectText);
        setEffectVectorXYZW(e, "Color", r, g, b, 1);
        setEffectViewProj(e, "VIEWPROJ");
        return e;
    }
    int addCube()
    {
        MeshObject* o = makeCube().release();
        objects.push_back(o);
        o->drawRadius = 0.87f;
        o->drawFlags = 0;
        VertexBuffer* vb = buildSceneVertexBuffer(d, o, kPlainFormat);
        buffers.push_back(vb);
        const int n = appendSceneAddedObject(s, o);
        s->addedVertexBuffers[n] = vb;
        for (int k = 0; k < 16; k++) o->lightLinks[k] = o->lightLinks2[k] = -1;
        return n;
    }
    CloneSlot& clone(int i, int source, Vector3 at, int16_t shader)
    {
        CloneSlot& c = s->clones[i];
        c.object = int16_t(source);
        c.sourceKind = 2;
        c.position = at;
        c.forceDraw = 888;
        c.shader = shader;
        c.sourceSet = 1;
        s->NBClones = std::max(s->NBClones, i + 1);
        return c;
    }
    // A room of one face over the box 0..10 in the world-object table of `in`,
    // its first light slot `light`; its number there.
    int addRoom(SceneContext* in, int32_t light)
    {
        MeshObject* r = newMeshObject();
        objects.push_back(r);
        MeshObject_allocate(r, 3, 1);
        r->faces[0].v[0] = 0, r->faces[0].v[1] = 1, r->faces[0].v[2] = 2;
        const float box[6] = {0, 10, 0, 10, 0, 10};
        for (int i = 0; i < 6; i++) r->worldBox[i] = box[i];
        r->position = {5, 5, 5};
        for (int k = 0; k < 16; k++) r->lightLinks[k] = -1;
        r->lightLinks[0] = light;
        return appendSceneWorldObject(in, r);
    }
    // The pixel of world point (x, y).
    static int px(float x) { return int((x / 50.0f + 1.0f) * 0.5f * kSide); }
    static int py(float y) { return int((1.0f - (y / 50.0f + 1.0f) * 0.5f) * kSide); }
};

TEST_F(ClonePasses, OffSwitchOrEmptyTableDrawsNothingAndLeavesTheRecord)
{
    const int n = addCube();
    s->shaderContexts[0] = flat(1, 0, 0);
    clone(0, n, {0, 0, 0}, 0);
    recording::Recorder rec(d);
    s->drawClones = 0;
    drawClonesPass(s, s);
    EXPECT_TRUE(rec.objectDraws().empty());
    EXPECT_EQ(s->clones[0].worldMatrix[15], 1.0f);
    s->drawClones = 1;
    s->NBClones = 0;
    s->actualClone = 5;
    drawClonesPass(s, s);
    EXPECT_TRUE(rec.objectDraws().empty());
    EXPECT_EQ(currentScene, s);
    EXPECT_EQ(s->actualClone, -1);
    EXPECT_EQ(s->actualCloneDoNotDraw, 0);
    // A count beyond the table is walked only to its end.
    s->NBClones = 1 << 20;
    drawClonesPass(s, s);
    EXPECT_EQ(rec.objectDraws().size(), 1u);
}

TEST_F(ClonePasses, AStillCloneKeepsItsHolder)
{
    const int n = addCube();
    s->shaderContexts[0] = flat(1, 0, 0);
    ASSERT_EQ(addRoom(s, -1), 0);
    CloneSlot& c = clone(0, n, {5, 5, 5}, 0);
    drawClonesPass(s, s);
    EXPECT_EQ(c.insider, 0);
    EXPECT_EQ(c.sourceSet, 0);
    drawClonesPass(s, s);
    EXPECT_EQ(c.insider, 0) << "the second frame keeps the holder of the first";
    c.position = {50, 50, 50};
    drawClonesPass(s, s);
    EXPECT_EQ(c.insider, -1) << "a moved clone is searched again";
}

TEST_F(ClonePasses, AnOutdoorAddedCloneTakesTheDaylightSubstitute)
{
    const int n = addCube();
    s->addedObjects[n]->drawFlags = 2;  // outdoor
    for (int slot = 0; slot < kSceneBuiltInEffects; slot++) s->builtInEffects[slot] = nullptr;
    s->dayLightVector = {0, -1, 0};
    d->lightCount = 2;
    CloneSlot& c = clone(0, n, {3, 4, 5}, -1);
    (void)c;
    drawClonesPass(s, s);
    EXPECT_EQ(d->lightCount, 2) << "the substitute is never defined";
    const LightRecord& r = d->lights[2];
    EXPECT_FLOAT_EQ(r.position.x, 3.0f);
    EXPECT_FLOAT_EQ(r.position.y, 104.0f);
    EXPECT_FLOAT_EQ(r.position.z, 5.0f);
    EXPECT_FLOAT_EQ(r.attenuation, 0.1f);
    EXPECT_FLOAT_EQ(r.range, 50.0f);
    EXPECT_EQ(s->drawSwitches.onlyShadowsSwitch, 1);
    // With all 1,024 records defined there is no scratch record to write.
    d->lightCount = kDeviceLightCount;
    drawClonesPass(s, s);
    EXPECT_EQ(d->lightCount, kDeviceLightCount);
    d->lightCount = 0;
}

TEST_F(ClonePasses, TheMorphDrawerShowsKeysAAndBAndKeepsKeysItCannotTake)
{
    VertexBuffer* E = compile(kMorphText);
    setEffectViewProj(E, "VIEWPROJ");
    s->builtInEffects[EFFECT_SCRIPT_MORPH_AMB] = E;
    MeshPtr m = makeMesh({{-45, -10, 0}, {-15, -10, 0}, {-15, 10, 0}, {-45, 10, 0}}, {{0, 1, 2}, {0, 2, 3}});
    MeshObject_allocateKeys(m.get(), 2);
    for (int i = 0; i < 4; i++) {
        const Vector3 p = m->vertices[i].pos;
        m->keys[0][i] = {p, {0, 0, 1}};
        m->keys[1][i] = {{p.x + 60, p.y, p.z}, {0, 0, 1}};
    }
    MeshObject* o = m.release();
    objects.push_back(o);
    VertexBuffer* vb =
        buildSceneVertexBuffer(d, o, VB_XYZ | VB_NORMAL | VB_TEX0 | VB_MORPH | VB_MESH_KEYS | VB_SHARED_VERTICES);
    buffers.push_back(vb);
    ASSERT_EQ(vb->keyCount, 2);
    s->drawSwitches.passLight = 0;  // the ambient draw
    Matrix4 identity;
    mat4Identity(&identity);
    setDeviceWorldMatrix(d, &identity);
    for (float t : {0.0f, 1.0f}) {
        clear(0, 0, 0, 0);
        EXPECT_EQ(drawMorphObject(s, -1, 0, -1, {0, 0, 0}, 0, 1, t, 0, vb, nullptr, o, s), 0);
        const std::vector<uint8_t> p = pixels();
        EXPECT_EQ(at(p, px(-30), py(0))[0], t == 0.0f ? 255 : 0) << t;
        EXPECT_EQ(at(p, px(30), py(0))[0], t == 0.0f ? 0 : 255) << t;
    }
    // keyA -1, and a key beyond the count, leave the buffer's state.
    vb->drawKeyA = 1, vb->drawKeyB = 0, vb->interpolant = 0.0f;
    for (auto keys : {std::pair{-1, 1}, std::pair{0, 2}, std::pair{5, 0}}) {
        clear(0, 0, 0, 0);
        drawMorphObject(s, -1, 0, -1, {0, 0, 0}, keys.first, keys.second, 0.75f, 0, vb, nullptr, o, s);
        EXPECT_EQ(vb->drawKeyA, 1);
        EXPECT_EQ(vb->drawKeyB, 0);
        EXPECT_EQ(vb->interpolant, 0.0f);
        EXPECT_EQ(at(pixels(), px(30), py(0))[0], 255) << "key 1 as it was";
    }
    EXPECT_EQ(d->drawEffectOverride, nullptr);
    s->drawSwitches.passLight = -1;
}

// The light's green, added by the pass's blending where the light reaches.
const char* const kLitText = R"FX([VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR Light;
    VECTOR Color;
    VECTOR Attenuation;
    VECTOR Range;
    VECTOR VSParams;
    VECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        c.x = 0.0;
        c.y = Color.y;
        c.z = 0.0;
        c.w = 1.0;
        oDiffuse = c;
    [SHADER]
        Out = Diffuse;
[RENDER_STATE]
    ZBuffer False
[END]
)FX";

TEST_F(ClonePasses, AHundredCubesInARowBasePassAndOnePointLight)
{
    const int n = addCube();
    s->shaderContexts[3] = flat(1, 0, 0);
    // 100 clones from x = -49.5 to 49.5, each scaled to 0.5 wide.
    for (int i = 0; i < 100; i++) {
        CloneSlot& c = clone(i, n, {-49.5f + float(i), 0, 0}, 3);
        c.scale = {0.5f, 4, 0.5f};
    }
    drawClonesPass(s, s);
    std::vector<uint8_t> p = pixels();
    int red = 0, gaps = 0;
    for (int i = 0; i < 100; i += 7) {
        const float x = -49.5f + float(i);
        red += at(p, px(x), py(0))[0] == 255;
        gaps += at(p, px(x + 0.5f), py(0))[0] == 0 || px(x + 0.5f) == px(x);
    }
    EXPECT_EQ(red, 15);
    EXPECT_EQ(at(p, px(0), py(10))[0], 0) << "above the row";
    EXPECT_GE(gaps, 10);
    // The light pass: a light at x = 20 reaching 10.
    VertexBuffer* lit = compile(kLitText);
    setEffectViewProj(lit, "VIEWPROJ");
    s->builtInEffects[activeWorldLightEffect] = lit;
    setPointLight(d, 0, {20, 0, 0}, 0, 1, 0, 0.49f, 10.0f);
    d->lightCount = 1;
    for (int i = 0; i < 100; i++) s->clones[i].shader = -1;
    drawClonesForLight(s, 0, 10.0f, s);
    p = pixels();
    for (float x : {-30.5f, 0.5f, 8.5f, 30.5f, 40.5f}) {
        const auto c = at(p, px(x), py(0));
        // Reach min(10, 4.9 / 0.49) + the cube's radius: within 10.87 of x = 20.
        EXPECT_EQ(c[1], std::fabs(x - 20.0f) < 10.87f ? 255 : 0) << x;
    }
    EXPECT_EQ(d->lightCount, 1);
    EXPECT_EQ(s->actualClone, -1);
}

// A registered scene's clones are drawn by the scene that lights them: the
// holder is found in that scene's world, and the clone's lights are the
// holder's slots there, not those of the world object with the same number
// in the clones' own scene.
TEST_F(ClonePasses, AClonesLightsComeFromItsHolderInTheLightingScene)
{
    const int n = addCube();
    s->shaderContexts[0] = flat(1, 0, 0);
    SceneContextPtr lighting = makeSceneContext();
    lighting->device = d;
    lighting->objectsLoadedFlag = 1;
    ASSERT_EQ(addRoom(lighting.get(), 1), 0);  // the lighting scene's room: light 1
    ASSERT_EQ(addRoom(s, 0), 0);               // the clones' own world object 0: light 0
    setPointLight(d, 0, {-5, 5, 5}, 1, 1, 1, 0.5f, 50.0f);
    setPointLight(d, 1, {5, 5, -5}, 1, 1, 1, 0.5f, 50.0f);
    d->lightCount = 2;
    CloneSlot& c = clone(0, n, {5, 5, 5}, 0);
    drawClonesPass(s, lighting.get());
    ASSERT_EQ(c.insider, 0);
    ASSERT_EQ(c.visible, 1);
    // The shadow-map and volume loops' choice.
    int32_t l1 = -2, l2 = -2, l3 = -2;
    clonepass::firstThreeLights(c, s->addedObjects[n], c.position, lighting.get(), &l1, &l2, &l3);
    EXPECT_EQ(l1, 1);
    // The unshadowed pass of light 1 draws the clone; that of light 0 does not.
    for (int32_t light : {0, 1}) {
        SCOPED_TRACE(light);
        recording::Recorder rec(d);
        drawClonesLightPass(s, light, 0, lighting.get());
        EXPECT_EQ(rec.objectDraws().empty(), light == 0);
    }
    EXPECT_EQ(d->lightCount, 2);
    lighting->worldObjects[0] = nullptr;
    lighting->worldCount = 0;
    currentScene = s;
}

// The morph drawer of a registered scene's object inside a world object of
// the scene that lights it takes the holder's lights there.
TEST_F(ClonePasses, TheMorphDrawerTakesTheHoldersLightsInTheLightingScene)
{
    VertexBuffer* E = compile(kMorphText);
    setEffectViewProj(E, "VIEWPROJ");
    s->builtInEffects[currentMorphEffect] = E;
    MeshPtr m = makeMesh({{-45, -10, 0}, {-15, -10, 0}, {-15, 10, 0}, {-45, 10, 0}}, {{0, 1, 2}, {0, 2, 3}});
    MeshObject_allocateKeys(m.get(), 2);
    for (int i = 0; i < 4; i++) m->keys[0][i] = m->keys[1][i] = {m->vertices[i].pos, {0, 0, 1}};
    MeshObject* o = m.release();
    objects.push_back(o);
    VertexBuffer* vb =
        buildSceneVertexBuffer(d, o, VB_XYZ | VB_NORMAL | VB_TEX0 | VB_MORPH | VB_MESH_KEYS | VB_SHARED_VERTICES);
    buffers.push_back(vb);
    auto holder = [&](SceneContext* in, int32_t light) {
        MeshObject* r = newMeshObject();
        objects.push_back(r);
        for (int k = 0; k < 16; k++) r->lightLinks[k] = -1;
        r->lightLinks[0] = light;
        return appendSceneWorldObject(in, r);
    };
    SceneContextPtr lighting = makeSceneContext();
    lighting->device = d;
    ASSERT_EQ(holder(lighting.get(), 1), 0);  // the lighting scene's world object 0: light 1
    ASSERT_EQ(holder(s, 0), 0);               // the object's own scene's world object 0: light 0
    setPointLight(d, 0, {-5, 5, 5}, 1, 1, 1, 0.5f, 50.0f);
    setPointLight(d, 1, {5, 5, -5}, 1, 1, 1, 0.5f, 50.0f);
    d->lightCount = 2;
    lighting->drawSwitches.passLight = 1;
    Matrix4 identity;
    mat4Identity(&identity);
    setDeviceWorldMatrix(d, &identity);
    for (int32_t light : {0, 1}) {
        SCOPED_TRACE(light);
        recording::Recorder rec(d);
        drawMorphObject(s, light, 0, 0, {0, 0, 0}, 0, 1, 0.5f, 0, vb, nullptr, o, lighting.get());
        EXPECT_EQ(rec.drawsWith(E).empty(), light == 0);
    }
    EXPECT_EQ(d->lightCount, 2);
    lighting->worldObjects[0] = nullptr;
    lighting->worldCount = 0;
}

}  // namespace
