// The player host as a program, in the simulated headset: start-up texts and
// failures, the runtime calls of a frame, the window, the pose log line, the
// print switch and the end of the loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/app/host/host_run.h"

namespace {

const std::string kEye = "eye_size 64 48\nwait_ms 0\n";

std::string hostFolder()
{
    std::string host = KRU_TEST_HOST;
    return host.substr(0, host.rfind('/'));
}

TEST(PlayerHost, InitErrorShowsTheVrBoxTextAndEndsWithoutAWindow)
{
    HostRun run = runHost("init_error 108\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("VR_Init Failed: Unable to init VR runtime: No headset found (108)"), std::string::npos)
        << run.err;
    // Nothing after the runtime's start: no window, so no swap-interval line and no eye queries.
    EXPECT_EQ(run.out.find("VSync"), std::string::npos) << run.out;
    EXPECT_EQ(run.log.find("GetRecommendedRenderTargetSize"), std::string::npos);
    EXPECT_EQ(run.log.find("GetStringTrackedDeviceProperty"), std::string::npos);
}

TEST(PlayerHost, AnInvalidSystemInterfaceShutsTheRuntimeDownWithError105)
{
    HostRun run = runHost("invalid_interface IVRSystem_022\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Unable to init VR runtime: Interface not found (105)"), std::string::npos) << run.err;
    EXPECT_NE(run.log.find("VR_ShutdownInternal"), std::string::npos);
}

TEST(PlayerHost, NullCompositorFailsStartUpWithBothTexts)
{
    HostRun run = runHost(kEye + "null_compositor\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Compositor initialization failed. See log file for details\n"
                           "CMainApplication::BInit - Failed to initialize VR Compositor!\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.log.find("Submit"), std::string::npos);
}

TEST(PlayerHost, MissingPlayerConfEndsWithAMessageAndReleasesNoEngine)
{
    // A copy of the host with its manifest but no data folder.
    std::string folder = newRunFolder();
    std::string copy = "mkdir -p '" + folder + "/bin' && cp '" KRU_TEST_HOST "' '" + hostFolder() + "/actions.json' '" +
                       folder + "/bin/'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    HostRun run = runHost(kEye, "", folder + "/bin/kru_test_host", folder);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Unable to enter the data folder of " + folder + "/bin"), std::string::npos) << run.err;
    // The cause is said once, not again as a failure of the graphics.
    EXPECT_EQ(run.err.find("Unable to initialize OpenGL!"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Unable to initialize OpenGL!"), std::string::npos) << run.out;
    EXPECT_EQ(run.log.find("GetRecommendedRenderTargetSize"), std::string::npos);  // stopped before the eyes
}

TEST(PlayerHost, UnderXvfbTheSwapIntervalWarningPrintsAndStartUpGoesOn)
{
    HostRun run = runHost(kEye + "end_after 1\n");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("CMainApplication::BInit - Warning: Unable to set VSync! SDL Error: "), std::string::npos)
        << run.out;
    EXPECT_GE(countOf(run.log, "Submit 1 "), 1);
}

TEST(PlayerHost, OneFrameCallsTheRuntimeInItsOrder)
{
    HostRun run = runHost(kEye + "end_after 4\n");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string in = "/actions/demo/in/";
    std::vector<std::string> expected = {"PollNextEvent -> 1", "PollNextEvent -> 1", "PollNextEvent -> 0",
                                         "UpdateActionState"};
    for (const char* a : {"A", "B", "X", "Y", "Lgrip", "Rgrip", "Ltrig", "Rtrig", "Lpad", "Rpad"})
        expected.push_back("GetDigitalActionData " + in + a + " -> 0");
    expected.push_back("GetAnalogActionData " + in + "Rjoy -> 0");
    expected.push_back("GetAnalogActionData " + in + "Ljoy -> 0");
    expected.push_back("GetPoseActionDataForNextFrame " + in + "handleft 1 -> 0");
    expected.push_back("GetPoseActionDataForNextFrame " + in + "handright 1 -> 0");
    expected.push_back("GetDigitalActionData (none) -> 3");  // the haptic trigger: its handle stays 0
    expected.push_back("Submit 0 texture");
    expected.push_back("Submit 1 texture");
    expected.push_back("WaitGetPoses 64");
    std::vector<std::string> calls = frameCalls(run.log, 3);  // frame 2 still asks the head's class
    ASSERT_EQ(calls.size(), expected.size()) << run.log;
    for (size_t i = 0; i < calls.size(); i++)
        EXPECT_EQ(calls[i].compare(0, expected[i].size(), expected[i]), 0) << i << ": " << calls[i];
    // Both eyes are OpenGL textures in gamma colour space, without bounds or flags.
    EXPECT_NE(calls[calls.size() - 3].find(" type 1 colour 1 bounds 0 flags 0"), std::string::npos);
    EXPECT_NE(run.log.find("SetActionManifestPath " + hostFolder() + "/actions.json -> 0"), std::string::npos);
}

TEST(PlayerHost, AQuitSeenInFrameNLeavesNPlusOneSubmitPairs)
{
    // The quit is posted after frame 4's pose wait, pumped by frame 5's engine
    // frame (every frame passes the gate at 11 ms), and frame 6 is still presented.
    HostRun run = runHost("eye_size 64 48\nwait_ms 11\nend_after 4\n");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(countOf(run.log, " Submit 0 "), 6);
    EXPECT_EQ(countOf(run.log, " Submit 1 "), 6);
}

TEST(PlayerHost, PoseLogLineWithHeadAndTwoControllersAppearsOnce)
{
    HostRun run = runHost(kEye + "device 1 2\ndevice 2 2\nend_after 4\n");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(countOf(run.out, "PoseCount:3(HCC) Controllers:0\n"), 1) << run.out;
    EXPECT_EQ(countOf(run.out, "PoseCount:"), 2);  // the first frame's empty count, then this one
}

TEST(PlayerHost, NoPrintFInAnyCaseSilencesOnlyTheStandardOutput)
{
    for (const char* flag : {"-noprintf", "-NoPrintF", "-NOPRINTF"}) {
        HostRun run = runHost(kEye + "end_after 1\n", flag);
        ASSERT_EQ(run.exitCode, 0) << flag << run.out << run.err;
        EXPECT_EQ(run.out, "") << flag;
        EXPECT_EQ(countOf(run.err, "PoseCount:0() Controllers:0\n"), 1) << flag << run.err;
        EXPECT_NE(run.err.find("Shutdown"), std::string::npos) << flag;
    }
    HostRun plain = runHost(kEye + "end_after 1\n", "-noprintfx");  // not the switch
    EXPECT_NE(plain.out.find("PoseCount:0() Controllers:0\n"), std::string::npos);
}

TEST(PlayerHost, GlDebugReportsNoErrorMessage)
{
    HostRun run = runHost("eye_size 200 160\nwait_ms 0\nend_after 3\n", "-gldebug");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("GL debug output: 0 error messages\n"), std::string::npos) << run.out;
}

