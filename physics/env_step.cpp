// The environment step.
#include "physics/env_step.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "physics/body_motion.h"
#include "physics/collision_instance.h"
#include "physics/env_collision_phase.h"
#include "physics/env_link.h"
#include "physics/env_links.h"
#include "physics/env_particles.h"
#include "physics/env_physic.h"
#include "physics/link_solver.h"
#include "physics/pair_geometry.h"
#include "physics/physics_settings.h"

namespace {

using namespace pairgeom;

// With no mesh to raise it, the running maximum stays at -10000000, which is below kEmptyTop, so
// finishTop takes 0 and the result is 20. A highest mesh top of 5 gives 25.
constexpr float kLowestTop = -10000000.0f;
constexpr float kEmptyTop = -10000.0f;
constexpr float kTopMargin = 20.0f;
constexpr float kSpringBetweenBodies = 10.0f;
constexpr float kSpringToWorld = 15.0f;

// Tells whether bodyIndex can be used to index the pair tables. The slot must point back at this
// very body, because an index in range proves nothing for a body that is not in the array.
bool inArray(const EnvPhysic* env, const PropBody* body)
{
    return body && body->bodyIndex >= 0 && body->bodyIndex < env->bodyCount && env->bodies[body->bodyIndex] == body;
}

// The distances that relaxation keeps and springs rest at, measured
// once.
void measureRestLengths(EnvPhysic* env)
{
    for (int32_t i = 0; i < env->linkListCount; i++) {
        for (EnvLink* l = env->linkLists[i]; l; l = l->next) {
            const float d = isStaticLinkKind(l->kind) ? length(sub(l->worldPoint, l->bodyA->position))
                                                      : length(sub(l->bodyA->position, l->bodyB->position));
            // A negative length means not yet measured. A length of 0 or more, whether preset or
            // measured in an earlier step, is kept, so a link goes on resting at its first
            // measured distance.
            if (l->relaxDistance < 0.0f) l->relaxDistance = d;
            if (l->restLength < 0.0f) l->restLength = d;
        }
    }
}

float finishTop(float top) { return (top < kEmptyTop ? 0.0f : top) + kTopMargin; }

// Takes each mesh's present placement as the target of the step; previousPosition and
// previousRotation still hold where the last step ended. This has to run before moveStaticMeshes,
// which overwrites the mesh's own placement with points in between.
void placeStaticMeshes(EnvPhysic* env)
{
    float top = kLowestTop;
    for (int32_t m = 0; m < env->meshCount; m++) {
        EnvMeshEntry& e = env->meshEntries[m];
        if (!e.mesh) continue;
        // A mesh that is held still and already refreshed keeps its collision instance, unless
        // there are particles in the environment.
        if (!e.heldStill || env->particleCount > 0 || !e.refreshed) updateCollisionInstance(&e);
        e.position = e.mesh->position;
        e.rotation = e.mesh->rotation;
        top = std::max(top, e.boundsMax.y);
    }
    env->topHeight = finishTop(top);
}

// Puts each moving mesh on the straight line between its previous and target placement, rotation
// component by component. With 4 sub-iterations t runs 0, 0.25, 0.5, 0.75.
void moveStaticMeshes(EnvPhysic* env, int32_t it)
{
    float top = kLowestTop;
    const float t = float(it) / float(env->subIterations);
    for (int32_t m = 0; m < env->meshCount; m++) {
        EnvMeshEntry& e = env->meshEntries[m];
        if (!e.mesh) continue;
        if (!e.heldStill) {
            e.mesh->position = add(scale(e.previousPosition, 1.0f - t), scale(e.position, t));
            e.mesh->rotation = add(scale(e.previousRotation, 1.0f - t), scale(e.rotation, t));
            updateCollisionInstance(&e);
        }
        // Held meshes count here too, since topHeight is worked out afresh in every sub-iteration
        // and bodies at or above it skip the collision passes.
        top = std::max(top, e.boundsMax.y);
    }
    env->topHeight = finishTop(top);
}

// Orders the bodies by height: exchanges, for every slot i and every later slot j, when key(j)
// is strictly larger: equal keys keep a fixed but not stable order.
void orderByHeight(EnvPhysic* env)
{
    const int32_t n = env->bodyCount;
    // An empty slot takes part with key 0, so the order holds one entry for each slot and readers
    // must check the body for null.
    for (int32_t i = 0; i < n; i++) env->heightOrder[i] = {env->bodies[i] ? env->bodies[i]->position.y : 0.0f, i};
    for (int32_t i = 0; i < n; i++) {
        for (int32_t j = i + 1; j < n; j++) {
            // Slots 0, 1, 2 with keys 1, 1, 2 end as 2, 1, 0: bringing slot 2 to the front sends
            // slot 0 behind its equal, slot 1. A stable sort would give 2, 0, 1 and so another
            // collision order.
            if (env->heightOrder[j].key > env->heightOrder[i].key) std::swap(env->heightOrder[i], env->heightOrder[j]);
        }
    }
}

void refreshBodyFrames(PropBody* b)
{
    refreshPropFrames(b);
    // World vertices and sphere cells are renewed just for mesh bodies that are awake; a resting
    // one keeps those it had.
    if (b->shapeKind != kShapeMesh || b->resting) return;
    // The face tests take a face's centre from its world vertices.
    if (MeshObject* mesh = b->mesh) computeWorldVerticesWithMatrix(mesh, &b->stepWorldMatrix, &b->stepRotationMatrix);
    if (PropSphereGrid* grid = b->sphereGrid) {
        for (PropSphereCell& cell : grid->cells) {
            if (cell.used) cell.worldCentre = place(cell.centre, b->stepWorldMatrix);
        }
    }
}

}  // namespace

