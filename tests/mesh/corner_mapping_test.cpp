// Corner maps and the vertex splits by mapping and by flat region.
#include "mesh/corner_mapping.h"

#include <gtest/gtest.h>

#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// Two faces (0, 1, 2) and (0, 2, 3) around the shared vertices 0 and 2.
ObjectPtr square()
{
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}});
    // Each vertex gets the uv (x, z), so the four corners map to four different points; vertex 2,
    // for example, gets (1, 1).
    for (int i = 0; i < 4; i++) o->vertices[i].uv = {o->vertices[i].pos.x, o->vertices[i].pos.z};
    return o;
}

// Looks each corner up through the face's current vertex index, so it holds whether the corner
// kept its vertex or was moved to a copy.
void expectCornersCarryTheirMaps(const MeshObject* o)
{
    for (int f = 0; f < o->faceCount; f++) {
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(o->vertices[o->faces[f].v[k]].uv.x, o->faces[f].cornerUV[k].x, 1e-5) << f << k;
            EXPECT_NEAR(o->vertices[o->faces[f].v[k]].uv.y, o->faces[f].cornerUV[k].y, 1e-5) << f << k;
        }
    }
}

TEST(CornerMapping, StoreThenSplitKeepsAnObjectWithoutSeams)
{
    ObjectPtr o = square();
    storeMappingOnFaces(o.get());
    // Face 1 is (0, 2, 3), so its corner 1 is vertex 2 with u = 1 and its corner 2 is vertex 3
    // with v = 1.
    EXPECT_FLOAT_EQ(o->faces[1].cornerUV[1].x, 1.0f);
    EXPECT_FLOAT_EQ(o->faces[1].cornerUV[2].y, 1.0f);
    splitVerticesByMapping(o.get());
    EXPECT_EQ(o->vertexCount, 4);
    EXPECT_EQ(o->faceCount, 2);
    expectCornersCarryTheirMaps(o.get());
}

TEST(CornerMapping, DisagreeingCornersGetCopiesAndAgreeingOnesShare)
{
    struct Case {
        const char* name;
        float shift;  // added to face 1's u at the shared corners
        int vertices;
    };
    const Case cases[] = {{"seam", 0.5f, 6}, {"within tolerance", 0.000001f, 4}};
    for (const Case& c : cases) {
        ObjectPtr o = square();
        storeMappingOnFaces(o.get());
        // Corners 0 and 1 of face 1 are vertices 0 and 2, which face 0 also uses. A shift of 0.5
        // makes both disagree, giving 4 + 2 = 6 vertices; vertex 3 belongs to face 1 alone and
        // needs no copy.
        o->faces[1].cornerUV[0].x += c.shift;
        o->faces[1].cornerUV[1].x += c.shift;
        // Set before the split, so that finding it on vertex 5 shows the copy took more than
        // position and mapping from vertex 2.
        o->vertices[2].flag = 7;
        splitVerticesByMapping(o.get());
        EXPECT_EQ(o->vertexCount, c.vertices) << c.name;
        expectCornersCarryTheirMaps(o.get());
        // The last corner's coordinates win when they agree.
        EXPECT_FLOAT_EQ(o->vertices[o->faces[1].v[0]].uv.x, c.shift) << c.name;
        if (c.vertices == 6) {
            EXPECT_EQ(o->faces[1].v[0], 4) << c.name;
            EXPECT_EQ(o->faces[1].v[1], 5) << c.name;
            EXPECT_EQ(o->vertices[5].flag, 7) << c.name;
            EXPECT_FLOAT_EQ(o->vertices[5].pos.x, 1.0f) << c.name;
        }
    }
}

TEST(CornerMapping, EveryDisagreeingCornerOfAHighValenceVertexGetsItsOwnCopy)
{
    // 20 faces on the same three vertices, each corner mapped differently:
    // V + 3F - 3 vertices, more than 16 x V.
    std::vector<meshtest::Tri> faces(20, meshtest::Tri{0, 1, 2});
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, faces);
    MeshObject_allocateKeys(o.get(), 1);
    // The key's x is the vertex's own index, so a copy can be traced to its source: any copy of
    // vertex k must still read k.
    for (int i = 0; i < 3; i++) o->keys[0][i].pos = {float(i), 5, 0};
    for (int f = 0; f < 20; f++) {
        for (int k = 0; k < 3; k++) o->faces[f].cornerUV[k] = {float(f), float(k)};
    }
    splitVerticesByMapping(o.get());
    // Face 0 keeps the three vertices and each of the other 19 faces adds three: 3 + 57 = 60,
    // above 16 x 3 = 48.
    EXPECT_EQ(o->vertexCount, 3 + 3 * 19);
    expectCornersCarryTheirMaps(o.get());
    // The keys grew with the copies.
    for (int f = 0; f < 20; f++) {
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(o->keys[0][o->faces[f].v[k]].pos.x, float(k));
    }
}

TEST(CornerMapping, ThreeFacesAroundAVertexGiveThreeVertices)
{
    ObjectPtr o =
        meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}});
    for (int f = 0; f < 3; f++) o->faces[f].cornerUV[0] = {float(f), 0};
    splitVerticesByMapping(o.get());
    EXPECT_EQ(o->faces[0].v[0], 0);  // the first corner keeps its vertex
    EXPECT_NE(o->faces[1].v[0], o->faces[2].v[0]);
    int atOrigin = 0;
    // Vertices 1 to 3 each have a nonzero x or z, so this counts just vertex 0 and its copies.
    for (int i = 0; i < o->vertexCount; i++) atOrigin += o->vertices[i].pos.x == 0 && o->vertices[i].pos.z == 0;
    EXPECT_EQ(atOrigin, 3);
}

TEST(CornerMapping, PlanarRegionsOfTheCubeGetVerticesOfTheirOwn)
{
    ObjectPtr cube = meshtest::cube8();
    computeVertexNormals(cube.get(), -1);
    // The result is held as an object of its own; the cube stays alive because its face tags are
    // read below.
    ObjectPtr out(splitVerticesByPlanarRegion(cube.get()));
    ASSERT_TRUE(out);
    // Six sides with four corners each give 24, while the 12 triangles stay as they were.
    EXPECT_EQ(out->vertexCount, 24);
    EXPECT_EQ(out->faceCount, 12);
    for (int f = 0; f < out->faceCount; f++) {
        for (int k = 0; k < 3; k++) {
            const Vector3& n = out->vertices[out->faces[f].v[k]].normal;
            const Vector3& fn = out->faces[f].normal;
            // For unit normals a dot product of 1 means the same direction. A normal averaged
            // evenly over three sides of the cube would give about 0.577.
            EXPECT_NEAR(n.x * fn.x + n.y * fn.y + n.z * fn.z, 1.0f, 1e-5);
        }
    }
    int regions = 0;
    for (int f = 0; f < cube->faceCount; f++) regions = std::max(regions, cube->faces[f].tag);
    EXPECT_EQ(regions, 6);
}

}  // namespace
