// Script threads: run once, repeat with a pause until stopped, join, slot
// bounds, the full table, failed starts, and the wait that closes a program.
#include "script/runtime/script_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "script/runtime/parallel_script.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"
#include "tests/script/runtime/engine_program.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> runs{0};
std::atomic<bool> gateOpen{false};
std::mutex stampLock;
std::vector<Clock::time_point> stamps;

int32_t countRun(ScriptVariable*)
{
    {
        std::lock_guard<std::mutex> lock(stampLock);
        stamps.push_back(Clock::now());
    }
    runs++;
    return 0;
}

// Returns when the gate opens (or after ten seconds, so nothing can hang).
int32_t gatedRun(ScriptVariable*)
{
    runs++;
    auto end = Clock::now() + std::chrono::seconds(10);
    while (!gateOpen.load() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

int32_t slowRun(ScriptVariable*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    runs++;
    return 0;
}

// A parallel function that starts a repeating thread of its own program.
ScriptFunction* spawnTarget = nullptr;
std::atomic<int32_t> spawnedSlot{-1};
int32_t spawnThread(ScriptVariable*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    spawnedSlot = startScriptThread(spawnTarget, spawnTarget->machine, 1, true);
    return 0;
}

struct ThreadFixture : ::testing::Test {
    ScriptMachine* machine = nullptr;
    ScriptFunction* caller = nullptr;

    void SetUp() override
    {
        runs = 0;
        gateOpen = false;
        stamps.clear();
        machine = newScriptMachine();
        caller = addNative("LOOP", countRun);
        addNative("counter", countRun);
        addNative("gated", gatedRun);
        addNative("slow", slowRun);
        addNative("fn_void", countRun);
        caller->functionTableRef = machine->functionTable;
    }
    void TearDown() override
    {
        gateOpen = true;
        quiesceScriptMachine(machine);
        deleteScriptMachine(machine);
    }
    ScriptFunction* addNative(const char* name, ScriptIntRoutine routine)
    {
        return addTableNative(machine, name, routine);
    }
    bool slotRunning(int n) { return scriptThreadSlot(n)->running.load() != 0; }
};

TEST_F(ThreadFixture, UnknownFunctionStartsNothing)
{
    EXPECT_EQ(createScriptThread(caller, "missing"), -1);
    EXPECT_EQ(createScriptThreadMS(caller, "missing", 10), -1);
    EXPECT_EQ(createScriptThread(caller, nullptr), -1);
    EXPECT_EQ(createScriptThread(nullptr, "counter"), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(ThreadFixture, OnceThreadRunsOnceAndFreesItsSlot)
{
    int32_t th = createScriptThread(caller, "counter");
    ASSERT_GE(th, 0);
    ASSERT_LT(th, kScriptThreadSlots);
    EXPECT_EQ(scriptThreadSlot(th)->slotNumber, th);
    EXPECT_EQ(scriptThreadSlot(th)->intervalMs, -1);
    EXPECT_EQ(joinScriptThread(th), 0);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_FALSE(slotRunning(th));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs.load(), 1);
    // The freed slot is the first free one again.
    EXPECT_EQ(createScriptThread(caller, "counter"), th);
    joinScriptThread(th);
    EXPECT_EQ(runs.load(), 2);
}

TEST_F(ThreadFixture, RepeatingThreadCountsWithAPauseUntilStopped)
{
    int32_t th = createScriptThreadMS(caller, "counter", 20);
    ASSERT_GE(th, 0);
    EXPECT_EQ(scriptThreadSlot(th)->intervalMs, 20);
    ASSERT_TRUE(waitUntil([] { return runs.load() >= 4; }));
    EXPECT_TRUE(slotRunning(th));
    EXPECT_EQ(stopScriptThread(th), 0);
    EXPECT_EQ(joinScriptThread(th), 0);
    EXPECT_FALSE(slotRunning(th));
    int after = runs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(runs.load(), after) << "no run after the stop";
    std::lock_guard<std::mutex> lock(stampLock);
    ASSERT_GE(stamps.size(), 4u);
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_GE(stamps[i] - stamps[i - 1], std::chrono::milliseconds(19)) << "pause before run " << i;
}

TEST_F(ThreadFixture, StopDuringARunLetsItFinishAndStartsNoOther)
{
    // A repeating thread whose repeat byte is cleared while its first run
    // is under way finishes that run and starts no other.
    int32_t th = createScriptThreadMS(caller, "gated", 1);
    ASSERT_GE(th, 0);
    ASSERT_TRUE(waitUntil([] { return runs.load() == 1; }));
    stopScriptThread(th);
    gateOpen = true;
    joinScriptThread(th);
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(ThreadFixture, SlotNumbersOutsideTheTableAreRefused)
{
    struct Case {
        int32_t n;
        int32_t expected;
    };
    const Case cases[] = {{-1, -1}, {128, -1}, {1000000, -1}, {INT32_MIN, -1}, {0, 0}, {127, 0}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(stopScriptThread(c.n), c.expected) << c.n;
        EXPECT_EQ(joinScriptThread(c.n), c.expected) << c.n;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("no thread slot") != std::string::npos, c.expected < 0) << c.n << ": " << err;
        EXPECT_EQ(scriptThreadSlot(c.n) == nullptr, c.expected < 0) << c.n;
    }
}

TEST_F(ThreadFixture, JoinOnASlotThatNeverRanReturnsAtOnce)
{
    auto t0 = Clock::now();
    EXPECT_EQ(joinScriptThread(127), 0);
    // At once: far below any wait the join could make (a loaded machine may
    // hold this thread off the processor for some milliseconds).
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
}

TEST_F(ThreadFixture, TheHundredTwentyNinthThreadIsRefused)
{
    std::vector<int32_t> slots;
    for (int i = 0; i < kScriptThreadSlots; ++i) {
        int32_t th = createScriptThread(caller, "gated");
        ASSERT_EQ(th, i) << "slots are taken in order";
        slots.push_back(th);
    }
    EXPECT_EQ(createScriptThread(caller, "gated"), -1);
    EXPECT_EQ(createScriptThreadMS(caller, "counter", 5), -1);
    gateOpen = true;
    for (int32_t th : slots) EXPECT_EQ(joinScriptThread(th), 0);
    EXPECT_EQ(runs.load(), kScriptThreadSlots);
}

TEST_F(ThreadFixture, ProcessorCountIsTheSystemsNotTheThreads)
{
    EXPECT_EQ(scriptProcessorCount(), platformProcessorCount());
    createScriptThread(caller, "gated");
    EXPECT_EQ(scriptProcessorCount(), platformProcessorCount());
    EXPECT_EQ(processorCount.load(), platformProcessorCount());
}

TEST_F(ThreadFixture, FailedStartIsReportedAndFreesTheSlot)
{
    scriptThreadStartFails = true;
    testing::internal::CaptureStderr();
    int32_t th = createScriptThread(caller, "counter");
    std::string err = testing::internal::GetCapturedStderr();
    scriptThreadStartFails = false;
    EXPECT_EQ(th, -1);
    EXPECT_NE(err.find("Script thread could not be started for counter"), std::string::npos) << err;
    EXPECT_FALSE(slotRunning(0));
    EXPECT_EQ(createScriptThread(caller, "counter"), 0);
    joinScriptThread(0);
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(ThreadFixture, ResetNumbersTheSlotsAndKeepsLiveThreadsMarked)
{
    int32_t live = createScriptThread(caller, "gated");
    int32_t done = createScriptThread(caller, "counter");
    joinScriptThread(done);
    resetScriptThreadSlots();
    for (int i = 0; i < kScriptThreadSlots; ++i) {
        EXPECT_EQ(scriptThreadSlot(i)->slotNumber, i);
        EXPECT_EQ(scriptThreadSlot(i)->repeat.load(), 0);
    }
    EXPECT_TRUE(slotRunning(live)) << "a thread still running keeps its slot";
    EXPECT_FALSE(slotRunning(done));
    EXPECT_GT(processorCount.load(), 0);
    gateOpen = true;
    joinScriptThread(live);
}

TEST_F(ThreadFixture, ClosingTheProgramStopsAndWaitsForItsThreads)
{
    ScriptMachine* other = newScriptMachine();
    ScriptFunction* otherFunction = addScriptFunction(other, "other", 1);
    otherFunction->nativeKind = 1;
    otherFunction->intRoutine = gatedRun;
    otherFunction->machine = other;

    int32_t repeating = createScriptThreadMS(caller, "counter", 2);
    int32_t slow = createScriptThread(caller, "slow");
    int32_t foreign = startScriptThread(otherFunction, other, -1, false);
    ASSERT_GE(repeating, 0);
    ASSERT_GE(slow, 0);
    ASSERT_GE(foreign, 0);
    ASSERT_TRUE(waitUntil([] { return runs.load() >= 2; }));

    quiesceScriptMachine(machine);
    EXPECT_FALSE(slotRunning(repeating));
    EXPECT_FALSE(slotRunning(slow));
    EXPECT_TRUE(slotRunning(foreign)) << "another program's thread goes on";

    gateOpen = true;
    quiesceScriptMachine(other);
    EXPECT_FALSE(slotRunning(foreign));
    deleteScriptMachine(other);
}

TEST_F(ThreadFixture, ClosingWaitsForAThreadStartedByAParallelFunction)
{
    spawnTarget = machine->functionTable[1];  // "counter"
    spawnedSlot = -1;
    ScriptFunction* spawner = addNative("spawner", spawnThread);
    startParallelScript(spawner);
    quiesceScriptMachine(machine);
    EXPECT_FALSE(parallelScriptsBusy(machine));
    int32_t th = spawnedSlot.load();
    ASSERT_GE(th, 0);
    EXPECT_FALSE(slotRunning(th)) << "the thread started while the close waited is stopped too";
}

TEST_F(ThreadFixture, ThreadStillRunningAfterTheTimeOutIsLoggedAndAwaited)
{
    int32_t th = createScriptThread(caller, "slow");
    ASSERT_GE(th, 0);
    testing::internal::CaptureStderr();
    int32_t late = stopScriptThreadsOf(machine, 20);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(late, 1);
    EXPECT_NE(err.find("Script thread " + std::to_string(th) + " still runs 20 ms after its program was closed"),
              std::string::npos)
        << err;
    EXPECT_FALSE(slotRunning(th)) << "waited for past the time-out";
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(ThreadFixture, ClearingTheMachineThroughTheHookStopsItsThreads)
{
    ScriptCompileHooks saved = scriptCompileHooks();
    ScriptCompileHooks hooks = saved;
    hooks.waitParallel = quiesceScriptMachine;
    setScriptCompileHooks(hooks);
    int32_t th = createScriptThreadMS(caller, "counter", 1);
    ASSERT_GE(th, 0);
    ASSERT_TRUE(waitUntil([] { return runs.load() >= 2; }));
    clearScriptMachine(machine);
    EXPECT_FALSE(slotRunning(th));
    int after = runs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runs.load(), after);
    setScriptCompileHooks(saved);
}

// The scripts' threads tell where they are through reachedN(), which sets bit
// N of reachedMarks: the test waits for a thread's mark instead of sleeping in
// the hope that the thread got there. One native per mark, without
// parameters: threads calling one native at once would share its argument
// cells.
std::atomic<int> reachedMarks{0};
template <int N>
int32_t reachedRoutine(ScriptVariable*)
{
    reachedMarks.fetch_or(1 << N);
    return 0;
}

// The engine's binding table with "int reached0()" to "int reached4()" after
// its natives.
ScriptBindingTable* tableWithReached()
{
    static std::unique_ptr<ScriptBindingTable> table;
    if (!table) {
        registerScriptBindings();
        table = std::make_unique<ScriptBindingTable>(*scriptBindingTable());
        static const char* const kSignatures[] = {"int reached0()", "int reached1()", "int reached2()",
                                                  "int reached3()", "int reached4()"};
        const ScriptIntRoutine routines[] = {reachedRoutine<0>, reachedRoutine<1>, reachedRoutine<2>, reachedRoutine<3>,
                                             reachedRoutine<4>};
        static_assert(5 < kScriptBindingSpareRecords);
        int end = kScriptBindingRecordCount - 1;  // the natives' end record
        for (int n = 0; n < 5; ++n)
            table->records[end++] = {kBindingNative, kSignatures[n], nullptr, nullptr, routines[n], nullptr, nullptr};
        table->records[end] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    }
    return table.get();
}

const char* const kThreadScript = R"(int once;
int ticks;
int unknown = 5;
int repeating;
int stopped;
int joined;
int bump()
{
    once = once + 1;
    return 0;
}
int tick()
{
    ticks = ticks + 1;
    reached3();
    return 0;
}
void OPEN()
{
    int th;
    unknown = createThread("nothing");
    th = createThread("bump");
    threadJoin(th);
    repeating = createThreadMS("tick", 1);
}
void LOOP()
{
}
void CLOSE()
{
    stopped = stopThread(repeating);
    joined = threadJoin(repeating);
}
)";

TEST(ScriptThreadsScript, ThreadsStartedJoinedAndStoppedByAScript)
{
    ScriptFunction* saved = currentScriptFunction;
    {
        reachedMarks = 0;
        ScriptProgram program(kThreadScript, tableWithReached());
        ASSERT_EQ(program.messages, "");
        runProgramOpen(program.machine);
        EXPECT_EQ(program.intGlobal("unknown"), -1);
        EXPECT_EQ(program.intGlobal("once"), 1);
        int32_t th = program.intGlobal("repeating");
        ASSERT_GE(th, 0);
        ASSERT_LT(th, kScriptThreadSlots);
        // The repeating thread runs while the frames go on, until CLOSE()
        // stops it; the frames end once it has run.
        for (int frame = 0; frame < 20 || (reachedMarks.load() & 8) == 0; ++frame) {
            runProgramLoop(program.machine);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_LT(frame, 2000) << "the repeating thread never ran";
        }
        runProgramClose(program.machine);
        EXPECT_EQ(program.intGlobal("stopped"), 0);
        EXPECT_EQ(program.intGlobal("joined"), 0);
        EXPECT_EQ(scriptThreadSlot(th)->running.load(), 0);
        EXPECT_GE(program.intGlobal("ticks"), 1);
    }
    currentScriptFunction = saved;
}

TEST(ScriptThreadsScript, DeletingTheProgramStopsAThreadStillRepeating)
{
    ScriptFunction* saved = currentScriptFunction;
    int32_t th = -1;
    {
        ScriptProgram program(kThreadScript, tableWithReached());
        ASSERT_EQ(program.messages, "");
        runProgramOpen(program.machine);
        th = program.intGlobal("repeating");
        ASSERT_GE(th, 0);
        ASSERT_LT(th, kScriptThreadSlots);
        EXPECT_EQ(scriptThreadSlot(th)->running.load(), 1);
        // No CLOSE(): the program is released while its thread repeats.
        quiesceScriptMachine(program.machine);
    }
    EXPECT_EQ(scriptThreadSlot(th)->running.load(), 0);
    currentScriptFunction = saved;
}

// Threads that never return by themselves: a while (1) loop, the same loop
// inside a called function, and a repeating thread with a pause of a minute.
const char* const kEndlessScript = R"(int spins;
int inner;
int ticks;
int spinner;
int caller;
int sleeper;
int spin()
{
    while (1)
    {
        spins = spins + 1;
        reached0();
    }
    return 0;
}
int loopInside()
{
    while (1)
    {
        inner = inner + 1;
        reached1();
    }
    return 0;
}
int callLoop()
{
    loopInside();
    inner = -1000000;
    return 0;
}
int tick()
{
    ticks = ticks + 1;
    reached2();
    return 0;
}
void OPEN()
{
    spinner = createThread("spin");
    caller = createThread("callLoop");
    sleeper = createThreadMS("tick", 60000);
}
void LOOP()
{
}
void CLOSE()
{
}
)";

TEST(ScriptThreadsScript, ClosingTheProgramEndsThreadsThatNeverReturn)
{
    ScriptFunction* saved = currentScriptFunction;
    {
        reachedMarks = 0;
        ScriptProgram program(kEndlessScript, tableWithReached());
        ASSERT_EQ(program.messages, "");
        runProgramOpen(program.machine);
        int32_t threads[] = {program.intGlobal("spinner"), program.intGlobal("caller"), program.intGlobal("sleeper")};
        for (int32_t th : threads) {
            ASSERT_GE(th, 0);
            ASSERT_LT(th, kScriptThreadSlots);
        }
        // The close comes once every thread is where it must be ended: in its
        // endless loop, or in the pause after its first run. The globals are
        // read only once the threads are joined (reading them while the
        // threads write would be a race of the test itself).
        EXPECT_TRUE(waitUntil([] { return reachedMarks.load() == 7; }, 20000)) << reachedMarks.load();
        runProgramClose(program.machine);
        testing::internal::CaptureStderr();
        auto start = Clock::now();
        quiesceScriptMachine(program.machine);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_LT(took, 1000);
        EXPECT_EQ(err.find("still runs"), std::string::npos) << err;
        for (int32_t th : threads) EXPECT_EQ(scriptThreadSlot(th)->running.load(), 0) << th;
        EXPECT_GT(program.intGlobal("spins"), 0);
        // The run that called the endless function ended with it, at its next line.
        EXPECT_GT(program.intGlobal("inner"), 0);
        EXPECT_EQ(program.intGlobal("ticks"), 1);
    }
    // The stop is withdrawn with the threads: a new program's threads run.
    {
        reachedMarks = 0;
        ScriptProgram program(kThreadScript, tableWithReached());
        ASSERT_EQ(program.messages, "");
        runProgramOpen(program.machine);
        EXPECT_EQ(program.intGlobal("once"), 1);
        EXPECT_TRUE(waitUntil([] { return (reachedMarks.load() & 8) != 0; }, 20000));
        runProgramClose(program.machine);
        EXPECT_GE(program.intGlobal("ticks"), 1);
    }
    currentScriptFunction = saved;
}

// Two threads on one script function: the second start is refused while the
// first thread still repeats it, so no two runs share the function's locals.
const char* const kSpinScript = R"(int first;
int second;
int secondRepeating;
int stopped;
int again;
int spins;
int spin()
{
    int k;
    int sum;
    sum = 0;
    for (k = 0; k < 200; k++)
    {
        sum = sum + k;
    }
    spins = spins + 1;
    reached4();
    return sum;
}
void OPEN()
{
    first = createThreadMS("spin", 1);
    second = createThread("spin");
    secondRepeating = createThreadMS("spin", 1);
}
void LOOP()
{
}
void CLOSE()
{
    stopped = stopThread(first);
    threadJoin(first);
    again = createThread("spin");
    threadJoin(again);
}
)";

TEST(ScriptThreadsScript, SecondThreadOnARunningFunctionIsRefused)
{
    ScriptFunction* saved = currentScriptFunction;
    {
        reachedMarks = 0;
        ScriptProgram program(kSpinScript, tableWithReached());
        ASSERT_EQ(program.messages, "");
        testing::internal::CaptureStderr();
        runProgramOpen(program.machine);
        std::string err = testing::internal::GetCapturedStderr();
        int32_t first = program.intGlobal("first");
        ASSERT_GE(first, 0);
        EXPECT_EQ(program.intGlobal("second"), -1);
        EXPECT_EQ(program.intGlobal("secondRepeating"), -1);
        EXPECT_NE(err.find("Script thread not started for spin: the function already runs on thread " +
                           std::to_string(first)),
                  std::string::npos)
            << err;
        // The frames go on until the first thread has run spin() once.
        for (int frame = 0; frame < 10 || (reachedMarks.load() & 16) == 0; ++frame) {
            runProgramLoop(program.machine);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_LT(frame, 4000) << "the first thread never ran";
        }
        runProgramClose(program.machine);
        EXPECT_EQ(program.intGlobal("stopped"), 0);
        // Once the first thread has ended the function can be started again.
        EXPECT_GE(program.intGlobal("again"), 0);
        EXPECT_GE(program.intGlobal("spins"), 2);
    }
    currentScriptFunction = saved;
}

// Two threads calling one function that is neither's own, 100,000 times
// each, while the frames call it too: every call sees its own arguments.
const char* const kSharedCalleeScript = R"(int firstWrong;
int secondWrong;
int firstDone;
int secondDone;
int loopWrong;
int a;
int b;
int add(int x, int y)
{
    int sum;
    sum = x + y;
    return sum;
}
int first()
{
    int k;
    for (k = 0; k < 100000; k++)
    {
        if (add(k, 1) != k + 1)
        {
            firstWrong = firstWrong + 1;
        }
    }
    firstDone = 1;
    return 0;
}
int second()
{
    int k;
    for (k = 0; k < 100000; k++)
    {
        if (add(k, 200000) != k + 200000)
        {
            secondWrong = secondWrong + 1;
        }
    }
    secondDone = 1;
    return 0;
}
void OPEN()
{
    a = createThread("first");
    b = createThread("second");
}
void LOOP()
{
    if (add(7, -7) != 0)
    {
        loopWrong = loopWrong + 1;
    }
}
void CLOSE()
{
    threadJoin(a);
    threadJoin(b);
}
)";

