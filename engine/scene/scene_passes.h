// The scene passes of the mesh objects that clearing and loading a scene
// call: the release of the scene's objects under its clean switches, the
// lightmap page reset and the object recalculation.
#pragma once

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
