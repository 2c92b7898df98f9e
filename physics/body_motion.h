// The motion arithmetic that the environment step and the link solver share:
// the orientation rate, a row vector through the upper 3 x 3 of a matrix,
// and the refresh of a body's step frames and world inertia.
#pragma once

#include "base/math3d.h"
#include "base/matrix4.h"
#include "base/quaternion.h"
#include "mesh/prop_body.h"
#include "physics/prop_physics.h"

// (0, omega) x q with the scalar first: (-omega . qv, q.s omega + omega x qv).
inline Quaternion quatRate(const Vector3& w, const Quaternion& q)
{
    return {-(w.x * q.x + w.y * q.y + w.z * q.z), q.s * w.x + (w.y * q.z - w.z * q.y),
            q.s * w.y + (w.z * q.x - w.x * q.z), q.s * w.z + (w.x * q.y - w.y * q.x)};
}

// q + k x rate, normalised: the orientation after turning at w for a time
// of 2k.
inline Quaternion advanceOrientation(const Quaternion& q, const Vector3& w, float k)
{
    const Quaternion r = quatRate(w, q);
    Quaternion out = {q.s + k * r.s, q.x + k * r.x, q.y + k * r.y, q.z + k * r.z};
    quatNormalize(&out);
    return out;
}

// The row vector v times the upper 3 x 3 of m.
inline Vector3 rowTimes(const Vector3& v, const Matrix4& m)
{
    return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8], v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9],
            v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10]};
}

// The friction-tilted impulse direction of a contact: for relative velocity
// v along normal n (vn = v . n) and friction mu, the tangential part t of v
// (cut to length 1), then normalise(n - mu t).
inline Vector3 tiltedImpulseDirection(const Vector3& v, const Vector3& n, float vn, float mu)
{
    Vector3 t = {v.x - n.x * vn, v.y - n.y * vn, v.z - n.z * vn};
    if (vec3Length(&t) > 1.0f) vec3Normalize(&t);
    Vector3 d = {n.x - mu * t.x, n.y - mu * t.y, n.z - mu * t.z};
    vec3Normalize(&d);
    return d;
}

// Rt x m x R of the body's rotation.
inline Matrix4 turnedTensor(const Matrix4& m, const Matrix4& r, const Matrix4& rt)
{
    Matrix4 a, out;
    mat4Multiply(&a, &rt, &m);
    mat4Multiply(&out, &a, &r);
    return out;
}

// The body's step rotation and world matrices from its orientation and
// position, and its inertia turned into world axes.
inline void refreshPropFrames(PropBody* body)
{
    const Matrix4 r = buildPropRotationMatrix(body);
    Matrix4 rt;
    mat4Transpose(&rt, &r);
    body->stepRotationMatrix = r;
    body->stepWorldMatrix = r;
    body->stepWorldMatrix.m[12] = body->position.x;
    body->stepWorldMatrix.m[13] = body->position.y;
    body->stepWorldMatrix.m[14] = body->position.z;
    body->worldInverseInertia = turnedTensor(body->inverseInertia, r, rt);
    body->worldInertia = turnedTensor(body->inertia, r, rt);
}
