// Small vector helpers shared by the texture mappers: values, not the
// pointer forms of base/math3d.h, so the formulas read as written.
#pragma once

#include <cmath>

#include "base/math3d.h"

namespace mapping {

inline Vector3 add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 scale(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 cross(Vector3 a, Vector3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(Vector3 a) { return std::sqrt(dot(a, a)); }
// Unit vector along a; a zero vector stays zero.
inline Vector3 normalized(Vector3 a)
{
    vec3Normalize(&a);
    return a;
}
// Row vector times matrix, translation included.
inline Vector3 transformPoint(Vector3 p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}
// Row vector times the upper 3 x 3.
inline Vector3 transformDirection(Vector3 p, const Matrix4& m)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8], p.x * m[1] + p.y * m[5] + p.z * m[9],
            p.x * m[2] + p.y * m[6] + p.z * m[10]};
}
inline bool finite(float a) { return std::isfinite(a); }
inline bool finite(Vector3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// True when every corner index of face f names a vertex of the object.
template <typename Object>
bool faceValid(const Object* object, int f)
{
    const auto& face = object->faces[f];
    for (int k = 0; k < 3; k++) {
        if (face.v[k] < 0 || face.v[k] >= object->vertexCount) return false;
    }
    return true;
}

}  // namespace mapping
