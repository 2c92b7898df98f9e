// The projection passes: an emitter or a plant's shadow square projected from
// a point light onto the polygons of a receiver and clipped to them, read
// back from the target buffer's arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "mesh/face_normals.h"
#include "mesh/mesh_placement.h"
#include "physics/collision_instance.h"
#include "physics/collision_tree.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/projection_passes.h"
#include "tests/render/device/gl_context.h"
#include "world_fixtures.h"

namespace {

// Sets up a bare fixture mesh for the passes: it gives each face its local normal and one texture,
// then derives the world vertices. It returns the same pointer, so a call can be nested in a
// Receiver's constructor argument. No ownership changes here.
MeshObject* withNormals(MeshObject* o, int texture)
{
    for (int f = 0; f < o->faceCount; f++) {
        computeFaceLocalNormal(&o->faces[f], o);
        o->faces[f].texture = int16_t(texture);
    }
    computeObjectWorldVertices(o);
    return o;
}

// Wraps a mesh and its collision data as the target of a pass. It owns the mesh it is given and
// deletes it, so a test must not delete that mesh itself. Emitters are not wrapped, and the tests
// free them by hand.
struct Receiver {
    MeshObject* mesh;
    EnvMeshEntry entry{};
    explicit Receiver(MeshObject* m) : mesh(m)
    {
        // The tree has to be initialised before the grouped instance is built into the same entry.
        initCollisionTree(&entry.partitionTree);
        initCollisionInstanceGrouped(&entry, mesh, 0.0f, 0.0f, 6);
    }
    ~Receiver()
    {
        // The collision data is freed while the mesh it was built from still exists.
        freeCollisionTree(&entry.partitionTree);
        deleteMeshObject(mesh);
    }
};

// Gives each test a device with one light and an empty target buffer. Since the passes write into
// plain arrays of that buffer, the tests check geometry by reading the arrays and not by looking
// at pixels.
struct ProjectionTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    VertexBuffer target;
    void SetUp() override
    {
        GlTest::SetUp();
        VertexBuffer_construct(&target);
        target.flags = VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | 0x200000 | VB_TEX1 | VB_TEXTURE2_KEY;
        allocateVertexBufferNoKeys(&target, 12000, 27000);
        // Both counts start at zero, so a test that expects no output can simply compare them with
        // zero.
        target.drawVertexCount = target.drawIndexCount = 0;
        device->projectionTarget = &target;
        device->deviceActive = true;
        // Light 0 stands 10 above the origin. clippedProjection has this position built in, so its
        // results hold only while the light stays here.
        device->lights[0].position = {0, 10, 0};
        device->lightCount = 1;
    }
    void TearDown() override
    {
        // The device holds only a pointer to the fixture's buffer, so it is detached before the
        // buffer is released.
        device->projectionTarget = nullptr;
        releaseVertexBuffer(&target);
    }
    Vector3 position(int i) const
    {
        return {target.positions[3 * i], target.positions[3 * i + 1], target.positions[3 * i + 2]};
    }
    int triangles() const { return target.drawIndexCount / 3; }
    // The summed area of triangles first..last-1, and every vertex on y = height.
    double area(int first = 0, int last = -1, float height = 0.0f) const
    {
        // A negative last means up to the end of the buffer. Passing a first alone therefore
        // measures what was appended after earlier triangles.
        if (last < 0) last = triangles();
        double sum = 0.0;
        for (int t = first; t < last; t++) {
            const Vector3 a = position(int(target.indices[3 * t])), b = position(int(target.indices[3 * t + 1])),
                          c = position(int(target.indices[3 * t + 2]));
            for (const Vector3& p : {a, b, c}) EXPECT_NEAR(p.y, height, 1e-4);
            const double ux = b.x - a.x, uz = b.z - a.z, vx = c.x - a.x, vz = c.z - a.z;
            // Half the cross product in the xz plane, taken without sign, so winding does not
            // matter. Overlapping triangles would count twice, so a match with the expected area
            // also speaks against overlap.
            sum += 0.5 * std::fabs(ux * vz - uz * vx);
        }
        return sum;
    }
};

