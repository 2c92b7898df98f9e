// Lookups by name for native routines (variables of the running function,
// functions of its machine by list position), the target variable of a
// compiled line, stripping of enclosing parentheses, and the test whether a
// native call's arguments can be lowered into op lists.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

struct ScriptExprNode;

// The script function whose code runs on this thread; natives look names up
// through it. Set by the run entries. constinit: with no dynamic initialiser
// an access is a plain thread-pointer load, without a call to check for one.
extern constinit thread_local ScriptFunction* currentScriptFunction;

// Locals, then the globals seen at the last link, then parameter cells; exact
// names. Null when absent or for a null name.
ScriptVariable* findScriptVariable(ScriptFunction* function, const char* name);
// Locals only.
ScriptVariable* findLocalVariable(ScriptFunction* function, const char* name);
// Position in the machine's function list of the first function with that name; -1 when absent.
int32_t findScriptFunctionIndex(ScriptFunction* function, const char* name);
// Position of `callee` itself in the list; -1 when absent or null.
int32_t getFunctionIndexByRecord(ScriptFunction* function, const ScriptFunction* callee);
// The local or global whose element or field line `lineIndex` stores to; null otherwise.
ScriptVariable* getLineTargetVariable(ScriptFunction* function, int lineIndex);
// Removes every pair of parentheses enclosing text[start, start+length); true when any was removed.
bool stripEnclosingParens(ScriptFunction* function, const char* text, int* start, int* length);
// Whether a call of `callee` with that argument node list may run from op lists.
bool callArgumentsLowerable(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* arguments);
// Whether `node` calls a native with an int result (an int native or one
// given the program). Where such a call's value goes to an int (an int
// variable, an int parameter cell) every back end takes the int as the
// native returned it, since a float holds only 24 bits of it.
bool isIntNativeCall(const ScriptFunction* caller, const ScriptExprNode* node);
// Clears function->argsLowerable when the tree holds a node op lists cannot run.
void checkLowerableTree(ScriptFunction* function, int depth, ScriptExprNode* tree);
