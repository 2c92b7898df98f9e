// The textures and bump maps sections: raw pixels and image files in every
// format, entry -2, image choices, the stored-image rules of bump maps, flag
// 0x10000 passing everything over, and malformed entries (slots past the
// table, huge sizes, cuts). Each fixture ends with the trailer, so a section
// that consumed the wrong bytes shows in the point-cloud size read after it.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/closing_passes.h"
#include "package/package_textures.h"
#include "package_test_support.h"
#include "scene/texture_slots.h"

using namespace packagetest;

namespace {

class PackageTexturesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetProcessValues();
        setPackageLoadLog(nullptr);
        sceneLoadDeferringHeld = true;  // deferred loads keep their slots as read: no background decoding
    }
    void TearDown() override
    {
        sceneLoadDeferringHeld = false;
        setPackageLoadLog(stderr);
        resetProcessValues();
    }
};

// The writer's test pixels: byte k of a (w x h x bpp) image with a seed.
std::vector<uint8_t> testPixels(int w, int h, int seed, int bpp = 4)
{
    std::vector<uint8_t> p(size_t(w * h * bpp));
    for (size_t k = 0; k < p.size(); k++) p[k] = uint8_t((k * 7 + size_t(seed) * 13) & 0xff);
    return p;
}

const TextureSlot& colour(const SceneContext* s, int n) { return s->textureTables.textures[size_t(n)]; }
const TextureSlot& bump(const SceneContext* s, int n) { return s->textureTables.bumps[size_t(n)]; }

int slotsInUse(const SceneContext* s, bool bumps)
{
    int n = 0;
    for (const TextureSlot& slot : bumps ? s->textureTables.bumps : s->textureTables.textures) n += slot.inUse != 0;
    return n;
}

TEST_F(PackageTexturesTest, RawPixelsAreKeptInTheirSlots)
{
    LoadedScenePtr s = makeLoadedScene();
    EXPECT_EQ(loadFixture(s.get(), "textures_raw", kKeepLoadData), 0);
    EXPECT_EQ(s->pointCloudSize, 91);  // the trailer after the sections was found
    EXPECT_EQ(slotsInUse(s.get(), false), 3);
    EXPECT_EQ(s->package.imageFileTextures, 0);
    struct Case {
        int slot, kind, alpha, mode, gain, w, h, seed;
    };
    const Case cases[] = {{0, 2, 50, 3, 0x444, 4, 2, 1}, {447, 0, 100, 1, 0, 3, 3, 2}, {9, 1, 70, 2, 0x123, 1, 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const TextureSlot& t = colour(s.get(), c.slot);
        EXPECT_EQ(t.inUse, 1);
        // After the slot: its alpha mode (kind), alpha percent, the tone-curve
        // mode byte and the 16-bit gain.
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.alphaPercent, c.alpha);
        EXPECT_EQ(t.toneCurveMode, c.mode);
        EXPECT_EQ(t.gain, c.gain);
        EXPECT_EQ(t.flags, 0);
        ASSERT_EQ(t.width, c.w);
        ASSERT_EQ(t.height, c.h);
        ASSERT_NE(t.pixels, nullptr);
        EXPECT_EQ(std::memcmp(t.pixels, testPixels(c.w, c.h, c.seed).data(), size_t(c.w * c.h * 4)), 0);
    }
    // Bump maps: height maps kept as read (preparation is a later pass).
    EXPECT_EQ(slotsInUse(s.get(), true), 2);
    ASSERT_EQ(bump(s.get(), 0).width, 40);
    ASSERT_EQ(bump(s.get(), 0).height, 33);
    EXPECT_EQ(std::memcmp(bump(s.get(), 0).pixels, testPixels(40, 33, 6, 1).data(), 40 * 33), 0);
    EXPECT_EQ(bump(s.get(), 3).width, 16);
}

