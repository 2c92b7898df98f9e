// The tetrahedral shadow-map directions: the turned tetrahedron's corners,
// their mean and the face directions from it.
#include "renderers/fourty_directions.h"

#include <cmath>

namespace {

// Row vector times matrix with w taken as 1, so the translation in m[12] to m[14] is added; the
// resulting w is dropped.
Vector3 turnPoint(const Matrix4& m, Vector3 p)
{
    const float* a = m.m;
    return {p.x * a[0] + p.y * a[4] + p.z * a[8] + a[12], p.x * a[1] + p.y * a[5] + p.z * a[9] + a[13],
            p.x * a[2] + p.y * a[6] + p.z * a[10] + a[14]};
}

void turnedCorners(const Matrix4& orientation, Vector3 corner[4])
{
    // With s about 0.866, B, C and D sit 120 degrees apart on a unit circle in the plane y = 0.5,
    // since 0.25 + 0.75 = 1.
    const float s = std::sqrt(0.75f);
    corner[0] = turnPoint(orientation, {0.0f, -1.0f, 0.0f});
    corner[1] = turnPoint(orientation, {-1.0f, 0.5f, 0.0f});
    corner[2] = turnPoint(orientation, {0.5f, 0.5f, s});
    corner[3] = turnPoint(orientation, {0.5f, 0.5f, -s});
}

Vector3 meanOf(const Vector3 corner[4])
{
    Vector3 mean = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 4; i++) {
        mean.x += corner[i].x;
        mean.y += corner[i].y;
        mean.z += corner[i].z;
    }
    return {mean.x * 0.25f, mean.y * 0.25f, mean.z * 0.25f};
}

}  // namespace

// Unlike the face directions, this keeps the orientation's translation.
Vector3 fourtyCentre(const Matrix4& orientation)
{
    Vector3 corner[4];
    turnedCorners(orientation, corner);
    return meanOf(corner);
}

void fourtyFaceDirections(const Matrix4& orientation, Vector3 directions[4])
{
    Vector3 corner[4];
    turnedCorners(orientation, corner);
    const Vector3 mean = meanOf(corner);
    // Centring cancels any translation in the orientation, which would otherwise skew the
    // directions.
    for (Vector3& c : corner) c = {c.x - mean.x, c.y - mean.y, c.z - mean.z};
    enum { A, B, C, D };
    // Each row leaves out one corner (D, C, B, A in turn); row order fixes the index of each
    // direction, while order within a row only affects summation.
    static const int faces[4][3] = {{B, A, C}, {B, A, D}, {D, A, C}, {C, B, D}};
    for (int i = 0; i < 4; i++) {
        const Vector3& p = corner[faces[i][0]];
        const Vector3& q = corner[faces[i][1]];
        const Vector3& r = corner[faces[i][2]];
        // Centred corners sum to zero, so this is minus a third of the omitted one: for face 3
        // under the identity, A = (0, -1.125, 0) gives (0, 0.375, 0).
        Vector3 v = {(p.x + q.x + r.x) / 3.0f, (p.y + q.y + r.y) / 3.0f, (p.z + q.z + r.z) / 3.0f};
        vec3Normalize(&v);
        directions[i] = v;
    }
}
