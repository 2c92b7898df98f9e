// Placement and measurements of a MeshObject, checked against placements
// computed independently in double precision.
#include "mesh/mesh_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/matrix4.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// p x X(x) Y(y) Z(z) + t on row vectors, from the textbook rotation matrices.
struct Placement {
    // Row i is where the unit vector along axis i lands: apply() sums v[i] * r[i][j] over i to get
    // output component j.
    double r[3][3];
    double t[3];

    // Takes the angles in degrees and works in double throughout, so its rounding error is
    // negligible beside that of the float code it is compared with.
    Placement(double x, double y, double z, const Vector3& position)
    {
        const double k = 3.14159265358979323846 / 180.0;
        double cx = std::cos(x * k), sx = std::sin(x * k), cy = std::cos(y * k), sy = std::sin(y * k);
        double cz = std::cos(z * k), sz = std::sin(z * k);
        // For x = 90 row 1 becomes (0, 0, -1), so the point (0, 1, 0) goes to (0, 0, -1), the same
        // result RotationConvention lists for that angle.
        double X[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
        double Y[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
        double Z[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
        double xy[3][3];
        product(X, Y, xy);
        // With row vectors the leftmost factor acts first, so a point is turned about x, then y,
        // then z. Swapping the factors would still agree for rotations about a single axis and
        // fail only when angles are combined.
        product(xy, Z, r);
        t[0] = position.x;
        t[1] = position.y;
        t[2] = position.z;
    }

    // out must be a different array from a and b, because its elements are cleared and written
    // while the inputs are still being read. That is why the constructor goes through xy.
    static void product(const double a[3][3], const double b[3][3], double out[3][3])
    {
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) {
                out[i][j] = 0;
                for (int k = 0; k < 3; k++) out[i][j] += a[i][k] * b[k][j];
            }
        }
    }

    // Pass translate as false for directions such as normals, which turn with the object but do
    // not move with it.
    void apply(const Vector3& p, bool translate, double out[3]) const
    {
        double v[3] = {p.x, p.y, p.z};
        for (int j = 0; j < 3; j++) {
            out[j] = translate ? t[j] : 0.0;
            for (int i = 0; i < 3; i++) out[j] += v[i] * r[i][j];
        }
    }
};

void expectNear(const Vector3& got, const double want[3], double tolerance)
{
    EXPECT_NEAR(got.x, want[0], tolerance);
    EXPECT_NEAR(got.y, want[1], tolerance);
    EXPECT_NEAR(got.z, want[2], tolerance);
}

// Rotation is in degrees. The point serves both as the vertex position and as its normal, and
// placed is the expected world position, with the translation included.
struct RotationCase {
    Vector3 rotation, position, point, placed;
};

// Pins the sign and axis convention with cases that can be worked out by hand, which the random
// test below could not explain on its own if it failed.
TEST(ObjectWorldVertices, RotationConvention)
{
    const float c = std::cos(30.0f * 3.1415927f / 180.0f), s = std::sin(30.0f * 3.1415927f / 180.0f);
    const RotationCase cases[] = {
        {{0, 90, 0}, {1, 2, 3}, {1, 0, 0}, {1, 2, 4}},  // (cos y, 0, sin y) + position
        {{0, 90, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, 30, 0}, {0, 0, 0}, {1, 0, 0}, {c, 0, s}},
        {{0, 30, 0}, {0, 0, 0}, {0, 0, 1}, {-s, 0, c}},  // row 2 of R is (-sin y, 0, cos y)
        {{90, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {{0, 0, 90}, {0, 0, 0}, {1, 0, 0}, {0, -1, 0}},
    };
    for (const RotationCase& rc : cases) {
        ObjectPtr object = meshtest::makeObject({rc.point}, {});
        object->rotation = rc.rotation;
        object->position = rc.position;
        object->vertices[0].normal = rc.point;
        computeObjectWorldVertices(object.get());
        const Vector3& w = object->vertices[0].world;
        EXPECT_NEAR(w.x, rc.placed.x, 1e-6);
        EXPECT_NEAR(w.y, rc.placed.y, 1e-6);
        EXPECT_NEAR(w.z, rc.placed.z, 1e-6);
        // The normal turns without the translation.
        const Vector3& n = object->vertices[0].worldNormal;
        // Taking the position off the expected point leaves the pure rotation: in the first case
        // (1, 2, 4) - (1, 2, 3) = (0, 0, 1).
        EXPECT_NEAR(n.x, rc.placed.x - rc.position.x, 1e-6);
        EXPECT_NEAR(n.z, rc.placed.z - rc.position.z, 1e-6);
    }
}

// Combines all three angles, where the order of rotation matters, and compares with Placement. The
// fixed seed repeats the same 200 trials on each run with a given standard library.
TEST(ObjectWorldVertices, MatchIndependentPlacementsAtRandom)
{
    std::mt19937 random(19);
    std::uniform_real_distribution<float> angle(-360.0f, 360.0f), coord(-50.0f, 50.0f), unit(-1.0f, 1.0f);
    for (int trial = 0; trial < 200; trial++) {
        ObjectPtr object = meshtest::cube8();
        for (int i = 0; i < object->vertexCount; i++) {
            // A braced list is evaluated from left to right, so x, y and z are drawn in a fixed
            // order. As function arguments the order would be open.
            object->vertices[i].pos = {coord(random), coord(random), coord(random)};
            object->vertices[i].normal = {unit(random), unit(random), unit(random)};
        }
        for (int f = 0; f < object->faceCount; f++)
            object->faces[f].normal = {unit(random), unit(random), unit(random)};
        object->rotation = {angle(random), angle(random), angle(random)};
        object->position = {coord(random), coord(random), coord(random)};
        computeObjectWorldVertices(object.get());
        Placement placement(object->rotation.x, object->rotation.y, object->rotation.z, object->position);
        double want[3];
        for (int i = 0; i < object->vertexCount; i++) {
            placement.apply(object->vertices[i].pos, true, want);
            // Positions get a wider tolerance than normals because float error grows with
            // magnitude: coordinates reach 50 before another 50 is added, while normal components
            // stay within 1.
            expectNear(object->vertices[i].world, want, 2e-4);
            placement.apply(object->vertices[i].normal, false, want);
            expectNear(object->vertices[i].worldNormal, want, 2e-6);
        }
        for (int f = 0; f < object->faceCount; f++) {
            placement.apply(object->faces[f].normal, false, want);
            expectNear(object->faces[f].worldNormal, want, 2e-6);
        }
    }
}

// The first matrix acts on positions and the second on normals. The vertex (1, 2, 3) moves by (10,
// 20, 30) to (11, 22, 33), and the normal (0, 1, 0) scales to (0, 3, 0).
TEST(ObjectWorldVertices, GivenMatricesPlacePositionsAndNormalsApart)
{
    ObjectPtr object = meshtest::makeObject({{1, 2, 3}}, {});
    object->vertices[0].normal = {0, 1, 0};
    Matrix4 m, n;
    mat4Identity(&m);
    mat4AddTranslation(&m, 10, 20, 30);
    mat4Identity(&n);
    mat4MulScale(&n, 2, 3, 4);
    n[12] = 100;  // a normal matrix's translation is not used
    computeWorldVerticesWithMatrix(object.get(), &m, &n);
    EXPECT_EQ(object->vertices[0].world.x, 11.0f);
    EXPECT_EQ(object->vertices[0].world.z, 33.0f);
    EXPECT_EQ(object->vertices[0].worldNormal.x, 0.0f);
    EXPECT_EQ(object->vertices[0].worldNormal.y, 3.0f);  // not renormalised
}

// The world vertices are the ordered float sums x * m0 + y * m4 + z * m8
// (+ m12) of the row-vector convention, bit for bit, and the fields beside
// them are left as they were.
TEST(ObjectWorldVertices, AreTheOrderedFloatSumsBitForBitAndTouchNothingElse)
{
    std::mt19937 rng(55);
    std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
    // Comparing bit patterns tells -0 from +0, which == treats as equal. Copying through memcpy
    // avoids reading a float through an integer pointer.
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    for (int round = 0; round < 50; round++) {
        ObjectPtr object = meshtest::cube8();
        Matrix4 m, n;
        for (int k = 0; k < 16; k++) {
            m[k] = any(rng);
            n[k] = any(rng);
        }
        // Round 0 plants negative zeros in the matrix and in every z position, so products with
        // signed zeros are covered too.
        if (round == 0) m[4] = -0.0f;
        for (int i = 0; i < object->vertexCount; i++) {
            MeshVertex& v = object->vertices[i];
            v.pos = {any(rng), any(rng), round == 0 ? -0.0f : any(rng)};
            v.normal = {any(rng), any(rng), any(rng)};
            v.uv = {any(rng), any(rng)};
        }
        // The call writes into the same vertex records, so the inputs are saved first, both to
        // compute the expected sums and to show that normal and uv are unchanged.
        std::vector<MeshVertex> before(object->vertices, object->vertices + object->vertexCount);
        computeWorldVerticesWithMatrix(object.get(), &m, &n);
        for (int i = 0; i < object->vertexCount; i++) {
            const MeshVertex& v = object->vertices[i];
            const Vector3& p = before[size_t(i)].pos;
            const Vector3& q = before[size_t(i)].normal;
            for (int c = 0; c < 3; c++) {
                // The terms are added strictly from left to right. Float addition is not
                // associative, so regrouping them, or fusing a multiply with an add, may change
                // the last bit and fail the test.
                float place = m[c] * p.x + m[4 + c] * p.y + m[8 + c] * p.z + m[12 + c];
                float turn = n[c] * q.x + n[4 + c] * q.y + n[8 + c] * q.z;
                // Indexing from x reads the components as an array and relies on x, y and z lying
                // next to each other in Vector3.
                EXPECT_EQ(bits((&v.world.x)[c]), bits(place)) << round << " " << i << " " << c;
                EXPECT_EQ(bits((&v.worldNormal.x)[c]), bits(turn)) << round << " " << i << " " << c;
            }
            EXPECT_EQ(std::memcmp(&v.normal, &before[size_t(i)].normal, sizeof v.normal), 0);
            EXPECT_EQ(std::memcmp(&v.uv, &before[size_t(i)].uv, sizeof v.uv), 0);
        }
        for (int f = 0; f < object->faceCount; f++) {
            const MeshFace& face = object->faces[f];
            for (int c = 0; c < 3; c++) {
                const Vector3& q = face.normal;
                float turn = n[c] * q.x + n[4 + c] * q.y + n[8 + c] * q.z;
                EXPECT_EQ(bits((&face.worldNormal.x)[c]), bits(turn));
            }
            EXPECT_EQ(face.tag, 0);
        }
    }
}

// Morph keys must take the same transform as the base vertices, or the mesh would jump when a key
// is applied. The keys start as copies of the base positions, so equality afterwards shows it.
TEST(TransformLocalVertices, KeysFollowTheBaseMesh)
{
    ObjectPtr object = meshtest::cube8();
    MeshObject_allocateKeys(object.get(), 2);
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < object->vertexCount; i++) {
            object->keys[k][i] = {object->vertices[i].pos, {0, 0, 1}};
        }
    }
    // Sentinels: world must still read 7 after the call, and modified must go from 0 to 1 through
    // the call itself.
    object->vertices[0].world = {7, 7, 7};
    object->modified = 0;
    Matrix4 m, n;
    mat4Identity(&m);
    mat4MulEulersDegrees(&m, 0, 90, 0);
    mat4Identity(&n);
    mat4MulEulersDegrees(&n, 0, 90, 0);
    // Added after the rotation, so the offset itself is not turned. Only m gets it, as n is for
    // normals.
    mat4AddTranslation(&m, 1, 2, 3);
    transformLocalVertices(object.get(), &m, &n);
    EXPECT_EQ(object->modified, 1);
    EXPECT_EQ(object->vertices[0].world.x, 7.0f);  // world fields stay
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < object->vertexCount; i++) {
            EXPECT_NEAR(object->keys[k][i].pos.x, object->vertices[i].pos.x, 1e-6);
            EXPECT_NEAR(object->keys[k][i].pos.z, object->vertices[i].pos.z, 1e-6);
            EXPECT_NEAR(object->keys[k][i].normal.x, -1.0f, 1e-6);  // (0, 0, 1) turned by y = 90
        }
    }
}

