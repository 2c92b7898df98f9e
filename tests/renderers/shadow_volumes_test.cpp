// The camera-in-volume test and the near-plane projection of the shadow
// volumes; under GL the stencil mask a cube's volume leaves on a floor in the
// device's volume modes 0 and 1 against the silhouette the planar projection
// throws, rasterised here; the extrusion of the built-in technique and the
// sides-only draw of the camera test.
#include "renderers/shadow_volumes.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/recording_device.h"
#include "tests/renderers/scene_effect_draw.h"
#include "tests/renderers/screen_hull.h"

namespace {

TEST(ShadowVolumeCamera, Cases)
{
    const Vector3 light = {0, 0, 0};
    struct Row {
        Vector3 camera;
        bool capped;
        const char* what;
    } rows[] = {
        {{0, 0, -5}, false, "behind the light"},
        {{0, 0, 8}, true, "on the axis at the caster's near surface: t = 1 - s k"},
        {{0, 0, 7.9f}, false, "on the axis just before it"},
        {{30, 0, 11}, true, "outside the cone beyond the caster's centre"},
        {{30, 0, 9}, false, "outside the cone before it"},
    };
    for (const Row& r : rows) {
        Vector3 d = {0, 0, 10};  // caster centre at distance 10, radius 2
        EXPECT_EQ(testShadowVolumeCamera(light, &d, r.camera, 2.0f), r.capped) << r.what;
    }
    Vector3 zero = {0, 0, 0};
    EXPECT_TRUE(testShadowVolumeCamera(light, &zero, {1, 2, 3}, 1.0f));
    // D is scaled in place onto the camera's projection.
    Vector3 d = {0, 0, 10};
    testShadowVolumeCamera(light, &d, {0, 0, 5}, 2.0f);
    EXPECT_FLOAT_EQ(d.z, 5.0f);
}

// The planar projection k I - light (x) plane applied to the point (p, 1)
// as a column: element 4 i + j is row i, column j.
Vector4 apply(const Matrix4& m, Vector3 p)
{
    auto row = [&](int i) { return m[4 * i] * p.x + m[4 * i + 1] * p.y + m[4 * i + 2] * p.z + m[4 * i + 3]; };
    return {row(0), row(1), row(2), row(3)};
}

TEST(NearPlaneProjection, FixesThePlaneAndSendsTheLightToInfinity)
{
    auto device = std::make_unique<RenderDevice>();
    device->nearPlane = 0.9f;  // plane at z = 1 in front of a camera at the origin looking along +z
    mat4Identity(&device->matrices[kViewMatrix]);
    for (Vector3 light : {Vector3{2, 3, 10}, Vector3{2, 3, -10}}) {
        Matrix4 m;
        nearPlaneProjection(device.get(), light, &m);
        for (Vector3 p : {Vector3{0, 0, 1}, Vector3{5, -2, 1}}) {
            const Vector4 q = apply(m, p);
            ASSERT_GT(q.w, 0.0f) << light.z;  // the light on the plane's non-negative side
            EXPECT_NEAR(q.x / q.w, p.x, 1e-5);
            EXPECT_NEAR(q.y / q.w, p.y, 1e-5);
            EXPECT_NEAR(q.z / q.w, p.z, 1e-5);
        }
        EXPECT_NEAR(apply(m, light).w, 0.0f, 1e-4);
        // A point between the light and the plane lands on the plane.
        const Vector3 mid = {light.x * 0.5f, light.y * 0.5f, light.z > 0 ? 5.0f : -4.0f};
        const Vector4 q = apply(m, mid);
        EXPECT_NEAR(q.z / q.w, 1.0f, 1e-4);
    }
    // A singular view leaves the identity.
    device->matrices[kViewMatrix] = Matrix4{};
    Matrix4 m;
    nearPlaneProjection(device.get(), {1, 1, 1}, &m);
    Matrix4 identity;
    mat4Identity(&identity);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m[k], identity[k]);
}

// ---- Under GL: a cube's volume over a floor ----

