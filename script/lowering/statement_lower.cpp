// Statement lowering: the value of an operation line is lowered, then the
// store into its target; lines whose whole effect is in their list become
// generated lines, and a run of them merges into the first one's list.
#include "script/lowering/statement_lower.h"

#include <cstdlib>

#include "script/driver/op_list_lowering.h"
#include "script/lowering/op_list.h"
#include "script/lowering/op_lower.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/store_target.h"
#include "script/trees/token_text.h"
#include "script/trees/variable_access.h"

namespace {

// Asked before the cell pointers in lowerValueAssignment, so a literal that also has a cell is
// stored as an immediate rather than read from memory.
bool ownInt(const ScriptExprNode* node) { return isIntLiteralNode(node); }
bool ownFloat(const ScriptExprNode* node) { return isFloatLiteralNode(node); }

// Sets just the opcode and the three addresses; callers that need a stride, bound, storage or
// routine write it into the returned record.
ScriptOpNode* emit(ScriptOpList* list, int32_t opcode, void* dest, void* a, void* b)
{
    ScriptOpNode* op = appendOp(list);
    op->opcode = opcode;
    op->dest = dest;
    op->operandA = a;
    op->operandB = b;
    return op;
}

// Null for a missing variable or one that is no structure, which lowerRegisterBinding takes as a
// refusal.
const ScriptStructDef* definitionOf(const ScriptFunction* function, const ScriptVariable* v)
{
    if (v == nullptr || v->type != kVarStruct) return nullptr;
    return scriptStructDefinition(function, v);
}

void breakRun()
{
    CompileRunState& run = compileRunState();
    run.runLastLine = -1;
    run.runOwnerLine = -1;
}

// The cell where a float value ends when it was lowered with floatTempCount at 0. Without
// temporaries the lowering is marked failed and null comes back; callers may go on appending with
// it, as a failed list is dropped before it runs.
float* firstFloatTemp(ScriptFunction* owner)
{
    if (owner->floatTemps == nullptr) {
        markOpLoweringFailed();
        return nullptr;
    }
    return owner->floatTemps;
}

// The int counterpart, used for computed or converted element indexes; it names the right cell
// when the index was lowered with intTempCount at 0.
int32_t* firstIntTemp(ScriptFunction* owner)
{
    if (owner->intTemps == nullptr) {
        markOpLoweringFailed();
        return nullptr;
    }
    return owner->intTemps;
}

// Register k of a '~' line: its decimal text, 0 when unreadable; -1 when the
// number is no register.
int registerNumberOf(const char* text)
{
    if (text == nullptr) return 0;
    char* end = nullptr;
    // strtol skips leading blanks and stops at the first character that is no digit, so "2x" gives
    // 2, while "x2" consumes nothing and gives 0 through the next test.
    const long k = std::strtol(text, &end, 10);
    if (end == text) return 0;
    // The range is tested while the number is still a long, so a huge value is refused instead of
    // wrapping into a valid register when narrowed.
    return k >= 0 && k < kIndexRegisterCount ? static_cast<int>(k) : -1;
}

// '~': OFFSETk computes index x stride of the target's struct array once; the
// accesses compiled after it in this function read the register.
void lowerRegisterBinding(ScriptOpList* list, int lineIndex, ScriptLine* line)
{
    ScriptFunction* owner = list->owner;
    const int k = registerNumberOf(line->textC);
    if (k < 0) return;  // only four registers: the line is refused and binds nothing
    ScriptExprNode* target = line->exprC;
    ScriptExprNode* index = target != nullptr ? target->link : nullptr;
    // The index must be a plain int variable, because later accesses find the register by the
    // address of its cell. The refusals here append nothing and mark no failure, and the line
    // keeps its kind.
    if (index == nullptr || (index->kind != EXPR_INT_LOCAL && index->kind != EXPR_INT_GLOBAL)) return;
    ScriptVariable* indexVariable =
        scriptDeclaredVariable(owner, index->kind == EXPR_INT_LOCAL ? 'V' : 'G', index->index);
    const ScriptStructDef* d = definitionOf(owner, scriptTokenVariable(owner, line->textA));
    if (indexVariable == nullptr || d == nullptr) return;
    index->intCell = &indexVariable->intValue;
    // The stride counts 4-byte cells: a 24-byte structure gives 6, so index 3 puts 18 into the
    // register. A structure below 4 bytes gives 0 and is refused.
    const int32_t stride = d->byteSize / 4;
    // The operation keeps its stride in 16 bits; anything above 32767 would be cut by the cast
    // below.
    if (stride <= 0 || stride > INT16_MAX) return;
    // The OFFSET opcodes are consecutive, one per register, so k selects both the opcode and the
    // destination.
    ScriptOpNode* op = emit(list, BYTECODE_OFFSET0 + k, indexRegister(k), nullptr, index->intCell);
    op->stride = static_cast<int16_t>(stride);
    bindIndexRegister(owner, k, index->intCell, stride);
    mergeOrMarkLine(list, lineIndex, line);
}

// Element and field stores: the value into the first float temporary, the
// index into the scratch list, then the store.
void lowerElementStore(ScriptOpList* list, int lineIndex, ScriptLine* line, int targetClass, int mode)
{
    ScriptFunction* owner = list->owner;
    ScriptExprNode* target = line->exprC;
    // Whether the target could be resolved shows in line->targetAddress, tested next. That exit
    // comes before the scratch list is set up, so there is nothing to release.
    resolveStoreTarget(owner, lineIndex, targetClass);
    if (line->targetAddress == nullptr || target->link == nullptr) {
        markOpLoweringFailed();
        return;
    }
    // lowerOperationLine has just reset the float count, so the value ends in the first float
    // temporary, where the store looks for it.
    lowerFloatExpr(list, nullptr, line->exprA);
    line->jumpTarget = lineIndex + 1;

    ScriptOpList scratch;
    ScriptOpList* indexList = line->opListB;
    // The line's own index list is filled when it has one. Otherwise a local list takes the index
    // operations, and it alone is released at the end.
    if (indexList == nullptr) {
        initOpList(&scratch, owner);
        indexList = &scratch;
    }
    // The value may have used int temporaries, but its result is in a float one by now. Starting
    // again from 0 puts the index into the first int temporary.
    owner->intTempCount = 0;
    lowerIntExpr(indexList, target->link);

    ScriptVariable* variable = getLineTargetVariable(owner, lineIndex);
    if (targetClass == kTargetStructField) {
        const int kind = target->kind;
        if (kind != EXPR_INT_GLOBAL_FIELD && kind != EXPR_FLOAT_GLOBAL_FIELD && kind != EXPR_INT_LOCAL_FIELD &&
            kind != EXPR_FLOAT_LOCAL_FIELD) {
            markOpLoweringFailed();
        } else {
            int32_t* indexCell = target->link->intCell;
            // An index with its own int cell is read in place. A computed one has its operations
            // appended after those of the value, so the value's work cannot overwrite the index
            // before the store reads it.
            if (indexCell == nullptr) {
                appendOpListCopy(list, indexList);
                indexCell = firstIntTemp(owner);
            }
            const bool intField = kind == EXPR_INT_GLOBAL_FIELD || kind == EXPR_INT_LOCAL_FIELD;
            // Each mode has an opcode pair, hence the step of 2: += on a float field is
            // BYTECODE_STOREFLOATSTRUCTF + 2, and -= is + 4. The value is passed from the float
            // temporary even for an int field.
            const int32_t opcode = (intField ? BYTECODE_STOREINTSTRUCTF : BYTECODE_STOREFLOATSTRUCTF) + 2 * mode;
            emitStructStoreOp(list, opcode, line->targetAddress, firstFloatTemp(owner), indexCell, line->targetStride,
                              variable);
        }
    } else {
        lowerArrayStore(list, owner, line, mode, variable);
    }
    if (indexList == &scratch) releaseOpList(&scratch);
}

}  // namespace