TEST(ScriptThreadsScript, ThreadsCallingOneSharedFunctionKeepTheirOwnArguments)
{
    ScriptFunction* saved = currentScriptFunction;
    {
        ScriptProgram program(kSharedCalleeScript);
        ASSERT_EQ(program.messages, "");
        runProgramOpen(program.machine);
        ASSERT_GE(program.intGlobal("a"), 0);
        ASSERT_GE(program.intGlobal("b"), 0);
        for (int frame = 0; frame < 50; ++frame) {
            runProgramLoop(program.machine);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        runProgramClose(program.machine);
        EXPECT_EQ(program.intGlobal("firstDone"), 1);
        EXPECT_EQ(program.intGlobal("secondDone"), 1);
        EXPECT_EQ(program.intGlobal("firstWrong"), 0);
        EXPECT_EQ(program.intGlobal("secondWrong"), 0);
        EXPECT_EQ(program.intGlobal("loopWrong"), 0);
    }
    currentScriptFunction = saved;
}

// A thread that never leaves a shared function keeps the lock: a second
// thread waiting for it and the frames' calls still let the program close.
// OPEN() calls one() before any thread starts, so the frame's call of it is
// of a function whose run shape is known.
const char* const kStuckCalleeScript = R"(int spins;
int waited;
int loopCalls;
float loopSum;
int stuck;
int waiter;
int forever()
{
    while (1)
    {
        spins = spins + 1;
    }
    return 0;
}
int one()
{
    return 1;
}
int holder()
{
    forever();
    return 0;
}
int waitOne()
{
    waited = one();
    return 0;
}
void OPEN()
{
    loopSum = one() - 1;
    stuck = createThread("holder");
}
void LOOP()
{
    waiter = createThread("waitOne");
    loopCalls = loopCalls + one();
}
void CLOSE()
{
}
)";

