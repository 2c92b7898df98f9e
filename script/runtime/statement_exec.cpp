// Statement execution.
#include "script/runtime/statement_exec.h"

bool evalIntCompare(ScriptFunction*, ScriptExprNode*) { return true; }
bool evalFloatCompare(ScriptFunction*, ScriptExprNode*) { return true; }
void storeIntToTarget(ScriptFunction*, int32_t, ScriptExprNode*) {}
void storeFloatToTarget(ScriptFunction*, float, ScriptExprNode*) {}
void addFloatToTarget(ScriptFunction*, float, ScriptExprNode*) {}
void storeTextFieldOperation(ScriptFunction*, float, const char*, ScriptExprNode*) {}
void assignTextBuffer(ScriptFunction*, const char*, char*, int32_t) {}
void storeStructWords(ScriptFunction*, const char*, const float*, int) {}
void storeIntByRef(ScriptFunction*, const char*, int32_t) {}
void storeFloatByRef(ScriptFunction*, const char*, float) {}
void runMethodStatement(ScriptFunction*, const char*) {}
void runVectorInitLine(ScriptFunction*, ScriptLine*) {}
