// Float statements computed in SSE registers: an assignment of sums,
// differences, products and quotients of int and float cells and literals to
// a plain variable keeps every intermediate value in an XMM register and
// stores only the result, where the cell form stores each one to a
// temporary and loads it again in the next template.
//
// The result is the very value the cell form gives. The cell form computes
// each operation on the FPU and rounds it to a float at its store; for two
// float operands that is the correctly rounded float result (the FPU's wider
// precision is more than twice a float's, so the double rounding of + - * /
// never differs from one rounding), which is what addss, subss, mulss and
// divss give. An int operand enters the FPU exactly; it enters an XMM register
// exactly only while its magnitude is at most 2^24, so each int operand is
// tested when the code runs and one outside that range takes the slow side:
// the statement's cell form, emitted after the held code, which starts again
// from the cells (nothing has been stored yet). An int target gets the
// truncation of the cell form's fisttp (cvttss2si, the same value for every
// input, 0x80000000 for NaN and values out of range).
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
// operator `=`) in the held form, with the cell form as its slow side when an
// int operand is read. Returns the end offset, or -1 (nothing usable written,
// the buffer unchanged otherwise) when the line has no held form or the code
// does not fit; the caller then emits the cell form.
int emitAssignHeld(ScriptFunction* function, ScriptLine* line, JitBuffer* buffer, int offset,
                   ScriptExprNode* value);
// The same for a value into the next free float temporary (the cell form's
// emitFloatExprCells without a line), whose counter then moves past it.
int emitValueHeld(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptExprNode* value);
