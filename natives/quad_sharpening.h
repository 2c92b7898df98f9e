// The global sharpening draw that QuadBlend, QuadBlendColor and QuadNA try
// before adding their own quad.
#pragma once

struct RenderDevice;

// Draws the whole-target quad through the sharpening effect when the global
// sharpening switch is on, the quad covers the current target from (0, 0),
// the texture (already mapped) is surface -4, -5 or -6 and the target is
// PRIMARY; true when it drew, false (nothing drawn) otherwise.
bool drawQuadGlobalSharpened(RenderDevice* device, int nt, int x, int y, int w, int h);
