// Run-time evaluation of compiled expression trees: two twin recursive walks
// (float and int) that read variables straight out of the function's tables,
// and the condition test over them. Nothing is allocated here.
#include "script/runtime/expr_eval.h"

#include <cstring>

#include "base/math3d.h"
#include "script/compiler/binding_table.h"
#include "script/runtime/script_value.h"
#include "script/trees/cell_storage.h"
#include "script/trees/run_error.h"
#include "script/trees/token_text.h"
#include "script/trees/variable_access.h"

ExprEvalHooks exprEvalHookTable = {nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

ExprEvalHooks& evalHooks = exprEvalHookTable;

// One place read by an indexed node: an int, a float or an unsigned byte.
struct Place {
    enum Type : uint8_t { kNone, kInt, kFloat, kByte } type = kNone;
    const void* address = nullptr;
};

void indexError(const ScriptFunction* function)
{
    reportIndexOutOfBounds(function != nullptr ? function->name : nullptr);
}

// Table letter of a variable-reading kind.
unsigned char letterOf(int kind)
{
    switch (kind) {
    case EXPR_INT_LOCAL:
    case EXPR_FLOAT_LOCAL:
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_INT_LOCAL_FIELD:
    case EXPR_FLOAT_LOCAL_FIELD:
    case EXPR_INT_ARRAY_LOCAL_FIELD:
    case EXPR_FLOAT_ARRAY_LOCAL_FIELD:
    case EXPR_TEXT_LOCAL_FIELD: return 'V';
    case EXPR_INT_GLOBAL:
    case EXPR_FLOAT_GLOBAL:
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_INT_GLOBAL_FIELD:
    case EXPR_FLOAT_GLOBAL_FIELD:
    case EXPR_INT_ARRAY_GLOBAL_FIELD:
    case EXPR_FLOAT_ARRAY_GLOBAL_FIELD:
    case EXPR_TEXT_GLOBAL_FIELD: return 'G';
    case EXPR_INT_PARAM:
    case EXPR_FLOAT_PARAM:
    case EXPR_INT_PARAM_ELEMENT:
    case EXPR_TEXT_PARAM_BYTE:
    case EXPR_FLOAT_PARAM_ELEMENT:
    case EXPR_INT_PARAM_FIELD:
    case EXPR_FLOAT_PARAM_FIELD:
    case EXPR_INT_ARRAY_PARAM_FIELD:
    case EXPR_FLOAT_ARRAY_PARAM_FIELD:
    case EXPR_TEXT_PARAM_FIELD: return 'P';
    default: return 0;
    }
}

// Bytes of storage a structure variable holds: its `count`, or its element
// count times the definition's size when the count is unset.
int64_t structStorageBytes(const ScriptVariable* v, const ScriptStructDef* d)
{
    if (v->count > 0) return v->count;
    return static_cast<int64_t>(v->initialBytes) * d->byteSize;
}

// Element of an int or float array or byte of a text; a null place (and the
// index error) when the index leaves the storage.
Place arrayPlace(ScriptFunction* function, const ScriptVariable* v, int kind, int32_t element)
{
    Place p;
    if (v == nullptr) {
        indexError(function);
        return p;
    }
    const bool bytes = kind == EXPR_TEXT_LOCAL_BYTE || kind == EXPR_TEXT_GLOBAL_BYTE || kind == EXPR_TEXT_PARAM_BYTE;
    const bool isFloat = kind >= EXPR_FLOAT_LOCAL_ELEMENT;
    if (bytes) {
        if (v->text == nullptr) {
            indexError(function);
            return p;
        }
        // A text without a capacity (a literal or a borrowed buffer) is read up to its terminator.
        const int64_t limit = v->count > 0 ? v->count : static_cast<int64_t>(std::strlen(v->text)) + 1;
        if (element < 0 || element >= limit) {
            indexError(function);
            return p;
        }
        p.type = Place::kByte;
        p.address = v->text + element;
        return p;
    }
    const void* data = isFloat ? static_cast<const void*>(v->floatData) : static_cast<const void*>(v->intData);
    // A two-dimensional array holds count x rowLength elements, indexed flat;
    // a parameter cell holds what it was bound to at the call.
    const int64_t elements = cellWordCapacity(v);
    if (data == nullptr || element < 0 || element >= elements) {
        indexError(function);
        return p;
    }
    p.type = isFloat ? Place::kFloat : Place::kInt;
    p.address =
        isFloat ? static_cast<const void*>(v->floatData + element) : static_cast<const void*>(v->intData + element);
    return p;
}

// Field of a structure variable (EXPR_INT_GLOBAL_FIELD .. EXPR_FLOAT_ARRAY_PARAM_FIELD, the text fields).
Place fieldPlace(ScriptFunction* function, ScriptExprNode* node)
{
    Place p;
    const int kind = node->kind;
    const ScriptVariable* v = scriptTableVariable(function, letterOf(kind), node->index);
    const ScriptStructDef* d = v != nullptr ? scriptStructDefinition(function, v) : nullptr;
    const int32_t element = node->link != nullptr ? evalExprInt(function, node->link) : 0;
    const bool hasSub = (kind >= EXPR_INT_ARRAY_GLOBAL_FIELD && kind <= EXPR_FLOAT_ARRAY_GLOBAL_FIELD) ||
                        (kind >= EXPR_INT_ARRAY_LOCAL_FIELD && kind <= EXPR_FLOAT_ARRAY_LOCAL_FIELD) ||
                        (kind >= EXPR_INT_ARRAY_PARAM_FIELD && kind <= EXPR_FLOAT_ARRAY_PARAM_FIELD) ||
                        kind >= EXPR_TEXT_GLOBAL_FIELD;
    const int32_t sub = hasSub && node->elementIndex != nullptr ? evalExprInt(function, node->elementIndex) : 0;
    if (d == nullptr || v->intData == nullptr || node->fieldIndex < 0 || node->fieldIndex >= d->fieldCount ||
        node->fieldIndex >= kScriptFieldSlots) {
        indexError(function);
        return p;
    }
    const int64_t limit = structStorageBytes(v, d);
    const int64_t words = d->byteSize / 4;
    const int64_t wordOffset = static_cast<int64_t>(element) * words + d->fieldOffsets[node->fieldIndex];
    if (kind >= EXPR_TEXT_GLOBAL_FIELD) {
        const int64_t byte = wordOffset * 4 + sub;
        if (element < 0 || byte < 0 || byte >= limit) {
            indexError(function);
            return p;
        }
        p.type = Place::kByte;
        p.address = reinterpret_cast<const uint8_t*>(v->intData) + byte;
        return p;
    }
    const int64_t offset = wordOffset + sub;
    if (element < 0 || offset < 0 || (offset + 1) * 4 > limit) {
        indexError(function);
        return p;
    }
    const bool isFloat = kind == EXPR_FLOAT_GLOBAL_FIELD || kind == EXPR_FLOAT_ARRAY_GLOBAL_FIELD ||
                         kind == EXPR_FLOAT_LOCAL_FIELD || kind == EXPR_FLOAT_ARRAY_LOCAL_FIELD ||
                         kind == EXPR_FLOAT_PARAM_FIELD || kind == EXPR_FLOAT_ARRAY_PARAM_FIELD;
    p.type = isFloat ? Place::kFloat : Place::kInt;
    p.address = v->intData + offset;
    return p;
}

// Element of an array of the binding table (EXPR_INT_BINDING_ELEMENT, EXPR_FLOAT_BINDING_ELEMENT). The table does
// not record the arrays' sizes, so only a negative index is refused here.
Place bindingPlace(ScriptFunction* function, ScriptExprNode* node)
{
    Place p;
    const ScriptBinding* record = bindingGlobalRecord(function, node->index);
    const int32_t element = node->link != nullptr ? evalExprInt(function, node->link) : 0;
    const void* base = record == nullptr                        ? nullptr
                       : node->kind == EXPR_INT_BINDING_ELEMENT ? static_cast<const void*>(record->intVar)
                                                                : static_cast<const void*>(record->floatVar);
    if (base == nullptr || element < 0) {
        indexError(function);
        return p;
    }
    p.type = node->kind == EXPR_INT_BINDING_ELEMENT ? Place::kInt : Place::kFloat;
    p.address = node->kind == EXPR_INT_BINDING_ELEMENT ? static_cast<const void*>(record->intVar + element)
                                                       : static_cast<const void*>(record->floatVar + element);
    return p;
}

// Extra word `index` (EXPR_INT_EXTRA, EXPR_FLOAT_EXTRA) when the node has no direct cell.
Place extraPlace(ScriptFunction* function, ScriptExprNode* node)
{
    Place p;
    const int32_t* words = node->kind == EXPR_INT_EXTRA ? function->extraWordsA : function->extraWordsB;
    if (words == nullptr || node->index < 0 || node->index >= function->extraCountCopy) {
        indexError(function);
        return p;
    }
    p.type = node->kind == EXPR_INT_EXTRA ? Place::kInt : Place::kFloat;
    p.address = words + node->index;
    return p;
}

// Place of a node that reads memory, or a null place when the kind reads none.
bool placeOf(ScriptFunction* function, ScriptExprNode* node, Place* out)
{
    const int kind = node->kind;
    switch (kind) {
    case EXPR_INT_EXTRA:
    case EXPR_FLOAT_EXTRA: *out = extraPlace(function, node); return true;
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_INT_PARAM_ELEMENT:
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_TEXT_PARAM_BYTE:
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_FLOAT_PARAM_ELEMENT: {
        const ScriptVariable* v = scriptTableVariable(function, letterOf(kind), node->index);
        const int32_t element = node->link != nullptr ? evalExprInt(function, node->link) : 0;
        *out = arrayPlace(function, v, kind, element);
        return true;
    }
    case EXPR_INT_BINDING_ELEMENT:
    case EXPR_FLOAT_BINDING_ELEMENT: *out = bindingPlace(function, node); return true;
    case EXPR_INT_GLOBAL_FIELD:
    case EXPR_FLOAT_GLOBAL_FIELD:
    case EXPR_INT_ARRAY_GLOBAL_FIELD:
    case EXPR_FLOAT_ARRAY_GLOBAL_FIELD:
    case EXPR_INT_LOCAL_FIELD:
    case EXPR_FLOAT_LOCAL_FIELD:
    case EXPR_INT_ARRAY_LOCAL_FIELD:
    case EXPR_FLOAT_ARRAY_LOCAL_FIELD:
    case EXPR_INT_PARAM_FIELD:
    case EXPR_FLOAT_PARAM_FIELD:
    case EXPR_INT_ARRAY_PARAM_FIELD:
    case EXPR_FLOAT_ARRAY_PARAM_FIELD:
    case EXPR_TEXT_GLOBAL_FIELD:
    case EXPR_TEXT_LOCAL_FIELD:
    case EXPR_TEXT_PARAM_FIELD: *out = fieldPlace(function, node); return true;
    default: return false;
    }
}

float placeFloat(const Place& p)
{
    switch (p.type) {
    case Place::kInt: return static_cast<float>(*static_cast<const int32_t*>(p.address));
    case Place::kFloat: return *static_cast<const float*>(p.address);
    case Place::kByte: return static_cast<float>(*static_cast<const uint8_t*>(p.address));
    default: return 0.0f;
    }
}

int32_t placeInt(const Place& p)
{
    switch (p.type) {
    case Place::kInt: return *static_cast<const int32_t*>(p.address);
    case Place::kFloat: return scriptFloatToInt(*static_cast<const float*>(p.address));
    case Place::kByte: return *static_cast<const uint8_t*>(p.address);
    default: return 0;
    }
}

// The value of a node that has a direct cell; false for a null node or one without.
inline bool cellFloat(const ScriptExprNode* node, float* value)
{
    if (node == nullptr) return false;
    if (node->intCell != nullptr) *value = static_cast<float>(*node->intCell);
    else if (node->floatCell != nullptr) *value = *node->floatCell;
    else return false;
    return true;
}

inline bool cellInt(const ScriptExprNode* node, int32_t* value)
{
    if (node == nullptr) return false;
    if (node->intCell != nullptr) *value = *node->intCell;
    else if (node->floatCell != nullptr) *value = scriptFloatToInt(*node->floatCell);
    else return false;
    return true;
}

// Of a sum, difference, product or quotient: whether it may be computed from
// its two sides alone. A difference may only without a chain (then it is
// left - right, as the chain walk computes it).
inline bool isOperationOfCells(const ScriptExprNode* node) { return node->kind != EXPR_DIFF || node->link == nullptr; }

float nodeFloat(ScriptFunction* function, ScriptExprNode* node);

// One of the four operations over two values, a product rounded.
inline float operationOfTwo(int kind, float a, float b)
{
    switch (kind) {
    case EXPR_SUM: return a + b;
    case EXPR_DIFF: return a - b;
    case EXPR_PRODUCT: return roundedFloat(a * b);
    default: return a / b;  // a zero divisor gives an infinity or NaN
    }
}

// An operand of the float operations, as evalExprFloat gives it: a cell read
// in place, a call through its hook, an operation over two cells computed
// here, anything else through nodeFloat.
inline float operandFloat(ScriptFunction* function, ScriptExprNode* node)
{
    if (node == nullptr) return 0.0f;
    if (node->intCell != nullptr) return static_cast<float>(*node->intCell);
    if (node->floatCell != nullptr) return *node->floatCell;
    switch (node->kind) {
    case EXPR_CALL:
    case EXPR_RECURSIVE_CALL: return evalHooks.callFloat != nullptr ? evalHooks.callFloat(function, node) : 0.0f;
    case EXPR_SUM:
    case EXPR_DIFF:
    case EXPR_PRODUCT:
    case EXPR_QUOTIENT: {
        float a, b;
        if (isOperationOfCells(node) && cellFloat(node->left, &a) && cellFloat(node->right, &b)) {
            return operationOfTwo(node->kind, a, b);
        }
        break;
    }
    default: break;
    }
    return nodeFloat(function, node);
}

// a - b - c + d: the chain's lefts are subtracted in order, the last node's
// right is added or subtracted by that node's own kind.
float diffChainFloat(ScriptFunction* function, ScriptExprNode* node)
{
    float value = operandFloat(function, node->left);
    ScriptExprNode* last = node;
    for (ScriptExprNode* n = node->link; n != nullptr; n = n->link) {
        value = value - operandFloat(function, n->left);
        last = n;
    }
    if (last->right != nullptr) {
        if (last->kind == EXPR_SUM) value = value + operandFloat(function, last->right);
        else value = value - operandFloat(function, last->right);
    }
    return value;
}

int32_t diffChainInt(ScriptFunction* function, ScriptExprNode* node)
{
    int32_t value = evalExprIntFast(function, node->left);
    ScriptExprNode* last = node;
    for (ScriptExprNode* n = node->link; n != nullptr; n = n->link) {
        value = scriptSubInt(value, evalExprIntFast(function, n->left));
        last = n;
    }
    if (last->right != nullptr) {
        if (last->kind == EXPR_SUM) value = scriptAddInt(value, evalExprIntFast(function, last->right));
        else value = scriptSubInt(value, evalExprIntFast(function, last->right));
    }
    return value;
}

bool isTextureMethod(const ScriptExprNode* node) { return node->text != nullptr && node->text[0] == 'H'; }

// Remainder by zero gives 0 in both evaluators.
constexpr int32_t kRemainderByZero = 0;

// The rarer kinds are kept out of the two evaluators, so that their common
// paths (cells, arithmetic, calls) need little set-up.
[[gnu::noinline]] float mathFloat(ScriptFunction* function, ScriptExprNode* node)
{
    if (node->routine != nullptr) return node->routine(evalExprFloat(function, node->link));
    if (node->text != nullptr && node->text[0] == 'U') return absFloat(evalExprFloat(function, node->link));
    if (isTextureMethod(node))
        return evalHooks.textureMethod != nullptr ? static_cast<float>(evalHooks.textureMethod(function, node)) : 0.0f;
    return 0.0f;
}

[[gnu::noinline]] int32_t mathInt(ScriptFunction* function, ScriptExprNode* node)
{
    if (node->routine != nullptr) return scriptFloatToInt(node->routine(evalExprFloat(function, node->link)));
    if (node->text != nullptr && node->text[0] == 'U') {
        const int32_t a = evalExprInt(function, node->link);
        return a < 0 ? scriptNegInt(a) : a;  // INT32_MIN stays itself
    }
    if (isTextureMethod(node)) return evalHooks.textureMethod != nullptr ? evalHooks.textureMethod(function, node) : 0;
    return 0;
}

// Comparisons, logical kinds and unknown kinds have no scalar value: 0.
[[gnu::noinline]] float placeNodeFloat(ScriptFunction* function, ScriptExprNode* node)
{
    Place p;
    if (placeOf(function, node, &p)) return placeFloat(p);
    return 0.0f;
}

[[gnu::noinline]] int32_t placeNodeInt(ScriptFunction* function, ScriptExprNode* node)
{
    Place p;
    if (placeOf(function, node, &p)) return placeInt(p);
    return 0;
}

}  // namespace

