// The delegating rows: face sorting with the LOD mesh, map dispatch, local
// cuts, surface completion, the warp word and the plume parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "mesh/mesh_placement.h"
#include "mesh/scale_remesh.h"
#include "mesh/vertex_normals.h"
#include "procgen/duzazedov_frame.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

class DuzAzedovDelegates : public SceneFixture {};

std::vector<int> faceOrder(const MeshObject* o)
{
    std::vector<int> v;
    for (int f = 0; f < o->faceCount; ++f) {
        for (int k = 0; k < 3; ++k) v.push_back(o->faces[f].v[k]);
    }
    return v;
}

TEST_F(DuzAzedovDelegates, SortingNeedsAMarkAndMarksTheNearestLodFace)
{
    MeshObject* o = addBox("S", 2);
    o->lod = MeshObject_duplicate(o);
    const std::vector<int> before = faceOrder(o);
    EXPECT_TRUE(run("SORTING RECURS"));  // no marked face: nothing, not even on the LOD mesh
    EXPECT_EQ(faceOrder(o), before);
    for (int f = 0; f < o->lod->faceCount; ++f) EXPECT_EQ(o->lod->faces[f].select, 0);
    o->faces[7].select = 1;
    o->lod->faces[2].select = 1;
    EXPECT_TRUE(run("SORTING"));
    int lodMarked = 0;
    for (int f = 0; f < o->lod->faceCount; ++f) lodMarked += o->lod->faces[f].select ? 1 : 0;
    EXPECT_GE(lodMarked, 1);
    duzAzedovSelectionMode = 1;  // current object only
    EXPECT_TRUE(run("SORTING ALEA"));
}

TEST_F(DuzAzedovDelegates, RecursMappingRingsAStripOfFiveFaces)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 7, 5);
    for (int i = 0; i < 7; ++i) o->vertices[i].pos = {float(i / 2), 0, float(i % 2)};
    const int corners[5][3] = {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {4, 3, 5}, {4, 5, 6}};
    for (int f = 0; f < 5; ++f) {
        for (int k = 0; k < 3; ++k) o->faces[f].v[k] = corners[f][k];
    }
    refreshFaceVertexPointers(o);
    o->faces[0].select = 1;
    appendSceneWorldObject(scene, o);
    EXPECT_TRUE(run("RECURS MAPPING"));
    // Rings 1 to 5 along the strip, L = 6: each vertex takes its largest ring / 6.
    EXPECT_NEAR(o->vertices[0].uv.y, 1.0f / 6.0f, 1e-6f);
    EXPECT_NEAR(o->vertices[1].uv.y, 2.0f / 6.0f, 1e-6f);
    EXPECT_NEAR(o->vertices[6].uv.y, 5.0f / 6.0f, 1e-6f);
    EXPECT_NEAR(o->vertices[5].uv.y, 5.0f / 6.0f, 1e-6f);
}

TEST_F(DuzAzedovDelegates, DispatchMapByAMissingTextureKeepsTheObject)
{
    MeshObject* o = addBox("D", 2);
    EXPECT_TRUE(run("DISPATCHMAP 9"));
    EXPECT_EQ(scene->worldObjects[0], o);
    EXPECT_TRUE(run("DISPATCHMAP"));
    EXPECT_NE(scene->worldObjects[0], o);
    EXPECT_STREQ(scene->worldObjects[0]->name, "D");
    EXPECT_EQ(scene->worldObjects[0]->faceCount, 12);
}

TEST_F(DuzAzedovDelegates, CutLocalTwiceReplacesBothByCutsOfTheOriginals)
{
    MeshObject* a = addBox("A", 2, {0, 0, 0});
    MeshObject* b = addBox("B", 2, {1, 0.5f, 0.25f});
    scene->currentObject = 0;
    scene->secondObject = 1;
    EXPECT_TRUE(run("CUT LOCAL TWICE"));
    MeshObject* ra = scene->worldObjects[0];
    MeshObject* rb = scene->worldObjects[1];
    EXPECT_NE(ra, a);
    EXPECT_NE(rb, b);
    EXPECT_STREQ(ra->name, "A");
    EXPECT_STREQ(rb->name, "B");
    EXPECT_GT(ra->faceCount, 12);
    EXPECT_GT(rb->faceCount, 12);
    scene->secondObject = 0;  // the same object twice: nothing
    EXPECT_TRUE(run("CUT LOCAL"));
    EXPECT_EQ(scene->worldObjects[0], ra);
}

TEST_F(DuzAzedovDelegates, AxisWordsOfCompleteAndMapcoordAndTheWarpLetter)
{
    ASSERT_TRUE(run("ADD GRID 4 4 2"));
    MeshObject* grid = scene->worldObjects[0];
    const int faces = grid->faceCount;
    EXPECT_TRUE(run("COMPLETE W"));  // no such axis: nothing
    EXPECT_EQ(grid->faceCount, faces);
    EXPECT_TRUE(run("COMPLETE Y"));
    EXPECT_GT(scene->worldObjects[0]->faceCount, faces);
    EXPECT_FALSE(run("MAPCOORD SPHERE W"));
    EXPECT_TRUE(run("MAPCOORD SPHERE X"));
    EXPECT_TRUE(run("WARP QX"));  // another letter: nothing
    EXPECT_TRUE(run("WARP"));
}

