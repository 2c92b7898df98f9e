// The renderers' and render passes' process-wide settings that scripts set
// and scene start, close and unload put back: the light-variable vector with
// the FOURTY shadow view, the shadow switches, the distance settings, fog,
// the reflection-surface drawing state, the quickball and FSR values and the
// petals settings.
#pragma once

#include <cstdint>

#include "base/math3d.h"

// The renderers' light-variable vector, (0, 10, 0) at start; the scene's
// varsLights copies its first and third values at scene start. Its second
// value is the shadow penumbra, kept as shadowDepthMulti.y.
extern Vector3 lightVariableVector;
// The view matrix of the FOURTY shadow pass; identity at each scene start.
extern Matrix4 fourtyShadowViewMatrix;
// The four-map angle the set-up records (135 degrees), and the current one
// (setFourtyAngle), which each scene start gives back the recorded value.
extern float fourtyAngle;
extern float fourMapAngle;

extern float shadowsLength;               // setShadowsLength: 25.0 at scene start
extern int32_t shadowsGlow;               // setShadowsGlow: 0
extern int32_t shadowsLODSwitch;          // shadowsLOD: 0
extern int32_t shadowsInteriorLODSwitch;  // shadowsInteriorLOD: 0
extern float zfarWaterDiv;                // 1.5
extern float daylightMinDistance;         // setDaylightMinDistance: 16.0
extern int32_t volumetricFogOn;           // setVolumetricFog: 0 (off)
extern int32_t fogOn;                     // unsetFog turns it off: 0
extern int32_t reflectionSurfaceDrawing;  // renderReflectionSurface's state: 0
extern float quickballLum, quickballAdd;  // quickballSetParams: 0.15, 1.0
extern float fsrShaderValues[2];          // both FSR shader values: 0
// The target a script chose last with setRenderTarget(NoClear) (PRIMARY 13 at
// start; the quickball drawing reads it), whether that call asked for a
// scaled target, and the particles' render scale those calls set back to 1.
extern int32_t scriptRenderTarget;
extern int32_t scaledRenderTarget;
extern float particleRenderScale;

// Petals settings: the update radius (zfarParticlesCalculate, -1.0: no
// limit) and the petals scale (petalsScale, 1.0).
extern float petalsUpdateRadius;
extern float petalsScale;

// Every value above back to its value at program start.
void resetRenderSettings();

// The daylight distance (setDaylightDistance: 160.0 at program start): how
// far the daylight's stand-in light and map camera stand from what they
// light. Not put back by resetRenderSettings.
extern float daylightDistance;
// The widest daylight shadow map (shadowMappingWide: 768.0). Not put back
// by resetRenderSettings.
extern float shadowMappingWide;

// forceTreeStencilShadows: kept for the scripts (0 at program start); no
// renderer reads it. Not put back by resetRenderSettings.
extern int32_t forceTreeStencilShadows;
