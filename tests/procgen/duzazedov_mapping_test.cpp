// The texture mapping rows and RANDOMIZE through the interpreter's chain.
#include <gtest/gtest.h>

#include <cmath>

#include "base/random_table.h"
#include "procgen/duzazedov_frame.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

class DuzAzedovMapping : public SceneFixture {};

void zeroUv(MeshObject* o)
{
    for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].uv = {0, 0};
}

bool uvChanged(const MeshObject* o)
{
    for (int i = 0; i < o->vertexCount; ++i) {
        if (o->vertices[i].uv.x != 0 || o->vertices[i].uv.y != 0) return true;
    }
    return false;
}

TEST_F(DuzAzedovMapping, MapperAllMapsEveryWorldObjectAndRunsOn)
{
    MeshObject* a = addBox("A", 2);
    MeshObject* b = addBox("B", 2, {5, 0, 0});
    zeroUv(a);
    zeroUv(b);
    duzAzedovSelectionMode = 1;  // whatever the selection
    EXPECT_FALSE(run("MAPPER ALL"));
    EXPECT_TRUE(uvChanged(a));
    EXPECT_TRUE(uvChanged(b));
}

TEST_F(DuzAzedovMapping, MapperThisWithAnAddedSelectionDoesNothing)
{
    MeshObject* a = addBox("A", 2, {0, 0, 0}, true);
    zeroUv(a);
    duzAzedovAddedMode = 1;
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = 1;
    EXPECT_FALSE(run("MAPPER THIS"));
    EXPECT_FALSE(uvChanged(a));
    duzAzedovSelectionMode = 0;
    scene->currentObject = 9000;  // outside the table: refused
    EXPECT_FALSE(run("MAPPER THIS"));
    scene->currentObject = 0;
    EXPECT_FALSE(run("MAPPER THIS"));
    EXPECT_TRUE(uvChanged(a));
}

TEST_F(DuzAzedovMapping, LongerRowsAreTestedFirstAndUnknownWordsMatchNothing)
{
    MeshObject* a = addBox("A", 2);
    zeroUv(a);
    EXPECT_TRUE(run("MAPPER CLOSE RADIAL"));
    const uint32_t radial = geometryHash(a);
    zeroUv(a);
    EXPECT_TRUE(run("MAPPER CLOSE"));
    EXPECT_NE(geometryHash(a), radial);
    for (int i = 0; i < a->vertexCount; ++i) a->vertices[i].uv = {0.25f, 0.5f};
    EXPECT_TRUE(run("MAPPER SCALE2"));
    EXPECT_FLOAT_EQ(a->vertices[0].uv.x, 0.5f);
    EXPECT_FLOAT_EQ(a->vertices[0].uv.y, 1.0f);
    EXPECT_FALSE(run("MAPPER XYZ"));
    EXPECT_FALSE(run("MAPPER"));
    EXPECT_TRUE(run("MAPPING BOUND 77"));  // a plane outside 0..2 changes nothing
    EXPECT_FLOAT_EQ(a->vertices[0].uv.x, 0.5f);
}

TEST_F(DuzAzedovMapping, RandomizeRewindsTheTableAndKeepsItsAmplitude)
{
    MeshObject* a = newMeshObject();
    buildBoxMesh(a, 2, 4, 8);
    appendSceneWorldObject(scene, a);
    MeshObject* original = MeshObject_duplicate(a);
    nextTableRandom();
    EXPECT_TRUE(run("RANDOMIZE05"));
    float largest = 0;
    for (int i = 0; i < a->vertexCount; ++i) {
        Vector3 d = vec3Subtract(a->vertices[i].pos, original->vertices[i].pos, nullptr);
        largest = std::fmax(largest, vec3Length(&d));
    }
    EXPECT_GT(largest, 0.0f);
    EXPECT_LE(largest, 0.1f + 1e-6f);  // (2 x 2 + 8) / 3 x 0.05 x 0.5
    const uint32_t first = geometryHash(a);
    // The same line on the same object from another table position.
    scene->worldObjects[0] = MeshObject_duplicate(original);
    deleteMeshObject(a);
    nextTableRandom();
    EXPECT_TRUE(run("RANDOMIZE05"));
    EXPECT_EQ(geometryHash(scene->worldObjects[0]), first);
    deleteMeshObject(original);
}

}  // namespace