// A camera 10 above the origin looking straight down (world +z down the
// image), a 60-degree perspective, near 0.5, far 100; a unit cube centred at
// (0, 2, 0) as added object 0 with its scene-built volume; a floor at y = 0.
struct VolumeScene : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    MeshPtr cube = makeCube();
    Matrix4 world;
    static constexpr float kNear = 0.5f, kFar = 100.0f;

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        scene->device = d;
        d->stencilAvailable = true;
        d->lightCount = 1;  // light 0 is the scene's
        d->nearPlane = kNear;
        d->farPlane = kFar;
        Matrix4 view{};
        // Columns: right (1, 0, 0), down (0, 0, 1), forward (0, -1, 0); eye (0, 10, 0).
        view[0] = 1;
        view[9] = 1;
        view[6] = -1;
        view[14] = 10;
        view[15] = 1;
        setViewMatrix(d, &view);
        const float f = 1.0f / std::tan(3.14159265f / 6.0f);
        Matrix4 p{};
        p[0] = f;
        p[5] = f;
        p[10] = (kFar + kNear) / (kNear - kFar);
        p[11] = -1;
        p[14] = 2 * kFar * kNear / (kNear - kFar);
        d->projectionCopy = p;
        mat4Identity(&world);
        mat4AddTranslation(&world, 0, 2, 0);
        cube->drawRadius = cube->cullRadius = 0.87f;
        cube->boundsCentre = {0, 0, 0};
        cube->kind = kMeshKindPlain;
        scene->addedObjects[0] = cube.get();
        scene->addedCount = 1;
        scene->superRendu = 1;
        createShadowVertexBuffers(scene.get(), scene.get());
        ASSERT_NE(scene->addedMorphBuffers[0], nullptr);
    }
    void TearDown() override
    {
        deleteVertexBuffer(scene->addedMorphBuffers[0]);
        scene->addedMorphBuffers[0] = nullptr;
        cube->shadowSource = nullptr;
        scene->addedObjects[0] = nullptr;
        DrawTest::TearDown();
    }

    // The floor into the depth buffer only, through the same matrices.
    void drawFloorDepth()
    {
        settleOwedGlCalls();  // GL handed to the fixture's own draw: the device's waiting calls first
        glUseProgram(0);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(d->projectionCopy.m);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(d->matrices[kGLViewMatrix].m);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glDisable(GL_CULL_FACE);
        glClearStencil(0);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glBegin(GL_QUADS);
        glVertex3f(-30, 0, -30);
        glVertex3f(30, 0, -30);
        glVertex3f(30, 0, 30);
        glVertex3f(-30, 0, 30);
        glEnd();
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    // The stencil of the surface, bottom row first.
    std::vector<uint8_t> stencil()
    {
        std::vector<uint8_t> out(size_t(drawtest::kSide) * drawtest::kSide);
        glBindFramebuffer(GL_FRAMEBUFFER, d->surfaceFramebuffer[0]);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, drawtest::kSide, drawtest::kSide, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
    // A world point in pixels of the surface (bottom row first), in double.
    std::array<double, 2> toPixel(const Vector4& q) const
    {
        const Matrix4& v = d->matrices[kGLViewMatrix];
        const Matrix4& p = d->projectionCopy;
        double e[4], c[4];
        const double in[4] = {q.x / q.w, q.y / q.w, q.z / q.w, 1.0};
        for (int j = 0; j < 4; ++j) e[j] = in[0] * v[j] + in[1] * v[4 + j] + in[2] * v[8 + j] + in[3] * v[12 + j];
        for (int j = 0; j < 4; ++j) c[j] = e[0] * p[j] + e[1] * p[4 + j] + e[2] * p[8 + j] + e[3] * p[12 + j];
        return {(c[0] / c[3] + 1) / 2 * drawtest::kSide, (c[1] / c[3] + 1) / 2 * drawtest::kSide};
    }
};

using screenhull::hull;
using screenhull::insideHull;

TEST_F(VolumeScene, StencilMaskMatchesThePlanarShadowInBothVolumeModes)
{
    const Vector3 light = {1.0f, 6.0f, 0.5f};
    setPointLight(d, 0, light, 1, 1, 1, 1, 50);
    // The silhouette on the floor: the cube's corners through the planar projection.
    const Vector4 plane = {0, 1, 0, 0};
    const Vector4 l4 = {light.x, light.y, light.z, 1};
    Matrix4 flatten;
    mat4PlanarShadow(&flatten, &plane, &l4);
    std::vector<std::array<double, 2>> corners;
    for (int i = 0; i < cube->vertexCount; ++i) {
        const Vector3 c = cube->vertices[i].pos;
        corners.push_back(toPixel(apply(flatten, {c.x, c.y + 2, c.z})));
    }
    const auto silhouette = hull(corners);
    for (int mode : {76, 88}) {
        SCOPED_TRACE(mode);
        drawFloorDepth();
        setRenderState(d, 24, mode);
        drawAddedShadowVolumeWithMatrix(scene.get(), 0, 0, world);
        setRenderState(d, 9, 20);
        const std::vector<uint8_t> mask = stencil();
        int both = 0, either = 0, marked = 0;
        for (int y = 0; y < drawtest::kSide; ++y)
            for (int x = 0; x < drawtest::kSide; ++x) {
                const bool in = insideHull(silhouette, x + 0.5, y + 0.5);
                const bool got = mask[size_t(y) * drawtest::kSide + x] != 0;
                both += in && got;
                either += in || got;
                marked += got;
            }
        ASSERT_GT(marked, 200);
        EXPECT_GE(double(both) / double(either), 0.95) << both << " of " << either;
    }
}

TEST_F(VolumeScene, BuiltInTechniqueTakesItsOwnExtrusionAndTheCameraTestDrawsSidesOnly)
{
    setPointLight(d, 0, {1.0f, 6.0f, 0.5f}, 1, 1, 1, 1, 50);
    VertexBuffer* volume = scene->addedMorphBuffers[0];
    scene->shadowVolumeExtra = 3.0f;
    drawShadowVolume(scene.get(), volume, cube.get(), {1, 6, 0.5f}, 99.0f);
    EXPECT_FLOAT_EQ(volume->effectVar, 0.87f * 1.4f + 3.0f);
    // Light -1 and a number past the table draw nothing and record nothing.
    volume->light = 7;
    drawAddedShadowVolumeWithMatrix(scene.get(), 0, -1, world);
    drawAddedShadowVolumeWithMatrix(scene.get(), 0, kDeviceLightCount, world);
    drawAddedShadowVolumeWithMatrix(scene.get(), 1, 0, world);
    EXPECT_EQ(volume->light, 7);

    ASSERT_GT(volume->shadowEdgeTriangles, 0);
    ASSERT_GT(volume->indexCount, volume->shadowEdgeTriangles * 3);
    struct Row {
        Vector3 camera;
        int32_t test;
        bool sidesOnly;
    } rows[] = {
        {{0, 10, 0}, 1, true},   // above the light: behind it seen from the cube
        {{0, -5, 0}, 1, false},  // below the floor, in the cone beyond the cube: capped
        {{0, 10, 0}, 0, false},  // the switch off: always the whole buffer
    };
    for (const Row& r : rows) {
        scene->cameraEye = r.camera;
        scene->lightPassSwitch = r.test;
        recording::Recorder rec(d);
        drawAddedShadowVolume(scene.get(), 0, 0, cube.get(), world, scene.get());
        const auto draws = rec.drawsOf(volume);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0]->elements, r.sidesOnly ? volume->shadowEdgeTriangles * 3 : volume->indexCount);
        EXPECT_EQ(volume->drawIndexCount, volume->indexCount);  // back to the full count
        EXPECT_EQ(volume->light, 0);
    }
}

