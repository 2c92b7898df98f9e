// Eight carried point lights with shadows in dynamic-light mode 2 (four
// shadow maps each, then the lit pass) over the light scene, drawn by
// drawDynamicLights, against the replay of their own recorded GL calls, in
// one run: median of five alternating rounds, wall time and the calling
// thread's CPU time. Before the timing both sides draw a frame from the
// same start and their pictures are compared byte for byte.
// DYNAMIC_LIGHTS_ONLY=engine or =replay runs one side alone, for callgrind
// (--toggle-collect='*measuredLightFrames*').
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
#include "renderers/scene_render_seams.h"

namespace {

using namespace lightscene;

constexpr int kFrames = 4, kRounds = 5, kRenderMode = 2, kDynamicMode = 2;

__attribute__((noinline)) void lightFrame(Scene* fx)
{
    markObjectsVisible(fx);
    clearTarget();
    drawDynamicLights(fx->scene.get(), true);
    applyPendingBlend(fx->device);  // the frame's end: the device's deferred blend reaches GL
    glrecord::finishFrame();
}

// The scene's view, visible lights and device state as a frame leaves
// them, which the carried lights are drawn after; then one light frame
// recorded.
void recordLights(Scene* fx, glrecord::Replay* replay)
{
    useModes(fx, kRenderMode, kDynamicMode);
    markObjectsVisible(fx);
    clearTarget();
    renderSceneFrame(fx->scene.get(), {0, 0, 0}, {0, 0, 1}, float(kWidth), float(kHeight), 0, 0, 1, 1, 1, 1, 0);
    applyPendingBlend(fx->device);
    lightFrame(fx);
    glrecord::recordFrame([&] { lightFrame(fx); }, replay);
}

void BM_CarriedLightsAgainstReplay(benchmark::State& state)
{
    Scene* fx = setUp();
    if (!fx) {
        state.SkipWithError("no GL context or scene");
        return;
    }
    glrecord::Replay replay;
    recordLights(fx, &replay);
    char title[256];
    std::snprintf(title, sizeof title,
                  "carried lights: %d point lights with four maps each (render mode %d, dynamic-light mode %d),\n"
                  "%d world + %d added objects at %d x %d; ",
                  kCarried, kRenderMode, kDynamicMode, kWorld, kAdded, kWidth, kHeight);
    compareWithReplay(
        state, title, [&] { lightFrame(fx); }, replay, kRounds, kFrames);
}
BENCHMARK(BM_CarriedLightsAgainstReplay)->Iterations(1)->Unit(benchmark::kMillisecond);

// The 5 frames callgrind collects.
__attribute__((noinline)) void measuredLightFrames(Scene* fx, const glrecord::Replay& replay, bool engineSide)
{
    for (int k = 0; k < 5; k++) {
        if (engineSide) lightFrame(fx);
        else glrecord::replayFrame(replay);
    }
}

void BM_CarriedLightsOneSide(benchmark::State& state)
{
    const char* only = std::getenv("DYNAMIC_LIGHTS_ONLY");
    Scene* fx = setUp();
    if (!fx) {
        state.SkipWithError("no GL context or scene");
        return;
    }
    glrecord::Replay replay;
    recordLights(fx, &replay);
    glrecord::primeReplay(replay);
    lightFrame(fx);
    const bool engineSide = std::strcmp(only, "engine") == 0;
    for (auto _ : state) measuredLightFrames(fx, replay, engineSide);
    state.counters["draws"] = double(replay.draws());
}
[[maybe_unused]] const bool oneSideRegistered =
    std::getenv("DYNAMIC_LIGHTS_ONLY") &&
    benchmark::RegisterBenchmark("BM_CarriedLightsOneSide", BM_CarriedLightsOneSide)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

}  // namespace
