// Token-text translation over a small machine: locals, parameters, globals, a
// user structure, a few functions and a small binding table.
#include "script/runtime/token_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "script/bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"

namespace {

// Builds a fresh machine for each test, with main as the function in whose scope the texts are
// translated. Expected tokens name variables and functions by index, so the order in which SetUp
// fills the locals, globals, functions and binding records is part of what the tests check:
// inserting an entry in the middle shifts the numbers after it.
struct TokenFixture : ::testing::Test {
    ScriptMachine* machine = nullptr;
    ScriptFunction* function = nullptr;
    ScriptBindingTable* table = nullptr;
    ScriptBindingExtra extra[2] = {{1, "EXTRA1"}, {-1, nullptr}};
    int32_t keyValue = 7, leftValue = 3;
    float piValue = 3.14159f;

    static void setVar(ScriptVariable* v, const char* name, int type, int structIndex = -1, int count = -1,
                       int rowLength = 0, int elements = 0) {
        initScriptVariable(v);
        v->name = strdup(name);
        v->type = type;
        v->structIndex = structIndex;
        v->count = count;
        v->rowLength = rowLength;
        // For structures this holds the element count while count holds the bytes: gb passes 2 and
        // 88 (2 * 44).
        v->initialBytes = elements;
    }

    void defineBody() {
        ScriptStructDef* d = &machine->structDefs[4];
        d->name = strdup("Body");
        // The position in this list is the field number seen in tokens: mass is {~0}, pos.z {~5},
        // hist {~6} and label {~7}. The dotted names are entries of their own, which lets b.pos.z
        // become a single field token.
        const char* names[] = {"mass", "id", "pos", "pos.x", "pos.y", "pos.z", "hist", "label"};
        const uint8_t types[] = {2, 1, 128, 2, 2, 2, 6, 3};
        const int counts[] = {1, 1, 3, 1, 1, 1, 4, 8};
        const int offsets[] = {0, 1, 2, 2, 3, 4, 5, 9};
        for (int i = 0; i < 8; i++) {
            d->fieldNames[i] = strdup(names[i]);
            d->fieldTypes[i] = types[i];
            d->fieldCounts[i] = counts[i];
            d->fieldOffsets[i] = offsets[i];
        }
        d->fieldCount = 8;
        // The last field starts at unit 9 and its 8 bytes fill two 4-byte units, which gives 11
        // units, or 44 bytes. The sizes passed for b, bodies and gb are multiples of this and have
        // to change with it.
        d->byteSize = 11 * 4;
        d->machine = machine;
        machine->structCount = 5;
    }

    ScriptFunction* addFunction(const char* name, int params, bool variadic) {
        ScriptFunction* f = addScriptFunction(machine, name, 1);
        f->paramCount = params;
        f->variadic = variadic ? 1 : 0;
        return f;
    }

