// The record a shadowed light's passes (depth into the shadow maps, stencil
// receive, lit draw) hand their values through, one per scene, and the fixed
// assignment of the device's secondary surfaces to shadow maps: three sets
// of four maps, SECONDARY10-13, 14-17 and 18-21. Map i of a set is the
// surface at the set's first render-state value + i and the texture at the
// set's first texture number - i. The set in use follows the scene's
// shadowMapPrecision (0 first, 1 second, anything else third); the map
// sizes are the scene's shadowMapOne and shadowMapFourty.
#pragma once

#include <cstdint>

#include "base/math3d.h"

constexpr int kShadowMapSets = 3;
constexpr int kShadowMapsPerSet = 4;
constexpr int kShadowMapSetSurfaces[kShadowMapSets] = {50047, 50051, 50055};  // SECONDARY10, 14, 18
constexpr int kShadowMapSetTextures[kShadowMapSets] = {-10, -14, -18};

struct LightPassState {
    int32_t shadowSurfaceBase;  // render-state value of the first surface of the set in use
    int32_t shadowTextureBase;  // texture number of its first map
    Vector3 passDirection;      // the direction given to the current depth pass
    Vector3 passPosition;       // the map camera's position: LIGHTPOS
    float passRange;
    float passOrthoSize;                         // width and height of an orthographic map; 0 for perspective maps
    Vector3 passAxis;                            // passDirection normalised
    Matrix4 cameraView;                          // the camera view given to the depth pass
    int32_t mapHoldsContent[kShadowMapsPerSet];  // 1 once map i was drawn into since its last clear
    Matrix4 refMatrices[5];                      // view-projection of the directional map (0) and of maps 1 to 4
    int32_t stencilCleared;                      // 1 once the stencil was cleared for the light being drawn
    int32_t depthCasterDrawn;                    // 1 whenever a caster is drawn into a map
    int32_t singleCaster;                        // the only added object that may cast into the map; -1 every caster
    Vector3 refPosition;                         // passPosition of the pass that last wrote refMatrices
};

// The whole record at its start values: the first set, maps holding no
// content, identity matrices, singleCaster -1, everything else 0.
void initLightPassState(LightPassState* state);
// The set a shadowMapPrecision value selects: 0 first, 1 second, any other
// value the third.
int shadowMapSetIndex(int32_t precision);
// Makes the set that precision selects the one in use.
void useShadowMapSet(LightPassState* state, int32_t precision);
// Render-state value and texture number of map i (0 to 3) of the set in use;
// an index outside 0..3 gives map 0.
int32_t shadowMapSurface(const LightPassState* state, int i);
int32_t shadowMapTexture(const LightPassState* state, int i);
