// The queries the collision and intersection natives run: one face on the
// working positions, the nearest face of an object, the 3D-quad query, the
// quarter heights, the segment-box test and the body's world data (against
// numpy's Rt I R, tests/physics/make_tensor_reference.py).
#include "physics/collision_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "env_mesh_fixtures.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/prop_physics.h"

namespace {

using meshtest::makeObject;
using meshtest::ObjectPtr;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The triangle (0,0,0), (1,0,0), (0,0,1) in y = 0 on pos2; its world
// positions are moved 5 up, so a test that read them would miss.
ObjectPtr workTriangle()
{
    ObjectPtr m = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    for (int i = 0; i < 3; i++) {
        m->vertices[i].pos2 = m->vertices[i].pos;
        m->vertices[i].world = {m->vertices[i].pos.x, 5.0f, m->vertices[i].pos.z};
    }
    return m;
}

void expectNear(Vector3 a, Vector3 b, float tol = 1e-6f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(SegmentFaceSecond, Rows)
{
    struct Row {
        const char* what;
        Vector3 start, end;
        bool hit;
        float fraction;
    };
    const Row rows[] = {
        {"crossing", {0.2f, 1, 0.2f}, {0.2f, -1, 0.2f}, true, 0.5f},
        {"ends on the face (t = d)", {0.2f, 2, 0.2f}, {0.2f, 0, 0.2f}, true, 1.0f},
        {"starts on the face (t = 0)", {0.2f, 0, 0.2f}, {0.2f, -3, 0.2f}, true, 0.0f},
        {"from below", {0.2f, -1, 0.2f}, {0.2f, 1, 0.2f}, true, 0.5f},
        {"edge a = 0", {0.0f, 1, 0.5f}, {0.0f, -1, 0.5f}, true, 0.5f},
        {"edge b = 0", {0.5f, 1, 0.0f}, {0.5f, -1, 0.0f}, true, 0.5f},
        {"edge a + b = 1", {0.5f, 1, 0.5f}, {0.5f, -1, 0.5f}, true, 0.5f},
        {"ends before the face", {0.2f, 2, 0.2f}, {0.2f, 0.5f, 0.2f}, false, 0},
        {"beside the triangle", {0.8f, 1, 0.8f}, {0.8f, -1, 0.8f}, false, 0},
        {"in the plane", {-1, 0, 0.2f}, {2, 0, 0.2f}, false, 0},
        {"zero length", {0.2f, 0, 0.2f}, {0.2f, 0, 0.2f}, false, 0},
        {"NaN end", {0.2f, 1, 0.2f}, {kNaN, -1, 0.2f}, false, 0},
        {"infinite end", {0.2f, 1, 0.2f}, {0.2f, -kInf, 0.2f}, false, 0},
    };
    const Vector3 normal = {0, 7, 0};  // passed through as given, not normalised
    for (const Row& r : rows) {
        ObjectPtr m = workTriangle();
        m->hitFraction = -3.0f;
        m->hitPoint = {9, 9, 9};
        m->hitNormal = {8, 8, 8};
        EXPECT_EQ(intersectSegmentFaceSecond(m.get(), r.start, r.end, 0, normal), r.hit) << r.what;
        if (r.hit) {
            EXPECT_FLOAT_EQ(m->hitFraction, r.fraction) << r.what;
            const Vector3 d = {r.end.x - r.start.x, r.end.y - r.start.y, r.end.z - r.start.z};
            expectNear(m->hitPoint,
                       {r.start.x + d.x * r.fraction, r.start.y + d.y * r.fraction, r.start.z + d.z * r.fraction});
            expectNear(m->hitNormal, normal, 0.0f);
        } else {
            EXPECT_EQ(m->hitFraction, -3.0f) << r.what;  // a miss leaves the record
            expectNear(m->hitPoint, {9, 9, 9}, 0.0f);
            expectNear(m->hitNormal, {8, 8, 8}, 0.0f);
        }
    }
}

TEST(SegmentFaceSecond, BadFacesHitNothing)
{
    ObjectPtr m = workTriangle();
    const Vector3 a = {0.2f, 1, 0.2f}, b = {0.2f, -1, 0.2f}, n = {0, 1, 0};
    EXPECT_FALSE(intersectSegmentFaceSecond(m.get(), a, b, 1, n));
    EXPECT_FALSE(intersectSegmentFaceSecond(m.get(), a, b, -1, n));
    m->faces[0].v[2] = 3;  // a vertex outside the object
    EXPECT_FALSE(intersectSegmentFaceSecond(m.get(), a, b, 0, n));
    EXPECT_FALSE(intersectSegmentFaceSecond(nullptr, a, b, 0, n));
    // A sliver below the fixed determinant limit is not hit.
    ObjectPtr thin = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1e-6f}}, {{0, 1, 2}});
    for (int i = 0; i < 3; i++) thin->vertices[i].pos2 = thin->vertices[i].pos;
    EXPECT_FALSE(intersectSegmentFaceSecond(thin.get(), {0.1f, 1, 0}, {0.1f, -1, 0}, 0, n));
}

