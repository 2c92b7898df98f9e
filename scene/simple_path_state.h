// What the simple-path object passes and the editing aids read and keep: the
// process-wide editing state (whether the scene plays, the focus kind, the
// selection), the per-scene editing records (focus and second object, the
// select modes, the layer masks, the bone segment list) and the buffers the
// passes build for themselves, with the geometry counts they were built from.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct SceneContext;
struct VertexBuffer;

constexpr int kSimplePathObjects = 8192;    // one entry per world-object slot
constexpr int kSceneLayerSets = 16;         // entries of layerMasks
constexpr int kBoneSegmentCapacity = 2048;  // records of the bone segment list
constexpr int kSceneTreeNodeLimit = 1024;   // nodes of a world object's node list

// ---- Process-wide editing state ----

// 1 while the scene plays, 0 while it is stopped.
extern int32_t animationPlaying;
// focus(n) sets 0, focusAdded(n) 1.
extern int32_t focusIsAdded;
// Non-zero while the generation commands' selection is on.
extern int32_t selectionMode;
// Per world-object slot: non-zero for the objects of that selection.
extern int32_t worldObjectSelected[kSimplePathObjects];
// 1 while the focus is a plant.
extern int32_t plantFocus;
// The node of the focused object's node list under the cursor at the last
// draw (-1 none); back to -1 when a deleted object's node list is freed.
extern int32_t highlightedNode;

// ---- Per-scene records ----

// One bone of the bone segment list: joint to child joint.
struct BoneSegment {
    Vector3 start;
    Vector3 end;
    int16_t jointId;
    int16_t childId;   // -1: a joint without children
    float childCount;  // 1.0 for a joint without children
};

struct SceneEditing {
    int32_t focusIndex;                   // -1: the object the editing aids are drawn for
    int32_t secondObjectIndex;            // -1: the partner of the two-object commands
    int32_t vertexSelectMode;             // "VERTICES SELECT"
    int32_t faceSelectMode;               // "FACES SELECT"
    int32_t layerMasks[kSceneLayerSets];  // entry 0: 15 (all four layers)
    int32_t layerSet;                     // the entry of layerMasks in use
    float jointMarkerSize;                // 0.3
    BoneSegment boneSegments[kBoneSegmentCapacity];
    int32_t boneSegmentCount;
};

// Counts a pass buffer was built from; a buffer whose object now has other
// counts, or whose `modified` byte went up since, is built again.
struct PassBufferSource {
    int32_t vertexCount;
    int32_t faceCount;
    uint8_t modifiedSeen;
};

struct SimplePathBuffers {
    VertexBuffer* skinnedVertexBuffers[kSimplePathObjects];
    PassBufferSource skinnedSources[kSimplePathObjects];
    PassBufferSource pointCloudSources[kSimplePathObjects];  // of the scene's worldPointClouds
    VertexBuffer* weightWireBuffers[kSimplePathObjects];
    PassBufferSource weightWireSources[kSimplePathObjects];
    // Deformables: per world object its slot (-1 none); per slot the
    // rotation (degrees) and the first body index of its bones.
    int32_t deformableSlot[kSimplePathObjects];
    Vector3 deformableRotations[kSimplePathObjects];
    int32_t deformableBaseBody[kSimplePathObjects];
};

// The construction values of both records of a scene.
void initSimplePathState(SceneContext* scene);
// Deletes the skinned and wire buffers the passes built and clears their
// entries; the scene clear calls it with the world objects.
void releaseSimplePathBuffers(SceneContext* scene);

// True when a pass buffer built from `source` must be built again for the
// object's current counts and `modified` byte; `source` then records them.
struct MeshObject;
bool passBufferStale(PassBufferSource* source, const MeshObject* object, bool built);
void recordPassBufferSource(PassBufferSource* source, const MeshObject* object);
