// The cylinder pair tests on hand fixtures: spheres, cylinders and box
// trees, with the kept approximations and bad cylinders.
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
    // A box-tree body of one axis leaf of half extent 1.
    PropBody* boxTree(Vector3 p) { return physicstest::Scene::boxTree(p, boxNode(2, {0, 0, 0}, {1, 1, 1}), 1.75f); }
};

void expectNear(Vector3 v, Vector3 want)
{
    EXPECT_NEAR(v.x, want.x, 1e-5f);
    EXPECT_NEAR(v.y, want.y, 1e-5f);
    EXPECT_NEAR(v.z, want.z, 1e-5f);
}

TEST(SphereCylinder, ASphereByTheRimTouchesInsideTheWidenedSlabAndCylinder)
{
    Scene s;
    s.cylinder({0, 0, 0});
    s.sphere({1.4f, 1.4f, 0}, 0.5f);
    // Radial 1.4 < 1.5 and axial 1.4 < 1.5, although the rim is 0.566 away.
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 1);
    EXPECT_EQ(s.list().count, 0);
    ASSERT_EQ(collidePropProp(s.env.get(), 0, 1, 1, 0), 1);
    const float k = std::sqrt(0.5f);
    ASSERT_EQ(s.list().count, 1);
    expectNear(s.list().first->normal, {-k, -k, 0});  // from the sphere toward the cylinder
    expectNear(s.list().first->point, {1.4f - 0.5f * k, 1.4f - 0.5f * k, 0});
    EXPECT_EQ(s.list().first->other, 1);
    // The sphere first: toward the sphere, naming the cylinder.
    clearEnvContactList(&s.list());
    ASSERT_EQ(collidePropProp(s.env.get(), 1, 0, 1, 0), 1);
    expectNear(s.list().first->normal, {k, k, 0});
    EXPECT_EQ(s.list().first->other, 0);
}

TEST(SphereCylinder, StrictLimitsAndTheCoincidentCentre)
{
    Scene s;
    s.cylinder({0, 0, 0});
    PropBody* ball = s.sphere({1.5f, 0, 0}, 0.5f);
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 0);  // radially exactly rs + r
    ball->position = {0, 1.5f, 0};
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 0);  // axially exactly h + rs
    ball->position = {0, 0, 0};
    ASSERT_EQ(collidePropProp(s.env.get(), 0, 1, 1, 0), 1);
    expectNear(s.list().first->normal, {0, 0, 0});  // no direction between coincident centres
    expectNear(s.list().first->point, {0, 0, 0});
}

TEST(Cylinders, ParallelSideBySideGiveThreeIdenticalContactsThenTheCaps)
{
    Scene s;
    s.cylinder({0, 0, 0});
    s.cylinder({1.5f, 0, 0}, {0, 1, 0}, 1.0f, 0.4f);
    ASSERT_EQ(collideCylinders(s.env.get(), 0, 1, 1, 0), 1);
    ASSERT_EQ(s.list().count, 5);
    const EnvContact* c = s.list().first;
    for (int i = 0; i < 3; i++, c = c->next) {
        expectNear(c->normal, {-1, 0, 0});
        expectNear(c->point, {0.5f, 0, 0});
        EXPECT_EQ(c->other, 1);
    }
    // A's near generator (x = 1) through B's top and bottom caps.
    expectNear(c->point, {1, 0.2f, 0});
    expectNear(c->normal, {0, 1, 0});
    expectNear(c->next->point, {1, -0.2f, 0});
    expectNear(c->next->normal, {0, -1, 0});
}

TEST(Cylinders, StackedEndToEndTouchOnlyWithinTheSumOfRadii)
{
    Scene s;
    s.cylinder({0, 0, 0});
    PropBody* b = s.cylinder({0, 1.8f, 0});
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 1);  // B's bottom point inside A's length
    b->position = {0, 2.5f, 0};
    placeAt(b, b->position);
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 1, 0), 0);
    EXPECT_EQ(s.list().count, 0);
}

TEST(Cylinders, AGeneratorInsideTheInfiniteCylinderBeyondTheCapsStillTouches)
{
    // The kept approximation: step 2.4 checks no axial limit.
    Scene s;
    s.cylinder({0, 0, 0});
    s.cylinder({0, 5, 0.5f}, {1, 0, 0}, 0.2f, 1.0f);
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 1);
}

