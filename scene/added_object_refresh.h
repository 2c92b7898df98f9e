// Two small render-side services of the scene: the refresh of the added
// objects whose geometry changed in place (their vertex buffers are freed and
// the objects recalculated; the renderer builds new buffers when it meets
// none), and the table of eight extra vertex buffers drawn in white after the
// scene.
#pragma once

struct SceneContext;
struct RenderDevice;
struct VertexBuffer;

constexpr int kExtraVertexBuffers = 8;

// Process-wide, all empty at start; the owner of a buffer sets and clears
// its slot. Slots outside 0..7 are ignored by the accessors.
extern VertexBuffer* extraVertexBuffers[kExtraVertexBuffers];
void setExtraVertexBuffer(int slot, VertexBuffer* buffer);
VertexBuffer* extraVertexBuffer(int slot);

// While the scene's objects are loaded: every added object with its modified
// flag set has it cleared; one that shares another's buffers stops there;
// any other has its buffers freed and is recalculated, and every added
// object sharing its buffers takes its (vertex, shadow, key) buffer pointers.
void refreshModifiedAddedObjects(SceneContext* scene);

// World matrix identity; for each set slot in order: render states (1, 1),
// (1, 17) and (6, 1), the slot's buffer current, the built-in white texture
// (1023) on stage 0, and the buffer drawn.
void drawExtraVertexBuffers(RenderDevice* device);
