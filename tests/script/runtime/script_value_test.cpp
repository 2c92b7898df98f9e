// Vector, pixel and matrix values: products against double arithmetic, the
// other operation tables, variable leaves and stores, and the scratch pool.
#include "script/runtime/script_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "script/compiler/script_declarations.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/expr_eval.h"
#include "script/trees/run_error.h"

namespace {

// Element arc (1-based) of a script matrix lives at float (c - 1) * 4 + (r - 1).
int at(int r, int c) { return (c - 1) * 4 + (r - 1); }

// Deterministic test matrices in row-column notation.
void fillMatrix(double a[4][4], int seed)
{
    // The remainder keeps the base value between -5 and 5, and the seed adds a quarter per step,
    // so entries are multiples of 0.25 that a float holds exactly. For seed 1, r 2, c 3 the sum is
    // 7 + 10 + 9 = 26, the remainder 4, and the entry 4 - 5 + 0.25 = -0.75.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) a[r][c] = ((seed * 7 + r * 5 + c * 3) % 11) - 5 + 0.25 * seed;
}

// Converts the row-column array into the script layout, where consecutive floats run down a
// column. Entry a[3][0], the first number of the translation row, goes to at(4, 1) = 3, and
// a[0][1] goes to at(1, 2) = 4. The tests compute expected results in the plain notation and use
// this only for the inputs.
void toScript(float out[16], const double a[4][4])
{
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) out[at(r, c)] = (float)a[r - 1][c - 1];
}

// The value pool and the run error are shared state that outlives a test, so both are cleared
// before each one. Counts taken from valuePoolUsed and checks of runErrorFlag depend on this clean
// start.
class ScriptValueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetValuePool();
        clearRunError();
    }
};

// Multiplies each vector by each matrix in both operand orders and compares with a product
// computed in doubles. Matrix times vector is expected to give the same row-vector product as
// vector times matrix, not a column-vector product.
TEST_F(ScriptValueTest, VectorTimesMatrixMatchesRowVectorProduct)
{
    // The zero vector leaves just the translation row in the result, and the last vector mixes
    // magnitudes from 1e3 down to 2e-3 to exercise rounding.
    const double vectors[][3] = {{1, 2, 3}, {-4.5, 0, 2}, {0, 0, 0}, {1e3, -2e-3, 7}};
    for (int seed = 0; seed < 4; ++seed)
        for (const auto& v : vectors) {
            double a[4][4];
            fillMatrix(a, seed);
            float m[16];
            toScript(m, a);
            float vf[3] = {(float)v[0], (float)v[1], (float)v[2]};
            double expect[3];
            for (int c = 0; c < 3; ++c)  // (x, y, z, 1) times the matrix
                expect[c] = v[0] * a[0][c] + v[1] * a[1][c] + v[2] * a[2][c] + a[3][c];
            ScriptValue vm = valueMultiply(floatsValue(kValueVector, vf), floatsValue(kValueMatrix, m));
            ScriptValue mv = valueMultiply(floatsValue(kValueMatrix, m), floatsValue(kValueVector, vf));
            ASSERT_EQ(vm.kind, kValueVector);
            ASSERT_EQ(mv.kind, kValueVector);
            for (int c = 0; c < 3; ++c) {
                // The tolerance grows with the expected magnitude, and the added 1 keeps it at
                // 1e-4 or more where the expected value is zero.
                double tol = 1e-4 * (1 + std::abs(expect[c]));
                EXPECT_NEAR(vm.value.floats[c], expect[c], tol) << "seed " << seed << " c " << c;
                EXPECT_FLOAT_EQ(mv.value.floats[c], vm.value.floats[c]);
            }
        }
}

TEST_F(ScriptValueTest, TranslationRowMovesTheVector)
{
    // An identity matrix with 10, 20, 30 in row 4, which at() places at floats 3, 7 and 11. Since
    // the vector counts as (x, y, z, 1), x becomes 1 * 1 + 10 = 11. A transposed layout would put
    // these numbers where they do not reach the result as a shift.
    float m[16] = {};
    for (int i = 1; i <= 4; ++i) m[at(i, i)] = 1.0f;
    m[at(4, 1)] = 10;
    m[at(4, 2)] = 20;
    m[at(4, 3)] = 30;
    float v[3] = {1, 2, 3};
    ScriptValue r = valueMultiply(floatsValue(kValueVector, v), floatsValue(kValueMatrix, m));
    ASSERT_EQ(r.kind, kValueVector);
    EXPECT_FLOAT_EQ(r.value.floats[0], 11);
    EXPECT_FLOAT_EQ(r.value.floats[1], 22);
    EXPECT_FLOAT_EQ(r.value.floats[2], 33);
}

TEST_F(ScriptValueTest, MatrixProductIsRowTimesColumn)
{
    for (int seed = 0; seed < 5; ++seed) {
        double a[4][4], b[4][4];
        fillMatrix(a, seed);
        // The second factor uses another seed so that the two matrices differ; multiplying a
        // matrix by itself could not reveal swapped operands.
        fillMatrix(b, seed + 3);
        float am[16], bm[16];
        toScript(am, a);
        toScript(bm, b);
        ScriptValue c = valueMultiply(floatsValue(kValueMatrix, am), floatsValue(kValueMatrix, bm));
        ASSERT_EQ(c.kind, kValueMatrix);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) {
                // The reference sum runs along row r of the left matrix and down column k of the
                // right one, in doubles, so that float rounding in the tested product is the main
                // difference left to the tolerance.
                double e = 0;
                for (int j = 0; j < 4; ++j) e += a[r][j] * b[j][k];
                EXPECT_NEAR(c.value.floats[at(r + 1, k + 1)], e, 1e-4 * (1 + std::abs(e)));
            }
    }
}

// One row of the operation table. Unlisted array entries are zero-filled by aggregate
// initialization, so a scalar or pixel fills just the leading entries; the checks read no more of
// result than resultKind needs, and nothing of it for kValueNone.
struct PairCase {
    const char* what;
    ScriptValue (*op)(ScriptValue, ScriptValue);
    int leftKind;
    float left[3];
    int rightKind;
    float right[3];
    int resultKind;
    float result[3];
};

// Builds an operand from a table row. A scalar is held in the value itself and no value has no
// floats, so both return before the pool is touched. The other kinds get a copy in the pool, which
// must have room: two operands take at most six floats, and the pool is empty when a test begins.
ScriptValue make(int kind, const float* f)
{
    if (kind == kValueScalar) return scalarValue(f[0]);
    if (kind == kValueNone) return noValue();
    float* p = valuePoolTake(valueFloatCount(kind));
    std::memcpy(p, f, sizeof(float) * (size_t)valueFloatCount(kind));
    return floatsValue(kind, p);
}

