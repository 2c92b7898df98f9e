// Contact resolution, wake detection and position correction of the step.
#include "physics/env_collision_phase.h"

#include <algorithm>
#include <cmath>

#include "base/quaternion.h"
#include "mesh/mesh_object.h"
#include "mesh/segment_queries.h"
#include "physics/body_motion.h"
#include "physics/env_collision.h"
#include "physics/env_contacts.h"
#include "physics/env_physic.h"
#include "physics/pair_geometry.h"
#include "physics/prop_collision.h"

namespace {

using namespace pairgeom;

// Turns what one body touches into forces and then into a corrected pose. collidePropAll rebuilds
// the contact list, leaves its findings in contactScore and supportBody, and adds impulses,
// divided by the sub-step time, to force and torque. collidePropEnv reads those two fields and the
// trimmed displacement, so it has to run after collidePropAll for the same body, and it reuses the
// list as scratch space. collidePropRest stands apart from both and does no more than set
// restTouched flags. A negative surface response marks water, which gives buoyancy and damping
// instead of impulses.
constexpr int kBodyContactBit = 2;
constexpr int kStaticContactBit = 1;
constexpr float kSlowReport = 0.1f;
constexpr float kFluidScale = 0.035f;
constexpr float kBuoyancy = 4.0f;
constexpr float kFastInWater = 2.0f;
// Fraction of the displacement kept when the predicted move is too short to divide by.
constexpr float kPullBackDefault = 0.3f;
constexpr float kPullBackFloor = 0.2f;
constexpr float kPushOut = 0.05f;
constexpr float kWaterReach = 100.0f;

bool awake(const PropBody* b) { return !b->resting; }

EnvContactList* contactList(EnvPhysic* env, int32_t list)
{
    return (list >= 0 && list < kEnvContactLists) ? &env->contactLists[list] : nullptr;
}

// Removes the part of the displacement that points against n, which must have unit length. With
// displacement (1, -2, 0) and n (0, 1, 0), k is -2 and (1, 0, 0) remains. collidePropEnv later
// replays this trimmed displacement, so the body slides along the surface instead of re-entering
// it.
void dropIntoNormal(PropBody* b, Vector3 n)
{
    const float k = dot(b->displacement, n);
    if (k < 0.0f) b->displacement = sub(b->displacement, scale(n, k));
}

// r runs from the body's centre to the point of contact, and f is an impulse already divided by
// the sub-step time.
void addImpulseForce(PropBody* b, Vector3 r, Vector3 f)
{
    b->force = add(b->force, f);
    b->torque = add(b->torque, cross(r, f));
}

// The vertical axis of the body's box-tree root and the area across it: the
// root axis (through the step rotation) with the strictly largest |y|; the
// area is the product of the other two half extents and u the unit sum of
// the other two axes. Without such an axis (or a tree) the area is radius
// squared and u zero (no righting torque).
void waterCrossSection(const PropBody* b, float* area, Vector3* u)
{
    *area = b->radius * b->radius;
    *u = {0.0f, 0.0f, 0.0f};
    const BoxTreeNode* root = b->boxTree;
    if (!root) return;
    Vector3 axis[3];
    for (int k = 0; k < 3; k++) axis[k] = turn(root->axis[k], b->stepRotationMatrix);
    int best = -1;
    for (int k = 0; k < 3; k++) {
        bool largest = true;
        for (int o = 0; o < 3; o++) {
            // The comparison is strict, so a tie for the largest |y| rules out both axes: 0.7,
            // 0.7, 0.1 leaves best at -1 and the radius-squared fallback stands.
            if (o != k && !(std::fabs(axis[k].y) > std::fabs(axis[o].y))) largest = false;
        }
        if (largest) best = k;
    }
    if (best < 0) return;
    const int a1 = (best + 1) % 3, a2 = (best + 2) % 3;
    *area = root->halfExtent[a1] * root->halfExtent[a2];
    *u = unit(add(axis[a1], axis[a2]));
}

// The righting direction scaled by depth, after the body's speed.
Vector3 rightingArm(const PropBody* b, Vector3 u, float depth)
{
    const float speed = length(b->velocity);
    // The two branches meet at the threshold: at speed 2 the slow one gives 2 * 0.05 = 0.1, the
    // fixed factor of the fast one. The arm therefore grows with speed up to 2 and then stays
    // constant. With depth 1 and radius 2, speed 1 gives 0.025 and speed 5 gives 0.05.
    const float s = speed >= kFastInWater ? depth * 0.1f / b->radius : speed * 0.05f * depth / b->radius;
    // A zero radius makes the quotient infinite or NaN; dropping it keeps that out of the body's
    // torque.
    return std::isfinite(s) ? scale(u, s) : Vector3{0.0f, 0.0f, 0.0f};
}

void waterDamping(PropBody* b, float viscosity)
{
    // Viscosity 5 gives k 0.5 and a factor of 0.99525; from 10 upward the factor stays at 0.9915.
    // It is applied per water surface and call and is not scaled by the sub-step time.
    const float k = std::min(1.0f, viscosity / 10.0f);
    const float f = 0.999f - 0.0075f * k;
    b->velocity = scale(b->velocity, f);
    b->angularVelocity = scale(b->angularVelocity, f);
}

void waterPlanes(EnvPhysic* env, PropBody* b, float h)
{
    for (int32_t j = 0; j < env->planeCount; j++) {
        // Solid planes are left to the contact tests; for water the negated response serves as the
        // viscosity.
        if (!(env->planeResponse[j] < 0.0f)) continue;
        const float v = -env->planeResponse[j];
        const float s = planeDistance(&env->planes[j], &b->position);
        if (!(s > 0.0f)) continue;
        float area;
        Vector3 u;
        waterCrossSection(b, &area, &u);
        // Buoyancy stops growing once the depth reaches the radius.
        const float depth = std::min(s, b->radius);
        // Greater y is deeper, so the lift is negative. Area 2, depth 0.5 and h 0.1 give -(2 * 0.5
        // * 4) / 0.1 = -40.
        const float fy = -(area * depth * kBuoyancy) / h;
        b->force.y += fy;
        b->torque = add(b->torque, cross(rightingArm(b, u, depth), {0.0f, fy, 0.0f}));
        waterDamping(b, v);
    }
}

void waterMeshes(EnvPhysic* env, PropBody* b, float h)
{
    for (int32_t m = 0; m < env->meshCount; m++) {
        const EnvMeshEntry& entry = env->meshEntries[m];
        if (!(entry.response < 0.0f) || !entry.mesh) continue;
        MeshObject* mesh = entry.mesh;
        const float v = -entry.response;
        // The probe is a vertical segment through the body's centre, so a water surface more than
        // kWaterReach above or below it is not found.
        const Vector3 s = sub(b->position, {0.0f, kWaterReach, 0.0f});
        const Vector3 e = add(b->position, {0.0f, kWaterReach, 0.0f});
        for (int32_t f = 0; f < mesh->faceCount; f++) {
            EnvFace face;
            if (!envFaceData(mesh, f, &face)) continue;
            // Cheap reject on the face's x and z extents before the costlier segment test.
            if (std::fabs(face.centre.x - b->position.x) > face.half.x) continue;
            if (std::fabs(face.centre.z - b->position.z) > face.half.z) continue;
            if (!intersectSegmentFaceTolerant(mesh, s, e, f)) continue;
            const Vector3 hit = mesh->hitPoint;
            // A hit point equal to the segment's start is treated as no hit, and the search goes
            // on to the next face.
            if (hit.x == s.x && hit.y == s.y && hit.z == s.z) continue;
            const float above = b->position.y - hit.y;
            if (above > 0.0f) {
                const Vector3 n = mesh->hitNormal;
                // Multiplying by |n.y| turns the vertical distance into the distance from the
                // face's plane: 2 below a face with n.y 0.5 is a depth of 1.
                const float depth = std::min(above * std::fabs(n.y), b->radius);
                float area;
                Vector3 u;
                waterCrossSection(b, &area, &u);
                const Vector3 force = scale(n, area * depth / h);
                b->force = add(b->force, force);
                b->torque = add(b->torque, cross(rightingArm(b, u, depth), force));
                waterDamping(b, v);
            }
            // The first face hit settles this mesh, even when the body is above the surface and
            // gets no force.
            break;
        }
    }
}

void fluidForces(EnvPhysic* env, int32_t bi, PropBody* b, float h)
{
    for (int32_t k = 0; k < env->bodyCount; k++) {
        const int32_t oi = env->heightOrder[k].body;
        if (oi == bi || oi < 0 || oi >= env->bodyCount) continue;
        const PropBody* o = env->bodies[oi];
        if (!o || !o->fluid) continue;
        const Vector3 d = sub(o->position, b->position);
        const float l = length(d);
        // The pull acts between touching distance and fluidDistance radii: with both radii 1 and
        // fluidDistance 3, for l between 2 and 3. Its size is bodyViscosity * kFluidScale / (l *
        // h), so it weakens with distance. The lower bound also keeps coincident centres out of
        // the division.
        if (l < env->fluidDistance * b->radius && l > o->radius + b->radius)
            b->force = add(b->force, scale(d, (b->bodyViscosity / (l * h)) / l * kFluidScale));
    }
    b->force = sub(b->force, scale(b->velocity, env->fluidViscosity / h));
    // A body warmer than the environment gets a negative y force and rises; a colder one sinks.
    b->force.y += 0.1f * (env->environmentTemperature - b->temperature) / h;
}

}  // namespace

