// The player program on the real engine, in the simulated headset: it plays
// the bundled scene until the scene's script stops the engine, exits 0 by
// itself, calls no native that is not built, and its eyes
// show the offscreen image on the virtual screen, which hides the floor grid
// behind it: the gallery's showcase, upright under its sky.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/app/host/demo_scene_folder.h"
#include "tests/app/host/host_run.h"
#include "tests/app/host/orbit_eye_pixel.h"

namespace {

// A folder with the player, its manifest, its player.conf and the bundled
// scene as the build writes it (kru-pack, from app/demo/gallery/showcase.kru).
std::string playerFolder()
{
    std::string folder = newRunFolder();
    std::string player = KRU_PLAYER;
    std::string command = "mkdir -p '" + folder + "/bin/data' && cp '" + player +
                          "' '" KRU_SOURCE_DIR "/app/main/actions.json' '" + folder +
                          "/bin/' && cp '" KRU_SOURCE_DIR "/app/main/player.conf' '" KRU_DEMO_PACKAGE "' '" + folder +
                          "/bin/data/'";
    if (std::system(command.c_str()) != 0) return "";
    return folder;
}

// A scene that starts the sound device and the music player in OPEN() and
// then ends: the music's mixer thread is stopped and joined at shutdown (a
// thread still running at exit aborted the player), and the player exits 0,
// whether the scene stops itself (frame 32) or the headset quits (frame 10).
// Without a sound device the scene would stop at once: the frames it played
// show that the device and the music started.
TEST(PlayerEngine, AScenePlayingMusicEndsCleanly)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string folder = demoSceneFolder("    if (initSound() != 1) stopKRU();\n    initMusicPlayer();\n", "");
    ASSERT_FALSE(folder.empty());
    for (int end : {5000, 10}) {
        SCOPED_TRACE(end);
        HostRun run = runHost("eye_size 200 200\nwait_ms 11\nend_after " + std::to_string(end) + "\n", "",
                              folder + "/bin/kru_player", folder);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(run.err.find("In line"), std::string::npos) << run.err;  // the script compiled
        EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
        EXPECT_NE(run.log.find("\n8 "), std::string::npos) << "the scene played on";
        EXPECT_NE(run.log.find("VR_ShutdownInternal"), std::string::npos);
    }
    unsetenv("SDL_AUDIODRIVER");
}

