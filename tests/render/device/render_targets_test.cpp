// Render targets read back through GL: surface sizes and pixels, the screen
// target, the quirks callers rely on, and the values the setters refuse.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "render/device/render_device.h"
#include "tests/render/device/gl_call_log.h"
#include "tests/render/device/gl_context.h"

namespace {

struct TargetTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();

    // Surfaces 0 to count - 1 at the given side, made by the first initialisation.
    void makeSurfaces(int count, int side)
    {
        for (int i = 0; i < count; i++) setSecondarySurfaceSize(d, kSecondary1 + i, side);
        setRenderState(d, 8, kSecondary1 + count - 1);
        ASSERT_EQ(initRenderDevice(d, 640, 512), 1);
    }
    std::vector<uint8_t> readBack(int constant, int* w, int* h)
    {
        uint8_t* pixels = nullptr;
        readSecondarySurfacePixels(d, constant, &pixels, w, h);
        std::vector<uint8_t> out;
        if (pixels) out.assign(pixels, pixels + size_t(*w) * size_t(*h) * 4);
        std::free(pixels);
        return out;
    }
    void TearDown() override
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        for (int i = 0; i < kSecondarySurfaceCount; i++) freeSecondarySurface(d, i);
        ScreenTarget& t = d->screenTarget;
        if (t.framebuffer) glDeleteFramebuffers(1, &t.framebuffer);
        if (t.colour) glDeleteTextures(1, &t.colour);
        if (t.depthStencil) glDeleteRenderbuffers(1, &t.depthStencil);
        freeTextureManager(d->ownSceneManager);
        processDevice = nullptr;
    }
};

GLint boundFramebuffer()
{
    GLint fb = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    return fb;
}

std::vector<GLint> glViewportNow()
{
    std::vector<GLint> v(4);
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

TEST_F(TargetTest, ClearedSurfaceReadsBackItsSizeAndColour)
{
    makeSurfaces(2, 8);
    setRenderState(d, 9, kSecondary1 + 1);
    EXPECT_EQ(boundFramebuffer(), GLint(d->surfaceFramebuffer[1]));
    EXPECT_EQ(glViewportNow(), (std::vector<GLint>{0, 0, 8, 8}));
    EXPECT_EQ(d->currentTargetIndex, 1);
    EXPECT_EQ(getDeviceOption(d, 74), kSecondary1 + 1);
    EXPECT_EQ(getRenderTargetWidth(d), 8);
    EXPECT_EQ(getRenderTargetHeight(d), 8);
    EXPECT_FALSE(isRenderingToPrimary(d));
    clearColorDepthRGBA(d, 1.0f, 0.0f, 0.5f, 1.0f);
    EXPECT_TRUE(d->colourCleared);
    int w = 0, h = 0;
    std::vector<uint8_t> pixels = readBack(kSecondary1 + 1, &w, &h);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 8);
    for (int k = 0; k < 64; k++) {
        EXPECT_EQ(pixels[k * 4 + 0], 255) << k;
        EXPECT_EQ(pixels[k * 4 + 1], 0) << k;
        EXPECT_NEAR(pixels[k * 4 + 2], 128, 1) << k;
        EXPECT_EQ(pixels[k * 4 + 3], 255) << k;
    }
}

