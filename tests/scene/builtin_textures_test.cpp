// The reserved device textures read back from GL (formulas, groups, upload
// options), the noise table and texels, and the white scene texture with the
// upload from stored bytes and its tone-curve copy.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/png_image.h"
#include "render/device/held_textures.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "scene/builtin_textures.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"
#include "tests/render/device/gl_context.h"
#include "tests/scene/scene_texture_release.h"

namespace {

// Reads the reserved textures and the scene's white texture back from GL, and compares texels,
// wrap modes, formats and slot records with values worked out by hand or made along another path.
// Each test gets its own device and scene, joined in SetUp after the GL context is ready, and the
// noise texels are built there because the noise upload copies them. The readers all go through
// texture(), whose lookup turns a held upload into a GL texture, so a test about held uploads must
// peek instead. The noise offsets and texels are globals that outlive the fixture, so a test that
// changes them sets 41 and 19 again and rebuilds.
struct BuiltinTextures : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    // Declared after the device, so it is destroyed first, while the device it points to still
    // exists.
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        scene->device = device.get();
        device->options[68] = {8192, 1};
        buildNoiseTexels();
    }
    // Runs before the members are destroyed, so the release still has both the scene and the
    // device to work with.
    void TearDown() override { releaseSceneTextures(scene.get(), device.get()); }
    // Null when the slot is empty. The lookup has a side effect: a held upload is made by it and
    // gets its GL name.
    DeviceTexture* texture(int n) { return getTextureSlot(device->sceneManager, n); }
    // Returns level 0 as RGBA bytes, row after row, or an empty vector when the slot has no
    // texture. In that case the caller's side is left as it was. Only the width is handed back,
    // which is enough because the textures read by position here are square.
    std::vector<uint8_t> level0(int n, int* side = nullptr)
    {
        DeviceTexture* t = texture(n);
        if (!t) return {};
        GLint w = 0, h = 0;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        std::vector<uint8_t> px(size_t(w) * h * 4);
        // The vector has room for exactly w x h x 4 bytes, so rows must be packed without padding.
        // With an alignment of 8, a row of the side 37 would grow from 148 to 152 bytes and the
        // read would run past the end.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        if (side) *side = w;
        return px;
    }
    bool uploadedWithAlpha(int n)
    {
        DeviceTexture* t = texture(n);
        if (!t) return false;
        GLint format = 0, alphaBits = 0;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alphaBits);
        // The driver may report a sized format other than the two named here, so an internal
        // format with alpha bits also counts.
        return format == GL_RGBA || format == GL_RGBA8 || alphaBits > 0;
    }
    // The texture must exist, as its GL name is read without a check; the caller asserts that
    // first.
    GLint wrapS(int n)
    {
        GLint wrap = 0;
        glBindTexture(GL_TEXTURE_2D, texture(n)->glName);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
        return wrap;
    }
    // Column x and row y must lie below the side. A missing texture gives an empty vector, which
    // differs from any four-byte expectation, so the comparison fails instead of reading out of
    // bounds.
    std::vector<uint8_t> pixel(int n, int x, int y)
    {
        int side = 0;
        std::vector<uint8_t> px = level0(n, &side);
        if (px.empty()) return {};
        // For example, pixel 3, 3 of a texture of side 8 starts at byte (3 x 8 + 3) x 4 = 108.
        const uint8_t* p = &px[(size_t(y) * side + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

using Pixel = std::vector<uint8_t>;

TEST_F(BuiltinTextures, FormulasReadBack)
{
    makeUsefulTextures(device.get());
    struct Case {
        int number, x, y;
        Pixel expected;
    };
    // For 1027 the alpha is v squared times 255, cut to an integer. At y = 100, v = 1 - 28/128 =
    // 0.78125 gives 155; at y = 10, v = 10/128 gives 1. The colour is white in the first case and
    // black in the second. In 998 the corner's normal has components of 0.577, and 0.577 x 127 +
    // 128 is cut to 201.
    const Case cases[] = {
        {1022, 64, 64, {255, 255, 255, 255}},   // the soft spot's centre
        {1022, 0, 0, {0, 0, 0, 0}},             // and its corner
        {1029, 32, 32, {255, 255, 255, 178}},   // the disc: 178 within 0.6 of the radius
        {1029, 32, 12, {255, 255, 255, 0}},     // d = 20, d / 32 = 0.625
        {998, 0, 0, {201, 201, 201, 255}},      // normalize(128, 128, 128) x 127 + 128
        {998, 128, 128, {128, 128, 255, 255}},  // straight up
        {1026, 128, 128, {255, 255, 255, 255}},
        {1026, 128, 10, {0, 0, 0, 0}},  // v = 1 - 118/128 below one half
        {1027, 128, 128, {255, 255, 255, 255}},
        {1027, 128, 100, {255, 255, 255, int(0.78125f * 0.78125f * 255.0f)}},
        {1027, 128, 10, {0, 0, 0, int((10.0f / 128) * (10.0f / 128) * 255.0f)}},
        {1025, 0, 0, {100, 100, 100, 255}},   // even square
        {1025, 32, 0, {170, 170, 170, 255}},  // odd square
        {1025, 32, 32, {100, 100, 100, 255}},
        {1021, 3, 3, {155, 40, 155, 255}},
        {1020, 3, 3, {128, 128, 128, 255}},  // an RGB upload: its alpha reads back as 255
        {1023, 5, 5, {255, 255, 255, 255}},
        {1024, 5, 5, {0, 0, 0, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel(c.number, c.x, c.y), c.expected) << c.number << " " << c.x << "," << c.y;
}

TEST_F(BuiltinTextures, SidesGroupsAndUploadOptions)
{
    makeUsefulTextures(device.get());
    makeColourTextures(device.get());
    struct Case {
        int number, side;
        const char* group;
        bool alpha, clamp, mipmaps;
    };
    const Case cases[] = {
        {1023, 32, "USEFULL", false, false, true},   {999, 256, "USEFULL", false, false, false},
        {1024, 32, "USEFULL", false, false, false},  {1022, 128, "USEFULL", true, false, false},
        {1029, 64, "USEFULL", true, true, false},    {1026, 256, "USEFULL", true, true, false},
        {1027, 256, "USEFULL", true, true, false},   {1025, 128, "USEFULL", false, false, false},
        {1021, 8, "USEFULL", false, false, false},   {1020, 8, "USEFULL", false, false, false},
        {998, 256, "USEFULL", false, false, false},  {1090, 16, "USEFULL2", false, false, false},
        {1093, 16, "USEFULL2", false, false, false}, {1095, 16, "USEFULL2", false, false, false},
    };
    for (const Case& c : cases) {
        DeviceTexture* t = texture(c.number);
        // Stops the test here, since the checks below read through the pointer and wrapS() does
        // not look for null.
        ASSERT_NE(t, nullptr) << c.number;
        EXPECT_EQ(t->width, c.side) << c.number;
        EXPECT_STREQ(t->groupName, c.group) << c.number;
        EXPECT_EQ(uploadedWithAlpha(c.number), c.alpha) << c.number;
        EXPECT_EQ(t->clamp, c.clamp ? 1 : 0) << c.number;
        EXPECT_EQ(wrapS(c.number), c.clamp ? GL_CLAMP : GL_REPEAT) << c.number;
        EXPECT_EQ(t->mipmapped, c.mipmaps ? 1 : 0) << c.number;
    }
    EXPECT_EQ(pixel(1090, 1, 1), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(pixel(1094, 1, 1), (Pixel{255, 128, 255, 255}));
    // Clamping is off afterwards, and freeing the group "USEFULL2" leaves the first group.
    EXPECT_EQ(getDeviceOption(device.get(), 89), 0);
    // The call names no group, so what it frees depends on the state the device was left in by the
    // calls before it. Here makeColourTextures ran last.
    freeTextures(device.get());
    EXPECT_EQ(texture(1090), nullptr);
    EXPECT_NE(texture(1023), nullptr);
}

TEST_F(BuiltinTextures, NoiseTableIsFixedAndUniform)
{
    const uint8_t* table = builtinNoiseTable();
    // Chi-square over the 256 values: 255 degrees of freedom, mean 255, sd ~22.6.
    std::vector<int> counts(256, 0);
    for (int i = 0; i < kNoiseByteCount; i++) counts[table[i]]++;
    double chi = 0;
    // The expected count of 256 for each value holds for a table of 65536 bytes.
    for (int c : counts) chi += (c - 256.0) * (c - 256.0) / 256.0;
    // The limits are five standard deviations to each side, about 142 to 368. The lower one
    // matters too: a table that simply counts 0 to 255 again and again is perfectly even, gives 0
    // and must fail.
    EXPECT_LT(chi, 255.0 + 5 * 22.6);
    EXPECT_GT(chi, 255.0 - 5 * 22.6);
    // Neighbouring bytes are not correlated.
    double sx = 0, sxy = 0, sxx = 0;
    // Stops one byte early because each step also reads the next byte, which leaves
    // kNoiseByteCount - 1 pairs.
    for (int i = 0; i + 1 < kNoiseByteCount; i++) {
        sx += table[i];
        sxx += double(table[i]) * table[i];
        sxy += double(table[i]) * table[i + 1];
    }
    const double n = kNoiseByteCount - 1, mean = sx / n;
    // Covariance of neighbours over variance, with one mean used for both since the two series
    // differ by a single byte. For 65535 independent pairs the standard error is about 0.004, so
    // the limit of 0.02 is about five of them.
    const double corr = (sxy / n - mean * mean) / (sxx / n - mean * mean);
    EXPECT_LT(std::fabs(corr), 0.02);
}

TEST_F(BuiltinTextures, NoiseTexelsCarryTheTableWithTheOffsets)
{
    const uint8_t* table = builtinNoiseTable();
    // Rows 236 and 255 and columns 214 and 255 lie on both sides of the wrap: 236 + 19 = 255 is
    // the last row, while 255 + 19 = 274 wraps to 18. Likewise 214 + 41 = 255 stays, and 255 + 41
    // = 296 wraps to 40.
    for (int r : {0, 7, 236, 255})
        for (int c : {0, 100, 214, 255}) {
            const uint8_t* t = &noiseTexels[(size_t(r) * 256 + c) * 4];
            EXPECT_EQ(t[0], table[r * 256 + c]);
            EXPECT_EQ(t[2], 0);
            EXPECT_EQ(t[3], 0);
            // The second channel repeats the first, moved down by 19 rows and right by 41 columns,
            // with both wrapped at 256.
            const uint8_t* g = &noiseTexels[(size_t((r + 19) % 256) * 256 + (c + 41) % 256) * 4];
            EXPECT_EQ(g[1], t[0]);
        }
    makeUsefulTextures(device.get());
    // The arguments are column, then row, so the table's first byte is found at x = 41, y = 19.
    EXPECT_EQ(pixel(999, 41, 19)[1], table[0]);
    EXPECT_EQ(pixel(999, 5, 3)[0], table[3 * 256 + 5]);
    // Other offsets rebuild the second channel.
    noiseOffsetColumn = 1;
    noiseOffsetRow = 0;
    buildNoiseTexels();
    // With a shift of one column and no rows, the first byte moves to texel 1 of row 0, whose
    // second channel is byte 5.
    EXPECT_EQ(noiseTexels[1 * 4 + 1], table[0]);
    noiseOffsetColumn = 41;
    noiseOffsetRow = 19;
    buildNoiseTexels();
}

// The restore makes the texels of the last build again, with that build's
// offsets (not the offsets of the moment), over any change a script made.
TEST_F(BuiltinTextures, RestoreMakesTheTexelsOfTheLastBuild)
{
    // The third pair tests offsets outside 0 to 255: column -3 has to act as 253 and row 300 as
    // 44.
    const struct {
        int column, row;
    } builds[] = {{41, 19}, {1, 0}, {-3, 300}, {255, 255}};
    for (const auto& b : builds) {
        noiseOffsetColumn = b.column;
        noiseOffsetRow = b.row;
        buildNoiseTexels();
        // Taken before the damage below. The size comes from sizeof, which counts the bytes only
        // as long as noiseTexels is an array and not a pointer.
        const std::vector<uint8_t> built(noiseTexels, noiseTexels + sizeof noiseTexels);
        // In C++ the remainder of a negative number is negative, so -3 % 256 is -3; adding 256 and
        // taking the remainder again gives 253.
        const int dr = ((b.row % 256) + 256) % 256, dc = ((b.column % 256) + 256) % 256;
        EXPECT_EQ(built[(size_t(dr) * 256 + dc) * 4 + 1], builtinNoiseTable()[0]) << b.column;
        // The first channel ignores the offsets, so the last texel holds the table's last byte in
        // every round.
        EXPECT_EQ(built[(size_t(255) * 256 + 255) * 4], builtinNoiseTable()[65535]) << b.column;
        // Overwrites the first 1000 texels; the next line changes the very last byte, so a restore
        // that misses the end or skips alpha is noticed.
        std::memset(noiseTexels, 0x77, 4000);
        noiseTexels[sizeof noiseTexels - 1] = 9;  // an alpha byte
        // Differs from every pair in builds, so a restore that read the current offsets would give
        // a different second channel.
        noiseOffsetColumn = 7;
        noiseOffsetRow = 8;
        restoreNoiseTexels();
        EXPECT_EQ(std::memcmp(noiseTexels, built.data(), built.size()), 0) << b.column;
    }
    noiseOffsetColumn = 41;
    noiseOffsetRow = 19;
    buildNoiseTexels();
}

TEST_F(BuiltinTextures, WhiteSceneTextureAndItsToneCopy)
{
    createWhiteSceneTexture(scene.get(), 0, 128);
    TextureSlot& slot = scene->textureTables.textures[0];
    EXPECT_EQ(slot.inUse, 1);
    EXPECT_EQ(slot.width, 128);
    EXPECT_EQ(slot.height, 128);
    ASSERT_NE(slot.storedBytes, nullptr);
    EXPECT_GT(slot.storedSize, 8);
    EXPECT_EQ(std::memcmp(slot.storedBytes, "\x89PNG", 4), 0);
    EXPECT_EQ(slot.alphaPercent, 100);
    EXPECT_EQ(pixel(0, 64, 64), (Pixel{255, 255, 255, 255}));
    // At 100 percent the texture itself goes up as RGB, while its tone-curve copy carries alpha.
    EXPECT_FALSE(uploadedWithAlpha(0));
    // The tone-curve copy is at 2048 (not 512, the bump map of 64), white too.
    EXPECT_EQ(texture(512), nullptr);
    ASSERT_NE(texture(2048), nullptr);
    EXPECT_EQ(pixel(2048, 10, 100), (Pixel{255, 255, 255, 255}));
    EXPECT_TRUE(uploadedWithAlpha(2048));

    // Alpha 50 on the image without alpha: every pixel 127, an RGBA upload.
    uploadStoredSceneTexture(scene.get(), 0, 50, 0, 1, 2, 3);
    EXPECT_EQ(slot.alphaPercent, 50);
    // The last three arguments are packed as 1 + 32 + 768 = 801.
    EXPECT_EQ(slot.gain, 1 + 16 * 2 + 256 * 3);
    // 50 percent of 255 is 127.5, cut to 127. The next line looks at the last pixel's alpha, byte
    // 65535, to show that the whole image was changed.
    EXPECT_EQ(slot.pixels[3], 127);
    EXPECT_EQ(slot.pixels[(128 * 128 - 1) * 4 + 3], 127);
    EXPECT_TRUE(uploadedWithAlpha(0));
    EXPECT_EQ(pixel(0, 127, 127), (Pixel{255, 255, 255, 127}));
    EXPECT_EQ(pixel(2048, 0, 0), (Pixel{255, 255, 255, 127}));
}

TEST_F(BuiltinTextures, TinyAndRefusedWhiteTextures)
{
    // A 1 x 1 square: the work buffer is the encoder's bound, not w x h x 8.
    createWhiteSceneTexture(scene.get(), 5, 1);
    EXPECT_EQ(pixel(5, 0, 0), (Pixel{255, 255, 255, 255}));
    // Out of range numbers and sides change nothing.
    createWhiteSceneTexture(scene.get(), 448, 16);
    createWhiteSceneTexture(scene.get(), -1, 16);
    createWhiteSceneTexture(scene.get(), 6, 0);
    createWhiteSceneTexture(scene.get(), 6, 5000);
    // Covers both refused sides, 0 and 5000: neither may mark the slot as used.
    EXPECT_EQ(scene->textureTables.textures[6].inUse, 0);
    EXPECT_EQ(texture(448), nullptr);
    uploadStoredSceneTexture(scene.get(), 7, 100, 0, 0, 0, 0);  // no stored bytes
    EXPECT_EQ(texture(7), nullptr);
}

TEST_F(BuiltinTextures, ToneCopyOfAColouredImage)
{
    // A stored RGB PNG of grey 128: the copy gets (128/255)^4 x 255 = 16.
    ImageBuffer image;
    // The alpha bytes are 128 as well, but the RGB encoder leaves them out, so the decoded image
    // reads back opaque.
    std::vector<uint8_t> px(4 * 4 * 4, 128);
    image.pixels = px.data();
    image.width = image.height = 4;
    // The buffer is sized for the worst case with 3 channels; only the first length bytes are the
    // PNG and get copied into the slot.
    std::vector<uint8_t> out(pngEncodedBound(4, 4, 3));
    size_t length = 0;
    ASSERT_EQ(encodePNGMemoryRgb(&image, 0, out.data(), out.size(), &length), 0);
    TextureSlot& slot = scene->textureTables.textures[9];
    slot.inUse = 1;
    // Comes from malloc because stored bytes are released with std::free, as the decode test below
    // does.
    slot.storedBytes = static_cast<uint8_t*>(std::malloc(length));
    std::memcpy(slot.storedBytes, out.data(), length);
    slot.storedSize = int32_t(length);
    uploadStoredSceneTexture(scene.get(), 9, 100, 0, 0, 0, 0);
    EXPECT_EQ(pixel(9, 1, 1), (Pixel{128, 128, 128, 255}));
    const int expected = int(std::pow(128.0f / 255.0f, 4.0f) * 255.0f);
    EXPECT_EQ(pixel(2048 + 9, 1, 1), (Pixel{uint8_t(expected), uint8_t(expected), uint8_t(expected), 255}));
}

// The reserved textures and the white scene texture's two are held uploads
// until their first use, answering for their slots as made ones do.
TEST_F(BuiltinTextures, UploadsAreHeldUntilTheFirstUse)
{
    makeUsefulTextures(device.get());
    makeColourTextures(device.get());
    createWhiteSceneTexture(scene.get(), 0, 128);
    const int numbers[] = {1023, 999,  1024, 1022, 1029, 1026, 1027, 1025, 1021, 1020,
                           998,  1090, 1091, 1092, 1093, 1094, 1095, 0,    2048};
    for (int n : numbers) {
        // Peeks, because the lookup in texture() would make the upload and end the state being
        // tested.
        const DeviceTexture* held = peekTextureSlot(device->sceneManager, n);
        ASSERT_NE(held, nullptr) << n;
        EXPECT_TRUE(textureUploadHeld(held)) << n;
        EXPECT_TRUE(isTextureLoaded(device.get(), n)) << n;
        // Numbers 0 and 2048 are the white scene texture and its tone copy, whose side is the 128
        // asked for above, not one of the reserved sides.
        const int side = n == 0 || n == 2048 ? 128 : builtinTextureSide(n);
        EXPECT_EQ(held->width, side) << n;
        EXPECT_EQ(held->height, side) << n;
        // GL never gives a texture the name 0, so this shows that no GL texture exists yet
        // although the slot counts as loaded.
        EXPECT_EQ(held->glName, 0u) << n;
    }
    // The first lookup makes it.
    EXPECT_NE(texture(1025)->glName, 0u);
    EXPECT_FALSE(textureUploadHeld(peekTextureSlot(device->sceneManager, 1025)));
    // Making one texture must not make the others of its group.
    EXPECT_TRUE(textureUploadHeld(peekTextureSlot(device->sceneManager, 1026)));
}

// The noise is held with the texels of the upload's call: a later build
// with other offsets changes the texels, not the held texture.
TEST_F(BuiltinTextures, HeldNoiseKeepsTheTexelsOfItsUpload)
{
    makeUsefulTextures(device.get());
    const std::vector<uint8_t> before(noiseTexels, noiseTexels + sizeof noiseTexels);
    noiseOffsetColumn = 3;
    noiseOffsetRow = 200;
    buildNoiseTexels();
    // Without a real difference between the two builds, the comparison below would pass even if
    // the held texture followed the new texels.
    ASSERT_NE(std::memcmp(before.data(), noiseTexels, before.size()), 0);
    // This lookup makes the texture, after the rebuild, so its texels can only match if they were
    // kept at the upload.
    const std::vector<uint8_t> read = level0(kTextureNoise);
    ASSERT_EQ(read.size(), before.size());
    // Alpha is left out of the comparison: the texels hold 0 there, but the noise goes up without
    // alpha and reads back as 255.
    for (size_t i = 0; i < read.size(); i += 4)
        ASSERT_TRUE(read[i] == before[i] && read[i + 1] == before[i + 1] && read[i + 2] == 0) << i;
    noiseOffsetColumn = 41;
    noiseOffsetRow = 19;
    buildNoiseTexels();
}

// The white scene texture set without its decode is what the decode of its
// stored PNG makes: the slot's pixels and fields, both device textures'
// records, formats and texels, over sides and with the mipmap and clamp
// options on and off.
TEST_F(BuiltinTextures, WhiteSceneTextureIsWhatItsDecodeMakes)
{
    struct Case {
        int side, mipmaps, clamp;
    };
    // The sides include the smallest, 1, and 37, which is not a power of two and is tried with
    // both options on.
    const Case cases[] = {{128, 0, 0}, {1, 0, 0}, {37, 1, 1}, {64, 1, 0}, {256, 0, 1}};
    for (const Case& c : cases) {
        // Set before both textures are created, so that slots 3 and 4 go through the same options.
        device->options[88] = {c.mipmaps, 1};
        device->options[89] = {c.clamp, 1};
        createWhiteSceneTexture(scene.get(), 3, c.side);
        TextureSlot& made = scene->textureTables.textures[3];
        TextureSlot& decoded = scene->textureTables.textures[4];
        ASSERT_NE(made.storedBytes, nullptr) << c.side;
        // Slot 4 is used again in each round, so the copy from the round before is freed first;
        // std::free accepts null.
        std::free(decoded.storedBytes);
        decoded.inUse = 1;
        decoded.kind = 1;
        // Slot 4 gets a block of its own. Sharing slot 3's pointer would leave two slots holding
        // one allocation, and the free above would take it from slot 3 as well.
        decoded.storedBytes = static_cast<uint8_t*>(std::malloc(size_t(made.storedSize)));
        std::memcpy(decoded.storedBytes, made.storedBytes, size_t(made.storedSize));
        decoded.storedSize = made.storedSize;
        uploadStoredSceneTexture(scene.get(), 4, 100, 0, 0, 0, 0);
        EXPECT_EQ(made.width, decoded.width) << c.side;
        EXPECT_EQ(made.height, decoded.height) << c.side;
        EXPECT_EQ(made.alphaFlag, decoded.alphaFlag) << c.side;
        EXPECT_EQ(made.alphaPercent, decoded.alphaPercent) << c.side;
        EXPECT_EQ(made.toneCurveMode, decoded.toneCurveMode) << c.side;
        EXPECT_EQ(made.gain, decoded.gain) << c.side;
        // The slots' pixels are compared with memcmp below, which needs a valid pointer.
        ASSERT_NE(decoded.pixels, nullptr) << c.side;
        EXPECT_EQ(std::memcmp(made.pixels, decoded.pixels, size_t(c.side) * c.side * 4), 0) << c.side;
        // Adds up to device textures 3 and 4, then to their tone copies 2051 and 2052.
        for (int k : {0, 2048}) {
            const DeviceTexture* a = texture(k + 3);
            const DeviceTexture* b = texture(k + 4);
            ASSERT_NE(a, nullptr) << c.side << " " << k;
            ASSERT_NE(b, nullptr) << c.side << " " << k;
            EXPECT_EQ(a->width, b->width) << c.side << " " << k;
            EXPECT_EQ(a->height, b->height) << c.side << " " << k;
            EXPECT_EQ(a->clamp, b->clamp) << c.side << " " << k;
            EXPECT_EQ(a->mipmapped, b->mipmapped) << c.side << " " << k;
            EXPECT_EQ(uploadedWithAlpha(k + 3), uploadedWithAlpha(k + 4)) << c.side << " " << k;
            // Comparing the vectors also compares their lengths, so a difference in size fails
            // here too.
            EXPECT_EQ(level0(k + 3), level0(k + 4)) << c.side << " " << k;
        }
    }
    device->options[88] = {0, 1};
    device->options[89] = {0, 1};
}

}  // namespace
