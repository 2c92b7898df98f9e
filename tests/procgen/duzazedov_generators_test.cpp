// Deleting the current object, the placement generators, the shape path and
// CLOUDS through the interpreter.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "base/random_table.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_placement.h"
#include "procgen/current_object_delete.h"
#include "procgen/duzazedov_frame.h"
#include "scene/added_deletion.h"
#include "scene/simple_path_state.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

class DuzAzedovGenerators : public SceneFixture {
protected:
    void named(const char* base, int count, bool added, float spacing = 10.0f)
    {
        for (int n = 0; n < count; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "%s%d", base, n);
            addBox(name, 1.0f, {float(n) * spacing, 0, 0}, added);
        }
    }
    MeshObject* bankBox(int slot, float side)
    {
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, side, side, side);
        objectBank[slot] = o;
        return o;
    }
};

// ---- deleting the current object ----

TEST_F(DuzAzedovGenerators, DeletingAnAddedObjectOutsideTheTableOrTheOnlyOne)
{
    named("A", 2, true);
    duzAzedovAddedMode = 1;
    for (int d : {-1, 2, 9000}) {
        scene->currentObject = d;
        deleteCurrentAdded(scene);
        EXPECT_EQ(scene->addedCount, 2) << d;
        EXPECT_EQ(scene->currentObject, d);
    }
    resetScene();
    named("A", 1, true);
    duzAzedovAddedMode = 1;
    scene->currentObject = 0;
    deleteCurrentAdded(scene);
    EXPECT_EQ(scene->addedCount, 0);
    EXPECT_EQ(scene->addedObjects[0], nullptr);
    EXPECT_EQ(duzAzedovAddedMode, 0);
    EXPECT_EQ(scene->currentObject, -1);
}

// Whoever keeps added-object numbers hears of a deletion first: the scene
// and the deleted number, while the object is still in its slot.
struct HeardDeletion {
    const SceneContext* scene = nullptr;
    int index = -1;
    const MeshObject* object = nullptr;
    int count = 0;
};
HeardDeletion heard;

void hearDeletion(const SceneContext* scene, int index)
{
    heard.scene = scene;
    heard.index = index;
    heard.object = scene->addedObjects[index];
    heard.count++;
}

TEST_F(DuzAzedovGenerators, DeletingAnAddedObjectIsAnnouncedBeforeTheTableChanges)
{
    addAddedDeletionListener(hearDeletion);
    addAddedDeletionListener(hearDeletion);  // kept once
    heard = {};
    named("A", 3, true);
    duzAzedovAddedMode = 1;
    MeshObject* deleted = scene->addedObjects[1];
    scene->currentObject = 1;
    deleteCurrentAdded(scene);
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(heard.scene, scene);
    EXPECT_EQ(heard.index, 1);
    EXPECT_EQ(heard.object, deleted);
    scene->currentObject = 7;  // outside the table: nothing deleted, nothing said
    deleteCurrentAdded(scene);
    EXPECT_EQ(heard.count, 1);
}

TEST_F(DuzAzedovGenerators, TheNearestObjectBecomesCurrentAcrossTheShift)
{
    // Added: objects at x = 0, 10, 20, 21; deleting 2 (x = 20) makes the
    // nearest other (3, at 21) current by its old index: 3 is past the new
    // count, so 0... and with a fifth object the index names the follower.
    named("A", 5, true);
    scene->addedObjects[3]->position.x = 21;
    duzAzedovAddedMode = 1;
    scene->currentObject = 2;
    MeshObject* follower = scene->addedObjects[4];
    deleteCurrentAdded(scene);
    EXPECT_EQ(scene->addedCount, 4);
    EXPECT_EQ(scene->currentObject, 3);  // the old index of the nearest one
    EXPECT_EQ(scene->addedObjects[3], follower);

    // World: the deleted index, now the follower, unless an earlier object
    // stands at the same place; limited to count - 1.
    named("W", 4, false);
    MeshObject* next = scene->worldObjects[2];
    duzAzedovAddedMode = 0;
    scene->currentObject = 1;
    scene->secondObject = 3;
    deleteCurrentWorld(scene);
    EXPECT_EQ(scene->worldCount, 3);
    EXPECT_EQ(scene->currentObject, 1);
    EXPECT_EQ(scene->worldObjects[1], next);
    EXPECT_EQ(scene->secondObject, 2);
    scene->worldObjects[0]->position = scene->worldObjects[1]->position;
    deleteCurrentWorld(scene);
    EXPECT_EQ(scene->currentObject, 0);
    scene->currentObject = 1;
    deleteCurrentWorld(scene);  // the last one: limited to the new count - 1
    EXPECT_EQ(scene->worldCount, 1);
    EXPECT_EQ(scene->currentObject, 0);
}

