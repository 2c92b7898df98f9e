// Extraction of faces by tag and texture, deep copies in place, the tag
// reset, and the transformed, by-plane and faces-apart builder appends.
#include "mesh/face_extraction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "base/matrix4.h"
#include "mesh/face_normals.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// Ties a MeshBuilder to a scope, so it is destroyed even when an ASSERT ends the test early. The
// two numbers are its capacities, which the tests below use to make it overflow.
struct Builder {
    MeshBuilder b;
    Builder(int vertices, int faces) { MeshBuilder_init(&b, vertices, faces); }
    ~Builder() { MeshBuilder_destroy(&b); }
};

// Every corner must name a vertex of this object, and its pointer must lead to that same vertex in
// this object's own array. An ASSERT here leaves only the helper, so the calling test goes on.
void expectPointersInside(const MeshObject* object)
{
    for (int i = 0; i < object->faceCount; i++) {
        for (int k = 0; k < 3; k++) {
            // The range is checked before the index is used to form the address below.
            ASSERT_GE(object->faces[i].v[k], 0);
            ASSERT_LT(object->faces[i].v[k], object->vertexCount);
            ASSERT_EQ(object->faces[i].vp[k], &object->vertices[object->faces[i].v[k]]);
        }
    }
}

TEST(ExtractTaggedFaces, NoFaceWithTheTagGivesNone)
{
    ObjectPtr cube = meshtest::cube24();
    // A tag without faces gives a null pointer, unlike extractFacesByTexture, which returns an
    // empty object, so callers have to tell the two apart.
    EXPECT_EQ(extractTaggedFaces(cube.get(), 99), nullptr);
}

TEST(ExtractTaggedFaces, TheUsedVerticesInTheirOrder)
{
    // A stray vertex (index 2) that no face uses.
    ObjectPtr object =
        meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {5, 5, 5}, {0, 0, 1}, {1, 0, 1}}, {{0, 1, 3}, {1, 4, 3}});
    std::strcpy(object->name, "SOURCE");
    object->kind = 2;
    object->drawFlags = 6;
    object->position = {1, 2, 3};
    object->sourceIndex = 4;
    // Stamping the old index into uv.x lets the result show which source vertex each new one came
    // from.
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].uv = {static_cast<float>(i), 0};
    object->faces[1].texture = 7;
    object->faces[1].select = 2;
    ObjectPtr all(extractTaggedFaces(object.get(), 0));
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->vertexCount, 4);
    ASSERT_EQ(all->faceCount, 2);
    const float uvs[4] = {0, 1, 3, 4};  // the old indices, in order
    for (int i = 0; i < 4; i++) EXPECT_EQ(all->vertices[i].uv.x, uvs[i]);
    // Dropping vertex 2 renumbers 0, 1, 3, 4 to 0, 1, 2, 3, so the face (1, 4, 3) becomes (1, 3,
    // 2).
    EXPECT_EQ(all->faces[1].v[0], 1);
    EXPECT_EQ(all->faces[1].v[1], 3);
    EXPECT_EQ(all->faces[1].v[2], 2);
    EXPECT_EQ(all->faces[1].texture, 7);
    EXPECT_EQ(all->faces[1].select, 2);
    expectPointersInside(all.get());
    EXPECT_STREQ(all->name, "SOURCE");
    EXPECT_EQ(all->kind, 2);
    EXPECT_EQ(all->drawFlags, 6);
    EXPECT_EQ(all->position.z, 3.0f);
    EXPECT_EQ(all->sourceIndex, -1);  // not among the settings extraction carries
}

TEST(ExtractTaggedFaces, KeysAndKeyNamesFollowWithinTheText)
{
    ObjectPtr cube = meshtest::cube24();
    MeshObject_allocateKeys(cube.get(), 3);
    for (int k = 0; k < 3; k++) {
        // In each key, x tells the vertex and y the key, so a mix-up of either shows in the checks
        // below.
        for (int i = 0; i < cube->vertexCount; i++)
            cube->keys[k][i].pos = {static_cast<float>(i), static_cast<float>(k), 0};
    }
    char* text = static_cast<char*>(std::malloc(4));  // two names for three keys
    // memcpy with a fixed size, because the names are separated by zero bytes and a string copy
    // would stop after the first.
    std::memcpy(text, "a\0b\0", 4);
    cube->text = text;
    cube->textSize = 4;
    ObjectPtr side(extractTaggedFaces(cube.get(), 2));  // vertices 4 to 7
    ASSERT_NE(side, nullptr);
    ASSERT_EQ(side->keyCount, 3);
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(side->keys[k][i].pos.x, static_cast<float>(4 + i));
            EXPECT_EQ(side->keys[k][i].pos.y, static_cast<float>(k));
        }
    }
    // Built with explicit lengths so that the zero bytes are compared too. The third key has no
    // name, and the text must still end at its own four bytes.
    EXPECT_EQ(std::string(side->text, side->textSize), std::string("a\0b\0", 4));
}