// Separates two measures that are easily confused: computeObjectBounds returns the half diagonal
// of the box, measured from its centre, while getObjectRadius measures from the local origin.
TEST(ObjectBounds, CentreRadiusVolumeAndHalfDiagonal)
{
    ObjectPtr point = meshtest::makeObject({{2, 3, 4}}, {});
    Vector3 c = computeBoundsCentre(point.get());
    EXPECT_EQ(c.x, 2.0f);
    EXPECT_EQ(c.y, 3.0f);
    EXPECT_EQ(c.z, 4.0f);
    EXPECT_EQ(computeObjectBounds(point.get()), 0.0f);

    ObjectPtr box = meshtest::cube8();
    for (int i = 0; i < box->vertexCount; i++) {
        Vector3& p = box->vertices[i].pos;
        // The cube's corners at -1 and 1 become x 0 to 2, y 3 to 7 and z -3 to 3, so the box
        // centre is (1, 5, 0).
        p = {p.x + 1, p.y * 2 + 5, p.z * 3};  // 2 x 4 x 6
    }
    EXPECT_EQ(getBoxVolume(box.get()), 48.0f);
    EXPECT_FLOAT_EQ(computeObjectBounds(box.get()), std::sqrt(1.0f + 4.0f + 9.0f));
    EXPECT_EQ(box->boundsMin.y, 3.0f);
    EXPECT_EQ(box->boundsMax.z, 3.0f);
    EXPECT_EQ(box->boundsCentre.x, 1.0f);
    // The farthest corners from the origin are (2, 7, 3) and (2, 7, -3), giving the root of 62,
    // about 7.87, against about 3.74 for the half diagonal.
    EXPECT_FLOAT_EQ(getObjectRadius(box.get()), std::sqrt(4.0f + 49.0f + 9.0f));

    MeshObject empty{};
    Vector3 none = computeBoundsCentre(&empty);
    EXPECT_EQ(none.x, 0.0f);
    EXPECT_EQ(getObjectRadius(&empty), 0.0f);
    // Without vertices the volume is negative, not 0: -8e21 is -2e7 cubed, the product for a box
    // whose minimum lies 2e7 above its maximum on each axis. Callers have to expect this for an
    // empty object.
    EXPECT_FLOAT_EQ(getBoxVolume(&empty), -8e21f);
}

