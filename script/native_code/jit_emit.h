// Native expression and condition emitters: they walk annotated expression
// trees and write template sequences into a caller's buffer.
//
// Every walker takes the buffer and an offset and returns the new end offset.
// Writes never pass the buffer's capacity: when the code would not fit, or an
// expression needs more than kJitTempCells cells of one kind, nothing more is
// written, `failed` is set and the code written so far must not be used.
//
// Sizes for callers: one template is at most kJitMaxTemplateBytes bytes of
// code. A node emits at most kJitMaxNodeBytes bytes of its own (its operands'
// code comes on top), so a tree of n nodes needs at most n * kJitMaxNodeBytes
// bytes; a call node also emits its arguments (each argument's tree plus one
// template, or four constant stores for a structure argument) and its call.
//
// Element reads with a run-time index run behind a bounds guard (about 70
// bytes, counted in kJitMaxNodeBytes): an index outside the array's elements
// (or, where the count is not known when compiling, a negative or absurd one)
// reads 0 and raises the index error of the run instead of reading outside.
// A constant index outside the array is not compiled at all in the stack form.
//
// Temporaries: float cell form results go to the float temporary that was next
// free at entry (or to the float target of the line), int form results to the
// next free int temporary, condition results to the next free byte of
// boolTemps. Counters return to one past the node's own cell when it is done
// (in the stack form, and for conditions, to their value at entry); a call
// inside an expression keeps the pending temporaries (the argument code does
// not reset the counters).
//
// A missing tree is reported as "missspelling of definitions" and emits
// nothing (the buffer fails); so do constructs without a native form (tan in
// the stack form, elements of engine globals, natives taking the program).
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"
#include "script/native_code/jit_templates.h"

struct ScriptExprNode;

constexpr int kJitTempCells = 128;  // cells of each kind per function
constexpr int kJitMaxTemplateBytes = 256;
constexpr int kJitMaxNodeBytes = 4 * kJitMaxTemplateBytes;
constexpr int kJitFragmentBufferSize = 16384;  // assignment and call fragments
constexpr int kJitConditionBufferSize = 8192;

// Elements whose storage can change while the program runs: before the
// guard's compare, emitStorageIndexCall writes (into `out`, at most
// kJitStorageIndexCallBytes) code that turns the index in EAX into -1 unless
// it lies inside what the cell holds when the code runs: the bytes of a text
// (jitTextIndex), or with `words` the 4-byte elements of the array an int or
// float parameter cell is bound to (jitArrayIndex). The common case is tested
// inline from the cell as it is then (a text with a capacity, a
// one-dimensional int or float array with a count): an index below the count
// goes on unchanged with no call; any other index or cell takes the call,
// which decides. Every register but RAX is kept.
constexpr int kJitStorageIndexCallBytes = 98;
int32_t jitTextIndex(const ScriptVariable* text, int32_t index);
int32_t jitArrayIndex(const ScriptVariable* cell, int32_t index);
// `slowStart`, when given, receives the offset of the slow side (the bytes
// before it are the inline test).
int emitStorageIndexCall(uint8_t* out, const ScriptVariable* cell, bool words, int* slowStart = nullptr);

// Bounds held through a loop. Inside a loop whose body cannot change what a
// cell holds (no native is called), the inline test's reading of the cell
// can be done once before the loop: emitHoistedBound writes code (at most
// kJitHoistedBoundBytes) that leaves in a register the count the inline test
// would accept, 0 when the cell's shape takes the call; hoistJitStorageTests
// rewrites each storage test of the cell in a body into a compare of the
// index with that register, the slow side (the call, which decides) kept
// for any index at or past it. findJitStorageTests lists the distinct cells
// whose tests a body holds (all of them counted, at most `capacity` stored).
enum class JitBoundRegister { r12d, r13d, ebp };
constexpr int kJitHoistedBoundBytes = 48;
struct JitStorageCell {
    const ScriptVariable* cell;
    bool words;
};
int findJitStorageTests(const uint8_t* code, int length, JitStorageCell* cells, int capacity);
int hoistJitStorageTests(uint8_t* code, int length, JitStorageCell cell, JitBoundRegister reg);
int emitHoistedBound(uint8_t* out, JitStorageCell cell, JitBoundRegister reg);

// Calls of natives this thread's emitters have written so far: a back end
// reads it before and after a line to know whether the line calls one.
uint64_t jitNativeCallsEmitted();

// While code is emitted in order, the buffer remembers an int cell whose value
// EAX still holds: the last template ended by storing EAX there (every path
// through it does) and nothing was written since. A template or a guard that
// starts by loading that cell into EAX at that offset is written without the
// load. Only the 32 bits of a cell are held, never an FPU value, so no result
// changes; every path that joins there (a guard's fault side) leaves EAX
// equal to the cell too.
struct JitBuffer {
    uint8_t* bytes;
    int32_t capacity;
    bool failed;             // the code did not fit, or a construct could not be emitted
    int32_t eaxHeldAt = -1;  // the offset up to which EAX holds the cell
    uint64_t eaxCell = 0;    // that cell's address
};

// Float cell form. `line` is given only at the root of an assignment: a float
// variable target (the line's exprC with a float cell) then receives the
// result directly.
int emitFloatExprCells(ScriptFunction* function, ScriptLine* line, JitBuffer* buffer, int offset, ScriptExprNode* node);
// Int cell form (index expressions); the result is in the int temporary that
// was next free at entry.
int emitIntExprCells(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptExprNode* node);
// Stack form: the value is left on top of the FPU stack.
int emitFloatExprStack(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptExprNode* node);
// Code computing `value` and storing it into the line's plain int or float
// variable target (exprC with a direct cell); cell form or stack form.
int emitAssignCells(ScriptFunction* function, ScriptLine* line, JitBuffer* buffer, int offset, ScriptExprNode* value);
int emitAssignStack(ScriptFunction* function, ScriptLine* line, JitBuffer* buffer, int offset, ScriptExprNode* value);
// Condition code: the result byte goes to the next free byte of boolTemps. A
// false target of 0 or more marks the top level: the code then ends by loading
// byte 0 of boolTemps into EAX. Nested calls pass -1.
int emitCondition(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptExprNode* node, int falseTarget);
// Code filling the callee's parameter cells from the argument nodes along
// `firstArgument`->link (argument n into cell n).
int emitNativeArguments(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptFunction* callee,
                        ScriptExprNode* firstArgument);
// One call of an int native (result in EAX) or of a float native (result
// pushed on the FPU stack, through the function's nativeScratch.floatResult).
int emitCallIntNative(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptIntRoutine routine,
                      ScriptVariable* cells);
int emitCallFloatNative(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptFloatRoutine routine,
                        ScriptVariable* cells);

// The per-template emitter: copies one template at the offset and patches
// its placeholders in order (see emitJitTemplate). On failure `failed` is set
// and the offset is returned unchanged.
int emitTemplate(ScriptFunction* function, JitBuffer* buffer, int offset, const JitTemplate& tpl,
                 std::initializer_list<JitValue> values);
