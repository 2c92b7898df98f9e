// The multi-part pair tests: sphere trees against a sphere, a cylinder,
// another sphere tree and box trees, the threshold that stops the walks,
// and broken tree records.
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
using physicstest::boxNode;
using physicstest::EnvPtr;
using physicstest::makeEnv;
using physicstest::placeAt;

struct Scene : physicstest::Scene {
    // A multi-part body: two bottom spheres of radius 1 at x = -1 and +1
    // (level 1) under a root of radius 2 (level 3), the last node.
    PropBody* tree(Vector3 p)
    {
        PropBody* b = bodies.add(kShapeMultiPart, p, 2.0f);
        b->sphereTree = bodies.record(3);
        SphereTreeNode* n = reinterpret_cast<SphereTreeNode*>(b->sphereTree->buffer);
        n[0] = {{-1, 0, 0}, 1.0f, {-1, -1, -1}, 1};
        n[1] = {{1, 0, 0}, 1.0f, {-1, -1, -1}, 1};
        n[2] = {{0, 0, 0}, 2.0f, {0, 1, -1}, 3};
        b->boxTree = boxNode(2, {0, 0, 0}, {2, 1, 1});
        return enter(b, p);
    }
};

void expectOne(const EnvContactList& list, Vector3 point, Vector3 normal, int other)
{
    ASSERT_EQ(list.count, 1);
    const EnvContact* c = list.first;
    EXPECT_NEAR(c->point.x, point.x, 1e-5f);
    EXPECT_NEAR(c->point.y, point.y, 1e-5f);
    EXPECT_NEAR(c->point.z, point.z, 1e-5f);
    EXPECT_NEAR(c->normal.x, normal.x, 1e-5f);
    EXPECT_NEAR(c->normal.y, normal.y, 1e-5f);
    EXPECT_NEAR(c->normal.z, normal.z, 1e-5f);
    EXPECT_EQ(c->kind, kContactBody);
    EXPECT_EQ(c->other, other);
}

TEST(SphereTrees, AgainstASphereOnlyTheNearBottomNodeTouches)
{
    Scene s;
    s.tree({0, 0, 0});
    s.sphere({2.5f, 0, 0}, 1.0f);
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 1);
    EXPECT_EQ(s.list().count, 0);  // test mode never appends
    ASSERT_EQ(collidePropProp(s.env.get(), 0, 1, 1, 0), 1);
    expectOne(s.list(), {2, 0, 0}, {-1, 0, 0}, 1);
    // The other order: the contact is on the sphere, pointing toward it.
    clearEnvContactList(&s.list());
    ASSERT_EQ(collidePropProp(s.env.get(), 1, 0, 1, 0), 1);
    expectOne(s.list(), {1.5f, 0, 0}, {1, 0, 0}, 0);
}

TEST(SphereTrees, AgainstACylinderInBothOrders)
{
    Scene s;
    s.tree({0, 0, 0});
    s.cylinder({2.5f, 0, 0});
    ASSERT_EQ(collidePropProp(s.env.get(), 0, 1, 1, 0), 1);
    expectOne(s.list(), {2, 0, 0}, {-1, 0, 0}, 1);
    clearEnvContactList(&s.list());
    ASSERT_EQ(collidePropProp(s.env.get(), 1, 0, 1, 0), 1);
    expectOne(s.list(), {2, 0, 0}, {1, 0, 0}, 0);
    // Exactly the two radii apart along the side: strict, not touching.
    s.env->bodies[1]->position = {3.0f, 0, 0};
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 0);
}

TEST(SphereTrees, TwoTreesMeetAtTheirNearBottomNodes)
{
    Scene s;
    s.tree({0, 0, 0});
    s.tree({2.5f, 0, 0});
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 1);
    ASSERT_EQ(collidePropProp(s.env.get(), 0, 1, 1, 0), 1);
    // a's node at 1 against b's node at 1.5: reach twice b's radius.
    expectOne(s.list(), {2, 0, 0}, {-1, 0, 0}, 1);
}

TEST(SphereTrees, PartPartReachesTwiceTheSecondRadius)
{
    Scene s;
    s.tree({0, 0, 0});
    s.tree({9, 0, 0});
    // A small node 3 from a large one touches it; the reverse order does not.
    EXPECT_EQ(collidePartPart(s.env.get(), 1, {0, 0, 0}, 0.1f, {3, 0, 0}, 2.0f, 0, 0), 1);
    EXPECT_EQ(collidePartPart(s.env.get(), 1, {3, 0, 0}, 2.0f, {0, 0, 0}, 0.1f, 0, 0), 0);
    // Two equal nodes touch below 2r, not at it.
    EXPECT_EQ(collidePartPart(s.env.get(), 1, {0, 0, 0}, 1.0f, {1.99f, 0, 0}, 1.0f, 0, 0), 1);
    EXPECT_EQ(collidePartPart(s.env.get(), 1, {0, 0, 0}, 1.0f, {2.0f, 0, 0}, 1.0f, 0, 0), 0);
    // Coincident centres: the contact is made with the zero normal.
    ASSERT_EQ(collidePartPart(s.env.get(), 1, {1, 1, 1}, 1.0f, {1, 1, 1}, 1.0f, 1, 0), 1);
    expectOne(s.list(), {1, 1, 1}, {0, 0, 0}, 1);
}