TEST_F(ScriptValueTest, OperationTables)
{
    // The tables are not symmetric, and the rows pin that down: vector + scalar gives a vector
    // while scalar + vector gives no value. Vector and pixel add and subtract to a pixel from the
    // first two components, as in (4, 5, 6) - (1, 2) = (3, 3), but their product and quotient give
    // no value.
    const PairCase cases[] = {
        {"v+s", valueAdd, kValueVector, {1, 2, 3}, kValueScalar, {1}, kValueVector, {2, 3, 4}},
        {"v-s", valueSubtract, kValueVector, {1, 2, 3}, kValueScalar, {1}, kValueVector, {0, 1, 2}},
        {"p+s", valueAdd, kValuePixel, {1, 2}, kValueScalar, {1}, kValuePixel, {2, 3}},
        {"p-s", valueSubtract, kValuePixel, {1, 2}, kValueScalar, {1}, kValuePixel, {0, 1}},
        {"v+v", valueAdd, kValueVector, {1, 2, 3}, kValueVector, {4, 5, 6}, kValueVector, {5, 7, 9}},
        {"v-v", valueSubtract, kValueVector, {1, 2, 3}, kValueVector, {4, 6, 8}, kValueVector, {-3, -4, -5}},
        {"p+v", valueAdd, kValuePixel, {1, 2}, kValueVector, {4, 5, 6}, kValuePixel, {5, 7}},
        {"v+p", valueAdd, kValueVector, {4, 5, 6}, kValuePixel, {1, 2}, kValuePixel, {5, 7}},
        {"v-p", valueSubtract, kValueVector, {4, 5, 6}, kValuePixel, {1, 2}, kValuePixel, {3, 3}},
        {"p+p", valueAdd, kValuePixel, {1, 2}, kValuePixel, {3, 5}, kValuePixel, {4, 7}},
        {"s+s", valueAdd, kValueScalar, {1.5f}, kValueScalar, {2}, kValueScalar, {3.5f}},
        {"s+v", valueAdd, kValueScalar, {1}, kValueVector, {1, 2, 3}, kValueNone, {}},
        {"s/v", valueDivide, kValueScalar, {2}, kValueVector, {1, 2, 4}, kValueVector, {2, 1, 0.5f}},
        {"v/s", valueDivide, kValueVector, {2, 4, 8}, kValueScalar, {2}, kValueVector, {1, 2, 4}},
        {"v/v", valueDivide, kValueVector, {2, 4, 8}, kValueVector, {2, 8, 2}, kValueVector, {1, 0.5f, 4}},
        {"s/p", valueDivide, kValueScalar, {3}, kValuePixel, {1, 2}, kValuePixel, {3, 1.5f}},
        {"p/s", valueDivide, kValuePixel, {3, 6}, kValueScalar, {3}, kValuePixel, {1, 2}},
        {"p/p", valueDivide, kValuePixel, {3, 6}, kValuePixel, {3, 4}, kValuePixel, {1, 1.5f}},
        {"s/s", valueDivide, kValueScalar, {3}, kValueScalar, {4}, kValueScalar, {0.75f}},
        {"v/p", valueDivide, kValueVector, {1, 2, 3}, kValuePixel, {1, 2}, kValueNone, {}},
        {"v*v", valueMultiply, kValueVector, {1, 2, 3}, kValueVector, {4, 5, 6}, kValueVector, {4, 10, 18}},
        {"v*s", valueMultiply, kValueVector, {1, 2, 3}, kValueScalar, {2}, kValueVector, {2, 4, 6}},
        {"s*v", valueMultiply, kValueScalar, {3}, kValueVector, {1, 2, 3}, kValueVector, {3, 6, 9}},
        {"p*p", valueMultiply, kValuePixel, {1, 2}, kValuePixel, {3, 4}, kValuePixel, {3, 8}},
        {"p*s", valueMultiply, kValuePixel, {1, 2}, kValueScalar, {-1}, kValuePixel, {-1, -2}},
        {"s*p", valueMultiply, kValueScalar, {2}, kValuePixel, {1, 2}, kValuePixel, {2, 4}},
        {"s*s", valueMultiply, kValueScalar, {2}, kValueScalar, {4}, kValueScalar, {8}},
        {"v*p", valueMultiply, kValueVector, {1, 2, 3}, kValuePixel, {1, 2}, kValueNone, {}},
        {"none+v", valueAdd, kValueNone, {}, kValueVector, {1, 2, 3}, kValueNone, {}},
    };
    for (const PairCase& c : cases) {
        ScriptValue r = c.op(make(c.leftKind, c.left), make(c.rightKind, c.right));
        // The kind is asserted first because it decides whether the result sits in value.scalar or
        // behind value.floats. The loop below relies on valueFloatCount being zero for scalars and
        // for no value, so that floats is not followed for them.
        ASSERT_EQ(r.kind, c.resultKind) << c.what;
        if (r.kind == kValueScalar) {
            EXPECT_FLOAT_EQ(r.value.scalar, c.result[0]) << c.what;
        }
        for (int i = 0; i < valueFloatCount(r.kind); ++i) EXPECT_FLOAT_EQ(r.value.floats[i], c.result[i]) << c.what;
    }
}

TEST_F(ScriptValueTest, MatrixPairsOutsideTheTablesGiveNoValue)
{
    // A matrix combines with a matrix or a vector in valueMultiply, but not with a scalar, and the
    // sums, differences and quotients tried here refuse it as well. The outcome is a value of kind
    // kValueNone.
    float m[16] = {};
    float v[3] = {1, 2, 3};
    ScriptValue mat = floatsValue(kValueMatrix, m);
    EXPECT_EQ(valueMultiply(scalarValue(2), mat).kind, kValueNone);
    EXPECT_EQ(valueMultiply(mat, scalarValue(2)).kind, kValueNone);
    EXPECT_EQ(valueAdd(floatsValue(kValueVector, v), mat).kind, kValueNone);
    EXPECT_EQ(valueSubtract(mat, mat).kind, kValueNone);
    EXPECT_EQ(valueDivide(mat, scalarValue(2)).kind, kValueNone);
    // The kind alone does not make an operand usable: a vector whose floats pointer is null yields
    // no value instead of being read.
    EXPECT_EQ(valueAdd(floatsValue(kValueVector, nullptr), floatsValue(kValueVector, v)).kind, kValueNone);
}

// Runs the real operations on probe operands to learn the kind of a result without real data. The
// numbers mean nothing here: scalar / pixel divides zero by zero, yet the result still has kind
// pixel.
TEST_F(ScriptValueTest, KindProbesGiveTheResultKinds)
{
    struct Case {
        ScriptValue (*op)(ScriptValue, ScriptValue);
        int left, right, result;
    } cases[] = {
        {valueMultiply, kValueVector, kValueMatrix, kValueVector},
        {valueMultiply, kValueMatrix, kValueMatrix, kValueMatrix},
        {valueMultiply, kValueScalar, kValueMatrix, kValueNone},
        {valueAdd, kValuePixel, kValueVector, kValuePixel},
        {valueDivide, kValueScalar, kValuePixel, kValuePixel},
        {valueSubtract, kValueScalar, kValueScalar, kValueScalar},
        {valueDot, kValueVector, kValueVector, kValueScalar},
        {valueCross, kValuePixel, kValueScalar, kValueVector},
        {valueAdd, kValueNone, kValueVector, kValueNone},
    };
    for (const Case& c : cases) {
        ScriptValue r = c.op(kindProbeValue(c.left), kindProbeValue(c.right));
        EXPECT_EQ(r.kind, c.result) << c.left << " " << c.right;
    }
    EXPECT_EQ(kindProbeValue(7).kind, kValueNone);
    // Read after the operations above have used the probes as operands: the floats must still be
    // zero, which shows that no result was written into the matrix probe.
    float* probe = kindProbeValue(kValueMatrix).value.floats;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(probe[i], 0.0f);
}

TEST_F(ScriptValueTest, DivisionByZeroIsFloatDivision)
{
    // The three components cover the float outcomes of a zero divisor: 1 / 0 is plus infinity, -1
    // / 0 is minus infinity and 0 / 0 is NaN. The result stays a vector rather than turning into
    // no value.
    float v[3] = {1, -1, 0};
    ScriptValue r = valueDivide(floatsValue(kValueVector, v), scalarValue(0));
    ASSERT_EQ(r.kind, kValueVector);
    EXPECT_TRUE(std::isinf(r.value.floats[0]) && r.value.floats[0] > 0);
    EXPECT_TRUE(std::isinf(r.value.floats[1]) && r.value.floats[1] < 0);
    EXPECT_TRUE(std::isnan(r.value.floats[2]));
}