bool contactSurface(const EnvPhysic* env, const EnvContact* c, int32_t* number, float* e, float* mu)
{
    if (c->kind == kContactPlane) {
        if (c->other < 0 || c->other >= env->planeCount) return false;
        *number = c->other;
        *e = env->planeResponse[c->other];
        *mu = env->planeFriction[c->other];
        return true;
    }
    // A face contact stores the face's collision word in `other`, so its mesh entry has to be
    // looked up rather than indexed directly.
    const int32_t entry = contactMeshEntry(env, c);
    if (entry < 0) return false;
    *number = entry;
    *e = env->meshEntries[entry].response;
    *mu = env->meshEntries[entry].friction;
    return true;
}

void appendCollisionReport(EnvPhysic* env, unsigned char kind, Vector3 point, int32_t body, int32_t other, float speed)
{
    if (!env->reportCollisions) return;
    EnvCollisionReport* r = env->spareReports;
    // Recycled nodes still hold old data and links, so they are reset before use.
    if (r) {
        env->spareReports = r->next;
        *r = EnvCollisionReport{};
    } else {
        r = new EnvCollisionReport{};
    }
    r->kind = kind;
    // The sign of the speed is ignored: -0.05 gives flags 5, -3 gives 1.
    r->flags = std::fabs(speed) < kSlowReport ? 5 : 1;
    r->point = point;
    r->body = body;
    r->other = other;
    r->speed = speed;
    EnvCollisionReportList& list = env->collisionReports;
    r->previous = list.last;
    if (list.last) {
        list.last->next = r;
    } else {
        list.first = r;
    }
    list.last = r;
    list.count++;
    list.cursorIndex = -1;
}

