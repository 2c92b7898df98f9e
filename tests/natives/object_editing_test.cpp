// The object editing, transform, visibility, tag and name natives called
// from scripts over a scene the test builds: added objects 0 and 1 (the square of
// four vertices and two faces), world objects 0 to 2. Edges a script cannot
// reach (the lock of a vertex buffer, the face pointers) are set up or read
// by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "engine/engine_core.h"
#include "engine/scene_settle.h"
#include "mesh/mesh_object.h"
#include "natives/locked_buffer.h"
#include "natives/result_registers.h"
#include "natives/text_script.h"
#include "physics/collision_queries.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "scene/object_names.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"

namespace {

// Calls the editing natives from short scripts and reads the effect directly from the mesh
// objects, the scene's arrays and the globals they write. The objects live in the fixture's deque
// and the scene tables hold mere pointers to them, so TearDown releases them and a test may null a
// slot without losing the object. Some process-wide state is saved and put back, the rest is reset
// to empty; a test that touches other globals restores them itself. The usual path is a script
// through expectNumbers or output, then checks on the objects.
class ObjectEditing : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    // A deque keeps its elements at their addresses when it grows at the end. The scene tables,
    // the selection and the references returned by square depend on that; a vector could move the
    // objects.
    std::deque<MeshObject> objects;
    float savedQuarter[4][4];
    Matrix4 savedWorld;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        // Without this a selection made by an earlier test would remain, and the calls that must
        // fail for lack of one would have something to edit.
        clearSelectedObject();
        nativeResults = {};
        std::memcpy(savedQuarter, quarterRows, sizeof savedQuarter);
        std::memset(quarterRows, 0, sizeof quarterRows);
        savedWorld = renderDevice.matrices[kWorldMatrix];
        lockedVertexBuffer = {};
        // The names are picked for the searches: DOOR is the beginning of DOOR2, which tells a
        // whole-name match from a partial one, and A occurs twice among the world objects, at 0
        // and 2.
        for (int i = 0; i < 2; i++) addAdded(i == 0 ? "DOOR" : "DOOR2");
        for (const char* n : {"A", "B", "A"}) addWorld(n);
    }
    void TearDown() override
    {
        currentScene = saved;
        // The selection is a pointer into objects, so it is dropped before they are released
        // below.
        clearSelectedObject();
        // A test may have pointed this at a vertex buffer on its own stack, which is gone by now.
        lockedVertexBuffer = {};
        std::memcpy(quarterRows, savedQuarter, sizeof savedQuarter);
        renderDevice.matrices[kWorldMatrix] = savedWorld;
        textScript = TextScriptState{};
        for (int i = 0; i < kObjectTexts; i++) {
            // Entries that were not set are null, which free accepts; nulling them afterwards
            // keeps the next test from freeing the same text twice.
            std::free(worldObjectTexts[i]);
            std::free(addedObjectTexts[i]);
            worldObjectTexts[i] = addedObjectTexts[i] = nullptr;
        }
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
    }

    // Builds the unit square in the deque and returns a reference that stays valid while more
    // objects are added. Vertex i has the map coordinates (0.25 i, 0.5), so vertex 3 reads (0.75,
    // 0.5), and the faces carry textures 3 and 4, so a test can tell which vertex or face a native
    // touched.
    MeshObject& square(const char* name)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        std::snprintf(o.name, sizeof o.name, "%s", name);
        MeshObject_allocate(&o, 4, 2);
        o.kind = kMeshKindPlain;
        const Vector3 p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
        for (int i = 0; i < 4; i++) {
            o.vertices[i].pos = p[i];
            o.vertices[i].uv = {0.25f * i, 0.5f};
        }
        setIntTriple(o.faces[0].v, 0, 1, 2);
        setIntTriple(o.faces[1].v, 0, 2, 3);
        o.faces[0].texture = 3;
        o.faces[1].texture = 4;
        refreshFaceVertexPointers(&o);
        mat4Identity(&o.worldMatrix);
        return o;
    }
    MeshObject& addAdded(const char* name)
    {
        MeshObject& o = square(name);
        scene->addedObjects[scene->addedCount++] = &o;
        return o;
    }
    MeshObject& addWorld(const char* name)
    {
        MeshObject& o = square(name);
        scene->worldObjects[scene->worldCount++] = &o;
        return o;
    }
    MeshObject& added(int n) { return *scene->addedObjects[n]; }
    MeshObject& world(int n) { return *scene->worldObjects[n]; }

    std::vector<double> numbers(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return echoedNumbers(r.output);
    }
    // Compares the echoed numbers with the expected ones within a tolerance. The ASSERT on the
    // size protects the indexing below it, but it leaves just this helper: the calling test goes
    // on after a failure.
    void expectNumbers(const std::string& statements, const std::vector<double>& want, const std::string& globals = "",
                       double tolerance = 1e-4)
    {
        const std::vector<double> got = numbers(statements, globals);
        ASSERT_EQ(got.size(), want.size()) << statements;
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], tolerance) << statements << " value " << i;
    }
    std::string output(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
};

// ---- selection and editing ----

