// Matrix4 products, in-place builders, special matrices, inversion and
// decompositions. Every mat4Mul* builder forms an elementary matrix R and
// computes M := M x R, so a builder applies its transform after the earlier
// ones (row vectors: p' = p x M).
#pragma once

#include "base/math3d.h"

// out = a x b, written element by element while a and b are still read, so
// out must be a different matrix from a and b. Returns out.
Matrix4* mat4Multiply(Matrix4* out, const Matrix4* a, const Matrix4* b);

// M := M x B; B may be M itself.
void mat4Mul(Matrix4* m, const Matrix4* b);

// Euler rotation R = Rx x Ry x Rz. The Degrees forms convert as
// angle * 3.1415927 / 180 in single precision.
void mat4MulEulersDegrees(Matrix4* m, float x, float y, float z);
void mat4MulEulers(Matrix4* m, float x, float y, float z);
void mat4MulEulersDegreesVec(Matrix4* m, const Vector3* angles);
void mat4MulEulersVec(Matrix4* m, const Vector3* angles);
// Writes the euler rotation into elements 0-2, 4-6, 8-10 only (no product).
void mat4SetEulersDegrees(Matrix4* m, float x, float y, float z);

// Rotation about a unit axis (not normalised here).
void mat4MulAxisAngle(Matrix4* m, const Vector3* axis, float angle);
void mat4MulAxisAngleDegrees(Matrix4* m, const Vector3* axis, float angle);

void mat4MulScale(Matrix4* m, float sx, float sy, float sz);
void mat4MulScaleVec(Matrix4* m, const Vector3* s);

// Rotation of the quaternion (s, x, y, z), not normalised here.
void mat4MulQuaternion(Matrix4* m, const Quaternion* q);

// Frame at the position whose X, Y or Z axis is the direction, using upVector.
void mat4MulOrientX(Matrix4* m, const Vector3* position, const Vector3* direction);
void mat4MulOrientY(Matrix4* m, const Vector3* position, const Vector3* direction);
void mat4MulOrientZ(Matrix4* m, const Vector3* position, const Vector3* direction);

// Adds to elements 12-14; not a product.
void mat4AddTranslation(Matrix4* m, float x, float y, float z);
void mat4AddTranslationVec(Matrix4* m, const Vector3* t);
Vector3* mat4GetTranslation(const Matrix4* m, Vector3* out);
// out = M with elements 12-14 cleared.
Matrix4* mat4CopyRotation(const Matrix4* m, Matrix4* out);
// out = M with columns 1 and 2 negated; out may be M.
void mat4NegateYZ(Matrix4* out, const Matrix4* m);

// View matrix from a camera position, a view direction and a roll in degrees.
// A point along the direction ends on +Z; the camera's up ends on -Y.
void mat4ViewFromDirection(Matrix4* out, const Vector3* position, const Vector3* direction, float roll);
// Reflection through the plane a*x + b*y + c*z + d = 0 with unit normal.
void mat4SetReflection(Matrix4* m, float a, float b, float c, float d);
// Projection onto the plane away from the light (x, y, z, w): element (i, j) =
// dot(plane, light) delta(i, j) - light[i] plane[j]. Note the order: plane
// first, then light.
void mat4PlanarShadow(Matrix4* m, const Vector4* plane, const Vector4* light);

// Inversion and decomposition. None tests for a singular input, which gives
// non-finite elements.
// Gauss-Jordan with partial pivoting; out must differ from src.
void mat4Invert(Matrix4* out, const Matrix4* src);
Matrix4* mat4InverseOf(const Matrix4* src, Matrix4* out);
// Cofactors of the upper 3 x 3 over its determinant, not transposed: the
// transposed inverse, which transforms normals. Other elements: identity.
void mat4Invert3x3(Matrix4* out, const Matrix4* src);
Matrix4* mat4Inverse3x3Of(const Matrix4* src, Matrix4* out);
float mat4Determinant3x3(const Matrix4* m);
void mat4Transpose(Matrix4* out, const Matrix4* src);
// Euler angles (radians / degrees) that mat4MulEulers turns back into M's rotation.
void mat4ToEulers(const Matrix4* m, float* x, float* y, float* z);
void mat4ToEulersDegrees(const Matrix4* m, float* x, float* y, float* z);
// Sum of the squares of elements 0-11: the squared lengths of the three axes.
float mat4ScaleSquaredSum(const Matrix4* m);
// Rotation whose rows 0-2 are the unit eigenvectors of M's symmetric upper 3 x 3.
void mat4JacobiEigen(Matrix4* out, const Matrix4* m);
