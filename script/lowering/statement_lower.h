// Statement lowering: assignments, element and struct-field stores, native
// call statements and '~' index-register bindings become the operations of
// the line's main list; consecutive generated lines merge into the list of
// the first of them.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"

struct ScriptExprNode;
struct ScriptOpList;

// Store modes of element targets.
constexpr int kStoreSet = 0;  // =
constexpr int kStoreAdd = 1;  // +=
constexpr int kStoreSub = 2;  // -=

// Target classes given with an operation line.
constexpr int kTargetCharElement = 2;
constexpr int kTargetIntElement = 3;
constexpr int kTargetFloatElement = 4;
constexpr int kTargetStructField = 66;

void lowerOperationLine(ScriptOpList* list, int lineIndex, ScriptLine* line, int targetClass);
int lowerValueAssignment(ScriptOpList* list, ScriptLine* line, ScriptExprNode* value);
int lowerArrayStore(ScriptOpList* list, ScriptFunction* owner, ScriptLine* line, int mode, ScriptVariable* target);
void emitArrayStoreOp(ScriptOpList* list, int32_t opcode, void* dest, int32_t* indexCell, void* valueCell,
                      const ScriptVariable* target);
void emitStructStoreOp(ScriptOpList* list, int32_t opcode, void* dest, float* valueCell, int32_t* indexCell,
                       int32_t stride, const ScriptVariable* target);
void lowerCallStatement(ScriptOpList* list, ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* arguments);

// Merges line `lineIndex` (whose list holds its operations) into the open run
// of generated lines of the compile in progress, or opens a run with it.
void mergeOrMarkLine(ScriptOpList* list, int lineIndex, ScriptLine* line);

// Fills the compile driver's lowering hooks with this lowering.
void installOpListLowering();
