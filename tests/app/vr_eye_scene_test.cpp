// The eye scene through the render device's batches: the floor grid as one
// 3D line batch ("DIFFUSEONLY"), the virtual screen as one immediate quad
// ("DIFFUSEMDL"), and the state the scene leaves behind.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "app/player_app.h"
#include "app/vr_eye_scene.h"
#include "engine/engine_main.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "tests/render/device/gl_call_log.h"
#include "tests/render/device/gl_context.h"

namespace {

// Draws the eye scene into small GL framebuffers and judges it by the device's counters, by pixels
// read back and by queries on the GL objects. The fixture gives each test a fresh 64x64 colour and
// depth-stencil target, bound and with a scene begun, while the global render device is set up
// once and carries its state from test to test. Tests that compare images fill or create their
// targets first, call drawVrEyeScene, then read the colour back. GL bindings are shared state, so
// helpers work on whatever is bound and callers must bind first.
struct EyeSceneTest : GlTest {
    GLuint framebuffer = 0, colour = 0, depth = 0;
    void SetUp() override
    {
        GlTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before any GL call.
        if (HasFatalFailure()) return;
        static bool initialised = false;
        if (!initialised) {
            // A failed assertion returns before the flag is set, so the next test tries the
            // initialisation again.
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
        // TearDown also runs when SetUp stopped early at the device; the names are then still 0,
        // which the delete calls ignore.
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
    // Each segment has two vertices, so the grid gives 260 and the screen 4, 264 in all.
    EXPECT_EQ(d->drawCounters[kStatVertices], 130 * 2 + 4);
    EXPECT_EQ(d->drawCounters[kStatTriangles], 1 + 2);  // the line batch counts its one index triangle
    // Both batches must be empty on return, or leftover lines or quads would be drawn into the
    // next target.
    EXPECT_EQ(d->lineCount3D, 0);
    EXPECT_EQ(d->quadCount, 0);
    EXPECT_EQ(d->programEffect, builtinEffectNamed("DIFFUSEMDL"));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(d->currentTargetIndex, -1);
    // Element 13 is the y translation, so the scene leaves a world matrix raised by 1 behind it.
    EXPECT_FLOAT_EQ(d->matrices[kWorldMatrix][13], 1.0f);
    // The sizes are still the 64 given to initRenderDevice: drawing an eye must not resize the
    // device.
    EXPECT_EQ(screenSize.width, 64);
    EXPECT_EQ(d->deviceWidth, 64);
    // The virtual screen shows the offscreen image, flipped in v.
    EXPECT_EQ(d->textureStages[0], kScreenTextureNumber);
    EXPECT_FLOAT_EQ(d->immediateQuad.texCoords0[1], 0.99f);
    // The tolerance is absolute because near 0.01 EXPECT_FLOAT_EQ accepts only about 4e-9, less
    // than ordinary rounding of values near 1.
    EXPECT_NEAR(d->immediateQuad.texCoords0[5], 0.01f, 1e-6);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A perspective of half-angle tangent 1.5 looking down -z, as the headset gives it.
VrMatrix perspective()
{
    // A default VrMatrix is the identity, so only the elements that differ are written, including
    // the 1 at element 15 that must become 0 to make w equal -z.
    VrMatrix p;
    const float t = 1.5f, n = 0.1f, f = 6666.0f;
    p[0] = 1 / t;
    p[5] = 1 / t;
    p[10] = -(f + n) / (f - n);
    p[11] = -1;
    // With element 10 this maps z = -n to depth -1 and z = -f to +1: at z = -n clip z comes to -n
    // and w to n.
    p[14] = -2 * f * n / (f - n);
    p[15] = 0;
    return p;
}

TEST_F(EyeSceneTest, TheOffscreenImageKeepsItsCornersOnTheVirtualScreen)
{
    RenderDevice* d = &renderDevice;
    // The device outlives each test, so another test may already have created the target; both
    // places use 256x128, which the quad below relies on.
    if (!d->screenTarget.framebuffer) createScreenTarget(d, 256, 128);
    // The engine draws red into the top-left quarter of its offscreen image.
    setRenderState(d, 38, 1);
    // State 38 set to 1 selects the offscreen image. If it had not, the clear and the quad below
    // would land in another target.
    ASSERT_EQ(d->currentTargetIndex, kScreenTargetIndex);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    std::array<uint8_t, 64> white;
    white.fill(255);
    setTextureImage(d, 1, 4, 4, white.data(), 4, 4, 1);
    setTextureStage0(d, 1);
    // 128x64 is half of the 256x128 image each way, hence one quarter of it; the texture is white,
    // so the red comes from the quad's colour.
    addScreenQuad(d, 0, 0, 128, 64, 0, 0, 1, 1, 1, 0, 0, 1);
    // The quad is only queued until now, so it must be flushed while the offscreen image is still
    // the target.
    flushQuads(d);
    setRenderState(d, 38, 0);
    restorePrimaryTargetState(d);
    // Framebuffer and viewport are set by hand so that the eye lands in the fixture's texture,
    // whatever the offscreen pass left bound.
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

GLint attachmentName(GLenum attachment)
{
    // Asks about the framebuffer bound at the time, so the caller binds the one it means; the
    // result stays 0 if the query fails.
    GLint name = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    return name;
}

TEST_F(EyeSceneTest, EachEyeDrawsIntoItsSubmittedTextureAndBothShareOneDepthStencil)
{
    char name[] = "eyes";
    char* argv[] = {name};
    CMainApplication app(1, argv);
    // The fixture has already created a renderbuffer and a texture of its own, so the log is
    // emptied to count only what the two calls below do.
    glcalls::reset();
    ASSERT_TRUE(app.createEyeFramebuffer(64, 48, &app.eyeFramebuffers[0]));
    ASSERT_TRUE(app.createEyeFramebuffer(64, 48, &app.eyeFramebuffers[1]));
    // One depth-stencil and one colour texture an eye, nothing else.
    EXPECT_EQ(glcalls::count("glGenRenderbuffers"), 1) << glcalls::log();
    EXPECT_EQ(glcalls::count("glTexImage2D"), 2) << glcalls::log();
    const GLuint depth = app.eyeFramebuffers[0].depthStencil;
    // With a name of 0 the comparisons below could match without any depth-stencil existing.
    ASSERT_NE(depth, 0u);
    GLint rw = 0, rh = 0, format = 0;
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &rw);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &rh);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
    EXPECT_EQ(rw, 64);
    EXPECT_EQ(rh, 48);
    EXPECT_EQ(format, GL_DEPTH24_STENCIL8);
    for (const EyeFramebuffer& fb : app.eyeFramebuffers) {
        // One framebuffer serves for drawing and for submitting, and there is no separate render
        // texture, so no copy is needed after the draw.
        EXPECT_EQ(fb.renderFramebuffer, fb.resolveFramebuffer);
        EXPECT_EQ(fb.renderTexture, 0u);
        EXPECT_EQ(fb.depthStencil, depth);
        glBindFramebuffer(GL_FRAMEBUFFER, fb.resolveFramebuffer);
        EXPECT_EQ(attachmentName(GL_COLOR_ATTACHMENT0), GLint(fb.resolveTexture));
        EXPECT_EQ(attachmentName(GL_DEPTH_ATTACHMENT), GLint(depth));
        EXPECT_EQ(attachmentName(GL_STENCIL_ATTACHMENT), GLint(depth));
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        GLint w = 0, h = 0, internal = 0;
        glBindTexture(GL_TEXTURE_2D, fb.resolveTexture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
        EXPECT_EQ(internal, GL_RGBA8);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (EyeFramebuffer& fb : app.eyeFramebuffers) {
        // Deleting the resolve framebuffer is enough, as the render name is the same object; the
        // shared depth-stencil is deleted once, after the loop.
        glDeleteFramebuffers(1, &fb.resolveFramebuffer);
        glDeleteTextures(1, &fb.resolveTexture);
    }
    glDeleteRenderbuffers(1, &depth);
}

// One eye view drawn into the bound w x h framebuffer; its colour texture's pixels.
std::vector<uint8_t> drawEye(GLuint framebuffer, GLuint texture, const VrMatrix& view, int eye)
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, 64, 48);
    const VrMatrix projection = perspective();
    // Nothing is cleared here, so depths left by an earlier eye would show in the pixels unless
    // the scene clears them itself.
    drawVrEyeScene(projection, view, projection, eye);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<uint8_t> pixels(64 * 48 * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    // A row is 64 * 4 = 256 bytes, a multiple of 4, so no padding is added and the image fills the
    // 12288 byte vector exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

TEST_F(EyeSceneTest, TheSecondEyeOverTheSharedDepthStencilShowsWhatATargetOfItsOwnWouldHaveCopied)
{
    RenderDevice* d = &renderDevice;
    if (!d->screenTarget.framebuffer) createScreenTarget(d, 256, 128);
    VrMatrix left, right;
    left[12] = 0.4f;  // the two views differ, so the first eye leaves other depths than the second draws
    right[12] = -0.4f;
    right[13] = 0.3f;

    // The former targets: a render texture with a depth-stencil of its own,
    // copied into the submitted texture after the draw.
    GLuint render = 0, renderColour = 0, renderDepth = 0, resolve = 0, resolveColour = 0;
    glGenFramebuffers(1, &render);
    glBindFramebuffer(GL_FRAMEBUFFER, render);
    glGenRenderbuffers(1, &renderDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, renderDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 64, 48);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderDepth);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderDepth);
    glGenTextures(1, &renderColour);
    glBindTexture(GL_TEXTURE_2D, renderColour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 48, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, renderColour, 0);
    glGenFramebuffers(1, &resolve);
    glBindFramebuffer(GL_FRAMEBUFFER, resolve);
    glGenTextures(1, &resolveColour);
    glBindTexture(GL_TEXTURE_2D, resolveColour);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The texture has a single level, so the level range is cut to 0 to keep it complete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 48, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolveColour, 0);
    auto formerWay = [&](const VrMatrix& view, int eye) {
        // Only the draw matters here; the returned pixels are dropped because the reference is
        // what arrives in the resolve texture.
        drawEye(render, renderColour, view, eye);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, render);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolve);
        // Source and destination have the same size, so GL_LINEAR blends nothing and each pixel is
        // copied one to one.
        glBlitFramebuffer(0, 0, 64, 48, 0, 0, 64, 48, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        std::vector<uint8_t> pixels(64 * 48 * 4);
        glBindTexture(GL_TEXTURE_2D, resolveColour);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };
    // The right eye goes first so that its reference is drawn before the left eye has put any
    // depths in this buffer. Each result is a copy in memory, so the next call may overwrite the
    // textures.
    const std::vector<uint8_t> formerRight = formerWay(right, 1);
    const std::vector<uint8_t> formerLeft = formerWay(left, 0);

