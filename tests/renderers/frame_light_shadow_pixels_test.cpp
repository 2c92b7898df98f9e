// The daylight's shadow under GL in the four render modes: a floor seen
// from above and a red added cube over it, lit by the ambient and the
// daylight through the light stages. A floor pixel in the cube's shadow
// keeps the ambient term alone, a lit one adds the daylight effect's term;
// the shadow masks of modes 0 (stencil volumes), 1 (map turned into a
// stencil mask) and 2 (map sampled by the effect) agree with each other and
// with the cube's silhouette projected along the daylight; mode 3's soft
// shadow fades from the umbra to the lit floor without a step back.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "renderers/frame_render_driver.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/daylit_world.h"
#include "tests/renderers/screen_hull.h"

namespace {

using screenhull::Pixel;

constexpr int kRedSlot = 2;
constexpr float kCubeHeight = 2.0f;  // the cube's centre above the floor

// A camera 10 above the origin looking straight down (world x to the
// right of the surface, world z up the surface rows), a 60-degree
// perspective, near 0.5, far 1000; a floor in the plane y = 0 from -20 to 20
// whose normal leans a little towards -z (the effects' face frame needs a
// normal off the vertical); the unit cube centred 2 above the origin as an
// outdoor added object with its volume buffer; the daylight falling to +x.
struct ShadowPixels : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    MeshObject* cube = nullptr;
    int n = -1;
    Vector3 floorNormal = daylit::normalised({0, 1, -0.1f});

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        scene->device = d;
        scene->cameraEye = {0, 10, 0};
        scene->cameraTarget = {0, 0, 0};
        d->stencilAvailable = true;
        // The far plane beyond the daylight camera (160 units back), whose
        // orthographic map takes the device's depth range.
        d->nearPlane = 0.5f;
        d->farPlane = 1000.0f;
        Matrix4 view{};
        view[0] = 1;
        view[9] = 1;
        view[6] = -1;
        view[14] = 10;
        view[15] = 1;
        setViewMatrix(d, &view);
        const float f = 1.0f / std::tan(3.14159265f / 6.0f), near = 0.5f, far = 1000.0f;
        Matrix4 p{};
        p[0] = f;
        p[5] = f;
        p[10] = (far + near) / (near - far);
        p[11] = -1;
        p[14] = 2 * far * near / (near - far);
        d->projectionCopy = p;
        d->matrices[kProjectionMatrix] = p;
        d->matrices[kSceneProjectionMatrix] = p;
        uploadSolid(0, 255, 255, 255, 255);
        uploadSolid(kRedSlot, 255, 0, 0, 255);
        uploadSolid(448, daylit::kBumpTexel[0], daylit::kBumpTexel[1], daylit::kBumpTexel[2], 255);
        // The floor: world object 0, smooth EXTERIOR, lit by the daylight.
        daylit::Faces floor;
        floor.quad({{{-20, 0, -20}, {20, 0, -20}, {20, 0, 20}, {-20, 0, 20}}}, floorNormal);
        ASSERT_TRUE(daylit::addWorld(scene.get(), d, floor, {-20, 0, -20}, {20, 0, 20}));
        MeshObject* w = scene->worldObjects[0];
        for (int s = 0; s < 16; s++) w->lightLinks[s] = -1;
        w->lightLinks[0] = -666;
        // Its texture takes the lights of all three slots (the subsets'
        // light mask), as a package's dynamically lit faces do.
        for (VertexBufferSubset* u = scene->worldVertexBuffers[0]->firstSubset; u; u = u->next) u->extra = 7;
        scene->ambient = {0.15f, 0.1f, 0.05f, 1.0f};
        scene->dayLightColor = {0.7f, 0.6f, 0.5f, 0.0f};
        scene->dayLightVector = daylit::normalised({1.0f, -1.0f, 0.3f});
        // The cube: added object 0, outdoor, on the daylight in its first slot.
        cube = makeCube().release();
        for (int k = 0; k < cube->faceCount; ++k) cube->faces[k].texture = kRedSlot;
        mat4Identity(&cube->worldMatrix);
        mat4AddTranslation(&cube->worldMatrix, 0.0f, kCubeHeight, 0.0f);
        cube->options = 512;
        cube->position = {0.0f, kCubeHeight, 0.0f};
        cube->drawRadius = cube->cullRadius = cube->radius = 0.87f;
        cube->boundsCentre = {0, 0, 0};
        cube->kind = kMeshKindPlain;
        cube->drawFlags = 2;
        cube->containerIndex = -1;
        for (int k = 0; k < 16; ++k) cube->lightLinks[k] = -1;
        cube->lightLinks[0] = -666;
        setObjectFrameVisible(cube, 1);
        setObjectShadowVisible(cube, 1);
        n = appendSceneAddedObject(scene.get(), cube);
        ASSERT_EQ(n, 0);
        scene->addedVisible[n] = 1;
        scene->addedVertexBuffers[n] =
            buildSceneVertexBuffer(d, cube, VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP);
        ASSERT_NE(scene->addedVertexBuffers[n], nullptr);
        scene->superRendu = 1;
        createShadowVertexBuffers(scene.get(), scene.get());
        scene->superRendu = 0;
        ASSERT_NE(scene->addedMorphBuffers[n], nullptr);
        // One point light, named by no slot: it draws nothing here.
        setPointLight(d, 0, {0.0f, 6.0f, -30.0f}, 0.8f, 0.8f, 0.8f, 0.5f, 5.0f);
        d->lights[0].enabled = 1;
        d->lightCount = 1;
        // The map surfaces (the daylight map on SECONDARY9).
        for (int i = 8; i < 21; ++i) ASSERT_TRUE(createSecondarySurface(d, i, i == 8 ? 512 : 128, i == 8 ? 512 : 128));
        scene->objectsLoadedFlag = 1;
        scene->plainSceneFlag = 0;
    }
    void TearDown() override
    {
        releaseBuiltInEffects(scene.get());
        if (n >= 0) {
            scene->addedObjects[n] = nullptr;
            deleteVertexBuffer(scene->addedVertexBuffers[n]);
            scene->addedVertexBuffers[n] = nullptr;
            deleteVertexBuffer(scene->addedMorphBuffers[n]);
            scene->addedMorphBuffers[n] = nullptr;
            scene->addedCount = 0;
        }
        if (cube) cube->shadowSource = nullptr;
        deleteMeshObject(cube);
        daylit::releaseWorld(scene.get());
        DrawTest::TearDown();
    }

    // One frame with shadows in the mode; the objects' own light slots.
    std::vector<uint8_t> frame(int mode)
    {
        releaseBuiltInEffects(scene.get());
        scene->renderMode = mode;
        createBuiltInEffects(scene.get());
        setObjectFrameVisible(scene->worldObjects[0], 1);
        setObjectFrameVisible(cube, 1);
        clear(0, 0, 0, 0);
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
        renderSceneFrame(scene.get(), scene->cameraEye, scene->cameraTarget, 256, 256, 0, 0, 1, 1, 1, 2, 0);
        return pixels();
    }

    // A world point in pixels of the surface as read back.
    Pixel toPixel(Vector3 q) const
    {
        const Matrix4& v = d->matrices[kGLViewMatrix];
        const Matrix4& p = d->projectionCopy;
        double e[4], c[4];
        const double in[4] = {q.x, q.y, q.z, 1.0};
        for (int j = 0; j < 4; ++j) e[j] = in[0] * v[j] + in[1] * v[4 + j] + in[2] * v[8 + j] + in[3] * v[12 + j];
        for (int j = 0; j < 4; ++j) c[j] = e[0] * p[j] + e[1] * p[4 + j] + e[2] * p[8 + j] + e[3] * p[12 + j];
        return {(c[0] / c[3] + 1) / 2 * drawtest::kSide, (c[1] / c[3] + 1) / 2 * drawtest::kSide};
    }
    // The cube's corners in the world.
    std::vector<Vector3> corners() const
    {
        std::vector<Vector3> out;
        for (int i = 0; i < cube->vertexCount; ++i) {
            const Vector3 c = cube->vertices[i].pos;
            out.push_back({c.x, c.y + kCubeHeight, c.z});
        }
        return out;
    }
    // The cube's shadow on the floor along the daylight, and the cube
    // itself, in pixels.
    std::vector<Pixel> shadowPolygon() const;
    std::vector<Pixel> cubeOutline() const;

    // The ambient term alone (the floor in shadow) and with the daylight
    // term of the lighting effects (lit): Tex x Ambient + Tex x Color x
    // clamp(2 bump . light, 0, 1), Tex white.
    std::array<int, 4> shadowed() const
    {
        const Vector4 a = scene->ambient;
        return {int(std::lround(255.0 * a.x)), int(std::lround(255.0 * a.y)), int(std::lround(255.0 * a.z)), 255};
    }
    std::array<int, 4> lit() const { return daylit::expectedColour(scene.get(), floorNormal); }
};

