// One slice of the volumetric fog: a screen-covering quad at one view depth,
// depth-tested against the scene, its texture scrolled by the camera's
// heading so that the fog stays fixed to the world while the camera turns.
#pragma once

#include <cstdint>

#include "base/math3d.h"

// The fog settings of setVolumetricFog and its family (the fog mode is
// volumetricFogOn of render_settings.h: 0 none, 1 fog, 2 without depth writes;
// the depth scale is vrScaling of scene/quad_draw_state.h).
extern float fogNear;          // zf1: 0.0
extern float fogFar;           // zf2: 50.0
extern int32_t fogTexture;     // nt: 0
extern int32_t fogSliceCount;  // setDetailFog: 20
extern int32_t fogColour[3];   // setColorFog, percent: 100, 100, 100
extern float fogAlpha;         // setFogAlpha: 1.0

// The texture u range of a slice for the view heading a (yawOfDirection): u0 - 1 to u0 + 1 with
// u0 = (pi - a) / (2 pi).
void fogSliceURange(float heading, float* u1, float* u2);
// One slice of width x height pixels at view depth `depth`, seen from the
// camera eye towards the target, into the device's quad batch.
void drawFogSlice(const Vector3& eye, const Vector3& target, float width, float height, float depth);
// The settings above back to their start values.
void resetFogSettings();