    void SetUp() override {
        // Messages are collected rather than left to another report mode, since the tests read
        // them back through messages(). Clearing them here keeps an earlier test's reports out.
        setCompileReportMode(kCompileReportCollect);
        clearCompileMessages();
        setMessageFunction("main");
        setMessageLine(1);
        machine = newScriptMachine();
        defineBody();
        table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
        table->records[0] = {1, "", nullptr, nullptr, nullptr, nullptr, nullptr};
        table->records[1] = {2, "PI", nullptr, &piValue, nullptr, nullptr, nullptr};
        table->records[2] = {1, "LEFT", &leftValue, nullptr, nullptr, nullptr, nullptr};
        table->records[3] = {1, "KEY", &keyValue, nullptr, nullptr, nullptr, nullptr};
        // The -1 type ends the table, so further entries go before this record, and after KEY if
        // the numbers in the expected tokens are to hold.
        table->records[4] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

        function = addFunction("main", 2, false);
        addFunction("spin", 2, false);
        addFunction("foo", 1, false);
        addFunction("bar", 0, true);
        shareScratchBuffers(function, &machine->workspace);
        function->globalsTable = table;
        function->extraTable = extra;
        function->structDefsRef = machine->structDefs;
        function->structCountRef = &machine->structCount;
        function->machine = machine;
        function->locals = static_cast<ScriptVariable*>(std::calloc(kScriptMaxVariables, sizeof(ScriptVariable)));
        ScriptVariable* l = function->locals;
        setVar(&l[0], "x", kVarInt);
        setVar(&l[1], "y", kVarInt);
        setVar(&l[2], "f", kVarFloat);
        setVar(&l[3], "arr", kVarIntArray, -1, 10, 1);
        setVar(&l[4], "v", kVarStruct, kStructVector, 12, 0, 1);
        setVar(&l[5], "s", kVarText);
        setVar(&l[6], "b", kVarStruct, 4, 44, 0, 1);
        setVar(&l[7], "grid", kVarIntArray, -1, 3, 4);
        setVar(&l[8], "bodies", kVarStruct, 4, 132, 0, 3);
        setVar(&l[9], "img", kVarStruct, kStructPixel, 8, 0, 1);
        // Also the name of a binding entry. The expected token for KEY is {T3} and not {V10}, so
        // the binding wins over this local.
        setVar(&l[10], "KEY", kVarInt);
        setVar(&l[11], "fa", kVarFloatArray, -1, 5, 1);
        function->localCount = 12;
        function->paramNames = static_cast<char*>(std::malloc(4));
        // Copies p and q with their terminators into one block; params[1] then points at offset 2.
        std::memcpy(function->paramNames, "p\0q\0", 4);
        initScriptVariable(&function->params[0]);
        function->params[0].name = function->paramNames;
        function->params[0].type = kVarInt;
        initScriptVariable(&function->params[1]);
        function->params[1].name = function->paramNames + 2;
        function->params[1].type = kVarFloat;
        setVar(&machine->globals[0], "g", kVarInt);
        setVar(&machine->globals[1], "gm", kVarStruct, kStructMatrix, 64, 0, 1);
        setVar(&machine->globals[2], "garr", kVarFloatArray, -1, 8, 1);
        setVar(&machine->globals[3], "gb", kVarStruct, 4, 88, 0, 2);
        machine->globalCount = 4;
        function->globalsRef = machine->globals;
        function->globalCountSeen = 4;
    }

    void TearDown() override {
        // Both names lie inside the paramNames block, so they must not be freed as strings of
        // their own when the machine is cleared.
        function->params[0].name = nullptr;
        function->params[1].name = nullptr;
        freeScratchTexts(&function->workspace);  // the function's own count of the shared table
        std::free(function->suggestionText);    // made by the name suggestions on first use
        function->suggestionText = nullptr;
        clearScriptMachine(machine);
        deleteScriptMachine(machine);
        // The table goes last because main refers to it through globalsTable while the machine is
        // being cleared.
        std::free(table);
        clearCompileMessages();
        setMessageFunction(nullptr);
    }

