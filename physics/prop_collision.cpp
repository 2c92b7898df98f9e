// The shape-pair dispatcher.
#include "physics/prop_collision.h"

#include "base/math3d.h"
#include "mesh/prop_body.h"
#include "physics/collision_tree.h"
#include "physics/env_physic.h"
#include "physics/pair_tests.h"
#include "physics/prop_physics.h"

namespace {

// Picks the narrow test for two bodies from their shape kinds and returns its answer, 1 for
// touching and 0 otherwise. The dispatcher checks slot, body numbers and trees first, so the tests
// get usable arguments; branches are tried in order and the first match returns. Some pairs have a
// test for one order only: the bodies are then swapped, and the contacts just appended are turned
// round so that they still belong to the first body. Sphere against sphere is computed here. An
// optional observer hears the name of each test just before it runs.
PairTestObserver observer = nullptr;
void* observerContext = nullptr;

// Runs synchronously on the calling thread. Pairs refused for a missing tree return before
// reaching it, so the observer hears of tests that really start, not of every pair.
void note(const char* test)
{
    if (observer) observer(observerContext, test);
}

// Meshes carry a box tree too, so both kinds share the tree-tree and tree-sphere branches.
// Branches that compare with kShapeBoxTree directly leave meshes out.
bool isTreeKind(int16_t k) { return k == kShapeBoxTree || k == kShapeMesh; }

// The last node of the body's sphere tree, -1 when it has none.
int32_t lastSphereNode(const PropBody* body)
{
    // The root is the last node, so a tree of 5 nodes starts at 4. An empty record gives -1, which
    // callers take as not touching.
    if (!body->sphereTree || body->sphereTree->count < 1) return -1;
    return body->sphereTree->count - 1;
}

// A box-tree body t against a multi-part body s, by the kind of t's box.
int32_t sphereTreeAgainstBoxes(EnvPhysic* env, int32_t t, int32_t s, BoxTreeNode* root, int32_t node, int32_t mode,
                               int32_t slot)
{
    // The root's kind alone chooses the walk. A kind other than 1, 2 or 4 answers 0 without
    // notifying the observer.
    switch (root->kind) {
    case 2: note("collideSphereTreeBoxNode"); return collideSphereTreeBoxNode(env, t, s, root, node, mode, slot);
    case 4: note("collideSphereTreeBoxChain"); return collideSphereTreeBoxChain(env, t, s, root, node, mode, slot);
    case 1: note("collideSphereTreeBoxTree"); return collideSphereTreeBoxTree(env, t, s, root, node, mode, slot);
    default: return 0;
    }
}

}  // namespace

// A null observer switches notification off. The context is kept as a bare pointer, so it must
// stay valid for as long as the observer is set.
void setPairTestObserver(PairTestObserver o, void* context)
{
    observer = o;
    observerContext = context;
}

// Indexes the bodies without checks; collidePropProp has already validated slot, numbers and
// pointers, and a direct caller must do the same.
int32_t collideSpheres(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot)
{
    const PropBody* pa = env->bodies[a];
    const PropBody* pb = env->bodies[b];
    const float r = pa->radius + pb->radius;
    const Vector3 d = {pb->position.x - pa->position.x, pb->position.y - pa->position.y,
                       pb->position.z - pa->position.z};
    const float dd = vec3Dot(&d, &d);
    // Compares squares to avoid a root. The test is strict, so spheres that just meet do not
    // touch, and a NaN distance also answers 0.
    if (!(r * r > dd)) return 0;
    if (mode == 0) return 1;
    const float s = fastInverseSqrt(dd);
    const Vector3 u = {d.x * s, d.y * s, d.z * s};
    EnvContact* c = appendEnvContact(&env->contactLists[slot]);
    if (!c) return 1;  // a full list refuses the contact; the spheres still touch
    // The normal points from b towards a, and the point lies on a's surface along the line to b.
    // With a at the origin, radius 1, and b at x = 2, radius 2: 9 > 4, s is about 0.5, the normal
    // is about (-1, 0, 0) and the point about (1, 0, 0).
    c->normal = {-u.x, -u.y, -u.z};
    c->point = {pa->position.x + u.x * pa->radius, pa->position.y + u.y * pa->radius,
                pa->position.z + u.z * pa->radius};
    c->kind = kContactBody;
    c->other = b;
    return 1;
}

