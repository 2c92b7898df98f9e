// Expression lowering into op lists: float values, int values (array
// indexes) and conditions, with the opcode variant picked from the operand
// classes so that no separate conversion operation is needed.
#include "script/lowering/op_lower.h"

#include <limits>

#include "script/compiler/binding_table.h"
#include "script/compiler/compile_messages.h"
#include "script/lowering/op_list.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/token_text.h"
#include "script/trees/variable_access.h"

namespace {

// Turns an expression tree into a flat run of operations appended to a ScriptOpList, each holding
// raw pointers to its destination and operands. The recursion works like a stack: an expression
// leaves its value in the temporary that was at the top when it began, and its children use the
// slots above and give them back. The owner's floatTempCount, intTempCount and boolTempCount carry
// that state from call to call. Call lowering writes the arguments into the callee's parameter
// cells ahead of the call operation. Trouble does not stop the work but sets a thread-local flag,
// so a caller clears the flag before lowering and asks opLoweringFailed before it uses the list.
constexpr const char* kMsgMissingNode = "missspelling of definitions";

// Stays set until clearOpLoweringFailure. The return values do not replace it: lowerFloatExpr,
// lowerIntExpr and lowerCondition return 1 even after meeting a node kind they cannot lower.
thread_local bool loweringFailed = false;

// Where an operation that lost its temporary points instead; such a list is
// dropped before it can run.
thread_local float spareFloat[4];
thread_local int32_t spareInt[4];
thread_local uint8_t spareBool[4];

// The key under which an index register may stand in for an index cell. Owner, lines, cell and
// stride must all match in findIndexRegister; a value-initialised entry has a null owner and so
// matches nothing.
struct IndexRegisterBinding {
    const ScriptFunction* owner;
    const ScriptLine* lines;  // a function compiled later at the same address has other lines
    int32_t* indexCell;
    // Compared with the stride given to emitStructElementOp, which lowerFieldRead counts in 4-byte
    // words.
    int32_t stride;
};
thread_local IndexRegisterBinding indexRegisterBindings[kIndexRegisterCount];

// ---- temporaries ----

float* floatTemp(ScriptFunction* owner, int index)
{
    // Callers raise floatTempCount without checking a limit, so an expression nested too deeply is
    // caught here. The spare cell keeps the pointer valid and lets lowering go on to the end of
    // the expression.
    if (owner == nullptr || owner->floatTemps == nullptr || index < 0 || index >= kOpTempCount) {
        loweringFailed = true;
        return spareFloat;
    }
    // The address goes into operations as it is, so the floatTemps block must stay where it is for
    // as long as a list built from it is used.
    return &owner->floatTemps[index];
}

// Same contract as floatTemp: an index outside 0..kOpTempCount-1 or a missing block marks the
// failure and yields the spare cell, never null.
int32_t* intTemp(ScriptFunction* owner, int index)
{
    if (owner == nullptr || owner->intTemps == nullptr || index < 0 || index >= kOpTempCount) {
        loweringFailed = true;
        return spareInt;
    }
    return &owner->intTemps[index];
}

// Same contract as floatTemp, for the truth values that lowerCondition leaves behind.
uint8_t* boolTemp(ScriptFunction* owner, int index)
{
    if (owner == nullptr || owner->boolTemps == nullptr || index < 0 || index >= kOpTempCount) {
        loweringFailed = true;
        return spareBool;
    }
    return &owner->boolTemps[index];
}

// ---- operand classes ----

enum class Operand { Int, Float, Computed };

// Only a node that already has a cell counts as Int or Float. An array element or a sum is
// Computed whatever its type, and so is a null node, which then reaches the null check of
// lowerFloatExpr or lowerIntExpr and is reported there.
Operand classOf(const ScriptExprNode* node)
{
    // The int cell is tested first, so a node with both cells is treated as Int.
    if (node != nullptr && node->intCell != nullptr) return Operand::Int;
    if (node != nullptr && node->floatCell != nullptr) return Operand::Float;
    return Operand::Computed;
}

bool ownIntConstant(const ScriptExprNode* node) { return isIntLiteralNode(node); }
bool ownFloatConstant(const ScriptExprNode* node) { return isFloatLiteralNode(node); }

// Appends at the end of the list, so the order of emit calls is the order of the operations.
// Operands that need lowering must be lowered before this runs. Bounds, storage, literal, offset
// and stride keep what appendOp gave them unless the caller sets them.
ScriptOpNode* emit(ScriptOpList* list, int32_t opcode, void* dest, void* a, void* b)
{
    ScriptOpNode* op = appendOp(list);
    op->opcode = opcode;
    op->dest = dest;
    op->operandA = a;
    op->operandB = b;
    return op;
}

// Result place of a computed float node: the target's float cell, or a new
// temporary at the top. `taken` tells which, so the top can be put back.
struct Place {
    // Destination of the node's final operation. The children are lowered between taking the place
    // and that operation, so the old content of a target cell can still be read by them.
    float* cell;
    bool taken;
    // The top when the place was taken. If `taken` is set, this is also the slot that holds the
    // result.
    int index;
};

Place floatResultPlace(ScriptOpList* list, ScriptLine* target)
{
    ScriptFunction* owner = list->owner;
    // With a float target no temporary is used up, so the children start at `index` itself. An int
    // target does not count here: the value then goes to a temporary and the caller has to convert
    // it.
    if (target != nullptr && target->exprC != nullptr && target->exprC->floatCell != nullptr)
        return {target->exprC->floatCell, false, owner->floatTempCount};
    const int index = owner->floatTempCount++;
    return {floatTemp(owner, index), true, index};
}

void restoreFloatTop(ScriptOpList* list, const Place& place)
{
    // Frees what the children used. With an entry top of 2, a taken place leaves the top at 3 with
    // the result in slot 2, while a target place puts it back to 2.
    list->owner->floatTempCount = place.taken ? place.index + 1 : place.index;
}

// Lowers a child as a float into the temporary at the top; returns it.
float* lowerFloatChild(ScriptOpList* list, ScriptExprNode* node)
{
    // Must be read before lowering: with a null target the result lands in the slot that is the
    // top now, and afterwards the top is one higher. The slot stays taken, so a second child goes
    // into the next one.
    const int index = list->owner->floatTempCount;
    if (lowerFloatExpr(list, nullptr, node) == 0) loweringFailed = true;
    return floatTemp(list->owner, index);
}

// Int counterpart of lowerFloatChild, with the same promise: the result is in the slot that was
// the top on entry, and that slot stays taken until the caller lowers intTempCount.
int32_t* lowerIntChild(ScriptOpList* list, ScriptExprNode* node)
{
    const int index = list->owner->intTempCount;
    if (lowerIntExpr(list, node) == 0) loweringFailed = true;
    return intTemp(list->owner, index);
}

// The index operand of an element access: the index's int cell, or its value
// lowered into the int temporary at the top.
int32_t* indexOperand(ScriptOpList* list, ScriptExprNode* index)
{
    // Using the cell directly saves a copy and keeps its address, which lets findIndexRegister
    // match it later. A null index falls through to lowerIntChild and is reported as a missing
    // node.
    if (index != nullptr && index->intCell != nullptr) return index->intCell;
    return lowerIntChild(list, index);
}

// Table letter of an element or field node kind.
char letterOfKind(int kind)
{
    // The binding element kinds are not listed because lowerElementRead finds them through
    // bindingGlobalRecord and not by letter.
    switch (kind) {
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_INT_LOCAL_FIELD:
    case EXPR_FLOAT_LOCAL_FIELD: return 'V';
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_INT_GLOBAL_FIELD:
    case EXPR_FLOAT_GLOBAL_FIELD: return 'G';
    case EXPR_INT_PARAM_ELEMENT:
    case EXPR_TEXT_PARAM_BYTE:
    case EXPR_FLOAT_PARAM_ELEMENT:
    case EXPR_INT_PARAM_FIELD:
    case EXPR_FLOAT_PARAM_FIELD: return 'P';
    default: return 0;
    }
}

bool fitsInt16(int32_t value)
{
    // Offsets and strides are stored in 16-bit fields of an operation, so 32767 passes and 32768
    // does not.
    return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
}

// ---- element reads (float and int destinations) ----

// An element or field node that cannot be read from a list: the statement is
// marked, and the node counts as handled.
bool unreadable()
{
    // Returning true keeps the caller from trying the node as another kind; the flag alone tells
    // that no usable operation came out.
    loweringFailed = true;
    return true;
}

// Reads element `node->link` of an array or text node into `dest`.
// `intDestination` picks the I... forms. Returns false when the node is no element.
bool lowerElementRead(ScriptOpList* list, ScriptExprNode* node, void* dest, bool intDestination)
{
    ScriptFunction* owner = list->owner;
    const int kind = node->kind;
    const int shift = intDestination ? 3 : 0;  // FSTR -> ISTR and so on
    void* base = nullptr;
    int32_t opcode = 0;
    const ScriptVariable* boundVariable = nullptr;
    const ScriptVariable* textVariable = nullptr;
    const ScriptVariable* arrayCell = nullptr;
    int32_t bindingBound = kScriptOpUnknownBound;
    switch (kind) {
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_INT_GLOBAL_ELEMENT: {
        const ScriptVariable* v = scriptDeclaredVariable(owner, letterOfKind(kind), node->index);
        // The array's data address is copied into the operation, so it must exist already. If the
        // array gets other storage later, the list still points at the old one.
        if (v == nullptr || v->intData == nullptr) return unreadable();
        base = v->intData;
        opcode = BYTECODE_FINT + shift;
        boundVariable = v;
        break;
    }
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_FLOAT_GLOBAL_ELEMENT: {
        const ScriptVariable* v = scriptDeclaredVariable(owner, letterOfKind(kind), node->index);
        if (v == nullptr || v->floatData == nullptr) return unreadable();
        base = v->floatData;
        opcode = BYTECODE_FFLOAT + shift;
        boundVariable = v;
        break;
    }
    case EXPR_INT_BINDING_ELEMENT:
    case EXPR_FLOAT_BINDING_ELEMENT: {
        const ScriptBinding* record = bindingGlobalRecord(owner, node->index);
        // A binding element has no ScriptVariable; its storage comes from the record and its bound
        // from bindingElementBound. A missing record and a record without a pointer of the wanted
        // type both end as unreadable.
        base = record == nullptr                  ? nullptr
               : kind == EXPR_INT_BINDING_ELEMENT ? static_cast<void*>(record->intVar)
                                                  : static_cast<void*>(record->floatVar);
        if (base == nullptr) return unreadable();
        opcode = (kind == EXPR_INT_BINDING_ELEMENT ? BYTECODE_FINT : BYTECODE_FFLOAT) + shift;
        bindingBound = bindingElementBound(record);
        break;
    }
    case EXPR_INT_PARAM_ELEMENT:
    case EXPR_FLOAT_PARAM_ELEMENT: {
        const ScriptVariable* v = scriptDeclaredVariable(owner, 'P', node->index);
        if (v == nullptr) return unreadable();
        // Here the base is the address of the parameter's pointer field, not of the data. The P
        // opcodes therefore follow the pointer when they run and see the array of the current
        // call.
        base = kind == EXPR_INT_PARAM_ELEMENT ? const_cast<void*>(static_cast<const void*>(&v->intData))
                                              : const_cast<void*>(static_cast<const void*>(&v->floatData));
        opcode = (kind == EXPR_INT_PARAM_ELEMENT ? BYTECODE_FINTP : BYTECODE_FFLOATP) + shift;
        arrayCell = v;  // bound to a caller's array at each call: checked when it runs
        break;
    }
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_TEXT_PARAM_BYTE: {
        const ScriptVariable* v = scriptDeclaredVariable(owner, letterOfKind(kind), node->index);
        if (v == nullptr) return unreadable();
        // As with parameters, the address of the text pointer is passed, so a text that is given
        // another buffer later is still found.
        base = const_cast<void*>(static_cast<const void*>(&v->text));
        opcode = BYTECODE_FSTRP + shift;
        textVariable = v;
        break;
    }
    default: return false;
    }
    // The index temporary is needed only until the read has run, so its slot is given back below.
    // Any operations that compute the index are appended before the read itself.
    const int intEntry = owner->intTempCount;
    int32_t* index = indexOperand(list, node->link);
    ScriptOpNode* op = emit(list, opcode, dest, base, index);
    // Declared arrays get an element count. Parameters and texts keep the unknown bound and carry
    // their variable in `storage` instead.
    if (boundVariable != nullptr) op->bound = arrayBoundOf(boundVariable);
    else op->bound = bindingBound;
    op->storage = textVariable;
    if (arrayCell != nullptr) {
        op->storage = arrayCell;
        op->storageWords = 1;
    }
    owner->intTempCount = intEntry;
    return true;
}

// Reads an int or float structure field (EXPR_INT_GLOBAL_FIELD .. EXPR_FLOAT_PARAM_FIELD, no arrays) into `dest`.
// Returns false when the node is no field.
bool lowerFieldRead(ScriptOpList* list, ScriptExprNode* node, void* dest, bool intDestination)
{
    ScriptFunction* owner = list->owner;
    const int kind = node->kind;
    if (kind != EXPR_INT_GLOBAL_FIELD && kind != EXPR_FLOAT_GLOBAL_FIELD && kind != EXPR_INT_LOCAL_FIELD &&
        kind != EXPR_FLOAT_LOCAL_FIELD && kind != EXPR_INT_PARAM_FIELD && kind != EXPR_FLOAT_PARAM_FIELD)
        return false;
    // Chooses between the variable's intData and floatData and picks the opcode variant. The
    // destination type is separate from it: an int field can be read into a float cell and the
    // reverse.
    const bool intField = kind == EXPR_INT_GLOBAL_FIELD || kind == EXPR_INT_LOCAL_FIELD || kind == EXPR_INT_PARAM_FIELD;
    const bool parameter = kind == EXPR_INT_PARAM_FIELD || kind == EXPR_FLOAT_PARAM_FIELD;
    const ScriptVariable* v = scriptDeclaredVariable(owner, letterOfKind(kind), node->index);
    const ScriptStructDef* d = scriptStructDefinition(owner, v);
    // The field index is checked against the number of declared fields and also against the size
    // of the offset table, before fieldOffsets is read.
    if (d == nullptr || node->fieldIndex < 0 || node->fieldIndex >= d->fieldCount ||
        node->fieldIndex >= kScriptFieldSlots)
        return unreadable();
    const int32_t offset = d->fieldOffsets[node->fieldIndex];
    // Distance between two structures in 4-byte words: a byteSize of 24 gives a stride of 6.
    const int32_t stride = d->byteSize / 4;
    // Checked before anything is emitted, because both values would be cut to 16 bits when stored
    // in the operation.
    if (!fitsInt16(offset) || !fitsInt16(stride)) return unreadable();
    void* base;
    // A structure parameter is read through the address of its pointer field, so the operation
    // follows whatever the call has bound. Other structures use their data address directly, which
    // must not be null.
    if (parameter) {
        base = intField ? const_cast<void*>(static_cast<const void*>(&v->intData))
                        : const_cast<void*>(static_cast<const void*>(&v->floatData));
    } else {
        base = intField ? static_cast<void*>(v->intData) : static_cast<void*>(v->floatData);
        if (base == nullptr) return unreadable();
    }
    // Opcode families: F/I destination, INT/FLOAT field.
    const int variant = (intDestination ? 2 : 0) + (intField ? 0 : 1);
    // No index means a single structure, so the Z opcodes need only the offset. With an int field
    // read into an int cell, variant is 2 + 0 = 2, and the third opcode of the family is used.
    if (node->link == nullptr) {
        const int32_t opcode = (parameter ? BYTECODE_FNSINTPTRZ : BYTECODE_FNSINTZ) + variant;
        emitFixedElementOp(list, opcode, dest, base, offset);
        return true;
    }
    const int intEntry = owner->intTempCount;
    int32_t* index = indexOperand(list, node->link);
    const int32_t opcode = (parameter ? BYTECODE_FNSINTPTR : BYTECODE_FNSINT) + variant;
    // A parameter passes no variable, so emitStructElementOp leaves its bound unset: the size of
    // the caller's structure is not known here.
    emitStructElementOp(list, opcode, dest, base, offset, index, stride, parameter ? nullptr : v);
    owner->intTempCount = intEntry;
    return true;
}

// Native callee of a call node, or null (then the call cannot run from a list).
ScriptFunction* nativeCallee(ScriptOpList* list, const ScriptExprNode* node)
{
    if (node->kind != EXPR_CALL) return nullptr;
    // The routine that matches nativeKind must be present, since emitCall later picks the pointer
    // by nativeKind alone. Script-defined and variadic functions give null, which the callers turn
    // into a lowering failure.
    ScriptFunction* callee = listFunctionAt(list->owner, node->index);
    if (callee == nullptr || callee->variadic) return nullptr;
    if (callee->nativeKind == 1 && callee->intRoutine != nullptr) return callee;
    if (callee->nativeKind == 2 && callee->floatRoutine != nullptr) return callee;
    return nullptr;
}

void emitCall(ScriptOpList* list, ScriptFunction* callee, int32_t intResultOpcode, void* dest)
{
    // The opcode for float routines directly follows the one for int routines, and the destination
    // type is already in intResultOpcode. The parameter cells travel as operand B, so the argument
    // operations have to stand before this one.
    ScriptOpNode* op = emit(list, intResultOpcode + (callee->nativeKind == 2 ? 1 : 0), dest, nullptr, callee->params);
    if (callee->nativeKind == 2) op->routine = opRoutine(callee->floatRoutine);
    else op->routine = opRoutine(callee->intRoutine);
}

int32_t mathOpcode(char letter)
{
    // The letter is the first character of the node's text. lowerFloatMath treats any negative
    // result as a failure.
    switch (letter) {
    case 'W': return BYTECODE_SIN;
    case 'R': return BYTECODE_SINQ;
    case 'r': return BYTECODE_SINP;
    case 'Z': return BYTECODE_COS;
    case 'Q': return BYTECODE_COSQ;
    case 'q': return BYTECODE_COSP;
    case 'S': return BYTECODE_TAN;
    case 'Y': return BYTECODE_SQRT;
    case 'U': return BYTECODE_ABS;
    default: return -1;  // atan, asin, acos and texture reads have no operation
    }
}

// ---- float lowering ----

// a + b or a * b into an int target cell (exact int arithmetic for int operands).
void lowerIntTargetSumProduct(ScriptOpList* list, ScriptExprNode* node, int32_t* target, bool sum)
{
    // The four forms of a family lie next to each other in the order III, IIF, IFI, IFF, so the
    // others are reached by adding 1 to 3.
    const int32_t III = sum ? BYTECODE_ADDIII : BYTECODE_MULIII;
    const int32_t IIF = III + 1, IFF = III + 3;
    ScriptExprNode* l = node->left;
    ScriptExprNode* r = node->right;
    const Operand cl = classOf(l), cr = classOf(r);
    const int entry = list->owner->floatTempCount;
    // Working on the cells directly keeps large values exact: a float temporary would round
    // 16777217 to 16777216 before the addition.
    if (cl == Operand::Int && cr == Operand::Int) {
        emit(list, III, target, l->intCell, r->intCell);
    } else if (cl == Operand::Int) {
        void* b = cr == Operand::Float ? static_cast<void*>(r->floatCell) : lowerFloatChild(list, r);
        emit(list, IIF, target, l->intCell, b);
    } else if (cl == Operand::Float && cr == Operand::Int) {
        // Sum and product do not depend on operand order, so the sides are swapped to put the int
        // first and IIF serves both cases.
        emit(list, IIF, target, r->intCell, l->floatCell);
    } else if (cl == Operand::Float) {
        void* b = cr == Operand::Float ? static_cast<void*>(r->floatCell) : lowerFloatChild(list, r);
        emit(list, IFF, target, l->floatCell, b);
    } else {
        // Reached whenever the left side is computed. The right side is lowered as float too, even
        // when it has a cell of its own, so it costs one copy.
        float* a = lowerFloatChild(list, l);
        float* b = lowerFloatChild(list, r);
        emit(list, IFF, target, a, b);
    }
    // The result sits in the target cell, so no temporary stays taken.
    list->owner->floatTempCount = entry;
}

void lowerFloatSumProduct(ScriptOpList* list, ScriptLine* target, ScriptExprNode* node, bool sum)
{
    // Same layout as in the int family: +1 is int with float, +3 is float with float. Mixed
    // operands go in with the int one first.
    const int32_t FII = sum ? BYTECODE_ADDFII : BYTECODE_MULFII;
    const int32_t FIF = FII + 1, FFF = FII + 3;
    const int32_t LIT = sum ? BYTECODE_ADDLITERALFFF : BYTECODE_MULLITERALFFF;
    ScriptExprNode* l = node->left;
    ScriptExprNode* r = node->right;
    const Operand cl = classOf(l), cr = classOf(r);
    // The place is taken before the children, which puts their temporaries above the result. Only
    // the last operation writes `d`, so in x = x * (y + 1) the old x is still there when it is
    // read.
    const Place place = floatResultPlace(list, target);
    float* d = place.cell;
    if (cl == Operand::Int && cr == Operand::Int) {
        emit(list, FII, d, l->intCell, r->intCell);
    } else if (cl == Operand::Int && cr == Operand::Float) {
        emit(list, FIF, d, l->intCell, r->floatCell);
    } else if (cl == Operand::Float && cr == Operand::Int) {
        emit(list, FIF, d, r->intCell, l->floatCell);
    } else if (cl == Operand::Int) {
        float* c = lowerFloatChild(list, r);
        emit(list, FIF, d, l->intCell, c);
    } else if (cl == Operand::Float && cr == Operand::Float) {
        // A float constant on either side can become the literal, because the operands may be
        // swapped. Beside an int operand the constant is read from its cell instead, through the
        // FIF form.
        if (ownFloatConstant(r)) emitLiteralOp(list, LIT, d, l->floatCell, r->floatLiteral);
        else if (ownFloatConstant(l)) emitLiteralOp(list, LIT, d, r->floatCell, l->floatLiteral);
        else emit(list, FFF, d, l->floatCell, r->floatCell);
    } else if (cl == Operand::Float) {
        float* c = lowerFloatChild(list, r);
        if (ownFloatConstant(l)) emitLiteralOp(list, LIT, d, c, l->floatLiteral);
        else emit(list, FFF, d, l->floatCell, c);
    } else if (cr == Operand::Float) {
        float* c = lowerFloatChild(list, l);
        if (ownFloatConstant(r)) emitLiteralOp(list, LIT, d, c, r->floatLiteral);
        else emit(list, FFF, d, c, r->floatCell);
    } else {
        // Also covers a computed left side with an int on the right: the int is first copied into
        // a float temporary, so FFF fits.
        float* a = lowerFloatChild(list, l);
        float* b = lowerFloatChild(list, r);
        emit(list, FFF, d, a, b);
    }
    restoreFloatTop(list, place);
}

void lowerFloatQuotient(ScriptOpList* list, ScriptLine* target, ScriptExprNode* node)
{
    ScriptExprNode* l = node->left;
    ScriptExprNode* r = node->right;
    const Operand cl = classOf(l), cr = classOf(r);
    const Place place = floatResultPlace(list, target);
    float* d = place.cell;
    if (cl == Operand::Int && cr == Operand::Int) {
        // Operand order matters in a division, so there is a separate opcode for int by float and
        // float by int, and nothing is swapped as it is in lowerFloatSumProduct.
        emit(list, BYTECODE_DIVFII, d, l->intCell, r->intCell);
    } else if (cl == Operand::Int) {
        void* b = cr == Operand::Float ? static_cast<void*>(r->floatCell) : lowerFloatChild(list, r);
        emit(list, BYTECODE_DIVFIF, d, l->intCell, b);
    } else if (cl == Operand::Float && cr == Operand::Int) {
        emit(list, BYTECODE_DIVFFI, d, l->floatCell, r->intCell);
    } else if (cl == Operand::Float && cr == Operand::Float) {
        // Only a divisor can be a literal. A constant dividend is read from its cell.
        if (ownFloatConstant(r)) emitLiteralOp(list, BYTECODE_DIVLITERALFFF, d, l->floatCell, r->floatLiteral);
        else emit(list, BYTECODE_DIVFFF, d, l->floatCell, r->floatCell);
    } else if (cl == Operand::Float) {
        float* c = lowerFloatChild(list, r);
        emit(list, BYTECODE_DIVFFF, d, l->floatCell, c);
    } else if (cr == Operand::Float) {
        float* c = lowerFloatChild(list, l);
        if (ownFloatConstant(r)) emitLiteralOp(list, BYTECODE_DIVLITERALFFF, d, c, r->floatLiteral);
        else emit(list, BYTECODE_DIVFFF, d, c, r->floatCell);
    } else {
        float* a = lowerFloatChild(list, l);
        float* b = lowerFloatChild(list, r);
        emit(list, BYTECODE_DIVFFF, d, a, b);
    }
    restoreFloatTop(list, place);
}

// T -= x or T += x for one operand of a difference chain.
void chainStepFloat(ScriptOpList* list, float* t, ScriptExprNode* x, bool add)
{
    const int32_t LIT = add ? BYTECODE_ADDLITERALFFF : BYTECODE_SUBLITERALFFF;
    const int32_t FFF = add ? BYTECODE_ADDFFF : BYTECODE_SUBFFF;
    const int32_t FFI = add ? BYTECODE_ADDFFI : BYTECODE_SUBFFI;
    // Tested before the operand class because a literal node has a cell as well and would
    // otherwise be read through it.
    if (ownFloatConstant(x)) {
        emitLiteralOp(list, LIT, t, t, x->floatLiteral);
    } else if (classOf(x) == Operand::Float) {
        emit(list, FFF, t, t, x->floatCell);
    } else if (classOf(x) == Operand::Int) {
        emit(list, FFI, t, t, x->intCell);
    } else {
        // The temporary is released after each step, so a long chain needs no more slots than its
        // deepest operand.
        const int top = list->owner->floatTempCount;
        float* c = lowerFloatChild(list, x);
        emit(list, FFF, t, t, c);
        list->owner->floatTempCount = top;
    }
}

void lowerFloatDifference(ScriptOpList* list, ScriptLine* target, ScriptExprNode* node)
{
    ScriptFunction* owner = list->owner;
    const int tIndex = owner->floatTempCount;
    // Collecting in a temporary and not in the target protects expressions such as x = a - x - b,
    // where x must still hold its old value when it is subtracted.
    float* t = lowerFloatChild(list, node->left);  // T: the first operand, at the top
    const ScriptExprNode* last = node;
    // The linked nodes each add one subtracted operand, and the last node also has one on its
    // right. For a - b + c the tree is a DIFF with left a, linked to a SUM with left b and right
    // c: T = a, T -= b, T += c. For plain a - b there is no link and b is node->right.
    for (ScriptExprNode* n = node->link; n != nullptr; n = n->link) {
        chainStepFloat(list, t, n->left, false);
        last = n;
    }
    if (last->right != nullptr) chainStepFloat(list, t, last->right, last->kind == EXPR_SUM);
    if (target != nullptr && target->exprC != nullptr && target->exprC->floatCell != nullptr)
        emit(list, BYTECODE_MOVFF, target->exprC->floatCell, t, nullptr);
    // T stays taken even when the value was also copied to the target, unlike the operations that
    // go through restoreFloatTop.
    owner->floatTempCount = tIndex + 1;
}

void lowerFloatRemainder(ScriptOpList* list, ScriptLine* target, ScriptExprNode* node)
{
    ScriptFunction* owner = list->owner;
    const Place place = floatResultPlace(list, target);
    // Reserves slot i for the result, so int temporaries used by indexes inside the operands start
    // above it.
    const int i = owner->intTempCount++;
    float* a = lowerFloatChild(list, node->left);
    float* b = lowerFloatChild(list, node->right);
    // Slots i + 1 and i + 2 are used without being reserved. That works only because both operands
    // are finished by now and no lowering happens before the remainder is taken.
    emit(list, BYTECODE_MOVIF, intTemp(owner, i + 1), a, nullptr);
    emit(list, BYTECODE_MOVIF, intTemp(owner, i + 2), b, nullptr);
    emit(list, BYTECODE_MODULO, intTemp(owner, i), intTemp(owner, i + 1), intTemp(owner, i + 2));
    owner->intTempCount = i;
    // The remainder is computed on ints and then converted. With both tops at 0 and no target:
    // operands in float slots 1 and 2, copies in int slots 1 and 2, remainder in int slot 0,
    // result in float slot 0.
    emit(list, BYTECODE_MOVFI, place.cell, intTemp(owner, i), nullptr);
    restoreFloatTop(list, place);
}

void lowerFloatMath(ScriptOpList* list, ScriptLine* target, ScriptExprNode* node)
{
    const int32_t opcode = mathOpcode(node->text != nullptr ? node->text[0] : 0);
    // Returns with nothing emitted and no slot taken, which is acceptable because the flag makes
    // the list unusable anyway.
    if (opcode < 0 || node->link == nullptr) {
        loweringFailed = true;
        return;
    }
    ScriptFunction* owner = list->owner;
    const int entry = owner->floatTempCount;
    const Place place = floatResultPlace(list, target);
    ScriptExprNode* arg = node->link;
    float* a;
    if (classOf(arg) == Operand::Int) {
        // Slot entry + 1 lies above the result even when the result took slot entry. It is not
        // counted, as it is needed only by the operation that follows.
        a = floatTemp(owner, entry + 1);
        emit(list, BYTECODE_MOVFI, a, arg->intCell, nullptr);
    } else if (classOf(arg) == Operand::Float) {
        a = arg->floatCell;
    } else {
        a = lowerFloatChild(list, arg);
    }
    emit(list, opcode, place.cell, a, nullptr);
    restoreFloatTop(list, place);
}

void lowerFloatCall(ScriptOpList* list, ScriptLine* target, ScriptExprNode* node)
{
    ScriptFunction* callee = nativeCallee(list, node);
    if (callee == nullptr) {
        loweringFailed = true;
        return;
    }
    // The result slot is taken before the arguments are lowered, so their temporaries cannot
    // overwrite it.
    const Place place = floatResultPlace(list, target);
    lowerCallArguments(list, list->owner, callee, node->link);
    emitCall(list, callee, BYTECODE_FLOATFUNCTIONINT, place.cell);
    restoreFloatTop(list, place);
}

// ---- int lowering ----

// The opcodes of one int-result operation: by the classes of its operands
// (left, right), and the literal form for an own int constant on the right.
struct IntOpForms {
    // Filled by position in braces, so the order here must agree with the lists in
    // lowerIntSumProduct and lowerIntQuotient.
    int32_t III, IIF, IFI, IFF, literal;
};

// a op b into the int cell d; operands that are not cells are lowered into
// int temporaries first, the left one before the right one.
void lowerIntBinary(ScriptOpList* list, ScriptExprNode* node, int32_t* d, const IntOpForms& forms)
{
    ScriptExprNode* l = node->left;
    ScriptExprNode* r = node->right;
    const Operand cl = classOf(l), cr = classOf(r);
    if (cl == Operand::Int) {
        // Where a child is lowered inside the argument list of emit, its operations still come
        // first, since arguments are evaluated before emit appends its own.
        if (cr == Operand::Int) emit(list, forms.III, d, l->intCell, r->intCell);
        else if (cr == Operand::Float) emit(list, forms.IIF, d, l->intCell, r->floatCell);
        else emit(list, forms.III, d, l->intCell, lowerIntChild(list, r));
    } else if (cl == Operand::Float) {
        if (cr == Operand::Int) emit(list, forms.IFI, d, l->floatCell, r->intCell);
        else if (cr == Operand::Float) emit(list, forms.IFF, d, l->floatCell, r->floatCell);
        else emit(list, forms.IFI, d, l->floatCell, lowerIntChild(list, r));
    } else if (cr == Operand::Int) {
        int32_t* a = lowerIntChild(list, l);
        // The literal form exists only for a computed left side. With an int cell on the left the
        // constant is read from its cell through III.
        if (ownIntConstant(r)) emitLiteralOp(list, forms.literal, d, a, r->index);
        else emit(list, forms.III, d, a, r->intCell);
    } else {
        int32_t* a = lowerIntChild(list, l);
        // A float cell on the right is converted to int here before the operation, while beside a
        // left-hand cell it goes in as float through IIF or IFF.
        int32_t* b = lowerIntChild(list, r);
        emit(list, forms.III, d, a, b);
    }
}

void lowerIntSumProduct(ScriptOpList* list, ScriptExprNode* node, int32_t* d, bool sum)
{
    const int32_t III = sum ? BYTECODE_ADDIII : BYTECODE_MULIII;
    const int32_t LIT = sum ? BYTECODE_ADDLITERALIII : BYTECODE_MULLITERALIII;
    lowerIntBinary(list, node, d, {III, III + 1, III + 2, III + 3, LIT});
}

void lowerIntQuotient(ScriptOpList* list, ScriptExprNode* node, int32_t* d)
{
    lowerIntBinary(list, node, d,
                   {BYTECODE_DIVIII, BYTECODE_DIVIIF, BYTECODE_DIVIFI, BYTECODE_DIVIFF, BYTECODE_DIVLITERALIII});
}

void chainStepInt(ScriptOpList* list, int32_t* t, ScriptExprNode* x, bool add)
{
    // Only subtraction has a literal form here; an added constant goes on to the int branch and is
    // read from its cell.
    if (!add && ownIntConstant(x)) {
        emitLiteralOp(list, BYTECODE_SUBLITERALIII, t, t, x->index);
        return;
    }
    const int32_t III = add ? BYTECODE_ADDIII : BYTECODE_SUBIII;
    if (classOf(x) == Operand::Int) {
        emit(list, III, t, t, x->intCell);
    } else {
        // A float cell comes this way too and is converted by lowerIntExpr before the step. The
        // slot is given back after each step.
        const int top = list->owner->intTempCount;
        int32_t* c = lowerIntChild(list, x);
        emit(list, III, t, t, c);
        list->owner->intTempCount = top;
    }
}

void lowerIntDifference(ScriptOpList* list, ScriptExprNode* node)
{
    // lowerIntExpr lowers the top before calling, so this slot is its result slot and no final
    // copy is needed. The chain has the shape described in lowerFloatDifference.
    int32_t* t = lowerIntChild(list, node->left);
    const ScriptExprNode* last = node;
    for (ScriptExprNode* n = node->link; n != nullptr; n = n->link) {
        chainStepInt(list, t, n->left, false);
        last = n;
    }
    if (last->right != nullptr) chainStepInt(list, t, last->right, last->kind == EXPR_SUM);
}

}  // namespace

