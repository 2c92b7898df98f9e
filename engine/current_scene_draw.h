// The auxiliary scene draw: the scene currentScene points to drawn into the
// target, viewport and projection the caller set, for the captures (probes,
// directional views, realtime probes) and the scripts' renderDrawScene. It
// is the scene render's sibling: the full renderer path only, no editing
// overlays, the skip switch ignored, and the probe flag standing in for a
// playing scene in the fog, sky and halo tests.
#pragma once

#include <cstdint>

struct SceneContext;

// Set while a capture draws (the probes, the directional view and the
// snapshot set and clear it).
extern uint8_t probeDrawFlag;
// renderSetReflectionPlane with culling sets it; renderResetReflectionPlane
// clears it. While set, the script's plane replaces the mirrored pass.
extern uint8_t reflectionPlaneSwitch;

// fullPass 1: sky 1100, the mirrored pass and the back fog; 0: sky 1101,
// objects within glowZFar, the ambient halved for the call, no shadows.
void drawCurrentScene(uint8_t fullPass);
// The plants of the scene, near versions within 40 units of the eye, then
// the daylight shadow and world overlay layers of the full path.
void drawPlantsInScene(SceneContext* scene);
