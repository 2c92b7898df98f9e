// Expression trees built from token text over a small machine: grouping,
// folding, annotation, conditions, struct trees and targets, errors.
#include "script/trees/expr_tree.h"

#include "script/trees/expr_dump.h"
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

// Turns short source snippets into token text, builds expression trees from it, and checks the
// trees through their dumped text or directly through node fields. The fixture keeps one tree at a
// time in `last`: each helper frees the previous tree before building the next, and teardown frees
// the final one. A node pointer returned by a helper therefore dies at the next helper call.
// Annotation also writes its verdicts into the shared `function` record, so the scalar and
// condition helpers reset those fields before they build.
struct TreeFixture : TokenFixture {
    ScriptExprNode* last = nullptr;
    void TearDown() override
    {
        // Annotated nodes hold pointers into the function's variables, so the tree goes first,
        // while the fixture's machine still exists.
        freeExprTree(last);
        TokenFixture::TearDown();
    }
    void prepare()
    {
        // Annotation starts from level 1 and changes it when an operand demands another level.
        // Without this reset a verdict would leak from one source into the next.
        function->nativeLevel = 1;
        function->stackFormAllowed = 1;
        function->callCount = 0;
        // Two native calls are still accepted; a third in the same expression drops the level to
        // 0.
        function->callLimit = 2;
        function->textFieldSeen = 0;
        function->arrayFieldSeen = 0;
    }
    ScriptExprNode* scalar(const char* source)
    {
        freeExprTree(last);
        prepare();
        last = buildScalarExpr(function, translateExpression(function, source));
        annotateExpr(function, 0, last);
        return last;
    }
    std::string tree(const char* source)
    {
        char out[2048];
        // The return type copies the text out of the stack buffer before that buffer goes out of
        // scope.
        return dumpExprTree(scalar(source), out, sizeof out);
    }
    std::string condition(const char* source)
    {
        freeExprTree(last);
        prepare();
        last = buildConditionExpr(function, translateCondition(function, source));
        annotateExpr(function, 0, last);
        char out[2048];
        return dumpExprTree(last, out, sizeof out);
    }
    std::string structTree(const char* source)
    {
        freeExprTree(last);
        // The flag has to be on for both translation and building, and off again afterwards, or
        // later scalar sources would be translated under the struct rules. This helper does not
        // annotate, so its nodes are checked by shape only.
        function->structAsOperand = 1;
        last = buildStructExpr(function, translateExpression(function, source));
        function->structAsOperand = 0;
        char out[2048];
        return dumpStructTree(last, out, sizeof out);
    }
};

struct TreeCase {
    const char* source;
    const char* expected;
};

TEST_F(TreeFixture, ScalarTreesGroupAndFold)
{
    // A plain operand dumps as kind, colon, token letter and index. Differences followed by more
    // terms flatten into a signed chain, so x-y-f keeps its left-to-right meaning, while products
    // and quotients nest to the right. Literal pairs fold, 7/2 giving 3.5f, but a zero divisor
    // leaves the node unfolded, and named constants such as PI are not folded either.
    const TreeCase cases[] = {
        {"", "0"},
        {"-x", "(- 0 6:V0)"},
        {"-5", "-5"},
        {"-2.5", "-2.5f"},
        {"x-y", "(- 6:V0 6:V1)"},
        {"x-y+f", "(chain 6:V0 -6:V1 +15:V2)"},
        {"x-y-f", "(chain 6:V0 -6:V1 -15:V2)"},
        {"x-y-f+p", "(chain 6:V0 -6:V1 -15:V2 +9:P0)"},
        {"x--y", "(chain 6:V0 -0 -6:V1)"},
        {"x-2+3", "(chain 6:V0 -2 +3)"},
        {"x/y*f", "(/ 6:V0 (* 6:V1 15:V2))"},
        {"x/y/f", "(/ 6:V0 (/ 6:V1 15:V2))"},
        {"x*y+f", "(+ (* 6:V0 6:V1) 15:V2)"},
        {"x%y*2", "(% 6:V0 (* 6:V1 2))"},
        {"(x+y)*2", "(* (+ 6:V0 6:V1) 2)"},
        {"((x))", "6:V0"},
        {"x*-3", "(- (* 6:V0 0) 3)"},
        {"3+4", "7f"},
        {"7/2", "3.5f"},
        {"2.5*2", "5f"},
        {"7%2", "1"},
        {"5%0", "(% 5 0)"},
        {"7/0", "(/ 7 0)"},
        {"x+(3+4)", "(+ 6:V0 7f)"},
        {"arr[x+1]", "20:V3[(+ 6:V0 1)]"},
        {"fa[2]", "38:V11[2]"},
        {"garr[x]", "39:G2[6:V0]"},
        {"s[2]", "25:V5[2]"},
        {"v.y", "49:V4.1"},
        {"bodies[1].mass", "49:V8[1]"},
        {"b.hist[2]", "51:V6.6{2}"},
        {"b.label", "59:V6.7"},
        {"gb[x].id", "44:G3[6:V0].1"},
        {"KEY", "8:T3"},
        {"PI*2", "(* 17:T1 2)"},
        {"EXTRA1", "10:C0"},
        {"p*q", "(* 9:P0 18:P1)"},
        {"sin(f)", "(sin 15:V2)"},
        {"cosq(x)+sqrt(2)", "(+ (cosq 6:V0) (sqrt 2))"},
        {"spin(x,2)", "(call#1 \"{V0},2\")"},
        {"strlen(s)", "(X8 \"({V5})\")"},
        {"img.Peek(3,4)", "(texture)"},
        {"x^y", "none"},
        {"arr[1]|y", "20:V3[1]"},
    };
    for (const TreeCase& c : cases) {
        // Messages accumulate, so they are cleared for each case; the empty check below then
        // speaks for this source alone.
        clearCompileMessages();
        EXPECT_EQ(tree(c.source), c.expected) << c.source << "\n" << messages();
        EXPECT_EQ(messages(), "") << c.source;
    }
}

