// Shared effect slots and the lightmap-page hooks.
#include "scene/render_mode_state.h"

#include "render/device/vertex_buffer.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"

namespace {

// Handles effect slots shared between scenes and picks lightmap pages for subsets drawn without
// one light. Sharing copies pointers only, so the source scene must outlive their use in dst. The
// two page hooks differ only in the light bit they pass to pageWithout.
constexpr int32_t kPageOffsets[8] = {-1, 0, 2, 3, 4, 5, 6, 7};

// Page 10 with mask 3 and bit 1 leaves mask 2, so the result is 10 + 2 - 3 = 9. The early returns
// take the cases where either mask would be 0, so the -1 entry is never used.
int32_t pageWithout(int32_t page, int32_t mask, int32_t bit)
{
    if (page == 0) return 0;
    if ((mask & bit) == 0) return page;
    if (mask == bit) return 0;
    if (mask < 0 || mask > 7 || mask - bit < 0) return page;
    return page + kPageOffsets[mask - bit] - kPageOffsets[mask];
}

}  // namespace

bool isSharedEffectSlot(int slot)
{
    using namespace effect_slot;
    // The range test comes first because the default case below would answer true for any number.
    if (slot < 0 || slot >= kBuiltInEffectSlotCount) return false;
    switch (slot) {
    case currentWaterEffect:
    case EFFECT_SCRIPT_BUMP_ENVMAP_AMB:
    case EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB:
    case EFFECT_SCRIPT_FLAT:
    case EFFECT_SCRIPT_FLAT_MORPH:
    case EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS:
    case EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1:
    case EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4:
    case EFFECT_SCRIPT_SHADER_POINTCLOUD: return false;
    default: return true;
    }
}

void shareModeEffects(const SceneContext* src, SceneContext* dst)
{
    if (!src || !dst || src == dst) return;
    // A slot whose effect dst made itself keeps it: dst releases it.
    for (int i = 0; i < kBuiltInEffectSlotCount; ++i)
        if (isSharedEffectSlot(i) && !dst->builtInEffectOwned[i]) dst->builtInEffects[i] = src->builtInEffects[i];
}

VertexBuffer* shaderReferenceEffect(const SceneContext* scene, int reference)
{
    if (!scene || !isShaderReferenceNumber(reference)) return nullptr;
    // The stored slot number is checked before it is used as an index, so a reference that names
    // no slot gives null.
    const int slot = scene->shaderReferences[reference];
    return isBuiltInEffectSlot(slot) ? scene->builtInEffects[slot] : nullptr;
}

void resetShaderReferenceStamps(SceneContext* scene, int32_t value)
{
    if (!scene) return;
    for (int k = 0; k < kSceneShaderReferences; ++k)
        if (VertexBuffer* effect = shaderReferenceEffect(scene, k)) effect->referenceStamp = value;
}

int32_t lightmapPageWithoutLight1(int32_t, int32_t, int32_t page, int32_t, int32_t mask)
{
    return pageWithout(page, mask, 1);
}

int32_t lightmapPageWithoutLight2(int32_t, int32_t, int32_t page, int32_t, int32_t mask)
{
    return pageWithout(page, mask, 2);
}