// ---- public ----

int32_t bindingElementBound(const ScriptBinding* record)
{
    // A single bound value has one element, so only index 0 is in range. Arrays report an unknown
    // bound, since the record's length is not used here.
    return record != nullptr && record->kind == kBindingIntArray ? kScriptOpUnknownBound : 1;
}

bool opLoweringFailed() { return loweringFailed; }
void clearOpLoweringFailure() { loweringFailed = false; }
// Lets code outside this unit report a failure through the same flag.
void markOpLoweringFailed() { loweringFailed = true; }

int32_t arrayBoundOf(const ScriptVariable* variable)
{
    if (variable == nullptr || variable->count < 0) return kScriptOpUnknownBound;
    // Multiplied in 64 bits because count times rowLength can exceed an int32: 100000 by 50000 is
    // 5000000000. A rowLength of 0 or less counts as 1, so 10 plain elements give 10 and 4 rows of
    // 8 give 32.
    const int64_t elements =
        static_cast<int64_t>(variable->count) * (variable->rowLength > 0 ? variable->rowLength : 1);
    return elements < kScriptOpUnknownBound ? static_cast<int32_t>(elements) : kScriptOpUnknownBound;
}

void bindIndexRegister(ScriptFunction* owner, int k, int32_t* indexCell, int32_t stride)
{
    // An out-of-range register number is ignored without marking a failure.
    if (k < 0 || k >= kIndexRegisterCount) return;
    // Stores the current `lines` pointer, so the binding stops matching once the function has
    // other lines. Binding with a null owner disables the register.
    indexRegisterBindings[k] = {owner, owner != nullptr ? owner->lines : nullptr, indexCell, stride};
}

