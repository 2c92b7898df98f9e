// Texture managers and device textures, read back through GL: resampling,
// fitting, mipmap levels, groups, shared slots, slot order and refused values.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "render/device/held_textures.h"
#include "render/device/render_device.h"
#include "tests/render/device/gl_call_log.h"
#include "tests/render/device/gl_context.h"

namespace {

// A source whose pixel (column, row) holds its own position: the bytes are
// (column, row, column + row, 77) modulo 256.
std::vector<uint8_t> positionImage(int w, int h)
{
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(x + y);
            p[3] = 77;
        }
    return pixels;
}

std::vector<uint8_t> solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (size_t k = 0; k < pixels.size(); k += 4) {
        pixels[k] = r;
        pixels[k + 1] = g;
        pixels[k + 2] = b;
        pixels[k + 3] = a;
    }
    return pixels;
}

// Level 0 of a GL texture as RGBA, bottom row first as GL stores it (rows in
// the order the source gave them).
std::vector<uint8_t> textureLevel0(uint32_t name, int* w = nullptr, int* h = nullptr)
{
    GLint tw = 0, th = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    std::vector<uint8_t> pixels(size_t(tw) * th * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    if (w) *w = tw;
    if (h) *h = th;
    return pixels;
}

GLint textureParameter(uint32_t name, GLenum parameter)
{
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexParameteriv(GL_TEXTURE_2D, parameter, &v);
    return v;
}

struct TextureTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();
    GLuint drawFramebuffer = 0, drawColour = 0;

    uint32_t glNameOf(int n)
    {
        DeviceTexture* t = getTextureSlot(d->sceneManager, n);
        return t ? t->glName : 0;
    }
    // Draws GL texture `name` over an 8 x 8 target with fixed-function GL and
    // returns the centre pixel, as a draw of the slot would see the texture.
    std::vector<uint8_t> drawAndReadCentre(uint32_t name)
    {
        std::vector<uint8_t> all = drawAndRead(name);
        return std::vector<uint8_t>(all.begin() + (4 * 8 + 4) * 4, all.begin() + (4 * 8 + 4) * 4 + 4);
    }
    // The whole 8 x 8 target after the draw.
    std::vector<uint8_t> drawAndRead(uint32_t name)
    {
        if (!drawFramebuffer) {
            glGenTextures(1, &drawColour);
            glBindTexture(GL_TEXTURE_2D, drawColour);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glGenFramebuffers(1, &drawFramebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, drawColour, 0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, drawFramebuffer);
        glViewport(0, 0, 8, 8);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glUseProgram(0);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glActiveTexture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 0);
        glVertex2f(1, -1);
        glTexCoord2f(1, 1);
        glVertex2f(1, 1);
        glTexCoord2f(0, 1);
        glVertex2f(-1, 1);
        glEnd();
        std::vector<uint8_t> all(8 * 8 * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return all;
    }
    void TearDown() override
    {
        if (drawFramebuffer) glDeleteFramebuffers(1, &drawFramebuffer);
        if (drawColour) glDeleteTextures(1, &drawColour);
        freeTextureManager(d->ownSceneManager);
        freeTextureManager(d->ownLightmapManager);
    }
};

TEST(TextureResampling, NearestNeighbourInFixedPoint)
{
    // Against an exact nearest neighbour of our own, column floor(x sw / w) and
    // row floor(y sh / h). The 8.8 step is truncated, so where it is not exact
    // the column may lag the exact one by one source pixel, never lead it.
    struct Case {
        int sw, sh, w, h;
        bool stepExact;  // sw x 256 divisible by w
    } cases[] = {
        {8, 6, 4, 3, true},   {3, 3, 6, 6, true},    {4, 4, 4, 4, true},        {16, 2, 64, 8, true},
        {10, 7, 3, 5, false}, {255, 9, 7, 4, false}, {100, 100, 33, 77, false}, {7, 3, 150, 2, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> source = positionImage(c.sw, c.sh);
        for (bool alpha : {true, false}) {
            int bytes = alpha ? 4 : 3;
            std::vector<uint8_t> out(size_t(c.w) * c.h * bytes);
            resampleTexturePixels(out.data(), c.w, c.h, source.data(), c.sw, c.sh, alpha);
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++) {
                    const uint8_t* p = &out[(size_t(y) * c.w + x) * bytes];
                    int exactColumn = x * c.sw / c.w, exactRow = y * c.sh / c.h;
                    ASSERT_EQ(p[1], uint8_t(exactRow)) << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h;
                    if (c.stepExact) {
                        ASSERT_EQ(p[0], uint8_t(exactColumn)) << c.sw << " to " << c.w << " at " << x;
                    } else {
                        int lag = exactColumn - p[0];
                        ASSERT_TRUE(lag == 0 || lag == 1) << c.sw << " to " << c.w << " at " << x << ": " << lag;
                    }
                    ASSERT_EQ(p[2], uint8_t(p[0] + p[1]));  // one whole source pixel, not a blend
                    if (alpha) {
                        ASSERT_EQ(p[3], 77);
                    }
                }
        }
    }
    // Where the step is truncated the fixed-point column does fall behind:
    // 2 to 6 steps by 85 (85.33), so pixel 3 still takes column 0 where the
    // exact nearest neighbour would take column 1.
    std::vector<uint8_t> two = positionImage(2, 1);
    std::vector<uint8_t> six(6 * 4);
    resampleTexturePixels(six.data(), 6, 1, two.data(), 2, 1, true);
    const uint8_t columns[6] = {0, 0, 0, 0, 1, 1};
    for (int x = 0; x < 6; x++) EXPECT_EQ(six[x * 4], columns[x]) << x;
}

TEST_F(TextureTest, UploadsResampleAndDropAlphaForRgb)
{
    std::vector<uint8_t> source = positionImage(8, 6);
    setTextureImage(d, 1, 4, 3, source.data(), 8, 6, kTextureAlpha);  // resampled, RGBA
    setTextureImage(d, 2, 8, 6, source.data(), 8, 6, 0);              // copied, RGB
    setTextureImage(d, 3, 4, 3, source.data(), 8, 6, 0);              // resampled, RGB
    int w = 0, h = 0;
    std::vector<uint8_t> rgba = textureLevel0(glNameOf(1), &w, &h);
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            const uint8_t* p = &rgba[(size_t(y) * 4 + x) * 4];
            EXPECT_EQ(p[0], 2 * x);
            EXPECT_EQ(p[1], 2 * y);
            EXPECT_EQ(p[3], 77);
        }
    std::vector<uint8_t> copied = textureLevel0(glNameOf(2), &w, &h);
    ASSERT_EQ(w, 8);
    for (int k = 0; k < 48; k++) {
        EXPECT_EQ(copied[k * 4 + 0], source[k * 4 + 0]);
        EXPECT_EQ(copied[k * 4 + 2], source[k * 4 + 2]);
        EXPECT_EQ(copied[k * 4 + 3], 255);  // RGB: the source's alpha is gone
    }
    std::vector<uint8_t> rgb = textureLevel0(glNameOf(3));
    EXPECT_EQ(rgb[(1 * 4 + 3) * 4 + 0], 6);
    EXPECT_EQ(rgb[(1 * 4 + 3) * 4 + 1], 2);
    EXPECT_EQ(rgb[(1 * 4 + 3) * 4 + 3], 255);
    EXPECT_EQ(getTextureSlot(d->sceneManager, 3)->largestSide, 4);
}

