// WARP along the closed shape path.
#include "procgen/shape_warp.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "procgen/modelling_state.h"
#include "scene/scene_context.h"
#include "tests/mesh/mesh_fixtures.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

using namespace duzazedov_harness;

// Fixture for warping the current world object along shapePoints, a point list that lives outside
// the fixture. Each test fills the list, makes an object current, warps, then compares vertices
// with hand-worked positions.
class ShapeWarp : public ::testing::Test {
protected:
    void SetUp() override { scene = resetScene(); }
    void TearDown() override
    {
        // The list is no member of the fixture, so points left here could reach the next test.
        shapePointsClear(&shapePoints);
        resetScene();
    }
    void shape(std::initializer_list<Vector3> points)
    {
        shapePointsClear(&shapePoints);
        for (const Vector3& p : points) shapePointsAppend(&shapePoints, p);
    }
    // A world object with the given vertices (no faces), made current.
    MeshObject* object(std::initializer_list<Vector3> points)
    {
        // release() gives up the smart pointer's ownership, since the scene's world table holds
        // the raw pointer from here on.
        MeshObject* o = meshtest::makeObject(points, {}).release();
        scene->currentObject = appendSceneWorldObject(scene, o);
        return o;
    }
    SceneContext* scene = nullptr;
};

// The tolerance of 1e-4 is fine enough to tell the small -0.01 offset expected at the low end from
// zero.
void expectNear(const Vector3& a, const Vector3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

TEST_F(ShapeWarp, TwoPointShapeRunsOutAndBack)
{
    shape({{0, 0, 0}, {10, 0, 0}});
    // The path closes itself: 10 out plus 10 back. Fraction 0.25 is thus length 5, on the way out,
    // and 0.75 is length 15, on the closing segment, which starts at 10 / 20 = 0.5.
    EXPECT_FLOAT_EQ(shapeLength(), 20.0f);
    expectNear(shapeSegmentStartAt(0.25f), {0, 0, 0});
    expectNear(shapeSegmentEndAt(0.25f), {10, 0, 0});
    EXPECT_FLOAT_EQ(shapeFractionAtSegmentStart(0.25f), 0.0f);
    expectNear(shapeSegmentStartAt(0.75f), {10, 0, 0});
    expectNear(shapeSegmentEndAt(0.75f), {0, 0, 0});
    EXPECT_FLOAT_EQ(shapeFractionAtSegmentStart(0.75f), 0.5f);
    // No running length exceeds the whole length.
    expectNear(shapeSegmentStartAt(1.0f), {0, 0, 0});
    EXPECT_FLOAT_EQ(shapeFractionAtSegmentStart(1.0f), 0.0f);
}

TEST_F(ShapeWarp, VerticesTakeTheFrameOfTheirSegment)
{
    shape({{0, 0, 0}, {10, 0, 0}});
    MeshObject* o = object({{1, 0, 2}, {0, 4, 0}});
    warpAlongShapeY(scene);
    // Low end: first segment, base (-5, 0, 0), d = +x, e0 = -y, e1 = -z, s = -0.01.
    expectNear(o->vertices[0].pos, {-3.0f, -1.0f, -0.01f});
    // High end: closing segment, base (5, 0, 0), d = -x, e1 = +z, s = 2.
    expectNear(o->vertices[1].pos, {5.0f, 0.0f, 2.0f});
    // The warp marks the object it changed; the test of refused calls relies on the same flag
    // staying 0.
    EXPECT_EQ(o->modified, 1);
}

TEST_F(ShapeWarp, FlatObjectTakesTheMiddleParameter)
{
    shape({{0, 0, 0}, {10, 0, 0}});
    MeshObject* o = object({{1, 3, 0}, {0, 3, 2}});
    warpAlongShapeY(scene);
    // t = 0.5 exactly: the first segment's 10 is not beyond 10, so the closing one.
    expectNear(o->vertices[0].pos, {5.0f, -1.0f, 0.0f});
    // The vertex's z of 2 runs along the closing segment's direction -x, so 5 - 2 = 3; the other
    // vertex's x of 1 went to -y.
    expectNear(o->vertices[1].pos, {3.0f, 0.0f, 0.0f});
}

TEST_F(ShapeWarp, MovedShapeGivesTheSameObject)
{
    const std::initializer_list<Vector3> points = {{0, 0, 1}, {1, 4, 9}, {6, 2, 2}, {7, -1, 0}};
    shape({{0, 0, 0}, {3, 1, 0}, {5, 5, 2}, {-1, 2, 4}});
    MeshObject* a = object(points);
    warpAlongShapeZ(scene);
    // The same four points moved by (7, -3, 2), so only the path's form may matter, not its place.
    shape({{7, -3, 2}, {10, -2, 2}, {12, 2, 4}, {6, -1, 6}});
    // Making b current keeps the second warp off a, whose result is compared below.
    MeshObject* b = object(points);
    warpAlongShapeZ(scene);
    for (int i = 0; i < a->vertexCount; i++) expectNear(a->vertices[i].pos, b->vertices[i].pos);
}

TEST_F(ShapeWarp, ShortShapeOrNoObjectChangesNothing)
{
    MeshObject* o = object({{1, 2, 3}, {4, 5, 6}});
    // Cleared first, so that the final check proves no refused call set it.
    o->modified = 0;
    shape({{5, 5, 5}});
    warpAlongShapeX(scene);
    expectNear(o->vertices[0].pos, {1, 2, 3});
    shape({});
    warpAlongShapeY(scene);
    expectNear(o->vertices[1].pos, {4, 5, 6});
    shape({{0, 0, 0}, {10, 0, 0}});
    // No object was stored at this index, so the two-point shape alone must not lead to a warp.
    scene->currentObject = 8191;
    warpAlongShapeY(scene);
    warpAlongShapeY(nullptr);
    expectNear(o->vertices[1].pos, {4, 5, 6});
    EXPECT_EQ(o->modified, 0);
}

}  // namespace
