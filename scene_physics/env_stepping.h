// Stepping a scene's physics environments: on the main thread
// (calculateEnvPhysic) or on a worker started per step
// (calculateThreadedEnvPhysic, joined by waitThreadedEnvPhysic). Around the
// step come the marking of the static meshes that move, the following of the
// world object the slot follows along its keys, the slot's collision script
// function and the slot's animation clock.
//
// Per slot wo of the scene: envOwners[wo] is the followed world object (-1
// none, 666 placed by an added object), envAccumulators[wo][0] the path time
// along its keys and envAccumulators[wo][1] the full-processing clock,
// envCollisionFunctions[wo] the collision function.
#pragma once

#include <cstdint>

struct SceneContext;
struct EnvPhysic;
struct ScriptFunction;

// The record a threaded step's worker gets; the caller allocates it, the
// worker frees it.
struct StepArgs {
    int32_t environment;
    float dt;
    SceneContext* scene;
};

// The followed-object value of an environment placed by an added object.
inline constexpr int32_t kFollowedByAdded = 666;
// One step lasts DT x this.
inline constexpr float kEnvStepScale = 0.035f;

// One step with stepTime DT x 0.035, or with full processing (the
// fullProcessingPhysics setting) steps of 0.035 while the slot's clock,
// raised by DT, is above 1.0, moving static meshes that move a share 1 / N
// of the way per step (N the whole part of the clock). Collects a threaded
// step of the slot first. Then the added objects whose bodies are in the
// environment take the bodies' matrices (placement mode 512). The slot's
// collision function runs after every step. 0 without an environment; 1
// once stepped.
int calculateEnvPhysic(SceneContext* scene, int wo, float dt);
// Collects the slot's running step, refreshes its bodies' matrices and
// starts one step on a worker; the collision function of that step runs
// when the main thread collects it (waitThreadedEnvPhysic, the next
// calculate call, a change of the collision function). 0 without an environment or when the worker
// could not be started (the step then runs here); 1 once started.
int calculateThreadedEnvPhysic(SceneContext* scene, int wo, float dt);
// Joins the slot's step and runs its collision function, refreshes the body
// matrices, applies them after later steps again and copies them into the
// added objects whose bodies are in the environment (placement mode 512).
// 0 without an environment, else 1.
int waitThreadedEnvPhysic(SceneContext* scene, int wo);
// The worker's procedure.
void physicStepThread(StepArgs* args);

// Joins the threaded step of env, if one was started (waits until it ended).
void joinEnvStep(EnvPhysic* env);
// The environment of slot wo once no step of it runs (its threaded step
// joined); null without one.
EnvPhysic* sceneEnvironmentAfterStep(SceneContext* scene, int wo);
// Joins every threaded step of every environment; afterwards
// threadedStepDone is 1.
void joinAllEnvSteps();
// A routine each step's worker calls with its environment as it starts,
// before it touches the environment (null: none). Tests hold a step with it.
using EnvStepProbe = void (*)(EnvPhysic*);
void setEnvStepProbe(EnvStepProbe probe);
// Steps running now on workers.
int32_t runningEnvSteps();

// The collision function of slot wo: the function named `name` in the
// caller's program. An unknown name leaves the slot without one. 1 when set,
// 0 otherwise (also without an environment). A running step is collected
// first.
int setCollisionFunctionEnvPhysic(SceneContext* scene, int wo, ScriptFunction* caller, const char* name);
// The same with the function found already (null clears the slot).
int setEnvCollisionFunction(SceneContext* scene, int wo, ScriptFunction* function);
int unsetCollisionFunctionEnvPhysic(SceneContext* scene, int wo);
