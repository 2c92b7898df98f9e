// The program whose names the frame-hook natives look up: the one whose
// LOOP() the engine runs.
#pragma once

#include "engine/engine_core.h"
#include "natives/native_api.h"
#include "script/compiler/script_machine.h"

namespace nativeloop {

// The LOOP() function of the program the engine runs; the running function
// when no program runs (a script run outside the engine). Null when neither.
inline ScriptFunction* loopProgram()
{
    ScriptFunction* loop = mainScriptMachine ? mainScriptMachine->loopFunction : nullptr;
    return loop ? loop : nativeRunningFunction();
}

// The function of that name in that program; null when it has none.
inline ScriptFunction* loopProgramFunction(const char* name)
{
    ScriptFunction* loop = loopProgram();
    return loop ? nativeFindFunction(loop, name) : nullptr;
}

}  // namespace nativeloop
