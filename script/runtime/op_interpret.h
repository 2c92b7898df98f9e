// Op-list interpreters: run a statement's operation list for its float value
// or its truth value. While a run-time error is pending a list does nothing
// and gives -1.0 (float) or 255 (bool).
#pragma once

#include <cstdint>

struct ScriptOpList;

float interpretOpsFloat(ScriptOpList* list);
uint8_t interpretOpsBool(ScriptOpList* list);
