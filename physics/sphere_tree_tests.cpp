// The pair tests of multi-part bodies: walks of a body's sphere tree against
// a sphere body, a cylinder, another sphere tree and a box tree, and the
// small node tests at their bottoms. Against spheres, cylinders and other
// trees a node below the environment's multiPartThreshold is a bottom node;
// against box trees a node of level 1 is. Node numbers from the tree record
// are checked against its count, the walks stop at kMaxWalkDepth and visit
// at most as many nodes as a tree of that count has (each pair of nodes once
// in the tree-against-tree walk), so a broken record can neither send a walk
// astray nor make it run for ever.
#include <cmath>

#include "mesh/prop_body.h"
#include "physics/pair_geometry.h"
#include "physics/pair_tests.h"
#include "physics/sphere_tree_walk.h"

namespace {

using namespace pairgeom;

// A NaN radius would fail the distance tests below, but an infinite one would pass them at any
// finite distance, so both are refused before a walk starts.
bool usableSphereBody(const PropBody* b) { return b && finite(b->position) && std::isfinite(b->radius); }

// The comparison is strict: with a threshold of 2, nodes of level 0 and 1 end the walk and a node
// of level 2 is opened. The children of a bottom node are not visited, even if it has some.
bool bottom(const EnvPhysic* env, const SphereTreeNode* node) { return node->level < env->multiPartThreshold; }

// Only bottom nodes decide the result or add contacts; the sphere of a node above them is just a
// gate for its children. All children are walked even after one has hit, so each touching part can
// add its contact. A node that is not a bottom node and has no children gives 0, even where its
// own sphere overlaps.
int32_t treeSphere(EnvPhysic* env, const PropBody* pa, int32_t b, const PropBody* pb, int32_t k, int32_t mode,
                   int32_t slot, int depth, Budget* budget)
{
    Part p;
    if (depth > kMaxWalkDepth || !partAt(pa, k, &p, budget)) return 0;
    if (bottom(env, p.node)) return collidePartSphere(env, b, p.c, p.r, mode, slot);
    // Written as a negated less-than so that a NaN distance also ends the branch. Spheres that
    // just touch do not count: radii 2 and 1 at distance 3 give 3 < 3, which is false.
    if (!(length(sub(pb->position, p.c)) < p.r + pb->radius)) return 0;
    return anyChild(pa, p.node,
                    [&](int32_t child) { return treeSphere(env, pa, b, pb, child, mode, slot, depth + 1, budget); });
}

// The mirror of treeSphere: here the tree belongs to b, and the contacts are made for the sphere
// body a and name b.
int32_t sphereTree(EnvPhysic* env, int32_t a, const PropBody* pa, int32_t b, const PropBody* pb, int32_t k,
                   int32_t mode, int32_t slot, int depth, Budget* budget)
{
    Part p;
    if (depth > kMaxWalkDepth || !partAt(pb, k, &p, budget)) return 0;
    if (bottom(env, p.node)) return collideSpherePart(env, a, b, p.c, p.r, mode, slot);
    if (!(length(sub(p.c, pa->position)) < p.r + pa->radius)) return 0;
    return anyChild(pb, p.node,
                    [&](int32_t child) { return sphereTree(env, a, pa, b, pb, child, mode, slot, depth + 1, budget); });
}

int32_t treeCylinder(EnvPhysic* env, int32_t a, const PropBody* pa, int32_t b, int32_t k, int32_t mode, int32_t slot,
                     int depth, Budget* budget)
{
    Part p;
    if (depth > kMaxWalkDepth || !partAt(pa, k, &p, budget)) return 0;
    if (bottom(env, p.node)) return collidePartCylinder(env, a, b, p.c, p.r, mode, slot);
    // The gate asks with mode 0, in which the tests here return their answer without adding a
    // contact; otherwise the coarse spheres above the bottom would leave contacts too. The
    // cylinder b goes first because collideSphereCylinder takes the cylinder before the owner of
    // the sphere.
    if (collideSphereCylinder(env, b, a, p.c, p.r, 0, slot) == 0) return 0;
    return anyChild(pa, p.node,
                    [&](int32_t child) { return treeCylinder(env, a, pa, b, child, mode, slot, depth + 1, budget); });
}

// Cylinder a against b's tree from node k; contacts for the cylinder.
int32_t cylinderTree(EnvPhysic* env, int32_t a, int32_t b, const PropBody* pb, int32_t k, int32_t mode, int32_t slot,
                     int depth, Budget* budget)
{
    Part p;
    if (depth > kMaxWalkDepth || !partAt(pb, k, &p, budget)) return 0;
    // No reorienting is needed here, unlike in treeCylinder, because the contacts are wanted for
    // the cylinder itself.
    if (bottom(env, p.node)) return collideSphereCylinder(env, a, b, p.c, p.r, mode, slot);
    if (collideSphereCylinder(env, a, b, p.c, p.r, 0, slot) == 0) return 0;
    return anyChild(pb, p.node,
                    [&](int32_t child) { return cylinderTree(env, a, b, pb, child, mode, slot, depth + 1, budget); });
}

// A box of t's tree against part k of s's sphere tree and its children.
int32_t treeBoxNode(EnvPhysic* env, int32_t t, int32_t s, const PropBody* ps, BoxTreeNode* box, int32_t k, int32_t mode,
                    int32_t slot, int depth, Budget* budget)
{
    Part p;
    if (depth > kMaxWalkDepth || !partAt(ps, k, &p, budget)) return 0;
    // The level must be exactly 1 and the environment's threshold plays no part. A node of any
    // other level is gated and opened, so without children it gives 0.
    if (p.node->level == 1) return collideBoxNodeSpherePart(env, t, s, box, p.c, p.r, mode, slot);
    if (collideBoxNodeSpherePart(env, t, s, box, p.c, p.r, 0, slot) == 0) return 0;
    return anyChild(ps, p.node, [&](int32_t child) {
        return treeBoxNode(env, t, s, ps, box, child, mode, slot, depth + 1, budget);
    });
}

// Walks the box tree and, at each box reached, the sphere tree from node k again. A box of kind 2
// is tested with the caller's mode; any other is first gated in mode 0, and its children are
// opened only if the gate finds a hit. The depth here counts box levels only, as each sphere walk
// starts again at 0.
int32_t treeBoxTree(EnvPhysic* env, int32_t t, int32_t s, const PropBody* ps, BoxTreeNode* box, int32_t k, int32_t mode,
                    int32_t slot, int depth)
{
    if (!box || depth > kMaxWalkDepth) return 0;
    // Budgets are fresh for each box, since each box may need to visit the whole sphere tree; one
    // shared budget would run out after the first few boxes.
    Budget gate = budgetOf(ps), test = budgetOf(ps);
    if (box->kind == 2) return treeBoxNode(env, t, s, ps, box, k, mode, slot, 0, &test);
    if (treeBoxNode(env, t, s, ps, box, k, 0, slot, 0, &gate) != 1) return 0;
    // Both children are walked before either result is read, so a hit in the first does not keep
    // the second from adding its contacts.
    const int32_t r1 = treeBoxTree(env, t, s, ps, box->children[1], k, mode, slot, depth + 1);
    const int32_t r2 = treeBoxTree(env, t, s, ps, box->children[2], k, mode, slot, depth + 1);
    if (r1 != 0) return r1;
    return r2 == 1 ? 1 : 0;
}

}  // namespace

