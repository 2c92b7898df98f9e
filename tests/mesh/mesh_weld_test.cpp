// The window weld: uv and position tolerances (strict), the chain rule,
// selected-face candidates, collapsed faces, the sort from 256 vertices, the
// null result and the agreement with a brute-force weld on random meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "mesh/mesh_sort.h"
#include "mesh/mesh_weld.h"
#include "tests/mesh/mesh_fixtures.h"

using meshtest::makeObject;
using meshtest::ObjectPtr;
using meshtest::Tri;

namespace {

// Triangle i uses vertices 3i, 3i + 1, 3i + 2.
ObjectPtr separateTriangles(const std::vector<Vector3>& p)
{
    std::vector<Tri> f;
    for (int i = 0; i + 2 < static_cast<int>(p.size()); i += 3) f.push_back({i, i + 1, i + 2});
    return makeObject(p, f);
}

TEST(WeldMesh, UvToleranceDecidesBetweenVerticesAtOnePlace)
{
    struct Case {
        float du;
        float uvTolerance;
        int vertices;
    };
    for (const Case& c :
         {Case{0.002f, 0.001f, 6}, Case{0.0005f, 0.001f, 3}, Case{0.002f, 100.0f, 3}, Case{5.0f, -1.0f, 3}}) {
        ObjectPtr o = separateTriangles({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
        for (int i = 3; i < 6; ++i) o->vertices[i].uv.x = c.du;
        ObjectPtr w(weldMesh(o.get(), 0.0001f, c.uvTolerance));
        ASSERT_TRUE(w);
        EXPECT_EQ(w->vertexCount, c.vertices) << c.du << " " << c.uvTolerance;
        EXPECT_EQ(w->faceCount, 2);
    }
}

TEST(WeldMesh, VerticesExactlyTheToleranceApartStay)
{
    ObjectPtr o = separateTriangles({{0, 0, 0}, {4, 0, 0}, {0, 0, 4}, {0.5f, 0, 0}, {4.5f, 0, 0}, {0.5f, 0, 4}});
    ObjectPtr kept(weldMesh(o.get(), 0.5f, 1.0f));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->vertexCount, 6);
    ObjectPtr o2 = separateTriangles({{0, 0, 0}, {4, 0, 0}, {0, 0, 4}, {0.5f, 0, 0}, {4.5f, 0, 0}, {0.5f, 0, 4}});
    ObjectPtr merged(weldMesh(o2.get(), 0.5001f, 1.0f));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->vertexCount, 3);
}

TEST(WeldMesh, AChainEndsInItsFirstVertex)
{
    // A, B, C at 0, 0.6 and 1.2: A-B and B-C within 0.7, A-C not. C tries A,
    // fails, takes B and with it A.
    ObjectPtr o = separateTriangles({{0, 0, 0},
                                     {0, 10, 0},
                                     {0, 0, 10},
                                     {0.6f, 0, 0},
                                     {0.6f, 20, 0},
                                     {0.6f, 0, 20},
                                     {1.2f, 0, 0},
                                     {1.2f, 30, 0},
                                     {1.2f, 0, 30}});
    ObjectPtr w(weldMesh(o.get(), 0.7f, 1.0f));
    ASSERT_TRUE(w);
    ASSERT_EQ(w->faceCount, 3);
    EXPECT_EQ(w->vertexCount, 7);
    EXPECT_EQ(w->faces[0].v[0], w->faces[1].v[0]);
    EXPECT_EQ(w->faces[0].v[0], w->faces[2].v[0]);
    EXPECT_FLOAT_EQ(w->vertices[w->faces[2].v[0]].pos.x, 0.0f);
}

TEST(WeldMesh, OnlyTheSelectedFacesVerticesAreMergedAway)
{
    const std::vector<Vector3> p = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    // The later face selected: its vertices merge into the earlier face's.
    ObjectPtr later = separateTriangles(p);
    later->faces[1].select = 1;
    ObjectPtr a(weldMesh(later.get(), 0.001f, 0.001f));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->vertexCount, 3);
    EXPECT_EQ(a->faceCount, 2);
    EXPECT_EQ(a->faces[1].select, 1);  // the mark is carried
    // The earlier face selected: the later face's vertices are no candidates.
    ObjectPtr earlier = separateTriangles(p);
    earlier->faces[0].select = 1;
    ObjectPtr b(weldMesh(earlier.get(), 0.001f, 0.001f));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->vertexCount, 6);
}