// Deleting a world object that holds a node list frees the list and takes
// the drawing's highlighted node back to none; deleting one without a list
// leaves the highlight alone.
TEST_F(DuzAzedovGenerators, DeletingAWorldObjectWithNodesForgetsTheHighlightedNode)
{
    named("W", 3, false);
    duzAzedovAddedMode = 0;
    scene->worldNodeGraphs[1] = new BoneNode*[2]();
    for (int k = 0; k < 2; k++) scene->worldNodeGraphs[1][k] = newBoneNode(nullptr, k);
    scene->worldNodeCounts[1] = 2;
    highlightedNode = 1;
    scene->currentObject = 0;
    deleteCurrentWorld(scene);
    EXPECT_EQ(highlightedNode, 1);
    ASSERT_EQ(scene->worldCount, 2);
    ASSERT_NE(scene->worldNodeGraphs[0], nullptr);  // the list moved down with its object
    scene->currentObject = 0;
    deleteCurrentWorld(scene);
    EXPECT_EQ(highlightedNode, -1);
    EXPECT_EQ(scene->worldNodeGraphs[0], nullptr);
    EXPECT_EQ(scene->worldNodeCounts[0], 0);
}

TEST_F(DuzAzedovGenerators, NavigationNamesAreRenumbered)
{
    named("A", 6, true);
    std::snprintf(scene->addedObjects[5]->name, kMeshNameSize, "NAVADD5");
    std::snprintf(scene->addedObjects[1]->name, kMeshNameSize, "NAVADD2");
    renumberAddedNavNames(scene, 2);
    EXPECT_STREQ(scene->addedObjects[5]->name, "TRASH");
    EXPECT_STREQ(scene->addedObjects[1]->name, "NAVADD2");  // nothing else changes

    named("W", 6, false);
    std::snprintf(scene->worldObjects[1]->name, kMeshNameSize, "NAV5");
    std::snprintf(scene->worldObjects[3]->name, kMeshNameSize, "NAV2");
    renumberWorldNavNames(scene, 2);
    EXPECT_STREQ(scene->worldObjects[1]->name, "TRASH2");
    EXPECT_STREQ(scene->worldObjects[3]->name, "TRASH2");
    EXPECT_STREQ(scene->worldObjects[5]->name, "W5");
}

// ---- placement ----

TEST_F(DuzAzedovGenerators, GridStacksBankCopiesByTheirHeightAndGap)
{
    for (int gap : {0, 100}) {
        resetScene();
        MeshObject* bank = bankBox(0, 1.0f);
        bank->kind = 2;
        addBox("ORIGIN", 1.0f, {5, 0, 0});
        scene->currentObject = 0;
        EXPECT_TRUE(run("GRID - 0 1 0 - " + std::to_string(gap) + " 0"));
        ASSERT_EQ(scene->worldCount, 4);
        for (int j = 0; j < 3; ++j) {
            MeshObject* copy = scene->worldObjects[1 + j];
            EXPECT_STREQ(copy->name, "GRID");
            EXPECT_EQ(copy->kind, 0);  // bank copies other than metaballs
            EXPECT_EQ(copy->sceneId, scene->sceneId);
            EXPECT_FLOAT_EQ(copy->position.x, 5.0f);
            EXPECT_FLOAT_EQ(copy->position.y, float(j - 1) * (gap == 0 ? 1.0f : 2.0f));
        }
        EXPECT_EQ(scene->currentObject, 3);
        EXPECT_EQ(scene->secondObject, 2);
        EXPECT_EQ(objectBank[0], bank);  // the bank object is the template, unchanged
    }
}