// Dot products are 1*4 + 2*5 + 3*6 = 32 for the vectors and 2*4 + 3*5 = 23 for the pixels.
// Operands of unlike kinds still give a result of the usual kind, filled with zeros: scalar 0 from
// valueDot and a zero vector from valueCross.
TEST_F(ScriptValueTest, DotAndCross)
{
    float a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, p[2] = {2, 3}, q[2] = {4, 5};
    EXPECT_FLOAT_EQ(valueDot(floatsValue(kValueVector, a), floatsValue(kValueVector, b)).value.scalar, 32);
    EXPECT_FLOAT_EQ(valueDot(floatsValue(kValuePixel, p), floatsValue(kValuePixel, q)).value.scalar, 23);
    EXPECT_FLOAT_EQ(valueDot(floatsValue(kValueVector, a), floatsValue(kValuePixel, p)).value.scalar, 0);
    ScriptValue z = valueCross(floatsValue(kValueVector, x), floatsValue(kValueVector, y));
    ASSERT_EQ(z.kind, kValueVector);
    EXPECT_EQ(z.value.floats[0], 0);
    EXPECT_EQ(z.value.floats[1], 0);
    EXPECT_EQ(z.value.floats[2], 1);
    ScriptValue c = valueCross(floatsValue(kValueVector, a), floatsValue(kValueVector, b));
    // With a = (1, 2, 3) and b = (4, 5, 6) the components are 12 - 15 = -3, 12 - 6 = 6 and 5 - 8 =
    // -3. Exchanging the operands would flip every sign.
    EXPECT_FLOAT_EQ(c.value.floats[0], 2 * 6 - 3 * 5);
    EXPECT_FLOAT_EQ(c.value.floats[1], 3 * 4 - 1 * 6);
    EXPECT_FLOAT_EQ(c.value.floats[2], 1 * 5 - 2 * 4);
    ScriptValue w = valueCross(floatsValue(kValueVector, a), floatsValue(kValuePixel, p));
    ASSERT_EQ(w.kind, kValueVector);
    EXPECT_EQ(w.value.floats[0], 0);
    EXPECT_EQ(w.value.floats[1], 0);
    EXPECT_EQ(w.value.floats[2], 0);
}

TEST_F(ScriptValueTest, PoolTakesInOrderAndIsReusedAfterReset)
{
    // The pool hands out consecutive floats. The vector takes floats 0 to 2 and the pixel 3 to 4,
    // so the next result starts at float 5.
    ScriptValue v = newVectorValue(1, 2, 3);
    ScriptValue p = newPixelValue(4, 5);
    EXPECT_EQ(valuePoolUsed(), 5);
    EXPECT_EQ(p.value.floats, v.value.floats + 3);
    // floatsValue wraps this local array without taking pool space. Just the product is allocated,
    // which moves the count from 5 to 5 + 16 = 21.
    float m[16] = {};
    ScriptValue mm = valueMultiply(floatsValue(kValueMatrix, m), floatsValue(kValueMatrix, m));
    EXPECT_EQ(mm.value.floats, v.value.floats + 5);
    EXPECT_EQ(valuePoolUsed(), 21);
    // A reset only makes the space available again; values made earlier keep their pointers. The
    // next vector gets the same address, so v then reads 7. No pool value may be kept across a
    // reset.
    resetValuePool();
    EXPECT_EQ(valuePoolUsed(), 0);
    ScriptValue next = newVectorValue(7, 8, 9);
    EXPECT_EQ(next.value.floats, v.value.floats);  // the kept value no longer holds its floats
    EXPECT_FLOAT_EQ(v.value.floats[0], 7);
}

TEST_F(ScriptValueTest, FullPoolGivesNoValueAndWritesNothingPast)
{
    // With 1,024 floats, 341 vectors fit and use 1,023. The loop ends on the first vector that
    // does not fit, and that failed request must not change the used count, as the following
    // checks show.
    int vectors = 0;
    while (newVectorValue(1, 1, 1).kind == kValueVector) ++vectors;
    EXPECT_EQ(vectors, kValuePoolFloats / 3);
    EXPECT_LE(valuePoolUsed(), kValuePoolFloats);
    EXPECT_EQ(valuePoolUsed(), kValuePoolFloats - 1);  // 1,023 used: a pixel no longer fits
    EXPECT_EQ(newPixelValue(1, 1).kind, kValueNone);
    EXPECT_NE(valuePoolTake(1), nullptr);  // the last float still does
    EXPECT_EQ(valuePoolUsed(), kValuePoolFloats);
    float m[16] = {};
    // With the pool full, operations that need result floats report no value. valueCross gives a
    // vector even for unlike operands elsewhere in these tests, so the kind here comes from the
    // missing space and not from the operands.
    EXPECT_EQ(valueMultiply(floatsValue(kValueMatrix, m), floatsValue(kValueMatrix, m)).kind, kValueNone);
    EXPECT_EQ(valueCross(scalarValue(1), scalarValue(1)).kind, kValueNone);
    EXPECT_EQ(valuePoolTake(2), nullptr);
    // Counts of zero or less are refused with a null pointer, as is a request that is too large.
    EXPECT_EQ(valuePoolTake(0), nullptr);
    EXPECT_EQ(valuePoolTake(-5), nullptr);
    EXPECT_LE(valuePoolUsed(), kValuePoolFloats);
}

// Adds a script machine with one function, f, to the cleared pool and error state. The function
// reaches structure definitions and globals through references into the machine. It holds the
// address of structCount, so a definition that a test adds later is seen by f without further
// setup. Deleting the machine in TearDown ends the use of f as well.
class ScriptValueVariables : public ScriptValueTest {
protected:
    void SetUp() override
    {
        ScriptValueTest::SetUp();
        machine = newScriptMachine();
        f = addScriptFunction(machine, "f", 0);
        f->machine = machine;
        f->structDefsRef = machine->structDefs;
        f->structCountRef = &machine->structCount;
        f->globalsRef = machine->globals;
    }
    void TearDown() override { deleteScriptMachine(machine); }
    ScriptMachine* machine = nullptr;
    ScriptFunction* f = nullptr;
};

TEST_F(ScriptValueVariables, LeavesReadStructuresInPlace)
{
    ScriptVariable* v = addLocalStructVariable(f, "pos", "vector", 1);
    ScriptVariable* m = addLocalStructVariable(f, "mat", "matrix", 1);
    ScriptVariable* px = addLocalStructVariable(f, "pts", "pixel", 4);
    ScriptVariable* q = addLocalStructVariable(f, "rot", "quaternion", 1);
    ASSERT_TRUE(v && m && px && q);
    // Element -1 reads the variable from its start and raises no error. The value points at the
    // variable's own floats; nothing is copied, so a later write to the variable shows through it.
    ScriptValue a = valueFromVariable(f, v, -1, 0);
    EXPECT_EQ(a.kind, kValueVector);
    EXPECT_EQ(a.value.floats, v->floatData);
    EXPECT_EQ(valueFromVariable(f, m, 0, 0).kind, kValueMatrix);
    // Elements are scaled by the size of the structure: a pixel has two floats, so element 3
    // begins at word 6.
    ScriptValue p3 = valueFromVariable(f, px, 3, 0);
    EXPECT_EQ(p3.kind, kValuePixel);
    EXPECT_EQ(p3.value.floats, px->floatData + 6);
    q->floatData[1] = 0.5f;  // quaternion {s, x, y, z}: field x is word 1
    // Selecting a single float field changes the result from an in-place structure to a scalar,
    // whose number is held in the value itself.
    ScriptValue qx = valueFromVariable(f, q, 0, findStructField(&machine->structDefs[kStructQuaternion], "x"));
    ASSERT_EQ(qx.kind, kValueScalar);
    EXPECT_FLOAT_EQ(qx.value.scalar, 0.5f);
    EXPECT_EQ(runErrorFlag.load(), 0);
}

TEST_F(ScriptValueVariables, ElementsOutsideTheStorageRaiseTheIndexError)
{
    // Four pixels allow elements 0 to 3, so 4 is the first one outside. An index error yields
    // scalar 0 together with the run error, not kValueNone, so callers must look at the error flag
    // to tell it from a genuine zero.
    ScriptVariable* px = addLocalStructVariable(f, "pts", "pixel", 4);
    ScriptVariable* arr = addLocalArray(f, "vals", kVarFloatArray, 3, 1);
    ASSERT_TRUE(px && arr);
    arr->floatData[2] = 9;
    EXPECT_FLOAT_EQ(valueFromVariable(f, arr, 2, 0).value.scalar, 9);
    EXPECT_EQ(runErrorFlag.load(), 0);
    ScriptValue bad = valueFromVariable(f, px, 4, 0);
    EXPECT_EQ(bad.kind, kValueScalar);
    EXPECT_EQ(bad.value.scalar, 0);
    ASSERT_NE(pendingRunError.load(), nullptr);
    EXPECT_STREQ(pendingRunError.load(), "Indices are overpassing array boundary.");
    // The flag stays set until it is cleared, so it is reset here to make sure that the next check
    // sees an error raised by the float array.
    clearRunError();
    EXPECT_EQ(valueFromVariable(f, arr, 3, 0).value.scalar, 0);
    EXPECT_EQ(runErrorFlag.load(), 1);
}

