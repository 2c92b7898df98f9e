// Statement lowering on whole compiled programs: the operations of
// assignments, element and field stores, native call statements and '~'
// bindings (read from the list dump), the merging of consecutive lowered
// lines, the lines left to their trees, and what the lowered programs compute.
#include "script/lowering/statement_lower.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "script/lowering/op_list.h"
#include "script/lowering/op_lower.h"
#include "script/trees/expr_tree.h"
#include "script/trees/token_text.h"
#include "tests/script/runtime/program_fixture.h"

namespace {

// What the natives saw, in call order.
std::vector<float> nativeCalls;

// Returns twice its argument, so a caller's result can be told from the argument itself: x =
// rec(2) + 1 must give 5, while a returned argument would give 3.
int32_t recordInt(ScriptVariable* params)
{
    nativeCalls.push_back(static_cast<float>(params[0].intValue));
    return params[0].intValue * 2;
}
// The added 0.5 separates the result from the argument in the same way as the doubling in
// recordInt.
float recordFloat(ScriptVariable* params)
{
    nativeCalls.push_back(params[0].floatValue);
    return params[0].floatValue + 0.5f;
}
// One call leaves two entries in the log, the int first, so a test that calls pair has to expect
// both.
int32_t recordPair(ScriptVariable* params)
{
    nativeCalls.push_back(static_cast<float>(params[0].intValue));
    nativeCalls.push_back(params[1].floatValue);
    return 0;
}
// The x field of a vector passed by reference, then 1 written into y.
int32_t touchVector(ScriptVariable* params)
{
    // A null pointer is logged as -999 instead of being read, so a reference that did not arrive
    // shows up as a failed comparison rather than a crash.
    nativeCalls.push_back(params[0].floatData != nullptr ? params[0].floatData[0] : -999.0f);
    if (params[0].floatData != nullptr) params[0].floatData[1] = 1.0f;
    return 0;
}

// Every test starts with the list lowering installed and an open program. Tests that want plain
// trees replace the lowering themselves after SetUp and before they build, because the choice
// takes effect at compile time.
struct StatementLowerTest : ProgramTest {
    OpListLowering savedLowering{};
    // The global record of PI holds the address of this member, so it has to live as long as the
    // open program; as a fixture field it does.
    float piValue = 3.14159f;

    void SetUp() override
    {
        installScriptRuntime();
        // Read before the install on the next line, otherwise TearDown would put back the test's
        // own lowering instead of the one that was there before.
        savedLowering = opListLowering();
        installOpListLowering();
        useOpListInterpreter = 1;
        // The log is shared by the whole test file, so it is emptied here or a test would also see
        // the calls of the tests before it.
        nativeCalls.clear();
        // The parameter names in these signatures turn up in the expected dumps, for example
        // rec:a.i or pair:b.f, so renaming one changes the expected texts below.
        openProgram(
            {nativeRecord("int rec(int a)", recordInt), floatNativeRecord("float frec(float a)", recordFloat),
             nativeRecord("int pair(int a,float b)", recordPair), nativeRecord("int touch(vector v)", touchVector)},
            {floatGlobalRecord("PI", &piValue)});
    }
    void TearDown() override
    {
        // The program goes first, while the lowering that made its op lists is still installed,
        // because the lists are released through it.
        closeProgram();
        setOpListLowering(savedLowering);
        useOpListInterpreter = 1;
    }

    // The operations of a list, without the header line.
    static std::string ops(const ScriptOpList* list)
    {
        // open_memstream allocates the buffer itself and keeps pointer and size up to date only on
        // a flush or close. The text is therefore copied after the fclose, and the buffer is then
        // freed by hand.
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        dumpOpList(out, list);
        std::fclose(out);
        std::string text(buffer, size);
        std::free(buffer);
        // The dump of a null list is returned whole, so it cannot be mistaken for an empty list,
        // whose text is "" once its header is cut. Without any newline, find gives npos, npos + 1
        // wraps to 0, and the whole text is kept.
        if (list == nullptr) return text;
        return text.substr(text.find('\n') + 1);
    }
    static std::string compiled(ScriptFunction* f) { return compiledFunctionText(f); }
};

// Three one-cell fields and four elements: this is where stride=3 and bound=4 in the dumps come
// from. The fields mass, id and speed lie at cells 0, 1 and 2, so bodies[2].id is cell 2 * 3 + 1 =
// 7.
const char* const kStructs = "struct body\n{\nfloat mass;\nint id;\nfloat speed;\n}\nstruct body bodies[4];\n";

// ---- assignments ----

TEST_F(StatementLowerTest, FloatSumWithConstantIsOneOperation)
{
    buildLoop("x = a + 2.5;\n", "float x;\nfloat a;\n");
    ASSERT_EQ(messages(), "");
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    // The jump target is the line to go on with after the list has run; a run of one line goes to
    // the next line, here 1.
    EXPECT_EQ(line(0).jumpTarget, 1);
    EXPECT_EQ(ops(line(0).opListA), "0 ADDLITERALFFF D=x.f A=a.f B=- K=2.5\n");
    // 1.25, 2.5 and their sum 3.75 are exact in binary, so the result can be compared with ==
    // instead of a tolerance.
    global("a")->floatValue = 1.25f;
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("x")->floatValue, 3.75f);
}

