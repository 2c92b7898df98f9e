// The object query natives called from scripts over a scene the test
// builds: a world object at (10, 0, 0) turned (0, 90, 0), added objects with and without
// vertex keys, a duplicate reading another object's arrays. Edges a script
// cannot reach (the second records of a name) go through the record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "base/matrix4.h"
#include "base/random_table.h"
#include "engine/camera_rig.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "natives/result_registers.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"

namespace {

// A triangle as indices into the vertex list passed with it to mesh(), which copies them in this
// order into MeshFace::v. The indices are not checked there, so a bad one is the test's own
// mistake.
struct Face {
    int a, b, c;
};

// Gives a test its own scene, installed as currentScene so that the natives a script calls look at
// it. A test builds objects with addWorld or addAdded, runs statements through expectNumbers and
// compares the echoed numbers. The device matrices, the selected object and the result registers
// live outside the scene, so SetUp and TearDown handle them separately.
class ObjectQueries : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    // A deque, because emplace_back leaves references to earlier elements valid. The scene tables
    // and the MeshObject& variables of the tests point into it, and a vector would move the
    // objects when it grows.
    std::deque<MeshObject> objects;
    // Filled only by the key interpolation test. TearDown frees the key tables first, then the
    // unique_ptr deletes the struct itself.
    std::unique_ptr<SceneAnimation> animation;
    // The matrices belong to the global renderDevice, so a test that sets its own view or
    // projection would otherwise change what later tests see.
    Matrix4 savedMatrices[kDeviceMatrixCount];

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        for (int i = 0; i < kDeviceMatrixCount; i++) savedMatrices[i] = renderDevice.matrices[i];
        clearSelectedObject();
        nativeResults = {};
    }
    void TearDown() override
    {
        currentScene = saved;
        clearSelectedObject();
        for (int i = 0; i < kDeviceMatrixCount; i++) renderDevice.matrices[i] = savedMatrices[i];
        // A tree put here is owned by a unique_ptr local to a test and is already destroyed when
        // TearDown runs, even when an ASSERT left the test early. Clearing the entries keeps the
        // scene from holding a pointer to freed memory.
        for (int n = 0; n < scene->worldCount; n++) scene->worldBoneTrees[n] = nullptr;
        // Undoes the explicit MeshObject_construct of mesh(): the arrays are released first, then
        // the object is destructed, while the deque still holds it.
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
        if (animation) freeAnimationKeyTables(animation.get());
    }

    // Builds a plain object whose attributes are computed from the index, so that a native reading
    // the wrong element or field gives a visibly different number. The object is not yet in any
    // scene table and has no placement; addWorld and addAdded register it.
    MeshObject& mesh(const std::vector<Vector3>& vertices, const std::vector<Face>& faces)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        MeshObject_allocate(&o, static_cast<int>(vertices.size()), static_cast<int>(faces.size()));
        o.kind = kMeshKindPlain;
        for (size_t i = 0; i < vertices.size(); i++) {
            MeshVertex& v = o.vertices[i];
            v.pos = vertices[i];
            // Counting from 1 keeps the first vertex non-zero. Vertex 2 has k = 3: normal (0.3,
            // 0.6, 0.9), uv (0.3, 0.3) and colours 3, 3.25, 3.5, 3.75. The normals are not of unit
            // length, so a reader that normalised them would fail.
            const float k = static_cast<float>(i + 1);
            v.normal = {0.1f * k, 0.2f * k, 0.3f * k};
            v.uv = {0.1f * k, 0.1f * k};
            for (int c = 0; c < 4; c++) v.colour[c] = 0.25f * static_cast<float>(c) + k;
        }
        for (size_t f = 0; f < faces.size(); f++) {
            setIntTriple(o.faces[f].v, faces[f].a, faces[f].b, faces[f].c);
            const float k = static_cast<float>(f + 1);
            o.faces[f].normal = {-0.5f * k, 0.25f * k, 0.75f};
            // Tags start at 40 so that they cannot be mistaken for a face index, a count or the -1
            // of a refused call. Face 1 has tag 41.
            o.faces[f].tag = 40 + static_cast<int>(f);
        }
        refreshFaceVertexPointers(&o);
        return o;
    }
    // Appends to the world table, so the first object added is number 0 in scripts. The
    // world-space copies are not computed here: a test that reads them sets position and rotation
    // and then calls computeObjectWorldVertices.
    MeshObject& addWorld(const std::vector<Vector3>& vertices, const std::vector<Face>& faces)
    {
        MeshObject& o = mesh(vertices, faces);
        scene->worldObjects[scene->worldCount++] = &o;
        return o;
    }
    MeshObject& addAdded(const std::vector<Vector3>& vertices, const std::vector<Face>& faces)
    {
        MeshObject& o = mesh(vertices, faces);
        // Marks the new entry as no impostor. It must come before the next line, which advances
        // addedCount; afterwards the index would name the following slot.
        scene->addedImpostorIndex[scene->addedCount] = -1;
        scene->addedObjects[scene->addedCount++] = &o;
        return o;
    }

    // The standard scene: world 0 (four vertices, two faces) at (10, 0, 0)
    // turned (0, 90, 0); added 0 plain at (1, 2, 3); added 1 with two keys;
    // added 2 a duplicate of added 3 (own 3 vertices and 1 face, source 5
    // and 2).
    void standardScene()
    {
        MeshObject& w = addWorld({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}}, {{0, 1, 2}, {0, 2, 3}});
        w.position = {10, 0, 0};
        w.rotation = {0, 90, 0};
        // Needed after the placement is set, since the Calc readers return stored copies. With
        // this placement vertex 0 goes to (10, 0, 1) and vertex 2, (0, 0, 3), goes to (7, 0, 0).
        computeObjectWorldVertices(&w);
        MeshObject& a0 = addAdded({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}});
        a0.position = {1, 2, 3};
        MeshObject& a1 = addAdded({{0, 1, 0}}, {});
        // Keys are indexed by key and then by vertex. The one vertex rises from y = 2 in key 0 to
        // y = 4 in key 1, while its base position stays at y = 1, so the three sources can be told
        // apart.
        MeshObject_allocateKeys(&a1, 2);
        a1.keys[0][0].pos = {0, 2, 0};
        a1.keys[1][0].pos = {0, 4, 0};
        a1.keys[1][0].normal = {0, 0, 1};
        MeshObject& a2 = addAdded({{9, 9, 9}, {8, 8, 8}, {7, 7, 7}}, {{0, 1, 2}});
        // An index into the added table, set before the source itself is added two lines below.
        // This works only because that object becomes number 3. The duplicate's own vertices hold
        // 9, 8 and 7, values that show when its own arrays were read in place of the source's.
        a2.sourceIndex = 3;
        MeshObject& a3 = addAdded({{3, 1, 4}, {1, 5, 9}, {2, 6, 5}, {3, 5, 8}, {9, 7, 9}}, {{4, 3, 2}, {1, 0, 4}});
        a3.position = {-5, 0, 0};
        computeObjectWorldVertices(&a3);
    }

    // Wraps the statements in OPEN and asks for 0 frames, so they run once. LOOP and CLOSE are
    // present but empty. The scene outlives the run, which lets a test run several scripts in turn
    // and change the objects between them.
    ScriptRunCapture runRaw(const std::string& statements)
    {
        const std::string text = "void OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        options.frames = 0;
        return runScriptCaptured(text, options);
    }
    // Every number the echo natives printed; echoCells' type number dropped.
    std::vector<double> numbers(const std::string& statements)
    {
        ScriptRunCapture r = runRaw(statements);
        // Does not stop the test: the numbers echoed before a script error are still compared, and
        // the failure shows both the statements and the error text.
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return echoedNumbers(r.output);
    }
    // Compares the echoed numbers in order with a tolerance that is absolute, not relative. The
    // values include the returned status codes, so a list often begins with 0 for success followed
    // by the cells the call wrote.
    void expectNumbers(const std::string& statements, const std::vector<double>& want, double tolerance = 1e-4)
    {
        const std::vector<double> got = numbers(statements);
        // The loop below indexes both lists, so their lengths must agree first. ASSERT_EQ returns
        // from this helper only, and the calling test goes on with its next check.
        ASSERT_EQ(got.size(), want.size()) << statements;
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], tolerance) << statements << " value " << i;
    }

    // A record called directly, with cells the test fills.
    struct Cells {
        ScriptVariable cell[kScriptMaxParams] = {};
        // Owns the arrays the cells point to. When this vector grows it moves the unique_ptrs, not
        // the float arrays, so pointers returned by floats() stay valid as long as the Cells
        // object does.
        std::vector<std::unique_ptr<float[]>> storage;
        void integer(int i, int v)
        {
            cell[i].type = kVarInt;
            cell[i].intValue = v;
        }
        void real(int i, float v)
        {
            cell[i].type = kVarFloat;
            cell[i].floatValue = v;
        }
        // Makes cell i a struct argument with n floats of storage, preset to a fill value that
        // shows later whether anything was written. Both data pointers share the one array.
        float* floats(int i, int n, int kind, float fill)
        {
            storage.emplace_back(new float[n]);
            float* f = storage.back().get();
            for (int k = 0; k < n; k++) f[k] = fill;
            cell[i].type = kVarStruct;
            cell[i].structIndex = kind;
            cell[i].intData = reinterpret_cast<int32_t*>(f);
            cell[i].floatData = f;
            // The count is in bytes: a vector has 12 and a matrix 64. The room tests lower this
            // number and leave the real array at its full size.
            cell[i].count = n * 4;
            return f;
        }
    };
    // Finds a native by its full signature, which tells apart records that share a name. The
    // result may be null, so callers assert on it before using a routine pointer.
    const ScriptBinding* record(const char* signature)
    {
        const ScriptBinding* r = nativeRecordOf(signature);
        EXPECT_NE(r, nullptr) << signature;
        return r;
    }
};

