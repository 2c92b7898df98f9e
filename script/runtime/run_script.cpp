// Run entries of script code and the line loop.
//
// runScriptInt and runScriptFloat are one templated loop; they differ only in
// the result type, in the conversion of a native's result and in the
// progress routine, which only the int entry calls and clears.
//
// The control tables of a run (for loops, while loops) live on the stack of
// that run and hold 16 entries each; a loop nested deeper raises a run error
// and is skipped instead of writing past them. A break that leaves a for loop
// restores the while depth the for loop was entered with, so while loops
// opened inside the for loop leave no stale entry behind.
//
// Generated, call-argument and condition-code lines run their op lists, or,
// when the native back end compiled the program (useOpListInterpreter 0),
// their machine-code fragments. KRU_NATIVE_CODE=1 in the environment selects the
// native back end once, when the runtime is installed.
#include "script/runtime/run_script.h"
#include "script/runtime/run_stack.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "script/compiler/compiler_text.h"
#include "script/driver/call_compile.h"
#include "script/driver/compile_driver.h"
#include "script/lowering/statement_lower.h"
#include "script/native_code/jit_backend.h"
#include "script/runtime/call_binding.h"
#include "script/runtime/expr_eval.h"
#include "script/runtime/op_interpret.h"
#include "script/runtime/parallel_script.h"
#include "script/runtime/run_shape.h"
#include "script/runtime/save_stack.h"
#include "script/runtime/script_allocations.h"
#include "script/runtime/script_threads.h"
#include "script/runtime/script_value.h"
#include "script/runtime/statement_closures.h"
#include "script/runtime/statement_exec.h"
#include "script/runtime/string_intrinsics.h"
#include "script/runtime/token_eval.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"
#include "script/trees/script_arith.h"

