// The constants the built-in light and shadow effects share (MULTI, Radius,
// FALLOFF) and the association codes of their samplers.
#pragma once

#include <cstdint>

struct SceneContext;

// Radius and FALLOFF: fixed vectors (MULTI is shadowDepthMulti).
constexpr float kBuiltInRadius[3] = {0.5f, -0.5f, 0.0f};
constexpr float kBuiltInFalloff[3] = {0.042f, 0.042f, 0.042f};

// Pushes MULTI, Radius and FALLOFF into the effects that declare them, for
// the scene's render mode; empty slots are skipped.
void bindBuiltInEffectConstants(SceneContext* scene);
// Gives the samplers of the built-in effects their association codes; the
// Bump samplers get 14 (the texture after the face's) when bumpSwitch is
// non-zero, else 5 (the face's bump texture).
void bindBuiltInEffectSamplers(SceneContext* scene, int32_t bumpSwitch);
// The associations of a newly made effect (slot), Bump on 5, as the table
// lists them; an effect the table leaves out gets none.
void bindNewBuiltInEffectSamplers(SceneContext* scene, int slot);
// How many times bindBuiltInEffectSamplers ran (for the frame's re-bind).
int64_t builtInSamplerBindCount();
