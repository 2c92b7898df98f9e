// Lookups by name for natives, line targets, parenthesis stripping and the
// lowerability test of native call arguments.
#include "script/trees/native_lookup.h"

#include "script/trees/expr_tree.h"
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

// Checks how names, function records and source lines resolve to the machine's variables and
// functions, and which hand-built trees count as lowerable. The fixture adds a second function
// without locals and gives the first a local that shares its name with a global, so the same
// lookup can be compared from both. Trees are assembled node by node, without the translator, so
// each check isolates one node kind or link. The lowerability result travels through a flag on the
// function, which has to be raised before each walk.
struct LookupFixture : TokenFixture {
    ScriptFunction* other = nullptr;
    void SetUp() override
    {
        TokenFixture::SetUp();
        other = listFunctionAt(function, 1);  // spin: no locals
        other->globalsRef = machine->globals;
        // Lookups stop at this count, so the second function can see the first four globals.
        other->globalCountSeen = 4;
        setVar(&function->locals[12], "g", kVarFloat);
        // Raises the count to include index 12; without it the new local would lie outside the
        // searched range.
        function->localCount = 13;
    }
    void TearDown() override
    {
        // This is global state that one test points at the fixture's function, so it is cleared
        // before that function goes away.
        currentScriptFunction = nullptr;
        TokenFixture::TearDown();
    }
    static ScriptExprNode* node(int kind, int index = 0)
    {
        ScriptExprNode* n = newExprNode();
        n->kind = static_cast<uint8_t>(kind);
        n->index = index;
        return n;
    }
    static ScriptExprNode* math(const char* letter, ScriptExprNode* operand)
    {
        ScriptExprNode* n = node(EXPR_MATH);
        // The letter is copied to the heap so that the node does not point at a string literal.
        n->text = strdup(letter);
        n->link = operand;
        return n;
    }
    // Takes ownership of the tree and frees it, so a caller must not use it again. The walk only
    // ever lowers the flag, hence the 1 beforehand, and the answer is read from the function and
    // not from the freed tree.
    bool lowerable(ScriptExprNode* tree)
    {
        function->argsLowerable = 1;
        checkLowerableTree(function, 0, tree);
        freeExprTree(tree);
        return function->argsLowerable != 0;
    }
};

TEST_F(LookupFixture, VariablesByName)
{
    // The local hides the global of the same name; from the other function, which has no locals,
    // the same name finds the global.
    EXPECT_EQ(findScriptVariable(function, "g"), &function->locals[12]);
    EXPECT_EQ(findLocalVariable(function, "g"), &function->locals[12]);
    EXPECT_EQ(findScriptVariable(other, "g"), &machine->globals[0]);
    EXPECT_EQ(findLocalVariable(other, "g"), nullptr);
    EXPECT_EQ(findScriptVariable(function, "gm"), &machine->globals[1]);
    EXPECT_EQ(findScriptVariable(function, "q"), &function->params[1]);
    // q is a parameter, and this lookup covers locals only.
    EXPECT_EQ(findLocalVariable(function, "q"), nullptr);
    EXPECT_EQ(findScriptVariable(function, "x"), &function->locals[0]);
    // Names must match exactly, including case and trailing spaces.
    EXPECT_EQ(findScriptVariable(function, "X"), nullptr);
    EXPECT_EQ(findScriptVariable(function, "x "), nullptr);
    EXPECT_EQ(findScriptVariable(function, ""), nullptr);
    EXPECT_EQ(findScriptVariable(function, nullptr), nullptr);
    // A global hides a parameter of the same name.
    setVar(&machine->globals[4], "p", kVarInt);
    machine->globalCount = 5;  // so the machine frees the name
    function->globalCountSeen = 5;
    EXPECT_EQ(findScriptVariable(function, "p"), &machine->globals[4]);
    // With the seen count back at 4, index 4 is out of view and the parameter reappears, although
    // the machine still holds the global.
    function->globalCountSeen = 4;
    EXPECT_EQ(findScriptVariable(function, "p"), &function->params[0]);
}

