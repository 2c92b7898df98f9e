// Native code keeps an int value in EAX from one template to the next where
// the first stores it to the cell the second loads: `b[a[i]]` reads a[i]
// into a temporary and indexes b with it, `b[a[i] - k]` subtracts k from it
// and indexes b with the difference, with no reload in between. When the read of a[i] is refused (the index error is
// then pending for the rest of the statement), the statement goes on with 0
// for it on the fault side as on the read side, as every back end does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/script/runtime/backend_fixture.h"
#include "tests/script/runtime/program_fixture.h"

namespace {

const char* const kProgram =
    "int a[4];\n"
    "int b[4];\n"
    "int i;\n"
    "int k;\n"
    "int n;\n"
    "void OPEN()\n{\n"
    "a[0] = 2;\n"
    "b[0] = 5;\n"
    "b[1] = 6;\n"
    "b[2] = 7;\n"
    "b[3] = 8;\n"
    "k = -1;\n"
    "}\n"
    "void LOOP()\n{\n"
    "n = b[a[i]];\n"
    "echoInt(n);\n"
    "n = b[a[i] - k];\n"
    "echoInt(n);\n"
    "}\n"
    "void CLOSE()\n{\n}\n";

// Whether code stores EAX to a cell and loads the same cell right after.
bool reloadsAStore(const uint8_t* code, int length)
{
    for (int p = 0; p + 18 <= length; p++)
        if (code[p] == 0xA3 && code[p + 9] == 0xA1 && std::memcmp(code + p + 1, code + p + 10, 8) == 0) return true;
    return false;
}

struct HeldValuesTest : ProgramTest, ::testing::WithParamInterface<Backend> {
    BackendSelection backend;

    void SetUp() override
    {
        backend.select(GetParam());
        openProgram({nativeRecord("int echoInt(int v)", echoInt)});
        buildClean(kProgram);
    }
    void TearDown() override
    {
        closeProgram();
        backend.restore();
    }
    std::string runLoop(int index, bool* faulted)
    {
        clearRunError();
        setScriptLineBudget(lineBudgetFor(GetParam()));
        runProgramOpen(machine);
        echoed.clear();
        global("i")->intValue = index;
        runScriptInt(loop(), nullptr);
        setScriptLineBudget(-1);
        *faulted = pendingRunError.load() != nullptr;
        clearRunError();
        return echoed;
    }
};

// What only native code has is checked on native code alone.
struct HeldValuesNativeCodeTest : HeldValuesTest {};

TEST_P(HeldValuesNativeCodeTest, TheStatementHoldsItsIntsInARegister)
{
    const ScriptLine& statement = line(0);
    ASSERT_EQ(statement.kind, TYPE_OPGENERATED);
    ASSERT_NE(statement.fragment, nullptr);
    EXPECT_FALSE(reloadsAStore(static_cast<const uint8_t*>(statement.fragment), statement.fragmentLength));
}

// a[0] is 2, so b[2] and b[2 - -1] are read; a[9] is refused and reads 0,
// so b[0] (whose index EAX holds from the fault side) and b[0 - -1].
TEST_P(HeldValuesTest, ARefusedReadInsideTheStatementGoesOnWithZero)
{
    struct Case {
        int index;
        const char* printed;
        bool fault;
    };
    const Case cases[] = {{0, "7\n8\n", false}, {9, "5\n6\n", true}, {-1, "5\n6\n", true}};
    for (const Case& c : cases) {
        bool faulted = !c.fault;
        EXPECT_EQ(runLoop(c.index, &faulted), c.printed) << "i=" << c.index << " on " << backendName(GetParam());
        EXPECT_EQ(faulted, c.fault) << "i=" << c.index << " on " << backendName(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, HeldValuesTest, allBackends(), backendParamName);
INSTANTIATE_TEST_SUITE_P(Backends, HeldValuesNativeCodeTest, ::testing::Values(Backend::NativeCode), backendParamName);

}  // namespace
