// Bodies against the static meshes of their environment: the entry's bounds
// and partition tree narrow the faces, a face test per shape kind decides,
// and a swept sphere stops a fast body in front of a thin wall.
#include <cmath>

#include "base/edge_list.h"
#include "base/linked_list.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/collision_tree.h"
#include "physics/env_collision.h"
#include "physics/pair_geometry.h"
#include "physics/prop_physics.h"
#include "physics/sphere_tree_walk.h"

namespace {

using namespace pairgeom;

// Tests bodies against the triangles of static environment meshes and records contacts.
// collidePropEnvMesh drives it: a box test rejects far meshes, the partition tree lists nearby
// faces, envFaceData turns each into world-space plane data, and the test for the body's shape
// decides. If none hits and the body moved further than its radius in the step, its path is swept
// against the same faces. The tests answer 1 or 0; mode 0 only asks, while mode 1 also appends
// contacts to the environment's list for the given slot. Plane values are positive on the side the
// face normal points to.
float tolFine() { return toleranceSmall; }

// A signed distance, because envFaceData stores the normal at unit length.
float planeValue(const EnvFace& f, Vector3 p) { return dot(f.n, p) - dot(f.n, f.v[0]); }

// n . ((x - vi) x (vj - vi)) for the three edges, in winding order.
void edgeValues(const EnvFace& f, Vector3 x, float out[3])
{
    for (int i = 0; i < 3; i++) {
        const Vector3 vi = f.v[i], vj = f.v[(i + 1) % 3];
        out[i] = dot(f.n, cross(sub(x, vi), sub(vj, vi)));
    }
}
// Lets a point lie slightly outside, so that rounding does not drop a hit on the seam between two
// faces. As the edge values grow with edge length, the slack in distance is smaller along long
// edges.
bool inside(const EnvFace& f, Vector3 x, float tol)
{
    float e[3];
    edgeValues(f, x, e);
    return e[0] > -tol && e[1] > -tol && e[2] > -tol;
}
// No slack, but a point exactly on an edge still counts, so two faces sharing that edge can both
// accept it.
bool insideStrict(const EnvFace& f, Vector3 x)
{
    float e[3];
    edgeValues(f, x, e);
    return e[0] >= 0.0f && e[1] >= 0.0f && e[2] >= 0.0f;
}

void appendFaceContact(EnvPhysic* env, int32_t slot, const EnvFace& f, float depth, Vector3 point, int32_t kind,
                       int32_t other)
{
    EnvContact* c = appendEnvContact(&env->contactLists[slot]);
    if (!c) return;  // a full list refuses it; the test's answer stays
    c->depth = depth;
    c->normal = f.n;
    c->point = point;
    c->kind = kind;
    c->other = other;
}

// A non-finite position or radius would spread through every later product, so such a body is
// turned away at the start.
bool usableBody(const PropBody* b) { return b && finite(b->position) && std::isfinite(b->radius); }

// The eight corners of a box node grown by the envelope, placed by the
// body's step matrix, in the box corner order.
void nodeCorners(const EnvPhysic* env, const PropBody* body, const BoxTreeNode* node, Vector3 out[8])
{
    const float e = activeCollisionEnvelope(env);
    for (int k = 0; k < 8; k++) {
        Vector3 p = node->centre;
        // The envelope is added before the body matrix is applied, so it widens the box along its
        // own axes: a half extent of 1 with an envelope of 0.1 reaches 1.1.
        for (int a = 0; a < 3; a++) p = add(p, scale(node->axis[a], kPointSigns[k][a] * (node->halfExtent[a] + e)));
        out[k] = place(p, body->stepWorldMatrix);
    }
}

// Boxes that only touch count as overlapping.
bool boxesOverlap(Vector3 lo1, Vector3 hi1, Vector3 lo2, Vector3 hi2)
{
    return lo1.x <= hi2.x && hi1.x >= lo2.x && lo1.y <= hi2.y && hi1.y >= lo2.y && lo1.z <= hi2.z && hi1.z >= lo2.z;
}

// The box tree by node kind: a split node's parts are its second and third
// children, a chain node's (and a kind-3 node's) child its second; the
// first stays empty.
int32_t boxTreeFace(EnvPhysic* env, int32_t b, BoxTreeNode* node, const EnvFace& f, int32_t mode, int32_t slot,
                    int depth)
{
    if (!usableNode(node) || depth > kMaxWalkDepth) return 0;
    // Each step down adds one to depth, which bounds the recursion even if the nodes were linked
    // in a loop.
    auto child = [&](int i) { return boxTreeFace(env, b, node->children[i], f, mode, slot, depth + 1); };
    switch (node->kind) {
    case 2: return collideBoxNodeFace(env, b, node, f, mode, slot);
    case 3: {
        // This kind is tested in the caller's mode and its child is visited whatever the result,
        // so both may add contacts.
        const int32_t own = collideBoxNodeFace(env, b, node, f, mode, slot);
        return own + child(1) > 0 ? 1 : 0;
    }
    // An inner node is only a gate, hence mode 0: its box must not leave contacts of its own, and
    // a miss cuts off everything below it.
    case 4: return collideBoxNodeFace(env, b, node, f, 0, slot) == 1 ? child(1) : 0;
    default:
        if (collideBoxNodeFace(env, b, node, f, 0, slot) != 1) return 0;
        // The sum visits both children even when one has already hit, so mode 1 gathers the
        // contacts of both parts.
        return child(1) + child(2) > 0 ? 1 : 0;
    }
}

int32_t sphereTreeFace(EnvPhysic* env, const PropBody* body, int32_t k, const EnvFace& f, int32_t mode, int32_t slot,
                       int depth, Budget* budget)
{
    Part p;
    if (depth > kMaxWalkDepth || !partAt(body, k, &p, budget)) return 0;
    // Nodes below level 2 are the ones that produce contacts; those above are tested in mode 0 and
    // only decide whether their children are visited.
    if (p.node->level < 2) return collideSphereFace(env, p.c, p.r, f, mode, slot);
    if (collideSphereFace(env, p.c, p.r, f, 0, slot) != 1) return 0;
    return anyChild(body, p.node,
                    [&](int32_t c) { return sphereTreeFace(env, body, c, f, mode, slot, depth + 1, budget); });
}

// The edges of a mesh body against one face in front of it.
int32_t meshBodyFace(EnvPhysic* env, int32_t b, PropBody* body, const EnvFace& f, int32_t mode, int32_t slot)
{
    const Vector3 c = body->position;
    const float r = body->radius;
    if (!boxesOverlap(sub(f.centre, f.half), add(f.centre, f.half), {c.x - r, c.y - r, c.z - r},
                      {c.x + r, c.y + r, c.z + r}))
        return 0;
    MeshObject* mesh = body->mesh;
    if (!mesh || !mesh->vertices || !mesh->edgeSet || !usableNode(body->boxTree) ||
        !boxStraddlesFacePlane(env, b, body->boxTree, f))
        return 0;
    PropSphereGrid* grid = body->sphereGrid;
    if (grid) {
        for (int k = 0; k < grid->nz && k < 4; k++)
            for (int j = 0; j < grid->ny && j < 4; j++)
                for (int i = 0; i < grid->nx && i < 4; i++) {
                    // The grid is stored as 4 by 4 by 4 whatever its used size, so cell (1,2,3) is
                    // entry 1 + 8 + 48 = 57. The marks are kept per slot, so a test under another
                    // slot does not overwrite them.
                    PropSphereCell& cell = grid->cells[i + 4 * j + 16 * k];
                    cell.marks[slot] = 0;
                    if (std::fabs(planeValue(f, place(cell.centre, body->stepWorldMatrix))) < cell.radius)
                        cell.marks[slot] = 1;
                }
    }
    // A vertex's work field holds its cell number here; a number outside 0 to 63 counts as
    // unmarked. It reads the grid without a test, so it may be called only when there is one.
    auto cellMarked = [&](int v) {
        const int cell = mesh->vertices[v].work;
        return cell >= 0 && cell < 64 && grid->cells[cell].marks[slot];
    };
    const Vector3 flo = sub(f.centre, f.half), fhi = add(f.centre, f.half);
    int32_t sum = 0;
    const EdgeSet* edges = mesh->edgeSet;
    for (int e = 0; e < edges->count; e++) {
        const int a = edges->items[e].a, bb = edges->items[e].b;
        if (a < 0 || a >= mesh->vertexCount || bb < 0 || bb >= mesh->vertexCount) continue;
        // One marked end is enough to keep an edge, since the other end may lie in a cell well
        // away from the plane.
        if (grid && !cellMarked(a) && !cellMarked(bb)) continue;
        const Vector3 pa = mesh->vertices[a].world, pb = mesh->vertices[bb].world;
        const Vector3 lo = {std::fmin(pa.x, pb.x), std::fmin(pa.y, pb.y), std::fmin(pa.z, pb.z)};
        const Vector3 hi = {std::fmax(pa.x, pb.x), std::fmax(pa.y, pb.y), std::fmax(pa.z, pb.z)};
        if (!boxesOverlap(lo, hi, flo, fhi)) continue;
        sum += collideEdgeFace(env, mesh, a, bb, f, kContactMeshFace, f.tag, mode, slot);
    }
    return sum;
}

}  // namespace

