// Lookups by name for natives, line targets, parenthesis stripping and the
// lowerability test of native call arguments.
#include "script/runtime/native_lookup.h"

#include "script/runtime/expr_tree.h"
#include "script/runtime/token_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "script/bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/compiler_text.h"

namespace {

// Builds a machine by hand, without compiling a script: five functions, a binding table, a struct,
// and locals, parameters and globals of many types, all filled in by SetUp. Tests derived from it
// refer to these by position, such as locals[3] or function index 4, so a new entry belongs after
// the existing ones.
struct TokenFixture : ::testing::Test {
    ScriptMachine* machine = nullptr;
    ScriptFunction* function = nullptr;
    ScriptBindingTable* table = nullptr;
    // An id of -1 ends this list, as it does the binding table filled in SetUp.
    ScriptBindingExtra extra[2] = {{1, "EXTRA1"}, {-1, nullptr}};
    int32_t keyValue = 7, leftValue = 3;
    float piValue = 3.14159f;

    // The name is a heap copy, so each variable owns its own. The last argument goes to
    // initialBytes, and for structs the callers pass the number of structs there while count takes
    // the total bytes: "bodies" is 3 structs of 44 bytes, hence count 132 and elements 3.
    static void setVar(ScriptVariable* v, const char* name, int type, int structIndex = -1, int count = -1,
                       int rowLength = 0, int elements = 0) {
        initScriptVariable(v);
        v->name = strdup(name);
        v->type = type;
        v->structIndex = structIndex;
        v->count = count;
        v->rowLength = rowLength;
        v->initialBytes = elements;
    }

    // Offsets count 4-byte cells, not bytes. "pos" covers cells 2 to 4, so it shares cell 2 with
    // "pos.x"; "hist" takes 5 to 8, and the 8 bytes of "label" take 9 and 10, which gives 11 cells
    // or 44 bytes. The 44, 88 and 132 byte counts in SetUp depend on this size.
    void defineBody() {
        ScriptStructDef* d = &machine->structDefs[4];
        d->name = strdup("Body");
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
        d->byteSize = 11 * 4;
        d->machine = machine;
        // A count of 5 makes index 4 the last valid one; the struct variables in SetUp name this
        // definition by that literal index.
        machine->structCount = 5;
    }

    ScriptFunction* addFunction(const char* name, int params, bool variadic) {
        ScriptFunction* f = addScriptFunction(machine, name, 1);
        f->paramCount = params;
        f->variadic = variadic ? 1 : 0;
        return f;
    }

