// The compile-time call layer: argument lists with count checks, argument
// node lists with type checks, string intrinsics and method tokens.
#include "script/driver/call_compile.h"

#include "script/runtime/script_value.h"
#include "script/runtime/statement_exec.h"
#include "script/trees/expr_dump.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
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

// Adds two script functions and one vector local to the token fixture, then installs the hooks of
// the call layer. Most tests are tables of source text against expected tokens, so the helpers
// below return plain strings.
struct CallFixture : TokenFixture {
    ScriptFunction* take = nullptr;  // take(int, char*, vector, float)
    ScriptFunction* none = nullptr;  // none()

    void SetUp() override
    {
        TokenFixture::SetUp();
        // The order of the two addFunction calls matters: tests address the functions by list
        // position, for example callee 6 and the token {F6} for none.
        take = addFunction("take", 4, false);  // list position 5
        take->params[0].type = kVarInt;
        take->params[1].type = kVarText;
        take->params[2].type = kVarStruct;
        take->params[2].structIndex = kStructVector;
        take->params[3].type = kVarFloat;
        none = addFunction("none", 0, false);  // list position 6
        // The vector w goes into slot 12, so localCount has to become 13 for the slot to count as
        // a local.
        setVar(&function->locals[12], "w", kVarStruct, kStructVector, 12, 0, 1);
        function->localCount = 13;
        installValueKindCheck();  // the kind check the runtime installs
        installCallCompileHooks();
    }
    // The hooks are set through free functions and would outlast this fixture object, so they are
    // cleared here, before the base fixture takes its own state down.
    void TearDown() override
    {
        setTokenCallHooks(TokenCallHooks{nullptr, nullptr, nullptr});
        setExprTreeHooks(ExprTreeHooks{nullptr, nullptr, nullptr, nullptr});
        TokenFixture::TearDown();
    }
    // With a callee position the text goes through the conversion that checks the argument count;
    // the default -1 takes the unchecked conversion, which has no callee to compare with.
    std::string args(const char* text, int callee = -1)
    {
        return dump(callee >= 0 ? convertCallArguments(function, callee, text)
                                : convertArgumentsUnchecked(function, -1, text));
    }
    // Argument list of take() from source argument text.
    ScriptExprNode* bind(const char* text)
    {
        // This copy is gone when bind returns, while the tests go on reading node texts such as
        // {V4}, so the nodes must not point into it.
        std::string tokens = convertArgumentsUnchecked(function, -1, text);
        return buildArgumentList(function, take, tokens.c_str());
    }
    std::string method(const char* text)
    {
        const char* m = translateMethodCall(function, text);
        // A null result becomes the text "(null)", because a std::string may not be built from a
        // null pointer and the tables compare strings.
        return m != nullptr ? dump(m) : std::string("(null)");
    }
};

TEST_F(CallFixture, ArgumentTextsAndCounts)
{
    struct Case {
        const char* text;
        int callee;
        const char* tokens;
        const char* messages;
    };
    // A wrong count is reported but does not suppress the text: "1" for callee 1, which accepts
    // "1,2", still gives "1" along with a message naming spin. The comma inside a quoted string
    // does not split an argument.
    const Case cases[] = {
        {"x, y", -1, "{V0},{V1}", ""},
        {"\"a, b\" ,x", -1, "\"a, b\",{V0}", ""},
        {"", -1, "", ""},
        {"x,(y+f)", -1, "{V0},({V1}+{V2})", ""},
        {"1,2", 1, "1,2", ""},
        {"1", 1, "1", "spin"},
        {"", 6, "", ""},
        {"x", 6, "{V0}", "none"},
        {"", 2, "", "foo"},
    };
    for (const Case& c : cases) {
        clearCompileMessages();
        EXPECT_EQ(args(c.text, c.callee), c.tokens) << c.text;
        const std::string m = messages();
        // An empty messages entry demands silence; any other entry is the callee name that must
        // appear next to the general count message.
        if (c.messages[0] == '\0') {
            EXPECT_EQ(m, "") << c.text;
        } else {
            EXPECT_NE(m.find("invalid call of function, invalid number of parameters..."), std::string::npos) << m;
            EXPECT_NE(m.find(c.messages), std::string::npos) << m;
        }
        // The depth has to be back at 0 after each conversion, including those that reported a
        // wrong count, or the levels would run out (see WorkingTextBounds).
        EXPECT_EQ(function->workspace.argumentTextDepth, 0);
    }
}

