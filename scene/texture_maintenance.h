// Texture-slot upkeep of a scene: merging the slots whose images equal a
// given slot's, and compacting the slots in use to the front. Both re-point
// the faces of every world and added object to the new texture numbers. The
// per-frame texture flush serves a request for either before it uploads.
#pragma once

#include <cstdint>

#include "base/marker_values.h"

struct SceneContext;

constexpr int kTextureRequestNone = -1;
constexpr int kTextureRequestCompact = kNotSet;
constexpr int kTextureRemapSize = 4096;  // face numbers mapped by the compaction; others stay

// -1 at start and after every served request; -666 asks for the compaction,
// 0 to 447 for the merge of that slot. Other values are dropped unserved.
// Main thread only.
extern int32_t textureMaintenanceRequest;

// Frees every other slot in use with the same size and pixels as slot n and
// points its faces at n (world objects: the first texture number; added
// objects: both); then the scene's textures are uploaded again. n outside
// 0..447 or a slot without pixels does nothing.
void mergeDuplicateTexture(SceneContext* scene, int n);

// Moves the slots in use down over the free ones (bump slots with them),
// frees the device textures of the moved slots and uploads again; face
// numbers 0..447 follow their slot (-1 for a free slot), other numbers stay.
// World faces keep their second number; added objects and their child
// meshes have both remapped.
void compactTextureSlots(SceneContext* scene);

// Runs the pending request on the scene and sets it back to -1.
void serveTextureMaintenanceRequest(SceneContext* scene);