// Triangles over x, z in [0, 1]: face 0 at y = -2, faces 1 and 2 both at
// y = 0 (one wound each way), so a ray down meets 1 and 2 at one fraction.
ObjectPtr stack()
{
    ObjectPtr m = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -2, 0}, {1, -2, 0}, {0, -2, 1}},
                             {{3, 5, 4}, {0, 2, 1}, {0, 1, 2}});
    physicstest::normals(m.get());
    return m;
}

TEST(SegmentObjectNearest, KeepsTheNearestAndTheFirstOfEquals)
{
    ObjectPtr m = stack();
    ASSERT_TRUE(intersectSegmentObjectNearest(m.get(), {0.2f, 1, 0.2f}, {0.2f, 0.5f, 0.2f}));
    // Faces 1 and 2 lie at the same fraction 2 (beyond q); face 1 comes first.
    EXPECT_EQ(m->hitFace, 1);
    EXPECT_FLOAT_EQ(m->hitFraction, 2.0f);
    expectNear(m->hitPoint, {0.2f, 0, 0.2f});
    expectNear(m->hitNormal, m->faces[1].worldNormal, 0.0f);
    // From between the planes the lower face is the only one ahead.
    ASSERT_TRUE(intersectSegmentObjectNearest(m.get(), {0.2f, -1, 0.2f}, {0.2f, -1.5f, 0.2f}));
    EXPECT_EQ(m->hitFace, 0);
    EXPECT_FLOAT_EQ(m->hitFraction, 2.0f);
    expectNear(m->hitNormal, m->faces[0].worldNormal, 0.0f);
}

TEST(SegmentObjectNearest, MissesResetTheFractionOnly)
{
    ObjectPtr m = stack();
    m->hitFace = 7;
    m->hitPoint = {9, 9, 9};
    // Every face parallel to the ray.
    EXPECT_FALSE(intersectSegmentObjectNearest(m.get(), {-1, 0.5f, 0.2f}, {2, 0.5f, 0.2f}));
    EXPECT_EQ(m->hitFraction, 100000.0f);
    // Behind the start only.
    EXPECT_FALSE(intersectSegmentObjectNearest(m.get(), {0.2f, 1, 0.2f}, {0.2f, 2, 0.2f}));
    EXPECT_EQ(m->hitFraction, 100000.0f);
    // Equal ends: no direction, no hit, and no stale record handed back.
    EXPECT_FALSE(intersectSegmentObjectNearest(m.get(), {0.2f, 1, 0.2f}, {0.2f, 1, 0.2f}));
    EXPECT_EQ(m->hitFraction, 100000.0f);
    EXPECT_FALSE(intersectSegmentObjectNearest(m.get(), {0.2f, kNaN, 0.2f}, {0.2f, 1, 0.2f}));
    EXPECT_EQ(m->hitFace, 7);
    expectNear(m->hitPoint, {9, 9, 9}, 0.0f);
    // An object without faces.
    ObjectPtr empty = makeObject({{0, 0, 0}}, {});
    EXPECT_FALSE(intersectSegmentObjectNearest(empty.get(), {0, 1, 0}, {0, -1, 0}));
}

// A face ahead of the start whose fraction is not below the record's start
// value, 100,000, replaces no record: the test reports no hit rather than a
// hit whose record is the previous one. Here |q - p| = 2e-6, so the planes at
// distances 1 and 3 lie at fractions of about 500,000 and 1,500,000.
TEST(SegmentObjectNearest, HitsPastTheRecordsStartAreNotReported)
{
    ObjectPtr m = stack();
    m->hitFace = 7;
    m->hitPoint = {9, 9, 9};
    EXPECT_FALSE(intersectSegmentObjectNearest(m.get(), {0.2f, 1, 0.2f}, {0.2f, 1 - 2e-6f, 0.2f}));
    EXPECT_EQ(m->hitFraction, 100000.0f);
    EXPECT_EQ(m->hitFace, 7);
    expectNear(m->hitPoint, {9, 9, 9}, 0.0f);
    // The same ray with an ordinary length records the plane at distance 1.
    ASSERT_TRUE(intersectSegmentObjectNearest(m.get(), {0.2f, 1, 0.2f}, {0.2f, 0, 0.2f}));
    EXPECT_EQ(m->hitFace, 1);
    EXPECT_FLOAT_EQ(m->hitFraction, 1.0f);
}

