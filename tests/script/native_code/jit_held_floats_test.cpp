// Float statements of the cell form held in SSE registers: each statement of
// a table is emitted in the held form and in the cell form, both run over a
// table of operand values (ints at and past the exact range of a float, NaN,
// infinities, subnormals, zero divisors) and the stored bits compared: they
// must be the same for every input, the slow side taken or not.
#include "script/native_code/jit_held_floats.h"

#include "tests/script/runtime/token_fixture.h"

#include <bit>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "script/runtime/expr_eval.h"
#include "script/runtime/run_script.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"
#include "tests/script/native_code/jit_run_helper.h"

namespace {

struct JitHeldFloatsTest : TokenFixture {
    std::vector<ScriptExprNode*> trees;
    uint8_t code[kJitFragmentBufferSize];
    enum { kA = 12, kC = 13, kI = 14, kJ = 15, kD = 16 };

    void SetUp() override
    {
        TokenFixture::SetUp();
        installScriptRuntime();
        clearRunError();
        allocJitTestTemps(function);
        ScriptVariable* l = function->locals;
        setVar(&l[kA], "a", kVarFloat);
        setVar(&l[kC], "c", kVarFloat);
        setVar(&l[kI], "i", kVarInt);
        setVar(&l[kJ], "j", kVarInt);
        setVar(&l[kD], "d", kVarFloat);
        function->localCount = 17;
        currentScriptFunction = function;
    }
    void TearDown() override
    {
        for (ScriptExprNode* t : trees) freeExprTree(t);
        currentScriptFunction = nullptr;
        clearRunError();
        TokenFixture::TearDown();
    }
    ScriptVariable& local(int i) { return function->locals[i]; }

    ScriptExprNode* tree(const char* source)
    {
        function->nativeLevel = 1;
        function->stackFormAllowed = 0;
        std::string text;
        for (const char* p = source; *p != '\0'; p++)
            if (*p != ' ') text += *p;
        ScriptExprNode* node = buildScalarExpr(function, translateExpression(function, text.c_str()));
        annotateExpr(function, 0, node);
        trees.push_back(node);
        return node;
    }
    // The line's code in one form; -1 when the held form does not apply.
    int emit(ScriptLine* line, bool held)
    {
        function->boolTempCount = function->intTempCount = function->floatTempCount = 0;
        JitBuffer b{code, static_cast<int32_t>(sizeof code), false};
        const int end = held ? emitAssignHeld(function, line, &b, 0, line->exprA)
                             : emitAssignCells(function, line, &b, 0, line->exprA);
        EXPECT_FALSE(b.failed);
        return b.failed ? -1 : end;
    }
    // The bits the value's code leaves in float temporary 0, in either form.
    uint32_t valueBits(ScriptExprNode* node, bool held)
    {
        function->boolTempCount = function->intTempCount = function->floatTempCount = 0;
        function->floatTemps[0] = -7.0f;
        JitBuffer b{code, static_cast<int32_t>(sizeof code), false};
        const int end =
            held ? emitValueHeld(function, &b, 0, node) : emitFloatExprCells(function, nullptr, &b, 0, node);
        EXPECT_FALSE(b.failed);
        EXPECT_GT(end, 0);
        if (b.failed || end <= 0) return 0;
        const int count = function->floatTempCount;
        JitFragment fragment(code, static_cast<size_t>(end));
        fragment.run();
        function->floatTempCount = count;
        return std::bit_cast<uint32_t>(function->floatTemps[0]);
    }
    // Runs the code and returns the bits of the target cell (x, an int, or d).
    uint32_t run(int end, const ScriptLine& line)
    {
        JitFragment fragment(code, static_cast<size_t>(end));
        const int before = fpuDepth();
        fragment.run();
        EXPECT_TRUE(registersKept(false));
        EXPECT_EQ(fpuDepth(), before);
        if (line.exprC->intCell != nullptr) return static_cast<uint32_t>(*line.exprC->intCell);
        return std::bit_cast<uint32_t>(*line.exprC->floatCell);
    }
};

struct Inputs {
    float a, c;
    int32_t i, j;
};

TEST_F(JitHeldFloatsTest, HeldStatementsStoreTheTemplateFormsBitsForEveryInput)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const Inputs inputs[] = {
        {2.5f, -1.25f, 3, 7},
        {0.1f, 3.0e-8f, 16777216, -16777216},   // the exact range's ends
        {1.0e-10f, 0.5f, 16777217, -16777217},  // one past them: the slow side
        {0.75f, 1.0f / 3.0f, 2147483647, -2147483647 - 1},
        {1.0e-38f, 1.0e-7f, 0, 1},  // results below the normal range
        {tiny, 3.0f, -3, 0},        // a zero divisor
        {inf, -inf, 5, -5},
        {nan, 1.5f, 2, 9},
        {3.4e38f, 3.4e38f, 1000001, 999999},  // sums and products past the largest float
        {-0.0f, 0.0f, -1, 33554431},
    };
    struct Case {
        const char* target;
        const char* value;
    };
    const Case cases[] = {
        {"d", "a + c"},
        {"d", "a - c"},
        {"d", "a * c"},
        {"d", "a / c"},
        {"d", "i * 0.5 + j * 0.25"},
        {"d", "a * 2 - i"},
        {"d", "d + a"},
        {"d", "i + j"},
        {"d", "i * j"},
        {"d", "i / j"},
        {"d", "a / i"},
        {"d", "i - a - c + j"},
        {"d", "(a + c) * (i - j) / (a * c + 1)"},
        {"d", "a - (c - (i - (j - (a - (c - (i - j))))))"},
        {"x", "a * c"},
        {"x", "i * 0.5 + a"},
        {"x", "i / j"},
        {"d", "a + 16777216"},
        {"d", "c * 0.1 + 1.5 - a"},
    };
    for (const Case& k : cases) {
        ScriptLine line{};
        line.exprC = tree(k.target);
        line.exprA = tree(k.value);
        ASSERT_TRUE(jitHeldFloatForm(line.exprA)) << k.value;
        for (const Inputs& in : inputs) {
            std::ostringstream what;
            what << k.target << " = " << k.value << " with a=" << in.a << " c=" << in.c << " i=" << in.i
                 << " j=" << in.j;
            local(kA).floatValue = in.a;
            local(kC).floatValue = in.c;
            local(kI).intValue = in.i;
            local(kJ).intValue = in.j;
            local(kD).floatValue = 1.25f;
            local(0).intValue = 4;
            const int cellEnd = emit(&line, false);
            ASSERT_GE(cellEnd, 0) << what.str();
            const uint32_t want = run(cellEnd, line);
            local(kD).floatValue = 1.25f;
            local(0).intValue = 4;
            const int heldEnd = emit(&line, true);
            ASSERT_GE(heldEnd, 0) << what.str();
            EXPECT_EQ(run(heldEnd, line), want) << what.str();
            // The value alone, into float temporary 0 (element stores take it from there).
            const uint32_t value = valueBits(line.exprA, false);
            EXPECT_EQ(valueBits(line.exprA, true), value) << what.str();
            EXPECT_EQ(function->floatTempCount, 1);
        }
    }
}

