// Turning objects inside out: in place and as an inverted copy.
#include "mesh/mesh_orientation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// Checks turning a mesh inside out, in place with inverseObjectOrientation and as a new object
// with the duplicateInverted functions. Both are held to the same rule: corner 0 stays, corners 1
// and 2 change places, face normals are negated, and the vp pointers follow the renumbered
// corners. The tests begin with computeVertexNormals, so the normals agree with the winding before
// it is turned.
TEST(InverseOrientation, TwiceRestoresTheObject)
{
    ObjectPtr cube = meshtest::cube8();
    computeVertexNormals(cube.get(), -1);
    ObjectPtr before(MeshObject_duplicate(cube.get()));
    inverseObjectOrientation(cube.get());
    for (int f = 0; f < cube->faceCount; f++) {
        EXPECT_EQ(cube->faces[f].v[0], before->faces[f].v[0]);
        EXPECT_EQ(cube->faces[f].v[1], before->faces[f].v[2]);
        EXPECT_EQ(cube->faces[f].normal.x, -before->faces[f].normal.x);
        EXPECT_EQ(cube->faces[f].vp[1], &cube->vertices[cube->faces[f].v[1]]);
    }
    inverseObjectOrientation(cube.get());
    // A byte compare also sees the sign of zero: a 0 component turns to -0 in the first call and
    // has to come back as +0 in the second.
    EXPECT_EQ(std::memcmp(cube->vertices, before->vertices, sizeof(MeshVertex) * cube->vertexCount), 0);
    for (int f = 0; f < cube->faceCount; f++) {
        // Only the corner indices are compared as bytes, because a face record also holds vertex
        // pointers, which differ between two objects.
        EXPECT_EQ(std::memcmp(cube->faces[f].v, before->faces[f].v, sizeof cube->faces[f].v), 0);
        EXPECT_EQ(cube->faces[f].normal.y, before->faces[f].normal.y);
    }
}

TEST(InverseOrientation, RecomputedNormalsAgreeWithTheTurnedOnes)
{
    ObjectPtr cube = meshtest::cube8();
    computeVertexNormals(cube.get(), -1);
    inverseObjectOrientation(cube.get());
    // Recomputing on a duplicate keeps the turned normals in cube for the comparison. The
    // recomputed ones come from the swapped winding.
    ObjectPtr recomputed(MeshObject_duplicate(cube.get()));
    computeVertexNormals(recomputed.get(), -1);
    for (int f = 0; f < cube->faceCount; f++) {
        EXPECT_NEAR(recomputed->faces[f].normal.x, cube->faces[f].normal.x, 1e-6);
        EXPECT_NEAR(recomputed->faces[f].normal.y, cube->faces[f].normal.y, 1e-6);
        EXPECT_NEAR(recomputed->faces[f].normal.z, cube->faces[f].normal.z, 1e-6);
    }
    for (int i = 0; i < cube->vertexCount; i++) {
        EXPECT_NEAR(recomputed->vertices[i].normal.x, cube->vertices[i].normal.x, 1e-6);
    }
}

TEST(InvertedCopy, CornersCornerDataAndNormalsTurnTogether)
{
    ObjectPtr cube = meshtest::cube8();
    computeVertexNormals(cube.get(), -1);
    std::strcpy(cube->name, "BOX");
    cube->kind = 1;
    cube->position = {4, 5, 6};
    for (int f = 0; f < cube->faceCount; f++) {
        // The three values differ, so a swap shows: x reads 1, 2, 3 here and 1, 3, 2 in the copy.
        cube->faces[f].cornerUV[0] = {1, 1};
        cube->faces[f].cornerUV[1] = {2, 2};
        cube->faces[f].cornerUV[2] = {3, 3};
        // A marker, not a real direction: the copy carries worldNormal over unturned, so it still
        // reads 7 there.
        cube->faces[f].worldNormal = {0, 7, 0};
        cube->faces[f].tag = f;
    }
    MeshObject_allocateKeys(cube.get(), 2);
    cube->keys[1][3].normal = {0, 0, 1};
    MeshObject_setText(cube.get(), "a\0bc\0d", 6);
    cube->keyCount = 2;
    ObjectPtr copy(duplicateInvertedObject(cube.get()));
    EXPECT_STREQ(copy->name, "BOX");
    EXPECT_EQ(copy->kind, 1);
    EXPECT_EQ(copy->position.y, 5.0f);
    for (int f = 0; f < copy->faceCount; f++) {
        const MeshFace& c = copy->faces[f];
        const MeshFace& s = cube->faces[f];
        EXPECT_EQ(c.v[0], s.v[0]);
        EXPECT_EQ(c.v[1], s.v[2]);
        EXPECT_EQ(c.v[2], s.v[1]);
        EXPECT_EQ(c.cornerUV[0].x, 1.0f);
        EXPECT_EQ(c.cornerUV[1].x, 3.0f);
        EXPECT_EQ(c.cornerUV[2].x, 2.0f);
        EXPECT_EQ(c.normal.x, -s.normal.x);
        EXPECT_EQ(c.worldNormal.y, 7.0f);
        EXPECT_EQ(c.tag, f);
        for (int k = 0; k < 3; k++) EXPECT_EQ(c.vp[k], &copy->vertices[c.v[k]]);
    }
    for (int i = 0; i < copy->vertexCount; i++) EXPECT_EQ(copy->vertices[i].normal.x, -cube->vertices[i].normal.x);
    ASSERT_EQ(copy->keyCount, 2);
    EXPECT_EQ(copy->keys[1][3].normal.z, 1.0f);  // key normals are not turned
    // Compared by length, since the text has NULs inside. Six bytes were set and five are
    // expected: the d after the last NUL is not kept.
    EXPECT_EQ(std::string(copy->text, copy->textSize), std::string("a\0bc\0", 5));

    MeshObject value = duplicateInvertedObjectValue(cube.get());
    EXPECT_EQ(value.faces[0].v[1], cube->faces[0].v[2]);
    // This object is held by value, outside any ObjectPtr, so it is released and then destructed
    // by hand.
    MeshObject_release(&value);
    MeshObject_destruct(&value);
}

}  // namespace