// The letters at the end of an operation name give the target type, then the operand types. Sums
// and products have forms that write an int directly, while int differences and quotients are
// computed in ft0 and moved to the int afterwards. In i = f + j the operands are swapped, so that
// one int-float form serves both orders.
TEST_F(StatementLowerTest, ScalarAssignmentsPickTheirOperations)
{
    struct Case {
        const char* statement;
        const char* ops;
    } cases[] = {
        {"i = 7;", "0 MOVLITERALII D=i.i A=- B=- K=7\n"},
        {"i = j;", "0 MOVII D=i.i A=j.i B=-\n"},
        {"i = f;", "0 MOVIF D=i.i A=f.f B=-\n"},
        {"i = 2.5;", "0 MOVLITERALIF D=i.i A=- B=- K=2.5\n"},
        {"f = i;", "0 MOVFI D=f.f A=i.i B=-\n"},
        {"f = 3;", "0 MOVLITERALFI D=f.f A=- B=- K=3\n"},
        {"i = j + k;", "0 ADDIII D=i.i A=j.i B=k.i\n"},
        {"i = j * f;", "0 MULIIF D=i.i A=j.i B=f.f\n"},
        {"i = f + j;", "0 ADDIIF D=i.i A=j.i B=f.f\n"},
        {"i = f * g;", "0 MULIFF D=i.i A=f.f B=g.f\n"},
        {"i = j - k;",
         "0 MOVFI D=ft0 A=j.i B=-\n"
         "1 SUBFFI D=ft0 A=ft0 B=k.i\n"
         "2 MOVIF D=i.i A=ft0 B=-\n"},
        {"i = j / k;",
         "0 DIVFII D=ft0 A=j.i B=k.i\n"
         "1 MOVIF D=i.i A=ft0 B=-\n"},
        {"f = g - 1.5;",
         "0 MOVFF D=ft0 A=g.f B=-\n"
         "1 SUBLITERALFFF D=ft0 A=ft0 B=- K=1.5\n"
         "2 MOVFF D=f.f A=ft0 B=-\n"},
        {"f = g / 2.0;", "0 DIVLITERALFFF D=f.f A=g.f B=- K=2\n"},
        {"f = 2.0 / g;", "0 DIVFFF D=f.f A=ext B=g.f\n"},
        {"f = sin(g);", "0 SIN D=f.f A=g.f B=-\n"},
        {"i = (j + k) * 2;",
         "0 ADDFII D=ft0 A=j.i B=k.i\n"
         "1 MOVLITERALFI D=ft1 A=- B=- K=2\n"
         "2 MULIFF D=i.i A=ft0 B=ft1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        // The framework has already called SetUp once, so each round closes the program that is
        // open and starts a new one. The last program is closed by the framework's own TearDown.
        TearDown();
        SetUp();
        buildLoop(std::string(c.statement) + "\n", "int i;\nint j;\nint k;\nfloat f;\nfloat g;\n");
        ASSERT_EQ(messages(), "");
        EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
        EXPECT_EQ(ops(line(0).opListA), c.ops);
    }
}

// Consecutive lowered lines are collected into the list of the first one. The later lines become
// TYPE_MERGED and give up their own list, and the first line's jump target moves past them all.
TEST_F(StatementLowerTest, ThreeAssignmentsMergeIntoTheFirstLine)
{
    buildLoop("x = 1;\ny = x * 2;\nz = y + x;\nw = 9;\n", "int x;\nint y;\nint z;\nint w;\n");
    ASSERT_EQ(messages(), "");
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    EXPECT_EQ(line(1).kind, TYPE_MERGED);
    EXPECT_EQ(line(2).kind, TYPE_MERGED);
    EXPECT_EQ(line(3).kind, TYPE_MERGED);
    EXPECT_EQ(line(0).jumpTarget, 4);  // past the whole run
    EXPECT_EQ(line(1).opListA, nullptr);
    EXPECT_EQ(ops(line(0).opListA),
              "0 MOVLITERALII D=x.i A=- B=- K=1\n"
              "1 MULIII D=y.i A=x.i B=ext\n"
              "2 ADDIII D=z.i A=y.i B=x.i\n"
              "3 MOVLITERALII D=w.i A=- B=- K=9\n");
    // Each statement reads what the one before it stored, so the values also show that the merged
    // operations keep the statement order: x = 1, y = 1 * 2, z = 2 + 1.
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("x")->intValue, 1);
    EXPECT_EQ(global("y")->intValue, 2);
    EXPECT_EQ(global("z")->intValue, 3);
    EXPECT_EQ(global("w")->intValue, 9);
}

// A run must not cross the start or the end of a block, since the branch may skip the lines
// inside. Merging z = 3 into the first line would execute it whatever the condition says.
TEST_F(StatementLowerTest, AnIfBlockEndsTheRun)
{
    buildLoop("x = 1;\ny = 2;\nif (x > y)\n{\nz = 3;\n}\nw = 4;\nz = z + 1;\n", "int x;\nint y;\nint z;\nint w;\n");
    ASSERT_EQ(messages(), "");
    ScriptFunction* f = loop();
    std::vector<int> kinds;
    for (int i = 0; i < f->lineCount; i++) kinds.push_back(line(i).kind);
    // x = 1, y = 2 | if | z = 3 | } | w = 4, z = z + 1
    const std::vector<int> expected = {TYPE_OPGENERATED,  TYPE_MERGED,      TYPE_CONDITIONQ, TYPE_OPGENERATED,
                                       TYPE_FINCONDITION, TYPE_OPGENERATED, TYPE_MERGED};
    EXPECT_EQ(kinds, expected) << compiled(f);
    // Each run ends at the line that broke it: 2 is the if, 4 the closing brace, and 7 is one past
    // the last line, which ends the function.
    EXPECT_EQ(line(0).jumpTarget, 2);
    EXPECT_EQ(line(3).jumpTarget, 4);
    EXPECT_EQ(line(5).jumpTarget, 7);
    runScriptInt(f, nullptr);
    // 1 > 2 is false, so z keeps its initial 0 and ends as 0 + 1. Had the block run, the result
    // would be 4.
    EXPECT_EQ(global("z")->intValue, 1);
    EXPECT_EQ(global("w")->intValue, 4);
}

