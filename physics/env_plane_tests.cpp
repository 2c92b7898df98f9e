// Bodies against the infinite planes of their environment, by shape kind.
// A plane's value at p is n . p + d; a point below the plane has a negative
// value. Water planes are the step's forces, not these tests.
#include <cmath>

#include "base/edge_list.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/env_collision.h"
#include "physics/pair_geometry.h"
#include "physics/prop_physics.h"
#include "physics/sphere_tree_walk.h"

namespace {

using namespace pairgeom;

// A local copy of one row of the plane table. With n of length 1, value() is a signed distance: n
// = (0, 1, 0) and d = -2 give 3 at y = 5 and -1 at y = 1. The radius comparisons and contact
// depths below rely on that length; planeAt itself only asks for a length above zero.
struct Plane {
    Vector3 n;
    float d;
    float value(Vector3 p) const { return dot(n, p) + d; }
};

// Plane `i` of the environment, false for a number outside its planes or a
// plane without a usable normal.
bool planeAt(const EnvPhysic* env, int32_t i, Plane* out)
{
    // The second upper bound keeps the index inside the fixed array whatever planeCount holds.
    if (!env || i < 0 || i >= env->planeCount || i >= kEnvMaxPlanes) return false;
    const Vector4& p = env->planes[i];
    out->n = {p.x, p.y, p.z};
    out->d = p.w;
    return finite(out->n) && std::isfinite(out->d) && dot(out->n, out->n) > 0.0f;
}

// Called in mode 1 only, and after the caller has passed validContactSlot, because slot indexes
// contactLists here without a check.
void appendPlaneContact(EnvPhysic* env, int32_t slot, const Plane& p, int32_t plane, float depth, Vector3 point)
{
    EnvContact* c = appendEnvContact(&env->contactLists[slot]);
    if (!c) return;  // a full list refuses it; the answer stays
    c->depth = depth;
    c->normal = p.n;
    c->point = point;
    c->kind = kContactPlane;
    c->other = plane;
}

bool usableBody(const PropBody* b) { return b && finite(b->position) && std::isfinite(b->radius); }

// Corners with a value below `below`: result 1, a contact of depth -value per
// corner in mode 1; mode 0 stops at the first.
int32_t cornersBelow(EnvPhysic* env, const Plane& p, int32_t plane, const Vector3 corner[8], float below, int32_t mode,
                     int32_t slot)
{
    int32_t result = 0;
    for (int k = 0; k < 8; k++) {
        const float v = p.value(corner[k]);
        // Written as a negated "less than" so that a corner whose value is NaN is skipped too.
        if (!(v < below)) continue;
        result = 1;
        if (mode != 1) return 1;
        // With below = 0.1, a corner at value 0.04 is still above the plane but is reported, with
        // depth -0.04; one at -0.3 gets depth 0.3. A negative depth therefore means "near", not
        // "penetrating".
        appendPlaneContact(env, slot, p, plane, -v, corner[k]);
    }
    return result;
}

// The box tree by node kind: a split node's parts are its second and third
// children, a chain node's (and a kind-3 node's) child its second; the
// first stays empty.
int32_t boxTreePlane(EnvPhysic* env, int32_t b, BoxTreeNode* node, int32_t plane, int32_t mode, int32_t slot, int depth)
{
    // An empty child ends the recursion through usableNode, and the depth limit ends it on a tree
    // that is too deep or loops back on itself.
    if (!usableNode(node) || depth > kMaxWalkDepth) return 0;
    auto child = [&](int i) { return boxTreePlane(env, b, node->children[i], plane, mode, slot, depth + 1); };
    switch (node->kind) {
    case 2: return collideBoxNodePlane(env, b, node, plane, mode, slot);
    case 3: {
        const int32_t own = collideBoxNodePlane(env, b, node, plane, mode, slot);
        // The bitwise or runs the child's test even when the node's own box already hit, so in
        // mode 1 the contacts of both are added. A logical or would drop the child's.
        return (own | child(1)) ? 1 : 0;
    }
    // The node's own box is only a gate here: passing mode 0 adds no contact and makes the
    // envelope 0, so a corner must really be below the plane before the child is tested in the
    // caller's mode.
    case 4: return collideBoxNodePlane(env, b, node, plane, 0, slot) == 1 ? child(1) : 0;
    default:
        if (collideBoxNodePlane(env, b, node, plane, 0, slot) != 1) return 0;
        // Both parts are walked even if the first one hits, for the sake of their contacts.
        return (child(1) | child(2)) ? 1 : 0;
    }
}

// Walks the sphere tree down from part k. Parts of a level below 2 are tested as spheres, higher
// ones are groups whose children are visited. One budget is shared through the pointer by the
// whole walk, as a second limit beside the depth.
int32_t multiPartPlane(EnvPhysic* env, int32_t b, const PropBody* body, int32_t k, int32_t plane, const Plane& p,
                       int32_t mode, int32_t slot, int depth, Budget* budget)
{
    Part part;
    if (depth > kMaxWalkDepth || !partAt(body, k, &part, budget)) return 0;
    if (part.node->level < 2) return collideSpherePartPlane(env, part.c, part.r, plane, mode, slot);
    // A group not reaching below the plane is skipped for the body at array
    // position 0 and descended for the others; its spheres test themselves,
    // so both give the same contacts.
    if (b == 0 && !(p.value(part.c) < part.r)) return 0;
    return anyChild(body, part.node, [&](int32_t c) {
        return multiPartPlane(env, b, body, c, plane, p, mode, slot, depth + 1, budget);
    });
}

}  // namespace

