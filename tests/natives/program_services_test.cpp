// The program-service natives: object methods by name ("null" removes,
// unknown names change nothing, numbers outside the tables are refused) and
// forgotten when their program closes, method switches and their reset, the
// rule tables, the reset of a program's variables, the package-switch
// handler, the engine switches, the linked-list readers with their cursor,
// and script threads joined and stopped from a script (run under
// ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "natives/native_api.h"
#include "natives/program_services.h"
#include "platform/key_input.h"
#include "scene/program_switches.h"
#include "scene/scene_context.h"
#include "script/runtime/linked_list_table.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"
#include "tests/script/runtime/engine_program.h"

namespace {

class ProgramServices : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    ScriptFunction* savedFunction = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        savedFunction = currentScriptFunction;
    }
    void TearDown() override
    {
        currentScene = saved;
        currentScriptFunction = savedFunction;
    }
    // Calls a native's body through its record with int and text cells.
    int32_t call(const char* signature, std::initializer_list<ScriptVariable> cells)
    {
        const ScriptBinding* record = nativeRecordOf(signature);
        EXPECT_NE(record, nullptr) << signature;
        if (record == nullptr || record->intRoutine == nullptr) return -12345;
        ScriptVariable params[kScriptMaxParams] = {};
        int i = 0;
        for (const ScriptVariable& c : cells) params[i++] = c;
        return record->intRoutine(params);
    }
    static ScriptVariable num(int32_t v)
    {
        ScriptVariable c{};
        c.type = kVarInt;
        c.intValue = v;
        return c;
    }
    static ScriptVariable text(const char* t)
    {
        ScriptVariable c{};
        c.type = kVarText;
        c.text = const_cast<char*>(t);
        return c;
    }
};

const char* const kProgramText =
    "int hits;\nint start = 7;\nvoid onTouch()\n{\nhits = hits + 1;\n}\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\n}\n"
    "void CLOSE()\n{\n}\n";

TEST_F(ProgramServices, MethodsByName)
{
    ScriptProgram program(kProgramText);
    ASSERT_EQ(program.messages, "");
    currentScriptFunction = program.machine->loopFunction;
    ScriptFunction* touch = nativeFindFunction(currentScriptFunction, "onTouch");
    ASSERT_NE(touch, nullptr);

    EXPECT_EQ(call("int registerMethod(int add,char * _sfn)", {num(5), text("onTouch")}), 0);
    EXPECT_EQ(scene->addedMethods[5], touch);
    // The other name of the same routine.
    EXPECT_EQ(call("int registerAddedMethod(int add,char * _sfn)", {num(6), text("onTouch")}), 0);
    EXPECT_EQ(scene->addedMethods[6], touch);
    // "NULL" and unknown names change nothing; "null" removes.
    call("int registerMethod(int add,char * _sfn)", {num(5), text("NULL")});
    call("int registerMethod(int add,char * _sfn)", {num(5), text("missing")});
    EXPECT_EQ(scene->addedMethods[5], touch);
    call("int registerMethod(int add,char * _sfn)", {num(5), text("null")});
    EXPECT_EQ(scene->addedMethods[5], nullptr);
    // Object numbers outside the tables are refused.
    call("int registerMethod(int add,char * _sfn)", {num(kSceneAddedObjects), text("onTouch")});
    call("int registerMethod(int add,char * _sfn)", {num(-1), text("onTouch")});
    call("int registerWorldMethod(int wo,char * _sfn)", {num(kSceneWorldObjects), text("onTouch")});
    EXPECT_EQ(call("int registerWorldMethod(int wo,char * _sfn)", {num(kSceneWorldObjects - 1), text("onTouch")}), 0);
    EXPECT_EQ(scene->worldMethods[kSceneWorldObjects - 1], touch);

    // Switches and their reset.
    call("int toggleMethods(int scene,int clones)", {num(258), num(1)});
    call("int toggleWorldMethods(int scene,int clones)", {num(1), num(2)});
    EXPECT_EQ(scene->methodToggles[0], 258);
    EXPECT_EQ(scene->methodToggles[2], 1);
    EXPECT_EQ(scene->methodToggles[1], 1);
    EXPECT_EQ(scene->methodToggles[3], 2);
    scene->clones[3].method = touch;
    scene->cloneMethodsToggle = 1;
    EXPECT_EQ(call("int resetMethods()", {}), 0);
    EXPECT_EQ(scene->addedMethods[6], nullptr);
    EXPECT_EQ(scene->worldMethods[kSceneWorldObjects - 1], nullptr);
    EXPECT_EQ(scene->clones[3].method, nullptr);
    for (int t : scene->methodToggles) EXPECT_EQ(t, 0);
    EXPECT_EQ(scene->cloneMethodsToggle, 0);

    // Without a scene nothing is done.
    currentScene = nullptr;
    EXPECT_EQ(call("int registerMethod(int add,char * _sfn)", {num(1), text("onTouch")}), 0);
    EXPECT_EQ(call("int resetMethods()", {}), 0);
}

