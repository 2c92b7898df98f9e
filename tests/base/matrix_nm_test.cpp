// MatrixNM: shape management, products, inversion, the solve with its zero
// pivot rule, and the Jacobian blocks.
#include "base/matrix_nm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

namespace {

// A matrix that frees itself, filled row by row.
struct Mat {
    MatrixNM m;
    // Resizing depends on the element count the matrix already has, so the members must be
    // constructed before matNMResize sees them.
    Mat() { MatrixNM_construct(&m); }
    Mat(int rows, int cols, std::initializer_list<float> values)
    {
        MatrixNM_construct(&m);
        matNMResize(&m, rows, cols);
        int i = 0;
        // The list length is not checked against rows * cols. A longer list would write past the
        // array; a shorter one leaves the tail at the zeros that the resize put there, which is
        // why an empty list gives a zero matrix.
        for (float v : values) m.data[i++] = v;
    }
    ~Mat() { MatrixNM_destruct(&m); }
    // Elements are stored row by row, so in a matrix with 3 columns the element (1, 2) is data[5].
    float operator()(int r, int c) const { return m.data[r * m.cols + c]; }
};

// For results that come back on the heap, such as those of matNMNewInverse and matNMSolve. The
// element array is released first, because delete only gives back the struct that points to it.
void deleteMatrix(MatrixNM* m)
{
    if (!m) return;
    matNMFree(m);
    delete m;
}

// The shape assertions come first so that the loop never indexes by a shape the matrix does not
// have. A failed ASSERT returns from this helper only, and the calling test goes on. The want
// vector must hold at least rows * cols values.
void expectElements(const MatrixNM* m, int rows, int cols, const std::vector<float>& want)
{
    ASSERT_EQ(m->rows, rows);
    ASSERT_EQ(m->cols, cols);
    for (int i = 0; i < rows * cols; i++) EXPECT_FLOAT_EQ(m->data[i], want[i]) << "element " << i;
}

TEST(MatrixNM, ConstructedMatrixIsEmpty)
{
    MatrixNM m;
    EXPECT_EQ(MatrixNM_construct(&m), &m);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.cols, 0);
    MatrixNM_destruct(&m);
    EXPECT_EQ(m.data, nullptr);
}

TEST(MatrixNM, ResizeKeepsTheArrayForTheSameElementCount)
{
    Mat a(2, 3, {1, 2, 3, 4, 5, 6});
    float* before = a.m.data;
    // 2x3 and 3x2 both hold 6 elements, so the pointer stays the same, yet the old values are not
    // carried over: a resize clears the elements even when it keeps the array.
    matNMResize(&a.m, 3, 2);
    EXPECT_EQ(a.m.data, before);
    expectElements(&a.m, 3, 2, {0, 0, 0, 0, 0, 0});
    matNMResize(&a.m, 4, 4);
    expectElements(&a.m, 4, 4, std::vector<float>(16, 0.0f));
}

TEST(MatrixNM, ResizeToNothingAndBeyondTheIntRange)
{
    Mat a(2, 2, {1, 2, 3, 4});
    // A zero dimension releases the array but still records the requested 0 x 5 shape, unlike the
    // refused size below, which ends as 0 x 0.
    matNMResize(&a.m, 0, 5);
    EXPECT_EQ(a.m.data, nullptr);
    EXPECT_EQ(a.m.rows, 0);
    EXPECT_EQ(a.m.cols, 5);
    matNMResize(&a.m, 1 << 20, 1 << 20);  // 2^40 elements: refused, left empty
    EXPECT_EQ(a.m.data, nullptr);
    EXPECT_EQ(a.m.rows, 0);
    EXPECT_EQ(a.m.cols, 0);
}

TEST(MatrixNM, CopyTakesTheSourceShape)
{
    Mat src(3, 2, {1, 2, 3, 4, 5, 6});
    // The destination has the same element count as the source but another shape, so copying the
    // elements alone would not pass.
    Mat dst(2, 3, {9, 9, 9, 9, 9, 9});
    matNMCopy(&dst.m, &src.m);
    expectElements(&dst.m, 3, 2, {1, 2, 3, 4, 5, 6});
}

