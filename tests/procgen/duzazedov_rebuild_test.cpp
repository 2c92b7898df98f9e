// The rebuilding commands: tessellation, FACES DEL, vertex merges, the
// breaks, NURBS, CREATEFACE, WOS and XCHG, with their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "procgen/piece_break.h"
#include "scene/texture_slots.h"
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

// An object of the given positions and faces.
MeshObject* meshOf(const std::vector<Vector3>& points, const std::vector<std::vector<int>>& faces)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, static_cast<int>(points.size()), static_cast<int>(faces.size()));
    for (size_t i = 0; i < points.size(); ++i) o->vertices[i].pos = points[i];
    for (size_t f = 0; f < faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) o->faces[f].v[k] = faces[f][static_cast<size_t>(k)];
    }
    refreshFaceVertexPointers(o);
    computeVertexNormals(o, -1);
    return o;
}

std::vector<std::vector<int>> facesOf(const MeshObject* o)
{
    std::vector<std::vector<int>> out;
    for (int f = 0; f < o->faceCount; ++f) out.push_back({o->faces[f].v[0], o->faces[f].v[1], o->faces[f].v[2]});
    return out;
}

std::vector<int> vertexMarks(const MeshObject* o)
{
    std::vector<int> out;
    for (int i = 0; i < o->vertexCount; ++i) out.push_back(o->vertices[i].mark);
    return out;
}

const std::vector<Vector3> kQuad = {{0, 0, 0}, {2, 0, 0}, {2, 0, 1}, {0, 0, 1}};
const std::vector<std::vector<int>> kQuadFaces = {{0, 1, 2}, {0, 2, 3}};

// DOUBLE with face 0 of the quad marked: its three vertices are copied after
// the four (indices 4, 5, 6, each marked) and a back face (4, 6, 5) is
// appended, the only marked face. Without vertex marks set, or in selection
// mode, nothing; the line runs on.
TEST_F(DuzAzedovRebuild, DoubleAddsAMarkedBackFaceOnMarkedCopies)
{
    MeshObject* o = meshOf(kQuad, kQuadFaces);
    std::snprintf(o->name, kMeshNameSize, "%s", "Q");
    o->position = {1, 2, 3};
    o->faces[0].select = 1;
    appendSceneWorldObject(scene, o);
    EXPECT_FALSE(run("DOUBLE"));  // vertex marks not set
    EXPECT_EQ(scene->worldObjects[0], o);
    scene->vertexMarksSet = 1;
    duzAzedovSelectionMode = 1;
    EXPECT_FALSE(run("DOUBLE"));
    EXPECT_EQ(scene->worldObjects[0], o);
    duzAzedovSelectionMode = 0;
    EXPECT_FALSE(run("DOUBLE"));
    MeshObject* r = scene->worldObjects[0];
    ASSERT_NE(r, o);
    EXPECT_EQ(facesOf(r), (std::vector<std::vector<int>>{{0, 1, 2}, {0, 2, 3}, {4, 6, 5}}));
    EXPECT_EQ(vertexMarks(r), (std::vector<int>{0, 0, 0, 0, 1, 1, 1}));
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(r->vertices[4 + i].pos.x, kQuad[static_cast<size_t>(i)].x);
    EXPECT_EQ((std::vector<int>{r->faces[0].select, r->faces[1].select, r->faces[2].select}),
              (std::vector<int>{0, 0, 1}));
    EXPECT_STREQ(r->name, "Q");
    EXPECT_FLOAT_EQ(r->position.z, 3.0f);
}

