// The 2D worlds: bodies, outlines, joints, indexed segment reads, the contact
// tests (against the analytic circle crossing, Box2D's overlap test and
// shapely's segment crossings) and the refusals of out-of-range numbers.
#include "physics/world_2d.h"

#include <box2d/b2_circle_shape.h>
#include <box2d/b2_collision.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "physics/world_2d_step.h"
#include "tests/platform/resident_pages.h"

namespace {

// A heap world, emptied at the end.
struct WorldFixture : ::testing::Test {
    // Each test gets a world of its own, apart from the table behind world2D, so bodies and
    // settings left by one test never reach the next.
    World2D* world = new World2D;
    WorldFixture() { init2DWorld(world); }
    ~WorldFixture() override
    {
        // Emptying works through the tables inside the world, so it has to come before the delete.
        free2DWorld(world);
        delete world;
    }
    // Appends four sides, starting with the bottom one, and clears nothing first. The corner, not
    // the middle, lies at the body's origin. The body is returned so that the call can be nested.
    Body2D* box(Body2D* b, float w, float h)
    {
        add2DSegment(b, 0, 0, w, 0);
        add2DSegment(b, w, 0, w, h);
        add2DSegment(b, w, h, 0, h);
        add2DSegment(b, 0, h, 0, 0);
        return b;
    }
};

TEST_F(WorldFixture, NewBodiesTakeTheirStartValuesAndTags)
{
    // Set before the adds so that the start values can show it: gravity 2 gives the ball ay = -2,
    // while the static body stays at 0.
    world->gravity = 2.0f;
    EXPECT_EQ(add2DDynamicBody(world), 0);
    EXPECT_EQ(add2DDynamicBall(world, 0.5f), 1);
    // Static bodies count in a table of their own, so the first one gets index 0 although two
    // dynamic bodies exist. The plain body and the ball share the dynamic table.
    EXPECT_EQ(add2DStaticBody(world), 0);
    Body2D* b = dynamic2DBody(world, 1);
    EXPECT_EQ(b->kind, k2DBall);
    // Dynamic index 1 carries tag -2 and static index 0 carries tag 0. The sign keeps the two
    // tables apart, so a contact can name its other body with one number.
    EXPECT_EQ(b->slotTag, -2);
    EXPECT_EQ(b->ay, -2.0f);
    EXPECT_EQ(b->mass, 0.1f);
    EXPECT_EQ(b->momentum, 8.0f);
    EXPECT_EQ(b->restCounter, 1);
    EXPECT_EQ(b->jointClass, -1);
    EXPECT_EQ(b->radius, 0.5f);
    Body2D* s = static2DBody(world, 0);
    EXPECT_EQ(s->slotTag, 0);
    EXPECT_EQ(s->ay, 0.0f);
    EXPECT_EQ(s->bodyClass, k2DStatic);
}

TEST_F(WorldFixture, OutlineRadiusIsTheFullBoxDiagonal)
{
    Body2D* b = dynamic2DBody(world, add2DDynamicBody(world));
    // A lone flat segment spans a 2 by 0 box, whose diagonal is 2.
    EXPECT_FLOAT_EQ(add2DSegment(b, 0, 0, 2, 0), 2.0f);
    box(b, 2, 1);
    // sqrt(2 * 2 + 1 * 1). With the origin at one corner, the far corner is exactly this far away,
    // so half the diagonal would not reach it.
    EXPECT_FLOAT_EQ(b->radius, std::sqrt(5.0f));
    // The lone segment from above plus the four sides, since box only appends.
    EXPECT_EQ(b->segments.count, 5);
    EXPECT_EQ(b->segments.first->localX2, 2.0f);  // ends kept in the order given
}

TEST_F(WorldFixture, OutlineEditsMoveTheSegmentsNotTheBody)
{
    Body2D* b = box(dynamic2DBody(world, add2DDynamicBody(world)), 4, 2);
    set2DBodyPose(b, 3, 5, 0);
    // The 4 by 2 box has its middle at (2, 1), so every end moves by (-2, -1). The limits checked
    // below are in body coordinates: minX is -2 although the body stands at x = 3.
    center2DBody(b);
    EXPECT_EQ(b->x, 3.0f);
    EXPECT_EQ(b->y, 5.0f);
    EXPECT_EQ(b->minX, -2.0f);
    EXPECT_EQ(b->maxY, 1.0f);
    EXPECT_EQ(b->segments.first->localX1, -2.0f);
    EXPECT_FLOAT_EQ(b->radius, std::sqrt(20.0f));
    // Degrees here, radians in rot2D. The first end goes from (-2, -1) to (-1, 2).
    rotate2DBody(b, 90);  // rot(pi / 2, (x, y)) = (y, -x)
    EXPECT_NEAR(b->segments.first->localX1, -1.0f, 1e-6);
    EXPECT_NEAR(b->segments.first->localY1, 2.0f, 1e-6);
    // The world end is expected to equal the local one, without the body's y of 5 added. The
    // contact tests call update2DBody or update2DBodies before they use world ends.
    EXPECT_NEAR(b->segments.first->worldY1, 2.0f, 1e-6);
    // Scaling x by 2 takes the first end from -1 to -2, and the shift by 1 brings it back to -1.
    // The width doubles from 2 to 4 and the shift leaves it alone.
    scale2DBody(b, 2, 1);
    translate2DBody(b, 1, 0);
    EXPECT_NEAR(b->segments.first->localX1, -1.0f, 1e-6);
    EXPECT_NEAR(b->maxX - b->minX, 4.0f, 1e-5);
}

TEST_F(WorldFixture, BodyLocalPointsTurnBackToTheirWorldPlace)
{
    Body2D* b = dynamic2DBody(world, add2DDynamicBody(world));
    set2DBodyPose(b, 1, 2, 0.7f);
    // Checked by going the other way, position plus rot2D of the local point, so the test holds
    // whichever way rot2D turns.
    Vector2 local = to2DBodyLocal(b, 4, -1);
    Vector2 r = rot2D(b->angle, local.x, local.y);
    EXPECT_NEAR(b->x + r.x, 4.0f, 1e-5);
    EXPECT_NEAR(b->y + r.y, -1.0f, 1e-5);
}

// One list and the reads made on it. The requests run in order on the same list, because each read
// starts from the index the one before it left in the cache; reordering them changes what is
// tested.
struct SegmentCase {
    int nodes;
    std::vector<int> requests;
    std::vector<int> expected;  // node index returned, -1 null
};

TEST_F(WorldFixture, IndexedSegmentReadsWalkFromTheIndexReached)
{
    const SegmentCase cases[] = {
        {0, {0, 3, -1}, {-1, -1, -1}},
        {1, {0, 5, -2, 0}, {0, 0, 0, 0}},
        {3, {0, 1, 2, 1, 0}, {0, 1, 2, 1, 0}},  // forwards and backwards
        {3, {5, 4}, {2, 2}},                    // past the end caches the last index: 4 is still past it
        {3, {2, -4, 1}, {2, 0, 1}},             // before the start, then forwards from the first
        {3, {1, 7, 2, 0}, {1, 2, 2, 0}},
    };
    for (const SegmentCase& c : cases) {
        // A fresh body for each case, so no cached index carries over from the case before.
        Body2D* b = dynamic2DBody(world, add2DDynamicBody(world));
        std::vector<Segment2D*> nodes;
        for (int i = 0; i < c.nodes; i++) {
            add2DSegment(b, static_cast<float>(i), 0, 0, 0);
            // An append goes to the end of the list, so nodes[i] is the address of segment i and
            // the reads can be compared by pointer.
            nodes.push_back(b->segments.last);
        }
        for (size_t k = 0; k < c.requests.size(); k++) {
            Segment2D* got = get2DSegment(&b->segments, c.requests[k]);
            Segment2D* want = c.expected[k] < 0 ? nullptr : nodes[c.expected[k]];
            EXPECT_EQ(got, want) << c.nodes << " nodes, request " << k;
        }
        if (c.nodes == 0) {
            // A read of an empty list returns null and must leave the cache at -1, as there is no
            // index to remember.
            EXPECT_EQ(b->segments.cachedIndex, -1);
        }
        // The reads above have left an index in the cache of every list that had nodes, so this
        // shows the append resetting it.
        add2DSegment(b, 9, 9, 9, 9);
        EXPECT_EQ(b->segments.cachedIndex, -1);  // an append clears the cache
    }
}

TEST_F(WorldFixture, JointsTakeTheirKindsAnchorsAndClass)
{
    Body2D* a = dynamic2DBody(world, add2DDynamicBody(world));
    Body2D* b = dynamic2DBody(world, add2DDynamicBody(world));
    set2DBodyPose(a, 0, 0, 0);
    set2DBodyPose(b, 3, 4, 0.5f);
    // The joints added from here on go to class 5, and their numbers 0 to 3 count within that
    // class.
    ASSERT_EQ(set2DJointClass(world, 5), 0);
    EXPECT_EQ(add2DSpring(world, a, b, 1, 1, 2.0f), 0);
    EXPECT_EQ(add2DFixedJointLim(world, a, 2, 2, 30), 1);
    EXPECT_EQ(add2DPivot(world, a, b, 0, 1), 2);
    EXPECT_EQ(add2DJointLim(world, b, a, 0, 1, 50), 3);
    // One past the class used, so a loop over the classes can stop here. It goes back to 0 when
    // the world is emptied.
    EXPECT_EQ(world->classBound, 6);
    EXPECT_EQ(a->jointClass, 5);
    EXPECT_TRUE(a->jointed && b->jointed);
    const Joint2D* spring = joint2D(world, 0);
    EXPECT_EQ(joint2DType(spring), 2);
    // The distance between the two bodies, (0, 0) to (3, 4), and not anything measured from the
    // anchor at (1, 1).
    EXPECT_FLOAT_EQ(spring->restLength, 5.0f);
    // -1 means no limit. Only the joints made by the Lim calls carry one.
    EXPECT_EQ(spring->limit, -1.0f);
    // The anchor is kept in B's own turned frame. Turning it by B's angle and adding B's position
    // has to give back the world point (1, 1).
    Vector2 onB = rot2D(b->angle, spring->anchorBX, spring->anchorBY);
    EXPECT_NEAR(b->x + onB.x, 1.0f, 1e-5);
    EXPECT_NEAR(b->y + onB.y, 1.0f, 1e-5);
    const Joint2D* fixed = joint2D(world, 1);
    EXPECT_EQ(joint2DType(fixed), 0);
    // The type number of a fixed joint is 0, so the null second body and the stored world point
    // are what show it is tied to the world.
    EXPECT_EQ(fixed->b, nullptr);
    EXPECT_EQ(fixed->fixedX, 2.0f);
    EXPECT_EQ(fixed->limit, 30.0f);
    EXPECT_EQ(joint2DType(joint2D(world, 2)), 1);

    // (A, B) does not match a joint stored as (B, A); no match changes nothing.
    EXPECT_EQ(delete2DJoint(world, a, b), 0);
    // The list was spring, fixed, pivot, limited. Taking out the spring at index 0 moved the other
    // three down by one.
    EXPECT_EQ(delete2DJoint(world, a, b), 1);  // the pivot moved down to index 1
    // The result equals the number of joints left, which is one past the last valid index, so a
    // caller has to compare it with the count to notice that nothing was deleted.
    EXPECT_EQ(delete2DJoint(world, a, b), 2);  // none left: the count
    EXPECT_EQ(world->jointCounts[5], 2);
    EXPECT_EQ(delete2DFixedJoint(world, a), 0);
    // The joint left over is the limited one, stored as (B, A), which the (A, B) deletions passed
    // over.
    EXPECT_EQ(joint2D(world, 0)->a, b);
    // Only index 0 is in use now, so 1 is refused and the last joint stays.
    EXPECT_EQ(delete2DJointByIndex(world, 1), -1);
    EXPECT_EQ(delete2DJointByIndex(world, 0), 0);
    EXPECT_EQ(world->jointCounts[5], 0);
    EXPECT_TRUE(a->jointed);  // the marks stay
}

TEST_F(WorldFixture, DeletingABodyRenumbersAndTakesItsJointsAlong)
{
    for (int i = 0; i < 3; i++) add2DDynamicBall(world, 1.0f);
    Body2D* b0 = dynamic2DBody(world, 0);
    Body2D* b1 = dynamic2DBody(world, 1);
    Body2D* b2 = dynamic2DBody(world, 2);
    add2DJoint(world, b0, b1, 0, 0);
    add2DJoint(world, b1, b2, 0, 0);
    set2DJointClass(world, 7);
    add2DFixedJoint(world, b0, 0, 0);
    // Back to class 0, so the fixed joint of b0 sits in a class that is not the current one. The
    // deletion has to find it there too.
    set2DJointClass(world, 0);
    // Takes out b0 with its joint to b1 and its fixed joint. The pointer b0 is not used after
    // this.
    ASSERT_EQ(delete2DDynamicBody(world, 0), 0);
    EXPECT_EQ(world->dynamicCount, 2);
    EXPECT_EQ(dynamic2DBody(world, 0), b1);
    // b2 moved from index 2 to 1, so its tag must follow. The slot freed at the end of the table
    // is set to null.
    EXPECT_EQ(b2->slotTag, -2);
    EXPECT_EQ(world->dynamicBodies[2], nullptr);
    EXPECT_EQ(world->jointCounts[0], 1);
    // The joint between b1 and b2 moves from index 1 to 0 in its class.
    EXPECT_EQ(joint2D(world, 0)->a, b1);
    EXPECT_EQ(world->jointCounts[7], 0);

    // A contact with a body that moved down names it by its new tag.
    Body2D* floor = static2DBody(world, add2DStaticBody(world));
    (void)floor;
    set2DBodyPose(b1, 0, 0, 0);
    // Two balls of radius 1 with their centres 1.5 apart overlap by 0.5, so a contact is certain.
    set2DBodyPose(b2, 1.5f, 0, 0);
    // Set to zero by hand so that entry 0 below is the contact of this pair.
    world->contactCount = 0;
    ASSERT_TRUE(collide2DBodies(world, b1, b2));
    EXPECT_EQ(body2DByTag(world, world->contacts.other[0]), b2);
}

TEST_F(WorldFixture, OutOfRangeNumbersAreRefused)
{
    EXPECT_EQ(world2D(-1), nullptr);
    EXPECT_EQ(world2D(16), nullptr);
    // Numbers 0 to 15 are valid, so this is the last one accepted.
    EXPECT_NE(world2D(15), nullptr);
    EXPECT_EQ(choose2DWorld(16), -1);
    EXPECT_EQ(set2DJointClass(world, 64), -1);
    EXPECT_EQ(set2DJointClass(world, -1), -1);
    // A refused class leaves the current one as it was, as the refused iteration counts below
    // leave theirs.
    EXPECT_EQ(world->currentClass, 0);
    EXPECT_EQ(set2DIterations(world, -1), -1);
    EXPECT_EQ(set2DIterations(world, k2DMaxIterations + 1), -1);
    EXPECT_EQ(world->iterations, 0);
    EXPECT_EQ(dynamic2DBody(world, 0), nullptr);
    EXPECT_EQ(delete2DDynamicBody(world, 0), -1);
    EXPECT_EQ(delete2DStaticBody(world, -1), -1);
    EXPECT_EQ(joint2D(world, 0), nullptr);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Every ordered comparison with NaN is false, so a test for a negative radius alone would let
    // it through.
    EXPECT_EQ(add2DDynamicBall(world, nan), -1);
    EXPECT_EQ(add2DDynamicBall(world, -1.0f), -1);
    Body2D* a = dynamic2DBody(world, add2DDynamicBody(world));
    // The refusal value -1 cannot be mistaken for a diagonal, and the segment list stays empty.
    EXPECT_EQ(add2DSegment(a, 0, 0, inf, 0), -1.0f);
    EXPECT_EQ(a->segments.count, 0);
    EXPECT_EQ(set2DBodyPose(a, nan, 0, 0), -1);
    EXPECT_EQ(set2DBodyMass(a, 0.0f), -1);
    EXPECT_EQ(set2DBodyMass(a, inf), -1);
    // Still the start value: a refused mass is not stored.
    EXPECT_EQ(a->mass, 0.1f);
    EXPECT_EQ(add2DJoint(world, a, nullptr, 0, 0), -1);
    EXPECT_EQ(add2DFixedJoint(world, a, nan, 0), -1);

    // A 33rd joint in a class.
    for (int i = 0; i < k2DJointsPerClass; i++) ASSERT_EQ(add2DFixedJoint(world, a, 0, 0), i);
    // The loop above counted from 0, which also shows that the two joints refused before it took
    // no slot.
    EXPECT_EQ(add2DFixedJoint(world, a, 0, 0), -1);
    EXPECT_EQ(world->jointCounts[0], k2DJointsPerClass);

    // A 16,385th body of each class.
    for (int i = 1; i < k2DMaxBodies; i++) ASSERT_EQ(add2DDynamicBody(world), i);
    // The loop starts at 1 because body a already holds index 0. The balls refused earlier took no
    // place either.
    EXPECT_EQ(add2DDynamicBody(world), -1);
    // Balls come out of the same dynamic table, so they are refused as well, while the static
    // table still has all its room.
    EXPECT_EQ(add2DDynamicBall(world, 1.0f), -1);
    for (int i = 0; i < k2DMaxBodies; i++) ASSERT_EQ(add2DStaticBody(world), i);
    EXPECT_EQ(add2DStaticBody(world), -1);
    EXPECT_EQ(world->dynamicCount, k2DMaxBodies);
}

TEST_F(WorldFixture, FreeKeepsTheSettingsAndEmptiesTheTables)
{
    world->gravity = 9.81f;
    set2DIterations(world, 4);
    set2DJointClass(world, 3);
    Body2D* a = dynamic2DBody(world, add2DDynamicBody(world));
    add2DSegment(a, 0, 0, 1, 1);
    add2DFixedJoint(world, a, 0, 0);
    add2DStaticBody(world);
    // The fixture's destructor empties this world a second time, so free2DWorld has to accept a
    // world that is already empty.
    free2DWorld(world);
    EXPECT_EQ(world->dynamicCount, 0);
    EXPECT_EQ(world->staticCount, 0);
    EXPECT_EQ(world->jointCounts[3], 0);
    EXPECT_EQ(world->classBound, 0);
    EXPECT_EQ(world->gravity, 9.81f);
    EXPECT_EQ(world->iterations, 4);
    EXPECT_EQ(world->currentClass, 3);
}

TEST_F(WorldFixture, ContactsPerPassStopAtTheBuffer)
{
    // A ball over a comb of 800 short segments crosses each twice.
    Body2D* comb = static2DBody(world, add2DStaticBody(world));
    for (int i = 0; i < 800; i++) {
        // The x values run from -1 to 0.9975. For a ball of radius 1.5 at the origin the crossings
        // lie at y = +-1.12 or further out, still inside the +-2 ends, so all 800 segments are
        // crossed twice.
        float x = -1.0f + static_cast<float>(i) * 0.0025f;
        add2DSegment(comb, x, -2.0f, x, 2.0f);
    }
    Body2D* ball = dynamic2DBody(world, add2DDynamicBall(world, 1.5f));
    // Works out the world ends of the comb, which the contact test reads. Without it the segments
    // would not be where they were put.
    update2DBodies(world);
    world->contactCount = 0;
    EXPECT_TRUE(collide2DBodies(world, ball, comb));
    // Of 1,600 crossings only as many as fit are kept, and the call still reports a hit. The test
    // means something only while the buffer is smaller than 1,600.
    EXPECT_EQ(world->contactCount, k2DMaxContacts);
}

// Circle against segment: every contact point is on both the circle and the
// segment, the count is the analytic number of crossings, the normal points
// from the point to the centre.
TEST_F(WorldFixture, BallSegmentContactsAreTheAnalyticCrossings)
{
    // A fixed seed repeats the same trials on each run. The distribution's output may differ
    // between standard libraries, so no single trial's values are relied on.
    std::mt19937 rng(78);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    Body2D* outline = static2DBody(world, add2DStaticBody(world));
    Body2D* ball = dynamic2DBody(world, add2DDynamicBall(world, 1.0f));
    // A placeholder: each trial overwrites the ends of this one segment in place.
    add2DSegment(outline, 0, 0, 1, 0);
    int crossings = 0;
    for (int trial = 0; trial < 300; trial++) {
        Segment2D* s = outline->segments.first;
        s->localX1 = u(rng);
        s->localY1 = u(rng);
        s->localX2 = u(rng);
        s->localY2 = u(rng);
        outline->radius = 100.0f;  // keep the bounding-circle test out of the way
        set2DBodyPose(ball, u(rng) * 0.5f, u(rng) * 0.5f, 0);
        ball->radius = 0.5f + std::fabs(u(rng));
        // Turns the new local ends into the world ends that both the analytic count and the
        // contact test read, so it has to come after the writes above.
        update2DBody(outline);
        // Analytic: the segment's parameters where |P(t) - C| = r, in double.
        double dx = s->worldX2 - s->worldX1, dy = s->worldY2 - s->worldY1;
        double ox = s->worldX1 - ball->x, oy = s->worldY1 - ball->y;
        // |o + t * d|^2 = r^2 written as a quadratic in t. A segment from (-2, 0) to (2, 0) and a
        // unit circle at the origin give a = 16, b = -16, c = 3 and a discriminant of 64, so t =
        // 0.75 and 0.25: two crossings.
        double a = dx * dx + dy * dy, b = 2 * (ox * dx + oy * dy), c = ox * ox + oy * oy - ball->radius * ball->radius;
        double disc = b * b - 4 * a * c;
        int expected = 0;
        if (disc > 1e-6) {
            for (double t : {(-b + std::sqrt(disc)) / (2 * a), (-b - std::sqrt(disc)) / (2 * a)}) {
                if (std::fabs(t) < 1e-4 || std::fabs(t - 1) < 1e-4) {
                    expected = -1;  // at an end: rounding decides
                    break;
                }
                // A root outside 0..1 lies on the line but beyond the segment's ends, so it is no
                // contact.
                if (t > 0 && t < 1) expected++;
            }
        } else if (disc > -1e-6) {
            expected = -1;  // tangent
        }
        // Too close to call in float, so the trial is left out and not counted either way.
        if (expected < 0) continue;
        world->contactCount = 0;
        collide2DBodies(world, ball, outline);
        ASSERT_EQ(world->contactCount, expected) << "trial " << trial;
        crossings += expected;
        for (int k = 0; k < world->contactCount; k++) {
            float px = world->contacts.pointX[k], py = world->contacts.pointY[k];
            EXPECT_NEAR(std::hypot(px - ball->x, py - ball->y), ball->radius, 1e-4);
            // The cross product divided by the segment's length is the distance of the contact
            // from the segment's line.
            double cross = (px - s->worldX1) * dy - (py - s->worldY1) * dx;
            EXPECT_NEAR(cross / std::sqrt(a), 0.0, 1e-4);
            // Normal times radius must equal centre minus point, which checks its direction and
            // its unit length together.
            EXPECT_NEAR(world->contacts.normalX[k] * ball->radius, ball->x - px, 1e-4);
            EXPECT_EQ(world->contacts.depth[k], 0.0f);
            // The tag of static body 0, the outline.
            EXPECT_EQ(world->contacts.other[k], 0);
        }
    }
    // Guards against a pass with hardly anything tested, for instance when most trials are skipped
    // or miss.
    EXPECT_GT(crossings, 100);
}

TEST_F(WorldFixture, BallPairOverlapAgreesWithBox2D)
{
    std::mt19937 rng(1978);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    std::uniform_real_distribution<float> r(0.1f, 2.0f);
    Body2D* a = dynamic2DBody(world, add2DDynamicBall(world, 1.0f));
    Body2D* b = dynamic2DBody(world, add2DDynamicBall(world, 1.0f));
    int overlaps = 0, compared = 0;
    for (int trial = 0; trial < 500; trial++) {
        set2DBodyPose(a, u(rng), u(rng), 0);
        set2DBodyPose(b, u(rng), u(rng), 0);
        a->radius = r(rng);
        b->radius = r(rng);
        // Negative when the circles overlap: centres 1.5 apart with two radii of 1 give -0.5,
        // which the contact must report as depth 0.5.
        float gap = std::hypot(a->x - b->x, a->y - b->y) - a->radius - b->radius;
        // Within 0.001 of touching, rounding may decide the two libraries differently, so such
        // pairs are not compared.
        if (std::fabs(gap) < 1e-3f) continue;
        b2CircleShape ca, cb;
        ca.m_radius = a->radius;
        cb.m_radius = b->radius;
        b2Transform ta, tb;
        // The circle shapes keep their centre at their own origin, so the transform alone places
        // them.
        ta.Set(b2Vec2(a->x, a->y), 0.0f);
        tb.Set(b2Vec2(b->x, b->y), 0.0f);
        bool reference = b2TestOverlap(&ca, 0, &cb, 0, ta, tb);
        world->contactCount = 0;
        bool ours = collide2DBodies(world, a, b);
        ASSERT_EQ(ours, reference) << "trial " << trial;
        compared++;
        if (!ours) continue;
        overlaps++;
        // The contact lies on A's circle towards B, the normal points at A.
        float l = std::hypot(b->x - a->x, b->y - a->y);
        EXPECT_NEAR(world->contacts.depth[0], -gap, 1e-4);
        EXPECT_NEAR(world->contacts.normalX[0], (a->x - b->x) / l, 1e-5);
        EXPECT_NEAR(world->contacts.pointY[0], a->y + (b->y - a->y) / l * a->radius, 1e-4);
        // The contact belongs to the first body passed and names the second one.
        EXPECT_EQ(world->contacts.other[0], b->slotTag);
    }
    // Both outcomes have to come up often, or a function with a constant answer could nearly pass.
    EXPECT_GT(overlaps, 50);
    EXPECT_GT(compared - overlaps, 50);
}

// The static set-up leaves the sixteen worlds' storage untouched: a world
// takes the start values init2DWorld gives (byte for byte) at its first
// use, keeps what it holds after that, and starts over after another set-up.
// Choosing a world and numbers outside 0..15 make nothing.
TEST(World2DStart, EachWorldTakesItsStartValuesAtItsFirstUse)
{
    // Other tests in the same process may have made worlds already, so the set-up has to clear
    // those marks first.
    init2DWorlds();
    for (int n = 0; n < k2DWorldCount; n++) EXPECT_FALSE(world2DMade(n)) << n;
    // Choosing only records the number. The loop below shows that world 7 is still not made.
    EXPECT_EQ(choose2DWorld(7), 0);
    EXPECT_EQ(current2DWorld, 7);
    EXPECT_EQ(choose2DWorld(16), -1);
    EXPECT_EQ(choose2DWorld(-1), -1);
    EXPECT_EQ(current2DWorld, 7);
    EXPECT_EQ(world2D(-1), nullptr);
    EXPECT_EQ(world2D(16), nullptr);
    EXPECT_FALSE(world2DMade(-1));
    EXPECT_FALSE(world2DMade(16));
    for (int n = 0; n < k2DWorldCount; n++) EXPECT_FALSE(world2DMade(n)) << n;

    World2D* first = world2D(0);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(world2DMade(0));
    World2D* fifth = first + 5;  // the worlds are one table
    // Asking for world 0 must not write to its neighbours. The page count shows this for the
    // memory itself, not just for the mark.
    EXPECT_EQ(residentPagesInside(fifth, fifth + 1), 0) << "world 5 is untouched before its first use";
    EXPECT_FALSE(world2DMade(5));
    ASSERT_EQ(world2D(5), fifth);
    EXPECT_TRUE(world2DMade(5));
    EXPECT_GT(residentPagesInside(fifth, fifth + 1), 0);
    auto* reference = new World2D;
    init2DWorld(reference);
    // memcmp also compares padding, so the two match only if the start values leave no byte to
    // chance.
    EXPECT_EQ(std::memcmp(fifth, reference, sizeof(World2D)), 0);
    EXPECT_FLOAT_EQ(fifth->epsilon, 0.00001f);
    EXPECT_FLOAT_EQ(fifth->joints[k2DJointClasses - 1][k2DJointsPerClass - 1].limit, -1.0f);
    for (int n : {1, 4, 6, 15}) EXPECT_FALSE(world2DMade(n)) << n;

    fifth->gravity = 3.0f;
    // A second request returns the world as it stands. Taking the start values again would wipe
    // the gravity just set.
    EXPECT_FLOAT_EQ(world2D(5)->gravity, 3.0f);
    init2DWorlds();
    EXPECT_FALSE(world2DMade(5));
    EXPECT_EQ(current2DWorld, 0);
    // The gravity of 3 is gone: after the new set-up this request counts as a first use again.
    EXPECT_EQ(std::memcmp(world2D(5), reference, sizeof(World2D)), 0);
    delete reference;
}

TEST(Intersect2DSegments, AgreesWithShapely)
{
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/segment_pairs.txt");
    ASSERT_TRUE(in) << "fixtures missing";
    std::string line;
    int rows = 0, hits = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        Segment2D s{}, t{};
        int crosses;
        double px, py;
        // Four numbers for each segment, then 1 or 0 for a crossing, then the expected point,
        // which is only compared when they cross.
        row >> s.worldX1 >> s.worldY1 >> s.worldX2 >> s.worldY2 >> t.worldX1 >> t.worldY1 >> t.worldX2 >> t.worldY2 >>
            crosses >> px >> py;
        Vector2 point, normal;
        float depth;
        bool ours = intersect2DSegments(&s, &t, &point, &normal, &depth);
        ASSERT_EQ(ours, crosses == 1) << line;
        rows++;
        if (!ours) continue;
        hits++;
        EXPECT_NEAR(point.x, px, 1e-4);
        EXPECT_NEAR(point.y, py, 1e-4);
        float tl = std::hypot(t.worldX2 - t.worldX1, t.worldY2 - t.worldY1);
        // The normal comes from the second segment alone: its direction turned by a quarter and
        // divided by its length.
        EXPECT_NEAR(normal.x, (t.worldY1 - t.worldY2) / tl, 1e-6);
        EXPECT_NEAR(std::hypot(normal.x, normal.y), 1.0f, 1e-6);
        auto dist = [&](float x, float y) {
            return std::fabs(normal.x * (x - t.worldX1) + normal.y * (y - t.worldY1));
        };
        // Depth is the distance from the second segment's line to the farther end of the first.
        // With the second along the x axis and the first from (0, -1) to (0, 3) it is 3.
        EXPECT_NEAR(depth, std::fmax(dist(s.worldX1, s.worldY1), dist(s.worldX2, s.worldY2)), 1e-5);
    }
    // A cut-off data file would otherwise pass with fewer comparisons.
    EXPECT_EQ(rows, 400);
    EXPECT_GT(hits, 50);
}

