// Bodies taken out, clone bodies driven, static copies moved.
#include "scene_physics/env_controls.h"

#include <cmath>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"

namespace {

// Removes bodies from an environment, steers the motion of clone bodies and moves the static
// meshes used for collision. The removal calls fetch the environment after its step, let takeOut
// read the body's last pose, and write that pose back to the object or clone so it stays where
// physics left it. The body calls write the motion fields and ignore a null body; the clone calls
// look up a clone's body and forward to them. The moving calls change a mesh, its copy or both,
// and some mark it with kMovedCopy for the next step.
constexpr float kRadiansToDegrees = 180.0f / 3.1415927f;
constexpr float kGravity = 9.81f;
// The kind of a static copy that moved and is placed again by the next step.
constexpr int32_t kMovedCopy = 1;

EnvPhysic* idleEnvironment(SceneContext* scene, int env) { return sceneEnvironmentAfterStep(scene, env); }

// The body's pose as a position and Euler angles in degrees.
void poseOf(const PropBody* body, Vector3* p, Vector3* r)
{
    const Matrix4 m = buildPropMatrix(body);
    *p = {m.m[12], m.m[13], m.m[14]};
    mat4ToEulers(&m, &r->x, &r->y, &r->z);
    *r = {r->x * kRadiansToDegrees, r->y * kRadiansToDegrees, r->z * kRadiansToDegrees};
}

// Takes the body out of env; false when env does not hold it.
bool takeOut(EnvPhysic* env, PropBody* body, Vector3* p, Vector3* r)
{
    if (!body || !isPropInEnv(env, body)) return false;
    // The pose is read while the body is still in the environment. The loop goes on until no entry
    // is left, so a body listed twice is gone completely.
    poseOf(body, p, r);
    while (removePropFromEnv(env, body)) {
    }
    return true;
}

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Clears the rest flag and also resets the counter; the velocity and omega setters clear only the
// flag.
void wake(PropBody* body)
{
    body->resting = 0;
    body->restCounter = staticRest;
}

// The collision copy a body record of a copy slot holds, null when none.
MeshObject* copyIn(PropBody* const* slots, int n, bool valid)
{
    if (!valid || !slots[n]) return nullptr;
    return slots[n]->mesh;
}

MeshObject* worldCopy(SceneContext* scene, int wo)
{
    return copyIn(scene->worldEnvBodies, wo, isWorldObjectNumber(wo));
}
MeshObject* addedCopy(const SceneContext* scene, int add)
{
    return copyIn(scene->addedEnvBodies, add, isAddedObjectNumber(add));
}

MeshObject* ownMesh(SceneContext* scene, int env)
{
    return scene && isEnvironmentNumber(env) ? scene->envWorldMeshes[env] : nullptr;
}

// An object and its copy moved (the copy takes the rest of its placement
// from the object); the slot follows `owner`.
int moveWithCopy(SceneContext* scene, int env, MeshObject* object, MeshObject* copy, int owner, const Vector3* p,
                 const Vector3* r)
{
    if (!object || !isEnvironmentNumber(env)) return 0;
    // A null p or r leaves that part of the object alone, yet the copy still takes both from the
    // object, which also brings an older copy up to date.
    if (p) object->position = *p;
    if (r) object->rotation = *r;
    if (copy) {
        copy->position = object->position;
        copy->rotation = object->rotation;
        copy->kind = kMovedCopy;
    }
    scene->envOwners[env] = owner;
    return 0;
}

}  // namespace

int delProp(SceneContext* scene, int env, int n)
{
    EnvPhysic* e = idleEnvironment(scene, env);
    if (!e || !isPropNumber(n)) return 0;
    Vector3 p, r;
    if (!takeOut(e, scene->props[n], &p, &r)) return 0;
    MeshObject* object = sceneAddedObject(scene, n);
    // The body is already out of the environment here, so an object with options 0 loses it but
    // keeps its old pose. The body is not deleted, unlike in delPropClone.
    if (!object || object->options == 0) return 0;
    object->position = p;
    object->rotation = r;
    object->options = 0;
    return 0;
}

