// Calls at run time: binding arguments into a callee's 16 parameter cells,
// variadic argument lists built at the first call, the hand-back of text
// buffers after a call, the call nodes of the tree evaluators and the calls
// written in token text.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"
#include "script/runtime/expr_eval.h"
#include "script/trees/expr_tree.h"
#include "script/trees/script_arith.h"

// The callee of a call node: entry `index` of the caller's function table,
// null outside the table or past the machine's count of functions.
inline ScriptFunction* calleeAt(ScriptFunction* function, int index)
{
    if (function == nullptr || function->functionTableRef == nullptr || index < 0 || index >= kScriptMaxFunctions)
        return nullptr;
    if (function->machine != nullptr && index >= function->machine->functionTableCount) return nullptr;
    return function->functionTableRef[index];
}

// Stores each argument of the list `first` (the value tree of each in its
// `right`) into the callee's cell of the same position by the cell's type.
// A recursive call evaluates int cells with the int evaluator, other calls
// truncate the float value (an argument that calls a native with an int
// result passes that int as it is). For a call of a function to itself caller and
// callee are the same: a later argument reads what an earlier one stored.
void bindCallArguments(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* first);
void bindRecursiveCallArguments(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* first);

// The text and structure cells of the binding (out of line).
void bindTextOrStructArgument(ScriptFunction* caller, ScriptVariable* cell, ScriptExprNode* node, bool recursive);
// The value an int cell gets from an argument tree that is a call (out of
// line): the int result of a native that returns one as it is, else the
// call's float value truncated.
int32_t intCallArgument(ScriptFunction* caller, ScriptExprNode* call);

// The binding itself, inline for the call paths: kRecursive true is
// bindRecursiveCallArguments, false bindCallArguments.
// The int argument of a recursive call, as evalExprIntFast gives it; a sum
// or difference of two int cells (n - 1, n + d) is done here, without the
// call into the evaluator.
inline int32_t recursiveIntArgument(ScriptFunction* caller, ScriptExprNode* value)
{
    if (value != nullptr && value->intCell == nullptr && value->floatCell == nullptr && value->link == nullptr &&
        (value->kind == EXPR_SUM || value->kind == EXPR_DIFF) && value->left != nullptr && value->right != nullptr &&
        value->left->intCell != nullptr && value->right->intCell != nullptr) {
        const int32_t a = *value->left->intCell;
        const int32_t b = *value->right->intCell;
        return value->kind == EXPR_SUM ? scriptAddInt(a, b) : scriptSubInt(a, b);
    }
    return evalExprIntFast(caller, value);
}

template <bool kRecursive>
[[gnu::always_inline]] inline void bindArgumentsInline(ScriptFunction* caller, ScriptFunction* callee,
                                                       ScriptExprNode* first)
{
    if (caller == nullptr || callee == nullptr) return;
    ScriptVariable* cell = callee->params;
    ScriptVariable* const cellsEnd = cell + kScriptMaxParams;
    for (ScriptExprNode* node = first; node != nullptr && cell != cellsEnd; node = node->link, ++cell) {
        switch (cell->type) {
        case kVarInt:
            if constexpr (kRecursive) {
                cell->intValue = recursiveIntArgument(caller, node->right);
            } else {
                ScriptExprNode* const value = node->right;
                if (value != nullptr && value->kind == EXPR_CALL) [[unlikely]]
                    cell->intValue = intCallArgument(caller, value);
                else cell->intValue = scriptFloatToInt(evalExprFloatFast(caller, value));
            }
            break;
        case kVarFloat:
            cell->floatValue = evalExprFloatFast(caller, node->right);
            if (!kRecursive && callee->variadic) cell->intValue = scriptFloatToInt(cell->floatValue);
            break;
        case kVarText:
        case kVarStruct: bindTextOrStructArgument(caller, cell, node, kRecursive); break;
        default: break;
        }
    }
}
void adoptTextArguments(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* first);
// First argument node of a variadic call's list (owns the argumentCells), null for an empty text.
ScriptExprNode* buildVariadicArguments(ScriptFunction* caller, ScriptFunction* callee, const char* text);
bool isTextArgument(ScriptFunction* caller, const char* item);
bool isStructArgument(ScriptFunction* caller, const char* item);

// Prepares a call of a variadic callee from call node `call` whose argument
// text is `argumentText`: builds the list at the first call (kept in
// call->link), gives every cell its argument's type and textParameter 1, and
// binds the values. Returns the list (null for a call without arguments).
ScriptExprNode* bindVariadicCall(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* call,
                                 const char* argumentText);

// Token-text calls ("F", two index bytes, "(" arguments ")"): texts go to
// the callee as private copies and come back to the caller's globals and
// locals at the finish, which must follow each bind (calls nest).
void bindTextCallArguments(ScriptFunction* caller, ScriptFunction* callee, const char* arguments);
void finishTextCallArguments(ScriptFunction* caller, ScriptFunction* callee, const char* arguments);

// Call nodes of the tree evaluators (EXPR_CALL and EXPR_RECURSIVE_CALL).
// evalCallFloat (run_script.cpp) makes the call of a function of
// kShapeCellReturn (run_shape.h) itself and hands every other call to
// evalCallNodeFloat, the general path.
float evalCallFloat(ScriptFunction* caller, ScriptExprNode* call);
float evalCallNodeFloat(ScriptFunction* caller, ScriptExprNode* call);
int32_t evalCallInt(ScriptFunction* caller, ScriptExprNode* call);

// Size of the private copy a text argument gets when it is passed by value.
constexpr int kTextArgumentBufferSize = 8192;
