// The segment and triangle tests and the slab clipping checked against
// CGAL's exact predicates and its clipping (CGAL is a test reference only).
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/intersections.h>

#include <cmath>
#include <random>

#include "mesh/mesh_boolean.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_placement.h"
#include "mesh/segment_queries.h"
#include "mesh/triangle_tests.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using P3 = K::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<P3>;
namespace PMP = CGAL::Polygon_mesh_processing;
using meshtest::ObjectPtr;

// CGAL's kernel stores doubles, which hold every float exactly, so both sides of a comparison see
// the same points.
P3 toCgal(Vector3 v) { return {v.x, v.y, v.z}; }

// Fills in the normals and then the world positions before the object is handed to a test. The
// owner must stay alive while a pointer to its face is in use.
ObjectPtr triangle(Vector3 a, Vector3 b, Vector3 c)
{
    ObjectPtr o = meshtest::makeObject({a, b, c}, {{0, 1, 2}});
    computeVertexNormals(o.get(), -1);
    computeObjectWorldVertices(o.get());
    return o;
}

// The fixed seed makes a failing case number repeatable. Every test creates its own Sample and so
// starts from the beginning of the sequence.
struct Sample {
    std::mt19937 rng{1234};
    std::uniform_real_distribution<float> u{-1.0f, 1.0f};
    // Braces evaluate their elements from left to right, so the three draws go to x, y and z in a
    // fixed order.
    Vector3 point() { return {u(rng), u(rng), u(rng)}; }
};

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Distance from x to the segment p-q.
double segmentDistance(const double x[3], Vector3 p, Vector3 q)
{
    const double d[3] = {double(q.x) - p.x, double(q.y) - p.y, double(q.z) - p.z};
    const double w[3] = {x[0] - p.x, x[1] - p.y, x[2] - p.z};
    // The projection of x onto the line, as a fraction of p-q; p and q must differ or this divides
    // by zero. For p = (0, 0, 0), q = (2, 0, 0) and x = (3, 1, 0) it is 6 / 4 = 1.5, clamped to 1,
    // so the distance is measured to q.
    double t = dot(w, d) / dot(d, d);
    t = std::clamp(t, 0.0, 1.0);
    const double r[3] = {w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]};
    return std::sqrt(dot(r, r));
}

// Whether the segment a-b comes within `band` of a case the float test may
// decide either way: an end near the plane, the crossing near an edge, or
// the segment nearly parallel to the plane.
bool nearBoundary(Vector3 a, Vector3 b, const Vector3 t[3], double band)
{
    const double e1[3] = {double(t[1].x) - t[0].x, double(t[1].y) - t[0].y, double(t[1].z) - t[0].z};
    const double e2[3] = {double(t[2].x) - t[0].x, double(t[2].y) - t[0].y, double(t[2].z) - t[0].z};
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double len = std::sqrt(dot(n, n));
    // With a unit normal the dot products below are true distances from the plane, which can be
    // compared with the band.
    for (double& c : n) c /= len;
    const double pa[3] = {double(a.x) - t[0].x, double(a.y) - t[0].y, double(a.z) - t[0].z};
    const double pb[3] = {double(b.x) - t[0].x, double(b.y) - t[0].y, double(b.z) - t[0].z};
    const double da = dot(pa, n), db = dot(pb, n);
    if (std::fabs(da) < band || std::fabs(db) < band) return true;
    // The difference is the segment's extent along the normal. Leaving here when it is small also
    // keeps the division below away from zero.
    if (std::fabs(da - db) < 0.05) return true;
    // The fraction of a-b at which its line meets the plane: distances 0.2 and -0.6 give 0.2 / 0.8
    // = 0.25. With both ends on one side it falls outside 0 to 1, and the edge check then at worst
    // skips a case that was clear.
    const double f = da / (da - db);
    const double x[3] = {a.x + f * (double(b.x) - a.x), a.y + f * (double(b.y) - a.y), a.z + f * (double(b.z) - a.z)};
    for (int k = 0; k < 3; k++)
        if (segmentDistance(x, t[k], t[(k + 1) % 3]) < band) return true;
    return false;
}

