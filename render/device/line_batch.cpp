// The 2D and 3D line batches. No routine appends lines yet, so there is never
// a pending batch to draw.
#include "render/device/render_device.h"

void flushLines(RenderDevice*) {}