TEST_F(ObjectQueries, WorldCopiesHoldTheLastRecalculation)
{
    standardScene();
    MeshObject& w = *scene->worldObjects[0];
    // Local (1, 0, 0) turned (0, 90, 0) and moved to (10, 0, 0).
    const std::string read =
        "vector v;\ngetWorldVertexCalc(0,0,v);\nechoCells(v);\ngetWorldVertex(0,0,v);\nechoCells(v);";
    // The leading 0 is the status of worldCalculate. After it come the world copy (10, 0, 1) and
    // the local vertex (1, 0, 0), which no placement affects.
    expectNumbers("echoInt(worldCalculate(0));\n" + read, {0, 10, 0, 1, 1, 0, 0});
    // Moved without a recalculation: the copies stay where they were.
    w.position = {50, 0, 0};
    // The native has to return the stored copy: a version that placed the vertex on demand would
    // give x = 50 here, the value the next line expects only after worldCalculate.
    expectNumbers(read, {10, 0, 1, 1, 0, 0});
    expectNumbers("worldCalculate(0);\n" + read, {50, 0, 1, 1, 0, 0});
    // worldCalculate also writes the face centres (the last floats of cornerUV).
    const float* centre = &w.faces[0].cornerUV[1].y;
    // Steps through x, y and z by pointer. At x = 50 the corners are (50, 0, 1), (50, 2, 0) and
    // (47, 0, 0), so the centre is (49, 2/3, 1/3).
    for (int k = 0; k < 3; k++) {
        const float mean =
            ((&w.vertices[0].world.x)[k] + (&w.vertices[1].world.x)[k] + (&w.vertices[2].world.x)[k]) / 3.0f;
        EXPECT_NEAR(centre[k], mean, 1e-5) << k;
    }
}

// Uses the first index past the end and -1 for vertices, faces and objects. World object 0 has
// four vertices and two faces, added object 0 has one face. For duplicate 2, vertex 0 reads x = 3
// from its source, but vertex 3 gives 0 although the source has five, because the component
// readers test against the duplicate's own three. Its face 1 is refused in the same way.
TEST_F(ObjectQueries, RangeEdgesOfTheReaders)
{
    standardScene();
    // nv = the vertex count: 0.0 from a component, -1 with v unchanged from a vector form.
    expectNumbers(
        "vector v = {7, 7, 7};\n"
        "echoFloat(getObjectWnX(0,4));\nechoFloat(getObjectWnY(0,-1));\n"
        "echoFloat(getObjectFaceNormalWnZ(0,2));\nechoFloat(getObjectWnX(9,0));\n"
        "echoInt(getWorldVertex(0,4,v));\nechoInt(getAddedFaceNormal(0,1,v));\n"
        "echoInt(getWorldVertex(-1,0,v));\nechoCells(v);",
        {0, 0, 0, 0, -1, -1, -1, 7, 7, 7});
    // A duplicate: counts are its source's; components test its own count.
    expectNumbers(
        "echoInt(getAddednv(2));\nechoInt(getObjectAnf(2));\nechoInt(getObjectAnv(0));\n"
        "echoFloat(getObjectWAddnX(2,0));\nechoFloat(getObjectWAddnX(2,3));\n"
        "echoInt(getAddedFaceIndices0(2,0));\nechoInt(getWAddFaceIndices0(2,1));\n"
        "echoInt(getWorldnv(5));\nechoInt(getAddednv(-3));\nechoInt(getWorldnf(0));",
        {5, 2, 3, 3, 0, 4, 0, 0, 0, 2});
}

// Every reader of the naming pattern: which table, which value, which space.
struct ReaderName {
    // The script name for a vector form; for a component form it is the stem to which X, Y or Z is
    // appended.
    const char* name;
    int table;  // 0 world, 1 added
    int value;  // 0 vertex position, 1 vertex normal, 2 face normal
    int space;  // 0 local, 1 the world-space copy
    // True for a native that fills a vector argument and returns a status, false for the three
    // natives that each return one component as a float. A stem such as getObjectWn exists in both
    // forms and so has two rows.
    bool vectorForm;
};
// Twelve vector readers for each table, then six component stems for each, 36 rows in all. The
// test below checks that number, so a new row means changing it there too.
const ReaderName kReaders[] = {
    {"getWorldVertex", 0, 0, 0, true},
    {"getObjectWn", 0, 0, 0, true},
    {"getWorldVertexCalc", 0, 0, 1, true},
    {"getObjectCalcWn", 0, 0, 1, true},
    {"getWorldNormal", 0, 1, 0, true},
    {"getObjectNormalWn", 0, 1, 0, true},
    {"getWorldNormalCalc", 0, 1, 1, true},
    {"getObjectNormalCalcWn", 0, 1, 1, true},
    {"getWorldFaceNormal", 0, 2, 0, true},
    {"getObjectFaceNormalWn", 0, 2, 0, true},
    {"getWorldFaceNormalCalc", 0, 2, 1, true},
    {"getObjectFaceNormalCalcWn", 0, 2, 1, true},
    {"getAddedVertex", 1, 0, 0, true},
    {"getObjectWAddn", 1, 0, 0, true},
    {"getAddedVertexCalc", 1, 0, 1, true},
    {"getObjectCalcWAddn", 1, 0, 1, true},
    {"getAddedNormal", 1, 1, 0, true},
    {"getObjectNormalWAddn", 1, 1, 0, true},
    {"getAddedNormalCalc", 1, 1, 1, true},
    {"getObjectNormalCalcWAddn", 1, 1, 1, true},
    {"getAddedFaceNormal", 1, 2, 0, true},
    {"getObjectFaceNormalWAddn", 1, 2, 0, true},
    {"getAddedFaceNormalCalc", 1, 2, 1, true},
    {"getObjectFaceNormalCalcWAddn", 1, 2, 1, true},
    {"getObjectWn", 0, 0, 0, false},
    {"getObjectCalcWn", 0, 0, 1, false},
    {"getObjectNormalWn", 0, 1, 0, false},
    {"getObjectNormalCalcWn", 0, 1, 1, false},
    {"getObjectFaceNormalWn", 0, 2, 0, false},
    {"getObjectFaceNormalCalcWn", 0, 2, 1, false},
    {"getObjectWAddn", 1, 0, 0, false},
    {"getObjectCalcWAddn", 1, 0, 1, false},
    {"getObjectNormalWAddn", 1, 1, 0, false},
    {"getObjectNormalCalcWAddn", 1, 1, 1, false},
    {"getObjectFaceNormalWAddn", 1, 2, 0, false},
    {"getObjectFaceNormalCalcWAddn", 1, 2, 1, false},
};

TEST_F(ObjectQueries, EveryReaderOfTheNamingPattern)
{
    standardScene();
    // World object 0, and added object 2 whose arrays are added object 3's.
    struct Target {
        // What the script passes: table and object number n, with the vertex and face to read.
        // Index 0 is used for the duplicate because it has only one face of its own, and a higher
        // face index would be refused.
        int table, n, vertex, face;
        // The object whose arrays should answer. For the duplicate this is its source, added
        // object 3, not object 2 itself.
        const MeshObject* arrays;
    } targets[] = {{0, 0, 1, 1, scene->worldObjects[0]}, {1, 2, 0, 0, scene->addedObjects[3]}};
    int rows = 0;
    for (const Target& t : targets) {
        std::string statements = "vector v;\n";
        std::vector<double> want;
        for (const ReaderName& r : kReaders) {
            if (r.table != t.table) continue;
            const int index = r.value == 2 ? t.face : t.vertex;
            const MeshVertex& mv = t.arrays->vertices[index];
            const MeshFace& mf = t.arrays->faces[index];
            // Picks the expected value straight from the record, so the test checks which field a
            // reader returns and not how world copies are computed.
            const Vector3 e = r.value == 2   ? (r.space ? mf.worldNormal : mf.normal)
                              : r.value == 1 ? (r.space ? mv.worldNormal : mv.normal)
                                             : (r.space ? mv.world : mv.pos);
            const std::string args = std::to_string(t.n) + "," + std::to_string(index);
            if (r.vectorForm) {
                // Resets v before every call. Without it a reader that wrote nothing could pass on
                // the value left by the previous reader of the same field.
                statements +=
                    "v.x=-7;v.y=-7;v.z=-7;\nechoInt(" + std::string(r.name) + "(" + args + ",v));\nechoCells(v);\n";
                want.insert(want.end(), {0, e.x, e.y, e.z});
            } else {
                for (const char* axis : {"X", "Y", "Z"})
                    statements += "echoFloat(" + std::string(r.name) + axis + "(" + args + "));\n";
                want.insert(want.end(), {e.x, e.y, e.z});
            }
            rows++;
        }
        expectNumbers(statements, want);
    }
    // Each row belongs to exactly one of the two targets, so the total shows that none was skipped
    // by the table filter.
    EXPECT_EQ(rows, 36);
    // Face indices, under both names of each routine.
    const MeshFace& wf = scene->worldObjects[0]->faces[1];
    // Face 0 of the source, (4, 3, 2), read through duplicate 2. The last two calls below use face
    // numbers 2 and -1 on the world object and give 0, which is also a valid vertex index, so the
    // result alone does not show a refusal.
    const MeshFace& af = scene->addedObjects[3]->faces[0];
    expectNumbers(
        "echoInt(getWFaceIndices0(0,1));echoInt(getWorldFaceIndices0(0,1));"
        "echoInt(getWFaceIndices1(0,1));echoInt(getWorldFaceIndices1(0,1));"
        "echoInt(getWFaceIndices2(0,1));echoInt(getWorldFaceIndices2(0,1));"
        "echoInt(getWAddFaceIndices0(2,0));echoInt(getAddedFaceIndices0(2,0));"
        "echoInt(getWAddFaceIndices1(2,0));echoInt(getAddedFaceIndices1(2,0));"
        "echoInt(getWAddFaceIndices2(2,0));echoInt(getAddedFaceIndices2(2,0));"
        "echoInt(getWorldFaceIndices2(0,2));echoInt(getWFaceIndices0(0,-1));",
        {double(wf.v[0]), double(wf.v[0]), double(wf.v[1]), double(wf.v[1]), double(wf.v[2]), double(wf.v[2]),
         double(af.v[0]), double(af.v[0]), double(af.v[1]), double(af.v[1]), double(af.v[2]), double(af.v[2]), 0, 0});
    // Counts under both names.
    expectNumbers(
        "echoInt(getObjectWnv(0));echoInt(getWorldnv(0));echoInt(getObjectWnf(0));echoInt(getWorldnf(0));"
        "echoInt(getObjectAnv(2));echoInt(getAddednv(2));echoInt(getObjectAnf(2));echoInt(getAddednf(2));",
        {4, 4, 2, 2, 5, 5, 2, 2});
}

