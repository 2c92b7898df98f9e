// The coplanar re-meshers: REMESH keeps collinear boundary points, the tag
// re-mesher removes them and keeps tags apart; cubes, a ring with its hole,
// a 300-edge disc, a failing triangulation, and the unwelded cube of 2 x 2
// quads per side coming back as a closed 12-face cube.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "mesh/coplanar_remesh.h"
#include "mesh/face_normals.h"
#include "mesh/face_tagging.h"
#include "mesh/mesh_sort.h"
#include "mesh/mesh_weld.h"
#include "mesh/sphere_primitives.h"
#include "mesh/vertex_weld.h"
#include "tests/mesh/mesh_fixtures.h"
#include "tests/mesh/mesh_geometry_checks.h"

using meshtest::makeObject;
using meshtest::ObjectPtr;
using meshtest::Tri;

namespace {

ObjectPtr withNormals(ObjectPtr o)
{
    for (int f = 0; f < o->faceCount; ++f) computeFaceLocalNormal(&o->faces[f], o.get());
    return o;
}

// The tags the plain fills leave, seeded in face order as the re-mesh seeds
// (a face with a normal and no tag yet starts the next region).
void tagByPlainFills(MeshObject* o)
{
    for (int k = 1;; ++k) {
        int seed = -1;
        for (int i = 0; i < o->faceCount && seed < 0; ++i) {
            const Vector3& n = o->faces[i].normal;
            if (o->faces[i].tag == 0 && n.x * n.x + n.y * n.y + n.z * n.z > 0.25f) seed = i;
        }
        if (seed < 0) break;
        tagCoplanarFaces(o, seed, seed, k);
        o->faces[seed].tag = k;
    }
}

// REMESH over the faces beside the same faces tagged by the plain fills:
// the region numbers REMESH leaves in the tags must be the fills'.
struct RegionRun {
    ObjectPtr remeshed, expected;
};
RegionRun remeshBesidePlainFills(const std::vector<Vector3>& p, const std::vector<Tri>& f)
{
    ObjectPtr o = withNormals(makeObject(p, f));
    RegionRun run{nullptr, withNormals(makeObject(p, f))};
    tagByPlainFills(run.expected.get());
    run.remeshed.reset(remeshCoplanarFaces(o.get()));
    int firstDiffering = -1;
    for (int i = 0; i < o->faceCount && firstDiffering < 0; ++i)
        if (o->faces[i].tag != run.expected->faces[i].tag) firstDiffering = i;
    EXPECT_EQ(firstDiffering, -1) << "the first face whose region is not the fills'";
    return run;
}

uint32_t nextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

double area(const MeshObject* o)
{
    double sum = 0.0;
    for (int f = 0; f < o->faceCount; ++f) {
        const Vector3 &a = o->vertices[o->faces[f].v[0]].pos, &b = o->vertices[o->faces[f].v[1]].pos,
                      &c = o->vertices[o->faces[f].v[2]].pos;
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
        sum += std::sqrt(x * x + y * y + z * z) / 2.0;
    }
    return sum;
}

// Faces whose winding normal points against n.
int facesAgainst(const MeshObject* o, const Vector3& n)
{
    int wrong = 0;
    for (int f = 0; f < o->faceCount; ++f) {
        const Vector3 &a = o->vertices[o->faces[f].v[0]].pos, &b = o->vertices[o->faces[f].v[1]].pos,
                      &c = o->vertices[o->faces[f].v[2]].pos;
        const Vector3 u{c.x - a.x, c.y - a.y, c.z - a.z}, v{b.x - a.x, b.y - a.y, b.z - a.z};
        const Vector3 w{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        if (w.x * n.x + w.y * n.y + w.z * n.z < -1e-9f) ++wrong;
    }
    return wrong;
}

// A 3 x 3 grid of unit squares in the plane y = 0 without the squares
// whose lowest corner (x, z) = (j, i) the test names.
ObjectPtr gridOfSquaresWithout(bool (*left)(int i, int j))
{
    std::vector<Vector3> p;
    for (int i = 0; i <= 3; ++i)
        for (int j = 0; j <= 3; ++j) p.push_back({float(j), 0.0f, float(i)});
    std::vector<Tri> f;
    auto v = [](int i, int j) { return j + i * 4; };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            if (left(i, j)) continue;
            f.push_back({v(i, j), v(i, j + 1), v(i + 1, j + 1)});
            f.push_back({v(i, j), v(i + 1, j + 1), v(i + 1, j)});
        }
    return withNormals(makeObject(p, f));
}

// The grid without the centre square (a planar ring).
ObjectPtr ring()
{
    return gridOfSquaresWithout([](int i, int j) { return i == 1 && j == 1; });
}

// A disc of n rim edges around a centre vertex, normal +y.
ObjectPtr disc(int n)
{
    std::vector<Vector3> p{{0, 0, 0}};
    for (int i = 0; i < n; ++i) {
        const float a = 6.2831853f * i / n;
        p.push_back({std::cos(a), 0.0f, std::sin(a)});
    }
    std::vector<Tri> f;
    for (int i = 0; i < n; ++i) f.push_back({0, 1 + i, 1 + (i + 1) % n});
    return withNormals(makeObject(p, f));
}

// The cube [-1, 1]^3 with each side cut into 2 x 2 quads that own their
// vertices: 48 faces on 96 vertices.
ObjectPtr unweldedQuadCube()
{
    ObjectPtr shared = meshtest::cube8();
    std::vector<Vector3> p;
    std::vector<Tri> f;
    for (int s = 0; s < 6; ++s) {
        const MeshFace &f0 = shared->faces[2 * s], &f1 = shared->faces[2 * s + 1];
        const Vector3 q[4] = {shared->vertices[f0.v[0]].pos, shared->vertices[f0.v[1]].pos,
                              shared->vertices[f0.v[2]].pos, shared->vertices[f1.v[2]].pos};
        auto at = [&](float u, float v) {
            Vector3 r;
            r.x = (1 - u) * (1 - v) * q[0].x + u * (1 - v) * q[1].x + u * v * q[2].x + (1 - u) * v * q[3].x;
            r.y = (1 - u) * (1 - v) * q[0].y + u * (1 - v) * q[1].y + u * v * q[2].y + (1 - u) * v * q[3].y;
            r.z = (1 - u) * (1 - v) * q[0].z + u * (1 - v) * q[1].z + u * v * q[2].z + (1 - u) * v * q[3].z;
            return r;
        };
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const int b = static_cast<int>(p.size());
                const float u0 = 0.5f * i, u1 = 0.5f * (i + 1), v0 = 0.5f * j, v1 = 0.5f * (j + 1);
                p.push_back(at(u0, v0));
                p.push_back(at(u1, v0));
                p.push_back(at(u1, v1));
                p.push_back(at(u0, v1));
                f.push_back({b, b + 1, b + 2});
                f.push_back({b, b + 2, b + 3});
            }
    }
    return withNormals(makeObject(p, f));
}

