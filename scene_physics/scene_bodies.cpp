// Rigid bodies from added objects, clones and impostor records.
#include "scene_physics/scene_bodies.h"

#include <cmath>

#include "base/matrix4.h"
#include "base/quaternion.h"
#include "mesh/box_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/object_store.h"
#include "mesh/prop_body.h"
#include "physics/collision_instance.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "scene/scene_context.h"
#include "scene/scene_switches.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"

namespace {

constexpr float kNoLocalY = -100000.0f;
// A clone slot's source kind for a clone of an added object.
constexpr uint8_t kCloneOfAdded = 2;

// How a body's shape is set, and whether it gets a collision mesh and a
// sphere grid.
struct ShapeChoice {
    void (*set)(PropBody*);  // null: the kind stays 0
    bool meshWork;
};

ShapeChoice shapeForTag(int tag)
{
    switch (tag) {
    case 0: return {setPropShapeTree, false};
    case 1:
    case 2:
    case 3:
    case 5: return {setPropShapeMesh, true};
    case 4: return {setPropShapeSphere, false};
    case 6: return {setPropShapeMeshFlagged, true};
    default: return {nullptr, true};
    }
}

ShapeChoice shapeForFlag(int flag)
{
    switch (flag) {
    case 0: return {setPropShapeTree, false};
    case 1: return {setPropShapeSphere, false};
    case 2: return {setPropShapeMesh, true};
    case 3: return {setPropShapeMeshFlagged, true};
    default: return {nullptr, false};
    }
}

// The object's level-of-detail copy while the physics takes them, else the
// object.
MeshObject* withDetail(MeshObject* object)
{
    return physicsLevelOfDetail && object && object->lod ? object->lod : object;
}

MeshObject* navigationObject(const SceneContext* scene, int n)
{
    const int nav = findAddedByNavName(scene, "NAVADD%d", n);
    return nav >= 0 ? sceneAddedObject(scene, nav) : nullptr;
}

// The added object that q duplicates, or -1.
int duplicateSourceOf(const SceneContext* scene, const MeshObject* q, int n)
{
    const int s = q->sourceIndex;
    return s >= 0 && s != n && sceneAddedObject(scene, s) ? s : -1;
}

// The mesh an added object's body is made from.
MeshObject* addedBodySource(const SceneContext* scene, int n)
{
    MeshObject* q = sceneAddedObject(scene, n);
    if (MeshObject* nav = navigationObject(scene, n)) return nav;
    const int s = duplicateSourceOf(scene, q, n);
    if (s >= 0) {
        if (MeshObject* nav = navigationObject(scene, s)) return nav;
        return withDetail(sceneAddedObject(scene, s));
    }
    return withDetail(q);
}

// The mesh of a clone's or impostor's body: no navigation objects.
MeshObject* cloneBodySource(const SceneContext* scene, int q)
{
    MeshObject* object = sceneAddedObject(scene, q);
    if (!object) return nullptr;
    const int s = duplicateSourceOf(scene, object, q);
    return withDetail(s >= 0 ? sceneAddedObject(scene, s) : object);
}

// Where a body is built from and placed.
struct BodyRecipe {
    MeshObject* treeMesh;    // the box tree is built over it
    bool ownsTreeMesh;       // a copy made for the body
    MeshObject* meshSource;  // duplicated for the collision mesh (null: the tree mesh itself becomes it)
    ShapeChoice shape;
    Vector3 position;
    Vector3 rotation;  // degrees
    int32_t restCountdown;
};

// The environment of slot env once no step of it runs; null without one.
EnvPhysic* environmentAfterStep(SceneContext* scene, int env) { return sceneEnvironmentAfterStep(scene, env); }

// Every environment of the scene but `keep` that holds the body lets it go
// (after its step), so that it moves in one environment only.
void leaveOtherEnvironments(SceneContext* scene, const EnvPhysic* keep, PropBody* body)
{
    for (int slot = 0; slot < kSceneEnvironments; slot++) {
        EnvPhysic* other = scene->envPhysics[slot];
        if (!other || other == keep || !isPropInEnv(other, body)) continue;
        joinEnvStep(other);
        waitEnvStep(other);
        while (removePropFromEnv(other, body)) {
        }
    }
}

// Frees what the body owns; the record stays.
void releaseBodyParts(PropBody* body)
{
    PropBody_destroy(body);  // box tree, multi-part record, grid, tree mesh
    deleteMeshObject(body->mesh);
    body->mesh = nullptr;
}

// The common recipe. *slot is the body pointer of the object, clone or
// record; env is idle.
int buildBody(SceneContext* scene, EnvPhysic* env, PropBody** slot, const BodyRecipe& recipe)
{
    PropBody* body = *slot;
    const bool wasIn = body && isPropInEnv(env, body);
    int32_t index = -1;
    if (wasIn) {
        for (int32_t i = 0; i < env->bodyCount && i < kEnvBodySlots; i++)
            if (env->bodies[i] == body) {
                index = i;
                break;
            }
    }
    if (body) {
        leaveOtherEnvironments(scene, env, body);
        releaseBodyParts(body);
    } else {
        body = new PropBody;
        *slot = body;
    }
    PropBody_construct(body);
    if (wasIn) body->bodyIndex = index;

    // The box tree over every face of the tree mesh.
    MeshObject* tree = recipe.treeMesh;
    for (int f = 0; f < tree->faceCount; f++) tree->faces[f].tag = 0;
    BoxTreeCounter counter = {0, 0};
    body->boxTree = buildBoxTree(&counter, tree, 0, 0);

    if (recipe.shape.set) recipe.shape.set(body);
    MeshObject* collision = nullptr;
    if (recipe.shape.meshWork) {
        collision = recipe.meshSource ? MeshObject_duplicate(recipe.meshSource) : tree;
        prepareCollisionFaces(collision);
        body->mesh = collision;
        const int cells = propSphereGridCells(collision->faceCount);
        if (cells > 0) body->sphereGrid = buildPropSphereGrid(collision, cells);
    }
    if (recipe.ownsTreeMesh && collision != tree) body->treeMesh = tree;

    MeshObject* measured = collision ? collision : tree;
    const float radius = getObjectRadius(measured);
    const float volume = getBoxVolume(measured);
    measured->radius = radius;
    measured->volume = volume;
    setPropRadius(body, radius);
    body->supportBody = nullptr;
    setPropMass(body, std::sqrt(volume) * massMultiplier * volumeMassFactor);
    setPropRestitution(body, defaultRestitution);
    resetPropMotion(body);
    computePropInertia(body);

    body->position = recipe.position;
    mat4MulEulersDegrees(&body->shapeMatrix, 0.0f, 0.0f, 0.0f);
    const Vector3 zero = {0.0f, 0.0f, 0.0f};
    body->velocity = body->angularVelocity = body->force = body->torque = zero;
    body->predictedPosition = body->savedPosition = body->displacement = zero;
    body->appliedImpulse = body->impulsePoint = body->savedVelocity = body->savedAngularVelocity = zero;
    quatIdentity(&body->orientation);
    quatIdentity(&body->lastOrientation);
    quatIdentity(&body->savedOrientation);
    body->resting = 1;
    quatFromEulersDegrees(&body->orientation, recipe.rotation.x, recipe.rotation.y, recipe.rotation.z);
    body->restCounter = recipe.restCountdown;
    body->friction = defaultFriction;

    if (!isPropInEnv(env, body)) return addPropToEnvDefault(env, body);
    return body->bodyIndex;
}

// Whether the body in *slot may go into env: it is there already, or env
// has room for one more.
bool roomFor(const EnvPhysic* env, const PropBody* body)
{
    return (body && isPropInEnv(env, body)) || env->bodyCount < kEnvMaxBodies;
}

void forgetLinkChain(MeshObject* object)
{
    object->links = nullptr;
    object->linksGeneration = 0;
}

// The clone and impostor form: the box tree over the source object itself,
// a copy only for the collision mesh.
int buildCloneBody(SceneContext* scene, EnvPhysic* env, PropBody** slot, int q, const CloneSlot* record, int flag)
{
    MeshObject* object = sceneAddedObject(scene, q);
    MeshObject* source = cloneBodySource(scene, q);
    if (!object || !source) return -1;
    awakeObject(source);
    if (source->vertexCount < 1 || !source->vertices || !roomFor(env, *slot)) return -1;
    forgetLinkChain(object);
    BodyRecipe recipe = {
        source, false, source, shapeForFlag(flag), record->position, record->rotation, kCloneBodyRestCountdown};
    return buildBody(scene, env, slot, recipe);
}

}  // namespace

