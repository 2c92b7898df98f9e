// The repeated-call loop over REC_DEPTH and the negamax search with
// alpha-beta cut-offs, with script callbacks registered by name.
#include "natives/repeated_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "scene/engine_globals.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"
#include "tests/script/runtime/engine_program.h"

namespace {

// What the callbacks saw, in call order.
std::vector<std::string> calls;
std::vector<int> stepDepths;
int endDepth = 3;
int32_t evaluationValue = 0;
int movesAtNode = 0;
int32_t noMoveValue = 0;

// The game: a tree of fixed width whose leaves hold values seen by side 0;
// do-move keeps the path of each level, evaluate reads the leaf it reaches.
int path[8];
std::vector<int32_t> leaves;
int width = 3;
int evaluations = 0;
std::vector<std::pair<int, int>> bestMoves;  // (depth, number)

int32_t endTest(ScriptVariable*)
{
    calls.push_back("end@" + std::to_string(recursionDepth));
    return recursionDepth >= endDepth ? 1 : 0;
}
int32_t step(ScriptVariable*)
{
    stepDepths.push_back(recursionDepth);
    calls.push_back("step");
    return 0;
}
int32_t voidFunction(ScriptVariable*)
{
    calls.push_back("void");
    return 0;
}

int32_t evaluateConstant(ScriptVariable*)
{
    calls.push_back("eval@" + std::to_string(alphaBetaDepth) + "/" + std::to_string(alphaBetaColor));
    return evaluationValue;
}
int32_t movesConstant(ScriptVariable*)
{
    calls.push_back("moves");
    return movesAtNode;
}
int32_t noMove(ScriptVariable*)
{
    calls.push_back("nomove");
    return noMoveValue;
}
int32_t evaluateLeaf(ScriptVariable*)
{
    evaluations++;
    int index = 0;
    for (int d = 0; d < alphaBetaDepth; ++d) index = index * width + path[d];
    return leaves.at((size_t)index);
}
int32_t movesTree(ScriptVariable*) { return width; }
int32_t doMove(ScriptVariable*)
{
    // The tree searches stay within the path; the limit searches go deeper.
    if (alphaBetaDepth >= 0 && alphaBetaDepth < int(std::size(path))) path[alphaBetaDepth] = alphaBetaNumber;
    return 0;
}
int32_t bestMove(ScriptVariable*)
{
    bestMoves.emplace_back(alphaBetaDepth, alphaBetaNumber);
    return 0;
}

// Counting callbacks for the limits: an end test that never says stop, a
// position of more moves than any search can try.
int64_t rounds = 0, positionsSeen = 0;
int32_t neverEnd(ScriptVariable*)
{
    rounds++;
    return 0;
}
int32_t evaluateCounted(ScriptVariable*)
{
    positionsSeen++;
    return alphaBetaNumber / 100;  // within the search window for every move a search can try
}
int32_t movesHuge(ScriptVariable*)
{
    positionsSeen++;
    return INT32_MAX;
}

struct RepeatFixture : ::testing::Test {
    ScriptMachine* machine = nullptr;
    ScriptFunction* caller = nullptr;
    ScriptFunction* savedCurrent = nullptr;