namespace {

constexpr int kLoopTableSize = 16;
const char* const kCallsTooDeepMessage = "Calls nested too deep.";
const char* const kForTooDeepMessage = "Loops nested deeper than 16 levels.";
const char* const kWhileTooDeepMessage = "While loops nested deeper than 16 levels.";

// Both are read at every run and every line. Position-independent code
// reaches a thread-local through a call of the TLS resolver unless the
// initial-exec model is asked for: then it is a thread-pointer load, and the
// run entries and the line loop need no registers saved around it.
// Runs of script functions now open on this thread.
[[gnu::tls_model("initial-exec")]] thread_local int runDepth = 0;
// The function of each of those runs, outermost first (runDepth entries).
thread_local ScriptFunction* runStack[kScriptMaxRunDepth];
// Lines this thread may still run; -1 no limit.
[[gnu::tls_model("initial-exec")]] thread_local int64_t lineBudget = -1;

// The stop flag of the script thread running on this thread (null on any
// other thread), and the number of stop requests open in the process: while
// it is 0 the line loop tests nothing more than this one load.
[[gnu::tls_model("initial-exec")]] thread_local const std::atomic<uint8_t>* threadStopFlag = nullptr;
std::atomic<int32_t> openStopRequests{0};

inline bool stopRequested()
{
    if (openStopRequests.load(std::memory_order_relaxed) == 0) [[likely]]
        return false;
    return threadStopFlag != nullptr && threadStopFlag->load(std::memory_order_acquire) != 0;
}

struct RunDepthGuard {
    explicit RunDepthGuard(ScriptFunction* function)
    {
        if (runDepth < kScriptMaxRunDepth) runStack[runDepth] = function;
        ++runDepth;
    }
    ~RunDepthGuard() { --runDepth; }
    RunDepthGuard(const RunDepthGuard&) = delete;
    RunDepthGuard& operator=(const RunDepthGuard&) = delete;
};

// One open for loop.
struct ForEntry {
    int32_t line;       // the opening line
    int32_t* variable;  // the loop variable's int cell, or null
    int32_t* limit;     // the limit's int cell, or null
    int32_t bodyStart;  // opening line + 1
    int32_t step;
    int32_t fixedLimit;
    int32_t whileDepth;  // while depth when the loop was entered
};

// A fast for loop whose body is one generated line (its merged lines
// included) can loop inside the op-list interpreter, or in runFragmentLoop
// for native code: the next line of the loop at `nextLine` hands the body
// over when nothing per line is watching:
// no line budget and no progress routine (runStatementOpsLoop itself hands
// the loop back while a run error is pending).
bool loopsInPlace(const ScriptFunction* function, const ScriptLine* lines, const ForEntry& e, int32_t nextLine)
{
    const ScriptLine& body = lines[e.bodyStart];
    return body.kind == TYPE_OPGENERATED && body.jumpTarget == nextLine && lineBudget < 0 &&
           function->progressRoutine == nullptr;
}

// The same loop for native code (the program's lines carry fragments): the
// body line's fragment is called once a step, the variable and limit cells
// read at every step as the next line reads them. True when the loop ended;
// false, with the loop left to the line loop, when a run error is pending or
// the function has a progress routine, as runStatementOpsLoop does. The
// variable has then been stepped and the body's next run is the line loop's.
// A body with loop code of its own (jit_backend.h) runs the same steps and
// tests there, without a call per step.
bool runFragmentLoop(const ScriptLine& body, int32_t* variable, int32_t step, const int32_t* limit,
                     const ScriptFunction* function)
{
    const void* fragment = body.fragment;
    if (fragment == nullptr) return false;
    if (body.indexFragment != nullptr) return callJitLoop(body.indexFragment, variable, limit, step);
    for (;;) {
        if (runErrorPending() || function->progressRoutine != nullptr) return false;
        callJitFragment(fragment);
        const int32_t v = scriptAddInt(*variable, step);
        if (v >= *limit) return true;
        *variable = v;
    }
}

// A fast for loop whose body is one assignment line with a statement closure
// (a tree closure, or the closure of a line a lowering left as an assignment)
// is stepped here, on either back end, under the same conditions as above:
// each step does what the line loop does for the body line (makes the
// function the running one, calls the closure) and for the next line (steps
// the variable, reads the variable and limit cells). When the closure leaves
// a stop request or a progress routine behind, the loop hands back as if the
// body line had just run: the line loop calls the progress routine with the
// next line, as after the body line, and runs the next line itself.
//
// A body of several lines that starts with such a line is stepped the same
// way when each of its lines is an assignment line (TYPE_OPERATION) or a
// generated line (TYPE_OPGENERATED, its merged lines skipped): each line of
// a step does what the line loop does for it, makes the function the
// running one and calls the closure, or runs the op list or the fragment
// (which do nothing while a run error is pending, as in the line loop; the
// closures run whatever is pending, as there). After each line the loop
// tests what the line loop would see before the next one: a stop request or
// a progress routine hands the loop back at the line after it, so the line
// loop calls the progress routine with that line and goes on from it (a
// stopped run ends there).
bool closureLoopsInPlace(const ScriptFunction* function, const ScriptLine* lines, const ForEntry& e)
{
    const ScriptLine& body = lines[e.bodyStart];
    return body.kind == TYPE_OPERATION && body.closure != nullptr && lineBudget < 0 &&
           function->progressRoutine == nullptr;
}

// What runClosureLoop gives besides the line the line loop goes on with.
constexpr int32_t kBodyLoopEnded = -1;
constexpr int32_t kBodyNotStepped = -2;  // the body is left to the line loop

inline void makeCurrent(ScriptFunction* function);

// True when the lines [from, to) are such a run that the line loop passes
// through in order, the last of them ending at `to`.
bool isStraightLineRun(const ScriptLine* lines, int32_t from, int32_t to)
{
    int32_t j = from;
    while (j < to) {
        const ScriptLine& line = lines[j];
        if (line.kind == TYPE_OPERATION) ++j;
        else if (line.kind == TYPE_OPGENERATED && line.jumpTarget > j && line.jumpTarget <= to) j = line.jumpTarget;
        else return false;
    }
    return j == to;
}

template <bool kOpLists>
[[gnu::noinline]] int32_t runLineRunLoop(ScriptFunction* function, ScriptLine* lines, int32_t from, int32_t to,
                                         int32_t* variable, int32_t step, const int32_t* limit)
{
    // The running function's cells, looked up once as the line loop does.
    ScriptMachine* const machine = function->machine;
    ScriptFunction* noMachineCurrent = nullptr;
    ScriptFunction*& machineCurrent = machine != nullptr ? machine->currentFunction : noMachineCurrent;
    ScriptFunction*& threadCurrent = currentScriptFunction;
    ScriptLine* const first = &lines[from];
    ScriptLine* const end = &lines[to];
    for (;;) {
        ScriptLine* line = first;
        do {
            threadCurrent = function;
            std::atomic_ref<ScriptFunction*>(machineCurrent).store(function, std::memory_order_relaxed);
            ScriptLine* const ran = line;
            if (ran->kind == TYPE_OPERATION) {
                // A vector statement's closure with a fragment: its two steps
                // made here.
                if (!kOpLists && ran->fragment != nullptr && ran->closure == jitClosureTable[CLOSURE_STRUCT_VALUE]) {
                    if (!runValueFragment(ran)) runValueStatementLine(function, ran);
                } else if (ran->closure != nullptr) {
                    ran->closure(function, ran);
                }
                ++line;
            } else {
                if constexpr (kOpLists) runStatementOps(ran->opListA);
                else runJitStatement(ran->fragment);
                line = &lines[ran->jumpTarget];
            }
            if (stopRequested() || function->progressRoutine != nullptr) [[unlikely]]
                return static_cast<int32_t>(line - lines);
        } while (line != end);
        const int32_t v = scriptAddInt(*variable, step);
        if (v >= *limit) return kBodyLoopEnded;
        *variable = v;
    }
}

// The body [from, to) of the loop whose next line is `to`: kBodyLoopEnded,
// the line the line loop goes on with after a hand-back, or kBodyNotStepped.
[[gnu::noinline]] int32_t runClosureLoop(ScriptFunction* function, ScriptLine* lines, int32_t from, int32_t to,
                                         int32_t* variable, int32_t step, const int32_t* limit, bool opLists)
{
    ScriptLine* const body = &lines[from];
    if (from + 1 != to) {  // an assignment line goes on with the line after it
        if (!isStraightLineRun(lines, from, to)) return kBodyNotStepped;
        return opLists ? runLineRunLoop<true>(function, lines, from, to, variable, step, limit)
                       : runLineRunLoop<false>(function, lines, from, to, variable, step, limit);
    }
    for (;;) {
        makeCurrent(function);
        body->closure(function, body);
        if (stopRequested() || function->progressRoutine != nullptr) [[unlikely]]
            return to;  // the body has run: the next line runs again
        const int32_t v = scriptAddInt(*variable, step);
        if (v >= *limit) return kBodyLoopEnded;
        *variable = v;
    }
}

// True when a line of [from, to) runs from an op list or a native fragment.
bool runsLoweredLines(const ScriptLine* lines, int32_t from, int32_t to)
{
    for (int32_t j = from; j < to; j++) {
        switch (lines[j].kind) {
        case TYPE_OPGENERATED:
        case TYPE_CONDITIONCODE:
        case TYPE_ACTIONCODE:
        case TYPE_ACTIONCODELINK: return true;
        case TYPE_OPERATION:  // closures from 17 on run an op list or a native fragment
            if (lines[j].closureIndex >= 17) return true;
            break;
        default: break;
        }
    }
    return false;
}

bool opensFor(int kind) { return kind == TYPE_FOR || kind == TYPE_FORFAST || kind == TYPE_FORFASTFIXED; }
bool closesFor(int kind) { return kind == TYPE_NEXT || kind == TYPE_NEXTFAST || kind == TYPE_NEXTFASTFIXED; }

// Callee of a call node: entry `index` of the function table; null outside it.
ScriptFunction* calleeOf(ScriptFunction* function, const ScriptExprNode* call)
{
    if (call == nullptr || function->functionTableRef == nullptr) return nullptr;
    if (call->index < 0 || call->index >= kScriptMaxFunctions) return nullptr;
    return function->functionTableRef[call->index];
}

void copyExtraWordsBack(ScriptFunction* function, int32_t* extraBlock)
{
    if (extraBlock != nullptr && function->extraWordsA != nullptr && function->extraCountCopy > 0)
        std::memcpy(extraBlock, function->extraWordsA, static_cast<size_t>(function->extraCountCopy) * sizeof(int32_t));
}

// Fast comparison lines (TYPE_CONDITIONQ and TYPE_CONDITIONQF). An operator outside == .. != (never
// produced by the compiler) counts as false, so the line jumps.
bool fastIntCondition(ScriptFunction* function, ScriptExprNode* tree)
{
    if (tree == nullptr || tree->kind < EXPR_EQ || tree->kind > EXPR_NE) return false;
    return evalIntCompare(function, tree);
}

// fastIntCondition of a comparison whose two operands have cells (the
// comparison of a run shape with kShapeCellTest), as evalIntCompare reads
// them.
inline bool cellIntCompare(const ScriptExprNode* tree)
{
    if (tree->kind < EXPR_EQ || tree->kind > EXPR_NE) return false;
    const ScriptExprNode* const l = tree->left;
    const ScriptExprNode* const r = tree->right;
    const int32_t a = l->intCell != nullptr ? *l->intCell : scriptFloatToInt(*l->floatCell);
    const int32_t b = r->intCell != nullptr ? *r->intCell : scriptFloatToInt(*r->floatCell);
    return compareInts(tree->kind, a, b);
}

bool fastFloatCondition(ScriptFunction* function, ScriptExprNode* tree)
{
    if (tree == nullptr || tree->kind < EXPR_EQ || tree->kind > EXPR_NE) return false;
    const float a = tree->left != nullptr && tree->left->floatCell != nullptr ? *tree->left->floatCell
                                                                              : evalExprFloat(function, tree->left);
    const float b = tree->right != nullptr && tree->right->floatCell != nullptr ? *tree->right->floatCell
                                                                                : evalExprFloat(function, tree->right);
    switch (tree->kind) {
    case EXPR_EQ: return a == static_cast<float>(scriptFloatToInt(b));
    case EXPR_NE: return a != b;  // exact; true on NaN
    case EXPR_GE: return a >= b;
    case EXPR_LE: return a <= b;
    case EXPR_GT: return a > b;
    default: return a < b;
    }
}

// The argument text of a call statement: the contents of its first
// parenthesis pair (empty when it has none).
void callArgumentText(const char* statement, char* out)
{
    out[0] = '\0';
    if (statement == nullptr) return;
    ScriptWorkspace workspace{};
    workspace.literalText = out;
    getParenContents(&workspace, statement);
}

// Binds a variadic call statement; the argument text is only needed to build
// the list at the first call. Kept out of line so that its text buffer is not
// on the stack while the callee runs.
[[gnu::noinline]] ScriptExprNode* bindVariadicStatement(ScriptFunction* function, ScriptFunction* callee,
                                                        ScriptLine* line)
{
    char text[kWorkspaceLiteralSize];
    text[0] = '\0';
    if (line->exprA->link == nullptr) callArgumentText(line->textB, text);
    return bindVariadicCall(function, callee, line->exprA, text);
}

// A call statement (TYPE_ACTION with a call node); the callee runs through
// the float entry whatever the caller's entry, its result dropped.
void runCallStatement(ScriptFunction* function, ScriptLine* line, int32_t* extraBlock)
{
    ScriptExprNode* call = line->exprA;
    ScriptFunction* callee = calleeOf(function, call);
    if (callee == nullptr) return;
    SharedCallGuard shared(callee);  // from the binding to the hand-back
    if (!shared.entered()) return;
    if (!callee->variadic) {
        if (call->link != nullptr) {
            bindArgumentsInline<false>(function, callee, call->link);
            runScriptFloat(callee, extraBlock);
            if (callee->hasTextArgs) adoptTextArguments(function, callee, call->link);
        } else {
            runScriptFloat(callee, extraBlock);
        }
        return;
    }
    ScriptExprNode* list = bindVariadicStatement(function, callee, line);
    runScriptFloat(callee, extraBlock);
    if (list != nullptr && callee->hasTextArgs) adoptTextArguments(function, callee, list);
}

// A text statement (TYPE_ACTION without a call node), by its first byte.
void runTextStatement(ScriptFunction* function, const char* text)
{
    if (text == nullptr) return;
    switch (text[0]) {
    case 'X':
        if (text[1] != '\0') runStringIntrinsic(function, static_cast<unsigned char>(text[1]) - 128, text + 2);
        return;
    case 'M':
    case 'N':
    case 'L':
    case 'H': runMethodStatement(function, text); return;
    default: return;
    }
}

template <typename Result>
Result runEntry(ScriptFunction* function, int32_t* extraBlock);

// A recursive call line (TYPE_ACTIONREC): the function's locals and cells are saved
// around the inner run; a full save stack refuses the call.
template <typename Result>
void runRecursiveCall(ScriptFunction* function, ScriptLine* line, int32_t* extraBlock)
{
    ScriptExprNode* call = line->exprA;
    if (call == nullptr) return;
    ScriptFunction* callee = calleeOf(function, call);
    if (callee == nullptr) return;
    SharedCallGuard shared(callee);
    if (!shared.entered()) return;
    if (!pushRecursionFrame(function)) return;
    if (call->link != nullptr) {
        bindArgumentsInline<true>(function, callee, call->link);
        runEntry<Result>(callee, extraBlock);
        if (callee->hasTextArgs) adoptTextArguments(function, callee, call->link);
    } else {
        runEntry<Result>(callee, extraBlock);
    }
    popRecursionFrame(function);
}

// The set-up of a run of script code (runEntry has checked the run depth):
// the extra words copied in, the locals' scalars reset.
template <typename Result>
inline void enterRun(ScriptFunction* function, int32_t* extraBlock)
{
    if (extraBlock != nullptr && function->extraWordsA != nullptr && function->extraCountCopy > 0) [[unlikely]]
        std::memcpy(function->extraWordsA, extraBlock, static_cast<size_t>(function->extraCountCopy) * sizeof(int32_t));
    function->extraBlock = extraBlock;
    const int n = function->localCount < kScriptMaxVariables ? function->localCount : kScriptMaxVariables;
    if (n > 0 && function->locals != nullptr) {
        ScriptVariable* const locals = function->locals;
        for (int k = 0; k < n; k++) {
            locals[k].intValue = locals[k].initialInt;
            locals[k].floatValue = locals[k].initialFloat;
        }
    }
    if constexpr (std::is_same_v<Result, int32_t>) function->progressRoutine = nullptr;
}

// A return line ends the run: the extra words copied back, then the value
// by the entry's type (the int entry clears its progress routine first).
template <typename Result>
inline Result returnLineValue(ScriptFunction* function, ScriptLine* line, int32_t* extraBlock)
{
    copyExtraWordsBack(function, extraBlock);
    if constexpr (std::is_same_v<Result, int32_t>) {
        function->progressRoutine = nullptr;
        return evalExprIntFast(function, line->exprA);
    } else {
        return evalExprFloatFast(function, line->exprA);
    }
}

// Makes `function` the running one of this thread and of its machine, as
// the line loop does before each line.
inline void makeCurrent(ScriptFunction* function)
{
    currentScriptFunction = function;
    if (ScriptMachine* const machine = function->machine; machine != nullptr)
        std::atomic_ref<ScriptFunction*>(machine->currentFunction).store(function, std::memory_order_relaxed);
}

// The line loop of a script function, with the set-up of its run.
template <typename Result>
[[gnu::noinline]] Result runLines(ScriptFunction* function, int32_t* extraBlock)
{
    constexpr bool kIntEntry = std::is_same_v<Result, int32_t>;
    RunDepthGuard depth(function);
    enterRun<Result>(function, extraBlock);
    ScriptLine* const lines = function->lines;
    const int32_t count = lines != nullptr ? function->lineCount : 0;
    ScriptMachine* const machine = function->machine;
    // The switch does not change while compiled functions exist.
    const bool opLists = useOpListInterpreter.load(std::memory_order_relaxed) != 0;
    ForEntry fors[kLoopTableSize];
    int32_t whiles[kLoopTableSize];
    int fd = 0, wd = 0, sw = 0;
    // A while loop nested too deep is skipped, and the while loops open around it
    // (entries below endingWhiles) end at their closing lines: their conditions may
    // change only inside the skipped loop. The error is raised once a run.
    int endingWhiles = 0;
    bool deepWhileRaised = false;
    int32_t i = 0;
    // A function without a machine stores into a local cell, so every line does one store and no test.
    ScriptFunction* noMachineCurrent = nullptr;
    ScriptFunction*& machineCurrent = machine != nullptr ? machine->currentFunction : noMachineCurrent;
    // The thread's cell, looked up once rather than at every line.
    ScriptFunction*& threadCurrent = currentScriptFunction;
    // One unsigned compare covers both ends of the line range.
    while (static_cast<uint32_t>(i) < static_cast<uint32_t>(count)) {
        if (lineBudget >= 0) [[unlikely]] {  // test tooling: the run ends as if at its last line
            if (lineBudget == 0) break;
            --lineBudget;
        }
        // A script thread whose program closes ends its run here, at the next
        // line, as if it had reached its last line; so do the runs that called it.
        if (stopRequested()) [[unlikely]]
            break;
        threadCurrent = function;
        // Parallel functions of the same program write it from their own threads.
        std::atomic_ref<ScriptFunction*>(machineCurrent).store(function, std::memory_order_relaxed);
        ScriptLine* const line = &lines[i];
        int32_t next = i + 1;
        // The kinds of lowered loops, the operation and the return line jump
        // straight to their label through this table (a uint8_t kind needs no
        // range test); the others take the switch.
// clang-format off
#define KRU_FAST_LINE_KINDS(X, n)                                                                       \
    X(n, TYPE_OPERATION, kindOperation) X(n, TYPE_RETOUR, kindRetour) X(n, TYPE_NEXTFAST, kindNextFast) \
    X(n, TYPE_OPGENERATED, kindOpGenerated) X(n, TYPE_CONDITIONQ, kindConditionQ)                      \
    X(n, TYPE_NEXTFASTFIXED, kindNextFastFixed)
#define KRU_FAST_TEST(n, kind, label) (n) == (kind) ? &&label :
#define KRU_FAST(n) (KRU_FAST_LINE_KINDS(KRU_FAST_TEST, n) &&kindSwitch)
#define KRU_FAST16(b)                                                                                   \
    KRU_FAST(b), KRU_FAST(b + 1), KRU_FAST(b + 2), KRU_FAST(b + 3), KRU_FAST(b + 4), KRU_FAST(b + 5),   \
        KRU_FAST(b + 6), KRU_FAST(b + 7), KRU_FAST(b + 8), KRU_FAST(b + 9), KRU_FAST(b + 10),           \
        KRU_FAST(b + 11), KRU_FAST(b + 12), KRU_FAST(b + 13), KRU_FAST(b + 14), KRU_FAST(b + 15)
        // clang-format on
        static const void* const kFastKinds[256] = {
            KRU_FAST16(0),   KRU_FAST16(16),  KRU_FAST16(32),  KRU_FAST16(48),  KRU_FAST16(64),  KRU_FAST16(80),
            KRU_FAST16(96),  KRU_FAST16(112), KRU_FAST16(128), KRU_FAST16(144), KRU_FAST16(160), KRU_FAST16(176),
            KRU_FAST16(192), KRU_FAST16(208), KRU_FAST16(224), KRU_FAST16(240),
        };
#undef KRU_FAST16
#undef KRU_FAST
#undef KRU_FAST_TEST
#undef KRU_FAST_LINE_KINDS
        goto* kFastKinds[line->kind];
    kindSwitch:
        // The fast kinds keep their case labels although the table never
        // sends them here: without them the compiler lays the loop out
        // differently, and native-code loops run about 4% slower.
        switch (line->kind) {
        case TYPE_OPERATION:
        kindOperation:
            if (line->closure != nullptr) line->closure(function, line);
            break;
        case TYPE_CONDITION:
            if (!evalCondition(function, line->exprA)) next = line->jumpTarget;
            break;
        case TYPE_RETOUR:
        kindRetour:
            return returnLineValue<Result>(function, line, extraBlock);
        case TYPE_ACTION:
            if (line->exprA != nullptr) {
                if (line->exprA->kind == EXPR_CALL) runCallStatement(function, line, extraBlock);
            } else {
                runTextStatement(function, line->textB);
            }
            break;
        case TYPE_FINCONDITION:
        case TYPE_CASE: break;
        case TYPE_FOR: {
            if (fd >= kLoopTableSize) {
                scriptRunError(kForTooDeepMessage, function->name);
                next = line->jumpTarget;
                break;
            }
            ForEntry& e = fors[fd];
            e = {i, nullptr, nullptr, i + 1, line->forStep, 0, wd};
            bool enter;
            ScriptExprNode* variable = line->exprA;
            ScriptExprNode* condition = line->exprC;
            if (variable != nullptr && variable->intCell != nullptr) {
                const int32_t v = evalExprInt(function, line->exprB);
                *variable->intCell = v;
                e.variable = variable->intCell;
                if (condition != nullptr && condition->kind == EXPR_LT && condition->right != nullptr &&
                    condition->right->intCell != nullptr) {
                    e.limit = condition->right->intCell;
                    enter = v < *e.limit;
                } else {
                    enter = evalCondition(function, condition);
                }
            } else {
                storeIntToTarget(function, evalExprInt(function, line->exprB), variable);
                enter = evalCondition(function, condition);
            }
            if (enter) ++fd;
            else next = line->jumpTarget;
            break;
        }
        case TYPE_NEXT: {
            if (fd <= 0) break;  // no open for loop
            ForEntry& e = fors[--fd];
            ScriptLine* opening = &lines[e.line];
            if (e.variable != nullptr) *e.variable = scriptAddInt(*e.variable, opening->forStep);
            else addFloatToTarget(function, static_cast<float>(opening->forStep), opening->exprA);
            if (evalCondition(function, opening->exprC)) {
                ++fd;
                next = e.bodyStart;
            }
            break;
        }
        case TYPE_FORFAST:
        case TYPE_FORFASTFIXED: {
            ScriptExprNode* variable = line->exprA;
            ScriptExprNode* condition = line->exprC;
            int32_t* limit = condition != nullptr && condition->right != nullptr ? condition->right->intCell : nullptr;
            if (variable == nullptr || variable->intCell == nullptr || limit == nullptr) {
                next = line->jumpTarget;  // never produced without both cells
                break;
            }
            if (fd >= kLoopTableSize) {
                scriptRunError(kForTooDeepMessage, function->name);
                next = line->jumpTarget;
                break;
            }
            const bool fixed = line->kind == TYPE_FORFASTFIXED;
            const int32_t v =
                fixed ? (line->exprB != nullptr ? line->exprB->index : 0) : evalExprInt(function, line->exprB);
            *variable->intCell = v;
            ForEntry& e = fors[fd];
            e = {i, variable->intCell, limit, i + 1, line->forStep, *limit, wd};
            if (v >= (fixed ? e.fixedLimit : *limit)) next = line->jumpTarget;
            else ++fd;
            break;
        }
        // The next lines of unfixed and fixed loops are two cases on purpose:
        // one shared case that picks the limit costs several percent on
        // loops that run line by line.
        case TYPE_NEXTFAST:
        kindNextFast : {
            if (fd <= 0) break;
            const ForEntry& e = fors[fd - 1];
            if (e.variable == nullptr || e.limit == nullptr) [[unlikely]] {
                --fd;
                break;
            }
            const int32_t v = scriptAddInt(*e.variable, e.step);
            if (v < *e.limit) {  // the entry stays open: no pop and push
                *e.variable = v;
                next = e.bodyStart;
                if (loopsInPlace(function, lines, e, i) &&
                    (opLists ? runStatementOpsLoop(lines[next].opListA, e.variable, e.step, e.limit, function)
                             : runFragmentLoop(lines[next], e.variable, e.step, e.limit, function))) {
                    --fd;
                    next = i + 1;
                } else if (closureLoopsInPlace(function, lines, e)) {
                    const int32_t at = runClosureLoop(function, lines, next, i, e.variable, e.step, e.limit, opLists);
                    if (at == kBodyLoopEnded) {
                        --fd;
                        next = i + 1;
                    } else if (at >= 0) {
                        next = at;  // the loop handed back: the line loop goes on from there
                    }
                }
            } else {
                --fd;
            }
            break;
        }
        case TYPE_NEXTFASTFIXED:
        kindNextFastFixed : {
            if (fd <= 0) break;
            const ForEntry& e = fors[fd - 1];
            if (e.variable == nullptr || e.limit == nullptr) [[unlikely]] {
                --fd;
                break;
            }
            const int32_t v = scriptAddInt(*e.variable, e.step);
            if (v < e.fixedLimit) {  // the entry stays open: no pop and push
                *e.variable = v;
                next = e.bodyStart;
                if (loopsInPlace(function, lines, e, i) &&
                    (opLists ? runStatementOpsLoop(lines[next].opListA, e.variable, e.step, &e.fixedLimit, function)
                             : runFragmentLoop(lines[next], e.variable, e.step, &e.fixedLimit, function))) {
                    --fd;
                    next = i + 1;
                } else if (closureLoopsInPlace(function, lines, e)) {
                    const int32_t at =
                        runClosureLoop(function, lines, next, i, e.variable, e.step, &e.fixedLimit, opLists);
                    if (at == kBodyLoopEnded) {
                        --fd;
                        next = i + 1;
                    } else if (at >= 0) {
                        next = at;  // the loop handed back: the line loop goes on from there
                    }
                }
            } else {
                --fd;
            }
            break;
        }
        case TYPE_SWITCH: {
            const int32_t v = evalExprInt(function, line->exprA);
            next = count;
            for (int32_t j = i + 1; j < count; j++) {
                if (lines[j].kind == TYPE_ENDSWITCH) {
                    next = j + 1;
                    break;
                }
                if (lines[j].kind == TYPE_CASE && evalExprInt(function, lines[j].exprA) == v) {
                    next = j + 1;
                    sw = fd + 1;
                    break;
                }
            }
            break;
        }
        case TYPE_BREAK:
            if (sw > fd) {
                next = count;
                for (int32_t j = i; j < count; j++)
                    if (lines[j].kind == TYPE_ENDSWITCH) {
                        next = j + 1;
                        break;
                    }
                sw = 0;
            } else if (fd > 0) {
                next = count;
                int nested = 0;
                for (int32_t j = i + 1; j < count; j++) {
                    if (opensFor(lines[j].kind)) {
                        ++nested;
                    } else if (closesFor(lines[j].kind)) {
                        if (nested == 0) {
                            next = j + 1;
                            break;
                        }
                        --nested;
                    }
                }
                --fd;
                wd = fors[fd].whileDepth;  // drops the while loops opened inside the for loop
            }
            break;
        case TYPE_ENDSWITCH: sw = 0; break;
        case TYPE_ELSE: next = line->jumpTarget; break;
        case TYPE_WHILE:
        case TYPE_WHILEQ:
        case TYPE_WHILEQF: {
            if (wd >= kLoopTableSize) [[unlikely]] {
                if (!deepWhileRaised) scriptRunError(kWhileTooDeepMessage, function->name);
                deepWhileRaised = true;
                endingWhiles = wd;
                next = line->jumpTarget;
                break;
            }
            whiles[wd] = i;
            // While a run error is pending the op lists and native fragments of
            // the body do nothing, so a loop stepped by them would never end:
            // such a loop is not entered or repeated then.
            const bool enter = !(runErrorPending() && runsLoweredLines(lines, i + 1, line->jumpTarget)) &&
                               (line->kind == TYPE_WHILE    ? evalCondition(function, line->exprA)
                                : line->kind == TYPE_WHILEQ ? evalIntCompare(function, line->exprA)
                                                            : evalFloatCompare(function, line->exprA));
            if (enter) {
                if (wd < endingWhiles) [[unlikely]]
                    endingWhiles = wd;  // a new loop in a freed entry
                ++wd;
            } else {
                next = line->jumpTarget;
            }
            break;
        }
        case TYPE_ENDWHILE:
        case TYPE_ENDWHILEQ:
        case TYPE_ENDWHILEQF: {
            if (wd <= 0) break;  // no open while loop
            const int32_t w = whiles[--wd];
            if (wd < endingWhiles) [[unlikely]] {  // around a skipped loop: ends as if its condition were false
                endingWhiles = wd;
                break;
            }
            ScriptExprNode* condition = lines[w].exprA;
            const bool again = !(runErrorPending() && runsLoweredLines(lines, w + 1, i)) &&
                               (line->kind == TYPE_ENDWHILE    ? evalCondition(function, condition)
                                : line->kind == TYPE_ENDWHILEQ ? evalIntCompare(function, condition)
                                                               : evalFloatCompare(function, condition));
            if (again) {
                ++wd;
                next = w + 1;
            }
            break;
        }
        case TYPE_OPGENERATED:
        kindOpGenerated:
            if (opLists) runStatementOps(line->opListA);
            else runJitStatement(line->fragment);
            next = line->jumpTarget;
            break;
        case TYPE_CONDITIONQ:
        kindConditionQ:
            if (!fastIntCondition(function, line->exprA)) next = line->jumpTarget;
            break;
        case TYPE_CONDITIONQF:
            if (!fastFloatCondition(function, line->exprA)) next = line->jumpTarget;
            break;
        case TYPE_CONDITIONCODE:
            if ((opLists ? interpretOpsBool(line->opListA) : runJitCondition(line->fragment)) == 0)
                next = line->jumpTarget;
            break;
        case TYPE_ACTIONREC: runRecursiveCall<Result>(function, line, extraBlock); break;
        case TYPE_ACTIONCODE:
        case TYPE_ACTIONCODEVOID: {
            // The lowered code stores the callee's arguments: the lock covers it too.
            ScriptFunction* callee = calleeOf(function, line->exprA);
            SharedCallGuard shared(callee);
            if (!shared.entered()) break;
            if (line->kind == TYPE_ACTIONCODE) {
                if (opLists) runStatementOps(line->opListA);
                else runJitStatement(line->fragment);
            }
            if (callee != nullptr) runEntry<Result>(callee, extraBlock);
            break;
        }
        case TYPE_ACTIONCODELINK:
            if (opLists) runStatementOps(line->opListA);
            else runJitStatement(line->fragment);
            break;
        case TYPE_RUNNABLE: {
            ScriptFunction* callee = calleeOf(function, line->exprA);
            if (callee != nullptr) startParallelScript(callee);
            break;
        }
        case TYPE_VECINIT: runVectorInitLine(function, line); break;
        case TYPE_OPERATIONCHST: {
            const float v = evalExprFloat(function, line->exprA);
            storeTextFieldOperation(function, v, line->textB, line->exprC);
            break;
        }
        case TYPE_OPERATIONTABST: {
            const float v = evalExprFloat(function, line->exprA);
            if (line->textB != nullptr && line->textB[0] == '=') storeFloatToTarget(function, v, line->exprC);
            break;
        }
        default:  // TYPE_MERGED, TYPE_OPERATIONOLD and unknown kinds are never produced: go on
            break;
        }
        if constexpr (kIntEntry) {
            if (function->progressRoutine != nullptr)
                function->progressRoutine(static_cast<float>(next) / static_cast<float>(count));
        }
        i = next;
    }
    if constexpr (kIntEntry) function->progressRoutine = nullptr;
    copyExtraWordsBack(function, extraBlock);
    return 0;
}

// A native function: its routine gets the address of the parameter cells.
// False for a kind that is not native (the function runs as script code).
template <typename Result>
bool runNative(ScriptFunction* function, Result* result)
{
    constexpr bool kIntEntry = std::is_same_v<Result, int32_t>;
    switch (function->nativeKind) {
    case 1: {
        const int32_t r = function->intRoutine != nullptr ? function->intRoutine(function->params) : 0;
        if constexpr (kIntEntry) *result = r;
        else *result = static_cast<float>(r);
        return true;
    }
    case 2: {
        const float r = function->floatRoutine != nullptr ? function->floatRoutine(function->params) : 0.0f;
        if constexpr (kIntEntry) *result = scriptFloatToInt(r);
        else *result = r;
        return true;
    }
    case 3: {
        const int32_t r =
            function->programRoutine != nullptr ? function->programRoutine(function->params, function->machine) : 0;
        if constexpr (kIntEntry) *result = r;
        else *result = static_cast<float>(r);
        return true;
    }
    default: return false;
    }
}

// A function whose first line is its return line (return expression;):
// the set-up and the first pass of the line loop without the loop's own
// set-up. Only taken without a line budget, which the loop would count.
template <typename Result>
[[gnu::noinline]] Result runReturnLine(ScriptFunction* function, int32_t* extraBlock)
{
    RunDepthGuard depth(function);
    enterRun<Result>(function, extraBlock);
    makeCurrent(function);
    return returnLineValue<Result>(function, &function->lines[0], extraBlock);
}

bool readsCellOnly(const ScriptExprNode* node)
{
    return node != nullptr && (node->intCell != nullptr || node->floatCell != nullptr);
}

// True when a function starts with a guarded return (if (a < b) return x;
// return y;): line 0 is a fast comparison line, line 1 a return line and
// the line the comparison jumps to when false is a return line too.
bool startsWithGuardedReturn(const ScriptLine* lines, int32_t count)
{
    if (count < 3 || (lines[0].kind != TYPE_CONDITIONQ && lines[0].kind != TYPE_CONDITIONQF)) return false;
    const int32_t target = lines[0].jumpTarget;
    return lines[1].kind == TYPE_RETOUR && target > 1 && target < count && lines[target].kind == TYPE_RETOUR;
}

// The two lines the line loop would run for such a function, without the
// loop's own set-up: the comparison, then the return line it selects. Each
// line first tests the stop request and makes the function the running one,
// as the loop does, and the int entry calls a progress routine that the
// comparison set, with the line the loop would go to. Only taken without a
// line budget, which the loop would count. `kCellTest`: the comparison reads
// two cells and calls nothing (see runShapeOf).
float selfSumValue(ScriptFunction* function, ScriptExprNode* value);

// `kSelfSum`: the function's shape has kShapeSelfSum and the entry is the
// float one; the return line's value is taken by selfSumValue.
template <typename Result, bool kCellTest, bool kSelfSum = false>
[[gnu::always_inline]] inline Result guardedReturnRun(ScriptFunction* function, int32_t* extraBlock)
{
    constexpr bool kIntEntry = std::is_same_v<Result, int32_t>;
    RunDepthGuard depth(function);
    enterRun<Result>(function, extraBlock);
    ScriptLine* const lines = function->lines;
    if (stopRequested()) [[unlikely]] {
        copyExtraWordsBack(function, extraBlock);
        return 0;
    }
    makeCurrent(function);
    ScriptLine* const guard = &lines[0];
    bool holds;
    if constexpr (kSelfSum) {
        // The comparison reads two cells (kShapeCellTest): fastIntCondition's
        // test made in place.
        holds =
            guard->kind == TYPE_CONDITIONQ ? cellIntCompare(guard->exprA) : fastFloatCondition(function, guard->exprA);
    } else {
        holds = guard->kind == TYPE_CONDITIONQ ? fastIntCondition(function, guard->exprA)
                                               : fastFloatCondition(function, guard->exprA);
    }
    // A comparison of two cells calls nothing, so without a progress routine
    // the function is still the running one; else it is made so again, as
    // the loop does.
    bool ranNothing = kCellTest;
    const int32_t next = holds ? 1 : guard->jumpTarget;
    if constexpr (kIntEntry) {
        if (function->progressRoutine != nullptr) {
            function->progressRoutine(static_cast<float>(next) / static_cast<float>(function->lineCount));
            ranNothing = false;
        }
    }
    if (stopRequested()) [[unlikely]] {
        if constexpr (kIntEntry) function->progressRoutine = nullptr;
        copyExtraWordsBack(function, extraBlock);
        return 0;
    }
    if (!ranNothing) makeCurrent(function);
    if constexpr (kSelfSum) {
        copyExtraWordsBack(function, extraBlock);
        return selfSumValue(function, lines[next].exprA);
    } else {
        return returnLineValue<Result>(function, &lines[next], extraBlock);
    }
}

template <typename Result, bool kCellTest>
[[gnu::noinline]] Result runGuardedReturn(ScriptFunction* function, int32_t* extraBlock)
{
    return guardedReturnRun<Result, kCellTest>(function, extraBlock);
}

// A run nested too deep: the run error, and 0 as the run's result.
template <typename Result>
[[gnu::noinline]] Result refuseTooDeep(const ScriptFunction* function)
{
    scriptRunError(kCallsTooDeepMessage, function->name);
    return 0;
}

// Script code runs in runLines or runReturnLine, which count the run on this
// thread and set it up.
template <typename Result>
Result runScriptCode(ScriptFunction* function, int32_t* extraBlock)
{
    if (runDepth >= kScriptMaxRunDepth) [[unlikely]]
        return refuseTooDeep<Result>(function);
    if (lineBudget < 0 && function->lines != nullptr) {
        const uint8_t shape = runShapeOf(function);
        if (shape & kShapeGuardedReturn) {
            if (shape & kShapeCellTest) return runGuardedReturn<Result, true>(function, extraBlock);
            return runGuardedReturn<Result, false>(function, extraBlock);
        }
        if (shape & kShapeReturnLine) return runReturnLine<Result>(function, extraBlock);
    }
    return runLines<Result>(function, extraBlock);
}

template <typename Result>
[[gnu::noinline]] Result runNativeOrScript(ScriptFunction* function, int32_t* extraBlock)
{
    Result r;
    if (runNative<Result>(function, &r)) return r;
    return runScriptCode<Result>(function, extraBlock);  // not a native kind
}

template <typename Result>
Result runEntry(ScriptFunction* function, int32_t* extraBlock)
{
    if (function == nullptr) return 0;
    if (function->nativeKind != 0) [[unlikely]]
        return runNativeOrScript<Result>(function, extraBlock);
    return runScriptCode<Result>(function, extraBlock);
}

// runScriptFloat of a script function (nativeKind 0) whose run shape has
// kShapeSelfSum, its run made in the caller's frame.
[[gnu::always_inline]] inline float runShapedFloat(ScriptFunction* function, int32_t* extraBlock)
{
    if (runDepth >= kScriptMaxRunDepth) [[unlikely]]
        return refuseTooDeep<float>(function);
    if (lineBudget < 0 && function->lines != nullptr && (runShapeOf(function) & kShapeSelfSum)) [[likely]]
        return guardedReturnRun<float, true, true>(function, extraBlock);
    return runScriptCode<float>(function, extraBlock);
}

// Hooks of the machine records.
// Clearing a machine waits for its parallel functions and stops and joins
// its script threads, so no thread runs a freed program's functions.
void waitParallelHook(ScriptMachine* machine) { quiesceScriptMachine(machine); }
void programLinkedHook(ScriptMachine*) { clearRunError(); }

}  // namespace

