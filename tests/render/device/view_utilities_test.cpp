// Point-cloud buffers and their effect, the view-projection product, the
// view-volume points, the screen-to-world pick and the file test.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/effects.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/view_utilities.h"
#include "render/shaderscript/shader_compiler.h"
#include "tests/render/device/gl_context.h"

namespace {

// Tests the point-cloud path and a few camera helpers in three groups. The PointClouds cases build
// a buffer from a MeshObject and compare its arrays, then check the constants that
// setPointCloudEffect leaves on the override effect. The Views cases run the view-volume,
// screen-pick and matrix-product functions on a device whose matrices and size are filled in by
// hand. The last case joins both halves of the first group: it builds the buffer, sets the effect,
// draws one point and samples the resulting pixels.
struct PointClouds : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
};

void expectVec(const Vector3& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

TEST_F(PointClouds, OneVertexGivesOneTriangleAtItsPosition)
{
    MeshObject object;
    MeshObject_construct(&object);
    MeshObject_allocate(&object, 1, 0);
    object.vertices[0].pos = {1.5f, -2.0f, 3.0f};
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (int k = 0; k < 4; k++) object.vertices[0].colour[k] = colour[k];

    VertexBuffer* buffer = buildPointCloudBuffer(device.get(), &object);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->flags, kPointCloudBufferFlags);
    // One mesh vertex becomes three buffer vertices, because the corners differ in their texture
    // coordinates and cannot be shared.
    EXPECT_EQ(buffer->vertexCount, 3);
    EXPECT_EQ(buffer->indexCount, 3);
    EXPECT_EQ(buffer->wholeMeshSubsets, 0);
    // The three corners carry the same position and colour, so the triangle has no area in the
    // buffer; only the texture coordinates tell the corners apart, and the effect spreads them
    // when drawing.
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(buffer->positions[3 * i], 1.5f);
        EXPECT_FLOAT_EQ(buffer->positions[3 * i + 1], -2.0f);
        EXPECT_FLOAT_EQ(buffer->positions[3 * i + 2], 3.0f);
        for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(buffer->colours[4 * i + k], colour[k]);
    }
    EXPECT_EQ(buffer->indices[0], 0u);
    EXPECT_EQ(buffer->indices[1], 2u);
    EXPECT_EQ(buffer->indices[2], 1u);
    // The apex and the two lower corners of the triangle around the sprite's circle.
    const float half = std::sqrt(3.0f) / 2.0f;
    // The corners are about (0.5, -0.5), (1.366, 1) and (-0.366, 1), an equilateral triangle
    // centred on (0.5, 0.5). Its inner radius is 0.5, so it just encloses the circle that touches
    // the sides of the unit square.
    const float uv[6] = {0.5f, -0.5f, 0.5f + half, 1.0f, 0.5f - half, 1.0f};
    for (int k = 0; k < 6; k++) EXPECT_FLOAT_EQ(buffer->texCoords0[k], uv[k]) << k;
    // The element buffer holds the same triple.
    if (buffer->elementBufferName) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer->elementBufferName);
        // Starting from 9s means a read that writes nothing cannot pass for the expected 0, 2, 1.
        uint32_t read[3] = {9, 9, 9};
        glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, sizeof read, read);
        releaseElementBuffer();
        EXPECT_EQ(read[0], 0u);
        EXPECT_EQ(read[1], 2u);
        EXPECT_EQ(read[2], 1u);
    }
    deleteVertexBuffer(buffer);
    MeshObject_release(&object);
    MeshObject_destruct(&object);
}

TEST_F(PointClouds, ObjectWithoutVerticesGivesNull)
{
    MeshObject object;
    MeshObject_construct(&object);
    // The object is constructed but never allocated, so it has no vertices; a null object on the
    // next line must give the same null result.
    EXPECT_EQ(buildPointCloudBuffer(device.get(), &object), nullptr);
    EXPECT_EQ(buildPointCloudBuffer(device.get(), nullptr), nullptr);
    MeshObject_release(&object);
    MeshObject_destruct(&object);
}

