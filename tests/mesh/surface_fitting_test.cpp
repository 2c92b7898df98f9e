// Grounding, bounding boxes, border fitting and the random face-group edits.
#include "mesh/surface_fitting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/random_table.h"
#include "mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

// A column of two faces with local y from -2 to 3 and one key equal to the vertices.
ObjectPtr columnWithKey()
{
    // Vertex 4 belongs to no face, yet it has to move with the others, since the ground test
    // compares it with its key too.
    ObjectPtr o =
        meshtest::makeObject({{0, -2, 0}, {1, -2, 0}, {1, 3, 0}, {0, 3, 0}, {0, 1, 1}}, {{0, 1, 2}, {0, 2, 3}});
    // The new key is filled for each vertex here, so that vertices and key start out equal and
    // must shift by the same amount.
    KeyVertex* key = MeshObject_addKey(o.get());
    for (int i = 0; i < o->vertexCount; i++) key[i].pos = o->vertices[i].pos;
    o->position = {5, 10, 0};
    return o;
}

TEST(SurfaceFitting, GroundMovesVerticesKeysAndPosition)
{
    ObjectPtr o = columnWithKey();
    o->modified = 0;
    alignToGround(o.get());
    Vector3 min, max;
    computeLocalBoundingBox(o.get(), &min, &max);
    // The largest y, 3, goes to 0, so local heights drop by 3 and position.y rises from 10 to 13.
    // The column stays put in the world: its lower end was at -2 + 10 = 8 and is now at -5 + 13 =
    // 8.
    EXPECT_FLOAT_EQ(min.y, -5.0f);
    EXPECT_FLOAT_EQ(max.y, 0.0f);
    EXPECT_FLOAT_EQ(o->position.y, 13.0f);
    EXPECT_FLOAT_EQ(o->position.x, 5.0f);
    EXPECT_EQ(o->modified, 1);
    for (int i = 0; i < o->vertexCount; i++) EXPECT_FLOAT_EQ(o->keys[0][i].pos.y, o->vertices[i].pos.y);
}

TEST(SurfaceFitting, TopPutsSmallestYAtZero)
{
    ObjectPtr o = columnWithKey();
    alignToTop(o.get());
    Vector3 min, max;
    computeLocalBoundingBox(o.get(), &min, &max);
    EXPECT_FLOAT_EQ(min.y, 0.0f);
    EXPECT_FLOAT_EQ(max.y, 5.0f);
    // The mirror case: the smallest y, -2, goes to 0, so vertices rise by 2 and position.y falls
    // from 10 to 8.
    EXPECT_FLOAT_EQ(o->position.y, 8.0f);
    EXPECT_FLOAT_EQ(o->keys[0][0].pos.y, 0.0f);
}

TEST(SurfaceFitting, EmptyObjectKeepsStartBoxesAndPosition)
{
    ObjectPtr o = meshtest::makeObject({}, {});
    Vector3 min, max;
    computeLocalBoundingBox(o.get(), &min, &max);
    // With no vertices the box keeps its inverted start values, min above max, in the local and
    // the world form alike.
    EXPECT_EQ(min.x, 10000000.0f);
    EXPECT_EQ(max.z, -10000000.0f);
    computeWorldBoundingBox(o.get(), &min, &max);
    EXPECT_EQ(min.y, 10000000.0f);
    EXPECT_EQ(max.y, -10000000.0f);
    // The inverted box must not be used as a shift, or the position would jump by ten million.
    alignToGround(o.get());
    EXPECT_EQ(o->position.y, 0.0f);
}

TEST(SurfaceFitting, WorldBoxFollowsPosition)
{
    ObjectPtr o = meshtest::cube8();
    o->position = {10, -3, 2};
    Vector3 min, max;
    computeWorldBoundingBox(o.get(), &min, &max);
    EXPECT_NEAR(min.x, 9.0f, 1e-5f);
    EXPECT_NEAR(max.x, 11.0f, 1e-5f);
    EXPECT_NEAR(min.y, -4.0f, 1e-5f);
    EXPECT_NEAR(max.z, 3.0f, 1e-5f);
}