namespace {

// An operand of a return line's sum in a function of kShapeSelfSum: a cell
// read in place, or a recursive call node, whose value is the call hook's.
// When the hook is evalCallFloat and the node calls the function itself
// (a script function of that shape, not variadic), evalCall would make it
// by runSelfSumLevel within its guard: runSelfSumCall does both.
float runSelfSumCall(ScriptFunction* function, ScriptExprNode* call);

inline float selfSumOperand(ScriptFunction* function, ScriptExprNode* node)
{
    if (node->intCell != nullptr) return static_cast<float>(*node->intCell);
    if (node->floatCell != nullptr) return *node->floatCell;
    if (exprEvalHookTable.callFloat == &evalCallFloat && function->nativeKind == 0 &&
        calleeAt(function, node->index) == function) [[likely]]
        return runSelfSumCall(function, node);
    return callOrCellFloat(function, node);
}

// bindArgumentsInline<true> of the arguments of a call of a function of
// kShapeCellArguments to itself: the same values stored in the same order
// (recursiveIntArgument and evalExprFloatFast of a cell or of two int
// cells), without testing the trees' shape again.
inline void bindCellArguments(ScriptFunction* function, ScriptExprNode* arguments)
{
    ScriptVariable* cell = function->params;
    for (const ScriptExprNode* a = arguments; a != nullptr; a = a->link, ++cell) {
        const ScriptExprNode* const v = a->right;
        if (cell->type == kVarInt) {
            if (v->intCell != nullptr) cell->intValue = *v->intCell;
            else if (v->floatCell != nullptr) cell->intValue = scriptFloatToInt(*v->floatCell);
            else if (v->kind == EXPR_SUM) cell->intValue = scriptAddInt(*v->left->intCell, *v->right->intCell);
            else cell->intValue = scriptSubInt(*v->left->intCell, *v->right->intCell);
        } else {
            cell->floatValue = v->intCell != nullptr ? static_cast<float>(*v->intCell) : *v->floatCell;
        }
    }
}

// The arguments of a recursive call node as kShapeCellArguments takes them.
bool takesCellArguments(const ScriptFunction* function, const ScriptExprNode* call)
{
    int k = 0;
    for (const ScriptExprNode* a = call->link; a != nullptr; a = a->link, ++k) {
        if (k >= function->paramCount || k >= kScriptMaxParams) return false;
        const ScriptExprNode* const v = a->right;
        if (v == nullptr) return false;
        if (v->intCell != nullptr || v->floatCell != nullptr) continue;
        const bool twoIntCells = function->params[k].type == kVarInt && v->link == nullptr &&
                                 (v->kind == EXPR_SUM || v->kind == EXPR_DIFF) && v->left != nullptr &&
                                 v->right != nullptr && v->left->intCell != nullptr && v->right->intCell != nullptr;
        if (!twoIntCells) return false;
    }
    return true;
}

// Whether every recursive call node of a return line's value takes them.
bool returnTakesCellArguments(const ScriptFunction* function, const ScriptExprNode* value)
{
    if (value->intCell != nullptr || value->floatCell != nullptr) return true;
    for (const ScriptExprNode* operand : {value->left, value->right})
        if (operand->kind == EXPR_RECURSIVE_CALL && operand->intCell == nullptr && operand->floatCell == nullptr &&
            !takesCellArguments(function, operand))
            return false;
    return true;
}

// The value of a return line of such a function, as evalExprFloatFast gives
// it: a cell, or its sum's left operand plus its right one, the left first.
float selfSumValue(ScriptFunction* function, ScriptExprNode* value)
{
    if (value->intCell != nullptr) return static_cast<float>(*value->intCell);
    if (value->floatCell != nullptr) return *value->floatCell;
    const float left = selfSumOperand(function, value->left);
    return left + selfSumOperand(function, value->right);
}

// A return line's value of kShapeSelfSum: a cell, or a sum whose two
// operands are cells or recursive call nodes.
bool isSelfSumValue(const ScriptExprNode* value)
{
    if (value == nullptr) return false;
    if (value->intCell != nullptr || value->floatCell != nullptr) return true;
    if (value->kind != EXPR_SUM || value->left == nullptr || value->right == nullptr) return false;
    for (const ScriptExprNode* operand : {value->left, value->right})
        if (operand->intCell == nullptr && operand->floatCell == nullptr && operand->kind != EXPR_RECURSIVE_CALL)
            return false;
    return true;
}

}  // namespace

