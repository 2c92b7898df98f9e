// The water reflection set-up, the water blur, the reflection surface pass
// and the environment views, with the recording device: what each draws,
// with which constants and states, and what it puts back.
#include "renderers/reflection_passes.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/frame_render_driver.h"
#include "renderers/object_drawing.h"
#include "renderers/render_settings.h"
#include "renderers/scene_mode_renderers.h"
#include "renderers/scene_render_seams.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/pass_fixture.h"
#include "tests/renderers/recording_device.h"

using namespace effect_slot;
using passtest::kPlainFormat;
using passtest::PassTest;

namespace {

// A plain effect that declares every constant the passes bind.
const char* const kProbeEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR Light;
    VECTOR Color;
    VECTOR Attenuation;
    VECTOR Range;
    VECTOR Ambient;
    VECTOR VSParams;
    VECTOR PSParams;
    VECTOR PARAMS;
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

struct ReflectionPasses : PassTest {
    std::unique_ptr<recording::Recorder> rec;

    void SetUp() override
    {
        PassTest::SetUp();
        if (HasFatalFailure()) return;
        mat4Identity(&d->matrices[kGLViewMatrix]);
        mat4Identity(&d->matrices[kViewMatrix]);
        mat4Identity(&d->projectionCopy);
        mat4Identity(&s->sceneView);
        Matrix4 identity;
        mat4Identity(&identity);
        setDeviceWorldMatrix(d, &identity);
        setReflectionMatrix(d, &identity);
        d->lightCount = 0;
        s->cameraEye = {0, 0, 0};
        s->cameraTarget = {0, 0, 1};
        for (int slot :
             {EFFECT_SCRIPT_AMBIENT, activeWorldLightEffect, activeWorldDaylightEffect, EFFECT_SCRIPT_SHADER_DOF})
            s->builtInEffects[slot] = probe();
        rec = std::make_unique<recording::Recorder>(d);
    }
    void TearDown() override
    {
        rec.reset();
        clearTables();
        deleteMade();
        for (auto& e : s->builtInEffects) e = nullptr;
        currentScene = &mainScene;
        DrawTest::TearDown();
    }
    // The tables emptied (the fixture still owns the objects and buffers).
    void clearTables()
    {
        setDrawEffect(d, nullptr);
        setSubsetDrawHook(d, nullptr);
        setCurrentVertexBuffer(d, nullptr);
        for (int k = 0; k < kSceneWorldObjects && k < s->worldCount; k++) {
            s->worldVertexBuffers[k] = nullptr;
            s->worldExtraBuffers[k] = nullptr;
            s->worldObjects[k] = nullptr;
        }
        for (int k = 0; k < kSceneAddedObjects && k < s->addedCount; k++) {
            s->addedVertexBuffers[k] = nullptr;
            s->addedObjects[k] = nullptr;
        }
        s->worldCount = s->addedCount = 0;
    }