TEST_F(TreeFixture, ConditionTreesGroupToTheRight)
{
    // && and || share one precedence here: the first connector becomes the root and all that
    // follows it forms the right side. In the first case a false x<y makes the whole condition
    // false even when p==2. Parentheses override this, and a bare operand is compared with 0.
    const TreeCase cases[] = {
        {"x<y&&f>1||p==2", "(&& (< 6:V0 6:V1) (|| (> 15:V2 1) (== 9:P0 2)))"},
        {"(x<y||y<2)&&p>0", "(&& (|| (< 6:V0 6:V1) (< 6:V1 2)) (> 9:P0 0))"},
        {"x", "(!= 6:V0 0)"},
        {"x>=y+1", "(>= 6:V0 (+ 6:V1 1))"},
        {"x<=2", "(<= 6:V0 2)"},
        {"x!=y", "(!= 6:V0 6:V1)"},
        {"(x==1)", "(== 6:V0 1)"},
    };
    for (const TreeCase& c : cases) EXPECT_EQ(condition(c.source), c.expected) << c.source << "\n" << messages();
}

TEST_F(TreeFixture, UnsplittableConditionsGiveNoTree)
{
    // This text goes to the builder untranslated. Its parentheses close before the final 1, so
    // they do not enclose the whole range and cannot be stripped.
    EXPECT_EQ(buildConditionExpr(function, "(1e2|1e3)1"), nullptr);
    last = buildConditionExpr(function, translateExpression(function, "x"));  // no comparison letter
    ASSERT_NE(last, nullptr);
    // A node does come back here, unlike above, so it is kept in `last` for teardown to free.
    EXPECT_EQ(last->kind, kExprKindUnset);
    EXPECT_EQ(last->left, nullptr);
}

TEST_F(TreeFixture, AnnotationSetsCells)
{
    // `n` is only an alias of `last`; each further scalar() call frees the node it pointed to. The
    // cell checks compare addresses, which proves that a node refers to the live variable and not
    // to a copy of its value.
    ScriptExprNode* n = scalar("x");
    EXPECT_EQ(n->intCell, &function->locals[0].intValue);
    n = scalar("f");
    EXPECT_EQ(n->floatCell, &function->locals[2].floatValue);
    n = scalar("q");
    EXPECT_EQ(n->floatCell, &function->params[1].floatValue);
    n = scalar("KEY");
    EXPECT_EQ(n->intCell, &keyValue);
    n = scalar("PI");
    EXPECT_EQ(n->floatCell, &piValue);
    n = scalar("12");
    EXPECT_TRUE(isIntLiteralNode(n));
    EXPECT_EQ(*n->intCell, 12);
    n = scalar("2.25");
    EXPECT_TRUE(isFloatLiteralNode(n));
    EXPECT_FLOAT_EQ(*n->floatCell, 2.25f);
    // Field of a single structure reads the variable's storage at the field's offset.
    int32_t storage[11] = {};
    // Both pointers view the same words, because a structure mixes int and float fields in one
    // block.
    function->locals[6].intData = storage;
    function->locals[6].floatData = reinterpret_cast<float*>(storage);
    n = scalar("b.id");
    EXPECT_EQ(n->intCell, storage + 1);
    n = scalar("b.pos.y");
    // The field pos starts at word 2 and y lies one word further, hence word 3.
    EXPECT_EQ(n->floatCell, reinterpret_cast<float*>(storage) + 3);
    // The block lives on this test's stack, so the variable must let go of it before the fixture
    // is torn down.
    function->locals[6].intData = nullptr;
    function->locals[6].floatData = nullptr;
    n = scalar("sin(f)");
    // Calling the stored routine shows that the node was bound to the right function: sin(0) is 0,
    // and sqrt(4) below is 2.
    EXPECT_EQ(n->routine(0.0f), 0.0f);
    n = scalar("sqrt(f)");
    EXPECT_FLOAT_EQ(n->routine(4.0f), 2.0f);
}

