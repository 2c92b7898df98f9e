// The 2D step: no step before the iterations are set or for a broken time,
// the force acting once, resting contact and sleep, springs, the joint
// systems and the class collision rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "physics/world_2d.h"

namespace {

struct StepFixture : ::testing::Test {
    World2D* world = new World2D;
    StepFixture() { init2DWorld(world); }
    ~StepFixture() override
    {
        free2DWorld(world);
        delete world;
    }
    Body2D* floor(float y)
    {
        Body2D* s = static2DBody(world, add2DStaticBody(world));
        add2DSegment(s, -20, y, 20, y);
        return s;
    }
    Body2D* ball(float x, float y, float r)
    {
        Body2D* b = dynamic2DBody(world, add2DDynamicBall(world, r));
        set2DBodyPose(b, x, y, 0);
        return b;
    }
};

TEST_F(StepFixture, NothingMovesBeforeTheIterationsAreSet)
{
    world->gravity = 9.81f;
    Body2D* b = ball(0, 0, 0.5f);
    b->vx = 1.0f;
    step2DWorld(world, 0.035f);
    EXPECT_EQ(b->x, 0.0f);
    EXPECT_EQ(b->y, 0.0f);
    set2DIterations(world, 10);
    step2DWorld(world, 0.035f);
    EXPECT_GT(b->x, 0.0f);
    EXPECT_LT(b->y, 0.0f);
}

TEST_F(StepFixture, ABrokenTimeChangesNothing)
{
    world->gravity = 9.81f;
    set2DIterations(world, 10);
    floor(-1.0f);
    Body2D* b = ball(0, 0, 0.5f);
    b->vx = 1.0f;
    b->fx = 3.0f;
    for (float dt : {0.0f, -0.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        step2DWorld(world, dt);
        EXPECT_EQ(b->x, 0.0f);
        EXPECT_EQ(b->vx, 1.0f);
        EXPECT_EQ(b->fx, 3.0f);
        EXPECT_TRUE(std::isfinite(b->ax) && std::isfinite(b->ay));
    }
}

TEST_F(StepFixture, WithoutGravityAFreeBodyKeepsItsVelocity)
{
    set2DIterations(world, 5);
    Body2D* b = ball(0, 0, 0.5f);
    b->vx = 2.0f;
    for (int i = 0; i < 10; i++) step2DWorld(world, 0.1f);
    EXPECT_FLOAT_EQ(b->vx, 2.0f);
    EXPECT_NEAR(b->x, 2.0f, 1e-5);
    EXPECT_FALSE(b->asleep);
}

TEST_F(StepFixture, AForceActsAsForceOverDtInTheFirstSubStepOnly)
{
    set2DIterations(world, 4);
    Body2D* b = ball(0, 0, 0.5f);
    b->vx = 1.0f;  // awake and moving
    b->fx = 0.5f;
    step2DWorld(world, 0.2f);
    // One sub-step of h = 0.05 at acceleration 0.5 / 0.2 gives 0.125.
    EXPECT_NEAR(b->vx, 1.125f, 1e-6);
    EXPECT_EQ(b->fx, 0.0f);
    step2DWorld(world, 0.2f);
    EXPECT_NEAR(b->vx, 1.125f, 1e-6);
}

TEST_F(StepFixture, ABallDroppedOnASegmentComesToSleepAboveIt)
{
    world->gravity = 9.81f;
    set2DIterations(world, 10);
    Body2D* ground = floor(0.0f);
    Body2D* b = ball(0.3f, 2.0f, 0.5f);
    bool touched = false;
    int steps = 0;
    for (; steps < 2000 && !b->asleep; steps++) {
        step2DWorld(world, 0.035f);
        touched |= b->touchedStatic != 0;
        ASSERT_GT(b->y, 0.0f) << "fell through at step " << steps;
    }
    EXPECT_TRUE(b->asleep);
    EXPECT_TRUE(touched);
    EXPECT_GT(b->y, 0.3f);
    EXPECT_LT(b->y, 0.55f);
    EXPECT_EQ(b->vx, 0.0f);
    float restY = b->y;
    for (int i = 0; i < 50; i++) step2DWorld(world, 0.035f);
    EXPECT_EQ(b->y, restY);  // asleep bodies stay
    (void)ground;
}

TEST_F(StepFixture, ABoxOutlineDroppedOnASegmentRestsOnItsSide)
{
    world->gravity = 9.81f;
    set2DIterations(world, 10);
    floor(0.0f);
    Body2D* b = dynamic2DBody(world, add2DDynamicBody(world));
    add2DSegment(b, 0, 0, 1, 0);
    add2DSegment(b, 1, 0, 1, 1);
    add2DSegment(b, 1, 1, 0, 1);
    add2DSegment(b, 0, 1, 0, 0);
    center2DBody(b);
    set2DBodyPose(b, 0.3f, 2.0f, 0);
    for (int i = 0; i < 300 && !b->asleep; i++) {
        step2DWorld(world, 0.035f);
        ASSERT_GT(b->y, 0.3f) << "step " << i;
    }
    EXPECT_TRUE(b->asleep);
    EXPECT_NEAR(b->y, 0.5f, 0.05f);  // half its height above the segment
    EXPECT_NEAR(b->angle, 0.0f, 1e-3);
}

TEST_F(StepFixture, TouchFlagsAreClearedWhenNothingIsTouched)
{
    world->gravity = 9.81f;
    set2DIterations(world, 10);
    Body2D* b = ball(0, 0, 0.5f);
    b->touchedStatic = 1;
    b->touchedDynamic = 1;
    step2DWorld(world, 0.035f);
    EXPECT_EQ(b->touchedStatic, 0);
    EXPECT_EQ(b->touchedDynamic, 0);
}

// The joint system holds a spring's anchors together through the position
// error scaled by Kl x 0.05 / iterations, so a stretched spring is drawn
// back to its rest length without passing it and stays there.
TEST_F(StepFixture, AStretchedSpringReturnsToItsRestLength)
{
    set2DIterations(world, 10);
    Body2D* a = ball(0, 0, 0.2f);
    Body2D* b = ball(2, 0, 0.2f);
    ASSERT_EQ(add2DSpring(world, a, b, 1, 0, 0.5f), 0);
    b->x = 2.6f;  // stretched by 0.6 after the rest length was taken
    float last = 0.6f;
    for (int i = 0; i < 40; i++) {
        step2DWorld(world, 0.035f);
        float stretch = world->joints[0][0].stretch;
        EXPECT_LE(stretch, last + 1e-6f) << "step " << i;
        EXPECT_GE(stretch, -1e-5f);
        last = stretch;
    }
    EXPECT_NEAR(last, 0.0f, 1e-4);
    EXPECT_NEAR(b->x - a->x, 2.0f, 1e-4);
    EXPECT_NEAR(a->x + b->x, 2.6f, 1e-4);  // both ends move: the centre stays
    EXPECT_NEAR(a->y, 0.0f, 1e-5);
}

// Stiff springs stay numbers: at 10 (and 3) iterations a stiffness above
// 0.8 x iterations once made the position solve overshoot more every
// sub-step until the world was NaN. Every stiffness still returns the pair
// to its rest length with its centre where it was.
TEST_F(StepFixture, StiffSpringsSettleWithoutLeavingTheNumbers)
{
    struct Case {
        int iterations;
        float kl;
    };
    const Case cases[] = {{10, 8.5f}, {10, 25.0f}, {10, 100.0f}, {10, 1.0e4f}, {10, 1.0e8f}, {3, 25.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iterations << " iterations, stiffness " << c.kl);
        free2DWorld(world);
        init2DWorld(world);
        set2DIterations(world, c.iterations);
        Body2D* a = ball(0, 0, 0.2f);
        Body2D* b = ball(2, 0, 0.2f);
        ASSERT_EQ(add2DSpring(world, a, b, 1, 0, c.kl), 0);
        b->x = 2.6f;  // stretched by 0.6
        for (int i = 0; i < 200; i++) {
            step2DWorld(world, 0.035f);
            ASSERT_TRUE(std::isfinite(a->x) && std::isfinite(a->y) && std::isfinite(b->x) && std::isfinite(b->y) &&
                        std::isfinite(a->angle) && std::isfinite(b->angle) && std::isfinite(a->vx) &&
                        std::isfinite(b->vx))
                << "step " << i;
        }
        EXPECT_NEAR(world->joints[0][0].stretch, 0.0f, 1e-3f);
        EXPECT_NEAR(b->x - a->x, 2.0f, 1e-3f);
        EXPECT_NEAR(a->x + b->x, 2.6f, 1e-3f);
        EXPECT_NEAR(a->y, 0.0f, 1e-4f);
    }
}

// A chain of two stiff springs sharing a body, its ends pulled aside and
// under gravity: the shared body takes both pulls in one system and the
// world stays numbers.
TEST_F(StepFixture, AChainOfStiffSpringsPulledAsideStaysNumbers)
{
    for (float kl : {5.0f, 25.0f, 400.0f}) {
        SCOPED_TRACE(testing::Message() << "stiffness " << kl);
        free2DWorld(world);
        init2DWorld(world);
        set2DIterations(world, 10);
        world->gravity = 9.81f;
        Body2D* a = ball(0, 0, 0.2f);
        Body2D* b = ball(1, 0, 0.2f);
        Body2D* c = ball(2, 0, 0.2f);
        ASSERT_EQ(add2DSpring(world, a, b, 0.5f, 0, kl), 0);
        ASSERT_EQ(add2DSpring(world, b, c, 1.5f, 0, kl), 1);
        c->x = 2.4f;
        c->y = 0.7f;
        a->y = -0.3f;
        for (int i = 0; i < 300; i++) {
            step2DWorld(world, 0.035f);
            for (const Body2D* o : {a, b, c})
                ASSERT_TRUE(std::isfinite(o->x) && std::isfinite(o->y) && std::isfinite(o->angle) &&
                            std::isfinite(o->vx) && std::isfinite(o->vy) && std::isfinite(o->angularVelocity))
                    << "step " << i;
        }
        for (int k = 0; k < 2; k++) EXPECT_LT(std::fabs(world->joints[0][k].stretch), 0.5f) << k;
    }
}

TEST_F(StepFixture, JointedBodiesDoNotFallWhileNoClassHasAJoint)
{
    world->gravity = 9.81f;
    set2DIterations(world, 10);
    Body2D* a = ball(0, 0, 0.2f);
    add2DFixedJoint(world, a, 0, 1);
    delete2DJointByIndex(world, 0);
    for (int i = 0; i < 20; i++) step2DWorld(world, 0.035f);
    EXPECT_EQ(a->y, 0.0f);
}

TEST_F(StepFixture, AFixedJointHoldsAPendulumAtItsLength)
{
    world->gravity = 9.81f;
    set2DIterations(world, 10);
    Body2D* a = ball(1, 0, 0.1f);
    ASSERT_EQ(add2DFixedJointLim(world, a, 0, 0, 10), 0);  // a fixed joint's limit has no effect
    float lowest = 0.0f;
    for (int i = 0; i < 200; i++) {
        step2DWorld(world, 0.035f);
        Vector2 anchor = rot2D(a->angle, world->joints[0][0].anchorAX, world->joints[0][0].anchorAY);
        EXPECT_NEAR(std::hypot(a->x + anchor.x, a->y + anchor.y), 0.0f, 0.05f) << "step " << i;
        lowest = std::fmin(lowest, a->y);
    }
    EXPECT_LT(lowest, -0.3f);  // it swings down
}

TEST_F(StepFixture, NoCollisionWithinAClassIsSetOnTheOtherBody)
{
    set2DIterations(world, 1);
    Body2D* a = ball(0, 0, 0.5f);
    Body2D* b = ball(0.8f, 0, 0.5f);
    Body2D* c = ball(5, 5, 0.1f);
    add2DJoint(world, a, c, 5, 5);
    add2DJoint(world, b, c, 5, 5);
    ASSERT_EQ(a->jointClass, b->jointClass);
    b->noCollisionInClass = 1;  // a passes through b; b still meets a
    step2DWorld(world, 0.035f);
    EXPECT_EQ(a->touchedDynamic, 0);
    EXPECT_EQ(b->touchedDynamic, 1);
}

TEST_F(StepFixture, TwoBallsApproachingBounceApart)
{
    set2DIterations(world, 10);
    Body2D* a = ball(0, 0, 0.5f);
    Body2D* b = ball(1.5f, 0, 0.5f);
    a->vx = 1.0f;
    b->vx = -1.0f;
    for (int i = 0; i < 60; i++) {
        step2DWorld(world, 0.035f);
        ASSERT_GT(b->x - a->x, 0.8f) << "step " << i;
    }
    EXPECT_LE(a->vx, 0.0f);
    EXPECT_GE(b->vx, 0.0f);
}

}  // namespace
