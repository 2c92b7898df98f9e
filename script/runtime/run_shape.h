// How a run of a script function starts, worked out once from its lines and
// cells (ScriptFunction::runShape) so that the run entries and the recursive
// call do not test them again at every call.
#pragma once

#include <atomic>
#include <cstdint>

#include "script/compiler/script_machine.h"

constexpr uint8_t kShapeKnown = 1;
// The first line is the return line (runReturnLine).
constexpr uint8_t kShapeReturnLine = 2;
// A guarded return: a fast comparison line, then return lines on both sides.
constexpr uint8_t kShapeGuardedReturn = 4;
// ... whose comparison reads two cells and calls nothing.
constexpr uint8_t kShapeCellTest = 8;
// No locals, not variadic, at most four parameters that are all int or float
// cells: a recursive call saves only their values, in the caller's C++
// frame (ValueRecursionFrame). Such a cell keeps its type for good (see
// savesValuesOnly), so the answer holds as long as the function's lines.
constexpr uint8_t kShapeValueFrame = 16;
// ... with kShapeGuardedReturn, kShapeCellTest and kShapeValueFrame: each of
// the two return lines gives a cell, or the sum of two operands that are
// cells or recursive call nodes (return n; return f(n - 1) + f(n - 2);).
// The float entry's run of such a function evaluates that sum itself and
// makes a call of the function to itself straight from it.
constexpr uint8_t kShapeSelfSum = 32;
// ... and each argument of those calls is, for an int parameter cell, a cell
// or the sum or difference of two int cells (n - 1), for a float one a cell,
// with no more arguments than parameters: the binding reads them in place.
constexpr uint8_t kShapeCellArguments = 64;
// ... with kShapeReturnLine: no locals, not variadic, and the return line's
// value reads cells only and calls nothing (isCellOperation, expr_eval.h).
// evalCallFloat makes a call node's call of such a function in its own
// frame (run_script.cpp).
constexpr uint8_t kShapeCellReturn = 128;

// Works the shape out from the function's lines and cells and keeps it.
uint8_t findRunShape(ScriptFunction* function);

inline uint8_t runShapeOf(ScriptFunction* function)
{
    const uint8_t shape = std::atomic_ref<uint8_t>(function->runShape).load(std::memory_order_relaxed);
    if (shape != 0) [[likely]]
        return shape;
    return findRunShape(function);
}

// Makes the function work its shape out again at its next run: its lines
// were made again or released. The compile and the release of a function's
// code do it; code that makes or changes lines by hand must do it too.
inline void forgetRunShape(ScriptFunction* function)
{
    std::atomic_ref<uint8_t>(function->runShape).store(0, std::memory_order_relaxed);
}
