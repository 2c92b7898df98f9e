// Native expression and condition emitters: expression trees built from token
// text are emitted, run as fragments in sealed executable memory and compared
// with the tree evaluators, except where native code differs by design (the
// FPU's rounding paths, its own sine for int arguments, the fast sine's
// rounded quadrant, NaN in ordered comparisons), which is asserted as such.
#include "script/native_code/jit_emit.h"

#include "tests/script/runtime/token_fixture.h"

#include <cmath>
#include <limits>
#include <vector>

#include "script/runtime/expr_eval.h"
#include "script/runtime/run_script.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"
#include "script/trees/script_arith.h"
#include "tests/script/native_code/jit_run_helper.h"

namespace {

float halfNative(ScriptVariable* params) { return params[0].floatValue * 0.5f; }
int32_t tripleNative(ScriptVariable* params) { return params[0].intValue * 3; }
// Packs two descriptor fields into one number so that a single return value proves both arrived:
// type 7 with structure index 4 gives 704.
int32_t structNative(ScriptVariable* params) { return params[0].type * 100 + params[0].structIndex; }

// A test builds a tree with value() or condition(), and one of the four form helpers emits it at
// offset 0 of `code`, runs it and returns the result for comparison. The emitted code reads and
// writes the live variables of `function`, so values must be set before run(), while a tree may be
// built before or after its variables change.
struct JitEmitTest : TokenFixture {
    // Roots that TearDown frees. A tree linked under a hand-made parent must lose its own entry
    // here, because it is then released through that parent and would otherwise be freed twice.
    std::vector<ScriptExprNode*> trees;
    // One buffer serves all emissions of a test; each new emission from offset 0 overwrites the
    // previous code, so bytes have to be run or inspected before the next one.
    uint8_t code[kJitFragmentBufferSize];
    // Its address is baked into the store that ends a stack-form fragment, so it must outlive the
    // run; a fixture member does.
    float stackResult = 0.0f;
    ScriptFunction* structCallee = nullptr;

    // Slots in function->locals, placed after those the SetUp code uses by plain number (0 to 11).
    // Adding one means raising localCount in SetUp too.
    enum { kA = 12, kC = 13, kI = 14, kJ = 15, kK = 16, kN = 17 };

    // The base SetUp runs first because everything below fills in the function, machine and
    // variables it provides. Values are mostly exact binary fractions and distinct numbers, so
    // that a wrong cell or a rounding step shows up in an exact comparison.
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
        setVar(&l[kK], "k", kVarInt);
        setVar(&l[kN], "n", kVarFloat);
        // One more than kN, the highest slot in use.
        function->localCount = 18;
        l[kA].floatValue = 2.5f;
        l[kC].floatValue = -1.25f;
        l[kI].intValue = 3;
        l[kJ].intValue = 7;
        l[kK].intValue = -4;
        // Reserved for the test of ordered comparisons; no other expression reads n, since NaN
        // would spoil comparisons with the evaluator.
        l[kN].floatValue = std::numeric_limits<float>::quiet_NaN();
        l[0].intValue = 5;        // x
        l[1].intValue = 2;        // y
        l[2].floatValue = 0.75f;  // f
        l[3].intData = static_cast<int32_t*>(std::calloc(10, 4));
        // Elements are 1, 11, 21 up to 91. None is zero, so a guarded read that yields 0 can't be
        // mistaken for a real element.
        for (int e = 0; e < 10; e++) l[3].intData[e] = e * 10 + 1;
        l[11].floatData = static_cast<float*>(std::calloc(5, 4));
        // Steps of 0.5 from 0.25 are exact in float: fa[1] is 0.75, fa[2] is 1.25 and fa[4] is
        // 2.25.
        for (int e = 0; e < 5; e++) l[11].floatData[e] = static_cast<float>(e) * 0.5f + 0.25f;
        l[5].count = 8;
        l[5].text = static_cast<char*>(std::calloc(8, 1));
        // Six bytes with the terminator; the remaining two stay zero from calloc and still count
        // as elements. The byte 0xE9 is above 127, so s[1] would differ between a signed and an
        // unsigned load.
        std::memcpy(l[5].text, "h\xE9llo", 6);
        // A structure takes 11 four-byte cells here. Int and float fields share that one block,
        // which is why both data pointers get the same address.
        l[6].intData = static_cast<int32_t*>(std::calloc(11, 4));
        l[6].floatData = reinterpret_cast<float*>(l[6].intData);
        l[6].floatData[0] = 4.5f;  // b.mass
        l[6].intData[1] = 9;       // b.id
        // Three structures of 11 cells each, back to back: field f of element e sits at cell e *
        // 11 + f, so bodies[2].id is cell 23 and holds 42.
        l[8].intData = static_cast<int32_t*>(std::calloc(33, 4));
        l[8].floatData = reinterpret_cast<float*>(l[8].intData);
        for (int e = 0; e < 3; e++) {
            l[8].floatData[e * 11] = 1.5f + static_cast<float>(e);  // bodies[e].mass
            l[8].intData[e * 11 + 1] = 40 + e;                      // bodies[e].id
        }
        function->params[0].intValue = 6;
        function->params[1].floatValue = 1.5f;
        machine->globals[0].intValue = 12;
        machine->globals[2].floatData = static_cast<float*>(std::calloc(8, 4));
        // garr holds 100 to 107, so garr[j - 5] with j = 7 reads 102.
        for (int e = 0; e < 8; e++) machine->globals[2].floatData[e] = 100.0f + static_cast<float>(e);
        named("nat")->floatRoutine = halfNative;
        ScriptFunction* inat = addFunction("inat", 1, false);
        inat->nativeKind = 1;
        inat->params[0].type = kVarInt;
        inat->intRoutine = tripleNative;
        structCallee = addFunction("snat", 1, false);
        structCallee->nativeKind = 1;
        structCallee->params[0].type = kVarStruct;
        structCallee->intRoutine = structNative;
        currentScriptFunction = function;
    }
    // Trees hold pointers to variable cells, so they are released before the base class takes the
    // function and its variables down. The global function pointer and any run error are cleared
    // so that nothing carries over into the next test.
    void TearDown() override
    {
        for (ScriptExprNode* t : trees) freeExprTree(t);
        currentScriptFunction = nullptr;
        clearRunError();
        TokenFixture::TearDown();
    }

