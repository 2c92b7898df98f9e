// What the binding table knows of each native record besides its signature:
// its family, slot, the record whose routine it shares, the constant-stub
// marks, and whether a body is built for it; and what registration reports of
// the built bodies. Read by the tests and kru-natives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/compiler/script_machine.h"

struct NativeFamily;

enum NativeSlot : char {
    kSlotInt = 'I',
    kSlotFloat = 'F',
    kSlotProgram = 'P',
};

// Constant stubs: records whose routine only returns a constant.
enum NativeStub : uint8_t {
    kNotStub = 0,
    kStubZero = 1,      // returns int 0
    kStubOne = 2,       // returns int 1
    kStubOneFloat = 3,  // returns float 1.0
};

struct NativeRecordInfo {
    const char* family;  // the first word of the name, as the lists group them
    const char* signature;
    char slot;                        // NativeSlot
    int16_t owner;                    // index of the first record with this record's routine (itself when alone)
    uint8_t secondRecord;             // 1: second record of a name, never reached by name
    uint8_t stub;                     // NativeStub: the constant a constant stub returns
    const char* paramCodes;           // one letter per parameter (i f v m p s; s is char *), "..." when variadic
    ScriptIntRoutine intPlaceholder;  // the fallback of the record's slot (returns 0), in the slot it fills
    ScriptFloatRoutine floatPlaceholder;
    ScriptProgramRoutine programPlaceholder;
};

// Record `index` of the natives run (0..2975); null outside.
const NativeRecordInfo* nativeRecordInfo(int index);

// After registerScriptBindings: the file under natives/ whose body
// serves the record, or null when the record runs its fallback.
const char* nativeRecordBodyFile(int index);

// What a record runs, as kru-natives reports it: a built body, a constant
// stub (a body that only returns a constant, for a record marked as one), or
// the fallback of its slot. 0 for an index outside the natives run.
enum NativeRecordStatus : uint8_t {
    kNativeBuilt = 1,
    kNativeConstantStub = 2,
    kNativePlaceholder = 3,
};
NativeRecordStatus nativeRecordStatus(int index);

// A built body that registration cannot bind as written.
enum NativeBodyProblemKind : uint8_t {
    kNativeBodyMatchesNoRecord = 1,  // its signature is no record's (a typo leaves the record its fallback)
    kNativeBodyWrongSlot = 2,        // it fills another slot than its record's (or none, or two)
    kNativeBodyConflicts = 3,        // another body with another routine serves the same routine's records
};
struct NativeBodyProblem {
    uint8_t kind;           // NativeBodyProblemKind
    const char* file;       // the family file of the body
    const char* signature;  // the body's signature
};

// What registration finds of the bodies of `families` against the native
// records: every body it cannot bind, once per signature and kind. Empty when
// every body binds. Registration runs the same check over nativeFamilies()
// and, in debug builds, writes each problem to standard error at start-up
// (a body in the wrong slot in every build).
std::vector<NativeBodyProblem> checkNativeBodies(const NativeFamily* const* families, int count);
// The message of a problem, e.g. "native body matches no record, left
// unbound: int netsnd() (natives/network.cpp)".
std::string nativeBodyProblemText(const NativeBodyProblem& problem);
