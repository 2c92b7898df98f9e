// "did you mean" guesses for names the compiler cannot resolve. Each routine
// returns the text to report: the message itself, or the message extended
// with a guess, written into the function's 512-byte `suggestionText`
// (overwritten by the next suggestion for that function).
#pragma once

struct ScriptFunction;

constexpr int kSuggestionTextSize = 512;

// Guess among the functions of the machine's list (script functions and
// natives): the fewest differing characters wins, a later one on a tie.
const char* suggestFunctionName(ScriptFunction* f, const char* message, const char* typed);
// Guess among the locals, then the globals: the last one holding the typed
// text with at most two differing characters.
const char* suggestVariableName(ScriptFunction* f, const char* message, const char* typed);
// As suggestVariableName over structure variables; names the structure too.
const char* suggestStructVariableName(ScriptFunction* f, const char* message, const char* typed);
