// The reflective-water commands' texture rebuild on a real GL device: a
// stored PNG made by libpng decodes as libpng decodes it, the alpha level
// reaches opaque images, the upload keeps or drops the alpha channel, and a
// damaged stored image leaves the slot as it was.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "procgen/texture_rebuild.h"
#include "render/device/render_device.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "tests/render/device/gl_context.h"

namespace {

// A w x h image written by libpng (RGB or RGBA).
std::vector<uint8_t> libpngFile(int w, int h, bool alpha)
{
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> px(size_t(w) * h * channels);
    // 53 is odd, so the byte values repeat only after 256 bytes and neighbouring bytes differ.
    // With four channels the alpha bytes vary too: k = 3 gives 176 and k = 7 gives 132.
    for (size_t k = 0; k < px.size(); ++k) px[k] = uint8_t((k * 53 + 17) & 0xff);
    png_image image;
    std::memset(&image, 0, sizeof image);
    // The simplified libpng calls check the version field, so it is set again after the memset has
    // cleared it.
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(w);
    image.height = uint32_t(h);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed. The second call then writes into a
    // buffer of that size.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr));
    std::vector<uint8_t> file(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, px.data(), 0, nullptr));
    file.resize(size);
    return file;
}

// libpng's RGBA decode of the same bytes.
std::vector<uint8_t> libpngRgba(const std::vector<uint8_t>& file, int* w, int* h)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
    // Set after the header read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
    // which depends on it. An RGB file then decodes with alpha 255.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    *w = int(image.width);
    *h = int(image.height);
    return px;
}

// The scene holds only a raw pointer to the device. The device is declared first, so it is
// destroyed after the scene.
struct TextureRebuild : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        // The base set-up runs first because the rebuild and the alpha query both need a current
        // GL context.
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        scene->device = device.get();
        device->options[68] = {8192, 1};
        fillToneCurveTable();
    }
    void TearDown() override
    {
        for (TextureSlot& s : scene->textureTables.textures) {
            // Both buffers are released with std::free, so whatever fills a slot has to use
            // malloc, as store() does.
            std::free(s.pixels);
            std::free(s.storedBytes);
            resetTextureSlot(&s);
        }
        freeTextureManager(device->sceneManager);
    }
    TextureSlot& slot(int n) { return scene->textureTables.textures[size_t(n)]; }
    // Puts a malloc'ed copy of the file into slot n. An earlier copy is not released, so a test
    // that stores twice in one slot frees the first one itself.
    void store(int n, const std::vector<uint8_t>& file)
    {
        slot(n).inUse = 1;
        slot(n).storedBytes = static_cast<uint8_t*>(std::malloc(file.size()));
        std::memcpy(slot(n).storedBytes, file.data(), file.size());
        slot(n).storedSize = int32_t(file.size());
    }
    // Asks GL how many alpha bits level 0 really has: 0 means the texture was uploaded without
    // alpha, and -1 that slot n has no texture.
    GLint alphaBits(int n)
    {
        DeviceTexture* t = getTextureSlot(device->sceneManager, n);
        if (!t) return -1;
        GLint bits = -1;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &bits);
        return bits;
    }
};

