// The repeated-call loop and the negamax search over registered script functions.
#include "natives/repeated_calls.h"

#include <cstdint>

#include "scene/engine_globals.h"
#include "script/runtime/run_script.h"
#include "script/trees/native_lookup.h"

// Keeps the script functions registered by name and drives them in two ways: a counted loop with
// an end test, and a negamax search with alpha-beta cut-offs. The loop's two functions are held as
// table indexes, looked up again each round, while the search's five are held as pointers, which
// must be dropped before their machine's functions are released. Callbacks run without parameters;
// they learn depth, side and move number from shared globals, which are therefore set before the
// calls that depend on them.
int32_t recursiveFunctionIndex = -1;
int32_t recursiveTermIndex = -1;
ScriptFunction* alphaBetaEvaluate = nullptr;
ScriptFunction* alphaBetaMoves = nullptr;
ScriptFunction* alphaBetaDoMove = nullptr;
ScriptFunction* alphaBetaBestMove = nullptr;
ScriptFunction* alphaBetaNoMove = nullptr;

namespace {

constexpr int32_t kWindow = 100000;  // the search window of callAlphaBeta

// A function's own table reference wins over its machine's table; null means neither exists, and
// callers must test for it.
ScriptFunction* const* functionTableOf(ScriptFunction* function)
{
    if (function == nullptr) return nullptr;
    if (function->functionTableRef != nullptr) return function->functionTableRef;
    return function->machine != nullptr ? function->machine->functionTable : nullptr;
}

// The index of `name` in the program of `caller`, else that of "fn_void".
int32_t indexOrVoid(ScriptFunction* caller, const char* name)
{
    int32_t index = name != nullptr ? findScriptFunctionIndex(caller, name) : -1;
    if (index < 0) index = findScriptFunctionIndex(caller, "fn_void");
    return index;
}

ScriptFunction* functionOrVoid(ScriptFunction* caller, const char* name)
{
    int32_t index = indexOrVoid(caller, name);
    ScriptFunction* const* table = functionTableOf(caller);
    // The lookup can still give -1 when "fn_void" is missing too, so the index is checked before
    // it is used on the table.
    if (index < 0 || index >= kScriptMaxFunctions || table == nullptr) return nullptr;
    return table[index];
}

// Reads `function->machine` and walks the machine's list, so it must run while those functions
// still exist; `machine` must not be null.
bool belongsTo(const ScriptFunction* function, const ScriptMachine* machine)
{
    if (function == nullptr) return false;
    if (function->machine == machine) return true;
    if (function == machine->openFunction || function == machine->loopFunction || function == machine->closeFunction)
        return true;
    for (const ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next)
        if (f == function) return true;
    return false;
}

// Negation as the processor does it: the most negative value stays itself
// (a script score may be any int).
int32_t negate(int32_t value) { return (int32_t)(0u - (uint32_t)value); }

void setSearchGlobals(int32_t side, int32_t depth)
{
    alphaBetaColor = side;
    alphaBetaDepth = depth;
}

}  // namespace

void registerRecursiveFunctions(ScriptFunction* caller, const char* termName, const char* functionName)
{
    // The indexes come from the caller's program, but recursiveCallLoop applies them to the table
    // of the function current at that time.
    recursiveTermIndex = indexOrVoid(caller, termName);
    recursiveFunctionIndex = indexOrVoid(caller, functionName);
}

void registerAlphaBetaFunctions(ScriptFunction* caller, const char* evaluate, const char* moves, const char* doMove,
                                const char* bestMove, const char* noMove)
{
    alphaBetaEvaluate = functionOrVoid(caller, evaluate);
    alphaBetaMoves = functionOrVoid(caller, moves);
    alphaBetaDoMove = functionOrVoid(caller, doMove);
    alphaBetaBestMove = functionOrVoid(caller, bestMove);
    alphaBetaNoMove = functionOrVoid(caller, noMove);
}

