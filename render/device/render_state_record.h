// The render-state switch's record of the GL state its RENDER pass (type 9,
// value 20) sets directly: stencil test off, stencil function ALWAYS 1 with
// every bit, colour writes on, smooth shading and, with a stencil buffer,
// the KEEP operations. Every effect pass that names RENDER as its target
// asks for it again before its draw; while the record says GL holds it, the
// request sends only what the depth and blend records say differs.
#pragma once

struct RenderDevice;

// Whether GL holds the RENDER pass state as device last set it (in this
// thread's context, with nothing changed since through the device).
bool renderPassStateHeld(const RenderDevice* device);
// The record stops holding: called by the device wherever it changes any of
// those GL states, by resetRenderStateCache, and by code that changes them
// through GL directly before the device draws again.
void forgetRenderPassState();