TEST_F(TextureTest, SidesAreCutToTheMaximumTextureSizeNotRounded)
{
    d->options[68] = {8192, 1};
    std::vector<uint8_t> source = positionImage(10000, 3);
    setTextureImage(d, 7, 10000, 300, source.data(), 10000, 3, 0);
    DeviceTexture* t = getTextureSlot(d->sceneManager, 7);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 8192);
    EXPECT_EQ(t->height, 300);
    int w = 0, h = 0;
    std::vector<uint8_t> level0 = textureLevel0(t->glName, &w, &h);
    EXPECT_EQ(w, 8192);
    EXPECT_EQ(h, 300);
    // Pixel 8191 of the first row comes from column 9998 of the source (the 8.8
    // step of 10000 / 8192 is 312 / 256), row 299 from source row 2.
    uint64_t step = 10000 * 256 / 8192;
    EXPECT_EQ(level0[8191 * 4], uint8_t((8191 * step) >> 8));
    EXPECT_EQ(level0[(size_t(299) * 8192) * 4 + 1], 2);
    // Odd sizes stay as they are.
    setTextureImage(d, 8, 37, 5, source.data(), 10000, 3, 0);
    textureLevel0(glNameOf(8), &w, &h);
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 5);
}

TEST_F(TextureTest, MipmapLevels)
{
    struct Case {
        int w, h, maxLevel;
    } cases[] = {{2, 2, 1}, {1, 64, 1}, {512, 256, 8}, {3, 5, 1}, {64, 64, 6}};
    setRenderState(d, 7, 15);  // mipmaps on
    for (const Case& c : cases) {
        std::vector<uint8_t> source = solidImage(c.w, c.h, 10, 20, 30);
        setTextureImage(d, 4, c.w, c.h, source.data(), c.w, c.h, 0);
        DeviceTexture* t = getTextureSlot(d->sceneManager, 4);
        EXPECT_EQ(t->mipmapped, 1);
        EXPECT_EQ(textureParameter(t->glName, GL_TEXTURE_MAX_LEVEL), c.maxLevel) << c.w << " x " << c.h;
        EXPECT_EQ(textureParameter(t->glName, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
        EXPECT_EQ(textureMaxLevel(c.w, c.h, true), c.maxLevel);
    }
    setRenderState(d, 7, 16);  // mipmaps off
    std::vector<uint8_t> source = solidImage(512, 256, 1, 2, 3);
    setTextureImage(d, 4, 512, 256, source.data(), 512, 256, 0);
    EXPECT_EQ(textureParameter(glNameOf(4), GL_TEXTURE_MAX_LEVEL), 1);
    EXPECT_EQ(textureParameter(glNameOf(4), GL_TEXTURE_MIN_FILTER), GL_LINEAR);
}

// Bytes the process heap holds (the software driver keeps texture storage there).
size_t heapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The heap once GL has finished and the driver's own threads (its
// rasterisers, its shader cache writer) have stopped allocating and freeing:
// two readings 5 ms apart alike, waited for a second at most.
size_t settledHeapBytes()
{
    glFinish();
    size_t last = heapBytes();
    for (int i = 0; i < 200; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const size_t now = heapBytes();
        if (now == last) return now;
        last = now;
    }
    return last;
}

bool softwareDriver()
{
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
}

// A texture without mipmaps keeps one level of storage, and draws, minified
// too, exactly as one uploaded under a maximum level of 1 from the start.
TEST_F(TextureTest, AnUploadWithoutMipmapsKeepsOneLevelAndDrawsTheSame)
{
    const int w = 1024, h = 512;
    std::vector<uint8_t> source = positionImage(w, h);
    d->options[68] = {4096, 1};  // no side cut
    setRenderState(d, 7, 16);    // mipmaps off
    setRenderState(d, 7, 9);     // repeat
    drawAndRead(0);              // the draw's own first-use allocations before the measures

    // What the heap gains by a texture made under a maximum level of 1 from
    // the start and drawn, then by the device's upload into `slot` drawn the
    // same way; both draws' pixels.
    struct Measure {
        size_t referenceBytes, uploadBytes;
        std::vector<uint8_t> expected, drawn;
    };
    auto measure = [&](int slot) {
        Measure m;
        GLuint reference = 0;
        size_t before = settledHeapBytes();
        glGenTextures(1, &reference);
        glBindTexture(GL_TEXTURE_2D, reference);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, source.data());
        m.expected = drawAndRead(reference);
        m.referenceBytes = settledHeapBytes() - before;

        before = settledHeapBytes();
        setTextureImage(d, slot, w, h, source.data(), w, h, kTextureAlpha);
        m.drawn = drawAndRead(glNameOf(slot));
        m.uploadBytes = settledHeapBytes() - before;
        glDeleteTextures(1, &reference);
        return m;
    };
    const Measure first = measure(6);
    EXPECT_EQ(first.drawn, first.expected);  // 1,024 texels onto 8 pixels: minified
    EXPECT_EQ(textureLevel0(glNameOf(6)), source);
    EXPECT_EQ(textureParameter(glNameOf(6), GL_TEXTURE_MAX_LEVEL), 1);
    EXPECT_EQ(textureParameter(glNameOf(6), GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    if (!softwareDriver()) GTEST_SKIP() << "texture storage is not in the process heap";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address checker's allocator keeps the heap figures out of reach";
#endif
    // A block the driver's threads allocate or free while a measure runs
    // shows in it: a measure that does not hold is taken again (into another
    // slot) up to twice. The upload's own storage is the same every time.
    const size_t level0 = size_t(w) * h * 4;
    auto holds = [&](const Measure& m) {
        return m.referenceBytes > level0 * 5 / 4 && m.uploadBytes < level0 * 11 / 10;
    };
    Measure m = first;
    for (int again = 1; again <= 2 && !holds(m); again++) m = measure(6 + again);
    EXPECT_GT(m.referenceBytes, level0 * 5 / 4) << "the reference holds room for a chain";
    EXPECT_LT(m.uploadBytes, level0 * 11 / 10) << "reference " << m.referenceBytes << ", upload " << m.uploadBytes;
}

TEST_F(TextureTest, OptionsNeverSetMeanMipmapsAndClamping)
{
    std::vector<uint8_t> source = solidImage(4, 4, 1, 2, 3);
    setTextureImage(d, 1, 4, 4, source.data(), 4, 4, 0);  // after the reset both options are 0
    EXPECT_EQ(getTextureSlot(d->sceneManager, 1)->mipmapped, 0);
    EXPECT_EQ(textureParameter(glNameOf(1), GL_TEXTURE_WRAP_S), GL_REPEAT);
    d->options[88].isSet = 0;
    d->options[89].isSet = 0;
    setTextureImage(d, 2, 4, 4, source.data(), 4, 4, 0);
    DeviceTexture* t = getTextureSlot(d->sceneManager, 2);
    EXPECT_EQ(t->mipmapped, 1);
    EXPECT_EQ(t->clamp, 1);
    EXPECT_EQ(textureParameter(t->glName, GL_TEXTURE_WRAP_S), GL_CLAMP);
    EXPECT_EQ(textureParameter(t->glName, GL_TEXTURE_WRAP_T), GL_CLAMP);
}

TEST_F(TextureTest, GroupsAreFreedTogether)
{
    std::vector<uint8_t> px = solidImage(1, 1, 9, 9, 9);
    std::string a1 = "A", a2 = "A", b = "B";
    setTextureGroupName(d, a1.c_str());
    setTextureImage(d, 1, 1, 1, px.data(), 1, 1, 0);
    setTextureImage(d, 2, 1, 1, px.data(), 1, 1, 0);
    setTextureGroupName(d, b.c_str());
    setTextureImage(d, 3, 1, 1, px.data(), 1, 1, 0);
    setTextureGroupName(d, nullptr);
    setTextureImage(d, 4, 1, 1, px.data(), 1, 1, 0);
    uint32_t name1 = glNameOf(1);
    setTextureGroupName(d, a2.c_str());  // the same text, another buffer
    EXPECT_EQ(getTextureGroupName(d), a2.c_str());
    freeTextures(d);
    EXPECT_FALSE(isTextureLoaded(d, 1));
    EXPECT_FALSE(isTextureLoaded(d, 2));
    EXPECT_FALSE(glIsTexture(name1));
    EXPECT_TRUE(isTextureLoaded(d, 3));
    EXPECT_TRUE(isTextureLoaded(d, 4));
    EXPECT_EQ(d->sceneManager->count, 2);
    // Binding a manager clears its group, so the next free takes everything.
    setTextureManager(d, d->sceneManager);
    EXPECT_EQ(getTextureGroupName(d), nullptr);
    freeTextures(d);
    EXPECT_FALSE(isTextureLoaded(d, 3));
    EXPECT_FALSE(isTextureLoaded(d, 4));
    EXPECT_EQ(d->sceneManager->count, 0);
}

TEST_F(TextureTest, SharedSlotsKeepTheirTextureUntilTheLastGoes)
{
    std::vector<uint8_t> red = solidImage(2, 2, 255, 0, 0);
    setTextureImage(d, 1, 2, 2, red.data(), 2, 2, kTextureAlpha);
    TextureMaterial* material = getTextureMaterial(d, 1);
    setMaterialColor2(material, 0.5f, 0.25f, 0.125f, 1);
    uint32_t name = glNameOf(1);

    // Freeing the copy leaves the original drawable.
    copyTextureSlot(d, 2, 1);
    DeviceTexture* copy = getTextureSlot(d->sceneManager, 2);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->shared, 1);
    EXPECT_EQ(copy->glName, name);
    EXPECT_EQ(copy->width, 2);
    EXPECT_EQ(getTextureMaterial(d, 2), material);
    freeDeviceTexture(d, 2);
    EXPECT_TRUE(glIsTexture(name));
    EXPECT_EQ(drawAndReadCentre(glNameOf(1)), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(getTextureMaterial(d, 1)->colour2[1], 0.25f);

    // Freeing the original leaves the copy naming a live texture and material.
    copyTextureSlot(d, 2, 1);
    freeDeviceTexture(d, 1);
    EXPECT_FALSE(isTextureLoaded(d, 1));
    EXPECT_EQ(glNameOf(2), name);
    EXPECT_TRUE(glIsTexture(name));
    EXPECT_EQ(getTextureMaterial(d, 2)->colour2[0], 0.5f);
    // New textures cannot be handed the shared name while the copy holds it.
    std::vector<uint8_t> green = solidImage(2, 2, 0, 255, 0);
    for (int n = 10; n < 20; n++) {
        setTextureImage(d, n, 2, 2, green.data(), 2, 2, kTextureAlpha);
        EXPECT_NE(glNameOf(n), name);
    }
    EXPECT_EQ(drawAndReadCentre(glNameOf(2)), (std::vector<uint8_t>{255, 0, 0, 255}));
    // The last holder deletes it.
    freeDeviceTexture(d, 2);
    EXPECT_FALSE(glIsTexture(name));

    // A copy of an empty slot, or of itself, or with numbers out of range, does nothing.
    copyTextureSlot(d, 3, 1);
    copyTextureSlot(d, 10, 10);
    copyTextureSlot(d, 4096, 10);
    copyTextureSlot(d, 3, -1);
    EXPECT_FALSE(isTextureLoaded(d, 3));
    EXPECT_TRUE(isTextureLoaded(d, 10));
    EXPECT_EQ(drawAndReadCentre(glNameOf(10)), (std::vector<uint8_t>{0, 255, 0, 255}));
}

TEST_F(TextureTest, SlotOrderAndTheFullTable)
{
    std::vector<uint8_t> px = solidImage(1, 1, 1, 1, 1);
    EXPECT_EQ(addSquareTexture(d, 1, px.data(), 1, 0), 0);
    EXPECT_EQ(addSquareTexture(d, 1, px.data(), 1, 0), 1);
    freeDeviceTexture(d, 0);
    EXPECT_EQ(addSquareTexture(d, 1, px.data(), 1, 0), 0);
    EXPECT_EQ(addTexture(d->sceneManager, 1, 1, px.data(), 1, 1, 0), 2);
    for (int n = 0; n < kTextureSlotCount; n++)
        if (!getTextureSlot(d->sceneManager, n)) createTextureSlot(d->sceneManager, n);
    EXPECT_EQ(d->sceneManager->count, kTextureSlotCount);
    glcalls::reset();
    EXPECT_EQ(addSquareTexture(d, 1, px.data(), 1, 0), -1);
    EXPECT_EQ(addTexture(d->sceneManager, 1, 1, px.data(), 1, 1, 0), -1);
    EXPECT_EQ(createTextureSlotFirstFree(d->sceneManager), nullptr);
    EXPECT_EQ(glcalls::count("glGenTextures"), 0);
    EXPECT_EQ(d->sceneManager->count, kTextureSlotCount);
    freeDeviceTexture(d, 4095);
    EXPECT_EQ(addSquareTexture(d, 1, px.data(), 1, 0), 4095);
}

TEST_F(TextureTest, NumbersAndSizesOutsideTheTableAreRefused)
{
    std::vector<uint8_t> px = solidImage(2, 2, 1, 1, 1);
    EXPECT_FALSE(isTextureLoaded(d, 5));  // no slot table yet
    EXPECT_FALSE(isTextureLoaded(d, -1));
    EXPECT_EQ(getTextureMaterial(d, 5), nullptr);
    glcalls::reset();
    setTextureImage(d, 4096, 2, 2, px.data(), 2, 2, 0);
    setTextureImage(d, -3, 2, 2, px.data(), 2, 2, 0);
    setTextureImage(d, 1 << 30, 2, 2, px.data(), 2, 2, 0);
    setTextureImage(d, 5, 0, 2, px.data(), 2, 2, 0);
    setTextureImage(d, 5, 2, -1, px.data(), 2, 2, 0);
    setTextureImage(d, 5, 2, 2, px.data(), 0, 2, 0);
    setTextureImage(d, 5, 2, 2, nullptr, 2, 2, 0);
    setTextureImageSquare(d, 5, -4, px.data(), 2, 0);
    EXPECT_EQ(addSquareTexture(d, 0, px.data(), 2, 0), -1);
    EXPECT_EQ(glcalls::count("glGenTextures"), 0);
    EXPECT_FALSE(isTextureLoaded(d, 5));
    EXPECT_FALSE(isTextureLoaded(d, 4096));
    EXPECT_EQ(createTextureSlot(d->sceneManager, 4096), nullptr);
    EXPECT_EQ(createTextureSlot(d->sceneManager, -1), nullptr);
    freeDeviceTexture(d, 5000);
    freeDeviceTexture(d, -7);
    EXPECT_EQ(getTextureMaterial(d, 4096), nullptr);
    EXPECT_EQ(getTextureSlot(d->sceneManager, -1), nullptr);
    // A refused upload leaves what the slot held.
    setTextureImage(d, 5, 2, 2, px.data(), 2, 2, 0);
    uint32_t name = glNameOf(5);
    setTextureImage(d, 5, 0, 0, px.data(), 2, 2, 0);
    EXPECT_EQ(glNameOf(5), name);
}

TEST_F(TextureTest, UploadingIntoASlotAgainReplacesItsRecordAndTexture)
{
    std::vector<uint8_t> px = solidImage(2, 2, 1, 2, 3);
    setTextureImage(d, 3, 2, 2, px.data(), 2, 2, 0);
    uint32_t first = glNameOf(3);
    TextureMaterial* material = getTextureMaterial(d, 3);
    ASSERT_NE(material, nullptr);
    for (int k = 0; k < 50; k++) setTextureImage(d, 3, 2, 2, px.data(), 2, 2, 0);
    EXPECT_EQ(d->sceneManager->count, 1);
    EXPECT_FALSE(glIsTexture(first));
    EXPECT_NE(getTextureMaterial(d, 3), nullptr);
    EXPECT_EQ(getTextureMaterial(d, 3)->power, 20);
}

TEST_F(TextureTest, RegionUpdatesAndMaterials)
{
    std::vector<uint8_t> px = solidImage(4, 4, 0, 0, 0);
    setTextureImage(d, 6, 4, 4, px.data(), 4, 4, kTextureAlpha);
    const uint8_t rgb[2 * 2 * 3] = {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30};
    updateTextureSlotRegion(d->sceneManager, 6, 1, 2, 2, 2, rgb);
    updateTextureSlotRegion(d->sceneManager, 7, 0, 0, 2, 2, rgb);  // an empty slot: nothing
    std::vector<uint8_t> level0 = textureLevel0(glNameOf(6));
    EXPECT_EQ(level0[(2 * 4 + 1) * 4 + 0], 10);
    EXPECT_EQ(level0[(3 * 4 + 2) * 4 + 2], 30);
    EXPECT_EQ(level0[(3 * 4 + 2) * 4 + 3], 255);  // RGB pixels into an RGBA texture
    EXPECT_EQ(level0[(0 * 4 + 0) * 4 + 0], 0);

    TextureMaterial* m = getTextureMaterial(d, 6);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, getTextureMaterial(d, 6));  // made once
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(m->colour1[k], 1.0f);
        EXPECT_EQ(m->colour3[k], 1.0f);
    }
    EXPECT_EQ(m->power, 20);
    setMaterialColor1(m, 0.1f, 0.2f, 0.3f, 0.4f);
    setMaterialColor3(m, 0.5f, 0.6f, 0.7f, 0.8f);
    EXPECT_EQ(m->colour1[3], 0.4f);
    EXPECT_EQ(m->colour3[0], 0.5f);
    setMaterialColor1(nullptr, 1, 1, 1, 1);
    setMaterialColor2(nullptr, 1, 1, 1, 1);
    setMaterialColor3(nullptr, 1, 1, 1, 1);
}

// A source the held uploads share; its copy of the pixels goes when the last
// holder lets it go.
std::shared_ptr<const uint8_t> sharedSource(const std::vector<uint8_t>& pixels)
{
    auto copy = std::make_shared<std::vector<uint8_t>>(pixels);
    return std::shared_ptr<const uint8_t>(copy, copy->data());
}

void invertColours(uint8_t* rgba, int64_t count)
{
    for (int64_t k = 0; k < count; k++)
        for (int c = 0; c < 3; c++) rgba[k * 4 + c] = uint8_t(255 - rgba[k * 4 + c]);
}

// A texture held until its first use: setting it makes no GL call, reading
// its record's sizes and flags makes none either, and the first look-up
// makes one texture with the sizes, format, parameters and level 0 an
// upload at the same call would have had; later look-ups make nothing.
TEST_F(TextureTest, AHeldUploadIsMadeAtItsFirstUseAsTheUploadWouldHaveBeen)
{
    struct Case {
        const char* what;
        int w, h, sw, sh, flags, mipmapState;
        bool prepared;
    } cases[] = {
        {"RGB at its own size", 64, 32, 64, 32, 0, 16, false},
        {"RGBA resampled", 16, 8, 64, 32, kTextureAlpha, 16, false},
        {"RGB with mipmaps and clamping", 128, 64, 128, 64, kTextureClamp, 15, false},
        {"RGB of a prepared copy", 32, 32, 32, 32, 0, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRenderState(d, 7, c.mipmapState);
        const std::vector<uint8_t> source = positionImage(c.sw, c.sh);
        std::vector<uint8_t> uploaded = source;
        if (c.prepared) invertColours(uploaded.data(), int64_t(c.sw) * c.sh);
        setTextureImage(d, 1, c.w, c.h, uploaded.data(), c.sw, c.sh, c.flags);
        const DeviceTexture reference = *getTextureSlot(d->sceneManager, 1);
        int rw = 0, rh = 0;
        const std::vector<uint8_t> referenceLevel0 = textureLevel0(reference.glName, &rw, &rh);
        GLint referenceFormat = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &referenceFormat);

        std::shared_ptr<const uint8_t> pixels = sharedSource(source);
        std::weak_ptr<const uint8_t> watch = pixels;
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glcalls::reset();
        setTextureImageAtFirstUse(d, 2, c.w, c.h, std::move(pixels), int64_t(source.size()), c.sw, c.sh, c.flags,
                                  c.prepared ? invertColours : nullptr);
        const DeviceTexture* held = peekTextureSlot(d->sceneManager, 2);
        ASSERT_NE(held, nullptr);
        EXPECT_TRUE(isTextureLoaded(d, 2));
        EXPECT_TRUE(textureUploadHeld(held));
        EXPECT_EQ(held->glName, 0u);
        EXPECT_EQ(held->width, reference.width);
        EXPECT_EQ(held->height, reference.height);
        EXPECT_EQ(held->largestSide, reference.largestSide);
        EXPECT_EQ(held->mipmapped, reference.mipmapped);
        EXPECT_EQ(held->clamp, reference.clamp);
        TextureMaterial* material = getTextureMaterial(d, 2);
        ASSERT_NE(material, nullptr);
        setMaterialColor2(material, 0.25f, 0.5f, 0.75f, 1.0f);
        EXPECT_EQ(glcalls::total(), 0) << glcalls::log();
        EXPECT_FALSE(watch.expired());

        // A bound texture of the caller's stays bound across the first use.
        GLuint callers = 0;
        glGenTextures(1, &callers);
        glBindTexture(GL_TEXTURE_2D, callers);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        glcalls::reset();
        DeviceTexture* made = getTextureSlot(d->sceneManager, 2);
        ASSERT_EQ(made, held);
        EXPECT_FALSE(textureUploadHeld(made));
        EXPECT_EQ(glcalls::count("glGenTextures"), 1) << glcalls::log();
        EXPECT_GE(glcalls::count("glTexImage2D"), 1);
        EXPECT_NE(made->glName, 0u);
        EXPECT_NE(made->glName, reference.glName);
        EXPECT_EQ(made->material, material);
        EXPECT_EQ(material->colour2[1], 0.5f);
        EXPECT_TRUE(watch.expired()) << "the source is let go once the texture holds it";
        GLint bound = 0, alignment = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(GLuint(bound), callers);
        EXPECT_EQ(alignment, 8);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

        int mw = 0, mh = 0;
        EXPECT_EQ(textureLevel0(made->glName, &mw, &mh), referenceLevel0);
        GLint format = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        EXPECT_EQ(mw, rw);
        EXPECT_EQ(mh, rh);
        EXPECT_EQ(format, referenceFormat);
        for (GLenum parameter :
             {GL_TEXTURE_MAX_LEVEL, GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T})
            EXPECT_EQ(textureParameter(made->glName, parameter), textureParameter(reference.glName, parameter))
                << parameter;
        EXPECT_EQ(made->mipmapped, reference.mipmapped);
        glcalls::reset();
        EXPECT_EQ(getTextureSlot(d->sceneManager, 2), made);
        EXPECT_EQ(glcalls::total(), 0) << glcalls::log();
        glDeleteTextures(1, &callers);
        freeDeviceTexture(d, 1);
        freeDeviceTexture(d, 2);
    }
}

void fillPositions(uint8_t* rgba, int w, int h)
{
    const std::vector<uint8_t> pixels = positionImage(w, h);
    std::memcpy(rgba, pixels.data(), pixels.size());
}

int fills = 0;
void countedFill(uint8_t* rgba, int w, int h)
{
    fills++;
    fillPositions(rgba, w, h);
}

// A texture whose source is written at its first use: nothing is computed or
// made before it, and what is made is what an upload of the same source
// makes. Sizes and a missing fill are refused as for held pixels.
TEST_F(TextureTest, AFilledTextureIsComputedAndMadeAtItsFirstUse)
{
    setRenderState(d, 7, 15);  // mipmaps on
    const std::vector<uint8_t> source = positionImage(48, 24);
    setTextureImage(d, 1, 32, 16, source.data(), 48, 24, 0);
    const std::vector<uint8_t> expected = textureLevel0(glNameOf(1));
    fills = 0;
    glcalls::reset();
    setTextureImageFilledAtFirstUse(d, 2, 32, 16, 48, 24, 0, countedFill);
    const DeviceTexture* held = peekTextureSlot(d->sceneManager, 2);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->width, 32);
    EXPECT_EQ(held->mipmapped, 1);
    EXPECT_EQ(fills, 0);
    EXPECT_EQ(glcalls::total(), 0) << glcalls::log();
    EXPECT_EQ(textureLevel0(glNameOf(2)), expected);
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(glcalls::count("glGenTextures"), 1);
    EXPECT_EQ(textureParameter(glNameOf(2), GL_TEXTURE_MAX_LEVEL), textureParameter(glNameOf(1), GL_TEXTURE_MAX_LEVEL));
    glNameOf(2);
    EXPECT_EQ(fills, 1);

    glcalls::reset();
    for (int n : {-1, 4096}) EXPECT_EQ(holdTextureSlotFill(d->sceneManager, n, 4, 4, 4, 4, 0, fillPositions), nullptr);
    EXPECT_EQ(holdTextureSlotFill(d->sceneManager, 3, 4, 4, 4, 4, 0, nullptr), nullptr);
    EXPECT_EQ(holdTextureSlotFill(d->sceneManager, 3, 4, 0, 4, 4, 0, fillPositions), nullptr);
    EXPECT_EQ(holdTextureSlotFill(d->sceneManager, 3, 4, 4, -4, 4, 0, fillPositions), nullptr);
    EXPECT_EQ(holdTextureSlotFill(d->sceneManager, 3, 4, 4, 1 << 15, 1 << 14, 0, fillPositions), nullptr);
    EXPECT_EQ(peekTextureSlot(d->sceneManager, 3), nullptr);
    holdTextureSlotFill(d->sceneManager, 3, 4, 4, 4, 4, 0, countedFill);
    freeDeviceTexture(d, 3);  // freed before its first use: never computed
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(glcalls::total(), 0) << glcalls::log();
}