// Adds to the forces already on the bodies, so it must run after subIteration has reset them to
// gravity. The next sub-iteration's integrateBody then turns the sum into velocity.
void applyLinkSprings(EnvPhysic* env)
{
    for (int32_t i = 0; i < env->linkListCount; i++) {
        for (EnvLink* l = env->linkLists[i]; l; l = l->next) {
            if (l->kind != kLinkSpring && l->kind != kLinkStaticSpring) continue;
            PropBody* a = l->bodyA;
            Vector3 d = l->kind == kLinkSpring ? sub(a->position, l->bodyB->position) : sub(a->position, l->worldPoint);
            l->currentLength = length(d);
            d = unit(d);
            // Positive when the spring is too long, which pulls the ends together; a negative
            // stretch turns the same formulas into a push.
            l->stretch = l->currentLength - l->restLength;
            if (l->kind == kLinkSpring) {
                // With 4 sub-iterations, mass and stiffness 1, A at x = 3, B at x = 0 and a rest
                // length of 2, the stretch is 1 and f is 40: A gets -40 along x and B gets +40.
                // The force follows A's mass alone, whatever B weighs.
                const float f = float(env->subIterations) * kSpringBetweenBodies * a->mass * l->stiffness * l->stretch;
                a->force = sub(a->force, scale(d, f));
                // worldAnchorBody stands for the world and must not gather force.
                if (l->bodyB != &worldAnchorBody) l->bodyB->force = add(l->bodyB->force, scale(d, f));
            } else {
                const float f = a->mass * kSpringToWorld * l->stiffness * l->stretch;
                a->force = sub(a->force, scale(d, f));
            }
        }
    }
}