TEST_F(ObjectEditing, EditingBeforeASelectionReturnsMinusOneAndChangesNothing)
{
    const char* calls[] = {"setName(\"X\")",
                           "setStatus()",
                           "setVertice(0,v)",
                           "setVertex(0,v)",
                           "setVertexKey(0,0,v)",
                           "setWeight(0,0,0.5)",
                           "setFace(0,1,2,3)",
                           "setFaceRef(0,1)",
                           "setFaceTag(0,1)",
                           "resetTag()",
                           "prepareObject()",
                           "calculateNormals()",
                           "retrieveObject()",
                           "backupObject()",
                           "setRot(1,2,3)",
                           "setCoo(1,2,3)",
                           "default()",
                           "getFaceTexture(0)",
                           "getFaceTexture2(0)",
                           "setFaceTexture(0,9)",
                           "setFaceTexture2(0,9)",
                           "getMap(0,v)",
                           "setVerticeMap(0,1,1)",
                           "setVertexMap(0,1,1)",
                           "getIndex(0,0)",
                           "setIndex(0,0,5)",
                           "getRef(0)",
                           "getFaceV0(0)",
                           "getFaceV1(0)",
                           "getFaceV2(0)",
                           "getNormalFace(0,v)",
                           "inverseOrientation()",
                           "getVertexMap(0,\"x\",\"y\")"};
    // The calls use v, and getVertexMap looks for variables named x and y, so they are declared
    // first in the same body.
    std::string statements = "vector v = {7, 7, 7};\nfloat x;\nfloat y;\n";
    for (const char* c : calls) statements += std::string("echoInt(") + c + ");\n";
    expectNumbers(statements, std::vector<double>(std::size(calls), -1.0));
    EXPECT_STREQ(added(0).name, "DOOR");
    EXPECT_EQ(added(0).vertices[0].pos.x, 0.0f);
    EXPECT_EQ(added(0).faces[0].v[0], 0);
    // square does not write drawFlags, so this 2 comes from constructing and allocating the
    // object. On a selected object setStatus and default leave 0 there.
    EXPECT_EQ(added(0).drawFlags, 2);
    EXPECT_EQ(added(0).faces[0].texture, 3);
}

TEST_F(ObjectEditing, ABadNumberKeepsThePreviousSelection)
{
    added(1).modified = 0;
    // Object 1 is selected, and the refused numbers -1 and 2 leave it so; setCoo therefore moves
    // object 1. World number 3 is also one past the end, and setRot still turns the added object.
    expectNumbers(
        "echoInt(selectObject(1));\nechoInt(selectObject(-1));\nechoInt(selectObject(2));\n"
        "echoInt(setCoo(4,5,6));\nechoInt(selectWorldObject(3));\nechoInt(setRot(1,2,3));",
        {0, -1, -1, 0, -1, 0});
    EXPECT_EQ(selectedObject, &added(1));
    EXPECT_EQ(added(1).modified, 1);
    EXPECT_EQ(added(1).position.y, 5.0f);
    EXPECT_EQ(added(1).rotation.z, 3.0f);
    EXPECT_EQ(added(0).position.y, 0.0f);
    // A world object: the added number goes to -1.
    expectNumbers("echoInt(selectWorldObject(2));\nechoInt(setCoo(9,9,9));", {0, 0});
    EXPECT_EQ(selectedAddedObject, -1);
    EXPECT_EQ(selectedWorldObject, 2);
    EXPECT_EQ(world(2).position.x, 9.0f);
    // An empty slot in range: nothing is selected any more.
    scene->addedObjects[0] = nullptr;
    // An empty slot is treated differently from a number out of range: the old selection is given
    // up, so setCoo fails as well instead of moving world object 2.
    expectNumbers("echoInt(selectObject(0));\nechoInt(setCoo(1,1,1));", {-1, -1});
    EXPECT_EQ(selectedObject, nullptr);
}

// With four vertices the last valid number is 3, and 4 is the first refused. A vertex also has
// four weight places, 0 to 3, so setWeight(1,4,0.5) fails because of the place and not the vertex.
TEST_F(ObjectEditing, VerticesUpToTheLastOne)
{
    expectNumbers(
        "vector v = {5, 6, 7};\nselectObject(0);\n"
        "echoInt(setVertice(4,v));\nechoInt(setVertice(-1,v));\nechoInt(setVertice(3,v));\n"
        "echoInt(setWeight(4,0,0.5));\nechoInt(setWeight(1,4,0.5));\nechoInt(setWeight(1,2,0.5));",
        {-1, -1, 0, -1, -1, 0});
    EXPECT_EQ(added(0).vertices[3].pos.x, 5.0f);
    EXPECT_EQ(added(0).vertices[3].pos.z, 7.0f);
    // Weights are kept in the vertex colour: place 2 of vertex 1 is colour[2].
    EXPECT_EQ(added(0).vertices[1].colour[2], 0.5f);
    // setVertex of the selected object is the record the name binds to.
    expectNumbers("vector v = {1, 2, 3};\nselectObject(0);\nechoInt(setVertex(2,v));", {0});
    EXPECT_EQ(added(0).vertices[2].pos.y, 2.0f);
}

