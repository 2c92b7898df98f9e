// The functions whose runs are open on the calling thread.
#pragma once

#include "script/compiler/script_machine.h"

// True while a run of `function` is open on this thread (it is running or
// waits for a function it called).
bool scriptFunctionRunsOnThisThread(const ScriptFunction* function);
