// The metaball polygoniser against a plain evaluation of the field at every
// sample of the same grid (no marking): 200 spheres over about 2 million
// cells. The ratio benchmark times both in alternating rounds of one run and
// reports plain / polygoniser (goal: at least 4) with the time per million
// cells of each. Also the generation of the plants of the package fixture's
// two species, near and far, in ms per plant.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/random_table.h"
#include "procgen/metaballs.h"
#include "procgen/vegetation.h"
#include "tests/procgen/test_plants.h"

namespace {

constexpr int kSpheres = 200;
constexpr float kCell = 0.2f;
constexpr float kIso = 1.0f;
// A radius of sqrt(0.06) = 1.2 cells: the marking (4 cells) holds every sphere whole.
constexpr float kWeight = 0.06f;

MetaballSet* makeSet()
{
    MetaballSet* set = newMetaballSet();
    set->bufferFlag = 0;
    set->envmapFlag = 0;
    set->cellSize = kCell;
    // As the script's set after its first run with a buffer (no GL here).
    set->refinementLimit = 1;
    metaballSetPotential(set, kIso, 0.0001f);
    uint32_t x = 12345;
    auto next = [&] {
        x = x * 1664525u + 1013904223u;
        return float(x >> 8) / float(1 << 24);
    };
    for (int i = 0; i < kSpheres; i++)
        metaballAddSphere(set, {next() * 22.0f, next() * 22.0f, next() * 22.0f}, kWeight);
    return set;
}

// Thread CPU time: the machine's other load does not count.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double seconds(void (*f)(MetaballSet*), MetaballSet* set)
{
    const double start = cpuSeconds();
    f(set);
    return cpuSeconds() - start;
}

void polygonize(MetaballSet* set) { benchmark::DoNotOptimize(polygonizeMetaballs(set)); }
void plain(MetaballSet* set) { benchmark::DoNotOptimize(evaluateMetaballGridPlain(set)); }

void metaballPolygonize(benchmark::State& state)
{
    MetaballSet* set = makeSet();
    int cells = 0;
    for (auto _ : state) cells = polygonizeMetaballs(set);
    state.counters["cells"] = cells;
    state.counters["triangles"] = set->mesh.faceCount;
    deleteMetaballSet(set);
}
BENCHMARK(metaballPolygonize)->Unit(benchmark::kMillisecond);

void metaballPlainEvaluation(benchmark::State& state)
{
    MetaballSet* set = makeSet();
    int64_t samples = 0;
    for (auto _ : state) samples = evaluateMetaballGridPlain(set);
    state.counters["samples"] = double(samples);
    deleteMetaballSet(set);
}
BENCHMARK(metaballPlainEvaluation)->Unit(benchmark::kMillisecond);

// Both in alternating rounds; the median of the per-round ratios.
void metaballMarkingRatio(benchmark::State& state)
{
    MetaballSet* set = makeSet();
    std::vector<double> ratios, marked, unmarked;
    for (auto _ : state) {
        const double a = seconds(polygonize, set);
        const double b = seconds(plain, set);
        ratios.push_back(b / a);
        marked.push_back(a);
        unmarked.push_back(b);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double millions = double(set->cellCount) * 1e-6;
    state.counters["plain_over_polygonizer"] = median(ratios);
    state.counters["polygonizer_ms_per_million_cells"] = median(marked) * 1e3 / millions;
    state.counters["plain_ms_per_million_cells"] = median(unmarked) * 1e3 / millions;
    state.counters["cells"] = set->cellCount;
    deleteMetaballSet(set);
}
BENCHMARK(metaballMarkingRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

// The fixture package's two species (plants_3: density 0.5 and 0.4).
void plantGeneration(benchmark::State& state)
{
    fillFixedRandomTable();
    PlantParams p = planttest::fixturePlant(state.range(0) == 0 ? 0.5f : 0.4f);
    const int far = int(state.range(1));
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        VegetationGenerator g;
        vegetalInit(&g);
        vegetalGenerate(&g, &p, 4.0f, 0, far);
        benchmark::DoNotOptimize(g.vertexTotal);
        vegetalRelease(&g);
        cpu += cpuSeconds() - start;
    }
    state.counters["ms_per_plant"] = cpu * 1e3 / double(state.iterations());
}
BENCHMARK(plantGeneration)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"species", "far"})->Unit(benchmark::kMillisecond);

}  // namespace
