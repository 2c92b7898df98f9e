// Expression lowering: the operations chosen for float values, int values
// and conditions (read from the list dump), the values the lowered lists
// compute against the tree evaluators, index-register substitution, and the
// fall-back marks for exhausted temporaries and nodes without an operation.
#include "script/lowering/op_lower.h"

#include "tests/script/runtime/token_fixture.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "script/lowering/op_list.h"
#include "script/runtime/expr_eval.h"
#include "script/runtime/op_interpret.h"
#include "script/runtime/run_script.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"

namespace {

float halfNative(ScriptVariable* params) { return params[0].floatValue * 0.5f; }

// Extends the token fixture's function with more locals, array storage, temporaries and an op
// list. A test builds an annotated tree with value or condition, calls resetTops, lowers the tree
// into list, and then either compares the dump or flattens and interprets the list. Trees belong
// to the test, which frees them with freeExprTree.
struct OpLowerTest : TokenFixture {
    // The sizes show up as bounds in the dumps: 10 for arr, 5 for fa, and 3 for bodies, whose 33
    // cells are three elements of stride 11.
    std::vector<int32_t> arrData = std::vector<int32_t>(10);
    std::vector<float> faData = std::vector<float>(5);
    std::vector<int32_t> bodiesData = std::vector<int32_t>(33);
    ScriptOpList* list = nullptr;

    enum { kA = 12, kC = 13, kI = 14, kJ = 15, kK = 16 };

    void SetUp() override
    {
        TokenFixture::SetUp();
        installScriptRuntime();
        // The pending error and the register bindings live outside the fixture, so leftovers from
        // an earlier test must go before this one starts.
        clearRunError();
        clearIndexRegisterBindings();
        function->floatTemps = static_cast<float*>(std::calloc(kOpTempCount, sizeof(float)));
        function->intTemps = static_cast<int32_t*>(std::calloc(kOpTempCount, sizeof(int32_t)));
        function->boolTemps = static_cast<uint8_t*>(std::calloc(kOpTempCount, 1));
        ScriptVariable* l = function->locals;
        setVar(&l[kA], "a", kVarFloat);
        setVar(&l[kC], "c", kVarFloat);
        setVar(&l[kI], "i", kVarInt);
        setVar(&l[kJ], "j", kVarInt);
        setVar(&l[kK], "k", kVarInt);
        // Must cover the highest index set above: kK is 16, so 17 locals.
        function->localCount = 17;
        l[3].intData = arrData.data();
        l[11].floatData = faData.data();
        l[8].intData = bodiesData.data();
        // Both pointers share one block, because a structure element mixes int and float fields:
        // mass is read as a float and id as an int from the same cells.
        l[8].floatData = reinterpret_cast<float*>(bodiesData.data());
        ScriptFunction* nat = named("nat");
        nat->floatRoutine = halfNative;
        currentScriptFunction = function;
        list = newOpList(function);
    }
    void TearDown() override
    {
        deleteOpList(list);
        ScriptVariable* l = function->locals;
        // The vectors own this storage, so the locals give up their pointers before the base
        // fixture takes the function down.
        l[3].intData = nullptr;
        l[11].floatData = nullptr;
        l[8].intData = nullptr;
        l[8].floatData = nullptr;
        currentScriptFunction = nullptr;
        // Bindings hold addresses of this function's locals and must not outlive them.
        clearIndexRegisterBindings();
        TokenFixture::TearDown();
    }

    // Finds a function of the machine by name, or null if there is none. SetUp uses the result for
    // nat without a check, so the fixture's script has to define it.
    ScriptFunction* named(const char* name)
    {
        for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next)
            if (std::strcmp(f->name, name) == 0) return f;
        return nullptr;
    }
    // Returns a reference, so tests can set the variable and also take the address that
    // index-register bindings are matched on.
    ScriptVariable& local(int i) { return function->locals[i]; }

