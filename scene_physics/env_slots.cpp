// Creating, deleting, filling and reading the environments of a scene.
#include "scene_physics/env_slots.h"

#include <cstdio>

#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/vertex_normals.h"
#include "physics/collision_instance.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "scene/scene_context.h"
#include "scene/scene_environments.h"
#include "scene/scene_switches.h"
#include "scene_physics/env_stepping.h"

MeshBuilder fixedObjectsBuilder = {};

void constructFixedObjectsBuilder() { MeshBuilder_initLarge(&fixedObjectsBuilder); }
void releaseFixedObjectsBuilder() { MeshBuilder_destroy(&fixedObjectsBuilder); }

namespace {

// The placement mode of an object the keyframes place through its worldMatrix.
constexpr int32_t kPlacedByMatrix = 512;
// A clone's source kind when it shows an added object.
constexpr uint8_t kCloneOfAdded = 2;

// Depth of a static mesh the script adds: the setting, 1 for small meshes.
int meshDepth(const MeshObject* mesh) { return mesh->faceCount > 3 ? envTreeDepth : 1; }

// The scene's merged fixed geometry as a world mesh, null when empty.
MeshObject* emitFixedGeometry()
{
    if (fixedObjectsBuilder.vertexCount < 1 || fixedObjectsBuilder.faceCount < 1 || !fixedObjectsBuilder.vertices)
        return nullptr;
    MeshObject* mesh = MeshBuilder_emit(&fixedObjectsBuilder);
    if (!mesh) return nullptr;
    computeVertexNormals(mesh, -1);
    prepareCollisionFaces(mesh);
    return mesh;
}

// Frees the slot's environment once its threaded step is joined.
void releaseSlot(SceneContext* scene, int wo)
{
    if (EnvPhysic* env = sceneEnvironment(scene, wo)) joinEnvStep(env);
    releaseSceneEnvironment(scene, wo);
}

// What every creation routine does: a fresh environment in slot wo, with
// mesh (may be null) as its static geometry and the settings of the
// environment switches.
void makeEnvironment(SceneContext* scene, int wo, MeshObject* mesh, float response, float friction)
{
    scene->envOwners[wo] = -1;
    scene->envAccumulators[wo][0] = scene->envAccumulators[wo][1] = 0.0f;
    EnvPhysic* env = newEnvPhysic();
    clearEnvPhysic(env);
    if (mesh) addEnvMesh(env, mesh, response, friction, envTreeDepth);
    env->iterations = environmentIterations;
    env->gravity = 9.81f;
    env->approximationFlag = environmentApproximation;
    env->scaleTimeEnabled = environmentScaleTime;
    env->scaleTimeParam = environmentScaleTimeParam;
    env->reportCollisions = 1;
    env->staticRestIterations = staticRest;
    env->multiPartThreshold = 0;
    resetEnvBodies(env);
    scene->envPhysics[wo] = env;
    scene->envWorldMeshes[wo] = mesh;
}

// Whether env holds mesh in one of its entries.
bool heldBy(const EnvPhysic* env, const MeshObject* mesh)
{
    for (int i = 0; i < env->meshCount; i++) {
        if (env->meshEntries[i].mesh == mesh) return true;
    }
    return false;
}

// Whether an environment of the scene still holds mesh.
bool heldByEnvironment(const SceneContext* scene, const MeshObject* mesh)
{
    for (const EnvPhysic* env : scene->envPhysics) {
        if (env && heldBy(env, mesh)) return true;
    }
    return false;
}

// The environment of slot wo when it can take one more static mesh.
EnvPhysic* environmentWithRoom(SceneContext* scene, int wo)
{
    EnvPhysic* env = sceneEnvironment(scene, wo);
    return env && env->meshCount < kEnvMaxMeshes ? env : nullptr;
}

// The mesh slot of a collision-copy body record, the record made when the
// slot has none yet.
MeshObject** copySlotOf(PropBody** body)
{
    if (!*body) {
        *body = new PropBody;
        PropBody_construct(*body);
    }
    return &(*body)->mesh;
}

// A copy placed from an object: the translation of its animated placement
// without rotation while the keyframes place it, its position and rotation
// otherwise.
void placeFrom(MeshObject* copy, const MeshObject* object)
{
    if (object->options == kPlacedByMatrix) {
        copy->position = {object->worldMatrix.m[12], object->worldMatrix.m[13], object->worldMatrix.m[14]};
        copy->rotation = {0.0f, 0.0f, 0.0f};
    } else {
        copy->position = object->position;
        copy->rotation = object->rotation;
    }
}

// Whether the copy a slot holds is still an entry of an environment of the
// scene: a new copy is then refused, since replacing the old one would free
// a mesh that entry still collides with. Once that environment is deleted
// the slot takes a new copy again.
bool slotInUse(const SceneContext* scene, MeshObject* const* slot) { return *slot && heldByEnvironment(scene, *slot); }

// The procedure every filling routine shares once its copy is made and
// placed: the copy in *slot (no environment holds it) is freed, the new one
// takes the slot when the slot is to own it, its faces are prepared, it is
// marked as a static copy (kind 0; when `indexed`, the entry number it gets)
// and it enters env with the creation settings' friction.
int enterCollisionCopy(EnvPhysic* env, MeshObject** slot, MeshObject* copy, bool owned, float response, bool indexed)
{
    if (*slot != copy) deleteMeshObject(*slot);
    *slot = owned ? copy : nullptr;
    prepareCollisionFaces(copy);
    copy->kind = 0;
    if (indexed) copy->envIndex = env->meshCount;
    return addEnvMesh(env, copy, response, staticFriction, meshDepth(copy)) ? 1 : 0;
}

// The added-object members: a duplicate of source, placed from placement,
// into added slot `as`.
int enterAddedCopy(SceneContext* scene, int wo, int as, const MeshObject* source, const MeshObject* placement,
                   float response)
{
    EnvPhysic* env = environmentWithRoom(scene, wo);
    if (!env || !source || !placement || !isAddedObjectNumber(as)) return 0;
    MeshObject** slot = copySlotOf(&scene->addedEnvBodies[as]);
    if (slotInUse(scene, slot)) return 0;
    MeshObject* copy = MeshObject_duplicate(source);
    placeFrom(copy, placement);
    return enterCollisionCopy(env, slot, copy, true, response, true);
}

// The added object whose faces stand for added object n in collisions: its
// navigation object ("NAVADD<n>") when it has one; else, for an impostor,
// its source's navigation object or the source itself. Null when none.
MeshObject* impostorCollisionSource(const SceneContext* scene, int n)
{
    const int nav = findAddedByNavName(scene, "NAVADD%d", n);
    if (nav >= 0) return sceneAddedObject(scene, nav);
    const int source = scene->addedImpostorIndex[n];
    if (source < 0 || source == n) return nullptr;
    const int sourceNav = findAddedByNavName(scene, "NAVADD%d", source);
    return sceneAddedObject(scene, sourceNav >= 0 ? sourceNav : source);
}

}  // namespace

