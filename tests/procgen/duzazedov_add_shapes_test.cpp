// The ADD shapes: each shape word builds its builder's mesh at the insertion
// point, STYLE2 bevels, banks are copied, full tables and huge counts refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "mesh/environment_sphere.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_generators.h"
#include "mesh/solid_primitives.h"
#include "mesh/sphere_primitives.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

using namespace duzazedov_harness;

// Fixture for the ADD tests. Each test starts from the scene that resetScene() returns and drives
// it with interpreter lines through run(), then reads the object tables directly.
class DuzAzedovAdd : public ::testing::Test {
protected:
    void SetUp() override { scene = resetScene(); }
    // Resets once more so that objects, banks and modes set by a test do not reach the next one.
    void TearDown() override { resetScene(); }
    SceneContext* scene = nullptr;
};

// One row of the shape table: the line to run, the direct builder call whose counts it must match,
// and the kind the new object must have.
struct ShapeRow {
    const char* line;
    std::function<void(MeshObject*)> build;  // null: no direct builder (re-meshed shapes)
    int kind;
};

// Only the first cube is placed by hand. Each ADD makes its object current, so the position {1, 2,
// 3} has to pass from row to row; a shape that lost it would also fail the rows after it.
TEST_F(DuzAzedovAdd, EveryShapeWordBuildsItsBuilderAtTheInsertionPoint)
{
    // The builder arguments are not always the typed ones: ADD CONE 2 1 4 is compared with a cone
    // built with 8, and ADD ENVIRO 5 with a sphere given an extra 32. The last number of ADD
    // TUNNEL picks the fan (0) or the strip (1) builder.
    const ShapeRow rows[] = {
        {"ADD CUBE 1 2 3", [](MeshObject* o) { buildCubeMesh(o, 1, 2, 3); }, 0},
        {"ADD CYLINDER 2 1 8", [](MeshObject* o) { buildCylinderMesh(o, 2, 1, 8); }, 0},
        {"ADD TUNNEL 2 2 4 6 0", [](MeshObject* o) { buildTunnelFanMesh(o, 2, 2, 4, 6); }, 0},
        {"ADD TUNNEL 2 2 4 6 1", [](MeshObject* o) { buildTunnelStripMesh(o, 2, 2, 4, 6); }, 0},
        {"ADD STAIRS1 1 0.2 2 0.3 5 0 0", [](MeshObject* o) { makeStairsMesh(o, 1, 0.2f, 2, 0.3f, 5, 0, 0); }, 0},
        {"ADD STAIRS2 1 0.2 2 0.3 5 3 20", [](MeshObject* o) { makeStairsMesh(o, 1, 0.2f, 2, 0.3f, 5, 3, 20); }, 0},
        {"ADD SPHERE 1 8", [](MeshObject* o) { buildPlainSphereMesh(o, 1, 8); }, 1},
        {"ADD GRID 4 4 3", [](MeshObject* o) { buildGridMesh(o, 4, 4, 3); }, 2},
        {"ADD PRISM 1 2", [](MeshObject* o) { buildPrismMesh(o, 1, 2); }, 0},
        {"ADD ARC 1 0.5 8", nullptr, 1},
        {"ADD SPHERETRI 1 8", [](MeshObject* o) { buildSphereMesh(o, 1, 8); }, 1},
        {"ADD ENVIRO 5", [](MeshObject* o) { buildEnvironmentSphere(o, 5, 32); }, 1},
        {"ADD HALFPIPE 2 8", nullptr, 1},
        {"ADD CONE 2 1 4", [](MeshObject* o) { buildConeMesh(o, 2, 1, 8); }, 1},
        {"ADD TORUS 2 0.5 8", [](MeshObject* o) { buildToreMesh(o, 2, 0.5f, 8); }, 1},
        {"ADD DISK 2 8 2", [](MeshObject* o) { makeDiskMesh(o, 2, 8, 2); }, 2},
        {"ADD DOME 2 8", [](MeshObject* o) { makeDomeMesh(o, 2, 8); }, 2},
    };
    run("ADD CUBE 1 1 1");
    scene->worldObjects[0]->position = {1, 2, 3};
    for (const ShapeRow& r : rows) {
        const int before = scene->worldCount;
        const int previous = scene->currentObject;
        EXPECT_TRUE(run(r.line)) << r.line;
        // Must stop the test on failure, because the next line reads the slot at the old count,
        // where the new object is appended.
        ASSERT_EQ(scene->worldCount, before + 1) << r.line;
        MeshObject* o = scene->worldObjects[before];
        EXPECT_STREQ(o->name, "OBJ") << r.line;
        EXPECT_EQ(o->kind, r.kind) << r.line;
        EXPECT_FLOAT_EQ(o->position.x, 1.0f) << r.line;
        EXPECT_FLOAT_EQ(o->position.z, 3.0f) << r.line;
        // The object that was current before the line becomes the second object.
        EXPECT_EQ(scene->secondObject, previous) << r.line;
        EXPECT_EQ(scene->currentObject, before) << r.line;
        const bool tunnel = std::strncmp(r.line, "ADD TUNNEL", 10) == 0;
        EXPECT_EQ(o->sceneId, tunnel ? 0 : 7) << r.line;  // the scene's id, but on the tunnels
        if (r.build) {
            // The reference mesh never enters the scene, so the test has to delete it itself.
            MeshObject* expected = newMeshObject();
            r.build(expected);
            EXPECT_EQ(o->vertexCount, expected->vertexCount) << r.line;
            EXPECT_EQ(o->faceCount, expected->faceCount) << r.line;
            deleteMeshObject(expected);
        } else {
            EXPECT_GT(o->faceCount, 0) << r.line;
        }
        for (int i = 0; i < o->faceCount; ++i) ASSERT_EQ(o->faces[i].tag, 0) << r.line;
    }
}

