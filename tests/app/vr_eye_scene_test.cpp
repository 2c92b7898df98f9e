// The eye scene through the render device's batches: the floor grid as one
// 3D line batch ("DIFFUSEONLY"), the virtual screen as one immediate quad
// ("DIFFUSEMDL"), and the state the scene leaves behind.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "app/vr_eye_scene.h"
#include "engine/engine_main.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "tests/render/device/gl_context.h"

namespace {

struct EyeSceneTest : GlTest {
    GLuint framebuffer = 0, colour = 0, depth = 0;
    void SetUp() override
    {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        static bool initialised = false;
        if (!initialised) {
            ASSERT_EQ(initRenderDevice(&renderDevice, 64, 64), 1);
            initialised = true;
        }
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 64, 64);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
        glViewport(0, 0, 64, 64);
        ASSERT_TRUE(beginScene(&renderDevice));  // what the previous eye recorded
    }
    void TearDown() override
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &depth);
        glDeleteTextures(1, &colour);
    }
};

TEST_F(EyeSceneTest, GridAndScreenDrawThroughTheBatches)
{
    RenderDevice* d = &renderDevice;
    VrMatrix projection, view;
    EXPECT_EQ(drawVrEyeScene(projection, view, projection, 0), 0);
    // 130 segments in one line batch, then the four corners of the screen.
    EXPECT_EQ(d->drawCounters[kStatDrawCalls], 2);
    EXPECT_EQ(d->drawCounters[kStatVertices], 130 * 2 + 4);
    EXPECT_EQ(d->drawCounters[kStatTriangles], 1 + 2);  // the line batch counts its one index triangle
    EXPECT_EQ(d->lineCount3D, 0);
    EXPECT_EQ(d->quadCount, 0);
    EXPECT_EQ(d->programEffect, builtinEffectNamed("DIFFUSEMDL"));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(d->currentTargetIndex, -1);
    EXPECT_FLOAT_EQ(d->matrices[kWorldMatrix][13], 1.0f);
    EXPECT_EQ(screenSize.width, 64);
    EXPECT_EQ(d->deviceWidth, 64);
    // The virtual screen shows the offscreen image, flipped in v.
    EXPECT_EQ(d->textureStages[0], kScreenTextureNumber);
    EXPECT_FLOAT_EQ(d->immediateQuad.texCoords0[1], 0.99f);
    EXPECT_NEAR(d->immediateQuad.texCoords0[5], 0.01f, 1e-6);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A perspective of half-angle tangent 1.5 looking down -z, as the headset gives it.
VrMatrix perspective()
{
    VrMatrix p;
    const float t = 1.5f, n = 0.1f, f = 6666.0f;
    p[0] = 1 / t;
    p[5] = 1 / t;
    p[10] = -(f + n) / (f - n);
    p[11] = -1;
    p[14] = -2 * f * n / (f - n);
    p[15] = 0;
    return p;
}

TEST_F(EyeSceneTest, TheOffscreenImageKeepsItsCornersOnTheVirtualScreen)
{
    RenderDevice* d = &renderDevice;
    if (!d->screenTarget.framebuffer) createScreenTarget(d, 256, 128);
    // The engine draws red into the top-left quarter of its offscreen image.
    setRenderState(d, 38, 1);
    ASSERT_EQ(d->currentTargetIndex, kScreenTargetIndex);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    std::array<uint8_t, 64> white;
    white.fill(255);
    setTextureImage(d, 1, 4, 4, white.data(), 4, 4, 1);
    setTextureStage0(d, 1);
    addScreenQuad(d, 0, 0, 128, 64, 0, 0, 1, 1, 1, 0, 0, 1);
    flushQuads(d);
    setRenderState(d, 38, 0);
    restorePrimaryTargetState(d);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, 64, 64);
    ASSERT_TRUE(beginScene(d));
    VrMatrix view, projection = perspective();
    drawVrEyeScene(projection, view, projection, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    auto pixel = [](int x, int y) {  // GL rows, bottom first
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The screen spans x 0.16 to 0.84 and y (from the bottom) 0.27 to 0.81 of the eye.
    EXPECT_EQ(pixel(20, 46), (std::array<int, 3>{255, 0, 0}));  // top-left quarter
    EXPECT_EQ(pixel(44, 46), (std::array<int, 3>{0, 0, 0}));    // top-right
    EXPECT_EQ(pixel(20, 24), (std::array<int, 3>{0, 0, 0}));    // bottom-left
    EXPECT_EQ(pixel(44, 24), (std::array<int, 3>{0, 0, 0}));    // bottom-right
}

}  // namespace