TEST(ExtractFacesByTexture, PositiveAndNegativeSelections)
{
    ObjectPtr cube = meshtest::cube24();
    // Texture 5 occurs three times and a texture other than 0 six times, the counts expected
    // below. A selection of -1 takes all of those six, the face with texture 1 included.
    const int textures[12] = {0, 0, 5, 5, 1, 2, 0, 5, 3, 0, 0, 0};
    for (int f = 0; f < 12; f++) cube->faces[f].texture = static_cast<int16_t>(textures[f]);
    ObjectPtr fives(extractFacesByTexture(cube.get(), 5));
    EXPECT_EQ(fives->faceCount, 3);
    for (int f = 0; f < fives->faceCount; f++) EXPECT_EQ(fives->faces[f].texture, 5);
    expectPointersInside(fives.get());
    ObjectPtr notZero(extractFacesByTexture(cube.get(), -1));
    EXPECT_EQ(notZero->faceCount, 6);
    for (int f = 0; f < notZero->faceCount; f++) EXPECT_NE(notZero->faces[f].texture, 0);
    ObjectPtr none(extractFacesByTexture(cube.get(), 9));
    // An unused texture gives an object without faces or vertices, not a null pointer.
    EXPECT_EQ(none->faceCount, 0);
    EXPECT_EQ(none->vertexCount, 0);
}

TEST(ResetFaceTags, ClearsTagsSelectionsAndHighReferences)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}});
    // The values straddle the limit: references 1 and 2 survive the reset and 3 becomes 0, while
    // tag and select are cleared on all faces.
    const unsigned char refs[3] = {1, 2, 3};
    for (int f = 0; f < 3; f++) {
        object->faces[f].ref = refs[f];
        object->faces[f].tag = 8;
        object->faces[f].select = 9;
    }
    resetFaceTags(object.get());
    EXPECT_EQ(object->faces[0].ref, 1);
    EXPECT_EQ(object->faces[1].ref, 2);
    EXPECT_EQ(object->faces[2].ref, 0);
    for (int f = 0; f < 3; f++) {
        EXPECT_EQ(object->faces[f].tag, 0);
        EXPECT_EQ(object->faces[f].select, 0);
    }
}

TEST(CopyObjectInto, TheDestinationBecomesACopyAndKeepsItsBody)
{
    ObjectPtr source = meshtest::cube8();
    source->kind = 2;
    // Held as a raw pointer and deleted by hand at the end, as copyObjectInto fills the existing
    // object and returns that same pointer.
    MeshObject* destination = newMeshObject();
    destination->prop.sphereGrid = new PropSphereGrid{};
    PropSphereGrid* grid = destination->prop.sphereGrid;
    EXPECT_EQ(copyObjectInto(source.get(), destination), destination);
    EXPECT_EQ(destination->vertexCount, 8);
    EXPECT_EQ(destination->kind, 2);
    // The copy replaces mesh data and settings such as kind but must leave this pointer alone, or
    // the destination would lose its body.
    EXPECT_EQ(destination->prop.sphereGrid, grid);
    expectPointersInside(destination);
    deleteMeshObject(destination);
}

TEST(AppendTransformed, WorldFieldsFromTheMatrix)
{
    ObjectPtr triangle = meshtest::makeObject({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}});
    for (int i = 0; i < 3; i++) triangle->vertices[i].normal = {1, 0, 0};
    Matrix4 m;
    mat4Identity(&m);
    // The turn takes (1, 0, 0) to (0, 0, 1), and the translation then gives (1, 2, 4). The normal
    // is only turned, so it ends as (0, 0, 1).
    mat4MulEulersDegrees(&m, 0, 90, 0);
    mat4AddTranslation(&m, 1, 2, 3);
    Builder builder(10, 10);
    MeshBuilder_appendTransformed(&builder.b, triangle.get(), &m);
    ASSERT_EQ(builder.b.vertexCount, 3);
    EXPECT_NEAR(builder.b.vertices[0].pos.x, 1.0f, 1e-6);
    EXPECT_NEAR(builder.b.vertices[0].pos.z, 4.0f, 1e-6);
    EXPECT_NEAR(builder.b.vertices[0].normal.z, 1.0f, 1e-6);
    EXPECT_NEAR(triangle->vertices[0].world.z, 4.0f, 1e-6);  // written into the object
}

