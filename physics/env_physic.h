// The physics environment: one world of rigid bodies, static collision
// meshes, infinite planes and water planes, link lists, particles and the
// settings of its step; its construction, emptying and release, and the
// routines that fill and configure it. A scene holds one per world-object
// slot (scene_physics/ creates and deletes them). The environment points to
// its bodies and their meshes and owns its mesh entries' trees, its link
// lists, its particles and its contact and report nodes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "physics/collision_instance.h"
#include "physics/env_contacts.h"

struct PropBody;
struct MeshObject;
struct EnvLink;

inline constexpr int kEnvMaxBodies = 1024;  // the pair tables hold this many
inline constexpr int kEnvBodySlots = 2048;  // the body array's size
inline constexpr int kEnvMaxMeshes = 128;
inline constexpr int kEnvMaxPlanes = 128;
inline constexpr int kEnvMaxLinkLists = 2048;
inline constexpr int kEnvContactLists = 32;

// One collision report of the last step.
struct EnvCollisionReport {
    unsigned char kind;   // 1 body-body, 2 body-plane, 3 body-static mesh
    unsigned char flags;  // 1; plus 4 when the normal speed is below 0.1
    Vector3 point;
    int32_t body;
    int32_t other;  // body, plane or mesh entry number
    float speed;    // along the normal, negative while approaching
    EnvCollisionReport* next;
    EnvCollisionReport* previous;
};

struct EnvCollisionReportList {
    EnvCollisionReport* first;
    EnvCollisionReport* last;
    EnvCollisionReport* cursor;
    int32_t count;
    int32_t cursorIndex;  // -1: none
};

// Particle contacts of one static mesh entry in the last step.
struct MeshParticleContacts {
    Vector3 boundsMin;
    Vector3 boundsMax;
    int32_t hitCount;
    int32_t subIterations;  // 1
    unsigned char hit;
};

struct EnvHeightEntry {
    float key;
    int32_t body;
};

struct EnvPhysic {
    unsigned char nearPairs[kEnvMaxBodies][kEnvMaxBodies];
    unsigned char linkedPairs[kEnvMaxBodies][kEnvMaxBodies];
    unsigned char reportCollisions;  // 0
    int32_t multiPartThreshold;      // 3; 0 in script-made environments
    EnvCollisionReportList collisionReports;
    EnvCollisionReport* spareReports;  // owned: nodes of cleared reports, reused by later steps (linked by next)
    EnvLink* linkLists[kEnvMaxLinkLists];
    int32_t linkListCount;
    EnvMeshEntry meshEntries[kEnvMaxMeshes];
    MeshParticleContacts meshParticleContacts[kEnvMaxMeshes];
    int32_t meshCount;
    PropBody* bodies[kEnvBodySlots];
    Vector3 stepVelocities[kEnvMaxBodies];
    int32_t bodyCount;
    Vector4 planes[kEnvMaxPlanes];  // (a, b, c) of length 1
    int32_t planeCount;
    float planeResponse[kEnvMaxPlanes];  // water planes: minus the viscosity
    float planeFriction[kEnvMaxPlanes];
    float gravity;   // 9.81, along +y
    float stepTime;  // 1.0
    int32_t iterations;
    unsigned char approximationFlag;  // 0
    unsigned char scaleTimeEnabled;   // 1
    EnvContactList contactLists[kEnvContactLists];
    int32_t staticRestIterations;  // 0; negative switches the rest pass off
    float scaleTimeParam;          // 16.0
    int32_t subIterations;
    float subStepTime;
    void* particles;  // owned (malloc) EnvParticle array of particleCount records; null when none
    int32_t particleCount;
    EnvHeightEntry heightOrder[kEnvMaxBodies];
    void* particleCells;                   // owned (malloc) EnvParticleCell table of the particle grid; null when none
    float fluidViscosity;                  // 0.0
    float environmentTemperature;          // 25.0
    float fluidDistance;                   // 5.0
    float topHeight;                       // 0.0; clearEnvPhysic puts -100,000
    float particleInteractionStep;         // -1.0
    float particleInteractionMul;          // -1.0
    float particleSaturation;              // 1,000,000.0
    float particleViscosity;               // 0.999
    float particleViscosityIn;             // 0.15
    float particleViscosityOut;            // 0.15
    int32_t particleIterations;            // 4
    float particleTimeFactor;              // 1.0
    int32_t particleGridSize[3];           // 20, 20, 20
    std::atomic<uint8_t> stepDone;         // 1 while no step runs (release store, acquire load)
    unsigned char applyMatricesAfterStep;  // 1
    unsigned char resultsApplied;          // 1: waitThreadedEnvPhysic handed the last threaded step's results over
    float sphDensityKernel;
    float sphRadius;
    float sphRadiusSquared;
    float sphPressureKernel;
    Vector3 particleBoundsMin;
    Vector3 particleBoundsMax;
    float particleCellSize[3];
    int32_t particleCellRange[3];
    float restDensity;          // 1.0
    float pressureFactor;       // 1.0
    int32_t particleCellCount;  // cells the particle cell table was allocated for (0: none)
    // The step's own context: the collision envelope its passes use and the
    // squared rest thresholds, so that a step on a worker writes no
    // process-wide state. stepRunning is 1 while a step of this environment
    // runs; the collision tests then read stepEnvelope in place of
    // collisionEnvelope.
    unsigned char stepRunning;  // 0
    float stepEnvelope;         // 0
    float restSpeedSquared;     // staticMinSpeed squared, taken at the step's start
    float restSpinSquared;      // staticMinSpin squared
    // The near pairs of the running step as lists, so that the collision
    // passes of every sub-iteration visit a body's near bodies only instead of
    // scanning its whole row: body i's near bodies (itself left out) are
    // entries nearListStart[i] .. nearListStart[i + 1] - 1, in slot order in
    // nearBySlot and in the step's height order in nearByHeight. Built by the
    // step once its pairs and height order are known; nearListsReady is 1 from
    // then until the step ends.
    unsigned char nearListsReady;  // 0
    int32_t nearListStart[kEnvMaxBodies + 1];
    std::vector<int16_t> nearBySlot;
    std::vector<int16_t> nearByHeight;
    // A number no other state of any environment's link lists had: renewed
    // by the construction and by every clear, so that a reference kept to a
    // list (an object's link chain, the shared list of merge mode) knows
    // whether the list still exists.
    uint32_t linkListGeneration;
    // 1 from the start of a threaded step until the main thread, collecting
    // that step, has run the slot's collision function for it: a script
    // function runs on the script's thread only.
    unsigned char collisionPending;  // 0
};