// For a compound assignment to a plain variable the list only works out the right-hand side into
// ft0. The line stays TYPE_OPERATION, and the closure chosen by closureIndex combines that value
// with the target and stores it.
TEST_F(StatementLowerTest, CompoundScalarAssignmentLeavesTheStoreToItsClosure)
{
    buildLoop("x += 2;\nf -= g * 2.0;\ny = 1;\n", "int x;\nfloat f;\nfloat g;\nint y;\n");
    ASSERT_EQ(messages(), "");
    EXPECT_EQ(line(0).kind, TYPE_OPERATION);
    EXPECT_EQ(ops(line(0).opListA), "0 MOVLITERALFI D=ft0 A=- B=- K=2\n");
    // The index selects the closure that does the store, so it must match both the operator and
    // the target type; the int += here and the float -= below use different ones.
    EXPECT_EQ(line(0).closureIndex, 20);
    EXPECT_EQ(line(1).kind, TYPE_OPERATION);
    EXPECT_EQ(ops(line(1).opListA), "0 MULLITERALFFF D=ft0 A=g.f B=- K=2\n");
    EXPECT_EQ(line(1).closureIndex, 24);
    EXPECT_EQ(line(2).kind, TYPE_OPGENERATED);  // a compound line breaks the run
    global("x")->intValue = 5;
    global("f")->floatValue = 1.0f;
    global("g")->floatValue = 0.25f;
    runScriptInt(loop(), nullptr);
    // 5 + 2 = 7 for x, and 1 - 0.25 * 2 = 0.5 for f: each closure has picked up the value its list
    // left in ft0.
    EXPECT_EQ(global("x")->intValue, 7);
    EXPECT_EQ(global("f")->floatValue, 0.5f);
}

// ---- element and field stores ----

