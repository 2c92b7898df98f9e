// The main-thread and threaded environment steps of a scene.
#include "scene_physics/env_stepping.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "mesh/mesh_object.h"
#include "physics/env_physic.h"
#include "physics/env_step.h"
#include "physics/pair_tests.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "script/runtime/run_script.h"
#include "script/runtime/script_threads.h"

namespace {

constexpr float kMovedDistance = 0.01f;
// The placement mode of an added object a body drives.
constexpr int32_t kPlacedByPhysics = 512;
constexpr float kFullStepClock = 1.0f;

// The worker of each environment's last threaded step, and the count of
// steps running. threadedStepDone is 1 exactly while that count is 0; both
// change under stepsLock.
std::mutex stepsLock;
// Never destroyed: a worker not joined before exit must not end the process
// through its thread object's destructor.
std::unordered_map<EnvPhysic*, std::thread>& stepThreads()
{
    static auto* threads = new std::unordered_map<EnvPhysic*, std::thread>;
    return *threads;
}
int32_t stepsRunning = 0;

void countStepStarted()
{
    std::lock_guard<std::mutex> lock(stepsLock);
    stepsRunning++;
    threadedStepDone.store(0, std::memory_order_release);
}

void countStepEnded()
{
    std::lock_guard<std::mutex> lock(stepsLock);
    if (stepsRunning > 0) stepsRunning--;
    if (stepsRunning == 0) threadedStepDone.store(1, std::memory_order_release);
}

float distance(const Vector3& a, const Vector3& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

Vector3 lerp(const Vector3& a, const Vector3& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

bool followsWorldObject(int32_t followed) { return followed >= 0 && followed != kFollowedByAdded; }

// Static meshes that move get placed again by the step.
void markMovingMeshes(SceneContext* scene, int wo, EnvPhysic* env)
{
    const int32_t followed = scene->envOwners[wo];
    for (int32_t m = 0; m < env->meshCount && m < kEnvMaxMeshes; m++) {
        EnvMeshEntry& e = env->meshEntries[m];
        MeshObject* mesh = e.mesh;
        if (!mesh) continue;
        if (mesh->keyCount > 0) {
            mesh->modified = 1;
        } else if (followed < 0) {
            mesh->modified = 0;
        } else if (mesh->kind != 0) {
            if (distance(mesh->position, e.position) > kMovedDistance ||
                distance(mesh->rotation, e.rotation) > kMovedDistance)
                mesh->modified = 1;
        }
        e.heldStill = mesh->modified ? 0 : 1;
    }
}

// The followed world object placed at the slot's path time between two of
// its keys, and the slot's world mesh with it.
void followPath(SceneContext* scene, int wo)
{
    const int32_t p = scene->envOwners[wo];
    if (!followsWorldObject(p) || p >= kSceneWorldObjects || p >= scene->worldCount) return;
    MeshObject* object = scene->worldObjects[p];
    const SceneAnimation* record = scene->keyframeStore;
    if (!object || !record || !scene->worldAnimated[p]) return;
    const int32_t m = record->nbFrames;
    if (m <= 0) return;  // no keys to follow
    const float t = scene->envAccumulators[wo][0];
    if (!std::isfinite(t)) return;
    const int64_t k = int64_t(t);
    const float f = t - float(k);
    const int64_t i0 = ((k % m) + m) % m;
    const int64_t i1 = (i0 + 1) % m;
    const Vector3 p0 = animationVec3At(record, record->worldKeyPosition[p], i0);
    const Vector3 p1 = animationVec3At(record, record->worldKeyPosition[p], i1);
    const Vector3 r0 = animationVec3At(record, record->worldKeyRotation[p], i0);
    const Vector3 r1 = animationVec3At(record, record->worldKeyRotation[p], i1);
    object->position = lerp(p0, p1, f);
    object->rotation = lerp(r0, r1, f);
    object->physicsDriven = 1;
    if (MeshObject* copy = scene->envWorldMeshes[wo]) {
        copy->position = object->position;
        copy->rotation = object->rotation;
    }
}

void advancePathTime(SceneContext* scene, int wo)
{
    if (scene->envOwners[wo] < 0) return;
    const SceneAnimation* record = scene->keyframeStore;
    if (!record) return;
    float& t = scene->envAccumulators[wo][0];
    t += float(record->speed) * 0.1f / 100.0f;
    const float count = float(record->nbFrames);
    if (t > count) t -= count;
}

// The slot's collision function, with its result ignored. A script
// function that a script thread runs now is not started: its cells belong
// to one run at a time.
void runCollisionFunction(SceneContext* scene, int wo)
{
    ScriptFunction* function = scene->envCollisionFunctions[wo];
    if (!function) return;
    if (function->nativeKind == 0 && scriptFunctionRunsOnThread(function)) {
        std::fprintf(stderr, "Collision function of environment %d not run: a script thread runs it.\n", wo);
        return;
    }
    runScriptFloat(function, nullptr);
}

void stepOnce(SceneContext* scene, int wo, EnvPhysic* env, float stepTime)
{
    setEnvTimeStep(env, stepTime);
    stepEnvPhysic(env);
    runCollisionFunction(scene, wo);
}

// Whether env holds body (its index names its slot in the body array).
bool holds(const EnvPhysic* env, const PropBody* body)
{
    const int32_t i = body->bodyIndex;
    return i >= 0 && i < env->bodyCount && i < kEnvBodySlots && env->bodies[i] == body;
}

// The bodies' matrices into the added objects they drive, which from now on
// take their placement from those matrices (placement mode 512).
void publishBodies(SceneContext* scene, EnvPhysic* env)
{
    for (int i = 0; i < scene->addedCount && i < kSceneAddedObjects; i++) {
        MeshObject* object = scene->addedObjects[i];
        if (!object) continue;
        // The body addProp made for the object, else its own record.
        const PropBody* body = scene->props[i] && holds(env, scene->props[i]) ? scene->props[i] : &object->prop;
        if (body == &object->prop && !holds(env, body)) continue;
        object->options = kPlacedByPhysics;
        object->worldMatrix = body->propWorldMatrix;
        object->normalMatrix = body->propRotationMatrix;
    }
}

// The slot's threaded step, if one runs, joined; the collision function of
// a step that ended runs now, on this thread.
void collectStep(SceneContext* scene, int wo, EnvPhysic* env)
{
    joinEnvStep(env);
    waitEnvStep(env);
    if (env->collisionPending) {
        env->collisionPending = 0;
        runCollisionFunction(scene, wo);
    }
}

// Called by a step's worker as it starts (tests hold a step with it).
std::atomic<EnvStepProbe> stepProbe{nullptr};

EnvPhysic* slotEnvironment(SceneContext* scene, int wo)
{
    if (!scene || !isEnvironmentNumber(wo)) return nullptr;
    return scene->envPhysics[wo];
}

}  // namespace

void physicStepThread(StepArgs* args)
{
    SceneContext* scene = args->scene;
    const int wo = args->environment;
    const float dt = args->dt;
    delete args;
    EnvPhysic* env = scene->envPhysics[wo];
    if (EnvStepProbe probe = stepProbe.load(std::memory_order_acquire)) probe(env);
    markMovingMeshes(scene, wo, env);
    followPath(scene, wo);
    // The collision function runs when the main thread collects the step.
    setEnvTimeStep(env, dt * kEnvStepScale);
    stepEnvPhysic(env);
    advancePathTime(scene, wo);
    env->stepDone.store(1, std::memory_order_release);
    countStepEnded();
}

void joinEnvStep(EnvPhysic* env)
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(stepsLock);
        auto it = stepThreads().find(env);
        if (it == stepThreads().end()) return;
        worker = std::move(it->second);
        stepThreads().erase(it);
    }
    if (worker.joinable()) worker.join();
}

