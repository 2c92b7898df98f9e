// The delegating rows: face sorting with the LOD mesh, map dispatch, local
// cuts, surface completion, the warp word and the plume parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
    for (int i = 0; i < grid->vertexCount; ++i)
        grid->vertices[i].pos.y = grid->vertices[i].pos.z + 0.01f * grid->vertices[i].pos.x * grid->vertices[i].pos.x;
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
    std::unique_ptr<MeshObject, void (*)(MeshObject*)> strip(makePlumeStrip(1.0f, 2.0f),
                                                             [](MeshObject* o) { deleteMeshObject(o); });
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
                            1e-3f)
                    << copy << " " << i << " " << j;
            }
        }
    }
}

// An object of the given positions and faces, normals computed.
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

// EXTRUSION of one marked triangle whose uv run (0, 0), (1, 0), (0, 1): the
// face moves onto marked copies of its corners and each of its three border
// edges (a, b) gets a side quad (s, s+1, s+2), (s, s+2, s+3) on copies of a,
// b, b's copy and a's copy, the last two marked; the side of edge 0-1 (uv
// length 1 along u) reaches 1 along v. The marks are those the vertex
// commands read; face marks go and vertex marks are set.
TEST_F(DuzAzedovDelegates, ExtrusionPutsTheMarkedFaceOnMarkedCopiesJoinedBySides)
{
    MeshObject* o = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    o->vertices[1].uv = {1, 0};
    o->vertices[2].uv = {0, 1};
    o->faces[0].select = 1;
    o->faces[0].texture = 12;
    std::snprintf(o->name, kMeshNameSize, "%s", "EX");
    appendSceneWorldObject(scene, o);
    scene->faceMarksSet = 1;
    duzAzedovSelectionMode = 1;  // also in selection mode: the current object
    EXPECT_TRUE(run("EXTRUSION"));
    MeshObject* r = scene->worldObjects[0];
    ASSERT_NE(r, o);
    EXPECT_EQ(scene->faceMarksSet, 0);
    EXPECT_EQ(scene->vertexMarksSet, 1);
    EXPECT_STREQ(r->name, "EX");
    ASSERT_EQ(r->faceCount, 1 + 6);
    EXPECT_EQ(r->faces[0].select, 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r->vertices[r->faces[0].v[k]].mark, 1) << k;
    const int sideMarks[2][3] = {{0, 0, 1}, {0, 1, 1}};
    for (int f = 1; f < 7; ++f) {
        EXPECT_EQ(r->faces[f].select, 0) << f;
        EXPECT_EQ(r->faces[f].texture, 12) << f;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(r->vertices[r->faces[f].v[k]].mark, sideMarks[(f - 1) % 2][k]) << f << " " << k;
    }
    EXPECT_FLOAT_EQ(r->vertices[r->faces[1].v[2]].uv.x, 1.0f);  // (ub - dv, vb + du) of edge 0-1
    EXPECT_FLOAT_EQ(r->vertices[r->faces[1].v[2]].uv.y, 1.0f);
}

// A tile of 11 x 3 vertices, x from 0 to 10 and z 0, 5 and 10, rising from
// y 0 at x = 0 to 1 at x = 10; faces wound so that their grid winding is
// negative (drawn for the sign +1, culled for -1).
MeshObject* slopedTile()
{
    std::vector<Vector3> points;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c <= 10; ++c) points.push_back({float(c), float(c) / 10, 5.0f * float(r)});
    }
    std::vector<std::vector<int>> faces;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 10; ++c) {
            const int a = r * 11 + c, b = a + 1, d = a + 11, e = d + 1;
            faces.push_back({a, d, b});
            faces.push_back({b, d, e});
        }
    }
    return meshOf(points, faces);
}

