// Native code on several threads at once: the working cells its machine code
// addresses (a float native's result, a float truncated for an element store,
// the fast sine's cells) are each compiled function's own, so two programs
// whose native code runs at the same time on two threads compute what each
// computes alone. Also run under ThreadSanitizer (`make tsan`).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "script/lowering/statement_lower.h"
#include "script/native_code/jit_templates.h"
#include "tests/script/runtime/program_fixture.h"

namespace {

float twice(ScriptVariable* params) { return params[0].floatValue * 2.0f; }

// Every assignment of LOOP runs as native code, and most use a working cell:
// the element stores truncate a float (the store cell), sin and cos of a
// float are the fast sine (its cells), twice() is a float native (the result
// cell). The sums take every frame's values in, so a cell overwritten by the
// other thread at any frame shows in them.
constexpr int kAssignmentLines = 13;
std::string threadProgram(int step)
{
    const std::string k = std::to_string(step);
    return "int a[4];\nint n;\nint isum;\nfloat f;\nfloat g;\nfloat s;\nfloat t;\nfloat ssum;\nfloat tsum;\n"
           "void OPEN()\n{\n}\nvoid LOOP()\n{\n"
           "f = f + 1;\n"
           "if (f > 100)\n{\nf = 1;\n}\n"
           "g = f * " +
           k +
           ".25;\n"
           "a[1] = g;\n"
           "a[2] = g * 3;\n"
           "a[3] += g;\n"
           "n = a[1] + a[2];\n"
           "isum = isum + n;\n"
           "s = sin(g);\n"
           "s = s + cos(f);\n"
           "ssum = ssum + s;\n"
           "t = twice(g);\n"
           "tsum = tsum + t;\n"
           "}\nvoid CLOSE()\n{\n}\n";
}

struct Outcome {
    int32_t isum = 0;
    int32_t lastElement = 0;
    float ssum = 0.0f;
    float tsum = 0.0f;
    bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os)
{
    *os << "isum " << o.isum << ", a[3] " << o.lastElement << ", ssum " << o.ssum << ", tsum " << o.tsum;
}

// One compiled program: its machine, binding table and the lines of LOOP run
// as native code (a run of lines merged into one fragment, or a line of its own).
struct NativeProgram {
    ScriptMachine* machine = nullptr;
    ScriptBindingTable* table = nullptr;
    ScriptBindingExtraTable extra{{{kBindingEnd, nullptr}}};
    int nativeLines = 0;

    explicit NativeProgram(int step)
    {
        table = newTestBindingTable({floatNativeRecord("float twice(float v)", twice)});
        machine = newScriptMachine();
        const std::string text = threadProgram(step);
        EXPECT_TRUE(compileScriptText(machine, text.c_str())) << collectedCompileMessages();
        EXPECT_TRUE(linkScriptProgram(machine, table, &extra)) << collectedCompileMessages();
        EXPECT_EQ(collectedCompileMessages(), "");
        ScriptFunction* loop = machine->loopFunction;
        for (int i = 0; loop != nullptr && i < loop->lineCount; i++)
            if (loop->lines[i].kind == TYPE_OPGENERATED || loop->lines[i].kind == TYPE_MERGED) nativeLines++;
    }
    ~NativeProgram()
    {
        clearScriptMachine(machine);
        deleteScriptMachine(machine);
        std::free(table);
    }
    NativeProgram(const NativeProgram&) = delete;
    NativeProgram& operator=(const NativeProgram&) = delete;

    const ScriptVariable* global(const char* name) const
    {
        for (int i = 0; i < machine->globalCount; i++)
            if (machine->globals[i].name != nullptr && std::strcmp(machine->globals[i].name, name) == 0)
                return &machine->globals[i];
        return nullptr;
    }
    Outcome run(int frames)
    {
        runProgramOpen(machine);
        for (int frame = 0; frame < frames; frame++) runProgramLoop(machine);
        Outcome out;
        out.isum = global("isum")->intValue;
        out.lastElement = global("a")->intData[3];
        out.ssum = global("ssum")->floatValue;
        out.tsum = global("tsum")->floatValue;
        return out;
    }
};

// Whether the function's code block holds the 8 bytes of `address`.
bool codeHoldsAddress(const ScriptFunction* function, const void* address)
{
    const auto* code = static_cast<const uint8_t*>(function->codeBlock);
    const uintptr_t bits = reinterpret_cast<uintptr_t>(address);
    if (code == nullptr) return false;
    for (uint32_t at = 0; at + 8 <= function->codeUsed; at++)
        if (std::memcmp(code + at, &bits, 8) == 0) return true;
    return false;
}

class NativeCodeThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        installScriptRuntime();
        installOpListLowering();
        useOpListInterpreter.store(0);
        startCollectingCompileMessages();
    }
    void TearDown() override
    {
        useOpListInterpreter.store(1);
        stopCollectingCompileMessages();
    }
};

TEST_F(NativeCodeThreads, EachFunctionsCodeAddressesItsOwnWorkingCells)
{
    NativeProgram first(3);
    NativeProgram second(5);
    ScriptFunction* a = first.machine->loopFunction;
    ScriptFunction* b = second.machine->loopFunction;
    ASSERT_EQ(first.nativeLines, kAssignmentLines);
    ASSERT_NE(a->codeBlock, nullptr);
    ASSERT_NE(b->codeBlock, nullptr);
    const void* cellsA[] = {&a->nativeScratch.floatResult, &a->nativeScratch.storeValue, &a->nativeScratch.sineWork,
                            &a->nativeScratch.sineReduced, &a->nativeScratch.sineQuadrant};
    const void* cellsB[] = {&b->nativeScratch.floatResult, &b->nativeScratch.storeValue, &b->nativeScratch.sineWork,
                            &b->nativeScratch.sineReduced, &b->nativeScratch.sineQuadrant};
    const void* threadCells[] = {&jitFloatResultCell, &jitStoreScratch, &jitSineWork, &jitSineReduced,
                                 &jitSineQuadrant};
    for (int k = 0; k < 5; k++) {
        EXPECT_TRUE(codeHoldsAddress(a, cellsA[k])) << k;
        EXPECT_TRUE(codeHoldsAddress(b, cellsB[k])) << k;
        EXPECT_FALSE(codeHoldsAddress(a, cellsB[k])) << k;
        EXPECT_FALSE(codeHoldsAddress(b, cellsA[k])) << k;
        EXPECT_FALSE(codeHoldsAddress(a, threadCells[k])) << k;
        EXPECT_FALSE(codeHoldsAddress(b, threadCells[k])) << k;
    }
}

TEST_F(NativeCodeThreads, TwoProgramsRunningAtOnceComputeWhatEachComputesAlone)
{
    constexpr int kFrames = 200000;
    Outcome alone[2];
    for (int p = 0; p < 2; p++) {
        NativeProgram program(p == 0 ? 3 : 5);
        alone[p] = program.run(kFrames);
    }
    ASSERT_NE(alone[0], alone[1]);

    NativeProgram first(3);
    NativeProgram second(5);
    ASSERT_EQ(first.nativeLines, kAssignmentLines);
    ASSERT_EQ(second.nativeLines, kAssignmentLines);
    Outcome together[2];
    std::atomic<int> ready{0};
    const auto startTogether = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
    };
    std::thread other([&] {
        startTogether();
        together[1] = second.run(kFrames);
    });
    startTogether();
    together[0] = first.run(kFrames);
    other.join();
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
}

}  // namespace
