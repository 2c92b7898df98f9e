// Calls at run time: argument binding, variadic lists, calls in token text.
#include "script/runtime/call_binding.h"

void bindCallArguments(ScriptFunction*, ScriptFunction*, ScriptExprNode*) {}
void bindRecursiveCallArguments(ScriptFunction*, ScriptFunction*, ScriptExprNode*) {}
void adoptTextArguments(ScriptFunction*, ScriptFunction*, ScriptExprNode*) {}
ScriptExprNode* buildVariadicArguments(ScriptFunction*, ScriptFunction*, const char*) { return nullptr; }
bool isTextArgument(ScriptFunction*, const char*) { return false; }
bool isStructArgument(ScriptFunction*, const char*) { return false; }
ScriptExprNode* bindVariadicCall(ScriptFunction*, ScriptFunction*, ScriptExprNode*, const char*) { return nullptr; }
void bindTextCallArguments(ScriptFunction*, ScriptFunction*, const char*) {}
void finishTextCallArguments(ScriptFunction*, ScriptFunction*, const char*) {}
float evalCallFloat(ScriptFunction*, ScriptExprNode*) { return 0.0f; }
int32_t evalCallInt(ScriptFunction*, ScriptExprNode*) { return 0; }
