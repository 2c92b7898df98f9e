// Segment against faces: the case table of the four forms and the hit record.
#include "mesh/segment_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mesh/mesh_placement.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// Two triangles sharing the edge (0,0,0)-(1,0,1)... in the plane y = 0:
// face 0 (0,0,0),(1,0,0),(0,0,1); face 1 (1,0,0),(1,0,1),(0,0,1). Face 2 is
// a copy of face 0 at y = -5 and face 3 at y = -2 (index order != nearness).
ObjectPtr quadAndStack()
{
    ObjectPtr o = meshtest::makeObject({{0, 0, 0},
                                        {1, 0, 0},
                                        {0, 0, 1},
                                        {1, 0, 1},
                                        {0, -5, 0},
                                        {1, -5, 0},
                                        {0, -5, 1},
                                        {0, -2, 0},
                                        {1, -2, 0},
                                        {0, -2, 1}},
                                       {{0, 1, 2}, {1, 3, 2}, {4, 5, 6}, {7, 8, 9}});
    // The normals are set by hand, so the hit normal expected below is known without depending on
    // the corner order.
    for (int i = 0; i < o->faceCount; i++) o->faces[i].normal = {0.0f, 1.0f, 0.0f};
    // World positions are worked out once before any query; the tests then give their segments in
    // the same coordinates as the table above.
    computeObjectWorldVertices(o.get());
    return o;
}

TEST(SegmentQueries, EndingExactlyOnTheFaceHitsWithTheDistanceAndFraction)
{
    ObjectPtr o = quadAndStack();
    // The segment runs from y = 2 to y = 0 and meets the face at its very end: distance 2,
    // fraction 2 / 2 = 1. The distance is read from keyBlend.
    ASSERT_TRUE(intersectSegmentFace(o.get(), {0.25f, 2.0f, 0.25f}, {0.25f, 0.0f, 0.25f}, 0));
    EXPECT_FLOAT_EQ(o->keyBlend, 2.0f);
    EXPECT_FLOAT_EQ(o->hitFraction, 1.0f);
    EXPECT_FLOAT_EQ(o->hitPoint.y, 0.0f);
    EXPECT_FLOAT_EQ(o->hitNormal.y, 1.0f);
}

TEST(SegmentQueries, ShortByFiveMillionthsHitsOnlyTheTolerantForm)
{
    ObjectPtr o = quadAndStack();
    const Vector3 a = {0.25f, 1.0f, 0.25f}, b = {0.25f, 0.000005f, 0.25f};
    EXPECT_FALSE(intersectSegmentFace(o.get(), a, b, 0));
    EXPECT_TRUE(intersectSegmentFaceTolerant(o.get(), a, b, 0));
}

TEST(SegmentQueries, TheBackSideHitsAndAParallelSegmentMisses)
{
    ObjectPtr o = quadAndStack();
    // This segment comes from below, against the upward normal, and still hits. The next two run
    // parallel to the face, one within its plane and one 0.5 above; even the one within the plane
    // misses.
    EXPECT_TRUE(intersectSegmentFace(o.get(), {0.2f, -1.0f, 0.2f}, {0.2f, 1.0f, 0.2f}, 0));
    EXPECT_FALSE(intersectSegmentFace(o.get(), {-1.0f, 0.0f, 0.2f}, {2.0f, 0.0f, 0.2f}, 0));
    EXPECT_FALSE(intersectSegmentFace(o.get(), {-1.0f, 0.5f, 0.2f}, {2.0f, 0.5f, 0.2f}, 0));
}

TEST(SegmentQueries, ASharedEdgeReportsTheLowerFace)
{
    ObjectPtr o = quadAndStack();
    // The point (0.5, 0.5) lies on the diagonal between vertices 1 and 2, which faces 0 and 1
    // share, so both qualify and the index decides. The last argument is the near limit, here the
    // start of the segment.
    ASSERT_TRUE(intersectSegmentObject(o.get(), {0.5f, 1.0f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 1.0f, 0.5f}));
    EXPECT_EQ(o->hitFace, 0);
}

