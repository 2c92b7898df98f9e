// Moving points against bodies, static meshes and planes: hit points against
// the analytic value and Bullet's ray test, the front-face, 0.05 resting and
// first-hit rows, and bad segments.
#include <btBulletCollisionCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "../mesh/mesh_fixtures.h"
#include "env_mesh_fixtures.h"
#include "mesh/face_normals.h"
#include "mesh/mesh_placement.h"
#include "physics/collision_instance.h"
#include "physics/env_collision.h"
#include "physics/env_contacts.h"
#include "physics_fixtures.h"

namespace {

using meshtest::ObjectPtr;
using physicstest::Scene;

using physicstest::ground;
using physicstest::normals;

struct World : Scene {
    std::vector<ObjectPtr> meshes;
    int32_t addMesh(ObjectPtr m)
    {
        updateCollisionInstance(addEnvMesh(env.get(), m.get(), 0.5f, 0.5f, 4));
        meshes.push_back(std::move(m));
        return env->meshCount - 1;
    }
    const EnvContact* at(int i) { return getEnvContactAt(&list(), i); }
};

// Bullet's closest ray hit on one shape at the origin.
bool bulletRay(btCollisionShape* shape, Vector3 s, Vector3 e, Vector3* hit)
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &configuration);
    btCollisionObject object;
    object.setCollisionShape(shape);
    world.addCollisionObject(&object);
    const btVector3 from(s.x, s.y, s.z), to(e.x, e.y, e.z);
    btCollisionWorld::ClosestRayResultCallback cb(from, to);
    world.rayTest(from, to, cb);
    world.removeCollisionObject(&object);
    if (!cb.hasHit()) return false;
    *hit = {float(cb.m_hitPointWorld.x()), float(cb.m_hitPointWorld.y()), float(cb.m_hitPointWorld.z())};
    return true;
}

TEST(PointQueries, SphereHitsMatchTheAnalyticPointAndBullet)
{
    std::mt19937 rng(108);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    btSphereShape ref(1.0f);
    int hits = 0;
    for (int i = 0; i < 500; i++) {
        World w;
        w.sphere({0, 0, 0}, 1.0f);
        const Vector3 s = {u(rng), u(rng), u(rng)}, e = {u(rng), u(rng), u(rng)};
        if (std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) < 1.01f) continue;  // Bullet hits from inside
        Vector3 b;
        const bool theirs = bulletRay(&ref, s, e, &b);
        const int32_t ours = collidePointProp(w.env.get(), s, e, 0, 1, 0);
        // Bullet's margin decides grazing rays and entries at the very ends:
        // those rows are left out of the agreement.
        const double dx = e.x - s.x, dy = e.y - s.y, dz = e.z - s.z;
        const double qa = dx * dx + dy * dy + dz * dz, qb = 2 * (dx * s.x + dy * s.y + dz * s.z),
                     qc = double(s.x) * s.x + double(s.y) * s.y + double(s.z) * s.z - 1;
        const double tc = std::clamp(-qb / (2 * qa), 0.0, 1.0);
        const double px = s.x + tc * dx, py = s.y + tc * dy, pz = s.z + tc * dz;
        const double closest = std::sqrt(px * px + py * py + pz * pz);
        const double disc = qb * qb - 4 * qa * qc;
        const double t = disc >= 0 ? (-qb - std::sqrt(disc)) / (2 * qa) : -1;
        const bool clear = std::fabs(closest - 1) > 0.02 && std::fabs(t - 1) * std::sqrt(qa) > 0.02;
        if (clear) {
            ASSERT_EQ(ours, theirs ? 1 : 0) << i;
        }
        ASSERT_EQ(ours, t >= 0 && t <= 1 ? 1 : 0) << i;
        if (!ours) continue;
        hits++;
        const EnvContact* c = w.at(0);
        // Bullet casts convex shapes iteratively (its points are up to 1e-2
        // off), so it decides hit or miss only; the entry point is held to
        // the analytic value, in double, to 1e-5.
        EXPECT_NEAR(c->point.x, s.x + t * dx, 1e-5);
        EXPECT_NEAR(c->point.y, s.y + t * dy, 1e-5);
        EXPECT_NEAR(c->point.z, s.z + t * dz, 1e-5);
        EXPECT_NEAR(c->normal.x, c->point.x, 1e-5f);  // unit sphere: the normal is the point
        EXPECT_EQ(c->kind, kContactBody);
        EXPECT_EQ(c->depth, 0.0f);
    }
    EXPECT_GT(hits, 50);
}

