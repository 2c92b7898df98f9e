// The global sharpening draw of the quad natives. Until the sharpening
// effect exists it reports that it drew nothing, so the natives add their
// own quad.
#include "natives/quad_sharpening.h"

bool drawQuadGlobalSharpened(RenderDevice* device, int nt, int x, int y, int w, int h)
{
    (void)device;
    (void)nt;
    (void)x;
    (void)y;
    (void)w;
    (void)h;
    return false;
}
