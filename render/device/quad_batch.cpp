// The 2D quad batches. No routine appends quads yet, so there is never a
// pending batch to draw.
#include "render/device/render_device.h"

void flushQuads(RenderDevice*) {}
