// Depth and stencil copies between render targets.
#include "render/device/surface_copy.h"

#include <GL/glew.h>

#include "render/device/render_device.h"

namespace {

// The framebuffer of a SECONDARYn constant; false when it names none.
bool surfaceFramebuffer(RenderDevice* device, int constant, GLuint* framebuffer)
{
    const int i = secondarySurfaceIndex(constant);
    if (i < 0 || i >= device->secondarySurfaceCount) return false;
    if (!ensureSecondarySurface(device, i)) return false;
    *framebuffer = device->surfaceFramebuffer[i];
    return true;
}

}  // namespace

bool copySurfaceDepthStencil(RenderDevice* device, int dest, int x0, int y0, int x1, int y1, int source, int dx0,
                             int dy0, int dx1, int dy1)
{
    if (!device) return false;
    GLuint from = 0, to = 0;
    if (!surfaceFramebuffer(device, source, &from)) return false;
    if (dest != kRenderPrimary && !surfaceFramebuffer(device, dest, &to)) return false;
    flushQuads(device);
    settleOwedGlCalls();  // the copy finds the masks the records say
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glBlitFramebuffer(x0, y0, x1, y1, dx0, dy0, dx1, dy1, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    return true;
}
