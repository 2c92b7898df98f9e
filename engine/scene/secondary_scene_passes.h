// The scene passes over objects that the secondary scenes and the
// between-frames work call: the main-thread finishing of a background load,
// the whole-scene release of a secondary context (scene_passes.cpp), and
// the buffer builds and work-data release of the closing passes.
#pragma once

#include "engine/scene/scene_load_passes.h"
#include "engine/scene/scene_vertex_buffers.h"
#include "engine/scene/texture_slot_release.h"

struct SceneContext;

// Frees the scene's objects, textures, lists and groups; counters reset.
void clearSceneContents(SceneContext* scene);