void mergeOrMarkLine(ScriptOpList* list, int lineIndex, ScriptLine* line)
{
    CompileRunState& run = compileRunState();
    ScriptFunction* owner = list->owner;
    const int ownerLine = run.runOwnerLine;
    if (run.function == owner && owner != nullptr && owner->lines != nullptr && lineIndex == run.runLastLine + 1 &&
        ownerLine >= 0 && ownerLine < lineIndex && owner->lines[ownerLine].opListA != nullptr) {
        ScriptLine* first = &owner->lines[ownerLine];
        // Copied first, then cleared: the operations now belong to the first line, and leaving
        // them here as well would keep the same effect in two lists.
        appendOpListCopy(first->opListA, list);
        clearOpNodes(list);
        line->kind = TYPE_MERGED;
        line->jumpTarget = lineIndex + 1;
        first->jumpTarget = lineIndex + 1;
        run.runLastLine = lineIndex;
        return;
    }
    // No run to join, so this line keeps its list and becomes the owner that the following lines
    // may merge into.
    line->kind = TYPE_OPGENERATED;
    line->jumpTarget = lineIndex + 1;
    run.runLastLine = lineIndex;
    run.runOwnerLine = lineIndex;
}

// Lowers one operation line and settles its kind. A line whose whole effect fits its list is
// merged or marked generated; one that only gets its value computed keeps its kind; a failed one
// gets an empty list and its old kind back. Other operators are left untouched.
void lowerOperationLine(ScriptOpList* list, int lineIndex, ScriptLine* line, int targetClass)
{
    if (list == nullptr || list->owner == nullptr || line == nullptr) return;
    ScriptFunction* owner = list->owner;
    const uint8_t kindOnEntry = line->kind;
    // Both stacks start empty for each line; firstFloatTemp and firstIntTemp rely on this to name
    // the cell that holds the result.
    owner->floatTempCount = 0;
    owner->intTempCount = 0;
    clearOpLoweringFailure();
    // The first character decides, so "+=" arrives here as '+'. A missing text gives '\0', which
    // matches no branch.
    const char op = line->textB != nullptr ? line->textB[0] : '\0';
    if (op == '~') {
        lowerRegisterBinding(list, lineIndex, line);
    } else if (owner->nativeLevel > 0 && line->exprC != nullptr && line->exprA != nullptr &&
               (op == '=' || op == '+' || op == '-')) {
        ScriptExprNode* target = line->exprC;
        const int mode = op == '=' ? kStoreSet : op == '+' ? kStoreAdd : kStoreSub;
        // Every element and field class is at or above kTargetCharElement (2, 3, 4 and 66); lower
        // classes are plain variables.
        if (targetClass >= kTargetCharElement) {
            lowerElementStore(list, lineIndex, line, targetClass, mode);
            // The failure test must come before the merge. Once copied into the first line's list,
            // half-lowered operations could no longer be removed by clearing this line's list.
            if (!opLoweringFailed()) mergeOrMarkLine(list, lineIndex, line);
        } else if (op == '=' && (target->intCell != nullptr || target->floatCell != nullptr)) {
            lowerValueAssignment(list, line, line->exprA);
            if (!opLoweringFailed()) mergeOrMarkLine(list, lineIndex, line);
        } else {
            // The closure stores, adds or subtracts the list's value.
            lowerFloatExpr(list, nullptr, line->exprA);
            line->jumpTarget = lineIndex + 1;
            // The store happens outside the list, so operations of later lines must not join a
            // list that runs before it.
            breakRun();
        }
    }
    if (opLoweringFailed()) {
        // Out of temporaries, or something no operation can do: the line runs
        // from its trees, and it ends any run of generated lines.
        clearOpNodes(list);
        line->kind = kindOnEntry;
        line->jumpTarget = lineIndex + 1;
        breakRun();
        // The mark is per thread and would otherwise outlive this line.
        clearOpLoweringFailure();
    }
}

