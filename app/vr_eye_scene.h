// The small world each eye sees: a floor grid and the virtual screen that
// shows the engine's offscreen image, drawn through the render device into
// the eye's framebuffer.
#pragma once

#include "app/vr_matrix.h"

// Virtual screen: corners (+-1.65, +-1.3) scaled by 5 at z = -8; uv inset by 0.01.
constexpr float kVirtualScreenHalfWidth = 8.25f;
constexpr float kVirtualScreenHalfHeight = 6.5f;
constexpr float kVirtualScreenZ = -8.0f;
constexpr float kFloorY = -8.0f;

// Draws the eye scene with the eye's projection and view; viewProjection
// and eye are not used. Always 0.
int drawVrEyeScene(const VrMatrix& projection, const VrMatrix& view, const VrMatrix& viewProjection, int eye);
