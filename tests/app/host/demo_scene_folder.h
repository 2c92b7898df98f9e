// A run folder for the player with a package kru-pack writes: the player, its
// manifest and player.conf in bin/, the package as bin/data/demo.pak. For the
// test files that define KRU_PLAYER and KRU_PACK.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/app/host/host_run.h"

// The package's script counts its frames, runs `open` in OPEN() and stops
// the engine after 12 frames; kru-pack gets packArguments after the script.
// Empty on failure.
inline std::string demoSceneFolder(const std::string& open, const std::string& packArguments)
{
    std::string folder = newRunFolder();
    const std::string script = folder + "/main.kru";
    {
        std::ofstream f(script);
        f << "int frames;\n"
             "void OPEN()\n{\n    frames = 0;\n" << open << "}\n"
             "void LOOP()\n{\n    frames = frames + 1;\n    if (frames >= 12) stopKRU();\n}\n"
             "void CLOSE()\n{\n}\n";
    }
    std::string player = KRU_PLAYER;
    std::string command = "mkdir -p '" + folder + "/bin/data' && cp '" + player + "' '" KRU_SOURCE_DIR
                          "/app/main/actions.json' '" + folder + "/bin/' && cp '" KRU_SOURCE_DIR
                          "/app/main/player.conf' '" + folder + "/bin/data/' && '" KRU_PACK "' -o '" + folder +
                          "/bin/data/demo.pak' --script '" + script + "' " + packArguments + " > /dev/null";
    if (std::system(command.c_str()) != 0) return "";
    return folder;
}