TEST(Remesh, AFlatGridKeepsItsCollinearBoundaryPoints)
{
    ObjectPtr grid = withNormals(meshtest::flatGrid(2));
    grid->faces[3].tag = 7;
    grid->faces[0].texture = 6;
    grid->position = {1, 2, 3};
    ObjectPtr r(remeshCoplanarFaces(grid.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 6);
    EXPECT_EQ(r->vertexCount, 8);  // the centre vertex is gone
    EXPECT_NEAR(area(r.get()), 4.0, 1e-5);
    EXPECT_EQ(facesAgainst(r.get(), {0, 1, 0}), 0);
    for (int f = 0; f < r->faceCount; ++f) {
        EXPECT_EQ(r->faces[f].tag, 0);
        EXPECT_EQ(r->faces[f].texture, 6);  // the seed's
    }
    EXPECT_FLOAT_EQ(r->position.z, 3.0f);
    EXPECT_EQ(grid->faces[3].tag, 1);  // the source's tags hold region numbers
}

// A region of two faces comes out as its one contour of four points: the
// edges left when each face's edges are toggled in turn (a reversed live edge
// removed, any other appended), walked from the first edge left along the
// edge leaving each point. Every way of splitting a square, each face's
// corners starting at each of its three.
TEST(Remesh, ATwoFaceRegionIsWalkedFromItsFirstBoundaryEdge)
{
    const std::vector<Vector3> square = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
    const Tri splits[][2] = {
        {{0, 1, 2}, {0, 2, 3}}, {{0, 2, 3}, {0, 1, 2}}, {{0, 1, 3}, {1, 2, 3}}, {{1, 2, 3}, {0, 1, 3}}};
    for (const auto& split : splits)
        for (int rf = 0; rf < 3; ++rf)
            for (int rg = 0; rg < 3; ++rg) {
                const auto turned = [](const Tri& t, int r) {
                    const int c[3] = {t.a, t.b, t.c};
                    return Tri{c[r % 3], c[(r + 1) % 3], c[(r + 2) % 3]};
                };
                const Tri f = turned(split[0], rf), g = turned(split[1], rg);
                struct Edge {
                    int a, b;
                    bool live;
                };
                std::vector<Edge> edges;
                for (const Tri& t : {f, g}) {
                    const int c[3] = {t.a, t.b, t.c};
                    for (int k = 0; k < 3; ++k) {
                        const int a = c[k], b = c[(k + 1) % 3];
                        auto back = std::find_if(edges.begin(), edges.end(),
                                                 [&](const Edge& e) { return e.live && e.a == b && e.b == a; });
                        if (back != edges.end()) back->live = false;
                        else edges.push_back({a, b, true});
                    }
                }
                std::vector<int> walk;
                const auto first = std::find_if(edges.begin(), edges.end(), [](const Edge& e) { return e.live; });
                ASSERT_NE(first, edges.end());
                for (int at = first->a; walk.size() < 5;) {
                    walk.push_back(at);
                    at =
                        std::find_if(edges.begin(), edges.end(), [&](const Edge& e) { return e.live && e.a == at; })->b;
                    if (at == first->a) break;
                }
                ASSERT_EQ(walk.size(), 4u);

                ObjectPtr o = withNormals(makeObject(square, {f, g}));
                ObjectPtr r(remeshCoplanarFaces(o.get()));
                ASSERT_TRUE(r);
                ASSERT_EQ(r->vertexCount, 4);
                EXPECT_EQ(r->faceCount, 2);
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(
                        std::memcmp(&r->vertices[k].pos, &square[static_cast<std::size_t>(walk[k])], sizeof(Vector3)),
                        0)
                        << "faces starting at " << rf << ", " << rg << ": point " << k;
                EXPECT_NEAR(area(r.get()), 1.0, 1e-6);
                EXPECT_EQ(facesAgainst(r.get(), o->faces[0].normal), 0);  // wound as the source
            }
}

// A region's boundary is gathered by a scan while it is small and through
// per-edge lists once it grows: both give the same two triangles.
TEST(RemeshByTag, SmallAndLargeFlatGridsGiveTheirTwoCorners)
{
    for (int n : {2, 4, 12, 30}) {
        ObjectPtr grid = withNormals(meshtest::flatGrid(n));
        ObjectPtr r(remeshCoplanarByTag(grid.get(), 1, 0));
        ASSERT_TRUE(r) << n;
        EXPECT_EQ(r->faceCount, 2) << n;
        EXPECT_EQ(r->vertexCount, 4) << n;
        EXPECT_NEAR(area(r.get()), double(n) * n, 1e-3) << n;
        EXPECT_EQ(facesAgainst(r.get(), {0, 1, 0}), 0) << n;
    }
}

TEST(RemeshByTag, AFlatGridLosesItsCollinearPoints)
{
    ObjectPtr grid = withNormals(meshtest::flatGrid(2));
    ObjectPtr r(remeshCoplanarByTag(grid.get(), 1, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 2);
    EXPECT_EQ(r->vertexCount, 4);
    EXPECT_NEAR(area(r.get()), 4.0, 1e-5);
    EXPECT_EQ(facesAgainst(r.get(), {0, 1, 0}), 0);
    EXPECT_NEAR(r->vertices[0].normal.y, 1.0f, 1e-5f);
}

TEST(Remesh, ACubeStaysTwelveFacesBothWays)
{
    ObjectPtr cube = withNormals(meshtest::cube8());
    ObjectPtr r(remeshCoplanarFaces(cube.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 12);
    EXPECT_NEAR(area(r.get()), 24.0, 1e-4);
    ObjectPtr cube2 = withNormals(meshtest::cube8());
    ObjectPtr t(remeshCoplanarByTag(cube2.get(), 1, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->faceCount, 12);
    EXPECT_TRUE(meshtest::isClosedByPosition(t.get()));
}

TEST(Remesh, ARingKeepsItsHole)
{
    for (int byTag = 0; byTag < 2; ++byTag) {
        ObjectPtr o = ring();
        ObjectPtr r(byTag ? remeshCoplanarByTag(o.get(), 1, 0) : remeshCoplanarFaces(o.get()));
        ASSERT_TRUE(r);
        EXPECT_NEAR(area(r.get()), 8.0, 1e-4) << byTag;  // the centre square stays open
        EXPECT_EQ(facesAgainst(r.get(), {0, 1, 0}), 0);
        EXPECT_EQ(r->faceCount, byTag ? 8 : 16) << byTag;
    }
}

// The ring without its corner square at (2, 2) - (3, 3): the hole and the
// notch meet at vertex (2, 2), where two free boundary edges leave. The
// walk there takes the smallest clockwise turn, which goes on around the
// hole: one contour passes (2, 2) twice, and its triangulation names that
// point twice in two faces of no area (the first free edge instead would
// close the outline and the hole apart: eight faces). Seven squares come
// out, no triangle over the hole or the notch.
TEST(RemeshByTag, ABoundaryThroughOneVertexTwiceTakesTheSmallestClockwiseTurn)
{
    auto left = [](int i, int j) { return (i == 1 && j == 1) || (i == 2 && j == 2); };
    ObjectPtr o = gridOfSquaresWithout(left);
    ObjectPtr r(remeshCoplanarByTag(o.get(), 1, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->vertexCount, 9);
    EXPECT_EQ(r->faceCount, 10);
    EXPECT_NEAR(area(r.get()), 7.0, 1e-4);
    EXPECT_EQ(facesAgainst(r.get(), {0, 1, 0}), 0);
    int twice = 0;
    for (int k = 0; k < r->faceCount; ++k) {
        const int32_t* c = r->faces[k].v;
        if (c[0] == c[1] || c[1] == c[2] || c[2] == c[0]) {
            ++twice;
            const Vector3& at = r->vertices[c[1] == c[2] ? c[1] : c[0]].pos;
            EXPECT_TRUE(at.x == 2.0f && at.z == 2.0f) << "face " << k;
            continue;
        }
        const float x = (r->vertices[c[0]].pos.x + r->vertices[c[1]].pos.x + r->vertices[c[2]].pos.x) / 3.0f;
        const float z = (r->vertices[c[0]].pos.z + r->vertices[c[1]].pos.z + r->vertices[c[2]].pos.z) / 3.0f;
        EXPECT_FALSE(left(int(std::floor(z)), int(std::floor(x)))) << "triangle " << k << " at " << x << ", " << z;
    }
    EXPECT_EQ(twice, 2);
}

TEST(RemeshByTag, TagsStayApartAndOtherTagsAreLeftOut)
{
    ObjectPtr grid = withNormals(meshtest::flatGrid(2));
    for (int f = 0; f < grid->faceCount; ++f) grid->faces[f].tag = (f % 4) < 2 ? 0 : 1;  // x < 1 and x > 1
    grid->faces[0].aux = 44;
    ObjectPtr both(remeshCoplanarByTag(grid.get(), 2, 0));
    ASSERT_TRUE(both);
    ASSERT_EQ(both->faceCount, 4);
    std::multiset<int> tags;
    for (int f = 0; f < 4; ++f) tags.insert(both->faces[f].tag);
    EXPECT_EQ(tags.count(0), 2u);
    EXPECT_EQ(tags.count(1), 2u);
    EXPECT_EQ(both->faces[0].aux, 44);  // the seed's face word
    EXPECT_NEAR(area(both.get()), 4.0, 1e-5);
    ObjectPtr one(remeshCoplanarByTag(grid.get(), 1, 0));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->faceCount, 2);
    EXPECT_NEAR(area(one.get()), 2.0, 1e-5);
}

TEST(RemeshByTag, SecondUvModeKeepsTheSecondPair)
{
    ObjectPtr grid = withNormals(meshtest::flatGrid(1));
    for (int i = 0; i < grid->vertexCount; ++i) {
        grid->vertices[i].uv2 = {0.25f, 0.75f};
        grid->vertices[i].colour[0] = 0.5f;
    }
    ObjectPtr r(remeshCoplanarByTag(grid.get(), 1, 1));
    ASSERT_TRUE(r);
    ASSERT_GT(r->vertexCount, 0);
    EXPECT_FLOAT_EQ(r->vertices[0].uv2.y, 0.75f);
    EXPECT_FLOAT_EQ(r->vertices[0].colour[0], 0.0f);
    ObjectPtr c(remeshCoplanarByTag(grid.get(), 1, 0));
    EXPECT_FLOAT_EQ(c->vertices[0].colour[0], 0.5f);
}

// A result vertex is its source's position, world position, uv, uv2 and
// (without secondUvMode) colour, its summed normal, and zero in every other
// byte, whatever the source held in its other fields and its padding.
TEST(RemeshByTag, ResultVerticesCarryOnlyTheirSourcesKeptFields)
{
    for (int secondUvMode = 0; secondUvMode < 2; ++secondUvMode) {
        SCOPED_TRACE(secondUvMode);
        ObjectPtr grid = withNormals(meshtest::flatGrid(3));
        for (int i = 0; i < grid->vertexCount; ++i) {
            MeshVertex& v = grid->vertices[i];
            const Vector3 pos = v.pos;
            std::memset(static_cast<void*>(&v), 0x5A, sizeof v);  // every byte, padding too
            v.pos = pos;
            v.world = {pos.x + 10.0f, pos.y, pos.z - 3.0f};
            v.uv = {0.125f * static_cast<float>(i), 0.5f};
            v.uv2 = {0.25f, 0.0625f * static_cast<float>(i)};
            for (int k = 0; k < 4; ++k) v.colour[k] = 0.1f * static_cast<float>(k + 1);
            v.normal = {3.0f, -2.0f, 7.0f};
            v.flag = 9;
            v.mark = -4;
            v.work = 17;
        }
        ObjectPtr r(remeshCoplanarByTag(grid.get(), 1, secondUvMode));
        ASSERT_TRUE(r);
        ASSERT_GT(r->vertexCount, 0);
        for (int i = 0; i < r->vertexCount; ++i) {
            const MeshVertex& got = r->vertices[i];
            const MeshVertex* from = nullptr;
            for (int j = 0; j < grid->vertexCount && !from; ++j)
                if (std::memcmp(&grid->vertices[j].pos, &got.pos, sizeof got.pos) == 0) from = &grid->vertices[j];
            ASSERT_NE(from, nullptr) << i;
            MeshVertex expected;
            std::memset(static_cast<void*>(&expected), 0, sizeof expected);
            expected.pos = from->pos;
            expected.world = from->world;
            expected.uv = from->uv;
            expected.uv2 = from->uv2;
            if (!secondUvMode)
                for (int k = 0; k < 4; ++k) expected.colour[k] = from->colour[k];
            expected.normal = got.normal;  // summed from the faces, checked below
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << i;
            const Vector3& n = r->faces[0].normal;  // the flat grid's one normal
            EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
            EXPECT_NEAR(got.normal.x, n.x, 1e-6f) << i;
            EXPECT_NEAR(got.normal.y, n.y, 1e-6f) << i;
            EXPECT_NEAR(got.normal.z, n.z, 1e-6f) << i;
        }
    }
}

TEST(Remesh, A300EdgeDiscBecomesAValidFanOfItsBoundary)
{
    // Its boundary walk is longer than 250 edges: it must close in one contour.
    for (int byTag = 0; byTag < 2; ++byTag) {
        ObjectPtr o = disc(300);
        const double expected = area(o.get());
        ObjectPtr r(byTag ? remeshCoplanarByTag(o.get(), 1, 0) : remeshCoplanarFaces(o.get()));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->faceCount, 298) << byTag;
        EXPECT_EQ(r->vertexCount, 300);
        EXPECT_NEAR(area(r.get()), expected, 1e-4);
        EXPECT_EQ(facesAgainst(r.get(), {0, 1, 0}), 0);
    }
}

TEST(RemeshByTag, AFailedTriangulationGivesNullAndKeepsTheGeometry)
{
    // Face normals that disagree with the winding: the contours run the wrong
    // way about the region normal and the fan comes out wrongly wound.
    ObjectPtr o = disc(12);
    for (int f = 0; f < o->faceCount; ++f) o->faces[f].normal = {0, -1, 0};
    std::vector<Vector3> before;
    for (int i = 0; i < o->vertexCount; ++i) before.push_back(o->vertices[i].pos);
    EXPECT_EQ(remeshCoplanarByTag(o.get(), 1, 0), nullptr);
    for (int i = 0; i < o->vertexCount; ++i) EXPECT_FLOAT_EQ(o->vertices[i].pos.x, before[i].x);
    EXPECT_EQ(o->faceCount, 12);
}

TEST(Remesh, RegionsAreTheFillsOfTheCoplanarTagFromEachSeed)
{
    // Terraced tiles of 32 and 600 faces (below and above the fills' scan
    // limit): the region numbers REMESH leaves in the tags are those of the
    // plain fills, also with faces on an edge already held by two (a fin
    // each way, a face repeated and one reversed), with and without a face
    // naming a vertex twice (no normal: any fill reaching it enters it).
    struct Case {
        int n;
        bool extraFaces, twiceNamed;
    } cases[] = {{15, false, false}, {15, true, true}, {15, true, false},
                 {4, false, false},  {4, true, true},  {4, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n * 100 + c.extraFaces * 10 + c.twiceNamed);
        const int n = c.n;
        std::vector<Vector3> p;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j)
                p.push_back({float(j), std::floor(2.0f * std::sin(i * 0.5f + j * 0.3f)), float(i)});
        std::vector<Tri> f;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const int a = i * (n + 1) + j;
                f.push_back({a, a + 1, a + n + 2});
                f.push_back({a, a + n + 2, a + n + 1});
            }
        if (c.extraFaces) {
            const int top = static_cast<int>(p.size());
            p.push_back({0.5f, 5.0f, 0.5f});
            f.push_back({0, n + 2, top});  // on the first face's edge 0 - (n + 2)
            f.push_back({n + 2, 0, top});
            const Tri repeated = f[3], reversed = {f[5].b, f[5].a, f[5].c};
            f.push_back(repeated);
            f.push_back(reversed);
            if (c.twiceNamed) f.push_back({1, 1, n + 3});
        }
        const RegionRun run = remeshBesidePlainFills(p, f);
        ASSERT_TRUE(run.remeshed);
        if (!c.extraFaces) {
            EXPECT_NEAR(area(run.remeshed.get()), area(run.expected.get()), 1e-3);
        }
    }
}

TEST(RemeshRegions, FacesOnSharedEdgesEitherWayGiveThePlainFillsRegions)
{
    // Few vertices on two planes and a fold, so that faces share edges
    // with one, two or several others, the same way round or reversed, and
    // repeat whole; with and without faces naming a vertex twice.
    struct Case {
        int vertices, faces;
        bool twiceNamed;
        uint32_t seed;
    } cases[] = {{6, 20, false, 1},  {6, 60, false, 2},   {9, 40, false, 3},  {12, 120, false, 4},
                 {12, 120, true, 5}, {30, 300, false, 6}, {30, 300, true, 7}, {5, 200, false, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        uint32_t state = c.seed;
        std::vector<Vector3> p;
        for (int i = 0; i < c.vertices; ++i) {
            const float x = static_cast<float>(nextRandom(state) % 17);
            const float z = static_cast<float>(nextRandom(state) % 13);
            // A flat half, a tilted half and a few points off both.
            const float y =
                i % 5 == 4 ? static_cast<float>(nextRandom(state) % 7) : (x < 8.0f ? 0.0f : 0.5f * x - 4.0f);
            p.push_back({x, y, z});
        }
        std::vector<Tri> f;
        while (static_cast<int>(f.size()) < c.faces) {
            const int a = static_cast<int>(nextRandom(state) % static_cast<uint32_t>(c.vertices));
            const int b = static_cast<int>(nextRandom(state) % static_cast<uint32_t>(c.vertices));
            const int d = static_cast<int>(nextRandom(state) % static_cast<uint32_t>(c.vertices));
            const bool distinct = a != b && b != d && d != a;
            if (!distinct && !(c.twiceNamed && nextRandom(state) % 8 == 0)) continue;
            f.push_back({a, b, d});
            // Now and then the face again, or reversed.
            const uint32_t again = nextRandom(state) % 6;
            if (again == 0) f.push_back({a, b, d});
            if (again == 1) f.push_back({b, a, d});
        }
        EXPECT_TRUE(remeshBesidePlainFills(p, f).remeshed);
    }
}

// A filter chooses regions by their number; the regions kept come out as
// they do unfiltered, in order: the outputs of single regions laid end to end
// give the unfiltered output, and those of regions 0, 2 and 5 give the output
// keeping those three.
TEST(Remesh, AFilterKeepsTheChosenRegionsUnchanged)
{
    auto corners = [](const MeshObject* o) {
        std::vector<float> c;
        for (int f = 0; f < o->faceCount; ++f)
            for (int k = 0; k < 3; ++k) {
                const Vector3 p = o->vertices[o->faces[f].v[k]].pos;
                c.insert(c.end(), {p.x, p.y, p.z});
            }
        return c;
    };
    auto keeping = [&](std::set<int> chosen, int* regionCount = nullptr) {
        ObjectPtr cube = withNormals(meshtest::cube8());
        ObjectPtr r(
            remeshCoplanarFaces(cube.get(), [&](const MeshObject*, const std::vector<std::vector<int>>& regions) {
                if (regionCount) *regionCount = static_cast<int>(regions.size());
                std::vector<uint8_t> keep(regions.size(), 0);
                for (std::size_t i = 0; i < regions.size(); ++i) keep[i] = chosen.count(static_cast<int>(i)) ? 1 : 0;
                return keep;
            }));
        return corners(r.get());
    };
    ObjectPtr cube = withNormals(meshtest::cube8());
    ObjectPtr all(remeshCoplanarFaces(cube.get()));
    int regions = 0;
    keeping({}, &regions);
    EXPECT_EQ(regions, 6);
    std::vector<float> joined, three;
    for (int i = 0; i < regions; ++i) {
        const std::vector<float> one = keeping({i});
        EXPECT_FALSE(one.empty());
        joined.insert(joined.end(), one.begin(), one.end());
        if (i == 0 || i == 2 || i == 5) three.insert(three.end(), one.begin(), one.end());
    }
    EXPECT_EQ(joined, corners(all.get()));
    EXPECT_EQ(keeping({0, 2, 5}), three);
    EXPECT_TRUE(keeping({}).empty());
}

TEST(Remesh, EmptyAndDegenerateInput)
{
    ObjectPtr empty = makeObject({}, {});
    empty->kind = 2;
    ObjectPtr r(remeshCoplanarFaces(empty.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 0);
    EXPECT_EQ(r->kind, 2);
    ObjectPtr t(remeshCoplanarByTag(empty.get(), 1, 0));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->faceCount, 0);
    // A face with a corner outside the vertex array and an isolated
    // degenerate face disappear.
    ObjectPtr bad =
        withNormals(makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {5, 5, 5}}, {{0, 2, 1}, {0, 1, 9}, {3, 3, 3}}));
    ObjectPtr b(remeshCoplanarFaces(bad.get()));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->faceCount, 1);
    for (int f = 0; f < bad->faceCount; ++f) bad->faces[f].tag = 0;  // REMESH left region numbers
    ObjectPtr c(remeshCoplanarByTag(bad.get(), 1, 0));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->faceCount, 1);
    EXPECT_EQ(remeshCoplanarFaces(nullptr), nullptr);
}

