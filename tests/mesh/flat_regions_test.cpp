// SELECT CONTOURS: flat regions by normal and the contour vertices.
#include "mesh/flat_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "mesh/face_topology.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// Appends a w x h grid of unit squares (2 w h faces) in a plane: x-z at
// height y0 (vertical = false) or y-z at x = x0 (vertical = true).
void addGrid(std::vector<Vector3>* p, std::vector<meshtest::Tri>* f, int w, int h, bool vertical, float offset)
{
    const int base = static_cast<int>(p->size());
    for (int i = 0; i <= h; i++) {
        for (int j = 0; j <= w; j++) {
            p->push_back(vertical ? Vector3{offset, float(j), float(i)} : Vector3{float(j), offset, float(i)});
        }
    }
    auto v = [base, w](int i, int j) { return base + j + i * (w + 1); };
    for (int i = 0; i < h; i++) {
        for (int j = 0; j < w; j++) {
            f->push_back({v(i, j), v(i, j + 1), v(i + 1, j + 1)});
            f->push_back({v(i, j), v(i + 1, j + 1), v(i + 1, j)});
        }
    }
}

int marked(const MeshObject* o)
{
    int n = 0;
    for (int i = 0; i < o->vertexCount; i++) n += o->vertices[i].mark;
    return n;
}

TEST(FlatRegions, ASquareOfTwoTrianglesMarksNothing)
{
    ObjectPtr o = meshtest::flatGrid(1);
    selectContourVertices(o.get());
    EXPECT_EQ(marked(o.get()), 0);
    for (int i = 0; i < o->vertexCount; i++) EXPECT_EQ(o->vertices[i].flag, 0);
}

TEST(FlatRegions, RegionRows)
{
    struct Row {
        int bigW, bigH, smallW, smallH;
        bool smallMarked;
    };
    // 100 and 20 faces: 4 x 20 < 100, the small one is a contour. 100 and 30
    // of 130: 30 is neither below 25 nor below 8, both are flat areas.
    const Row rows[] = {{10, 5, 5, 2, true}, {10, 5, 5, 3, false}};
    for (const Row& r : rows) {
        std::vector<Vector3> p;
        std::vector<meshtest::Tri> f;
        addGrid(&p, &f, r.bigW, r.bigH, false, 0.0f);
        addGrid(&p, &f, r.smallW, r.smallH, true, 50.0f);
        ObjectPtr o = meshtest::makeObject(p, f);
        selectContourVertices(o.get());
        for (int i = 0; i < o->vertexCount; i++) {
            const bool inSmall = o->vertices[i].pos.x == 50.0f;
            EXPECT_EQ(o->vertices[i].mark, inSmall && r.smallMarked ? 1 : 0) << i;
        }
    }
}

TEST(FlatRegions, MarksFollowTheVerticesInAnyOrder)
{
    // 100 + 20 faces on 66 + 18 vertices, padded with a third flat grid to
    // 300 vertices, then shuffled.
    std::vector<Vector3> p;
    std::vector<meshtest::Tri> f;
    addGrid(&p, &f, 10, 5, false, 0.0f);
    addGrid(&p, &f, 5, 2, true, 50.0f);
    addGrid(&p, &f, 23, 8, false, -40.0f);  // 216 vertices, 368 faces: the largest region
    ASSERT_EQ(p.size(), 300u);
    std::vector<int> order(p.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
    std::mt19937 rng(7);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<int> where(p.size());
    std::vector<Vector3> q(p.size());
    for (size_t i = 0; i < order.size(); i++) {
        q[i] = p[static_cast<size_t>(order[i])];
        where[static_cast<size_t>(order[i])] = static_cast<int>(i);
    }
    for (auto& t : f)
        t = {where[static_cast<size_t>(t.a)], where[static_cast<size_t>(t.b)], where[static_cast<size_t>(t.c)]};
    ObjectPtr o = meshtest::makeObject(q, f);
    selectContourVertices(o.get());
    // 368 vs 100: 400 >= 368 and 100 >= 488 / 16, so the walk goes on; 20:
    // 80 < 100 ends it. Only the vertical grid's vertices are contours.
    for (int i = 0; i < o->vertexCount; i++) {
        EXPECT_EQ(o->vertices[i].mark, o->vertices[i].pos.x == 50.0f ? 1 : 0) << i;
    }
}

TEST(FlatRegions, ADotOfExactly094DoesNotJoinInTheGrowth)
{
    // Faces A (0), D (1), C (2), B (3) in a strip A-B-C-D; B, C, D share a
    // normal whose dot with A's is 0.94 exactly (or 0.95).
    for (float d : {0.94f, 0.95f}) {
        ObjectPtr o =
            meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}});
        const Vector3 up = {0, 1, 0}, turned = {0, d, std::sqrt(1 - d * d)};
        o->faces[0].normal = up;
        for (int k = 1; k < 4; k++) o->faces[k].normal = turned;
        const int links[4][3] = {{3, -1, -1}, {2, -1, -1}, {3, 1, -1}, {0, 2, -1}};
        for (int k = 0; k < 4; k++) {
            for (int e = 0; e < 3; e++) o->faces[k].neighbour[e] = links[k][e];
        }
        const int regions = markLargestFlatRegions(o.get());
        if (d == 0.94f) {
            // Only the last sweep reaches B, then C, so D seeds a second
            // region, whose own last sweep takes every face over.
            EXPECT_EQ(regions, 2);
            for (int k = 0; k < 4; k++) EXPECT_EQ(o->faces[k].tag, 2);
        } else {
            EXPECT_EQ(regions, 1);
            for (int k = 0; k < 4; k++) EXPECT_EQ(o->faces[k].tag, 1);
        }
    }
}

TEST(FlatRegions, NoFacesMarksNoVertex)
{
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}}, {});
    o->vertices[0].mark = 5;
    selectContourVertices(o.get());
    EXPECT_EQ(o->vertices[0].mark, 0);
}

}  // namespace
