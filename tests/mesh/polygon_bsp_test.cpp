// The polygon BSP's containment answers and the ring test built on it.
#include "mesh/polygon_bsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Holds the two things buildPolygonBsp needs for one outline: a vertex array, and a list of
// indices into it in ring order. The list stores indices and not pointers, so the vector may move
// its storage while it grows without spoiling entries already made.
struct Ring {
    std::vector<MeshVertex> vertices;
    LinkedList list;
    explicit Ring(const std::vector<Vector3>& corners)
    {
        // The list has to be constructed before the first append below, because LinkedList gets
        // its starting state from this call.
        LinkedList_construct(&list);
        for (const Vector3& c : corners) {
            // Value-initialised, so apart from the position set next every field reaches the
            // builder as zero.
            MeshVertex v{};
            v.pos = c;
            vertices.push_back(v);
            // The vertex was pushed just before, so size minus one is its own index: corners 0, 1,
            // 2 append 0, 1, 2 and the list follows the corner order.
            intListAppend(&list, int(vertices.size()) - 1);
        }
    }
    ~Ring() { listClear(&list); }
};

// Builds a tree for this one question and frees it again, so no query depends on an earlier one.
// The ring normal is +y, which makes x, z the plane of the test.
bool inside(const std::vector<Vector3>& corners, Vector3 p)
{
    Ring ring(corners);
    PolygonBsp bsp{};
    buildPolygonBsp(&bsp, &ring.list, ring.vertices.data(), int(ring.vertices.size()), {0, 1, 0});
    // The answer is stored before the free, since the tree can't be walked afterwards.
    const bool in = isPointInsidePolygonBsp(bsp.root, p);
    freePolygonBsp(&bsp);
    return in;
}

// Counter-clockwise in x, z: the first two edges run along (1, 0) and (0, 1), and their cross
// product is +1. The order matters, as the reversed square below swaps inside and outside.
const std::vector<Vector3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
// Three unit squares in an L. Corner 3, at (1, 0, 1), is the reflex one, and the missing quarter
// is x and z both between 1 and 2.
const std::vector<Vector3> kL = {{0, 0, 0}, {2, 0, 0}, {2, 0, 1}, {1, 0, 1}, {1, 0, 2}, {0, 0, 2}};

TEST(PolygonBsp, TheRowsOfTheRingShapes)
{
    const std::vector<Vector3> reversed(kSquare.rbegin(), kSquare.rend());
    // The same outline begun at its reflex corner. The builder then meets the edges in another
    // order, and the answers must not change with it.
    const std::vector<Vector3> lFromFourth = {kL[3], kL[4], kL[5], kL[0], kL[1], kL[2]};
    struct Row {
        const char* what;
        const std::vector<Vector3>* ring;
        Vector3 p;
        bool in;
    };
    const std::vector<Vector3> one = {{0.5f, 0, 0.5f}};
    // The ring closes on itself, so its edges run there and back along z = 0. Only points on that
    // line are on the inner side of both: (5, 0, 0) passes although it is beyond the segment,
    // while z = 0.5 and z = -0.5 each fail.
    const std::vector<Vector3> two = {{0, 0, 0}, {1, 0, 0}};
    // Besides plain hits and misses, the rows fix four rules: a point on an edge counts as inside,
    // height above the plane is ignored, a reversed ring gives the complement, and a single vertex
    // excludes nothing.
    const Row rows[] = {
        {"square centre", &kSquare, {0.5f, 0, 0.5f}, true},
        {"square right", &kSquare, {2, 0, 0.5f}, false},
        {"square below", &kSquare, {0.5f, 0, -1}, false},
        {"square edge", &kSquare, {0, 0, 0.5f}, true},
        {"square lifted", &kSquare, {0.5f, 5, 0.5f}, true},
        {"reversed centre", &reversed, {0.5f, 0, 0.5f}, false},
        {"reversed right", &reversed, {2, 0, 0.5f}, true},
        {"one vertex", &one, {7, 3, -9}, true},
        {"two vertices on line", &two, {5, 0, 0}, true},
        {"two vertices off line", &two, {0.5f, 0, 0.5f}, false},
        {"two vertices other side", &two, {0.5f, 0, -0.5f}, false},
    };
    for (const Row& r : rows) EXPECT_EQ(inside(*r.ring, r.p), r.in) << r.what;
    for (const std::vector<Vector3>* l : {&kL, &lFromFourth}) {
        EXPECT_TRUE(inside(*l, {0.5f, 0, 0.5f}));
        EXPECT_TRUE(inside(*l, {1.5f, 0, 0.5f}));
        EXPECT_TRUE(inside(*l, {0.5f, 0, 1.5f}));
        EXPECT_FALSE(inside(*l, {1.5f, 0, 1.5f}));  // the notch
    }
}

