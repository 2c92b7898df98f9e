// Matrix4 products and builders: euler, axis-angle, quaternion, scale and
// orientation builders applied as M := M x R, translation helpers, and the
// view, reflection and planar-shadow matrices.
#include "base/matrix4.h"

#include <cmath>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

Matrix4* mat4Multiply(Matrix4* out, const Matrix4* a, const Matrix4* b)
{
    if (out != a && out != b) {
#if defined(__SSE__)
        // Apart from its operands, the four columns of a row go together: row r
        // is a[r0] b0 + a[r1] b1 + a[r2] b2 + a[r3] b3 over b's rows, each
        // product and sum the single-precision operation of the element loop
        // below in its order, so the same bits. Everything is read before out
        // is written. b's rows are loaded whole (the compiler, left to the
        // loop, gathered them element by element).
        const __m128 b0 = _mm_loadu_ps(&b->m[0]), b1 = _mm_loadu_ps(&b->m[4]);
        const __m128 b2 = _mm_loadu_ps(&b->m[8]), b3 = _mm_loadu_ps(&b->m[12]);
        __m128 rows[4];
        for (int row = 0; row < 4; row++) {
            const __m128 x = _mm_loadu_ps(&a->m[4 * row]);
            __m128 s =
                _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(x, x, 0x00), b0), _mm_mul_ps(_mm_shuffle_ps(x, x, 0x55), b1));
            s = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(x, x, 0xaa), b2));
            rows[row] = _mm_add_ps(s, _mm_mul_ps(_mm_shuffle_ps(x, x, 0xff), b3));
        }
        for (int row = 0; row < 4; row++) _mm_storeu_ps(&out->m[4 * row], rows[row]);
#else
        // Apart from its operands, the product is made in copies the stores
        // cannot reach, so the four columns of a row go together (the same sums
        // in the same order: the same bits as the element loop below).
        const Matrix4 x = *a, y = *b;
        Matrix4 r;
        for (int row = 0; row < 4; row++)
            for (int c = 0; c < 4; c++)
                r.m[4 * row + c] = x.m[4 * row + 0] * y.m[0 + c] + x.m[4 * row + 1] * y.m[4 + c] +
                                   x.m[4 * row + 2] * y.m[8 + c] + x.m[4 * row + 3] * y.m[12 + c];
        *out = r;
#endif
        return out;
    }
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            out->m[4 * r + c] = a->m[4 * r + 0] * b->m[0 + c] + a->m[4 * r + 1] * b->m[4 + c] +
                                a->m[4 * r + 2] * b->m[8 + c] + a->m[4 * r + 3] * b->m[12 + c];
    return out;
}

static float degreesToRadians(float angle) { return angle * mathPi / 180.0f; }

void mat4Mul(Matrix4* m, const Matrix4* b)
{
    Matrix4 r;
    mat4Multiply(&r, m, b);  // b may be m: everything is read before m is written
    *m = r;
}

// The nine rotation elements of Rx x Ry x Rz, in the order 0-2, 4-6, 8-10.
static void eulerRotation(float out[9], float x, float y, float z)
{
    float cx = std::cos(x), sx = std::sin(x);
    float cy = std::cos(y), sy = std::sin(y);
    float cz = std::cos(z), sz = std::sin(z);
    out[0] = cz * cy;
    out[1] = -cy * sz;
    out[2] = sy;
    out[3] = sy * sx * cz + sz * cx;
    out[4] = cz * cx - sy * sx * sz;
    out[5] = -sx * cy;
    out[6] = sz * sx - sy * cx * cz;
    out[7] = sy * cx * sz + cz * sx;
    out[8] = cy * cx;
}

static void mulRotation3(Matrix4* m, const float rot[9])
{
    Matrix4 r;
    mat4Identity(&r);
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) r.m[4 * row + col] = rot[3 * row + col];
    mat4Mul(m, &r);
}

void mat4MulEulers(Matrix4* m, float x, float y, float z)
{
    float rot[9];
    eulerRotation(rot, x, y, z);
    mulRotation3(m, rot);
}

void mat4MulEulersDegrees(Matrix4* m, float x, float y, float z)
{
    mat4MulEulers(m, degreesToRadians(x), degreesToRadians(y), degreesToRadians(z));
}

void mat4MulEulersDegreesVec(Matrix4* m, const Vector3* angles)
{
    mat4MulEulersDegrees(m, angles->x, angles->y, angles->z);
}

void mat4MulEulersVec(Matrix4* m, const Vector3* angles) { mat4MulEulers(m, angles->x, angles->y, angles->z); }

void mat4SetEulersDegrees(Matrix4* m, float x, float y, float z)
{
    float rot[9];
    eulerRotation(rot, degreesToRadians(x), degreesToRadians(y), degreesToRadians(z));
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) m->m[4 * row + col] = rot[3 * row + col];
}

void mat4MulAxisAngle(Matrix4* m, const Vector3* axis, float angle)
{
    float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    float x = axis->x, y = axis->y, z = axis->z;
    float rot[9] = {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, t * y * x - s * z, t * y * y + c,
                    t * y * z + s * x, t * z * x + s * y, t * z * y - s * x, t * z * z + c};
    mulRotation3(m, rot);
}

void mat4MulAxisAngleDegrees(Matrix4* m, const Vector3* axis, float angle)
{
    mat4MulAxisAngle(m, axis, degreesToRadians(angle));
}

void mat4MulScale(Matrix4* m, float sx, float sy, float sz)
{
    Matrix4 r;
    mat4Identity(&r);
    r.m[0] = sx;
    r.m[5] = sy;
    r.m[10] = sz;
    mat4Mul(m, &r);
}

void mat4MulScaleVec(Matrix4* m, const Vector3* s) { mat4MulScale(m, s->x, s->y, s->z); }

