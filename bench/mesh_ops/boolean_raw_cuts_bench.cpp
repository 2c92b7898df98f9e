// The two one-thread cuts of the BOOLEAN SUB comparison alone, once, for an
// instruction count of that side (valgrind --tool=callgrind with
// --benchmark_filter=BooleanSubTwoRawCuts); the workers' side is counted on
// the command's own threads.
#include <benchmark/benchmark.h>

#include "mesh/mesh_boolean.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_split.h"
#include "mesh/sphere_primitives.h"

namespace {

MeshObject* rawCutSphere(Vector3 at)
{
    MeshObject* o = newMeshObject();
    buildSeamlessSphereMesh(o, 1.0f, 50);
    o->kind = 1;
    o->position = at;
    return o;
}

void BM_BooleanSubTwoRawCuts(benchmark::State& state)
{
    MeshObject* a = rawCutSphere({0, 0, 0});
    MeshObject* b = rawCutSphere({0.6f, 0.25f, 0.1f});
    int faces = 0;
    for (auto _ : state) {
        for (float tie : {-1.0f, 1.0f}) {
            MeshSplitContext context;
            initMeshSplitContext(&context);
            MeshObject* result = tie < 0 ? booleanMeshByMesh(&context, a, b, 2, -1.0f, tie, 0)
                                         : booleanMeshByMesh(&context, b, a, 2, -1.0f, tie, 0);
            clearSplitTree(&context);
            freeMeshSplitArrays(&context);
            faces += result ? result->faceCount : 0;
            deleteMeshObject(result);
        }
    }
    state.counters["faces"] = faces;
    deleteMeshObject(a);
    deleteMeshObject(b);
}
BENCHMARK(BM_BooleanSubTwoRawCuts)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