// DISPATCHVERTICES on a fan of three faces around vertex 0, the only marked
// vertex: vertex 0 gets one copy per face (0, 1 and 2), the four others keep
// one each (3 to 6), and each face uses its own copy.
TEST_F(DuzAzedovRebuild, DispatchVerticesGivesEachFaceItsOwnMarkedVertex)
{
    MeshObject* o = meshOf({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {-1, 0, 1}}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}});
    std::snprintf(o->name, kMeshNameSize, "%s", "FAN");
    o->rotation = {0, 30, 0};
    o->vertices[0].mark = 1;
    appendSceneWorldObject(scene, o);
    scene->vertexMarksSet = 1;
    EXPECT_FALSE(run("DISPATCHVERTICES"));  // the line runs on
    MeshObject* r = scene->worldObjects[0];
    ASSERT_NE(r, o);
    ASSERT_EQ(r->vertexCount, 7);
    EXPECT_EQ(facesOf(r), (std::vector<std::vector<int>>{{0, 3, 4}, {1, 4, 5}, {2, 5, 6}}));
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(vec3Length(&r->vertices[i].pos), 0.0f);
    EXPECT_FLOAT_EQ(r->vertices[6].pos.x, -1.0f);
    EXPECT_STREQ(r->name, "FAN");
    EXPECT_FLOAT_EQ(r->rotation.y, 30.0f);
    // No marked vertex: nothing.
    for (int i = 0; i < r->vertexCount; ++i) r->vertices[i].mark = 0;
    EXPECT_FALSE(run("DISPATCHVERTICES"));
    EXPECT_EQ(scene->worldObjects[0], r);
}

// VERTICES SPLIT with the two ends of the quad's shared edge 0-2 marked:
// one new vertex (4) at its middle, and both faces split in two across it:
// face (0, 1, 2) by its edge (v2, v0) into (2, 4, 1) and (0, 1, 4), face
// (0, 2, 3) by its edge (v0, v1) into (0, 4, 3) and (2, 3, 4).
TEST_F(DuzAzedovRebuild, VerticesSplitCutsTheEdgeBetweenMarkedVertices)
{
    MeshObject* o = meshOf(kQuad, kQuadFaces);
    o->vertices[0].mark = o->vertices[2].mark = 1;
    o->faces[0].tag = 5;
    appendSceneWorldObject(scene, o);
    EXPECT_TRUE(run("VERTICES SPLIT"));
    MeshObject* r = scene->worldObjects[0];
    ASSERT_NE(r, o);
    ASSERT_EQ(r->vertexCount, 5);
    EXPECT_FLOAT_EQ(r->vertices[4].pos.x, 1.0f);
    EXPECT_FLOAT_EQ(r->vertices[4].pos.z, 0.5f);
    EXPECT_EQ(facesOf(r), (std::vector<std::vector<int>>{{2, 4, 1}, {0, 1, 4}, {0, 4, 3}, {2, 3, 4}}));
    for (int f = 0; f < 4; ++f) EXPECT_EQ(r->faces[f].tag, 0);
    // One marked vertex only: no edge, the same faces.
    r->vertices[0].mark = 0;
    EXPECT_TRUE(run("VERTICES SPLIT"));
    EXPECT_EQ(scene->worldObjects[0]->faceCount, 4);
}

// TESSELATELENGTH on the triangle (0, 0, 0), (0, 0, 1), (2, 0, 0), edges 1,
// sqrt 5 and 2: with 3 nothing is longer (kept); with 1.5 the short edge
// 0-1 stays and the apex 2 gets a fan: midpoints 3 on edge 1-2 and 4 on
// edge 2-0, pieces (1, 3, 0), (0, 3, 4), (4, 3, 2); with 0.5 the four-way
// cut. Marked faces alone are cut; in selection mode every selected object.
TEST_F(DuzAzedovRebuild, TesselateLengthCutsTheFacesWithLongEdges)
{
    struct Row {
        const char* line;
        std::vector<std::vector<int>> faces;
        int vertices;
    };
    const Row rows[] = {
        {"TESSELATELENGTH 3", {{0, 1, 2}}, 3},
        {"TESSELATELENGTH 1.5", {{1, 3, 0}, {0, 3, 4}, {4, 3, 2}}, 5},
        {"TESSELATELENGTH 0.5", {{0, 3, 5}, {5, 3, 4}, {1, 4, 3}, {2, 5, 4}}, 6},
    };
    for (const Row& row : rows) {
        resetScene();
        MeshObject* o = meshOf({{0, 0, 0}, {0, 0, 1}, {2, 0, 0}}, {{0, 1, 2}});
        o->position = {0, 4, 0};
        o->kind = 2;
        appendSceneWorldObject(scene, o);
        EXPECT_TRUE(run(row.line)) << row.line;
        MeshObject* r = scene->worldObjects[0];
        EXPECT_EQ(r->vertexCount, row.vertices) << row.line;
        EXPECT_EQ(facesOf(r), row.faces) << row.line;
        EXPECT_EQ(r->kind, 2) << row.line;
        EXPECT_FLOAT_EQ(r->position.y, 4.0f) << row.line;
    }
    // The quad with face 1 marked: only face 1 (edges 1, 2 and sqrt 5) is cut.
    resetScene();
    MeshObject* q = meshOf(kQuad, kQuadFaces);
    q->faces[1].select = 1;
    appendSceneWorldObject(scene, q);
    EXPECT_TRUE(run("TESSELATELENGTH 0.5"));
    MeshObject* r = scene->worldObjects[0];
    ASSERT_EQ(r->faceCount, 1 + 4);
    EXPECT_EQ(facesOf(r)[0], (std::vector<int>{0, 1, 2}));
    for (int f = 0; f < r->faceCount; ++f) {
        EXPECT_EQ(r->faces[f].select, 0);
        EXPECT_EQ(r->faces[f].tag, 0);
    }
    // Selection mode: the selected objects only, all faces.
    resetScene();
    appendSceneWorldObject(scene, meshOf(kQuad, kQuadFaces));
    MeshObject* kept = meshOf(kQuad, kQuadFaces);
    appendSceneWorldObject(scene, kept);
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = 1;
    EXPECT_TRUE(run("TESSELATELENGTH 0.5"));
    EXPECT_EQ(scene->worldObjects[0]->faceCount, 8);
    EXPECT_EQ(scene->worldObjects[1], kept);
}

