// The re-mesh at a scale ("OEF" n), the tag and bounds reset, the plume strip
// and the marking of vertices near marked faces.
#include <gtest/gtest.h>

#include <cstring>

#include "mesh/face_normals.h"
#include "mesh/scale_remesh.h"
#include "tests/mesh/mesh_fixtures.h"

using meshtest::makeObject;
using meshtest::ObjectPtr;

namespace {

// A unit square of two triangles whose shared edge is doubled 0.0005 apart.
ObjectPtr splitSquare()
{
    // Vertices 3 and 4 are vertices 0 and 2 moved by 0.0005 along x, while 1 and 5 have no
    // partner. A weld that reaches across the gap therefore leaves four of the six vertices, and
    // one that does not keeps them all.
    ObjectPtr o = makeObject({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0.0005f, 0, 0}, {1.0005f, 0, 1}, {1, 0, 0}},
                             {{0, 1, 2}, {3, 4, 5}});
    for (int f = 0; f < o->faceCount; ++f) computeFaceLocalNormal(&o->faces[f], o.get());
    std::strcpy(o->name, "SLAB");
    return o;
}

TEST(RemeshAtScale, OneWeldsAtTheNormalToleranceAndAHundredReachesFarther)
{
    ObjectPtr o = splitSquare();
    // The tag and the select go on different faces, so the loop below sees both kinds of mark
    // cleared wherever they were.
    o->faces[0].tag = 5;
    o->faces[1].select = 1;
    ObjectPtr one(remeshAtScale(o.get(), 1.0f));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->vertexCount, 6);  // 0.0005 is beyond 0.00001
    EXPECT_EQ(one->faceCount, 2);
    EXPECT_EQ(one->modified, 1);
    EXPECT_STREQ(one->name, "SLAB");
    for (int f = 0; f < one->faceCount; ++f) {
        EXPECT_EQ(one->faces[f].tag, 0);
        EXPECT_EQ(one->faces[f].select, 0);
    }
    // The same input is used again, which works only because the first call left it alone. The
    // reach is now 0.001, more than the gap of 0.0005, so 0 joins 3 and 2 joins 4.
    ObjectPtr hundred(remeshAtScale(o.get(), 100.0f));
    ASSERT_TRUE(hundred);
    EXPECT_EQ(hundred->vertexCount, 4);  // within 100 x 0.00001
    EXPECT_EQ(hundred->faceCount, 2);
    // The tolerance admits either vertex of a joined pair as the survivor: x is 1.0 or 1.0005.
    EXPECT_NEAR(hundred->boundsMax.x, 1.0f, 0.001f);
    EXPECT_EQ(o->vertexCount, 6);  // the input stays
}

TEST(RemeshAtScale, ScaleZeroLeavesTheObjectAsItIs)
{
    ObjectPtr o = splitSquare();
    ObjectPtr copy(remeshAtScale(o.get(), 0.0f));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->vertexCount, 6);
    // Vertex 3 keeps its index and its offset, so nothing was merged or reordered.
    EXPECT_FLOAT_EQ(copy->vertices[3].pos.x, 0.0005f);
    // An object without faces still gives a result, not null.
    ObjectPtr faceless = makeObject({{1, 1, 1}}, {});
    ObjectPtr e(remeshAtScale(faceless.get(), 1.0f));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->faceCount, 0);
}

TEST(ResetFaceTagsAndBounds, BoundsOfTheVerticesOrTheStartValues)
{
    ObjectPtr o = makeObject({{-1, 2, 3}, {4, -5, 6}, {0, 0, -7}}, {{0, 1, 2}});
    o->faces[0].tag = 3;
    o->faces[0].select = 2;
    resetFaceTagsAndBounds(o.get());
    EXPECT_EQ(o->faces[0].tag, 0);
    EXPECT_EQ(o->faces[0].select, 0);
    EXPECT_EQ(o->modified, 1);
    EXPECT_FLOAT_EQ(o->boundsMin.x, -1.0f);
    EXPECT_FLOAT_EQ(o->boundsMin.z, -7.0f);
    EXPECT_FLOAT_EQ(o->boundsMax.y, 2.0f);
    // With no vertex to narrow them the start values remain, which leaves the minimum above the
    // maximum on each axis checked.
    ObjectPtr empty = makeObject({}, {});
    resetFaceTagsAndBounds(empty.get());
    EXPECT_FLOAT_EQ(empty->boundsMin.x, 10000000.0f);
    EXPECT_FLOAT_EQ(empty->boundsMin.z, 10000000.0f);
    EXPECT_FLOAT_EQ(empty->boundsMax.y, -10000000.0f);
}

