// The eye scene through the render device's batches: the floor grid as one
// 3D line batch ("DIFFUSEONLY"), the virtual screen as one immediate quad
// ("DIFFUSEMDL"), and the state the scene leaves behind.
#include <GL/glew.h>
#include <gtest/gtest.h>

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

}  // namespace