TEST_F(TargetTest, ReadbackGivesTheTopRowFirst)
{
    makeSurfaces(1, 2);
    // GL's rows bottom first: red, red; then green, blue.
    const uint8_t glRows[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    glBindTexture(GL_TEXTURE_2D, textureNumberGlName(d, -1));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, glRows);
    int w = 0, h = 0;
    std::vector<uint8_t> pixels = readBack(kSecondary1, &w, &h);
    const std::vector<uint8_t> topFirst = {0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(pixels, topFirst);
}

TEST_F(TargetTest, ScreenTargetBindsAsSurface13)
{
    makeSurfaces(14, 8);
    createScreenTarget(d, 32, 16);
    ASSERT_NE(d->screenTarget.framebuffer, 0u);
    setRenderState(d, 38, 1);
    EXPECT_EQ(boundFramebuffer(), GLint(d->screenTarget.framebuffer));
    EXPECT_EQ(glViewportNow(), (std::vector<GLint>{0, 0, 32, 16}));
    EXPECT_EQ(d->primaryFramebuffer, d->screenTarget.framebuffer);
    EXPECT_EQ(getDeviceOption(d, 74), kRenderPrimary);
    // While the screen target is bound the device answers for SECONDARY14.
    EXPECT_EQ(d->currentTargetIndex, 13);
    EXPECT_EQ(getRenderTargetWidth(d), 8);
    EXPECT_EQ(getRenderTargetHeight(d), 8);
    EXPECT_FALSE(isRenderingToPrimary(d));
    EXPECT_EQ(textureNumberGlName(d, kScreenTextureNumber), d->screenTarget.colour);
    // PRIMARY now binds the screen target; (38, 0) gives the default framebuffer back, without a GL call.
    setRenderState(d, 9, kRenderPrimary);
    EXPECT_EQ(boundFramebuffer(), GLint(d->screenTarget.framebuffer));
    EXPECT_TRUE(isRenderingToPrimary(d));
    glcalls::reset();
    setRenderState(d, 38, 0);
    EXPECT_EQ(glcalls::total(), 0) << glcalls::log();
    EXPECT_EQ(d->primaryFramebuffer, d->defaultFramebuffer);
}

TEST_F(TargetTest, ScissorClearOfAQuadrantLandsWhereTheTwoDimensionalMatricesPutIt)
{
    const int W = 64, H = 32;
    makeSurfaces(1, 8);
    createScreenTarget(d, W, H);
    setRenderState(d, 38, 1);
    clearColorDepthRGBA(d, 0, 0, 1, 1);

    // Where the 2D top-left quadrant, (0, 0) to (W/2, H/2) with y down, lands
    // in GL window coordinates: a corner is placed around the target's centre
    // (mirrored in y on an offscreen target), then the 2D projection and the viewport.
    const Matrix4& screen = d->matrices[kScreenMatrix];
    const Matrix4& p = d->projection2D;
    auto window = [&](float x, float y, float* wx, float* wy) {
        float X = x - screen[12];
        float Y = (-screen[13] + 2 * screen[5]) - y;
        float ndcX = X * p[0] + p[12], ndcY = Y * p[5] + p[13];
        *wx = (ndcX + 1) / 2 * float(W);
        *wy = (ndcY + 1) / 2 * float(H);
    };
    float x0, y0, x1, y1;
    window(0, 0, &x0, &y0);
    window(W / 2.0f, H / 2.0f, &x1, &y1);
    int left = int(std::min(x0, x1)), right = int(std::max(x0, x1));
    int bottom = int(std::min(y0, y1)), top = int(std::max(y0, y1));
    // 2D top is GL top on the screen target.
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, W / 2);
    EXPECT_EQ(bottom, H / 2);
    EXPECT_EQ(top, H);

    glEnable(GL_SCISSOR_TEST);
    glScissor(left, bottom, right - left, top - bottom);
    clearColorDepthRGBA(d, 1, 0, 0, 1);
    glDisable(GL_SCISSOR_TEST);

    std::vector<uint8_t> gl(size_t(W) * H * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
    for (int row = 0; row < H; row++)
        for (int col = 0; col < W; col++) {
            bool red = col >= left && col < right && row >= bottom && row < top;
            const uint8_t* px = &gl[(size_t(row) * W + col) * 4];
            ASSERT_EQ(px[0], red ? 255 : 0) << "GL row " << row << " column " << col;
            ASSERT_EQ(px[2], red ? 0 : 255) << "GL row " << row << " column " << col;
        }
}

TEST_F(TargetTest, SecondaryConstantsAsTextureNumbers)
{
    struct Case {
        int constant, number;
    } cases[] = {
        {kSecondary1, -1},        // SECONDARY1
        {kSecondary1 + 1, -2},    // SECONDARY2
        {kSecondary1 + 13, -14},  // SECONDARY14
        {kSecondary1 + 23, -24},  // SECONDARY24
        {kSecondary1 + 24, -1},   // not a SECONDARY constant: the same -1 as SECONDARY1
        {kSecondary1 - 1, -1},   {13, -1}, {INT_MIN, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(secondarySurfaceTexture(c.constant), c.number) << c.constant;
}

TEST_F(TargetTest, TextureNumbersNameTargetsAndSlots)
{
    makeSurfaces(2, 4);
    createScreenTarget(d, 8, 8);
    EXPECT_EQ(textureNumberGlName(d, -666), d->screenTarget.colour);
    for (int i : {0, 1}) {
        uint32_t name = textureNumberGlName(d, -(i + 1));  // the first use makes the surface
        EXPECT_NE(name, 0u) << i;
        EXPECT_EQ(name, d->surfaceColour[i]) << i;
        EXPECT_EQ(textureNumberGlName(d, -(i + 1)), name) << i;
    }
    EXPECT_EQ(textureNumberGlName(d, -3), 0u);  // never made
    EXPECT_EQ(textureNumberGlName(d, -25), 0u);
    EXPECT_EQ(textureNumberGlName(d, INT_MIN), 0u);
    EXPECT_EQ(textureNumberGlName(d, 5), 0u);  // an empty slot
    const uint8_t white[4] = {255, 255, 255, 255};
    setTextureImage(d, 5, 1, 1, white, 1, 1, 0);
    EXPECT_EQ(textureNumberGlName(d, 5), getTextureSlot(d->sceneManager, 5)->glName);
    EXPECT_EQ(textureNumberGlName(d, 4096), 0u);
}

TEST_F(TargetTest, SettersReadbackAndBindsRefuseOtherValues)
{
    makeSurfaces(2, 4);
    d->surfaceSizesChanged = false;
    std::vector<int> sizes(d->surfaceSize, d->surfaceSize + kSecondarySurfaceCount);
    for (int bad : {kSecondary1 - 1, kSecondary1 + 24, 0, -5, INT_MAX}) {
        setSecondarySurfaceSize(d, bad, 99);
        setSecondarySurfaceSizeWH(d, bad, 99, 77);
        int w = -1, h = -1;
        EXPECT_TRUE(readBack(bad, &w, &h).empty()) << bad;
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }
    EXPECT_EQ(std::vector<int>(d->surfaceSize, d->surfaceSize + kSecondarySurfaceCount), sizes);
    EXPECT_FALSE(d->surfaceSizesChanged);

    // A surface that was never made reads back nothing and does not bind.
    int w = -1, h = -1;
    EXPECT_TRUE(readBack(kSecondary1 + 5, &w, &h).empty());
    setRenderState(d, 9, kSecondary1 + 1);
    glcalls::reset();
    setRenderState(d, 9, kSecondary1 + 5);
    setRenderState(d, 9, kSecondary1 + 24);
    setRenderState(d, 8, kSecondary1 + 24);
    EXPECT_EQ(glcalls::count("glBindFramebuffer"), 0) << glcalls::log();
    EXPECT_EQ(d->currentTargetIndex, 1);
    EXPECT_EQ(d->secondarySurfaceCount, 2);
    EXPECT_EQ(boundFramebuffer(), GLint(d->surfaceFramebuffer[1]));
}

TEST_F(TargetTest, FreedSurfacesForgetTheirNames)
{
    makeSurfaces(1, 4);
    ASSERT_TRUE(ensureSecondarySurface(d, 0));
    freeSecondarySurface(d, 0);
    EXPECT_EQ(d->surfaceFramebuffer[0], 0u);
    EXPECT_EQ(d->surfaceColour[0], 0u);
    EXPECT_EQ(d->surfaceDepthStencil[0], 0u);
    // GL may hand the freed names out again; a second free must not delete them.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    freeSecondarySurface(d, 0);
    EXPECT_TRUE(glIsTexture(texture));
    glDeleteTextures(1, &texture);
    // A freed surface no longer binds, and frees out of range do nothing.
    glcalls::reset();
    setRenderState(d, 9, kSecondary1);
    freeSecondarySurface(d, -1);
    freeSecondarySurface(d, kSecondarySurfaceCount);
    EXPECT_EQ(glcalls::count("glBindFramebuffer"), 0);
    // Made again at a new size, without the cap of the first creation.
    setSecondarySurfaceSizeWH(d, kSecondary1 + 3, 2048, 1024);
    EXPECT_TRUE(d->surfaceSizesChanged);
    EXPECT_TRUE(createSecondarySurface(d, 0, 16, 8));
    EXPECT_EQ(d->surfaceWidth[0], 16);
    EXPECT_EQ(d->surfaceHeight[0], 8);
    EXPECT_TRUE(ensureSecondarySurface(d, 0));
    EXPECT_NE(d->surfaceFramebuffer[0], 0u);
    EXPECT_TRUE(createSecondarySurface(d, kSecondarySurfaceCount, 16, 8));  // nothing made
}

TEST_F(TargetTest, FirstCreationMakesSurfacesSquare)
{
    setSecondarySurfaceSizeWH(d, kSecondary1 + 3, 2048, 1024);  // SECONDARY4
    setRenderState(d, 8, kSecondary1 + 3);
    ASSERT_EQ(initRenderDevice(d, 640, 512), 1);
    EXPECT_EQ(d->surfaceWidth[3], 2048);
    EXPECT_EQ(d->surfaceHeight[3], 2048);
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, textureNumberGlName(d, -4));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 2048);
    EXPECT_EQ(h, 2048);
}

// Surfaces are recorded at the first initialisation and made on their first
// bind, draw or read, each at its size with the formats of every target.
TEST_F(TargetTest, SurfacesAreMadeOnFirstUseAndNotBefore)
{
    glcalls::reset();
    makeSurfaces(3, 16);
    // (The first initialisation makes the fallback textures, but no target.)
    EXPECT_EQ(glcalls::count("glGenFramebuffers"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glGenRenderbuffers"), 0);
    for (int i = 0; i < kSecondarySurfaceCount; i++) EXPECT_EQ(d->surfaceColour[i], 0u) << i;
    // Reading the properties allocates nothing.
    glcalls::reset();
    setRenderState(d, 9, kRenderPrimary);
    EXPECT_EQ(d->secondarySurfaceCount, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(d->surfaceWidth[i], 16);
        EXPECT_EQ(d->surfaceHeight[i], 16);
        EXPECT_EQ(d->surfaceColour[i], 0u);
    }
    EXPECT_EQ(getRenderTargetWidth(d), getRenderTargetWidth(d));
    EXPECT_EQ(glcalls::count("glGenTextures") + glcalls::count("glGenFramebuffers"), 0) << glcalls::log();

    // Each first use makes one surface: a bind, a texture lookup, a readback.
    struct Use {
        const char* what;
        int index;
        void (*use)(RenderDevice*);
    } uses[] = {
        {"bind", 1, [](RenderDevice* d) { setRenderState(d, 9, kSecondary1 + 1); }},
        {"texture", 0, [](RenderDevice* d) { textureNumberGlName(d, -1); }},
        {"readback", 2,
         [](RenderDevice* d) {
             uint8_t* pixels = nullptr;
             int w = 0, h = 0;
             readSecondarySurfacePixels(d, kSecondary1 + 2, &pixels, &w, &h);
             std::free(pixels);
         }},
    };
    for (const Use& u : uses) {
        glBindTexture(GL_TEXTURE_2D, 0);
        glcalls::reset();
        u.use(d);
        EXPECT_EQ(glcalls::count("glGenFramebuffers"), 1) << u.what;
        EXPECT_EQ(glcalls::count("glGenTextures"), 1) << u.what;
        EXPECT_EQ(glcalls::count("glGenRenderbuffers"), 1) << u.what;
        EXPECT_EQ(glcalls::count("glTexImage2D"), 1) << u.what;
        EXPECT_EQ(glcalls::lastArguments("glTexImage2D"), (std::vector<double>{0, GL_RGBA, 16, 16})) << u.what;
        EXPECT_NE(d->surfaceFramebuffer[u.index], 0u) << u.what;
        GLint w = 0, h = 0, format = 0, depth = 0, stencil = 0;
        glBindTexture(GL_TEXTURE_2D, d->surfaceColour[u.index]);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        EXPECT_EQ(w, 16) << u.what;
        EXPECT_EQ(h, 16) << u.what;
        EXPECT_EQ(format, GL_RGBA) << u.what;  // as requested, and as every target is made
        glBindRenderbuffer(GL_RENDERBUFFER, d->surfaceDepthStencil[u.index]);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_DEPTH_SIZE, &depth);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_STENCIL_SIZE, &stencil);
        EXPECT_EQ(depth, 24) << u.what;
        EXPECT_EQ(stencil, 8) << u.what;
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    // A second use makes nothing more, and a lookup keeps the caller's bindings.
    glBindTexture(GL_TEXTURE_2D, 0);
    glcalls::reset();
    setRenderState(d, 9, kSecondary1);
    textureNumberGlName(d, -2);
    EXPECT_EQ(glcalls::count("glGenTextures") + glcalls::count("glGenFramebuffers"), 0) << glcalls::log();
    EXPECT_EQ(boundFramebuffer(), GLint(d->surfaceFramebuffer[0]));
}

// Bad numbers and surfaces never created make nothing, and a freed surface
// that was never used is forgotten.
TEST_F(TargetTest, BadNumbersAndUnusedSurfacesMakeNothing)
{
    makeSurfaces(2, 8);
    glcalls::reset();
    for (int bad : {-25, -3, INT_MIN}) textureNumberGlName(d, bad);
    for (int bad : {kSecondary1 + 5, kSecondary1 + 24, kSecondary1 - 1}) {
        setRenderState(d, 9, bad);
        uint8_t* pixels = nullptr;
        int w = -1, h = -1;
        readSecondarySurfacePixels(d, bad, &pixels, &w, &h);
        EXPECT_EQ(pixels, nullptr) << bad;
    }
    for (int bad : {-1, 2, kSecondarySurfaceCount, INT_MAX}) EXPECT_FALSE(ensureSecondarySurface(d, bad)) << bad;
    freeSecondarySurface(d, 1);
    setRenderState(d, 9, kSecondary1 + 1);
    EXPECT_EQ(textureNumberGlName(d, -2), 0u);
    EXPECT_EQ(glcalls::count("glGenFramebuffers") + glcalls::count("glGenTextures"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glDeleteTextures") + glcalls::count("glDeleteFramebuffers"), 0);
}

TEST_F(TargetTest, PrimarySizesComeFromTheViewportOfTheSceneStart)
{
    makeSurfaces(1, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 40, 30);
    EXPECT_TRUE(beginScene(d));
    EXPECT_EQ(getRenderTargetWidth(d), 40);
    EXPECT_EQ(getRenderTargetHeight(d), 30);
    d->fboAvailable = false;
    EXPECT_EQ(getRenderTargetWidth(d), 640);
    EXPECT_EQ(getRenderTargetHeight(d), 512);
    d->fboAvailable = true;
    // Back from a surface: the screen matrix is rebuilt for the device size.
    setRenderState(d, 9, kSecondary1);
    restorePrimaryTargetState(d);
    EXPECT_EQ(d->currentTargetIndex, -1);
    const Matrix4& s = d->matrices[kScreenMatrix];
    EXPECT_EQ(s[0], 320.0f);
    EXPECT_EQ(s[12], 320.0f);
    EXPECT_EQ(s[5], 256.0f);
    EXPECT_EQ(s[13], 256.0f);
}

}  // namespace

namespace {

// The level-0 size and internal format of a texture, the 2D binding put back.
std::array<GLint, 3> textureLevelZero(GLuint texture)
{
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    std::array<GLint, 3> level{};
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level[0]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &level[1]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &level[2]);
    glBindTexture(GL_TEXTURE_2D, GLuint(bound));
    return level;
}

}  // namespace

// The screen target's storage is made at the first bind for drawing and not
// before: creating the target makes its framebuffer and its colour texture
// with a 1 x 1 cleared image (sampled, it reads the zeros the whole one
// would), sampling the colour makes nothing, and the first (38, 1) gives the
// same texture name its RGBA image of the target's size and attaches a
// GL_DEPTH24_STENCIL8 renderbuffer of that size as depth and stencil (24
// depth and 8 stencil bits bound), the caller's bindings put back. A second
// bind makes nothing more.
TEST_F(TargetTest, TheScreenTargetsStorageIsMadeAtItsFirstBindForDrawing)
{
    glcalls::reset();
    createScreenTarget(d, 32, 16);
    ScreenTarget& t = d->screenTarget;
    ASSERT_NE(t.framebuffer, 0u);
    ASSERT_NE(t.colour, 0u);
    EXPECT_EQ(t.depthStencil, 0u);
    EXPECT_EQ(glcalls::count("glGenRenderbuffers"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glRenderbufferStorage"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glTexImage2D"), 1) << glcalls::log();
    EXPECT_EQ(textureLevelZero(t.colour), (std::array<GLint, 3>{1, 1, GL_RGBA}));
    {
        uint8_t texel[4] = {1, 2, 3, 4};
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, t.colour);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        EXPECT_EQ(std::vector<int>(texel, texel + 4), (std::vector<int>{0, 0, 0, 0}));
    }
    const uint32_t colourName = t.colour;
    glcalls::reset();
    EXPECT_EQ(textureNumberGlName(d, kScreenTextureNumber), t.colour);
    EXPECT_EQ(glcalls::count("glGenRenderbuffers"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glTexImage2D"), 0) << glcalls::log();

    GLint texture = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glcalls::reset();
    setRenderState(d, 38, 1);
    EXPECT_EQ(glcalls::count("glGenRenderbuffers"), 1) << glcalls::log();
    EXPECT_EQ(glcalls::count("glTexImage2D"), 1) << glcalls::log();
    EXPECT_EQ(t.colour, colourName);
    EXPECT_EQ(textureLevelZero(t.colour), (std::array<GLint, 3>{32, 16, GL_RGBA}));
    GLint colourAttached = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &colourAttached);
    EXPECT_EQ(GLuint(colourAttached), t.colour);
    ASSERT_NE(t.depthStencil, 0u);
    GLint renderbuffer = 0, rw = 0, rh = 0, format = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depthStencil);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &rw);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &rh);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer));
    EXPECT_EQ(rw, 32);
    EXPECT_EQ(rh, 16);
    EXPECT_EQ(format, GL_DEPTH24_STENCIL8);
    EXPECT_NE(GLuint(renderbuffer), t.depthStencil) << "the caller's renderbuffer binding is put back";
    EXPECT_EQ(boundFramebuffer(), GLint(t.framebuffer));
    GLint depthName = 0, stencilName = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &depthName);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &stencilName);
    EXPECT_EQ(GLuint(depthName), t.depthStencil);
    EXPECT_EQ(GLuint(stencilName), t.depthStencil);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    GLint bits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &bits);
    EXPECT_EQ(bits, 24);
    glGetIntegerv(GL_STENCIL_BITS, &bits);
    EXPECT_EQ(bits, 8);
    GLint textureAfter = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &textureAfter);
    EXPECT_EQ(textureAfter, texture);

    setRenderState(d, 38, 0);
    const uint32_t made = t.depthStencil;
    glcalls::reset();
    setRenderState(d, 38, 1);
    EXPECT_EQ(glcalls::count("glGenRenderbuffers"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glTexImage2D"), 0) << glcalls::log();
    EXPECT_EQ(t.depthStencil, made);
    setRenderState(d, 38, 0);
}