// The planar projection from (0, 10, 0) of the square [x0, x1] x [z0, z1]
// at height y onto y = 0, clipped to the floor [-f, f]^2.
double clippedProjection(float x0, float x1, float z0, float z1, float y, float f)
{
    // Similar triangles give the scale: at y = 5 it is 10 / 5 = 2. A square spanning x 0.5 to 2.5
    // and z -1 to 1 lands on 1 to 5 and -2 to 2. With f = 3 that is clipped to 2 by 4, an area of
    // 8.
    const float s = 10.0f / (10.0f - y);
    // A square wholly outside the floor gives a negative width, as with x 16 to 20 against f = 3,
    // where 3 - 16 = -13. The outer fmax turns it into 0.
    const double w = std::fmax(0.0, std::fmin(x1 * s, f) - std::fmax(x0 * s, -f));
    const double h = std::fmax(0.0, std::fmin(z1 * s, f) - std::fmax(z0 * s, -f));
    return w * h;
}

// The area of the square of half side h at c facing the light L (framed
// by vec3Base of the direction), projected from L onto y = 0 and clipped to
// the floor [-f, f]^2 (Sutherland-Hodgman, then the shoelace formula).
double clippedSquareProjection(Vector3 L, Vector3 c, float h, float f)
{
    Vector3 d = {c.x - L.x, c.y - L.y, c.z - L.z};
    const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = {d.x / l, d.y / l, d.z / l};
    Vector3 e0, e1;
    vec3Base(&e0, &d, 0);
    vec3Base(&e1, &d, 1);
    std::vector<std::pair<double, double>> poly;
    // The corners run round the outline. Clipping and the shoelace sum both treat consecutive
    // entries as edges, so another order would give a wrong area.
    const float s[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& k : s) {
        const Vector3 p = {c.x + h * (k[0] * e0.x + k[1] * e1.x), c.y + h * (k[0] * e0.y + k[1] * e1.y),
                           c.z + h * (k[0] * e0.z + k[1] * e1.z)};
        // Solves L.y + t * (p.y - L.y) = 0 for the point where the ray through the corner meets
        // the floor. With L.y = 10 and p.y = 5, t is 2. The corner must lie below the light.
        const double t = L.y / (L.y - p.y);
        poly.push_back({L.x + t * (p.x - L.x), L.z + t * (p.z - L.z)});
    }
    // Clip against x <= f, x >= -f, z <= f, z >= -f.
    for (int side = 0; side < 4; side++) {
        // Sides 0 and 1 test x, sides 2 and 3 test z. Even sides are the upper bound and odd sides
        // the lower one.
        auto inside = [&](std::pair<double, double> q) {
            const double v = side < 2 ? q.first : q.second;
            return side % 2 == 0 ? v <= f : v >= -f;
        };
        // Called only for an edge with one end inside and the other outside, so vb - va is never
        // zero.
        auto cut = [&](std::pair<double, double> a, std::pair<double, double> b) {
            const double va = side < 2 ? a.first : a.second, vb = side < 2 ? b.first : b.second;
            const double bound = side % 2 == 0 ? f : -f, t = (bound - va) / (vb - va);
            return std::make_pair(a.first + t * (b.first - a.first), a.second + t * (b.second - a.second));
        };
        std::vector<std::pair<double, double>> out;
        for (size_t i = 0; i < poly.size(); i++) {
            const auto a = poly[i], b = poly[(i + 1) % poly.size()];
            // An inside start point is kept, and a crossing is added whenever the edge changes
            // sides. An edge wholly outside adds nothing, so a polygon beyond the floor ends up
            // empty and its area is 0.
            if (inside(a)) {
                out.push_back(a);
                if (!inside(b)) out.push_back(cut(a, b));
            } else if (inside(b)) {
                out.push_back(cut(a, b));
            }
        }
        poly = out;
    }
    double twice = 0.0;
    for (size_t i = 0; i < poly.size(); i++) {
        const auto a = poly[i], b = poly[(i + 1) % poly.size()];
        twice += a.first * b.second - b.first * a.second;
    }
    return std::fabs(twice) / 2;
}