    void SetUp() override
    {
        calls.clear();
        stepDepths.clear();
        bestMoves.clear();
        evaluations = 0;
        machine = newScriptMachine();
        caller = addNative("LOOP", voidFunction);
        addNative("endTest", endTest);
        addNative("step", step);
        addNative("fn_void", voidFunction);
        addNative("evalConst", evaluateConstant);
        addNative("movesConst", movesConstant);
        addNative("noMove", noMove);
        addNative("evalLeaf", evaluateLeaf);
        addNative("movesTree", movesTree);
        addNative("doMove", doMove);
        addNative("bestMove", bestMove);
        addNative("neverEnd", neverEnd);
        addNative("evalCounted", evaluateCounted);
        addNative("movesHuge", movesHuge);
        savedCurrent = currentScriptFunction;
        currentScriptFunction = caller;
        recursiveFunctionIndex = -1;
        recursiveTermIndex = -1;
        forgetRegisteredFunctionsOf(machine);
    }
    void TearDown() override
    {
        currentScriptFunction = savedCurrent;
        forgetRegisteredFunctionsOf(machine);
        recursiveFunctionIndex = -1;
        recursiveTermIndex = -1;
        deleteScriptMachine(machine);
    }
    ScriptFunction* addNative(const char* name, ScriptIntRoutine routine)
    {
        return addTableNative(machine, name, routine);
    }
    void registerSearch(const char* evaluate, const char* moves, const char* nomove)
    {
        registerAlphaBetaFunctions(caller, evaluate, moves, "doMove", "bestMove", nomove);
    }
};

TEST_F(RepeatFixture, StepRunsAtDepthsZeroOneTwoWhenTheEndComesAtThree)
{
    endDepth = 3;
    registerRecursiveFunctions(caller, "endTest", "step");
    recursiveCallLoop(0);
    EXPECT_EQ(stepDepths, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(calls, (std::vector<std::string>{"end@0", "step", "end@1", "step", "end@2", "step", "end@3"}));
    EXPECT_EQ(recursionDepth, 3);
}

// An end test that never ends the loop, from a depth near INT_MAX: the loop
// stops at the last depth an int holds instead of wrapping past it.
TEST_F(RepeatFixture, TheLoopStopsAtTheLastDepthAnIntHolds)
{
    registerRecursiveFunctions(caller, "step", "fn_void");  // step returns 0: never the end
    recursiveCallLoop(INT32_MAX - 2);
    EXPECT_EQ(stepDepths, (std::vector<int>{INT32_MAX - 2, INT32_MAX - 1, INT32_MAX}));
    EXPECT_EQ(recursionDepth, INT32_MAX);
}

TEST_F(RepeatFixture, EndTestTrueAtOnceRunsNoStep)
{
    endDepth = 0;
    registerRecursiveFunctions(caller, "endTest", "step");
    recursiveCallLoop(0);
    EXPECT_TRUE(stepDepths.empty());
    EXPECT_EQ(recursionDepth, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"end@0"}));
}

TEST_F(RepeatFixture, NothingRegisteredReturnsAtOnce)
{
    recursiveCallLoop(0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(RepeatFixture, MissingNamesGiveTheVoidFunction)
{
    struct Case {
        const char* term;
        const char* function;
        int32_t termIndex;
        int32_t functionIndex;
    };
    // Function list: LOOP 0, endTest 1, step 2, fn_void 3.
    const Case cases[] = {
        {"endTest", "step", 1, 2}, {"nothing", "step", 3, 2}, {nullptr, nullptr, 3, 3}, {"endTest", "absent", 1, 3}};
    for (const Case& c : cases) {
        registerRecursiveFunctions(caller, c.term, c.function);
        EXPECT_EQ(recursiveTermIndex, c.termIndex) << (c.term ? c.term : "null");
        EXPECT_EQ(recursiveFunctionIndex, c.functionIndex) << (c.function ? c.function : "null");
    }
    // fn_void as the end test returns 0 for ever; as the step it just runs.
    endDepth = 2;
    registerRecursiveFunctions(caller, "endTest", "absent");
    recursiveCallLoop(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"end@0", "void", "end@1", "void", "end@2"}));
}

TEST_F(RepeatFixture, NoVoidFunctionLeavesTheIndexUnset)
{
    ScriptMachine* bare = newScriptMachine();
    ScriptFunction* f = addScriptFunction(bare, "LOOP", 1);
    f->machine = bare;
    f->functionTableRef = bare->functionTable;
    bare->functionTable[bare->functionTableCount++] = f;
    registerRecursiveFunctions(f, "absent", "LOOP");
    EXPECT_EQ(recursiveTermIndex, -1);
    EXPECT_EQ(recursiveFunctionIndex, 0);
    currentScriptFunction = f;
    recursiveCallLoop(0);  // an index of -1 stops the loop before anything runs
    currentScriptFunction = caller;
    deleteScriptMachine(bare);
}

TEST_F(RepeatFixture, NullEndTestEndsTheLoop)
{
    registerRecursiveFunctions(caller, "endTest", "step");
    recursiveTermIndex = 100;  // beyond the last function: a null entry
    recursiveCallLoop(0);
    EXPECT_TRUE(calls.empty());
}

