// What scene start, close, unload and the loop step ask of the object
// drawing and the render passes: the shadow-depth constants, the frame's
// visible objects and lights, the per-object draw state the object passes
// keep and the shader references (the quickball effects and the petals sets
// come from their own headers).
#pragma once

#include <cstdint>

#include "renderers/petals.h"      // deletePetalsSet
#include "renderers/quickballs.h"  // initQuickballEffects

struct MeshObject;
struct VertexBuffer;
struct VertexBufferSubset;
struct SceneContext;

// Sets and pushes the shadow-depth constants (n -1: the scene's own).
void updateShadowDepthParams(SceneContext* scene, int32_t n);
// Marks the frame's visible world and added objects and chooses their lights.
void updateVisibleObjectsAndLights(SceneContext* scene);
// The per-object draw state of the object passes (nine pointers, nine
// numbers): every entry cleared (pointers null, numbers -1), or every entry
// but entry 2 when keepEntryTwo is set.
void clearObjectDrawState(MeshObject* object, bool keepEntryTwo);
// Face ranges of the added objects' draw buffers. A buffer drawn through one
// index range has one subset: that subset is its index-range record, drawn
// from startIndex to endIndex, and its two reserved words keep the saved
// first index and index count (-1 until a face range first saves them).
// Null for a buffer without one.
VertexBufferSubset* faceRangeRecord(VertexBuffer* buffer);
// limitFacesVertexBuffer (limit) and startFacesVertexBuffer on added object
// n: only a buffer whose saved range is the whole object (0 to 3 x faces)
// qualifies; the share of faces (negative: all of them) is kept within the
// faces, so no range passes the index array; the LOD buffer follows with the
// LOD mesh's face count. 1 when set, 0 when the object does not qualify.
int setAddedFaceRange(SceneContext* scene, int n, float fraction, bool limit);
// Every added object's draw buffer (and its LOD buffer) with a saved range
// draws its saved first index and index count again (scene close and
// limitFacesVertexBufferResetAll).
void restoreAddedFaceLimits(SceneContext* scene);
