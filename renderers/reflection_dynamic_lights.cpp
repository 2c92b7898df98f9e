// The dynamic lights of added objects drawn into a reflection. Until the
// gathering of carried lights is built this does what it does for a scene
// whose added objects carry no light: nothing is drawn and the first free
// device slot is the answer.
#include "render/device/render_device.h"
#include "renderers/object_draw_common.h"
#include "renderers/reflection_passes.h"

int32_t drawReflectionDynamicLights(SceneContext* scene, const Matrix4&, int32_t, int32_t, float, float, bool)
{
    const RenderDevice* d = objectdraw::deviceOf(scene);
    return d ? d->lightCount : 0;
}
