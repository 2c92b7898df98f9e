// The render target of a pass with its viewport and projection.
#include "renderers/pass_target.h"

#include "render/device/render_device.h"
#include "scene/scene_context.h"

// Chooses viewport and projection from two facts: whether the target is the primary one, and
// whether a primary width above 0 is recorded. The target is switched first, so both are applied
// with it already current.
void setRenderTargetAndViewport(SceneContext* scene, int target)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d) return;
    setRenderState(d, kTargetPassState, target);
    if (target != kRenderPrimary) {
        setRenderState(d, kSecondarySurfaceState, 36);
        applyProjectionWithSize(d, d->primaryTargetWidth, d->primaryTargetHeight);
        return;
    }
    // Only the width decides whether a size was recorded; the height is taken along untested.
    if (d->primaryTargetWidth > 0) {
        const int w = d->primaryTargetWidth, h = d->primaryTargetHeight;
        setDeviceViewport(d, 0, 0, w, h);
        applyProjectionWithSize(d, w, h);
    } else {
        setDeviceViewport(d, 0, 0, d->deviceWidth, d->deviceHeight);
        applyProjectionNoSize(d);
    }
}