// Sphere against plane without the collision envelope: the sphere touches once its centre's value
// is below the radius. With radius 2 and a centre at value 1.5 the depth is 0.5, and the contact
// point, the centre moved 2 against the normal, lies at value -0.5, the deepest point of the
// sphere.
int32_t collideSpherePartPlane(EnvPhysic* env, Vector3 centre, float radius, int32_t plane, int32_t mode, int32_t slot)
{
    Plane p;
    if (!planeAt(env, plane, &p) || !validContactSlot(slot) || !finite(centre) || !std::isfinite(radius)) return 0;
    const float v = p.value(centre);
    if (!(v < radius)) return 0;
    if (mode == 1) appendPlaneContact(env, slot, p, plane, radius - v, sub(centre, scale(p.n, radius)));
    return 1;
}

int32_t collideMultiPartPlane(EnvPhysic* env, int32_t b, int32_t part, int32_t plane, int32_t mode, int32_t slot)
{
    const PropBody* body = bodyAt(env, b);
    Plane p;
    if (!body || !planeAt(env, plane, &p) || !validContactSlot(slot)) return 0;
    // A fresh budget for each call, so one walk cannot use up that of the next.
    Budget budget = budgetOf(body);
    return multiPartPlane(env, b, body, part, plane, p, mode, slot, 0, &budget);
}

int32_t collideBoxNodePlane(EnvPhysic* env, int32_t b, const BoxTreeNode* node, int32_t plane, int32_t mode,
                            int32_t slot)
{
    const PropBody* body = bodyAt(env, b);
    Plane p;
    if (!body || !usableNode(node) || !planeAt(env, plane, &p) || !validContactSlot(slot)) return 0;
    Vector3 corner[8];
    for (int k = 0; k < 8; k++) {
        Vector3 c = node->centre;
        // Each corner is the centre plus or minus the half extent along the three axes, in the
        // body's own space. For a centre at x = 1 and a half extent of 2 along the x axis, the
        // corners lie at x = 3 and x = -1.
        for (int a = 0; a < 3; a++) c = add(c, scale(node->axis[a], kPointSigns[k][a] * node->halfExtent[a]));
        // The step's matrix is used, so the corners follow the placement the running step is
        // working with.
        corner[k] = place(c, body->stepWorldMatrix);
    }
    // Multiplying by the mode switches the envelope: in mode 0 a corner has to be below the plane
    // itself, in mode 1 it is enough to be below the envelope's height.
    return cornersBelow(env, p, plane, corner, float(mode) * activeCollisionEnvelope(env), mode, slot);
}

int32_t collideBoxTreePlane(EnvPhysic* env, int32_t b, BoxTreeNode* node, int32_t plane, int32_t mode, int32_t slot)
{
    return boxTreePlane(env, b, node, plane, mode, slot, 0);
}

// Reduces the cylinder to one line along its side, the one lying furthest against the plane's
// normal, and tests the two ends p1 and p2 of that line. For an axis along x, length 4, radius 1
// and a centre at y = 0.5 over the plane y = 0, the ends are at x = 2 and x = -2, both at y =
// -0.5.
int32_t collideCylinderPlane(EnvPhysic* env, int32_t b, int32_t plane, int32_t mode, int32_t slot)
{
    const PropBody* body = bodyAt(env, b);
    Plane p;
    if (!usableBody(body) || !planeAt(env, plane, &p) || !validContactSlot(slot) ||
        !std::isfinite(body->cylinderLength))
        return 0;
    const Vector3 a = direction(turn(body->cylinderAxis, body->stepRotationMatrix));
    if (!(dot(a, a) > 0.0f)) return 0;  // no axis, no cylinder
    const Vector3 n = direction(p.n);
    const float an = dot(a, n);
    // u is the part of the normal at right angles to the axis, made unit length. When the axis is
    // almost parallel to the normal that part is nearly zero and has no usable direction, so u
    // stays zero and the tested points are the centres of the two end discs.
    const Vector3 u = std::fabs(an) > 1.0f - toleranceSmall ? Vector3{0, 0, 0} : direction(sub(n, scale(a, an)));
    const float half = body->cylinderLength * 0.5f, r = body->radius;
    const Vector3 p1 = sub(add(body->position, scale(a, half)), scale(u, r));
    const Vector3 p2 = sub(sub(body->position, scale(a, half)), scale(u, r));
    const float s1 = p.value(p1), s2 = p.value(p2);
    // The ends lie on opposite sides. With s1 = 1 and s2 = -3, t is 0.25: the contact sits where
    // the line meets the plane, a quarter of the way from p1, and its depth is 3, taken from the
    // end below.
    if (s1 * s2 < 0.0f) {
        float t = -s1 / (s2 - s1);
        if (!(t > -toleranceSmall && t < 1.0f + toleranceSmall)) return 0;
        // The test above lets t stray outside 0..1 by the tolerance; the clamp keeps the contact
        // point on the line.
        t = std::fmin(1.0f, std::fmax(0.0f, t));
        if (mode == 1) appendPlaneContact(env, slot, p, plane, -(s1 < 0.0f ? s1 : s2), add(p1, scale(sub(p2, p1), t)));
        return 1;
    }
    // The product was not negative, so with s1 below the plane s2 is not above it. The contacts go
    // to both ends of the line rather than to one point.
    if (s1 < 0.0f) {
        if (mode == 1) {
            appendPlaneContact(env, slot, p, plane, 0.0f, p1);
            appendPlaneContact(env, slot, p, plane, 0.0f, p2);
        }
        return 1;
    }
    return 0;
}