int findIndexRegister(const ScriptFunction* owner, const int32_t* indexCell, int32_t stride)
{
    if (owner == nullptr || indexCell == nullptr) return -1;
    // Searches from the highest number down, so if two registers are bound to the same cell and
    // stride, the higher one is used.
    for (int k = kIndexRegisterCount - 1; k >= 0; k--) {
        const IndexRegisterBinding& b = indexRegisterBindings[k];
        if (b.owner == owner && b.lines == owner->lines && b.indexCell == indexCell && b.stride == stride) return k;
    }
    return -1;
}

// Emptied entries have a null owner, which findIndexRegister never accepts. Code lowered
// afterwards uses the plain index cells again.
void clearIndexRegisterBindings()
{
    for (IndexRegisterBinding& b : indexRegisterBindings) b = {};
}

// The type of the last argument picks the overload: an int such as node->index is stored as it is,
// while a floatLiteral goes to the version below. It has to agree with the literal type the opcode
// expects.
ScriptOpNode* emitLiteralOp(ScriptOpList* list, int32_t opcode, void* dest, void* operandA, int32_t literal)
{
    ScriptOpNode* op = emit(list, opcode, dest, operandA, nullptr);
    op->literal = literal;
    return op;
}

ScriptOpNode* emitLiteralOp(ScriptOpList* list, int32_t opcode, void* dest, void* operandA, float literal)
{
    ScriptOpNode* op = emit(list, opcode, dest, operandA, nullptr);
    setOpLiteralFloat(op, literal);
    return op;
}