    // Translates source into an annotated value tree that the caller frees. The call counters are
    // set first, so that sources translated one after another start from the same state.
    ScriptExprNode* value(const char* source)
    {
        function->nativeLevel = 1;
        function->callLimit = 2;
        function->callCount = 0;
        ScriptExprNode* node = buildScalarExpr(function, translateExpression(function, source));
        annotateExpr(function, 0, node);
        return node;
    }
    ScriptExprNode* condition(const char* source)
    {
        function->nativeLevel = 1;
        function->callLimit = 0;
        function->callCount = 0;
        ScriptExprNode* node = buildConditionExpr(function, translateCondition(function, source));
        annotateExpr(function, 0, node);
        return node;
    }
    // Sets the three temporary counts back to zero, so the next result lands in ft0, it0 or bt0 as
    // the expected dumps assume. It also clears the failure mark, which would otherwise carry over
    // from an earlier expression into the next check.
    void resetTops()
    {
        function->floatTempCount = 0;
        function->intTempCount = 0;
        function->boolTempCount = 0;
        clearOpLoweringFailure();
    }
    std::string dumpList()
    {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        dumpOpList(out, list);
        std::fclose(out);
        std::string text(buffer, size);
        std::free(buffer);
        return text;
    }
    // The operation lines of the dump, without the header.
    std::string ops()
    {
        const std::string all = dumpList();
        return all.substr(all.find('\n') + 1);
    }
    // Lowers source as a float value and returns the operation lines. It appends to the current
    // list, so a second call in one test needs restartList first, or the earlier operations would
    // appear in the text too.
    std::string lowerFloat(const char* source)
    {
        ScriptExprNode* node = value(source);
        resetTops();
        EXPECT_EQ(lowerFloatExpr(list, nullptr, node), 1) << source;
        EXPECT_FALSE(opLoweringFailed()) << source;
        std::string text = ops();
        freeExprTree(node);
        return text;
    }
    std::string lowerInt(const char* source)
    {
        ScriptExprNode* node = value(source);
        resetTops();
        EXPECT_EQ(lowerIntExpr(list, node), 1) << source;
        EXPECT_FALSE(opLoweringFailed()) << source;
        std::string text = ops();
        freeExprTree(node);
        return text;
    }
    std::string lowerCond(const char* source)
    {
        ScriptExprNode* node = condition(source);
        resetTops();
        EXPECT_EQ(lowerCondition(list, node), 1) << source;
        EXPECT_FALSE(opLoweringFailed()) << source;
        std::string text = ops();
        freeExprTree(node);
        return text;
    }
    // A new list is needed for a new expression: appended operations pile up, and a list that was
    // flattened once ignores later nodes.
    void restartList()
    {
        deleteOpList(list);
        list = newOpList(function);
    }
    void setValues()
    {
        // The values keep the test sources inside their arrays and reach edge cases: i+j is 4, and
        // a used as an index truncates to 2. arr[2] is 4 - 4 = 0 and fa[2] is 1.0 - 1.0 = 0, which
        // makes arr[k]==0 and fa[k]<=0 hold exactly at the limit.
        local(kA).floatValue = 2.75f;
        local(kC).floatValue = -1.5f;
        local(2).floatValue = 3.7f;  // f
        local(kI).intValue = 7;
        local(kJ).intValue = -3;
        local(kK).intValue = 2;
        local(0).intValue = 5;  // x
        for (int e = 0; e < 10; e++) arrData[e] = e * e - 4;
        for (int e = 0; e < 5; e++) faData[e] = 0.5f * e - 1.0f;
    }
};

// ---- operations chosen ----

struct Golden {
    const char* source;
    const char* ops;
};