// The nodes go to the spare list: a step reports about as much as the last.
void clearCollisionReports(EnvPhysic* env)
{
    EnvCollisionReportList& list = env->collisionReports;
    // Splices the whole chain in front of the spare list by changing one link, whatever its
    // length.
    if (list.first && list.last) {
        list.last->next = env->spareReports;
        env->spareReports = list.first;
    }
    env->collisionReports = EnvCollisionReportList{nullptr, nullptr, nullptr, 0, -1};
}

void collidePropAll(EnvPhysic* env, int32_t bi, int32_t listNumber)
{
    if (bi < 0 || bi >= env->bodyCount || !env->bodies[bi]) return;
    EnvContactList* list = contactList(env, listNumber);
    if (!list) return;
    PropBody* b = env->bodies[bi];
    const float h = env->subStepTime;
    const float tol = toleranceSmall;
    // Score and list are reset before the resting test, so a resting body ends with score 0 and
    // collidePropEnv leaves it alone.
    b->contactScore = 0.0f;
    clearEnvContactList(list);
    int score = 0;
    if (awake(b) && b->noCollision == 0) {
        bool any = false;
        // The other bodies in height order; those not near b are skipped. Both
        // tables are kept symmetric: b's row is read.
        auto visit = [&](int32_t oi) {
            if (env->linkedPairs[bi][oi]) return;
            PropBody* o = env->bodies[oi];
            if (!o || o->noCollision) return;
            if (o->linked && o->linkGroup == b->linkGroup) return;
            if (collidePropProp(env, bi, oi, 1, listNumber)) {
                any = true;
            } else {
                // A miss is stored in both directions, so the same pair is skipped when the other
                // body's turn comes. A hit is not stored: the other body must run the test itself
                // to get its own contacts.
                env->linkedPairs[oi][bi] = env->linkedPairs[bi][oi] = 1;
            }
        };
        // The entries of body bi end where those of bi + 1 start. Without ready lists, the loop
        // below filters the full height order by nearPairs.
        if (env->nearListsReady && bi < kEnvMaxBodies) {
            for (int32_t e = env->nearListStart[bi]; e < env->nearListStart[bi + 1]; e++) visit(env->nearByHeight[e]);
        } else {
            for (int32_t k = 0; k < env->bodyCount; k++) {
                const int32_t oi = env->heightOrder[k].body;
                if (oi == bi || oi < 0 || oi >= env->bodyCount || !env->nearPairs[bi][oi]) continue;
                visit(oi);
            }
        }
        if (any) {
            // Goes up by one per call, however many bodies were hit.
            b->contactCount++;
            score += kBodyContactBit;
        }
    }
    // Body contacts come first in the list, so this count splits it in two. Each group's impulses
    // are later divided by its own count.
    const int32_t nBody = list->count;
    if (b->worldCollision && awake(b)) {
        bool any = false;
        for (int32_t j = 0; j < env->planeCount; j++) {
            if (env->planeResponse[j] >= 0.0f && collidePropPlane(env, bi, j, 1, listNumber)) any = true;
        }
        for (int32_t m = 0; m < env->meshCount; m++) {
            if (env->meshEntries[m].response > 0.0f && collidePropEnvMesh(env, bi, m, 1, listNumber)) any = true;
        }
        if (any) score += kStaticContactBit;
    }
    const int32_t nStatic = list->count - nBody;
    // The score is a bit sum held in a float: 3 means both body and static contacts.
    // collidePropEnv casts it back to test the bits.
    b->contactScore = float(score);
    if (list->count > 0 && h > 0.0f) {
        b->supportBody = nullptr;
        for (EnvContact* c = list->first; c; c = c->next) {
            const Vector3 n = c->normal;
            const Vector3 r = sub(c->point, b->position);
            const Vector3 vc = add(b->velocity, cross(b->angularVelocity, r));
            // The spin change that a unit impulse along n causes; cross(w, r) dotted with n is the
            // angular share of the body's give at the contact.
            const Vector3 w = rowTimes(cross(r, n), b->worldInverseInertia);
            if (c->kind == kContactBody) {
                if (c->other < 0 || c->other >= env->bodyCount || !env->bodies[c->other]) continue;
                PropBody* o = env->bodies[c->other];
                dropIntoNormal(b, n);
                // The supporting body is one with greater y, that is, lower down. With several,
                // the last in list order wins.
                if (o->position.y > b->position.y) b->supportBody = o;
                // A body without movingFlag counts as immovable: its velocity and mass stay out of
                // the impulse.
                if (!o->movingFlag) {
                    const float vn = dot(vc, n);
                    // An approach slower than the tolerance counts as resting contact. It wipes
                    // all force and torque gathered so far, including that of earlier contacts in
                    // this loop; later contacts can add to them again.
                    if (vn > -tol && vn < 0.0f) {
                        b->force = b->torque = {0.0f, 0.0f, 0.0f};
                    } else if (vn < -tol) {
                        const Vector3 d = tiltedImpulseDirection(vc, n, vn, o->friction);
                        // The impulse that reverses the approach speed, scaled by restitution.
                        // With vn -2, restitution 0.5, inverse mass 1, d equal to n and no angular
                        // share, j is 3, which turns -2 into +1.
                        const float j =
                            -(1.0f + o->restitution) * vn / (dot(cross(w, r), n) + b->inverseMass * dot(d, n));
                        appendCollisionReport(env, 1, c->point, bi, c->other, vn);
                        // Dividing by h makes a force that integrates back to the impulse over the
                        // sub-step; dividing by nBody shares it among the contacts. An impulse of
                        // 3 with h 0.1 and two contacts adds 15 here.
                        addImpulseForce(b, r, scale(d, j / (float(nBody) * h)));
                    }
                } else {
                    if (o->linked) o->touchedByMover = 1;
                    const Vector3 ro = sub(c->point, o->position);
                    const Vector3 wo = rowTimes(cross(ro, n), o->worldInverseInertia);
                    // The other body's linear velocity comes from the shared stepVelocities table,
                    // not from its velocity field.
                    const Vector3 vrel = sub(vc, add(env->stepVelocities[c->other], cross(o->angularVelocity, ro)));
                    const float vn = dot(vrel, n);
                    if (vn < -tol) {
                        appendCollisionReport(env, 1, c->point, bi, c->other, vn);
                        const Vector3 d = tiltedImpulseDirection(vrel, n, vn, o->friction);
                        // Both bodies give way, so both inverse masses count: vn -2, restitution 0
                        // and inverse masses of 1 give j = 1 without angular shares. Only b is
                        // pushed here; the other body's reaction belongs to its own collidePropAll
                        // call.
                        const float j = -(1.0f + o->restitution) * vn /
                                        (dot(cross(wo, ro), d) + dot(cross(w, r), n) +
                                         (o->inverseMass + b->inverseMass) * dot(n, d));
                        addImpulseForce(b, r, scale(d, j / (float(nBody) * h)));
                    }
                }
            } else {
                int32_t number = -1;
                float e = 0.0f, mu = 0.0f;
                if (!contactSurface(env, c, &number, &e, &mu) || e < 0.0f) continue;
                const unsigned char kind = c->kind == kContactPlane ? 2 : 3;
                dropIntoNormal(b, n);
                const float vn = dot(vc, n);
                // Same resting rule as for bodies, except that this slow contact is also reported.
                if (vn > -tol && vn < 0.0f) {
                    b->force = b->torque = {0.0f, 0.0f, 0.0f};
                    appendCollisionReport(env, kind, c->point, bi, number, vn);
                } else if (vn < -tol) {
                    const Vector3 d = tiltedImpulseDirection(vc, n, vn, mu);
                    const float j = -(1.0f + e) * vn / (dot(cross(w, r), n) + b->inverseMass * dot(d, n));
                    appendCollisionReport(env, kind, c->point, bi, number, vn);
                    addImpulseForce(b, r, scale(d, j / (float(nStatic) * h)));
                }
            }
        }
    }
    // The fluid and water forces below divide by h.
    if (!(h > 0.0f)) return;
    if (b->fluid) {
        if (b->resting) return;
        fluidForces(env, bi, b, h);
    }
    if (awake(b)) {
        waterPlanes(env, b, h);
        waterMeshes(env, b, h);
    }
}