ScriptOpNode* emitFixedElementOp(ScriptOpList* list, int32_t opcode, void* dest, void* operandA, int32_t offset)
{
    ScriptOpNode* op = emit(list, opcode, dest, operandA, nullptr);
    // The operation is appended even if the offset does not fit, with the value cut to 16 bits.
    // The flag is what keeps such a list from being used.
    if (!fitsInt16(offset)) loweringFailed = true;
    op->offset = static_cast<int16_t>(offset);
    return op;
}

ScriptOpNode* emitStructElementOp(ScriptOpList* list, int32_t opcode, void* dest, void* operandA, int32_t offset,
                                  int32_t* indexCell, int32_t stride, const ScriptVariable* variable)
{
    ScriptOpNode* op = emit(list, opcode, dest, operandA, indexCell);
    if (opcode >= kFirstStructOpcode && opcode <= kLastStructOpcode) {
        // When a register is bound to this cell and stride, both the opcode and operand B have to
        // change together. A register bound with stride 6 does not serve an access with stride 4,
        // even for the same index cell.
        const int k = findIndexRegister(list->owner, indexCell, stride);
        if (k >= 0) {
            op->opcode = ofsOpcode(opcode, k);
            op->operandB = indexRegister(k);
        }
    }
    if (!fitsInt16(offset) || !fitsInt16(stride)) loweringFailed = true;
    op->offset = static_cast<int16_t>(offset);
    op->stride = static_cast<int16_t>(stride);
    // Structures take their bound from initialBytes and not from the element count that
    // arrayBoundOf gives to arrays. Without a variable the value set by appendOp stays.
    if (variable != nullptr) op->bound = variable->initialBytes;
    return op;
}

