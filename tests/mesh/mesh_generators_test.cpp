// Primitive generators: counts, closedness and enclosed volume checked by an
// independent computation, windings, texture coordinates and the argument
// checks; the axis extent.
#include "mesh/mesh_generators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "mesh_fixtures.h"
#include "mesh_geometry_checks.h"

using meshtest::ObjectPtr;

namespace {

// The ObjectPtr takes the new object before the generator runs, so the object is deleted at the
// end of the test even if the generator throws or an ASSERT leaves the test early.
ObjectPtr build(const std::function<void(MeshObject*)>& generator)
{
    ObjectPtr object(newMeshObject());
    generator(object.get());
    return object;
}

// One row of a generator table. The expected counts are exact and are compared only in
// VertexAndFaceCounts; the bad-count test compares with literal zeros, so changing its two columns
// there has no effect.
struct CountCase {
    const char* name;
    std::function<void(MeshObject*)> generator;
    int vertices;
    int faces;
};

TEST(MeshGenerators, VertexAndFaceCounts)
{
    // Counts follow from the layout of each mesh. The disk with 4 segments and 1 ring has (4 + 1)
    // * (1 + 1) = 10 vertices, because the seam column is repeated, and 4 * 1 * 2 = 8 faces. The
    // trunk with 5 segments has 4 rows of 6 = 24 vertices and 3 bands of 5 quads = 30 faces.
    const CountCase cases[] = {
        {"box", [](MeshObject* o) { buildBoxMesh(o, 1, 1, 1); }, 8, 12},
        {"cube", [](MeshObject* o) { buildCubeMesh(o, 1, 1, 1); }, 24, 12},
        {"cubeOutward", [](MeshObject* o) { buildCubeMeshOutward(o, 2, 2, 2); }, 24, 12},
        {"cone5", [](MeshObject* o) { buildConeMesh(o, 2, 1, 5); }, 12, 10},
        {"cylinder6", [](MeshObject* o) { buildCylinderMesh(o, 2, 1, 6); }, 38, 24},
        {"frustum4", [](MeshObject* o) { buildFrustumTubeMesh(o, 2, 1, 0.5f, 4); }, 10, 8},
        {"trunk5", [](MeshObject* o) { buildTrunkSegmentMesh(o, 2, 1, 2, 5); }, 24, 30},
        {"arrow2", [](MeshObject* o) { buildArrowMesh(o, 1.5f, 0.025f, 2); }, 9, 14},
        {"arrow8", [](MeshObject* o) { buildArrowMesh(o, 1.5f, 0.025f, 8); }, 33, 62},
        {"halfpipe1", [](MeshObject* o) { buildHalfPipeMesh(o, 0.8f, 1, 2, 1); }, 24, 12},
        {"arc4", [](MeshObject* o) { buildArcMesh(o, 1, 0.5f, 4); }, 48, 36},
        {"disk141", [](MeshObject* o) { makeDiskMesh(o, 1, 4, 1); }, 10, 8},
        {"dome28", [](MeshObject* o) { makeDomeMesh(o, 2, 8); }, 37, 56},
        {"dome4", [](MeshObject* o) { makeDomeMesh(o, 2, 4); }, 11, 12},
        {"triangle", [](MeshObject* o) { makeTriangleMesh(o, 1); }, 3, 1},
        {"stairs3", [](MeshObject* o) { makeStairsMesh(o, 3, 0.2f, 1, 2, 3, 0, 0); }, 68, 36},
    };
    for (const CountCase& c : cases) {
        ObjectPtr object = build(c.generator);
        EXPECT_EQ(object->vertexCount, c.vertices) << c.name;
        EXPECT_EQ(object->faceCount, c.faces) << c.name;
        EXPECT_STREQ(object->name, "OBJ") << c.name;
        // Each corner index must lie in 0 to vertexCount - 1, since the volume and closedness
        // checks index the vertex array with it unchecked. ASSERT ends the whole test at the first
        // bad index, so the remaining rows are then not run.
        for (int f = 0; f < object->faceCount; f++) {
            for (int k = 0; k < 3; k++) {
                ASSERT_GE(object->faces[f].v[k], 0) << c.name;
                ASSERT_LT(object->faces[f].v[k], object->vertexCount) << c.name;
            }
        }
    }
}

TEST(MeshGenerators, BadCountsGiveAnEmptyObject)
{
    // Several rows sit just below the least count accepted elsewhere in these tests: arrow 1
    // against 2, dome 3 against 4. The last row asks for 2e9 segments by 2e9 rings, about 4e18
    // vertices, which no 32-bit count can hold, so it must be refused and not wrapped to some
    // small size.
    const CountCase cases[] = {
        {"cone0", [](MeshObject* o) { buildConeMesh(o, 1, 1, 0); }, 0, 0},
        {"cylinder-3", [](MeshObject* o) { buildCylinderMesh(o, 1, 1, -3); }, 0, 0},
        {"frustum0", [](MeshObject* o) { buildFrustumTubeMesh(o, 1, 1, 1, 0); }, 0, 0},
        {"trunk0", [](MeshObject* o) { buildTrunkSegmentMesh(o, 1, 1, 1, 0); }, 0, 0},
        {"arrow1", [](MeshObject* o) { buildArrowMesh(o, 1, 1, 1); }, 0, 0},
        {"halfpipe0", [](MeshObject* o) { buildHalfPipeMesh(o, 1, 2, 1, 0); }, 0, 0},
        {"arc-1", [](MeshObject* o) { buildArcMesh(o, 1, 1, -1); }, 0, 0},
        {"disk0seg", [](MeshObject* o) { makeDiskMesh(o, 1, 0, 2); }, 0, 0},
        {"disk0ring", [](MeshObject* o) { makeDiskMesh(o, 1, 4, 0); }, 0, 0},
        {"dome1", [](MeshObject* o) { makeDomeMesh(o, 1, 1); }, 0, 0},
        {"dome3", [](MeshObject* o) { makeDomeMesh(o, 1, 3); }, 0, 0},
        {"stairs1", [](MeshObject* o) { makeStairsMesh(o, 1, 0.1f, 1, 1, 1, 0, 0); }, 0, 0},
        {"disk-huge", [](MeshObject* o) { makeDiskMesh(o, 1, 2000000000, 2000000000); }, 0, 0},
    };
    for (const CountCase& c : cases) {
        ObjectPtr object = build(c.generator);
        // A refused request leaves a valid but empty object: zero counts, null arrays rather than
        // zero-length ones, and the name still set.
        EXPECT_EQ(object->vertexCount, 0) << c.name;
        EXPECT_EQ(object->faceCount, 0) << c.name;
        EXPECT_EQ(object->vertices, nullptr) << c.name;
        EXPECT_EQ(object->faces, nullptr) << c.name;
        EXPECT_STREQ(object->name, "OBJ") << c.name;
    }
}

// The volume is compared without its sign because the generators do not share one winding;
// buildCubeMesh, for one, faces inwards and has a negative signed volume.
struct VolumeCase {
    const char* name;
    std::function<void(MeshObject*)> generator;
    double volume;  // magnitude, from the solid's own formula
};

// The profile of straight stairs in the (x, y) plane, from the arguments.
double stairsProfileArea(double a, double b, double d, int n)
{
    // The n treads span the height d, so there are n - 1 rises and n must be at least 2 to avoid
    // dividing by zero. With d = 2 and n = 3 the rise is 1, and with b = 0.2 the treads lie at
    // 0.1, 1.1 and 2.1.
    double h = d / (n - 1);
    auto low = [&](int j) { return j * h - b / 2; };
    auto high = [&](int j) { return j * h + b / 2; };
    std::vector<std::pair<double, double>> p;
    p.push_back({0, low(0)});
    // Each step adds both ends of its tread at one height; the jump to the next step's first point
    // forms the riser.
    for (int j = 0; j < n; j++) {
        p.push_back({j * a / n, high(j)});
        p.push_back({(j + 1) * a / n, high(j)});
    }
    // The lower edge is one straight line from (0, low(0)) to here, so it needs no points per
    // step. It uses j = n because x = a is the far end of the last step, not its start.
    p.push_back({a, low(n)});
    double twice = 0;
    // Shoelace sum; the modulo joins the last point back to the first. It gives twice the signed
    // area, and the absolute value makes the direction of travel irrelevant.
    for (size_t i = 0; i < p.size(); i++) {
        const auto& q = p[i];
        const auto& r = p[(i + 1) % p.size()];
        twice += q.first * r.second - r.first * q.second;
    }
    return std::fabs(twice) / 2;
}

TEST(MeshGenerators, ClosedSolidsEncloseTheirVolume)
{
    using meshtest::polygonArea;
    const double pi = M_PI;
    // Round solids are measured as the polygons they are built from, not as circles. The arrow is
    // a prism of radius 0.1 over 0.8 of the length plus a cone of radius 0.2 over the remaining
    // 0.2. The half pipe has 6 sectors of pi / 6 between radii 0.8 and 1, each 0.5 * 0.36 * 0.5 =
    // 0.09, so 0.54 in all, times a length of 4 gives 2.16.
    const VolumeCase cases[] = {
        {"box", [](MeshObject* o) { buildBoxMesh(o, 2, 3, 4); }, 24},
        {"cube", [](MeshObject* o) { buildCubeMesh(o, 2, 3, 4); }, 24},
        {"cubeOutward", [](MeshObject* o) { buildCubeMeshOutward(o, 1, 0.5f, 2); }, 1},
        {"cone", [](MeshObject* o) { buildConeMesh(o, 3, 1.5f, 12); }, polygonArea(1.5, 12) * 3 / 3},
        {"cylinder", [](MeshObject* o) { buildCylinderMesh(o, 2, 0.5f, 16); }, polygonArea(0.5, 16) * 2},
        {"arrow", [](MeshObject* o) { buildArrowMesh(o, 1.5f, 0.1f, 8); },
         polygonArea(0.1, 8) * 0.8 * 1.5 + polygonArea(0.2, 8) * 0.2 * 1.5 / 3},
        {"halfpipe", [](MeshObject* o) { buildHalfPipeMesh(o, 0.8f, 1, 2, 6); },
         6 * 0.5 * (1 - 0.64) * std::sin(pi / 6) * 4},
        {"arc", [](MeshObject* o) { buildArcMesh(o, 1, 0.5f, 5); }, 5 * 0.5 * (2.25 - 1) * std::sin(pi / 5) * 1},
        {"stairs", [](MeshObject* o) { makeStairsMesh(o, 3, 0.25f, 1.2f, 2, 4, 0, 0); },
         stairsProfileArea(3, 0.25, 2, 4) * 1.2},
    };
    for (const VolumeCase& c : cases) {
        ObjectPtr object = build(c.generator);
        // Closedness is tested by position because these meshes repeat vertices at seams and flat
        // sides; the 24-vertex cube would fail a test by index. The volume formula only means
        // something once the surface is closed.
        EXPECT_TRUE(meshtest::isClosedByPosition(object.get())) << c.name;
        EXPECT_NEAR(std::fabs(meshtest::signedVolume(object.get())), c.volume, 1e-4) << c.name;
    }
}

// Mean of sign(face normal . (face centre - centroid)) over the faces of
// non-zero area: +1 when every face faces away from the centre.
double outwardness(const MeshObject* object)
{
    // The mean of the vertices serves as an inside point, which holds for convex solids; on a
    // concave mesh a correctly wound face could count as inward.
    Vector3 centre = meshtest::vertexCentroid(object);
    double sum = 0;
    int counted = 0;
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        const Vector3& n = face.normal;
        // Squared length 0.5 lies between the 1 of a unit normal and the 0 of a face without area,
        // so rounding cannot move a face across the limit.
        if (n.x * n.x + n.y * n.y + n.z * n.z < 0.5f) continue;
        Vector3 c = {0, 0, 0};
        for (int k = 0; k < 3; k++) {
            c.x += object->vertices[face.v[k]].pos.x / 3;
            c.y += object->vertices[face.v[k]].pos.y / 3;
            c.z += object->vertices[face.v[k]].pos.z / 3;
        }
        double d = n.x * (c.x - centre.x) + n.y * (c.y - centre.y) + n.z * (c.z - centre.z);
        // A face whose plane passes through the centre gives d = 0 and counts as inward. One wrong
        // face out of 12 already lowers the result from 1 to 10 / 12.
        sum += d > 0 ? 1 : -1;
        counted++;
    }
    // With no face counted the result is 0, which matches neither of the expected values 1 and -1.
    return counted ? sum / counted : 0;
}

