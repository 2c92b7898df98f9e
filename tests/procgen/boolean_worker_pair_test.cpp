// The two threads the boolean commands keep between commands: both halves of
// a run at once on the same two threads every time, the caller's own work
// while they run, a pair running one
// caller's jobs refusing another caller (who then runs on threads of its own),
// and the commands keeping their pair: repeated commands start no threads,
// and commands on two scenes from two threads at once give the meshes each
// gives alone. With the player's start-up heap settings each thread of a
// pair finds a command's storage already mapped at its first job.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "mesh/mesh_builder.h"
#include "platform/heap_settings.h"
#include "procgen/boolean_commands.h"
#include "tests/procgen/boolean_world_hash.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

// Waits (at most ten seconds) until `value` reaches `wanted`.
bool reaches(const std::atomic<int>& value, int wanted)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (value.load(std::memory_order_acquire) < wanted) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

struct Meeting {
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};  // halves that saw the other arrive
};

struct Half {
    Meeting* meeting;
    std::thread::id thread;
    int runs = 0;
};

// Each half arrives and waits for the other: both met only when they run at
// once.
void meet(void* work)
{
    Half& half = *static_cast<Half*>(work);
    half.thread = std::this_thread::get_id();
    ++half.runs;
    half.meeting->arrived.fetch_add(1, std::memory_order_acq_rel);
    if (reaches(half.meeting->arrived, 2)) half.meeting->met.fetch_add(1, std::memory_order_relaxed);
}

TEST(BooleanWorkerPair, RunsBothHalvesAtOnceOnTheSameTwoThreadsEveryTime)
{
    BooleanWorkerPair pair;
    EXPECT_EQ(pair.threadsStarted(), 0);
    std::thread::id first, second;
    for (int run = 0; run < 3; ++run) {
        Meeting meeting;
        Half a{&meeting, {}}, b{&meeting, {}};
        ASSERT_TRUE(pair.run(meet, &a, &b));
        // Both halves are over when the run returns.
        EXPECT_EQ(a.runs, 1);
        EXPECT_EQ(b.runs, 1);
        EXPECT_EQ(meeting.met.load(), 2);
        EXPECT_NE(a.thread, b.thread);
        EXPECT_NE(a.thread, std::this_thread::get_id());
        EXPECT_NE(b.thread, std::this_thread::get_id());
        if (run == 0) {
            first = a.thread;
            second = b.thread;
        }
        EXPECT_EQ(a.thread, first) << "run " << run;
        EXPECT_EQ(b.thread, second) << "run " << run;
        EXPECT_EQ(pair.threadsStarted(), 2);
    }
    EXPECT_FALSE(pair.run(nullptr, nullptr, nullptr));
}

// The caller's own work: run on the calling thread once both halves are
// handed over (each half waits for it), and not at all when the run is
// refused.
struct CallerWork {
    std::atomic<int> done{0};
    std::thread::id thread;
};

void callerPart(void* work)
{
    CallerWork& w = *static_cast<CallerWork*>(work);
    w.thread = std::this_thread::get_id();
    w.done.store(1, std::memory_order_release);
}

void waitForCaller(void* work) { reaches(static_cast<CallerWork*>(work)->done, 1); }

TEST(BooleanWorkerPair, TheCallersWorkRunsOnItsThreadWhileTheHalvesRun)
{
    BooleanWorkerPair pair;
    CallerWork w;
    ASSERT_TRUE(pair.run(waitForCaller, &w, &w, callerPart, &w));
    EXPECT_EQ(w.done.load(), 1);
    EXPECT_EQ(w.thread, std::this_thread::get_id());
    CallerWork refused;
    EXPECT_FALSE(pair.run(nullptr, nullptr, nullptr, callerPart, &refused));
    EXPECT_EQ(refused.done.load(), 0);
}

struct Blocking {
    std::atomic<int> started{0};
    std::atomic<int> release{0};
    std::atomic<int> runs{0};
};

void block(void* work)
{
    Blocking& b = *static_cast<Blocking*>(work);
    b.runs.fetch_add(1, std::memory_order_relaxed);
    b.started.fetch_add(1, std::memory_order_acq_rel);
    reaches(b.release, 1);
}

void count(void* work) { static_cast<std::atomic<int>*>(work)->fetch_add(1, std::memory_order_relaxed); }

// The calling thread's minor page faults so far.
long threadPageFaults()
{
    rusage usage{};
    return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_minflt : -1;
}

// A job taking, touching and freeing `bytes`, counting its thread's page
// faults meanwhile.
struct Touch {
    std::size_t bytes;
    long faults = -1;
};