TEST_F(ObjectEditing, VertexKeysNeedTheKey)
{
    MeshObject_allocateKeys(&added(1), 2);
    // The native takes the vertex first and the key second, whereas the storage is
    // keys[key][vertex]. With two keys, (2,2) fails on the key and (4,0) on the vertex.
    expectNumbers(
        "vector v = {1, 2, 3};\nselectObject(1);\n"
        "echoInt(setVertexKey(2,1,v));\nechoInt(setVertexKey(2,2,v));\nechoInt(setVertexKey(4,0,v));",
        {0, -1, -1});
    EXPECT_EQ(added(1).keys[1][2].pos.y, 2.0f);
}

// setFace changes the corner indices and leaves the vertex pointers alone; prepareObject brings
// the pointers in line. Face 1 goes from (0,2,3) to (1,2,3), so its first pointer moves from
// vertex 0 to vertex 1 at that second step. Code reading the pointers in between still sees the
// old corner.
TEST_F(ObjectEditing, SetFaceThenPrepareObjectMovesTheFace)
{
    MeshObject& o = added(0);
    expectNumbers("selectObject(0);\nechoInt(setFace(1,1,2,3));\nechoInt(getFaceV0(1));\nechoInt(getFaceV2(1));",
                  {0, 1, 3});
    // Only the indices: the pointers still name the old corner.
    EXPECT_EQ(o.faces[1].vp[0], &o.vertices[0]);
    expectNumbers("selectObject(0);\nechoInt(prepareObject());", {0});
    EXPECT_EQ(o.faces[1].vp[0], &o.vertices[1]);
    // An index past the vertex count is refused: no face can point outside.
    expectNumbers(
        "selectObject(0);\nechoInt(setFace(1,0,1,4));\nechoInt(setFace(1,-1,1,2));\nechoInt(setFace(2,0,1,2));\n"
        "echoInt(prepareObject());\nechoInt(getFaceV0(1));\nechoInt(getFaceV0(2));",
        {-1, -1, -1, 0, 1, -1});
}

// backupObject keeps the positions, the script moves vertices 0 and 2 to (3,3,3), and
// retrieveObject puts them back. The square is flat in y, so its normals lie along the y axis; the
// absolute value is tested because the sign depends on the order of the corners.
TEST_F(ObjectEditing, RetrieveObjectRestoresTheKeptPositionsAndNormals)
{
    MeshObject& o = added(0);
    expectNumbers(
        "vector v = {3, 3, 3};\nselectObject(0);\nechoInt(backupObject());\n"
        "setVertice(0,v);\nsetVertice(2,v);\nechoInt(retrieveObject());",
        {0, 0});
    EXPECT_EQ(o.vertices[0].pos.x, 0.0f);
    EXPECT_EQ(o.vertices[2].pos.x, 1.0f);
    EXPECT_EQ(o.vertices[2].pos.y, 0.0f);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(std::fabs(o.vertices[i].normal.y), 1.0f, 1e-5f) << i;
    expectNumbers("vector n;\nselectObject(0);\nechoInt(getNormalFace(0,n));\nechoCells(n);",
                  {0, o.faces[0].normal.x, o.faces[0].normal.y, o.faces[0].normal.z});
}

TEST_F(ObjectEditing, FaceWritesTexturesAndMaps)
{
    MeshObject& o = added(0);
    // The two texture numbers of a face are separate: writing 12 as the second leaves the first at
    // 4. A face reference keeps its low byte, so 258 reads back as 258 - 256 = 2. getMap fills x
    // and y and leaves the third component at 7.
    expectNumbers(
        "vector m = {7, 7, 7};\nselectObject(0);\n"
        "echoInt(setFaceTexture2(1,12));\nechoInt(getFaceTexture2(1));\nechoInt(getFaceTexture(1));\n"
        "echoInt(getFaceTexture(2));\nechoInt(setFaceTexture(0,6));\nechoInt(getFaceTexture(0));\n"
        "echoInt(setFaceRef(0,258));\nechoInt(getRef(0));\nechoInt(getRef(2));\n"
        "echoInt(setFaceTag(1,9));\nechoInt(getMap(3,m));\nechoCells(m);\nechoInt(getMap(4,m));\n"
        "echoInt(setVertexMap(1,0.125,0.75));\nechoInt(setVerticeMap(4,0,0));",
        {0, 12, 4, -1, 0, 6, 0, 2, -1, 0, 0, 0.75, 0.5, 7, -1, 0, -1});
    EXPECT_EQ(o.faces[1].tag, 9);
    EXPECT_EQ(o.vertices[1].uv.x, 0.125f);
    expectNumbers("selectObject(0);\nechoInt(resetTag());", {0});
    EXPECT_EQ(o.faces[1].tag, 0);
    // The named float variables receive u and v; a missing one refuses.
    expectNumbers(
        "float u;\nfloat w;\nselectObject(0);\nechoInt(getVertexMap(1,\"u\",\"w\"));\nechoFloat(u);\nechoFloat(w);\n"
        "echoInt(getVertexMap(1,\"u\",\"nothere\"));",
        {0, 0.125, 0.75, -1});
    // Goes by object number and needs no selection. It writes the second texture of both faces,
    // leaving no face of the square with the old one.
    expectNumbers("echoInt(setAddedEnvTexture(1,33));\nechoInt(setAddedEnvTexture(2,33));", {0, -1});
    EXPECT_EQ(added(1).faces[0].texture2, 33);
    EXPECT_EQ(added(1).faces[1].texture2, 33);
}

