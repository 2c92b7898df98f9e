// Statement execution: the fast comparisons, stores and additions into any
// assignment target tree, stores through reference texts, the method
// statements on matrices, vectors, pixels and texture handles, and vector
// initialisation lines. Every element, field and byte index taken from a
// script is checked against the variable's storage: outside it nothing is
// stored and the index error of the run-error path is raised.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"
#include "script/runtime/expr_eval.h"

// Fast tests of a comparison node whose operands both have int cells / float
// cells. The int test is inline: fast condition and while lines make it at
// every pass, mostly on two cells read in place.
// The comparison `kind` of two ints, for a kind from EXPR_EQ to EXPR_NE.
inline bool compareInts(int kind, int32_t a, int32_t b)
{
    switch (kind) {
    case EXPR_EQ: return a == b;
    case EXPR_GE: return a >= b;
    case EXPR_LE: return a <= b;
    case EXPR_GT: return a > b;
    case EXPR_LT: return a < b;
    default: return a != b;
    }
}
// Any other kind is true.
inline bool evalIntCompare(ScriptFunction* function, ScriptExprNode* tree)
{
    if (tree == nullptr) return false;
    const int32_t a = evalExprIntFast(function, tree->left);
    const int32_t b = evalExprIntFast(function, tree->right);
    if (tree->kind < EXPR_EQ || tree->kind > EXPR_NE) return true;
    return compareInts(tree->kind, a, b);
}
bool evalFloatCompare(ScriptFunction* function, ScriptExprNode* tree);

// Stores into a target tree, converting to the place's type (int places
// truncate toward zero, byte places keep the low 8 bits).
void storeIntToTarget(ScriptFunction* function, int32_t value, ScriptExprNode* target);
void storeFloatToTarget(ScriptFunction* function, float value, ScriptExprNode* target);
void addFloatToTarget(ScriptFunction* function, float amount, ScriptExprNode* target);
void storeTextFieldOperation(ScriptFunction* function, float value, const char* op, ScriptExprNode* target);

// Stores through reference texts ("G", "V", "P" with the index + 128, "C",
// "T", optional ":(" element ")" and field selector). assignTextBuffer frees
// the buffer the variable held when it alone owned it.
void assignTextBuffer(ScriptFunction* function, const char* reference, char* buffer, int32_t size);
void storeStructWords(ScriptFunction* function, const char* reference, const float* source, int n);
void storeIntByRef(ScriptFunction* function, const char* reference, int32_t value);
void storeFloatByRef(ScriptFunction* function, const char* reference, float value);

// The "M", "N", "L" and "H" text statements of call-statement lines.
void runMethodStatement(ScriptFunction* function, const char* text);
// A TYPE_VECINIT line.
void runVectorInitLine(ScriptFunction* function, ScriptLine* line);