TEST(MeshGenerators, WindingsOfTheBoxesAndCubes)
{
    ObjectPtr box = build([](MeshObject* o) { buildBoxMesh(o, 1, 2, 3); });
    ObjectPtr outward = build([](MeshObject* o) { buildCubeMeshOutward(o, 1, 2, 3); });
    ObjectPtr inward = build([](MeshObject* o) { buildCubeMesh(o, 1, 2, 3); });
    // Exact comparison is sound here: the sum is a whole number and equals plus or minus the count
    // when all faces agree.
    EXPECT_EQ(outwardness(box.get()), 1.0);
    EXPECT_EQ(outwardness(outward.get()), 1.0);
    EXPECT_EQ(outwardness(inward.get()), -1.0);
    // outwardness reads the stored face normals while signedVolume reads only the corner order, so
    // the two together show that normals and winding agree.
    EXPECT_GT(meshtest::signedVolume(box.get()), 0);
    EXPECT_LT(meshtest::signedVolume(inward.get()), 0);
    // Vertex normals: the 8-vertex box sums the faces at a corner (vertex 1,
    // (+, +, +), is in one z face, two y faces and one x face), the 24-vertex
    // cube stays flat per side.
    const Vector3& corner = box->vertices[1].normal;
    // The unit normals add up to (1, 2, 1), of length sqrt(6), giving about (0.408, 0.816, 0.408).
    // The faces count equally although the sides of a 1 x 2 x 3 box differ in area.
    EXPECT_NEAR(corner.x, 1 / std::sqrt(6.0f), 1e-5);
    EXPECT_NEAR(corner.y, 2 / std::sqrt(6.0f), 1e-5);
    EXPECT_NEAR(corner.z, 1 / std::sqrt(6.0f), 1e-5);
    const Vector3& side0 = outward->vertices[0].normal;  // side 0 is y = -y/2
    EXPECT_NEAR(side0.x, 0, 1e-6);
    EXPECT_NEAR(side0.y, -1, 1e-6);
    EXPECT_NEAR(side0.z, 0, 1e-6);
}

