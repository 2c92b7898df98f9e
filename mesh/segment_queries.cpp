// Segment-triangle queries: one Moller-Trumbore test, read on world or
// working positions with a range slack, behind the single-face and the
// whole-object queries that fill the object's hit record.
#include "mesh/segment_queries.h"

#include <cmath>

namespace {

// Turns two end points into a start, a unit direction and a length, tests that ray against
// triangles and writes the outcome into the object itself. faceOf vets the face, the query picks
// the corner positions, slack and normal, and segmentTriangle does the arithmetic and fills the
// record. The whole-object query repeats the world-position test face by face, so later hits
// overwrite the fields of earlier ones.
struct Segment {
    Vector3 a;
    Vector3 dir;  // unit direction
    float length;
};

// False for a zero-length or non-finite segment.
bool makeSegment(Vector3 a, Vector3 b, Segment* s)
{
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The negated test also catches a NaN length, and finite ends so far apart that the squares
    // overflow give an infinite d and are refused too.
    if (!(d > 0.0f) || !std::isfinite(d) || !std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.z))
        return false;
    s->a = a;
    s->dir = {dx / d, dy / d, dz / d};
    s->length = d;
    return true;
}

Vector3 sub(Vector3 p, Vector3 q) { return {p.x - q.x, p.y - q.y, p.z - q.z}; }
Vector3 cross(Vector3 p, Vector3 q) { return {p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x}; }
float dot(Vector3 p, Vector3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; }

// Moller-Trumbore on the corners p0, p1, p2; slack widens the t range. Every
// comparison is written so that a NaN fails it.
bool segmentTriangle(MeshObject* object, const Segment& s, Vector3 p0, Vector3 p1, Vector3 p2, float slack,
                     Vector3 normal)
{
    const Vector3 e1 = sub(p1, p0), e2 = sub(p2, p0);
    const Vector3 q = cross(s.dir, e2);
    const float det = dot(e1, q);
    // e1 and e2 keep their lengths, so det shrinks with the triangle as well as with the angle:
    // nearly parallel and very small faces both stop here, before the divisions. The sign of det
    // is kept for those, which makes u, v and t right from either side.
    if (!(std::fabs(det) >= toleranceSmall)) return false;
    const Vector3 sv = sub(s.a, p0);
    const float u = dot(sv, q) / det;
    if (!(u >= 0.0f && u <= 1.0f)) return false;
    const Vector3 r = cross(sv, e1);
    const float v = dot(s.dir, r) / det;
    if (!(v >= 0.0f && u + v <= 1.0f)) return false;
    const float t = dot(e2, r) / det;
    object->keyBlend = t;
    if (!(t >= -slack && t <= s.length + slack)) return false;
    // With slack the fraction can fall slightly below 0 or above 1; without it, t = 1 on a length
    // of 2 gives 0.5.
    object->hitFraction = t / s.length;
    object->hitPoint = {s.a.x + s.dir.x * t, s.a.y + s.dir.y * t, s.a.z + s.dir.z * t};
    object->hitNormal = normal;
    return true;
}

const MeshFace* faceOf(const MeshObject* object, int face)
{
    if (!object || !object->faces || face < 0 || face >= object->faceCount) return nullptr;
    const MeshFace* f = &object->faces[face];
    if (!f->vp[0] || !f->vp[1] || !f->vp[2]) return nullptr;
    return f;
}

bool worldFace(MeshObject* object, const Segment& s, int face, float slack)
{
    const MeshFace* f = faceOf(object, face);
    if (!f) return false;
    return segmentTriangle(object, s, f->vp[0]->world, f->vp[1]->world, f->vp[2]->world, slack, f->worldNormal);
}

}  // namespace

bool intersectSegmentFace(MeshObject* object, Vector3 a, Vector3 b, int face)
{
    Segment s;
    return object && makeSegment(a, b, &s) && worldFace(object, s, face, 0.0f);
}

bool intersectSegmentFaceTolerant(MeshObject* object, Vector3 a, Vector3 b, int face)
{
    Segment s;
    return object && makeSegment(a, b, &s) && worldFace(object, s, face, toleranceSmall);
}

bool intersectSegmentFaceWithNormal(MeshObject* object, Vector3 a, Vector3 b, int face, Vector3 normal)
{
    Segment s;
    if (!object || !makeSegment(a, b, &s)) return false;
    const MeshFace* f = faceOf(object, face);
    if (!f) return false;
    return segmentTriangle(object, s, f->vp[0]->pos2, f->vp[1]->pos2, f->vp[2]->pos2, 0.0f, normal);
}

bool intersectSegmentObject(MeshObject* object, Vector3 a, Vector3 b, Vector3 nearLimit)
{
    Segment s;
    if (!object || !object->faces || !makeSegment(a, b, &s)) return false;
    const Vector3 limit = sub(nearLimit, a);
    // Squared distances spare the root: a limit 2 away gives 4, so a hit at 1.5 (2.25) is passed
    // over and one at 3 (9) wins. With nearLimit equal to A, a hit exactly at A is still refused.
    const float nearSquared = dot(limit, limit);
    for (int i = 0; i < object->faceCount; i++) {
        if (!worldFace(object, s, i, 0.0f)) continue;
        const Vector3 h = sub(object->hitPoint, a);
        if (dot(h, h) > nearSquared) {
            object->hitFace = i;
            return true;
        }
    }
    // Faces passed over for being too near have already written hitPoint, hitFraction and
    // hitNormal; hitFace changes only on success.
    return false;
}