int addPropFromAdded(SceneContext* scene, int env, int n)
{
    EnvPhysic* e = environmentAfterStep(scene, env);
    MeshObject* q = sceneAddedObject(scene, n);
    if (!e || !q || !isPropNumber(n)) return -1;
    MeshObject* source = addedBodySource(scene, n);
    if (!source) return -1;
    awakeObject(source);
    if (source->vertexCount < 1 || !source->vertices || !roomFor(e, scene->props[n])) return -1;
    MeshObject* copy = MeshObject_duplicate(source);
    copy->position = q->position;
    copy->rotation = q->rotation;
    forgetLinkChain(q);
    scene->addedPropNumber[n] = env;
    const int tag = n < kSceneAddedTagEntries ? scene->package.addedTags[n] : 0;
    BodyRecipe recipe = {copy, true, nullptr, shapeForTag(tag), q->position, q->rotation, kAddedBodyRestCountdown};
    const int index = buildBody(scene, e, &scene->props[n], recipe);
    // The copy is the body's collision mesh or its tree mesh: measured either way.
    q->radius = copy->radius;
    q->volume = copy->volume;
    return index;
}

int addPropFromClone(SceneContext* scene, int env, int n, int flag)
{
    EnvPhysic* e = environmentAfterStep(scene, env);
    CloneSlot* slot = sceneClone(scene, n);
    if (!e || !slot || slot->sourceKind != kCloneOfAdded) return -1;
    return buildCloneBody(scene, e, &slot->body, slot->object, slot, flag);
}

int addPropFromImpostor(SceneContext* scene, int env, CloneSlot* record, int flags)
{
    EnvPhysic* e = environmentAfterStep(scene, env);
    if (!e || !record) return -1;
    return buildCloneBody(scene, e, &record->body, record->object, record, flags);
}

int addPropImpostor(SceneContext* scene, int env, int n, int add, Vector3 p, Vector3 r, int flags)
{
    const MeshObject* source = sceneAddedObject(scene, add);
    if (!sceneEnvironment(scene, env) || !source || !isAddedObjectNumber(n)) return -1;
    CloneSlot*& record = scene->impostorBodies[n];
    if (!record) {
        record = new CloneSlot;
        setCloneSlotDefaults(record);
    }
    record->object = int16_t(add);
    record->sourceKind = kCloneOfAdded;
    record->inUse = 1;
    record->sourceSet = 1;
    record->position = p;
    record->rotation = r;
    return addPropFromImpostor(scene, env, record, flags);
}

float getObjectMaxLocalY(const MeshObject* object)
{
    float y = kNoLocalY;
    if (!object || !object->vertices) return y;
    for (int v = 0; v < object->vertexCount; v++)
        if (object->vertices[v].pos.y > y) y = object->vertices[v].pos.y;
    return y;
}