TEST(PointQueries, TriangleHitsMatchBullet)
{
    std::mt19937 rng(1081);
    std::uniform_real_distribution<float> u(-2.5f, 2.5f), up(0.1f, 3.0f);
    // Bullet's triangle mesh of the same ground.
    btTriangleMesh tris;
    tris.addTriangle({2, 0, -2}, {2, 0, 2}, {-2, 0, 2});
    tris.addTriangle({2, 0, -2}, {-2, 0, 2}, {-2, 0, -2});
    btBvhTriangleMeshShape ref(&tris, true);
    int hits = 0;
    for (int i = 0; i < 300; i++) {
        World w;
        const int32_t g = w.addMesh(ground());
        const Vector3 s = {u(rng), up(rng), u(rng)}, e = {u(rng), -up(rng), u(rng)};
        Vector3 b;
        const bool theirs = bulletRay(&ref, s, e, &b);
        const int32_t ours = collideSegmentEnvMesh(w.env.get(), s, e, g, 1, 0);
        // Near the shared diagonal both faces may count; elsewhere one.
        if (!ours && !theirs) continue;
        ASSERT_EQ(ours, theirs ? 1 : 0) << i;
        hits++;
        EXPECT_NEAR(w.at(0)->point.x, b.x, 1e-5f);
        EXPECT_NEAR(w.at(0)->point.y, 0.0f, 1e-6f);
        EXPECT_NEAR(w.at(0)->point.z, b.z, 1e-5f);
        EXPECT_EQ(w.at(0)->kind, kContactMeshFace);
        EXPECT_EQ(w.at(0)->other, g);
    }
    EXPECT_GT(hits, 50);
}

TEST(PointQueries, FaceRows)
{
    ObjectPtr g = ground();
    EnvFace f;
    ASSERT_TRUE(envFaceData(g.get(), 0, &f));  // the x + z > 0 half
    struct Row {
        const char* what;
        Vector3 s, e;
        int32_t hit;
        Vector3 point;
    } rows[] = {
        {"crossing", {1, 1, 0.5f}, {1, -1, 0.5f}, 1, {1, 0, 0.5f}},
        {"from behind", {1, -1, 0.5f}, {1, 1, 0.5f}, 0, {}},
        {"ending on the plane", {1, 1, 0.5f}, {1, 0, 0.5f}, 0, {}},
        {"resting 0.04 over the face", {1, 0.04f, 0.5f}, {1.2f, 0.5f, 0.5f}, 1, {1, 0, 0.5f}},
        {"0.06 over: too far to rest", {1, 0.06f, 0.5f}, {1.2f, 0.5f, 0.5f}, 0, {}},
        {"a resting point, zero length", {1, 0.01f, 0.5f}, {1, 0.01f, 0.5f}, 1, {1, 0, 0.5f}},
        {"crossing beside the triangle", {3, 1, 0.5f}, {3, -1, 0.5f}, 0, {}},
    };
    for (const Row& r : rows) {
        Scene w;
        EXPECT_EQ(collideSegmentFace(w.env.get(), r.s, r.e, f, kContactMeshFace, 7, 1, 0), r.hit) << r.what;
        if (r.hit != 1) {
            EXPECT_EQ(w.list().count, 0) << r.what;
            continue;
        }
        const EnvContact* c = w.list().first;
        ASSERT_NE(c, nullptr);
        EXPECT_NEAR(c->point.x, r.point.x, 1e-6f) << r.what;
        EXPECT_NEAR(c->point.y, r.point.y, 1e-6f) << r.what;
        EXPECT_NEAR(c->point.z, r.point.z, 1e-6f) << r.what;
        EXPECT_EQ(c->other, 7);
        EXPECT_EQ(c->normal.y, 1.0f);
    }
}

