// Spherical mapping with seam splitting, chart relaxation and face-group packing.
#include "mesh/chart_mapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

// These tests give small meshes texture coordinates by hand, or let a mapping call produce them,
// and check the resulting values, vertex counts and face links. One call of splitTextureSeams
// copies at most one corner per coordinate of a face and returns whether it copied any, so callers
// repeat it until it returns false. A face refers to its corners by index (v) and by pointer (vp),
// and both have to name the new copy after a split. The mapping and packing tests look at the
// final ranges, while the relaxation test reads the flat vertex array of a UvChart directly.
TEST(ChartMapping, SeamCopyTakesTheWrappedValueAndLeavesTheVertex)
{
    // Face 0 has v 0.1, 0.05, 0.95: its third corner gets a copy at -0.05;
    // face 1 still uses vertex 2 with 0.95.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}}, {{0, 1, 2}, {2, 3, 4}});
    const float v[5] = {0.1f, 0.05f, 0.95f, 0.9f, 0.8f};
    for (int i = 0; i < 5; i++) o->vertices[i].uv = {0.5f, v[i]};
    EXPECT_TRUE(splitTextureSeams(o.get()));
    ASSERT_EQ(o->vertexCount, 6);
    EXPECT_EQ(o->faces[0].v[2], 5);
    EXPECT_NEAR(o->vertices[5].uv.y, -0.05f, 1e-6);
    EXPECT_EQ(o->faces[0].vp[2], &o->vertices[5]);
    EXPECT_FLOAT_EQ(o->vertices[2].uv.y, 0.95f);
    EXPECT_EQ(o->faces[1].v[0], 2);
    // Face 0 now holds 0.1, 0.05 and -0.05, and face 1 holds 0.95, 0.9 and 0.8, all at the upper
    // end. Neither spans the seam any more, so a further pass copies nothing.
    EXPECT_FALSE(splitTextureSeams(o.get()));
    EXPECT_EQ(o->vertexCount, 6);
}

TEST(ChartMapping, FaceWithTwoHighCornersNeedsTwoPasses)
{
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    const float u[3] = {0.9f, 0.85f, 0.02f};
    for (int i = 0; i < 3; i++) o->vertices[i].uv = {u[i], 0.5f};
    EXPECT_TRUE(splitTextureSeams(o.get()));
    EXPECT_EQ(o->vertexCount, 4);
    EXPECT_EQ(o->faces[0].v[0], 3);  // the first corner above 0.75
    EXPECT_EQ(o->faces[0].v[1], 1);
    // After the first pass the corners are -0.1, 0.85 and 0.02, so the second one still lies
    // across the seam and gets its copy now.
    EXPECT_TRUE(splitTextureSeams(o.get()));
    EXPECT_EQ(o->vertexCount, 5);
    EXPECT_EQ(o->faces[0].v[1], 4);
    EXPECT_FALSE(splitTextureSeams(o.get()));
    // Both high corners have dropped by 1, and the face spans 0.17 in u, from -0.15 to 0.02, where
    // it spanned 0.88 before.
    EXPECT_NEAR(o->faces[0].vp[0]->uv.x, -0.1f, 1e-6);
    EXPECT_NEAR(o->faces[0].vp[1]->uv.x, -0.15f, 1e-6);
}

TEST(ChartMapping, SeamPassHoldsTwoCopiesPerFace)
{
    // A face copying a u corner and a v corner needs V + 2F = 5 vertices,
    // more than three per face; so do many faces sharing few vertices.
    ObjectPtr one = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    one->vertices[0].uv = {0.9f, 0.1f};
    one->vertices[1].uv = {0.1f, 0.9f};
    one->vertices[2].uv = {0.5f, 0.5f};
    EXPECT_TRUE(splitTextureSeams(one.get()));
    ASSERT_EQ(one->vertexCount, 5);
    // The u copy of corner 0 comes first and takes index 3; the v copy of corner 1 follows at
    // index 4.
    EXPECT_FLOAT_EQ(one->vertices[3].uv.x, 0.9f - 1);
    EXPECT_FLOAT_EQ(one->vertices[4].uv.y, 0.9f - 1);
    EXPECT_EQ(one->faces[0].vp[1], &one->vertices[4]);
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}});
    o->vertices[0].uv = {0.9f, 0.1f};
    o->vertices[1].uv = {0.1f, 0.9f};
    o->vertices[2].uv = {0.5f, 0.5f};
    EXPECT_TRUE(splitTextureSeams(o.get()));
    // The three faces use the same three vertices, yet each gets its own two copies: 3 + 6 = 9.
    // Copies are not shared between faces.
    EXPECT_EQ(o->vertexCount, 3 + 2 * 3);
}

