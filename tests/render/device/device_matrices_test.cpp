// The device's matrices, projections and viewport against matrices worked out
// by hand, with the row-vector convention (p' = p x M, translation in 12 to 14).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "base/matrix4.h"
#include "render/device/render_device.h"
#include "tests/render/device/gl_context.h"

namespace {

// Values go in reading order, so each group of four is one row and the last group holds the
// translation at 12 to 14. Nothing checks the count: callers must pass exactly sixteen.
Matrix4 rows(std::initializer_list<float> values)
{
    Matrix4 m;
    int k = 0;
    for (float v : values) m[k++] = v;
    return m;
}

Matrix4 translation(float x, float y, float z) { return rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}); }

Matrix4 scale(float x, float y, float z) { return rows({x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}); }

Matrix4 identity() { return scale(1, 1, 1); }

// Holds a new RenderDevice for each test. d is only a raw alias of device, declared after it
// because its initialiser reads it, so code that replaces device must point d at the new one.
struct MatrixTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();

    // A 256 x 256 SECONDARY1, bound.
    void bindSurface256()
    {
        // The size and state 8 are set before initRenderDevice, and state 9 selects the surface
        // after it. A failed ASSERT returns from this helper only, so the calling test would go on
        // without a bound surface.
        setSecondarySurfaceSize(d, kSecondary1, 256);
        setRenderState(d, 8, kSecondary1);
        ASSERT_EQ(initRenderDevice(d, 640, 512), 1);
        setRenderState(d, 9, kSecondary1);
    }
    // Also called by hand after each case of the matrix table, so it has to stand a second run on
    // the same device. Framebuffer 0 is bound before the surface is freed, and processDevice is
    // cleared so it does not go on naming a device about to be destroyed.
    void TearDown() override
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        freeSecondarySurface(d, 0);
        processDevice = nullptr;
    }
};

