// The light pass record and the shadow-map set assignment.
#include "scene/light_pass_state.h"

#include <cstring>

#include "base/matrix4.h"

// Resets the pass record and reduces a precision value to two base numbers, from which the lookups
// compute a map's surface and texture.
void initLightPassState(LightPassState* state)
{
    std::memset(state, 0, sizeof *state);
    // Has to follow the memset, which would wipe both bases to 0.
    useShadowMapSet(state, 0);
    mat4Identity(&state->cameraView);
    for (Matrix4& m : state->refMatrices) mat4Identity(&m);
    state->singleCaster = -1;
}

int shadowMapSetIndex(int32_t precision) { return precision == 0 ? 0 : precision == 1 ? 1 : 2; }

void useShadowMapSet(LightPassState* state, int32_t precision)
{
    const int set = shadowMapSetIndex(precision);
    state->shadowSurfaceBase = kShadowMapSetSurfaces[set];
    state->shadowTextureBase = kShadowMapSetTextures[set];
}

int32_t shadowMapSurface(const LightPassState* state, int i)
{
    return state->shadowSurfaceBase + (i >= 0 && i < kShadowMapsPerSet ? i : 0);
}

int32_t shadowMapTexture(const LightPassState* state, int i)
{
    // Textures count down while surfaces count up: with precision 1, map 2 is surface 50053 and
    // texture -16.
    return state->shadowTextureBase - (i >= 0 && i < kShadowMapsPerSet ? i : 0);
}
