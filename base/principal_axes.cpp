// Jacobi rotations on a 3 x 3 symmetric matrix.
#include "base/principal_axes.h"

#include <cmath>

#include "base/matrix4.h"

namespace {

float offDiagonalSquares(const Matrix4& a)
{
    Matrix4 off = a;
    off.m[0] = off.m[5] = off.m[10] = 0.0f;
    return mat4ScaleSquaredSum(&off);
}

}  // namespace

Matrix4* computePrincipalAxes(Matrix4* out, const Matrix4* input)
{
    Matrix4 a = *input, e;
    mat4Identity(&e);
    int l = 0, m = 0;  // the pivot; (0, 0) until one is found
    for (int pass = 0; pass < kPrincipalAxesMaxRotations; pass++) {
        const float a01 = std::fabs(a.m[1]), a02 = std::fabs(a.m[2]), a12 = std::fabs(a.m[6]);
        float o = a01;
        if (a02 > o) o = a02;
        if (a12 > o) o = a12;
        if (std::fabs(a12 - o) < 1e-8f) {
            l = 2, m = 1;
        } else if (std::fabs(a02 - o) < 1e-8f) {
            l = 2, m = 0;
        } else if (std::fabs(a01 - o) < 1e-8f) {
            l = 1, m = 0;
        }
        const float all = a.m[4 * l + l], amm = a.m[4 * m + m], aml = a.m[4 * m + l];
        float theta;
        if (std::fabs(all - amm) > toleranceSmall) {
            theta = std::atan(2.0f * aml / (all - amm)) / 2.0f;
        } else {
            // tan 2 theta is infinite: the quarter turn zeroes the pivot. (A turn
            // of 0 here would repeat for ever and keep the identity axes.)
            theta = aml > 0.0f ? mathPi / 4.0f : (aml < 0.0f ? -mathPi / 4.0f : 0.0f);
        }
        Matrix4 r, rt, t1, t2;
        mat4Identity(&r);
        const float c = std::cos(theta), s = std::sin(theta);
        r.m[4 * l + l] = c;
        r.m[4 * m + m] = c;
        r.m[4 * l + m] = -s;
        r.m[4 * m + l] = s;
        mat4Transpose(&rt, &r);
        mat4Multiply(&t1, &rt, &e);
        e = t1;
        mat4Multiply(&t1, &rt, &a);
        mat4Multiply(&t2, &t1, &r);
        a = t2;
        if (offDiagonalSquares(a) < 1e-8f) break;
    }
    *out = e;
    return out;
}

Matrix4* symmetricEigenvectors(Matrix4* out, const Matrix4* a) { return computePrincipalAxes(out, a); }
