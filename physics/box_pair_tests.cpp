// The box pair tests: boxes against boxes, spheres and box trees, and spheres
// against box trees. A box is seen through fourteen points (its corners and
// face centres), fifteen segments (its edges and the centre lines joining
// opposite face centres) and six faces. The tests are the separating-axis
// rejections and the crossing contacts described beside each routine; their
// approximations (face axes only, seven directions for a sphere, boxes
// inside boxes giving no crossing) are kept, since the motion of every scene
// depends on them.
#include <cmath>

#include "mesh/box_tree.h"
#include "mesh/prop_body.h"
#include "physics/env_physic.h"
#include "physics/pair_geometry.h"
#include "physics/pair_tests.h"
#include "physics/prop_physics.h"

// Decides whether two bodies touch and, outside mode 0, appends the contacts to the list of the
// given slot. Each entry point looks its bodies up by index and answers 0 for an unusable body or
// slot, then the pair goes through a cheap rejection before segments are cut against faces or the
// sphere. Tree entry points wrap a single-node test in a walk that prunes with mode 0 and collects
// in the caller's mode. Contact normals point from the pair's second body toward its first, so
// tests run in swapped order have their contacts turned round afterwards.
float collisionEnvelope = 0.0f;

namespace {

using namespace pairgeom;

// A box in world space.
struct WorldBox {
    Vector3 centre;     // the point the face extents are measured from
    Vector3 axis[3];    // the local axes turned by the rotation matrix
    Vector3 half[3];    // axis k times (half extent k + envelope)
    float extent[3];    // the plain half extents
    // Left unset by makeBoxFrame: one of the point placers has to run before a face or segment is
    // read.
    Vector3 point[14];  // placed by the world matrix
};

// The frame of a box of axes and extents grown by envelope, turned by
// rotation, with world centre `centre`: everything but its points, which the
// rejection tests do not need.
WorldBox makeBoxFrame(const Vector3 axes[3], const float extents[3], float envelope, const Matrix4& rotation,
                      Vector3 centre)
{
    WorldBox box;
    box.centre = centre;
    for (int k = 0; k < 3; k++) {
        box.axis[k] = turn(axes[k], rotation);
        // Only half grows: an extent of 2 with an envelope of 0.1 gives a half vector of 2.1 axis
        // lengths and an extent of 2. The rejections use the first, the face rectangle the second.
        box.half[k] = scale(box.axis[k], extents[k] + envelope);
        box.extent[k] = extents[k];
    }
    return box;
}

// The fourteen points of that box of local centre `local`, placed by world.
void placeBoxPoints(WorldBox* box, Vector3 local, const Vector3 axes[3], const float extents[3], float envelope,
                    const Matrix4& world)
{
    // Points are built in local axes and then placed, with the same grown extents as the half
    // vectors, so that the face planes and the rejection agree on the box's size.
    for (int i = 0; i < 14; i++) {
        Vector3 p = local;
        for (int k = 0; k < 3; k++) p = add(p, scale(axes[k], kPointSigns[i][k] * (extents[k] + envelope)));
        box->point[i] = place(p, world);
    }
}

WorldBox bodyBoxFrame(const PropBody* body, float envelope)
{
    const float extents[3] = {body->boxHalfExtents.x, body->boxHalfExtents.y, body->boxHalfExtents.z};
    // A body's box is centred on the body's origin, so the position serves as its centre, and the
    // point placer below starts from local zero.
    return makeBoxFrame(body->boxAxes, extents, envelope, body->stepRotationMatrix, body->position);
}

void placeBodyBoxPoints(WorldBox* box, const PropBody* body, float envelope)
{
    const float extents[3] = {body->boxHalfExtents.x, body->boxHalfExtents.y, body->boxHalfExtents.z};
    placeBoxPoints(box, {0.0f, 0.0f, 0.0f}, body->boxAxes, extents, envelope, body->stepWorldMatrix);
}

WorldBox nodeBoxFrame(const PropBody* body, const BoxTreeNode* node, float envelope)
{
    // The node's centre is local to the body and goes through the same world matrix as its points;
    // the rotation alone would leave it near the world origin.
    return makeBoxFrame(node->axis, node->halfExtent, envelope, body->stepRotationMatrix,
                        place(node->centre, body->stepWorldMatrix));
}

void placeNodeBoxPoints(WorldBox* box, const PropBody* body, const BoxTreeNode* node, float envelope)
{
    placeBoxPoints(box, node->centre, node->axis, node->halfExtent, envelope, body->stepWorldMatrix);
}

// The separating-axis rule: along the unit axis L the pair is apart when the
// distance of the centres passes the sum of the projections (plus extra). A
// zero-length axis never separates.
bool apartAlong(Vector3 axis, Vector3 t, const Vector3* halves, int count, float extra)
{
    const Vector3 l = unit(axis);
    float reach = extra;
    for (int i = 0; i < count; i++) reach += std::fabs(dot(halves[i], l));
    // Touching is not apart. With two half vectors of length 1 along the axis, centres 2.5 apart
    // are separated, and centres exactly 2 apart are not.
    return std::fabs(dot(t, l)) > reach;
}

// Face axes only: the three axes of a, then the three of b.
bool boxesApart(const WorldBox& a, const WorldBox& b, Vector3 t)
{
    // Both boxes' half vectors count on each axis. Boxes that only an edge-against-edge axis would
    // part get through, so mode 0 can answer 1 for a pair that then yields no contact.
    const Vector3 halves[6] = {a.half[0], a.half[1], a.half[2], b.half[0], b.half[1], b.half[2]};
    for (const Vector3& l : a.axis)
        if (apartAlong(l, t, halves, 6, 0.0f)) return true;
    for (const Vector3& l : b.axis)
        if (apartAlong(l, t, halves, 6, 0.0f)) return true;
    return false;
}

// The crossings of g's segments through the faces of f that land strictly
// inside the face rectangle; normals are f's face directions times sign.
int32_t faceCrossings(EnvPhysic* env, int32_t slot, const WorldBox& f, const WorldBox& g, float sign, int32_t other)
{
    int32_t made = 0;
    for (const FaceRow& row : kFaces) {
        const Vector3 n = unit(scale(f.axis[row.axis], row.sign));
        // The plane goes through the face's first corner, so s below is each point's signed
        // distance, positive outside the face.
        const float d = -dot(n, f.point[row.corners[0]]);
        float s[14];
        for (int i = 0; i < 14; i++) s[i] = dot(n, g.point[i]) + d;
        const Vector3 t0 = f.axis[row.tangents[0]], t1 = f.axis[row.tangents[1]];
        for (const auto& seg : kSegments) {
            const float sa = s[seg[0]], sb = s[seg[1]];
            // Only a strict change of sign crosses; a segment ending on the plane or lying in it
            // gives nothing, which also keeps the division below away from zero.
            if (!(sa * sb < 0.0f)) continue;
            const Vector3 pa = g.point[seg[0]], pb = g.point[seg[1]];
            // Distances of -1 and 3 put the crossing a quarter of the way along: 1 / (3 + 1).
            const Vector3 x = add(pa, scale(sub(pb, pa), -sa / (sb - sa)));
            const Vector3 r = sub(x, f.centre);
            // The rectangle is the plain one even when the plane has moved out by the envelope.
            // The comparison takes the face axes as unit vectors, since the projections are held
            // against bare extents.
            if (!(std::fabs(dot(r, t0)) < f.extent[row.tangents[0]]) ||
                !(std::fabs(dot(r, t1)) < f.extent[row.tangents[1]]))
                continue;
            appendContact(env, slot, scale(n, sign), x, other);
            made++;
        }
    }
    return made;
}

bool usableBox(const PropBody* b)
{
    // The arithmetic below relies on these values being finite, and the radius is needed for the
    // bounding-sphere rejection.
    return b && finite(b->position) && finite(b->boxHalfExtents) && std::isfinite(b->radius);
}
bool usableSphere(const PropBody* b) { return b && finite(b->position) && std::isfinite(b->radius); }
bool usableTree(const PropBody* b) { return b && b->boxTree && finite(b->position); }

// Box body `box` against sphere body `sphere`; `first` says which one comes
// first in the pair (its contacts, other = the second).
int32_t boxAndSphere(EnvPhysic* env, const PropBody* box, const PropBody* sphere, bool boxFirst, int32_t other,
                     int32_t mode, int32_t slot)
{
    const Vector3 s = sphere->position;
    const float r = sphere->radius;
    const Vector3 t = sub(s, box->position);
    // Bounding spheres first. Written as a negated less-than, so that a distance that is not a
    // number also ends here.
    if (!(std::sqrt(dot(t, t)) < box->radius + r)) return 0;
    WorldBox b = bodyBoxFrame(box, 0.0f);
    // The half vectors, their pairwise sums and the sum of all three. The sums use plus signs
    // only, so a mirrored diagonal such as half 0 minus half 1 is not tried.
    const Vector3 axes[7] = {b.half[0],
                             b.half[1],
                             b.half[2],
                             add(b.half[0], b.half[1]),
                             add(b.half[0], b.half[2]),
                             add(b.half[1], b.half[2]),
                             add(add(b.half[0], b.half[1]), b.half[2])};
    for (const Vector3& l : axes)
        if (apartAlong(l, t, b.half, 3, r)) return 0;
    // Up to here nothing has been appended, so mode 0 answers from the rejections alone.
    if (mode == 0) return 1;
    placeBodyBoxPoints(&b, box, 0.0f);
    const float toward = boxFirst ? -1.0f : 1.0f;  // normals point from the second body toward the first
    int32_t made = 0;
    for (const FaceRow& row : kFaces) {
        const Vector3 n = unit(scale(b.axis[row.axis], row.sign));
        const float dist = dot(n, s) - dot(n, b.point[row.corners[0]]);
        // The centre has to be in front of the face and nearer than the radius; a centre behind
        // the plane gives no contact on this face.
        if (!(dist > 0.0f && dist < r)) continue;
        // The sphere's lowest point over the face is the contact point. With a radius of 1 and the
        // centre 0.8 above the face, it lies 0.2 below the plane.
        const Vector3 c = sub(s, scale(n, r));
        bool over = true;
        for (int j = 0; j < 4 && over; j++) {
            const Vector3 pj = b.point[row.corners[j]], pk = b.point[row.corners[(j + 1) % 4]];
            // The point has to be on the inner side of the four edges, taken in the corner order
            // of the face table; a point right on an edge counts as over. Reordering the corners
            // would flip the sign.
            over = dot(n, cross(sub(c, pj), sub(pk, pj))) >= 0.0f;
        }
        if (!over) continue;
        appendContact(env, slot, scale(n, toward), c, other);
        made++;
    }
    // Segments are tried even when a face has already given a contact, unlike in the tree-node
    // test below.
    for (const auto& seg : kSegments) {
        const Vector3 p = b.point[seg[0]];
        const Vector3 e = sub(b.point[seg[1]], p);
        const float a = dot(e, e);
        if (!(a > 0.0f)) continue;  // a zero-length segment gives no contact
        const Vector3 ps = sub(p, s);
        const float w = dot(ps, e);
        // Solves |p + u e - s| = r in its half-coefficient form. From p = (-2, 0, 0) with e = (4,
        // 0, 0) and a unit sphere at the origin: a = 16, w = -8, disc = 64 - 48 = 16, so u is 0.75
        // and 0.25, the points x = 1 and x = -1.
        const float disc = w * w - (dot(ps, ps) - r * r) * a;
        if (!(disc >= 0.0f)) continue;
        const float root = std::sqrt(disc);
        for (const float u : {(root - w) / a, (-w - root) / a}) {
            // Roots outside 0 to 1 lie on the line beyond the segment's ends. A segment passing
            // right through the sphere gives two contacts.
            if (!(u >= 0.0f && u <= 1.0f)) continue;
            const Vector3 x = add(p, scale(e, u));
            // The normal runs along the line between sphere centre and contact, turned so that it
            // points toward the first body.
            appendContact(env, slot, unit(boxFirst ? sub(x, s) : sub(s, x)), x, other);
            made++;
        }
    }
    return made > 0 ? 1 : 0;
}

// The walk of the box-tree rows over a tree from node: `test` runs one
// node's test in the given mode; `afterLeaf` is told how many contacts were
// in the list before each node test made in the caller's mode.
template <typename Test, typename After>
int32_t walkBoxesWithFaces(const BoxTreeNode* node, int32_t mode, int depth, const Test& test, const After& after)
{
    // The depth limit ends the recursion even on a tree whose links loop, and a missing child
    // simply counts as no hit.
    if (!node || depth > kMaxWalkDepth || !usableNode(node)) return 0;
    switch (node->kind) {
    // Kind 4 is only a gate: its box is tested in mode 0, which appends nothing, and the contacts
    // come from below it.
    case 4: return test(node, 0) == 1 ? walkBoxesWithFaces(node->children[1], mode, depth + 1, test, after) : 0;
    case 3: {
        // A kind-3 box is tested in the caller's mode and its child is walked whatever the result,
        // so both can add contacts.
        const int32_t r1 = after(node, mode, test);
        const int32_t r2 = walkBoxesWithFaces(node->children[1], mode, depth + 1, test, after);
        return r1 == 1 || r2 == 1 ? 1 : 0;
    }
    case 2: return after(node, mode, test);
    default: {
        // Other kinds are splits: one mode-0 test prunes both branches. Both are then walked, with
        // no stop at the first hit, so that the contacts of each are collected.
        if (test(node, 0) != 1) return 0;
        const int32_t r1 = walkBoxesWithFaces(node->children[1], mode, depth + 1, test, after);
        const int32_t r2 = walkBoxesWithFaces(node->children[2], mode, depth + 1, test, after);
        return r1 == 1 || r2 == 1 ? 1 : 0;
    }
    }
}

// The sphere walk: as above, but a kind-3 node answers its own result unless
// only its child touched, and a split node the first child's non-zero result.
template <typename Test, typename After>
int32_t walkBoxesWithSphere(const BoxTreeNode* node, int32_t mode, int depth, const Test& test, const After& after)
{
    if (!node || depth > kMaxWalkDepth || !usableNode(node)) return 0;
    switch (node->kind) {
    case 4: return test(node, 0) == 1 ? walkBoxesWithSphere(node->children[1], mode, depth + 1, test, after) : 0;
    case 3: {
        const int32_t r1 = after(node, mode, test);
        const int32_t r2 = walkBoxesWithSphere(node->children[1], mode, depth + 1, test, after);
        // The node's own answer stands, unless it is 0 and the child answers 1.
        return r2 == 1 && r1 == 0 ? 1 : r1;
    }
    case 2: return after(node, mode, test);
    default: {
        if (test(node, 0) != 1) return 0;
        const int32_t r1 = walkBoxesWithSphere(node->children[1], mode, depth + 1, test, after);
        const int32_t r2 = walkBoxesWithSphere(node->children[2], mode, depth + 1, test, after);
        // Both branches have been walked by now; only the returned value prefers the first.
        if (r1 != 0) return r1;
        return r2 == 1 ? 1 : 0;
    }
    }
}

// A node test in the caller's mode, as it is.
struct Plain {
    template <typename Test>
    int32_t operator()(const BoxTreeNode* node, int32_t mode, const Test& test) const
    {
        return test(node, mode);
    }
};

// A node test in the caller's mode whose appended contacts turn to the pair's
// order: normals negated, `other` the second body.
struct Reoriented {
    EnvContactList* list;
    int32_t other;
    template <typename Test>
    int32_t operator()(const BoxTreeNode* node, int32_t mode, const Test& test) const
    {
        // The count taken before the test marks where its contacts begin, so that contacts already
        // in the list are not turned a second time.
        const int32_t before = list->count;
        const int32_t result = test(node, mode);
        // Mode 0 appends nothing, so there is nothing to turn.
        if (mode != 0) reorientContactsFrom(list, before, other);
        return result;
    }
};

}  // namespace

