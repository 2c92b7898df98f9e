// How fast the loop programs of programs.cpp could run in native code at
// best, given what its templates must do: every operand is a memory cell,
// every statement's result is stored into its cell (rounded to a float or
// truncated to an int there) and read back from it by the next statement,
// every element access compares its index with the bound. Each kernel below
// is the shortest x87 sequence of exactly those operations for one LOOP() of
// a program: one register-relative operand per instruction instead of a
// template's 64-bit address load, no register saves, no line loop, no
// hand-back tests, the loop variables stepped in their cells as the loop
// code does. It gives the program's checksum bit for bit, which is checked
// before any timing.
//
// The kernels are timed side by side with the op lists and native code of
// the same program, in the same windows as script_vs_lua_bench.cpp, and a
// table (kernel us, native us, op lists us, kernel / op lists, native /
// kernel) is printed at the end. kernel / op lists is the floor of the
// native / op lists ratio that any encoding of these operations can reach.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/script_bench_program.h"
#include "fastest_window.h"
#include "programs.h"
#include "script/runtime/run_script.h"

namespace {

using script_bench::fastestWindow;

#if defined(__x86_64__) && defined(__GNUC__)
constexpr bool kKernels = true;

// float_loops: f = i * 0.5 + j * 0.25; g = f * 2 - i; s = s + g over
// 200 x 200 steps.
struct FloatLoopCells {
    int32_t i = 0, j = 0;
    float f = 0, g = 0, s = 0;
    float half = 0.5f, quarter = 0.25f;
    int32_t two = 2;
};
static_assert(offsetof(FloatLoopCells, i) == 0 && offsetof(FloatLoopCells, j) == 4 &&
              offsetof(FloatLoopCells, f) == 8 && offsetof(FloatLoopCells, g) == 12 &&
              offsetof(FloatLoopCells, s) == 16 && offsetof(FloatLoopCells, half) == 20 &&
              offsetof(FloatLoopCells, quarter) == 24 && offsetof(FloatLoopCells, two) == 28);

float floatLoopsKernel(FloatLoopCells* c)
{
    asm volatile(
        "movl $0, 16(%0)\n\t"  // s = 0
        "movl $0, 4(%0)\n\t"   // j = 0
        "1:\n\t"
        "movl $0, 0(%0)\n\t"  // i = 0
        "2:\n\t"
        "fildl 0(%0)\n\t"  // f = i * 0.5 + j * 0.25
        "fmuls 20(%0)\n\t"
        "fildl 4(%0)\n\t"
        "fmuls 24(%0)\n\t"
        "faddp\n\t"
        "fstps 8(%0)\n\t"
        "flds 8(%0)\n\t"  // g = f * 2 - i
        "fimull 28(%0)\n\t"
        "fisubl 0(%0)\n\t"
        "fstps 12(%0)\n\t"
        "flds 16(%0)\n\t"  // s = s + g
        "fadds 12(%0)\n\t"
        "fstps 16(%0)\n\t"
        "movl 0(%0), %%eax\n\t"  // i++, i < 200
        "addl $1, %%eax\n\t"
        "cmpl $200, %%eax\n\t"
        "jge 3f\n\t"
        "movl %%eax, 0(%0)\n\t"
        "jmp 2b\n\t"
        "3:\n\t"
        "movl %%eax, 0(%0)\n\t"
        "movl 4(%0), %%eax\n\t"  // j++, j < 200
        "addl $1, %%eax\n\t"
        "movl %%eax, 4(%0)\n\t"
        "cmpl $200, %%eax\n\t"
        "jl 1b\n\t"
        :
        : "r"(c)
        : "rax", "memory", "cc", "st", "st(1)");
    return c->s;
}

// int_array: a[i] = i * 3 + k (a float value truncated into the store
// scratch, then stored), n = n + a[i] (truncated into n), both over 256
// elements, 50 times.
struct IntArrayCells {
    int32_t i = 0, k = 0, n = 0, three = 3;
    float value = 0;
    int32_t scratch = 0;
    int32_t fault = 0;
    int32_t pad = 0;
    int32_t a[256] = {};
};
static_assert(offsetof(IntArrayCells, i) == 0 && offsetof(IntArrayCells, k) == 4 && offsetof(IntArrayCells, n) == 8 &&
              offsetof(IntArrayCells, three) == 12 && offsetof(IntArrayCells, value) == 16 &&
              offsetof(IntArrayCells, scratch) == 20 && offsetof(IntArrayCells, fault) == 24 &&
              offsetof(IntArrayCells, a) == 32);

int32_t intArrayKernel(IntArrayCells* c)
{
    asm volatile(
        "movl $0, 24(%0)\n\t"  // no fault
        "movl $0, 8(%0)\n\t"   // n = 0
        "movl $0, 4(%0)\n\t"   // k = 0
        "1:\n\t"
        "movl $0, 0(%0)\n\t"  // i = 0
        "2:\n\t"
        "fildl 0(%0)\n\t"  // the value i * 3 + k into its cell
        "fimull 12(%0)\n\t"
        "fiaddl 4(%0)\n\t"
        "fstps 16(%0)\n\t"
        "flds 16(%0)\n\t"  // truncated into the scratch
        "fisttpl 20(%0)\n\t"
        "movl 0(%0), %%ecx\n\t"  // the bound
        "cmpl $256, %%ecx\n\t"
        "jae 9f\n\t"
        "movl 20(%0), %%eax\n\t"  // a[i] = the scratch
        "movl %%eax, 32(%0,%%rcx,4)\n\t"
        "movl 0(%0), %%eax\n\t"  // i++, i < 256
        "addl $1, %%eax\n\t"
        "movl %%eax, 0(%0)\n\t"
        "cmpl $256, %%eax\n\t"
        "jl 2b\n\t"
        "movl $0, 0(%0)\n\t"  // i = 0
        "3:\n\t"
        "movl 0(%0), %%ecx\n\t"  // the bound
        "cmpl $256, %%ecx\n\t"
        "jae 9f\n\t"
        "fildl 8(%0)\n\t"  // n = n + a[i]
        "fiaddl 32(%0,%%rcx,4)\n\t"
        "fisttpl 8(%0)\n\t"
        "movl 0(%0), %%eax\n\t"  // i++, i < 256
        "addl $1, %%eax\n\t"
        "movl %%eax, 0(%0)\n\t"
        "cmpl $256, %%eax\n\t"
        "jl 3b\n\t"
        "movl 4(%0), %%eax\n\t"  // k++, k < 50
        "addl $1, %%eax\n\t"
        "movl %%eax, 4(%0)\n\t"
        "cmpl $50, %%eax\n\t"
        "jl 1b\n\t"
        "jmp 10f\n\t"
        "9:\n\t"
        "movl $1, 24(%0)\n\t"  // an index past the bound
        "10:\n\t"
        :
        : "r"(c)
        : "rax", "rcx", "memory", "cc", "st");
    return c->fault != 0 ? -1 : c->n;
}

// struct_vector: the vector statements w = b[i].p, w = w + b[i].v,
// b[i].p = w and the field statement b[i].v.y = b[i].v.y - 0.5 over 64
// elements of 24 bytes, 50 times, with the loops that fill the array
// before and sum it after; each statement tests its index once.
struct StructVectorCells {
    int32_t i = 0, t = 0;
    float s = 0;
    float w[3] = {};
    float half = 0.5f, quarter = 0.25f, one = 1.0f;
    int32_t fault = 0;
    int32_t pad[2] = {};
    float b[64 * 6] = {};
};
static_assert(offsetof(StructVectorCells, s) == 8 && offsetof(StructVectorCells, w) == 12 &&
              offsetof(StructVectorCells, half) == 24 && offsetof(StructVectorCells, quarter) == 28 &&
              offsetof(StructVectorCells, one) == 32 && offsetof(StructVectorCells, fault) == 36 &&
              offsetof(StructVectorCells, b) == 48);

float structVectorKernel(StructVectorCells* c)
{
    asm volatile(
        "movl $0, 36(%0)\n\t"  // no fault
        "movl $0, 0(%0)\n\t"   // for (i = 0; i < 64; i++)
        "1:\n\t"
        "movl 0(%0), %%ecx\n\t"
        "cmpl $64, %%ecx\n\t"
        "jae 9f\n\t"
        "imull $24, %%ecx, %%ecx\n\t"
        "movl $0, 48(%0,%%rcx)\n\t"  // b[i].p = 0, 0, 0
        "movl $0, 52(%0,%%rcx)\n\t"
        "movl $0, 56(%0,%%rcx)\n\t"
        "fildl 0(%0)\n\t"  // b[i].v.x = i * 0.25
        "fmuls 28(%0)\n\t"
        "fstps 60(%0,%%rcx)\n\t"
        "movl 32(%0), %%eax\n\t"  // b[i].v.y = 1
        "movl %%eax, 64(%0,%%rcx)\n\t"
        "movl 24(%0), %%eax\n\t"  // b[i].v.z = 0.5
        "movl %%eax, 68(%0,%%rcx)\n\t"
        "movl 0(%0), %%eax\n\t"
        "addl $1, %%eax\n\t"
        "movl %%eax, 0(%0)\n\t"
        "cmpl $64, %%eax\n\t"
        "jl 1b\n\t"
        "movl $0, 4(%0)\n\t"  // for (t = 0; t < 50; t++)
        "2:\n\t"
        "movl $0, 0(%0)\n\t"  // for (i = 0; i < 64; i++)
        "3:\n\t"
        "movl 0(%0), %%ecx\n\t"  // w = b[i].p
        "cmpl $64, %%ecx\n\t"
        "jae 9f\n\t"
        "imull $24, %%ecx, %%ecx\n\t"
        "movl 48(%0,%%rcx), %%eax\n\t"
        "movl %%eax, 12(%0)\n\t"
        "movl 52(%0,%%rcx), %%eax\n\t"
        "movl %%eax, 16(%0)\n\t"
        "movl 56(%0,%%rcx), %%eax\n\t"
        "movl %%eax, 20(%0)\n\t"
        "movl 0(%0), %%ecx\n\t"  // w = w + b[i].v
        "cmpl $64, %%ecx\n\t"
        "jae 9f\n\t"
        "imull $24, %%ecx, %%ecx\n\t"
        "flds 12(%0)\n\t"
        "fadds 60(%0,%%rcx)\n\t"
        "fstps 12(%0)\n\t"
        "flds 16(%0)\n\t"
        "fadds 64(%0,%%rcx)\n\t"
        "fstps 16(%0)\n\t"
        "flds 20(%0)\n\t"
        "fadds 68(%0,%%rcx)\n\t"
        "fstps 20(%0)\n\t"
        "movl 0(%0), %%ecx\n\t"  // b[i].p = w
        "cmpl $64, %%ecx\n\t"
        "jae 9f\n\t"
        "imull $24, %%ecx, %%ecx\n\t"
        "movl 12(%0), %%eax\n\t"
        "movl %%eax, 48(%0,%%rcx)\n\t"
        "movl 16(%0), %%eax\n\t"
        "movl %%eax, 52(%0,%%rcx)\n\t"
        "movl 20(%0), %%eax\n\t"
        "movl %%eax, 56(%0,%%rcx)\n\t"
        "movl 0(%0), %%ecx\n\t"  // b[i].v.y = b[i].v.y - 0.5
        "cmpl $64, %%ecx\n\t"
        "jae 9f\n\t"
        "imull $24, %%ecx, %%ecx\n\t"
        "flds 64(%0,%%rcx)\n\t"
        "fsubs 24(%0)\n\t"
        "fstps 64(%0,%%rcx)\n\t"
        "movl 0(%0), %%eax\n\t"
        "addl $1, %%eax\n\t"
        "movl %%eax, 0(%0)\n\t"
        "cmpl $64, %%eax\n\t"
        "jl 3b\n\t"
        "movl 4(%0), %%eax\n\t"
        "addl $1, %%eax\n\t"
        "movl %%eax, 4(%0)\n\t"
        "cmpl $50, %%eax\n\t"
        "jl 2b\n\t"
        "movl $0, 8(%0)\n\t"  // s = 0
        "movl $0, 0(%0)\n\t"  // for (i = 0; i < 64; i++)
        "4:\n\t"
        "movl 0(%0), %%ecx\n\t"  // s = s + b[i].p.x + b[i].p.y + b[i].p.z
        "cmpl $64, %%ecx\n\t"
        "jae 9f\n\t"
        "imull $24, %%ecx, %%ecx\n\t"
        "flds 8(%0)\n\t"
        "flds 48(%0,%%rcx)\n\t"
        "flds 52(%0,%%rcx)\n\t"
        "fadds 56(%0,%%rcx)\n\t"
        "faddp\n\t"
        "faddp\n\t"
        "fstps 8(%0)\n\t"
        "movl 0(%0), %%eax\n\t"
        "addl $1, %%eax\n\t"
        "movl %%eax, 0(%0)\n\t"
        "cmpl $64, %%eax\n\t"
        "jl 4b\n\t"
        "jmp 10f\n\t"
        "9:\n\t"
        "movl $1, 36(%0)\n\t"  // an index past the bound
        "10:\n\t"
        :
        : "r"(c)
        : "rax", "rcx", "memory", "cc", "st", "st(1)", "st(2)");
    return c->fault != 0 ? NAN : c->s;
}

#else
constexpr bool kKernels = false;
#endif

struct Floor {
    double kernel = 0, native = 0, opLists = 0;
    std::string note;
};
struct FloorTable {
    std::map<std::string, Floor> rows;
    ~FloorTable()
    {
        if (rows.empty()) return;
        std::printf("\n%-14s %10s %10s %10s %12s %12s\n", "program", "kernel us", "native us", "oplists us",
                    "kernel/oplst", "native/kernl");
        for (const auto& [name, f] : rows) {
            if (f.kernel <= 0) {
                std::printf("%-14s  (%s)\n", name.c_str(), f.note.c_str());
                continue;
            }
            std::printf("%-14s %10.1f %10.1f %10.1f %12.2f %12.2f\n", name.c_str(), f.kernel, f.native, f.opLists,
                        f.kernel / f.opLists, f.native / f.kernel);
        }
    }
};
FloorTable floorTable;

const ScriptBenchProgram* programNamed(const char* name)
{
    for (int k = 0; k < kScriptBenchProgramCount; ++k)
        if (std::strcmp(kScriptBenchPrograms[k].name, name) == 0) return &kScriptBenchPrograms[k];
    return nullptr;
}

// Times op lists, native code and `kernel` (returning the checksum) on one
// program, after checking that all three give the same checksum.
template <typename Kernel>
void runFloor(benchmark::State& state, const char* name, Kernel kernel)
{
    using namespace script_bench;
    const ScriptBenchProgram* program = programNamed(name);
    Floor& row = floorTable.rows[name];
    if (!kKernels || program == nullptr) {
        row.note = "no kernel on this processor";
        state.SkipWithError(row.note.c_str());
        return;
    }
    Program opLists, native;
    std::string error;
    if (!build(opLists, program->script, BackEnd::opLists, error) ||
        !build(native, program->script, BackEnd::nativeCode, error)) {
        release(opLists);
        release(native);
        row.note = error;
        state.SkipWithError(error.c_str());
        return;
    }
    lastChecksum = NAN;
    runProgramLoop(opLists.machine);
    const float opSum = lastChecksum;
    useOpListInterpreter.store(0);
    lastChecksum = NAN;
    runProgramLoop(native.machine);
    const float nativeSum = lastChecksum;
    useOpListInterpreter.store(1);
    const float kernelSum = static_cast<float>(kernel());
    if (!(opSum == nativeSum && opSum == kernelSum)) {
        char text[160];
        std::snprintf(text, sizeof text, "checksums differ: op lists %.9g, native %.9g, kernel %.9g",
                      static_cast<double>(opSum), static_cast<double>(nativeSum), static_cast<double>(kernelSum));
        row.note = text;
        release(opLists);
        release(native);
        state.SkipWithError(text);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(kernel());
    // Interleaved, so a change of the machine's load falls on all three.
    double k = 0, o = 0, n = 0;
    for (int round = 0; round < 2; ++round) {
        const double kr = fastestWindow([&] { benchmark::DoNotOptimize(kernel()); }, 0.1);
        const double orun = fastestWindow([&] { runProgramLoop(opLists.machine); }, 0.1);
        useOpListInterpreter.store(0);
        const double nr = fastestWindow([&] { runProgramLoop(native.machine); }, 0.1);
        useOpListInterpreter.store(1);
        if (round == 0 || kr < k) k = kr;
        if (round == 0 || orun < o) o = orun;
        if (round == 0 || nr < n) n = nr;
    }
    release(opLists);
    release(native);
    row.kernel = k;
    row.opLists = o;
    row.native = n;
    state.counters["kernel_us"] = k;
    state.counters["native_us"] = n;
    state.counters["oplist_us"] = o;
    state.counters["kernel/oplist"] = k / o;
}

#if defined(__x86_64__) && defined(__GNUC__)
void BM_TemplateFloor_float_loops(benchmark::State& state)
{
    FloatLoopCells cells;
    runFloor(state, "float_loops", [&] { return floatLoopsKernel(&cells); });
}
void BM_TemplateFloor_int_array(benchmark::State& state)
{
    IntArrayCells cells;
    runFloor(state, "int_array", [&] { return intArrayKernel(&cells); });
}
void BM_TemplateFloor_struct_vector(benchmark::State& state)
{
    StructVectorCells cells;
    runFloor(state, "struct_vector", [&] { return structVectorKernel(&cells); });
}
BENCHMARK(BM_TemplateFloor_float_loops)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TemplateFloor_int_array)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TemplateFloor_struct_vector)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