TEST_F(DuzAzedovAdd, StairsWordsBuildTheSameObject)
{
    run("ADD STAIRS1 1 0.2 2 0.3 5 0 0");
    run("ADD STAIRS2 1 0.2 2 0.3 5 0 0");
    ASSERT_EQ(scene->worldCount, 2);
    EXPECT_EQ(geometryHash(scene->worldObjects[0]), geometryHash(scene->worldObjects[1]));
}

// The table test compares counts only and cannot see winding. Here corners 1 and 2 of the first
// face must be exchanged against the direct disk mesh, which turns the face over.
TEST_F(DuzAzedovAdd, InsideOutShapesAreTurned)
{
    run("ADD DISK 2 8 2");
    MeshObject* plain = newMeshObject();
    makeDiskMesh(plain, 2, 8, 2);
    const MeshObject* o = scene->worldObjects[0];
    EXPECT_EQ(o->faces[0].v[1], plain->faces[0].v[2]);
    EXPECT_EQ(o->faces[0].v[2], plain->faces[0].v[1]);
    deleteMeshObject(plain);
}

// The style stays in force from line to line until STYLE1 is run. A plain cube has 6 sides of 2
// triangles, 12 faces, so more than 12 shows the bevel.
TEST_F(DuzAzedovAdd, Style2Bevels)
{
    run("ADD CUBE 1 1 1");
    EXPECT_EQ(scene->worldObjects[0]->faceCount, 12);
    scene->worldObjects[0]->position = {0, 5, 0};
    run("STYLE2");
    run("ADD CUBE 1 1 1");
    run("ADD TORUS 2 0.5 8");
    ASSERT_EQ(scene->worldCount, 3);
    const MeshObject* cube = scene->worldObjects[1];
    EXPECT_GT(cube->faceCount, 12);
    EXPECT_EQ(cube->kind, 0);
    EXPECT_FLOAT_EQ(cube->position.y, 5.0f);
    EXPECT_EQ(scene->worldObjects[2]->kind, 0);  // a bevelled torus becomes kind 0
    run("STYLE1");
    run("ADD CUBE 1 1 1");
    EXPECT_EQ(scene->worldObjects[3]->faceCount, 12);
}

TEST_F(DuzAzedovAdd, BanksAreCopied)
{
    EXPECT_TRUE(run("ADD OBJ2"));
    EXPECT_EQ(scene->worldCount, 0);  // an empty bank adds nothing
    MeshObject* bank = newMeshObject();
    buildBoxMesh(bank, 1, 1, 1);
    std::snprintf(bank->name, kMeshNameSize, "BANKED");
    // Kind, tag and scene id get values other than the expected results, to tell what the copy
    // resets (kind and tag to 0) from what it keeps (name and scene id).
    bank->kind = 2;
    bank->faces[0].tag = 5;
    bank->sceneId = 3;
    *objectBankSlot(2) = bank;
    EXPECT_TRUE(run("ADD OBJ2"));
    ASSERT_EQ(scene->worldCount, 1);
    const MeshObject* o = scene->worldObjects[0];
    EXPECT_STREQ(o->name, "BANKED");
    EXPECT_EQ(o->kind, 0);
    EXPECT_EQ(o->faces[0].tag, 0);
    EXPECT_EQ(o->sceneId, 3);  // a bank copy keeps the bank's id, not the scene's
    EXPECT_NE(o, bank);
}