// The arguments are object, key and vertex. Vertex 4 of duplicate 2 is accepted although the
// duplicate has only three vertices, so here the source's count applies, unlike in the component
// readers. Key 2 of two, vertex 1 of one, an object without keys and key -1 each give -1; v stays
// (7, 6, 6), the 7 set after the last successful read.
TEST_F(ObjectQueries, VertexKeys)
{
    standardScene();
    MeshObject& a3 = *scene->addedObjects[3];
    MeshObject_allocateKeys(&a3, 1);
    a3.keys[0][4].pos = {6, 6, 6};
    expectNumbers(
        "vector v = {7, 7, 7};\n"
        "echoInt(getAddedMorphVertex(1,1,0,v));echoCells(v);"
        "echoInt(getAddedMorphNormal(1,1,0,v));echoCells(v);"
        "echoInt(getAddedMorphVertex(2,0,4,v));echoCells(v);"
        "v.x=7;echoInt(getAddedMorphVertex(1,2,0,v));echoInt(getAddedMorphVertex(1,0,1,v));"
        "echoInt(getWorldMorphVertex(0,0,0,v));echoInt(getWorldMorphNormal(0,-1,0,v));echoCells(v);",
        {0, 0, 4, 0, 0, 0, 0, 1, 0, 6, 6, 6, -1, -1, -1, -1, 7, 6, 6});
}

// These natives take no object number and work on selectedObject. With nothing selected each
// returns -1, counts included, and leaves v alone.
TEST_F(ObjectQueries, TheSelectedObject)
{
    standardScene();
    expectNumbers(
        "vector v = {7, 7, 7};\n"
        "echoInt(getnbVertices());echoInt(getnbFaces());echoInt(getVertex(0,v));echoInt(getNormal(0,v));"
        "echoFloat(getWeight(0,0));echoInt(getTag(0));echoCells(v);",
        {-1, -1, -1, -1, -1, -1, 7, 7, 7});
    // A borrowed pointer into the fixture's deque; TearDown clears the selection before it
    // releases the objects. The weights come from the four colour values of a vertex:
    // getWeight(2,3) gives 3.75, while weight 4 and vertex 4 give -1.
    selectedObject = scene->worldObjects[0];
    const MeshVertex& v2 = selectedObject->vertices[2];
    expectNumbers(
        "vector v = {7, 7, 7};\n"
        "echoInt(getnbVertices());echoInt(getnbFaces());"
        "echoInt(getVertex(2,v));echoCells(v);echoInt(getNormal(2,v));echoCells(v);"
        "echoInt(getVertex(4,v));echoFloat(getWeight(2,3));echoFloat(getWeight(2,4));echoFloat(getWeight(4,0));"
        "echoInt(getTag(1));echoInt(getTag(2));echoInt(getTag(-1));",
        {4, 2, 0, v2.pos.x, v2.pos.y, v2.pos.z, 0, v2.normal.x, v2.normal.y, v2.normal.z, -1, v2.colour[3], -1, -1, 41,
         -1, -1});
}

