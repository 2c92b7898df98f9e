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

fixture::Module seedModule(int variant, bool s3m) {
  fixture::Module m;
  m.channels = variant == 2 ? 8 : 4;
  m.patterns = 2;
  m.orders = {0, 1, 0};
  m.rows = variant == 1 ? 32 : 64;
  m.speed = 4 + variant;
  m.tempo = 110 + 20 * variant;
  fixture::Sample a;
  a.length = 600;
  a.cycle = 24;
  fixture::Sample b;
  b.length = 400;
  b.loopStart = 100;
  b.loopLength = 200;
  b.pingPong = variant == 1;
  b.sixteenBit = variant == 2;
  b.finetune = variant == 1 ? -3 : 2;
  m.samples = {a, b};
  const int note = s3m ? 0x40 : 49;
  const int note2 = s3m ? 0x52 : 56;
  // Effect numbers: MOD/XM codes, or S3M letters.
  struct E {
    int effect, param;
  };
  const E effects[] = {s3m ? E{10, 0x37} : E{0, 0x37}, s3m ? E{8, 0x46} : E{4, 0x46},
                       s3m ? E{4, 0x0F} : E{0xA, 0x0F}, s3m ? E{7, 0x08} : E{3, 0x08},
                       s3m ? E{19, 0xC2} : E{0xE, 0xC2}, s3m ? E{19, 0xD1} : E{0xE, 0xD1},
                       s3m ? E{15, 0x02} : E{9, 0x02},  s3m ? E{5, 0xF2} : E{2, 0x04},
                       s3m ? E{6, 0xE3} : E{1, 0x03},   s3m ? E{23, 0x20} : E{7, 0x44}};
  for (int r = 0; r < 10; r++)
    m.cells.push_back({0, r * 3, r % m.channels, r % 2 ? note2 : note, 1 + r % 2, r % 3 ? -1 : 40,
                       effects[r].effect, effects[r].param});
  m.cells.push_back({1, 5, 1, s3m ? 254 : 97, 0, -1, 0, 0});
  m.cells.push_back({1, 10, 0, s3m ? 255 : 0, 0, -1, s3m ? 3 : 0xD, 0x20});
  m.volumeEnvelope.points = {{0, 64}, {6, 40}, {20, 10}};
  m.volumeEnvelope.type = variant == 0 ? 1 : 3;
  m.volumeEnvelope.sustain = 1;
  m.panningEnvelope.points = {{0, 10}, {10, 54}};
  m.panningEnvelope.type = 5;
  m.panningEnvelope.loopEnd = 1;
  m.fadeout = 256;
  return m;
}

std::vector<uint8_t> modWithPeriods(int variant) {
  fixture::Module m = seedModule(variant, false);
  for (auto& c : m.cells) c.note = c.note == 49 ? 428 : (c.note == 56 ? 320 : 0);
  return fixture::writeMod(m, variant == 2 ? "8CHN" : "M.K.");
}

void writeSeed(const std::string& dir, const std::string& name, const std::vector<uint8_t>& img) {
  const char* write = getenv("KRU_WRITE_FUZZ_SEEDS");
  if (!write || std::string(write) != "1") return;
  std::string path = std::string(KRU_SOURCE_DIR) + "/fuzz/corpus/" + dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(img.data(), 1, img.size(), f);
  fclose(f);
}

void playSome(const std::vector<uint8_t>& img) {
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

TEST(ModuleSeeds, EveryFormatLoadsAndPlays) {
  for (int v = 0; v < 3; v++) {
    auto mod = modWithPeriods(v);
    auto s3m = fixture::writeS3m(seedModule(v, true));
    auto xm = fixture::writeXm(seedModule(v, false));
    playSome(mod);
    playSome(s3m);
    playSome(xm);
    writeSeed("mod_load", "seed" + std::to_string(v) + ".mod", mod);
    writeSeed("s3m_load", "seed" + std::to_string(v) + ".s3m", s3m);
    writeSeed("xm_load", "seed" + std::to_string(v) + ".xm", xm);
  }
}

}  // namespace