// Checks indices and coordinates, so the face tests can use the result without repeating that. On
// false, out may be partly filled and must not be used.
bool envFaceData(const MeshObject* mesh, int32_t face, EnvFace* out)
{
    if (!mesh || !mesh->faces || !mesh->vertices || face < 0 || face >= mesh->faceCount) return false;
    const MeshFace& f = mesh->faces[face];
    for (int k = 0; k < 3; k++) {
        if (f.v[k] < 0 || f.v[k] >= mesh->vertexCount) return false;
        out->v[k] = mesh->vertices[f.v[k]].world;
        if (!finite(out->v[k])) return false;
    }
    out->n = direction(f.worldNormal);
    if (!(dot(out->n, out->n) > 0.0f)) return false;  // a face without a normal has no plane
    out->tag = f.tag;
    const Vector3 a = out->v[0], b = out->v[1], c = out->v[2];
    // The centroid need not be the middle of the bounds, so half is taken from the farther side.
    // For x values 0, 0 and 3 the centre is 1 and half is 2, a box from -1 to 3 that still covers
    // the face.
    out->centre = scale(add(add(a, b), c), 1.0f / 3.0f);
    // The larger distance from the centre to the smallest and largest
    // coordinate per axis, as the collision instance's refresh stores it.
    const float ca[3] = {out->centre.x, out->centre.y, out->centre.z};
    const float pa[3][3] = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {c.x, c.y, c.z}};
    float h[3];
    for (int ax = 0; ax < 3; ax++) {
        const float lo = std::fmin(pa[0][ax], std::fmin(pa[1][ax], pa[2][ax]));
        const float hi = std::fmax(pa[0][ax], std::fmax(pa[1][ax], pa[2][ax]));
        h[ax] = std::fmax(ca[ax] - lo, hi - ca[ax]);
    }
    out->half = {h[0], h[1], h[2]};
    return true;
}

