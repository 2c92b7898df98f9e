// Parallel functions: slot order, the waiting fifth start, waits, failed
// starts, and the program-closing wait.
#include "script/runtime/parallel_script.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "script/runtime/run_script.h"
#include "script/runtime/script_threads.h"
#include "script/trees/native_lookup.h"
#include "tests/script/runtime/engine_program.h"

namespace {

using Clock = std::chrono::steady_clock;

// Worker threads and the test thread both touch these counters, so they are atomic. The fixture's
// SetUp zeroes the four of them, so each fixture test counts from 0.
std::atomic<int> started{0};
std::atomic<int> finished{0};
std::atomic<int> releases{0};  // workers allowed to return
std::atomic<int> wrongCurrent{0};
// Not atomic: a test assigns it before its first start, and the workers only read it.
ScriptFunction* gatedFunction = nullptr;

// A parallel function that returns once a release token is handed to it
// (bounded: it gives up after ten seconds so a failing test cannot hang).
int32_t gatedWork(ScriptVariable*)
{
    if (currentScriptFunction != gatedFunction) wrongCurrent++;
    // Raised before the gate, so a test can wait until a worker is inside the routine and still
    // holding its slot.
    started++;
    auto end = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        int r = releases.load();
        // Each token releases exactly one worker: with releases at 1 and four workers polling, one
        // swaps 1 to 0 and the others keep looping. A spurious failure of the weak exchange just
        // costs another round.
        if (r > 0 && releases.compare_exchange_weak(r, r - 1)) break;
        if (Clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    finished++;
    return 0;
}

int32_t sleepyWork(ScriptVariable*)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    finished++;
    return 0;
}

// The routine receives no machine argument, so the test passes it through this global before the
// start.
ScriptMachine* waitingMachine = nullptr;
std::atomic<int> selfWaitReturned{0};
// A parallel function that waits for its own program's parallel functions.
int32_t waitsForItsProgram(ScriptVariable*)
{
    waitParallelScripts(waitingMachine);
    selfWaitReturned++;
    return 0;
}

struct ParallelFixture : ::testing::Test {
    ScriptMachine* machine = nullptr;

