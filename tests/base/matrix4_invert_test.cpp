// Matrix4 inversion, 3 x 3 normal matrix, determinant, euler decomposition,
// squared scale and Jacobi principal axes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "base/matrix4.h"

namespace {

// Checks matrix inversion, the 3 x 3 normal matrix, determinant, transpose, euler extraction,
// scale and principal axes against exact cases and double-precision arithmetic. The helpers build
// inputs from literal rows or from random scale, rotation and translation, and productDouble
// multiplies results back so that rounding in the check itself stays negligible. Elements are
// stored row by row with the translation in 12 to 14. The mat4Mul and mat4Add builders compose
// onto what the matrix already holds, so a matrix must be reset to identity before it is built
// again.
Matrix4 identity()
{
    Matrix4 m;
    mat4Identity(&m);
    return m;
}

// Taking the array by reference keeps its size in the type, so sizeof rows covers the 16 floats
// and not just a pointer.
Matrix4 fromRows(const float (&rows)[16])
{
    Matrix4 m;
    std::memcpy(m.m, rows, sizeof rows);
    return m;
}

// Product in double of two float matrices.
void productDouble(double out[16], const Matrix4& a, const Matrix4& b)
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            double s = 0;
            // Casting one factor makes the whole product and sum double.
            for (int k = 0; k < 4; k++) s += static_cast<double>(a[4 * r + k]) * b[4 * k + c];
            out[4 * r + c] = s;
        }
}

void expectIdentity(const double p[16], double tol)
{
    for (int k = 0; k < 16; k++) EXPECT_NEAR(p[k], (k % 5 == 0) ? 1.0 : 0.0, tol) << "element " << k;
}

// The scale factors lie between 0.5 and 2, so the determinant is at least about 0.125 and the
// matrix can be inverted without a large loss of precision.
Matrix4 randomAffine(std::mt19937& rng)
{
    std::uniform_real_distribution<float> ang(-180.0f, 180.0f), sc(0.5f, 2.0f), tr(-10.0f, 10.0f);
    Matrix4 m = identity();
    mat4MulScale(&m, sc(rng), sc(rng), sc(rng));
    mat4MulEulersDegrees(&m, ang(rng), ang(rng), ang(rng));
    mat4AddTranslation(&m, tr(rng), tr(rng), tr(rng));
    return m;
}

// This matrix exchanges the first two axes and is its own inverse. Element 0 is zero, so
// elimination without a row exchange would divide by zero at the first step.
TEST(Matrix4Invert, PivotsPastZeroElement)
{
    const float rows[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix4 src = fromRows(rows), out;
    mat4Invert(&out, &src);
    for (int k = 0; k < 16; k++) EXPECT_EQ(out[k], rows[k]) << k;
}

TEST(Matrix4Invert, RotationThenTranslation)
{
    Matrix4 m = identity();
    mat4MulEulersDegrees(&m, 30, -40, 70);
    mat4AddTranslation(&m, 1, 2, 3);
    Matrix4 inv;
    mat4Invert(&inv, &m);
    // Inverse translation = -(t x R^T): minus the translation rotated back.
    for (int c = 0; c < 3; c++) {
        // Elements 4 * c to 4 * c + 2 are row c of the rotation, so the sum is the translation (1,
        // 2, 3) dotted with that row, which is component c of t x R^T.
        double want = -(1.0 * m[4 * c] + 2.0 * m[4 * c + 1] + 3.0 * m[4 * c + 2]);
        EXPECT_NEAR(inv[12 + c], want, 1e-5);
    }
    double p[16];
    productDouble(p, inv, m);
    expectIdentity(p, 1e-5);
}

TEST(Matrix4Invert, RandomAffineTimesInverseIsIdentity)
{
    std::mt19937 rng(20261215);
    for (int n = 0; n < 1000; n++) {
        Matrix4 m = randomAffine(rng), inv;
        mat4Invert(&inv, &m);
        double p[16];
        productDouble(p, inv, m);
        expectIdentity(p, 1e-5);
        // Stops at the first bad matrix, which would otherwise be followed by up to 16 messages
        // for each of the remaining ones.
        if (HasFailure()) return;
    }
}

TEST(Matrix4Invert, GeneralMatricesAgainstDoubleGaussJordan)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    for (int n = 0; n < 300; n++) {
        Matrix4 m;
        for (int k = 0; k < 16; k++) m[k] = d(rng);
        // Independent inverse: double precision elimination with full pivoting
        // on an augmented array.
        double a[4][8];
        // The left half holds m and the right half the identity. Once the left half has been
        // reduced to the identity, the right half is the inverse.
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 8; c++) a[r][c] = c < 4 ? m[4 * r + c] : (c - 4 == r ? 1.0 : 0.0);
        bool singular = false;
        for (int i = 0; i < 4 && !singular; i++) {
            // The pivot is the largest entry of column i from row i down; columns are not
            // exchanged.
            int p = i;
            for (int r = i + 1; r < 4; r++)
                if (std::fabs(a[r][i]) > std::fabs(a[p][i])) p = r;
            // The flag ends the elimination after this column, and the matrix is then skipped, so
            // whatever a tiny pivot does to the array is not used.
            if (std::fabs(a[p][i]) < 0.05) singular = true;  // badly conditioned: skip
            for (int c = 0; c < 8; c++) std::swap(a[i][c], a[p][c]);
            // The pivot is copied first because a[i][i] itself becomes 1 during the division. The
            // factor f below is copied for the same reason: a[r][i] turns to 0 halfway along its
            // row.
            double piv = a[i][i];
            for (int c = 0; c < 8; c++) a[i][c] /= piv;
            for (int r = 0; r < 4; r++)
                if (r != i) {
                    double f = a[r][i];
                    for (int c = 0; c < 8; c++) a[r][c] -= f * a[i][c];
                }
        }
        if (singular) continue;
        Matrix4 inv;
        mat4Invert(&inv, &m);
        // The tolerance grows with the size of the expected element, since a matrix nearer to
        // singular has larger inverse entries and larger errors.
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) EXPECT_NEAR(inv[4 * r + c], a[r][c + 4], 1e-3 * (1 + std::fabs(a[r][c + 4])));
    }
}