int delPropClone(SceneContext* scene, int env, int n)
{
    EnvPhysic* e = idleEnvironment(scene, env);
    CloneSlot* clone = scene ? sceneClone(scene, n) : nullptr;
    if (!e || !clone) return 0;
    Vector3 p, r;
    if (!takeOut(e, clone->body, &p, &r)) return 0;
    clone->position = p;
    clone->rotation = r;
    deleteScenePropBody(clone->body);
    // With the pointer null, cloneBody returns null, and later clone calls on this number do
    // nothing until a new body is set.
    clone->body = nullptr;
    return 0;
}

int delPropImpostor(SceneContext* scene, int wo, int n)
{
    EnvPhysic* e = idleEnvironment(scene, wo);
    if (!e || !isAddedObjectNumber(n) || !scene->impostorBodies[n]) return 0;
    CloneSlot* record = scene->impostorBodies[n];
    Vector3 p, r;
    if (!takeOut(e, record->body, &p, &r)) return 0;
    record->position = p;
    record->rotation = r;
    deleteScenePropBody(record->body);
    // Only the body goes; the record stays in its slot with the last pose, and a second call ends
    // in takeOut on the null body.
    record->body = nullptr;
    return 0;
}

PropBody* cloneBody(SceneContext* scene, int n)
{
    CloneSlot* clone = scene ? sceneClone(scene, n) : nullptr;
    return clone ? clone->body : nullptr;
}

void bodyDynamicNoGravity(PropBody* b)
{
    if (!b) return;
    wake(b);
    b->velocity = b->angularVelocity = {0.0f, 0.0f, 0.0f};
}

void bodyDynamic(PropBody* b)
{
    if (!b) return;
    // Weight along +y: a mass of 2 gets 19.62. Applied at the body's position, it has no lever arm
    // about that point.
    b->force = {0.0f, b->mass * kGravity, 0.0f};
    b->impulsePoint = b->position;
    b->velocity = b->angularVelocity = {0.0f, 0.0f, 0.0f};
    wake(b);
}

void bodyDynamicPush(PropBody* b, Vector3 push)
{
    if (!b || !finite(push)) return;
    // The push is counted in multiples of the body's weight: with mass 3, a push of (0, -2, 0)
    // gives a force of -58.86 along y.
    const float k = b->mass * kGravity;
    b->force = {push.x * k, push.y * k, push.z * k};
    b->scriptForceSet = 1;
    const float len = std::sqrt(push.x * push.x + push.y * push.y + push.z * push.z);
    const Vector3 u = len > 0.0f ? Vector3{push.x / len, push.y / len, push.z / len} : Vector3{0.0f, 0.0f, 0.0f};
    // The point lies one radius behind the position, against the push: for radius 0.5 and a push
    // along -y it is at y + 0.5, so the force still runs through the position. A zero push leaves
    // it at the position.
    b->impulsePoint = {b->position.x - u.x * b->radius, b->position.y - u.y * b->radius,
                       b->position.z - u.z * b->radius};
    wake(b);
}

void bodySetForce(PropBody* b, Vector3 force)
{
    if (!b || !finite(force)) return;
    // Scaled by the mass only, so the argument acts as an acceleration: mass 3 and force 2 give 6,
    // without the 9.81 used by bodyDynamicPush.
    b->force = {b->mass * force.x, b->mass * force.y, b->mass * force.z};
    b->scriptForceSet = 1;
    b->impulsePoint = b->position;
    wake(b);
}

void bodySetVelocity(PropBody* b, Vector3 v)
{
    if (!b || !finite(v)) return;
    b->resting = 0;
    b->velocity = v;
}

void bodySetOmega(PropBody* b, Vector3 w)
{
    if (!b || !finite(w)) return;
    b->resting = 0;
    b->angularVelocity = w;
}

