// Where a world point of a kru-pack demo scene shows in a simulated eye
// image: the package's orbit camera, the lens (whose projection the engine's
// picture takes too) and the eye scene's virtual screen.
#pragma once

#include <cmath>

#include "app/vr_eye_scene.h"
#include "base/math3d.h"

struct EyePixel {
    int x, y;
};

// The demo camera: zoom 8 and xdep 0; ydep (of 4,096 per turn) 100 for the
// demo geometry, -400 with --demo-upright. The eye image is `side` pixels
// square and every lens tangent is `tangent`.
struct OrbitEye {
    float ydep = 100.0f;
    float zoom = 8.0f;
    float tangent = 1.5f;
    int side = 1000;

    Vector3 eye() const
    {
        const float phi = 2.0f * 3.1415927f * ydep / 4096.0f;
        return {0.0f, std::sin(phi) * zoom, std::cos(phi) * zoom};
    }

    // World point -> eye pixel. The engine's camera orbits the origin (its
    // target) at the zoom's distance, ydep turning it towards +y, with the
    // world's up along -y; its picture uses the lens's projection (focal
    // 1 / tangent on both axes) over the whole offscreen image. The eye
    // scene shows that image on its virtual screen (uv inset 0.01, lifted by
    // one unit), seen through the same lens from the origin.
    EyePixel pixel(Vector3 p) const
    {
        auto sub = [](Vector3 a, Vector3 b) { return Vector3{a.x - b.x, a.y - b.y, a.z - b.z}; };
        auto dot = [](Vector3 a, Vector3 b) { return vec3Dot(&a, &b); };
        const Vector3 from = eye();
        Vector3 forward = sub({0, 0, 0}, from), right, up;
        const Vector3 worldUp = {0.0f, -1.0f, 0.0f};
        vec3Normalize(&forward);
        vec3Cross(&right, &worldUp, &forward);
        vec3Normalize(&right);
        vec3Cross(&up, &forward, &right);
        const Vector3 rel = sub(p, from);
        const float focal = 1.0f / tangent;
        // The engine's view is left-handed: on the lens's projection its
        // right runs to the picture's left.
        const float ndcX = -focal * dot(rel, right) / dot(rel, forward);
        const float ndcY = focal * dot(rel, up) / dot(rel, forward);
        const float s = (1.0f + ndcX) / 2.0f, t = (1.0f - ndcY) / 2.0f;  // offscreen image, top row first
        const float w = kVirtualScreenHalfWidth, h = kVirtualScreenHalfHeight;
        const float sx = -w + 2.0f * w * (s - 0.01f) / 0.98f;
        const float sy = h - 2.0f * h * (t - 0.01f) / 0.98f + 1.0f;
        const float ex = focal * sx / -kVirtualScreenZ, ey = focal * sy / -kVirtualScreenZ;
        return {int(std::lround((1.0f + ex) / 2.0f * float(side))), int(std::lround((1.0f - ey) / 2.0f * float(side)))};
    }
};

// A point of the offscreen image (s, t from 0 to 1 across and down, top row
// first) -> where the eye scene's virtual screen shows it in an eye image of
// `side` pixels square with every lens tangent `tangent`.
inline EyePixel offscreenToEyePixel(float s, float t, float tangent = 1.5f, int side = 1000)
{
    const float focal = 1.0f / tangent;
    const float w = kVirtualScreenHalfWidth, h = kVirtualScreenHalfHeight;
    const float sx = -w + 2.0f * w * (s - 0.01f) / 0.98f;
    const float sy = h - 2.0f * h * (t - 0.01f) / 0.98f + 1.0f;
    const float ex = focal * sx / -kVirtualScreenZ, ey = focal * sy / -kVirtualScreenZ;
    return {int(std::lround((1.0f + ex) / 2.0f * float(side))), int(std::lround((1.0f - ey) / 2.0f * float(side)))};
}

// A scene's own camera (setCameraV / setTargetV, or setCamera / setTarget):
// the eye at `from` looking at `target`, the world's up along -y, no roll;
// the picture takes the lens's projection as the orbit camera's does.
struct LookEye {
    Vector3 from;
    Vector3 target;
    float tangent = 1.5f;
    int side = 1000;

    EyePixel pixel(Vector3 p) const
    {
        auto sub = [](Vector3 a, Vector3 b) { return Vector3{a.x - b.x, a.y - b.y, a.z - b.z}; };
        auto dot = [](Vector3 a, Vector3 b) { return vec3Dot(&a, &b); };
        Vector3 forward = sub(target, from), right, up;
        const Vector3 worldUp = {0.0f, -1.0f, 0.0f};
        vec3Normalize(&forward);
        vec3Cross(&right, &worldUp, &forward);
        vec3Normalize(&right);
        vec3Cross(&up, &forward, &right);
        const Vector3 rel = sub(p, from);
        const float focal = 1.0f / tangent;
        const float ndcX = -focal * dot(rel, right) / dot(rel, forward);
        const float ndcY = focal * dot(rel, up) / dot(rel, forward);
        return offscreenToEyePixel((1.0f + ndcX) / 2.0f, (1.0f - ndcY) / 2.0f, tangent, side);
    }
};
