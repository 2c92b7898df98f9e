// Vector value operations, the process-wide tolerances and up vector, and the
// fast sine and inverse square root approximations.
#include "base/math3d.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

float toleranceSmall = 0.00001f;
float toleranceMedium = 0.001f;
float toleranceLarge = 0.01f;
Vector3 upVector = {0.0f, -1.0f, 0.0f};

static char vec3TextBuffer[256];  // "xyz: " and three %3.5f of at most ~48 bytes each

void vec2Set(Vector2* v, float x, float y)
{
    v->x = x;
    v->y = y;
}

void vec3Set(Vector3* v, float x, float y, float z)
{
    v->x = x;
    v->y = y;
    v->z = z;
}

void vec4Set(Vector4* v, float x, float y, float z, float w)
{
    v->x = x;
    v->y = y;
    v->z = z;
    v->w = w;
}

void vec4FromVec3(Vector4* out, const Vector3* v)
{
    Vector4 r = {v->x, v->y, v->z, 1.0f};
    *out = r;
}

void mat4Identity(Matrix4* m)
{
    for (int k = 0; k < 16; k++) m->m[k] = 0.0f;
    m->m[0] = m->m[5] = m->m[10] = m->m[15] = 1.0f;
}

Matrix4* Matrix4_construct(Matrix4* m)
{
    mat4Identity(m);
    return m;
}

void setUpVector(float x, float y, float z)
{
    upVector.x = x;
    upVector.y = y;
    upVector.z = z;
}

float vec3Length(const Vector3* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }

float vec3LengthSquared(const Vector3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }

float vec2Length(const Vector2* v) { return std::sqrt(v->x * v->x + v->y * v->y); }

float vec3Dot(const Vector3* a, const Vector3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

float vec4Dot(const Vector4* a, const Vector4* b) { return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w; }

float vec4Dot(const Quaternion* a, const Quaternion* b)
{
    return a->s * b->s + a->x * b->x + a->y * b->y + a->z * b->z;
}

void vec3Cross(Vector3* out, const Vector3* a, const Vector3* b)
{
    Vector3 r = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    *out = r;  // inputs are all read first, so out may alias a or b
}

float planeDistance(const Vector4* plane, const Vector3* p)
{
    return plane->x * p->x + plane->y * p->y + plane->z * p->z + plane->w;
}

float vec3Normalize(Vector3* v)
{
    float len = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    if (!(len > 0.0f)) return len;
    float inv = 1.0f / len;
    v->x *= inv;
    v->y *= inv;
    v->z *= inv;
    return v->x;
}

float vec2Normalize(Vector2* v)
{
    float len = std::sqrt(v->x * v->x + v->y * v->y);
    if (!(len > 0.0f)) return len;
    float inv = 1.0f / len;
    v->x *= inv;
    v->y *= inv;
    return v->x;
}

float planeNormalize(Vector4* plane)
{
    float len = std::sqrt(plane->x * plane->x + plane->y * plane->y + plane->z * plane->z);
    if (!(len > 0.0f)) return len;
    plane->x /= len;
    plane->y /= len;
    plane->z /= len;
    plane->w /= len;
    return plane->x;
}

void vec3Negate(Vector3* v)
{
    v->x = -v->x;
    v->y = -v->y;
    v->z = -v->z;
}

float absFloat(float x) { return std::fabs(x); }

int absInt(int i)
{
    // Wraps like the processor does: the most negative int stays itself.
    return i < 0 ? static_cast<int>(0u - static_cast<unsigned>(i)) : i;
}

// Truncation toward zero as cvttss2si does it: NaN and values outside the int
// range give -2147483648 instead of undefined behaviour.
static int32_t truncateToInt(float x)
{
    if (!(x > -2147483904.0f && x < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(x);
}

float fastSine(float x)
{
    float t = x / mathPi;
    int32_t k = truncateToInt(t);
    float y = (t - static_cast<float>(k)) * mathPi;  // in (-pi, pi), sign of x
    float r = (fastSineQuadratic * std::fabs(y) + fastSineLinear) * y;
    if (k & 1) r = -r;  // odd half-turns flip the sign, negative ones too
    return r;
}

float fastInverseSqrt(float x)
{
    const int32_t bits = std::bit_cast<int32_t>(x);
    const uint32_t i = 0x5F3759DFu - static_cast<uint32_t>(bits >> 1);  // arithmetic shift
    float y = std::bit_cast<float>(i);
    float half = 0.5f * x;
    y = y * (1.5f - half * y * y);
    y = y * (1.5f - half * y * y);
    return y;
}

void vec3Base(Vector3* out, const Vector3* n, int which)
{
    static const Vector3 down = {0.0f, -1.0f, 0.0f};  // fixed, independent of upVector
    Vector3 dir = *n;
    vec3Normalize(&dir);
    float d = vec3Dot(&dir, &down);
    Vector3 t;
    if (std::fabs(d) > 1.0f - toleranceSmall) {
        t = {d > 0.0f ? 1.0f : -1.0f, 0.0f, 0.0f};
    } else {
        t = {down.x - d * dir.x, down.y - d * dir.y, down.z - d * dir.z};
        vec3Normalize(&t);
    }
    if (which == 0) {
        *out = t;
        return;
    }
    Vector3 b;
    vec3Cross(&b, &dir, &t);
    vec3Normalize(&b);
    *out = b;
}

const char* vec3ToText(const Vector3* v)
{
    std::snprintf(vec3TextBuffer, sizeof vec3TextBuffer, "xyz: %3.5f %3.5f %3.5f", static_cast<double>(v->x),
                  static_cast<double>(v->y), static_cast<double>(v->z));
    return vec3TextBuffer;
}
