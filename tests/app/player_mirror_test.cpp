// A mirror floor in the player: a package written by kru-pack with the demo
// floor and cube and the mirror under the cube (kru-pack --demo-mirror),
// whose script switches the super render on, plays in the simulated headset.
// Where the mirrored cube must show is computed here: points of the cube's
// front face reflected in the mirror's plane and taken through the orbit
// camera, the lens and the virtual screen. There the eye shows the cube's own
// colour plus the mirror's (its faces add their lit colour); beside the
// mirrored cube the mirror shows its colour over what lies behind it; in the
// same package without the mirror all these pixels show the sky.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "package/package_demo_mirror.h"
#include "tests/app/host/demo_scene_folder.h"
#include "tests/app/host/host_run.h"
#include "tests/app/host/orbit_eye_pixel.h"

namespace {

constexpr int kEye = 1000;  // eye image side

using Pixel = EyePixel;

// The demo camera (zoom 8, xdep 0, ydep 100) and the lens (every tangent 1.5).
const OrbitEye kOrbit{};
Pixel eyePixel(Vector3 p) { return kOrbit.pixel(p); }

using Colour = std::array<int, 3>;

// The demo floor and cube with the extra kru-pack flags in one render mode;
// the script switches the super render on in OPEN() and runs the extra lines
// there.
std::string sceneFolder(const std::string& flags, int mode, const std::string& open)
{
    return demoSceneFolder("    ToggleSuperRendu(1);\n" + open,
                           "--demo-geometry " + flags + " --render-mode " + std::to_string(mode));
}

// Plays the folder's package; the left and right eye images of the picture frame.
std::vector<PpmImage> play(const std::string& folder)
{
    HostRun run = runHost(
        "eye_size 1000 1000\ntangents 1.5 1.5 1.5 1.5\nipd 0\nwait_ms 11\nend_after 2000\n"
        "dump_frames " +
            std::to_string(kDemoPictureFrame) + "\n",
        "", folder + "/bin/kru_player", folder);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<PpmImage> eyes;
    for (const char* side : {"left", "right"}) {
        PpmImage image = readPpm(dumpedFrame(folder, side, kDemoPictureFrame));
        if (image.width != kEye || image.height != kEye) return {};
        eyes.push_back(image);
    }
    return eyes;
}

Colour colourAt(const PpmImage& image, Pixel p)
{
    if (p.x < 0 || p.y < 0 || p.x >= image.width || p.y >= image.height) return {-1000, -1000, -1000};
    return {image.at(p.x, p.y, 0), image.at(p.x, p.y, 1), image.at(p.x, p.y, 2)};
}

bool sky(Colour c) { return c[2] - c[0] > 60; }

// A point mirrored in the demo mirror's plane.
Vector3 reflected(Vector3 p)
{
    const float a = kDemoMirrorPlane[0], b = kDemoMirrorPlane[1], c = kDemoMirrorPlane[2], d = kDemoMirrorPlane[3];
    const float s = 2.0f * (a * p.x + b * p.y + c * p.z + d) / (a * a + b * b + c * c);
    return {p.x - s * a, p.y - s * b, p.z - s * c};
}

// Whether the camera sees point q (behind the mirror) through the mirror's
// square (x and z from -10 to 10 at the mirror's level).
bool seenThroughTheMirror(Vector3 q)
{
    const Vector3 eye = kOrbit.eye();
    if (!(q.y > kDemoMirrorY && eye.y < kDemoMirrorY)) return false;
    const float t = (kDemoMirrorY - eye.y) / (q.y - eye.y);
    const float x = eye.x + t * (q.x - eye.x), z = eye.z + t * (q.z - eye.z);
    return x > -10.0f && x < 10.0f && z > -10.0f && z < 10.0f;
}

// Points of the cube's front face (z = 1), kept 0.4 inside its edges, and
// points of its plane 0.5 past its sides: the reflected ones fall on the
// mirror, on the mirrored cube or beside it.
std::vector<Vector3> frontFace()
{
    std::vector<Vector3> points;
    for (float x : {-0.6f, 0.0f, 0.6f})
        for (float y : {0.4f, 1.0f, 1.6f}) points.push_back({x, y, 1.0f});
    return points;
}
std::vector<Vector3> besideTheFace() { return {{-1.5f, 1.0f, 1.0f}, {1.5f, 1.0f, 1.0f}}; }

TEST(PlayerMirror, AMirrorFloorShowsTheMirroredCubeWhereItsReflectionProjects)
{
    const Pixel cube = eyePixel({0.0f, 1.0f, 1.0f});
    for (const std::vector<Vector3>& set : {frontFace(), besideTheFace()})
        for (Vector3 p : set) ASSERT_TRUE(seenThroughTheMirror(reflected(p))) << p.x << "," << p.y;
    const struct Case {
        const char* what;
        int mode;
        const char* open;     // the script's own mirror setting
        bool skyInTheMirror;  // texture mirrors lay the mirrored image over the frame; stencil mirrors blacken the mask
    } cases[] = {
        {"texture mirrors (the scene's default), render mode 0", 0, "", true},
        {"stencil mirrors, render mode 2", 2, "    setReflectionEffectDetails(0);\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string plain = sceneFolder("", c.mode, ""), mirrored = sceneFolder("--demo-mirror", c.mode, c.open);
        ASSERT_FALSE(plain.empty() || mirrored.empty());
        const std::vector<PpmImage> without = play(plain), with = play(mirrored);
        ASSERT_EQ(without.size(), 2u);
        ASSERT_EQ(with.size(), 2u);
        for (size_t e = 0; e < 2; e++) {
            SCOPED_TRACE(e == 0 ? "left" : "right");
            // The mirror's own colour: what it adds beside the mirrored cube
            // to what shows behind it there (the sky, or black).
            std::vector<Colour> owns;
            for (Vector3 p : besideTheFace()) {
                const Pixel q = eyePixel(reflected(p));
                const Colour behind = colourAt(without[e], q), seen = colourAt(with[e], q);
                EXPECT_TRUE(sky(behind)) << q.x << "," << q.y;
                Colour own{};
                for (int k = 0; k < 3; k++)
                    own[size_t(k)] = seen[size_t(k)] - (c.skyInTheMirror ? behind[size_t(k)] : 0);
                // A grey (the sky is near full in blue: there only red and
                // green add in full).
                EXPECT_GT(own[0], 8) << q.x << "," << q.y;
                EXPECT_NEAR(own[0], own[1], 3) << q.x << "," << q.y;
                if (!c.skyInTheMirror) {
                    EXPECT_NEAR(own[1], own[2], 3) << q.x << "," << q.y;
                }
                owns.push_back(own);
            }
            ASSERT_EQ(owns.size(), 2u);
            EXPECT_NEAR(owns[0][0], owns[1][0], 3);
            const int own = owns[0][0];
            const Colour direct = colourAt(with[e], cube);
            EXPECT_FALSE(sky(direct));
            for (Vector3 p : frontFace()) {
                const Pixel q = eyePixel(reflected(p));
                EXPECT_TRUE(sky(colourAt(without[e], q))) << q.x << "," << q.y;
                const Colour seen = colourAt(with[e], q);
                for (int k = 0; k < 3; k++)
                    EXPECT_NEAR(seen[size_t(k)], direct[size_t(k)] + own, 4)
                        << "channel " << k << " at " << q.x << "," << q.y << " for " << p.x << "," << p.y;
            }
        }
    }
}

}  // namespace
