// The contour triangulator: the bytes of its output points, the quad split,
// the fan of a convex contour, a hole bridged into the outline, tiny and
// unbridgeable holes, the wrong winding, and random polygons with holes
// against shapely's area and earcut's triangle count (fixtures from
// make_triangulator_fixtures.py).
// Then the contour simplification and orientation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/contour_triangulator.h"

namespace {

using Ring = std::vector<Vector2>;

// The points of every ring in one vertex array (z = 0), and one contour per
// ring in a list.
struct Polygon {
    std::vector<MeshVertex> vertices;
    ContourList contours;

    explicit Polygon(const std::vector<Ring>& rings)
    {
        ContourList_construct(&contours);
        for (const Ring& ring : rings) {
            Contour* c = contourListAppend(&contours);
            for (const Vector2& p : ring) {
                MeshVertex v{};
                v.pos = {p.x, p.y, 0.0f};
                v.uv = {p.x * 0.1f, p.y * 0.1f};
                intListAppend(&c->points, static_cast<int>(vertices.size()));
                vertices.push_back(v);
            }
        }
    }
    ~Polygon() { contourListClear(&contours); }

    bool triangulate(TriangulationOutput* out)
    {
        return triangulatePolygon(vertices.data(), static_cast<int>(vertices.size()), &contours, kNormal, out, 3, 4, 5,
                                  1);
    }

