// Navigation searches: points over faces, the two face searches and their
// tie rows, and the point-graph solver against networkx's Dijkstra.
#include "procgen/navigation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"

namespace {

// A mesh of the given triangles (y = 0 plane, wound so that the engine's
// normal points up) whose neighbour links the test sets.
struct NavMesh {
    MeshObject* m = newMeshObject();
    NavMesh(const std::vector<Vector3>& points, const std::vector<std::array<int, 3>>& faces)
    {
        MeshObject_allocate(m, int(points.size()), int(faces.size()));
        for (size_t i = 0; i < points.size(); i++) m->vertices[i].pos = points[i];
        for (size_t f = 0; f < faces.size(); f++) {
            for (int k = 0; k < 3; k++) m->faces[f].v[k] = faces[f][size_t(k)];
            for (int k = 0; k < 3; k++) m->faces[f].neighbour[k] = -1;
        }
        refreshFaceVertexPointers(m);
        computeVertexNormals(m, -1);
        computeObjectWorldVertices(m);
        for (int f = 0; f < m->faceCount; f++)
            for (int k = 0; k < 3; k++) m->faces[f].neighbour[k] = -1;
    }
    NavMesh(NavMesh&& other) noexcept : m(other.m) { other.m = nullptr; }
    NavMesh(const NavMesh&) = delete;
    ~NavMesh() { deleteMeshObject(m); }
    void link(int f, int slot, int g) { m->faces[f].neighbour[slot] = g; }
};

// The four triangles around the centre of a square: 0 and 2 opposite, each
// face linked to its two sides.
NavMesh ring()
{
    NavMesh n({{0, 0, 0}, {-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}},
              {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}});
    n.link(0, 0, 3), n.link(0, 2, 1);
    n.link(1, 0, 0), n.link(1, 2, 2);
    n.link(2, 0, 1), n.link(2, 2, 3);
    n.link(3, 0, 2), n.link(3, 2, 0);
    return n;
}

TEST(Navigation, PointOverFace)
{
    NavMesh n = ring();
    const Vector3 up = n.m->faces[0].worldNormal;
    ASSERT_GT(std::fabs(up.y), 0.99f);
    // Face 0 is the triangle towards -z: which side counts as inner follows
    // the engine's normal.
    const bool inside = isPointOverFace(n.m, 0, {0, 0, -0.5f});
    EXPECT_TRUE(inside);
    EXPECT_FALSE(isPointOverFace(n.m, 0, {0, 0, 0.5f}));
    EXPECT_TRUE(isPointOverFace(n.m, 0, {0.5f, 0, -1.0f})) << "a point on an edge is over the face";
    EXPECT_TRUE(isPointOverFace(n.m, 0, {0.0f, 3.0f, -0.5f})) << "height does not matter";
    EXPECT_FALSE(isPointOverFace(n.m, 4, {0, 0, -0.5f}));
    EXPECT_FALSE(isPointOverFace(n.m, -1, {0, 0, -0.5f}));
}

TEST(Navigation, StartFaceIsTheTarget)
{
    NavMesh n = ring();
    resetNavSearch(n.m);
    EXPECT_TRUE(navMeshFindStepToFace(0, 4, 2, 2, n.m));
    EXPECT_EQ(navSearch.foundAtStart, 1);
    EXPECT_EQ(navSearch.firstStep, -1);
    EXPECT_EQ(navMeshNextStep(n.m, 2, 2, 4), -1);
}

TEST(Navigation, StepSearchTieRows)
{
    struct Row {
        int maxDepth;
        int step;
    };
    // Both sides of the ring reach the opposite face. At max 2 the target is
    // met at the depth limit, where it is not marked: both succeed and the
    // last slot wins. At max 3 the first side marks it.
    for (Row row : {Row{2, 2}, Row{3, 0}, Row{1, -1}}) {
        NavMesh n = ring();
        resetNavSearch(n.m);
        navMeshFindStepToFace(0, row.maxDepth, 0, 2, n.m);
        EXPECT_EQ(navSearch.firstStep, row.step) << row.maxDepth;
    }
}