    VertexBuffer* probe()
    {
        VertexBuffer* e = compile(kProbeEffectText);
        setEffectViewProj(e, "VIEWPROJ");
        return e;
    }
    // A horizontal quad of half side h at height y centred on (cx, cz), its
    // world box the quad's, its position the centre.
    MeshObject* floorQuad(float cx, float y, float cz, float h)
    {
        MeshPtr m = makeMesh({{cx - h, y, cz - h}, {cx + h, y, cz - h}, {cx + h, y, cz + h}, {cx - h, y, cz + h}},
                             {{0, 2, 1}, {0, 3, 2}});
        MeshObject* o = m.release();
        objects.push_back(o);
        o->worldBox[0] = cx - h, o->worldBox[1] = cx + h;
        o->worldBox[2] = y - 0.01f, o->worldBox[3] = y + 0.01f;
        o->worldBox[4] = cz - h, o->worldBox[5] = cz + h;
        o->position = {cx, y, cz};
        o->radius = h * 1.5f;
        for (int k = 0; k < 16; k++) o->lightLinks[k] = o->lightLinks2[k] = -1;
        return o;
    }
    // A box from lo to hi (only its bounds matter to the passes).
    MeshObject* box(Vector3 lo, Vector3 hi, int kind = 0)
    {
        MeshObject* o = floorQuad((lo.x + hi.x) / 2, lo.y, (lo.z + hi.z) / 2, (hi.x - lo.x) / 2);
        o->worldBox[2] = lo.y, o->worldBox[3] = hi.y;
        o->worldBox[4] = lo.z, o->worldBox[5] = hi.z;
        o->position = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        o->kind = kind;
        return o;
    }
    VertexBuffer* buffer(MeshObject* o)
    {
        // Each buffer carries an effect of its own for its own-effect draws.
        VertexBuffer* vb = buildSceneVertexBuffer(d, o, kPlainFormat);
        char* message = compileEffect(vb, kProbeEffectText);
        EXPECT_EQ(message, nullptr) << message;
        std::free(message);
        setEffectViewProj(vb, "VIEWPROJ");
        buffers.push_back(vb);
        return vb;
    }
    int addWorld(MeshObject* o)
    {
        const int n = appendSceneWorldObject(s, o);
        s->worldVertexBuffers[n] = buffer(o);
        s->worldVisible[n] = 1;
        setObjectFrameVisible(o, 1);
        return n;
    }
    int addAdded(MeshObject* o)
    {
        const int n = appendSceneAddedObject(s, o);
        s->addedVertexBuffers[n] = buffer(o);
        s->addedVisible[n] = 1;
        setObjectFrameVisible(o, 1);
        return n;
    }
    // A reflective EXTERIOR water quad at height y with plane y = level.
    MeshObject* water(float cx, float y, float cz, float h)
    {
        MeshObject* o = floorQuad(cx, y, cz, h);
        o->kind = kMeshKindExterior;
        o->planeNb[0] = 4;
        o->planeStep[0] = 0.002f;
        o->planes[0] = {0, 2, 0, -2 * y};  // normal of length 2: normalised by the set-up
        o->planeCount = 1;
        return o;
    }
    // A water object of the world table: its surfaces are transparent
    // subsets, the ones the water passes draw.
    int addWater(MeshObject* o)
    {
        const int n = addWorld(o);
        VertexBuffer* vb = s->worldVertexBuffers[n];
        vb->hasSubsetModes = 1;
        for (VertexBufferSubset* k = vb->firstSubset; k; k = k->next) k->mode = 1;
        return n;
    }
    std::vector<const recording::Draw*> drawn() const { return rec->objectDraws(); }
    int drawsOf(int world) const { return int(rec->drawsOf(s->worldVertexBuffers[world]).size()); }
    bool reflectionIsIdentity() const
    {
        Matrix4 identity;
        mat4Identity(&identity);
        for (int i = 0; i < 16; i++)
            if (d->matrices[kReflectionMatrix][i] != identity[i]) return false;
        return true;
    }
};

// ---- The water reflection set-up ----

TEST_F(ReflectionPasses, TheFirstWaterInRangeSetsTheNormalisedPlaneAndTheMirror)
{
    s->cameraEye = {0, -1, -3};
    s->cameraTarget = {0, 0.5f, 0};
    const int a = addWater(water(0, 0.5f, 0, 4));
    addWater(water(1, 0.2f, 1, 4));
    d->secondarySurfacesOn = false;
    ASSERT_TRUE(prepareWaterReflection(s));
    EXPECT_EQ(s->reflectorObject, a);
    EXPECT_FLOAT_EQ(s->reflectorPlane.y, 1.0f);
    EXPECT_FLOAT_EQ(s->reflectorPlane.w, -0.5f);
    // The object's own plane is left as stored.
    EXPECT_FLOAT_EQ(s->worldObjects[a]->planes[0].y, 2.0f);
    // A point above the plane is mirrored below it.
    float p[3] = {1, 2, 3};
    const Matrix4& M = d->matrices[kReflectionMatrix];
    const float y = p[0] * M[1] + p[1] * M[5] + p[2] * M[9] + M[13];
    EXPECT_NEAR(y, -1.0f, 1e-5f);
    // Without secondary surfaces nothing is drawn.
    EXPECT_TRUE(drawn().empty());
}

TEST_F(ReflectionPasses, WaterSetUpCases)
{
    struct Case {
        const char* name;
        Vector3 eye;
        int off;          // drawExteriorReflections(0)
        bool visible;     // the water's frame mark
        bool reflecting;  // its first reflection parameter count above 0
        bool result;
        int waterDraws;  // draws of the two water buffers
    } cases[] = {
        {"camera under the plane: the stencil is prepared", {0, -1, -3}, 0, true, true, true, 2},
        {"camera above the plane: the surfaces marked, no reflection", {0, 2, -3}, 0, true, true, false, 2},
        {"exterior reflections off", {0, -1, -3}, 1, true, true, false, 0},
        {"not visible this frame", {0, -1, -3}, 0, false, true, false, 0},
        {"no reflection parameters", {0, -1, -3}, 0, true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearTables();
        rec->clear();
        Matrix4 identity;
        mat4Identity(&identity);
        setReflectionMatrix(d, &identity);
        s->cameraEye = c.eye;
        s->cameraTarget = {0, 0.5f, 0};
        s->exteriorReflections = c.off;
        const int a = addWater(water(0, 0.5f, 0, 4));
        const int b = addWater(water(1, 0.5f, 1, 4));
        for (int w : {a, b}) {
            setObjectFrameVisible(s->worldObjects[w], c.visible);
            s->worldObjects[w]->planeNb[0] = c.reflecting ? 4 : 0;
        }
        s->reflectorObject = -1;
        EXPECT_EQ(prepareWaterReflection(s), c.result);
        flushQuads(d);
        EXPECT_EQ(drawsOf(a) + drawsOf(b), c.waterDraws);
        EXPECT_EQ(s->reflectorObject, c.result ? a : -1);
        EXPECT_EQ(reflectionIsIdentity(), !c.result);
        EXPECT_EQ(d->drawEffectOverride, nullptr);
        EXPECT_EQ(d->subsetDrawHook, nullptr);
    }
}

TEST_F(ReflectionPasses, StencilWaterGivesTheAmbientEffectOnlyToSmoothObjects)
{
    s->cameraEye = {0, -1, -3};
    s->cameraTarget = {0, 0.5f, 0};
    const int smooth = addWater(water(0, 0.5f, 0, 4));
    const int plain = addWater(water(1, 0.5f, 1, 4));
    s->package.smoothing[smooth] = 1;
    s->package.smoothing[plain] = 0;
    ASSERT_TRUE(prepareWaterReflection(s));
    VertexBuffer* ambient = s->builtInEffects[EFFECT_SCRIPT_AMBIENT];
    const auto a = rec->drawsOf(s->worldVertexBuffers[smooth]);
    const auto b = rec->drawsOf(s->worldVertexBuffers[plain]);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0]->effect, ambient);
    EXPECT_NE(a[0]->drawHook, nullptr);
    // The object that follows draws with its own effect, without the hook.
    EXPECT_NE(b[0]->effect, ambient);
    EXPECT_EQ(b[0]->drawHook, nullptr);
    EXPECT_EQ(d->drawEffectOverride, nullptr);
    EXPECT_EQ(d->subsetDrawHook, nullptr);
}

