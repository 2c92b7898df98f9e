// Golden renders: the mixed output of the fixture modules, hashed. The
// values were taken from the players before their tick routine was split
// into effect families and before the mixing was made faster; both kept
// every sample. A change here means the players' output changed: only a
// deliberate change of behaviour may update a value, with its reason in the
// commit.
// The XM values changed when the instrument fadeout was made to run only
// after a key off (these songs hold notes of instruments with a fadeout).
// The dense MOD and XM values changed when a pattern loop's jump back was
// made to follow its row, as trackers play it (the dense songs hold a loop).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "audio/module_player.h"
#include "module_fixtures.h"

namespace {

// FNV-1a over the little-endian bytes of the samples.
uint64_t hashSamples(const int16_t* v, size_t n, uint64_t h)
{
    for (size_t i = 0; i < n; i++) {
        uint16_t u = (uint16_t)v[i];
        h = (h ^ (u & 0xFF)) * 1099511628211ull;
        h = (h ^ (u >> 8)) * 1099511628211ull;
    }
    return h;
}

// The hash of `seconds` of the song mixed in blocks of the mixer thread.
uint64_t renderHash(const std::vector<uint8_t>& img, int seconds)
{
    auto song = std::make_unique<ModuleSong>();
    EXPECT_EQ(loadModuleMemory(img.data(), img.size(), song.get()), 0);
    auto st = std::make_unique<MusicPlayerState>();
    allocateModuleBuffers(*st);
    startModuleSong(*st, song.get());
    uint64_t h = 1469598103934665603ull;
    int64_t loudFrames = 0, frames = 0;
    for (int done = 0; done < seconds * kModuleSampleRate; done += 3528) {
        const int16_t* b = mixMusicStep(*st, 3528);
        h = hashSamples(b, 2 * 3528, h);
        for (int i = 0; i < 3528; i++) loudFrames += std::abs(b[2 * i]) + std::abs(b[2 * i + 1]) > 200;
        frames += 3528;
    }
    EXPECT_GT(loudFrames, frames / 4) << "a golden render must be mostly sound";
    freeModuleSongData(*song);
    return h;
}

struct Golden {
    const char* name;
    std::function<std::vector<uint8_t>()> image;
    int seconds;
    uint64_t hash;
};

TEST(ModuleGolden, FixtureRendersKeepTheirHashes)
{
    using namespace fixture;
    const Golden cases[] = {
        {"seed0.mod", [] { return modWithPeriods(0); }, 8, 0x8cc5ab4faa1a4d8full},
        {"seed1.mod", [] { return modWithPeriods(1); }, 8, 0x4e6fa7d2d5b79984ull},
        {"seed2.mod", [] { return modWithPeriods(2); }, 8, 0xba7444f096d129daull},
        {"seed0.s3m", [] { return writeS3m(seedModule(0, true)); }, 8, 0x6700621995f49e7eull},
        {"seed1.s3m", [] { return writeS3m(seedModule(1, true)); }, 8, 0x9fdedf0da3ed2490ull},
        {"seed2.s3m", [] { return writeS3m(seedModule(2, true)); }, 8, 0x057f98ef642d85d5ull},
        {"seed0.xm", [] { return writeXm(seedModule(0, false)); }, 8, 0xc1113466ae6724caull},
        {"seed1.xm", [] { return writeXm(seedModule(1, false)); }, 8, 0x131c6395c6e8241dull},
        {"seed2.xm", [] { return writeXm(seedModule(2, false)); }, 8, 0xd8340b342d307a43ull},
        {"busy32.xm", [] { return writeXm(busyModule(32, true)); }, 10, 0x6becfaccb0cd1c8aull},
        {"busy4.mod", [] { return writeMod(busyModule(4, false)); }, 10, 0x1962e7a70e474857ull},
        {"dense.mod", [] { return writeDense('m'); }, 30, 0x4a468ce278ffd9f8ull},
        {"dense.s3m", [] { return writeDense('s'); }, 30, 0xab4a181d2f9aecbdull},
        {"dense.xm", [] { return writeDense('x'); }, 30, 0x188c823e2754ecc2ull},
    };
    for (const Golden& g : cases) {
        uint64_t h = renderHash(g.image(), g.seconds);
        EXPECT_EQ(h, g.hash) << g.name << ": 0x" << std::hex << h;
    }
}

}  // namespace