void bodyStatique(PropBody* b)
{
    if (!b) return;
    // The body stays in the environment, at rest; its force is kept, and a later setter can clear
    // the flag again.
    b->resting = 1;
    b->velocity = b->angularVelocity = {0.0f, 0.0f, 0.0f};
}

void bodySetMass(PropBody* b, float m)
{
    // A refused mass changes nothing more. An accepted one puts restitution back to the default,
    // so a value for bodySetRestitution has to be set after the mass.
    if (!b || !setPropMass(b, m * volumeMassFactor)) return;
    setPropRestitution(b, defaultRestitution);
    resetPropMotion(b);
    computePropInertia(b);
}

void bodySetRestitution(PropBody* b, float r)
{
    if (!b || !std::isfinite(r)) return;
    setPropRestitution(b, r);
    resetPropMotion(b);
    computePropInertia(b);
}

int bodyPose(const PropBody* b, Vector3* p, Vector3* r)
{
    if (!b) return 0;
    Vector3 position, rotation;
    poseOf(b, &position, &rotation);
    // Either pointer may be null. With no body both targets stay unwritten, and the result 0 also
    // stands for a body in motion.
    if (p) *p = position;
    if (r) *r = rotation;
    return b->resting ? 1 : 0;
}

int cloneDynamicNoGravity(SceneContext* scene, int n)
{
    bodyDynamicNoGravity(cloneBody(scene, n));
    return 0;
}

int cloneDynamic(SceneContext* scene, int n)
{
    bodyDynamic(cloneBody(scene, n));
    return 0;
}

int cloneDynamicPush(SceneContext* scene, int n, Vector3 push)
{
    bodyDynamicPush(cloneBody(scene, n), push);
    return 0;
}

int cloneSetForce(SceneContext* scene, int n, Vector3 force)
{
    bodySetForce(cloneBody(scene, n), force);
    return 0;
}

int cloneSetVelocity(SceneContext* scene, int n, Vector3 v)
{
    bodySetVelocity(cloneBody(scene, n), v);
    return 0;
}

int cloneSetOmega(SceneContext* scene, int n, Vector3 w)
{
    bodySetOmega(cloneBody(scene, n), w);
    return 0;
}

int cloneStatique(SceneContext* scene, int n)
{
    bodyStatique(cloneBody(scene, n));
    return 0;
}

int cloneSetMass(SceneContext* scene, int n, float m)
{
    bodySetMass(cloneBody(scene, n), m);
    return 0;
}

int cloneSetRestitution(SceneContext* scene, int n, float r)
{
    bodySetRestitution(cloneBody(scene, n), r);
    return 0;
}

float cloneGetMass(SceneContext* scene, int n)
{
    const PropBody* b = cloneBody(scene, n);
    return b ? b->mass : 0.0f;
}

int propCloneGet(SceneContext* scene, int n, Vector3* p, Vector3* r) { return bodyPose(cloneBody(scene, n), p, r); }

int setEnvPosition(SceneContext* scene, int env, Vector3 p)
{
    // Moves the environment's own mesh only; unlike the world and added object calls, it leaves
    // the slot's owner as it is.
    if (MeshObject* mesh = ownMesh(scene, env)) {
        mesh->position = p;
        mesh->kind = kMovedCopy;
    }
    return 0;
}

int setEnvRotation(SceneContext* scene, int env, Vector3 r)
{
    if (MeshObject* mesh = ownMesh(scene, env)) {
        mesh->rotation = r;
        mesh->kind = kMovedCopy;
    }
    return 0;
}

int setEnvTransformationWO(SceneContext* scene, int env, int wo)
{
    MeshObject* mesh = ownMesh(scene, env);
    const MeshObject* object = sceneWorldObject(scene, wo);
    if (!object || !isEnvironmentNumber(env)) return 0;
    if (mesh) {
        mesh->position = object->position;
        mesh->rotation = object->rotation;
        mesh->kind = kMovedCopy;
    }
    scene->envOwners[env] = wo;
    return 0;
}

