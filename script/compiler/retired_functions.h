// Taking one function out of a linked program while the others keep their
// numbers (the deleteFunc native).
#pragma once

#include "script/compiler/script_machine.h"

// The script function of the lowest table entry named `name`; null for none.
ScriptFunction* firstScriptFunctionEntry(ScriptMachine* machine, const char* name);
// Takes `function` out of the program while compiled code keeps running:
// its table entry becomes empty and its name "", so calls by number and
// lookups by name find nothing, and every other function keeps its number
// (compiled calls name their callees by number). The record stays in the
// function list, freed with the machine, since hooks and registrations may
// still hold it. 1, or 0 when the function is in no table entry.
int retireScriptFunction(ScriptMachine* machine, ScriptFunction* function);