TEST_F(ProjectionTest, EmitterImageEqualsItsPlanarProjectionClippedToTheFloor)
{
    struct Case {
        // The expected areas are 16 for the image wholly on the floor, 8 when cut on one side,
        // 0.48 when cut at a corner, and 0 when it misses the floor.
        float cx, cz, h, floor;
    } cases[] = {{0, 0, 1, 5}, {1.5f, 0, 1, 3}, {1.8f, -1.9f, 0.7f, 3}, {9, 0, 1, 3}};
    for (const Case& c : cases) {
        Receiver floor(withNormals(fixtures::square(c.floor, 0, true, 0), 3));
        MeshObject* emitter = withNormals(fixtures::square(c.h, 5, false, 55, c.cx, c.cz), 7);
        // Stage 0 and the emitter's faces both use 7 while the floor uses 3, so the subset's
        // texture checked below cannot have come from the receiver.
        setTextureStage0(device.get(), 7);
        projectEmitterOntoObject(device.get(), 0, emitter, &floor.entry, kProjectFresh);
        const double expected = clippedProjection(c.cx - c.h, c.cx + c.h, c.cz - c.h, c.cz + c.h, 5, c.floor);
        EXPECT_NEAR(area(), expected, 1e-4) << c.cx;
        if (expected > 0) {
            ASSERT_EQ(target.subsetCount, 1);
            EXPECT_EQ(target.firstSubset->texture, 7);
            EXPECT_EQ(target.firstSubset->startIndex, 0);
            EXPECT_EQ(target.firstSubset->endIndex, target.drawIndexCount);
            EXPECT_EQ(target.firstSubset->maxVertex, target.drawVertexCount);
            // Texture coordinates 0 are the emitter's (x, z) at the unprojected point.
            for (int i = 0; i < target.drawVertexCount; i++) {
                // The factor 0.5 undoes the projection: a floor point at x = 4 came from x = 2 on
                // the emitter's plane, halfway up to the light.
                EXPECT_NEAR(target.texCoords0[2 * i], position(i).x * 0.5f, 1e-4);
                EXPECT_NEAR(target.texCoords0[2 * i + 1], position(i).z * 0.5f, 1e-4);
            }
        } else {
            EXPECT_EQ(target.subsetCount, 0);
        }
        deleteMeshObject(emitter);
    }
}

TEST_F(ProjectionTest, ReceiverNotFacingTheEmitterGetsNothing)
{
    // A floor facing down, and a wall whose normal is at right angles to d.
    MeshObject* emitter = withNormals(fixtures::square(1, 5, false, 55), 7);
    for (MeshObject* m :
         {fixtures::square(5, 0, false, 0),
          fixtures::makeObject({{-5, 0, 3}, {5, 0, 3}, {-5, 9, 3}, {5, 9, 3}}, {{{0, 1, 2}}, {{1, 3, 2}}})}) {
        Receiver receiver(withNormals(m, 3));
        projectEmitterOntoObject(device.get(), 0, emitter, &receiver.entry, kProjectFresh);
        EXPECT_EQ(target.drawIndexCount, 0);
        EXPECT_EQ(target.subsetCount, 0);
    }
    deleteMeshObject(emitter);
}

TEST_F(ProjectionTest, WithoutTheFreshFlagTheTrianglesFollowTheExistingContent)
{
    Receiver floor(withNormals(fixtures::square(5, 0, true, 0), 3));
    MeshObject* emitter = withNormals(fixtures::square(1, 5, false, 55), 7);
    projectEmitterOntoObject(device.get(), 0, emitter, &floor.entry, kProjectFresh);
    const int firstIndices = target.drawIndexCount, firstVertices = target.drawVertexCount;
    ASSERT_GT(firstIndices, 0);
    // Leaving out kProjectFresh makes this pass append. The square of half side 1 at half the
    // light's height covers 4 by 4 on the floor, hence the 16 below.
    projectShadowSquareOntoObject(device.get(), 0, {0, 5, 0}, 1, 1, &floor.entry, 1, kProjectShadow);
    ASSERT_EQ(target.subsetCount, 2);
    const VertexBufferSubset* second = target.lastSubset;
    EXPECT_EQ(target.firstSubset->endIndex, firstIndices);
    EXPECT_EQ(second->startIndex, firstIndices);
    // The second subset starts at the first unused vertex, so the two passes share no vertices.
    EXPECT_EQ(second->minVertex, firstVertices);
    EXPECT_EQ(second->endIndex, target.drawIndexCount);
    EXPECT_EQ(second->texture, 3);  // the shadow pass names the polygon group's key
    EXPECT_NEAR(area(firstIndices / 3), 16.0, 1e-4);
    // A fresh start drops both.
    projectEmitterOntoObject(device.get(), 0, emitter, &floor.entry, kProjectFresh);
    EXPECT_EQ(target.subsetCount, 1);
    EXPECT_EQ(target.drawIndexCount, firstIndices);
    deleteMeshObject(emitter);
}

