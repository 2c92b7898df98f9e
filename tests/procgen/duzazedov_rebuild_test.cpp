// The rebuilding commands: tessellation, FACES DEL, vertex merges, the
// breaks, NURBS, CREATEFACE, WOS and XCHG, with their refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "mesh/mesh_placement.h"
#include "procgen/piece_break.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

class DuzAzedovRebuild : public SceneFixture {};

MeshObject* oneTriangle()
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 3, 1);
    o->vertices[0].pos = {0, 0, 0};
    o->vertices[1].pos = {0, 0, 1};
    o->vertices[2].pos = {1, 0, 0};
    o->faces[0].v[0] = 0, o->faces[0].v[1] = 1, o->faces[0].v[2] = 2;
    refreshFaceVertexPointers(o);
    return o;
}

TEST_F(DuzAzedovRebuild, NurbsOnACubeGives108FacesWithTheCornersMovedInward)
{
    MeshObject* o = addBox("C", 2, {1, 2, 3});
    o->faces[0].select = 1;  // marks are cleared first: every face is smoothed
    EXPECT_TRUE(run("NURBS"));
    MeshObject* r = scene->worldObjects[0];
    ASSERT_NE(r, o);
    EXPECT_EQ(r->faceCount, 108);
    EXPECT_FLOAT_EQ(r->position.z, 3.0f);
    float farthest = 0;
    for (int i = 0; i < r->vertexCount; ++i) farthest = std::fmax(farthest, vec3Length(&r->vertices[i].pos));
    EXPECT_LT(farthest, std::sqrt(3.0f) - 0.01f);  // no corner left at the cube's corner
    for (int f = 0; f < r->faceCount; ++f) EXPECT_EQ(r->faces[f].select, 0);
}

TEST_F(DuzAzedovRebuild, NurbsLowOnOneTriangleGivesFourCoplanarFaces)
{
    appendSceneWorldObject(scene, oneTriangle());
    EXPECT_TRUE(run("NURBSLOW"));
    MeshObject* r = scene->worldObjects[0];
    EXPECT_EQ(r->faceCount, 4);
    for (int i = 0; i < r->vertexCount; ++i) EXPECT_NEAR(r->vertices[i].pos.y, 0.0f, 1e-6f);
}

TEST_F(DuzAzedovRebuild, NurbsLowInSelectionModeReplacesOnlyFlaggedObjects)
{
    MeshObject* a = addBox("A", 2);
    MeshObject* b = addBox("B", 2);
    addBox("C", 2);
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = duzAzedovSelectionFlags[2] = 1;
    EXPECT_TRUE(run("NURBSLOW"));
    EXPECT_NE(scene->worldObjects[0], a);
    EXPECT_EQ(scene->worldObjects[1], b);
    EXPECT_EQ(scene->worldObjects[2]->faceCount, 48);
}

TEST_F(DuzAzedovRebuild, TessellationRowsAndTheirIndexRefusal)
{
    MeshObject* o = addBox("T", 2, {0, 1, 0});
    o->kind = 2;
    scene->currentObject = 9000;  // outside the table: refused
    for (const char* line : {"TESSELATE", "TESSELATEROUND 0.1", "FACES DEL", "FACES TESSELATE"}) {
        EXPECT_TRUE(run(line)) << line;
        EXPECT_EQ(scene->worldObjects[0], o) << line;
    }
    scene->currentObject = 0;
    EXPECT_TRUE(run("TESSELATE"));
    MeshObject* r = scene->worldObjects[0];
    EXPECT_EQ(r->faceCount, 48);
    EXPECT_EQ(r->kind, 2);
    EXPECT_FLOAT_EQ(r->position.y, 1.0f);
    r->faces[0].select = 1;
    EXPECT_TRUE(run("FACES TESSELATE"));  // only the marked face
    EXPECT_EQ(scene->worldObjects[0]->faceCount, 51);
}

