// Releasing physics environments of a scene.
#include "scene/scene_environments.h"

#include "mesh/mesh_object.h"
#include "physics/env_physic.h"
#include "scene/scene_context.h"

// Frees a scene's physics slots, singly or all together, and separately the bodies copied for
// collision. A slot pairs an environment with a world mesh, and both pointers are nulled once
// freed, so a repeated call finds the slot empty and returns false. The step is waited for before
// anything it might use is cleared or deleted.
bool releaseSceneEnvironment(SceneContext* scene, int slot)
{
    if (!scene || !isEnvironmentNumber(slot)) return false;
    EnvPhysic*& env = scene->envPhysics[slot];
    MeshObject*& mesh = scene->envWorldMeshes[slot];
    if (!env) {
        deleteMeshObject(mesh);
        mesh = nullptr;
        return false;
    }
    waitEnvStep(env);
    clearEnvPhysic(env);
    deleteMeshObject(mesh);
    mesh = nullptr;
    releaseEnvPhysic(env);
    destroyEnvPhysic(env);
    env = nullptr;
    return true;
}

void releaseSceneEnvironments(SceneContext* scene)
{
    if (!scene) return;
    for (int slot = 0; slot < kSceneEnvironments; slot++) {
        // Either pointer alone is enough, so a mesh left without an environment is freed too.
        if (scene->envPhysics[slot] || scene->envWorldMeshes[slot]) releaseSceneEnvironment(scene, slot);
    }
}

void releaseSceneCollisionCopies(SceneContext* scene)
{
    if (!scene) return;
    // Only set entries are deleted and nulled: tables no load filled stay unwritten.
    for (PropBody*& body : scene->worldEnvBodies) {
        if (!body) continue;
        deleteScenePropBody(body);
        body = nullptr;
    }
    for (PropBody*& body : scene->addedEnvBodies) {
        if (!body) continue;
        deleteScenePropBody(body);
        body = nullptr;
    }
    deleteMeshObject(scene->voxelEnvCopy);
    scene->voxelEnvCopy = nullptr;
}
