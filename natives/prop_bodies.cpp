// The prop and impostor body natives: reading and setting the motion of the
// body addProp gave an added object (its prop, addressed by the added
// object's number) or of an impostor record's body (addressed by its number
// in the scene's impostor table), making it static, dynamic, waiting or
// pushed, its mass, restitution and fluid behaviour, and releasing every
// impostor. Each body is reached after the step of the environment that
// holds it, so no native writes a body a threaded step is moving. A number
// outside its table, or one without a body, changes nothing: reads write
// nothing and give the record's "none" value (getPropVitesseNorm -1.0,
// impostorGet zeros and 0).
//
// Also which clone lies on a line or under the mouse (its bounding sphere
// against the line), and the collision queries: answered from the records
// the environment's last step left (a missing environment, or one whose
// step left none, means nothing collided), by prop, clone or body index.
// And dropping objects onto a world object, and the nearest impact of a ray
// on the tagged objects with a tangent frame at the hit. And impostor added
// objects (white boxes standing for another added object), and breaking an
// added object that has a body into two or three pieces that fly apart.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/marker_values.h"
#include "base/matrix4.h"
#include "base/quaternion.h"
#include "base/random_table.h"
#include "engine/camera_rig.h"
#include "engine/engine_main.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/plane_cut.h"
#include "mesh/prop_body.h"
#include "mesh/segment_queries.h"
#include "natives/collision_probes.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/result_registers.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"
#include "scene_physics/env_controls.h"
#include "scene_physics/env_stepping.h"
#include "scene_physics/scene_bodies.h"