using screenhull::hull;
bool inside(const std::vector<Pixel>& h, double x, double y) { return screenhull::insideHull(h, x, y); }

std::vector<Pixel> ShadowPixels::shadowPolygon() const
{
    const Vector3 v = scene->dayLightVector;
    std::vector<Pixel> out;
    for (const Vector3& c : corners()) {
        const float t = -c.y / v.y;
        out.push_back(toPixel({c.x + t * v.x, 0.0f, c.z + t * v.z}));
    }
    return hull(out);
}

std::vector<Pixel> ShadowPixels::cubeOutline() const
{
    std::vector<Pixel> out;
    for (const Vector3& c : corners()) out.push_back(toPixel(c));
    return hull(out);
}

bool isRed(const std::array<int, 4>& c) { return c[1] < 4 && c[2] < 4; }

// The pixel of a read-back picture (top row first) at column x of GL
// window row y (bottom row first, as toPixel gives them).
std::array<int, 4> atWindow(const std::vector<uint8_t>& px, int x, int y)
{
    return drawtest::DrawTest::at(px, x, drawtest::kSide - 1 - y);
}

// The floor pixels of a picture in the cube's shadow (the ambient term
// alone), by window row; the cube's own pixels and what it hides are left out.
struct Mask {
    std::vector<uint8_t> shadow, floor;
    int count = 0;
};

