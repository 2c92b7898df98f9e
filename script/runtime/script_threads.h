// Script threads: the process-wide table of 128 slots behind createThread,
// createThreadMS, stopThread, threadJoin and nbThreads. A slot's thread runs
// one script function once, or again and again with a pause until stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "script/compiler/script_machine.h"

constexpr int kScriptThreadSlots = 128;        // slots of the thread table
constexpr int kScriptQuiesceTimeoutMs = 5000;  // closing a program logs threads still running after this

struct ScriptThreadSlot {
    int32_t slotNumber;            // the slot's own index; the thread number given to the script
    ScriptFunction* function;      // the function the thread runs
    std::atomic<uint8_t> running;  // 1 from the start until the thread has finished
    std::atomic<uint8_t> repeat;   // 1 while a repeating thread should go on
    std::atomic<uint8_t> stop;     // 1 while its program closes: the thread's run ends at its next line
    int32_t intervalMs;            // pause between runs; -1 for a thread that runs once
    ScriptMachine* machine;        // program the function belongs to (closing it stops the thread)
    std::thread handle;            // joined when the slot is taken again or its program closes
};

// Test tooling: while set, every start of a script thread or a parallel
// function fails as if the system had refused to create the thread.
extern std::atomic<bool> scriptThreadStartFails;

// Number of processors, determined once (-1 before that).
extern std::atomic<int32_t> processorCount;

// The slot numbered n; null for a number outside 0..127.
ScriptThreadSlot* scriptThreadSlot(int32_t n);

// Thread routines, one per kind of slot.
void runScriptThreadOnce(ScriptThreadSlot* slot);
void runScriptThreadRepeat(ScriptThreadSlot* slot);

// Takes the first free slot and starts `function` of the program `machine`
// on it: once (`repeating` false), or again and again with a pause of
// `intervalMs` between runs. Returns the slot number; -1 when every slot
// runs, when a script function is already run by another slot's thread
// (reported: its cells belong to one run at a time), or when the thread
// could not be started (reported, the slot freed again).
int32_t startScriptThread(ScriptFunction* function, ScriptMachine* machine, int32_t intervalMs, bool repeating);

// The function named `name` in the program of `caller`; null when there is
// none (or for a null caller or name).
ScriptFunction* scriptFunctionNamed(ScriptFunction* caller, const char* name);
// Whether a script thread is running `function` now.
bool scriptFunctionRunsOnThread(const ScriptFunction* function);

// The natives' forms: the function named `name` in the program of `caller`
// (-1 when there is none or its table entry is empty).
int32_t createScriptThread(ScriptFunction* caller, const char* name);
int32_t createScriptThreadMS(ScriptFunction* caller, const char* name, int32_t ms);

// stopThread: clears the repeat byte; 0, or -1 with a message for a number
// outside 0..127.
int32_t stopScriptThread(int32_t th);
// threadJoin: waits until the slot's thread has finished; 0, or -1 with a
// message for a number outside 0..127.
int32_t joinScriptThread(int32_t n);
// nbThreads: the processor count (determined here when still unknown).
int32_t scriptProcessorCount();

// Scene start: determines the processor count when still unknown, numbers
// every slot and clears its repeat byte and, unless its thread is still
// alive, its running byte.
void resetScriptThreadSlots();

// Stops every thread of `machine` and waits until each has finished and is
// joined: its repeat byte is cleared and its stop byte set, so a run in
// progress ends at its next line (a thread inside a native call stops when
// the call returns); no thread is killed or left running. A thread still
// running after `timeoutMs` is reported once and waited for further, so no
// thread can go on running a released program's functions. Returns the
// number of threads that ran past the time-out.
int32_t stopScriptThreadsOf(ScriptMachine* machine, int32_t timeoutMs);

// Everything a program must have finished before its functions are
// released: its parallel functions, then its script threads (time-out
// kScriptQuiesceTimeoutMs); then the quiesced hook forgets what other layers
// keep of the program (the natives' alpha-beta and repeated-call
// registrations point into it). This is the machine-clearing wait hook and
// the wait of a scene close.
void quiesceScriptMachine(ScriptMachine* machine);

// Run by quiesceScriptMachine once the program's threads and parallel
// functions have stopped. Installed by the natives layer (installNativeHooks);
// null: nothing is run.
using ScriptMachineQuiescedHook = void (*)(ScriptMachine* machine);
void setScriptMachineQuiescedHook(ScriptMachineQuiescedHook hook);

// Calls into a script function that more than one thread may run at once.
// A function's argument and local cells belong to one run at a time, so
// while any script thread runs, a call into a script function other than
// the calling thread's own (the function its slot runs) holds the shared-call
// lock from the binding of its arguments to the hand-back of its texts. The
// lock is one for the process and recursive on its thread: calls nest, and
// f calling g on one thread while g calls f on another cannot deadlock on it.
// A waiting script thread gives the wait up when its program closes; the
// main thread gives it up after kSharedCallWaitMs (a run error names the
// function); a given-up call is not run and gives 0. A thread that waits in
// threadJoin lets the lock go meanwhile.
constexpr int kSharedCallWaitMs = 1000;

// Script threads started and not yet ended (all programs).
extern std::atomic<int32_t> runningScriptThreads;

// Takes the shared-call lock for a call of `callee` on this thread:
// kSharedCallHeld (leaveSharedCall undoes it), kSharedCallFree (the callee is
// this thread's own: nothing taken) or kSharedCallRefused (the wait was given up).
enum SharedCallEntry : int { kSharedCallRefused = 0, kSharedCallHeld = 1, kSharedCallFree = 2 };
SharedCallEntry enterSharedCall(const ScriptFunction* callee);
void leaveSharedCall();
// Whether some thread holds the shared-call lock now (for tests that must
// know a thread has entered a shared function before they go on).
bool isSharedCallLockHeld();

// The lock around one call: taken only while script threads run, for script
// functions (natives keep no cells of a run) other than this thread's own.
class SharedCallGuard {
public:
    explicit SharedCallGuard(const ScriptFunction* callee)
    {
        if (runningScriptThreads.load(std::memory_order_relaxed) == 0) [[likely]]
            return;
        if (callee == nullptr || callee->nativeKind != 0) return;
        const SharedCallEntry entry = enterSharedCall(callee);
        held_ = entry == kSharedCallHeld;
        entered_ = entry != kSharedCallRefused;
    }
    ~SharedCallGuard()
    {
        if (held_) leaveSharedCall();
    }
    SharedCallGuard(const SharedCallGuard&) = delete;
    SharedCallGuard& operator=(const SharedCallGuard&) = delete;
    // False when the call must not run (the wait for the lock was given up).
    bool entered() const { return entered_; }

private:
    bool held_ = false;
    bool entered_ = true;
};
