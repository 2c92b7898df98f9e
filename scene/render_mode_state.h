// Render-mode state the renderers read: which built-in effect slots a main
// scene shares with its registered secondary scenes, the sharing itself, the
// shader references' stamps and the two lightmap-page hooks of the renderers
// of modes 0 and 1.
#pragma once

#include <cstdint>

struct SceneContext;
struct VertexBuffer;

// The built-in effect slots a scene passes on to its registered secondary
// scenes with a render-mode change: every slot of the 170 but
// currentWaterEffect, the two BUMP_ENVMAP_AMB effects, the two FLAT effects
// and the four point-cloud effects (161 slots).
bool isSharedEffectSlot(int slot);
// The shared slot pointers of src copied to dst (the effects stay src's); a
// slot whose effect dst made itself keeps it.
void shareModeEffects(const SceneContext* src, SceneContext* dst);
// The effect in the slot that shader reference k of the scene names; null
// for no reference, an empty slot or k outside 0..127.
VertexBuffer* shaderReferenceEffect(const SceneContext* scene, int reference);
// Sets the referenceStamp of the effect of every shader reference that holds
// one (the renderer choice passes -555 at the start of each frame's drawing).
void resetShaderReferenceStamps(SceneContext* scene, int32_t value);

// The lightmap page to bind for a subset drawn without light 1 (or light
// 2), from its page p and light mask m: 0 for page 0; p when the light's bit
// is clear; 0 when the mask is that light alone; otherwise p shifted by the
// page offsets of the masks (-1, 0, 2, 3, 4, 5, 6, 7 for masks 0 to 7).
// Masks outside 0..7 leave the page as it is.
int32_t lightmapPageWithoutLight1(int32_t texture, int32_t texture2, int32_t page, int32_t texture4, int32_t mask);
int32_t lightmapPageWithoutLight2(int32_t texture, int32_t texture2, int32_t page, int32_t texture4, int32_t mask);
