// Depth and stencil copies between render targets.
#pragma once

struct RenderDevice;

// Copies depth and stencil (no colour), nearest filtering, from the
// framebuffer of secondary surface `source` (a SECONDARYn constant) to that of
// `dest` (a SECONDARYn constant, or PRIMARY, 13, for the default
// framebuffer): the rectangle with corners (x0, y0) and (x1, y1) of the source
// into the rectangle (dx0, dy0)-(dx1, dy1) of the destination. Both
// framebuffer bindings are 0 afterwards. False (nothing copied) for a
// constant that names no surface with a framebuffer.
bool copySurfaceDepthStencil(RenderDevice* device, int dest, int x0, int y0, int x1, int y1, int source, int dx0,
                             int dy0, int dx1, int dy1);