TEST(Remesh, TheWeldedFormMergesFirst)
{
    ObjectPtr cube = unweldedQuadCube();
    cube->kind = 1;
    ObjectPtr r(remeshCoplanarWelded(cube.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 6 * 6);  // eight boundary points per side: six triangles
    EXPECT_NEAR(area(r.get()), 24.0, 1e-4);
    EXPECT_EQ(r->kind, 1);
}

// Every field the re-meshers and the merge give, but the vertex normals.
int differingButVertexNormals(const MeshObject* a, const MeshObject* b)
{
    if (a->vertexCount != b->vertexCount || a->faceCount != b->faceCount || a->kind != b->kind ||
        a->drawFlags != b->drawFlags || std::memcmp(&a->position, &b->position, sizeof a->position) != 0)
        return -1;
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    int differing = 0;
    for (int i = 0; i < a->vertexCount; ++i) {
        const MeshVertex &p = a->vertices[i], &q = b->vertices[i];
        differing += same(p.pos, q.pos) && same(p.uv, q.uv) && same(p.uv2, q.uv2) && same(p.colour, q.colour) &&
                             same(p.world, q.world) && p.mark == q.mark && p.flag == q.flag && p.work == q.work
                         ? 0
                         : 1;
    }
    for (int f = 0; f < a->faceCount; ++f) {
        const MeshFace &p = a->faces[f], &q = b->faces[f];
        differing += same(p.v, q.v) && same(p.normal, q.normal) && p.tag == q.tag && p.group == q.group &&
                             p.texture == q.texture && p.texture2 == q.texture2 && p.ref == q.ref &&
                             p.select == q.select && same(p.cornerUV, q.cornerUV) && p.vp[0] == &a->vertices[p.v[0]] &&
                             q.vp[0] == &b->vertices[q.v[0]]
                         ? 0
                         : 1;
    }
    return differing;
}

// The face-normal forms give the plain forms' objects but for the vertex
// normals: the re-meshes leave them zero, the merge as copied from the
// representatives. A sphere (regions of one face and of several), the
// unwelded quad cube (regions of many faces, vertices merged), the cube of
// points (no normals at all) and an object without faces.
TEST(Remesh, TheFaceNormalFormsGiveThePlainObjectsButTheirVertexNormals)
{
    struct Case {
        const char* name;
        ObjectPtr (*build)();
        bool normals;  // whether the plain forms compute any
    } cases[] = {
        {"sphere",
         [] {
             ObjectPtr o(newMeshObject());
             buildSeamlessSphereMesh(o.get(), 1.0f, 20);
             for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].normal = {0.25f, 0.5f, 0.75f};
             return o;
         },
         true},
        {"unwelded quad cube",
         [] {
             ObjectPtr o = unweldedQuadCube();
             o->kind = 1;
             return o;
         },
         true},
        {"points",
         [] {
             ObjectPtr o = unweldedQuadCube();
             o->kind = kMeshKindPoints;
             return o;
         },
         false},
        {"no faces",
         [] {
             return makeObject({{0, 0, 0}, {1, 0, 0}}, {});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectPtr a = c.build(), b = c.build();
        ObjectPtr plain(remeshCoplanarWelded(a.get())), faceNormals(remeshCoplanarWeldedFaceNormals(b.get()));
        ASSERT_TRUE(plain && faceNormals);
        EXPECT_EQ(differingButVertexNormals(plain.get(), faceNormals.get()), 0);
        bool anyVertexNormal = false;
        for (int i = 0; i < faceNormals->vertexCount; ++i) {
            const Vector3& n = faceNormals->vertices[i].normal;
            EXPECT_TRUE(n.x == 0.0f && n.y == 0.0f && n.z == 0.0f);
            const Vector3& m = plain->vertices[i].normal;
            anyVertexNormal |= m.x != 0.0f || m.y != 0.0f || m.z != 0.0f;
        }
        EXPECT_EQ(anyVertexNormal, c.normals);
        // Every record is written whole from a cleared one and the vertex
        // pointers are set: the degenerate-face removal reads the result
        // without clearing its marks or refreshing its pointers.
        for (int i = 0; i < faceNormals->vertexCount; ++i) {
            EXPECT_EQ(faceNormals->vertices[i].mark, 0);
            EXPECT_EQ(faceNormals->vertices[i].work, 0);
        }
        for (int f = 0; f < faceNormals->faceCount; ++f) {
            const MeshFace& face = faceNormals->faces[f];
            EXPECT_EQ(face.tag, 0);
            EXPECT_EQ(face.select, 0);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(face.vp[k], &faceNormals->vertices[face.v[k]]);
        }

        ObjectPtr d = c.build(), e = c.build();
        ObjectPtr remeshed(remeshCoplanarFaces(d.get())),
            withFaceNormals(remeshCoplanarFacesWithNormals(e.get(), {}, false));
        ASSERT_TRUE(remeshed && withFaceNormals);
        EXPECT_EQ(differingButVertexNormals(remeshed.get(), withFaceNormals.get()), 0);

        ObjectPtr g = c.build(), h = c.build();
        ObjectPtr merged(mergeCoincidentVertices(g.get(), 1.0f)),
            mergedFaceNormals(mergeCoincidentVerticesFaceNormals(h.get(), 1.0f));
        ASSERT_TRUE(merged && mergedFaceNormals);
        EXPECT_EQ(differingButVertexNormals(merged.get(), mergedFaceNormals.get()), 0);
        // The representatives' normals as the sorted source holds them.
        for (int i = 0; i < mergedFaceNormals->vertexCount && c.normals; ++i) {
            const Vector3& n = mergedFaceNormals->vertices[i].normal;
            bool fromSource = false;
            for (int j = 0; j < h->vertexCount && !fromSource; ++j)
                fromSource = std::memcmp(&h->vertices[j].pos, &mergedFaceNormals->vertices[i].pos, sizeof n) == 0 &&
                             std::memcmp(&h->vertices[j].normal, &n, sizeof n) == 0;
            EXPECT_TRUE(fromSource);
        }

        // A sorted copy merged and re-meshed with its sort's window (the
        // sort not run again) gives what the source merged and re-meshed
        // gives, the sort run on it.
        ObjectPtr source = c.build(), sortedSource = c.build(), remeshSource = c.build();
        int window = -1;
        ObjectPtr sorted(sortedCopyAlongLongestAxis(sortedSource.get(), &window)),
            sortedForRemesh(sortedCopyAlongLongestAxis(sortedSource.get(), nullptr));
        ASSERT_TRUE(sorted && sortedForRemesh);
        EXPECT_GE(window, 0);
        ObjectPtr bySort(mergeCoincidentVerticesFaceNormals(source.get(), 1.0f)),
            byWindow(mergeCoincidentVerticesFaceNormals(sorted.get(), 1.0f, window));
        ASSERT_TRUE(bySort && byWindow);
        EXPECT_EQ(differingButVertexNormals(bySort.get(), byWindow.get()), 0);
        for (int i = 0; i < bySort->vertexCount; ++i)
            EXPECT_EQ(std::memcmp(&bySort->vertices[i].normal, &byWindow->vertices[i].normal, sizeof(Vector3)), 0);
        ObjectPtr remeshBySort(remeshCoplanarWeldedFaceNormalsBySpans(remeshSource.get(), {})),
            remeshByWindow(remeshCoplanarWeldedFaceNormalsBySpans(sortedForRemesh.get(), {}, window));
        ASSERT_TRUE(remeshBySort && remeshByWindow);
        EXPECT_EQ(differingButVertexNormals(remeshBySort.get(), remeshByWindow.get()), 0);
    }
}

TEST(Remesh, AnUnweldedQuadCubeComesBackAsAClosedTwelveFaceCube)
{
    ObjectPtr cube = unweldedQuadCube();
    ASSERT_EQ(cube->faceCount, 48);
    ObjectPtr welded(weldMesh(cube.get(), toleranceSmall, 0.001f));
    ASSERT_TRUE(welded);
    EXPECT_EQ(welded->vertexCount, 26);
    ObjectPtr r(remeshCoplanarByTag(welded.get(), 1, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->faceCount, 12);
    EXPECT_NEAR(area(r.get()), 24.0, 1e-4);
    EXPECT_TRUE(meshtest::isClosedByPosition(r.get()));
    EXPECT_GT(meshtest::signedVolume(r.get()), 7.99);
}

}  // namespace

namespace {

// Whether two re-mesh results hold the same records (the corner pointers
// each pointing into its own object).
bool sameRemesh(const MeshObject* a, const MeshObject* b)
{
    if (!a || !b) return a == b;
    if (a->vertexCount != b->vertexCount || a->faceCount != b->faceCount) return false;
    if (a->vertexCount > 0 &&
        std::memcmp(a->vertices, b->vertices, sizeof(MeshVertex) * static_cast<size_t>(a->vertexCount)) != 0)
        return false;
    for (int f = 0; f < a->faceCount; ++f) {
        MeshFace x = a->faces[f], y = b->faces[f];
        for (int k = 0; k < 3; ++k) {
            if (x.vp[k] != &a->vertices[x.v[k]] || y.vp[k] != &b->vertices[y.v[k]]) return false;
            x.vp[k] = y.vp[k] = nullptr;
        }
        if (std::memcmp(&x, &y, sizeof x) != 0) return false;
    }
    return true;
}

// The objects of the sequence, each with faces in two tags.
std::vector<ObjectPtr> remeshSequence()
{
    std::vector<ObjectPtr> objects;
    for (int n : {185, 3, 40}) {  // 34,596 vertices, then 16, then 1,681
        ObjectPtr grid = withNormals(meshtest::flatGrid(n));
        for (int f = 0; f < grid->faceCount; ++f) grid->faces[f].tag = (f / 7) % 2;
        objects.push_back(std::move(grid));
    }
    objects.push_back(ring());
    objects.push_back(disc(9));
    ObjectPtr large = withNormals(meshtest::flatGrid(260));  // 68,121 vertices: the arrays are given back
    objects.insert(objects.begin() + 2, std::move(large));
    return objects;
}

}  // namespace

TEST(RemeshByTag, CallsInTurnAndOnSeveralThreadsGiveWhatAFirstCallGives)
{
    // The reference: each object re-meshed as the first call of a thread of
    // its own (no arrays kept from an earlier call).
    std::vector<ObjectPtr> first = remeshSequence(), again = remeshSequence(), parallel = remeshSequence();
    std::vector<ObjectPtr> expected(first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        std::thread t([&] { expected[i].reset(remeshCoplanarByTag(first[i].get(), 2, 0)); });
        t.join();
        ASSERT_TRUE(expected[i]) << i;
    }
    // The same objects one after another on this thread, twice.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < again.size(); ++i) {
            ObjectPtr copy(MeshObject_duplicate(again[i].get()));
            ObjectPtr r(remeshCoplanarByTag(copy.get(), 2, 0));
            EXPECT_TRUE(sameRemesh(r.get(), expected[i].get())) << round << " " << i;
        }
    // Two threads at once, in opposite orders.
    std::vector<ObjectPtr> fromA(parallel.size()), fromB(parallel.size());
    std::vector<ObjectPtr> other = remeshSequence();
    std::thread a([&] {
        for (size_t i = 0; i < parallel.size(); ++i) fromA[i].reset(remeshCoplanarByTag(parallel[i].get(), 2, 0));
    });
    std::thread b([&] {
        for (size_t i = other.size(); i-- > 0;) fromB[i].reset(remeshCoplanarByTag(other[i].get(), 2, 0));
    });
    a.join();
    b.join();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(sameRemesh(fromA[i].get(), expected[i].get())) << i;
        EXPECT_TRUE(sameRemesh(fromB[i].get(), expected[i].get())) << i;
    }
}