void collidePropRest(EnvPhysic* env, int32_t bi, int32_t listNumber)
{
    if (bi < 0 || bi >= env->bodyCount || !env->bodies[bi] || !contactList(env, listNumber)) return;
    PropBody* b = env->bodies[bi];
    // A resting body is tested against modified meshes alone, since nothing else is looked for
    // from its side; bodies that move test against it further down.
    if (b->resting) {
        for (int32_t m = 0; m < env->meshCount; m++) {
            const EnvMeshEntry& entry = env->meshEntries[m];
            if (entry.mesh && entry.mesh->modified && collidePropEnvMesh(env, bi, m, 0, listNumber) == 1)
                b->restTouched = 1;
        }
        return;
    }
    // Squared lengths are compared with squared limits, which saves the roots. An applied impulse
    // counts as movement even while both speeds are still low.
    const bool moves = dot(b->velocity, b->velocity) > env->restSpeedSquared ||
                       dot(b->angularVelocity, b->angularVelocity) > env->restSpinSquared ||
                       dot(b->appliedImpulse, b->appliedImpulse) > toleranceSmall;
    if (!moves) return;
    // The resting bodies near b, in slot order.
    auto visit = [&](int32_t oi) {
        PropBody* o = env->bodies[oi];
        if (!o || !o->resting) return;
        if (o->linked && b->linked && o->linkGroup == b->linkGroup) return;
        // The flag goes to the resting body, not to the mover, and its resting state is not
        // changed here.
        if (collidePropProp(env, bi, oi, 0, listNumber)) o->restTouched = 1;
    };
    if (env->nearListsReady && bi < kEnvMaxBodies) {
        // nearBySlot shares its start offsets with nearByHeight; only the order within a body's
        // range differs.
        for (int32_t e = env->nearListStart[bi]; e < env->nearListStart[bi + 1]; e++) visit(env->nearBySlot[e]);
    } else {
        const unsigned char* near = env->nearPairs[bi];
        for (int32_t oi = 0; oi < env->bodyCount; oi++) {
            if (oi != bi && near[oi]) visit(oi);
        }
    }
}