// Returns 0 for a missing node, -1 when the value went straight into an int target, and 1
// otherwise, with the value in the target's float cell or in the temporary at the old top. Callers
// that pass a null target never see -1.
int lowerFloatExpr(ScriptOpList* list, ScriptLine* target, ScriptExprNode* node)
{
    if (node == nullptr) {
        reportCompileError(kMsgMissingNode, "");
        loweringFailed = true;
        return 0;
    }
    ScriptFunction* owner = list->owner;
    // The target is not looked at for a leaf, so a caller with a target must fetch the value from
    // the temporary itself.
    if (node->intCell != nullptr || node->floatCell != nullptr) {  // leaves always take a new temporary
        float* d = floatTemp(owner, owner->floatTempCount++);
        if (ownIntConstant(node)) emitLiteralOp(list, BYTECODE_MOVLITERALFI, d, nullptr, node->index);
        else if (node->intCell != nullptr) emit(list, BYTECODE_MOVFI, d, node->intCell, nullptr);
        else if (ownFloatConstant(node)) emitLiteralOp(list, BYTECODE_MOVLITERALFF, d, nullptr, node->floatLiteral);
        else emit(list, BYTECODE_MOVFF, d, node->floatCell, nullptr);
        return 1;
    }
    switch (node->kind) {
    case EXPR_SUM:
    case EXPR_PRODUCT:
        // Only sums and products write an int target directly; other kinds leave a float that the
        // caller has to convert.
        if (target != nullptr && target->exprC != nullptr && target->exprC->intCell != nullptr) {
            lowerIntTargetSumProduct(list, node, target->exprC->intCell, node->kind == EXPR_SUM);
            return -1;
        }
        lowerFloatSumProduct(list, target, node, node->kind == EXPR_SUM);
        return 1;
    case EXPR_DIFF: lowerFloatDifference(list, target, node); return 1;
    case EXPR_QUOTIENT: lowerFloatQuotient(list, target, node); return 1;
    case EXPR_REMAINDER: lowerFloatRemainder(list, target, node); return 1;
    case EXPR_CALL: lowerFloatCall(list, target, node); return 1;
    case EXPR_MATH: lowerFloatMath(list, target, node); return 1;
    default: break;
    }
    const Place place = floatResultPlace(list, target);
    // Both readers return false only for a kind they do not handle, so an element that was
    // recognised but cannot be read is not tried again as a field.
    if (!lowerElementRead(list, node, place.cell, false) && !lowerFieldRead(list, node, place.cell, false))
        loweringFailed = true;  // a node kind no operation computes
    restoreFloatTop(list, place);
    return 1;
}