TEST_F(PointClouds, TrianglesOfManyPointsAreNumberedInTurn)
{
    MeshObject object;
    MeshObject_construct(&object);
    MeshObject_allocate(&object, 4, 0);
    // Each point's x is its own index, which lets the position check below tell which vertex a
    // triangle came from.
    for (int i = 0; i < 4; i++) object.vertices[i].pos = {float(i), 0.0f, 0.0f};
    VertexBuffer* buffer = buildPointCloudBuffer(device.get(), &object);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->indexCount, 12);
    for (int i = 0; i < 4; i++) {
        // Point i owns vertices 3i to 3i + 2, with the last two swapped in the index order: point
        // 2 gives 6, 8, 7.
        EXPECT_EQ(buffer->indices[3 * i], uint32_t(3 * i));
        EXPECT_EQ(buffer->indices[3 * i + 1], uint32_t(3 * i + 2));
        EXPECT_EQ(buffer->indices[3 * i + 2], uint32_t(3 * i + 1));
        // A triangle takes nine position floats, so 9i + 6 is the x of its third corner; for i = 2
        // that is element 24, expected to be 2.
        EXPECT_FLOAT_EQ(buffer->positions[9 * i + 6], float(i));
    }
    deleteVertexBuffer(buffer);
    MeshObject_release(&object);
    MeshObject_destruct(&object);
}

TEST_F(PointClouds, EffectBecomesTheOverrideWithItsConstants)
{
    ASSERT_EQ(initRenderDevice(device.get(), 320, 200), 1);
    RenderDevice* d = device.get();
    Matrix4 view;
    mat4Identity(&view);
    mat4AddTranslation(&view, 0.0f, 0.0f, 5.0f);
    setViewMatrix(d, &view);
    setWorldIdentity(d);
    // The view and world matrices must be set before this call: the constants are read back below
    // with no draw in between, so they have to come from the device's state at this point.
    setPointCloudEffect(d, 1029, Vector3{8.0f, 6.0f, 1.0f});
    ASSERT_NE(d->drawEffectOverride, nullptr);
    const BuiltinEffect* entry = findBuiltinEffect(d->drawEffectOverride);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "POINT CLOUDS");
    ShaderCompiler* compiler = d->drawEffectOverride->compiler;
    ASSERT_NE(compiler, nullptr);
    EffectConstant* psize = findEffectConstant(compiler, "PSIZE");
    ASSERT_NE(psize, nullptr);
    EXPECT_FLOAT_EQ(psize->vector[0], 8.0f);
    EXPECT_FLOAT_EQ(psize->vector[1], 6.0f);
    EXPECT_FLOAT_EQ(psize->vector[2], 1.0f);
    // The size passed in has three components; the constant has four, and the last is filled with
    // 0.
    EXPECT_FLOAT_EQ(psize->vector[3], 0.0f);
    // WORLDVIEW is world x view in the engine's convention: the translation stays.
    EffectConstant* worldView = findEffectConstant(compiler, "WORLDVIEW");
    ASSERT_NE(worldView, nullptr);
    // The world matrix is the identity, so the product is the view alone and its z translation of
    // 5 sits in element 14. A transposed matrix would have it in element 11.
    EXPECT_FLOAT_EQ(worldView->matrix[14], 5.0f);
    // MODEL is world x GL view x projection copy.
    Matrix4 expected, glView;
    mat4Multiply(&glView, &d->matrices[kWorldReflectionMatrix], &d->matrices[kGLViewMatrix]);
    mat4Multiply(&expected, &glView, &d->projectionCopy);
    EffectConstant* model = findEffectConstant(compiler, "MODEL");
    ASSERT_NE(model, nullptr);
    // The expected product is built from the device's own matrices, so this checks which matrices
    // are combined and in what order, not their absolute values.
    for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(model->matrix[k], expected.m[k]) << k;
    d->drawEffectOverride = nullptr;
}

// Derives from the plain gtest class and skips initRenderDevice: these cases set the matrices and
// the surface size on the device directly. With 640 x 480 the screen centre is (320, 240).
struct Views : ::testing::Test {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    void SetUp() override
    {
        mat4Identity(&device->matrices[kViewMatrix]);
        mat4Identity(&device->projectionCopy);
        device->deviceWidth = 640;
        device->deviceHeight = 480;
    }
};