int32_t collidePropPlane(EnvPhysic* env, int32_t b, int32_t plane, int32_t mode, int32_t slot)
{
    PropBody* body = bodyAt(env, b);
    Plane p;
    if (!usableBody(body) || !planeAt(env, plane, &p) || !validContactSlot(slot)) return 0;
    const float s = p.value(body->position);
    // Zero in mode 0, as in the box tests, so a plain yes/no query ignores the envelope.
    const float e = float(mode) * activeCollisionEnvelope(env);
    const float r = body->radius;
    switch (body->shapeKind) {
    // Goes before any test of s against the radius: a cylinder's ends can reach further from the
    // centre than its radius.
    case kShapeCylinder: return collideCylinderPlane(env, b, plane, mode, slot);
    case kShapeSphere:
        if (!(s < e + r)) return 0;
        // Inside the envelope the depth is negative: radius 1 and s = 1.05 give -0.05.
        if (mode == 1) appendPlaneContact(env, slot, p, plane, r - s, sub(body->position, scale(p.n, r)));
        return 1;
    // Finds where the mesh's edges pass through the plane. It reads the vertices' world positions
    // directly, without applying a matrix, so these have to be current before the call.
    case kShapeMesh: {
        const MeshObject* mesh = body->mesh;
        if (!(s < e + r) || !mesh || !mesh->vertices || !mesh->edgeSet) return 0;
        int32_t result = 0;
        const EdgeSet* edges = mesh->edgeSet;
        for (int i = 0; i < edges->count; i++) {
            const int a = edges->items[i].a, c = edges->items[i].b;
            // An edge naming a vertex outside the array is skipped, not treated as a failure of
            // the whole mesh.
            if (a < 0 || a >= mesh->vertexCount || c < 0 || c >= mesh->vertexCount) continue;
            const Vector3 pa = mesh->vertices[a].world, pc = mesh->vertices[c].world;
            const float s0 = p.value(pa), s1 = p.value(pc);
            // The ends must lie strictly on opposite sides; an end exactly on the plane gives a
            // product of 0 and no contact. With s0 = 2 and s1 = -1 the depth is 1 and the point is
            // two thirds of the way from pa to pc.
            if (!(s0 * s1 < 0.0f)) continue;
            result = 1;
            if (mode == 1)
                appendPlaneContact(env, slot, p, plane, std::fabs(std::fmin(s0, s1)),
                                   add(pa, scale(sub(pc, pa), -s0 / (s1 - s0))));
        }
        return result;
    }
    case kShapeMultiPart:
        if (!(s < e + r) || !body->sphereTree) return 0;
        // The walk starts at the last entry of the sphere tree and reaches the others through its
        // children.
        return collideMultiPartPlane(env, b, body->sphereTree->count - 1, plane, mode, slot);
    case kShapeBox: {
        if (!(s < r)) return 0;
        Vector3 corner[8];
        const Vector3 h = body->boxHalfExtents;
        for (int k = 0; k < 8; k++) {
            // Unlike a box tree node, this box has no centre of its own: its corners are laid out
            // around the body's local origin.
            const Vector3 local = add(
                add(scale(body->boxAxes[0], kPointSigns[k][0] * h.x), scale(body->boxAxes[1], kPointSigns[k][1] * h.y)),
                scale(body->boxAxes[2], kPointSigns[k][2] * h.z));
            corner[k] = place(local, body->stepWorldMatrix);
        }
        // The threshold is 0 in both modes, so for this shape the envelope plays no part.
        return cornersBelow(env, p, plane, corner, 0.0f, mode, slot);
    }
    case kShapeBoxTree:
        if (!(s < r)) return 0;
        return collideBoxTreePlane(env, b, body->boxTree, plane, mode, slot);
    default: return 0;
    }
}
