// The texture mapping rows and RANDOMIZE through the interpreter's chain.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/auto_planar_mapping.h"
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

// The direction of the mapping set, among those of elevation index i, whose
// projection at scale 0.5 gives the object's uv on every vertex; -1 none.
int takenDirection(const MeshObject* o, int i)
{
    for (int n = (i + 32) / 2 * 64; n < (i + 32) / 2 * 64 + 64; ++n) {
        Vector3 d = autoPlanarDirection(n);
        Vector3 back = {-d.x, -d.y, -d.z};
        Matrix4 v;
        mat4Identity(&v);
        mat4ViewFromDirection(&v, &d, &back, 0);
        bool all = true;
        for (int k = 0; k < o->vertexCount; ++k) {
            const Vector3& p = o->vertices[k].pos;
            all = all && o->vertices[k].uv.x == 0.5f * (p.x * v[0] + p.y * v[4] + p.z * v[8] + v[12]) &&
                  o->vertices[k].uv.y == 0.5f * (p.x * v[1] + p.y * v[5] + p.z * v[9] + v[13]);
        }
        if (all) return n;
    }
    return -1;
}

// An up-facing triangle: MAPPER THIS (signed cosine) projects it along the
// highest elevation of the set, index 30; MAPPER ALL (|cos|) straight down.
TEST_F(DuzAzedovMapping, UpFacingFaceTakesElevationThirtyOrStraightDown)
{
    for (const char* text : {"MAPPER THIS", "MAPPER ALL"}) {
        resetScene();
        MeshObject* o = newMeshObject();
        MeshObject_allocate(o, 3, 1);
        o->vertices[0].pos = {0, 1, 0};
        o->vertices[1].pos = {1, 1, 0};
        o->vertices[2].pos = {0, 1, 1};
        for (int k = 0; k < 3; ++k) o->faces[0].v[k] = k;
        refreshFaceVertexPointers(o);
        o->faces[0].normal = {0, 1, 0};
        appendSceneWorldObject(scene, o);
        EXPECT_FALSE(run(text));  // both run on
        const bool signedForm = std::string(text) == "MAPPER THIS";
        EXPECT_GE(takenDirection(o, signedForm ? 30 : -32), 0) << text;
        EXPECT_EQ(takenDirection(o, signedForm ? -32 : 30), -1) << text;
    }
}

}  // namespace