// The cube [-1, 1]^3 at (10, 0, 0), its world data placed there.
ObjectPtr placedCube()
{
    ObjectPtr cube = meshtest::cube8();
    cube->position = {10, 0, 0};
    physicstest::normals(cube.get());
    cube->radius = std::sqrt(3.0f);
    return cube;
}

TEST(Quad3DQuery, NearestFrontAndBackFaces)
{
    ObjectPtr cube = placedCube();
    quad3DQuery = {5, 10000.0f, {0, 0, 0}};
    // Along +x from the origin: the -x side (x = 9) faces the base point.
    ASSERT_TRUE(calc3DQuadOnObject(cube.get(), {0, 0.2f, 0.3f}, {3, 0, 0}, 1.0f));
    const int front = quad3DQuery.quadHitFace;
    ASSERT_GE(front, 0);
    EXPECT_LT(cube->faces[front].worldNormal.x, 0.0f);
    expectNear(quad3DQuery.quadHitPoint, {9, 0.2f, 0.3f}, 1e-5f);
    EXPECT_NEAR(quad3DQuery.quadHitDistanceSq, 81.0f, 1e-3f);
    // The same object again cannot improve the record: false, face reset.
    EXPECT_FALSE(calc3DQuadOnObject(cube.get(), {0, 0.2f, 0.3f}, {3, 0, 0}, 1.0f));
    EXPECT_EQ(quad3DQuery.quadHitFace, -1);
    // Sign -1 takes the faces turned away: the +x side at x = 11.
    quad3DQuery.quadHitDistanceSq = 10000.0f;
    ASSERT_TRUE(calc3DQuadOnObject(cube.get(), {0, 0.2f, 0.3f}, {1, 0, 0}, -1.0f));
    EXPECT_GT(cube->faces[quad3DQuery.quadHitFace].worldNormal.x, 0.0f);
    expectNear(quad3DQuery.quadHitPoint, {11, 0.2f, 0.3f}, 1e-5f);
}

TEST(Quad3DQuery, RejectionsAndTheBaseOnAFace)
{
    ObjectPtr cube = placedCube();
    // The base point on the -x side: squared distance 0 does not count, and
    // the side behind faces away.
    quad3DQuery.quadHitDistanceSq = 10000.0f;
    EXPECT_FALSE(calc3DQuadOnObject(cube.get(), {9, 0.2f, 0.3f}, {1, 0, 0}, 1.0f));
    // A ray that crosses a face but passes the position farther than the
    // radius: rejected before any face is looked at.
    cube->radius = 0.1f;
    EXPECT_FALSE(calc3DQuadOnObject(cube.get(), {0, 0.5f, 0.5f}, {1, 0, 0}, 1.0f));
    cube->radius = std::sqrt(3.0f);
    EXPECT_FALSE(calc3DQuadOnObject(cube.get(), {0, 0, 0}, {0, 0, 0}, 1.0f));  // no direction
    EXPECT_FALSE(calc3DQuadOnObject(cube.get(), {0, kNaN, 0}, {1, 0, 0}, 1.0f));
    ObjectPtr empty = makeObject({{0, 0, 0}}, {});
    empty->radius = 100.0f;
    EXPECT_FALSE(calc3DQuadOnObject(empty.get(), {0, 0, 0}, {1, 0, 0}, 1.0f));
    EXPECT_EQ(quad3DQuery.quadHitFace, -1);
}

// Row k, column j hold 10 k + j, so a height names the cell it blends.
struct Rows {
    float h[4][4];
    Rows()
    {
        for (int k = 0; k < 4; k++)
            for (int j = 0; j < 4; j++) h[k][j] = 10.0f * static_cast<float>(k) + static_cast<float>(j);
    }
};

