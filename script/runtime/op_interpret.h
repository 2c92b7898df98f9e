// Op-list interpreters: run a statement's operation list for its float value
// or its truth value. While a run-time error is pending a list does nothing
// and gives -1.0 (float) or 255 (bool).
#pragma once

#include <cstdint>

struct ScriptFunction;
struct ScriptOpList;

float interpretOpsFloat(ScriptOpList* list);
uint8_t interpretOpsBool(ScriptOpList* list);
// Runs a statement line's list for its stores only, as interpretOpsFloat
// does without reading a value.
void runStatementOps(const ScriptOpList* list);
// A for loop whose body is one statement list, run inside the interpreter:
// runs the list, then steps `*variable` by `step` and runs it again while the
// stepped value is below `*limit` (both cells are read at every step, as the
// loop's next line reads them). Returns true when the loop ended: the
// variable keeps its last value below the limit. Returns false, with the
// variable stepped but the list not yet run for it, when a run error became
// pending or `function` got a progress routine: the caller goes on line by line.
bool runStatementOpsLoop(const ScriptOpList* list, int32_t* variable, int32_t step, const int32_t* limit,
                         const ScriptFunction* function);