TEST(SurfaceFitting, BorderFitOnFlatGridChangesNothing)
{
    ObjectPtr o = meshtest::flatGrid(4);
    fitBorderHeights(o.get());
    for (int i = 0; i < o->vertexCount; i++) EXPECT_EQ(o->vertices[i].pos.y, 0.0f);
}

TEST(SurfaceFitting, BorderVertexWithFourPartnersTakesOneThird)
{
    // +X border at height 1 (one vertex), -X border at 0 (four vertices); the
    // two middle vertices hold the z extent far from the x borders.
    ObjectPtr o = meshtest::makeObject(
        {{1, 1, 0}, {0, 0, -1}, {0, 0, -0.5f}, {0, 0, 0.5f}, {0, 0, 1}, {0.5f, 0, -10}, {0.5f, 0, 10}}, {});
    // The first pass gives the +X vertex and its four partners (2 * 1 + 0) / (2 + 4) = 1/3, its
    // own height counting twice. The second pass, from the -X side, averages equal heights and so
    // changes nothing. The middle vertices lie on neither x border and keep 0.
    fitBorderHeights(o.get());
    for (int i = 0; i < 5; i++) EXPECT_NEAR(o->vertices[i].pos.y, 1.0f / 3.0f, 1e-6f) << i;
    EXPECT_EQ(o->vertices[5].pos.y, 0.0f);
}

TEST(SurfaceFitting, OnlyTheFourNearestPartnersAverage)
{
    // Five -X vertices: the one at z = 9 is farthest and is left out.
    ObjectPtr o = meshtest::makeObject(
        {{1, 6, 0}, {0, 0, 9}, {0, 0, -1}, {0, 0, 1}, {0, 0, -2}, {0, 0, 2}, {0.5f, 0, -20}, {0.5f, 0, 20}}, {});
    fitBorderHeights(o.get());
    // First pass: the +X vertex and its four partners all become (2 * 6 + 0) / 6 = 2;
    // the far vertex keeps 0. Second pass, in index order, each -X vertex
    // averages with the +X vertex as the previous one left it.
    EXPECT_FLOAT_EQ(o->vertices[1].pos.y, 2.0f / 3.0f);   // (2 * 0 + 2) / 3
    EXPECT_FLOAT_EQ(o->vertices[2].pos.y, 14.0f / 9.0f);  // (2 * 2 + 2/3) / 3
    // The chain goes on with (2 * 2 + 14/9) / 3 = 50/27. Each result is also written to the +X
    // vertex, so it feeds the next line.
    EXPECT_FLOAT_EQ(o->vertices[3].pos.y, 50.0f / 27.0f);
    EXPECT_FLOAT_EQ(o->vertices[4].pos.y, 158.0f / 81.0f);
    EXPECT_FLOAT_EQ(o->vertices[5].pos.y, 482.0f / 243.0f);
    // Vertex 0 ends with the same height as vertex 5, the last one to average with it.
    EXPECT_FLOAT_EQ(o->vertices[0].pos.y, 482.0f / 243.0f);
}

// Two triangles sharing only vertex 2: two groups, and vertex 2 moves for both.
TEST(SurfaceFitting, SharedCornerMovesOncePerGroup)
{
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {2, 0, 1}, {2, 0, 2}}, {{0, 1, 2}, {2, 3, 4}});
    resetTableRandom();
    // Reads the table directly, which leaves randomIndex at 0 for the call below. An entry of 37
    // would give 37 % 20 - 10 = 7, so an offset of 3.5.
    const float d1 = static_cast<float>(randomTable[0] % 20 - 10) * 0.5f;
    const float d2 = static_cast<float>(randomTable[1] % 20 - 10) * 0.5f;
    offsetFaceGroupsRandomly(o.get(), 0.5f, {0, 1, 0});
    EXPECT_EQ(o->faces[0].tag, 1);
    EXPECT_EQ(o->faces[1].tag, 2);
    EXPECT_FLOAT_EQ(o->vertices[0].pos.y, d1);
    EXPECT_FLOAT_EQ(o->vertices[4].pos.y, d2);
    // The groups are joined by index in vertex 2 but not by an edge, so it takes both offsets, one
    // from each group.
    EXPECT_FLOAT_EQ(o->vertices[2].pos.y, d1 + d2);
    // One table entry is drawn for each group, not for each face corner or vertex.
    EXPECT_EQ(randomIndex, 2);
}

