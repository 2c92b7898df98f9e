// The scene passes of the mesh objects that clearing and loading a scene
// call: the release of the scene's objects under its clean switches, the
// lightmap page reset and the object recalculation.
#pragma once

#include <cstdint>

struct SceneContext;

// Releases the world and added objects, their skeletons, physics
// environments, vertex buffers and work data as the clean switches select,
// and resets the related tables.
void releaseSceneObjects(SceneContext* scene);

// Rebuilds the lightmap atlas with eight uniform pages from the scene's
// ambient and underwater colours; the page count becomes 8.
void resetLightmapPages(SceneContext* scene);

// Light links, world bounds, containers and light assignment of the world
// and added objects; every caller passes -1 (all objects).
void recalculateObjects(SceneContext* scene, int start);

// Plant p's release: its description record freed, both generator records
// released (with the first one's work buffer) and deleted, both entries null.
void releaseScenePlant(SceneContext* scene, int plant);

// Bump texture n of the scene: frees device texture 448 + n and uploads the
// bump slot's normal map there (taking and clearing the slot's normalMap when
// a decode thread made one, else bumpToNormalMap of the given heights).
void buildBumpTexture(SceneContext* scene, int n, const uint8_t* heights, int width, int height);

// The per-texture release of stored data after a deferred upload of texture n
// (while the scene keeps pixel copies).
void releaseSceneTextureStoredData(SceneContext* scene, int n);

// After a load (and at the end of a deferred load when no pixel copies are
// kept): frees the texture pixel copies and the per-load work data.
void releaseLoadWorkData(SceneContext* scene);

// The plant-lighting copy of texture n (device texture 2944 + n) from its bump
// heights, while extraTextureCopies is set.
void buildPlantLightingTexture(SceneContext* scene, int n, const uint8_t* heights, int width, int height);

// Whether plant i counts (value p5 of its parameter record above 0).
bool scenePlantCounts(const SceneContext* scene, int plant);

struct MeshObject;
// Plant p's part objects 0 to n (the last one the foliage) into parts, at most
// capacity; the count.
int scenePlantParts(const SceneContext* scene, int plant, MeshObject** parts, int capacity);
