// Expression trees evaluated at run time over a small machine: script
// arithmetic (float values, right grouping, truncation), conditions, math
// intrinsics, range-checked array, text and field reads, hooks.
#include "script/runtime/expr_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"
#include "script/runtime/script_value.h"
#include "script/trees/run_error.h"
#include "script/trees/token_text.h"
#include "tests/script/runtime/token_fixture.h"

namespace {

// Builds a one-function machine by hand, with no script text behind it. SetUp fills the variables
// that the test expressions name, scalar() and condition() turn source text into an annotated tree
// bound to them, and the tests pass that tree to the evaluators. The cases depend on the values
// set here: a=7, b=2, c=3, f=2.5, p=5, q=m=-2.9, g=12.
struct EvalFixture : ::testing::Test {
    ScriptMachine* machine = nullptr;
    ScriptFunction* function = nullptr;
    ScriptBindingTable* table = nullptr;
    // The entry with index -1 ends the list, as record 3 ends the binding table in SetUp.
    ScriptBindingExtra extra[2] = {{1, "EXTRA1"}, {-1, nullptr}};
    // The binding records for KEY and PI hold the addresses of these two members, so they have to
    // live as long as the table does.
    int32_t keyValue = 7;
    float piValue = 3.14159274f;
    // The tree built most recently by scalar() or condition(). The fixture owns it: the next build
    // or TearDown frees it, so a test must finish with one node before it asks for another.
    ScriptExprNode* last = nullptr;

    static void intArray(ScriptVariable* v, const char* name, std::initializer_list<int32_t> values)
    {
        setVar(v, name, kVarIntArray, -1, static_cast<int>(values.size()), 1);
        // Zeroed heap storage sized from the initializer list, so the element count given to
        // setVar and the buffer cannot disagree.
        v->intData = static_cast<int32_t*>(std::calloc(values.size(), sizeof(int32_t)));
        int i = 0;
        for (int32_t x : values) v->intData[i++] = x;
    }
    static void floatArray(ScriptVariable* v, const char* name, std::initializer_list<float> values)
    {
        setVar(v, name, kVarFloatArray, -1, static_cast<int>(values.size()), 1);
        v->floatData = static_cast<float*>(std::calloc(values.size(), sizeof(float)));
        int i = 0;
        for (float x : values) v->floatData[i++] = x;
    }
    // A structure variable of `elements` elements of `words` words, zeroed.
    static void structVar(ScriptVariable* v, const char* name, int def, int words, int elements)
    {
        // The size is passed in bytes for the whole array: three elements of 11 words make 11 * 4
        // * 3 = 132.
        setVar(v, name, kVarStruct, def, words * 4 * elements, 0, elements);
        v->intData = static_cast<int32_t*>(std::calloc(static_cast<size_t>(words * elements), 4));
        // Both pointers address the same words, so a test can store a float field through one and
        // an int field through the other. There is one allocation behind them, not two.
        v->floatData = reinterpret_cast<float*>(v->intData);
    }