void recursiveCallLoop(int32_t depth)
{
    for (int32_t round = 0; round < kRecursiveCallMaxRounds; ++round) {
        // Both indexes and the table are read afresh each round, so a registration made by a step
        // takes effect in the next one.
        int32_t step = recursiveFunctionIndex;
        int32_t term = recursiveTermIndex;
        if (step < 0 || step >= kScriptMaxFunctions || term < 0 || term >= kScriptMaxFunctions) return;
        ScriptFunction* const* table = functionTableOf(currentScriptFunction);
        if (table == nullptr) return;
        ScriptFunction* stepFunction = table[step];
        ScriptFunction* termFunction = table[term];
        recursionDepth = depth;
        // The end test runs before the step: from depth 3 with a test that first stops at 5, the
        // step runs at 3 and 4. An empty end-test slot stops the loop, whereas an empty step slot
        // only skips the step.
        if (termFunction == nullptr || runScriptInt(termFunction, nullptr) != 0) return;
        if (stepFunction != nullptr) runScriptInt(stepFunction, nullptr);
        if (depth == INT32_MAX) return;  // no deeper level to count
        depth++;
    }
}

namespace {

// The search from one position; `positions` is what is left of the
// search's allowance of positions.
int32_t searchFrom(int32_t maxDepth, int32_t depth, int32_t side, int32_t alpha, int32_t beta, int32_t& positions)
{
    if (alphaBetaEvaluate == nullptr || alphaBetaMoves == nullptr || alphaBetaDoMove == nullptr ||
        alphaBetaBestMove == nullptr || alphaBetaNoMove == nullptr)
        return 0;  // nothing registered (or forgotten meanwhile): no function to run
    // The allowance is passed by reference, so sibling branches draw on one count.
    --positions;
    setSearchGlobals(side, depth);
    if (depth >= maxDepth || depth >= kAlphaBetaMaxLevels || positions <= 0) {
        // A maximum below the start depth would never be reached: score here.
        // The last position the allowance gives is scored as well.
        int32_t e = runScriptInt(alphaBetaEvaluate, nullptr);
        // Side 1 gets the evaluation with its sign turned: a score of 30 counts as -30 there.
        return side == 1 ? negate(e) : e;
    }
    int32_t count = runScriptInt(alphaBetaMoves, nullptr);
    bool tried = false;
    if (alpha < beta) {
        for (int32_t i = 0; i < count && positions > 0; ++i) {
            tried = true;
            // The previous move's recursion left its own side and depth in the globals, so they
            // are restored before each move.
            setSearchGlobals(side, depth);
            alphaBetaNumber = i;
            runScriptInt(alphaBetaDoMove, nullptr);
            int32_t other = (int32_t)(((uint32_t)side - 1u) & 1u);  // the other side for sides 0 and 1
            // The window is swapped and negated for the other side: (-5, 20) becomes (-20, 5), and
            // a reply of -8 comes back as 8, which raises alpha to 8.
            int32_t e = negate(searchFrom(maxDepth, depth + 1, other, negate(beta), negate(alpha), positions));
            if (e > alpha) {
                // The recursion also overwrote the move number, so all three globals are set again
                // before the best-move callback reads them.
                setSearchGlobals(side, depth);
                alphaBetaNumber = i;
                runScriptInt(alphaBetaBestMove, nullptr);
                alpha = e;
            }
            if (alpha >= beta) return alpha;  // cut-off
        }
    }
    // With no move tried, the no-move callback's value is returned as it is, without a sign change
    // for the side.
    if (tried) return alpha;
    return runScriptInt(alphaBetaNoMove, nullptr);
}

}  // namespace

int32_t alphaBetaSearch(int32_t maxDepth, int32_t depth, int32_t side, int32_t alpha, int32_t beta)
{
    // Each search starts with a full allowance of its own.
    int32_t positions = kAlphaBetaMaxPositions;
    return searchFrom(maxDepth, depth, side, alpha, beta, positions);
}

int32_t callAlphaBetaSearch(int32_t side, int32_t maxDepth)
{
    return alphaBetaSearch(maxDepth, 0, side, -kWindow, kWindow);
}

void forgetRegisteredFunctionsOf(ScriptMachine* machine)
{
    if (machine == nullptr) return;
    ScriptFunction** callbacks[] = {&alphaBetaEvaluate, &alphaBetaMoves, &alphaBetaDoMove, &alphaBetaBestMove,
                                    &alphaBetaNoMove};
    // Several slots can hold the same function, as with "fn_void", so each is tested on its own.
    for (ScriptFunction** callback : callbacks)
        if (belongsTo(*callback, machine)) *callback = nullptr;
}
