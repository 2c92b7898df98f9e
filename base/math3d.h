// Math value types shared by the whole engine: vectors, planes, quaternions and
// 4 x 4 matrices, the process-wide tolerances and up vector, and vector helpers.
#pragma once

#include <cstdint>

// All types are plain aggregates of consecutive 32-bit floats, copied by value.
// Script structs share their storage: pixel {x,y} = Vector2, vector {x,y,z} =
// Vector3, quaternion {s,x,y,z} = Quaternion, matrix {a11..a44} = a transposed
// Matrix4.
struct Vector2 {
    float x, y;
};

struct Vector3 {
    float x, y, z;
};

// Also a plane (a, b, c, d) with a*x + b*y + c*z + d = 0, a homogeneous point,
// a colour or a shader parameter.
struct Vector4 {
    float x, y, z, w;
};

// Scalar part first; the identity is (1, 0, 0, 0).
struct Quaternion {
    float s, x, y, z;
};

// Row vectors multiplied on the left: p' = p x M. Element k is row k / 4,
// column k % 4; rows 0-2 are the images of the X, Y and Z axes, elements
// 12-14 the translation, elements 3, 7, 11 are 0 and element 15 is 1 for an
// affine transform. A x B applies A first, then B.
struct Matrix4 {
    float m[16];

    float& operator[](int k) { return m[k]; }
    const float& operator[](int k) const { return m[k]; }
};

static_assert(sizeof(Vector2) == 8 && sizeof(Vector3) == 12 && sizeof(Vector4) == 16);
static_assert(sizeof(Quaternion) == 16 && sizeof(Matrix4) == 64);

// Process-wide values, no lock: a precise load sets the tolerances to 1e-6,
// 1e-5 and 0.001 for a while and restores 0.00001, 0.001 and 0.01.
extern float toleranceSmall;   // 0.00001 (bits 0x3727c5ac)
extern float toleranceMedium;  // 0.001
extern float toleranceLarge;   // 0.01
extern Vector3 upVector;       // (0, -1, 0): the engine's Y axis points down

inline constexpr float mathPi = 3.1415927f;  // bits 0x40490fdb
// Coefficients of fastSine, computed in single precision at compile time so
// that no static initialiser order can reach them unset.
inline constexpr float fastSineLinear = 4.0f / mathPi;                 // 1.2732395
inline constexpr float fastSineQuadratic = -4.0f / (mathPi * mathPi);  // -0.40528470

// Setters and constructors.
void vec2Set(Vector2* v, float x, float y);
void vec3Set(Vector3* v, float x, float y, float z);
void vec4Set(Vector4* v, float x, float y, float z, float w);
void vec4FromVec3(Vector4* out, const Vector3* v);  // w = 1
void mat4Identity(Matrix4* m);
Matrix4* Matrix4_construct(Matrix4* m);  // identity, returns m
void setUpVector(float x, float y, float z);

// Measures and products.
float vec3Length(const Vector3* v);
float vec3LengthSquared(const Vector3* v);

// |a - b|^2, for nearest-point searches and distance thresholds that compare
// squares and need no square root.
inline float squaredDistance(const Vector3& a, const Vector3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}
inline float squaredDistance(const Vector2& a, const Vector2& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}
float vec2Length(const Vector2* v);
float vec3Dot(const Vector3* a, const Vector3* b);
float vec4Dot(const Vector4* a, const Vector4* b);
float vec4Dot(const Quaternion* a, const Quaternion* b);
void vec3Cross(Vector3* out, const Vector3* a, const Vector3* b);  // out may be a or b
float planeDistance(const Vector4* plane, const Vector3* p);       // signed

// In-place modifiers. The normalisers leave a zero-length input unchanged and
// return 0; otherwise they return the new first component.
float vec3Normalize(Vector3* v);
float vec2Normalize(Vector2* v);
float planeNormalize(Vector4* plane);
void vec3Negate(Vector3* v);

// Scalar functions.
float absFloat(float x);
int absInt(int i);
float fastSine(float x);
float fastInverseSqrt(float x);

// A unit vector perpendicular to n: which = 0 gives the first tangent t,
// any other value n x t. Always measured against (0, -1, 0), not upVector.
void vec3Base(Vector3* out, const Vector3* n, int which);

// "xyz: %3.5f %3.5f %3.5f" in one static buffer, overwritten by each call.
const char* vec3ToText(const Vector3* v);