TEST_F(StatementLowerTest, ElementStoresCarryTheTargetBound)
{
    // The bound is the number of elements over all dimensions: m[2][3] gives 6, and its index for
    // i = 1, b = 2 is 2 + 3 * 1 = 5, the last cell. Structure stores count whole elements instead,
    // with the field's cell added to the base, as in bodies[]+2 for speed. Unlike plain variables,
    // += and -= on elements have operations of their own, so these lines are lowered completely.
    struct Case {
        const char* statement;
        const char* ops;
    } cases[] = {
        // The value always goes through the first float temporary; an operand is then used in place.
        {"a[i] = b;",
         "0 MOVFI D=ft0 A=b.i B=-\n"
         "1 STOREINTDII D=a[] A=i.i B=b.i bound=6\n"},
        {"a[f] = 1;",
         "0 MOVLITERALFI D=ft0 A=- B=- K=1\n"
         "1 MOVIF D=it0 A=f.f B=-\n"
         "2 STOREINTDII D=a[] A=it0 B=ext bound=6\n"},
        {"a[i+1] = f * 2.0;",
         "0 MULLITERALFFF D=ft0 A=f.f B=- K=2\n"
         "1 ADDIII D=it0 A=i.i B=ext\n"
         "2 STOREINTDIF D=a[] A=it0 B=ft0 bound=6\n"},
        {"fa[i] += f;",
         "0 MOVFF D=ft0 A=f.f B=-\n"
         "1 ADDFLOATDIF D=fa[] A=i.i B=f.f bound=3\n"},
        {"fa[i] -= b;",
         "0 MOVFI D=ft0 A=b.i B=-\n"
         "1 SUBFLOATDII D=fa[] A=i.i B=b.i bound=3\n"},
        {"m[i][b] = 2;",
         "0 MOVLITERALFI D=ft0 A=- B=- K=2\n"  // the index is b + 3 x i
         "1 MULIII D=it1 A=ext B=i.i\n"
         "2 ADDIII D=it0 A=b.i B=it1\n"
         "3 STOREINTDII D=m[] A=it0 B=ext bound=6\n"},
        {"s[i] = 65;",
         "0 MOVLITERALFI D=ft0 A=- B=- K=65\n"
         "1 STORECHARDIIPTR D=s.text* A=i.i B=ext bound=8\n"},
        {"bodies[i].mass = f;",
         "0 MOVFF D=ft0 A=f.f B=-\n"
         "1 STOREFLOATSTRUCTF D=bodies[] A=ft0 B=i.i ofs=0 stride=3 bound=4\n"},
        {"bodies[i+1].id += 2;",
         "0 MOVLITERALFI D=ft0 A=- B=- K=2\n"
         "1 ADDIII D=it0 A=i.i B=ext\n"
         "2 ADDINTSTRUCTF D=bodies[]+1 A=ft0 B=it0 ofs=0 stride=3 bound=4\n"},
        {"bodies[i].speed -= f;",
         "0 MOVFF D=ft0 A=f.f B=-\n"
         "1 SUBFLOATSTRUCTF D=bodies[]+2 A=ft0 B=i.i ofs=0 stride=3 bound=4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        TearDown();
        SetUp();
        buildLoop(
            std::string(c.statement) + "\n",
            std::string("int a[6];\nfloat fa[3];\nint m[2][3];\nchar s[8];\nint i;\nint b;\nfloat f;\n") + kStructs);
        ASSERT_EQ(messages(), "");
        EXPECT_EQ(line(0).kind, TYPE_OPGENERATED) << compiled(loop());
        // The second list is only needed while the line is being lowered and must not stay behind
        // on the finished line.
        EXPECT_EQ(line(0).opListB, nullptr);
        EXPECT_EQ(ops(line(0).opListA), c.ops);
    }
}

TEST_F(StatementLowerTest, LoweredStoresWriteTheirElements)
{
    buildLoop(
        "i = 2;\na[i] = 5;\na[i+1] = a[i] * 3;\nfa[1] = 0.5;\nfa[1] += a[3];\ns[0] = 72;\ns[1] = s[0] + 1;\n"
        "bodies[i].mass = 1.5;\nbodies[i].id = 4;\nbodies[i].id += 3;\nbodies[i].speed -= bodies[i].mass;\n",
        std::string(kStructs) + "int a[6];\nfloat fa[3];\nchar s[8];\nint i;\n");
    ASSERT_EQ(messages(), "");
    runScriptInt(loop(), nullptr);
    // Checked before the values, because a refused store would otherwise appear only as a wrong
    // element further down.
    EXPECT_EQ(pendingRunError.load(), nullptr);
    const ScriptVariable* a = global("a");
    // With i = 2, a[2] is 5 and a[3] is 5 * 3 = 15. Then fa[1] becomes 0.5 + 15 = 15.5, and s gets
    // 72 and 73, the codes of H and I.
    EXPECT_EQ(a->intData[2], 5);
    EXPECT_EQ(a->intData[3], 15);
    EXPECT_EQ(global("fa")->floatData[1], 15.5f);
    EXPECT_EQ(global("s")->text[0], 'H');
    EXPECT_EQ(global("s")->text[1], 'I');
    const ScriptVariable* bodies = global("bodies");
    // Element 2 starts at cell 6. mass is 1.5, id is 4 + 3 = 7, and speed starts at 0, so
    // subtracting mass leaves -1.5. The int field is read through intData, the float fields
    // through floatData.
    EXPECT_EQ(bodies->floatData[2 * 3 + 0], 1.5f);
    EXPECT_EQ(bodies->intData[2 * 3 + 1], 7);
    EXPECT_EQ(bodies->floatData[2 * 3 + 2], -1.5f);
}

TEST_F(StatementLowerTest, OutOfRangeStoreIsRefusedAtRunTime)
{
    buildLoop("a[i] = 5;\nbodies[i].id = 9;\n", std::string(kStructs) + "int a[6];\nint guard[6];\nint i;\n");
    ASSERT_EQ(messages(), "");
    // Makes sure that the bound check exercised below is the one in the op list and not the one of
    // the tree path.
    ASSERT_EQ(line(0).kind, TYPE_OPGENERATED);
    // 6 is the first index past the end of a, the smallest one that has to be refused.
    global("i")->intValue = 6;
    runScriptInt(loop(), nullptr);
    EXPECT_NE(pendingRunError.load(), nullptr);
    for (int e = 0; e < 6; e++) EXPECT_EQ(global("guard")->intData[e], 0);
    // The error stays pending until it is cleared. Without this, the second check would pass on
    // the error left by the first run.
    clearRunError();
    // 4 is valid for a but one past the end of bodies, so the error expected now can only come
    // from the structure store.
    global("i")->intValue = 4;
    runScriptInt(loop(), nullptr);
    EXPECT_NE(pendingRunError.load(), nullptr);  // bodies has 4 elements
}

// ---- index registers ----

// The parser makes no line of a "~" statement, so these tests turn a parsed
// assignment into a '~' line and drive the lowering of a function by hand,
// line by line, as the compile driver would.
struct HandLowering {
    // Not owned: the function belongs to the open program, which must outlive this helper. The
    // destructor only takes the function out of the compile state again; the installed lowering
    // stays until the fixture's TearDown.
    ScriptFunction* function;
    // The lists made here are released with the program by the installed lowering.
    explicit HandLowering(ScriptFunction* f) : function(f)
    {
        installOpListLowering();
        compileRunState() = {f, -666, -666};
    }
    ~HandLowering() { compileRunState() = {nullptr, -666, -666}; }
    // Rewrites the operator and right-hand texts of a parsed assignment, so its target, such as
    // bodies[i].mass, names the element to bind and registerText the register. The line owns both
    // texts as malloc memory, hence free and strdup.
    void bindLine(int index, const char* registerText)
    {
        ScriptLine& l = function->lines[index];
        std::free(l.textB);
        l.textB = strdup("~");
        std::free(l.textC);
        l.textC = strdup(registerText);
        lower(index, 66);
    }
    // Lines have to be lowered in ascending order, since a line may be merged into a run opened by
    // an earlier one. The tests pass 66 for targets that are structure fields and -1 for plain
    // variables. Lists from an earlier pass are deleted first, so a line can be lowered
    // repeatedly.
    void lower(int index, int targetClass)
    {
        ScriptLine& l = function->lines[index];
        deleteOpList(l.opListA);
        l.opListA = newOpList(function);
        l.opListB = newOpList(function);
        function->nativeLevel = 1;
        lowerOperationLine(l.opListA, index, &l, targetClass);
        // opListB serves only during the lowering; it is deleted and nulled so that neither the
        // run nor the release of the program meets it.
        deleteOpList(l.opListB);
        l.opListB = nullptr;
    }
    // Call this after the last line has been lowered and before the program runs, because the
    // first list of a run still grows while later lines are merged into it. Merged lines have no
    // list and are passed over.
    void flatten()
    {
        for (int i = 0; i < function->lineCount; i++)
            if (function->lines[i].opListA != nullptr) flattenOpList(function->lines[i].opListA);
    }
};

// After bodies[i] is bound to register 2, the store and the read through i use R2 and no longer
// index by i.i. The read through j keeps the ordinary indexed form, because the choice is made
// from the index expression at compile time, not from its value.
TEST_F(StatementLowerTest, RegisterBindingTurnsFieldAccessesIntoRegisterForms)
{
    setOpListLowering(OpListLowering{});  // compile to trees; the lowering runs by hand below
    buildLoop("bodies[i].mass = 0;\nbodies[i].mass = 2.5;\nf = bodies[i].mass + bodies[j].mass;\n",
              std::string("int i;\nint j;\nfloat f;\n") + kStructs);
    ASSERT_EQ(messages(), "");
    HandLowering hand(loop());
    hand.bindLine(0, "2");
    hand.lower(1, 66);
    hand.lower(2, -1);
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    EXPECT_EQ(line(1).kind, TYPE_MERGED);
    EXPECT_EQ(line(2).kind, TYPE_MERGED);
    EXPECT_EQ(line(0).jumpTarget, 3);
    EXPECT_EQ(ops(line(0).opListA),
              "0 OFFSET2 D=R2 A=- B=i.i stride=3\n"
              "1 MOVLITERALFF D=ft0 A=- B=- K=2.5\n"
              "2 STOREFLOATSTRUCTFOFS2 D=bodies[] A=ft0 B=R2 ofs=0 stride=3 bound=4\n"
              "3 FNSFLOATOFS2 D=ft0 A=bodies[] B=R2 ofs=0 stride=3 bound=4\n"
              "4 FNSFLOAT D=ft1 A=bodies[] B=j.i ofs=0 stride=3 bound=4\n"
              "5 ADDFFF D=f.f A=ft0 B=ft1\n");
    hand.flatten();
    // Both indices select the last element, whose mass is cell 3 * 3 = 9. The register form and
    // the indexed form must then read the same 2.5, which makes f = 5.
    global("i")->intValue = 3;
    global("j")->intValue = 3;
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("bodies")->floatData[9], 2.5f);
    EXPECT_EQ(global("f")->floatValue, 5.0f);
}

