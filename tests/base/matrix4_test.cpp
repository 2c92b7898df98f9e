// Matrix4 products and builders against hand-worked cases and against
// double-precision products computed here.
#include "base/matrix4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// Checks 4 x 4 products, the transform builders, view matrices, reflection and planar shadows
// against hand-worked cases and independent double-precision formulas. Points are row vectors
// multiplied from the left, so a builder called later acts later, and the translation sits in
// elements 12 to 14. A typical test starts from identity, calls builders, then compares elements
// or sends points through apply; shadow matrices act on columns and go through shadowOf instead.
// The view tests read the process-wide upVector and expect its default of (0, -1, 0).
double kPiOver180() { return 3.14159265358979323846 / 180.0; }

Matrix4 identity()
{
    Matrix4 m;
    mat4Identity(&m);
    return m;
}

// Treats p as a row vector with w = 1 and does not divide by a resulting w. It fits affine
// matrices only, since elements 3, 7, 11 and 15 are not read.
Vector3 apply(const Matrix4& m, Vector3 p)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// With a tolerance of 0 the values must be equal, but -0 still matches 0.
void expectMatrixNear(const Matrix4& a, const float (&want)[16], double tol)
{
    for (int k = 0; k < 16; k++) EXPECT_NEAR(a[k], want[k], tol) << "element " << k;
}

void expectRowsNear(const Matrix4& a, const double (&want)[3][3], double tol)
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(a[4 * r + c], want[r][c], tol) << "row " << r << " col " << c;
}

// out must not be a or b, because elements are stored while the operands are still being read.
void mul3(double out[3][3], const double a[3][3], const double b[3][3])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

// Rx x Ry x Rz of the euler convention, in double from the elementary arrays.
void referenceEuler(double out[3][3], double x, double y, double z)
{
    // The angles are in radians. With row vectors the product rx x ry x rz turns about x first,
    // then y, then z.
    double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y), cz = std::cos(z), sz = std::sin(z);
    const double rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    const double ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const double rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
    double t[3][3];
    mul3(t, rx, ry);
    mul3(out, t, rz);
}

// Rotation about a unit axis for row vectors, from Rodrigues' formula:
// v' = v cos a + (axis x v) sin a + axis (axis . v)(1 - cos a), turned so that
// the images of the basis vectors are the rows.
void referenceAxisAngle(double out[3][3], const double axis[3], double a)
{
    double c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < 3; i++) {
        double e[3] = {0, 0, 0};
        // e is basis vector i, so its dot product with the axis is simply axis[i]. For the Z axis
        // and a quarter turn, X gives the cross product (0, 1, 0), which becomes row 0.
        e[i] = 1;
        double cross[3] = {axis[1] * e[2] - axis[2] * e[1], axis[2] * e[0] - axis[0] * e[2],
                           axis[0] * e[1] - axis[1] * e[0]};
        double dot = axis[i];
        for (int j = 0; j < 3; j++) out[i][j] = e[j] * c + cross[j] * s + axis[j] * dot * (1 - c);
    }
}

TEST(Matrix4Mul, ProductAgainstDoubleAndAliasing)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    for (int n = 0; n < 200; n++) {
        Matrix4 a, b;
        for (int k = 0; k < 16; k++) {
            a[k] = d(rng);
            b[k] = d(rng);
        }
        Matrix4 p = a;
        // mat4Mul replaces its first argument with the product of the first and second, so p
        // starts as a copy of a.
        mat4Mul(&p, &b);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                double want = 0;
                for (int k = 0; k < 4; k++) want += static_cast<double>(a[4 * r + k]) * b[4 * k + c];
                EXPECT_NEAR(p[4 * r + c], want, 1e-4);
            }
        Matrix4 q;
        EXPECT_EQ(mat4Multiply(&q, &a, &b), &q);
        for (int k = 0; k < 16; k++) EXPECT_EQ(q[k], p[k]);
        Matrix4 sq = a, sqWant = a;
        mat4Mul(&sqWant, &a);
        // Squaring in place must give the true square, the same as with a separate operand. This
        // differs from mat4Multiply, whose result with a shared operand is pinned in the next
        // test.
        mat4Mul(&sq, &sq);  // B is M itself
        for (int k = 0; k < 16; k++) EXPECT_EQ(sq[k], sqWant[k]);
    }
}

