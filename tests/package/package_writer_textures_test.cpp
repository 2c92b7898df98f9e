// The package writer's texture and bump-map sections: stored image files
// kept byte for byte, bump maps without stored images written as grey PNGs,
// the 32-pixel rule of the stored-image variant, raw pixels, a slot in use
// without pixels (its reduced copy, or the default colour), the void bump
// maps of the preparation, and the average colours in the trailer.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "assets/png_image.h"
#include "package/package_header.h"
#include "package/package_writer.h"
#include "package/package_writer_parts.h"
#include "package_test_support.h"
#include "render/device/texture_preparation.h"
#include "scene/bump_textures.h"
#include "scene/texture_slots.h"

namespace {

using packagetest::inspectOutput;
using packagetest::inspectStatus;
using packagetest::readFile;

uint8_t* copyOf(const std::vector<uint8_t>& bytes)
{
    auto* p = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

std::vector<uint8_t> rgbaPattern(int w, int h)
{
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 37 + i / 4);
    return px;
}

std::vector<uint8_t> pngOf(const std::vector<uint8_t>& rgba, int w, int h)
{
    ImageBuffer image;
    image.pixels = const_cast<uint8_t*>(rgba.data());
    image.width = w;
    image.height = h;
    std::vector<uint8_t> out(pngEncodedBound(w, h, 4));
    size_t n = 0;
    EXPECT_EQ(encodePNGMemoryRgba(&image, 0, out.data(), out.size(), &n), 0);
    out.resize(n);
    return out;
}

// The slots' buffers (a scene's deletion leaves them to their owner).
void releaseSlots(SceneContext* scene)
{
    for (auto* table : {&scene->textureTables.textures, &scene->textureTables.bumps})
        for (TextureSlot& slot : *table)
            for (uint8_t** p : {&slot.pixels, &slot.lowPixels, &slot.storedBytes, &slot.storedBytes2, &slot.toneCopy,
                                &slot.normalMap}) {
                std::free(*p);
                *p = nullptr;
            }
}

struct SlotsDeleter {
    void operator()(SceneContext* scene) const
    {
        releaseSlots(scene);
        packagetest::LoadedSceneDeleter()(scene);
    }
};
using ScenePtr = std::unique_ptr<SceneContext, SlotsDeleter>;
ScenePtr makeScene() { return ScenePtr(newSceneContext()); }

class PackageTextures : public ::testing::Test {
protected:
    void SetUp() override
    {
        packagetest::resetProcessValues();
        dir = packagetest::makeTestFolder("kru_writer_textures_");
        scene = makeScene();
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    TextureSlot& texture(int n) { return scene->textureTables.textures[n]; }
    TextureSlot& bump(int n) { return scene->textureTables.bumps[n]; }

    void setTexture(int n, int w, int h, bool storeFile)
    {
        TextureSlot& slot = texture(n);
        std::vector<uint8_t> px = rgbaPattern(w, h);
        slot.inUse = 1;
        slot.pixels = copyOf(px);
        slot.width = w;
        slot.height = h;
        slot.kind = 3;
        slot.alphaPercent = 80;
        slot.toneCurveMode = 1;
        slot.gain = -5;
        if (storeFile) {
            std::vector<uint8_t> png = pngOf(px, w, h);
            slot.storedBytes = copyOf(png);
            slot.storedSize = int32_t(png.size());
        }
    }
    void setBump(int n, int w, int h)
    {
        TextureSlot& slot = bump(n);
        std::vector<uint8_t> heights(size_t(w) * h);
        for (size_t i = 0; i < heights.size(); i++) heights[i] = uint8_t(i * 3);
        slot.inUse = 1;
        slot.pixels = copyOf(heights);
        slot.width = w;
        slot.height = h;
    }
    bool write(const std::string& name, uint32_t options, int32_t storage = 0)
    {
        return writeScenePackage(scene.get(), path(name).c_str(), 0, storage, 0, options);
    }

    std::string dir;
    ScenePtr scene;
};

// A texture with its stored file and a bump map with only its heights: the
// file comes back unchanged, the bump map as a grey PNG (storage kind 1)
// that decodes to its heights, and the average colour from the pixels.
TEST_F(PackageTextures, StoredFilesAndGreyBumpMaps)
{
    setTexture(5, 4, 4, true);
    setBump(5, 8, 2);
    std::vector<uint8_t> png(texture(5).storedBytes, texture(5).storedBytes + texture(5).storedSize);
    ASSERT_TRUE(write("t.pak", 0x1));
    EXPECT_EQ(inspectStatus(path("t.pak")), 0);
    EXPECT_EQ(scene->header[324], 0);
    EXPECT_EQ(scene->header[352], 0);
    uint32_t average = packageAverageColour(texture(5).pixels, 4, 4);
    EXPECT_EQ(texture(5).averageColor, average);
    EXPECT_EQ(texture(6).averageColor, 0u);  // not in use: kept

    ScenePtr back = makeScene();
    ASSERT_EQ(loadScenePackage(back.get(), path("t.pak").c_str(), packagetest::kKeepLoadData), 0);
    const TextureSlot& t = back->textureTables.textures[5];
    ASSERT_EQ(t.inUse, 1);
    ASSERT_EQ(t.storedSize, int32_t(png.size()));
    EXPECT_EQ(std::vector<uint8_t>(t.storedBytes, t.storedBytes + t.storedSize), png);
    EXPECT_EQ(t.kind, 3);
    EXPECT_EQ(t.alphaPercent, 80);
    EXPECT_EQ(t.toneCurveMode, 1);
    EXPECT_EQ(t.gain, -5);
    EXPECT_EQ(t.averageColor, average);
    // The bump map as the file holds it (the reader's bump preparation runs
    // on worker threads after the section; the stored record is what the
    // writer made): a grey PNG of the heights, storage kind 1.
    ImageBuffer grey;
    grey.pixels = bump(5).pixels;
    grey.width = 8;
    grey.height = 2;
    grey.isGrey = 1;
    std::vector<uint8_t> expected(pngEncodedBound(8, 2, 1));
    size_t n = 0;
    ASSERT_EQ(encodePNGMemoryGrey(&grey, 2, expected.data(), expected.size(), &n), 0);
    expected.resize(n);
    char line[96];
    std::snprintf(line, sizeof line, "bump 5 8x2 kind=1 size=%zu crc=%08lx\n", n, crc32(0L, expected.data(), uInt(n)));
    EXPECT_NE(inspectOutput(path("t.pak")).find(line), std::string::npos) << line;
    ImageBuffer heights;
    decodePNGMemory(expected.data(), n, &heights, kPngAlphaOpaque, 255);
    ASSERT_EQ(heights.width, 8);
    ASSERT_EQ(heights.height, 2);
    EXPECT_EQ(heights.isGrey, 1);
    EXPECT_EQ(0, std::memcmp(heights.pixels, bump(5).pixels, 16));
    imageBufferRelease(&heights);
}

// The stored-image variant (texture storage 1): a 31 x 31 bump map is left
// out, a 32 x 16 one is kept; textures go as JPEG 2000 records.
TEST_F(PackageTextures, SmallBumpMapsLeftOutOfTheStoredImageVariant)
{
    setTexture(1, 8, 8, true);
    setTexture(2, 8, 8, true);
    setBump(1, 31, 31);
    setBump(2, 32, 16);
    ASSERT_TRUE(write("s.pak", 0x1, 1));
    EXPECT_EQ(inspectStatus(path("s.pak")), 0);
    EXPECT_EQ(scene->header[324], 1);
    ScenePtr back = makeScene();
    ASSERT_EQ(loadScenePackage(back.get(), path("s.pak").c_str(), packagetest::kKeepLoadData), 0);
    std::string walked = inspectOutput(path("s.pak"));
    EXPECT_EQ(walked.find("bump 1 "), std::string::npos);
    EXPECT_NE(walked.find("bump 2 32x16 kind=2 "), std::string::npos);
    EXPECT_NE(walked.find("bumps 1\n"), std::string::npos);
    EXPECT_EQ(back->textureTables.textures[1].inUse, 1);
    EXPECT_GT(back->textureTables.textures[1].storedSize2, 0);  // the JPEG 2000 record
}

// Option 0x800 and a slot in use without pixels or stored bytes: raw pixels
// (byte 352 = 1), the empty slot as one pixel of 0xff707070.
TEST_F(PackageTextures, RawPixelsAndASlotWithoutPixels)
{
    setTexture(3, 4, 2, false);
    texture(7).inUse = 1;  // no pixels, no stored bytes
    setBump(3, 4, 2);
    ASSERT_TRUE(write("r.pak", 0x1));
    EXPECT_EQ(inspectStatus(path("r.pak")), 0);
    EXPECT_EQ(scene->header[352], 1);
    ScenePtr back = makeScene();
    ASSERT_EQ(loadScenePackage(back.get(), path("r.pak").c_str(), packagetest::kKeepLoadData), 0);
    const TextureSlot& t = back->textureTables.textures[3];
    ASSERT_EQ(t.inUse, 1);
    ASSERT_EQ(t.width, 4);
    ASSERT_EQ(t.height, 2);
    ASSERT_NE(t.pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(t.pixels, texture(3).pixels, 32));
    const TextureSlot& e = back->textureTables.textures[7];
    ASSERT_EQ(e.inUse, 1);
    ASSERT_EQ(e.width, 1);
    ASSERT_NE(e.pixels, nullptr);
    EXPECT_EQ(e.pixels[0], 0x70);
    EXPECT_EQ(e.pixels[3], 0xff);
    ASSERT_TRUE(write("r2.pak", 0x801));
    EXPECT_EQ(inspectStatus(path("r2.pak")), 0);
    EXPECT_EQ(scene->header[352], 1);
}

// A texture slot in use without a bump map gets its void bump map (16 x 16
// heights of 0) before the write, unless option 0x2: the file then holds it
// (as a grey PNG in the stored-file variant) and a load gives it back.
TEST_F(PackageTextures, VoidBumpMapsForTexturesWithoutOne)
{
    setTexture(4, 4, 4, true);
    setTexture(6, 2, 2, true);
    setBump(6, 8, 8);
    ASSERT_TRUE(write("none.pak", 0x3));
    EXPECT_EQ(bump(4).inUse, 0);  // option 0x2: none made
    ASSERT_TRUE(write("v.pak", 0x1));
    ASSERT_EQ(bump(4).inUse, 1);
    ASSERT_EQ(bump(4).width, kBumpPlaceholderSide);
    ASSERT_EQ(bump(4).height, kBumpPlaceholderSide);
    for (int i = 0; i < kBumpPlaceholderSide * kBumpPlaceholderSide; i++) ASSERT_EQ(bump(4).pixels[i], 0) << i;
    EXPECT_EQ(bump(6).width, 8);  // a bump map of its own is kept
    EXPECT_EQ(scene->header[288], 2);
    const std::string walked = inspectOutput(path("v.pak"));
    EXPECT_NE(walked.find("bump 4 16x16 kind=1 "), std::string::npos) << walked;
    EXPECT_NE(walked.find("bump 6 8x8 kind=1 "), std::string::npos) << walked;
    EXPECT_NE(walked.find("bumps 2\n"), std::string::npos) << walked;
    ASSERT_TRUE(write("raw.pak", 0x801));
    EXPECT_EQ(inspectStatus(path("raw.pak")), 0);
    ScenePtr back = makeScene();
    ASSERT_EQ(loadScenePackage(back.get(), path("raw.pak").c_str(), packagetest::kKeepLoadData), 0);
    const TextureSlot& b = back->textureTables.bumps[4];
    ASSERT_EQ(b.inUse, 1);
    ASSERT_EQ(b.width, kBumpPlaceholderSide);
    ASSERT_NE(b.pixels, nullptr);
    EXPECT_EQ(b.pixels[kBumpPlaceholderSide * kBumpPlaceholderSide - 1], 0);
}

// A slot in use whose full pixels are gone but whose reduced copy is kept
// is written from the copy (512 x 512), in the raw and the stored-image
// variants, with its average colour from the copy.
TEST_F(PackageTextures, ReducedCopyOfASlotWithoutPixels)
{
    std::vector<uint8_t> reduced = rgbaPattern(kReducedSide, kReducedSide);
    std::vector<uint8_t> heights(size_t(kReducedSide) * kReducedSide);
    for (size_t i = 0; i < heights.size(); i++) heights[i] = uint8_t(i / 7);
    TextureSlot& t = texture(8);
    t.inUse = 1;
    t.width = t.height = 2048;  // the size before the pixels were released
    t.lowPixels = copyOf(reduced);
    TextureSlot& b = bump(8);
    b.inUse = 1;
    b.width = b.height = 2048;
    b.lowPixels = copyOf(heights);
    ASSERT_TRUE(write("low.pak", 0x801));
    EXPECT_EQ(inspectStatus(path("low.pak")), 0);
    EXPECT_EQ(t.averageColor, packageAverageColour(reduced.data(), kReducedSide, kReducedSide));
    ScenePtr back = makeScene();
    ASSERT_EQ(loadScenePackage(back.get(), path("low.pak").c_str(), packagetest::kKeepLoadData), 0);
    const TextureSlot& got = back->textureTables.textures[8];
    ASSERT_EQ(got.width, kReducedSide);
    ASSERT_EQ(got.height, kReducedSide);
    ASSERT_NE(got.pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(got.pixels, reduced.data(), reduced.size()));
    const TextureSlot& gotBump = back->textureTables.bumps[8];
    ASSERT_EQ(gotBump.width, kReducedSide);
    ASSERT_NE(gotBump.pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(gotBump.pixels, heights.data(), heights.size()));
    // The stored-file variant: the height map as a grey PNG of the copy's size.
    std::vector<uint8_t> png = pngOf(reduced, kReducedSide, kReducedSide);
    t.storedBytes = copyOf(png);
    t.storedSize = int32_t(png.size());
    ASSERT_TRUE(write("files.pak", 0x1));
    const std::string walked = inspectOutput(path("files.pak"));
    EXPECT_NE(walked.find("bump 8 512x512 kind=1 "), std::string::npos) << walked;
}

}  // namespace
