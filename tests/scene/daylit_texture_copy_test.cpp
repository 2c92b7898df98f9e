// Daylit texture copies on a real GL device: a flat bump map lit from
// straight above doubles the colours before the ambient tint, a smaller bump
// map is sampled nearest, and nothing is made without plants or with the
// switch off.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_slots.h"
#include "tests/render/device/gl_context.h"

namespace {

struct DaylitTextureCopy : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    VegetationGenerator* plant = reinterpret_cast<VegetationGenerator*>(&scene);  // only counted, never read
    void SetUp() override
    {
        GlTest::SetUp();
        scene->device = device.get();
        scene->plantCount = 1;
        scene->plants[0][0] = plant;
        scene->extraTextureCopies = 1;
        scene->dayLightVector = {0, 1, 0};
        scene->ambient = {0.5f, 0.8f, 1.0f, 1.0f};
    }
    void TearDown() override
    {
        scene->plants[0][0] = nullptr;
        TextureSlot& s = scene->textureTables.textures[5];
        std::free(s.pixels);
        resetTextureSlot(&s);
        freeTextureManager(device->sceneManager);
    }
    // Texture 5: w x h pixels, channel values from the pixel position.
    void colourTexture(int w, int h)
    {
        TextureSlot& s = scene->textureTables.textures[5];
        s.pixels = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 4));
        for (int k = 0; k < w * h; k++) {
            s.pixels[k * 4] = uint8_t(k * 37), s.pixels[k * 4 + 1] = uint8_t(200 - k),
                         s.pixels[k * 4 + 2] = uint8_t(k * 11);
            s.pixels[k * 4 + 3] = 9;
        }
        s.width = w, s.height = h, s.inUse = 1;
    }
    std::vector<uint8_t> copy(int* w = nullptr)
    {
        if (!isTextureLoaded(device.get(), 2944 + 5)) return {};
        DeviceTexture* t = getTextureSlot(device->sceneManager, 2944 + 5);
        GLint tw = 0, th = 0;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        std::vector<uint8_t> px(size_t(tw) * th * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        if (w) *w = tw;
        return px;
    }
};

TEST_F(DaylitTextureCopy, AFlatBumpMapLitFromAboveDoublesTheColoursBeforeTheTint)
{
    colourTexture(8, 8);
    const std::vector<uint8_t> flat(4 * 4, 90);
    buildPlantLightingTexture(scene.get(), 5, flat.data(), 4, 4);
    const std::vector<uint8_t> px = copy();
    ASSERT_EQ(px.size(), 8u * 8 * 4);
    const uint8_t* c = scene->textureTables.textures[5].pixels;
    const double tint[3] = {0.5, 0.8, 1.0};
    for (size_t k = 0; k < 64; k++) {
        for (int ch = 0; ch < 3; ch++) {
            const double v = std::fmin(1.0, 2.0 * c[k * 4 + size_t(ch)] / 255.0) * tint[ch];
            EXPECT_NEAR(px[k * 4 + size_t(ch)], std::fmin(255.0, std::floor(v * 256.0)), 1.0) << k << " " << ch;
        }
        EXPECT_EQ(px[k * 4 + 3], 255);
    }
}

TEST_F(DaylitTextureCopy, ASmallerBumpMapIsSampledNearest)
{
    colourTexture(6, 6);
    for (int k = 0; k < 36; k++) scene->textureTables.textures[5].pixels[k * 4] = 120;  // one red everywhere
    // A 3 x 3 map with a raised centre.
    std::vector<uint8_t> bump(9, 0);
    bump[4] = 255;
    scene->dayLightVector = {0.6f, 0.5f, 0.2f};
    buildPlantLightingTexture(scene.get(), 5, bump.data(), 3, 3);
    const std::vector<uint8_t> px = copy();
    ASSERT_EQ(px.size(), 36u * 4);
    // Column x takes bump column (3 - 1) x x / 6: 0, 0, 0, 1, 1, 1 (rows likewise).
    auto red = [&](int x, int y) { return px[(size_t(y) * 6 + size_t(x)) * 4]; };
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++) EXPECT_EQ(red(x, y), red(x < 3 ? 0 : 3, y < 3 ? 0 : 3)) << x << " " << y;
    // The pixels beside the raised one slope away from it (its own normal and
    // the corner's are flat): each slope is lit differently.
    EXPECT_EQ(red(0, 0), red(3, 3));
    EXPECT_NE(red(0, 0), red(3, 0));
    EXPECT_NE(red(3, 0), red(0, 3));
}

TEST_F(DaylitTextureCopy, NothingWithoutPlantsOrWithTheSwitchOff)
{
    colourTexture(4, 4);
    const std::vector<uint8_t> flat(16, 0);
    scene->extraTextureCopies = 0;
    buildPlantLightingTexture(scene.get(), 5, flat.data(), 4, 4);
    EXPECT_FALSE(isTextureLoaded(device.get(), 2944 + 5));
    scene->extraTextureCopies = 1;
    scene->plantCount = 0;
    buildPlantLightingTexture(scene.get(), 5, flat.data(), 4, 4);
    EXPECT_FALSE(isTextureLoaded(device.get(), 2944 + 5));
    scene->plantCount = 1;
    buildPlantLightingTexture(scene.get(), 5, nullptr, 4, 4);        // no bump map
    buildPlantLightingTexture(scene.get(), 448, flat.data(), 4, 4);  // outside the table
    EXPECT_FALSE(isTextureLoaded(device.get(), 2944 + 5));
    buildPlantLightingTexture(scene.get(), 5, flat.data(), 4, 4);
    EXPECT_TRUE(isTextureLoaded(device.get(), 2944 + 5));
}

}  // namespace
