// Recursion save stack: a script function has one set of locals and
// parameter cells, so a call of the function to itself saves them first and
// gets them back after the inner call.
#pragma once

#include "script/compiler/script_machine.h"

// Message raised when a push finds all levels in use.
extern const char* const kRecursionTooDeepMessage;

// Saves the locals' values and array contents and the whole parameter cells at
// level `recursionDepth`, then increments it. Returns 1; returns 0 and saves
// nothing when all 256 levels are in use or the function has no save stack
// (the run error is raised then; the caller must not make the inner call).
inline int pushRecursionFrame(ScriptFunction* f);
// With `recursionDepth` <= 0 does nothing and returns it; otherwise
// decrements it, restores that level and returns the new depth.
inline int popRecursionFrame(ScriptFunction* f);

// ---- the out-of-line parts of a push and a pop ----

// Raises the refusal of a push and returns 0.
int refuseRecursionFrame(ScriptFunction* f);
// Copies the locals into level `level` of the save stack and back.
void saveRecursionLocals(ScriptFunction* f, int level);
void restoreRecursionLocals(ScriptFunction* f, int level);

// An int or float parameter cell of a function that is not variadic keeps
// its type, name and pointers for the whole run: the binding and the
// function's own lines change only its two values (a text call clears its
// text pointer, which such a cell never holds). A push and a pop copy just
// the two values then, as two 4-byte moves: a 16-byte copy of a cell whose
// value a binding has just stored waits for that store. Any other cell
// (text, structure, a host's array cell, every cell of a variadic function,
// whose binding gives the cells their types) is copied whole. Both ends
// decide by the same test, and a cell's answer cannot change between them.
inline bool savesValuesOnly(const ScriptVariable& cell, bool variadic)
{
    return !variadic && (cell.type == kVarInt || cell.type == kVarFloat);
}

// Both are inline: every recursive call makes one push and one pop, and most
// functions that call themselves have a parameter or two and no locals.
inline int pushRecursionFrame(ScriptFunction* f)
{
    if (!f) return 0;
    const int d = f->recursionDepth;
    const int localCount = f->localCount;
    const int paramCount = f->paramCount;
    if (static_cast<unsigned>(d) >= static_cast<unsigned>(kScriptRecursionDepth) ||
        (localCount > 0 && !f->recursionLocals) || (paramCount > 0 && !f->recursionParams)) [[unlikely]]
        return refuseRecursionFrame(f);  // no level to save into
    if (localCount > 0) saveRecursionLocals(f, d);
    if (paramCount > 0) {
        const int n = paramCount < kScriptMaxParams ? paramCount : kScriptMaxParams;
        ScriptVariable* saved = f->recursionParams + paramCount * d;
        const bool variadic = f->variadic != 0;
        for (int k = 0; k < n; ++k) {
            if (savesValuesOnly(f->params[k], variadic)) {
                saved[k].intValue = f->params[k].intValue;
                saved[k].floatValue = f->params[k].floatValue;
            } else {
                saved[k] = f->params[k];
            }
        }
    }
    f->recursionDepth = d + 1;
    return 1;
}

inline int popRecursionFrame(ScriptFunction* f)
{
    if (!f) return 0;
    int d = f->recursionDepth;
    if (d <= 0) return d;
    d = d - 1;
    if (d >= kScriptRecursionDepth) d = kScriptRecursionDepth - 1;  // never read past the levels
    f->recursionDepth = d;
    if (f->localCount > 0 && f->recursionLocals) restoreRecursionLocals(f, d);
    const int paramCount = f->paramCount;
    if (paramCount > 0 && f->recursionParams) {
        const int n = paramCount < kScriptMaxParams ? paramCount : kScriptMaxParams;
        const ScriptVariable* saved = f->recursionParams + paramCount * d;
        const bool variadic = f->variadic != 0;
        for (int k = 0; k < n; ++k) {
            if (savesValuesOnly(f->params[k], variadic)) {
                f->params[k].intValue = saved[k].intValue;
                f->params[k].floatValue = saved[k].floatValue;
            } else {
                f->params[k] = saved[k];
            }
        }
    }
    return d;
}

// A recursive call of a function without locals whose parameters are at most
// kValueFrameParams int or float cells (and that is not variadic) saves only
// the cells' two values, so the level can live in the calling C++ frame
// rather than in the save stack: the push still takes level
// `recursionDepth` and refuses the call when all levels are in use, as
// pushRecursionFrame does, and the pop restores the values and the depth as
// popRecursionFrame does. Nothing reads a level of such a function's save
// stack (only text and structure arguments read the saved copies), so the
// two forms cannot be told apart.
constexpr int kValueFrameParams = 4;

struct ValueRecursionFrame {
    int32_t ints[kValueFrameParams];
    float floats[kValueFrameParams];
    int count = 0;
};

// The push of a function that qualifies (its shape says so: kShapeValueFrame
// in run_shape.h), with the values saved and the level taken; false, with
// nothing done, when all levels are in use (the caller then pushes the save
// stack, which raises the refusal).
inline bool takeValueRecursionFrame(ScriptFunction* f, ValueRecursionFrame* frame)
{
    const int d = f->recursionDepth;
    if (static_cast<unsigned>(d) >= static_cast<unsigned>(kScriptRecursionDepth)) [[unlikely]]
        return false;
    const int paramCount = f->paramCount < kValueFrameParams ? f->paramCount : kValueFrameParams;
    // Unrolled: a loop over one to four cells costs more in its tests than
    // in its moves.
    switch (paramCount) {
    case 4: frame->ints[3] = f->params[3].intValue, frame->floats[3] = f->params[3].floatValue; [[fallthrough]];
    case 3: frame->ints[2] = f->params[2].intValue, frame->floats[2] = f->params[2].floatValue; [[fallthrough]];
    case 2: frame->ints[1] = f->params[1].intValue, frame->floats[1] = f->params[1].floatValue; [[fallthrough]];
    case 1: frame->ints[0] = f->params[0].intValue, frame->floats[0] = f->params[0].floatValue; [[fallthrough]];
    default: break;
    }
    frame->count = paramCount > 0 ? paramCount : 0;
    f->recursionDepth = d + 1;
    return true;
}

// The pop reads only the `count` entries the take wrote; GCC cannot see
// that through the switch and warns of the others where it inlines this.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
inline void popValueRecursionFrame(ScriptFunction* f, const ValueRecursionFrame& frame)
{
    int d = f->recursionDepth;
    if (d <= 0) return;
    d = d - 1;
    if (d >= kScriptRecursionDepth) d = kScriptRecursionDepth - 1;
    f->recursionDepth = d;
    switch (frame.count) {
    case 4: f->params[3].intValue = frame.ints[3], f->params[3].floatValue = frame.floats[3]; [[fallthrough]];
    case 3: f->params[2].intValue = frame.ints[2], f->params[2].floatValue = frame.floats[2]; [[fallthrough]];
    case 2: f->params[1].intValue = frame.ints[1], f->params[1].floatValue = frame.floats[1]; [[fallthrough]];
    case 1: f->params[0].intValue = frame.ints[0], f->params[0].floatValue = frame.floats[0]; [[fallthrough]];
    default: break;
    }
}
#pragma GCC diagnostic pop
