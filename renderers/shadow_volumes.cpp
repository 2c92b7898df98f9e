// The camera-in-volume test of the stencil shadow volumes.
#include "renderers/shadow_volumes.h"

#include <cmath>

bool testShadowVolumeCamera(Vector3 P, Vector3* D, Vector3 C, float s)
{
    const float length2 = D->x * D->x + D->y * D->y + D->z * D->z;
    // A caster centred on the light: its volume may hold anything.
    if (!(length2 > 0.0f)) return true;
    const float k = 1.0f / std::sqrt(length2);
    // t: the camera's projection on the axis P + t D (1 at the caster's centre).
    const float t = (D->x * (C.x - P.x) + D->y * (C.y - P.y) + D->z * (C.z - P.z)) / length2;
    if (t < 0) return false;  // behind the light
    D->x *= t;
    D->y *= t;
    D->z *= t;
    const float ex = P.x + D->x - C.x, ey = P.y + D->y - C.y, ez = P.z + D->z - C.z;
    const float e = std::sqrt(ex * ex + ey * ey + ez * ez);
    // Inside the cone from the light through the caster: capped from the
    // caster's near side on.
    if (e < t * s) return t + s * k >= 1.0f;
    return t > 1.0f;
}
