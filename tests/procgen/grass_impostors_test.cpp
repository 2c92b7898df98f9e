// IMPOSTORS: grass blades and bank copies over the ground, their tiles, and
// the single-impostor placeholders.
#include "procgen/grass_impostors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/random_table.h"
#include "mesh/mesh_generators.h"
#include "mesh/vertex_normals.h"
#include "procgen/modelling_state.h"
#include "scene/scene_context.h"
#include "tests/mesh/mesh_fixtures.h"
#include "tests/procgen/duzazedov_harness.h"
#include "tests/procgen/scatter_counts.h"

namespace {

using namespace duzazedov_harness;

using scattertest::carriedSamples;

// Each test starts from an emptied scene whose one world object is the grid, and calls fresh()
// again in mid-test when two runs have to begin from the same state. The dumps and face totals
// then compare runs without anything left over from the one before.
class GrassImpostors : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { resetScene(); }
    // The scene emptied (shift pinned to 0) and an 8 x 8 unit grid (128
    // faces of |cross| 1) as world object 0, current.
    void fresh()
    {
        scene = resetScene(0);
        MeshObject* g = meshtest::flatGrid(8).release();
        // Shifts the grid by 4, half of its 8 units, in x and z before the normals are computed
        // and the scene takes the mesh.
        for (int i = 0; i < g->vertexCount; i++) g->vertices[i].pos.x -= 4.0f, g->vertices[i].pos.z -= 4.0f;
        computeVertexNormals(g, -1);
        scene->currentObject = appendSceneWorldObject(scene, g);
    }
    // Adds a named box, 20 units a side against a ground of 8. The name is the one thing the
    // callers vary, so it alone decides whether the box keeps grass away. The box takes a place
    // among the added objects, which is why callers then count grass from index 1.
    MeshObject* blocker(const char* name)
    {
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, 20, 20, 20);
        std::snprintf(o->name, kMeshNameSize, "%s", name);
        appendSceneAddedObject(scene, o);
        return o;
    }
    // Every added object from `first` on: name, counts, placement, positions and uvs.
    std::string dump(int first = 0)
    {
        std::string out;
        for (int n = first; n < scene->addedCount; n++) {
            const MeshObject* o = sceneAddedObject(scene, n);
            out.append(o->name).append("|");
            // Counts and floats go in as raw bytes, so two dumps are equal just when the values
            // match bit for bit. The explicit lengths matter, since these bytes can contain zeros.
            out.append(reinterpret_cast<const char*>(&o->vertexCount), sizeof o->vertexCount);
            out.append(reinterpret_cast<const char*>(&o->faceCount), sizeof o->faceCount);
            out.append(reinterpret_cast<const char*>(&o->position), sizeof o->position);
            out.append(reinterpret_cast<const char*>(&o->rotation), sizeof o->rotation);
            for (int i = 0; i < o->vertexCount; i++) {
                out.append(reinterpret_cast<const char*>(&o->vertices[i].pos), sizeof(Vector3));
                out.append(reinterpret_cast<const char*>(&o->vertices[i].uv), sizeof(Vector2));
            }
        }
        return out;
    }
    // Sums faces over all added objects from `first` on, so the total does not depend on how many
    // tiles the grass was split into.
    int grassFaces(int first = 0)
    {
        int n = 0;
        for (int i = first; i < scene->addedCount; i++) n += sceneAddedObject(scene, i)->faceCount;
        return n;
    }
    SceneContext* scene = nullptr;
};

