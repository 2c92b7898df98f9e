// Values of vector, pixel and matrix expressions: the per-thread scratch pool
// and the operations by kind pair.
#include "script/runtime/script_value.h"

#include <cstring>

#include "script/compiler/script_machine.h"
#include "script/runtime/expr_eval.h"
#include "script/trees/expr_tree.h"
#include "script/trees/run_error.h"
#include "script/trees/variable_access.h"

namespace {

struct ValuePool {
    float floats[kValuePoolFloats];
    int used;
};
thread_local ValuePool valuePool;  // one pool per thread that runs script code

// valuePoolTake, inline for the operations here.
inline float* takeFloats(int count)
{
    ValuePool& pool = valuePool;
    if (count <= 0 || pool.used > kValuePoolFloats - count) return nullptr;  // full: no value
    float* p = pool.floats + pool.used;
    pool.used += count;
    return p;
}

inline bool hasFloats(const ScriptValue& v, int kind) { return v.kind == kind && v.value.floats != nullptr; }

// Index of element arc (1-based row r, column c) in the script's matrix layout.
constexpr int at(int r, int c) { return (c - 1) * 4 + (r - 1); }

ScriptValue vectorTimesMatrix(const float* v, const float* m)
{
    float* o = takeFloats(3);
    if (!o) return noValue();
    float x = v[0], y = v[1], z = v[2];  // read first: v may be anything in the pool
    o[0] = m[at(1, 1)] * x + m[at(2, 1)] * y + m[at(3, 1)] * z + m[at(4, 1)];
    o[1] = m[at(1, 2)] * x + m[at(2, 2)] * y + m[at(3, 2)] * z + m[at(4, 2)];
    o[2] = m[at(1, 3)] * x + m[at(2, 3)] * y + m[at(3, 3)] * z + m[at(4, 3)];
    return floatsValue(kValueVector, o);
}

ScriptValue matrixTimesMatrix(const float* a, const float* b)
{
    float* o = takeFloats(16);
    if (!o) return noValue();
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
            float s = 0.0f;
            for (int k = 1; k <= 4; ++k) s += a[at(r, k)] * b[at(k, c)];
            o[at(r, c)] = s;
        }
    return floatsValue(kValueMatrix, o);
}

// Component-wise op over n floats of a and b (b scalar when bs is set).
template <typename Op>
ScriptValue combine(int kind, int n, const float* a, const float* b, float bs, Op op)
{
    float* o = takeFloats(n);
    if (!o) return noValue();
    for (int i = 0; i < n; ++i) o[i] = op(a[i], b ? b[i] : bs);
    return floatsValue(kind, o);
}

template <typename Op>
ScriptValue scalarFirst(int kind, int n, float s, const float* b, Op op)
{
    float* o = takeFloats(n);
    if (!o) return noValue();
    for (int i = 0; i < n; ++i) o[i] = op(s, b[i]);
    return floatsValue(kind, o);
}

// Sum and difference share one table.
template <typename Op>
ScriptValue additive(ScriptValue l, ScriptValue r, Op op)
{
    if (l.kind == kValueScalar && r.kind == kValueScalar) return scalarValue(op(l.value.scalar, r.value.scalar));
    if (hasFloats(l, kValueVector) && hasFloats(r, kValueVector))
        return combine(kValueVector, 3, l.value.floats, r.value.floats, 0.0f, op);
    if (hasFloats(l, kValueVector) && r.kind == kValueScalar)
        return combine(kValueVector, 3, l.value.floats, nullptr, r.value.scalar, op);
    if (hasFloats(l, kValuePixel) && r.kind == kValueScalar)
        return combine(kValuePixel, 2, l.value.floats, nullptr, r.value.scalar, op);
    bool lp = hasFloats(l, kValuePixel) || hasFloats(l, kValueVector);
    bool rp = hasFloats(r, kValuePixel) || hasFloats(r, kValueVector);
    if (lp && rp)  // pixel with pixel or vector, either order: the x and y parts
        return combine(kValuePixel, 2, l.value.floats, r.value.floats, 0.0f, op);
    return noValue();
}

}  // namespace

void resetValuePool() { valuePool.used = 0; }

int valuePoolUsed() { return valuePool.used; }

float* valuePoolTake(int count) { return takeFloats(count); }

ScriptValue newVectorValue(float x, float y, float z)
{
    float* o = takeFloats(3);
    if (!o) return noValue();
    o[0] = x;
    o[1] = y;
    o[2] = z;
    return floatsValue(kValueVector, o);
}

ScriptValue newPixelValue(float x, float y)
{
    float* o = takeFloats(2);
    if (!o) return noValue();
    o[0] = x;
    o[1] = y;
    return floatsValue(kValuePixel, o);
}

ScriptValue kindProbeValue(int kind)
{
    static float zeros[16];  // never written: the operations only read their operands
    if (kind == kValueScalar) return scalarValue(0.0f);
    if (kind == kValueVector || kind == kValueMatrix || kind == kValuePixel) return floatsValue(kind, zeros);
    return noValue();
}

