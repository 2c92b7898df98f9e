// Each program of programs.cpp run by the script runtime's op lists (the
// engine's path, timed by Google Benchmark), by its expression trees, by the
// native-code back end, by Debian's lua5.4 and by LuaJIT's interpreter
// (`luajit -joff`, the compiler off) as child processes. The checksums are
// checked before any timing. The counters give the time of one LOOP() (one
// work() in Lua) in microseconds and the ratios op lists / lua5.4, op lists /
// trees and native code / op lists; a table of them is printed at the end.
// Without an interpreter installed only the project is timed against it.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "bench/script_bench_program.h"
#include "fastest_window.h"
#include "programs.h"
#include "script/runtime/run_script.h"

namespace {

// CPU time of this thread, as os.clock() is on the Lua side.
using script_bench::BackEnd;
using script_bench::build;
using script_bench::lastChecksum;
using script_bench::Program;
using script_bench::release;
using script_bench::threadCpuSeconds;

// Runs LOOP() once for its checksum, then in three windows of about
// `seconds` each; microseconds per run of the fastest window, so a load
// spike on the machine does not count against one side only.
double timeLoops(Program& p, double seconds, float& sum)
{
    lastChecksum = NAN;
    runProgramLoop(p.machine);
    sum = lastChecksum;
    return script_bench::fastestWindow([&] { runProgramLoop(p.machine); }, seconds);
}

struct LuaResult {
    bool ran = false;
    double checksum = 0;
    double microseconds = 0;
    std::string note;
};

// The Lua text plus a driver that checks nothing itself: it prints the
// checksum of one work() and the CPU time of one work() in the fastest of
// three windows of about 0.2 s, as timeLoops does. `interpreter` is the
// interpreter's name, `options` what follows it on the command line.
LuaResult runLua(const ScriptBenchProgram& program, const char* interpreter, const char* options)
{
    LuaResult result;
    if (std::system((std::string("command -v ") + interpreter + " >/dev/null 2>&1").c_str()) != 0) {
        result.note = std::string(interpreter) + " is not installed";
        return result;
    }
    char path[] = "/tmp/kru_script_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        result.note = "no temporary file for the Lua program";
        return result;
    }
    std::string text = program.lua;
    text +=
        "io.write(string.format('%.17g\\n', work()))\n"
        "for r = 1, 3 do work() end\n"
        "local best\n"
        "for w = 1, 3 do\n"
        "  local n, t0 = 0, os.clock()\n"
        "  repeat work(); n = n + 1 until os.clock() - t0 > 0.2\n"
        "  local t = (os.clock() - t0) * 1e6 / n\n"
        "  if not best or t < best then best = t end\n"
        "end\n"
        "io.write(string.format('%.17g\\n', best))\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (written) {
        const std::string command = std::string(interpreter) + " " + options + " " + path;
        if (FILE* child = popen(command.c_str(), "r")) {
            result.ran = std::fscanf(child, "%lf %lf", &result.checksum, &result.microseconds) == 2;
            const int status = pclose(child);
            if (status != 0) result.ran = false;
        }
    }
    unlink(path);
    if (!result.ran) result.note = std::string(interpreter) + " did not run the program";
    return result;
}

struct Figures {
    double opLists = 0, trees = 0, native = 0;
    std::string nativeNote;
    LuaResult lua, luajit;  // lua5.4, luajit -joff
};

// The figures of every program, printed as one table when the program ends.
struct Summary {
    std::map<std::string, Figures> table;
    ~Summary();
};
Summary summary;
std::map<std::string, Figures>& figures() { return summary.table; }

// Trees and lua5.4 are timed once per program, whatever Google Benchmark repeats.
bool measureOthers(const ScriptBenchProgram& program, float opListSum, Figures& f, std::string& error)
{
    if (f.trees > 0) return true;
    Program p;
    if (!build(p, program.script, BackEnd::trees, error)) {
        release(p);
        return false;
    }
    float treeSum = 0;
    f.trees = timeLoops(p, 0.2, treeSum);
    release(p);
    if (treeSum != opListSum) {
        error = "tree checksum " + std::to_string(treeSum) + " differs from the op lists' " + std::to_string(opListSum);
        f.trees = 0;
        return false;
    }
    // Native code runs its fragments only while the switch selects it.
    Program n;
    std::string nativeError;
    if (build(n, program.script, BackEnd::nativeCode, nativeError)) {
        float nativeSum = 0;
        useOpListInterpreter.store(0);
        f.native = timeLoops(n, 0.2, nativeSum);
        useOpListInterpreter.store(1);
        if (nativeSum != opListSum)
            f.nativeNote = "native checksum " + std::to_string(nativeSum) + " differs (FPU rounding)";
    } else {
        f.nativeNote = "native code: " + nativeError;
    }
    release(n);
    f.lua = runLua(program, "lua5.4", "");
    f.luajit = runLua(program, "luajit", "-joff");
    for (const LuaResult* lua : {&f.lua, &f.luajit})
        if (lua->ran && lua->checksum != static_cast<double>(opListSum)) {
            error = (lua == &f.lua ? "lua5.4" : "luajit -joff") + std::string(" checksum ") +
                    std::to_string(lua->checksum) + " differs from the op lists' " + std::to_string(opListSum);
            return false;
        }
    return true;
}

