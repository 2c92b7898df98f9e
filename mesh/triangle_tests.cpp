#include "mesh/triangle_tests.h"

#include <cmath>

namespace {

Vector3 sub(Vector3 p, Vector3 q) { return {p.x - q.x, p.y - q.y, p.z - q.z}; }
float dot(Vector3 p, Vector3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; }
Vector3 cross(Vector3 p, Vector3 q) { return {p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x}; }

bool cornersOf(const MeshFace* f, Vector3 p[3])
{
    if (!f || !f->vp[0] || !f->vp[1] || !f->vp[2]) return false;
    for (int i = 0; i < 3; i++) p[i] = f->vp[i]->world;
    return true;
}

struct Interval {
    float lo, hi;
};

void scaledBox(const Vector3 p[3], float k, Interval box[3])
{
    for (int axis = 0; axis < 3; axis++) {
        float lo = 10000.0f, hi = -10000.0f;
        for (int i = 0; i < 3; i++) {
            const float v = axis == 0 ? p[i].x : (axis == 1 ? p[i].y : p[i].z);
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        const float m = (lo + hi) / 2.0f;
        box[axis] = {m + (lo - m) * k, m + (hi - m) * k};
    }
}

}  // namespace

bool triangleEdgesCrossTrianglePoints(const Vector3 a[3], const Vector3 b[3], Vector3 n)
{
    const float e = toleranceMedium;
    const float d = -dot(n, b[0]);
    float s[3];
    for (int i = 0; i < 3; i++) s[i] = dot(n, a[i]) + d;
    for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3;
        const float u = -s[i] / (s[j] - s[i]);
        if (!(u > -e && u < 1.0f + e)) continue;  // a parallel edge gives no finite u
        const Vector3 x = {a[i].x + u * (a[j].x - a[i].x), a[i].y + u * (a[j].y - a[i].y),
                           a[i].z + u * (a[j].z - a[i].z)};
        bool inside = true;
        for (int k = 0; k < 3 && inside; k++) {
            const Vector3 c = cross(sub(x, b[k]), sub(b[(k + 1) % 3], b[k]));
            const float len = std::sqrt(dot(c, c));
            inside = dot(c, n) / len > -e;  // a point on an edge line gives 0 / 0 and fails
        }
        if (inside) return true;
    }
    return false;
}

bool triangleEdgesCrossTriangle(const MeshFace* a, const MeshFace* b)
{
    Vector3 p[3], q[3];
    if (!cornersOf(a, p) || !cornersOf(b, q)) return false;
    return triangleEdgesCrossTrianglePoints(p, q, b->worldNormal);
}

bool trianglesIntersect(const MeshFace* a, const MeshFace* b)
{
    return triangleEdgesCrossTriangle(a, b) || triangleEdgesCrossTriangle(b, a);
}

bool triangleBoxesOverlap(const MeshFace* a, const MeshFace* b, float k)
{
    Vector3 p[3], q[3];
    if (!cornersOf(a, p) || !cornersOf(b, q)) return false;
    Interval ba[3], bb[3];
    scaledBox(p, k, ba);
    scaledBox(q, k, bb);
    for (int axis = 0; axis < 3; axis++) {
        if (bb[axis].lo > ba[axis].hi && bb[axis].hi > ba[axis].hi) return false;
        if (bb[axis].lo < ba[axis].lo && bb[axis].hi < ba[axis].lo) return false;
    }
    return true;
}

bool segmentCrossesFace(Vector3 a, Vector3 b, const MeshFace* face, Vector3* crossing)
{
    Vector3 v[3];
    if (!cornersOf(face, v)) return false;
    const Vector3 n = face->worldNormal;
    const float da = dot(n, sub(a, v[0])), db = dot(n, sub(b, v[0]));
    if (!(da * db < 0.0f)) return false;
    const float k = da / (da - db);
    const Vector3 x = {a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k, a.z + (b.z - a.z) * k};
    for (int i = 0; i < 3; ++i) {
        const Vector3 vi = v[i], vj = v[(i + 1) % 3];
        if (dot(n, cross(sub(x, vi), sub(vj, vi))) < 0.0f) return false;
    }
    *crossing = x;
    return true;
}