// The lines do not change until the function compiles again (the compile
// forgets the shape, as does the release of its code). Runs on several
// threads may work it out at once: each stores the same.
uint8_t findRunShape(ScriptFunction* function)
{
    const ScriptLine* const lines = function->lines;
    uint8_t shape = kShapeKnown;
    if (lines != nullptr && function->lineCount > 0 && lines[0].kind == TYPE_RETOUR) {
        shape |= kShapeReturnLine;
        if (function->localCount == 0 && function->variadic == 0 && isCellOperation(lines[0].exprA))
            shape |= kShapeCellReturn;
    } else if (lines != nullptr && startsWithGuardedReturn(lines, function->lineCount)) {
        shape |= kShapeGuardedReturn;
        const ScriptExprNode* const test = lines[0].exprA;
        if (test != nullptr && readsCellOnly(test->left) && readsCellOnly(test->right)) shape |= kShapeCellTest;
    }
    const int paramCount = function->paramCount;
    bool valueFrame = function->localCount == 0 && function->variadic == 0 && paramCount >= 0 &&
                      paramCount <= kValueFrameParams && (paramCount == 0 || function->recursionParams != nullptr);
    for (int k = 0; valueFrame && k < paramCount; ++k) valueFrame = savesValuesOnly(function->params[k], false);
    if (valueFrame) shape |= kShapeValueFrame;
    constexpr uint8_t kSelfSumNeeds = kShapeGuardedReturn | kShapeCellTest | kShapeValueFrame;
    if ((shape & kSelfSumNeeds) == kSelfSumNeeds && isSelfSumValue(lines[1].exprA) &&
        isSelfSumValue(lines[lines[0].jumpTarget].exprA)) {
        shape |= kShapeSelfSum;
        if (returnTakesCellArguments(function, lines[1].exprA) &&
            returnTakesCellArguments(function, lines[lines[0].jumpTarget].exprA))
            shape |= kShapeCellArguments;
    }
    std::atomic_ref<uint8_t>(function->runShape).store(shape, std::memory_order_relaxed);
    return shape;
}