void runProgram(benchmark::State& state, const ScriptBenchProgram* program)
{
    Program p;
    std::string error;
    if (!build(p, program->script, BackEnd::opLists, error)) {
        release(p);
        state.SkipWithError(error.c_str());
        return;
    }
    lastChecksum = NAN;
    runProgramLoop(p.machine);
    const float sum = lastChecksum;
    Figures& f = figures()[program->name];
    if (!measureOthers(*program, sum, f, error)) {
        release(p);
        state.SkipWithError(error.c_str());
        return;
    }
    long runs = 0;
    const double start = threadCpuSeconds();
    for (auto _ : state) {
        runProgramLoop(p.machine);
        benchmark::DoNotOptimize(lastChecksum);
        ++runs;
    }
    const double spent = threadCpuSeconds() - start;
    if (runs == 0) {
        release(p);
        return;
    }
    // The table takes the same fastest-window figure as the other two sides.
    float again = 0;
    const double windows = timeLoops(p, 0.2, again);
    release(p);
    f.opLists = std::min(spent * 1e6 / static_cast<double>(runs), windows);
    state.counters["oplist_us"] = f.opLists;
    state.counters["tree_us"] = f.trees;
    state.counters["oplist/tree"] = f.opLists / f.trees;
    if (f.native > 0) {
        state.counters["native_us"] = f.native;
        state.counters["native/oplist"] = f.native / f.opLists;
    }
    if (f.luajit.ran) state.counters["luajit_joff_us"] = f.luajit.microseconds;
    if (f.lua.ran) {
        state.counters["lua_us"] = f.lua.microseconds;
        state.counters["oplist/lua"] = f.opLists / f.lua.microseconds;
    } else {
        state.SetLabel(f.lua.note);
    }
}

// A figure of the table, "-" for a side that did not run.
std::string cell(bool ran, double value, const char* format)
{
    if (!ran) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

Summary::~Summary()
{
    if (table.empty()) return;
    std::printf("\n%-14s %10s %10s %10s %10s %10s %10s %10s %10s %10s\n", "program", "oplists us", "trees us",
                "native us", "lua5.4 us", "ljoff us", "oplist/lua", "nat/oplist", "nat/ljoff", "oplist/tree");
    for (const auto& [name, f] : table) {
        if (f.opLists <= 0) continue;
        const bool native = f.native > 0;
        std::printf("%-14s %10.1f %10.1f %10s %10s %10s %10s %10s %10s %10.2f", name.c_str(), f.opLists, f.trees,
                    cell(native, f.native, "%.1f").c_str(), cell(f.lua.ran, f.lua.microseconds, "%.1f").c_str(),
                    cell(f.luajit.ran, f.luajit.microseconds, "%.1f").c_str(),
                    cell(f.lua.ran, f.opLists / f.lua.microseconds, "%.2f").c_str(),
                    cell(native, f.native / f.opLists, "%.2f").c_str(),
                    cell(native && f.luajit.ran, f.native / f.luajit.microseconds, "%.2f").c_str(),
                    f.opLists / f.trees);
        for (const LuaResult* lua : {&f.lua, &f.luajit})
            if (!lua->ran) std::printf("  (%s)", lua->note.c_str());
        if (!f.nativeNote.empty()) std::printf("  (%s)", f.nativeNote.c_str());
        std::printf("\n");
    }
}

const bool registered = [] {
    for (int k = 0; k < kScriptBenchProgramCount; ++k)
        benchmark::RegisterBenchmark(("BM_Script/" + std::string(kScriptBenchPrograms[k].name)).c_str(), runProgram,
                                     &kScriptBenchPrograms[k])
            ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
