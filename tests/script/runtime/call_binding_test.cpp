// Calls at run time: argument cells by type, structure addresses with their
// sizes, variadic lists and their inferred types, the hand-back of texts,
// calls written in token text, and whole programs whose calls pass ints,
// structures and texts.
#include "script/runtime/call_binding.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/driver/call_compile.h"
#include "script/driver/compile_driver.h"
#include "script/runtime/expr_eval.h"
#include "script/runtime/run_script.h"
#include "script/runtime/run_shape.h"
#include "script/runtime/token_eval.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"
#include "tests/script/runtime/program_fixture.h"
#include "token_fixture.h"

namespace {

// What the recording natives saw at their last call.
struct NativeLog {
    int calls = 0;
    int types[kScriptMaxParams] = {};
    std::string text;
    const float* address = nullptr;
    float floatValue = 0.0f;
    int32_t intValue = 0;
    std::vector<char*> made;  // texts the text-making native created
};
NativeLog nativeLog;

int32_t recordNative(ScriptVariable* cells)
{
    nativeLog.calls++;
    for (int k = 0; k < kScriptMaxParams; k++) nativeLog.types[k] = cells[k].type;
    nativeLog.text = cells[0].text != nullptr ? cells[0].text : "";
    nativeLog.address = cells[1].floatData;
    nativeLog.floatValue = cells[2].floatValue;
    nativeLog.intValue = cells[2].intValue;
    return 3;
}
int32_t intNative(ScriptVariable* cells)
{
    nativeLog.calls++;
    nativeLog.intValue = cells[0].intValue;
    return cells[0].intValue;
}
// Replaces the cell's text by a new buffer of its own.
int32_t makeTextNative(ScriptVariable* cells)
{
    char* made = strdup("made");
    nativeLog.made.push_back(made);
    cells[0].text = made;
    cells[0].count = 5;
    return 0;
}

struct CallBindingTest : TokenFixture {
    ScriptFunction* callee = nullptr;
    std::vector<ScriptExprNode*> trees;

    void SetUp() override
    {
        TokenFixture::SetUp();
        installScriptRuntime();
        clearRunError();
        nativeLog = NativeLog();
        ScriptVariable* l = function->locals;
        l[0].intValue = 6;
        l[2].floatValue = 2.5f;
        l[4].intData = static_cast<int32_t*>(std::calloc(3, 4));  // v
        l[4].floatData = reinterpret_cast<float*>(l[4].intData);
        l[5].text = static_cast<char*>(std::calloc(8, 1));  // s
        l[5].count = 8;
        std::strcpy(l[5].text, "text");
        l[6].intData = static_cast<int32_t*>(std::calloc(11, 4));  // b
        l[6].floatData = reinterpret_cast<float*>(l[6].intData);
        l[8].intData = static_cast<int32_t*>(std::calloc(33, 4));  // bodies[3]
        l[8].floatData = reinterpret_cast<float*>(l[8].intData);
        setVar(&machine->globals[4], "gs", kVarText, -1, 8);
        machine->globals[4].text = static_cast<char*>(std::calloc(8, 1));
        std::strcpy(machine->globals[4].text, "global");
        setVar(&machine->globals[5], "gn", kVarText);  // no buffer yet
        machine->globalCount = 6;
        function->globalCountSeen = 6;

        // A native with one cell of each kind: int, float, char*, vector.
        callee = addFunction("four", 4, false);
        callee->nativeKind = 1;
        callee->intRoutine = recordNative;
        const int types[] = {kVarInt, kVarFloat, kVarText, kVarStruct};
        for (int k = 0; k < 4; k++) {
            initScriptVariable(&callee->params[k]);
            callee->params[k].type = types[k];
            callee->params[k].ownsStorage = 0;
        }
        callee->params[2].textParameter = 1;
        callee->params[3].structIndex = kStructVector;
        fillFunctionTable();
    }
    void TearDown() override
    {
        for (ScriptExprNode* t : trees) freeExprTree(t);
        for (char* made : nativeLog.made) std::free(made);
        for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next)
            for (ScriptVariable& cell : f->params) cell.text = nullptr;  // borrowed pointers
        clearRunError();
        TokenFixture::TearDown();
    }
    // Argument list of a call of `target` written in source text.
    ScriptExprNode* arguments(ScriptFunction* target, const char* source)
    {
        const char* tokens = convertArgumentsUnchecked(function, -1, source);
        ScriptExprNode* list = buildArgumentList(function, target, tokens);
        trees.push_back(list);
        return list;
    }
    ScriptExprNode* tree(const char* source)
    {
        ScriptExprNode* t = buildScalarExpr(function, translateExpression(function, source));
        annotateExpr(function, 0, t);
        trees.push_back(t);
        return t;
    }
    bool indexErrorRaised()
    {
        const bool raised = runErrorFlag.load() == 1;
        clearRunError();
        return raised;
    }
    float* bodies() const { return function->locals[8].floatData; }
};

TEST_F(CallBindingTest, CellsReceiveTheirArgumentsByType)
{
    function->locals[0].intValue = 16777217;  // 2^24 + 1
    ScriptExprNode* list = arguments(callee, "x,f,s,v");
    ASSERT_NE(list, nullptr) << messages();
    bindCallArguments(function, callee, list);
    EXPECT_EQ(callee->params[0].intValue, 16777216);  // through float arithmetic
    EXPECT_FLOAT_EQ(callee->params[1].floatValue, 2.5f);
    EXPECT_EQ(callee->params[1].intValue, 0);                     // no int copy for a callee that is not variadic
    EXPECT_EQ(callee->params[2].text, function->locals[5].text);  // by reference
    EXPECT_EQ(callee->params[2].count, 8);
    EXPECT_EQ(callee->params[3].floatData, function->locals[4].floatData);
    EXPECT_EQ(callee->params[3].count, 12);
    EXPECT_EQ(callee->params[3].type, kVarStruct);

    bindRecursiveCallArguments(function, callee, list);
    EXPECT_EQ(callee->params[0].intValue, 16777217);  // a recursive call passes ints exactly

    function->locals[0].intValue = 7;
    bindCallArguments(function, callee, arguments(callee, "x/2,7/2,\"lit\",v"));
    EXPECT_EQ(callee->params[0].intValue, 3);
    EXPECT_FLOAT_EQ(callee->params[1].floatValue, 3.5f);
    EXPECT_STREQ(callee->params[2].text, "lit");
    EXPECT_EQ(callee->params[2].count, 4);
}

