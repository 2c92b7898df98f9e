// Texture and bump preparation of a package load without a render device:
// the texture pool decodes the stored images on its workers, and the main
// thread applies the reduction rule, the alpha percent, the pixel-release
// rule and the bump-map rules. Runs under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "package/closing_passes.h"
#include "package/package_pools.h"
#include "scene/scene_context.h"
#include "scene/texture_decoding.h"
#include "tests/package/package_test_images.h"

namespace {

struct PreparationTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        ASSERT_TRUE(scene);
        setPackagePoolProcessorCount(8);  // four texture workers
        scene->package.imageFileTextures = 1;
        scene->header[358] = 0x01;  // deferredTextures: the pixel copies stay
    }
    void TearDown() override
    {
        freeTestSlots(scene.get());
        setPackagePoolProcessorCount(0);
    }
    TextureSlot& texture(int n) { return scene->textureTables.textures[size_t(n)]; }
    TextureSlot& bump(int n) { return scene->textureTables.bumps[size_t(n)]; }
};

TEST_F(PreparationTest, ReductionRuleAndAlphaPercent)
{
    storeTestImage(&texture(1), encodeTestPng(testImagePixels(2048, 2048, 1), 2048, 2048, true));
    storeTestImage(&texture(2), encodeTestPng(testImagePixels(2048, 1024, 2), 2048, 1024, true));
    storeTestImage(&texture(3), encodeTestPng(testImagePixels(8, 4, 3), 8, 4, false));
    storeTestImage(&texture(4), encodeTestPng(testImagePixels(8, 4, 4), 8, 4, false));
    storeTestImage(&texture(5), encodeTestPng(testImagePixels(6, 6, 5), 6, 6, true));
    scene->textureTables.textureNameFlags[1] = 1;
    scene->textureTables.textureNameFlags[2] = 1;
    texture(3).alphaPercent = 50;
    texture(5).alphaPercent = 50;  // the image's own alpha stays
    prepareSceneTextures(scene.get(), 0);

    EXPECT_EQ(texture(1).flags & 1, 1);
    EXPECT_EQ(texture(1).detailLoaded, 0);
    ASSERT_NE(texture(1).lowPixels, nullptr);
    EXPECT_EQ(scene->textureTables.fullPixels[1], texture(1).pixels);
    EXPECT_EQ(texture(1).width, 2048);
    EXPECT_EQ(texture(2).flags & 1, 0);  // 2,048 x 1,024: the reduction is dropped
    EXPECT_EQ(texture(2).detailLoaded, 1);
    EXPECT_EQ(texture(2).lowPixels, nullptr);
    ASSERT_NE(texture(3).pixels, nullptr);
    for (int k = 0; k < 8 * 4; k++) ASSERT_EQ(texture(3).pixels[k * 4 + 3], 127) << k;  // 50 x 255 / 100
    ASSERT_NE(texture(4).pixels, nullptr);
    for (int k = 0; k < 8 * 4; k++) ASSERT_EQ(texture(4).pixels[k * 4 + 3], 255) << k;
    const std::vector<unsigned char> own = testImagePixels(6, 6, 5);
    ASSERT_NE(texture(5).pixels, nullptr);
    EXPECT_EQ(std::memcmp(texture(5).pixels, own.data(), own.size()), 0);
    for (int n = 1; n <= 5; n++) EXPECT_EQ(texture(n).toneCopy, nullptr) << n;
}