TEST(MeshGenerators, ConvexSolidsFaceOneWayEverywhere)
{
    ObjectPtr cone = build([](MeshObject* o) { buildConeMesh(o, 2, 1, 10); });
    ObjectPtr cylinder = build([](MeshObject* o) { buildCylinderMesh(o, 2, 1, 10); });
    for (MeshObject* o : {cone.get(), cylinder.get()}) {
        // Either direction is accepted, but it must be the same for all counted faces and must
        // match the sign of the volume.
        double w = outwardness(o);
        EXPECT_EQ(std::fabs(w), 1.0);
        EXPECT_EQ(w > 0, meshtest::signedVolume(o) > 0);
    }
}

TEST(MeshGenerators, CubeAndCylinderAreLeftMirroredAndTagged)
{
    ObjectPtr cube = build([](MeshObject* o) { buildCubeMesh(o, 1, 1, 1); });
    for (int f = 0; f < cube->faceCount; f++) EXPECT_EQ(cube->faces[f].tag, 1);
    for (int i = 0; i < cube->vertexCount; i++) EXPECT_EQ(cube->vertices[i].mark, 1);
    const float u[4] = {1, 0, 0, 1};
    const float v[4] = {0, 0, 1, 1};
    // The pattern repeats for each side of 4 vertices. The outward cube below is not mirrored: its
    // vertex 1 has u = 1 where this one has 0.
    for (int i = 0; i < 24; i++) {
        EXPECT_EQ(cube->vertices[i].uv.x, u[i % 4]);
        EXPECT_EQ(cube->vertices[i].uv.y, v[i % 4]);
    }
    ObjectPtr outward = build([](MeshObject* o) { buildCubeMeshOutward(o, 1, 1, 1); });
    for (int f = 0; f < outward->faceCount; f++) EXPECT_EQ(outward->faces[f].tag, 0);
    EXPECT_EQ(outward->vertices[1].uv.x, 1.0f);
    EXPECT_EQ(outward->faces[1].cornerUV[1].x, 1.0f);
    EXPECT_EQ(outward->faces[1].cornerUV[1].y, 1.0f);

    ObjectPtr cylinder = build([](MeshObject* o) { buildCylinderMesh(o, 1, 1, 4); });
    for (int f = 0; f < cylinder->faceCount; f++) EXPECT_EQ(cylinder->faces[f].tag, 1);
    // Side vertex 3 was written (1, 0) by the quad, then mirrored in v and u.
    EXPECT_EQ(cylinder->vertices[3].uv.x, 0.0f);
    EXPECT_EQ(cylinder->vertices[3].uv.y, 1.0f);
}