TEST(PolygonBsp, EmptyRingAndBadIndices)
{
    LinkedList empty;
    LinkedList_construct(&empty);
    PolygonBsp bsp{};
    // A null vertex array with a count of 0 is accepted when the list is empty. The tree stays
    // without a root, the query answers false for it, and the free must cope with it as well.
    buildPolygonBsp(&bsp, &empty, nullptr, 0, {0, 1, 0});
    EXPECT_EQ(bsp.root, nullptr);
    EXPECT_FALSE(isPointInsidePolygonBsp(bsp.root, {0, 0, 0}));
    freePolygonBsp(&bsp);
    Ring square(kSquare);
    intListAppend(&square.list, 99);  // names no vertex: no edge
    // Builds into the same bsp that was freed above, so a freed tree has to be fit for another
    // build.
    buildPolygonBsp(&bsp, &square.list, square.vertices.data(), int(square.vertices.size()), {0, 1, 0});
    EXPECT_TRUE(isPointInsidePolygonBsp(bsp.root, {0.5f, 0, 0.5f}));
    EXPECT_FALSE(isPointInsidePolygonBsp(bsp.root, {2, 0, 0.5f}));
    freePolygonBsp(&bsp);
}

TEST(PolygonBsp, RingOutsideRing)
{
    // One vertex array serves all three rings: indices 0 to 3 are the unit square, 4 to 7 the
    // inner copy and 8 to 11 the one beside it.
    std::vector<Vector3> all = kSquare;
    // Halving and then shifting by 0.25 puts the inner corners at 0.25 and 0.75, clear of the
    // outer edges, so edge tolerance plays no part.
    for (const Vector3& c : kSquare) all.push_back({c.x * 0.5f + 0.25f, 0, c.z * 0.5f + 0.25f});  // inner
    for (const Vector3& c : kSquare) all.push_back({c.x + 3.0f, 0, c.z});                         // beside
    Ring ring(all);
    LinkedList a, inner, beside;
    for (LinkedList* l : {&a, &inner, &beside}) LinkedList_construct(l);
    for (int i = 0; i < 4; i++) {
        intListAppend(&a, i);
        intListAppend(&inner, 4 + i);
        intListAppend(&beside, 8 + i);
    }
    const int n = int(all.size());
    // The ring under test comes last and the containing ring first. The result is 1 only when no
    // vertex of the last ring lies in the first.
    EXPECT_EQ(isRingOutsideRing(&a, ring.vertices.data(), n, {0, 1, 0}, &inner), 0);
    EXPECT_EQ(isRingOutsideRing(&a, ring.vertices.data(), n, {0, 1, 0}, &beside), 1);
    intListAppend(&beside, 5);  // one vertex inside is enough
    EXPECT_EQ(isRingOutsideRing(&a, ring.vertices.data(), n, {0, 1, 0}, &beside), 0);
    for (LinkedList* l : {&a, &inner, &beside}) listClear(l);
}

