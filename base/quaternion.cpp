// Quaternion construction, conversion to and from matrices and euler angles,
// spherical interpolation and the small algebra.
#include "base/quaternion.h"

#include <cmath>

#include "base/matrix4.h"

// Hamilton product p (x) q.
static Quaternion quatProduct(const Quaternion& p, const Quaternion& q)
{
    Quaternion r;
    r.s = p.s * q.s - (p.x * q.x + p.y * q.y + p.z * q.z);
    r.x = p.s * q.x + q.s * p.x + (p.y * q.z - p.z * q.y);
    r.y = p.s * q.y + q.s * p.y + (p.z * q.x - p.x * q.z);
    r.z = p.s * q.z + q.s * p.z + (p.x * q.y - p.y * q.x);
    return r;
}

void quatIdentity(Quaternion* q) { *q = {1.0f, 0.0f, 0.0f, 0.0f}; }

void quatFromAxisAngle(Quaternion* out, const Vector3* axis, float angle)
{
    float half = angle / 2.0f;
    float s = std::sin(half);
    float len = vec3Length(axis);
    Quaternion r;
    r.s = std::cos(half);
    if (len > 0.0f) {
        r.x = s * axis->x / len;
        r.y = s * axis->y / len;
        r.z = s * axis->z / len;
    } else {
        r.x = s * axis->x;
        r.y = s * axis->y;
        r.z = s * axis->z;
    }
    *out = r;
}

void quatFromEulersDegrees(Quaternion* out, float x, float y, float z)
{
    static const Vector3 axisX = {1.0f, 0.0f, 0.0f}, axisY = {0.0f, 1.0f, 0.0f}, axisZ = {0.0f, 0.0f, 1.0f};
    Quaternion qx, qy, qz;
    // The quaternion table turns the other way round from the euler table, so
    // the angles are negated to give the same matrix.
    quatFromAxisAngle(&qx, &axisX, x * -mathPi / 180.0f);
    quatFromAxisAngle(&qy, &axisY, y * -mathPi / 180.0f);
    quatFromAxisAngle(&qz, &axisZ, z * -mathPi / 180.0f);
    *out = quatProduct(quatProduct(qz, qy), qx);
}

float quatFromMatrix(Quaternion* out, const Matrix4* m)
{
    const float* e = m->m;
    float s, x, y, z;
    float tr = e[0] + 1.0f + e[5] + e[10];
    float rx = e[0] + 1.0f - e[5] - e[10];  // 4x^2, 4y^2, 4z^2 of the other branches
    float ry = 1.0f - e[0] + e[5] - e[10];
    float rz = 1.0f - e[0] - e[5] + e[10];
    bool positiveScalar = tr > 0.0000001f;
    // The scalar branch divides by S = 2 sqrt(tr): once tr is down to a few
    // rounding steps (near half turns) that S is mostly noise and the result a
    // different rotation, so it is taken only while tr is the largest radicand.
    if (positiveScalar && tr >= rx && tr >= ry && tr >= rz) {
        float S = 2.0f * std::sqrt(tr);
        s = S * 0.25f;
        x = (e[6] - e[9]) / S;
        y = (e[8] - e[2]) / S;
        z = (e[1] - e[4]) / S;
    } else {
        if (e[0] > e[5] && e[0] > e[10]) {
            float S = 2.0f * std::sqrt(rx);
            x = S / 4.0f;
            s = (e[6] - e[9]) / S;
            y = (e[1] + e[4]) / S;
            z = (e[2] + e[8]) / S;
        } else if (e[5] > e[10]) {
            float S = 2.0f * std::sqrt(ry);
            y = S / 4.0f;
            s = (e[8] - e[2]) / S;
            x = (e[1] + e[4]) / S;
            z = (e[6] + e[9]) / S;
        } else {
            float S = 2.0f * std::sqrt(rz);
            z = S / 4.0f;
            s = (e[1] - e[4]) / S;
            x = (e[2] + e[8]) / S;
            y = (e[6] + e[9]) / S;
        }
        if (positiveScalar && s < 0.0f) {  // same sign as the scalar branch gives: s >= 0
            s = -s;
            x = -x;
            y = -y;
            z = -z;
        }
    }
    float len = std::sqrt(s * s + x * x + y * y + z * z);
    float inv = 1.0f / len;
    *out = {s * inv, x * inv, y * inv, z * inv};
    return len;
}

Matrix4* quatToMatrix(const Quaternion* q, Matrix4* out)
{
    mat4Identity(out);
    mat4MulQuaternion(out, q);
    return out;
}

void quatToEulersDegrees(const Quaternion* q, float* x, float* y, float* z)
{
    const float s = q->s, qx = q->x, qy = q->y, qz = q->z;
    float ax = std::atan2(2.0f * (qy * qz + qx * s), 1.0f - 2.0f * (qx * qx + qy * qy));
    float t = 2.0f * (qy * s - qx * qz);
    float ay;
    if (std::fabs(t) >= 1.0f) ay = std::copysign(mathPi / 2.0f, t);
    else ay = std::asin(t);
    float az = std::atan2(2.0f * (qx * qy + s * qz), 1.0f - 2.0f * (qz * qz + qy * qy));
    *x = ax * 180.0f / mathPi;
    *y = ay * 180.0f / mathPi;
    *z = az * 180.0f / mathPi;
}

float quatSlerp(Quaternion* out, const Quaternion* q1, const Quaternion* q2, float t)
{
    float d = vec4Dot(q1, q2);
    Quaternion b = *q2;
    float k = d;
    if (d < 0.0f) {  // -q2 is the same rotation on the shorter arc
        b = {-q2->s, -q2->x, -q2->y, -q2->z};
        k = -d;
    }
    float w0, w1;
    if (k < 1.0f) {
        float omega = std::acos(k);
        float so = std::sin(omega);
        w0 = std::sin((1.0f - t) * omega) / so;
        w1 = std::sin(t * omega) / so;
    } else {
        w0 = 1.0f - t;
        w1 = t;
    }
    Quaternion r = {w0 * q1->s + w1 * b.s, w0 * q1->x + w1 * b.x, w0 * q1->y + w1 * b.y, w0 * q1->z + w1 * b.z};
    float len = quatNormalize(&r);
    *out = r;
    return len;
}

Quaternion* quatConjugate(const Quaternion* q, Quaternion* out)
{
    *out = {q->s, -q->x, -q->y, -q->z};
    return out;
}

Quaternion* quatInverse(const Quaternion* q, Quaternion* out)
{
    float len = quatLength(q);
    *out = {q->s / len, -q->x / len, -q->y / len, -q->z / len};
    return out;
}

float quatLength(const Quaternion* q) { return std::sqrt(q->s * q->s + q->x * q->x + q->y * q->y + q->z * q->z); }

float quatNormalize(Quaternion* q)
{
    float len = quatLength(q);
    float inv = 1.0f / len;
    q->s *= inv;
    q->x *= inv;
    q->y *= inv;
    q->z *= inv;
    return len;
}
