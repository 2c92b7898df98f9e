// "parallel" script functions: a call statement hands the function to a
// worker thread in one of its machine's four slots and returns at once.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

// Starts `function` on a worker thread in a free slot of its machine (waits
// for one when all four are busy); returns 0.
int32_t startParallelScript(ScriptFunction* function);
// Waits until no parallel function of `machine` runs.
void waitParallelScripts(ScriptMachine* machine);

// Whether any of the four slots of `machine` is taken (a parallel function
// started and not yet returned).
bool parallelScriptsBusy(ScriptMachine* machine);
// The slot a start would take now: the highest-numbered free one, -1 when
// all four are busy.
int32_t freeParallelSlot(ScriptMachine* machine);
