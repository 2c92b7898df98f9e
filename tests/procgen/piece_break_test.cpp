// The scene forms of the cuts: breaking a world object (pieces, names,
// flags, bounds, volume, the table moves, refusals, the patch placement) and
// splitting an added object by a plane.
#include "procgen/piece_break.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../mesh/mesh_geometry_checks.h"
#include "mesh/edge_tessellation.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "procgen/modelling_state.h"
#include "scene/scene_context.h"

namespace {

double signedVolume(const MeshObject* o) { return meshtest::signedVolume(o); }

// Gives each test a fresh scene and known break settings. The settings and selection flags are
// globals that outlive the scene, so SetUp resets them instead of relying on the previous test.
struct BreakScene : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        ASSERT_TRUE(scene);
        clearDuzAzedovSelection();
        duzAzedovSelectionMode = 0;
        breakLevelCount = 3;
        breakThreadCount = 3;
        // With -1 in both there is no patch request, and the index passed to the break call
        // chooses the object.
        breakPatchTarget = breakPatchObject = -1;
    }
    void TearDown() override
    {
        for (int i = 0; i < scene->worldCount; i++) deleteMeshObject(scene->worldObjects[i]);
        for (int i = 0; i < scene->addedCount; i++) deleteMeshObject(scene->addedObjects[i]);
        // The objects were just deleted, so zero counts keep their stale pointers out of use when
        // the scene context is destroyed after this.
        scene->worldCount = scene->addedCount = 0;
        clearDuzAzedovSelection();
    }
    // A box of kind 2 stored inside out, as the kind commands leave it.
    int addBox(const char* name, Vector3 size, Vector3 at)
    {
        // Ownership passes to the scene's table and TearDown deletes the object. The returned
        // index stays valid only until a break removes an entry and moves others.
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, size.x, size.y, size.z);
        inverseObjectOrientation(o);
        std::strcpy(o->name, name);
        o->kind = kMeshKindExterior;
        o->position = at;
        return appendSceneWorldObject(scene.get(), o);
    }
};

TEST_F(BreakScene, LevelThreeReplacesTheObjectByNamedSelectedPiecesInsideItsBounds)
{
    addBox("ROCK", {2, 1, 4}, {10, 0, 0});
    addBox("OTHER", {1, 1, 1}, {-5, 0, 0});
    // A value the break does not write itself, so it can be recognised after OTHER moves from slot
    // 1 to slot 0.
    duzAzedovSelectionFlags[1] = 7;
    breakWorldObjectIntoPiecesDefault(scene.get(), 0);
    // OTHER moved into slot 0 with its flag; the pieces follow it.
    ASSERT_GE(scene->worldCount, 1 + 9);
    // Level 3 allows up to 16 pieces, twice the 8 leaves of level 2; empty leaves make the number
    // smaller.
    ASSERT_LE(scene->worldCount, 1 + 16);
    EXPECT_STREQ(scene->worldObjects[0]->name, "OTHER");
    EXPECT_EQ(duzAzedovSelectionFlags[0], 7);
    double volume = 0.0;
    for (int i = 1; i < scene->worldCount; i++) {
        const MeshObject* p = scene->worldObjects[i];
        EXPECT_STREQ(p->name, "ROCK");
        EXPECT_EQ(p->kind, kMeshKindExterior);
        EXPECT_EQ(duzAzedovSelectionFlags[i], 2);
        EXPECT_FLOAT_EQ(p->rotation.y, 0.0f);
        // Signed volumes are added without taking absolute values, so a piece with flipped winding
        // would lower the total. The whole box is 2 * 1 * 4 = 8.
        volume += signedVolume(p);
        for (int v = 0; v < p->vertexCount; v++) {
            const Vector3 w = {p->vertices[v].pos.x + p->position.x, p->vertices[v].pos.y + p->position.y,
                               p->vertices[v].pos.z + p->position.z};
            // The limits are the half sizes of the 2 x 1 x 4 box around (10, 0, 0), with a small
            // allowance for rounding.
            EXPECT_LE(std::fabs(w.x - 10.0f), 1.0f + 1e-3f);
            EXPECT_LE(std::fabs(w.y), 0.5f + 1e-3f);
            EXPECT_LE(std::fabs(w.z), 2.0f + 1e-3f);
        }
    }
    // Stored inside out like the source: negative signed volume, 8 in all.
    EXPECT_NEAR(-volume, 8.0, 0.08);
    // Turns the flag 2 that marks fresh pieces into an ordinary selection of 1. OTHER's 7 is left
    // alone, so only fresh pieces are affected.
    selectBrokenPieces();
    EXPECT_EQ(duzAzedovSelectionFlags[1], 1);
    EXPECT_EQ(duzAzedovSelectionFlags[0], 7);
    EXPECT_EQ(duzAzedovSelectionMode, 1);
}

