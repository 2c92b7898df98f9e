// appendMeshObject, the quad writers, the flat grid and the MeshBuilder with
// its fixed capacities.
#include "mesh/mesh_builder.h"

#include <gtest/gtest.h>

#include <vector>

#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// Ties the builder's storage to a scope, so it is released even when an ASSERT leaves the test
// early.
struct Builder {
    MeshBuilder b;
    // The two numbers are capacities, not counts: a new builder holds nothing, and what is
    // appended beyond them is dropped.
    Builder(int vertices, int faces) { MeshBuilder_init(&b, vertices, faces); }
    ~Builder() { MeshBuilder_destroy(&b); }
};

// n vertices in a row and m faces over them.
ObjectPtr fan(int n, int m)
{
    // The corners wrap modulo n, so faces keep three distinct corners while m is at most n - 2:
    // fan(10, 8) ends with the face (0, 8, 9).
    std::vector<Vector3> p;
    for (int i = 0; i < n; i++) p.push_back({static_cast<float>(i), static_cast<float>(i % 2), 0});
    std::vector<meshtest::Tri> f;
    for (int i = 0; i < m; i++) f.push_back({0, (i + 1) % n, (i + 2) % n});
    return meshtest::makeObject(p, f);
}

// An ASSERT in a void helper returns from the helper alone, so the calling test carries on after a
// failure here.
void expectPointersInside(const MeshObject* object)
{
    for (int i = 0; i < object->faceCount; i++) {
        for (int k = 0; k < 3; k++) {
            // The index range is checked first, because the address comparison below makes sense
            // only for an index inside the array.
            ASSERT_GE(object->faces[i].v[k], 0);
            ASSERT_LT(object->faces[i].v[k], object->vertexCount);
            // The pointer must lead into this object's own vertex array; one still aimed at the
            // source or the builder would fail here.
            ASSERT_EQ(object->faces[i].vp[k], &object->vertices[object->faces[i].v[k]]);
        }
    }
}

TEST(MeshBuilder, StartsEmptyWithItsCapacities)
{
    Builder builder(20, 3);
    EXPECT_EQ(builder.b.vertexCount, 0);
    EXPECT_EQ(builder.b.faceCount, 0);
    EXPECT_EQ(builder.b.vertexCapacity, 20);
    EXPECT_EQ(builder.b.faceCapacity, 3);
    EXPECT_EQ(builder.b.marker, -1);
    MeshBuilder large;
    // The large form takes no sizes. This builder is not wrapped in the struct above, so it has to
    // be destroyed by hand.
    MeshBuilder_initLarge(&large);
    EXPECT_EQ(large.vertexCapacity, 150000);
    EXPECT_EQ(large.faceCapacity, 50000);
    MeshBuilder_destroy(&large);
}

TEST(MeshBuilder, AppendsStopAtTheCapacities)
{
    Builder builder(20, 3);
    ObjectPtr small = fan(10, 4);
    // The two limits act separately: all 10 vertices fit into 20, while the 4 faces are cut to 3.
    MeshBuilder_appendLocal(&builder.b, small.get());
    EXPECT_EQ(builder.b.vertexCount, 10);
    EXPECT_EQ(builder.b.faceCount, 3);  // the first three faces

    ObjectPtr object = fan(10, 8);  // faces (0, i + 1, i + 2)

    // The face limit of 50 stays out of reach (at most 8 + 8), so the vertex limit alone decides
    // which faces survive.
    Builder tight(18, 50);
    MeshBuilder_appendLocal(&tight.b, object.get());
    MeshBuilder_appendLocal(&tight.b, object.get());  // room for 8 more vertices
    EXPECT_EQ(tight.b.vertexCount, 18);
    // The emitted object is freed by its own owner and the builder stays usable: the third append
    // below still goes into it.
    ObjectPtr emitted(MeshBuilder_emit(&tight.b));
    expectPointersInside(emitted.get());
    // The second append's faces 6 and 7 name its dropped vertices 8 and 9:
    // they are dropped with them.
    EXPECT_EQ(tight.b.faceCount, 8 + 6);
    MeshBuilder_appendLocal(&tight.b, object.get());  // full: no vertex, so no face either
    EXPECT_EQ(tight.b.vertexCount, 18);
    EXPECT_EQ(tight.b.faceCount, 14);
}

TEST(MeshBuilder, FacesNamingMissingVerticesAreDropped)
{
    // One valid face, one with an index past the three vertices and one with a negative index, so
    // both ends of the range are tried.
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 7}, {-1, 1, 2}});
    Builder builder(10, 10);
    MeshBuilder_appendLocal(&builder.b, object.get());
    EXPECT_EQ(builder.b.faceCount, 1);
    ObjectPtr emitted(MeshBuilder_emit(&builder.b));
    expectPointersInside(emitted.get());
}

