// Link lists: the seven kinds, the world anchor, the body table and the row
// layout, and the link solver's systems (fixed link, relaxation, rest
// accounting, angle limits) with a pendulum beside ODE's ball joint.
#include "physics/env_links.h"

#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <vector>

#include "physics/body_motion.h"
#include "physics/env_step.h"
#include "physics/link_solver.h"
#include "physics_fixtures.h"

namespace {

using physicstest::Bodies;
using physicstest::makeEnv;

PropBody* sphereAt(Bodies& bodies, Vector3 p, float radius = 0.5f, float mass = 1.0f)
{
    PropBody* b = bodies.add(kShapeSphere, p, radius);
    setPropMass(b, mass);
    computePropInertia(b);
    refreshPropFrames(b);
    return b;
}

TEST(EnvLinks, RowOffsetsOfJointPivotAndStaticSpring)
{
    auto env = makeEnv();
    Bodies bodies;
    PropBody* a = sphereAt(bodies, {0, 0, 0});
    PropBody* b = sphereAt(bodies, {2, 0, 0});
    const Vector3 x = {1, 0, 0}, z = {0, 0, 0};
    EnvLink* head = newLinkListJoint(env.get(), a, b, x, z);
    ASSERT_NE(head, nullptr);
    appendLinkPivot(head, a, b, x, z, x, x);
    appendLinkStaticSpring(head->next, {5, 0, 0}, b, {0, 0.5f, 0}, 2.0f);  // through a later link
    EXPECT_EQ(prepareLinkList(head), 14);
    EXPECT_EQ(head->linkCount, 3);
    ASSERT_NE(head->rowOffsets, nullptr);
    EXPECT_EQ(head->rowOffsets[0], 0);
    EXPECT_EQ(head->rowOffsets[1], 4);
    EXPECT_EQ(head->rowOffsets[2], 10);
    EXPECT_EQ(head->rowCounts[2], 4);
    EXPECT_EQ(head->totalRows, 14);
    // a, b, then the world anchor of the static spring.
    EXPECT_EQ(head->bodyCount, 3);
    EXPECT_EQ(head->bodies[2], &worldAnchorBody);
    EXPECT_EQ(head->next->next->restLength, 0.5f);  // the anchor's length, not the distance
    EXPECT_EQ(a->linked, 1);
    EXPECT_EQ(b->linked, 1);
    EXPECT_EQ(env->linkListCount, 1);
}

TEST(EnvLinks, SpringRestLengthAndAnchorDirections)
{
    auto env = makeEnv();
    Bodies bodies;
    PropBody* a = sphereAt(bodies, {0, 0, 0});
    PropBody* b = sphereAt(bodies, {2, 0, 0});
    EnvLink* s = newLinkListSpring(env.get(), a, b, {0, 3, 0}, {0, 0, 0}, 4.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->restLength, 2.0f);
    EXPECT_EQ(s->stiffness, 4.0f);
    EXPECT_EQ(s->anchorLengthA, 3.0f);
    ASSERT_EQ(a->linkDirectionCount, 1);
    EXPECT_EQ(a->linkDirections[0].y, 1.0f);
    ASSERT_EQ(b->linkDirectionCount, 1);
    EXPECT_EQ(b->linkDirections[0].x, 0.0f);  // a zero anchor is recorded as zero
    // A joint and a ball between the same bodies share their table entries.
    appendLinkBall(s, a, b, {0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(collectLinkBodies(s), 2);
}

TEST(EnvLinks, FixedLinksGiveTheAnchorAnEntryEachAndTheTableGrows)
{
    auto env = makeEnv();
    Bodies bodies;
    std::vector<PropBody*> chain;
    for (int i = 0; i < 17; i++) chain.push_back(sphereAt(bodies, {float(i), 0, 0}));
    EnvLink* head = newLinkListJoint(env.get(), chain[0], chain[1], {0, 0, 0}, {0, 0, 0});
    for (int i = 0; i < 17; i++) appendLinkFixed(head, {float(i), -1, 0}, chain[i], {0, 0, 0});
    // 17 bodies and 17 anchor entries: more than the table's first 32.
    EXPECT_EQ(collectLinkBodies(head), 34);
    EXPECT_EQ(worldAnchorBody.isStatic, 1);
    for (int i = 0; i < 17; i++) EXPECT_EQ(chain[i]->linked, 1);
    // Directions stop at 32 per body.
    for (int i = 0; i < 40; i++) appendLinkFixed(head, {0, 0, 0}, chain[0], {1, 0, 0});
    EXPECT_EQ(chain[0]->linkDirectionCount, 32);
}

TEST(EnvLinks, AFullListTableRefusesANewList)
{
    auto env = makeEnv();
    Bodies bodies;
    PropBody* a = sphereAt(bodies, {0, 0, 0});
    env->linkListCount = kEnvMaxLinkLists;
    EXPECT_EQ(newLinkListFixed(env.get(), {0, 0, 0}, a, {0, 0, 0}), nullptr);
    env->linkListCount = 0;
    EXPECT_EQ(newLinkListJoint(env.get(), a, nullptr, {0, 0, 0}, {0, 0, 0}), nullptr);
}

// One dynamic body held by one fixed link: the position solve closes the
// gap to first order (position change plus rotation change across the
// anchor).
TEST(LinkSolver, FixedLinkClosesItsGapToFirstOrder)
{
    auto env = makeEnv();
    Bodies bodies;
    PropBody* a = sphereAt(bodies, {0, 0, 0}, 0.5f, 2.0f);
    const Vector3 anchor = {1, 0, 0};
    const Vector3 world = {1.02f, 0.03f, -0.01f};
    EnvLink* head = newLinkListFixed(env.get(), world, a, anchor);
    prepareLinkList(head);
    EXPECT_EQ(head->totalRows + 6 * head->bodyCount, 16);
    solveEnvLinks(env.get(), 0, 0.0035f, 0.0035f);
    // Small-angle rotation from the quaternion's vector part.
    const Vector3 theta = {2 * a->orientation.x, 2 * a->orientation.y, 2 * a->orientation.z};
    const Vector3 dx = a->position;
    const Vector3 closed = {dx.x + (theta.y * anchor.z - theta.z * anchor.y),
                            dx.y + (theta.z * anchor.x - theta.x * anchor.z),
                            dx.z + (theta.x * anchor.y - theta.y * anchor.x)};
    EXPECT_NEAR(closed.x, world.x - anchor.x, 1e-4);
    EXPECT_NEAR(closed.y, world.y - anchor.y, 1e-4);
    EXPECT_NEAR(closed.z, world.z - anchor.z, 1e-4);
}

TEST(LinkSolver, RelaxationMovesEachBodyAThirtiethOfTheGapPerPass)
{
    auto env = makeEnv();
    Bodies bodies;
    PropBody* a = sphereAt(bodies, {0, 0, 0});
    PropBody* b = sphereAt(bodies, {1.3f, 0, 0});
    EnvLink* head = newLinkListBall(env.get(), a, b, {0, 0, 0}, {0, 0, 0});
    head->relaxPositions = 1;
    head->relaxDistance = 1.0f;
    a->restCounter = b->restCounter = 5;
    prepareLinkList(head);
    solveEnvLinks(env.get(), 0, 0.0035f, 0.0035f);
    // 0.3 / 3.0 x 0.1 = 0.01 in the first pass; each pass keeps 14/15 of the gap.
    const double gap = 0.3 * std::pow(14.0 / 15.0, 16);
    EXPECT_NEAR(b->position.x - a->position.x, 1.0 + gap, 2e-5);
    EXPECT_NEAR(a->position.x, -(b->position.x - 1.3f), 1e-6);
    // Slow bodies count towards rest.
    EXPECT_EQ(a->restCounter, 4);
}

TEST(LinkSolver, CoincidentCentresAndAnOpposedAngleLimitStayFinite)
{
    auto env = makeEnv();
    Bodies bodies;
    PropBody* a = sphereAt(bodies, {0, 0, 0});
    PropBody* b = sphereAt(bodies, {0, 0, 0});
    a->angularVelocity = {0, 0, 1};
    EnvLink* head = newLinkListJoint(env.get(), a, b, {1, 0, 0}, {1, 0, 0});
    head->angleLimit = 0.19634955f;  // the anchors point the same way: theta = pi
    EnvLink* relax = newLinkListBall(env.get(), a, b, {0, 0, 0}, {0, 0, 0});
    relax->relaxPositions = 1;
    relax->relaxDistance = 1.0f;
    prepareLinkList(head);
    prepareLinkList(relax);
    solveEnvLinks(env.get(), 0, 0.0035f, 0.0035f);
    solveEnvLinks(env.get(), 1, 0.0035f, 0.0035f);
    for (const PropBody* p : {a, b}) {
        EXPECT_TRUE(std::isfinite(p->position.x) && std::isfinite(p->position.y) && std::isfinite(p->position.z));
        EXPECT_TRUE(std::isfinite(p->spinAxis.x) && std::isfinite(p->orientation.s));
    }
}

TEST(LinkSolver, AngleLimitTurnsTheSpinAxisBack)
{
    auto env = makeEnv();
    Bodies bodies;
    PropBody* a = sphereAt(bodies, {0, 0, 0});
    PropBody* b = sphereAt(bodies, {2, 0, 0});
    // Anchor A along x, anchor B along y: pi / 2 between A and -B; the axis
    // is (B x A) / |B x A| = -z.
    EnvLink* head = newLinkListJoint(env.get(), a, b, {1, 0, 0}, {0, 1, 0});
    head->angleLimit = 0.5f;
    prepareLinkList(head);
    solveEnvLinks(env.get(), 0, 0.0035f, 0.0035f);
    EXPECT_NEAR(a->spinAxis.z, 1.5707964f - 0.5f, 1e-6);
    EXPECT_EQ(b->spinAxis.z, 0.0f);
}

// Period of a pendulum of length 1 hung by a fixed link, over several
// swings, within 2 % of 2 pi sqrt(L / g) and of ODE's ball joint.
double odePendulumPeriod(double length, double angle)
{
    dInitODE();
    dWorldID world = dWorldCreate();
    dWorldSetGravity(world, 0, -9.81, 0);
    dBodyID body = dBodyCreate(world);
    dMass mass;
    dMassSetSphereTotal(&mass, 1.0, 0.05);
    dBodySetMass(body, &mass);
    dBodySetPosition(body, length * std::sin(angle), -length * std::cos(angle), 0);
    dJointID joint = dJointCreateBall(world, nullptr);
    dJointAttach(joint, body, nullptr);
    dJointSetBallAnchor(joint, 0, 0, 0);
    const double h = 0.001;
    double last = dBodyGetPosition(body)[0], firstCross = -1, period = -1;
    int crossings = 0;
    for (int i = 0; i < 20000 && crossings < 5; i++) {
        dWorldStep(world, h);
        const double x = dBodyGetPosition(body)[0];
        if ((last > 0) != (x > 0)) {
            const double t = (i + last / (last - x)) * h;
            if (crossings == 0) firstCross = t;
            crossings++;
            if (crossings == 5) period = (t - firstCross) / 2.0;
        }
        last = x;
    }
    dWorldDestroy(world);
    dCloseODE();
    return period;
}

TEST(LinkSolver, PendulumPeriodMatchesTheSmallAngleFormulaAndOde)
{
    auto env = makeEnv();
    Bodies bodies;
    const double length = 1.0, angle = 0.1;
    PropBody* bob = sphereAt(bodies, {float(length * std::sin(angle)), float(length * std::cos(angle)), 0}, 0.05f);
    ASSERT_EQ(addPropToEnvDefault(env.get(), bob), 0);
    bob->restCounter = 1000000;
    // The step's impulse pass replaces the force the last sub-iteration left
    // (gravity) unless the body accumulates: without that the first of the
    // ten sub-iterations of every step would run without gravity.
    bob->accumulateImpulse = 1;
    env->staticRestIterations = -1;
    env->iterations = 10;
    // The anchor is the bob's offset to the hanging point (+y is down).
    EnvLink* head = newLinkListFixed(env.get(), {0, 0, 0}, bob, {-bob->position.x, -bob->position.y, 0});
    ASSERT_NE(head, nullptr);
    const float stepTime = 0.01f;
    env->stepTime = stepTime;
    double last = bob->position.x, firstCross = -1, period = -1;
    int crossings = 0;
    for (int i = 0; i < 3000 && crossings < 5; i++) {
        stepEnvPhysic(env.get());
        const double x = bob->position.x;
        if ((last > 0) != (x > 0)) {
            const double t = (i + last / (last - x)) * stepTime;
            if (crossings == 0) firstCross = t;
            crossings++;
            if (crossings == 5) period = (t - firstCross) / 2.0;
        }
        last = x;
    }
    const double expected = 2.0 * M_PI * std::sqrt(length / 9.81);
    const double ode = odePendulumPeriod(length, angle);
    ASSERT_GT(period, 0.0);
    EXPECT_NEAR(period, expected, 0.02 * expected);
    EXPECT_NEAR(ode, expected, 0.02 * expected);
    EXPECT_NEAR(period, ode, 0.02 * ode);
    // The link holds the length.
    EXPECT_NEAR(std::sqrt(bob->position.x * bob->position.x + bob->position.y * bob->position.y), length, 0.01);
}

}  // namespace
