// Stepping a scene's environments on the main thread and on a worker: the
// same results both ways, the collision function on the main thread, the count
// behind threadedStepDone, a scene close during a step, the path following
// of the followed world object and the full-processing clock.
#include "scene_physics/env_stepping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/collision_instance.h"
#include "physics/env_physic.h"
#include "physics/pair_tests.h"
#include "physics/physics_settings.h"
#include "physics/prop_collision.h"
#include "physics/prop_physics.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene/scene_environments.h"
#include "scene_physics/env_slots.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/run_script.h"
#include "script/runtime/script_threads.h"

namespace {

// Bodies the test owns: a row of spheres over a floor plane, some touching.
struct Fixture {
    std::vector<std::unique_ptr<PropBody>> bodies;
    void fill(EnvPhysic* env)
    {
        env->iterations = 10;
        env->staticRestIterations = 1;
        addEnvPlane(env, 0, -1, 0, 3.0f, 0.5f, 0.3f);
        for (int i = 0; i < 6; i++) {
            bodies.push_back(std::make_unique<PropBody>());
            PropBody* b = PropBody_construct(bodies.back().get());
            setPropShapeSphere(b);
            setPropRadius(b, 0.5f);
            setPropMass(b, 1.0f + 0.1f * i);
            setPropRestitution(b, 0.5f);
            computePropInertia(b);
            b->position = {0.9f * i, -0.3f * i, 0.0f};
            b->velocity = {0.2f, 0.5f, 0.0f};
            b->restCounter = 5;
            addPropToEnvDefault(env, b);
        }
    }
};

// A native collision function that counts its runs, may hold the worker
// until released, and notes whether it ran off the main thread.
std::atomic<int> collisionRuns{0};
std::atomic<bool> holdWorker{false};
std::atomic<bool> ranOffMain{false};
std::thread::id mainThread;

float countingCollision(ScriptVariable*)
{
    collisionRuns++;
    if (std::this_thread::get_id() != mainThread) ranOffMain = true;
    return 0.0f;
}

// The step probe: notes that a worker started its step and holds it until
// released.
std::atomic<int> stepsStarted{0};
void holdingProbe(EnvPhysic*)
{
    stepsStarted++;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (holdWorker.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

struct SteppingTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    ScriptFunction native{};
    void SetUp() override
    {
        resetPhysicsSettings();
        collisionRuns = 0;
        stepsStarted = 0;
        setEnvStepProbe(holdingProbe);
        holdWorker = false;
        ranOffMain = false;
        mainThread = std::this_thread::get_id();
        native.nativeKind = 2;
        native.floatRoutine = countingCollision;
    }
    void TearDown() override
    {
        holdWorker = false;
        joinAllEnvSteps();
        setEnvStepProbe(nullptr);
        for (int wo = 0; wo < 4; wo++) deleteEnvPhysic(scene.get(), wo);
        scene->keyframeStore = nullptr;
    }
    EnvPhysic* make(int wo)
    {
        EXPECT_EQ(createEnvPhysicVoid(scene.get(), wo), 0);
        return sceneEnvironment(scene.get(), wo);
    }
};

TEST_F(SteppingTest, ThreadedAndMainThreadStepsGiveTheSameBodies)
{
    Fixture a, b;
    a.fill(make(1));
    b.fill(make(2));
    for (int step = 0; step < 30; step++) {
        ASSERT_EQ(calculateEnvPhysic(scene.get(), 1, 1.0f), 1);
        ASSERT_EQ(calculateThreadedEnvPhysic(scene.get(), 2, 1.0f), 1);
        ASSERT_EQ(waitThreadedEnvPhysic(scene.get(), 2), 1);
    }
    for (size_t i = 0; i < a.bodies.size(); i++) {
        const PropBody& p = *a.bodies[i];
        const PropBody& q = *b.bodies[i];
        EXPECT_EQ(std::memcmp(&p.position, &q.position, sizeof p.position), 0) << i;
        EXPECT_EQ(std::memcmp(&p.velocity, &q.velocity, sizeof p.velocity), 0) << i;
        EXPECT_EQ(std::memcmp(&p.orientation, &q.orientation, sizeof p.orientation), 0) << i;
        EXPECT_EQ(std::memcmp(&p.propWorldMatrix, &q.propWorldMatrix, sizeof p.propWorldMatrix), 0) << i;
    }
    EXPECT_GT(a.bodies[0]->position.y, 0.0f);  // they moved
    EXPECT_EQ(threadedStepDone.load(), 1);
    EXPECT_EQ(sceneEnvironment(scene.get(), 2)->applyMatricesAfterStep, 1);
    EXPECT_EQ(sceneEnvironment(scene.get(), 2)->resultsApplied, 1);
}

TEST_F(SteppingTest, TheCollisionFunctionOfAThreadedStepRunsOnceOnTheMainThread)
{
    Fixture f;
    f.fill(make(1));
    scene->envCollisionFunctions[1] = &native;
    for (int step = 0; step < 4; step++) {
        calculateThreadedEnvPhysic(scene.get(), 1, 1.0f);
        waitThreadedEnvPhysic(scene.get(), 1);
        EXPECT_EQ(collisionRuns.load(), step + 1);  // collected by the wait
    }
    // A step collected by the next start, not by a wait, runs it too; a wait
    // after a collected step runs nothing more.
    calculateThreadedEnvPhysic(scene.get(), 1, 1.0f);
    calculateThreadedEnvPhysic(scene.get(), 1, 1.0f);
    EXPECT_EQ(collisionRuns.load(), 5);
    waitThreadedEnvPhysic(scene.get(), 1);
    waitThreadedEnvPhysic(scene.get(), 1);
    EXPECT_EQ(collisionRuns.load(), 6);
    EXPECT_FALSE(ranOffMain.load());
    calculateEnvPhysic(scene.get(), 1, 1.0f);
    EXPECT_EQ(collisionRuns.load(), 7);
    EXPECT_EQ(unsetCollisionFunctionEnvPhysic(scene.get(), 1), 1);
    calculateEnvPhysic(scene.get(), 1, 1.0f);
    EXPECT_EQ(collisionRuns.load(), 7);
    // An unknown name leaves the slot without a function.
    EXPECT_EQ(setCollisionFunctionEnvPhysic(scene.get(), 1, nullptr, "nothing"), 0);
    EXPECT_EQ(scene->envCollisionFunctions[1], nullptr);
    scene->envCollisionFunctions[1] = &native;
    EXPECT_EQ(setEnvCollisionFunction(scene.get(), 1, nullptr), 0);
    EXPECT_EQ(scene->envCollisionFunctions[1], nullptr);
}

TEST_F(SteppingTest, AFunctionAScriptThreadRunsIsNotStartedByTheStep)
{
    Fixture f;
    f.fill(make(1));
    installScriptRuntime();
    ScriptFunction script{};  // a script function of no lines
    char name[] = "onCollide";
    script.name = name;
    const int32_t slot = startScriptThread(&script, nullptr, 60000, true);  // runs, then waits a minute
    ASSERT_GE(slot, 0);
    while (!scriptFunctionRunsOnThread(&script)) std::this_thread::yield();
    scene->envCollisionFunctions[1] = &script;
    testing::internal::CaptureStderr();
    calculateThreadedEnvPhysic(scene.get(), 1, 1.0f);
    waitThreadedEnvPhysic(scene.get(), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("not run"), std::string::npos) << said;
    stopScriptThread(slot);
    joinScriptThread(slot);
    scene->envCollisionFunctions[1] = nullptr;
}

TEST_F(SteppingTest, CloseDuringAStepWaitsAndReadsRaceNothing)
{
    Fixture f, other;
    EnvPhysic* env = make(1);
    f.fill(env);
    EnvPhysic* quiet = make(3);
    other.fill(quiet);
    scene->envCollisionFunctions[1] = &native;
    holdWorker = true;
    ASSERT_EQ(calculateThreadedEnvPhysic(scene.get(), 1, 1.0f), 1);
    while (stepsStarted.load() == 0) std::this_thread::yield();  // the worker is in its step
    EXPECT_EQ(threadedStepDone.load(), 0);
    EXPECT_EQ(runningEnvSteps(), 1);
    EXPECT_EQ(env->stepDone.load(), 0);
    EXPECT_EQ(env->resultsApplied, 0);
    // Read-only queries while the worker holds the environment: its fixed
    // counts, and a collision query on another environment, which reads the
    // process-wide envelope the step leaves alone.
    char info[64];
    EXPECT_EQ(getEnvInfos(scene.get(), 1, info, sizeof info), 1);
    EXPECT_STREQ(info, "6 props in 0 env of g(9.810)");
    EXPECT_EQ(collidePropProp(quiet, 0, 1, 0, 0), 1);
    // The close: released a little later, the step ends and the environments go.
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        holdWorker = false;
    });
    joinAllEnvSteps();
    releaseSceneEnvironments(scene.get());
    release.join();
    EXPECT_EQ(threadedStepDone.load(), 1);
    EXPECT_EQ(runningEnvSteps(), 0);
    EXPECT_EQ(sceneEnvironment(scene.get(), 1), nullptr);
}

