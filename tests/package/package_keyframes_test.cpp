// The keyframes section, versions 1 to 8 with forms A to C, through an
// installed keyframe store routine that keeps what the reader hands over;
// the closing tag of versions 1 to 6 and none in 7 and 8 (the trailer after
// the section is found either way); bounded key and entry counts; cuts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/package_keyframes.h"
#include "package_test_support.h"

using namespace packagetest;

namespace {

PackageKeyframes stored;
int storeCalls = 0;

void keepKeyframes(SceneContext*, PackageKeyframes* keyframes)
{
    stored = std::move(*keyframes);
    storeCalls++;
}

class PackageKeyframesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetProcessValues();
        setPackageLoadLog(nullptr);
        setKeyframeStoreRoutine(keepKeyframes);
        stored = PackageKeyframes{};
        storeCalls = 0;
    }
    void TearDown() override
    {
        setKeyframeStoreRoutine(nullptr);
        setPackageLoadLog(stderr);
        resetProcessValues();
    }
};

TEST_F(PackageKeyframesTest, EveryVersionAndForm)
{
    for (int version = 1; version <= 8; version++) {
        SCOPED_TRACE(version);
        LoadedScenePtr s = makeLoadedScene();
        loadFixture(s.get(), "keyframes_" + std::to_string(version));
        ASSERT_EQ(storeCalls, version);
        // Versions 1 to 6 end with a tag, 7 and 8 not: the trailer is found after both.
        EXPECT_EQ(s->pointCloudSize, 60 + version);
        const PackageKeyframes& k = stored;
        EXPECT_TRUE(k.complete);
        EXPECT_EQ(k.version, version);
        EXPECT_EQ(k.playing, 1);
        EXPECT_EQ(k.currentKey, 2);
        EXPECT_EQ(k.thirdValue, 3);
        EXPECT_EQ(k.lastKey, 2);
        EXPECT_EQ(k.speed, 15);
        ASSERT_EQ(k.keys, 3);
        EXPECT_EQ(k.keyFlags[1], 1);
        EXPECT_EQ(k.keyFlags[2047], 3);
        EXPECT_EQ(k.keyFlags[5000], version == 8 ? 9 : 0);
        EXPECT_FLOAT_EQ(k.parameters[9], version >= 2 ? 4.5f : 0.0f);
        ASSERT_EQ(k.camera.size(), version >= 2 ? 3u : 0u);
        if (version >= 2) {
            EXPECT_FLOAT_EQ(k.camera[2].eye.x, 2.0f);
            EXPECT_FLOAT_EQ(k.camera[2].target.z, 2.0f);
            EXPECT_FLOAT_EQ(k.camera[2].offset.y, 1.0f);
            EXPECT_FLOAT_EQ(k.camera[1].zoom, 6.0f);
        }
        ASSERT_EQ(k.storedWorldCount, 2);
        ASSERT_EQ(k.world.size(), 2u);
        ASSERT_EQ(k.added.size(), 1u);
        const KeyframeObjectKeys& w = k.world[1];
        EXPECT_FLOAT_EQ(w.basePosition.x, 2.0f);
        EXPECT_FLOAT_EQ(w.baseRotation.y, 90.0f);
        ASSERT_EQ(w.position.size(), 3u);
        EXPECT_FLOAT_EQ(w.position[2].x, 21.0f);
        EXPECT_FLOAT_EQ(w.rotation[2].z, 6.0f);
        // World key values: from version 4 (i32 in 4 and 5, f32 from 6).
        EXPECT_FLOAT_EQ(w.value[1], version >= 4 ? 8.0f : 0.0f);
        EXPECT_TRUE(w.orientation.empty());
        const KeyframeObjectKeys& a = k.added[0];
        EXPECT_FLOAT_EQ(a.basePosition.x, -1.0f);
        EXPECT_FLOAT_EQ(a.rotation[1].z, 10.0f);
        ASSERT_EQ(a.orientation.size(), 3u);
        // Form A gives the identity; form C stores (s, x, y, z).
        EXPECT_FLOAT_EQ(a.orientation[1].s, version >= 3 ? 0.5f : 1.0f);
        EXPECT_FLOAT_EQ(a.orientation[1].x, version >= 3 ? 0.5f : 0.0f);
        // Added key values: 5 as i32 (2.5 + k truncated by the writer), f32 from 6.
        float want = version >= 6 ? 3.5f : version == 5 ? 3.0f : 0.0f;
        EXPECT_FLOAT_EQ(a.value[1], want);
        EXPECT_NE(dumpOf(s.get()).find("keyframes version=" + std::to_string(version) + " lastKey=2 keys=3"),
                  std::string::npos);
    }
}

TEST_F(PackageKeyframesTest, KeysPastTheStoreLimitAreConsumedAndDropped)
{
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "keyframes_many_keys");
    EXPECT_EQ(s->pointCloudSize, 66);
    EXPECT_TRUE(stored.complete);
    EXPECT_EQ(stored.lastKey, 8200);
    EXPECT_EQ(stored.keys, 8191);
    EXPECT_EQ(stored.camera.size(), 8191u);
    ASSERT_EQ(stored.world.size(), 1u);
    EXPECT_EQ(stored.world[0].position.size(), 8191u);
    EXPECT_FLOAT_EQ(stored.world[0].position[8190].x, 81900.0f);
    EXPECT_FLOAT_EQ(stored.added[0].value[8190], 8192.5f);
}

TEST_F(PackageKeyframesTest, HugeCountsAllocateNothing)
{
    for (const char* kind : {"keyframes_last_key_2g", "keyframes_count_2g"}) {
        SCOPED_TRACE(kind);
        LoadedScenePtr s = makeLoadedScene();
        loadFixture(s.get(), kind);
        EXPECT_FALSE(stored.complete);
        EXPECT_LE(stored.keys, 8191);
        EXPECT_LE(stored.world.size(), 8192u);
        // What could not be there was not allocated: only the entries that fit.
        EXPECT_LE(stored.camera.size(), 1u);
    }
}

TEST_F(PackageKeyframesTest, WithoutAStoreTheSectionIsStillConsumed)
{
    setKeyframeStoreRoutine(nullptr);
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "keyframes_7");
    EXPECT_EQ(storeCalls, 0);
    EXPECT_EQ(s->pointCloudSize, 67);
    EXPECT_NE(dumpOf(s.get()).find("no keyframe store: not kept"), std::string::npos);
}

TEST_F(PackageKeyframesTest, CutsLoadWithoutCrash)
{
    for (const char* kind : {"keyframes_1", "keyframes_6", "keyframes_7", "keyframes_8"}) {
        SCOPED_TRACE(kind);
        std::vector<uint8_t> whole = fixture(kind);
        LoadedScenePtr s = makeLoadedScene();
        for (size_t n : cutLengths(0, whole.size(), 7)) {  // a sample in the sanitizer builds
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
            loadBytes(s.get(), cut, From::Memory);
            ASSERT_LE(stored.keys, 8191);
            for (const KeyframeObjectKeys& e : stored.world) ASSERT_EQ(e.position.size(), size_t(stored.keys));
        }
    }
}

}  // namespace
