// The run entries over hand-built functions of the small test machine: the
// native calling convention, the line loop's kinds, loops and their tables,
// switch and break, returns, the progress routine, the run nesting limit and
// the line budget, the program entries and the runtime set-up; then whole
// programs compiled, linked and run.
#include "script/runtime/run_script.h"

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/driver/compile_driver.h"
#include "script/runtime/expr_eval.h"
#include "script/runtime/run_shape.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"
#include "tests/script/runtime/program_fixture.h"
#include "token_fixture.h"

namespace {

constexpr int kLoopLocals = 17;  // i0 .. i16

// What the test closures and natives saw.
int counters[4];
std::vector<float> progressSeen;
ScriptFunction* nativeSawFunction = nullptr;
ScriptVariable* nativeSawCells = nullptr;
ScriptMachine* nativeSawMachine = nullptr;
float floatNativeResult = 0.0f;

void countLine(ScriptFunction*, ScriptLine* line) { counters[line->closureIndex]++; }
void recordProgress(float fraction) { progressSeen.push_back(fraction); }
void startProgress(ScriptFunction* function, ScriptLine*) { function->progressRoutine = recordProgress; }
void setExtraWord(ScriptFunction* function, ScriptLine*) { function->extraWordsA[0] = 9; }
// The body of a loop over the limit y: lowers the limit to 3.
void lowerLimit(ScriptFunction* function, ScriptLine*)
{
    counters[0]++;
    function->locals[1].intValue = 3;
}
void addOneToFloat(ScriptFunction* function, ScriptLine*) { function->locals[2].floatValue += 1.0f; }
// A loop body that counts and, at its third run, sets a progress routine
// (counters[1] == 1) or asks this thread's run to stop (counters[1] == 2).
std::atomic<uint8_t> bodyStopFlag{0};
void countThenInterrupt(ScriptFunction* function, ScriptLine*)
{
    if (++counters[0] != 3) return;
    if (counters[1] == 1) function->progressRoutine = recordProgress;
    if (counters[1] == 2) {
        bodyStopFlag.store(1);
        setThreadStopFlag(&bodyStopFlag);
        countScriptStopRequests(1);
    }
}

float floatNative(ScriptVariable* cells)
{
    nativeSawCells = cells;
    nativeSawFunction = currentScriptFunction;
    return floatNativeResult;
}
int32_t intNative(ScriptVariable* cells)
{
    nativeSawCells = cells;
    return -7;
}
int32_t programNative(ScriptVariable* cells, ScriptMachine* machine)
{
    nativeSawCells = cells;
    nativeSawMachine = machine;
    return 12;
}

struct RunFixture : TokenFixture {
    std::vector<ScriptExprNode*> loose;  // hand-made nodes not held by a line

    void SetUp() override
    {
        TokenFixture::SetUp();
        clearRunError();
        setScriptLineBudget(-1);
        for (int& c : counters) c = 0;
        progressSeen.clear();
        nativeSawFunction = nullptr;
        nativeSawCells = nullptr;
        nativeSawMachine = nullptr;
        // Loop variables of the nesting tests.
        for (int k = 0; k < kLoopLocals; k++)
            setVar(&function->locals[12 + k], ("i" + std::to_string(k)).c_str(), kVarInt);
        function->localCount = 12 + kLoopLocals;
        // The function table in list order: main, spin, foo, bar, nat.
        fillFunctionTable();
        for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next)
            if (f->nativeKind == 0) f->lines = static_cast<ScriptLine*>(std::calloc(64, sizeof(ScriptLine)));
    }

    void TearDown() override
    {
        setScriptLineBudget(-1);
        for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next) releaseFunctionCode(f);
        for (ScriptExprNode* node : loose) freeExprTree(node);
        clearRunError();
        TokenFixture::TearDown();
    }

    ScriptFunction* fn(int index) { return machine->functionTable[index]; }
    ScriptVariable* local(int k) { return &function->locals[k]; }

    void prepare()
    {
        function->nativeLevel = 1;
        function->stackFormAllowed = 1;
        function->callCount = 0;
        function->callLimit = 2;
    }
    ScriptExprNode* scalar(const char* source)
    {
        prepare();
        ScriptExprNode* node = buildScalarExpr(function, translateExpression(function, source));
        annotateExpr(function, 0, node);
        return node;
    }
    ScriptExprNode* cond(const char* source)
    {
        prepare();
        ScriptExprNode* node = buildConditionExpr(function, translateCondition(function, source));
        annotateExpr(function, 0, node);
        return node;
    }
    ScriptExprNode* callNode(int calleeIndex)
    {
        ScriptExprNode* node = newExprNode();
        node->kind = EXPR_CALL;
        node->index = calleeIndex;
        return node;
    }

    ScriptLine* line(ScriptFunction* f, int kind, ScriptExprNode* a = nullptr, ScriptExprNode* b = nullptr,
                     ScriptExprNode* c = nullptr, int jump = 0)
    {
        ScriptLine* l = &f->lines[f->lineCount++];
        forgetRunShape(f);  // lines made by hand, as a compile makes them
        std::memset(l, 0, sizeof *l);
        l->kind = static_cast<uint8_t>(kind);
        l->exprA = a;
        l->exprB = b;
        l->exprC = c;
        l->jumpTarget = jump;
        l->ownerFunction = f;
        return l;
    }
    ScriptLine* line(int kind, ScriptExprNode* a = nullptr, ScriptExprNode* b = nullptr, ScriptExprNode* c = nullptr,
                     int jump = 0)
    {
        return line(function, kind, a, b, c, jump);
    }
    // A line that counts in counters[which].
    ScriptLine* counter(ScriptFunction* f, int which)
    {
        ScriptLine* l = line(f, TYPE_OPERATION);
        l->closure = countLine;
        l->closureIndex = which;
        return l;
    }
    ScriptLine* counter(int which) { return counter(function, which); }
    ScriptLine* closureLine(void (*closure)(ScriptFunction*, ScriptLine*))
    {
        ScriptLine* l = line(TYPE_OPERATION);
        l->closure = closure;
        return l;
    }

    // What a run of `function` with a countThenInterrupt body gave: the
    // counters, the loop variable x and the progress seen. Line by line
    // under a line budget, or stepped without one; a stop request is
    // withdrawn after the run.
    struct InterruptedRun {
        int counts[4];
        int32_t x;
        std::vector<float> progress;
    };
    InterruptedRun runInterrupted(int interrupt, bool byLine)
    {
        for (int& c : counters) c = 0;
        counters[1] = interrupt;
        progressSeen.clear();
        setScriptLineBudget(byLine ? 1000 : -1);
        runScriptInt(function, nullptr);
        setScriptLineBudget(-1);
        if (interrupt == 2) {
            setThreadStopFlag(nullptr);
            countScriptStopRequests(-1);
            bodyStopFlag.store(0);
        }
        return {{counters[0], counters[1], counters[2], counters[3]}, local(0)->intValue, progressSeen};
    }
};

