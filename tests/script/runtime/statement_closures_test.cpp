// Statement closures over the small test machine: each entry's operator and
// conversion, the order of reading the target and evaluating the value, the
// text allocation entry, the op-list entries and the two tables.
#include "script/runtime/statement_closures.h"

#include <cstring>
#include <string>

#include "script/runtime/expr_eval.h"
#include "script/runtime/script_value.h"
#include "script/trees/expr_tree.h"
#include "script/trees/run_error.h"
#include "token_fixture.h"

namespace {

// A call in a value tree: sets x to 100 and gives 1.
float callChangesX(ScriptFunction* function, ScriptExprNode*)
{
    function->locals[0].intValue = 100;
    return 1.0f;
}

struct ClosureFixture : TokenFixture {
    ScriptLine line{};
    ExprEvalHooks savedHooks{};

    void SetUp() override
    {
        TokenFixture::SetUp();
        clearRunError();
        savedHooks = exprEvalHooks();
        function->locals[3].intData = static_cast<int32_t*>(std::calloc(10, 4));  // arr[10]
        function->locals[11].floatData = static_cast<float*>(std::calloc(5, 4));  // fa[5]
        installExprEvaluator();
        installStatementClosures();  // the tables as installScriptRuntime gives them to the driver
    }
    void TearDown() override
    {
        clearLine();
        setExprEvalHooks(savedHooks);
        clearRunError();
        TokenFixture::TearDown();
    }
    void clearLine()
    {
        freeExprTree(line.exprA);
        freeExprTree(line.exprC);
        std::free(line.textA);
        std::free(line.textC);
        line = ScriptLine{};
    }
    ScriptExprNode* tree(const char* source)
    {
        function->nativeLevel = 1;
        function->stackFormAllowed = 1;
        function->callCount = 0;
        function->callLimit = 2;
        ScriptExprNode* node = buildScalarExpr(function, translateExpression(function, source));
        annotateExpr(function, 0, node);
        return node;
    }
    // Runs entry `index` of the op-list table on "target op value".
    void run(int index, const char* target, const char* value)
    {
        clearLine();
        line.kind = TYPE_OPERATION;
        line.ownerFunction = function;
        line.exprC = tree(target);
        line.exprA = value != nullptr ? tree(value) : nullptr;
        line.closureIndex = index;
        opListClosureTable[index](function, &line);
    }
    ScriptVariable* local(int k) { return &function->locals[k]; }
};

struct EntryCase {
    int index;
    const char* target;
    const char* value;
    float start;
    float expected;
};

TEST_F(ClosureFixture, TreeEntries)
{
    const EntryCase cases[] = {
        {0, "x", "7/2", 0, 3},  // = to int truncates
        {0, "x", "-2.9", 0, -2},        {1, "f", "7/2", 0, 3.5f},
        {2, "arr[4]", "-1.5", 0, -1},                           // = to other: the general store
        {2, "fa[2]", "0.25", 0, 0.25f}, {3, "x", "0.6", 1, 1},  // i += 0.6 on 1: 1.6 truncated
        {3, "x", "2.5", -1, 1},         {4, "f", "0.5", 1, 1.5f},
        {5, "arr[4]", "0.5", 1, 1},     {6, "x", "0.6", 1, 0},  // i -= 0.6 on 1: 0.4 truncated
        {7, "f", "0.25", 1, 0.75f},     {8, "fa[2]", "0.5", 2, 1.5f},
        {11, "x", nullptr, 1, 2},       {12, "f", nullptr, 1, 2},
        {13, "arr[4]", nullptr, 1, 2},  {14, "x", nullptr, 1, 0},
        {15, "f", nullptr, 1, 0},       {16, "fa[2]", nullptr, 1, 0},
    };
    for (const EntryCase& c : cases) {
        const std::string t = c.target;
        SCOPED_TRACE(std::to_string(c.index) + " " + t);
        local(0)->intValue = static_cast<int32_t>(c.start);
        local(2)->floatValue = c.start;
        local(3)->intData[4] = static_cast<int32_t>(c.start);
        local(11)->floatData[2] = c.start;
        run(c.index, c.target, c.value);
        const float got = t == "x"        ? static_cast<float>(local(0)->intValue)
                          : t == "f"      ? local(2)->floatValue
                          : t == "arr[4]" ? static_cast<float>(local(3)->intData[4])
                                          : local(11)->floatData[2];
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(ClosureFixture, SubtractReadsTheTargetBeforeTheValue)
{
    setExprEvalHooks({callChangesX, nullptr, nullptr, nullptr, nullptr});
    // x -= spin(x, 1): the call sets x to 100; the subtraction uses the old 10.
    local(0)->intValue = 10;
    run(6, "x", "spin(x,1)");
    EXPECT_EQ(local(0)->intValue, 9);
    // x += spin(x, 1): the addition uses x as the call left it.
    local(0)->intValue = 10;
    run(3, "x", "spin(x,1)");
    EXPECT_EQ(local(0)->intValue, 101);
}

TEST_F(ClosureFixture, TextAllocation)
{
    clearLine();
    const char target[] = {'V', static_cast<char>(5 + 128), 0};
    line.textA = strdup(target);
    line.textC = strdup(("malloc(" + std::string(translateExpression(function, "10")) + ")").c_str());
    opListClosureTable[10](function, &line);
    ASSERT_NE(local(5)->text, nullptr);
    EXPECT_EQ(local(5)->count, 10);
    local(5)->text[9] = 'z';  // the whole buffer is usable
    // A value that is no allocation leaves the variable without a buffer
    // (the one it owned alone is freed by the assignment).
    std::free(line.textC);
    line.textC = strdup("abc");
    opListClosureTable[10](function, &line);
    EXPECT_EQ(local(5)->text, nullptr);
    EXPECT_EQ(local(5)->count, 0);
    // A size of 0 or below gives no buffer either.
    std::free(line.textC);
    line.textC = strdup(("malloc(" + std::string(translateExpression(function, "0")) + ")").c_str());
    opListClosureTable[10](function, &line);
    EXPECT_EQ(local(5)->text, nullptr);
    EXPECT_EQ(local(5)->count, 0);
}

TEST_F(ClosureFixture, StructureValueEntry)
{
    clearLine();
    function->locals[4].intData = static_cast<int32_t*>(std::calloc(3, 4));  // v
    function->locals[4].floatData = reinterpret_cast<float*>(function->locals[4].intData);
    function->locals[4].floatData[0] = 1.0f;
    function->locals[4].floatData[1] = 2.0f;
    function->locals[4].floatData[2] = 3.0f;
    const char* value = translateExpression(function, "v*2");
    ASSERT_NE(value, nullptr);
    line.exprA = buildStructExpr(function, value);
    ASSERT_NE(line.exprA, nullptr);
    annotateExpr(function, 0, line.exprA);
    line.exprC = buildStructTarget(function, translateExpression(function, "v"), line.exprA);
    ASSERT_NE(line.exprC, nullptr);
    opListClosureTable[9](function, &line);
    EXPECT_EQ(function->locals[4].floatData[0], 2.0f);
    EXPECT_EQ(function->locals[4].floatData[2], 6.0f);
    EXPECT_EQ(jitClosureTable[9], opListClosureTable[9]);
}

// The structure-value entry on fields of a structure array, the element
// chosen by an int variable: a read and a store of the selected element, and
// for an element outside the array the index error with nothing stored.
TEST_F(ClosureFixture, StructureValueEntryOnStructureArrayFields)
{
    ScriptVariable* bodies = local(8);  // Body bodies[3]: pos is a vector at word 2 of 11
    bodies->intData = static_cast<int32_t*>(std::calloc(33, 4));
    bodies->floatData = reinterpret_cast<float*>(bodies->intData);
    ScriptVariable* v = local(4);
    v->intData = static_cast<int32_t*>(std::calloc(3, 4));
    v->floatData = reinterpret_cast<float*>(v->intData);
    auto pos = [&](int element, int c) { return bodies->floatData[element * 11 + 2 + c]; };
    for (int e = 0; e < 3; ++e)
        for (int c = 0; c < 3; ++c) bodies->floatData[e * 11 + 2 + c] = static_cast<float>(10 * e + c + 1);
    auto statement = [&](const char* target, const char* value) {
        clearLine();
        line.kind = TYPE_OPERATION;
        line.ownerFunction = function;
        line.exprA = buildStructExpr(function, translateExpression(function, value));
        ASSERT_NE(line.exprA, nullptr) << value;
        annotateExpr(function, 0, line.exprA);
        line.exprC = buildStructTarget(function, translateExpression(function, target), line.exprA);
        ASSERT_NE(line.exprC, nullptr) << target;
        opListClosureTable[9](function, &line);
    };
    for (int x : {0, 2, 3, -1}) {
        const bool inside = x >= 0 && x < 3;
        local(0)->intValue = x;
        v->floatData[0] = v->floatData[1] = v->floatData[2] = -5.0f;
        clearRunError();
        statement("v", "bodies[x].pos");
        for (int c = 0; c < 3; ++c) EXPECT_EQ(v->floatData[c], inside ? pos(x, c) : -5.0f) << x;
        EXPECT_EQ(runErrorFlag.load(), inside ? 0 : 1) << x;

        v->floatData[0] = 1.0f;
        v->floatData[1] = 2.0f;
        v->floatData[2] = 3.0f;
        float before[33];
        std::memcpy(before, bodies->floatData, sizeof before);
        clearRunError();
        statement("bodies[x].pos", "v+v");
        for (int w = 0; w < 33; ++w) {
            const bool stored = inside && w >= x * 11 + 2 && w < x * 11 + 5;
            EXPECT_EQ(bodies->floatData[w], stored ? 2.0f * static_cast<float>(w - x * 11 - 1) : before[w])
                << x << " word " << w;
        }
        EXPECT_EQ(runErrorFlag.load(), inside ? 0 : 1) << x;
    }
    clearRunError();
}

TEST_F(ClosureFixture, OpListEntriesTakeTheListValue)
{
    // While a run error is pending the op-list interpreter gives -1 and the
    // entries store or add it; 23 (-= int) reads the cell first.
    reportIndexOutOfBounds("main");
    const EntryCase cases[] = {
        {17, "x", "5", 0, -1}, {18, "f", "5", 0, -1}, {19, "arr[4]", "5", 0, -1},
        {20, "x", "5", 3, 2},  {21, "f", "5", 3, 2},  {22, "arr[4]", "5", 3, 2},
        {23, "x", "5", 3, 4},  {24, "f", "5", 3, 4},  {25, "arr[4]", "5", 3, 4},
    };
    for (const EntryCase& c : cases) {
        const std::string t = c.target;
        SCOPED_TRACE(std::to_string(c.index) + " " + t);
        local(0)->intValue = static_cast<int32_t>(c.start);
        local(2)->floatValue = c.start;
        local(3)->intData[4] = static_cast<int32_t>(c.start);
        run(c.index, c.target, c.value);
        const float got = t == "x"   ? static_cast<float>(local(0)->intValue)
                          : t == "f" ? local(2)->floatValue
                                     : static_cast<float>(local(3)->intData[4]);
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(ClosureFixture, Tables)
{
    for (int k = 0; k <= 16; k++) {
        EXPECT_NE(opListClosureTable[k], nullptr) << k;
        EXPECT_EQ(jitClosureTable[k], opListClosureTable[k]) << k;
    }
    for (int k = 17; k < kOpListClosureCount; k++) {
        EXPECT_NE(opListClosureTable[k], nullptr) << k;
        EXPECT_NE(opListClosureTable[k], opListClosureTable[k - 17]) << k;
    }
    for (int k = 17; k < kJitClosureCount; k++)
        EXPECT_NE(jitClosureTable[k], nullptr) << k;  // the native fragments' closures
    // Installing selects the op-list table where no compile chose one yet
    // (a native-code compile earlier in the program chose the other).
    selectedClosureTable.store(nullptr);
    installStatementClosures();
    EXPECT_EQ(selectedClosureTable.load(), opListClosureTable);
}

}  // namespace
