// Statement closures: the routine an assignment line that stays
// TYPE_OPERATION runs through. It obtains the value (tree, op list or native
// fragment) and applies the line's operator to its target. The entries'
// names are in script/driver/closure_kinds.h.
#pragma once

#include "script/compiler/script_machine.h"
#include "script/driver/closure_kinds.h"
#include "script/native_code/jit_backend.h"
#include "script/runtime/script_value.h"

extern StatementClosure opListClosureTable[kOpListClosureCount];
extern StatementClosure jitClosureTable[kJitClosureCount];

// Gives the driver both tables (setStatementClosureTables).
void installStatementClosures();

// The closure of a vector statement (entry CLOSURE_STRUCT_VALUE of both
// tables) runs, for a line with a native fragment, runValueFragment, and
// where that refuses, runValueStatementLine; loops that step a run of lines
// make the same two steps themselves (run_script.cpp).
// The fragment, when the installed evaluator reads element indexes as the
// fragment does: true when it stored the statement (the value pool is then
// reset, as after the general code), false when it stored nothing and the
// general code must run the statement.
inline bool runValueFragment(const ScriptLine* line)
{
    if (!valueIndexReadsIntVariables() || callJitFragment(line->fragment) == 0) return false;
    resetValuePool();
    return true;
}
// The statement's general code (runValueStatement).
void runValueStatementLine(ScriptFunction* function, ScriptLine* line);