int32_t collideBoxBox(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot)
{
    const PropBody* pa = bodyAt(env, a);
    const PropBody* pb = bodyAt(env, b);
    if (!usableBox(pa) || !usableBox(pb) || !validContactSlot(slot)) return 0;
    const Vector3 t = sub(pb->position, pa->position);
    if (!(std::sqrt(dot(t, t)) < pa->radius + pb->radius)) return 0;
    // This pair uses no envelope, unlike the tree-node tests below.
    WorldBox ba = bodyBoxFrame(pa, 0.0f), bb = bodyBoxFrame(pb, 0.0f);
    if (boxesApart(ba, bb, t)) return 0;
    // Mode 0 stops before the points are placed, as the rejections need only the frames.
    if (mode == 0) return 1;
    placeBodyBoxPoints(&ba, pa, 0.0f);
    placeBodyBoxPoints(&bb, pb, 0.0f);
    // Outward normals of b's faces already point toward a; those of a's faces point away from it,
    // hence the -1 in the second pass. Both passes name b as the other body.
    int32_t made = faceCrossings(env, slot, bb, ba, 1.0f, b);
    made += faceCrossings(env, slot, ba, bb, -1.0f, b);
    return made > 0 ? 1 : 0;
}

int32_t collideBoxSphere(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot)
{
    const PropBody* pa = bodyAt(env, a);
    const PropBody* pb = bodyAt(env, b);
    if (!usableBox(pa) || !usableSphere(pb) || !validContactSlot(slot)) return 0;
    return boxAndSphere(env, pa, pb, true, b, mode, slot);
}

