// The scene's 128 built-in effect texts translated by the shader-script
// compiler and then compiled and linked by Mesa, side by side in one run: per
// effect the translation time, Mesa's time and their ratio, and one total
// over all 128 (the goal: translation at most 10 % of Mesa's time). Needs a
// display (make bench runs it under scripts/with-display.sh).
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "render/device/effects.h"
#include "render/shaderscript/shader_compiler.h"
#include "renderers/builtin_effect_texts.h"

#include "bench/gl_shader_build.h"

namespace {

using benchgl::buildPass;
using benchgl::Gl;
using benchgl::gl;

using Clock = std::chrono::steady_clock;

// One translation and one Mesa build of a text; false when either fails.
bool measure(const char* text, double* translate, double* mesa)
{
    Gl* g = gl();
    auto t0 = Clock::now();
    ShaderCompiler* c = new ShaderCompiler;
    ShaderCompiler_construct(c);
    resetShaderCompiler(c, -1);
    bool ok = compileShaderScript(c, text, kEffectCompileFlags);
    std::vector<std::pair<char*, char*>> passes;
    for (int p = 0; ok && p < getShaderPassCount(c); p++)
        passes.push_back({getVertexProgramText(c, p), getFragmentProgramText(c, p)});
    auto t1 = Clock::now();
    bool linked = ok;
    for (auto& pass : passes) linked = buildPass(*g, pass.first, pass.second) && linked;
    auto t2 = Clock::now();
    for (auto& pass : passes) {
        free(pass.first);
        free(pass.second);
    }
    releaseShaderCompiler(c);
    delete c;
    *translate += std::chrono::duration<double, std::micro>(t1 - t0).count();
    *mesa += std::chrono::duration<double, std::micro>(t2 - t1).count();
    return linked;
}

void report(benchmark::State& state, double translate, double mesa)
{
    double n = (double)state.iterations();
    state.counters["translate_us"] = translate / n;
    state.counters["mesa_us"] = mesa / n;
    state.counters["ratio"] = mesa > 0 ? translate / mesa : 0;
}

void oneEffect(benchmark::State& state, const SceneEffectText* entry)
{
    if (!gl()->ready) {
        state.SkipWithError("no GL context");
        return;
    }
    double translate = 0, mesa = 0;
    for (auto _ : state)
        if (!measure(entry->text, &translate, &mesa)) {
            state.SkipWithError("the effect does not compile or link");
            return;
        }
    report(state, translate, mesa);
}

// All 128 texts per iteration: the start-up cost of a mode-3 scene's set.
void allEffects(benchmark::State& state)
{
    if (!gl()->ready) {
        state.SkipWithError("no GL context");
        return;
    }
    double translate = 0, mesa = 0;
    const SceneEffectText* table = sceneEffectTexts();
    for (auto _ : state)
        for (int i = 0; i < kSceneEffectTextCount; i++)
            if (!measure(table[i].text, &translate, &mesa)) {
                state.SkipWithError(table[i].name);
                return;
            }
    report(state, translate, mesa);
}

const bool registered = [] {
    const SceneEffectText* table = sceneEffectTexts();
    for (int i = 0; i < kSceneEffectTextCount; i++) {
        const SceneEffectText* entry = &table[i];
        benchmark::RegisterBenchmark((std::string("builtin_effects/") + entry->name).c_str(),
                                     [entry](benchmark::State& state) { oneEffect(state, entry); })
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(3);
    }
    benchmark::RegisterBenchmark("builtin_effects/total", allEffects)->Unit(benchmark::kMillisecond)->Iterations(2);
    return true;
}();

}  // namespace