TEST_F(RunFixture, NativeCallingConvention)
{
    ScriptFunction* nat = fn(4);
    nat->floatRoutine = floatNative;
    struct {
        float result;
        int32_t asInt;
    } cases[] = {
        {2.9f, 2}, {-2.9f, -2}, {0.5f, 0}, {3.0e9f, INT32_MIN}, {-3.0e9f, INT32_MIN}, {NAN, INT32_MIN},
    };
    for (const auto& c : cases) {
        floatNativeResult = c.result;
        EXPECT_EQ(runScriptInt(nat, nullptr), c.asInt) << c.result;
        EXPECT_EQ(nativeSawCells, nat->params);
    }
    floatNativeResult = 2.9f;
    EXPECT_EQ(runScriptFloat(nat, nullptr), 2.9f);
    EXPECT_EQ(runScriptIntThunk(nat, nullptr), 2);
    // The run entries leave currentScriptFunction alone when they call a native.
    currentScriptFunction = function;
    runScriptFloat(nat, nullptr);
    EXPECT_EQ(nativeSawFunction, function);

    nat->nativeKind = 1;
    nat->intRoutine = intNative;
    EXPECT_EQ(runScriptInt(nat, nullptr), -7);
    EXPECT_EQ(runScriptFloat(nat, nullptr), -7.0f);
    nat->nativeKind = 3;
    nat->programRoutine = programNative;
    EXPECT_EQ(runScriptFloat(nat, nullptr), 12.0f);
    EXPECT_EQ(nativeSawMachine, machine);
    EXPECT_EQ(nativeSawCells, nat->params);
    nat->programRoutine = nullptr;  // a native without its routine gives 0
    EXPECT_EQ(runScriptInt(nat, nullptr), 0);
    EXPECT_EQ(runScriptInt(nullptr, nullptr), 0);

    // A kind outside 1..3 is not a native: the function runs its lines.
    counter(0);
    line(TYPE_RETOUR, scalar("5"));
    function->nativeKind = 7;
    EXPECT_EQ(runScriptInt(function, nullptr), 5);
    EXPECT_EQ(runScriptFloat(function, nullptr), 5.0f);
    EXPECT_EQ(counters[0], 2);
    function->nativeKind = 0;
}

TEST_F(RunFixture, EmptyFunctionResetsLocalsAndCopiesExtraWords)
{
    int32_t words[2] = {0, 0};
    function->extraWordsA = words;
    function->extraCountCopy = 2;
    int32_t block[2] = {5, 6};
    local(0)->initialInt = 4;
    local(0)->intValue = 99;
    local(2)->initialFloat = 1.5f;
    local(3)->intData = static_cast<int32_t*>(std::calloc(10, 4));
    local(3)->intData[0] = 8;  // arrays keep their contents
    EXPECT_EQ(runScriptInt(function, block), 0);
    EXPECT_EQ(local(0)->intValue, 4);
    EXPECT_EQ(local(2)->floatValue, 1.5f);
    EXPECT_EQ(local(3)->intData[0], 8);
    EXPECT_EQ(words[0], 5);
    EXPECT_EQ(function->extraBlock, block);
    // A line that changes an extra word: the change is copied back at the end.
    closureLine(setExtraWord);
    EXPECT_EQ(runScriptFloat(function, block), 0.0f);
    EXPECT_EQ(block[0], 9);
    EXPECT_EQ(block[1], 6);
    function->extraWordsA = nullptr;
    function->extraCountCopy = 0;
}

TEST_F(RunFixture, ReturnStopsTheRun)
{
    local(0)->initialInt = 4;
    counter(0);
    line(TYPE_RETOUR, scalar("x*2+0.9"));
    counter(1);
    EXPECT_EQ(runScriptInt(function, nullptr), 8);
    EXPECT_FLOAT_EQ(runScriptFloat(function, nullptr), 8.9f);
    EXPECT_EQ(counters[0], 2);
    EXPECT_EQ(counters[1], 0);
    // A return without its tree gives 0.
    freeExprTree(function->lines[1].exprA);
    function->lines[1].exprA = nullptr;
    EXPECT_EQ(runScriptInt(function, nullptr), 0);
}

TEST_F(RunFixture, ConditionsAndElse)
{
    // if (x > 2) count 0 else count 1
    line(TYPE_CONDITION, cond("x>2"), nullptr, nullptr, 3);
    counter(0);
    line(TYPE_ELSE, nullptr, nullptr, nullptr, 4);
    counter(1);
    line(TYPE_FINCONDITION);
    local(0)->initialInt = 3;
    runScriptInt(function, nullptr);
    local(0)->initialInt = 1;
    runScriptInt(function, nullptr);
    EXPECT_EQ(counters[0], 1);
    EXPECT_EQ(counters[1], 1);
}

TEST_F(RunFixture, FastComparisonLines)
{
    // Kind 18: == truncates the right side, != compares exactly.
    struct {
        const char* text;
        float f;
        bool taken;
    } cases[] = {
        {"f==1.5", 1.0f, true},  {"f==1.5", 1.5f, false}, {"f!=1.5", 1.0f, true},
        {"f!=1.5", 1.5f, false}, {"f<1.5", NAN, false},   {"f!=1.5", NAN, true},
    };
    for (const auto& c : cases) {
        releaseFunctionCode(function);
        function->lineCount = 0;
        line(TYPE_CONDITIONQF, cond(c.text), nullptr, nullptr, 2);
        counter(0);
        counters[0] = 0;
        local(2)->initialFloat = c.f;
        runScriptInt(function, nullptr);
        EXPECT_EQ(counters[0], c.taken ? 1 : 0) << c.text << " " << c.f;
    }
    // Kind 17 on ints, and an operator outside == .. != counts as false.
    releaseFunctionCode(function);
    function->lineCount = 0;
    local(0)->initialInt = 2;
    local(1)->initialInt = 5;
    line(TYPE_CONDITIONQ, cond("x<y"), nullptr, nullptr, 2);
    counter(0);
    line(TYPE_CONDITIONQ, cond("x<y"), nullptr, nullptr, 4);
    counter(1);
    function->lines[2].exprA->kind = EXPR_AND;
    counters[0] = 0;
    runScriptInt(function, nullptr);
    EXPECT_EQ(counters[0], 1);
    EXPECT_EQ(counters[1], 0);
}

// Kind 17 with two int cells (variables or a literal) is compared in place;
// every operator, equal and far-apart values, and a side that is an
// operation (evaluated through the tree) give the comparison's result.
TEST_F(RunFixture, FastIntComparisonOfCells)
{
    struct {
        const char* text;
        int32_t x, y;
        bool taken;
    } cases[] = {
        {"x==y", 3, 3, true},
        {"x==y", 3, 4, false},
        {"x!=y", 3, 4, true},
        {"x!=y", -7, -7, false},
        {"x>=y", 4, 4, true},
        {"x>=y", INT32_MIN, INT32_MAX, false},
        {"x<=y", INT32_MIN, INT32_MAX, true},
        {"x<=y", 1, 0, false},
        {"x>y", 0, -1, true},
        {"x>y", 5, 5, false},
        {"x<y", -2, 3, true},
        {"x<y", 3, 3, false},
        {"x<2", 1, 0, true},
        {"x<2", 2, 0, false},
        {"x+1<y", 2, 4, true},
        {"x+1<y", 3, 4, false},
    };
    for (const auto& c : cases) {
        releaseFunctionCode(function);
        function->lineCount = 0;
        local(0)->initialInt = c.x;
        local(1)->initialInt = c.y;
        line(TYPE_CONDITIONQ, cond(c.text), nullptr, nullptr, 2);
        counter(0);
        counters[0] = 0;
        runScriptInt(function, nullptr);
        EXPECT_EQ(counters[0], c.taken ? 1 : 0) << c.text << " " << c.x << " " << c.y;
    }
}

