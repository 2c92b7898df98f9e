// FUR: a strand scattered over the ground and merged into one added object.
#include "procgen/surface_scatter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/random_table.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "scene/scene_context.h"
#include "tests/mesh/mesh_fixtures.h"
#include "tests/procgen/duzazedov_harness.h"
#include "tests/procgen/scatter_counts.h"

namespace {

using namespace duzazedov_harness;

// Fixture for scattering a strand over the current world object. ground() supplies the surface,
// and each accepted scatter appends one merged object to the scene's added table, where the tests
// read it back.
class SurfaceScatter : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene = resetScene();
        // Scattering draws from a shared random table, so each test starts it from the same place.
        resetTableRandom();
    }
    void TearDown() override { resetScene(); }
    // An n x n grid of squares of side `cell` as the current world object.
    MeshObject* ground(int n, float cell, int kind = 0)
    {
        MeshObject* g = meshtest::flatGrid(n).release();
        for (int i = 0; i < g->vertexCount; i++) {
            // Scaling x and z by the cell side multiplies every face's area by its square: a side
            // of 2 gives four times the samples per face.
            g->vertices[i].pos.x *= cell;
            g->vertices[i].pos.z *= cell;
        }
        // The normals are computed after the scaling, from the final positions; scattered strands
        // stand along them.
        computeVertexNormals(g, -1);
        g->kind = kind;
        scene->currentObject = appendSceneWorldObject(scene, g);
        return g;
    }
    SceneContext* scene = nullptr;
    // A single right triangle with unequal legs: 0.1 along x and 1 along y, so a test can tell
    // which way each axis was turned. Having one face, it makes the merged face count equal the
    // number of samples.
    meshtest::ObjectPtr strand = meshtest::makeObject({{0, 0, 0}, {0.1f, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
};

using scattertest::carriedSamples;

TEST_F(SurfaceScatter, RunningSumCarriesAndFollowsTheArea)
{
    ground(4, 1.0f);  // 32 faces, |cross| 1 each: 0.15 x 4 = 0.6 per face at density 400
    scatterMeshOverObjects(scene, strand.get(), {0, 0, 1}, 400, 17);
    ASSERT_EQ(scene->addedCount, 1);
    MeshObject* fur = sceneAddedObject(scene, 0);
    EXPECT_STREQ(fur->name, "FUR");
    // 32 x 0.6 = 19.2, so 19 samples come out and 0.2 is left over. Rounding per face would give 0
    // or 32 instead, which is how this shows that the remainder is carried from face to face.
    EXPECT_EQ(fur->faceCount, carriedSamples(32, 0.6f));
    EXPECT_EQ(fur->kind, 2);
    EXPECT_EQ(fur->drawFlags, 2);
    EXPECT_EQ(fur->options, 0);
    for (int f = 0; f < fur->faceCount; f++) EXPECT_EQ(fur->faces[f].texture, 17);
    // Cells twice as wide: four times the area, 2.4 per face.
    resetScene();
    scene = &mainScene;
    ground(4, 2.0f);
    scatterMeshOverObjects(scene, strand.get(), {0, 0, 1}, 400, 17);
    // 32 x 2.4 = 76.8, which gives 76 samples.
    EXPECT_EQ(sceneAddedObject(scene, 0)->faceCount, carriedSamples(32, 2.4f));
}

TEST_F(SurfaceScatter, KindZeroKeepsTheNormalsOtherKindsNegateThem)
{
    for (int kind : {0, 1}) {
        resetScene();
        scene = &mainScene;
        MeshObject* g = ground(2, 1.0f, kind);
        // The side is read from the mesh rather than assumed, so the check below holds whichever
        // way the grid's faces wind.
        const float up = g->vertices[0].normal.y;  // the grid's own normal side
        ASSERT_NE(up, 0.0f);
        scatterMeshOverObjects(scene, strand.get(), {0, 0, 1}, 2000, 0);
        MeshObject* fur = sceneAddedObject(scene, 0);
        ASSERT_GT(fur->faceCount, 0);
        for (int f = 0; f < fur->faceCount; f++) {
            // The strand's y leg runs along the sample normal (tilted by < 0.1 pi).
            const MeshFace& face = fur->faces[f];
            const float leg = fur->vertices[face.v[2]].pos.y - fur->vertices[face.v[0]].pos.y;
            // The leg has length 1 and a tilt below 0.1 pi, or 18 degrees, leaves at least cos 18
            // = 0.95 of it along the normal, hence the bound 0.9. Taking the difference of two
            // vertices cancels the sample's position.
            EXPECT_GT(kind == 0 ? leg * up : -leg * up, 0.9f) << kind << " " << f;
        }
    }
}

TEST_F(SurfaceScatter, DensityZeroStillAppendsAnEmptyFur)
{
    ground(2, 1.0f);
    scatterMeshOverObjects(scene, strand.get(), {0, 0, 1}, 0, 3);
    ASSERT_EQ(scene->addedCount, 1);
    EXPECT_STREQ(sceneAddedObject(scene, 0)->name, "FUR");
    EXPECT_EQ(sceneAddedObject(scene, 0)->faceCount, 0);
    EXPECT_EQ(sceneAddedObject(scene, 0)->sceneId, 7);  // the scene's id
    // Unlike density 0, a negative density, a null strand and a direction holding NaN are refused
    // outright: the count must still be 1 after all three.
    scatterMeshOverObjects(scene, strand.get(), {0, 0, 1}, -5, 3);
    scatterMeshOverObjects(scene, nullptr, {0, 0, 1}, 100, 3);
    scatterMeshOverObjects(scene, strand.get(), {0, NAN, 1}, 100, 3);
    EXPECT_EQ(scene->addedCount, 1);
}

TEST_F(SurfaceScatter, TwoRunsDifferBecauseTheTableMovesOn)
{
    ground(3, 1.0f);
    // The table is not reset between the two calls, so the second reads on where the first
    // stopped.
    scatterMeshOverObjects(scene, strand.get(), {0, 0, 1}, 1000, 0);
    scatterMeshOverObjects(scene, strand.get(), {0, 0, 1}, 1000, 0);
    ASSERT_EQ(scene->addedCount, 2);
    const MeshObject* a = sceneAddedObject(scene, 0);
    const MeshObject* b = sceneAddedObject(scene, 1);
    // The number of samples depends on area and density, not on the random values, so both runs
    // agree in size and can be compared vertex by vertex.
    ASSERT_EQ(a->vertexCount, b->vertexCount);
    ASSERT_GT(a->vertexCount, 0);
    bool differ = false;
    for (int i = 0; i < a->vertexCount; i++) {
        differ = differ || std::memcmp(&a->vertices[i].pos, &b->vertices[i].pos, sizeof(Vector3)) != 0;
    }
    EXPECT_TRUE(differ);
}

TEST_F(SurfaceScatter, DirectionAlongTheNormalTakesTheXAxis)
{
    ground(2, 1.0f);
    // The direction is parallel to the flat ground's normal, so it has no part within the surface
    // to orient the strand by.
    scatterMeshOverObjects(scene, strand.get(), {0, 1, 0}, 2000, 0);
    MeshObject* fur = sceneAddedObject(scene, 0);
    ASSERT_GT(fur->faceCount, 0);
    // Normalising a zero-length vector would show up here as NaN.
    for (int i = 0; i < fur->vertexCount; i++) ASSERT_TRUE(std::isfinite(fur->vertices[i].pos.x)) << i;
    const MeshFace& face = fur->faces[0];
    // The strand's x leg (0.1 long) maps onto the x axis.
    EXPECT_NEAR(fur->vertices[face.v[1]].pos.x - fur->vertices[face.v[0]].pos.x, 0.1f, 1e-5f);
}

TEST_F(SurfaceScatter, BlockingBoxOfADuplicateUsesItsSourcePlaced)
{
    MeshObject* source = meshtest::cube8().release();
    MeshObject* dup = meshtest::cube8().release();
    appendSceneAddedObject(scene, source);
    appendSceneAddedObject(scene, dup);
    // The index refers to the added table, where the source was appended first and so has index 0.
    dup->sourceIndex = 0;
    for (int i = 0; i < dup->vertexCount; i++) dup->vertices[i].pos = {100, 100, 100};  // not read
    dup->position = {10, 0, -4};
    dup->rotation = {0, 90, 0};
    computeAddedBlockingBoxes(scene);
    // The source cube reaches from -1 to 1 and a quarter turn about y maps it onto itself, so the
    // box is the position plus or minus 1: 9 to 11 in x, and from -5 in z.
    EXPECT_NEAR(dup->worldBox[0], 9.0f, 1e-5f);
    EXPECT_NEAR(dup->worldBox[1], 11.0f, 1e-5f);
    EXPECT_NEAR(dup->worldBox[4], -5.0f, 1e-5f);
    EXPECT_NEAR(source->worldBox[3], 1.0f, 1e-5f);
}

}  // namespace
