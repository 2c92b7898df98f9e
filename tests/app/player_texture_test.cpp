// Textures in the player, end to end: packages written by kru-pack with PNG
// textures, played in the simulated headset, their 2D quads read back from
// the eye images. The main scene decodes its textures while it loads; a
// secondary scene loaded on the fly shows 16 x 16 stand-ins of each
// texture's average colour until the frames' deferred uploads bring its
// decoded images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "tests/app/host/host_run.h"
#include "tests/app/host/orbit_eye_pixel.h"

namespace {

constexpr int kSide = 600;                                     // the eye image
constexpr float kTangent = 1.5f;                               // every lens tangent
constexpr float kOffscreenW = 2457.0f, kOffscreenH = 1536.0f;  // the engine's offscreen image

struct Rgb {
    int r, g, b;
};

// The colours of the gallery's checker (app/demo/gallery/checker.png, 64 x 64
// pixels in 4 x 4 squares) and of the one the test writes.
constexpr Rgb kYellow = {240, 200, 40}, kBlue = {40, 70, 200};
constexpr Rgb kRed = {220, 30, 30}, kGreen = {30, 200, 60};

// A 64 x 64 checker of 8 x 8 squares.
bool writeChecker(const std::string& path, Rgb a, Rgb b)
{
    std::vector<unsigned char> pixels(64 * 64 * 4);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const Rgb c = ((x / 8 + y / 8) % 2 == 0) ? a : b;
            unsigned char* p = &pixels[size_t(y * 64 + x) * 4];
            p[0] = (unsigned char)c.r;
            p[1] = (unsigned char)c.g;
            p[2] = (unsigned char)c.b;
            p[3] = 255;
        }
    ImageBuffer image;
    image.pixels = pixels.data();
    image.width = image.height = 64;
    return savePNGRgbFile(path.c_str(), &image, 0) == 0;
}

struct EyeRect {
    int x0, y0, x1, y1;
};

// The eye pixels of an offscreen rectangle, two pixels in from its edges.
EyeRect eyeRect(float x, float y, float w, float h)
{
    const EyePixel a = offscreenToEyePixel(x / kOffscreenW, y / kOffscreenH, kTangent, kSide);
    const EyePixel b = offscreenToEyePixel((x + w) / kOffscreenW, (y + h) / kOffscreenH, kTangent, kSide);
    return {a.x + 2, a.y + 2, b.x - 2, b.y - 2};
}

// The share of the rectangle's pixels within 40 of the colour on each channel.
double shareNear(const PpmImage& image, const EyeRect& r, Rgb c)
{
    int near = 0, all = 0;
    for (int y = r.y0; y < r.y1; y++)
        for (int x = r.x0; x < r.x1; x++) {
            all++;
            if (std::abs(image.at(x, y, 0) - c.r) <= 40 && std::abs(image.at(x, y, 1) - c.g) <= 40 &&
                std::abs(image.at(x, y, 2) - c.b) <= 40)
                near++;
        }
    return all ? double(near) / all : 0.0;
}

std::string writeScript(const std::string& path, const std::string& open, const std::string& loop)
{
    std::ofstream f(path);
    f << "int frames;\nint opened;\nvoid OPEN()\n{\n    frames = 0;\n    opened = 0;\n"
      << open << "}\n"
      << "void LOOP()\n{\n"
      << loop << "    frames = frames + 1;\n    if (frames >= 60) stopKRU();\n}\n"
      << "void CLOSE()\n{\n}\n";
    return path;
}

// The player's folder holding the package kru-pack writes with the options.
std::string playerFolder(const std::string& folder, const std::string& options)
{
    std::string player = KRU_PLAYER;
    std::string command =
        "mkdir -p '" + folder + "/bin/data' && cp '" + player + "' '" KRU_SOURCE_DIR "/app/main/actions.json' '" +
        folder + "/bin/' && cp '" KRU_SOURCE_DIR "/app/main/player.conf' '" + folder +
        "/bin/data/' && '" KRU_PACK "' -o '" + folder + "/bin/data/demo.pak' " + options + " > /dev/null";
    return std::system(command.c_str()) == 0 ? folder : "";
}

HostRun play(const std::string& folder, const std::string& frames)
{
    return runHost("eye_size " + std::to_string(kSide) + " " + std::to_string(kSide) +
                       "\ntangents 1.5 1.5 1.5 1.5\nipd 0\nwait_ms 11\nend_after 2000\ndump_frames " + frames + "\n",
                   "", folder + "/bin/kru_player", folder);
}

// The main scene's texture 0 drawn by Quad over the offscreen rectangle
// (100, 100, 700 x 700), and the texture 0 of a secondary scene loaded on the
// fly from a package stored in the main one, drawn by that scene's LOOP over
// (1400, 100, 700 x 700): both checkers' two colours show in both quads, in
// about equal shares, on the first frames and later ones.
TEST(PlayerTextures, QuadsOfTheMainSceneAndOfASecondarySceneLoadedOnTheFlyShowTheirCheckers)
{
    const std::string folder = newRunFolder();
    const std::string sub =
        writeScript(folder + "/sub.kru", "", "    Quad(0, 1400, 100, 700, 700, 0.0, 0.0, 1.0, 1.0);\n");
    ASSERT_TRUE(writeChecker(folder + "/redgreen.png", kRed, kGreen));
    const std::string subPack = "'" KRU_PACK "' -o '" + folder + "/sub.pak' --script '" + sub +
                                "' --texture '0=" + folder + "/redgreen.png' > /dev/null";
    ASSERT_EQ(std::system(subPack.c_str()), 0);
    const std::string main =
        writeScript(folder + "/main.kru", "    secondarySceneLoadOnTheFly(4, \"sub.pak\");\n",
                    "    if (opened == 0)\n    {\n"
                    "        if (secondarySceneLoadFinished(4) == 1)\n        {\n"
                    "            secondarySceneOPEN(4);\n            opened = 1;\n        }\n    }\n"
                    "    if (opened == 1) secondarySceneLOOP(4);\n"
                    "    Quad(0, 100, 100, 700, 700, 0.0, 0.0, 1.0, 1.0);\n");
    ASSERT_FALSE(playerFolder(folder, "--script '" + main + "' --file '" + folder +
                                          "/sub.pak' --texture '0=" KRU_SOURCE_DIR "/app/demo/gallery/checker.png'")
                     .empty());
    HostRun run = play(folder, "20 50");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const EyeRect mainQuad = eyeRect(100, 100, 700, 700), subQuad = eyeRect(1400, 100, 700, 700);
    ASSERT_GT(mainQuad.x1 - mainQuad.x0, 40);
    for (const char* frame : {"0020", "0050"}) {
        SCOPED_TRACE(frame);
        PpmImage eye = readPpm(folder + "/left-" + frame + ".ppm");
        ASSERT_TRUE(eye.ok());
        for (Rgb c : {kYellow, kBlue}) {
            const double share = shareNear(eye, mainQuad, c);
            EXPECT_GT(share, 0.3) << "main scene " << c.r << "," << c.g << "," << c.b;
            EXPECT_LT(share, 0.7) << "main scene " << c.r << "," << c.g << "," << c.b;
        }
        for (Rgb c : {kRed, kGreen}) {
            const double share = shareNear(eye, subQuad, c);
            EXPECT_GT(share, 0.3) << "secondary scene " << c.r << "," << c.g << "," << c.b;
            EXPECT_LT(share, 0.7) << "secondary scene " << c.r << "," << c.g << "," << c.b;
        }
    }
}

}  // namespace