// An end test that never says stop ends at the round limit; a first depth
// near the largest int stops there instead of wrapping.
TEST_F(RepeatFixture, AnEndlessLoopStopsAtTheRoundLimit)
{
    registerRecursiveFunctions(caller, "neverEnd", "fn_void");
    struct Case {
        int32_t firstDepth;
        int64_t rounds;
        int32_t lastDepth;
    };
    for (const Case& c :
         {Case{0, kRecursiveCallMaxRounds, kRecursiveCallMaxRounds - 1}, Case{INT32_MAX - 2, 3, INT32_MAX}}) {
        rounds = 0;
        calls.clear();
        recursiveCallLoop(c.firstDepth);
        EXPECT_EQ(rounds, c.rounds) << c.firstDepth;
        EXPECT_EQ(recursionDepth, c.lastDepth) << c.firstDepth;
    }
}

// Billions of moves at every level: the search visits its allowance of
// positions and returns the best it found (the evaluation grows with the
// move's number).
TEST_F(RepeatFixture, ASearchOfBillionsOfMovesStopsAtThePositionLimit)
{
    registerSearch("evalCounted", "movesHuge", "noMove");
    struct Case {
        int32_t maxDepth;
    };
    for (const Case& c : {Case{1}, Case{3}, Case{1000}}) {
        positionsSeen = 0;
        calls.clear();
        callAlphaBetaSearch(0, c.maxDepth);
        EXPECT_EQ(positionsSeen, kAlphaBetaMaxPositions) << c.maxDepth;
        EXPECT_TRUE(std::find(calls.begin(), calls.end(), "nomove") == calls.end()) << c.maxDepth;
    }
    positionsSeen = 0;
    // Depth one: the root and moves 0 .. limit - 2.
    EXPECT_EQ(callAlphaBetaSearch(0, 1), (kAlphaBetaMaxPositions - 2) / 100);
}

TEST_F(RepeatFixture, SearchBeforeRegistrationGivesZero)
{
    EXPECT_EQ(alphaBetaEvaluate, nullptr);
    EXPECT_EQ(callAlphaBetaSearch(0, 3), 0);
    EXPECT_EQ(alphaBetaSearch(2, 0, 1, -5, 5), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(RepeatFixture, MaximumDepthZeroEvaluatesAtOnceNegatedForSideOne)
{
    registerSearch("evalConst", "movesConst", "noMove");
    evaluationValue = 42;
    movesAtNode = 5;
    struct Case {
        int32_t side;
        int32_t maxDepth;
        int32_t expected;
    };
    // A maximum below the start depth is scored like the maximum itself.
    const Case cases[] = {{0, 0, 42}, {1, 0, -42}, {0, -1, 42}, {1, -7, -42}};
    for (const Case& c : cases) {
        calls.clear();
        EXPECT_EQ(callAlphaBetaSearch(c.side, c.maxDepth), c.expected) << c.side << "," << c.maxDepth;
        EXPECT_EQ(calls, (std::vector<std::string>{"eval@0/" + std::to_string(c.side)}));
    }
}

TEST_F(RepeatFixture, MostNegativeEvaluationNegatesWithoutOverflow)
{
    registerSearch("evalConst", "movesConst", "noMove");
    evaluationValue = INT32_MIN;
    EXPECT_EQ(callAlphaBetaSearch(1, 0), INT32_MIN);
}

TEST_F(RepeatFixture, PositionWithoutMovesGivesTheNoMoveResult)
{
    registerSearch("evalConst", "movesConst", "noMove");
    movesAtNode = 0;
    noMoveValue = -77;
    EXPECT_EQ(callAlphaBetaSearch(0, 3), -77);
    EXPECT_EQ(calls, (std::vector<std::string>{"moves", "nomove"}));
}

TEST_F(RepeatFixture, ClosedWindowAtEntryTriesNoMove)
{
    registerSearch("evalConst", "movesConst", "noMove");
    movesAtNode = 4;
    noMoveValue = 9;
    EXPECT_EQ(alphaBetaSearch(3, 0, 0, 10, 10), 9);
    EXPECT_EQ(calls, (std::vector<std::string>{"moves", "nomove"}));
}

TEST_F(RepeatFixture, DepthOneTriesEveryMoveAndRecordsEachImprovement)
{
    registerSearch("evalLeaf", "movesTree", "noMove");
    width = 4;
    leaves = {1, 5, 3, 7};
    EXPECT_EQ(callAlphaBetaSearch(0, 1), 7);
    EXPECT_EQ(evaluations, 4);
    EXPECT_EQ(bestMoves, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 3}}));
}