    // Linear search by exact name that returns null if nothing matches. Callers use the result at
    // once, so the name has to exist.
    ScriptFunction* named(const char* name)
    {
        for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next)
            if (std::strcmp(f->name, name) == 0) return f;
        return nullptr;
    }
    ScriptVariable& local(int i) { return function->locals[i]; }
    // Resets the permissions that building a tree can withdraw; tan, for one, leaves
    // stackFormAllowed at 0. After value() or condition() these fields therefore describe the tree
    // built last and no earlier one.
    void prepare()
    {
        function->nativeLevel = 1;
        function->stackFormAllowed = 1;
        function->callLimit = 2;
        function->callCount = 0;
    }
    // Statement texts reach the translator without blanks.
    std::string packed(const char* source)
    {
        std::string text;
        for (const char* p = source; *p != '\0'; p++)
            if (*p != ' ') text += *p;
        return text;
    }
    // Translates the text, builds the tree and annotates it, in that order, then hands the root to
    // `trees`. Callers check function->nativeLevel afterwards to learn whether native code is
    // still permitted for it.
    ScriptExprNode* value(const char* source)
    {
        prepare();
        ScriptExprNode* node = buildScalarExpr(function, translateExpression(function, packed(source).c_str()));
        annotateExpr(function, 0, node);
        trees.push_back(node);
        return node;
    }
    // The counterpart of value() for comparisons and their && and || combinations, with its own
    // translator and builder but the same annotation and ownership.
    ScriptExprNode* condition(const char* source)
    {
        prepare();
        ScriptExprNode* node = buildConditionExpr(function, translateCondition(function, packed(source).c_str()));
        annotateExpr(function, 0, node);
        trees.push_back(node);
        return node;
    }
    // Rewinds only the counters, not the cells' contents. The emitters take temporaries from the
    // current count upwards, so without this the result would not land in cell 0, where the
    // helpers read it.
    void resetTemps() { function->boolTempCount = function->intTempCount = function->floatTempCount = 0; }
    // Returns a fresh descriptor over the whole of `code` with `failed` cleared, so an earlier
    // failure doesn't leak into the next emission.
    JitBuffer buffer() { return JitBuffer{code, static_cast<int32_t>(sizeof code), false}; }

    // Runs code[0, end) as a fragment; the fragment must keep registers and FPU depth.
    int32_t run(int end, bool callsNative)
    {
        JitFragment fragment(code, static_cast<size_t>(end));
        const int before = fpuDepth();
        const int32_t eax = fragment.run();
        EXPECT_TRUE(registersKept(callsNative));
        EXPECT_EQ(fpuDepth(), before);
        return eax;
    }
    // Cell form: every intermediate lives in a temporary, and with no destination given (the null
    // argument) the root's result goes to floatTemps[0]. A count other than 1 afterwards means the
    // emitter lost or leaked a temporary.
    float floatCells(ScriptExprNode* node, bool calls = false)
    {
        resetTemps();
        JitBuffer b = buffer();
        const int end = emitFloatExprCells(function, nullptr, &b, 0, node);
        EXPECT_FALSE(b.failed);
        EXPECT_EQ(function->floatTempCount, 1);  // one past the result
        EXPECT_EQ(function->intTempCount, 0);
        // Incomplete code must not be run. Infinity matches none of the expected values, so the
        // caller's comparison fails as well.
        if (b.failed) return std::numeric_limits<float>::infinity();
        run(end, calls);
        return function->floatTemps[0];
    }
    // Stack form: the value stays on the FPU stack and no temporary may remain claimed at the end,
    // so both counters must be 0.
    float floatStack(ScriptExprNode* node, bool calls = false)
    {
        resetTemps();
        JitBuffer b = buffer();
        int end = emitFloatExprStack(function, &b, 0, node);
        // The expression leaves its value on the FPU stack; this store rounds it to float and
        // takes it off again, without which the depth check in run() would fail.
        end = emitTemplate(function, &b, end, JIT_SSTOREF, {&stackResult});
        EXPECT_FALSE(b.failed);
        EXPECT_EQ(function->floatTempCount, 0);
        EXPECT_EQ(function->intTempCount, 0);
        if (b.failed) return std::numeric_limits<float>::infinity();
        run(end, calls);
        return stackResult;
    }
    // Int form: the result lands in intTemps[0]. On a failed emission INT32_MAX comes back instead
    // of running partial code.
    int32_t intCells(ScriptExprNode* node, bool calls = false)
    {
        resetTemps();
        JitBuffer b = buffer();
        const int end = emitIntExprCells(function, &b, 0, node);
        EXPECT_FALSE(b.failed);
        EXPECT_EQ(function->intTempCount, 1);
        if (b.failed) return INT32_MAX;
        run(end, calls);
        return function->intTemps[0];
    }
    // Emits with a last argument of 5, a value that, unlike -1, makes the code end by loading the
    // outcome, so run() returns 0 or 1 in eax. A failed emission yields -1, which is neither.
    int32_t cond(ScriptExprNode* node)
    {
        resetTemps();
        JitBuffer b = buffer();
        const int end = emitCondition(function, &b, 0, node, 5);
        EXPECT_FALSE(b.failed);
        EXPECT_EQ(function->boolTempCount, 0);
        if (b.failed) return -1;
        return run(end, false);
    }
};

// ---- float values -----------------------------------------------------------------------

struct FloatCase {
    const char* source;
    float tolerance;  // 0: exact in both forms
    bool calls;
};

// Native calls inside expressions, with their values computed here (the tree
// evaluator reaches natives through the run entries, which this fixture does
// not link).
struct CallCase {
    const char* source;
    // Compared with EXPECT_EQ, so a new row needs a value that float represents exactly.
    float expected;
};