// Pairs a source with the value nativeLevel must hold after annotation has run from its starting
// level of 1.
struct LevelCase {
    const char* source;
    int level;
};

TEST_F(TreeFixture, AnnotationClassifiesLowerability)
{
    // Level 0 is final: arr[x] alone gives 3, yet combined with atan(f) it gives 0 in either
    // order. The last case makes three calls against a limit of two.
    const LevelCase cases[] = {
        {"x+1", 1},
        {"arr[x]", 3},
        {"s[1]", 2},
        {"fa[1]", 4},
        {"atan(f)", 0},
        {"asin(f)", 0},
        {"strlen(s)", 0},
        {"spin(x,2)", 0},
        {"nat(x)", 1},
        {"img.Peek(1,2)", 0},
        {"bar(1)", 0},
        {"bodies[1].mass", 66},
        {"arr[x]+atan(f)", 0},
        {"atan(f)+arr[x]", 0},
        {"nat(1)+nat(2)+nat(3)", 0},
    };
    for (const LevelCase& c : cases) {
        scalar(c.source);
        EXPECT_EQ(function->nativeLevel, c.level) << c.source;
    }
    // Each scalar() call clears both field flags first, so a set flag can only come from the
    // source just built.
    scalar("b.hist[1]");
    EXPECT_EQ(function->arrayFieldSeen, 1);
    EXPECT_EQ(function->textFieldSeen, 0);
    scalar("b.label");
    EXPECT_EQ(function->textFieldSeen, 1);
    scalar("tan(f)");
    EXPECT_EQ(function->stackFormAllowed, 0);
    // The parentheses force seven products to nest on the left, which rules out the stack form;
    // the single product below keeps it.
    scalar("((((((x*y)*y)*y)*y)*y)*y)*y");
    EXPECT_EQ(function->stackFormAllowed, 0);
    scalar("x*y");
    EXPECT_EQ(function->stackFormAllowed, 1);
    // Exactly at the call limit: both calls are counted and the level stays at 1.
    scalar("nat(1)+nat(2)");
    EXPECT_EQ(function->callCount, 2);
    EXPECT_EQ(function->nativeLevel, 1);
}

TEST_F(TreeFixture, UnknownOperandsAreReported)
{
    clearCompileMessages();
    // Raw text is passed without translation, so the builder itself has to reject the name.
    last = buildScalarExpr(function, "bork");
    EXPECT_EQ(last, nullptr);
    EXPECT_NE(messages().find("\"bork\" -> [unknown operand or variable not defined..."), std::string::npos)
        << messages();
    clearCompileMessages();
    last = buildScalarExpr(function, translateExpression(function, "x+zork"));
    ASSERT_NE(last, nullptr);
    ASSERT_NE(last->right, nullptr);  // the unknown operand translated to nothing: 0
    // An empty operand builds as literal 0, just as the empty source does in the scalar cases, so
    // x+zork still yields a complete sum.
    EXPECT_TRUE(isIntLiteralNode(last->right));
    EXPECT_NE(messages().find("unknown operand or variable not defined..."), std::string::npos);
    freeExprTree(last);
    // Cleared so that teardown does not free the same tree twice.
    last = nullptr;
    // Token bytes naming variables that do not exist are refused, not read.
    const char bad[] = {'V', static_cast<char>(128 + 100), 0};
    clearCompileMessages();
    // A variable's index is stored as 128 plus the index, so this token asks for local 100, beyond
    // the declared locals.
    EXPECT_EQ(buildScalarExpr(function, bad), nullptr);
    EXPECT_NE(messages().find("unknown operand"), std::string::npos);
}