TEST_F(TextureRebuild, OpaquePngDecodesAsLibpngAndTakesTheAlphaLevel)
{
    const std::vector<uint8_t> file = libpngFile(7, 5, false);
    int w = 0, h = 0;
    const std::vector<uint8_t> reference = libpngRgba(file, &w, &h);
    store(12, file);
    slot(12).toneCurveMode = 3;
    ASSERT_TRUE(rebuildTextureSlot(scene.get(), 12, 100, 3, 4, 8, 2));
    ASSERT_EQ(slot(12).width, w);
    ASSERT_EQ(slot(12).height, h);
    // The tone curve mode set above must not show in the slot's pixels; they still equal the plain
    // decode.
    EXPECT_EQ(0, std::memcmp(slot(12).pixels, reference.data(), reference.size()));
    EXPECT_EQ(slot(12).alphaFlag, 0);
    EXPECT_EQ(slot(12).alphaPercent, 100);
    // The last three arguments are packed four bits apart, the last one highest: 2, 8 and 4 give
    // 0x284, which is 644.
    EXPECT_EQ(uint16_t(slot(12).gain), (2 * 16 + 8) * 16 + 4);
    // Alpha 100 on an opaque image: uploaded without the alpha channel.
    EXPECT_EQ(alphaBits(12), 0);
    // The rebuild also fills a second texture, 2048 places above the slot's own.
    EXPECT_NE(getTextureSlot(device->sceneManager, 2048 + 12), nullptr);

    // The second rebuild decodes the stored bytes again, so they must survive the first. Level 50
    // becomes 50 * 255 / 100 = 127 in integer arithmetic, in every pixel.
    ASSERT_TRUE(rebuildTextureSlot(scene.get(), 12, 50, 0, 0, 0, 0));
    for (int k = 0; k < w * h; ++k) ASSERT_EQ(slot(12).pixels[k * 4 + 3], 50 * 255 / 100) << k;
    EXPECT_GT(alphaBits(12), 0);
}

TEST_F(TextureRebuild, ImageAlphaIsKeptAndUploadedWithAlpha)
{
    const std::vector<uint8_t> file = libpngFile(4, 4, true);
    int w = 0, h = 0;
    const std::vector<uint8_t> reference = libpngRgba(file, &w, &h);
    store(3, file);
    ASSERT_TRUE(rebuildTextureSlot(scene.get(), 3, 100, 0, 0, 0, 0));
    // The image's own alpha bytes come through unchanged at level 100.
    EXPECT_EQ(0, std::memcmp(slot(3).pixels, reference.data(), reference.size()));
    EXPECT_EQ(slot(3).alphaFlag, 1);
    EXPECT_GT(alphaBits(3), 0);
}

TEST_F(TextureRebuild, DamagedOrMissingImagesLeaveTheSlot)
{
    std::vector<uint8_t> file = libpngFile(16, 16, false);
    std::vector<std::vector<uint8_t>> damaged;
    // The last 30 bytes are the 12-byte IEND chunk and 18 bytes from the end of the IDAT chunk.
    damaged.push_back(std::vector<uint8_t>(file.begin(), file.begin() + long(file.size()) - 30));  // IDAT cut
    damaged.push_back(file);
    // Signature, chunk length and chunk type take 16 bytes and the width four more, so byte 20 is
    // the top byte of the height.
    damaged.back()[20] ^= 0x40;                                                // IHDR height changed: its CRC fails
    damaged.push_back(std::vector<uint8_t>(file.begin(), file.begin() + 33));  // header only
    for (const std::vector<uint8_t>& bad : damaged) {
        store(5, bad);
        // 80 differs from the requested 30, so a rebuild that wrote the level before it failed
        // would be noticed.
        slot(5).alphaPercent = 80;
        EXPECT_FALSE(rebuildTextureSlot(scene.get(), 5, 30, 0, 0, 0, 0));
        EXPECT_EQ(slot(5).pixels, nullptr);
        EXPECT_EQ(slot(5).alphaPercent, 80);
        EXPECT_EQ(getTextureSlot(device->sceneManager, 5), nullptr);
        std::free(slot(5).storedBytes);
        // Cleared so that TearDown does not free it a second time, and so that the slot is empty
        // for the check after the loop.
        slot(5).storedBytes = nullptr;
    }
    EXPECT_FALSE(rebuildTextureSlot(scene.get(), 5, 30, 0, 0, 0, 0));  // nothing stored
    EXPECT_FALSE(rebuildTextureSlot(scene.get(), 448, 30, 0, 0, 0, 0));
    EXPECT_FALSE(rebuildTextureSlot(scene.get(), -1, 30, 0, 0, 0, 0));
}

}  // namespace
