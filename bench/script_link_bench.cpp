// Linking a small program against the full binding table: every link
// registers the 2,976 natives as functions of the program, so the cost of a
// link is mostly the table's. A scene links its main program once, each
// secondary scene and formula evaluator once more; the link should stay
// well under 50 ms.
#include <benchmark/benchmark.h>

#include "bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/run_script.h"

namespace {

const char* const kEmptyProgram = "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";

const char* const kSmallProgram =
    "int n = 0;\n"
    "float speed = 2.5;\n"
    "vector v = {1, 2, 3};\n"
    "int twice(int k)\n{\nreturn k * 2;\n}\n"
    "void OPEN()\n{\nn = twice(3);\n}\n"
    "void LOOP()\n{\nint i;\nfor (i = 0; i < 10; i++)\n{\nn += i;\n}\nv = v * speed;\n"
    "if (isWindows()==1)\n{\nn = n + 1;\n}\n}\n"
    "void CLOSE()\n{\n}\n";

void setUp()
{
    installScriptRuntime();
    registerScriptBindings();
    setCompileReportMode(kCompileReportCollect);
}

// Only linkScriptProgram is timed; parsing and releasing the machine are not.
void linkOnly(benchmark::State& state, const char* text)
{
    setUp();
    for (auto _ : state) {
        state.PauseTiming();
        ScriptMachine* m = newScriptMachine();
        compileScriptText(m, text);
        state.ResumeTiming();
        bool linked = linkScriptProgram(m, scriptBindingTable(), scriptBindingExtraTable());
        benchmark::DoNotOptimize(linked);
        state.PauseTiming();
        clearCompileMessages();
        deleteScriptMachine(m);
        state.ResumeTiming();
    }
}

void BM_LinkEmptyProgram(benchmark::State& state) { linkOnly(state, kEmptyProgram); }
BENCHMARK(BM_LinkEmptyProgram)->Unit(benchmark::kMillisecond);

void BM_LinkSmallProgram(benchmark::State& state) { linkOnly(state, kSmallProgram); }
BENCHMARK(BM_LinkSmallProgram)->Unit(benchmark::kMillisecond);

// Parse, link and release: what loading a program costs in all.
void BM_ParseLinkRelease(benchmark::State& state)
{
    setUp();
    for (auto _ : state) {
        ScriptMachine* m = newScriptMachine();
        compileScriptText(m, kSmallProgram);
        bool linked = linkScriptProgram(m, scriptBindingTable(), scriptBindingExtraTable());
        benchmark::DoNotOptimize(linked);
        clearCompileMessages();
        deleteScriptMachine(m);
    }
}
BENCHMARK(BM_ParseLinkRelease)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