TEST_F(ObjectEditing, BoneIndicesAreStoredTimesFour)
{
    expectNumbers(
        "selectObject(1);\nechoInt(setIndex(2,0,5));\nechoInt(getIndex(2,0));\nechoInt(setIndex(4,0,5));\n"
        "echoInt(getIndex(4,0));",
        {0, 5, -1, -1});
    // setIndex stores 5 * 4 = 20 and getIndex divides it again, so scripts see the plain bone
    // number while code reading boneIndices directly gets the multiple.
    EXPECT_EQ(added(1).vertices[2].boneIndices[0], 20);
}

TEST_F(ObjectEditing, NameStatusDefaultAndOrientation)
{
    MeshObject& o = added(1);
    o.position = {1, 2, 3};
    o.faces[0].select = 3;
    const std::string longName(200, 'n');
    expectNumbers("selectObject(1);\nechoInt(setName(\"" + longName +
                      "\"));\nechoInt(setStatus());\n"
                      "echoInt(default());\nechoInt(inverseOrientation());",
                  {0, 0, 0, 0});
    // The name of 200 characters is cut to 127, followed by its terminating zero.
    EXPECT_EQ(std::strlen(o.name), 127u);
    EXPECT_EQ(o.drawFlags, 0);
    EXPECT_EQ(o.position.y, 0.0f);
    EXPECT_EQ(o.faces[0].select, 0);
    EXPECT_EQ(o.modified, 1);
    // Turned inside out: the corners of face 0 are (0, 2, 1).
    EXPECT_EQ(o.faces[0].v[1], 2);
    EXPECT_EQ(o.faces[0].v[2], 1);
}

// ---- the locked vertex buffer ----

TEST_F(ObjectEditing, LockedBufferWritersWithoutAndWithALock)
{
    VertexBuffer vb;
    VertexBuffer_construct(&vb);
    vb.flags = VB_CLIENT | VB_XYZ | VB_NORMAL | VB_TEX0;
    // Room for four vertices and six indices, which is two triangles. The flags ask for the
    // position, normal and first texture coordinate arrays, and the asserts below make sure they
    // exist before they are indexed.
    allocateVertexBuffer(&vb, 4, 6, 0);
    ASSERT_NE(vb.positions, nullptr);
    ASSERT_NE(vb.normals, nullptr);
    ASSERT_NE(vb.texCoords0, nullptr);
    const std::string writes =
        "vector v = {1, 2, 3};\nvector n = {0, 1, 0};\n"
        "echoInt(setNormal(3,n));\nechoInt(setTexCoo(3,0.5,0.25));\nechoInt(setIndices(1,3,2,1));\n";
    // Without a lock: 0 and nothing written (the buffer is known but not locked).
    lockedVertexBuffer.buffer = &vb;
    // The result is 0 with and without a lock, so a script cannot learn from it whether something
    // was written.
    expectNumbers(writes, {0, 0, 0});
    EXPECT_EQ(vb.normals[10], 0.0f);
    EXPECT_EQ(vb.indices[3], 0u);
    lockedVertexBuffer.locked = true;
    expectNumbers(writes, {0, 0, 0});
    // The arrays are packed: a normal takes three floats, so the y of vertex 3 is at 3 * 3 + 1 =
    // 10; a texture coordinate takes two, so vertex 3 starts at 6. Triangle 1 begins at index 3.
    EXPECT_EQ(vb.normals[10], 1.0f);
    EXPECT_EQ(vb.texCoords0[6], 0.5f);
    EXPECT_EQ(vb.texCoords0[7], 0.25f);
    EXPECT_EQ(vb.indices[3], 3u);
    EXPECT_EQ(vb.indices[5], 1u);
    // Numbers outside the locked buffer's counts are refused.
    expectNumbers(
        "vector n = {0, 1, 0};\n"
        "echoInt(setNormal(4,n));\nechoInt(setTexCoo(-1,0.5,0.25));\nechoInt(setIndices(2,0,1,2));\n"
        "echoInt(setIndices(0,0,1,4));",
        {-1, -1, -1, -1});
    EXPECT_EQ(vb.indices[2], 0u);
    // The locked-buffer setVertex, which a script call never reaches (the
    // selected object's record of the name comes first), through its record.
    const ScriptBinding* r = nativeRecordOf("int setVertex(int nv,vector v)");
    ASSERT_TRUE(r && r->intRoutine);
    // Builds the argument cells by hand as the routine expects them: an integer, then a vector
    // whose float and integer pointers both lead to the same three values and whose count is given
    // in bytes, here 12.
    ScriptVariable cells[kScriptMaxParams] = {};
    float v[3] = {4, 5, 6};
    cells[0].type = kVarInt;
    cells[0].intValue = 2;
    cells[1].type = kVarStruct;
    cells[1].structIndex = kStructVector;
    cells[1].floatData = v;
    cells[1].intData = reinterpret_cast<int32_t*>(v);
    cells[1].count = sizeof v;
    EXPECT_EQ(r->intRoutine(cells), 0);
    // Vertex 2 starts at 2 * 3 = 6, so 4 lands at index 6 and 6 at index 8.
    EXPECT_EQ(vb.positions[6], 4.0f);
    EXPECT_EQ(vb.positions[8], 6.0f);
    cells[0].intValue = 4;
    EXPECT_EQ(r->intRoutine(cells), -1);
    lockedVertexBuffer.locked = false;
    cells[0].intValue = 1;
    EXPECT_EQ(r->intRoutine(cells), 0);
    EXPECT_EQ(vb.positions[3], 0.0f);
    releaseVertexBuffer(&vb);
}

