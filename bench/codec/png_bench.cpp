// PNG decoding speed of the engine's reader beside libpng on the same images
// (written by libpng with its default filter choice). The Ratio benchmarks
// decode with both in turn and report libpng time / engine time.
#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/png_image.h"

namespace {

using Bytes = std::vector<unsigned char>;

enum Kind { kGrey, kRgb, kRgba };

// A smooth picture with some noise, so that the filters and inflate both work.
Bytes makePng(Kind kind, int w, int h)
{
    int channels = kind == kGrey ? 1 : kind == kRgb ? 3 : 4;
    Bytes px(size_t(w) * h * channels);
    unsigned seed = 1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++) {
                seed = seed * 1103515245u + 12345u;
                int v = (x * (c + 1) + y * (3 - c)) / 4 + int((seed >> 16) & 7);
                px[(size_t(y) * w + x) * channels + c] = (unsigned char)v;
            }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = (png_uint_32)w;
    img.height = (png_uint_32)h;
    img.format = kind == kGrey ? PNG_FORMAT_GRAY : kind == kRgb ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
    out.resize(size);
    return out;
}

const Bytes& image(Kind kind)
{
    static Bytes images[3] = {makePng(kGrey, 1024, 1024), makePng(kRgb, 1024, 1024), makePng(kRgba, 1024, 1024)};
    return images[kind];
}

void decodeEngine(const Bytes& png)
{
    ImageBuffer out;
    decodePNGMemory(png.data(), png.size(), &out, 0, 255);
    benchmark::DoNotOptimize(out.pixels);
    std::free(out.pixels);
}

// libpng producing the same layout (grey bytes, or RGBA with alpha 255) into a
// fresh block per image, as the engine's reader does.
void decodeLibpng(const Bytes& png, Kind kind, Bytes* buffer)
{
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&img, png.data(), png.size());
    img.format = kind == kGrey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
    (void)buffer;
    unsigned char* out = (unsigned char*)std::malloc(PNG_IMAGE_SIZE(img));
    png_image_finish_read(&img, nullptr, out, 0, nullptr);
    benchmark::DoNotOptimize(out);
    std::free(out);
}

void BM_PngDecodeEngine(benchmark::State& state)
{
    const Bytes& png = image(Kind(state.range(0)));
    for (auto _ : state) decodeEngine(png);
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * (state.range(0) == kGrey ? 1 : 4));
}

void BM_PngDecodeLibpng(benchmark::State& state)
{
    Kind kind = Kind(state.range(0));
    const Bytes& png = image(kind);
    Bytes buffer;
    for (auto _ : state) decodeLibpng(png, kind, &buffer);
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * (kind == kGrey ? 1 : 4));
}

void BM_PngDecodeRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Kind kind = Kind(state.range(0));
    const Bytes& png = image(kind);
    Bytes buffer;
    double engine = 0, libpng = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        decodeEngine(png);
        auto t1 = Clock::now();
        decodeLibpng(png, kind, &buffer);
        auto t2 = Clock::now();
        double e = std::chrono::duration<double>(t1 - t0).count();
        engine += e;
        libpng += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(e);
    }
    state.counters["engine_ms"] = 1000.0 * engine / double(state.iterations());
    state.counters["libpng_ms"] = 1000.0 * libpng / double(state.iterations());
    state.counters["libpng_over_engine"] = engine > 0 ? libpng / engine : 0;
}

}  // namespace

// Argument: 0 grey, 1 RGB, 2 RGBA; 1024 x 1024 pixels.
BENCHMARK(BM_PngDecodeEngine)->Arg(kGrey)->Arg(kRgb)->Arg(kRgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeLibpng)->Arg(kGrey)->Arg(kRgb)->Arg(kRgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecodeRatio)->Arg(kGrey)->Arg(kRgb)->Arg(kRgba)->UseManualTime()->Unit(benchmark::kMillisecond);