// size 40: Z = 1, so density 400 gives 0.15 x 4 = 0.6 per face.
TEST_F(GrassImpostors, SameSeedRepeatsByteForByteAnotherSeedShifts)
{
    generateGrassBlades(scene, 5, 40, 50, 400, 2, 1, 1, 3, 1);
    const std::string a = dump();
    fresh();
    generateGrassBlades(scene, 5, 40, 50, 400, 2, 1, 1, 3, 1);
    const std::string b = dump();
    fresh();
    // The seed, 3 before and 4 here, is the one argument that changes.
    generateGrassBlades(scene, 5, 40, 50, 400, 2, 1, 1, 4, 1);
    const std::string c = dump();
    // Two runs that added nothing would also compare equal, so the dump must hold something first.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST_F(GrassImpostors, RunningSumOfPointSixPerFace)
{
    generateGrassBlades(scene, 5, 40, 50, 400, 0, 1, 0, 0, 1);
    ASSERT_EQ(scene->addedCount, 1);
    const MeshObject* grass = sceneAddedObject(scene, 0);
    EXPECT_STREQ(grass->name, "GRASS");
    // 128 faces at 0.6 make 76.8 blades in all. Rounding down on each face would give none, so the
    // fraction has to carry from face to face; the shared helper repeats that sum in float to get
    // the exact count.
    EXPECT_EQ(grass->faceCount, 4 * carriedSamples(128, 0.6f));  // one plane: 4 faces a blade
    EXPECT_EQ(grass->kind, 2);
    EXPECT_EQ(grass->drawFlags, 10);  // exterior, casting no shadow
    EXPECT_EQ(grass->options, 0);
    for (int f = 0; f < grass->faceCount; f++) {
        EXPECT_EQ(grass->faces[f].texture, 5);
        EXPECT_EQ(grass->faces[f].tag, 0);
    }
    EXPECT_EQ(scene->currentObject, 0);
    EXPECT_EQ(duzAzedovAddedMode, 1);
    EXPECT_FLOAT_EQ(scene->zoom, 10.0f);
}

TEST_F(GrassImpostors, NavAndTagObjectsNeverBlock)
{
    // The count with no box in the way, using the same seed as the runs below, so a box that does
    // not block must leave exactly this number.
    generateGrassBlades(scene, 5, 40, 50, 400, 0, 1, 1, 0, 0);
    const int open = grassFaces();
    ASSERT_GT(open, 0);
    for (const char* name : {"NAVMESH", "TAGZONE", "ROCK"}) {
        fresh();
        blocker(name);
        generateGrassBlades(scene, 5, 40, 50, 400, 0, 1, 1, 0, 0);
        // Seed 0: r mod 1000 > 1000 never holds, so a blocking box keeps everything out.
        EXPECT_EQ(grassFaces(1), std::strcmp(name, "ROCK") == 0 ? 0 : open) << name;
    }
}

// The argument after the density is the tile depth. Depth 0 leaves one object, and each further
// level can split a tile in four, so depth 2 gives at most 4 x 4 = 16. More than 4 objects shows
// that the second level really split.
TEST_F(GrassImpostors, TileDepthsGiveOneOrUpToSixteenWholeTiles)
{
    generateGrassBlades(scene, 5, 40, 50, 400, 0, 1, 1, 0, 1);
    ASSERT_EQ(scene->addedCount, 1);
    const int total = grassFaces();
    fresh();
    generateGrassBlades(scene, 5, 40, 50, 400, 2, 1, 1, 0, 1);
    EXPECT_GT(scene->addedCount, 4);
    EXPECT_LE(scene->addedCount, 16);
    // Splitting moves blades between objects but must neither lose nor repeat one.
    EXPECT_EQ(grassFaces(), total);
    for (int i = 0; i < scene->addedCount; i++) {
        EXPECT_STREQ(sceneAddedObject(scene, i)->name, "GRASS");
        // A plane has 4 faces, so a remainder would mean that one was cut between two tiles.
        EXPECT_EQ(sceneAddedObject(scene, i)->faceCount % 4, 0) << i;
    }
}

TEST_F(GrassImpostors, BankCopiesStayWholeInTiles)
{
    MeshObject* bank = meshtest::cube8().release();  // radius sqrt 3
    // Tile depth 1, hence the limit of four objects below.
    generateImpostors(scene, bank, 2000, 1, 0, 1, 1);
    EXPECT_GT(scene->addedCount, 0);
    EXPECT_LE(scene->addedCount, 4);
    // The bank cube has 12 faces, so each tile must hold whole copies of it.
    for (int i = 0; i < scene->addedCount; i++) EXPECT_EQ(sceneAddedObject(scene, i)->faceCount % 12, 0);
    EXPECT_GT(grassFaces(), 0);
    // The generator leaves the bank with its caller, who still has to delete it.
    deleteMeshObject(bank);
}

TEST_F(GrassImpostors, SingleImpostorsGetOneRealCopyAndNamedBoxes)
{
    MeshObject* bank = meshtest::cube8().release();
    std::snprintf(bank->name, kMeshNameSize, "%s", "TREE");
    scene->currentObject = 0;
    generateImpostors(scene, bank, 2000, 0, 0, 1, 666);
    // More than two objects means the real copy and at least two placeholders, so the loop below
    // has something to check.
    ASSERT_GT(scene->addedCount, 2);
    // The real copy comes first and drops the bank's own name. Its name is what the placeholders'
    // text refers to, so the two strings must agree.
    EXPECT_STREQ(sceneAddedObject(scene, 0)->name, "BASEIMP0");
    EXPECT_EQ(sceneAddedObject(scene, 0)->faceCount, 12);
    for (int i = 1; i < scene->addedCount; i++) {
        const MeshObject* o = sceneAddedObject(scene, i);
        // The number in the name is the object's index among the added ones, which works here
        // because the scene had none before the call.
        EXPECT_EQ(std::string(o->name), "IMP" + std::to_string(i));
        ASSERT_NE(o->text, nullptr);
        EXPECT_STREQ(o->text, "IMPOSTORNAME \"BASEIMP0\"");
        EXPECT_EQ(o->drawFlags, 2);
        EXPECT_EQ(o->options, 0);
        EXPECT_EQ(o->sceneId, scene->sceneId);
        // 1.571 lies just above half of pi, so the turn about y stays within a quarter circle.
        EXPECT_LT(o->rotation.y, 1.571f);
    }
    EXPECT_EQ(duzAzedovAddedMode, 0);  // mode 666 leaves the interpreter state
    deleteMeshObject(bank);
}

// Nine calls, each with something the generators must turn down, followed by one check: a single
// accepted request would raise the count. The last two impostor calls pass an unknown mode and a
// negative tile depth.
TEST_F(GrassImpostors, RefusedRequestsAddNothing)
{
    MeshObject* bank = meshtest::cube8().release();
    MeshObject* empty = newMeshObject();
    generateGrassBlades(scene, 448, 40, 50, 400, 0, 1, 1, 0, 1);  // texture outside the table
    generateGrassBlades(scene, -1, 40, 50, 400, 0, 1, 1, 0, 1);
    generateGrassBlades(scene, 5, 40, 50, 400, 0, 0, 0, 0, 1);  // no plane
    generateGrassBlades(scene, 5, 0, 50, 400, 0, 1, 1, 0, 1);   // size 0
    generateGrassBlades(scene, 5, 40, 50, -1, 0, 1, 1, 0, 1);
    generateImpostors(scene, nullptr, 400, 0, 0, 1, 0);
    generateImpostors(scene, empty, 400, 0, 0, 1, 0);
    generateImpostors(scene, bank, 400, 0, 0, 1, 7);
    generateImpostors(scene, bank, 400, -2, 0, 1, 0);
    EXPECT_EQ(scene->addedCount, 0);
    // A refused request must also leave the interpreter's added mode as it was, unlike the
    // accepted grass run that sets it to 1.
    EXPECT_EQ(duzAzedovAddedMode, 0);
    deleteMeshObject(bank);
    deleteMeshObject(empty);
}

}  // namespace