// The product is the float sums a0 b0 + a1 b4 + a2 b8 + a3 b12 in that order,
// bit for bit; with out given as an operand, each element is written as it is
// made and later elements read it (the in-place form callers have had).
TEST(Matrix4Mul, ProductIsTheOrderedFloatSumsBitForBit)
{
    // The reference stores each element at once, so passing out as an operand reproduces the
    // in-place form: with out equal to a, element 0 is replaced before element 1 reads a[0].
    // Fusing a multiply with an add, or regrouping the sum, could change the last bit and fail the
    // comparison.
    auto elementLoop = [](float* out, const float* a, const float* b) {
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++)
                out[4 * r + c] = a[4 * r + 0] * b[0 + c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c] +
                                 a[4 * r + 3] * b[12 + c];
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    for (int n = 0; n < 500; n++) {
        Matrix4 a, b;
        for (int k = 0; k < 16; k++) {
            // The divisor runs from 1 to 13, so the values use their low mantissa bits and the
            // sums round.
            a[k] = d(rng) / float(1 + n % 13);
            // In one case out of five b keeps only its diagonal and the rest are zeros of both
            // signs, which tests the sign of zero sums.
            b[k] = n % 5 == 0 && k % 5 != 0 ? (k % 2 ? -0.0f : 0.0f) : d(rng);
        }
        // Values whose products and sums round, overflow, vanish or turn NaN,
        // placed in one operand or the other.
        const float special[] = {std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::max(),
                                 1e-30f,
                                 -0.0f};
        // The parity of n picks the operand. For n = 3 the smallest denormal goes into a[3]; for n
        // = 10 the NaN goes into b[10].
        if (n % 7 == 3) (n % 2 ? a : b)[n % 16] = special[n % 8];
        if (n % 11 == 4) {
            a[(n + 5) % 16] = special[(n + 1) % 8];
            // Index 2 is the NaN. When it would fall to b, infinity is used instead, so this step
            // places a NaN in a only. For n = 48, a[5] gets negative infinity and b[9] positive
            // infinity.
            b[(n + 9) % 16] = special[(n + 2) % 8 == 2 ? 0 : (n + 2) % 8];
        }
        Matrix4 got, want;
        mat4Multiply(&got, &a, &b);
        elementLoop(want.m, a.m, b.m);
        // Comparing bytes tells -0 from 0 and lets identical NaNs match; a float comparison would
        // do neither.
        EXPECT_EQ(std::memcmp(got.m, want.m, sizeof want.m), 0) << "case " << n;
        Matrix4 left = a, leftWant = a;
        mat4Multiply(&left, &left, &b);
        elementLoop(leftWant.m, leftWant.m, b.m);
        EXPECT_EQ(std::memcmp(left.m, leftWant.m, sizeof want.m), 0) << "out is a, case " << n;
        Matrix4 right = b, rightWant = b;
        mat4Multiply(&right, &a, &right);
        elementLoop(rightWant.m, a.m, rightWant.m);
        EXPECT_EQ(std::memcmp(right.m, rightWant.m, sizeof want.m), 0) << "out is b, case " << n;
    }
}

// The angles are in degrees and rows is the expected upper 3 x 3 part.
struct EulerCase {
    float x, y, z;
    double rows[3][3];
};