int32_t sphereTouchesEntryBox(Vector3 c, float r, Vector3 h, const Matrix4* m, float entryRadius)
{
    if (!m) return 0;
    const Vector3 t = {m->m[12], m->m[13], m->m[14]};
    const Vector3 d = sub(c, t);
    if (!(length(d) < r + entryRadius)) return 0;
    const Vector3 a0 = scale({m->m[0], m->m[1], m->m[2]}, h.x);
    const Vector3 a1 = scale({m->m[4], m->m[5], m->m[6]}, h.y);
    const Vector3 a2 = scale({m->m[8], m->m[9], m->m[10]}, h.z);
    // The directions are the three scaled box axes and their sums, taken from the matrix so that
    // any rotation or scale in it is included.
    const Vector3 dirs[7] = {a0, a1, a2, add(a0, a1), add(a0, a2), add(a1, a2), add(add(a0, a1), a2)};
    for (const Vector3& dir : dirs) {
        const Vector3 u = direction(dir);
        if (!(dot(u, u) > 0.0f)) continue;  // a flat axis separates nothing
        if (std::fabs(dot(a0, u)) + std::fabs(dot(a1, u)) + std::fabs(dot(a2, u)) + r - std::fabs(dot(d, u)) < 0.0f)
            return 0;
    }
    return 1;
}

