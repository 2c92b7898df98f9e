// The object-pass services of scene start, close and unload (the shadow-depth
// constants and the visible-object marks are in frame_visibility.cpp), and
// the face ranges of the added objects' draw buffers.
#include "renderers/scene_object_passes.h"

#include <algorithm>

#include "mesh/mesh_object.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"

void clearObjectDrawState(MeshObject* object, bool keepEntryTwo)
{
    if (!object) return;
    for (int k = 0; k < kMeshPassEffects; k++) {
        if (keepEntryTwo && k == 2) continue;
        object->passEffects[k] = nullptr;
        object->passEffectNumbers[k] = -1;
    }
    // The unload also forgets the depth, receive and edge contexts.
    if (!keepEntryTwo) {
        object->zBufferEffect = nullptr;
        object->zBufferMappingEffect = nullptr;
        object->edgesEffect = nullptr;
    }
}

VertexBufferSubset* faceRangeRecord(VertexBuffer* buffer)
{
    return buffer != nullptr && buffer->subsetCount == 1 ? buffer->firstSubset : nullptr;
}

namespace {

// The draw range between 0 and the index array; false when the record's
// saved range is not the whole of it (0, 3 x faces).
bool setRange(VertexBuffer* buffer, int faces, float fraction, bool limit)
{
    VertexBufferSubset* r = faceRangeRecord(buffer);
    if (r == nullptr) return false;
    if (r->reserved[0] < 0) r->reserved[0] = r->startIndex;
    if (r->reserved[1] < 0) r->reserved[1] = r->endIndex;
    if (faces <= 0 || r->reserved[0] != 0 || r->reserved[1] != 3 * faces || 3 * faces > buffer->indexCount)
        return false;
    // A negative (or not-a-number) share counts as every face.
    const double share = double(faces) * double(fraction);
    const int k = 3 * (share >= 0.0 ? int(std::min(share, double(faces))) : faces);
    if (limit) {
        r->endIndex = k;
        if (r->startIndex > faces) r->startIndex = faces;
    } else {
        r->startIndex = std::min(r->endIndex, k);
    }
    return true;
}

void restoreRange(VertexBuffer* buffer)
{
    VertexBufferSubset* r = faceRangeRecord(buffer);
    if (r == nullptr) return;
    if (r->reserved[0] >= 0) r->startIndex = std::min(r->reserved[0], buffer->indexCount);
    if (r->reserved[1] >= 0) r->endIndex = std::min(r->reserved[1], buffer->indexCount);
}

}  // namespace

int setAddedFaceRange(SceneContext* scene, int n, float fraction, bool limit)
{
    if (scene == nullptr || n < 0 || n >= std::min(scene->addedCount, kSceneAddedObjects)) return 0;
    const MeshObject* o = scene->addedObjects[n];
    VertexBuffer* buffer = scene->addedVertexBuffers[n];
    if (o == nullptr || !setRange(buffer, o->faceCount, fraction, limit)) return 0;
    if (buffer->lodCopy != nullptr && o->lod != nullptr) setRange(buffer->lodCopy, o->lod->faceCount, fraction, limit);
    return 1;
}

void restoreAddedFaceLimits(SceneContext* scene)
{
    if (scene == nullptr) return;
    const int count = std::min(scene->addedCount, kSceneAddedObjects);
    for (int n = 0; n < count; n++) {
        VertexBuffer* buffer = scene->addedVertexBuffers[n];
        if (buffer == nullptr) continue;
        restoreRange(buffer);
        restoreRange(buffer->lodCopy);
    }
}