TEST_F(CallBindingTest, RecursiveBindingOfTexts)
{
    ScriptVariable& q = function->params[1];  // used here as a text parameter cell
    char own[8] = "param";
    q.type = kVarText;
    q.text = own;
    q.count = 8;
    callee->params[2].text = nullptr;
    const std::string args =
        std::string("1,2,") + translateExpression(function, "q") + "," + translateExpression(function, "v");
    ScriptExprNode* list = buildArgumentList(function, callee, args.c_str());
    trees.push_back(list);
    bindRecursiveCallArguments(function, callee, list);
    EXPECT_EQ(callee->params[2].text, nullptr);  // only globals and locals pass a text here
    bindRecursiveCallArguments(function, callee, arguments(callee, "1,2,gs,v"));
    EXPECT_EQ(callee->params[2].text, machine->globals[4].text);
    EXPECT_EQ(callee->params[3].floatData, function->locals[4].floatData);  // no save level: the local itself
    q.type = kVarFloat;
    q.text = nullptr;
}

TEST_F(CallBindingTest, TextCopiesForCellsWithoutTextParameter)
{
    callee->params[2].textParameter = 0;
    bindCallArguments(function, callee, arguments(callee, "x,f,s,v"));
    char* copy = callee->params[2].text;
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, function->locals[5].text);
    EXPECT_STREQ(copy, "text");
    EXPECT_EQ(callee->params[2].count, 8);
    std::free(copy);
    bindCallArguments(function, callee, arguments(callee, "x,f,\"a literal\",v"));
    copy = callee->params[2].text;
    EXPECT_STREQ(copy, "a literal");
    EXPECT_EQ(callee->params[2].count, 10);
    std::free(copy);
}

TEST_F(CallBindingTest, StructureArgumentsWithElementsAndFields)
{
    struct Case {
        const char* argument;
        int byteOffset;
        int count;
        int type, structIndex;
        bool outside;
    } cases[] = {
        {"bodies[2]", 88, 44, kVarStruct, 4, false},
        {"bodies[0]", 0, 132, kVarStruct, 4, false},
        {"bodies[1].pos", 52, 80, kVarStruct, kStructVector, false},  // the cell keeps its own structure
        {"bodies[3]", 0, 44, kVarStruct, 4, true},
        {"bodies[x-7]", 0, 44, kVarStruct, 4, true},
    };
    function->locals[0].intValue = 6;
    for (const Case& c : cases) {
        const std::string source = std::string("1,2,s,") + c.argument;
        callee->params[3].type = kVarStruct;
        callee->params[3].structIndex = kStructVector;
        ScriptExprNode* list = arguments(callee, source.c_str());
        for (int twice = 0; twice < 2; twice++) {  // the second call uses the cached index tree and selector
            bindCallArguments(function, callee, list);
            const ScriptVariable& cell = callee->params[3];
            EXPECT_EQ(indexErrorRaised(), c.outside) << c.argument;
            if (!c.outside) {
                EXPECT_EQ(reinterpret_cast<char*>(cell.floatData), reinterpret_cast<char*>(bodies()) + c.byteOffset)
                    << c.argument;
            } else {
                EXPECT_EQ(cell.floatData[0], 0.0f);  // a zeroed stand-in, not the variable
                EXPECT_TRUE(cell.floatData < bodies() || cell.floatData >= bodies() + 33) << c.argument;
            }
            EXPECT_EQ(cell.intData, reinterpret_cast<int32_t*>(cell.floatData));
            EXPECT_EQ(cell.count, c.count) << c.argument;
            EXPECT_EQ(cell.type, c.type) << c.argument;
            EXPECT_EQ(cell.structIndex, c.structIndex) << c.argument;
        }
    }
}

TEST_F(CallBindingTest, TextParameterGivenAStructureField)
{
    bindCallArguments(function, callee, arguments(callee, "1,2,bodies[1].label,v"));
    EXPECT_EQ(callee->params[2].text, reinterpret_cast<char*>(bodies()) + (11 + 9) * 4);
    EXPECT_EQ(callee->params[2].count, 8);  // the field's size
    EXPECT_EQ(callee->params[2].type, kVarText);
}

TEST_F(CallBindingTest, ArgumentKindsOfVariadicLists)
{
    struct Case {
        const char* source;
        bool text, structure;
    } cases[] = {
        {"\"abc\"", true, false}, {"s", true, false},     {"v", false, true},       {"x", false, false},
        {"b.label", true, false}, {"b.pos", false, true}, {"b.mass", false, false}, {"bodies[1]", false, true},
        {"gm", false, true},      {"x+1", false, false},  {"gs", true, false},      {"2.5", false, false},
    };
    for (const Case& c : cases) {
        const char* item = convertArgumentsUnchecked(function, -1, c.source);
        EXPECT_EQ(isTextArgument(function, item), c.text) << c.source;
        EXPECT_EQ(isStructArgument(function, item), c.structure) << c.source;
    }
}

TEST_F(CallBindingTest, VariadicListsInferTypesAndBindOnce)
{
    ScriptFunction* bar = machine->functionTable[3];  // variadic
    bar->nativeKind = 1;
    bar->intRoutine = recordNative;
    ScriptExprNode* call = tree("bar(\"abc\",v,2.5)");
    ASSERT_EQ(call->kind, EXPR_CALL);
    EXPECT_EQ(call->link, nullptr);  // built at the first call
    EXPECT_EQ(evalExprInt(function, call), 3);
    EXPECT_EQ(nativeLog.calls, 1);  // from an int expression: once
    ASSERT_NE(call->link, nullptr);
    EXPECT_EQ(nativeLog.types[0], kVarText);
    EXPECT_EQ(nativeLog.types[1], kVarStruct);
    EXPECT_EQ(nativeLog.types[2], kVarFloat);
    EXPECT_EQ(nativeLog.types[3], 0);
    EXPECT_EQ(nativeLog.text, "abc");
    EXPECT_EQ(nativeLog.address, function->locals[4].floatData);
    EXPECT_FLOAT_EQ(nativeLog.floatValue, 2.5f);
    EXPECT_EQ(nativeLog.intValue, 2);
    EXPECT_EQ(bar->hasTextArgs, 1);
    for (int k = 0; k < kScriptMaxParams; k++) EXPECT_EQ(bar->params[k].textParameter, 1) << k;
    ScriptExprNode* list = call->link;
    EXPECT_FLOAT_EQ(evalExprFloat(function, call), 3.0f);
    EXPECT_EQ(nativeLog.calls, 2);
    EXPECT_EQ(call->link, list);              // kept
    EXPECT_EQ(bar->params[0].text, nullptr);  // handed back and cleared after the call

    // More than sixteen arguments: the extra ones are left out.
    std::string many;
    for (int i = 0; i < 20; i++) many += std::to_string(i) + (i < 19 ? "," : "");
    ScriptExprNode* first = buildVariadicArguments(function, bar, many.c_str());
    trees.push_back(first);
    int nodes = 0;
    for (ScriptExprNode* n = first; n != nullptr; n = n->link) nodes++;
    EXPECT_EQ(nodes, 16);
    EXPECT_EQ(buildVariadicArguments(function, bar, ""), nullptr);

    ScriptExprNode* quoted = buildVariadicArguments(function, bar, "\"a\\\"b\"");
    trees.push_back(quoted);
    EXPECT_EQ(quoted->argumentCells[0].type, kVarText);
    EXPECT_STREQ(quoted->text, "a\"b");
    EXPECT_EQ(quoted->index, kLiteralArgumentIndex);
}

