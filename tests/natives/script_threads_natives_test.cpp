// The thread, parallel-wait, repeated-call, alpha-beta and list-slot natives
// as the binding table binds them: called through their records with
// argument cells, in a small program of native functions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bindings/script_bindings.h"
#include "natives/native_bodies.h"
#include "natives/repeated_calls.h"
#include "platform/platform.h"
#include "scene/engine_globals.h"
#include "script/runtime/linked_list_table.h"
#include "script/runtime/script_threads.h"
#include "script/trees/native_lookup.h"
#include "tests/natives/native_record.h"
#include "tests/script/runtime/engine_program.h"

namespace {

// Atomic because countRun runs on script threads while the test thread reads the count.
std::atomic<int> runs{0};
int32_t countRun(ScriptVariable*)
{
    runs++;
    return 0;
}
// One entry for each call of step, so the test sees both how often it was called and at which
// depth.
std::vector<int> depths;
int32_t step(ScriptVariable*)
{
    depths.push_back(recursionDepth);
    return 0;
}
// The end test of the repeated calls: nonzero from depth 2 on, which ends them.
int32_t endAtTwo(ScriptVariable*) { return recursionDepth >= 2 ? 1 : 0; }
// Scores a position by the number of the move, 10, 11 or 12 for the moves 0 to 2, so the result of
// the search tells which move won.
int32_t evaluate(ScriptVariable*) { return 10 + alphaBetaNumber; }
int32_t threeMoves(ScriptVariable*) { return 3; }
int32_t nothing(ScriptVariable*) { return 0; }

// Builds a small program of C++ routines and calls natives directly through their binding records,
// without compiling any script text. The routines are added under the names that the tests pass as
// text arguments.
struct NativeFixture : ::testing::Test {
    ScriptMachine* machine = nullptr;
    ScriptFunction* caller = nullptr;
    ScriptFunction* savedCurrent = nullptr;
    ScriptVariable cells[kScriptMaxParams];
    std::vector<std::string> texts;