// The envelope the collision tests add to their boxes: the running step's
// own, else the process-wide collisionEnvelope.
float activeCollisionEnvelope(const EnvPhysic* env);

// A new environment on the heap, constructed (initEnvPhysic).
EnvPhysic* newEnvPhysic();
// Construction: every field its value in the record; the 128 mesh entries
// get an empty partition tree, an identity placement and zero flags.
void initEnvPhysic(EnvPhysic* env);
// Empties the environment: topHeight -100,000, every used mesh entry's tree
// freed, the mesh, body and plane counts 0, every link list freed with its
// links and a new linkListGeneration. No body is freed; particles, contacts
// and reports stay.
void clearEnvPhysic(EnvPhysic* env);
// clearEnvPhysic, then the particle array freed.
void releaseEnvPhysic(EnvPhysic* env);
// The destructor: the particle cells, the collision reports, the contact
// lists, the mesh entries' trees, and the record. Null does nothing.
void destroyEnvPhysic(EnvPhysic* env);

// Waits, yielding the thread, until no step of the environment runs.
void waitEnvStep(const EnvPhysic* env);

// resetPropMotion then computePropInertia on every body.
void resetEnvBodies(EnvPhysic* env);
// updatePropMatrices on every body, in array order.
void updateEnvPropMatrices(EnvPhysic* env);

// Setters of one field each.
void setEnvGravityValue(EnvPhysic* env, float g);
void setEnvTimeStep(EnvPhysic* env, float t);
void setEnvIterations(EnvPhysic* env, int32_t n);
void setEnvStatic(EnvPhysic* env, int32_t n);
void setEnvApproximation(EnvPhysic* env, unsigned char on);
void enableEnvScaleTime(EnvPhysic* env);
void disableEnvScaleTime(EnvPhysic* env);
void setEnvScaleTimeParam(EnvPhysic* env, float v);
void setEnvCollisionFlag(EnvPhysic* env);

// Appends a body: its index and linked byte are set, its support body is the
// largest-radius earlier unlinked body it touches (test mode, contact slot
// 0), and topHeight rises to its y + 10. Returns the index, or -1 with
// nothing changed when 1,024 bodies are in or the body is null.
int32_t addPropToEnv(EnvPhysic* env, PropBody* body, unsigned char linked);
int32_t addPropToEnvDefault(EnvPhysic* env, PropBody* body);
// Removes the body's first slot: the last body moves into it and takes that
// slot as its index; bodies the removed one supported lose their support.
// Returns 1, or 0 when the body is not in the environment.
int32_t removePropFromEnv(EnvPhysic* env, PropBody* body);
int32_t isPropInEnv(const EnvPhysic* env, const PropBody* body);

// A new static mesh entry: world vertices, the instance with its partition
// tree (depth clamped to 0..24), every face's collision word (its tag) set
// to entry number << 14, the modified byte cleared, topHeight raised to the
// highest vertex + 10, the placements from the mesh. Null, nothing changed,
// when 128 meshes are in or the mesh is null.
EnvMeshEntry* addEnvMesh(EnvPhysic* env, MeshObject* mesh, float response, float friction, int32_t depth);

// A plane (a, b, c, d) normalised by the length of (a, b, c). Returns its
// number, or -1 with nothing changed for a zero or non-finite normal, a
// non-finite d or a full plane table.
int32_t addEnvPlane(EnvPhysic* env, float a, float b, float c, float d, float response, float friction);
// The same, with minus the viscosity as the response (water).
int32_t addEnvWaterPlane(EnvPhysic* env, float a, float b, float c, float d, float viscosity, float friction);

// Stores a new link list's head. Returns its number, or -1 with nothing
// changed when 2,048 lists are in or head is null.
int32_t addEnvLinkList(EnvPhysic* env, EnvLink* head);
// Frees link list n with its links, moves the later lists down one place
// and renews linkListGeneration. 1 when removed; 0 for a number outside
// the lists.
int32_t removeEnvLinkList(EnvPhysic* env, int32_t n);
// A new linkListGeneration: references kept to the lists (an object's link
// chain, the shared merge list) stop holding once links were freed.
void renewLinkListGeneration(EnvPhysic* env);