namespace {

// One slice of the step. The forces set near its end are what the next slice integrates; the first
// slice uses those that computeEnvPhysicStep prepared. Unlinked bodies are moved by integrateBody
// and linked ones by solveEnvLinks.
void subIteration(EnvPhysic* env, int32_t it)
{
    const int32_t n = std::clamp(env->bodyCount, 0, kEnvMaxBodies);
    const float h = env->subStepTime;
    env->stepEnvelope = 0.0f;
    moveStaticMeshes(env, it);
    // markLinkedPairs just sets entries, so the rows are cleared first; otherwise a pair whose
    // link is gone would stay marked.
    for (int32_t i = 0; i < n; i++) std::memset(env->linkedPairs[i], 0, size_t(n));
    markLinkedPairs(env);
    for (int32_t i = 0; i < n; i++) {
        if (env->bodies[i]) refreshBodyFrames(env->bodies[i]);
    }
    for (int32_t i = 0; i < n; i++) {
        PropBody* b = env->bodies[i];
        if (!b || b->linked) continue;
        if (b->fluid) {
            if (std::fabs(b->temperature - env->environmentTemperature) >= toleranceMedium) {
                // The rate is capped at 0.01 for radii under 100 and falls with size above that. A
                // radius of 200 gives 0.005, and with 5 sub-iterations 0.001 of the gap closes
                // each time. Within toleranceMedium the temperature snaps to the environment's.
                const float k = std::min(0.01f, 1.0f / b->radius) / float(env->subIterations);
                b->temperature = (1.0f - k) * b->temperature + k * env->environmentTemperature;
            } else {
                b->temperature = env->environmentTemperature;
            }
        }
        integrateBody(env, b, h);
    }
    // Velocities after free integration, ready before the particle phase. They are taken again
    // once the links and the rest pass are done, so the collision phases find the later values.
    for (int32_t i = 0; i < n; i++) {
        if (env->bodies[i]) env->stepVelocities[i] = env->bodies[i]->velocity;
    }
    if (env->particleCount > 0 && env->particleInteractionStep > 0.0f) runParticlePhase(env);
    // integrateBody skipped the linked bodies, so their starting state is saved here, just before
    // the solver moves them. The displacement below is measured from this savedPosition.
    for (int32_t i = 0; i < n; i++) {
        PropBody* b = env->bodies[i];
        if (!b || !b->linked) continue;
        b->savedPosition = b->position;
        b->savedVelocity = b->velocity;
        b->savedAngularVelocity = b->angularVelocity;
        b->savedOrientation = b->orientation;
    }
    for (int32_t l = 0; l < env->linkListCount; l++) solveEnvLinks(env, l, h, h);
    for (int32_t i = 0; i < n; i++) {
        PropBody* b = env->bodies[i];
        if (!b || !b->linked) continue;
        b->predictedPosition = b->position;
        b->lastVelocity = b->velocity;
        b->lastOrientation = b->orientation;
        b->lastAngularVelocity = b->angularVelocity;
        b->displacement = sub(b->position, b->savedPosition);
    }
    // A negative staticRestIterations switches the rest pass off. The wider stepEnvelope holds for
    // this pass alone and is put back to 0 before the collision phases.
    if (env->staticRestIterations >= 0) {
        for (int32_t i = 0; i < n; i++) {
            if (env->bodies[i]) env->bodies[i]->restTouched = 0;
        }
        env->stepEnvelope = toleranceMedium;
        for (int32_t i = 0; i < n; i++) {
            if (env->bodies[i] && env->bodies[i]->position.y < env->topHeight) collidePropRest(env, i, 0);
        }
        env->stepEnvelope = 0.0f;
        for (int32_t i = 0; i < n; i++) {
            PropBody* b = env->bodies[i];
            if (b && b->restTouched) {
                b->resting = 0;
                // With staticRestIterations 3 the counter becomes 4. If the body stays slow and is
                // not touched again, four calls of integrateBody count it down to 0 and the fifth
                // puts it to rest.
                b->restCounter = env->staticRestIterations + 1;
            }
        }
    }
    for (int32_t i = 0; i < n; i++) {
        PropBody* b = env->bodies[i];
        if (!b) continue;
        env->stepVelocities[i] = b->velocity;
        // Clears what the integration above has used up, so a prepared impulse or script force
        // acts in one sub-iteration. This must come before applyLinkSprings, which adds to the
        // force.
        b->force = b->torque = {0.0f, 0.0f, 0.0f};
        if (!b->resting) b->force.y = env->gravity * b->mass;
        b->appliedImpulse = {0.0f, 0.0f, 0.0f};
        // Both limits are on squares: 2 and 4 mean about 1.41 times the rest speed and twice the
        // rest spin, and both must be exceeded.
        b->movingFlag = (dot(b->velocity, b->velocity) > 2.0f * env->restSpeedSquared &&
                         dot(b->angularVelocity, b->angularVelocity) > 4.0f * env->restSpinSquared)
                            ? 1
                            : 0;
    }
    applyLinkSprings(env);
    // Goes from the highest body down, by the heights the bodies had when the step began; the
    // order is not sorted again between sub-iterations.
    for (int32_t k = 0; k < n; k++) {
        const int32_t i = env->heightOrder[k].body;
        if (i >= 0 && i < n && env->bodies[i] && env->bodies[i]->position.y < env->topHeight) collidePropAll(env, i, 0);
    }
    for (int32_t i = 0; i < n; i++) {
        if (env->bodies[i] && env->bodies[i]->position.y < env->topHeight) collidePropEnv(env, i, 0);
    }
}

void applyMatrices(EnvPhysic* env)
{
    if (!env->applyMatricesAfterStep) return;
    for (int32_t i = 0; i < env->bodyCount; i++) {
        if (env->bodies[i]) updatePropMatrices(env->bodies[i]);
    }
}

}  // namespace