// ---- The water blur ----

TEST_F(ReflectionPasses, WaterBlurRingsFromTheReflectorsParameters)
{
    const int a = addWater(water(0, 0.5f, 0, 4));
    s->reflectorObject = a;
    s->waterEffectOn = 1;
    waterMainTarget = kSecondary1;
    s->worldObjects[a]->planeNb[0] = 4;
    s->worldObjects[a]->planeStep[0] = 0.002f;
    drawReflectionBlurPass(s);
    const auto blur = rec->drawsWith(s->builtInEffects[EFFECT_SCRIPT_SHADER_DOF]);
    ASSERT_EQ(blur.size(), 1u);
    const float x = value(blur[0], "PARAMS", 0), step = value(blur[0], "PARAMS", 1);
    const float z = value(blur[0], "PARAMS", 2), w = value(blur[0], "PARAMS", 3);
    // The rings: from x + step while z counts down by w.
    std::vector<float> radii;
    float r = x;
    for (float left = z; left > 1e-6f; left -= w) radii.push_back(r += step);
    ASSERT_EQ(radii.size(), 4u);
    EXPECT_NEAR(radii.front(), 0.002f, 1e-6f);
    EXPECT_NEAR(radii.back(), 0.008f, 1e-6f);
    EXPECT_EQ(d->currentTargetIndex, 0);  // the frame's own target again

    // Without rings no blur is drawn.
    rec->clear();
    s->worldObjects[a]->planeNb[0] = 0;
    drawReflectionBlurPass(s);
    EXPECT_TRUE(rec->drawsWith(s->builtInEffects[EFFECT_SCRIPT_SHADER_DOF]).empty());
    waterMainTarget = 13;
}

// ---- The reflection surface pass ----

