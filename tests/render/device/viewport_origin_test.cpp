// The viewport origin read back through GL: shifted viewports, clears kept
// in the cell, the device's records left as the surface's, and every target
// bind or cache reset ending it.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "render/device/render_device.h"
#include "render/device/viewport_origin.h"
#include "tests/render/device/draw_fixture.h"

namespace {

using drawtest::kSide;
constexpr int kCell = kSide;  // SECONDARY1's side

// The draw-test device (SECONDARY1 bound) with a 16 x 16 SECONDARY2 and a
// target of 3 x 2 cells of SECONDARY1's size, cleared to 0.
struct ViewportOriginTest : drawtest::DrawTest {
    uint32_t framebuffer = 0, colour = 0, depthStencil = 0;

    void SetUp() override
    {
        DrawTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(createSecondarySurface(d, 1, 16, 16));
        ASSERT_TRUE(makeCellTarget(3 * kCell, 2 * kCell, &framebuffer, &colour, &depthStencil));
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        setRenderState(d, 9, kSecondary1);
    }
    void TearDown() override
    {
        resetViewportOrigin(d);
        deleteCellTarget(&framebuffer, &colour, &depthStencil);
        DrawTest::TearDown();
    }
    static std::vector<GLint> glValues(GLenum what)
    {
        std::vector<GLint> v(4);
        glGetIntegerv(what, v.data());
        return v;
    }
    static GLuint boundFramebuffer()
    {
        GLint fb = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
        return GLuint(fb);
    }
    // The cell target's pixels, bottom row first.
    std::vector<uint8_t> cells()
    {
        std::vector<uint8_t> px(size_t(3 * kCell) * 2 * kCell * 4);
        forgetTextureBindings();
        glBindTexture(GL_TEXTURE_2D, colour);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
};

TEST_F(ViewportOriginTest, ViewportsAreShiftedAndClearsStayInTheCell)
{
    ASSERT_TRUE(setViewportOrigin(d, framebuffer, kCell, kCell, kCell, kCell));
    EXPECT_TRUE(viewportOriginActive(d));
    EXPECT_EQ(boundFramebuffer(), framebuffer);
    EXPECT_EQ(glValues(GL_VIEWPORT), (std::vector<GLint>{kCell, kCell, kCell, kCell}));
    // The cell's scissor box, its test off while the viewport is within the cell.
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(glValues(GL_SCISSOR_BOX), (std::vector<GLint>{kCell, kCell, kCell, kCell}));
    // Corners from the top of the surface: rows 1..5 are GL rows kCell - 5 .. kCell - 1.
    setDeviceViewport(d, 2, 1, 6, 5);
    EXPECT_EQ(glValues(GL_VIEWPORT), (std::vector<GLint>{2 + kCell, kCell - 5 + kCell, 4, 4}));
    // The device still records the surface.
    EXPECT_EQ(d->currentTargetIndex, 0);
    EXPECT_EQ(getRenderTargetWidth(d), kCell);
    EXPECT_EQ(getRenderTargetHeight(d), kCell);
    EXPECT_EQ(d->viewportRect[0], 2);
    EXPECT_EQ(d->viewportRect[3], 5);
    // A larger viewport than the cell is still clipped to it.
    setDeviceViewport(d, -4, -4, 20, 20);
    clearColorDepthRGBA(d, 1.0f, 0.0f, 0.0f, 1.0f);
    const std::vector<uint8_t> px = cells();
    int wrong = 0, red = 0;
    for (int y = 0; y < 2 * kCell; y++)
        for (int x = 0; x < 3 * kCell; x++) {
            const bool inCell = x >= kCell && x < 2 * kCell && y >= kCell;
            const uint8_t* p = &px[(size_t(y) * 3 * kCell + x) * 4];
            const uint8_t want = inCell ? 255 : 0;
            wrong += p[0] != want || p[1] != 0 || p[3] != want;
            red += p[0] == 255;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(red, kCell * kCell);
}

// A quad over the whole of GL's viewport in plain GL, in one colour.
void fillViewport(uint8_t r, uint8_t g)
{
    glUseProgram(0);
    for (GLenum cap : {GL_DEPTH_TEST, GL_BLEND, GL_CULL_FACE, GL_ALPHA_TEST, GL_STENCIL_TEST, GL_LIGHTING, GL_FOG})
        glDisable(cap);
    GLint units = 1;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
    for (GLint u = 0; u < units; ++u) {
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        glDisable(GL_TEXTURE_2D);
    }
    glActiveTexture(GL_TEXTURE0);
    forgetTextureBindings();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4ub(r, g, 0, 255);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
}

TEST_F(ViewportOriginTest, DrawsAndClearsStayInTheCellWhateverTheViewport)
{
    // Device viewports (corners from the top of the surface) and the
    // rectangle of the cell (from its bottom-left corner) a draw covers.
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        bool scissor;            // the cell's scissor on for the viewport
        int left, bottom, w, h;  // what a quad over the viewport covers
    } cases[] = {
        {"within the cell", 2, 1, 6, 5, false, 2, kCell - 5, 4, 4},
        {"the whole cell", 0, 0, kCell, kCell, false, 0, 0, kCell, kCell},
        {"past every side", -4, -4, kCell + 4, kCell + 4, true, 0, 0, kCell, kCell},
        {"past the right side", kCell / 2, 0, kCell + kCell / 2, kCell, true, kCell / 2, 0, kCell - kCell / 2, kCell},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setRenderState(d, 9, kSecondary1);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(setViewportOrigin(d, framebuffer, kCell, 0, kCell, kCell));
        setDeviceViewport(d, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(bool(glIsEnabled(GL_SCISSOR_TEST)), c.scissor);
        fillViewport(0, 255);
        std::vector<uint8_t> px = cells();
        int wrong = 0;
        for (int y = 0; y < 2 * kCell; y++)
            for (int x = 0; x < 3 * kCell; x++) {
                const int cx = x - kCell;
                const bool covered = cx >= c.left && cx < c.left + c.w && y >= c.bottom && y < c.bottom + c.h;
                wrong += px[(size_t(y) * 3 * kCell + x) * 4 + 1] != (covered ? 255 : 0);
            }
        EXPECT_EQ(wrong, 0) << "the quad";
        // A clear covers the cell and nothing else, the scissor test as it was after it.
        clearColorDepthRGBA(d, 1.0f, 0.0f, 0.0f, 1.0f);
        EXPECT_EQ(bool(glIsEnabled(GL_SCISSOR_TEST)), c.scissor);
        px = cells();
        wrong = 0;
        for (int y = 0; y < 2 * kCell; y++)
            for (int x = 0; x < 3 * kCell; x++) {
                const bool inCell = x >= kCell && x < 2 * kCell && y < kCell;
                wrong += px[(size_t(y) * 3 * kCell + x) * 4] != (inCell ? 255 : 0);
            }
        EXPECT_EQ(wrong, 0) << "the clear";
        // Back within the cell: the test off again.
        setDeviceViewport(d, 0, 0, kCell, kCell);
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
        resetViewportOrigin(d);
    }
}

TEST_F(ViewportOriginTest, EveryTargetBindAndCacheResetEndsTheOrigin)
{
    struct Case {
        const char* name;
        std::function<void(RenderDevice*)> end;
        bool secondaryAfter;  // a secondary surface is current afterwards
    } cases[] = {
        {"SECONDARY2 bound", [](RenderDevice* d) { setRenderState(d, 9, kSecondary1 + 1); }, true},
        {"the same surface bound again", [](RenderDevice* d) { setRenderState(d, 9, kSecondary1); }, true},
        {"the primary bound", [](RenderDevice* d) { setRenderState(d, 9, kRenderPrimary); }, false},
        {"the render state cache reset", [](RenderDevice* d) { resetRenderStateCache(d); }, true},
        {"the frame's end", [](RenderDevice* d) { restorePrimaryTargetState(d); }, false},
        {"the origin reset", [](RenderDevice* d) { resetViewportOrigin(d); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setRenderState(d, 9, kSecondary1);
        ASSERT_TRUE(setViewportOrigin(d, framebuffer, 2 * kCell, 0, kCell, kCell));
        c.end(d);
        EXPECT_FALSE(viewportOriginActive(d));
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
        if (c.secondaryAfter) {
            const int w = getRenderTargetWidth(d), h = getRenderTargetHeight(d);
            setDeviceViewport(d, 0, 0, w, h);
            EXPECT_EQ(glValues(GL_VIEWPORT), (std::vector<GLint>{0, 0, w, h}));
        }
    }
}

TEST_F(ViewportOriginTest, ReadingTheCurrentSurfaceEndsTheOriginAndAnotherDoesNot)
{
    for (const int read : {kSecondary1 + 1, kSecondary1}) {
        SCOPED_TRACE(read);
        ASSERT_TRUE(setViewportOrigin(d, framebuffer, 0, 0, kCell, kCell));
        uint8_t* px = nullptr;
        int w = 0, h = 0;
        readSecondarySurfacePixels(d, read, &px, &w, &h);
        EXPECT_NE(px, nullptr);
        std::free(px);
        EXPECT_EQ(viewportOriginActive(d), read != kSecondary1);
        resetViewportOrigin(d);
    }
}

// What a draw into a cell can observe of the device and GL after its
// surface is (re)bound into the cell.
struct BoundState {
    std::vector<int32_t> viewportRect;
    std::vector<float> projection2D, screen;
    int target, currentIndex, depthTest, depthWrite;
    std::vector<GLint> viewport, scissor;
    bool scissorOn;
    GLuint framebuffer;
    bool operator==(const BoundState&) const = default;
};

TEST_F(ViewportOriginTest, ASurfaceRebindIntoAnotherCellSetsWhatBindingItSets)
{
    auto state = [&] {
        return BoundState{std::vector<int32_t>(d->viewportRect, d->viewportRect + 4),
                          std::vector<float>(d->projection2D.m, d->projection2D.m + 16),
                          std::vector<float>(d->matrices[kScreenMatrix].m, d->matrices[kScreenMatrix].m + 16),
                          getDeviceOption(d, 74),
                          d->currentTargetIndex,
                          d->depthTestOn,
                          d->depthWriteOn,
                          glValues(GL_VIEWPORT),
                          glValues(GL_SCISSOR_BOX),
                          bool(glIsEnabled(GL_SCISSOR_TEST)),
                          boundFramebuffer()};
    };
    // What a face's draw may leave: another viewport, the depth writes off.
    auto draw = [&] {
        setDeviceViewport(d, 2, 1, 6, 5);
        setRenderState(d, 1, 17);
    };
    for (const int cell : {1, 3, 5}) {
        SCOPED_TRACE(cell);
        const int x = (cell % 3) * kCell, y = (cell / 3) * kCell;
        // Bound the usual way: the target again, then the cell.
        ASSERT_TRUE(setViewportOrigin(d, framebuffer, 0, 0, kCell, kCell));
        draw();
        setRenderState(d, 9, kSecondary1);
        ASSERT_TRUE(setViewportOrigin(d, framebuffer, x, y, kCell, kCell));
        const BoundState usual = state();
        // Rebound into the cell with the framebuffer kept.
        ASSERT_TRUE(setViewportOrigin(d, framebuffer, 0, 0, kCell, kCell));
        draw();
        ASSERT_NE(state(), usual);
        ASSERT_TRUE(rebindSurfaceIntoCell(d, framebuffer, x, y, kCell, kCell));
        EXPECT_TRUE(viewportOriginActive(d));
        EXPECT_TRUE(state() == usual);
        resetViewportOrigin(d);
    }
    // Refused without an origin, with another framebuffer bound, without a device.
    EXPECT_FALSE(rebindSurfaceIntoCell(d, framebuffer, 0, 0, kCell, kCell));
    ASSERT_TRUE(setViewportOrigin(d, framebuffer, 0, 0, kCell, kCell));
    EXPECT_FALSE(rebindSurfaceIntoCell(d, framebuffer + 1000, kCell, 0, kCell, kCell));
    glBindFramebuffer(GL_FRAMEBUFFER, d->surfaceFramebuffer[0]);
    EXPECT_FALSE(rebindSurfaceIntoCell(d, framebuffer, kCell, 0, kCell, kCell));
    EXPECT_FALSE(rebindSurfaceIntoCell(nullptr, framebuffer, kCell, 0, kCell, kCell));
    EXPECT_EQ(boundFramebuffer(), d->surfaceFramebuffer[0]);
}

TEST_F(ViewportOriginTest, RefusedWithoutASurfaceTargetAFramebufferOrACell)
{
    EXPECT_FALSE(setViewportOrigin(nullptr, framebuffer, 0, 0, kCell, kCell));
    EXPECT_FALSE(setViewportOrigin(d, 0, 0, 0, kCell, kCell));
    EXPECT_FALSE(setViewportOrigin(d, framebuffer, 0, 0, 0, kCell));
    EXPECT_FALSE(setViewportOrigin(d, framebuffer, -1, 0, kCell, kCell));
    setRenderState(d, 9, kRenderPrimary);
    EXPECT_FALSE(setViewportOrigin(d, framebuffer, 0, 0, kCell, kCell));
    EXPECT_FALSE(viewportOriginActive(d));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
}

TEST_F(ViewportOriginTest, ShadersReadingTheWindowPositionAreNoted)
{
    forgetWindowPositionShadersForTesting();
    noteWindowPositionShader("void main() { gl_FragColor = vec4(1.0); }");
    noteWindowPositionShader(nullptr);
    EXPECT_FALSE(windowPositionShaderBuilt());
    noteWindowPositionShader("void main() { gl_FragColor = gl_FragCoord * 0.01; }");
    EXPECT_TRUE(windowPositionShaderBuilt());
    forgetWindowPositionShadersForTesting();
    EXPECT_FALSE(windowPositionShaderBuilt());
}

}  // namespace
