// Linking a parsed program against a binding table.
#include "script/compiler/script_link.h"

bool linkScriptProgram(ScriptMachine* machine, ScriptBindingTable*, ScriptBindingExtraTable*)
{
    return machine && machine->loopFunction;
}
