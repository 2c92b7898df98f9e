// The texture mapping rows and RANDOMIZE through the interpreter's chain.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/auto_planar_mapping.h"
#include "mesh/vertex_normals.h"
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

// A quad of two faces on four vertices with the given positions and uvs;
// faces (0, 1, 2) and (0, 2, 3).
MeshObject* quad(const Vector3 (&p)[4], const Vector2 (&uv)[4])
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 4, 2);
    for (int i = 0; i < 4; ++i) {
        o->vertices[i].pos = p[i];
        o->vertices[i].uv = uv[i];
    }
    const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int f = 0; f < 2; ++f) {
        for (int k = 0; k < 3; ++k) o->faces[f].v[k] = corners[f][k];
    }
    refreshFaceVertexPointers(o);
    computeVertexNormalsAllFaces(o);
    return o;
}

constexpr Vector3 kFlat[4] = {{0, 0, 0}, {2, 0, 0}, {2, 0, 1}, {0, 0, 1}};
constexpr Vector2 kUv[4] = {{0.1f, 0.2f}, {0.6f, 0.3f}, {0.5f, 0.9f}, {0.2f, 0.7f}};

// The uv edits work in the box of the edited vertices' uvs; for the quad's
// uvs (with or without the fourth vertex) that box is u 0.1..0.6, v 0.2..0.9.
Vector2 inBox(Vector2 uv, Vector2 (*turn)(float s, float t))
{
    const float s = (uv.x - 0.1f) / 0.5f, t = (uv.y - 0.2f) / 0.7f;
    const Vector2 st = turn(s, t);
    return {0.1f + st.x * 0.5f, 0.2f + st.y * 0.7f};
}

// A turn by the angle about the box centre, shrunk by 1/sqrt(2).
Vector2 turned45(Vector2 uv, float degrees)
{
    const float c = std::cos(degrees * 3.14159265f / 180.0f), s = std::sin(degrees * 3.14159265f / 180.0f);
    const float a = (uv.x - 0.35f) / 0.5f, b = (uv.y - 0.55f) / 0.7f;
    return {0.35f + 0.5f * (a * c + b * s) / std::sqrt(2.0f), 0.55f + 0.7f * (b * c - a * s) / std::sqrt(2.0f)};
}