namespace {

// What evalCall does (call_binding.cpp) for a recursive call node whose
// callee's run shape has kShapeSelfSum, within its shared-call guard, with
// the run made by runShapedFloat: the level kept in this frame (the shape
// has kShapeValueFrame: takeValueRecursionFrame fails only when all levels
// are in use, where pushRecursionFrame refuses the call the same way), the
// binding, the run, the text hand-back and the level's pop.
[[gnu::always_inline]] inline float selfSumLevel(ScriptFunction* caller, ScriptFunction* callee,
                                                 ScriptExprNode* arguments)
{
    ValueRecursionFrame values;
    if (!takeValueRecursionFrame(callee, &values)) [[unlikely]]
        return static_cast<float>(refuseRecursionFrame(callee));
    if (arguments != nullptr) {
        if (caller == callee && (runShapeOf(callee) & kShapeCellArguments)) bindCellArguments(callee, arguments);
        else bindArgumentsInline<true>(caller, callee, arguments);
    }
    const float result = runShapedFloat(callee, caller->extraBlock);
    if (arguments != nullptr && callee->hasTextArgs) adoptTextArguments(caller, callee, arguments);
    popValueRecursionFrame(callee, values);
    return result;
}

}  // namespace

float runSelfSumLevel(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* arguments)
{
    return selfSumLevel(caller, callee, arguments);
}

