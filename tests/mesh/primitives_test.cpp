// The sphere, plane, prism, quad, torus and tunnel builders: counts, names,
// layouts, clamped segment counts, closedness after welding, winding, and
// the torus against its closed-form volume and area (also through admesh).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "mesh/environment_sphere.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_orientation.h"
#include "mesh/solid_primitives.h"
#include "mesh/sphere_primitives.h"
#include "mesh/vertex_normals.h"
#include "mesh/vertex_weld.h"
#include "mesh_fixtures.h"
#include "mesh_geometry_checks.h"

using meshtest::ObjectPtr;

namespace {

// Runs a builder over a fresh object. The ObjectPtr owns it from the start, so it is released even
// when an ASSERT leaves the test early.
ObjectPtr build(const std::function<void(MeshObject*)>& builder)
{
    ObjectPtr object(newMeshObject());
    builder(object.get());
    return object;
}

// Right-hand signed volume: positive when (b - a) x (c - a) points out, that
// is when the engine's normals (c - a) x (b - a) point in.
double rightHandVolume(const MeshObject* o) { return -meshtest::signedVolume(o); }

// Sums half the length of each face's edge cross product. The length drops the sign, so winding
// has no effect here, unlike in the signed volume. The sum is kept in double so that many small
// faces add up without float drift.
double surfaceArea(const MeshObject* o)
{
    double sum = 0.0;
    for (int f = 0; f < o->faceCount; f++) {
        const Vector3 a = o->vertices[o->faces[f].v[0]].pos, b = o->vertices[o->faces[f].v[1]].pos,
                      c = o->vertices[o->faces[f].v[2]].pos;
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx;
        sum += 0.5 * std::sqrt(x * x + y * y + z * z);
    }
    return sum;
}

// V - E + F over position classes, collapsed faces left out.
int eulerCharacteristic(const MeshObject* o)
{
    // Counting classes and not vertices makes duplicates along a seam count once; otherwise a
    // closed sphere would look cut open.
    std::vector<int> cls = meshtest::positionClasses(o);
    std::set<int> vertices;
    std::set<std::pair<int, int>> edges;
    int faces = 0;
    for (int f = 0; f < o->faceCount; f++) {
        const int a = cls[size_t(o->faces[f].v[0])], b = cls[size_t(o->faces[f].v[1])],
                  c = cls[size_t(o->faces[f].v[2])];
        // A face with two corners in one class has no area. Counting it would add a face and an
        // edge from a class to itself, and upset the sum.
        if (a == b || b == c || c == a) continue;
        faces++;
        // Each edge is stored with its smaller class first, so the two neighbours that run along
        // it in opposite directions share one entry.
        for (auto [p, q] : {std::pair{a, b}, {b, c}, {c, a}}) {
            vertices.insert(p);
            edges.insert({std::min(p, q), std::max(p, q)});
        }
    }
    // A closed surface like a sphere gives 2 and a torus 0. A tetrahedron, for example, has 4 - 6
    // + 4 = 2.
    return int(vertices.size()) - int(edges.size()) + faces;
}

float length(Vector3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

// One row of the count table: a label for the failure trace, the call to run, and the vertex
// count, face count and object name it must leave.
struct CountCase {
    const char* what;
    std::function<void(MeshObject*)> builder;
    int vertices, faces;
    const char* name;
};

TEST(Primitives, CountsNamesTagsAndPointers)
{
    // The sphere rows follow 2 + (n - 1)(n + 1) vertices and 2n(n - 1) faces: n = 4 gives 17 and
    // 24. The seamless one has n per ring, so 14. The torus rows fit n times 3n / 2 rounded down,
    // with twice as many faces: n = 5 gives 35 and 70. The tunnels have 6 vertices per profile
    // point, one for each cap and four for the side: 5 points give 30.
    const CountCase cases[] = {
        {"sphere n 3", [](MeshObject* o) { buildSphereMesh(o, 1, 3); }, 10, 12, "OBJ"},
        {"sphere n 4", [](MeshObject* o) { buildSphereMesh(o, 1, 4); }, 17, 24, "OBJ"},
        {"plain sphere n 4", [](MeshObject* o) { buildPlainSphereMesh(o, 1, 4); }, 17, 24, "OBJ"},
        {"environment n 32", [](MeshObject* o) { buildEnvironmentSphereMesh(o, 500, 32, 0); }, 1025, 1984, "OBJ"},
        {"seamless n 4", [](MeshObject* o) { buildSeamlessSphereMesh(o, 1, 4); }, 14, 24, "OBJ"},
        {"torus n 4", [](MeshObject* o) { buildToreMesh(o, 2, 0.5f, 4); }, 24, 48, "OBJ"},
        {"torus n 5", [](MeshObject* o) { buildToreMesh(o, 2, 0.5f, 5); }, 35, 70, "OBJ"},
        {"prism", [](MeshObject* o) { buildPrismMesh(o, 1, 2); }, 12, 8, "OBJ"},
        {"plane", [](MeshObject* o) { buildPlaneMesh(o, 3); }, 4, 2, "OBJ"},
        {"quad",
         [](MeshObject* o) {
             buildQuadMesh(o, {0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1});
         },
         4, 2, "QUAD"},
        {"fan tunnel n 4", [](MeshObject* o) { buildTunnelFanMesh(o, 2, 3, 4, 4); }, 30, 16, "OBJ"},
        {"strip tunnel d 1", [](MeshObject* o) { buildTunnelStripMesh(o, 2, 3, 4, 1); }, 24, 12, "OBJ"},
        // Segment counts from scripts are clamped.
        {"sphere n -5 as 2", [](MeshObject* o) { buildSphereMesh(o, 1, -5); }, 5, 4, "OBJ"},
        {"plain sphere n 1 as 2", [](MeshObject* o) { buildPlainSphereMesh(o, 1, 1); }, 5, 4, "OBJ"},
        {"seamless n 0 as 2", [](MeshObject* o) { buildSeamlessSphereMesh(o, 1, 0); }, 4, 4, "OBJ"},
        {"environment n 2 as 3", [](MeshObject* o) { buildEnvironmentSphereMesh(o, 1, 2, 1); }, 10, 12, "OBJ"},
        {"torus n -1 as 3", [](MeshObject* o) { buildToreMesh(o, 2, 0.5f, -1); }, 12, 24, "OBJ"},
        {"fan tunnel n 2 as 3", [](MeshObject* o) { buildTunnelFanMesh(o, 2, 3, 4, 2); }, 24, 12, "OBJ"},
        {"strip tunnel d 0 as 1", [](MeshObject* o) { buildTunnelStripMesh(o, 2, 3, 4, 0); }, 24, 12, "OBJ"},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr o = build(c.builder);
        EXPECT_EQ(o->vertexCount, c.vertices);
        EXPECT_EQ(o->faceCount, c.faces);
        EXPECT_STREQ(o->name, c.name);
        for (int f = 0; f < o->faceCount; f++) {
            const MeshFace& face = o->faces[f];
            EXPECT_EQ(face.tag, 0);
            for (int k = 0; k < 3; k++) {
                // These two are ASSERTs because the index is used on the vertex array just below,
                // where one out of range would read past its end.
                ASSERT_GE(face.v[k], 0);
                ASSERT_LT(face.v[k], o->vertexCount);
                // Faces hold their corners both as indices and as pointers. The two must name the
                // same vertex in this object's own array, or code using one form would see another
                // mesh than code using the other.
                EXPECT_EQ(face.vp[k], &o->vertices[face.v[k]]);
            }
        }
        for (int i = 0; i < o->vertexCount; i++) {
            // A normal has to be of unit length or exactly zero; a sum left unnormalised would
            // fall between or beyond these.
            const float n = length(o->vertices[i].normal);
            EXPECT_TRUE(std::fabs(n - 1.0f) < 1e-3f || n == 0.0f) << "vertex " << i;  // normals computed
        }
    }
}

// The layout these checks index into: vertices 0 and 1 are the poles, then come n - 1 rings of n +
// 1 vertices starting at index 2. With n = 4 the rings begin at 2, 7 and 12.
TEST(Primitives, SphereRingsPolesAndSeam)
{
    ObjectPtr o = build([](MeshObject* m) { buildSphereMesh(m, 2, 4); });
    EXPECT_FLOAT_EQ(o->vertices[0].pos.z, -2.0f);
    EXPECT_FLOAT_EQ(o->vertices[1].pos.z, 2.0f);
    // The poles don't follow the rings' texture formula. At radius 2 that formula, z / 4 + 0.5,
    // would give 0 and 1 here, while the expected values equal z + 0.5: -2 gives -1.5 and 2 gives
    // 2.5.
    EXPECT_FLOAT_EQ(o->vertices[0].uv.x, -1.5f);
    EXPECT_FLOAT_EQ(o->vertices[0].uv.y, 0.0f);
    EXPECT_FLOAT_EQ(o->vertices[1].uv.x, 2.5f);
    EXPECT_FLOAT_EQ(o->vertices[1].colour[0], 1.0f);
    EXPECT_FLOAT_EQ(o->vertices[0].colour[0], 0.0f);
    // Rings of 5 at polar angles 45, 90 and 135 degrees; the middle one turned
    // by half a segment (45 degrees).
    const float polar[3] = {45, 90, 135};
    for (int k = 0; k < 3; k++) {
        const MeshVertex& first = o->vertices[2 + 5 * k];
        const float rho = std::hypot(first.pos.x, first.pos.y);
        // The polar angle is measured from the -z pole, where vertex 0 lies, hence the negated z.
        // Ring 0, at 45 degrees, therefore has a negative z.
        const float angle = std::atan2(rho, -first.pos.z) * 180.0f / float(M_PI);
        EXPECT_NEAR(angle, polar[k], 1e-3f);
        const float azimuth = std::atan2(first.pos.y, first.pos.x) * 180.0f / float(M_PI);
        EXPECT_NEAR(azimuth, k == 1 ? 45.0f : 0.0f, 1e-3f);
        // The divisor 4 is the diameter, so u runs from 0 at the -z pole to 1 at the other. The
        // second colour channel is its cube: the middle ring has u = 0.5 and 0.125.
        const float u = first.pos.z / 4.0f + 0.5f;
        EXPECT_NEAR(first.uv.x, u, 1e-6f);
        EXPECT_NEAR(first.colour[1], u * u * u, 1e-6f);
    }
    // The seam vertex m = n repeats m = 0 with v = 1.
    ObjectPtr plain = build([](MeshObject* m) { buildPlainSphereMesh(m, 1, 6); });
    // With n = 6 there are five rings of seven, and entry 6 of a ring closes it. Its x and y are
    // compared with a tolerance because the sine and cosine of a full turn in float need not equal
    // those of zero; z is the same for the whole ring and has to agree closely.
    for (int k = 0; k < 5; k++) {
        const MeshVertex& m0 = plain->vertices[2 + 7 * k];
        const MeshVertex& mn = plain->vertices[2 + 7 * k + 6];
        EXPECT_NEAR(m0.pos.x, mn.pos.x, 1e-5f);
        EXPECT_NEAR(m0.pos.y, mn.pos.y, 1e-5f);
        EXPECT_FLOAT_EQ(m0.pos.z, mn.pos.z);
        EXPECT_FLOAT_EQ(m0.uv.y, 0.0f);
        EXPECT_FLOAT_EQ(mn.uv.y, 1.0f);
    }
}

TEST(Primitives, EnvironmentSphereRingsOnThePolesAndMirroredU)
{
    ObjectPtr o = build([](MeshObject* m) { buildEnvironmentSphereMesh(m, 500, 32, 0); });
    // There are 31 rings of 33 vertices, numbered 0 to 30. The first and last lie at z = -500 and
    // 500, the full radius, so each collapses onto its pole. Ring 15 is halfway, which is why its
    // v is 0.5.
    for (int m = 0; m <= 32; m++) {
        EXPECT_NEAR(o->vertices[2 + m].pos.z, -500.0f, 1e-3f);
        EXPECT_NEAR(o->vertices[2 + 30 * 33 + m].pos.z, 500.0f, 1e-3f);
        EXPECT_NEAR(o->vertices[2 + 30 * 33 + m].uv.y, 1.0f, 1e-5f);
        EXPECT_NEAR(o->vertices[2 + 15 * 33 + m].uv.y, 0.5f, 1e-5f);
        EXPECT_FLOAT_EQ(o->vertices[2 + 7 * 33 + m].uv.x, float(m) / 32.0f);
        for (float c : o->vertices[2 + 7 * 33 + m].colour) EXPECT_FLOAT_EQ(c, 1.0f);
    }
    EXPECT_FLOAT_EQ(o->vertices[0].uv.x, 0.0f);
    EXPECT_FLOAT_EQ(o->vertices[1].uv.y, 0.0f);
    // Odd vertices are turned by a quarter segment.
    const MeshVertex& odd = o->vertices[2 + 8 * 33 + 1];
    // A segment is 2 pi / 32, so a quarter of it is pi / 64. Vertex 1 stands at one segment plus
    // that quarter, about 0.245 radians.
    EXPECT_NEAR(std::atan2(odd.pos.y, odd.pos.x), 2 * M_PI / 32 + M_PI / 64, 1e-4);
    ObjectPtr mirrored = build([](MeshObject* m) { buildEnvironmentSphereMesh(m, 1, 8, 1); });
    // Mirrored u climbs by 0.25 a step to 1 at m = 4 and comes back down. Both ends of the ring
    // are then 0, so the texture meets itself at the seam.
    const float expected[9] = {0, 0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.25f, 0};
    for (int m = 0; m <= 8; m++) EXPECT_FLOAT_EQ(mirrored->vertices[2 + 9 * 3 + m].uv.x, expected[m]);
}

// The sky dome builds the sphere without its shared normals and computes
// plain ones over it: every field the plain normals leave (all but the
// shared routines' merge flags and position keys) is as when the sphere's
// shared normals were computed first and then replaced.
TEST(Primitives, EnvironmentSphereGeometryWithPlainNormalsIsTheSphereWithItsNormalsReplaced)
{
    struct Case {
        float r;
        int n, mirrorU;
    };
    // The rows cover the mirrored texture and, with n = 2, a segment count below the minimum of 3,
    // so both entry points must clamp it alike.
    for (const Case c : {Case{500, 32, 0}, Case{1, 8, 1}, Case{3, 12, 0}, Case{2, 2, 0}}) {
        SCOPED_TRACE(::testing::Message() << "r " << c.r << " n " << c.n << " mirrorU " << c.mirrorU);
        // The reference: the complete builder, which leaves shared normals, followed by plain
        // normals computed over them.
        ObjectPtr full = build([&](MeshObject* m) {
            buildEnvironmentSphereMesh(m, c.r, c.n, c.mirrorU);
            computeVertexNormals(m, -1);
        });
        ObjectPtr plain = build([&](MeshObject* m) {
            // The geometry call stops short of normals and tags, so both are added here by hand.
            // The steps stand in this order because the result has to match the reference in every
            // byte compared below.
            buildEnvironmentSphereGeometry(m, c.r, c.n, c.mirrorU);
            clearMeshTags(m);
            computeVertexNormals(m, -1);
        });
        // The loops below index both meshes by the reference's counts, so differing counts must
        // end the test first.
        ASSERT_EQ(plain->vertexCount, full->vertexCount);
        ASSERT_EQ(plain->faceCount, full->faceCount);
        EXPECT_STREQ(plain->name, full->name);
        for (int i = 0; i < full->vertexCount; i++) {
            MeshVertex a = full->vertices[i], b = plain->vertices[i];
            // The merge flag is expected only on the reference, where the shared routines ran. It
            // is then zeroed, with the position key, in both local copies, so the memcmp covers
            // the remaining fields and the meshes themselves stay untouched.
            EXPECT_EQ(a.flag, 1);
            a.flag = b.flag = 0;
            a.posKey = b.posKey = 0;
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "vertex " << i;
        }
        for (int f = 0; f < full->faceCount; f++) {
            MeshFace a = full->faces[f], b = plain->faces[f];
            for (int k = 0; k < 3; k++) {
                // The pointers lead into two different arrays and can never compare equal. Each is
                // first checked against its own mesh, then cleared in the copies so that the byte
                // comparison can work.
                EXPECT_EQ(b.vp[k], &plain->vertices[b.v[k]]) << "face " << f;
                a.vp[k] = b.vp[k] = nullptr;
            }
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "face " << f;
        }
    }
}

TEST(Primitives, SpheresCloseAfterWelding)
{
    const std::function<void(MeshObject*)> spheres[] = {
        [](MeshObject* o) { buildSphereMesh(o, 1, 8); },
        [](MeshObject* o) { buildPlainSphereMesh(o, 1, 7); },
        [](MeshObject* o) { buildSeamlessSphereMesh(o, 1, 4); },
        [](MeshObject* o) { buildEnvironmentSphereMesh(o, 3, 12, 0); },
    };
    for (const auto& builder : spheres) {
        ObjectPtr o = build(builder);
        // Welding returns a separate object, which needs its own ObjectPtr beside the source. A
        // tolerance of 1e-4 is enough to join seam copies that differ by rounding, yet far below
        // the spacing of neighbouring vertices in these meshes.
        ObjectPtr welded(weldTaggedVertices(o.get(), 1e-4f, -1.0f));
        ASSERT_TRUE(welded);
        EXPECT_EQ(eulerCharacteristic(welded.get()), 2);
        EXPECT_TRUE(meshtest::isClosedByPosition(welded.get()));
    }
    ObjectPtr torus = build([](MeshObject* o) { buildToreMesh(o, 2, 0.5f, 8); });
    ObjectPtr welded(weldTaggedVertices(torus.get(), 1e-4f, -1.0f));
    ASSERT_TRUE(welded);
    // A torus has a hole, so its characteristic is 0 where the spheres had 2. Being closed by
    // position alone wouldn't tell the two apart.
    EXPECT_EQ(eulerCharacteristic(welded.get()), 0);
    EXPECT_TRUE(meshtest::isClosedByPosition(welded.get()));
}

TEST(Primitives, SphereNormalsPointInwardUntilInverted)
{
    ObjectPtr o = build([](MeshObject* m) { buildSphereMesh(m, 1, 8); });
    // 2n(n - 1) with n = 8. The count is asserted because the tally of inward faces below is
    // compared with the same number.
    ASSERT_EQ(o->faceCount, 112);
    int inward = 0;
    for (int f = 0; f < o->faceCount; f++) {
        const MeshFace& face = o->faces[f];
        const Vector3 a = face.vp[0]->pos, b = face.vp[1]->pos, c = face.vp[2]->pos;
        // The sphere is centred on the origin, so a face's centre also serves as its outward
        // direction, and a negative dot product means the normal points in.
        const Vector3 centre = {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
        const float dot = face.normal.x * centre.x + face.normal.y * centre.y + face.normal.z * centre.z;
        inward += dot < 0.0f;
    }
    EXPECT_EQ(inward, 112);
    // Less than the true sphere's 4 pi / 3, about 4.189, because the flat faces cut inside the
    // surface. The sign shows the winding, and it has to flip after the inversion below.
    EXPECT_NEAR(rightHandVolume(o.get()), 3.725, 5e-4);
    // Starts at 2 to pass over the two pole vertices and test the rings.
    for (int i = 2; i < o->vertexCount; i++) {
        const MeshVertex& v = o->vertices[i];
        EXPECT_LT(v.normal.x * v.pos.x + v.normal.y * v.pos.y + v.normal.z * v.pos.z, 0.0f);
    }
    inverseObjectOrientation(o.get());
    EXPECT_NEAR(rightHandVolume(o.get()), -3.725, 5e-4);
    for (int f = 0; f < o->faceCount; f++) {
        const MeshFace& face = o->faces[f];
        // One corner is enough here: the normal has the same dot product with each point of the
        // face's plane, so this sign equals the one the centre would give.
        const Vector3 a = face.vp[0]->pos;
        EXPECT_GT(face.normal.x * a.x + face.normal.y * a.y + face.normal.z * a.z, 0.0f);
    }
}

TEST(Primitives, PlanePrismAndQuadLayouts)
{
    ObjectPtr plane = build([](MeshObject* o) { buildPlaneMesh(o, 4); });
    // The argument is half the side length: a plane built with 4 has its corner at (4, 4), so it
    // is 8 across.
    EXPECT_FLOAT_EQ(plane->vertices[2].pos.x, 4.0f);
    EXPECT_FLOAT_EQ(plane->vertices[2].pos.z, 4.0f);
    EXPECT_FLOAT_EQ(plane->vertices[2].uv.x, 10.0f);
    EXPECT_FLOAT_EQ(plane->vertices[2].uv.y, 10.0f);
    EXPECT_FLOAT_EQ(plane->vertices[0].uv.x, -10.0f);
    EXPECT_EQ(plane->faces[0].v[0], 3);
    EXPECT_FLOAT_EQ(plane->faces[1].cornerUV[1].x, 1.0f);  // pattern B: (0, 0), (1, 1), (0, 1)
    EXPECT_FLOAT_EQ(plane->faces[1].cornerUV[2].y, 1.0f);
    // Only the axis of the normal is fixed here, not whether it points up or down.
    EXPECT_NEAR(std::fabs(plane->faces[0].normal.y), 1.0f, 1e-6f);

    ObjectPtr prism = build([](MeshObject* o) { buildPrismMesh(o, 1, 2); });
    // The absolute value leaves the winding open; the expected volume is the triangular base's
    // area times the height of 2.
    EXPECT_NEAR(std::fabs(meshtest::signedVolume(prism.get())), meshtest::polygonArea(1, 3) * 2, 1e-5);
    EXPECT_TRUE(meshtest::isClosedByPosition(prism.get()));
    for (int f = 0; f < 2; f++)
        for (const Vector2& corner : prism->faces[f].cornerUV) EXPECT_EQ(corner.x + corner.y, 0.0f);

    // The corners are given in world space around (10, 0, 0). The builder moves that centre into
    // the object's position and stores the vertices relative to it, so 9.5 becomes -0.5, while the
    // world field keeps the original 10.5.
    ObjectPtr quad = build([](MeshObject* o) {
        buildQuadMesh(o, {9.5f, 0, -0.5f}, {10.5f, 0, -0.5f}, {10.5f, 0, 0.5f}, {9.5f, 0, 0.5f});
    });
    EXPECT_FLOAT_EQ(quad->position.x, 10.0f);
    EXPECT_FLOAT_EQ(quad->position.z, 0.0f);
    EXPECT_FLOAT_EQ(quad->vertices[0].pos.x, -0.5f);
    EXPECT_FLOAT_EQ(quad->vertices[2].pos.z, 0.5f);
    EXPECT_FLOAT_EQ(quad->vertices[2].world.x, 10.5f);
    EXPECT_FLOAT_EQ(quad->vertices[3].uv.y, 1.0f);
    EXPECT_EQ(quad->faces[1].texture, 0);
}

TEST(Primitives, TunnelProfiles)
{
    // Fan, n = 4: the two top corners and arc points at t = 0, pi / 2, pi.
    ObjectPtr fan = build([](MeshObject* o) { buildTunnelFanMesh(o, 2, 3, 4, 4); });
    // The top is at half the height of 3, and the straight side drops 0.9 times the height less
    // the arc radius of 1: 1.5 - 1.8 = -0.3. The arc's lowest point is one radius further down, at
    // -1.3.
    const float y0 = 1.5f - 0.9f * (3 - 1);
    const Vector2 expected[5] = {{1, 1.5f}, {1, y0}, {0, y0 - 1}, {-1, y0}, {-1, 1.5f}};
    // The front cap takes indices 0 to 4 and the back cap repeats the profile from 5, half the
    // depth of 4 on either side of z = 0. The caps' u maps x from -1..1 to 0..1.
    for (int i = 0; i < 5; i++) {
        EXPECT_NEAR(fan->vertices[i].pos.x, expected[i].x, 1e-5f);
        EXPECT_NEAR(fan->vertices[i].pos.y, expected[i].y, 1e-5f);
        EXPECT_FLOAT_EQ(fan->vertices[i].pos.z, -2.0f);
        EXPECT_FLOAT_EQ(fan->vertices[5 + i].pos.z, 2.0f);
        EXPECT_NEAR(fan->vertices[i].uv.x, (1 + expected[i].x) / 2, 1e-6f);
    }
    EXPECT_TRUE(meshtest::isClosedByPosition(fan.get()));
    // Strip, d = 1: arc points at t = 0 and pi.
    ObjectPtr strip = build([](MeshObject* o) { buildTunnelStripMesh(o, 2, 3, 4, 1); });
    EXPECT_NEAR(strip->vertices[1].pos.x, 1.0f, 1e-5f);
    EXPECT_NEAR(strip->vertices[2].pos.x, -1.0f, 1e-5f);
    EXPECT_TRUE(meshtest::isClosedByPosition(strip.get()));
    ObjectPtr longer = build([](MeshObject* o) { buildTunnelStripMesh(o, 2, 3, 4, 5); });
    // With d = 5 the profile has 2(d + 1) = 12 points. Six vertices for each make 72; two caps of
    // 10 triangles and 12 side quads make 44 faces.
    EXPECT_EQ(longer->vertexCount, 72);
    EXPECT_EQ(longer->faceCount, 44);
    EXPECT_TRUE(meshtest::isClosedByPosition(longer.get()));
    // Side vertices take the unit square from setQuadFacesMapped.
    EXPECT_FLOAT_EQ(fan->vertices[10 + 3].uv.x, 0.0f);
    // The sides start at index 10, after the two caps of five vertices, so these are corners of
    // the first side quad.
    EXPECT_FLOAT_EQ(fan->vertices[10 + 1].uv.y, 1.0f);
}

// admesh's report of an ASCII STL file, checked for exact edges and facet
// directions: the volume and the disconnected plus reversed facets.
static bool admeshReport(const MeshObject* o, double* volume, int* disconnected)
{
    const std::string path = ::testing::TempDir() + "kru_torus.stl";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "solid torus\n");
    for (int i = 0; i < o->faceCount; i++) {
        // The normal is written as zero, which leaves the vertex order as the only statement of
        // which way a facet faces.
        std::fprintf(f, "facet normal 0 0 0\nouter loop\n");
        for (int k : {0, 1, 2}) {  // the torus is right-handed outward
            const Vector3 p = o->vertices[o->faces[i].v[k]].pos;
            // Nine significant digits bring a float back exactly. A corner shared by several
            // facets thus reads as the same point in each, which exact edge matching depends on;
            // fewer digits could merge or shift close vertices.
            std::fprintf(f, "vertex %.9g %.9g %.9g\n", p.x, p.y, p.z);
        }
        std::fprintf(f, "endloop\nendfacet\n");
    }
    std::fprintf(f, "endsolid torus\n");
    std::fclose(f);
    // popen succeeds as long as a shell starts, even if the program isn't installed. In that case
    // no report line matches and the function returns false at the end.
    FILE* p = popen(("admesh -e -d -v '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p) return false;
    char line[512];
    bool gotVolume = false, gotDisconnected = false;
    while (std::fgets(line, sizeof line, p)) {
        const char* v = std::strstr(line, "Volume   :");
        // The offset 10 is the length of the label just found, so the scan starts at the number
        // after the colon.
        if (v && std::sscanf(v + 10, "%lf", volume) == 1) gotVolume = true;
        // The disconnected line carries two counts, before and after processing, and only the
        // second is added. Both it and the reversed count add to the caller's variable, which must
        // therefore start at zero.
        int original, final, reversed;
        if (std::sscanf(line, "Total disconnected facets : %d %d", &original, &final) == 2) {
            *disconnected += final;
            gotDisconnected = true;
        }
        if (std::sscanf(line, "Facets reversed : %d", &reversed) == 1) *disconnected += reversed;
    }
    // Closing the pipe waits for the program to finish, so its input file is removed only
    // afterwards.
    pclose(p);
    std::remove(path.c_str());
    return gotVolume && gotDisconnected;
}

TEST(Primitives, TorusVolumeAndAreaApproachTheClosedForms)
{
    const double a = 2.0, b = 0.5;
    // For the ring radius a = 2 and tube radius b = 0.5 these are about 9.87 and 39.48.
    const double volume = 2 * M_PI * M_PI * a * b * b, area = 4 * M_PI * M_PI * a * b;
    // Larger than any error expected, so the first round passes and later ones must improve on the
    // one before.
    double previousError = 1e9;
    for (int n : {8, 16, 64}) {
        SCOPED_TRACE(n);
        ObjectPtr o = build([n, a, b](MeshObject* m) { buildToreMesh(m, float(a), float(b), n); });
        const double v = rightHandVolume(o.get());  // engine normals point into the tube, as the sphere's
        const double error = std::fabs(v - volume) / volume;
        EXPECT_LT(error, previousError);
        previousError = error;
        // The coarse meshes only need to come within a tenth of the true area; the tight bound
        // applies at n = 64.
        EXPECT_NEAR(surfaceArea(o.get()) / area, 1.0, n == 64 ? 2e-3 : 0.1);
        if (n == 64) {
            EXPECT_LT(error, 3e-3);  // inscribed polygons fall short by about (pi / n)^2 / 2 per direction
            double admeshVolume = 0;
            int disconnected = 0;
            ASSERT_TRUE(admeshReport(o.get(), &admeshVolume, &disconnected)) << "admesh missing";
            // Compared with our own sum for the same mesh and not with the closed form, so the
            // faceting error cancels and only a disagreement about the mesh itself remains.
            EXPECT_NEAR(admeshVolume, v, 1e-3 * volume);
            EXPECT_EQ(disconnected, 0);
        }
    }
}
