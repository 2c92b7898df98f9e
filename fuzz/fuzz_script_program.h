// A script program compiled and linked once for a fuzz target whose inputs
// are read into its globals: its LOOP function, through which the readers
// reach the machine.
#pragma once

#include "bindings/script_bindings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/run_script.h"

inline ScriptFunction* compileFuzzProgram(const char* text)
{
    installScriptRuntime();
    registerScriptBindings();
    ScriptMachine* machine = newScriptMachine();
    setCompileReportMode(kCompileReportSilent);
    compileScriptText(machine, text);
    linkScriptProgram(machine, scriptBindingTable(), scriptBindingExtraTable());
    clearCompileMessages();
    return machine->loopFunction;
}
