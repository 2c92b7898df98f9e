// Moving points (particles) against the bodies, static meshes and planes of
// an environment: the segment from the start to the current position is
// crossed with each shape, the first hit on a body counting, every hit on a
// static entry adding a contact.
#include <cmath>

#include "base/linked_list.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/collision_tree.h"
#include "physics/env_collision.h"
#include "physics/pair_geometry.h"
#include "physics/prop_physics.h"

namespace {

using namespace pairgeom;

// The depth is 0 because a crossing point lies on the surface it hit. The kind tells how to read
// the number in other: a body, a static mesh entry or a plane. The slot must have been checked by
// the caller.
void appendPointContact(EnvPhysic* env, int32_t slot, Vector3 normal, Vector3 point, int32_t kind, int32_t other)
{
    EnvContact* c = appendEnvContact(&env->contactLists[slot]);
    if (!c) return;  // a full list refuses it; the answer stays
    c->depth = 0.0f;
    c->normal = normal;
    c->point = point;
    c->kind = kind;
    c->other = other;
}

bool usableSegment(Vector3 s, Vector3 e) { return finite(s) && finite(e); }

// The smaller root t of |s + t d - c|^2 = r^2, when it lies in [0, 1].
bool sphereCrossing(Vector3 s, Vector3 d, Vector3 c, float r, float* t)
{
    // Putting the segment s + t d into the sphere's equation gives a t^2 + b t + cc = 0. For s =
    // (-3, 0, 0), d = (4, 0, 0) and a unit sphere at the origin, a = 16, b = -24, cc = 8 and disc
    // = 64, so the roots are 0.5 and 1; t = 0.5 is the entry point x = -1.
    const Vector3 v = sub(s, c);
    const float a = dot(d, d), b = 2.0f * dot(d, v), cc = dot(v, v) - r * r;
    if (!(a > 0.0f)) return false;  // no direction, no crossing
    const float disc = b * b - 4.0f * a * cc;
    if (disc < 0.0f) return false;
    const float q = std::sqrt(disc);
    const float t1 = (-b - q) / (2.0f * a), t2 = (-b + q) / (2.0f * a);
    *t = std::fmin(t1, t2);
    // Only the entry counts: a segment starting inside the sphere has a negative smaller root and
    // is refused, even if it leaves the sphere on its way. A NaN fails these comparisons as well.
    return *t >= 0.0f && *t <= 1.0f;
}

// n . ((x - vi) x (vj - vi)) over the corners' edges.
template <int N>
bool edgesHold(const Vector3 (&v)[N], Vector3 n, Vector3 x, bool strict)
{
    // Holds when x is on the inner side of each edge, which ties the corners' order to n: the
    // corners (0, 0, 0), (1, 0, 0), (0, 1, 0) enclose their inner points for n = (0, 0, -1) but
    // not for (0, 0, 1). The strict form also refuses points on an edge.
    for (int i = 0; i < N; i++) {
        const float e = dot(n, cross(sub(x, v[i]), sub(v[(i + 1) % N], v[i])));
        if (strict ? !(e > 0.0f) : !(e >= 0.0f)) return false;
    }
    return true;
}

}  // namespace

// A yes/no test that adds no contact; the mesh test uses it to sort out the body and its grid
// cells.
int32_t segmentTouchesSphere(EnvPhysic*, Vector3 s, Vector3 e, Vector3 c, float r)
{
    if (!usableSegment(s, e) || !finite(c) || !std::isfinite(r)) return 0;
    // An end inside the sphere counts at once. Without this, a segment starting inside, or lying
    // wholly within the sphere, would be missed, since sphereCrossing accepts the entry point
    // only.
    if (r > length(sub(s, c)) || r > length(sub(e, c))) return 1;
    float t;
    return sphereCrossing(s, sub(e, s), c, r, &t) ? 1 : 0;
}

int32_t collideSegmentSphereProp(EnvPhysic* env, Vector3 s, Vector3 e, int32_t b, int32_t mode, int32_t slot)
{
    const PropBody* body = bodyAt(env, b);
    if (!body || !validContactSlot(slot) || !usableSegment(s, e)) return 0;
    const Vector3 d = sub(e, s);
    float t;
    if (!sphereCrossing(s, d, body->position, body->radius, &t)) return 0;
    const Vector3 x = add(s, scale(d, t));
    // The normal points from the body's centre through the hit, outwards.
    if (mode == 1) appendPointContact(env, slot, direction(sub(x, body->position)), x, kContactBody, b);
    return 1;
}