    static constexpr Vector3 kNormal{0.0f, 0.0f, 1.0f};
};

double cross2(const Vector3& a, const Vector3& b, const Vector3& c)
{
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// Total area; every triangle must be wound the engine's way about +z
// ((c - a) x (b - a) along +z, clockwise seen from +z).
double woundArea(const TriangulationOutput& out, int* wrong)
{
    double area = 0.0;
    *wrong = 0;
    for (const EmittedFace& f : out.faces) {
        const double z = cross2(out.vertices[f.v0].pos, out.vertices[f.v2].pos, out.vertices[f.v1].pos);
        if (z < -1e-9) ++*wrong;
        area += std::fabs(z) / 2.0;
    }
    return area;
}

const Ring kSquare = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};  // clockwise seen from +z

// Each output point is its contour point's record with pos, world, normal,
// uv, colour, uv2 and flag kept and every other byte zero, padding too: a
// quad, a contour cut by ear clipping, a polygon with a hole, and a lone
// triangle, from points whose other bytes are all set.
TEST(ContourTriangulator, PointsKeepTheirCarriedFieldsAndEveryOtherByteIsZero)
{
    const std::vector<std::vector<Ring>> shapes = {
        {kSquare},
        {{{0, 0}, {0, 2}, {1, 1}, {2, 2}, {2, 0}}},
        {{{0, 0}, {0, 3}, {3, 3}, {3, 0}}, {{1, 1}, {2, 1}, {2, 2}, {1, 2}}},
        {{{0, 0}, {0, 1}, {1, 0}}},
    };
    for (size_t k = 0; k < shapes.size(); k++) {
        Polygon polygon(shapes[k]);
        for (size_t i = 0; i < polygon.vertices.size(); i++) {
            MeshVertex& v = polygon.vertices[i];
            const Vector3 pos = v.pos;
            std::memset(static_cast<void*>(&v), 0xA5, sizeof v);
            const float f = float(i) + 0.5f;
            v.pos = pos;
            v.pos2 = {f, 2 * f, 3 * f};
            v.world = {pos.x + 10, pos.y + 20, pos.z + 30};
            v.normal = {0, 0, f};
            v.worldNormal = {f, 0, 0};
            v.uv = {pos.x * 0.1f, f};
            for (int c = 0; c < 4; c++) v.colour[c] = f + float(c);
            v.uv2 = {f * 3, f * 4};
            v.mark = int32_t(i) + 7;
            v.flag = int32_t(i) + 1;
            v.work = int16_t(i + 3);
            v.posKey = int32_t(i) * 11;
            v.altAlpha = f;
        }
        TriangulationOutput out;
        if (k + 1 < shapes.size()) {
            polygon.triangulate(&out);
        } else {
            const EmittedFaceValues values{3, 4, 5, 0, 1, 0};
            ASSERT_TRUE(triangulateSimplifiedTriangle(polygon.vertices.data(), 0, 1, 2, &out, values));
        }
        ASSERT_FALSE(out.vertices.empty()) << k;
        for (const MeshVertex& got : out.vertices) {
            const MeshVertex* from = nullptr;
            for (const MeshVertex& v : polygon.vertices)
                if (std::memcmp(&v.pos, &got.pos, sizeof v.pos) == 0) from = &v;
            ASSERT_NE(from, nullptr) << k;
            MeshVertex want;
            std::memset(static_cast<void*>(&want), 0, sizeof want);
            want.pos = from->pos;
            want.world = from->world;
            want.normal = from->normal;
            want.uv = from->uv;
            for (int c = 0; c < 4; c++) want.colour[c] = from->colour[c];
            want.uv2 = from->uv2;
            want.flag = from->flag;
            EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "shape " << k << " point " << from->flag - 1;
        }
    }
}

TEST(ContourTriangulator, ASquareSplitsAlongV0V2OrAlongV1V3WhenV3IsInside)
{
    {
        Polygon p({kSquare});
        TriangulationOutput out;
        EXPECT_TRUE(p.triangulate(&out));
        ASSERT_EQ(out.faces.size(), 2u);
        EXPECT_EQ(out.vertices.size(), 4u);
        EXPECT_EQ(out.faces[0].v0, 0);
        EXPECT_EQ(out.faces[0].v2, 2);
        EXPECT_EQ(out.faces[1].v1, 2);
        EXPECT_EQ(out.faces[0].texture, 3);
        EXPECT_EQ(out.faces[0].texture2, 4);
        EXPECT_EQ(out.faces[0].group, 5);
        EXPECT_EQ(out.faces[0].ref, 1);
        EXPECT_EQ(p.contours.count, 0);  // consumed
    }
    {
        Polygon p({{{0, 0}, {0, 1}, {1, 1}, {0.4f, 0.6f}}});
        TriangulationOutput out;
        EXPECT_TRUE(p.triangulate(&out));
        ASSERT_EQ(out.faces.size(), 2u);
        EXPECT_EQ(out.faces[0].v0, 0);
        EXPECT_EQ(out.faces[0].v1, 1);
        EXPECT_EQ(out.faces[0].v2, 3);
        EXPECT_EQ(out.faces[1].v0, 1);
        int wrong = 0;
        EXPECT_NEAR(woundArea(out, &wrong), 0.4, 1e-5);
        EXPECT_EQ(wrong, 0);
    }
}

// A quad is split along v0-v2 unless v3 lies in (v0, v1, v2) or v1 in
// (v0, v2, v3): the reflex corner of a dart at each of its four places, a
// convex quad, a point within tol of a corner (which does not count),
// crossed quads whose other point lies outside the triangle, and slivers
// with an edge of tol or less.
TEST(ContourTriangulator, AQuadSplitsThroughItsReflexCornerWhereverItIs)
{
    struct Case {
        const char* name;
        Ring ring;
        bool alongV1V3;
        double area;
    };
    const Ring dart = {{0, 0}, {0.4f, 0.4f}, {0, 1}, {1, 0.5f}};  // reflex at v1, clockwise from +z
    auto rotated = [&](int r) {
        Ring out;
        for (int i = 0; i < 4; ++i) out.push_back(dart[(i + r) % 4]);
        return out;
    };
    const std::vector<Case> cases = {
        {"reflex v1", rotated(0), true, 0.3},
        {"reflex v0", rotated(1), false, 0.3},
        {"reflex v3", rotated(2), true, 0.3},
        {"reflex v2", rotated(3), false, 0.3},
        {"convex", {{0, 0}, {0, 1}, {1.2f, 1.1f}, {1, 0}}, false, 1.15},
        {"v3 on the diagonal within tol of v0", {{0, 0}, {0, 1}, {1, 1}, {0.0004f, 0.0004f}}, false, 0.0},
        // Crossed quads: the other point lies on the inner side of the
        // diagonal but outside another edge of the triangle.
        {"v3 beyond v0-v1", {{0, 0}, {0, 1}, {1, 1}, {-0.5f, 0.5f}}, false, 0.0},
        {"v1 beyond v2-v3", {{0, 0}, {1.5f, 0.5f}, {1, 1}, {1, 0}}, false, 0.0},
        // The tests on a triangle of the diagonal also ask for edges longer
        // than tol: a point inside a triangle with an edge of tol or less,
        // or inside but within tol of a corner, leaves the v0-v2 split.
        {"v3 in a triangle with a short edge", {{0, 0}, {0, 0.0008f}, {1, 1}, {0.5f, 0.5002f}}, false, 0.0},
        {"v3 in the triangle with long edges", {{0, 0}, {0, 0.02f}, {1, 1}, {0.5f, 0.505f}}, true, 0.0},
        {"v1 within tol of v0", {{0, 0}, {0.0003f, 0.0002f}, {0, 1}, {1, 0.5f}}, false, 0.0},
        {"v1 in a triangle with a short edge", {{0, 0}, {0.5f, 0.49985f}, {1, 1}, {1.0006f, 1.0f}}, false, 0.0},
        {"v1 in the triangle with long edges", {{0, 0}, {0.5f, 0.499f}, {1, 1}, {1.02f, 1.0f}}, true, 0.0},
    };
    for (const Case& c : cases) {
        Polygon p({c.ring});
        TriangulationOutput out;
        p.triangulate(&out);
        ASSERT_EQ(out.faces.size(), 2u) << c.name;
        const EmittedFace& f = out.faces[0];
        const EmittedFace& g = out.faces[1];
        if (c.alongV1V3) {
            EXPECT_TRUE(f.v0 == 0 && f.v1 == 1 && f.v2 == 3 && g.v0 == 1 && g.v1 == 2 && g.v2 == 3) << c.name;
        } else {
            EXPECT_TRUE(f.v0 == 0 && f.v1 == 1 && f.v2 == 2 && g.v0 == 0 && g.v1 == 2 && g.v2 == 3) << c.name;
        }
        if (c.area > 0.0) {
            int wrong = 0;
            EXPECT_NEAR(woundArea(out, &wrong), c.area, 1e-5) << c.name;
            EXPECT_EQ(wrong, 0) << c.name;
        }
    }
}

// Star-shaped outlines of 5 to 40 points with many reflex corners (beyond
// 16 points the slots are found through the hash map): n - 2 triangles
// wound the engine's way, covering the outline's area, none holding another
// point of the outline, each point copied out once.
TEST(ContourTriangulator, NoEarHoldsAnotherPointOfItsOutline)
{
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int round = 0; round < 60; ++round) {
        const int n = 5 + round % 36;
        Ring ring;
        for (int i = 0; i < n; ++i) {
            const float a = -6.2831853f * (static_cast<float>(i) + 0.3f * next()) / static_cast<float>(n);
            const float r = 0.3f + 0.7f * next();
            ring.push_back({r * std::cos(a), r * std::sin(a)});
        }
        double shoelace = 0.0;
        for (int i = 0; i < n; ++i) {
            const Vector2 &u = ring[i], &w = ring[(i + 1) % n];
            shoelace += double(u.x) * w.y - double(w.x) * u.y;
        }
        Polygon p({ring});
        TriangulationOutput out;
        p.triangulate(&out);
        ASSERT_EQ(out.faces.size(), static_cast<size_t>(n - 2)) << "round " << round;
        EXPECT_EQ(out.vertices.size(), static_cast<size_t>(n)) << "round " << round;
        int wrong = 0;
        EXPECT_NEAR(woundArea(out, &wrong), std::fabs(shoelace) / 2.0, 1e-5) << "round " << round;
        EXPECT_EQ(wrong, 0) << "round " << round;
        for (const EmittedFace& f : out.faces) {
            const Vector3 &a = out.vertices[f.v0].pos, &b = out.vertices[f.v1].pos, &c = out.vertices[f.v2].pos;
            for (const Vector2& q : ring) {
                const Vector3 x{q.x, q.y, 0.0f};
                const double ab = cross2(a, b, x), bc = cross2(b, c, x), ca = cross2(c, a, x);
                const bool inside = (ab < -1e-6 && bc < -1e-6 && ca < -1e-6) || (ab > 1e-6 && bc > 1e-6 && ca > 1e-6);
                EXPECT_FALSE(inside) << "round " << round << ": (" << q.x << ", " << q.y << ")";
            }
        }
    }
}

