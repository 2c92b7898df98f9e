// The whole frame of the frame render driver with shadows and the eight
// point lights of the light scene (each world object naming two of them,
// the EXTERIOR ones the daylight too), drawn by renderSceneFrame in each
// render mode, against the replay of its own recorded GL calls, side by
// side in one run: median of five alternating rounds, wall time and the
// calling thread's CPU time. Before the timing both sides draw a frame from
// the same start and their pictures are compared byte for byte.
// WHOLE_FRAME_ONLY=engine or =replay (with WHOLE_FRAME_MODE=m) runs one
// side alone, for callgrind (--toggle-collect='*measuredWholeFrames*').
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_rounds.h"
#include "bench/scene_lights/gl_record.h"
#include "bench/scene_lights/light_scene.h"
#include "bench/scene_lights/side_by_side.h"
#include "render/device/render_device.h"
#include "renderers/frame_render_driver.h"

namespace {

using namespace lightscene;

constexpr int kFrames = 4, kRounds = 5;

__attribute__((noinline)) void wholeFrame(Scene* fx)
{
    markObjectsVisible(fx);
    clearTarget();
    renderSceneFrame(fx->scene.get(), {0, 0, 0}, {0, 0, 1}, float(kWidth), float(kHeight), 0, 0, 1, 1, 1, 1, 0);
    applyPendingBlend(fx->device);  // the frame's end: the device's deferred blend reaches GL
    glFinish();
}

void BM_WholeFrameAgainstReplay(benchmark::State& state)
{
    Scene* fx = setUp();
    if (!fx) {
        state.SkipWithError("no GL context or scene");
        return;
    }
    const int mode = int(state.range(0));
    useModes(fx, mode, mode);
    wholeFrame(fx);
    glrecord::Replay replay;
    glrecord::recordFrame([&] { wholeFrame(fx); }, &replay);
    wholeFrame(fx);
    const std::vector<uint8_t> engine = readPicture();
    glrecord::primeReplay(replay);
    const std::vector<uint8_t> bare = readPicture();
    const size_t differ = differingBytes(engine, bare);
    const std::string loadBefore = benchrounds::loadAverage();
    SideBySide f;
    for (auto _ : state)
        f = alternate([&] { wholeFrame(fx); }, [&] { glrecord::replayFrame(replay); }, kRounds, kFrames);
    state.counters["engine_ms"] = f.engineMs;
    state.counters["replay_ms"] = f.replayMs;
    state.counters["ratio"] = f.ratio;
    state.counters["thread_cpu_ratio"] = f.cpuRatio;
    state.counters["draws"] = double(replay.draws());
    state.counters["differing_bytes"] = double(differ);
    std::printf("\nwhole frame with shadows, render mode %d, %d lights, %d world + %d added objects at %d x %d;\n"
                "%zu draws, %zu clears, %zu blits, %zu buffer uploads;\n"
                "median of %d alternating rounds of %d frames (load average %s, then %s):\n"
                "  engine %.3f ms, replay %.3f ms, ratio %.2f (goal 1.2 at most)\n"
                "  calling thread's CPU: engine %.3f ms, replay %.3f ms, ratio %.2f\n"
                "  pictures: %s (%zu bytes differ; sample %.0f)\n",
                mode, kLights, kWorld, kAdded, kWidth, kHeight, replay.draws(), replay.clears(), replay.blits(),
                replay.bufferUploads, kRounds, kFrames, loadBefore.c_str(), benchrounds::loadAverage().c_str(),
                f.engineMs, f.replayMs, f.ratio, f.engineCpuMs, f.replayCpuMs, f.cpuRatio,
                differ == 0 ? "the same" : "NOT the same", differ, pictureSample(engine));
    if (differ) state.SkipWithError("the replay draws another picture than the engine");
}
BENCHMARK(BM_WholeFrameAgainstReplay)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

// The 5 frames callgrind collects.
__attribute__((noinline)) void measuredWholeFrames(Scene* fx, const glrecord::Replay& replay, bool engineSide)
{
    for (int k = 0; k < 5; k++) {
        if (engineSide)
            wholeFrame(fx);
        else
            glrecord::replayFrame(replay);
    }
}

void BM_WholeFrameOneSide(benchmark::State& state)
{
    const char* only = std::getenv("WHOLE_FRAME_ONLY");
    Scene* fx = setUp();
    if (!fx) {
        state.SkipWithError("no GL context or scene");
        return;
    }
    const char* m = std::getenv("WHOLE_FRAME_MODE");
    const int mode = m ? std::atoi(m) & 3 : 0;
    useModes(fx, mode, mode);
    wholeFrame(fx);
    glrecord::Replay replay;
    glrecord::recordFrame([&] { wholeFrame(fx); }, &replay);
    glrecord::primeReplay(replay);
    wholeFrame(fx);
    const bool engineSide = std::strcmp(only, "engine") == 0;
    for (auto _ : state) measuredWholeFrames(fx, replay, engineSide);
    state.counters["draws"] = double(replay.draws());
}
[[maybe_unused]] const bool oneSideRegistered =
    std::getenv("WHOLE_FRAME_ONLY") &&
    benchmark::RegisterBenchmark("BM_WholeFrameOneSide", BM_WholeFrameOneSide)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

}  // namespace