// Stores a value into a plain int or float cell. The result is 1 or -1 as lowerFloatExpr defines
// them, and 0 for a missing node, a target without a cell or a failed native call.
int lowerValueAssignment(ScriptOpList* list, ScriptLine* line, ScriptExprNode* value)
{
    ScriptExprNode* target = line->exprC;
    ScriptFunction* owner = list->owner;
    if (value == nullptr || target == nullptr) {
        markOpLoweringFailed();
        return 0;
    }
    // A value with a cell of its own needs no temporary: a single move does it. In the move
    // opcodes the first type letter is the destination and the second the source, so MOVIF writes
    // an int from a float.
    const bool leaf = value->intCell != nullptr || value->floatCell != nullptr;
    if (target->intCell != nullptr) {
        int32_t* d = target->intCell;
        if (leaf) {
            if (ownInt(value)) emitLiteralOp(list, BYTECODE_MOVLITERALII, d, nullptr, value->index);
            else if (value->intCell != nullptr) emit(list, BYTECODE_MOVII, d, value->intCell, nullptr);
            else if (ownFloat(value)) emitLiteralOp(list, BYTECODE_MOVLITERALIF, d, nullptr, value->floatLiteral);
            else emit(list, BYTECODE_MOVIF, d, value->floatCell, nullptr);
            return 1;
        }
        // Going through a float temporary would lose precision above 2^24: 16777217 would arrive
        // as 16777216.
        if (isIntNativeCall(owner, value)) return lowerIntCallInto(list, value, d);  // the int as returned
        const int result = lowerFloatExpr(list, line, value);
        // Only a result of 1 leaves the value in the temporary. With -1 it is already in the int
        // cell, and a move here would overwrite it with whatever the temporary holds.
        if (result == 1) emit(list, BYTECODE_MOVIF, d, firstFloatTemp(owner), nullptr);
        return result;
    }
    float* d = target->floatCell;
    if (d == nullptr) {
        markOpLoweringFailed();
        return 0;
    }
    if (leaf) {
        if (ownInt(value)) emitLiteralOp(list, BYTECODE_MOVLITERALFI, d, nullptr, value->index);
        else if (value->intCell != nullptr) emit(list, BYTECODE_MOVFI, d, value->intCell, nullptr);
        else if (ownFloat(value)) emitLiteralOp(list, BYTECODE_MOVLITERALFF, d, nullptr, value->floatLiteral);
        else emit(list, BYTECODE_MOVFF, d, value->floatCell, nullptr);
        return 1;
    }
    // No move follows for a float target: lowerFloatExpr receives the line and is relied on to put
    // the value into its cell.
    return lowerFloatExpr(list, line, value);
}