TEST(SurfaceFitting, ScaleAlongDirectionByTableFactor)
{
    ObjectPtr o = meshtest::cube8();
    resetTableRandom();
    // For a non-negative entry the factor runs from 1 - 10 * 0.1 = 0 to 1 + 9 * 0.1 = 1.9. The
    // whole cube takes the first entry as a single group.
    const float f = static_cast<float>(randomTable[0] % 20 - 10) * 0.1f + 1.0f;
    scaleFaceGroupsRandomly(o.get(), 0.1f, {0, 0, 1});
    for (int i = 0; i < o->vertexCount; i++) {
        // The bits of a cube8 index give the corner's signs: index 5 is x = 1, y = -1, z = 1. Only
        // z, the given direction, may change.
        const float sx = (i & 1) ? 1.0f : -1.0f, sy = (i & 2) ? 1.0f : -1.0f, sz = (i & 4) ? 1.0f : -1.0f;
        EXPECT_NEAR(o->vertices[i].pos.x, sx, 1e-5f);
        EXPECT_NEAR(o->vertices[i].pos.y, sy, 1e-5f);
        EXPECT_NEAR(o->vertices[i].pos.z, sz * f, 1e-5f);
    }
}

TEST(SurfaceFitting, RandomGroupsRepeatFromSameTablePosition)
{
    auto run = [](int position) {
        ObjectPtr o = meshtest::flatGrid(3);
        // Split into separate faces so every face is its own group.
        std::vector<Vector3> p;
        std::vector<meshtest::Tri> f;
        for (int k = 0; k < o->faceCount; k++) {
            for (int c = 0; c < 3; c++) p.push_back(o->vertices[o->faces[k].v[c]].pos);
            // Three fresh vertices per face mean that no two faces share an index, so the fill
            // can't pass from one to the next.
            f.push_back({3 * k, 3 * k + 1, 3 * k + 2});
        }
        ObjectPtr loose = meshtest::makeObject(p, f);
        resetTableRandom();
        // Moves the table on by the given number of draws, so runs 7 and 8 start one entry apart.
        for (int i = 0; i < position; i++) nextTableRandom();
        scaleFaceGroupsRandomly(loose.get(), 0.05f, {0.3f, 1, 0.2f});
        offsetFaceGroupsRandomly(loose.get(), 0.05f, {0, 1, 0});
        std::vector<Vector3> out;
        for (int i = 0; i < loose->vertexCount; i++) out.push_back(loose->vertices[i].pos);
        return out;
    };
    const auto a = run(7), b = run(7), c = run(8);
    ASSERT_EQ(a.size(), b.size());
    // Compares bytes, not rounded values: the same table position has to repeat the result
    // exactly.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector3)), 0);
    EXPECT_NE(std::memcmp(a.data(), c.data(), a.size() * sizeof(Vector3)), 0);
}

TEST(SurfaceFitting, NonFiniteInputDoesNothing)
{
    ObjectPtr o = meshtest::cube8();
    resetTableRandom();
    offsetFaceGroupsRandomly(o.get(), std::nanf(""), {0, 1, 0});
    scaleFaceGroupsRandomly(o.get(), 0.1f, {0, HUGE_VALF, 0});
    // A refused call must not draw from the table either, or later random edits would shift.
    EXPECT_EQ(randomIndex, 0);
    EXPECT_EQ(o->vertices[7].pos.y, 1.0f);
}

TEST(SurfaceFitting, FloodFillStartOutsideFacesDoesNothing)
{
    ObjectPtr o = meshtest::cube8();
    floodFillFaceGroup(o.get(), -1, 3);
    // The cube has faces 0 to 11, so 12 is the first index past the end.
    floodFillFaceGroup(o.get(), 12, 3);
    for (int f = 0; f < o->faceCount; f++) EXPECT_EQ(o->faces[f].tag, 0);
}

}  // namespace
