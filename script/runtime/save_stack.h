// Recursion save stack: a script function has one set of locals and
// parameter cells, so a call of the function to itself saves them first and
// gets them back after the inner call.
#pragma once

struct ScriptFunction;

// Message raised when a push finds all levels in use.
extern const char* const kRecursionTooDeepMessage;

// Saves the locals' values and array contents and the whole parameter cells at
// level `recursionDepth`, then increments it. Returns 1; returns 0 and saves
// nothing when all 256 levels are in use or the function has no save stack
// (the run error is raised then; the caller must not make the inner call).
int pushRecursionFrame(ScriptFunction* f);
// With `recursionDepth` <= 0 does nothing and returns it; otherwise
// decrements it, restores that level and returns the new depth.
int popRecursionFrame(ScriptFunction* f);