// Each expression goes through the evaluator once and through both float forms. Rows that need a
// division, a root or a sine carry a tolerance only where the paths may round differently; a row
// with 0 must agree to the last bit.
TEST_F(JitEmitTest, FloatValuesMatchTheTreeEvaluator)
{
    // Some values to check against: (x * 3) % (j + 1) is 15 % 8 = 7, arr[i + 1] * a is 41 * 2.5 =
    // 102.5, p + q * g is 6 + 1.5 * 12 = 24, and bodies[1].mass + bodies[2].id is 2.5 + 42 = 44.5.
    const FloatCase cases[] = {
        {"a + c", 0, false},
        {"i + j", 0, false},
        {"a * i", 0, false},
        {"i * a", 0, false},
        {"a / c", 0, false},
        {"i / j", 0, false},
        {"x - y - 3", 0, false},
        {"a - c - i + j", 0, false},
        {"(a + c) * i", 0, false},
        {"a * (c + i)", 0, false},
        {"(a + c) * (i - j)", 1e-6f, false},
        {"j % 3", 0, false},
        {"7 % 2.5", 0, false},
        {"(x * 3) % (j + 1)", 0, false},
        {"p + q * g", 0, false},
        {"f * 4 + x", 0, false},
        {"arr[i]", 0, false},
        {"arr[i + 1] * a", 0, false},
        {"fa[i]", 0, false},
        {"fa[2]", 0, false},
        {"arr[2] - fa[1]", 0, false},
        {"garr[j - 5]", 0, false},
        {"s[1]", 0, false},
        {"s[y] + 1", 0, false},
        {"b.mass * 2", 0, false},
        {"b.id + a", 0, false},
        {"bodies[i - 1].mass", 0, false},
        {"bodies[y].id", 0, false},
        {"bodies[1].mass + bodies[2].id", 0, false},
        {"sqrt(a)", 1e-6f, false},
        {"abs(c)", 0, false},
        {"cosp(a)", 1e-6f, false},
        {"sinp(c)", 1e-6f, false},
        {"sin(c)", 2e-6f, false},
        {"cos(c)", 2e-6f, false},
        {"sinq(c)", 2e-6f, false},
        {"cosq(f)", 2e-6f, false},
        {"sin(c * 0.5) + cos(f - 1)", 4e-6f, false},
        {"abs(a - j) * sqrt(x)", 1e-6f, false},
    };
    for (const FloatCase& c : cases) {
        ScriptExprNode* node = value(c.source);
        ASSERT_NE(node, nullptr) << c.source;
        // Building the tree may have withdrawn native code; emitting it anyway would test a tree
        // the translator had ruled out.
        ASSERT_GT(function->nativeLevel, 0) << c.source;
        const float want = evalExprFloat(function, node);
        EXPECT_NEAR(floatCells(node, c.calls), want, c.tolerance) << "cells " << c.source;
        EXPECT_NEAR(floatStack(node, c.calls), want, c.tolerance) << "stack " << c.source;
    }
}

TEST_F(JitEmitTest, NativeCallsInsideExpressionsKeepPendingTemporaries)
{
    // In nat(a) + nat(c) both calls use the same parameter cell, and the first result, 1.25, has
    // to survive the second call. In a * inat(j - 2) - nat(f) the argument 5 gives 15, then 37.5 -
    // 0.375 = 37.125.
    const CallCase cases[] = {{"nat(a) + 1", 2.25f},
                              {"nat(a) + nat(c)", 1.25f - 0.625f},
                              {"inat(i) * a", 22.5f},
                              {"a * inat(j - 2) - nat(f)", 2.5f * 15 - 0.375f},
                              {"(a + c) * nat(x + 1)", 1.25f * 3}};
    for (const CallCase& c : cases) {
        ScriptExprNode* node = value(c.source);
        ASSERT_GT(function->nativeLevel, 0) << c.source;
        EXPECT_EQ(floatCells(node, true), c.expected) << "cells " << c.source;
        EXPECT_EQ(floatStack(node, true), c.expected) << "stack " << c.source;
    }
    // inat(3) returns 9, and the sum is made in int cells.
    EXPECT_EQ(intCells(value("inat(i) + 1"), true), 10);
    EXPECT_EQ(intCells(value("nat(a) * 3"), true), 3);  // trunc(1.25) * 3 from two int temporaries
}

TEST_F(JitEmitTest, TangentHasOnlyTheCellForm)
{
    ScriptExprNode* node = value("tan(c) + 1");
    // Has to be read right after value(), since the next tree built would set the flag back to 1.
    // The emitter also refuses on its own: below, the stack form fails although nothing here
    // consults the flag.
    EXPECT_EQ(function->stackFormAllowed, 0);
    EXPECT_NEAR(floatCells(node), evalExprFloat(function, node), 1e-5f);
    resetTemps();
    JitBuffer b = buffer();
    emitFloatExprStack(function, &b, 0, node);
    EXPECT_TRUE(b.failed);
}

// Documented differences of native code.
TEST_F(JitEmitTest, IntArgumentsOfSineAndCosineUseTheFpuInstructions)
{
    // i is an int variable holding 3. Both native forms must match the true sine, about 0.1411, to
    // float precision, while the evaluator's approximation is off by more than 1e-4; that gap
    // keeps this test from passing by accident if the two paths were merged.
    ScriptExprNode* node = value("sin(i)");
    const float native = floatCells(node);
    EXPECT_FLOAT_EQ(native, static_cast<float>(std::sin(3.0)));
    EXPECT_FLOAT_EQ(floatStack(node), static_cast<float>(std::sin(3.0)));
    EXPECT_NEAR(evalExprFloat(function, node), fastSinRefined(3.0f), 1e-6f);  // the interpreter's parabola
    EXPECT_GT(std::fabs(native - evalExprFloat(function, node)), 1e-4f);
    // The rule covers cosq as well: with a float argument it is compared with the evaluator's
    // approximation elsewhere, but with the int 7 it gives the true cosine.
    node = value("cosq(j)");
    EXPECT_FLOAT_EQ(floatCells(node), static_cast<float>(std::cos(7.0)));
}

TEST_F(JitEmitTest, FastSineRoundsItsQuadrant)
{
    // a = 2.5: a / pi = 0.796, so the quadrant is 1 in native code (rounded) and 0
    // in the interpreters (truncated); both parabolas pass through 0, 1 and 0 but
    // differ between.
    ScriptExprNode* node = value("sin(a)");
    // About 0.796, which rounds to quadrant 1. The reduced angle is then (0.796 - 1) * pi, about
    // -0.642.
    const float t = 2.5f / jitPi;
    const float u = (t - 1.0f) * jitPi;
    // First parabola over the reduced angle; for u = -0.642 it is negative, as the sine there is.
    float y = std::fabs(u) * u * jitSineC + u * jitSineB;
    // Applies the refinement step, then negates because the quadrant is odd: sin(2.5) = -sin(2.5 -
    // pi), about 0.598.
    y = -((std::fabs(y) * y - y) * jitSineP + y);
    EXPECT_NEAR(floatCells(node), y, 2e-6f);
    EXPECT_NEAR(floatStack(node), y, 2e-6f);
    EXPECT_NEAR(evalExprFloat(function, node), fastSinRefined(2.5f), 1e-6f);
}