TEST_F(Views, FrustumPointsOfTheIdentityView)
{
    // The result is an array the caller must free with delete[]. Element 0 is the eye, and 1 to 4
    // go round the corners of the view volume at depth 1, starting from the negative x and y side.
    Vector3* p = buildViewFrustumPoints(device.get());
    expectVec(p[0], 0, 0, 0);
    expectVec(p[1], -1, -1, 1);
    expectVec(p[2], 1, -1, 1);
    expectVec(p[3], 1, 1, 1);
    expectVec(p[4], -1, 1, 1);
    delete[] p;
}

TEST_F(Views, FrustumPointsFollowTheCameraAndTheProjection)
{
    // The view of a camera at (3, 4, 5) looking along +z: the inverse is a
    // translation by the camera position. Projection elements 2 and 4 halve
    // the extent.
    Matrix4 view;
    mat4Identity(&view);
    mat4AddTranslation(&view, -3.0f, -4.0f, -5.0f);
    device->matrices[kViewMatrix] = view;
    device->projectionCopy.m[0] = 2.0f;
    device->projectionCopy.m[5] = 4.0f;
    Vector3* p = buildViewFrustumPoints(device.get());
    expectVec(p[0], 3, 4, 5);
    // The half extents at depth 1 are 1/2 in x and 1/4 in y, so this corner is (2.5, 3.75, 6).
    // Unequal scales make a mix-up of the two axes show.
    expectVec(p[1], 3 - 0.5f, 4 - 0.25f, 6);
    expectVec(p[3], 3 + 0.5f, 4 + 0.25f, 6);
    delete[] p;
}

TEST_F(Views, ScreenCentreIsOneUnitAlongTheCameraAxis)
{
    // A camera at (1, 2, 3) turned by 90 degrees about y.
    Matrix4 camera;
    mat4Identity(&camera);
    mat4MulEulersDegrees(&camera, 0.0f, 90.0f, 0.0f);
    // Added after the rotation so that the camera's position stays exactly (1, 2, 3), which the
    // expected values below spell out.
    mat4AddTranslation(&camera, 1.0f, 2.0f, 3.0f);
    Matrix4 view;
    mat4Invert(&view, &camera);
    device->matrices[kViewMatrix] = view;
    Vector3 out{};
    Vector3& r = screenToWorldPoint(device.get(), out, 320.0f, 240.0f);
    // The function returns a reference to the caller's own output vector, not to separate storage.
    EXPECT_EQ(&r, &out);
    // Elements 8 to 10 are the camera's z axis in world space, so the centre lies at the camera
    // position plus that axis.
    expectVec(out, 1 + camera.m[8], 2 + camera.m[9], 3 + camera.m[10]);
    // The corner (0, 0) lies at (-1/P0, -1/P5) in the camera's frame.
    device->projectionCopy.m[0] = 2.0f;
    screenToWorldPoint(device.get(), out, 0.0f, 0.0f);
    // With P0 = 2 and P5 = 1 the corner is (-0.5, -1, 1) in the camera's frame: half the x axis
    // and the whole y axis are subtracted, and the z axis is added.
    Vector3 expected = {1 - 0.5f * camera.m[0] - camera.m[4] + camera.m[8],
                        2 - 0.5f * camera.m[1] - camera.m[5] + camera.m[9],
                        3 - 0.5f * camera.m[2] - camera.m[6] + camera.m[10]};
    expectVec(out, expected.x, expected.y, expected.z);
}

TEST_F(Views, ViewProjectionIsGlViewTimesProjectionCopy)
{
    for (int k = 0; k < 16; k++) {
        // The two fill patterns do not commute, so multiplying in the wrong order would give a
        // different result.
        device->matrices[kGLViewMatrix].m[k] = float(k % 5) - 1.0f;
        device->projectionCopy.m[k] = float(k % 3) * 0.5f;
    }
    Matrix4 out, expected;
    getViewProjectionMatrix(device.get(), out);
    mat4Multiply(&expected, &device->matrices[kGLViewMatrix], &device->projectionCopy);
    for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(out.m[k], expected.m[k]);
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so it is
// only meaningful when compared with another call. It is 0 if the directory cannot be opened.
int openFileCount()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) n++;
        closedir(dir);
    }
    return n;
}

