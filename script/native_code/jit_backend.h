// Native code back end: machine-code fragments for assignment lines, conditions
// and call statements, merged into runs of consecutive lines and gathered
// into one executable block per function. Selected when useOpListInterpreter
// is 0 before the first compile; the templates and expression emitters it
// builds from are in jit_templates.h and jit_emit.h.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"
#include "script/trees/run_error.h"

struct ScriptExprNode;

// The working buffers of one line's code are in jit_emit.h (assignment and
// call fragments 16,384 bytes, conditions 8,192). A wrapped fragment is built in
// kJitWrapBufferSize bytes; a fragment's length, its final return byte and the
// wrap bytes included, stays within kJitMaxFragmentLength (a merge that would
// pass it starts a new fragment instead).
constexpr int kJitWrapBufferSize = 32768;
constexpr int kJitMaxFragmentLength = 32767;
// emitArrayStore's buffer: both fragment bodies and one store template.
constexpr int kJitStoreBufferSize = 2 * 16384 + 1024;

// Element and field stores are preceded by a bounds guard: the index (read
// from its cell, or in EAX from the index fragment) is compared with the
// target's element count; outside it the index error is raised and the store
// skipped. Its length in bytes:
constexpr int kJitStoreGuardCellBytes = 45;
constexpr int kJitStoreGuardEaxBytes = 36;

// Operators of emitArrayStore.
constexpr int kJitStoreSet = 0;
constexpr int kJitStoreAdd = 1;
constexpr int kJitStoreSub = 2;

// The temporaries' counters back to 0 (before each expression).
void resetJitTemps(ScriptFunction* function);
// `size` bytes for the line's fragment / index fragment, its length recorded, the
// counters reset. The old pointer is not freed: callers free it first.
void allocLineFragment(ScriptFunction* function, ScriptLine* line, int size);
void allocLineIndexFragment(ScriptFunction* function, ScriptLine* line, int size);
// Wraps a heap fragment (whose last byte is its return byte) as
// sub rsp,16 / body / add rsp,16 / ret, which keeps the stack 16-byte aligned
// at the calls the templates make; the old fragment is freed, the length grows
// by 8. A fragment that would not fit the wrap buffer is left as it is.
void wrapJitFragment(void** fragment, int32_t* length);

// An assignment line (TYPE_OPERATION) after both trees were annotated: the target's
// level and stack flag as annotateExpr left them; the function's nativeLevel
// and stackFormAllowed are those of the value tree.
void compileOperationLine(ScriptFunction* function, int lineIndex, ScriptLine* line, int targetLevel, int targetStack);
// The whole code of an array-element assignment into `buffer` (at least
// kJitStoreBufferSize bytes) from the line's value and index fragments and one
// store template; 0 when the target has no store template.
int emitArrayStore(ScriptFunction* function, ScriptLine* line, uint8_t* buffer, int op, int trailing);
// A vector statement line (its value tree in exprA, its target in exprC,
// see jit_value_statements.h): its fragment, when it has a form the back
// end covers; the line stays TYPE_OPERATION with its vector-statement
// closure, which runs the fragment, and ends the run of lines.
void compileValueLine(ScriptFunction* function, int lineIndex, ScriptLine* line);
// A call statement of a native or of a script function whose arguments can
// all be compiled: the argument set-up (and for a native the call) as the
// line's fragment. `function` and `caller` are the compiling function.
void compileCallLine(ScriptFunction* function, int lineIndex, ScriptLine* line, ScriptFunction* caller,
                     ScriptFunction* callee, ScriptExprNode* arguments);
// Whether a call statement of `callee` with these argument nodes may be
// compiled (no text argument, structure arguments plain variables, number
// arguments compilable).
bool callLineCompilable(ScriptFunction* function, ScriptFunction* callee, ScriptExprNode* arguments);
// A condition line (TYPE_CONDITION) that qualifies: its fragment; the line becomes
// TYPE_CONDITIONCODE. False (the line unchanged) when no code was made.
bool compileConditionLine(ScriptFunction* function, ScriptLine* line);

// After the last line: wraps every fragment, packs them into the function's
// code block (read-write while it is filled, then read-execute) and points
// the lines at their copies. No fragment: no block.
void gatherJitFragments(ScriptFunction* function);
// Releases the code block and every fragment still on the heap (a compile that
// ended early); the line fields become null.
void releaseJitCode(ScriptFunction* function);

// Closure entry (0..79) of an assignment line compiled on the native path.
int chooseJitClosureIndex(const ScriptLine* line);

// Gives the compile driver this back end's entries (setNativeCodeBackEnd).
void installNativeCodeBackEnd();

// Calls a fragment (a plain function without arguments; its result in EAX).
inline int32_t callJitFragment(const void* fragment)
{
    using FragmentRoutine = int32_t (*)();
    return fragment != nullptr ? reinterpret_cast<FragmentRoutine>(const_cast<void*>(fragment))() : 0;
}

// A fast for loop whose body is one run of lines (a TYPE_OPGENERATED line
// with its merged lines) also has loop code, in the body line's index
// fragment: called with the loop variable's cell, the limit's cell and the
// step, it runs the body, adds the step and compares with the limit, as
// the loop's next line does, until the loop ends (1) or, before a step, a run
// error is pending or the function has a progress routine (0: the variable
// has been stepped and the body's next run is the line loop's). Where the
// body calls no native, what its inline storage tests read from their cells
// is read once before the loop (see hoistJitStorageTests).
using JitLoopRoutine = int32_t (*)(int32_t* variable, const int32_t* limit, int32_t step);
inline bool callJitLoop(const void* loop, int32_t* variable, const int32_t* limit, int32_t step)
{
    return reinterpret_cast<JitLoopRoutine>(const_cast<void*>(loop))(variable, limit, step) != 0;
}

// The line loop's calls follow the op lists' pending-error rule: while a run
// error is pending a statement fragment runs nothing and a condition fragment
// answers 255 (true), as interpretOpsBool does.
inline void runJitStatement(const void* fragment)
{
    if (!runErrorPending()) callJitFragment(fragment);
}
inline int32_t runJitCondition(const void* fragment) { return runErrorPending() ? 255 : callJitFragment(fragment); }