TEST_F(RunFixture, FastForLoopLeavesTheLastValue)
{
    local(1)->initialInt = 10;
    line(TYPE_FORFAST, scalar("x"), scalar("0"), cond("x<y"), 3)->forStep = 1;
    counter(0);
    line(TYPE_NEXTFAST);
    runScriptInt(function, nullptr);
    EXPECT_EQ(counters[0], 10);
    EXPECT_EQ(local(0)->intValue, 9);
    // Never entered: the variable keeps the initial value.
    local(1)->initialInt = 0;
    runScriptInt(function, nullptr);
    EXPECT_EQ(counters[0], 10);
    EXPECT_EQ(local(0)->intValue, 0);
}

TEST_F(RunFixture, GeneralForLoopLeavesTheFirstFailingValue)
{
    local(1)->initialInt = 10;
    line(TYPE_FOR, scalar("x"), scalar("0"), cond("x<=y"), 3)->forStep = 2;
    counter(0);
    line(TYPE_NEXT);
    runScriptInt(function, nullptr);
    EXPECT_EQ(counters[0], 6);  // 0, 2, .. 10
    EXPECT_EQ(local(0)->intValue, 12);
    // A float loop variable goes through the general store and addition.
    releaseFunctionCode(function);
    function->lineCount = 0;
    line(TYPE_FOR, scalar("f"), scalar("1"), cond("f<4"), 3)->forStep = 1;
    counter(1);
    line(TYPE_NEXT);
    runScriptFloat(function, nullptr);
    EXPECT_EQ(counters[1], 3);
    EXPECT_EQ(local(2)->floatValue, 4.0f);
}

TEST_F(RunFixture, FixedForLoopIgnoresLimitChanges)
{
    local(1)->initialInt = 10;
    line(TYPE_FORFASTFIXED, scalar("x"), scalar("0"), cond("x<y"), 3)->forStep = 1;
    closureLine(lowerLimit);
    line(TYPE_NEXTFASTFIXED);
    runScriptInt(function, nullptr);
    EXPECT_EQ(counters[0], 10);
    EXPECT_EQ(local(0)->intValue, 9);
    // The same body in a fast loop reads the limit every time.
    counters[0] = 0;
    function->lines[0].kind = TYPE_FORFAST;
    function->lines[2].kind = TYPE_NEXTFAST;
    runScriptInt(function, nullptr);
    EXPECT_EQ(counters[0], 3);
}

// A fast for loop whose body is one closure line is stepped without the line
// loop; a body that sets a progress routine or asks for a stop hands the loop
// back right after it ran, so the run sees what the line loop gives (the same
// loop run line by line, under a line budget, is the reference).
TEST_F(RunFixture, ClosureBodyLoopHandsBackAsTheLineLoop)
{
    local(1)->initialInt = 6;
    for (int kind : {TYPE_FORFAST, TYPE_FORFASTFIXED}) {
        releaseFunctionCode(function);
        function->lineCount = 0;
        line(kind, scalar("x"), scalar("0"), cond("x<y"), 3)->forStep = 1;
        closureLine(countThenInterrupt);
        line(kind == TYPE_FORFAST ? TYPE_NEXTFAST : TYPE_NEXTFASTFIXED);
        for (int interrupt = 0; interrupt < 3; interrupt++) {
            const InterruptedRun stepped = runInterrupted(interrupt, false);
            const InterruptedRun byLine = runInterrupted(interrupt, true);
            struct Seen {
                int runs;
                int32_t x;
                std::vector<float> progress;
            } seen[2] = {{stepped.counts[0], stepped.x, stepped.progress},
                         {byLine.counts[0], byLine.x, byLine.progress}};
            const int wantRuns = interrupt == 2 ? 3 : 6;
            EXPECT_EQ(seen[0].runs, wantRuns) << kind << " " << interrupt;
            EXPECT_EQ(seen[0].runs, seen[1].runs) << kind << " " << interrupt;
            EXPECT_EQ(seen[0].x, interrupt == 2 ? 2 : 5) << kind << " " << interrupt;  // not stepped after a stop
            EXPECT_EQ(seen[0].x, seen[1].x) << kind << " " << interrupt;
            EXPECT_EQ(seen[0].progress, seen[1].progress) << kind << " " << interrupt;
            EXPECT_EQ(seen[0].progress.empty(), interrupt != 1) << kind << " " << interrupt;
        }
    }
}

// A body of several closure lines is stepped the same way: a progress
// routine or a stop request left by its middle line hands the loop back at
// the line after it, so the line after still runs under the progress
// routine and not at all after a stop, as in the line loop.
TEST_F(RunFixture, SeveralLineBodyLoopHandsBackAsTheLineLoop)
{
    local(1)->initialInt = 6;
    for (int kind : {TYPE_FORFAST, TYPE_FORFASTFIXED}) {
        releaseFunctionCode(function);
        function->lineCount = 0;
        line(kind, scalar("x"), scalar("0"), cond("x<y"), 5)->forStep = 1;
        counter(2);
        closureLine(countThenInterrupt);
        counter(3);
        line(kind == TYPE_FORFAST ? TYPE_NEXTFAST : TYPE_NEXTFASTFIXED);
        for (int interrupt = 0; interrupt < 3; interrupt++) {
            struct Seen {
                int runs[3];
                int32_t x;
                std::vector<float> progress;
            } seen[2];
            for (int byLine = 0; byLine < 2; byLine++) {
                const InterruptedRun r = runInterrupted(interrupt, byLine != 0);
                seen[byLine] = {{r.counts[2], r.counts[0], r.counts[3]}, r.x, r.progress};
            }
            const std::string what = std::to_string(kind) + " " + std::to_string(interrupt);
            const int want = interrupt == 2 ? 3 : 6;
            EXPECT_EQ(seen[0].runs[0], want) << what;
            EXPECT_EQ(seen[0].runs[1], want) << what;
            EXPECT_EQ(seen[0].runs[2], interrupt == 2 ? 2 : 6) << what;  // the line after a stop does not run
            EXPECT_EQ(seen[0].x, interrupt == 2 ? 2 : 5) << what;
            for (int k = 0; k < 3; k++) EXPECT_EQ(seen[0].runs[k], seen[1].runs[k]) << what << " line " << k;
            EXPECT_EQ(seen[0].x, seen[1].x) << what;
            EXPECT_EQ(seen[0].progress, seen[1].progress) << what;
            EXPECT_EQ(seen[0].progress.empty(), interrupt != 1) << what;
        }
    }
}