TEST_F(CallFixture, CallsThroughTheTranslator)
{
    // The count error in spin(1) does not stop the translator: the call token and the rest of the
    // sum are still produced. bar below takes three arguments without a complaint because it is
    // variadic.
    EXPECT_EQ(expr("spin(1)+x"), "{F1}(1)+{V0}");
    EXPECT_NE(messages().find("invalid call of function, invalid number of parameters..."), std::string::npos);
    clearCompileMessages();
    EXPECT_EQ(expr("bar(1,2,3)"), "{F3}(1,2,3)");
    EXPECT_EQ(expr("none()"), "{F6}()");
    EXPECT_EQ(messages(), "");
    // Cleared first, so that the 1 checked below can come only from translating strlen.
    function->usesStringIntrinsic = 0;
    EXPECT_EQ(expr("strlen(s)"), "{X8}({V5})");
    EXPECT_EQ(function->usesStringIntrinsic, 1);
}

TEST_F(CallFixture, StringIntrinsicNames)
{
    struct Case {
        const char* name;
        int number;
    };
    // Several names share one number, such as alloc, malloc, newstring and stralloc with 3. Spaces
    // are skipped, even inside the name, but case counts and the whole name must match, so Strlen
    // and strlen2 give -1.
    const Case cases[] = {
        {"memset", 0},     {"memcpy", 1},          {"free", 2},         {"alloc", 3},   {"malloc", 3},
        {"newstring", 3},  {"stralloc", 3},        {"strcmp", 4},       {"strcpy", 5},  {"strmatch", 6},
        {"sprintf", 7},    {"sprint", 7},          {"strlen", 8},       {"strncpy", 9}, {"strconcat", 10},
        {"strchar", 11},   {"strapostrophes", 14}, {"strcrochets", 15}, {"sscanf", 16}, {"sscan", 16},
        {"strcpyofs", 17}, {" str len ", 8},       {"strlen2", -1},     {"Strlen", -1}, {"", -1},
        {"XSTRPRTHS", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(findStringIntrinsic(function, c.name), c.number) << c.name;
    EXPECT_EQ(findStringIntrinsic(function, nullptr), -1);
}

TEST_F(CallFixture, ArgumentNodesBindToCells)
{
    // Reset so that the value 1 checked further down is known to come from binding the string
    // argument.
    take->hasTextArgs = 0;
    // Each argument takes the form its parameter asks for: x+1 becomes a tree under right with no
    // text, the literal keeps its characters without quotes, v keeps its token text, and f becomes
    // a float tree. The nodes are chained through link in argument order.
    ScriptExprNode* list = bind("x+1, \"hi there\", v, f");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(messages(), "");
    ASSERT_NE(list->right, nullptr);
    EXPECT_EQ(list->text, nullptr);
    ScriptExprNode* text = list->link;
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text->text, nullptr);
    EXPECT_STREQ(text->text, "hi there");
    // A literal carries -666 here, where a text variable carries its local index; s in the second
    // list gives 5, matching its token {V5}.
    EXPECT_EQ(text->index, -666);
    EXPECT_EQ(take->hasTextArgs, 1);
    ScriptExprNode* vec = text->link;
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(dump(vec->text), "{V4}");
    ScriptExprNode* fl = vec->link;
    ASSERT_NE(fl, nullptr);
    ASSERT_NE(fl->right, nullptr);
    EXPECT_EQ(fl->right->kind, EXPR_FLOAT_LOCAL);
    EXPECT_EQ(fl->link, nullptr);
    freeExprTree(list);

    // The text variable s and the int literal 2 for the float parameter are both accepted without
    // a message.
    list = bind("1, s, w, 2");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(messages(), "");
    EXPECT_EQ(list->right->kind, EXPR_INT_LITERAL);
    EXPECT_EQ(list->link->index, 5);
    EXPECT_EQ(dump(list->link->text), "{V5}");
    freeExprTree(list);

    EXPECT_EQ(buildArgumentList(function, take, ""), nullptr);
}

TEST_F(CallFixture, ArgumentTypeErrors)
{
    struct Case {
        const char* text;
        const char* message;
        const char* detail;
    };
    // Each row puts one unfitting argument into an otherwise valid call. The text parameter
    // refuses an int variable, a number and a numeric field; the vector parameter refuses the sum
    // v+w as well as scalars, a matrix and a constant.
    const Case cases[] = {
        {"v, s, v, 1", "Parameter does not match", "\"v must be a value not a vector\" -> [Parameter does not match]"},
        {"1, x, v, 1", "Parameter error", "Needs a string or $name$ pointer."},
        {"1, 5, v, 1", "Parameter error", "Needs a string or $name$ pointer."},
        {"1, b.mass, v, 1", "Parameter error", "\"Needs a string field.\" -> [Parameter error]"},
        {"1, s, v+w, 1", "Parameter invalid", "\"a vector can not be volatile\""},
        {"1, s, x, 1", "Parameter do not match", "\"x must be a -vector- not an int\""},
        {"1, s, f, 1", "Parameter do not match", "\"f must be a -vector- not a float\""},
        {"1, s, x, 1", "Parameter do not match", "x must be a -vector- not an int"},
        {"1, s, gm, 1", "Parameter do not match", "\"gm must be a -vector- not a matrix\""},
        {"1, s, LEFT, 1", "Parameter do not match", "\"LEFT is a constant, you must set a -vector-\""},
    };
    for (const Case& c : cases) {
        clearCompileMessages();
        ScriptExprNode* list = bind(c.text);
        const std::string m = messages();
        EXPECT_NE(m.find(c.message), std::string::npos) << c.text << ": " << m;
        EXPECT_NE(m.find(c.detail), std::string::npos) << c.text << ": " << m;
        // What the builder returns after an error is left open here; the result is released
        // without being examined.
        freeExprTree(list);
    }
    clearCompileMessages();
    // The counterpart of the b.mass row above: a text field is accepted where a numeric field was
    // refused.
    ScriptExprNode* list = bind("1, b.label, v, 1");
    EXPECT_EQ(messages(), "");
    freeExprTree(list);
}

TEST_F(CallFixture, ArgumentsBeyondTheCells)
{
    std::string text;
    for (int i = 0; i < 20; i++) text += i > 0 ? ",1" : "1";
    // take declares four parameters, so this prepares the cell after them. The literals also land
    // on the text and vector parameters; the test ignores the messages that may bring and looks at
    // the length alone.
    take->params[4].type = kVarInt;
    ScriptExprNode* list = buildArgumentList(function, take, text.c_str());
    int count = 0;
    for (ScriptExprNode* n = list; n != nullptr; n = n->link) count++;
    // Twenty arguments go in and the list stops at sixteen nodes; the rest are dropped instead of
    // being written past the cells.
    EXPECT_EQ(count, 16);
    freeExprTree(list);
}

TEST_F(CallFixture, MethodTokens)
{
    struct Case {
        const char* text;
        const char* token;
    };
    // The method must belong to the type of the variable before the dot: Rotation works on gm but
    // gives null on v, and Init gets a different token for v than for img. A name without a dot or
    // without parentheses gives null too.
    const Case cases[] = {
        {"gm.Rotation(x,y,f)", "{M1}:{G1}({V0},{V1},{V2})"},
        {"gm.Id()", "{M0}:{G1}()"},
        {"gm.Projection(1)", "{M18}:{G1}(1)"},
        {"v.Zero()", "{N0}:{V4}()"},
        {"v.Init(1,2,3)", "{N1}:{V4}(1,2,3)"},
        {"img.Peek(x,y)", "{H1}:{V9}({V0},{V1})"},
        {"img.Init(1,2)", "{L1}:{V9}(1,2)"},
        {"img.Blt(1)", "{H4}:{V9}(1)"},
        {"v.Rotation(1)", "(null)"},
        {"v.Load(1)", "(null)"},
        {"gm.Zero()", "(null)"},
        {"gm.Peek(1)", "(null)"},
        {"img.Id()", "(null)"},
        {"v.Other()", "(null)"},
        {"b.pos.Zero()", "{N0}:{V6}{~2}()"},
        {"b.pos.Rotation(1)", "(null)"},
        {"b.Zero()", "(null)"},
        {"v.Zero", "(null)"},
        {"vZero()", "(null)"},
    };
    for (const Case& c : cases) {
        clearCompileMessages();
        EXPECT_EQ(method(c.text), c.token) << c.text;
        // Null without a message is the normal answer for text that is not a known method call, so
        // callers cannot take null as a sign that an error was reported.
        EXPECT_EQ(messages(), "") << c.text;
    }
    clearCompileMessages();
    // A scalar variable before the dot is the exception: it gives null and also reports a message.
    EXPECT_EQ(method("x.Zero()"), "(null)");
    EXPECT_NE(messages().find("float/int used as structure."), std::string::npos) << messages();
}

TEST_F(CallFixture, WorkingTextBounds)
{
    // Depth 16 stands for all working texts in use. The conversion must then give empty text and a
    // message, and the test puts the depth back by hand.
    function->workspace.argumentTextDepth = 16;
    EXPECT_EQ(args("x"), "");
    EXPECT_NE(messages(), "");
    function->workspace.argumentTextDepth = 0;
    clearCompileMessages();
    // One argument of 600 characters is too long for a working text. The failed conversion must
    // still give its level back, which the last check confirms.
    std::string longText(600, '1');
    EXPECT_EQ(args(longText.c_str()), "");
    EXPECT_NE(messages(), "");
    EXPECT_EQ(function->workspace.argumentTextDepth, 0);
}

TEST_F(CallFixture, ArgumentListsInCallTrees)
{
    const std::string tokens = translateExpression(function, "nat(arr[x])+take(1,\"t\",v,f)");
    EXPECT_EQ(messages(), "");
    ScriptExprNode* tree = buildScalarExpr(function, tokens.c_str());
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->kind, EXPR_SUM);
    ASSERT_NE(tree->left, nullptr);
    EXPECT_EQ(tree->left->kind, EXPR_CALL);
    ASSERT_NE(tree->left->link, nullptr);
    ASSERT_NE(tree->left->link->right, nullptr);
    EXPECT_EQ(tree->left->link->right->kind, 20);  // element of a local array
    ScriptFunction* nat = listFunctionAt(function, 4);
    // Set by hand, so the two answers below differ because of the callee and its arguments: nat
    // with an int element is lowerable, take with its text and vector is not.
    function->argsLowerable = 1;
    EXPECT_TRUE(callArgumentsLowerable(function, nat, tree->left->link));
    ASSERT_NE(tree->right, nullptr);
    EXPECT_EQ(tree->right->kind, EXPR_CALL);
    int count = 0;
    for (ScriptExprNode* a = tree->right->link; a != nullptr; a = a->link) count++;
    EXPECT_EQ(count, 4);
    EXPECT_EQ(take->hasTextArgs, 1);
    EXPECT_FALSE(callArgumentsLowerable(function, take, tree->right->link));
    freeExprTree(tree);
    // A variadic callee gets no argument list at compile time.
    tree = buildScalarExpr(function, translateExpression(function, "bar(x,y)"));
    ASSERT_NE(tree, nullptr);
    // The null link is what sets this call apart from nat and take above, whose argument nodes
    // hang from link.
    EXPECT_EQ(tree->link, nullptr);
    freeExprTree(tree);
}