void mat4MulQuaternion(Matrix4* m, const Quaternion* q)
{
    float s = q->s, x = q->x, y = q->y, z = q->z;
    float rot[9] = {
        1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y + 2.0f * s * z,        2.0f * x * z - 2.0f * s * y,
        2.0f * x * y - 2.0f * s * z,        1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * y * z + 2.0f * s * x,
        2.0f * x * z + 2.0f * s * y,        2.0f * y * z - 2.0f * s * x,        1.0f - 2.0f * x * x - 2.0f * y * y};
    mulRotation3(m, rot);
}

// Builds the unit frame (d, u, w) of a direction: d the direction, u the up
// vector made perpendicular to it, w = d x u.
static void orientFrame(const Vector3* direction, Vector3* d, Vector3* u, Vector3* w)
{
    *d = *direction;
    vec3Normalize(d);
    *u = upVector;
    float h = vec3Dot(u, d);
    if (std::fabs(h) > 0.9999f) {  // up almost along the direction: rotate its components
        *u = {upVector.z, upVector.x, upVector.y};
        h = vec3Dot(u, d);
    }
    *u = {u->x - h * d->x, u->y - h * d->y, u->z - h * d->z};
    vec3Normalize(u);
    vec3Cross(w, d, u);
    vec3Normalize(w);
}

static void mulFrame(Matrix4* m, const Vector3* p, const Vector3& r0, const Vector3& r1, const Vector3& r2)
{
    Matrix4 r = {{r0.x, r0.y, r0.z, 0.0f, r1.x, r1.y, r1.z, 0.0f, r2.x, r2.y, r2.z, 0.0f, p->x, p->y, p->z, 1.0f}};
    mat4Mul(m, &r);
}

void mat4MulOrientX(Matrix4* m, const Vector3* position, const Vector3* direction)
{
    Vector3 d, u, w;
    orientFrame(direction, &d, &u, &w);
    mulFrame(m, position, d, u, w);
}

void mat4MulOrientY(Matrix4* m, const Vector3* position, const Vector3* direction)
{
    Vector3 d, u, w;
    orientFrame(direction, &d, &u, &w);
    mulFrame(m, position, w, d, u);
}

void mat4MulOrientZ(Matrix4* m, const Vector3* position, const Vector3* direction)
{
    Vector3 d, u, w;
    orientFrame(direction, &d, &u, &w);
    mulFrame(m, position, u, w, d);
}

void mat4AddTranslation(Matrix4* m, float x, float y, float z)
{
    m->m[12] += x;
    m->m[13] += y;
    m->m[14] += z;
}

void mat4AddTranslationVec(Matrix4* m, const Vector3* t) { mat4AddTranslation(m, t->x, t->y, t->z); }

Vector3* mat4GetTranslation(const Matrix4* m, Vector3* out)
{
    *out = {m->m[12], m->m[13], m->m[14]};
    return out;
}

Matrix4* mat4CopyRotation(const Matrix4* m, Matrix4* out)
{
    *out = *m;
    out->m[12] = out->m[13] = out->m[14] = 0.0f;
    return out;
}

void mat4NegateYZ(Matrix4* out, const Matrix4* m)
{
    Matrix4 r = *m;
    for (int row = 0; row < 4; row++) {
        r.m[4 * row + 1] = -r.m[4 * row + 1];
        r.m[4 * row + 2] = -r.m[4 * row + 2];
    }
    *out = r;
}

void mat4ViewFromDirection(Matrix4* out, const Vector3* position, const Vector3* direction, float roll)
{
    Matrix4 t;
    mat4Identity(&t);
    t.m[12] = 0.0f - position->x;  // a zero component gives +0
    t.m[13] = 0.0f - position->y;
    t.m[14] = 0.0f - position->z;

    Vector3 d = *direction;
    vec3Normalize(&d);
    float m = vec3Dot(&upVector, &d);
    Vector3 u;
    if (std::fabs(m) > 1.0f - toleranceSmall) u = {0.0f, 0.0f, m > 0.0f ? -1.0f : 1.0f};
    else u = {upVector.x - m * d.x, upVector.y - m * d.y, upVector.z - m * d.z};
    vec3Normalize(&u);
    Vector3 w;
    vec3Cross(&w, &d, &u);
    vec3Normalize(&w);

    Matrix4 r;
    mat4Identity(&r);
    r.m[0] = u.x;
    r.m[4] = u.y;
    r.m[8] = u.z;
    r.m[1] = w.x;
    r.m[5] = w.y;
    r.m[9] = w.z;
    r.m[2] = d.x;
    r.m[6] = d.y;
    r.m[10] = d.z;

    mat4Multiply(out, &t, &r);
    mat4MulEulersDegrees(out, 0.0f, 0.0f, roll + 90.0f);
}

void mat4SetReflection(Matrix4* m, float a, float b, float c, float d)
{
    const float n[3] = {a, b, c};
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) m->m[4 * i + j] = (i == j ? 1.0f : 0.0f) - 2.0f * n[i] * n[j];
        m->m[4 * i + 3] = 0.0f;
    }
    m->m[12] = -2.0f * a * d;
    m->m[13] = -2.0f * b * d;
    m->m[14] = -2.0f * c * d;
    m->m[15] = 1.0f;
}

void mat4PlanarShadow(Matrix4* m, const Vector4* plane, const Vector4* light)
{
    const float p[4] = {plane->x, plane->y, plane->z, plane->w};
    const float l[4] = {light->x, light->y, light->z, light->w};
    float k = p[0] * l[0] + p[1] * l[1] + p[2] * l[2] + p[3] * l[3];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) m->m[4 * i + j] = (i == j ? k : 0.0f) - l[i] * p[j];
}