TEST_F(TreeFixture, StructTrees)
{
    // Negation becomes a product with -1, and even a single subtraction becomes a chain, unlike in
    // scalar trees. Square brackets hold either a scalar operand or an element index. The operator
    // ^ builds a cross product here, although it yields no scalar tree.
    const TreeCase cases[] = {
        {"v+v", "(s+ 32:#4 32:#4)"},
        {"-v", "(s* [-1] 32:#4)"},
        {"(-v)", "(s* [-1] 32:#4)"},
        {"gm*v", "(s* 35:#1 32:#4)"},
        {"v^v", "(cross 32:#4 32:#4)"},
        {"v|v", "(dot 32:#4 32:#4)"},
        {"v/2", "(s/ 32:#4 [2])"},
        {"v*x", "(s* 32:#4 11:#0)"},
        {"v*f", "(s* 32:#4 14:#2)"},
        {"v-v-v", "(s-chain 32:#4 -32:#4 -32:#4)"},
        {"v-v", "(s-chain 32:#4 -32:#4)"},
        {"bodies[1]", "29:#8[1]"},
        {"b", "23:#6"},
        {"img", "37:#9"},
        {"v*sin(f)", "(s* 32:#4 [(sin 15:V2)])"},
        {"KEY*v", "(s* 8:#3 32:#4)"},
    };
    for (const TreeCase& c : cases) EXPECT_EQ(structTree(c.source), c.expected) << c.source << "\n" << messages();
    clearCompileMessages();
    EXPECT_EQ(structTree("strlen(s)"), "null");
    EXPECT_NE(messages().find("unknown operand or variable not defined..."), std::string::npos);
}

TEST_F(TreeFixture, StructTargets)
{
    char out[256];
    // Called only to fill `last`, the value tree each target is built against; the dumped text is
    // ignored.
    structTree("v+v");
    ScriptExprNode* target = buildStructTarget(function, translateExpression(function, "v"), last);
    EXPECT_STREQ(dumpStructTarget(target, out, sizeof out), "1:#4");
    // The target is a separate tree that the fixture does not track, so each one is freed by hand
    // before the variable is reused.
    freeExprTree(target);
    structTree("gm*gm");
    target = buildStructTarget(function, translateExpression(function, "gm"), last);
    EXPECT_STREQ(dumpStructTarget(target, out, sizeof out), "6:#1");
    freeExprTree(target);
    structTree("v");
    // The flag is needed only while the element is translated and is off again before the target
    // is built.
    function->structAsOperand = 1;
    const char* element = translateExpression(function, "bodies[1].pos");
    function->structAsOperand = 0;
    target = buildStructTarget(function, element, last);
    EXPECT_STREQ(dumpStructTarget(target, out, sizeof out), "3:#8[1].2");  // field pos at word 2
    freeExprTree(target);
    structTree("img");
    target = buildStructTarget(function, translateExpression(function, "img"), last);
    EXPECT_STREQ(dumpStructTarget(target, out, sizeof out), "12:#9");
    freeExprTree(target);
    structTree("x");
    target = buildStructTarget(function, translateExpression(function, "p"), last);
    EXPECT_STREQ(dumpStructTarget(target, out, sizeof out), "8:#0");
    freeExprTree(target);
}

TEST_F(TreeFixture, RangeHelpers)
{
    EXPECT_TRUE(isNumericText("-12.5", 0, 5));
    EXPECT_TRUE(isNumericText("-", 0, 1));
    EXPECT_FALSE(isNumericText("1a", 0, 2));
    int start = 0, length = 7;
    EXPECT_TRUE(stripOuterParens(function, "((1+2))", &start, &length));
    // Only one pair is removed per call: the 7 characters shrink to the 5 of (1+2), starting at 1.
    EXPECT_EQ(start, 1);
    EXPECT_EQ(length, 5);
    start = 0;
    length = 7;
    // The first parenthesis closes at index 2, before the end of the range, so the outer
    // characters are not a pair. Start and length are in-out arguments, which is why they are set
    // again before each call.
    EXPECT_FALSE(stripOuterParens(function, "(1)+(2)", &start, &length));
    start = 0;
    length = 9;
    // The result is a set of flags joined by bitwise or, here 11 in all.
    EXPECT_EQ(classifyTokenRange("((1+2*3))", &start, &length), 1 | 2 | 8);
    const char tokens[] = {'T', '(', 'e', '1', 0};  // the byte after 'T' is never an operator
    EXPECT_EQ(findComparisonLetter(function, tokens, 0, 4), 2);
    EXPECT_FLOAT_EQ(parseFloatLiteral("-2.25", 0, 5), -2.25f);
}

}  // namespace