// A method on a field of an element of a structure array: the selector follows
// the element index, and the selector inside an index is not the one used.
TEST_F(CallFixture, MethodTokensOnFieldsOfArrayElements)
{
    struct Case {
        const char* text;
        const char* token;
    };
    // The index expression is kept in parentheses after the array token, and the field selector
    // follows it. A scalar field such as mass gives null without a message, unlike the scalar
    // variable x in MethodTokens.
    const Case cases[] = {
        {"bodies[x].pos.Init(1,2,3)", "{N1}:{V8}:({V0}){~2}(1,2,3)"},
        {"gb[1].pos.Zero()", "{N0}:{G3}:(1){~2}()"},
        {"bodies[x*2-y].pos.Zero()", "{N0}:{V8}:({V0}*2-{V1}){~2}()"},
        {"bodies[b.id].pos.Zero()", "{N0}:{V8}:({V6}{~1}){~2}()"},
        {"bodies[b.id].mass.Zero()", "(null)"},
        {"bodies[x].pos.Rotation(1)", "(null)"},
        {"bodies[x].hist.Zero()", "(null)"},
    };
    for (const Case& c : cases) {
        clearCompileMessages();
        EXPECT_EQ(method(c.text), c.token) << c.text;
        EXPECT_EQ(messages(), "") << c.text;
    }
}