TEST(Matrix4Invert, InverseOfLeavesSourceAndReturnsOut)
{
    std::mt19937 rng(1);
    Matrix4 src = randomAffine(rng), copy = src, out;
    // The filler makes an element that the inversion fails to write stand out in the comparison
    // below.
    for (int k = 0; k < 16; k++) out[k] = 999.0f;
    EXPECT_EQ(mat4InverseOf(&src, &out), &out);
    EXPECT_EQ(std::memcmp(&src, &copy, sizeof src), 0);
    Matrix4 direct;
    mat4Invert(&direct, &src);
    for (int k = 0; k < 16; k++) EXPECT_EQ(out[k], direct[k]);
}

// Inverting the zero matrix raises no error here; the result just contains infinities or NaN. A
// caller that may pass a singular matrix has to look for them.
TEST(Matrix4Invert, SingularGivesNonFinite)
{
    Matrix4 zero;
    std::memset(&zero, 0, sizeof zero);
    Matrix4 out;
    mat4Invert(&out, &zero);
    bool anyNonFinite = false;
    for (int k = 0; k < 16; k++) anyNonFinite |= !std::isfinite(out[k]);
    EXPECT_TRUE(anyNonFinite);
}

// The plain inverse of the shear has -2 in element 1. The expected matrix has it in element 4,
// because the result is the inverse transposed, as normals need.
TEST(Matrix4Invert3x3, DiagonalAndShear)
{
    const float diag[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1};
    Matrix4 d = fromRows(diag), out;
    mat4Invert3x3(&out, &d);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[5], 0.25f);
    EXPECT_EQ(out[10], 0.125f);

    const float shear[16] = {1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    Matrix4 s = fromRows(shear);
    EXPECT_EQ(mat4Inverse3x3Of(&s, &out), &out);
    const float want[16] = {1, 0, 0, 0, -2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // translation dropped
    for (int k = 0; k < 16; k++) EXPECT_EQ(out[k], want[k]) << k;
}

TEST(Matrix4Invert3x3, IsTransposedInverseAndKeepsRotations)
{
    std::mt19937 rng(4);
    for (int n = 0; n < 300; n++) {
        Matrix4 m = randomAffine(rng), nm, inv;
        mat4Invert3x3(&nm, &m);
        mat4Invert(&inv, &m);
        // Row and column are swapped on the side of inv, which is the transposition being tested.
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(nm[4 * r + c], inv[4 * c + r], 1e-4 * (1 + std::fabs(inv[4 * c + r])));
        EXPECT_EQ(nm[12], 0.0f);
        EXPECT_EQ(nm[15], 1.0f);
    }
    Matrix4 rot = identity(), nm;
    mat4MulEulersDegrees(&rot, 12, 34, 56);
    mat4Invert3x3(&nm, &rot);
    // The inverse of a rotation is its transpose, so transposing again gives the rotation back.
    // Elements 0 to 10 cover the 3 x 3 part.
    for (int k = 0; k < 11; k++) EXPECT_NEAR(nm[k], rot[k], 1e-6);
}

TEST(Matrix4Determinant, AgainstDoubleExpansion)
{
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> d(-3.0f, 3.0f);
    for (int n = 0; n < 300; n++) {
        Matrix4 m;
        // The fourth row and column are filled as well, so a determinant that read them would miss
        // the 3 x 3 expansion.
        for (int k = 0; k < 16; k++) m[k] = d(rng);
        double a = m[0], b = m[1], c = m[2], e = m[4], f = m[5], g = m[6], h = m[8], i = m[9], j = m[10];
        double want = a * (f * j - g * i) - b * (e * j - g * h) + c * (e * i - f * h);
        EXPECT_NEAR(mat4Determinant3x3(&m), want, 1e-4);
    }
}

TEST(Matrix4Transpose, SwapsRowsAndColumns)
{
    Matrix4 m, t;
    for (int k = 0; k < 16; k++) m[k] = static_cast<float>(k);
    mat4Transpose(&t, &m);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) EXPECT_EQ(t[4 * r + c], m[4 * c + r]);
    // With source and destination the same, a direct copy would overwrite element 1 before element
    // 4 had taken it. Transposing twice must restore the start.
    mat4Transpose(&t, &t);
    for (int k = 0; k < 16; k++) EXPECT_EQ(t[k], m[k]);
}

