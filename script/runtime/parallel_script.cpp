// "parallel" script functions: four worker slots per machine. The starter
// reserves a slot (compare-and-swap on its busy flag) before the thread
// exists, so two quick starts never share a slot and a wait never misses a
// start whose thread has not run yet; the thread frees the slot when its
// function returns.
#include "script/runtime/parallel_script.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "script/runtime/run_script.h"
#include "script/runtime/script_threads.h"
#include "script/trees/native_lookup.h"

namespace {

constexpr int kParallelSlots = 4;  // slots of one machine

struct ParallelStart {
    ScriptFunction* function;
    ScriptMachine* machine;
    int32_t slot;  // 0 to 3; -1 until a slot is chosen
};

// A started worker, kept so that its thread is joined once it has finished.
struct ParallelWorker {
    ScriptMachine* machine;
    std::thread handle;
    std::atomic<bool> finished{false};
};

// The started workers not joined yet. At exit the finished ones are joined
// and any still running is let go (a std::thread must not be destroyed
// while joinable).
struct WorkerList {
    std::vector<std::unique_ptr<ParallelWorker>> list;
    ~WorkerList()
    {
        for (auto& w : list) {
            if (!w->handle.joinable()) continue;
            if (w->finished.load(std::memory_order_acquire)) w->handle.join();
            else {
                w->handle.detach();
                (void)w.release();  // the running thread still writes its finished mark
            }
        }
    }
};

std::mutex workersLock;
std::vector<std::unique_ptr<ParallelWorker>>& workers()
{
    static WorkerList workerList;
    return workerList.list;
}

// The machine and slot of the parallel function running on this thread, so
// that a parallel function waiting for its program's slots does not wait
// for itself.
thread_local ScriptMachine* ownMachine = nullptr;
thread_local int32_t ownSlot = -1;

std::atomic_ref<int32_t> busyFlag(ScriptMachine* machine, int slot)
{
    return std::atomic_ref<int32_t>(machine->parallelBusy[slot]);
}

// Takes the highest-numbered free slot; -1 when all four are busy.
int32_t reserveSlot(ScriptMachine* machine)
{
    for (int slot = kParallelSlots - 1; slot >= 0; --slot) {
        int32_t expected = 0;
        if (busyFlag(machine, slot).compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return slot;
    }
    return -1;
}

int32_t busySum(ScriptMachine* machine, bool skipOwn)
{
    int32_t sum = 0;
    for (int slot = 0; slot < kParallelSlots; ++slot) {
        if (skipOwn && ownMachine == machine && ownSlot == slot) continue;
        sum += busyFlag(machine, slot).load(std::memory_order_acquire);
    }
    return sum;
}

// Joins the finished workers (of `machine` only when it is not null); with
// `all`, also waits for the workers of that machine that are about to end.
void joinWorkers(ScriptMachine* machine, bool all)
{
    std::vector<std::unique_ptr<ParallelWorker>> done;
    {
        std::lock_guard<std::mutex> lock(workersLock);
        auto& list = workers();
        for (size_t i = 0; i < list.size();) {
            ParallelWorker* w = list[i].get();
            bool mine = machine == nullptr || w->machine == machine;
            bool self = w->handle.get_id() == std::this_thread::get_id();
            if (mine && !self && (all || w->finished.load(std::memory_order_acquire))) {
                done.push_back(std::move(list[i]));
                list[i] = std::move(list.back());
                list.pop_back();
            } else {
                ++i;
            }
        }
    }
    for (auto& w : done)
        if (w->handle.joinable()) w->handle.join();
}

void parallelScriptThread(ParallelStart* start, ParallelWorker* worker)
{
    ownMachine = start->machine;
    ownSlot = start->slot;
    currentScriptFunction = start->function;
    runScriptFloat(start->function, nullptr);
    ScriptMachine* machine = start->machine;
    int32_t slot = start->slot;
    delete start;
    ownMachine = nullptr;
    ownSlot = -1;
    busyFlag(machine, slot).store(0, std::memory_order_release);
    worker->finished.store(true, std::memory_order_release);
}

}  // namespace

int32_t freeParallelSlot(ScriptMachine* machine)
{
    if (machine == nullptr) return -1;
    for (int slot = kParallelSlots - 1; slot >= 0; --slot)
        if (busyFlag(machine, slot).load(std::memory_order_acquire) == 0) return slot;
    return -1;
}

bool parallelScriptsBusy(ScriptMachine* machine) { return machine != nullptr && busySum(machine, true) > 0; }

int32_t startParallelScript(ScriptFunction* function)
{
    if (function == nullptr) return 0;
    ScriptMachine* machine = function->machine;
    if (machine == nullptr) {
        fprintf(stderr, "Parallel function %s has no program; it is not started.\n",
                function->name ? function->name : "?");
        fflush(stderr);
        return 0;
    }
    joinWorkers(nullptr, false);  // threads of earlier starts that have ended
    auto* start = new ParallelStart{function, machine, -1};
    int32_t slot = reserveSlot(machine);
    while (slot < 0) {
        platformSleep(0);
        slot = reserveSlot(machine);
    }
    start->slot = slot;
    auto worker = std::make_unique<ParallelWorker>();
    worker->machine = machine;
    ParallelWorker* w = worker.get();
    std::lock_guard<std::mutex> lock(workersLock);
    try {
        if (scriptThreadStartFails.load(std::memory_order_acquire))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        w->handle = std::thread(parallelScriptThread, start, w);
    } catch (const std::system_error& error) {
        fprintf(stderr, "Parallel function %s could not be started: %s\n", function->name ? function->name : "?",
                error.what());
        fflush(stderr);
        delete start;
        busyFlag(machine, slot).store(0, std::memory_order_release);
        return 0;
    }
    workers().push_back(std::move(worker));
    return 0;
}

void waitParallelScripts(ScriptMachine* machine)
{
    if (machine == nullptr) return;
    while (busySum(machine, true) > 0) platformSleep(1);
    joinWorkers(machine, true);
}