TEST(ContourTriangulator, AConvexContourIsFannedFromItsFirstVertex)
{
    Ring hexagon;
    for (int i = 0; i < 6; ++i) hexagon.push_back({std::cos(-i * 1.0471976f), std::sin(-i * 1.0471976f)});
    Polygon p({hexagon});
    TriangulationOutput out;
    EXPECT_TRUE(p.triangulate(&out));
    ASSERT_EQ(out.faces.size(), 4u);
    for (const EmittedFace& f : out.faces) EXPECT_EQ(f.v0, 0);
}

TEST(ContourTriangulator, ASquareHoleIsBridgedIntoTheOutline)
{
    Polygon p({{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}});
    TriangulationOutput out;
    EXPECT_TRUE(p.triangulate(&out));
    EXPECT_EQ(out.faces.size(), 8u);
    EXPECT_EQ(out.vertices.size(), 8u);  // each distinct vertex once
    int wrong = 0;
    EXPECT_NEAR(woundArea(out, &wrong), 12.0, 1e-4);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(p.contours.count, 0);
}

TEST(ContourTriangulator, TheOutlineIsTheContourWithTheLongestEdge)
{
    // The hole is given first; the outline still wins by its edge.
    Polygon p({{{1, 1}, {3, 1}, {3, 3}, {1, 3}}, {{0, 0}, {0, 4}, {4, 4}, {4, 0}}});
    TriangulationOutput out;
    EXPECT_TRUE(p.triangulate(&out));
    int wrong = 0;
    EXPECT_NEAR(woundArea(out, &wrong), 12.0, 1e-4);
    EXPECT_EQ(out.faces.size(), 8u);
}