TEST_F(ReflectionPasses, ScriptReflectionRefusesBadInput)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int surf;
        Vector4 plane;
        float radius;
        bool ok;
    } cases[] = {
        {kSecondary1, {0, 1, 0, 0}, 1, true},      {kSecondary1 + 20, {0, 1, 0, 0}, 0, true},
        {kSecondary1 - 1, {0, 1, 0, 0}, 1, false}, {kSecondary1 + 21, {0, 1, 0, 0}, 1, false},
        {kSecondary1, {nan, 1, 0, 0}, 1, false},   {kSecondary1, {0, 1, 0, inf}, 1, false},
        {kSecondary1, {0, 0, 0, 1}, 1, false},     {kSecondary1, {0, 1, 0, 0}, -1, false},
        {kSecondary1, {0, 1, 0, 0}, inf, false},   {kSecondary1, {0, 1, 0, 0}, nan, false},
    };
    for (const Case& c : cases) {
        rec->clear();
        EXPECT_EQ(renderReflectionIntoSurface(s, c.surf, 64, 64, c.plane, c.radius), c.ok) << c.surf << " " << c.radius;
        EXPECT_TRUE(reflectionIsIdentity());
        EXPECT_EQ(reflectionSurfaceDrawing, 0);
    }
}

TEST_F(ReflectionPasses, ScriptReflectionDrawsAddedObjectsBelowItsRadiusAndRestoresTheTarget)
{
    // Three added objects above the floor plane y = 0: radii 0.5, 1.2, 2.
    std::vector<int> added;
    for (float r : {0.5f, 1.2f, 2.0f}) {
        MeshObject* o = floorQuad(0, 1, 5, 0.3f);
        o->radius = r;
        mat4Identity(&o->worldMatrix);
        mat4AddTranslation(&o->worldMatrix, 0, 1, 5);
        added.push_back(addAdded(o));
    }
    const int before = d->currentTargetIndex;
    ASSERT_TRUE(renderReflectionIntoSurface(s, kSecondary1 + 2, 64, 64, {0, 1, 0, 0}, 1.0f));
    // 1.3 x 1.0: the first two.
    EXPECT_FALSE(rec->drawsOf(s->addedVertexBuffers[added[0]]).empty());
    EXPECT_FALSE(rec->drawsOf(s->addedVertexBuffers[added[1]]).empty());
    EXPECT_TRUE(rec->drawsOf(s->addedVertexBuffers[added[2]]).empty());
    for (const recording::Draw* x : rec->drawsOf(s->addedVertexBuffers[added[0]]))
        EXPECT_NEAR(value(x, "REFLEC", 5), -1.0f, 1e-6f);  // the mirror of y = 0
    EXPECT_EQ(d->currentTargetIndex, before);
    EXPECT_TRUE(reflectionIsIdentity());
}

TEST_F(ReflectionPasses, FlaresOnlyForLightsInFrontOfThePlaneAndTheCamera)
{
    // The floor y = 0 seen from (0, 0, 0) looking along +z: a light above
    // it ahead, one below it, and one above it behind the camera.
    setPointLight(d, 0, {0, 1, 5}, 1, 1, 1, 1, 10);
    setPointLight(d, 1, {0, -1, 5}, 1, 1, 1, 1, 10);
    setPointLight(d, 2, {0, 1, -5}, 1, 1, 1, 1, 10);
    d->lightCount = 3;
    s->reflectDynamicLights = 0;
    Matrix4 mirror;
    mat4SetReflection(&mirror, 0, 1, 0, 0);
    drawReflectionSurfacePass(s, ReflectionSurface{{0, 1, 0, 0}}, nullptr, mirror, 0, 0);
    EXPECT_EQ(rec->quads().size(), 1u);
    EXPECT_EQ(d->lightCount, 3);
}

