// The frame visibility pass (updateVisibleObjectsAndLights) on 1,024 and on
// 8,192 world plus added objects, half of each kind, four of the world
// objects animated; the objects spread over rows in front of and behind
// the camera, half of them on each side at both sizes. Reported as time per
// object (the "per_object_ns" counter), so that the two sizes compare
// directly.
#include <benchmark/benchmark.h>

#include <cstring>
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
        for (int i = 0; i < total; ++i) {
            auto o = std::make_unique<MeshObject>();
            MeshObject_construct(o.get());
            std::strcpy(o->name, "OBJ");
            // Rows of 64, alternately in front of and behind the camera, so
            // that both sizes see about half of their objects.
            const int row = i / 64;
            const float x = (float)(i % 64) * 8.0f - 256.0f;
            const float z = (row % 2 ? 1.0f : -1.0f) * (8.0f + 8.0f * (float)(row / 2));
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

void visibilityPass(benchmark::State& state)
{
    const int total = (int)state.range(0);
    Fixture f(total);
    for (auto _ : state) {
        updateVisibleObjectsAndLights(f.scene.get());
        benchmark::ClobberMemory();
    }
    state.counters["per_object_ns"] =
        benchmark::Counter((double)total * (double)state.iterations() * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(visibilityPass)->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);

}  // namespace
