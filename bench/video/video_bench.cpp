// Video textures: the decode rate of a precalculation of a 64-frame
// 512 x 512 video with 1, 2, 4 and P decode threads (P the processor count),
// and frameVideo on a cached 512 x 512 frame against a plain copy of its 1 MiB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/video_textures.h"
#include "tests/scene/video_fixture.h"

namespace {

// Times the decoding of one generated ramp video under several thread counts, and the showing of a
// frame that is already cached beside a bare copy of as many bytes. The video is built once, on
// first use, and shared by the benchmarks that load it: the decode runs use slot 0, the cached
// frame slot 1. Both free their slot before loading and again at the end, so one run does not lean
// on what another left there.
constexpr int kFrames = 64;
constexpr int kSide = 512;

const video_fixture::Bytes& video()
{
    static const video_fixture::Bytes v = video_fixture::rampVideo(kFrames, kSide, kSide);
    return v;
}

void waitForJobs()
{
    while (videoJobsRunning()) std::this_thread::yield();
    deliverVideoFrames();
}

void BM_PrecalcDecodeRate(benchmark::State& state)
{
    const int threads = int(state.range(0));
    const video_fixture::Bytes& v = video();
    setVideoDecodeThreads(threads);
    for (auto _ : state) {
        // Freeing and reloading stay off the clock; the timed part is the request, the wait for
        // the jobs and the delivery.
        state.PauseTiming();
        freeVideo(0);
        loadVideoData(0, v.data(), v.size());
        state.ResumeTiming();
        precalcVideoFrames(0, 0);
        waitForJobs();
    }
    freeVideo(0);
    state.counters["threads"] = threads;
    // Total frames over elapsed time: 2 iterations make 128 frames, so 0.5 s gives 256 per second.
    // UseRealTime makes this wall time, since the decoding is not confined to the timed thread.
    state.counters["frames_per_s"] =
        benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void decodeThreadArgs(benchmark::internal::Benchmark* b)
{
    const int p = int(std::thread::hardware_concurrency());
    for (int t : {1, 2, 4}) b->Arg(t);
    // hardware_concurrency may return 0 when the count is unknown; 1 is used then.
    b->Arg(p < 1 ? 1 : p);
}

BENCHMARK(BM_PrecalcDecodeRate)->Apply(decodeThreadArgs)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

struct CachedScene {
    SceneContext* scene = newSceneContext();
    CachedScene()
    {
        TextureSlot& t = scene->textureTables.textures[1];
        t.inUse = 1;
        t.width = kSide;
        t.height = kSide;
        t.pixels = static_cast<uint8_t*>(std::calloc(size_t(kSide) * kSide * 4, 1));
    }
};

void BM_FrameVideoCachedFrame(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles the
    // iteration count.
    static CachedScene cached;
    const video_fixture::Bytes& v = video();
    freeVideo(1);
    loadVideoData(1, v.data(), v.size());
    showVideoFrame(cached.scene, 1, 1, 0);  // decoded and cached on this thread
    for (auto _ : state) {
        showVideoFrame(cached.scene, 1, 1, 0);
        benchmark::DoNotOptimize(cached.scene->textureTables.textures[1].pixels[0]);
    }
    freeVideo(1);
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_FrameVideoCachedFrame);

void BM_MemcpyFrame(benchmark::State& state)
{
    std::vector<uint8_t> from(size_t(kSide) * kSide * 4, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}
BENCHMARK(BM_MemcpyFrame);

}  // namespace