// The token of such a method runs against the element the index names.
TEST_F(CallFixture, ArrayElementFieldMethodWritesThatElement)
{
    float storage[33] = {};  // three Body elements of 11 words
    ScriptVariable* bodies = &function->locals[8];
    // Both pointers view the same storage, so the element can be reached as floats or as ints.
    bodies->floatData = storage;
    bodies->intData = reinterpret_cast<int32_t*>(storage);
    // x is local 0 and serves as the index, so the statement addresses the third element.
    function->locals[0].intValue = 2;
    const char* token = translateMethodCall(function, "bodies[x].pos.Init(7,8,9)");
    ASSERT_NE(token, nullptr) << messages();
    runMethodStatement(function, token);
    // Element 2 starts at word 2*11 = 22 and pos lies two words in, so Init writes words 24 to 26.
    // The loop below checks that the other 30 words stay zero.
    EXPECT_EQ(storage[2 * 11 + 2], 7.0f);
    EXPECT_EQ(storage[2 * 11 + 3], 8.0f);
    EXPECT_EQ(storage[2 * 11 + 4], 9.0f);
    for (int i = 0; i < 33; i++)
        if (i < 24 || i > 26) {
            EXPECT_EQ(storage[i], 0.0f) << "word " << i;
        }
    // storage lives on this stack frame while the local lives on until TearDown, so the pointers
    // are dropped before the array goes out of scope.
    bodies->floatData = nullptr;
    bodies->intData = nullptr;
}

}  // namespace
