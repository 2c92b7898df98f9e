// The frame light lists gathered alone, at 1,024 and at 8,192 world objects
// (each with three slots over 8 lights and the daylight, some out of view),
// in render mode 2 (no device call). The time per object should grow at
// most twice from the small scene to the large one; thread CPU time is
// reported beside wall time and the machine's load printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <memory>

#include "bench/bench_rounds.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/frame_lights.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

namespace {

void BM_GatherFrameLights(benchmark::State& state)
{
    const int n = int(state.range(0));
    auto device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    scene->device = device.get();
    device->lightCount = 8;
    for (int i = 0; i < 8; i++) device->lights[i].enabled = 1;
    scene->renderDrawDaylight = scene->renderDrawLights = 1;
    std::deque<MeshObject> objects;
    for (int k = 0; k < n; k++) {
        MeshObject* o = MeshObject_construct(&objects.emplace_back());
        for (int s = 0; s < 3; s++) o->lightLinks[s] = (k * 7 + s * 3) % 10 - 1;  // -1, daylight-free 0..8
        if (k % 5 == 0) o->lightLinks[0] = -666;
        o->radius = 1.0f;
        o->faceCount = 12;
        setObjectFrameVisible(o, k % 4 != 0);
        setObjectShadowVisible(o, 1);
        scene->worldObjects[scene->worldCount++] = o;
    }
    const double cpu0 = benchrounds::threadCpuSeconds();
    for (auto _ : state) {
        gatherFrameLights(scene.get(), 2, 2);
        benchmark::DoNotOptimize(scene->frameLightLists[0].count);
        state.PauseTiming();
        for (SceneList& l : scene->frameLightLists) clearFrameLightList(&l);
        state.ResumeTiming();
    }
    const double cpu = benchrounds::threadCpuSeconds() - cpu0;
    state.counters["ns_per_object"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["cpu_ms_per_call"] = state.iterations() ? 1e3 * cpu / double(state.iterations()) : 0.0;
    std::printf("load %s\n", benchrounds::loadAverage().c_str());
    scene->worldCount = 0;
    for (MeshObject& o : objects) MeshObject_destruct(&o);
}
BENCHMARK(BM_GatherFrameLights)->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);

}  // namespace