TEST(SegmentQueries, TheFirstQualifyingFaceInIndexOrderWinsNotTheNearest)
{
    ObjectPtr o = quadAndStack();
    // The start lies below faces 0 and 1, so only faces 2 and 3 are in reach. A caller must not
    // take hitFace for the nearest face.
    const Vector3 a = {0.2f, -0.5f, 0.2f}, b = {0.2f, -10.0f, 0.2f};
    ASSERT_TRUE(intersectSegmentObject(o.get(), a, b, a));
    EXPECT_EQ(o->hitFace, 2);  // at 4.5, though face 3 lies at 1.5
    EXPECT_FLOAT_EQ(o->hitPoint.y, -5.0f);
}

TEST(SegmentQueries, ANearLimitAtTheStartSkipsAFaceTouchingIt)
{
    ObjectPtr o = quadAndStack();
    // The start lies on face 0, at distance 0 from the near limit, so that face is passed over.
    // The segment ends at y = -3, short of face 2 at -5, which leaves face 3.
    const Vector3 a = {0.2f, 0.0f, 0.2f}, b = {0.2f, -3.0f, 0.2f};
    ASSERT_TRUE(intersectSegmentObject(o.get(), a, b, a));
    EXPECT_EQ(o->hitFace, 3);
}

TEST(SegmentQueries, DegenerateAndNonFiniteSegmentsHitNothingAndLeaveTheRecord)
{
    ObjectPtr o = quadAndStack();
    // Marker values show whether a miss writes to the record; 7 is no index of the four faces
    // here, so no hit could have stored it.
    o->keyBlend = 42.0f;
    o->hitFace = 7;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Vector3 p = {0.2f, 1.0f, 0.2f};
    EXPECT_FALSE(intersectSegmentObject(o.get(), p, p, p));
    EXPECT_FALSE(intersectSegmentObject(o.get(), {nan, 1.0f, 0.2f}, {0.2f, -1.0f, 0.2f}, p));
    EXPECT_FALSE(intersectSegmentObject(o.get(), p, {0.2f, -inf, 0.2f}, p));
    EXPECT_FALSE(intersectSegmentFace(o.get(), p, {0.2f, nan, 0.2f}, 0));
    // A face index past the end and, below, a null object are answered with false like any other
    // miss.
    EXPECT_FALSE(intersectSegmentFace(o.get(), p, {0.2f, -1.0f, 0.2f}, 99));
    EXPECT_FALSE(intersectSegmentFace(nullptr, p, {0.2f, -1.0f, 0.2f}, 0));
    EXPECT_FLOAT_EQ(o->keyBlend, 42.0f);
    EXPECT_EQ(o->hitFace, 7);
}

TEST(SegmentQueries, TheScratchFormReadsPos2AndStoresTheGivenNormal)
{
    ObjectPtr o = quadAndStack();
    for (int i = 0; i < o->vertexCount; i++) {
        // Only pos2 is lifted by 10; pos stays, so the two forms see the same face at different
        // heights.
        o->vertices[i].pos2 = o->vertices[i].pos;
        o->vertices[i].pos2.y += 10.0f;
    }
    const Vector3 a = {0.25f, 11.0f, 0.25f}, b = {0.25f, 9.0f, 0.25f};
    EXPECT_FALSE(intersectSegmentFace(o.get(), a, b, 0));
    // The given normal differs from the face's own upward one, so hitNormal tells which was
    // stored. The lifted face at y = 10 lies halfway between 11 and 9, hence the fraction 0.5.
    ASSERT_TRUE(intersectSegmentFaceWithNormal(o.get(), a, b, 0, {0.0f, 0.0f, 1.0f}));
    EXPECT_FLOAT_EQ(o->hitNormal.z, 1.0f);
    EXPECT_FLOAT_EQ(o->hitPoint.y, 10.0f);
    EXPECT_FLOAT_EQ(o->hitFraction, 0.5f);
}

}  // namespace