namespace {

// The function's parameter cell `index`, null outside its cells.
ScriptVariable* parameterCell(ScriptFunction* owner, int index)
{
    // Checked against both the fixed array size and the number of parameters the function
    // declares.
    return index >= 0 && index < kScriptMaxParams && index < owner->paramCount ? &owner->params[index] : nullptr;
}

}  // namespace

// Picks the store opcode from the target kind, the mode and the value's type, then finds the value
// and index cells. The result is 1 even on failure, so callers must ask opLoweringFailed().
int lowerArrayStore(ScriptOpList* list, ScriptFunction* owner, ScriptLine* line, int mode, ScriptVariable* target)
{
    ScriptExprNode* node = line->exprC;
    if (node == nullptr || mode < kStoreSet || mode > kStoreSub) {
        markOpLoweringFailed();
        return 1;
    }
    // Opcode with an int value; the float-value form follows it.
    int32_t opcode;
    // Direct opcodes repeat every 4 per mode and the PTR forms every 6, as those include text
    // bytes. Adding a float to an int array element is thus BYTECODE_STOREINTDII + 4 + 1, and to
    // an int parameter element BYTECODE_STOREINTDIIPTR + 6 + 1.
    switch (node->kind) {
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_INT_BINDING_ELEMENT: opcode = BYTECODE_STOREINTDII + 4 * mode; break;
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_FLOAT_BINDING_ELEMENT: opcode = BYTECODE_STOREFLOATDII + 4 * mode; break;
    case EXPR_INT_PARAM_ELEMENT:
    case EXPR_FLOAT_PARAM_ELEMENT:
        // Checked against the array its cell is bound to when the store runs.
        target = parameterCell(owner, node->index);
        if (target == nullptr) {
            markOpLoweringFailed();
            return 1;
        }
        opcode =
            (node->kind == EXPR_INT_PARAM_ELEMENT ? BYTECODE_STOREINTDIIPTR : BYTECODE_STOREFLOATDIIPTR) + 6 * mode;
        break;
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_TEXT_PARAM_BYTE:
        if (node->kind == EXPR_TEXT_PARAM_BYTE)
            target = parameterCell(owner, node->index);  // a text parameter: its cell
        if (target == nullptr) {                         // a text store is checked against its cell's buffer
            markOpLoweringFailed();
            return 1;
        }
        opcode = BYTECODE_STORECHARDIIPTR + 6 * mode;
        break;
    default: markOpLoweringFailed(); return 1;
    }
    ScriptExprNode* value = line->exprA;
    void* valueCell;
    if (value != nullptr && value->intCell != nullptr) {
        valueCell = value->intCell;
    } else if (value != nullptr && value->floatCell != nullptr) {
        valueCell = value->floatCell;
        opcode += 1;
    } else {
        // A computed value must already have been lowered into the list by the caller, with the
        // float stack empty at the start.
        valueCell = firstFloatTemp(owner);
        opcode += 1;
    }
    ScriptExprNode* index = node->link;
    int32_t* indexCell;
    if (index != nullptr && index->intCell != nullptr) {
        indexCell = index->intCell;
    } else if (index != nullptr && index->floatCell != nullptr) {
        indexCell = firstIntTemp(owner);
        // An index held in a float cell is converted by an operation right before the store, after
        // any value operations that might use the same int temporary.
        emit(list, BYTECODE_MOVIF, indexCell, index->floatCell, nullptr);
    } else {
        if (line->opListB != nullptr) appendOpListCopy(list, line->opListB);
        else markOpLoweringFailed();  // the index was lowered nowhere
        indexCell = firstIntTemp(owner);
    }
    emitArrayStoreOp(list, opcode, line->targetAddress, indexCell, valueCell, target);
    // The bound of a binding-table global comes from its record, replacing the one
    // emitArrayStoreOp took from the target variable.
    if ((node->kind == EXPR_INT_BINDING_ELEMENT || node->kind == EXPR_FLOAT_BINDING_ELEMENT) && list->last != nullptr)
        list->last->bound = bindingElementBound(bindingGlobalRecord(owner, node->index));
    return 1;
}

