// Quaternion rotations (s, x, y, z; scalar first): construction from an axis,
// euler angles or a matrix, conversion back, spherical interpolation and the
// small algebra.
#pragma once

#include "base/math3d.h"

void quatIdentity(Quaternion* q);
// The axis is divided by its length (an axis of length 0 is not divided).
void quatFromAxisAngle(Quaternion* out, const Vector3* axis, float angle);
// qz (x) qy (x) qx of the negated angles; its matrix equals
// mat4MulEulersDegrees(identity, x, y, z). Not normalised.
void quatFromEulersDegrees(Quaternion* out, float x, float y, float z);
// Normalised quaternion of M's rotation; returns the length before normalising.
float quatFromMatrix(Quaternion* out, const Matrix4* m);
Matrix4* quatToMatrix(const Quaternion* q, Matrix4* out);
// Opposite sign convention: of quatFromEulersDegrees(x, y, z) it gives
// (-x, -y, -z) while abs(y) < 90.
void quatToEulersDegrees(const Quaternion* q, float* x, float* y, float* z);
// Along the shorter arc; out is normalised; returns the length before.
float quatSlerp(Quaternion* out, const Quaternion* q1, const Quaternion* q2, float t);
Quaternion* quatConjugate(const Quaternion* q, Quaternion* out);
// Conjugate divided by the length.
Quaternion* quatInverse(const Quaternion* q, Quaternion* out);
float quatLength(const Quaternion* q);
// No test for a zero quaternion; returns the length.
float quatNormalize(Quaternion* q);
