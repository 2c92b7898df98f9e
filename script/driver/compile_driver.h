// The compile driver: a parsed function's statement lines become what the
// line loop runs (token text, expression trees, jump targets, fast line
// kinds, op lists when the lowering is installed, statement closures).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "script/compiler/script_machine.h"
#include "script/driver/op_list_lowering.h"  // the lowering hooks and the compile run state

// 1: op lists and the 26-entry closure table (the engine's choice);
// 0: native code fragments and the 80-entry table.
extern std::atomic<uint8_t> useOpListInterpreter;

void compileScript(ScriptFunction* function);
// compileScript for the compile hook: false when the function reported a
// message or its compilation ended early.
bool compileScriptFunction(ScriptFunction* function);

// Op-list-mode closure entry of an assignment line, by its operator text
// (textB), target tree (exprC), value tree (exprA), structValueLine and opListA.
int chooseClosureIndex(const ScriptLine* line);

void replaceLineCharLiterals(char* text);
void replaceSizeof(ScriptFunction* function, char* text);

// Prints the compiled form of a function (line kinds, jump targets, texts,
// trees, closure entries) for golden tests.
void dumpCompiledFunction(FILE* out, ScriptFunction* function);
