// Two module players on two threads share no mutable state: each renders
// exactly what it renders alone (also a ThreadSanitizer check).
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "audio/module_player.h"
#include "module_fixtures.h"

namespace {

// Song and state are created per call, so two calls running at once have nothing in common but
// what the player itself keeps global. Thirty blocks are 105,840 frames, 2.4 s.
std::vector<int16_t> renderAlone(const std::vector<uint8_t>& img, int blocks)
{
    auto song = std::make_unique<ModuleSong>();
    loadModuleMemory(img.data(), img.size(), song.get());
    auto st = std::make_unique<MusicPlayerState>();
    allocateModuleBuffers(*st);
    startModuleSong(*st, song.get());
    std::vector<int16_t> out;
    for (int b = 0; b < blocks; b++) {
        const int16_t* p = mixMusicStep(*st, 3528);
        out.insert(out.end(), p, p + 2 * 3528);
    }
    return out;
}

// A note every fourth row, 16 in all, moving round channels 0 to 3. Variant 1 numbers its notes
// from 0x40 for the S3M writer, variant 0 from 49 for the XM writer.
fixture::Module song(int variant)
{
    fixture::Module m;
    fixture::Sample s;
    s.length = 4000;
    s.loopStart = 1000;
    s.loopLength = 2000;
    s.cycle = 30 + variant;
    m.samples.push_back(s);
    for (int r = 0; r < 64; r += 4)
        m.cells.push_back({0, r, r / 4 % 4, variant ? 0x40 + r % 8 : 49 + r % 8, 1, -1, 4, 0x23});
    return m;
}

// The serial renders come first and serve as the reference. Both threads are joined before their
// results are read.
TEST(ModuleThreads, ParallelPlayersMatchSerialRenders)
{
    auto s3m = fixture::writeS3m(song(1));
    auto xm = fixture::writeXm(song(0));
    auto a = renderAlone(s3m, 30);
    auto b = renderAlone(xm, 30);
    std::vector<int16_t> pa, pb;
    std::thread t1([&] { pa = renderAlone(s3m, 30); });
    std::thread t2([&] { pb = renderAlone(xm, 30); });
    t1.join();
    t2.join();
    EXPECT_EQ(pa, a);
    EXPECT_EQ(pb, b);
}

}  // namespace
