// Arrays, fields and strings at run time.
#include "script/runtime/string_intrinsics.h"

int32_t runStringIntrinsic(ScriptFunction*, int, const char*) { return 0; }
char* resolveTextOperand(ScriptFunction*, const char*) { return nullptr; }
char* structTextFieldAddress(ScriptFunction*, const char*) { return nullptr; }
void copyStructFloats(ScriptFunction*, const char*, float*, int) {}
void resolveStoreTarget(ScriptFunction*, int, int) {}
float evalIntrinsicFloat(ScriptFunction*, ScriptExprNode*) { return 0.0f; }
int32_t evalIntrinsicInt(ScriptFunction*, ScriptExprNode*) { return 0; }
