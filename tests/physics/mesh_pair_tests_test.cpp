// The exact mesh test of two flagged mesh bodies: triangle crossings, the
// welded-edge flags, the sphere-grid narrowing and bad meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "mesh/face_normals.h"
#include "mesh/mesh_placement.h"
#include "physics/collision_instance.h"
#include "physics/env_contacts.h"
#include "physics/pair_tests.h"
#include "physics/prop_collision.h"
#include "physics_fixtures.h"

namespace {

using meshtest::ObjectPtr;
using physicstest::Bodies;
using physicstest::EnvPtr;
using physicstest::makeEnv;

// Normals, world vertices and the collision preparation (sizes, edge flags).
void prepare(MeshObject* mesh)
{
    for (int i = 0; i < mesh->faceCount; i++) computeFaceLocalNormal(&mesh->faces[i], mesh);
    computeObjectWorldVertices(mesh);
    prepareCollisionFaces(mesh);
}

// The square |x|, |z| <= 1 in y = 0, two triangles sharing the diagonal
// from (-1, 0, -1) to (1, 0, 1).
ObjectPtr square()
{
    ObjectPtr m = meshtest::makeObject({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}}, {{0, 1, 2}, {0, 2, 3}});
    prepare(m.get());
    return m;
}

// One large triangle in the plane x + z = 0, through the origin: of the
// square's edges only the shared diagonal crosses it (at the origin); the
// triangle's own edges pass y = 0 outside the square.
ObjectPtr wall()
{
    ObjectPtr m = meshtest::makeObject({{-2, -2, 2}, {2, -2, -2}, {0, 3, 0}}, {{0, 1, 2}});
    prepare(m.get());
    return m;
}

struct MeshPair {
    EnvPtr env = makeEnv();
    Bodies bodies;
    ObjectPtr a = square(), b = wall();
    MeshPair()
    {
        for (MeshObject* m : {a.get(), b.get()}) {
            PropBody* body = bodies.add(kShapeMesh, {0, 0, 0}, 3.0f);
            body->mesh = m;
            body->faceTestFlag = 1;
            // The roots cross (neither box holds the other): a's cube, b's slab.
            body->boxTree = m == a.get() ? physicstest::boxNode(2, {0, 0, 0}, {1, 1, 1})
                                         : physicstest::boxNode(2, {0, 0, 0}, {2.5f, 2.5f, 0.5f});
            addPropToEnvDefault(env.get(), body);
        }
    }
    EnvContactList& list() { return env->contactLists[0]; }
};

TEST(MeshExact, TheSharedDiagonalCrossesTheWallOnceByItsEdgeFlags)
{
    MeshPair p;
    EXPECT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 0, 0), 1);
    EXPECT_EQ(p.list().count, 0);  // test mode never appends
    ASSERT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 1, 0), 1);
    ASSERT_EQ(p.list().count, 1);
    const EnvContact* c = p.list().first;
    EXPECT_NEAR(c->point.x, 0.0f, 1e-5f);
    EXPECT_NEAR(c->point.y, 0.0f, 1e-5f);
    EXPECT_NEAR(c->point.z, 0.0f, 1e-5f);
    // The wall's face normal, pointing from the wall (b) toward the square (a).
    const Vector3 n = p.b->faces[0].worldNormal;
    EXPECT_NEAR(std::fabs(n.x), std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(n.x, n.z, 1e-6f);
    EXPECT_EQ(c->normal.x, n.x);
    EXPECT_EQ(c->normal.y, n.y);
    EXPECT_EQ(c->normal.z, n.z);
    EXPECT_EQ(c->kind, kContactBody);
    EXPECT_EQ(c->other, 1);
    // Through the dispatcher: the root boxes touch, then the faces.
    clearEnvContactList(&p.list());
    EXPECT_EQ(collidePropProp(p.env.get(), 0, 1, 1, 0), 1);
    EXPECT_EQ(p.list().count, 1);
}

