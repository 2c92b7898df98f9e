// Mip levels made ahead of an upload against GLU's own: every level of a
// texture that gluBuild2DMipmaps makes is read back and compared, byte for
// byte, with the levels makeTextureLevels computes (their RGB bytes for an
// RGB texture) and with the texture a held upload makes from them, over a
// table of sides and both formats.
#include <GL/glew.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "render/device/held_textures.h"
#include "render/device/render_device.h"
#include "tests/render/device/gl_call_log.h"
#include "tests/render/device/gl_context.h"

namespace {

// Bytes of every value, from a fixed linear congruential sequence, so that
// each rounding of the means is met.
std::vector<uint8_t> noiseImage(int w, int h, uint32_t seed)
{
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& b : pixels) {
        state = state * 1664525u + 1013904223u;
        b = uint8_t(state >> 24);
    }
    return pixels;
}

struct Level {
    int w = 0, h = 0;
    std::vector<uint8_t> texels;
};

// Every defined level of GL texture `name`, read in the given format.
std::vector<Level> readLevels(GLuint name, GLenum format)
{
    std::vector<Level> levels;
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const int components = format == GL_RGBA ? 4 : 3;
    for (int k = 0; k < 20; k++) {
        Level level;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, k, GL_TEXTURE_WIDTH, &level.w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, k, GL_TEXTURE_HEIGHT, &level.h);
        if (level.w == 0 || level.h == 0) break;
        level.texels.resize(size_t(level.w) * size_t(level.h) * size_t(components));
        glGetTexImage(GL_TEXTURE_2D, k, format, GL_UNSIGNED_BYTE, level.texels.data());
        levels.push_back(std::move(level));
    }
    return levels;
}

// The texture gluBuild2DMipmaps makes of the source in the upload's format,
// read back: the reference every other chain is held to.
std::vector<Level> gluLevels(const std::vector<uint8_t>& rgba, int w, int h, bool alpha)
{
    std::vector<uint8_t> upload(size_t(w) * size_t(h) * (alpha ? 4 : 3));
    resampleTexturePixels(upload.data(), w, h, rgba.data(), w, h, alpha);
    const GLenum format = alpha ? GL_RGBA : GL_RGB;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gluBuild2DMipmaps(GL_TEXTURE_2D, GLint(format), w, h, format, GL_UNSIGNED_BYTE, upload.data());
    std::vector<Level> levels = readLevels(name, format);
    glDeleteTextures(1, &name);
    return levels;
}

void expectSameLevels(const std::vector<Level>& expected, const std::vector<Level>& actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t k = 0; k < expected.size(); k++) {
        SCOPED_TRACE("level " + std::to_string(k));
        EXPECT_EQ(expected[k].w, actual[k].w);
        EXPECT_EQ(expected[k].h, actual[k].h);
        EXPECT_TRUE(expected[k].texels == actual[k].texels);
    }
}

std::shared_ptr<const uint8_t> sharedCopy(const std::vector<uint8_t>& pixels)
{
    std::shared_ptr<uint8_t> copy(new uint8_t[pixels.size()], std::default_delete<uint8_t[]>());
    std::memcpy(copy.get(), pixels.data(), pixels.size());
    return copy;
}

struct Sides {
    int w, h;
    bool covered;  // powers of two: the filter makes the levels
};
constexpr Sides kSides[] = {
    {1, 1, true},      {2, 1, true},     {1, 2, true},       {2, 2, true},    {4, 4, true},   {8, 2, true},
    {2, 8, true},      {16, 1, true},    {1, 16, true},      {32, 32, true},  {64, 16, true}, {4, 128, true},
    {256, 256, true},  {512, 64, true},  {2048, 2048, true}, {3, 3, false},   {5, 7, false},  {100, 60, false},
    {640, 480, false}, {2047, 1, false}, {1, 33, false},     {96, 64, false},
};