TEST_F(DuzAzedovRebuild, CoordinateMapTessellationAndTheAlphaTrimWithoutMarks)
{
    MeshObject* o = addBox("T", 4, {0, 2, 0});
    o->kind = 1;
    EXPECT_TRUE(run("TESSELATECOOMAP"));
    MeshObject* r = scene->worldObjects[0];
    ASSERT_NE(r, o);
    EXPECT_GT(r->faceCount, 12);
    EXPECT_EQ(r->vertexCount, 3 * r->faceCount);  // every face on vertices of its own
    EXPECT_EQ(r->kind, 1);
    EXPECT_FLOAT_EQ(r->position.y, 2.0f);
    EXPECT_TRUE(run("ALPHATESS"));  // no marked face: nothing to trim
    EXPECT_EQ(scene->worldObjects[0], r);
}

TEST_F(DuzAzedovRebuild, TessellateBumpSubdividesWithoutBumpMapsAndRefusesAHugeLevel)
{
    MeshObject* o = addBox("B", 2, {0, 3, 0});
    o->kind = 1;
    EXPECT_TRUE(run("TESSELATEBUMP 2 50"));  // one four-way pass; no bump map: no displacement
    MeshObject* r = scene->worldObjects[0];
    ASSERT_NE(r, o);
    EXPECT_EQ(r->faceCount, 48);
    EXPECT_EQ(r->kind, 1);
    EXPECT_FLOAT_EQ(r->position.y, 3.0f);
    EXPECT_TRUE(run("TESSELATEBUMP 40 50"));  // beyond the face limit: nothing built
    EXPECT_EQ(scene->worldObjects[0], r);
}

TEST_F(DuzAzedovRebuild, FacesDelRemovesMarkedFacesAndKeepsAnObjectThatWouldVanish)
{
    MeshObject* o = addBox("D", 2);
    EXPECT_TRUE(run("FACES DEL"));  // nothing marked: an identical copy
    MeshObject* copy = scene->worldObjects[0];
    EXPECT_NE(copy, o);
    EXPECT_EQ(copy->faceCount, 12);
    copy->faces[3].select = copy->faces[4].select = 1;
    EXPECT_TRUE(run("FACES DEL"));
    EXPECT_EQ(scene->worldObjects[0]->faceCount, 10);
    MeshObject* kept = scene->worldObjects[0];
    for (int f = 0; f < kept->faceCount; ++f) kept->faces[f].select = 1;
    EXPECT_TRUE(run("FACES DEL"));
    EXPECT_EQ(scene->worldObjects[0], kept);
}

TEST_F(DuzAzedovRebuild, VerticesMergeWeldsTheMarkedVerticesOnly)
{
    MeshObject* o = addBox("M", 2);
    for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].mark = 1;
    EXPECT_TRUE(run("VERTICES MERGE"));  // every vertex marked: nothing
    EXPECT_EQ(scene->worldObjects[0], o);
    for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].mark = o->vertices[i].pos.y > 0 ? 1 : 0;
    EXPECT_TRUE(run("VERTICES MERGE"));
    MeshObject* r = scene->worldObjects[0];
    ASSERT_NE(r, o);
    float top = -10;
    for (int i = 0; i < r->vertexCount; ++i) top = std::fmax(top, r->vertices[i].pos.y);
    EXPECT_NEAR(top, 1.0f, 1e-5f);
    EXPECT_LT(r->faceCount, 12);  // the top's faces collapsed
}

TEST_F(DuzAzedovRebuild, InvNormalsSwapsTheMarkedFacesOnly)
{
    MeshObject* o = addBox("I", 2);
    const MeshFace f0 = o->faces[0], f1 = o->faces[1];
    o->faces[0].select = 1;
    EXPECT_TRUE(run("INVNORMALS"));
    EXPECT_EQ(o->faces[0].v[1], f0.v[2]);
    EXPECT_EQ(o->faces[1].v[1], f1.v[1]);
}

