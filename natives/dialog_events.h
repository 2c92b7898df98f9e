// What the dialog, menu and toolbar natives share of the event lists: adding
// a record for a function of the running program (at most 512 per list),
// running a record's function by its name, and forgetting the records of a
// closing program.
#pragma once

#include <vector>

#include "script/compiler/script_machine.h"
#include "ui/dialogs.h"

constexpr int kEventListCapacity = 512;
constexpr const char* kMessageBoxHandler = "MessageBoxHandlingEvents";

// Appends (number, id, function) to the list when `function` names a
// function of the caller's program and the list holds fewer than 512
// records: 0, or -1 when nothing was added.
int addProgramEvent(std::vector<DialogEvent>& list, ScriptFunction* caller, int number, int id, const char* function);
// Marks the list's last record as the machine's.
void tagLastDialogEvent(std::vector<DialogEvent>& list, ScriptMachine* machine);
// Runs the function of that name in the caller's program without arguments,
// MESSAGE_ID set from the toolkit's id first: false when there is none.
bool runEventFunction(ScriptFunction* caller, const char* function);
// The function "int functionToolbar(char *sfn)" names; nothing calls it.
extern ScriptFunction* toolbarFunction;

// Drops every record of the four lists that the machine registered.
void forgetDialogEventsOf(ScriptMachine* machine);