TEST_F(ObjectQueries, PlacementFieldsAndMatrices)
{
    standardScene();
    MeshObject& w = *scene->worldObjects[0];
    MeshObject& a0 = *scene->addedObjects[0];
    a0.rotation = {5, 6, 7};
    // The matrix is given a translation that differs from the position field (10, 0, 0), so (4, 5,
    // 6) shows that getWorldMatrixXYZ reads the matrix. The single-value readers give 0 for a bad
    // object number, where the vector forms return -1.
    mat4Identity(&w.worldMatrix);
    mat4AddTranslation(&w.worldMatrix, 4, 5, 6);
    expectNumbers(
        "vector v;\n"
        "echoFloat(getX(0));echoFloat(getRY(0));echoFloat(getZ(7));"
        "echoFloat(getAddY(0));echoFloat(getAddRZ(0));echoFloat(getAddX(-1));"
        "echoInt(getWorldXYZ(0,v));echoCells(v);echoInt(getWorldRXYZ(0,v));echoCells(v);"
        "echoInt(getWorldMatrixXYZ(0,v));echoCells(v);"
        "echoInt(getAddedRXYZ(0,v));echoCells(v);echoInt(getRotationAnimAdded(0,v));echoCells(v);"
        "echoInt(getAddedXYZ(9,v));",
        {10, 90, 0, 2, 7, 0, 0, 10, 0, 0, 0, 0, 90, 0, 0, 4, 5, 6, 0, 5, 6, 7, 0, 5, 6, 7, -1});
    // addedMatrix builds from the fields: (1, 2, 3) unrotated gives a14..a34 = 1, 2, 3.
    a0.rotation = {0, 0, 0};
    // The names m.a14, m.a24 and m.a34 reach cells 12, 13 and 14 of the sixteen, as the full dump
    // at the end of the list shows: the translation sits in the last four cells.
    expectNumbers(
        "matrix m;\nechoInt(addedMatrix(0,m));\n"
        "echoFloat(m.a14);echoFloat(m.a24);echoFloat(m.a34);echoFloat(m.a44);echoCells(m);",
        {0, 1, 2, 3, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
    a0.rotation = {0, 90, 0};
    Matrix4 r;
    mat4Identity(&r);
    mat4MulEulersDegrees(&r, 0, 90, 0);
    std::vector<double> want{0};
    for (float f : r.m) want.push_back(f);
    expectNumbers("matrix m;\nechoInt(addedOrientationMatrix(0,m));echoCells(m);", want);
    // The stored matrices: -1 and m unchanged for n = the count (the first
    // record of the name, which tests the range, is the one scripts reach).
    a0.worldMatrix = r;
    // Only the world matrix gets the translation. The two stored matrices are otherwise equal, so
    // without it a native returning the wrong one would go unnoticed.
    mat4AddTranslation(&a0.worldMatrix, 1, 1, 1);
    a0.normalMatrix = r;
    // Pairs of -1 and 7 are refused calls that left a11 at its preset. The later 0, -1, 1 is a
    // successful getWorldOrientationMatrix, a refused call, and the a11 that the successful one
    // had written.
    want = {-1, 7, -1, 7, 0, -1, 1, 0};
    for (float f : a0.worldMatrix.m) want.push_back(f);
    want.push_back(0);
    for (float f : a0.normalMatrix.m) want.push_back(f);
    expectNumbers(
        "matrix m;\nm.a11=7;\nechoInt(getAddedMatrix(4,m));echoFloat(m.a11);"
        "echoInt(getWorldMatrix(1,m));echoFloat(m.a11);echoInt(getWorldOrientationMatrix(0,m));"
        "echoInt(getAddedOrientationMatrix(-1,m));echoFloat(m.a11);"
        "echoInt(getAddedMatrix(0,m));echoCells(m);echoInt(getAddedOrientationMatrix(0,m));echoCells(m);",
        want);
}

// Interpolation writes the object's fields and matrix and sets a mark in options; the
// animated-position reader then chooses its source by that mark. The steps build on each other:
// later scripts read what earlier ones left in the objects.
TEST_F(ObjectQueries, KeyInterpolationAndThePlacementMark)
{
    standardScene();
    animation.reset(new SceneAnimation);
    SceneAnimation* a = animation.get();
    SceneAnimation_construct(a);
    a->present = 1;
    // The highest key number, not the number of keys: keys 0 and 1 are usable and key 2 is already
    // refused below.
    a->nbFrames = 1;
    scene->keyframeStore = a;
    ASSERT_TRUE(ensureAddedKeyTables(a, 0));
    ASSERT_TRUE(ensureWorldKeyTables(a, 0));
    // Only key 1 is written for position and rotation. Key 0 reads as zero, so t = 0.5 gives
    // position (1, 2, 3) and rotation (0, 10, 0).
    a->addedKeyPosition[0][1] = {2, 4, 6};
    a->addedKeyRotation[0][1] = {0, 20, 0};
    a->addedKeyOrientation[0][0] = a->addedKeyOrientation[0][1] = {1, 0, 0, 0};
    a->worldKeyPosition[0][0] = {0, 0, 0};
    a->worldKeyPosition[0][1] = {4, 0, 0};
    // Half-way: the position field, the matrix translation and the animated
    // position agree.
    expectNumbers(
        "vector v;\n"
        "echoInt(interpolationAnimWorldObjectAdded(0,0,1,0.5));"
        "getPositionAnimAdded(0,v);echoCells(v);getAddedXYZ(0,v);echoCells(v);"
        "getAddedMatrixXYZ(0,v);echoCells(v);getAddedRXYZ(0,v);echoCells(v);",
        {0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 10, 0});
    // An exact comparison, so interpolation may set this one bit and no other. The nearest-object
    // test sets the same 512 by hand to have an object placed by its matrix.
    EXPECT_EQ(scene->addedObjects[0]->options, 512);
    // Without the mark the position field is the answer.
    scene->addedObjects[0]->options = 0;
    // The field now differs from the matrix, which still holds (1, 2, 3) from the interpolation.
    // The two readers in the next script must therefore disagree.
    scene->addedObjects[0]->position = {-1, -1, -1};
    expectNumbers("vector v;\ngetPositionAnimAdded(0,v);echoCells(v);getAddedMatrixXYZ(0,v);echoCells(v);",
                  {-1, -1, -1, 1, 2, 3});
    // World object: half-way between the keys, or key 0 when key 0 is a cut.
    expectNumbers("echoInt(interpolationAnimWorldObject(0,0,1,0.5));echoFloat(getX(0));", {0, 2});
    // A non-zero flag on the first key stops blending across a cut: x becomes key 0's 0, where the
    // same call gave 2 before. The flag stays set for the rest of the test.
    a->keyFlags[0] = 1;
    expectNumbers("interpolationAnimWorldObject(0,0,1,0.5);echoFloat(getX(0));", {0});
    // Keys above the count change nothing.
    expectNumbers(
        "interpolationAnimWorldObject(0,0,2,0.5);echoFloat(getX(0));"
        "interpolationAnimWorldObjectAdded(0,3,1,0.5);echoFloat(getAddX(0));"
        "interpolationAnimWorldObject(-4,0,1,0.5);",
        {0, -1});
}

TEST_F(ObjectQueries, EulersOfThePlacementMatrix)
{
    standardScene();
    MeshObject& a0 = *scene->addedObjects[0];
    // Element 2 at 1: the gimbal branch gives a pitch of exactly 90.
    const float pitched[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(a0.worldMatrix.m, pitched, sizeof pitched);
    expectNumbers("vector v;\nechoInt(getAddedMatrixRXYZ(0,v));echoFloat(v.y);", {0, 90}, 1e-3);
    // A round trip: the matrix is built from (10, 20, 30) degrees and the natives must recover
    // those angles. The same matrix serves the world object, so one expected list covers both
    // tables.
    mat4Identity(&a0.worldMatrix);
    mat4MulEulersDegrees(&a0.worldMatrix, 10, 20, 30);
    scene->worldObjects[0]->worldMatrix = a0.worldMatrix;
    expectNumbers("vector v;\ngetAddedMatrixRXYZ(0,v);echoCells(v);getWorldMatrixRXYZ(0,v);echoCells(v);",
                  {10, 20, 30, 10, 20, 30}, 1e-3);
    // The vector starts non-zero so that written zeros can be seen. Before the second call only x
    // is refilled, which is enough to show that getRotation writes too.
    expectNumbers(
        "vector v = {4, 5, 6};\nechoInt(getPosition(v));echoCells(v);"
        "v.x=4;echoInt(getRotation(v));echoCells(v);",
        {0, 0, 0, 0, 0, 0, 0, 0});
}

// A script calling a shared name reaches only the first record, so the others are fetched by
// signature and called with hand-made cells. Each one is given valid input, then a bad object
// number or too little room.
TEST_F(ObjectQueries, SecondRecordsOfANameThroughTheRecord)
{
    standardScene();
    MeshObject& a0 = *scene->addedObjects[0];
    mat4Identity(&a0.worldMatrix);
    mat4AddTranslation(&a0.worldMatrix, 7, 8, 9);
    for (const char* signature : {"int getAddedMatrix(int wo,matrix m)", "int getWorldMatrix(int wo,matrix m)"}) {
        const ScriptBinding* r = record(signature);
        ASSERT_TRUE(r && r->intRoutine) << signature;
        // Character 7 is the first one after "int get": A for the added form, W for the world
        // form.
        const bool added = signature[7] == 'A';
        const Matrix4& want = added ? a0.worldMatrix : scene->worldObjects[0]->worldMatrix;
        Cells c;
        c.integer(0, 0);
        float* m = c.floats(1, 16, kStructMatrix, -3);
        EXPECT_EQ(r->intRoutine(c.cell), 0) << signature;
        for (int k = 0; k < 16; k++) EXPECT_EQ(m[k], want.m[k]) << signature << " " << k;
        // The scene holds four added objects and one world object, so these are the first numbers
        // out of range.
        c.integer(0, added ? 4 : 1);
        // The successful call above overwrote the preset. Putting it back makes the next check
        // able to notice a write by the refused call.
        m[0] = -3;
        EXPECT_EQ(r->intRoutine(c.cell), -1) << signature;
        EXPECT_EQ(m[0], -3) << signature;
        c.integer(0, 0);
        c.cell[1].count = 60;  // storage for fewer than 16 floats: nothing is written
        EXPECT_EQ(r->intRoutine(c.cell), -1) << signature;
        EXPECT_EQ(m[0], -3) << signature;
    }
    // The keyed heights: keys 0 and 1 of a vertex at y = 2 and y = 4.
    const ScriptBinding* keyed = record("float getAddedMaxY(int n,int key1,int key2,float t)");
    ASSERT_TRUE(keyed && keyed->floatRoutine);
    // The height is y1 + (y2 - y1) * t with y1 = 2 and y2 = 4. t is not clamped: 2.0 gives 2 + 2 *
    // 2 = 6. With the keys swapped, 0.25 gives 4 - 0.5 = 3.5. A key out of range, an object
    // without keys and a missing object give -10000.
    struct KeyedCase {
        int n, key1, key2;
        float t, want;
    } cases[] = {{1, 0, 1, 0.5f, 3.0f},      {1, 0, 1, 2.0f, 6.0f},       {1, 1, 0, 0.25f, 3.5f},
                 {1, 0, 2, 0.5f, -10000.0f}, {1, -1, 1, 0.5f, -10000.0f}, {0, 0, 0, 0.5f, -10000.0f},
                 {9, 0, 1, 0.5f, -10000.0f}};
    for (const KeyedCase& k : cases) {
        Cells c;
        c.integer(0, k.n);
        c.integer(1, k.key1);
        c.integer(2, k.key2);
        c.real(3, k.t);
        EXPECT_FLOAT_EQ(keyed->floatRoutine(c.cell), k.want) << k.n << " " << k.key1 << " " << k.key2 << " " << k.t;
    }
    // The same on a world object with keys.
    MeshObject& w = *scene->worldObjects[0];
    // Four vertices fall from y = 2 to -1 in key 0 and from 4 to 1 in key 1. Half-way they stand
    // at 3, 2, 1 and 0, so the expected maximum of 3 comes from vertex 0.
    MeshObject_allocateKeys(&w, 2);
    for (int i = 0; i < w.vertexCount; i++) {
        w.keys[0][i].pos = {0, 2.0f - i, 0};
        w.keys[1][i].pos = {0, 4.0f - i, 0};
    }
    const ScriptBinding* world = record("float getWorldMaxY(int n,int key1,int key2,float t)");
    ASSERT_TRUE(world && world->floatRoutine);
    Cells c;
    c.integer(0, 0);
    c.integer(1, 0);
    c.integer(2, 1);
    c.real(3, 0.5f);
    EXPECT_FLOAT_EQ(world->floatRoutine(c.cell), 3.0f);
    // The coordinate form of distanceToAdded.
    const ScriptBinding* distance = record("float distanceToAdded(int wo,float x,float y,float z)");
    ASSERT_TRUE(distance && distance->floatRoutine);
    Cells d;
    d.integer(0, 0);
    d.real(1, 1);
    d.real(2, 2);
    d.real(3, 7);
    // Measured from the position field (1, 2, 3) to (1, 2, 7). The matrix was moved to (7, 8, 9)
    // above, so a distance taken from it would not be 4.
    EXPECT_FLOAT_EQ(distance->floatRoutine(d.cell), 4.0f);
    d.integer(0, 4);
    EXPECT_FLOAT_EQ(distance->floatRoutine(d.cell), -1.0f);
}

// A native that fills several vectors must check the room of all of them before writing the first.
// Each vector cell in turn is made too short while the others keep their full size, and none may
// change.
TEST_F(ObjectQueries, CellsWithoutRoomAreLeftAlone)
{
    standardScene();
    struct Case {
        const char* signature;
        int cells;  // vector cells after the object number
    } cases[] = {{"int getAddedXYZ(int n,vector v)", 1},
                 {"int getWorldVertexCalc(int n,int nv,vector v)", 1},
                 {"int getAddedBounds(int add,vector mini,vector maxi)", 2},
                 {"int boundingsWorld(int wo,vector mini,vector maxi,vector bound)", 3},
                 {"int getLongerDirection(int wo,int nv,vector result)", 1}};
    for (const Case& c : cases) {
        const ScriptBinding* r = record(c.signature);
        ASSERT_TRUE(r && r->intRoutine) << c.signature;
        // Signatures with a vertex number have their first vector in cell 2, the others in cell 1,
        // right after the object number.
        const bool withIndex = std::strstr(c.signature, "int nv") != nullptr;
        const int first = withIndex ? 2 : 1;
        for (int shortCell = 0; shortCell < c.cells; shortCell++) {
            Cells cells;
            cells.integer(0, 0);
            if (withIndex) cells.integer(1, 0);
            std::vector<float*> f;
            for (int k = 0; k < c.cells; k++) f.push_back(cells.floats(first + k, 3, kStructVector, 5));
            cells.cell[first + shortCell].count = 8;  // room for two floats
            EXPECT_EQ(r->intRoutine(cells.cell), -1) << c.signature << " " << shortCell;
            // Looks at the vectors with enough room as well. If only the third vector of
            // boundingsWorld is short, the first two must still hold 5, which rules out a partly
            // written answer.
            for (int k = 0; k < c.cells; k++)
                for (int e = 0; e < 3; e++) EXPECT_EQ(f[k][e], 5.0f) << c.signature << " " << shortCell << " " << k;
        }
    }
}

// matricesLoad reads the four device matrices and stores their products in globals. A rotation, an
// unequal scale and two translations are used because their order matters: a product multiplied
// the wrong way round gives other numbers.
TEST_F(ObjectQueries, DeviceMatrices)
{
    Matrix4 w, v, p, s;
    mat4Identity(&w);
    mat4AddTranslation(&w, 1, 2, 3);
    mat4Identity(&v);
    mat4MulEulersDegrees(&v, 0, 30, 0);
    mat4Identity(&p);
    mat4MulScale(&p, 2, 3, 4);
    mat4Identity(&s);
    mat4AddTranslation(&s, 100, 50, 0);
    renderDevice.matrices[kWorldMatrix] = w;
    renderDevice.matrices[kViewMatrix] = v;
    renderDevice.matrices[kProjectionMatrix] = p;
    renderDevice.matrices[kScreenMatrix] = s;
    std::vector<double> want{0};
    for (float f : w.m) want.push_back(f);
    want.push_back(0);
    expectNumbers("matrix m;\nechoInt(getMatrixWorld(m));echoCells(m);echoInt(matricesLoad());", want);
    // The expected products, in the order world, view, projection, screen. vps leaves out the
    // world matrix, so it is built separately from v and cannot be taken from wv.
    Matrix4 wv, wvp, wvps, vp, vps;
    mat4Multiply(&wv, &w, &v);
    mat4Multiply(&wvp, &wv, &p);
    mat4Multiply(&wvps, &wvp, &s);
    mat4Multiply(&vp, &v, &p);
    mat4Multiply(&vps, &vp, &s);
    for (int k = 0; k < 16; k++) {
        EXPECT_FLOAT_EQ(worldViewProduct.m[k], wv.m[k]) << k;
        EXPECT_FLOAT_EQ(worldViewProjViewportProduct.m[k], wvps.m[k]) << k;
        EXPECT_FLOAT_EQ(viewProjViewportProduct.m[k], vps.m[k]) << k;
    }
}

// These natives read the global mainSceneAnimation, not the store of the scene the fixture
// installs. The test therefore fills the global one and puts it back by hand. The key number comes
// first in the arguments and the object number second.
TEST_F(ObjectQueries, StoredKeysOfTheMainStore)
{
    const int32_t frames = mainSceneAnimation.nbFrames, loops = mainSceneAnimation.loopCount;
    // The cleanup below frees the store's key tables, so the test refuses to start if this one
    // exists already; otherwise it would free data that it did not create.
    ASSERT_EQ(mainSceneAnimation.worldKeyPosition[3], nullptr);
    mainSceneAnimation.nbFrames = 2;
    mainSceneAnimation.loopCount = 5;
    // Creates the tables for world object 3 and, on the next line, added object 2. With nbFrames =
    // 2 the keys 0, 1 and 2 can be read. Key 3 gives status 0 with (0, 0, 0), while object 9000
    // gives -1.
    ASSERT_TRUE(ensureWorldKeyTables(&mainSceneAnimation, 3));
    ASSERT_TRUE(ensureAddedKeyTables(&mainSceneAnimation, 2));
    mainSceneAnimation.worldKeyPosition[3][2] = {1, 2, 3};
    mainSceneAnimation.worldKeyRotation[3][1] = {4, 5, 6};
    mainSceneAnimation.addedKeyPosition[2][0] = {7, 8, 9};
    mainSceneAnimation.addedKeyRotation[2][2] = {10, 11, 12};
    expectNumbers(
        "vector v = {5, 5, 5};\n"
        "echoInt(getAnimNb());echoInt(getLoop());"
        "getAnimPositions(2,3,v);echoCells(v);getAnimRotations(1,3,v);echoCells(v);"
        "getAnimPositionsAdded(0,2,v);echoCells(v);getAnimRotationsAdded(2,2,v);echoCells(v);"
        "echoInt(getAnimPositions(3,3,v));echoCells(v);echoInt(getAnimRotationsAdded(0,9000,v));",
        {2, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0, 0, 0, -1});
    freeAnimationKeyTables(&mainSceneAnimation);
    mainSceneAnimation.nbFrames = frames;
    mainSceneAnimation.loopCount = loops;
}

TEST_F(ObjectQueries, ExtentsFlagsAndKinds)
{
    standardScene();
    // Objects 4 and 5 are edge cases for the extents: one lies entirely below y = -10000, the
    // other has no vertices at all.
    addAdded({{0, -20000, 0}, {0, -15000, 5}}, {});
    addAdded({}, {});
    scene->addedAnimated[1] = 111;
    scene->worldVisible[0] = 0;
    scene->addedObjects[0]->lod = scene->addedObjects[3];
    // The maximum search starts at -10000, so that value comes back for object 4, whose highest y
    // is -15000, as well as for the empty and the missing object. Bounds of an empty object
    // succeed and return the start values, 10000 for the minimum and -10000 for the maximum. For
    // duplicate 2 getAddedBounds uses its own vertices, 7 to 9, not those of its source.
    expectNumbers(
        "vector a = {1, 1, 1};\nvector b = {1, 1, 1};\n"
        "echoFloat(getWorldMaxY(0));echoFloat(getWorldDistanceToGround(0));echoFloat(getAddedMaxY(3));"
        "echoFloat(getAddedDistanceToGround(4));echoFloat(getAddedMaxY(5));echoFloat(getAddedMaxY(-2));"
        "echoInt(getAddedBounds(3,a,b));echoCells(a);echoCells(b);"
        "echoInt(getAddedBounds(5,a,b));echoCells(a);echoCells(b);"
        "echoInt(getAddedBounds(2,a,b));echoCells(a);echoCells(b);",
        {2,     2,     7,     -10000, -10000, -10000, 0, 1, 1, 4, 9, 7, 9, 0,
         10000, 10000, 10000, -10000, -10000, -10000, 0, 7, 7, 7, 9, 9, 9});
    // Several of these return more than yes or no: isAddedMorph gives the number of keys, here 2,
    // and isAddedAnimated gives the stored value 111. There are six added objects now, so 6 is the
    // first bad number.
    expectNumbers(
        "echoInt(isAddedMorph(1));echoInt(isAddedMorph(0));echoInt(isAddedMorph(77));"
        "echoInt(isAddedAnimated(1));echoInt(isAddedAnimated(0));echoInt(isWorldAnimated(0));"
        "echoInt(isWorldVisible(0));echoInt(isAddedVisible(0));echoInt(isAddedVisible(8192));"
        "echoInt(hasAddedLOD(0));echoInt(hasAddedLOD(1));echoInt(hasAddedLOD(6));"
        "echoInt(getWOStatus(0));echoInt(getWOStatus(1));echoInt(getWOStatus(-1));",
        {2, 0, -1, 111, 1, 1, 0, 1, -1, 1, 0, -1, 1, -1, -1});
    // The lod pointer only borrows added object 3, which TearDown releases through the deque, so
    // the link is cut before object 0 is released.
    scene->addedObjects[0]->lod = nullptr;
}

TEST_F(ObjectQueries, RecalculationRadiusAndBounds)
{
    standardScene();
    MeshObject& a0 = *scene->addedObjects[0];
    MeshObject& w = *scene->worldObjects[0];
    // The radius is cached at its first computation; radiusCalc refreshes it.
    expectNumbers(
        "echoFloat(radiusAdded(0));echoFloat(radius(0));echoFloat(radiusAdded(-1));echoFloat(radius(3));"
        "echoFloat(radiusAddedCalc(8192));",
        {1, 3, -1, -1, -1});
    // Moves a vertex behind the cache. radiusAdded still answers 1, radiusAddedCalc measures 5 and
    // stores it, and the following radiusAdded returns the new 5.
    a0.vertices[0].pos = {0, 0, 5};
    expectNumbers(
        "echoFloat(radiusAdded(0));echoFloat(radiusAddedCalc(0));echoFloat(radiusAdded(0));"
        "echoFloat(radiusCalc(0));",
        {1, 5, 5, 3});
    // Local and world boxes with their extent.
    w.position = {100, 0, 0};
    // Without a turn the world box is the local box moved by 100. The script does not call
    // worldCalculate, so boundingsWorldCalc has to refresh the world copies itself to give (100,
    // 0, 0) to (101, 2, 3).
    w.rotation = {0, 0, 0};
    expectNumbers(
        "vector a;\nvector b;\nvector c;\n"
        "echoInt(boundingsWorld(0,a,b,c));echoCells(a);echoCells(b);echoCells(c);"
        "echoInt(boundingsWorldCalc(0,a,b,c));echoCells(a);echoCells(b);echoCells(c);"
        "echoInt(boundingsAdded(0,a,b,c));echoCells(c);echoInt(boundingsAddedCalc(0,a,b,c));echoCells(a);"
        "echoInt(boundingsAdded(9,a,b,c));",
        {0, 0, 0, 0, 1, 2, 3, 1, 2, 3, 0, 100, 0, 0, 101, 2, 3, 1, 2, 3, 0, 0, 1, 5, 0, 1, 2, 3, -1});
    // A duplicate writes its source's world vertices with its own placement.
    MeshObject& a2 = *scene->addedObjects[2];
    MeshObject& a3 = *scene->addedObjects[3];
    a2.position = {0, 100, 0};
    expectNumbers("echoInt(addedCalculate(2));echoInt(addedCalculate(4));echoInt(worldCalculate(-1));", {0, -1, -1});
    // The x values match the local ones: the source's own position of (-5, 0, 0) plays no part,
    // only the duplicate's (0, 100, 0). The source's world copies are thereby overwritten.
    for (int i = 0; i < a3.vertexCount; i++) {
        EXPECT_FLOAT_EQ(a3.vertices[i].world.x, a3.vertices[i].pos.x) << i;
        EXPECT_FLOAT_EQ(a3.vertices[i].world.y, a3.vertices[i].pos.y + 100) << i;
    }
    EXPECT_FLOAT_EQ(a2.vertices[0].world.x, 0.0f);  // its own arrays are not touched
}

// A cell is the octant of a vertex about the object's origin, coded as 1 for x, 2 for y and 4 for
// z when the term is not negative after division by 1.5 radii. Zero counts as not negative, so (1,
// 0, 0) gives 1 + 2 + 4 = 7 with a positive radius.
TEST_F(ObjectQueries, VertexCellsAndTheirReadyWord)
{
    standardScene();
    MeshObject& a0 = *scene->addedObjects[0];
    // Radius still -1: c = -1 / 1.5 mirrors the cells.
    expectNumbers("echoInt(setAddedPrecalc(0));", {0});
    EXPECT_EQ(a0.cellsReady, 1);
    EXPECT_EQ(a0.vertices[0].work, 0 + 2 + 4);  // (1, 0, 0): x term 0, y and z terms 1
    // For (0, 1, 0) it is the y term that turns negative through the radius of -1 and drops out,
    // leaving 5.
    EXPECT_EQ(a0.vertices[1].work, 1 + 0 + 4);
    // With the radius first: the octant numbers.
    expectNumbers("radiusAdded(0);setAddedPrecalc(0);", {});
    EXPECT_EQ(a0.vertices[0].work, 1 + 2 + 4);
    a0.vertices[2].pos = {-0.5f, -0.5f, -0.5f};
    expectNumbers("setAddedPrecalc(0);", {});
    EXPECT_EQ(a0.vertices[2].work, 0);
    // The world-position form measures from the object's position.
    MeshObject& a3 = *scene->addedObjects[3];
    // The radius of object 3 comes from its vertex (9, 7, 9), about 14.5.
    expectNumbers(
        "echoFloat(radiusAdded(3));echoInt(setAddedPrecalcCalc(3));echoInt(setWorldPrecalc(0));"
        "echoInt(setWorldPrecalcCalc(0));echoInt(setAddedPrecalc(6));",
        {std::sqrt(9.0 * 9 + 7 * 7 + 9 * 9), 0, 0, 0, -1});
    // The world copy of vertex 0 is (-2, 1, 4). Less the position (-5, 0, 0) it is (3, 1, 4),
    // which gives 7; without the subtraction the negative x would give 6.
    EXPECT_EQ(a3.vertices[0].work, 7);
}

TEST_F(ObjectQueries, AreaMeansByTextureCoordinates)
{
    standardScene();
    // uv of vertex i is (0.1 (i + 1), 0.1 (i + 1)); vertices 1 and 2 fall in (0.15, 0.35).
    const MeshObject& w = *scene->worldObjects[0];
    // The mean of the local positions (0, 2, 0) and (0, 0, 3) is (0, 1, 1.5). The normals below
    // are summed and normalised, which gives the same direction as a mean.
    Vector3 g{(w.vertices[1].pos.x + w.vertices[2].pos.x) / 2, (w.vertices[1].pos.y + w.vertices[2].pos.y) / 2,
              (w.vertices[1].pos.z + w.vertices[2].pos.z) / 2};
    Vector3 n{w.vertices[1].normal.x + w.vertices[2].normal.x, w.vertices[1].normal.y + w.vertices[2].normal.y,
              w.vertices[1].normal.z + w.vertices[2].normal.z};
    vec3Normalize(&n);
    Vector3 gw{(w.vertices[1].world.x + w.vertices[2].world.x) / 2, (w.vertices[1].world.y + w.vertices[2].world.y) / 2,
               (w.vertices[1].world.z + w.vertices[2].world.z) / 2};
    // The result is 1 when vertices were found and 0 when not. Corners given in reverse order find
    // nothing and leave g alone. The bounds are exclusive: with a lower u of 0.2, vertex 1 at
    // exactly 0.2 is left out, and vertices 2 and 3 give (0.5, 0.5, 2). An object number out of
    // range gives 0 here, not -1.
    expectNumbers(
        "vector g = {7, 7, 7};\nvector n = {7, 7, 7};\n"
        "echoInt(getLocalWorld(0,0.35,0.35,0.15,0.15,g,n));echoCells(g);"
        "echoInt(getLocalWorld(0,0.2,0,1,1,g,n));echoCells(g);"
        "echoInt(getLocalWorld(0,0.15,0.15,0.35,0.35,g,n));echoCells(g);echoCells(n);"
        "echoInt(getLocalWorldCalc(0,0.15,0.15,0.35,0.35,g,n));echoCells(g);"
        "echoInt(getLocalAdded(0,0,0,0.15,0.15,g,n));echoCells(g);"
        "echoInt(getLocalAddedCalc(11,0,0,1,1,g,n));",
        {0, 7, 7, 7, 1, 0.5, 0.5, 2, 1, g.x, g.y, g.z, n.x, n.y, n.z, 1, gw.x, gw.y, gw.z, 1, 1, 0, 0, 0});
}

TEST_F(ObjectQueries, NearestVertex)
{
    // Vertices on the x axis at -1 and 1, one far up in +y +z.
    MeshObject& o = addWorld({{-1, 0, 0}, {1, 0, 0}, {0, 3, 3}}, {{0, 1, 2}});
    o.position = {20, 0, 0};
    computeObjectWorldVertices(&o);
    addAdded({{5, 0, 0}}, {});
    // At the origin vertices 0 and 1 are equally near and the lower number wins. The Calc form
    // searches the world copies, at x = 19 and 21, so 21.5 finds vertex 1. A point 4000 away finds
    // nothing and gives -1, as does a missing object.
    expectNumbers(
        "vector v = {0, 0, 0};\n"
        "echoInt(getCloserVertex(0,v));echoInt(getCloserVertexCalc(0,v));"
        "v.x=0.9;echoInt(getCloserVertex(0,v));v.x=4000;echoInt(getCloserVertex(0,v));"
        "v.x=20;echoInt(getCloserVertexCalc(0,v));v.x=21.5;echoInt(getCloserVertexCalc(0,v));"
        "v.x=5;echoInt(getCloserVertexAdded(0,v));v.x=-4000;echoInt(getCloserVertexAddedCalc(0,v));"
        "echoInt(getCloserVertex(3,v));",
        {0, 0, 1, -1, 0, 1, 0, -1, -1});
    // Cells ready, p inside 1.5 radii in an octant that holds no vertex:
    // the full scan still finds the nearest.
    expectNumbers(
        "vector v = {0.1, -0.5, -0.5};\nradius(0);setWorldPrecalc(0);"
        "echoInt(getCloserVertex(0,v));v.x=-0.1;echoInt(getCloserVertex(0,v));"
        "v.x=0.5;v.y=2.5;v.z=2.5;echoInt(getCloserVertex(0,v));",
        {1, 0, 2});
    EXPECT_EQ(o.cellsReady, 1);
    // A vertex of the point's own cell wins over a nearer one of another cell.
    o.vertices[0].pos = {-0.2f, 0, 0};
    // The cells are computed again because vertex 0 has moved. It now has octant 6, while the
    // point and vertices 1 and 2 have octant 7. Vertex 1, at 0.99, is therefore chosen over vertex
    // 0 at 0.21.
    expectNumbers("vector v = {0.01, 0, 0};\nsetWorldPrecalc(0);echoInt(getCloserVertex(0,v));", {1});
    // With the ready word cleared the search looks at every vertex again and finds the truly
    // nearest one, vertex 0.
    o.cellsReady = 0;
    expectNumbers("vector v = {0.01, 0, 0};\nechoInt(getCloserVertex(0,v));", {0});
    // Moved without recalculation: the world form still sees the old copies.
    o.position = {-20, 0, 0};
    expectNumbers("vector v = {21, 0, 0};\nechoInt(getCloserVertexCalc(0,v));", {1});
}

// The neighbours of a vertex are those that share a face with it, and the result is the vector to
// the farthest one. From vertex 2 that is (4, 0, 0) - (0, 1, 0) = (4, -1, 0). Vertex 3 is in no
// face and gives (0, 0, 0) with status 0.
TEST_F(ObjectQueries, FarthestNeighbour)
{
    // One triangle: vertex 1 lies farther from vertex 2 than vertex 0.
    MeshObject& o = addWorld({{0, 0, 0}, {4, 0, 0}, {0, 1, 0}, {9, 9, 9}}, {{0, 1, 2}});
    o.position = {0, 10, 0};
    computeObjectWorldVertices(&o);
    addAdded({{0, 0, 0}, {0, 0, 2}, {3, 0, 0}}, {{0, 1, 2}, {1, 2, 0}});
    // The From forms choose by direction d. From vertex 0, d = (0, 1, 0) picks vertex 2; neither
    // neighbour lies towards (-5, 0, 0), and a zero d also gives a zero vector. d itself is not
    // changed. A bad vertex number returns -1 and still clears r.
    expectNumbers(
        "vector r = {7, 7, 7};\nvector d = {1, 0, 0};\n"
        "echoInt(getLongerDirection(0,2,r));echoCells(r);"
        "echoInt(getLongerDirectionCalc(0,2,r));echoCells(r);"
        "echoInt(getLongerDirection(0,3,r));echoCells(r);"
        "d.x=0;d.y=1;echoInt(getLongerDirectionFrom(0,0,d,r));echoCells(r);"
        "d.x=-5;d.y=0;echoInt(getLongerDirectionFrom(0,0,d,r));echoCells(r);"
        "d.x=0;echoInt(getLongerDirectionFromCalc(0,0,d,r));echoCells(r);"
        "echoCells(d);"
        "echoInt(getLongerDirectionAdd(0,0,r));echoCells(r);"
        "d.z=1;echoInt(getLongerDirectionFromAdd(0,2,d,r));echoCells(r);"
        "echoInt(getLongerDirectionAddCalc(0,9,r));echoCells(r);"
        "echoInt(getLongerDirectionFromAddCalc(5,0,d,r));",
        {0, 4, -1, 0, 0, 4, -1, 0, 0, 0, 0, 0, 0,  0, 1, 0,  0, 0, 0, 0,
         0, 0, 0,  0, 0, 0, 0,  0, 3, 0, 0, 0, -3, 0, 2, -1, 0, 0, 0, -1});
}

// isInABox places the vertices with rotation r and position p from its arguments, not with the
// object's own placement, and returns 1 when the share of vertices inside the box is greater than
// the last argument.
TEST_F(ObjectQueries, BoxContent)
{
    addAdded({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {});
    addAdded({}, {});
    // Placed at (10, 0, 0): x from 10 to 13.
    const std::string box =
        "vector r = {0, 0, 0};\nvector p = {10, 0, 0};\nvector a = {9.5, -1, -1};\nvector b = {13.5, 1, 1};\n";
    // Both comparisons are strict. With all four vertices inside, a limit of 1 is not exceeded;
    // with two of four, 0.5 fails and 0.49 passes. A vertex lying exactly on a.x = 10 counts as
    // outside. An empty object and a bad number give 0.
    expectNumbers(box +
                      "echoInt(isInABox(0,r,p,a,b,0.5));echoInt(isInABox(0,r,p,a,b,1));"
                      "b.x=11.5;echoInt(isInABox(0,r,p,a,b,0.5));echoInt(isInABox(0,r,p,a,b,0.49));"
                      "b.x=10.01;echoInt(isInABox(0,r,p,a,b,0));a.x=10;echoInt(isInABox(0,r,p,a,b,0));"
                      "echoInt(isInABox(1,r,p,a,b,0));echoInt(isInABox(2,r,p,a,b,0));echoInt(isInABox(-1,r,p,a,b,0));",
                  {1, 0, 0, 1, 1, 0, 0, 0, 0});
    // Turned 90 degrees about z the line runs along y.
    expectNumbers(box +
                      "r.z=90;a.x=9.5;a.y=-4;b.x=10.5;b.y=4;echoInt(isInABox(0,r,p,a,b,0.9));"
                      "b.y=0.5;a.y=-0.5;echoInt(isInABox(0,r,p,a,b,0.25));",
                  {1, 0});
}

TEST_F(ObjectQueries, ProjectionsThroughTheDeviceMatrices)
{
    MeshObject& o = addWorld({{0, 0, 0}, {3, 0, 0}, {0, 3, 0}}, {{0, 1, 2}});
    o.position = {5, 0, 0};
    Matrix4 view, projection, screen;
    mat4Identity(&view);
    mat4AddTranslation(&view, -5, 0, 0);  // the camera stands at (5, 0, 0)
    mat4Identity(&projection);
    // Vectors are multiplied as rows, so element 11 carries z into w, and the zero in element 15
    // removes the constant part.
    projection.m[11] = 1;  // w = z
    projection.m[15] = 0;
    mat4Identity(&screen);
    mat4AddTranslation(&screen, 100, 50, 0);
    renderDevice.matrices[kViewMatrix] = view;
    renderDevice.matrices[kProjectionMatrix] = projection;
    renderDevice.matrices[kScreenMatrix] = screen;
    // The object at the camera; local vertices (placement ignored); a face centre.
    expectNumbers(
        "vector v = {7, 7, 7};\n"
        "echoInt(getObject(0,v));echoCells(v);echoInt(getVectorObject(0,1,v));echoCells(v);"
        "echoInt(getVectorObjectFace(0,0,v));echoCells(v);"
        "echoInt(getVectorObject(0,3,v));echoInt(getVectorObjectFace(0,1,v));echoInt(getObject(1,v));",
        {0, 0, 0, 0, 0, -2, 0, 0, 0, -4, 1, 0, -1, -1, -1});
    // Through view, projection (divide by z) and viewport.
    o.position = {9, 2, 2};
    // Puts vertex 2 at the camera. For getObject2d the position (9, 2, 2) becomes (4, 2, 2) in
    // view space, is divided by z = 2 to (2, 1, 1), and the viewport moves it to (102, 51, 1).
    // Both vertices read below have z = 0 in view space, where no division is possible, and give
    // (0, 0, 0) with status 0.
    o.vertices[2].pos = {5, 0, 0};
    expectNumbers(
        "vector v;\n"
        "echoInt(getObject2d(0,v));echoCells(v);echoInt(getVectorObject2d(0,1,v));echoCells(v);"
        "echoInt(getVectorObject2d(0,2,v));echoCells(v);",
        {0, 102, 51, 1, 0, 0, 0, 0, 0, 0, 0, 0});
}

// Lets a unique_ptr free a tree from newBoneTree with the matching deleteBoneTree, also when a
// failed ASSERT leaves the test early.
struct TreeDeleter {
    void operator()(BoneTree* tree) const { deleteBoneTree(tree); }
};

TEST_F(ObjectQueries, AnimatedVertexPositions)
{
    MeshObject& o = addWorld({{1, 2, 3}, {4, 5, 6}}, {});
    // Neither skeleton nor vertex keys: (0, 0, 0).
    expectNumbers("vector r = {7, 7, 7};\nechoInt(getAnimWorldVertexCoo(0,1,0,1,0.25,r));echoCells(r);", {0, 0, 0, 0});
    // Vertex keys: a quarter of the way from key 0 to key 1.
    MeshObject_allocateKeys(&o, 2);
    // The keys differ from the base position (4, 5, 6) so that a quarter of the way, (1, 2, 3),
    // can only come from them. A key, vertex or object out of range gives -1, and the refused key
    // also clears r.
    o.keys[0][1].pos = {0, 0, 0};
    o.keys[1][1].pos = {4, 8, 12};
    expectNumbers(
        "vector r = {7, 7, 7};\n"
        "echoInt(getAnimWorldVertexCoo(0,1,0,1,0.25,r));echoCells(r);"
        "echoInt(getAnimWorldVertexCoo(0,1,0,2,0.25,r));echoCells(r);"
        "echoInt(getAnimWorldVertexCoo(0,2,0,1,0.25,r));echoInt(getAnimWorldVertexCoo(1,0,0,1,0.25,r));",
        {0, 1, 2, 3, -1, 0, 0, 0, -1, -1});
    // A skeleton: the vertex placed by its bone's matrix, the tree left posed.
    std::unique_ptr<BoneTree, TreeDeleter> tree(newBoneTree());
    tree->root = newBoneNode(nullptr, 0);
    BoneNode* leaf = newBoneNode(tree->root, 2);
    ASSERT_TRUE(addBoneChild(tree->root, leaf));
    tree->root->translate = {0, 0, 0};
    leaf->pivot = {1, 2, 3};
    // Three matrices for ids 0 to 2, although id 1 has no node. Index 7 of vertex 1 below lies
    // outside them and must give (0, 0, 0), not a read past the array.
    allocateTreeMatrices(tree.get(), 3);
    scene->worldBoneTrees[0] = tree.get();
    o.vertices[0].boneIndices[0] = 0;
    o.vertices[1].boneIndices[0] = 7;  // no such matrix
    // Uses numbers() because the expected point depends on the matrices that the call itself
    // computes; they can be read only afterwards. The object still has its vertex keys, so this
    // also shows that a skeleton takes precedence over them.
    const std::vector<double> got = numbers(
        "vector r;\nechoInt(getAnimWorldVertexCoo(0,0,3,4,0.5,r));echoCells(r);"
        "echoInt(getAnimWorldVertexCoo(0,1,3,4,0.5,r));echoCells(r);");
    EXPECT_EQ(tree->keyA, 3);
    EXPECT_EQ(tree->keyB, 4);
    // The local vertex (1, 2, 3) as a row vector times the matrix of bone 0, with the translation
    // in elements 12 to 14.
    const Vector3 placed = {
        1 * tree->matrices[0].m[0] + 2 * tree->matrices[0].m[4] + 3 * tree->matrices[0].m[8] + tree->matrices[0].m[12],
        1 * tree->matrices[0].m[1] + 2 * tree->matrices[0].m[5] + 3 * tree->matrices[0].m[9] + tree->matrices[0].m[13],
        1 * tree->matrices[0].m[2] + 2 * tree->matrices[0].m[6] + 3 * tree->matrices[0].m[10] +
            tree->matrices[0].m[14]};
    ASSERT_EQ(got.size(), 8u);
    EXPECT_NEAR(got[0], 0, 1e-6);
    EXPECT_NEAR(got[1], placed.x, 1e-4);
    EXPECT_NEAR(got[2], placed.y, 1e-4);
    EXPECT_NEAR(got[3], placed.z, 1e-4);
    EXPECT_EQ(got[4], 0);
    EXPECT_EQ(got[5], 0);

    // The random skeleton point: node ids 0 and 2 (a gap at 1), so three ids
    // are drawn from. Seeds that draw each id first.
    auto seedDrawing = [](int id) {
        for (uint32_t seed = 1;; seed++) {
            crtSrand(seed);
            // The same remainder by three that the native takes from its first draw, so the
            // returned seed makes it pick the wanted id. The generator has to be seeded again
            // before the native runs, because this search has already drawn from it.
            if (crtRand() % 3 == id) return seed;
        }
    };
    const std::string random =
        "vector r = {7, 7, 7};\nechoInt(getAnimWorldVertexRandomHomogeneCoo(0,3,4,0.5,r));echoCells(r);";
    crtSrand(seedDrawing(1));
    expectNumbers(random, {0, 0, 0, 0});  // no node 1: (0, 0, 0)
    crtSrand(seedDrawing(2));
    expectNumbers(random, {0, 1, 2, 3});  // a leaf: its pivot as stored
    const uint32_t seed = seedDrawing(0);
    crtSrand(seed);
    // Replays the native's draws for a node with a child: the first chose the id, the second is
    // passed over, and the third gives the place along the bone in thousandths. Seeding again with
    // the same value then lets the native draw the same sequence.
    crtRand();
    crtRand();
    const float s = static_cast<float>(crtRand() % 1000) / 1000.0f;
    crtSrand(seed);
    const std::vector<double> point = numbers(random);
    const Matrix4& m = tree->matrices[0];
    // The bone runs from the root's origin, the translation of its matrix, to the leaf's pivot (1,
    // 2, 3) placed by that same matrix. The expected point lies at share s between the two.
    const Vector3 a{m.m[12], m.m[13], m.m[14]};
    const Vector3 b{1 * m.m[0] + 2 * m.m[4] + 3 * m.m[8] + m.m[12], 1 * m.m[1] + 2 * m.m[5] + 3 * m.m[9] + m.m[13],
                    1 * m.m[2] + 2 * m.m[6] + 3 * m.m[10] + m.m[14]};
    ASSERT_EQ(point.size(), 4u);
    EXPECT_NEAR(point[1], a.x + (b.x - a.x) * s, 1e-4);
    EXPECT_NEAR(point[2], a.y + (b.y - a.y) * s, 1e-4);
    EXPECT_NEAR(point[3], a.z + (b.z - a.z) * s, 1e-4);
    // Without a skeleton, and for a bad object: (0, 0, 0).
    scene->worldBoneTrees[0] = nullptr;
    expectNumbers(random + "echoInt(getAnimWorldVertexRandomHomogeneCoo(4,3,4,0.5,r));", {0, 0, 0, 0, -1});
}

TEST_F(ObjectQueries, NearestAddedObjects)
{
    // 0 and 1 visible at equal distances from the origin; 2 hidden; 3 and 4
    // named "TAG" (4 hidden); 5 named "TAGS"; 6 far away; 7 placed by its
    // matrix far from its position field.
    const float at[][3] = {{3, 0, 0},  {-3, 0, 0}, {0, 0, 2},      {10, 0, 0},
                           {12, 0, 0}, {30, 0, 0}, {200000, 0, 0}, {50, 0, 0}};
    for (int i = 0; i < 8; i++) {
        MeshObject& o = addAdded({{-1, -1, -1}, {1, 1, 1}}, {});
        o.position = {at[i][0], at[i][1], at[i][2]};
        // The order is minimum and maximum for x, then y, then z. The boxes are written directly,
        // so these tests do not depend on a recalculation having filled them.
        const float box[6] = {o.position.x - 1, o.position.x + 1, -1, 1, o.position.z - 1, o.position.z + 1};
        std::memcpy(o.worldBox, box, sizeof box);
    }
    std::strcpy(scene->addedObjects[3]->name, "TAG");
    std::strcpy(scene->addedObjects[4]->name, "TAG");
    std::strcpy(scene->addedObjects[5]->name, "TAGS");
    scene->addedVisible[2] = scene->addedVisible[4] = 0;
    MeshObject& m = *scene->addedObjects[7];
    m.options = 512;
    mat4Identity(&m.worldMatrix);
    // Puts hidden object 7 at distance 1 from the origin through its matrix, while its position
    // field says x = 50. It is found first only if the 512 mark is respected.
    mat4AddTranslation(&m.worldMatrix, 0, 0, -1);
    scene->addedVisible[7] = 0;
    // Equal distances go to the lower number, and a point too far from everything gives -1.
    // addedCloser needs the point strictly inside a box: x = 2 and y = 1 lie on the faces of
    // object 0's box and fail. The nonVisible forms consider only hidden objects, the TAG forms
    // the exact name whether visible or not. The Find forms start from an object, which is itself
    // left out, and skip the further numbers given.
    expectNumbers(
        "vector v = {0, 0, 0};\n"
        "echoInt(addedCloserCoo(0,0,0));echoInt(addedCloserCoo(-2,0,0));echoInt(addedCloserCoo(200000,0,0));"
        "echoInt(addedCloserCoo(-120000,0,0));"
        "v.x=3;echoInt(addedCloser(v));v.x=2;echoInt(addedCloser(v));v.x=3;v.y=1;echoInt(addedCloser(v));"
        "v.x=0;v.y=0;echoInt(nonVisibleAddedCloser(v));v.z=3;echoInt(nonVisibleAddedCloser(v));"
        "echoInt(nonVisibleAddedCloserFind(2,7));echoInt(nonVisibleAddedCloserFind(2,4));"
        "echoInt(nonVisibleAddedCloserFind(99,4));"
        "v.z=0;echoInt(addedTAGCloser(v));v.x=20;echoInt(addedTAGCloser(v));"
        "echoInt(addedTAGCloserFind(3,-1));echoInt(addedTAGCloserFind(3,4));"
        "echoInt(addedTAGCloserFind2(0,3,-1));echoInt(addedTAGCloserFind2(0,3,4));",
        {0, 1, 6, -1, 0, -1, -1, 7, 2, 4, 7, -1, 3, 4, 4, -1, 4, -1});
    // An empty scene has no candidate at all.
    scene->addedCount = 0;
    expectNumbers(
        "vector v = {0, 0, 0};\nechoInt(addedCloserCoo(0,0,0));echoInt(addedCloser(v));"
        "echoInt(nonVisibleAddedCloser(v));echoInt(addedTAGCloser(v));",
        {-1, -1, -1, -1});
    scene->addedCount = 8;
}

TEST_F(ObjectQueries, Distances)
{
    standardScene();
    // The distance between two added objects is taken between their positions: (1, 2, 3) and (-5,
    // 0, 0) differ by (6, 2, 3), which gives 7. Object numbers out of range give -1 in the three
    // natives.
    expectNumbers(
        "vector v = {1, 2, 7};\n"
        "echoFloat(distanceToAdded(0,v));echoFloat(distanceToAdded(8,v));"
        "echoFloat(distanceAddedToAdded(0,3));echoFloat(distanceAddedToAdded(0,-1));"
        "echoFloat(distanceTo(0,0,0,0,20,0,0));echoFloat(distanceTo(5,0,0,0,20,0,0));",
        // World 0 turned (0, 90, 0) at (10, 0, 0) puts its corner (0, 0, 3)
        // at (7, 0, 0): the segment along x meets face 0 there.
        {4, -1, std::sqrt(36.0 + 4 + 9), -1, 7, -1});
}

TEST_F(ObjectQueries, BoundsInWorldLocalAndKeySpace)
{
    standardScene();
    MeshObject& a3 = *scene->addedObjects[3];
    MeshObject_allocateKeys(&a3, 1);
    // The z of 20000 lies above the search's starting minimum of 10000, so the reported minimum
    // stays at 10000 while the maximum becomes 20000. The x and y values run from 0 to 4 and from
    // -4 to 0.
    for (int i = 0; i < a3.vertexCount; i++) a3.keys[0][i].pos = {float(i), float(-i), 20000};
    // Added 0 at (1, 2, 3): its world box; an impostor of added 3 at (100, 0, 0)
    // measures added 3's vertices placed with its own transform.
    MeshObject& imp = addAdded({{0, 0, 0}}, {});
    imp.position = {100, 0, 0};
    // Makes object 4 stand for object 3. Its bounds are those of object 3's vertices, (1, 1, 4) to
    // (9, 7, 9), moved by its own 100 in x; the base form leaves the placement out. Its own single
    // vertex is not used.
    scene->addedImpostorIndex[4] = 3;
    expectNumbers(
        "vector a;\nvector b;\n"
        "echoInt(addedGetBounds(0,a,b));echoCells(a);echoCells(b);"
        "echoInt(addedGetBounds(4,a,b));echoCells(a);echoCells(b);"
        "echoInt(addedGetBaseBounds(4,a,b));echoCells(a);echoCells(b);"
        "echoInt(addedGetBaseKeyBounds(3,0,a,b));echoCells(a);echoCells(b);"
        "echoInt(addedGetBaseKeyBounds(3,1,a,b));echoCells(a);echoCells(b);"
        "echoInt(addedGetBounds(-1,a,b));echoCells(a);",
        {0, 1, 2, 3,  2,     3, 4, 0,     101, 1,     4,     109,   7,      9,      0,      1,  1,     4,     9,    7,
         9, 0, 0, -4, 10000, 4, 0, 20000, -1,  10000, 10000, 10000, -10000, -10000, -10000, -1, 10000, 10000, 10000});
    // World object 0 at (10, 0, 0) turned (0, 90, 0): its world box is
    // recomputed first, whatever the copies held.
    scene->worldObjects[0]->position = {0, 0, 0};
    // The world copies are left stale on purpose: worldGetBounds must return the box for the new
    // placement without a worldCalculate before it. The object has no keys, so its key bounds are
    // refused with -1.
    scene->worldObjects[0]->rotation = {0, 0, 0};
    expectNumbers(
        "vector a;\nvector b;\n"
        "echoInt(worldGetBounds(0,a,b));echoCells(a);echoCells(b);"
        "echoInt(worldGetBaseBounds(0,a,b));echoCells(a);echoCells(b);"
        "echoInt(worldGetBaseKeyBounds(0,0,a,b));echoInt(worldGetBounds(3,a,b));",
        {0, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 1, 2, 3, -1, -1});
    // boundCentered moves the selected object's box centre to the origin.
    expectNumbers("echoInt(boundCentered());", {-1});
    // The box of object 3 has its centre at (5, 4, 6.5). After boundCentered it runs from (-4, -3,
    // -2.5) to (4, 3, 2.5), so opposite corners add up to zero on each axis, which the checks
    // below use.
    selectedObject = &a3;
    expectNumbers("echoInt(boundCentered());", {0});
    Vector3 lo, hi;
    localVertexBox(&a3, &lo, &hi);
    EXPECT_FLOAT_EQ(lo.x + hi.x, 0.0f);
    EXPECT_FLOAT_EQ(lo.y + hi.y, 0.0f);
    EXPECT_FLOAT_EQ(lo.z + hi.z, 0.0f);
}

// addedI and faceI return what the registers hold, including a stored -1. The values are set
// directly, without an intersection being computed, and the next SetUp clears them.
TEST_F(ObjectQueries, IntersectionRegisters)
{
    nativeResults.intersectionAdded = 5;
    nativeResults.intersectionFace = 17;
    expectNumbers("echoInt(addedI());echoInt(faceI());", {5, 17});
    nativeResults.intersectionAdded = -1;
    expectNumbers("echoInt(addedI());", {-1});
}

}  // namespace