TEST(Matrix4Builders, EulerTable)
{
    const EulerCase cases[] = {
        {0, 0, 90, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {0, 90, 0, {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
        {90, 0, 0, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
        {0, 0, 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    };
    for (const EulerCase& c : cases) {
        Matrix4 m = identity();
        mat4MulEulersDegrees(&m, c.x, c.y, c.z);
        expectRowsNear(m, c.rows, 1e-6);
        EXPECT_EQ(m[12], 0.0f);
        EXPECT_EQ(m[15], 1.0f);
    }
    Matrix4 m = identity();
    mat4MulEulersDegrees(&m, 0, 0, 90);
    // A positive z angle takes +X to -Y in this convention, since the image of (1, 0, 0) is row 0
    // of the matrix.
    Vector3 p = apply(m, {1, 0, 0});
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, -1, 1e-6);
}

TEST(Matrix4Builders, EulerAgainstDoubleProduct)
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> deg(-360.0f, 360.0f);
    for (int n = 0; n < 500; n++) {
        float x = deg(rng), y = deg(rng), z = deg(rng);
        double ref[3][3];
        // The angles are converted in double here, so the reference does not share the float
        // rounding of the builder.
        referenceEuler(ref, x * kPiOver180(), y * kPiOver180(), z * kPiOver180());
        Matrix4 m = identity();
        mat4MulEulersDegrees(&m, x, y, z);
        expectRowsNear(m, ref, 2e-5);

        Vector3 v = {x, y, z};
        Matrix4 mv = identity();
        mat4MulEulersDegreesVec(&mv, &v);
        for (int k = 0; k < 16; k++) EXPECT_EQ(mv[k], m[k]);

        Matrix4 mr = identity();
        // The equality below is exact, so the conversion must multiply by mathPi first and divide
        // by 180 afterwards. Multiplying by a ready-made quotient could round differently.
        mat4MulEulers(&mr, x * mathPi / 180.0f, y * mathPi / 180.0f, z * mathPi / 180.0f);
        for (int k = 0; k < 16; k++) EXPECT_EQ(mr[k], m[k]);
        Vector3 r = {x * mathPi / 180.0f, y * mathPi / 180.0f, z * mathPi / 180.0f};
        Matrix4 mrv = identity();
        mat4MulEulersVec(&mrv, &r);
        for (int k = 0; k < 16; k++) EXPECT_EQ(mrv[k], m[k]);
    }
}

// mat4SetEulersDegrees overwrites the 3 x 3 part instead of multiplying onto it, so the old values
// there do not matter. The last column (k % 4 == 3) and the last row (k >= 12) must keep their
// filler.
TEST(Matrix4Builders, SetEulersKeepsOtherElements)
{
    Matrix4 m;
    for (int k = 0; k < 16; k++) m[k] = 100.0f + k;
    mat4SetEulersDegrees(&m, 10, 20, 30);
    Matrix4 want = identity();
    mat4MulEulersDegrees(&want, 10, 20, 30);
    for (int k = 0; k < 16; k++) {
        if (k % 4 == 3 || k >= 12) EXPECT_EQ(m[k], 100.0f + k) << k;
        else EXPECT_EQ(m[k], want[k]) << k;
    }
}

// A positive angle about +Z takes +X to +Y, the opposite sense to the z angle of the euler
// builders; the expected rows are the transpose of the 90 degree z row in EulerTable.
TEST(Matrix4Builders, AxisAngleCase)
{
    Matrix4 m = identity();
    Vector3 z = {0, 0, 1};
    mat4MulAxisAngle(&m, &z, mathPi / 2);
    const double rows[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    expectRowsNear(m, rows, 1e-6);
    Vector3 p = apply(m, {1, 0, 0});
    EXPECT_NEAR(p.y, 1, 1e-6);

    Matrix4 md = identity();
    mat4MulAxisAngleDegrees(&md, &z, 90);
    expectRowsNear(md, rows, 1e-6);
}

TEST(Matrix4Builders, AxisAngleAgainstRodrigues)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int n = 0; n < 500; n++) {
        double axis[3] = {d(rng), d(rng), d(rng)};
        double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        // Very short vectors are dropped before the division. The rest are scaled to unit length,
        // which Rodrigues' formula requires.
        if (len < 0.05) continue;
        for (double& a : axis) a /= len;
        // Angles reach 7 radians either way, slightly more than a full turn of 6.28.
        double angle = d(rng) * 7.0;
        double ref[3][3];
        referenceAxisAngle(ref, axis, angle);
        Vector3 ax = {static_cast<float>(axis[0]), static_cast<float>(axis[1]), static_cast<float>(axis[2])};
        Matrix4 m = identity();
        mat4MulAxisAngle(&m, &ax, static_cast<float>(angle));
        expectRowsNear(m, ref, 2e-5);
    }
}

TEST(Matrix4Builders, QuaternionMatchesAxisAngleCase)
{
    Matrix4 m = identity();
    // The scalar part comes first and both parts use half the angle, so pi / 4 stands for a
    // quarter turn about Z.
    Quaternion q = {std::cos(mathPi / 4), 0, 0, std::sin(mathPi / 4)};
    mat4MulQuaternion(&m, &q);
    const double rows[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    expectRowsNear(m, rows, 1e-6);
}

// The origin moved by 1 and then scaled by 2 lands on 2; scaled first and then moved, it lands on
// 1. Swapping two builder calls therefore changes the result.
TEST(Matrix4Builders, ComposeInCallOrder)
{
    Matrix4 m = identity();
    mat4AddTranslation(&m, 1, 0, 0);
    mat4MulScale(&m, 2, 2, 2);
    Vector3 o = apply(m, {0, 0, 0});
    EXPECT_EQ(o.x, 2.0f);

    m = identity();
    mat4MulScale(&m, 2, 2, 2);
    mat4AddTranslation(&m, 1, 0, 0);
    o = apply(m, {0, 0, 0});
    EXPECT_EQ(o.x, 1.0f);

    // Rotate first, then translate: the rotated point is then moved.
    m = identity();
    mat4MulEulersDegrees(&m, 0, 0, 90);
    Vector3 t = {10, 20, 30};
    mat4AddTranslationVec(&m, &t);
    Vector3 p = apply(m, {1, 0, 0});
    EXPECT_NEAR(p.x, 10, 1e-5);
    // The euler turn sends (1, 0, 0) to (0, -1, 0), and adding (10, 20, 30) gives y = 19.
    EXPECT_NEAR(p.y, 19, 1e-5);
    EXPECT_NEAR(p.z, 30, 1e-5);

    Vector3 s = {1, 2, 3};
    Matrix4 sc = identity();
    mat4MulScaleVec(&sc, &s);
    EXPECT_EQ(sc[0], 1.0f);
    EXPECT_EQ(sc[5], 2.0f);
    EXPECT_EQ(sc[10], 3.0f);
}

TEST(Matrix4Builders, TranslationHelpersAndScriptTranspose)
{
    Matrix4 m = identity();
    mat4AddTranslation(&m, 1, 2, 3);
    Vector3 p = apply(m, {0, 0, 0});
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 2.0f);
    EXPECT_EQ(p.z, 3.0f);
    Vector3 t;
    EXPECT_EQ(mat4GetTranslation(&m, &t), &t);
    EXPECT_EQ(t.z, 3.0f);

    // The script's matrix struct is the transpose in memory: a41, a42, a43 are
    // its fields 3, 7 and 11.
    Matrix4 script;
    mat4Transpose(&script, &m);
    EXPECT_EQ(script[3], 1.0f);
    EXPECT_EQ(script[7], 2.0f);
    EXPECT_EQ(script[11], 3.0f);

    // This turns the translation already in m as well, so rows 0 to 3 are all in use when the
    // rotation is copied out.
    mat4MulEulersDegrees(&m, 10, 20, 30);
    Matrix4 r;
    EXPECT_EQ(mat4CopyRotation(&m, &r), &r);
    // The first three rows are copied whole, including their fourth elements. Of the last row the
    // translation is cleared and element 15 is kept.
    for (int k = 0; k < 12; k++) EXPECT_EQ(r[k], m[k]);
    EXPECT_EQ(r[12], 0.0f);
    EXPECT_EQ(r[14], 0.0f);
    EXPECT_EQ(r[15], m[15]);
}

TEST(Matrix4Builders, NegateYZ)
{
    Matrix4 m = identity();
    // Source and destination may be the same matrix.
    mat4NegateYZ(&m, &m);
    const float want[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    expectMatrixNear(m, want, 0);
    Matrix4 a;
    for (int k = 0; k < 16; k++) a[k] = static_cast<float>(k + 1);
    Matrix4 b;
    mat4NegateYZ(&b, &a);
    // Columns 1 and 2 change sign in all four rows, so a transformed point has its y and z
    // negated, translation included: with these values b[13] is -14.
    for (int k = 0; k < 16; k++) EXPECT_EQ(b[k], (k % 4 == 1 || k % 4 == 2) ? -a[k] : a[k]);
}

// The direction is parallel to the default up vector, which cannot span a frame with it. Row 1
// shows the replacement up, (0, 0, -1), and row 2 is row 0 x row 1 = (1, 0, 0). The direction's
// length of 3 is divided out.
TEST(Matrix4Builders, OrientXWithReplacedUp)
{
    Matrix4 m = identity();
    Vector3 pos = {4, 5, 6}, dir = {0, -3, 0};
    mat4MulOrientX(&m, &pos, &dir);
    const float want[16] = {0, -1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 4, 5, 6, 1};
    expectMatrixNear(m, want, 1e-6);
}

TEST(Matrix4Builders, OrientFramesAreRotatedAxes)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (int n = 0; n < 300; n++) {
        Vector3 dir = {d(rng), d(rng), d(rng)}, pos = {d(rng), d(rng), d(rng)};
        if (vec3Length(&dir) < 0.05f) continue;
        Vector3 unit = dir;
        vec3Normalize(&unit);
        // The three builders share one signature, so a table lets index 0, 1 or 2 name both the
        // function and the row that must hold the direction.
        void (*builders[3])(Matrix4*, const Vector3*, const Vector3*) = {mat4MulOrientX, mat4MulOrientY,
                                                                         mat4MulOrientZ};
        for (int axis = 0; axis < 3; axis++) {
            Matrix4 m = identity();
            builders[axis](&m, &pos, &dir);
            // The chosen axis's row is the direction; the frame is orthonormal and
            // right-handed; the position is the translation.
            EXPECT_NEAR(m[4 * axis + 0], unit.x, 1e-5);
            EXPECT_NEAR(m[4 * axis + 1], unit.y, 1e-5);
            EXPECT_NEAR(m[4 * axis + 2], unit.z, 1e-5);
            Vector3 r0 = {m[0], m[1], m[2]}, r1 = {m[4], m[5], m[6]}, r2 = {m[8], m[9], m[10]}, c;
            vec3Cross(&c, &r0, &r1);
            EXPECT_NEAR(vec3Dot(&r0, &r1), 0, 1e-5);
            // c is r0 x r1. A dot product of 1 with r2 means that r2 is that same unit vector; a
            // left-handed frame would give -1.
            EXPECT_NEAR(vec3Dot(&c, &r2), 1, 1e-5);
            EXPECT_EQ(m[12], pos.x);
            EXPECT_EQ(m[14], pos.z);
        }
    }
}

TEST(Matrix4View, ForwardAlongZIsIdentity)
{
    Matrix4 m;
    Vector3 pos = {0, 0, 0}, dir = {0, 0, 1};
    mat4ViewFromDirection(&m, &pos, &dir, 0);
    const float want[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrixNear(m, want, 1e-6);
    // The tolerance check above cannot tell -0 from 0, so the sign bit is read directly.
    EXPECT_FALSE(std::signbit(m[12]));  // 0 - 0 is +0
}

TEST(Matrix4View, DirectionAlongUpTakesFixedUp)
{
    Matrix4 m;
    Vector3 pos = {0, 0, 0}, dir = {0, -1, 0};
    mat4ViewFromDirection(&m, &pos, &dir, 0);
    // u = (0, 0, -1), w = d x u = (1, 0, 0): the view's X axis (after the
    // quarter turn) comes from w, its Y from -u.
    Vector3 ahead = apply(m, {0, -5, 0});
    // A point 5 units ahead of the camera must come out on the positive Z axis at depth 5.
    EXPECT_NEAR(ahead.x, 0, 1e-5);
    EXPECT_NEAR(ahead.y, 0, 1e-5);
    EXPECT_NEAR(ahead.z, 5, 1e-5);
    Vector3 u = apply(m, {0, 0, -1});  // the replacement up ends on -Y
    EXPECT_NEAR(u.x, 0, 1e-5);
    EXPECT_NEAR(u.y, -1, 1e-5);
    EXPECT_NEAR(u.z, 0, 1e-5);
}

TEST(Matrix4View, RandomCamerasLookDownZWithUpOnMinusY)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-10.0f, 10.0f);
    for (int n = 0; n < 300; n++) {
        Vector3 pos = {d(rng), d(rng), d(rng)}, dir = {d(rng), d(rng), d(rng)};
        if (vec3Length(&dir) < 0.1f) continue;
        Vector3 unit = dir;
        vec3Normalize(&unit);
        // Directions almost along Y are skipped, because there the default up vector no longer
        // gives a clear upright; the test before this one covers that case.
        if (std::fabs(unit.y) > 0.99f) continue;
        Matrix4 m;
        mat4ViewFromDirection(&m, &pos, &dir, 0);
        Vector3 target = {pos.x + 3 * unit.x, pos.y + 3 * unit.y, pos.z + 3 * unit.z};
        Vector3 v = apply(m, target);
        EXPECT_NEAR(v.x, 0, 1e-4);
        EXPECT_NEAR(v.y, 0, 1e-4);
        EXPECT_NEAR(v.z, 3, 1e-4);
        // A point one step along the up vector from the camera must have no sideways offset and a
        // negative y in view space.
        Vector3 above = {pos.x + upVector.x, pos.y + upVector.y, pos.z + upVector.z};
        Vector3 a = apply(m, above);
        EXPECT_NEAR(a.x, 0, 1e-4);
        EXPECT_LT(a.y, 0.0f);
        // A roll of 90 degrees turns the picture by a quarter turn about Z.
        Matrix4 rolled;
        mat4ViewFromDirection(&rolled, &pos, &dir, 90);
        Matrix4 want = m;
        // The roll is applied after the rest of the view, so multiplying the unrolled matrix by a
        // z turn of 90 degrees must give the same result.
        mat4MulEulersDegrees(&want, 0, 0, 90);
        for (int k = 0; k < 16; k++) EXPECT_NEAR(rolled[k], want[k], 1e-4);
    }
}

TEST(Matrix4Special, ReflectionCase)
{
    Matrix4 m;
    // The plane is y - 2 = 0. The point at y = 3 is 1 above it and moves by twice that distance,
    // to 3 - 2 = 1.
    mat4SetReflection(&m, 0, 1, 0, -2);
    Vector3 p = apply(m, {5, 3, 7});
    EXPECT_FLOAT_EQ(p.x, 5);
    EXPECT_FLOAT_EQ(p.y, 1);
    EXPECT_FLOAT_EQ(p.z, 7);
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
}

TEST(Matrix4Special, ReflectionAgainstFormula)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> d(-2.0, 2.0);
    for (int n = 0; n < 200; n++) {
        double nx = d(rng), ny = d(rng), nz = d(rng), len = std::sqrt(nx * nx + ny * ny + nz * nz);
        // The normal must have unit length, since both the reflection formula and the distance
        // below depend on it.
        if (len < 0.1) continue;
        nx /= len;
        ny /= len;
        nz /= len;
        double off = d(rng), px = d(rng), py = d(rng), pz = d(rng);
        Matrix4 m;
        mat4SetReflection(&m, static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz),
                          static_cast<float>(off));
        double dist = px * nx + py * ny + pz * nz + off;
        Vector3 r = apply(m, {static_cast<float>(px), static_cast<float>(py), static_cast<float>(pz)});
        EXPECT_NEAR(r.x, px - 2 * dist * nx, 1e-5);
        EXPECT_NEAR(r.y, py - 2 * dist * ny, 1e-5);
        EXPECT_NEAR(r.z, pz - 2 * dist * nz, 1e-5);
    }
}

