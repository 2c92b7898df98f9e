// Placeholder interpreters until the op-list interpreter lands in this file:
// no op lists are produced before the lowering is installed.
#include "script/runtime/op_interpret.h"

#include "script/runtime/run_error.h"

float interpretOpsFloat(ScriptOpList*) { return pendingRunError.load() ? -1.0f : 0.0f; }
uint8_t interpretOpsBool(ScriptOpList*) { return 255; }