TEST(PlumeStrip, TheVertexTableOfHalfWidthOneAndHeightTwo)
{
    // Two layers of 8 vertices each; three quads per layer, two faces per quad and two layers make
    // the 12 faces.
    ObjectPtr p(makePlumeStrip(1.0f, 2.0f));
    ASSERT_EQ(p->vertexCount, 16);
    ASSERT_EQ(p->faceCount, 12);
    EXPECT_STREQ(p->name, "OBJ");
    // The columns are x, y, z, u and v. Rows come in left and right pairs, one pair per step of z.
    const float expected[8][5] = {{-1, 0, 0, 0, 0},     {1, 0, 0, 1, 0},       {-1, 2, 1, 0, 0.333f},
                                  {1, 2, 1, 1, 0.333f}, {-1, 2, 2, 0, 0.666f}, {1, 2, 2, 1, 0.666f},
                                  {-1, 2, 3, 0, 1},     {1, 2, 3, 1, 1}};
    for (int i = 0; i < 8; ++i) {
        for (int layer = 0; layer < 2; ++layer) {
            // The back layer repeats the front 8 places later and 0.01 higher: row 2 is checked
            // against vertices 2 and 10.
            const MeshVertex& v = p->vertices[i + 8 * layer];
            EXPECT_FLOAT_EQ(v.pos.x, expected[i][0]);
            EXPECT_FLOAT_EQ(v.pos.y, expected[i][1] + layer * 0.01f);
            EXPECT_FLOAT_EQ(v.pos.z, expected[i][2]);
            EXPECT_FLOAT_EQ(v.uv.x, expected[i][3]);
            EXPECT_FLOAT_EQ(v.uv.y, expected[i][4]);
        }
    }
    // Front quad (0, 1, 3, 2) and the back (10, 11, 9, 8), each two faces.
    EXPECT_EQ(p->faces[0].v[0], 0);
    EXPECT_EQ(p->faces[0].v[1], 1);
    EXPECT_EQ(p->faces[0].v[2], 3);
    EXPECT_EQ(p->faces[1].v[2], 2);
    // Face 6 is the first of the back layer, after three front quads of two faces. Its quad is the
    // front one in reverse order with 8 added to each index, which turns the normal round.
    EXPECT_EQ(p->faces[6].v[0], 10);
    EXPECT_EQ(p->faces[7].v[2], 8);
    for (int f = 0; f < 12; ++f) EXPECT_EQ(p->faces[f].tag, 0);
    // The back layer faces the other way.
    EXPECT_LT(p->vertices[0].normal.y * p->vertices[8].normal.y, 0.0f);
}

TEST(MarkVerticesNearMarkedFaces, MarksAndNearMarks)
{
    ObjectPtr grid = meshtest::flatGrid(4);
    // The stale 9s show that both fields are cleared even when no face is selected.
    for (int i = 0; i < grid->vertexCount; ++i) grid->vertices[i].mark = grid->vertices[i].flag = 9;
    markVerticesNearMarkedFaces(grid.get(), 2.0f);
    for (int i = 0; i < grid->vertexCount; ++i) {
        EXPECT_EQ(grid->vertices[i].mark, 0);  // nothing marked: only cleared
        EXPECT_EQ(grid->vertices[i].flag, 0);
    }
    grid->faces[0].select = 1;  // the triangle at the corner (0, 0)
    markVerticesNearMarkedFaces(grid.get(), 2.0f);
    int marked = 0, near = 0;
    for (int i = 0; i < grid->vertexCount; ++i) {
        marked += grid->vertices[i].mark;
        near += grid->vertices[i].flag;
    }
    EXPECT_EQ(marked, 3);
    // Only the presence of near vertices is checked, not how many a distance of 2 takes in.
    EXPECT_GT(near, 0);
    EXPECT_EQ(grid->vertices[grid->vertexCount - 1].flag, 0);  // the far corner
    // Nothing is asserted here: the call only has to return when there are no vertices.
    ObjectPtr empty = makeObject({}, {});
    markVerticesNearMarkedFaces(empty.get(), 2.0f);
}

}  // namespace