// BORDER SMOOTH on the sloped tile. A world object of kind 0 (sign +1)
// draws its faces: the wrapped blur mixes the two x edges, so the middle
// row's edge vertices come closer in height and the inner ones stay. Of
// kind 2 (sign -1) every face is culled: the grid keeps the top height 1,
// so a vertex within 4 cells of an edge goes to (8 + y) / 9, one within 24
// cells to (2 + y) / 3, and the others stay.
TEST_F(DuzAzedovDelegates, BorderSmoothPullsTheEdgesByTheKindsSign)
{
    MeshObject* drawn = slopedTile();
    appendSceneWorldObject(scene, drawn);
    EXPECT_TRUE(run("BORDER SMOOTH"));
    const float left = drawn->vertices[11].pos.y, right = drawn->vertices[21].pos.y;
    EXPECT_GT(left, 0.0f);
    EXPECT_LT(right, 1.0f);
    EXPECT_LT(right - left, 1.0f);
    for (int c = 1; c < 10; ++c) EXPECT_FLOAT_EQ(drawn->vertices[11 + c].pos.y, float(c) / 10) << c;
    for (int i = 0; i < drawn->vertexCount; ++i) EXPECT_FLOAT_EQ(drawn->vertices[i].pos.x, float(i % 11)) << i;

    resetScene();
    MeshObject* culled = slopedTile();
    culled->kind = 2;
    appendSceneWorldObject(scene, culled);
    EXPECT_TRUE(run("BORDER SMOOTH"));
    for (int i = 0; i < culled->vertexCount; ++i) {
        const int c = i % 11, r = i / 11;
        const float y = float(c) / 10;
        // Columns (x x 511 / 10) and rows 0, 255, 511: edges within 4 cells.
        const bool edge = c == 0 || c == 10 || r != 1;
        EXPECT_NEAR(culled->vertices[i].pos.y, edge ? (8 + y) / 9 : y, 1e-5f) << i;
    }
    duzAzedovSelectionMode = 1;  // current object only
    const float before = culled->vertices[0].pos.y;
    EXPECT_TRUE(run("BORDER SMOOTH"));
    EXPECT_FLOAT_EQ(culled->vertices[0].pos.y, before);
}

// BORDER FIT: the one vertex on the +x border (height 1) and its four
// partners on the -x border (height 0) all take (2 x 1 + 4 x 0) / 6; the z
// borders' two vertices (height 0.5 each) average to themselves.
TEST_F(DuzAzedovDelegates, BorderFitAveragesAVertexWithItsFourPartners)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 7, 0);
    const Vector3 p[7] = {{10, 1, 5}, {0, 0, 0}, {0, 0, 3}, {0, 0, 6}, {0, 0, 9}, {5, 0.5f, -10}, {5, 0.5f, 20}};
    for (int i = 0; i < 7; ++i) o->vertices[i].pos = p[i];
    appendSceneWorldObject(scene, o);
    EXPECT_TRUE(run("BORDER FIT"));
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(o->vertices[i].pos.y, 1.0f / 3.0f, 1e-6f) << i;
    for (int i = 5; i < 7; ++i) EXPECT_FLOAT_EQ(o->vertices[i].pos.y, 0.5f) << i;
    EXPECT_FLOAT_EQ(o->vertices[0].pos.x, 10.0f);
}

// SELECT CONTOURS: a flat 2 x 2 grid (one region of 8 faces, vertices 0 to
// 8) and, apart, one triangle facing x (vertices 9 to 11). 4 x 1 < 8, so
// only the grid is a large flat area and only the triangle's vertices are
// marked; a flat square alone marks nothing.
TEST_F(DuzAzedovDelegates, SelectContoursMarksTheVerticesOutsideTheLargeFlatArea)
{
    std::vector<Vector3> points;
    for (int i = 0; i < 9; ++i) points.push_back({float(i % 3), 0, float(i / 3)});
    points.push_back({10, 0, 0});
    points.push_back({10, 1, 0});
    points.push_back({10, 0, 1});
    std::vector<std::vector<int>> faces;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            const int a = 3 * r + c;
            faces.push_back({a, a + 3, a + 1});
            faces.push_back({a + 1, a + 3, a + 4});
        }
    }
    faces.push_back({9, 10, 11});
    MeshObject* o = meshOf(points, faces);
    for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].mark = 1;
    appendSceneWorldObject(scene, o);
    EXPECT_TRUE(run("SELECT CONTOURS"));
    for (int i = 0; i < o->vertexCount; ++i) EXPECT_EQ(o->vertices[i].mark, i >= 9 ? 1 : 0) << i;

    resetScene();
    MeshObject* square = meshOf({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 3, 1}, {1, 3, 2}});
    appendSceneWorldObject(scene, square);
    EXPECT_TRUE(run("SELECT CONTOURS"));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(square->vertices[i].mark, 0) << i;
}

// The uvs of make_chart_fixtures.py for one of its cases.
std::vector<Vector2> chartCase(const std::string& name)
{
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/chart_relaxation.txt");
    std::string word;
    int count = 0;
    while (in >> word >> count) {
        std::vector<Vector2> uv(static_cast<size_t>(count));
        for (Vector2& t : uv) in >> t.x >> t.y;
        if (word == name) return uv;
    }
    return {};
}

