// The compile driver: assignment rewrites and closure entries, structure
// assignments and the early end of a compile, fast conditions and loops, jump
// targets, call statements with and without op-list lowering, pointer checks,
// the character-literal and sizeof rewrites, the compiled-form dump, and
// linking against the full binding table.
#include "script/driver/compile_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "script/lowering/op_list.h"
#include "script/lowering/statement_lower.h"
#include "script/runtime/statement_closures.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/token_text.h"
#include "tests/script/runtime/program_fixture.h"

namespace {

// The two natives give the records in SetUp an int and a float function to point at; their results
// play no part in what the tests check.
int32_t intNative(ScriptVariable*) { return 0; }
float floatNative(ScriptVariable*) { return 0.0f; }

// What the test lowering saw.
struct LoweringLog {
    // Counts what the driver hands to the fake lowering. It is a file-level object because the
    // lowering entries are plain function pointers and cannot carry a fixture; SetUp resets it for
    // each program.
    int operationLines = 0;
    int conditions = 0;
    int callStatements = 0;
    std::vector<int> targetClasses;
};
LoweringLog loweringLog;

// A stand-in for the op-list lowering: real lists, one operation per
// lowered statement, no merging of assignment lines.
void fakeLowerOperationLine(ScriptOpList* list, int, ScriptLine*, int targetClass)
{
    loweringLog.operationLines++;
    loweringLog.targetClasses.push_back(targetClass);
    // One operation per call makes opCount equal to the number of lowered statements in a list.
    // The opcode itself is not checked.
    appendOp(list)->opcode = BYTECODE_MOVFF;
}
int fakeLowerCondition(ScriptOpList* list, ScriptExprNode*)
{
    loweringLog.conditions++;
    appendOp(list)->opcode = BYTECODE_INF;
    // Returns 1 for any condition, so where a condition is still not lowered, the driver itself
    // held it back.
    return 1;
}
void fakeLowerCallStatement(ScriptOpList* list, ScriptFunction*, ScriptFunction*, ScriptExprNode*)
{
    loweringLog.callStatements++;
    appendOp(list)->opcode = BYTECODE_VOIDFUNCTIONINT;
}

OpListLowering fakeLowering()
{
    // The initializers are positional and must follow the member order of OpListLowering. The
    // entries that create, copy, flatten and delete lists are the real ones, since the driver
    // works on actual lists; the three that lower statements are the fakes above.
    return OpListLowering{newOpList,          deleteOpList,           fakeLowerOperationLine,
                          fakeLowerCondition, fakeLowerCallStatement, appendOpListCopy,
                          flattenOpList,      opListIsEmpty,          nullptr};
}

// Opens a small program with five natives and one float global for each test. Tests start with no
// op-list lowering and the interpreter switch on; those that need a lowering install it before
// they build the script.
struct DriverTest : ProgramTest {
    OpListLowering savedLowering{};
    float piValue = 3.14159f;

    void SetUp() override
    {
        installScriptRuntime();
        // The installed lowering is saved before the next line replaces it with an empty one, so
        // TearDown can put it back.
        savedLowering = opListLowering();
        setOpListLowering(OpListLowering{});
        useOpListInterpreter = 1;
        loweringLog = LoweringLog{};
        openProgram(
            {nativeRecord("int nat(int a)", intNative), floatNativeRecord("float fnat(float a,float b)", floatNative),
             nativeRecord("int znat()", intNative), nativeRecord("int vnat(...)", intNative),
             nativeRecord("int tnat(char* s)", intNative)},
            {floatGlobalRecord("PI", &piValue)});
    }
    // The program is closed first, while the lowering that built its op lists is still installed;
    // only then is the saved one restored. The switch is reset because one test turns it off.
    void TearDown() override
    {
        closeProgram();
        setOpListLowering(savedLowering);
        useOpListInterpreter = 1;
    }