namespace {

// Four separate 3 x 3 grids at different heights, in tags 0, 1, 0, 1, with
// first and second texture coordinates from their positions: four regions.
ObjectPtr fourPieces()
{
    std::vector<Vector3> p;
    std::vector<Tri> f;
    for (int piece = 0; piece < 4; ++piece) {
        const int base = static_cast<int>(p.size());
        for (int i = 0; i <= 3; ++i)
            for (int j = 0; j <= 3; ++j) p.push_back({float(j) + 5.0f * piece, 0.5f * piece, float(i)});
        auto v = [base](int i, int j) { return base + j + i * 4; };
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                f.push_back({v(i, j), v(i, j + 1), v(i + 1, j + 1)});
                f.push_back({v(i, j), v(i + 1, j + 1), v(i + 1, j)});
            }
    }
    ObjectPtr o = withNormals(makeObject(p, f));
    for (int i = 0; i < o->vertexCount; ++i) {
        MeshVertex& x = o->vertices[i];
        x.uv = {x.pos.x * 0.25f, x.pos.z * 0.25f};
        x.uv2 = {x.pos.x * 0.125f, x.pos.z * 0.5f};
        x.world = x.pos;
    }
    for (int k = 0; k < o->faceCount; ++k) o->faces[k].tag = (k / 18) % 2;
    return o;
}