// Under GL: the environment image of a glass object is the scene seen from
// the object's centre toward the camera. A small wall stands between the
// glass and the camera, a large board behind the glass (both smooth, drawn
// in the second ambient colour): the image shows the wall in its middle and
// nothing of the board, which would fill it seen the other way.
TEST_F(ReflectionPasses, GlassEnvironmentImageIsSeenFromTheGlassCentre)
{
    const float f = 1.5f, n = 0.1f, far = 100.0f;
    Matrix4& P = d->matrices[kSceneProjectionMatrix];
    for (float& x : P.m) x = 0;
    P[0] = f, P[5] = f, P[10] = (far + n) / (n - far), P[11] = -1, P[14] = 2 * far * n / (n - far);
    setProjectionFromScene(d);
    remakeDrawHooks(s);
    setRenderState(d, 4, 0);  // no culling: the walls show either side
    VertexBuffer* ambient = s->builtInEffects[EFFECT_SCRIPT_AMBIENT];
    setEffectColor(ambient, "Color", 0, 0, 0);
    s->ambientSecond = {1, 0, 0, 1};
    auto wall = [&](float z, float h) {
        MeshPtr m = makeMesh({{-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z}}, {{0, 1, 2}, {0, 2, 3}});
        MeshObject* o = m.release();
        objects.push_back(o);
        for (int k = 0; k < 16; k++) o->lightLinks[k] = o->lightLinks2[k] = -1;
        mat4Identity(&o->worldMatrix);
        const int w = addWorld(o);
        s->package.smoothing[w] = 1;
        return w;
    };
    const int room = wall(3, 0.5f);
    const int board = wall(8, 3);
    // The room's bounds hold the glass and the board's centre, so both are
    // reached from the glass.
    const float box[6] = {-10, 10, -10, 10, -10, 20};
    for (int k = 0; k < 6; k++) s->worldObjects[room]->worldBox[k] = box[k];
    s->worldObjects[board]->position = {0, 0, 8};
    MeshObject* glass = floorQuad(0, 0, 5, 0.2f);
    glass->kind = kMeshKindGlass;
    glass->containerIndex = room;
    mat4Identity(&glass->worldMatrix);
    mat4AddTranslation(&glass->worldMatrix, 0, 0, 5);
    const int g = addAdded(glass);
    s->cameraEye = {0, 0, 0};

    clear(0, 0, 0, 0);
    drawGlassEnviroView(s, s->cameraEye, g);
    const std::vector<uint8_t> px = pixels();
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(s->worldObjects[board]->linkDepth, 1);
    // The wall spans 1.5 x 0.5 / 2 of the half view: pixels 80 to 176.
    EXPECT_TRUE(drawtest::near(at(px, 128, 128), {255, 0, 0, 255}, 2));
    EXPECT_TRUE(drawtest::near(at(px, 100, 150), {255, 0, 0, 255}, 2));
    int lit = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) lit += px[i] > 8;
    EXPECT_NEAR(lit, 96 * 96, 2 * 96 + 4);
    EXPECT_TRUE(drawtest::near(at(px, 20, 20), {0, 0, 0, 0}, 2));
}

// ---- The environment views ----

struct EnviroView : ReflectionPasses {
    // Three rooms far apart without neighbours: the eye stands in room 1.
    int rooms[3];
    void SetUp() override
    {
        ReflectionPasses::SetUp();
        if (HasFatalFailure()) return;
        for (int k = 0; k < 3; k++) {
            const float x = float(k) * 100.0f;
            rooms[k] = addWorld(box({x - 5, 0, -5}, {x + 5, 4, 5}));
            mat4Identity(&s->worldObjects[rooms[k]]->worldMatrix);
        }
        s->cameraEye = {100, 2, -10};
        d->distanceToScreen = 768.0f;
        d->primaryTargetWidth = 640;
        d->primaryTargetHeight = 480;
    }
};

TEST_F(EnviroView, LinkDepthZeroDrawsOnlyTheEyesWorldObject)
{
    drawEnviroView(s, s->cameraEye, {100, 2, 0}, 0);
    EXPECT_EQ(drawsOf(rooms[0]), 0);
    EXPECT_GE(drawsOf(rooms[1]), 1);
    EXPECT_EQ(drawsOf(rooms[2]), 0);
    EXPECT_EQ(s->worldObjects[rooms[1]]->linkDepth, 1);
}