// Registers 0 to 3 exist. For another number the binding line emits nothing and stays
// TYPE_OPERATION, and the next line falls back to the indexed form, so the refusal costs only the
// shortcut and not the store.
TEST_F(StatementLowerTest, RegisterOutsideTheFourIsRefused)
{
    setOpListLowering(OpListLowering{});
    buildLoop("bodies[i].mass = 0;\nbodies[i].mass = 2.5;\n", std::string("int i;\n") + kStructs);
    ASSERT_EQ(messages(), "");
    // 4 is the first number past the range and -1 the first one before it. All three rounds work
    // on the same program, which lower and bindLine permit by replacing the old lists and texts.
    for (const char* registerText : {"4", "-1", "99"}) {
        SCOPED_TRACE(registerText);
        HandLowering hand(loop());
        hand.bindLine(0, registerText);
        hand.lower(1, 66);
        EXPECT_EQ(line(0).kind, TYPE_OPERATION);
        EXPECT_EQ(ops(line(0).opListA), "");
        EXPECT_EQ(line(1).kind, TYPE_OPGENERATED);
        EXPECT_EQ(ops(line(1).opListA),
                  "0 MOVLITERALFF D=ft0 A=- B=- K=2.5\n"
                  "1 STOREFLOATSTRUCTF D=bodies[] A=ft0 B=i.i ofs=0 stride=3 bound=4\n");
    }
}

// A register holds an offset computed in one function, so a read of bodies[i] in another function
// must not rely on it, even though the index expression is the same.
TEST_F(StatementLowerTest, BindingsDoNotReachAnotherFunction)
{
    setOpListLowering(OpListLowering{});
    build(std::string("int i;\nfloat f;\n") + kStructs +
          "void first()\n{\nbodies[i].mass = 0;\n}\n"
          "void OPEN()\n{\n}\nvoid LOOP()\n{\nf = bodies[i].mass;\n}\nvoid CLOSE()\n{\n}\n");
    ASSERT_EQ(messages(), "");
    ScriptFunction* first = machine->firstFunction;
    ASSERT_STREQ(first->name, "first");
    {
        HandLowering hand(first);
        // The inner scope ends the helper before LOOP is lowered, so the compile state names only
        // one function at a time.
        hand.bindLine(0, "1");
        EXPECT_EQ(ops(first->lines[0].opListA), "0 OFFSET1 D=R1 A=- B=i.i stride=3\n");
    }
    HandLowering hand(loop());
    hand.lower(0, -1);
    EXPECT_EQ(ops(line(0).opListA), "0 FNSFLOAT D=f.f A=bodies[] B=i.i ofs=0 stride=3 bound=4\n");
}

// ---- parameters ----

TEST_F(StatementLowerTest, ParameterTextsAndStructuresGoThroughTheirCells)
{
    build(
        "float r;\nvoid setc(char* t)\n{\nt[1] = t[0] + 1;\n}\nvoid readv(vector v)\n{\nr = v.x + v.y * 2;\nv.z = "
        "5;\n}\n"
        "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    ASSERT_EQ(messages(), "");
    // Functions are linked in the order of their definitions, which the name checks below confirm
    // before any line is inspected.
    ScriptFunction* setc = machine->firstFunction;
    ScriptFunction* readv = setc->next;
    ASSERT_STREQ(setc->name, "setc");
    ASSERT_STREQ(readv->name, "readv");
    EXPECT_EQ(setc->lines[0].kind, TYPE_OPGENERATED);
    EXPECT_EQ(ops(setc->lines[0].opListA),
              "0 FSTRP D=ft1 A=t.text* B=ext\n"  // no bound: a parameter's text is not known here
              "1 MOVLITERALFI D=ft2 A=- B=- K=1\n"
              "2 ADDFFF D=ft0 A=ft1 B=ft2\n"
              "3 STORECHARDIFPTR D=t.text* A=ext B=ft0\n");
    EXPECT_EQ(readv->lines[0].kind, TYPE_OPGENERATED);
    // ofs is the cell within the structure: 0 for v.x and 1 for v.y. The product is assigned ft1
    // before its operands are lowered, so these take ft2 and ft3 and leave v.x in ft0 untouched.
    EXPECT_EQ(ops(readv->lines[0].opListA),
              "0 FNSFLOATPTRZ D=ft0 A=v.floatData* B=- ofs=0\n"
              "1 FNSFLOATPTRZ D=ft2 A=v.floatData* B=- ofs=1\n"
              "2 MOVLITERALFI D=ft3 A=- B=- K=2\n"
              "3 MULFFF D=ft1 A=ft2 B=ft3\n"
              "4 ADDFFF D=r.f A=ft0 B=ft1\n");
    // A parameter structure field has no cell: the closure stores the list's value.
    EXPECT_EQ(readv->lines[1].kind, TYPE_OPERATION);
    EXPECT_EQ(ops(readv->lines[1].opListA), "0 MOVLITERALFI D=ft0 A=- B=- K=5\n");
}

// ---- call statements ----

TEST_F(StatementLowerTest, ThreeNativeCallsMergeIntoOneLine)
{
    buildLoop("rec(i + 1);\nfrec(f);\npair(3, 1.5);\n", "int i;\nfloat f;\n");
    ASSERT_EQ(messages(), "");
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    EXPECT_EQ(line(1).kind, TYPE_MERGED);
    EXPECT_EQ(line(2).kind, TYPE_MERGED);
    EXPECT_EQ(line(0).jumpTarget, 3);
    // Arguments are written straight into the callee's parameter cells, and the call follows
    // before the next callee's cells are filled. i + 1 is summed as a float and needs a MOVIF,
    // because a is an int parameter.
    EXPECT_EQ(ops(line(0).opListA),
              "0 ADDFII D=ft0 A=i.i B=ext\n"
              "1 MOVIF D=rec:a.i A=ft0 B=-\n"
              "2 VOIDFUNCTIONINT D=- A=- B=rec() routine=set\n"
              "3 MOVFF D=frec:a.f A=f.f B=-\n"
              "4 VOIDFUNCTIONFLOAT D=- A=- B=frec() routine=set\n"
              "5 MOVLITERALII D=pair:a.i A=- B=- K=3\n"
              "6 MOVLITERALFF D=pair:b.f A=- B=- K=1.5\n"
              "7 VOIDFUNCTIONINT D=- A=- B=pair() routine=set\n");
    global("i")->intValue = 4;
    global("f")->floatValue = 0.25f;
    runScriptInt(loop(), nullptr);
    // 4 + 1 = 5 from rec, 0.25 from frec and two entries from pair: the log proves the order of
    // the calls as well as their arguments.
    EXPECT_EQ(nativeCalls, (std::vector<float>{5.0f, 0.25f, 3.0f, 1.5f}));
}

// x = 2 * 2 + 1 = 5, and the second entry of the log is 5 too, so rec(x) reads x after the
// assignment merged ahead of it has stored it.
TEST_F(StatementLowerTest, CallsAndAssignmentsShareOneRun)
{
    buildLoop("x = rec(2) + 1;\nrec(x);\ny = x * 2;\n", "int x;\nint y;\n");
    ASSERT_EQ(messages(), "");
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    EXPECT_EQ(line(1).kind, TYPE_MERGED);
    EXPECT_EQ(line(2).kind, TYPE_MERGED);
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("x")->intValue, 5);
    EXPECT_EQ(global("y")->intValue, 10);
    EXPECT_EQ(nativeCalls, (std::vector<float>{2.0f, 5.0f}));
}

