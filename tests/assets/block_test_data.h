// Test fixtures shared by the block codec tests: generated corpora and zlib
// reference streams.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace blocktest {

// The same n and seed give the same bytes, and the last word is cut off at n. The word is picked
// from the upper bits of x, because the low bits of such a generator repeat quickly.
inline std::vector<uint8_t> textCorpus(size_t n, uint32_t seed = 1)
{
    static const char* words[] = {"the ",    "engine ", "draws ",  "scene ",    "package ", "texture ", "light ",
                                  "shadow ", "object ", "script ", "frame\n",   "vector ",  "a ",       "of ",
                                  "and ",    "KRU ",    "mesh ",   "physics. ", "sound, ",  "window "};
    std::vector<uint8_t> out;
    out.reserve(n);
    uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1664525u + 1013904223u;
        const char* w = words[(x >> 16) % 20];
        for (const char* p = w; *p && out.size() < n; p++) out.push_back(uint8_t(*p));
    }
    return out;
}

// A xorshift generator. The seed must not be zero, since zero stays zero through the three steps.
inline std::vector<uint8_t> randomCorpus(size_t n, uint32_t seed = 7)
{
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return out;
}

inline std::vector<uint8_t> runsCorpus(size_t n, uint32_t seed = 3)
{
    std::vector<uint8_t> out;
    out.reserve(n);
    uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1664525u + 1013904223u;
        // Runs are 1 to 600 bytes long, so many exceed the longest match and have to be split.
        size_t run = 1 + (x >> 20) % 600;
        uint8_t v = uint8_t(x >> 8);
        for (size_t i = 0; i < run && out.size() < n; i++) out.push_back(v);
    }
    return out;
}

// Smooth RGBA gradients with noise, like a lightmap or texture.
inline std::vector<uint8_t> imageCorpus(size_t n, uint32_t seed = 5)
{
    std::vector<uint8_t> out(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        size_t pixel = i / 4, c = i % 4;
        size_t px = pixel % 512, py = pixel / 512;
        // Channels rise at different rates: pixel 100 of row 0 gives 100 in channel 2, plus noise
        // of 0 to 3. Sums above 255 wrap around, so 258 is stored as 2.
        int v = int((px * (c + 1) + py * 2) / 3 & 255) + int((x >> 29) & 3);
        out[i] = c == 3 ? 255 : uint8_t(v);
    }
    return out;
}

// A raw deflate stream (no zlib header) made by zlib.
inline std::vector<uint8_t> zlibRawDeflate(const std::vector<uint8_t>& in, int level, int strategy)
{
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    // deflateBound needs the initialised stream. A buffer of that size lets the single Z_FINISH
    // call below complete the stream.
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace blocktest