namespace {

// The call of a function to itself from its return line, as evalCall makes
// it: the shared-call guard, then the level. A level of the recursion is one
// C++ frame instead of four.
float runSelfSumCall(ScriptFunction* function, ScriptExprNode* call)
{
    SharedCallGuard shared(function);
    if (!shared.entered()) return 0.0f;
    return selfSumLevel(function, function, call->link);
}

}  // namespace

namespace {

// The binding and the run of a call node's call of a function of
// kShapeCellReturn, as evalCallNodeFloat makes them (binding, run by
// runReturnLine, hand-back of texts) while nothing per call watches: no
// script thread runs (the shared-call guard takes nothing), no line budget,
// the run depth below its limit, no extra words to copy in and back. False,
// with nothing changed that the general path would not store again, where
// the general path must make the call: an argument that is not a cell, or
// a parameter cell that is not an int or a float. The callee is not the
// caller, so the argument cells are not its parameter cells and a value
// stored before such an argument is the one the general path stores.
//
// The return line's value reads cells only, so nothing runs between the
// run's start and its end: the run depth and the run stack, which only
// runs on this thread read, are left as they are, where runReturnLine
// counts the run and gives it back. The locals' reset has nothing to do.
[[gnu::always_inline]] inline bool cellReturnCall(ScriptFunction* caller, ScriptFunction* callee,
                                                  ScriptExprNode* arguments, float* result)
{
    int32_t* const extraBlock = caller->extraBlock;
    if (extraBlock != nullptr && callee->extraWordsA != nullptr && callee->extraCountCopy > 0) return false;
    ScriptVariable* cell = callee->params;
    ScriptVariable* const cellsEnd = cell + kScriptMaxParams;
    for (const ScriptExprNode* a = arguments; a != nullptr && cell != cellsEnd; a = a->link, ++cell) {
        const ScriptExprNode* const v = a->right;
        if (!hasCell(v)) return false;
        const float x = cellValueFloat(v);
        if (cell->type == kVarFloat) cell->floatValue = x;
        else if (cell->type == kVarInt) cell->intValue = scriptFloatToInt(x);
        else return false;
    }
    callee->extraBlock = extraBlock;
    makeCurrent(callee);
    *result = cellOperationFloat(callee->lines[0].exprA);
    return true;
}

// The hand-back of texts after such a call, out of line.
[[gnu::noinline]] float adoptAfterCall(ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* arguments,
                                       float result)
{
    adoptTextArguments(caller, callee, arguments);
    return result;
}

}  // namespace