// ---- transforms ----

TEST_F(ObjectEditing, PlacementMarkOfTheSetters)
{
    MeshObject& a = added(0);
    // The value 512 in options marks an object placed by its matrix, and 0 one placed by position
    // and rotation. The setters below differ in whether they change that mark and whether they
    // rebuild the matrix; m[12] to m[14] hold the translation.
    a.options = 512;
    a.worldMatrix.m[12] = 40.0f;
    // setAddedXYZ goes back to position placement; the matrix keeps its value.
    expectNumbers("echoInt(setAddedXYZ(0,1,2,3));", {0});
    EXPECT_EQ(a.options, 0);
    EXPECT_EQ(a.position.z, 3.0f);
    EXPECT_EQ(a.worldMatrix.m[12], 40.0f);
    // setXYZ on a world object placed by its matrix: the position changes, the mark and matrix do not.
    MeshObject& w = world(0);
    w.options = 512;
    w.worldMatrix.m[13] = 8.0f;
    expectNumbers("echoInt(setXYZ(0,5,6,7));", {0});
    EXPECT_EQ(w.position.x, 5.0f);
    EXPECT_EQ(w.options, 512);
    EXPECT_EQ(w.worldMatrix.m[13], 8.0f);
    EXPECT_EQ(w.worldMatrix.m[12], 0.0f);
    // setObjectPosition rebuilds from position and rotation; setRXYZ then leaves the matrix.
    expectNumbers("echoInt(setObjectPosition(1,1,2,3));\nechoInt(setRXYZ(1,0,90,0));", {0, 0});
    MeshObject& w1 = world(1);
    EXPECT_EQ(w1.options, 512);
    EXPECT_EQ(w1.worldMatrix.m[12], 1.0f);
    EXPECT_EQ(w1.worldMatrix.m[14], 3.0f);
    EXPECT_EQ(w1.worldMatrix.m[0], 1.0f);  // the old rotation
    EXPECT_EQ(w1.rotation.y, 90.0f);
    expectNumbers("echoInt(setObjectRotation(1,0,90,0));", {0});
    // The matrix is now rebuilt with the turn of 90 degrees. The cosine of 90 degrees does not
    // come out as exactly 0 in floating point, hence the tolerance, and the translation set
    // earlier stays.
    EXPECT_NEAR(w1.worldMatrix.m[0], 0.0f, 1e-6f);
    EXPECT_EQ(w1.worldMatrix.m[12], 1.0f);
    // The vector forms go back to 0.
    expectNumbers("vector v = {4, 4, 4};\nechoInt(setWorldVectorRXYZ(1,v));\nechoInt(setWorldVectorXYZ(9,v));",
                  {0, -1});
    EXPECT_EQ(w1.options, 0);
    EXPECT_EQ(w1.rotation.x, 4.0f);
}

TEST_F(ObjectEditing, MatrixSetters)
{
    MeshObject& a = added(1);
    // In the script's matrix the translation sits in a14, a24 and a34; in the object it arrives in
    // m[12], m[13] and m[14]. The matrix m moves by (7,8,9), and r scales by 2, so the world and
    // normal matrices can be told apart.
    const std::string m =
        "matrix m;\nmatrix r;\nm.a11=1;m.a22=1;m.a33=1;m.a44=1;m.a14=7;m.a24=8;m.a34=9;\n"
        "r.a11=2;r.a22=2;r.a33=2;r.a44=1;\n";
    // setAddedMatrices at the count refuses and changes nothing.
    expectNumbers(m + "echoInt(setAddedMatrices(2,m,r));\nechoInt(setAddedMatrices(-1,m,r));", {-1, -1});
    EXPECT_EQ(a.worldMatrix.m[12], 0.0f);
    // Stores the matrix without marking the object as placed by it. The normal matrix is set along
    // with it but gets no translation, so its m[12] is 0 where the world matrix has 7.
    expectNumbers(m + "echoInt(setAddedMatrix(1,m));", {0});
    EXPECT_EQ(a.options, 0);
    EXPECT_EQ(a.worldMatrix.m[12], 7.0f);
    EXPECT_EQ(a.worldMatrix.m[14], 9.0f);
    EXPECT_EQ(a.normalMatrix.m[12], 0.0f);
    EXPECT_EQ(a.normalMatrix.m[15], 1.0f);
    // Here the normal matrix comes from the second argument, giving m[0] = 2. toggleAddedMatrices
    // then sets the mark to 512 for 1 and to 0 for 0.
    expectNumbers(m + "echoInt(setAddedMatrices(1,m,r));\nechoInt(toggleAddedMatrices(1,1));\n"
                      "echoInt(toggleAddedMatrices(2,1));",
                  {0, 0, -1});
    EXPECT_EQ(a.normalMatrix.m[0], 2.0f);
    EXPECT_EQ(a.options, 512);
    expectNumbers("echoInt(toggleAddedMatrices(1,0));", {0});
    EXPECT_EQ(a.options, 0);
    // The added twin copies another's placement and switches to its matrix.
    added(0).position = {1, 1, 1};
    // The first number is the object that is moved and the second the one it takes its placement
    // from; a bad source is refused too.
    expectNumbers("echoInt(setObjectAddedToAdded(1,0));\nechoInt(setObjectAddedToAdded(1,5));", {0, -1});
    EXPECT_EQ(a.options, 512);
    EXPECT_EQ(a.worldMatrix.m[13], 1.0f);
}

