// The environment step and its collision phase: the integrator against a
// reference loop, the broad phase, the height order, springs, rest and
// wake, the topHeight skip, impulses and reports on a plane, water, the
// pull-back, the guards against a zero step, and a sphere that drops onto a
// plane, bounces and comes to rest on it.
#include "physics/env_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "env_mesh_fixtures.h"
#include "physics/body_motion.h"
#include "physics/env_collision_phase.h"
#include "physics/env_links.h"
#include "physics/pair_geometry.h"
#include "physics/physics_settings.h"
#include "physics_fixtures.h"

namespace {

using physicstest::Bodies;
using physicstest::makeEnv;

struct StepTest : ::testing::Test {
    physicstest::EnvPtr env = makeEnv();
    Bodies bodies;
    void SetUp() override
    {
        resetPhysicsSettings();
        clearEnvPhysic(env.get());
        env->iterations = 10;
        env->stepTime = 0.035f;
        env->staticRestIterations = 1;
        env->reportCollisions = 1;
    }
    PropBody* sphere(Vector3 p, float radius = 0.5f, float mass = 1.0f)
    {
        PropBody* b = bodies.add(kShapeSphere, p, radius);
        setPropMass(b, mass);
        setPropRestitution(b, 0.5f);
        computePropInertia(b);
        refreshPropFrames(b);
        addPropToEnvDefault(env.get(), b);
        return b;
    }
    bool finiteBody(const PropBody* b)
    {
        return std::isfinite(b->position.x) && std::isfinite(b->position.y) && std::isfinite(b->velocity.y) &&
               std::isfinite(b->orientation.s) && std::isfinite(b->angularVelocity.x);
    }
};

TEST_F(StepTest, FreeFallEqualsTheReferenceIntegratorBitForBit)
{
    PropBody* b = sphere({0, -5, 0});
    b->velocity = {0.25f, 1.0f, 0.0f};
    float px = 0.0f, py = -5.0f, vx = 0.25f, vy = 1.0f, fy = 0.0f;
    const float h = 0.035f / 10.0f;
    for (int step = 0; step < 20; step++) {
        stepEnvPhysic(env.get());
        fy = 0.0f;  // the impulse pass replaces the force with 1/h x the impulse (0)
        for (int it = 0; it < 10; it++) {
            px = px + h * vx;
            py = py + h * vy;
            vy = vy + fy * (1.0f * h);
            fy = 9.81f * 1.0f;
        }
        ASSERT_EQ(std::memcmp(&b->position.x, &px, 4), 0) << step;
        ASSERT_EQ(std::memcmp(&b->position.y, &py, 4), 0) << step;
        ASSERT_EQ(std::memcmp(&b->velocity.y, &vy, 4), 0) << step;
        ASSERT_EQ(b->velocity.x, vx);
    }
    EXPECT_EQ(env->subStepTime, 0.0035f);
    EXPECT_EQ(env->subIterations, 10);
    EXPECT_EQ(env->topHeight, 20.0f);  // no static mesh
    // The matrices the renderer reads follow.
    EXPECT_EQ(b->propWorldMatrix.m[13], b->position.y);
}

// A force the script gave (mass x (100, 0, 0) on a body of mass 2) acts in
// the next step's first sub-iteration in place of gravity, which the forces
// phase puts back for the other nine; a second step has gravity only. The
// reference loop integrates as the free fall above.
TEST_F(StepTest, AForceTheScriptGaveActsInTheNextStepsFirstSubIteration)
{
    PropBody* b = sphere({0, -5, 0}, 0.5f, 2.0f);
    b->restCounter = 5;
    b->force = {200.0f, 0.0f, 0.0f};
    b->impulsePoint = b->position;  // no arm: no torque
    b->scriptForceSet = 1;
    float px = 0.0f, py = -5.0f, vx = 0.0f, vy = 0.0f, fx = 200.0f, fy = 0.0f;
    const float h = 0.035f / 10.0f;
    for (int step = 0; step < 2; step++) {
        stepEnvPhysic(env.get());
        for (int it = 0; it < 10; it++) {
            px = px + h * vx;
            py = py + h * vy;
            vx = vx + fx * (0.5f * h);
            vy = vy + fy * (0.5f * h);
            fx = 0.0f;
            fy = 9.81f * 2.0f;
        }
        fy = 0.0f;  // no force given: the impulse pass leaves 1/h x the impulse (0)
        ASSERT_EQ(std::memcmp(&b->position.x, &px, 4), 0) << step;
        ASSERT_EQ(std::memcmp(&b->velocity.x, &vx, 4), 0) << step;
        ASSERT_EQ(std::memcmp(&b->position.y, &py, 4), 0) << step;
        ASSERT_EQ(std::memcmp(&b->velocity.y, &vy, 4), 0) << step;
        EXPECT_EQ(b->scriptForceSet, 0);
    }
    EXPECT_FLOAT_EQ(vx, 100.0f * h);  // 200 x (1/2) x h, once
    EXPECT_EQ(b->angularVelocity.z, 0.0f);
}

// Given at a point off the centre (setPropForce), the force turns the body
// too: torque = arm x force, here (0, 1, 0) x (200, 0, 0) = (0, 0, -200),
// through the sphere's inverse inertia for one sub-iteration.
TEST_F(StepTest, AForceGivenOffTheCentreTurnsTheBody)
{
    PropBody* b = sphere({0, -5, 0}, 0.5f, 2.0f);
    b->restCounter = 5;
    b->force = {200.0f, 0.0f, 0.0f};
    b->impulsePoint = {0.0f, -4.0f, 0.0f};
    b->scriptForceSet = 1;
    const float h = 0.035f / 10.0f;
    const float inverseInertia = b->inverseInertia.m[10];
    ASSERT_GT(inverseInertia, 0.0f);
    stepEnvPhysic(env.get());
    EXPECT_NEAR(b->angularVelocity.z, -200.0f * inverseInertia * h, 1e-4f);
    EXPECT_NEAR(b->angularVelocity.x, 0.0f, 1e-6f);
    EXPECT_NEAR(b->angularVelocity.y, 0.0f, 1e-6f);
}

TEST_F(StepTest, BroadPhaseTestsEachAxisStrictly)
{
    struct Case {
        float radius;
        unsigned char near;
    };
    for (const Case c : {Case{0.2f, 0}, Case{0.3f, 1}}) {
        clearEnvPhysic(env.get());
        sphere({0, 0, 0}, c.radius);
        sphere({0.5f, 0, 0}, c.radius);
        stepEnvPhysic(env.get());
        EXPECT_EQ(env->nearPairs[0][1], c.near) << c.radius;
        EXPECT_EQ(env->nearPairs[1][0], c.near) << c.radius;
        EXPECT_EQ(env->nearPairs[0][0], 1);
    }
}

TEST_F(StepTest, HeightOrderIsTheExchangeSortLargestYFirst)
{
    const float keys[4] = {3, 5, 5, 1};
    for (int i = 0; i < 4; i++) sphere({float(i) * 10.0f, keys[i], 0}, 0.1f);
    stepEnvPhysic(env.get());
    const int32_t order[4] = {1, 2, 0, 3};
    for (int i = 0; i < 4; i++) EXPECT_EQ(env->heightOrder[i].body, order[i]) << i;
}

TEST_F(StepTest, SpringsPullWithTheirFactors)
{
    env->subIterations = 10;
    PropBody* a = sphere({1.1f, 0, 0}, 0.1f, 2.0f);
    newLinkListStaticSpring(env.get(), {0, 0, 0}, a, {0, 1, 0}, 1.0f);  // rest length 1: stretch 0.1
    PropBody* c = sphere({0, 5, 0}, 0.1f, 2.0f);
    PropBody* d = sphere({2, 5, 0}, 0.1f, 2.0f);
    newLinkListSpring(env.get(), c, d, {0, 0, 0}, {0, 0, 0}, 1.0f);  // rest length 2
    d->position.x = 2.1f;
    a->force = c->force = d->force = {0, 0, 0};
    applyLinkSprings(env.get());
    EXPECT_NEAR(a->force.x, -3.0f, 1e-5);
    EXPECT_NEAR(c->force.x, 20.0f, 1e-4);
    EXPECT_NEAR(d->force.x, -20.0f, 1e-4);
    EXPECT_NEAR(env->linkLists[0]->stretch, 0.1f, 1e-6);
}

TEST_F(StepTest, ASlowBodyComesToRestWithoutGravity)
{
    PropBody* b = sphere({0, 0, 0});
    b->velocity = {0.01f, 0, 0};
    b->restCounter = 0;
    stepEnvPhysic(env.get());
    EXPECT_EQ(b->resting, 1);
    EXPECT_EQ(b->velocity.x, 0.0f);
    EXPECT_EQ(b->force.y, 0.0f);
    EXPECT_EQ(b->position.y, 0.0f);
}

TEST_F(StepTest, AMovingBodyWakesARestingOneWithCounterPlusOne)
{
    env->iterations = 1;
    env->staticRestIterations = 3;
    PropBody* resting = sphere({0, 0, 0});
    resting->resting = 1;
    PropBody* mover = sphere({0.9f, 0, 0});
    mover->velocity = {-1.0f, 0, 0};
    mover->restCounter = 5;
    stepEnvPhysic(env.get());
    EXPECT_EQ(resting->resting, 0);
    EXPECT_EQ(resting->restCounter, 4);
    EXPECT_GT(resting->force.y, 0.0f);  // awake again: gravity
}

TEST_F(StepTest, BodiesAtOrBelowTopHeightAreNotCollided)
{
    // No static mesh: topHeight is 20.
    for (const float y : {5.0f, 20.0f, 25.0f}) {
        clearEnvPhysic(env.get());
        clearCollisionReports(env.get());
        PropBody* b = sphere({0, y, 0});
        b->velocity = {0, 1, 0};
        b->restCounter = 10;
        ASSERT_EQ(addEnvPlane(env.get(), 0, -1, 0, y + 0.45f, 0.5f, 0.0f), 0);  // penetrated by 0.05
        stepEnvPhysic(env.get());
        EXPECT_EQ(env->collisionReports.count > 0, y < 20.0f) << y;
    }
}

TEST_F(StepTest, ABallOntoAPlaneGetsTheImpulseAndItsReport)
{
    struct Case {
        float speed;
        unsigned char flags;
    };
    for (const Case c : {Case{2.0f, 1}, Case{0.05f, 5}}) {
        clearEnvPhysic(env.get());
        clearCollisionReports(env.get());
        PropBody* b = sphere({0, 0, 0}, 1.0f);
        ASSERT_EQ(addEnvPlane(env.get(), 0, -1, 0, 0.99f, 0.5f, 0.0f), 0);  // the floor at y = 0.99
        b->velocity = {0, c.speed, 0};
        env->subStepTime = 0.0035f;
        env->heightOrder[0] = {0.0f, 0};
        collidePropAll(env.get(), 0, 0);
        ASSERT_EQ(env->collisionReports.count, 1) << c.speed;
        const EnvCollisionReport* r = env->collisionReports.first;
        EXPECT_EQ(r->kind, 2);
        EXPECT_EQ(r->flags, c.flags);
        EXPECT_EQ(r->speed, -c.speed);
        EXPECT_EQ(r->other, 0);
        // j = (1 + 0.5) x speed with the whole impulse along the normal (0, -1, 0).
        EXPECT_NEAR(b->force.y, -1.5f * c.speed / 0.0035f, 1e-2);
        EXPECT_EQ(int(b->contactScore), 1);
    }
}

TEST_F(StepTest, WaterPlaneLiftsAndDamps)
{
    PropBody* b = sphere({0, 0, 0}, 2.0f);
    b->boxTree = physicstest::boxNode(0, {0, 0, 0}, {1, 1, 1});
    ASSERT_EQ(addEnvWaterPlane(env.get(), 0, -1, 0, 0.5f, 5.0f, 0.0f), 0);  // value 0.5 at the body
    b->velocity = {1, 0, 0};
    env->subStepTime = 0.0035f;
    env->heightOrder[0] = {0.0f, 0};
    collidePropAll(env.get(), 0, 0);
    EXPECT_FLOAT_EQ(b->force.y, -(1.0f * 0.5f * 4.0f) / 0.0035f);
    EXPECT_FLOAT_EQ(b->velocity.x, 0.99525f);
}

TEST_F(StepTest, WaterMeshPushesAlongTheFaceItFindsAboveOrBelow)
{
    PropBody* b = sphere({0.5f, 0.5f, 0.5f}, 2.0f);
    b->boxTree = physicstest::boxNode(0, {0, 0, 0}, {1, 1, 1});
    meshtest::ObjectPtr water = physicstest::ground(2.0f);
    ASSERT_NE(addEnvMesh(env.get(), water.get(), -5.0f, 0.0f, 1), nullptr);
    b->velocity = {1, 0, 0};
    env->subStepTime = 0.0035f;
    env->heightOrder[0] = {0.5f, 0};
    collidePropAll(env.get(), 0, 0);
    // 0.5 under the surface: depth 0.5 x |n.y|, area 1, along the face normal.
    const float ny = water->faces[0].worldNormal.y;
    EXPECT_FLOAT_EQ(std::fabs(ny), 1.0f);
    EXPECT_NEAR(b->force.y, ny * 0.5f / 0.0035f, 1e-2);
    EXPECT_FLOAT_EQ(b->velocity.x, 0.99525f);
    EXPECT_EQ(env->collisionReports.count, 0);  // water makes no report
    clearEnvPhysic(env.get());
}

TEST_F(StepTest, PullBackWithoutPredictedMotionKeepsSevenTenths)
{
    PropBody* b = sphere({0, 0, 0});
    PropBody* support = sphere({0, 3, 0});
    b->savedPosition = b->predictedPosition = {0, 0, 0};
    b->displacement = {0, 1, 0};
    b->position = {0, 1, 0};
    b->supportBody = support;
    b->contactScore = 2.0f;
    collidePropEnv(env.get(), 0, 0);
    EXPECT_FLOAT_EQ(b->position.y, 0.7f);
}

TEST_F(StepTest, ZeroStepTimeAndNegativeIterationsLeaveEveryValueFinite)
{
    PropBody* b = sphere({0, 0, 0});
    b->velocity = {0, 1, 0};
    b->appliedImpulse = {1, 0, 0};
    env->stepTime = 0.0f;
    stepEnvPhysic(env.get());
    EXPECT_TRUE(finiteBody(b));
    EXPECT_EQ(b->position.y, 0.0f);  // a paused step moves nothing
    env->stepTime = NAN;
    stepEnvPhysic(env.get());
    EXPECT_TRUE(finiteBody(b));
    env->stepTime = 0.035f;
    env->iterations = -3;
    stepEnvPhysic(env.get());
    EXPECT_EQ(env->subIterations, 1);
    EXPECT_TRUE(finiteBody(b));
    EXPECT_GT(b->position.y, 0.0f);
}

TEST_F(StepTest, TheStepLeavesTheGlobalEnvelopeAlone)
{
    collisionEnvelope = 0.25f;
    sphere({0, 0, 0});
    sphere({0.5f, 0, 0});
    stepEnvPhysic(env.get());
    EXPECT_EQ(collisionEnvelope, 0.25f);
    EXPECT_EQ(env->stepRunning, 0);
    collisionEnvelope = 0.0f;
}

// A sphere over a floor plane (y down: the floor is below at larger y)
// falls, bounces, never passes the plane and ends resting on it.
TEST_F(StepTest, ADroppedSphereBouncesAndRestsOnThePlane)
{
    PropBody* b = sphere({0, 0, 0}, 0.5f);
    b->restCounter = 10;
    ASSERT_EQ(addEnvPlane(env.get(), 0, -1, 0, 3.0f, 0.5f, 0.3f), 0);  // floor at y = 3
    bool wentUp = false;
    float lastY = b->position.y;
    for (int step = 0; step < 1500; step++) {
        stepEnvPhysic(env.get());
        ASSERT_TRUE(finiteBody(b));
        ASSERT_LE(b->position.y, 3.0f - 0.5f + 0.05f) << step;  // never through the floor
        if (b->position.y < lastY - 1e-4f && step > 10) wentUp = true;
        lastY = b->position.y;
    }
    EXPECT_TRUE(wentUp);
    EXPECT_EQ(b->resting, 1);
    EXPECT_NEAR(b->position.y, 2.5f, 0.05f);
}

// The collision passes walk the step's near lists in place of the pair
// table's rows: for a settled pile of boxes, one contact pass and one rest
// pass over the lists leave every force, torque, wake mark and pair mark
// bit for bit as the row scan does, and the lists hold exactly each body's
// near bodies, in height order for the contact pass.
TEST_F(StepTest, NearListsVisitWhatThePairRowsName)
{
    ASSERT_EQ(addEnvPlane(env.get(), 0, -1, 0, 3.0f, 0.5f, 0.3f), 0);
    for (int i = 0; i < 27; i++) {
        PropBody* b = bodies.add(
            kShapeBox,
            {1.1f * float(i % 3) + 0.05f * float(i % 2), 2.4f - 1.05f * float(i / 9), 1.1f * float((i / 3) % 3)},
            0.8660254f);
        b->boxAxes[0] = {1, 0, 0};
        b->boxAxes[1] = {0, 1, 0};
        b->boxAxes[2] = {0, 0, 1};
        b->boxHalfExtents = {0.5f, 0.5f, 0.5f};
        setPropRestitution(b, 0.3f);
        computePropInertia(b);
        b->restCounter = 10;
        refreshPropFrames(b);
        addPropToEnvDefault(env.get(), b);
    }
    for (int step = 0; step < 12; step++) stepEnvPhysic(env.get());
    EXPECT_EQ(env->nearListsReady, 0);  // dropped when the step ends
    const int n = env->bodyCount;
    ASSERT_EQ(n, 27);
    // The table and order the lists are made from, as the next step makes them.
    for (int i = 0; i < n; i++) {
        env->bodies[i]->predictedPosition = env->bodies[i]->position;
        for (int j = 0; j < n; j++) {
            const Vector3 d = pairgeom::sub(env->bodies[i]->position, env->bodies[j]->position);
            env->nearPairs[i][j] = std::fabs(d.x) < 1.8f && std::fabs(d.y) < 1.8f && std::fabs(d.z) < 1.8f;
        }
        env->heightOrder[i] = {float(i), (i * 7) % n};  // any permutation
    }
    env->stepRunning = 1;
    env->subStepTime = 0.0035f;
    env->topHeight = 20.0f;
    struct Outcome {
        std::vector<Vector3> force, torque;
        std::vector<unsigned char> touched, linked;
        int reports = 0;
    };
    std::vector<PropBody> saved;
    for (int i = 0; i < n; i++) saved.push_back(*env->bodies[i]);
    auto pass = [&](bool lists) {
        for (int i = 0; i < n; i++) *env->bodies[i] = saved[i];
        for (int i = 0; i < n; i++) std::memset(env->linkedPairs[i], 0, size_t(n));
        clearCollisionReports(env.get());
        env->nearListsReady = 0;
        if (lists) buildNearLists(env.get());
        // Half the pile wakes, so the rest pass has movers and sleepers.
        for (int i = 0; i < n; i++) {
            env->bodies[i]->resting = i % 2;
            env->bodies[i]->restTouched = 0;
            env->bodies[i]->velocity = {0.0f, i % 2 ? 0.0f : 0.5f, 0.0f};
        }
        for (int i = 0; i < n; i++) collidePropRest(env.get(), i, 0);
        for (int k = 0; k < n; k++) collidePropAll(env.get(), env->heightOrder[k].body, 0);
        Outcome o;
        for (int i = 0; i < n; i++) {
            o.force.push_back(env->bodies[i]->force);
            o.torque.push_back(env->bodies[i]->torque);
            o.touched.push_back(env->bodies[i]->restTouched);
            for (int j = 0; j < n; j++) o.linked.push_back(env->linkedPairs[i][j]);
        }
        o.reports = env->collisionReports.count;
        return o;
    };
    const Outcome rows = pass(false);
    const Outcome lists = pass(true);
    ASSERT_EQ(env->nearListsReady, 1);
    int listed = 0;
    for (int i = 0; i < n; i++) {
        int lastRank = -1;
        for (int e = env->nearListStart[i]; e < env->nearListStart[i + 1]; e++) {
            const int j = env->nearBySlot[e];
            EXPECT_NE(j, i);
            EXPECT_EQ(env->nearPairs[i][j], 1);
            int rank = 0;
            while (env->heightOrder[rank].body != env->nearByHeight[e]) rank++;
            EXPECT_GT(rank, lastRank) << i;
            lastRank = rank;
            listed++;
        }
    }
    int named = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) named += i != j && env->nearPairs[i][j];
    EXPECT_EQ(listed, named);
    EXPECT_GT(rows.reports, 0);
    EXPECT_EQ(lists.reports, rows.reports);
    EXPECT_EQ(std::memcmp(lists.force.data(), rows.force.data(), sizeof(Vector3) * n), 0);
    EXPECT_EQ(std::memcmp(lists.torque.data(), rows.torque.data(), sizeof(Vector3) * n), 0);
    EXPECT_EQ(lists.touched, rows.touched);
    EXPECT_EQ(lists.linked, rows.linked);
    env->stepRunning = 0;
}