// Returns a view into the record's own buffer, not a copy, or null for a missing or empty record.
// An index must be checked against the count before use, as partAt does.
const SphereTreeNode* sphereTreeNodes(const IntBuffer* tree)
{
    if (!tree || !tree->buffer || tree->count <= 0) return nullptr;
    return reinterpret_cast<const SphereTreeNode*>(tree->buffer);
}

int32_t collidePartPart(EnvPhysic* env, int32_t b, Vector3 cA, float rA, Vector3 cB, float rB, int32_t mode,
                        int32_t slot)
{
    if (!bodyAt(env, b) || !validContactSlot(slot)) return 0;
    const Vector3 d = sub(cB, cA);
    const float reach = 2.0f * rB;
    if (!(reach * reach > dot(d, d))) return 0;
    if (mode == 0) return 1;
    // u runs from A to B, so the stored normal points from B back to A, and the contact point lies
    // rA from A's centre towards B.
    const Vector3 u = direction(d);
    appendContact(env, slot, scale(u, -1.0f), add(cA, scale(u, rA)), b);
    return 1;
}

// Makes the contact for the tree's side. A part at the origin with radius 2 and a sphere body at x
// = 2.5 with radius 1 overlap, as 2.5 < 3; the normal is (-1, 0, 0), the point (2, 0, 0) and the
// body named is s.
int32_t collidePartSphere(EnvPhysic* env, int32_t s, Vector3 c, float r, int32_t mode, int32_t slot)
{
    const PropBody* ps = bodyAt(env, s);
    if (!usableSphereBody(ps) || !validContactSlot(slot)) return 0;
    const Vector3 d = sub(ps->position, c);
    if (!(length(d) < r + ps->radius)) return 0;
    // Mode 0 is a pure query, yet the slot has to be valid for it as well.
    if (mode == 0) return 1;
    const Vector3 u = direction(d);
    appendContact(env, slot, scale(u, -1.0f), add(c, scale(u, r)), s);
    return 1;
}

