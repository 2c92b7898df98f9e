// The frame visibility pass (updateVisibleObjectsAndLights) on 1,024 and on
// 8,192 world plus added objects, half of each kind, four of the world
// objects animated. The objects stand on a square grid centred on the
// camera, so that the same share of them lies in front of it and inside the
// view at both sizes (what an object costs depends on whether it is drawn).
// Reported as time per object (the "per_object_ns" counter, CPU time) with
// the share of objects drawn; the last benchmark times both sizes in
// alternating rounds of one run and gives the ratio of their per-object
// times (median of the rounds, thread CPU time and wall time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/scene_object_passes.h"
#include "scene/scene_context.h"

namespace {

struct Fixture {
    SceneContextPtr scene = makeSceneContext();
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    std::vector<std::unique_ptr<MeshObject>> objects;
    std::vector<std::unique_ptr<BoneTree>> trees;

    explicit Fixture(int total)
    {
        SceneContext* s = scene.get();
        s->device = device.get();
        mat4Identity(&device->matrices[kViewMatrix]);
        Matrix4& p = device->matrices[kProjectionMatrix];
        p = Matrix4{};
        p[0] = p[5] = p[11] = 1.0f;
        s->occlusionRange = 400.0f;
        // An even number of columns, so that world and added objects take
        // alternate columns; rows centred on the camera.
        const int columns = 2 * (int)std::ceil(std::sqrt((double)total) / 2.0);
        const int rows = (total + columns - 1) / columns;
        for (int i = 0; i < total; ++i) {
            auto o = std::make_unique<MeshObject>();
            MeshObject_construct(o.get());
            std::strcpy(o->name, "OBJ");
            const float x = ((float)(i % columns) - 0.5f * (float)columns + 0.5f) * 8.0f;
            const float z = ((float)(i / columns) - 0.5f * (float)rows + 0.5f) * 8.0f;
            o->position = {x, 0, z};
            o->drawRadius = o->cullRadius = 2.0f;
            const float box[6] = {x - 2, x + 2, -2, 2, z - 2, z + 2};
            std::copy(box, box + 6, o->worldBox);
            o->kind = i % 7 == 0 ? kMeshKindExterior : kMeshKindPlain;
            if (i % 2 == 0) {
                const int n = s->worldCount;
                s->worldVisible[n] = 1;
                s->worldObjects[s->worldCount++] = o.get();
                if (n < 4) {
                    trees.push_back(std::make_unique<BoneTree>());
                    s->worldBoneTrees[n] = trees.back().get();
                }
            } else {
                s->addedVisible[s->addedCount] = 1;
                s->addedObjects[s->addedCount++] = o.get();
            }
            objects.push_back(std::move(o));
        }
    }
    ~Fixture()
    {
        for (auto& o : objects) MeshObject_destruct(o.get());
    }
};

// The share of the objects the pass marked drawn.
double drawnShare(const Fixture& f)
{
    int drawn = 0;
    for (const auto& o : f.objects) drawn += o->renderMarks[0] != 0;
    return f.objects.empty() ? 0.0 : (double)drawn / (double)f.objects.size();
}

void visibilityPass(benchmark::State& state)
{
    const int total = (int)state.range(0);
    Fixture f(total);
    for (auto _ : state) {
        updateVisibleObjectsAndLights(f.scene.get());
        benchmark::ClobberMemory();
    }
    state.counters["per_object_ns"] = benchmark::Counter((double)total * (double)state.iterations() * 1e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["drawn_share"] = drawnShare(f);
}

BENCHMARK(visibilityPass)->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);

double threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

struct PerObjectNs {
    double cpu = 0, wall = 0;
};

// One round: the pass run until about 20 ms of CPU time have gone, per object.
PerObjectNs round(Fixture& f, int total)
{
    const double cpuStart = threadCpuNs();
    const auto wallStart = std::chrono::steady_clock::now();
    int64_t runs = 0;
    do {
        updateVisibleObjectsAndLights(f.scene.get());
        benchmark::ClobberMemory();
        ++runs;
    } while (threadCpuNs() - cpuStart < 2e7);
    const std::chrono::duration<double, std::nano> wall = std::chrono::steady_clock::now() - wallStart;
    const double count = (double)runs * (double)total;
    return {(threadCpuNs() - cpuStart) / count, wall.count() / count};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Both sizes in alternating rounds: the ratio of the per-object times at
// 8,192 and at 1,024 objects (the rounds share the machine's load).
void visibilityPerObjectRatio(benchmark::State& state)
{
    constexpr int kSmall = 1024, kLarge = 8192, kRounds = 9;
    Fixture small(kSmall), large(kLarge);
    std::vector<double> smallCpu, largeCpu, smallWall, largeWall;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            const PerObjectNs a = round(small, kSmall), b = round(large, kLarge);
            smallCpu.push_back(a.cpu), smallWall.push_back(a.wall);
            largeCpu.push_back(b.cpu), largeWall.push_back(b.wall);
        }
    }
    const double sc = median(smallCpu), lc = median(largeCpu), sw = median(smallWall), lw = median(largeWall);
    state.counters["ns_1024"] = sc;
    state.counters["ns_8192"] = lc;
    state.counters["cpu_ratio"] = sc > 0 ? lc / sc : 0;
    state.counters["wall_ratio"] = sw > 0 ? lw / sw : 0;
}

BENCHMARK(visibilityPerObjectRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
