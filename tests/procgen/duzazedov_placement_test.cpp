// The placement commands: grounding, the APPLY bakes, ALTER, ADDTOSELECTED,
// FLATTEN and the bank swaps.
#include <gtest/gtest.h>

#include <cmath>

#include "base/random_table.h"
#include "mesh/mesh_placement.h"
#include "mesh/surface_fitting.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

class DuzAzedovPlacement : public SceneFixture {};

TEST_F(DuzAzedovPlacement, GroundAndTopWalkTheAddedSelectionUpToItsCount)
{
    addBox("W", 2);
    MeshObject* a = addBox("A", 2, {0, 5, 0}, true);
    MeshObject* b = addBox("B", 2, {0, 5, 0}, true);
    duzAzedovAddedMode = 1;
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[1] = 1;
    EXPECT_TRUE(run("GROUND"));
    Vector3 lo, hi;
    computeLocalBoundingBox(b, &lo, &hi);
    EXPECT_NEAR(hi.y, 0.0f, 1e-6f);
    EXPECT_NEAR(b->position.y, 6.0f, 1e-6f);
    computeLocalBoundingBox(a, &lo, &hi);
    EXPECT_NEAR(hi.y, 1.0f, 1e-6f);  // not selected
    EXPECT_TRUE(run("TOP"));
    computeLocalBoundingBox(b, &lo, &hi);
    EXPECT_NEAR(lo.y, 0.0f, 1e-6f);
}

TEST_F(DuzAzedovPlacement, ApplyBakesAndRecentresButKeyedObjectsKeepTheirPosition)
{
    MeshObject* o = addBox("B", 2, {1, 2, 3});
    o->rotation = {0, 90, 0};
    computeObjectWorldVertices(o);
    const Vector3 w0 = o->vertices[0].world;
    EXPECT_TRUE(run("APPLY ROTATION"));
    EXPECT_FLOAT_EQ(o->position.x, 1.0f);
    EXPECT_FLOAT_EQ(o->rotation.y, 0.0f);
    computeObjectWorldVertices(o);
    EXPECT_NEAR(o->vertices[0].world.x, w0.x, 1e-4f);
    EXPECT_NEAR(o->vertices[0].world.z, w0.z, 1e-4f);

    o->rotation = {90, 0, 0};
    EXPECT_TRUE(run("APPLY"));
    EXPECT_NEAR(o->position.x, 1.0f, 1e-4f);  // the mean of the baked box: its old origin
    EXPECT_NEAR(o->position.y, 2.0f, 1e-4f);
    EXPECT_NEAR(getVerticesMean(o).y, 0.0f, 1e-4f);

    MeshObject_allocateKeys(o, 1);
    o->position = {7, 7, 7};
    o->rotation = {0, 0, 90};
    EXPECT_TRUE(run("APPLY"));
    EXPECT_FLOAT_EQ(o->position.x, 7.0f);
    EXPECT_FLOAT_EQ(o->rotation.z, 0.0f);
}

TEST_F(DuzAzedovPlacement, AlterMovesSelectedObjectsByTableMultiples)
{
    addBox("A", 2);
    addBox("B", 4);
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = duzAzedovSelectionFlags[1] = 1;
    const int k0 = (randomTable[0] % 20) - 10;
    const int k1 = (randomTable[1] % 20) - 10;
    EXPECT_TRUE(run("ALTER X MUL"));
    EXPECT_NEAR(scene->worldObjects[0]->position.x, 2.0f * 0.05f * k0, 1e-5f);
    EXPECT_NEAR(scene->worldObjects[1]->position.x, 4.0f * 0.05f * k1, 1e-5f);
    EXPECT_EQ(randomIndex, 2);
}

TEST_F(DuzAzedovPlacement, AddToSelectedMergesTheSecondInTheCurrentFrame)
{
    MeshObject* a = addBox("A", 2, {0, 0, 0});
    addBox("B", 2, {5, 0, 0});
    scene->currentObject = 0;
    scene->secondObject = 0;
    EXPECT_TRUE(run("ADDTOSELECTED"));
    EXPECT_EQ(a->faceCount, 12);  // the same object twice: nothing
    scene->secondObject = 1;
    EXPECT_TRUE(run("ADDTOSELECTED"));
    EXPECT_EQ(a->faceCount, 24);
    Vector3 lo, hi;
    computeLocalBoundingBox(a, &lo, &hi);
    EXPECT_NEAR(hi.x, 6.0f, 1e-5f);
}

TEST_F(DuzAzedovPlacement, FlattenDropsVerticesOntoTheSecondObject)
{
    ASSERT_TRUE(run("ADD GRID 20 20 2"));  // the ground: world object 0, at y = 0
    MeshObject* box = addBox("B", 2, {0, 3, 0});
    scene->currentObject = 1;
    scene->secondObject = 0;
    EXPECT_TRUE(run("FLATTEN 0"));
    computeObjectWorldVertices(box);
    for (int i = 0; i < box->vertexCount; ++i) EXPECT_NEAR(box->vertices[i].world.y, 0.0f, 1e-4f) << i;

    // Nothing within reach below or above: the vertex goes 100 up.
    MeshObject* far = addBox("F", 2, {0, 500, 0});
    scene->currentObject = 2;
    EXPECT_TRUE(run("FLATTEN 0"));
    computeObjectWorldVertices(far);
    float lowest = 1e9f, highest = -1e9f;
    for (int i = 0; i < far->vertexCount; ++i) {
        lowest = std::fmin(lowest, far->vertices[i].world.y);
        highest = std::fmax(highest, far->vertices[i].world.y);
    }
    EXPECT_NEAR(lowest, 599.0f, 1e-3f);
    EXPECT_NEAR(highest, 601.0f, 1e-3f);
}

TEST_F(DuzAzedovPlacement, ReplaceKeepsPlacementKindAndSceneIdAndSkipsAnEmptyBank)
{
    MeshObject* o = addBox("O", 2, {1, 2, 3});
    o->kind = 2;
    o->sceneId = 9;
    o->rotation = {0, 45, 0};
    EXPECT_TRUE(run("REPLACE2"));  // bank 2 empty
    EXPECT_EQ(scene->worldObjects[0], o);
    MeshObject* bank = newMeshObject();
    buildBoxMesh(bank, 4, 4, 4);
    objectBank[1] = bank;
    EXPECT_TRUE(run("REPLACE2"));
    MeshObject* r = scene->worldObjects[0];
    EXPECT_NE(r, bank);
    EXPECT_EQ(r->kind, 2);
    EXPECT_EQ(r->sceneId, 9);
    EXPECT_FLOAT_EQ(r->position.z, 3.0f);
    EXPECT_FLOAT_EQ(r->rotation.y, 45.0f);
    Vector3 lo, hi;
    computeLocalBoundingBox(r, &lo, &hi);
    EXPECT_NEAR(hi.x, 2.0f, 1e-6f);
    // Turned inside out: the first face's winding is the bank's reversed.
    EXPECT_EQ(r->faces[0].v[0], bank->faces[0].v[0]);
    EXPECT_EQ(r->faces[0].v[1], bank->faces[0].v[2]);
    EXPECT_EQ(r->faces[0].v[2], bank->faces[0].v[1]);
}

}  // namespace
