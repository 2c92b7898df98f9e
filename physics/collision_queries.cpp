// The collision and intersection queries of the natives (see the header).
#include "physics/collision_queries.h"

#include <cmath>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/triangle_tests.h"
#include "physics/prop_physics.h"

Quad3DQuery quad3DQuery = {-1, 10000.0f, {0.0f, 0.0f, 0.0f}};
float quarterRows[4][4] = {};

namespace {

Vector3 sub(Vector3 p, Vector3 q) { return {p.x - q.x, p.y - q.y, p.z - q.z}; }
Vector3 add(Vector3 p, Vector3 q) { return {p.x + q.x, p.y + q.y, p.z + q.z}; }
Vector3 scale(Vector3 p, float k) { return {p.x * k, p.y * k, p.z * k}; }
float dot(Vector3 p, Vector3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; }
Vector3 cross(Vector3 p, Vector3 q) { return {p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x}; }
bool finite(Vector3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The segment's unit direction and length; false for equal or non-finite
// ends (the direction would be NaN, which every later rejection lets pass).
bool unitSegment(Vector3 start, Vector3 end, Vector3* u, float* d)
{
    if (!finite(start) || !finite(end)) return false;
    const Vector3 e = sub(end, start);
    const float len = std::sqrt(dot(e, e));
    if (!(len > 0.0f) || !std::isfinite(len)) return false;
    *u = scale(e, 1.0f / len);
    *d = len;
    return true;
}

// The three corners of face f read through `corner`, false for a face or a
// vertex number outside the object.
template <typename Corner>
bool faceCorners(const MeshObject* object, int32_t f, Corner corner, Vector3 w[3])
{
    if (!object->faces || !object->vertices || f < 0 || f >= object->faceCount) return false;
    const MeshFace& face = object->faces[f];
    for (int k = 0; k < 3; k++) {
        const int32_t v = face.v[k];
        if (v < 0 || v >= object->vertexCount) return false;
        w[k] = corner(object->vertices[v]);
    }
    return true;
}

// Moller-Trumbore of the line start + u t against the triangle w: t on a hit
// inside the triangle (edges included), with one reciprocal of the
// determinant; false when |det| is below limit or the foot is outside.
bool lineTriangle(Vector3 start, Vector3 u, const Vector3 w[3], float limit, float* t)
{
    const Vector3 e1 = sub(w[1], w[0]), e2 = sub(w[2], w[0]);
    const Vector3 p = cross(u, e2);
    const float det = dot(e1, p);
    if (!(std::fabs(det) >= limit)) return false;
    const float inv = 1.0f / det;
    const Vector3 s = sub(start, w[0]);
    const float a = dot(s, p) * inv;
    if (!(a >= 0.0f && a <= 1.0f)) return false;
    const Vector3 q = cross(s, e1);
    const float b = dot(u, q) * inv;
    if (!(b >= 0.0f && a + b <= 1.0f)) return false;
    *t = dot(e2, q) * inv;
    return true;
}

// Cell choice of the quarter grid along one axis: the first of the two rows
// or columns, and the clamped weight between them.
int quarterCell(float v, float* weight)
{
    int k;
    float s;
    if (v < 0.333f) {
        k = 0;
        s = v / 0.333f;
    } else if (v < 0.666f) {
        k = 1;
        s = (v - 0.333f) / 0.333f;
    } else {
        k = 2;
        s = (v - 0.666f) / 0.333f;
    }
    if (s < 0.0f) s = 0.0f;
    if (s > 1.0f) s = 1.0f;
    *weight = s;
    return k;
}

float quarterBlend(const float rows[4][4], int k, float s, int j, float t)
{
    const float* r0 = rows[k];
    const float* r1 = rows[k + 1];
    const float a = r0[j] + (r1[j] - r0[j]) * s;
    const float b = r0[j + 1] + (r1[j + 1] - r0[j + 1]) * s;
    return a + (b - a) * t;
}

// The heights of computeQuarterHeight(Sin); keof 0 leaves the weights as
// they are.
float quarterHeight(Vector3 point, Vector3 min, Vector3 size, const float rows[4][4], float keof, bool bend)
{
    const float v = (point.z - min.z) / size.z;
    const float w = (point.x - min.x) / size.x;
    if (std::isnan(v) || std::isnan(w) || !rows) return 0.0f;
    float s, t;
    const int k = quarterCell(v, &s);
    const int j = quarterCell(w, &t);
    if (bend) {
        const float turn = mathPi * 2.0f;
        s = s - fastSine(s * turn) * keof;
        t = t - fastSine(t * turn) * keof;
    }
    return quarterBlend(rows, k, s, j, t);
}

// The face planes of a box in the order they are tried: the axis, whether
// the plane is the maximum side, and the two axes of its rectangle.
struct BoxPlane {
    int axis;
    bool high;
};
constexpr BoxPlane kBoxPlanes[6] = {{2, true}, {1, false}, {0, false}, {1, true}, {0, true}, {2, false}};

float component(Vector3 v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

bool strictlyInside(Vector3 p, Vector3 lo, Vector3 hi)
{
    return lo.x < p.x && p.x < hi.x && lo.y < p.y && p.y < hi.y && lo.z < p.z && p.z < hi.z;
}

Vector3 placePoint(Vector3 p, const Matrix4& m)
{
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

}  // namespace

bool intersectSegmentFaceSecond(MeshObject* object, Vector3 start, Vector3 end, int32_t face, Vector3 normal)
{
    Vector3 u, w[3];
    float d, t;
    if (!object || !unitSegment(start, end, &u, &d)) return false;
    if (!faceCorners(
            object, face, [](const MeshVertex& v) { return v.pos2; }, w))
        return false;
    if (!lineTriangle(start, u, w, 0.00001f, &t)) return false;
    if (!(t >= 0.0f && t <= d)) return false;
    object->hitFraction = t / d;
    object->hitPoint = add(start, scale(u, t));
    object->hitNormal = normal;
    return true;
}

bool intersectSegmentObjectNearest(MeshObject* object, Vector3 p, Vector3 q)
{
    if (!object) return false;
    object->hitFraction = 100000.0f;
    Vector3 u, w[3];
    float d, t;
    if (!unitSegment(p, q, &u, &d)) return false;
    bool result = false;
    for (int32_t i = 0; i < object->faceCount; i++) {
        if (!faceCorners(
                object, i, [](const MeshVertex& v) { return v.world; }, w))
            continue;
        if (!lineTriangle(p, u, w, toleranceSmall, &t) || !(t >= 0.0f)) continue;
        const float fraction = t / d;
        // A hit is reported only with its record: one at or past the record's
        // start value (100,000 segment lengths) would leave the caller reading
        // the record of an earlier test.
        if (fraction < object->hitFraction) {
            result = true;
            object->hitFraction = fraction;
            object->hitPoint = add(p, scale(u, t));
            object->hitNormal = object->faces[i].worldNormal;
            object->hitFace = i;
        }
    }
    return result;
}

bool calc3DQuadOnObject(MeshObject* object, Vector3 base, Vector3 dir, float sign)
{
    Vector3 u = dir;
    vec3Normalize(&u);
    quad3DQuery.quadHitFace = -1;
    if (!object || !finite(base) || !finite(u)) return false;
    const float uu = dot(u, u);
    if (!(uu > 0.0f)) return false;  // a zero direction has no line
    const float c = -dot(u, sub(base, object->position)) / uu;
    const Vector3 foot = add(base, scale(u, c));
    const Vector3 off = sub(object->position, foot);
    const float r = std::sqrt(dot(off, off));
    if (!(r < object->radius) || object->faceCount <= 0 || !object->faces) return false;
    const Vector3 end = add(base, scale(u, 1000.0f));
    bool result = false;
    Vector3 x;
    for (int32_t i = 0; i < object->faceCount; i++) {
        const MeshFace* face = &object->faces[i];
        if (!(dot(u, face->worldNormal) * sign < 0.0f)) continue;
        if (!segmentCrossesFace(base, end, face, &x)) continue;
        const Vector3 e = sub(x, base);
        const float D = dot(e, e);
        if (quad3DQuery.quadHitDistanceSq > D && D > 0.0f) {
            quad3DQuery.quadHitDistanceSq = D;
            quad3DQuery.quadHitFace = i;
            quad3DQuery.quadHitPoint = x;
            result = true;
        }
    }
    return result;
}

float computeQuarterHeight(Vector3 point, Vector3 min, Vector3 size, const float rows[4][4])
{
    return quarterHeight(point, min, size, rows, 0.0f, false);
}

bool setQuarterRow(int r, const float heights[4])
{
    if (r < 0 || r > 3 || heights == nullptr) return false;
    for (int j = 0; j < 4; j++) quarterRows[r][j] = heights[j];
    return true;
}

void setQuarterRows(const float heights[16])
{
    if (heights == nullptr) return;
    for (int r = 0; r < 4; r++)
        for (int j = 0; j < 4; j++) quarterRows[r][j] = heights[r * 4 + j];
}

Vector3 displaceByQuarterGrid(Vector3 pos, Vector3 dec, Vector3 mini, Vector3 bound)
{
    if (bound.x == 0.0f || bound.z == 0.0f) return pos;
    return add(pos, scale(dec, computeQuarterHeight(pos, mini, bound, quarterRows)));
}

float computeQuarterHeightSin(Vector3 point, float keof, Vector3 min, Vector3 size, const float rows[4][4])
{
    return quarterHeight(point, min, size, rows, keof, true);
}

namespace {

// The box tests of intersectSegmentBox and segmentHitsBox: every straddled
// face plane may decide, or only the first one in the fixed order.
bool segmentMeetsBox(Vector3 min, Vector3 max, Vector3 a, Vector3 b, bool firstStraddledOnly)
{
    if (!finite(a) || !finite(b) || !finite(min) || !finite(max)) return false;
    if (!(min.x <= max.x && min.y <= max.y && min.z <= max.z)) return false;
    if (strictlyInside(a, min, max) || strictlyInside(b, min, max)) return true;
    for (const BoxPlane& plane : kBoxPlanes) {
        const float at = component(plane.high ? max : min, plane.axis);
        // Signed distances with the normal pointing out of the box.
        const float dA = plane.high ? component(a, plane.axis) - at : at - component(a, plane.axis);
        const float dB = plane.high ? component(b, plane.axis) - at : at - component(b, plane.axis);
        if (!(dA * dB < 0.0f)) continue;
        const Vector3 p = add(a, scale(sub(b, a), -dA / (dB - dA)));
        bool inside = true;
        for (int axis = 0; axis < 3; axis++) {
            if (axis == plane.axis) continue;
            const float v = component(p, axis);
            if (!(v >= component(min, axis) && v <= component(max, axis))) inside = false;
        }
        if (inside || firstStraddledOnly) return inside;
    }
    return false;
}

}  // namespace

bool intersectSegmentBox(Vector3 min, Vector3 max, Vector3 a, Vector3 b)
{
    return segmentMeetsBox(min, max, a, b, false);
}

bool segmentHitsBox(Vector3 min, Vector3 max, Vector3 a, Vector3 b) { return segmentMeetsBox(min, max, a, b, true); }

void updatePropWorldData(PropBody* body)
{
    if (!body) return;
    const Matrix4 r = buildPropRotationMatrix(body);
    body->stepRotationMatrix = r;
    body->stepWorldMatrix = r;
    mat4AddTranslation(&body->stepWorldMatrix, body->position.x, body->position.y, body->position.z);
    Matrix4 rt, left;
    mat4Transpose(&rt, &r);
    mat4Multiply(&left, &rt, &body->inverseInertia);
    mat4Multiply(&body->worldInverseInertia, &left, &r);
    mat4Multiply(&left, &rt, &body->inertia);
    mat4Multiply(&body->worldInertia, &left, &r);
    if (body->shapeKind != kShapeMesh || body->resting) return;
    if (MeshObject* mesh = body->mesh) {
        computeWorldVerticesWithMatrix(mesh, &body->stepWorldMatrix, &body->stepRotationMatrix);
        computeFaceCentres(mesh);
    }
    if (PropSphereGrid* grid = body->sphereGrid) {
        const int nx = grid->nx < 4 ? grid->nx : 4, ny = grid->ny < 4 ? grid->ny : 4, nz = grid->nz < 4 ? grid->nz : 4;
        for (int k = 0; k < nz; k++)
            for (int j = 0; j < ny; j++)
                for (int i = 0; i < nx; i++) {
                    PropSphereCell& cell = grid->cells[i + 4 * j + 16 * k];
                    cell.worldCentre = placePoint(cell.centre, body->stepWorldMatrix);
                }
    }
}
