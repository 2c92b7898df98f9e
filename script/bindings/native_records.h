// What the binding table knows of each native record besides its signature:
// its family, slot, the record whose routine it shares, the stub marks, and
// whether a body is built for it. Read by the tests and kru-natives.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

enum NativeSlot : char {
    kSlotInt = 'I',
    kSlotFloat = 'F',
    kSlotProgram = 'P',
};

enum NativeStub : uint8_t {
    kNotStub = 0,
    kStubZero = 1,      // returns int 0
    kStubOne = 2,       // returns int 1
    kStubOneFloat = 3,  // returns float 1.0
};

struct NativeRecordInfo {
    const char* family;      // the first word of the name, as the lists group them
    const char* signature;
    char slot;               // NativeSlot
    int16_t owner;           // index of the first record with this record's routine (itself when alone)
    uint8_t secondRecord;    // 1: second record of a name, never reached by name
    uint8_t stub;            // NativeStub
    const char* paramCodes;  // one letter per parameter (i f v m p s; s is char *), "..." when variadic
    ScriptIntRoutine intPlaceholder;  // the placeholder of the owner, in the slot the record fills
    ScriptFloatRoutine floatPlaceholder;
    ScriptProgramRoutine programPlaceholder;
};

// Record `index` of the natives run (0..2975); null outside.
const NativeRecordInfo* nativeRecordInfo(int index);

// After registerScriptBindings: the file under script/natives/ whose body
// serves the record, or null when the record runs its placeholder.
const char* nativeRecordBodyFile(int index);

// Environment variable that makes the first call of a placeholder end the
// program, and the exit code it ends with.
constexpr const char* kStrictNativesVariable = "KRU_STRICT_NATIVES";
constexpr int kStrictNativesExitCode = 86;

// What every placeholder does: at the first call of a native that is not
// built, writes "native not built: <signature>" to standard error; with
// KRU_STRICT_NATIVES=1 then ends the program with exit code 86. Later calls
// only return. `index` outside the natives run is ignored.
void reportNativeNotBuilt(int index);
