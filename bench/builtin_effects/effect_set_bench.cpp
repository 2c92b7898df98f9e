// A scene's built-in effect set: createBuiltInEffects in render mode 3 from
// an empty scene (all 128 effects translated, compiled and linked; the
// per-text benchmarks of this program show translation and Mesa side by
// side), a second mode-3 call (the goal: below 1/100 of the first), and the
// share into a secondary scene (the goal: no compile, below 1/1000 of the
// creation). The counters give the compiles each made.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>

#include "renderers/builtin_effects.h"
#include "renderers/shader_references.h"
#include "scene/scene_context.h"

#include "bench/gl_shader_build.h"

namespace {

using Clock = std::chrono::steady_clock;

// The static lambda runs on the first call only, so the GL context and GLEW are set up once and
// every benchmark here gets the same stored answer, a failure included. The context has to exist
// first, because glewInit loads its entry points through the current one.
bool glReady()
{
    static bool ready = [] {
        if (!benchgl::gl()->ready) return false;
        glewExperimental = GL_TRUE;
        return glewInit() == GLEW_OK;
    }();
    return ready;
}

// Mean microseconds of one creation, written by createMode3 and used as the divisor of both
// "of_creation" counters. It stays 0 when createMode3 did not run or was skipped, and those
// counters are then left out.
double createdMode3Micros = 0;

void createMode3(benchmark::State& state)
{
    if (!glReady()) return state.SkipWithError("no GL context");
    SceneContextPtr scene = makeSceneContext();
    int64_t compiles = 0;
    double total = 0;
    for (auto _ : state) {
        scene->renderMode = 3;
        const int64_t before = builtInEffectCompileCount();
        auto t0 = Clock::now();
        createBuiltInEffects(scene.get());
        total += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        compiles += builtInEffectCompileCount() - before;
        // Keeps the release out of the library's own timing; the sum in total has already been
        // closed above.
        state.PauseTiming();
        // Without this release the next iteration would call into a scene that still has its set,
        // which is the case secondCallMode3 measures.
        releaseBuiltInEffects(scene.get());
        state.ResumeTiming();
    }
    createdMode3Micros = total / (double)state.iterations();
    state.counters["compiles"] = (double)compiles / (double)state.iterations();
    state.counters["us"] = createdMode3Micros;
}

void secondCallMode3(benchmark::State& state)
{
    if (!glReady()) return state.SkipWithError("no GL context");
    SceneContextPtr scene = makeSceneContext();
    scene->renderMode = 3;
    createBuiltInEffects(scene.get());
    // Read after the set exists, so the "compiles" counter covers the timed calls alone. It is the
    // sum over all iterations, not a mean as in createMode3, so a single compile still shows.
    const int64_t before = builtInEffectCompileCount();
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        createBuiltInEffects(scene.get());
        total += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
    const double each = total / (double)state.iterations();
    state.counters["compiles"] = (double)(builtInEffectCompileCount() - before);
    state.counters["us"] = each;
    // A fraction of the creation: 500 us against 1,000,000 us gives 0.0005.
    if (createdMode3Micros > 0) state.counters["of_creation"] = each / createdMode3Micros;
    releaseBuiltInEffects(scene.get());
}

void shareIntoSecondary(benchmark::State& state)
{
    if (!glReady()) return state.SkipWithError("no GL context");
    SceneContextPtr main = makeSceneContext(), second = makeSceneContext();
    main->renderMode = 3;
    createBuiltInEffects(main.get());
    // Taken after main's creation, so only compiles made while sharing are counted.
    const int64_t before = builtInEffectCompileCount();
    double total = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        shareBuiltInEffects(second.get(), main.get());
        initShaderReferences(second.get());
        total += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(second->builtInEffects[0]);
    }
    const double each = total / (double)state.iterations();
    state.counters["compiles"] = (double)(builtInEffectCompileCount() - before);
    state.counters["us"] = each;
    if (createdMode3Micros > 0) state.counters["of_creation"] = each / createdMode3Micros;
    releaseBuiltInEffects(main.get());
}

}  // namespace

// Registered first because the two below divide by the time it stores. The count is fixed at 3
// since each iteration compiles the whole set.
BENCHMARK(createMode3)->Name("SceneEffectSet/CreateMode3")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(secondCallMode3)->Name("SceneEffectSet/SecondCallMode3")->Unit(benchmark::kMicrosecond);
BENCHMARK(shareIntoSecondary)->Name("SceneEffectSet/ShareIntoSecondary")->Unit(benchmark::kMicrosecond);