    void SetUp() override {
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
        table->records[4] = {-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

        // The order of these calls fixes the function indexes the tests use: main 0, spin 1, foo
        // 2, bar 3, nat 4.
        function = addFunction("main", 2, false);
        addFunction("spin", 2, false);
        addFunction("foo", 1, false);
        addFunction("bar", 0, true);
        ScriptFunction* nat = addFunction("nat", 1, false);
        nat->nativeKind = 2;
        nat->params[0].type = kVarFloat;
        // The share taken here is given back in TearDown by freeScratchTexts, which has to run
        // before the machine is cleared.
        shareScratchBuffers(function, &machine->workspace);
        // Only main gets its tables, struct definitions and globals connected here. A test that
        // looks names up from another function must set that function's references itself.
        function->globalsTable = table;
        function->extraTable = extra;
        function->structDefsRef = machine->structDefs;
        function->structCountRef = &machine->structCount;
        function->machine = machine;
        // Allocated at full capacity, so a derived fixture can fill further slots and raise
        // localCount without reallocating.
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
        // Has the same name as the KEY record of the binding table, so this name exists both as a
        // local and as a binding.
        setVar(&l[10], "KEY", kVarInt);
        setVar(&l[11], "fa", kVarFloatArray, -1, 5, 1);
        function->localCount = 12;
        // Both parameter names live in one 4-byte block, "p" at offset 0 and "q" at offset 2,
        // unlike the other variables, whose names are separate heap copies.
        function->paramNames = static_cast<char*>(std::malloc(4));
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
        // Limits how many of the machine's globals this function can find. A global added later
        // stays invisible to it until this count is raised too.
        function->globalCountSeen = 4;
    }

    void TearDown() override {
        // These names point into the paramNames block and are not allocations of their own, so
        // they are detached before the machine is cleared.
        function->params[0].name = nullptr;
        function->params[1].name = nullptr;
        freeScratchTexts(&function->workspace);  // the function's own count of the shared table
        std::free(function->suggestionText);    // made by the name suggestions on first use
        function->suggestionText = nullptr;
        clearScriptMachine(machine);
        deleteScriptMachine(machine);
        // Freed after the machine, because main's globalsTable points to it until then.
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
    // Joins the collected messages, one per line. A null from compileMessageAt ends the list, so
    // an empty result means nothing was collected.
    std::string messages() {
        std::string all;
        for (int i = 0; compileMessageAt(i) != nullptr; i++) all += std::string(compileMessageAt(i)) + "\n";
        return all;
    }
};

// Adds what name lookup needs to tell scopes apart: a second function that sees the globals but
// has no locals, and a local "g" in main that hides the global "g". It also has helpers that build
// expression trees by hand.
struct LookupFixture : TokenFixture {
    ScriptFunction* other = nullptr;
    void SetUp() override {
        TokenFixture::SetUp();
        other = listFunctionAt(function, 1);   // spin: no locals
        other->globalsRef = machine->globals;
        other->globalCountSeen = 4;
        setVar(&function->locals[12], "g", kVarFloat);
        function->localCount = 13;
    }
    void TearDown() override {
        // Cleared before the base teardown deletes the machine, since a test may have pointed it
        // at one of the machine's functions.
        currentScriptFunction = nullptr;
        TokenFixture::TearDown();
    }
    static ScriptExprNode* node(int kind, int index = 0) {
        ScriptExprNode* n = newExprNode();
        n->kind = static_cast<uint8_t>(kind);
        n->index = index;
        return n;
    }
    // The operand hangs from link, not from left or right, and the letter selecting the math
    // function is a heap copy in text.
    static ScriptExprNode* math(const char* letter, ScriptExprNode* operand) {
        ScriptExprNode* n = node(EXPR_MATH);
        n->text = strdup(letter);
        n->link = operand;
        return n;
    }
    // The check reports through argsLowerable, so the flag is set to 1 first; otherwise a refusal
    // would carry over to the next tree. The tree is freed here, so callers must pass a fresh one
    // each time and not touch it afterwards.
    bool lowerable(ScriptExprNode* tree) {
        function->argsLowerable = 1;
        checkLowerableTree(function, 0, tree);
        freeExprTree(tree);
        return function->argsLowerable != 0;
    }
};

// Fixes the search order: locals, then globals, then parameters. Names must match exactly, so "X"
// and "x " find nothing, and an empty or null name gives null. findLocalVariable covers locals
// alone, which is why "q", a parameter, is not found by it.
TEST_F(LookupFixture, VariablesByName) {
    EXPECT_EQ(findScriptVariable(function, "g"), &function->locals[12]);
    EXPECT_EQ(findLocalVariable(function, "g"), &function->locals[12]);
    EXPECT_EQ(findScriptVariable(other, "g"), &machine->globals[0]);
    EXPECT_EQ(findLocalVariable(other, "g"), nullptr);
    EXPECT_EQ(findScriptVariable(function, "gm"), &machine->globals[1]);
    EXPECT_EQ(findScriptVariable(function, "q"), &function->params[1]);
    EXPECT_EQ(findLocalVariable(function, "q"), nullptr);
    EXPECT_EQ(findScriptVariable(function, "x"), &function->locals[0]);
    EXPECT_EQ(findScriptVariable(function, "X"), nullptr);
    EXPECT_EQ(findScriptVariable(function, "x "), nullptr);
    EXPECT_EQ(findScriptVariable(function, ""), nullptr);
    EXPECT_EQ(findScriptVariable(function, nullptr), nullptr);
    // A global hides a parameter of the same name.
    setVar(&machine->globals[4], "p", kVarInt);
    machine->globalCount = 5;   // so the machine frees the name
    function->globalCountSeen = 5;
    EXPECT_EQ(findScriptVariable(function, "p"), &machine->globals[4]);
    // With the count back at 4, the new global in slot 4 is out of sight and the parameter "p" is
    // found again.
    function->globalCountSeen = 4;
    EXPECT_EQ(findScriptVariable(function, "p"), &function->params[0]);
}

// Both lookups return the position in the machine's function list, or -1 for an unknown name, a
// null argument or a record that is not in the list.
TEST_F(LookupFixture, FunctionsByName) {
    EXPECT_EQ(findScriptFunctionIndex(function, "main"), 0);
    EXPECT_EQ(findScriptFunctionIndex(other, "spin"), 1);
    EXPECT_EQ(findScriptFunctionIndex(function, "nat"), 4);
    EXPECT_EQ(findScriptFunctionIndex(function, "LOOP"), -1);
    EXPECT_EQ(findScriptFunctionIndex(function, "Main"), -1);
    EXPECT_EQ(findScriptFunctionIndex(function, nullptr), -1);
    EXPECT_EQ(getFunctionIndexByRecord(function, other), 1);
    EXPECT_EQ(getFunctionIndexByRecord(function, listFunctionAt(function, 4)), 4);
    EXPECT_EQ(getFunctionIndexByRecord(function, nullptr), -1);
    ScriptFunction stranger{};
    EXPECT_EQ(getFunctionIndexByRecord(function, &stranger), -1);
    currentScriptFunction = function;
    EXPECT_EQ(findScriptFunctionIndex(currentScriptFunction, "foo"), 2);
}

// The target comes from the kind and index of the line's exprC: kind 20 with index 3 gives
// locals[3], kind 21 with index 2 gives globals[2]. Kind 23 has no target. An index past the
// variables, such as 99, or a line number outside 0 to 5 gives null.
TEST_F(LookupFixture, LineTargets) {
    ScriptLine lines[6]{};
    const int kinds[] = {20, 21, 23, 48, 45, 38};
    const int indexes[] = {3, 2, 0, 99, 1, 11};
    for (int i = 0; i < 6; i++) lines[i].exprC = node(kinds[i], indexes[i]);
    function->lines = lines;
    function->lineCount = 6;
    EXPECT_EQ(getLineTargetVariable(function, 0), &function->locals[3]);
    EXPECT_EQ(getLineTargetVariable(function, 1), &machine->globals[2]);
    EXPECT_EQ(getLineTargetVariable(function, 2), nullptr);
    EXPECT_EQ(getLineTargetVariable(function, 3), nullptr);   // index out of range
    EXPECT_EQ(getLineTargetVariable(function, 4), &machine->globals[1]);
    EXPECT_EQ(getLineTargetVariable(function, 5), &function->locals[11]);
    EXPECT_EQ(getLineTargetVariable(function, 6), nullptr);
    EXPECT_EQ(getLineTargetVariable(function, -1), nullptr);
    for (ScriptLine& l : lines) freeExprTree(l.exprC);
    // The lines are an array on this test's stack, so they are detached before TearDown clears the
    // machine.
    function->lines = nullptr;
    function->lineCount = 0;
}

// start and length are both input and output, and pairs are removed for as long as the outer one
// encloses the whole range. "((n))" goes from 0,5 to 2,1, while "(a)+(b)" stays as it is because
// its first parenthesis closes at index 2, before the end. "()" is stripped to an empty range of
// length 0.
TEST_F(LookupFixture, EnclosingParentheses) {
    struct Case { const char* text; bool stripped; int start; int length; };
    const Case cases[] = {
        {"((n))", true, 2, 1},
        {"(a)+(b)", false, 0, 7},
        {"n", false, 0, 1},
        {"(a+b)", true, 1, 3},
        {"((a)+(b))", true, 1, 7},
        {"(T)x)", true, 1, 3},   // the byte after T is skipped
        {"()", true, 1, 0},
        {"(", false, 0, 1},
    };
    for (const Case& c : cases) {
        int start = 0, length = static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(stripEnclosingParens(function, c.text, &start, &length), c.stripped) << c.text;
        EXPECT_EQ(start, c.start) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
    // The range starts at the end of the 3-character text and runs beyond it, which must be
    // answered with false.
    int start = 3, length = 10;
    EXPECT_FALSE(stripEnclosingParens(function, "(a)", &start, &length));
}

// A tree is refused when a part the check visits cannot be lowered, so the cases place a call or a
// refused kind in one position at a time: a sum's right side, an element's index in link, a math
// operand.
TEST_F(LookupFixture, LowerableTrees) {
    EXPECT_TRUE(lowerable(node(EXPR_INT_LOCAL)));
    EXPECT_FALSE(lowerable(node(EXPR_CALL)));
    EXPECT_FALSE(lowerable(node(23)));
    EXPECT_FALSE(lowerable(node(56)));
    ScriptExprNode* sum = node(EXPR_SUM);
    sum->left = node(EXPR_INT_LITERAL);
    sum->right = node(41);
    EXPECT_FALSE(lowerable(sum));
    ScriptExprNode* element = node(20);
    element->link = node(EXPR_INT_PARAM);
    EXPECT_TRUE(lowerable(element));
    element = node(20);
    element->link = node(EXPR_CALL);
    EXPECT_FALSE(lowerable(element));
    // "S" is refused even with a plain int local as operand, and "H" with no operand at all,
    // whereas for "Q" the operand decides.
    EXPECT_FALSE(lowerable(math("S", node(EXPR_INT_LOCAL))));
    EXPECT_FALSE(lowerable(math("H", nullptr)));
    EXPECT_FALSE(lowerable(math("Q", node(EXPR_CALL))));
    EXPECT_TRUE(lowerable(math("Q", node(EXPR_INT_LOCAL))));
    EXPECT_TRUE(lowerable(math("A", node(EXPR_CALL))));   // any other letter stops
    ScriptExprNode* field = node(46);
    field->link = node(EXPR_INT_LITERAL);
    field->elementIndex = node(26);
    EXPECT_FALSE(lowerable(field));
    // Difference chain: every left is checked, the last right only after a sum.
    ScriptExprNode* chain = node(EXPR_DIFF);
    chain->left = node(EXPR_INT_LOCAL);
    chain->link = node(EXPR_SUM);
    chain->link->left = node(EXPR_INT_LOCAL);
    chain->link->right = node(EXPR_CALL);
    EXPECT_FALSE(lowerable(chain));
    chain = node(EXPR_DIFF);
    chain->left = node(EXPR_CALL);
    chain->right = node(EXPR_INT_LOCAL);
    EXPECT_FALSE(lowerable(chain));
}

// Starts from an argument that is accepted, then changes one property of the native at a time and
// restores it, so that each refusal comes from that property alone. A new case should restore its
// change as well.
TEST_F(LookupFixture, CallArguments) {
    ScriptFunction* nat = listFunctionAt(function, 4);   // float native, one float cell
    ScriptExprNode* argument = newExprNode();
    argument->right = node(23);
    EXPECT_FALSE(callArgumentsLowerable(function, nat, argument));
    // Only the value expression under right is replaced; the argument node itself is used through
    // the whole test.
    freeExprTree(argument->right);
    argument->right = node(20);
    argument->right->link = node(EXPR_INT_LITERAL);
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
    // For a struct parameter the outcome follows the argument's text: right is the same in all
    // three cases below, yet only the first text is accepted.
    nat->params[0].type = kVarStruct;
    argument->text = strdup("V\x84");
    EXPECT_TRUE(callArgumentsLowerable(function, nat, argument));
    std::free(argument->text);
    argument->text = strdup("P\x80");
    EXPECT_FALSE(callArgumentsLowerable(function, nat, argument));
    std::free(argument->text);
    argument->text = strdup("V\x86~\x82");
    EXPECT_FALSE(callArgumentsLowerable(function, nat, argument));
    nat->params[0].type = kVarFloat;
    // With no argument node there is nothing to refuse, even though nat declares one parameter.
    EXPECT_TRUE(callArgumentsLowerable(function, nat, nullptr));
    // Also takes the node with its last text, which is why only the two earlier texts are freed by
    // hand.
    freeExprTree(argument);
}

}  // namespace