TEST_F(RunFixture, SwitchWithFallThroughAndNoMatch)
{
    line(TYPE_SWITCH, scalar("x"));  // 0
    line(TYPE_CASE, scalar("1"));    // 1
    counter(0);                      // 2
    line(TYPE_BREAK);                // 3
    line(TYPE_CASE, scalar("y+1"));  // 4 labels are evaluated at run time
    counter(1);                      // 5
    line(TYPE_CASE, scalar("3"));    // 6
    counter(2);                      // 7
    line(TYPE_ENDSWITCH);            // 8
    counter(3);                      // 9
    struct {
        int x;
        int expected[4];
    } cases[] = {
        {1, {1, 0, 0, 1}},
        {2, {0, 1, 1, 1}},
        {3, {0, 0, 1, 1}},
        {5, {0, 0, 0, 1}},
    };
    local(1)->initialInt = 1;
    for (const auto& c : cases) {
        for (int& k : counters) k = 0;
        local(0)->initialInt = c.x;
        runScriptInt(function, nullptr);
        for (int k = 0; k < 4; k++) EXPECT_EQ(counters[k], c.expected[k]) << "x=" << c.x << " counter " << k;
    }
}

TEST_F(RunFixture, BreakInsideWhileInsideForLeavesTheFor)
{
    // while (g < 2) { g++; for (x = 0; x < y; x++) { while (1) { count; break; } } count }
    local(1)->initialInt = 5;
    line(TYPE_WHILE, cond("g<2"), nullptr, nullptr, 10);                                                  // 0
    line(TYPE_OPERATION)->closure = [](ScriptFunction* f, ScriptLine*) { f->globalsRef[0].intValue++; };  // 1
    line(TYPE_FORFAST, scalar("x"), scalar("0"), cond("x<y"), 8)->forStep = 1;                            // 2
    line(TYPE_WHILE, cond("1==1"), nullptr, nullptr, 7);                                                  // 3
    counter(0);                                                                                           // 4
    line(TYPE_BREAK);                                                                                     // 5
    line(TYPE_ENDWHILE);                                                                                  // 6
    line(TYPE_NEXTFAST);                                                                                  // 7
    counter(1);                                                                                           // 8
    line(TYPE_ENDWHILE);                                                                                  // 9
    setScriptLineBudget(1000);  // a stale while entry would loop for ever
    runScriptInt(function, nullptr);
    EXPECT_EQ(machine->globals[0].intValue, 2);
    EXPECT_EQ(counters[0], 2);  // the for body ran once per outer pass
    EXPECT_EQ(counters[1], 2);
    EXPECT_EQ(local(0)->intValue, 0);
}

TEST_F(RunFixture, BreakInALoneWhileDoesNothing)
{
    line(TYPE_WHILE, cond("x<3"), nullptr, nullptr, 4);
    line(TYPE_OPERATION)->closure = [](ScriptFunction* f, ScriptLine*) { f->locals[0].intValue++; };
    line(TYPE_BREAK);
    line(TYPE_ENDWHILE);
    counter(0);
    runScriptInt(function, nullptr);
    EXPECT_EQ(local(0)->intValue, 3);
    EXPECT_EQ(counters[0], 1);
}

TEST_F(RunFixture, WhileLoopKinds)
{
    // A float while pair (kinds 22 and 20) and an int pair (21 and 19).
    line(TYPE_WHILEQF, cond("f<3.5"), nullptr, nullptr, 3);
    closureLine(addOneToFloat);
    line(TYPE_ENDWHILEQF);
    line(TYPE_WHILEQ, cond("x<y"), nullptr, nullptr, 6);
    line(TYPE_OPERATION)->closure = [](ScriptFunction* f, ScriptLine*) { f->locals[0].intValue++; };
    line(TYPE_ENDWHILEQ);
    local(1)->initialInt = 4;
    runScriptInt(function, nullptr);
    EXPECT_EQ(local(2)->floatValue, 4.0f);
    EXPECT_EQ(local(0)->intValue, 4);
}

TEST_F(RunFixture, SeventeenthNestedLoopIsSkipped)
{
    // for (i0 = 0; i0 < 1; ...) for (i1 ...) ... 17 deep, the innermost body counts.
    const int depth = kLoopLocals;
    for (int k = 0; k < depth; k++) {
        const std::string v = "i" + std::to_string(k);
        line(TYPE_FORFAST, scalar(v.c_str()), scalar("0"), cond((v + "<1").c_str()), 2 * depth + 1 - k)->forStep = 1;
    }
    counter(0);
    for (int k = 0; k < depth; k++) line(TYPE_NEXTFAST);
    counter(1);
    runScriptInt(function, nullptr);
    EXPECT_STREQ(pendingRunError.load(), "Loops nested deeper than 16 levels.");
    EXPECT_EQ(counters[0], 0);
    EXPECT_EQ(counters[1], 1);

    // The same with while loops.
    clearRunError();
    releaseFunctionCode(function);
    function->lineCount = 0;
    for (int k = 0; k < depth; k++) line(TYPE_WHILE, cond("x<1"), nullptr, nullptr, 2 * depth + 1 - k);
    line(TYPE_OPERATION)->closure = [](ScriptFunction* f, ScriptLine*) { f->locals[0].intValue++; };
    for (int k = 0; k < depth; k++) line(TYPE_ENDWHILE);
    counter(2);
    // The skipped loop would have changed the conditions around it: the
    // enclosing loops end at their closing lines and the line after them
    // runs (the line budget only guards the test).
    setScriptLineBudget(500);
    runScriptInt(function, nullptr);
    setScriptLineBudget(-1);
    EXPECT_STREQ(pendingRunError.load(), "While loops nested deeper than 16 levels.");
    EXPECT_EQ(local(0)->intValue, 0);
    EXPECT_EQ(counters[2], 1);
}

TEST_F(RunFixture, NeverProducedKindsAndNullParts)
{
    line(TYPE_MERGED);
    line(TYPE_OPERATIONOLD);
    line(99);
    line(TYPE_OPERATION);                                // no closure: nothing
    line(TYPE_CONDITION, nullptr, nullptr, nullptr, 6);  // null condition: false
    counter(1);
    line(TYPE_NEXT);  // closing lines without an open loop
    line(TYPE_NEXTFAST);
    line(TYPE_ENDWHILE);
    line(TYPE_ACTION);                  // neither call nor text statement
    line(TYPE_ACTION, callNode(5000));  // callee outside the table
    counter(0);
    EXPECT_EQ(runScriptInt(function, nullptr), 0);
    EXPECT_EQ(counters[0], 1);
    EXPECT_EQ(counters[1], 0);
}