int32_t collideSphereBox(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot)
{
    const PropBody* pa = bodyAt(env, a);
    const PropBody* pb = bodyAt(env, b);
    if (!usableSphere(pa) || !usableBox(pb) || !validContactSlot(slot)) return 0;
    // The box is handed over first although it is the pair's second body; the false flag turns the
    // normals to match, and b remains the other body.
    return boxAndSphere(env, pb, pa, false, b, mode, slot);
}

int32_t collideBoxNodeBox(EnvPhysic* env, int32_t t, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot)
{
    const PropBody* tree = bodyAt(env, t);
    const PropBody* box = bodyAt(env, b);
    if (!tree || !usableBox(box) || !node || !usableNode(node) || !validContactSlot(slot)) return 0;
    const float e = activeCollisionEnvelope(env);
    WorldBox n = nodeBoxFrame(tree, node, e), bb = bodyBoxFrame(box, e);
    // The offset starts at the node's own world centre, not the body's position, since a node can
    // sit far from the body's origin.
    if (boxesApart(n, bb, sub(box->position, n.centre))) return 0;
    if (mode == 0) return 1;
    placeNodeBoxPoints(&n, tree, node, e);
    placeBodyBoxPoints(&bb, box, e);
    int32_t made = faceCrossings(env, slot, bb, n, 1.0f, b);
    made += faceCrossings(env, slot, n, bb, -1.0f, b);
    return made > 0 ? 1 : 0;
}

