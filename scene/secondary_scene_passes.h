// The scene passes over objects that the secondary scenes and the
// between-frames work call: the main-thread finishing of a background load,
// the whole-scene release of a secondary context (scene_passes.cpp), and
// the buffer builds and work-data release of the closing passes.
#pragma once

#include "scene/scene_load_passes.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/texture_slot_release.h"

struct SceneContext;

// The full clear of a scene (a secondary scene before it is freed, a failed
// secondary load): after the scene's decode jobs ended, the glow state, the
// view focus values and camera modes, the scene id and the extra data and
// text block go, the material settings become 15; duplicates are unlinked,
// the light work builder released; then clearSceneKeepShared and
// resetSceneTables, so the clean switches decide what goes (a switch at 0
// keeps its group: the lights of a secondary context, shared textures);
// with the world switch the smoothing values become 1; every interior
// penumbra becomes 0.042, with the lights switch every light copy's switch
// 0, and the secondary-context marker 0. The generation commands are left
// without a current or second object (-1).
void clearSceneContents(SceneContext* scene);