TEST(MatrixNM, MultiplyChecksTheInnerDimension)
{
    Mat a(2, 3, {1, 2, 3, 4, 5, 6});
    Mat b(2, 3, {1, 1, 1, 1, 1, 1});
    Mat m(1, 1, {7});
    // The inner dimensions are 3 and 2, so the product is refused and the destination keeps both
    // its shape and its 7.
    matNMMultiply(&m.m, &a.m, &b.m);
    expectElements(&m.m, 1, 1, {7});
    // The first three columns are the identity and the last is all ones. The product therefore
    // repeats a and appends its row sums, 1+2+3 = 6 and 4+5+6 = 15.
    Mat c(3, 4, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1});
    matNMMultiply(&m.m, &a.m, &c.m);
    expectElements(&m.m, 2, 4, {1, 2, 3, 6, 4, 5, 6, 15});
}

TEST(MatrixNM, TransposesAndBlocks)
{
    Mat a(2, 3, {1, 2, 3, 4, 5, 6});
    MatrixNM* t = matNMNewTranspose(&a.m);
    expectElements(t, 3, 2, {1, 4, 2, 5, 3, 6});
    MatrixNM* n = matNMNewNegatedTranspose(&a.m);
    expectElements(n, 3, 2, {-1, -4, -2, -5, -3, -6});
    deleteMatrix(t);
    deleteMatrix(n);

    Mat m(3, 4, {});
    Mat block(2, 2, {1, 2, 3, 4});
    // The block covers rows 1-2 and columns 2-3, the last position that fits in a 3x4 matrix.
    // Starting at (2, 3) would need 4 rows and 5 columns.
    matNMSetBlock(&m.m, 1, 2, &block.m);
    expectElements(&m.m, 3, 4, {0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4});
    matNMSetBlock(&m.m, 2, 3, &block.m);  // would run past the matrix: refused
    expectElements(&m.m, 3, 4, {0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4});
    // The arguments are the destination position, the source and its position, then the block
    // size. Columns 1-2 of a, that is 2 3 / 5 6, land in the top left corner and the rest of m
    // stays.
    matNMCopyBlock(&m.m, 0, 0, &a.m, 0, 1, 2, 2);
    expectElements(&m.m, 3, 4, {2, 3, 0, 0, 5, 6, 1, 2, 0, 0, 3, 4});
    Mat empty;
    matNMSetBlock(&empty.m, 0, 0, &block.m);
    EXPECT_EQ(empty.m.data, nullptr);
}

TEST(MatrixNM, InverseThroughARowExchange)
{
    // The first pivot is zero, so elimination has to swap the rows before it can divide. This
    // matrix is its own inverse.
    Mat a(2, 2, {0, 1, 1, 0});
    MatrixNM* inv = matNMNewInverse(&a.m);
    ASSERT_NE(inv, nullptr);
    expectElements(inv, 2, 2, {0, 1, 1, 0});
    expectElements(&a.m, 2, 2, {0, 1, 1, 0});  // the source is unchanged
    deleteMatrix(inv);
}

TEST(MatrixNM, InverseTimesMatrixIsIdentity)
{
    // The determinant is 4*13 - 7*7 + 2*3 = 9, so the inverse holds ninths that a float cannot
    // represent exactly. Hence the tolerance on the product.
    Mat a(3, 3, {4, 7, 2, 3, 6, 1, 2, 5, 3});
    MatrixNM* inv = matNMNewInverse(&a.m);
    ASSERT_NE(inv, nullptr);
    Mat product;
    matNMMultiply(&product.m, inv, &a.m);
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) EXPECT_NEAR(product(r, c), r == c ? 1.0f : 0.0f, 1e-5) << r << "," << c;
    }
    Mat set;
    matNMSetInverse(&set.m, &a.m);
    expectElements(&set.m, 3, 3, std::vector<float>(inv->data, inv->data + 9));
    deleteMatrix(inv);
}