int lowerIntExpr(ScriptOpList* list, ScriptExprNode* node)
{
    if (node == nullptr) {
        reportCompileError(kMsgMissingNode, "");
        loweringFailed = true;
        return 0;
    }
    ScriptFunction* owner = list->owner;
    // The result slot is reserved first and the children are stacked above it; resetting the top
    // at the end drops them all at once. Even a node with its own cell is copied, so the result is
    // found at the old top.
    const int index = owner->intTempCount++;
    int32_t* d = intTemp(owner, index);
    // Constants are tested before cells in order to put the value into the operation itself.
    if (ownIntConstant(node)) emitLiteralOp(list, BYTECODE_MOVLITERALII, d, nullptr, node->index);
    else if (node->intCell != nullptr) emit(list, BYTECODE_MOVII, d, node->intCell, nullptr);
    else if (ownFloatConstant(node)) emitLiteralOp(list, BYTECODE_MOVLITERALIF, d, nullptr, node->floatLiteral);
    else if (node->floatCell != nullptr) emit(list, BYTECODE_MOVIF, d, node->floatCell, nullptr);
    else {
        switch (node->kind) {
        case EXPR_SUM:
        case EXPR_PRODUCT: lowerIntSumProduct(list, node, d, node->kind == EXPR_SUM); break;
        case EXPR_QUOTIENT: lowerIntQuotient(list, node, d); break;
        case EXPR_DIFF:
            owner->intTempCount = index;  // the chain's first operand goes into the result itself
            lowerIntDifference(list, node);
            break;
        case EXPR_REMAINDER: {
            // Both operands become ints before the remainder is taken, so no detour through float
            // temporaries is needed as in lowerFloatRemainder.
            int32_t* a = lowerIntChild(list, node->left);
            int32_t* b = lowerIntChild(list, node->right);
            emit(list, BYTECODE_MODULO, d, a, b);
            break;
        }
        case EXPR_CALL: {
            ScriptFunction* callee = nativeCallee(list, node);
            if (callee == nullptr) {
                loweringFailed = true;
                break;
            }
            lowerCallArguments(list, owner, callee, node->link);
            emitCall(list, callee, BYTECODE_INTFUNCTIONINT, d);
            break;
        }
        default:
            if (!lowerElementRead(list, node, d, true) && !lowerFieldRead(list, node, d, true))
                loweringFailed = true;  // intrinsics and other kinds have no int operation
            break;
        }
    }
    owner->intTempCount = index + 1;
    return 1;
}