TEST_F(ScriptValueVariables, StoresWriteTheValueFloatsAndStayInside)
{
    ScriptVariable* m = addLocalStructVariable(f, "mat", "matrix", 1);
    ScriptVariable* vs = addLocalStructVariable(f, "vs", "vector", 2);
    ASSERT_TRUE(m && vs);
    // Numbers 1 to 16 are distinct and nonzero, so a word that was skipped or copied from the
    // wrong place shows up in the comparison.
    float src[16];
    for (int i = 0; i < 16; ++i) src[i] = (float)i + 1;
    EXPECT_EQ(storeValueFloats(m, 0, 0, floatsValue(kValueMatrix, src)), 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m->floatData[i], src[i]);
    // The second argument counts floats, not elements: 3 is the start of the second vector. Two
    // vectors hold words 0 to 5, so a store at 6 is outside, returns 0 and raises the run error.
    EXPECT_EQ(storeValueFloats(vs, 3, 0, floatsValue(kValueVector, src)), 1);
    EXPECT_EQ(vs->floatData[3], 1);
    EXPECT_EQ(vs->floatData[5], 3);
    EXPECT_EQ(storeValueFloats(vs, 6, 0, floatsValue(kValueVector, src)), 0);  // third element of two
    EXPECT_EQ(runErrorFlag.load(), 1);
    EXPECT_EQ(storeValueFloats(vs, 0, 0, floatsValue(kValueVector, nullptr)), 0);

    ScriptVariable s;
    initScriptVariable(&s);
    s.type = kVarFloat;
    // A scalar store fills both number fields of the variable. The integer is truncated toward
    // zero, so -2.75 gives -2 where rounding down would give -3.
    EXPECT_EQ(storeValueScalar(&s, scalarValue(-2.75f)), 1);
    EXPECT_EQ(s.intValue, -2);
    EXPECT_FLOAT_EQ(s.floatValue, -2.75f);
}

// A parameter cell writes through the floatData it is bound to. The number of floats comes from
// the structure kind of the cell or from the store function used, since no byte count is set on
// the cell here.
TEST_F(ScriptValueVariables, ParameterCellsTakeSixteenOrThreeFloats)
{
    float cellFloats[16] = {};
    ScriptVariable& cell = f->params[0];
    cell.type = kVarStruct;
    cell.structIndex = kStructMatrix;
    cell.floatData = cellFloats;
    float src[16];
    for (int i = 0; i < 16; ++i) src[i] = 2.0f * (float)i + 1;
    EXPECT_EQ(storeValueParamStruct(&cell, floatsValue(kValueMatrix, src)), 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cellFloats[i], src[i]);
    // The fourth float is a guard behind the three of a vector. The source numbers are 1, 3, 5,
    // ..., so the last one stored is 5 and -7 must survive.
    float vecFloats[4] = {0, 0, 0, -7};
    cell.structIndex = kStructVector;
    cell.floatData = vecFloats;
    EXPECT_EQ(storeValueParamStruct(&cell, floatsValue(kValueVector, src)), 1);
    EXPECT_EQ(vecFloats[2], 5);
    EXPECT_EQ(vecFloats[3], -7);  // three floats only
    // The cell still has the vector structure index; storeValueParamPixel nevertheless writes two
    // floats and leaves the third alone.
    float pixFloats[3] = {0, 0, -1};
    cell.floatData = pixFloats;
    EXPECT_EQ(storeValueParamPixel(&cell, floatsValue(kValuePixel, src)), 1);
    EXPECT_EQ(pixFloats[1], 3);
    EXPECT_EQ(pixFloats[2], -1);
}

// Stores whose value overlaps the target's own floats move them as memmove
// would: every float is read before any is written.
TEST_F(ScriptValueVariables, OverlappingStoresMoveTheFloats)
{
    struct Case {
        const char* what;
        const char* structName;
        int elements;
        int kind;
        int from;  // word the value starts at
        int to;    // word the store starts at
    };
    // Moves go both ways because each direction breaks a different copy order. For "vector up" the
    // words 0 1 2 3 must become 0 0 1 2; copying one at a time from the front would give 0 0 0 0.
    // The start words need not fall on element boundaries.
    const Case cases[] = {
        {"vector up", "vector", 3, kValueVector, 0, 1}, {"vector down", "vector", 3, kValueVector, 2, 0},
        {"pixel up", "pixel", 3, kValuePixel, 0, 1},    {"pixel down", "pixel", 3, kValuePixel, 1, 0},
        {"matrix up", "matrix", 2, kValueMatrix, 0, 5}, {"matrix down", "matrix", 2, kValueMatrix, 9, 2},
    };
    for (const Case& c : cases) {
        ScriptVariable* v = addLocalStructVariable(f, c.what, c.structName, c.elements);
        ASSERT_NE(v, nullptr) << c.what;
        // The variable's count is in bytes, so dividing by four gives its number of floats.
        const int words = v->count / 4;
        for (int i = 0; i < words; ++i) v->floatData[i] = (float)i;
        EXPECT_EQ(storeValueFloats(v, c.to, 0, floatsValue(c.kind, v->floatData + c.from)), 1) << c.what;
        const int n = valueFloatCount(c.kind);
        for (int i = 0; i < words; ++i) {
            // Inside the stored range a word holds the number of the source word it came from,
            // outside it its own number. For "vector up", word 2 expects 0 + 2 - 1 = 1.
            const float want = (i >= c.to && i < c.to + n) ? (float)(c.from + i - c.to) : (float)i;
            EXPECT_EQ(v->floatData[i], want) << c.what << " word " << i;
        }
    }
    EXPECT_EQ(runErrorFlag.load(), 0);
}

// A structure variable whose element count is unset is checked against its
// storage alone: an element far past it fails that check (the word offset
// does not wrap around) and reads nothing.
TEST_F(ScriptValueVariables, HugeElementOfAStructureWithoutElementCountIsOutside)
{
    ScriptVariable* v = addLocalStructVariable(f, "pos", "vector", 2);
    ASSERT_NE(v, nullptr);
    v->initialBytes = 0;
    EXPECT_EQ(valueFromVariable(f, v, 1, 0).value.floats, v->floatData + 3);
    // Two vectors are 6 floats, so element 2 is just outside. Element 1 << 30 lies 12 * 2^30 bytes
    // in, which is 3 * 2^32 and would wrap to exactly 0 in 32 bits, making it look like element 0.
    for (int element : {2, 1 << 30, 0x7fffffff}) {
        clearRunError();
        ScriptValue r = valueFromVariable(f, v, element, 0);
        EXPECT_EQ(r.kind, kValueScalar) << element;
        EXPECT_EQ(runErrorFlag.load(), 1) << element;
    }
    clearRunError();
}
}  // namespace

// ---- structure-value trees ----

#include "script/trees/expr_tree.h"