TEST_F(PreparationTest, PixelCopiesGoWithoutDeferral)
{
    scene->header[358] = 0;
    storeTestImage(&texture(7), encodeTestPng(testImagePixels(8, 8, 7), 8, 8, true));
    storeTestImage(&texture(8), encodeTestPng(testImagePixels(2048, 2048, 8), 2048, 2048, true));
    scene->textureTables.textureNameFlags[8] = 1;
    prepareSceneTextures(scene.get(), 0);
    for (int n : {7, 8}) {
        EXPECT_EQ(texture(n).flags & 2, 2) << n;
        EXPECT_EQ(texture(n).pixels, nullptr) << n;
        EXPECT_EQ(texture(n).lowPixels, nullptr) << n;
        EXPECT_EQ(scene->textureTables.fullPixels[n], nullptr) << n;
    }
    // With flag 0x80000 the slots only take their saved flags.
    storeTestImage(&texture(9), encodeTestPng(testImagePixels(8, 8, 9), 8, 8, true));
    scene->textureTables.textureNameFlags[9] = 3;
    prepareSceneTextures(scene.get(), 0x80000);
    EXPECT_EQ(texture(9).flags, 3);
    EXPECT_EQ(texture(9).pixels, nullptr);
}

TEST_F(PreparationTest, StoredBumpImagesAndRawHeights)
{
    std::vector<unsigned char> grey(64 * 64 * 4);
    for (size_t k = 0; k < grey.size(); k++) grey[k] = (unsigned char)((k / 4) * 3);  // r = g = b = a per pixel
    storeTestImage(&bump(2), encodeTestPng(grey, 64, 64, true));
    bump(2).width = bump(2).height = 64;
    scene->header[320] = 2;  // storageGeneration
    scene->header[324] = 1;  // storedImageKind: the pool decodes the stored images
    prepareSceneBumpMaps(scene.get(), 0);
    ASSERT_NE(bump(2).pixels, nullptr);
    EXPECT_EQ(bump(2).width, 64);
    // The same heights as the decode routine gives on the main thread.
    SceneContextPtr direct = makeSceneContext();
    ASSERT_TRUE(direct);
    std::memcpy(direct->header, scene->header, sizeof direct->header);
    storeTestImage(&direct->textureTables.bumps[2], encodeTestPng(grey, 64, 64, true));
    direct->textureTables.bumps[2].width = direct->textureTables.bumps[2].height = 64;
    decodeBumpHeightMap(direct.get(), 2, 0);
    ASSERT_NE(direct->textureTables.bumps[2].pixels, nullptr);
    EXPECT_EQ(std::memcmp(bump(2).pixels, direct->textureTables.bumps[2].pixels, 64 * 64), 0);
    freeTestSlots(direct.get());
    EXPECT_EQ(bump(2).normalMap, nullptr);  // the worker's normal map does not outlive the load
    EXPECT_EQ(bump(2).detailLoaded, 1);

    // Raw heights: 32 x 32 is emptied, 40 x 33 is kept.
    SceneContextPtr raw = makeSceneContext();
    ASSERT_TRUE(raw);
    raw->header[352] = 1;  // rawPixels
    for (int n : {0, 1}) {
        TextureSlot& b = raw->textureTables.bumps[size_t(n)];
        b.inUse = 1;
        b.width = n == 0 ? 32 : 40;
        b.height = n == 0 ? 32 : 33;
        b.pixels = static_cast<uint8_t*>(std::calloc(size_t(b.width) * b.height, 1));
    }
    prepareSceneBumpMaps(raw.get(), 0);
    EXPECT_EQ(raw->textureTables.bumps[0].inUse, 0);
    EXPECT_EQ(raw->textureTables.bumps[0].pixels, nullptr);
    EXPECT_EQ(raw->textureTables.bumps[1].inUse, 1);
    EXPECT_EQ(raw->textureTables.bumps[1].width, 40);
    EXPECT_EQ(raw->textureTables.bumps[1].normalMap, nullptr);
    freeTestSlots(raw.get());
}

TEST_F(PreparationTest, RawPixelTexturesAreLeftToTheSection)
{
    scene->package.imageFileTextures = 0;
    storeTestImage(&texture(4), encodeTestPng(testImagePixels(4, 4, 4), 4, 4, true));
    prepareSceneTextures(scene.get(), 0);
    EXPECT_EQ(texture(4).pixels, nullptr);  // nothing decoded
    EXPECT_NE(texture(4).storedBytes, nullptr);
}

}  // namespace
