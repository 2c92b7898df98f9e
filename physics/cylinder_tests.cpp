// The cylinder pair tests: a cylinder against a sphere, another cylinder,
// a box tree and a sphere tree. The approximations are kept: a sphere is
// tested against the slab between the caps within the infinite cylinder,
// both widened by its radius; near-parallel cylinders compare centre
// distances only; a box meets the cylinder's near generator, its own
// segments meet the side and the caps.
#include <cmath>

#include "mesh/prop_body.h"
#include "physics/pair_geometry.h"
#include "physics/pair_tests.h"

namespace {

using namespace pairgeom;

constexpr float kParallel = 0.9f;  // |cos| above which two directions count as parallel

// A cylinder in world terms.
struct Cylinder {
    Vector3 p;  // the middle of the axis
    Vector3 a;  // unit world axis
    float h;    // half length
    float r;
};

// A body's cylinder; false for a body with a non-finite or zero axis, a
// non-finite position, radius or length (such a body touches nothing).
bool cylinderOf(const PropBody* body, Cylinder* out)
{
    if (!body || !finite(body->position) || !std::isfinite(body->radius) || !std::isfinite(body->cylinderLength) ||
        !finite(body->cylinderAxis))
        return false;
    const Vector3 a = unit(turn(body->cylinderAxis, body->stepRotationMatrix));
    if (!(dot(a, a) > 0.0f)) return false;
    *out = {body->position, a, body->cylinderLength / 2.0f, body->radius};
    return true;
}

// The roots of (k . k) s^2 + 2 (w0 . k) s + (w0 . w0 - r^2) = 0, first the
// larger; false when there are none (or the quadratic degenerates).
bool sideRoots(Vector3 w0, Vector3 w1, float r, float roots[2])
{
    const Vector3 k = sub(w1, w0);
    const float qa = dot(k, k), qb = 2.0f * dot(w0, k), qc = dot(w0, w0) - r * r;
    const float disc = qb * qb - 4.0f * qa * qc;
    if (!(qa > 0.0f) || !(disc >= 0.0f)) return false;
    const float root = std::sqrt(disc);
    roots[0] = (-qb + root) / (2.0f * qa);
    roots[1] = (-qb - root) / (2.0f * qa);
    return true;
}

bool withinSegment(float s) { return -toleranceSmall < s && s < 1.0f + toleranceSmall; }

// Where the segment p0 -> p1 crosses the plane through k of normal m, as
// p0 + t (p1 - p0); false when it does not cross.
bool capCrossing(Vector3 p0, Vector3 p1, Vector3 k, Vector3 m, float* t)
{
    const float e0 = dot(m, sub(p0, k)), e1 = dot(m, sub(p1, k));
    if (!(e0 * e1 < 0.0f)) return false;
    *t = e0 / (e0 - e1);
    return true;
}

struct Found {
    EnvPhysic* env;
    int32_t mode, slot, other;
    int32_t result = 0;
    void operator()(Vector3 normal, Vector3 point)
    {
        result = 1;
        if (mode != 0) appendContact(env, slot, normal, point, other);
    }
};

// The segment s0 -> s1 against c's side: wholly within the radius, one
// contact at its middle of normal -u; else where it enters or leaves the
// infinite cylinder within c's length, the normals toward c's axis middle.
void segmentAgainstSide(Vector3 s0, Vector3 s1, const Cylinder& c, Vector3 u, Found& found)
{
    const Vector3 w0 = sub(closestPointOnLine(s0, c.p, c.a), s0);
    const Vector3 w1 = sub(closestPointOnLine(s1, c.p, c.a), s1);
    float roots[2];
    if (length(w0) < c.r && length(w1) < c.r) {
        found(scale(u, -1.0f), scale(add(s0, s1), 0.5f));
    } else if (sideRoots(w0, w1, c.r, roots)) {
        for (const float s : roots) {
            if (!withinSegment(s)) continue;
            const Vector3 x = add(s0, scale(sub(s1, s0), s));
            if (std::fabs(dot(c.a, sub(x, c.p))) < c.h) found(direction(sub(c.p, x)), x);
        }
    }
}

// The segment from -> to through c's top cap, then its bottom cap: each
// crossing inside the cap disc is found with the cap's outward normal times
// normalSign.
void segmentThroughCaps(Vector3 from, Vector3 to, const Cylinder& c, float normalSign, Found& found)
{
    for (const float side : {1.0f, -1.0f}) {
        const Vector3 m = scale(c.a, side);
        const Vector3 k = add(c.p, scale(m, c.h));
        float t;
        if (!capCrossing(from, to, k, m, &t) || !withinSegment(t)) continue;
        const Vector3 x = add(from, scale(sub(to, from), t));
        if (length(sub(x, k)) < c.r) found(scale(m, normalSign), x);
    }
}

}  // namespace

Vector3 closestPointOnLine(Vector3 p, Vector3 o, Vector3 d)
{
    const Vector3 far = add(o, scale(d, 5.0f));
    const float den = dot(d, far) - dot(d, o);
    if (!(den != 0.0f) || !std::isfinite(den)) return o;  // no line: its point
    const float s = (dot(d, p) - dot(d, o)) / den;
    return add(o, scale(d, 5.0f * s));
}