// Every uv-editing row on the quad: each edited vertex's (u, v) becomes the
// row's function of it. With face 0 marked only its three vertices are
// edited and the fourth keeps its uv.
TEST_F(DuzAzedovMapping, UvEditRowsMoveTheEditedCoordinatesAsTheirFormulas)
{
    struct Row {
        const char* line;
        std::function<Vector2(Vector2)> uv;
    };
    const Row rows[] = {
        {"MAPPER INVERTX",
         [](Vector2 t) {
             return Vector2{1 - t.x, t.y};
         }},
        {"MAPPER INVERTY",
         [](Vector2 t) {
             return Vector2{t.x, 1 - t.y};
         }},
        {"MAPPER INVERTLOCALX",
         [](Vector2 t) {
             return Vector2{0.6f - t.x, t.y};
         }},
        {"MAPPER INVERTLOCALY",
         [](Vector2 t) {
             return Vector2{t.x, 0.9f - t.y};
         }},
        {"MAPPER ROTATELEFT90",
         [](Vector2 t) {
             return Vector2{t.y, 1 - t.x};
         }},
        {"MAPPER ROTATERIGHT90",
         [](Vector2 t) {
             return Vector2{1 - t.y, t.x};
         }},
        {"MAPPER ROTATELOCALLEFT90",
         [](Vector2 t) { return inBox(t, [](float s, float u) {
                             return Vector2{u, 1 - s};
                         }); }},
        {"MAPPER ROTATELOCALRIGHT90",
         [](Vector2 t) { return inBox(t, [](float s, float u) {
                             return Vector2{1 - u, s};
                         }); }},
        {"MAPPER ROTATELOCALLEFT45", [](Vector2 t) { return turned45(t, 45); }},
        {"MAPPER ROTATELOCALRIGHT45", [](Vector2 t) { return turned45(t, -45); }},
        {"MAPPER SCALE4",
         [](Vector2 t) {
             return Vector2{4 * t.x, 4 * t.y};
         }},
        {"MAPPER SCALE8",
         [](Vector2 t) {
             return Vector2{8 * t.x, 8 * t.y};
         }},
        {"MAPPER SCALEDIV2",
         [](Vector2 t) {
             return Vector2{0.5f * t.x, 0.5f * t.y};
         }},
        {"MAPPER SCALEYDIV2",
         [](Vector2 t) {
             return Vector2{t.x, 0.5f * t.y};
         }},
        {"MAPPER SCALEYDIV2ANDHALF",
         [](Vector2 t) {
             return Vector2{t.x, 0.5f * t.y + 0.5f};
         }},
        {"MAPPER SCALEY2",
         [](Vector2 t) {
             return Vector2{t.x, 2 * t.y};
         }},
    };
    for (const Row& row : rows) {
        for (bool marked : {false, true}) {
            resetScene();
            MeshObject* o = quad(kFlat, kUv);
            appendSceneWorldObject(scene, o);
            o->faces[0].select = marked ? 1 : 0;
            EXPECT_TRUE(run(row.line)) << row.line;
            for (int i = 0; i < 4; ++i) {
                const Vector2 want = (marked && i == 3) ? kUv[i] : row.uv(kUv[i]);
                EXPECT_NEAR(o->vertices[i].uv.x, want.x, 1e-5f) << row.line << " marked " << marked << " vertex " << i;
                EXPECT_NEAR(o->vertices[i].uv.y, want.y, 1e-5f) << row.line << " marked " << marked << " vertex " << i;
            }
        }
    }
}

// The projections on a bent quad of four vertices: (0, 0, 2), (2, 0, 0),
// (0, 2, 0) and (-1, 1, 1), faces (0, 1, 2) and (0, 2, 3).
// SPHERICAL: u from the longitude about y (z axis 0, x axis 0.25, the pole
// (0, 2, 0) on no side: 0.75; (-1, 1, 1) 7/8), v from the latitude; the
// second face straddles the seam (7/8 with 0), so vertex 0 takes 1 from it,
// the last face to write it. CYLINDRICAL: the same angles, v the height over
// the y range 0..2. CYLINDRICALORTHO: the x extent (3) is the longest, so
// the angle is taken from (z, y) and v is (x + 1) / 3.
TEST_F(DuzAzedovMapping, ProjectionRowsOnABentQuad)
{
    const Vector3 bent[4] = {{0, 0, 2}, {2, 0, 0}, {0, 2, 0}, {-1, 1, 1}};
    const Vector2 zero[4] = {};
    const float up = 0.5f + std::asin(1 / std::sqrt(3.0f)) / 3.14159265f;  // latitude of (-1, 1, 1)
    struct Row {
        const char* line;
        Vector2 uv[4];
    };
    const Row rows[] = {
        {"MAPPER SPHERICAL", {{1, 0.5f}, {0.25f, 0.5f}, {0.75f, 1}, {0.875f, up}}},
        {"MAPPER CYLINDRICAL", {{1, 0}, {0.25f, 0}, {0.75f, 1}, {0.875f, 0.5f}}},
        {"MAPPER CYLINDRICALORTHO", {{0.25f, 1 / 3.0f}, {0.75f, 1}, {0, 1 / 3.0f}, {0.125f, 0}}},
    };
    for (const Row& row : rows) {
        resetScene();
        MeshObject* o = quad(bent, zero);
        appendSceneWorldObject(scene, o);
        EXPECT_TRUE(run(row.line)) << row.line;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(o->vertices[i].uv.x, row.uv[i].x, 1e-5f) << row.line << " vertex " << i;
            EXPECT_NEAR(o->vertices[i].uv.y, row.uv[i].y, 1e-5f) << row.line << " vertex " << i;
        }
        for (int f = 0; f < 2; ++f) EXPECT_EQ(o->faces[f].tag, 0) << row.line;
    }
}