std::vector<GLint> glViewportNow()
{
    // glGetIntegerv writes x, y, width and height, so the vector needs its four elements
    // beforehand. GL counts y from the bottom edge.
    std::vector<GLint> v(4);
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

TEST_F(MatrixTest, MatricesAgainstHandComputedOnes)
{
    // Depth distances behind the expected orthographic terms: z = -n gives n / (f - n) + n / (n -
    // f) = 0, and z = -f gives (f - n) / (f - n) = 1.
    const float n = 0.1f, f = 3000.0f;
    struct Case {
        const char* what;
        // Takes the fixture as an argument, so the lambdas need no capture and reach whichever
        // device the loop has just put in place.
        std::function<Matrix4(MatrixTest&)> compute;
        Matrix4 expected;
    } cases[] = {
        {"T(1, 2, 3) x S(2, 2, 2): the translation is scaled too",
         [](MatrixTest&) {
             // Row 3 of the translation, (1, 2, 3, 1), runs through the scale and becomes (2, 4,
             // 6, 1). The next case swaps the operands and keeps (1, 2, 3, 1).
             Matrix4 t = translation(1, 2, 3), s = scale(2, 2, 2), out;
             return *mat4Multiply(&out, &t, &s);
         },
         rows({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 4, 6, 1})},
        {"S(2, 2, 2) x T(1, 2, 3): scaled first, then moved",
         [](MatrixTest&) {
             Matrix4 t = translation(1, 2, 3), s = scale(2, 2, 2), out;
             return *mat4Multiply(&out, &s, &t);
         },
         rows({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1})},
        {"GL view of the identity view",
         [](MatrixTest& t) {
             Matrix4 v = identity();
             setViewMatrix(t.d, &v);
             return t.d->matrices[kGLViewMatrix];
         },
         rows({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1})},
        {"the view itself stays as given",
         [](MatrixTest& t) {
             Matrix4 v = identity();
             setViewMatrix(t.d, &v);
             return t.d->matrices[kViewMatrix];
         },
         identity()},
        {"GL view of a turned and moved view: columns 1 and 2 negated",
         [](MatrixTest& t) {
             // A turned view tells columns from rows: row 0 (0, 1, 0, 0) becomes (0, -1, 0, 0) and
             // the translation (5, 6, 7) becomes (5, -6, -7). Negated rows would leave 5, 6, 7
             // alone.
             Matrix4 v = rows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1});
             setViewMatrix(t.d, &v);
             return t.d->matrices[kGLViewMatrix];
         },
         rows({0, -1, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 5, -6, -7, 1})},
        {"world x reflection x GL view for a moved object",
         [](MatrixTest& t) {
             Matrix4 v = identity(), w = translation(1, 2, 3);
             setViewMatrix(t.d, &v);
             setDeviceWorldMatrix(t.d, &w);
             return deviceWorldViewGL(t.d);
         },
         rows({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 1, -2, -3, 1})},
        {"a reflection waits for the next world matrix",
         [](MatrixTest& t) {
             Matrix4 v = identity(), w = translation(1, 2, 3), r = scale(1, -1, 1);
             setViewMatrix(t.d, &v);
             setDeviceWorldMatrix(t.d, &w);
             // Set after the world matrix, so the product already made is still in use and the
             // result equals the case without a reflection.
             setReflectionMatrix(t.d, &r);
             return deviceWorldViewGL(t.d);
         },
         rows({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 1, -2, -3, 1})},
        {"the next world matrix applies the reflection after the world",
         [](MatrixTest& t) {
             Matrix4 v = identity(), w = translation(1, 2, 3), r = scale(1, -1, 1);
             setViewMatrix(t.d, &v);
             // Set before the world matrix this time. The object's y of 2 is reflected to -2, then
             // negated by the GL view back to 2, which is why elements 5 and 13 come out positive.
             setReflectionMatrix(t.d, &r);
             setDeviceWorldMatrix(t.d, &w);
             return deviceWorldViewGL(t.d);
         },
         rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 1, 2, -3, 1})},
        {"world x reflection after the world was reset to identity",
         [](MatrixTest& t) {
             Matrix4 w = translation(1, 2, 3), r = scale(1, -1, 1);
             setDeviceWorldMatrix(t.d, &w);
             setReflectionMatrix(t.d, &r);
             // Resetting the world must also remake the product: the translation disappears and
             // the reflection set just before is picked up, leaving the reflection alone.
             setWorldIdentity(t.d);
             return t.d->matrices[kWorldReflectionMatrix];
         },
         scale(1, -1, 1)},
        {"orthographic projection of 200 x 100",
         [](MatrixTest& t) {
             // The scales are 2 / 200 = 0.01 and 2 / 100 = 0.02.
             buildOrthoProjection(t.d, 200, 100);
             return t.d->matrices[kProjectionMatrix];
         },
         rows({0.01f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, -1 / (f - n), 0, 0, 0, n / (n - f), 1})},
        {"the orthographic projection is also the projection copy",
         [](MatrixTest& t) {
             buildOrthoProjection(t.d, 200, 100);
             return t.d->matrices[kProjectionCopyMatrix];
         },
         rows({0.01f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, -1 / (f - n), 0, 0, 0, n / (n - f), 1})},
        {"scene projection: elements 0, 5, 9 and 10 negated in the projection",
         [](MatrixTest& t) {
             // Sixteen different values make a swapped, transposed or wrongly negated element show
             // up. Here 1, 6, 10 and 11 change sign.
             t.d->matrices[kSceneProjectionMatrix] = rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
             setProjectionFromScene(t.d);
             return t.d->matrices[kProjectionMatrix];
         },
         rows({-1, 2, 3, 4, 5, -6, 7, 8, 9, -10, -11, 12, 13, 14, 15, 16})},
        {"scene projection: the copy keeps the engine's convention",
         [](MatrixTest& t) {
             t.d->matrices[kSceneProjectionMatrix] = rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
             applyProjectionWithSize(t.d, 300, 200);
             // This is the separate projectionCopy member, not the kProjectionCopyMatrix entry
             // that the orthographic case reads.
             return t.d->projectionCopy;
         },
         rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
        {"2D projection of a 200 x 100 primary framebuffer",
         [](MatrixTest& t) {
             glBindFramebuffer(GL_FRAMEBUFFER, 0);
             // beginScene takes the primary size from GL's current viewport, so the framebuffer
             // and viewport must be set first. The scales become 2 / 200 and -2 / 100, and z from
             // 0 to 1 maps to -1 to 1 through 2z - 1.
             glViewport(0, 0, 200, 100);
             beginScene(t.d);
             return t.d->projection2D;
         },
         rows({0.01f, 0, 0, 0, 0, -0.02f, 0, 0, 0, 0, 2, 0, 0, 0, -1, 1})},
        {"screen matrix of a 200 x 100 primary framebuffer",
         [](MatrixTest& t) {
             glBindFramebuffer(GL_FRAMEBUFFER, 0);
             glViewport(0, 0, 200, 100);
             beginScene(t.d);
             // Maps -1 to 1 onto pixels: x * 100 + 100 gives 0 to 200, and y * 50 + 50 gives 0 to
             // 100.
             return t.d->matrices[kScreenMatrix];
         },
         rows({100, 0, 0, 0, 0, 50, 0, 0, 0, 0, 1, 0, 100, 50, 0, 1})},
        {"a viewport on the primary framebuffer ignores its corners",
         [](MatrixTest& t) {
             glBindFramebuffer(GL_FRAMEBUFFER, 0);
             glViewport(0, 0, 200, 100);
             beginScene(t.d);
             setDeviceViewport(t.d, 10, 10, 50, 50);
             return t.d->matrices[kScreenMatrix];
         },
         rows({100, 0, 0, 0, 0, 50, 0, 0, 0, 0, 1, 0, 100, 50, 0, 1})},
        {"2D projection of a 128 x 64 viewport on a surface: y not mirrored",
         [](MatrixTest& t) {
             t.bindSurface256();
             setDeviceViewport(t.d, 0, 0, 128, 64);
             return t.d->projection2D;
         },
         rows({2.0f / 128, 0, 0, 0, 0, 2.0f / 64, 0, 0, 0, 0, 2, 0, 0, 0, -1, 1})},
        {"screen matrix of a viewport at (10, 20) on a surface, y1 = y2: height 1, integer halves",
         [](MatrixTest& t) {
             t.bindSurface256();
             // Width 31 - 10 = 21 has the integer half 10, so the centre is 10 + 10 = 20. Height 0
             // is raised to 1, whose integer half is 0, so the y scale is 0 and the centre stays
             // at 20.
             setDeviceViewport(t.d, 10, 20, 31, 20);
             return t.d->matrices[kScreenMatrix];
         },
         rows({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 20, 20, 0, 1})},
    };
    for (Case& c : cases) {
        // A new device for each case keeps matrices set by one from reaching the next. d has to
        // follow, since the lambdas go through it.
        device = std::make_unique<RenderDevice>();
        d = device.get();
        Matrix4 got = c.compute(*this);
        for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(got[k], c.expected[k]) << c.what << ", element " << k;
        // Frees this case's surface while its device still exists, and puts framebuffer 0 back
        // before the next case.
        TearDown();
    }
}