int lowerCondition(ScriptOpList* list, ScriptExprNode* node)
{
    if (node == nullptr) {
        reportCompileError(kMsgMissingNode, "");
        loweringFailed = true;
        return 0;
    }
    ScriptFunction* owner = list->owner;
    const int floatEntry = owner->floatTempCount;
    const int r = owner->boolTempCount++;
    uint8_t* d = boolTemp(owner, r);
    switch (node->kind) {
    case EXPR_AND:
    case EXPR_OR: {
        // The left side lands in slot r again and the right side in r + 1. Both are lowered one
        // after the other with no jump between them, so operations on the right, calls included,
        // run whatever the left side gives.
        owner->boolTempCount = r;  // the left side goes into the result itself
        if (lowerCondition(list, node->left) == 0 || lowerCondition(list, node->right) == 0) loweringFailed = true;
        emit(list, node->kind == EXPR_AND ? BYTECODE_AND : BYTECODE_OR, d, d, boolTemp(owner, r + 1));
        break;
    }
    case EXPR_EQ:
    case EXPR_GE:
    case EXPR_LE:
    case EXPR_GT:
    case EXPR_LT:
    case EXPR_NE: {
        // Added to the first opcode of three families that share this order. For i >= 5 the rank
        // is 2, so the operation is BYTECODE_EQUALIIN + 2 with 5 as its literal.
        int rank = 0;  // order of the opcode families: == != >= <= > <
        switch (node->kind) {
        case EXPR_EQ: rank = 0; break;
        case EXPR_NE: rank = 1; break;
        case EXPR_GE: rank = 2; break;
        case EXPR_LE: rank = 3; break;
        case EXPR_GT: rank = 4; break;
        default: rank = 5; break;
        }
        ScriptExprNode* l = node->left;
        ScriptExprNode* rt = node->right;
        // Ints are compared as ints only when both sides have int cells. An int array element is
        // computed, so it is compared as float together with its partner.
        if (classOf(l) == Operand::Int && classOf(rt) == Operand::Int) {
            if (ownIntConstant(rt)) emitLiteralOp(list, BYTECODE_EQUALIIN + rank, d, l->intCell, rt->index);
            else emit(list, BYTECODE_EQUALII + rank, d, l->intCell, rt->intCell);
        } else {
            float* a = lowerFloatChild(list, l);
            float* b = lowerFloatChild(list, rt);
            emit(list, BYTECODE_EQUAL + rank, d, a, b);
        }
        break;
    }
    default:
        loweringFailed = true;  // no truth value to compute
        break;
    }
    owner->boolTempCount = r + 1;
    // The truth value lives in a bool slot, so the float temporaries of the comparison are free
    // again.
    owner->floatTempCount = floatEntry;
    return 1;
}