// Report nodes of one step are reused by the next, and a destroyed
// environment frees both its reports and its spare nodes (the leak checker
// of the sanitizer build watches this).
TEST_F(StepTest, ReportNodesAreReusedAcrossSteps)
{
    ASSERT_EQ(addEnvPlane(env.get(), 0, -1, 0, 3.0f, 0.5f, 0.3f), 0);
    PropBody* b = sphere({0, 2.4f, 0}, 0.5f);
    b->velocity = {0, 3.0f, 0};
    stepEnvPhysic(env.get());
    ASSERT_GT(env->collisionReports.count, 0);
    std::vector<const EnvCollisionReport*> first;
    for (const EnvCollisionReport* r = env->collisionReports.first; r; r = r->next) first.push_back(r);
    b->position = {0, 2.4f, 0};
    b->velocity = {0, 3.0f, 0};
    b->resting = 0;
    stepEnvPhysic(env.get());
    ASSERT_GT(env->collisionReports.count, 0);
    int reused = 0, walked = 0;
    for (const EnvCollisionReport* r = env->collisionReports.first; r; r = r->next, walked++) {
        reused += std::find(first.begin(), first.end(), r) != first.end();
        EXPECT_EQ(r->kind, 2);
    }
    EXPECT_EQ(walked, env->collisionReports.count);
    EXPECT_EQ(reused, std::min<int>(walked, int(first.size())));
    EXPECT_EQ(env->collisionReports.last->next, nullptr);
    physicstest::EnvPtr other(newEnvPhysic());
    other->reportCollisions = 1;
    for (int i = 0; i < 3; i++) appendCollisionReport(other.get(), 1, {0, 0, 0}, 0, 1, -1.0f);
    clearCollisionReports(other.get());
    appendCollisionReport(other.get(), 1, {0, 0, 0}, 0, 1, -1.0f);
    EXPECT_EQ(other->collisionReports.count, 1);
}

}  // namespace
