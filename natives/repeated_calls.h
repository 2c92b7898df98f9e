// The repeated-call loop and the alpha-beta search: loops and game-tree
// searches whose steps are script functions registered by name, with the
// state handed to the script through REC_DEPTH, ALPHABETA_DEPTH,
// ALPHABETA_COLOR and ALPHABETA_NUMBER.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

// Deepest level the search recurses to; a level at this depth is scored
// with the evaluation function like the maximum depth.
constexpr int32_t kAlphaBetaMaxLevels = 1024;

// Most rounds of one recursiveCallLoop: an end test that never says stop
// ends there instead of holding the frame for ever.
constexpr int32_t kRecursiveCallMaxRounds = 1000000;

// Most positions one search visits (each runs the moves or the evaluation
// function, and the do-move function of the move that leads there). When
// they are spent no further move is tried: every level returns what it has
// found so far, so that a moves count of billions or a deep tree ends.
constexpr int32_t kAlphaBetaMaxPositions = 1000000;

// Registrations: function-table indexes of the step and of the end test
// (-1 at start), and the five search callbacks (null at start).
extern int32_t recursiveFunctionIndex;
extern int32_t recursiveTermIndex;
extern ScriptFunction* alphaBetaEvaluate;
extern ScriptFunction* alphaBetaMoves;
extern ScriptFunction* alphaBetaDoMove;
extern ScriptFunction* alphaBetaBestMove;
extern ScriptFunction* alphaBetaNoMove;

// registerRecursive: the two indexes by name in the program of `caller`; a
// missing or unknown name gives the index of "fn_void" (-1 without one).
void registerRecursiveFunctions(ScriptFunction* caller, const char* termName, const char* functionName);
// registerAlphaBeta: the five callbacks by name, missing names giving "fn_void".
void registerAlphaBetaFunctions(ScriptFunction* caller, const char* evaluate, const char* moves, const char* doMove,
                                const char* bestMove, const char* noMove);

// Runs the registered step at depth d, d + 1, ... (REC_DEPTH = d) until the
// end test, run first at every depth, returns non-zero, for at most
// kRecursiveCallMaxRounds rounds (and never past depth INT32_MAX). The
// functions are taken from the function table of `currentScriptFunction`.
void recursiveCallLoop(int32_t firstDepth);

// Negamax with alpha-beta cut-offs over the five callbacks. Gives 0 when any
// callback is missing; a depth at or beyond maxDepth (or
// kAlphaBetaMaxLevels) is scored with the evaluation function; at most
// kAlphaBetaMaxPositions positions are visited.
int32_t alphaBetaSearch(int32_t maxDepth, int32_t depth, int32_t side, int32_t alpha, int32_t beta);
// callAlphaBeta(co, max): the search from depth 0 with the window -100000 to 100000.
int32_t callAlphaBetaSearch(int32_t side, int32_t maxDepth);

// Forgets the search callbacks that belong to `machine`, whose functions are
// about to be released.
void forgetRegisteredFunctionsOf(ScriptMachine* machine);