// The settings' reset leaves the flag of running steps alone: while a worker
// still steps, the releases that wait for the flag must go on waiting.
TEST_F(SteppingTest, SettingsResetDuringAStepKeepsTheStepRunning)
{
    Fixture f;
    f.fill(make(1));
    scene->envCollisionFunctions[1] = &native;
    holdWorker = true;
    ASSERT_EQ(calculateThreadedEnvPhysic(scene.get(), 1, 1.0f), 1);
    while (stepsStarted.load() == 0) std::this_thread::yield();
    resetPhysicsSettings();
    EXPECT_EQ(threadedStepDone.load(), 0);
    EXPECT_EQ(runningEnvSteps(), 1);
    holdWorker = false;
    joinAllEnvSteps();
    EXPECT_EQ(threadedStepDone.load(), 1);
    EXPECT_EQ(runningEnvSteps(), 0);
}

TEST_F(SteppingTest, DeleteDuringAStepJoinsIt)
{
    Fixture f;
    f.fill(make(1));
    scene->envCollisionFunctions[1] = &native;
    holdWorker = true;
    calculateThreadedEnvPhysic(scene.get(), 1, 1.0f);
    while (stepsStarted.load() == 0) std::this_thread::yield();
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        holdWorker = false;
    });
    EXPECT_EQ(deleteEnvPhysic(scene.get(), 1), 0);
    release.join();
    EXPECT_EQ(sceneEnvironment(scene.get(), 1), nullptr);
    EXPECT_EQ(threadedStepDone.load(), 1);
}