TEST_F(MatrixTest, SurfaceViewportsCountFromTheTop)
{
    bindSurface256();
    setDeviceViewport(d, 0, 0, 128, 64);
    // The lower corner is turned into GL's bottom-up y: 256 - 64 = 192. viewportRect keeps the
    // corners as given, counted from the top.
    EXPECT_EQ(glViewportNow(), (std::vector<GLint>{0, 192, 128, 64}));
    EXPECT_EQ(std::vector<int>(d->viewportRect, d->viewportRect + 4), (std::vector<int>{0, 0, 128, 64}));
    setDeviceViewport(d, 10, 20, 31, 20);
    // y is 256 - 20 = 236, taken from the second corner. Raising the height from 0 to 1 does not
    // move it.
    EXPECT_EQ(glViewportNow(), (std::vector<GLint>{10, 236, 21, 1}));
}

// Hostile corners from a script: a corner beyond kViewportCornerLimit (whose
// width or centre would wrap the int arithmetic) leaves the viewport, its
// rectangle and the 2D matrices as they were; corners at the limit are taken.
// SECONDARYn constants map to their surface, every other int (INT_MIN among
// them) to none.
TEST_F(MatrixTest, HostileViewportCornersAndSurfaceConstants)
{
    bindSurface256();
    setDeviceViewport(d, 0, 0, 128, 64);
    const std::vector<GLint> before = glViewportNow();
    // Copies, not references, so they still hold the old values if a refused call writes to the
    // device.
    const Matrix4 screen = d->matrices[kScreenMatrix], projection = d->projection2D;
    const int big = kViewportCornerLimit + 1;
    // One bad coordinate is enough to refuse the whole call, as in the rows with -big or big,
    // which lie just one past the limit on either side.
    const int corners[][4] = {
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {0, 0, INT32_MAX, 64},
        {INT32_MIN, 0, 128, 64},
        {0, INT32_MIN, 128, INT32_MAX},
        {-big, 0, 128, 64},
        {0, 0, 128, big},
        {-1, -1, INT32_MIN, INT32_MIN},
    };
    for (const auto& c : corners) {
        SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2] << " " << c[3]);
        setDeviceViewport(d, c[0], c[1], c[2], c[3]);
        EXPECT_EQ(glViewportNow(), before);
        EXPECT_EQ(std::vector<int>(d->viewportRect, d->viewportRect + 4), (std::vector<int>{0, 0, 128, 64}));
        for (int k = 0; k < 16; k++) {
            // Compared exactly, without a float tolerance, because a refused call must not
            // recompute these at all.
            EXPECT_EQ(d->matrices[kScreenMatrix][k], screen[k]);
            EXPECT_EQ(d->projection2D[k], projection[k]);
        }
    }
    // The limit itself is accepted. Only the stored rectangle is compared, since GL may clamp a
    // viewport this wide.
    setDeviceViewport(d, -kViewportCornerLimit, 0, kViewportCornerLimit, 64);
    EXPECT_EQ(std::vector<int>(d->viewportRect, d->viewportRect + 4),
              (std::vector<int>{-kViewportCornerLimit, 0, kViewportCornerLimit, 64}));

    struct Constant {
        // The surface constants run on from kSecondary1 with indices 0 to 23, and the values just
        // outside both ends are tried. At the extremes of int, a plain subtraction of kSecondary1
        // could wrap.
        int value, index;
    } constants[] = {{kSecondary1, 0}, {kSecondary1 + 23, 23}, {kSecondary1 + 24, -1}, {kSecondary1 - 1, -1},
                     {INT32_MIN, -1},  {INT32_MIN + 1, -1},    {INT32_MAX, -1},        {-1, -1},
                     {0, -1},          {kRenderPrimary, -1}};
    for (const Constant& c : constants) EXPECT_EQ(secondarySurfaceIndex(c.value), c.index) << c.value;
}

