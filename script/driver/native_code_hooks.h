// The native-code back end as the compile driver sees it: the entries it hands
// lines to when useOpListInterpreter is 0. The back end
// (script/native/jit_backend.h) installs them (installNativeCodeBackEnd, run
// by installScriptRuntime); until then a native-code compile leaves every
// line to its trees and closures.
#pragma once

#include "script/compiler/script_machine.h"

struct ScriptExprNode;

struct NativeCodeBackEnd {
    // An assignment line after both trees were annotated (target level and stack flag).
    void (*compileOperationLine)(ScriptFunction* function, int lineIndex, ScriptLine* line, int targetLevel,
                                 int targetStack);
    // A condition line: true when it became TYPE_CONDITIONCODE.
    bool (*compileConditionLine)(ScriptFunction* function, ScriptLine* line);
    // Whether a call statement of `callee` with these arguments may be compiled, and its compile.
    bool (*callLineCompilable)(ScriptFunction* function, ScriptFunction* callee, ScriptExprNode* arguments);
    void (*compileCallLine)(ScriptFunction* function, int lineIndex, ScriptLine* line, ScriptFunction* caller,
                            ScriptFunction* callee, ScriptExprNode* arguments);
    // After the last line: the fragments packed into the function's code block.
    void (*gatherFragments)(ScriptFunction* function);
    // Closure entry (0..79) of an assignment line compiled on the native path.
    int (*chooseClosureIndex)(const ScriptLine* line);
    // A vector statement line after its trees were built: its fragment, if any
    // (the line keeps its kind and its vector-statement closure).
    void (*compileValueLine)(ScriptFunction* function, int lineIndex, ScriptLine* line);
};
void setNativeCodeBackEnd(const NativeCodeBackEnd& backEnd);
const NativeCodeBackEnd& nativeCodeBackEnd();
