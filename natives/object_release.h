// Objects that leave a table slot because a native puts another object
// there (or none): whatever still names them lets go first (the vertex-buffer
// lock, the slot's vertex buffers, the physics environments holding the
// object's own body, the selection through the object free hook), then the
// object is freed. Every native that empties or replaces a slot goes through
// replaceAddedSlotObject or replaceWorldSlotObject. A slot whose object the
// scene borrowed from another (scene/borrowed_objects.h) only lets go of it:
// the lender keeps its object and buffers, and the replacement is the
// scene's own.
#pragma once

#include "mesh/mesh_object.h"
#include "natives/locked_buffer.h"
#include "physics/env_physic.h"
#include "scene/borrowed_objects.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene_physics/env_stepping.h"

namespace objectnatives {

// The object's embedded body leaves every environment of the scene that
// holds it (after the environment's step).
inline void releaseObjectBody(SceneContext* s, MeshObject* o)
{
    for (int slot = 0; s && o && slot < kSceneEnvironments; slot++) {
        EnvPhysic* env = s->envPhysics[slot];
        if (!env || !isPropInEnv(env, &o->prop)) continue;
        joinEnvStep(env);
        waitEnvStep(env);
        while (removePropFromEnv(env, &o->prop)) {
        }
    }
}

inline void releaseLooseObject(SceneContext* s, MeshObject* o)
{
    if (!o) return;
    releaseObjectBody(s, o);
    forgetLockedBuffer(o->drawVertexBuffer);
    forgetLockedBuffer(o->shadowVertexBuffer);
    deleteMeshObject(o);
}

// Added slot k (0..8191) gets `replacement` (may be null); its old object
// is released as above.
inline void replaceAddedSlotObject(SceneContext* s, int k, MeshObject* replacement)
{
    if (!s || k < 0 || k >= kSceneAddedObjects) return;
    MeshObject* old = s->addedObjects[k];
    if (old && old != replacement && forgetBorrowedAdded(s, k)) {
        releaseObjectBody(s, old);  // its body leaves this scene's environments; the object stays
        s->addedObjects[k] = replacement;
        return;
    }
    if (old && old != replacement) {
        forgetLockedBuffer(s->addedVertexBuffers[k]);
        freeAddedVertexBuffers(s, k);
        s->addedObjects[k] = nullptr;
        releaseLooseObject(s, old);
    }
    s->addedObjects[k] = replacement;
}

// The same for world slot k; its bone tree goes with the old object.
inline void replaceWorldSlotObject(SceneContext* s, int k, MeshObject* replacement)
{
    if (!s || k < 0 || k >= kSceneWorldObjects) return;
    MeshObject* old = s->worldObjects[k];
    if (old && old != replacement && forgetBorrowedWorld(s, k)) {
        releaseObjectBody(s, old);
        s->worldObjects[k] = replacement;
        return;
    }
    if (old && old != replacement) {
        forgetLockedBuffer(s->worldVertexBuffers[k]);
        freeWOVertexBuffers(s, k);
        releaseWorldBoneTree(s, k);
        s->worldObjects[k] = nullptr;
        releaseLooseObject(s, old);
    }
    s->worldObjects[k] = replacement;
}

}  // namespace objectnatives
