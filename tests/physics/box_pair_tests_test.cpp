// The box pair tests on hand fixtures: boxes against boxes, spheres and box
// trees, and spheres against box trees, in both orders and both modes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/box_tree.h"
#include "physics/env_contacts.h"
#include "physics/pair_tests.h"
#include "physics/prop_collision.h"
#include "physics_fixtures.h"

namespace {

using physicstest::Bodies;
using physicstest::EnvPtr;
using physicstest::makeEnv;
using physicstest::placeAt;

// A box of identity axes and the given half extents.
PropBody* box(Bodies& bodies, Vector3 p, Vector3 half = {1, 1, 1}, float radius = 1.75f)
{
    PropBody* b = bodies.add(kShapeBox, p, radius);
    b->boxAxes[0] = {1, 0, 0};
    b->boxAxes[1] = {0, 1, 0};
    b->boxAxes[2] = {0, 0, 1};
    b->boxHalfExtents = half;
    placeAt(b, p);
    return b;
}

PropBody* sphere(Bodies& bodies, Vector3 p, float r)
{
    PropBody* b = bodies.add(kShapeSphere, p, r);
    placeAt(b, p);
    return b;
}

BoxTreeNode* leaf(Vector3 centre, Vector3 half, unsigned char kind = 2)
{
    return physicstest::boxNode(kind, centre, half);
}

// A box-tree body whose tree is one leaf box of half extents 1 about its position.
PropBody* treeBody(Bodies& bodies, Vector3 p, BoxTreeNode* root)
{
    PropBody* b = bodies.add(kShapeBoxTree, p, 2.0f);
    b->boxTree = root;
    placeAt(b, p);
    return b;
}

struct Expected {
    Vector3 point;
    Vector3 normal;
};

void expectContacts(const EnvContactList& list, const std::vector<Expected>& want, int other)
{
    ASSERT_EQ(list.count, static_cast<int>(want.size()));
    const EnvContact* c = list.first;
    for (const Expected& w : want) {
        EXPECT_NEAR(c->point.x, w.point.x, 1e-5f);
        EXPECT_NEAR(c->point.y, w.point.y, 1e-5f);
        EXPECT_NEAR(c->point.z, w.point.z, 1e-5f);
        EXPECT_NEAR(c->normal.x, w.normal.x, 1e-5f);
        EXPECT_NEAR(c->normal.y, w.normal.y, 1e-5f);
        EXPECT_NEAR(c->normal.z, w.normal.z, 1e-5f);
        EXPECT_EQ(c->kind, kContactBody);
        EXPECT_EQ(c->other, other);
        EXPECT_EQ(c->depth, 0.0f);
        c = c->next;
    }
}

struct Pair {
    EnvPtr env = makeEnv();
    Bodies bodies;
    void add(PropBody* b) { ASSERT_GE(addPropToEnvDefault(env.get(), b), 0); }
    EnvContactList& list() { return env->contactLists[0]; }
};

TEST(BoxBox, OverlappingBoxesCrossByTheirCentreLinesOnly)
{
    Pair p;
    p.add(box(p.bodies, {0, 0, 0}));
    p.add(box(p.bodies, {1.5f, 0, 0}));
    EXPECT_EQ(collideBoxBox(p.env.get(), 0, 1, 0, 0), 1);
    EXPECT_EQ(p.list().count, 0);  // test mode never appends
    ASSERT_EQ(collideBoxBox(p.env.get(), 0, 1, 1, 0), 1);
    // The edges that cross lie on the face boundaries and give nothing.
    expectContacts(p.list(), {{{0.5f, 0, 0}, {-1, 0, 0}}, {{1, 0, 0}, {-1, 0, 0}}}, 1);
    // Through the dispatcher, the same.
    clearEnvContactList(&p.list());
    ASSERT_EQ(collidePropProp(p.env.get(), 0, 1, 1, 0), 1);
    EXPECT_EQ(p.list().count, 2);
}

TEST(BoxBox, RejectionsAndKeptApproximations)
{
    struct Row {
        const char* what;
        Vector3 second;
        Vector3 secondHalf;
        float secondRadius;
        int testMode, contactMode, contacts;
    };
    const std::vector<Row> rows = {
        // Inside the bounding spheres (2.5 below 3.5), but the X axis separates them.
        {"separated along x", {2.5f, 0, 0}, {1, 1, 1}, 1.75f, 0, 0, 0},
        // The bounding spheres do not overlap (3.5 is not below 3.5).
        {"spheres apart", {3.5f, 0, 0}, {1, 1, 1}, 1.75f, 0, 0, 0},
        // A box wholly inside another: no edge crosses a face, but the outer
        // box's centre lines cross the inner box's six faces.
        {"inside", {0, 0, 0}, {0.25f, 0.25f, 0.25f}, 0.5f, 1, 1, 6},
    };
    for (const Row& row : rows) {
        Pair p;
        p.add(box(p.bodies, {0, 0, 0}));
        p.add(box(p.bodies, row.second, row.secondHalf, row.secondRadius));
        EXPECT_EQ(collideBoxBox(p.env.get(), 0, 1, 0, 0), row.testMode) << row.what;
        EXPECT_EQ(p.list().count, 0) << row.what;
        EXPECT_EQ(collideBoxBox(p.env.get(), 0, 1, 1, 0), row.contactMode) << row.what;
        EXPECT_EQ(p.list().count, row.contacts) << row.what;
    }
}

TEST(BoxSphere, ASphereOverAFaceGivesTheFaceAndTheCentreLine)
{
    Pair p;
    p.add(box(p.bodies, {0, 0, 0}));
    p.add(sphere(p.bodies, {0, 1.3f, 0}, 0.5f));
    EXPECT_EQ(collideBoxSphere(p.env.get(), 0, 1, 0, 0), 1);
    EXPECT_EQ(p.list().count, 0);
    ASSERT_EQ(collideBoxSphere(p.env.get(), 0, 1, 1, 0), 1);
    expectContacts(p.list(), {{{0, 0.8f, 0}, {0, -1, 0}}, {{0, 0.8f, 0}, {0, -1, 0}}}, 1);
    // The sphere first: the same points, normals toward the sphere.
    clearEnvContactList(&p.list());
    ASSERT_EQ(collideSphereBox(p.env.get(), 1, 0, 1, 0), 1);
    expectContacts(p.list(), {{{0, 0.8f, 0}, {0, 1, 0}}, {{0, 0.8f, 0}, {0, 1, 0}}}, 0);
}

TEST(BoxSphere, ASphereByAnEdgeGivesItsExitThenItsEntry)
{
    Pair p;
    p.add(box(p.bodies, {0, 0, 0}));
    p.add(sphere(p.bodies, {1.2f, 1.2f, 0}, 0.5f));
    ASSERT_EQ(collideBoxSphere(p.env.get(), 0, 1, 1, 0), 1);
    const float z = std::sqrt(0.25f - 0.08f);  // 0.412
    const Vector3 n1 = {-0.2f / 0.5f, -0.2f / 0.5f, z / 0.5f};
    expectContacts(p.list(), {{{1, 1, z}, n1}, {{1, 1, -z}, {n1.x, n1.y, -n1.z}}}, 1);
    EXPECT_NEAR(z, 0.412f, 1e-3f);
}

TEST(BoxSphere, TheSevenDirectionsRejectACornerGap)
{
    Pair p;
    p.add(box(p.bodies, {0, 0, 0}, {1, 1, 1}, 3.0f));  // a loose bounding radius lets the axes decide
    // Along each face axis the sphere overlaps the box; along the combined
    // directions it does not.
    const float k = 1.55f;
    p.add(sphere(p.bodies, {k, k, k}, 0.6f));
    p.env->bodies[0]->radius = 3.0f;
    EXPECT_EQ(collideBoxSphere(p.env.get(), 0, 1, 0, 0), 0);
    EXPECT_EQ(collideSphereBox(p.env.get(), 1, 0, 0, 0), 0);
}

TEST(BoxNodeBox, TheEnvelopeGrowsBothBoxes)
{
    Pair p;
    p.add(treeBody(p.bodies, {0, 0, 0}, leaf({0, 0, 0}, {1, 1, 1})));
    p.add(box(p.bodies, {2.15f, 0, 0}));
    EXPECT_EQ(collideBoxTreeBox(p.env.get(), 0, 1, p.env->bodies[0]->boxTree, 0, 0), 0);
    collisionEnvelope = 0.1f;  // 0.15 apart is below twice the envelope
    EXPECT_EQ(collideBoxTreeBox(p.env.get(), 0, 1, p.env->bodies[0]->boxTree, 0, 0), 1);
    collisionEnvelope = 0.0f;
}

TEST(BoxNodeBox, BothOrdersGiveTheSamePointsWithOppositeNormals)
{
    Pair p;
    p.add(treeBody(p.bodies, {0, 0, 0}, leaf({0, 0, 0}, {1, 1, 1})));
    p.add(box(p.bodies, {1.5f, 0, 0}));
    BoxTreeNode* root = p.env->bodies[0]->boxTree;
    ASSERT_EQ(collideBoxTreeBox(p.env.get(), 0, 1, root, 1, 0), 1);
    expectContacts(p.list(), {{{0.5f, 0, 0}, {-1, 0, 0}}, {{1, 0, 0}, {-1, 0, 0}}}, 1);
    clearEnvContactList(&p.list());
    ASSERT_EQ(collideBoxBoxTree(p.env.get(), 1, 0, root, 1, 0), 1);
    expectContacts(p.list(), {{{0.5f, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {1, 0, 0}}}, 0);
}

TEST(BoxNodeBox, TheWalkDescendsOnlyIntoTouchingBoxes)
{
    // A split root over two leaves: the near leaf touches the box, the far one not.
    BoxTreeNode* root = leaf({0, 0, 0}, {4, 1, 1}, 1);
    root->children[1] = leaf({-3, 0, 0}, {1, 1, 1});
    root->children[2] = leaf({3, 0, 0}, {1, 1, 1});
    Pair p;
    p.add(treeBody(p.bodies, {0, 0, 0}, root));
    p.add(box(p.bodies, {4.5f, 0, 0}));
    ASSERT_EQ(collideBoxTreeBox(p.env.get(), 0, 1, root, 1, 0), 1);
    expectContacts(p.list(), {{{3.5f, 0, 0}, {-1, 0, 0}}, {{4, 0, 0}, {-1, 0, 0}}}, 1);
    // A chain node whose box misses stops the walk; a null child gives 0.
    BoxTreeNode* chain = leaf({20, 0, 0}, {1, 1, 1}, 4);
    chain->children[1] = leaf({4, 0, 0}, {1, 1, 1});
    p.env->bodies[0]->boxTree = chain;
    clearEnvContactList(&p.list());
    EXPECT_EQ(collideBoxTreeBox(p.env.get(), 0, 1, chain, 1, 0), 0);
    BoxTreeNode* empty = leaf({0, 0, 0}, {4, 1, 1}, 1);
    p.env->bodies[0]->boxTree = empty;
    EXPECT_EQ(collideBoxTreeBox(p.env.get(), 0, 1, empty, 1, 0), 0);
    EXPECT_EQ(p.list().count, 0);
    p.env->bodies[0]->boxTree = root;
    freeBoxTree(nullptr, chain);
    freeBoxTree(nullptr, empty);
}

TEST(SphereBoxTree, AFaceInteriorGivesOneContactAndNoEdges)
{
    Pair p;
    p.add(treeBody(p.bodies, {0, 0, 0}, leaf({0, 0, 0}, {1, 1, 1})));
    p.add(sphere(p.bodies, {0, 1.3f, 0}, 0.5f));
    BoxTreeNode* root = p.env->bodies[0]->boxTree;
    EXPECT_EQ(collideBoxTreeSphere(p.env.get(), 0, 1, root, 0, 0), 1);
    EXPECT_EQ(p.list().count, 0);
    ASSERT_EQ(collideBoxTreeSphere(p.env.get(), 0, 1, root, 1, 0), 1);
    // The foot of the centre on the face plane, pointing from the sphere to the tree.
    expectContacts(p.list(), {{{0, 1, 0}, {0, -1, 0}}}, 1);
    // The sphere first: the contact turned toward the sphere, naming the tree.
    clearEnvContactList(&p.list());
    ASSERT_EQ(collideSphereBoxTree(p.env.get(), 1, 0, root, 1, 0), 1);
    expectContacts(p.list(), {{{0, 1, 0}, {0, 1, 0}}}, 0);
    ASSERT_EQ(collidePropProp(p.env.get(), 1, 0, 1, 0), 1);
    EXPECT_EQ(p.list().count, 2);
}

TEST(SphereBoxTree, AnEdgeOnlyGivesEdgeContacts)
{
    Pair p;
    p.add(treeBody(p.bodies, {0, 0, 0}, leaf({0, 0, 0}, {1, 1, 1})));
    p.add(sphere(p.bodies, {1.2f, 1.2f, 0}, 0.5f));
    BoxTreeNode* root = p.env->bodies[0]->boxTree;
    ASSERT_EQ(collideBoxTreeSphere(p.env.get(), 0, 1, root, 1, 0), 1);
    const float z = std::sqrt(0.25f - 0.08f);
    const Vector3 n = {-0.2f / 0.5f, -0.2f / 0.5f, z / 0.5f};
    // The edge from corner 5 to corner 1, normals from the sphere's centre to the point.
    expectContacts(p.list(), {{{1, 1, z}, n}, {{1, 1, -z}, {n.x, n.y, -n.z}}}, 1);
}

TEST(SphereBoxTree, OnlyAStrictlyNegativeMarginSeparates)
{
    Pair p;
    p.add(treeBody(p.bodies, {0, 0, 0}, leaf({0, 0, 0}, {1, 1, 1})));
    p.add(sphere(p.bodies, {0, 1.5f, 0}, 0.5f));  // exactly reaching the top face
    BoxTreeNode* root = p.env->bodies[0]->boxTree;
    EXPECT_EQ(collideBoxTreeSphere(p.env.get(), 0, 1, root, 0, 0), 1);
    // Contact mode needs r > h strictly on the face; the top face's edges lie
    // out of reach of the sphere, but the y centre line ends on its surface.
    collideBoxTreeSphere(p.env.get(), 0, 1, root, 1, 0);
    for (const EnvContact* c = p.list().first; c; c = c->next) EXPECT_NEAR(c->point.y, 1.0f, 1e-5f);
    p.env->bodies[1]->position.y = 1.5001f;
    EXPECT_EQ(collideBoxTreeSphere(p.env.get(), 0, 1, root, 0, 0), 0);
}

TEST(PairTests, BadBodiesTakePartInNoTest)
{
    Pair p;
    p.add(box(p.bodies, {0, 0, 0}));
    p.add(sphere(p.bodies, {0, 1.3f, 0}, 0.5f));
    p.add(box(p.bodies, {1.5f, 0, 0}));
    p.env->bodies[2]->boxHalfExtents.x = NAN;
    EXPECT_EQ(collideBoxBox(p.env.get(), 0, 2, 1, 0), 0);
    p.env->bodies[1]->radius = INFINITY;
    EXPECT_EQ(collideBoxSphere(p.env.get(), 0, 1, 1, 0), 0);
    EXPECT_EQ(collideBoxBox(p.env.get(), 0, 7, 1, 0), 0);  // no such body
    EXPECT_EQ(collideBoxBox(p.env.get(), 0, 2, 1, 4), 0);  // no such slot
    EXPECT_EQ(collideBoxTreeBox(p.env.get(), 0, 2, nullptr, 1, 0), 0);
    for (const EnvContactList& l : p.env->contactLists) EXPECT_EQ(l.count, 0);
}

}  // namespace

namespace {

using physicstest::Bodies;
using physicstest::EnvPtr;
using physicstest::makeEnv;

// Two box-tree bodies of one leaf box each, of half sizes ha and hb.
struct TreePair {
    EnvPtr env = makeEnv();
    Bodies bodies;
    TreePair(Vector3 pa, float ha, Vector3 pb, float hb)
    {
        for (auto [p, h] : {std::pair{pa, ha}, std::pair{pb, hb}}) {
            PropBody* b = bodies.add(kShapeBoxTree, p, 2.0f * h);
            b->boxTree = leaf({0, 0, 0}, {h, h, h});
            placeAt(b, p);
            addPropToEnvDefault(env.get(), b);
        }
    }
    int32_t test(int mode)
    {
        return collideBoxTrees(env.get(), 0, 1, env->bodies[0]->boxTree, env->bodies[1]->boxTree, mode, 0);
    }
    EnvContactList& list() { return env->contactLists[0]; }
};

TEST(BoxTrees, ABoxWhollyInsideAnotherGivesNothing)
{
    TreePair p({0, 0, 0}, 0.5f, {0, 0, 0}, 2.0f);
    EXPECT_EQ(p.test(0), 0);
    EXPECT_EQ(p.test(1), 0);
    EXPECT_EQ(p.list().count, 0);
}

TEST(BoxTrees, AFacePushedThroughGivesItsSegmentsCrossingsFirst)
{
    // The small box (first) pokes through the large one's +X face at x = 2.
    TreePair p({2.0f, 0.3f, 0.1f}, 0.5f, {0, 0, 0}, 2.0f);
    EXPECT_EQ(p.test(0), 1);
    EXPECT_EQ(p.list().count, 0);
    ASSERT_EQ(p.test(1), 1);
    // The small box's four x edges and eight of its face diagonals cross the
    // large box's +X face, each with that face's normal (from b toward a).
    const EnvContact* c = p.list().first;
    for (int i = 0; i < 12; i++, c = c->next) {
        ASSERT_NE(c, nullptr);
        EXPECT_NEAR(c->point.x, 2.0f, 1e-5f);
        EXPECT_EQ(c->normal.x, 1.0f);
        EXPECT_EQ(c->other, 1);
    }
    // The rest: the large box's segments through the small box's faces, with
    // those faces' normals negated.
    for (; c; c = c->next) {
        const float axial = std::fabs(c->normal.x) + std::fabs(c->normal.y) + std::fabs(c->normal.z);
        EXPECT_EQ(axial, 1.0f);
        EXPECT_EQ(c->other, 1);
    }
}

TEST(BoxTrees, TheEnvelopeGrowsBothBoxes)
{
    // The small box's x edges end 0.1 short of the large box's -X face.
    TreePair p({-2.6f, 0, 0}, 0.5f, {0, 0, 0}, 2.0f);
    EXPECT_EQ(p.test(0), 0);
    collisionEnvelope = 0.06f;
    EXPECT_EQ(p.test(0), 1);
    collisionEnvelope = 0.0f;
}

TEST(BoxTreePair, WalksDescendSplitsAndChains)
{
    // A split tree whose right leaf overlaps the other body's leaf.
    TreePair p({0, 0, 0}, 1.0f, {3.2f, 0.3f, 0.1f}, 1.0f);
    BoxTreeNode* split = leaf({0, 0, 0}, {4, 1, 1}, 1);
    split->children[1] = leaf({-3, 0, 0}, {1, 1, 1});
    split->children[2] = leaf({3, 0, 0}, {1, 1, 1});
    freeBoxTree(nullptr, p.env->bodies[0]->boxTree);
    p.env->bodies[0]->boxTree = split;
    // Body 1's box, shifted off the right leaf's faces, crosses that leaf
    // only; the walk tests the far leaf and finds it apart.
    ASSERT_EQ(collideBoxTreePair(p.env.get(), 0, 1, split, p.env->bodies[1]->boxTree, 1, 0, 0), 1);
    EXPECT_GT(p.list().count, 0);
    // A chain above the same leaf gives the same answer in test mode.
    BoxTreeNode* chain = leaf({3, 0, 0}, {1.5f, 1.5f, 1.5f}, 4);
    chain->children[1] = leaf({3, 0, 0}, {1, 1, 1});
    EXPECT_EQ(collideBoxTreePair(p.env.get(), 0, 1, chain, p.env->bodies[1]->boxTree, 0, 0, 0), 1);
    EXPECT_EQ(collideBoxTreePair(p.env.get(), 1, 0, p.env->bodies[1]->boxTree, chain, 0, 0, 0), 1);
    // A split node without children and an unknown kind give 0.
    BoxTreeNode* bare = leaf({3, 0, 0}, {1, 1, 1}, 1);
    EXPECT_EQ(collideBoxTreePair(p.env.get(), 0, 1, bare, p.env->bodies[1]->boxTree, 1, 0, 0), 0);
    bare->kind = 9;
    EXPECT_EQ(collideBoxTreePair(p.env.get(), 0, 1, bare, p.env->bodies[1]->boxTree, 1, 0, 0), 0);
    freeBoxTree(nullptr, chain);
    freeBoxTree(nullptr, bare);
}

}  // namespace