TEST(ContourTriangulator, ATinyHoleDisappears)
{
    Polygon p({{{0, 0}, {0, 4}, {4, 4}, {4, 0}}, {{2, 2}, {2.005f, 2}, {2.005f, 2.005f}}});
    TriangulationOutput out;
    EXPECT_TRUE(p.triangulate(&out));
    EXPECT_EQ(out.faces.size(), 2u);
    EXPECT_EQ(out.vertices.size(), 4u);
}

TEST(ContourTriangulator, AWronglyWoundContourReturnsFalseWithItsFaces)
{
    Ring ccw;
    for (int i = 0; i < 5; ++i) ccw.push_back({std::cos(i * 1.2566371f), std::sin(i * 1.2566371f)});
    Polygon p({ccw});
    TriangulationOutput out;
    EXPECT_FALSE(p.triangulate(&out));
    EXPECT_EQ(out.faces.size(), 3u);
}

TEST(ContourTriangulator, DegenerateContoursEmitNothing)
{
    Polygon two({{{0, 0}, {1, 0}}});
    TriangulationOutput out;
    EXPECT_TRUE(two.triangulate(&out));
    EXPECT_TRUE(out.faces.empty());
    EXPECT_TRUE(out.vertices.empty());
    // Indices outside the vertex array are ignored, not read.
    Polygon bad({kSquare});
    intListAppend(&bad.contours.first->points, 99);
    intListAppend(&bad.contours.first->points, -4);
    EXPECT_TRUE(bad.triangulate(&out));
    EXPECT_EQ(out.faces.size(), 2u);
    ContourList empty;
    ContourList_construct(&empty);
    EXPECT_TRUE(triangulatePolygon(nullptr, 0, &empty, Polygon::kNormal, &out, 0, 0, 0, 0));
}

TEST(ContourTriangulator, RandomPolygonsWithHolesMatchShapelyAreaAndEarcutCount)
{
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/triangulator_polygons.txt");
    ASSERT_TRUE(in) << "fixtures missing";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream head(line);
        std::string word;
        int contours = 0, triangles = 0;
        double area = 0.0;
        head >> word >> contours >> area >> triangles;
        ASSERT_EQ(word, "polygon");
        std::vector<Ring> rings;
        for (int c = 0; c < contours; ++c) {
            ASSERT_TRUE(std::getline(in, line));
            std::istringstream ring(line);
            int n = 0;
            ring >> word >> n;
            Ring r;
            for (int i = 0; i < n; ++i) {
                Vector2 p;
                ring >> p.x >> p.y;
                r.push_back(p);
            }
            rings.push_back(r);
        }
        Polygon p(rings);
        TriangulationOutput out;
        EXPECT_TRUE(p.triangulate(&out)) << "case " << cases;
        int wrong = 0;
        EXPECT_NEAR(woundArea(out, &wrong), area, area * 1e-4) << "case " << cases;
        EXPECT_EQ(wrong, 0) << "case " << cases;
        EXPECT_EQ(static_cast<int>(out.faces.size()), triangles) << "case " << cases;
        ++cases;
    }
    EXPECT_EQ(cases, 40);
}

// ---- Simplification and orientation ----

struct Points {
    std::vector<MeshVertex> v;
    LinkedList list;
    explicit Points(const Ring& ring)
    {
        LinkedList_construct(&list);
        for (const Vector2& p : ring) {
            MeshVertex m{};
            m.pos = {p.x, p.y, 0.0f};
            intListAppend(&list, static_cast<int>(v.size()));
            v.push_back(m);
        }
    }
    ~Points() { listClear(&list); }
};

TEST(ContourSimplification, RemovesCoincidentCollinearAndSpikePoints)
{
    struct Case {
        Ring ring;
        int left;
    };
    const std::vector<Case> cases = {
        {{{0, 0}, {0, 0.5f}, {0, 1}, {1, 1}, {1, 0}}, 4},       // a side midpoint
        {{{0, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 0}}, 4},          // a repeated point
        {{{0, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 1}, {1, 0}}, 4},  // a spike out and back
        {{{0, 0}, {1, 0}, {2, 0}}, 0},                          // collinear: emptied
        {{{0, 0}, {1, 0}}, 2},                                  // too short: untouched
    };
    for (const Case& c : cases) {
        Points p(c.ring);
        simplifyContour(&p.list, p.v.data());
        EXPECT_EQ(p.list.count, c.left);
    }
}