// What an upload refuses a held upload refuses, creating nothing; a held
// texture freed, replaced or dropped with its manager before its first use
// never reaches GL, and its source is let go.
TEST_F(TextureTest, HeldUploadsRefuseWhatUploadsRefuseAndGoWithoutAGlCall)
{
    const std::vector<uint8_t> source = solidImage(4, 4, 9, 8, 7);
    const int64_t bytes = int64_t(source.size());
    struct Refused {
        const char* what;
        int n, w, h, sw, sh;
        int64_t bytes;
        bool pixels;
    } refused[] = {
        {"slot -1", -1, 4, 4, 4, 4, bytes, true},
        {"slot 4,096", 4096, 4, 4, 4, 4, bytes, true},
        {"width 0", 3, 0, 4, 4, 4, bytes, true},
        {"source height 0", 3, 4, 4, 4, 0, bytes, true},
        {"no pixels", 3, 4, 4, 4, 4, bytes, false},
        {"a source shorter than its sizes", 3, 4, 4, 4, 5, bytes, true},
        {"a negative length", 3, 4, 4, 4, 4, -1, true},
        {"sizes whose product overflows", 3, 4, 4, 1 << 30, 1 << 30, bytes, true},
    };
    glcalls::reset();
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(holdTextureSlotUpload(d->sceneManager, r.n, r.w, r.h, r.pixels ? sharedSource(source) : nullptr,
                                        r.bytes, r.sw, r.sh, 0, nullptr),
                  nullptr);
        EXPECT_EQ(peekTextureSlot(d->sceneManager, r.n), nullptr);
    }
    EXPECT_EQ(d->sceneManager->count, 0);

    std::shared_ptr<const uint8_t> pixels = sharedSource(source);
    std::weak_ptr<const uint8_t> watch = pixels;
    holdTextureSlotUpload(d->sceneManager, 3, 4, 4, pixels, bytes, 4, 4, 0, nullptr);
    holdTextureSlotUpload(d->sceneManager, 4, 4, 4, pixels, bytes, 4, 4, 0, nullptr);
    holdTextureSlotUpload(d->sceneManager, 5, 4, 4, pixels, bytes, 4, 4, 0, nullptr);
    pixels.reset();
    freeDeviceTexture(d, 3);
    holdTextureSlotUpload(d->sceneManager, 4, 2, 2, sharedSource(source), bytes, 4, 4, 0, nullptr);  // replaced
    EXPECT_FALSE(watch.expired()) << "slot 5 still holds it";
    freeTextures(d);  // slot 5 and the replacement go with the whole table
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(glcalls::count("glGenTextures"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glDeleteTextures"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glTexImage2D"), 0) << glcalls::log();

    // A shared copy of a held slot shares the texture its first use makes.
    holdTextureSlotUpload(d->sceneManager, 6, 4, 4, sharedSource(source), bytes, 4, 4, 0, nullptr);
    copyTextureSlot(d, 7, 6);
    EXPECT_EQ(glcalls::count("glGenTextures"), 1);
    EXPECT_NE(glNameOf(6), 0u);
    EXPECT_EQ(glNameOf(7), glNameOf(6));
}