TEST(Navigation, TowardSearchFollowsTheClosestFace)
{
    // A strip along +x: faces 0..3, face 0 also linked (slot 0) to face 4 on
    // the -x side. Target face 3, two faces beyond the depth limit.
    NavMesh n({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 0}, {2, 0, 1}, {3, 0, 0}, {-1, 0, 0}},
              {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}, {4, 5, 3}, {0, 2, 7}});
    n.link(0, 1, 1), n.link(0, 0, 4);
    n.link(1, 0, 0), n.link(1, 1, 2);
    n.link(2, 0, 1), n.link(2, 1, 3);
    n.link(3, 0, 2);
    n.link(4, 0, 0);
    resetNavSearch(n.m);
    navMeshFindStepToFace(0, 1, 0, 3, n.m);
    EXPECT_EQ(navSearch.firstStep, -1);
    resetNavSearch(n.m);
    navMeshFindStepTowardFace(0, 1, 0, 3, n.m);
    EXPECT_EQ(navSearch.firstStep, 1) << "face 1 is closer than face 4";
    EXPECT_EQ(navMeshNextStep(n.m, 0, 3, 1), 1);
    EXPECT_EQ(navMeshNextStep(n.m, 0, 3, 8), 1);
    EXPECT_EQ(navMeshNextStep(n.m, 0, 9, 8), -1);
    EXPECT_EQ(navMeshNextStep(n.m, -3, 3, 8), -1);
}

TEST(PointGraph, EqualsDijkstraNextHop)
{
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/path_graphs.txt");
    ASSERT_TRUE(in);
    std::string word;
    int graphs = 0, queries = 0;
    while (in >> word) {
        ASSERT_EQ(word, "graph");
        int p, l, q;
        in >> p >> l >> q;
        PointGraph g{};
        for (int i = 0; i < p; i++) {
            Vector3 v;
            in >> v.x >> v.y >> v.z;
            ASSERT_EQ(registerPathPoint(&g, v), i);
        }
        for (int i = 0; i < l; i++) {
            int a, b;
            in >> a >> b;
            ASSERT_EQ(registerPathLink(&g, a, b), i);
        }
        for (int i = 0; i < q; i++) {
            int s, t, next;
            in >> s >> t >> next;
            EXPECT_EQ(astarSolve(&g, g.points[size_t(s)], g.points[size_t(t)]), next)
                << "graph " << graphs << " from " << s << " to " << t;
            queries++;
        }
        graphs++;
    }
    EXPECT_EQ(graphs, 12);
    EXPECT_GT(queries, 300);
}

TEST(PointGraph, FirstOfEqualCostsWinsAndBadInput)
{
    for (bool throughD : {true, false}) {
        PointGraph g{};
        const int a = registerPathPoint(&g, {0, 0, 0}), b = registerPathPoint(&g, {1, 0, 0});
        const int c = registerPathPoint(&g, {1, 0, 1}), d = registerPathPoint(&g, {0, 0, 1});
        if (throughD) registerPathLink(&g, a, d), registerPathLink(&g, d, c);
        registerPathLink(&g, a, b), registerPathLink(&g, b, c);
        if (!throughD) registerPathLink(&g, a, d), registerPathLink(&g, d, c);
        EXPECT_EQ(astarSolve(&g, {-0.1f, 0, 0}, {1.1f, 0, 1.1f}), throughD ? d : b);
        EXPECT_EQ(astarSolve(&g, {0.9f, 0, 0}, {1.1f, 0, 0}), -1) << "both nearest the same point";
        EXPECT_EQ(registerPathLink(&g, a, 9), -1);
        EXPECT_EQ(registerPathLink(&g, -1, a), -1);
    }
    PointGraph empty{};
    EXPECT_EQ(astarSolve(&empty, {0, 0, 0}, {1, 1, 1}), -1);
}

TEST(PointGraph, ThreeHundredLinksWork)
{
    // A hub with 300 spokes: the links past the 128 of a one-byte list.
    PointGraph g{};
    const int hub = registerPathPoint(&g, {0, 0, 0});
    for (int i = 0; i < 300; i++) {
        const float a = float(i) * 0.0209f;
        const int p = registerPathPoint(&g, {10 * std::cos(a), 0, 10 * std::sin(a)});
        ASSERT_EQ(registerPathLink(&g, hub, p), i);
    }
    EXPECT_EQ(astarSolve(&g, g.points[300], g.points[1]), hub);
    EXPECT_NEAR(solvePointPath(&g, 0, 300, {299, 0}, 300, 1, 0.0f), 20.0f, 1e-4f);
    EXPECT_EQ(g.nextPoint, hub);
}

}  // namespace