TEST_F(RunFixture, CallStatementsAndCurrentFunction)
{
    // main calls spin; spin calls the native. The native sees spin, and after
    // the run the last function that ran a line is still spin.
    ScriptFunction* spin = fn(1);
    ScriptFunction* nat = fn(4);
    nat->floatRoutine = floatNative;
    counter(0);
    line(TYPE_ACTION, callNode(1));
    line(spin, TYPE_ACTION, callNode(4));
    counter(spin, 1);
    currentScriptFunction = nullptr;
    runScriptInt(function, nullptr);
    EXPECT_EQ(nativeSawFunction, spin);
    EXPECT_EQ(counters[1], 1);
    EXPECT_EQ(currentScriptFunction, spin);
    EXPECT_EQ(machine->currentFunction, spin);
}

// The native of the return lines below: changes an extra word of the running
// function and notes which function it ran in.
ScriptFunction* returnLineFunction = nullptr;
int returnNativeCalls = 0;
float returnNative(ScriptVariable*)
{
    returnNativeCalls++;
    nativeSawFunction = currentScriptFunction;
    returnLineFunction->extraWordsA[0] = 9;
    return 3.5f;
}

// A function whose first line is its return line runs it without the line
// loop; the same return behind a line that does nothing runs in the loop.
// Both give the same results, set-up, current function and extra words (the
// words are copied back before the return value is computed), and both count
// against the line budget.
TEST_F(RunFixture, ReturnAsTheFirstLine)
{
    installScriptRuntime();  // the call hooks of the return expressions
    ScriptFunction* nat = fn(4);
    nat->floatRoutine = returnNative;
    returnLineFunction = function;
    int32_t words[2] = {0, 0};
    function->extraWordsA = words;
    function->extraCountCopy = 2;
    for (bool leadingLine : {false, true}) {
        SCOPED_TRACE(leadingLine ? "behind a line" : "first line");
        function->lineCount = 0;
        if (leadingLine) line(TYPE_NONE);
        ScriptExprNode* sum = scalar("x*2+0.9");
        ScriptLine* ret = line(TYPE_RETOUR, sum);
        local(0)->initialInt = 4;
        local(0)->intValue = 99;
        function->progressRoutine = recordProgress;
        EXPECT_EQ(runScriptInt(function, nullptr), 8);
        EXPECT_EQ(function->progressRoutine, nullptr);
        EXPECT_EQ(local(0)->intValue, 4);
        local(0)->intValue = 99;
        EXPECT_FLOAT_EQ(runScriptFloat(function, nullptr), 8.9f);
        EXPECT_EQ(currentScriptFunction, function);
        EXPECT_EQ(machine->currentFunction, function);
        EXPECT_EQ(pendingRunError.load(), nullptr);

        freeExprTree(sum);
        ret->exprA = callNode(4);
        returnNativeCalls = 0;
        int32_t block[2] = {5, 6};
        words[0] = 0;
        EXPECT_FLOAT_EQ(runScriptFloat(function, block), 3.5f);
        EXPECT_EQ(returnNativeCalls, 1);
        EXPECT_EQ(nativeSawFunction, function);
        EXPECT_EQ(words[0], 9);
        EXPECT_EQ(block[0], 5);  // copied back before the native ran
        EXPECT_EQ(function->extraBlock, block);

        setScriptLineBudget(0);
        EXPECT_EQ(runScriptInt(function, nullptr), 0);
        EXPECT_EQ(returnNativeCalls, 1);
        setScriptLineBudget(1);
        EXPECT_FLOAT_EQ(runScriptFloat(function, nullptr), leadingLine ? 0.0f : 3.5f);
        EXPECT_EQ(returnNativeCalls, leadingLine ? 1 : 2);
        EXPECT_FLOAT_EQ(runScriptFloat(function, nullptr), 0.0f);  // the budget is used up
        setScriptLineBudget(-1);
        freeExprTree(ret->exprA);
        ret->exprA = nullptr;
    }
    function->lineCount = 0;
    function->extraWordsA = nullptr;
    function->extraCountCopy = 0;
}

