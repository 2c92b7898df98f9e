// A scene's own objects under its daylight and under a spot light, in the
// player in every render mode: a floor grid and a box made with the object
// natives, the scene switched to the renderers' path (ToggleSuperRendu)
// once they exist, played in the simulated headset. Where the lit and the
// shadowed floor lie is worked out here from the light and the box; how
// bright each is, from the light effects' formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/app/host/host_run.h"
#include "tests/app/host/orbit_eye_pixel.h"

namespace {

// The player's folder with a package of the script in render mode `mode`;
// empty on failure.
std::string sceneFolder(const std::string& script, int mode)
{
    const std::string folder = newRunFolder();
    {
        std::ofstream f(folder + "/main.kru");
        f << script;
    }
    const std::string command = "mkdir -p '" + folder +
                                "/bin/data' && cp '" KRU_PLAYER "' '" KRU_SOURCE_DIR "/app/main/actions.json' '" +
                                folder + "/bin/' && cp '" KRU_SOURCE_DIR "/app/main/player.conf' '" + folder +
                                "/bin/data/' && '" KRU_PACK "' -o '" + folder + "/bin/data/demo.pak' --script '" +
                                folder + "/main.kru' --render-mode " + std::to_string(mode) + " > /dev/null";
    return std::system(command.c_str()) == 0 ? folder : "";
}

// Frame 10's left eye; not ok when the run failed.
PpmImage playFrameTen(const std::string& folder)
{
    HostRun run = runHost(
        "eye_size 1000 1000\ntangents 1.5 1.5 1.5 1.5\nipd 0\nwait_ms 11\nend_after 14\n"
        "dump_frames 10\n",
        "", folder + "/bin/kru_player", folder);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    return readPpm(folder + "/left-0010.ppm");
}

// The mean red channel of the 5 x 5 eye pixels around world point p.
float redAround(const PpmImage& image, const LookEye& camera, Vector3 p)
{
    const EyePixel c = camera.pixel(p);
    float sum = 0.0f;
    for (int y = c.y - 2; y <= c.y + 2; y++)
        for (int x = c.x - 2; x <= c.x + 2; x++) sum += float(image.at(x, y, 0));
    return sum / 25.0f;
}

// The objects: a white floor grid at y = 0 (the engine's y points down) and
// a box; the camera; the ambient 0.1.
std::string sceneOpen(const std::string& floor, const std::string& box, const std::string& eye,
                      const std::string& target)
{
    return "int frames;\nvoid OPEN()\n{\n    int floorObj;\n    int boxObj;\n    frames = 0;\n"
           "    floorObj = " +
           floor + ";\n    boxObj = newCube(2, 2, 2);\n    setObjectAddedPosition(boxObj, " + box +
           ");\n    vector eye = " + eye + ";\n    vector target = " + target +
           ";\n    setCameraV(eye);\n    setTargetV(target);\n    vector ambient = {0.1, 0.1, 0.1};\n"
           "    setAmbient(ambient);\n    setShadows(1);\n";
}

constexpr float kAmbient = 255.0f * 0.1f;

// The sun's rays along (0.6, 0.8, 0) with colour 0.5, a box of edge 2
// standing at the origin, and a far plane of 100, nearer than the daylight
// map's eye (160 back along the rays from the camera target). The box's top
// corners (height 2) fall 2 / 0.8 x 0.6 = 1.5 along x from its foot: the
// shadow covers x 1 to 2.5, z -1 to 1 beside the box. The lit floor (n.l =
// 0.8) is at least 255 x (0.1 + min(1, 2 x 0.8) x 0.5) in every mode; the
// shadowed floor keeps the ambient alone.
TEST(PlayerSceneLights, TheDaylightShadowOfAddedObjectsFallsPastAShortFarPlaneInEveryRenderMode)
{
    const std::string script = sceneOpen("newGrid(16, 16, 8)", "0, -1, 0", "{0, -10, 10}", "{0, 0, 0}") +
                               "    vector sun = {0.6, 0.8, 0};\n    setDayLightVector(sun);\n"
                               "    vector sunColour = {0.5, 0.5, 0.5};\n    setDayLightColor(sunColour);\n"
                               "    setFrontBackValues(0.1, 100.0);\n    ToggleSuperRendu(1);\n}\n"
                               "void LOOP()\n{\n    frames = frames + 1;\n}\nvoid CLOSE()\n{\n}\n";
    const LookEye camera{{0.0f, -10.0f, 10.0f}, {0.0f, 0.0f, 0.0f}};
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        const std::string folder = sceneFolder(script, mode);
        ASSERT_FALSE(folder.empty());
        const PpmImage eye = playFrameTen(folder);
        ASSERT_TRUE(eye.ok());
        EXPECT_NEAR(redAround(eye, camera, {1.75f, 0.0f, 0.0f}), kAmbient, 4.0f) << "in the shadow";
        EXPECT_NEAR(redAround(eye, camera, {1.75f, 0.0f, -0.6f}), kAmbient, 4.0f) << "in the shadow";
        EXPECT_GE(redAround(eye, camera, {1.75f, 0.0f, 2.5f}), 255.0f * 0.6f - 2.0f) << "sunlit beside it";
        EXPECT_GE(redAround(eye, camera, {-2.5f, 0.0f, 0.0f}), 255.0f * 0.6f - 2.0f) << "sunlit behind the box";
    }
}