TEST_F(DuzAzedovDelegates, OefPlaneApproxAndNormalize)
{
    MeshObject* o = addBox("O", 2);
    EXPECT_TRUE(run("OEF 0"));  // scale 0: a plain copy
    MeshObject* copy = scene->worldObjects[0];
    EXPECT_NE(copy, o);
    EXPECT_EQ(copy->faceCount, 12);
    EXPECT_STREQ(copy->name, "O");
    ASSERT_TRUE(run("ADD GRID 10 10 4"));
    MeshObject* grid = scene->worldObjects[1];
    for (int i = 0; i < grid->vertexCount; ++i) grid->vertices[i].pos.y = grid->vertices[i].pos.z + 0.01f * grid->vertices[i].pos.x * grid->vertices[i].pos.x;
    EXPECT_TRUE(run("PLANE APPROX"));
    ASSERT_EQ(scene->worldCount, 3);
    EXPECT_STREQ(scene->worldObjects[2]->name, "PLANE");
    EXPECT_EQ(scene->worldObjects[2]->kind, 2);
    scene->currentObject = 0;
    EXPECT_FALSE(run("NORMALIZE"));  // runs on: no later keyword
    MeshObject* sphere = scene->worldObjects[0];
    const float r = vec3Length(&sphere->vertices[0].pos);
    for (int i = 0; i < sphere->vertexCount; ++i) EXPECT_NEAR(vec3Length(&sphere->vertices[i].pos), r, 1e-5f);
    EXPECT_TRUE(run("QUICK UNSEEN"));
}

TEST_F(DuzAzedovDelegates, PlumeScattersOverTheGroundAndKeepsItsParameters)
{
    ASSERT_TRUE(run("ADD GRID 4 4 2"));
    const int added = scene->addedCount;
    EXPECT_TRUE(run("PLUME4 0 1 0 5 3 100 100 200 300"));
    EXPECT_EQ(scene->addedCount, added + 4);
    EXPECT_TRUE(run("PLUME"));  // the same direction and parameters, density 0
    EXPECT_EQ(scene->addedCount, added + 5);
    for (int n = 0; n < scene->addedCount; ++n) {
        MeshObject* fur = scene->addedObjects[n];
        for (int f = 0; f < fur->faceCount; ++f) EXPECT_EQ(fur->faces[f].texture, 3);
    }
}

// PLUME on a ground of radius 10 with P4 = 100 and P5 = 280 scatters the
// strip of half width 1 and height 2: every copy in the FUR object is that
// table moved rigidly (its pairwise distances and texture coordinates kept).
TEST_F(DuzAzedovDelegates, PlumeOfHalfWidthOneAndHeightTwoAtLineLevel)
{
    MeshObject* ground = newMeshObject();
    MeshObject_allocate(ground, 3, 1);
    ground->vertices[0].pos = {10, 0, 0};
    ground->vertices[1].pos = {-10, 0, 0};
    ground->vertices[2].pos = {0, 0, 10};
    for (int k = 0; k < 3; ++k) ground->faces[0].v[k] = k;
    refreshFaceVertexPointers(ground);
    computeVertexNormalsAllFaces(ground);
    appendSceneWorldObject(scene, ground);
    ASSERT_NEAR(getObjectRadius(ground), 10.0f, 1e-6f);
    ASSERT_TRUE(run("PLUME 1 0 0 100 3 0 0 100 280"));
    ASSERT_EQ(scene->addedCount, 1);
    const MeshObject* fur = scene->addedObjects[0];
    std::unique_ptr<MeshObject, void (*)(MeshObject*)> strip(makePlumeStrip(1.0f, 2.0f), [](MeshObject* o) { deleteMeshObject(o); });
    const int n = strip->vertexCount;
    ASSERT_GT(fur->vertexCount, 0);
    ASSERT_EQ(fur->vertexCount % n, 0);
    auto distance = [](const Vector3& a, const Vector3& b) {
        return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
    };
    for (int copy = 0; copy < fur->vertexCount / n; ++copy) {
        const MeshVertex* v = fur->vertices + copy * n;
        for (int i = 0; i < n; ++i) {
            EXPECT_FLOAT_EQ(v[i].uv.x, strip->vertices[i].uv.x);
            EXPECT_FLOAT_EQ(v[i].uv.y, strip->vertices[i].uv.y);
            for (int j = i + 1; j < n; ++j) {
                ASSERT_NEAR(distance(v[i].pos, v[j].pos), distance(strip->vertices[i].pos, strip->vertices[j].pos),
                            1e-3f) << copy << " " << i << " " << j;
            }
        }
    }
}

}  // namespace
