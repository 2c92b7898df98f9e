// VrMatrix: the runtime's records read column by column, the product order
// and the inversions.
#include "app/vr_matrix.h"

#include <gtest/gtest.h>

namespace {

VrMatrix34 pose(float tx, float ty, float tz)
{
    VrMatrix34 m = {};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = 1;
    m.m[0][3] = tx;
    m.m[1][3] = ty;
    m.m[2][3] = tz;
    return m;
}

// A point through the column-major matrix (p' = M p).
void apply(const VrMatrix& m, const float in[3], float out[3])
{
    for (int r = 0; r < 3; r++) out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r];
}

TEST(VrMatrix, ThreeByFourBecomesColumnsWithTheTranslationLast)
{
    VrMatrix34 s = {};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) s.m[r][c] = float(10 * r + c);
    VrMatrix m = vrMatrixFrom34(s);
    const float expected[16] = {0, 10, 20, 0, 1, 11, 21, 0, 2, 12, 22, 0, 3, 13, 23, 1};
    for (int k = 0; k < 16; k++) EXPECT_EQ(m[k], expected[k]) << k;
    VrMatrix44 p = {};
    p.m[3][2] = -1;
    p.m[2][3] = 5;
    VrMatrix q = vrMatrixFrom44(p);
    EXPECT_EQ(q[4 * 2 + 3], -1);
    EXPECT_EQ(q[4 * 3 + 2], 5);
}

TEST(VrMatrix, ProductAppliesTheRightHandMatrixFirst)
{
    VrMatrix translate = vrMatrixFrom34(pose(1, 0, 0));
    VrMatrix scale;
    scale[0] = 2;
    float in[3] = {1, 0, 0}, out[3];
    apply(vrMat4Multiply(scale, translate), in, out);  // translate, then scale
    EXPECT_FLOAT_EQ(out[0], 4);
    apply(vrMat4Multiply(translate, scale), in, out);
    EXPECT_FLOAT_EQ(out[0], 3);
}

TEST(VrMatrix, InversionsAffineGeneralAndSingular)
{
    VrMatrix34 rotated = pose(1, 2, 3);
    rotated.m[0][0] = 0;  // a quarter turn about z
    rotated.m[0][1] = -1;
    rotated.m[1][0] = 1;
    rotated.m[1][1] = 0;
    VrMatrix m = vrMatrixFrom34(rotated), inverse = m;
    vrMat4Invert(&inverse);
    VrMatrix product = vrMat4Multiply(m, inverse);
    for (int k = 0; k < 16; k++) EXPECT_NEAR(product[k], VrMatrix()[k], 1e-6f) << k;

    VrMatrix general = m;  // a projective last row takes the general path
    general[7] = 0.25f;
    VrMatrix generalInverse = general;
    vrMat4Invert(&generalInverse);
    product = vrMat4Multiply(general, generalInverse);
    for (int k = 0; k < 16; k++) EXPECT_NEAR(product[k], VrMatrix()[k], 1e-5f) << k;

    // A singular eye-to-head transform: identity 3x3 with the negated translation.
    VrMatrix34 flat = pose(0.5f, -1, 2);
    flat.m[2][2] = 0;
    VrMatrix singular = vrMatrixFrom34(flat);
    vrMat4Invert(&singular);
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.5f, 1, -2, 1};
    for (int k = 0; k < 16; k++) EXPECT_FLOAT_EQ(singular[k], expected[k]) << k;

    VrMatrix singularGeneral;
    for (float& e : singularGeneral.m) e = 1;
    vrMat4Invert(&singularGeneral);
    for (int k = 0; k < 16; k++) EXPECT_EQ(singularGeneral[k], VrMatrix()[k]);
}

TEST(VrMatrix, SameBytesAsTheEnginesRowVectorMatrix)
{
    // The engine's p' = p x M with the translation in elements 12 to 14 reads
    // the same sixteen floats as this column-major matrix.
    VrMatrix m = vrMatrixFrom34(pose(4, 5, 6));
    EXPECT_EQ(m[12], 4);
    EXPECT_EQ(m[13], 5);
    EXPECT_EQ(m[14], 6);
}

}  // namespace
