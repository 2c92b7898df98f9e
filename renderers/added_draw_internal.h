// Pieces the added-object drawers share: the entry record (object, buffer,
// device and the states the exit restores), the material items of a draw
// buffer and the sprite, noise and glass draws.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "render/device/draw_core.h"
#include "scene/scene_vertex_buffers.h"

struct MeshObject;
struct RenderDevice;
struct SceneContext;
struct VertexBuffer;

namespace addeddraw {

struct Entry {
    Entry(SceneContext* scene, int32_t n, SceneContext* lightScene);
    SceneContext* scene;
    SceneContext* light;
    int32_t n;
    RenderDevice* d;
    MeshObject* o = nullptr;
    VertexBuffer* vb = nullptr;
    int32_t savedTextureBase = 0;
    uint8_t savedLod = 0;

    // Object, buffer and device present, and not held back as only-shadows.
    bool drawable() const;
    bool morph() const;
    // Subset filter -1, the buffer's batches invalidated, alpha test off,
    // the subset texture offset and level of detail as found.
    void restoreExit();
};

// listMaterialContextBatches with a list of 512 entries (kMaterialBatchItems); item 0 stands for the batches
// without a material shader context.
int listItems(SceneContext* scene, VertexBuffer* buffer, int* items);
// The object for item 0, else the item texture's material shader context.
inline MeshObject* itemContext(SceneContext* scene, MeshObject* object, const int* items, int k)
{
    return k == 0 ? object : getMaterialShaderContext(scene, object, items[k]);
}
// Calls f(C) for each material item of the entry's buffer, with the
// device's subset filter set to the item (-1 for item 0, else k).
inline void setItemFilter(RenderDevice* device, int k) { setSubsetObjectFilter(device, k == 0 ? -1 : k); }
template <typename F>
void forEachMaterialItem(Entry& entry, F f)
{
    int items[512];
    const int count = listItems(entry.scene, entry.vb, items);
    for (int k = 0; k < count; k++) {
        MeshObject* C = itemContext(entry.scene, entry.o, items, k);
        if (!C) continue;
        setItemFilter(entry.d, k);
        f(C);
    }
}
// The kind-88 (depth always, no culling) or kind-99 (both windings) draw with T.
void drawCardOrCut(Entry& entry, VertexBuffer* T, const Matrix4& world);
// The environment image of a glass object and the effects it disturbed.
void drawGlassEnvironment(Entry& entry);
// The two glass draws with the buffer's own effect.
void drawGlassTwice(Entry& entry, const Matrix4& world, const Matrix4& reflection, bool firstClockwise);
// Direction from `from` to light (the daylight for -666) and its colour;
// false for a number that names no light.
bool environmentLight(const Entry& entry, int32_t light, Vector3 from, Vector3* direction, Vector3* colour);

}  // namespace addeddraw