TEST_F(DuzAzedovGenerators, TheCurrentObjectAsTemplateLeavesTheScene)
{
    MeshObject* t = addBox("T", 1.0f, {0, 0, 0});
    t->kind = 2;
    addBox("KEEP", 1.0f, {7, 0, 0});
    scene->currentObject = 0;
    EXPECT_TRUE(run("GRID - 1 0 0 - 0 -1"));
    ASSERT_EQ(scene->worldCount, 4);
    EXPECT_STREQ(scene->worldObjects[0]->name, "KEEP");
    for (int n = 1; n < 4; ++n) {
        EXPECT_EQ(scene->worldObjects[n]->kind, 2);  // copies keep the template's kind
        EXPECT_FLOAT_EQ(scene->worldObjects[n]->position.x, 7.0f + float(n - 2));
    }
    EXPECT_EQ(bankSlot, -1);
}

TEST_F(DuzAzedovGenerators, PopulatedFractalAndTheirCounts)
{
    bankBox(0, 1.0f);
    EXPECT_TRUE(run("POPULATED 66 8 10 0 0"));
    EXPECT_EQ(scene->worldCount, 51);
    const float r = getObjectRadius(objectBank[0]);
    for (int n = 0; n < scene->worldCount; ++n) {
        const float f = getObjectRadius(scene->worldObjects[n]) / r;
        EXPECT_GE(f, 1.0f - 1e-5f);
        EXPECT_LE(f, 1.495f + 1e-5f);
    }

    resetScene();
    bankBox(0, 1.0f);
    EXPECT_TRUE(run("FRACTAL 3 10 66 0 0 0"));
    EXPECT_EQ(scene->worldCount, 111);

    // Depth 1: the root alone, at the origin with the template's radius, and
    // 3 + 2 x 10 draws.
    resetScene();
    bankBox(0, 1.0f);
    EXPECT_TRUE(run("FRACTAL 1 10 66 0 0 0"));
    ASSERT_EQ(scene->worldCount, 1);
    EXPECT_NEAR(getObjectRadius(scene->worldObjects[0]), getObjectRadius(objectBank[0]), 1e-5f);
    EXPECT_EQ(randomIndex, 23);

    // The settings carry over; the branch count is clamped to 128.
    EXPECT_TRUE(run("FRACTAL x 500"));
    EXPECT_EQ(fractalSettings.depth, 1);
    EXPECT_EQ(fractalSettings.branches, 128);
}

TEST_F(DuzAzedovGenerators, ShapedCopiesAlongThePathAndTheShapeBackup)
{
    MeshObject* t = newMeshObject();
    MeshObject_allocate(t, 3, 1);
    t->vertices[0].pos = {1, 0, 0};
    t->vertices[1].pos = {0, 1, 0};
    t->vertices[2].pos = {0, 0, 1};
    for (int k = 0; k < 3; ++k) t->faces[0].v[k] = k;
    refreshFaceVertexPointers(t);
    objectBank[1] = t;
    EXPECT_TRUE(run("SHAPE 0 0 0"));
    EXPECT_TRUE(run("SHAPE 10 0 0"));
    EXPECT_TRUE(run("BACKUPSHAPE"));
    EXPECT_TRUE(run("RESETSHAPE"));
    EXPECT_EQ(shapePoints.count, 0);
    EXPECT_TRUE(run("SHAPED 1 0 0"));  // no path: no copy
    EXPECT_EQ(scene->worldCount, 0);
    EXPECT_TRUE(run("RESTORESHAPE"));
    EXPECT_EQ(shapePoints.count, 2);
    EXPECT_TRUE(run("SHAPED 1 0 0"));
    ASSERT_EQ(scene->worldCount, 10);
    for (int n = 0; n < 10; ++n) {
        EXPECT_STREQ(scene->worldObjects[n]->name, "SHAPED");
        EXPECT_NEAR(scene->worldObjects[n]->position.x, float(n), 1e-5f);
    }
    EXPECT_TRUE(run("SHAPED 1 200 0"));  // spacing 3 over 10: three more
    EXPECT_EQ(scene->worldCount, 13);
}