Mask shadowMask(const std::vector<uint8_t>& px, const std::array<int, 4>& shadowed, const std::vector<Pixel>& cube)
{
    Mask m;
    const size_t side = drawtest::kSide;
    m.shadow.assign(side * side, 0);
    m.floor.assign(side * side, 0);
    for (int y = 0; y < drawtest::kSide; ++y)
        for (int x = 0; x < drawtest::kSide; ++x) {
            const std::array<int, 4> c = atWindow(px, x, y);
            if (isRed(c) || inside(cube, x + 0.5, y + 0.5)) continue;
            const size_t i = size_t(y) * side + size_t(x);
            m.floor[i] = 1;
            if (drawtest::near(c, shadowed, 3)) {
                m.shadow[i] = 1;
                m.count++;
            }
        }
    return m;
}

double iou(const Mask& a, const Mask& b)
{
    int both = 0, either = 0;
    for (size_t i = 0; i < a.shadow.size(); ++i) {
        if (!a.floor[i] || !b.floor[i]) continue;
        both += a.shadow[i] && b.shadow[i];
        either += a.shadow[i] || b.shadow[i];
    }
    return either ? double(both) / double(either) : 0.0;
}

TEST_F(ShadowPixels, TheShadowedFloorKeepsTheAmbientAndTheLitFloorAddsTheDaylightInEveryMode)
{
    const std::array<int, 4> dark = shadowed(), bright = lit();
    ASSERT_GT(bright[0] - dark[0], 60);  // the daylight term is well above the tolerance
    const std::vector<Pixel> polygon = shadowPolygon(), outline = cubeOutline();
    // A pixel deep in the shadow beside the cube, and a lit one as far on
    // the other side of the cube.
    double sx = 0, sy = 0;
    for (const Vector3& c : corners()) {
        const float t = -c.y / scene->dayLightVector.y;
        const Pixel q = toPixel({c.x + t * scene->dayLightVector.x, 0.0f, c.z + t * scene->dayLightVector.z});
        sx += q[0] / 8.0;
        sy += q[1] / 8.0;
    }
    const Pixel middle = toPixel({0, 0, 0});
    const int inX = int(sx + 0.5 * (sx - middle[0]) * 0.3), inY = int(sy);
    const int outX = int(2 * middle[0] - sx), outY = int(2 * middle[1] - sy);
    ASSERT_TRUE(inside(polygon, inX + 0.5, inY + 0.5));
    ASSERT_FALSE(inside(outline, inX + 0.5, inY + 0.5));
    ASSERT_FALSE(inside(polygon, outX + 0.5, outY + 0.5));
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        const std::vector<uint8_t> px = frame(mode);
        EXPECT_TRUE(drawtest::near(atWindow(px, outX, outY), bright, 3));
        if (mode < 3) {
            EXPECT_TRUE(drawtest::near(atWindow(px, inX, inY), dark, 3));
        }
        // Mode 3's soft shadow leaves a few percent of the daylight in the
        // umbra at most.
        else
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(atWindow(px, inX, inY)[size_t(c)], dark[size_t(c)],
                            3 + 0.1 * (bright[size_t(c)] - dark[size_t(c)]));
        EXPECT_TRUE(isRed(atWindow(px, int(middle[0]), int(middle[1]))));
    }
}