// The returned shift is the old centre, which is subtracted from vertices and keys alike. The box
// runs from (1, 1, 1) to (3, 5, 7), so its centre is (2, 3, 4) and vertex 0 goes from x = 1 to -1.
TEST(ObjectRecentring, MovesVerticesAndKeysTogether)
{
    ObjectPtr object = meshtest::makeObject({{1, 1, 1}, {3, 5, 1}, {2, 3, 7}}, {});
    MeshObject_allocateKeys(object.get(), 1);
    for (int i = 0; i < 3; i++) object->keys[0][i].pos = object->vertices[i].pos;
    Vector3 shift = centerObjectOnBounds(object.get());
    EXPECT_EQ(shift.x, 2.0f);
    EXPECT_EQ(shift.y, 3.0f);
    EXPECT_EQ(shift.z, 4.0f);
    EXPECT_EQ(object->vertices[0].pos.x, -1.0f);
    EXPECT_EQ(object->keys[0][2].pos.z, 3.0f);
    // Box centre and mean differ: after the first shift the z values are -3, -3 and 3, whose mean
    // is -1, so this second call still moves the object.
    shift = centerObjectOnMean(object.get());
    Vector3 mean = getVerticesMean(object.get());
    EXPECT_NEAR(mean.x, 0.0f, 1e-6);
    EXPECT_NEAR(mean.y, 0.0f, 1e-6);
    EXPECT_NEAR(object->keys[0][1].pos.x, object->vertices[1].pos.x, 1e-6);
}