ScriptValue valueMultiply(ScriptValue l, ScriptValue r)
{
    auto mul = [](float a, float b) { return a * b; };
    if (l.kind == kValueScalar && r.kind == kValueScalar) return scalarValue(l.value.scalar * r.value.scalar);
    if (hasFloats(l, kValueVector) && hasFloats(r, kValueMatrix))
        return vectorTimesMatrix(l.value.floats, r.value.floats);
    if (hasFloats(l, kValueMatrix) && hasFloats(r, kValueVector))
        return vectorTimesMatrix(r.value.floats, l.value.floats);
    if (hasFloats(l, kValueMatrix) && hasFloats(r, kValueMatrix))
        return matrixTimesMatrix(l.value.floats, r.value.floats);
    for (int kind : {kValueVector, kValuePixel}) {
        int n = valueFloatCount(kind);
        if (hasFloats(l, kind) && hasFloats(r, kind))
            return combine(kind, n, l.value.floats, r.value.floats, 0.0f, mul);
        if (hasFloats(l, kind) && r.kind == kValueScalar)
            return combine(kind, n, l.value.floats, nullptr, r.value.scalar, mul);
        if (l.kind == kValueScalar && hasFloats(r, kind))
            return combine(kind, n, r.value.floats, nullptr, l.value.scalar, mul);
    }
    return noValue();
}

ScriptValue valueAdd(ScriptValue l, ScriptValue r)
{
    return additive(l, r, [](float a, float b) { return a + b; });
}

ScriptValue valueSubtract(ScriptValue l, ScriptValue r)
{
    return additive(l, r, [](float a, float b) { return a - b; });
}

ScriptValue valueDivide(ScriptValue l, ScriptValue r)
{
    auto div = [](float a, float b) { return a / b; };  // float division: a zero divisor gives inf or NaN
    if (l.kind == kValueScalar && r.kind == kValueScalar) return scalarValue(l.value.scalar / r.value.scalar);
    for (int kind : {kValueVector, kValuePixel}) {
        int n = valueFloatCount(kind);
        if (hasFloats(l, kind) && hasFloats(r, kind))
            return combine(kind, n, l.value.floats, r.value.floats, 0.0f, div);
        if (hasFloats(l, kind) && r.kind == kValueScalar)
            return combine(kind, n, l.value.floats, nullptr, r.value.scalar, div);
        if (l.kind == kValueScalar && hasFloats(r, kind))
            return scalarFirst(kind, n, l.value.scalar, r.value.floats, div);
    }
    return noValue();
}

