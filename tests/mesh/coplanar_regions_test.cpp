// Region splits and the region frames with their second texture coordinates.
#include "mesh/coplanar_regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "mesh/mesh_generators.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"
#include "mesh_geometry_checks.h"

using meshtest::ObjectPtr;

namespace {

// The returned array belongs to the caller, so the unique_ptr's array form releases it with
// delete[]. Regions are numbered from 1, matching the face tags: the first region's frame is entry
// 1, not entry 0.
std::unique_ptr<RegionFrame[]> frames(MeshObject* o, int* count)
{
    return std::unique_ptr<RegionFrame[]>(mapCoplanarRegionsToLightmap(o, count));
}

TEST(CoplanarRegions, FlatSquareGetsTheUnitSquare)
{
    // Two triangles sharing the diagonal 0-2 in the plane y = 0, so they form one region.
    ObjectPtr square = meshtest::makeObject({{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}}, {{0, 1, 2}, {0, 2, 3}});
    int count = 0;
    auto f = frames(square.get(), &count);
    ASSERT_EQ(count, 1);
    // A set compares the corners without fixing which vertex gets which one. Rounding to 1e-4
    // keeps float noise from making separate keys, and matching four distinct entries means no two
    // vertices share a coordinate.
    std::set<std::pair<float, float>> corners;
    for (int i = 0; i < 4; i++) {
        const Vector2& t = square->vertices[i].uv2;
        corners.insert({std::round(t.x * 1e4f) / 1e4f, std::round(t.y * 1e4f) / 1e4f});
    }
    std::set<std::pair<float, float>> unit = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    EXPECT_EQ(corners, unit);
    // Frame points: the origin and the two side ends, 2 apart, on the square.
    const RegionFrame& r = f[1];
    // The side ends are stored as points, not directions, so the origin is subtracted first. Their
    // length stays in mesh units (2 here) although uv2 runs from 0 to 1.
    Vector3 a = {r.firstSide.x - r.origin.x, r.firstSide.y - r.origin.y, r.firstSide.z - r.origin.z};
    Vector3 b = {r.secondSide.x - r.origin.x, r.secondSide.y - r.origin.y, r.secondSide.z - r.origin.z};
    EXPECT_NEAR(vec3Length(&a), 2, 1e-5);
    EXPECT_NEAR(vec3Length(&b), 2, 1e-5);
    EXPECT_NEAR(vec3Dot(&a, &b), 0, 1e-5);
    // Either facing is accepted; the normal just has to lie along y.
    EXPECT_NEAR(std::fabs(r.normal.y), 1, 1e-6);
    EXPECT_EQ(square->faces[0].tag, 1);
    EXPECT_EQ(square->faces[1].tag, 1);
}

TEST(CoplanarRegions, ConcaveRegionIsCoveredWhole)
{
    // An L of three unit squares in y = 0.
    ObjectPtr l =
        meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {0, 0, 2}, {1, 0, 2}},
                             {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {3, 4, 7}, {3, 7, 6}});
    int count = 0;
    auto f = frames(l.get(), &count);
    ASSERT_EQ(count, 1);
    // A frame fitted to one arm alone would push the other arm outside the range: with z scaled to
    // a depth of 1, the points at z = 2 would land at 2.
    for (int i = 0; i < l->vertexCount; i++) {
        EXPECT_GE(l->vertices[i].uv2.x, -1e-5f);
        EXPECT_LE(l->vertices[i].uv2.x, 1 + 1e-5f);
        EXPECT_GE(l->vertices[i].uv2.y, -1e-5f);
        EXPECT_LE(l->vertices[i].uv2.y, 1 + 1e-5f);
    }
}

TEST(CoplanarRegions, CubeHasSixRegionsAndDegenerateRegionsNoFrame)
{
    ObjectPtr cube(newMeshObject());
    buildCubeMeshOutward(cube.get(), 2, 2, 2);
    int count = 0;
    auto f = frames(cube.get(), &count);
    EXPECT_EQ(count, 6);
    // Every side is a square that fills its frame, so each coordinate must sit at 0 or 1, never
    // between.
    for (int i = 0; i < cube->vertexCount; i++) {
        for (float c : {cube->vertices[i].uv2.x, cube->vertices[i].uv2.y}) {
            EXPECT_TRUE(std::fabs(c) < 1e-5f || std::fabs(c - 1) < 1e-5f) << c;
        }
    }
    // A face with two corners on one vertex leaves a boundary of one edge.
    ObjectPtr sliver = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1}});
    // A recognisable value set beforehand shows that a region without a frame leaves uv2 alone,
    // though the region is still counted.
    sliver->vertices[0].uv2 = {0.25f, 0.5f};
    auto g = frames(sliver.get(), &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sliver->vertices[0].uv2.x, 0.25f);
    EXPECT_EQ(g[1].normal.x, 0.0f);
    // A region collapsed to a line has a zero side: coordinates stay finite.
    ObjectPtr line = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {{0, 1, 2}, {0, 2, 3}});
    auto h = frames(line.get(), &count);
    for (int i = 0; i < line->vertexCount; i++) {
        EXPECT_TRUE(std::isfinite(line->vertices[i].uv2.x));
        EXPECT_TRUE(std::isfinite(line->vertices[i].uv2.y));
    }
}

TEST(CoplanarRegions, SplitGivesEveryRegionItsOwnVertices)
{
    ObjectPtr cube = meshtest::cube8();
    computeVertexNormals(cube.get(), -1);
    ObjectPtr split(splitCoplanarRegions(cube.get()));
    // Six sides with four corners each give 24 vertices; the 12 triangles stay in order, so faces
    // 0 and 1 carry tag 1 and faces 10 and 11 carry tag 6.
    EXPECT_EQ(split->vertexCount, 24);
    EXPECT_EQ(split->faceCount, 12);
    for (int f = 0; f < 12; f++) EXPECT_EQ(split->faces[f].tag, f / 2 + 1);
    EXPECT_NEAR(meshtest::signedVolume(split.get()), meshtest::signedVolume(cube.get()), 1e-6);
    // Neighbouring sides no longer share vertex indices after the split, so closedness has to be
    // judged by position.
    EXPECT_TRUE(meshtest::isClosedByPosition(split.get()));

    // A flat grid with one continuous mapping is a single mapped region.
    ObjectPtr grid = meshtest::flatGrid(3);
    for (int i = 0; i < grid->vertexCount; i++) {
        grid->vertices[i].uv = {grid->vertices[i].pos.x / 3, grid->vertices[i].pos.z / 3};
    }
    // Each face corner repeats its vertex's uv, so faces meeting at a vertex agree there and no
    // mapping seam divides the grid.
    for (int f = 0; f < grid->faceCount; f++) {
        for (int k = 0; k < 3; k++) grid->faces[f].cornerUV[k] = grid->vertices[grid->faces[f].v[k]].uv;
    }
    ObjectPtr mapped(separateMappedRegions(grid.get()));
    EXPECT_EQ(mapped->vertexCount, grid->vertexCount);
    // The loop below indexes the grid's faces by the mapped count, so a mismatch must stop the
    // test here.
    ASSERT_EQ(mapped->faceCount, grid->faceCount);
    for (int f = 0; f < mapped->faceCount; f++) {
        EXPECT_EQ(mapped->faces[f].tag, 1);
        for (int k = 0; k < 3; k++) EXPECT_EQ(mapped->faces[f].v[k], grid->faces[f].v[k]);
    }
    EXPECT_EQ(mapped->drawFlags, 2);
}

}  // namespace
