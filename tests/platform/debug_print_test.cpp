// The debug print routine: where messages go, the 2,048-byte bound, and
// outside text passed through "%s".
#include "platform/debug_print.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Puts the global print switch back on when a test ends, also when it leaves early, so that later
// tests do not start with printing off.
struct PrintSwitch {
    ~PrintSwitch() { printEnabled = true; }
};

TEST(DebugPrint, GoesToStandardOutputWhileEnabled)
{
    PrintSwitch restore;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    debugPrintf("frame %d of %s\n", 3, "scene");
    // Reading a captured stream also ends its capture, so each stream is read once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "frame 3 of scene\n");
}

TEST(DebugPrint, GoesToStandardErrorOnlyWhenDisabled)
{
    PrintSwitch restore;
    printEnabled = false;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    debugPrintf("GL Error: %s\n", "bad enum");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GL Error: bad enum\n");
}

TEST(DebugPrint, LongMessagesAreCutAt2047Characters)
{
    // Far more than the buffer holds. Of its 2,048 bytes one goes to the terminator, so 2,047
    // characters remain and the "|tail" part is lost.
    std::string longText(5000, 'x');
    testing::internal::CaptureStdout();
    debugPrintf("%s|%s", longText.c_str(), "tail");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.size(), size_t(kDebugPrintBufferSize - 1));
    EXPECT_EQ(out, std::string(2047, 'x'));
}

TEST(DebugPrint, OutsideTextIsPrintedAsItIs)
{
    // A script text full of conversions reaches the output unchanged, since it is
    // an argument and never the format.
    const char* scriptText = "%s%n%d%x %%";
    testing::internal::CaptureStdout();
    // Used as the format, the same text would make %s and %n reach for arguments that were not
    // passed.
    debugPrintf("%s", scriptText);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), scriptText);
}

TEST(DebugPrint, ThreadsPrintWhileTheSwitchChanges)
{
    PrintSwitch restore;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; t++)
        workers.emplace_back([t] {
            for (int i = 0; i < 50; i++) debugPrintf("worker %d line %d\n", t, i);
        });
    // Flips the switch while the workers read it. The last pass, i = 49, leaves it off, which is
    // why the restore above is needed.
    for (int i = 0; i < 50; i++) printEnabled = (i % 2) == 0;
    for (auto& w : workers) w.join();
    // Which stream a line went to depends on timing, so only the total is checked: 4 workers times
    // 50 lines, none lost or doubled.
    std::string all = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (char c : all) lines += c == '\n';
    EXPECT_EQ(lines, 200u);
}

}  // namespace
