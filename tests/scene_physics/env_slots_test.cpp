// The environments of a scene's slots: creation, replacement, deletion,
// filling, reading, and contact between two bodies of a made environment.
#include "scene_physics/env_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../mesh/mesh_fixtures.h"
#include "mesh/mesh_builder.h"
#include "mesh/prop_body.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_collision.h"
#include "physics/prop_physics.h"
#include "scene/scene_context.h"
#include "scene/scene_environments.h"

namespace {

using meshtest::ObjectPtr;

struct SceneTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override {
        constructFixedObjectsBuilder();
        resetPhysicsSettings();
    }
    void TearDown() override { releaseFixedObjectsBuilder(); }

    // Fills the fixed geometry with one cube.
    void fixedCube() {
        ObjectPtr cube = meshtest::cube8();
        MeshBuilder_appendLocal(&fixedObjectsBuilder, cube.get());
    }
};

TEST_F(SceneTest, VoidEnvironmentReportsTheContactOfTwoOverlappingSpheres) {
    environmentIterations = 4;
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 3), 0);
    EnvPhysic* env = sceneEnvironment(scene.get(), 3);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->meshCount, 0);
    EXPECT_EQ(env->gravity, 9.81f);
    EXPECT_EQ(env->iterations, 4);
    EXPECT_EQ(env->reportCollisions, 1);
    EXPECT_EQ(env->multiPartThreshold, 0);
    EXPECT_EQ(scene->envWorldMeshes[3], nullptr);
    EXPECT_EQ(scene->envOwners[3], -1);

    PropBody a, b;
    PropBody_construct(&a);
    PropBody_construct(&b);
    setPropShapeSphere(&a);
    setPropShapeSphere(&b);
    a.radius = b.radius = 1.0f;
    a.position = {0, 0, 0};
    b.position = {1.5f, 0, 0};
    ASSERT_EQ(addPropToEnvDefault(env, &a), 0);
    ASSERT_EQ(addPropToEnvDefault(env, &b), 1);
    EXPECT_EQ(b.supportBody, &a);
    EXPECT_EQ(collidePropProp(env, 0, 1, 1, 0), 1);
    const EnvContact* c = env->contactLists[0].first;
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(c->normal.x, -1.0f, 1e-5f);  // from b toward a
    EXPECT_NEAR(c->normal.y, 0.0f, 1e-6f);
    EXPECT_EQ(c->other, 1);
    EXPECT_EQ(deleteEnvPhysic(scene.get(), 3), 0);
    EXPECT_EQ(sceneEnvironment(scene.get(), 3), nullptr);
}

TEST_F(SceneTest, CreationNeedsAWorldAndReplacesTheOldOne) {
    EXPECT_EQ(createEnvPhysic(scene.get(), 1), -1);  // no fixed geometry yet
    EXPECT_EQ(sceneEnvironment(scene.get(), 1), nullptr);
    fixedCube();
    staticResponse = 0.6f;
    ASSERT_EQ(createEnvPhysic(scene.get(), 1), 0);
    EnvPhysic* first = sceneEnvironment(scene.get(), 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(scene->envWorldMeshes[1], nullptr);
    EXPECT_EQ(first->meshCount, 1);
    EXPECT_EQ(first->meshEntries[0].response, 0.6f);
    EXPECT_EQ(first->meshEntries[0].mesh, scene->envWorldMeshes[1]);
    EXPECT_NE(scene->envWorldMeshes[1]->edgeSet, nullptr);  // faces prepared for collision
    // Again: the old environment and its world mesh are freed (LeakSanitizer).
    ASSERT_EQ(createEnvPhysic(scene.get(), 1), 0);
    EXPECT_EQ(sceneEnvironment(scene.get(), 1)->meshCount, 1);
    // The Params forms leave an existing environment alone.
    EnvPhysic* kept = sceneEnvironment(scene.get(), 1);
    EXPECT_EQ(createEnvPhysicParams(scene.get(), 1, 0.1f, 0.1f), 0);
    EXPECT_EQ(sceneEnvironment(scene.get(), 1), kept);
    EXPECT_EQ(createEnvPhysicParams(scene.get(), 2, 0.1f, 0.9f), 0);
    EXPECT_EQ(sceneEnvironment(scene.get(), 2)->meshEntries[0].friction, 0.9f);
    // The void form replaces a full environment by an empty one.
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 2), 0);
    EXPECT_EQ(scene->envWorldMeshes[2], nullptr);
    EXPECT_EQ(sceneEnvironment(scene.get(), 2)->meshCount, 0);
}

TEST_F(SceneTest, WorldObjectForm) {
    ObjectPtr object = meshtest::cube8();
    object->position = {0, 3, 0};
    scene->worldObjects[0] = object.get();
    scene->worldCount = 1;
    EXPECT_EQ(createEnvPhysicWOParams(scene.get(), 5, 1, 0.2f, 0.3f), -1);
    EXPECT_EQ(createEnvPhysicWOParams(scene.get(), 5, -1, 0.2f, 0.3f), -1);
    ASSERT_EQ(createEnvPhysicWOParams(scene.get(), 5, 0, 0.2f, 0.3f), 0);
    EnvPhysic* env = sceneEnvironment(scene.get(), 5);
    EXPECT_EQ(env->meshEntries[0].mesh, scene->envWorldMeshes[5]);
    EXPECT_NE(scene->envWorldMeshes[5], object.get());  // a copy
    EXPECT_EQ(env->topHeight, 14.0f);
    EXPECT_FLOAT_EQ(ydownEnvPhysic(scene.get(), 5), 14.0f);
    EXPECT_EQ(ydownEnvPhysic(scene.get(), 6), 10000000.0f);
    scene->worldObjects[0] = nullptr;
    scene->worldCount = 0;
}