TEST_F(DuzAzedovGenerators, AFullWorldTableStopsEveryGenerator)
{
    bankBox(0, 1.0f);
    for (int n = 0; n < kSceneWorldObjects - 5; ++n) {
        MeshObject* o = newMeshObject();
        appendSceneWorldObject(scene, o);
    }
    EXPECT_TRUE(run("GRID - 1 1 1 - 0 0"));
    EXPECT_EQ(scene->worldCount, kSceneWorldObjects);
    for (const char* text :
         {"FRACTAL 3 10 66 0 0 0", "POPULATED 66 2 100 0 0", "SHAPE 0 0 0", "SHAPE 50 0 0", "SHAPED 0 0 0", "CLOUDS"}) {
        EXPECT_TRUE(run(text)) << text;
        EXPECT_EQ(scene->worldCount, kSceneWorldObjects) << text;
    }
    // With room for 3, FRACTAL places the first three nodes of the tree.
    for (int k = 0; k < 3; ++k) removeTableObject(worldTable(scene), scene->worldCount - 1, false);
    EXPECT_TRUE(run("FRACTAL 3 10 66 0 0 0"));
    EXPECT_EQ(scene->worldCount, kSceneWorldObjects);
}

// ---- clouds ----

TEST_F(DuzAzedovGenerators, CloudsRepeatAndMirror)
{
    addBox("ANCHOR", 1.0f, {3, 4, 5});
    scene->currentObject = 0;
    EXPECT_TRUE(run("CLOUDS"));
    nextTableRandom();
    EXPECT_TRUE(run("CLOUDS"));
    ASSERT_EQ(scene->worldCount, 3);
    MeshObject* a = scene->worldObjects[1];
    MeshObject* b = scene->worldObjects[2];
    EXPECT_GT(a->faceCount, 0);
    EXPECT_EQ(a->faceCount % 2, 0);
    EXPECT_EQ(a->vertexCount, 2 * a->faceCount);
    EXPECT_EQ(dumpObject("w", 0, a), dumpObject("w", 0, b));
    EXPECT_FLOAT_EQ(a->position.x, 3.0f);  // at the then current world object
    EXPECT_EQ(scene->currentObject, 2);
    EXPECT_EQ(scene->secondObject, 1);

    // Mirrored, band off: symmetric about both centre lines of the grid.
    EXPECT_TRUE(run("CLOUDS - 32 32 70 130 - 5 1 0"));
    MeshObject* m = scene->worldObjects[3];
    ASSERT_GT(m->faceCount, 0);
    // Every grid point carries its field value as its height; a point and
    // its mirror images carry the same one. (The field's corners stay 0, so
    // a few corner cells are not emitted on one side only.)
    std::map<std::pair<long, long>, long> height;
    for (int i = 0; i < m->vertexCount; ++i) {
        const Vector3& p = m->vertices[i].pos;
        height[{std::lround(p.x * 100), std::lround(p.z * 100)}] = std::lround(p.y * 1000);
    }
    int mirrored = 0, points = 0;
    for (const auto& h : height) {
        for (const std::pair<long, long>& image : {std::pair<long, long>{-h.first.first, h.first.second},
                                                   std::pair<long, long>{h.first.first, -h.first.second},
                                                   std::pair<long, long>{-h.first.first, -h.first.second}}) {
            ++points;
            auto other = height.find(image);
            if (other == height.end()) continue;
            ++mirrored;
            EXPECT_EQ(other->second, h.second);
        }
    }
    EXPECT_GT(mirrored, points * 9 / 10);

    // An empty band and grids of one cell or less give no faces or nothing.
    EXPECT_TRUE(run("CLOUDS - 16 16 130 70"));
    EXPECT_EQ(scene->worldObjects[4]->faceCount, 0);
    const int count = scene->worldCount;
    EXPECT_TRUE(run("CLOUDS - 1 64"));
    EXPECT_TRUE(run("CLOUDS - 100000 100000"));
    EXPECT_EQ(scene->worldCount, count);
}

}  // namespace
