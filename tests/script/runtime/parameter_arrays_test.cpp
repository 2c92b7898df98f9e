// Int and float parameter arrays are checked against the array their cell is
// bound to when the element is read or stored, on every back end: the trees,
// op lists (line by line and stepped inside the interpreter) and native code.
// A parameter cell takes its caller's array and element count at each call,
// so its bound is never the one it had when the function was compiled.
//
// The language's parameter lists declare no arrays (a program cannot pass one
// by name), so the cells are made the way a host makes them: the function is
// parsed with int parameters, the two array cells are retyped before the link
// compiles it, and each run binds them to arrays of their own size on the
// heap (outside them ASan sees any stray access).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/script/runtime/backend_fixture.h"
#include "tests/script/runtime/program_fixture.h"

namespace {

// Reads and stores of both parameter arrays at index k, a += on the int
// array, and a for loop that stores 1..n into pf[0..n-1] (its body is one
// lowered line: stepped inside the interpreter without a line budget).
const char* const kProgram =
    "int i;\n"
    "float got;\n"
    "void f(int pa,int pf,int k,int n)\n"
    "{\n"
    "pa[k] = 70 + k;\n"
    "pa[k] += 1;\n"
    "pf[k] = k * 0.5;\n"
    "got = pa[k] + pf[k];\n"
    "echoFloat(got);\n"
    "for (i = 0; i < n; i++)\n"
    "{\n"
    "pf[i] = i + 1;\n"
    "}\n"
    "echoFloat(pf[n - 1]);\n"
    "}\n"
    "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";

struct ParameterArrayTest : ProgramTest, ::testing::WithParamInterface<Backend> {
    BackendSelection backend;
    ScriptFunction* f = nullptr;

    void SetUp() override
    {
        backend.select(GetParam());
        openProgram({nativeRecord("int echoFloat(float v)", echoFloat)});
        ASSERT_TRUE(compileScriptText(machine, kProgram)) << messages();
        f = named("f");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->paramCount, 4);
        f->params[0].type = kVarIntArray;
        f->params[1].type = kVarFloatArray;
        ASSERT_TRUE(linkScriptProgram(machine, table, &extra)) << messages();
        ASSERT_EQ(messages(), "");
    }
    void TearDown() override
    {
        if (f != nullptr)
            for (int k = 0; k < 2; k++) {
                f->params[k].intData = nullptr;
                f->params[k].floatData = nullptr;
                f->params[k].count = -1;
            }
        closeProgram();
        backend.restore();
    }

    // Lines of f that run lowered on this back end.
    int loweredLines() const { return loweredLineCount(f); }

    // Binds the cells to `ints` and `floats` (count x rows elements each) and
    // runs f(k, n); returns what it printed and whether a run error was raised.
    std::string run(int32_t* ints, float* floats, int count, int rows, int k, int n, bool* faulted)
    {
        for (int c = 0; c < 2; c++) {
            f->params[c].intData = c == 0 ? ints : nullptr;
            f->params[c].floatData = c == 1 ? floats : nullptr;
            f->params[c].count = count;
            f->params[c].rowLength = rows;
        }
        f->params[2].intValue = k;
        f->params[3].intValue = n;
        echoed.clear();
        clearRunError();
        setScriptLineBudget(lineBudgetFor(GetParam()));
        runScriptInt(f, nullptr);
        setScriptLineBudget(-1);
        *faulted = pendingRunError.load() != nullptr;
        clearRunError();
        return echoed;
    }
};

TEST_P(ParameterArrayTest, IndexesInsideTheBoundArrayAreReadAndStored)
{
    if (GetParam() != Backend::Trees) {
        EXPECT_GT(loweredLines(), 0) << backendName(GetParam());
    }
    auto ints = std::make_unique<int32_t[]>(4);
    auto floats = std::make_unique<float[]>(4);
    bool faulted = true;
    EXPECT_EQ(run(ints.get(), floats.get(), 4, 1, 3, 4, &faulted), "75.5\n4\n") << backendName(GetParam());
    EXPECT_FALSE(faulted);
    EXPECT_EQ(ints[3], 74);
    EXPECT_EQ(floats[0], 1.0f);
    EXPECT_EQ(floats[3], 4.0f);
}

// An index just past the array, a negative one, and an index the previous
// binding allowed after the cell was bound to a shorter array: nothing is
// stored, reads give 0 and the run error is raised.
TEST_P(ParameterArrayTest, IndexesOutsideTheBoundArrayAreRefused)
{
    struct Case {
        int count, rows, k, n;
    };
    const Case cases[] = {{4, 1, 4, 4}, {4, 1, -1, 4}, {4, 1, 3, 5}, {2, 1, 3, 2}, {2, 3, 6, 6}};
    for (const Case& c : cases) {
        const int elements = c.count * c.rows;
        // The storage is exactly the array: ASan reports any access past it.
        auto ints = std::make_unique<int32_t[]>(static_cast<size_t>(elements));
        auto floats = std::make_unique<float[]>(static_cast<size_t>(elements));
        bool faulted = false;
        run(ints.get(), floats.get(), c.count, c.rows, c.k, c.n, &faulted);
        EXPECT_TRUE(faulted) << backendName(GetParam()) << " k=" << c.k << " n=" << c.n << " elements=" << elements;
        if (c.k >= 0 && c.k < elements) {
            EXPECT_EQ(ints[static_cast<size_t>(c.k)], 71 + c.k);
        }
    }
}

// A two-dimensional array passed to the cell is indexed flat over all its rows.
TEST_P(ParameterArrayTest, TwoDimensionalArraysAreBoundOverAllTheirRows)
{
    auto ints = std::make_unique<int32_t[]>(6);
    auto floats = std::make_unique<float[]>(6);
    bool faulted = true;
    EXPECT_EQ(run(ints.get(), floats.get(), 2, 3, 5, 6, &faulted), "78.5\n6\n") << backendName(GetParam());
    EXPECT_FALSE(faulted);
    EXPECT_EQ(ints[5], 76);
}

INSTANTIATE_TEST_SUITE_P(Backends, ParameterArrayTest, allBackends(), backendParamName);

}  // namespace