TEST_F(TextureTest, ManagersSwapInAndOut)
{
    auto sceneOwn = std::make_unique<TextureManager>();
    auto lightmapOwn = std::make_unique<TextureManager>();
    TextureManager_construct(sceneOwn.get());
    TextureManager_construct(lightmapOwn.get());
    const char* group = "scene 2";
    sceneOwn->groupName = group;
    std::vector<uint8_t> px = solidImage(1, 1, 1, 1, 1);
    setTextureImage(d, 9, 1, 1, px.data(), 1, 1, 0);
    setTextureManager(d, sceneOwn.get());
    setLightmapTextureManager(d, lightmapOwn.get());
    EXPECT_EQ(sceneOwn->device, d);
    EXPECT_EQ(sceneOwn->groupName, nullptr);
    for (TextureManager* alias : d->sceneManagerAliases) EXPECT_EQ(alias, sceneOwn.get());
    for (TextureManager* alias : d->lightmapManagerAliases) EXPECT_EQ(alias, lightmapOwn.get());
    EXPECT_FALSE(isTextureLoaded(d, 9));
    setTextureImage(d, 9, 1, 1, px.data(), 1, 1, 0);
    EXPECT_TRUE(isTextureLoaded(d, 9));
    setTextureManager(d, d->ownSceneManager);
    setLightmapTextureManager(d, d->ownLightmapManager);
    EXPECT_TRUE(isTextureLoaded(d, 9));
    freeTextureManager(sceneOwn.get());
    EXPECT_EQ(sceneOwn->count, 0);
    EXPECT_EQ(sceneOwn->slots, nullptr);
    EXPECT_EQ(sceneOwn->cachedIndex, -1);
    EXPECT_FALSE(isTextureLoaded(d, 10));
    EXPECT_TRUE(isTextureLoaded(d, 9));
}

}  // namespace
