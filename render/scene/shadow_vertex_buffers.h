// The shadow vertex buffers of a scene's world and added objects: the
// stencil-shadow volumes that the render modes without shadow maps draw.
#pragma once

struct SceneContext;

// Releases / creates the shadow vertex buffers of the scene's objects; main
// is the main scene (the scene itself, or the one a secondary scene is
// registered with).
void releaseShadowVertexBuffers(SceneContext* scene, SceneContext* main);
void createShadowVertexBuffers(SceneContext* scene, SceneContext* main);
