// Statement closures: the routine an assignment line that stays
// TYPE_OPERATION runs through. It obtains the value (tree, op list or native
// fragment) and applies the line's operator to its target. The entries'
// names are in script/driver/closure_kinds.h.
#pragma once

#include "script/compiler/script_machine.h"
#include "script/driver/closure_kinds.h"

extern StatementClosure opListClosureTable[kOpListClosureCount];
extern StatementClosure jitClosureTable[kJitClosureCount];

// Gives the driver both tables (setStatementClosureTables).
void installStatementClosures();