TEST_F(EnviroView, LightSpritesAtFocal160AndTheDeviceAsFound)
{
    // Two frame lights ahead of the eye (which looks from (100, 2, 0)
    // toward the camera at z = -10), one behind it, and an added object's
    // light in the reached room.
    setPointLight(d, 0, {100, 2, -4}, 1, 0, 0, 1, 10);
    setPointLight(d, 1, {101, 2, -8}, 0, 1, 0, 1, 10);
    setPointLight(d, 2, {100, 2, 4}, 0, 0, 1, 1, 10);
    d->lightCount = 3;
    MeshObject* lamp = floorQuad(100, 1, -2, 0.2f);
    lamp->containerIndex = rooms[1];
    lamp->lights[0].state = 0.5f;
    lamp->lights[0].position = {0, 1, 0};
    lamp->lights[0].range = 6;
    lamp->lights[0].colour[0] = lamp->lights[0].colour[1] = lamp->lights[0].colour[2] = 1;
    mat4Identity(&lamp->worldMatrix);
    mat4AddTranslation(&lamp->worldMatrix, 100, 1, -2);
    addAdded(lamp);
    Matrix4 reflection;
    mat4SetReflection(&reflection, 0, 1, 0, -1);
    setReflectionMatrix(d, &reflection);

    drawEnviroView(s, s->cameraEye, {100, 2, 0}, 0);
    flushQuads(d);

    // The added light is record 3: its additive draw on the room.
    bool additive = false;
    for (const recording::Draw* x : rec->drawsOf(s->worldVertexBuffers[rooms[1]]))
        if (std::fabs(value(x, "Light", 1) - 2.0f) < 1e-5f && std::fabs(value(x, "Light", 2) + 2.0f) < 1e-5f)
            additive = true;
    EXPECT_TRUE(additive);
    // Sprites: lights 0, 1 and 3 (light 2 is behind the eye), then the sun
    // when it lies ahead. Half size 160 x 0.5 / depth.
    std::vector<recording::Quad> quads = rec->quads();
    ASSERT_GE(quads.size(), 3u);
    const float depths[3] = {4, 8, 2};
    for (int q = 0; q < 3; q++) EXPECT_NEAR(quads[size_t(q)].w, 160.0f / depths[q], 0.05f) << q;
    for (const recording::Quad& q : quads) EXPECT_LT(q.w, 160.0f / 1.5f);  // nothing from light 2
    // As found: the light count, the reflection matrix, the focal length and the primary size.
    EXPECT_EQ(d->lightCount, 3);
    for (int i = 0; i < 16; i++) EXPECT_EQ(d->matrices[kReflectionMatrix][i], reflection[i]);
    EXPECT_EQ(d->distanceToScreen, 768.0f);
    EXPECT_EQ(d->primaryTargetWidth, 640);
    EXPECT_EQ(d->primaryTargetHeight, 480);
}

TEST_F(EnviroView, DaylightSubstituteTakesTheFirstFreeRecord)
{
    // An EXTERIOR smooth room lit by the daylight, holding a lamp: the lamp
    // is record base (0), the daylight stands in at record 1.
    MeshObject* room = s->worldObjects[rooms[1]];
    room->kind = kMeshKindExterior;
    room->lightLinks[0] = -666;
    s->package.smoothing[rooms[1]] = 1;
    s->dayLightVector = {0, -1, 0};
    MeshObject* lamp = floorQuad(100, 1, -2, 0.2f);
    lamp->containerIndex = rooms[1];
    lamp->lights[0].state = 0.5f;
    lamp->lights[0].position = {0, 0, 0};
    mat4Identity(&lamp->worldMatrix);
    mat4AddTranslation(&lamp->worldMatrix, 100, 1, -2);
    addAdded(lamp);
    drawEnviroView(s, s->cameraEye, {100, 2, 0}, 0);
    const auto daylit = rec->drawsWith(s->builtInEffects[activeWorldDaylightEffect]);
    ASSERT_EQ(daylit.size(), 1u);
    EXPECT_NEAR(value(daylit[0], "Light", 1), room->position.y + 100.0f, 1e-4f);
    // The lamp's record is intact.
    EXPECT_NEAR(d->lights[0].position.y, 1.0f, 1e-6f);
    EXPECT_NEAR(d->lights[0].position.z, -2.0f, 1e-6f);
    EXPECT_EQ(d->lightCount, 0);
}

TEST_F(EnviroView, GlassViewInABothPassLeavesTheStencilEqualOne)
{
    MeshObject* glass = floorQuad(100, 1, 0, 0.5f);
    glass->kind = 4;
    glass->containerIndex = rooms[1];
    mat4Identity(&glass->worldMatrix);
    mat4AddTranslation(&glass->worldMatrix, 100, 1, 0);
    const int g = addAdded(glass);
    setRenderState(d, 9, 20);
    setRenderState(d, 9, 21);
    setRenderState(d, 12, 26);
    drawGlassEnviroView(s, s->cameraEye, g);
    settleOwedGlCalls();  // the function waits for the next draw
    GLint func = 0, ref = 0, depthFunc = 0;
    glGetIntegerv(GL_STENCIL_FUNC, &func);
    glGetIntegerv(GL_STENCIL_REF, &ref);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(func, GL_EQUAL);
    EXPECT_EQ(ref, 1);
    EXPECT_EQ(depthFunc, GL_LEQUAL);
    // The glass object never draws itself into its own view.
    EXPECT_TRUE(rec->drawsOf(s->addedVertexBuffers[g]).empty());
    EXPECT_TRUE(reflectionIsIdentity());
}

}  // namespace