EnvPhysic* sceneEnvironment(const SceneContext* scene, int wo)
{
    if (!scene || !isEnvironmentNumber(wo)) return nullptr;
    return scene->envPhysics[wo];
}

int createEnvPhysic(SceneContext* scene, int wo)
{
    if (!scene || !isEnvironmentNumber(wo)) return -1;
    releaseSlot(scene, wo);
    MeshObject* mesh = emitFixedGeometry();
    if (!mesh) return -1;
    makeEnvironment(scene, wo, mesh, staticResponse, staticFriction);
    return 0;
}

int createEnvPhysicVoid(SceneContext* scene, int wo)
{
    if (!scene || !isEnvironmentNumber(wo)) return -1;
    releaseSlot(scene, wo);
    makeEnvironment(scene, wo, nullptr, staticResponse, staticFriction);
    return 0;
}

int createEnvPhysicParams(SceneContext* scene, int wo, float r, float f)
{
    if (!scene || !isEnvironmentNumber(wo)) return -1;
    if (scene->envPhysics[wo]) return 0;
    MeshObject* mesh = emitFixedGeometry();
    if (!mesh) return -1;
    releaseSlot(scene, wo);  // a world mesh left without environment
    makeEnvironment(scene, wo, mesh, r, f);
    return 0;
}

int createEnvPhysicWOParams(SceneContext* scene, int wo, int n, float r, float f)
{
    if (!scene || !isEnvironmentNumber(wo)) return -1;
    if (scene->envPhysics[wo]) return 0;
    MeshObject* object = sceneWorldObject(scene, n);
    if (!object) return -1;
    MeshObject* mesh = MeshObject_duplicate(object);
    prepareCollisionFaces(mesh);
    releaseSlot(scene, wo);
    makeEnvironment(scene, wo, mesh, r, f);
    return 0;
}

int deleteEnvPhysic(SceneContext* scene, int wo)
{
    releaseSlot(scene, wo);
    return 0;
}

float ydownEnvPhysic(const SceneContext* scene, int wo)
{
    const EnvPhysic* env = sceneEnvironment(scene, wo);
    return env ? env->topHeight : 10000000.0f;
}