void collidePropEnv(EnvPhysic* env, int32_t bi, int32_t listNumber)
{
    if (bi < 0 || bi >= env->bodyCount || !env->bodies[bi]) return;
    EnvContactList* list = contactList(env, listNumber);
    if (!list) return;
    PropBody* b = env->bodies[bi];
    const float tol = toleranceSmall;
    const int score = int(b->contactScore);
    if ((score & kBodyContactBit) && awake(b) && b->supportBody) {
        const float a = length(sub(b->predictedPosition, b->savedPosition));
        const float c = length(b->displacement);
        // The share of the predicted move that survived the trimming in collidePropAll.
        const float ratio = a >= toleranceMedium ? c / a : kPullBackDefault;
        float k = std::min(ratio, 1.0f);
        if (k >= tol) {
            // Eases the ratio toward 1: 0.5 becomes 2.75 / 3.5, about 0.79, and 1 stays 1. The
            // result is at least 0.57, so the 0.2 floor below takes effect only in the stopped
            // case.
            k = (1.5f * k + 2.0f) / 3.5f;
        } else {
            // Almost none of the move is left, so the body is halted.
            b->velocity = b->angularVelocity = {0.0f, 0.0f, 0.0f};
        }
        const float f = std::max(k, kPullBackFloor);
        b->position = add(b->savedPosition, scale(b->displacement, f));
        // The turn is cut by the same fraction as the travel, so both stop at the same point of
        // the move.
        quatSlerp(&b->orientation, &b->savedOrientation, &b->lastOrientation, f);
    }
    if (score & kStaticContactBit) {
        // Moves the body along the depth-weighted sum of the normals by 5 percent of the total
        // depth: two contacts 0.2 deep with the same normal move it 0.02.
        auto pushOut = [&](bool hit) {
            if (!hit) return;
            float s = 0.0f;
            Vector3 n = {0.0f, 0.0f, 0.0f};
            for (EnvContact* c = list->first; c; c = c->next) {
                s += std::fabs(c->depth);
                n = add(n, scale(c->normal, c->depth));
            }
            if (s > tol) b->position = add(b->position, scale(unit(n), kPushOut * s));
        };
        for (int32_t j = 0; j < env->planeCount; j++) {
            if (!(env->planeResponse[j] > 0.0f)) continue;
            // Without this, pushOut would count the depths of earlier surfaces again. Each test
            // also sees the position left by the pushes before it, so the order of surfaces
            // affects the result.
            clearEnvContactList(list);
            pushOut(collidePropPlane(env, bi, j, 1, listNumber) != 0);
        }
        for (int32_t m = 0; m < env->meshCount; m++) {
            if (!(env->meshEntries[m].response > 0.0f)) continue;
            clearEnvContactList(list);
            pushOut(collidePropEnvMesh(env, bi, m, 1, listNumber) != 0);
        }
        // Hands the shared list back empty, so the last surface's contacts are not left for a
        // later reader.
        clearEnvContactList(list);
    }
}
