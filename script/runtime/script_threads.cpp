// Script threads: the 128-slot table, the two thread routines, starting,
// stopping and joining, and the wait that closes a program's threads.
#include "script/runtime/script_threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "script/runtime/parallel_script.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"

std::atomic<int32_t> processorCount{-1};
std::atomic<int32_t> runningScriptThreads{0};
std::atomic<bool> scriptThreadStartFails{false};

namespace {

std::atomic<ScriptMachineQuiescedHook> machineQuiescedHook{nullptr};

struct ScriptThreadTable {
    ScriptThreadSlot slots[kScriptThreadSlots];
    ScriptThreadTable()
    {
        for (int i = 0; i < kScriptThreadSlots; ++i) {
            slots[i].slotNumber = i;
            slots[i].function = nullptr;
            slots[i].running.store(0, std::memory_order_relaxed);
            slots[i].repeat.store(0, std::memory_order_relaxed);
            slots[i].stop.store(0, std::memory_order_relaxed);
            slots[i].intervalMs = -1;
            slots[i].machine = nullptr;
        }
    }
    ~ScriptThreadTable()
    {
        // At exit: stop the repeating threads and join what has finished;
        // a thread that never returns is left alone rather than hanging exit.
        for (auto& slot : slots) slot.repeat.store(0, std::memory_order_release);
        for (auto& slot : slots)
            if (slot.handle.joinable()) {
                if (slot.running.load(std::memory_order_acquire) == 0) slot.handle.join();
                else slot.handle.detach();
            }
    }
};

// Slot fields other than the two flags are written only under this lock;
// the handles are joined under it too. Thread routines never take it.
std::mutex tableLock;

ScriptThreadTable& table()
{
    static ScriptThreadTable t;
    return t;
}

bool isCurrentThread(const std::thread& handle)
{
    return handle.joinable() && handle.get_id() == std::this_thread::get_id();
}

// Joins a slot's finished thread; the caller holds tableLock.
void joinFinished(ScriptThreadSlot& slot)
{
    if (slot.handle.joinable() && !isCurrentThread(slot.handle) && slot.running.load(std::memory_order_acquire) == 0)
        slot.handle.join();
}

// Asks a slot's thread to end its run at its next line (once per request).
void requestStop(ScriptThreadSlot& slot)
{
    if (slot.stop.exchange(1, std::memory_order_acq_rel) == 0) countScriptStopRequests(1);
}

// Withdraws a slot's stop request, if it has one.
void clearStop(ScriptThreadSlot& slot)
{
    if (slot.stop.exchange(0, std::memory_order_acq_rel) != 0) countScriptStopRequests(-1);
}

// The slot of the script thread running on this thread (null elsewhere):
// its function is the thread's own, its stop byte ends a wait for the lock.
thread_local const ScriptThreadSlot* ownSlot = nullptr;

// The shared-call lock. A release with waiters hands the lock over: the
// releasing thread cannot take it straight back (a thread calling a shared
// function in a loop would otherwise keep the others out).
struct SharedCallLock {
    std::mutex guard;
    std::condition_variable released;
    bool held = false;
    bool handOver = false;
    int32_t waiting = 0;
};

SharedCallLock& sharedCallLock()
{
    static SharedCallLock lock;
    return lock;
}

// Calls of this thread that hold the lock (nested), and whether it holds it
// (a wait given up in resumeSharedCalls leaves the depth without the lock).
thread_local int32_t sharedCallDepth = 0;
thread_local bool sharedCallHeld = false;

bool ownStopRequested() { return ownSlot != nullptr && ownSlot->stop.load(std::memory_order_acquire) != 0; }

// Waits for the lock: a script thread until its stop byte is set, the main
// thread kSharedCallWaitMs at most. True when taken.
bool acquireSharedCallLock()
{
    SharedCallLock& lock = sharedCallLock();
    std::unique_lock<std::mutex> hold(lock.guard);
    if (!lock.held && !lock.handOver) {
        lock.held = true;
        return true;
    }
    lock.waiting++;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSharedCallWaitMs);
    bool taken = false;
    for (;;) {
        if (ownStopRequested()) break;  // a closing program's thread starts no further call
        if (!lock.held) {
            lock.held = true;
            lock.handOver = false;
            taken = true;
            break;
        }
        if (ownSlot == nullptr && std::chrono::steady_clock::now() >= end) break;
        lock.released.wait_for(hold, std::chrono::milliseconds(10));
    }
    lock.waiting--;
    if (lock.waiting == 0 && !lock.held) lock.handOver = false;
    return taken;
}