// Hits only when the centre's foot on the plane falls within the triangle; reaching the plane
// beside it gives 0. A radius of 1 at height 0.25 gives a depth of 0.75 with the contact at the
// foot.
int32_t collideSphereFace(EnvPhysic* env, Vector3 c, float r, const EnvFace& f, int32_t mode, int32_t slot)
{
    if (!env || !validContactSlot(slot) || !finite(c) || !std::isfinite(r)) return 0;
    // The foot of the centre on the plane. The line through c along n meets
    // the plane only within 1000 of c; the foot is taken directly rather than
    // by interpolating that 2000-long segment, which would lose float digits.
    const float s = planeValue(f, c);
    // Written as a negated comparison so that a NaN distance is rejected too.
    if (!(std::fabs(s) < 1000.0f)) return 0;
    const Vector3 q = sub(c, scale(f.n, s));
    const float dist = length(sub(q, c));
    if (!(r > dist)) return 0;
    if (!inside(f, q, tolFine())) return 0;
    if (mode == 1) appendFaceContact(env, slot, f, r - dist, q, kContactMeshFace, f.tag);
    return 1;
}

// Looks for box edges that pierce the triangle, and in mode 1 adds one contact for each. The depth
// is how far the edge's rear corner lies behind the plane.
int32_t collideBoxNodeFace(EnvPhysic* env, int32_t b, const BoxTreeNode* node, const EnvFace& f, int32_t mode,
                           int32_t slot)
{
    PropBody* body = bodyAt(env, b);
    if (!body || !usableNode(node) || !validContactSlot(slot)) return 0;
    Vector3 corner[8];
    nodeCorners(env, body, node, corner);
    float s[8];
    bool allFront = true;
    for (int k = 0; k < 8; k++) {
        s[k] = planeValue(f, corner[k]);
        allFront = allFront && s[k] > 0.0f;
    }
    if (allFront) return 0;
    int32_t result = 0;
    for (int i = 0; i < 12; i++) {
        const int a = kSegments[i][0], bb = kSegments[i][1];
        // Opposite signs also keep the division below away from zero. With s values 3 and -1 the
        // crossing is at 3/4 of the edge and the depth is 1.
        if (!(s[a] * s[bb] < 0.0f)) continue;
        const Vector3 x = add(corner[a], scale(sub(corner[bb], corner[a]), -s[a] / (s[bb] - s[a])));
        if (!inside(f, x, tolFine())) continue;
        result = 1;
        if (mode == 1) appendFaceContact(env, slot, f, -(s[a] < 0.0f ? s[a] : s[bb]), x, kContactMeshFace, f.tag);
    }
    return result;
}

int32_t collideBoxTreeFace(EnvPhysic* env, int32_t b, BoxTreeNode* node, const EnvFace& f, int32_t mode, int32_t slot)
{
    return boxTreeFace(env, b, node, f, mode, slot, 0);
}