TEST_F(OpLowerTest, FloatValuesPickTheOperandForms)
{
    // Plain variables are used in place, while a computed operand gets a temporary. The result's
    // temporary is taken first, so in a*(c+a) the product owns ft0 and the sum, though it runs
    // earlier, goes to ft1. A constant on either side of an addition becomes the K literal.
    const Golden cases[] = {
        {"a+2.5", "0 ADDLITERALFFF D=ft0 A=a.f B=- K=2.5\n"},
        {"2.5+a", "0 ADDLITERALFFF D=ft0 A=a.f B=- K=2.5\n"},
        {"a/2.0", "0 DIVLITERALFFF D=ft0 A=a.f B=- K=2\n"},
        {"2.0/a", "0 DIVFFF D=ft0 A=ext B=a.f\n"},  // no literal form for a constant dividend
        {"i+a", "0 ADDFIF D=ft0 A=i.i B=a.f\n"},
        {"a+i", "0 ADDFIF D=ft0 A=i.i B=a.f\n"},  // int side first
        {"i*j", "0 MULFII D=ft0 A=i.i B=j.i\n"},
        {"i/j", "0 DIVFII D=ft0 A=i.i B=j.i\n"},
        {"a/i", "0 DIVFFI D=ft0 A=a.f B=i.i\n"},
        {"a*(c+a)",
         "0 ADDFFF D=ft1 A=c.f B=a.f\n"
         "1 MULFFF D=ft0 A=a.f B=ft1\n"},
        {"(c+a)*2.5",
         "0 ADDFFF D=ft1 A=c.f B=a.f\n"
         "1 MULLITERALFFF D=ft0 A=ft1 B=- K=2.5\n"},
        {"(c+a)*i",
         "0 ADDFFF D=ft1 A=c.f B=a.f\n"
         "1 MOVFI D=ft2 A=i.i B=-\n"
         "2 MULFFF D=ft0 A=ft1 B=ft2\n"},
        {"i*(c+a)",
         "0 ADDFFF D=ft1 A=c.f B=a.f\n"
         "1 MULFIF D=ft0 A=i.i B=ft1\n"},
        {"a", "0 MOVFF D=ft0 A=a.f B=-\n"},
        {"i", "0 MOVFI D=ft0 A=i.i B=-\n"},
        {"3", "0 MOVLITERALFI D=ft0 A=- B=- K=3\n"},
    };
    for (const Golden& g : cases) {
        // Restarting keeps the operation numbers and the text of one case free of the previous
        // one.
        restartList();
        EXPECT_EQ(lowerFloat(g.source), g.ops) << g.source;
    }
}

TEST_F(OpLowerTest, DifferenceChainUsesOneTemporary)
{
    // a - c - i + a: the first operand into T, two subtractions, one addition.
    EXPECT_EQ(lowerFloat("a-c-i+a"),
              "0 MOVFF D=ft0 A=a.f B=-\n"
              "1 SUBFFF D=ft0 A=ft0 B=c.f\n"
              "2 SUBFFI D=ft0 A=ft0 B=i.i\n"
              "3 ADDFFF D=ft0 A=ft0 B=a.f\n");
    restartList();
    // A computed operand inside the chain still needs a temporary of its own: ft0 holds a and then
    // a-1.5, c*a goes to ft1, and the last step subtracts ft1 from ft0.
    EXPECT_EQ(lowerFloat("a-1.5-(c*a)"),
              "0 MOVFF D=ft0 A=a.f B=-\n"
              "1 SUBLITERALFFF D=ft0 A=ft0 B=- K=1.5\n"
              "2 MULFFF D=ft1 A=c.f B=a.f\n"
              "3 SUBFFF D=ft0 A=ft0 B=ft1\n");
}

TEST_F(OpLowerTest, RemainderTruncatesBothOperands)
{
    EXPECT_EQ(lowerFloat("7%3.9"),
              "0 MOVLITERALFI D=ft1 A=- B=- K=7\n"
              "1 MOVLITERALFF D=ft2 A=- B=- K=3.9\n"
              "2 MOVIF D=it1 A=ft1 B=-\n"
              "3 MOVIF D=it2 A=ft2 B=-\n"
              "4 MODULO D=it0 A=it1 B=it2\n"
              "5 MOVFI D=ft0 A=it0 B=-\n");
    flattenOpList(list);
    // 3.9 is cut to 3 before the remainder, so 7 % 3 gives 1; a float remainder would give 3.1.
    // The list can run although lowerFloat has freed the tree, because both constants were copied
    // into the operations as literals.
    EXPECT_EQ(interpretOpsFloat(list), 1.0f);
}

TEST_F(OpLowerTest, MathLettersUseTheirOperations)
{
    // These operations take a float operand. A float variable is read in place, an int one is
    // first converted into ft1, and a computed argument such as a*c is left in ft1 by its own
    // operation.
    const Golden cases[] = {
        {"sin(a)", "0 SIN D=ft0 A=a.f B=-\n"},
        {"sinp(a)", "0 SINP D=ft0 A=a.f B=-\n"},
        {"sinq(a)", "0 SINQ D=ft0 A=a.f B=-\n"},
        {"cos(a)", "0 COS D=ft0 A=a.f B=-\n"},
        {"sqrt(a)", "0 SQRT D=ft0 A=a.f B=-\n"},
        {"abs(a)", "0 ABS D=ft0 A=a.f B=-\n"},
        {"sin(i)",
         "0 MOVFI D=ft1 A=i.i B=-\n"
         "1 SIN D=ft0 A=ft1 B=-\n"},
        {"sqrt(a*c)",
         "0 MULFFF D=ft1 A=a.f B=c.f\n"
         "1 SQRT D=ft0 A=ft1 B=-\n"},
    };
    for (const Golden& g : cases) {
        restartList();
        EXPECT_EQ(lowerFloat(g.source), g.ops) << g.source;
    }
}

