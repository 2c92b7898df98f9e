// Statement closures: the routine an assignment line that stays
// TYPE_OPERATION runs through. It obtains the value (tree, op list or native
// piece) and applies the line's operator to its target.
#pragma once

#include <atomic>

#include "script/compiler/script_machine.h"

using StatementClosure = void (*)(ScriptFunction* function, ScriptLine* line);

constexpr int kOpListClosureCount = 26;
constexpr int kJitClosureCount = 80;

// Entries 0..16 are shared by both tables; 17..25 of the op-list table run
// the line's op list; 17..79 of the native-code table run native pieces.
extern StatementClosure opListClosureTable[kOpListClosureCount];
extern StatementClosure jitClosureTable[kJitClosureCount];

// The table the last compile selected (op-list table by default).
extern std::atomic<StatementClosure*> selectedClosureTable;