// The held side writes no temporary: only the target changes, while the
// slow side (here with an int past 2^24, and with a NaN) works through them.
TEST_F(JitHeldFloatsTest, OnlyTheTargetIsStored)
{
    ScriptLine line{};
    line.exprC = tree("d");
    line.exprA = tree("(i * 0.5 + j * 0.25) * (a - c)");
    struct Run {
        int32_t i;
        float a;
        bool tempsKept;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Run r : {Run{6, 2.0f, true}, Run{16777217, 2.0f, false}, Run{6, nan, false}}) {
        local(kA).floatValue = r.a;
        local(kC).floatValue = 0.5f;
        local(kI).intValue = r.i;
        local(kJ).intValue = 4;
        const int end = emit(&line, true);
        ASSERT_GT(end, 0);
        for (int t = 0; t < kJitTempCells; t++) function->floatTemps[t] = -3.0f;
        const float want = (static_cast<float>(r.i) * 0.5f + 1.0f) * (r.a - 0.5f);
        const float got = std::bit_cast<float>(run(end, line));
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got));
        } else EXPECT_EQ(got, want) << r.i;
        bool kept = true;
        for (int t = 0; t < kJitTempCells; t++) kept = kept && function->floatTemps[t] == -3.0f;
        EXPECT_EQ(kept, r.tempsKept) << "i=" << r.i << " a=" << r.a;
    }
}

TEST_F(JitHeldFloatsTest, ConstructsWithoutAHeldFormAreLeftToTheCellForm)
{
    const char* const values[] = {
        "a",          "i",          "3",      "a % c",        "arr[i] + a",
        "nat(a) + 1", "sin(a) * 2", "i << 2", "a + 33554433", "a+(c+(a+(c+(a+(c+(a+(c+(a+c))))))))"};  // nine registers
    for (const char* v : values) {
        ScriptLine line{};
        line.exprC = tree("d");
        line.exprA = tree(v);
        EXPECT_FALSE(jitHeldFloatForm(line.exprA)) << v;
        JitBuffer b{code, static_cast<int32_t>(sizeof code), false};
        EXPECT_EQ(emitAssignHeld(function, &line, &b, 0, line.exprA), -1) << v;
        EXPECT_FALSE(b.failed) << v;
    }
}

}  // namespace