TEST_F(JitEmitTest, StackFormKeepsExtendedPrecisionBetweenOperations)
{
    // Cell form rounds every result to float; the stack form rounds only the last.
    local(kA).floatValue = 16777216.0f;  // 2^24
    // Floats from 2^24 upwards are 2 apart, so a + 1 rounds back to a in a float cell and the
    // difference is 0. On the FPU stack 16777217 is held exactly and subtracting a leaves 1.
    ScriptExprNode* node = value("a + 1 - a");
    EXPECT_EQ(evalExprFloat(function, node), 0.0f);
    EXPECT_EQ(floatCells(node), 0.0f);
    EXPECT_EQ(floatStack(node), 1.0f);
}

// ---- int values -------------------------------------------------------------------------

TEST_F(JitEmitTest, IntValuesMatchTheTreeEvaluator)
{
    // Negative operands pin truncation towards zero: -4 / 3 is -1 and -4 % 3 is -1. Division and
    // remainder by zero must give whatever the evaluator gives. c * 2 agrees although the methods
    // differ: native code rounds -2.5 to the even -2, and the evaluator computes -1 * 2. Rows
    // whose rounding does change the result belong in the next test.
    const char* cases[] = {"i + j",
                           "i * j",
                           "j / 2",
                           "k / 3",
                           "j % 3",
                           "k % 3",
                           "i - j - 1",
                           "x - y + i",
                           "i - (j - x) - 1",
                           "arr[i] + 1",
                           "arr[j - i] * 2",
                           "fa[2] + i",
                           "j / 0",
                           "j % 0",
                           "b.id * 2",
                           "bodies[i - 1].id",
                           "s[2]",
                           "g - p",
                           "2.7",
                           "f",
                           "c * 2"};
    for (const char* source : cases) {
        ScriptExprNode* node = value(source);
        ASSERT_GT(function->nativeLevel, 0) << source;
        EXPECT_EQ(intCells(node, true), evalExprInt(function, node)) << source;
    }
}

TEST_F(JitEmitTest, IntFormRoundsSumsAndProductsOfFloats)
{
    // i + 0.6 with i = 1 reads element 2: native code rounds 1.6, the
    // interpreters add the truncated operands.
    local(kI).intValue = 1;
    ScriptExprNode* node = value("i + 0.6");
    EXPECT_EQ(intCells(node), 2);
    EXPECT_EQ(evalExprInt(function, node), 1);
    node = value("arr[i + f]");  // 1.75: element 2 here, element 1 in the interpreters
    EXPECT_EQ(floatCells(node), 21.0f);
    EXPECT_EQ(floatStack(node), 21.0f);
    EXPECT_EQ(evalExprFloat(function, node), 11.0f);
    node = value("j * a");  // 17.5 rounds to 18; the interpreters give 7 * 2
    EXPECT_EQ(intCells(node), 18);
    EXPECT_EQ(evalExprInt(function, node), 14);
    // Together with 17.5 giving 18 above, this rules out both truncation and rounding up: the
    // nearest integer is taken.
    node = value("a * a");  // 6.25 rounds to 6
    EXPECT_EQ(intCells(node), 6);
    node = value("a + 0.5");  // 3.0
    EXPECT_EQ(intCells(node), 3);
    node = value("a + a");  // 5.0; the interpreters give 2 + 2
    EXPECT_EQ(intCells(node), 5);
    EXPECT_EQ(evalExprInt(function, node), 4);
    node = value("fa[1] + i");  // the float element 0.75 is rounded to 1
    EXPECT_EQ(intCells(node), 2);
    EXPECT_EQ(evalExprInt(function, node), 1);
}

TEST_F(JitEmitTest, RemainderTruncatesItsFloatOperands)
{
    // 7 % 2.5 gives 1; (a * 3) % 6 is 7 % 6 in native code, while the
    // interpreters take the int value of a * 3 as trunc(a) * 3.
    EXPECT_EQ(floatCells(value("7 % 2.5")), 1.0f);
    // a * 3 is 7.5 and j - 1 is 6. Truncation gives 7 % 6 = 1; rounding the product, as the int
    // form does for sums and products, would give 8 % 6 = 2. The evaluator computes 2 * 3 = 6 and
    // so 0.
    ScriptExprNode* node = value("(a * 3) % (j - 1)");
    EXPECT_EQ(floatCells(node), 1.0f);
    EXPECT_EQ(floatStack(node), 1.0f);
    EXPECT_EQ(evalExprFloat(function, node), 0.0f);
}

TEST_F(JitEmitTest, MathFunctionsInTheIntFormAreTruncatedFloatValues)
{
    // sqrt(7) is about 2.646 and is cut to 2 before the product, giving 4. Multiplying first would
    // give 5.29 and a result of 5.
    ScriptExprNode* node = value("sqrt(j) * 2");
    EXPECT_EQ(intCells(node), scriptFloatToInt(std::sqrt(7.0f)) * 2);  // int form of the product of cells
}

// ---- shifts (built by hand: the tree builder does not make them) --------------------

ScriptExprNode* shiftNode(int kind, ScriptExprNode* left, ScriptExprNode* right)
{
    // The new node takes over both operands, so the caller has to drop their own entries from
    // `trees`.
    ScriptExprNode* node = newExprNode();
    node->kind = static_cast<uint8_t>(kind);
    node->left = left;
    node->right = right;
    return node;
}

TEST_F(JitEmitTest, ShiftsInEveryForm)
{
    struct Row {
        int kind;
        int32_t a, b;
    };
    // Kind 42 shifts left and 43 right. The rows cover a plain shift (3 << 4 = 48), a negative
    // value, a count beyond 31 and a count of 0. C++ leaves a shift by 33 undefined for a 32-bit
    // int, so the expected value comes from the script helper and not from an operator here.
    const Row rows[] = {{42, 3, 4}, {43, -64, 3}, {42, 1, 33}, {43, 1000, 0}};
    for (const Row& r : rows) {
        local(kI).intValue = r.a;
        local(kJ).intValue = r.b;
        // i << j, and (i + 0) << (j * 1) with computed operands
        ScriptExprNode* plain = shiftNode(r.kind, value("i"), value("j"));
        // Operands that are themselves operations must be emitted first and reach the shift as
        // computed values, a different path from reading two variables.
        ScriptExprNode* computed = shiftNode(r.kind, value("i - 0"), value("j * 1"));
        // The four value() calls above registered the operands separately; they now belong to the
        // two shift nodes, which take their place in the list.
        trees.erase(trees.end() - 4, trees.end());
        trees.push_back(plain);
        trees.push_back(computed);
        const int32_t want = r.kind == 42 ? scriptShiftLeft(r.a, r.b) : scriptShiftRight(r.a, r.b);
        for (ScriptExprNode* node : {plain, computed}) {
            EXPECT_EQ(floatCells(node), static_cast<float>(want));
            EXPECT_EQ(floatStack(node), static_cast<float>(want));
            EXPECT_EQ(intCells(node), want);
        }
    }
}

