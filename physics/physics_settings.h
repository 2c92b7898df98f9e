// The process-wide physics settings that the script's setters write and the
// creation of environments, bodies and deformables reads; scene start puts
// the ones a script may have changed back. Also the done byte of the threaded
// physics step and the count of the scene's deformables.
#pragma once

#include <atomic>
#include <cstdint>

// Creation settings copied into each new environment (setEnvParams,
// setIterations stores N + 1, setStatic, setStaticMinValues).
extern float staticResponse;           // 0.3
extern float staticFriction;           // 0.3
extern int32_t environmentIterations;  // 10
extern int32_t staticRest;             // 1
extern float staticMinSpeed;           // 0.03
extern float staticMinSpin;            // 0.03
// Partition-tree depth of static meshes the script adds (setDepthEnv; 1 at
// start; meshes of at most 3 faces take 1), and the copies the creation
// routines make of the approximation and scale-time switches (setApproximation,
// enableScaleTime, setScaleTimeParams).
extern int32_t envTreeDepth;                    // 1
extern unsigned char environmentApproximation;  // 0
extern unsigned char environmentScaleTime;      // 0
extern float environmentScaleTimeParam;         // 2.0

// Body settings (setObjParams, setMulMass, setKMass).
extern float defaultRestitution;  // 0.5
extern float defaultFriction;     // 0.3
extern float massMultiplier;      // 1.0
extern float volumeMassFactor;    // 10.0
// activateLODforPhysic's switch (0 at start): body set-up takes an object's
// level-of-detail copy as the body's mesh when it has one.
extern uint8_t physicsLevelOfDetail;

// Deformable settings (setDeformablesProp, setDeformableFriction,
// setDeformableCollision, setSizeDeformable) and the deformables count.
extern int32_t deformablesProp;      // 0
extern float normalFriction;         // 0.9
extern float fixedFriction;          // 0.1
extern int32_t deformableCollision;  // 0 (off)
extern float deformableSize;         // 1.0
extern int32_t deformableCount;      // 0
// The link settings of the deformable build: the spring constant and the
// FixedUp switch each deformable routine sets before its build (-1.0 and 0:
// joints, no pinning), setDeformablesParams' reallink and relax (1 and 0)
// and setDeformableRelaxation's toggle (0).
extern float springConstant;      // -1.0
extern int32_t fixedUp;           // 0
extern int32_t reallink;          // 1
extern int32_t relaxLinks;        // 0
extern int32_t relaxationToggle;  // 0

// setSingleThreadPhysic's byte (1 at start; resetSettings and scene start
// put it back); nothing reads it.
extern uint8_t singleThreadPhysics;

// 1 exactly while no threaded step (calculateThreadedEnvPhysic) of any
// environment runs; the releases that must not overlap a step wait for it.
extern std::atomic<uint8_t> threadedStepDone;

// setFullProcessingPhysic's switch (0 at start): calculateEnvPhysic then
// runs steps of fixed length by the slot's clock.
extern uint8_t fullProcessingPhysics;

// Every setting above back to its value at program start; threadedStepDone,
// which says whether a step runs, is left as it is.
void resetPhysicsSettings();