TEST_F(MatrixTest, PrimaryViewportIsTheOneOfTheSceneStart)
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(3, 4, 50, 40);
    EXPECT_TRUE(beginScene(d));
    EXPECT_EQ(std::vector<int>(d->primaryViewport, d->primaryViewport + 4), (std::vector<int>{3, 4, 50, 40}));
    EXPECT_EQ(d->currentTargetIndex, -1);
    EXPECT_EQ(d->programEffect, nullptr);
    EXPECT_EQ(d->passStateCache.zBuffer, 508);
    EXPECT_EQ(d->passStateCache.zBufferWrite, 508);
    // Disturbs GL's viewport, so the next check shows that setDeviceViewport puts back the one
    // beginScene recorded, whatever corners it is given.
    glViewport(0, 0, 8, 8);
    setDeviceViewport(d, 1, 2, 3, 4);
    EXPECT_EQ(glViewportNow(), (std::vector<GLint>{3, 4, 50, 40}));
    // The rectangle takes only the recorded size and starts at (0, 0), although GL's viewport
    // starts at (3, 4).
    EXPECT_EQ(std::vector<int>(d->viewportRect, d->viewportRect + 4), (std::vector<int>{0, 0, 50, 40}));
}

TEST_F(MatrixTest, ProjectionSizesAreRecordedOnlyForThePrimaryTarget)
{
    applyProjectionWithSize(d, 300, 200);  // option 74 starts at PRIMARY
    EXPECT_EQ(d->primaryTargetWidth, 300);
    EXPECT_EQ(d->primaryTargetHeight, 200);
    applyProjectionNoSize(d);
    EXPECT_EQ(d->primaryTargetWidth, -1);
    EXPECT_EQ(d->primaryTargetHeight, -1);
    d->options[74].value = kSecondary1;
    applyProjectionWithSize(d, 300, 200);
    // Still the -1 left by applyProjectionNoSize: with a surface in option 74, the 300 is not
    // recorded.
    EXPECT_EQ(d->primaryTargetWidth, -1);
}

