// The grid merge: cells of 1/999 with the doubled cell around 0, 64-bit cells
// far from the origin, the 24-vertex cube, source face indices in select,
// dropped and kept degenerate faces, and the copy for a tolerance of 0.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/grid_merge.h"
#include "tests/mesh/mesh_fixtures.h"

using meshtest::makeObject;
using meshtest::ObjectPtr;

namespace {

TEST(GridMerge, CellsOfTheDefaultToleranceAndTheDoubleCellAroundZero)
{
    struct Case {
        float x0, x1;
        int vertices;
    };
    for (const Case& c : {Case{0.0009f, 0.0011f, 4}, Case{-0.0009f, 0.0009f, 3}, Case{5000.0f, 5000.5f, 4},
                          Case{5000.0f, 5000.0003f, 3}, Case{-3000.0f, -3000.4f, 4}}) {
        ObjectPtr o = makeObject({{c.x0, 0, 0}, {c.x1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 2, 3}, {1, 2, 3}});
        ObjectPtr m(mergeVerticesDefault(o.get()));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->vertexCount, c.vertices) << c.x0 << " " << c.x1;
        EXPECT_EQ(o->vertices[1].mark, c.vertices == 4 ? 1 : 0);
    }
}

TEST(GridMerge, CellsFarFromTheOriginStayApartWithAFineTolerance)
{
    // 30,000 x 100,000 and 5,000 x 1,000,000 lie beyond 32-bit cells.
    struct Case {
        float tolerance, x0, x1;
    };
    for (const Case& c : {Case{0.00001f, 30000.0f, 30000.5f}, Case{0.000001f, 5000.0f, 5000.25f},
                          Case{0.000001f, -5000.0f, -5000.25f}}) {
        ObjectPtr o = makeObject({{c.x0, 0, 0}, {c.x1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 2, 3}, {1, 2, 3}});
        ObjectPtr m(mergeVerticesOnGrid(o.get(), c.tolerance));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->vertexCount, 4) << c.x0;
    }
}

TEST(GridMerge, TheTwentyFourVertexCubeMergesToEight)
{
    ObjectPtr cube = meshtest::cube24();
    for (int i = 0; i < cube->vertexCount; ++i) cube->vertices[i].uv = {float(i), 0};
    ObjectPtr m(mergeVerticesDefault(cube.get()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->vertexCount, 8);
    ASSERT_EQ(m->faceCount, 12);
    for (int f = 0; f < 12; ++f) {
        EXPECT_EQ(m->faces[f].select, f);  // the source face index
        EXPECT_EQ(m->faces[f].tag, cube->faces[f].tag);
    }
    // The kept vertex of each group is the lowest-numbered one, with its uv.
    EXPECT_FLOAT_EQ(m->vertices[0].uv.x, 0.0f);
    EXPECT_EQ(m->drawFlags, 2);
}

TEST(GridMerge, SelectNamesTheSourceFaceAfterDroppedFaces)
{
    // Face 0 collapses into one cell; face 1 keeps two corners (degenerate, kept).
    ObjectPtr o = makeObject({{0, 0, 0}, {0.0001f, 0, 0}, {0, 0.0001f, 0}, {1, 0, 0}, {0, 0, 1}},
                             {{0, 1, 2}, {0, 1, 3}, {0, 3, 4}});
    o->drawFlags = 7;
    o->position = {4, 5, 6};
    ObjectPtr m(mergeVerticesDefault(o.get()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->vertexCount, 3);
    ASSERT_EQ(m->faceCount, 2);
    EXPECT_EQ(m->faces[0].select, 1);
    EXPECT_EQ(m->faces[0].v[0], m->faces[0].v[1]);  // degenerate, kept
    EXPECT_EQ(m->faces[1].select, 2);
    EXPECT_EQ(m->drawFlags, 2);  // the construction value, not the source's
    EXPECT_FLOAT_EQ(m->position.y, 5.0f);
}

TEST(GridMerge, BadInputNeitherCrashesNorIndexesOutside)
{
    // A tolerance of 0 or less gives a copy.
    ObjectPtr o = makeObject({{0, 0, 0}, {0.0001f, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    for (float t : {0.0f, -1.0f, std::nanf("")}) {
        ObjectPtr m(mergeVerticesOnGrid(o.get(), t));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->vertexCount, 3);
        EXPECT_EQ(m->faceCount, 1);
    }
    // Non-finite positions share a cell, a corner outside drops its face.
    ObjectPtr n = makeObject({{std::nanf(""), 0, 0}, {std::nanf(""), 0, 0}, {INFINITY, 0, 1}, {1, 1, 1}},
                             {{0, 1, 2}, {0, 2, 3}, {0, 3, 9}});
    ObjectPtr m(mergeVerticesDefault(n.get()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->vertexCount, 3);
    EXPECT_EQ(m->faceCount, 2);
    // A tolerance above 1: one cell, every face dropped.
    ObjectPtr big(mergeVerticesOnGrid(o.get(), 2.0f));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->vertexCount, 1);
    EXPECT_EQ(big->faceCount, 0);
    ObjectPtr empty = makeObject({}, {});
    ObjectPtr e(mergeVerticesDefault(empty.get()));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->vertexCount, 0);
}

}  // namespace
