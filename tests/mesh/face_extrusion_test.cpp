// Doubling and extruding selected faces.
#include "mesh/face_extrusion.h"

#include <gtest/gtest.h>

#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// Only vertex 1 gets a texture coordinate here; the extrusion test relies on it for the uv length
// of edge 0-1.
ObjectPtr triangle()
{
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    o->vertices[1].uv = {1, 0};
    return o;
}

TEST(DoubleMarkedFaces, BackFaceOnCopiedVertices)
{
    ObjectPtr o = triangle();
    o->faces[0].select = 1;
    o->faces[0].tag = 3;
    MeshObject_allocateKeys(o.get(), 1);
    // The key position differs from the vertex's own (0, 0, 1), so finding 9 at key entry 5 (3 +
    // 2) shows that key data is copied from the key and not rebuilt from the base position.
    o->keys[0][2].pos = {9, 9, 9};
    o->position = {1, 2, 3};
    MeshObject_setText(o.get(), "PROP", 4);
    ObjectPtr out(doubleMarkedFaces(o.get()));
    ASSERT_EQ(out->vertexCount, 6);
    ASSERT_EQ(out->faceCount, 2);
    // Vertex i is copied to 3 + i, so corners 0, 1, 2 would map to 3, 4, 5; the expected 3, 5, 4
    // swaps the last two, which reverses the winding.
    EXPECT_EQ(out->faces[1].v[0], 3);
    EXPECT_EQ(out->faces[1].v[1], 5);
    EXPECT_EQ(out->faces[1].v[2], 4);
    // The selection moves from the original face to its copy, and the original's tag of 3 is
    // cleared.
    EXPECT_EQ(out->faces[0].select, 0);
    EXPECT_EQ(out->faces[1].select, 1);
    EXPECT_EQ(out->faces[0].tag, 0);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(out->vertices[i].flag, i >= 3 ? 1 : 0);
        EXPECT_EQ(out->vertices[i].mark, i >= 3 ? 1 : 0);  // the commands' vertex selection
    }
    EXPECT_FLOAT_EQ(out->keys[0][5].pos.x, 9.0f);
    EXPECT_FLOAT_EQ(out->position.y, 2.0f);
    ASSERT_NE(out->text, nullptr);
    EXPECT_STREQ(out->text, "PROP");
    EXPECT_EQ(out->modified, 1);
}

TEST(DoubleMarkedFaces, NothingSelectedGivesADuplicate)
{
    ObjectPtr o = triangle();
    ObjectPtr out(doubleMarkedFaces(o.get()));
    EXPECT_EQ(out->vertexCount, 3);
    EXPECT_EQ(out->faceCount, 1);
}

TEST(ExtrudeMarkedFaces, OneTriangleGetsThreeSideQuads)
{
    ObjectPtr o = triangle();
    o->faces[0].select = 1;
    o->faces[0].texture = 12;
    ObjectPtr out(extrudeMarkedFaces(o.get()));
    ASSERT_TRUE(out);
    // 3 + 3 copies + 4 per border edge; no corner disagrees with its vertex.
    EXPECT_EQ(out->vertexCount, 18);
    // The original face plus two triangles for each of three border edges: 1 + 3 * 2 = 7.
    EXPECT_EQ(out->faceCount, 7);
    EXPECT_EQ(out->faces[0].select, 1);
    // Unlike doubling, extrusion keeps the selected face at its index and moves its corners to the
    // copies, 3 to 5.
    for (int c = 0; c < 3; c++) EXPECT_EQ(out->faces[0].v[c], 3 + c);
    // Border edge 0-1 has uv length 1 along u: its side rises 1 along v.
    const MeshFace& side = out->faces[1];
    EXPECT_EQ(side.texture, 12);
    EXPECT_FLOAT_EQ(side.cornerUV[2].x, 1.0f);
    EXPECT_FLOAT_EQ(side.cornerUV[2].y, 1.0f);
    EXPECT_EQ(out->vertices[side.v[0]].flag, 0);
    EXPECT_EQ(out->vertices[side.v[2]].flag, 1);
    // The commands' vertex selection: the face's copies and the far side.
    for (int c = 0; c < 3; c++) EXPECT_EQ(out->vertices[out->faces[0].v[c]].mark, 1);
    EXPECT_EQ(out->vertices[side.v[0]].mark, 0);
    EXPECT_EQ(out->vertices[side.v[1]].mark, 0);
    EXPECT_EQ(out->vertices[side.v[2]].mark, 1);
}

TEST(ExtrudeMarkedFaces, SharedEdgeIsNoBorder)
{
    ObjectPtr o = meshtest::flatGrid(1);
    o->faces[0].select = 1;
    o->faces[1].select = 1;
    ObjectPtr out(extrudeMarkedFaces(o.get()));
    // Four outer edges give two triangles each; the diagonal, run in opposite directions by the
    // two selected faces, gives none.
    EXPECT_EQ(out->faceCount, 2 + 8);
}

TEST(ExtrudeMarkedFaces, NothingSelectedAddsNothing)
{
    ObjectPtr o = meshtest::flatGrid(1);
    ObjectPtr out(extrudeMarkedFaces(o.get()));
    EXPECT_EQ(out->vertexCount, 4);
    EXPECT_EQ(out->faceCount, 2);
}

TEST(BorderEdges, ToggleCancelsTheFirstLiveReverseEdge)
{
    // Two faces sharing 0-2, and a third face running 2-0 once more.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {5, 0, 5}},
                                       {{0, 1, 2}, {0, 2, 3}, {2, 0, 4}});
    // Face 1's 0-2 removes face 0's 2-0 and is not stored itself, so the third face's 2-0 finds no
    // live reverse and stays: 9 edges less 2 leaves 7.
    std::vector<BorderEdge> b = collectBorderEdges(o.get(), {1, 1, 1});
    // 0-1, 1-2 (2-0 cancelled by 0-2), 2-3, 3-0, then 2-0, 0-4, 4-2.
    const int want[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {2, 0}, {0, 4}, {4, 2}};
    // This must stop the test on a mismatch, because the loop indexes the seven expected rows by
    // the size of the result.
    ASSERT_EQ(b.size(), 7u);
    for (size_t e = 0; e < b.size(); e++) {
        EXPECT_EQ(b[e].a, want[e][0]) << e;
        EXPECT_EQ(b[e].b, want[e][1]) << e;
    }
}

}  // namespace