TEST_F(MatrixTest, UnprojectGivesAPointAtCameraDepthOne)
{
    Matrix4 view = translation(10, 20, 30);
    setViewMatrix(d, &view);
    d->matrices[kSceneProjectionMatrix] = scale(2, 4, 1);
    setProjectionFromScene(d);
    // Pixel (150, 50) of 200 x 100: x at +0.5 of the half width over 2, y at the centre.
    Vector3 p;
    // x is (150 * 2 / 200 - 1) / 2 = 0.25 and y is 0. Undoing the view's translation then
    // subtracts 10, 20 and 30, with depth 1 giving z = 1 - 30.
    unprojectScreenPoint(d, &p, 150, 50, 200, 100);
    EXPECT_FLOAT_EQ(p.x, 0.25f - 10);
    EXPECT_FLOAT_EQ(p.y, -20);
    EXPECT_FLOAT_EQ(p.z, 1 - 30);
    // The pick offset widens the target and shifts the pixel.
    d->pickOffsetX = 50;
    // The offset counts on both sides: the width becomes 200 + 2 * 50 = 300 and the pixel 100 + 50
    // = 150, the centre, so x is -10. y is unaffected by it: 0.5 / 4 - 20 = -19.875.
    unprojectScreenPoint(d, &p, 100, 75, 200, 100);
    EXPECT_FLOAT_EQ(p.x, ((100 + 50) * 2.0f / 300 - 1) / 2 - 10);
    EXPECT_FLOAT_EQ(p.y, (75 * 2.0f / 100 - 1) / 4 - 20);
}

TEST_F(MatrixTest, ClearsAndTheColourMark)
{
    bindSurface256();
    clearColorDepthRGBA(d, 0, 1, 0, 1);
    EXPECT_TRUE(d->colourCleared);
    clearDepth(d);
    EXPECT_TRUE(d->colourCleared);  // a depth clear leaves the mark
    GLfloat colour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    // The green passed to the first clear is no longer GL's clear colour after the two calls.
    EXPECT_EQ(colour[1], 0.0f);
    clearStencilBuffer(d);
    // Unlike a depth clear, a stencil clear drops the mark, and the next colour clear sets it
    // again.
    EXPECT_FALSE(d->colourCleared);
    clearColorDepth(d);
    EXPECT_TRUE(d->colourCleared);
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    // The surface held green from the first clear, so a zero pixel shows that the last clear
    // reached it. The buffer comes back through the pointer and is the caller's to free. The bytes
    // are unsigned, so their sum is 0 only if all four are.
    readSecondarySurfacePixels(d, kSecondary1, &pixels, &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[0] + pixels[1] + pixels[2] + pixels[3], 0);  // (0, 0, 0, 0)
    free(pixels);
}

}  // namespace
