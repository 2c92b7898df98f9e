// The draw core: the one road from a VertexBuffer to GL. The caller makes a
// buffer current, sets matrices, stages, lights and states, and calls
// drawCurrentVertexBuffer, which chooses the effect (the device's override,
// the buffer's own, or a built-in by vertex type and device switches), gives
// the built-ins their constants, binds attributes pass by pass, walks the
// subsets with their hooks and transparency classes, applies each pass's
// render states and restores the culling and blending it disturbed.
#pragma once

#include <cstdint>

#include "base/math3d.h"

#include "render/device/batches_waiting.h"
#include "render/device/render_device.h"
#include "render/device/subset_draw_hook.h"

struct PassRenderStates;
struct RenderDevice;
struct VertexBuffer;

// Indices of RenderDevice::drawCounters that beginScene zeroes.
constexpr int kStatVertices = 2;       // += drawVertexCount
constexpr int kStatTriangles = 3;      // += drawIndexCount / 3
constexpr int kStatTrianglesHeld = 4;  // += indexCount / 3
constexpr int kStatDrawCalls = 5;      // += 1

// Which texture hook setSubsetTextureHook sets.
enum SubsetTextureHookSlot {
    kSubsetFilterHook = -1,
    kLightmapHook = 0,
    kTexHook = 1,
    kVectorsHook = 2,
    kBumpHook = 3,
    kDisplaceHook = 4,
    kHorizonHook = 5,
};

// ---- Drawing ----

// "PROJNEARPLANE" of the shadow-volume effects: the planar projection from
// the light onto the plane 0.1 in front of the near plane, turned so that
// the light lies on its non-negative side. A view that cannot be inverted
// gives the identity.
void nearPlaneProjection(const RenderDevice* device, Vector3 lightPosition, Matrix4* out);

void drawCurrentVertexBuffer(RenderDevice* device);
// The device forgets an effect about to be released as the one whose
// program is in use (its attribute arrays disabled while it still stands).
void forgetProgramEffect(RenderDevice* device, VertexBuffer* effect);
// Draws the pending line batches first (unless a line flush is in progress);
// with level of detail on, a buffer's lodCopy is made current in its place.
// These plain stores are inline: each object's draw makes several, and a
// call of its own costs the draw an instruction line more each.
inline void setCurrentVertexBuffer(RenderDevice* device, VertexBuffer* buffer)
{
    if (linesWaiting(device)) flushLines(device);
    if (device->lodOn && buffer && buffer->lodCopy) buffer = buffer->lodCopy;
    device->currentVertexBuffer = buffer;
}
inline void setDrawEffect(RenderDevice* device, VertexBuffer* effect) { device->drawEffectOverride = effect; }
inline void setSubsetDrawHook(RenderDevice* device, SubsetDrawHook* hook) { device->subsetDrawHook = hook; }
inline void setSubsetObjectFilter(RenderDevice* device, int tag) { device->subsetTag = tag; }
inline void setLodEnabled(RenderDevice* device, uint8_t on) { device->lodOn = on != 0; }
// which: -1 the subset filter, 0 lightmap, 1 tex, 2 vectors, 3 bump, 4
// displace, 5 horizon; other values are ignored.
void setSubsetTextureHook(RenderDevice* device, int which, SubsetTextureHook hook);
// Calls the hook's per-item callbacks, then its filter (1 without one).
uint8_t runSubsetDrawHook(SubsetDrawHook* hook, VertexBuffer* effect, int texture, int texture2, int extra);
// Gives the effect's texture constant `name` the GL texture of lightmap page
// nt (0 for a negative or empty page). GLSL effects: 0; others: the sampler
// index the page number went to, or -1.
int setEffectLightmapTexture(VertexBuffer* effect, const char* name, int nt);
// Compiles a built-in effect from its table text unless it holds one already.
// False when the effect is not a built-in or its compile failed.
bool ensureBuiltInEffectCompiled(VertexBuffer* effect);
// The effect object of the built-in entry of that name (the first of equal
// names; the second "QUADS" is builtinEffectAt(7)), or null.
VertexBuffer* builtinEffectNamed(const char* name);
VertexBuffer* builtinEffectAt(int index);

// ---- Pass render states ----

// Turns a pass's render-state block into GL state, skipping what the
// device's pass-state cache says is in place.
void applyPassRenderStates(const PassRenderStates* states, RenderDevice* device);
