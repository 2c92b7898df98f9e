// Decode throughput of the own block inflater against zlib's inflate over the
// same raw DEFLATE streams: a generated text corpus and texture-like RGBA data.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/block_codec.h"

namespace {

// 4 MiB, a multiple of 4, so imageCorpus fills it with whole RGBA pixels.
constexpr size_t kCorpusSize = 4 << 20;

// Builds the text from a generator with a fixed seed, so each run decodes the same bytes. The last
// word is cut off where needed to end at exactly kCorpusSize.
std::vector<uint8_t> textCorpus()
{
    static const char* words[] = {"the ",    "engine ", "draws ",  "scene ",    "package ", "texture ", "light ",
                                  "shadow ", "object ", "script ", "frame\n",   "vector ",  "a ",       "of ",
                                  "and ",    "KRU ",    "mesh ",   "physics. ", "sound, ",  "window ",  "quaternion ",
                                  "matrix ", "render ", "effect ", "particle ", "dialog ",  "network ", "player "};
    std::vector<uint8_t> out;
    uint32_t x = 1;
    while (out.size() < kCorpusSize) {
        x = x * 1664525u + 1013904223u;
        // The upper bits choose the word, as the low bits of such a generator repeat after short
        // periods. The 28 must equal the number of entries in words.
        const char* w = words[(x >> 16) % 28];
        // About one word in 16 gets a digit in front. The push needs no limit of its own: the loop
        // condition has just left room for at least one byte.
        if ((x >> 8 & 15) == 0) out.push_back(uint8_t('0' + (x >> 12) % 10));
        for (const char* p = w; *p && out.size() < kCorpusSize; p++) out.push_back(uint8_t(*p));
    }
    return out;
}

// Lightmap-like RGBA: smooth gradients, soft blobs and a little noise.
std::vector<uint8_t> imageCorpus()
{
    std::vector<uint8_t> out(kCorpusSize);
    uint32_t x = 9;
    const size_t width = 1024;
    for (size_t i = 0; i < kCorpusSize; i += 4) {
        size_t p = i / 4, px = p % width, py = p / width;
        x = x * 1664525u + 1013904223u;
        int noise = int(x >> 30);
        // Tiles of 37 x 29 pixels, each with a level from 0 to 63 in steps of 9. At px 100, py 50
        // the tile is (2, 1), 2 ^ 1 is 3 and blob is 27, so red is 25 + 27 plus a noise of 0 to 3.
        int blob = int(((px / 37) ^ (py / 29)) & 7) * 9;
        out[i] = uint8_t((px / 4 + blob + noise) & 255);
        out[i + 1] = uint8_t((py / 4 + blob) & 255);
        out[i + 2] = uint8_t(((px + py) / 8 + noise) & 255);
        out[i + 3] = 255;
    }
    return out;
}

std::vector<uint8_t> rawDeflate(const std::vector<uint8_t>& in, int level)
{
    z_stream z{};
    // Negative window bits make zlib write bare DEFLATE data with no header or checksum, using a
    // 32 KB window; zlibInflate has to pass the same -15.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is the worst case for this input, which lets one Z_FINISH call write the whole
    // stream; the buffer is cut to the real length afterwards.
    std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Fixture {
    std::vector<uint8_t> raw, stream;
};

// Both fixtures are made on the first call, whichever is asked for, and kept until the program
// ends. The benchmarks fetch theirs before the loop, so generating and compressing are not timed.
const Fixture& fixture(int which)
{
    static const Fixture text = [] {
        Fixture f{textCorpus(), {}};
        f.stream = rawDeflate(f.raw, 6);
        return f;
    }();
    static const Fixture image = [] {
        Fixture f{imageCorpus(), {}};
        f.stream = rawDeflate(f.raw, 6);
        return f;
    }();
    return which == 0 ? text : image;
}

// Decodes the stream in one call and aborts unless the output ends at exactly the raw size, so a
// decoder that stops early cannot pass as a fast one.
void ownInflate(const Fixture& f, uint8_t* out, BlockCodecState* state)
{
    state->outputLimit = uint32_t(f.raw.size());
    uint32_t reached = blockCodecInflate(state, f.stream.data(), f.stream.size(), out, 0);
    if (reached != f.raw.size() || state->failed) abort();
}

// One call with room for exactly the raw size; any result but the end of the stream aborts.
// Setting up and freeing zlib's state is part of the measured time.
void zlibInflate(const Fixture& f, uint8_t* out)
{
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(f.stream.data());
    z.avail_in = uInt(f.stream.size());
    z.next_out = out;
    z.avail_out = uInt(f.raw.size());
    int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) abort();
}

void BM_OwnInflate(benchmark::State& st)
{
    const Fixture& f = fixture(int(st.range(0)));
    std::vector<uint8_t> out(f.raw.size());
    auto* state = static_cast<BlockCodecState*>(malloc(sizeof(BlockCodecState)));
    for (auto _ : st) {
        ownInflate(f, out.data(), state);
        benchmark::DoNotOptimize(out.data());
    }
    // Compared after the loop so that it costs no measured time. This checks the bytes of the last
    // iteration; the length was checked in each one.
    if (memcmp(out.data(), f.raw.data(), f.raw.size()) != 0) st.SkipWithError("own inflater output differs");
    free(state);
    // Counts decoded bytes, not compressed ones, as BM_ZlibInflate does, so the two throughputs
    // can be compared directly.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.raw.size()));
    st.SetLabel(st.range(0) == 0 ? "text" : "image");
}

void BM_ZlibInflate(benchmark::State& st)
{
    const Fixture& f = fixture(int(st.range(0)));
    std::vector<uint8_t> out(f.raw.size());
    for (auto _ : st) {
        zlibInflate(f, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(f.raw.size()));
    st.SetLabel(st.range(0) == 0 ? "text" : "image");
}

// Both decoders alternately on the same stream; "ratio" is own time / zlib time.
void BM_SideBySide(benchmark::State& st)
{
    const Fixture& f = fixture(int(st.range(0)));
    std::vector<uint8_t> out(f.raw.size());
    auto* state = static_cast<BlockCodecState*>(malloc(sizeof(BlockCodecState)));
    double own = 0, zlib = 0;
    // Taking turns within each iteration spreads a change in machine load over both sums.
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        ownInflate(f, out.data(), state);
        auto t1 = std::chrono::steady_clock::now();
        zlibInflate(f, out.data());
        auto t2 = std::chrono::steady_clock::now();
        own += std::chrono::duration<double>(t1 - t0).count();
        zlib += std::chrono::duration<double>(t2 - t1).count();
    }
    free(state);
    double n = double(st.iterations());
    st.counters["own_ms"] = own / n * 1e3;
    st.counters["zlib_ms"] = zlib / n * 1e3;
    // Below 1 the own inflater is faster: 0.8 s against 1.6 s gives 0.5.
    st.counters["ratio"] = zlib > 0 ? own / zlib : 0;
    st.SetLabel(st.range(0) == 0 ? "text" : "image");
}

}  // namespace

// Argument 0 is the text corpus, 1 the image corpus.
BENCHMARK(BM_OwnInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SideBySide)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