// ---- assignments ---------------------------------------------------------------------------

struct AssignLine {
    ScriptLine line{};
};

// Runs each assignment in both forms. The target's type decides the final conversion: x = a * c
// stores -3 from -3.125, while a = (a + c) * i stores 3.75 unchanged.
TEST_F(JitEmitTest, AssignmentsToPlainVariables)
{
    struct Case {
        const char* target;
        const char* value;
    };
    const Case cases[] = {{"x", "3"},
                          {"x", "2.7"},
                          {"x", "j"},
                          {"x", "a"},
                          {"a", "4"},
                          {"a", "i"},
                          {"a", "-0.5"},
                          {"a", "c"},
                          {"x", "a * c"},
                          {"a", "(a + c) * i"},
                          {"x", "a - c - i + j"},
                          {"a", "x - y - i + 0.5"},
                          {"q", "p / 4"},
                          {"p", "q * 3"},
                          {"g", "x * a - 1"}};
    for (const Case& c : cases) {
        for (bool stack : {false, true}) {
            // The emitted code writes the real variables, so those that are both assigned and read
            // are put back before each run. g is missing here because no right-hand side reads it;
            // a new row that does would need it restored too.
            local(0).intValue = 5;
            local(kA).floatValue = 2.5f;
            function->params[0].intValue = 6;
            function->params[1].floatValue = 1.5f;
            ScriptLine line{};
            // exprC holds the target and exprA the value. The target is built like any other
            // expression, and its annotated cell pointer says where to store.
            line.exprC = value(c.target);
            line.exprA = value(c.value);
            // Must come before run(): the target can occur in its own value. After a = (a + c) * i
            // has stored 3.75, evaluating again would give 7.5 instead of 3.75.
            const float want = evalExprFloat(function, line.exprA);
            resetTemps();
            JitBuffer b = buffer();
            const int end = stack ? emitAssignStack(function, &line, &b, 0, line.exprA)
                                  : emitAssignCells(function, &line, &b, 0, line.exprA);
            ASSERT_FALSE(b.failed) << c.target << " = " << c.value;
            run(end, true);
            // A non-null intCell marks an int target, for which the float result is truncated;
            // otherwise floatCell is the destination.
            if (line.exprC->intCell != nullptr)
                EXPECT_EQ(*line.exprC->intCell, scriptFloatToInt(want)) << c.target << " = " << c.value;
            else EXPECT_EQ(*line.exprC->floatCell, want) << c.target << " = " << c.value;
        }
    }
}

TEST_F(JitEmitTest, DirectValuesAreOneCopyWithLiteralsBaked)
{
    ScriptLine line{};
    line.exprC = value("x");
    line.exprA = value("3");
    resetTemps();
    JitBuffer b = buffer();
    const int end = emitAssignCells(function, &line, &b, 0, line.exprA);
    // A length of exactly one template shows that the literal went straight to the target with no
    // temporary in between.
    EXPECT_EQ(end, jitTemplateLength(JIT_MOVIK));
    int32_t baked = 0;
    std::memcpy(&baked, code + end - 4, 4);  // the immediate of mov dword [rax], imm32
    EXPECT_EQ(baked, 3);
    // A float literal assigned to an int variable is truncated while the code is emitted, so 2
    // rather than 2.7 is baked in. The stack form, too, uses a direct copy here and leaves the FPU
    // out of it.
    line.exprA = value("2.7");
    b = buffer();
    EXPECT_EQ(emitAssignStack(function, &line, &b, 0, line.exprA), jitTemplateLength(JIT_MOVIFK));
    std::memcpy(&baked, code + jitTemplateLength(JIT_MOVIFK) - 4, 4);
    EXPECT_EQ(baked, 2);
}

// Pins the exact code size: a further copy from a temporary to the target would make it longer
// than the three templates. Since a is both operand and target, it also shows that the target is
// written only after its old value was read; the result is 1.25 * 0.75 = 0.9375.
TEST_F(JitEmitTest, ProductOfASumUsesThreeTemplatesInCellForm)
{
    ScriptLine line{};
    line.exprC = value("a");
    line.exprA = value("(a + c) * f");
    resetTemps();
    JitBuffer b = buffer();
    const int end = emitAssignCells(function, &line, &b, 0, line.exprA);
    EXPECT_EQ(end, jitTemplateLength(JIT_ADDFFF) + jitTemplateLength(JIT_MOVFF) + jitTemplateLength(JIT_MULFFF));
    run(end, false);
    EXPECT_EQ(local(kA).floatValue, (2.5f - 1.25f) * 0.75f);
    EXPECT_EQ(function->floatTempCount, 0);  // the root wrote the target itself
}

// ---- conditions -----------------------------------------------------------------------------

TEST_F(JitEmitTest, ConditionsMatchTheTreeEvaluator)
{
    // Includes boundary cases for each comparison, such as c <= -1.25 with c equal to it, and
    // operands of mixed type. a == 2.9 holds with a = 2.5, because equality compares the truncated
    // values 2 and 2.
    const char* cases[] = {"a > c",
                           "a < c",
                           "i < j",
                           "i > j",
                           "i >= 3",
                           "i <= 2",
                           "i == 3",
                           "i != 3",
                           "j == i",
                           "a == 2.9",
                           "a != 2",
                           "a >= a",
                           "c <= -1.25",
                           "arr[i] > 30",
                           "fa[1] < a",
                           "i < j && a < c",
                           "i < j || a < c",
                           "i > j || a < c",
                           "(i < j && j < 10) || a == 2",
                           "i < j && (j > 10 || a > 2)",
                           "x - y == i",
                           "b.id > 8 && bodies[2].id == 42"};
    for (const char* source : cases) {
        ScriptExprNode* node = condition(source);
        ASSERT_NE(node, nullptr) << source;
        EXPECT_EQ(cond(node), evalCondition(function, node) ? 1 : 0) << source;
    }
}