// Face f cut into three about its centroid, as a cut splits a face.
void splitFace(ObjectPtr& o, int f)
{
    MeshObject* grown = newMeshObject();
    MeshObject_allocate(grown, o->vertexCount + 1, o->faceCount + 2);
    std::memcpy(grown->vertices, o->vertices, sizeof(MeshVertex) * static_cast<size_t>(o->vertexCount));
    std::memcpy(grown->faces, o->faces, sizeof(MeshFace) * static_cast<size_t>(o->faceCount));
    const int m = o->vertexCount, a = o->faces[f].v[0], b = o->faces[f].v[1], c = o->faces[f].v[2];
    MeshVertex& mid = grown->vertices[m];
    mid = grown->vertices[a];
    auto third = [&](auto get) {
        return (get(grown->vertices[a]) + get(grown->vertices[b]) + get(grown->vertices[c])) / 3.0f;
    };
    mid.pos = {third([](const MeshVertex& x) { return x.pos.x; }), third([](const MeshVertex& x) { return x.pos.y; }),
               third([](const MeshVertex& x) { return x.pos.z; })};
    mid.world = mid.pos;
    grown->faces[o->faceCount] = grown->faces[f];
    grown->faces[o->faceCount + 1] = grown->faces[f];
    setIntTriple(grown->faces[f].v, a, b, m);
    setIntTriple(grown->faces[o->faceCount].v, b, c, m);
    setIntTriple(grown->faces[o->faceCount + 1].v, c, a, m);
    refreshFaceVertexPointers(grown);
    o.reset(grown);
}