// MAPPER PLANAR on the flat quad (0, 0, 0), (2, 0, 0), (2, 0, 1), (0, 0, 1):
// one coplanar group facing +y whose boundary runs 0-1, 1-2, 2-3, 3-0. The
// first edge supports it: U = (-1, 0, 0) from vertex 1, V = n x U = (0, 0, 1),
// extents 2 and 1, so the uvs are (1, 0), (0, 0), (0, 1), (1, 1) before the
// final v flip.
TEST_F(DuzAzedovMapping, PlanarMapsTheFlatQuadFromItsFirstSupportingEdge)
{
    MeshObject* o = quad(kFlat, kUv);
    appendSceneWorldObject(scene, o);
    EXPECT_TRUE(run("MAPPER PLANAR"));
    const Vector2 want[4] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(o->vertices[i].uv.x, want[i].x, 1e-6f) << i;
        EXPECT_NEAR(o->vertices[i].uv.y, want[i].y, 1e-6f) << i;
    }
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(o->faces[f].tag, 0);
        EXPECT_EQ(o->faces[f].select, 0);
    }
}

// RANDOMIZE2 and RANDOMIZE4 on a box of extents 2, 4 and 8 built of 24
// vertices (three copies at each corner): amplitude
// (2 x 2 + 8) / 3 x 0.05 x factor. Vertex j draws the j-th number r_j of the
// rewound table; the first vertex of each corner moves its three copies by
// its own normal times (r_j mod 10000) / 10000 x amplitude, the later copies
// draw and move nothing.
TEST_F(DuzAzedovMapping, RandomizeTwoAndFourMoveEachCornerByItsFirstVertexsDraw)
{
    for (float factor : {2.0f, 4.0f}) {
        resetScene();
        MeshObject* a = newMeshObject();
        buildCubeMeshOutward(a, 2, 4, 8);
        ASSERT_EQ(a->vertexCount, 24);
        appendSceneWorldObject(scene, a);
        MeshObject* before = MeshObject_duplicate(a);
        resetTableRandom();
        std::vector<int32_t> draws;
        for (int j = 0; j < a->vertexCount; ++j) draws.push_back(nextTableRandom());
        nextTableRandom();  // the command rewinds the table first
        EXPECT_TRUE(run(factor == 2.0f ? "RANDOMIZE2" : "RANDOMIZE4"));
        const float amplitude = (2 * 2.0f + 8.0f) / 3.0f * 0.05f * factor;
        for (int k = 0; k < a->vertexCount; ++k) {
            const Vector3 p = before->vertices[k].pos;
            int first = 0;
            for (;; ++first) {
                Vector3 d = vec3Subtract(before->vertices[first].pos, p, nullptr);
                if (vec3Length(&d) < 1e-6f) break;
            }
            const float e = static_cast<float>(draws[first] % 10000) / 10000.0f * amplitude;
            const Vector3 n = before->vertices[first].normal;
            const Vector3 want = {p.x + n.x * e, p.y + n.y * e, p.z + n.z * e};
            EXPECT_NEAR(a->vertices[k].pos.x, want.x, 1e-5f) << factor << " vertex " << k;
            EXPECT_NEAR(a->vertices[k].pos.y, want.y, 1e-5f) << factor << " vertex " << k;
            EXPECT_NEAR(a->vertices[k].pos.z, want.z, 1e-5f) << factor << " vertex " << k;
        }
        deleteMeshObject(before);
    }
}