TEST(WeldMesh, ACollapsingTriangleGoesAndItsNeighboursStay)
{
    ObjectPtr o = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1.00001f, 0, 0}, {2, 0, 1}, {2, 0, 0}},
                             {{0, 1, 2}, {1, 3, 4}, {3, 5, 4}});
    ObjectPtr w(weldMesh(o.get(), 0.001f, 0.001f));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->faceCount, 2);
    EXPECT_EQ(w->vertexCount, 5);
    EXPECT_EQ(w->faces[1].v[0], w->faces[0].v[1]);  // the neighbour now uses vertex 1
}

TEST(WeldMesh, NoFaceLeftGivesNull)
{
    ObjectPtr collapsed = makeObject({{0, 0, 0}, {0, 0, 0.00001f}, {0.00001f, 0, 0}}, {{0, 1, 2}});
    EXPECT_EQ(weldMesh(collapsed.get(), 0.001f, 0.001f), nullptr);
    ObjectPtr faceless = makeObject({{0, 0, 0}, {1, 0, 0}}, {});
    EXPECT_EQ(weldMesh(faceless.get(), 0.001f, 0.001f), nullptr);
    EXPECT_EQ(weldMesh(nullptr, 0.001f, 0.001f), nullptr);
    // A corner outside the vertex array drops its face instead of reading it.
    ObjectPtr bad = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 7}});
    EXPECT_EQ(weldMesh(bad.get(), 0.001f, 0.001f), nullptr);
}

TEST(WeldMesh, SortsFrom256VerticesAndKeepsSmallerObjectsInOrder)
{
    for (int n : {300, 200}) {
        std::vector<Vector3> p;
        for (int i = 0; i < n; ++i) {
            const float x = static_cast<float>(n - i) * 10.0f;  // descending along x
            p.push_back({x, static_cast<float>(i % 3), 0.0f});
        }
        ObjectPtr o = separateTriangles(p);
        ObjectPtr w(weldMesh(o.get(), 0.001f, 0.001f));
        ASSERT_TRUE(w);
        const bool ascending = o->vertices[0].pos.x < o->vertices[n - 1].pos.x;
        EXPECT_EQ(ascending, n >= 256) << n;
    }
}

