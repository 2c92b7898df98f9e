// The scene passes over objects that the secondary scenes and the
// between-frames work call: the main-thread finishing of a background load
// and the whole-scene release of a secondary context (defined in
// scene_passes.cpp), with the buffer builds and the work-data release of
// the closing passes.
#pragma once

#include "engine/scene/scene_vertex_buffers.h"
#include "engine/scene/texture_slot_release.h"

struct SceneContext;

// The device work of a load read on a worker thread: placeholder textures,
// bump textures, effects, world vertex buffers.
void finishSecondarySceneLoad(SceneContext* scene);
// Frees the scene's objects, textures, lists and groups; counters reset.
void clearSceneContents(SceneContext* scene);