namespace {

// Builds a tree node by hand from raw kind numbers. The same number differs between value trees
// and store targets: 1 is a sum as a value but a local vector as a target, and 3 is a dot product
// as a value but a structure array element as a target. Children are handed over with the node,
// and freeExprTree on the root releases them.
ScriptExprNode* node(int kind, int index = 0, ScriptExprNode* left = nullptr, ScriptExprNode* right = nullptr)
{
    ScriptExprNode* n = newExprNode();
    n->kind = (uint8_t)kind;
    n->index = index;
    n->left = left;
    n->right = right;
    return n;
}

// The literal's int cell points back at the node's own index field. Tests can therefore change the
// literal later by assigning index, and the node must stay at its address for the pointer to
// remain valid.
ScriptExprNode* intLiteral(int v)
{
    ScriptExprNode* n = node(EXPR_INT_LITERAL, v);
    n->intCell = &n->index;
    return n;
}

// Gives the tree tests a shared set of locals: a = (1, 2, 3), b = (4, 5, 6), an identity matrix m
// with translation (10, 20, 30), an array arr of three vectors and a float s = 2.5. The base SetUp
// must run first because it creates f, which owns the table of locals.
class ValueTrees : public ScriptValueVariables {
protected:
    void SetUp() override
    {
        ScriptValueVariables::SetUp();
        a = addLocalStructVariable(f, "a", "vector", 1);
        b = addLocalStructVariable(f, "b", "vector", 1);
        m = addLocalStructVariable(f, "m", "matrix", 1);
        arr = addLocalStructVariable(f, "arr", "vector", 3);
        s = addLocalVariable(f, "s", kVarFloat);
        ASSERT_TRUE(a && b && m && arr && s);
        float av[3] = {1, 2, 3}, bv[3] = {4, 5, 6};
        std::memcpy(a->floatData, av, sizeof av);
        std::memcpy(b->floatData, bv, sizeof bv);
        // Only the diagonal and the translation are written; the remaining elements count on a new
        // structure variable starting out as zeros.
        for (int i = 1; i <= 4; ++i) m->floatData[at(i, i)] = 1.0f;
        m->floatData[at(4, 1)] = 10;
        m->floatData[at(4, 2)] = 20;
        m->floatData[at(4, 3)] = 30;
        s->floatValue = 2.5f;
    }
    // Leaf and target nodes name a local by its position in f->locals, so the variable must be an
    // entry of that table.
    int idx(ScriptVariable* v) { return (int)(v - f->locals); }
    // The kind is asserted before the floats are read. A failed assertion leaves just this helper,
    // and the calling test goes on.
    void expectVector(ScriptValue r, float x, float y, float z)
    {
        ASSERT_EQ(r.kind, kValueVector);
        EXPECT_FLOAT_EQ(r.value.floats[0], x);
        EXPECT_FLOAT_EQ(r.value.floats[1], y);
        EXPECT_FLOAT_EQ(r.value.floats[2], z);
    }
    ScriptVariable *a = nullptr, *b = nullptr, *m = nullptr, *arr = nullptr, *s = nullptr;
};

TEST_F(ValueTrees, ProductSumAndScalarLeaves)
{
    ScriptExprNode* t = node(0, 0, node(32, idx(a)), node(34, idx(m)));  // a * m
    EXPECT_EQ(checkValueKind(f, t), kValueVector);
    resetValuePool();
    expectVector(evalValue(f, t), 11, 22, 33);
    freeExprTree(t);

    // The inner product scales b to (10, 12.5, 15), and adding a gives (11, 14.5, 18). The scalar
    // stands on the left here, which the product accepts although a sum would not.
    t = node(1, 0, node(32, idx(a)), node(0, 0, node(14, idx(s)), node(32, idx(b))));  // a + s * b
    resetValuePool();
    expectVector(evalValue(f, t), 1 + 2.5f * 4, 2 + 2.5f * 5, 3 + 2.5f * 6);
    freeExprTree(t);

    // Node kind 10 carries a scalar expression in its right child, so an ordinary number can
    // divide a vector: (4, 5, 6) / 3.
    ScriptExprNode* wrapped = node(10, 0, nullptr, intLiteral(3));  // scalar sub-expression
    t = node(36, 0, node(32, idx(b)), wrapped);
    resetValuePool();
    expectVector(evalValue(f, t), 4.0f / 3, 5.0f / 3, 2);
    freeExprTree(t);

    t = node(3, 0, node(32, idx(a)), node(32, idx(b)));  // dot
    EXPECT_EQ(checkValueKind(f, t), kValueScalar);
    EXPECT_FLOAT_EQ(evalValue(f, t).value.scalar, 32);
    freeExprTree(t);
}

TEST_F(ValueTrees, DifferenceChains)
{
    // a - b - a + b  =  (a - b - a) + b
    ScriptExprNode* sum = node(1, 0, node(32, idx(a)), node(32, idx(b)));
    // A difference node keeps its first operand in left and the rest of the chain in link. The
    // rest is applied from left to right, so the left operand of the final sum is still
    // subtracted. Each component is 0, as in 1 - 4 - 1 + 4; nesting the chain to the right would
    // give 2 * a instead.
    ScriptExprNode* mid = node(2, 0, node(32, idx(b)));
    mid->link = sum;
    ScriptExprNode* root = node(2, 0, node(32, idx(a)));
    root->link = mid;
    resetValuePool();
    expectVector(evalValue(f, root), 1 - 4 - 1 + 4, 2 - 5 - 2 + 5, 3 - 6 - 3 + 6);
    EXPECT_EQ(checkValueKind(f, root), kValueVector);
    freeExprTree(root);

    // The unary form has an unset node on the left and its operand in right, not in link.
    root = node(2, 0, node(kExprKindUnset), node(32, idx(a)));  // - a: from the zero vector
    resetValuePool();
    expectVector(evalValue(f, root), -1, -2, -3);
    EXPECT_EQ(checkValueKind(f, root), kValueVector);
    freeExprTree(root);
}

TEST_F(ValueTrees, KindCheckReadsNoVariables)
{
    EXPECT_EQ(checkValueKind(f, nullptr), kValueNone);
    resetValuePool();
    // A value is kept in the pool across the check. The check may use pool space for its own
    // result, but must return to the earlier level and not to empty, or the next allocation would
    // overwrite this value.
    ScriptValue kept = newVectorValue(1, 2, 3);
    ScriptExprNode* big = node(0, 0, node(34, idx(m)), node(34, idx(m)));
    EXPECT_EQ(checkValueKind(f, big), kValueMatrix);
    EXPECT_EQ(valuePoolUsed(), 3);  // the check gave its space back
    EXPECT_EQ(newVectorValue(0, 0, 0).value.floats, kept.value.floats + 3);
    freeExprTree(big);
    ScriptExprNode* t = node(0, 0, node(14, idx(s)), node(34, idx(m)));  // scalar * matrix
    EXPECT_EQ(checkValueKind(f, t), kValueNone);
    freeExprTree(t);
    t = node(4, 0, node(37, 0), node(14, idx(s)));  // cross of anything
    EXPECT_EQ(checkValueKind(f, t), kValueVector);
    freeExprTree(t);
    t = node(39);
    EXPECT_EQ(checkValueKind(f, t), kValueNone);
    freeExprTree(t);
    // Index 99 would be an error for three elements when evaluated. The kind comes from the
    // declaration of arr alone, so no run error may appear.
    t = node(29, idx(arr));  // structure array element: index not evaluated
    t->link = intLiteral(99);
    EXPECT_EQ(checkValueKind(f, t), kValueVector);
    EXPECT_EQ(runErrorFlag.load(), 0);
    freeExprTree(t);
}

TEST_F(ValueTrees, StructureArrayElementsAreRangeChecked)
{
    arr->floatData[6] = 7;  // element 2
    ScriptExprNode* t = node(29, idx(arr));
    t->link = intLiteral(2);
    ScriptValue r = evalValue(f, t);
    ASSERT_EQ(r.kind, kValueVector);
    EXPECT_EQ(r.value.floats, arr->floatData + 6);
    // Assigning index changes the literal itself, because its int cell points there. Element 3 is
    // the first one past the array.
    t->link->index = 3;
    EXPECT_EQ(evalValue(f, t).kind, kValueScalar);
    EXPECT_EQ(runErrorFlag.load(), 1);
    clearRunError();
    // A negative index in a tree is an index error, unlike the element -1 that valueFromVariable
    // accepts when called directly.
    t->link->index = -1;
    evalValue(f, t);
    EXPECT_EQ(runErrorFlag.load(), 1);
    freeExprTree(t);
}

TEST_F(ValueTrees, StoresIntoTargets)
{
    resetValuePool();
    ScriptValue v = newVectorValue(7, 8, 9);
    ScriptExprNode* t = node(1, idx(b));  // local vector
    storeValue(f, t, v);
    EXPECT_EQ(b->floatData[0], 7);
    EXPECT_EQ(b->floatData[2], 9);
    freeExprTree(t);

    t = node(3, idx(arr));  // vector in a structure array
    t->link = intLiteral(1);
    storeValue(f, t, v);
    EXPECT_EQ(arr->floatData[3], 7);
    EXPECT_EQ(arr->floatData[5], 9);
    // Three vectors end at element 2, so this store must raise the index error.
    t->link->index = 3;
    storeValue(f, t, newVectorValue(1, 1, 1));
    EXPECT_EQ(runErrorFlag.load(), 1);
    freeExprTree(t);

    t = node(0, idx(s));  // scalar
    storeValue(f, t, scalarValue(4.75f));
    EXPECT_FLOAT_EQ(s->floatValue, 4.75f);
    EXPECT_EQ(s->intValue, 4);
    // The kind of the value has to suit the target. A mismatch leaves the variable as it was, here
    // at 4.75.
    storeValue(f, t, v);  // a vector into a scalar target stores nothing
    EXPECT_FLOAT_EQ(s->floatValue, 4.75f);
    freeExprTree(t);

    float cell[16] = {};
    // The parameter is set up by hand the way a call would bind it: a count, a structure kind and
    // a pointer to the floats. It is unbound at the end because the array lives on this test's
    // stack.
    f->paramCount = 1;
    f->params[0].type = kVarStruct;
    f->params[0].structIndex = kStructMatrix;
    f->params[0].floatData = cell;
    t = node(9, 0);  // parameter structure: a matrix takes all sixteen floats
    storeValue(f, t, floatsValue(kValueMatrix, m->floatData));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cell[i], m->floatData[i]);
    freeExprTree(t);
    f->paramCount = 0;
    f->params[0].floatData = nullptr;
}

