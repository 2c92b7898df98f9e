// The probe's map copy alone: the first 256 rows of the half-turned
// 512 x 512 latitude-longitude map of a 64-pixel cross written into a
// 512 x 256 slot's pixels (writeTurnedLatLongRows, its table already built:
// each row copied from the row above, then the pixels that read another
// cross pixel than the one above them read from the cross), CPU only.
// Checked once against turnImage180(latLongFromCross(512)).
// KRU_CAPTURES_SIDE (the probe bench's one-side runs) skips it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "renderers/capture_images.h"

namespace {

void BM_LatLongCopy512x256(benchmark::State& state)
{
    if (std::getenv("KRU_CAPTURES_SIDE")) {
        state.SkipWithError("skipped while one side of the probe bench runs alone");
        return;
    }
    const int b = 64, n = 512, rows = 256;
    if (!makeProbeCross(b)) {
        state.SkipWithError("no cross");
        return;
    }
    std::vector<uint8_t> face(size_t(b) * b * 4);
    for (int cell = 0; cell < 12; ++cell) {
        for (size_t i = 0; i < face.size(); ++i) face[i] = uint8_t(i * 7 + size_t(cell) * 31);
        putProbeCrossFace(face.data(), b, cell % 3, cell / 3, false, false);
    }
    std::vector<uint8_t> slot(size_t(n) * rows * 4);
    ImageBuffer turned = turnImage180(latLongFromCross(n), n);
    const bool same = turned.pixels && writeTurnedLatLongRows(n, rows, slot.data()) &&
                      std::memcmp(slot.data(), turned.pixels, slot.size()) == 0;
    imageBufferRelease(&turned);
    if (!same) {
        state.SkipWithError("the copied rows differ from the turned map");
        releaseProbeCross();
        return;
    }
    for (auto _ : state) {
        writeTurnedLatLongRows(n, rows, slot.data());
        benchmark::DoNotOptimize(slot.data());
        benchmark::ClobberMemory();
    }
    releaseProbeCross();
}

}  // namespace

BENCHMARK(BM_LatLongCopy512x256)->Unit(benchmark::kMicrosecond);
