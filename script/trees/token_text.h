// Token text: the compiler's internal form of an expression. Every name is
// resolved once into a two- or three-byte token (V local, G global, P
// parameter, T binding-table entry, C extra-table entry, F function, X string
// intrinsic, H/M/N/L methods, math letters), numbers after a token letter are
// stored plus 128, '%' becomes '#', and comparisons of conditions become the
// letters a to f. The tree builders and the token-text evaluators read only
// this form.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

struct ScriptBinding;

constexpr int kTokenWorkingCopySize = 1024;   // source texts of at most 1,023 characters
constexpr int kTokenResultSize = 256;         // a result fits one scratch text
constexpr int kTokenMaxBindingEntries = 256;  // entry numbers are one raw byte

// The token text of an expression, in a new scratch text of the function; an
// empty text after a reported error.
char* translateExpression(ScriptFunction* function, const char* text);
// The token text of a condition.
char* translateCondition(ScriptFunction* function, const char* text);
// Rewrites name[i][j] of a two-dimensional global or local array into one
// element index, in place; capacity is the size of the text's buffer (a text
// that would not fit is left unchanged).
void flattenArrayIndex(ScriptFunction* function, char* text, int capacity = kTokenWorkingCopySize);
// Whether the (source) text is a vector, matrix or pixel expression.
bool isStructExpression(ScriptFunction* function, const char* text);
// Whether the text uses a quaternion or user structure as a whole.
bool usesOtherStructure(ScriptFunction* function, const char* text);

// Lookups by exact name; -1 when none.
int findLocalIndex(const ScriptFunction* function, const char* name);
int findParameterIndex(const ScriptFunction* function, const char* name);
int findGlobalVariableIndex(const ScriptFunction* function, const char* name);
int findExtraEntryIndex(const ScriptFunction* function, const char* name);
// Entry number of the binding-table global of that name (1 to 255), -1 when none.
int findBindingGlobalEntry(const ScriptFunction* function, const char* name);
// Record `entry` of the function's binding-table globals run, null outside it.
const ScriptBinding* bindingGlobalRecord(const ScriptFunction* function, int entry);
// Kind of entry n of the extra table, 0 when there is none.
int extraEntryKind(const ScriptFunction* function, int entry);
// Index of the first function of the list with that name, -1 when none.
int findListFunctionIndex(const ScriptFunction* function, const char* name);
// Function number `index` of the list, null outside it.
ScriptFunction* listFunctionAt(const ScriptFunction* function, int index);
// Number of the string intrinsic with that source name, -1 when none.
int findStringIntrinsicNumber(const char* name);

// The call-argument translation of the call layer. Until that layer installs
// its routines, arguments are split at top-level commas, each translated with
// translateExpression (structures accepted as operands), and the count check
// reports "invalid call of function, invalid number of parameters...".
// Each routine returns a heap-free text valid until the next call (the
// default ones return a scratch text).
struct TokenCallHooks {
    // callee >= 0 with checkCount: the number of arguments must match.
    char* (*convertArguments)(ScriptFunction* function, int callee, const char* text, bool checkCount);
    // Arguments of a string intrinsic (sets usesStringIntrinsic).
    char* (*convertIntrinsicArguments)(ScriptFunction* function, int intrinsic, const char* text);
    // Number of the string intrinsic named `name`, -1 for none.
    int (*findStringIntrinsic)(ScriptFunction* function, const char* name);
};
void setTokenCallHooks(const TokenCallHooks& hooks);
const TokenCallHooks& tokenCallHooks();
// The default argument translation (also used by the call layer's fallback).
char* convertArgumentsDefault(ScriptFunction* function, int callee, const char* text, bool checkCount);

// Readable form of a token text: tokens as {V0}, {G3:}, {T17}, {F2}, {X8},
// math letters as {sin}, other bytes as they are ('#' stays '#').
// Writes at most capacity - 1 characters; returns out.
char* dumpTokenText(const char* tokens, char* out, int capacity);