TEST(MeshBuilder, TwoTrianglesAppendOneAfterTheOther)
{
    ObjectPtr triangle = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    // A value other than 0, so that the check for 0 at the end can tell a written field from a
    // copied one.
    triangle->faces[0].select = 4;
    Builder builder(10, 10);
    MeshBuilder_appendLocal(&builder.b, triangle.get());
    MeshBuilder_appendLocal(&builder.b, triangle.get());
    ASSERT_EQ(builder.b.vertexCount, 6);
    ASSERT_EQ(builder.b.faceCount, 2);
    // Face indices are shifted by the vertex count before the append: the second triangle's 0, 1,
    // 2 become 3, 4, 5.
    EXPECT_EQ(builder.b.faces[1].v[0], 3);
    EXPECT_EQ(builder.b.faces[1].v[1], 4);
    EXPECT_EQ(builder.b.faces[1].v[2], 5);
    EXPECT_EQ(builder.b.faces[1].select, 0);  // the local append writes select 0
}

TEST(MeshBuilder, TheWorldAppendTakesWorldPositionsNormalsAndSelect)
{
    ObjectPtr triangle = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    for (int i = 0; i < 3; i++) {
        // The world positions differ from the local ones, so reading the wrong field shows: vertex
        // 2 has local x 0 but world x 12.
        triangle->vertices[i].world = {10.0f + i, 0, 0};
        triangle->vertices[i].worldNormal = {0, 0, 1};
    }
    triangle->faces[0].worldNormal = {0, 0, -1};
    // The local normal has z 0, so the -1 expected below can come only from the world normal.
    triangle->faces[0].normal = {0, 1, 0};
    triangle->faces[0].select = 4;
    triangle->faces[0].texture = 12;
    Builder builder(10, 10);
    MeshBuilder_appendWorld(&builder.b, triangle.get());
    EXPECT_EQ(builder.b.vertices[2].pos.x, 12.0f);
    EXPECT_EQ(builder.b.vertices[2].normal.z, 1.0f);
    EXPECT_EQ(builder.b.faces[0].normal.z, -1.0f);
    EXPECT_EQ(builder.b.faces[0].select, 4);
    ObjectPtr emitted(MeshBuilder_emit(&builder.b));
    EXPECT_EQ(emitted->faces[0].texture, 12);
    EXPECT_EQ(emitted->faces[0].select, 4);
    EXPECT_EQ(emitted->position.x, 0.0f);
    EXPECT_EQ(builder.b.faceCount, 1);  // the builder keeps its contents
    // Reset brings both counts back to 0 without a new init; the destructor still releases the
    // builder afterwards.
    MeshBuilder_reset(&builder.b);
    EXPECT_EQ(builder.b.vertexCount, 0);
    EXPECT_EQ(builder.b.faceCount, 0);
}

TEST(AppendMeshObject, AnObjectAppendedToItselfDoubles)
{
    ObjectPtr cube = meshtest::cube8();
    // Cleared first, so the 1 expected below must have been set by the append.
    cube->modified = 0;
    // Source and target are one object, so the counts being read are the counts being raised. The
    // append must still add exactly the original 8 vertices and 12 faces.
    appendMeshObject(cube.get(), cube.get());
    ASSERT_EQ(cube->vertexCount, 16);
    ASSERT_EQ(cube->faceCount, 24);
    for (int f = 0; f < 12; f++) {
        // The copied faces must use the copied vertices, hence the shift by the old vertex count
        // of 8.
        for (int k = 0; k < 3; k++) EXPECT_EQ(cube->faces[12 + f].v[k], cube->faces[f].v[k] + 8);
    }
    expectPointersInside(cube.get());
    EXPECT_EQ(cube->modified, 1);
    // A null source leaves the target as it is.
    appendMeshObject(cube.get(), nullptr);
    EXPECT_EQ(cube->vertexCount, 16);
}

TEST(AppendMeshObject, KeysGrowWithTheAppendedVertices)
{
    ObjectPtr cube = meshtest::cube8();
    MeshObject_allocateKeys(cube.get(), 2);
    for (int k = 0; k < 2; k++) {
        // Key positions far from the cube's own, so entries kept from before the append cannot be
        // confused with newly filled ones.
        for (int i = 0; i < 8; i++) cube->keys[k][i].pos = {100.0f + k, 0, 0};
    }
    ObjectPtr other = meshtest::makeObject({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{0, 1, 2}});
    appendMeshObject(cube.get(), other.get());
    ASSERT_EQ(cube->vertexCount, 11);
    for (int k = 0; k < 2; k++) {
        // Entry 7 is the last old one: it must survive the growth of the key from 8 to 11 entries.
        EXPECT_EQ(cube->keys[k][7].pos.x, 100.0f + k);
        // No keys are allocated for the appended object, so its base positions fill the new
        // entries of both keys.
        EXPECT_EQ(cube->keys[k][8].pos.x, 1.0f);  // the appended positions
        EXPECT_EQ(cube->keys[k][10].pos.z, 9.0f);
    }
}

