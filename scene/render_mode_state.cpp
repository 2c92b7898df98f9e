// Shared effect slots and the lightmap-page hooks.
#include "scene/render_mode_state.h"

#include "scene/scene_context.h"
#include "render/device/vertex_buffer.h"

namespace {

constexpr int kLastSharedSlot = 168;
constexpr int32_t kPageOffsets[8] = {-1, 0, 2, 3, 4, 5, 6, 7};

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
    if (slot < 0 || slot > kLastSharedSlot) return false;
    return slot != 40 && slot != 111 && slot != 112 && slot != 166 && slot != 167;
}

void shareModeEffects(const SceneContext* src, SceneContext* dst)
{
    if (!src || !dst || src == dst) return;
    for (int i = 0; i <= kLastSharedSlot; ++i)
        if (isSharedEffectSlot(i)) dst->builtInEffects[i] = src->builtInEffects[i];
}

void resetShaderReferenceStamps(SceneContext* scene, int32_t value)
{
    if (!scene) return;
    for (VertexBuffer* effect : scene->shaderReferences)
        if (effect) effect->referenceStamp = value;
}

int32_t lightmapPageWithoutLight1(int32_t, int32_t, int32_t page, int32_t, int32_t mask)
{
    return pageWithout(page, mask, 1);
}

int32_t lightmapPageWithoutLight2(int32_t, int32_t, int32_t page, int32_t, int32_t mask)
{
    return pageWithout(page, mask, 2);
}
