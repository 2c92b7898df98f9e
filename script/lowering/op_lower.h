// Expression lowering: the annotated expression trees of a statement line
// become three-address operations over fixed operand addresses, appended to
// an op list, with the owner function's float, int and bool temporaries used
// as three stacks.
#pragma once

#include <cstdint>

#include "script/compiler/script_machine.h"
#include "script/lowering/op_list.h"  // the operation records and kOpTempCount

struct ScriptBinding;
struct ScriptExprNode;

// A float value: 1 normally, -1 when it went straight into the int target of
// `target` (add and multiply), 0 for a missing node. Without a target, or with
// a target whose tree reads no float cell, the value ends in the temporary at
// the float top on entry and the top is raised by one.
int lowerFloatExpr(ScriptOpList* list, ScriptLine* target, ScriptExprNode* node);
// An int value in the int temporary at the int top on entry; 0 for a missing node.
int lowerIntExpr(ScriptOpList* list, ScriptExprNode* node);
// A truth byte in the bool temporary at the bool top on entry; 0 for a missing node.
int lowerCondition(ScriptOpList* list, ScriptExprNode* node);
// The argument cells of a call of `callee` from `caller`: int and float
// arguments are computed into the callee's parameter cells, a plain local or
// global structure is passed by reference. Shared by call nodes of
// expressions and call statements.
void lowerCallArguments(ScriptOpList* list, ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* arguments);
// A call of an int native whose result goes to the int cell `dest` as the
// native returned it: its arguments, then the call storing into `dest`.
// 0 (and the lowering marked failed) when `call` names no int native.
int lowerIntCallInto(ScriptOpList* list, ScriptExprNode* call, int32_t* dest);

// One operation each. The struct form swaps in an index register when a '~'
// line of the same function bound (indexCell, stride) to one.
ScriptOpNode* emitLiteralOp(ScriptOpList* list, int32_t opcode, void* dest, void* operandA, int32_t literal);
ScriptOpNode* emitLiteralOp(ScriptOpList* list, int32_t opcode, void* dest, void* operandA, float literal);
ScriptOpNode* emitFixedElementOp(ScriptOpList* list, int32_t opcode, void* dest, void* operandA, int32_t offset);
ScriptOpNode* emitStructElementOp(ScriptOpList* list, int32_t opcode, void* dest, void* operandA, int32_t offset,
                                  int32_t* indexCell, int32_t stride, const ScriptVariable* variable);

// A statement whose lowering asked for more temporaries than a kind has, met
// a node the lowering cannot run, or had no place to read or write must not
// run from its list: the lowering marks it here and the caller drops the
// list, so the statement runs from its trees. Cleared by the caller before
// each statement; kept per thread.
bool opLoweringFailed();
void clearOpLoweringFailure();
void markOpLoweringFailed();

// Index-register bindings of '~' lines: register k (0 to 3) holds
// index x stride of the given index cell for the struct accesses compiled
// after the binding in the same function.
void bindIndexRegister(ScriptFunction* owner, int k, int32_t* indexCell, int32_t stride);
// The register bound to (indexCell, stride) in `owner`, the highest when
// several match; -1 for none.
int findIndexRegister(const ScriptFunction* owner, const int32_t* indexCell, int32_t stride);
void clearIndexRegisterBindings();

// Element count of an indexed binding-table global: an int array record's
// length is not known; any other record holds one value.
constexpr int32_t kBindingIntArray = 4;
int32_t bindingElementBound(const ScriptBinding* record);

// Element count recorded as the `bound` of an operation on `variable`'s
// array: count x rowLength (rowLength when above 0), unknown for none or a
// negative count.
int32_t arrayBoundOf(const ScriptVariable* variable);