// A structure parameter has its storage only while it is called; its kind in
// a kind check comes from the parameter list (type 7 and the definition).
TEST_F(ValueTrees, StructureParameterKindComesFromItsDeclaration)
{
    ScriptVariable* p = &f->params[0];
    ScriptVariable* factor = &f->params[1];
    f->paramCount = 2;
    p->type = kVarStruct;
    p->structIndex = kStructVector;
    p->floatData = nullptr;  // as at compile time
    factor->type = kVarFloat;

    // Kind 25 is a structure parameter and 16 a scalar one. This tree is kept and checked again
    // after structIndex changes, which shows that the kind is looked up from the declaration at
    // each check and is not stored in the nodes.
    ScriptExprNode* value = node(0, 0, node(25, 0), node(16, 1));  // p * factor
    EXPECT_EQ(checkValueKind(f, value), kValueVector);
    ScriptExprNode* general = node(1, 0, node(7, 0), node(32, idx(a)));  // p + a, general leaf
    EXPECT_EQ(checkValueKind(f, general), kValueVector);
    freeExprTree(general);
    p->structIndex = kStructMatrix;
    ScriptExprNode* square = node(0, 0, node(25, 0), node(25, 0));
    EXPECT_EQ(checkValueKind(f, square), kValueMatrix);
    freeExprTree(square);
    p->structIndex = kStructPixel;
    EXPECT_EQ(checkValueKind(f, value), kValuePixel);
    p->structIndex = kStructQuaternion;  // field x of a quaternion: a float
    ScriptExprNode* field = node(25, 0);
    field->fieldIndex = findStructField(&machine->structDefs[kStructQuaternion], "x");
    EXPECT_EQ(checkValueKind(f, field), kValueScalar);
    freeExprTree(field);
    EXPECT_EQ(runErrorFlag.load(), 0);

    // p = p * factor: the target is the parameter structure, and the value
    // goes to the floats the call binds the cell to.
    p->structIndex = kStructVector;
    // The hooks belong to no machine, so a changed set would stay for later tests. checkValueKind
    // is installed just around buildStructTarget, and the old set is restored before the assertion
    // that could leave the test early.
    ExprTreeHooks saved = exprTreeHooks();
    ExprTreeHooks hooks = saved;
    hooks.checkValueKind = checkValueKind;
    setExprTreeHooks(hooks);
    ScriptExprNode* target = buildStructTarget(f, "P\x80", value);
    setExprTreeHooks(saved);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->kind, 9);
    float callers[3] = {1, 2, 3};
    // The storage is bound after the target was built, as happens in a call. The product is
    // computed into the pool and then written through the cell, so (1, 2, 3) doubles to (2, 4, 6)
    // in the caller's array.
    p->floatData = callers;
    factor->floatValue = 2;
    resetValuePool();
    storeValue(f, target, evalValue(f, value));
    EXPECT_EQ(callers[0], 2);
    EXPECT_EQ(callers[1], 4);
    EXPECT_EQ(callers[2], 6);
    freeExprTree(target);
    freeExprTree(value);
    p->floatData = nullptr;
    f->paramCount = 0;
}

// s.v = ... on a user structure parameter s stores at the field, the float
// count being the field's, and leaves the other fields alone.
TEST_F(ValueTrees, StoreIntoAFieldOfAStructureParameter)
{
    // Appends a structure definition at the end of the machine's table. The entry is picked with
    // the old count, and the count is raised afterwards, so user is the index of the new
    // definition.
    ScriptStructDef* def = &machine->structDefs[machine->structCount];
    const int user = machine->structCount++;
    const uint8_t types[] = {1, 128, 129};  // int n; vector v; matrix m;
    // Field offsets are in words while byteSize is in bytes: 1 word for n, 3 for v and 16 for m
    // make 20 words, or 80 bytes.
    const int offsets[] = {0, 1, 4};
    for (int i = 0; i < 3; ++i) {
        def->fieldTypes[i] = types[i];
        def->fieldOffsets[i] = offsets[i];
        def->fieldCounts[i] = 1;
    }
    def->fieldCount = 3;
    def->byteSize = 20 * 4;
    ScriptVariable* cell = &f->params[0];
    f->paramCount = 1;
    cell->type = kVarStruct;
    cell->structIndex = user;
    cell->floatData = nullptr;  // bound by the call

    ExprTreeHooks saved = exprTreeHooks();
    ExprTreeHooks hooks = saved;
    hooks.checkValueKind = checkValueKind;
    setExprTreeHooks(hooks);
    ScriptExprNode* field = node(25, 0);
    field->fieldIndex = 1;
    ScriptExprNode* sum = node(1, 0, field, node(32, idx(a)));  // s.v + a
    ScriptExprNode* toV = buildStructTarget(f, "P\x80~\x81", sum);
    ScriptExprNode* matrix = node(34, idx(m));
    ScriptExprNode* toM = buildStructTarget(f, "P\x80~\x82", matrix);
    setExprTreeHooks(saved);
    ASSERT_TRUE(toV && toM);
    EXPECT_EQ(toV->kind, 9);
    EXPECT_EQ(toM->kind, 9);

    // Twenty words for the structure and one guard word behind it. The fill of -1 makes a write
    // outside the intended field visible.
    float storage[21];
    for (float& x : storage) x = -1.0f;
    storage[1] = 10;
    storage[2] = 20;
    storage[3] = 30;
    cell->floatData = storage;
    // Integer and float fields share the same words, so both pointers must refer to one block.
    // Word 0 holds n as an integer and is checked through intData.
    cell->intData = reinterpret_cast<int32_t*>(storage);
    cell->intData[0] = 5;
    cell->count = 20 * 4;
    resetValuePool();
    // The field v reads (10, 20, 30) and a adds (1, 2, 3). The three results go to words 1 to 3;
    // word 4, where m begins, must keep its -1.
    storeValue(f, toV, evalValue(f, sum));
    EXPECT_EQ(cell->intData[0], 5);
    EXPECT_EQ(storage[1], 11);
    EXPECT_EQ(storage[2], 22);
    EXPECT_EQ(storage[3], 33);
    EXPECT_EQ(storage[4], -1);
    resetValuePool();
    // The matrix takes words 4 to 19, which ends exactly at the structure's size. The guard at
    // word 20 and the vector field before it must be unchanged.
    storeValue(f, toM, evalValue(f, matrix));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(storage[4 + i], m->floatData[i]) << i;
    EXPECT_EQ(storage[20], -1);  // past the structure
    EXPECT_EQ(storage[3], 33);
    EXPECT_EQ(runErrorFlag.load(), 0);

    freeExprTree(toV);
    freeExprTree(toM);
    freeExprTree(sum);
    freeExprTree(matrix);
    // The cell lets go of the local array before the machine is deleted in TearDown.
    cell->floatData = nullptr;
    cell->intData = nullptr;
    f->paramCount = 0;
}