struct PathTest : SteppingTest {
    SceneAnimation* record = nullptr;
    MeshObject object{};
    void SetUp() override
    {
        SteppingTest::SetUp();
        record = new SceneAnimation;
        SceneAnimation_construct(record);
        record->present = 1;
        record->nbFrames = 10;
        record->speed = 30;  // 0.03 keys a step
        ASSERT_TRUE(ensureWorldKeyTables(record, 2));
        for (int k = 0; k <= 10; k++) {
            record->worldKeyPosition[2][k] = {10.0f * k, 0, 0};
            record->worldKeyRotation[2][k] = {0, 5.0f * k, 0};
        }
        scene->keyframeStore = record;
        MeshObject_construct(&object);
        scene->worldObjects[2] = &object;
        scene->worldCount = 3;
        scene->worldAnimated[2] = 1;
    }
    void TearDown() override
    {
        SteppingTest::TearDown();
        scene->worldObjects[2] = nullptr;
        scene->worldCount = 0;
        freeAnimationKeyTables(record);
        delete record;
        MeshObject_release(&object);
    }
};

TEST_F(PathTest, TheFollowedObjectMovesAlongItsKeysAndWraps)
{
    make(1);
    scene->envOwners[1] = 2;
    scene->envAccumulators[1][0] = 9.5f;
    calculateThreadedEnvPhysic(scene.get(), 1, 1.0f);
    waitThreadedEnvPhysic(scene.get(), 1);
    // Halfway between key 9 (x 90) and key 0 (x 0).
    EXPECT_FLOAT_EQ(object.position.x, 45.0f);
    EXPECT_FLOAT_EQ(object.rotation.y, 22.5f);
    EXPECT_EQ(object.physicsDriven, 1);
    EXPECT_NEAR(scene->envAccumulators[1][0], 9.53f, 1e-5);
    scene->envAccumulators[1][0] = 9.99f;
    calculateEnvPhysic(scene.get(), 1, 1.0f);
    EXPECT_NEAR(scene->envAccumulators[1][0], 0.02f, 1e-4);
}

