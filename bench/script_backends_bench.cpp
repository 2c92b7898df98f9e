// One loop-heavy LOOP() run by the three execution paths of the script
// language: every statement from its expression trees, the op lists, and the
// native back end's machine-code fragments. Compiling is not timed; each
// iteration is one runProgramLoop. All three must print the same checksum
// (the program's output is verified once before timing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/script_bench_program.h"
#include "script/runtime/run_script.h"

namespace {

const char* const kLoopProgram =
    "int i;\n"
    "int j;\n"
    "int n;\n"
    "int a[64];\n"
    "float f[64];\n"
    "float s;\n"
    "float x = 0.5;\n"
    "void OPEN()\n{\n}\n"
    "void LOOP()\n{\n"
    "s = 0;\n"
    "n = 0;\n"
    "for (j = 0; j < 20; j++)\n{\n"
    "for (i = 0; i < 64; i++)\n{\n"
    "a[i] = i * 3 + j;\n"
    "f[i] = a[i] * x - j * 0.25;\n"
    "s = s + f[i] * 2 - a[i] / 4;\n"
    "if (a[i]+j>100)\n{\nn = n + 1;\n}\n"
    "}\n"
    "}\n"
    "checksum(s + n);\n"
    "}\n"
    "void CLOSE()\n{\n}\n";

using script_bench::BackEnd;
using script_bench::lastChecksum;
using script_bench::Program;
using script_bench::release;

Program build(BackEnd backEnd)
{
    Program p;
    std::string error;
    if (!script_bench::build(p, kLoopProgram, backEnd, error)) {
        std::fprintf(stderr, "script_backends_bench: the program does not compile: %s\n", error.c_str());
        std::exit(1);
    }
    return p;
}

// Native code runs its fragments only while the switch selects it.
void runProgram(const Program& p, BackEnd backEnd)
{
    if (backEnd == BackEnd::nativeCode) useOpListInterpreter.store(0);
    runProgramLoop(p.machine);
    useOpListInterpreter.store(1);
}

float referenceChecksum()
{
    Program p = build(BackEnd::opLists);
    runProgram(p, BackEnd::opLists);
    release(p);
    return lastChecksum;
}

void runLoop(benchmark::State& state, BackEnd backEnd)
{
    const float expected = referenceChecksum();
    Program p = build(backEnd);
    runProgram(p, backEnd);
    if (lastChecksum != expected)
        state.SkipWithError(
            ("checksum " + std::to_string(lastChecksum) + " differs from the op lists' " + std::to_string(expected))
                .c_str());
    if (backEnd == BackEnd::nativeCode) useOpListInterpreter.store(0);
    for (auto _ : state) {
        runProgramLoop(p.machine);
        benchmark::DoNotOptimize(lastChecksum);
    }
    useOpListInterpreter.store(1);
    state.SetItemsProcessed(state.iterations() * 20 * 64);  // inner loop bodies
    release(p);
}

void BM_LoopTrees(benchmark::State& state) { runLoop(state, BackEnd::trees); }
void BM_LoopOpLists(benchmark::State& state) { runLoop(state, BackEnd::opLists); }
void BM_LoopNativeCode(benchmark::State& state) { runLoop(state, BackEnd::nativeCode); }

BENCHMARK(BM_LoopTrees)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopOpLists)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopNativeCode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