// Looks at the endless plane, not the triangle, so true only means a hit is possible. A corner
// exactly on the plane belongs to neither side and makes the answer true.
bool boxStraddlesFacePlane(EnvPhysic* env, int32_t b, const BoxTreeNode* node, const EnvFace& f)
{
    PropBody* body = bodyAt(env, b);
    if (!body || !usableNode(node)) return false;
    Vector3 corner[8];
    nodeCorners(env, body, node, corner);
    bool allFront = true, allBehind = true;
    for (int k = 0; k < 8; k++) {
        const float s = planeValue(f, corner[k]);
        allFront = allFront && s > 0.0f;
        allBehind = allBehind && s < 0.0f;
    }
    return !allFront && !allBehind;
}

// The ends must lie strictly on opposite sides; an edge that just touches the plane does not hit.
// The caller supplies kind and other, which go into the contact unchanged.
int32_t collideEdgeFace(EnvPhysic* env, const MeshObject* mesh, int32_t a, int32_t b, const EnvFace& f, int32_t kind,
                        int32_t other, int32_t mode, int32_t slot)
{
    if (!env || !mesh || !mesh->vertices || !validContactSlot(slot)) return 0;
    if (a < 0 || a >= mesh->vertexCount || b < 0 || b >= mesh->vertexCount) return 0;
    const Vector3 pa = mesh->vertices[a].world, pb = mesh->vertices[b].world;
    const float sa = planeValue(f, pa), sb = planeValue(f, pb);
    if (!(sa * sb < 0.0f)) return 0;
    const Vector3 x = add(pa, scale(sub(pb, pa), -sa / (sb - sa)));
    if (!insideStrict(f, x)) return 0;
    if (mode == 1) appendFaceContact(env, slot, f, -(sa < 0.0f ? sa : sb), x, kind, other);
    return 1;
}

int32_t collideSphereTreeFace(EnvPhysic* env, int32_t b, int32_t node, const EnvFace& f, int32_t mode, int32_t slot)
{
    const PropBody* body = bodyAt(env, b);
    if (!body || !validContactSlot(slot)) return 0;
    // One budget is shared by the whole walk below, so it limits the total work and not each
    // branch.
    Budget budget = budgetOf(body);
    return sphereTreeFace(env, body, node, f, mode, slot, 0, &budget);
}

