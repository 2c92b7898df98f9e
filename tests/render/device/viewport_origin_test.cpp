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
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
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