struct TextureLevelsTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();
    void TearDown() override
    {
        freeTextureManager(d->ownSceneManager);
        freeTextureManager(d->ownLightmapManager);
    }
    // A held upload of the source with the levels given, made at its first
    // use and read back.
    std::vector<Level> heldUploadLevels(const std::vector<uint8_t>& rgba, int w, int h, int flags,
                                        std::shared_ptr<const TextureLevels> levels, bool writable = false)
    {
        holdTextureSlotUpload(d->sceneManager, 5, w, h, sharedCopy(rgba), int64_t(rgba.size()), w, h, flags, nullptr,
                              std::move(levels), writable);
        DeviceTexture* t = getTextureSlot(d->sceneManager, 5);
        if (!t || !t->glName) return {};
        return readLevels(t->glName, (flags & kTextureAlpha) ? GL_RGBA : GL_RGB);
    }
};

TEST_F(TextureLevelsTest, TheLevelsMadeAheadAreGlusLevelsByteForByte)
{
    for (const Sides& s : kSides)
        for (bool alpha : {false, true}) {
            if (alpha && s.w * s.h > 512 * 512) continue;  // the large image is the environment's, RGB
            SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + (alpha ? " RGBA" : " RGB"));
            const std::vector<uint8_t> source = noiseImage(s.w, s.h, uint32_t(s.w * 131 + s.h));
            const std::vector<Level> reference = gluLevels(source, s.w, s.h, alpha);
            std::shared_ptr<const TextureLevels> levels = makeTextureLevels(source.data(), s.w, s.h);
            if (!s.covered) {
                EXPECT_EQ(levels, nullptr);
                continue;
            }
            ASSERT_NE(levels, nullptr);
            std::vector<Level> made(1, reference[0]);  // level 0 is the source
            const int components = alpha ? 4 : 3;
            for (int k = 1; k < textureLevelCount(levels.get()); k++) {
                Level level;
                const uint8_t* texels = textureLevelTexels(levels.get(), k, &level.w, &level.h);
                ASSERT_NE(texels, nullptr);
                for (size_t t = 0; t < size_t(level.w) * size_t(level.h); t++)
                    level.texels.insert(level.texels.end(), texels + t * 4, texels + t * 4 + components);
                made.push_back(std::move(level));
            }
            expectSameLevels(reference, made);
            int w = -1, h = -1;
            EXPECT_EQ(textureLevelTexels(levels.get(), textureLevelCount(levels.get()), &w, &h), nullptr);
            EXPECT_EQ(textureLevelTexels(levels.get(), 0, &w, &h), nullptr);
            EXPECT_EQ(w, 0);
            EXPECT_EQ(h, 0);
        }
}

TEST_F(TextureLevelsTest, AHeldUploadIsMadeFromGlusLevelsGivenOrFilteredAtTheUpload)
{
    for (const Sides& s : kSides)
        for (bool alpha : {false, true}) {
            if (alpha && s.w * s.h > 512 * 512) continue;
            // Levels made ahead, filtered at the upload into a block of
            // their own, and filtered over the source it may write.
            for (int way : {0, 1, 2}) {
                const bool ahead = way == 0, overSource = way == 2;
                SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + (alpha ? " RGBA" : " RGB") +
                             (ahead        ? ", levels made ahead"
                              : overSource ? ", levels filtered over the source"
                                           : ", levels filtered at the upload"));
                const std::vector<uint8_t> source = noiseImage(s.w, s.h, uint32_t(s.h * 17 + s.w));
                const std::vector<Level> reference = gluLevels(source, s.w, s.h, alpha);
                const int flags = kTextureMipmaps | (alpha ? kTextureAlpha : 0);
                auto levels = ahead ? makeTextureLevels(source.data(), s.w, s.h) : nullptr;
                const int before = heldUploadsMadeFromLevels();
                expectSameLevels(reference, heldUploadLevels(source, s.w, s.h, flags, levels, overSource));
                // Sides that are not powers of two go through GLU.
                EXPECT_EQ(heldUploadsMadeFromLevels(), before + (s.covered ? 1 : 0));
                GLint maxLevel = -1, minFilter = 0;
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
                EXPECT_EQ(maxLevel, textureMaxLevel(s.w, s.h, true));
                EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
            }
        }
}