TEST_F(BreakScene, RefusalsChangeNothing)
{
    addBox("A", {1, 1, 1}, {0, 0, 0});
    breakWorldObjectIntoPieces(scene.get(), 5, 0);
    breakWorldObjectIntoPieces(scene.get(), -1, 0);
    EXPECT_EQ(scene->worldCount, 1);
    // A patch request whose patch object is the target or missing.
    breakPatchTarget = 0;
    breakPatchObject = 0;
    breakWorldObjectIntoPieces(scene.get(), 0, 0);
    breakPatchObject = 9;
    breakWorldObjectIntoPieces(scene.get(), 0, 0);
    EXPECT_EQ(scene->worldCount, 1);
    EXPECT_STREQ(scene->worldObjects[0]->name, "A");
    // A flat object has no box to normalise.
    breakPatchTarget = breakPatchObject = -1;
    MeshObject* flat = newMeshObject();
    buildGridMesh(flat, 1.0f, 1.0f, 2);
    appendSceneWorldObject(scene.get(), flat);
    // The patch request was cleared above, so index 1 counts and the refusal comes from the flat
    // grid itself.
    breakWorldObjectIntoPieces(scene.get(), 1, 0);
    EXPECT_EQ(scene->worldCount, 2);
}

TEST_F(BreakScene, TheSameBreakTwiceGivesIdenticalPieces)
{
    std::vector<std::vector<float>> runs[2];
    for (auto& run : runs) {
        // The table is empty at the start of each run, so the box is at index 0, the one broken
        // below.
        addBox("R", {1, 2, 3}, {0, 0, 0});
        breakWorldObjectIntoPieces(scene.get(), 0, 0);
        for (int i = 0; i < scene->worldCount; i++) {
            const MeshObject* p = scene->worldObjects[i];
            std::vector<float> s = {p->position.x, p->position.y, p->position.z, float(p->faceCount)};
            for (int v = 0; v < p->vertexCount; v++) s.insert(s.end(), {p->vertices[v].pos.x, p->vertices[v].pos.y});
            run.push_back(s);
            deleteMeshObject(scene->worldObjects[i]);
        }
        // Empties the table for the next run and keeps TearDown from deleting the same pieces
        // again.
        scene->worldCount = 0;
    }
    // Exact float equality: any variation between runs, however small, fails.
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(BreakScene, ThePatchPlacesPiecesOnItsSpreadFaces)
{
    breakLevelCount = 2;  // 8 leaves
    addBox("STONE", {1, 1, 1}, {0, 0, 0});
    // A patch of 6 faces, last in the table so that the removal moves it.
    MeshObject* patch = newMeshObject();
    MeshObject_allocate(patch, 18, 6);
    // Six separate triangles, 3 units apart along x. They share no corners, hence 18 vertices.
    for (int f = 0; f < 6; f++) {
        const float x = 3.0f * f;
        const Vector3 p[3] = {{x, 0, 0}, {x + 1, 0, 0}, {x, 0, 1}};
        for (int k = 0; k < 3; k++) {
            patch->vertices[3 * f + k].pos = p[k];
            patch->faces[f].v[k] = 3 * f + k;
        }
    }
    refreshFaceVertexPointers(patch);
    // STONE lies at the origin, so a piece at height 50 can only have got there through the patch.
    patch->position = {0, 50, 0};
    const int patchIndex = appendSceneWorldObject(scene.get(), patch);
    breakPatchTarget = 0;
    breakPatchObject = patchIndex;
    // Index 99 is out of range, but a pending patch request takes its target from breakPatchTarget
    // instead. The request is used up, and both globals return to -1.
    breakWorldObjectIntoPieces(scene.get(), 99, 0);
    EXPECT_EQ(breakPatchTarget, -1);
    EXPECT_EQ(breakPatchObject, -1);
    // The patch moved into slot 0; the pieces sit on the refined patch's faces
    // 0, 2, 5, 8, 11, 14, 17 and 20 (in leaf order, empty leaves using theirs).
    ASSERT_EQ(scene->worldObjects[0], patch);
    // The same refinement is repeated here to learn the expected spots: 6 faces become 24, or 3
    // for each of 8 leaves. The face list below fits 3 * i - 1, with leaf 0 held at 0; leaf 4
    // gives 11.
    MeshObject* once = tesselateMesh(patch);
    ASSERT_EQ(once->faceCount, 24);
    // Fills the world coordinates that the centroid loop reads, so it has to come first.
    computeObjectWorldVertices(once);
    std::vector<Vector3> spots;
    for (int f : {0, 2, 5, 8, 11, 14, 17, 20}) {
        Vector3 g = {0, 0, 0};
        for (int k = 0; k < 3; k++) {
            const Vector3 w = once->vertices[once->faces[f].v[k]].world;
            g = {g.x + w.x / 3, g.y + w.y / 3, g.z + w.z / 3};
        }
        spots.push_back(g);
    }
    deleteMeshObject(once);
    ASSERT_GT(scene->worldCount, 1);
    for (int i = 1; i < scene->worldCount; i++) {
        const Vector3 p = scene->worldObjects[i]->position;
        // A piece may match any spot, since an empty leaf uses up its face without leaving a piece
        // and the table index no longer tells the leaf.
        bool onSpot = false;
        for (const Vector3& s : spots)
            onSpot = onSpot ||
                     (std::fabs(p.x - s.x) < 1e-4f && std::fabs(p.y - s.y) < 1e-4f && std::fabs(p.z - s.z) < 1e-4f);
        EXPECT_TRUE(onSpot) << i;
        EXPECT_FLOAT_EQ(p.y, 50.0f);
    }
}

TEST_F(BreakScene, SplitAddedAppendsTwoHalvesOrOneUncutCopy)
{
    MeshObject* o = newMeshObject();
    buildBoxMesh(o, 2.0f, 2.0f, 2.0f);
    std::strcpy(o->name, "CRATE");
    o->position = {5, 0, 0};
    o->kind = kMeshKindExterior;
    appendSceneAddedObject(scene.get(), o);
    // An index outside the added table returns 0 and appends nothing.
    EXPECT_EQ(splitAddedObjectByPlane(scene.get(), 3, {5, 0, 0}, {1, 0, 0}, 1.0f), 0);
    EXPECT_EQ(splitAddedObjectByPlane(scene.get(), -1, {5, 0, 0}, {1, 0, 0}, 1.0f), 0);
    EXPECT_EQ(scene->addedCount, 1);
    // The box spans x from 4 to 6, so the plane at 5.5 leaves parts 1.5 and 0.5 wide, with volumes
    // 6 and 2.
    ASSERT_EQ(splitAddedObjectByPlane(scene.get(), 0, {5.5f, 0, 0}, {1, 0, 0}, 1.0f), 2);
    ASSERT_EQ(scene->addedCount, 3);
    double volume = 0.0;
    for (int i = 1; i < 3; i++) {
        const MeshObject* h = scene->addedObjects[i];
        EXPECT_STREQ(h->name, "CRATE");
        // The halves do not take over the source's kind, which was set to exterior above.
        EXPECT_EQ(h->kind, 0);
        EXPECT_EQ(h->drawFlags, 2);
        volume += std::fabs(signedVolume(h));
    }
    EXPECT_NEAR(volume, 8.0, 1e-3);
    // A sum of 8 with a product of 12 fits only 6 and 2, so the sizes are checked whichever half
    // comes first.
    EXPECT_NEAR(std::fabs(signedVolume(scene->addedObjects[1])) * std::fabs(signedVolume(scene->addedObjects[2])),
                6.0 * 2.0, 1e-2);
    // A plane far outside: one simplified, uncut copy.
    EXPECT_EQ(splitAddedObjectByPlane(scene.get(), 0, {50, 0, 0}, {1, 0, 0}, 1.0f), 1);
    // The source stays at index 0 through both splits: 1 source, 2 halves and 1 copy.
    EXPECT_EQ(scene->addedCount, 4);
    EXPECT_NEAR(std::fabs(signedVolume(scene->addedObjects[3])), 8.0, 1e-3);
}

}  // namespace