TEST(PlayerEngine, PlaysTheBundledSceneUntilItsScriptStopsTheEngine)
{
    std::string folder = playerFolder();
    ASSERT_FALSE(folder.empty());
    // end_after is only a safety net: the scene stops itself long before.
    HostRun run = runHost(
        "eye_size 1000 1000\ntangents 1.5 1.5 1.5 1.5\nipd 0\nwait_ms 11\nend_after 5000\n"
        "dump_frames 150\n",
        "", folder + "/bin/kru_player", folder);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.log.find("VR_ShutdownInternal"), std::string::npos);
    // The engine ended the run: far fewer frames than the safety net.
    EXPECT_EQ(run.log.find("\n4000 "), std::string::npos);
    EXPECT_NE(run.log.find("\n300 "), std::string::npos);  // the script's 300 frames were played

    // Frame 150: the sky comes from the background image that a thread
    // decodes while the first frames play, so an early frame may show it
    // missing on a busy machine.
    PpmImage eye = readPpm(folder + "/left-0150.ppm");
    ASSERT_TRUE(eye.ok());
    ASSERT_EQ(eye.width, 1000);
    // The screen (columns 156 to 843, rows 188 to 729 at this lens) shows the
    // gallery's showcase (its rows in player_gallery_test check what it
    // shows): the same picture in both eyes, without an eye distance, and in
    // the companion window (640 x 512, the left eye scaled), here at points
    // of the sky and of the floor, where the picture is smooth.
    PpmImage right = readPpm(folder + "/right-0150.ppm"), companion = readPpm(folder + "/companion-0150.ppm");
    ASSERT_TRUE(right.ok() && companion.ok());
    const struct {
        int x, y;
    } points[] = {{300, 230}, {700, 230}, {500, 650}, {300, 700}};
    for (const auto& p : points) {
        const int cx = p.x * 640 / 1000, cy = p.y * 512 / 1000;
        for (int c = 0; c < 3; c++) {
            EXPECT_EQ(right.at(p.x, p.y, c), eye.at(p.x, p.y, c)) << p.x << "," << p.y;
            EXPECT_NEAR(companion.at(cx, cy, c), eye.at(p.x, p.y, c), 3) << cx << "," << cy;
        }
    }
    // The scene stands upright: the sky above (blue well above red), the
    // floor below (no blue cast), in both eyes.
    for (const PpmImage* image : {&eye, &right}) {
        for (int x = 200; x <= 800; x += 100) {
            EXPECT_GT(image->at(x, 220, 2) - image->at(x, 220, 0), 40) << "sky at " << x;
            EXPECT_LE(image->at(x, 700, 2), image->at(x, 700, 0)) << "floor at " << x;
        }
    }
    // No pixel of the screen is left black.
    for (int y = 190; y <= 727; y += 3)
        for (int x = 158; x <= 841; x += 3) ASSERT_FALSE(eye.is(x, y, 0, 0, 0)) << x << "," << y;
    // Below the screen the floor's major line x = 0 (grey 102) runs down the
    // middle; the screen in front of the floor hides it above row 730.
    auto grey102 = [&](int y) { return eye.is(499, y, 102, 102, 102) || eye.is(500, y, 102, 102, 102); };
    int below = 0;
    for (int y = 731; y < eye.height; y++) below += grey102(y);
    EXPECT_GT(below, 200);
    for (int y = 0; y < 729; y++) EXPECT_FALSE(grey102(y)) << y;
}

// A scene drawn on the full path: the demo floor and cube written by
// kru-pack in one render mode, whose script switches the super render on
// in OPEN() and stops the engine after a few frames. The world objects are
// smooth EXTERIOR boxes, so the frame renderer draws them with the daylight
// and the ambient light.
std::string fullPathFolder(int mode, const std::string& loop = "")
{
    std::string folder = newRunFolder();
    const std::string script = folder + "/main.kru";
    {
        std::ofstream f(script);
        f << "int frames;\n"
             "void OPEN()\n{\n    frames = 0;\n    ToggleSuperRendu(1);\n}\n"
             "void LOOP()\n{\n    frames = frames + 1;\n"
          << loop << "    if (frames >= " << kDemoStopFrame
          << ") stopKRU();\n}\n"
             "void CLOSE()\n{\n}\n";
    }
    std::string player = KRU_PLAYER;
    std::string command = "mkdir -p '" + folder + "/bin/data' && cp '" + player +
                          "' '" KRU_SOURCE_DIR "/app/main/actions.json' '" + folder +
                          "/bin/' && cp '" KRU_SOURCE_DIR "/app/main/player.conf' '" + folder +
                          "/bin/data/' && '" KRU_PACK "' -o '" + folder + "/bin/data/demo.pak' --script '" + script +
                          "' --demo-geometry --render-mode " + std::to_string(mode) + " > /dev/null";
    if (std::system(command.c_str()) != 0) return "";
    return folder;
}

