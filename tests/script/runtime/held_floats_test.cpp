// A statement too deep for the FPU stack form (its tree is ten levels deep)
// keeps its steps in SSE registers in native code (the cell form's held
// code); it prints what the other back ends print, inside a loop the next line steps, after a refused
// element read in the same run of lines (the index error then pending for
// the rest of the frame) and with values that take the slow side (a NaN).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "tests/script/runtime/backend_fixture.h"
#include "tests/script/runtime/program_fixture.h"

namespace {

const char* const kProgram =
    "float v[4];\n"
    "float d;\n"
    "float e;\n"
    "float x;\n"
    "int i;\n"
    "int k;\n"
    "void OPEN()\n{\n"
    "v[0] = 1.5;\n"
    "v[1] = -2.25;\n"
    "}\n"
    "void LOOP()\n{\n"
    "e = 3;\n"
    "for (i = 0; i < 6; i++)\n{\n"
    "d = v[k] + 1;\n"
    "e = ((((((x * 0.5 + i) * 0.25) + d) * x) + e * 0.125) * 1.5 + x) / 7 + d;\n"
    "}\n"
    "echoFloat(d);\n"
    "echoFloat(e);\n"
    "}\n"
    "void CLOSE()\n{\n}\n";

struct HeldFloatsTest : ProgramTest, ::testing::WithParamInterface<Backend> {
    BackendSelection backend;

    void SetUp() override
    {
        backend.select(GetParam());
        openProgram({nativeRecord("int echoFloat(float v)", echoFloat)});
        buildClean(kProgram);
    }
    void TearDown() override
    {
        closeProgram();
        backend.restore();
    }
    std::string runLoop(float x, int k, bool* faulted)
    {
        clearRunError();
        setScriptLineBudget(lineBudgetFor(GetParam()));
        runProgramOpen(machine);
        echoed.clear();
        global("x")->floatValue = x;
        global("k")->intValue = k;
        runScriptInt(loop(), nullptr);
        setScriptLineBudget(-1);
        *faulted = pendingRunError.load() != nullptr;
        clearRunError();
        return echoed;
    }
};

// What only native code has is checked on native code alone.
struct HeldFloatsNativeCodeTest : HeldFloatsTest {};

TEST_P(HeldFloatsNativeCodeTest, TheDeepStatementIsNativeCode)
{
    const ScriptLine& body = line(2);
    EXPECT_EQ(body.kind, TYPE_OPGENERATED);
    EXPECT_NE(body.fragment, nullptr);
    EXPECT_EQ(line(3).kind, TYPE_MERGED);
    // The held code's NaN test of its result: ucomiss xmm0, xmm0; jp.
    const uint8_t nanTest[] = {0x0F, 0x2E, 0xC0, 0x0F, 0x8A};
    const auto* code = static_cast<const uint8_t*>(body.fragment);
    bool held = false;
    for (int p = 0; p + 5 <= body.fragmentLength && !held; p++) held = std::memcmp(code + p, nanTest, 5) == 0;
    EXPECT_TRUE(held);
}

// e after `steps` steps of the loop, worked out in floats in the
// statement's order, each step rounded.
float stepped(float x, float d, int steps)
{
    float e = 3.0f;
    for (int i = 0; i < steps; i++) {
        float t = x * 0.5f + static_cast<float>(i);
        t = t * 0.25f + d;
        t = t * x + e * 0.125f;
        t = t * 1.5f + x;
        t = t / 7.0f + d;
        e = t;
    }
    return e;
}

std::string printed(float d, float e)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g\n%g\n", static_cast<double>(d), static_cast<double>(e));
    return text;
}

TEST_P(HeldFloatsTest, EveryBackEndPrintsTheSameValues)
{
    bool faulted = true;
    EXPECT_EQ(runLoop(0.1f, 0, &faulted), printed(2.5f, stepped(0.1f, 2.5f, 6))) << backendName(GetParam());
    EXPECT_FALSE(faulted);
    EXPECT_EQ(global("e")->floatValue, stepped(0.1f, 2.5f, 6)) << backendName(GetParam());
    EXPECT_EQ(runLoop(-7.75f, 1, &faulted), printed(-1.25f, stepped(-7.75f, -1.25f, 6))) << backendName(GetParam());
    EXPECT_FALSE(faulted);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(runLoop(nan, 0, &faulted), "2.5\nnan\n") << backendName(GetParam());  // the slow side
    EXPECT_FALSE(faulted);
}

// v[9] is refused and reads 0, so d is 1. The trees go on with the error
// pending and print; the lowered back ends (op lists and native code alike)
// end the frame's run after the step whose read was refused, the held
// statement of that step done.
TEST_P(HeldFloatsTest, ARefusedReadBeforeTheStatementIsPendingThroughIt)
{
    bool faulted = false;
    const std::string out = runLoop(0.1f, 9, &faulted);
    EXPECT_TRUE(faulted) << backendName(GetParam());
    EXPECT_EQ(global("d")->floatValue, 1.0f);
    if (GetParam() == Backend::Trees) {
        EXPECT_EQ(out, printed(1.0f, stepped(0.1f, 1.0f, 6)));
        EXPECT_EQ(global("e")->floatValue, stepped(0.1f, 1.0f, 6));
    } else {
        EXPECT_EQ(out, "") << backendName(GetParam());
        EXPECT_EQ(global("e")->floatValue, stepped(0.1f, 1.0f, 1)) << backendName(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, HeldFloatsTest, allBackends(), backendParamName);
INSTANTIATE_TEST_SUITE_P(Backends, HeldFloatsNativeCodeTest, ::testing::Values(Backend::NativeCode), backendParamName);

}  // namespace
