// Mesh cutting: the subtraction of two overlapping 4,900-face spheres by the
// two one-sided booleans of BOOLEAN SUB beside CGAL's corefinement
// difference on the same operands (ratio cgal_over_ours, both volumes
// printed), and the piece breaker at level 3 on a 15,664-face sphere (just
// under the 16,384 faces the first two levels cut) with one worker and with
// every worker (ratio speedup, with a hash of the leaves of each).
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include <sys/resource.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <thread>

#include "bench/bench_rounds.h"
#include "mesh/mesh_boolean.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_split.h"
#include "mesh/piece_break.h"
#include "mesh/sphere_primitives.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// CPU seconds of every thread of the process.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Page faults taken by the calling thread so far (first touches of fresh
// pages included): the kernel's share of a step's time.
long threadPageFaults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

// The same for every thread of the process.
long processPageFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

double loadOneMinute()
{
    double one = 0.0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0.0;
        std::fclose(f);
    }
    return one;
}

double signedVolume(const MeshObject* o)
{
    double sum = 0.0;
    for (int f = 0; f < o->faceCount; f++) {
        const Vector3 a = o->vertices[o->faces[f].v[0]].pos, b = o->vertices[o->faces[f].v[1]].pos,
                      c = o->vertices[o->faces[f].v[2]].pos;
        sum += a.x * (double(c.y) * b.z - double(c.z) * b.y) + a.y * (double(c.z) * b.x - double(c.x) * b.z) +
               a.z * (double(c.x) * b.y - double(c.y) * b.x);
    }
    return sum / 6.0;
}

// World positions; engine faces wind the other way from CGAL's outward rule.
SurfaceMesh toSurfaceMesh(const MeshObject* o)
{
    SurfaceMesh m;
    std::vector<SurfaceMesh::Vertex_index> v;
    for (int i = 0; i < o->vertexCount; i++) {
        const Vector3 p = o->vertices[i].pos;
        v.push_back(m.add_vertex({p.x + o->position.x, p.y + o->position.y, p.z + o->position.z}));
    }
    for (int f = 0; f < o->faceCount; f++)
        m.add_face(v[static_cast<size_t>(o->faces[f].v[0])], v[static_cast<size_t>(o->faces[f].v[2])],
                   v[static_cast<size_t>(o->faces[f].v[1])]);
    return m;
}

// The two operands: 4,900-face spheres, B moved off A's centre.
void overlappingSpheres(MeshObject** a, MeshObject** b)
{
    *a = newMeshObject();
    *b = newMeshObject();
    buildSeamlessSphereMesh(*a, 1.0f, 50);
    buildSeamlessSphereMesh(*b, 1.0f, 50);
    (*b)->position = {0.6f, 0.25f, 0.1f};
}

// A outside B, and B inside A (turned round by the command).
void ourSubtraction(MeshObject* a, MeshObject* b, MeshObject** outside, MeshObject** inside)
{
    MeshSplitContext ca, cb;
    initMeshSplitContext(&ca);
    initMeshSplitContext(&cb);
    *outside = booleanMeshByMesh(&ca, a, b, 2, 1.0f, 1.0f, 0);
    *inside = booleanMeshByMesh(&cb, b, a, 1, 1.0f, 1.0f, 0);
    clearSplitTree(&ca);
    clearSplitTree(&cb);
}