TEST(PointQueries, SpheresFromInsideAndTheTouchTest)
{
    World w;
    w.sphere({0, 0, 0}, 1.0f);
    EXPECT_EQ(collidePointProp(w.env.get(), {0.2f, 0, 0}, {3, 0, 0}, 0, 1, 0), 0);  // leaving: no hit
    EXPECT_EQ(segmentTouchesSphere(w.env.get(), {0.2f, 0, 0}, {3, 0, 0}, {0, 0, 0}, 1.0f), 1);
    EXPECT_EQ(segmentTouchesSphere(w.env.get(), {-3, 0.5f, 0}, {3, 0.5f, 0}, {0, 0, 0}, 1.0f), 1);
    EXPECT_EQ(segmentTouchesSphere(w.env.get(), {-3, 1.5f, 0}, {3, 1.5f, 0}, {0, 0, 0}, 1.0f), 0);
    EXPECT_EQ(segmentTouchesSphere(w.env.get(), {0.5f, 0, 0}, {0.5f, 0, 0}, {0, 0, 0}, 1.0f), 1);  // a point inside
    EXPECT_EQ(collidePointProp(w.env.get(), {2, 0, 0}, {2, 0, 0}, 0, 1, 0), 0);                    // zero length
    EXPECT_EQ(w.list().count, 0);
}

// Through the edge shared by the +z face and the +y face: the +z face comes
// first in the face order and ends the test.
TEST(PointQueries, ABoxIsEnteredByTheFirstFaceInOrder)
{
    World w;
    w.boxTree({0, 0, 0}, physicstest::boxNode(2, {0, 0, 0}, {1, 1, 1}), 1.8f);
    ASSERT_EQ(collidePointProp(w.env.get(), {0.3f, 2, 2}, {0.3f, 0, 0}, 0, 1, 0), 1);
    ASSERT_EQ(w.list().count, 1);
    EXPECT_EQ(w.at(0)->normal.z, 1.0f);
    EXPECT_NEAR(w.at(0)->point.y, 1.0f, 1e-6f);
    EXPECT_NEAR(w.at(0)->point.z, 1.0f, 1e-6f);
    // Through the -x face only.
    clearEnvContactList(&w.list());
    ASSERT_EQ(collidePointProp(w.env.get(), {-3, 0.2f, 0.1f}, {0, 0.2f, 0.1f}, 0, 1, 0), 1);
    EXPECT_EQ(w.at(0)->normal.x, -1.0f);
    EXPECT_NEAR(w.at(0)->point.x, -1.0f, 1e-6f);
    // Leaving the box hits nothing (faces from their front only).
    EXPECT_EQ(collidePointProp(w.env.get(), {0, 0.2f, 0.1f}, {-3, 0.2f, 0.1f}, 0, 1, 0), 0);
}

TEST(PointQueries, CylinderSide)
{
    World w;
    w.cylinder({0, 0, 0}, {0, 1, 0}, 1.0f, 4.0f);
    // The coarse pre-test r > |v|^2 - |v| (v . a), kept in its own terms,
    // lets this start through (0.81 < 1) and turns a start 3 away aside.
    ASSERT_EQ(collidePointProp(w.env.get(), {-1.2f, 1.5f, 0}, {0, 1.5f, 0}, 0, 1, 0), 1);
    EXPECT_NEAR(w.at(0)->point.x, -1.0f, 1e-5f);
    EXPECT_NEAR(w.at(0)->point.y, 1.5f, 1e-5f);
    EXPECT_NEAR(w.at(0)->normal.x, -1.0f / std::sqrt(3.25f), 1e-5f);  // from the centre, not the axis
    EXPECT_EQ(collidePointProp(w.env.get(), {-3, 0.5f, 0}, {0, 0.5f, 0}, 0, 0, 0), 0);
    // Through the side, but farther than half the length from the centre.
    EXPECT_EQ(collidePointProp(w.env.get(), {-1.2f, 1.9f, 0}, {0, 1.9f, 0}, 0, 0, 0), 0);
    // Along the axis: no side crossing.
    EXPECT_EQ(collidePointProp(w.env.get(), {0, 5, 0}, {0, -5, 0}, 0, 0, 0), 0);
}