// Tries in turn a line along the side facing the plane, a second offset line, and the face's edges
// against the two end discs. Either line returns on its first hit with a single contact; the disc
// stage may add several.
int32_t collideCylinderFace(EnvPhysic* env, int32_t b, const EnvFace& f, int32_t mode, int32_t slot)
{
    const PropBody* body = bodyAt(env, b);
    if (!usableBody(body) || !validContactSlot(slot) || !std::isfinite(body->cylinderLength)) return 0;
    const Vector3 a = direction(turn(body->cylinderAxis, body->stepRotationMatrix));
    if (!(dot(a, a) > 0.0f)) return 0;  // no axis, no cylinder
    const float h = body->cylinderLength * 0.5f, r = body->radius, tol = tolFine();
    const Vector3 c = body->position, n = f.n;
    // The double cross product is the part of n at right angles to the axis. Subtracting it times
    // the radius gives the side line that reaches deepest towards the face. When the axis runs
    // along n that part vanishes, and the line becomes the axis itself.
    const Vector3 w = std::fabs(dot(a, n)) > 1.0f - tol ? Vector3{0, 0, 0} : direction(cross(cross(a, n), a));
    const Vector3 top = sub(add(c, scale(a, h)), scale(w, r)), bot = sub(sub(c, scale(a, h)), scale(w, r));
    const float sT = planeValue(f, top), sB = planeValue(f, bot), sc = planeValue(f, c);
    if (sc > 0.0f) {
        if (sT * sB < 0.0f) {
            float t = -sT / (sB - sT);
            if (t > -tol && t < 1.0f + tol) {
                t = std::fmin(1.0f, std::fmax(0.0f, t));
                const Vector3 x = add(top, scale(sub(bot, top), t));
                if (inside(f, x, tol)) {
                    if (mode == 0) return 1;
                    // The signs differ here, so one end is behind the plane and its distance is
                    // doubled: an end 0.1 behind gives 0.2.
                    const float depth = -2.0f * (sT < 0.0f ? sT : sB < 0.0f ? sB : sc);
                    appendFaceContact(env, slot, f, depth, x, kContactMeshFace, f.tag);
                    return 1;
                }
            }
        } else if (sT < 0.0f) {
            // Neither end is in front although the centre is, so the line has no crossing to use.
            // Its midpoint, dropped onto the plane, becomes the contact, with the midpoint's
            // distance as the depth.
            const Vector3 m = scale(add(top, bot), 0.5f);
            const float sM = planeValue(f, m);
            const Vector3 x = sub(m, scale(n, sM));
            if (inside(f, x, tol)) {
                if (mode == 0) return 1;
                appendFaceContact(env, slot, f, -sM, x, kContactMeshFace, f.tag);
                return 1;
            }
        }
    }
    const Vector3 centroid = scale(add(add(f.v[0], f.v[1]), f.v[2]), 1.0f / 3.0f);
    const Vector3 v = direction(sub(centroid, c));
    const Vector3 t2 = sub(add(c, scale(a, h)), scale(v, r)), b2 = sub(sub(c, scale(a, h)), scale(v, r));
    const float s1 = planeValue(f, t2), s2 = planeValue(f, b2);
    if (s1 * s2 < 0.0f) {
        float t = -s1 / (s2 - s1);
        if (t > -tol && t < 1.0f + tol) {
            t = std::fmin(1.0f, std::fmax(0.0f, t));
            const Vector3 x = add(t2, scale(sub(b2, t2), t));
            if (inside(f, x, tol)) {
                if (mode == 1) appendFaceContact(env, slot, f, -(s1 < 0.0f ? s1 : s2), x, kContactMeshFace, f.tag);
                return 1;
            }
        }
    }
    int32_t result = 0;
    for (int cap = 0; cap < 2; cap++) {
        const Vector3 axis = cap == 0 ? a : scale(a, -1.0f);
        const Vector3 centre = add(c, scale(axis, h));
        float s[3];
        // Signed heights of the face's corners over the disc's plane; an edge can pass through the
        // disc only where they change sign.
        for (int k = 0; k < 3; k++) s[k] = dot(axis, sub(f.v[k], centre));
        for (int k = 0; k < 3; k++) {
            const int j = (k + 1) % 3;
            if (!(s[k] * s[j] < 0.0f)) continue;
            const float t = -s[k] / (s[j] - s[k]);
            if (!(t > -tol && t < 1.0f + tol)) continue;
            const Vector3 p = add(f.v[k], scale(sub(f.v[j], f.v[k]), t));
            if (!(length(sub(p, centre)) < r)) continue;
            result = 1;
            // The edge pierces the disc but no penetration is measured, so the contact marks the
            // place with a depth of 0.
            if (mode == 1) appendFaceContact(env, slot, f, 0.0f, p, kContactMeshFace, f.tag);
        }
    }
    return result;
}

// Catches a body that passes a face within one step. The path is lengthened by the radius at both
// ends and must run from front to back through the triangle. For a plane at z = 0, a path from z =
// 5 to z = -3 and r = 1, the ends are 6 and -4, the body is put at z = 1 and the depth is 4.
int32_t collideSweptSphereFace(EnvPhysic* env, int32_t b, const EnvFace& f, int32_t kind, int32_t other, int32_t mode,
                               int32_t slot)
{
    PropBody* body = bodyAt(env, b);
    if (!usableBody(body) || !validContactSlot(slot)) return 0;
    const Vector3 from = body->savedPosition, to = body->predictedPosition;
    if (!finite(from) || !finite(to)) return 0;
    const Vector3 u = direction(sub(to, from));
    if (!(dot(u, u) > 0.0f)) return 0;  // no sweep, no direction
    const float r = body->radius;
    const Vector3 k = sub(from, scale(u, r)), e = add(to, scale(u, r));
    const float sk = planeValue(f, k), se = planeValue(f, e);
    if (!(se * sk < 0.0f && sk > 0.0f)) return 0;
    const Vector3 x = add(k, scale(sub(e, k), -sk / (se - sk)));
    if (!insideStrict(f, x)) return 0;
    if (mode == 1) {
        // In mode 1 the body itself is moved so that it rests on the front of the face. The path
        // comes from the saved and predicted positions, so this move does not disturb the tests of
        // further faces.
        body->position = add(x, scale(f.n, r));
        appendFaceContact(env, slot, f, -se, x, kind, other);
    }
    return 1;
}