TEST_F(ObjectEditing, StartPlacementsOfTheKeyframeStore)
{
    auto animation = std::make_unique<SceneAnimation>();
    SceneAnimation_construct(animation.get());
    animation->worldBasePosition[2] = {3, 4, 5};
    animation->worldBaseRotation[2] = {0, 0, 10};
    animation->addedBasePosition[1] = {6, 7, 8};
    // The scene borrows the store, which belongs to the local pointer. The slot is cleared at the
    // end of the test, before the store is destroyed.
    scene->keyframeStore = animation.get();
    world(2).options = 512;
    // The two natives are not alike. The world one copies position and rotation and leaves the
    // matrix as it was, even for an object marked 512; the added one also writes the matrix,
    // giving m[14] = 8, and sets the mark.
    expectNumbers("echoInt(setObjectStartPosition(2));\nechoInt(setObjectAddedStartPosition(1));", {0, 0});
    EXPECT_EQ(world(2).position.y, 4.0f);
    EXPECT_EQ(world(2).rotation.z, 10.0f);
    EXPECT_EQ(world(2).worldMatrix.m[13], 0.0f);  // not rebuilt
    EXPECT_EQ(added(1).options, 512);
    EXPECT_EQ(added(1).worldMatrix.m[14], 8.0f);
    scene->keyframeStore = nullptr;
}

TEST_F(ObjectEditing, ScaleMulWorldAndReflexion)
{
    MeshObject& a = added(0);
    a.modified = 0;
    // A scale of 1 moves no vertex but still marks the object as modified.
    expectNumbers("echoInt(scaleAdded(0,1,1,1));", {0});
    EXPECT_EQ(a.modified, 1);
    EXPECT_EQ(a.vertices[2].pos.x, 1.0f);
    // The factors are multiplied into the vertices themselves: vertex 2 goes from (1,0,1) to
    // (2,0,3). A second call would therefore scale the result of the first.
    expectNumbers("echoInt(scaleAdded(0,2,1,3));\nechoInt(scaleAdded(7,2,2,2));", {0, -1});
    EXPECT_EQ(a.vertices[2].pos.x, 2.0f);
    EXPECT_EQ(a.vertices[2].pos.z, 3.0f);
    // Through the device's world matrix, divided by w (here 2).
    Matrix4& W = renderDevice.matrices[kWorldMatrix];
    mat4Identity(&W);
    W.m[12] = 2.0f;
    W.m[15] = 2.0f;
    // The translation is added first and the sum divided: (4 + 2, 6, 8) / 2 = (3, 3, 4). The
    // result replaces the contents of v.
    expectNumbers("vector v = {4, 6, 8};\nechoInt(mulWorld(v));\nechoCells(v);", {0, 3, 3, 4});
    // The mirror of P is P; v is not changed.
    nativeResults.intersectionPoint = {1, 2, 3};
    nativeResults.intersectionNormal = {0, 1, 0};
    expectNumbers("vector v = {1, 2, 3};\nvector r;\nechoInt(reflexion(v));\nresultI(r);\nechoCells(r);", {0, 1, 2, 3});
    // R = 2P - v + 2((P - v).N)N: (2, 4, 6) - (1, 5, 3) + 2 (-3) (0, 1, 0).
    expectNumbers("vector v = {1, 5, 3};\nvector r;\nreflexion(v);\nresultI(r);\nechoCells(v);\nechoCells(r);",
                  {1, 5, 3, 1, -7, 3});
}

// ---- the quarter grid ----

TEST_F(ObjectEditing, QuarterGridRowsAndDisplacement)
{
    const std::string box =
        "vector dec = {0, 2, 0};\nvector mini = {0, 0, 0};\nvector maxi;\nvector bound = {10, 1, 10};\n";
    // The grid is all zeros after SetUp, so the displacement of 2 in y is multiplied by zero and
    // the point stays where it is.
    expectNumbers(box + "vector pos = {3, 1, 4};\nechoInt(vertexQuarter(pos,dec,mini,maxi,bound));\nechoCells(pos);",
                  {0, 3, 1, 4});
    // Rows run from 0 to 3. A row outside that range is ignored but still answers 0, so the check
    // has to look at the grid itself.
    expectNumbers("echoInt(setQuarterRaw(4,1,1,1,1));\nechoInt(setQuarterRaw(-1,1,1,1,1));", {0, 0});
    for (auto& row : quarterRows)
        for (float h : row) EXPECT_EQ(h, 0.0f);
    // With sixteen equal heights of 1 the interpolation gives 1 at this point, and the point moves
    // by the whole displacement: 1 + 2 = 3.
    expectNumbers(box +
                      "vector pos = {3, 1, 4};\nint r;\nfor(r=0;r<4;r++) setQuarterRaw(r,1,1,1,1);\n"
                      "vertexQuarter(pos,dec,mini,maxi,bound);\nechoCells(pos);",
                  {3, 3, 4});
    // The stage example at the centre: 2.5045, the thresholds being 0.333 and 0.666.
    expectNumbers(
        box +
            "vector pos = {5, 0, 5};\nvector up = {0, 1, 0};\n"
            "setQuarterRaw(0,0,0,0,0);setQuarterRaw(1,0,1,2,0);setQuarterRaw(2,0,3,4,0);setQuarterRaw(3,0,0,0,0);\n"
            "vertexQuarter(pos,up,mini,maxi,bound);\nechoFloat(pos.y);",
        {2.5045}, "", 1e-3);
    // All sixteen from a global float array, row 0 first.
    expectNumbers("int k;\nfor(k=0;k<16;k++) q[k]=k;\nechoInt(setQuartersRaw(0));", {0}, "float q[16];");
    // Element k goes to row k / 4, column k % 4, so row 1, column 2 receives 4 + 2 = 6.
    EXPECT_EQ(quarterRows[1][2], 6.0f);
    EXPECT_EQ(quarterRows[3][3], 15.0f);
}

