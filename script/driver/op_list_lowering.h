// What the compile driver offers an op-list lowering: the hooks it hands
// lowerable statements to, and the state of the compile in progress that the
// lowering reads and updates. The driver (compile_driver.cpp) defines these;
// the lowering (statement_lower.cpp) installs itself through them, so neither
// includes the other's header.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

struct ScriptExprNode;
struct ScriptOpList;

// The op-list lowering the driver hands lowerable statements to. Until it is
// installed nothing is lowered and every statement runs from its trees.
struct OpListLowering {
    ScriptOpList* (*newOpList)(ScriptFunction* owner);  // allocated and initialised
    void (*deleteOpList)(ScriptOpList* list);           // released and freed
    void (*lowerOperationLine)(ScriptOpList* list, int lineIndex, ScriptLine* line, int targetClass);
    int (*lowerCondition)(ScriptOpList* list, ScriptExprNode* condition);
    void (*lowerCallStatement)(ScriptOpList* list, ScriptFunction* caller, ScriptFunction* callee,
                               ScriptExprNode* arguments);
    void (*appendOpListCopy)(ScriptOpList* destination, const ScriptOpList* source);
    void (*flattenOpList)(ScriptOpList* list);
    bool (*isEmpty)(const ScriptOpList* list);  // no operation appended or flattened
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