// With no vertices the mean would divide by zero, so the shift has to be a plain zero. The object
// is marked modified all the same.
TEST(ObjectRecentring, AnObjectWithoutVerticesDoesNotMove)
{
    MeshObject empty{};
    Vector3 shift = centerObjectOnMean(&empty);
    EXPECT_EQ(shift.x, 0.0f);
    EXPECT_EQ(shift.y, 0.0f);
    EXPECT_EQ(empty.modified, 1);
}

TEST(ObjectEdges, MeanAndLongestEdge)
{
    ObjectPtr triangle = meshtest::makeObject({{0, 0, 0}, {3, 0, 0}, {0, 4, 0}}, {{0, 1, 2}});
    // The edges are 3, 4 and 5 long, so the mean is 12 / 3 = 4. An object without faces has no
    // edges and gives 0 for both measures.
    EXPECT_FLOAT_EQ(getAverageEdgeLength(triangle.get()), 4.0f);
    EXPECT_FLOAT_EQ(getLongestEdgeLength(triangle.get()), 5.0f);
    ObjectPtr bare = meshtest::makeObject({{0, 0, 0}}, {});
    EXPECT_EQ(getAverageEdgeLength(bare.get()), 0.0f);
    EXPECT_EQ(getLongestEdgeLength(bare.get()), 0.0f);
}

