// Construction, emptying, release and filling of physics environments.
#include "physics/env_physic.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "physics/env_collision_phase.h"
#include "physics/env_link.h"
#include "physics/env_particles.h"
#include "physics/pair_tests.h"
#include "physics/prop_collision.h"
#include "physics/prop_physics.h"

// Creates, fills, empties and destroys environment records. Bodies, planes, meshes and link lists
// sit in fixed arrays with a count each; the add functions append at the count and refuse when the
// array is full. Clearing drops the contents, releasing also frees the particles, and destroying
// frees the remaining memory and the record itself. Link lists belong to the environment and are
// freed with it, while bodies are only pointed to and are not deleted here. Initialising, clearing
// and removing a link list give the environment a new link list generation, so a number kept from
// before no longer matches.
void freeEnvLinkList(EnvLink* head)
{
    while (head) {
        EnvLink* next = head->next;
        delete[] head->rowOffsets;
        delete[] head->rowCounts;
        delete[] head->bodies;
        delete head;
        head = next;
    }
}

namespace {

// One counter serves all environments, so two of them do not get the same number until the 32 bits
// wrap. The first number handed out is 1.
std::atomic<uint32_t> lastLinkListGeneration{0};

// Relaxed order is enough, because only the uniqueness of the number matters and no other data is
// published through it.
uint32_t newLinkListGeneration() { return lastLinkListGeneration.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

EnvPhysic* newEnvPhysic()
{
    EnvPhysic* env = new EnvPhysic;
    initEnvPhysic(env);
    return env;
}

// Overwrites the pointers without freeing what they held, so it is meant for a fresh record; on a
// filled one the old contents would leak.
void initEnvPhysic(EnvPhysic* env)
{
    std::memset(env->nearPairs, 0, sizeof env->nearPairs);
    std::memset(env->linkedPairs, 0, sizeof env->linkedPairs);
    env->reportCollisions = 0;
    env->multiPartThreshold = 3;
    env->collisionReports = EnvCollisionReportList{nullptr, nullptr, nullptr, 0, -1};
    env->spareReports = nullptr;
    for (EnvLink*& l : env->linkLists) l = nullptr;
    env->linkListCount = 0;
    for (EnvMeshEntry& e : env->meshEntries) {
        e = EnvMeshEntry{};
        // Every entry gets a valid empty tree, used or not, because destroyEnvPhysic passes all of
        // them to freeCollisionTree.
        initCollisionTree(&e.partitionTree);
        mat4Identity(&e.placement);
    }
    for (MeshParticleContacts& c : env->meshParticleContacts) c = MeshParticleContacts{{}, {}, 0, 1, 0};
    env->meshCount = 0;
    for (PropBody*& b : env->bodies) b = nullptr;
    for (Vector3& v : env->stepVelocities) v = {0.0f, 0.0f, 0.0f};
    env->bodyCount = 0;
    for (int i = 0; i < kEnvMaxPlanes; i++) {
        env->planes[i] = {0.0f, 0.0f, 0.0f, 0.0f};
        env->planeResponse[i] = env->planeFriction[i] = 0.0f;
    }
    env->planeCount = 0;
    env->gravity = 9.81f;
    env->stepTime = 1.0f;
    env->iterations = 0;
    env->approximationFlag = 0;
    env->scaleTimeEnabled = 1;
    for (EnvContactList& l : env->contactLists) initEnvContactList(&l);
    env->staticRestIterations = 0;
    env->scaleTimeParam = 16.0f;
    env->subIterations = 0;
    // While this is 0, runParticlePhase and particlePushToForce return without doing anything.
    env->subStepTime = 0.0f;
    env->particles = nullptr;
    env->particleCount = 0;
    for (EnvHeightEntry& h : env->heightOrder) h = {0.0f, 0};
    env->nearListsReady = 0;
    env->nearListStart[0] = 0;
    env->particleCells = nullptr;
    env->fluidViscosity = 0.0f;
    env->environmentTemperature = 25.0f;
    env->fluidDistance = 5.0f;
    env->topHeight = 0.0f;
    env->particleInteractionStep = -1.0f;
    env->particleInteractionMul = -1.0f;
    env->particleSaturation = 1000000.0f;
    env->particleViscosity = 0.999f;
    env->particleViscosityIn = env->particleViscosityOut = 0.15f;
    env->particleIterations = 4;
    env->particleTimeFactor = 1.0f;
    env->particleGridSize[0] = env->particleGridSize[1] = env->particleGridSize[2] = 20;
    // Starts as done, so waitEnvStep returns at once when no step has been started.
    env->stepDone.store(1, std::memory_order_release);
    env->applyMatricesAfterStep = 1;
    env->resultsApplied = 1;
    env->sphDensityKernel = env->sphRadius = env->sphRadiusSquared = env->sphPressureKernel = 0.0f;
    env->particleBoundsMin = env->particleBoundsMax = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 3; k++) {
        env->particleCellSize[k] = 0.0f;
        env->particleCellRange[k] = 0;
    }
    env->restDensity = 1.0f;
    env->pressureFactor = 1.0f;
    env->particleCellCount = 0;
    env->stepRunning = 0;
    env->stepEnvelope = 0.0f;
    env->restSpeedSquared = env->restSpinSquared = 0.0f;
    env->linkListGeneration = newLinkListGeneration();
    env->collisionPending = 0;
}

// During a step the environment's own value applies, so a change to the global one does not reach
// a step that is under way. A null environment gets the global value.
float activeCollisionEnvelope(const EnvPhysic* env)
{
    return env && env->stepRunning ? env->stepEnvelope : collisionEnvelope;
}

void clearEnvPhysic(EnvPhysic* env)
{
    if (!env) return;
    // Far below any usual scene, so that the next body or mesh sets the height even at negative y.
    // A body at y = -20 then gives -10.
    env->topHeight = -100000.0f;
    // The trees have to go before the count is reset, since the count bounds this loop.
    for (int i = 0; i < env->meshCount && i < kEnvMaxMeshes; i++) freeCollisionTree(&env->meshEntries[i].partitionTree);
    env->meshCount = env->bodyCount = env->planeCount = 0;
    for (int i = 0; i < env->linkListCount && i < kEnvMaxLinkLists; i++) {
        freeEnvLinkList(env->linkLists[i]);
        env->linkLists[i] = nullptr;
    }
    env->linkListCount = 0;
    env->linkListGeneration = newLinkListGeneration();
}

// The record stays usable afterwards. The grid table and the collision reports are kept until
// destroyEnvPhysic.
void releaseEnvPhysic(EnvPhysic* env)
{
    if (!env) return;
    clearEnvPhysic(env);
    if (env->particleCount > 0 || env->particles) {
        std::free(env->particles);
        env->particles = nullptr;
        env->particleCount = 0;
    }
}

// Does not wait for a running step, so waitEnvStep has to come first if one may be in progress.
// The pointer is invalid afterwards.
void destroyEnvPhysic(EnvPhysic* env)
{
    if (!env) return;
    // The nodes hang off the table, so they must be deleted before the table and its count are
    // dropped.
    freeParticleGrid(env);
    std::free(env->particleCells);
    env->particleCells = nullptr;
    env->particleCellCount = 0;
    clearCollisionReports(env);
    for (EnvCollisionReport* r = env->spareReports; r;) {
        EnvCollisionReport* next = r->next;
        delete r;
        r = next;
    }
    env->spareReports = nullptr;
    // What the record still owns: contact nodes, trees of entries that a
    // clear did not reach, particles and links of an environment never
    // released.
    for (EnvContactList& l : env->contactLists) clearEnvContactList(&l);
    for (EnvMeshEntry& e : env->meshEntries) freeCollisionTree(&e.partitionTree);
    std::free(env->particles);
    // After a clear the count is 0, so lists that were already freed are not freed twice.
    for (int i = 0; i < env->linkListCount && i < kEnvMaxLinkLists; i++) freeEnvLinkList(env->linkLists[i]);
    delete env;
}

// Gives up its time slice until the flag is 1, with no time limit. The acquire load makes what the
// stepping thread wrote before its release store visible to the caller.
void waitEnvStep(const EnvPhysic* env)
{
    while (env->stepDone.load(std::memory_order_acquire) != 1) std::this_thread::yield();
}

void resetEnvBodies(EnvPhysic* env)
{
    for (int i = 0; i < env->bodyCount; i++) {
        if (!env->bodies[i]) continue;
        resetPropMotion(env->bodies[i]);
        computePropInertia(env->bodies[i]);
    }
}

void updateEnvPropMatrices(EnvPhysic* env)
{
    for (int i = 0; i < env->bodyCount; i++) {
        if (env->bodies[i]) updatePropMatrices(env->bodies[i]);
    }
}

void setEnvGravityValue(EnvPhysic* env, float g) { env->gravity = g; }
void setEnvTimeStep(EnvPhysic* env, float t) { env->stepTime = t; }
void setEnvIterations(EnvPhysic* env, int32_t n) { env->iterations = n; }
// The value resolveBodyCollisions loads into a body's rest counter when a particle hits it.
void setEnvStatic(EnvPhysic* env, int32_t n) { env->staticRestIterations = n; }
void setEnvApproximation(EnvPhysic* env, unsigned char on) { env->approximationFlag = on; }
void enableEnvScaleTime(EnvPhysic* env) { env->scaleTimeEnabled = 1; }
void disableEnvScaleTime(EnvPhysic* env) { env->scaleTimeEnabled = 0; }
void setEnvScaleTimeParam(EnvPhysic* env, float v) { env->scaleTimeParam = v; }
void setEnvCollisionFlag(EnvPhysic* env) { env->reportCollisions = 1; }

// Returns the body's array position, or -1 for a null body or a full array. Adding the same body
// twice is not detected; isPropInEnv can tell beforehand.
int32_t addPropToEnv(EnvPhysic* env, PropBody* body, unsigned char linked)
{
    if (!body || env->bodyCount < 0 || env->bodyCount >= kEnvMaxBodies) return -1;
    const int32_t n = env->bodyCount;
    // The body is entered before the tests below, because they address it by its position n.
    env->bodies[n] = body;
    body->bodyIndex = n;
    body->linked = linked;
    body->supportBody = nullptr;
    env->bodyCount = n + 1;
    float best = 0.0f;
    for (int32_t i = 0; i < n; i++) {
        PropBody* other = env->bodies[i];
        if (!other || other->linked) continue;
        if (collidePropProp(env, n, i, 0, 0) != 1) continue;
        // Of the unlinked bodies it collides with, the one with the largest radius becomes the
        // support. Radii 1 and 3 pick the 3, and on equal radii the lower index stays.
        if (other->radius > best) {
            best = other->radius;
            body->supportBody = other;
        }
    }
    const float top = body->position.y + 10.0f;
    // The height only rises here; removing a body does not lower it.
    if (top > env->topHeight) env->topHeight = top;
    return n;
}

int32_t addPropToEnvDefault(EnvPhysic* env, PropBody* body) { return addPropToEnv(env, body, 0); }

int32_t removePropFromEnv(EnvPhysic* env, PropBody* body)
{
    int32_t slot = -1;
    for (int32_t i = 0; i < env->bodyCount; i++) {
        if (env->bodies[i] == body) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return 0;
    const int32_t last = env->bodyCount - 1;
    // The last body fills the gap, so the order changes: removing A from A, B, C leaves C, B.
    // Positions remembered from before the call may no longer fit.
    env->bodies[slot] = env->bodies[last];
    env->bodies[last] = nullptr;
    env->bodyCount = last;
    // The moved body answers to its new place (the step and the pair tests
    // address bodies by array position).
    if (slot < last && env->bodies[slot]) env->bodies[slot]->bodyIndex = slot;
    // Clears support pointers to the removed body, which its owner may delete after this.
    for (int32_t i = 0; i < env->bodyCount; i++) {
        if (env->bodies[i] && env->bodies[i]->supportBody == body) env->bodies[i]->supportBody = nullptr;
    }
    return 1;
}

int32_t isPropInEnv(const EnvPhysic* env, const PropBody* body)
{
    for (int32_t i = 0; i < env->bodyCount; i++) {
        if (env->bodies[i] == body) return 1;
    }
    return 0;
}

EnvMeshEntry* addEnvMesh(EnvPhysic* env, MeshObject* mesh, float response, float friction, int32_t depth)
{
    if (!mesh || env->meshCount < 0 || env->meshCount >= kEnvMaxMeshes) return nullptr;
    const int32_t n = env->meshCount;
    EnvMeshEntry* entry = &env->meshEntries[n];
    // The world positions have to be current, since the height loop below reads them.
    computeObjectWorldVertices(mesh);
    initCollisionInstance(entry, mesh, response, friction, depth);
    // Puts the entry number above the low 14 bits, which stay 0: entry 3 gives 49152.
    for (int i = 0; i < mesh->faceCount; i++) mesh->faces[i].tag = n << 14;
    mesh->modified = 0;
    for (int i = 0; i < mesh->vertexCount; i++) {
        const float top = mesh->vertices[i].world.y + 10.0f;
        if (top > env->topHeight) env->topHeight = top;
    }
    // Equal current and previous poses mean that the mesh starts without apparent motion.
    entry->position = entry->previousPosition = mesh->position;
    entry->rotation = entry->previousRotation = mesh->rotation;
    env->meshCount = n + 1;
    return entry;
}

// Returns the plane's index, or -1 when the array is full, a coefficient is not finite or the
// normal has no length. Response and friction are stored unchecked.
int32_t addEnvPlane(EnvPhysic* env, float a, float b, float c, float d, float response, float friction)
{
    if (env->planeCount < 0 || env->planeCount >= kEnvMaxPlanes) return -1;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) return -1;
    Vector4 plane = {a, b, c, d};
    const Vector3 normal = {a, b, c};
    if (!(vec3Length(&normal) > 0.0f)) return -1;  // a plane needs a direction
    planeNormalize(&plane);
    const int32_t n = env->planeCount;
    env->planes[n] = plane;
    env->planeResponse[n] = response;
    env->planeFriction[n] = friction;
    env->planeCount = n + 1;
    return n;
}

int32_t addEnvWaterPlane(EnvPhysic* env, float a, float b, float c, float d, float viscosity, float friction)
{
    // The minus sign marks the plane as water: viscosity 0.5 is stored as response -0.5, which
    // collideStatic skips.
    return addEnvPlane(env, a, b, c, d, -viscosity, friction);
}

int32_t removeEnvLinkList(EnvPhysic* env, int32_t n)
{
    if (!env || n < 0 || n >= env->linkListCount || n >= kEnvMaxLinkLists) return 0;
    freeEnvLinkList(env->linkLists[n]);
    // Closing the gap keeps the order, so later lists move down by one: after removing list 1, the
    // old list 2 is list 1.
    for (int32_t i = n; i + 1 < env->linkListCount && i + 1 < kEnvMaxLinkLists; i++)
        env->linkLists[i] = env->linkLists[i + 1];
    env->linkListCount--;
    env->linkLists[env->linkListCount] = nullptr;
    renewLinkListGeneration(env);
    return 1;
}

void renewLinkListGeneration(EnvPhysic* env)
{
    if (env) env->linkListGeneration = newLinkListGeneration();
}

// Takes ownership of the chain. Nodes must come from new and their arrays from new[], to match
// freeEnvLinkList, and the same head must not be added twice or it would be freed twice. Returns
// the list's index, or -1.
int32_t addEnvLinkList(EnvPhysic* env, EnvLink* head)
{
    if (!head || env->linkListCount < 0 || env->linkListCount >= kEnvMaxLinkLists) return -1;
    env->linkLists[env->linkListCount] = head;
    return env->linkListCount++;
}
