// Pieces the added-object drawers share: the entry record (object, buffer,
// device and the states the exit restores), the material items of a draw
// buffer and the sprite, noise and glass draws.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"

namespace addeddraw {

// getAddedMorphKeyCount for the object itself (not null), found in place:
// the drawers ask it of every object they draw.
inline int addedObjectKeyCount(const SceneContext* scene, const MeshObject* object)
{
    if (object->sourceIndex < 0) return object->keyCount;
    const MeshObject* source = sceneAddedObject(scene, object->sourceIndex);
    return source ? source->keyCount : 0;
}

// The entry's look-ups, checks and restore are inline: every added object's
// draw makes them, and the driver evicts the drawers' code between draws, so
// a call of their own costs each object its entry, exit and lines.
struct Entry {
    Entry(SceneContext* s, int32_t number, SceneContext* l)
        : scene(s), light(l ? l : s), n(number), d(objectdraw::deviceOf(s))
    {
        o = scene ? sceneAddedObject(scene, n) : nullptr;
        vb = o ? scene->addedVertexBuffers[n] : nullptr;
        if (d) {
            savedTextureBase = d->textureBase;
            savedLod = d->lodOn;
        }
    }
    SceneContext* scene;
    SceneContext* light;
    int32_t n;
    RenderDevice* d;
    MeshObject* o = nullptr;
    VertexBuffer* vb = nullptr;
    int32_t savedTextureBase = 0;
    uint8_t savedLod = 0;

    // Object, buffer and device present, and not held back as only-shadows.
    bool drawable() const
    {
        if (!o || !vb || !d) return false;
        return !(scene->drawSwitches.onlyShadowsSwitch && scene->addedOnlyShadows[n] == 1);
    }
    // getAddedMorphKeyCount(scene, n) > 0, from the object already found.
    bool morph() const { return o && addedObjectKeyCount(scene, o) > 0; }
    // Subset filter -1, the buffer's batches invalidated, alpha test off,
    // the subset texture offset and level of detail as found.
    void restoreExit()
    {
        setSubsetObjectFilter(d, -1);
        invalidateVertexBufferBatches(scene, vb);
        setRenderState(d, kAlphaTestState, kSwitchDisable);
        d->textureBase = savedTextureBase;
        setLodEnabled(d, savedLod);
    }
};

// listMaterialContextBatches with a list of 512 entries (kMaterialBatchItems); item 0 stands for the batches
// without a material shader context.
inline int listItems(SceneContext* scene, VertexBuffer* buffer, int* items)
{
    static_assert(kMaterialBatchItems == 512, "forEachMaterialItem's list holds kMaterialBatchItems entries");
    return listMaterialContextBatches(scene, buffer, items, kMaterialBatchItems);
}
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
// Direction from `from` to light (the daylight for kDayLight) and its colour;
// false for a number that names no light.
bool environmentLight(const Entry& entry, int32_t light, Vector3 from, Vector3* direction, Vector3* colour);

}  // namespace addeddraw