TEST_F(RunFixture, ProgressRoutine)
{
    closureLine(startProgress);
    counter(0);
    counter(0);
    counter(0);
    runScriptInt(function, nullptr);
    EXPECT_EQ(progressSeen, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(function->progressRoutine, nullptr);
    // The float entry never calls it.
    progressSeen.clear();
    runScriptFloat(function, nullptr);
    EXPECT_TRUE(progressSeen.empty());
    function->progressRoutine = nullptr;
}

TEST_F(RunFixture, EndlessCallChainStopsAtTheNestingLimit)
{
    line(TYPE_ACTION, callNode(0));  // main calls itself without recursion frames
    counter(0);
    EXPECT_EQ(runScriptInt(function, nullptr), 0);
    EXPECT_STREQ(pendingRunError.load(), "Calls nested too deep.");
    EXPECT_EQ(counters[0], kScriptMaxRunDepth);
    // The count is back to zero: a new run starts from the top.
    clearRunError();
    function->lines[0].kind = TYPE_NONE;
    runScriptInt(function, nullptr);
    EXPECT_EQ(pendingRunError.load(), nullptr);
}

TEST_F(RunFixture, LineBudget)
{
    line(TYPE_WHILE, cond("1==1"), nullptr, nullptr, 3);
    counter(0);
    line(TYPE_ENDWHILE);
    setScriptLineBudget(0);
    EXPECT_EQ(runScriptInt(function, nullptr), 0);
    EXPECT_EQ(counters[0], 0);
    setScriptLineBudget(7);  // while, then three passes of (count, endwhile)
    runScriptInt(function, nullptr);
    EXPECT_EQ(counters[0], 3);
}

TEST_F(RunFixture, TableStoreLines)
{
    // Kind 36 stores only with "="; kind 35 applies the operator to a text-field byte.
    local(3)->intData = static_cast<int32_t*>(std::calloc(10, 4));
    line(TYPE_OPERATIONTABST, scalar("7.8"), nullptr, scalar("arr[2]"))->textB = strdup("=");
    line(TYPE_OPERATIONTABST, scalar("5"), nullptr, scalar("arr[3]"))->textB = strdup("+=");
    line(TYPE_OPERATIONCHST, scalar("2.5"), nullptr, scalar("x"))->textB = strdup("+=");
    runScriptInt(function, nullptr);
    EXPECT_EQ(local(3)->intData[2], 7);
    EXPECT_EQ(local(3)->intData[3], 0);
    EXPECT_EQ(local(0)->intValue, 2);
}

TEST_F(RunFixture, ProgramEntries)
{
    EXPECT_EQ(runProgramOpen(machine), 0);  // no entry functions
    EXPECT_EQ(runProgramClose(machine), 0.0f);
    // Entry functions are records of their own, released with the machine.
    ScriptFunction* entries[3];
    for (ScriptFunction*& e : entries) {
        e = static_cast<ScriptFunction*>(std::malloc(sizeof(ScriptFunction)));
        initScriptFunction(e);
        e->name = strdup("entry");
        e->machine = machine;
        e->lines = static_cast<ScriptLine*>(std::calloc(4, sizeof(ScriptLine)));
    }
    machine->openFunction = entries[0];
    machine->loopFunction = entries[1];
    machine->closeFunction = entries[2];
    line(entries[0], TYPE_RETOUR, scalar("3"));
    line(entries[1], TYPE_RETOUR, scalar("4"));
    line(entries[2], TYPE_RETOUR, scalar("2.5"));
    reportIndexOutOfBounds("main");
    EXPECT_EQ(runProgramOpen(machine), 3);
    EXPECT_EQ(pendingRunError.load(), nullptr);  // cleared at each entry
    reportIndexOutOfBounds("main");
    EXPECT_EQ(runProgramLoop(machine), 4);
    EXPECT_EQ(pendingRunError.load(), nullptr);
    EXPECT_EQ(runProgramClose(machine), 2.5f);
    EXPECT_EQ(runProgramLoop(nullptr), 0);
    for (ScriptFunction* e : entries) releaseFunctionCode(e);
}

TEST_F(RunFixture, ReleaseFunctionCode)
{
    line(TYPE_CONDITION, cond("x<1"), scalar("y"), scalar("f"));
    releaseFunctionCode(function);
    EXPECT_EQ(function->lines[0].exprA, nullptr);
    EXPECT_EQ(function->lines[0].exprB, nullptr);
    EXPECT_EQ(function->lines[0].exprC, nullptr);
    releaseFunctionCode(fn(4));  // natives are left alone
    releaseFunctionCode(nullptr);
}

// A function released as its machine or itself goes is no longer the
// thread's current function, which the run left at it: a native called
// after it, outside any run, finds no function rather than a freed record.
TEST_F(RunFixture, AReleasedFunctionIsNoLongerTheCurrentOne)
{
    line(TYPE_RETOUR, scalar("1"));
    runScriptInt(function, nullptr);
    ASSERT_EQ(currentScriptFunction, function);
    releaseFunctionCode(fn(4));  // another function's release leaves it
    EXPECT_EQ(currentScriptFunction, function);
    releaseFunctionCode(function);
    EXPECT_EQ(currentScriptFunction, nullptr);
}

std::vector<ScriptOpList*> deletedLists;
void recordDeletedList(ScriptOpList* list) { deletedLists.push_back(list); }

TEST_F(RunFixture, ReleaseFunctionCodeHandsOpListsToTheirLowering)
{
    ScriptOpList* const a = reinterpret_cast<ScriptOpList*>(&counters[0]);  // never dereferenced
    ScriptOpList* const b = reinterpret_cast<ScriptOpList*>(&counters[1]);
    ScriptLine* l = line(TYPE_OPGENERATED);
    l->opListA = a;
    l->opListB = b;
    const OpListLowering saved = opListLowering();
    OpListLowering lowering{};
    lowering.deleteOpList = recordDeletedList;
    setOpListLowering(lowering);
    deletedLists.clear();
    releaseFunctionCode(function);
    setOpListLowering(saved);
    EXPECT_EQ(deletedLists, (std::vector<ScriptOpList*>{a, b}));
    EXPECT_EQ(l->opListA, nullptr);
    EXPECT_EQ(l->opListB, nullptr);
}

TEST_F(RunFixture, InstallScriptRuntime)
{
    installScriptRuntime();
    installScriptRuntime();
    const ScriptCompileHooks& hooks = scriptCompileHooks();
    EXPECT_EQ(hooks.runInt, runScriptInt);
    EXPECT_EQ(hooks.runFloat, runScriptFloat);
    EXPECT_EQ(hooks.releaseCompiled, releaseFunctionCode);
    ASSERT_NE(hooks.programLinked, nullptr);
    ASSERT_NE(hooks.waitParallel, nullptr);
    ASSERT_NE(hooks.compileFunction, nullptr);
    reportIndexOutOfBounds("main");
    hooks.programLinked(machine);
    EXPECT_EQ(pendingRunError.load(), nullptr);
    EXPECT_NE(exprEvalHooks().callFloat, nullptr);
    // A caller that restored older hooks gets the runtime back from the next call.
    setScriptCompileHooks({});
    installScriptRuntime();
    EXPECT_EQ(scriptCompileHooks().runFloat, runScriptFloat);
}

}  // namespace

// ---- whole programs: compiled, linked and run ----

namespace {

std::vector<int32_t> notes;
std::vector<std::string> runningNames;
int cellTypes[kScriptMaxParams];
int cellTextParameters[kScriptMaxParams];

int32_t noteNative(ScriptVariable* cells)
{
    notes.push_back(cells[0].intValue);
    return 0;
}
int32_t whoRunsNative(ScriptVariable*)
{
    runningNames.push_back(currentScriptFunction != nullptr ? currentScriptFunction->name : "");
    return 0;
}
int32_t cellsNative(ScriptVariable* cells)
{
    for (int k = 0; k < kScriptMaxParams; k++) {
        cellTypes[k] = cells[k].type;
        cellTextParameters[k] = cells[k].textParameter;
    }
    return 0;
}

struct ProgramFixture : ProgramTest {
    void SetUp() override
    {
        installScriptRuntime();
        notes.clear();
        runningNames.clear();
        openProgram({nativeRecord("int note(int v)", noteNative), nativeRecord("int whoRuns()", whoRunsNative),
                     nativeRecord("int cells(...)", cellsNative)});
        setScriptLineBudget(-1);
    }
    void TearDown() override
    {
        setScriptLineBudget(-1);
        closeProgram();
    }
    void build(const std::string& text) { buildClean(text); }
};

const char* const kEmptyEntries = "void CLOSE()\n{\n}\n";

TEST_F(ProgramFixture, ReturnStopsOpen)
{
    build(std::string("int OPEN()\n{\nnote(1);\nreturn 5;\nnote(2);\n}\nvoid LOOP()\n{\n}\n") + kEmptyEntries);
    EXPECT_EQ(runProgramOpen(machine), 5);
    EXPECT_EQ(notes, (std::vector<int32_t>{1}));
}

TEST_F(ProgramFixture, NativeLaterInTheLineSeesTheCallee)
{
    build(std::string("int x;\nint helper()\n{\nreturn 2;\n}\nvoid OPEN()\n{\n}\n"
                      "void LOOP()\n{\nwhoRuns();\nx = helper() + whoRuns();\nwhoRuns();\n}\n") +
          kEmptyEntries);
    runProgramLoop(machine);
    EXPECT_EQ(runningNames, (std::vector<std::string>{"LOOP", "helper", "LOOP"}));
}

TEST_F(ProgramFixture, VariadicCallStatementCellTypes)
{
    build(std::string("void OPEN()\n{\n}\nvoid LOOP()\n{\ncells(1, 2, \"abc\");\n}\n") + kEmptyEntries);
    runProgramLoop(machine);
    EXPECT_EQ(cellTypes[0], kVarFloat);
    EXPECT_EQ(cellTypes[1], kVarFloat);
    EXPECT_EQ(cellTypes[2], kVarText);
    EXPECT_EQ(cellTypes[3], 0);
    for (int k = 0; k < kScriptMaxParams; k++) EXPECT_EQ(cellTextParameters[k], 1) << k;
}

// The limits below are checked on the tree path, where later statements of
// the frame still run after the error; lowered statements skip while a run
// error is pending (RunErrorPausesLoweredStatementsUntilTheNextFrame).
TEST_F(ProgramFixture, FunctionsCallingEachOtherEndlesslyStop)
{
    setOpListLowering({});
    build(std::string("int x;\nint ping(int n)\n{\nreturn pong(n + 1);\n}\nint pong(int n)\n{\nreturn ping(n + 1);\n}\n"
                      "void OPEN()\n{\n}\nvoid LOOP()\n{\nx = ping(0);\nnote(7);\n}\n") +
          kEmptyEntries);
    EXPECT_EQ(runProgramLoop(machine), 0);
    EXPECT_STREQ(pendingRunError.load(), "Calls nested too deep.");
    EXPECT_EQ(notes, (std::vector<int32_t>{7}));
}

// Twenty while loops whose conditions change only in the innermost body: the
// seventeenth is skipped with the error, the sixteen around it end, and the
// rest of the run (a later while loop included) goes on as usual, in every
// round of an enclosing for loop.
TEST_F(ProgramFixture, TwentyNestedWhileLoopsEnd)
{
    setOpListLowering({});
    std::string text = "int go;\nint inner;\nint rounds;\nint r;\nint k;\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\n";
    text += "for (r = 0; r < 3; r++)\n{\ngo = 1;\n";
    for (int d = 0; d < 20; d++) text += "while (go == 1)\n{\n";
    text += "go = 0;\ninner = inner + 1;\n";
    for (int d = 0; d < 20; d++) text += "}\n";
    text += "rounds = rounds + 1;\n}\n";
    text += "k = 0;\nwhile (k < 3)\n{\nk = k + 1;\n}\n";
    text += "note(go);\nnote(inner);\nnote(rounds);\nnote(k);\n}\n";
    build(text + kEmptyEntries);
    setScriptLineBudget(100000);  // guards the test: the loops end long before
    runProgramLoop(machine);
    setScriptLineBudget(-1);
    EXPECT_STREQ(pendingRunError.load(), "While loops nested deeper than 16 levels.");
    EXPECT_STREQ(runErrorFunctionName(), "LOOP");
    EXPECT_EQ(notes, (std::vector<int32_t>{1, 0, 3, 3}));
}

TEST_F(ProgramFixture, SeventeenNestedForLoops)
{
    setOpListLowering({});
    std::string text = "int x;\n";
    for (int k = 0; k < 17; k++) text += "int i" + std::to_string(k) + ";\n";
    text += "void OPEN()\n{\n}\nvoid LOOP()\n{\n";
    for (int k = 0; k < 17; k++) {
        const std::string v = "i" + std::to_string(k);
        text += "for (" + v + " = 0; " + v + " < 1; " + v + "++)\n{\n";
    }
    text += "x = x + 1;\n";
    for (int k = 0; k < 17; k++) text += "}\n";
    text += "note(x);\n}\n";
    build(text + kEmptyEntries);
    runProgramLoop(machine);
    EXPECT_STREQ(pendingRunError.load(), "Loops nested deeper than 16 levels.");
    EXPECT_EQ(notes, (std::vector<int32_t>{0}));
}

}  // namespace