void touchStorage(void* work)
{
    Touch& touch = *static_cast<Touch*>(work);
    const long before = threadPageFaults();
    void* block = std::malloc(touch.bytes);
    if (!block) return;
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(block);
    for (std::size_t at = 0; at < touch.bytes; at += 4096) bytes[at] = 1;
    std::free(block);
    touch.faults = threadPageFaults() - before;
}

TEST(BooleanWorkerPair, WithTheHeapKeptEachThreadsFirstJobFindsItsStorageMapped)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep their own settings";
#else
    if (!keepFreedHeapMemory()) GTEST_SKIP() << "no heap settings in this C library";
    // 4 MiB is 1,024 pages: a thread's fresh heap takes a fault for each.
    BooleanWorkerPair pair;
    Touch first{std::size_t(4) << 20}, second{std::size_t(4) << 20};
    ASSERT_TRUE(pair.run(touchStorage, &first, &second));
    EXPECT_GE(first.faults, 0);
    EXPECT_GE(second.faults, 0);
    EXPECT_LT(first.faults, 64);
    EXPECT_LT(second.faults, 64);
#endif
}

TEST(BooleanWorkerPair, APairBusyWithOneCallerRefusesAnotherUntilItIsDone)
{
    BooleanWorkerPair pair;
    Blocking blocking;
    std::atomic<int> busyRun{-1};
    std::thread caller([&] { busyRun.store(pair.run(block, &blocking, &blocking) ? 1 : 0); });
    ASSERT_TRUE(reaches(blocking.started, 2));
    std::atomic<int> runs{0};
    EXPECT_FALSE(pair.run(count, &runs, &runs));
    EXPECT_EQ(runs.load(), 0);  // refused: nothing of it ran
    blocking.release.store(1, std::memory_order_release);
    caller.join();
    EXPECT_EQ(busyRun.load(), 1);
    EXPECT_EQ(blocking.runs.load(), 2);
    EXPECT_TRUE(pair.run(count, &runs, &runs));
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(pair.threadsStarted(), 2);
}

class BooleanKeptWorkers : public SceneFixture {
protected:
    static void cubes(SceneContext* s, float x)
    {
        for (float at : {0.0f, x}) {
            MeshObject* o = appendBox(s, at == 0.0f ? "A" : "B", 1.0f, {at, 0, 0}, false);
            o->kind = kMeshKindPlain;
        }
        s->currentObject = 0;
        s->secondObject = 1;
    }
    static void empty(SceneContext* s)
    {
        for (int n = 0; n < s->worldCount; ++n) {
            deleteMeshObject(s->worldObjects[n]);
            s->worldObjects[n] = nullptr;
        }
        s->worldCount = 0;
    }
};

TEST_F(BooleanKeptWorkers, RepeatedCommandsStartNoThreads)
{
    cubes(scene, 0.5f);
    EXPECT_TRUE(run("BOOLEAN SUB"));
    const uint64_t once = boolean_world_hash::hashWorld(scene);
    const int started = booleanWorkerThreadsStarted();
    EXPECT_GE(started, 2);
    for (const char* line : {"BOOLEAN SUB", "BOOLEAN ADD", "WAZABOOL", "BOOLEAN SUB"}) {
        empty(scene);
        cubes(scene, 0.5f);
        EXPECT_TRUE(run(line));
        EXPECT_EQ(booleanWorkerThreadsStarted(), started) << line;
        if (std::string(line) == "BOOLEAN SUB") {
            EXPECT_EQ(boolean_world_hash::hashWorld(scene), once);
        }
    }
}

TEST_F(BooleanKeptWorkers, CommandsOnTwoScenesAtOnceGiveTheMeshesOfEachAlone)
{
    SceneContextPtr other = makeSceneContext();
    ASSERT_TRUE(other);
    cubes(scene, 0.5f);
    booleanSubWorldObjects(scene);
    const uint64_t sub = boolean_world_hash::hashWorld(scene);
    cubes(other.get(), 0.25f);
    booleanAddWorldObjects(other.get());
    const uint64_t add = boolean_world_hash::hashWorld(other.get());
    ASSERT_NE(sub, add);
    for (int round = 0; round < 4; ++round) {
        empty(scene);
        empty(other.get());
        cubes(scene, 0.5f);
        cubes(other.get(), 0.25f);
        std::atomic<int> ready{0};
        std::thread second([&] {
            ready.fetch_add(1);
            reaches(ready, 2);
            booleanAddWorldObjects(other.get());
        });
        ready.fetch_add(1);
        reaches(ready, 2);
        booleanSubWorldObjects(scene);
        second.join();
        EXPECT_EQ(boolean_world_hash::hashWorld(scene), sub) << "round " << round;
        EXPECT_EQ(boolean_world_hash::hashWorld(other.get()), add) << "round " << round;
    }
    empty(other.get());
}

