// The shader-script corpus translated by the compiler and then compiled and
// linked by Mesa, side by side: per effect the translation time, Mesa's time,
// their ratio (the goal is below 0.05) and the bytes a compiler record keeps
// after the compile (the goal is below 100 KB). Needs a display (make bench
// runs it under scripts/with-display.sh).
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/shaderscript/shader_compiler.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The corpus folder: from the working folder (the repository's top), or
// beside this source file.
fs::path corpusFolder() {
    if (const char* env = std::getenv("KRU_SHADER_CORPUS")) return env;
    fs::path relative = "tests/render/shaderscript/data/corpus";
    if (fs::is_directory(relative)) return relative;
    return fs::path(__FILE__).parent_path() / "../../tests/render/shaderscript/data/corpus";
}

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
        // The player compiles each effect once a run; Mesa's shader cache
        // would answer the repeated compiles of one text from memory.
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

// Compiles and links one pass; false when GL refuses it.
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

void translateAndLink(benchmark::State& state, const std::string& text) {
    Gl* g = gl();
    if (!g->ready) {
        state.SkipWithError("no GL context");
        return;
    }
    double translate = 0, mesa = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ShaderCompiler* c = new ShaderCompiler;
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
        bool ok = compileShaderScript(c, text.c_str(), kShaderFlagsGL);
        std::vector<std::pair<char*, char*>> passes;
        for (int p = 0; ok && p < getShaderPassCount(c); p++)
            passes.push_back({getVertexProgramText(c, p), getFragmentProgramText(c, p)});
        auto t1 = Clock::now();
        bytes = shaderCompilerBytes(c);
        bool linked = ok;
        for (auto& pass : passes) linked = buildPass(*g, pass.first, pass.second) && linked;
        auto t2 = Clock::now();
        for (auto& pass : passes) {
            free(pass.first);
            free(pass.second);
        }
        releaseShaderCompiler(c);
        delete c;
        if (!linked) {
            state.SkipWithError("the effect does not compile or link");
            return;
        }
        translate += std::chrono::duration<double, std::micro>(t1 - t0).count();
        mesa += std::chrono::duration<double, std::micro>(t2 - t1).count();
    }
    double n = (double)state.iterations();
    state.counters["translate_us"] = translate / n;
    state.counters["mesa_us"] = mesa / n;
    state.counters["ratio"] = mesa > 0 ? translate / mesa : 0;
    state.counters["record_bytes"] = (double)bytes;
}

// One benchmark per corpus effect, registered before main runs them.
const bool registered = [] {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(corpusFolder(), error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        benchmark::RegisterBenchmark(("shaderscript/" + file.stem().string()).c_str(),
                                     [text](benchmark::State& state) { translateAndLink(state, text); })
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