int32_t collideBoxTreeBox(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot)
{
    if (!usableTree(bodyAt(env, a)) || !usableBox(bodyAt(env, b)) || !validContactSlot(slot)) return 0;
    auto test = [&](const BoxTreeNode* n, int32_t m) {
        return collideBoxNodeBox(env, a, b, const_cast<BoxTreeNode*>(n), m, slot);
    };
    return walkBoxesWithFaces(node, mode, 0, test, Plain{});
}

int32_t collideBoxBoxTree(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot)
{
    if (!usableBox(bodyAt(env, a)) || !usableTree(bodyAt(env, b)) || !validContactSlot(slot)) return 0;
    // The node test wants the tree first, so a and b change places here. Its contacts then name
    // the box as the other body and point toward the tree, which Reoriented puts right for this
    // pair.
    auto test = [&](const BoxTreeNode* n, int32_t m) {
        return collideBoxNodeBox(env, b, a, const_cast<BoxTreeNode*>(n), m, slot);
    };
    // The list is addressed only after the slot check above, which has to stay ahead of it.
    return walkBoxesWithFaces(node, mode, 0, test, Reoriented{&env->contactLists[slot], b});
}

namespace {

// One box of tree body `tree` against the sphere (c, r) standing for body s:
// the box grows by the envelope, the sphere by `grow` (the envelope for a
// sphere body, 0 for a sphere-tree part).
int32_t boxNodeAndSphere(EnvPhysic* env, const PropBody* tree, int32_t s, const BoxTreeNode* node, Vector3 c, float r,
                         float grow, int32_t mode, int32_t slot)
{
    const float envelope = activeCollisionEnvelope(env);
    WorldBox box = nodeBoxFrame(tree, node, envelope);
    const float m = grow;
    const Vector3* u = box.half;
    const Vector3 d = sub(c, box.centre);
    const Vector3 directions[7] = {
        u[0], u[1], u[2], add(u[0], u[1]), add(u[0], u[2]), add(u[1], u[2]), add(add(u[0], u[1]), u[2])};
    for (const Vector3& direction : directions) {
        const Vector3 n = unit(direction);
        // The slack left along the direction. With a half extent of 1, envelope and grow of 0.1
        // and a radius of 0.5, a face axis allows 0.1 + 0.5 + 1.1 = 1.7 between the centres;
        // beyond that v is negative and the pair is apart.
        const float v =
            m + r + std::fabs(dot(u[0], n)) + std::fabs(dot(u[1], n)) + std::fabs(dot(u[2], n)) - std::fabs(dot(d, n));
        if (v < 0.0f) return 0;
    }
    if (mode == 0) return 1;
    placeNodeBoxPoints(&box, tree, node, envelope);
    int32_t made = 0;
    for (const FaceRow& row : kFaces) {
        const Vector3 n = unit(scale(box.axis[row.axis], row.sign));
        const Vector3 v0 = box.point[row.corners[0]];
        const float h = dot(n, c) - dot(n, v0);
        // The grown radius decides whether the face is near enough, while q below uses the plain
        // one. Both lie on the same normal line, so the edge test is unaffected.
        if (!(h > 0.0f && m + r > h)) continue;
        const Vector3 q = sub(c, scale(n, r));
        bool over = true;
        for (int k = 0; k < 4 && over; k++) {
            const Vector3 vk = box.point[row.corners[k]], vn = box.point[row.corners[(k + 1) % 4]];
            // The factors are swapped against the body test above, so the same corner order now
            // asks for a sign of at most zero.
            over = dot(cross(sub(vn, vk), sub(q, vk)), n) <= 0.0f;
        }
        if (!over) continue;
        // The contact sits on the face plane, not at the sphere's lowest point. The normal goes
        // from sphere to box because the tree counts as the first body here.
        appendContact(env, slot, scale(n, -1.0f), sub(c, scale(n, h)), s);
        made++;
    }
    // Segments are a fallback: they are tried only when no face gave a contact.
    if (made > 0) return 1;
    const float reach = m + r;
    for (const auto& seg : kSegments) {
        const Vector3 p = box.point[seg[0]];
        const Vector3 e = sub(box.point[seg[1]], p);
        const float a = dot(e, e);
        if (!(a > 0.0f)) continue;
        const Vector3 pc = sub(p, c);
        const float bq = dot(pc, e);
        // The same quadratic as in the body test, with the grown radius, so a hit lies m outside
        // the plain sphere.
        const float disc = bq * bq - (dot(pc, pc) - reach * reach) * a;
        if (!(disc >= 0.0f)) continue;
        const float root = std::sqrt(disc);
        for (const float t1 : {(-bq + root) / a, (-bq - root) / a}) {
            if (!(t1 >= 0.0f && t1 <= 1.0f)) continue;
            const Vector3 x = add(p, scale(e, t1));
            appendContact(env, slot, unit(sub(x, c)), x, s);
            made++;
        }
    }
    return made > 0 ? 1 : 0;
}

}  // namespace

