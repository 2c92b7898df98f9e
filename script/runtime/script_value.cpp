// Values of vector, pixel and matrix expressions: the per-thread scratch pool
// and the operations by kind pair.
#include "script/runtime/script_value.h"

#include <cstring>

#include "script/compiler/script_machine.h"
#include "script/runtime/run_error.h"

namespace {

struct ValuePool {
    float floats[kValuePoolFloats];
    int used;
};
thread_local ValuePool valuePool;  // one pool per thread that runs script code

inline bool hasFloats(const ScriptValue& v, int kind)
{
    return v.kind == kind && v.value.floats != nullptr;
}

// Index of element arc (1-based row r, column c) in the script's matrix layout.
constexpr int at(int r, int c) { return (c - 1) * 4 + (r - 1); }

ScriptValue vectorTimesMatrix(const float* v, const float* m)
{
    float* o = valuePoolTake(3);
    if (!o) return noValue();
    float x = v[0], y = v[1], z = v[2];  // read first: v may be anything in the pool
    o[0] = m[at(1, 1)] * x + m[at(2, 1)] * y + m[at(3, 1)] * z + m[at(4, 1)];
    o[1] = m[at(1, 2)] * x + m[at(2, 2)] * y + m[at(3, 2)] * z + m[at(4, 2)];
    o[2] = m[at(1, 3)] * x + m[at(2, 3)] * y + m[at(3, 3)] * z + m[at(4, 3)];
    return floatsValue(kValueVector, o);
}

ScriptValue matrixTimesMatrix(const float* a, const float* b)
{
    float* o = valuePoolTake(16);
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
    float* o = valuePoolTake(n);
    if (!o) return noValue();
    for (int i = 0; i < n; ++i) o[i] = op(a[i], b ? b[i] : bs);
    return floatsValue(kind, o);
}

template <typename Op>
ScriptValue scalarFirst(int kind, int n, float s, const float* b, Op op)
{
    float* o = valuePoolTake(n);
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

float* valuePoolTake(int count)
{
    if (count <= 0 || valuePool.used > kValuePoolFloats - count) return nullptr;  // full: no value
    float* p = valuePool.floats + valuePool.used;
    valuePool.used += count;
    return p;
}

int valueFloatCount(int kind)
{
    switch (kind) {
    case kValueVector: return 3;
    case kValueMatrix: return 16;
    case kValuePixel: return 2;
    default: return 0;
    }
}

ScriptValue noValue()
{
    ScriptValue v;
    v.kind = kValueNone;
    v.value.floats = nullptr;
    return v;
}

ScriptValue scalarValue(float s)
{
    ScriptValue v;
    v.kind = kValueScalar;
    v.value.scalar = s;
    return v;
}

ScriptValue floatsValue(int kind, float* floats)
{
    ScriptValue v;
    v.kind = (uint8_t)kind;
    v.value.floats = floats;
    return v;
}

ScriptValue newVectorValue(float x, float y, float z)
{
    float* o = valuePoolTake(3);
    if (!o) return noValue();
    o[0] = x;
    o[1] = y;
    o[2] = z;
    return floatsValue(kValueVector, o);
}

ScriptValue newPixelValue(float x, float y)
{
    float* o = valuePoolTake(2);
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
    if (hasFloats(l, kValueVector) && hasFloats(r, kValueMatrix)) return vectorTimesMatrix(l.value.floats, r.value.floats);
    if (hasFloats(l, kValueMatrix) && hasFloats(r, kValueVector)) return vectorTimesMatrix(r.value.floats, l.value.floats);
    if (hasFloats(l, kValueMatrix) && hasFloats(r, kValueMatrix)) return matrixTimesMatrix(l.value.floats, r.value.floats);
    for (int kind : {kValueVector, kValuePixel}) {
        int n = valueFloatCount(kind);
        if (hasFloats(l, kind) && hasFloats(r, kind)) return combine(kind, n, l.value.floats, r.value.floats, 0.0f, mul);
        if (hasFloats(l, kind) && r.kind == kValueScalar) return combine(kind, n, l.value.floats, nullptr, r.value.scalar, mul);
        if (l.kind == kValueScalar && hasFloats(r, kind)) return combine(kind, n, r.value.floats, nullptr, l.value.scalar, mul);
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
        if (hasFloats(l, kind) && hasFloats(r, kind)) return combine(kind, n, l.value.floats, r.value.floats, 0.0f, div);
        if (hasFloats(l, kind) && r.kind == kValueScalar) return combine(kind, n, l.value.floats, nullptr, r.value.scalar, div);
        if (l.kind == kValueScalar && hasFloats(r, kind)) return scalarFirst(kind, n, l.value.scalar, r.value.floats, div);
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
    if (!f || !f->structDefsRef || v->structIndex < 0 || v->structIndex >= kScriptMaxStructs) return nullptr;
    if (f->structCountRef && v->structIndex >= *f->structCountRef) return nullptr;
    return &f->structDefsRef[v->structIndex];
}

const char* nameOf(const ScriptFunction* f) { return f ? f->name : nullptr; }

}  // namespace

ScriptValue valueFromVariable(const ScriptFunction* f, const ScriptVariable* v, int element, int fieldIndex)
{
    if (!v) return noValue();
    switch (v->type) {
    case kVarInt:
        return scalarValue((float)v->intValue);
    case kVarFloat:
        return scalarValue(v->floatValue);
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
    case kVarStruct: {
        const ScriptStructDef* def = structOf(f, v);
        if (!v->floatData) return noValue();
        int e = element < 0 ? 0 : element;
        int builtinKind = v->structIndex == kStructVector ? kValueVector
                          : v->structIndex == kStructMatrix ? kValueMatrix
                          : v->structIndex == kStructPixel  ? kValuePixel
                                                            : kValueNone;
        int elementWords = def ? def->byteSize / 4 : valueFloatCount(builtinKind);
        int words = storageWords(v);
        if (v->initialBytes > 0 && e >= v->initialBytes) {  // element count of a structure array
            reportIndexOutOfBounds(nameOf(f));
            return scalarValue(0.0f);
        }
        int base = e * elementWords;
        int kind = builtinKind;
        int offset = 0;
        if (kind == kValueNone) {
            if (!def || fieldIndex < 0 || fieldIndex >= def->fieldCount || fieldIndex >= kScriptFieldSlots) return noValue();
            offset = def->fieldOffsets[fieldIndex];
            int t = def->fieldTypes[fieldIndex];
            if (t == 128) kind = kValueVector;
            else if (t == 129) kind = kValueMatrix;
            else if (t == 130) kind = kValuePixel;
            else if (t == 1 || t == 2) {
                if (words >= 0 && base + offset + 1 > words) {
                    reportIndexOutOfBounds(nameOf(f));
                    return scalarValue(0.0f);
                }
                return scalarValue(t == 1 ? (float)v->intData[base + offset] : v->floatData[base + offset]);
            } else
                return noValue();
        }
        if (words >= 0 && base + offset + valueFloatCount(kind) > words) {
            reportIndexOutOfBounds(nameOf(f));
            return scalarValue(0.0f);
        }
        return floatsValue(kind, v->floatData + base + offset);
    }
    default:
        return noValue();
    }
}

int storeValueScalar(ScriptVariable* v, ScriptValue value)
{
    if (!v || value.kind != kValueScalar) return 0;
    v->floatValue = value.value.scalar;
    float s = value.value.scalar;
    v->intValue = (s >= -2147483648.0f && s < 2147483648.0f) ? (int32_t)s : INT32_MIN;  // truncation; out of range or NaN
    return 1;
}

static int storeFloats(ScriptVariable* v, int at, int n, ScriptValue value, const char* where)
{
    if (!v || !v->floatData || n <= 0 || value.kind == kValueScalar || value.kind == kValueNone || !value.value.floats)
        return 0;
    if (valueFloatCount(value.kind) < n) n = valueFloatCount(value.kind);  // never read past the value
    int words = storageWords(v);
    if (at < 0 || (words >= 0 && at + n > words)) {
        reportIndexOutOfBounds(where);
        return 0;
    }
    std::memmove(v->floatData + at, value.value.floats, (size_t)n * sizeof(float));
    return 1;
}

int storeValueFloats(ScriptVariable* v, int elementWords, int fieldWords, ScriptValue value)
{
    if (!v) return 0;
    return storeFloats(v, elementWords + fieldWords, valueFloatCount(value.kind), value, v->name);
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
