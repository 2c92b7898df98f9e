// Mixing cost of the module players against libxmp on the same generated
// files (a 32-channel XM and a 4-channel MOD), rendered offline. Counters:
// core_share = seconds of one core per second of music; ratio = our time
// over libxmp's for the same music.
#include <benchmark/benchmark.h>
#include <xmp.h>

#include <chrono>
#include <memory>

#include "audio/module_player.h"
#include "tests/audio/module_fixtures.h"

namespace {

constexpr int kMusicSeconds = 10;

const std::vector<uint8_t>& xm32() {
  static const std::vector<uint8_t> img = fixture::writeXm(fixture::busyModule(32, true));
  return img;
}
const std::vector<uint8_t>& mod4() {
  static const std::vector<uint8_t> img = fixture::writeMod(fixture::busyModule(4, false));
  return img;
}

struct OurPlayer {
  std::unique_ptr<ModuleSong> song = std::make_unique<ModuleSong>();
  std::unique_ptr<MusicPlayerState> st = std::make_unique<MusicPlayerState>();
  explicit OurPlayer(const std::vector<uint8_t>& img) {
    loadModuleMemory(img.data(), img.size(), song.get());
    allocateModuleBuffers(*st);
  }
  int64_t render(int seconds) {
    startModuleSong(*st, song.get());
    int64_t sum = 0;
    for (int done = 0; done < seconds * 44100; done += 3528) {
      const int16_t* b = mixMusicStep(*st, 3528);
      sum += b[0];
    }
    return sum;
  }
};

struct XmpPlayer {
  xmp_context ctx = xmp_create_context();
  explicit XmpPlayer(const std::vector<uint8_t>& img) {
    xmp_load_module_from_memory(ctx, (void*)img.data(), (long)img.size());
  }
  ~XmpPlayer() {
    xmp_release_module(ctx);
    xmp_free_context(ctx);
  }
  int64_t render(int seconds) {
    xmp_start_player(ctx, 44100, 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    xmp_set_player(ctx, XMP_PLAYER_VOICES, 128);
    int64_t frames = 0, sum = 0;
    xmp_frame_info fi;
    while (frames < (int64_t)seconds * 44100 && xmp_play_frame(ctx) == 0) {
      xmp_get_frame_info(ctx, &fi);
      frames += fi.buffer_size / 4;
      sum += ((const int16_t*)fi.buffer)[0];
    }
    xmp_end_player(ctx);
    return sum;
  }
};

template <class Player>
void renderBench(benchmark::State& state, const std::vector<uint8_t>& img) {
  Player player(img);
  for (auto _ : state) benchmark::DoNotOptimize(player.render(kMusicSeconds));
  state.counters["core_share"] =
      benchmark::Counter(kMusicSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ModulePlayer_Xm32(benchmark::State& s) { renderBench<OurPlayer>(s, xm32()); }
void BM_Libxmp_Xm32(benchmark::State& s) { renderBench<XmpPlayer>(s, xm32()); }
void BM_ModulePlayer_Mod4(benchmark::State& s) { renderBench<OurPlayer>(s, mod4()); }
void BM_Libxmp_Mod4(benchmark::State& s) { renderBench<XmpPlayer>(s, mod4()); }

// Renders the same music with both players in each iteration and reports
// our time over libxmp's.
void ratioBench(benchmark::State& state, const std::vector<uint8_t>& img) {
  OurPlayer ours(img);
  XmpPlayer ref(img);
  double ourSeconds = 0, refSeconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ours.render(kMusicSeconds));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ref.render(kMusicSeconds));
    auto t2 = std::chrono::steady_clock::now();
    ourSeconds += std::chrono::duration<double>(t1 - t0).count();
    refSeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = refSeconds > 0 ? ourSeconds / refSeconds : 0.0;
  state.counters["ours_core_share"] = ourSeconds / ((double)state.iterations() * kMusicSeconds);
  state.counters["xmp_core_share"] = refSeconds / ((double)state.iterations() * kMusicSeconds);
}

void BM_Ratio_Xm32(benchmark::State& s) { ratioBench(s, xm32()); }
void BM_Ratio_Mod4(benchmark::State& s) { ratioBench(s, mod4()); }

}  // namespace

BENCHMARK(BM_ModulePlayer_Xm32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxmp_Xm32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModulePlayer_Mod4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libxmp_Mod4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio_Xm32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio_Mod4)->Unit(benchmark::kMillisecond);
