// The editing state and the pass buffers of the simple-path object passes.
#include "scene/simple_path_state.h"

#include "mesh/mesh_object.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"

// Holds the editing globals, sets a scene's starting editing values, and tracks for each pass
// buffer the vertex count, face count and modified byte it was built from, so that a pass can tell
// when to rebuild.
int32_t animationPlaying = 0;
int32_t focusIsAdded = 0;
int32_t selectionMode = 0;
int32_t worldObjectSelected[kSimplePathObjects];
int32_t plantFocus = 0;
int32_t highlightedNode = -1;

void initSimplePathState(SceneContext* scene)
{
    SceneEditing& e = scene->editing;
    e.focusIndex = -1;
    e.secondObjectIndex = -1;
    e.layerMasks[0] = 15;
    e.jointMarkerSize = 0.3f;
    for (int32_t& slot : scene->simplePath.deformableSlot) slot = -1;
}

void releaseSimplePathBuffers(SceneContext* scene)
{
    SimplePathBuffers& b = scene->simplePath;
    for (int n = 0; n < kSimplePathObjects; n++) {
        // Only set entries are deleted and nulled, so tables no pass filled stay unwritten.
        if (b.skinnedVertexBuffers[n]) {
            deleteVertexBuffer(b.skinnedVertexBuffers[n]);
            b.skinnedVertexBuffers[n] = nullptr;
        }
        if (b.weightWireBuffers[n]) {
            deleteVertexBuffer(b.weightWireBuffers[n]);
            b.weightWireBuffers[n] = nullptr;
        }
    }
}

bool passBufferStale(PassBufferSource* source, const MeshObject* object, bool built)
{
    // Only a change from 0 to set counts, so an object whose modified byte stays set asks for one
    // rebuild and not one per call.
    const bool rose = object->modified && !source->modifiedSeen;
    // Stored before the built test, so a rise met while no buffer exists is used up here and not
    // reported later.
    source->modifiedSeen = object->modified;
    if (!built) return false;
    return rose || source->vertexCount != object->vertexCount || source->faceCount != object->faceCount;
}

void recordPassBufferSource(PassBufferSource* source, const MeshObject* object)
{
    source->vertexCount = object->vertexCount;
    source->faceCount = object->faceCount;
    source->modifiedSeen = object->modified;
}