// `dest` is the address of a pointer to the array, not the array itself. Direct opcodes follow it
// now and record the array; the PTR forms record `dest` unchanged and follow it when the store
// runs.
void emitArrayStoreOp(ScriptOpList* list, int32_t opcode, void* dest, int32_t* indexCell, void* valueCell,
                      const ScriptVariable* target)
{
    void* d = dest;
    if (opcode >= BYTECODE_STOREINTDII && opcode <= BYTECODE_SUBFLOATDIF) {
        // Direct forms: the array as it is now; it does not move while the program lives.
        d = dest != nullptr ? *static_cast<void**>(dest) : nullptr;
    }
    // Covers both a missing address and an array pointer that is null at compile time. The
    // operation is still appended, and the caller has to drop the list.
    if (d == nullptr) markOpLoweringFailed();
    ScriptOpNode* op = emit(list, opcode, d, indexCell, valueCell);
    op->bound = arrayBoundOf(target);
    // A text's buffer is the one it holds when the store runs, and so is the
    // array an int or float parameter cell is bound to.
    if (opcode >= BYTECODE_STORECHARDIIPTR && opcode <= BYTECODE_SUBFLOATDIFPTR) {
        op->storage = target;
        // The text pair comes first in each group of six. Offsets 0, 1, 6 and 7 from
        // BYTECODE_STORECHARDIIPTR give 0, while 2 to 5 and 8 to 11, the int and float stores,
        // give 1.
        op->storageWords = (opcode - BYTECODE_STORECHARDIIPTR) % 6 < 2 ? 0 : 1;
    }
}