// The shadow matrix is k I - light (x) plane: it projects a point held as a
// column (M x p), so its transpose is the one that acts on row vectors.
Vector3 shadowOf(const Matrix4& m, const float (&p)[4])
{
    float out[4];
    for (int r = 0; r < 4; r++)
        out[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3] * p[3];
    // The homogeneous result is divided by its fourth component. That component is zero when the
    // line from a point light to p runs parallel to the plane, so callers must keep away from that
    // case.
    return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

TEST(Matrix4Special, PlanarShadowProjectsOntoPlaneAwayFromLight)
{
    Vector4 plane = {0, 1, 0, 0};   // y = 0
    Vector4 light = {0, 10, 0, 1};  // point light above the origin
    Matrix4 m;
    mat4PlanarShadow(&m, &plane, &light);
    // (2, 5, 0) seen from (0, 10, 0) falls on y = 0 at (4, 0, 0).
    Vector3 s = shadowOf(m, {2, 5, 0, 1});
    // Here k = 10 and plane . p = 5, so M x p = 10 * (2, 5, 0, 1) - 5 * (0, 10, 0, 1) = (20, 0, 0,
    // 5), and dividing by 5 gives (4, 0, 0).
    EXPECT_FLOAT_EQ(s.x, 4.0f);
    EXPECT_FLOAT_EQ(s.y, 0.0f);
    EXPECT_FLOAT_EQ(s.z, 0.0f);
    // Element (i, j) = k delta(i, j) - L[i] P[j] with k = P . L = 10.
    EXPECT_EQ(m[0], 10.0f);
    EXPECT_EQ(m[5], 0.0f);
    // Row 3, column 1 is -light.w * plane.y = -1 * 1. Swapping the two vectors would put this
    // value in element 7.
    EXPECT_EQ(m[13], -1.0f);
    EXPECT_EQ(m[15], 10.0f);
    EXPECT_EQ(m[7], 0.0f);  // -L.y * P.d: the light indexes rows, the plane columns
}

TEST(Matrix4Special, PlanarShadowRandomPointsLandOnPlaneInLine)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> d(-3.0, 3.0);
    for (int n = 0; n < 200; n++) {
        Vector4 plane = {static_cast<float>(d(rng)), static_cast<float>(d(rng)), static_cast<float>(d(rng)),
                         static_cast<float>(d(rng))};
        Vector4 light = {static_cast<float>(d(rng)), static_cast<float>(d(rng)), static_cast<float>(d(rng)), 1};
        float p[4] = {static_cast<float>(d(rng)), static_cast<float>(d(rng)), static_cast<float>(d(rng)), 1};
        double nlen = std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
        // These are signed distances from the plane. Dividing by the normal's length makes them
        // true distances, since the random plane is not normalised.
        double lightSide = (plane.x * light.x + plane.y * light.y + plane.z * light.z + plane.w) / nlen;
        double pointSide = (plane.x * p[0] + plane.y * p[1] + plane.z * p[2] + plane.w) / nlen;
        if (nlen < 0.3 || std::fabs(lightSide - pointSide) < 0.3) continue;  // ray almost parallel
        Matrix4 m;
        mat4PlanarShadow(&m, &plane, &light);
        Vector3 s = shadowOf(m, p);
        // Independent answer: intersect the ray from the light through p.
        double dir[3] = {p[0] - light.x, p[1] - light.y, p[2] - light.z};
        // The distance changes linearly from lightSide at t = 0 to pointSide at t = 1, and t is
        // where it reaches zero. With the distances 10 and 5 of the fixed case, t is 2.
        double t = -lightSide / ((pointSide - lightSide));
        double want[3] = {light.x + t * dir[0], light.y + t * dir[1], light.z + t * dir[2]};
        // A shadow far from the light magnifies rounding errors in proportion to t, so the
        // tolerance grows with it.
        double scale = 1 + std::fabs(t) * 6;
        EXPECT_NEAR(s.x, want[0], 2e-4 * scale);
        EXPECT_NEAR(s.y, want[1], 2e-4 * scale);
        EXPECT_NEAR(s.z, want[2], 2e-4 * scale);
    }
}

}  // namespace