// The vertices numbered backwards, the faces naming the same corners.
void renumberVertices(ObjectPtr& o)
{
    const int n = o->vertexCount;
    std::vector<MeshVertex> copy(o->vertices, o->vertices + n);
    for (int i = 0; i < n; ++i) o->vertices[i] = copy[static_cast<size_t>(n - 1 - i)];
    for (int f = 0; f < o->faceCount; ++f)
        for (int k = 0; k < 3; ++k) o->faces[f].v[k] = n - 1 - o->faces[f].v[k];
    refreshFaceVertexPointers(o.get());
}

// A 12-rim disc far from the pieces, in tag 1, with face normals against
// its winding (its fan triangles come out wound the wrong way).
void addWrongDisc(ObjectPtr& o)
{
    ObjectPtr d = disc(12);
    MeshObject* grown = newMeshObject();
    MeshObject_allocate(grown, o->vertexCount + d->vertexCount, o->faceCount + d->faceCount);
    std::memcpy(grown->vertices, o->vertices, sizeof(MeshVertex) * static_cast<size_t>(o->vertexCount));
    std::memcpy(grown->faces, o->faces, sizeof(MeshFace) * static_cast<size_t>(o->faceCount));
    for (int i = 0; i < d->vertexCount; ++i) {
        MeshVertex& x = grown->vertices[o->vertexCount + i];
        x = d->vertices[i];
        x.pos.z += 40.0f;
        x.world = x.pos;
    }
    for (int f = 0; f < d->faceCount; ++f) {
        MeshFace& face = grown->faces[o->faceCount + f];
        face = d->faces[f];
        for (int k = 0; k < 3; ++k) face.v[k] += o->vertexCount;
        face.normal = {0, -1, 0};
        face.tag = 1;
    }
    refreshFaceVertexPointers(grown);
    o.reset(grown);
}

}  // namespace