void emitStructStoreOp(ScriptOpList* list, int32_t opcode, void* dest, float* valueCell, int32_t* indexCell,
                       int32_t stride, const ScriptVariable* target)
{
    if (dest == nullptr) markOpLoweringFailed();
    // The offset is passed as 0, so `dest` must already include the position of the field.
    emitStructElementOp(list, opcode, dest, valueCell, 0, indexCell, stride, target);
}

// The arguments come first because the native operation reads callee->params, the cells they are
// computed into. A null list or callee appends nothing and marks no failure.
void lowerCallStatement(ScriptOpList* list, ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* arguments)
{
    if (list == nullptr || callee == nullptr) return;
    lowerCallArguments(list, caller, callee, arguments);
    if (callee->nativeKind == 1 || callee->nativeKind == 2) {
        const bool floatNative = callee->nativeKind == 2;
        // By now the argument operations are in the list; the mark makes callStatementHook drop
        // them together with the call.
        if ((floatNative && callee->floatRoutine == nullptr) || (!floatNative && callee->intRoutine == nullptr)) {
            markOpLoweringFailed();
            return;
        }
        ScriptOpNode* op = emit(list, floatNative ? BYTECODE_VOIDFUNCTIONFLOAT : BYTECODE_VOIDFUNCTIONINT, nullptr,
                                nullptr, callee->params);
        op->routine = floatNative ? opRoutine(callee->floatRoutine) : opRoutine(callee->intRoutine);
    }
    // Script callees get their arguments only; the run loop calls them.
}

namespace {

// The line whose main list is `list`, or null.
ScriptLine* lineOfList(const ScriptOpList* list)
{
    ScriptFunction* owner = list != nullptr ? list->owner : nullptr;
    if (owner == nullptr || owner->lines == nullptr) return nullptr;
    // Matched by the identity of the list, so a list that is no line's opListA, such as an index
    // list, yields null.
    for (int i = 0; i < owner->lineCount && i < kScriptMaxLines; i++)
        if (owner->lines[i].opListA == list) return &owner->lines[i];
    return nullptr;
}

// The driver passes a list but no line, so after a failure the line has to be searched for to
// change its kind. The caller then sees 0, the same as for a missing condition.
int conditionHook(ScriptOpList* list, ScriptExprNode* condition)
{
    if (list == nullptr || list->owner == nullptr) return 0;
    clearOpLoweringFailure();
    int result = lowerCondition(list, condition);
    if (opLoweringFailed()) {
        // The condition runs from its tree instead.
        clearOpNodes(list);
        ScriptLine* line = lineOfList(list);
        // Only a line already marked to run its condition from operations is turned back; other
        // kinds stay as they are.
        if (line != nullptr && line->kind == TYPE_CONDITIONCODE) line->kind = TYPE_CONDITION;
        clearOpLoweringFailure();
        result = 0;
    }
    return result;
}

// Lowers a call as all or nothing: after a failure not even the argument operations remain.
void callStatementHook(ScriptOpList* list, ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* arguments)
{
    if (list == nullptr || list->owner == nullptr) return;
    clearOpLoweringFailure();
    lowerCallStatement(list, caller, callee, arguments);
    if (opLoweringFailed()) {
        clearOpNodes(list);  // an empty list leaves the call to the statement path
        clearOpLoweringFailure();
    }
}

void appendCopyHook(ScriptOpList* destination, const ScriptOpList* source) { appendOpListCopy(destination, source); }

}  // namespace

// Conditions and calls are installed through wrappers that clear the failure mark and drop a
// failed list. lowerOperationLine does both itself and goes in directly.
void installOpListLowering()
{
    OpListLowering lowering{};
    lowering.newOpList = newOpList;
    lowering.deleteOpList = deleteOpList;
    lowering.lowerOperationLine = lowerOperationLine;
    lowering.lowerCondition = conditionHook;
    lowering.lowerCallStatement = callStatementHook;
    lowering.appendOpListCopy = appendCopyHook;
    lowering.flattenOpList = flattenOpList;
    lowering.isEmpty = opListIsEmpty;
    lowering.trimStatementList = trimStatementList;
    setOpListLowering(lowering);
}