TEST_F(JitEmitTest, FloatEqualityComparesTruncatedValues)
{
    // Both values truncate to 2, so they count as equal; an exact float comparison would say 0.
    local(kA).floatValue = 2.3f;
    local(kC).floatValue = 2.9f;
    ScriptExprNode* node = condition("a == c");
    EXPECT_EQ(cond(node), 1);
    EXPECT_TRUE(evalCondition(function, node));
}

TEST_F(JitEmitTest, OrderedComparisonsWithNaN)
{
    // Native code: > and >= hold, < and <= fail; the interpreters fail all four.
    const char* sources[] = {"n > a", "n >= a", "n < a", "n <= a"};
    // In the order of `sources`. The pairs show that native < is the negation of >= here, and <=
    // that of >.
    const int want[] = {1, 1, 0, 0};
    for (int k = 0; k < 4; k++) {
        ScriptExprNode* node = condition(sources[k]);
        EXPECT_EQ(cond(node), want[k]) << sources[k];
        EXPECT_FALSE(evalCondition(function, node)) << sources[k];
    }
}

TEST_F(JitEmitTest, ConditionCellsAndTheTopLevelResult)
{
    // With i = 3, j = 7, a = 2.5, c = -1.25 and x = 5, only the last comparison is false, so the
    // whole condition holds.
    ScriptExprNode* node = condition("i < j && (a > c || x == 4)");
    resetTemps();
    JitBuffer b = buffer();
    int end = emitCondition(function, &b, 0, node, -1);  // nested: no result load
    const int nestedEnd = end;
    resetTemps();
    b = buffer();
    end = emitCondition(function, &b, 0, node, 0);
    // The two emissions differ by the closing result load alone, which is what a last argument of
    // 0 adds compared with -1.
    EXPECT_EQ(end, nestedEnd + jitTemplateLength(JIT_CONDRESULT));
    // 9 is neither 0 nor 1, so a cell that still holds it was never written.
    std::memset(function->boolTemps, 9, kJitTempCells);
    EXPECT_EQ(run(end, false), 1);
    // Cells are claimed parent first, then left and right. The 0 in cell 4 shows that x == 4 was
    // evaluated although a > c had already decided the ||: the emitted code does not skip the
    // right operand.
    EXPECT_EQ(function->boolTemps[0], 1);  // the and
    EXPECT_EQ(function->boolTemps[1], 1);  // i < j
    EXPECT_EQ(function->boolTemps[2], 1);  // the or
    EXPECT_EQ(function->boolTemps[3], 1);  // a > c
    EXPECT_EQ(function->boolTemps[4], 0);  // x == 4
    EXPECT_EQ(function->boolTemps[5], 9);  // untouched
}

// ---- arguments and calls ------------------------------------------------------------------

TEST_F(JitEmitTest, StructureArgumentsPassTheVariablesStorage)
{
    ScriptExprNode* node = value("snat(b) + 1");
    ASSERT_GT(function->nativeLevel, 0);
    // The call leaves its argument in this cell, so it can still be inspected after the run.
    ScriptVariable& cell = structCallee->params[0];
    EXPECT_EQ(floatCells(node, true), 7.0f * 100 + 4 + 1);  // type 7, structure 4
    // The callee receives b's own data pointers, not a copy of the structure, so a native that
    // writes through them changes the caller's variable.
    EXPECT_EQ(cell.intData, local(6).intData);
    EXPECT_EQ(cell.floatData, local(6).floatData);
    // The cell only borrows b's storage. Dropping the pointers leaves b's local as their single
    // holder when the fixture is torn down.
    cell.intData = nullptr;
    cell.floatData = nullptr;
    cell.type = kVarStruct;
}

TEST_F(JitEmitTest, ArgumentsFillTheCalleesCellsInOrder)
{
    ScriptFunction* callee = named("inat");
    ScriptExprNode* node = value("inat(a * 3)");
    resetTemps();
    JitBuffer b = buffer();
    // Arguments come first, starting from the call node's link, because the routine reads nothing
    // but the cells this fills. The call is then appended at the offset returned.
    int end = emitNativeArguments(function, &b, 0, callee, node->link);
    end = emitCallIntNative(function, &b, end, callee->intRoutine, callee->params);
    ASSERT_FALSE(b.failed);
    // The argument 7.5 is truncated to 7 on its way into the int parameter. Rounding to 8 would
    // have returned 24.
    EXPECT_EQ(run(end, true), 21);             // trunc(7.5) * 3
    EXPECT_EQ(callee->params[0].intValue, 7);  // truncated into the int cell
}

// ---- failures -----------------------------------------------------------------------------

TEST_F(JitEmitTest, MissingTreeIsReportedAndEmitsNothing)
{
    // Starting at offset 12 and getting 12 back shows that the position is left alone; a start of
    // 0 could not tell that from a reset.
    JitBuffer b = buffer();
    EXPECT_EQ(emitFloatExprCells(function, nullptr, &b, 12, nullptr), 12);
    EXPECT_TRUE(b.failed);
    // The text is matched letter by letter, so its spelling has to stay the same as in the
    // message.
    EXPECT_NE(messages().find("missspelling of definitions"), std::string::npos) << messages();
    // A new descriptor clears `failed`, so the next check cannot pass on the previous failure.
    b = buffer();
    EXPECT_EQ(emitCondition(function, &b, 0, nullptr, 0), 0);
    EXPECT_TRUE(b.failed);
}

// Measures the size the expression needs, then emits it into ever different smaller capacities.
// Each must fail, return an end within the capacity and leave the bytes behind it alone.
TEST_F(JitEmitTest, WritesStopAtTheBufferEnd)
{
    ScriptExprNode* node = value("sin(a) * cos(c) + arr[i] / fa[j - 5]");
    resetTemps();
    JitBuffer full = buffer();
    const int needed = emitFloatExprCells(function, nullptr, &full, 0, node);
    ASSERT_FALSE(full.failed);
    for (int capacity : {0, 5, 40, needed / 2, needed - 1}) {
        // A known filler before each round makes any byte written at or past the capacity visible
        // in the loop below.
        std::memset(code, 0xAB, sizeof code);
        resetTemps();
        JitBuffer b{code, capacity, false};
        const int end = emitFloatExprCells(function, nullptr, &b, 0, node);
        EXPECT_TRUE(b.failed) << capacity;
        EXPECT_LE(end, capacity);
        for (int k = capacity; k < needed + 16; k++) ASSERT_EQ(code[k], 0xAB) << "written past " << capacity;
    }
    resetTemps();
    // Exactly enough room has to succeed; together with the failure at needed - 1 this fixes the
    // limit to the byte.
    JitBuffer exact{code, needed, false};
    EXPECT_EQ(emitFloatExprCells(function, nullptr, &exact, 0, node), needed);
    EXPECT_FALSE(exact.failed);
}