int32_t collideSphereCylinder(EnvPhysic* env, int32_t cylinder, int32_t other, Vector3 centre, float radius,
                              int32_t mode, int32_t slot)
{
    Cylinder c;
    if (!cylinderOf(bodyAt(env, cylinder), &c) || !validContactSlot(slot) || !finite(centre) || !std::isfinite(radius))
        return 0;
    const Vector3 f = closestPointOnLine(centre, c.p, c.a);
    if (!(length(sub(f, centre)) < radius + c.r)) return 0;
    if (!(std::fabs(dot(c.a, sub(centre, c.p))) < c.h + radius)) return 0;
    if (mode == 0) return 1;
    const Vector3 n = direction(sub(c.p, centre));
    appendContact(env, slot, n, add(centre, scale(n, radius)), other);
    return 1;
}

int32_t collideCylinders(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot)
{
    Cylinder A, B;
    if (!cylinderOf(bodyAt(env, a), &A) || !cylinderOf(bodyAt(env, b), &B) || !validContactSlot(slot)) return 0;
    Found found{env, mode, slot, b};
    const Vector3 av = A.a, bv = B.a;
    if (std::fabs(dot(av, bv)) > kParallel) {
        // Near-parallel: B's top, middle and bottom against A's length.
        const Vector3 d = sub(A.p, B.p);
        const float m = length(d);
        const Vector3 n = direction(d);
        for (const float s : {B.h, 0.0f, -B.h}) {
            const Vector3 q = add(B.p, scale(bv, s));
            if (std::fabs(dot(av, sub(q, A.p))) < A.h && m < A.r + B.r) found(n, add(B.p, scale(n, B.r)));
        }
    } else {
        // B's near generator against A's side.
        const Vector3 u = direction(sub(B.p, A.p));
        Vector3 q = direction(sub(u, scale(bv, dot(u, bv))));
        if (std::fabs(dot(bv, u)) > 1.0f - toleranceSmall) q = {0.0f, 0.0f, 0.0f};
        const Vector3 s0 = sub(add(B.p, scale(bv, B.h)), scale(q, B.r));
        const Vector3 s1 = sub(sub(B.p, scale(bv, B.h)), scale(q, B.r));
        segmentAgainstSide(s0, s1, A, u, found);
    }
    // A's near generator against B's caps.
    {
        const Vector3 d = unit(sub(A.p, B.p));
        const Vector3 p = unit(sub(d, scale(av, dot(d, av))));
        const Vector3 g0 = sub(sub(A.p, scale(av, A.h)), scale(p, A.r));
        const Vector3 g1 = sub(add(A.p, scale(av, A.h)), scale(p, A.r));
        segmentThroughCaps(g1, g0, B, 1.0f, found);  // measured from G1 toward G0
    }
    // B's near generator against A's caps; none when A's position lies on
    // B's axis line (no side of B faces it).
    {
        const Vector3 u = direction(sub(B.p, A.p));
        const Vector3 q = direction(sub(u, scale(bv, dot(u, bv))));
        if (dot(q, q) > 0.0f) {
            const Vector3 h0 = sub(sub(B.p, scale(bv, B.h)), scale(q, B.r));
            const Vector3 h1 = sub(add(B.p, scale(bv, B.h)), scale(q, B.r));
            segmentThroughCaps(h1, h0, A, -1.0f, found);
        }
    }
    return found.result;
}