// Pixels given to be written over are written over only by their last
// holder: a source someone else still holds keeps its texels, and the
// levels are GLU's all the same.
TEST_F(TextureLevelsTest, AWritableSourceStillHeldElsewhereIsLeftAsItWas)
{
    const int w = 64, h = 64;
    const std::vector<uint8_t> source = noiseImage(w, h, 7);
    std::shared_ptr<const uint8_t> kept = sharedCopy(source);
    holdTextureSlotUpload(d->sceneManager, 9, w, h, kept, int64_t(source.size()), w, h, kTextureMipmaps, nullptr,
                          nullptr, true);
    const DeviceTexture* t = getTextureSlot(d->sceneManager, 9);
    ASSERT_TRUE(t && t->glName);
    expectSameLevels(gluLevels(source, w, h, false), readLevels(t->glName, GL_RGB));
    EXPECT_TRUE(std::equal(source.begin(), source.end(), kept.get()));
}

// The upload takes given levels as they are: with levels made from another
// image, the texture's level 0 is the source's and every level below it the
// other image's, so nothing was filtered from the source. An upload they do
// not fit (no mipmaps, a prepared source, a resampled size) leaves them and
// makes the source's texture as before.
TEST_F(TextureLevelsTest, AnUploadTakesTheLevelsOnlyWhenTheyFitIt)
{
    const int w = 64, h = 32;
    const std::vector<uint8_t> source = noiseImage(w, h, 1), other = noiseImage(w, h, 2);
    auto otherLevels = makeTextureLevels(other.data(), w, h);
    ASSERT_NE(otherLevels, nullptr);
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "RGBA" : "RGB");
        std::vector<Level> expected = gluLevels(other, w, h, alpha);
        expected[0] = gluLevels(source, w, h, alpha)[0];
        const int flags = kTextureMipmaps | (alpha ? kTextureAlpha : 0);
        expectSameLevels(expected, heldUploadLevels(source, w, h, flags, otherLevels));
    }

    // Without mipmaps: level 0 of the source alone.
    std::vector<Level> plain = heldUploadLevels(source, w, h, 0, otherLevels);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_TRUE(plain[0].texels == gluLevels(source, w, h, false)[0].texels);

    // A prepared source: the prepared copy filtered by GLU.
    holdTextureSlotUpload(
        d->sceneManager, 8, w, h, sharedCopy(source), int64_t(source.size()), w, h, kTextureMipmaps,
        [](uint8_t* rgba, int64_t n) {
            for (int64_t i = 0; i < n * 4; i++) rgba[i] = uint8_t(255 - rgba[i]);
        },
        makeTextureLevels(source.data(), w, h));
    std::vector<uint8_t> inverted = source;
    for (uint8_t& b : inverted) b = uint8_t(255 - b);
    expectSameLevels(gluLevels(inverted, w, h, false), readLevels(getTextureSlot(d->sceneManager, 8)->glName, GL_RGB));

    // A held upload resampled to other sides.
    holdTextureSlotUpload(d->sceneManager, 6, 32, 16, sharedCopy(source), int64_t(source.size()), w, h, kTextureMipmaps,
                          nullptr, makeTextureLevels(source.data(), 32, 16));
    setTextureImage(d, 7, 32, 16, source.data(), w, h, kTextureMipmaps);
    expectSameLevels(readLevels(getTextureSlot(d->sceneManager, 7)->glName, GL_RGB),
                     readLevels(getTextureSlot(d->sceneManager, 6)->glName, GL_RGB));
}

TEST(TextureLevels, RefusedSourcesMakeNothing)
{
    const std::vector<uint8_t> source = noiseImage(4, 4, 3);
    EXPECT_EQ(makeTextureLevels(nullptr, 4, 4), nullptr);
    EXPECT_EQ(makeTextureLevels(source.data(), 0, 4), nullptr);
    EXPECT_EQ(makeTextureLevels(source.data(), 4, -4), nullptr);
    EXPECT_EQ(makeTextureLevels(source.data(), 1 << 15, 1), nullptr);
    EXPECT_EQ(textureLevelCount(nullptr), 0);
    auto levels = makeTextureLevels(source.data(), 4, 4);
    ASSERT_NE(levels, nullptr);
    EXPECT_EQ(textureLevelCount(levels.get()), 3);
    auto single = makeTextureLevels(source.data(), 1, 1);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(textureLevelCount(single.get()), 1);
}

}  // namespace
