// BOOLEAN SUB through the generation command, its two cuts on two workers
// (which share their inside tests), beside the same two cuts
// (booleanMeshByMesh with the command's arguments) run one after the other on
// one thread, and the workers' whole work (copies, sorting, cuts, clean-up)
// on one thread, on two overlapping 4,900-face
// spheres of kind 1. Three alternating rounds, each printed (times, the
// process's CPU time and page faults per side); medians, both ratios and the
// load printed, and whether every command gave the recorded result mesh.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/bench_rounds.h"
#include "mesh/mesh_boolean.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_sort.h"
#include "mesh/mesh_split.h"
#include "mesh/sphere_primitives.h"
#include "platform/heap_settings.h"
#include "procgen/boolean_commands.h"
#include "procgen/duzazedov_interpreter.h"
#include "procgen/modelling_state.h"
#include "scene/scene_context.h"
#include "tests/procgen/boolean_world_hash.h"

namespace {

// The player's start-up heap settings, made before the benchmarks run; both
// sides of every comparison in this program run with them.
const bool heapKept = keepFreedHeapMemory();

// Commands whose result differed from the recorded one.
int changedResults = 0;

// Minor page faults and CPU seconds of the whole process so far (every
// thread's).
struct ProcessUsage {
    long pageFaults = 0;
    double cpuSeconds = 0;
};

ProcessUsage processUsage()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return {};
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return {usage.ru_minflt, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

MeshObject* sphere(Vector3 at)
{
    MeshObject* o = newMeshObject();
    buildSeamlessSphereMesh(o, 1.0f, 50);
    o->kind = 1;
    o->position = at;
    return o;
}

void emptyWorld(SceneContext* s)
{
    for (int n = 0; n < s->worldCount; ++n) {
        deleteMeshObject(s->worldObjects[n]);
        s->worldObjects[n] = nullptr;
    }
    s->worldCount = 0;
}

double commandSeconds()
{
    SceneContext* s = &mainScene;
    emptyWorld(s);
    boolean_world_hash::placeSpheres(s);
    duzAzedovSelectionMode = duzAzedovAddedMode = 0;
    ghostSwitch = 0;
    char line[] = "BOOLEAN SUB";
    const auto t0 = std::chrono::steady_clock::now();
    runDuzAzedovLine(line, s);
    const auto t1 = std::chrono::steady_clock::now();
    if (boolean_world_hash::hashWorld(s) != boolean_world_hash::kSphereSubHash) ++changedResults;
    emptyWorld(s);
    return std::chrono::duration<double>(t1 - t0).count();
}

// One worker's cut on the calling thread; with `full` also what the worker
// does around it (copies sorted along their longest axis, the clean-up).
MeshObject* cut(MeshObject* a, MeshObject* b, float tie, bool full)
{
    MeshSplitContext context;
    initMeshSplitContext(&context);
    MeshObject* ca = full ? MeshObject_duplicate(a) : a;
    MeshObject* cb = full ? MeshObject_duplicate(b) : b;
    if (full) {
        sortVerticesAlongLongestAxis(ca);
        sortVerticesAlongLongestAxis(cb);
    }
    MeshObject* result = booleanMeshByMesh(&context, ca, cb, 2, -1.0f, tie, 0);
    clearSplitTree(&context);
    freeMeshSplitArrays(&context);
    if (full) {
        MeshObject* cleaned = result ? cleanBooleanResult(result) : nullptr;
        deleteMeshObject(result);
        result = cleaned;
        deleteMeshObject(ca);
        deleteMeshObject(cb);
    }
    return result;
}

double serialSeconds(bool full)
{
    MeshObject* a = sphere({0, 0, 0});
    MeshObject* b = sphere({0.6f, 0.25f, 0.1f});
    const auto t0 = std::chrono::steady_clock::now();
    MeshObject* first = cut(a, b, -1.0f, full);
    MeshObject* second = cut(b, a, 1.0f, full);
    const auto t1 = std::chrono::steady_clock::now();
    for (MeshObject* o : {a, b, first, second}) deleteMeshObject(o);
    return std::chrono::duration<double>(t1 - t0).count();
}

void BM_BooleanSubCommandVersusOneThread(benchmark::State& state)
{
    std::vector<double> command, serial, serialFull;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            // The command's CPU time over its wall time shows how much of it
            // both workers ran at once (2 at most; less when one waited for a
            // processor or for the other).
            const ProcessUsage u0 = processUsage();
            command.push_back(commandSeconds());
            const ProcessUsage u1 = processUsage();
            serial.push_back(serialSeconds(false));
            const ProcessUsage u2 = processUsage();
            serialFull.push_back(serialSeconds(true));
            std::printf(
                "round %d: command %.4f s (CPU %.4f s, %ld page faults), two cuts %.4f s (CPU %.4f s, %ld), "
                "ratio %.2f; whole work on one thread %.4f s\n",
                round, command.back(), u1.cpuSeconds - u0.cpuSeconds, u1.pageFaults - u0.pageFaults, serial.back(),
                u2.cpuSeconds - u1.cpuSeconds, u2.pageFaults - u1.pageFaults,
                command.back() > 0 ? serial.back() / command.back() : 0.0, serialFull.back());
        }
    }
    const double c = benchrounds::median(command), s = benchrounds::median(serial), f = benchrounds::median(serialFull);
    state.counters["command_s"] = c;
    state.counters["serial_s"] = s;
    state.counters["serial_full_s"] = f;
    state.counters["serial_over_command"] = c > 0 ? s / c : 0;
    state.counters["serial_full_over_command"] = c > 0 ? f / c : 0;
    state.counters["changed_results"] = changedResults;
    std::printf(
        "BOOLEAN SUB command (two workers, with the clean-up) %.4f s; two booleanMeshByMesh on one thread "
        "%.4f s (ratio %.2f); the workers' whole work on one thread %.4f s (ratio %.2f); result %s; heap "
        "settings %s; load %s\n",
        c, s, c > 0 ? s / c : 0.0, f, c > 0 ? f / c : 0.0, changedResults == 0 ? "the recorded mesh" : "CHANGED",
        heapKept ? "kept" : "default", benchrounds::loadAverage().c_str());
}
BENCHMARK(BM_BooleanSubCommandVersusOneThread)->Iterations(1)->Unit(benchmark::kMillisecond);