// MAPCOORD SPHERE X and MAPCOORD ORGANIC X on a patch of two faces: the
// projection about x, the chart relaxation for ORGANIC, the fit over the
// unit square and the unused vertex dropped, as the reference script.
TEST_F(DuzAzedovDelegates, MapcoordProjectsAboutTheAxisAndRelaxesTheOrganicForm)
{
    for (const char* line : {"MAPCOORD SPHERE X", "MAPCOORD ORGANIC X"}) {
        resetScene();
        const bool organic = std::string(line) == "MAPCOORD ORGANIC X";
        std::vector<Vector3> points = {{2, 0.2f, 0.3f}, {2, 0.2f, 1}, {2, 1, 1}, {2, 1, 0.3f}};
        if (!organic) points.push_back({0, 5, 0});  // used by no face
        MeshObject* o = meshOf(points, {{0, 1, 2}, {0, 2, 3}});
        o->faces[0].select = 1;
        appendSceneWorldObject(scene, o);
        EXPECT_TRUE(run(line));
        const std::vector<Vector2> want = chartCase(organic ? "mapcoord_organic_x" : "mapcoord_sphere_x");
        ASSERT_EQ(static_cast<size_t>(o->vertexCount), want.size()) << line;
        for (int i = 0; i < o->vertexCount; ++i) {
            EXPECT_NEAR(o->vertices[i].uv.x, want[static_cast<size_t>(i)].x, 1e-4f) << line << " vertex " << i;
            EXPECT_NEAR(o->vertices[i].uv.y, want[static_cast<size_t>(i)].y, 1e-4f) << line << " vertex " << i;
        }
        for (int f = 0; f < o->faceCount; ++f) EXPECT_EQ(o->faces[f].select, 0) << line;
    }
}

// INSIDE REPLICATE and INSIDE REPLICATE ORIENTED put a copy of the
// replicate object on the marked strip (foot at x = 0 with v 0, tip at x = 3
// with v 1) and keep the unmarked face. By the texture axis the copy's
// origin sits on the foot's mean (0, 0, 0.5) with its y axis along +x, so
// its local (0, 1, 0) lands at (1, 0, 0.5); by the oriented box its origin
// sits on the strip's centre (1.5, 0, 0.5). The copies come after the
// unmarked faces, marked.
TEST_F(DuzAzedovDelegates, InsideReplicatePlacesTheCopyOnTheMarkedStrip)
{
    for (const char* line : {"INSIDE REPLICATE", "INSIDE REPLICATE ORIENTED"}) {
        resetScene();
        const bool oriented = std::string(line) == "INSIDE REPLICATE ORIENTED";
        MeshObject* o = meshOf({{0, 0, 0}, {0, 0, 1}, {3, 0, 0}, {3, 0, 1}, {10, 0, 0}, {11, 0, 0}, {10, 0, 1}},
                               {{0, 2, 1}, {1, 2, 3}, {4, 6, 5}});
        for (int i = 0; i < 4; ++i) o->vertices[i].uv = {0, i >= 2 ? 1.0f : 0.0f};
        o->vertices[4].uv = o->vertices[5].uv = o->vertices[6].uv = {0.5f, 0.5f};
        o->faces[0].select = o->faces[1].select = 1;
        appendSceneWorldObject(scene, o);
        replicateObject = meshOf({{0, 0, 0}, {0, 1, 0}, {0.1f, 0, 0}}, {{0, 1, 2}});
        EXPECT_TRUE(run(line));
        ASSERT_EQ(scene->worldObjects[0], o);
        ASSERT_EQ(o->faceCount, 2) << line;
        EXPECT_EQ(o->faces[0].select, 0);
        EXPECT_EQ(o->faces[1].select, 1);
        const Vector3 origin = o->vertices[o->faces[1].v[0]].pos;
        const Vector3 up = o->vertices[o->faces[1].v[1]].pos;
        const Vector3 side = o->vertices[o->faces[1].v[2]].pos;
        const Vector3 want = oriented ? Vector3{1.5f, 0, 0.5f} : Vector3{0, 0, 0.5f};
        EXPECT_NEAR(origin.x, want.x, 1e-4f) << line;
        EXPECT_NEAR(origin.y, want.y, 1e-4f) << line;
        EXPECT_NEAR(origin.z, want.z, 1e-4f) << line;
        Vector3 d = vec3Subtract(up, origin, nullptr);
        EXPECT_NEAR(vec3Length(&d), 1.0f, 1e-4f) << line;
        if (!oriented) {
            EXPECT_NEAR(up.x, 1.0f, 1e-4f) << line;
            EXPECT_NEAR(up.z, 0.5f, 1e-4f) << line;
        }
        Vector3 e = vec3Subtract(side, origin, nullptr);
        EXPECT_NEAR(vec3Length(&e), 0.1f, 1e-4f) << line;
        EXPECT_NEAR(vec3Dot(&d, &e), 0.0f, 1e-4f) << line;
        // The unmarked face comes through.
        EXPECT_FLOAT_EQ(o->vertices[o->faces[0].v[0]].pos.x, 10.0f);
    }
}

}  // namespace