TEST_F(ShadowPixels, TheHardShadowMasksAgreeWithEachOtherAndWithTheProjectedCube)
{
    const std::vector<Pixel> polygon = shadowPolygon(), outline = cubeOutline();
    Mask expected;
    {
        const size_t side = drawtest::kSide;
        expected.shadow.assign(side * side, 0);
        expected.floor.assign(side * side, 1);
        for (int y = 0; y < drawtest::kSide; ++y)
            for (int x = 0; x < drawtest::kSide; ++x)
                if (inside(polygon, x + 0.5, y + 0.5)) {
                    expected.shadow[size_t(y) * side + size_t(x)] = 1;
                    expected.count++;
                }
    }
    std::vector<Mask> masks;
    for (int mode = 0; mode < 3; mode++) {
        SCOPED_TRACE(mode);
        masks.push_back(shadowMask(frame(mode), shadowed(), outline));
        EXPECT_GT(masks.back().count, 300);
        EXPECT_GE(iou(masks.back(), expected), 0.9) << masks.back().count << " against " << expected.count;
    }
    EXPECT_GE(iou(masks[0], masks[1]), 0.9);
    EXPECT_GE(iou(masks[0], masks[2]), 0.9);
    EXPECT_GE(iou(masks[1], masks[2]), 0.9);
}

// Along the row through the middle of the shadow, from its middle out past
// its far edge: mode 3's soft shadow rises from the ambient to the lit floor
// over several pixels without a step back, where mode 2's hard shadow steps
// from one to the other at once.
TEST_F(ShadowPixels, TheSoftShadowRampsUpMonotonicallyAcrossItsEdge)
{
    const std::vector<Pixel> polygon = shadowPolygon();
    double cx = 0, cy = 0, right = 0;
    for (const Pixel& q : polygon) {
        cx += q[0] / double(polygon.size());
        cy += q[1] / double(polygon.size());
    }
    const int y = int(cy);
    for (const Pixel& q : polygon) right = std::max(right, q[0]);
    const int from = int(cx), to = std::min(int(right) + 16, drawtest::kSide - 1);
    const std::array<int, 4> dark = shadowed(), bright = lit();
    auto brightness = [](const std::array<int, 4>& c) { return c[0] + c[1] + c[2]; };
    const int low = brightness(dark), high = brightness(bright);
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        const std::vector<uint8_t> px = frame(mode);
        std::vector<int> ramp;
        for (int x = from; x <= to; ++x) ramp.push_back(brightness(atWindow(px, x, y)));
        EXPECT_NEAR(ramp.front(), low, 9);
        EXPECT_NEAR(ramp.back(), high, 9);
        int between = 0;
        for (size_t i = 0; i < ramp.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(ramp[i], ramp[i - 1] - 3) << "at " << from + int(i);
            }
            between += ramp[i] > low + 30 && ramp[i] < high - 30;
        }
        if (mode == 3) {
            EXPECT_GE(between, 3) << "a soft edge";
        } else EXPECT_LE(between, 1) << "a hard edge";
    }
}

}  // namespace