TEST(Intersect2DSegments, DegenerateSegmentsDoNotCross)
{
    Segment2D point{}, s{};
    // Both ends are at (0.5, 0), which lies exactly on s, so the refusal is due to the missing
    // length and not to a miss.
    point.worldX1 = point.worldX2 = 0.5f;
    s.worldX1 = 0;
    s.worldY1 = -1;
    s.worldX2 = 1;
    s.worldY2 = 1;
    Segment2D parallel = s;
    parallel.worldX1 += 0.5f;
    parallel.worldX2 += 0.5f;
    Vector2 p, n;
    float d;
    // A segment of no length and a parallel pair both make the determinant of the crossing
    // equations zero, so they must be turned away before dividing by it.
    EXPECT_FALSE(intersect2DSegments(&point, &s, &p, &n, &d));
    EXPECT_FALSE(intersect2DSegments(&s, &point, &p, &n, &d));
    EXPECT_FALSE(intersect2DSegments(&s, &parallel, &p, &n, &d));
}

TEST(JointJacobian2D, BlocksFollowTheJointKind)
{
    Body2D a{}, b{};
    a.angle = 0.0f;
    b.angle = mathPi / 2;
    Joint2D j{};
    j.a = &a;
    j.b = &b;
    j.anchorAX = 1;
    j.anchorAY = 2;
    j.anchorBX = 1;
    j.anchorBY = 0;  // rot(pi / 2, (1, 0)) = (0, -1)
    MatrixNM g;
    MatrixNM_construct(&g);
    build2DJointJacobian(j, &g);
    ASSERT_EQ(g.rows, 2);
    ASSERT_EQ(g.cols, 6);
    // Two rows of six, row after row, with the columns angle, x, y for A and then for B. A's
    // unturned anchor (1, 2) gives the angle entries (2, -1). B's turned anchor (0, -1) gives (-1,
    // 0), entered with the opposite sign as (1, 0).
    const float plain[12] = {2, 1, 0, 1, -1, 0, -1, 0, 1, 0, 0, -1};
    for (int i = 0; i < 12; i++) EXPECT_NEAR(g.data[i], plain[i], 1e-6) << i;
    j.spring = 1;
    build2DJointJacobian(j, &g);
    // A spring scales only the x and y columns, by 0.02. The angle columns stay as they were.
    const float spring[12] = {2, 0.02f, 0, 1, -0.02f, 0, -1, 0, 0.02f, 0, 0, -0.02f};
    for (int i = 0; i < 12; i++) EXPECT_NEAR(g.data[i], spring[i], 1e-6) << i;
    j.spring = 0;
    j.pivot = 1;
    build2DJointJacobian(j, &g);
    // A pivot keeps the x and y columns of the plain joint and zeroes both angle columns.
    const float pivot[12] = {0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
    for (int i = 0; i < 12; i++) EXPECT_NEAR(g.data[i], pivot[i], 1e-6) << i;
    j.pivot = 0;
    j.fixed = 1;
    j.b = nullptr;
    // With fixed set there is no second body, so b must not be followed. The matrix shrinks from
    // six columns to A's three while the same g is reused.
    build2DJointJacobian(j, &g);
    ASSERT_EQ(g.cols, 3);
    const float fixed[6] = {2, 1, 0, -1, 0, 1};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(g.data[i], fixed[i], 1e-6) << i;
    matNMFree(&g);
}

}  // namespace
