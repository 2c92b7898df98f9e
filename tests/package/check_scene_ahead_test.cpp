// The check scene made ahead on a thread: the next check takes it instead
// of making its own, a second request while one is made or held makes
// nothing, the hand-back frees one no check took, and the loads give the
// same scene as loads whose check made its scene itself.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/package_reader.h"
#include "package_test_support.h"

using namespace packagetest;

namespace {

class CheckSceneAheadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetProcessValues();
        releasePackageCheckScene();
    }
    void TearDown() override
    {
        releasePackageCheckScene();
        resetProcessValues();
    }
};

TEST_F(CheckSceneAheadTest, TheNextCheckTakesTheSceneMadeAhead)
{
    for (const char* kind : {"script_only", "added_full_threaded", "objects"}) {
        SCOPED_TRACE(kind);
        // The load whose check makes its own scene.
        releasePackageCheckScene();
        resetProcessValues();
        LoadedScenePtr plain = makeLoadedScene();
        int made = packageCheckScenesMade();
        const uint8_t result = loadFixture(plain.get(), kind);
        ASSERT_NE(result, 255);
        EXPECT_EQ(packageCheckScenesMade(), made + 1);
        const std::string expected = dumpOf(plain.get());
        releasePackageCheckScene();

        // The same load after a scene made ahead: one scene in all. (No
        // scene is made while the thread runs: the load's check joins it
        // first.)
        resetProcessValues();
        LoadedScenePtr ahead = makeLoadedScene();
        made = packageCheckScenesMade();
        makePackageCheckSceneAhead();
        makePackageCheckSceneAhead();  // one is being made: nothing
        EXPECT_EQ(loadFixture(ahead.get(), kind), result);
        EXPECT_EQ(packageCheckScenesMade(), made + 1);
        EXPECT_EQ(dumpOf(ahead.get()), expected);
        EXPECT_TRUE(packageCheckSceneHeld());
        makePackageCheckSceneAhead();  // one is held: nothing
        EXPECT_EQ(packageCheckScenesMade(), made + 1);
        releasePackageCheckScene();
        EXPECT_FALSE(packageCheckSceneHeld());
    }
}

TEST_F(CheckSceneAheadTest, ASceneMadeAheadThatNoCheckTookIsHandedBack)
{
    const int made = packageCheckScenesMade();
    makePackageCheckSceneAhead();
    EXPECT_TRUE(packageCheckSceneHeld());  // joins the thread, and the scene is the check scene
    releasePackageCheckScene();
    EXPECT_FALSE(packageCheckSceneHeld());
    makePackageCheckSceneAhead();
    releasePackageCheckScene();  // while it may still be being made
    EXPECT_FALSE(packageCheckSceneHeld());
    makePackageCheckSceneAhead();
    takePackageCheckSceneMadeAhead();
    EXPECT_TRUE(packageCheckSceneHeld());
    takePackageCheckSceneMadeAhead();  // none runs: nothing
    EXPECT_TRUE(packageCheckSceneHeld());
    EXPECT_EQ(packageCheckScenesMade(), made + 3);
}

// A refused package read through a scene made ahead is refused as before,
// and the scene is kept for the next check.
TEST_F(CheckSceneAheadTest, ARefusedPackageIsRefusedThroughASceneMadeAhead)
{
    std::vector<uint8_t> bytes = fixture("script_only");
    bytes[337] = 9;  // a keyframes version this reader does not take
    SceneContextPtr s = makeSceneContext();
    std::strcpy(s->headerText, "earlier text");
    makePackageCheckSceneAhead();
    const int made = packageCheckScenesMade();
    ::testing::internal::CaptureStderr();
    setPackageLoadLog(stderr);
    EXPECT_EQ(loadBytes(s.get(), bytes, From::Memory), 255);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("this reader knows no such section layout"), std::string::npos) << lines;
    EXPECT_EQ(packageCheckScenesMade(), made);
    EXPECT_TRUE(packageCheckSceneHeld());
    EXPECT_STREQ(s->headerText, "earlier text");
}

}  // namespace
