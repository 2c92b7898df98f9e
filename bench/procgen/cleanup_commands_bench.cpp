// The slow generation commands on the sphere a script makes with
// newSphere(1.0, n): DEGEN, MERGEVERTICES, BEVEL, TESSELATE and
// TESSELATELENGTH (length 0.01, below every edge, so every face is cut) at
// about 8,000 faces (n = 64: 8,064) and 32,000 faces (n = 127: 32,004). Each
// round builds the sphere afresh outside the timing and runs one command line
// on it as the current world object. The goal is at most 2 s at 32,000 faces.
//
// MERGEVERTICES repeats a weld of the whole object once per face it
// collapses (the command's own steps), and every face of a unit sphere of
// these resolutions has edges below the scene scale 1.0: its time grows with
// the square of the face count. Its walk alone is measured on a soup of as
// many small separate triangles, none of which is surrounded: one walk that
// tests every face and collapses nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/sphere_primitives.h"
#include "procgen/duzazedov_interpreter.h"
#include "procgen/modelling_state.h"
#include "scene/scene_context.h"

namespace {

void emptyTable(MeshObject** objects, int32_t* count)
{
    for (int n = 0; n < *count; ++n) {
        deleteMeshObject(objects[n]);
        objects[n] = nullptr;
    }
    *count = 0;
}

// The main scene holding one world object: the sphere of newSphere(1.0, n).
void prepareSphere(int n)
{
    SceneContext* s = &mainScene;
    emptyTable(s->worldObjects, &s->worldCount);
    emptyTable(s->addedObjects, &s->addedCount);
    s->currentObject = s->secondObject = 0;
    s->faceMarksSet = s->vertexMarksSet = 0;
    duzAzedovAddedMode = duzAzedovSelectionMode = 0;
    MeshObject* o = newMeshObject();
    buildSphereMesh(o, 1.0f, n);
    inverseObjectOrientation(o);
    appendSceneWorldObject(s, o);
}

// The main scene holding one world object of `faces` separate triangles of
// side 0.01 on a grid of 0.1.
void prepareSoup(int faces)
{
    prepareSphere(2);
    MeshObject* o = mainScene.worldObjects[0];
    MeshObject_release(o);
    MeshObject_allocate(o, 3 * faces, faces);
    for (int f = 0; f < faces; ++f) {
        const float x = float(f % 200) * 0.1f, z = float(f / 200) * 0.1f;
        o->vertices[3 * f].pos = {x, 0.0f, z};
        o->vertices[3 * f + 1].pos = {x + 0.01f, 0.0f, z};
        o->vertices[3 * f + 2].pos = {x, 0.0f, z + 0.01f};
        setIntTriple(o->faces[f].v, 3 * f, 3 * f + 1, 3 * f + 2);
    }
    refreshFaceVertexPointers(o);
}

void runCommand(benchmark::State& state, const char* command, void (*prepare)(int) = prepareSphere)
{
    const int n = int(state.range(0));
    std::string line(command);
    int faces = 0, after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        prepare(n);
        faces = mainScene.worldObjects[0]->faceCount;
        std::string text = line;
        state.ResumeTiming();
        runDuzAzedovLine(text.data(), &mainScene);
        state.PauseTiming();
        after = mainScene.worldCount > 0 && mainScene.worldObjects[0] ? mainScene.worldObjects[0]->faceCount : 0;
        state.ResumeTiming();
    }
    state.counters["faces"] = faces;
    state.counters["faces_after"] = after;
    emptyTable(mainScene.worldObjects, &mainScene.worldCount);
}

void degenCommand(benchmark::State& state) { runCommand(state, "DEGEN"); }
void mergeVerticesCommand(benchmark::State& state) { runCommand(state, "MERGEVERTICES"); }
void mergeVerticesSoup(benchmark::State& state) { runCommand(state, "MERGEVERTICES", prepareSoup); }
void bevelCommand(benchmark::State& state) { runCommand(state, "BEVEL"); }
void tessellateCommand(benchmark::State& state) { runCommand(state, "TESSELATE"); }
void tessellateLengthCommand(benchmark::State& state) { runCommand(state, "TESSELATELENGTH 0.01"); }

BENCHMARK(degenCommand)->Arg(64)->Arg(127)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(mergeVerticesCommand)->Arg(64)->Arg(127)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(mergeVerticesSoup)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bevelCommand)->Arg(64)->Arg(127)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(tessellateCommand)->Arg(64)->Arg(127)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(tessellateLengthCommand)->Arg(64)->Arg(127)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
