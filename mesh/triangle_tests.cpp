#include "mesh/triangle_tests.h"

#include <algorithm>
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

void scaledBox(const Vector3 p[3], float k, TriangleBox::Interval box[3])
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

bool triangleBox(const MeshFace* f, float k, TriangleBox* box)
{
    Vector3 p[3];
    box->valid = cornersOf(f, p);
    if (box->valid) scaledBox(p, k, box->axis);
    return box->valid;
}

bool triangleBoxesOverlap(const TriangleBox& a, const TriangleBox& b)
{
    if (!a.valid || !b.valid) return false;
    for (int axis = 0; axis < 3; axis++) {
        const TriangleBox::Interval &ba = a.axis[axis], &bb = b.axis[axis];
        if (bb.lo > ba.hi && bb.hi > ba.hi) return false;
        if (bb.lo < ba.lo && bb.hi < ba.lo) return false;
    }
    return true;
}

bool triangleBoxesOverlap(const MeshFace* a, const MeshFace* b, float k)
{
    TriangleBox ba, bb;
    return triangleBox(a, k, &ba) && triangleBox(b, k, &bb) && triangleBoxesOverlap(ba, bb);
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

namespace {

// A box whose bounds are numbers and in order on every axis: for it the
// overlap test is the overlap of closed intervals, which a sweep can pair.
bool ordinaryBox(const TriangleBox& box)
{
    if (!box.valid) return true;  // pairs with nothing: no need to test it
    for (const TriangleBox::Interval& i : box.axis)
        if (!(i.lo <= i.hi)) return false;
    return true;
}

}  // namespace

void markOverlappingBoxes(const std::vector<TriangleBox>& a, const std::vector<TriangleBox>& b,
                          std::vector<uint8_t>& touchedA, std::vector<uint8_t>& touchedB)
{
    touchedA.assign(a.size(), 0);
    touchedB.assign(b.size(), 0);
    auto test = [&](std::size_t i, std::size_t j) {
        if (triangleBoxesOverlap(a[i], b[j])) touchedA[i] = touchedB[j] = 1;
    };
    // Boxes the sweep cannot order meet every box of the other side.
    std::vector<std::size_t> sweepA, sweepB;
    for (std::size_t i = 0; i < a.size(); i++) {
        if (!a[i].valid) continue;
        if (ordinaryBox(a[i])) sweepA.push_back(i);
        else
            for (std::size_t j = 0; j < b.size(); j++) test(i, j);
    }
    for (std::size_t j = 0; j < b.size(); j++) {
        if (!b[j].valid) continue;
        if (ordinaryBox(b[j])) sweepB.push_back(j);
        else
            for (std::size_t i = 0; i < a.size(); i++) test(i, j);
    }
    // The sweep: boxes by the low end of x; a box opening at x = L meets
    // every still open box of the other side (open: high end of x >= L).
    auto byLow = [](const std::vector<TriangleBox>& boxes) {
        return [&boxes](std::size_t p, std::size_t q) { return boxes[p].axis[0].lo < boxes[q].axis[0].lo; };
    };
    std::sort(sweepA.begin(), sweepA.end(), byLow(a));
    std::sort(sweepB.begin(), sweepB.end(), byLow(b));
    std::vector<std::size_t> openA, openB;
    auto close = [](std::vector<std::size_t>& open, const std::vector<TriangleBox>& boxes, float at) {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < open.size(); k++)
            if (!(boxes[open[k]].axis[0].hi < at)) open[kept++] = open[k];
        open.resize(kept);
    };
    std::size_t p = 0, q = 0;
    while (p < sweepA.size() || q < sweepB.size()) {
        const bool takeA = q == sweepB.size() ||
                           (p < sweepA.size() && !(b[sweepB[q]].axis[0].lo < a[sweepA[p]].axis[0].lo));
        if (takeA) {
            const std::size_t i = sweepA[p++];
            close(openB, b, a[i].axis[0].lo);
            for (std::size_t j : openB) test(i, j);
            openA.push_back(i);
        } else {
            const std::size_t j = sweepB[q++];
            close(openA, a, b[j].axis[0].lo);
            for (std::size_t i : openA) test(i, j);
            openB.push_back(j);
        }
    }
}
