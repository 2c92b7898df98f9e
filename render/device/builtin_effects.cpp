// The device's built-in effects, batch buffers and fallback textures. None
// are compiled or made yet; the first initialisation only starts the
// stopwatch, as the set-up does.
#include "render/device/render_device.h"

void initBuiltinEffects(RenderDevice*)
{
    restartDeviceTimer();
}