namespace {

// The kinds other than cells and calls. Kept out of evalExprFloat and
// evalExprInt, which then need no stack frame for a cell or a call.
[[gnu::noinline]] float nodeFloat(ScriptFunction* function, ScriptExprNode* node)
{
    switch (node->kind) {
    case EXPR_SUM: {
        const float a = operandFloat(function, node->left);
        return a + operandFloat(function, node->right);
    }
    case EXPR_DIFF: return diffChainFloat(function, node);
    case EXPR_PRODUCT: {
        const float a = operandFloat(function, node->left);
        return a * operandFloat(function, node->right);
    }
    case EXPR_QUOTIENT: {
        const float a = operandFloat(function, node->left);
        return a / operandFloat(function, node->right);  // a zero divisor gives an infinity or NaN
    }
    case EXPR_REMAINDER: {
        const int32_t a = evalExprIntFast(function, node->left);
        return static_cast<float>(scriptModInt(a, evalExprIntFast(function, node->right), kRemainderByZero));
    }
    case EXPR_INT_LOCAL:
    case EXPR_INT_GLOBAL:
    case EXPR_INT_PARAM: {
        const ScriptVariable* v = scriptTableVariable(function, letterOf(node->kind), node->index);
        return v != nullptr ? static_cast<float>(v->intValue) : 0.0f;
    }
    case EXPR_INTRINSIC: return evalHooks.intrinsicFloat != nullptr ? evalHooks.intrinsicFloat(function, node) : 0.0f;
    case EXPR_MATH: return mathFloat(function, node);
    default: return placeNodeFloat(function, node);
    }
}

[[gnu::noinline]] int32_t nodeInt(ScriptFunction* function, ScriptExprNode* node)
{
    switch (node->kind) {
    case EXPR_SUM: {
        const int32_t a = evalExprIntFast(function, node->left);
        return scriptAddInt(a, evalExprIntFast(function, node->right));
    }
    case EXPR_DIFF: return diffChainInt(function, node);
    case EXPR_PRODUCT: {
        const int32_t a = evalExprIntFast(function, node->left);
        return scriptMulInt(a, evalExprIntFast(function, node->right));
    }
    case EXPR_QUOTIENT: {
        const int32_t a = evalExprIntFast(function, node->left);
        return scriptDivInt(a, evalExprIntFast(function, node->right), kTreeIntDivByZero);
    }
    case EXPR_REMAINDER: {
        const int32_t a = evalExprIntFast(function, node->left);
        return scriptModInt(a, evalExprIntFast(function, node->right), kRemainderByZero);
    }
    case EXPR_INT_LOCAL:
    case EXPR_INT_GLOBAL:
    case EXPR_INT_PARAM: {
        const ScriptVariable* v = scriptTableVariable(function, letterOf(node->kind), node->index);
        return v != nullptr ? v->intValue : 0;
    }
    case EXPR_INTRINSIC: return evalHooks.intrinsicInt != nullptr ? evalHooks.intrinsicInt(function, node) : 0;
    case EXPR_MATH: return mathInt(function, node);
    default: return placeNodeInt(function, node);
    }
}

}  // namespace

