// VrMatrix conversions, product and inversion.
#include "app/vr_matrix.h"

#include <cmath>

// Converts runtime matrices into a flat sixteen-float layout, multiplies them and inverts them in
// place. Both conversions move element (r, c) to index 4c + r, and the product and the inverses
// index by that same rule, so their results can be chained freely. Inversion looks at the last row
// and picks either a cheaper affine path or a full cofactor path, which share one determinant
// threshold. A default-constructed matrix is the identity, and the general path relies on that for
// its singular result.
VrMatrix::VrMatrix() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}

VrMatrix vrMatrixFrom34(const VrMatrix34& s)
{
    VrMatrix out;
    // Swaps row-first indexing for column-first: the translation in s.m[0..2][3] lands in
    // out[12..14].
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 3; r++) out[4 * c + r] = s.m[r][c];
    out[3] = out[7] = out[11] = 0.0f;
    out[15] = 1.0f;
    return out;
}

VrMatrix vrMatrixFrom44(const VrMatrix44& s)
{
    VrMatrix out;
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) out[4 * c + r] = s.m[r][c];
    return out;
}

VrMatrix vrMat4Multiply(const VrMatrix& a, const VrMatrix& b)
{
    VrMatrix out;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            float sum = 0.0f;
            // Row r of a times column c of b. With a moving x by 1 and b scaling by 2, out[0] = 2
            // and out[12] = 1, so x becomes 2x + 1: b acts first.
            for (int k = 0; k < 4; k++) sum += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = sum;
        }
    return out;
}

namespace {

// An absolute limit, not relative to the matrix's scale: a uniform scale of 0.02 has a 3x3
// determinant of 8e-6 and counts as singular, while 0.03 gives 2.7e-5 and is inverted.
constexpr float kSingular = 1e-5f;

// Inverts the 3x3 part by cofactors, then derives the translation from it. The last row must
// already be (0, 0, 0, 1), which vrMat4Invert checks, because it is never read here.
void invertAffine(VrMatrix* matrix)
{
    float* e = matrix->m;
    // The 3x3 part, element (r, c) at 4c + r.
    float a = e[0], b = e[4], c = e[8];
    float d = e[1], f = e[5], g = e[9];
    float h = e[2], i = e[6], j = e[10];
    // Cofactors of the first row; they give the determinant and, once scaled, the first column of
    // the inverse.
    float co00 = f * j - g * i, co01 = -(d * j - g * h), co02 = d * i - f * h;
    float det = a * co00 + b * co01 + c * co02;
    float inv[9];  // row-major (r, c) of the inverse
    // A NaN determinant fails this comparison, so NaN spreads into the result instead of giving
    // identity.
    if (std::fabs(det) <= kSingular) {
        float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int k = 0; k < 9; k++) inv[k] = identity[k];
    } else {
        float s = 1.0f / det;
        inv[0] = co00 * s;
        inv[1] = -(b * j - c * i) * s;
        inv[2] = (b * g - c * f) * s;
        inv[3] = co01 * s;
        inv[4] = (a * j - c * h) * s;
        inv[5] = -(a * g - c * d) * s;
        inv[6] = co02 * s;
        inv[7] = -(a * i - b * h) * s;
        inv[8] = (a * f - b * d) * s;
    }
    // Saved because e[12] is overwritten while the next two lines still need the old translation.
    float t0 = e[12], t1 = e[13], t2 = e[14];
    for (int r = 0; r < 3; r++)
        for (int col = 0; col < 3; col++) e[4 * col + r] = inv[3 * r + col];
    // Uses the 3x3 inverse just stored, so it must follow the loop. For scale 2 and translation x
    // = 4, this gives -(0.5 * 4) = -2.
    e[12] = -(e[0] * t0 + e[4] * t1 + e[8] * t2);
    e[13] = -(e[1] * t0 + e[5] * t1 + e[9] * t2);
    e[14] = -(e[2] * t0 + e[6] * t1 + e[10] * t2);
    e[3] = e[7] = e[11] = 0.0f;
    e[15] = 1.0f;
}

void invertGeneral(VrMatrix* matrix)
{
    const float* m = matrix->m;
    // Kept apart from the matrix because m points into it and each cofactor needs the original
    // elements.
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
              m[8] * m[2] * m[5];
    // The first column of the matrix times the first row of the cofactor result, which reuses four
    // values already computed.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (std::fabs(det) <= kSingular) {
        *matrix = VrMatrix();
        return;
    }
    for (int k = 0; k < 16; k++) matrix->m[k] = inv[k] / det;
}

}  // namespace

void vrMat4Invert(VrMatrix* matrix)
{
    const float* e = matrix->m;
    // The comparisons are exact, so a last row that is off by mere rounding takes the general
    // path.
    if (e[3] == 0.0f && e[7] == 0.0f && e[11] == 0.0f && e[15] == 1.0f) invertAffine(matrix);
    else invertGeneral(matrix);
}