// A morph buffer drawn without an effect of the object's keeps its own, which
// still receives every volume constant; the object's own effect is the one
// made the draw effect, for the plain and the morph draw alike.
TEST_F(VolumeScene, MorphVolumeKeepsItsOwnEffectAndGetsTheConstants)
{
    scenefx::Effects effects;
    VertexBuffer* volume = effects.get("EFFECT_SCRIPT_SHADOW_MORPH");
    VertexBuffer* own = effects.get("EFFECT_SCRIPT_SHADOWVOLUM");
    ASSERT_NE(volume, nullptr);
    ASSERT_NE(own, nullptr);
    volume->interpolant = 0.25f;
    cube->VSParams = {1, 2, 3, 4};
    cube->PSParams = {5, 6, 7, 8};
    auto value = [](VertexBuffer* e, const char* name, int i) {
        const EffectConstant* c = findEffectConstant(e->compiler, name);
        return c ? c->vector[i] : -12345.0f;
    };
    recording::Recorder rec(d);
    drawShadowVolumeInterpolated(scene.get(), volume, cube.get(), {1, 6, 0.5f}, 7.0f);
    EXPECT_EQ(d->drawEffectOverride, nullptr);
    ASSERT_EQ(rec.drawsOf(volume).size(), 1u);
    EXPECT_EQ(rec.drawsOf(volume)[0]->effect, volume);
    EXPECT_FLOAT_EQ(value(volume, "Interpolant", 0), 0.25f);
    EXPECT_FLOAT_EQ(value(volume, "VAR", 0), 7.0f);
    EXPECT_FLOAT_EQ(value(volume, "VAR", 2), kNear + 0.1f);
    EXPECT_FLOAT_EQ(value(volume, "Light", 1), 6.0f);
    EXPECT_FLOAT_EQ(value(volume, "VSParams", 3), 4.0f);
    EXPECT_FLOAT_EQ(value(volume, "PSParams", 0), 5.0f);
    // A clone being drawn gives its own pair.
    scene->actualClone = 3;
    scene->actualCloneVectors[0] = {9, 9, 9, 9};
    cube->edgesEffect = own;
    rec.clear();
    drawShadowVolume(scene.get(), scene->addedMorphBuffers[0], cube.get(), {1, 6, 0.5f}, 7.0f);
    ASSERT_EQ(rec.drawsOf(scene->addedMorphBuffers[0]).size(), 1u);
    EXPECT_EQ(rec.drawsOf(scene->addedMorphBuffers[0])[0]->effect, own);
    EXPECT_FLOAT_EQ(value(own, "VAR", 0), 7.0f);
    EXPECT_FLOAT_EQ(value(own, "VSParams", 0), 9.0f);
    EXPECT_EQ(d->drawEffectOverride, nullptr);
    cube->edgesEffect = nullptr;
    scene->actualClone = -1;
}