TEST_F(PathTest, NoKeysMeansNoFollowing)
{
    make(1);
    record->nbFrames = 0;
    scene->envOwners[1] = 2;
    scene->envAccumulators[1][0] = 3.5f;
    object.position = {7, 7, 7};
    calculateEnvPhysic(scene.get(), 1, 1.0f);
    EXPECT_EQ(object.position.x, 7.0f);
    EXPECT_EQ(object.physicsDriven, 0);
}

TEST_F(SteppingTest, FullProcessingRunsAStepOnlyAboveAClockOfOne)
{
    Fixture f;
    f.fill(make(1));
    fullProcessingPhysics = 1;
    const float y0 = f.bodies[0]->position.y;
    calculateEnvPhysic(scene.get(), 1, 1.0f);  // the clock is exactly 1.0: no step
    EXPECT_EQ(f.bodies[0]->position.y, y0);
    EXPECT_EQ(scene->envAccumulators[1][1], 1.0f);
    calculateEnvPhysic(scene.get(), 1, 1.5f);  // 2.5: two steps of 0.035
    EXPECT_NE(f.bodies[0]->position.y, y0);
    EXPECT_FLOAT_EQ(scene->envAccumulators[1][1], 0.5f);
    EXPECT_EQ(sceneEnvironment(scene.get(), 1)->stepTime, 0.035f);
    fullProcessingPhysics = 0;
}

TEST_F(SteppingTest, FullProcessingMovesAFollowedStaticMeshOverItsSteps)
{
    EnvPhysic* env = make(1);
    meshtest::ObjectPtr floor = meshtest::cube8();
    floor->kind = 1;  // placed by the environment's routines
    prepareCollisionFaces(floor.get());
    ASSERT_NE(addEnvMesh(env, floor.get(), 0.5f, 0.3f, 1), nullptr);
    scene->envOwners[1] = kFollowedByAdded;
    calculateEnvPhysic(scene.get(), 1, 1.0f);  // records the placement
    fullProcessingPhysics = 1;
    floor->position = {0, 0, 3};
    calculateEnvPhysic(scene.get(), 1, 2.5f);  // two steps
    fullProcessingPhysics = 0;
    EXPECT_EQ(floor->position.z, 3.0f);
    EXPECT_EQ(env->meshEntries[0].previousPosition.z, 3.0f);
    EXPECT_FLOAT_EQ(scene->envAccumulators[1][1], 0.5f);
    EXPECT_EQ(floor->modified, 0);  // the step placed it and cleared the mark
}

TEST_F(SteppingTest, NoEnvironmentNoStep)
{
    EXPECT_EQ(calculateEnvPhysic(scene.get(), 5, 1.0f), 0);
    EXPECT_EQ(calculateThreadedEnvPhysic(scene.get(), 5, 1.0f), 0);
    EXPECT_EQ(waitThreadedEnvPhysic(scene.get(), -1), 0);
    EXPECT_EQ(calculateEnvPhysic(scene.get(), 1 << 20, 1.0f), 0);
}

}  // namespace
