// The checked vertex, face and name edits of the editing natives, on a
// small object the test builds: each writes what it names, refuses numbers
// outside the arrays, and leaves pointers, normals and flags alone unless it
// says otherwise.
#include "mesh/object_edits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mesh/mesh_object.h"

namespace {

class ObjectEdits : public ::testing::Test {
protected:
    MeshObject o;
    // Two faces over four vertices of the square (0..1, 0, 0..1), facing -y.
    void SetUp() override
    {
        MeshObject_construct(&o);
        MeshObject_allocate(&o, 4, 2);
        o.kind = kMeshKindPlain;
        const Vector3 p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
        for (int i = 0; i < 4; i++) o.vertices[i].pos = p[i];
        setIntTriple(o.faces[0].v, 0, 1, 2);
        setIntTriple(o.faces[1].v, 0, 2, 3);
        refreshFaceVertexPointers(&o);
    }
    void TearDown() override
    {
        MeshObject_release(&o);
        MeshObject_destruct(&o);
    }
};

TEST_F(ObjectEdits, NamesAreCutAt127Characters)
{
    setObjectNameText(&o, "DOOR");
    EXPECT_STREQ(o.name, "DOOR");
    const std::string longName(300, 'x');
    setObjectNameText(&o, longName.c_str());
    EXPECT_EQ(std::strlen(o.name), 127u);
    setObjectNameText(&o, nullptr);
    EXPECT_STREQ(o.name, "");
}

TEST_F(ObjectEdits, VertexWritesStopAtTheVertexCount)
{
    EXPECT_FALSE(setObjectVertex(&o, 4, {9, 9, 9}));
    EXPECT_FALSE(setObjectVertex(&o, -1, {9, 9, 9}));
    EXPECT_TRUE(setObjectVertex(&o, 3, {9, 8, 7}));
    EXPECT_EQ(o.vertices[3].pos.y, 8.0f);
    EXPECT_FALSE(setObjectVertexWeight(&o, 0, 4, 0.5f));
    EXPECT_TRUE(setObjectVertexWeight(&o, 0, 3, 0.5f));
    EXPECT_EQ(o.vertices[0].colour[3], 0.5f);
}

TEST_F(ObjectEdits, BoneIndicesAreStoredTimesFour)
{
    ASSERT_TRUE(setObjectBoneIndex(&o, 1, 0, 5));
    EXPECT_EQ(o.vertices[1].boneIndices[0], 20);
    EXPECT_EQ(getObjectBoneIndex(&o, 1, 0), 5);
    EXPECT_FALSE(setObjectBoneIndex(&o, 1, 4, 5));
    EXPECT_EQ(getObjectBoneIndex(&o, 4, 0), -1);
    EXPECT_EQ(getObjectBoneIndex(&o, 1, -1), -1);
    // Any script value fits: the field keeps the low 16 bits of value x 4.
    EXPECT_TRUE(setObjectBoneIndex(&o, 1, 1, 0x7fffffff));
    EXPECT_EQ(o.vertices[1].boneIndices[1], -4);
}

TEST_F(ObjectEdits, KeyWritesNeedTheKeyAndTheVertex)
{
    EXPECT_FALSE(setObjectVertexKey(&o, 0, 0, {1, 2, 3}));  // no keys yet
    MeshObject_allocateKeys(&o, 2);
    EXPECT_TRUE(setObjectVertexKey(&o, 2, 1, {1, 2, 3}));
    EXPECT_EQ(o.keys[1][2].pos.z, 3.0f);
    EXPECT_FALSE(setObjectVertexKey(&o, 2, 2, {1, 2, 3}));
    EXPECT_FALSE(setObjectVertexKey(&o, 4, 0, {1, 2, 3}));
    EXPECT_FALSE(setObjectVertexKey(&o, 0, -1, {1, 2, 3}));
}

// The indices change, the pointers follow only when the faces are prepared;
// an index past the vertex array is refused, so no prepared face can point
// outside it.
TEST_F(ObjectEdits, FaceIndicesThenPreparation)
{
    MeshVertex* before = o.faces[1].vp[2];
    ASSERT_TRUE(setObjectFaceIndices(&o, 1, 1, 2, 3));
    EXPECT_EQ(o.faces[1].v[0], 1);
    EXPECT_EQ(o.faces[1].vp[2], before);
    EXPECT_EQ(o.faces[1].vp[0], &o.vertices[0]);
    ASSERT_TRUE(prepareObjectFaces(&o));
    EXPECT_EQ(o.faces[1].vp[0], &o.vertices[1]);
    EXPECT_FALSE(setObjectFaceIndices(&o, 1, 0, 1, 4));
    EXPECT_FALSE(setObjectFaceIndices(&o, 1, -1, 1, 2));
    EXPECT_FALSE(setObjectFaceIndices(&o, 2, 0, 1, 2));
    EXPECT_EQ(o.faces[1].v[2], 3);
    // A face that names no vertex (an index set past these writers) is reported.
    o.faces[0].v[2] = 17;
    EXPECT_FALSE(prepareObjectFaces(&o));
    EXPECT_EQ(o.faces[0].vp[2], nullptr);
}

TEST_F(ObjectEdits, WorkPositionsAreKeptAndRestoredWithNormals)
{
    storeWorkPositions(&o);
    o.vertices[2].pos = {5, 5, 5};
    o.vertices[0].normal = {0, 0, 0};
    restoreWorkPositions(&o);
    EXPECT_EQ(o.vertices[2].pos.x, 1.0f);
    EXPECT_EQ(o.vertices[2].pos.y, 0.0f);
    // The flat square's normals are recomputed: unit length along y.
    EXPECT_NEAR(std::abs(o.vertices[0].normal.y), 1.0f, 1e-5f);
}

TEST_F(ObjectEdits, ScalingSetsTheModifiedFlagEvenForOne)
{
    o.modified = 0;
    o.vertices[1].normal = {0, 1, 0};
    scaleObjectVertices(&o, {1, 1, 1});
    EXPECT_EQ(o.modified, 1);
    EXPECT_EQ(o.vertices[2].pos.x, 1.0f);
    scaleObjectVertices(&o, {2, 3, -1});
    EXPECT_EQ(o.vertices[2].pos.x, 2.0f);
    EXPECT_EQ(o.vertices[2].pos.z, -1.0f);
    EXPECT_EQ(o.vertices[1].normal.y, 1.0f);
}

TEST_F(ObjectEdits, FaceTagsAreCleared)
{
    o.faces[0].tag = 4;
    o.faces[1].tag = 9;
    clearObjectFaceTags(&o);
    EXPECT_EQ(o.faces[0].tag, 0);
    EXPECT_EQ(o.faces[1].tag, 0);
}

}  // namespace