    // Null is shown as empty text, so line fields that were not filled can be passed in directly.
    static std::string tokens(const char* text)
    {
        char out[1024];
        return dumpTokenText(text != nullptr ? text : "", out, sizeof out);
    }
    static std::string dump(ScriptFunction* f) { return compiledFunctionText(f); }
};

// ---- assignments ----

TEST_F(DriverTest, ScalarAssignmentsAreRewrittenAndTakeTheirClosure)
{
    // The closure entry is the operator group plus the target kind: = starts at 0, += at 3 and -=
    // at 6, with 0 for an int, 1 for a float and 2 for an array element. So a[x] -= 2 gives 6+2 =
    // 8. *= and /= are spelled out as plain assignments and fall into the first group.
    struct Case {
        const char* statement;
        const char* op;
        const char* value;
        int closure;
    } cases[] = {
        {"x++;", "+=", "1", 3},
        {"x--;", "-=", "1", 6},
        {"f += 2;", "+=", "2", 4},
        {"f -= x;", "-=", "{V0}", 7},
        {"x = 5;", "=", "5", 0},
        {"f = 1.5;", "=", "1.5", 1},
        {"a[1] = 2;", "=", "2", 2},
        {"a[x] += 2;", "+=", "2", 5},
        {"a[x] -= 2;", "-=", "2", 8},
        {"x *= 2;", "=", "({V0})*(2)", 0},
        {"f /= x+1;", "=", "({V1})/({V0}+1)", 1},
        {"x = '\\0'+1;", "=", "0+1", 0},
        {"x = sizeof(vector);", "=", "12", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        // Each row needs a fresh program. The extra TearDown and SetUp pair up with the calls the
        // test framework makes around the test, so every SetUp is still matched by one TearDown.
        TearDown();
        SetUp();
        // The declaration order fixes the tokens in the table: x is {V0}, f is {V1} and a is {V2}.
        buildLoop(std::string("int x;\nfloat f;\nint a[4];\n") + c.statement + "\n");
        ASSERT_EQ(messages(), "");
        const ScriptLine& l = line(0);
        EXPECT_EQ(l.kind, TYPE_OPERATION);
        EXPECT_STREQ(l.textB, c.op);
        // Both sides of a spelled-out operator are put in parentheses, which keeps f /= x+1 from
        // turning into f/x+1. Character literals and sizeof are already replaced by numbers at
        // this point.
        EXPECT_EQ(tokens(l.textC), c.value);
        EXPECT_EQ(l.closureIndex, c.closure);
        EXPECT_EQ(l.closure, opListClosureTable[c.closure]);
        EXPECT_EQ(l.ownerFunction, loop());
        EXPECT_EQ(l.jumpTarget, 1);
        EXPECT_EQ(l.opListA, nullptr);
    }
    EXPECT_EQ(selectedClosureTable.load(), opListClosureTable);
}

TEST_F(DriverTest, LoweredAssignmentTakesTheOpListEntry)
{
    // Has to come after SetUp, which empties the lowering, and before buildLoop, which compiles
    // the script.
    setOpListLowering(fakeLowering());
    buildLoop("int x;\nint a[4];\nx++;\na[x] = 2;\n");
    ASSERT_EQ(messages(), "");
    EXPECT_EQ(loweringLog.operationLines, 2);
    ASSERT_EQ(loweringLog.targetClasses.size(), 2u);
    // The driver tells the lowering what kind of target it has: a value below 2 for a scalar and 3
    // for an element of an int array.
    EXPECT_LT(loweringLog.targetClasses[0], 2);  // scalar target
    EXPECT_EQ(loweringLog.targetClasses[1], 3);  // int array element
    ASSERT_NE(line(0).opListA, nullptr);
    EXPECT_EQ(line(0).opListA->opCount, 1);  // flattened at the end
    EXPECT_EQ(line(0).opListB, nullptr);
    // Lowered lines leave the operator groups of the previous test: x++ moves from entry 3 to 20,
    // and the assignment to an array element takes 19 instead of 2.
    EXPECT_EQ(line(0).closureIndex, 20);
    EXPECT_EQ(line(1).closureIndex, 19);
}

TEST_F(DriverTest, NativeCodeSwitchSelectsTheOtherTableAndCompilesFragments)
{
    // Must be set before the script is built, because the choice of table and code form is made
    // during the compile.
    useOpListInterpreter = 0;
    setOpListLowering(fakeLowering());
    buildLoop("int x;\nx++;\nif (x < x+1) { x = 1; }\n");
    ASSERT_EQ(messages(), "");
    // A lowering is installed, yet neither counter moves: with the switch off the driver does not
    // ask it for these lines.
    EXPECT_EQ(loweringLog.operationLines + loweringLog.conditions, 0);
    // x++ and the condition compile into native fragments, not op lists.
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    EXPECT_NE(line(0).fragment, nullptr);
    EXPECT_EQ(line(0).opListA, nullptr);
    EXPECT_EQ(line(1).kind, TYPE_CONDITIONCODE);
    EXPECT_NE(line(1).fragment, nullptr);
    EXPECT_EQ(selectedClosureTable.load(), jitClosureTable);
}

TEST_F(DriverTest, TextAssignmentAllocatesAndUnassignedPointerIsReported)
{
    // Only s is assigned. The unassigned t must be reported by name while s is not, so this test
    // expects a message instead of an empty log.
    buildLoop("char* s;\nchar* t;\nint n;\ns = malloc(n+2);\n");
    const ScriptLine& l = line(0);
    // A text assignment gets no trees on either side; what it needs stays in textA and textC.
    EXPECT_EQ(l.exprA, nullptr);
    EXPECT_EQ(l.exprC, nullptr);
    EXPECT_EQ(tokens(l.textA), "{V0}");
    // The word malloc stays readable text while its argument is tokenised, so the first seven
    // characters are compared raw and the rest through the token dump.
    ASSERT_EQ(std::strncmp(l.textC, "malloc(", 7), 0) << l.textC;
    EXPECT_EQ(tokens(l.textC + 7), "{V2}+2)");
    EXPECT_EQ(l.closureIndex, 10);
    EXPECT_TRUE(hasMessage("pointer variable not initialized")) << messages();
    EXPECT_TRUE(hasMessage("\"t\"")) << messages();
    EXPECT_FALSE(hasMessage("\"s\"")) << messages();
}

TEST_F(DriverTest, StructureCompoundAssignmentBecomesAVectorAssignment)
{
    // The structure form of *= is spelled out like the scalar one, and then takes the same closure
    // entry 9 as the plain assignment to w.
    buildLoop("vector v;\nvector w;\nv *= 2;\nw = v + w;\n");
    ASSERT_EQ(messages(), "");
    const ScriptLine& l = line(0);
    EXPECT_EQ(l.structValueLine, 1);
    EXPECT_STREQ(l.textB, "=");
    EXPECT_EQ(tokens(l.textC), "({V0})*(2)");
    EXPECT_NE(l.exprA, nullptr);
    EXPECT_NE(l.exprC, nullptr);
    EXPECT_EQ(l.closureIndex, 9);
    EXPECT_EQ(line(1).closureIndex, 9);
}

TEST_F(DriverTest, StructureErrorsEndTheCompileOfTheFunction)
{
    struct Case {
        const char* statement;
        const char* message;
    } cases[] = {
        {"v++;", "invalid operator...structure used as numerical"},
        {"m = v;", "unmatching structure type (vector matrix float)"},
        {"q = q;", "vector matrix pixel structures allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        TearDown();
        SetUp();
        buildLoop(std::string("vector v;\nmatrix m;\nquaternion q;\nint x;\nx = 1;\n") + c.statement + "\nx = 2;\n");
        EXPECT_TRUE(hasMessage(c.message)) << messages();
        EXPECT_EQ(loop()->compileEndedEarly, 1);
        EXPECT_NE(line(0).exprC, nullptr);  // compiled before the error
        // Lines after the error keep the parsed text but have no trees and no closure, so code
        // that walks the lines of such a function must expect nulls.
        const ScriptLine& after = line(2);
        EXPECT_EQ(after.exprA, nullptr);
        EXPECT_EQ(after.exprC, nullptr);
        EXPECT_EQ(after.closure, nullptr);
        EXPECT_STREQ(after.textA, "x");  // parsed form kept
    }
}

TEST_F(DriverTest, CompileHookFailsOnMessagesAndEarlyEnds)
{
    struct Case {
        const char* body;
        bool ok;
    } cases[] = {
        {"int x;\nx = 1;\n", true},
        {"int x;\nx = nosuch + 1;\n", false},
        {"vector v;\nv++;\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TearDown();
        SetUp();
        // Parsing succeeds for all three bodies, even with the unknown name; the faults show up
        // only when the function itself is compiled, which is the step under test.
        ASSERT_TRUE(compileScriptText(machine, (std::string("void LOOP()\n{\n") + c.body + "}\n").c_str()));
        EXPECT_EQ(compileScriptFunction(machine->loopFunction), c.ok) << messages();
    }
}

// ---- conditions and loops ----

TEST_F(DriverTest, ConditionsBecomeFastOrLoweredKinds)
{
    // Two cells of one type give a fast kind, and that wins even with a lowering installed. A sum
    // such as b+1 rules the fast kind out but can be lowered. Conditions with a call, or with
    // cells of two types, stay plain in both columns.
    struct Case {
        const char* condition;
        int plainKind;    // without lowering
        int loweredKind;  // with the lowering installed
    } cases[] = {
        {"a < b", TYPE_CONDITIONQ, TYPE_CONDITIONQ},       {"f >= g", TYPE_CONDITIONQF, TYPE_CONDITIONQF},
        {"a < f", TYPE_CONDITION, TYPE_CONDITION},  // cells of two types: neither fast nor lowered
        {"a < b+1", TYPE_CONDITION, TYPE_CONDITIONCODE},   {"nat(a) < 1", TYPE_CONDITION, TYPE_CONDITION},
        {"helper(a) < 1", TYPE_CONDITION, TYPE_CONDITION},
    };
    for (const Case& c : cases) {
        for (int lowered = 0; lowered < 2; ++lowered) {
            SCOPED_TRACE(std::string(c.condition) + (lowered ? " lowered" : ""));
            TearDown();
            SetUp();
            if (lowered) setOpListLowering(fakeLowering());
            buildLoop(std::string("int a;\nint b;\nfloat f;\nfloat g;\nif (") + c.condition + ") { a = 1; }\n",
                      "int helper(int k)\n{\nreturn k;\n}\n");
            ASSERT_EQ(messages(), "");
            const ScriptLine& l = line(0);
            const int expected = lowered ? c.loweredKind : c.plainKind;
            EXPECT_EQ(l.kind, expected);
            // An op list belongs to TYPE_CONDITIONCODE alone; a fast or plain condition must not
            // carry one.
            EXPECT_EQ(l.opListA != nullptr, expected == TYPE_CONDITIONCODE);
            // The lines are 0 if, 1 the assignment and 2 the closing line, so a false condition
            // continues at 3.
            EXPECT_EQ(l.jumpTarget, 3);
        }
    }
}

TEST_F(DriverTest, IfAndElseJumpTargets)
{
    buildLoop(
        "int a;\nint b;\n"
        "if (a < b) { a = 1; } else { a = 2; }\n"
        "if (a > 1) { if (b > 1) { b = 2; } a = 3; }\n"
        "b = 4;\n");
    ASSERT_EQ(messages(), "");
    // 0 if, 1 a=1, 2 else, 3 a=2, 4 fin, 5 if, 6 if, 7 b=2, 8 fin, 9 a=3, 10 fin, 11 b=4
    ASSERT_EQ(loop()->lineCount, 12);
    EXPECT_EQ(line(0).jumpTarget, 3);  // false: into the else block
    EXPECT_EQ(line(0).elseTarget, 3);
    EXPECT_EQ(line(2).kind, TYPE_ELSE);
    EXPECT_EQ(line(2).jumpTarget, 5);   // end of the if block: past the else block
    EXPECT_EQ(line(5).jumpTarget, 11);  // past the nested block
    // With no else block the target is -1, since 0 would be a valid line number.
    EXPECT_EQ(line(5).elseTarget, -1);
    EXPECT_EQ(line(6).jumpTarget, 9);
}

TEST_F(DriverTest, ConditionWithoutItsClosingLineIsReported)
{
    ASSERT_TRUE(compileScriptText(machine, "void LOOP()\n{\nint a;\nif (a < 2) { a = 1; }\n}\n"));
    ScriptFunction* f = machine->loopFunction;
    ASSERT_EQ(f->lineCount, 3);
    // Parsing and compiling are separate steps, which lets the test damage the parsed lines in
    // between.
    f->lines[2].kind = TYPE_BREAK;  // the block's closing line is gone
    EXPECT_FALSE(compileScriptFunction(f));
    EXPECT_TRUE(hasMessage("if and else not matching...")) << messages();
    EXPECT_TRUE(hasMessage("\"a < 2\"")) << messages();  // the condition as written
    // The condition keeps jump target 0 when no closing line is found. The error is reported
    // without ending the compile, so the body line still gets its tree.
    EXPECT_EQ(f->lines[0].jumpTarget, 0);
    EXPECT_NE(f->lines[1].exprC, nullptr);  // compiling went on
}

TEST_F(DriverTest, ReturnSwitchAndCaseLinesGetTrees)
{
    buildLoop("int x;\nswitch (x)\n{\ncase 1:\nx = 2;\nbreak;\n}\nreturn x+1;\n");
    ASSERT_EQ(messages(), "");
    // 0 switch, 1 case, 2 x=2, 3 break, 4 endswitch, 5 return
    ASSERT_EQ(loop()->lineCount, 6);
    EXPECT_EQ(line(0).kind, TYPE_SWITCH);
    ASSERT_NE(line(0).exprA, nullptr);
    // The tree holds the address of the local's own cell, so the switch reads the current value of
    // x without a lookup by name.
    EXPECT_EQ(line(0).exprA->intCell, &loop()->locals[0].intValue);
    ASSERT_NE(line(1).exprA, nullptr);
    EXPECT_EQ(line(1).exprA->kind, EXPR_INT_LITERAL);
    EXPECT_EQ(line(5).kind, TYPE_RETOUR);
    ASSERT_NE(line(5).exprA, nullptr);
    EXPECT_EQ(line(5).exprA->kind, EXPR_SUM);
}

TEST_F(DriverTest, ForLoopsBecomeFastWhenTheyCan)
{
    // A loop is fast when an int counter runs upward and is compared with < against an int. Using
    // <=, a float on either side or a downward step gives the ordinary kind. The fixed form
    // depends on the start value: 0 qualifies and the variable k does not, while the bound n may
    // be a variable in both.
    struct Case {
        const char* header;
        int forKind;
        int nextKind;
        int step;
    } cases[] = {
        {"i = 0; i < n; i++", TYPE_FORFASTFIXED, TYPE_NEXTFASTFIXED, 1},
        {"i = k; i < n; i++", TYPE_FORFAST, TYPE_NEXTFAST, 1},
        {"i = 0; i <= n; i++", TYPE_FOR, TYPE_NEXT, 1},
        {"i = 0; i < f; i++", TYPE_FOR, TYPE_NEXT, 1},
        {"f = 0; f < n; f++", TYPE_FOR, TYPE_NEXT, 1},
        {"i = 9; i > 0; i--", TYPE_FOR, TYPE_NEXT, -1},
        {"i = 0; i < n; i += 3", TYPE_FORFASTFIXED, TYPE_NEXTFASTFIXED, 3},
        {"i = 9; i > k; i -= 2", TYPE_FOR, TYPE_NEXT, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        TearDown();
        SetUp();
        buildLoop(std::string("int i;\nint k;\nint n;\nfloat f;\nfor (") + c.header + ") { k = k + 1; }\nn = 1;\n");
        ASSERT_EQ(messages(), "");
        ASSERT_EQ(loop()->lineCount, 4);
        EXPECT_EQ(line(0).kind, c.forKind);
        // The closing line must change kind together with its header, since the two work as a
        // pair.
        EXPECT_EQ(line(2).kind, c.nextKind);
        // The signed step is stored for ordinary loops too: i -= 2 gives -2.
        EXPECT_EQ(line(0).forStep, c.step);
        EXPECT_EQ(line(0).jumpTarget, 3);
        EXPECT_NE(line(0).exprA, nullptr);
        EXPECT_NE(line(0).exprB, nullptr);
        EXPECT_NE(line(0).exprC, nullptr);
    }
}

TEST_F(DriverTest, WhileLoopsAndTheirClosingLines)
{
    buildLoop(
        "int i;\nint n;\nfloat f;\n"
        "while (i < n) { while (f < 2.5) { f = f + 1; } i = i + 1; }\n"
        "while (i < f) { i = i + 1; }\n");
    ASSERT_EQ(messages(), "");
    // 0 while, 1 while, 2 f=, 3 end, 4 i=, 5 end, 6 while, 7 i=, 8 end
    ASSERT_EQ(loop()->lineCount, 9);
    // The comparison decides the kind: two ints give the Q form, floats the QF form, and the mixed
    // i < f stays ordinary. Each closing line follows its own header, so the inner loop can differ
    // from the outer one.
    EXPECT_EQ(line(0).kind, TYPE_WHILEQ);
    EXPECT_EQ(line(5).kind, TYPE_ENDWHILEQ);
    EXPECT_EQ(line(0).jumpTarget, 6);
    EXPECT_EQ(line(1).kind, TYPE_WHILEQF);
    EXPECT_EQ(line(3).kind, TYPE_ENDWHILEQF);
    EXPECT_EQ(line(1).jumpTarget, 4);
    EXPECT_EQ(line(6).kind, TYPE_WHILE);
    EXPECT_EQ(line(8).kind, TYPE_ENDWHILE);
    EXPECT_EQ(line(6).jumpTarget, 9);
}

// ---- call statements ----

TEST_F(DriverTest, CallStatementsWithoutLowering)
{
    buildLoop(
        "int x;\nchar s[8];\nvector v;\n"
        "nat(x);\nznat();\nhelper(x);\nstrcpy(s,\"ab\");\nv.Zero();\nv.Init(1,2,x);\nnosuch(1);\njob();\n",
        "int helper(int k)\n{\nreturn k;\n}\nparallel job()\n{\n}\n");
    // The position is looked up because helper and job stand in the same function list, so it
    // depends on the script.
    const int nat = findScriptFunctionIndex(loop(), "nat");
    ASSERT_GE(nat, 0);
    for (int i : {0, 1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(line(i).kind, TYPE_ACTION);
        ASSERT_NE(line(i).exprA, nullptr);
        EXPECT_EQ(line(i).exprA->kind, EXPR_CALL);
        EXPECT_EQ(line(i).opListA, nullptr);
    }
    EXPECT_EQ(line(0).exprA->index, nat);
    EXPECT_NE(line(0).exprA->link, nullptr);  // argument list
    // The function index is written as two bytes, index/127 and index%127, each raised by 128;
    // index 130 would give 129 and 131. Neither byte can be zero, so the token does not cut the
    // string short. The cast is needed because char may be signed.
    EXPECT_EQ(static_cast<unsigned char>(line(0).textB[1]), nat / 127 + 128);
    EXPECT_EQ(static_cast<unsigned char>(line(0).textB[2]), nat % 127 + 128);
    EXPECT_EQ(line(1).exprA->link, nullptr);
    EXPECT_EQ(line(3).exprA, nullptr);  // intrinsic: run from its text
    EXPECT_EQ(line(3).textB[0], 'X');
    // An intrinsic needs a single byte after the X: its number, here 5 for strcpy, raised by 128.
    EXPECT_EQ(static_cast<unsigned char>(line(3).textB[1]), 5 + 128);
    EXPECT_EQ(line(4).kind, TYPE_VECINIT);
    EXPECT_EQ(tokens(line(4).textB), "{V2}");
    EXPECT_EQ(tokens(line(4).textA), "{V2}");
    // Zero is written without arguments, yet the line holds three value nodes, so it takes the
    // same form as Init with three components.
    int arguments = 0;
    for (ScriptExprNode* a = line(4).exprA; a != nullptr; a = a->link) ++arguments;
    EXPECT_EQ(arguments, 3);
    EXPECT_EQ(line(5).kind, TYPE_VECINIT);
    ASSERT_NE(line(5).exprA, nullptr);
    EXPECT_NE(line(5).exprA->link->link->right, nullptr);  // x bound to the third float cell
    EXPECT_TRUE(hasMessage("unknown use of function...")) << messages();
    EXPECT_TRUE(hasMessage("nosuch(1);")) << messages();
    EXPECT_EQ(line(7).kind, TYPE_RUNNABLE);
    ASSERT_NE(line(7).exprA, nullptr);
    EXPECT_EQ(line(7).exprA->text, nullptr);
}

TEST_F(DriverTest, LoweredNativeCallsMergeIntoOneGeneratedLine)
{
    setOpListLowering(fakeLowering());
    buildLoop(
        "int x;\nchar s[8];\n"
        "nat(x);\nnat(2);\nfnat(x,1.5);\n"
        "if (x > 0) { x = 1; }\n"
        "nat(3);\nhelper(x);\nznat();\nvnat(x);\ntnat(s);\n",
        "int helper(int k)\n{\nreturn k;\n}\n");
    ASSERT_EQ(messages(), "");
    // 0-2 calls, 3 if, 4 x=1, 5 fin, 6 nat, 7 helper, 8 znat, 9 vnat, 10 tnat
    ASSERT_EQ(loop()->lineCount, 11);
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    EXPECT_EQ(line(0).jumpTarget, 3);  // past both merged lines
    ASSERT_NE(line(0).opListA, nullptr);
    EXPECT_EQ(line(0).opListA->opCount, 3);
    EXPECT_EQ(line(1).kind, TYPE_MERGED);
    EXPECT_EQ(line(1).opListA, nullptr);
    EXPECT_EQ(line(2).kind, TYPE_MERGED);
    EXPECT_EQ(line(6).kind, TYPE_OPGENERATED);  // a block ends the run
    EXPECT_EQ(line(6).jumpTarget, 7);
    // A call to a script function is lowered too but gets a kind of its own and does not join the
    // native call before it.
    EXPECT_EQ(line(7).kind, TYPE_ACTIONCODE);
    EXPECT_NE(line(7).opListA, nullptr);
    EXPECT_EQ(line(8).kind, TYPE_ACTIONCODEVOID);
    EXPECT_EQ(line(9).kind, TYPE_ACTION);   // variadic
    EXPECT_EQ(line(10).kind, TYPE_ACTION);  // text argument
    // Eight call statements are compiled and five reach the lowering; the variadic call and the
    // one with a text argument keep their plain kind.
    EXPECT_EQ(loweringLog.callStatements, 5);
}

TEST_F(DriverTest, WithTheOpListLowering)
{
    // This test uses the real lowering instead of the fake, so it also covers merging of
    // assignments, which the fake leaves out.
    installOpListLowering();
    buildLoop(
        "int x;\nint y;\nint z;\nint a;\nint b;\n"
        "x++;\n"
        "if (a < b) { a = 1; }\n"
        "if (a < b+1) { a = 2; }\n"
        "nat(x);\nnat(2);\n"
        "x = 1;\ny = x * 2;\nz = y + x;\n");
    ASSERT_EQ(messages(), "");
    // 0 x++, 1 if, 2 a=1, 3 fin, 4 if, 5 a=2, 6 fin, 7 nat, 8 nat, 9 x=, 10 y=, 11 z=
    ASSERT_EQ(loop()->lineCount, 12);
    EXPECT_EQ(line(0).kind, TYPE_OPERATION);
    EXPECT_EQ(line(0).closureIndex, 20);
    EXPECT_NE(line(0).opListA, nullptr);
    EXPECT_EQ(line(1).kind, TYPE_CONDITIONQ);
    EXPECT_EQ(line(1).opListA, nullptr);
    EXPECT_EQ(line(4).kind, TYPE_CONDITIONCODE);
    EXPECT_NE(line(4).opListA, nullptr);
    EXPECT_EQ(line(4).jumpTarget, 7);
    // The two native calls and the three assignments after them form one run.
    EXPECT_EQ(line(7).kind, TYPE_OPGENERATED);
    EXPECT_EQ(line(7).jumpTarget, 12);
    for (int i = 8; i < 12; ++i) EXPECT_EQ(line(i).kind, TYPE_MERGED) << i;
    ASSERT_NE(line(7).opListA, nullptr);
    // A lower bound, not an exact number: five statements were merged, and the real lowering may
    // use several operations for one.
    EXPECT_GE(line(7).opListA->opCount, 5);
}

TEST_F(DriverTest, RecursiveCallStatement)
{
    build(
        "void OPEN()\n{\n}\nvoid LOOP()\n{\ncount(3);\n}\n"
        "int count(int n)\n{\nif (n > 0) { count(n-1); }\nreturn n;\n}\n");
    ScriptFunction* f = named("count");
    ASSERT_NE(f, nullptr);
    // The recursive mark on the function is the condition for the special line and tree kinds
    // checked below; a call to helper in the earlier tests gets the ordinary ones.
    ASSERT_EQ(f->recursive, 1);
    EXPECT_EQ(f->lines[1].kind, TYPE_ACTIONREC);
    ASSERT_NE(f->lines[1].exprA, nullptr);
    EXPECT_EQ(f->lines[1].exprA->kind, EXPR_RECURSIVE_CALL);
    EXPECT_NE(f->lines[1].exprA->link, nullptr);
}

// ---- whole functions ----

TEST_F(DriverTest, FunctionWithoutLinesKeepsOnlyTheMessageContext)
{
    buildLoop("");
    ScriptFunction* open = machine->openFunction;
    ASSERT_EQ(open->lineCount, 0);
    // A function without lines is left early: its name has already been set as message context and
    // stays there, and no temporaries are allocated. The next test shows the context being reset
    // after a full compile.
    compileScript(open);
    EXPECT_STREQ(messageFunction, "OPEN");
    EXPECT_EQ(open->boolTemps, nullptr);
    EXPECT_EQ(open->compileEndedEarly, 0);
}

TEST_F(DriverTest, CompiledFunctionHasTemporariesAndResetsTheMessageContext)
{
    build("void LOOP()\n{\nint x;\nx = 1;\n}\n");
    EXPECT_NE(loop()->boolTemps, nullptr);
    EXPECT_NE(loop()->intTemps, nullptr);
    EXPECT_NE(loop()->floatTemps, nullptr);
    EXPECT_STREQ(messageFunction, "main code");
}

TEST_F(DriverTest, DumpOfTheCompiledForm)
{
    // One statement of each main form, so the dump shows the rewrites as well: x++ appears as += 1
    // and v *= 2 as a plain assignment. A loop header lists step, variable, start and condition as
    // A to D.
    buildLoop(
        "int x;\nfloat f;\nvector v;\nx++;\nif (x < 3) { f = x * 2.5; }\nfor (x = 0; x < 4; x++) { v *= 2; "
        "}\nnat(x);\n");
    ASSERT_EQ(messages(), "");
    // The text names cells by kind and variable instead of by address, which is why it can be
    // compared as a whole. A change in kinds, closure entries or jump targets shows up here first.
    const std::string expected =
        "function LOOP lines 8\n"
        "  0 TYPE_OPERATION jump 1 closure 3\n"
        "    A {V0}\n"
        "    B +=\n"
        "    C 1\n"
        "    value 1\n"
        "    target 6:V0\n"
        "  1 TYPE_CONDITIONQ jump 4\n"
        "    B {V0}{<}3\n"
        "    condition (< 6:V0 3)\n"
        "  2 TYPE_OPERATION jump 3 closure 1\n"
        "    A {V1}\n"
        "    B =\n"
        "    C {V0}*2.5\n"
        "    value (* 6:V0 2.5f)\n"
        "    target 15:V1\n"
        "  3 TYPE_FINCONDITION jump 0\n"
        "  4 TYPE_FORFASTFIXED jump 7 step 1\n"
        "    A ++\n"
        "    B {V0}\n"
        "    C 0\n"
        "    D {V0}{<}4\n"
        "    variable 6:V0\n"
        "    start 0\n"
        "    condition (< 6:V0 4)\n"
        "  5 TYPE_OPERATION jump 6 closure 9\n"
        "    A {V2}\n"
        "    B =\n"
        "    C ({V2})*(2)\n"
        "    value (s* 32:#2 [2])\n"
        "    target 1:#2\n"
        "  6 TYPE_NEXTFASTFIXED jump 0\n"
        "    B {V0}\n"
        "  7 TYPE_ACTION jump 8\n"
        "    B {F0}({V0})\n"
        "    value (call#0 \"{V0}\")\n"
        "    value-arguments 6:V0\n";
    const std::string text = dump(loop());
    EXPECT_EQ(text, expected);
    // Dumping a second time must give the same text, so the dump may not alter the function it
    // describes.
    EXPECT_EQ(dump(loop()), text);  // stable
}

// ---- text rewrites ----

TEST(CharLiteralRewrite, Cases)
{
    // Quotes inside a string literal are left alone, and an escaped double quote does not end the
    // string. A literal without its closing quote stays as written. The byte e9 is 233 and reads
    // as a signed character, giving 233-256 = -23.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"c='a'", "c=97"},
        {"c=='\\0'", "c==0"},
        {"c='\\n'", "c=10"},
        {"c='\\''", "c=39"},
        {"c='\xe9'", "c=-23"},
        {"s=\"it's 'x'\"", "s=\"it's 'x'\""},
        {"s=\"a\\\"'b'\"", "s=\"a\\\"'b'\""},
        {"a\\nb+'b'", "a\\nb+98"},
        {"c='a", "c='a"},
        {"f('a','b')", "f(97,98)"},
    };
    for (const Case& c : cases) {
        // The rewrite works in place, so each input is copied from its constant into a writable
        // buffer first.
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.in);
        replaceLineCharLiterals(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

TEST_F(DriverTest, SizeofRewrite)
{
    buildLoop("struct spot pp[2];\nint k;\nvector lv;\nmatrix ms;\n",
              "struct spot\n{\nint x;\nint y;\n}\nvector gv;\nint gi;\nstruct spot gs;\n");
    // Local 3 is the matrix ms. Renaming it to gs makes it share a name with the global spot
    // structure, and the sizes 64 and 8 then tell which one was used.
    ScriptFunction* f = loop();
    // A local and a global of one name (the parser refuses it in scripts).
    f->locals[3].name[0] = 'g';
    f->locals[3].name[1] = 's';
    ASSERT_EQ(findLocalIndex(f, "gs"), 3);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"n=sizeof(vector)", "n=12"}, {"n=sizeof(matrix)+sizeof(spot)", "n=64+8"},
        {"n=sizeof(pp)", "n=8"},      {"n=sizeof(lv)", "n=12"},
        {"n=sizeof(gv)", "n=12"},     {"n=sizeof(gs)", "n=8"},  // the global overrides the local matrix
        {"n=sizeof(k)", "n=0"},       {"n=sizeof(gi)", "n=0"},
        {"n=sizeof(nothing)", "n=0"}, {"s=\"sizeof(spot)\"", "s=\"sizeof(spot)\""},
        {"sizeof(", "sizeof("},
    };
    for (const Case& c : cases) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", c.in);
        replaceSizeof(f, text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

// ---- linking with the full binding table ----

TEST_F(DriverTest, LinkWithTheFullBindingTable)
{
    registerScriptBindings();
    ASSERT_TRUE(compileScriptText(machine,
                                  "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nint a()\n{\nreturn 1;\n}\n"
                                  "int b()\n{\nreturn 2;\n}\n"));
    ASSERT_TRUE(linkScriptProgram(machine, scriptBindingTable(), scriptBindingExtraTable()));
    std::vector<ScriptFunction*> list;
    for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next) list.push_back(f);
    // The script's own a and b come first and the natives follow. OPEN and LOOP are not in this
    // list, which is why two is added and not four.
    ASSERT_EQ(list.size(), 2u + kScriptNativeCount);
    EXPECT_STREQ(list[1]->name, "b");
    EXPECT_EQ(list[1]->nativeKind, 0);
    for (size_t i = 2; i < list.size(); ++i) ASSERT_NE(list[i]->nativeKind, 0) << i;
    const std::string first = scriptNativeAt(0)->text;
    EXPECT_NE(first.find(std::string(list[2]->name) + "("), std::string::npos);
    ScriptFunction* execute = named("executeCode");
    ASSERT_NE(execute, nullptr);
    // A variadic native declares no parameters, so its paramCount is 0 and says nothing about how
    // many arguments a call may pass.
    EXPECT_EQ(execute->variadic, 1);
    EXPECT_EQ(execute->paramCount, 0);
    EXPECT_EQ(machine->functionTableCount, static_cast<int>(list.size()));
    // The table must follow the list order, because call tokens store a function as its position.
    for (size_t i = 0; i < list.size(); ++i) ASSERT_EQ(machine->functionTable[i], list[i]) << i;
    EXPECT_EQ(machine->extraCount, 0);

    const int before = machine->functionTableCount;
    // Code compiled later is appended at the end of the table, so positions already stored in
    // tokens stay valid. The handle is the base constant plus the new position, which equals the
    // old count.
    const int handle = compileCodeInMachine(machine, "later", "", "return 7;\n");
    EXPECT_EQ(handle, kScriptFunctionHandleBase + before);
    EXPECT_EQ(findScriptFunctionIndex(machine->loopFunction, "later"), before);
    EXPECT_EQ(machine->functionTableCount, before + 1);
}

}  // namespace
