// A device for the draw tests: initialised for a 256 x 256 window with
// SECONDARY1 a 256 x 256 surface bound as the target, a white scene texture
// in slot 1 and helpers that clear the surface and read its pixels back.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "tests/render/device/gl_context.h"

namespace drawtest {

// Gives each test a new RenderDevice in an open scene and takes its GL objects down afterwards.
// SetUp sizes the surface before the device is initialised and opens the scene before that surface
// is selected as the target. A test then draws through d, and pixels() flushes the queued quads
// before reading back, so at() and near() judge finished output.
constexpr int kSide = 256;
constexpr int kWhiteSlot = 1;

struct DrawTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    // Initialised from device, so it must stay declared after it: members are initialised in
    // declaration order.
    RenderDevice* d = device.get();

    void SetUp() override
    {
        GlTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before any device call.
        if (HasFatalFailure()) return;
        setSecondarySurfaceSize(d, kSecondary1, kSide);
        setRenderState(d, 8, kSecondary1);
        ASSERT_EQ(initRenderDevice(d, kSide, kSide), 1);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kSide, kSide);
        ASSERT_TRUE(beginScene(d));
        setRenderState(d, 9, kSecondary1);
        ASSERT_EQ(d->currentTargetIndex, 0);
        uploadSolid(kWhiteSlot, 255, 255, 255, 255);
        setTextureStage0(d, kWhiteSlot);
        clear(0, 0, 0, 0);
    }
    void TearDown() override
    {
        // Queued quads go out while the textures and targets they use still exist.
        flushQuads(d);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (int i = 0; i < kSecondarySurfaceCount; i++) freeSecondarySurface(d, i);
        ScreenTarget& t = d->screenTarget;
        if (t.framebuffer) glDeleteFramebuffers(1, &t.framebuffer);
        if (t.colour) glDeleteTextures(1, &t.colour);
        if (t.depthStencil) glDeleteRenderbuffers(1, &t.depthStencil);
        freeTextureManager(d->ownSceneManager);
        glUseProgram(0);
        // The device dies with the fixture, so the global pointer is cleared and cannot dangle
        // into the next test.
        processDevice = nullptr;
    }

    // A 4 x 4 scene texture of one colour in slot nt.
    void uploadSolid(int nt, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
    {
        std::vector<uint8_t> pixels(4 * 4 * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = r;
            pixels[i + 1] = g;
            pixels[i + 2] = b;
            pixels[i + 3] = a;
        }
        setTextureImage(d, nt, 4, 4, pixels.data(), 4, 4, 1);
    }
    void clear(float r, float g, float b, float a)
    {
        // glClear obeys the scissor box and the write masks, so state left by a draw would make
        // the clear partial.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        forgetGlDepthState();  // the mask set here, behind the device's record
        glClearColor(r, g, b, a);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The surface top row first, 4 bytes a pixel.
    std::vector<uint8_t> pixels()
    {
        flushQuads(d);
        uint8_t* p = nullptr;
        int w = 0, h = 0;
        readSecondarySurfacePixels(d, kSecondary1, &p, &w, &h);
        std::vector<uint8_t> out;
        // A read that gives no pixels leaves the vector empty.
        if (p) out.assign(p, p + size_t(w) * size_t(h) * 4);
        std::free(p);
        return out;
    }
    static std::array<int, 4> at(const std::vector<uint8_t>& px, int x, int y)
    {
        // Rows are kSide pixels wide: x = 2, y = 1 gives (256 + 2) * 4 = byte 1032. Keep x below
        // kSide, or the index runs into the next row.
        size_t i = (size_t(y) * kSide + size_t(x)) * 4;
        if (i + 3 >= px.size()) return {-1, -1, -1, -1};
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
    int draws() const { return d->drawCounters[kStatDrawCalls]; }
};

// The tolerance is inclusive: with 2, a wanted 128 accepts 126 to 130. The first channel outside
// it fails the whole comparison.
inline ::testing::AssertionResult near(const std::array<int, 4>& got, const std::array<int, 4>& want, int tolerance = 2)
{
    for (int i = 0; i < 4; i++)
        if (std::abs(got[i] - want[i]) > tolerance)
            return ::testing::AssertionFailure()
                   << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", " << got[3] << ") want (" << want[0]
                   << ", " << want[1] << ", " << want[2] << ", " << want[3] << ")";
    return ::testing::AssertionSuccess();
}

}  // namespace drawtest