float evalCallFloat(ScriptFunction* caller, ScriptExprNode* call)
{
    if (caller != nullptr && call != nullptr && call->kind == EXPR_CALL) [[likely]] {
        ScriptFunction* const callee = calleeAt(caller, call->index);
        if (callee != nullptr && callee != caller && callee->nativeKind == 0 &&
            (std::atomic_ref<uint8_t>(callee->runShape).load(std::memory_order_relaxed) & kShapeCellReturn) &&
            runningScriptThreads.load(std::memory_order_relaxed) == 0 && lineBudget < 0 &&
            runDepth < kScriptMaxRunDepth && callee->lines != nullptr) [[likely]] {
            float result;
            ScriptExprNode* const arguments = call->link;
            if (cellReturnCall(caller, callee, arguments, &result)) [[likely]] {
                if (arguments != nullptr && callee->hasTextArgs) [[unlikely]]
                    return adoptAfterCall(caller, callee, arguments, result);
                return result;
            }
        }
    }
    return evalCallNodeFloat(caller, call);
}

int32_t runScriptInt(ScriptFunction* function, int32_t* extraBlock) { return runEntry<int32_t>(function, extraBlock); }

float runScriptFloat(ScriptFunction* function, int32_t* extraBlock) { return runEntry<float>(function, extraBlock); }

