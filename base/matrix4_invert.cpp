// Matrix4 inversion (Gauss-Jordan and the 3 x 3 normal matrix), transpose,
// determinant, euler angles of a rotation, squared scale and the Jacobi
// principal axes of a symmetric 3 x 3.
#include <cmath>

#include "base/matrix4.h"

void mat4Invert(Matrix4* out, const Matrix4* src)
{
    float a[4][4];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) a[r][c] = src->m[4 * r + c];
    mat4Identity(out);
    float(*o)[4] = reinterpret_cast<float(*)[4]>(out->m);

    for (int i = 0; i < 4; i++) {
        int p = i;  // row i stays the pivot unless a later row is strictly larger
        float best = std::fabs(a[i][i]);
        for (int r = i + 1; r < 4; r++) {
            float v = std::fabs(a[r][i]);
            if (v > best) {
                best = v;
                p = r;
            }
        }
        if (p != i) {
            for (int c = 0; c < 4; c++) {
                float t = a[i][c];
                a[i][c] = a[p][c];
                a[p][c] = t;
                t = o[i][c];
                o[i][c] = o[p][c];
                o[p][c] = t;
            }
        }
        float pivot = a[i][i];
        for (int c = 0; c < 4; c++) {
            a[i][c] /= pivot;
            o[i][c] /= pivot;
        }
        for (int k = 0; k < 4; k++) {
            if (k == i) continue;
            float f = a[k][i];
            for (int c = 0; c < 4; c++) {
                a[k][c] -= f * a[i][c];
                o[k][c] -= f * o[i][c];
            }
        }
    }
}

Matrix4* mat4InverseOf(const Matrix4* src, Matrix4* out)
{
    mat4Identity(out);
    mat4Invert(out, src);
    return out;
}

float mat4Determinant3x3(const Matrix4* m)
{
    const float* e = m->m;
    return e[1] * e[6] * e[8] + e[5] * e[0] * e[10] + e[2] * e[4] * e[9] - e[8] * e[5] * e[2] - e[9] * e[6] * e[0] -
           e[4] * e[10] * e[1];
}

void mat4Invert3x3(Matrix4* out, const Matrix4* src)
{
    const float* e = src->m;
    float det = mat4Determinant3x3(src);
    // Cofactor (i, j) of the upper 3 x 3, left in place (not transposed).
    float c[9] = {
        e[5] * e[10] - e[6] * e[9], e[6] * e[8] - e[4] * e[10], e[4] * e[9] - e[5] * e[8],
        e[2] * e[9] - e[1] * e[10], e[0] * e[10] - e[2] * e[8], e[1] * e[8] - e[0] * e[9],
        e[1] * e[6] - e[2] * e[5],  e[2] * e[4] - e[0] * e[6],  e[0] * e[5] - e[1] * e[4],
    };
    Matrix4 r;
    mat4Identity(&r);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r.m[4 * i + j] = c[3 * i + j] / det;
    *out = r;  // src is fully read above, so out may be src
}

Matrix4* mat4Inverse3x3Of(const Matrix4* src, Matrix4* out)
{
    mat4Invert3x3(out, src);
    return out;
}

void mat4Transpose(Matrix4* out, const Matrix4* src)
{
    Matrix4 t;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) t.m[4 * r + c] = src->m[4 * c + r];
    *out = t;  // harmless when a caller passes the same matrix twice
}

void mat4ToEulers(const Matrix4* m, float* x, float* y, float* z)
{
    const float* e = m->m;
    float a;
    if (e[2] > 0.9995f) {
        a = mathPi;
    } else if (e[2] < -0.9995f) {
        a = -mathPi;
    } else {
        float rx = std::atan2(-e[6], e[10]);
        float ry = std::asin(e[2]);
        float rz = std::atan2(-e[1], e[0]);
        *x = rx;
        *y = ry;
        *z = rz;
        return;
    }
    // Near the pole: turn the frame by 90 degrees about Y so that x and z can
    // be read from a well-conditioned matrix; y snaps to the pole.
    Matrix4 l = *m;
    mat4MulEulersDegrees(&l, 0.0f, 90.0f, 0.0f);
    float rx = std::atan2(-l.m[6], l.m[10]);
    float rz = std::atan2(-l.m[1], l.m[0]);
    *x = rx;
    *y = a / 2.0f;
    *z = rz;
}

void mat4ToEulersDegrees(const Matrix4* m, float* x, float* y, float* z)
{
    const float toDegrees = 180.0f / mathPi;  // 57.295776
    float rx, ry, rz;
    mat4ToEulers(m, &rx, &ry, &rz);
    *x = rx * toDegrees;
    *y = ry * toDegrees;
    *z = rz * toDegrees;
}

float mat4ScaleSquaredSum(const Matrix4* m)
{
    Matrix4 t, p;
    mat4Transpose(&t, m);
    mat4Multiply(&p, m, &t);
    return p.m[0] + p.m[5] + p.m[10];
}

void mat4JacobiEigen(Matrix4* out, const Matrix4* m)
{
    static const int maxPasses = 250;
    Matrix4 v, a = *m;
    mat4Identity(&v);
    for (int pass = 0; pass < maxPasses; pass++) {
        int l = 0, mm = 0;
        float best = 0.0f;
        for (int row = 0; row < 3; row++)
            for (int col = 0; col < 3; col++) {
                if (col == row) continue;
                float mag = std::fabs(a.m[4 * row + col]);
                if (mag > best) {
                    best = mag;
                    l = row;
                    mm = col;
                }
            }
        if (!(best > 0.0f)) break;  // already diagonal

        float diff = a.m[4 * mm + mm] - a.m[4 * l + l];
        float theta = 0.0f;  // equal diagonal elements: no turn
        if (std::fabs(diff) > 1e-10f) theta = std::atan(2.0f * a.m[4 * l + mm] / diff) / 2.0f;

        Matrix4 r, rt, tmp, tmp2;
        mat4Identity(&r);
        float c = std::cos(theta), s = std::sin(theta);
        r.m[4 * l + l] = c;
        r.m[4 * mm + mm] = c;
        r.m[4 * l + mm] = s;
        r.m[4 * mm + l] = -s;
        mat4Transpose(&rt, &r);

        mat4Multiply(&tmp, &rt, &v);
        v = tmp;
        mat4Multiply(&tmp, &a, &r);
        mat4Multiply(&tmp2, &rt, &tmp);
        a = tmp2;

        float off = 0.0f;
        for (int row = 0; row < 3; row++)
            for (int col = 0; col < 4; col++)
                if (col != row) off += a.m[4 * row + col] * a.m[4 * row + col];
        if (off < 1e-10f) break;
    }
    *out = v;
}