namespace {

// The scale of the depth queries' penetration threshold (setCollisionLimit)
// and the mean contact point of the last depth query that found records,
// where the breaking natives push their pieces apart.
float collisionLimit = 1.5f;
Vector3 lastCollisionPoint = {0.0f, 0.0f, 0.0f};

constexpr float kGravity = 9.81f;
constexpr float kRadiansToDegrees = 180.0f / 3.1415927f;
// Picking keeps hits whose squared distance from the eye is below these.
constexpr float kPickLimit = 100000.0f;
constexpr float kMousePickLimit = 10000000.0f;
// A record is deep when its separation is below -(factor x the limit).
constexpr float kPenetrationFactor = 3.2f;
constexpr float kNoDepth = float(kNotSet);

using objectnatives::writeMatrix;
using objectnatives::writeVector;

// The three floats of vector cell i, (0, 0, 0) for a cell without them.

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Joins the step of the environment that holds the body (the one its maker
// recorded, else every environment of the scene holding it).
void joinStepOf(const PropBody* body, int env)
{
    if (isEnvironmentNumber(env)) {
        sceneEnvironmentAfterStep(currentScene, env);
        return;
    }
    for (int e = 0; e < kSceneEnvironments; e++) {
        EnvPhysic* holder = currentScene->envPhysics[e];
        if (holder && isPropInEnv(holder, body)) sceneEnvironmentAfterStep(currentScene, e);
    }
}

// The prop of added object n after its environment's step; null when none.
PropBody* propOf(int32_t n)
{
    if (!currentScene || !isPropNumber(n) || !currentScene->props[n]) return nullptr;
    PropBody* body = currentScene->props[n];
    joinStepOf(body, isAddedObjectNumber(n) ? currentScene->addedPropNumber[n] : -1);
    return body;
}

// Impostor record n, null when none.
CloneSlot* impostorRecord(int32_t n)
{
    if (!currentScene || !isAddedObjectNumber(n)) return nullptr;
    return currentScene->impostorBodies[n];
}

// The body of impostor n after the step of the environments holding it.
PropBody* impostorOf(int32_t n)
{
    CloneSlot* record = impostorRecord(n);
    if (!record || !record->body) return nullptr;
    joinStepOf(record->body, -1);
    return record->body;
}

// ---- prop reads ----

int32_t getPropPosition(ScriptVariable* p)
{
    if (const PropBody* b = propOf(p[0].intValue)) writeVector(p, 1, b->position);
    return 0;
}

int32_t getPropVitesse(ScriptVariable* p)
{
    if (const PropBody* b = propOf(p[0].intValue)) writeVector(p, 1, b->velocity);
    return 0;
}

float getPropVitesseNorm(ScriptVariable* p)
{
    const PropBody* b = propOf(p[0].intValue);
    if (!b) return -1.0f;
    return vec3Length(&b->velocity);
}

int32_t getPropOmega(ScriptVariable* p)
{
    if (const PropBody* b = propOf(p[0].intValue)) writeVector(p, 1, b->angularVelocity);
    return 0;
}

int32_t getPropForce(ScriptVariable* p)
{
    if (const PropBody* b = propOf(p[0].intValue)) writeVector(p, 1, b->force);
    return 0;
}

int32_t getPropMatrix(ScriptVariable* p)
{
    if (const PropBody* b = propOf(p[0].intValue)) writeMatrix(p, 1, buildPropMatrix(b));
    return 0;
}

int32_t getPropMatrixOrientation(ScriptVariable* p)
{
    if (const PropBody* b = propOf(p[0].intValue)) writeMatrix(p, 1, buildPropRotationMatrix(b));
    return 0;
}

int32_t getPropOrientation(ScriptVariable* p)
{
    if (const PropBody* b = propOf(p[0].intValue)) {
        const Matrix4 r = buildPropRotationMatrix(b);
        Vector3 e;
        mat4ToEulers(&r, &e.x, &e.y, &e.z);
        writeVector(p, 1, {e.x * kRadiansToDegrees, e.y * kRadiansToDegrees, e.z * kRadiansToDegrees});
    }
    return 0;
}

int32_t propGet(ScriptVariable* p)
{
    const PropBody* b = propOf(p[0].intValue);
    if (!b) return 0;
    Vector3 position, rotation;
    const int resting = bodyPose(b, &position, &rotation);
    writeVector(p, 1, position);
    writeVector(p, 2, rotation);
    return resting;
}

float propGetMass(ScriptVariable* p)
{
    const PropBody* b = propOf(p[0].intValue);
    return b ? b->mass : 0.0f;
}

int32_t testStaticProp(ScriptVariable* p)
{
    const PropBody* b = propOf(p[0].intValue);
    return b && b->resting ? 1 : 0;
}

int32_t testStaticClone(ScriptVariable* p)
{
    PropBody* b = cloneBody(currentScene, p[0].intValue);
    if (!b) return 0;
    joinStepOf(b, -1);
    return b->resting ? 1 : 0;
}

// ---- prop writes ----

int32_t setPropPosition(ScriptVariable* p)
{
    const Vector3 v = objectnatives::vectorArg(p, 1);
    PropBody* b = propOf(p[0].intValue);
    if (b && finite(v)) b->position = v;
    return 0;
}

int32_t setPropVitesse(ScriptVariable* p)
{
    const Vector3 v = objectnatives::vectorArg(p, 1);
    PropBody* b = propOf(p[0].intValue);
    if (b && finite(v)) b->velocity = v;
    return 0;
}

int32_t setPropAngularVelocity(ScriptVariable* p)
{
    const Vector3 v = objectnatives::vectorArg(p, 1);
    PropBody* b = propOf(p[0].intValue);
    if (b && finite(v)) b->angularVelocity = v;
    return 0;
}

int32_t setPropOrientation(ScriptVariable* p)
{
    const Vector3 e = objectnatives::vectorArg(p, 1);
    PropBody* b = propOf(p[0].intValue);
    if (b && finite(e)) quatFromEulersDegrees(&b->orientation, e.x, e.y, e.z);
    return 0;
}

int32_t propDynamic(ScriptVariable* p)
{
    bodyDynamic(propOf(p[0].intValue));
    return 0;
}

int32_t propDynamicNoGravity(ScriptVariable* p)
{
    bodyDynamicNoGravity(propOf(p[0].intValue));
    return 0;
}

// Dynamic, but the body keeps moving for `static` steps before it may rest.
int32_t propDynamicWait(ScriptVariable* p)
{
    PropBody* b = propOf(p[0].intValue);
    if (!b) return 0;
    bodyDynamic(b);
    b->restCounter = p[1].intValue;
    return 0;
}

int32_t propDynamicPush(ScriptVariable* p)
{
    bodyDynamicPush(propOf(p[0].intValue), {p[1].floatValue, p[2].floatValue, p[3].floatValue});
    return 0;
}

int32_t propSetForce(ScriptVariable* p)
{
    bodySetForce(propOf(p[0].intValue), {p[1].floatValue, p[2].floatValue, p[3].floatValue});
    return 0;
}

// mass x force acting at position + point.
int32_t setPropForce(ScriptVariable* p)
{
    const Vector3 point = objectnatives::vectorArg(p, 1);
    const Vector3 force = objectnatives::vectorArg(p, 2);
    PropBody* b = propOf(p[0].intValue);
    if (!b || !finite(point) || !finite(force)) return 0;
    bodySetForce(b, force);
    b->impulsePoint = {b->position.x + point.x, b->position.y + point.y, b->position.z + point.z};
    return 0;
}

int32_t propStatique(ScriptVariable* p)
{
    bodyStatique(propOf(p[0].intValue));
    return 0;
}

int32_t propSetMass(ScriptVariable* p)
{
    bodySetMass(propOf(p[0].intValue), p[1].floatValue);
    return 0;
}

int32_t propSetRestitution(ScriptVariable* p)
{
    bodySetRestitution(propOf(p[0].intValue), p[1].floatValue);
    return 0;
}

int32_t propFluid(ScriptVariable* p)
{
    PropBody* b = propOf(p[0].intValue);
    if (!b) return 0;
    b->fluid = 1;
    b->bodyViscosity = p[1].floatValue;
    b->temperature = p[2].floatValue;
    return 0;
}

// The second argument switches collisions: 1 on, anything else off.
int32_t propColliding(ScriptVariable* p)
{
    if (PropBody* b = propOf(p[0].intValue)) b->noCollision = p[1].intValue == 1 ? 0 : 1;
    return 0;
}

int32_t setAddedLinkCollision(ScriptVariable* p)
{
    if (PropBody* b = propOf(p[0].intValue)) b->linkCollision = p[1].intValue == 1 ? 1 : 0;
    return 0;
}

// ---- impostors ----

int32_t impostorGet(ScriptVariable* p)
{
    Vector3 position = {0.0f, 0.0f, 0.0f}, rotation = {0.0f, 0.0f, 0.0f};
    const int resting = bodyPose(impostorOf(p[0].intValue), &position, &rotation);
    writeVector(p, 1, position);
    writeVector(p, 2, rotation);
    return resting;
}

int32_t impostorGetVelocity(ScriptVariable* p)
{
    if (const PropBody* b = impostorOf(p[0].intValue)) writeVector(p, 1, b->velocity);
    return 0;
}

int32_t impostorGetOmega(ScriptVariable* p)
{
    if (const PropBody* b = impostorOf(p[0].intValue)) writeVector(p, 1, b->angularVelocity);
    return 0;
}

int32_t impostorSetVelocity(ScriptVariable* p)
{
    bodySetVelocity(impostorOf(p[0].intValue), objectnatives::vectorArg(p, 1));
    return 0;
}

int32_t impostorSetOmega(ScriptVariable* p)
{
    bodySetOmega(impostorOf(p[0].intValue), objectnatives::vectorArg(p, 1));
    return 0;
}

// Gravity's force with the force point one unit above the body, awake.
int32_t impostorDynamic(ScriptVariable* p)
{
    PropBody* b = impostorOf(p[0].intValue);
    if (!b) return 0;
    b->force = {0.0f, kGravity * b->mass, 0.0f};
    b->impulsePoint = {b->position.x, b->position.y + 1.0f, b->position.z};
    b->resting = 0;
    b->restCounter = staticRest;
    return 0;
}

int32_t impostorDynamicNoGravity(ScriptVariable* p)
{
    PropBody* b = impostorOf(p[0].intValue);
    if (!b) return 0;
    b->resting = 0;
    b->restCounter = staticRest;
    return 0;
}

int32_t impostorStatique(ScriptVariable* p)
{
    bodyStatique(impostorOf(p[0].intValue));
    return 0;
}

// The body's state as one line, cut to the string's capacity.
int32_t impostorGetInfos(ScriptVariable* p)
{
    const PropBody* b = impostorOf(p[0].intValue);
    if (!b) return 0;
    char text[512];
    std::snprintf(
        text, sizeof text, "pos: %3.3f %3.3f %3.3f v: %3.3f %3.3f %3.3f w: %3.3f %3.3f %3.3f / %d / m: %3.3f -> %s",
        b->position.x, b->position.y, b->position.z, b->velocity.x, b->velocity.y, b->velocity.z, b->angularVelocity.x,
        b->angularVelocity.y, b->angularVelocity.z, b->restCounter, b->mass, b->resting ? "STATIC" : "MOVING");
    nativeWriteCellText(nativeRunningFunction(), &p[1], text);
    return 0;
}

// Releases every impostor record and its body. Each environment of the
// scene that holds the body lets it go first (after its step), so none
// keeps a released body.
int32_t impostorsClean(ScriptVariable*)
{
    if (!currentScene) return 0;
    std::vector<EnvPhysic*> holders;
    for (int e = 0; e < kSceneEnvironments; e++)
        if (currentScene->envPhysics[e])
            if (EnvPhysic* env = sceneEnvironmentAfterStep(currentScene, e)) holders.push_back(env);
    for (CloneSlot*& record : currentScene->impostorBodies) {
        if (!record) continue;
        if (PropBody* body = record->body) {
            for (EnvPhysic* env : holders)
                while (isPropInEnv(env, body) && removePropFromEnv(env, body)) {
                }
            deleteScenePropBody(body);
        }
        delete record;
        record = nullptr;
    }
    return 0;
}

// The added object whose geometry add shares, -1 when it has its own.
int32_t isAddedImpostor(ScriptVariable* p)
{
    const MeshObject* o = currentScene ? sceneAddedObject(currentScene, p[0].intValue) : nullptr;
    if (!o || o->sourceIndex < 0) return -1;
    return o->sourceIndex;
}

// The added object whose geometry n shares, else n itself.
int32_t addedImpostor(ScriptVariable* p)
{
    const int32_t n = p[0].intValue;
    const MeshObject* o = currentScene ? sceneAddedObject(currentScene, n) : nullptr;
    return o && o->sourceIndex >= 0 ? o->sourceIndex : n;
}

// ---- clone picking ----

// The source object of a clone: the world table for kinds 0 and 1, the added
// table for 2 and 3; null for an empty or vanished source.
const MeshObject* pickSource(const CloneSlot* c)
{
    if (!c || c->object < 0) return nullptr;
    return c->sourceKind >= 2 ? objectnatives::addedObjectAt(c->object) : objectnatives::worldObjectAt(c->object);
}

float sourceRadius(const MeshObject* o) { return o->radius >= 0.0f ? o->radius : getObjectRadius(o); }

// Whether the infinite line through a and b meets the sphere (c, r): the
// segment's ends play no part, so a sphere behind a still counts.
bool lineMeetsSphere(const Vector3& a, const Vector3& b, const Vector3& c, float r)
{
    const Vector3 d = objectnatives::vecSub(b, a), f = objectnatives::vecSub(a, c);
    const float k = 2.0f * vec3Dot(&d, &f);
    return k * k - 4.0f * vec3Dot(&d, &d) * (vec3Dot(&f, &f) - r * r) >= 0.0f;
}

// The mouse ray: from the eye 100 units towards the world point under the
// mouse; false before the engine has a screen.
bool mouseRay(Vector3* a, Vector3* b)
{
    RenderDevice* device = cameraDevice();
    if (!currentScene || !device || screenSize.width <= 0 || screenSize.height <= 0) return false;
    Vector3 q;
    unprojectScreenPoint(device, &q, float(mouseX), float(mouseY), screenSize.width, screenSize.height);
    *a = currentScene->cameraEye;
    Vector3 dir = objectnatives::vecSub(q, *a);
    vec3Normalize(&dir);
    *b = objectnatives::vecAdd(*a, objectnatives::vecScale(dir, 100.0f));
    return true;
}

bool clonePicked(const CloneSlot* c, const Vector3& a, const Vector3& b)
{
    const MeshObject* source = pickSource(c);
    return source && lineMeetsSphere(a, b, c->position, sourceRadius(source));
}

// The hit clone nearest to the eye whose squared distance is strictly below
// `limit`; the lowest number among equal distances; -1 when none.
int32_t nearestPickedClone(const Vector3& a, const Vector3& b, float limit)
{
    if (!currentScene) return -1;
    const int count = std::min(currentScene->NBClones, kSceneClones);
    const Vector3 eye = currentScene->cameraEye;
    float best = limit;
    int32_t found = -1;
    for (int i = 0; i < count; i++) {
        const CloneSlot* c = &currentScene->clones[i];
        if (!clonePicked(c, a, b)) continue;
        const float d2 = objectnatives::vecDistanceSquared(c->position, eye);
        if (d2 < best) {
            best = d2;
            found = i;
        }
    }
    return found;
}

int32_t isClonePicked(ScriptVariable* p)
{
    const CloneSlot* c = currentScene ? sceneClone(currentScene, p[0].intValue) : nullptr;
    Vector3 a, b;
    if (!c || !mouseRay(&a, &b)) return 0;
    return clonePicked(c, a, b) ? 1 : 0;
}

int32_t witchClonePicked(ScriptVariable* p)
{
    Vector3 a, b;
    if (!objectnatives::readVector(p, 0, &a) || !objectnatives::readVector(p, 1, &b)) return -1;
    return nearestPickedClone(a, b, kPickLimit);
}

int32_t witchClonePickedMouse(ScriptVariable*)
{
    Vector3 a, b;
    if (!mouseRay(&a, &b)) return -1;
    return nearestPickedClone(a, b, kMousePickLimit);
}

// ---- collision records of the last step ----

constexpr unsigned char kBodyBody = 1;
bool againstStatic(const EnvCollisionReport* r) { return r->kind == 2 || r->kind == 3; }

// The environment of slot n after its step, null when it is missing or its
// last step left no record.
const EnvPhysic* reportsOf(int32_t n)
{
    const EnvPhysic* env = currentScene ? sceneEnvironmentAfterStep(currentScene, n) : nullptr;
    return env && env->collisionReports.first ? env : nullptr;
}

// The body's first slot in the environment's body array, -1 when absent.
int32_t bodyIndexIn(const EnvPhysic* env, const PropBody* body)
{
    if (!body) return -1;
    const int32_t count = std::min(env->bodyCount, int32_t(kEnvBodySlots));
    for (int32_t i = 0; i < count; i++)
        if (env->bodies[i] == body) return i;
    return -1;
}

int32_t propIndex(const EnvPhysic* env, int32_t add)
{
    return isPropNumber(add) ? bodyIndexIn(env, currentScene->props[add]) : -1;
}
int32_t cloneIndex(const EnvPhysic* env, int32_t clone) { return bodyIndexIn(env, cloneBody(currentScene, clone)); }

// Walks the records: the count of those `match` takes and the sum of their
// contact points and of their separations' absolute values.
template <class Match>
int32_t matchReports(const EnvPhysic* env, Match match, Vector3* pointSum = nullptr, float* depthSum = nullptr)
{
    int32_t n = 0;
    Vector3 sum = {0.0f, 0.0f, 0.0f};
    float depth = 0.0f;
    for (const EnvCollisionReport* r = env->collisionReports.first; r; r = r->next) {
        if (!match(r)) continue;
        n++;
        sum = objectnatives::vecAdd(sum, r->point);
        depth += std::fabs(r->speed);
    }
    if (pointSum) *pointSum = sum;
    if (depthSum) *depthSum = depth;
    return n;
}

bool joins(const EnvCollisionReport* r, int32_t a, int32_t b)
{
    return r->kind == kBodyBody && ((r->body == a && r->other == b) || (r->body == b && r->other == a));
}
bool involves(const EnvCollisionReport* r, int32_t a)
{
    return r->kind == kBodyBody && (r->body == a || r->other == a);
}
bool touchesStatic(const EnvCollisionReport* r, int32_t a) { return againstStatic(r) && r->body == a; }
bool deep(const EnvCollisionReport* r) { return r->speed < -(kPenetrationFactor * collisionLimit); }

int32_t testPair(int32_t n, int32_t a, int32_t b, bool clones)
{
    const EnvPhysic* env = reportsOf(n);
    if (!env) return 0;
    const int32_t ia = clones ? cloneIndex(env, a) : propIndex(env, a);
    const int32_t ib = clones ? cloneIndex(env, b) : propIndex(env, b);
    if (ia < 0 || ib < 0) return 0;
    return matchReports(env, [&](const EnvCollisionReport* r) { return joins(r, ia, ib); }) > 0 ? 1 : 0;
}

int32_t testOne(int32_t n, int32_t a, bool clones, bool statics)
{
    const EnvPhysic* env = reportsOf(n);
    if (!env) return 0;
    const int32_t ia = clones ? cloneIndex(env, a) : propIndex(env, a);
    if (ia < 0) return 0;
    return matchReports(
               env, [&](const EnvCollisionReport* r) { return statics ? touchesStatic(r, ia) : involves(r, ia); }) > 0
               ? 1
               : 0;
}

// The mean contact point of the matching records into vector cell `cell`:
// 0 / 0 in each component (not a number) when none matches.
template <class Match>
int32_t writeMeanPoint(ScriptVariable* p, int cell, const EnvPhysic* env, Match match)
{
    Vector3 sum;
    const float n = float(matchReports(env, match, &sum));
    writeVector(p, cell, {sum.x / n, sum.y / n, sum.z / n});
    return 0;
}

int32_t testCollisionPropProp(ScriptVariable* p)
{
    return testPair(p[0].intValue, p[1].intValue, p[2].intValue, false);
}
int32_t testCollisionCloneClone(ScriptVariable* p)
{
    return testPair(p[0].intValue, p[1].intValue, p[2].intValue, true);
}
int32_t testCollisionPropObjs(ScriptVariable* p) { return testOne(p[0].intValue, p[1].intValue, false, false); }
int32_t testCollisionCloneObjs(ScriptVariable* p) { return testOne(p[0].intValue, p[1].intValue, true, false); }
int32_t testCollisionPropEnv(ScriptVariable* p) { return testOne(p[0].intValue, p[1].intValue, false, true); }
int32_t testCollisionCloneEnv(ScriptVariable* p) { return testOne(p[0].intValue, p[1].intValue, true, true); }

// a and b are body indices.
int32_t getCollisionPropProp(ScriptVariable* p)
{
    const EnvPhysic* env = reportsOf(p[0].intValue);
    if (!env) return 0;
    const int32_t a = p[1].intValue, b = p[2].intValue;
    return writeMeanPoint(p, 3, env, [&](const EnvCollisionReport* r) { return joins(r, a, b); });
}

int32_t getCollisionCloneClone(ScriptVariable* p)
{
    const EnvPhysic* env = reportsOf(p[0].intValue);
    if (!env) return 0;
    const int32_t a = cloneIndex(env, p[1].intValue), b = cloneIndex(env, p[2].intValue);
    return writeMeanPoint(p, 3, env, [&](const EnvCollisionReport* r) { return a >= 0 && b >= 0 && joins(r, a, b); });
}

int32_t getCollisionPropObjs(ScriptVariable* p)
{
    const EnvPhysic* env = reportsOf(p[0].intValue);
    if (!env) return 0;
    const int32_t a = p[1].intValue;
    return writeMeanPoint(p, 2, env, [&](const EnvCollisionReport* r) { return involves(r, a); });
}

int32_t getCollisionCloneObjs(ScriptVariable* p)
{
    const EnvPhysic* env = reportsOf(p[0].intValue);
    if (!env) return 0;
    const int32_t a = cloneIndex(env, p[1].intValue);
    return writeMeanPoint(p, 2, env, [&](const EnvCollisionReport* r) { return a >= 0 && involves(r, a); });
}

int32_t getCollisionPropEnv(ScriptVariable* p)
{
    const EnvPhysic* env = reportsOf(p[0].intValue);
    if (!env) return 0;
    const int32_t a = p[1].intValue;
    return writeMeanPoint(p, 2, env, [&](const EnvCollisionReport* r) { return touchesStatic(r, a); });
}

int32_t getCollisionCloneEnv(ScriptVariable* p)
{
    const EnvPhysic* env = reportsOf(p[0].intValue);
    if (!env) return 0;
    const int32_t a = cloneIndex(env, p[1].intValue);
    return writeMeanPoint(p, 2, env, [&](const EnvCollisionReport* r) { return a >= 0 && touchesStatic(r, a); });
}

int32_t testCollisionEnv(ScriptVariable* p)
{
    const EnvPhysic* env = reportsOf(p[0].intValue);
    if (!env) return 0;
    return matchReports(env, [](const EnvCollisionReport* r) { return deep(r) && againstStatic(r); }) > 0 ? 1 : 0;
}

int32_t testCollisionObjs(ScriptVariable* p)
{
    const EnvPhysic* env = reportsOf(p[0].intValue);
    if (!env) return 0;
    return matchReports(env, [](const EnvCollisionReport* r) { return deep(r) && r->kind == kBodyBody; }) > 0 ? 1 : 0;
}

// The mean depth of body index wo's deep records of the kinds `kinds` takes
// (wo as the record's body); their mean contact point becomes the last
// collision point. -666.0 with the point unchanged when none.
template <class Kinds>
float depthOf(ScriptVariable* p, Kinds kinds)
{
    const EnvPhysic* env = reportsOf(p[0].intValue);
    if (!env) return kNoDepth;
    const int32_t wo = p[1].intValue;
    Vector3 sum;
    float depth = 0.0f;
    const int32_t n = matchReports(
        env, [&](const EnvCollisionReport* r) { return deep(r) && r->body == wo && kinds(r); }, &sum, &depth);
    if (n == 0) return kNoDepth;
    lastCollisionPoint = objectnatives::vecScale(sum, 1.0f / float(n));
    return depth / float(n);
}

float testCollisionWo(ScriptVariable* p)
{
    return depthOf(p, [](const EnvCollisionReport*) { return true; });
}
float testCollisionEnvWo(ScriptVariable* p) { return depthOf(p, againstStatic); }
float testCollisionObjsWo(ScriptVariable* p)
{
    return depthOf(p, [](const EnvCollisionReport* r) { return r->kind == kBodyBody; });
}

// The added object whose prop is the body, -1 for a body no added object owns.
int32_t ownerOf(const PropBody* body)
{
    if (!body) return -1;
    for (int32_t add = 0; add < kSceneProps; add++)
        if (currentScene->props[add] == body) return add;
    return -1;
}

// Wakes the props of the bodies that touched body index n in the last step.
int32_t propDynamicCollidingObjs(ScriptVariable* p)
{
    EnvPhysic* env = currentScene ? sceneEnvironmentAfterStep(currentScene, p[0].intValue) : nullptr;
    if (!env || !env->collisionReports.first) return 1;
    const int32_t n = p[1].intValue;
    const int32_t count = std::min(env->bodyCount, int32_t(kEnvBodySlots));
    std::vector<unsigned char> marked(size_t(count), 0);
    for (const EnvCollisionReport* r = env->collisionReports.first; r; r = r->next) {
        if (r->kind != kBodyBody || (r->body != n && r->other != n)) continue;
        for (int32_t i : {r->body, r->other})
            if (i >= 0 && i < count) marked[size_t(i)] = 1;
    }
    for (int32_t i = 0; i < count; i++) {
        if (!marked[size_t(i)] || i == n || ownerOf(env->bodies[i]) < 0) continue;
        bodyDynamic(env->bodies[i]);
    }
    return 1;
}

int32_t setCollisionLimit(ScriptVariable* p)
{
    collisionLimit = p[0].floatValue;
    return 0;
}

// ---- placement and impact ----

// Drops `object` vertically onto world object wo: the segment from dist
// above its position to dist below (y grows downwards) against wo's faces
// in order; on a hit the object's lowest point (its largest local y) is
// put at the hit's height. 1 when placed.
int32_t placeOn(int32_t wo, MeshObject* object, float dist)
{
    MeshObject* target = objectnatives::worldObjectAt(wo);
    if (!target || !object || !objectnatives::hasArrays(target)) return 0;
    const Vector3 at = object->position;
    const Vector3 a = {at.x, at.y - dist, at.z}, b = {at.x, at.y + dist, at.z};
    if (!intersectSegmentObject(target, a, b, a)) return 0;
    object->position.y = target->hitPoint.y - getObjectMaxLocalY(object);
    return 1;
}

int32_t placeAddedOn(ScriptVariable* p)
{
    return placeOn(p[0].intValue, objectnatives::addedObjectAt(p[1].intValue), p[2].floatValue);
}

int32_t placeObjectOn(ScriptVariable* p)
{
    return placeOn(p[0].intValue, objectnatives::worldObjectAt(p[1].intValue), p[2].floatValue);
}

constexpr float kImpactReach = 1000.0f;

// The nearest impact so far of a ray from `from`: squared distance and hit.
struct Impact {
    Vector3 from;
    float best;
    bool hit;
    void offer(const MeshObject* tested, int face, int added, int world)
    {
        const float d2 = objectnatives::vecDistanceSquared(tested->hitPoint, from);
        if (!(d2 < best)) return;
        best = d2;
        hit = true;
        collisionnatives::recordHit(tested, face, added, world);
    }
};

// The faces of t in their own place whose texture takes part in tests and
// whose world normal faces the ray (or, with `away`, faces away from it).
void impactFaces(MeshObject* t, int added, int world, bool away, const Vector3& a, const Vector3& b, const Vector3& dir,
                 Impact& impact)
{
    for (int f = 0; f < t->faceCount; f++) {
        const MeshFace& face = t->faces[f];
        if (!collisionnatives::textureTested(currentScene, face)) continue;
        const float k = vec3Dot(&face.worldNormal, &dir);
        if (away ? !(k > 0.0f) : !(k < 0.0f)) continue;
        if (intersectSegmentFace(t, a, b, f)) impact.offer(t, f, added, world);
    }
}

// An added object sharing source's geometry: the shared vertices placed by
// the object's world matrix, each face's normal turned by its rotation.
void impactSharedFaces(const MeshObject* object, MeshObject* source, int added, const Vector3& a, const Vector3& b,
                       const Vector3& dir, Impact& impact)
{
    for (int i = 0; i < source->vertexCount; i++)
        source->vertices[i].pos2 = objectnatives::placePoint(source->vertices[i].pos, object->worldMatrix);
    MeshVertex* c[3];
    for (int f = 0; f < source->faceCount; f++) {
        const MeshFace& face = source->faces[f];
        if (!collisionnatives::faceCorners(source, f, c) || !collisionnatives::textureTested(currentScene, face))
            continue;
        const Vector3 normal = objectnatives::placePoint(face.normal, object->normalMatrix);
        if (!(vec3Dot(&normal, &dir) < 0.0f)) continue;
        if (intersectSegmentFaceWithNormal(source, a, b, f, normal)) impact.offer(source, f, added, -1);
    }
}

// The nearest impact within 1,000 along dir on the tagged world and added
// objects; imp, T and B come from the intersection registers, which a miss
// leaves as the last hit set them.
int32_t calcImpact(ScriptVariable* p)
{
    Vector3 from, dir;
    if (!currentScene || !objectnatives::readVector(p, 0, &from) || !objectnatives::readVector(p, 1, &dir)) return 0;
    const Vector3 to = objectnatives::vecAdd(from, objectnatives::vecScale(dir, kImpactReach));
    Impact impact = {from, kImpactReach * kImpactReach, false};
    for (int i = 0; i < objectnatives::worldCountOf(); i++) {
        MeshObject* t = objectnatives::worldObjectAt(i);
        if (currentScene->tagWorld[i] != 0 && objectnatives::hasArrays(t))
            impactFaces(t, -1, i, t->kind != 0, from, to, dir, impact);
    }
    for (int j = 0; j < objectnatives::addedCountOf(); j++) {
        MeshObject* q = objectnatives::addedObjectAt(j);
        if (!q || currentScene->tagAdded[j] == 0) continue;
        MeshObject* source =
            q->sourceIndex >= 0 && q->sourceIndex != j ? objectnatives::addedObjectAt(q->sourceIndex) : nullptr;
        if (source && objectnatives::hasArrays(source)) impactSharedFaces(q, source, j, from, to, dir, impact);
        else if (objectnatives::hasArrays(q)) impactFaces(q, j, -1, false, from, to, dir, impact);
    }
    const Vector3 n = nativeResults.intersectionNormal;
    Vector3 t, b;
    vec3Base(&t, &n, 0);
    vec3Base(&b, &n, 1);
    writeVector(p, 2, nativeResults.intersectionPoint);
    writeVector(p, 3, t);
    writeVector(p, 4, b);
    return impact.hit ? 1 : 0;
}

// ---- impostors of added objects and breaking into pieces ----

constexpr int kWhiteTexture = 1023;
constexpr float kImpostorBoxSize = 0.5f;

// The prop tag every piece of a break gets (destroyAddedSetType; the value
// of FULLMESH at start).
int32_t destroyPieceTag = 6;

// Recalculates the added objects from index on (bounds, containers,
// lights), with the scene's own lights in the device while it is not the
// main scene.
void recalculateAddedFrom(SceneContext* scene, int index)
{
    const bool secondary = scene != &mainScene;
    if (secondary) applySceneLights(scene);
    recalculateAddedObjects(scene, index);
    if (secondary) restoreDeviceLights();
}

// Appends object to the added table, visible, not animated, with prop tag
// `tag`; its number (the object is the table's from then on).
int appendPiece(SceneContext* scene, MeshObject* object, int tag)
{
    const int k = appendSceneAddedObject(scene, object);
    if (k < 0) return -1;
    scene->addedVisible[k] = 1;
    scene->addedAnimated[k] = 0;
    scene->package.addedTags[k] = uint8_t(tag & 0xFF);
    scene->addedImpostorIndex[k] = -1;
    return k;
}

// A white 0.5 box named "TAG" standing for added object add at pos and rot;
// its number, -1 when add is no added object or the table is full.
int32_t impostorAdded(ScriptVariable* p)
{
    SceneContext* scene = currentScene;
    Vector3 pos = {0.0f, 0.0f, 0.0f}, rot = {0.0f, 0.0f, 0.0f};
    objectnatives::readVector(p, 1, &pos);
    objectnatives::readVector(p, 2, &rot);
    const int add = p[0].intValue;
    if (!scene || !objectnatives::addedObjectAt(add) || objectnatives::addedCountOf() >= kSceneAddedObjects) return -1;
    MeshObject* box = newMeshObject();
    buildBoxMesh(box, kImpostorBoxSize, kImpostorBoxSize, kImpostorBoxSize);
    for (int f = 0; f < box->faceCount; f++) box->faces[f].texture = kWhiteTexture;
    std::snprintf(box->name, sizeof box->name, "%s", "TAG");
    box->sceneId = scene->sceneId;
    box->position = pos;
    box->rotation = rot;
    const int k = appendPiece(scene, box, 0);
    if (k < 0) {
        deleteMeshObject(box);
        return -1;
    }
    scene->addedImpostorIndex[k] = add;
    recalculateAddedFrom(scene, k);
    return k;
}

Vector3 normalised(Vector3 v)
{
    vec3Normalize(&v);
    return v;
}

// The cut normal: three table randoms bent towards the body's velocity.
Vector3 cutNormal(const PropBody* body)
{
    const int32_t r1 = nextTableRandom(), r2 = nextTableRandom(), r3 = nextTableRandom();
    const Vector3 v = normalised({float(r3 % 100), float(r2 % 100), float(r1 % 100)});
    const Vector3 w = normalised(body->velocity);
    Vector3 t;
    vec3Base(&t, &w, 0);
    return normalised(objectnatives::vecAdd(v, t));
}

// -v turned about the y axis by 20 to 89 degrees (the next table random).
Vector3 secondCutNormal(const Vector3& v)
{
    const float a = float(nextTableRandom() % 70 + 20) * 3.1415927f / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    return {-(v.x * c + v.z * s), -v.y, -(-v.x * s + v.z * c)};
}

// Both halves of object cut by the plane of normal v through its origin;
// false (nothing kept) when either is missing.
bool cutInTwo(const MeshObject* object, const Vector3& v, MeshObject** first, MeshObject** second)
{
    *first = *second = nullptr;
    splitObjectByPlane(object, object->position, v, 1.0f, first, second);
    if (*first && *second) return true;
    deleteMeshObject(*first);
    deleteMeshObject(*second);
    *first = *second = nullptr;
    return false;
}

// The body of piece k takes the parent's motion, awake, with force f acting
// at the last collision point.
void startPiece(SceneContext* scene, int k, const PropBody* parent, const Vector3& f)
{
    PropBody* b = isPropNumber(k) ? scene->props[k] : nullptr;
    if (!b) return;
    b->restCounter = staticRest;
    b->velocity = parent->velocity;
    b->angularVelocity = parent->angularVelocity;
    b->resting = 0;
    b->force = f;
    b->impulsePoint = lastCollisionPoint;
}

float massOf(SceneContext* scene, int k)
{
    const PropBody* b = isPropNumber(k) ? scene->props[k] : nullptr;
    return b ? b->mass : 0.0f;
}

// Breaks added object n, whose body environment env holds, into two or
// three pieces that fly apart. -1 with nothing changed when the object has
// no body, the environment does not hold it, the table has no room for the
// pieces or a cut gives a missing piece.
int32_t breakAdded(int env, int n, int pieces)
{
    SceneContext* scene = currentScene;
    MeshObject* object = objectnatives::addedObjectAt(n);
    if (!scene || !object || !isPropNumber(n) || !scene->props[n]) return -1;
    PropBody* body = scene->props[n];
    EnvPhysic* e = sceneEnvironmentAfterStep(scene, env);
    if (!e || !isPropInEnv(e, body)) return -1;
    if (objectnatives::addedCountOf() + pieces > kSceneAddedObjects) return -1;
    // The transform as the last placement left it.
    const Matrix4& m = object->worldMatrix;
    object->position = {m.m[12], m.m[13], m.m[14]};
    mat4ToEulers(&m, &object->rotation.x, &object->rotation.y, &object->rotation.z);
    object->rotation = objectnatives::vecScale(object->rotation, kRadiansToDegrees);
    const Vector3 v = cutNormal(body);
    const MeshObject* target = object;
    const int source = scene->addedImpostorIndex[n];
    if (source != n && objectnatives::addedObjectAt(source)) {
        MeshObject* shown = objectnatives::addedObjectAt(source);
        shown->position = object->position;
        shown->rotation = object->rotation;
        target = shown;
    }
    MeshObject *first, *second;
    if (!cutInTwo(target, v, &first, &second)) return -1;
    MeshObject *t = nullptr, *u = nullptr;
    Vector3 v2 = v;
    if (pieces == 3) {
        v2 = secondCutNormal(v);
        if (!cutInTwo(second, v2, &t, &u)) {
            deleteMeshObject(first);
            deleteMeshObject(second);
            return -1;
        }
        deleteMeshObject(second);
        second = nullptr;
    }
    scene->addedVisible[n] = 0;
    while (removePropFromEnv(e, body)) {
    }
    object->options = 0;
    MeshObject* ordered[3] = {second, first, nullptr};
    if (pieces == 3) {
        ordered[0] = first;
        ordered[1] = t;
        ordered[2] = u;
    }
    const int k = scene->addedCount;
    for (int i = 0; i < pieces; i++) {
        ordered[i]->sceneId = scene->sceneId;
        appendPiece(scene, ordered[i], destroyPieceTag);
    }
    recalculateAddedFrom(scene, k);
    for (int i = 0; i < pieces; i++) addPropFromAdded(scene, env, k + i);
    if (pieces == 2) {
        startPiece(scene, k, body, objectnatives::vecScale(v, massOf(scene, k + 1)));
        startPiece(scene, k + 1, body, objectnatives::vecScale(v, -massOf(scene, k)));
    } else {
        startPiece(scene, k, body, {0.0f, 0.0f, 0.0f});
        startPiece(scene, k + 1, body, objectnatives::vecScale(v2, massOf(scene, k + 1)));
        startPiece(scene, k + 2, body, objectnatives::vecScale(v2, -massOf(scene, k)));
    }
    return 0;
}

int32_t destroyAdded(ScriptVariable* p) { return breakAdded(p[0].intValue, p[1].intValue, 2); }
int32_t destroyAdded3Parts(ScriptVariable* p) { return breakAdded(p[0].intValue, p[1].intValue, 3); }

int32_t destroyAddedSetType(ScriptVariable* p)
{
    destroyPieceTag = p[0].intValue;
    return 0;
}

const NativeBody kPropBodyBodies[] = {
    {"int getPropPosition(int n,vector position)", getPropPosition, nullptr, nullptr},
    {"int getPropVitesse(int n,vector vitesse)", getPropVitesse, nullptr, nullptr},
    {"int getPropVelocity(int n,vector velocity)", getPropVitesse, nullptr, nullptr},
    {"float getPropVitesseNorm(int n)", nullptr, getPropVitesseNorm, nullptr},
    {"int getPropOmega(int n,vector omega)", getPropOmega, nullptr, nullptr},
    {"int getPropAngularVelocity(int n,vector angular)", getPropOmega, nullptr, nullptr},
    {"int getPropForce(int n,vector vitesse)", getPropForce, nullptr, nullptr},
    {"int getPropMatrix(int n,matrix m)", getPropMatrix, nullptr, nullptr},
    {"int getPropMatrixOrientation(int n,matrix mo)", getPropMatrixOrientation, nullptr, nullptr},
    {"int getPropOrientation(int n,vector eulers)", getPropOrientation, nullptr, nullptr},
    {"int propGet(int n,vector p,vector r)", propGet, nullptr, nullptr},
    {"float propGetMass(int n)", nullptr, propGetMass, nullptr},
    {"int setPropPosition(int n,vector position)", setPropPosition, nullptr, nullptr},
    {"int setPropVitesse(int n,vector vitesse)", setPropVitesse, nullptr, nullptr},
    {"int setPropVelocity(int n,vector velocity)", setPropVitesse, nullptr, nullptr},
    {"int setPropAngularVelocity(int n,vector eulers)", setPropAngularVelocity, nullptr, nullptr},
    {"int setPropOrientation(int n,vector eulers)", setPropOrientation, nullptr, nullptr},
    {"int propDynamic(int n)", propDynamic, nullptr, nullptr},
    {"int propDynamicNoGravity(int n)", propDynamicNoGravity, nullptr, nullptr},
    {"int propDynamicWait(int n,int static)", propDynamicWait, nullptr, nullptr},
    {"int propDynamicPush(int n,float x,float y,float z)", propDynamicPush, nullptr, nullptr},
    {"int propSetForce(int n,float fx,float fy,float fz)", propSetForce, nullptr, nullptr},
    {"int setPropForce(int n,vector point,vector force)", setPropForce, nullptr, nullptr},
    {"int propStatique(int n)", propStatique, nullptr, nullptr},
    {"int propSetMass(int n,float m)", propSetMass, nullptr, nullptr},
    {"int propSetRestitution(int n,float r)", propSetRestitution, nullptr, nullptr},
    {"int propFluid(int n,float visco,float temp)", propFluid, nullptr, nullptr},
    {"int propColliding(int n,int env)", propColliding, nullptr, nullptr},
    {"int setAddedLinkCollision(int add,int tag)", setAddedLinkCollision, nullptr, nullptr},
    {"int testStaticProp(int n)", testStaticProp, nullptr, nullptr},
    {"int testStaticClone(int n)", testStaticClone, nullptr, nullptr},
    {"int impostorGet(int n,vector p,vector r)", impostorGet, nullptr, nullptr},
    {"int impostorGetVelocity(int imp,vector v)", impostorGetVelocity, nullptr, nullptr},
    {"int impostorGetOmega(int imp,vector v)", impostorGetOmega, nullptr, nullptr},
    {"int impostorSetVelocity(int imp,vector v)", impostorSetVelocity, nullptr, nullptr},
    {"int impostorSetOmega(int imp,vector v)", impostorSetOmega, nullptr, nullptr},
    {"int impostorDynamic(int n)", impostorDynamic, nullptr, nullptr},
    {"int impostorDynamicNoGravity(int n)", impostorDynamicNoGravity, nullptr, nullptr},
    {"int impostorStatique(int n)", impostorStatique, nullptr, nullptr},
    {"int impostorGetInfos(int imp,char * _str)", impostorGetInfos, nullptr, nullptr},
    {"int impostorsClean()", impostorsClean, nullptr, nullptr},
    {"int isAddedImpostor(int add)", isAddedImpostor, nullptr, nullptr},
    {"int addedImpostor(int n)", addedImpostor, nullptr, nullptr},
    {"int isClonePicked(int clone)", isClonePicked, nullptr, nullptr},
    {"int witchClonePicked(vector A,vector B)", witchClonePicked, nullptr, nullptr},
    {"int witchClonePickedMouse()", witchClonePickedMouse, nullptr, nullptr},
    {"int testCollisionPropProp(int n,int a,int b)", testCollisionPropProp, nullptr, nullptr},
    {"int testCollisionCloneClone(int n,int a,int b)", testCollisionCloneClone, nullptr, nullptr},
    {"int testCollisionPropObjs(int n,int a)", testCollisionPropObjs, nullptr, nullptr},
    {"int testCollisionCloneObjs(int n,int a)", testCollisionCloneObjs, nullptr, nullptr},
    {"int testCollisionPropEnv(int n,int a)", testCollisionPropEnv, nullptr, nullptr},
    {"int testCollisionCloneEnv(int n,int a)", testCollisionCloneEnv, nullptr, nullptr},
    {"int getCollisionPropProp(int n,int a,int b,vector p)", getCollisionPropProp, nullptr, nullptr},
    {"int getCollisionCloneClone(int n,int a,int b,vector p)", getCollisionCloneClone, nullptr, nullptr},
    {"int getCollisionPropObjs(int n,int a,vector p)", getCollisionPropObjs, nullptr, nullptr},
    {"int getCollisionCloneObjs(int n,int a,vector p)", getCollisionCloneObjs, nullptr, nullptr},
    {"int getCollisionPropEnv(int n,int a,vector p)", getCollisionPropEnv, nullptr, nullptr},
    {"int getCollisionCloneEnv(int n,int a,vector p)", getCollisionCloneEnv, nullptr, nullptr},
    {"int testCollisionEnv(int env)", testCollisionEnv, nullptr, nullptr},
    {"int testCollisionObjs(int env)", testCollisionObjs, nullptr, nullptr},
    {"float testCollisionWo(int env,int wo)", nullptr, testCollisionWo, nullptr},
    {"float testCollisionEnvWo(int env,int wo)", nullptr, testCollisionEnvWo, nullptr},
    {"float testCollisionObjsWo(int env,int wo)", nullptr, testCollisionObjsWo, nullptr},
    {"int propDynamicCollidingObjs(int env,int n)", propDynamicCollidingObjs, nullptr, nullptr},
    {"int setCollisionLimit(float f)", setCollisionLimit, nullptr, nullptr},
    {"int placeAddedOn(int wo,int object,float dist)", placeAddedOn, nullptr, nullptr},
    {"int placeObjectOn(int wo,int object,float dist)", placeObjectOn, nullptr, nullptr},
    {"int calcImpact(vector p,vector dir,vector imp,vector T,vector B)", calcImpact, nullptr, nullptr},
    {"int calcIntersection(vector p,vector dir,vector imp,vector T,vector B)", calcImpact, nullptr, nullptr},
    {"int impostorAdded(int add,vector pos,vector rot)", impostorAdded, nullptr, nullptr},
    {"int destroyAdded(int add,int n)", destroyAdded, nullptr, nullptr},
    {"int destroyAdded3Parts(int add,int n)", destroyAdded3Parts, nullptr, nullptr},
    {"int destroyAddedSetType(int typ)", destroyAddedSetType, nullptr, nullptr},
};

}  // namespace

const NativeFamily propBodyNativeFamily = {"natives/prop_bodies.cpp", kPropBodyBodies,
                                           static_cast<int>(sizeof(kPropBodyBodies) / sizeof(kPropBodyBodies[0]))};
