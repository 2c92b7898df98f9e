// A run folder for the player with a package kru-pack writes: the player, its
// manifest and player.conf in bin/, the package as bin/data/demo.pak. For the
// test files that define KRU_PLAYER and KRU_PACK.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/app/host/host_run.h"

// The frame these scenes' pictures are read at, and the frame their scripts
// stop the engine at. The sky comes from the background image that a thread
// decodes while the first frames play, so the pictures are read long after
// it has been drawn, even on a busy machine.
constexpr int kDemoPictureFrame = 30;
constexpr int kDemoStopFrame = 32;

// The name of frame `frame`'s dumped image of `view` ("left", "right",
// "companion") in the run folder.
inline std::string dumpedFrame(const std::string& folder, const std::string& view, int frame)
{
    char name[32];
    std::snprintf(name, sizeof name, "-%04d.ppm", frame);
    return folder + "/" + view + name;
}

// The package's script counts its frames, runs `open` in OPEN() and stops
// the engine after kDemoStopFrame frames; kru-pack gets packArguments after the script.
// Empty on failure.
inline std::string demoSceneFolder(const std::string& open, const std::string& packArguments)
{
    std::string folder = newRunFolder();
    const std::string script = folder + "/main.kru";
    {
        std::ofstream f(script);
        f << "int frames;\n"
             "void OPEN()\n{\n    frames = 0;\n"
          << open
          << "}\n"
             "void LOOP()\n{\n    frames = frames + 1;\n    if (frames >= " +
                 std::to_string(kDemoStopFrame) +
                 ") stopKRU();\n}\n"
                 "void CLOSE()\n{\n}\n";
    }
    std::string player = KRU_PLAYER;
    std::string command = "mkdir -p '" + folder + "/bin/data' && cp '" + player +
                          "' '" KRU_SOURCE_DIR "/app/main/actions.json' '" + folder +
                          "/bin/' && cp '" KRU_SOURCE_DIR "/app/main/player.conf' '" + folder +
                          "/bin/data/' && '" KRU_PACK "' -o '" + folder + "/bin/data/demo.pak' --script '" + script +
                          "' " + packArguments + " > /dev/null";
    if (std::system(command.c_str()) != 0) return "";
    return folder;
}