// ---- visibility, tags and names ----

TEST_F(ObjectEditing, VisibilityGroupsAndTags)
{
    // The visible mark of an added object keeps the low byte, so 256 hides it. tagAddedName
    // compares whole names: DOOR gets 7 and DOOR2 stays at 0.
    expectNumbers(
        "echoInt(toggleAddedVisible(1,256));\nechoInt(toggleWorldVisible(2,3));\nechoInt(toggleAddedVisible(2,0));\n"
        "echoInt(tagAddedName(\"DOOR\",7));\nechoInt(getTagAdded(0));\nechoInt(getTagAdded(1));\n"
        "echoInt(setTagWorld(1,4));\nechoInt(getTagWorld(1));\nechoInt(getTagWorld(5));\nechoInt(resetTagWorld());\n"
        "echoInt(getTagWorld(1));\nechoInt(setTagAdded(1,6));\nechoInt(getTagAdded(1));",
        {0, 0, -1, 0, 7, 0, 0, 4, -1, 0, 0, 0, 6});
    EXPECT_EQ(scene->addedVisible[1], 0);
    EXPECT_EQ(scene->worldVisible[2], 3);
    // The group table is global and is set back right after the script, ahead of the checks.
    // Object 0 is in group 5 and gets hidden; group 77 has no world object here, which still
    // answers 0 and changes no visible mark.
    addedObjectGroups[0] = 5;
    expectNumbers("echoInt(groupAddedVisible(5,0));\nechoInt(groupWorldVisible(77,0));", {0, 0});
    addedObjectGroups[0] = 0;
    EXPECT_EQ(scene->addedVisible[0], 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(scene->worldVisible[i], i == 2 ? 3 : 1);
    // Distance tags: hidden added objects are passed over, world objects are not.
    for (int i = 0; i < 2; i++) added(i).drawRadius = world(i).drawRadius = 5.0f;
    scene->addedVisible[0] = 1;
    scene->worldVisible[0] = 0;
    expectNumbers(
        "vector v = {1, 0, 0};\nresetTagAdded();\nresetTagWorld();\n"
        "echoInt(tagAddedCloser(v));\nechoInt(tagWorldCloser(v));",
        {0, 0});
    EXPECT_EQ(scene->tagAdded[0], 1);
    EXPECT_EQ(scene->tagAdded[1], 0);  // hidden
    EXPECT_EQ(scene->tagWorld[0], 1);  // hidden, tagged all the same
    EXPECT_EQ(scene->tagWorld[2], 0);  // radius 0
    // Glass, basic, secondary status, prop tag, environment links.
    scene->addedPropNumber[3] = 2;
    expectNumbers(
        "echoInt(setAddedGlass(1));\nechoInt(setAddedSecondary(1,2));\nechoInt(setAddedTag(1,260));\n"
        "echoInt(resetTags());\nechoInt(setAddedBasic(0));\nechoInt(setAddedGlass(2));",
        {0, 0, 0, 0, 0, -1});
    EXPECT_EQ(added(1).kind, kMeshKindPlain | kMeshKindGlass);
    EXPECT_EQ(added(1).drawFlags, 2);
    // The tag keeps the low byte of 260, and it survives the resetTags call that follows it in the
    // script: that reset concerns the link table, whose entry 3 ends at -666.
    EXPECT_EQ(scene->package.addedTags[1], 4);
    EXPECT_EQ(scene->addedPropNumber[3], -666);
    EXPECT_EQ(added(0).kind, kMeshKindPlain);
}

TEST_F(ObjectEditing, NameSearchesShareACursor)
{
    // A search that runs out gives -1 and starts over, so the fourth call finds A at 0 again. Case
    // counts, as "a" finds nothing, and so does the full length, as "DOO" does not find DOOR.
    expectNumbers(
        "echoInt(getWOByName(\"A\"));\nechoInt(getWOByNameNext(\"A\"));\nechoInt(getWOByNameNext(\"A\"));\n"
        "echoInt(getWOByNameNext(\"A\"));\nechoInt(getWOByName(\"a\"));\nechoInt(getWOByNameNext(\"B\"));\n"
        "echoInt(getWOAddedByName(\"DOOR2\"));\nechoInt(getWOAddedByNameNext(\"DOOR2\"));\n"
        "echoInt(getWOAddedByNameNext(\"DOOR2\"));\nechoInt(getWOAddedByName(\"DOO\"));",
        {0, 2, -1, 0, -1, 1, 1, -1, 1, -1});
    // The number 5 names no added object: the call returns -1 and leaves the string alone, so the
    // second DOOR2 is the text from the call before.
    EXPECT_EQ(output("char s[128];\nechoInt(getWOName(1,s));\nechoText(s);\nechoInt(nameAdded(1,s));\nechoText(s);\n"
                     "echoInt(getWOAddedName(5,s));\nechoText(s);\nechoInt(nbWO());\nechoInt(nbWOADD());"),
              "0\nB\n0\nDOOR2\n-1\nDOOR2\n3\n2\n");
    // A destination of four bytes takes three characters.
    EXPECT_EQ(output("char s[4];\nnameWorld(0,s);\nechoText(s);\nnameAdded(0,s);\nechoText(s);"), "A\nDOO\n");
    // The check natives want the whole name in the same case, while the match natives accept a
    // part, such as OR2 in DOOR2. A number out of range gives 0 here and not -1, the same answer
    // as a name that differs.
    expectNumbers(
        "echoInt(checkWOName(0,\"A\"));\nechoInt(checkWOName(0,\"a\"));\nechoInt(checkMatchWOAddedName(1,\"OR2\"));\n"
        "echoInt(checkWOAddedName(1,\"DOOR\"));\nechoInt(checkMatchWOName(9,\"A\"));",
        {1, 0, 1, 0, 0});
}

TEST_F(ObjectEditing, PropertyTextTagsAndTagObjects)
{
    // The last argument is the length without a terminating zero: 8 + 1 + 5 = 14. The tag DRAW is
    // found inside DRAWLAST, but draw is not, and an object without text or a number past the end
    // gives 0.
    MeshObject_setText(&added(0), "DRAWLAST\nLOD 2", 14);
    expectNumbers(
        "echoInt(getAddedScriptTag(0,\"LOD\"));\nechoInt(getAddedScriptTag(0,\"DRAW\"));\n"
        "echoInt(getAddedScriptTag(0,\"draw\"));\nechoInt(getAddedScriptTag(1,\"LOD\"));\n"
        "echoInt(getAddedScriptTag(9,\"LOD\"));",
        {1, 1, 0, 0, 0});
    MeshObject& t = addAdded("TAG");
    MeshObject_setText(&t, "a key12 b", 9);
    MeshObject& t1 = addAdded("TAG1");
    MeshObject_setText(&t1, "key12", 5);
    // The word and the number are joined to key12 and looked for in the texts of the TAG objects.
    // Objects 2 and 3 both contain it, and the lower number is returned.
    expectNumbers("echoInt(getAddedTag(\"key\",12));\nechoInt(getAddedTag(\"key\",13));", {2, -1});
}

TEST_F(ObjectEditing, ObjectTextsSwitchesAndTheLineScript)
{
    expectNumbers(
        "echoInt(setObjectText(1,\"hello\"));\nechoInt(setObjectAddedText(1,\"x\"));\n"
        "echoInt(setObjectAddedText(4,\"x\"));\nechoInt(toggleInteractions(5));",
        {0, 0, -1, 0});
    ASSERT_NE(worldObjectTexts[1], nullptr);
    EXPECT_STREQ(worldObjectTexts[1], "hello");
    EXPECT_STREQ(addedObjectTexts[1], "x");
    EXPECT_EQ(interactionsSwitch, 5);
    // TearDown does not touch this global, so the test sets it back itself.
    interactionsSwitch = 1;
    MeshObject_setText(&added(1), "first\tline\nsecond\nthird", 23);
    MeshObject_setText(&added(0), "a", 1);
    expectNumbers("echoInt(setScriptAdded(0));", {0});
    EXPECT_EQ(textScript.object, -1);  // a text of one character is no script
    // setLine returns the line number plus one, which leaves 0 free to mean that there is no such
    // line: 0 gives 1, 2 gives 3, and 3 is past the last of three lines. That failure also sets
    // lineNumber to -1.
    expectNumbers(
        "echoInt(setScriptAdded(1));\nechoInt(getNbLine());\nechoInt(setLine(0));\nechoInt(setLine(2));\n"
        "echoInt(setLine(3));",
        {0, 3, 1, 3, 0});
    EXPECT_EQ(textScript.lineNumber, -1);
    expectNumbers("echoInt(setLine(0));", {1});
    // The tab in the property text has become a space in the line handed out.
    EXPECT_EQ(textScript.line, "first line");
    EXPECT_EQ(textScript.lineNumber, 0);
}

TEST_F(ObjectEditing, PackageNamesAreCopiedIntoTheString)
{
    std::snprintf(currentPackageName, sizeof currentPackageName, "two");
    std::snprintf(previousPackageName, sizeof previousPackageName, "one");
    EXPECT_EQ(output("char s[64];\ngetNameKRU(s);\nechoText(s);\ngetNamePreviousKRU(s);\nechoText(s);"), "two\none\n");
    // Both names are globals outside TearDown's reach, so they are emptied here for the tests that
    // follow.
    currentPackageName[0] = previousPackageName[0] = '\0';
}

}  // namespace
