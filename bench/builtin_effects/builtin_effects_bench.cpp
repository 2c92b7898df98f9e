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

namespace {

using Clock = std::chrono::steady_clock;

struct Gl {
    PFNGLCREATESHADERPROC createShader = nullptr;
    PFNGLSHADERSOURCEPROC shaderSource = nullptr;
    PFNGLCOMPILESHADERPROC compileShader = nullptr;
    PFNGLCREATEPROGRAMPROC createProgram = nullptr;
    PFNGLATTACHSHADERPROC attachShader = nullptr;
    PFNGLLINKPROGRAMPROC linkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC getProgramiv = nullptr;
    PFNGLDELETESHADERPROC deleteShader = nullptr;
    PFNGLDELETEPROGRAMPROC deleteProgram = nullptr;
    bool ready = false;
};

template <typename T>
void lookUp(T* call, const char* name) {
    *call = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
}

// One hidden window and GL context for the whole run.
Gl* gl() {
    static Gl g = [] {
        Gl out;
        // Each effect is compiled once a run in the player; Mesa's shader
        // cache would answer repeated compiles of one text from memory.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return out;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window || !SDL_GL_CreateContext(window)) return out;
        lookUp(&out.createShader, "glCreateShader");
        lookUp(&out.shaderSource, "glShaderSource");
        lookUp(&out.compileShader, "glCompileShader");
        lookUp(&out.createProgram, "glCreateProgram");
        lookUp(&out.attachShader, "glAttachShader");
        lookUp(&out.linkProgram, "glLinkProgram");
        lookUp(&out.getProgramiv, "glGetProgramiv");
        lookUp(&out.deleteShader, "glDeleteShader");
        lookUp(&out.deleteProgram, "glDeleteProgram");
        out.ready = out.createShader && out.shaderSource && out.compileShader && out.createProgram &&
                    out.attachShader && out.linkProgram && out.getProgramiv && out.deleteShader && out.deleteProgram;
        return out;
    }();
    return &g;
}

bool buildPass(const Gl& g, const char* vertex, const char* fragment) {
    GLuint program = g.createProgram();
    GLuint shaders[2] = {g.createShader(GL_VERTEX_SHADER), fragment ? g.createShader(GL_FRAGMENT_SHADER) : 0};
    const char* texts[2] = {vertex, fragment};
    for (int i = 0; i < 2; i++) {
        if (!shaders[i]) continue;
        g.shaderSource(shaders[i], 1, &texts[i], nullptr);
        g.compileShader(shaders[i]);
        g.attachShader(program, shaders[i]);
    }
    g.linkProgram(program);
    GLint linked = 0;
    g.getProgramiv(program, GL_LINK_STATUS, &linked);
    for (GLuint s : shaders)
        if (s) g.deleteShader(s);
    g.deleteProgram(program);
    return linked != 0;
}

// One translation and one Mesa build of a text; false when either fails.
bool measure(const char* text, double* translate, double* mesa) {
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

void report(benchmark::State& state, double translate, double mesa) {
    double n = (double)state.iterations();
    state.counters["translate_us"] = translate / n;
    state.counters["mesa_us"] = mesa / n;
    state.counters["ratio"] = mesa > 0 ? translate / mesa : 0;
}

void oneEffect(benchmark::State& state, const SceneEffectText* entry) {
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
void allEffects(benchmark::State& state) {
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
