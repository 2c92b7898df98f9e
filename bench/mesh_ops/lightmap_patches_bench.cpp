// The lightmap patches of an object of about 32,000 faces: the sphere of
// newSphere(1.0, 127) (32,004 faces in about 4,600 patches of a few faces),
// a flat grid (one patch of every face) and the same count of faces with
// every vertex at one point (one edge shared by all, a patch per face).
#include <benchmark/benchmark.h>

#include "mesh/lightmap_patches.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/sphere_primitives.h"

namespace {

MeshObject* sphere(int)
{
    MeshObject* o = newMeshObject();
    buildSphereMesh(o, 1.0f, 127);
    return o;
}

MeshObject* grid(int)
{
    MeshObject* o = newMeshObject();
    buildGridMesh(o, 8.0f, 8.0f, 127);
    return o;
}

MeshObject* collapsed(int faces)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 3, faces);
    for (int f = 0; f < faces; f++) setIntTriple(o->faces[f].v, 0, 1, 2);
    return o;
}

void patches(benchmark::State& state, MeshObject* (*make)(int))
{
    MeshObject* o = make(32000);
    int count = 0;
    for (auto _ : state) {
        LightmapPatch* built = buildLightmapPatches(o, &count);
        delete[] built;
    }
    state.counters["faces"] = o->faceCount;
    state.counters["patches"] = count;
    deleteMeshObject(o);
}

void spherePatches(benchmark::State& state) { patches(state, sphere); }
void gridPatches(benchmark::State& state) { patches(state, grid); }
void collapsedPatches(benchmark::State& state) { patches(state, collapsed); }

BENCHMARK(spherePatches)->Unit(benchmark::kMillisecond);
BENCHMARK(gridPatches)->Unit(benchmark::kMillisecond);
BENCHMARK(collapsedPatches)->Unit(benchmark::kMillisecond);

}  // namespace