// One-sided test of a flat four-cornered face: the segment must start in front, on the side n
// points to, and end behind.
int32_t collideSegmentQuad(EnvPhysic* env, Vector3 s, Vector3 e, const Vector3 q[4], Vector3 n, int32_t kind,
                           int32_t other, int32_t mode, int32_t slot)
{
    if (!env || !validContactSlot(slot) || !usableSegment(s, e)) return 0;
    const float d = -dot(n, q[0]);
    const float sS = dot(n, s) + d, sE = dot(n, e) + d;
    // An end exactly on the plane does not count as a crossing, so the division below never has a
    // zero divisor.
    if (!(sS > 0.0f) || !(sS * sE < 0.0f)) return 0;
    // The values at the two ends give the crossing by proportion: sS = 3 and sE = -1 give t =
    // 0.75.
    const Vector3 x = add(s, scale(sub(e, s), -sS / (sE - sS)));
    // q is only a pointer here; edgesHold takes its corner count from the array's type and so
    // needs a real array.
    const Vector3 corners[4] = {q[0], q[1], q[2], q[3]};
    if (!edgesHold(corners, n, x, false)) return 0;
    if (mode == 1) appendPointContact(env, slot, n, x, kind, other);
    return 1;
}

// Tests the six faces of the root node's box only; the node's children are not visited.
int32_t collideSegmentBoxProp(EnvPhysic* env, Vector3 s, Vector3 e, int32_t b, int32_t mode, int32_t slot)
{
    const PropBody* body = bodyAt(env, b);
    const BoxTreeNode* node = body ? body->boxTree : nullptr;
    if (!usableNode(node) || !validContactSlot(slot)) return 0;
    Vector3 corner[8];
    for (int k = 0; k < 8; k++) {
        Vector3 p = node->centre;
        for (int a = 0; a < 3; a++) p = add(p, scale(node->axis[a], kPointSigns[k][a] * node->halfExtent[a]));
        corner[k] = place(p, body->stepWorldMatrix);
    }
    for (const FaceRow& face : kFaces) {
        const Vector3 q[4] = {corner[face.corners[0]], corner[face.corners[1]], corner[face.corners[2]],
                              corner[face.corners[3]]};
        // A normal is a direction, so it is turned by the rotation alone, while the corners went
        // through the full matrix.
        const Vector3 n = turn(scale(node->axis[face.axis], face.sign), body->stepRotationMatrix);
        // Stopping at the first hit loses nothing: a straight segment can pass from front to back
        // through just one face of a convex box, where it enters.
        if (collideSegmentQuad(env, s, e, q, n, kContactBody, b, mode, slot) == 1) return 1;
    }
    return 0;
}

// Tests one triangular face in two ways: first as a crossing from front to back, then, if that
// fails, as a start point resting close to the face. The second lets a point that hardly moves, or
// moves away, keep its contact.
int32_t collideSegmentFace(EnvPhysic* env, Vector3 s, Vector3 e, const EnvFace& f, int32_t kind, int32_t other,
                           int32_t mode, int32_t slot)
{
    if (!env || !validContactSlot(slot) || !usableSegment(s, e)) return 0;
    const float d = -dot(f.n, f.v[0]);
    const float sS = dot(f.n, s) + d;
    if (!(sS > 0.0f)) return 0;
    const float sE = dot(f.n, e) + d;
    Vector3 hit;
    bool found = false;
    if (sS * sE < 0.0f) {
        const Vector3 x = add(s, scale(sub(e, s), -sS / (sE - sS)));
        found = edgesHold(f.v, f.n, x, false);
        hit = x;
    }
    // Also reached when the segment did cross the plane but outside the triangle.
    if (!found) {
        // S resting on the face: its foot within 0.05 of S, strictly inside.
        const Vector3 foot = sub(s, scale(f.n, sS));
        const Vector3 off = sub(s, foot);
        // The compared value is the squared distance: a start 0.04 above the face gives 0.0016 and
        // passes, one 0.06 above gives 0.0036 and does not.
        if (dot(off, off) < 0.0025f && edgesHold(f.v, f.n, foot, true)) {
            found = true;
            hit = foot;
        }
    }
    if (!found) return 0;
    if (mode == 1) appendPointContact(env, slot, f.n, hit, kind, other);
    return 1;
}

