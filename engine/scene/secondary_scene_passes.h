// The scene passes over objects that the secondary scenes and the
// between-frames work call: the main-thread finishing of a background load,
// the added objects' plain vertex buffers, the world objects' skinned
// buffers, the release of a secondary load's work data and the whole-scene
// release of a secondary context. Defined in scene_passes.cpp.
#pragma once

struct SceneContext;

// The device work of a load read on a worker thread: placeholder textures,
// bump textures, effects, world vertex buffers.
void finishSecondarySceneLoad(SceneContext* scene);
// Added object n's vertex buffers.
void buildAddedVertexBuffersPlain(SceneContext* scene, int n);
// World object wo's skinned vertex buffer and its shadow buffer.
void createWorldSkinnedVertexBuffers(SceneContext* scene, int wo);
// The package reader's work data of a secondary load.
void releaseSecondaryLoadWorkData(SceneContext* scene);
// Frees the scene's objects, textures, lists and groups; counters reset.
void clearSceneContents(SceneContext* scene);
