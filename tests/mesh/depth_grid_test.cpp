// The depth-grid rasterizer, BORDER SMOOTH and the hidden-face removal.
#include "mesh/depth_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

Matrix4 identity()
{
    Matrix4 m;
    mat4Identity(&m);
    return m;
}

TEST(DepthGrid, RasterizerDrawsAndTestsCells)
{
    const int size = 16;
    std::vector<float> grid(size * size, 100.0f);
    // A triangle over columns 0-10 and rows 0-10 at depth 5.
    EXPECT_TRUE(rasterizeDepthTriangle({0, 0, 5}, {10, 0, 5}, {0, 10, 5}, grid.data(), size, 0, 0.0f));
    int drawn = 0;
    for (float d : grid) drawn += d == 5.0f ? 1 : 0;
    EXPECT_GT(drawn, 40);
    EXPECT_LT(drawn, 60);
    EXPECT_EQ(grid[1 + 1 * size], 5.0f);
    EXPECT_EQ(grid[12 + 12 * size], 100.0f);
    // Behind it everywhere: hidden; in front: seen.
    EXPECT_TRUE(rasterizeDepthTriangle({1, 1, 9}, {5, 1, 9}, {1, 5, 9}, grid.data(), size, 1, 0.0f));
    EXPECT_FALSE(rasterizeDepthTriangle({1, 1, 1}, {5, 1, 1}, {1, 5, 1}, grid.data(), size, 1, 0.0f));
    // Far outside the grid and NaN points touch nothing and do not crash.
    EXPECT_TRUE(rasterizeDepthTriangle({-1e30f, -1e30f, 0}, {1e30f, 0, 0}, {0, 1e30f, 0}, grid.data(), size, 0, 0.0f));
    EXPECT_TRUE(rasterizeDepthTriangle({std::nanf(""), 0, 0}, {3, 0, 0}, {0, 3, 0}, grid.data(), size, 0, 0.0f));
    // Culling by the winding sign.
    const long long k = depthGridWinding({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
    ASSERT_NE(k, 0);
    std::vector<float> fresh(size * size, 100.0f);
    EXPECT_TRUE(rasterizeDepthTriangle({0, 0, 5}, {10, 0, 5}, {0, 10, 5}, fresh.data(), size, 0, k > 0 ? 1.0f : -1.0f));
    for (float d : fresh) EXPECT_EQ(d, 100.0f);
}

TEST(DepthGrid, FlatTileStaysFlat)
{
    ObjectPtr tile = meshtest::flatGrid(8);
    ASSERT_TRUE(smoothTileBorders(tile.get(), 0.0f));
    for (int i = 0; i < tile->vertexCount; i++) EXPECT_EQ(tile->vertices[i].pos.y, 0.0f);
    EXPECT_EQ(tile->modified, 1);
}

TEST(DepthGrid, SlopedTileEdgesMeet)
{
    ObjectPtr tile = meshtest::flatGrid(8);
    for (int i = 0; i < tile->vertexCount; i++) tile->vertices[i].pos.y = 0.5f * tile->vertices[i].pos.x;
    auto edgeGap = [](const MeshObject* o) {
        float left = 0, right = 0;
        int n = 0;
        for (int i = 0; i < o->vertexCount; i++) {
            if (o->vertices[i].pos.x == 0) left += o->vertices[i].pos.y, n++;
            if (o->vertices[i].pos.x == 8) right += o->vertices[i].pos.y;
        }
        return std::fabs(right - left) / n;
    };
    const float before = edgeGap(tile.get());
    ASSERT_TRUE(smoothTileBorders(tile.get(), 0.0f));
    EXPECT_LT(edgeGap(tile.get()), 0.5f * before);
    // x and z stay.
    EXPECT_EQ(tile->vertices[10].pos.x, 1.0f);
    EXPECT_EQ(tile->vertices[10].pos.z, 1.0f);
}

TEST(DepthGrid, ZeroExtentOrBadInputRefuses)
{
    ObjectPtr wall = meshtest::makeObject({{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}});  // x extent 0
    EXPECT_FALSE(smoothTileBorders(wall.get(), 0.0f));
    EXPECT_FALSE(removeHiddenFaces(wall.get(), identity(), 0.0f));
    EXPECT_EQ(wall->faceCount, 1);
    ObjectPtr tile = meshtest::flatGrid(2);
    tile->vertices[0].pos.y = std::nanf("");
    EXPECT_FALSE(smoothTileBorders(tile.get(), 0.0f));
    ObjectPtr empty(newMeshObject());
    EXPECT_FALSE(smoothTileBorders(empty.get(), 0.0f));
    EXPECT_FALSE(removeHiddenFaces(empty.get(), identity(), 0.0f));
}

// Looking along +y (identity transform: column x, row z, depth y): a large
// front face at y = 0 and faces behind it.
TEST(DepthGrid, HiddenEdgeOnAndCulledFaces)
{
    std::vector<Vector3> p = {{0, 0, 0},   {10, 0, 0},  {0, 0, 10},    // front, big
                              {1, 5, 1},   {3, 5, 1},   {1, 5, 3},     // behind, same winding
                              {1, 6, 1},   {1, 6, 3},   {3, 6, 1},     // behind, opposite winding
                              {1, 2, 1},   {3, 2, 1},   {2, 4, 1},     // edge-on: one row (z = 1)
                              {20, 1, 20}, {22, 1, 20}, {20, 1, 22}};  // beside, visible
    std::vector<meshtest::Tri> f = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {12, 13, 14}};
    // Without culling: the two hidden faces and the edge-on one go.
    {
        ObjectPtr o = meshtest::makeObject(p, f);
        ASSERT_TRUE(removeHiddenFaces(o.get(), identity(), 0.0f));
        EXPECT_EQ(o->faceCount, 2);
        EXPECT_EQ(o->modified, 1);
    }
    // With culling chosen so that the front face is drawn: the hidden face
    // of the other winding is culled and kept.
    {
        ObjectPtr o = meshtest::makeObject(p, f);
        // Grid coordinates are a positive scale of (x, z) here.
        const long long k = depthGridWinding({0, 0, 0}, {10, 0, 0}, {0, 10, 0});
        const float w = k > 0 ? -1.0f : 1.0f;
        ASSERT_TRUE(removeHiddenFaces(o.get(), identity(), w));
        ASSERT_EQ(o->faceCount, 3);
        bool keptOpposite = false;
        for (int i = 0; i < o->faceCount; i++) {
            keptOpposite = keptOpposite || o->vertices[o->faces[i].v[0]].pos.y == 6.0f;
            EXPECT_NE(o->vertices[o->faces[i].v[0]].pos.y, 5.0f);
        }
        EXPECT_TRUE(keptOpposite);
    }
}

TEST(DepthGrid, ViewTransformLooksAlongTheDirection)
{
    const Matrix4 t = viewDepthTransform({0, 0, 0}, {0, 0, 5});
    // A point ahead of the eye gets a larger depth (y) than the eye.
    const Vector3 p = {0, 0, 3};
    const float y = p.x * t.m[1] + p.y * t.m[5] + p.z * t.m[9] + t.m[13];
    EXPECT_NEAR(std::fabs(y), 3.0f, 1e-4f);
}

}  // namespace