TEST_F(LookupFixture, FunctionsByName)
{
    EXPECT_EQ(findScriptFunctionIndex(function, "main"), 0);
    EXPECT_EQ(findScriptFunctionIndex(other, "spin"), 1);
    EXPECT_EQ(findScriptFunctionIndex(function, "nat"), 4);
    EXPECT_EQ(findScriptFunctionIndex(function, "LOOP"), -1);
    EXPECT_EQ(findScriptFunctionIndex(function, "Main"), -1);
    EXPECT_EQ(findScriptFunctionIndex(function, nullptr), -1);
    // The reverse lookup goes by the record's address and gives its position in the list, so the
    // unlisted record below yields -1.
    EXPECT_EQ(getFunctionIndexByRecord(function, other), 1);
    EXPECT_EQ(getFunctionIndexByRecord(function, listFunctionAt(function, 4)), 4);
    EXPECT_EQ(getFunctionIndexByRecord(function, nullptr), -1);
    ScriptFunction stranger{};
    EXPECT_EQ(getFunctionIndexByRecord(function, &stranger), -1);
    currentScriptFunction = function;
    EXPECT_EQ(findScriptFunctionIndex(currentScriptFunction, "foo"), 2);
}

TEST_F(LookupFixture, LineTargets)
{
    ScriptLine lines[6]{};
    const int kinds[] = {20, 21, 23, 48, 45, 38};
    const int indexes[] = {3, 2, 0, 99, 1, 11};
    // The node's kind selects the table and its index selects the entry: kind 20 with index 3
    // means local 3, while kind 21 with index 2 means global 2.
    for (int i = 0; i < 6; i++) lines[i].exprC = node(kinds[i], indexes[i]);
    function->lines = lines;
    function->lineCount = 6;
    EXPECT_EQ(getLineTargetVariable(function, 0), &function->locals[3]);
    EXPECT_EQ(getLineTargetVariable(function, 1), &machine->globals[2]);
    EXPECT_EQ(getLineTargetVariable(function, 2), nullptr);
    EXPECT_EQ(getLineTargetVariable(function, 3), nullptr);  // index out of range
    EXPECT_EQ(getLineTargetVariable(function, 4), &machine->globals[1]);
    EXPECT_EQ(getLineTargetVariable(function, 5), &function->locals[11]);
    // Six lines make 0 to 5 the valid range, so both 6 and -1 give null.
    EXPECT_EQ(getLineTargetVariable(function, 6), nullptr);
    EXPECT_EQ(getLineTargetVariable(function, -1), nullptr);
    for (ScriptLine& l : lines) freeExprTree(l.exprC);
    // The array is on this test's stack, so the function must drop it before teardown.
    function->lines = nullptr;
    function->lineCount = 0;
}

