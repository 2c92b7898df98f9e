// "parallel" script functions: four worker slots per machine.
#include "script/runtime/parallel_script.h"

#include "script/runtime/run_script.h"

int32_t startParallelScript(ScriptFunction* function)
{
    if (function != nullptr) runScriptInt(function, nullptr);
    return 0;
}

void waitParallelScripts(ScriptMachine* machine)
{
    (void)machine;
}