int32_t collideBoxNodeSphere(EnvPhysic* env, int32_t t, int32_t s, BoxTreeNode* node, int32_t mode, int32_t slot)
{
    const PropBody* tree = bodyAt(env, t);
    const PropBody* sphere = bodyAt(env, s);
    if (!tree || !usableSphere(sphere) || !usableNode(node) || !validContactSlot(slot)) return 0;
    // A whole sphere body is grown by the envelope on top of the box's own growth.
    return boxNodeAndSphere(env, tree, s, node, sphere->position, sphere->radius, activeCollisionEnvelope(env), mode,
                            slot);
}

int32_t collideBoxNodeSpherePart(EnvPhysic* env, int32_t t, int32_t s, BoxTreeNode* node, Vector3 c, float r,
                                 int32_t mode, int32_t slot)
{
    const PropBody* tree = bodyAt(env, t);
    // Body s only has to exist, since its index goes into the contacts; the sphere itself comes
    // from c and r.
    if (!tree || !bodyAt(env, s) || !finite(c) || !std::isfinite(r) || !usableNode(node) || !validContactSlot(slot))
        return 0;
    return boxNodeAndSphere(env, tree, s, node, c, r, 0.0f, mode, slot);
}

int32_t collideBoxTreeSphere(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot)
{
    if (!usableTree(bodyAt(env, a)) || !usableSphere(bodyAt(env, b)) || !validContactSlot(slot)) return 0;
    auto test = [&](const BoxTreeNode* n, int32_t m) {
        return collideBoxNodeSphere(env, a, b, const_cast<BoxTreeNode*>(n), m, slot);
    };
    return walkBoxesWithSphere(node, mode, 0, test, Plain{});
}