// The factor computed in float is 57.295776, while 180 / pi rounds to 57.29578, so the exact
// comparison shows which one is used. A pitch of 89 degrees is snapped to half pi first, which
// gives a known angle to convert.
TEST(Matrix4Eulers, DegreeFactorIsSinglePrecision)
{
    EXPECT_EQ(180.0f / mathPi, 57.295776f);
    Matrix4 m = identity();
    mat4MulEulersDegrees(&m, 0, 89, 0);
    float x, y, z;
    mat4ToEulersDegrees(&m, &x, &y, &z);
    EXPECT_EQ(y, 1.5707964f * 57.295776f);
}

TEST(Matrix4Eulers, RecoversBuilderAngles)
{
    Matrix4 m = identity();
    mat4MulEulersDegrees(&m, 10, 20, 30);
    float x, y, z;
    mat4ToEulersDegrees(&m, &x, &y, &z);
    EXPECT_NEAR(x, 10, 1e-4);
    EXPECT_NEAR(y, 20, 1e-4);
    EXPECT_NEAR(z, 30, 1e-4);
}

TEST(Matrix4Eulers, PoleSnapsExactly)
{
    Matrix4 m = identity();
    mat4MulEulersDegrees(&m, 0, 89, 0);
    float x, y, z;
    mat4ToEulers(&m, &x, &y, &z);
    EXPECT_EQ(y, 1.5707964f);
    Matrix4 back = identity();
    mat4MulEulers(&back, x, y, z);
    // The largest change comes from the cosine of the pitch: cos 89 is about 0.0175 and becomes 0,
    // which stays within 0.02.
    for (int k = 0; k < 11; k++) EXPECT_NEAR(back[k], m[k], 0.02) << k;  // y snapped by one degree

    m = identity();
    // At a pitch of -90 degrees x and z turn about the same line, so many pairs describe one
    // rotation. The rebuilt matrix is compared, not the angles.
    mat4MulEulersDegrees(&m, 25, -90, 40);
    mat4ToEulers(&m, &x, &y, &z);
    EXPECT_EQ(y, -1.5707964f);
    back = identity();
    mat4MulEulers(&back, x, y, z);
    for (int k = 0; k < 11; k++) EXPECT_NEAR(back[k], m[k], 1e-5) << k;  // exact at the pole
}

TEST(Matrix4Eulers, RoundTripAwayFromPoles)
{
    std::mt19937 rng(31);
    // The pitch stays within 88 degrees because at 89 the extraction already snaps to the pole.
    std::uniform_real_distribution<float> ang(-179.0f, 179.0f), pitch(-88.0f, 88.0f);
    for (int n = 0; n < 1000; n++) {
        float ax = ang(rng), ay = pitch(rng), az = ang(rng);
        Matrix4 m = identity();
        mat4MulEulersDegrees(&m, ax, ay, az);
        float x, y, z;
        mat4ToEulersDegrees(&m, &x, &y, &z);
        EXPECT_NEAR(y, ay, 0.01);
        Matrix4 back = identity();
        mat4MulEulersDegrees(&back, x, y, z);
        for (int k = 0; k < 11; k++) EXPECT_NEAR(back[k], m[k], 1e-4) << ax << " " << ay << " " << az;
    }
}