// An octahedron: +X, -X, +Y, -Y, +Z, -Z.
ObjectPtr octahedron()
{
    return meshtest::makeObject(
        {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
        {{2, 0, 4}, {2, 4, 1}, {2, 1, 5}, {2, 5, 0}, {3, 4, 0}, {3, 1, 4}, {3, 5, 1}, {3, 0, 5}});
}

TEST(ChartMapping, SphericalAxisChoices)
{
    // Azimuth v 0, 0.25, 0.5, 0.75 on the four directions of the azimuth
    // plane, stretched by the final fit from [0, 0.75] to [0, 1]; the
    // elevation axis gives u 1 and 0 at its two ends.
    struct Row {
        int axis;
        int order[4];  // vertices at azimuth 0, 0.25, 0.5, 0.75
        int top, bottom;
    };
    // Axis 0 goes round +X, +Z, -X, -Z with +Y on top; axis 1 goes +Y, +X, -Y, -X with +Z on top;
    // axis 2 goes +Z, +Y, -Z, -Y with +X on top.
    const Row rows[] = {{0, {0, 4, 1, 5}, 2, 3}, {1, {2, 0, 3, 1}, 4, 5}, {2, {4, 2, 5, 3}, 0, 1}};
    for (const Row& r : rows) {
        ObjectPtr o = octahedron();
        // Leftover select and mark values are planted here to show that the mapping clears both.
        o->faces[0].select = 3;
        o->vertices[0].mark = 9;
        mapSphericalCoordinates(o.get(), r.axis, 0);
        ASSERT_EQ(o->vertexCount, 6);
        // The fit divides by the largest azimuth, 0.75, so 0.25 becomes 1/3 and 0.5 becomes 2/3.
        for (int k = 0; k < 4; k++) EXPECT_NEAR(o->vertices[r.order[k]].uv.y, k / 3.0f, 1e-6) << r.axis << k;
        EXPECT_NEAR(o->vertices[r.top].uv.x, 1.0f, 1e-6) << r.axis;
        EXPECT_NEAR(o->vertices[r.bottom].uv.x, 0.0f, 1e-6) << r.axis;
        EXPECT_EQ(o->faces[0].select, 0);
        EXPECT_EQ(o->vertices[0].mark, 0);
    }
}

TEST(ChartMapping, OrganicSphericalMappingFitsTheUnitSquareAndDropsUnusedVertices)
{
    ObjectPtr o = octahedron();
    ObjectPtr loose =
        meshtest::makeObject({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {3, 3, 3}},
                             {{2, 0, 4}, {2, 4, 1}, {2, 1, 5}, {2, 5, 0}, {3, 4, 0}, {3, 1, 4}, {3, 5, 1}, {3, 0, 5}});
    mapSphericalCoordinates(loose.get(), 0, 1);
    // The seventh vertex, at (3, 3, 3), belongs to no face and has to be gone afterwards. Kept, it
    // would also take part in the range that is fitted to the unit square.
    EXPECT_EQ(loose->vertexCount, 6);
    float lo = 9, hi = -9;
    for (int i = 0; i < loose->vertexCount; i++) {
        lo = std::min({lo, loose->vertices[i].uv.x, loose->vertices[i].uv.y});
        hi = std::max({hi, loose->vertices[i].uv.x, loose->vertices[i].uv.y});
        EXPECT_TRUE(std::isfinite(loose->vertices[i].uv.x));
    }
    EXPECT_NEAR(lo, 0, 1e-6);
    EXPECT_NEAR(hi, 1, 1e-6);
    // A vertex at the origin takes elevation 0 without a division by zero.
    ObjectPtr origin = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    mapSphericalCoordinates(origin.get(), 1, 0);
    for (int i = 0; i < origin->vertexCount; i++) EXPECT_TRUE(std::isfinite(origin->vertices[i].uv.x));
}

TEST(ChartMapping, FitLeavesAZeroRangeAlone)
{
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    // u is the same on all three vertices, and v is 0, 0.2 and 0.4.
    for (int i = 0; i < 3; i++) o->vertices[i].uv = {0.3f, 0.2f * i};
    // The last two numbers are sizes, not end values: v starts at 2 with size 4, so 0, 0.2 and 0.4
    // become 2, 4 and 6. Scaling u would divide by its range of zero, so u stays at 0.3 and
    // doesn't move to the start value 1 either.
    fitTextureCoordinates(o.get(), 1, 2, 3, 4);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(o->vertices[i].uv.x, 0.3f);
        EXPECT_FLOAT_EQ(o->vertices[i].uv.y, 2 + 2.0f * i);
    }
}

