// Loading a package of 4,000 threaded added objects (written by the test
// package writer) from memory with 1 and 4 decode workers, beside the floor
// of that work: reading the file and inflating every one of its blocks with
// zlib. The rounds benchmark times the three in alternating rounds and
// reports the medians of the ratios with the machine's load (goals: 4 workers
// within 2 times the read and inflate, and at least 2 times faster than 1).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "package/object_decode.h"
#include "package/package_log.h"
#include "package/package_objects.h"
#include "package/package_pools.h"
#include "package/package_reader.h"
#include "scene/scene_context.h"

#include "bench/bench_rounds.h"

namespace {

using benchrounds::largest;
using benchrounds::loadAverage;
using benchrounds::median;
using benchrounds::smallest;

constexpr int kObjects = 4000;
constexpr size_t kHeaderSize = 360;

// The source tree: the build folder's parent (the program is
// <source>/<build>/bench/bench_package).
std::string sourceDir()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    std::string path(exe, size_t(n));
    for (int up = 0; up < 3; up++) path = path.substr(0, path.rfind('/'));
    return path;
}

// The package file, written once per run.
const std::string& packagePath()
{
    static const std::string path = [] {
        std::string p = "/tmp/kru_bench_objects_4000_" + std::to_string(getpid()) + ".pak";
        std::string command =
            "python3 \"" + sourceDir() + "/tests/assets/package_writer.py\" objects_4000 \"" + p + "\"";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot run %s\n", command.c_str());
        static std::string removeAtExit = p;
        std::atexit([] { std::remove(removeAtExit.c_str()); });
        return p;
    }();
    return path;
}

std::vector<uint8_t> readWhole(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::rewind(f);
    bytes.resize(size > 0 ? size_t(size) : 0);
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    std::fclose(f);
    return bytes;
}

const std::vector<uint8_t>& packageBytes()
{
    static const std::vector<uint8_t> bytes = readWhole(packagePath());
    return bytes;
}

uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Reads the file and inflates each record block (stored size, raw size,
// the stored deflate stream) with zlib; returns the inflated bytes.
size_t readAndInflate(std::vector<uint8_t>* scratch)
{
    std::vector<uint8_t> file = readWhole(packagePath());
    if (file.size() < kHeaderSize + 4) return 0;
    size_t at = kHeaderSize + 4;  // the header, then the raw object count
    size_t total = 0;
    while (at + 8 <= file.size()) {
        uint32_t stored = u32At(file, at), raw = u32At(file, at + 4);
        at += 8;
        if (stored > file.size() - at) break;
        if (scratch->size() < raw) scratch->resize(raw);
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = file.data() + at;
        z.avail_in = stored;
        z.next_out = scratch->data();
        z.avail_out = raw;
        inflate(&z, Z_FINISH);
        total += z.total_out;
        inflateEnd(&z);
        at += stored;
    }
    return total;
}

SceneContext* benchScene()
{
    static SceneContext* scene = [] {
        setPackageLoadLog(nullptr);
        return newSceneContext();
    }();
    return scene;
}

// The CPU time of every thread of the process, in seconds, and its minor
// page faults: beside the wall time, the work a load costs whatever else the
// machine runs.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

struct LoadCost {
    double cpuMs = 0;
    double faults = 0;
};
LoadCost lastLoadCost;

double loadOnce(int workers)
{
    setObjectDecodeWorkers(workers);
    setPackagePoolProcessorCount(workers);
    SceneContext* scene = benchScene();
    const std::vector<uint8_t>& bytes = packageBytes();
    const double cpuBefore = processCpuSeconds();
    const long faultsBefore = minorFaults();
    auto start = std::chrono::steady_clock::now();
    loadScenePackageData(scene, "bench.pak", bytes.data(), int32_t(bytes.size()), 0);
    auto end = std::chrono::steady_clock::now();
    lastLoadCost = {1000 * (processCpuSeconds() - cpuBefore), double(minorFaults() - faultsBefore)};
    if (scene->addedCount != kObjects) {
        std::fprintf(stderr, "loaded %d objects of %d\n", scene->addedCount, kObjects);
        std::exit(1);
    }
    releasePackageMeshes(scene);
    return std::chrono::duration<double>(end - start).count();
}

void BM_LoadFromMemory(benchmark::State& state)
{
    const int workers = int(state.range(0));
    for (auto _ : state) state.SetIterationTime(loadOnce(workers));
    state.counters["objects"] = kObjects;
}
BENCHMARK(BM_LoadFromMemory)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

// The fixed cost of a load: the per-load resets and clearing, for a header
// that announces no section.
void BM_LoadEmptyPackage(benchmark::State& state)
{
    std::vector<uint8_t> header(kHeaderSize, 0);
    SceneContext* scene = benchScene();
    for (auto _ : state) loadScenePackageData(scene, "empty.pak", header.data(), int32_t(header.size()), 0);
}
BENCHMARK(BM_LoadEmptyPackage)->Unit(benchmark::kMillisecond);

void BM_ReadAndInflate(benchmark::State& state)
{
    std::vector<uint8_t> scratch;
    size_t bytes = 0;
    for (auto _ : state) bytes = readAndInflate(&scratch);
    state.counters["inflated"] = double(bytes);
}
BENCHMARK(BM_ReadAndInflate)->Unit(benchmark::kMillisecond);

// The figures of the goals: rounds that each time a load with 1 worker, a
// load with 4 and the read-and-inflate floor, in an order that turns with the
// round; the medians of the per-round ratios.
void BM_RoundsAgainstReadAndInflate(benchmark::State& state)
{
    constexpr int kRounds = 9;
    std::vector<uint8_t> scratch;
    std::vector<double> one, four, floor, fourOverFloor, oneOverFour, cpuOne, cpuFour, faultsOne, faultsFour;
    std::string loadBefore = loadAverage();
    loadOnce(4);  // warm the caches and the pool
    for (auto _ : state) {
        for (int round = 0; round < kRounds; round++) {
            double t[3] = {};
            for (int k = 0; k < 3; k++) {
                int which = (k + round) % 3;
                if (which == 2) {
                    auto start = std::chrono::steady_clock::now();
                    benchmark::DoNotOptimize(readAndInflate(&scratch));
                    t[2] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                } else {
                    t[which] = loadOnce(which == 0 ? 1 : 4);
                    (which == 0 ? cpuOne : cpuFour).push_back(lastLoadCost.cpuMs);
                    (which == 0 ? faultsOne : faultsFour).push_back(lastLoadCost.faults);
                }
            }
            one.push_back(1000 * t[0]);
            four.push_back(1000 * t[1]);
            floor.push_back(1000 * t[2]);
            fourOverFloor.push_back(t[1] / t[2]);
            oneOverFour.push_back(t[0] / t[1]);
        }
    }
    state.counters["one_worker_ms"] = median(one);
    state.counters["four_workers_ms"] = median(four);
    state.counters["inflate_ms"] = median(floor);
    state.counters["four_over_inflate"] = median(fourOverFloor);
    state.counters["speed_up"] = median(oneOverFour);
    std::printf(
        "\npackage load of %d objects, median of %d alternating rounds (load average %s, then %s):\n"
        "  1 worker %.2f ms, 4 workers %.2f ms, read and inflate %.2f ms\n"
        "  4 workers over read and inflate %.2f (goal 2 at most; rounds %.2f to %.2f)\n"
        "  1 worker over 4 workers %.2f (goal 2 at least; rounds %.2f to %.2f)\n",
        kObjects, kRounds, loadBefore.c_str(), loadAverage().c_str(), median(one), median(four), median(floor),
        median(fourOverFloor), smallest(fourOverFloor), largest(fourOverFloor), median(oneOverFour),
        smallest(oneOverFour), largest(oneOverFour));
    std::printf(
        "  CPU time of all threads per load: 1 worker %.2f ms, 4 workers %.2f ms; "
        "minor page faults per load: %.0f and %.0f\n",
        median(cpuOne), median(cpuFour), median(faultsOne), median(faultsFour));
}
BENCHMARK(BM_RoundsAgainstReadAndInflate)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