TEST(WeldMesh, NormalsAreRecomputedAndNaNUvsCompareAsZero)
{
    ObjectPtr o = separateTriangles({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
    for (int i = 0; i < 6; ++i) o->vertices[i].normal = {5, 5, 5};
    o->vertices[3].uv.x = std::nanf("");
    ObjectPtr w(weldMesh(o.get(), 0.001f, 0.001f));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->vertexCount, 3);          // the NaN compared as 0
    EXPECT_EQ(o->vertices[3].uv.x, 0.0f);  // in the source
    EXPECT_NEAR(w->vertices[0].normal.y, 1.0f, 1e-5f);
    ObjectPtr s = separateTriangles({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
    s->vertices[0].uv.y = std::nanf("");
    ObjectPtr kept(weldMesh(s.get(), 0.001f, 0.001f));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(std::isnan(kept->vertices[0].uv.y));  // the result keeps the value on entry
}

TEST(WeldMesh, KeysFollowTheSurvivorsAndTheSettingsAreCarried)
{
    ObjectPtr o = separateTriangles({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
    MeshObject_allocateKeys(o.get(), 2);
    for (int i = 0; i < 6; ++i) o->keys[1][i].pos = {float(i), 0, 0};
    o->position = {1, 2, 3};
    o->kind = 2;
    std::snprintf(o->name, sizeof o->name, "ROCK");
    o->faces[1].tag = 9;
    o->faces[1].texture = 4;
    ObjectPtr w(weldMeshDefault(o.get()));
    ASSERT_TRUE(w);
    ASSERT_EQ(w->keyCount, 2);
    EXPECT_FLOAT_EQ(w->keys[1][2].pos.x, 2.0f);
    EXPECT_STREQ(w->name, "ROCK");
    EXPECT_FLOAT_EQ(w->position.z, 3.0f);
    EXPECT_EQ(w->kind, 2);
    EXPECT_EQ(w->faces[1].tag, 9);
    EXPECT_EQ(w->faces[1].texture, 4);
}

// The weld written out directly: each candidate against every earlier vertex
// (or the `reach` vertices before it); with selected faces only their
// vertices are candidates.
std::vector<std::vector<Vector3>> bruteForceWeld(const MeshObject* o, float pt, float ut, int reach = -1)
{
    const int n = o->vertexCount;
    std::vector<int> rep(n, -1);
    std::vector<bool> candidate(n, true);
    bool anySelected = false;
    for (int f = 0; f < o->faceCount; ++f) anySelected = anySelected || o->faces[f].select != 0;
    if (anySelected) {
        candidate.assign(n, false);
        for (int f = 0; f < o->faceCount; ++f)
            if (o->faces[f].select != 0)
                for (int i = 0; i < 3; ++i) candidate[o->faces[f].v[i]] = true;
    }
    const float uvLimit = ut < 0.0f ? 1000000.0f : ut * ut;
    for (int k = 0; k < n; ++k) {
        if (!candidate[k]) continue;
        for (int l = reach < 0 ? 0 : std::max(0, k - reach); l < k; ++l) {
            const Vector3 &a = o->vertices[k].pos, &b = o->vertices[l].pos;
            const float d = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
            const float du = o->vertices[k].uv.x - o->vertices[l].uv.x, dv = o->vertices[k].uv.y - o->vertices[l].uv.y;
            if (d < pt * pt && du * du + dv * dv < uvLimit) {
                rep[k] = rep[l] >= 0 ? rep[l] : l;
                break;
            }
        }
    }
    std::vector<std::vector<Vector3>> faces;
    for (int f = 0; f < o->faceCount; ++f) {
        int c[3];
        for (int i = 0; i < 3; ++i) {
            const int v = o->faces[f].v[i];
            c[i] = rep[v] >= 0 ? rep[v] : v;
        }
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) continue;
        faces.push_back({o->vertices[c[0]].pos, o->vertices[c[1]].pos, o->vertices[c[2]].pos});
    }
    return faces;
}

TEST(WeldMesh, AgreesWithABruteForceWeldBelow256Vertices)
{
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> cell(0, 4);
    std::uniform_real_distribution<float> jitter(-0.04f, 0.04f);
    for (int round = 0; round < 20; ++round) {
        const int faces = 20 + round * 3;  // up to 249 vertices
        std::vector<Vector3> p;
        for (int i = 0; i < faces * 3; ++i)
            p.push_back({cell(rng) + jitter(rng), cell(rng) + jitter(rng), static_cast<float>(cell(rng))});
        ObjectPtr o = separateTriangles(p);
        for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].uv = {0.1f * cell(rng), 0.0f};
        const std::vector<std::vector<Vector3>> expected = bruteForceWeld(o.get(), 0.1f, 0.15f);
        ObjectPtr w(weldMesh(o.get(), 0.1f, 0.15f));
        if (expected.empty()) {
            EXPECT_EQ(w, nullptr);
            continue;
        }
        ASSERT_TRUE(w);
        ASSERT_EQ(w->faceCount, static_cast<int>(expected.size())) << round;
        for (int f = 0; f < w->faceCount; ++f)
            for (int i = 0; i < 3; ++i) {
                const Vector3& got = w->vertices[w->faces[f].v[i]].pos;
                EXPECT_EQ(got.x, expected[f][i].x);
                EXPECT_EQ(got.y, expected[f][i].y);
                EXPECT_EQ(got.z, expected[f][i].z);
            }
    }
}

// From 256 vertices the weld sorts the vertices and looks back over a window
// of twice the fullest slice; it finds its matches through a grid of cells.
// The answers must be those of the window read vertex by vertex, for exact
// and near duplicates, selected faces, any uv, positions that are not finite,
// and tolerances or coordinates too large for the grid.
TEST(WeldMesh, AgreesWithTheWindowedBruteForceWeldFrom256Vertices)
{
    struct Case {
        float positionTolerance, uvTolerance, jitter, scale;
        bool select, nonFinite;
        bool jitterZ = false;  // z jittered too (about the cell side at 0)
    } cases[] = {
        {0.1f, 0.15f, 0.04f, 1.0f, false, false},
        {0.1f, -1.0f, 0.08f, 1.0f, false, false},
        {0.00001f, 0.001f, 0.0f, 1.0f, false, false},
        {0.1f, 0.15f, 0.04f, 1.0f, true, false},
        {0.1f, 0.15f, 0.04f, 1.0f, false, true},
        {0.0f, 0.15f, 0.0f, 1.0f, false, false},
        {1e30f, -1.0f, 0.04f, 1.0f, false, false},
        {0.1f, 0.15f, 0.04f, 1e12f, false, false},
        {0.5f, 100.0f, 0.3f, 1.0f, false, false},
        // Points about the grid's cell sides (32 tolerances apart: every
        // lattice point at scale 3.2, every fourth at 0.8), pairs across a
        // side closer than the tolerance.
        {0.1f, 0.15f, 0.11f, 0.8f, false, false},
        {0.1f, -1.0f, 0.13f, 0.8f, true, false},
        {0.1f, 0.15f, 0.11f, 3.2f, false, false},
        {0.1f, -1.0f, 0.13f, 3.2f, true, false},
        // Cell coordinates on both sides of 2^31 (where the packed cell
        // computation hands over to the scalar one), within the grid's limit
        // of 2^32: lattice points 8 and 9 at about 3.5e9 and 3.9e9 cells, and
        // at about 2.0e9 and 2.3e9.
        {0.1f, 0.15f, 0.04f, 1.4e8f, false, false},
        {0.1f, 0.15f, 0.04f, 8.08e7f, false, false},
        // Pairs across the cell sides along z as well.
        {0.1f, 0.15f, 0.11f, 0.8f, false, false, true},
        {0.1f, -1.0f, 0.13f, 3.2f, true, false, true},
    };
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> cell(0, 9);
    std::uniform_int_distribution<int> coin(0, 7);
    for (const Case& c : cases) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(::testing::Message()
                         << "tolerance " << c.positionTolerance << " scale " << c.scale << " round " << round);
            std::uniform_real_distribution<float> jitter(-c.jitter, c.jitter);
            const int faces = 120 + 150 * round;  // 360 to 1,710 vertices
            std::vector<Vector3> p;
            for (int i = 0; i < faces * 3; ++i) {
                p.push_back({(cell(rng) + jitter(rng)) * c.scale, (cell(rng) + jitter(rng)) * c.scale,
                             0.3f * static_cast<float>(cell(rng))});
                if (c.jitterZ) p.back().z = (0.1f * static_cast<float>(cell(rng) % 2) + jitter(rng)) * c.scale;
            }
            if (c.nonFinite)
                for (int i = 0; i < faces * 3; i += 17) p[static_cast<std::size_t>(i)].x = i % 2 ? NAN : INFINITY;
            ObjectPtr o = separateTriangles(p);
            for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].uv = {0.1f * cell(rng), 0.0f};
            if (c.select)
                for (int f = 0; f < o->faceCount; ++f) o->faces[f].select = coin(rng) == 0 ? 1 : 0;
            // The reference reads the order and the window the weld's sort gives.
            ObjectPtr sorted(MeshObject_duplicate(o.get()));
            const int window = std::min(sortVerticesAlongLongestAxis(sorted.get()), sorted->vertexCount);
            const std::vector<std::vector<Vector3>> expected =
                bruteForceWeld(sorted.get(), c.positionTolerance, c.uvTolerance, 2 * window);
            ObjectPtr w(weldMesh(o.get(), c.positionTolerance, c.uvTolerance));
            if (expected.empty()) {
                EXPECT_EQ(w, nullptr);
                continue;
            }
            ASSERT_TRUE(w);
            ASSERT_EQ(w->faceCount, static_cast<int>(expected.size()));
            int differing = 0;
            for (int f = 0; f < w->faceCount; ++f)
                for (int i = 0; i < 3; ++i) {
                    const Vector3& got = w->vertices[w->faces[f].v[i]].pos;
                    const Vector3& want = expected[static_cast<std::size_t>(f)][static_cast<std::size_t>(i)];
                    const bool same = (got.x == want.x || (std::isnan(got.x) && std::isnan(want.x))) &&
                                      got.y == want.y && got.z == want.z;
                    differing += same ? 0 : 1;
                }
            EXPECT_EQ(differing, 0);
        }
    }
}

}  // namespace