TEST(QuarterHeights, Table)
{
    const Rows rows;
    const Vector3 lo = {0, 0, 0}, size = {1, 1, 1};
    // Row k, column j: the height is 10 (k + s) + (j + t).
    struct Row {
        const char* what;
        float w, v, height;
    };
    const Row table[] = {
        {"corner of the box", 0, 0, 0},
        {"w = 0.333 takes columns 1 and 2 at weight 0", 0.333f, 0, 1},
        {"v = 0.333 takes rows 1 and 2 at weight 0", 0, 0.333f, 10},
        {"v = 0.666 takes rows 2 and 3 at weight 0", 0, 0.666f, 20},
        {"w = 0.999 gives the last column", 0.999f, 0, 3},
        {"w beyond the box gives the last column", 1.7f, 0, 3},
        {"v beyond the box gives the last row", 0, 1.5f, 30},
        {"v before the box uses row 0 only", 0.1665f, -0.5f, 0.5f},
        {"w before the box uses column 0", -2.0f, 0.999f, 30},
        {"mid cell", 0.1665f, 0.1665f, 5.5f},
    };
    for (const Row& r : table)
        EXPECT_NEAR(computeQuarterHeight({r.w, 7.0f, r.v}, lo, size, rows.h), r.height, 1e-5f) << r.what;
    // The box's corner and size scale the point; y plays no part.
    const float half = 1.0f + (0.5f - 0.333f) / 0.333f;
    EXPECT_NEAR(computeQuarterHeight({105, -40, 210}, {100, 0, 200}, {10, 1, 20}, rows.h), 11.0f * half, 1e-4f);
    EXPECT_EQ(computeQuarterHeight({kNaN, 0, 0.5f}, lo, size, rows.h), 0.0f);
    EXPECT_EQ(computeQuarterHeight({0.5f, 0, kNaN}, lo, size, rows.h), 0.0f);
    EXPECT_EQ(computeQuarterHeight({0, 0, 0}, lo, {0, 0, 0}, rows.h), 0.0f);  // 0 / 0
    EXPECT_EQ(computeQuarterHeightSin({kNaN, 0, 0.5f}, 0.5f, lo, size, rows.h), 0.0f);
}

TEST(QuarterHeights, SineBendKeepsTheCellEdges)
{
    const Rows rows;
    const Vector3 lo = {0, 0, 0}, size = {1, 1, 1};
    for (float w = -0.2f; w < 1.2f; w += 0.0371f) {
        for (float v = -0.2f; v < 1.2f; v += 0.0529f) {
            const Vector3 p = {w, 0, v};
            EXPECT_EQ(computeQuarterHeightSin(p, 0.0f, lo, size, rows.h), computeQuarterHeight(p, lo, size, rows.h));
        }
    }
    // At weight 0 and 1 the bend changes nothing; inside a cell it does.
    EXPECT_EQ(computeQuarterHeightSin({0.333f, 0, 0}, 0.1f, lo, size, rows.h), 1.0f);
    EXPECT_NEAR(computeQuarterHeightSin({0.999f, 0, 0.999f}, 0.1f, lo, size, rows.h), 33.0f, 1e-5f);
    const float s = 0.25f;  // a quarter into the first cell along x
    const float bent = s - fastSine(s * mathPi * 2.0f) * 0.1f;
    EXPECT_NEAR(computeQuarterHeightSin({s * 0.333f, 0, 0}, 0.1f, lo, size, rows.h), bent, 1e-5f);
}

TEST(SegmentBox, Table)
{
    const Vector3 lo = {0, 0, 0}, hi = {2, 2, 2};
    struct Row {
        const char* what;
        Vector3 a, b;
        bool meets;
    };
    const Row rows[] = {
        {"A inside", {1, 1, 1}, {5, 5, 5}, true},
        {"B inside", {5, 1, 1}, {1.5f, 1, 1}, true},
        {"through the top face", {1, 1, 5}, {1, 1, -5}, true},
        {"on the surface and outward", {2, 1, 1}, {5, 1, 1}, false},
        {"both ends on the surface, along it", {0, 0, 1}, {0, 2, 1}, false},
        {"beside the box", {3, 1, 5}, {3, 1, -5}, false},
        {"stops short", {1, 1, 5}, {1, 1, 3}, false},
        // Crosses z = max.z first, outside its square, then enters by x = min:
        // answering from the first plane crossed would miss it.
        {"outside the first face, in through a later one", {-2, 1, 3}, {4, 1, -3}, true},
        {"misses every face", {-2, 1, 5}, {1, 1, 3}, false},
        {"along the edge of a face, bounds included", {0, 1, 5}, {0, 1, -5}, true},
    };
    for (const Row& r : rows) EXPECT_EQ(intersectSegmentBox(lo, hi, r.a, r.b), r.meets) << r.what;
}