// Seeded random simple rings against shapely for points at least 1e-4 from
// the edges (data/polygon_bsp_rings.txt, make_polygon_bsp_fixtures.py).
TEST(PolygonBsp, RandomSimpleRingsMatchShapely)
{
    // These tolerances are globals shared by the whole test program, so their values are kept here
    // and put back at the end for the tests that run later.
    const float large = toleranceLarge, medium = toleranceMedium;
    toleranceLarge = toleranceMedium = toleranceSmall;  // as the 3D text generator builds
    std::FILE* in = std::fopen(KRU_TEST_DATA_DIR "/polygon_bsp_rings.txt", "r");
    ASSERT_TRUE(in) << "fixtures missing";
    std::vector<Vector3> corners;
    int compared = 0, insideCount = 0, rings = 0;
    char kind[8];
    // Each record opens with a word. "ring" is followed by a corner count and that many x, z
    // pairs; another word introduces a point, tested against the ring read last.
    while (std::fscanf(in, "%7s", kind) == 1) {
        if (std::string(kind) == "ring") {
            int n = 0;
            ASSERT_EQ(std::fscanf(in, "%d", &n), 1);
            corners.clear();
            for (int i = 0; i < n; i++) {
                float x, z;
                ASSERT_EQ(std::fscanf(in, "%f %f", &x, &z), 2);
                corners.push_back({x, 0.0f, z});
            }
            rings++;
            continue;
        }
        float x, z;
        int expected;
        double distance;
        ASSERT_EQ(std::fscanf(in, "%f %f %d %lf", &x, &z, &expected, &distance), 4);
        if (distance < 1e-4) continue;
        // The ring lies at y = 0 and the point at y = 1.5, so each comparison also shows that
        // height has no influence.
        EXPECT_EQ(inside(corners, {x, 1.5f, z}), expected == 1) << "ring " << rings << ": " << x << " " << z;
        compared++;
        insideCount += expected;
    }
    std::fclose(in);
    EXPECT_EQ(rings, 20);
    // Floors on the counts, so that a truncated file, or one whose points nearly all lie outside,
    // can't pass by comparing next to nothing.
    EXPECT_GT(compared, 1900);
    EXPECT_GT(insideCount, 200);
    toleranceLarge = large;
    toleranceMedium = medium;
}

}  // namespace

namespace {

// The polygon test over plain points: an L-shaped outline (counter-clockwise
// in x, z, as the ring test takes it) and candidates in its arms, in its
// notch and beyond it; entries naming no point are left out.
TEST(PolygonBsp, PolygonFreeOfPoints)
{
    std::vector<Vector3> points = kL;
    const Vector3 extra[] = {{0.5f, 2, 1.5f}, {1.5f, -3, 1.5f}, {5, 0, 5}};  // an arm, the notch, outside
    // The outline corners keep indices 0 to 5, and the extras become 6 (arm), 7 (notch) and 8
    // (outside).
    for (const Vector3& p : extra) points.push_back(p);
    LinkedList outline;
    LinkedList_construct(&outline);
    for (int i = 0; i < 6; i++) intListAppend(&outline, i);
    struct Row {
        const char* what;
        std::vector<int> candidates;
        bool free;
    };
    // In the arm row the inside point stands between two outside ones, so neither the first nor
    // the last candidate alone may decide. In the last row -1 and 99 fall on either side of the
    // valid range 0 to 8.
    const Row rows[] = {
        {"none", {}, true},
        {"notch and outside", {7, 8}, true},
        {"an arm", {7, 6, 8}, false},
        {"names no point", {-1, 99}, true},
    };
    const int n = int(points.size());
    for (const Row& r : rows) {
        LinkedList candidates;
        LinkedList_construct(&candidates);
        for (int c : r.candidates) intListAppend(&candidates, c);
        EXPECT_EQ(isPolygonFreeOfPoints(&outline, points.data(), n, {0, 1, 0}, &candidates), r.free) << r.what;
        listClear(&candidates);
    }
    // A null candidate list counts as having no candidates, like the empty list in the first row.
    EXPECT_TRUE(isPolygonFreeOfPoints(&outline, points.data(), n, {0, 1, 0}, nullptr));
    listClear(&outline);
}

}  // namespace