    void SetUp() override
    {
        // The pending run error, the compile messages and the message position live outside the
        // fixture, so they are reset here and again in TearDown to keep one test's errors out of
        // the next.
        clearRunError();
        // Collect mode keeps the messages so that messages() can read them back.
        setCompileReportMode(kCompileReportCollect);
        clearCompileMessages();
        setMessageFunction("main");
        setMessageLine(1);
        machine = newScriptMachine();
        defineBody(machine);
        table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
        // The third field is the address of an int value and the fourth that of a float value; the
        // leading number is 1 for the int record KEY and 2 for the float record PI.
        table->records[0] = {1, "", nullptr, nullptr, nullptr, nullptr, nullptr};
        table->records[1] = {2, "PI", nullptr, &piValue, nullptr, nullptr, nullptr};
        table->records[2] = {1, "KEY", &keyValue, nullptr, nullptr, nullptr, nullptr};
        table->records[3] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

        function = addScriptFunction(machine, "main", 1);
        function->paramCount = 2;
        // Gives expressions a script function to call. It takes two parameters, which is why the
        // tests write spin(a,2), and it has no body here: the result comes from the evaluator's
        // hooks.
        ScriptFunction* spin = addScriptFunction(machine, "spin", 1);
        spin->paramCount = 2;
        shareScratchBuffers(function, &machine->workspace);
        function->globalsTable = table;
        function->extraTable = extra;
        function->structDefsRef = machine->structDefs;
        function->structCountRef = &machine->structCount;
        function->machine = machine;
        // Room for the maximum number of variables, zeroed; localCount below says that only the
        // first 12 are in use.
        function->locals = static_cast<ScriptVariable*>(std::calloc(kScriptMaxVariables, sizeof(ScriptVariable)));
        ScriptVariable* l = function->locals;
        setVar(&l[0], "a", kVarInt);
        l[0].intValue = 7;
        setVar(&l[1], "b", kVarInt);
        l[1].intValue = 2;
        setVar(&l[2], "c", kVarInt);
        l[2].intValue = 3;
        setVar(&l[3], "f", kVarFloat);
        l[3].floatValue = 2.5f;
        intArray(&l[4], "arr", {10, 20, 30, 40, 50});
        floatArray(&l[5], "fa", {0.5f, 1.5f, 2.5f, 3.5f});
        setVar(&l[6], "s", kVarText, -1, 8);
        l[6].text = static_cast<char*>(std::calloc(8, 1));
        // Six bytes take in the terminating zero and leave two zero bytes of the eight. The byte
        // 0xE9 at index 1 must read back as 233; a signed char would give -23.
        std::memcpy(l[6].text, "h\xE9llo", 6);
        structVar(&l[7], "bd", 4, 11, 1);
        // An element is 11 words: mass is word 0, id is word 1, and hist starts at word 5, so
        // hist[2] is word 7. The label bytes start at word 9, which puts label[1] at byte 9 * 4 +
        // 1 = 37.
        l[7].floatData[0] = 4.5f;                                    // mass
        l[7].intData[1] = 9;                                         // id
        l[7].floatData[7] = 6.25f;                                   // hist[2]
        reinterpret_cast<uint8_t*>(l[7].intData)[9 * 4 + 1] = 0xE9;  // label[1]
        structVar(&l[8], "bodies", 4, 11, 3);
        l[8].floatData[11 * 2] = 8.0f;  // bodies[2].mass
        setVar(&l[9], "h", kVarFloat);
        // Above INT32_MAX (2147483647), so that conversion to int has no representable result.
        l[9].floatValue = 3.0e9f;
        setVar(&l[10], "n", kVarFloat);
        l[10].floatValue = std::numeric_limits<float>::quiet_NaN();
        setVar(&l[11], "m", kVarFloat);
        l[11].floatValue = -2.9f;
        function->localCount = 12;
        function->paramNames = static_cast<char*>(std::malloc(4));
        // Both parameter names share one block: "p" at offset 0 and "q" at offset 2, each with its
        // own terminator.
        std::memcpy(function->paramNames, "p\0q\0", 4);
        initScriptVariable(&function->params[0]);
        function->params[0].name = function->paramNames;
        function->params[0].type = kVarInt;
        function->params[0].intValue = 5;
        initScriptVariable(&function->params[1]);
        function->params[1].name = function->paramNames + 2;
        function->params[1].type = kVarFloat;
        function->params[1].floatValue = -2.9f;
        setVar(&machine->globals[0], "g", kVarInt);
        machine->globals[0].intValue = 12;
        floatArray(&machine->globals[1], "garr", {1.0f, 2.0f, 3.0f});
        machine->globalCount = 2;
        // The function reaches the globals through its own reference and count, so both are set
        // after the globals are filled and must agree with globalCount.
        function->globalsRef = machine->globals;
        function->globalCountSeen = 2;
    }