TEST_F(LookupFixture, EnclosingParentheses)
{
    struct Case {
        const char* text;
        bool stripped;
        int start;
        int length;
    };
    // Every enclosing pair is removed, so ((n)) ends at start 2 with length 1. ((a)+(b)) loses one
    // pair only, because the next parenthesis closes before the end. An empty pair leaves length
    // 0, and a refused range keeps its start and length.
    const Case cases[] = {
        {"((n))", true, 2, 1}, {"(a)+(b)", false, 0, 7},  {"n", false, 0, 1},
        {"(a+b)", true, 1, 3}, {"((a)+(b))", true, 1, 7}, {"(T)x)", true, 1, 3},  // the byte after T is skipped
        {"()", true, 1, 0},    {"(", false, 0, 1},
    };
    for (const Case& c : cases) {
        int start = 0, length = static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(stripEnclosingParens(function, c.text, &start, &length), c.stripped) << c.text;
        EXPECT_EQ(start, c.start) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
    int start = 3, length = 10;
    // The range starts on the terminator of a three-character text and must be refused.
    EXPECT_FALSE(stripEnclosingParens(function, "(a)", &start, &length));
}

TEST_F(LookupFixture, LowerableTrees)
{
    EXPECT_TRUE(lowerable(node(EXPR_INT_LOCAL)));
    EXPECT_FALSE(lowerable(node(EXPR_CALL)));
    EXPECT_FALSE(lowerable(node(23)));
    EXPECT_FALSE(lowerable(node(56)));
    ScriptExprNode* sum = node(EXPR_SUM);
    // The literal on the left is acceptable, so the refusal comes from the right child; one bad
    // child is enough.
    sum->left = node(EXPR_INT_LITERAL);
    sum->right = node(41);
    EXPECT_FALSE(lowerable(sum));
    ScriptExprNode* element = node(20);
    // The element kind itself is acceptable, and the verdict follows its subscript: a parameter
    // passes, a call does not.
    element->link = node(EXPR_INT_PARAM);
    EXPECT_TRUE(lowerable(element));
    element = node(20);
    element->link = node(EXPR_CALL);
    EXPECT_FALSE(lowerable(element));
    // For S and H the letter alone decides, even with a plain local or no operand. For Q the
    // operand decides.
    EXPECT_FALSE(lowerable(math("S", node(EXPR_INT_LOCAL))));
    EXPECT_FALSE(lowerable(math("H", nullptr)));
    EXPECT_FALSE(lowerable(math("Q", node(EXPR_CALL))));
    EXPECT_TRUE(lowerable(math("Q", node(EXPR_INT_LOCAL))));
    EXPECT_TRUE(lowerable(math("A", node(EXPR_CALL))));  // any other letter stops
    ScriptExprNode* field = node(46);
    field->link = node(EXPR_INT_LITERAL);
    // The literal in `link` passes, so this shows that `elementIndex` is walked as well.
    field->elementIndex = node(26);
    EXPECT_FALSE(lowerable(field));
    // Difference chain: every left is checked, the last right only after a sum.
    ScriptExprNode* chain = node(EXPR_DIFF);
    chain->left = node(EXPR_INT_LOCAL);
    chain->link = node(EXPR_SUM);
    chain->link->left = node(EXPR_INT_LOCAL);
    // Both left operands are plain locals, so only this final right side can cause the refusal. In
    // the next chain the call sits on the left and is refused there.
    chain->link->right = node(EXPR_CALL);
    EXPECT_FALSE(lowerable(chain));
    chain = node(EXPR_DIFF);
    chain->left = node(EXPR_CALL);
    chain->right = node(EXPR_INT_LOCAL);
    EXPECT_FALSE(lowerable(chain));
}

TEST_F(LookupFixture, CallArguments)
{
    ScriptFunction* nat = listFunctionAt(function, 4);  // float native, one float cell
    ScriptExprNode* argument = newExprNode();
    // The argument node is a wrapper: its expression hangs on `right`, and `text` holds the token
    // text that structure parameters are judged by.
    argument->right = node(23);
    EXPECT_FALSE(callArgumentsLowerable(function, nat, argument));
    freeExprTree(argument->right);
    argument->right = node(20);
    argument->right->link = node(EXPR_INT_LITERAL);
    // This accepted state is the baseline. Each step below changes one property, expects a refusal
    // and restores it, so every refusal has a single cause.
    EXPECT_TRUE(callArgumentsLowerable(function, nat, argument));
    nat->hasTextArgs = 1;
    EXPECT_FALSE(callArgumentsLowerable(function, nat, argument));
    nat->hasTextArgs = 0;
    nat->variadic = 1;
    EXPECT_FALSE(callArgumentsLowerable(function, nat, argument));
    nat->variadic = 0;
    nat->parallel = 1;
    EXPECT_FALSE(callArgumentsLowerable(function, nat, argument));
    nat->parallel = 0;
    nat->nativeKind = 3;
    EXPECT_FALSE(callArgumentsLowerable(function, nat, argument));
    nat->nativeKind = 2;
    nat->params[0].type = kVarText;
    EXPECT_FALSE(callArgumentsLowerable(function, nat, argument));
    nat->params[0].type = kVarStruct;
    argument->text = strdup("V\x84");
    // For a structure parameter the token text decides: local 4 alone is accepted (0x84 less
    // 0x80). A parameter token is refused, and so is local 6 followed by a further ~ part.
    EXPECT_TRUE(callArgumentsLowerable(function, nat, argument));
    // The text comes from strdup, so it is released with free before it is replaced; the last one
    // is left to the final freeExprTree.
    std::free(argument->text);
    argument->text = strdup("P\x80");
    EXPECT_FALSE(callArgumentsLowerable(function, nat, argument));
    std::free(argument->text);
    argument->text = strdup("V\x86~\x82");
    EXPECT_FALSE(callArgumentsLowerable(function, nat, argument));
    nat->params[0].type = kVarFloat;
    // The type is set back to float first; a call without arguments then has nothing to refuse.
    EXPECT_TRUE(callArgumentsLowerable(function, nat, nullptr));
    freeExprTree(argument);
}

}  // namespace