void releaseSharedCallLock()
{
    SharedCallLock& lock = sharedCallLock();
    {
        std::lock_guard<std::mutex> hold(lock.guard);
        lock.held = false;
        lock.handOver = lock.waiting > 0;
    }
    lock.released.notify_all();
}

}  // namespace

bool isSharedCallLockHeld()
{
    SharedCallLock& lock = sharedCallLock();
    std::lock_guard<std::mutex> hold(lock.guard);
    return lock.held;
}

namespace {

// Lets the lock go for a wait (threadJoin) and takes it back after it; the
// calls of this thread keep their depth.
bool suspendSharedCalls()
{
    if (!sharedCallHeld) return false;
    sharedCallHeld = false;
    releaseSharedCallLock();
    return true;
}

void resumeSharedCalls(bool suspended)
{
    if (suspended) sharedCallHeld = acquireSharedCallLock();
}

void threadEntry(ScriptThreadSlot* slot, bool repeating)
{
    setThreadStopFlag(&slot->stop);
    ownSlot = slot;
    if (repeating) runScriptThreadRepeat(slot);
    else runScriptThreadOnce(slot);
    ownSlot = nullptr;
    setThreadStopFlag(nullptr);
    runningScriptThreads.fetch_sub(1, std::memory_order_acq_rel);
}

// The pause of a repeating thread, cut short when it is asked to stop.
void pauseBetweenRuns(ScriptThreadSlot* slot)
{
    if (slot->intervalMs <= 0) {
        platformSleep(slot->intervalMs);  // a pause of 0 or less only yields
        return;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(slot->intervalMs);
    while (slot->repeat.load(std::memory_order_acquire) != 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        platformSleep((int32_t)std::min<int64_t>(left.count(), 10));
    }
}

ScriptFunction* functionByName(ScriptFunction* caller, const char* name)
{
    int32_t index = findScriptFunctionIndex(caller, name);
    if (index < 0 || index >= kScriptMaxFunctions) return nullptr;
    ScriptFunction* const* functionTable = caller->functionTableRef;
    if (functionTable == nullptr && caller->machine != nullptr) functionTable = caller->machine->functionTable;
    if (functionTable != nullptr) return functionTable[index];
    // No table: walk the list to the same position.
    ScriptFunction* f = caller->listHead;
    for (int32_t i = 0; f != nullptr && i < index; ++i) f = f->next;
    return f;
}

}  // namespace

SharedCallEntry enterSharedCall(const ScriptFunction* callee)
{
    if (ownSlot != nullptr && callee == ownSlot->function) return kSharedCallFree;
    if (sharedCallDepth > 0) {
        sharedCallDepth++;
        return kSharedCallHeld;
    }
    if (!acquireSharedCallLock()) {
        // A closing program's thread just ends its run; the main thread says why its call did not run.
        if (ownSlot == nullptr)
            scriptRunError("Call not run: script threads kept the shared calls busy for a second.",
                           callee != nullptr ? callee->name : nullptr);
        return kSharedCallRefused;
    }
    sharedCallDepth = 1;
    sharedCallHeld = true;
    return kSharedCallHeld;
}

void leaveSharedCall()
{
    if (sharedCallDepth <= 0) return;
    if (--sharedCallDepth > 0) return;
    if (sharedCallHeld) releaseSharedCallLock();
    sharedCallHeld = false;
}

ScriptThreadSlot* scriptThreadSlot(int32_t n)
{
    if (n < 0 || n >= kScriptThreadSlots) return nullptr;
    return &table().slots[n];
}

void runScriptThreadOnce(ScriptThreadSlot* slot)
{
    if (slot->function != nullptr) {
        currentScriptFunction = slot->function;
        runScriptInt(slot->function, nullptr);
    }
    slot->running.store(0, std::memory_order_release);
}

void runScriptThreadRepeat(ScriptThreadSlot* slot)
{
    while (slot->repeat.load(std::memory_order_acquire) != 0) {
        if (slot->function != nullptr) {
            currentScriptFunction = slot->function;
            runScriptInt(slot->function, nullptr);
        }
        pauseBetweenRuns(slot);
    }
    slot->running.store(0, std::memory_order_release);
}

int32_t startScriptThread(ScriptFunction* function, ScriptMachine* machine, int32_t intervalMs, bool repeating)
{
    if (function == nullptr) return -1;
    std::lock_guard<std::mutex> lock(tableLock);
    ScriptThreadTable& t = table();
    // A script function's locals and cells belong to one run at a time: a
    // second thread on a function that a thread still runs (or repeats)
    // would reset and write them under the first one. Natives keep no state
    // of a run and may run on several threads.
    if (function->nativeKind == 0)
        for (const ScriptThreadSlot& slot : t.slots)
            if (slot.function == function && slot.running.load(std::memory_order_acquire) != 0) {
                fprintf(stderr, "Script thread not started for %s: the function already runs on thread %d.\n",
                        function->name ? function->name : "?", slot.slotNumber);
                fflush(stderr);
                return -1;
            }
    for (int i = 0; i < kScriptThreadSlots; ++i) {
        ScriptThreadSlot& slot = t.slots[i];
        if (slot.running.load(std::memory_order_acquire) != 0) continue;
        if (slot.handle.joinable()) {
            if (isCurrentThread(slot.handle)) continue;  // this very thread is ending its run in the slot
            slot.handle.join();                          // finished: it cleared running
        }
        slot.function = function;
        slot.machine = machine != nullptr ? machine : function->machine;
        slot.intervalMs = intervalMs;
        clearStop(slot);
        slot.repeat.store(1, std::memory_order_relaxed);
        slot.running.store(1, std::memory_order_release);
        // Counted before the thread exists, so the calls of the starting
        // thread that follow already take the shared-call lock.
        runningScriptThreads.fetch_add(1, std::memory_order_acq_rel);
        try {
            if (scriptThreadStartFails.load(std::memory_order_acquire))
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            slot.handle = std::thread(threadEntry, &slot, repeating);
        } catch (const std::system_error& error) {
            fprintf(stderr, "Script thread could not be started for %s: %s\n", function->name ? function->name : "?",
                    error.what());
            fflush(stderr);
            slot.function = nullptr;
            slot.machine = nullptr;
            slot.repeat.store(0, std::memory_order_relaxed);
            slot.running.store(0, std::memory_order_release);
            runningScriptThreads.fetch_sub(1, std::memory_order_acq_rel);
            return -1;
        }
        return slot.slotNumber;
    }
    return -1;
}

ScriptFunction* scriptFunctionNamed(ScriptFunction* caller, const char* name)
{
    if (caller == nullptr || name == nullptr) return nullptr;
    return functionByName(caller, name);
}

bool scriptFunctionRunsOnThread(const ScriptFunction* function)
{
    if (function == nullptr) return false;
    std::lock_guard<std::mutex> lock(tableLock);
    for (const ScriptThreadSlot& slot : table().slots)
        if (slot.function == function && slot.running.load(std::memory_order_acquire) != 0) return true;
    return false;
}

int32_t createScriptThread(ScriptFunction* caller, const char* name)
{
    ScriptFunction* function = functionByName(caller, name);
    if (function == nullptr) return -1;
    return startScriptThread(function, caller->machine, -1, false);
}

int32_t createScriptThreadMS(ScriptFunction* caller, const char* name, int32_t ms)
{
    ScriptFunction* function = functionByName(caller, name);
    if (function == nullptr) return -1;
    return startScriptThread(function, caller->machine, ms, true);
}

int32_t stopScriptThread(int32_t th)
{
    ScriptThreadSlot* slot = scriptThreadSlot(th);
    if (slot == nullptr) {
        fprintf(stderr, "stopThread: no thread slot %d (slots are 0 to %d).\n", th, kScriptThreadSlots - 1);
        fflush(stderr);
        return -1;
    }
    slot->repeat.store(0, std::memory_order_release);
    return 0;
}

int32_t joinScriptThread(int32_t n)
{
    ScriptThreadSlot* slot = scriptThreadSlot(n);
    if (slot == nullptr) {
        fprintf(stderr, "threadJoin: no thread slot %d (slots are 0 to %d).\n", n, kScriptThreadSlots - 1);
        fflush(stderr);
        return -1;
    }
    // The joined thread may wait for a shared call this one holds.
    const bool suspended = suspendSharedCalls();
    while (slot->running.load(std::memory_order_acquire) != 0) platformSleep(0);
    resumeSharedCalls(suspended);
    return 0;
}

int32_t scriptProcessorCount()
{
    int32_t count = processorCount.load(std::memory_order_acquire);
    if (count < 0) {
        count = platformProcessorCount();
        processorCount.store(count, std::memory_order_release);
    }
    return count;
}

void resetScriptThreadSlots()
{
    scriptProcessorCount();
    std::lock_guard<std::mutex> lock(tableLock);
    ScriptThreadTable& t = table();
    for (int i = 0; i < kScriptThreadSlots; ++i) {
        ScriptThreadSlot& slot = t.slots[i];
        slot.slotNumber = i;
        slot.repeat.store(0, std::memory_order_release);
        joinFinished(slot);
        // A thread still alive keeps its slot until it ends, so its handle is
        // never overwritten while it runs.
        if (!slot.handle.joinable()) slot.running.store(0, std::memory_order_release);
    }
}

int32_t stopScriptThreadsOf(ScriptMachine* machine, int32_t timeoutMs)
{
    if (machine == nullptr) return 0;
    ScriptThreadTable& t = table();
    int32_t late = 0;
    bool reported[kScriptThreadSlots] = {};
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<int> waiting;
        {
            std::lock_guard<std::mutex> lock(tableLock);
            for (int i = 0; i < kScriptThreadSlots; ++i) {
                ScriptThreadSlot& slot = t.slots[i];
                if (slot.machine != machine) continue;
                if (isCurrentThread(slot.handle)) continue;  // the closing code runs on this thread itself
                slot.repeat.store(0, std::memory_order_release);
                if (slot.running.load(std::memory_order_acquire) != 0) {
                    requestStop(slot);
                    waiting.push_back(i);
                } else {
                    joinFinished(slot);
                    clearStop(slot);
                    slot.machine = nullptr;
                    slot.function = nullptr;
                }
            }
        }
        // A thread that was just waited for may have started another one
        // of the same program, so the table is scanned again until none runs.
        if (waiting.empty()) return late;
        for (int i : waiting) {
            ScriptThreadSlot& slot = t.slots[i];
            while (slot.running.load(std::memory_order_acquire) != 0) {
                auto elapsed =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
                if (!reported[i] && elapsed >= timeoutMs) {
                    reported[i] = true;
                    late++;
                    fprintf(stderr, "Script thread %d still runs %d ms after its program was closed; waiting for it.\n",
                            i, (int)timeoutMs);
                    fflush(stderr);
                }
                platformSleep(1);
            }
        }
    }
}

void quiesceScriptMachine(ScriptMachine* machine)
{
    if (machine == nullptr) return;
    // Parallel functions may start threads and threads parallel functions:
    // go on until neither kind of this program is left.
    for (;;) {
        waitParallelScripts(machine);
        stopScriptThreadsOf(machine, kScriptQuiesceTimeoutMs);
        if (!parallelScriptsBusy(machine)) break;
    }
    if (ScriptMachineQuiescedHook hook = machineQuiescedHook.load(std::memory_order_acquire)) hook(machine);
}

void setScriptMachineQuiescedHook(ScriptMachineQuiescedHook hook)
{
    machineQuiescedHook.store(hook, std::memory_order_release);
}
