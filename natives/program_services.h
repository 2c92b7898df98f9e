// State of the program-service natives that other natives read: the
// function that takes over package switching and the rule tables of the
// text scripts (conditions and numbered actions).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "script/compiler/script_machine.h"

// Set by setExecuteKRU; null until then or after an unknown name. While it
// is set, executeKRU stores the requested package name and runs it instead
// of switching packages.
extern ScriptFunction* packageSwitchHandler;

// Filled by addCondition and addAction, emptied by resetConditions and
// resetActions, read by the rule-line tests.
extern std::vector<std::string> ruleConditions;
extern std::vector<std::pair<std::string, int>> ruleActions;

// Lets go of every record of `machine` kept here (the machine is closing).
void forgetProgramServicesOf(ScriptMachine* machine);