// The four-point count against the simplification itself, over quads of
// every kind (plain, with a repeated point, a point within eps of the next,
// collinear runs, a spike, points along a line, non-finite coordinates,
// random and nearly flat corners), each from all four starting points and
// both ways round, in three dimensions.
TEST(ContourSimplification, TheFourPointCountIsTheSimplifiedContoursSize)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float e = 0.000004f;  // under eps (0.00001)
    std::vector<std::vector<Vector3>> quads = {
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},      // a square
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}},      // a repeated point
        {{0, 0, 0}, {1, 0, 0}, {1 + e, e, 0}, {0, 1, 0}},  // a point within eps
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}},      // three in a row
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},      // all in a row
        {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 1, 0}},      // a spike back along a side
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},      // one point four times
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}},      // two points twice
        {{0, 0, 0}, {1, 0, 0}, {1, 1, nan}, {0, 1, 0}},    // not a number
        {{0, 0, 0}, {inf, 0, 0}, {1, 1, 0}, {0, 1, 0}},    // infinite
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-inf, 1, 0}},
        {{0, 0, 0}, {1, 0, 0}, {2, 0.00001f, 0}, {1, 1, 0}},             // nearly collinear
        {{0, 0, 0}, {1, 0, 0}, {2, 0.01f, 0}, {1, 1, 0}},                // a shallow corner
        {{0, 0, 0}, {1, 0.5f, 0.25f}, {1, 1, 1}, {0.25f, 0.75f, 0.5f}},  // not flat
    };
    uint32_t state = 12345u;
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (int r = 0; r < 200; ++r) {
        std::vector<Vector3> q;
        for (int k = 0; k < 4; ++k) q.push_back({next() * 4 - 2, next() * 4 - 2, r % 2 ? next() : 0.0f});
        if (r % 5 == 0) q[2] = {(q[1].x + q[3].x) * 0.5f, (q[1].y + q[3].y) * 0.5f, (q[1].z + q[3].z) * 0.5f};
        if (r % 7 == 0) q[3] = q[0];
        quads.push_back(q);
    }
    int dropped = 0;
    for (const std::vector<Vector3>& corners : quads) {
        std::vector<MeshVertex> vertices(8);
        for (int k = 0; k < 4; ++k)
            vertices[static_cast<std::size_t>(2 * k + 1)].pos = corners[static_cast<std::size_t>(k)];
        for (int start = 0; start < 4; ++start)
            for (int way : {1, 3}) {
                int quad[4];
                for (int k = 0; k < 4; ++k) quad[k] = 2 * ((start + way * k) % 4) + 1;
                std::vector<int> simplified(quad, quad + 4);
                simplifyContourPoints(simplified, vertices.data());
                EXPECT_EQ(simplifiedQuadPointCount(quad, vertices.data()), simplified.size())
                    << "quad " << (&corners - quads.data()) << " from " << start << " way " << way;
                dropped += simplified.size() < 4;
            }
    }
    EXPECT_GT(dropped, 40);  // the table reaches the simplification's own loop
}

TEST(ContourOrientation, AnLShapeTurnsLikeItsHullAndReversingFlipsIt)
{
    const Vector3 n{0, 0, 1};
    const Ring lShape = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};  // counter-clockwise from +z
    const Ring hull = {{0, 0}, {2, 0}, {2, 1}, {1, 2}, {0, 2}};
    Points l(lShape), h(hull);
    EXPECT_TRUE(contourWindsPositive(&l.list, 1, l.v.data(), n));
    EXPECT_TRUE(contourWindsPositive(&h.list, 1, h.v.data(), n));
    EXPECT_FALSE(contourWindsPositive(&l.list, -1, l.v.data(), n));
    Ring reversed(lShape.rbegin(), lShape.rend());
    Points r(reversed);
    EXPECT_FALSE(contourWindsPositive(&r.list, 1, r.v.data(), n));
    EXPECT_EQ(l.list.count, 6);  // the contour itself is left unchanged
    EXPECT_TRUE(edgeSplitsContour(l.v.data(), &l.list, n, 3, 0));
    EXPECT_FALSE(edgeSplitsContour(l.v.data(), &l.list, n, 0, 1));
}

}  // namespace