int32_t collideSphereBoxTree(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, int32_t mode, int32_t slot)
{
    if (!usableSphere(bodyAt(env, a)) || !usableTree(bodyAt(env, b)) || !validContactSlot(slot)) return 0;
    // Tree and sphere change places as in the box version, and Reoriented turns the new contacts
    // back into this pair's order.
    auto test = [&](const BoxTreeNode* n, int32_t m) {
        return collideBoxNodeSphere(env, b, a, const_cast<BoxTreeNode*>(n), m, slot);
    };
    return walkBoxesWithSphere(node, mode, 0, test, Reoriented{&env->contactLists[slot], b});
}

// ---- Box trees against box trees ----

namespace {

// The eight corners of a tree box as these walks number them, the six faces
// with their outward axes, and the 24 segments (12 edges, 12 face diagonals).
constexpr signed char kTreeCornerSigns[8][3] = {{-1, 1, 1},  {1, 1, 1},  {1, 1, -1},  {-1, 1, -1},
                                                {-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}};
struct TreeFaceRow {
    unsigned char corners[4];
    unsigned char axis;
    float sign;
};
// With right-handed node axes each corner cycle runs counter-clockwise seen from outside. The
// inside test of treeCrossings depends on it, so a reordered row has to keep its direction.
constexpr TreeFaceRow kTreeFaces[6] = {{{0, 1, 2, 3}, 1, 1.0f},  {{2, 1, 5, 6}, 0, 1.0f},  {{6, 5, 4, 7}, 1, -1.0f},
                                       {{7, 4, 0, 3}, 0, -1.0f}, {{2, 6, 7, 3}, 2, -1.0f}, {{5, 1, 0, 4}, 2, 1.0f}};
// Indices refer to the corner table above, whose numbering belongs to these tree tests; the
// fourteen-point boxes use their own table.
constexpr unsigned char kTreeSegments[24][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4},
                                                {4, 0}, {5, 1}, {6, 2}, {7, 3}, {0, 2}, {2, 5}, {6, 4}, {7, 0},
                                                {2, 7}, {5, 0}, {1, 3}, {1, 6}, {5, 7}, {4, 3}, {6, 3}, {1, 4}};

struct TreeBox {
    Vector3 corner[8];
    Vector3 normal[6];
    float offset[6];  // n . p + offset = 0 on face f's plane
};

// Grows the node's box by m before placing it, so the planes, the corners and the edge cycles all
// include the envelope.
TreeBox treeBox(const PropBody* body, const BoxTreeNode* node, float m)
{
    TreeBox box;
    for (int i = 0; i < 8; i++) {
        Vector3 p = node->centre;
        for (int k = 0; k < 3; k++)
            p = add(p, scale(node->axis[k], kTreeCornerSigns[i][k] * (node->halfExtent[k] + m)));
        box.corner[i] = place(p, body->stepWorldMatrix);
    }
    for (int f = 0; f < 6; f++) {
        box.normal[f] = scale(turn(node->axis[kTreeFaces[f].axis], body->stepRotationMatrix), kTreeFaces[f].sign);
        // The plane goes through the first corner of the face's cycle, which makes n . p + offset
        // zero there.
        box.offset[f] = -dot(box.normal[f], box.corner[kTreeFaces[f].corners[0]]);
    }
    return box;
}

// Whether every corner of `other` lies strictly in front of one face of `owner`.
bool outsideAFace(const TreeBox& owner, const TreeBox& other, float s[6][8])
{
    bool outside = false;
    // No early exit: when no face separates the boxes, treeCrossings reads this whole table of
    // distances.
    for (int f = 0; f < 6; f++) {
        bool allAbove = true;
        for (int i = 0; i < 8; i++) {
            s[f][i] = dot(owner.normal[f], other.corner[i]) + owner.offset[f];
            // A corner exactly on the plane is not in front, so touching boxes are not rejected.
            allAbove = allAbove && s[f][i] > 0.0f;
        }
        outside = outside || allAbove;
    }
    return outside;
}