int setEnvWOPosition(SceneContext* scene, int env, int wo, Vector3 p)
{
    return moveWithCopy(scene, env, sceneWorldObject(scene, wo), scene ? worldCopy(scene, wo) : nullptr, wo, &p,
                        nullptr);
}

int setEnvWORotation(SceneContext* scene, int env, int wo, Vector3 r)
{
    return moveWithCopy(scene, env, sceneWorldObject(scene, wo), scene ? worldCopy(scene, wo) : nullptr, wo, nullptr,
                        &r);
}

int setEnvAddPosition(SceneContext* scene, int env, int add, Vector3 p)
{
    // kFollowedByAdded goes in as the owner instead of a number, so the slot does not tell which
    // added object it follows.
    return moveWithCopy(scene, env, sceneAddedObject(scene, add), scene ? addedCopy(scene, add) : nullptr,
                        kFollowedByAdded, &p, nullptr);
}

int setEnvAddRotation(SceneContext* scene, int env, int add, Vector3 r)
{
    return moveWithCopy(scene, env, sceneAddedObject(scene, add), scene ? addedCopy(scene, add) : nullptr,
                        kFollowedByAdded, nullptr, &r);
}

int setPositionRotationAddedEnvPhysic(SceneContext* scene, int add, Vector3 p, Vector3 r)
{
    // Writes the copy alone: the added object stays where it is, and kind is not set to
    // kMovedCopy.
    if (MeshObject* copy = scene ? addedCopy(scene, add) : nullptr) {
        copy->position = p;
        copy->rotation = r;
    }
    return 0;
}

int setKeysAddedEnvPhysic(SceneContext* scene, int add, int key1, int key2, float t)
{
    if (MeshObject* copy = scene ? addedCopy(scene, add) : nullptr) {
        copy->keyFrom = key1;
        copy->keyTo = key2;
        copy->keyBlend = t;
    }
    return 0;
}

int getAddedIndexCollisionMesh(const SceneContext* scene, int add)
{
    const MeshObject* copy = scene ? addedCopy(scene, add) : nullptr;
    return copy ? copy->envIndex : 0;
}

int updateVoxelObjectPhysic(SceneContext* scene)
{
    const MeshObject* source = scene ? scene->voxelObject : nullptr;
    MeshObject* copy = scene ? scene->voxelEnvCopy : nullptr;
    // Vertices are copied one to one, so the counts must match; a copy that is the source itself
    // needs no work.
    if (!source || !copy || copy == source || source->vertexCount != copy->vertexCount || !source->vertices ||
        !copy->vertices)
        return 0;
    for (int v = 0; v < source->vertexCount; v++) {
        copy->vertices[v].pos = source->vertices[v].pos;
        copy->vertices[v].normal = source->vertices[v].normal;
    }
    // Faces beyond the copy's own count have nowhere to go.
    const int faces = source->faceCount < copy->faceCount ? source->faceCount : copy->faceCount;
    // The smaller count rules: 120 source faces update all 100 of a smaller copy, and 100 source
    // faces leave the last 20 of a 120-face copy as they were.
    for (int f = 0; f < faces && source->faces && copy->faces; f++) {
        copy->faces[f].normal = source->faces[f].normal;
        copy->faces[f].size = source->faces[f].size;
        copy->faces[f].cornerUV[0] = source->faces[f].cornerUV[0];
        copy->faces[f].cornerUV[1] = source->faces[f].cornerUV[1];
        copy->faces[f].cornerUV[2] = source->faces[f].cornerUV[2];
    }
    return 0;
}

int setAddedEnvMapping(SceneContext* scene, int add)
{
    MeshObject* object = sceneAddedObject(scene, add);
    if (!object) return 0;
    // Clears one bit and keeps the others, so a kind of 7 becomes 3.
    object->kind &= ~4;
    object->bump = 1;
    return 0;
}