TEST_F(CallBindingTest, TextsHandedBackAfterTheCall)
{
    ScriptFunction* maker = addFunction("maker", 1, false);
    maker->nativeKind = 1;
    maker->intRoutine = makeTextNative;
    initScriptVariable(&maker->params[0]);
    maker->params[0].type = kVarText;
    maker->params[0].textParameter = 1;
    maker->params[0].ownsStorage = 0;
    ScriptExprNode* toEmpty = arguments(maker, "gn");
    bindCallArguments(function, maker, toEmpty);
    makeTextNative(maker->params);
    adoptTextArguments(function, maker, toEmpty);
    EXPECT_EQ(machine->globals[5].text, nativeLog.made.back());  // the variable without a buffer takes it
    EXPECT_EQ(machine->globals[5].count, 5);
    nativeLog.made.pop_back();  // freed with the global now
    EXPECT_EQ(maker->params[0].text, nullptr);

    char* own = machine->globals[4].text;
    ScriptExprNode* toOwn = arguments(maker, "gs");
    bindCallArguments(function, maker, toOwn);
    makeTextNative(maker->params);
    adoptTextArguments(function, maker, toOwn);
    EXPECT_EQ(machine->globals[4].text, own);  // a variable with a buffer keeps its own pointer
    EXPECT_EQ(maker->params[0].text, nullptr);
}

TEST_F(CallBindingTest, TokenTextCallsPassTextsByCopy)
{
    ScriptVariable* cells = callee->params;
    const std::string args = std::string(translateExpression(function, "x+1")) + ",0.5," +
                             translateExpression(function, "gs") + "," + translateExpression(function, "v");
    bindTextCallArguments(function, callee, args.c_str());
    EXPECT_EQ(cells[0].intValue, 7);
    EXPECT_FLOAT_EQ(cells[1].floatValue, 0.5f);
    ASSERT_NE(cells[2].text, nullptr);
    EXPECT_NE(cells[2].text, machine->globals[4].text);
    EXPECT_STREQ(cells[2].text, "global");
    EXPECT_EQ(cells[2].count, kTextArgumentBufferSize);
    EXPECT_EQ(cells[3].floatData, function->locals[4].floatData);
    std::strcpy(cells[2].text, "changed by the callee");
    finishTextCallArguments(function, callee, args.c_str());
    EXPECT_STREQ(machine->globals[4].text, "changed");  // cut to the global's 8 bytes
    EXPECT_EQ(cells[2].text, nullptr);

    bindTextCallArguments(function, callee, "1,2,\"lit\"");
    EXPECT_STREQ(cells[2].text, "lit");
    finishTextCallArguments(function, callee, "1,2,\"lit\"");
    EXPECT_STREQ(machine->globals[4].text, "changed");
}

TEST_F(CallBindingTest, TokenTextCallOperandRunsTheCallee)
{
    const std::string call = std::string("F\x80") + static_cast<char>(128 + 5) + "(" +
                             translateExpression(function, "x") + ",1,\"t\"," + translateExpression(function, "v") +
                             ")";
    EXPECT_EQ(evalTextInt(function, call.c_str(), 0, static_cast<int>(call.size())), 3);
    EXPECT_EQ(nativeLog.calls, 1);
    EXPECT_EQ(nativeLog.text, "");  // cell 0 is the int cell
    EXPECT_FLOAT_EQ(evalTextFloat(function, (call + "*2").c_str(), 0, static_cast<int>(call.size()) + 2), 6.0f);
    EXPECT_EQ(nativeLog.calls, 2);
    const std::string missing = "F\x90\x80()";
    EXPECT_EQ(evalTextInt(function, missing.c_str(), 0, static_cast<int>(missing.size())), 0);
}

// ---- whole programs ----