TEST_F(DuzAzedovRebuild, BreaksNeedTheWorldTableAKindAndAValidIndex)
{
    MeshObject* o = addBox("B", 2);
    EXPECT_FALSE(run("BROKEN 2"));  // kind 0: nothing broken
    EXPECT_EQ(breakLevelCount, 2);
    o->kind = 1;
    EXPECT_FALSE(run("BROKE 9000 2"));
    EXPECT_FALSE(run("BROKE -1 2"));
    duzAzedovAddedMode = 1;
    EXPECT_FALSE(run("BROKE 0 1"));
    duzAzedovAddedMode = 0;
    EXPECT_TRUE(run("BROKE 0 1"));
    EXPECT_GT(scene->worldCount, 1);
    EXPECT_EQ(duzAzedovSelectionMode, 1);
    for (int n = 0; n < scene->worldCount; ++n) EXPECT_EQ(duzAzedovSelectionFlags[n], 1) << n;
    breakLevelCount = 3;
}

TEST_F(DuzAzedovRebuild, WosTogglesInRangeFlagsOnly)
{
    addBox("A", 2);
    for (int i = 0; i < 5; ++i) addBox("X", 1);
    EXPECT_TRUE(run("WOS 4"));
    EXPECT_EQ(duzAzedovSelectionFlags[4], 1);
    EXPECT_EQ(duzAzedovSelectionMode, 0);
    EXPECT_TRUE(run("WOS 4"));
    EXPECT_EQ(duzAzedovSelectionFlags[4], 0);
    for (const char* line : {"WOS 9000", "WOS -3", "WOS 8191", "WOS 70000"}) EXPECT_TRUE(run(line)) << line;
    EXPECT_EQ(duzAzedovSelectionFlags[kModellingSelectionFlags - 1], 0);
}

TEST_F(DuzAzedovRebuild, CreateFaceTakesCornersFromTheSecondObjectInPlace)
{
    MeshObject* c = addBox("C", 2, {1, 0, 0});
    addBox("D", 2, {5, 0, 0});
    scene->currentObject = 0;
    scene->secondObject = 1;
    EXPECT_TRUE(run("CREATEFACE 0 1 2"));
    MeshObject* r = scene->worldObjects[0];
    EXPECT_NE(r, c);
    EXPECT_EQ(r->faceCount, 13);
    const int vertices = r->vertexCount;
    EXPECT_TRUE(run("CREATEFACE 0 1 -1"));
    r = scene->worldObjects[0];
    EXPECT_EQ(r->vertexCount, vertices + 1);
    computeObjectWorldVertices(r);
    MeshObject* d = scene->worldObjects[1];
    computeObjectWorldVertices(d);
    EXPECT_NEAR(r->vertices[vertices].world.x, d->vertices[0].world.x, 1e-5f);
    EXPECT_NEAR(r->vertices[vertices].world.y, d->vertices[0].world.y, 1e-5f);
    EXPECT_EQ(r->faces[r->faceCount - 1].v[2], vertices);
    // References outside either object: refused.
    MeshObject* before = scene->worldObjects[0];
    for (const char* line : {"CREATEFACE 0 1 500", "CREATEFACE 0 1 -500", "CREATEFACE -2147483648 0 1"}) {
        EXPECT_TRUE(run(line)) << line;
        EXPECT_EQ(scene->worldObjects[0], before) << line;
    }
}

TEST_F(DuzAzedovRebuild, XchgSwapsInSingleModeAndRunsOn)
{
    MeshObject* a = addBox("A", 1);
    MeshObject* b = addBox("B", 1);
    scene->currentObject = 0;
    scene->secondObject = 1;
    EXPECT_FALSE(run("XCHG"));  // the line runs on: no later keyword
    EXPECT_EQ(scene->worldObjects[0], b);
    EXPECT_EQ(scene->worldObjects[1], a);
    scene->secondObject = 2;  // the count: nothing
    run("XCHG");
    EXPECT_EQ(scene->worldObjects[0], b);
    duzAzedovSelectionMode = 1;
    scene->secondObject = 1;
    run("XCHG");
    EXPECT_EQ(scene->worldObjects[0], b);
}

}  // namespace