int32_t collidePropProp(EnvPhysic* env, int32_t a, int32_t b, int32_t mode, int32_t slot)
{
    if (!env || !validContactSlot(slot)) return 0;
    if (a < 0 || b < 0 || a >= env->bodyCount || b >= env->bodyCount) return 0;
    PropBody* pa = env->bodies[a];
    PropBody* pb = env->bodies[b];
    if (!pa || !pb) return 0;
    const int16_t ka = pa->shapeKind, kb = pb->shapeKind;
    BoxTreeNode* ra = pa->boxTree;
    BoxTreeNode* rb = pb->boxTree;
    EnvContactList* list = &env->contactLists[slot];

    // Two spheres.
    if (ka == kShapeSphere && kb == kShapeSphere) {
        note("collideSpheres");
        return collideSpheres(env, a, b, mode, slot);
    }
    // Two box trees: meshes that both test faces are tested face by face
    // after their trees touch.
    if (isTreeKind(ka) && isTreeKind(kb)) {
        if (!ra || !rb) return 0;
        if (ka == kShapeMesh && kb == kShapeMesh) {
            if (pa->faceTestFlag && pb->faceTestFlag) {
                note("collideBoxTrees");
                // Mode 0 keeps this coarse pass from appending box contacts; only the exact test
                // below gets the caller's mode.
                if (collideBoxTrees(env, a, b, ra, rb, 0, slot) != 1) return 0;
                note("collidePropMeshExact");
                return collidePropMeshExact(env, a, b, mode, slot);
            }
            note("collideBoxTrees");
            return collideBoxTrees(env, a, b, ra, rb, mode, slot);
        }
        note("collideBoxTreePair");
        return collideBoxTreePair(env, a, b, ra, rb, mode, slot, 0);
    }
    // A box tree and a sphere, either way round.
    if (isTreeKind(ka) && kb == kShapeSphere) {
        if (!ra) return 0;
        note("collideBoxTreeSphere");
        return collideBoxTreeSphere(env, a, b, ra, mode, slot);
    }
    if (ka == kShapeSphere && isTreeKind(kb)) {
        if (!rb) return 0;
        note("collideSphereBoxTree");
        return collideSphereBoxTree(env, a, b, rb, mode, slot);
    }
    // Cylinders.
    if (ka == kShapeCylinder && kb == kShapeCylinder) {
        note("collideCylinders");
        return collideCylinders(env, a, b, mode, slot);
    }
    if (ka == kShapeCylinder && kb == kShapeMultiPart) {
        const int32_t node = lastSphereNode(pb);
        if (node < 0) return 0;
        note("collideCylinderSphereTree");
        return collideCylinderSphereTree(env, a, b, node, mode, slot);
    }
    if (ka == kShapeMultiPart && kb == kShapeCylinder) {
        const int32_t node = lastSphereNode(pa);
        if (node < 0) return 0;
        note("collideSphereTreeCylinder");
        return collideSphereTreeCylinder(env, a, b, node, mode, slot);
    }
    if (ka == kShapeBoxTree && kb == kShapeCylinder) {
        if (!ra) return 0;
        note("collideBoxTreeCylinder");
        return collideBoxTreeCylinder(env, a, b, ra, mode, slot);
    }
    if (ka == kShapeCylinder && kb == kShapeBoxTree) {
        if (!rb) return 0;
        note("collideCylinderBoxTree");
        return collideCylinderBoxTree(env, a, b, rb, mode, slot);
    }
    if (ka == kShapeCylinder && kb == kShapeSphere) {
        note("collideSphereCylinder");
        return collideSphereCylinder(env, a, b, pb->position, pb->radius, mode, slot);
    }
    if (ka == kShapeSphere && kb == kShapeCylinder) {
        // The test takes the cylinder first, so b and a are swapped. The count is read beforehand
        // to mark where the new contacts begin: with 3 in the list, only those from index 3 on are
        // turned round.
        const int32_t before = list->count;
        note("collideSphereCylinder");
        const int32_t result = collideSphereCylinder(env, b, a, pa->position, pa->radius, mode, slot);
        // In mode 0 nothing was appended, so there is nothing to turn.
        if (mode != 0) reorientContactsFrom(list, before, b);
        return result;
    }
    // Multi-part bodies.
    if (ka == kShapeMultiPart && kb == kShapeSphere) {
        const int32_t node = lastSphereNode(pa);
        if (node < 0) return 0;
        note("collideSphereTreeSphere");
        return collideSphereTreeSphere(env, a, b, node, mode, slot);
    }
    if (ka == kShapeMultiPart && kb == kShapeMultiPart) {
        const int32_t na = lastSphereNode(pa), nb = lastSphereNode(pb);
        // Multi-part bodies need both trees here: the box trees for the coarse pass, the sphere
        // trees for the walk that yields contacts.
        if (!ra || !rb || na < 0 || nb < 0) return 0;
        note("collideBoxTrees");
        if (collideBoxTrees(env, a, b, ra, rb, 0, slot) != 1) return 0;
        note("collideSphereTrees");
        return collideSphereTrees(env, a, b, na, nb, mode, slot, 0);
    }
    if (ka == kShapeSphere && kb == kShapeMultiPart) {
        const int32_t node = lastSphereNode(pb);
        if (node < 0) return 0;
        note("collideSphereSphereTree");
        return collideSphereSphereTree(env, a, b, node, mode, slot);
    }
    if (ka == kShapeMultiPart && kb == kShapeBoxTree) {
        const int32_t node = lastSphereNode(pa);
        if (!rb || node < 0) return 0;
        const int32_t before = list->count;
        // The helper wants the box-tree body first, so b leads and the contacts come out as b's
        // until they are turned round below.
        const int32_t result = sphereTreeAgainstBoxes(env, b, a, rb, node, mode, slot);
        if (mode != 0) reorientContactsFrom(list, before, b);
        return result;
    }
    if (ka == kShapeBoxTree && kb == kShapeMultiPart) {
        const int32_t node = lastSphereNode(pb);
        if (!ra || node < 0) return 0;
        // Here the box-tree body is already first, so its contacts need no turning.
        return sphereTreeAgainstBoxes(env, a, b, ra, node, mode, slot);
    }
    // Boxes.
    if (ka == kShapeBoxTree && kb == kShapeBox) {
        if (!ra) return 0;
        note("collideBoxTreeBox");
        return collideBoxTreeBox(env, a, b, ra, mode, slot);
    }
    if (ka == kShapeSphere && kb == kShapeBox) {
        note("collideSphereBox");
        return collideSphereBox(env, a, b, mode, slot);
    }
    if (ka == kShapeBox && kb == kShapeSphere) {
        note("collideBoxSphere");
        return collideBoxSphere(env, a, b, mode, slot);
    }
    if (ka == kShapeBox && kb == kShapeBox) {
        note("collideBoxBox");
        return collideBoxBox(env, a, b, mode, slot);
    }
    if (ka == kShapeBox && kb == kShapeBoxTree) {
        if (!rb) return 0;
        note("collideBoxBoxTree");
        return collideBoxBoxTree(env, a, b, rb, mode, slot);
    }
    // This includes a box with a cylinder or a multi-part body, and a mesh with any of those
    // three; they count as not touching.
    return 0;  // any other pair
}