// The collideBounds form: the first straddled plane decides alone, so the
// segment that crosses z = max.z outside its square first is not found,
// while the other rows answer as above.
TEST(SegmentBox, FirstStraddledPlaneDecidesAlone)
{
    const Vector3 lo = {0, 0, 0}, hi = {2, 2, 2};
    EXPECT_FALSE(segmentHitsBox(lo, hi, {-2, 1, 3}, {4, 1, -3}));
    EXPECT_TRUE(segmentHitsBox(lo, hi, {1, 1, 5}, {1, 1, -5}));
    EXPECT_TRUE(segmentHitsBox(lo, hi, {1, 1, 1}, {5, 5, 5}));
    EXPECT_FALSE(segmentHitsBox(lo, hi, {3, 1, 5}, {3, 1, -5}));
    EXPECT_FALSE(segmentHitsBox({0, 0, 0}, {1, 1, 1}, {0.5f, -0.2f, 0.5f}, {0.5f, 1.5f, 1.2f}));
    EXPECT_TRUE(intersectSegmentBox({0, 0, 0}, {1, 1, 1}, {0.5f, -0.2f, 0.5f}, {0.5f, 1.5f, 1.2f}));
}

TEST(SegmentBox, BadBoxesAndEnds)
{
    EXPECT_FALSE(intersectSegmentBox({0, 3, 0}, {2, 2, 2}, {1, 2.5f, 5}, {1, 2.5f, -5}));  // min above max on y
    EXPECT_FALSE(intersectSegmentBox({0, 0, 0}, {2, 2, 2}, {kNaN, 1, 1}, {1, 1, 1}));
    EXPECT_FALSE(intersectSegmentBox({0, 0, 0}, {2, 2, 2}, {1, 1, -kInf}, {1, 1, kInf}));
    EXPECT_FALSE(intersectSegmentBox({0, 0, 0}, {kNaN, 2, 2}, {1, 1, 1}, {1, 1, 1}));
}

struct TensorCase {
    double q[4], position[3], diagonal[3], world[16], inertia[16], inverse[16];
};

std::vector<TensorCase> tensorCases()
{
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/world_tensors.txt");
    std::vector<TensorCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        TensorCase c;
        for (double& x : c.q) s >> x;
        for (double& x : c.position) s >> x;
        for (double& x : c.diagonal) s >> x;
        for (double* m : {c.world, c.inertia, c.inverse})
            for (int k = 0; k < 16; k++) s >> m[k];
        if (s) cases.push_back(c);
    }
    return cases;
}

void expectMatrix(const Matrix4& m, const double* expected, double tol, const char* what, int row)
{
    for (int k = 0; k < 16; k++)
        EXPECT_NEAR(m.m[k], expected[k], tol * (1.0 + std::fabs(expected[k])))
            << what << " case " << row << " element " << k;
}

TEST(UpdatePropWorldData, TensorsMatchNumpy)
{
    const std::vector<TensorCase> cases = tensorCases();
    ASSERT_EQ(cases.size(), 24u);
    int row = 0;
    for (const TensorCase& c : cases) {
        PropBody body;
        PropBody_construct(&body);
        body.shapeKind = kShapeSphere;
        body.orientation = {static_cast<float>(c.q[0]), static_cast<float>(c.q[1]), static_cast<float>(c.q[2]),
                            static_cast<float>(c.q[3])};
        body.position = {static_cast<float>(c.position[0]), static_cast<float>(c.position[1]),
                         static_cast<float>(c.position[2])};
        for (int i = 0; i < 3; i++) {
            body.inertia.m[5 * i] = static_cast<float>(c.diagonal[i]);
            body.inverseInertia.m[5 * i] = 1.0f / static_cast<float>(c.diagonal[i]);
        }
        updatePropWorldData(&body);
        expectMatrix(body.stepWorldMatrix, c.world, 1e-5, "world matrix", row);
        expectMatrix(body.worldInertia, c.inertia, 1e-5, "world inertia", row);
        expectMatrix(body.worldInverseInertia, c.inverse, 1e-5, "world inverse inertia", row);
        for (int k = 0; k < 16; k++) {
            const double rotation = k >= 12 && k < 15 ? 0.0 : c.world[k];
            EXPECT_NEAR(body.stepRotationMatrix.m[k], rotation, 1e-5) << "rotation case " << row;
        }
        PropBody_destroy(&body);
        row++;
    }
}

