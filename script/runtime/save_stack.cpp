// Recursion save stack: the out-of-line parts of a push and a pop of one
// level (the refusal, the locals with their array contents).
#include "script/runtime/save_stack.h"

#include <cstddef>
#include <cstring>

#include "script/compiler/script_machine.h"
#include "script/trees/run_error.h"

const char* const kRecursionTooDeepMessage = "Recursion deeper than 256 levels.";

// Bytes of array contents a cell holds: int and float arrays 4 per element,
// character arrays and structure values `count` bytes.
static size_t savedBytes(const ScriptVariable& v)
{
    if (v.count <= 0) return 0;
    if (v.type == kVarIntArray || v.type == kVarFloatArray)
        return (size_t)v.count * (size_t)(v.rowLength > 0 ? v.rowLength : 1) * 4;
    if (v.type == kVarStruct) return (size_t)v.count;
    return 0;
}

static void* contents(const ScriptVariable& v)
{
    return v.type == kVarFloatArray ? (void*)v.floatData : (void*)v.intData;
}

// Copies array contents between a local and its saved copy, never more than
// either buffer holds.
static void copyContents(const ScriptVariable& to, const ScriptVariable& from)
{
    size_t a = savedBytes(to), b = savedBytes(from);
    size_t n = a < b ? a : b;
    void* dst = contents(to);
    const void* src = contents(from);
    if (n && dst && src && dst != src) std::memcpy(dst, src, n);
}

int refuseRecursionFrame(ScriptFunction* f)
{
    scriptRunError(kRecursionTooDeepMessage, f->name);
    return 0;
}

void saveRecursionLocals(ScriptFunction* f, int level)
{
    const int nl = f->localCount < kScriptMaxVariables ? f->localCount : kScriptMaxVariables;
    for (int k = 0; k < nl; ++k) {
        const ScriptVariable& local = f->locals[k];
        ScriptVariable& saved = f->recursionLocals[k + f->localCount * level].cell;
        saved.intValue = local.intValue;
        saved.floatValue = local.floatValue;
        if (local.type == kVarIntArray || local.type == kVarFloatArray || local.type == kVarStruct)
            copyContents(saved, local);  // text locals keep only the two values
    }
}

void restoreRecursionLocals(ScriptFunction* f, int level)
{
    const int nl = f->localCount < kScriptMaxVariables ? f->localCount : kScriptMaxVariables;
    for (int k = 0; k < nl; ++k) {
        ScriptVariable& local = f->locals[k];
        const ScriptVariable& saved = f->recursionLocals[k + f->localCount * level].cell;
        local.intValue = saved.intValue;
        local.floatValue = saved.floatValue;
        if (saved.type == kVarIntArray || saved.type == kVarFloatArray || saved.type == kVarStruct)
            copyContents(local, saved);
    }
}