    void SetUp() override
    {
        started = 0;
        finished = 0;
        releases = 0;
        wrongCurrent = 0;
        machine = newScriptMachine();
    }
    void TearDown() override
    {
        // Tokens must be handed out before the wait, or workers still at the gate would hold it up
        // until their ten-second limit. The machine is deleted last because running workers still
        // use its slots.
        releases = 1000;
        waitParallelScripts(machine);
        deleteScriptMachine(machine);
    }
    ScriptFunction* addNative(const char* name, ScriptIntRoutine routine)
    {
        ScriptFunction* f = addScriptFunction(machine, name, 1);
        f->nativeKind = 1;
        f->intRoutine = routine;
        // A start needs this link to reach the program's slots; a function without one is refused.
        f->machine = machine;
        f->parallel = 1;
        return f;
    }
    // The flags are plain int32_t fields that change while workers run, so they are read through
    // atomic_ref.
    int busy(int slot) { return std::atomic_ref<int32_t>(machine->parallelBusy[slot]).load(); }
    std::string busyFlags()
    {
        std::string s;
        // Slot 0 is the leftmost character, so a lone start in slot 3 reads "0001".
        for (int i = 0; i < 4; ++i) s += char('0' + busy(i));
        return s;
    }
};

TEST_F(ParallelFixture, FourStartsTakeSlotsThreeTwoOneZero)
{
    gatedFunction = addNative("gated", gatedWork);
    // Slots fill from the highest down: after the third start (i = 2) slots 3, 2 and 1 are taken,
    // giving "0111", and slot 0 is next.
    const char* expected[] = {"0001", "0011", "0111", "1111"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(freeParallelSlot(machine), 3 - i);
        EXPECT_EQ(startParallelScript(gatedFunction), 0);
        // The slot is taken by the start itself, before its thread runs.
        EXPECT_EQ(busyFlags(), expected[i]) << "start " << i;
        ASSERT_TRUE(waitUntil([&] { return started.load() == i + 1; }));
    }
    EXPECT_EQ(freeParallelSlot(machine), -1);
    EXPECT_TRUE(parallelScriptsBusy(machine));
    // Each worker checks its current function before raising started, so with started at 4 all
    // four checks are done.
    EXPECT_EQ(wrongCurrent.load(), 0);
}

TEST_F(ParallelFixture, FifthStartWaitsForAFreeSlot)
{
    gatedFunction = addNative("gated", gatedWork);
    for (int i = 0; i < 4; ++i) startParallelScript(gatedFunction);
    // A failed ASSERT leaves the test here, before the std::thread exists; leaving while it was
    // joinable would terminate the process.
    ASSERT_TRUE(waitUntil([&] { return started.load() == 4; }));

    std::atomic<bool> fifthReturned{false};
    // The start blocks its caller, so it runs on a separate thread while the test watches.
    std::thread fifth([&] {
        startParallelScript(gatedFunction);
        fifthReturned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fifthReturned.load()) << "the fifth start must wait while four run";
    EXPECT_EQ(started.load(), 4);

    releases = 1;  // one worker returns and frees its slot
    // EXPECT rather than ASSERT, so the join below is reached even on failure.
    EXPECT_TRUE(waitUntil([&] { return fifthReturned.load(); }));
    fifth.join();
    EXPECT_TRUE(waitUntil([&] { return started.load() == 5; }));
    EXPECT_EQ(finished.load(), 1);
    // One worker left and the fifth took its slot, so four are again at the gate.
    EXPECT_EQ(busyFlags(), "1111");
}

TEST_F(ParallelFixture, WaitReturnsAfterEveryFunctionHasReturned)
{
    ScriptFunction* f = addNative("sleepy", sleepyWork);
    for (int i = 0; i < 4; ++i) startParallelScript(f);
    waitParallelScripts(machine);
    // Checked without polling: the wait alone must guarantee that all four have finished.
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(busyFlags(), "0000");
    EXPECT_FALSE(parallelScriptsBusy(machine));
}

TEST_F(ParallelFixture, WaitWithNothingRunningReturnsAtOnce)
{
    auto t0 = Clock::now();
    waitParallelScripts(machine);
    // At once: far below any wait it could make (a loaded machine may hold
    // this thread off the processor for some milliseconds).
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    waitParallelScripts(nullptr);
}

TEST_F(ParallelFixture, EightStartsRunEightTimesOnFourSlots)
{
    ScriptFunction* f = addNative("sleepy", sleepyWork);
    // With four slots and 30 ms of work each, later starts must wait for and reuse slots freed by
    // earlier workers.
    for (int i = 0; i < 8; ++i) startParallelScript(f);
    waitParallelScripts(machine);
    EXPECT_EQ(finished.load(), 8);
    EXPECT_EQ(busyFlags(), "0000");
}

TEST_F(ParallelFixture, AFunctionWaitingForItsProgramDoesNotWaitForItself)
{
    waitingMachine = machine;
    selfWaitReturned = 0;
    ScriptFunction* f = addNative("waiter", waitsForItsProgram);
    startParallelScript(f);
    // If the wait counted the caller's own busy slot it could never return, and this count would
    // stay 0.
    EXPECT_TRUE(waitUntil([&] { return selfWaitReturned.load() == 1; }));
    // The slot is still taken while the routine runs, so its release has to be polled for
    // separately.
    EXPECT_TRUE(waitUntil([&] { return !parallelScriptsBusy(machine); }));
}

TEST_F(ParallelFixture, FailedStartIsReportedAndFreesItsSlot)
{
    ScriptFunction* f = addNative("sleepy", sleepyWork);
    scriptThreadStartFails = true;
    testing::internal::CaptureStderr();
    // The result is 0 just as for a successful start, so the printed message and the freed slot
    // are what reveal the failure.
    EXPECT_EQ(startParallelScript(f), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The switch is global and must be reset before the second start below, and before other tests
    // run.
    scriptThreadStartFails = false;
    EXPECT_NE(err.find("Parallel function sleepy could not be started"), std::string::npos) << err;
    EXPECT_EQ(busyFlags(), "0000");
    waitParallelScripts(machine);  // nothing to wait for
    EXPECT_EQ(finished.load(), 0);
    // The slot is usable again.
    startParallelScript(f);
    waitParallelScripts(machine);
    EXPECT_EQ(finished.load(), 1);
}

TEST_F(ParallelFixture, FunctionWithoutProgramIsRefused)
{
    ScriptFunction loose;
    initScriptFunction(&loose);
    char name[] = "loose";
    loose.name = name;
    testing::internal::CaptureStderr();
    EXPECT_EQ(startParallelScript(&loose), 0);
    EXPECT_EQ(startParallelScript(nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("loose"), std::string::npos) << err;
}

TEST_F(ParallelFixture, ClosingTheProgramWaitsForItsParallelFunctions)
{
    ScriptFunction* f = addNative("sleepy", sleepyWork);
    for (int i = 0; i < 3; ++i) startParallelScript(f);
    // This leaves the machine allocated, since its flags are read below and TearDown deletes it.
    quiesceScriptMachine(machine);
    EXPECT_EQ(finished.load(), 3);
    EXPECT_EQ(busyFlags(), "0000");
}

// Five parallel functions exceed the four slots by one, so the last call may have to wait. Each
// writes its own variable, so the results don't depend on the order in which they run.
const char* const kParallelScript = R"(int a;
int b;
int c[4];
int waited;
parallel first()
{
    a = 5;
}
parallel second()
{
    b = 7;
}
parallel third()
{
    c[1] = 11;
}
parallel fourth()
{
    c[2] = 13;
}
parallel fifth()
{
    c[3] = 17;
}
void OPEN()
{
    first();
    second();
    third();
    fourth();
    fifth();
    waited = waitParallels();
}
void LOOP()
{
}
void CLOSE()
{
}
)";

TEST(ParallelScript, ParallelFunctionsOfAScriptRunAndAreAwaited)
{
    // Running the program can change this global, so it is put back once the inner scope has
    // destroyed the program.
    ScriptFunction* saved = currentScriptFunction;
    {
        ScriptProgram program(kParallelScript);
        ASSERT_EQ(program.messages, "");
        runProgramOpen(program.machine);
        // waited holds what waitParallels() returned, and 0 is expected. The globals can be read
        // directly because OPEN waited for their writers.
        EXPECT_EQ(program.intGlobal("waited"), 0);
        EXPECT_EQ(program.intGlobal("a"), 5);
        EXPECT_EQ(program.intGlobal("b"), 7);
        EXPECT_EQ(program.element("c", 1), 11);
        EXPECT_EQ(program.element("c", 2), 13);
        EXPECT_EQ(program.element("c", 3), 17);
        EXPECT_FALSE(parallelScriptsBusy(program.machine));
    }
    currentScriptFunction = saved;
}

TEST(ParallelExitTest, ExitWithAFinishedWorkerNotWaitedForIsClean)
{
    // The threadsafe style re-executes the test binary for the child instead of continuing from a
    // bare fork, which matters in a process that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first start takes slot 3, so polling that flag shows when the worker is done. Exit code
    // 0 is required because destroying a joinable std::thread during exit would abort the process
    // instead.
    EXPECT_EXIT(
        {
            ScriptMachine* m = newScriptMachine();
            ScriptFunction* f = addScriptFunction(m, "sleepy", 1);
            f->nativeKind = 1;
            f->intRoutine = sleepyWork;
            f->machine = m;
            startParallelScript(f);
            waitUntil([&] { return std::atomic_ref<int32_t>(m->parallelBusy[3]).load() == 0; });
            std::exit(0);  // nobody joined the worker's thread
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