// Only the data pointers, the type and the structure index are copied into the parameter's cells,
// not the fields, so the native works on the caller's own vector.
TEST_F(StatementLowerTest, StructureArgumentIsPassedByReference)
{
    buildLoop("touch(v);\n", "vector v;\n");
    ASSERT_EQ(messages(), "");
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    EXPECT_EQ(ops(line(0).opListA),
              "0 PTRPTR D=touch:v.floatData* A=v.floatData* B=-\n"
              "1 PTRPTR D=touch:v.intData* A=v.intData* B=-\n"
              "2 PTRINT D=touch() A=v.type B=-\n"  // the type word starts the cells
              "3 PTRINT D=touch:v.structIndex A=v.structIndex B=-\n"
              "4 VOIDFUNCTIONINT D=- A=- B=touch() routine=set\n");
    global("v")->floatData[0] = 4.5f;
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(nativeCalls, std::vector<float>{4.5f});
    // The 1 written by touchVector appears in the script's v, which a copy of the vector would not
    // show.
    EXPECT_EQ(global("v")->floatData[1], 1.0f);
}

// For a function written in the script the list fills the parameter n and contains no call
// operation; the line's kind, TYPE_ACTIONCODE, leads to the call itself. The constant 3 + 4
// arrives already folded as a float, hence MOVLITERALIF where i = 7 gives MOVLITERALII.
TEST_F(StatementLowerTest, ScriptCalleeGetsItsArgumentsOnly)
{
    build(
        "int got;\nvoid take(int n)\n{\ngot = n;\n}\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\ntake(3 + 4);\n}\n"
        "void CLOSE()\n{\n}\n");
    ASSERT_EQ(messages(), "");
    EXPECT_EQ(line(0).kind, TYPE_ACTIONCODE);
    EXPECT_EQ(ops(line(0).opListA), "0 MOVLITERALIF D=take:n.i A=- B=- K=7\n");
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("got")->intValue, 7);
}

// ---- conditions ----

TEST_F(StatementLowerTest, LoweredConditionsChooseTheirBranch)
{
    buildLoop("if (i < j + 1)\n{\nx = 1;\n}\nelse\n{\nx = 2;\n}\nif (f == 3)\n{\ny = 1;\n}\n",
              "int i;\nint j;\nint x;\nint y;\nfloat f;\n");
    ASSERT_EQ(messages(), "");
    EXPECT_EQ(line(0).kind, TYPE_CONDITIONCODE);
    // Both sides of the comparison are brought to float temporaries, also for two ints, and the
    // outcome goes to the bool temporary bt0 that decides the branch.
    EXPECT_EQ(ops(line(0).opListA),
              "0 MOVFI D=ft0 A=i.i B=-\n"
              "1 ADDFII D=ft1 A=j.i B=ext\n"
              "2 INF D=bt0 A=ft0 B=ft1\n");
    // i < j + 1 gives 1 < 2 true, 5 < 2 false and 2 < 2 false, the last one being the edge of the
    // strict comparison. For f == 3, 3.7 is cut to 3 and matches, 2.9 becomes 2 and -3.2 becomes
    // -3.
    struct Case {
        int i, j;
        float f;
        int x, y;
    } cases[] = {{1, 1, 3.7f, 1, 1}, {5, 1, 2.9f, 2, 0}, {2, 1, -3.2f, 2, 0}};
    for (const Case& c : cases) {
        global("i")->intValue = c.i;
        global("j")->intValue = c.j;
        global("f")->floatValue = c.f;
        // The second if has no else, so y would keep the 1 of an earlier round. x needs no reset,
        // as both of its branches write it.
        global("y")->intValue = 0;
        runScriptInt(loop(), nullptr);
        EXPECT_EQ(global("x")->intValue, c.x) << c.i << " " << c.j;
        EXPECT_EQ(global("y")->intValue, c.y) << c.f;  // == compares truncated values
    }
}

// ---- statements left to their trees ----