TEST_F(OpLowerTest, ElementReadsCarryTheArrayBound)
{
    // An int variable serves as index directly, a computed index goes through it0, and a float
    // index is truncated by MOVIF first. For structure fields, ofs is the field's cell within the
    // element and stride the element's size in cells, while bound counts elements: 3 for bodies,
    // not 33.
    const Golden cases[] = {
        {"arr[i]", "0 FINT D=ft0 A=arr[] B=i.i bound=10\n"},
        {"arr[i+1]",
         "0 ADDIII D=it0 A=i.i B=ext\n"
         "1 FINT D=ft0 A=arr[] B=it0 bound=10\n"},
        {"fa[a]",
         "0 MOVIF D=it0 A=a.f B=-\n"
         "1 FFLOAT D=ft0 A=fa[] B=it0 bound=5\n"},
        {"bodies[i].mass", "0 FNSFLOAT D=ft0 A=bodies[] B=i.i ofs=0 stride=11 bound=3\n"},
        {"bodies[i].id", "0 FNSINT D=ft0 A=bodies[] B=i.i ofs=1 stride=11 bound=3\n"},
    };
    for (const Golden& g : cases) {
        restartList();
        EXPECT_EQ(lowerFloat(g.source), g.ops) << g.source;
    }
}

TEST_F(OpLowerTest, IntValuesStayInIntTemporaries)
{
    // The result's it0 is taken first here too, so the index of arr[i+1] moves to it1, where the
    // float form of the same read uses it0. Mixed operands keep their source order: a+i becomes
    // ADDIFI with a first, unlike the float form, which puts the int first.
    const Golden cases[] = {
        {"i", "0 MOVII D=it0 A=i.i B=-\n"},
        {"a", "0 MOVIF D=it0 A=a.f B=-\n"},
        {"i+j", "0 ADDIII D=it0 A=i.i B=j.i\n"},
        {"a+i", "0 ADDIFI D=it0 A=a.f B=i.i\n"},
        {"i*a", "0 MULIIF D=it0 A=i.i B=a.f\n"},
        {"(i+j)*2",
         "0 ADDIII D=it1 A=i.i B=j.i\n"
         "1 MULLITERALIII D=it0 A=it1 B=- K=2\n"},
        {"(i+j)/2",
         "0 ADDIII D=it1 A=i.i B=j.i\n"
         "1 DIVLITERALIII D=it0 A=it1 B=- K=2\n"},
        {"i-2-j",
         "0 MOVII D=it0 A=i.i B=-\n"
         "1 SUBLITERALIII D=it0 A=it0 B=- K=2\n"
         "2 SUBIII D=it0 A=it0 B=j.i\n"},
        {"i%j",
         "0 MOVII D=it1 A=i.i B=-\n"
         "1 MOVII D=it2 A=j.i B=-\n"
         "2 MODULO D=it0 A=it1 B=it2\n"},
        {"arr[i]", "0 IINT D=it0 A=arr[] B=i.i bound=10\n"},
        {"arr[i+1]",
         "0 ADDIII D=it1 A=i.i B=ext\n"
         "1 IINT D=it0 A=arr[] B=it1 bound=10\n"},
    };
    for (const Golden& g : cases) {
        restartList();
        EXPECT_EQ(lowerInt(g.source), g.ops) << g.source;
    }
}

