// Script binding table: the one process-wide table through which compiled
// scripts reach the engine, 200 globals then 2,976 native routine records.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"  // ScriptVariable, ScriptMachine, routine types

// Record kinds.
constexpr int32_t kBindingIntGlobal = 1;
constexpr int32_t kBindingFloatGlobal = 2;
constexpr int32_t kBindingNative = 5;
constexpr int32_t kBindingEnd = -1;

// One record. A global sets exactly one of intVar (kind 1) and floatVar
// (kind 2); a native (kind 5) sets exactly one routine; an end record
// (kind -1) sets nothing.
struct ScriptBinding {
    int32_t kind;
    const char* text;                     // global name, or native signature
    int32_t* intVar;
    float* floatVar;
    ScriptIntRoutine intRoutine;          // int result
    ScriptFloatRoutine floatRoutine;      // float result
    ScriptProgramRoutine programRoutine;  // int result, also given the calling program
};

// Sizes of the two runs (each followed by one end record).
constexpr int kScriptGlobalCount = 200;    // record 0 is the reserved empty name
constexpr int kScriptNativeCount = 2976;
constexpr int kScriptNativeRunStart = kScriptGlobalCount + 1;  // first native record
constexpr int kScriptBindingRecordCount = kScriptGlobalCount + 1 + kScriptNativeCount + 1;
constexpr int kScriptSignatureMaxLength = 511;
// Room after the natives' end record, so that a tool can link against a copy
// of the table with a few natives of its own appended.
constexpr int kScriptBindingSpareRecords = 16;

// The table: one contiguous array of records, globals run first. A pointer
// to the table is a pointer to its record 0.
struct ScriptBindingTable {
    ScriptBinding records[kScriptBindingRecordCount + kScriptBindingSpareRecords];
};

// The second table given at link: kind and name pairs, closed by kind -1.
// The engine's holds only the end record.
struct ScriptBindingExtra {
    int32_t kind;
    const char* name;
};
struct ScriptBindingExtraTable {
    ScriptBindingExtra records[1];
};

// Fills the table. Called once, explicitly, by the start-up sequence before
// anything compiles; further calls do nothing. Safe from several threads.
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