TEST_F(JitEmitTest, MoreTemporariesThanCellsFails)
{
    // ((((a + c) + c) + c) ...) with every left computed needs one more cell per level.
    ScriptExprNode* node = value("a");
    for (int level = 0; level < 200; level++) {
        ScriptExprNode* sum = newExprNode();
        sum->kind = EXPR_SUM;
        sum->left = node;
        // The right side is an operation as well, so it needs a cell of its own while the left
        // result is pending.
        sum->right = value("c * 1");
        // Removes the entry value() just added for the right operand, which now belongs to `sum`.
        // The entry for the original a stays until the loop ends.
        trees.pop_back();
        node = sum;
    }
    // The remaining entry is the innermost a, by now buried in the tree; the outermost sum
    // replaces it as the one root to free.
    trees.pop_back();
    trees.push_back(node);
    resetTemps();
    JitBuffer b = buffer();
    emitFloatExprCells(function, nullptr, &b, 0, node);
    EXPECT_TRUE(b.failed);
    // Failing must also stop the counter, or later claims would index past the temporaries.
    EXPECT_LE(function->floatTempCount, kJitTempCells);
}

TEST_F(JitEmitTest, ElementsOfEngineGlobalsAreNotCompiled)
{
    ScriptExprNode* node = newExprNode();
    node->kind = 22;  // int element of a binding-table global
    node->index = 2;
    // The element index hangs on `link`; its separate entry in `trees` is dropped on the next line
    // because the element node now owns it.
    node->link = value("1");
    trees.pop_back();
    trees.push_back(node);
    for (int form = 0; form < 3; form++) {
        resetTemps();
        JitBuffer b = buffer();
        if (form == 0) emitFloatExprCells(function, nullptr, &b, 0, node);
        else if (form == 1) emitFloatExprStack(function, &b, 0, node);
        else emitIntExprCells(function, &b, 0, node);
        // All three value forms have to refuse; one that accepted the node would let it through
        // whenever that form is chosen.
        EXPECT_TRUE(b.failed) << form;
    }
}

TEST_F(JitEmitTest, ConstantIndexOutsideTheArrayIsNotCompiled)
{
    // arr has 10 elements, so 10 is the first constant index outside. A constant is checked while
    // emitting and fails there, whereas a computed index is checked when the code runs and reads
    // 0.
    ScriptExprNode* node = value("arr[10]");
    resetTemps();
    JitBuffer b = buffer();
    emitFloatExprStack(function, &b, 0, node);
    EXPECT_TRUE(b.failed);
    // The last valid index still compiles and reads 9 * 10 + 1 = 91.
    node = value("arr[9]");
    EXPECT_EQ(floatStack(node), 91.0f);
}

// ---- index guards -------------------------------------------------------------------------

TEST_F(JitEmitTest, ElementIndexesOutsideTheArrayReadZeroAndRaiseTheIndexError)
{
    // With i = 3, j = 7 and k = -4 the indexes are 10, 7, -4, 8, 3, -4 and -4: just past the end,
    // further past it, or negative, over int, float, text, global and structure elements.
    const char* sources[] = {"arr[i + 7] + 1",     "fa[j] * 2",        "garr[k] - 1",   "s[j + 1] + 1",
                             "bodies[i].mass + 1", "bodies[k].id + 1", "arr[i - j] + 1"};
    // Each is the rest of the expression with the element taken as 0, for example 0 - 1 for
    // garr[k] - 1. The code carries on after the error instead of stopping.
    const float want[] = {1, 0, -1, 1, 1, 1, 1};
    for (int n = 0; n < 7; n++) {
        ScriptExprNode* node = value(sources[n]);
        ASSERT_GT(function->nativeLevel, 0) << sources[n];
        for (int form = 0; form < 2; form++) {
            // Cleared for each form, since an error left by the previous one would satisfy the
            // check without this form raising any.
            clearRunError();
            resetTemps();
            JitBuffer b = buffer();
            int end = form == 0 ? emitFloatExprCells(function, nullptr, &b, 0, node)
                                : emitFloatExprStack(function, &b, 0, node);
            if (form == 1) end = emitTemplate(function, &b, end, JIT_SSTOREF, {&stackResult});
            ASSERT_FALSE(b.failed);
            run(end, true);
            EXPECT_EQ(form == 0 ? function->floatTemps[0] : stackResult, want[n]) << sources[n] << " form " << form;
            EXPECT_NE(pendingRunError.load(), nullptr) << sources[n];
            EXPECT_STREQ(runErrorFunctionName(), "main");
        }
        // The int form is emitted separately with its own guards, so it gets the same treatment;
        // the wanted values are whole numbers and survive the cast.
        clearRunError();
        resetTemps();
        JitBuffer b = buffer();
        const int end = emitIntExprCells(function, &b, 0, node);
        ASSERT_FALSE(b.failed);
        run(end, true);
        EXPECT_EQ(function->intTemps[0], static_cast<int32_t>(want[n])) << sources[n];
        EXPECT_NE(pendingRunError.load(), nullptr);
    }
}

TEST_F(JitEmitTest, ElementIndexesInsideTheArrayRaiseNothing)
{
    // The last valid index of each array, as a constant or computed (i + 6 = 9, j - 3 = 4), so a
    // guard that is one too strict fails here.
    for (const char* source : {"arr[9]", "arr[i + 6]", "fa[4]", "fa[j - 3]", "s[7]", "bodies[2].mass"}) {
        ScriptExprNode* node = value(source);
        const float expected = evalExprFloat(function, node);
        EXPECT_EQ(floatCells(node), expected) << source;
        EXPECT_EQ(floatStack(node), expected) << source;
        EXPECT_EQ(pendingRunError.load(), nullptr) << source;
    }
}

// ---- sizes --------------------------------------------------------------------------------

int countNodes(const ScriptExprNode* n)
{
    // Follows call arguments and indexes through `link` and `elementIndex` as well as the two
    // operands; leaving out a link would make the size limit below too low for calls and elements.
    if (n == nullptr) return 0;
    return 1 + countNodes(n->left) + countNodes(n->right) + countNodes(n->link) + countNodes(n->elementIndex);
}

