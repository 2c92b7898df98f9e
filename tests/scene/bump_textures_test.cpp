// Bump textures: the blur, the horizon search with its wrap and its signs,
// the script's height maps, and the textures buildBumpTexture and the
// placeholders make on a real GL device, the daylit copy among them.
#include "scene/bump_textures.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "tests/render/device/gl_context.h"

namespace {

TEST(BumpBlur, BorderTexelsCountOutsideAsZero)
{
    std::vector<uint8_t> h(25, 160);
    blurHeightMap(nullptr, h.data(), 5, 5);
    EXPECT_EQ(h[12], 160);  // every weight inside
    EXPECT_EQ(h[0], 90);    // corner: (4 + 2 + 2 + 1) x 160 / 16
    EXPECT_EQ(h[2], 120);   // edge: 12 x 160 / 16
    EXPECT_EQ(h[24], 90);
    blurHeightMap(nullptr, nullptr, 5, 5);  // nothing to do
    blurHeightMap(nullptr, h.data(), 0, 5);
}

int horizonValue(float dh, int m)
{
    const float t = float(m) / 255.0f, o = dh / 255.0f;
    return int(t / std::sqrt(t * t + o * o) * 255.0f);
}

TEST(BumpHorizon, FlatMapIsOpenEverywhere)
{
    std::vector<uint8_t> flat(16 * 16, 0), out(16 * 16 * 4, 0);
    buildHorizonMap(flat.data(), 16, 16, out.data());
    for (uint8_t v : out) ASSERT_EQ(v, 255);
}

TEST(BumpHorizon, SearchWrapsAroundAFourByFourMap)
{
    std::vector<uint8_t> h(16, 0), out(64, 0);
    h[3] = 255;  // texel (3, 0)
    buildHorizonMap(h.data(), 4, 4, out.data());
    auto at = [&](int x, int y, int c) { return int(out[size_t(y * 4 + x) * 4 + size_t(c)]); };
    EXPECT_EQ(at(0, 0, 2), horizonValue(255, 1));  // towards -x: wraps onto (3, 0) at the first step
    EXPECT_EQ(at(0, 0, 0), horizonValue(255, 3));  // towards +x: (3, 0) three steps on
    EXPECT_EQ(at(1, 0, 1), 255);                   // +y: column 1 is flat
    // Channel 3 (towards -y) negates the difference: the raised texel is
    // shaded by the lower ones behind it, the texel in front of it is not.
    EXPECT_EQ(at(3, 0, 3), horizonValue(255, 1));
    EXPECT_EQ(at(3, 1, 3), 255);
    EXPECT_EQ(at(3, 1, 1), horizonValue(255, 3));  // towards +y: wraps onto (3, 0) at the third step
}

TEST(BumpHeights, CopiedOnlyWhenTheBufferHoldsThem)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    std::vector<uint8_t> heights(12, 7);
    struct Case {
        int n, w, h;
        int64_t available;
        bool stored;
    };
    const Case cases[] = {
        {3, 4, 3, 12, true},   {3, 4, 3, 11, false}, {3, 0, 3, 12, false},         {448, 4, 3, 12, false},
        {-1, 4, 3, 12, false}, {5, 2, 2, 12, true},  {6, 65536, 65536, 12, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(setBumpHeights(scene.get(), c.n, heights.data(), c.w, c.h, c.available), c.stored)
            << c.n << " " << c.w << "x" << c.h << " from " << c.available;
    TextureSlot& b = scene->textureTables.bumps[3];
    EXPECT_EQ(b.inUse, 1);
    EXPECT_EQ(b.width, 4);
    EXPECT_EQ(b.height, 3);
    EXPECT_EQ(b.pixels[11], 7);
    EXPECT_EQ(scene->textureTables.pendingUploads[3][1], 1);
    EXPECT_EQ(scene->textureTables.pendingUploads[4][1], 0);
    // Replacing frees the old copy (checked by the leak checker) and the stored images.
    b.storedBytes = static_cast<uint8_t*>(std::malloc(8));
    ASSERT_TRUE(setBumpHeights(scene.get(), 3, heights.data(), 2, 2, 4));
    EXPECT_EQ(b.storedBytes, nullptr);
    clearPendingTextureUploads(scene.get());
    EXPECT_EQ(scene->textureTables.pendingUploads[3][1], 0);
    for (int n : {3, 5}) {
        std::free(scene->textureTables.bumps[size_t(n)].pixels);
        scene->textureTables.bumps[size_t(n)] = TextureSlot{};
    }
}

struct BumpDeviceTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        scene->device = device.get();
        device->options[68] = {8192, 1};
    }
    void TearDown() override
    {
        for (int n = 0; n < kSceneTextureCount; n++)
            for (TextureSlot* s : {&scene->textureTables.textures[size_t(n)], &scene->textureTables.bumps[size_t(n)]}) {
                std::free(s->pixels);
                std::free(s->normalMap);
                resetTextureSlot(s);
            }
        scene->plantCount = 0;
        freeTextureManager(device->sceneManager);
    }
    DeviceTexture* texture(int n) { return getTextureSlot(device->sceneManager, n); }
    std::vector<uint8_t> level0(int n)
    {
        DeviceTexture* t = texture(n);
        if (!t) return {};
        GLint tw = 0, th = 0;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        std::vector<uint8_t> px(size_t(tw) * th * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
};

TEST_F(BumpDeviceTest, PlaceholderMakesAFlatNormalMapAndAnOpenHorizon)
{
    scene->package.reliefMapsEnabled = 1;
    scene->textureTables.textures[5].inUse = 1;
    scene->textureTables.textures[6].inUse = 1;
    scene->textureTables.bumps[6].inUse = 1;  // has its own bump map: no placeholder
    ensureAllBumpPlaceholders(scene.get());
    const TextureSlot& b = scene->textureTables.bumps[5];
    ASSERT_EQ(b.inUse, 1);
    EXPECT_EQ(b.width, 16);
    EXPECT_EQ(b.height, 16);
    for (int k = 0; k < 256; k++) ASSERT_EQ(b.pixels[k], 0);
    EXPECT_EQ(texture(448 + 6), nullptr);
    ASSERT_NE(texture(448 + 5), nullptr);
    EXPECT_EQ(texture(448 + 5)->width, 16);
    std::vector<uint8_t> normals = level0(448 + 5);
    uint8_t* expected = bumpToNormalMap(b.pixels, 16, 16);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(0, std::memcmp(normals.data(), expected, 16 * 16 * 4));
    std::free(expected);
    std::vector<uint8_t> relief = level0(2496 + 5);
    ASSERT_EQ(relief.size(), size_t(16 * 16 * 4));
    EXPECT_EQ(relief[0], 128);
    EXPECT_EQ(relief[2], 255);
    EXPECT_EQ(relief[3], 0);
    std::vector<uint8_t> horizon = level0(1120 + 5);
    ASSERT_EQ(horizon.size(), size_t(16 * 16 * 4));
    for (uint8_t v : horizon) ASSERT_EQ(v, 255);
    EXPECT_EQ(texture(2944 + 5), nullptr);  // no lit copy without the switch and vegetals
}

TEST_F(BumpDeviceTest, SwitchOffChangesNothing)
{
    scene->bumpMappingSwitch = 0;
    TextureSlot& b = scene->textureTables.bumps[2];
    b.normalMap = static_cast<uint8_t*>(std::malloc(4 * 4 * 4));
    uint8_t* prepared = b.normalMap;
    std::vector<uint8_t> heights(16, 50);
    buildBumpTexture(scene.get(), 2, heights.data(), 4, 4);
    EXPECT_EQ(b.normalMap, prepared);
    EXPECT_EQ(texture(448 + 2), nullptr);
}

TEST_F(BumpDeviceTest, PreparedNormalMapIsTakenAndReliefTexturesGoWhenOff)
{
    TextureSlot& b = scene->textureTables.bumps[2];
    b.width = b.height = 4;
    b.normalMap = static_cast<uint8_t*>(std::malloc(4 * 4 * 4));
    std::memset(b.normalMap, 77, 4 * 4 * 4);
    std::vector<uint8_t> heights(16, 50);
    scene->package.reliefMapsEnabled = 1;
    buildBumpTexture(scene.get(), 2, heights.data(), 4, 4);
    EXPECT_EQ(b.normalMap, nullptr);
    EXPECT_EQ(level0(448 + 2)[0], 77);
    EXPECT_NE(texture(2496 + 2), nullptr);
    EXPECT_NE(texture(1120 + 2), nullptr);
    scene->package.reliefMapsEnabled = 0;
    buildBumpTexture(scene.get(), 2, heights.data(), 4, 4);
    EXPECT_NE(level0(448 + 2)[0], 77);  // made from the heights this time
    EXPECT_EQ(texture(2496 + 2), nullptr);
    EXPECT_EQ(texture(1120 + 2), nullptr);
    // Without heights only the normal map goes.
    buildBumpTexture(scene.get(), 2, nullptr, 0, 0);
    EXPECT_EQ(texture(448 + 2), nullptr);
    buildBumpTexture(scene.get(), 448, heights.data(), 4, 4);  // outside the table
    EXPECT_EQ(texture(448 + 448), nullptr);
}

// With vegetals and the extra copies on, the bump build writes the daylit
// copy at the colour texture's size. A flat bump map lit from straight above
// (light (0, 0, 1) in texture space, k = 1) doubles each channel, clamped to
// 1, then tints it by the ambient colour, clamped to 1 again; the byte is
// min(255, value x 256) and alpha is 255. Green's ambient 1.5 takes a full
// channel to 1, not past it.
TEST_F(BumpDeviceTest, LitCopyOfTheBumpBuildClampsEachChannelAndIsOpaque)
{
    scene->extraTextureCopies = 1;
    scene->plantCount = 1;
    scene->dayLightVector = {0, 1, 0};
    scene->ambient = {0.5f, 1.5f, 1.0f, 1.0f};
    TextureSlot& c = scene->textureTables.textures[4];
    c.inUse = 1;
    c.width = 8;
    c.height = 2;
    c.pixels = static_cast<uint8_t*>(std::malloc(8 * 2 * 4));
    for (int k = 0; k < 16; k++) {
        c.pixels[k * 4] = uint8_t(100 + k);
        c.pixels[k * 4 + 1] = uint8_t(200 + k);
        c.pixels[k * 4 + 2] = uint8_t(10 * k);
        c.pixels[k * 4 + 3] = 9;
    }
    std::vector<uint8_t> heights(16, 90);
    buildBumpTexture(scene.get(), 4, heights.data(), 4, 4);
    ASSERT_NE(texture(2944 + 4), nullptr);
    EXPECT_EQ(texture(2944 + 4)->width, 8);
    EXPECT_EQ(texture(2944 + 4)->height, 2);
    const std::vector<uint8_t> lit = level0(2944 + 4);
    ASSERT_EQ(lit.size(), size_t(8 * 2 * 4));
    const double tint[3] = {0.5, 1.5, 1.0};
    for (int k = 0; k < 16; k++) {
        for (int ch = 0; ch < 3; ch++) {
            const double v = std::fmin(1.0, std::fmin(1.0, 2.0 * c.pixels[k * 4 + ch] / 255.0) * tint[ch]);
            EXPECT_NEAR(lit[size_t(k * 4 + ch)], std::fmin(255.0, std::floor(v * 256.0)), 1.0) << k << " " << ch;
        }
        EXPECT_EQ(lit[size_t(k * 4 + 3)], 255) << k;
    }
    EXPECT_EQ(lit[1], 255);  // 200: doubled past 1, tinted by 1.5, clamped

    // One writer: the bump build and the plants' rebuild leave the same
    // image, whichever runs last. A raised texel gives the copy relief.
    heights[5] = 255;
    buildBumpTexture(scene.get(), 4, heights.data(), 4, 4);
    const std::vector<uint8_t> fromBump = level0(2944 + 4);
    buildPlantLightingTexture(scene.get(), 4, heights.data(), 4, 4);
    EXPECT_EQ(level0(2944 + 4), fromBump);
    EXPECT_NE(fromBump, lit);
}

// A colour slot that keeps no pixels has nothing to shade: no copy, as in
// the plants' rebuild.
TEST_F(BumpDeviceTest, NoLitCopyForASlotWithoutPixels)
{
    scene->extraTextureCopies = 1;
    scene->plantCount = 1;
    TextureSlot& bare = scene->textureTables.textures[9];
    bare.inUse = 1;
    bare.averageColor = 0xff406080;
    std::vector<uint8_t> heights(16, 0);
    buildBumpTexture(scene.get(), 9, heights.data(), 4, 4);
    EXPECT_NE(texture(448 + 9), nullptr);
    EXPECT_EQ(texture(2944 + 9), nullptr);
}

}  // namespace