TEST(MeshExact, WithEveryEdgeEnabledTheDiagonalCountsTwice)
{
    MeshPair p;
    for (int f = 0; f < 2; f++) {
        for (int k = 0; k < 3; k++) {
            const int32_t on = 1;
            std::memcpy(reinterpret_cast<unsigned char*>(p.a->faces[f].cornerUV) + 4 * k, &on, 4);
        }
    }
    ASSERT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 1, 0), 1);
    EXPECT_EQ(p.list().count, 2);
}

TEST(MeshExact, TheReversedOrderNegatesTheNormal)
{
    MeshPair p;
    ASSERT_EQ(collidePropMeshExact(p.env.get(), 1, 0, 1, 0), 1);
    ASSERT_EQ(p.list().count, 1);
    const Vector3 n = p.b->faces[0].worldNormal;
    EXPECT_EQ(p.list().first->normal.x, -n.x);
    EXPECT_EQ(p.list().first->normal.z, -n.z);
    EXPECT_EQ(p.list().first->other, 0);
}

TEST(MeshExact, SphereGridsNarrowTheFacesAndKeepTheAnswer)
{
    struct Row {
        const char* what;
        bool gridA, gridB;
    };
    for (const Row& row : {Row{"grid on a", true, false}, Row{"grid on b", false, true}, Row{"both", true, true}}) {
        MeshPair p;
        if (row.gridA) p.env->bodies[0]->sphereGrid = buildPropSphereGrid(p.a.get(), 2);
        if (row.gridB) p.env->bodies[1]->sphereGrid = buildPropSphereGrid(p.b.get(), 2);
        ASSERT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 1, 0), 1) << row.what;
        EXPECT_EQ(p.list().count, 1) << row.what;
    }
    // A body far away: its sphere reaches no cell of the other's grid, so no
    // face is marked and nothing is tested.
    MeshPair p;
    p.env->bodies[0]->sphereGrid = buildPropSphereGrid(p.a.get(), 2);
    p.env->bodies[1]->position = {40, 0, 0};
    EXPECT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 1, 0), 0);
    for (int f = 0; f < p.a->faceCount; f++) EXPECT_EQ(p.a->faces[f].contactMarks[0], 0);
}

TEST(MeshExact, TrianglesWhollyOnOneSideGiveNothing)
{
    MeshPair p;
    for (int i = 0; i < p.b->vertexCount; i++) p.b->vertices[i].world.x += 10.0f;  // the wall moves to x + z = 10
    p.env->bodies[1]->radius = 30.0f;
    EXPECT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 1, 0), 0);
    EXPECT_EQ(p.list().count, 0);
}

TEST(MeshExact, BadMeshesTakePartInNoTest)
{
    {
        MeshPair p;
        p.env->bodies[1]->mesh = nullptr;
        EXPECT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 1, 0), 0);
    }
    {
        MeshPair p;
        p.b->faceCount = 0;
        EXPECT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 1, 0), 0);
        p.b->faceCount = 1;
    }
    {
        // A vertex number outside the mesh: that face is skipped, never read.
        MeshPair p;
        p.b->faces[0].v[2] = 99;
        EXPECT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 1, 0), 0);
        p.b->faces[0].v[2] = 2;
    }
    {
        MeshPair p;
        p.env->bodies[0]->radius = NAN;
        EXPECT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 1, 0), 0);
        EXPECT_EQ(collidePropMeshExact(p.env.get(), 0, 5, 1, 0), 0);  // no such body
        EXPECT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 1, 4), 0);  // no such slot
    }
    {
        // A face without a normal has no plane: nothing crosses it.
        MeshPair p;
        p.b->faces[0].worldNormal = {0, 0, 0};
        EXPECT_EQ(collidePropMeshExact(p.env.get(), 0, 1, 1, 0), 0);
    }
}

}  // namespace
