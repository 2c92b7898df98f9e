// The player closed (SIGTERM, which SDL turns into the window's quit event)
// while a native of the scene's script holds the frame: the wait of waitMS
// sees the close and ends, so the player shuts down within moments instead
// of after the wait.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/app/host/host_run.h"

namespace {

// The player and a package whose LOOP() waits ten seconds every frame.
std::string waitingSceneFolder()
{
    std::string folder = newRunFolder();
    const std::string script = folder + "/main.kru";
    {
        std::ofstream f(script);
        f << "int frames;\n"
             "void OPEN()\n{\n    frames = 0;\n}\n"
             "void LOOP()\n{\n    frames = frames + 1;\n    waitMS(10000);\n    if (frames >= 100) stopKRU();\n}\n"
             "void CLOSE()\n{\n}\n";
    }
    std::string player = KRU_PLAYER;
    std::string command = "mkdir -p '" + folder + "/bin/data' && cp '" + player +
                          "' '" KRU_SOURCE_DIR "/app/main/actions.json' '" + folder +
                          "/bin/' && cp '" KRU_SOURCE_DIR "/app/main/player.conf' '" + folder +
                          "/bin/data/' && '" KRU_PACK "' -o '" + folder + "/bin/data/demo.pak' --script '" + script +
                          "' --demo-geometry > /dev/null";
    if (std::system(command.c_str()) != 0) return "";
    return folder;
}

TEST(PlayerClose, ATerminationSignalEndsAWaitingScriptAtOnce)
{
    using Clock = std::chrono::steady_clock;
    const std::string folder = waitingSceneFolder();
    ASSERT_FALSE(folder.empty());
    HostRun run;
    run.dir = folder;
    {
        std::ofstream f(folder + "/headset.conf");
        f << "eye_size 64 64\nwait_ms 11\nend_after 5000\ncall_log " << folder << "/calls.log\n";
    }
    // The player runs in the background under a shell that records its
    // process number and then becomes it.
    const std::string command = "( " + std::string(kGlChildEnvironment) + "KRU_VR_SIM='" + folder +
                                "/headset.conf' sh -c 'echo $$ > \"" + folder + "/pid.txt\"; exec timeout -k 5 120 \"" +
                                folder + "/bin/kru_player\"' > '" + folder + "/out.txt' 2> '" + folder +
                                "/err.txt'; echo $? > '" + folder + "/rc.txt' ) &";
    ASSERT_NE(std::system(command.c_str()), -1);
    // The runtime's frame 1 is the start; in frame 2 the script's LOOP() is
    // in its first wait.
    const auto start = Clock::now();
    while (readTextFile(folder + "/calls.log").find("\n2 ") == std::string::npos &&
           Clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(readTextFile(folder + "/calls.log").find("\n2 "), std::string::npos) << readTextFile(folder + "/err.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int pid = std::atoi(readTextFile(folder + "/pid.txt").c_str());
    ASSERT_GT(pid, 0);
    const auto signalled = Clock::now();
    ASSERT_EQ(kill(pid, SIGTERM), 0);  // timeout hands it to the player
    while (readTextFile(folder + "/rc.txt").empty() && Clock::now() - signalled < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto took = Clock::now() - signalled;
    collectRun(&run);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The frame whose wait was cut short and the few the close still takes
    // (their waits return at once), not more.
    EXPECT_EQ(run.log.find("\n8 "), std::string::npos) << run.log;
}

}  // namespace