TEST(RemeshByTag, RegionsTakenFromTheLastCallGiveWhatAFullRemeshGives)
{
    // Each case changes the object of a first call as a cut might, then
    // re-meshes it with the memo of that call and without one: the same
    // records, with the regions the change left alone taken and the others
    // triangulated.
    struct Case {
        const char* name;
        void (*change)(ObjectPtr&);
        int taken, made;  // regions of the second call
        bool otherTolerance;
        bool fails = false;  // the second call gives null
        int tagCount = 2;    // of the second call
    };
    const Case cases[] = {
        {"untouched", [](ObjectPtr&) {}, 4, 0, false},
        {"one face split", [](ObjectPtr& o) { splitFace(o, 20); }, 3, 1, false},
        {"two pieces' faces split",
         [](ObjectPtr& o) {
             splitFace(o, 3);
             splitFace(o, 60);
         },
         2, 2, false},
        {"one vertex's lightmap uv moved", [](ObjectPtr& o) { o->vertices[37].uv2.x += 0.01f; }, 3, 1, false},
        {"one vertex's colour changed", [](ObjectPtr& o) { o->vertices[5].colour[2] = 0.5f; }, 3, 1, false},
        {"one vertex's world position moved", [](ObjectPtr& o) { o->vertices[50].world.y += 1.0f; }, 3, 1, false},
        {"one piece's texture changed",
         [](ObjectPtr& o) {
             for (int f = 36; f < 54; ++f) o->faces[f].texture = 3;
         },
         3, 1, false},
        // A region in another group is the same region with another tag
        // (re-meshed in its new group's turn).
        {"one piece retagged",
         [](ObjectPtr& o) {
             for (int f = 18; f < 36; ++f) o->faces[f].tag = 0;
         },
         4, 0, false},
        {"every tag up by two, as the next light's cut has them",
         [](ObjectPtr& o) {
             for (int f = 0; f < o->faceCount; ++f) o->faces[f].tag += 2;
         },
         4, 0, false, false, 4},
        {"one piece's lightmap entry changed",
         [](ObjectPtr& o) {
             for (int f = 0; f < 18; ++f) o->faces[f].group = 7;
         },
         3, 1, false},
        {"vertices renumbered", [](ObjectPtr& o) { renumberVertices(o); }, 4, 0, false},
        {"other tolerances", [](ObjectPtr&) {}, 0, 4, true},
        // The region normal turned over (the walks turn the other way).
        {"one piece's normals turned over",
         [](ObjectPtr& o) {
             for (int f = 54; f < 72; ++f) o->faces[f].normal = {0, -1, 0};
         },
         3, 1, false},
        // A disc whose fan comes out wound the wrong way: the call fails, as
        // without the memo.
        {"a wrongly wound region added", [](ObjectPtr& o) { addWrongDisc(o); }, 4, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemeshRegionMemo memo;
        ObjectPtr first = fourPieces();
        ObjectPtr r1(remeshCoplanarByTag(first.get(), 2, 1, &memo));
        ASSERT_TRUE(r1);
        EXPECT_EQ(memo.regionsTaken, 0u);
        EXPECT_EQ(memo.regionsMade, 4u);
        ObjectPtr second = fourPieces();
        c.change(second);
        ObjectPtr plainSource(MeshObject_duplicate(second.get()));
        const float medium = toleranceMedium;
        if (c.otherTolerance) toleranceMedium = medium * 1.5f;
        memo.regionsTaken = memo.regionsMade = 0;
        ObjectPtr withMemo(remeshCoplanarByTag(second.get(), c.tagCount, 1, &memo));
        ObjectPtr plain(remeshCoplanarByTag(plainSource.get(), c.tagCount, 1));
        toleranceMedium = medium;
        EXPECT_EQ(plain == nullptr, c.fails);
        EXPECT_TRUE(sameRemesh(withMemo.get(), plain.get()));
        EXPECT_EQ(static_cast<int>(memo.regionsTaken), c.taken);
        EXPECT_EQ(static_cast<int>(memo.regionsMade), c.made);
    }
}

TEST(RemeshByTag, AMemoCarriesAcrossACallThatFailed)
{
    // A call whose triangulation fails gives null and leaves the memo with
    // the call before it; the next call still takes those regions.
    RemeshRegionMemo memo;
    ObjectPtr first = fourPieces();
    ObjectPtr r1(remeshCoplanarByTag(first.get(), 2, 1, &memo));
    ASSERT_TRUE(r1);
    ObjectPtr bad = disc(12);
    for (int f = 0; f < bad->faceCount; ++f) bad->faces[f].normal = {0, -1, 0};
    EXPECT_EQ(remeshCoplanarByTag(bad.get(), 1, 1, &memo), nullptr);
    memo.regionsTaken = memo.regionsMade = 0;
    ObjectPtr again = fourPieces();
    ObjectPtr plainSource(MeshObject_duplicate(again.get()));
    ObjectPtr r2(remeshCoplanarByTag(again.get(), 2, 1, &memo));
    ObjectPtr plain(remeshCoplanarByTag(plainSource.get(), 2, 1));
    EXPECT_TRUE(sameRemesh(r2.get(), plain.get()));
    EXPECT_EQ(memo.regionsTaken, 4u);
    EXPECT_EQ(memo.regionsMade, 0u);
}

TEST(RemeshByTag, TheSourceKeepsTheSelectsOfTheLastGroupsPass)
{
    // Each group's pass starts from cleared selects and marks the faces its
    // regions take, so the source ends with the last group's faces marked and
    // every other face cleared; with no group the selects stay as they were.
    // Pieces in tags 0 .. 3, two faces of the first in tag 7 (in no group),
    // every select 5 before the call.
    for (int tagCount = 0; tagCount <= 5; ++tagCount) {
        SCOPED_TRACE(tagCount);
        ObjectPtr o = fourPieces();
        for (int f = 0; f < o->faceCount; ++f) {
            o->faces[f].tag = f / 18;
            o->faces[f].select = 5;
        }
        o->faces[3].tag = o->faces[4].tag = 7;
        ObjectPtr r(remeshCoplanarByTag(o.get(), tagCount, 0));
        ASSERT_TRUE(r);
        // Piece 0 without its two faces takes seven triangles, each other two.
        EXPECT_EQ(r->faceCount, tagCount == 0 ? 0 : 7 + 2 * (std::min(tagCount, 4) - 1));
        for (int f = 0; f < o->faceCount; ++f) {
            const int tag = o->faces[f].tag;
            const int expected = tagCount == 0 ? 5 : (tag == tagCount - 1 ? 1 : 0);
            EXPECT_EQ(o->faces[f].select, expected) << "face " << f << " of tag " << tag;
        }
    }
}

namespace {

// The object with unused vertices appended up to `count` (all of the
// source's records kept): above 256 vertices the re-mesh takes the general
// neighbour table and toggles every edge of a region.
ObjectPtr paddedTo(const MeshObject* o, int count)
{
    MeshObject* grown = newMeshObject();
    MeshObject_allocate(grown, count, o->faceCount);
    std::memcpy(grown->vertices, o->vertices, sizeof(MeshVertex) * static_cast<size_t>(o->vertexCount));
    std::memcpy(grown->faces, o->faces, sizeof(MeshFace) * static_cast<size_t>(o->faceCount));
    for (int i = o->vertexCount; i < count; ++i) grown->vertices[i].pos = {100.0f + i, 7.0f, 0.0f};
    refreshFaceVertexPointers(grown);
    return ObjectPtr(grown);
}

// Appends face (a, b, c) with the values and normal of face `like`, and
// the vertices listed (numbered from the old count on).
void addFaceLike(ObjectPtr& o, int a, int b, int c, int like, const std::vector<Vector3>& added = {})
{
    const int n = o->vertexCount;
    MeshObject* grown = newMeshObject();
    MeshObject_allocate(grown, n + static_cast<int>(added.size()), o->faceCount + 1);
    std::memcpy(grown->vertices, o->vertices, sizeof(MeshVertex) * static_cast<size_t>(n));
    std::memcpy(grown->faces, o->faces, sizeof(MeshFace) * static_cast<size_t>(o->faceCount));
    for (size_t i = 0; i < added.size(); ++i) grown->vertices[n + static_cast<int>(i)].pos = added[i];
    grown->faces[o->faceCount] = grown->faces[like];
    setIntTriple(grown->faces[o->faceCount].v, a, b, c);
    refreshFaceVertexPointers(grown);
    o.reset(grown);
}

}  // namespace

TEST(RemeshByTag, BoundariesFromThePairTableGiveWhatToggledEdgesGive)
{
    // A small object whose vertex pairs have at most two faces takes its
    // regions' boundaries from the neighbour table; the same object padded
    // above 256 vertices toggles every edge. Both give the same records,
    // across holes, a boundary through one vertex twice, split faces, a
    // face wound against its neighbour (their common edge runs one way
    // twice), a face doubled the other way round, a pair of three faces,
    // and several tags.
    struct Case {
        const char* name;
        ObjectPtr (*make)();
        int tagCount;
        bool fails = false;  // a region comes out wound the wrong way
    };
    const Case cases[] = {
        {"ring", [] { return ring(); }, 1},
        {"through one vertex twice",
         [] { return gridOfSquaresWithout([](int i, int j) { return (i == 1 && j == 1) || (i == 2 && j == 2); }); }, 1},
        {"disc", [] { return disc(9); }, 1},
        {"four pieces, faces split",
         [] {
             ObjectPtr o = fourPieces();
             splitFace(o, 3);
             splitFace(o, 20);
             splitFace(o, 21);
             splitFace(o, 60);
             return o;
         },
         2},
        {"a face wound against its neighbour",
         [] {
             ObjectPtr o = gridOfSquaresWithout([](int, int) { return false; });
             const int32_t* v = o->faces[8].v;
             setIntTriple(o->faces[8].v, v[0], v[2], v[1]);  // its normal kept
             refreshFaceVertexPointers(o.get());
             return o;
         },
         1, true},
        {"a face doubled the other way round",
         [] {
             ObjectPtr o = ring();
             const int32_t* v = o->faces[5].v;
             addFaceLike(o, v[0], v[2], v[1], 5);
             return o;
         },
         1},
        // Face 0 runs 0 to 1 on the grid's edge; a face of another tag
        // holds the pair next, then a face of the region's plane beyond the
        // edge runs it 1 to 0 (the region's boundary goes round it).
        {"a pair of three faces",
         [] {
             ObjectPtr o = gridOfSquaresWithout([](int, int) { return false; });
             addFaceLike(o, 0, 1, 16, 0, {{0.5f, 1.0f, -1.0f}});
             o->faces[o->faceCount - 1].tag = 1;
             addFaceLike(o, 1, 0, 17, 0, {{0.5f, 0.0f, -1.0f}});
             return o;
         },
         1},
        {"a grid in two tags",
         [] {
             ObjectPtr o = gridOfSquaresWithout([](int, int) { return false; });
             for (int f = 0; f < o->faceCount; ++f) o->faces[f].tag = (f % 6) < 3 ? 0 : 1;
             return o;
         },
         2},
        {"a cube of shared corners", [] { return withNormals(meshtest::cube8()); }, 1},
        {"cube of quads", [] { return unweldedQuadCube(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjectPtr small = c.make();
        ASSERT_LE(small->vertexCount, 256);
        ObjectPtr padded = paddedTo(small.get(), 300);
        ObjectPtr fromPairs(remeshCoplanarByTag(small.get(), c.tagCount, 0));
        ObjectPtr fromToggles(remeshCoplanarByTag(padded.get(), c.tagCount, 0));
        EXPECT_TRUE(sameRemesh(fromPairs.get(), fromToggles.get()));
        EXPECT_EQ(fromPairs == nullptr, c.fails);
        if (fromPairs) {
            EXPECT_GT(fromPairs->faceCount, 0);
        }
    }
}