    void SetUp() override
    {
        registerScriptBindings();
        runs = 0;
        depths.clear();
        machine = newScriptMachine();
        caller = addNative("LOOP", nothing);
        addNative("counter", countRun);
        addNative("step", step);
        addNative("endAtTwo", endAtTwo);
        addNative("evaluate", evaluate);
        addNative("threeMoves", threeMoves);
        // The search falls back on the function of this name when a registered name does not
        // exist, so the program needs one.
        addNative("fn_void", nothing);
        savedCurrent = currentScriptFunction;
        // The natives are called as if from LOOP of this machine, so that names such as "counter"
        // are looked up in this program.
        currentScriptFunction = caller;
        texts.reserve(8);
    }
    void TearDown() override
    {
        // Comes first because a script thread may still be running a function of this machine,
        // which is deleted below. The two recursion indices refer to functions of the same machine
        // and are cleared for that reason.
        quiesceScriptMachine(machine);
        currentScriptFunction = savedCurrent;
        recursiveFunctionIndex = -1;
        recursiveTermIndex = -1;
        deleteScriptMachine(machine);
    }
    ScriptFunction* addNative(const char* name, ScriptIntRoutine routine)
    {
        return addTableNative(machine, name, routine);
    }
    // Calls the native whose signature is `signature` with the given cells.
    int32_t call(const char* signature, std::initializer_list<const char*> textArgs,
                 std::initializer_list<int32_t> intArgs = {})
    {
        // Fills the cells in order, the texts first and then the integers, so it only suits
        // signatures whose text parameters come before the numbers. A missing record is reported
        // and gives -12345, which no test expects as a result.
        const ScriptBinding* record = nativeRecordOf(signature);
        EXPECT_NE(record, nullptr) << signature;
        if (record == nullptr || record->intRoutine == nullptr) return -12345;
        // The cells are shared by all calls of a test, so values of the previous call are wiped
        // before the new ones go in.
        for (auto& c : cells) initScriptVariable(&c);
        int k = 0;
        for (const char* t : textArgs) {
            cells[k].type = 3;
            cells[k].text = const_cast<char*>(t);
            k++;
        }
        for (int32_t v : intArgs) {
            cells[k].type = 1;
            cells[k].intValue = v;
            cells[k].floatValue = (float)v;
            k++;
        }
        return record->intRoutine(cells);
    }
};

TEST_F(NativeFixture, EveryBodyIsBoundToItsRecord)
{
    const NativeFamily& family = scriptThreadsNativeFamily;
    ASSERT_EQ(family.count, 25);  // with the linked-list readers, writers, dumps and file
    for (int b = 0; b < family.count; ++b) {
        const NativeBody& body = family.bodies[b];
        bool bound = false;
        for (int i = 0; i < kScriptNativeCount && !bound; ++i) {
            const ScriptBinding* r = scriptNativeAt(i);
            // Text and routine must match in the same record; a signature bound to another body's
            // routine counts as unbound.
            bound = r->text != nullptr && std::strcmp(r->text, body.signature) == 0 && r->intRoutine == body.intRoutine;
        }
        EXPECT_TRUE(bound) << body.signature;
    }
}

TEST_F(NativeFixture, ThreadsRunJoinAndStop)
{
    // The join returns only after the thread has finished, so the count can be compared exactly
    // with 1.
    int32_t once = call("int createThread(char *_fn)", {"counter"});
    ASSERT_GE(once, 0);
    EXPECT_EQ(call("int threadJoin(int n)", {}, {once}), 0);
    EXPECT_EQ(runs.load(), 1);

    int32_t repeating = call("int createThreadMS(char *_fn,int ms)", {"counter"}, {5});
    ASSERT_GE(repeating, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The count stands at 1 from the first thread, so two more runs are awaited. The limit of five
    // seconds turns a thread that does not repeat into a failure instead of a hang.
    while (runs.load() < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(runs.load(), 3);
    // Stopping comes before joining, since a repeating thread does not end by itself and the join
    // would wait for it.
    EXPECT_EQ(call("int stopThread(int th)", {}, {repeating}), 0);
    EXPECT_EQ(call("int threadJoin(int n)", {}, {repeating}), 0);
    EXPECT_EQ(scriptThreadSlot(repeating)->running.load(), 0);

    EXPECT_EQ(call("int createThread(char *_fn)", {"absent"}), -1);
    EXPECT_EQ(call("int nbThreads()", {}), platformProcessorCount());
    EXPECT_EQ(call("int waitParallels()", {}), 0);
}

TEST_F(NativeFixture, ThreadNumbersOutsideTheTableAreRefused)
{
    // Refused numbers are reported on stderr. The capture is ended before the text is checked, so
    // that failure messages are not swallowed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call("int stopThread(int th)", {}, {128}), -1);
    EXPECT_EQ(call("int threadJoin(int n)", {}, {-1}), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("stopThread: no thread slot 128"), std::string::npos) << err;
    EXPECT_NE(err.find("threadJoin: no thread slot -1"), std::string::npos) << err;
}

TEST_F(NativeFixture, RepeatedCallsStepUntilTheEndTest)
{
    EXPECT_EQ(call("int registerRecursive(char *_term,char *_function_name)", {"endAtTwo", "step"}), 0);
    EXPECT_EQ(call("int callRecursiveFunction()", {}), 0);
    // The end test runs before the step at each depth: 0 and 1 are stepped, and at depth 2 the
    // calls stop without another step. The other order would add a 2.
    EXPECT_EQ(depths, (std::vector<int>{0, 1}));
}

TEST_F(NativeFixture, AlphaBetaSearchGivesTheBestMoveAndResetsTheFrameTime)
{
    // The signature is the key by which the record is found, so it has to match the binding
    // table's text letter for letter, odd spacing included.
    const char* reg =
        "int registerAlphaBeta(char *_eval_function_name,char *_moves_function_name,char "
        "*_do_move_function_name,char *_bestmove_function_name,char *_nomove_function_name)";
    // Any value other than 1 would do; it makes the reset checked at the end visible.
    timeDT = 3.5f;
    EXPECT_EQ(call("int callAlphaBeta(int co,int max)", {}, {0, 1}), 0) << "nothing registered yet";
    EXPECT_EQ(call(reg, {"evaluate", "threeMoves", "fn_void", "fn_void", "missing"}), 0);
    EXPECT_EQ(alphaBetaNoMove, alphaBetaDoMove) << "a missing name gives fn_void";
    // Depth 1: leaves evaluated at depth 1 for side 1, so each is negated
    // once by the evaluation and once by the negamax: the best is move 2.
    EXPECT_EQ(call("int callAlphaBeta(int co,int max)", {}, {0, 1}), 12);
    EXPECT_EQ(timeDT, 1.0f);
}

TEST_F(NativeFixture, ListSlotsAllocateFreeAndRefuseBadNumbers)
{
    EXPECT_EQ(call("int allocateLinkedListArray(int list,int len)", {}, {7, 4}), 0);
    // The table is inspected directly, so the counts confirm what the calls did and not just that
    // they returned 0.
    EXPECT_EQ(linkedListArray(7)->count, 4);
    EXPECT_EQ(call("int freeLinkedListArray(int list)", {}, {7}), 0);
    EXPECT_EQ(linkedListArray(7)->count, 0);
    testing::internal::CaptureStderr();
    // 128 is one past the last slot and -3 lies below the first. Both calls give -1 and name the
    // refused number in their message.
    EXPECT_EQ(call("int allocateLinkedListArray(int list,int len)", {}, {128, 4}), -1);
    EXPECT_EQ(call("int freeLinkedListArray(int list)", {}, {-3}), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no list array 128"), std::string::npos) << err;
    EXPECT_NE(err.find("no list array -3"), std::string::npos) << err;
}

}  // namespace