    char name[] = "eyes";
    char* argv[] = {name};
    CMainApplication app(1, argv);
    ASSERT_TRUE(app.createEyeFramebuffer(64, 48, &app.eyeFramebuffers[0]));
    ASSERT_TRUE(app.createEyeFramebuffer(64, 48, &app.eyeFramebuffers[1]));
    const EyeFramebuffer& e0 = app.eyeFramebuffers[0];
    const EyeFramebuffer& e1 = app.eyeFramebuffers[1];
    // Drawing to the render framebuffer and reading the resolve texture without a blit works only
    // because both names belong to one framebuffer.
    const std::vector<uint8_t> nowLeft = drawEye(e0.renderFramebuffer, e0.resolveTexture, left, 0);
    // Drawn second, over the depth-stencil the left eye has just used; this is the case under
    // test.
    const std::vector<uint8_t> nowRight = drawEye(e1.renderFramebuffer, e1.resolveTexture, right, 1);
    // If both views gave the same picture, an eye showing the other's image would pass unnoticed.
    EXPECT_NE(formerLeft, formerRight);
    size_t lit = 0;
    // Steps from pixel to pixel and looks at the red byte; a count of 0 would mean the comparisons
    // below merely match black with black.
    for (size_t i = 0; i < formerRight.size(); i += 4) lit += formerRight[i] != 0;
    EXPECT_GT(lit, 0u) << "the grid reaches the eye";
    EXPECT_EQ(nowLeft, formerLeft);
    EXPECT_EQ(nowRight, formerRight);

    GLuint framebuffers[] = {render, resolve, e0.resolveFramebuffer, e1.resolveFramebuffer};
    GLuint textures[] = {renderColour, resolveColour, e0.resolveTexture, e1.resolveTexture};
    // Both eyes hold the same depth-stencil name, so it is listed once, through the first eye.
    GLuint renderbuffers[] = {renderDepth, e0.depthStencil};
    glDeleteFramebuffers(4, framebuffers);
    glDeleteTextures(4, textures);
    glDeleteRenderbuffers(2, renderbuffers);
    // GL keeps an error until it is read, so this also catches one raised by earlier calls in the
    // test.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