// The two one-thread cuts alone, once, for an instruction count of that side
// (valgrind --tool=callgrind with --benchmark_filter=BooleanSubTwoRawCuts);
// the workers' side is counted on the command's own threads.
void BM_BooleanSubTwoRawCuts(benchmark::State& state)
{
    MeshObject* a = sphere({0, 0, 0});
    MeshObject* b = sphere({0.6f, 0.25f, 0.1f});
    int faces = 0;
    for (auto _ : state) {
        for (MeshObject* r : {cut(a, b, -1.0f, false), cut(b, a, 1.0f, false)}) {
            faces += r ? r->faceCount : 0;
            deleteMeshObject(r);
        }
    }
    state.counters["faces"] = faces;
    deleteMeshObject(a);
    deleteMeshObject(b);
}
BENCHMARK(BM_BooleanSubTwoRawCuts)->Iterations(1)->Unit(benchmark::kMillisecond);

// One BOOLEAN SUB command, for an instruction count of the workers' side
// (valgrind --tool=callgrind --separate-threads=yes with
// --benchmark_filter=BooleanSubCommandOnce: the two worker threads' totals).
void BM_BooleanSubCommandOnce(benchmark::State& state)
{
    double seconds = 0;
    for (auto _ : state) seconds += commandSeconds();
    state.counters["command_s"] = seconds;
    state.counters["changed_results"] = changedResults;
}
BENCHMARK(BM_BooleanSubCommandOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
