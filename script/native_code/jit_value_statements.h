// Vector statements in native code. The common vector assignments (a vector
// variable or a vector of a structure array element, copied, or the sum or
// difference of two of them, into a vector variable or a vector of an
// element) get a fragment of their own that reads the three floats in
// place, adds or subtracts them component by component with addss / subss
// and stores them, with no value pool and no walk of the tree. The value
// statement computes each component as one float operation of the two
// operands, which is what these instructions give, bit for bit (a copy
// moves the bits with movss, as the statement's memcpy does).
//
// The fragment is a leaf routine: it returns 1 when it did the statement,
// 0 when it stored nothing and the statement's general code must run it
// instead. It takes the general side whenever it could differ from it: an
// element index (an int cell) that is negative or beyond 2^24, one at or
// past the structure array's element count, a vector past the storage of a
// variable, a variable without storage. The general code then raises the
// index error or stores nothing exactly as it always did. The line stays an
// assignment line with its vector-statement closure, which runs the
// fragment, so it runs under the same rules as before (a pending run error
// included).
#pragma once

#include "script/compiler/script_machine.h"

struct ScriptExprNode;

// Whether `value` and `target` (a vector statement's trees) have a form
// the fragment covers.
bool jitValueStatementForm(ScriptFunction* function, const ScriptExprNode* value, const ScriptExprNode* target);

// The code of such a statement into `out` (at most `capacity` bytes),
// without a return byte; its length, or 0 when it has no such form.
int emitValueStatement(ScriptFunction* function, const ScriptExprNode* value, const ScriptExprNode* target,
                       uint8_t* out, int capacity);
