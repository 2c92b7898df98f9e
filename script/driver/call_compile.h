// The compile-time call layer: argument texts of calls translated into token
// text with count checks, argument node lists that bind each argument to the
// callee's parameter cell with type checks, string intrinsics found by name,
// and method calls var.Method(...) rewritten into method tokens.
#pragma once

#include "base/marker_values.h"
#include "script/compiler/script_machine.h"

struct ScriptExprNode;

constexpr int kArgumentTextSize = 512;  // one working text: lists of at most 511 characters
constexpr int kArgumentTextCount = 16;  // argument translations nest at most 16 deep
constexpr int kMethodTextSize = 512;
constexpr int32_t kLiteralArgumentIndex = kNotSet;  // index of an argument node bound to a quoted literal

// Token text of an argument list; with callee >= 0 the number of arguments
// must equal that callee's paramCount. The result lives in one of the
// function's argument working texts (or a scratch text) until the next
// argument translation at the same depth.
char* convertCallArguments(ScriptFunction* function, int callee, const char* text);
// The same without the count check (variadic callees, method arguments).
char* convertArgumentsUnchecked(ScriptFunction* function, int callee, const char* text);
// The same without the count check; marks the function as using a string intrinsic.
char* convertIntrinsicArguments(ScriptFunction* function, int intrinsic, const char* text);
// Argument node list of a call of `callee` from the argument token text; null for an empty text.
ScriptExprNode* buildArgumentList(ScriptFunction* function, ScriptFunction* callee, const char* text);
// Number of the string intrinsic whose source name equals `name` (blanks
// outside literals removed), -1 for none.
int findStringIntrinsic(ScriptFunction* function, const char* name);
// Method token of a var.Method(arguments) statement, written into the
// function's methodText (made on first use); null when the text is no method call.
char* translateMethodCall(ScriptFunction* function, const char* text);

// Installs this layer's routines into the token-text translator and the
// expression-tree builder (the value-kind check installed before is kept).
void installCallCompileHooks();