TEST(FaceCentres, GoIntoTheLastThreeCornerFloats)
{
    ObjectPtr triangle = meshtest::makeObject({{0, 0, 0}, {3, 0, 0}, {0, 6, 9}}, {{0, 1, 2}});
    triangle->faces[0].cornerUV[0] = {0.5f, 0.25f};
    triangle->faces[0].cornerUV[1].x = 0.75f;
    triangle->position = {1, 1, 1};
    // Has to run before computeFaceCentres, which averages world positions: (1, 1, 1), (4, 1, 1)
    // and (1, 7, 10) give (2, 3, 4), where the local ones would give (1, 2, 3).
    computeObjectWorldVertices(triangle.get());
    computeFaceCentres(triangle.get());
    const MeshFace& f = triangle->faces[0];
    EXPECT_EQ(f.cornerUV[0].x, 0.5f);
    EXPECT_EQ(f.cornerUV[1].x, 0.75f);  // corner b's u stays
    // The centre's x, y and z overwrite corner 1's v and both of corner 2's coordinates, so those
    // texture coordinates are lost once the centres are computed.
    EXPECT_FLOAT_EQ(f.cornerUV[1].y, 2.0f);
    EXPECT_FLOAT_EQ(f.cornerUV[2].x, 3.0f);
    EXPECT_FLOAT_EQ(f.cornerUV[2].y, 4.0f);
}

// Shifting the cube by 5 in x moves the mean to (5, 0, 0) and leaves each corner the root of 3
// away from it. Both results are also stored in the object.
TEST(ObjectCentreRadius, MeanCentreAndLargestDistance)
{
    ObjectPtr cube = meshtest::cube8();
    for (int i = 0; i < cube->vertexCount; i++) cube->vertices[i].pos.x += 5.0f;
    EXPECT_FLOAT_EQ(computeObjectCentreRadius(cube.get()), std::sqrt(3.0f));
    EXPECT_EQ(cube->centre.x, 5.0f);
    EXPECT_EQ(cube->centre.y, 0.0f);
    EXPECT_FLOAT_EQ(cube->centreRadius, std::sqrt(3.0f));
    MeshObject empty{};
    EXPECT_EQ(computeObjectCentreRadius(&empty), 0.0f);
}

}  // namespace

TEST(MeshPlacement, RotationFromAMatrix)
{
    MeshObject* o = newMeshObject();
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegrees(&m, 10.0f, 20.0f, 30.0f);
    float ex, ey, ez;
    mat4ToEulersDegrees(&m, &ex, &ey, &ez);
    // Expected angles come from mat4ToEulersDegrees on the same matrix, so the two extractions
    // must agree. The return value is the y angle, equal to the one stored.
    const float y = setObjectRotationFromMatrix(&m, o);
    EXPECT_NEAR(o->rotation.x, ex, 1e-3f);
    EXPECT_NEAR(o->rotation.y, ey, 1e-3f);
    EXPECT_NEAR(o->rotation.z, ez, 1e-3f);
    EXPECT_EQ(y, o->rotation.y);
    // Pairs with newMeshObject, as no ObjectPtr owns this object. The EXPECT checks above do not
    // leave the test when they fail, so this line is still reached.
    deleteMeshObject(o);
}
