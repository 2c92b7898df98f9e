// The compile driver: a parsed function's statement lines become what the
// line loop runs (token text, expression trees, jump targets, fast line
// kinds, op lists when the lowering is installed, statement closures).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "script/compiler/script_machine.h"

struct ScriptExprNode;
struct ScriptOpList;

// 1: op lists and the 26-entry closure table (the engine's choice);
// 0: native code pieces and the 80-entry table.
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

// The op-list lowering the driver hands lowerable statements to. Until it is
// installed nothing is lowered and every statement runs from its trees.
struct OpListLowering {
    ScriptOpList* (*newOpList)(ScriptFunction* owner);      // allocated and initialised
    void (*deleteOpList)(ScriptOpList* list);               // released and freed
    void (*lowerOperationLine)(ScriptOpList* list, int lineIndex, ScriptLine* line, int targetClass);
    int (*lowerCondition)(ScriptOpList* list, ScriptExprNode* condition);
    void (*lowerCallStatement)(ScriptOpList* list, ScriptFunction* caller, ScriptFunction* callee,
                               ScriptExprNode* arguments);
    void (*appendOpListCopy)(ScriptOpList* destination, const ScriptOpList* source);
    void (*flattenOpList)(ScriptOpList* list);
    bool (*isEmpty)(const ScriptOpList* list);              // no operation appended or flattened
    // After flattening, for the list of a line that runs it only for its
    // stores (generated, call and call-link lines); may be null.
    void (*trimStatementList)(ScriptOpList* list);
};
void setOpListLowering(const OpListLowering& lowering);
const OpListLowering& opListLowering();

// The compile in progress on this thread, for the lowering routines: the
// function whose lines are compiled and its open run of generated lines
// (line indexes; -666 before the first line, -1 after a line that ends a
// run). lowerOperationLine merges a lowered line into line `runOwnerLine`
// when the line's index is `runLastLine` + 1 and updates both markers.
struct CompileRunState {
    ScriptFunction* function;
    int32_t runLastLine;
    int32_t runOwnerLine;
};
CompileRunState& compileRunState();

// Prints the compiled form of a function (line kinds, jump targets, texts,
// trees, closure entries) for golden tests.
void dumpCompiledFunction(FILE* out, ScriptFunction* function);