int32_t runScriptIntThunk(ScriptFunction* function, int32_t* extraBlock) { return runScriptInt(function, extraBlock); }

bool scriptFunctionRunsOnThisThread(const ScriptFunction* function)
{
    const int depth = runDepth < kScriptMaxRunDepth ? runDepth : kScriptMaxRunDepth;
    for (int k = 0; k < depth; k++)
        if (runStack[k] == function) return true;
    return false;
}

void releaseFunctionCode(ScriptFunction* function)
{
    // The function is about to go (its machine cleared or deleted, or itself
    // deleted): the thread's current function, which a run leaves at the last
    // function that ran a line, must not keep pointing at it, since natives
    // called outside a run read it.
    if (function != nullptr && currentScriptFunction == function) currentScriptFunction = nullptr;
    if (function == nullptr || function->nativeKind != 0 || function->lines == nullptr) return;
    forgetRunShape(function);
    const OpListLowering& lowering = opListLowering();
    for (int k = 0; k < function->lineCount && k < kScriptMaxLines; k++) {
        ScriptLine* line = &function->lines[k];
        freeExprTree(line->exprA);
        freeExprTree(line->exprB);
        freeExprTree(line->exprC);
        line->exprA = line->exprB = line->exprC = nullptr;
        // The op lists belong to the lowering that made them.
        if (lowering.deleteOpList != nullptr) {
            if (line->opListA != nullptr) lowering.deleteOpList(line->opListA);
            if (line->opListB != nullptr && line->opListB != line->opListA) lowering.deleteOpList(line->opListB);
            line->opListA = line->opListB = nullptr;
        }
    }
    releaseJitCode(function);  // the fragments and the function's code block
}

int32_t runProgramOpen(ScriptMachine* machine)
{
    clearRunError();
    scriptAllocationsProgramOpens(machine);
    if (machine == nullptr || machine->openFunction == nullptr) return 0;
    return runScriptInt(machine->openFunction, nullptr);
}

int32_t runProgramLoop(ScriptMachine* machine)
{
    clearRunError();
    if (machine == nullptr || machine->loopFunction == nullptr) return 0;
    return runScriptInt(machine->loopFunction, nullptr);
}

float runProgramClose(ScriptMachine* machine)
{
    clearRunError();
    if (machine == nullptr || machine->closeFunction == nullptr) return 0.0f;
    return runScriptFloat(machine->closeFunction, nullptr);
}

void setScriptLineBudget(int64_t lines) { lineBudget = lines < 0 ? -1 : lines; }

void setThreadStopFlag(const std::atomic<uint8_t>* flag) { threadStopFlag = flag; }

void countScriptStopRequests(int32_t change) { openStopRequests.fetch_add(change, std::memory_order_acq_rel); }

// Every call installs the same routines again, so a caller that restored
// older hooks in between gets the runtime back.
void installScriptRuntime()
{
    // Read once, before anything compiles: the switch must not change while
    // compiled functions exist.
    static const bool nativeCode = [] {
        const char* setting = std::getenv("KRU_NATIVE_CODE");
        return setting != nullptr && std::strcmp(setting, "1") == 0;
    }();
    if (nativeCode) useOpListInterpreter.store(0);
    installValueKindCheck();
    installCallCompileHooks();
    installExprEvaluator();
    installStatementClosures();
    installNativeCodeBackEnd();
    installOpListLowering();
    setExprEvalHooks({evalCallFloat, evalCallInt, evalIntrinsicFloat, evalIntrinsicInt, evalTextureMethod});
    setScriptCompileHooks({compileScriptFunction, releaseFunctionCode, runScriptInt, runScriptFloat, waitParallelHook,
                           programLinkedHook});
}