// A skinned world object's volume draws its own buffer with the palette:
// bone matrix i x the full world matrix while the tree's markBound is
// negative, the bone matrices as they are otherwise; nothing without a
// volume buffer.
TEST_F(VolumeScene, SkinnedVolumeTakesItsPaletteFromTheBoneMatrices)
{
    scenefx::Effects effects;
    VertexBuffer* volume = effects.get("EFFECT_SCRIPT_SHADOWOBJTREE");
    ASSERT_NE(volume, nullptr);
    BoneTree* tree = newBoneTree();
    tree->root = newBoneNode(nullptr, 0);
    addBoneChild(tree->root, newBoneNode(tree->root, 1));
    allocateTreeMatrices(tree, 2);
    mat4AddTranslation(&tree->matrices[1], 0, 0, 3);
    scene->worldBoneTrees[0] = tree;
    scene->worldShadowBuffers[0] = volume;
    setDeviceWorldMatrix(d, &world);  // a move of 2 in y
    auto palette = [&](int i, int k) {
        const EffectConstant* c = findEffectConstant(volume->compiler, "PALETTE");
        return c && c->arrayStorage ? c->arrayStorage[16 * i + k] : -12345.0f;
    };
    recording::Recorder rec(d);
    drawSkinnedShadowVolume(scene.get(), 0, {1, 6, 0.5f}, 5.0f);
    ASSERT_EQ(rec.drawsOf(volume).size(), 1u);
    EXPECT_FLOAT_EQ(palette(0, 13), 2.0f);
    EXPECT_FLOAT_EQ(palette(1, 13), 2.0f);
    EXPECT_FLOAT_EQ(palette(1, 14), 3.0f);
    const EffectConstant* var = findEffectConstant(volume->compiler, "VAR");
    ASSERT_NE(var, nullptr);
    EXPECT_FLOAT_EQ(var->vector[0], 5.0f);
    tree->markBound = 1;  // absolute bone matrices
    drawSkinnedShadowVolume(scene.get(), 0, {1, 6, 0.5f}, 5.0f);
    EXPECT_FLOAT_EQ(palette(0, 13), 0.0f);
    EXPECT_FLOAT_EQ(palette(1, 14), 3.0f);
    scene->worldShadowBuffers[0] = nullptr;
    rec.clear();
    drawSkinnedShadowVolume(scene.get(), 0, {1, 6, 0.5f}, 5.0f);
    drawSkinnedShadowVolume(scene.get(), -1, {1, 6, 0.5f}, 5.0f);
    EXPECT_TRUE(rec.objectDraws().empty());
    scene->worldBoneTrees[0] = nullptr;
    deleteBoneTree(tree);
}

}  // namespace