TEST(CanOpenFile, MissingFileGivesZeroAndLeavesNoFileOpen)
{
    const int before = openFileCount();
    EXPECT_EQ(canOpenFile("/nonexistent/kru/no_such_file.x"), 0);
    EXPECT_EQ(canOpenFile(nullptr), 0);
    EXPECT_EQ(openFileCount(), before);
    std::string path = ::testing::TempDir() + "/can_open_file.bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    // Closed before the check, so that the test's own handle does not raise the count compared
    // below.
    std::fclose(f);
    EXPECT_EQ(canOpenFile(path.c_str()), 1);
    // An unchanged count after a successful open shows that canOpenFile closes the file again.
    EXPECT_EQ(openFileCount(), before);
    std::remove(path.c_str());
}

}  // namespace

#include "render/device/draw_core.h"
#include "tests/render/device/draw_fixture.h"

namespace {

struct PointCloudDraw : drawtest::DrawTest {};

// A point drawn with the disc texture shows the whole disc: the triangle's
// apex at uv (0.5, -0.5) lets it cover the sprite's circle on every side.
TEST_F(PointCloudDraw, OnePointShowsTheWholeDisc)
{
    std::vector<uint8_t> disc(64 * 64 * 4);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t* p = &disc[(size_t(y) * 64 + x) * 4];
            p[0] = p[1] = p[2] = 255;
            // Opaque enough to show up to 0.6 of the half width, which is 19.2 of 64 texels or 0.3
            // in uv; alpha is 0 beyond that.
            p[3] = std::sqrt(float((x - 32) * (x - 32) + (y - 32) * (y - 32))) / 32.0f <= 0.6f ? 178 : 0;
        }
    setTextureImage(d, 1029, 64, 64, disc.data(), 64, 64, 1);
    Matrix4 identity;
    mat4Identity(&identity);
    // With identity projection, view and world, the point projects to the middle of the target,
    // pixel (128, 128).
    d->projectionCopy = identity;
    setViewMatrix(d, &identity);
    setWorldIdentity(d);
    MeshObject object;
    MeshObject_construct(&object);
    MeshObject_allocate(&object, 1, 0);
    object.vertices[0].pos = {0.0f, 0.0f, 0.5f};
    const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    for (int k = 0; k < 4; k++) object.vertices[0].colour[k] = colour[k];
    VertexBuffer* buffer = buildPointCloudBuffer(d, &object);
    ASSERT_NE(buffer, nullptr);
    // PSIZE 0.4 at view depth 0.5: uv offsets times 0.8 in clip units, so the
    // disc (uv radius 0.3) has a radius of 0.24 x 128 = 31 pixels.
    setPointCloudEffect(d, 1029, Vector3{0.4f, 0.4f, 0.0f});
    setCurrentVertexBuffer(d, buffer);
    drawCurrentVertexBuffer(d);
    d->drawEffectOverride = nullptr;
    std::vector<uint8_t> px = pixels();
    const std::array<int, 4> green = {0, 255, 0, 255}, black = {0, 0, 0, 0};
    // The samples lie 20 pixels out along the axes and about 19.8 on the diagonal, well inside the
    // radius of 31. The first pair names its type so that the rest of the list can convert to it.
    for (auto [dx, dy] : {std::pair{0, 0}, {20, 0}, {-20, 0}, {0, 20}, {0, -20}, {14, 14}, {-14, -14}})
        EXPECT_TRUE(drawtest::near(at(px, 128 + dx, 128 + dy), green)) << dx << "," << dy;
    // At 40 pixels the samples are outside the disc but still inside the triangle, whose inner
    // radius is 0.5 x 0.8 x 128 = 51 pixels, so they show that the texels with zero alpha leave
    // the target black.
    for (auto [dx, dy] : {std::pair{40, 0}, {-40, 0}, {0, 40}, {0, -40}})
        EXPECT_TRUE(drawtest::near(at(px, 128 + dx, 128 + dy), black)) << dx << "," << dy;
    deleteVertexBuffer(buffer);
    MeshObject_release(&object);
    MeshObject_destruct(&object);
}

}  // namespace
