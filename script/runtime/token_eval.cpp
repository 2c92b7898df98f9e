// Evaluation of values kept as token text.
#include "script/runtime/token_eval.h"

float evalTextFloat(ScriptFunction*, const char*, int, int) { return 0.0f; }
int32_t evalTextInt(ScriptFunction*, const char*, int, int) { return 0; }
int classifyExprRange(ScriptFunction*, const char*, int*, int*) { return 0; }
float parseFloatRange(const char*, int, int) { return 0.0f; }
int32_t parseIntRange(const char*, int, int) { return 0; }
void evalIntArgList(ScriptFunction*, int32_t*, const char*) {}
void evalFloatArgList(ScriptFunction*, float*, const char*) {}
int32_t evalTextureMethod(ScriptFunction*, ScriptExprNode*) { return 0; }
