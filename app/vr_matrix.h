// The host's 4x4 matrix: sixteen floats read column by column (element 4c + r
// is row r, column c, for column vectors), the same bytes as the engine's
// row-vector Matrix4 of the same transform.
#pragma once

#include "platform/vr_runtime.h"

struct VrMatrix {
    float m[16];
    VrMatrix();  // identity
    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
};

// A runtime pose or eye transform (3 rows by 4 columns): m00 m10 m20 0,
// m01 m11 m21 0, m02 m12 m22 0, m03 m13 m23 1.
VrMatrix vrMatrixFrom34(const VrMatrix34& source);
// A runtime projection: element 4c + r = m[r][c].
VrMatrix vrMatrixFrom44(const VrMatrix44& source);
// A x B, which applies B first and then A.
VrMatrix vrMat4Multiply(const VrMatrix& a, const VrMatrix& b);
// Inverts in place: the affine inverse when the last row is (0, 0, 0, 1),
// else the general one; a part whose determinant is at most 1e-5 in
// magnitude becomes identity (the affine path keeps the negated translation).
void vrMat4Invert(VrMatrix* matrix);