int32_t collideCylinderBoxNode(EnvPhysic* env, int32_t c, int32_t t, BoxTreeNode* node, int32_t mode, int32_t slot)
{
    const PropBody* pc = bodyAt(env, c);
    const PropBody* pt = bodyAt(env, t);
    Cylinder C;
    if (!cylinderOf(pc, &C) || !pt || !usableNode(node) || !validContactSlot(slot)) return 0;
    // A cylinder with a box tree of its own is tested by the two trees' roots.
    if (pc->boxTree) {
        if (!pt->boxTree) return 0;
        return collideBoxTrees(env, c, t, pc->boxTree, pt->boxTree, mode, slot);
    }
    // Both boxes, grown by the envelope.
    const float ev = activeCollisionEnvelope(env);
    const Vector3 n0 = place(node->centre, pt->stepWorldMatrix);
    Vector3 g[3];
    for (int i = 0; i < 3; i++) g[i] = scale(turn(node->axis[i], pt->stepRotationMatrix), node->halfExtent[i] + ev);
    const Vector3 l = unit(pc->cylinderAxis);
    Vector3 p1, p2;
    vec3Base(&p1, &l, 0);
    vec3Base(&p2, &l, 1);
    const Matrix4& rot = pc->stepRotationMatrix;
    const Vector3 e[6] = {scale(turn(p1, rot), C.r + ev),
                          scale(turn(p2, rot), C.r + ev),
                          scale(turn(l, rot), C.h + ev),
                          g[0],
                          g[1],
                          g[2]};
    // Fourteen separating axes; a zero-length one separates nothing.
    const Vector3 axes[14] = {e[0],
                              e[1],
                              e[2],
                              e[3],
                              e[4],
                              e[5],
                              add(e[3], e[4]),
                              add(e[4], e[5]),
                              add(e[3], e[5]),
                              add(add(e[3], e[4]), e[5]),
                              add(e[0], e[1]),
                              add(e[1], e[2]),
                              add(e[0], e[2]),
                              add(add(e[0], e[1]), e[2])};
    const Vector3 between = sub(n0, C.p);
    for (const Vector3& axis : axes) {
        const Vector3 L = unit(axis);
        if (!(dot(L, L) > 0.0f)) continue;
        float reach = 0.0f;
        for (const Vector3& ei : e) reach += std::fabs(dot(L, ei));
        if (reach - std::fabs(dot(L, between)) < 0.0f) return 0;
    }
    // Contacts.
    Found found{env, mode, slot, t};
    const Vector3 a = C.a;
    const Vector3 u = direction(between);
    Vector3 n = {0.0f, 0.0f, 0.0f};
    if (!(std::fabs(dot(u, a)) > kParallel)) n = unit(sub(u, scale(a, dot(u, a))));
    const Vector3 s0 = add(sub(C.p, scale(a, C.h)), scale(n, C.r));
    const Vector3 s1 = add(add(C.p, scale(a, C.h)), scale(n, C.r));
    Vector3 point[14];
    for (int i = 0; i < 14; i++) {
        point[i] = n0;
        for (int k = 0; k < 3; k++) point[i] = add(point[i], scale(g[k], kPointSigns[i][k]));
    }
    // The generator against the node's faces.
    for (const FaceRow& row : kFaces) {
        const Vector3 m = unit(scale(g[row.axis], row.sign));
        const Vector3 f = point[row.corners[0]];
        const float e0 = dot(m, sub(s0, f)), e1 = dot(m, sub(s1, f));
        if (!(e1 != e0)) continue;
        const float tt = e1 / (e1 - e0);
        if (0.0f < tt && tt < 1.0f && dot(m, sub(s0, n0)) > 0.0f && dot(m, sub(s1, n0)) > 0.0f)
            found(scale(n, -1.0f), scale(add(s0, s1), 0.5f));
    }
    // The node's segments against the side, then the caps.
    for (const auto& seg : kSegments) {
        const Vector3 q0 = point[seg[0]], q1 = point[seg[1]];
        segmentAgainstSide(q0, q1, C, u, found);
        segmentThroughCaps(q0, q1, C, -1.0f, found);
    }
    return found.result;
}

int32_t collideBoxNodeCylinder(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot)
{
    if (!bodyAt(env, a) || !validContactSlot(slot)) return 0;
    EnvContactList* list = &env->contactLists[slot];
    const int32_t before = list->count;
    const int32_t result = collideCylinderBoxNode(env, b, a, node, mode, slot);
    // The contacts belong to the tree body a: turned toward it, naming the cylinder.
    if (mode != 0) reorientContactsFrom(list, before, b);
    return result;
}

namespace {

// The cylinder rows' walk of a box tree: `gate` tests a node in test mode,
// `test` a node in the caller's mode.
template <typename Gate, typename Test>
int32_t walkCylinderTree(BoxTreeNode* node, int32_t mode, int depth, const Gate& gate, const Test& test)
{
    if (!node || depth > kMaxWalkDepth) return 0;
    switch (node->kind) {
    case 4: return gate(node) == 1 ? walkCylinderTree(node->children[1], mode, depth + 1, gate, test) : 0;
    case 3: {
        const int32_t r1 = test(node, mode);
        const int32_t r2 = walkCylinderTree(node->children[1], mode, depth + 1, gate, test);
        return r1 | r2;
    }
    case 2: return test(node, mode);
    default: {
        if (gate(node) != 1) return 0;
        const int32_t r1 = walkCylinderTree(node->children[1], mode, depth + 1, gate, test);
        const int32_t r2 = walkCylinderTree(node->children[2], mode, depth + 1, gate, test);
        return r1 | r2;
    }
    }
}

}  // namespace

int32_t collideCylinderBoxTree(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot)
{
    if (!bodyAt(env, a) || !bodyAt(env, b) || !validContactSlot(slot)) return 0;
    auto gate = [&](BoxTreeNode* n) { return collideCylinderBoxNode(env, a, b, n, 0, slot); };
    auto test = [&](BoxTreeNode* n, int32_t m) { return collideCylinderBoxNode(env, a, b, n, m, slot); };
    return walkCylinderTree(node, mode, 0, gate, test);
}

int32_t collideBoxTreeCylinder(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot)
{
    if (!bodyAt(env, a) || !bodyAt(env, b) || !validContactSlot(slot)) return 0;
    auto gate = [&](BoxTreeNode* n) { return collideCylinderBoxNode(env, b, a, n, 0, slot); };
    auto test = [&](BoxTreeNode* n, int32_t m) { return collideBoxNodeCylinder(env, a, b, n, m, slot); };
    return walkCylinderTree(node, mode, 0, gate, test);
}