// The same overlap test as collidePartSphere, with the contact made for the sphere body: the point
// lies on that body's surface and the contact names o. With the same numbers the normal is (1, 0,
// 0) and the point (1.5, 0, 0).
int32_t collideSpherePart(EnvPhysic* env, int32_t s, int32_t o, Vector3 c, float r, int32_t mode, int32_t slot)
{
    const PropBody* ps = bodyAt(env, s);
    if (!usableSphereBody(ps) || !bodyAt(env, o) || !validContactSlot(slot)) return 0;
    const Vector3 d = sub(c, ps->position);
    if (!(length(d) < r + ps->radius)) return 0;
    if (mode == 0) return 1;
    const Vector3 u = direction(d);
    appendContact(env, slot, scale(u, -1.0f), add(ps->position, scale(u, ps->radius)), o);
    return 1;
}

int32_t collidePartCylinder(EnvPhysic* env, int32_t a, int32_t b, Vector3 c, float r, int32_t mode, int32_t slot)
{
    if (!bodyAt(env, a) || !validContactSlot(slot)) return 0;
    EnvContactList* list = &env->contactLists[slot];
    // The slot may already hold contacts of other pairs. With 3 there and 2 added by the call,
    // only entries 3 and 4 are reoriented; starting from 0 would alter the earlier ones.
    const int32_t before = list->count;
    const int32_t result = collideSphereCylinder(env, b, a, c, r, mode, slot);
    if (mode != 0) reorientContactsFrom(list, before, b);
    return result;
}

// One budget, as large as the tree's node count, is shared by the whole recursion. A proper tree
// reaches each node at most once and so never runs out, while a body without a tree starts at 0
// and gives 0.
int32_t collideSphereTreeSphere(EnvPhysic* env, int32_t a, int32_t b, int32_t node, int32_t mode, int32_t slot)
{
    const PropBody* pa = bodyAt(env, a);
    const PropBody* pb = bodyAt(env, b);
    if (!pa || !usableSphereBody(pb) || !validContactSlot(slot)) return 0;
    Budget budget = budgetOf(pa);
    return treeSphere(env, pa, b, pb, node, mode, slot, 0, &budget);
}

int32_t collideSphereSphereTree(EnvPhysic* env, int32_t a, int32_t b, int32_t node, int32_t mode, int32_t slot)
{
    const PropBody* pa = bodyAt(env, a);
    const PropBody* pb = bodyAt(env, b);
    if (!usableSphereBody(pa) || !pb || !validContactSlot(slot)) return 0;
    Budget budget = budgetOf(pb);
    return sphereTree(env, a, pa, b, pb, node, mode, slot, 0, &budget);
}

int32_t collideSphereTreeCylinder(EnvPhysic* env, int32_t a, int32_t b, int32_t node, int32_t mode, int32_t slot)
{
    const PropBody* pa = bodyAt(env, a);
    if (!pa || !bodyAt(env, b) || !validContactSlot(slot)) return 0;
    Budget budget = budgetOf(pa);
    return treeCylinder(env, a, pa, b, node, mode, slot, 0, &budget);
}

int32_t collideCylinderSphereTree(EnvPhysic* env, int32_t a, int32_t b, int32_t node, int32_t mode, int32_t slot)
{
    const PropBody* pb = bodyAt(env, b);
    if (!bodyAt(env, a) || !pb || !validContactSlot(slot)) return 0;
    Budget budget = budgetOf(pb);
    return cylinderTree(env, a, b, pb, node, mode, slot, 0, &budget);
}