EnvPhysic* sceneEnvironmentAfterStep(SceneContext* scene, int wo)
{
    EnvPhysic* env = slotEnvironment(scene, wo);
    if (!env) return nullptr;
    joinEnvStep(env);
    waitEnvStep(env);
    return env;
}

void joinAllEnvSteps()
{
    std::unordered_map<EnvPhysic*, std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(stepsLock);
        workers.swap(stepThreads());
    }
    for (auto& entry : workers) {
        if (entry.second.joinable()) entry.second.join();
    }
}

void setEnvStepProbe(EnvStepProbe probe) { stepProbe.store(probe, std::memory_order_release); }

int32_t runningEnvSteps()
{
    std::lock_guard<std::mutex> lock(stepsLock);
    return stepsRunning;
}

int calculateEnvPhysic(SceneContext* scene, int wo, float dt)
{
    EnvPhysic* env = slotEnvironment(scene, wo);
    if (!env) return 0;
    collectStep(scene, wo, env);
    markMovingMeshes(scene, wo, env);
    followPath(scene, wo);
    env->applyMatricesAfterStep = 1;
    if (fullProcessingPhysics) {
        float& clock = scene->envAccumulators[wo][1];
        if (std::isfinite(dt)) clock += dt;
        // Each step takes the moving meshes a share 1 / N further, N the whole
        // part of the clock.
        const float shares = clock >= 1.0f && clock < 1.0e9f ? float(int64_t(clock)) : 1.0f;
        int32_t steps = 0;
        for (float c = clock; c > kFullStepClock; c -= kFullStepClock) steps++;
        // The moving static meshes reach this frame's placement over the steps,
        // an equal share each.
        Vector3 from[kEnvMaxMeshes][2], to[kEnvMaxMeshes][2];
        for (int32_t m = 0; m < env->meshCount && m < kEnvMaxMeshes; m++) {
            const EnvMeshEntry& e = env->meshEntries[m];
            if (!e.mesh) continue;
            from[m][0] = e.previousPosition;
            from[m][1] = e.previousRotation;
            to[m][0] = e.mesh->position;
            to[m][1] = e.mesh->rotation;
        }
        for (int32_t s = 1; s <= steps; s++) {
            const float t = float(s) / shares;
            for (int32_t m = 0; m < env->meshCount && m < kEnvMaxMeshes; m++) {
                EnvMeshEntry& e = env->meshEntries[m];
                if (!e.mesh || e.heldStill) continue;
                e.mesh->position = lerp(from[m][0], to[m][0], t);
                e.mesh->rotation = lerp(from[m][1], to[m][1], t);
            }
            stepOnce(scene, wo, env, kEnvStepScale);
            clock -= kFullStepClock;
        }
    } else {
        stepOnce(scene, wo, env, dt * kEnvStepScale);
    }
    advancePathTime(scene, wo);
    collisionEnvelope = 0.0f;
    env->resultsApplied = 1;
    publishBodies(scene, env);
    env->stepDone.store(1, std::memory_order_release);
    return 1;
}