// The floor of 1 keeps the divisions by subIterations defined.
int32_t envSubIterations(const EnvPhysic* env) { return std::max<int32_t>(1, env->iterations); }

void markLinkedPairs(EnvPhysic* env)
{
    for (int32_t i = 0; i < env->linkListCount; i++) {
        for (EnvLink* l = env->linkLists[i]; l; l = l->next) {
            // Both bodies must be in the array, as their indices address the table. Links to the
            // world anchor or to a body outside the array are passed over.
            if (!inArray(env, l->bodyA) || !inArray(env, l->bodyB)) continue;
            const int32_t a = l->bodyA->bodyIndex, b = l->bodyB->bodyIndex;
            env->linkedPairs[a][b] = env->linkedPairs[b][a] = 1;
        }
    }
}

// A body's near set is small, so its height-order list is its slot-order
// list sorted by rank.
void buildNearLists(EnvPhysic* env)
{
    // Packs the table's rows end to end: body i's neighbours lie from nearListStart[i] up to
    // nearListStart[i + 1]. If body 0 is near 1 and 2, and those are not near each other,
    // nearBySlot is 1, 2, 0, 0 and the starts are 0, 2, 3, 4.
    const int32_t n = std::clamp(env->bodyCount, 0, kEnvMaxBodies);
    env->nearBySlot.clear();
    for (int32_t i = 0; i < n; i++) {
        env->nearListStart[i] = int32_t(env->nearBySlot.size());
        const unsigned char* row = env->nearPairs[i];
        for (int32_t j = 0; j < n; j++) {
            if (row[j] && j != i) env->nearBySlot.push_back(int16_t(j));
        }
    }
    // The closing entry gives the last body an end, so the array needs n + 1 places.
    env->nearListStart[n] = int32_t(env->nearBySlot.size());
    int32_t rank[kEnvMaxBodies];
    // Rank n is behind every real rank, so a body missing from the height order sorts last.
    for (int32_t j = 0; j < n; j++) rank[j] = n;
    for (int32_t k = 0; k < n; k++) {
        const int32_t b = env->heightOrder[k].body;
        if (b >= 0 && b < n) rank[b] = k;
    }
    // Both lists hold the same neighbours in each row, so one set of starts serves them both.
    env->nearByHeight = env->nearBySlot;
    for (int32_t i = 0; i < n; i++) {
        std::sort(env->nearByHeight.begin() + env->nearListStart[i],
                  env->nearByHeight.begin() + env->nearListStart[i + 1],
                  [&](int16_t a, int16_t b) { return rank[a] < rank[b]; });
    }
    env->nearListsReady = 1;
}

