// What a script's render pass (render to texture, the glow passes) changes on
// the device and puts back when it ends: the render target, the viewport,
// the projection with its recorded size, and the view matrix.
#pragma once

#include "base/math3d.h"

struct RenderDevice;

struct RenderPassState {
    RenderDevice* device;
    int target;  // a kTargetPassState value (PRIMARY when none was set)
    int viewport[4];
    Matrix4 view, sceneProjection;
    int primaryWidth, primaryHeight;
};

// The render target the device has current (PRIMARY when none was set).
int currentRenderTarget(const RenderDevice* device);
RenderPassState saveRenderPassState(RenderDevice* device);
// Makes the saved target current with its viewport, then the saved
// projection (and recorded size) and view.
void restoreRenderPassState(const RenderPassState& state);