// A regular tetrahedron of radius 1 wound one way: RTPATCH cuts each face in
// four and lifts every edge middle along its normal by
// t = (u . n_lo) x (-1) x L / R = 4/3 (u the edge's direction, L its length,
// n_lo the end's normal, the direction of the end), so the six new vertices
// lie on the axes at 1/sqrt 3 + 4/3 from the centre. With face 0 marked only
// its three edges are cut.
TEST_F(DuzAzedovRebuild, RtPatchLiftsTheEdgeMiddlesOfATetrahedron)
{
    const float s = 1 / std::sqrt(3.0f);
    const std::vector<Vector3> corners = {{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}};
    const std::vector<std::vector<int>> faces = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
    const float lifted = s + 4.0f / 3.0f;
    for (bool marked : {false, true}) {
        resetScene();
        MeshObject* o = meshOf(corners, faces);
        o->position = {5, 0, 0};
        o->kind = 1;
        if (marked) o->faces[0].select = 1;
        appendSceneWorldObject(scene, o);
        EXPECT_TRUE(run("RTPATCH"));
        MeshObject* r = scene->worldObjects[0];
        ASSERT_NE(r, o);
        EXPECT_EQ(r->faceCount, marked ? 3 + 4 : 16) << marked;
        int onCorner = 0, onAxis = 0;
        for (int i = 0; i < r->vertexCount; ++i) {
            const Vector3 p = r->vertices[i].pos;
            const float d = vec3Length(&p);
            const bool axis = (std::fabs(std::fabs(p.x) - d) < 1e-4f) || (std::fabs(std::fabs(p.y) - d) < 1e-4f) ||
                              (std::fabs(std::fabs(p.z) - d) < 1e-4f);
            if (std::fabs(d - 1) < 1e-4f) ++onCorner;
            else if (axis && std::fabs(d - lifted) < 1e-4f) ++onAxis;
            else ADD_FAILURE() << "vertex " << i << " at " << p.x << " " << p.y << " " << p.z;
        }
        EXPECT_GE(onCorner, 4) << marked;
        EXPECT_GE(onAxis, marked ? 3 : 6) << marked;
        EXPECT_EQ(r->kind, 1);
        EXPECT_FLOAT_EQ(r->position.x, 5.0f);
        for (int f = 0; f < r->faceCount; ++f) {
            EXPECT_EQ(r->faces[f].tag, 0);
            EXPECT_EQ(r->faces[f].select, 0);
        }
    }
}

