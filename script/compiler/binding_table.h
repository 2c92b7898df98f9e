// The binding-table record format: the kinds, sizes and records that linking
// and the runtime read of the table a program is linked against. The engine's
// own table (bindings/) fills records of this format; the compiler and
// the runtime only ever reach it through the table given to linkScriptProgram.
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
    const char* text;  // global name, or native signature
    int32_t* intVar;
    float* floatVar;
    ScriptIntRoutine intRoutine;          // int result
    ScriptFloatRoutine floatRoutine;      // float result
    ScriptProgramRoutine programRoutine;  // int result, also given the calling program
};

// Sizes of the two runs (each followed by one end record).
constexpr int kScriptGlobalCount = 200;  // record 0 is the reserved empty name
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
