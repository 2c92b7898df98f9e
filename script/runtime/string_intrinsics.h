// Arrays, fields and strings at run time: text operands and text fields of
// structures, copies of structure words and the eighteen string intrinsics. Every copy is
// bounded by its destination; every index is checked against its storage.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

struct ScriptExprNode;

int32_t runStringIntrinsic(ScriptFunction* function, int number, const char* argumentText);
char* resolveTextOperand(ScriptFunction* function, const char* reference);
char* structTextFieldAddress(ScriptFunction* function, const char* reference);
void copyStructFloats(ScriptFunction* function, const char* reference, float* destination, int n);

// Intrinsic nodes of the tree evaluators (EXPR_INTRINSIC).
float evalIntrinsicFloat(ScriptFunction* function, ScriptExprNode* node);
int32_t evalIntrinsicInt(ScriptFunction* function, ScriptExprNode* node);

// resolveTextOperand and structTextFieldAddress with the number of bytes the
// buffer may be read or written over (its `count`, a text field's size, the
// rest of the structure's storage); 0 with a null result.
char* resolveTextOperandSized(ScriptFunction* function, const char* reference, int64_t* capacity);
char* structTextFieldAddressSized(ScriptFunction* function, const char* reference, int64_t* capacity);

// Whether a cell owns its text buffer (a text local or global with a
// capacity); parameter cells only borrow theirs.
bool ownsTextBuffer(const ScriptVariable* variable);