int32_t collidePropEnvMesh(EnvPhysic* env, int32_t b, int32_t entryNumber, int32_t mode, int32_t slot)
{
    PropBody* body = bodyAt(env, b);
    if (!usableBody(body) || !validContactSlot(slot) || entryNumber < 0 || entryNumber >= env->meshCount ||
        entryNumber >= kEnvMaxMeshes)
        return 0;
    EnvMeshEntry* entry = &env->meshEntries[entryNumber];
    const MeshObject* mesh = entry->mesh;
    if (!mesh) return 0;
    const Vector3 c = body->position;
    const float r = body->radius;
    if (!sphereTouchesEntryBox(c, r, entry->halfExtents, &entry->placement, entry->radius)) return 0;
    LinkedList* faces = queryCollisionTreeSphere(&entry->partitionTree, c, r, &entry->placement, slot);
    if (!faces) return 0;

    int32_t sum = 0;
    EnvFace f;
    for (LinkedListNode* node = faces->head; node; node = node->next) {
        if (!envFaceData(mesh, node->value, &f)) continue;
        // Faces are one-sided: one that has the body's centre on or behind its plane is left to
        // the sweep.
        if (!(planeValue(f, c) > 0.0f)) continue;
        switch (body->shapeKind) {
        case kShapeSphere: sum += collideSphereFace(env, c, r, f, mode, slot); break;
        case kShapeBoxTree: sum += collideBoxTreeFace(env, b, body->boxTree, f, mode, slot); break;
        case kShapeMultiPart:
            // The walk starts at the last node of the tree's array.
            if (body->sphereTree) sum += collideSphereTreeFace(env, b, body->sphereTree->count - 1, f, mode, slot);
            break;
        case kShapeCylinder: sum += collideCylinderFace(env, b, f, mode, slot); break;
        case kShapeMesh: sum += meshBodyFace(env, b, body, f, mode, slot); break;
        default: break;  // box bodies and shapeless ones have no face test
        }
    }
    if (sum > 0) return 1;
    // Only a body that moves more than its own radius in a step is swept: a speed of 30 with a
    // step of 1/60 covers 0.5, enough for a radius of 0.4.
    const float travelled = length(body->velocity) * env->stepTime;
    if (!(travelled > r)) return 0;
    int32_t result = 0;
    for (LinkedListNode* node = faces->head; node; node = node->next) {
        // No front test here, because a fast body's centre may already be behind the wall it went
        // through.
        if (!envFaceData(mesh, node->value, &f)) continue;
        if (collideSweptSphereFace(env, b, f, kContactMeshFace, f.tag, mode, slot) == 1) result = 1;
    }
    return result;
}

// Recovers the mesh entry from the face tag stored in the contact: the bits above the low 14 are
// the entry number, so 49157 = 3 * 16384 + 5 gives entry 3. Returns -1 for other contact kinds,
// negative tags and entries that hold no mesh.
int32_t contactMeshEntry(const EnvPhysic* env, const EnvContact* contact)
{
    if (!env || !contact || contact->kind != kContactMeshFace || contact->other < 0) return -1;
    const int32_t entry = contact->other >> 14;
    if (entry >= env->meshCount || entry >= kEnvMaxMeshes || !env->meshEntries[entry].mesh) return -1;
    return entry;
}
