// The player's start as a user meets it when something is missing or wrong:
// each way the start can fail ends it with exit 1 and one first line on the
// standard error that names the file and the cause, said once. The player and
// the bundled scene are copied into one run folder; each case changes what
// the case names (player.conf, the start package, the headset settings, the
// display) and plays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/app/host/host_run.h"

namespace {

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// The offset and size of a section of the bundled package as the package
// inspector walks it (independently of the reader): {-1, 0} when absent.
std::pair<long, long> sectionOf(const std::string& package, const std::string& name)
{
    std::string command = "'" KRU_PYTHON "' '" KRU_SOURCE_DIR "/tools/pkginspect.py' '" + package + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, 0};
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    const std::string head = "section " + name + " offset=";
    while (std::getline(lines, line)) {
        if (line.compare(0, head.size(), head) != 0) continue;
        long offset = -1, size = 0;
        if (std::sscanf(line.c_str() + head.size(), "%ld size=%ld", &offset, &size) == 2) return {offset, size};
    }
    return {-1, 0};
}

class PlayerStartFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = newRunFolder();
        bin = folder + "/bin";
        data = bin + "/data";
        std::string copy =
            "mkdir -p '" + data + "' && cp '" KRU_PLAYER "' '" KRU_SOURCE_DIR "/app/main/actions.json' '" + bin + "/'";
        ASSERT_EQ(std::system(copy.c_str()), 0);
        demo = readTextFile(KRU_DEMO_PACKAGE);
        ASSERT_GT(demo.size(), 1000u);
    }

    // One play of the run folder's player: the headset settings, and the
    // environment's words before the command.
    HostRun play(const std::string& settings, const std::string& environment = "")
    {
        HostRun run;
        run.dir = folder;
        std::remove((folder + "/calls.log").c_str());
        writeBytes(folder + "/headset.conf", settings + "call_log " + folder + "/calls.log\n");
        std::string command = "cd '" + bin + "' && " + kGlChildEnvironment + environment + " KRU_VR_SIM='" + folder +
                              "/headset.conf' timeout -k 5 240 ./kru_player > '" + folder + "/out.txt' 2> '" + folder +
                              "/err.txt'; echo $? > '" + folder + "/rc.txt'";
        if (std::system(command.c_str()) == -1) return run;
        collectRun(&run);
        return run;
    }

    void startPackage(const std::string& name, const std::string& bytes)
    {
        writeBytes(data + "/player.conf", name + "\n");
        writeBytes(data + "/" + name, bytes);
    }

    std::string folder, bin, data, demo;
};

constexpr const char* kSettings = "eye_size 64 64\nend_after 3\n";