TEST_F(RepeatFixture, TwoPlyGameHasItsMinimaxValueWithCutOffs)
{
    registerSearch("evalLeaf", "movesTree", "noMove");
    width = 3;
    leaves = {3, 12, 8, 2, 4, 6, 14, 5, 2};  // max over rows of the row minimum: 3
    EXPECT_EQ(callAlphaBetaSearch(0, 2), 3);
    EXPECT_EQ(evaluations, 7) << "two leaves are cut off";
    // The root records move 0 only; later rows never beat 3.
    std::vector<int> rootBest;
    for (auto& [depth, number] : bestMoves)
        if (depth == 0) rootBest.push_back(number);
    EXPECT_EQ(rootBest, (std::vector<int>{0}));
}

TEST_F(RepeatFixture, ThreePlyGameMatchesAPlainMinimax)
{
    registerSearch("evalLeaf", "movesTree", "noMove");
    width = 2;
    leaves = {4, -2, 7, 1, -5, 3, 0, 6};
    // Side 0 maximises at depths 0 and 2, side 1 minimises at depth 1.
    auto maxOf = [](int a, int b) { return a > b ? a : b; };
    auto minOf = [](int a, int b) { return a < b ? a : b; };
    int expected = maxOf(minOf(maxOf(4, -2), maxOf(7, 1)), minOf(maxOf(-5, 3), maxOf(0, 6)));
    EXPECT_EQ(callAlphaBetaSearch(0, 3), expected);
}

TEST_F(RepeatFixture, ClosingTheProgramForgetsItsCallbacks)
{
    registerSearch("evalConst", "movesConst", "noMove");
    EXPECT_NE(alphaBetaEvaluate, nullptr);
    ScriptMachine* other = newScriptMachine();
    forgetRegisteredFunctionsOf(other);
    EXPECT_NE(alphaBetaEvaluate, nullptr) << "another program's close leaves them";
    deleteScriptMachine(other);
    forgetRegisteredFunctionsOf(machine);
    EXPECT_EQ(alphaBetaEvaluate, nullptr);
    EXPECT_EQ(alphaBetaNoMove, nullptr);
    EXPECT_EQ(callAlphaBetaSearch(0, 2), 0);
}

// The same searches written in the script language: the callbacks are
// script functions registered by name and run by the natives.
const char* const kScriptGame = R"(int evals;
int before = 99;
int value;
int steps[8];
int nsteps;
int bestAtRoot;
int path[8];
int leaf[9] = { 3, 12, 8, 2, 4, 6, 14, 5, 2 };
int evaluate()
{
    evals = evals + 1;
    return leaf[path[0] * 3 + path[1]];
}
int moves()
{
    return 3;
}
int doMove()
{
    path[ALPHABETA_DEPTH] = ALPHABETA_NUMBER;
    return 0;
}
int best()
{
    int d;
    d = ALPHABETA_DEPTH;
    if (d == 0) bestAtRoot = ALPHABETA_NUMBER;
    return 0;
}
int none()
{
    return -55;
}
int ending()
{
    int r;
    r = 0;
    if (REC_DEPTH == 3) r = 1;
    return r;
}
int stepper()
{
    steps[nsteps] = REC_DEPTH;
    nsteps = nsteps + 1;
    return 0;
}
void OPEN()
{
    before = callAlphaBeta(0, 2);
    registerAlphaBeta("evaluate", "moves", "doMove", "best", "none");
    value = callAlphaBeta(0, 2);
    registerRecursive("ending", "stepper");
    callRecursiveFunction();
}
void LOOP()
{
}
void CLOSE()
{
}
)";

TEST(RepeatedCallsScript, NegamaxAndRepeatedCallsWithScriptCallbacks)
{
    ScriptFunction* saved = currentScriptFunction;
    ScriptProgram program(kScriptGame);
    ASSERT_EQ(program.messages, "");
    runProgramOpen(program.machine);
    EXPECT_EQ(program.intGlobal("before"), 0) << "a search before registration gives 0";
    EXPECT_EQ(program.intGlobal("value"), 3);
    EXPECT_EQ(program.intGlobal("evals"), 7);
    EXPECT_EQ(program.intGlobal("bestAtRoot"), 0);
    EXPECT_EQ(program.intGlobal("nsteps"), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(program.element("steps", i), i);
    currentScriptFunction = saved;
    forgetRegisteredFunctionsOf(program.machine);
    recursiveFunctionIndex = -1;
    recursiveTermIndex = -1;
}

}  // namespace