TEST(MatrixNM, InverseOfANonSquareMatrixIsNull)
{
    Mat a(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(matNMNewInverse(&a.m), nullptr);
    Mat m(1, 1, {5});
    matNMSetInverse(&m.m, &a.m);  // no inverse: m is left as it was
    expectElements(&m.m, 1, 1, {5});
}

TEST(MatrixNM, InverseOfASingularMatrixIsNotFinite)
{
    // The second row is twice the first, so elimination leaves a zero pivot. Only a non-square
    // shape gives null; for a singular matrix the caller gets a result and has to check the
    // elements itself.
    Mat a(2, 2, {1, 2, 2, 4});
    MatrixNM* inv = matNMNewInverse(&a.m);
    ASSERT_NE(inv, nullptr);
    EXPECT_FALSE(std::isfinite(inv->data[0]) && std::isfinite(inv->data[1]) && std::isfinite(inv->data[2]) &&
                 std::isfinite(inv->data[3]));
    deleteMatrix(inv);
}

// One linear system a * x = b. The matrix a is given row by row, and the size of b sets the
// dimension n.
struct SolveCase {
    const char* name;
    std::vector<float> a;
    std::vector<float> b;
    std::vector<float> x;
};

TEST(MatrixNM, Solve)
{
    // In the skipped case the first column is all zero, so x[0] becomes 1 divided by the small
    // tolerance, which gives 100000, while x[1] is solved normally. In the elimination case the
    // second row turns into 3 - 2*1 = 1 and 7 - 2*3 = 1, so y = 1 and then x = (3 - 1) / 2 = 1.
    const SolveCase cases[] = {
        {"diagonal", {2, 0, 0, 4}, {2, 8}, {1, 2}},
        {"zero pivot column skipped", {0, 0, 0, 1}, {1, 1}, {100000, 1}},
        {"elimination", {2, 1, 4, 3}, {3, 7}, {1, 1}},
        {"three rows", {1, 2, 0, 0, 1, 3, 2, 0, 1}, {5, 11, 5}, {1, 2, 3}},
    };
    for (const SolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        int n = static_cast<int>(c.b.size());
        Mat a, b;
        matNMResize(&a.m, n, n);
        matNMResize(&b.m, n, 1);
        for (int i = 0; i < n * n; i++) a.m.data[i] = c.a[i];
        for (int i = 0; i < n; i++) b.m.data[i] = c.b[i];
        MatrixNM* x = matNMSolve(&a.m, &b.m);
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(x->rows, n);
        ASSERT_EQ(x->cols, 1);
        // The relative part allows an error of about 10 on the 100000 result; the small absolute
        // part keeps the bound above zero when the expected value is zero.
        for (int i = 0; i < n; i++) EXPECT_NEAR(x->data[i], c.x[i], 1e-4 * std::fabs(c.x[i]) + 1e-5) << i;
        deleteMatrix(x);
    }
}

TEST(MatrixNM, SolveRefusesWrongShapes)
{
    Mat a(2, 2, {2, 0, 0, 4});
    Mat b2(2, 2, {1, 2, 3, 4});
    Mat b3(3, 1, {1, 2, 3});
    Mat wide(2, 3, {1, 2, 3, 4, 5, 6});
    Mat b(2, 1, {1, 2});
    // In turn: a right side with two columns, a right side with 3 rows for a 2x2 matrix, and a
    // matrix that is not square.
    EXPECT_EQ(matNMSolve(&a.m, &b2.m), nullptr);
    EXPECT_EQ(matNMSolve(&a.m, &b3.m), nullptr);
    EXPECT_EQ(matNMSolve(&wide.m, &b.m), nullptr);
}

TEST(MatrixNM, SolveCountsNaNAsANonZeroPivot)
{
    // NaN compares unequal to zero, so the zero pivot rule does not apply. Dividing by the
    // tolerance would give a finite number here, which is how the test tells the two paths apart.
    Mat a(1, 1, {NAN});
    Mat b(1, 1, {1});
    MatrixNM* x = matNMSolve(&a.m, &b.m);
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(std::isnan(x->data[0]));  // divided by the NaN pivot, not by toleranceSmall
    deleteMatrix(x);
}

// The rows of each Jacobian block, from the block's definition.
struct JacobianCase {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing: kP and kAxisX have
    // namespace scope.
    void (*build)(MatrixNM*);
    int rows;
    std::vector<float> elements;
};

const Vector3 kP{1, 2, 3};
const Vector3 kAxisX{1, 0, 0};

TEST(MatrixNM, JacobianRows)
{
    // Columns 0-2 act on the angular velocity and 3-5 on the linear one. With p = (1, 2, 3), the x
    // component of w x p is 3*wy - 2*wz, so sign 1 gives the row 0 3 -2 1 0 0 and sign -1 negates
    // it. The spring's 0.5 scales the linear columns only, and its last row is p itself, not
    // multiplied by the sign.
    const JacobianCase cases[] = {
        {"ball",
         [](MatrixNM* m) { matNMSetBallJacobian(m, &kP, -1); },
         3,
         {0, -3, 2, -1, 0, 0,  //
          3, 0, -1, 0, -1, 0,  //
          -2, 1, 0, 0, 0, -1}},
        {"point", [](MatrixNM* m) { matNMSetPointJacobian(m, &kP, 1); }, 4, {0,  3,  -2, 1, 0, 0,  //
                                                                             -3, 0,  1,  0, 1, 0,  //
                                                                             2,  -1, 0,  0, 0, 1,  //
                                                                             1,  2,  3,  0, 0, 0}},
        {"spring",
         [](MatrixNM* m) { matNMSetSpringJacobian(m, &kP, -1, 0.5f); },
         4,
         {0,  -3, 2,  -0.5f, 0,     0,      //
          3,  0,  -1, 0,     -0.5f, 0,      //
          -2, 1,  0,  0,     0,     -0.5f,  //
          1,  2,  3,  0,     0,     0}},
        // vec3Base of (1, 0, 0): t = (0, -1, 0), u = (0, 0, -1).
        {"pivot", [](MatrixNM* m) { matNMSetPivotJacobian(m, &kP, &kAxisX, 1); }, 6, {0,  3,  -2, 1, 0, 0,  //
                                                                                      -3, 0,  1,  0, 1, 0,  //
                                                                                      2,  -1, 0,  0, 0, 1,  //
                                                                                      0,  -1, 0,  0, 0, 0,  //
                                                                                      0,  0,  -1, 0, 0, 0,  //
                                                                                      1,  2,  3,  0, 0, 0}},
        {"static pivot",
         [](MatrixNM* m) { matNMSetStaticPivotJacobian(m, &kP, &kAxisX, 1); },
         5,
         {0,  3,  -2, 1, 0, 0,  //
          -3, 0,  1,  0, 1, 0,  //
          2,  -1, 0,  0, 0, 1,  //
          0,  -1, 0,  0, 0, 0,  //
          0,  0,  -1, 0, 0, 0}},
    };
    for (const JacobianCase& c : cases) {
        SCOPED_TRACE(c.name);
        Mat m(7, 7, {});  // any earlier content is replaced
        // The start shape is larger than any block and filled with nines, so a stale shape or an
        // element that was not written shows up.
        for (int i = 0; i < 49; i++) m.m.data[i] = 9;
        c.build(&m.m);
        expectElements(&m.m, c.rows, 6, c.elements);
    }
}

TEST(MatrixNM, JacobianRows2D)
{
    Mat m;
    // The columns are the angular velocity, then linear x and y. The rows are s * (y, 1, 0) and s
    // * (-x, 0, 1), so (2, 3) with s = -1 gives -3 -1 0 and 2 0 -1. The translation form zeroes
    // the angular column, and the scaled form multiplies only the linear entries.
    matNMSetPointJacobian2D(&m.m, 2, 3, -1);
    expectElements(&m.m, 2, 3, {-3, -1, 0, 2, 0, -1});
    matNMSetTranslationJacobian2D(&m.m, 2, 3, -1);
    expectElements(&m.m, 2, 3, {0, -1, 0, 0, 0, -1});
    matNMSetPointJacobian2DScaled(&m.m, 2, 3, 1, 0.02f);
    expectElements(&m.m, 2, 3, {3, 0.02f, 0, -2, 0, 0.02f});
}

TEST(MatrixNM, BallJacobianGivesThePointVelocity)
{
    // Rows 0-2 map (w, v) to s x (w x p + v).
    Mat j;
    matNMSetBallJacobian(&j.m, &kP, 1);
    Mat u(6, 1, {0.5f, -1, 2, 3, 4, 5});
    Mat out;
    matNMMultiply(&out.m, &j.m, &u.m);
    Vector3 w{0.5f, -1, 2}, cross;
    vec3Cross(&cross, &w, &kP);
    // For w = (0.5, -1, 2) the cross product with p is (-7, 0.5, 2), and adding v = (3, 4, 5)
    // gives (-4, 4.5, 7).
    expectElements(&out.m, 3, 1, {cross.x + 3, cross.y + 4, cross.z + 5});
}

}  // namespace
