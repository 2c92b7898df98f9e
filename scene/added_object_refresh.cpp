// Refresh of modified added objects and the extra vertex-buffer table.
#include "scene/added_object_refresh.h"

#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"

namespace {

// Rebuilds what depends on added objects edited in place, and draws a process-wide table of extra
// buffers. The refresh works on owners of buffers and then passes their new pointers on to the
// objects that share them. The extra table only lends its buffers to the draw.
constexpr int kWhiteTexture = 1023;

}  // namespace

VertexBuffer* extraVertexBuffers[kExtraVertexBuffers] = {};

void setExtraVertexBuffer(int slot, VertexBuffer* buffer)
{
    // The previous pointer is replaced, not freed; releasing that buffer stays with its owner.
    if (slot >= 0 && slot < kExtraVertexBuffers) extraVertexBuffers[slot] = buffer;
}

VertexBuffer* extraVertexBuffer(int slot)
{
    return slot >= 0 && slot < kExtraVertexBuffers ? extraVertexBuffers[slot] : nullptr;
}

void refreshModifiedAddedObjects(SceneContext* scene)
{
    if (!scene || !scene->objectsLoadedFlag) return;
    const int count =
        scene->addedCount < 0 ? 0 : (scene->addedCount < kSceneAddedObjects ? scene->addedCount : kSceneAddedObjects);
    for (int i = 0; i < count; i++) {
        MeshObject* object = scene->addedObjects[i];
        if (!object || !object->modified) continue;
        // Cleared before the sharing test, so a sharer's flag does not stay set.
        object->modified = 0;
        if (object->sourceIndex >= 0) continue;
        freeAddedVertexBuffers(scene, i);
        recalculateAddedObjects(scene, i);
        // Sharers still hold the freed pointers until this copy. If object 5 has sourceIndex 2,
        // refreshing object 2 overwrites all three entries of object 5.
        for (int j = 0; j < count; j++) {
            MeshObject* other = scene->addedObjects[j];
            if (!other || j == i || other->sourceIndex != i) continue;
            scene->addedVertexBuffers[j] = scene->addedVertexBuffers[i];
            scene->addedMorphBuffers[j] = scene->addedMorphBuffers[i];
            scene->addedKeyBuffers[j] = scene->addedKeyBuffers[i];
        }
    }
}

void drawExtraVertexBuffers(RenderDevice* device)
{
    if (!device) return;
    setWorldIdentity(device);
    for (VertexBuffer* buffer : extraVertexBuffers) {
        if (!buffer) continue;
        setRenderState(device, kDepthState, kDepthOn);
        setRenderState(device, kDepthState, kDepthWriteOff);
        setRenderState(device, kBlendState, kBlendOn);
        setCurrentVertexBuffer(device, buffer);
        setTextureStage0(device, kWhiteTexture);
        drawCurrentVertexBuffer(device);
    }
}
