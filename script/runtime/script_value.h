// Values of vector, pixel and matrix expressions, the scratch pool their
// intermediate results live in, and the operations on them.
#pragma once

#include <cstdint>

struct ScriptFunction;
struct ScriptVariable;
struct ScriptExprNode;

// Kinds of a value. Matrix floats are in the order of the script's matrix
// fields a11, a21, a31, a41, a12, ... a44 (arc: row r, column c), which is the
// transpose of the engine's Matrix4 layout.
enum ScriptValueKind : uint8_t {
    kValueVector = 0,  // 3 floats x, y, z
    kValueMatrix = 1,  // 16 floats
    kValueScalar = 2,  // the float itself
    kValuePixel = 3,   // 2 floats x, y
    kValueNone = 255,
};

struct ScriptValue {
    uint8_t kind;
    union {
        float* floats;  // vector, matrix, pixel: in the pool or in a variable's storage
        float scalar;   // scalar
    } value;
};

// Scratch pool: 1,024 floats per thread (parallel functions and script
// threads each get their own). Reset at the start of every vector statement
// and before every kind check; values that point into it die with the reset.
constexpr int kValuePoolFloats = 1024;
void resetValuePool();
int valuePoolUsed();
// The next `count` free floats, or null when the pool has no room left (the
// operation then gives no value; nothing is written past the pool).
float* valuePoolTake(int count);

// Floats of one value of a kind: 3, 16, 0, 2; 0 for no value.
constexpr int valueFloatCount(int kind)
{
    return kind == kValueVector ? 3 : kind == kValueMatrix ? 16 : kind == kValuePixel ? 2 : 0;
}

// Constructors.
inline ScriptValue noValue()
{
    ScriptValue v;
    v.kind = kValueNone;
    v.value.floats = nullptr;
    return v;
}
inline ScriptValue scalarValue(float s)
{
    ScriptValue v;
    v.kind = kValueScalar;
    v.value.scalar = s;
    return v;
}
inline ScriptValue floatsValue(int kind, float* floats)  // vector, matrix or pixel in place
{
    ScriptValue v;
    v.kind = (uint8_t)kind;
    v.value.floats = floats;
    return v;
}
ScriptValue newVectorValue(float x, float y, float z);  // in pool space
ScriptValue newPixelValue(float x, float y);

// Operand of a kind check: a value of the kind over 64 zero bytes (scalar 0),
// so that the operations can run to learn the kind of their result.
ScriptValue kindProbeValue(int kind);

// The four operations by kind pair; a pair they do not list gives no value.
ScriptValue valueMultiply(ScriptValue left, ScriptValue right);
ScriptValue valueAdd(ScriptValue left, ScriptValue right);
ScriptValue valueSubtract(ScriptValue left, ScriptValue right);
ScriptValue valueDivide(ScriptValue left, ScriptValue right);
// Dot product: a scalar; 0 for a pair other than two vectors or two pixels.
ScriptValue valueDot(ScriptValue left, ScriptValue right);
// Cross product: always a vector in new pool space, (0, 0, 0) unless both are
// vectors (no value only when the pool is full).
ScriptValue valueCross(ScriptValue left, ScriptValue right);

// Value of a variable used as a leaf: an int or float scalar, an int or float
// array element, or a structure (vector, matrix, pixel definitions give their
// kind at the element's start; other definitions give field `fieldIndex`:
// field type 128 a vector, 129 a matrix, 130 a pixel, 2 a float, 1 an int).
// `element` < 0 reads element 0 of a structure or the scalar of an int or
// float cell. An element outside the variable's storage raises the index
// error and gives scalar 0.
ScriptValue valueFromVariable(const ScriptFunction* function, const ScriptVariable* variable, int element,
                              int fieldIndex);

// Stores a value into a variable: a scalar into `floatValue` and `intValue`
// (truncated); a vector, matrix or pixel into the floats at word offset
// `elementWords` + `fieldWords` of the variable's storage. Nothing is stored
// when a non-scalar value has no floats, and a store that would leave the
// storage raises the index error and stores nothing. Returns 1 when stored.
int storeValueScalar(ScriptVariable* variable, ScriptValue value);
int storeValueFloats(ScriptVariable* variable, int elementWords, int fieldWords, ScriptValue value);
// Parameter structure cell: 16 floats for a matrix into a matrix cell
// (`structIndex` 1), else 3 floats; a pixel cell takes 2.
int storeValueParamStruct(ScriptVariable* cell, ScriptValue value);
int storeValueParamPixel(ScriptVariable* cell, ScriptValue value);

// ---- structure-value trees ----

// Scalar sub-expressions and indexes of a value tree are float-evaluated by
// this routine (the tree evaluator installs itself here). Until one is
// installed, literals and annotated direct cells are read and anything else
// gives 0. Indexes that are an int cell, or (with the tree evaluator) an int
// variable leaf, are read directly, giving what the evaluator would give.
using ValueScalarEvaluator = float (*)(ScriptFunction* function, ScriptExprNode* node);
void setValueScalarEvaluator(ValueScalarEvaluator evaluator);
float evalValueScalar(ScriptFunction* function, ScriptExprNode* node);

// Evaluates a structure-value tree (built by buildStructExpr) into a value;
// the result may point into the pool. A null tree gives no value.
ScriptValue evalValue(ScriptFunction* function, ScriptExprNode* node);
// Kind the tree's value will have, without reading variables (operands are
// zeros); the pool space it takes is given back. Null: 255.
int checkValueKind(ScriptFunction* function, ScriptExprNode* node);
// Stores a value into an assignment target built by buildStructTarget.
void storeValue(ScriptFunction* function, ScriptExprNode* target, ScriptValue value);
// A whole vector statement: resets the pool, evaluates `value` and stores
// the result into `target` (as resetValuePool, evalValue, storeValue).
void runValueStatement(ScriptFunction* function, ScriptExprNode* value, ScriptExprNode* target);
// Whether an element index that is an int cell, or an int local or global
// leaf, is read directly from its int (the installed scalar evaluator reads
// them so), which native code's vector statements rely on.
extern bool valueIndexIntReads;  // set with the evaluator
inline bool valueIndexReadsIntVariables() { return valueIndexIntReads; }

// Gives the expression-tree builder and the compile driver this kind check
// (checkValueKind) and the pool reset before it (ExprTreeHooks); run by
// installScriptRuntime.
void installValueKindCheck();