// A spot light drawn in LOOP at (0, -5, 0), straight down, attenuation 0.5,
// range 10, white, no sun. On the floor at distance d from it the spot adds
// 255 x min(1, 2 x (5 / d) x (1 / 0.5) / d x f), f = 1 up to d = 7 and
// (10 - d) / 3 past it: 204 under it, 255 x 20 / 46.16 = 110.5 at 4.6 to
// the side, nothing past 8.66 to the side. The box (edge 2, centre (2.5, -1, 0))
// shades x 3.5 to 3.5 x 5 / 3 = 5.83 within z +-1.67 there.
TEST(PlayerSceneLights, ASpotLightsDiscAndTheBoxsShadowInItInEveryRenderMode)
{
    const std::string script =
        sceneOpen("newGrid(24, 24, 48)", "2.5, -1, 0", "{0, -9, 9}", "{0.5, 0, 0}") +
        "    vector night = {0, 0, 0};\n    setDayLightColor(night);\n    ToggleSuperRendu(1);\n}\n"
        "void LOOP()\n{\n    vector p = {0, -5, 0};\n    vector c = {1, 1, 1};\n    vector d = {0, 1, 0};\n"
        "    drawSpotLightWithRange(p, c, 0.5, 10.0, d, 1);\n    frames = frames + 1;\n}\nvoid CLOSE()\n{\n}\n";
    const LookEye camera{{0.0f, -9.0f, 9.0f}, {0.5f, 0.0f, 0.0f}};
    // What the spot adds at horizontal distance rho from its foot.
    auto spot = [](float rho) {
        const float d = std::sqrt(25.0f + rho * rho);
        const float f = d <= 7.0f ? 1.0f : d >= 10.0f ? 0.0f : (10.0f - d) / 3.0f;
        return 255.0f * std::min(1.0f, 2.0f * (5.0f / d) * 2.0f / d * f);
    };
    ASSERT_NEAR(spot(0.0f), 204.0f, 0.01f);
    ASSERT_NEAR(spot(4.6f), 110.5f, 0.1f);
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        const std::string folder = sceneFolder(script, mode);
        ASSERT_FALSE(folder.empty());
        const PpmImage eye = playFrameTen(folder);
        ASSERT_TRUE(eye.ok());
        EXPECT_NEAR(redAround(eye, camera, {0.0f, 0.0f, 0.0f}), kAmbient + spot(0.0f), 6.0f) << "under the spot";
        EXPECT_NEAR(redAround(eye, camera, {-4.6f, 0.0f, 0.0f}), kAmbient + spot(4.6f), 6.0f) << "4.6 aside";
        EXPECT_NEAR(redAround(eye, camera, {-10.0f, 0.0f, 0.0f}), kAmbient, 4.0f) << "beyond the range";
        EXPECT_NEAR(redAround(eye, camera, {4.6f, 0.0f, 0.0f}), kAmbient, 4.0f) << "in the box's shadow";
        EXPECT_NEAR(redAround(eye, camera, {4.6f, 0.0f, 2.6f}), kAmbient + spot(std::hypot(4.6f, 2.6f)), 6.0f)
            << "beside the shadow";
    }
}

}  // namespace