// Chooses between three outcomes: stay or fall asleep, wake without moving, or integrate. The
// saved state at the top and the last state at the bottom are written in every case, so a body
// that does not move reports a displacement of 0.
void integrateBody(EnvPhysic* env, PropBody* b, float dt)
{
    b->savedPosition = b->position;
    b->savedVelocity = b->velocity;
    b->savedAngularVelocity = b->angularVelocity;
    b->savedOrientation = b->orientation;
    bool fast = dot(b->velocity, b->velocity) > env->restSpeedSquared;
    // A slow body still counts as fast if it spins above the threshold or holds an applied
    // impulse.
    if (!fast && (dot(b->angularVelocity, b->angularVelocity) > env->restSpinSquared ||
                  dot(b->appliedImpulse, b->appliedImpulse) > toleranceSmall))
        fast = true;
    bool integrate = false;
    if (fast) {
        // Waking takes a whole call: the motion is cleared and the body stays in place, and a
        // later call integrates it.
        if (b->resting) {
            b->force = b->torque = b->velocity = b->angularVelocity = {0.0f, 0.0f, 0.0f};
            b->predictedPosition = b->position;
            b->resting = 0;
        } else {
            integrate = true;
            // Fast motion lifts a low counter back to staticRestIterations, while a higher one set
            // by the rest pass is left alone.
            if (b->restCounter <= env->staticRestIterations) b->restCounter = env->staticRestIterations;
        }
    } else if (b->restCounter < 1) {
        b->force = b->torque = b->velocity = b->angularVelocity = {0.0f, 0.0f, 0.0f};
        b->predictedPosition = b->position;
        b->resting = 1;
    } else {
        b->resting = 0;
        b->restCounter--;
        integrate = true;
    }
    if (integrate) {
        b->resting = 0;
        // The position uses the velocity from before the update. With velocity 2, acceleration 10
        // and dt 0.1 the body moves 0.2 and leaves with velocity 3; swapping the two lines would
        // move it 0.3.
        b->position = add(b->position, scale(b->velocity, dt));
        b->velocity = add(b->velocity, scale(b->force, b->inverseMass * dt));
        b->predictedPosition = b->position;
        b->orientation = advanceOrientation(b->orientation, b->angularVelocity, dt * 0.5f);
        b->angularAcceleration = rowTimes(b->torque, b->worldInverseInertia);
        b->angularVelocity = add(b->angularVelocity, scale(b->angularAcceleration, dt));
    }
    b->lastVelocity = b->velocity;
    b->lastOrientation = b->orientation;
    b->lastAngularVelocity = b->angularVelocity;
    b->displacement = sub(b->position, b->savedPosition);
}

void stepEnvPhysic(EnvPhysic* env) { computeEnvPhysicStep(env); }

