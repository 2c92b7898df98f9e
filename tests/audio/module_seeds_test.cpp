// Small modules of every format with a spread of effects: checks that they
// load and play, and with KRU_WRITE_FUZZ_SEEDS=1 writes them as the seed
// corpora of the module loader fuzzers (fuzz/corpus/<format>_load/).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "audio/module_player.h"
#include "module_fixtures.h"

namespace {

// Does nothing unless the variable is exactly "1", so a normal run leaves the source tree alone.
// fopen does not create directories: the corpus directory must exist, and a failed open fails the
// test but leaves only this function, so the remaining seeds are still tried.
void writeSeed(const std::string& dir, const std::string& name, const std::vector<uint8_t>& img)
{
    const char* write = getenv("KRU_WRITE_FUZZ_SEEDS");
    if (!write || std::string(write) != "1") return;
    std::string path = std::string(KRU_SOURCE_DIR) + "/fuzz/corpus/" + dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(img.data(), 1, img.size(), f);
    fclose(f);
}

void playSome(const std::vector<uint8_t>& img)
{
    auto song = std::make_unique<ModuleSong>();
    ASSERT_EQ(loadModuleMemory(img.data(), img.size(), song.get()), 0);
    auto st = std::make_unique<MusicPlayerState>();
    allocateModuleBuffers(*st);
    startModuleSong(*st, song.get());
    int64_t energy = 0;
    for (int i = 0; i < 20; i++) {
        const int16_t* b = mixMusicStep(*st, 3528);
        for (int k = 0; k < 2 * 3528; k++) energy += std::abs((int)b[k]);
    }
    EXPECT_GT(energy, 0);
}

TEST(ModuleSeeds, EveryFormatLoadsAndPlays)
{
    // Each variant goes through all three formats.
    for (int v = 0; v < 3; v++) {
        auto mod = fixture::modWithPeriods(v);
        auto s3m = fixture::writeS3m(fixture::seedModule(v, true));
        auto xm = fixture::writeXm(fixture::seedModule(v, false));
        playSome(mod);
        playSome(s3m);
        playSome(xm);
        writeSeed("mod_load", "seed" + std::to_string(v) + ".mod", mod);
        writeSeed("s3m_load", "seed" + std::to_string(v) + ".s3m", s3m);
        writeSeed("xm_load", "seed" + std::to_string(v) + ".xm", xm);
    }
}

}  // namespace
