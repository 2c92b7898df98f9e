// The collision-aware move of an added object: the plain move, the enlarged
// bounds, the kept body, a wall that stops the mover, the kept fraction and
// the refusals.
#include "scene_physics/collision_move.h"

#include <gtest/gtest.h>

#include <cmath>

#include "../mesh/mesh_fixtures.h"
#include "../physics/env_mesh_fixtures.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/physics_settings.h"
#include "scene/added_deletion.h"
#include "scene/scene_context.h"

namespace {

using meshtest::ObjectPtr;

struct MoveTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        resetPhysicsSettings();
        releaseMoveBody();
    }
    void TearDown() override
    {
        releaseMoveBody();
        for (int i = 0; i < scene->addedCount; i++) deleteMeshObject(scene->addedObjects[i]);
        for (int i = 0; i < scene->worldCount; i++) deleteMeshObject(scene->worldObjects[i]);
    }
    int added(ObjectPtr o, Vector3 position)
    {
        physicstest::normals(o.get());
        o->position = position;
        return appendSceneAddedObject(scene.get(), o.release());
    }
    // The square wall x = 3, |y|, |z| <= 5, facing -x.
    void wall()
    {
        ObjectPtr w = meshtest::makeObject({{3, -5, -5}, {3, 5, -5}, {3, 5, 5}, {3, -5, 5}}, {{0, 1, 2}, {0, 2, 3}});
        physicstest::normals(w.get());
        ASSERT_EQ(appendSceneWorldObject(scene.get(), w.release()), 0);
    }
};

TEST_F(MoveTest, AnUntouchedMoveIsExactlyTheDisplacement)
{
    const int a = added(meshtest::cube8(), {0.25f, -1.5f, 7.0f});
    scene->addedObjects[a]->rotation = {10, 200, 30};
    ASSERT_EQ(moveAddedWithCollision(scene.get(), a, {0.5f, 0.125f, -2.0f}), 1);
    const MeshObject* o = scene->addedObjects[a];
    EXPECT_EQ(o->position.x, 0.25f + 0.5f);
    EXPECT_EQ(o->position.y, -1.5f + 0.125f);
    EXPECT_EQ(o->position.z, 7.0f - 2.0f);
    EXPECT_EQ(o->rotation.x, 10.0f);
    EXPECT_EQ(o->rotation.y, 200.0f);
    EXPECT_EQ(o->rotation.z, 30.0f);
}

TEST_F(MoveTest, BoundsBecomeOneAndAHalfRadiiAroundThePosition)
{
    const int a = added(meshtest::cube8(), {1, 2, 3});
    ASSERT_EQ(moveAddedWithCollision(scene.get(), a, {0, 0, 0}), 1);
    const MeshObject* o = scene->addedObjects[a];
    const float r = 1.5f * std::sqrt(3.0f);
    EXPECT_FLOAT_EQ(o->radius, std::sqrt(3.0f));
    const float expected[6] = {1 - r, 1 + r, 2 - r, 2 + r, 3 - r, 3 + r};
    for (int k = 0; k < 6; k++) EXPECT_NEAR(o->worldBox[k], expected[k], 1e-5f) << k;
}

TEST_F(MoveTest, TheBodyIsKeptForTheSameObjectAndReplacedForAnother)
{
    const int a = added(meshtest::cube8(), {0, 0, 0});
    const int b = added(meshtest::flatGrid(2), {50, 0, 0});
    ASSERT_EQ(moveAddedWithCollision(scene.get(), a, {1, 0, 0}), 1);
    PropBody* kept = moveBody;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(moveBodyObject, a);
    EXPECT_EQ(kept->mass, 1.0f);
    EXPECT_EQ(kept->restitution, 0.0f);
    EXPECT_EQ(kept->faceTestFlag, 1);
    EXPECT_EQ(kept->sphereGrid, nullptr);
    kept->velocity = {0, 0, 0.5f};  // carried over to the next call
    ASSERT_EQ(moveAddedWithCollision(scene.get(), a, {1, 0, 0}), 1);
    EXPECT_EQ(moveBody, kept);
    EXPECT_EQ(kept->velocity.z, 0.5f);
    EXPECT_EQ(scene->addedObjects[a]->position.x, 2.0f);
    ASSERT_EQ(moveAddedWithCollision(scene.get(), b, {1, 0, 0}), 1);
    EXPECT_EQ(moveBodyObject, b);
    ASSERT_NE(moveBody, nullptr);
    EXPECT_EQ(moveBody->mesh->vertexCount, scene->addedObjects[b]->vertexCount);
    SceneContextPtr other = makeSceneContext();
    forgetMoveBodyObject(other.get(), a);  // another scene's object: nothing
    EXPECT_EQ(moveBodyObject, b);
    forgetMoveBodyObject(scene.get(), b + 1);  // a later object: nothing
    EXPECT_EQ(moveBodyObject, b);
    PropBody* bodyOfB = moveBody;
    announceAddedDeletion(scene.get(), a);  // an earlier object: b moves down one place, its body with it
    EXPECT_EQ(moveBody, bodyOfB);
    EXPECT_EQ(moveBodyObject, b - 1);
    announceAddedDeletion(scene.get(), b - 1);  // the kept body's own object
    EXPECT_EQ(moveBody, nullptr);
    EXPECT_EQ(moveBodyObject, -1);
}

TEST_F(MoveTest, ACubePushedIntoAWallStopsInFrontOfIt)
{
    wall();
    const int a = added(meshtest::cube8(), {0, 0, 0});
    float last = 0.0f;
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(moveAddedWithCollision(scene.get(), a, {0.5f, 0, 0}), 1);
        last = scene->addedObjects[a]->position.x;
        EXPECT_LT(last, 2.1f) << i;  // the cube's face stays in front of the wall at x = 3
    }
    EXPECT_GT(last, 1.4f);  // it did come up to the wall
}

TEST_F(MoveTest, ASlideAlongTheWallKeepsMostOfItsMotion)
{
    wall();
    const int a = added(meshtest::cube8(), {1.95f, 0, 0});
    const Vector3 before = scene->addedObjects[a]->position;
    ASSERT_EQ(moveAddedWithCollision(scene.get(), a, {0.2f, 0, 0.5f}), 1);
    const Vector3 after = scene->addedObjects[a]->position;
    EXPECT_LT(after.x, 2.1f);
    // The push gathers speed over the 50 steps: free of the wall it would
    // cover dt^2 x 0.5 x (0 + 1 + ... + 49) = 0.245 along z; the contacts keep
    // at least 2 / 3.5 of each step's motion along the wall.
    EXPECT_GT(after.z - before.z, 0.245f * 2.0f / 3.5f - 1e-3f);
    EXPECT_LT(after.z - before.z, 0.245f + 1e-3f);
}

TEST_F(MoveTest, RefusalsMoveNothing)
{
    const int a = added(meshtest::cube8(), {0, 0, 0});
    EXPECT_EQ(moveAddedWithCollision(scene.get(), 9000, {1, 0, 0}), 0);
    EXPECT_EQ(moveAddedWithCollision(scene.get(), -1, {1, 0, 0}), 0);
    EXPECT_EQ(moveAddedWithCollision(scene.get(), a + 1, {1, 0, 0}), 0);
    EXPECT_EQ(moveAddedWithCollision(scene.get(), a, {NAN, 0, 0}), 0);
    EXPECT_EQ(moveAddedWithCollision(scene.get(), a, {0, INFINITY, 0}), 0);
    EXPECT_EQ(scene->addedObjects[a]->position.x, 0.0f);
    EXPECT_EQ(moveBody, nullptr);
}

}  // namespace
