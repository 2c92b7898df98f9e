// Edge buffers: shadow-volume buffers made and freed on the script's request,
// and the effects a scene shares with its secondary scenes.
#include "renderers/edge_buffers.h"

#include "renderers/light_pass_constants.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"

// Makes and frees shadow-volume buffers for a scene and its registered secondary scenes, and lends
// those scenes the main scene's built-in effects. The buffer work needs superRendu at 1, while the
// lending in createEdgeBuffers runs in any state. The predicate below filters that lending slot by
// slot and answers false for an index outside the table.
bool isEdgeBufferSharedSlot(int slot)
{
    using namespace effect_slot;
    if (slot < 0 || slot >= kBuiltInEffectSlotCount) return false;
    if (slot >= EFFECT_SCRIPT_MORPH_EMPTY_SPOT && slot <= EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT) return false;
    switch (slot) {
    case SHADOWMAPPINGS:
    case SHADOWMAPPINGS_MORPH:
    case SHADOWMAPPINGS_TREE:
    case EFFECT_SCRIPT_BUMP_ENVMAP_AMB:
    case EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB:
    case activeWorldDaylightMixEffect:
    case activeWorldDaylightMixMorphEffect:
    case EFFECT_SCRIPT_FLAT:
    case EFFECT_SCRIPT_FLAT_MORPH:
    case EFFECT_SCRIPT_SHADER_DOF:
    case EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS:
    case EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1:
    case EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4:
    case EFFECT_SCRIPT_SHADER_POINTCLOUD: return false;
    default: return true;
    }
}

void createEdgeBuffers(SceneContext* scene)
{
    if (!scene) return;
    if (scene->superRendu == 1) {
        createShadowVertexBuffers(scene, scene);
        forRegisteredSecondaryScenes(scene, [scene](SceneContext* s) { createShadowVertexBuffers(s, scene); });
    }
    // Each entry is copied as it stands at this moment, null included, so an effect replaced in
    // the main scene later reaches the secondary scenes with the next call.
    forRegisteredSecondaryScenes(scene, [scene](SceneContext* s) {
        // An effect the secondary scene made is its own to release: it stays.
        for (int i = 0; i < kBuiltInEffectSlotCount; ++i)
            if (isEdgeBufferSharedSlot(i) && !s->builtInEffectOwned[i]) s->builtInEffects[i] = scene->builtInEffects[i];
    });
}

void deleteEdgeBuffers(SceneContext* scene)
{
    // Only buffers are released here; effects lent by createEdgeBuffers stay in the secondary
    // scenes' slots.
    if (!scene || scene->superRendu != 1) return;
    releaseShadowVertexBuffers(scene, scene);
    forRegisteredSecondaryScenes(scene, [scene](SceneContext* s) { releaseShadowVertexBuffers(s, scene); });
}
