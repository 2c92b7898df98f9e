// The event lists the dialog, menu and toolbar natives share: records
// tagged with the running program, a record's function run by its name,
// and a closing program's records dropped.
#include "natives/dialog_events.h"

#include <cstring>

#include "natives/native_api.h"
#include "scene/engine_globals.h"
#include "script/runtime/run_script.h"

ScriptFunction* toolbarFunction = nullptr;

int addProgramEvent(std::vector<DialogEvent>& list, ScriptFunction* caller, int number, int id, const char* function)
{
    if (!function || !nativeFindFunction(caller, function)) return -1;
    if (list.size() >= size_t(kEventListCapacity)) return -1;
    if (!addDialogEvent(list, number, id, function)) return -1;
    tagLastDialogEvent(list, caller ? caller->machine : nullptr);
    return 0;
}

void tagLastDialogEvent(std::vector<DialogEvent>& list, ScriptMachine* machine)
{
    if (!list.empty()) list.back().program = machine;
}

bool runEventFunction(ScriptFunction* caller, const char* function)
{
    ScriptFunction* f = nativeFindFunction(caller, function);
    if (!f) return false;
    dialogMessageId = messageId;
    // A native of the program (the message box's handler) is called as the
    // program would call it, without arguments.
    if (f->nativeKind == 0) runScriptInt(f, nullptr);
    else if (f->intRoutine) f->intRoutine(f->params);
    else if (f->floatRoutine) f->floatRoutine(f->params);
    else if (f->programRoutine) f->programRoutine(f->params, f->machine);
    return true;
}

void forgetDialogEventsOf(ScriptMachine* machine)
{
    if (!machine) return;
    if (toolbarFunction && toolbarFunction->machine == machine) toolbarFunction = nullptr;
    for (std::vector<DialogEvent>* list : {&dialogEventList, &menuEventList, &contextMenuEventList, &toolbarEventList})
        std::erase_if(*list, [machine](const DialogEvent& e) { return e.program == machine; });
}
