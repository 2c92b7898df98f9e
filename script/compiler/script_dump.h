// Text dump of a parsed machine: structures with their entries and offsets,
// globals with type, counts and initial values, functions with their lines.
#pragma once

#include <string>

#include "script/compiler/script_machine.h"

std::string dumpScriptMachine(const ScriptMachine* machine);
std::string dumpScriptFunction(const ScriptFunction* function);