TEST(CuttingReference, RandomSegmentsAgreeWithExactSegmentTriangleTests)
{
    Sample s;
    int compared = 0, hits = 0;
    for (int i = 0; i < 20000; i++) {
        const Vector3 t[3] = {s.point(), s.point(), s.point()};
        const Vector3 a = s.point(), b = s.point();
        // The points are already drawn at this stage, so skipping a case does not shift the random
        // numbers of the later ones.
        if (nearBoundary(a, b, t, 1e-4)) continue;
        ObjectPtr o = triangle(t[0], t[1], t[2]);
        const bool ours = intersectSegmentFace(o.get(), a, b, 0);
        const bool exact = CGAL::do_intersect(K::Segment_3(toCgal(a), toCgal(b)),
                                              K::Triangle_3(toCgal(t[0]), toCgal(t[1]), toCgal(t[2])));
        ASSERT_EQ(ours, exact) << "case " << i;
        compared++;
        hits += exact ? 1 : 0;
    }
    // These floors keep the test from passing emptily, by skipping nearly everything or by meeting
    // almost no intersections.
    EXPECT_GT(compared, 10000);
    EXPECT_GT(hits, 500);
}

TEST(CuttingReference, RandomTrianglePairsAgreeWithExactTriangleTriangleTests)
{
    Sample s;
    int compared = 0, hits = 0;
    // The edge test measures its inside and fraction limits with a tolerance
    // of 0.001, so the band around boundary cases is a little wider.
    const double band = 2e-3;
    for (int i = 0; i < 20000; i++) {
        const Vector3 p[3] = {s.point(), s.point(), s.point()};
        const Vector3 q[3] = {s.point(), s.point(), s.point()};
        bool skip = false;
        for (int k = 0; k < 3 && !skip; k++) {
            // Each edge of either triangle is tried against the other triangle, six segments in
            // total, and one doubtful edge drops the pair.
            skip = nearBoundary(p[k], p[(k + 1) % 3], q, band) || nearBoundary(q[k], q[(k + 1) % 3], p, band);
        }
        if (skip) continue;
        ObjectPtr a = triangle(p[0], p[1], p[2]), b = triangle(q[0], q[1], q[2]);
        const bool ours = trianglesIntersect(&a->faces[0], &b->faces[0]);
        const bool exact = CGAL::do_intersect(K::Triangle_3(toCgal(p[0]), toCgal(p[1]), toCgal(p[2])),
                                              K::Triangle_3(toCgal(q[0]), toCgal(q[1]), toCgal(q[2])));
        ASSERT_EQ(ours, exact) << "case " << i;
        compared++;
        hits += exact ? 1 : 0;
    }
    // Lower than in the segment test, since a pair has six chances of being skipped and the band
    // is wider.
    EXPECT_GT(compared, 2000);
    EXPECT_GT(hits, 200);
}

TEST(CuttingReference, ChainLinkTrianglesIntersect)
{
    // The first triangle lies in z = 0 and the second in x = 0. The edge of b at y = 1 passes
    // through a at (0, 1, 0), and the edge of a at y = 0 passes through b at the origin.
    ObjectPtr a = triangle({-1, 0, 0}, {1, 0, 0}, {0, 2, 0});
    ObjectPtr b = triangle({0, 1, -1}, {0, 1, 1}, {0, -1, 0});
    EXPECT_TRUE(triangleEdgesCrossTriangle(&a->faces[0], &b->faces[0]) ||
                triangleEdgesCrossTriangle(&b->faces[0], &a->faces[0]));
    EXPECT_TRUE(CGAL::do_intersect(K::Triangle_3({-1, 0, 0}, {1, 0, 0}, {0, 2, 0}),
                                   K::Triangle_3({0, 1, -1}, {0, 1, 1}, {0, -1, 0})));
    // A small triangle through the middle of a large one: only (small, large).
    ObjectPtr large = triangle({-10, 0, -10}, {10, 0, -10}, {0, 0, 10});
    ObjectPtr small = triangle({0, -1, 0}, {0.1f, 1, 0}, {-0.1f, 1, 0.1f});
    // The test is one-sided: it tries the first triangle's edges against the second's area. The
    // small one's edges go through y = 0 near the origin, while the large one's edges pass far
    // outside it, so callers need both orders for a full answer.
    EXPECT_TRUE(triangleEdgesCrossTriangle(&small->faces[0], &large->faces[0]));
    EXPECT_FALSE(triangleEdgesCrossTriangle(&large->faces[0], &small->faces[0]));
}