// ALPHATESSHIGH trims with three subdivision passes. Three triangles: 0
// marked over a transparent slot, 1 marked over an opaque one, 2 unmarked.
// The transparent face goes, the opaque one stays covered (its area kept),
// the unmarked one comes through as it was. With every face marked there is
// no unmarked part, and the result is the subdivided object whole: 4^3
// faces for each.
TEST_F(DuzAzedovRebuild, AlphaTessHighDropsTheTransparentMarkedFace)
{
    TextureSlot* slots[2] = {&scene->textureTables.textures[3], &scene->textureTables.textures[4]};
    for (int n = 0; n < 2; ++n) {
        slots[n]->inUse = 1;
        slots[n]->width = slots[n]->height = 4;
        slots[n]->pixels = static_cast<uint8_t*>(std::malloc(64));
        std::memset(slots[n]->pixels, n == 0 ? 0 : 255, 64);
    }
    auto three = [&]() {
        MeshObject* o =
            meshOf({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {3, 0, 0}, {3, 0, 1}, {4, 0, 0}, {6, 0, 0}, {6, 0, 1}, {7, 0, 0}},
                   {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
        for (int i = 0; i < 9; ++i)
            o->vertices[i].uv = {0.2f + 0.3f * float(i % 3 == 2), 0.2f + 0.3f * float(i % 3 == 1)};
        o->faces[0].texture = 3;
        o->faces[1].texture = 4;
        o->faces[2].texture = 4;
        o->faces[0].select = o->faces[1].select = 1;
        o->position = {0, 1, 0};
        o->rotation = {0, 0, 15};
        o->kind = 2;
        o->drawFlags = 10;
        return o;
    };
    MeshObject* o = three();
    appendSceneWorldObject(scene, o);
    EXPECT_TRUE(run("ALPHATESSHIGH"));
    MeshObject* r = scene->worldObjects[0];
    ASSERT_NE(r, o);
    float area[3] = {0, 0, 0};
    int unmarked = 0;
    for (int f = 0; f < r->faceCount; ++f) {
        const Vector3& a = r->vertices[r->faces[f].v[0]].pos;
        const Vector3& b = r->vertices[r->faces[f].v[1]].pos;
        const Vector3& c = r->vertices[r->faces[f].v[2]].pos;
        const float cx = (a.x + b.x + c.x) / 3;
        const float e1x = b.x - a.x, e1z = b.z - a.z, e2x = c.x - a.x, e2z = c.z - a.z;
        area[cx < 2 ? 0 : cx < 5 ? 1 : 2] += std::fabs(e1x * e2z - e1z * e2x) / 2;
        if (cx > 5) {
            ++unmarked;
            std::vector<float> xs = {a.x, b.x, c.x};
            std::sort(xs.begin(), xs.end());
            EXPECT_EQ(xs, (std::vector<float>{6, 6, 7}));
        }
        EXPECT_EQ(r->faces[f].tag, 0);
        EXPECT_EQ(r->faces[f].select, 0);
    }
    EXPECT_FLOAT_EQ(area[0], 0.0f);
    EXPECT_NEAR(area[1], 0.5f, 1e-5f);
    EXPECT_EQ(unmarked, 1);
    EXPECT_EQ(r->kind, 2);
    EXPECT_EQ(r->drawFlags, 10);
    EXPECT_FLOAT_EQ(r->position.y, 1.0f);
    EXPECT_FLOAT_EQ(r->rotation.z, 15.0f);

    resetScene();
    MeshObject* all = three();
    all->faces[2].select = 1;
    appendSceneWorldObject(scene, all);
    EXPECT_TRUE(run("ALPHATESSHIGH"));
    EXPECT_EQ(scene->worldObjects[0]->faceCount, 3 * 64);
    for (TextureSlot* slot : slots) {
        std::free(slot->pixels);
        resetTextureSlot(slot);
    }
}

// BROKEPATCH i p n reads the break target from word 1, the patch object from
// word 2 and the level count from word 3: the pieces of world object 1 (a
// box of kind 1) sit on the centroids of the faces of the patch (world
// object 0, a flat quad at height 5), refined once to 8 faces for the 8
// leaves of level count 2. On an object of kind 0 nothing is broken and the
// request stays for the next break.
TEST_F(DuzAzedovRebuild, BrokePatchPlacesThePiecesOnThePatchFaces)
{
    MeshObject* patch = meshOf({{10, 0, 0}, {12, 0, 0}, {12, 0, 2}, {10, 0, 2}}, kQuadFaces);
    patch->position = {0, 5, 0};
    appendSceneWorldObject(scene, patch);
    MeshObject* stone = addBox("STONE", 1);
    EXPECT_FALSE(run("BROKEPATCH 1 0 2"));  // kind 0
    EXPECT_EQ(breakPatchTarget, 1);
    EXPECT_EQ(breakPatchObject, 0);
    EXPECT_EQ(scene->worldCount, 2);
    stone->kind = 1;
    inverseObjectOrientation(stone);  // a kind-1 object is stored inside out
    EXPECT_TRUE(run("BROKEPATCH 1 0 2"));
    EXPECT_EQ(breakPatchTarget, -1);
    EXPECT_EQ(breakPatchObject, -1);
    ASSERT_GT(scene->worldCount, 2);
    EXPECT_EQ(scene->worldObjects[0], patch);
    // The centroids of the four-way pieces of the two triangles of the quad.
    std::vector<Vector3> spots;
    const Vector3 q[4] = {{10, 5, 0}, {12, 5, 0}, {12, 5, 2}, {10, 5, 2}};
    for (const auto& t : kQuadFaces) {
        const Vector3 a = q[t[0]], b = q[t[1]], c = q[t[2]];
        auto mix = [](Vector3 x, Vector3 y, Vector3 z, float wx, float wy, float wz) {
            return Vector3{(wx * x.x + wy * y.x + wz * z.x) / 6, (wx * x.y + wy * y.y + wz * z.y) / 6,
                           (wx * x.z + wy * y.z + wz * z.z) / 6};
        };
        spots.push_back(mix(a, b, c, 4, 1, 1));
        spots.push_back(mix(a, b, c, 1, 4, 1));
        spots.push_back(mix(a, b, c, 1, 1, 4));
        spots.push_back(mix(a, b, c, 2, 2, 2));
    }
    std::vector<int> used(spots.size(), 0);
    for (int n = 1; n < scene->worldCount; ++n) {
        const Vector3 p = scene->worldObjects[n]->position;
        int hit = -1;
        for (size_t k = 0; k < spots.size(); ++k) {
            if (std::fabs(p.x - spots[k].x) < 1e-4f && std::fabs(p.y - spots[k].y) < 1e-4f &&
                std::fabs(p.z - spots[k].z) < 1e-4f)
                hit = int(k);
        }
        ASSERT_GE(hit, 0) << "piece " << n << " at " << p.x << " " << p.y << " " << p.z;
        EXPECT_EQ(used[size_t(hit)]++, 0) << "two pieces on one face";
        EXPECT_STREQ(scene->worldObjects[n]->name, "STONE");
        EXPECT_EQ(duzAzedovSelectionFlags[n], 1);
    }
    EXPECT_EQ(duzAzedovSelectionMode, 1);
}

// BROKEDOWN i n breaks world object i in the down mode: with level count 0
// the root is cut once, 0.2 box heights below its centre, and both halves
// come out raised by 0.2 of the box's height, so a box of side 2 ends up
// spanning y from -0.6 to 1.4 where BROKE leaves it from -1 to 1.
TEST_F(DuzAzedovRebuild, BrokeDownRaisesThePiecesByAFifthOfTheHeight)
{
    for (const char* line : {"BROKEDOWN 1 0", "BROKE 1 0"}) {
        resetScene();
        addBox("OTHER", 1, {20, 0, 0});
        MeshObject* rock = addBox("ROCK", 2);
        rock->kind = 2;
        inverseObjectOrientation(rock);
        scene->currentObject = 0;
        EXPECT_TRUE(run(line)) << line;
        ASSERT_EQ(scene->worldCount, 3) << line;
        EXPECT_STREQ(scene->worldObjects[0]->name, "OTHER");
        float lo = 1e9f, hi = -1e9f;
        for (int n = 1; n < 3; ++n) {
            const MeshObject* p = scene->worldObjects[n];
            EXPECT_STREQ(p->name, "ROCK");
            for (int i = 0; i < p->vertexCount; ++i) {
                lo = std::fmin(lo, p->vertices[i].pos.y + p->position.y);
                hi = std::fmax(hi, p->vertices[i].pos.y + p->position.y);
            }
        }
        const float raise = std::string(line) == "BROKEDOWN 1 0" ? 0.4f : 0.0f;
        EXPECT_NEAR(lo, -1 + raise, 1e-4f) << line;
        EXPECT_NEAR(hi, 1 + raise, 1e-4f) << line;
    }
}

}  // namespace
