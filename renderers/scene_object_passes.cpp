// The object-pass services of scene start, close and unload (the shadow-depth
// constants and the visible-object marks are in frame_visibility.cpp). The
// quickball effects, the face limits of the draw buffers and the petals sets
// belong to passes that are not built yet: those routines do what they do for
// a scene without such effects, limits or sets.
#include "renderers/scene_object_passes.h"

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"

void initQuickballEffects() {}

void clearObjectDrawState(MeshObject* object, bool keepEntryTwo)
{
    if (!object) return;
    for (int k = 0; k < kMeshPassEffects; k++) {
        if (keepEntryTwo && k == 2) continue;
        object->passEffects[k] = nullptr;
        object->passEffectNumbers[k] = -1;
    }
    // The unload also forgets the depth, receive and edge contexts.
    if (!keepEntryTwo) {
        object->zBufferEffect = nullptr;
        object->zBufferMappingEffect = nullptr;
        object->edgesEffect = nullptr;
    }
}

void restoreAddedFaceLimits(SceneContext*) {}

void deletePetalsSet(PetalsSet*) {}
