// Float statements of the cell form computed in SSE registers. Where a line
// cannot take the FPU stack form (its tree is deeper than the stack form
// allows), the cell form stores each step of an expression to a temporary
// and loads it again in the next template. An assignment of sums,
// differences, products and quotients of int and float cells and literals to
// a plain variable (or a value an element store takes) instead keeps every
// intermediate value in an XMM register and stores only the result.
//
// The result is the very value the cell form gives; where it might not be, a
// test in the code sends the statement to its slow side, the cell form of
// the same statement, emitted after the held code, which starts again from
// the cells (nothing has been stored yet). For two float operands the FPU's
// result rounded to a float at its store is the correctly rounded float
// result (its precision is more than twice a float's, so the double rounding
// of + - * / never differs from one rounding), which is what addss, subss,
// mulss and divss give. An int enters the FPU exactly but an XMM register
// only while its magnitude is at most 2^24: each int operand is tested when
// the code runs and one past that takes the slow side. So does a NaN result
// (where two NaNs meet, the FPU keeps the one with the larger significand,
// SSE the first). An int target gets the truncation of the cell form's
// fisttp (cvttss2si: the same value for every input).
//
// The stack form is not held this way: it keeps the FPU's wider value from
// one step to the next, which no SSE float operation gives.
//
// Only RAX and XMM0..XMM7 change; the FPU stack is not touched.
#pragma once

#include "script/compiler/script_machine.h"
#include "script/native_code/jit_emit.h"

struct ScriptExprNode;

// Whether `value` (the line's value tree) has the held form: its nodes are
// int and float cells, literals (an int literal of magnitude at most 2^24),
// sums, products, quotients and difference chains, at least one operation,
// and it needs at most eight registers.
bool jitHeldFloatForm(const ScriptExprNode* value);

// Code of the line `value = ...` (a plain int or float variable target, the
// operator `=`) in the held form, with the cell form as its slow side. Returns the end offset, or -1 (nothing usable
// written, the buffer unchanged otherwise) when the line has no held form or the code does not fit; the caller then
// emits the cell form.
int emitAssignHeld(ScriptFunction* function, ScriptLine* line, JitBuffer* buffer, int offset, ScriptExprNode* value);
// The same for a value into the next free float temporary (the cell form's
// emitFloatExprCells without a line), whose counter then moves past it.
int emitValueHeld(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptExprNode* value);