namespace {

TEST_F(ProgramFixture, VectorInitAndZeroStatements)
{
    build(std::string("vector v;\nfloat k = 5;\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\nv.Init(1, k, 3);\n"
                      "note(v.x * 100 + v.y * 10 + v.z);\nv.Zero();\nnote(v.x + v.y + v.z);\n}\n") +
          kEmptyEntries);
    runProgramLoop(machine);
    EXPECT_EQ(notes, (std::vector<int32_t>{153, 0}));
}

// Text-field bytes run as TYPE_OPERATIONCHST lines, array-field elements as
// TYPE_OPERATIONTABST lines.
TEST_F(ProgramFixture, TextAndArrayFieldStores)
{
    build(std::string("struct tag\n{\nchar label[8];\nfloat hist[4];\n}\nstruct tag o;\nvoid OPEN()\n{\n}\n"
                      "void LOOP()\n{\no.label[1] = 65;\no.label[1] += 2;\nnote(o.label[1]);\n"
                      "o.hist[2] = 2.5;\nnote(o.hist[2] * 2);\no.label[30] = 1;\n}\n") +
          kEmptyEntries);
    runProgramLoop(machine);
    EXPECT_EQ(notes, (std::vector<int32_t>{67, 5}));
    EXPECT_STREQ(pendingRunError.load(), "Indices are overpassing array boundary.");
}

TEST_F(ProgramFixture, ParallelFunctionStartsOnItsSlot)
{
    build(std::string("int g;\nparallel void work()\n{\ng = 5;\n}\nvoid OPEN()\n{\n}\n"
                      "void LOOP()\n{\nwork();\n}\n") +
          kEmptyEntries);
    runProgramLoop(machine);
    scriptCompileHooks().waitParallel(machine);
    EXPECT_EQ(machine->globals[0].intValue, 5);
}

}  // namespace

namespace {

// A two-dimensional array is stored and read flat over both dimensions.
TEST_F(ProgramFixture, TwoDimensionalArrayElements)
{
    build(std::string("int grid[3][4];\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\ngrid[2][3] = 5;\ngrid[1][0] = 4;\n"
                      "note(grid[2][3]);\nnote(grid[1][0]);\nnote(grid[3][0]);\n}\n") +
          kEmptyEntries);
    runProgramLoop(machine);
    EXPECT_EQ(notes, (std::vector<int32_t>{5, 4, 0}));
    EXPECT_STREQ(pendingRunError.load(), "Indices are overpassing array boundary.");
}

}  // namespace

namespace {

// A recursive call statement saves the caller's locals; past the 256 save
// levels the call is refused and the run goes on.
TEST_F(ProgramFixture, RecursiveCallStatementsAndTheirSaveLevels)
{
    setOpListLowering({});
    build(
        std::string("int depth;\nint down(int n)\n{\nint k;\nk = n;\nif (n>0)\n{\ndown(n - 1);\n}\n"
                    "if (k==n)\n{\ndepth = depth + 1;\n}\nreturn 0;\n}\nvoid OPEN()\n{\n}\n"
                    "void LOOP()\n{\ndepth = 0;\ndown(10);\nnote(depth);\ndepth = 0;\ndown(300);\nnote(depth);\n}\n") +
        kEmptyEntries);
    ScriptFunction* down = nullptr;
    for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next)
        if (std::string(f->name) == "down") down = f;
    ASSERT_NE(down, nullptr);
    bool recursiveLine = false;
    for (int k = 0; k < down->lineCount; k++) recursiveLine |= down->lines[k].kind == TYPE_ACTIONREC;
    EXPECT_TRUE(recursiveLine);
    runProgramLoop(machine);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], 11);   // every level keeps its own k
    EXPECT_EQ(notes[1], 257);  // levels past the save stack are refused
    EXPECT_NE(pendingRunError.load(), nullptr);
}

}  // namespace