TEST_F(OpLowerTest, ConditionsPickIntOrFloatComparisons)
{
    // With two int sides the variables are compared in place, and a constant becomes the literal.
    // As soon as one side is float, both are moved into float temporaries. For && and || the left
    // result sits in bt0 and the right in bt1, and the joining operation writes back to bt0.
    const Golden cases[] = {
        {"i==3", "0 EQUALIIN D=bt0 A=i.i B=- K=3\n"},
        {"i<j", "0 INFII D=bt0 A=i.i B=j.i\n"},
        {"i!=j", "0 NOTEQUALII D=bt0 A=i.i B=j.i\n"},
        {"f==3",
         "0 MOVFF D=ft0 A=f.f B=-\n"
         "1 MOVLITERALFI D=ft1 A=- B=- K=3\n"
         "2 EQUAL D=bt0 A=ft0 B=ft1\n"},
        {"i>=a",
         "0 MOVFI D=ft0 A=i.i B=-\n"
         "1 MOVFF D=ft1 A=a.f B=-\n"
         "2 SUPEQUAL D=bt0 A=ft0 B=ft1\n"},
        {"i>0&&j>0",
         "0 SUPIIN D=bt0 A=i.i B=- K=0\n"
         "1 SUPIIN D=bt1 A=j.i B=- K=0\n"
         "2 AND D=bt0 A=bt0 B=bt1\n"},
        {"i<=0||a>c",
         "0 INFEQUALIIN D=bt0 A=i.i B=- K=0\n"
         "1 MOVFF D=ft0 A=a.f B=-\n"
         "2 MOVFF D=ft1 A=c.f B=-\n"
         "3 SUP D=bt1 A=ft0 B=ft1\n"
         "4 OR D=bt0 A=bt0 B=bt1\n"},
    };
    for (const Golden& g : cases) {
        restartList();
        EXPECT_EQ(lowerCond(g.source), g.ops) << g.source;
    }
}

// ---- values computed by the lowered lists ----

TEST_F(OpLowerTest, FloatListsComputeWhatTheTreesCompute)
{
    const char* sources[] = {
        "a+2.5",       "2.5+a",           "a/2.0",   "2.0/a",   "i+a",      "a*i",     "i*j",     "i/j",
        "a/i",         "a*(c+a)",         "(c+a)*i", "a-c-i+a", "i-j-k",    "a-(c-a)", "7%3.9",   "i%k",
        "(a+c)%k",     "sin(a)",          "cos(a)",  "sinq(a)", "cosq(a)",  "sinp(a)", "cosp(a)", "tan(a)",
        "sqrt(a)",     "abs(c)",          "sin(i)",  "arr[i]",  "arr[k+1]", "fa[k]",   "fa[a]",   "arr[i+j]*2.5",
        "(a-c)/(i+j)", "x*(a+(c*(i-a)))",
    };
    setValues();
    for (const char* source : sources) {
        restartList();
        ScriptExprNode* node = value(source);
        resetTops();
        lowerFloatExpr(list, nullptr, node);
        ASSERT_FALSE(opLoweringFailed()) << source;
        flattenOpList(list);
        // The tree is evaluated on the same locals the list reads, so the two must give exactly
        // the same float; no tolerance is allowed.
        const float expected = evalExprFloat(function, node);
        EXPECT_EQ(interpretOpsFloat(list), expected) << source;
        freeExprTree(node);
    }
}

TEST_F(OpLowerTest, IntListsComputeWhatTheIntEvaluatorComputes)
{
    const char* sources[] = {"i+j",   "i*j",    "i-j-k",    "i/k",     "i%k",         "(i+j)*k", "(i+j)/2",
                             "i-2-j", "arr[k]", "arr[i+j]", "fa[k+1]", "i+(j*(k-x))", "a",       "arr[k]+i"};
    setValues();
    for (const char* source : sources) {
        restartList();
        ScriptExprNode* node = value(source);
        resetTops();
        lowerIntExpr(list, node);
        ASSERT_FALSE(opLoweringFailed()) << source;
        flattenOpList(list);
        // Called just to run the list. An int value ends in the first int temporary, so the float
        // it returns is ignored and intTemps[0] is read instead.
        interpretOpsFloat(list);
        EXPECT_EQ(function->intTemps[0], evalExprInt(function, node)) << source;
        freeExprTree(node);
    }
}

TEST_F(OpLowerTest, MixedIntOperationsComputeInFloatBeforeTruncating)
{
    // The int evaluator truncates each float operand first; the mixed int
    // operations compute in float and truncate the result.
    struct Case {
        // Take a*c: the list computes -4.125 in float and truncates to -4, while the tree first
        // cuts the operands to 2 and -1 and gets -2. Likewise i/a is 2.54 cut to 2 in the list,
        // but 7 / 2 = 3 in the tree.
        const char* source;
        int32_t lowered;
        int32_t tree;
    } cases[] = {
        {"a*c", -4, -2},  // 2.75 x -1.5 = -4.125
        {"i*a", 19, 14},  // 7 x 2.75 = 19.25
        {"a+a", 5, 4},    // 5.5
        {"i/a", 2, 3},    // 7 / 2.75 = 2.54
    };
    setValues();
    for (const Case& c : cases) {
        restartList();
        ScriptExprNode* node = value(c.source);
        resetTops();
        lowerIntExpr(list, node);
        flattenOpList(list);
        interpretOpsFloat(list);
        EXPECT_EQ(function->intTemps[0], c.lowered) << c.source;
        EXPECT_EQ(evalExprInt(function, node), c.tree) << c.source;
        freeExprTree(node);
    }
}