namespace {

// An operand of an inline operation: a cell, or a product of two cells (a
// rounded float, as operandFloat gives it). False for anything else.
inline bool leafFloat(const ScriptExprNode* node, float* value)
{
    if (cellFloat(node, value)) return true;
    if (node == nullptr || node->kind != EXPR_PRODUCT) return false;
    float a, b;
    if (!cellFloat(node->left, &a) || !cellFloat(node->right, &b)) return false;
    *value = roundedFloat(a * b);
    return true;
}

// Out of line, so that evalExprFloat itself keeps no stack frame.
[[gnu::noinline]] float sumOfCallsAndCells(ScriptFunction* function, ScriptExprNode* node)
{
    const float left = callOrCellFloat(function, node->left);
    return left + callOrCellFloat(function, node->right);
}

// A sum of a cell and a call node (s + f(x)), as sumOfCallsAndCells takes
// it: the cell first.
[[gnu::noinline]] float cellPlusCall(ScriptFunction* function, ScriptExprNode* node)
{
    const float left = cellValueFloat(node->left);
    return left + (evalHooks.callFloat != nullptr ? evalHooks.callFloat(function, node->right) : 0.0f);
}

inline bool isCellPlusCall(const ScriptExprNode* node)
{
    const ScriptExprNode* const right = node->right;
    return node->kind == EXPR_SUM && right != nullptr &&
           (right->kind == EXPR_CALL || right->kind == EXPR_RECURSIVE_CALL) && !hasCell(right) && hasCell(node->left);
}

}  // namespace