namespace {

int32_t treePairs(EnvPhysic* env, int32_t a, int32_t b, const PropBody* pa, const PropBody* pb, int32_t nodeA,
                  int32_t nodeB, int32_t mode, int32_t slot, int32_t depth, Budget* budget)
{
    Part pA, pB;
    // Each step descends one of the two trees.
    if (depth < 0 || depth > 2 * kMaxWalkDepth || !partAt(pa, nodeA, &pA, budget) || !partAt(pb, nodeB, &pB, budget))
        return 0;
    // The threshold applies to each tree separately, so one side can reach its bottom while the
    // other still has levels to open.
    const bool bottomA = bottom(env, pA.node), bottomB = bottom(env, pB.node);
    if (bottomA && bottomB) return collidePartPart(env, b, pA.c, pA.r, pB.c, pB.r, mode, slot);
    const Vector3 d = sub(pB.c, pA.c);
    const float reach = 2.0f * pB.r;
    if (!(reach * reach > dot(d, d))) return 0;
    // Odd depths open B and even depths A, unless that side is at its bottom; then the other is
    // opened. Both cannot be at the bottom here, so the side chosen is never a bottom node.
    // Negative depths are refused above: in C++ -1 % 2 is -1, which would match neither case.
    const bool descendB = (depth % 2 == 1 && !bottomB) || (depth % 2 == 0 && bottomA);
    if (descendB)
        return anyChild(pb, pB.node, [&](int32_t child) {
            return treePairs(env, a, b, pa, pb, nodeA, child, mode, slot, depth + 1, budget);
        });
    return anyChild(pa, pA.node, [&](int32_t child) {
        return treePairs(env, a, b, pa, pb, child, nodeB, mode, slot, depth + 1, budget);
    });
}

}  // namespace

// The caller's depth picks the tree opened first (0 for a's, 1 for b's, bottoms aside) and counts
// against the walk's depth limit. The budget is a 64-bit product: trees of 7 and 5 nodes allow 70
// reads.
int32_t collideSphereTrees(EnvPhysic* env, int32_t a, int32_t b, int32_t nodeA, int32_t nodeB, int32_t mode,
                           int32_t slot, int32_t depth)
{
    const PropBody* pa = bodyAt(env, a);
    const PropBody* pb = bodyAt(env, b);
    if (!pa || !pb || !validContactSlot(slot)) return 0;
    // Two node reads for each pair of nodes, each pair at most once.
    Budget budget = {2 * budgetOf(pa).left * budgetOf(pb).left};
    return treePairs(env, a, b, pa, pb, nodeA, nodeB, mode, slot, depth, &budget);
}

// Only the sphere tree is descended; the box stays the same through the whole walk.
int32_t collideSphereTreeBoxNode(EnvPhysic* env, int32_t t, int32_t s, BoxTreeNode* box, int32_t node, int32_t mode,
                                 int32_t slot)
{
    const PropBody* ps = bodyAt(env, s);
    if (!bodyAt(env, t) || !ps || !box || !validContactSlot(slot)) return 0;
    Budget budget = budgetOf(ps);
    return treeBoxNode(env, t, s, ps, box, node, mode, slot, 0, &budget);
}

int32_t collideSphereTreeBoxTree(EnvPhysic* env, int32_t t, int32_t s, BoxTreeNode* box, int32_t node, int32_t mode,
                                 int32_t slot)
{
    const PropBody* ps = bodyAt(env, s);
    // A null box needs no check here, because treeBoxTree returns 0 for it.
    if (!bodyAt(env, t) || !ps || !validContactSlot(slot)) return 0;
    return treeBoxTree(env, t, s, ps, box, node, mode, slot, 0);
}

int32_t collideSphereTreeBoxChain(EnvPhysic* env, int32_t t, int32_t s, BoxTreeNode* box, int32_t node, int32_t mode,
                                  int32_t slot)
{
    const PropBody* ps = bodyAt(env, s);
    if (!bodyAt(env, t) || !ps || !box || box->kind != 4 || !validContactSlot(slot)) return 0;
    Budget gate = budgetOf(ps);
    // The top box serves only as a gate, asked in mode 0, so it adds no contacts of its own.
    if (treeBoxNode(env, t, s, ps, box, node, 0, slot, 0, &gate) != 1) return 0;
    // Every box below the chain's top is visited, also after a hit.
    int32_t sum = 0;
    // The kind is checked before stepping down, so the box of kind 2 is still tested in the round
    // that reaches it. For a top, a middle box and one of kind 2 there are two rounds. The step
    // limit ends a chain that loops back on itself.
    for (int steps = 0; box->kind != 2 && steps < kMaxWalkDepth; steps++) {
        box = box->children[1];
        if (!box) break;
        Budget budget = budgetOf(ps);
        sum += treeBoxNode(env, t, s, ps, box, node, mode, slot, 0, &budget);
    }
    // The sum can exceed 1 when several boxes hit, so it is reduced to the 0 or 1 that callers of
    // these tests get.
    return sum > 0 ? 1 : 0;
}