TEST(AppendByPlanes, ACubeGivesSixGroupsOfFourVertices)
{
    ObjectPtr cube = meshtest::cube8();
    // The face normals are filled in before the append, which sorts the faces by plane.
    for (int f = 0; f < cube->faceCount; f++) computeFaceLocalNormal(&cube->faces[f], cube.get());
    Builder builder(100, 100);
    MeshBuilder_appendByPlanes(&builder.b, cube.get());
    // Each of the 8 corners touches three sides and is repeated for each: 6 groups of 4 make 24.
    EXPECT_EQ(builder.b.vertexCount, 24);
    EXPECT_EQ(builder.b.faceCount, 12);
    std::set<int> groups;
    for (int f = 0; f < 12; f++) {
        groups.insert(builder.b.faces[f].select);
        // Two faces per side and groups counted from 1: face 5 is in group 3 and uses vertices 8
        // to 11.
        EXPECT_EQ(builder.b.faces[f].select, f / 2 + 1);
        // Each group's faces use that group's own four vertices.
        for (int k = 0; k < 3; k++) {
            EXPECT_GE(builder.b.faces[f].v[k], 4 * (f / 2));
            EXPECT_LT(builder.b.faces[f].v[k], 4 * (f / 2) + 4);
        }
    }
    EXPECT_EQ(groups.size(), 6u);
}

TEST(AppendByPlanes, AGroupThatDoesNotFitIsDropped)
{
    ObjectPtr cube = meshtest::cube8();
    for (int f = 0; f < cube->faceCount; f++) computeFaceLocalNormal(&cube->faces[f], cube.get());
    Builder builder(10, 100);  // two groups of four vertices fit, not three
    MeshBuilder_appendByPlanes(&builder.b, cube.get());
    // Two groups fill 8 of the 10 places and a third would need 12. A group goes in whole or not
    // at all, so no face is left with missing vertices.
    EXPECT_EQ(builder.b.vertexCount, 8);
    EXPECT_EQ(builder.b.faceCount, 4);
    for (int f = 0; f < cube->faceCount; f++) EXPECT_EQ(cube->faces[f].select, f / 2 + 1);  // every face grouped
}

TEST(AppendFacesApart, MovesTextureCoordinatesNearTheOrigin)
{
    struct Case {
        float u[3];
        float moved[3];
    };
    // One whole number is taken from all three corners, so the face keeps its mapping. It is one
    // more than the smallest u truncated: 2.25 gives 2, so 3 is subtracted and 3.0 becomes 0.
    const Case cases[] = {
        {{0.2f, 0.5f, 0.7f}, {-0.8f, -0.5f, -0.3f}},
        {{-0.5f, 0.0f, 0.5f}, {-1.5f, -1.0f, -0.5f}},  // trunc(-0.5) is 0
        {{2.25f, 3.0f, 2.5f}, {-0.75f, 0.0f, -0.5f}},
    };
    for (const Case& c : cases) {
        ObjectPtr triangle = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
        for (int i = 0; i < 3; i++) triangle->vertices[i].uv = {c.u[i], 0.5f};
        Builder builder(10, 10);
        MeshBuilder_appendFacesApart(&builder.b, triangle.get());
        ASSERT_EQ(builder.b.vertexCount, 3);
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(builder.b.vertices[i].uv.x, c.moved[i]);
            // v is moved in the same way, separately from u: 0.5 truncates to 0, so 1 is
            // subtracted.
            EXPECT_FLOAT_EQ(builder.b.vertices[i].uv.y, -0.5f);
        }
    }
}

TEST(AppendFacesApart, EveryFaceOnItsOwnVerticesUntilTheBuilderIsFull)
{
    ObjectPtr cube = meshtest::cube8();
    // Exactly enough room for three vertices per face, so filling the last place must still
    // succeed.
    Builder builder(3 * 12, 100);
    MeshBuilder_appendFacesApart(&builder.b, cube.get());
    EXPECT_EQ(builder.b.vertexCount, 36);
    EXPECT_EQ(builder.b.faceCount, 12);
    for (int f = 0; f < 12; f++) {
        // The append numbers the faces of its source from 1 in select, so it changes the object
        // passed in.
        EXPECT_EQ(cube->faces[f].select, f + 1);
        for (int k = 0; k < 3; k++) EXPECT_EQ(builder.b.faces[f].v[k], 3 * f + k);
    }
    // Two faces use 6 of the 7 places. The third would need 9, so it is left out and the last
    // place stays empty.
    Builder small(7, 100);
    MeshBuilder_appendFacesApart(&small.b, cube.get());
    EXPECT_EQ(small.b.faceCount, 2);
    EXPECT_EQ(small.b.vertexCount, 6);
}

}  // namespace