TEST(GridMesh, OneCellOfTwoByTwo)
{
    ObjectPtr grid(newMeshObject());
    buildGridMesh(grid.get(), 2, 2, 1);
    EXPECT_STREQ(grid->name, "OBJ");
    ASSERT_EQ(grid->vertexCount, 4);
    ASSERT_EQ(grid->faceCount, 2);
    // The grid is centred on the origin, with x running fastest and then z.
    const Vector3 corners[4] = {{-1, 0, -1}, {1, 0, -1}, {-1, 0, 1}, {1, 0, 1}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(grid->vertices[i].pos.x, corners[i].x);
        EXPECT_EQ(grid->vertices[i].pos.z, corners[i].z);
    }
    // The cell is split along the diagonal from vertex 0 to vertex 3, giving (0, 1, 3) and (0, 3,
    // 2).
    EXPECT_EQ(grid->faces[0].v[0], 0);
    EXPECT_EQ(grid->faces[0].v[1], 1);
    EXPECT_EQ(grid->faces[0].v[2], 3);
    EXPECT_EQ(grid->faces[1].v[0], 0);
    EXPECT_EQ(grid->faces[1].v[1], 3);
    EXPECT_EQ(grid->faces[1].v[2], 2);
    EXPECT_EQ(grid->vertices[3].uv.x, 1.0f);
    EXPECT_EQ(grid->faces[1].cornerUV[2].y, 1.0f);
    EXPECT_EQ(grid->vertices[0].normal.y, 1.0f);
    expectPointersInside(grid.get());
}

TEST(GridMesh, ABadCellCountLeavesTheObjectEmpty)
{
    // With 40000 cells a side there would be 2 * 40000 * 40000 = 3,200,000,000 faces, more than a
    // 32-bit int can count.
    for (int n : {0, -4, 40000}) {
        ObjectPtr grid(newMeshObject());
        buildGridMesh(grid.get(), 2, 2, n);
        EXPECT_EQ(grid->vertexCount, 0) << n;
        EXPECT_EQ(grid->faceCount, 0) << n;
    }
    ObjectPtr grid(newMeshObject());
    buildGridMesh(grid.get(), 8, 4, 4);
    // Four cells a side give 5 * 5 vertices and 4 * 4 * 2 faces. The last vertex sits at half of
    // each size, (4, 2).
    EXPECT_EQ(grid->vertexCount, 25);
    EXPECT_EQ(grid->faceCount, 32);
    EXPECT_EQ(grid->vertices[24].pos.x, 4.0f);
    EXPECT_EQ(grid->vertices[24].pos.z, 2.0f);
}

TEST(QuadFaces, MappedAndPairedForms)
{
    // Both faces start with all corners at vertex 0, so any other index seen later was written by
    // the calls under test.
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 0, 0}, {0, 0, 0}});
    object->faces[0].tag = 3;
    // Quad 0 covers faces 0 and 1. Corners 0, 1, 2, 3 make the second face (0, 2, 3), and the tag
    // set above is cleared.
    setQuadFacesMapped(object.get(), 0, 0, 1, 2, 3);
    EXPECT_EQ(object->faces[1].v[1], 2);
    EXPECT_EQ(object->faces[1].v[2], 3);
    EXPECT_EQ(object->faces[0].tag, 0);
    EXPECT_EQ(object->vertices[2].uv.x, 1.0f);
    EXPECT_EQ(object->vertices[3].uv.y, 1.0f);
    // The corners come in reverse order, so face 0 now has to start at vertex 3 instead of 0.
    setQuadFacePair(object.get(), 0, 3, 2, 1, 0);
    EXPECT_EQ(object->faces[0].v[0], 3);
    EXPECT_EQ(object->faces[1].cornerUV[1].x, 1.0f);
    EXPECT_EQ(object->faces[1].cornerUV[2].x, 0.0f);
    EXPECT_EQ(object->faces[1].cornerUV[2].y, 1.0f);
    setQuadFacesMapped(object.get(), 1, 0, 1, 2, 3);  // face 2 does not exist: nothing
    // Still 3 from the pair call; a write by the refused call would have left another index.
    EXPECT_EQ(object->faces[1].v[0], 3);
}

}  // namespace