TEST(CylinderBoxTree, BothOrdersGiveTheSamePointsWithOppositeNormals)
{
    Scene s;
    s.cylinder({1.5f, 0, 0});
    s.boxTree({0, 0, 0});
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 1);
    EXPECT_EQ(s.list().count, 0);
    ASSERT_EQ(collidePropProp(s.env.get(), 0, 1, 1, 0), 1);
    std::vector<EnvContact> forCylinder;
    for (const EnvContact* c = s.list().first; c; c = c->next) forCylinder.push_back(*c);
    ASSERT_FALSE(forCylinder.empty());
    clearEnvContactList(&s.list());
    ASSERT_EQ(collidePropProp(s.env.get(), 1, 0, 1, 0), 1);
    ASSERT_EQ(s.list().count, static_cast<int>(forCylinder.size()));
    const EnvContact* c = s.list().first;
    for (const EnvContact& f : forCylinder) {
        EXPECT_EQ(f.other, 1);
        EXPECT_EQ(c->other, 0);  // the tree body's contacts name the cylinder
        expectNear(c->point, f.point);
        expectNear(c->normal, {-f.normal.x, -f.normal.y, -f.normal.z});
        // Every contact pushes the cylinder away from the box (+x) or along its caps.
        EXPECT_GE(f.normal.x, -1e-5f);
        c = c->next;
    }
    // Out of reach along x: the separating axes reject it.
    s.env->bodies[0]->position = {2.1f, 0, 0};
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 0);
}

TEST(CylinderBoxTree, ACylinderWithATreeOfItsOwnIsTestedByTheRoots)
{
    Scene s;
    PropBody* c = s.cylinder({1.5f, 0, 0});
    s.boxTree({0, 0, 0});
    c->boxTree = new BoxTreeNode{};
    *c->boxTree = *s.env->bodies[1]->boxTree;  // a cube of half extent 1 about the cylinder
    EXPECT_EQ(collideCylinderBoxNode(s.env.get(), 0, 1, s.env->bodies[1]->boxTree, 0, 0),
              collideBoxTrees(s.env.get(), 0, 1, c->boxTree, s.env->bodies[1]->boxTree, 0, 0));
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 1);
}

TEST(Cylinders, BadCylindersTakePartInNoTest)
{
    Scene s;
    PropBody* c = s.cylinder({0, 0, 0});
    s.sphere({0.5f, 0, 0}, 0.5f);
    s.cylinder({0.5f, 0, 0});
    s.boxTree({0.5f, 0, 0});
    struct Row {
        const char* what;
        void (*spoil)(PropBody*);
    };
    const std::vector<Row> rows = {
        {"zero axis",
         [](PropBody* b) {
             b->cylinderAxis = {0, 0, 0};
         }},
        {"nan radius", [](PropBody* b) { b->radius = NAN; }},
        {"infinite length", [](PropBody* b) { b->cylinderLength = INFINITY; }},
        {"nan position", [](PropBody* b) { b->position.y = NAN; }},
    };
    for (const Row& row : rows) {
        const PropBody saved = *c;
        row.spoil(c);
        for (int other : {1, 2, 3}) {
            EXPECT_EQ(collidePropProp(s.env.get(), 0, other, 1, 0), 0) << row.what << " " << other;
            EXPECT_EQ(collidePropProp(s.env.get(), other, 0, 1, 0), 0) << row.what << " " << other;
        }
        *c = saved;
    }
    EXPECT_EQ(s.list().count, 0);
    EXPECT_EQ(collidePropProp(s.env.get(), 0, 1, 0, 0), 1);  // restored, it touches again
}

TEST(Cylinders, ClosestPointOnLineIsTheFootOfThePerpendicular)
{
    expectNear(closestPointOnLine({3, 4, 5}, {1, 0, 0}, {0, 2, 0}), {1, 4, 0});
    expectNear(closestPointOnLine({3, 4, 5}, {1, 0, 0}, {0, 0, 0}), {1, 0, 0});  // no line: its point
}

}  // namespace