void BM_BooleanSubtractVersusCgal(benchmark::State& state)
{
    MeshObject *a, *b;
    overlappingSpheres(&a, &b);
    double ours = 0.0, cgal = 0.0, oursCpu = 0.0, cgalCpu = 0.0, oursVolume = 0.0, cgalVolume = 0.0;
    long oursFaults = 0, cgalFaults = 0, firstOursFaults = 0, firstCgalFaults = 0;
    // The rounds after the first: in the first, the side that runs first
    // (ours) also takes the faults of the process heap's first growth, which
    // the other side then reuses.
    double laterOurs = 0.0, laterCgal = 0.0;
    int round = 0;
    for (auto _ : state) {
        const long f0 = threadPageFaults();
        const double c0 = benchrounds::threadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        MeshObject *outside, *inside;
        ourSubtraction(a, b, &outside, &inside);
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = benchrounds::threadCpuSeconds();
        const long f1 = threadPageFaults();
        SurfaceMesh ma = toSurfaceMesh(a), mb = toSurfaceMesh(b), out;
        PMP::corefine_and_compute_difference(ma, mb, out);
        const auto t2 = std::chrono::steady_clock::now();
        const double c2 = benchrounds::threadCpuSeconds();
        const long f2 = threadPageFaults();
        oursFaults += f1 - f0;
        cgalFaults += f2 - f1;
        if (round++ == 0) {
            firstOursFaults = f1 - f0;
            firstCgalFaults = f2 - f1;
        } else {
            laterOurs += seconds(t0, t1);
            laterCgal += seconds(t1, t2);
        }
        oursCpu += c1 - c0;
        cgalCpu += c2 - c1;
        ours += seconds(t0, t1);
        cgal += seconds(t1, t2);
        // Both parts in A's frame (A sits at the origin): B's part moved by B's offset.
        oursVolume = (outside ? signedVolume(outside) : 0.0);
        if (inside) {
            for (int i = 0; i < inside->vertexCount; i++) {
                inside->vertices[i].pos.x += inside->position.x;
                inside->vertices[i].pos.y += inside->position.y;
                inside->vertices[i].pos.z += inside->position.z;
            }
            oursVolume -= signedVolume(inside);
        }
        cgalVolume = PMP::volume(out);
        state.SetIterationTime(seconds(t0, t1));
        deleteMeshObject(outside);
        deleteMeshObject(inside);
    }
    const double it = double(state.iterations());
    state.counters["load_1min"] = loadOneMinute();
    state.counters["faces"] = a->faceCount;
    state.counters["ours_ms"] = 1000.0 * ours / it;
    state.counters["cgal_ms"] = 1000.0 * cgal / it;
    state.counters["cgal_over_ours"] = cgal / ours;
    state.counters["ours_cpu_ms"] = 1000.0 * oursCpu / it;
    state.counters["cgal_cpu_ms"] = 1000.0 * cgalCpu / it;
    state.counters["cgal_over_ours_cpu"] = cgalCpu / oursCpu;
    state.counters["ours_page_faults"] = double(oursFaults) / it;
    state.counters["cgal_page_faults"] = double(cgalFaults) / it;
    state.counters["first_ours_page_faults"] = double(firstOursFaults);
    state.counters["first_cgal_page_faults"] = double(firstCgalFaults);
    if (round > 1) {
        state.counters["later_ours_ms"] = 1000.0 * laterOurs / (round - 1);
        state.counters["later_cgal_ms"] = 1000.0 * laterCgal / (round - 1);
        state.counters["later_cgal_over_ours"] = laterCgal / laterOurs;
    }
    state.counters["volume_ours"] = oursVolume;
    state.counters["volume_cgal"] = cgalVolume;
    state.counters["volume_rel_diff"] = std::fabs(oursVolume - cgalVolume) / cgalVolume;
    deleteMeshObject(a);
    deleteMeshObject(b);
}
BENCHMARK(BM_BooleanSubtractVersusCgal)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A 32-bit FNV-1a hash of a result's vertex positions and uv and its faces'
// corners, so that two builds can be checked to cut the same meshes.
uint32_t meshHash(const MeshObject* o, uint32_t h)
{
    const auto add = [&h](const void* data, size_t bytes) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; i++) h = (h ^ p[i]) * 16777619u;
    };
    if (!o) return h;
    for (int i = 0; i < o->vertexCount; i++) {
        add(&o->vertices[i].pos, sizeof o->vertices[i].pos);
        add(&o->vertices[i].uv, sizeof o->vertices[i].uv);
    }
    for (int f = 0; f < o->faceCount; f++) add(o->faces[f].v, sizeof o->faces[f].v);
    return h;
}

