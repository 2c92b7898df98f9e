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

// The largest |coordinate| of the local vertices along an axis.
float halfExtent(const MeshObject* o, int axis)
{
    float e = 0;
    for (int i = 0; i < o->vertexCount; ++i) {
        const Vector3& p = o->vertices[i].pos;
        e = std::fmax(e, std::fabs(axis == 0 ? p.x : axis == 1 ? p.y : p.z));
    }
    return e;
}

// ALTER's scaling words on a box of extents 2, 4 and 8 whose sides have
// vertices of their own. Selection mode: the
// factor e x amount x 0.1 + 1 with e the smallest local extent (2), one draw
// per object. Single mode: the box is one welded face group, scaled along the
// word's axis through the origin by ((r mod 20) - 10) x amount + 1 with r the
// first draw of the table.
TEST_F(DuzAzedovPlacement, AlterScaleWordsScaleAlongTheirAxis)
{
    struct Row {
        const char* line;
        bool selection;
        int axis;
        float factor;  // selection mode; single mode: the step
    };
    const Row rows[] = {
        {"ALTER SCALEY 0.5", true, 1, 2 * 0.5f * 0.1f + 1},
        {"ALTER SCALEX MUL", true, 0, 2 * 0.05f * 0.1f + 1},
        {"ALTER SCALEZ DIV", true, 2, 2 * 0.01f * 0.1f + 1},
        {"ALTER SCALEZ 0.1", false, 2, 0.1f},
        {"ALTER SCALEX DIV", false, 0, 0.01f},
        {"ALTER SCALEY MUL", false, 1, 0.05f},
    };
    const float half[3] = {1, 2, 4};
    for (const Row& row : rows) {
        resetScene();
        MeshObject* o = newMeshObject();
        buildCubeMeshOutward(o, 2, 4, 8);  // sides on vertices of their own, welded into one group
        appendSceneWorldObject(scene, o);
        duzAzedovSelectionMode = row.selection ? 1 : 0;
        duzAzedovSelectionFlags[0] = 1;
        const float f = row.selection ? row.factor : ((randomTable[0] % 20) - 10) * row.factor + 1;
        EXPECT_TRUE(run(row.line));
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(halfExtent(o, axis), axis == row.axis ? std::fabs(f) * half[axis] : half[axis], 1e-5f)
                << row.line << " axis " << axis;
        }
        EXPECT_EQ(randomIndex, 1) << row.line;
    }
}

// REPLACE3 and REPLACE4 take banks 3 and 4: a world target of non-zero kind
// gets the bank turned inside out, a world target of kind 0 and every added
// target a plain copy; in selection mode every selected object is replaced
// and keeps its own placement, kind and scene number.
TEST_F(DuzAzedovPlacement, ReplaceThreeAndFourCopyTheirBanks)
{
    struct Row {
        const char* line;
        int bank;
        bool added;
        int kind;
        bool inverted;
    };
    const Row rows[] = {
        {"REPLACE3", 2, false, 1, true},
        {"REPLACE3", 2, true, 1, false},
        {"REPLACE4", 3, false, 0, false},
        {"REPLACE4", 3, false, 2, true},
    };
    for (const Row& row : rows) {
        for (bool selection : {false, true}) {
            resetScene();
            MeshObject* bank = newMeshObject();
            buildBoxMesh(bank, 1, 2, 3);
            objectBank[row.bank] = bank;
            for (int n = 0; n < 3; ++n) {
                MeshObject* o = addBox("O", 2, {float(n), 2, 3}, row.added);
                o->kind = row.kind;
                o->sceneId = 20 + n;
                o->rotation = {0, 10.0f * float(n), 0};
            }
            MeshObject* unselected = row.added ? scene->addedObjects[1] : scene->worldObjects[1];
            duzAzedovAddedMode = row.added ? 1 : 0;
            duzAzedovSelectionMode = selection ? 1 : 0;
            duzAzedovSelectionFlags[0] = duzAzedovSelectionFlags[2] = 1;
            scene->currentObject = 2;
            EXPECT_TRUE(run(row.line));
            MeshObject** table = row.added ? scene->addedObjects : scene->worldObjects;
            for (int n = 0; n < 3; ++n) {
                MeshObject* r = table[n];
                const bool replaced = n == 2 || (selection && n == 0);
                SCOPED_TRACE(std::string(row.line) + (row.added ? " added" : " world") + " kind " +
                             std::to_string(row.kind) + (selection ? " selection" : " single") + " object " +
                             std::to_string(n));
                if (!replaced) {
                    EXPECT_EQ(r->vertexCount, 8);
                    EXPECT_NEAR(halfExtent(r, 2), 1.0f, 1e-6f);
                    if (n == 1) {
                        EXPECT_EQ(r, unselected);
                    }
                    continue;
                }
                ASSERT_NE(r, bank);
                EXPECT_NEAR(halfExtent(r, 2), 1.5f, 1e-6f);  // the bank's geometry
                EXPECT_EQ(r->faces[0].v[1], bank->faces[0].v[row.inverted ? 2 : 1]);
                EXPECT_EQ(r->faces[0].v[2], bank->faces[0].v[row.inverted ? 1 : 2]);
                EXPECT_EQ(r->kind, row.kind);
                EXPECT_EQ(r->sceneId, 20 + n);
                EXPECT_FLOAT_EQ(r->position.x, float(n));
                EXPECT_FLOAT_EQ(r->rotation.y, 10.0f * float(n));
            }
        }
    }
}

}  // namespace