TEST_F(PlayerStartFailure, EachCauseIsTheFirstLineAndTheStartEndsWithExitOne)
{
    const std::string bundled = KRU_DEMO_PACKAGE;
    const auto script = sectionOf(bundled, "script");
    const auto worlds = sectionOf(bundled, "world-objects");
    ASSERT_GE(script.first, 360);  // the scripts follow the 360-byte header
    ASSERT_GT(worlds.first, script.first);
    ASSERT_GT(worlds.second, 12);
    // The first world object's block: after the count, its stored and raw
    // sizes, then the deflate stream; a first byte 0xFF is a block of the
    // reserved type, which no inflate takes.
    std::string undecodable = demo;
    undecodable[size_t(worlds.first) + 12] = '\xff';
    std::string unknownLayout = demo;
    unknownLayout[337] = 9;  // the keyframes layout: 1 to 8 are known

    const std::string notPackage = "Cannot open package notes.txt (" + data +
                                   "/notes.txt): it is not a scene package (it does not begin with the package header, "
                                   "\"KRU\" and a NUL).";
    struct Case {
        const char* what;
        std::function<void()> files;
        std::string settings;
        std::string environment;
        std::string line;  // the first line of the standard error
    };
    const Case cases[] = {
        {"no player.conf", [&] { std::remove((data + "/player.conf").c_str()); }, kSettings, "",
         "CMainApplication::BInit - Unable to open " + bin +
             "/data/player.conf: No such file or directory (its first line names the package to play)"},
        {"an empty player.conf", [&] { writeBytes(data + "/player.conf", ""); }, kSettings, "",
         "CMainApplication::BInit - " + bin +
             "/data/player.conf names no package: its first line, the path of the package to play, is empty"},
        {"a player.conf whose first line is empty", [&] { writeBytes(data + "/player.conf", "\r\ndemo.pak\n"); },
         kSettings, "",
         "CMainApplication::BInit - " + bin +
             "/data/player.conf names no package: its first line, the path of the package to play, is empty"},
        {"no such package", [&] { writeBytes(data + "/player.conf", "missing.pak\n"); }, kSettings, "",
         "Cannot open package missing.pak (" + data + "/missing.pak): No such file or directory."},
        {"a text file", [&] { startPackage("notes.txt", "hello\n"); }, kSettings, "", notPackage},
        {"a folder",
         [&] {
             writeBytes(data + "/player.conf", "scenes\n");
             ASSERT_EQ(std::system(("mkdir -p '" + data + "/scenes'").c_str()), 0);
         },
         kSettings, "", "Cannot open package scenes (" + data + "/scenes): Is a directory."},
        {"cut inside the header", [&] { startPackage("cut.pak", demo.substr(0, 100)); }, kSettings, "",
         "Cannot open package cut.pak (" + data + "/cut.pak): it is cut short inside its header (100 of 360 bytes)."},
        {"cut inside the script",
         [&] { startPackage("cut.pak", demo.substr(0, size_t(script.first + script.second / 2))); }, kSettings, "",
         "Package " + data + "/cut.pak is cut short: it ends inside its scripts section"},
        {"cut inside the world objects",
         [&] { startPackage("cut.pak", demo.substr(0, size_t(worlds.first + worlds.second / 2))); }, kSettings, "",
         "Package " + data + "/cut.pak is cut short: it ends inside its world objects section"},
        {"a world object's block that does not decode", [&] { startPackage("bad.pak", undecodable); }, kSettings, "",
         "Package " + data + "/bad.pak: a block of its world objects section does not decode"},
        {"a section layout the reader does not know", [&] { startPackage("new.pak", unknownLayout); }, kSettings, "",
         "Package " + data + "/new.pak: keyframesVersion is 9; this reader knows no such section layout"},
        {"a typo in the headset settings", [&] { startPackage("demo.pak", demo); }, "eye_size 64 64\neye_sise 64 64\n",
         "",
         "VR_Init Failed: Unable to init VR runtime: the simulated headset's settings file " + folder +
             "/headset.conf, line 2: unknown setting eye_sise (118)"},
        {"no display", [&] { startPackage("demo.pak", demo); }, kSettings, "env -u DISPLAY -u SDL_VIDEODRIVER",
         "CMainApplication::BInit - Cannot open a window: no display: DISPLAY is not set; the player opens its "
         "window on an X server (for example Xvfb, through scripts/with-display.sh)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.files();
        HostRun run = play(c.settings, c.environment);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(firstLine(run.err), c.line) << run.err;
        // Said once: no later line repeats the failure as one of the graphics.
        EXPECT_EQ(run.err.find("Unable to initialize OpenGL"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Unable to initialize OpenGL"), std::string::npos) << run.out;
        EXPECT_EQ(countOf(run.err, "\n"), 1) << run.err;
        EXPECT_EQ(run.log.find("Submit"), std::string::npos) << c.what;  // no frame was shown
    }

    // The bundled package itself starts and plays; nothing on the standard error.
    startPackage("demo.pak", demo);
    HostRun whole = play(kSettings);
    EXPECT_EQ(whole.exitCode, 0) << whole.out << whole.err;
    EXPECT_EQ(whole.err, "");
}

// A path on the command line is not taken for the package: the player says
// it ignores it and plays the package player.conf names.
TEST_F(PlayerStartFailure, APathOnTheCommandLineIsSaidToBeIgnored)
{
    startPackage("demo.pak", demo);
    writeBytes(folder + "/headset.conf", kSettings);
    std::string command = "cd '" + bin + "' && " + kGlChildEnvironment + "KRU_VR_SIM='" + folder +
                          "/headset.conf' timeout -k 5 240 ./kru_player other.pak > '" + folder + "/out.txt' 2> '" +
                          folder + "/err.txt'; echo $? > '" + folder + "/rc.txt'";
    ASSERT_NE(std::system(command.c_str()), -1);
    HostRun run;
    run.dir = folder;
    collectRun(&run);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Argument \"other.pak\" ignored: the player takes only its switches; the package it plays "
                           "is the one named by the first line of data/player.conf beside it\n"),
              std::string::npos)
        << run.out;
}

}  // namespace
