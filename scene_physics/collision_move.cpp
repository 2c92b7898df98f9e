// The collision-aware move of an added object.
#include "scene_physics/collision_move.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "base/quaternion.h"
#include "mesh/box_tree.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "physics/body_motion.h"
#include "physics/collision_instance.h"
#include "physics/collision_queries.h"
#include "physics/env_collision.h"
#include "physics/env_contacts.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "scene/added_deletion.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"

// Moves one added object by a displacement and lets nearby geometry stop, deflect or turn it. The
// neighbours are merged into a static mesh inside an environment that lives for one call, and a
// rigid body standing in for the object is tried at the end of the plain move. Only if it touches
// there is it put back and pushed in small steps, after which its pose is written to the object.
// The body outlives the call together with its slot number, source object and scene, and these
// four must change together. A deletion listener keeps them in line when added objects are
// renumbered.
PropBody* moveBody = nullptr;
int moveBodyObject = -1;

namespace {

// The object and scene the kept body was made for: a new object in the same
// slot gets a new body.
const MeshObject* moveBodySource = nullptr;
// Slot numbers repeat from scene to scene, so the number alone cannot tell whose body is kept.
const SceneContext* moveBodyScene = nullptr;

constexpr float kStep = 1.0f / 50.0f;
// Half of kStep, so the two must be changed together.
constexpr float kHalfStep = 0.01f;
// 50 steps of 0.02 make one time unit. Starting from rest with mass 1 and no contacts, position
// lags velocity by a step, so the push covers dep * 0.0004 * (0 + 1 + ... + 49) = 0.49 of dep.
constexpr int kSteps = 50;
constexpr float kImpulseFactor = 1.5f;
constexpr float kBoundsFactor = 1.5f;
constexpr float kMeshResponse = 0.5f;
constexpr float kMeshFriction = 0.1f;
constexpr int kMeshDepth = 9;
constexpr int kIterations = 10;
constexpr int kBuilderMargin = 1000;

Vector3 add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 scale(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(Vector3 a) { return std::sqrt(dot(a, a)); }

// A NaN or infinity would otherwise reach the velocities, which stay in the kept body for later
// calls.
bool finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// worldBox: min x, max x, min y, max y, min z, max z; bounds included.
bool boxesMeet(const float* a, const float* b)
{
    return a[0] <= b[1] && b[0] <= a[1] && a[2] <= b[3] && b[2] <= a[3] && a[4] <= b[5] && b[4] <= a[5];
}

// Keeps loops inside the added table even when the stored count is out of range.
int tableCount(int count) { return std::clamp(count, 0, kSceneAddedObjects); }

// The merged faces of the objects near the mover; null when none is near.
MeshObject* mergeNearObjects(SceneContext* scene, int a, const float* box)
{
    std::vector<MeshObject*> worlds, addeds;
    // Summed in 64 bits so that adding the builder margin cannot overflow before the result is
    // capped at 1 << 30.
    long long vertices = 0, faces = 0;
    for (int i = 0; i < std::clamp(scene->worldCount, 0, kSceneWorldObjects); i++) {
        MeshObject* o = scene->worldObjects[i];
        if (!o || o->faceCount < 1 || !boxesMeet(box, o->worldBox)) continue;
        worlds.push_back(o);
        vertices += o->vertexCount;
        faces += o->faceCount;
    }
    for (int i = 0; i < tableCount(scene->addedCount); i++) {
        MeshObject* o = scene->addedObjects[i];
        // The mover's own slot is skipped, else it would collide with itself.
        if (i == a || !o || o->faceCount < 1 || !boxesMeet(box, o->worldBox)) continue;
        addeds.push_back(o);
        vertices += o->vertexCount;
        faces += o->faceCount;
    }
    if (faces == 0) return nullptr;
    MeshBuilder builder;
    MeshBuilder_init(&builder, int(std::min<long long>(vertices + kBuilderMargin, 1 << 30)),
                     int(std::min<long long>(faces + kBuilderMargin, 1 << 30)));
    for (MeshObject* o : worlds) {
        // Rooms are seen from inside: their faces are turned for the merge and back after it.
        const bool turned = o->kind != 0;
        if (turned) inverseObjectOrientation(o);
        computeObjectWorldVertices(o);
        MeshBuilder_appendWorld(&builder, o);
        if (turned) {
            inverseObjectOrientation(o);
            // Computed again so that the object does not keep the world data of its turned state.
            computeObjectWorldVertices(o);
        }
    }
    for (MeshObject* o : addeds) {
        computeObjectWorldVertices(o);
        MeshBuilder_appendWorld(&builder, o);
    }
    // The merged mesh belongs to the caller, which deletes it after the environment.
    MeshObject* mesh = MeshBuilder_emit(&builder);
    MeshBuilder_destroy(&builder);
    computeVertexNormals(mesh, -1);
    prepareCollisionFaces(mesh);
    mesh->modified = 1;
    return mesh;
}

EnvPhysic* temporaryEnvironment(MeshObject* mesh)
{
    EnvPhysic* env = newEnvPhysic();
    clearEnvPhysic(env);
    if (mesh) addEnvMesh(env, mesh, kMeshResponse, kMeshFriction, kMeshDepth);
    setEnvIterations(env, kIterations);
    // pushStep integrates the body itself with dep as the only outside force, so this gravity has
    // no part in its motion.
    setEnvGravityValue(env, 9.81f);
    setEnvApproximation(env, environmentApproximation);
    disableEnvScaleTime(env);
    setEnvScaleTimeParam(env, 1.0f);
    setEnvCollisionFlag(env);
    setEnvStatic(env, 1);
    resetEnvBodies(env);
    return env;
}

// One of the 50 steps of the push.
void pushStep(EnvPhysic* env, PropBody* body, Vector3 dep)
{
    body->resting = 0;
    updatePropWorldData(body);
    const Vector3 p0 = body->position;
    body->savedVelocity = body->velocity;
    body->savedAngularVelocity = body->angularVelocity;
    const Quaternion q0 = body->orientation;

    // Position advances with the old velocity, and velocity with the force left by the previous
    // step. Contacts found below therefore change the velocity one step later, while the
    // correction of the position acts at once.
    body->position = add(body->position, scale(body->velocity, kStep));
    body->velocity = add(body->velocity, scale(body->force, kStep * body->inverseMass));
    body->orientation = advanceOrientation(body->orientation, body->angularVelocity, kHalfStep);
    body->angularVelocity = add(body->angularVelocity, scale(rowTimes(body->torque, body->worldInverseInertia), kStep));

    const Quaternion q1 = body->orientation;
    Vector3 d = sub(body->position, p0);
    body->torque = {0, 0, 0};
    body->force = dep;

    // The environment holds just this body and at most one mesh, so index 0 serves throughout.
    EnvContactList& contacts = env->contactLists[0];
    if (env->meshCount > 0 && collidePropEnvMesh(env, 0, 0, 1, 0) && contacts.count > 0) {
        const float k = float(contacts.count);
        for (EnvContact* c = contacts.first; c; c = c->next) {
            const Vector3 n = c->normal;
            const float dn = dot(d, n);
            // Takes out the part of the movement that goes into the surface and leaves the slide:
            // d = (1, -1, 0) against n = (0, 1, 0) gives dn = -1 and d = (1, 0, 0).
            if (dn < 0.0f) d = sub(d, scale(n, dn));
            const Vector3 r = sub(c->point, body->position);
            const float v = dot(n, add(body->velocity, cross(body->angularVelocity, r)));
            // Points already separating get no impulse; the negated test also skips a NaN speed.
            if (!(v < 0.0f)) continue;
            const float nl = length(n);
            const float denominator =
                dot(n, cross(rowTimes(cross(r, n), body->worldInverseInertia), r)) + nl * body->inverseMass;
            if (!(std::fabs(denominator) > 0.0f) || !(nl > 0.0f)) continue;
            const float j = -kImpulseFactor * v / denominator;
            // Dividing by kStep turns the impulse into a force for the next step, and k shares it
            // among the contacts. One contact with unit n in line with the centre, inverse mass 1
            // and v = -2 gives j = 3 and a force of 150, which adds 3 to the velocity and leaves 1
            // away from the surface, before dep is counted.
            const Vector3 impulse = scale(n, j / (nl * k * kStep));
            if (!finite(impulse)) continue;
            body->force = add(body->force, impulse);
            body->torque = add(body->torque, cross(r, impulse));
        }
    }
    const float moved = length(sub(body->position, p0));
    const float kept = length(d);
    // A step with almost no movement counts as unhindered, which also avoids dividing by zero.
    const float s = moved < toleranceSmall ? 1.0f : kept / moved;
    // Runs from 2 / 3.5 = 0.571 when fully blocked to 1 when free. In the slide above, s = 1 /
    // 1.414 = 0.707 and f = 0.874, so the body goes 0.874 along x and makes the same share of its
    // turn.
    const float f = (std::min(s, 1.0f) * 1.5f + 2.0f) / 3.5f;
    body->position = add(p0, scale(d, f));
    quatSlerp(&body->orientation, &q0, &q1, f);
    // Emptied so that the next step responds only to its own contacts.
    clearEnvContactList(&contacts);
}

void placeBodyAt(PropBody* body, const MeshObject* object)
{
    body->position = object->position;
    quatFromEulersDegrees(&body->orientation, object->rotation.x, object->rotation.y, object->rotation.z);
}

}  // namespace

PropBody* makeMoveBody(EnvPhysic* env, MeshObject* object)
{
    PropBody* body = new PropBody;
    PropBody_construct(body);
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
    BoxTreeCounter counter = {0, 0};
    body->boxTree = buildBoxTree(&counter, object, 0, 0);
    setPropShapeMeshFlagged(body);
    // The body gets its own copy, so preparing the collision faces is not done on the scene's
    // object.
    body->mesh = MeshObject_duplicate(object);
    prepareCollisionFaces(body->mesh);
    const float r = getObjectRadius(object);
    object->radius = r;
    // 12.566371 is 4 pi, so r = 2 gives 33.51.
    object->volume = 12.566371f * r * r * r / 3.0f;
    setPropRadius(body, r);
    setPropMass(body, 1.0f);
    setPropRestitution(body, 0.0f);
    resetPropMotion(body);
    computePropInertia(body);
    mat4Identity(&body->stepRotationMatrix);
    quatIdentity(&body->lastOrientation);
    quatIdentity(&body->savedOrientation);
    placeBodyAt(body, object);
    addPropToEnvDefault(env, body);
    return body;
}

void releaseMoveBody()
{
    deleteScenePropBody(moveBody);
    moveBody = nullptr;
    moveBodyObject = -1;
    moveBodySource = nullptr;
    moveBodyScene = nullptr;
}

void forgetMoveBodyObject(const SceneContext* scene, int a)
{
    // A body kept for slot 5 ignores the deletion of slot 7, is released with slot 5, and becomes
    // slot 4 when slot 3 goes. The source pointer still matches then, because the object itself
    // only changed slots.
    if (!moveBody || scene != moveBodyScene || moveBodyObject < a) return;
    if (moveBodyObject == a) releaseMoveBody();
    else moveBodyObject--;
}

namespace {

// Listening from start-up on: the body follows deletions wherever they come from.
const bool followsDeletions = (addAddedDeletionListener(forgetMoveBodyObject), true);

}  // namespace

int moveAddedWithCollision(SceneContext* scene, int a, Vector3 dep)
{
    MeshObject* object = sceneAddedObject(scene, a);
    if (!object || !finite(dep) || !object->vertices || object->vertexCount < 1) return 0;

    recalculateAllObjects(scene);
    // A radius of 2 gives a reach of 3, so at x = 10 the box spans 7 to 13.
    const float reach = kBoundsFactor * object->radius;
    const Vector3 p = object->position;
    float* box = object->worldBox;
    box[0] = p.x - reach, box[1] = p.x + reach;
    box[2] = p.y - reach, box[3] = p.y + reach;
    box[4] = p.z - reach, box[5] = p.z + reach;

    MeshObject* mesh = mergeNearObjects(scene, a, box);
    EnvPhysic* env = temporaryEnvironment(mesh);

    if (moveBody && a == moveBodyObject && object == moveBodySource && scene == moveBodyScene) {
        // Only the pose is taken afresh; the collision copy, radius and mass stay as they were
        // when the body was made.
        placeBodyAt(moveBody, object);
        addPropToEnvDefault(env, moveBody);
    } else {
        releaseMoveBody();
        moveBody = makeMoveBody(env, object);
        moveBodySource = object;
        moveBodyScene = scene;
    }
    moveBodyObject = a;
    PropBody* body = moveBody;

    body->force = dep;
    if (env->meshCount > 0) updateCollisionInstance(&env->meshEntries[0]);
    const Vector3 start = body->position;
    // The trial looks at the end position only, with the orientation unchanged.
    body->position = add(start, dep);
    body->resting = 0;
    updatePropWorldData(body);
    const bool touches = env->meshCount > 0 && collidePropEnvMesh(env, 0, 0, 0, 0) == 1;
    if (!touches) {
        object->position = body->position;  // the plain move; the rotation stays as it is
    } else {
        // The steps must begin from the original place, not from the trial position.
        body->position = start;
        for (int i = 0; i < kSteps; i++) pushStep(env, body, dep);
        const Matrix4 r = buildPropRotationMatrix(body);
        float x, y, z;
        mat4ToEulers(&r, &x, &y, &z);
        object->position = body->position;
        // The angles come back in radians while the object keeps degrees: 1.5708 becomes 90.
        object->rotation = {x * 180.0f / 3.1415927f, y * 180.0f / 3.1415927f, z * 180.0f / 3.1415927f};
    }
    updatePropMatrices(body);

    // The body has to leave the environment before that is destroyed, since it is kept for the
    // next call.
    removePropFromEnv(env, body);
    clearEnvPhysic(env);
    releaseEnvPhysic(env);
    destroyEnvPhysic(env);
    deleteMeshObject(mesh);
    return 1;
}
