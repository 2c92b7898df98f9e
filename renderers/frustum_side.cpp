// The view-volume side test.
#include "renderers/frustum_side.h"

bool isPointInsideFrustumSide(int side, const Vector3& point, const Vector3 volume[5])
{
    if (side < 0 || side > 3 || !volume) return false;
    const Vector3& p0 = volume[0];
    const Vector3 a{volume[side + 1].x - p0.x, volume[side + 1].y - p0.y, volume[side + 1].z - p0.z};
    // Side 3 wraps round: (3 + 1) % 4 + 1 = 1 pairs corner 4 with corner 1, and k never becomes 0,
    // the apex.
    const int k = (side + 1) % 4 + 1;
    const Vector3 b{volume[k].x - p0.x, volume[k].y - p0.y, volume[k].z - p0.z};
    // The cross product's order sets which way the normal points, so listing the corners the other
    // way round would swap inside and outside.
    Vector3 n;
    vec3Cross(&n, &a, &b);
    vec3Normalize(&n);
    return vec3Dot(&n, &point) - vec3Dot(&n, &p0) <= 0.0f;
}
