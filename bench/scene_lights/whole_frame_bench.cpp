// The whole frame of the frame render driver with shadows and the eight
// point lights of the light scene (each world object naming two of them,
// the EXTERIOR ones the daylight too), drawn by renderSceneFrame in each
// render mode, against the replay of its own recorded GL calls, side by
// side in one run: median of five alternating rounds, wall time and the
// calling thread's CPU time. Before the timing both sides draw a frame from
// the same start and their pictures are compared byte for byte.
// WHOLE_FRAME_ONLY=engine or =replay (with WHOLE_FRAME_MODE=m) runs one
// side alone, for callgrind (--toggle-collect='*measuredWholeFrames*', 5
// frames), or WHOLE_FRAME_FRAMES=n frames of it for a wall-time profile.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    glrecord::finishFrame();
}

// The built-in effects of the mode, a first frame, then one recorded.
void recordWholeFrame(Scene* fx, int mode, glrecord::Replay* replay)
{
    useModes(fx, mode, mode);
    wholeFrame(fx);
    glrecord::recordFrame([&] { wholeFrame(fx); }, replay);
}

void BM_WholeFrameAgainstReplay(benchmark::State& state)
{
    Scene* fx = setUp();
    if (!fx) {
        state.SkipWithError("no GL context or scene");
        return;
    }
    const int mode = int(state.range(0));
    glrecord::Replay replay;
    recordWholeFrame(fx, mode, &replay);
    char title[256];
    std::snprintf(title, sizeof title,
                  "whole frame with shadows, render mode %d, %d lights, %d world + %d added objects at %d x %d;\n",
                  mode, kLights, kWorld, kAdded, kWidth, kHeight);
    compareWithReplay(
        state, title, [&] { wholeFrame(fx); }, replay, kRounds, kFrames);
}
BENCHMARK(BM_WholeFrameAgainstReplay)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

// The frames callgrind collects.
__attribute__((noinline)) void measuredWholeFrames(Scene* fx, const glrecord::Replay& replay, bool engineSide,
                                                   int frames)
{
    for (int k = 0; k < frames; k++) {
        if (engineSide) wholeFrame(fx);
        else glrecord::replayFrame(replay);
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
    glrecord::Replay replay;
    recordWholeFrame(fx, m ? std::atoi(m) & 3 : 0, &replay);
    glrecord::primeReplay(replay);
    wholeFrame(fx);
    const bool engineSide = std::strcmp(only, "engine") == 0;
    const int frames = oneSideFrames("WHOLE_FRAME_FRAMES");
    for (auto _ : state) measuredWholeFrames(fx, replay, engineSide, frames);
    state.counters["draws"] = double(replay.draws());
}
[[maybe_unused]] const bool oneSideRegistered =
    std::getenv("WHOLE_FRAME_ONLY") && benchmark::RegisterBenchmark("BM_WholeFrameOneSide", BM_WholeFrameOneSide)
                                           ->Iterations(1)
                                           ->Unit(benchmark::kMillisecond);

}  // namespace