TEST(SphereTrees, ThresholdZeroGivesNoContactsAgainstSpheresCylindersAndTrees)
{
    Scene s;
    s.tree({0, 0, 0});
    s.sphere({2.5f, 0, 0}, 1.0f);
    s.cylinder({2.5f, 0, 0});
    s.tree({2.5f, 0, 0});
    s.env->multiPartThreshold = 0;
    for (int other : {1, 2, 3}) {
        for (int mode : {0, 1}) {
            EXPECT_EQ(collidePropProp(s.env.get(), 0, other, mode, 0), 0) << other;
            EXPECT_EQ(collidePropProp(s.env.get(), other, 0, mode, 0), 0) << other;
        }
    }
    EXPECT_EQ(s.list().count, 0);
}

TEST(SphereTrees, AgainstABoxTreeLeafInBothOrders)
{
    Scene s;
    s.tree({0, 0, 0});
    s.boxTree({2.5f, 0, 0}, boxNode(2, {0, 0, 0}, {1, 1, 1}));
    // The contacts belong to the box-tree body: its -X face at x = 1.5.
    ASSERT_EQ(collidePropProp(s.env.get(), 1, 0, 1, 0), 1);
    expectOne(s.list(), {1.5f, 0, 0}, {1, 0, 0}, 0);
    clearEnvContactList(&s.list());
    ASSERT_EQ(collidePropProp(s.env.get(), 0, 1, 1, 0), 1);
    expectOne(s.list(), {1.5f, 0, 0}, {-1, 0, 0}, 1);
    clearEnvContactList(&s.list());
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 1);
    EXPECT_EQ(s.list().count, 0);
}

TEST(SphereTrees, AgainstASplitBoxTree)
{
    Scene s;
    s.tree({0, 0, 0});
    BoxTreeNode* root = boxNode(1, {0, 0, 0}, {1, 1, 1});
    root->children[1] = boxNode(2, {-0.5f, 0, 0}, {0.5f, 1, 1});  // x from 1.5
    root->children[2] = boxNode(2, {0.5f, 0, 0}, {0.5f, 1, 1});   // x from 2.5: out of reach
    s.boxTree({2.5f, 0, 0}, root);
    ASSERT_EQ(collidePropProp(s.env.get(), 1, 0, 1, 0), 1);
    expectOne(s.list(), {1.5f, 0, 0}, {1, 0, 0}, 0);
}

TEST(SphereTrees, TheChainWalkVisitsEveryBoxBelowItsTop)
{
    Scene s;
    s.tree({0, 0, 0});
    BoxTreeNode* top = boxNode(4, {0, 0, 0}, {1, 1, 1});
    top->children[1] = boxNode(4, {-0.5f, 0, 0}, {0.5f, 1, 1});           // x from 1.5
    top->children[1]->children[1] = boxNode(2, {0, 0, 0}, {0.8f, 1, 1});  // x from 1.7
    s.boxTree({2.5f, 0, 0}, top);
    ASSERT_EQ(collidePropProp(s.env.get(), 1, 0, 1, 0), 1);
    ASSERT_EQ(s.list().count, 2);
    EXPECT_NEAR(s.list().first->point.x, 1.5f, 1e-5f);
    EXPECT_NEAR(s.list().last->point.x, 1.7f, 1e-5f);
}

TEST(SphereTrees, TheEnvelopeGrowsTheBoxButNotAPart)
{
    Scene s;
    s.boxTree({0, 0, 0}, boxNode(2, {0, 0, 0}, {1, 1, 1}));
    s.sphere({1.65f, 0, 0}, 0.5f);  // r + 1.5 m outside the +X face, m = 0.1
    const float saved = collisionEnvelope;
    collisionEnvelope = 0.1f;
    BoxTreeNode* node = s.env->bodies[0]->boxTree;
    EXPECT_EQ(collideBoxNodeSphere(s.env.get(), 0, 1, node, 0, 0), 1);
    EXPECT_EQ(collideBoxNodeSpherePart(s.env.get(), 0, 1, node, {1.65f, 0, 0}, 0.5f, 0, 0), 0);
    collisionEnvelope = saved;
}

TEST(SphereTrees, BrokenRecordsEndTheirWalks)
{
    Scene s;
    PropBody* t = s.tree({0, 0, 0});
    s.sphere({0.5f, 0, 0}, 1.0f);
    SphereTreeNode* n = reinterpret_cast<SphereTreeNode*>(t->sphereTree->buffer);
    // The root names itself three times and a node past the record: the walk
    // stops within the record's node count and touches nothing.
    n[2].children[0] = n[2].children[1] = n[2].children[2] = 2;
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 1, 0), 0);
    n[2].children[0] = 7;
    n[2].children[1] = -1;
    n[2].children[2] = 1;
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 1, 0), 1);  // only node 1 is walked
    EXPECT_EQ(s.list().count, 1);
    // A node number past the record, and a non-finite radius.
    EXPECT_EQ(collideSphereTreeSphere(s.env.get(), 0, 1, 3, 1, 0), 0);
    n[2].radius = NAN;
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 1, 0), 0);
    EXPECT_EQ(s.list().count, 1);
}

}  // namespace
