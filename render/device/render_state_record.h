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

// GL calls that wait for the next draw. Between two draws the device often
// changes a state and changes it back (a draw's restore turns blending off
// and the next draw's passes turn it on again; a drawer asks for the depth
// writes off and the draw's passes ask for them on), so these changes are
// only recorded: each bit marks a state whose record differs from what GL
// holds, and the calls are sent (settleOwedGlCalls) just before each draw
// call and clear, before another device takes the records, where the
// records are reset and before GL is handed to other code. A change back
// to what GL holds clears its bit without a call.
enum : uint8_t {
    kOwedBlendDisable = 1,  // GL_BLEND is on where the blend records say off
    kOwedBlendFactors = 2,  // the blend factors
    kOwedDepthWrite = 4,    // the depth write mask
    kOwedStencilFunc = 8,   // the stencil function, reference and mask
};
inline thread_local constinit uint8_t glCallsOwed = 0;
// Sends every call that waits (render_states.cpp).
void sendOwedGlCalls();
inline void settleOwedGlCalls()
{
    if (glCallsOwed) [[unlikely]]
        sendOwedGlCalls();
}

// GL's depth test and depth write mask as the device's code last set them
// in this thread's context: 1 on, 0 off, -1 not known (render_device.h's
// setGlDepthTest and setGlDepthWrite keep it). heldWrite is the mask GL
// holds: it differs from write only while kOwedDepthWrite is set.
struct GlDepthRecord {
    int8_t test = -1;
    int8_t write = -1;
    int8_t heldWrite = -1;
};
inline thread_local constinit GlDepthRecord glDepthRecord;
void callGlDepthTest(bool on);
void callGlDepthWrite(bool on);
// The depth write mask recorded; its call waits for the next draw.
inline void recordGlDepthWrite(bool on)
{
    const int8_t v = on ? 1 : 0;
    if (glDepthRecord.write == v) return;
    glDepthRecord.write = v;
    if (glDepthRecord.heldWrite == v) glCallsOwed &= uint8_t(~kOwedDepthWrite);
    else glCallsOwed |= kOwedDepthWrite;
}
// setGlDepthTest(test) then setGlDepthWrite(write), in place: every draw's
// pass states and RENDER ask for both and mostly find them held, and the
// two calls would cost each request instruction lines of their own.
inline void setGlDepthInPlace(bool test, bool write)
{
    if (glDepthRecord.test != (test ? 1 : 0)) callGlDepthTest(test);
    recordGlDepthWrite(write);
}

// Whether GL holds the RENDER pass state as device last set it (in this
// thread's context, with nothing changed since through the device).
bool renderPassStateHeld(const RenderDevice* device);
// Both records stop holding: called by resetRenderStateCache, and by code
// that changes any of those GL states through GL directly before the device
// draws again (a stencil function that waits for the next draw is dropped:
// such code settles the waiting calls first, settleOwedGlCalls, where it
// keeps any of them).
void forgetRenderPassState();
// GL_STENCIL_TEST on or off through the pass-state record (no call where
// it says GL holds it); ends the RENDER record.
void setGlStencilTest(RenderDevice* device, bool on);
// The stencil functions and operations were set face by face (the two-sided
// recipe): the record forgets them, and the RENDER record ends.
void forgetStencilFaces();