// Crossings of `segments`' box through the faces of `owner` (distances s),
// each inside the face's corner cycle; contacts take the face normal times sign.
int32_t treeCrossings(EnvPhysic* env, int32_t slot, int32_t mode, const TreeBox& owner, const TreeBox& crossing,
                      const float s[6][8], float sign, int32_t other)
{
    int32_t result = 0;
    for (int f = 0; f < 6; f++) {
        const Vector3 n = owner.normal[f];
        const unsigned char* c = kTreeFaces[f].corners;
        for (const auto& seg : kTreeSegments) {
            const float si = s[f][seg[0]], sj = s[f][seg[1]];
            // As in faceCrossings, the two ends have to lie strictly on opposite sides, so the
            // divisor is not zero.
            if (!(si * sj < 0.0f)) continue;
            const Vector3 pi = crossing.corner[seg[0]], pj = crossing.corner[seg[1]];
            const Vector3 p = add(pi, scale(sub(pj, pi), -si / (sj - si)));
            bool inside = true;
            for (int k = 0; k < 4 && inside; k++) {
                const Vector3 vk = owner.corner[c[k]], vn = owner.corner[c[(k + 1) % 4]];
                // The side test against the four grown edges replaces the rectangle of plain
                // extents used for single boxes; a point on an edge counts as inside.
                inside = dot(cross(sub(vn, vk), sub(p, vk)), n) >= 0.0f;
            }
            if (!inside) continue;
            // Set in mode 0 too, so here mode 0 reports real crossings and not just a failed
            // rejection. A box wholly inside the other crosses no face and gives 0.
            result = 1;
            if (mode != 0) appendContact(env, slot, scale(n, sign), p, other);
        }
    }
    return result;
}

bool isLeaf(const BoxTreeNode* n) { return n->kind == 2; }

}  // namespace

int32_t collideBoxTrees(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* nodeA, BoxTreeNode* nodeB, int32_t mode,
                        int32_t slot)
{
    const PropBody* pa = bodyAt(env, a);
    const PropBody* pb = bodyAt(env, b);
    if (!pa || !pb || !nodeA || !nodeB || !usableNode(nodeA) || !usableNode(nodeB) || !validContactSlot(slot)) return 0;
    const float m = activeCollisionEnvelope(env);
    const TreeBox boxA = treeBox(pa, nodeA, m), boxB = treeBox(pb, nodeB, m);
    // sB holds the distances of a's corners from b's faces, sA those of b's corners from a's; each
    // has to be filled by its outside test before the crossings read it.
    float sB[6][8], sA[6][8];
    if (outsideAFace(boxB, boxA, sB)) return 0;
    int32_t result = treeCrossings(env, slot, mode, boxB, boxA, sB, 1.0f, b);
    if (outsideAFace(boxA, boxB, sA)) return 0;
    // The faces of a take -1, so both passes give normals that point toward a.
    result |= treeCrossings(env, slot, mode, boxA, boxB, sA, -1.0f, b);
    return result;
}