// n separate triangles, triangle i with uv spanning a small skewed patch.
ObjectPtr separateTriangles(int n)
{
    std::vector<Vector3> p;
    std::vector<meshtest::Tri> f;
    for (int i = 0; i < n; i++) {
        // Triangles one unit wide stand three units apart and share no vertex, so each forms a
        // face group of its own.
        float x = 3.0f * i;
        p.push_back({x, 0, 0});
        p.push_back({x + 1, 0, 0});
        p.push_back({x, 0, 1});
        f.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    ObjectPtr o = meshtest::makeObject(p, f);
    // Here i counts vertices, not triangles. Triangle 0 gets (0, 0.05), (1.1, -0.9) and (2.2, -2),
    // so both ranges differ from zero and can be stretched to fill a cell.
    for (int i = 0; i < o->vertexCount; i++) o->vertices[i].uv = {0.1f * (i % 3) + i, 0.05f * ((i + 1) % 3) - i};
    return o;
}

TEST(ChartMapping, SeventeenGroupsFillAFourByFiveGridRowByRow)
{
    ObjectPtr o = separateTriangles(17);
    o->faces[3].select = 1;
    packFaceGroupsInGrid(o.get());
    for (int g = 1; g <= 17; g++) {
        // Groups are numbered from 1. Group 6 lands in column 1, row 1; group 17 stands alone in
        // the last row, with u from 0 to 0.25 and v from 0.8 to 1.
        int column = (g - 1) % 4, row = (g - 1) / 4;
        float umin = 9, umax = -9, vmin = 9, vmax = -9;
        for (int k = 0; k < 3; k++) {
            Vector2 uv = o->vertices[3 * (g - 1) + k].uv;
            umin = std::min(umin, uv.x), umax = std::max(umax, uv.x);
            vmin = std::min(vmin, uv.y), vmax = std::max(vmax, uv.y);
        }
        EXPECT_NEAR(umin, column / 4.0f, 1e-5) << g;
        EXPECT_NEAR(umax, (column + 1) / 4.0f, 1e-5) << g;
        EXPECT_NEAR(vmin, row / 5.0f, 1e-5) << g;
        EXPECT_NEAR(vmax, (row + 1) / 5.0f, 1e-5) << g;
        EXPECT_EQ(o->faces[g - 1].tag, g);
        EXPECT_EQ(o->faces[g - 1].select, 0);
    }
}

TEST(ChartMapping, HeavenlyStretchesOneObjectAndParadizeCentresIt)
{
    ObjectPtr grid = meshtest::flatGrid(3);
    // The grid is one connected group, so it gets a 1 by 1 layout. Its patch, u from 0.3 to 0.45
    // and v from 0.2 to 0.26, has to grow to the full square.
    for (int i = 0; i < grid->vertexCount; i++) grid->vertices[i].uv = {0.3f + 0.01f * i, 0.2f + 0.02f * (i % 4)};
    packFaceGroupsInGrid(grid.get());
    float umin = 9, umax = -9, vmin = 9, vmax = -9;
    for (int i = 0; i < grid->vertexCount; i++) {
        Vector2 uv = grid->vertices[i].uv;
        umin = std::min(umin, uv.x), umax = std::max(umax, uv.x);
        vmin = std::min(vmin, uv.y), vmax = std::max(vmax, uv.y);
    }
    EXPECT_NEAR(umin, 0, 1e-6);
    EXPECT_NEAR(umax, 1, 1e-6);
    EXPECT_NEAR(vmin, 0, 1e-6);
    EXPECT_NEAR(vmax, 1, 1e-6);

    ObjectPtr chart = meshtest::flatGrid(3);
    for (int i = 0; i < chart->vertexCount; i++)
        chart->vertices[i].uv = {chart->vertices[i].pos.x / 3, chart->vertices[i].pos.z / 3};
    chart->faces[0].tag = 5;
    mapParadize(chart.get());
    double su = 0, sv = 0;
    bool negative = false;
    for (int i = 0; i < chart->vertexCount; i++) {
        su += chart->vertices[i].uv.x;
        sv += chart->vertices[i].uv.y;
        // Coordinates that had all collapsed to 0 would also average 0; asking for a negative u
        // rules that out.
        negative |= chart->vertices[i].uv.x < 0;
    }
    EXPECT_NEAR(su / chart->vertexCount, 0, 1e-5);
    EXPECT_NEAR(sv / chart->vertexCount, 0, 1e-5);
    EXPECT_TRUE(negative);
    EXPECT_EQ(chart->faces[0].tag, 0);
}

TEST(ChartMapping, RelaxationPassesFollowTheirRules)
{
    // One edge longer than the length is shortened to it about its middle
    // (the pass moves P half-way to the shortened position).
    UvChart chart;
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    o->vertices[0].uv = {0, 0};
    o->vertices[1].uv = {4, 0};
    o->vertices[2].uv = {2, 0.1f};
    buildChartFromObject(&chart, o.get());
    shortenChartEdges(&chart, 3.0f, 1.0f, 0);
    // Edge 0-1: D = (-4, 0), n = (-1, 0), M = (2, 0): P = (2 - 1.5 + 0) / 2 =
    // 0.25, Q = P + 3 = 3.25; the two other edges are then shorter than 3.
    float pu = chart.vertices[3], qu = chart.vertices[5 + 3];
    EXPECT_FLOAT_EQ(pu, 0.25f);
    EXPECT_FLOAT_EQ(qu, 3.25f);
    EXPECT_FLOAT_EQ(chart.vertices[10 + 3], 2.0f);
    // A vertex no face uses keeps its coordinates through the write-back.
    ObjectPtr loose = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {4, 4, 4}}, {{0, 1, 2}});
    loose->vertices[3].uv = {7, 7};
    mapParadize(loose.get());
    EXPECT_EQ(loose->vertices[3].uv.x, 7.0f);
}

}  // namespace