// a + (a + (a + ...)): one float temporary per level.
ScriptExprNode* deepSum(int variable, int depth)
{
    // Each position gets a node of its own, because the tree is later freed node by node and a
    // shared leaf would be freed more than once. The index counts the globals in order of
    // declaration: after float x, the variable a is 1.
    auto leaf = [variable] {
        ScriptExprNode* n = newExprNode();
        n->kind = EXPR_FLOAT_GLOBAL;
        n->index = variable;
        return n;
    };
    ScriptExprNode* root = leaf();
    // Nesting on the right makes every left operand wait in its temporary while the rest is
    // evaluated. Nesting on the left could reuse them and would not exhaust the supply. depth sums
    // join depth + 1 leaves, so 140 gives 141.
    for (int d = 0; d < depth; d++) {
        ScriptExprNode* sum = newExprNode();
        sum->kind = EXPR_SUM;
        sum->left = leaf();
        sum->right = root;
        root = sum;
    }
    return root;
}

// A statement that runs out of temporaries keeps its kind and leaves an empty list, with nothing
// half lowered. It also ends the current run, or y = 2 would be executed before the x line.
TEST_F(StatementLowerTest, StatementNeedingTooManyTemporariesRunsFromItsTrees)
{
    setOpListLowering(OpListLowering{});
    buildLoop("y = 1;\nx = a + a;\ny = 2;\n", "float x;\nfloat a;\nint y;\n");
    ASSERT_EQ(messages(), "");
    ScriptLine& l = line(1);
    freeExprTree(l.exprA);
    l.exprA = deepSum(1, 140);  // global a
    // The nodes were made by hand after the compile, so they still need the annotation the
    // compiler gives to parsed trees.
    annotateExpr(loop(), 0, l.exprA);
    HandLowering hand(loop());
    hand.lower(0, -1);
    hand.lower(1, -1);
    hand.lower(2, -1);
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    EXPECT_EQ(line(1).kind, TYPE_OPERATION);
    EXPECT_EQ(ops(line(1).opListA), "");
    EXPECT_EQ(line(1).jumpTarget, 2);
    EXPECT_EQ(line(2).kind, TYPE_OPGENERATED);  // not merged across the tree line
    EXPECT_EQ(line(0).jumpTarget, 1);
    // The empty list is removed so that the line runs from its tree, and the pointer is nulled so
    // that flatten passes over it.
    deleteOpList(line(1).opListA);
    line(1).opListA = nullptr;
    hand.flatten();
    global("a")->floatValue = 0.5f;
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("x")->floatValue, 70.5f);  // 141 additions of 0.5 by the tree closure
    EXPECT_EQ(global("y")->intValue, 2);
}

TEST_F(StatementLowerTest, ConditionNeedingTooManyTemporariesRunsFromItsTree)
{
    buildLoop("if (a + 0.5 > 0)\n{\nx = 1;\n}\n", "float x;\nfloat a;\n");
    ASSERT_EQ(messages(), "");
    ScriptLine& l = line(0);
    ASSERT_EQ(l.kind, TYPE_CONDITIONCODE);
    ScriptExprNode* comparison = l.exprA;
    // Only the left side is replaced; the comparison node and its right-hand 0 remain those of the
    // parser.
    freeExprTree(comparison->left);
    comparison->left = deepSum(1, 140);
    annotateExpr(loop(), 0, comparison->left);
    deleteOpList(l.opListA);
    l.opListA = newOpList(loop());
    // The compile has already used these counters. They go back to 0 so that the condition starts
    // with all temporaries free and fails because of its depth alone.
    loop()->boolTempCount = loop()->floatTempCount = loop()->intTempCount = 0;
    EXPECT_EQ(opListLowering().lowerCondition(l.opListA, l.exprA), 0);
    // The refused condition returns 0 and changes the line back from TYPE_CONDITIONCODE to
    // TYPE_CONDITION, so the branch is decided by the tree: 141 * 0.25 = 35.25 is above 0 and x is
    // set.
    EXPECT_EQ(l.kind, TYPE_CONDITION);
    EXPECT_TRUE(opListIsEmpty(l.opListA));
    deleteOpList(l.opListA);
    l.opListA = nullptr;
    global("a")->floatValue = 0.25f;
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("x")->floatValue, 1.0f);
}

TEST_F(StatementLowerTest, CallWithTooDeepAnArgumentIsLeftToTheStatementPath)
{
    buildLoop("rec(a);\n", "float a;\n");
    ASSERT_EQ(messages(), "");
    ASSERT_EQ(line(0).kind, TYPE_OPGENERATED);
    // The lowered line still has its call tree, whose index leads to the function record. A
    // missing tree gives null and stops the test at the assertion instead of dereferencing it.
    ScriptFunction* rec = line(0).exprA != nullptr ? listFunctionAt(loop(), line(0).exprA->index) : nullptr;
    ASSERT_NE(rec, nullptr);
    ScriptExprNode* argument = newExprNode();
    // An argument node carries its value expression on the right. Freeing the argument further
    // down therefore frees the whole sum with it.
    argument->right = deepSum(0, 140);  // global a
    annotateExpr(loop(), 0, argument->right);
    ScriptOpList* list = newOpList(loop());
    loop()->floatTempCount = loop()->intTempCount = 0;
    opListLowering().lowerCallStatement(list, loop(), rec, argument);
    EXPECT_TRUE(opListIsEmpty(list));  // the driver then keeps the call as a statement
    deleteOpList(list);
    freeExprTree(argument);
    EXPECT_FALSE(opLoweringFailed());  // the mark is cleared for the next statement
}

// An index has to end up as an int operand, and the lowering has no such form for sqrt. Both the
// store and the read are refused, the line keeps no list, and the trees compute a[4] = 7 from
// sqrt(16), then x = 7 + 1.
TEST_F(StatementLowerTest, IndexWithoutAnIntOperationRunsFromItsTrees)
{
    buildLoop("a[sqrt(f)] = 7;\nx = a[sqrt(f)] + 1;\n", "int a[6];\nfloat f;\nint x;\n");
    ASSERT_EQ(messages(), "");
    EXPECT_EQ(line(0).kind, TYPE_OPERATION);
    EXPECT_EQ(line(0).opListA, nullptr);
    EXPECT_EQ(line(1).kind, TYPE_OPERATION);
    EXPECT_EQ(line(1).opListA, nullptr);
    global("f")->floatValue = 16.0f;
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("a")->intData[4], 7);
    EXPECT_EQ(global("x")->intValue, 8);
}

