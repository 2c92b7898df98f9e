// One loop-heavy LOOP() run by the three execution paths of the script
// language: every statement from its expression trees, the op lists, and the
// native back end's machine-code pieces. Compiling is not timed; each
// iteration is one runProgramLoop. All three must print the same checksum
// (the program's output is verified once before timing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/compile_driver.h"
#include "script/runtime/run_script.h"
#include "script/runtime/statement_lower.h"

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

float lastChecksum = 0;
float checksum(ScriptVariable* params) {
    lastChecksum = params[0].floatValue;
    return 0;
}

enum class Path { Trees, OpLists, NativeCode };

struct Program {
    ScriptMachine* machine = nullptr;
    ScriptBindingTable* table = nullptr;
    ScriptBindingExtraTable extra{{{kBindingEnd, nullptr}}};
};

Program build(Path path) {
    installScriptRuntime();
    if (path == Path::Trees) setOpListLowering(OpListLowering{});
    else installOpListLowering();
    useOpListInterpreter.store(path == Path::NativeCode ? 0 : 1);
    setCompileReportMode(kCompileReportCollect);
    clearCompileMessages();
    Program p;
    p.table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
    ScriptBinding* r = p.table->records;
    r[0] = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
    r[1] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    r[2] = {kBindingNative, "float checksum(float v)", nullptr, nullptr, nullptr, checksum, nullptr};
    r[3] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    p.machine = newScriptMachine();
    if (!compileScriptText(p.machine, kLoopProgram) || !linkScriptProgram(p.machine, p.table, &p.extra) ||
        compileMessageAt(0) != nullptr) {
        std::fprintf(stderr, "script_backends_bench: the program does not compile: %s\n",
                     compileMessageAt(0) != nullptr ? compileMessageAt(0) : "");
        std::exit(1);
    }
    return p;
}

void release(Program& p) {
    clearScriptMachine(p.machine);
    deleteScriptMachine(p.machine);
    std::free(p.table);
    useOpListInterpreter.store(1);
    installOpListLowering();
    clearCompileMessages();
}

float referenceChecksum() {
    Program p = build(Path::OpLists);
    runProgramLoop(p.machine);
    release(p);
    return lastChecksum;
}

void runLoop(benchmark::State& state, Path path) {
    const float expected = referenceChecksum();
    Program p = build(path);
    runProgramLoop(p.machine);
    if (lastChecksum != expected)
        state.SkipWithError(("checksum " + std::to_string(lastChecksum) + " differs from the op lists' " +
                             std::to_string(expected)).c_str());
    for (auto _ : state) {
        runProgramLoop(p.machine);
        benchmark::DoNotOptimize(lastChecksum);
    }
    state.SetItemsProcessed(state.iterations() * 20 * 64);  // inner loop bodies
    release(p);
}

void BM_LoopTrees(benchmark::State& state) { runLoop(state, Path::Trees); }
void BM_LoopOpLists(benchmark::State& state) { runLoop(state, Path::OpLists); }
void BM_LoopNativeCode(benchmark::State& state) { runLoop(state, Path::NativeCode); }

BENCHMARK(BM_LoopTrees)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopOpLists)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopNativeCode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