TEST_F(DuzAzedovAdd, NoBuildWordsChangeNothing)
{
    // Words are case-sensitive, so "cube" builds nothing. run() still returns true for these
    // lines, so only the world count shows that nothing was added.
    for (const char* line : {"ADD VEGETAL", "ADD UNDO", "ADD", "ADD BOOLEAN", "ADD cube 1 1 1"}) {
        EXPECT_TRUE(run(line)) << line;
        EXPECT_EQ(scene->worldCount, 0) << line;
    }
}

TEST_F(DuzAzedovAdd, HugeCountsAndAFullTableRefuse)
{
    // 1073741824 is 2^30, so doubling it already overflows a 32-bit int. The two 4096 counts of
    // the disk are modest alone, but their product is 16,777,216.
    for (const char* line : {"ADD SPHERE 1 100000", "ADD GRID 1 1 2000000000", "ADD TORUS 1 1 99999",
                             "ADD CONE 1 1 1073741824", "ADD DISK 1 4096 4096"}) {
        EXPECT_TRUE(run(line)) << line;
        EXPECT_EQ(scene->worldCount, 0) << line;
    }
    for (int n = 0; n < kSceneWorldObjects; ++n) ASSERT_GE(appendSceneWorldObject(scene, newMeshObject()), 0);
    // An arbitrary index that a refused ADD must leave alone.
    scene->currentObject = 17;
    EXPECT_TRUE(run("ADD CUBE 1 1 1"));
    EXPECT_EQ(scene->worldCount, kSceneWorldObjects);
    EXPECT_EQ(scene->currentObject, 17);
    EXPECT_TRUE(run("DUPLICATE"));
    EXPECT_EQ(scene->worldCount, kSceneWorldObjects);
}

TEST_F(DuzAzedovAdd, ShapesGoToTheWorldWhateverTheMode)
{
    run("TOGGLE ADDED");
    run("ADD PRISM 1 1");
    EXPECT_EQ(scene->worldCount, 1);
    EXPECT_EQ(scene->addedCount, 0);
}

}  // namespace

#include "procgen/object_banks.h"

namespace {

// Bank numbers 0 and 6 and a missing added object are refused, and an empty bank gives -1. Filling
// a bank drops the source's position and rotation, so {4, 5, 6} reads back as 0.
TEST_F(DuzAzedovAdd, BanksFilledFromAddedObjectsAndCopiedBack)
{
    MeshObject* a = newMeshObject();
    buildBoxMesh(a, 1, 1, 1);
    a->position = {4, 5, 6};
    a->rotation = {0, 30, 0};
    appendSceneAddedObject(scene, a);
    EXPECT_EQ(newAddedFromObjectBank(scene, 1), -1);  // empty
    EXPECT_FALSE(setObjectBankFromAdded(scene, 0, 0));
    EXPECT_FALSE(setObjectBankFromAdded(scene, 6, 0));
    EXPECT_FALSE(setObjectBankFromAdded(scene, 1, 1));  // no added object 1
    ASSERT_TRUE(setObjectBankFromAdded(scene, 3, 0));
    ASSERT_TRUE(setObjectBankFromAdded(scene, kReplicateBank, 0));
    ASSERT_TRUE(setObjectBankFromAdded(scene, 3, 0));  // the old bank object is replaced
    EXPECT_FLOAT_EQ((*objectBankSlot(3))->position.x, 0.0f);
    EXPECT_FLOAT_EQ(replicateObject->rotation.y, 0.0f);
    // The return value is the new object's index in the added table: the source holds 0, so the
    // two copies get 1 and 2.
    EXPECT_EQ(newAddedFromObjectBank(scene, 3), 1);
    EXPECT_EQ(newAddedFromObjectBank(scene, kReplicateBank), 2);
    EXPECT_EQ(scene->addedObjects[1]->vertexCount, 8);
    EXPECT_NE(scene->addedObjects[1], *objectBankSlot(3));
    run("ADD OBJ3");
    EXPECT_EQ(scene->worldCount, 1);
}

}  // namespace