// ---- the documented difference between lists and trees ----

TEST_F(StatementLowerTest, IntSumIsExactInListsAndGoesThroughFloatInTrees)
{
    const char* program = "i = j + k;\nm = j * k;\n";
    const char* globals = "int i;\nint j;\nint k;\nint m;\n";
    int32_t lowered[2], trees[2];
    for (const bool lowering : {true, false}) {
        TearDown();
        SetUp();
        // Has to come after SetUp, which installs the lowering, and before buildLoop, which
        // compiles with whatever is installed.
        if (!lowering) setOpListLowering(OpListLowering{});
        buildLoop(program, globals);
        ASSERT_EQ(messages(), "");
        EXPECT_EQ(line(0).kind, lowering ? TYPE_OPGENERATED : TYPE_OPERATION);
        global("j")->intValue = 16777217;  // 2^24 + 1
        global("k")->intValue = 1;
        runScriptInt(loop(), nullptr);
        int32_t* out = lowering ? lowered : trees;
        out[0] = global("i")->intValue;
        out[1] = global("m")->intValue;
    }
    EXPECT_EQ(lowered[0], 16777218);
    EXPECT_EQ(trees[0], 16777216);  // 2^24 + 1 is 2^24 as a float, and 2^24 + 1 again
    // The product has the same difference: 16777217 * 1 is exact in the int operation, while the
    // trees turn the factor into a float first and lose the 1.
    EXPECT_EQ(lowered[1], 16777217);
    EXPECT_EQ(trees[1], 16777216);
}

// ---- the same programs with and without the lowering ----

struct RunResult : EchoRun {
    int lowered = 0;  // lines that run from op lists
};

// Runs a script for a number of frames with or without the lowering and returns its output. A
// false budget sets the line budget to -1, which turns it off. The previous lowering is put back
// afterwards, and the budget is reset to 2000000.
RunResult runProgram(const std::string& script, int frames, bool lowering, bool budget = true)
{
    installScriptRuntime();
    echoLineBudget = budget ? 2000000 : -1;
    const OpListLowering saved = opListLowering();
    if (lowering) installOpListLowering();
    else setOpListLowering(OpListLowering{});
    RunResult result;
    // The callback counts into result while the right-hand side is still being evaluated.
    // Assigning through the base class replaces only the EchoRun part, so the count in lowered
    // survives.
    static_cast<EchoRun&>(result) = runEchoProgram(script, frames, {}, [&](ScriptMachine* machine) {
        // Counts the lines of the open, loop and close functions only; lists in other functions of
        // the script do not contribute. A script may lack one of the three, hence the null check.
        for (ScriptFunction* f : {machine->openFunction, machine->loopFunction, machine->closeFunction})
            for (int i = 0; f != nullptr && i < f->lineCount; i++)
                if (f->lines[i].opListA != nullptr) result.lowered++;
    });
    setOpListLowering(saved);
    echoLineBudget = 2000000;
    return result;
}

class LoweringDifferential : public ::testing::TestWithParam<DifferentialCase> {};

// Each script runs three times: lowered, from trees, and lowered without a budget. Cases of the
// "lower" table are compared with recorded output, the "semantics" cases only with each other.
TEST_P(LoweringDifferential, SameOutputWithAndWithoutLowering)
{
    const DifferentialCase& c = GetParam();
    const RunResult lowered = runProgram(c.script, c.frames, true);
    const RunResult trees = runProgram(c.script, c.frames, false);
    // Without a line budget, for loops whose body is one op list run inside the interpreter.
    const RunResult looped = runProgram(c.script, c.frames, true, false);
    // Only the semantics scripts may be skipped when they do not compile; a script of the lower
    // table that fails to compile is a test failure.
    if (c.file == "semantics" && !lowered.compiled) GTEST_SKIP() << "needs natives of the engine";
    EXPECT_EQ(looped.output, lowered.output);
    ASSERT_TRUE(lowered.compiled) << lowered.messages;
    ASSERT_TRUE(trees.compiled) << trees.messages;
    // Confirms that the comparison run really used trees; otherwise equal outputs would prove
    // nothing.
    EXPECT_EQ(trees.lowered, 0);
    if (c.file == "lower") {
        EXPECT_GT(lowered.lowered, 0);
        EXPECT_EQ(lowered.output, c.output);
        // Cases with a known difference between lists and trees carry a second expected output. It
        // has to differ from the first, so an entry whose difference has disappeared is noticed.
        EXPECT_EQ(trees.output, c.hasTrees ? c.trees : c.output);
        if (c.hasTrees) {
            EXPECT_NE(c.output, c.trees);
        }
    } else {
        // These cases have no recorded output, and two empty outputs would be equal without
        // showing anything.
        EXPECT_FALSE(lowered.output.empty());
        EXPECT_EQ(lowered.output, trees.output);
    }
}

// Evaluated while the tests are being registered, before any test body runs. The second argument
// becomes the file tag that the test uses to tell the two kinds of case apart.
std::vector<DifferentialCase> differentialCases()
{
    std::vector<DifferentialCase> all = loadDifferentialCases(
        std::string(KRU_SOURCE_DIR) + "/tests/script/runtime/data/lower/differential.txt", "lower");
    std::vector<DifferentialCase> semantics =
        loadDifferentialCases(std::string(KRU_SOURCE_DIR) + "/tests/app/data/semantics.txt", "semantics");
    all.insert(all.end(), semantics.begin(), semantics.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(Programs, LoweringDifferential, ::testing::ValuesIn(differentialCases()), differentialName);

// The parameterized suite would still run on the semantics cases if the lower table loaded empty
// or cut short, so its size and its expected outputs are checked separately.
TEST(LoweringDifferentialTable, HasItsCases)
{
    const std::vector<DifferentialCase> cases = loadDifferentialCases(
        std::string(KRU_SOURCE_DIR) + "/tests/script/runtime/data/lower/differential.txt", "lower");
    EXPECT_GE(cases.size(), 8u);
    for (const DifferentialCase& c : cases) EXPECT_FALSE(c.output.empty()) << c.name;
}

}  // namespace