TEST(MeshGenerators, DiskDomeTriangleAndStairsPoints)
{
    // Vertices 0 to 4 are the centre repeated once per column, and 5 to 9 are the ring, whose last
    // point repeats the first at the seam. Vertex 7 is therefore column 2, and with 1 ring its u
    // is 2 / 1 = 2.
    ObjectPtr disk = build([](MeshObject* o) { makeDiskMesh(o, 1, 4, 1); });
    for (int j = 0; j < 5; j++) {
        const Vector3& c = disk->vertices[j].pos;
        EXPECT_EQ(c.x * c.x + c.y * c.y + c.z * c.z, 0.0f);
    }
    const float ring[5][3] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {1, 0, 0}};
    for (int j = 0; j < 5; j++) {
        EXPECT_NEAR(disk->vertices[5 + j].pos.x, ring[j][0], 1e-6);
        EXPECT_NEAR(disk->vertices[5 + j].pos.z, ring[j][2], 1e-6);
    }
    // u divides by the ring count.
    EXPECT_EQ(disk->vertices[7].uv.x, 2.0f);

    ObjectPtr dome = build([](MeshObject* o) { makeDomeMesh(o, 2, 8); });
    EXPECT_NEAR(dome->vertices[1].pos.x, 2, 1e-6);
    EXPECT_NEAR(dome->vertices[1].pos.y, 0, 1e-6);
    EXPECT_FLOAT_EQ(dome->vertices[1].colour[0], 0.125f);
    EXPECT_EQ(dome->vertices[1].colour[3], 1.0f);
    EXPECT_EQ(dome->vertices[0].pos.y, -2.0f);
    // Vertex 0 is the lowest point and was checked exactly above. The others must lie on the lower
    // half of the sphere; the small tolerance on y admits rim points whose height rounds to just
    // above zero.
    for (int i = 1; i < dome->vertexCount; i++) {
        const Vector3& p = dome->vertices[i].pos;
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 2, 1e-5);
        EXPECT_LE(p.y, 1e-6);
    }

    ObjectPtr triangle = build([](MeshObject* o) { makeTriangleMesh(o, 1); });
    EXPECT_NEAR(triangle->vertices[0].pos.x, 0, 1e-6);
    EXPECT_NEAR(triangle->vertices[0].pos.z, 1, 1e-6);
    EXPECT_NEAR(triangle->vertices[0].uv.x, 0.5f, 1e-6);
    EXPECT_NEAR(triangle->vertices[0].uv.y, 1, 1e-6);

    const float b = 0.2f, d = 2.0f;
    ObjectPtr stairs = build([&](MeshObject* o) { makeStairsMesh(o, 3, b, 1, d, 3, 0, 0); });
    // Treads: vertices 16-19 of the first step, u + 2 .. u + 5 of the others.
    EXPECT_FLOAT_EQ(stairs->vertices[16].pos.y, b / 2);
    // The first step starts at vertex 0 and the later ones at 22 and 44, so their treads begin 2
    // vertices further on. The rise is 2 / (3 - 1) = 1.
    EXPECT_FLOAT_EQ(stairs->vertices[22 + 2].pos.y, d / 2 + b / 2);
    EXPECT_FLOAT_EQ(stairs->vertices[44 + 2].pos.y, d + b / 2);
    for (int f = 0; f < stairs->faceCount; f++) EXPECT_EQ(stairs->faces[f].tag, 0);

    // Spiral stairs keep every point at one of the two radii.
    ObjectPtr spiral = build([](MeshObject* o) { makeStairsMesh(o, 3, 0.2f, 1, 2, 5, 2, 30); });
    // The radii are 2 + 0.5 and 2 - 0.5, half the step width of 1 to either side of the middle
    // radius. Height is left out because the spiral turns about the y axis.
    for (int i = 0; i < spiral->vertexCount; i++) {
        const Vector3& p = spiral->vertices[i].pos;
        float r = std::sqrt(p.x * p.x + p.z * p.z);
        EXPECT_TRUE(std::fabs(r - 2.5f) < 1e-5f || std::fabs(r - 1.5f) < 1e-5f) << i;
    }
    EXPECT_TRUE(meshtest::isClosedByPosition(spiral.get()));
}