// Cells, calls, the four operations over two operands that are cells or
// products of cells (v * 2 + 1) and sums of cells and calls are done here,
// with what nodeFloat would give but without its stack frame; everything else
// goes to nodeFloat.
float evalExprFloat(ScriptFunction* function, ScriptExprNode* node)
{
    if (node == nullptr) return 0.0f;
    if (node->intCell != nullptr) return static_cast<float>(*node->intCell);
    if (node->floatCell != nullptr) return *node->floatCell;
    switch (node->kind) {
    case EXPR_CALL:
    case EXPR_RECURSIVE_CALL: return evalHooks.callFloat != nullptr ? evalHooks.callFloat(function, node) : 0.0f;
    case EXPR_SUM:
    case EXPR_DIFF:
    case EXPR_PRODUCT:
    case EXPR_QUOTIENT: {
        if (isCellPlusCall(node)) return cellPlusCall(function, node);
        float a, b;
        // The right first: a call is most often the right operand (s + f(x)),
        // and the leaves read no state that the other could change.
        if (isOperationOfCells(node) && leafFloat(node->right, &b) && leafFloat(node->left, &a)) {
            return operationOfTwo(node->kind, a, b);
        }
        // A sum of cells and calls (s + f(x), f(n - 1) + f(n - 2)): the left
        // side first, as nodeFloat takes it, since a call may change a cell.
        if (node->kind == EXPR_SUM && isCallOrCell(node->left) && isCallOrCell(node->right))
            return sumOfCallsAndCells(function, node);
        break;
    }
    default: break;
    }
    return nodeFloat(function, node);
}

