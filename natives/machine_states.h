// Reading a machine-state file into the globals of a program, as the
// machine-state natives do, for callers outside a script (the fuzz target).
#pragma once

#include <cstdint>

#include "natives/file_table.h"
#include "script/compiler/script_machine.h"

enum class MachineStateForm { Plain, Zlib };

// Reads the open file into the globals of `function`'s program, leaving out
// the globals named in the ";" list `skipped` (null: none). Returns 0, -1
// (a size differed) or 666 (an entry not restored, or the file broke off).
int32_t readMachineStateInto(ScriptFile* file, ScriptFunction* function, MachineStateForm form, const char* skipped);
// The same over a zlib stream in memory (the memory natives' form): 0 for a
// stream shorter than its count or with a count below 1.
int32_t readMachineStateMemory(const uint8_t* bytes, int64_t length, ScriptFunction* function, const char* skipped);
