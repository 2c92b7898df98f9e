// The scene switches the object drawers read that the renderers, the light
// passes and the drawAdded natives set for the pass under way: which of an
// object's lights a pass draws, how environment-mapped objects draw, the
// light choice without search, the separate ambient pass, the only-shadows
// and reflection-plane switches, the glass environment image and the
// built-in reflection matrix of the natives.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct ObjectDrawSwitches {
    // -1 base pass (ambient and the object's three lights), 0 ambient only,
    // 1 to 3 only the object's first to third light.
    int32_t passLight;  // -1
    // Environment-mapped added objects: 0 ambient, 1 light, 2 additive.
    int32_t envmapPassMode;         // 0
    uint8_t usePrecomputedLights;   // 0: the objects' stored lights, without a search
    uint8_t daylightSeparate;       // 0: the ambient is drawn in a pass of its own
    uint8_t onlyShadowsSwitch;      // 0: objects marked only-shadows are not drawn
    uint8_t reflectionPlaneActive;  // 0: a mirror image is drawn
    uint8_t daylightInScene;        // 0: the scene has daylit parts this frame
    uint8_t glassReflectionSwitch;  // 0: glass objects redraw their environment image
    int32_t enviroTexture;          // -1: the texture glass objects show
    int32_t enviroSurfaceTexture;   // -2: the environment surface's texture number
    int32_t environmentTarget;      // 50038: the render target of the environment image
    int32_t lightPassKind;          // 0 point, 1 spot, 2 spot map
    uint8_t shadowLodDaylight;      // 0: the daylight map draws the low detail
    uint8_t shadowLodInterior;      // 0: the light maps draw the low detail
    Matrix4 builtInReflection;      // identity: the reflection of the drawAdded natives
};

// The construction values above.
void initObjectDrawSwitches(ObjectDrawSwitches* switches);
