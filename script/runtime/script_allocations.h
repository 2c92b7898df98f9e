// The text buffers a program's scripts allocate: the limit on the bytes one
// program may own, and the release of a buffer its variable gives up.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

// Bytes of text buffers one program may own at once, unless set otherwise.
constexpr int64_t kScriptAllocationDefaultLimit = int64_t(1) << 30;

// The limit of every program (a setting); 0 or less restores the default.
void setScriptAllocationLimit(int64_t bytes);
int64_t scriptAllocationLimit();

// Bytes of the text buffers owned by the program's variables: its globals and
// the locals and parameter cells of its script functions.
int64_t scriptOwnedTextBytes(const ScriptMachine* machine);

// A new zero-filled buffer of n bytes that `target` (of `function`'s
// program) will own in place of its current buffer. Null, as a failed
// allocation, when n is 0 or below, when memory runs out, or when the bytes
// the program would own with it (its current buffer given up) pass the
// limit; that refusal is reported once per program.
char* allocateScriptText(ScriptFunction* function, const ScriptVariable* target, int32_t n);

// Frees the buffer `v` gives up on a new assignment when v alone owns it. A
// buffer that another variable of the program still holds (a script
// function's parameter cell, a borrowing variable) is kept for it and freed
// by a later release once no cell holds it, or when the program is cleared;
// a buffer that a shared slot holds (v does not own it) is only let go.
void releaseReplacedText(ScriptFunction* function, ScriptVariable* v);

// A program opens: its refusals are reported again, even when an earlier,
// deleted program had the same address.
void scriptAllocationsProgramOpens(const ScriptMachine* machine);
