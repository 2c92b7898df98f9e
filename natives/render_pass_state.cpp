// The device state a script's render pass restores.
#include "natives/render_pass_state.h"
#include "natives/render_state_values.h"

#include "render/device/render_device.h"

// Snapshots the device state a render pass changes into a plain value and later writes it back to
// the same device, whose pointer the snapshot keeps, so the device must outlive it.
int currentRenderTarget(const RenderDevice* device)
{
    const int target = getDeviceOption(device, 74);
    // An unset option becomes kRenderPrimary here, so restoring can pass the saved target straight
    // to setRenderState and compare it with kRenderPrimary.
    return target == kOptionUnset ? kRenderPrimary : target;
}

RenderPassState saveRenderPassState(RenderDevice* device)
{
    RenderPassState s;
    s.device = device;
    s.target = currentRenderTarget(device);
    for (int k = 0; k < 4; ++k) s.viewport[k] = device->viewportRect[k];
    s.view = device->matrices[kViewMatrix];
    s.sceneProjection = device->matrices[kSceneProjectionMatrix];
    s.primaryWidth = device->primaryTargetWidth;
    s.primaryHeight = device->primaryTargetHeight;
    return s;
}

void restoreRenderPassState(const RenderPassState& s)
{
    RenderDevice* d = s.device;
    setRenderState(d, kTargetPassState, s.target);
    if (s.target != kRenderPrimary) setRenderState(d, kSecondarySurfaceState, kSurfaceWhole);
    setDeviceViewport(d, s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    // The saved scene matrix must be in place before setProjectionFromScene, which would otherwise
    // work from the one the pass left.
    d->matrices[kSceneProjectionMatrix] = s.sceneProjection;
    setProjectionFromScene(d);
    d->primaryTargetWidth = s.primaryWidth;
    d->primaryTargetHeight = s.primaryHeight;
    setViewMatrix(d, &s.view);
}
