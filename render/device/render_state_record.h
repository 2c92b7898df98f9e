// The render-state switch's records of GL's pass state.
//
// The RENDER record: the state its RENDER pass (type 9, value 20) sets
// directly: stencil test off, stencil function ALWAYS 1 with every bit,
// colour writes on, smooth shading and, with a stencil buffer, the KEEP
// operations. Every effect pass that names RENDER as its target asks for it
// again before its draw; while the record says GL holds it, the request
// sends only what the depth and blend records say differs.
//
// Beneath it, the pass-state record: GL's stencil test, stencil function
// and operations (as set for both faces at once), colour writes and shading
// model as the switch last set them for one device. Every stencil request
// (type 12), every type-9 pass state and the pass states' stencil classes
// send only the calls whose state the record says differs, so a request
// that finds the state current sends nothing. Another device's request, a
// cache reset, the two-sided recipe (functions and operations per face) and
// forgetRenderPassState drop it; a device without a stencil buffer keeps
// no record of the operations.
#pragma once

#include <cstdint>

struct RenderDevice;

// GL's depth test and depth write mask as the device's code last set them
// in this thread's context: 1 on, 0 off, -1 not known (render_device.h's
// setGlDepthTest and setGlDepthWrite keep it).
struct GlDepthRecord {
    int8_t test = -1;
    int8_t write = -1;
};
inline thread_local constinit GlDepthRecord glDepthRecord;
void callGlDepthTest(bool on);
void callGlDepthWrite(bool on);
// setGlDepthTest(test) then setGlDepthWrite(write), in place: every draw's
// pass states and RENDER ask for both and mostly find them held, and the
// two calls would cost each request instruction lines of their own.
inline void setGlDepthInPlace(bool test, bool write)
{
    if (glDepthRecord.test != (test ? 1 : 0)) callGlDepthTest(test);
    if (glDepthRecord.write != (write ? 1 : 0)) callGlDepthWrite(write);
}

// Whether GL holds the RENDER pass state as device last set it (in this
// thread's context, with nothing changed since through the device).
bool renderPassStateHeld(const RenderDevice* device);
// Both records stop holding: called by resetRenderStateCache, and by code
// that changes any of those GL states through GL directly before the device
// draws again.
void forgetRenderPassState();
// GL_STENCIL_TEST on or off through the pass-state record (no call where
// it says GL holds it); ends the RENDER record.
void setGlStencilTest(RenderDevice* device, bool on);
// The stencil functions and operations were set face by face (the two-sided
// recipe): the record forgets them, and the RENDER record ends.
void forgetStencilFaces();