TEST_F(SceneTest, SlotsOutsideTheTableChangeNothing) {
    for (int wo : {-1, kSceneEnvironments, 1 << 30}) {
        EXPECT_EQ(createEnvPhysicVoid(scene.get(), wo), -1);
        EXPECT_EQ(createEnvPhysic(scene.get(), wo), -1);
        EXPECT_EQ(deleteEnvPhysic(scene.get(), wo), 0);
        EXPECT_EQ(sceneEnvironment(scene.get(), wo), nullptr);
        EXPECT_EQ(addPlane(scene.get(), wo, 0, 1, 0, 0), -1);
        EXPECT_EQ(setEnvGravity(scene.get(), wo, 1.0f), 0);
        char text[8] = "keep";
        EXPECT_EQ(getEnvInfos(scene.get(), wo, text, sizeof text), 0);
        EXPECT_STREQ(text, "keep");
    }
    EXPECT_EQ(deleteEnvPhysic(scene.get(), 9), 0);  // no environment there
}

TEST_F(SceneTest, PlanesGravityAndInfos) {
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 0), 0);
    staticFriction = 0.25f;
    EXPECT_EQ(addPlane(scene.get(), 0, 0, 2, 0, -4), 0);
    EXPECT_EQ(addPlaneWater(scene.get(), 0, 0, 1, 0, 0, 2.0f), 1);
    EXPECT_EQ(addPlane(scene.get(), 0, 0, 0, 0, 1), -1);
    EnvPhysic* env = sceneEnvironment(scene.get(), 0);
    EXPECT_EQ(env->planes[0].w, -2.0f);
    EXPECT_EQ(env->planeResponse[1], -2.0f);
    EXPECT_EQ(env->planeFriction[1], 0.25f);
    EXPECT_EQ(setEnvGravity(scene.get(), 0, 1.5f), 1);
    char text[64];
    ASSERT_EQ(getEnvInfos(scene.get(), 0, text, sizeof text), 1);
    EXPECT_STREQ(text, "0 props in 0 env of g(1.500)");
    char small[6];
    ASSERT_EQ(getEnvInfos(scene.get(), 0, small, sizeof small), 1);
    EXPECT_STREQ(small, "0 pro");  // cut at the cell's capacity
}

TEST_F(SceneTest, ObjectsBecomeStaticMeshes) {
    ObjectPtr world = meshtest::cube8();
    ObjectPtr added = meshtest::cube8();
    world->position = {0, 20, 0};
    scene->worldObjects[0] = world.get();
    scene->worldCount = 1;
    scene->addedObjects[0] = added.get();
    scene->addedCount = 1;
    EXPECT_EQ(addObjToEnvPhysic(scene.get(), 4, 0), 0);  // no environment yet
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 4), 0);
    envTreeDepth = 3;
    EXPECT_EQ(addObjToEnvPhysic(scene.get(), 4, 0), 1);
    EXPECT_EQ(addObjToEnvPhysic(scene.get(), 4, 7), 0);
    EXPECT_EQ(addWaterAddedToEnvPhysic(scene.get(), 4, 0, 3.0f), 1);
    EnvPhysic* env = sceneEnvironment(scene.get(), 4);
    ASSERT_EQ(env->meshCount, 2);
    EXPECT_EQ(env->meshEntries[0].mesh, scene->worldEnvBodies[0]->mesh);
    EXPECT_EQ(env->meshEntries[1].response, -3.0f);
    EXPECT_EQ(env->meshEntries[1].mesh->faces[0].tag, 16384);
    EXPECT_EQ(world->faces[0].tag, 0);  // the object itself is untouched
    EXPECT_EQ(env->topHeight, 31.0f);
    envTreeDepth = 1;
    // The scene's release frees the environments and the collision copies.
    scene->worldObjects[0] = nullptr;
    scene->addedObjects[0] = nullptr;
    scene->worldCount = scene->addedCount = 0;
    deleteScenePropBody(scene->worldEnvBodies[0]);
    deleteScenePropBody(scene->addedEnvBodies[0]);
    scene->worldEnvBodies[0] = scene->addedEnvBodies[0] = nullptr;
}

TEST_F(SceneTest, ReleasingTheSceneFreesEveryEnvironment) {
    fixedCube();
    for (int wo : {0, 17, kSceneEnvironments - 1}) ASSERT_EQ(createEnvPhysic(scene.get(), wo), 0);
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 40), 0);
    releaseSceneEnvironments(scene.get());  // as the unload does; LeakSanitizer checks the meshes
    for (int wo : {0, 17, 40, kSceneEnvironments - 1}) {
        EXPECT_EQ(scene->envPhysics[wo], nullptr);
        EXPECT_EQ(scene->envWorldMeshes[wo], nullptr);
    }
    ASSERT_EQ(createEnvPhysic(scene.get(), 3), 0);  // and deleting the scene frees what is left
}

TEST_F(SceneTest, DeleteWaitsForTheStep) {
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 2), 0);
    EnvPhysic* env = sceneEnvironment(scene.get(), 2);
    env->stepDone.store(0);
    std::atomic<bool> deleted{false};
    std::thread remover([&] {
        deleteEnvPhysic(scene.get(), 2);
        deleted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(deleted.load());
    env->stepDone.store(1, std::memory_order_release);
    remover.join();
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(sceneEnvironment(scene.get(), 2), nullptr);
}

}  // namespace
