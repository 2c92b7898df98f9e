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

MeshBuilder fixedObjectsBuilder = {};

void constructFixedObjectsBuilder() { MeshBuilder_initLarge(&fixedObjectsBuilder); }
void releaseFixedObjectsBuilder() { MeshBuilder_destroy(&fixedObjectsBuilder); }

namespace {

// Depth of a static mesh the script adds: the setting, 1 for small meshes.
int meshDepth(const MeshObject* mesh) { return mesh->faceCount > 3 ? envTreeDepth : 1; }

// The scene's merged fixed geometry as a world mesh, null when empty.
MeshObject* emitFixedGeometry() {
  if (fixedObjectsBuilder.vertexCount < 1 || fixedObjectsBuilder.faceCount < 1 || !fixedObjectsBuilder.vertices)
    return nullptr;
  MeshObject* mesh = MeshBuilder_emit(&fixedObjectsBuilder);
  if (!mesh) return nullptr;
  computeVertexNormals(mesh, -1);
  prepareCollisionFaces(mesh);
  return mesh;
}

// Steps 3 and 5 to 8 of every creation routine; mesh may be null.
void makeEnvironment(SceneContext* scene, int wo, MeshObject* mesh, float response, float friction) {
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

// Whether an environment of the scene still holds mesh in one of its entries.
bool heldByEnvironment(const SceneContext* scene, const MeshObject* mesh) {
  for (const EnvPhysic* env : scene->envPhysics) {
    if (!env) continue;
    for (int i = 0; i < env->meshCount; i++) {
      if (env->meshEntries[i].mesh == mesh) return true;
    }
  }
  return false;
}

// Replaces the collision copy kept in *slot (a body record owning its mesh)
// by copy. The old copy is freed unless an environment still collides with
// it, in which case it stays with that environment's world.
MeshObject* replaceCollisionCopy(SceneContext* scene, PropBody** slot, MeshObject* copy) {
  if (!*slot) {
    *slot = new PropBody;
    PropBody_construct(*slot);
  }
  MeshObject* old = (*slot)->mesh;
  if (old && !heldByEnvironment(scene, old)) deleteMeshObject(old);
  (*slot)->mesh = copy;
  return copy;
}

int addObjectCopy(SceneContext* scene, int wo, PropBody** slot, MeshObject* copy, float response) {
  EnvPhysic* env = scene->envPhysics[wo];
  if (env->meshCount >= kEnvMaxMeshes) {
    deleteMeshObject(copy);
    return 0;
  }
  replaceCollisionCopy(scene, slot, copy);
  prepareCollisionFaces(copy);
  return addEnvMesh(env, copy, response, staticFriction, meshDepth(copy)) ? 1 : 0;
}

int addAddedCopy(SceneContext* scene, int wo, int add, float response) {
  if (!sceneEnvironment(scene, wo)) return 0;
  MeshObject* object = sceneAddedObject(scene, add);
  if (!object) return 0;
  return addObjectCopy(scene, wo, &scene->addedEnvBodies[add], MeshObject_duplicate(object), response);
}

}  // namespace

EnvPhysic* sceneEnvironment(const SceneContext* scene, int wo) {
  if (!scene || !isEnvironmentNumber(wo)) return nullptr;
  return scene->envPhysics[wo];
}

int createEnvPhysic(SceneContext* scene, int wo) {
  if (!scene || !isEnvironmentNumber(wo)) return -1;
  releaseSceneEnvironment(scene, wo);
  MeshObject* mesh = emitFixedGeometry();
  if (!mesh) return -1;
  makeEnvironment(scene, wo, mesh, staticResponse, staticFriction);
  return 0;
}

int createEnvPhysicVoid(SceneContext* scene, int wo) {
  if (!scene || !isEnvironmentNumber(wo)) return -1;
  releaseSceneEnvironment(scene, wo);
  makeEnvironment(scene, wo, nullptr, staticResponse, staticFriction);
  return 0;
}

int createEnvPhysicParams(SceneContext* scene, int wo, float r, float f) {
  if (!scene || !isEnvironmentNumber(wo)) return -1;
  if (scene->envPhysics[wo]) return 0;
  MeshObject* mesh = emitFixedGeometry();
  if (!mesh) return -1;
  releaseSceneEnvironment(scene, wo);  // a world mesh left without environment
  makeEnvironment(scene, wo, mesh, r, f);
  return 0;
}

int createEnvPhysicWOParams(SceneContext* scene, int wo, int n, float r, float f) {
  if (!scene || !isEnvironmentNumber(wo)) return -1;
  if (scene->envPhysics[wo]) return 0;
  MeshObject* object = sceneWorldObject(scene, n);
  if (!object) return -1;
  MeshObject* mesh = MeshObject_duplicate(object);
  prepareCollisionFaces(mesh);
  releaseSceneEnvironment(scene, wo);
  makeEnvironment(scene, wo, mesh, r, f);
  return 0;
}

int deleteEnvPhysic(SceneContext* scene, int wo) {
  releaseSceneEnvironment(scene, wo);
  return 0;
}

float ydownEnvPhysic(const SceneContext* scene, int wo) {
  const EnvPhysic* env = sceneEnvironment(scene, wo);
  return env ? env->topHeight : 10000000.0f;
}

int getEnvInfos(const SceneContext* scene, int n, char* out, size_t capacity) {
  const EnvPhysic* env = sceneEnvironment(scene, n);
  if (!env || !out || capacity < 1) return 0;
  std::snprintf(out, capacity, "%d props in %d env of g(%3.3f)", env->bodyCount, env->meshCount,
                static_cast<double>(env->gravity));
  return 1;
}

int addObjToEnvPhysic(SceneContext* scene, int wo, int obj) {
  if (!sceneEnvironment(scene, wo)) return 0;
  MeshObject* object = sceneWorldObject(scene, obj);
  if (!object) return 0;
  MeshObject* copy = object->kind != 0 ? duplicateInvertedObject(object) : MeshObject_duplicate(object);
  return addObjectCopy(scene, wo, &scene->worldEnvBodies[obj], copy, staticResponse);
}

int addAddedToEnvPhysic(SceneContext* scene, int wo, int add) { return addAddedCopy(scene, wo, add, staticResponse); }

int addWaterAddedToEnvPhysic(SceneContext* scene, int wo, int add, float visco) {
  return addAddedCopy(scene, wo, add, -visco);
}

int addPlane(SceneContext* scene, int wo, float a, float b, float c, float d) {
  EnvPhysic* env = sceneEnvironment(scene, wo);
  if (!env) return -1;
  return addEnvPlane(env, a, b, c, d, staticResponse, staticFriction);
}

int addPlaneWater(SceneContext* scene, int wo, float a, float b, float c, float d, float visco) {
  EnvPhysic* env = sceneEnvironment(scene, wo);
  if (!env) return -1;
  return addEnvWaterPlane(env, a, b, c, d, visco, staticFriction);
}

int setEnvGravity(SceneContext* scene, int wo, float g) {
  EnvPhysic* env = sceneEnvironment(scene, wo);
  if (!env) return 0;
  setEnvGravityValue(env, g);
  return 1;
}