// Cells, calls and the four operations over two cells (argument texts such
// as n - 1) are done here, without a stack frame; everything else goes to
// nodeInt.
int32_t evalExprInt(ScriptFunction* function, ScriptExprNode* node)
{
    if (node == nullptr) return 0;
    if (node->intCell != nullptr) return *node->intCell;
    if (node->floatCell != nullptr) return scriptFloatToInt(*node->floatCell);
    switch (node->kind) {
    case EXPR_CALL:
    case EXPR_RECURSIVE_CALL: return evalHooks.callInt != nullptr ? evalHooks.callInt(function, node) : 0;
    case EXPR_SUM:
    case EXPR_DIFF:
    case EXPR_PRODUCT:
    case EXPR_QUOTIENT: {
        int32_t a, b;
        if (isOperationOfCells(node) && cellInt(node->left, &a) && cellInt(node->right, &b)) {
            switch (node->kind) {
            case EXPR_SUM: return scriptAddInt(a, b);
            case EXPR_DIFF: return scriptSubInt(a, b);
            case EXPR_PRODUCT: return scriptMulInt(a, b);
            default: return scriptDivInt(a, b, kTreeIntDivByZero);
            }
        }
        break;
    }
    default: break;
    }
    return nodeInt(function, node);
}

bool evalCondition(ScriptFunction* function, ScriptExprNode* node)
{
    if (node == nullptr) return false;
    switch (node->kind) {
    case EXPR_AND: return evalCondition(function, node->left) && evalCondition(function, node->right);
    case EXPR_OR: return evalCondition(function, node->left) || evalCondition(function, node->right);
    case EXPR_EQ:
    case EXPR_NE: {
        const int32_t a = scriptFloatToInt(evalExprFloatFast(function, node->left));
        const int32_t b = scriptFloatToInt(evalExprFloatFast(function, node->right));
        return node->kind == EXPR_EQ ? a == b : a != b;
    }
    case EXPR_GE:
    case EXPR_LE:
    case EXPR_GT:
    case EXPR_LT: {
        const float a = evalExprFloatFast(function, node->left);
        const float b = evalExprFloatFast(function, node->right);
        switch (node->kind) {  // every comparison with NaN is false
        case EXPR_GE: return a >= b;
        case EXPR_LE: return a <= b;
        case EXPR_GT: return a > b;
        default: return a < b;
        }
    }
    default: return evalExprFloat(function, node) != 0.0f;
    }
}

ScriptVariable* findVariableByRef(ScriptFunction* function, const char* reference)
{
    if (function == nullptr || reference == nullptr || reference[0] == '\0') return nullptr;
    const int index = (static_cast<unsigned char>(reference[1]) + 128) & 0xFF;
    return scriptTableVariable(function, static_cast<unsigned char>(reference[0]), index);
}

// Written only when it changes: every program's set-up installs the same hooks
// again while a worker thread may be evaluating with them.
void setExprEvalHooks(const ExprEvalHooks& hooks)
{
    const bool same = evalHooks.callFloat == hooks.callFloat && evalHooks.callInt == hooks.callInt &&
                      evalHooks.intrinsicFloat == hooks.intrinsicFloat &&
                      evalHooks.intrinsicInt == hooks.intrinsicInt && evalHooks.textureMethod == hooks.textureMethod;
    if (!same) evalHooks = hooks;
}
const ExprEvalHooks& exprEvalHooks() { return evalHooks; }

void installExprEvaluator() { setValueScalarEvaluator(evalExprFloat); }
