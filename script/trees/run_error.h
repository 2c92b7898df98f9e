// Run-time errors of script code: the one pending error text that stops the
// operation lists, the function it was raised in, and its flag.
#pragma once

#include <atomic>

// Text raised when a script index falls outside its array or table.
extern const char* const kIndexOutOfBoundsMessage;  // "Indices are overpassing array boundary."

// First error raised in this run, null while none; never replaced by a later one.
extern std::atomic<const char*> pendingRunError;
// 1 once any run error has been raised.
extern std::atomic<int> runErrorFlag;

inline bool runErrorPending() { return pendingRunError.load(std::memory_order_acquire) != nullptr; }

// Raises a run error: keeps the first text, records the function name
// (cut to 255 characters; null keeps no name) and prints the first error once.
void scriptRunError(const char* message, const char* functionName);
// The index error of the array and table accesses.
void reportIndexOutOfBounds(const char* functionName = nullptr);
// Name recorded with the last error ("" when none); valid until the next error.
const char* runErrorFunctionName();
// Forgets the pending error (a new program, or between tests).
void clearRunError();
