// Run entries of script code: a function either calls its native routine
// (the native calling convention: the routine gets the address of the
// callee's 16 parameter cells) or runs its compiled statement lines through
// the line loop. Also the program-level entries that the engine and the
// tools use for OPEN(), LOOP() and CLOSE(), and the one set-up routine that
// wires every layer of the script runtime together.
#pragma once

#include <atomic>
#include <cstdint>

#include "script/compiler/script_machine.h"

struct ScriptExprNode;

// Runs `function` and returns its result. A native is called directly and
// its result converted (a float result truncated toward zero; outside the
// int range gives INT32_MIN). A script function resets its locals' scalars,
// copies the extra words in from `extraBlock` (when not null) and runs its
// lines; falling off the end gives 0.
int32_t runScriptInt(ScriptFunction* function, int32_t* extraBlock);
float runScriptFloat(ScriptFunction* function, int32_t* extraBlock);
int32_t runScriptIntThunk(ScriptFunction* function, int32_t* extraBlock);

// A recursive call of the float evaluator, within its shared-call guard,
// whose callee is a script function (nativeKind 0), not variadic, whose run
// shape has kShapeSelfSum (run_shape.h), with the call's argument list: the
// callee's value, as the call path of the call nodes gives it, the callee's
// run and the calls of its return line made in one C++ frame a level.
float runSelfSumLevel(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* arguments);

// Releases the compiled trees of a script function's lines (natives are left
// alone); the compiled data of later stages is released with them.
void releaseFunctionCode(ScriptFunction* function);

// The program entries: each clears a pending run-time error first (so one
// index fault does not change the rest of the run), then runs OPEN() with
// runScriptInt, LOOP() with runScriptInt and CLOSE() with runScriptFloat.
// A missing entry function gives 0.
int32_t runProgramOpen(ScriptMachine* machine);
int32_t runProgramLoop(ScriptMachine* machine);
float runProgramClose(ScriptMachine* machine);

// Runs nested deeper than this on one thread (chains of calls between
// functions) raise "Calls nested too deep." and give 0 instead of
// overflowing the thread's stack.
constexpr int kScriptMaxRunDepth = 2000;

// Test tooling: the number of lines this thread may still run (-1, the
// default, is no limit). When it reaches 0 every run ends as if it had
// reached its last line, so a fuzzed script cannot loop forever.
void setScriptLineBudget(int64_t lines);

// Stopping script threads. `flag` becomes this thread's stop flag (null: none);
// while it is set and at least one stop request is counted, every run on this
// thread ends at its next line, as if it had reached its last line (a native
// call in progress ends first). countScriptStopRequests adds `change` to the
// requests counted (+1 when a flag is set, -1 when it is cleared).
void setThreadStopFlag(const std::atomic<uint8_t>* flag);
void countScriptStopRequests(int32_t change);

// Installs every routine the script layers reach each other through (compile
// driver, call layer, evaluators, run entries, op lists, parallel waits).
// Idempotent; call once before any program is linked.
void installScriptRuntime();