// The engine winds faces the other way round from CGAL's outward convention.
SurfaceMesh toSurfaceMesh(const MeshObject* o)
{
    SurfaceMesh m;
    std::vector<SurfaceMesh::Vertex_index> v;
    for (int i = 0; i < o->vertexCount; i++) v.push_back(m.add_vertex(toCgal(o->vertices[i].pos)));
    for (int f = 0; f < o->faceCount; f++) {
        const int32_t* c = o->faces[f].v;
        // Turning every face round alike keeps neighbours running along their shared edge in
        // opposite directions, which Surface_mesh needs to join them.
        m.add_face(v[static_cast<size_t>(c[0])], v[static_cast<size_t>(c[2])], v[static_cast<size_t>(c[1])]);
    }
    return m;
}

// Uses the local vertex positions, so the object's own placement has no effect on the result.
double area(const MeshObject* o)
{
    SurfaceMesh m = toSurfaceMesh(o);
    return PMP::area(m);
}

TEST(CuttingReference, SlabCutsMatchCgalClipping)
{
    MeshObject* cube = newMeshObject();
    buildBoxMesh(cube, 2.0f, 2.0f, 2.0f);
    // The owners free both boxes even if an ASSERT leaves the test early; the raw pointers remain
    // for the calls below.
    ObjectPtr cubeOwner(cube);
    // A slab at an angle so that the cut crosses the cube's faces obliquely.
    MeshObject* slab = newMeshObject();
    buildBoxMesh(slab, 0.8f, 5.0f, 5.0f);
    // The slab is shifted, not turned: it spans x from 0.3 - 0.4 to 0.3 + 0.4 and reaches past the
    // cube in y and z. The cuboid given to CGAL below has these same limits.
    slab->position = {0.3f, 0.0f, 0.0f};
    ObjectPtr slabOwner(slab);

    SurfaceMesh inside = toSurfaceMesh(cube);
    // Without volume clipping the cut stays open, so no cap area is counted. What remains is a
    // band 0.8 wide round a perimeter of 8, an area of 6.4 out of the cube's 24.
    PMP::clip(inside, K::Iso_cuboid_3(P3(-0.1, -2.5, -2.5), P3(0.7, 2.5, 2.5)), CGAL::parameters::clip_volume(false));
    const double insideArea = PMP::area(inside);
    const double total = 24.0;
    for (int mode : {1, 2}) {
        for (float sign : {1.0f, -1.0f}) {
            MeshSplitContext c;
            initMeshSplitContext(&c);
            MeshObject* kept = booleanMeshByMesh(&c, cube, slab, mode, sign, 1.0f, 1);
            // The context serves two operations in a row, so its split tree is cleared after each
            // one.
            clearSplitTree(&c);
            ASSERT_NE(kept, nullptr);
            // Mode and sign choose the side together: mode 1 with a positive sign and mode 2 with
            // a negative sign keep the part inside the slab, and the other two pairs keep the part
            // outside.
            const bool insideKept = (mode == 1) == (sign > 0);
            EXPECT_NEAR(area(kept), insideKept ? insideArea : total - insideArea, 1e-4);
            deleteMeshObject(kept);
            MeshObject *first = nullptr, *second = nullptr;
            splitMeshByMesh(&c, cube, slab, mode, sign, 1.0f, &first, &second);
            clearSplitTree(&c);
            ASSERT_NE(first, nullptr);
            ASSERT_NE(second, nullptr);
            EXPECT_NEAR(area(first), insideKept ? insideArea : total - insideArea, 1e-4);
            // The two parts must add up to the whole surface, so a piece that is lost or handed
            // out twice would show here.
            EXPECT_NEAR(area(first) + area(second), total, 1e-4);
            deleteMeshObject(first);
            deleteMeshObject(second);
        }
    }
}

}  // namespace
