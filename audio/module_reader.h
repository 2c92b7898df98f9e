// Bounded reader over a module image in memory: reads past the end give
// zeros and never touch memory outside the image. The file forms of the
// loaders read the whole file into memory first and use the same reader.
#pragma once

#include "base/file_bytes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

struct ModuleReader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    ModuleReader(const uint8_t* d, size_t n) : data(d), size(d ? n : 0) {}

    size_t remaining() const { return pos < size ? size - pos : 0; }
    void seek(size_t offset) { pos = offset; }
    void skip(size_t n) { pos = (n > SIZE_MAX - pos) ? SIZE_MAX : pos + n; }

    void read(void* out, size_t n)
    {
        size_t have = remaining() < n ? remaining() : n;
        if (have) memcpy(out, data + pos, have);
        if (have < n) memset((uint8_t*)out + have, 0, n - have);
        skip(n);
    }
    uint8_t u8()
    {
        uint8_t v = pos < size ? data[pos] : 0;
        skip(1);
        return v;
    }
    int8_t s8() { return (int8_t)u8(); }
    uint16_t u16le()
    {
        uint16_t lo = u8();
        return (uint16_t)(lo | (u8() << 8));
    }
    uint16_t u16be()
    {
        uint16_t hi = u8();
        return (uint16_t)((hi << 8) | u8());
    }
    uint32_t u32le()
    {
        uint32_t lo = u16le();
        return lo | ((uint32_t)u16le() << 16);
    }
    // True when the next n bytes are text (the position does not move).
    bool startsWith(const char* text, size_t n) const { return remaining() >= n && memcmp(data + pos, text, n) == 0; }
};

// Sample data packed as 4-bit ADPCM (a tracker extension of MOD, S3M and
// XM files): a table of 16 signed 8-bit deltas, then one byte for two
// frames, low nibble first. Each nibble adds its delta to a running signed
// 8-bit value v, which is the frame. Fills data with the frames the image
// holds (at most frames) as v x scale + offset plus padding zeros (empty
// when it holds none), moves past the whole packed data and returns the
// frame count. MOD and XM keep v x 256; S3M converts v as the unsigned byte
// v + 128 of its plain 8-bit samples.
inline int readAdpcm4Sample(ModuleReader& r, int frames, std::vector<int16_t>& data, int padding, int scale = 256,
                            int offset = 0)
{
    int8_t table[16];
    r.read(table, sizeof table);
    data.clear();
    const size_t stored = ((size_t)(frames > 0 ? frames : 0) + 1) / 2;
    const size_t available = stored < r.remaining() ? stored : r.remaining();
    const int held = (int)((size_t)frames < available * 2 ? (size_t)frames : available * 2);
    if (held <= 0) {
        r.skip(stored);
        return 0;
    }
    data.assign((size_t)held + (size_t)padding, 0);
    int8_t value = 0;
    for (int i = 0; i < held; i += 2) {
        uint8_t b = r.u8();
        value = (int8_t)(value + table[b & 15]);
        data[i] = (int16_t)(value * scale + offset);
        value = (int8_t)(value + table[b >> 4]);
        if (i + 1 < held) data[i + 1] = (int16_t)(value * scale + offset);
    }
    r.skip(stored - ((size_t)held + 1) / 2);
    return held;
}

// Largest module file the file forms read into memory.
constexpr long kModuleMaxFileBytes = 64L * 1024 * 1024;

// Reads a whole file ("rb"); false when it cannot be opened or is too large.
inline bool readModuleFile(const char* path, std::vector<uint8_t>& out)
{
    return readFileBytes(path, out, size_t(kModuleMaxFileBytes)) == 1;
}

struct ModuleSong;

// Empties a song after a failed load: its data freed, no length, channels or
// instruments.
void clearModuleSong(ModuleSong* song);

// The file form of a loader: the whole file read, then load over its bytes.
// A file that cannot be read empties the song (when one is given): -1.
int loadModuleFileWith(const char* path, ModuleSong* song, int (*load)(const uint8_t*, size_t, ModuleSong*));