// The window, while the host runs: title, position and size from xwininfo.
TEST(PlayerHost, WindowTitleWithAbsentPropertiesAndPlace)
{
    HostRun run;
    run.dir = newRunFolder();
    std::string settings =
        "eye_size 64 48\nwait_ms 10\nend_after 300\nabsent_property 0 1000\nabsent_property 0 1002\n";
    std::string command = "(" + hostCommand(run, settings, "") + ") < /dev/null > /dev/null 2>&1 &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string info;
    const std::string title = "KRU Player VR -  ";  // both texts empty: one blank between them
    for (int attempt = 0; attempt < 100 && info.find("Absolute upper-left X") == std::string::npos; attempt++) {
        usleep(100000);
        std::string query = "xwininfo -name '" + title + "' > '" + run.dir + "/xwininfo.txt' 2>/dev/null";
        if (std::system(query.c_str()) == 0) info = readTextFile(run.dir + "/xwininfo.txt");
    }
    ASSERT_NE(info.find("Absolute upper-left X"), std::string::npos) << "no window titled '" << title << "'";
    EXPECT_NE(info.find("Absolute upper-left X:  200"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  100"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 640"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 512"), std::string::npos) << info;
    for (int attempt = 0; attempt < 300 && readTextFile(run.dir + "/rc.txt").empty(); attempt++) usleep(100000);
    collectRun(&run);
    EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