// A mesh body: a cube mesh copy with a 2 x 2 x 2 sphere grid, turned 90
// degrees about y and placed at (5, 6, 7).
struct MeshBody {
    ObjectPtr cube = meshtest::cube8();
    PropBody body;
    MeshBody()
    {
        physicstest::normals(cube.get());
        PropBody_construct(&body);
        setPropShapeMesh(&body);
        body.mesh = cube.get();
        body.sphereGrid = buildPropSphereGrid(cube.get(), 2);
        body.position = {5, 6, 7};
        const float h = std::sqrt(0.5f);
        body.orientation = {h, 0, h, 0};
    }
    ~MeshBody() { PropBody_destroy(&body); }
};

TEST(UpdatePropWorldData, MeshBodiesRefreshTheirMeshAndGridUnlessResting)
{
    MeshBody m;
    ASSERT_NE(m.body.sphereGrid, nullptr);
    updatePropWorldData(&m.body);
    for (int i = 0; i < m.cube->vertexCount; i++) {
        const Vector3 p = m.cube->vertices[i].pos;
        // Row-vector turn of the quaternion's rotation, then the position.
        const Matrix4& w = m.body.stepWorldMatrix;
        expectNear(m.cube->vertices[i].world,
                   {p.x * w[0] + p.y * w[4] + p.z * w[8] + 5.0f, p.x * w[1] + p.y * w[5] + p.z * w[9] + 6.0f,
                    p.x * w[2] + p.y * w[6] + p.z * w[10] + 7.0f},
                   1e-5f);
    }
    // Face centres (kept in the tail of the corner coordinates) are the means
    // of the world corners.
    for (int f = 0; f < m.cube->faceCount; f++) {
        const MeshFace& face = m.cube->faces[f];
        Vector3 c = {0, 0, 0};
        for (int k = 0; k < 3; k++) {
            const Vector3 w = m.cube->vertices[face.v[k]].world;
            c = {c.x + w.x / 3.0f, c.y + w.y / 3.0f, c.z + w.z / 3.0f};
        }
        expectNear({face.cornerUV[1].y, face.cornerUV[2].x, face.cornerUV[2].y}, c, 1e-5f);
        const Vector3 n = face.normal, wn = face.worldNormal;
        const Matrix4& r = m.body.stepRotationMatrix;
        expectNear(wn,
                   {n.x * r[0] + n.y * r[4] + n.z * r[8], n.x * r[1] + n.y * r[5] + n.z * r[9],
                    n.x * r[2] + n.y * r[6] + n.z * r[10]},
                   1e-5f);
    }
    const PropSphereGrid& g = *m.body.sphereGrid;
    int placed = 0;
    for (int k = 0; k < g.nz; k++)
        for (int j = 0; j < g.ny; j++)
            for (int i = 0; i < g.nx; i++) {
                const PropSphereCell& cell = g.cells[i + 4 * j + 16 * k];
                const Matrix4& w = m.body.stepWorldMatrix;
                const Vector3 p = cell.centre;
                expectNear(cell.worldCentre,
                           {p.x * w[0] + p.y * w[4] + p.z * w[8] + w[12], p.x * w[1] + p.y * w[5] + p.z * w[9] + w[13],
                            p.x * w[2] + p.y * w[6] + p.z * w[10] + w[14]},
                           1e-5f);
                placed++;
            }
    EXPECT_EQ(placed, g.nx * g.ny * g.nz);

    // At rest, or of another kind: matrices and tensors move, mesh and grid do not.
    for (int variant = 0; variant < 2; variant++) {
        MeshBody r;
        if (variant == 0) r.body.resting = 1;
        else r.body.shapeKind = kShapeBoxTree;
        const Vector3 before = r.cube->vertices[3].world;
        const Vector3 cellBefore = r.body.sphereGrid->cells[0].worldCentre;
        updatePropWorldData(&r.body);
        EXPECT_EQ(r.body.stepWorldMatrix.m[12], 5.0f);
        expectNear(r.cube->vertices[3].world, before, 0.0f);
        expectNear(r.body.sphereGrid->cells[0].worldCentre, cellBefore, 0.0f);
    }
    updatePropWorldData(nullptr);  // nothing to do
}

}  // namespace