struct CallProgramTest : ProgramTest {
    void SetUp() override
    {
        installScriptRuntime();
        nativeLog = NativeLog();
        openProgram({nativeRecord("int record(...)", recordNative), nativeRecord("int takeInt(int a)", intNative),
                     nativeRecord("int makeText(char* s)", makeTextNative)});
    }
    void TearDown() override
    {
        for (char* made : nativeLog.made) std::free(made);
        closeProgram();
    }
    // The program's globals and functions, with empty entries.
    void build(const std::string& text)
    {
        buildClean(text + "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    }
};

TEST_F(CallProgramTest, IntArgumentsPassThroughFloatExceptInRecursion)
{
    build(
        "int big = 16777217;\n"
        "int same(int a)\n{\nreturn a;\n}\n"
        "int viaCall()\n{\nreturn same(big);\n}\n"
        "int viaNative()\n{\nreturn takeInt(big);\n}\n"
        "int down(int a, int d)\n{\nif (d > 0)\n{\nreturn down(a, d - 1);\n}\nreturn a;\n}\n");
    EXPECT_EQ(runScriptInt(named("viaCall"), nullptr), 16777216);
    EXPECT_EQ(runScriptInt(named("viaNative"), nullptr), 16777216);
    EXPECT_EQ(nativeLog.intValue, 16777216);
    ScriptFunction* down = named("down");
    ASSERT_TRUE(down->recursive);
    down->params[0].intValue = 16777217;
    down->params[1].intValue = 3;
    EXPECT_EQ(runScriptInt(down, nullptr), 16777217);
    EXPECT_EQ(down->recursionDepth, 0);
}

// Arguments are stored one after another into the callee's cells; in a call
// of a function to itself those are the caller's own cells, so a later
// argument reads what an earlier one stored. Int cells of a recursive call
// take the int evaluator, those of other calls the float value truncated.
TEST_F(CallProgramTest, ArgumentsAreStoredInOrder)
{
    build(
        "float half = 2.75;\n"
        "int swap(int a, int b, int d)\n{\nif (d > 0)\n{\nreturn swap(b, a, d - 1);\n}\nreturn a * 100 + b;\n}\n"
        "int both(int a, int b)\n{\nreturn a * 100 + b;\n}\n"
        "int viaCall()\n{\nreturn both(half * 2, half + half);\n}\n"
        "int deep(int a, int d)\n{\nif (d > 0)\n{\nreturn deep(half * 2, d - 1);\n}\nreturn a;\n}\n");
    ScriptFunction* swap = named("swap");
    ASSERT_TRUE(swap->recursive);
    swap->params[0].intValue = 1;
    swap->params[1].intValue = 2;
    swap->params[2].intValue = 1;
    EXPECT_EQ(runScriptInt(swap, nullptr), 202);  // b was stored into a before a was read
    EXPECT_EQ(swap->recursionDepth, 0);
    EXPECT_EQ(swap->params[0].intValue, 1);  // the caller's cells come back
    EXPECT_EQ(swap->params[1].intValue, 2);
    EXPECT_EQ(runScriptInt(named("viaCall"), nullptr), 505);  // 5.5 and 5.5 truncated
    ScriptFunction* deep = named("deep");
    deep->params[1].intValue = 1;
    EXPECT_EQ(runScriptInt(deep, nullptr), 4);  // int evaluator: 2 * 2
    EXPECT_EQ(pendingRunError.load(), nullptr);
}

TEST_F(CallProgramTest, RecursiveCallRefusedWhenTheSaveStackIsFull)
{
    build("int down(int a, int d)\n{\nif (d > 0)\n{\nreturn down(a, d - 1) + 1;\n}\nreturn a;\n}\n");
    ScriptFunction* down = named("down");
    ASSERT_TRUE(down->recursive);
    down->params[0].intValue = 40;
    down->params[1].intValue = 1;
    down->recursionDepth = kScriptRecursionDepth;  // every level in use
    EXPECT_EQ(runScriptInt(down, nullptr), 1);     // the inner call gives 0
    EXPECT_NE(pendingRunError.load(), nullptr);
    EXPECT_EQ(down->recursionDepth, kScriptRecursionDepth);
    down->recursionDepth = 0;
    clearRunError();
    down->params[1].intValue = 1;
    EXPECT_EQ(runScriptInt(down, nullptr), 41);
}

// A function without locals whose parameters are a few int or float cells
// keeps its save levels in the C++ frame of the call; one with more cells
// uses the save stack. Both give every level its own cells back, take the
// same 256 levels and refuse the 257th with the run error.
TEST_F(CallProgramTest, ValueOnlyRecursionMatchesTheSaveStack)
{
    build(
        "int walk(int n, float x)\n{\nif (n < 1) return 0;\nreturn walk(n - 1, x + 0.5) + n * 1000 + x;\n}\n"
        "int walk5(int n, float x, int u, int v, int w)\n{\nif (n < 1) return 0;\n"
        "return walk5(n - 1, x + 0.5, u, v, w) + n * 1000 + x;\n}\n");
    ScriptFunction* walk = named("walk");
    ScriptFunction* walk5 = named("walk5");
    ASSERT_TRUE(walk->recursive);
    ASSERT_TRUE(walk5->recursive);
    for (int32_t depth : {1, 5, 255, 256, 300}) {
        int32_t results[2];
        bool refused[2];
        for (int k = 0; k < 2; k++) {
            ScriptFunction* f = k == 0 ? walk : walk5;
            clearRunError();
            f->params[0].intValue = depth;
            f->params[1].floatValue = 0.25f;
            results[k] = runScriptInt(f, nullptr);
            refused[k] = pendingRunError.load() != nullptr;
            EXPECT_EQ(f->recursionDepth, 0) << depth;
            EXPECT_EQ(f->params[0].intValue, depth) << depth;  // the outer level's cells come back
            EXPECT_EQ(f->params[1].floatValue, 0.25f) << depth;
        }
        EXPECT_EQ(results[0], results[1]) << depth;
        EXPECT_EQ(refused[0], refused[1]) << depth;
        EXPECT_EQ(refused[0], depth > 256) << depth;
    }
    clearRunError();
    walk->params[0].intValue = 2;
    walk->params[1].floatValue = 0.25f;
    EXPECT_EQ(runScriptInt(walk, nullptr), 3000);  // int arithmetic: (0 + 1000 + 0) + 2000 + 0
}

// How each function starts is worked out at its first run: its first lines
// and whether a recursive call may keep its levels in the C++ frame. A
// compile of the function forgets it.
TEST_F(CallProgramTest, EachFunctionsStartIsWorkedOutOnceAndForgottenByACompile)
{
    build(
        "int first(int n)\n{\nreturn n + 1;\n}\n"
        "int cells(int n)\n{\nif (n < 2) return n;\nreturn cells(n - 1) + 1;\n}\n"
        "int pair(int n)\n{\nif (n < 2) return n;\nreturn pair(n - 1) + pair(n - 2);\n}\n"
        "int scaled(int n)\n{\nif (n < 2) return n;\nreturn scaled(n - 1) + n * 2;\n}\n"
        "int called(int n)\n{\nif (n < first(1)) return n;\nreturn called(n - 1) + 1;\n}\n"
        "int withLocal(int n)\n{\nint k;\nif (n < 2) return n;\nreturn withLocal(n - 1) + 1;\n}\n"
        "int five(int n, int a, int b, int c, int d)\n{\nif (n < 2) return n;\nreturn five(n - 1, a, b, c, d) + 1;\n}\n"
        "float mixed(float x, int n)\n{\nif (n < 1) return x;\nreturn mixed(x + 0.5, n - 1);\n}\n"
        "int plain(int n)\n{\nint k;\nk = n * 2;\nreturn k;\n}\n");
    struct Case {
        const char* name;
        int32_t argument;
        int32_t result;
        uint8_t shape;
    };
    const Case cases[] = {
        {"first", 4, 5, kShapeKnown | kShapeReturnLine | kShapeCellReturn},  // not recursive: no save levels at all
        {"cells", 6, 6,
         kShapeKnown | kShapeGuardedReturn | kShapeCellTest | kShapeValueFrame | kShapeSelfSum | kShapeCellArguments},
        {"pair", 6, 8,
         kShapeKnown | kShapeGuardedReturn | kShapeCellTest | kShapeValueFrame | kShapeSelfSum | kShapeCellArguments},
        {"scaled", 3, 11, kShapeKnown | kShapeGuardedReturn | kShapeCellTest | kShapeValueFrame},  // a product
        {"called", 6, 6, kShapeKnown | kShapeValueFrame},  // a test with a call is no fast comparison
        {"withLocal", 6, 6, kShapeKnown | kShapeGuardedReturn | kShapeCellTest},
        {"five", 6, 6, kShapeKnown | kShapeGuardedReturn | kShapeCellTest},
        {"mixed", 2, 0, kShapeKnown | kShapeGuardedReturn | kShapeCellTest | kShapeValueFrame},
        {"plain", 3, 6, kShapeKnown},
    };
    for (const Case& c : cases) {
        ScriptFunction* f = named(c.name);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->runShape, 0) << c.name;  // not run yet
        clearRunError();
        f->params[0].intValue = c.argument;
        if (std::string(c.name) == "mixed") {
            f->params[0].floatValue = 1.0f;
            f->params[1].intValue = c.argument;
            EXPECT_EQ(runScriptFloat(f, nullptr), 2.0f);
        } else {
            EXPECT_EQ(runScriptInt(f, nullptr), c.result) << c.name;
        }
        EXPECT_EQ(pendingRunError.load(), nullptr) << c.name;
        EXPECT_EQ(f->runShape, c.shape) << c.name;
        EXPECT_EQ(f->recursionDepth, 0) << c.name;
        // A compile makes the lines' trees anew: the old ones go first, as a
        // release of the function's code frees them.
        for (int k = 0; k < f->lineCount; k++) {
            ScriptLine& line = f->lines[k];
            freeExprTree(line.exprA);
            freeExprTree(line.exprB);
            freeExprTree(line.exprC);
            line.exprA = line.exprB = line.exprC = nullptr;
        }
        compileScriptFunction(f);  // its texts are already compiled: the lines are made again from nothing
        EXPECT_EQ(f->runShape, 0) << c.name;
    }
}

// A function whose guarded return gives a cell or a sum of cells and calls
// of itself (kShapeSelfSum) runs each level of its recursion in one C++
// frame from the float entry. Each twin has the same lines but a product in
// its sum (`* 1`, exact here), which the shape does not take, so its calls
// take the general call path: both give the same values, refuse the same
// 257th level with the run error and give every level its cells back, with
// and without a line budget (under one, every run goes back to the line
// loop, which counts the lines).
TEST_F(CallProgramTest, SelfSumRecursionMatchesTheGeneralCallPath)
{
    build(
        "int fib(int n)\n{\nif (n < 2) return n;\nreturn fib(n - 1) + fib(n - 2);\n}\n"
        "int fibTwin(int n)\n{\nif (n < 2) return n;\nreturn fibTwin(n - 1) + fibTwin(n - 2) * 1;\n}\n"
        // an argument that is no cell: the general binding
        "int fibArg(int n)\n{\nif (n < 2) return n;\nreturn fibArg(n - 1) + fibArg((n - 2) * 1);\n}\n"
        "float deep(float x, int n)\n{\nif (n < 1) return x;\nreturn n + deep(x, n - 1);\n}\n"
        "float deepTwin(float x, int n)\n{\nif (n < 1) return x;\nreturn n * 1 + deepTwin(x, n - 1);\n}\n"
        // a float cell into an int cell (truncated) and an int cell into a float one
        "float mix(int n, float h)\n{\nif (n < 1) return h;\nreturn mix(n - 1, h) + mix(h, n);\n}\n"
        "float mixTwin(int n, float h)\n{\nif (n < 1) return h;\nreturn mixTwin(n - 1, h) + mixTwin(h, n) * 1;\n}\n");
    struct Pair {
        const char* fast;
        const char* twin;
        int nCell;  // the int parameter that counts down
        std::vector<int32_t> counts;
        uint8_t shape;  // of the fast one, besides kShapeSelfSum
    };
    const Pair pairs[] = {
        {"fib", "fibTwin", 0, {0, 1, 2, 7, 15}, kShapeCellArguments},
        {"fibArg", "fibTwin", 0, {0, 1, 2, 7, 15}, 0},
        {"deep", "deepTwin", 1, {1, 200, 255, 256, 257, 300}, kShapeCellArguments},
        {"mix", "mixTwin", 0, {0, 1, 3, 40, 255, 256, 257}, kShapeCellArguments},
    };
    for (const Pair& p : pairs) {
        ScriptFunction* fast = named(p.fast);
        ScriptFunction* twin = named(p.twin);
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(twin, nullptr);
        for (int64_t budget : {int64_t{-1}, int64_t{4}, int64_t{40}, int64_t{300}, int64_t{1000000}}) {
            for (int32_t n : p.counts) {
                float results[2];
                bool refused[2];
                for (int k = 0; k < 2; k++) {
                    ScriptFunction* f = k == 0 ? fast : twin;
                    clearRunError();
                    f->params[p.nCell].intValue = n;
                    if (f->paramCount > 1) f->params[1 - p.nCell].floatValue = 0.5f;
                    setScriptLineBudget(budget);
                    results[k] = runScriptFloat(f, nullptr);
                    setScriptLineBudget(-1);
                    refused[k] = pendingRunError.load() != nullptr;
                    EXPECT_EQ(f->recursionDepth, 0) << p.fast << " " << n << " " << budget;
                    EXPECT_EQ(f->params[p.nCell].intValue, n) << p.fast << " " << n << " " << budget;
                }
                EXPECT_EQ(results[0], results[1]) << p.fast << " " << n << " " << budget;
                EXPECT_EQ(refused[0], refused[1]) << p.fast << " " << n << " " << budget;
                if (budget < 0) {
                    const bool countsLevels = p.nCell == 1 || std::string(p.fast) == "mix";
                    EXPECT_EQ(refused[0], countsLevels && n > 256) << p.fast << " " << n;
                    if (p.nCell == 0 && std::string(p.fast) != "mix" && n == 15) {
                        EXPECT_EQ(results[0], 610.0f);
                    }
                    if (p.nCell == 1 && n == 200) {
                        EXPECT_EQ(results[0], 20100.5f);
                    }
                    // mix(h, n) stores (int) h into n before its second
                    // argument reads n: mix(0, 0) gives 0.
                    if (std::string(p.fast) == "mix" && n == 40) {
                        EXPECT_EQ(results[0], 0.5f);
                    }
                }
            }
        }
        EXPECT_EQ(fast->runShape & (kShapeSelfSum | kShapeCellArguments), kShapeSelfSum | p.shape) << p.fast;
        EXPECT_EQ(twin->runShape & kShapeSelfSum, 0) << p.twin;
    }
    clearRunError();
}

// Two chains of `levels` functions, a1 .. and b1 .., each calling itself by
// the general recursion path (a product in its sum) down to 0 and then the
// next one with 250, the last one giving `bottomA` and `bottomB`.
std::string nestedChains(int levels, const std::string& bottomA, const std::string& bottomB)
{
    std::string text;
    for (const char* chain : {"a", "b"}) {
        for (int k = levels; k >= 1; k--) {
            const std::string name = std::string(chain) + std::to_string(k);
            const std::string below = k == levels ? std::string(chain) == "a" ? bottomA : bottomB
                                                  : std::string(chain) + std::to_string(k + 1) + "(250)";
            text +=
                "float " + name + "(int n)\n{\nif (n < 1) return " + below + ";\nreturn " + name + "(n - 1) * 1;\n}\n";
        }
    }
    return text;
}

// Runs nested deeper than kScriptMaxRunDepth are refused inside such a
// recursion as on the general path: seven functions each 250 levels deep
// open 1,757 runs, then the recursion of 300 levels below them reaches the
// limit.
TEST_F(CallProgramTest, SelfSumRecursionRefusesRunsNestedTooDeep)
{
    build(
        "float deep(float x, int n)\n{\nif (n < 1) return x;\nreturn n + deep(x, n - 1);\n}\n"
        "float deepTwin(float x, int n)\n{\nif (n < 1) return x;\nreturn n * 1 + deepTwin(x, n - 1);\n}\n" +
        nestedChains(7, "deep(0.5, 300)", "deepTwin(0.5, 300)"));
    float results[2];
    for (int k = 0; k < 2; k++) {
        clearRunError();
        ScriptFunction* top = named(k == 0 ? "a1" : "b1");
        ASSERT_NE(top, nullptr);
        top->params[0].intValue = 250;
        results[k] = runScriptFloat(top, nullptr);
        EXPECT_NE(pendingRunError.load(), nullptr) << k;  // calls nested too deep
        EXPECT_EQ(named(k == 0 ? "deep" : "deepTwin")->recursionDepth, 0) << k;
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(named("deep")->runShape & kShapeSelfSum, kShapeSelfSum);
    clearRunError();
}

// The calls of such a recursion are the call hook's: a hook other than
// evalCallFloat sees every one of them, not only the outer run's.
int hookCalls = 0;
float countingCallHook(ScriptFunction* function, ScriptExprNode* node)
{
    ++hookCalls;
    return evalCallFloat(function, node);
}

TEST_F(CallProgramTest, SelfSumRecursionCallsThroughAnotherHook)
{
    build("int fib(int n)\n{\nif (n < 2) return n;\nreturn fib(n - 1) + fib(n - 2);\n}\n");
    ScriptFunction* fib = named("fib");
    ExprEvalHooks hooks = exprEvalHooks();
    const ExprEvalHooks saved = hooks;
    fib->params[0].intValue = 10;
    hookCalls = 0;
    EXPECT_EQ(runScriptFloat(fib, nullptr), 55.0f);  // through evalCallFloat itself
    EXPECT_EQ(hookCalls, 0);
    EXPECT_EQ(fib->runShape & kShapeSelfSum, kShapeSelfSum);
    hooks.callFloat = countingCallHook;
    setExprEvalHooks(hooks);
    EXPECT_EQ(runScriptFloat(fib, nullptr), 55.0f);
    setExprEvalHooks(saved);
    EXPECT_EQ(hookCalls, 176);  // fib(10) makes 177 runs: every one but the outer one
    EXPECT_EQ(fib->params[0].intValue, 10);
    EXPECT_EQ(pendingRunError.load(), nullptr);
}

// A sum of a cell and a call reads its left side before the right one runs,
// whichever of the two is the call.
TEST_F(CallProgramTest, SumsOfCellsAndCallsTakeTheLeftSideFirst)
{
    build(
        "float s;\nfloat bump()\n{\ns = s + 10;\nreturn 1;\n}\n"
        "float cellFirst()\n{\ns = 5;\nreturn s + bump();\n}\n"
        "float callFirst()\n{\ns = 5;\nreturn bump() + s;\n}\n"
        "float twoCalls()\n{\ns = 5;\nreturn bump() + bump();\n}\n");
    EXPECT_EQ(runScriptFloat(named("cellFirst"), nullptr), 6.0f);
    EXPECT_EQ(runScriptFloat(named("callFirst"), nullptr), 16.0f);
    EXPECT_EQ(runScriptFloat(named("twoCalls"), nullptr), 2.0f);
    EXPECT_EQ(pendingRunError.load(), nullptr);
}

TEST_F(CallProgramTest, StructureLocalChangedByTheRecursiveCallee)
{
    build(
        "int rec(int d, vector p)\n{\nvector v;\n"
        "if (d > 0)\n{\nv.x = d;\nreturn rec(d - 1, v) + v.x;\n}\n"
        "v.x = 55;\np.x = 100;\nreturn 0;\n}\n");
    ScriptFunction* rec = named("rec");
    ASSERT_TRUE(rec->recursive);
    float outer[3] = {0, 0, 0};
    rec->params[0].intValue = 1;
    rec->params[1].floatData = outer;
    rec->params[1].intData = reinterpret_cast<int32_t*>(outer);
    rec->params[1].count = 12;
    // The callee's change through its parameter survives the return; its own v.x = 55 does not.
    EXPECT_EQ(runScriptInt(rec, nullptr), 100);
    EXPECT_EQ(outer[0], 0.0f);
}

TEST_F(CallProgramTest, VariadicNativeFromAnIntExpression)
{
    build(
        "vector v = {1, 2, 3};\n"
        "int asInt()\n{\nreturn record(\"abc\", v, 2.5);\n}\n"
        "float asFloat()\n{\nreturn record(\"abc\", v, 2.5);\n}\n");
    EXPECT_EQ(runScriptInt(named("asInt"), nullptr), 3);
    EXPECT_EQ(nativeLog.calls, 1);
    EXPECT_EQ(nativeLog.types[0], kVarText);
    EXPECT_EQ(nativeLog.types[1], kVarStruct);
    EXPECT_EQ(nativeLog.types[2], kVarFloat);
    EXPECT_EQ(nativeLog.text, "abc");
    EXPECT_EQ(nativeLog.address, global("v")->floatData);
    EXPECT_FLOAT_EQ(nativeLog.floatValue, 2.5f);
    EXPECT_EQ(nativeLog.intValue, 2);
    EXPECT_FLOAT_EQ(runScriptFloat(named("asFloat"), nullptr), 3.0f);
    EXPECT_EQ(nativeLog.calls, 2);
}

TEST_F(CallProgramTest, TextsMadeByANative)
{
    build(
        "char* none;\nchar* own;\n"
        "int start()\n{\nown = malloc(8);\nreturn 0;\n}\n"
        "int fillNone()\n{\nreturn makeText(none);\n}\n"
        "int fillOwn()\n{\nreturn makeText(own);\n}\n");
    runScriptInt(named("start"), nullptr);
    char* ownBuffer = global("own")->text;
    ASSERT_NE(ownBuffer, nullptr);
    runScriptInt(named("fillNone"), nullptr);
    EXPECT_EQ(global("none")->text, nativeLog.made.back());
    EXPECT_STREQ(global("none")->text, "made");
    nativeLog.made.pop_back();  // the global owns it now
    runScriptInt(named("fillOwn"), nullptr);
    EXPECT_EQ(global("own")->text, ownBuffer);
}

TEST_F(CallProgramTest, TokenTextCallCopiesTheTextBack)
{
    build(
        "char* gt;\nchar* gu;\n"
        "int change(char* t)\n{\nstrcpy(t, \"after\");\nreturn 5;\n}\n"
        "int start()\n{\ngt = malloc(8);\ngu = malloc(8);\nstrcpy(gt, \"before\");\nreturn 0;\n}\n"
        "int report()\n{\nsprintf(gu, \"%d\", change(gt));\nreturn 0;\n}\n");
    runScriptInt(named("start"), nullptr);
    runScriptInt(named("report"), nullptr);
    EXPECT_STREQ(global("gu")->text, "5");
    EXPECT_STREQ(global("gt")->text, "after");
}

}  // namespace

namespace {

TEST_F(CallProgramTest, EndlessCallsThroughTokenTextStop)
{
    build(
        "char* gs;\n"
        "int start()\n{\ngs = malloc(8);\nreturn 0;\n}\n"
        "int again(char* t)\n{\nsprintf(t, \"%d\", again(t));\nreturn 1;\n}\n"
        "int deep()\n{\nreturn again(gs);\n}\n");
    runScriptInt(named("start"), nullptr);
    runScriptInt(named("deep"), nullptr);
    EXPECT_STREQ(pendingRunError.load(), "Calls nested too deep.");
}

}  // namespace

namespace {

// A callee whose run is its return line over cells (kShapeCellReturn) is
// run by evalCallFloat in its own frame; each twin has the same return line
// and a local, which the shape does not take, so its calls take the general
// call path.
const char* const kCellReturnProgram =
    "float s = 0.5;\n"
    "float odd(float v)\n{\nreturn v * 2 + 1;\n}\n"
    "float oddTwin(float v)\n{\nint k;\nreturn v * 2 + 1;\n}\n"
    "float half(int a)\n{\nreturn a / 2;\n}\n"
    "float halfTwin(int a)\n{\nint k;\nreturn a / 2;\n}\n"
    "float lin(float a, int b)\n{\nreturn a - b * a;\n}\n"
    "float linTwin(float a, int b)\n{\nint k;\nreturn a - b * a;\n}\n"
    "float one()\n{\nreturn 1;\n}\n"
    "float oneTwin()\n{\nint k;\nreturn 1;\n}\n"
    "float cOdd(float x)\n{\nreturn s + odd(x);\n}\n"
    "float cOddTwin(float x)\n{\nreturn s + oddTwin(x);\n}\n"
    "float cHalf(float x)\n{\nreturn s + half(x);\n}\n"
    "float cHalfTwin(float x)\n{\nreturn s + halfTwin(x);\n}\n"
    "float cLin(float x)\n{\nreturn lin(x, x) + s;\n}\n"
    "float cLinTwin(float x)\n{\nreturn linTwin(x, x) + s;\n}\n"
    "float cOne(float x)\n{\nreturn s + one();\n}\n"
    "float cOneTwin(float x)\n{\nreturn s + oneTwin();\n}\n"
    // an argument that is no cell: the general binding of the same callee
    "float cOddProduct(float x)\n{\nreturn s + odd(x * 1);\n}\n";

uint32_t bitsOf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

// Both give the same bits (NaN payloads, infinities, an int argument
// truncated from a float, 2^24 + 1 through a float), the same run error
// state, leave the callee the running function with the caller's extra
// block, under a line budget (the general path) and without.
TEST_F(CallProgramTest, CellReturnCallsMatchTheGeneralCallPath)
{
    build(kCellReturnProgram);
    struct Pair {
        const char* caller;
        const char* twin;
        const char* callee;
        const char* twinCallee;
    };
    const Pair pairs[] = {
        {"cOdd", "cOddTwin", "odd", "oddTwin"},        {"cHalf", "cHalfTwin", "half", "halfTwin"},
        {"cLin", "cLinTwin", "lin", "linTwin"},        {"cOne", "cOneTwin", "one", "oneTwin"},
        {"cOddProduct", "cOddTwin", "odd", "oddTwin"},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float payload;
    const uint32_t payloadBits = 0x7fa00001u;  // a signalling NaN with a payload
    std::memcpy(&payload, &payloadBits, sizeof payload);
    const float inputs[] = {0.0f,  -0.0f, 2.75f,  -2.75f, 16777217.0f, 3e9f,
                            -3e9f, 1e30f, 1e-40f, nan,    payload,     std::numeric_limits<float>::infinity()};
    int32_t block[2] = {0, 0};
    for (const Pair& p : pairs) {
        ScriptFunction* fast = named(p.caller);
        ScriptFunction* twin = named(p.twin);
        ScriptFunction* callee = named(p.callee);
        ScriptFunction* twinCallee = named(p.twinCallee);
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(twin, nullptr);
        for (int64_t budget : {int64_t{-1}, int64_t{1}, int64_t{2}, int64_t{100}}) {
            for (float x : inputs) {
                uint32_t bits[2];
                bool refused[2];
                for (int k = 0; k < 2; k++) {
                    ScriptFunction* f = k == 0 ? fast : twin;
                    ScriptFunction* c = k == 0 ? callee : twinCallee;
                    clearRunError();
                    f->params[0].floatValue = x;
                    c->extraBlock = nullptr;
                    setScriptLineBudget(budget);
                    bits[k] = bitsOf(runScriptFloat(f, block));
                    setScriptLineBudget(-1);
                    refused[k] = pendingRunError.load() != nullptr;
                    if (budget < 0 || budget > 1) {  // the callee ran
                        EXPECT_EQ(currentScriptFunction, c) << p.caller << " " << x << " " << budget;
                        EXPECT_EQ(machine->currentFunction, c) << p.caller << " " << x << " " << budget;
                        EXPECT_EQ(c->extraBlock, block) << p.caller << " " << x << " " << budget;
                    }
                }
                EXPECT_EQ(bits[0], bits[1]) << p.caller << " " << x << " " << budget;
                EXPECT_EQ(refused[0], refused[1]) << p.caller << " " << x << " " << budget;
            }
        }
        EXPECT_EQ(callee->runShape & kShapeCellReturn, kShapeCellReturn) << p.callee;
        EXPECT_EQ(twinCallee->runShape & kShapeCellReturn, 0) << p.twinCallee;
    }
    // The values themselves, once: v * 2 + 1 with the product rounded, the
    // int cell from a float truncated.
    ScriptFunction* cOdd = named("cOdd");
    cOdd->params[0].floatValue = 2.75f;
    EXPECT_EQ(runScriptFloat(cOdd, nullptr), 7.0f);
    ScriptFunction* cHalf = named("cHalf");
    cHalf->params[0].floatValue = -2.75f;
    EXPECT_EQ(runScriptFloat(cHalf, nullptr), -0.5f);
    ScriptFunction* cLin = named("cLin");
    cLin->params[0].floatValue = 16777217.0f;  // b = 16777216: a - b * a
    EXPECT_EQ(runScriptFloat(cLin, nullptr), 16777216.0f - 16777216.0f * 16777216.0f + 0.5f);
    EXPECT_EQ(pendingRunError.load(), nullptr);
}

// The extra words of a callee that has them are copied in from the caller's
// block and back, as the general run does: such a call takes that path
// (once the callee's shape is known; its first call takes it anyway).
TEST_F(CallProgramTest, CellReturnCallWithExtraWordsTakesTheGeneralRun)
{
    build(kCellReturnProgram);
    for (const char* name : {"odd", "oddTwin"}) {
        ScriptFunction* callee = named(name);
        ScriptFunction* caller = named(std::string(name) == "odd" ? "cOdd" : "cOddTwin");
        caller->params[0].floatValue = 1.0f;
        EXPECT_EQ(runScriptFloat(caller, nullptr), 3.5f) << name;  // the callee's shape is worked out
        EXPECT_EQ(callee->runShape & kShapeCellReturn, std::string(name) == "odd" ? kShapeCellReturn : 0) << name;
        int32_t words[2] = {0, 0};
        int32_t block[2] = {7, 8};
        int32_t* const savedWords = callee->extraWordsA;
        const int16_t savedCount = callee->extraCountCopy;
        callee->extraWordsA = words;
        callee->extraCountCopy = 2;
        caller->params[0].floatValue = 1.0f;
        EXPECT_EQ(runScriptFloat(caller, block), 3.5f) << name;
        callee->extraWordsA = savedWords;
        callee->extraCountCopy = savedCount;
        EXPECT_EQ(words[0], 7) << name;
        EXPECT_EQ(words[1], 8) << name;
    }
    EXPECT_EQ(pendingRunError.load(), nullptr);
}

// A call at the run-depth limit is refused with the run error on both
// paths: eight functions nested by the general recursion path open runs
// until the callee's run is the one past the limit.
TEST_F(CallProgramTest, CellReturnCallRefusesRunsNestedTooDeep)
{
    build(kCellReturnProgram + nestedChains(8, "s + odd(s)", "s + oddTwin(s)"));
    bool sawRefusal = false;
    bool sawRun = false;
    for (int32_t n = 200; n <= 250; n++) {
        float results[2];
        bool refused[2];
        for (int k = 0; k < 2; k++) {
            clearRunError();
            ScriptFunction* top = named(k == 0 ? "a1" : "b1");
            ASSERT_NE(top, nullptr);
            top->params[0].intValue = n;
            results[k] = runScriptFloat(top, nullptr);
            refused[k] = pendingRunError.load() != nullptr;
        }
        EXPECT_EQ(results[0], results[1]) << n;
        EXPECT_EQ(refused[0], refused[1]) << n;
        sawRefusal = sawRefusal || refused[0];
        sawRun = sawRun || !refused[0];
    }
    EXPECT_TRUE(sawRefusal);
    EXPECT_TRUE(sawRun);
    EXPECT_EQ(named("odd")->runShape & kShapeCellReturn, kShapeCellReturn);
    clearRunError();
}

namespace {

ScriptExprNode* floatCellNode(float* cell)
{
    ScriptExprNode* node = newExprNode();
    node->kind = EXPR_FLOAT_PARAM;
    node->floatCell = cell;
    return node;
}

ScriptExprNode* floatLiteralNode(float value)
{
    ScriptExprNode* node = newExprNode();
    node->kind = EXPR_FLOAT_LITERAL;
    node->floatLiteral = value;
    node->floatCell = &node->floatLiteral;
    return node;
}

ScriptExprNode* argumentNode(ScriptExprNode* value, ScriptExprNode* next)
{
    ScriptExprNode* node = newExprNode();
    node->right = value;
    node->link = next;
    return node;
}

}  // namespace

// A call node of a function to itself that is no recursive call node (made
// by hand here) reads the callee's own cells: the general path binds them
// in order, sw(b, 5, a * 1) storing b into a, then 5 into b, then the new a
// times 1 into c, and so must this call, whose last argument is no cell.
TEST_F(CallProgramTest, CellReturnCallOfTheCallerItselfBindsInOrder)
{
    build("float sw(float a, float b, float c)\n{\nreturn a * 100 + c;\n}\n");
    ScriptFunction* sw = named("sw");
    ASSERT_NE(sw, nullptr);
    int index = -1;
    for (int k = 0; k < machine->functionTableCount; k++)
        if (sw->functionTableRef[k] == sw) index = k;
    ASSERT_GE(index, 0);
    ScriptExprNode* product = newExprNode();
    product->kind = EXPR_PRODUCT;
    product->left = floatCellNode(&sw->params[0].floatValue);
    product->right = floatLiteralNode(1.0f);
    ScriptExprNode* call = newExprNode();
    call->kind = EXPR_CALL;
    call->index = index;
    call->link = argumentNode(floatCellNode(&sw->params[1].floatValue),
                              argumentNode(floatLiteralNode(5.0f), argumentNode(product, nullptr)));
    sw->params[0].floatValue = 7.0f;
    sw->params[1].floatValue = 2.0f;
    sw->params[2].floatValue = 0.0f;
    EXPECT_EQ(runScriptFloat(sw, nullptr), 700.0f);  // its shape is worked out
    EXPECT_EQ(sw->runShape & kShapeCellReturn, kShapeCellReturn);
    EXPECT_EQ(evalCallFloat(sw, call), 202.0f);
    EXPECT_EQ(sw->params[0].floatValue, 2.0f);
    EXPECT_EQ(sw->params[1].floatValue, 5.0f);
    EXPECT_EQ(sw->params[2].floatValue, 2.0f);
    freeExprTree(call);
    EXPECT_EQ(pendingRunError.load(), nullptr);
}
