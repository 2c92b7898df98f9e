// End to end on the simple path: a package written by kru-pack with the demo
// floor and cube and a skinned figure beside them (kru-pack --demo-figure),
// its super render off, plays in the simulated headset. Where the objects
// show in each eye is computed here from the package's orbit camera, the
// lens (whose projection the engine's picture takes too) and the eye scene's
// virtual screen: the cube's and the figure's centres show lit grey, and
// between them (past the cube's side, short of the figure's) the sky shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/math3d.h"
#include "tests/app/host/demo_scene_folder.h"
#include "tests/app/host/host_run.h"
#include "tests/app/host/orbit_eye_pixel.h"

namespace {

constexpr int kEye = 1000;  // eye image side

using Pixel = EyePixel;

// The demo camera (zoom 8, xdep 0, ydep 100) and the lens (every tangent 1.5).
Pixel eyePixel(Vector3 p) { return OrbitEye{}.pixel(p); }

bool litGrey(const PpmImage& image, Pixel p)
{
    const int r = image.at(p.x, p.y, 0), g = image.at(p.x, p.y, 1), b = image.at(p.x, p.y, 2);
    return r > 60 && std::abs(r - g) <= 6 && std::abs(g - b) <= 6;
}

bool sky(const PpmImage& image, Pixel p) { return image.at(p.x, p.y, 2) - image.at(p.x, p.y, 0) > 60; }

TEST(PlayerFigure, TheFloorCubeAndSkinnedFigureShowWhereTheCameraPutsThem)
{
    const std::string folder = demoSceneFolder("", "--demo-geometry --demo-figure");
    ASSERT_FALSE(folder.empty());
    HostRun run = runHost(
        "eye_size 1000 1000\ntangents 1.5 1.5 1.5 1.5\nipd 0\nwait_ms 11\nend_after 2000\n"
        "dump_frames " +
            std::to_string(kDemoPictureFrame) + "\n",
        "", folder + "/bin/kru_player", folder);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const Pixel cube = eyePixel({0.0f, 1.0f, 1.0f});      // the cube's front face (z = 1), half way down
    const Pixel figure = eyePixel({3.0f, 1.0f, 0.5f});    // the figure's front face, half way down
    const Pixel between = eyePixel({1.75f, 1.5f, 0.5f});  // sky between them, under the floor
    ASSERT_GT(cube.x - figure.x, 40);
    for (const char* side : {"left", "right"}) {
        SCOPED_TRACE(side);
        PpmImage image = readPpm(dumpedFrame(folder, side, kDemoPictureFrame));
        ASSERT_TRUE(image.ok());
        ASSERT_EQ(image.width, kEye);
        EXPECT_TRUE(litGrey(image, cube)) << cube.x << "," << cube.y;
        EXPECT_TRUE(litGrey(image, figure)) << figure.x << "," << figure.y;
        EXPECT_TRUE(sky(image, between)) << between.x << "," << between.y;
        // The figure is drawn whole: a column through it is grey from just
        // under its top to just over its foot.
        for (float y : {0.25f, 0.75f, 1.25f, 1.75f}) {
            const Pixel p = eyePixel({3.0f, y, 0.5f});
            EXPECT_TRUE(litGrey(image, p)) << "figure at y " << y << ": " << p.x << "," << p.y;
        }
    }
}

}  // namespace