TEST_F(OpLowerTest, ConditionListsAgreeWithTheTreeConditions)
{
    // Includes comparisons that sit on equality, such as i==7 and a>=2.75, next to clear ones, so
    // that a mix-up of strict and non-strict operations shows.
    const char* sources[] = {"i==7",      "i==j",    "i!=7",     "i>=7",     "i<=6",
                             "i>j",       "i<j",     "a>c",      "a<c",      "a>=2.75",
                             "f==3",      "f!=3",    "i>0&&j>0", "i>0||j>0", "i>0&&(j<0||a<c)",
                             "arr[k]==0", "a+c>i-j", "fa[k]<=0"};
    setValues();
    for (const char* source : sources) {
        restartList();
        ScriptExprNode* node = condition(source);
        resetTops();
        lowerCondition(list, node);
        ASSERT_FALSE(opLoweringFailed()) << source;
        flattenOpList(list);
        // Both are reduced to true or false before comparing, since the list yields a number.
        EXPECT_EQ(interpretOpsBool(list) != 0, evalCondition(function, node)) << source;
        freeExprTree(node);
    }
}

TEST_F(OpLowerTest, FloatEqualityComparesTruncatedValues)
{
    local(2).floatValue = 3.7f;  // f
    ScriptExprNode* node = condition("f==3");
    resetTops();
    lowerCondition(list, node);
    flattenOpList(list);
    // 3.7 equals 3 here. The list moves f into its temporary unchanged, so the truncation happens
    // when EQUAL runs.
    EXPECT_EQ(interpretOpsBool(list), 1);
    freeExprTree(node);
}

TEST_F(OpLowerTest, BothSidesOfAnAndAreEvaluated)
{
    // The right comparison reads an element out of range: the list reports
    // the index error even though the left side is already false.
    local(kI).intValue = 0;
    // arr has ten elements, so index 50 is out of range, and i is 0 to make the left side false.
    local(kK).intValue = 50;
    ScriptExprNode* node = condition("i>0&&arr[k]==0");
    resetTops();
    lowerCondition(list, node);
    flattenOpList(list);
    interpretOpsBool(list);
    EXPECT_NE(pendingRunError.load(), nullptr);
    // The error stays pending until cleared, so it is removed here once it has been checked.
    clearRunError();
    freeExprTree(node);
}

TEST_F(OpLowerTest, NativeCallsPassArgumentsThroughTheCalleeCells)
{
    setValues();
    ScriptFunction* nat = named("nat");
    ScriptExprNode* node = value("nat(a*2.0)+1.0");
    // value() set the level to 1; translating the native call must leave it above zero.
    ASSERT_GT(function->nativeLevel, 0);
    resetTops();
    lowerFloatExpr(list, nullptr, node);
    ASSERT_FALSE(opLoweringFailed());
    // The whole sum owns ft0, the call's result ft1 and the argument ft2. The argument has to be
    // in nat's parameter cell before the call operation runs, because the native routine reads its
    // input from there.
    EXPECT_EQ(ops(),
              "0 MULLITERALFFF D=ft2 A=a.f B=- K=2\n"
              "1 MOVFF D=nat:param0.f A=ft2 B=-\n"
              "2 FLOATFUNCTIONFLOAT D=ft1 A=- B=nat() routine=set\n"
              "3 ADDLITERALFFF D=ft0 A=ft1 B=- K=1\n");
    flattenOpList(list);
    // a*2.0 is 5.5, the native routine halves it to 2.75, and adding 1.0 gives 3.75. The parameter
    // cell still holds 5.5 afterwards.
    EXPECT_EQ(interpretOpsFloat(list), 3.75f);
    EXPECT_EQ(nat->params[0].floatValue, 5.5f);
    freeExprTree(node);
}

