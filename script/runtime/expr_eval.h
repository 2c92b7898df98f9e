// Run-time evaluation of compiled expression trees: the float and int value
// of a scalar tree, the test of a condition tree, and the resolution of a
// variable reference text. Every array, text and field index taken from a
// script is checked against the variable's storage: outside it the read gives
// 0 and raises the index error of the run-error path.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"
#include "script/trees/expr_tree.h"
#include "script/trees/script_arith.h"  // fastSin, fastSinRefined, fastCos, fastCosRefined

// Value of an annotated scalar tree of `function`; a null tree gives 0.
float evalExprFloat(ScriptFunction* function, ScriptExprNode* node);
int32_t evalExprInt(ScriptFunction* function, ScriptExprNode* node);

// The same values, with a node that has a direct cell (a variable or a
// literal) read in place instead of through the call: for the hot paths that
// evaluate one operand or argument after another.
inline float evalExprFloatFast(ScriptFunction* function, ScriptExprNode* node)
{
    if (node != nullptr) {
        if (node->intCell != nullptr) return static_cast<float>(*node->intCell);
        if (node->floatCell != nullptr) return *node->floatCell;
    }
    return evalExprFloat(function, node);
}
inline int32_t evalExprIntFast(ScriptFunction* function, ScriptExprNode* node)
{
    if (node != nullptr) {
        if (node->intCell != nullptr) return *node->intCell;
        if (node->floatCell != nullptr) return scriptFloatToInt(*node->floatCell);
    }
    return evalExprInt(function, node);
}

// Test of a condition tree: && and || short-circuit left first; == and !=
// compare both sides truncated toward zero to ints; >=, <=, >, < compare
// floats (false on NaN). Any other kind at the top is true when its float
// value is not 0. A null tree is false.
bool evalCondition(ScriptFunction* function, ScriptExprNode* node);

// Variable named by a reference text: 'G' globals, 'P' parameter cells,
// 'V' locals, the second byte the index + 128 (mod 256); null otherwise or
// when the index is outside the table.
ScriptVariable* findVariableByRef(ScriptFunction* function, const char* reference);

// Node kinds that need the run entries (calls of functions, string
// intrinsics, texture methods). Each routine gets the node; a routine left
// null gives 0.
struct ExprEvalHooks {
    float (*callFloat)(ScriptFunction* function, ScriptExprNode* node);  // EXPR_CALL, EXPR_RECURSIVE_CALL
    int32_t (*callInt)(ScriptFunction* function, ScriptExprNode* node);
    float (*intrinsicFloat)(ScriptFunction* function, ScriptExprNode* node);  // EXPR_INTRINSIC
    int32_t (*intrinsicInt)(ScriptFunction* function, ScriptExprNode* node);
    int32_t (*textureMethod)(ScriptFunction* function, ScriptExprNode* node);  // EXPR_MATH with text "H..."
};
void setExprEvalHooks(const ExprEvalHooks& hooks);
const ExprEvalHooks& exprEvalHooks();
// The table itself (what setExprEvalHooks stores), for the inline call of a
// call node below. Hidden: only this library reads it, by a direct load.
[[gnu::visibility("hidden")]] extern ExprEvalHooks exprEvalHookTable;

// A cell, or a call node (which has no cell), and its value as evalExprFloat
// gives it: the cell read in place, the call through its hook.
inline bool isCallOrCell(const ScriptExprNode* node)
{
    return node != nullptr && (node->intCell != nullptr || node->floatCell != nullptr || node->kind == EXPR_CALL ||
                               node->kind == EXPR_RECURSIVE_CALL);
}
inline float callOrCellFloat(ScriptFunction* function, ScriptExprNode* node)
{
    if (node->intCell != nullptr) return static_cast<float>(*node->intCell);
    if (node->floatCell != nullptr) return *node->floatCell;
    return exprEvalHookTable.callFloat != nullptr ? exprEvalHookTable.callFloat(function, node) : 0.0f;
}

// A product made inline is handed on as a rounded float, as it is when it
// comes back from evalExprFloat: the sum or difference it feeds must not be
// fused with it (a multiply-add, where the compiler may contract). An empty
// asm that takes and gives the value in its register hides where it came
// from, so it is a float of its own at no cost; elsewhere a volatile store
// and load does the same (a store-to-load wait in the chain of every product).
inline float roundedFloat(float value)
{
#if defined(__GNUC__) && defined(__x86_64__) && defined(__SSE_MATH__)
    asm("" : "+x"(value));
    return value;
#else
    volatile float rounded = value;
    return rounded;
#endif
}

// A tree that reads cells only and calls nothing: a cell, a product of two
// cells, or a sum, difference (without a chain), product or quotient of two
// such operands (v * 2 + 1). cellOperationFloat gives its value as
// evalExprFloat does, a product a rounded float of its own.
inline bool hasCell(const ScriptExprNode* node)
{
    return node != nullptr && (node->intCell != nullptr || node->floatCell != nullptr);
}
inline bool isCellOperand(const ScriptExprNode* node)
{
    return hasCell(node) ||
           (node != nullptr && node->kind == EXPR_PRODUCT && hasCell(node->left) && hasCell(node->right));
}
inline bool isCellOperation(const ScriptExprNode* node)
{
    if (isCellOperand(node)) return true;
    if (node == nullptr || node->kind < EXPR_SUM || node->kind > EXPR_QUOTIENT) return false;
    return (node->kind != EXPR_DIFF || node->link == nullptr) && isCellOperand(node->left) &&
           isCellOperand(node->right);
}
// These read a tree that isCellOperation took, without its tests of null
// nodes again.
inline float cellValueFloat(const ScriptExprNode* node)
{
    return node->intCell != nullptr ? static_cast<float>(*node->intCell) : *node->floatCell;
}
[[gnu::always_inline]] inline float cellOperandFloat(const ScriptExprNode* node)
{
    if (node->intCell != nullptr) return static_cast<float>(*node->intCell);
    if (node->floatCell != nullptr) return *node->floatCell;
    return roundedFloat(cellValueFloat(node->left) * cellValueFloat(node->right));
}
[[gnu::always_inline]] inline float cellOperationFloat(const ScriptExprNode* node)
{
    if (node->intCell != nullptr) return static_cast<float>(*node->intCell);
    if (node->floatCell != nullptr) return *node->floatCell;
    const float b = cellOperandFloat(node->right);
    const float a = cellOperandFloat(node->left);
    switch (node->kind) {
    case EXPR_SUM: return a + b;
    case EXPR_DIFF: return a - b;
    case EXPR_PRODUCT: return roundedFloat(a * b);
    default: return a / b;  // a zero divisor gives an infinity or NaN
    }
}

// Registers evalExprFloat as the scalar evaluator of structure-value trees.
void installExprEvaluator();