TEST_F(PackageTexturesTest, ImageFilesKeepTheChosenStoredImage)
{
    struct Expect {
        int slot;
        int32_t mainSize, detailSize;
        int kind, alpha, mode, gain;
    };
    struct Case {
        const char* fixture;
        std::vector<Expect> textures;
        std::vector<Expect> bumps;  // kind/alpha/mode/gain unused: width and height instead
    };
    const int png = 71;  // the writer's stored PNG: tiny_png and one byte
    const Case cases[] = {
        {"textures_files_2",
         {{5, png, 0, 2, 80, 1, 0x321},
          {6, 0, png, 0, 100, 0, 0},
          {7, png, 0, 3, 60, 3, 0x444},
          {12, png, 0, 0, 90, 2, 0}},
         {{4, png, 0, 64, 64, 0, 0}, {5, 0, png, 64, 32, 0, 0}}},
        {"textures_files_1", {{1, png, 0, 0, 100, 0, 0}, {2, png, 0, 0, 50, 1, 0x111}}, {{1, png, 0, 48, 48, 0, 0}}},
        // storedImageKind 1: choice 0 is the detail image; bumps below 32 x 32 are dropped.
        {"textures_files_detail", {{3, 0, png, 1, 100, 0, 0}, {4, png, 0, 0, 100, 0, 0}}, {{3, 0, png, 31, 64, 0, 0}}},
        {"textures_heights", {{2, png, 0, 0, 100, 0, 0}}, {{2, 0, 0, 8, 4, 0, 0}, {9, 0, 0, 3, 3, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        LoadedScenePtr s = makeLoadedScene();
        EXPECT_EQ(loadFixture(s.get(), c.fixture, kKeepLoadData), 0);
        EXPECT_EQ(s->pointCloudSize, 91);
        EXPECT_EQ(s->package.imageFileTextures, 1);
        EXPECT_EQ(slotsInUse(s.get(), false), int(c.textures.size()));
        for (const Expect& e : c.textures) {
            SCOPED_TRACE(e.slot);
            const TextureSlot& t = colour(s.get(), e.slot);
            EXPECT_EQ(t.inUse, 1);
            EXPECT_EQ(t.storedSize, e.mainSize);
            EXPECT_EQ(t.storedSize2, e.detailSize);
            EXPECT_EQ(t.storedBytes != nullptr, e.mainSize > 0);
            EXPECT_EQ(t.storedBytes2 != nullptr, e.detailSize > 0);
            const uint8_t* file = e.mainSize ? t.storedBytes : t.storedBytes2;
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(std::memcmp(file, "\x89PNG", 4), 0);
            EXPECT_EQ(t.kind, e.kind);
            EXPECT_EQ(t.alphaPercent, e.alpha);
            EXPECT_EQ(t.toneCurveMode, e.mode);
            EXPECT_EQ(t.gain, e.gain);
            // The reader's default, unless the trailer's colours (10 to 19) replaced it.
            EXPECT_EQ(t.averageColor, e.slot >= 10 && e.slot < 20 ? 0xff102030u : 0xff707070u);
            EXPECT_EQ(t.pixels, nullptr);  // nothing decoded by the reader
        }
        EXPECT_EQ(slotsInUse(s.get(), true), int(c.bumps.size()));
        bool storedBump = false;
        for (const Expect& e : c.bumps) {
            SCOPED_TRACE(e.slot);
            const TextureSlot& b = bump(s.get(), e.slot);
            EXPECT_EQ(b.inUse, 1);
            EXPECT_EQ(b.width, e.kind);
            EXPECT_EQ(b.height, e.alpha);
            EXPECT_EQ(b.storedSize, e.mainSize);
            EXPECT_EQ(b.storedSize2, e.detailSize);
            if (e.mainSize == 0 && e.detailSize == 0) {
                ASSERT_NE(b.pixels, nullptr);
            } else {
                storedBump = true;
                EXPECT_EQ(b.pixels, nullptr);
            }
        }
        EXPECT_EQ(lastLoadReadStoredBumpImages(s.get()), storedBump);
    }
}

TEST_F(PackageTexturesTest, Flag10000PassesTexturesBumpsAndTheExtraBlockOver)
{
    LoadedScenePtr s = makeLoadedScene();
    EXPECT_EQ(loadFixture(s.get(), "textures_skipped_extra", 0x10000), 0);
    EXPECT_EQ(s->pointCloudSize, 91);
    EXPECT_EQ(slotsInUse(s.get(), false), 0);
    EXPECT_EQ(slotsInUse(s.get(), true), 0);
    EXPECT_EQ(s->package.extraData, nullptr);
    // The same package without the flag keeps all three.
    LoadedScenePtr t = makeLoadedScene();
    EXPECT_EQ(loadFixture(t.get(), "textures_skipped_extra"), 0);
    EXPECT_EQ(t->pointCloudSize, 91);
    EXPECT_EQ(slotsInUse(t.get(), false), 1);
    EXPECT_EQ(slotsInUse(t.get(), true), 1);
    EXPECT_EQ(t->package.extraDataSize, 3000);
    // Raw pixels are passed over with their normal layout too.
    LoadedScenePtr r = makeLoadedScene();
    EXPECT_EQ(loadFixture(r.get(), "textures_raw", 0x10000), 0);
    EXPECT_EQ(r->pointCloudSize, 91);
    EXPECT_EQ(slotsInUse(r.get(), false), 0);
    EXPECT_EQ(slotsInUse(r.get(), true), 0);
}

TEST_F(PackageTexturesTest, HugeSizesAllocateNothingAndEndTheSection)
{
    for (const char* kind : {"textures_size_2g", "textures_file_size_2g"}) {
        SCOPED_TRACE(kind);
        LoadedScenePtr s = makeLoadedScene();
        EXPECT_EQ(loadFixture(s.get(), kind), 0);
        EXPECT_EQ(slotsInUse(s.get(), false), 0);
    }
}

TEST_F(PackageTexturesTest, ANewLoadReplacesTheTextures)
{
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "textures_raw");
    loadFixture(s.get(), "textures_files_1");
    EXPECT_EQ(slotsInUse(s.get(), false), 2);
    EXPECT_EQ(colour(s.get(), 0).inUse, 0);
    EXPECT_EQ(colour(s.get(), 0).pixels, nullptr);
    // A package without textures keeps the scene's.
    loadFixture(s.get(), "script_only");
    EXPECT_EQ(slotsInUse(s.get(), false), 2);
}

// One case per fixture: cuts at every fifth byte (a sample of them in the
// sanitizer builds) keep the slots consistent, and disk and memory give one scene.
class TextureCuts : public PackageTexturesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TextureCuts, AndSourcesGiveConsistentScenes)
{
    const char* kind = GetParam();
    std::vector<uint8_t> whole = fixture(kind);
    LoadedScenePtr s = makeLoadedScene();
    for (size_t n : cutLengths(0, whole.size(), 5)) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
        loadBytes(s.get(), cut, From::Memory);
        for (const TextureSlot& t : s->textureTables.textures)
            if (t.pixels) {
                ASSERT_GT(int64_t(t.width) * t.height, 0) << n;
            }
    }
    LoadedScenePtr disk = makeLoadedScene(), memory = makeLoadedScene();
    loadBytes(disk.get(), whole, From::Disk);
    loadBytes(memory.get(), whole, From::Memory);
    EXPECT_EQ(dumpOf(disk.get()), dumpOf(memory.get()));
    EXPECT_NE(dumpOf(memory.get()).find("  texture "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TextureCuts,
                         ::testing::Values("textures_raw", "textures_files_2", "textures_files_detail",
                                           "textures_heights", "textures_skipped_extra"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(PackageTexturesTest, DeferredPreparationOnlyTakesTheSavedFlags)
{
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "textures_files_2", kKeepLoadData);
    std::string before = dumpOf(s.get());
    prepareSceneTextures(s.get(), kKeepLoadData);
    prepareSceneBumpMaps(s.get(), kKeepLoadData);
    EXPECT_EQ(dumpOf(s.get()), before);
}

}  // namespace
