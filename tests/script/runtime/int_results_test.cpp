// The int result of an int native keeps every bit where it goes to an int:
// assigned to an int variable (also in a for loop's body, which op lists
// step inside the interpreter) and passed to an int parameter of another
// native. A float holds only 24 bits, so a value above 2^24 would round and
// INT_MAX would come back as INT_MIN if the result went through one. Run on
// every back end: the trees, op lists (line by line and stepped) and native
// code; a native given the program only runs from the trees.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/script/runtime/backend_fixture.h"
#include "tests/script/runtime/program_fixture.h"

namespace {

// Values no float holds exactly, and the two ends of the range.
constexpr int32_t kBigInts[] = {16777217, INT_MAX, INT_MIN, -16777219, 2147483583};
constexpr int kBigIntCount = static_cast<int>(sizeof kBigInts / sizeof kBigInts[0]);

int32_t bigInt(ScriptVariable* params)
{
    const int32_t which = params[0].intValue;
    return which >= 0 && which < kBigIntCount ? kBigInts[which] : 0;
}

int32_t bigIntOfProgram(ScriptVariable* params, ScriptMachine*) { return bigInt(params); }

const char* const kProgram =
    "int a;\n"
    "int b;\n"
    "int c;\n"
    "int d;\n"
    "int e;\n"
    "int i;\n"
    "int n = 3;\n"
    "int p;\n"
    "int z = 1;\n"
    "float f;\n"
    "void OPEN()\n{\n}\n"
    "void LOOP()\n"
    "{\n"
    "a = bigInt(0);\n"
    "b = bigInt(1);\n"
    "c = bigInt(2);\n"
    "d = bigInt(3);\n"
    "p = bigInt(z*(z*(z*(z*(z*(z*(z*4)))))));\n"
    "f = bigInt(0);\n"
    "for (i = 0; i < n; i++)\n"
    "{\n"
    "e = bigInt(4);\n"
    "}\n"
    "echoInt(bigInt(0));\n"
    "echoInt(bigInt(1));\n"
    "echoInt(bigInt(2));\n"
    "echoInt(bigInt(4));\n"
    "}\n"
    "void CLOSE()\n{\n}\n";

struct IntResultTest : ProgramTest, ::testing::WithParamInterface<Backend> {
    BackendSelection backend;

    void SetUp() override
    {
        backend.select(GetParam());
        ScriptBinding program = {kBindingNative, "int bigIntOfProgram(int which)", nullptr, nullptr, nullptr, nullptr,
                                 bigIntOfProgram};
        openProgram(
            {nativeRecord("int echoInt(int v)", echoInt), nativeRecord("int bigInt(int which)", bigInt), program});
    }
    void TearDown() override
    {
        closeProgram();
        backend.restore();
    }

    // Lines of LOOP() that run lowered on this back end.
    int loweredLines() const { return loweredLineCount(loop()); }

    std::string runLoop()
    {
        echoed.clear();
        setScriptLineBudget(lineBudgetFor(GetParam()));
        runProgramLoop(machine);
        setScriptLineBudget(-1);
        return echoed;
    }
};

TEST_P(IntResultTest, AssignedAndPassedIntResultsKeepEveryBit)
{
    buildClean(kProgram);
    if (GetParam() != Backend::Trees) {
        EXPECT_GT(loweredLines(), 0) << backendName(GetParam());
    }
    const std::string printed = runLoop();
    EXPECT_EQ(global("a")->intValue, 16777217) << backendName(GetParam());
    EXPECT_EQ(global("b")->intValue, INT_MAX) << backendName(GetParam());
    EXPECT_EQ(global("c")->intValue, INT_MIN) << backendName(GetParam());
    EXPECT_EQ(global("d")->intValue, -16777219) << backendName(GetParam());
    EXPECT_EQ(global("e")->intValue, 2147483583) << backendName(GetParam());
    // An argument too deep for the FPU stack: native code takes its cell form.
    EXPECT_EQ(global("p")->intValue, 2147483583) << backendName(GetParam());
    // A float target still gets the nearest float.
    EXPECT_EQ(global("f")->floatValue, 16777216.0f) << backendName(GetParam());
    EXPECT_EQ(printed, "16777217\n2147483647\n-2147483648\n2147483583\n") << backendName(GetParam());
}

// A native given the program has no op-list or native-code form: its line
// runs from the trees on every back end, and its result stays exact too.
TEST_P(IntResultTest, ProgramNativeResultsKeepEveryBit)
{
    buildClean(
        "int a;\nint b;\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\na = bigIntOfProgram(1);\nb = bigIntOfProgram(4);\n"
        "echoInt(bigIntOfProgram(0));\n}\nvoid CLOSE()\n{\n}\n");
    EXPECT_EQ(runLoop(), "16777217\n") << backendName(GetParam());
    EXPECT_EQ(global("a")->intValue, INT_MAX) << backendName(GetParam());
    EXPECT_EQ(global("b")->intValue, 2147483583) << backendName(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Backends, IntResultTest, allBackends(), backendParamName);

}  // namespace