// Adds the squares of the 3 x 3 elements: a scale of 2 gives 3 * 4 = 12, and a pure rotation gives
// 3, one for each unit row.
TEST(Matrix4Scale, SquaredSum)
{
    Matrix4 m = identity();
    mat4MulScale(&m, 2, 2, 2);
    EXPECT_EQ(mat4ScaleSquaredSum(&m), 12.0f);
    m = identity();
    mat4MulEulersDegrees(&m, 33, 44, 55);
    EXPECT_NEAR(mat4ScaleSquaredSum(&m), 3.0f, 1e-5);
    mat4AddTranslation(&m, 100, 200, 300);  // translation does not count
    EXPECT_NEAR(mat4ScaleSquaredSum(&m), 3.0f, 1e-5);
}

// The axes come back in their original order, not sorted by size: 3, 1, 2 on the diagonal still
// gives the identity.
TEST(Matrix4Jacobi, DiagonalReturnsIdentity)
{
    const float rows[16] = {3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    Matrix4 m = fromRows(rows), out;
    mat4JacobiEigen(&out, &m);
    for (int k = 0; k < 16; k++) EXPECT_EQ(out[k], (k % 5 == 0) ? 1.0f : 0.0f);
}

// The axes are the rows of the result. Row 0, (0.8507, -0.5257), times the matrix is (1.1756,
// -0.7265), which is 1.382 times the row itself; row 1 belongs to the value 3.618.
TEST(Matrix4Jacobi, OneRotationCase)
{
    const float rows[16] = {2, 1, 0, 0, 1, 3, 0, 0, 0, 0, 5, 0, 0, 0, 0, 1};
    Matrix4 m = fromRows(rows), out;
    mat4JacobiEigen(&out, &m);
    const float want[16] = {0.8507f, -0.5257f, 0, 0, 0.5257f, 0.8507f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 16; k++) EXPECT_NEAR(out[k], want[k], 1e-4) << k;
}

// The true axes here lie at 45 degrees, yet the identity is returned. An identity result therefore
// does not prove that the input was diagonal.
TEST(Matrix4Jacobi, EqualDiagonalMakesNoProgress)
{
    const float rows[16] = {1, 0.5f, 0, 0, 0.5f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix4 m = fromRows(rows), out;
    mat4JacobiEigen(&out, &m);
    for (int k = 0; k < 16; k++) EXPECT_EQ(out[k], (k % 5 == 0) ? 1.0f : 0.0f);
}

TEST(Matrix4Jacobi, RandomSymmetricDiagonalises)
{
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> d(-5.0f, 5.0f);
    int checked = 0;
    for (int n = 0; n < 300; n++) {
        Matrix4 m = identity();
        // Each draw is written on both sides of the diagonal, because the method is for symmetric
        // matrices.
        for (int r = 0; r < 3; r++)
            for (int c = r; c < 3; c++) m[4 * r + c] = m[4 * c + r] = d(rng);
        // The method stalls on equal diagonal entries; keep them apart.
        if (std::fabs(m[0] - m[5]) < 0.5f || std::fabs(m[0] - m[10]) < 0.5f || std::fabs(m[5] - m[10]) < 0.5f) continue;
        Matrix4 v;
        mat4JacobiEigen(&v, &m);
        // D = V x M x V^T in double must be diagonal; V must be orthonormal.
        double vm[16], d16[16];
        productDouble(vm, v, m);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                double s = 0, o = 0;
                for (int k = 0; k < 3; k++) {
                    // Summing over row c of v multiplies by the transpose, so s is element (r, c)
                    // of V x M x V^T. o is the dot product of rows r and c, which must be 1 for
                    // the same row and 0 otherwise.
                    s += vm[4 * r + k] * v[4 * c + k];
                    o += static_cast<double>(v[4 * r + k]) * v[4 * c + k];
                }
                d16[4 * r + c] = s;
                EXPECT_NEAR(o, r == c ? 1.0 : 0.0, 1e-4);
            }
        double scale = std::fabs(d16[0]) + std::fabs(d16[5]) + std::fabs(d16[10]) + 1;
        // The product is symmetric, so the three elements above the diagonal are enough. The bound
        // follows the size of the diagonal values.
        EXPECT_NEAR(d16[1], 0, 2e-4 * scale);
        EXPECT_NEAR(d16[2], 0, 2e-4 * scale);
        EXPECT_NEAR(d16[6], 0, 2e-4 * scale);
        checked++;
    }
    // Guards against a pass that tested almost nothing because the filter above skipped nearly all
    // of the matrices.
    EXPECT_GT(checked, 50);
}

}  // namespace