void computeEnvPhysicStep(EnvPhysic* env)
{
    if (!env) return;
    const float stepTime = env->stepTime;
    // Written as a negated comparison so that a NaN step time fails it too; isfinite then catches
    // infinity.
    if (!(stepTime > 0.0f) || !std::isfinite(stepTime)) {
        applyMatrices(env);
        return;
    }
    env->stepRunning = 1;
    env->stepEnvelope = 0.0f;
    const int32_t n = std::clamp(env->bodyCount, 0, kEnvMaxBodies);
    measureRestLengths(env);
    // Squared once here so that integrateBody can compare plain dot products without a square
    // root.
    env->restSpeedSquared = staticMinSpeed * staticMinSpeed;
    env->restSpinSquared = staticMinSpin * staticMinSpin;
    env->subIterations = envSubIterations(env);
    env->subStepTime = stepTime / float(env->subIterations);
    for (int32_t m = 0; m < env->meshCount; m++) {
        env->meshParticleContacts[m] = MeshParticleContacts{
            {100000.0f, 100000.0f, 100000.0f}, {-100000.0f, -100000.0f, -100000.0f}, 0, env->subIterations, 0};
    }
    for (int32_t i = 0; i < n; i++) std::memset(env->nearPairs[i], 0, size_t(n));
    if (env->particleCount > 0) buildParticleGrid(env);
    placeStaticMeshes(env);
    clearCollisionReports(env);
    for (int32_t i = 0; i < n; i++) {
        PropBody* b = env->bodies[i];
        if (!b) continue;
        // Looks ahead over the whole step, because the near pairs are found once and serve all
        // sub-iterations.
        b->predictedPosition = add(b->position, scale(b->velocity, stepTime));
        // Twice the distance the present force would carry the body from rest: force 10, mass 1
        // and a step of 0.1 give 0.1, where half a t squared gives 0.05.
        b->stepMargin = length(b->force) * stepTime * stepTime * b->inverseMass;
        env->nearPairs[i][i] = 1;
        b->contactCount = 0;
    }
    for (int32_t i = 0; i < n; i++) {
        const PropBody* a = env->bodies[i];
        if (!a) continue;
        for (int32_t j = i + 1; j < n; j++) {
            const PropBody* b = env->bodies[j];
            if (!b) continue;
            const float reach = a->radius + b->radius + a->stepMargin + b->stepMargin;
            const Vector3 d = sub(a->predictedPosition, b->predictedPosition);
            // A box test, axis by axis, that may take in more than the spheres do. With a reach of
            // 2.2 an offset of (2, 2, 0) counts as near although the distance is about 2.83.
            if (std::fabs(d.x) < reach && std::fabs(d.y) < reach && std::fabs(d.z) < reach)
                env->nearPairs[i][j] = env->nearPairs[j][i] = 1;
        }
    }
    // Turns an impulse into the force that gives it back over one sub-step: impulse 2 with a
    // sub-step of 0.01 becomes 200, and 200 times 0.01 is 2 again.
    const float inv = 1.0f / env->subStepTime;
    for (int32_t i = 0; i < n; i++) {
        PropBody* b = env->bodies[i];
        if (!b) continue;
        const Vector3 arm = sub(b->impulsePoint, b->position);
        const Vector3 f = scale(b->appliedImpulse, inv);
        const Vector3 t = cross(arm, f);
        if (b->accumulateImpulse) {
            b->force = add(b->force, f);
            b->torque = add(b->torque, t);
        } else if (b->scriptForceSet) {
            // A force the script gave since the last step acts in the first
            // sub-iteration, at the point the script named, in place of the one
            // the last step left; the forces phase then puts gravity back. Were it
            // replaced here, propSetForce and its kin would never move a body.
            b->torque = add(cross(arm, b->force), t);
            // Comes after the torque, which needs the script's force alone. The impulse's share is
            // already in t and would count twice if f were added first.
            b->force = add(b->force, f);
        } else {
            b->force = f;
            b->torque = t;
        }
        // Cleared so that a script force acts in one step and not in the next.
        b->scriptForceSet = 0;
    }
    if (env->particleCount > 0) particlePushToForce(env);
    for (int32_t l = 0; l < env->linkListCount; l++) prepareLinkList(env->linkLists[l]);
    // Needed before buildNearLists, which ranks the neighbours by this order and also needs the
    // finished pair table.
    orderByHeight(env);
    buildNearLists(env);
    for (int32_t it = 0; it < env->subIterations; it++) subIteration(env, it);
    env->nearListsReady = 0;
    if (env->particleCount > 0) freeParticleGrid(env);
    for (int32_t m = 0; m < env->meshCount; m++) {
        EnvMeshEntry& e = env->meshEntries[m];
        // The last sub-iteration placed a moving mesh short of its placement
        // ((n - 1) / n of the way): it ends the step where it was to go, or the
        // next step would take the short place for its new target.
        if (e.mesh && !e.heldStill) {
            e.mesh->position = e.position;
            e.mesh->rotation = e.rotation;
            updateCollisionInstance(&e);
        }
        // This target is where the next step's interpolation starts.
        e.previousPosition = e.position;
        e.previousRotation = e.rotation;
        if (e.mesh) e.mesh->modified = 0;
    }
    env->stepEnvelope = 0.0f;
    env->stepRunning = 0;
    applyMatrices(env);
}
