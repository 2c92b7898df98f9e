// libFuzzer target: the OGG stream decoder on any bytes. The input is the file image;
// it is played once to its end (at most 64 blocks), then looping for 8 blocks at half
// volume, as the stream thread asks for them, plus the smallest and the largest block.
#include <cstddef>
#include <cstdint>

#include "audio/ogg_stream.h"

namespace {

void readBlock(OggStreamPlayer& p, int frames) {
  const int16_t* block = decodeOggStreamBlock(p, frames);
  if (frames > 0) {
    volatile int16_t last = block[2 * frames - 1];  // the whole block is readable
    (void)last;
  }
  if (p.pendingBuffer.size() > size_t(2 * 45 * 16384)) __builtin_trap();  // one read, converted, at most
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  static OggStreamPlayer* player = new OggStreamPlayer;
  OggStreamPlayer& p = *player;
  p.oggVolume = 1.0f;
  if (openOggStreamDecoder(p, data, int(size), 0) == 0) {
    readBlock(p, 1);
    for (int b = 0; b < 64 && p.decodeActive.load() == 1; b++) readBlock(p, kStreamBlockFrames);
    readBlock(p, kStreamBlockFrames);  // silence once ended
    closeOggStreamDecoder(p);
  }
  p.oggVolume = 0.5f;
  if (openOggStreamDecoder(p, data, int(size), 1) == 0) {
    for (int b = 0; b < 8; b++) readBlock(p, kStreamBlockFrames);
    readBlock(p, 4 * kStreamBlockFrames);
    closeOggStreamDecoder(p);
  }
  return 0;
}