int getEnvInfos(const SceneContext* scene, int n, char* out, size_t capacity)
{
    const EnvPhysic* env = sceneEnvironment(scene, n);
    if (!env || !out || capacity < 1) return 0;
    std::snprintf(out, capacity, "%d props in %d env of g(%3.3f)", env->bodyCount, env->meshCount,
                  static_cast<double>(env->gravity));
    return 1;
}

int addObjToEnvPhysic(SceneContext* scene, int wo, int obj)
{
    EnvPhysic* env = environmentWithRoom(scene, wo);
    MeshObject* object = sceneWorldObject(scene, obj);
    if (!env || !object) return 0;
    MeshObject** slot = copySlotOf(&scene->worldEnvBodies[obj]);
    if (slotInUse(scene, slot)) return 0;
    MeshObject* copy = object->kind != 0 ? duplicateInvertedObject(object) : MeshObject_duplicate(object);
    return enterCollisionCopy(env, slot, copy, true, staticResponse, false);
}

int addAddedToEnvPhysic(SceneContext* scene, int wo, int add)
{
    const MeshObject* object = sceneAddedObject(scene, add);
    return enterAddedCopy(scene, wo, add, object, object, staticResponse);
}

int addWaterAddedToEnvPhysic(SceneContext* scene, int wo, int add, float visco)
{
    const MeshObject* object = sceneAddedObject(scene, add);
    return enterAddedCopy(scene, wo, add, object, object, -visco);
}

int addSecondaryAddedToEnvPhysic(SceneContext* scene, int wo, const SceneContext* secondary, int as, int add)
{
    const MeshObject* object = sceneAddedObject(secondary, add);
    return enterAddedCopy(scene, wo, as, object, object, staticResponse);
}

int addAddedImpostorsToEnvPhysic(SceneContext* scene, int wo, int add)
{
    const MeshObject* object = sceneAddedObject(scene, add);
    if (!object) return 0;
    return enterAddedCopy(scene, wo, add, impostorCollisionSource(scene, add), object, staticResponse);
}

int addCloneToEnvPhysic(SceneContext* scene, int wo, int clone)
{
    CloneSlot* record = sceneClone(scene, clone);
    EnvPhysic* env = environmentWithRoom(scene, wo);
    if (!record || record->sourceKind != kCloneOfAdded || !env) return 0;
    const MeshObject* object = sceneAddedObject(scene, record->object);
    if (!object) return 0;
    MeshObject** slot = copySlotOf(&scene->addedEnvBodies[record->object]);
    if (slotInUse(scene, slot)) return 0;
    MeshObject* copy = MeshObject_duplicate(object);
    copy->position = record->position;
    copy->rotation = record->rotation;
    record->hasPivots = 1;  // the clone's skeleton now follows its own bone matrices (the physics')
    return enterCollisionCopy(env, slot, copy, true, staticResponse, true);
}

int addWaterVoxelToEnvPhysic(SceneContext* scene, int wo, float visco)
{
    EnvPhysic* env = environmentWithRoom(scene, wo);
    if (!env || !scene->voxelObject || slotInUse(scene, &scene->voxelEnvCopy)) return 0;
    MeshObject* copy = MeshObject_duplicate(scene->voxelObject);
    copy->position = copy->rotation = {0.0f, 0.0f, 0.0f};
    return enterCollisionCopy(env, &scene->voxelEnvCopy, copy, true, -visco, true);
}

int addWaterVoxelDirectToEnvPhysic(SceneContext* scene, int wo, float visco)
{
    EnvPhysic* env = environmentWithRoom(scene, wo);
    MeshObject* voxel = scene ? scene->voxelObject : nullptr;
    if (!env || !voxel || slotInUse(scene, &scene->voxelEnvCopy) || heldBy(env, voxel)) return 0;
    voxel->position = voxel->rotation = {0.0f, 0.0f, 0.0f};
    // The voxel object is its own collision copy: the scene keeps owning it.
    return enterCollisionCopy(env, &scene->voxelEnvCopy, voxel, false, -visco, true);
}

int addPlane(SceneContext* scene, int wo, float a, float b, float c, float d)
{
    EnvPhysic* env = sceneEnvironment(scene, wo);
    if (!env) return -1;
    return addEnvPlane(env, a, b, c, d, staticResponse, staticFriction);
}

int addPlaneWater(SceneContext* scene, int wo, float a, float b, float c, float d, float visco)
{
    EnvPhysic* env = sceneEnvironment(scene, wo);
    if (!env) return -1;
    return addEnvWaterPlane(env, a, b, c, d, visco, staticFriction);
}

int setEnvGravity(SceneContext* scene, int wo, float g)
{
    EnvPhysic* env = sceneEnvironment(scene, wo);
    if (!env) return 0;
    setEnvGravityValue(env, g);
    return 1;
}
