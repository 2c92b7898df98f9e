// The README's walk-through of a scene of one's own, run as written: its
// five lines write a script, pack it with kru-pack and play it with
// `make run PACKAGE=...`, whose last lines name the last frame's images. They
// run in a folder laid out as a checkout (the Makefile, scripts/ and app/ of
// the source, build/ holding this build's player and tools), with RUN_NEEDS
// empty: the build is this test's own, made already.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gl_child_environment.h"
#include "tests/tools/tool_run.h"

namespace {

// A binary PPM (P6, 255) as make run's headset writes it: empty when malformed.
struct PpmImage {
    int width = 0, height = 0;
    std::string rgb;  // top row first
    bool ok() const { return width > 0 && height > 0; }
    int at(int x, int y, int channel) const
    {
        return (unsigned char)rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(channel)];
    }
};

PpmImage readPpm(const std::string& path)
{
    PpmImage image;
    std::istringstream in(readWholeFile(path));
    std::string magic;
    int maxValue = 0;
    if (!(in >> magic >> image.width >> image.height >> maxValue) || magic != "P6" || maxValue != 255) return {};
    in.get();
    image.rgb.resize(size_t(image.width) * size_t(image.height) * 3);
    in.read(image.rgb.data(), std::streamsize(image.rgb.size()));
    if (size_t(in.gcount()) != image.rgb.size()) return {};
    return image;
}

// The lines of the README's fenced block between the two marks.
std::vector<std::string> readmeBlock(const std::string& readme, const std::string& mark)
{
    std::vector<std::string> lines;
    const size_t begin = readme.find("<!-- " + mark + ": begin -->");
    const size_t end = readme.find("<!-- " + mark + ": end -->");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return lines;
    std::istringstream text(readme.substr(begin, end - begin));
    std::string line;
    std::getline(text, line);  // the mark
    while (std::getline(text, line))
        if (line.rfind("```", 0) != 0) lines.push_back(line);
    return lines;
}

TEST(OwnScene, TheReadmesFiveLinesWritePackAndPlayAScene)
{
    const std::string readme = readWholeFile(KRU_SOURCE_DIR "/README.md");
    const std::vector<std::string> commands = readmeBlock(readme, "own-scene");
    const std::vector<std::string> shown = readmeBlock(readme, "own-scene-script");
    ASSERT_EQ(commands.size(), 5u);
    ASSERT_FALSE(shown.empty());

    const std::string player = KRU_PLAYER;
    const std::string checkout = newToolFolder(::testing::TempDir());
    const std::string layout = "ln -s '" KRU_SOURCE_DIR "/Makefile' '" KRU_SOURCE_DIR "/scripts' '" KRU_SOURCE_DIR
                               "/app' . && mkdir -p build/app && ln -s '" KRU_TOOLS_DIR "' build/tools && cp '" +
                               player + "' build/app/";
    ASSERT_EQ(runIn(checkout, layout).exitCode, 0);

    std::string script;
    for (const std::string& line : commands) script += line + "\n";
    writeWholeFile(checkout + "/walk-through.sh", script);
    // The walk-through ends in the player (a GL program).
    ToolRun run =
        runIn(checkout, std::string(kGlChildEnvironment) +
                            "env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS RUN_NEEDS= bash -eo pipefail walk-through.sh");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    // The script the README shows is the one its second line wrote.
    std::string shownText;
    for (const std::string& line : shown) shownText += line + "\n";
    EXPECT_EQ(readWholeFile(checkout + "/my/my.kru"), shownText);

    // make run named the last frame's images; the ls of the fifth line found them.
    const std::string images = checkout + "/build/run";
    EXPECT_NE(run.out.find("The last dumped frame (60), in " + images + ":\n  left      " + images +
                           "/left-0060.png\n  right     " + images + "/right-0060.png\n  companion " + images +
                           "/companion-0060.png\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("build/run/companion-0060.png\nbuild/run/left-0060.png\nbuild/run/right-0060.png\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err.find("does not compile"), std::string::npos) << run.err;

    // The picture: the headset's room with the screen, on it the floor and the
    // risen cube; both eyes see it, each from its side.
    PpmImage left = readPpm(images + "/left-0060.ppm"), right = readPpm(images + "/right-0060.ppm");
    ASSERT_TRUE(left.ok());
    ASSERT_TRUE(right.ok());
    EXPECT_EQ(left.width, 1000);
    EXPECT_NE(left.rgb, right.rgb);
    // The screen's centre column holds the grey of the untextured floor and cube
    // below the sky's blue.
    int grey = 0, blue = 0;
    for (int y = 0; y < left.height; y++) {
        const int r = left.at(500, y, 0), g = left.at(500, y, 1), b = left.at(500, y, 2);
        if (std::abs(r - g) < 8 && std::abs(g - b) < 8 && r > 60) grey++;
        if (b > r + 40) blue++;
    }
    EXPECT_GT(grey, 40);
    EXPECT_GT(blue, 40);
    // The first frame's cube stands lower than the last frame's: the scene ran.
    PpmImage first = readPpm(images + "/left-0001.ppm");
    ASSERT_TRUE(first.ok());
    EXPECT_NE(first.rgb, left.rgb);
}

}  // namespace
