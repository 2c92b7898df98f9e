// Fuzzes the S3M loader on arbitrary bytes, then plays a bounded number of
// ticks of whatever it loaded, from the start and from the song's last order.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/module_player.h"

namespace {

MusicPlayerState& fuzzState() {
  static MusicPlayerState* state = [] {
    auto* s = new MusicPlayerState();
    allocateModuleBuffers(*s);
    return s;
  }();
  return *state;
}

void readCells(const ModuleSong& song) {
  volatile int sum = 0;
  for (int order = -1; order <= song.songLength; order++)
    for (int ch = -1; ch <= 32; ch += 11)
      for (int row = -1; row < 300; row += 37)
        if (const PatternCell* c = moduleSongCell(&song, order, ch, row)) sum = sum + c->note + c->param;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto song = std::make_unique<ModuleSong>();
  loadS3mMemory(data, size, song.get());
  readCells(*song);
  MusicPlayerState& st = fuzzState();
  startModuleSong(st, song.get());
  for (int block = 0; block < 3; block++) mixMusicStep(st, 3528);
  st.orderIndex = song->songLength > 0 ? song->songLength - 1 : 0;
  st.row = size > 0 ? data[size - 1] : 0;
  mixMusicStep(st, 3528);
  startModuleSong(st, nullptr);
  return 0;
}