int calculateThreadedEnvPhysic(SceneContext* scene, int wo, float dt)
{
    EnvPhysic* env = slotEnvironment(scene, wo);
    if (!env) return 0;
    collectStep(scene, wo, env);
    updateEnvPropMatrices(env);
    env->collisionPending = scene->envCollisionFunctions[wo] ? 1 : 0;
    env->stepDone.store(0, std::memory_order_release);
    env->applyMatricesAfterStep = 0;
    env->resultsApplied = 0;
    countStepStarted();
    StepArgs* args = new StepArgs{wo, dt, scene};
    try {
        std::thread worker(physicStepThread, args);
        std::lock_guard<std::mutex> lock(stepsLock);
        stepThreads()[env] = std::move(worker);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "Physics step of environment %d runs on the main thread: %s\n", wo, error.what());
        physicStepThread(args);
        return 0;
    }
    return 1;
}

int waitThreadedEnvPhysic(SceneContext* scene, int wo)
{
    EnvPhysic* env = slotEnvironment(scene, wo);
    if (!env) return 0;
    collectStep(scene, wo, env);
    collisionEnvelope = 0.0f;
    updateEnvPropMatrices(env);
    env->applyMatricesAfterStep = 1;
    env->resultsApplied = 1;
    publishBodies(scene, env);
    return 1;
}

int setCollisionFunctionEnvPhysic(SceneContext* scene, int wo, ScriptFunction* caller, const char* name)
{
    return setEnvCollisionFunction(scene, wo, scriptFunctionNamed(caller, name));
}

int setEnvCollisionFunction(SceneContext* scene, int wo, ScriptFunction* function)
{
    EnvPhysic* env = slotEnvironment(scene, wo);
    if (!env) return 0;
    // A running step is collected first: it ran with the function it started with.
    collectStep(scene, wo, env);
    scene->envCollisionFunctions[wo] = function;
    return function ? 1 : 0;
}

int unsetCollisionFunctionEnvPhysic(SceneContext* scene, int wo)
{
    EnvPhysic* env = slotEnvironment(scene, wo);
    if (!env) return 0;
    collectStep(scene, wo, env);
    scene->envCollisionFunctions[wo] = nullptr;
    return 1;
}