TEST(ScriptThreadsScript, AThreadStuckInASharedFunctionStillLetsTheProgramClose)
{
    ScriptFunction* saved = currentScriptFunction;
    {
        ScriptProgram program(kStuckCalleeScript);
        ASSERT_EQ(program.messages, "");
        runProgramOpen(program.machine);
        // The stuck thread takes the shared calls for good once it is in
        // forever(); LOOP's call must find them taken (ten seconds at most,
        // however slowly the thread starts).
        const auto entered = Clock::now() + std::chrono::seconds(10);
        while (!isSharedCallLockHeld() && Clock::now() < entered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(isSharedCallLockHeld());
        testing::internal::CaptureStderr();
        auto start = Clock::now();
        runProgramLoop(program.machine);  // its call of one() waits a second, then is not run
        auto loopTook = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        runProgramClose(program.machine);
        start = Clock::now();
        quiesceScriptMachine(program.machine);
        auto closeTook = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_GE(loopTook, kSharedCallWaitMs - 50);
        EXPECT_LT(loopTook, kSharedCallWaitMs + 2000);
        EXPECT_LT(closeTook, 1000);
        EXPECT_NE(err.find("Call not run: script threads kept the shared calls busy for a second."), std::string::npos)
            << err;
        EXPECT_EQ(err.find("still runs"), std::string::npos) << err;
        EXPECT_EQ(program.intGlobal("loopCalls"), 0);
        for (const char* name : {"stuck", "waiter"}) {
            int32_t th = program.intGlobal(name);
            ASSERT_GE(th, 0) << name;
            ASSERT_LT(th, kScriptThreadSlots) << name;
            EXPECT_EQ(scriptThreadSlot(th)->running.load(), 0) << name;
        }
        EXPECT_GT(program.intGlobal("spins"), 0);
    }
    currentScriptFunction = saved;
}

}  // namespace