    std::string dump(const char* tokens) {
        char out[1024];
        return dumpTokenText(tokens, out, sizeof out);
    }
    std::string expr(const char* text) { return dump(translateExpression(function, text)); }
    std::string cond(const char* text) { return dump(translateCondition(function, text)); }
    std::string messages() {
        std::string all;
        for (int i = 0; compileMessageAt(i) != nullptr; i++) all += std::string(compileMessageAt(i)) + "\n";
        return all;
    }
};

struct Case {
    const char* text;
    const char* expected;
};

// In the dumped form V, P, G, T, C and F stand before the index of a local, parameter, global,
// binding entry, extra entry or function; a colon comes before an array index and {~n} is a field.
// Two indexes become one, column plus row length times row: grid[2][3] is 3 + 4 * 2 = 11, folded
// because both are constants, while grid[x][y] keeps the sum as tokens. The % operator is stored
// as #. In a-zz neither name is defined, and just the operator is left.
TEST_F(TokenFixture, ExpressionsTranslateToTokens) {
    const Case cases[] = {
        {"x+y*2", "{V0}+{V1}*2"},
        {"x%y", "{V0}#{V1}"},
        {"-x", "-{V0}"},
        {"x*-3", "{V0}*-3"},
        {"(x+y)", "({V0}+{V1})"},
        {"((x))", "(({V0}))"},
        {"f/2.5", "{V2}/2.5"},
        {"a-zz", "-"},
        {"arr[x+1]", "{V3}:({V0}+1)"},
        {"grid[2][3]", "{V7}:(11)"},
        {"grid[x][y]", "{V7}:(({V1})+4*({V0}))"},
        {"v.y", "{V4}{~1}"},
        {"b.pos.z", "{V6}{~5}"},
        {"b.hist[2]", "{V6}{~6}:(2)"},
        {"bodies[1].mass", "{V8}:(1){~0}"},
        {"gb[x].label", "{G3}:({V0}){~7}"},
        {"p*q", "{P0}*{P1}"},
        {"g+PI", "{G0}+{T1}"},
        {"KEY", "{T3}"},
        {"LEFT-1", "{T2}-1"},
        {"EXTRA1", "{C0}"},
        {"garr[2]", "{G2}:(2)"},
        {"sin(f)", "{sin}({V2})"},
        {"cosq(f)+sqrt(x*x)", "{cosq}({V2})+{sqrt}({V0}*{V0})"},
        {"spin(x,2)", "{F1}({V0},2)"},
        {"bar(1,\"a\",x)", "{F3}(1,\"a\",{V0})"},
        {"strlen(s)", "{X8}({V5})"},
        {"img.Peek(3,4)", "{H1}:{V9}(3,4)"},
        {"\"hello\"", "\"hello\""},
        {"5%0", "5#0"},
        {"s[2]", "{V5}:(2)"},
    };
    for (const Case& c : cases) {
        // Cleared for each text so that a failure prints the messages of that text alone.
        clearCompileMessages();
        EXPECT_EQ(expr(c.text), c.expected) << c.text << "\n" << messages();
    }
}

// Checks the raw bytes that the dumped form hides. A local is V followed by 128 plus its index, so
// x is 128 and y is 129, and no index byte can be taken for the end of the text. A function index
// takes two bytes: spin, number 1, is F, 128, 129.
TEST_F(TokenFixture, LocalTokensAreTheStoredBytes) {
    const char* t = translateExpression(function, "x+y*2");
    const unsigned char expected[] = {'V', 128, '+', 'V', 129, '*', '2', 0};
    // The comparison includes the closing zero, so extra tokens after the 2 would fail as well.
    EXPECT_EQ(std::memcmp(t, expected, sizeof expected), 0);
    const char* c = translateExpression(function, "spin(1,2)");
    EXPECT_EQ(static_cast<unsigned char>(c[0]), 'F');
    EXPECT_EQ(static_cast<unsigned char>(c[1]), 128);
    EXPECT_EQ(static_cast<unsigned char>(c[2]), 129);
}

// A bare operand is completed to a comparison with zero, so x becomes x != 0. The two-character &&
// and || shrink to & and |, and parentheses are kept, which preserves the grouping in the last
// case.
TEST_F(TokenFixture, ConditionsTranslateToLetters) {
    const Case cases[] = {
        {"x>=y", "{V0}{>=}{V1}"},
        {"x", "{V0}{!=}0"},
        {"x<=2", "{V0}{<=}2"},
        {"x!=y", "{V0}{!=}{V1}"},
        {"x==y+1", "{V0}{==}{V1}+1"},
        {"f>1.5", "{V2}{>}1.5"},
        {"(x<y)", "({V0}{<}{V1})"},
        {"x<y&&f>1||p==2", "{V0}{<}{V1}&{V2}{>}1|{P0}{==}2"},
        {"(x<y||y<2)&&p>0", "({V0}{<}{V1}|{V1}{<}2)&{P0}{>}0"},
    };
    for (const Case& c : cases) EXPECT_EQ(cond(c.text), c.expected) << c.text << "\n" << messages();
}

struct ErrorCase {
    const char* text;
    const char* message;  // expected inside the reported line
};

// The expected text is searched for inside the collected messages, so a case may give just the
// start of one: for mysin(x) it stops before any suggestion, while spni(2) pins the suggested name
// spin. The kind of misuse decides the message; arr.x, for instance, is reported as an array
// without an index and not as a wrong field.
TEST_F(TokenFixture, ErrorsAreReportedWithTheirMessages) {
    const ErrorCase cases[] = {
        {"zork+1", "[unknown operand or variable not defined...]"},
        {"spni(2)", "[unknown use of function..., did you mean 'spin' ?]"},
        {"mysin(x)", "[unknown use of function..."},
        {"arr", "[invalid expression...array used as single]"},
        {"arr.x", "[invalid expression...array used as single]"},
        {"x[2]", "[invalid expression...single used as an array]"},
        {"v[1]", "[invalid expression...single struct used as an array]"},
        {"v[1].x", "[invalid expression...single struct used as an array]"},
        {"gb[1]", "[invalid expression...structure used as single]"},
        {"KEY[2]", "[invalid expression...single used as an array]"},
        {"v.w", "[variable misused as structure..."},
        {"x.w", "[variable misused as structure..."},
        {"b.nope[2]", "[array misused as structure...]"},
        {"foo(1,2)", "\"foo\" -> [invalid call of function, invalid number of parameters...]"},
    };
    for (const ErrorCase& c : cases) {
        clearCompileMessages();
        const std::string out = expr(c.text);
        const std::string all = messages();
        EXPECT_NE(all.find(c.message), std::string::npos) << c.text << " gave:\n" << all;
        // For these two texts the message alone is checked, not the tokens. The other texts must
        // also translate to nothing.
        if (std::strcmp(c.text, "foo(1,2)") != 0 && std::strcmp(c.text, "zork+1") != 0) {
            EXPECT_EQ(out, "") << c.text;
        }
    }
    clearCompileMessages();
    // A single & is not a condition operator, so the whole text is refused.
    EXPECT_EQ(cond("x&y"), "");
    EXPECT_NE(messages().find("[invalid boolean expression...(unknown operand)]"), std::string::npos);
}

// foo takes exactly one argument. bar is variadic with a parameter count of 0, so an empty list is
// accepted here, just as three arguments are in the expression cases. The messages are cleared
// once at the start, so the last check covers both calls.
TEST_F(TokenFixture, CallArgumentCountMatchesWithoutReport) {
    clearCompileMessages();
    EXPECT_EQ(expr("foo(3)"), "{F2}(3)");
    EXPECT_EQ(expr("bar()"), "{F3}()");
    EXPECT_EQ(messages(), "");
}

// Three ways to grow too long. The sum has 201 characters, but its 101 operands take two bytes
// each, which makes 302 bytes of tokens with the plus signs. The second text is a single name of
// 5000 characters. The third nests 150 indexes in 751 characters. Each has to come back empty with
// a report.
TEST_F(TokenFixture, OverLongTextsAreReportedNotOverrun) {
    std::string longSum;
    for (int i = 0; i < 100; i++) longSum += "x+";
    longSum += "x";
    clearCompileMessages();
    EXPECT_EQ(expr(longSum.c_str()), "");
    EXPECT_NE(messages().find("expression too long"), std::string::npos);
    std::string huge(5000, 'y');
    clearCompileMessages();
    EXPECT_EQ(expr(huge.c_str()), "");
    EXPECT_NE(messages().find("expression too long"), std::string::npos);
    // The empty result is the whole check here, since the messages still hold the report of the
    // expression before it.
    EXPECT_EQ(cond(huge.c_str()), "");
    std::string nested;
    for (int i = 0; i < 150; i++) nested += "arr[";
    nested += "1";
    for (int i = 0; i < 150; i++) nested += "]";
    clearCompileMessages();
    EXPECT_EQ(expr(nested.c_str()), "");
    EXPECT_NE(messages().find("expression too long"), std::string::npos);
}

// The text is rewritten in the caller's buffer, whose size is passed along. With row length 4,
// constant indexes fold to 3 + 4 * 2 = 11; otherwise the row and column are put in parentheses, so
// that an index such as x+1 would keep its meaning after the multiplication. The text after the
// bracket, +1, stays, and a name that is not a variable leaves the text untouched.
TEST_F(TokenFixture, FlattenArrayIndexRewritesInPlace) {
    char text[64] = "grid[2][3]+1";
    flattenArrayIndex(function, text, sizeof text);
    EXPECT_STREQ(text, "grid[11]+1");
    char other[64] = "grid[x][1]";
    flattenArrayIndex(function, other, sizeof other);
    EXPECT_STREQ(other, "grid[(1)+4*(x)]");
    char unknown[64] = "nope[1][2]";
    flattenArrayIndex(function, unknown, sizeof unknown);
    EXPECT_STREQ(unknown, "nope[1][2]");
    // The source needs 11 bytes with its terminator and fits, but grid[(1)+4*(x)] needs 16, so the
    // buffer must keep its old text in full.
    char tight[12] = "grid[x][1]";
    flattenArrayIndex(function, tight, sizeof tight);
    EXPECT_STREQ(tight, "grid[x][1]");  // would not fit
}

// The first group asks whether the value is a whole structure: v and bodies[1] are, the component
// v.x is not. The second asks for a structure other than vectors and matrices, so b counts, also
// within a sum. Choosing a field decides by that field: b.pos is a vector and b.mass a number, so
// both give false, while an unknown field leaves the answer true.
TEST_F(TokenFixture, StructureExpressionTests) {
    EXPECT_TRUE(isStructExpression(function, "v+v"));
    EXPECT_TRUE(isStructExpression(function, "-v"));
    EXPECT_TRUE(isStructExpression(function, "(gm*v)"));
    EXPECT_TRUE(isStructExpression(function, "bodies[1]"));
    EXPECT_FALSE(isStructExpression(function, "v.x"));
    EXPECT_FALSE(isStructExpression(function, "x*2"));
    EXPECT_FALSE(isStructExpression(function, "KEY"));
    EXPECT_FALSE(isStructExpression(function, ""));
    EXPECT_TRUE(usesOtherStructure(function, "b"));
    EXPECT_TRUE(usesOtherStructure(function, "v+b"));
    EXPECT_TRUE(usesOtherStructure(function, "b.nothing"));
    EXPECT_FALSE(usesOtherStructure(function, "b.pos"));
    EXPECT_FALSE(usesOtherStructure(function, "b.mass"));
    EXPECT_FALSE(usesOtherStructure(function, "v*gm"));
}

// Names must match in full: gri does not find grid, and strlen2 does not find strlen. A failed
// lookup gives -1, never 0, because 0 is a valid index, as EXTRA1 shows. The numbers found are
// those seen in tokens: bar is {F3} and KEY {T3}, although KEY is also local 10.
TEST_F(TokenFixture, Lookups) {
    EXPECT_EQ(findLocalIndex(function, "grid"), 7);
    EXPECT_EQ(findLocalIndex(function, "gri"), -1);
    EXPECT_EQ(findParameterIndex(function, "q"), 1);
    EXPECT_EQ(findGlobalVariableIndex(function, "garr"), 2);
    EXPECT_EQ(findExtraEntryIndex(function, "EXTRA1"), 0);
    EXPECT_EQ(findExtraEntryIndex(function, "EXTRA2"), -1);
    EXPECT_EQ(findBindingGlobalEntry(function, "KEY"), 3);
    EXPECT_EQ(findBindingGlobalEntry(function, ""), -1);
    EXPECT_EQ(findListFunctionIndex(function, "bar"), 3);
    EXPECT_EQ(findStringIntrinsicNumber("malloc"), 3);
    EXPECT_EQ(findStringIntrinsicNumber("sscan"), 16);
    EXPECT_EQ(findStringIntrinsicNumber("strlen2"), -1);
}

}  // namespace