TEST(PlayerEngine, AFullPathSceneShowsItsFloorAndCubeInEveryRenderMode)
{
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        std::string folder = fullPathFolder(mode);
        ASSERT_FALSE(folder.empty());
        HostRun run = runHost(
            "eye_size 1000 1000\ntangents 1.5 1.5 1.5 1.5\nipd 0\nwait_ms 11\nend_after 2000\n"
            "dump_frames " +
                std::to_string(kDemoPictureFrame) + "\n",
            "", folder + "/bin/kru_player", folder);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        PpmImage eye = readPpm(dumpedFrame(folder, "left", kDemoPictureFrame));
        ASSERT_TRUE(eye.ok());
        // The picture of the bundled scene's camera, now drawn by the frame
        // renderer with the textures' flat bump maps, so each face takes the
        // daylight by its own normal: ambient 0.1 plus Color (1, 1, 0.9) x
        // clamp(2 n.L, 0, 1), with L the daylight (1.2, 1.0, -1.3) reversed
        // and normalised. The cube's face in the middle, whose normal points
        // at the camera (+z), has n.L = 1.3 / 2.03 = 0.64: it takes the full
        // daylight and is white (the blue at least 0.9 of it). The floor's face
        // above it (the engine's y points down) faces the camera below it
        // (+y): n.L < 0, the ambient light alone, grey 26. The blue sky is
        // below the cube.
        for (int y = 480; y <= 500; y += 10) {
            EXPECT_GE(eye.at(500, y, 0), 250) << y;
            EXPECT_GE(eye.at(500, y, 1), 250) << y;
            EXPECT_GE(eye.at(500, y, 2), 230) << y;
        }
        for (int y = 300; y <= 400; y += 50)
            for (int c = 0; c < 3; c++) EXPECT_NEAR(eye.at(500, y, c), 26, 2) << y << " channel " << c;
        EXPECT_GT(eye.at(500, 540, 2) - eye.at(500, 540, 0), 80);
    }
}

// A light the script draws each frame moves from one side of the cube to the
// other half-way through the run, and the picture changes where it lights.
// The cube's face in the middle is already white with the daylight (see the
// test above), which a point light cannot brighten, so a few samples there
// no longer tell the two frames apart. The lights, one unit under the floor
// and two from the cube, reach the cube and change its picture where it is
// not saturated; the floor's face the camera sees and the sky stay as they
// are. So the whole of the cube's picture is compared, its box taken from the
// cube's eight corners through the orbit camera and the lens, and the rest
// of the screen must stay the same.
TEST(PlayerEngine, ALightTheScriptDrawsEachFrameMovesWithIt)
{
    const std::string loop =
        "    vector c = {1, 1, 1};\n"
        "    vector a = {0, 1, -3};\n"
        "    vector b = {0, 1, 3};\n"
        "    if (frames < 25) drawLight(a, c, 0.1, 1);\n"
        "    else drawLight(b, c, 0.1, 1);\n";
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        std::string folder = fullPathFolder(mode, loop);
        ASSERT_FALSE(folder.empty());
        HostRun run = runHost(
            "eye_size 1000 1000\ntangents 1.5 1.5 1.5 1.5\nipd 0\nwait_ms 11\nend_after 2000\n"
            "dump_frames 20 30\n",
            "", folder + "/bin/kru_player", folder);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        PpmImage before = readPpm(dumpedFrame(folder, "left", 20)), after = readPpm(dumpedFrame(folder, "left", 30));
        ASSERT_TRUE(before.ok() && after.ok());
        const OrbitEye camera;  // the demo's camera: ydep 100
        int x0 = camera.side, x1 = 0, y0 = camera.side, y1 = 0;
        for (int i = 0; i < 8; i++) {
            const EyePixel p = camera.pixel({(i & 1) ? 1.0f : -1.0f, (i & 2) ? 2.0f : 0.0f, (i & 4) ? 1.0f : -1.0f});
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        }
        ASSERT_GT(x1 - x0, 40);
        ASSERT_GT(y1 - y0, 30);
        int changed = 0, changedOutside = 0;
        for (int y = 190; y <= 727; y++)
            for (int x = 158; x <= 841; x++) {
                int difference = 0;
                for (int c = 0; c < 3; c++) difference += std::abs(before.at(x, y, c) - after.at(x, y, c));
                if (difference <= 30) continue;
                if (x >= x0 && x <= x1 && y >= y0 && y <= y1) changed++;
                else changedOutside++;
            }
        const int box = (x1 - x0 + 1) * (y1 - y0 + 1);
        EXPECT_GT(changed, box / 10) << "of " << box << " pixels of the cube's picture";
        EXPECT_EQ(changedOutside, 0);
    }
}

}  // namespace
