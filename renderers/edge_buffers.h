// The edge buffers the script makes and frees under the super-render state
// (renderDrawCreateEdgesBuffers, renderDrawDeleteEdgesBuffers): the shadow-
// volume buffers of the world and added objects of a scene and of its
// registered secondary scenes, and the sharing of the scene's built-in
// effects with those scenes. A scene holding a secondary scene's package
// (secondaryContext) walks no secondary scene.
#pragma once

struct SceneContext;

// While the scene's superRendu is 1, the missing shadow-volume buffers of
// the scene and of each registered secondary scene (with the scene's
// effects); then, in any state, the scene's built-in effects are shared
// with each registered secondary scene (isEdgeBufferSharedSlot), which does
// not own them. A slot whose effect the secondary scene made itself keeps it.
void createEdgeBuffers(SceneContext* scene);
// While superRendu is 1, the shadow-volume buffers of the scene and of each
// registered secondary scene are freed; otherwise nothing happens.
void deleteEdgeBuffers(SceneContext* scene);
// The built-in effect slots createEdgeBuffers shares: every slot of the 170
// but the three SHADOWMAPPINGS effects, the two BUMP_ENVMAP_AMB effects, the
// second daylight selections (activeWorldDaylightMixEffect and its morph
// twin), the spot and spot-map effects with their soft variants, the two
// FLAT effects, the depth-of-field effect and the four point-cloud effects.
bool isEdgeBufferSharedSlot(int slot);
