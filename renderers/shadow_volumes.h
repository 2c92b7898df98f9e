// Stencil shadow volumes: the test that decides whether the camera may lie
// inside the volume a caster throws from a light, which chooses between the
// capped volume and its sides only.
#pragma once

#include "base/math3d.h"

// P the light, D the vector from the light to the caster's centre (scaled
// in place onto the camera's projection on the axis), C the camera, s the
// caster's radius. True: the camera may be inside, draw the capped volume;
// false: draw the sides only. A zero D answers true.
bool testShadowVolumeCamera(Vector3 P, Vector3* D, Vector3 C, float s);