namespace {

// These walkers call each other, hence the declarations. They pass a's box first to
// collideBoxTrees in every combination, so the contacts need no turning afterwards.
int32_t chainTree(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* chain, BoxTreeNode* node, int32_t mode,
                  int32_t slot, int depth);
int32_t treeChain(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, BoxTreeNode* chain, int32_t mode,
                  int32_t slot, int depth);
int32_t treeNodes(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* nodeA, BoxTreeNode* nodeB, int32_t mode,
                  int32_t slot, int depth);

int32_t treePair(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* na, BoxTreeNode* nb, int32_t mode, int32_t slot,
                 int depth)
{
    if (!na || !nb || depth > kMaxWalkDepth) return 0;
    // Kind 1 is a split, kind 2 a leaf and kind 4 the head of a chain that goes on through
    // children[1]. A kind-3 node on either side matches no case below and gives 0.
    const bool splitA = na->kind == 1, splitB = nb->kind == 1;
    if (isLeaf(na) && isLeaf(nb)) return collideBoxTrees(env, a, b, na, nb, mode, slot);
    if ((isLeaf(na) || splitA) && nb->kind == 4) return treeChain(env, a, b, na, nb, mode, slot, depth);
    if ((isLeaf(na) && splitB) || (splitA && (isLeaf(nb) || splitB)))
        return treeNodes(env, a, b, na, nb, mode, slot, depth);
    if (na->kind == 4 && (isLeaf(nb) || splitB)) return chainTree(env, a, b, na, nb, mode, slot, depth);
    if (na->kind == 4 && nb->kind == 4) {
        // The two heads only gate the search, in mode 0; the contacts come from the boxes further
        // down the chains.
        if (collideBoxTrees(env, a, b, na, nb, 0, slot) != 1 || isLeaf(na)) return 0;
        int32_t result = 0;
        BoxTreeNode* ca = na;
        int steps = 0;
        do {
            ca = ca->children[1];
            if (!ca) return result;
            // Chain b starts again from its head for each box of chain a. With boxes a1, a2 and
            // b1, b2 below the heads the order is a1b1, a1b2, a2b1, a2b2.
            BoxTreeNode* cb = nb;
            do {
                cb = cb->children[1];
                if (!cb) break;
                // The first touching pair ends both loops, so the contacts come from a single pair
                // of boxes. Both loops share the step count, which bounds the search on looping
                // links.
                result = collideBoxTrees(env, a, b, ca, cb, mode, slot);
            } while (result == 0 && !isLeaf(cb) && ++steps < kMaxWalkDepth * kMaxWalkDepth);
        } while (result == 0 && !isLeaf(ca) && ++steps < kMaxWalkDepth * kMaxWalkDepth);
        return result;
    }
    return 0;
}

int32_t treeNodes(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* na, BoxTreeNode* nb, int32_t mode, int32_t slot,
                  int depth)
{
    if (!na || !nb || depth > kMaxWalkDepth) return 0;
    if (isLeaf(na) && isLeaf(nb)) return collideBoxTrees(env, a, b, na, nb, mode, slot);
    // At least one side can still be opened here, so the pair is only pruned, in mode 0.
    if (collideBoxTrees(env, a, b, na, nb, 0, slot) != 1) return 0;
    // Odd depths open b and even depths open a, unless that side is a leaf, in which case the
    // other is opened. Two leaves have returned above, so a leaf is not opened. The starting depth
    // given by the caller sets the parity.
    const bool descendB = (depth % 2 == 1) ? !isLeaf(nb) : isLeaf(na);
    int32_t r1, r2;
    if (descendB) {
        r1 = treeNodes(env, a, b, na, nb->children[1], mode, slot, depth + 1);
        r2 = treeNodes(env, a, b, na, nb->children[2], mode, slot, depth + 1);
    } else {
        r1 = treeNodes(env, a, b, na->children[1], nb, mode, slot, depth + 1);
        r2 = treeNodes(env, a, b, na->children[2], nb, mode, slot, depth + 1);
    }
    // Both halves have been walked, so the contacts of each are in the list whichever result is
    // returned.
    if (r1 != 0) return r1;
    return r2 == 1 ? 1 : 0;
}

int32_t chainTree(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* chain, BoxTreeNode* node, int32_t mode,
                  int32_t slot, int depth)
{
    if (!chain || !node || depth > kMaxWalkDepth) return 0;
    int32_t result = 0;
    // Splits are opened against the chain's head, which stays the same down to the leaves.
    if (node->kind == 1 && collideBoxTrees(env, a, b, chain, node, 0, slot) == 1) {
        const int32_t r1 = chainTree(env, a, b, chain, node->children[1], mode, slot, depth + 1);
        const int32_t r2 = chainTree(env, a, b, chain, node->children[2], mode, slot, depth + 1);
        result = r1 != 0 ? r1 : (r2 == 1 ? 1 : 0);
    }
    if (isLeaf(node)) {
        // At a leaf the chain is followed from the box after its head and stops at the first
        // touch. The head itself is not tested against the leaf in the caller's mode.
        for (int steps = 0; result == 0 && chain && !isLeaf(chain) && steps < kMaxWalkDepth; steps++) {
            chain = chain->children[1];
            if (chain) result = collideBoxTrees(env, a, b, chain, node, mode, slot);
        }
    }
    return result;
}

int32_t treeChain(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* node, BoxTreeNode* chain, int32_t mode,
                  int32_t slot, int depth)
{
    // The mirror of chainTree, with the chain on b's side; it also insists on a kind-4 head.
    if (!chain || !node || chain->kind != 4 || depth > kMaxWalkDepth) return 0;
    int32_t result = 0;
    if (node->kind == 1 && collideBoxTrees(env, a, b, node, chain, 0, slot) == 1) {
        const int32_t r1 = treeChain(env, a, b, node->children[1], chain, mode, slot, depth + 1);
        const int32_t r2 = treeChain(env, a, b, node->children[2], chain, mode, slot, depth + 1);
        result = r1 != 0 ? r1 : (r2 == 1 ? 1 : 0);
    }
    if (isLeaf(node)) {
        // As above, the first touching box ends the search for this leaf, while other leaves still
        // run theirs from the head.
        for (int steps = 0; result == 0 && chain && !isLeaf(chain) && steps < kMaxWalkDepth; steps++) {
            chain = chain->children[1];
            if (chain) result = collideBoxTrees(env, a, b, node, chain, mode, slot);
        }
    }
    return result;
}

}  // namespace

// Checks the bodies and the slot once for the whole walk and leaves missing nodes to treePair. The
// given depth counts toward the walk limit and decides which tree is opened first.
int32_t collideBoxTreePair(EnvPhysic* env, int32_t a, int32_t b, BoxTreeNode* nodeA, BoxTreeNode* nodeB, int32_t mode,
                           int32_t slot, unsigned char depth)
{
    if (!bodyAt(env, a) || !bodyAt(env, b) || !validContactSlot(slot)) return 0;
    return treePair(env, a, b, nodeA, nodeB, mode, slot, depth);
}
