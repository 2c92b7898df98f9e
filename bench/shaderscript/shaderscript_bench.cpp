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

#include "bench/gl_shader_build.h"

namespace {

using benchgl::buildPass;
using benchgl::Gl;
using benchgl::gl;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The corpus folder: from the working folder (the repository's top), or
// beside this source file.
fs::path corpusFolder()
{
    if (const char* env = std::getenv("KRU_SHADER_CORPUS")) return env;
    fs::path relative = "tests/render/shaderscript/data/corpus";
    if (fs::is_directory(relative)) return relative;
    return fs::path(__FILE__).parent_path() / "../../tests/render/shaderscript/data/corpus";
}

void translateAndLink(benchmark::State& state, const std::string& text)
{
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
        benchmark::RegisterBenchmark(("shaderscript/" + file.stem().string()).c_str(), [text](benchmark::State& state) {
            translateAndLink(state, text);
        })->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
