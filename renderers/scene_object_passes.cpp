// The object-pass services of scene start, close and unload (the shadow-depth
// constants and the visible-object marks are in frame_visibility.cpp). The
// quickball effects, the per-object draw state, the face limits of the draw
// buffers and the petals sets belong to passes that are not built yet: those
// routines do what they do for a scene without such effects, state, limits or
// sets.
#include "renderers/scene_object_passes.h"

#include "scene/scene_context.h"

void initQuickballEffects() {}

void clearObjectDrawState(MeshObject*, bool) {}

void restoreAddedFaceLimits(SceneContext*) {}

void deletePetalsSet(PetalsSet*) {}
