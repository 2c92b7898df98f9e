// libFuzzer target: the OGG stream decoder on any bytes. The input is the file image,
// with the checksum of every page it holds made right first (the container drops a
// page whose checksum is wrong, so mutations would hardly ever reach the decoder). It
// is played once to its end (at most 64 blocks), then looping for 8 blocks at half
// volume, as the stream thread asks for them, plus the smallest and the largest block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/ogg_stream.h"

namespace {

uint32_t pageChecksum(const uint8_t* page, size_t size)
{
    static uint32_t table[256] = {};
    if (table[1] == 0)
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i << 24;
            for (int b = 0; b < 8; b++) c = c & 0x80000000u ? (c << 1) ^ 0x04C11DB7u : c << 1;
            table[i] = c;
        }
    uint32_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        uint8_t byte = i >= 22 && i < 26 ? 0 : page[i];  // the checksum field counts as zero
        crc = (crc << 8) ^ table[(crc >> 24) ^ byte];
    }
    return crc;
}

void fixPageChecksums(std::vector<uint8_t>& b)
{
    size_t at = 0;
    while (at + 27 <= b.size()) {
        if (std::memcmp(&b[at], "OggS", 4) != 0) {
            at++;
            continue;
        }
        size_t segments = b[at + 26];
        if (at + 27 + segments > b.size()) break;
        size_t length = 27 + segments;
        for (size_t k = 0; k < segments; k++) length += b[at + 27 + k];
        if (at + length > b.size()) break;
        uint32_t crc = pageChecksum(&b[at], length);
        for (int k = 0; k < 4; k++) b[at + 22 + k] = uint8_t(crc >> (8 * k));
        at += length;
    }
}

void readBlock(OggStreamPlayer& p, int frames)
{
    const int16_t* block = decodeOggStreamBlock(p, frames);
    if (frames > 0) {
        volatile int16_t last = block[2 * frames - 1];  // the whole block is readable
        (void)last;
    }
    if (p.pendingBuffer.size() > size_t(2 * 45 * 16384)) __builtin_trap();  // one read, converted, at most
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20)) return 0;
    std::vector<uint8_t> file(data, data + size);
    fixPageChecksums(file);
    static OggStreamPlayer* player = new OggStreamPlayer;
    OggStreamPlayer& p = *player;
    p.oggVolume = 1.0f;
    if (openOggStreamDecoder(p, file.data(), int(size), 0) == 0) {
        readBlock(p, 1);
        for (int b = 0; b < 64 && p.decodeActive.load() == 1; b++) readBlock(p, kStreamBlockFrames);
        readBlock(p, kStreamBlockFrames);  // silence once ended
        closeOggStreamDecoder(p);
    }
    p.oggVolume = 0.5f;
    if (openOggStreamDecoder(p, file.data(), int(size), 1) == 0) {
        for (int b = 0; b < 8; b++) readBlock(p, kStreamBlockFrames);
        readBlock(p, 4 * kStreamBlockFrames);
        closeOggStreamDecoder(p);
    }
    return 0;
}