TEST_F(JitEmitTest, CodeStaysWithinTheDocumentedSizePerNode)
{
    const char* sources[] = {"cos(a)",
                             "sin(c) * cosq(f) + sinq(a)",
                             "arr[i] + fa[j - 5] * s[y]",
                             "bodies[i - 1].mass % (x + 1)",
                             "nat(a * 2) + inat(i + j)",
                             "a - c - i - j + x"};
    for (const char* source : sources) {
        ScriptExprNode* node = value(source);
        // The bound grows with the node count, so it has to hold for the sum of all emitted
        // templates and not for each one. The code is only measured here, never run.
        const int limit = countNodes(node) * kJitMaxNodeBytes;
        for (int form = 0; form < 3; form++) {
            resetTemps();
            JitBuffer b = buffer();
            const int end = form == 0   ? emitFloatExprCells(function, nullptr, &b, 0, node)
                            : form == 1 ? emitFloatExprStack(function, &b, 0, node)
                                        : emitIntExprCells(function, &b, 0, node);
            EXPECT_FALSE(b.failed) << source;
            EXPECT_LE(end, limit) << source << " form " << form;
        }
    }
    int count = 0;
    const JitTemplate* const* table = jitTemplateTable(&count);
    // Checks each template in the table, including those that none of the expressions above use.
    for (int k = 0; k < count; k++) EXPECT_LE(jitTemplateLength(*table[k]), kJitMaxTemplateBytes);
}

// ---- parameter arrays, texts and structures ----------------------------------------------

struct JitParamTest : JitEmitTest {
    // The arrays below are members of the fixture and are only lent to the parameters, which is
    // why param() marks them as not owned and TearDown takes the pointers out again.
    int32_t ints[4] = {5, 6, 7, 8};
    float floats[3] = {0.5f, 1.5f, 2.5f};
    // The third byte is above 127, so pt[y] with y = 2 tells a signed load from an unsigned one.
    char text[4] = {'x', 'y', static_cast<char>(0xF0), 0};
    // Two structures of 11 cells, laid out as for the local ones.
    int32_t bodies[22] = {};
    // Initializes parameter slot i from scratch and describes it without giving it storage; the
    // caller sets the data pointers and counts afterwards, since the initialization would come
    // after them otherwise.
    void param(int i, const char* name, int type, int structIndex = -1)
    {
        ScriptVariable& v = function->params[i];
        initScriptVariable(&v);
        v.name = const_cast<char*>(name);
        v.type = type;
        v.structIndex = structIndex;
        v.ownsStorage = 0;
    }
    void SetUp() override
    {
        // Must come first: it provides the function and sets p and q in slots 0 and 1, which the
        // new parameters follow.
        JitEmitTest::SetUp();
        param(2, "pa", kVarIntArray);
        function->params[2].intData = ints;
        function->params[2].count = 4;
        function->params[2].rowLength = 1;
        param(3, "pf", kVarFloatArray);
        function->params[3].floatData = floats;
        function->params[3].count = 3;
        function->params[3].rowLength = 1;
        param(4, "pt", kVarText);
        function->params[4].text = text;
        param(5, "pb", kVarStruct, 4);
        function->params[5].intData = bodies;
        function->params[5].floatData = reinterpret_cast<float*>(bodies);
        function->params[5].initialBytes = 2;
        const float masses[2] = {3.25f, -8.5f};
        // The masses are copied as bytes because the storage is declared as int32_t. Cell 0 is
        // pb[0].mass and cell 11 is pb[1].mass; the ids sit one cell further on.
        std::memcpy(&bodies[0], &masses[0], 4);
        std::memcpy(&bodies[11], &masses[1], 4);
        bodies[1] = 17;
        bodies[12] = 23;
        // Slots 0 to 5 now count as parameters, so the names added here can be found when
        // expressions are translated.
        function->paramCount = 6;
    }
    // Names and data point at literals and fixture members, not at heap blocks, so they are
    // removed before the base class tears the function down. paramCount goes back to the two
    // original parameters for the same reason.
    void TearDown() override
    {
        for (int i = 2; i < 6; i++) {
            ScriptVariable& v = function->params[i];
            v.name = nullptr;
            v.text = nullptr;
            v.intData = nullptr;
            v.floatData = nullptr;
        }
        function->paramCount = 2;
        JitEmitTest::TearDown();
    }
};

TEST_F(JitParamTest, ParameterElementsTextsAndFieldsInEveryForm)
{
    // Among the float results are 8 + 1 = 9 for pa[i] + 1, 0.5 + 1.25 = 1.75 for pf[i - 3] - c,
    // and -8.5 + 1 = -7.5 for pb[1].mass + 1. Without an index, pb means its first structure, so
    // pb.id + pb.mass is 17 + 3.25 = 20.25.
    const char* sources[] = {"pa[i] + 1", "pa[y] * a",      "pf[y] * 2",        "pf[i - 3] - c",  "pt[1] + 1",
                             "pt[y]",     "pb[1].mass + 1", "pb[x - 5].id * 2", "pb.id + pb.mass"};
    for (const char* source : sources) {
        ScriptExprNode* node = value(source);
        ASSERT_NE(node, nullptr) << source;
        ASSERT_GT(function->nativeLevel, 0) << source;
        const float want = evalExprFloat(function, node);
        EXPECT_EQ(floatCells(node), want) << "cells " << source;
        EXPECT_EQ(floatStack(node), want) << "stack " << source;
        EXPECT_EQ(intCells(node), evalExprInt(function, node)) << "int " << source;
        // Valid indexes must not raise an error in any of the three forms that have run by now.
        EXPECT_EQ(pendingRunError.load(), nullptr) << source;
    }
}

TEST_F(JitParamTest, NegativeIndexOfAParameterArrayReadsZero)
{
    // k is -4, so an unguarded load would read 16 bytes before `ints`. The guard supplies 0
    // instead, which makes the sum 1, and leaves a pending run error.
    ScriptExprNode* node = value("pa[k] + 1");
    resetTemps();
    JitBuffer b = buffer();
    const int end = emitFloatExprCells(function, nullptr, &b, 0, node);
    ASSERT_FALSE(b.failed);
    run(end, true);
    EXPECT_EQ(function->floatTemps[0], 1.0f);
    EXPECT_NE(pendingRunError.load(), nullptr);
}

}  // namespace