TEST_F(ProjectionTest, ShadowSquareCases)
{
    struct Case {
        const char* name;
        Vector3 light, centre;
        float half;
        int n;
        unsigned flags;
        int maxTriangles;  // -1: any
        // Zero or more is the expected area itself, and -2 asks only for an area above 100.
        double area;       // -1: compare with clippedProjection
    } cases[] = {
        {"inside, n 1", {0, 10, 0}, {0, 5, 0}, 1, 1, kProjectFresh | kProjectShadow, 2, 16},
        {"inside, box query", {0, 10, 0}, {0, 5, 0}, 1, 1, 7, 2, 16},
        {"cut by the outline", {0, 10, 0}, {3, 5, 0}, 1, 1, 3, -1, -1},
        {"cut by the outline, n 3", {0, 10, 0}, {2.5f, 5, 1.5f}, 1.2f, 3, 3, -1, -1},
        {"n 4", {0, 10, 0}, {0, 5, 0}, 1, 4, 3, 32, 16},
        {"partly beyond the plane", {3, 10, 0}, {0, 0, 0}, 8, 2, 3, 0, 0},
        {"wholly in front", {3, 10, 0}, {0, 3, 0}, 8, 2, 3, -1, -2},
    };
    for (const Case& c : cases) {
        // The first letter of the name picks the floor: names starting with c get half side 5, so
        // that the outline cuts the image, and the others get 60. Renaming a case can therefore
        // change its geometry.
        Receiver floor(withNormals(fixtures::square(c.name[0] == 'c' ? 5 : 60, 0, true, 0), 3));
        device->lights[0].position = c.light;
        projectShadowSquareOntoObject(device.get(), 0, c.centre, c.half, c.half, &floor.entry, c.n, c.flags);
        const float floorHalf = c.name[0] == 'c' ? 5 : 60;
        if (c.maxTriangles >= 0) {
            EXPECT_LE(triangles(), c.maxTriangles) << c.name;
        }
        if (c.area >= 0) {
            EXPECT_NEAR(area(), c.area, 1e-3) << c.name;
        } else if (c.area == -1) {
            // A square off the light's vertical axis is tilted to face the light, so its image is
            // no longer an axis-aligned rectangle and needs the polygon clipper.
            EXPECT_NEAR(area(), clippedSquareProjection(c.light, c.centre, c.half, floorHalf), 1e-3) << c.name;
        } else {
            EXPECT_GT(area(), 100.0) << c.name;
        }
        EXPECT_EQ(target.subsetCount, triangles() > 0 ? 1 : 0) << c.name;
        // Texture coordinates 1 are the square's, in [0, 1].
        for (int i = 0; i < target.drawVertexCount; i++)
            for (int k = 0; k < 2; k++) {
                EXPECT_GE(target.texCoords1[2 * i + k], -1e-4f) << c.name;
                EXPECT_LE(target.texCoords1[2 * i + k], 1.0001f) << c.name;
            }
    }
}

TEST_F(ProjectionTest, AGroupWithoutTrianglesGivesNoSubset)
{
    // Floor (texture 3) facing up and a ceiling (texture 4) facing down: the
    // ceiling's group produces nothing.
    MeshObject* m = fixtures::makeObject(
        {{-5, 0, -5}, {5, 0, -5}, {-5, 0, 5}, {5, 0, 5}, {-5, 20, -5}, {5, 20, -5}, {-5, 20, 5}, {5, 20, 5}},
        {{{0, 1, 2}}, {{1, 3, 2}}, {{4, 6, 5}}, {{5, 6, 7}}});
    withNormals(m, 3);
    // withNormals gave every face texture 3, so the ceiling's faces are changed afterwards, but
    // before Receiver builds its grouped instance from the mesh.
    m->faces[2].texture = m->faces[3].texture = 4;
    Receiver receiver(m);
    // The light at y = 10 shines down through the square at y = 5, while the ceiling at y = 20
    // lies behind the light.
    projectShadowSquareOntoObject(device.get(), 0, {0, 5, 0}, 1, 1, &receiver.entry, 1, 3);
    ASSERT_EQ(target.subsetCount, 1);
    EXPECT_EQ(target.firstSubset->texture, 3);
}

TEST_F(ProjectionTest, InactiveDeviceOrBadLightDoesNothing)
{
    Receiver floor(withNormals(fixtures::square(5, 0, true, 0), 3));
    MeshObject* emitter = withNormals(fixtures::square(1, 5, false, 55), 7);
    device->deviceActive = false;
    projectEmitterOntoObject(device.get(), 0, emitter, &floor.entry, kProjectFresh);
    EXPECT_EQ(target.drawIndexCount, 0);
    // The device is made active again so that the next two calls can fail only because of their
    // light numbers, one too high and one negative.
    device->deviceActive = true;
    projectEmitterOntoObject(device.get(), 1024, emitter, &floor.entry, kProjectFresh);
    projectShadowSquareOntoObject(device.get(), -1, {0, 5, 0}, 1, 1, &floor.entry, 1, 3);
    EXPECT_EQ(target.drawIndexCount, 0);
    deleteMeshObject(emitter);
}

}  // namespace