TEST_F(OpLowerTest, IndexedEngineGlobalHoldsOneValue)
{
    // The translator refuses PI[i]; a tree that still holds such an element
    // reads with a bound of one value.
    ScriptExprNode* node = newExprNode();
    node->kind = 40;
    node->index = 1;  // PI
    node->link = newExprNode();
    node->link->kind = EXPR_INT_LOCAL;
    node->link->index = kI;
    annotateExpr(function, 0, node);
    resetTops();
    lowerFloatExpr(list, nullptr, node);
    EXPECT_EQ(ops(), "0 FFLOAT D=ft0 A=T:PI B=i.i bound=1\n");
    flattenOpList(list);
    // Operands are addresses read when the list runs, so one flattened list serves both indices
    // without lowering again. With a bound of 1, index 0 is accepted and index 1 raises the error.
    local(kI).intValue = 0;
    EXPECT_EQ(interpretOpsFloat(list), piValue);
    local(kI).intValue = 1;
    interpretOpsFloat(list);
    EXPECT_NE(pendingRunError.load(), nullptr);
    clearRunError();
    freeExprTree(node);
}

// ---- index registers ----

TEST_F(OpLowerTest, BoundIndexRegisterReplacesIndexTimesStride)
{
    // Register 2 now stands for i times 11. A field read of bodies[i] uses the OFS2 variant with
    // R2 as operand B, in place of an index that must be multiplied by the stride.
    bindIndexRegister(function, 2, &local(kI).intValue, 11);
    EXPECT_EQ(lowerFloat("bodies[i].mass"), "0 FNSFLOATOFS2 D=ft0 A=bodies[] B=R2 ofs=0 stride=11 bound=3\n");
    restartList();
    EXPECT_EQ(lowerInt("bodies[i].id"), "0 INSINTOFS2 D=it0 A=bodies[] B=R2 ofs=1 stride=11 bound=3\n");
    // Another index, another structure size, or the same index bound in
    // another function keeps the plain form.
    restartList();
    EXPECT_EQ(lowerFloat("bodies[j].mass"), "0 FNSFLOAT D=ft0 A=bodies[] B=j.i ofs=0 stride=11 bound=3\n");
    // Without this the binding of register 2 would still match bodies[i] and hide the effect of
    // the wrong stride, 12 instead of 11.
    clearIndexRegisterBindings();
    bindIndexRegister(function, 1, &local(kI).intValue, 12);
    restartList();
    EXPECT_EQ(lowerFloat("bodies[i].mass"), "0 FNSFLOAT D=ft0 A=bodies[] B=i.i ofs=0 stride=11 bound=3\n");
    // Variable and stride both match here, but the binding belongs to another function, so the
    // plain form stays. A register is used when function, variable address and stride agree.
    bindIndexRegister(named("spin"), 2, &local(kI).intValue, 11);
    restartList();
    EXPECT_EQ(lowerFloat("bodies[i].mass"), "0 FNSFLOAT D=ft0 A=bodies[] B=i.i ofs=0 stride=11 bound=3\n");
}

TEST_F(OpLowerTest, HighestMatchingRegisterWins)
{
    // Bound in the order 0, 3, 1, so that the answer 3 shows the choice goes by register number,
    // not by first or latest binding.
    bindIndexRegister(function, 0, &local(kI).intValue, 11);
    bindIndexRegister(function, 3, &local(kI).intValue, 11);
    bindIndexRegister(function, 1, &local(kI).intValue, 11);
    EXPECT_EQ(findIndexRegister(function, &local(kI).intValue, 11), 3);
    EXPECT_EQ(findIndexRegister(function, &local(kI).intValue, 12), -1);
    // Register numbers outside 0 to 3 are ignored: the lookup of j below finds nothing.
    bindIndexRegister(function, 4, &local(kJ).intValue, 11);  // no fifth register
    bindIndexRegister(function, -1, &local(kJ).intValue, 11);
    EXPECT_EQ(findIndexRegister(function, &local(kJ).intValue, 11), -1);
}

// ---- statements that must run from their trees ----

// a + (a + (a + ...)) with `depth` additions: each level takes one float
// temporary, so 128 levels fit and 129 do not.
ScriptExprNode* deepSum(ScriptFunction* function, int depth)
{
    auto leaf = [&] {
        ScriptExprNode* n = newExprNode();
        n->kind = EXPR_FLOAT_LOCAL;
        n->index = OpLowerTest::kA;
        return n;
    };
    ScriptExprNode* root = leaf();
    for (int d = 0; d < depth; d++) {
        // Wraps the tree so far as the right operand of a new sum, so nesting grows to the right.
        // The left leaf is a variable read in place and costs no temporary.
        ScriptExprNode* sum = newExprNode();
        sum->kind = EXPR_SUM;
        sum->left = leaf();
        sum->right = root;  // computed from the second level on
        root = sum;
    }
    annotateExpr(function, 0, root);
    return root;
}