// Narrows down in stages before the exact test: the body's bounding sphere, then the cells of its
// sphere grid if it has one, then a distance test per face. The marks are kept per contact slot,
// so a call clears and sets only those of its own slot.
int32_t collideSegmentMeshProp(EnvPhysic* env, Vector3 s, Vector3 e, int32_t b, int32_t mode, int32_t slot)
{
    PropBody* body = bodyAt(env, b);
    if (!body || !validContactSlot(slot) || !usableSegment(s, e)) return 0;
    MeshObject* mesh = body->mesh;
    if (!mesh || !mesh->faces || !mesh->vertices) return 0;
    if (!segmentTouchesSphere(env, s, e, body->position, body->radius)) return 0;
    const float len = length(sub(e, s));
    PropSphereGrid* grid = body->sphereGrid;
    if (grid) {
        // Marks of an earlier call stay in the cells, so the slot's marks in all cells are cleared
        // before the touched ones are set.
        for (PropSphereCell& cell : grid->cells) cell.marks[slot] = 0;
        for (int k = 0; k < grid->nz && k < 4; k++)
            for (int j = 0; j < grid->ny && j < 4; j++)
                for (int i = 0; i < grid->nx && i < 4; i++) {
                    // The stride is 4 per axis whatever the grid's real size, hence the limits of
                    // 4 in the loops: i = 1, j = 2, k = 3 is cell 1 + 8 + 48 = 57 of 64.
                    PropSphereCell& cell = grid->cells[i + 4 * j + 16 * k];
                    if (segmentTouchesSphere(env, s, e, place(cell.centre, body->stepWorldMatrix), cell.radius))
                        cell.marks[slot] = 1;
                }
    }
    EnvFace f;
    for (int i = 0; i < mesh->faceCount; i++) {
        MeshFace& face = mesh->faces[i];
        // Cleared before any of the skips below; otherwise a face left out this time would keep an
        // old mark and be tested in the second pass.
        face.contactMarks[slot] = 0;
        if (!envFaceData(mesh, i, &f)) continue;
        if (grid) {
            bool inMarked = false;
            for (int k = 0; k < 3 && !inMarked; k++) {
                // The vertex's work field is read as the number of its grid cell, so it has to
                // hold that when this runs. One corner in a marked cell is enough to keep the
                // face; a number outside 0..63 counts as unmarked.
                const int cell = mesh->vertices[face.v[k]].work;
                inMarked = cell >= 0 && cell < 64 && grid->cells[cell].marks[slot];
            }
            if (!inMarked) continue;
        }
        // A face further from the start than the segment's length plus its own size is out of
        // reach: with a length of 2 and a size of 1, a centre 4 away is dropped.
        if (length(sub(s, f.centre)) < len + face.size) face.contactMarks[slot] = 1;
    }
    for (int i = 0; i < mesh->faceCount; i++) {
        if (!mesh->faces[i].contactMarks[slot] || !envFaceData(mesh, i, &f)) continue;
        // The hit returned is the first in face order, not necessarily the nearest along the
        // segment.
        if (collideSegmentFace(env, s, e, f, kContactBody, b, mode, slot) == 1) return 1;
    }
    return 0;
}

// Crosses the segment with the curved side only; the flat ends are not tested. The axis is removed
// by measuring along the two directions from vec3Base, which leaves a segment against a circle of
// radius r.
int32_t collideSegmentCylinderProp(EnvPhysic* env, Vector3 s, Vector3 e, int32_t b, int32_t mode, int32_t slot)
{
    const PropBody* body = bodyAt(env, b);
    if (!body || !validContactSlot(slot) || !usableSegment(s, e) || !finite(body->position)) return 0;
    const Vector3 a = turn(body->cylinderAxis, body->stepRotationMatrix);
    if (!finite(a) || !(dot(a, a) > 0.0f)) return 0;
    const Vector3 c = body->position;
    const float r = body->radius, len = body->cylinderLength;
    Vector3 u1, u2;
    vec3Base(&u1, &a, 0);
    vec3Base(&u2, &a, 1);
    const Vector3 v = sub(s, c);
    if (!(r > dot(v, v) - length(v) * dot(v, a))) return 0;  // the coarse pre-test, in its own terms
    const float s0 = dot(u1, v), s1 = dot(u2, v);
    const Vector3 ve = sub(e, c);
    const float w0 = dot(u1, ve) - s0, w1 = dot(u2, ve) - s1;
    // The same quadratic as in sphereCrossing, in two dimensions. With s0 = -2, w0 = 4, s1 = w1 =
    // 0 and r = 1: qa = 16, qb = -16, qc = 3, the discriminant is 64 and the smaller root 0.25,
    // which puts the point at -1, on the circle.
    const float qa = w0 * w0 + w1 * w1, qb = 2.0f * (w0 * s0 + w1 * s1), qc = s0 * s0 + s1 * s1 - r * r;
    if (!(qa > 0.0f)) return 0;  // moving along the axis: no crossing of the side
    const float disc = qb * qb - 4.0f * qa * qc;
    if (disc < 0.0f) return 0;
    const float q = std::sqrt(disc);
    const float t = std::fmin((-qb - q) / (2.0f * qa), (-qb + q) / (2.0f * qa));
    if (!(t >= 0.0f && t <= 1.0f)) return 0;
    const Vector3 x = add(s, scale(sub(e, s), t));
    if (!(length(sub(x, c)) < len * 0.5f)) return 0;
    if (mode == 1) appendPointContact(env, slot, direction(sub(x, c)), x, kContactBody, b);
    return 1;
}

