// Linking a parsed program: name clashes with the binding table's script
// globals, the entry functions, every native record registered as a callable
// function, the shared tables wired into every function, the function table,
// the compile of every function and the globals' start values.
#pragma once

#include "script/compiler/script_machine.h"

struct ScriptBinding;
struct ScriptBindingTable;
struct ScriptBindingExtraTable;

// True when the machine has a LOOP() function. Messages go to the compile
// message list; none of them stops the link. Runs once per machine.
bool linkScriptProgram(ScriptMachine* machine, ScriptBindingTable* table, ScriptBindingExtraTable* extra);

// The function record the link makes for native binding `record`: its name,
// its parameter cells from the signature ("..." for a variadic routine), its
// routine, and the structure tables its "struct " parameters are looked up in
// (read only for a signature that holds "struct "). Not yet in any list.
ScriptFunction* newNativeFunctionRecord(const ScriptBinding& record, ScriptStructDef* structDefs, int32_t* structCount);