// A static entry adds a contact per face hit; a mesh body stops at the first.
TEST(PointQueries, EntriesCountEveryFaceAndMeshBodiesTheFirst)
{
    World w;
    // Two stacked grounds in one entry: y = 0 and y = -1.
    ObjectPtr two = meshtest::makeObject({{2, 0, -2}, {2, 0, 2}, {-2, 0, 2}, {2, -1, -2}, {2, -1, 2}, {-2, -1, 2}},
                                         {{0, 1, 2}, {3, 4, 5}});
    normals(two.get());
    const int32_t k = w.addMesh(std::move(two));
    ASSERT_EQ(collideSegmentEnvMesh(w.env.get(), {1, 1, 1}, {1, -2, 1}, k, 1, 0), 1);
    EXPECT_EQ(w.list().count, 2);

    World body;
    ObjectPtr mesh = meshtest::makeObject({{2, 0, -2}, {2, 0, 2}, {-2, 0, 2}, {2, -1, -2}, {2, -1, 2}, {-2, -1, 2}},
                                          {{0, 1, 2}, {3, 4, 5}});
    normals(mesh.get());
    prepareCollisionFaces(mesh.get());
    PropBody* b = body.bodies.add(kShapeMesh, {0, 0, 0}, 3.0f);
    b->mesh = mesh.get();
    body.enter(b, {0, 0, 0});
    ASSERT_EQ(collidePointProp(body.env.get(), {1, 1, 1}, {1, -2, 1}, 0, 1, 0), 1);
    ASSERT_EQ(body.list().count, 1);
    EXPECT_NEAR(body.at(0)->point.y, 0.0f, 1e-6f);
    EXPECT_EQ(body.at(0)->kind, kContactBody);
    b->mesh = nullptr;
}

TEST(PointQueries, PlanesFromBothSides)
{
    Scene w;
    addEnvPlane(w.env.get(), 0, 1, 0, -1, 0.5f, 0.5f);                              // y = 1
    ASSERT_EQ(collideSegmentPlane(w.env.get(), {0, 0, 0}, {0, 3, 0}, 0, 1, 0), 1);  // from behind
    EXPECT_NEAR(w.list().first->point.y, 1.0f, 1e-6f);
    EXPECT_EQ(w.list().first->normal.y, 1.0f);
    EXPECT_EQ(w.list().first->kind, kContactPlane);
    EXPECT_EQ(collideSegmentPlane(w.env.get(), {0, 3, 0}, {0, 2, 0}, 0, 1, 0), 0);
    EXPECT_EQ(collideSegmentPlane(w.env.get(), {0, 3, 0}, {0, 1, 0}, 0, 1, 0), 0);   // ending on it
    EXPECT_EQ(collideSegmentPlane(w.env.get(), {0, 3, 0}, {0, -3, 0}, 1, 1, 0), 0);  // no such plane
}

TEST(PointQueries, BadSegmentsHitNothing)
{
    World w;
    w.sphere({0, 0, 0}, 1.0f);
    const int32_t g = w.addMesh(ground());
    addEnvPlane(w.env.get(), 0, 1, 0, 0, 0.5f, 0.5f);
    const float nan = std::nanf(""), inf = INFINITY;
    const Vector3 bad[] = {{nan, 1, 0}, {0, inf, 0}, {0, 0, -inf}};
    for (const Vector3& p : bad) {
        EXPECT_EQ(collidePointProp(w.env.get(), p, {0, -3, 0}, 0, 1, 0), 0);
        EXPECT_EQ(collideSegmentEnvMesh(w.env.get(), {0, 1, 0}, p, g, 1, 0), 0);
        EXPECT_EQ(collideSegmentPlane(w.env.get(), p, {0, -3, 0}, 0, 1, 0), 0);
        EXPECT_EQ(segmentTouchesSphere(w.env.get(), p, p, {0, 0, 0}, 1.0f), 0);
    }
    EXPECT_EQ(collidePointProp(w.env.get(), {0, 3, 0}, {0, -3, 0}, 9, 1, 0), 0);
    EXPECT_EQ(collideSegmentEnvMesh(w.env.get(), {0, 1, 0}, {0, -1, 0}, 5, 1, 0), 0);
    EXPECT_EQ(collidePointProp(w.env.get(), {0, 3, 0}, {0, -3, 0}, 0, 1, 4), 0);
    EXPECT_EQ(w.list().count, 0);
}

}  // namespace
