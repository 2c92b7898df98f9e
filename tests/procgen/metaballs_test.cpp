/*
 * Builds metaball sets from spheres and tubes, turns their field into a mesh and checks the result
 * against geometry that can be worked out by hand. A test appends balls, sets the iso value with
 * metaballSetPotential, calls polygonizeMetaballs and reads set->mesh; others sample the field
 * directly and need no mesh. Mesh checks rest on two helpers: expectClosed looks at connectivity
 * alone, while enclosedVolume depends on winding and size. Each test creates its own sets, so none
 * relies on another's balls.
 */
#include "procgen/metaballs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

// Lets SetPtr free the set through deleteMetaballSet on every way out of a test, including the
// early return of a failed ASSERT.
struct SetDeleter {
    void operator()(MetaballSet* s) const { deleteMetaballSet(s); }
};
using SetPtr = std::unique_ptr<MetaballSet, SetDeleter>;

SetPtr meshOnlySet()
{
    SetPtr set(newMetaballSet());
    set->bufferFlag = 0;
    set->envmapFlag = 0;
    return set;
}

Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 cross(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(Vector3 a) { return std::sqrt(dot(a, a)); }

// Adds the object's position only. Rotation is not applied, so the result holds for unrotated
// meshes.
Vector3 worldOf(const MeshObject& m, int v)
{
    const Vector3 p = m.vertices[v].pos;
    return {p.x + m.position.x, p.y + m.position.y, p.z + m.position.z};
}

// Every undirected edge of the mesh used by exactly two faces, in opposite
// directions (a closed, consistently wound surface).
void expectClosed(const MeshObject& m)
{
    std::map<std::pair<int, int>, int> directed;
    // The modulo closes the triangle: a face {a, b, c} counts a->b, b->c and c->a. An empty mesh
    // gives no edges and passes, which is why callers assert faceCount first.
    for (int f = 0; f < m.faceCount; f++)
        for (int c = 0; c < 3; c++) directed[{m.faces[f].v[c], m.faces[f].v[(c + 1) % 3]}]++;
    // An open border leaves a->b without b->a and counts once. Two faces running the same way
    // along an edge give count 2, and the reverse edge, if present, is bad as well.
    int bad = 0;
    for (const auto& [edge, count] : directed) {
        const auto back = directed.find({edge.second, edge.first});
        if (count != 1 || back == directed.end() || back->second != 1) bad++;
    }
    EXPECT_EQ(bad, 0) << "of " << directed.size() << " directed edges";
}

// The volume the faces enclose, positive when the face normals of the
// engine's convention, (c - a) x (b - a), point outward.
double enclosedVolume(const MeshObject& m)
{
    double v = 0;
    for (int f = 0; f < m.faceCount; f++) {
        const Vector3 a = worldOf(m, m.faces[f].v[0]), b = worldOf(m, m.faces[f].v[1]), c = worldOf(m, m.faces[f].v[2]);
        // Signed volume of the tetrahedron from the world origin to the face. For a closed mesh
        // the parts outside the surface cancel, so the origin need not lie inside. With a =
        // (1,0,0), b = (0,0,1), c = (0,1,0), cross(c, b) is (1,0,0) and the face adds 1/6.
        v += dot(a, cross(c, b)) / 6.0;
    }
    return v;
}

constexpr Vector3 kCentre{0.05f, -0.02f, 0.03f};  // as make_metaball_fixtures.py
// An absolute cell size in the volume test, but a fraction of the radius in the sphere test.
constexpr float kCell = 0.4f;

TEST(Metaballs, OneSphereIsAClosedOutwardSurfaceAtItsRadius)
{
    struct Case {
        float weight, iso;
    };
    // Cells of 0.4 and more: the polygoniser welds vertices closer than
    // 0.0032 (an absolute distance), which on much finer grids also joins
    // crossings of neighbouring edges.
    for (const Case c : {Case{1.0f, 1.0f}, Case{2.0f, 0.5f}, Case{4.0f, 1.0f}}) {
        SCOPED_TRACE(c.weight);
        SetPtr set = meshOnlySet();
        // A sphere's field is weight / d^2, so it equals iso at d = sqrt(weight / iso). The three
        // cases give radii 1, 2 and 2, hence cells of 0.4, 0.8 and 0.8.
        const float radius = std::sqrt(c.weight / c.iso);
        // Keep the radius at 2.5 cells: the marking reaches 3 cells and more.
        set->cellSize = radius * kCell;
        ASSERT_TRUE(metaballAddSphere(set.get(), kCentre, c.weight));
        metaballSetPotential(set.get(), c.iso, 0.0001f);
        ASSERT_GT(polygonizeMetaballs(set.get()), 0);
        const MeshObject& m = set->mesh;
        EXPECT_STREQ(m.name, "Metaballs");
        ASSERT_GT(m.faceCount, 50);
        expectClosed(m);
        int outward = 0;
        for (int v = 0; v < m.vertexCount; v++) {
            const Vector3 d = sub(worldOf(m, v), kCentre);
            EXPECT_NEAR(length(d), radius, set->cellSize);
            // d is not normalised, so the limit is scaled by its length; with a unit normal this
            // asks for a cosine above 0.99, about 8 degrees.
            if (dot(d, m.vertices[v].normal) > 0.99f * length(d)) outward++;
        }
        EXPECT_EQ(outward, m.vertexCount);
        EXPECT_GT(enclosedVolume(m), 0.0);
    }
}

TEST(Metaballs, SphereVolumeMatchesTheAnalyticVolumeAndMarchingCubes)
{
    SetPtr set = meshOnlySet();
    set->cellSize = kCell;
    metaballAddSphere(set.get(), kCentre, 1.0f);
    metaballSetPotential(set.get(), 1.0f, 0.0001f);
    ASSERT_GT(polygonizeMetaballs(set.get()), 0);
    const double volume = enclosedVolume(set->mesh);
    // Weight 1 at iso 1 gives radius 1, so the volume is about 4.19 and the 5% margin about 0.21.
    const double analytic = 4.0 / 3.0 * M_PI;
    EXPECT_NEAR(volume, analytic, 0.05 * analytic);
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/metaball_sphere_volume.txt");
    double cubes = 0;
    ASSERT_TRUE(in >> cubes);
    EXPECT_NEAR(volume, cubes, 0.05 * cubes);
}

TEST(Metaballs, NegativeSphereCancelsAtTheMidpoint)
{
    SetPtr set = meshOnlySet();
    metaballAddSphere(set.get(), {-1, 0, 0}, 3.0f);
    metaballSubSphere(set.get(), {1, 0, 0}, 3.0f);
    // Both points are equally far from the two centres, so the terms cancel: 3/1 - 3/1 here and
    // 3/5 - 3/5 at (0, 2, 0). At (-0.5, 0, 0) the positive ball wins with 3/0.25 - 3/2.25.
    EXPECT_FLOAT_EQ(metaballPotentialAt(set.get(), {0, 0, 0}), 0.0f);
    EXPECT_FLOAT_EQ(metaballPotentialAt(set.get(), {0, 2, 0}), 0.0f);
    EXPECT_GT(metaballPotentialAt(set.get(), {-0.5f, 0, 0}), 0.0f);
}

TEST(Metaballs, EmptySetOrNonPositiveIsoGivesMinusOneAndAnEmptyMesh)
{
    SetPtr set = meshOnlySet();
    set->cellSize = 0.3f;
    metaballSetPotential(set.get(), 1.0f, 0.0001f);
    EXPECT_EQ(polygonizeMetaballs(set.get()), -1);
    EXPECT_EQ(set->mesh.vertexCount, 0);
    EXPECT_EQ(set->mesh.faceCount, 0);
    metaballAddSphere(set.get(), {0, 0, 0}, 1.0f);
    // A successful run fills the mesh first, so the refusal at iso 0 below has to empty it and not
    // merely leave it empty.
    ASSERT_GT(polygonizeMetaballs(set.get()), 0);
    EXPECT_GT(set->mesh.faceCount, 0);
    // NAN compares false with everything, so a plain iso <= 0 test would let it through.
    for (float iso : {0.0f, -1.0f, NAN}) {
        metaballSetPotential(set.get(), iso, 0.0001f);
        EXPECT_EQ(polygonizeMetaballs(set.get()), -1) << iso;
        EXPECT_EQ(set->mesh.faceCount, 0);
    }
}

TEST(Metaballs, TubeWithEqualEndsActsAsASphereAndSwitchesNormalsToDifferences)
{
    SetPtr spheres = meshOnlySet();
    metaballAddSphere(spheres.get(), {0, 0, 0}, 2.0f);
    SetPtr tube = meshOnlySet();
    // Coinciding ends leave the axis without length or direction, yet the field must match a
    // sphere of the same weight: 2/1 at the first point, 2/9 at the last.
    metaballAppendTube(tube.get(), {0, 0, 0}, {0, 0, 0}, 2.0f, 2.0f);
    for (Vector3 p : {Vector3{1, 0, 0}, Vector3{0.3f, -0.7f, 0.2f}, Vector3{2, 2, 1}})
        EXPECT_NEAR(metaballPotentialAt(tube.get(), p), metaballPotentialAt(spheres.get(), p), 1e-5f);
    // Along a real tube the field is w / d^2 from the axis, and the normals
    // (central differences) still point away from it.
    SetPtr rod = meshOnlySet();
    metaballAppendTube(rod.get(), {0, -2, 0}, {0, 2, 0}, 1.0f, 1.0f);
    // Weight 1 at distance 0.5 from the axis: 1 / 0.25 = 4.
    EXPECT_NEAR(metaballPotentialAt(rod.get(), {0.5f, 0, 0}), 4.0f, 1e-4f);
    const Vector3 n = metaballNormalAt(rod.get(), {0.5f, 0.3f, 0});
    EXPECT_NEAR(n.x, 1.0f, 1e-3f);
    EXPECT_NEAR(n.y, 0.0f, 1e-3f);
}

TEST(Metaballs, AppendsAreCheckedAndNonFiniteBallsRefused)
{
    SetPtr set = meshOnlySet();
    EXPECT_FALSE(metaballAddSphere(set.get(), {NAN, 0, 0}, 1.0f));
    EXPECT_FALSE(metaballAddSphere(set.get(), {0, 0, 0}, INFINITY));
    EXPECT_FALSE(metaballAppendTube(set.get(), {0, 0, 0}, {0, NAN, 0}, 1.0f, 1.0f));
    EXPECT_EQ(set->sphereCount, 0);
    EXPECT_EQ(set->tubeCount, 0);
    // Negative and positive spheres share one table, so filling it with negatives makes the next
    // metaballAddSphere fail. Tubes have their own table and can still be appended afterwards.
    for (int i = 0; i < kMetaballRecords; i++) ASSERT_TRUE(metaballSubSphere(set.get(), {float(i), 0, 0}, 1.0f));
    EXPECT_FALSE(metaballAddSphere(set.get(), {0, 0, 0}, 1.0f));
    EXPECT_EQ(set->sphereCount, kMetaballRecords);
    for (int i = 0; i < kMetaballRecords; i++)
        ASSERT_TRUE(metaballAppendNegativeTube(set.get(), {0, 0, 0}, {1, 0, 0}, 1.0f, 1.0f));
    EXPECT_FALSE(metaballAppendTube(set.get(), {0, 0, 0}, {1, 0, 0}, 1.0f, 1.0f));
    EXPECT_EQ(set->tubeCount, kMetaballRecords);
}

TEST(Metaballs, TwoBlendedSpheresAndATubeStayClosed)
{
    SetPtr set = meshOnlySet();
    set->cellSize = 0.4f;
    // At iso 1 each sphere alone has radius sqrt(0.8), about 0.89, and the centres are about 1.2
    // apart, so the surfaces merge. The tube starts at the first centre and joins the same body.
    metaballAddSphere(set.get(), {0, 0, 0}, 0.8f);
    metaballAddSphere(set.get(), {1.2f, 0.1f, 0}, 0.8f);
    metaballAppendTube(set.get(), {0, 0, 0}, {0, -2.5f, 0.6f}, 0.5f, 0.3f);
    metaballSetPotential(set.get(), 1.0f, 0.0001f);
    ASSERT_GT(polygonizeMetaballs(set.get()), 0);
    ASSERT_GT(set->mesh.faceCount, 0);
    expectClosed(set->mesh);
    EXPECT_GT(enclosedVolume(set->mesh), 0.0);
    // Refinement stays at 4 without a buffer.
    EXPECT_EQ(set->refinementLimit, kMetaballRefinementLimit);
}

}  // namespace
