// Script binding table: the one process-wide table through which compiled
// scripts reach the engine, 200 globals then 2,976 native routine records.
#pragma once

#include "script/compiler/binding_table.h"  // the record format, shared with linking and the runtime

// Fills the table and installs the runtime hooks the natives serve
// (installNativeHooks). Called once, explicitly, by the start-up sequence
// before anything compiles; further calls do nothing. Safe from several threads.
void registerScriptBindings();

// The process-wide tables; the binding table registers itself first when needed.
ScriptBindingTable* scriptBindingTable();
ScriptBindingExtraTable* scriptBindingExtraTable();

// Record `index` of the whole table; null outside 0..kScriptBindingRecordCount-1.
const ScriptBinding* scriptBindingAt(int index);
// Global `index` (0..199) and native `index` (0..2975) by run; null outside.
const ScriptBinding* scriptGlobalAt(int index);
const ScriptBinding* scriptNativeAt(int index);

// Index in the globals run of the first global named `name` (case-sensitive,
// whole name; the reserved record 0 never matches); -1 when none.
int findScriptGlobal(const char* name);
// Index in the natives run of the first native whose name is `name`; -1 when none.
int findScriptNative(const char* name);