// Our side of the subtraction alone, once, for an instruction count of it
// (valgrind --tool=callgrind with --benchmark_filter=BooleanSubtractOursOnce);
// mesh_hash names the two results.
void BM_BooleanSubtractOursOnce(benchmark::State& state)
{
    MeshObject *a, *b;
    overlappingSpheres(&a, &b);
    int faces = 0;
    uint32_t hash = 2166136261u;
    for (auto _ : state) {
        MeshObject *outside, *inside;
        ourSubtraction(a, b, &outside, &inside);
        hash = meshHash(inside, meshHash(outside, hash));
        faces += (outside ? outside->faceCount : 0) + (inside ? inside->faceCount : 0);
        deleteMeshObject(outside);
        deleteMeshObject(inside);
    }
    state.counters["faces"] = faces;
    state.counters["mesh_hash"] = hash;
    deleteMeshObject(a);
    deleteMeshObject(b);
}
BENCHMARK(BM_BooleanSubtractOursOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BreakLevelThreeOneVersusAllWorkers(benchmark::State& state)
{
    const int all = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    MeshObject* source = newMeshObject();
    buildSeamlessSphereMesh(source, 0.5f, 89);
    // Per run (one worker, all workers): wall and CPU seconds and page
    // faults, over every round and over the rounds after the first (in the
    // first, each new worker thread's heap still grows on fresh pages).
    double wall[2] = {0, 0}, cpu[2] = {0, 0}, laterWall[2] = {0, 0}, laterCpu[2] = {0, 0};
    long faults[2] = {0, 0}, laterFaults[2] = {0, 0};
    uint32_t leavesHash[2] = {0, 0};
    int round = 0;
    for (auto _ : state) {
        double allTime = 0.0;
        for (int pass = 0; pass < 2; pass++) {
            const long f0 = processPageFaults();
            const double c0 = processCpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            BreakRun run = breakMeshIntoLeaves(MeshObject_duplicate(source), 3, pass == 0 ? 1 : all, false);
            const auto t1 = std::chrono::steady_clock::now();
            const double c = processCpuSeconds() - c0, w = seconds(t0, t1);
            const long f = processPageFaults() - f0;
            wall[pass] += w;
            cpu[pass] += c;
            faults[pass] += f;
            if (round > 0) {
                laterWall[pass] += w;
                laterCpu[pass] += c;
                laterFaults[pass] += f;
            }
            if (pass == 1) allTime = w;
            uint32_t hash = 2166136261u;
            for (MeshObject* leaf : run.leaves) hash = meshHash(leaf, hash * 31u + (leaf ? 1u : 0u));
            leavesHash[pass] = hash;
            for (MeshObject* leaf : run.leaves) deleteMeshObject(leaf);
        }
        round++;
        state.SetIterationTime(allTime);
    }
    const double it = double(state.iterations());
    state.counters["faces"] = source->faceCount;
    state.counters["workers"] = all;
    state.counters["one_worker_ms"] = 1000.0 * wall[0] / it;
    state.counters["all_workers_ms"] = 1000.0 * wall[1] / it;
    state.counters["speedup"] = wall[0] / wall[1];
    // CPU time of every thread of the process: when the machine is shared,
    // the all-workers run can only go faster than the one-worker run by the
    // CPU share it gets (all_workers_cpu_ms / all_workers_ms cores on average).
    state.counters["one_worker_cpu_ms"] = 1000.0 * cpu[0] / it;
    state.counters["all_workers_cpu_ms"] = 1000.0 * cpu[1] / it;
    state.counters["all_workers_cores_used"] = cpu[1] / wall[1];
    // Page faults of the process (first touches of fresh pages among them)
    // in each run, as part of the difference of their CPU times.
    state.counters["one_worker_page_faults"] = double(faults[0]) / it;
    state.counters["all_workers_page_faults"] = double(faults[1]) / it;
    if (round > 1) {
        const double later = double(round - 1);
        state.counters["later_one_worker_ms"] = 1000.0 * laterWall[0] / later;
        state.counters["later_all_workers_ms"] = 1000.0 * laterWall[1] / later;
        state.counters["later_speedup"] = laterWall[0] / laterWall[1];
        state.counters["later_one_worker_cpu_ms"] = 1000.0 * laterCpu[0] / later;
        state.counters["later_all_workers_cpu_ms"] = 1000.0 * laterCpu[1] / later;
        state.counters["later_one_worker_page_faults"] = double(laterFaults[0]) / later;
        state.counters["later_all_workers_page_faults"] = double(laterFaults[1]) / later;
    }
    // The last round's leaves in slot order (an empty slot counts too): the
    // same with one worker and with all.
    state.counters["leaves_hash"] = leavesHash[0];
    state.counters["all_workers_leaves_hash"] = leavesHash[1];
    state.counters["load_1min"] = loadOneMinute();
    deleteMeshObject(source);
}
BENCHMARK(BM_BreakLevelThreeOneVersusAllWorkers)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