TEST_F(ProgramServices, MethodsOfAClosingProgramAreForgotten)
{
    ScriptRunCapture r =
        runOpenBody("void onTouch()\n{\n}\n",
                    "echoInt(registerMethod(2,\"onTouch\"));echoInt(registerWorldMethod(3,\"onTouch\"));"
                    "echoInt(setExecuteKRU(\"onTouch\"));");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n0\n");
    // The program is gone: nothing may still point into it.
    EXPECT_EQ(scene->addedMethods[2], nullptr);
    EXPECT_EQ(scene->worldMethods[3], nullptr);
    EXPECT_EQ(packageSwitchHandler, nullptr);
}

TEST_F(ProgramServices, PackageSwitchHandlerAndProgramReset)
{
    ScriptProgram program(kProgramText);
    ASSERT_EQ(program.messages, "");
    currentScriptFunction = program.machine->loopFunction;
    call("int setExecuteKRU(char *name)", {text("onTouch")});
    EXPECT_EQ(packageSwitchHandler, nativeFindFunction(currentScriptFunction, "onTouch"));
    call("int setExecuteKRU(char *name)", {text("missing")});
    EXPECT_EQ(packageSwitchHandler, nullptr);

    ScriptVariable* start = nativeFindVariable(currentScriptFunction, "start");
    ScriptVariable* hits = nativeFindVariable(currentScriptFunction, "hits");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(hits, nullptr);
    start->intValue = 99;
    hits->intValue = 3;
    EXPECT_EQ(call("int ResetProgram()", {}), 0);
    EXPECT_EQ(start->intValue, 7);
    EXPECT_EQ(hits->intValue, 0);
}

TEST_F(ProgramServices, RuleTablesAndSwitches)
{
    ruleConditions.clear();
    ruleActions.clear();
    ScriptRunCapture r =
        runOpenBody("",
                    "addCondition(\"A\");addCondition(\"B\");addAction(7,\"GO\");"
                    "echoInt(setMachineState(1));setTimeMachine(3);restartEnable(1);"
                    "activatePublicVariables(5);MultithreadCompileScripts(1);MultithreadCompileScripts(4);"
                    "echoInt(waitMS(1));echoInt(waitMS(-5));");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n0\n");
    ASSERT_EQ(ruleConditions.size(), 2u);
    EXPECT_EQ(ruleConditions[1], "B");
    ASSERT_EQ(ruleActions.size(), 1u);
    EXPECT_EQ(ruleActions[0].first, "GO");
    EXPECT_EQ(ruleActions[0].second, 7);
    EXPECT_EQ(machineStateSwitch.load(), 1);
    EXPECT_EQ(timeMachineSwitch.load(), 3);
    EXPECT_EQ(restartKeysEnabled.load(), 1);
    EXPECT_EQ(publicVariablesSwitch.load(), 5);
    EXPECT_EQ(compileScriptsOnWorker.load(), 1);
    r = runOpenBody("", "resetConditions();resetActions();setMachineState(2);MultithreadCompileScripts(0);");
    EXPECT_TRUE(ruleConditions.empty());
    EXPECT_TRUE(ruleActions.empty());
    EXPECT_EQ(machineStateSwitch.load(), 0);
    EXPECT_EQ(compileScriptsOnWorker.load(), 0);
    resetProgramSwitches();
}