ScriptValue valueDot(ScriptValue l, ScriptValue r)
{
    if (hasFloats(l, kValueVector) && hasFloats(r, kValueVector)) {
        const float* a = l.value.floats;
        const float* b = r.value.floats;
        return scalarValue(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    }
    if (hasFloats(l, kValuePixel) && hasFloats(r, kValuePixel)) {
        const float* a = l.value.floats;
        const float* b = r.value.floats;
        return scalarValue(a[0] * b[0] + a[1] * b[1]);
    }
    return scalarValue(0.0f);
}

ScriptValue valueCross(ScriptValue l, ScriptValue r)
{
    if (hasFloats(l, kValueVector) && hasFloats(r, kValueVector)) {
        const float* a = l.value.floats;
        const float* b = r.value.floats;
        return newVectorValue(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
    }
    return newVectorValue(0.0f, 0.0f, 0.0f);
}

// ---- variables ----

namespace {

// Words of storage a structure variable holds, or -1 when unknown.
int storageWords(const ScriptVariable* v)
{
    if (v->type == kVarStruct) return v->count > 0 ? v->count / 4 : -1;
    if (v->type == kVarFloatArray || v->type == kVarIntArray)
        return v->count > 0 ? v->count * (v->rowLength > 0 ? v->rowLength : 1) : -1;
    return -1;
}

const ScriptStructDef* structOf(const ScriptFunction* f, const ScriptVariable* v)
{
    return f ? scriptStructDefinition(f, v) : nullptr;
}

const char* nameOf(const ScriptFunction* f) { return f ? f->name : nullptr; }

// Kind of the value a structure variable gives, from its declaration alone:
// the definition for vector, matrix and pixel, else the type of field
// `fieldIndex`. A parameter cell has its type and definition from the
// parameter list but storage only while it is called, so kind checks at
// compile time must not look at the storage.
int declaredStructKind(const ScriptFunction* f, const ScriptVariable* v, int fieldIndex)
{
    if (!v || v->type != kVarStruct) return kValueNone;
    if (v->structIndex == kStructVector) return kValueVector;
    if (v->structIndex == kStructMatrix) return kValueMatrix;
    if (v->structIndex == kStructPixel) return kValuePixel;
    const ScriptStructDef* def = structOf(f, v);
    if (!def || fieldIndex < 0 || fieldIndex >= def->fieldCount || fieldIndex >= kScriptFieldSlots) return kValueNone;
    switch (def->fieldTypes[fieldIndex]) {
    case 128: return kValueVector;
    case 129: return kValueMatrix;
    case 130: return kValuePixel;
    case 1:
    case 2: return kValueScalar;
    default: return kValueNone;
    }
}

}  // namespace

namespace {

// Value of element `element` (< 0: element 0) of a structure variable: the
// floats of a vector, matrix or pixel definition, else field `fieldIndex`.
// Word offsets are formed in 64 bits: a huge element of a variable whose
// element count is unset fails the storage check instead of overflowing.
inline ScriptValue structVariableValue(const ScriptFunction* f, const ScriptVariable* v, int element, int fieldIndex)
{
    const ScriptStructDef* def = structOf(f, v);
    float* const data = v->floatData;
    if (!data) return noValue();
    const int64_t e = element < 0 ? 0 : element;
    if (v->initialBytes > 0 && e >= v->initialBytes) {  // element count of a structure array
        reportIndexOutOfBounds(nameOf(f));
        return scalarValue(0.0f);
    }
    const int32_t bytes = v->count;  // storage of a structure; unset (<= 0): not checked
    const int structIndex = v->structIndex;
    int kind;
    int64_t at;
    if (structIndex == kStructVector || structIndex == kStructMatrix || structIndex == kStructPixel) {
        kind = structIndex == kStructVector ? kValueVector : structIndex == kStructMatrix ? kValueMatrix : kValuePixel;
        const int elementWords = def ? def->byteSize / 4 : valueFloatCount(kind);
        at = e * elementWords;
    } else {
        // (unsigned) folds fieldIndex < 0 into the slot bound
        if (!def || (unsigned)fieldIndex >= (unsigned)kScriptFieldSlots || fieldIndex >= def->fieldCount)
            return noValue();
        const int elementWords = def->byteSize / 4;
        at = e * elementWords + def->fieldOffsets[fieldIndex];
        const int t = def->fieldTypes[fieldIndex];
        if (t == 128) kind = kValueVector;
        else if (t == 129) kind = kValueMatrix;
        else if (t == 130) kind = kValuePixel;
        else if (t == 1 || t == 2) {
            if (bytes > 0 && at + 1 > bytes / 4) {
                reportIndexOutOfBounds(nameOf(f));
                return scalarValue(0.0f);
            }
            return scalarValue(t == 1 ? (float)v->intData[at] : data[at]);
        } else return noValue();
    }
    if (bytes > 0 && at + valueFloatCount(kind) > bytes / 4) {
        reportIndexOutOfBounds(nameOf(f));
        return scalarValue(0.0f);
    }
    return floatsValue(kind, data + at);
}

}  // namespace

ScriptValue valueFromVariable(const ScriptFunction* f, const ScriptVariable* v, int element, int fieldIndex)
{
    if (!v) return noValue();
    switch (v->type) {
    case kVarInt: return scalarValue((float)v->intValue);
    case kVarFloat: return scalarValue(v->floatValue);
    case kVarIntArray:
    case kVarFloatArray: {
        if (element < 0) element = 0;
        int words = storageWords(v);
        bool stored = v->type == kVarIntArray ? v->intData != nullptr : v->floatData != nullptr;
        if (!stored || words < 0 || element >= words) {
            reportIndexOutOfBounds(nameOf(f));
            return scalarValue(0.0f);
        }
        return scalarValue(v->type == kVarIntArray ? (float)v->intData[element] : v->floatData[element]);
    }
    case kVarStruct: return structVariableValue(f, v, element, fieldIndex);
    default: return noValue();
    }
}

int storeValueScalar(ScriptVariable* v, ScriptValue value)
{
    if (!v || value.kind != kValueScalar) return 0;
    v->floatValue = value.value.scalar;
    float s = value.value.scalar;
    v->intValue =
        (s >= -2147483648.0f && s < 2147483648.0f) ? (int32_t)s : INT32_MIN;  // truncation; out of range or NaN
    return 1;
}

namespace {

// Copies n floats, reading all of them before writing any, so a source that
// overlaps the destination behaves as with memmove. The value sizes are
// copied through a local buffer of fixed size (no library call).
inline void moveFloats(float* to, const float* from, int n)
{
    switch (n) {
    case 3: {
        float t[3];
        std::memcpy(t, from, sizeof t);
        std::memcpy(to, t, sizeof t);
        return;
    }
    case 2: {
        float t[2];
        std::memcpy(t, from, sizeof t);
        std::memcpy(to, t, sizeof t);
        return;
    }
    case 16: {
        float t[16];
        std::memcpy(t, from, sizeof t);
        std::memcpy(to, t, sizeof t);
        return;
    }
    default: std::memmove(to, from, (size_t)n * sizeof(float)); return;
    }
}

// Stores n floats of a vector, matrix or pixel value at word `at` of the
// variable's storage (at most the value's own floats).
inline int storeFloats(ScriptVariable* v, int64_t at, int n, ScriptValue value, const char* where)
{
    if (!v || !v->floatData || n <= 0 || value.kind == kValueScalar || value.kind == kValueNone || !value.value.floats)
        return 0;
    if (valueFloatCount(value.kind) < n) n = valueFloatCount(value.kind);  // never read past the value
    const int64_t words = storageWords(v);
    if (at < 0 || (words >= 0 && at + n > words)) {
        reportIndexOutOfBounds(where);
        return 0;
    }
    moveFloats(v->floatData + at, value.value.floats, n);
    return 1;
}

}  // namespace

int storeValueFloats(ScriptVariable* v, int elementWords, int fieldWords, ScriptValue value)
{
    if (!v) return 0;
    return storeFloats(v, (int64_t)elementWords + fieldWords, valueFloatCount(value.kind), value, v->name);
}

int storeValueParamStruct(ScriptVariable* cell, ScriptValue value)
{
    if (!cell) return 0;
    int n = (value.kind == kValueMatrix && cell->structIndex == kStructMatrix) ? 16 : 3;
    return storeFloats(cell, 0, n, value, cell->name);
}

int storeValueParamPixel(ScriptVariable* cell, ScriptValue value)
{
    if (!cell) return 0;
    return storeFloats(cell, 0, 2, value, cell->name);
}

// ---- structure-value trees ----

namespace {

float defaultScalar(ScriptFunction*, ScriptExprNode* node)
{
    if (!node) return 0.0f;
    if (node->floatCell) return *node->floatCell;
    if (node->intCell) return (float)*node->intCell;
    if (node->kind == EXPR_INT_LITERAL) return (float)node->index;
    if (node->kind == EXPR_FLOAT_LITERAL) return node->floatLiteral;
    return 0.0f;
}

ValueScalarEvaluator scalarEvaluator = defaultScalar;

// What the installed evaluator is known to give for the index shapes that
// are read here directly: an int cell without a float cell is (float) of the
// cell for both the default and the tree evaluator; the tree evaluator reads
// an int variable leaf without cells from the variable's table.
bool evaluatorReadsIntCells = true;
bool evaluatorReadsIntLeaves = false;

}  // namespace

bool valueIndexIntReads = false;

namespace {

// Floats of the vector, matrix or pixel field that starts at word `offset` of
// a definition; 0 when none starts there.
int structFieldFloatsAt(const ScriptStructDef* def, int offset)
{
    if (!def) return 0;
    for (int i = 0; i < def->fieldCount && i < kScriptFieldSlots; ++i) {
        if (def->fieldOffsets[i] != offset) continue;
        switch (def->fieldTypes[i]) {
        case 128: return 3;
        case 129: return 16;
        case 130: return 2;
        default: break;
        }
    }
    return 0;
}

// Truncated float index: NaN and values outside int range give -1, out of
// every range.
inline int floatIndex(float x) { return (x > -2147483648.0f && x < 2147483648.0f) ? (int)x : -1; }

// The same for the float of an int: an int of at most 2^24 in magnitude is
// exact as a float, so it is its own index.
inline int intIndex(int32_t x) { return (x >= -16777216 && x <= 16777216) ? x : floatIndex((float)x); }

// Truncated float index of a tree; 0 without one. The common shapes (an int
// cell, an int variable leaf) are read directly, exactly as the installed
// evaluator would read them.
inline int indexOf(ScriptFunction* f, ScriptExprNode* node)
{
    if (!node) return 0;
    if (!node->floatCell) {
        if (node->intCell) {
            if (evaluatorReadsIntCells) return intIndex(*node->intCell);
        } else if (evaluatorReadsIntLeaves && f) {
            const ScriptVariable* v;
            switch (node->kind) {
            case EXPR_INT_LOCAL: v = scriptTableVariable(f, 'V', node->index); break;
            case EXPR_INT_GLOBAL: v = scriptTableVariable(f, 'G', node->index); break;
            case EXPR_INT_PARAM: v = scriptTableVariable(f, 'P', node->index); break;
            default: return floatIndex(scalarEvaluator(f, node));
            }
            return v ? intIndex(v->intValue) : 0;  // no variable: the evaluator's 0
        }
    }
    return floatIndex(scalarEvaluator(f, node));
}

// Variable of a leaf: slot 0 local, 1 global, 2 parameter.
inline ScriptVariable* leafVariable(ScriptFunction* f, int slot, int index)
{
    if (!f) return nullptr;
    const unsigned u = (unsigned)index;  // a negative index is above every bound
    switch (slot) {
    case 0:
        return f->locals && u < (unsigned)kScriptMaxVariables && index < f->localCount ? &f->locals[index] : nullptr;
    case 1:
        return f->globalsRef && u < (unsigned)kScriptMaxVariables && index < f->globalCountSeen ? &f->globalsRef[index]
                                                                                                : nullptr;
    case 2: return u < (unsigned)kScriptMaxParams && index < f->paramCount ? &f->params[index] : nullptr;
    default: return nullptr;
    }
}

// Scalar element `e` of an int or float array variable.
ScriptValue arrayElement(ScriptFunction* f, ScriptVariable* v, int e, bool isFloat)
{
    if (!v || v->type != (isFloat ? kVarFloatArray : kVarIntArray)) return scalarValue(0.0f);
    if (e < 0) {
        reportIndexOutOfBounds(nameOf(f));
        return scalarValue(0.0f);
    }
    return valueFromVariable(f, v, e, 0);
}

// Element of an array field of a structure (STRUCT_EXPR_ARRAY_FIELD_LOCAL to _PARAM).
ScriptValue structArrayField(ScriptFunction* f, ScriptExprNode* node, ScriptVariable* v)
{
    if (!v || v->type != kVarStruct || !v->floatData) return scalarValue(0.0f);
    const ScriptStructDef* def = structOf(f, v);
    int field = node->fieldIndex;
    if (!def || field < 0 || field >= def->fieldCount || field >= kScriptFieldSlots) return scalarValue(0.0f);
    int type = def->fieldTypes[field];
    if (type != kVarIntArray && type != kVarFloatArray) return scalarValue(0.0f);
    int element = node->link ? indexOf(f, node->link) : 0;
    int inner = indexOf(f, node->elementIndex);
    const int64_t words = storageWords(v);
    const int64_t at = (int64_t)element * (def->byteSize / 4) + def->fieldOffsets[field] + inner;  // no overflow
    bool outside = element < 0 || (v->initialBytes > 0 && element >= v->initialBytes) || inner < 0 ||
                   (def->fieldCounts[field] > 0 && inner >= def->fieldCounts[field]) || (words >= 0 && at >= words);
    if (outside) {
        reportIndexOutOfBounds(nameOf(f));
        return scalarValue(0.0f);
    }
    return scalarValue(type == kVarIntArray ? (float)v->intData[at] : v->floatData[at]);
}

template <bool Probe>
ScriptValue leafValue(ScriptFunction* f, ScriptExprNode* node);
template <bool Probe>
[[gnu::noinline]] ScriptValue otherLeafValue(ScriptFunction* f, ScriptExprNode* node);

inline ScriptValue applyOp(int kind, ScriptValue l, ScriptValue r)
{
    switch (kind) {
    case STRUCT_EXPR_PRODUCT: return valueMultiply(l, r);
    case STRUCT_EXPR_SUM:
        if (hasFloats(l, kValueVector) && hasFloats(r, kValueVector)) {  // the common sum, as valueAdd gives it
            float* o = takeFloats(3);
            if (!o) return noValue();
            const float* a = l.value.floats;
            const float* b = r.value.floats;
            const float x = a[0] + b[0], y = a[1] + b[1], z = a[2] + b[2];
            o[0] = x;
            o[1] = y;
            o[2] = z;
            return floatsValue(kValueVector, o);
        }
        return valueAdd(l, r);
    case STRUCT_EXPR_DOT: return valueDot(l, r);
    case STRUCT_EXPR_CROSS: return valueCross(l, r);
    case STRUCT_EXPR_QUOTIENT: return valueDivide(l, r);
    default: return noValue();
    }
}

template <bool Probe>
ScriptValue walk(ScriptFunction* f, ScriptExprNode* node, int depth);
template <bool Probe>
ScriptValue nodeValue(ScriptFunction* f, ScriptExprNode* node, int depth);

// Difference chain: first - a - b ... (- c + d ends it).
template <bool Probe>
ScriptValue walkChain(ScriptFunction* f, ScriptExprNode* root, int depth)
{
    ScriptValue value;
    if (!root->left || root->left->kind == kExprKindUnset)
        value = Probe ? kindProbeValue(kValueVector) : newVectorValue(0, 0, 0);
    else value = walk<Probe>(f, root->left, depth + 1);
    ScriptExprNode* node = root;
    while (value.kind != kValueNone) {
        ScriptExprNode* c = node->link;
        if (!c) return valueSubtract(value, walk<Probe>(f, node->right, depth + 1));
        if (c->kind == EXPR_SUM) {
            ScriptValue s = valueSubtract(value, walk<Probe>(f, c->left, depth + 1));
            return valueAdd(s, walk<Probe>(f, c->right, depth + 1));
        }
        value = valueSubtract(value, walk<Probe>(f, c->left, depth + 1));
        node = c;
    }
    return value;
}

constexpr int kMaxValueDepth = 4096;  // deeper trees give no value instead of exhausting the stack

// Probe: the kind check, which reads no variable and evaluates no index.
template <bool Probe>
ScriptValue walk(ScriptFunction* f, ScriptExprNode* node, int depth)
{
    if (!node || depth > kMaxValueDepth) return noValue();
    switch (node->kind) {
    case STRUCT_EXPR_PRODUCT:
    case STRUCT_EXPR_SUM:
    case STRUCT_EXPR_DOT:
    case STRUCT_EXPR_CROSS:
    case STRUCT_EXPR_QUOTIENT: {
        ScriptValue r = nodeValue<Probe>(f, node->right, depth + 1);  // right first, then left
        ScriptValue l = nodeValue<Probe>(f, node->left, depth + 1);
        return applyOp(node->kind, l, r);
    }
    case STRUCT_EXPR_CHAIN: return walkChain<Probe>(f, node, depth);
    case STRUCT_EXPR_SCALAR: return Probe ? scalarValue(0.0f) : scalarValue(evalValueScalar(f, node->right));
    default: return leafValue<Probe>(f, node);
    }
}

// The leaves of most vector statements: an element of a structure array
// (29 to 31) and a vector, matrix or pixel variable (32 to 35, 37, 38).
template <int Slot>
[[gnu::noinline]] ScriptValue structElementLeaf(ScriptFunction* f, ScriptExprNode* node)
{
    ScriptVariable* v = leafVariable(f, Slot, node->index);
    if (!v || v->type != kVarStruct) return noValue();
    const int e = indexOf(f, node->link);
    if (e < 0) {
        reportIndexOutOfBounds(nameOf(f));
        return scalarValue(0.0f);
    }
    return structVariableValue(f, v, e, node->fieldIndex);
}

template <int Kind, int Slot>
inline ScriptValue floatsVariableLeaf(ScriptFunction* f, ScriptExprNode* node)
{
    ScriptVariable* v = leafVariable(f, Slot, node->index);
    if (!v || !v->floatData) return noValue();
    const int words = storageWords(v);
    if (words >= 0 && words < valueFloatCount(Kind)) return noValue();
    return floatsValue(Kind, v->floatData);
}

// A common leaf read in place; any other node goes to `other`.
template <typename Other>
[[gnu::always_inline]] inline ScriptValue commonLeafOr(ScriptFunction* f, ScriptExprNode* node, Other other)
{
    switch (node->kind) {
    case STRUCT_EXPR_STRUCT_ELEMENT_LOCAL: return structElementLeaf<0>(f, node);
    case STRUCT_EXPR_STRUCT_ELEMENT_GLOBAL: return structElementLeaf<1>(f, node);
    case STRUCT_EXPR_STRUCT_ELEMENT_PARAM: return structElementLeaf<2>(f, node);
    case STRUCT_EXPR_VECTOR_LOCAL: return floatsVariableLeaf<kValueVector, 0>(f, node);
    case STRUCT_EXPR_VECTOR_GLOBAL: return floatsVariableLeaf<kValueVector, 1>(f, node);
    case STRUCT_EXPR_MATRIX_LOCAL: return floatsVariableLeaf<kValueMatrix, 0>(f, node);
    case STRUCT_EXPR_MATRIX_GLOBAL: return floatsVariableLeaf<kValueMatrix, 1>(f, node);
    case STRUCT_EXPR_PIXEL_LOCAL: return floatsVariableLeaf<kValuePixel, 0>(f, node);
    case STRUCT_EXPR_PIXEL_GLOBAL: return floatsVariableLeaf<kValuePixel, 1>(f, node);
    default: return other();
    }
}

// Value of a node: a common leaf read in place, anything else walked. A kind
// check always walks (its leaves read no variables).
template <bool Probe>
[[gnu::always_inline]] inline ScriptValue nodeValue(ScriptFunction* f, ScriptExprNode* node, int depth)
{
    if constexpr (!Probe) {
        if (node && depth <= kMaxValueDepth) return commonLeafOr(f, node, [&] { return walk<Probe>(f, node, depth); });
    }
    return walk<Probe>(f, node, depth);
}

template <bool Probe>
inline ScriptValue leafValue(ScriptFunction* f, ScriptExprNode* node)
{
    if constexpr (!Probe) return commonLeafOr(f, node, [&] { return otherLeafValue<Probe>(f, node); });
    return otherLeafValue<Probe>(f, node);
}

template <bool Probe>
ScriptValue otherLeafValue(ScriptFunction* f, ScriptExprNode* node)
{
    int k = node->kind;
    if (k > STRUCT_EXPR_PIXEL_GLOBAL) return noValue();
    if constexpr (Probe) {
        if ((k >= STRUCT_EXPR_BINDING && k <= STRUCT_EXPR_FLOAT_ELEMENT_PARAM) ||
            (k >= STRUCT_EXPR_ARRAY_FIELD_LOCAL && k <= STRUCT_EXPR_ARRAY_FIELD_PARAM))
            return scalarValue(0.0f);
    }
    switch (k) {
    case STRUCT_EXPR_OTHER_LOCAL:
    case STRUCT_EXPR_OTHER_GLOBAL:
    case STRUCT_EXPR_OTHER_PARAM: {
        ScriptVariable* v = leafVariable(f, k - STRUCT_EXPR_OTHER_LOCAL, node->index);
        if (!v) return noValue();
        if constexpr (Probe) {
            if (v->type != kVarStruct) return scalarValue(0.0f);
            return kindProbeValue(declaredStructKind(f, v, node->fieldIndex));
        }
        int e = node->link ? indexOf(f, node->link) : -1;
        if (v->type == kVarStruct && e < 0) e = 0;
        return valueFromVariable(f, v, e, node->fieldIndex);
    }
    case STRUCT_EXPR_BINDING:
    case STRUCT_EXPR_EXTRA: return scalarValue(0.0f);  // binding-table and extra words: read by the scalar evaluator
    case STRUCT_EXPR_INT_LOCAL:
    case STRUCT_EXPR_INT_GLOBAL:
    case STRUCT_EXPR_INT_PARAM: {
        ScriptVariable* v = leafVariable(f, k - STRUCT_EXPR_INT_LOCAL, node->index);
        return scalarValue(v ? (float)v->intValue : 0.0f);
    }
    case STRUCT_EXPR_FLOAT_LOCAL:
    case STRUCT_EXPR_FLOAT_GLOBAL:
    case STRUCT_EXPR_FLOAT_PARAM: {
        ScriptVariable* v = leafVariable(f, k - STRUCT_EXPR_FLOAT_LOCAL, node->index);
        return scalarValue(v ? v->floatValue : 0.0f);
    }
    case STRUCT_EXPR_INT_ELEMENT_LOCAL:
    case STRUCT_EXPR_INT_ELEMENT_GLOBAL:
    case STRUCT_EXPR_INT_ELEMENT_PARAM:
        return arrayElement(f, leafVariable(f, k - STRUCT_EXPR_INT_ELEMENT_LOCAL, node->index), indexOf(f, node->link),
                            false);
    case STRUCT_EXPR_FLOAT_ELEMENT_LOCAL:
    case STRUCT_EXPR_FLOAT_ELEMENT_GLOBAL:
    case STRUCT_EXPR_FLOAT_ELEMENT_PARAM:
        return arrayElement(f, leafVariable(f, k - STRUCT_EXPR_FLOAT_ELEMENT_LOCAL, node->index),
                            indexOf(f, node->link), true);
    case STRUCT_EXPR_STRUCT_LOCAL:
    case STRUCT_EXPR_STRUCT_GLOBAL:
    case STRUCT_EXPR_STRUCT_PARAM:
    case STRUCT_EXPR_STRUCT_ELEMENT_LOCAL:
    case STRUCT_EXPR_STRUCT_ELEMENT_GLOBAL:
    case STRUCT_EXPR_STRUCT_ELEMENT_PARAM: {
        int slot = (k - STRUCT_EXPR_STRUCT_LOCAL) % 3;
        ScriptVariable* v = leafVariable(f, slot, node->index);
        if (!v || v->type != kVarStruct) return noValue();
        if constexpr (Probe) return kindProbeValue(declaredStructKind(f, v, node->fieldIndex));
        int e = k >= STRUCT_EXPR_STRUCT_ELEMENT_LOCAL ? indexOf(f, node->link) : 0;
        if (e < 0) {
            reportIndexOutOfBounds(nameOf(f));
            return scalarValue(0.0f);
        }
        return structVariableValue(f, v, e, node->fieldIndex);  // v is a structure
    }
    case STRUCT_EXPR_ARRAY_FIELD_LOCAL:
    case STRUCT_EXPR_ARRAY_FIELD_GLOBAL:
    case STRUCT_EXPR_ARRAY_FIELD_PARAM:
        return structArrayField(f, node, leafVariable(f, k - STRUCT_EXPR_ARRAY_FIELD_LOCAL, node->index));
    case STRUCT_EXPR_VECTOR_LOCAL:
    case STRUCT_EXPR_VECTOR_GLOBAL:
    case STRUCT_EXPR_MATRIX_LOCAL:
    case STRUCT_EXPR_MATRIX_GLOBAL:
    case STRUCT_EXPR_PIXEL_LOCAL:
    case STRUCT_EXPR_PIXEL_GLOBAL: {
        int kind = k <= STRUCT_EXPR_VECTOR_GLOBAL   ? kValueVector
                   : k <= STRUCT_EXPR_MATRIX_GLOBAL ? kValueMatrix
                                                    : kValuePixel;
        if constexpr (Probe) return kindProbeValue(kind);
        int slot = k <= STRUCT_EXPR_VECTOR_GLOBAL   ? k - STRUCT_EXPR_VECTOR_LOCAL
                   : k <= STRUCT_EXPR_MATRIX_GLOBAL ? k - STRUCT_EXPR_MATRIX_LOCAL
                                                    : k - STRUCT_EXPR_PIXEL_LOCAL;
        ScriptVariable* v = leafVariable(f, slot, node->index);
        if (!v || !v->floatData) return noValue();
        const int words = storageWords(v);
        if (words >= 0 && words < valueFloatCount(kind)) return noValue();
        return floatsValue(kind, v->floatData);
    }
    default: return noValue();
    }
}

}  // namespace

void setValueScalarEvaluator(ValueScalarEvaluator evaluator)
{
    scalarEvaluator = evaluator ? evaluator : defaultScalar;
    evaluatorReadsIntCells = scalarEvaluator == defaultScalar || scalarEvaluator == evalExprFloat;
    evaluatorReadsIntLeaves = scalarEvaluator == evalExprFloat;
    valueIndexIntReads = evaluatorReadsIntCells && evaluatorReadsIntLeaves;
}

float evalValueScalar(ScriptFunction* function, ScriptExprNode* node) { return scalarEvaluator(function, node); }

ScriptValue evalValue(ScriptFunction* function, ScriptExprNode* node) { return walk<false>(function, node, 0); }

int checkValueKind(ScriptFunction* function, ScriptExprNode* node)
{
    if (!node) return kValueNone;
    int used = valuePool.used;                      // the probe's pool space is given back, so a check in the
    int kind = walk<true>(function, node, 0).kind;  // middle of a vector statement leaves its values alone
    valuePool.used = used;
    return kind;
}

namespace {

// Value of a statement's tree (as walking it from depth 0): a common leaf, or
// an operation on two nodes, without a walk of the root.
inline ScriptValue rootValue(ScriptFunction* f, ScriptExprNode* node)
{
    if (!node) return noValue();
    return commonLeafOr(f, node, [&] {
        const int k = node->kind;
        if (k == 0 || k == 1 || k == 3 || k == 4 || k == 36) {
            ScriptValue r = nodeValue<false>(f, node->right, 1);  // right first, then left
            ScriptValue l = nodeValue<false>(f, node->left, 1);
            return applyOp(k, l, r);
        }
        return walk<false>(f, node, 0);
    });
}

// Floats of a value at word `at` of a vector, matrix or pixel variable (as
// storeValueFloats).
inline void storeValueFloatsAt(ScriptVariable* v, int64_t at, ScriptValue value)
{
    if (v) storeFloats(v, at, valueFloatCount(value.kind), value, v->name);
}

// A vector, matrix or pixel variable (`field` words in) and an element of a
// structure array; a value of another kind than the target's has other
// floats and is not stored.
template <int Want, int Slot>
inline void storeIntoVariable(ScriptFunction* f, ScriptExprNode* target, ScriptValue value)
{
    if (value.kind != Want) return;
    storeValueFloatsAt(leafVariable(f, Slot, target->index), target->fieldIndex, value);
}

template <int Want, int Slot>
inline void storeIntoElement(ScriptFunction* f, ScriptExprNode* target, ScriptValue value)
{
    if (value.kind != Want) return;
    ScriptVariable* v = leafVariable(f, Slot, target->index);
    const ScriptStructDef* def = v ? structOf(f, v) : nullptr;
    const int e = target->link ? indexOf(f, target->link) : 0;  // evaluated with or without a variable
    if (e < 0 || (v && v->initialBytes > 0 && e >= v->initialBytes)) {
        reportIndexOutOfBounds(nameOf(f));
        return;
    }
    const int64_t elementWords = def ? (int64_t)e * (def->byteSize / 4) : 0;
    storeValueFloatsAt(v, elementWords + target->fieldIndex, value);
}

inline void storeInto(ScriptFunction* f, ScriptExprNode* target, ScriptValue value)
{
    if (!f || !target) return;
    const int k = target->kind;
    const int field = target->fieldIndex;
    switch (k) {
    case STRUCT_TARGET_SCALAR_LOCAL:
    case STRUCT_TARGET_SCALAR_GLOBAL:
        storeValueScalar(leafVariable(f, k == STRUCT_TARGET_SCALAR_LOCAL ? 0 : 1, target->index), value);
        return;
    case STRUCT_TARGET_SCALAR_PARAM: storeValueScalar(leafVariable(f, 2, target->index), value); return;
    case STRUCT_TARGET_VECTOR_LOCAL: storeIntoVariable<kValueVector, 0>(f, target, value); return;
    case STRUCT_TARGET_VECTOR_GLOBAL: storeIntoVariable<kValueVector, 1>(f, target, value); return;
    case STRUCT_TARGET_MATRIX_LOCAL: storeIntoVariable<kValueMatrix, 0>(f, target, value); return;
    case STRUCT_TARGET_MATRIX_GLOBAL: storeIntoVariable<kValueMatrix, 1>(f, target, value); return;
    case STRUCT_TARGET_PIXEL_LOCAL: storeIntoVariable<kValuePixel, 0>(f, target, value); return;
    case STRUCT_TARGET_PIXEL_GLOBAL: storeIntoVariable<kValuePixel, 1>(f, target, value); return;
    case STRUCT_TARGET_VECTOR_ELEMENT_LOCAL: storeIntoElement<kValueVector, 0>(f, target, value); return;
    case STRUCT_TARGET_VECTOR_ELEMENT_GLOBAL: storeIntoElement<kValueVector, 1>(f, target, value); return;
    case STRUCT_TARGET_MATRIX_ELEMENT_LOCAL: storeIntoElement<kValueMatrix, 0>(f, target, value); return;
    case STRUCT_TARGET_MATRIX_ELEMENT_GLOBAL: storeIntoElement<kValueMatrix, 1>(f, target, value); return;
    case STRUCT_TARGET_PIXEL_ELEMENT_LOCAL: storeIntoElement<kValuePixel, 0>(f, target, value); return;
    case STRUCT_TARGET_PIXEL_ELEMENT_GLOBAL: storeIntoElement<kValuePixel, 1>(f, target, value); return;
    case STRUCT_TARGET_STRUCT_PARAM:
    case STRUCT_TARGET_PIXEL_PARAM: {
        ScriptVariable* cell = leafVariable(f, 2, target->index);
        if (cell && cell->structIndex > kStructPixel) {  // a field of a quaternion or user structure
            int n = structFieldFloatsAt(structOf(f, cell), field);
            if (n > 0) {
                storeFloats(cell, field, n, value, cell->name);
                return;
            }
        }
        if (k == STRUCT_TARGET_STRUCT_PARAM) storeValueParamStruct(cell, value);
        else storeValueParamPixel(cell, value);
        return;
    }
    default: return;
    }
}

}  // namespace

void storeValue(ScriptFunction* f, ScriptExprNode* target, ScriptValue value) { storeInto(f, target, value); }

void runValueStatement(ScriptFunction* function, ScriptExprNode* value, ScriptExprNode* target)
{
    valuePool.used = 0;
    storeInto(function, target, rootValue(function, value));
}

void installValueKindCheck()
{
    ExprTreeHooks hooks = exprTreeHooks();
    hooks.checkValueKind = checkValueKind;
    hooks.resetValuePool = resetValuePool;
    setExprTreeHooks(hooks);
}
