// The frame render driver's visible-light list: calculateVisibleLights over
// 1,024 device lights around the camera, every one in view, so that the
// exchange sort orders the whole list. The machine's load is printed with
// the figure; thread CPU time is reported beside wall time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench/bench_rounds.h"
#include "render/device/render_device.h"
#include "renderers/frame_render_driver.h"
#include "scene/scene_context.h"

namespace {

void BM_CalculateVisibleLights1024(benchmark::State& state)
{
    auto device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    scene->device = device.get();
    scene->cameraEye = {0, 0, 0};
    scene->cameraTarget = {0, 0, 1};
    // Lights in a loose spiral in front of the camera, each cube holding the
    // eye, at distances in no particular order.
    for (int i = 0; i < kSceneLights; i++) {
        const float d = float((i * 389) % kSceneLights) * 0.05f + 1.0f;
        device->lights[i].position = {0.0f, 0.0f, d};
        device->lights[i].range = 200.0f;
    }
    scene->lightCount = kSceneLights;
    const double cpu0 = benchrounds::threadCpuSeconds();
    for (auto _ : state) {
        calculateVisibleLights(scene.get());
        benchmark::DoNotOptimize(scene->visibleLights.count);
    }
    const double cpu = benchrounds::threadCpuSeconds() - cpu0;
    state.counters["visible"] = double(scene->visibleLights.count);
    state.counters["cpu_ms_per_call"] = state.iterations() ? 1e3 * cpu / double(state.iterations()) : 0.0;
    std::printf("load %s\n", benchrounds::loadAverage().c_str());
}
BENCHMARK(BM_CalculateVisibleLights1024)->Unit(benchmark::kMicrosecond);

}  // namespace
