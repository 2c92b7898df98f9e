// The contour triangulator: the quad split, the fan of a convex contour, a
// hole bridged into the outline, tiny and unbridgeable holes, the wrong
// winding, and random polygons with holes against shapely's area and
// earcut's triangle count (fixtures from make_triangulator_fixtures.py).
// Then the contour simplification and orientation.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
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
        {{{0, 0}, {0, 0.5f}, {0, 1}, {1, 1}, {1, 0}}, 4},    // a side midpoint
        {{{0, 0}, {0, 1}, {0, 1}, {1, 1}, {1, 0}}, 4},       // a repeated point
        {{{0, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 1}, {1, 0}}, 4},  // a spike out and back
        {{{0, 0}, {1, 0}, {2, 0}}, 0},                       // collinear: emptied
        {{{0, 0}, {1, 0}}, 2},                               // too short: untouched
    };
    for (const Case& c : cases) {
        Points p(c.ring);
        simplifyContour(&p.list, p.v.data());
        EXPECT_EQ(p.list.count, c.left);
    }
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
