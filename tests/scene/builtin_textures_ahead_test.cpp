// The reserved textures' pixels and the white scene texture's PNG made on the
// preparation thread: the uploads take them, and every texture and the stored
// bytes are those the main thread makes without the thread.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "scene/builtin_textures.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "tests/render/device/gl_context.h"
#include "tests/scene/scene_texture_release.h"

namespace {

// One device and scene with the reserved textures and white scene textures.
struct MadeTextures {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    MadeTextures()
    {
        scene->device = device.get();
        device->options[68] = {8192, 1};
    }
    ~MadeTextures() { releaseSceneTextures(scene.get(), device.get()); }
    // What GL holds for texture n: sides, internal format, wrap, level 0.
    struct Read {
        GLint w = 0, h = 0, format = 0, wrap = 0;
        std::vector<uint8_t> texels;
    };
    Read read(int n)
    {
        Read r;
        DeviceTexture* t = getTextureSlot(device->sceneManager, n);
        if (!t) return r;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &r.w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &r.h);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &r.format);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &r.wrap);
        r.texels.resize(size_t(r.w) * r.h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, r.texels.data());
        return r;
    }
    std::vector<uint8_t> storedBytes(int n)
    {
        const TextureSlot& s = scene->textureTables.textures[size_t(n)];
        if (!s.storedBytes || s.storedSize <= 0) return {};
        return std::vector<uint8_t>(s.storedBytes, s.storedBytes + s.storedSize);
    }
};

// The RGB of RGBA texels (an upload without alpha reads back 255 for it).
std::vector<uint8_t> rgbOf(const std::vector<uint8_t>& rgba)
{
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return rgb;
}

constexpr int kReservedNumbers[] = {kTextureWhite,
                                    kTextureBlack,
                                    kTextureNoise,
                                    kTextureLight,
                                    kTextureDisc,
                                    kTextureHardDisc,
                                    kTextureSoftDisc,
                                    kTextureChecker,
                                    kTexturePurple,
                                    kTextureGrey,
                                    kTextureNormalLookup,
                                    1090,
                                    1091,
                                    1092,
                                    1093,
                                    1094,
                                    1095};

TEST_F(GlTest, BuiltinTexturesMadeAheadAreTheMainThreadOnes)
{
    buildNoiseTexels();
    // With the thread: its 15 pixel sets and its PNG are taken.
    MadeTextures ahead;
    const int takenBefore = builtinTexturesTakenFromPreparation();
    startBuiltinTexturePreparation();
    makeUsefulTextures(ahead.device.get());
    makeColourTextures(ahead.device.get());
    createWhiteSceneTexture(ahead.scene.get(), 0, 128);
    EXPECT_EQ(builtinTexturesTakenFromPreparation() - takenBefore, 16);
    // The same square again copies the PNG kept from the first.
    createWhiteSceneTexture(ahead.scene.get(), 1, 128);
    releaseBuiltinTexturePreparation();

    // Without it: every set made on this thread, the PNG encoded here (the
    // side 64 in between, so that the 128 one is not the kept one).
    MadeTextures here;
    const int takenAhead = builtinTexturesTakenFromPreparation();
    makeUsefulTextures(here.device.get());
    makeColourTextures(here.device.get());
    createWhiteSceneTexture(here.scene.get(), 2, 64);
    createWhiteSceneTexture(here.scene.get(), 0, 128);
    EXPECT_EQ(builtinTexturesTakenFromPreparation(), takenAhead);

    for (int n : kReservedNumbers) {
        const MadeTextures::Read a = ahead.read(n), b = here.read(n);
        ASSERT_GT(a.w, 0) << n;
        EXPECT_EQ(a.w, b.w) << n;
        EXPECT_EQ(a.h, b.h) << n;
        EXPECT_EQ(a.format, b.format) << n;
        EXPECT_EQ(a.wrap, b.wrap) << n;
        EXPECT_TRUE(a.texels == b.texels) << n;
        EXPECT_TRUE(rgbOf(a.texels) == rgbOf(builtinTexturePixels(n))) << n;
    }
    const std::vector<uint8_t> png = ahead.storedBytes(0);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png, here.storedBytes(0));
    EXPECT_EQ(png, ahead.storedBytes(1));
    EXPECT_NE(png, here.storedBytes(2));
    for (int n : {0, 2048}) {
        const MadeTextures::Read a = ahead.read(n), b = here.read(n);
        ASSERT_EQ(a.w, 128) << n;
        EXPECT_EQ(a.format, b.format) << n;
        EXPECT_TRUE(a.texels == b.texels) << n;
    }
}

// A preparation released before any upload leaves nothing to take: the
// uploads make their own, and a second start makes a fresh set.
TEST_F(GlTest, BuiltinTexturesReleasedBeforeTheUploadsAreMadeHere)
{
    buildNoiseTexels();
    startBuiltinTexturePreparation();
    startBuiltinTexturePreparation();  // under way: nothing
    releaseBuiltinTexturePreparation();
    const int taken = builtinTexturesTakenFromPreparation();
    MadeTextures made;
    makeUsefulTextures(made.device.get());
    EXPECT_EQ(builtinTexturesTakenFromPreparation(), taken);
    EXPECT_TRUE(made.read(kTextureHardDisc).texels == builtinTexturePixels(kTextureHardDisc));

    startBuiltinTexturePreparation();
    MadeTextures again;
    makeColourTextures(again.device.get());
    EXPECT_EQ(builtinTexturesTakenFromPreparation() - taken, 6);
    EXPECT_TRUE(rgbOf(again.read(1094).texels) == rgbOf(builtinTexturePixels(1094)));
    releaseBuiltinTexturePreparation();
}

}  // namespace