// Chooses the test by the body's shape. Kinds without a case here, such as kShapeBox and
// kShapeMultiPart, answer 0, so points pass through them.
int32_t collidePointProp(EnvPhysic* env, Vector3 s, Vector3 e, int32_t b, int32_t mode, int32_t slot)
{
    const PropBody* body = bodyAt(env, b);
    if (!body) return 0;
    switch (body->shapeKind) {
    case kShapeSphere: return collideSegmentSphereProp(env, s, e, b, mode, slot);
    case kShapeBoxTree: return collideSegmentBoxProp(env, s, e, b, mode, slot);
    case kShapeCylinder: return collideSegmentCylinderProp(env, s, e, b, mode, slot);
    case kShapeMesh: return collideSegmentMeshProp(env, s, e, b, mode, slot);
    default: return 0;
    }
}

int32_t collideSegmentEnvMesh(EnvPhysic* env, Vector3 s, Vector3 e, int32_t k, int32_t mode, int32_t slot)
{
    if (!env || k < 0 || k >= env->meshCount || k >= kEnvMaxMeshes || !validContactSlot(slot) || !usableSegment(s, e))
        return 0;
    EnvMeshEntry* entry = &env->meshEntries[k];
    if (!entry->mesh) return 0;
    // A sphere of this radius around the start contains the whole segment. The extra 0.5 also
    // keeps faces near a point that barely moves, which the resting test of collideSegmentFace
    // needs.
    const float reach = length(sub(e, s)) + 0.5f;
    // A cheap test against the entry's box that spares the tree query for distant meshes.
    if (!sphereTouchesEntryBox(s, reach, entry->halfExtents, &entry->placement, entry->radius)) return 0;
    LinkedList* faces = queryCollisionTreeSphere(&entry->partitionTree, s, reach, &entry->placement, slot);
    if (!faces) return 0;
    int32_t result = 0;
    EnvFace f;
    for (LinkedListNode* node = faces->head; node; node = node->next) {
        if (!envFaceData(entry->mesh, node->value, &f)) continue;
        // The loop goes on after a hit, so in mode 1 a segment near several faces can add a
        // contact for each; the answer is 1 if at least one was hit.
        if (collideSegmentFace(env, s, e, f, kContactMeshFace, k, mode, slot) == 1) result = 1;
    }
    return result;
}

int32_t collideSegmentPlane(EnvPhysic* env, Vector3 s, Vector3 e, int32_t i, int32_t mode, int32_t slot)
{
    if (!env || i < 0 || i >= env->planeCount || i >= kEnvMaxPlanes || !validContactSlot(slot) || !usableSegment(s, e))
        return 0;
    const Vector4& p = env->planes[i];
    const Vector3 n = {p.x, p.y, p.z};
    if (!finite(n) || !std::isfinite(p.w) || !(dot(n, n) > 0.0f)) return 0;
    const float sS = dot(n, s) + p.w, sE = dot(n, e) + p.w;
    // Crossing counts in both directions, unlike the quad and face tests, yet the contact gets the
    // plane's own normal either way. Segments that only touch the plane with an end give a product
    // of 0 and no hit.
    if (!(sS * sE < 0.0f)) return 0;
    if (mode == 1) appendPointContact(env, slot, n, add(s, scale(sub(e, s), -sS / (sE - sS))), kContactPlane, i);
    return 1;
}