// Writes the result straight into `dest` without a temporary. Float routines are refused here,
// although lowerIntExpr accepts them and converts the result.
int lowerIntCallInto(ScriptOpList* list, ScriptExprNode* call, int32_t* dest)
{
    ScriptFunction* callee = call != nullptr ? nativeCallee(list, call) : nullptr;
    if (callee == nullptr || callee->nativeKind != 1 || dest == nullptr) {
        loweringFailed = true;
        return 0;
    }
    lowerCallArguments(list, list->owner, callee, call->link);
    emitCall(list, callee, BYTECODE_INTFUNCTIONINT, dest);
    return 1;
}

void lowerCallArguments(ScriptOpList* list, ScriptFunction* caller, ScriptFunction* callee, ScriptExprNode* arguments)
{
    if (callee == nullptr) return;
    // Temporaries come from the owner of the list, while structure names below are looked up in
    // `caller`.
    ScriptFunction* owner = list->owner;
    int i = 0;
    // Arguments are matched to parameters by position. Those beyond kScriptMaxParams are left out,
    // and a parameter without an argument gets no operation, so its cell keeps what it held.
    for (ScriptExprNode* a = arguments; a != nullptr && i < kScriptMaxParams; a = a->link, i++) {
        ScriptVariable* cell = &callee->params[i];
        const int entry = owner->floatTempCount;
        ScriptExprNode* value = a->right;
        if (cell->type == kVarInt || cell->type == kVarFloat) {
            if (value == nullptr) {
                markOpLoweringFailed();  // an argument that did not build
                continue;
            }
            const bool toInt = cell->type == kVarInt;
            // The value is written into the callee's own cell, typed by the parameter and not by
            // the argument, so an int passed to a float parameter is converted on the way.
            void* d = toInt ? static_cast<void*>(&cell->intValue) : static_cast<void*>(&cell->floatValue);
            // Opcode families: MOV[LITERAL] with the destination letter first.
            const int32_t fromIntLiteral = toInt ? BYTECODE_MOVLITERALII : BYTECODE_MOVLITERALFI;
            const int32_t fromFloatLiteral = toInt ? BYTECODE_MOVLITERALIF : BYTECODE_MOVLITERALFF;
            const int32_t fromInt = toInt ? BYTECODE_MOVII : BYTECODE_MOVFI;
            const int32_t fromFloat = toInt ? BYTECODE_MOVIF : BYTECODE_MOVFF;
            if (ownIntConstant(value)) emitLiteralOp(list, fromIntLiteral, d, nullptr, value->index);
            else if (value->intCell != nullptr) emit(list, fromInt, d, value->intCell, nullptr);
            else if (ownFloatConstant(value)) emitLiteralOp(list, fromFloatLiteral, d, nullptr, value->floatLiteral);
            else if (value->floatCell != nullptr) emit(list, fromFloat, d, value->floatCell, nullptr);
            else {
                const int top = owner->floatTempCount;
                // A computed argument is worked out as float even for an int parameter and
                // converted by the final move: i * 3 goes into float slot `top` and from there
                // into intValue.
                if (lowerFloatExpr(list, nullptr, value) == 0) markOpLoweringFailed();
                emit(list, fromFloat, d,
                     owner->floatTemps != nullptr && top < kOpTempCount ? &owner->floatTemps[top] : nullptr, nullptr);
            }
        } else if (cell->type == kVarStruct) {
            // A plain local or global structure is passed by reference.
            ScriptVariable* v = a->text != nullptr && a->text[0] != '\0' && a->text[1] != '\0' && a->text[2] == '\0'
                                    ? scriptTokenVariable(caller, a->text)
                                    : nullptr;
            // The name must be exactly two characters, and the tests stop at the terminator of a
            // shorter one. Four operations then copy both data pointers, the type and the
            // structure index when the list runs, so the callee works on the caller's data and not
            // on a copy.
            if (v != nullptr) {
                emit(list, BYTECODE_PTRPTR, &cell->floatData, &v->floatData, nullptr);
                emit(list, BYTECODE_PTRPTR, &cell->intData, &v->intData, nullptr);
                emit(list, BYTECODE_PTRINT, &cell->type, &v->type, nullptr);
                emit(list, BYTECODE_PTRINT, &cell->structIndex, &v->structIndex, nullptr);
            }
        }
        owner->floatTempCount = entry;
    }
}