// b[i].p = b[i].p + b[i].v on an array of a user structure: the value reads
// the target's own floats and the sum lands in that element's field only.
TEST_F(ValueTrees, FieldOfAStructureArrayElementTakesAValueOfItsOwnFields)
{
    ScriptStructDef* def = &machine->structDefs[machine->structCount];
    const int user = machine->structCount++;
    def->fieldTypes[0] = def->fieldTypes[1] = 128;  // vector p; vector v;
    def->fieldOffsets[0] = 0;
    def->fieldOffsets[1] = 3;
    def->fieldCounts[0] = def->fieldCounts[1] = 1;
    def->fieldCount = 2;
    // Two vectors make 6 floats, so element 2 begins at word 12, with p at words 12 to 14 and v at
    // 15 to 17.
    def->byteSize = 6 * 4;
    ScriptVariable* body = addLocalVariable(f, "b", kVarStruct);
    ASSERT_NE(body, nullptr);
    float storage[4 * 6];
    for (float& x : storage) x = -1.0f;
    const float element2[6] = {1, 2, 3, 10, 20, 30};
    std::memcpy(storage + 12, element2, sizeof element2);
    body->structIndex = user;
    body->floatData = storage;
    body->intData = reinterpret_cast<int32_t*>(storage);
    body->count = (int)sizeof storage;
    body->initialBytes = 4;  // elements of the array

    ScriptExprNode* p = node(29, idx(body));
    p->link = intLiteral(2);
    ScriptExprNode* v = node(29, idx(body));
    v->link = intLiteral(2);
    v->fieldIndex = 1;
    ScriptExprNode* sum = node(1, 0, p, v);
    ExprTreeHooks saved = exprTreeHooks();
    ExprTreeHooks hooks = saved;
    hooks.checkValueKind = checkValueKind;
    setExprTreeHooks(hooks);
    // The target text names the local by a byte of 128 plus its index and carries the element
    // number in the parentheses. The field after the tilde is also counted from 128, so 0x80
    // selects field 0, which is p.
    const char target[] = {'V', (char)(idx(body) + 128), ':', '(', '2', ')', '~', (char)0x80, '\0'};
    ScriptExprNode* to = buildStructTarget(f, target, sum);
    setExprTreeHooks(saved);
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(to->kind, 3);

    resetValuePool();
    // Both leaves point straight into storage, and the sum is built in the pool, so p is fully
    // read before it is overwritten. The first float becomes 1 + 10 = 11. Word 11 ends element 1
    // and word 18 starts element 3.
    storeValue(f, to, evalValue(f, sum));
    EXPECT_EQ(storage[12], 11);
    EXPECT_EQ(storage[13], 22);
    EXPECT_EQ(storage[14], 33);
    EXPECT_EQ(storage[15], 10);  // v unchanged
    EXPECT_EQ(storage[11], -1);  // the elements around it too
    EXPECT_EQ(storage[18], -1);
    EXPECT_EQ(runErrorFlag.load(), 0);

    freeExprTree(to);
    freeExprTree(sum);
    // The storage is a local array, so the variable must not keep pointing at it when the machine
    // is torn down.
    body->floatData = nullptr;
    body->intData = nullptr;
}

// Index trees of the common shapes (an int cell, an int variable leaf) are
// read directly; the element they select, and the index error, are those of
// the installed evaluator. Leaf (29) and store target (3) alike.
float evaluateAsTwo(ScriptFunction*, ScriptExprNode*) { return 2.0f; }

// Counts the calls that reach the installed evaluator. It persists between cases and has to be
// zeroed before each one.
int evaluatorCalls = 0;
float countingEvaluator(ScriptFunction* function, ScriptExprNode* node)
{
    ++evaluatorCalls;
    return evalExprFloat(function, node);
}

TEST_F(ValueTrees, IndexShapesSelectTheEvaluatorsElement)
{
    ScriptVariable* i = addLocalVariable(f, "i", kVarInt);
    ASSERT_NE(i, nullptr);
    ScriptVariable* g = &machine->globals[5];  // read by its table index, as the tree evaluator does
    g->type = kVarInt;
    ScriptVariable* p = &f->params[2];
    p->type = kVarInt;
    auto leafOf = [&](int kind, int index) { return node(kind, index); };
    // Each shape puts the requested number where its tree will read it, in a variable or in the
    // node itself, and returns a new tree that the caller has to free.
    struct Shape {
        const char* what;
        std::function<ScriptExprNode*(int32_t)> make;  // index tree giving a value
    };
    const Shape shapes[] = {
        {"int literal", [&](int32_t x) { return intLiteral(x); }},
        {"int local",
         [&](int32_t x) {
             i->intValue = x;
             return leafOf(EXPR_INT_LOCAL, idx(i));
         }},
        {"int global",
         [&](int32_t x) {
             g->intValue = x;
             return leafOf(EXPR_INT_GLOBAL, 5);
         }},
        {"int parameter",
         [&](int32_t x) {
             p->intValue = x;
             return leafOf(EXPR_INT_PARAM, 2);
         }},
        {"float literal",
         [&](int32_t x) {
             ScriptExprNode* n = node(EXPR_FLOAT_LITERAL);
             // The fraction tests truncation: 2 becomes 2.75 and selects element 2, and -1 becomes
             // -0.25, which truncates to element 0 and is therefore in range.
             n->floatLiteral = (float)x + 0.75f;
             n->floatCell = &n->floatLiteral;
             return n;
         }},
        {"int and float cell",
         [&](int32_t x) {  // both cells: left to the evaluator
             ScriptExprNode* n = intLiteral(x);
             n->floatLiteral = 1.0f;
             n->floatCell = &n->floatLiteral;
             return n;
         }},
    };
    // Besides the three elements and their neighbours 3 and -1, the list has numbers at the edge
    // of float conversion. 16777217 is 2^24 + 1 and rounds to 16777216, and 0x7fffffff rounds up
    // to 2^31, which no longer fits an int.
    const int32_t values[] = {0, 1, 2, 3, -1, 16777217, 0x7fffffff, INT32_MIN};
    // The tree evaluator, the default chosen by null, and one that gives 2 for any tree. The last
    // one shows that a direct read must not bypass an installed evaluator: even literal 0 then
    // selects element 2. With null, a variable leaf has no cell and counts as 0.
    const ValueScalarEvaluator evaluators[] = {evalExprFloat, nullptr, evaluateAsTwo};
    for (ValueScalarEvaluator evaluator : evaluators) {
        setValueScalarEvaluator(evaluator);
        for (const Shape& shape : shapes)
            for (int32_t x : values) {
                ScriptExprNode* index = shape.make(x);
                const float chosen = evaluator ? evaluator(f, index) : 0.0f;
                // the default evaluator reads cells and literals only
                const float expectedFloat = evaluator          ? chosen
                                            : index->floatCell ? *index->floatCell
                                            : index->intCell   ? (float)*index->intCell
                                                               : 0.0f;
                // truncated toward zero; NaN and values outside int range select no element
                const bool inRange = expectedFloat > -1.0f && expectedFloat < 3.0f;
                // The conversion is made only after the range test, because casting a float
                // outside the int range is undefined in C++.
                const int e = inRange ? (int)expectedFloat : -1;
                std::string what = std::string(shape.what) + " " + std::to_string(x);

                // Each word holds its own number, so the check after the store can tell exactly
                // which words were replaced.
                for (int w = 0; w < 9; ++w) arr->floatData[w] = (float)w;
                ScriptExprNode* leaf = node(29, idx(arr));
                leaf->link = index;
                clearRunError();
                ScriptValue r = evalValue(f, leaf);
                if (inRange) {
                    ASSERT_EQ(r.kind, kValueVector) << what;
                    EXPECT_EQ(r.value.floats, arr->floatData + 3 * e) << what;
                    EXPECT_EQ(runErrorFlag.load(), 0) << what;
                } else {
                    EXPECT_EQ(r.kind, kValueScalar) << what;
                    EXPECT_EQ(runErrorFlag.load(), 1) << what;
                }

                ScriptExprNode* target = node(3, idx(arr));
                // The index tree moves from the leaf to the target. Clearing leaf->link first
                // keeps freeExprTree from releasing a tree that the target still uses and later
                // frees.
                target->link = leaf->link;
                leaf->link = nullptr;
                freeExprTree(leaf);
                clearRunError();
                resetValuePool();
                storeValue(f, target, newVectorValue(-1, -2, -3));
                for (int w = 0; w < 9; ++w) {
                    const bool stored = inRange && w / 3 == e;
                    // In the selected element the words are -1, -2, -3 in order. For element 1,
                    // word 4 expects -1 - 1 = -2, while word 6 still holds 6.
                    EXPECT_EQ(arr->floatData[w], stored ? (float)(-1 - w % 3) : (float)w) << what << " word " << w;
                }
                EXPECT_EQ(runErrorFlag.load(), inRange ? 0 : 1) << what;
                freeExprTree(target);
            }
    }
    // The evaluator is shared between tests, so the default is put back.
    setValueScalarEvaluator(nullptr);
    clearRunError();
}