namespace {

// With the op lists installed (the engine's set-up), a run error makes the
// lowered statements after it do nothing for the rest of the frame; the next
// LOOP() clears the error and they run again.
// The call statements store their arguments in order, as calls in values
// do: the recursive statement's second argument reads the first one's store,
// a plain statement call truncates float values into int cells.
TEST_F(ProgramFixture, CallStatementsStoreTheirArgumentsInOrder)
{
    setOpListLowering({});
    build(std::string("float half = 2.75;\n"
                      "void swap(int a, int b, int d)\n{\nif (d > 0)\n{\nswap(b, a, d - 1);\n}\nnote(a * 100 + b);\n}\n"
                      "void both(int a, int b)\n{\nnote(a * 100 + b);\n}\nvoid OPEN()\n{\n}\n"
                      "void LOOP()\n{\nswap(1, 2, 1);\nboth(half * 2, half + half);\n}\n") +
          kEmptyEntries);
    ScriptFunction* swap = nullptr;
    for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next)
        if (std::string(f->name) == "swap") swap = f;
    ASSERT_NE(swap, nullptr);
    bool recursiveLine = false;
    for (int k = 0; k < swap->lineCount; k++) recursiveLine |= swap->lines[k].kind == TYPE_ACTIONREC;
    EXPECT_TRUE(recursiveLine);
    runProgramLoop(machine);
    // inner (2, 2), then the outer call's own cells back (1, 2), then both(5, 5)
    EXPECT_EQ(notes, (std::vector<int32_t>{202, 102, 505}));
    EXPECT_EQ(swap->recursionDepth, 0);
    EXPECT_EQ(pendingRunError.load(), nullptr);
}

TEST_F(ProgramFixture, RunErrorPausesLoweredStatementsUntilTheNextFrame)
{
    build(std::string("int x;\nint frame;\nint ping(int n)\n{\nreturn pong(n + 1);\n}\nint pong(int n)\n{\n"
                      "return ping(n + 1);\n}\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\nframe = frame + 1;\n"
                      "if (frame==1)\n{\nx = ping(0);\n}\nnote(frame);\n}\n") +
          kEmptyEntries);
    runProgramLoop(machine);
    EXPECT_STREQ(pendingRunError.load(), "Calls nested too deep.");
    EXPECT_TRUE(notes.empty());
    runProgramLoop(machine);
    EXPECT_EQ(pendingRunError.load(), nullptr);
    EXPECT_EQ(notes, (std::vector<int32_t>{2}));
}

// A for loop whose body is one op list runs inside the interpreter; an index
// error in it leaves the rest of the loop to the lines, which then do
// nothing: the loop still counts to its end, and the next frame runs again.
TEST_F(ProgramFixture, RunErrorInsideALoopBodyRunByTheInterpreter)
{
    build(std::string("int a[4];\nint i;\nint n;\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\nn = 0;\n"
                      "for (i = 0; i < 10; i++)\n{\na[i] = i;\nn = n + 1;\n}\n}\n") +
          kEmptyEntries);
    ASSERT_EQ(line(2).kind, TYPE_OPGENERATED);
    ASSERT_EQ(line(3).kind, TYPE_MERGED);
    for (int frame = 0; frame < 2; frame++) {
        runProgramLoop(machine);
        EXPECT_STREQ(pendingRunError.load(), "Indices are overpassing array boundary.");
        EXPECT_EQ(global("n")->intValue, 5);  // i = 4 fails the store; its list still counts
        EXPECT_EQ(global("i")->intValue, 9);
        EXPECT_EQ(global("a")->intData[3], 3);
    }
}

}  // namespace

namespace {

// A structure store whose element index itself reads a field (arr[one.n].v)
// writes the field named after the index, on both the tree and op-list paths.
TEST(StructureTargets, SelectorInsideTheElementIndexBelongsToTheIndex)
{
    const std::string script =
        "{\nstruct spot\n{\nint n;\nvector v;\n}\nstruct spot one;\nstruct spot arr[3];\nvector q = {1, 2, 3};\n"
        "void OPEN()\n{\n}\nvoid LOOP()\n{\none.n = 2;\narr[one.n].v = q * 2;\nechoInt(arr[2].n);\n"
        "echoFloat(arr[2].v.x);\nechoFloat(arr[2].v.z);\n}\nvoid CLOSE()\n{\n}\n}\n";
    for (bool lowered : {false, true}) {
        installScriptRuntime();
        if (!lowered) setOpListLowering({});
        EchoRun run = runEchoProgram(script, 1, {}, [](ScriptMachine*) {});
        ASSERT_TRUE(run.compiled) << run.messages;
        EXPECT_EQ(run.output, "0\n2\n6\n") << (lowered ? "op lists" : "trees");
    }
    installScriptRuntime();
}

}  // namespace

// Functions that start with "if (a < b) return x;" and end with a return run
// both lines without the line loop (no line budget) and give what the loop
// gives (under a budget): each line runs with its function current, and the
// int and float parameters of a call of the function to itself are back after
// the inner call.
TEST_F(ProgramFixture, GuardedReturnRunsAsTheLineLoop)
{
    build(std::string("int x;\nfloat y;\nfloat z;\n"
                      "int fib(int n)\n{\nif (n<2) return n;\nreturn fib(n - 1) + fib(n - 2);\n}\n"
                      "float g(int n, float v)\n{\nif (n<1) return v;\nreturn g(n - 1, v * 2) + n + v;\n}\n"
                      "float h(float v)\n{\nif (v>=y) return whoRuns() + v;\nreturn h(v + 1) * 2 + whoRuns();\n}\n"
                      "void OPEN()\n{\n}\n"
                      "void LOOP()\n{\nx = fib(12);\nnote(x);\ny = 2;\nz = g(3, 1);\nnote(z);\n"
                      "z = h(0);\nnote(z);\nwhoRuns();\n}\n") +
          kEmptyEntries);
    const char* const names[] = {"fib", "g", "h"};
    const int kinds[] = {TYPE_CONDITIONQ, TYPE_CONDITIONQ, TYPE_CONDITIONQF};
    for (int k = 0; k < 3; k++) {
        ScriptFunction* f = nullptr;
        for (ScriptFunction* each = machine->firstFunction; each != nullptr; each = each->next)
            if (each->name != nullptr && std::string(each->name) == names[k]) f = each;
        ASSERT_NE(f, nullptr) << names[k];
        ASSERT_GE(f->lineCount, 3) << names[k];
        EXPECT_EQ(f->lines[0].kind, kinds[k]) << names[k];
        EXPECT_EQ(f->lines[1].kind, TYPE_RETOUR) << names[k];
    }
    for (const int64_t budget : {int64_t{-1}, int64_t{1000000}}) {
        SCOPED_TRACE(budget < 0 ? "guarded return" : "line loop");
        notes.clear();
        runningNames.clear();
        setScriptLineBudget(budget);
        runProgramLoop(machine);
        setScriptLineBudget(-1);
        // g(3, 1) = ((1 * 8 + 1 + 4) + 2 + 2) + 3 + 1; h(0) = (2 * 2 + 0) * 2 + 0
        EXPECT_EQ(notes, (std::vector<int32_t>{144, 21, 8}));
        EXPECT_EQ(runningNames, (std::vector<std::string>{"h", "h", "h", "LOOP"}));
        EXPECT_EQ(pendingRunError.load(), nullptr);
    }
}
