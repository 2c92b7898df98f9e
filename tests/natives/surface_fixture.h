// Test tooling for the drawing natives: a 256 x 256 SECONDARY1 surface of the
// process's device, made once per test program, bound and cleared before each
// test and read back after it.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "scene/builtin_textures.h"
#include "tests/render/device/gl_context.h"

namespace {

constexpr int kSide = 256;

struct SurfaceTest : GlTest {
    // The context, the surface, the device and its built-in textures.
    static void SetUpTestSuite()
    {
        std::string failure;
        ASSERT_TRUE(openTestGlContext(&failure)) << failure;
        RenderDevice* d = &renderDevice;
        setSecondarySurfaceSize(d, kSecondary1, kSide);
        setRenderState(d, 8, kSecondary1);
        ASSERT_EQ(initRenderDevice(d, kSide, kSide), 1);
        // A recorded size applies when a surface is made: an engine started
        // earlier in the process made SECONDARY1 at its own size (128), and
        // the device keeps it, so the surface is made again at this one.
        freeSecondarySurface(d, 0);
        ASSERT_TRUE(createSecondarySurface(d, 0, kSide, kSide));
        buildNoiseTexels();
        makeUsefulTextures(d);
    }
    // The surface as the target, cleared to transparent black, depth test on.
    void SetUp() override
    {
        GlTest::SetUp();
        RenderDevice* d = &renderDevice;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kSide, kSide);
        ASSERT_TRUE(beginScene(d));
        // The RENDER pass a frame starts with: a pass state another device
        // of an earlier test left (a stencil pass's flat shading, say) is
        // not this device's.
        setRenderState(d, 9, 20);
        setRenderState(d, 9, kSecondary1);
        ASSERT_EQ(d->currentTargetIndex, 0);
        clear();
        setRenderState(d, 1, 1);
    }
    void TearDown() override
    {
        flushQuads(&renderDevice);
        flushLines(&renderDevice);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // Pending quads and lines stay pending.
    static void clear()
    {
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // GL rows of the surface (row 0 the first stored); the natives' y = 0 is the last row.
    static std::vector<uint8_t> glRows()
    {
        flushQuads(&renderDevice);
        flushLines(&renderDevice);
        glBindFramebuffer(GL_FRAMEBUFFER, renderDevice.surfaceFramebuffer[0]);
        std::vector<uint8_t> px(size_t(kSide) * kSide * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    // The surface's pixels, row y counted from the top as the natives place them.
    static std::vector<uint8_t> pixels()
    {
        const std::vector<uint8_t> px = glRows();
        std::vector<uint8_t> top(px.size());
        for (int y = 0; y < kSide; y++)
            std::copy_n(&px[size_t(kSide - 1 - y) * kSide * 4], kSide * 4, &top[size_t(y) * kSide * 4]);
        return top;
    }
    static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) { return &px[(size_t(y) * kSide + x) * 4]; }
};

}  // namespace
