// A body added while a threaded step of its environment runs waits for that
// step (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"
#include "scene_physics/scene_bodies.h"

namespace {

TEST(SceneBodyThreads, AnAddDuringAThreadedStepWaitsForIt)
{
    resetPhysicsSettings();
    SceneContextPtr scene = makeSceneContext();
    ASSERT_EQ(createEnvPhysicVoid(scene.get(), 1), 0);
    EnvPhysic* env = sceneEnvironment(scene.get(), 1);
    addEnvPlane(env, 0, -1, 0, 5.0f, 0.5f, 0.3f);
    for (int n = 0; n < 6; n++) {
        MeshObject* o = meshtest::cube8().release();
        o->position = {3.0f * n, 0, 0};
        ASSERT_EQ(appendSceneAddedObject(scene.get(), o), n);
        scene->package.addedTags[n] = 4;
    }
    // Three bodies are made in advance and kept awake, so the worker has something to step. The
    // other three objects wait for the rounds below.
    for (int n = 0; n < 3; n++) {
        ASSERT_GE(addPropFromAdded(scene.get(), 1, n), 0);
        scene->props[n]->resting = 0;
        scene->props[n]->restCounter = 20;
    }
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(calculateThreadedEnvPhysic(scene.get(), 1, 1.0f), 1);
        // Made at once, while the worker steps the other bodies.
        ASSERT_GE(addPropFromAdded(scene.get(), 1, 3 + round), 0);
        // No wait was called here, so a finished step and no running one show that the add itself
        // waited before it changed the body list.
        EXPECT_EQ(env->stepDone.load(), 1);
        EXPECT_EQ(runningEnvSteps(), 0);
        // Three bodies came before the rounds and each round adds one, giving 4, 5 and 6.
        EXPECT_EQ(env->bodyCount, 4 + round);
    }
    ASSERT_EQ(calculateThreadedEnvPhysic(scene.get(), 1, 1.0f), 1);
    ASSERT_GE(addPropFromAdded(scene.get(), 1, 0), 0);  // made again: the same record
    // Object 0 already has a body, so the add waits for the step and reuses the record, and the
    // count stays at 6.
    EXPECT_EQ(env->bodyCount, 6);
    waitThreadedEnvPhysic(scene.get(), 1);
    // The environment goes first, so it never lists a freed body. The objects are freed last.
    deleteEnvPhysic(scene.get(), 1);
    for (PropBody*& body : scene->props) {
        deleteScenePropBody(body);
        body = nullptr;
    }
    for (int i = 0; i < scene->addedCount; i++) deleteMeshObject(scene->addedObjects[i]);
}

}  // namespace