TEST_F(OpLowerTest, TemporariesPastTheLimitMarkTheStatement)
{
    // The outermost sum takes ft0 and the next one ft1, so depth 128 ends at ft127, while depth
    // 129 would need ft128.
    struct Case {
        int depth;
        bool fails;
    } cases[] = {{100, false}, {128, false}, {129, true}, {200, true}};
    for (const Case& c : cases) {
        restartList();
        ScriptExprNode* node = deepSum(function, c.depth);
        resetTops();
        lowerFloatExpr(list, nullptr, node);
        // Running out is reported through the failure mark, so that is what a caller has to look
        // at after lowering.
        EXPECT_EQ(opLoweringFailed(), c.fails) << c.depth;
        freeExprTree(node);
    }
}

// Makes a new node on each call, so no two parents share a leaf that freeExprTree would then reach
// twice.
ScriptExprNode* intLeaf()
{
    ScriptExprNode* n = newExprNode();
    n->kind = EXPR_INT_LOCAL;
    n->index = OpLowerTest::kI;
    return n;
}

TEST_F(OpLowerTest, IntAndBoolTemporariesAreCountedToo)
{
    // i + (i + (i + ...)) as an int value: one int temporary per level.
    for (const int depth : {128, 129}) {
        restartList();
        ScriptExprNode* root = intLeaf();
        for (int d = 0; d < depth; d++) {
            ScriptExprNode* sum = newExprNode();
            sum->kind = EXPR_SUM;
            sum->left = intLeaf();
            sum->right = root;
            root = sum;
        }
        annotateExpr(function, 0, root);
        // Must come before each lowering: the temporaries counted for depth 128 would otherwise be
        // charged to depth 129, and its failure would prove nothing.
        resetTops();
        lowerIntExpr(list, root);
        EXPECT_EQ(opLoweringFailed(), depth > 128) << depth;
        freeExprTree(root);
    }
    // i<i && (i<i && ...): one bool temporary per level plus the last comparison.
    for (const int depth : {127, 128}) {
        restartList();
        auto comparison = [] {
            ScriptExprNode* n = newExprNode();
            n->kind = EXPR_LT;
            n->left = intLeaf();
            n->right = intLeaf();
            return n;
        };
        ScriptExprNode* root = comparison();
        for (int d = 0; d < depth; d++) {
            ScriptExprNode* both = newExprNode();
            both->kind = EXPR_AND;
            both->left = comparison();
            both->right = root;
            root = both;
        }
        annotateExpr(function, 0, root);
        resetTops();
        lowerCondition(list, root);
        EXPECT_EQ(opLoweringFailed(), depth > 127) << depth;
        freeExprTree(root);
    }
}

TEST_F(OpLowerTest, NodesWithoutAnOperationMarkTheStatement)
{
    // These functions can be parsed into trees but have no operation to stand for them, so
    // lowering must set the failure mark; tan, by contrast, is lowered in the value tests above.
    const char* floats[] = {"atan(a)", "asin(a)", "acos(a)"};
    for (const char* source : floats) {
        restartList();
        ScriptExprNode* node = value(source);
        resetTops();
        lowerFloatExpr(list, nullptr, node);
        EXPECT_TRUE(opLoweringFailed()) << source;
        freeExprTree(node);
    }
    // A call of a script function cannot run from a list.
    restartList();
    ScriptExprNode* node = value("foo(1)+a");
    resetTops();
    lowerFloatExpr(list, nullptr, node);
    EXPECT_TRUE(opLoweringFailed());
    freeExprTree(node);
}

TEST_F(OpLowerTest, MissingNodeIsReported)
{
    resetTops();
    // A null tree is tolerated: the three entry points return 0 where a lowered tree gives 1, and
    // the failure mark is set.
    EXPECT_EQ(lowerFloatExpr(list, nullptr, nullptr), 0);
    EXPECT_EQ(lowerIntExpr(list, nullptr), 0);
    EXPECT_EQ(lowerCondition(list, nullptr), 0);
    EXPECT_TRUE(opLoweringFailed());
    const std::string all = messages();
    // Matches the message text as it is spelled in the program, so changing the wording there
    // means changing it here.
    EXPECT_NE(all.find("missspelling of definitions"), std::string::npos) << all;
}

}  // namespace
