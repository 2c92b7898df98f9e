// Helpers the simple-path pass files share: points through the device's
// matrices (row vectors, each product followed by its divide by w) and the
// fixed state switches of the passes.
#pragma once

#include <cmath>

#include "render/device/render_device.h"

namespace simplepath {

// p (w = 1) x m, divided by the resulting w (left undivided when w is 0).
inline Vector3 throughMatrix(const Vector3& p, const Matrix4& m)
{
    float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    float z = p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14];
    float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    if (w != 0.0f) {
        x /= w;
        y /= w;
        z /= w;
    }
    return {x, y, z};
}

// A view-space point through the projection and screen matrices.
inline Vector3 viewToScreen(const RenderDevice* d, const Vector3& view)
{
    return throughMatrix(throughMatrix(view, d->matrices[kProjectionMatrix]), d->matrices[kScreenMatrix]);
}

// A world point as a marker sees it: in front when its view z is above 0;
// screen x, y of the point and screen z of the point pulled `pull` towards
// the eye in view space.
struct ScreenPoint {
    bool inFront;
    float viewZ;
    float x, y, z;
};
inline ScreenPoint projectPulled(const RenderDevice* d, const Vector3& viewPoint, float pull)
{
    ScreenPoint s{};
    s.viewZ = viewPoint.z;
    s.inFront = viewPoint.z > 0.0f;
    if (!s.inFront) return s;
    Vector3 screen = viewToScreen(d, viewPoint);
    Vector3 pulled = viewPoint;
    pulled.z -= pull;
    Vector3 depth = viewToScreen(d, pulled);
    s.x = screen.x;
    s.y = screen.y;
    s.z = depth.z;
    return s;
}

}  // namespace simplepath