    void TearDown() override
    {
        // The tree goes first, while the function and variables that its nodes refer to still
        // exist.
        freeExprTree(last);
        last = nullptr;
        // These names point into the shared paramNames block, the second one into its middle, so
        // they are detached before the machine is cleared and cannot be taken for separate
        // allocations.
        function->params[0].name = nullptr;
        function->params[1].name = nullptr;
        freeScratchTexts(&function->workspace);
        std::free(function->suggestionText);
        function->suggestionText = nullptr;
        clearScriptMachine(machine);
        deleteScriptMachine(machine);
        // The table was allocated by the fixture and the function refers to it, so it is released
        // only after the machine is gone.
        std::free(table);
        clearCompileMessages();
        setMessageFunction(nullptr);
        clearRunError();
    }

    // Puts the function's translation state back to a fixed start. Without it, the call count and
    // the field flags left by one expression would carry over into the next.
    void prepare()
    {
        function->nativeLevel = 1;
        function->stackFormAllowed = 1;
        function->callCount = 0;
        function->callLimit = 2;
        function->textFieldSeen = 0;
        function->arrayFieldSeen = 0;
    }
    // Translates the source, builds a scalar tree and annotates it. The returned node belongs to
    // the fixture and is valid until the next scalar() or condition() call.
    ScriptExprNode* scalar(const char* source)
    {
        freeExprTree(last);
        prepare();
        last = buildScalarExpr(function, translateExpression(function, source));
        annotateExpr(function, 0, last);
        return last;
    }
    // Same steps and ownership as scalar(), but through the condition translator and builder,
    // which the comparison and logical operators need.
    ScriptExprNode* condition(const char* source)
    {
        freeExprTree(last);
        prepare();
        last = buildConditionExpr(function, translateCondition(function, source));
        annotateExpr(function, 0, last);
        return last;
    }
    // Joins the collected messages, one per line; an empty result means that the expression
    // compiled without complaint.
    std::string messages()
    {
        std::string all;
        for (int i = 0; compileMessageAt(i) != nullptr; i++) all += std::string(compileMessageAt(i)) + "\n";
        return all;
    }
};

// A tolerance of 0 asks for exact equality. With indexError set, the evaluation must also leave
// the index error pending; otherwise no error may be pending.
struct FloatCase {
    const char* source;
    float expected;
    float tolerance;
    bool indexError;
};

TEST_F(EvalFixture, FloatValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    // A division takes the whole product to its right as divisor: 12/2*3 is 12/(2*3) = 2.
    // Differences still run from the left: a-b-c is (7-2)-3 = 2. The remainder works on truncated
    // operands, so 7.9%3.2 is 7%3 = 1, and a zero divisor gives 0 for % but infinity for /.
    const FloatCase cases[] = {
        {"7/2", 3.5f, 0, false},
        {"a/b", 3.5f, 0, false},
        {"12/2*3", 2.0f, 0, false},
        {"g/b*c", 2.0f, 0, false},  // g/(b*c)
        {"a-b-c", 2.0f, 0, false},
        {"a-b+c", 8.0f, 0, false},
        {"10-3-2", 5.0f, 0, false},
        {"10-3+2", 9.0f, 0, false},
        {"a-b-c+p", 7.0f, 0, false},
        {"a*b+c", 17.0f, 0, false},
        {"a/0", inf, 0, false},
        {"7.0/0.0", inf, 0, false},
        {"a%b", 1.0f, 0, false},
        {"-7%3", -1.0f, 0, false},
        {"7.9%3.2", 1.0f, 0, false},
        {"a%0", 0.0f, 0, false},
        {"f*2", 5.0f, 0, false},
        {"p+q", 2.1f, 1e-6f, false},
        {"KEY*2", 14.0f, 0, false},
        {"PI", 3.14159274f, 0, false},
        {"arr[2]", 30.0f, 0, false},
        {"arr[a-3]", 50.0f, 0, false},
        {"arr[0]+arr[4]", 60.0f, 0, false},
        {"fa[1]", 1.5f, 0, false},
        {"garr[b]", 3.0f, 0, false},
        {"s[1]", 233.0f, 0, false},
        {"bd.mass", 4.5f, 0, false},
        {"bd.id", 9.0f, 0, false},
        {"bd.hist[2]", 6.25f, 0, false},
        {"bd.label[1]", 233.0f, 0, false},
        {"bodies[2].mass", 8.0f, 0, false},
        {"bodies[b].mass*2", 16.0f, 0, false},
        {"sqrt(16)", 4.0f, 0, false},
        {"abs(-3)", 3.0f, 0, false},
        {"abs(m)", 2.9f, 0, false},
        {"sinq(1)", 0.8680f, 1e-4f, false},
        {"sin(1)", 0.8422f, 1e-4f, false},
        {"sin(-1)", -0.8422f, 1e-4f, false},
        {"cos(0)", 1.0f, 1e-6f, false},
        {"sinp(1)", std::sin(1.0f), 1e-6f, false},
        {"cosp(1)", std::cos(1.0f), 1e-6f, false},
        {"atan(1)", std::atan(1.0f), 1e-6f, false},
        // Out of range: the read gives 0 and raises the index error.
        {"arr[5]", 0.0f, 0, true},
        {"arr[-1]", 0.0f, 0, true},
        {"arr[a]+1", 1.0f, 0, true},
        {"fa[4]", 0.0f, 0, true},
        {"garr[3]", 0.0f, 0, true},
        {"s[8]", 0.0f, 0, true},
        {"bodies[3].mass", 0.0f, 0, true},
        {"bodies[-1].id", 0.0f, 0, true},
        {"bd.label[8]", 0.0f, 0, true},
        {"bd.hist[6]", 0.0f, 0, true},
    };
    for (const FloatCase& c : cases) {
        // A run error stays pending until it is cleared, so one left by an out-of-range case would
        // fail the next case that expects none.
        clearRunError();
        clearCompileMessages();
        ScriptExprNode* node = scalar(c.source);
        ASSERT_NE(node, nullptr) << c.source << "\n" << messages();
        EXPECT_EQ(messages(), "") << c.source;
        const float value = evalExprFloat(function, node);
        // Infinity needs the exact comparison: EXPECT_NEAR subtracts, and infinity minus infinity
        // is NaN, which is within no tolerance.
        if (std::isinf(c.expected) || c.tolerance == 0) {
            EXPECT_EQ(value, c.expected) << c.source;
        } else EXPECT_NEAR(value, c.expected, c.tolerance) << c.source;
        if (c.indexError) {
            EXPECT_STREQ(pendingRunError.load(), "Indices are overpassing array boundary.") << c.source;
            EXPECT_EQ(runErrorFlag.load(), 1) << c.source;
        } else {
            EXPECT_EQ(pendingRunError.load(), nullptr) << c.source;
        }
    }
}

// The expected value is what the int evaluator gives for the same kind of source text; indexError
// says whether a run error must be pending afterwards.
struct IntCase {
    const char* source;
    int32_t expected;
    bool indexError;
};

TEST_F(EvalFixture, IntValues)
{
    // Division by zero gives 999999 here, also when the divisor only becomes zero at run time, as
    // b-2 does. Quotients truncate toward zero: -7/2 is -3. A failed read counts as 0 and the
    // evaluation goes on, so arr[-5]+2 is 2.
    const IntCase cases[] = {
        {"a/b", 3, false},
        {"a/0", 999999, false},
        {"7/0", 999999, false},
        {"a/(b-2)", 999999, false},
        {"-a/b", -3, false},
        {"12/2*3", 2, false},
        {"a-b-c", 2, false},
        {"-7%3", -1, false},
        {"a%0", 0, false},
        {"f", 2, false},
        {"m", -2, false},
        {"q", -2, false},
        {"f*3", 6, false},  // operands in the int evaluator's own type: 2 * 3
        {"abs(-3)", 3, false},
        {"sqrt(10)", 3, false},
        {"s[1]", 233, false},
        {"bd.mass", 4, false},
        {"bd.label[1]", 233, false},
        // Floats outside the int range and NaN give the x86 indefinite value.
        {"h", INT32_MIN, false},
        {"n", INT32_MIN, false},
        {"h*h", 0, false},  // INT32_MIN * INT32_MIN wraps to 0
        {"arr[9]", 0, true},
        {"arr[-5]+2", 2, true},
    };
    for (const IntCase& c : cases) {
        clearRunError();
        clearCompileMessages();
        ScriptExprNode* node = scalar(c.source);
        ASSERT_NE(node, nullptr) << c.source << "\n" << messages();
        EXPECT_EQ(evalExprInt(function, node), c.expected) << c.source;
        EXPECT_EQ(pendingRunError.load() != nullptr, c.indexError) << c.source;
    }
}

TEST_F(EvalFixture, IntArithmeticWrapsWithoutTrapping)
{
    // INT32_MIN / -1 is the one quotient that does not fit in 32 bits; the x86 divide instruction
    // faults on it, for the remainder as well. The evaluator has to return INT32_MIN and 0
    // instead.
    function->locals[0].intValue = INT32_MIN;
    function->locals[1].intValue = -1;
    EXPECT_EQ(evalExprInt(function, scalar("a/b")), INT32_MIN);
    EXPECT_EQ(evalExprInt(function, scalar("a%b")), 0);
    EXPECT_EQ(evalExprInt(function, scalar("a-1")), INT32_MAX);
    function->locals[0].intValue = INT32_MAX;
    // With b still -1, a*b*b comes back to INT32_MAX, and adding INT32_MAX gives 2^32 - 2, which
    // is -2 in 32 bits.
    EXPECT_EQ(evalExprInt(function, scalar("a*b*b+a")), -2);  // INT32_MAX + INT32_MAX wraps
}

struct ConditionCase {
    const char* source;
    bool expected;
};

TEST_F(EvalFixture, Conditions)
{
    // Equality compares truncated ints while the ordering operators compare floats, so f==2 and
    // f>2 both hold for f=2.5. With NaN, n<1 and n>=1 are both false, so neither may be computed
    // as the negation of the other.
    const ConditionCase cases[] = {
        {"a==7", true},       {"a==8", false},    {"f==2", true},  // 2.5 truncates to 2
        {"m==-2", true},      {"f==2.9", true},                    // both sides truncate
        {"a!=b", true},       {"f!=2", false},    {"a>b", true},
        {"a<b", false},       {"a>=7", true},     {"a<=6", false},
        {"f>2", true},  // floats, not truncated
        {"a>b&&b>c", false},  {"a>b||b>c", true}, {"a<b||b<c&&c==3", true},
        {"a", true},          {"a-7", false},     {"n<1", false},  // NaN compares false
        {"n>=1", false},      {"n==n", true},                      // both truncate to the indefinite value
        {"arr[1]==20", true},
    };
    for (const ConditionCase& c : cases) {
        clearCompileMessages();
        ScriptExprNode* node = condition(c.source);
        ASSERT_NE(node, nullptr) << c.source << "\n" << messages();
        EXPECT_EQ(evalCondition(function, node), c.expected) << c.source;
    }
}

TEST_F(EvalFixture, ConditionsShortCircuitLeftFirst)
{
    // arr has five elements, so reading arr[9] raises the index error. A null pending error
    // therefore shows that the right operand was not evaluated.
    EXPECT_FALSE(evalCondition(function, condition("a<0&&arr[9]==0")));
    EXPECT_EQ(pendingRunError.load(), nullptr);
    EXPECT_TRUE(evalCondition(function, condition("a>0||arr[9]==0")));
    EXPECT_EQ(pendingRunError.load(), nullptr);
    // Comes last because it leaves the error pending. Here the left side is true, so the read
    // happens, gives 0, and 0==1 is false.
    EXPECT_FALSE(evalCondition(function, condition("a>0&&arr[9]==1")));
    EXPECT_NE(pendingRunError.load(), nullptr);
}

TEST_F(EvalFixture, HandBuiltNodesWithoutCells)
{
    // A leaf without its direct cell is dispatched by kind.
    ScriptExprNode* node = newExprNode();
    // With both cells null, the evaluators use kind and index: local 0 is a, which holds 7. The
    // same node is then given other kinds to reach the remaining paths.
    node->kind = EXPR_INT_LOCAL;
    node->index = 0;
    EXPECT_EQ(evalExprInt(function, node), 7);
    EXPECT_EQ(evalExprFloat(function, node), 7.0f);
    node->kind = 30;  // logical kinds have no scalar value
    EXPECT_EQ(evalExprFloat(function, node), 0.0f);
    node->kind = 200;
    EXPECT_EQ(evalExprInt(function, node), 0);
    node->kind = EXPR_FLOAT_EXTRA;  // no extra words: index error, 0
    EXPECT_EQ(evalExprFloat(function, node), 0.0f);
    EXPECT_NE(pendingRunError.load(), nullptr);
    // This node was not built through scalar(), so the fixture does not own it and the test frees
    // it.
    freeExprTree(node);
    EXPECT_EQ(evalExprFloat(function, nullptr), 0.0f);
    EXPECT_FALSE(evalCondition(function, nullptr));
}

// The two call stubs return different values, 41 and 41.5, so a result shows which hook the
// evaluator went through.
int32_t callIntStub(ScriptFunction*, ScriptExprNode*) { return 41; }
float callFloatStub(ScriptFunction*, ScriptExprNode*) { return 41.5f; }
int32_t textureStub(ScriptFunction*, ScriptExprNode*) { return 200; }

TEST_F(EvalFixture, CallsGoThroughHooks)
{
    // The hooks are set without reference to a machine or function, so the previous set is saved
    // here and put back at the end for later tests.
    const ExprEvalHooks saved = exprEvalHooks();
    setExprEvalHooks({nullptr, nullptr, nullptr, nullptr, nullptr});
    // With no call hook installed, the call counts as 0, leaving 0 + 1.
    EXPECT_EQ(evalExprFloat(function, scalar("spin(a,2)+1")), 1.0f);
    setExprEvalHooks({callFloatStub, callIntStub, nullptr, nullptr, textureStub});
    EXPECT_EQ(evalExprFloat(function, scalar("spin(a,2)+1")), 42.5f);
    // The int evaluator uses the int hook, giving 41 + 1 = 42; the float evaluator above got 41.5
    // + 1.
    EXPECT_EQ(evalExprInt(function, scalar("spin(a,2)+1")), 42);
    setExprEvalHooks(saved);
}

// The forms that read a cell in place give what the evaluators give, for
// cells (ints, floats, literals, values outside the int range, NaN), a node
// holding both cells (the int cell is read), operations over two cells and
// over a cell and a tree, calls through the hooks and the null tree. Float
// results are compared bit for bit.
TEST_F(EvalFixture, FastFormsMatchTheEvaluators)
{
    const ExprEvalHooks saved = exprEvalHooks();
    setExprEvalHooks({callFloatStub, callIntStub, nullptr, nullptr, textureStub});
    struct Case {
        const char* source;  // null: a hand-built node
        float expectedFloat;
        int32_t expectedInt;
    };
    // The int column is computed from truncated operands, not by truncating the float result: f-m
    // is 2-(-2) = 4 although the float value is 5.4, and (a-b)*(f-m) is 5*4 = 20 against 27. For
    // h-b, h becomes INT32_MIN and subtracting 2 wraps to 2147483646.
    const Case cases[] = {
        {"a", 7.0f, 7},
        {"f", 2.5f, 2},
        {"m", -2.9f, -2},
        {"h", 3.0e9f, INT32_MIN},
        {"12", 12.0f, 12},
        {"0.75", 0.75f, 0},
        {"a*b-c", 11.0f, 11},
        {"arr[1]/8", 2.5f, 2},
        {"f*2+1", 6.0f, 5},
        {"spin(a,2)", 41.5f, 41},
        {"spin(a,2)+a", 48.5f, 48},
        // Operations over two cells (done without nodeInt) and their near misses.
        {"a+b", 9.0f, 9},
        {"a-b", 5.0f, 5},
        {"a-b+c", 8.0f, 8},
        {"2-a", -5.0f, -5},
        {"f-m", 5.4f, 4},
        {"f*m", -7.25f, -4},
        {"a/0", INFINITY, 999999},
        {"h-b", 3.0e9f, 2147483646},
        {"a+arr[1]", 27.0f, 27},
        {"arr[1]-a", 13.0f, 13},
        // Operations over two cells as operands of further operations, and their near misses.
        {"(a-b)*(f-m)", 27.0f, 20},
        {"1-f*m", 8.25f, 5},
        {"a/b+1", 4.5f, 4},
        {"(a-b-c)*2", 4.0f, 4},
        {"f/0-1", INFINITY, 999998},
        {"spin(a,2)*2", 83.0f, 82},
        {"arr[1]*2+f", 42.5f, 42},
    };
    // Compares the bytes, so 0 and -0 differ and a NaN equals itself when its bits match; == would
    // say the opposite in both cases.
    auto same = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    for (const Case& c : cases) {
        ScriptExprNode* node = scalar(c.source);
        ASSERT_NE(node, nullptr) << c.source;
        const float f = evalExprFloatFast(function, node);
        EXPECT_TRUE(same(f, evalExprFloat(function, node))) << c.source;
        // Allows a few units in the last place because the table holds decimal literals such as
        // 5.4; the exact check is the bit comparison above.
        EXPECT_FLOAT_EQ(f, c.expectedFloat) << c.source;
        const int32_t i = evalExprIntFast(function, node);
        EXPECT_EQ(i, evalExprInt(function, node)) << c.source;
        EXPECT_EQ(i, c.expectedInt) << c.source;
    }
    // NaN: the float form keeps it, the int form gives the x86 result.
    ScriptExprNode* nan = scalar("n");
    EXPECT_TRUE(std::isnan(evalExprFloatFast(function, nan)));
    EXPECT_TRUE(same(evalExprFloatFast(function, nan), evalExprFloat(function, nan)));
    EXPECT_EQ(evalExprIntFast(function, nan), evalExprInt(function, nan));
    EXPECT_EQ(evalExprIntFast(function, nan), INT32_MIN);
    // A node with both cells reads the int one; without cells it goes by kind.
    ScriptExprNode* node = newExprNode();
    node->kind = EXPR_INT_LOCAL;
    node->index = 0;
    int32_t whole = -4;
    float part = 9.75f;
    // Bit 0 of shape supplies the int cell and bit 1 the float cell, so the four rounds cover
    // none, int only, float only and both. The expected values are 7 (local a, by kind), -4, 9.75
    // (9 as int) and -4 again.
    for (int shape = 0; shape < 4; shape++) {
        node->intCell = (shape & 1) != 0 ? &whole : nullptr;
        node->floatCell = (shape & 2) != 0 ? &part : nullptr;
        const float wantFloat = shape & 1 ? -4.0f : shape & 2 ? 9.75f : 7.0f;
        const int32_t wantInt = shape & 1 ? -4 : shape & 2 ? 9 : 7;
        EXPECT_EQ(evalExprFloatFast(function, node), wantFloat) << shape;
        EXPECT_EQ(evalExprFloat(function, node), wantFloat) << shape;
        EXPECT_EQ(evalExprIntFast(function, node), wantInt) << shape;
        EXPECT_EQ(evalExprInt(function, node), wantInt) << shape;
    }
    freeExprTree(node);
    EXPECT_EQ(evalExprFloatFast(function, nullptr), 0.0f);
    EXPECT_EQ(evalExprIntFast(function, nullptr), 0);
    setExprEvalHooks(saved);
}

// A product that feeds a sum or a difference is a rounded float of its own,
// whether the operation is done inline (two cells or products of cells) or
// by the general walk (an operand that is neither): x * x - y with
// x = 1 + 2^-12 and y = 1 + 2^-11 is exactly 0, where a fused multiply-add
// would give 2^-24.
TEST_F(EvalFixture, ProductsFeedingSumsAreRoundedFirst)
{
    // x * x is 1 + 2^-11 + 2^-24. The last term is half the spacing of floats just above 1, so the
    // tie rounds to the even neighbour 1 + 2^-11, which is y.
    const float x = 1.0f + std::ldexp(1.0f, -12);
    const float y = 1.0f + std::ldexp(1.0f, -11);
    function->locals[3].floatValue = x;   // f
    function->locals[11].floatValue = y;  // m
    const struct {
        const char* source;
        float expected;
    } cases[] = {
        {"f*f-m", 0.0f},                                // inline: a product of cells and a cell
        {"f*f-m*1", 0.0f},                              // inline: two products of cells
        {"m-f*f", 0.0f},     {"f*f-m+arr[0]*0", 0.0f},  // the general walk
        {"f*f+a-a-m", 0.0f},                            // a difference chain
    };
    for (const auto& c : cases) {
        ScriptExprNode* node = scalar(c.source);
        ASSERT_NE(node, nullptr) << c.source;
        EXPECT_EQ(evalExprFloat(function, node), c.expected) << c.source;
        EXPECT_EQ(evalExprFloatFast(function, node), c.expected) << c.source;
    }
}

// After installExprEvaluator(), evalValueScalar() must give the float evaluator's results: 20/8
// stays 2.5 and is not truncated.
TEST_F(EvalFixture, InstalledAsValueScalarEvaluator)
{
    installExprEvaluator();
    EXPECT_EQ(evalValueScalar(function, scalar("a*b-c")), 11.0f);
    EXPECT_EQ(evalValueScalar(function, scalar("arr[1]/8")), 2.5f);
}

TEST_F(EvalFixture, VariableReferences)
{
    // A reference is a letter for the kind (V local, G global, P parameter) followed by one byte
    // holding the index plus 128. The offset keeps index 0 from looking like the string
    // terminator.
    const char local[] = {'V', static_cast<char>(128 + 3), 0};
    const char global[] = {'G', static_cast<char>(128 + 1), 0};
    const char param[] = {'P', static_cast<char>(128 + 0), 0};
    const char other[] = {'X', static_cast<char>(128 + 0), 0};
    // The byte 127 decodes to 127 - 128 = -1, which is 255 as an unsigned byte. That is past the
    // 12 locals, so the lookup must return null, as it must for an unknown letter or an empty
    // reference.
    const char far[] = {'V', static_cast<char>(127), 0};  // index 255
    EXPECT_EQ(findVariableByRef(function, local), &function->locals[3]);
    EXPECT_EQ(findVariableByRef(function, global), &machine->globals[1]);
    EXPECT_EQ(findVariableByRef(function, param), &function->params[0]);
    EXPECT_EQ(findVariableByRef(function, other), nullptr);
    EXPECT_EQ(findVariableByRef(function, far), nullptr);
    EXPECT_EQ(findVariableByRef(function, ""), nullptr);
}

TEST(FastSine, Values)
{
    const float pi = 3.14159274f;
    // These functions approximate the sine, and the tests pin the approximation rather than the
    // true value: sin(pi/4) is 0.7071, while the plain form gives 0.75 and the refined one 0.7078.
    // At pi/2 both reach 1.
    EXPECT_NEAR(fastSin(pi / 4), 0.75f, 1e-4f);
    EXPECT_NEAR(fastSinRefined(pi / 4), 0.7078f, 1e-4f);
    EXPECT_NEAR(fastSin(pi / 2), 1.0f, 1e-6f);
    EXPECT_NEAR(fastSinRefined(pi / 2), 1.0f, 1e-6f);
    EXPECT_NEAR(fastCosRefined(0), 1.0f, 1e-6f);
}

}  // namespace
