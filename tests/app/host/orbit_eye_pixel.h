// Where a world point of a kru-pack demo package shows in an eye image of
// the simulated headset, computed from the package's orbit camera, the lens
// (whose projection the engine's picture takes too) and the eye scene's
// virtual screen.
#pragma once

#include <cmath>

#include "app/vr_eye_scene.h"
#include "base/math3d.h"

namespace orbit_eye {

constexpr int kEye = 1000;          // eye image side
constexpr float kTangent = 1.5f;    // the lens: every tangent 1.5
constexpr float kOrbitZoom = 8.0f;  // the demo camera: zoom 8, xdep 0, ydep 100 (of 4,096 per turn)
constexpr float kOrbitYdep = 100.0f;

struct Pixel {
    int x, y;
};

inline Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float dot(Vector3 a, Vector3 b) { return vec3Dot(&a, &b); }

// The demo camera's eye: it orbits the origin (its target) at the zoom's
// distance, ydep turning it towards +y.
inline Vector3 cameraEye()
{
    const float phi = 2.0f * 3.1415927f * kOrbitYdep / 4096.0f;
    return {0.0f, std::sin(phi) * kOrbitZoom, std::cos(phi) * kOrbitZoom};
}

// World point -> eye pixel. The camera looks at the origin with the world's
// up along -y; its picture uses the lens's projection (focal 1 / tangent on
// both axes) over the whole offscreen image. The eye scene shows that image
// on its virtual screen (uv inset 0.01, lifted by one unit), seen through the
// same lens from the origin.
inline Pixel eyePixel(Vector3 p)
{
    const Vector3 eye = cameraEye();
    Vector3 forward = sub({0, 0, 0}, eye), right, up;
    const Vector3 worldUp = {0.0f, -1.0f, 0.0f};
    vec3Normalize(&forward);
    vec3Cross(&right, &worldUp, &forward);
    vec3Normalize(&right);
    vec3Cross(&up, &forward, &right);
    const Vector3 rel = sub(p, eye);
    const float focal = 1.0f / kTangent;
    // The engine's view is left-handed: on the lens's projection its right
    // runs to the picture's left.
    const float ndcX = -focal * dot(rel, right) / dot(rel, forward);
    const float ndcY = focal * dot(rel, up) / dot(rel, forward);
    const float s = (1.0f + ndcX) / 2.0f, t = (1.0f - ndcY) / 2.0f;  // offscreen image, top row first
    const float w = kVirtualScreenHalfWidth, h = kVirtualScreenHalfHeight;
    const float sx = -w + 2.0f * w * (s - 0.01f) / 0.98f;
    const float sy = h - 2.0f * h * (t - 0.01f) / 0.98f + 1.0f;
    const float ex = focal * sx / -kVirtualScreenZ, ey = focal * sy / -kVirtualScreenZ;
    return {int(std::lround((1.0f + ex) / 2.0f * kEye)), int(std::lround((1.0f - ey) / 2.0f * kEye))};
}

}  // namespace orbit_eye