// MAPPER AUTOMATIC maps as MAPPER THIS (the up-facing triangle along
// elevation index 30) but ends the line.
TEST_F(DuzAzedovMapping, AutomaticMapsAsThisAndEndsTheLine)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 3, 1);
    o->vertices[0].pos = {0, 1, 0};
    o->vertices[1].pos = {1, 1, 0};
    o->vertices[2].pos = {0, 1, 1};
    for (int k = 0; k < 3; ++k) o->faces[0].v[k] = k;
    refreshFaceVertexPointers(o);
    o->faces[0].normal = {0, 1, 0};
    appendSceneWorldObject(scene, o);
    EXPECT_TRUE(run("MAPPER AUTOMATIC"));
    EXPECT_GE(takenDirection(o, 30), 0);
    // In selection mode with the added table active: nothing.
    zeroUv(o);
    duzAzedovSelectionMode = 1;
    duzAzedovSelectionFlags[0] = 1;
    duzAzedovAddedMode = 1;
    EXPECT_TRUE(run("MAPPER AUTOMATIC"));
    EXPECT_FALSE(uvChanged(o));
}

// The uvs of make_chart_fixtures.py for one of its cases.
std::vector<Vector2> chartCase(const std::string& name)
{
    std::istringstream in(readFile(std::string(KRU_TEST_DATA_DIR) + "/chart_relaxation.txt"));
    std::string word;
    int count = 0;
    while (in >> word >> count) {
        std::vector<Vector2> uv(static_cast<size_t>(count));
        for (Vector2& t : uv) in >> t.x >> t.y;
        if (word == name) return uv;
    }
    return {};
}

void expectUvs(const MeshObject* o, const std::vector<Vector2>& want, const char* what)
{
    ASSERT_EQ(static_cast<size_t>(o->vertexCount), want.size()) << what;
    for (int i = 0; i < o->vertexCount; ++i) {
        EXPECT_NEAR(o->vertices[i].uv.x, want[i].x, 1e-4f) << what << " vertex " << i;
        EXPECT_NEAR(o->vertices[i].uv.y, want[i].y, 1e-4f) << what << " vertex " << i;
    }
}

// MAPPER PARADIZE relaxes the quad's uvs as one chart and centres them on
// their mean; MAPPER PARADIZE HEAVENLY relaxes each connected group alone and
// fits it into its grid cell: the quad (one group) over the whole unit
// square, three separate triangles into three cells of a 2 x 2 grid.
TEST_F(DuzAzedovMapping, ParadizeRowsRelaxTheChartAsTheReferenceScript)
{
    MeshObject* o = quad(kFlat, kUv);
    appendSceneWorldObject(scene, o);
    EXPECT_TRUE(run("MAPPER PARADIZE"));
    expectUvs(o, chartCase("paradize_quad"), "PARADIZE");
    for (int f = 0; f < 2; ++f) EXPECT_EQ(o->faces[f].tag, 0);

    for (int i = 0; i < 4; ++i) o->vertices[i].uv = kUv[i];
    o->faces[1].select = 1;  // cleared first
    EXPECT_TRUE(run("MAPPER PARADIZE HEAVENLY"));
    expectUvs(o, chartCase("heavenly_quad"), "HEAVENLY on the quad");
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(o->faces[f].tag, 1);
        EXPECT_EQ(o->faces[f].select, 0);
    }

    resetScene();
    MeshObject* three = newMeshObject();
    MeshObject_allocate(three, 9, 3);
    const Vector2 uv[9] = {{0, 0},       {1, 0},       {0, 1},       {0.2f, 0.1f}, {0.3f, 0.5f},
                           {0.9f, 0.4f}, {0.5f, 0.5f}, {0.7f, 0.6f}, {0.4f, 0.8f}};
    for (int i = 0; i < 9; ++i) {
        three->vertices[i].pos = {float(i % 3) + 4.0f * float(i / 3), 0, float(i % 3 == 2)};
        three->vertices[i].uv = uv[i];
        three->faces[i / 3].v[i % 3] = i;
    }
    refreshFaceVertexPointers(three);
    appendSceneWorldObject(scene, three);
    EXPECT_TRUE(run("MAPPER PARADIZE HEAVENLY"));
    expectUvs(three, chartCase("heavenly_three"), "HEAVENLY on three triangles");
    for (int f = 0; f < 3; ++f) EXPECT_EQ(three->faces[f].tag, f + 1);
}

}  // namespace
