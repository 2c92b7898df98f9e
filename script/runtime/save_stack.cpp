// Recursion save stack: push and pop one level of a function's locals and
// parameter cells.
#include "script/runtime/save_stack.h"

#include <cstddef>
#include <cstring>

#include "script/compiler/script_machine.h"
#include "script/runtime/run_error.h"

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

int pushRecursionFrame(ScriptFunction* f)
{
    if (!f) return 0;
    int d = f->recursionDepth;
    bool haveLocals = f->localCount <= 0 || f->recursionLocals;
    bool haveParams = f->paramCount <= 0 || f->recursionParams;
    if (d < 0 || d >= kScriptRecursionDepth || !haveLocals || !haveParams) {
        scriptRunError(kRecursionTooDeepMessage, f->name);  // refused: no level to save into
        return 0;
    }
    int nl = f->localCount < kScriptMaxVariables ? f->localCount : kScriptMaxVariables;
    int np = f->paramCount < kScriptMaxParams ? f->paramCount : kScriptMaxParams;
    for (int k = 0; k < nl; ++k) {
        const ScriptVariable& local = f->locals[k];
        ScriptVariable& saved = f->recursionLocals[k + f->localCount * d].cell;
        saved.intValue = local.intValue;
        saved.floatValue = local.floatValue;
        if (local.type == kVarIntArray || local.type == kVarFloatArray || local.type == kVarStruct)
            copyContents(saved, local);  // text locals keep only the two values
    }
    for (int k = 0; k < np; ++k) f->recursionParams[k + f->paramCount * d] = f->params[k];
    f->recursionDepth = d + 1;
    return 1;
}

int popRecursionFrame(ScriptFunction* f)
{
    if (!f) return 0;
    if (f->recursionDepth <= 0) return f->recursionDepth;
    int d = f->recursionDepth - 1;
    if (d >= kScriptRecursionDepth) d = kScriptRecursionDepth - 1;  // never read past the levels
    f->recursionDepth = d;
    int nl = f->localCount < kScriptMaxVariables ? f->localCount : kScriptMaxVariables;
    int np = f->paramCount < kScriptMaxParams ? f->paramCount : kScriptMaxParams;
    if (f->recursionLocals)
        for (int k = 0; k < nl; ++k) {
            ScriptVariable& local = f->locals[k];
            const ScriptVariable& saved = f->recursionLocals[k + f->localCount * d].cell;
            local.intValue = saved.intValue;
            local.floatValue = saved.floatValue;
            if (saved.type == kVarIntArray || saved.type == kVarFloatArray || saved.type == kVarStruct)
                copyContents(local, saved);
        }
    if (f->recursionParams)
        for (int k = 0; k < np; ++k) f->params[k] = f->recursionParams[k + f->paramCount * d];
    return d;
}