TEST_F(ProgramServices, LinkedListReadersAndTheirCursor)
{
    ASSERT_EQ(allocateLinkedListSlot(9, 2), 0);
    LinkedList* list = linkedListOf(9, 0);
    ASSERT_NE(list, nullptr);
    for (int v : {10, 20, 30}) intListAppend(list, v);
    ScriptRunCapture r = runOpenBody("",
                                     "echoInt(lengthLinkedListArray(9,0));echoInt(lengthLinkedListArray(9,1));"
                                     "echoInt(lengthLinkedListArray(9,2));echoInt(lengthLinkedListArray(9,-1));"
                                     "echoInt(lengthLinkedListArray(200,0));"
                                     "echoInt(getLinkedListArray(9,0,1));echoInt(getLinkedListArray(9,0,10));"
                                     "echoInt(getLinkedListArray(9,0,1));echoInt(getLinkedListArray(9,0,0));"
                                     "echoInt(getLinkedListArray(9,0,2));echoInt(getLinkedListArray(9,1,0));"
                                     "echoInt(getLinkedListArray(9,5,0));echoInt(getposLinkedListArray(9,0,30));"
                                     "echoInt(getposLinkedListArray(9,0,99));echoInt(getposLinkedListArray(9,1,0));"
                                     "echoInt(getposLinkedListArray(-3,0,0));");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // Past the end the last value; then back from the node reached.
    EXPECT_EQ(r.output, "3\n0\n0\n0\n0\n20\n30\n20\n10\n30\n0\n0\n2\n-1\n-1\n-1\n");
    EXPECT_EQ(list->cursor, list->tail);  // left on the node found
    EXPECT_EQ(linkedListOf(9, 1)->cursorIndex, -1);
    freeLinkedListSlot(9);
}

TEST_F(ProgramServices, ThreadsJoinedAndStoppedFromAScript)
{
    const char* globals =
        "int counter;\nint loops;\nvoid work()\n{\ncounter = counter + 5;\n}\n"
        "void spin()\n{\nloops = loops + 1;\n}\n";
    // A thread that never ran is joined at once; a run-once thread is joined
    // after its run; a repeating thread stops after stopThread.
    // After the join the repeating thread has ended: the count no longer moves.
    ScriptRunCapture r = runOpenBody(globals,
                                     "int th;\nint rep;\nint seen;\nint n;\n"
                                     "threadJoin(100);threadJoin(-1);threadJoin(1000);"
                                     "th=createThread(\"work\");threadJoin(th);echoInt(counter);"
                                     "rep=createThreadMS(\"spin\",1);waitMS(5);stopThread(rep);threadJoin(rep);"
                                     "seen=loops;waitMS(10);if (seen==loops)\n{\nechoInt(1);\n}\n"
                                     "n=nbThreads();if (n>0)\n{\nechoInt(1);\n}\nwaitParallels();echoInt(join());");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "5\n1\n1\n1\n");
}

// waitMS sleeps what it is asked up to ten seconds, the wait of a web
// request; a longer wait is cut there.
TEST_F(ProgramServices, WaitMSSleepsAtMostTenSeconds)
{
    using Clock = std::chrono::steady_clock;
    struct Case {
        int32_t ms;
        int minMs, maxMs;
    };
    for (const Case& c : {Case{0, 0, 50}, Case{-5, 0, 50}, Case{60, 60, 1000}, Case{INT32_MAX, 10000, 11000}}) {
        const auto start = Clock::now();
        EXPECT_EQ(call("int waitMS(int ms)", {num(c.ms)}), 0);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(took, c.minMs) << c.ms;
        EXPECT_LE(took, c.maxMs) << c.ms;
    }
}

// The player being closed (from any thread) ends a wait at once.
TEST_F(ProgramServices, WaitMSEndsWhenThePlayerCloses)
{
    using Clock = std::chrono::steady_clock;
    std::thread closer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        requestClose();
    });
    const auto start = Clock::now();
    EXPECT_EQ(call("int waitMS(int ms)", {num(5000)}), 0);
    const auto took = Clock::now() - start;
    closer.join();
    const auto startClosed = Clock::now();
    EXPECT_EQ(call("int waitMS(int ms)", {num(5000)}), 0);  // the close still pending: no wait
    const auto tookClosed = Clock::now() - startClosed;
    resetKeyInput();
    EXPECT_GE(took, std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_LT(tookClosed, std::chrono::milliseconds(100));
}

}  // namespace
