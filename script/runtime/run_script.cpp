// Run entries of script code.
#include "script/runtime/run_script.h"

int32_t runScriptInt(ScriptFunction*, int32_t*) { return 0; }
float runScriptFloat(ScriptFunction*, int32_t*) { return 0.0f; }
int32_t runScriptIntThunk(ScriptFunction* function, int32_t* extraBlock) { return runScriptInt(function, extraBlock); }
void releaseFunctionCode(ScriptFunction*) {}
int32_t runProgramOpen(ScriptMachine*) { return 0; }
int32_t runProgramLoop(ScriptMachine*) { return 0; }
float runProgramClose(ScriptMachine*) { return 0.0f; }
void setScriptLineBudget(int64_t) {}
void installScriptRuntime() {}