// Which indexes are evaluated: a leaf whose variable is missing or is not a
// structure evaluates none; a store target evaluates its index even without
// a variable (and then stores nothing).
TEST_F(ValueTrees, IndexesAreEvaluatedOnlyWhereTheGeneralPathDoes)
{
    setValueScalarEvaluator(countingEvaluator);
    struct Case {
        const char* what;
        int kind;
        int index;
        bool isTarget;
        int calls;
    };
    const Case cases[] = {
        {"leaf of a structure array", 29, idx(arr), false, 1}, {"leaf of a float", 29, idx(s), false, 0},
        {"leaf of a missing local", 29, 99, false, 0},         {"target in a structure array", 3, idx(arr), true, 1},
        {"target of a missing local", 3, 99, true, 1},
    };
    for (const Case& c : cases) {
        ScriptExprNode* n = node(c.kind, c.index);
        // A sum with the value 1 is not one of the directly read shapes, so evaluating it must go
        // through the installed evaluator. A plain literal could be read without a call and would
        // leave the count at 0.
        n->link = node(EXPR_SUM, 0, intLiteral(1), intLiteral(0));  // not a direct shape
        evaluatorCalls = 0;
        clearRunError();
        resetValuePool();
        if (c.isTarget) storeValue(f, n, newVectorValue(5, 6, 7));
        else evalValue(f, n);
        EXPECT_EQ(evaluatorCalls, c.calls) << c.what;
        // A missing variable is not an index error: nothing is read or stored, and the flag stays
        // clear.
        EXPECT_EQ(runErrorFlag.load(), 0) << c.what;
        freeExprTree(n);
    }
    EXPECT_EQ(arr->floatData[3], 5);  // the target case stored element 1
    setValueScalarEvaluator(nullptr);
}

// The common leaves next to the shapes they stand for: a vector variable
// whose storage is smaller than a vector, or that has none, gives no value;
// a structure-array field of a scalar type gives its scalar.
TEST_F(ValueTrees, CommonLeavesAndTheirNearMisses)
{
    ScriptStructDef* def = &machine->structDefs[machine->structCount];
    const int user = machine->structCount++;
    def->fieldTypes[0] = 2;    // float w;
    def->fieldTypes[1] = 128;  // vector v;
    def->fieldOffsets[0] = 0;
    def->fieldOffsets[1] = 1;
    def->fieldCounts[0] = def->fieldCounts[1] = 1;
    def->fieldCount = 2;
    // One element is four words, w at word 0 and v at words 1 to 3, so the eight floats below hold
    // two elements.
    def->byteSize = 4 * 4;
    ScriptVariable* body = addLocalVariable(f, "body", kVarStruct);
    ASSERT_NE(body, nullptr);
    float storage[8] = {1.5f, 2, 3, 4, 5.5f, 6, 7, 8};
    body->structIndex = user;
    body->floatData = storage;
    body->intData = reinterpret_cast<int32_t*>(storage);
    body->count = (int)sizeof storage;
    body->initialBytes = 2;

    ScriptExprNode* t = node(29, idx(body));
    // Element 1 starts at word 4. Field 0 there is the scalar 5.5, and field 1 is the vector that
    // starts at word 4 + 1 = 5.
    t->link = intLiteral(1);
    ScriptValue r = evalValue(f, t);
    ASSERT_EQ(r.kind, kValueScalar);
    EXPECT_EQ(r.value.scalar, 5.5f);
    t->fieldIndex = 1;
    r = evalValue(f, t);
    ASSERT_EQ(r.kind, kValueVector);
    EXPECT_EQ(r.value.floats, storage + 5);
    t->fieldIndex = 2;  // no such field
    EXPECT_EQ(evalValue(f, t).kind, kValueNone);
    t->fieldIndex = 0;
    // An index outside the array gives a scalar and the run error, whereas the missing field above
    // gave no value. The two failures have to stay distinguishable.
    t->link->index = 2;  // third element of two
    EXPECT_EQ(evalValue(f, t).kind, kValueScalar);
    EXPECT_EQ(runErrorFlag.load(), 1);
    clearRunError();
    freeExprTree(t);

    t = node(32, idx(a));
    EXPECT_EQ(evalValue(f, t).value.floats, a->floatData);
    a->count = 8;  // two floats of storage
    EXPECT_EQ(evalValue(f, t).kind, kValueNone);
    a->count = 12;
    // The pointer is set aside and put back so that the variable has its own storage again before
    // the machine is deleted.
    float* kept = a->floatData;
    a->floatData = nullptr;
    EXPECT_EQ(evalValue(f, t).kind, kValueNone);
    a->floatData = kept;
    t->index = 99;  // outside the locals
    EXPECT_EQ(evalValue(f, t).kind, kValueNone);
    freeExprTree(t);
    EXPECT_EQ(runErrorFlag.load(), 0);
    body->floatData = nullptr;
    body->intData = nullptr;
}

// A whole statement: the pool starts empty, the value may read the target,
// and the result is what reset, evalValue and storeValue give.
TEST_F(ValueTrees, StatementResetsThePoolEvaluatesAndStores)
{
    ScriptExprNode* sum = node(1, 0, node(32, idx(a)), node(32, idx(b)));  // a = a + b
    ScriptExprNode* target = node(1, idx(a));
    ASSERT_NE(valuePoolTake(kValuePoolFloats - 2), nullptr);  // a full pool before the statement
    // Two floats are free at this point and the sum needs three, so the statement can succeed only
    // if it resets the pool first. Afterwards 3 are in use: the leaves are read in place and just
    // the sum takes space.
    runValueStatement(f, sum, target);
    EXPECT_EQ(a->floatData[0], 5);
    EXPECT_EQ(a->floatData[1], 7);
    EXPECT_EQ(a->floatData[2], 9);
    EXPECT_EQ(valuePoolUsed(), 3);
    // A missing value tree or a missing target must leave a untouched; the second call has a value
    // but nowhere to put it.
    runValueStatement(f, nullptr, target);  // no value: nothing stored
    EXPECT_EQ(a->floatData[0], 5);
    runValueStatement(f, sum, nullptr);
    EXPECT_EQ(a->floatData[0], 5);
    freeExprTree(sum);
    freeExprTree(target);

    // a huge element of a target structure without element count
    a->initialBytes = 0;
    target = node(3, idx(a));
    target->link = intLiteral(1 << 30);
    resetValuePool();
    storeValue(f, target, newVectorValue(1, 1, 1));
    EXPECT_EQ(runErrorFlag.load(), 1);
    // Element 1 << 30 has a byte offset that would wrap to 0 in 32 bits, and the store would then
    // put 1 here. The kept 5 shows that it was refused.
    EXPECT_EQ(a->floatData[0], 5);
    freeExprTree(target);
    clearRunError();
}

}  // namespace
