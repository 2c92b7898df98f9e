// Token-text translation over a small machine: locals, parameters, globals, a
// user structure, a few functions and a small binding table.
#include "script/trees/token_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"
#include "tests/script/runtime/token_fixture.h"

namespace {

// Pairs a source text with its translation in readable form, where each token is shown in braces
// as a kind letter and a decimal index. The stored text holds bytes from 128 up instead, which
// would be hard to read in a table.
struct Case {
    const char* text;
    const char* expected;
};

TEST_F(TokenFixture, ExpressionsTranslateToTokens)
{
    // Member paths collapse to one number: b.pos.z gives the single token {~5}, not one token for
    // pos and another for z. Two-dimensional indices become one, so grid[2][3] is 3+4*2 = 11,
    // folded because both indices are constant; with x and y the sum stays as text, each index in
    // parentheses. The operator % is stored as #.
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
        // An escaped quote stays inside its literal: the letters after it are text, not tokens.
        {"strlen(\"a\\\"qb\")", "{X8}(\"a\\\"qb\")"},
        {"5%0", "5#0"},
        {"s[2]", "{V5}:(2)"},
    };
    // Messages are cleared for each case so that a failure prints what this text reported, not
    // what earlier ones left behind.
    for (const Case& c : cases) {
        clearCompileMessages();
        EXPECT_EQ(expr(c.text), c.expected) << c.text << "\n" << messages();
    }
}

TEST_F(TokenFixture, LocalTokensAreTheStoredBytes)
{
    // Checks the raw bytes behind the readable form: a local is 'V' followed by 128 plus its
    // index, so x (0) is 128 and y (1) is 129. The comparison covers the terminating zero too, so
    // trailing output would fail it.
    const char* t = translateExpression(function, "x+y*2");
    const unsigned char expected[] = {'V', 128, '+', 'V', 129, '*', '2', 0};
    EXPECT_EQ(std::memcmp(t, expected, sizeof expected), 0);
    // A function token carries two bytes after its letter. For spin, shown elsewhere as {F1}, they
    // are 128 and 129, with the index in the second.
    const char* c = translateExpression(function, "spin(1,2)");
    EXPECT_EQ(static_cast<unsigned char>(c[0]), 'F');
    EXPECT_EQ(static_cast<unsigned char>(c[1]), 128);
    EXPECT_EQ(static_cast<unsigned char>(c[2]), 129);
}

TEST_F(TokenFixture, ConditionsTranslateToLetters)
{
    // A bare operand becomes a comparison with zero, so x turns into x != 0. The connectives &&
    // and || shrink to one character each, while parentheses and arithmetic inside an operand are
    // kept.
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

// The message is only a fragment to search for; some stop before the closing bracket, so the rest
// of the report is left open.
struct ErrorCase {
    const char* text;
    const char* message;  // expected inside the reported line
};

TEST_F(TokenFixture, ErrorsAreReportedWithTheirMessages)
{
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
        // Without this, the search below could be satisfied by a message from an earlier case.
        clearCompileMessages();
        const std::string out = expr(c.text);
        const std::string all = messages();
        EXPECT_NE(all.find(c.message), std::string::npos) << c.text << " gave:\n" << all;
        // These two must report their message, but their returned text is not checked; for every
        // other case the result must be empty.
        if (std::strcmp(c.text, "foo(1,2)") != 0 && std::strcmp(c.text, "zork+1") != 0) {
            EXPECT_EQ(out, "") << c.text;
        }
    }
    clearCompileMessages();
    // A single & is not a connective in source text, although the translated form uses that
    // character for &&.
    EXPECT_EQ(cond("x&y"), "");
    EXPECT_NE(messages().find("[invalid boolean expression...(unknown operand)]"), std::string::npos);
}

TEST_F(TokenFixture, CallArgumentCountMatchesWithoutReport)
{
    // foo accepts one argument, while bar takes none here and three in the translation table. One
    // check after both calls shows that neither reported anything.
    clearCompileMessages();
    EXPECT_EQ(expr("foo(3)"), "{F2}(3)");
    EXPECT_EQ(expr("bar()"), "{F3}()");
    EXPECT_EQ(messages(), "");
}

TEST_F(TokenFixture, OverLongTextsAreReportedNotOverrun)
{
    // Three ways to be too long: many operands, one huge name, and deep nesting. The sum is 201
    // characters of source, and its tokens would need 302 bytes, as each x takes two.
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
    EXPECT_EQ(cond(huge.c_str()), "");
    std::string nested;
    // 150 nested indices make 751 characters, exercising the bracket handling rather than a long
    // flat text.
    for (int i = 0; i < 150; i++) nested += "arr[";
    nested += "1";
    for (int i = 0; i < 150; i++) nested += "]";
    clearCompileMessages();
    EXPECT_EQ(expr(nested.c_str()), "");
    EXPECT_NE(messages().find("expression too long"), std::string::npos);
}

TEST_F(TokenFixture, FlattenArrayIndexRewritesInPlace)
{
    // The last index is the base and the first is multiplied by 4. Constants fold to 3+4*2 = 11,
    // and the text after the brackets must survive the rewrite.
    char text[64] = "grid[2][3]+1";
    flattenArrayIndex(function, text, sizeof text);
    EXPECT_STREQ(text, "grid[11]+1");
    char other[64] = "grid[x][1]";
    flattenArrayIndex(function, other, sizeof other);
    EXPECT_STREQ(other, "grid[(1)+4*(x)]");
    // A name that is not found leaves the text unchanged.
    char unknown[64] = "nope[1][2]";
    flattenArrayIndex(function, unknown, sizeof unknown);
    EXPECT_STREQ(unknown, "nope[1][2]");
    // The source needs 11 bytes with its terminator and fits, but "grid[(1)+4*(x)]" would need 16.
    // The text must then stay whole, not be cut.
    char tight[12] = "grid[x][1]";
    flattenArrayIndex(function, tight, sizeof tight);
    EXPECT_STREQ(tight, "grid[x][1]");  // would not fit
}

TEST_F(TokenFixture, StructureExpressionTests)
{
    // The result depends on what the expression yields: an element of bodies is a structure,
    // whereas v.x is a single value. An empty text is not a structure.
    EXPECT_TRUE(isStructExpression(function, "v+v"));
    EXPECT_TRUE(isStructExpression(function, "-v"));
    EXPECT_TRUE(isStructExpression(function, "(gm*v)"));
    EXPECT_TRUE(isStructExpression(function, "bodies[1]"));
    EXPECT_FALSE(isStructExpression(function, "v.x"));
    EXPECT_FALSE(isStructExpression(function, "x*2"));
    EXPECT_FALSE(isStructExpression(function, "KEY"));
    EXPECT_FALSE(isStructExpression(function, ""));
    // Using b whole counts, alone or in a sum, and so does an unknown member of it. A member that
    // resolves, such as b.pos or b.mass, does not, and neither do v and gm.
    EXPECT_TRUE(usesOtherStructure(function, "b"));
    EXPECT_TRUE(usesOtherStructure(function, "v+b"));
    EXPECT_TRUE(usesOtherStructure(function, "b.nothing"));
    EXPECT_FALSE(usesOtherStructure(function, "b.pos"));
    EXPECT_FALSE(usesOtherStructure(function, "b.mass"));
    EXPECT_FALSE(usesOtherStructure(function, "v*gm"));
}

TEST_F(TokenFixture, Lookups)
{
    // The indices are the ones the tokens carry: grid is 7 here and {V7} in the translations, KEY
    // is 3 and {T3}. Names must match in full, so "gri" and "strlen2" give -1, as does an empty
    // name.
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