TEST(MeshGenerators, TubeSeamsAndTrunkFoot)
{
    // Six segments make rows of 7 vertices: vertex 6 closes the first row on vertex 0, and the
    // second row is 7 to 13. The seam position is compared exactly, so a point that is merely
    // close fails.
    ObjectPtr tube = build([](MeshObject* o) { buildFrustumTubeMesh(o, 2, 1, 0.5f, 6); });
    EXPECT_EQ(tube->vertices[6].pos.x, tube->vertices[0].pos.x);
    EXPECT_EQ(tube->vertices[6].uv.x, 0.0f);
    EXPECT_EQ(tube->vertices[13].uv.y, 1.0f);
    EXPECT_EQ(tube->vertices[7].pos.z, -1.0f);
    ObjectPtr trunk = build([](MeshObject* o) { buildTrunkSegmentMesh(o, 2, 0.2f, 1, 3); });
    // With 3 segments a row has 4 vertices, so the foot row starts at 12; the loop leaves out its
    // seam vertex 15. With this odd count the radius is only held to the range 1 to 44 / 30, about
    // 1.467.
    for (int k = 0; k < 3; k++) {
        const Vector3& p = trunk->vertices[12 + k].pos;
        float r = std::sqrt(p.x * p.x + p.y * p.y);
        EXPECT_GE(r, 1.0f - 1e-5f);
        EXPECT_LE(r, 44.0f / 30.0f + 1e-5f);
        EXPECT_EQ(p.z, -1.0f);
    }
    ObjectPtr even = build([](MeshObject* o) { buildTrunkSegmentMesh(o, 2, 0.2f, 1, 4); });
    // With 4 segments a row has 5 vertices, so the foot row starts at 3 * 5 = 15. Its radius of
    // 1.5 lies outside the range allowed for 3 segments.
    const Vector3& p = even->vertices[15].pos;
    EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y), 1.5f, 1e-5);
}

TEST(MeshGenerators, AxisExtent)
{
    ObjectPtr empty(newMeshObject());
    // The special results stay distinct: -20000000 for an object without vertices, -1 for an axis
    // outside 0 to 2, and 0 for a single vertex. A caller must therefore rule out negative values
    // before using the result as a size.
    for (int axis = 0; axis < 3; axis++) EXPECT_EQ(getObjectAxisExtent(empty.get(), axis), -20000000.0f);
    ObjectPtr box = build([](MeshObject* o) { buildBoxMesh(o, 1, 2, 3); });
    EXPECT_EQ(getObjectAxisExtent(box.get(), 0), 1.0f);
    EXPECT_EQ(getObjectAxisExtent(box.get(), 1), 2.0f);
    EXPECT_EQ(getObjectAxisExtent(box.get(), 2), 3.0f);
    EXPECT_EQ(getObjectAxisExtent(box.get(), 3), -1.0f);
    EXPECT_EQ(getObjectAxisExtent(box.get(), -1), -1.0f);
    ObjectPtr one = meshtest::makeObject({{1, 2, 3}}, {});
    EXPECT_EQ(getObjectAxisExtent(one.get(), 1), 0.0f);
}

}  // namespace
