// A viewport origin: a secondary surface's drawing sent into one cell of a
// larger framebuffer. While the origin is set, the device still records the
// surface as the current target (its size, its viewport rectangles, its
// screen matrices), but GL draws into the given framebuffer and every
// viewport the device sets is shifted by the cell's corner. A draw into the
// cell gives the pixels the same draw gives in the surface alone.
//
// Every pixel stays inside the cell: triangles and one-pixel lines are
// clipped to the viewport, which lies within the cell; a viewport reaching
// out of the cell turns the cell's scissor on until the viewport is within
// it again, and the device's clears are scissored to the cell
// (beginCellClear). The scissor test is otherwise off, so that drawing the
// cells of one framebuffer in turn keeps one scissor state: with Mesa's
// software rasteriser every change of the scissor rectangle between draws
// copies its whole fragment state (about 30 KB) into the batch being built.
//
// Binding any target (primary, secondary, the screen target),
// resetRenderStateCache, the frame's end (restorePrimaryTargetState) and a
// read-back of the current surface end the origin; so does
// resetViewportOrigin. A caller that set one can tell from
// viewportOriginActive whether its drawing stayed in the cell.
#pragma once

#include <cstdint>

struct RenderDevice;

// Binds framebuffer and makes (x, y) from its bottom-left corner the origin
// of every viewport the device sets, the w x h cell there the scissor; the
// viewport starts as the whole cell, as after binding a target. The device
// must have a secondary surface current. False (nothing changed) without a
// device, a framebuffer or a current surface, or for an empty cell.
bool setViewportOrigin(RenderDevice* device, uint32_t framebuffer, int x, int y, int w, int h);
// For a fresh draw of the current surface into another cell of the
// origin's framebuffer: the device's records set again as binding the
// surface (type 9) sets them, then setViewportOrigin, without binding the
// surface's framebuffer in between (each binding is GL work, and the
// draw's pixels are the same). False (nothing changed) unless an origin of
// the device is set and framebuffer is the one bound for drawing.
bool rebindSurfaceIntoCell(RenderDevice* device, uint32_t framebuffer, int x, int y, int w, int h);
// Ends the device's origin (the scissor off); the GL's framebuffer binding
// is left as it is. Nothing when the device has none.
void resetViewportOrigin(RenderDevice* device);
// True while the device's origin is set.
bool viewportOriginActive(const RenderDevice* device);
// glViewport(x, y, w, h) for the device's current target, shifted by the
// origin while one is set (the cell's scissor on while the rectangle reaches
// out of the cell).
void applyTargetViewport(const RenderDevice* device, int x, int y, int w, int h);
// Around a clear of the device's current target: while an origin is set,
// the first turns the cell's scissor on (true when it did) and the second
// turns it off again. Nothing without an origin.
bool beginCellClear(const RenderDevice* device);
void endCellClear(const RenderDevice* device, bool began);

// Shaders whose text reads the window position (gl_FragCoord) see the cell's
// place in the framebuffer, not the surface's: the effect compiler notes
// every such shader it builds, and a caller that would draw through an
// origin draws without one once any was built.
void noteWindowPositionShader(const char* text);
bool windowPositionShaderBuilt();
// Clears the note, for tests that build such a shader on purpose.
void forgetWindowPositionShadersForTesting();

// A w x h render target of the secondary surfaces' kind (RGBA colour
// texture with linear filters, depth-stencil renderbuffer), for drawing
// through an origin; the GL's bindings are put back. False (no names) when
// it cannot be made or is incomplete.
bool makeCellTarget(int w, int h, uint32_t* framebuffer, uint32_t* colour, uint32_t* depthStencil);
// Deletes the three names made by makeCellTarget and zeroes them.
void deleteCellTarget(uint32_t* framebuffer, uint32_t* colour, uint32_t* depthStencil);