// The worker a case holds back, and the preparations taken over before
// the command: the held worker goes on once the other has claimed its
// operand (it says whether that came within ten seconds).
std::atomic<int> heldWorker{-1};
std::atomic<int> takenOverBefore{0};
std::atomic<int> heldUntilTakenOver{0};

void holdUntilTheOtherTakesOver(int worker)
{
    if (worker != heldWorker.load(std::memory_order_acquire)) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (booleanPreparationsTakenOver() <= takenOverBefore.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > end) return;
        std::this_thread::yield();
    }
    heldUntilTakenOver.store(1, std::memory_order_release);
}

// The world's hash after `line` on two fresh cubes (the second object the
// first one when `sameObject`), with `hook` called as each worker starts
// (null for none); *ran says whether the line ran.
class BooleanHeldWorkers : public BooleanKeptWorkers {
protected:
    uint64_t cubesAfter(const char* line, bool sameObject, void (*hook)(int), bool* ran)
    {
        empty(scene);
        cubes(scene, 0.5f);
        if (sameObject) scene->secondObject = 0;
        setBooleanWorkerStartHook(hook);
        *ran = run(line);
        setBooleanWorkerStartHook(nullptr);
        return boolean_world_hash::hashWorld(scene);
    }
};

TEST_F(BooleanHeldWorkers, AWorkerStartedLateFindsItsOperandPreparedByTheOther)
{
    // Worker 1 prepares the second operand unless both operands are one
    // object (WAZABOOL of the current object with itself): then worker 0
    // prepares it, and worker 1 prepares nothing of its own.
    struct Case {
        const char* line;
        bool sameObject;
        int held;
    };
    const Case cases[] = {
        {"BOOLEAN SUB", false, 1}, {"BOOLEAN ADD", false, 0}, {"WAZABOOL", false, 1}, {"WAZABOOL", true, 0}};
    for (const Case& c : cases) {
        bool ran = false;
        const uint64_t alone = cubesAfter(c.line, c.sameObject, nullptr, &ran);
        ASSERT_TRUE(ran);
        takenOverBefore.store(booleanPreparationsTakenOver());
        heldUntilTakenOver.store(0);
        heldWorker.store(c.held);
        const uint64_t held = cubesAfter(c.line, c.sameObject, holdUntilTheOtherTakesOver, &ran);
        heldWorker.store(-1);
        EXPECT_TRUE(ran) << c.line;
        EXPECT_EQ(heldUntilTakenOver.load(), 1) << c.line << " held " << c.held;
        // The held worker's operand, and the other's too when the command's
        // thread claimed it before that worker started.
        const int taken = booleanPreparationsTakenOver() - takenOverBefore.load();
        EXPECT_GE(taken, 1) << c.line;
        EXPECT_LE(taken, c.sameObject ? 1 : 2) << c.line;
        EXPECT_EQ(held, alone) << c.line << " held " << c.held;
    }
}

// Both workers held until every operand is prepared: only the command's own
// thread can prepare them then.
std::atomic<int> operandsToPrepare{0};
std::atomic<int> heldUntilPrepared{0};

void holdUntilTheCommandPrepares(int)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (booleanPreparationsTakenOver() <
           takenOverBefore.load(std::memory_order_acquire) + operandsToPrepare.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > end) return;
        std::this_thread::yield();
    }
    heldUntilPrepared.fetch_add(1, std::memory_order_acq_rel);
}

TEST_F(BooleanHeldWorkers, WorkersStartedLateFindBothOperandsPreparedByTheCommandsThread)
{
    struct Case {
        const char* line;
        bool sameObject;
    };
    const Case cases[] = {{"BOOLEAN SUB", false}, {"BOOLEAN ADD", false}, {"WAZABOOL", false}, {"WAZABOOL", true}};
    for (const Case& c : cases) {
        bool ran = false;
        const uint64_t alone = cubesAfter(c.line, c.sameObject, nullptr, &ran);
        ASSERT_TRUE(ran);
        takenOverBefore.store(booleanPreparationsTakenOver());
        operandsToPrepare.store(c.sameObject ? 1 : 2);
        heldUntilPrepared.store(0);
        const uint64_t held = cubesAfter(c.line, c.sameObject, holdUntilTheCommandPrepares, &ran);
        EXPECT_TRUE(ran) << c.line;
        EXPECT_EQ(heldUntilPrepared.load(), 2) << c.line;
        EXPECT_EQ(booleanPreparationsTakenOver(), takenOverBefore.load() + (c.sameObject ? 1 : 2)) << c.line;
        EXPECT_EQ(held, alone) << c.line;
    }
}

}  // namespace
