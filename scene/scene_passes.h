// The scene passes of the mesh objects that clearing and loading a scene
// call: the release of the scene's objects under its clean switches, the
// lightmap page reset, the object recalculation (scene_recalculation.cpp),
// the bump textures (bump_textures.cpp), the load-time releases
// (texture_slot_release.cpp) and the daylight test.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct LightBsp;
struct SceneContext;

// Releases the world and added objects (with their LOD meshes and part
// records), their skeletons and node graphs, precalculation meshes and copies, vertex
// buffers, the voxel object and the light shadow trees as the clean switches
// select, after the scene's decode jobs ended. A buffer that several entries
// hold is deleted once.
void releaseSceneObjects(SceneContext* scene);

// Releases every world and added object entry as releaseSceneObjects does
// with both switches on, whatever the switches say, and sets both counts to
// 0: for a scene whose own objects are about to be replaced by another
// scene's. The voxel object, the plants, the light trees and the package's
// data blocks stay.
void releaseWorldAndAddedObjects(SceneContext* scene);

// What a closed secondary scene no longer draws with: every world, added and
// vegetation buffer (a shared one once), the precalculation meshes and copies,
// the light shadow trees and the light work builder. The world and added
// objects themselves and the counts stay; duplicates are unlinked first.
void releaseSceneDrawData(SceneContext* scene);

// Every added object with a duplicate source forgets the shared draw and
// shadow entries and its source (sourceIndex -1); the buffers stay with the source.
void unlinkAddedDuplicates(SceneContext* scene);

// Deletes the light trees, the daylight tree and the lighting workers' views
// of them, each set entry nulled.
void deleteSceneLightTrees(SceneContext* scene);

// Deletes the lighting workers' views (the daylight's, then each light's in
// order), each set entry nulled; runs of empty entries are passed by.
void deleteSceneLightWorkerViews(SceneContext* scene);

// Rebuilds the lightmap atlas with eight default pages from the ambient
// colour, the ambient colour times the lighting gain and the second ambient
// colour, and writes the eight uniform tiles; the page count becomes 8.
void resetLightmapPages(SceneContext* scene);

// The daylight test: 1 when the point is in daylight, 0 in the shadow of the
// world objects or of a vegetal nearer than 20.0. Every point is lit before
// the daylight shadow tree exists, and in a scene without world objects.
int isPointDaylit(SceneContext* scene, Vector3 point);
constexpr float kDaylightVegetalReach = 20.0f;
constexpr float kDaylightVegetalMargin = 3.0f;

// What the daylight test needs of the layers above the scene records: the
// vegetals. A null entry answers as a scene without them (no vegetal
// position, no vegetal shade).
struct DaylightServices {
    bool (*vegetalPosition)(const SceneContext* scene, int vegetal, Vector3* position);
    bool (*shadedByVegetal)(SceneContext* scene, int vegetal, Vector3 point, float margin);
    bool (*shadedByVegetalBox)(SceneContext* scene, int vegetal, Vector3 point, float margin);
};
void setDaylightServices(const DaylightServices& services);

// Light links, world bounds, containers and light assignment of the world
// and added objects; every caller passes -1 (all objects).
void recalculateObjects(SceneContext* scene, int start);

// Plant p's release: its description record freed, both generator records
// released (with the first one's work buffer) and deleted, both entries null.
void releaseScenePlant(SceneContext* scene, int plant);

// Bump texture n of the scene, while the bump-mapping switch is on: frees
// device texture 448 + n and uploads the normal map there (the slot's
// prepared normalMap when a decode thread made one at this size, else
// bumpToNormalMap of the heights); then the daylight-lit colour copy (lit-bump
// switch with vegetals) and the relief textures (reliefMapsEnabled).
void buildBumpTexture(SceneContext* scene, int n, const uint8_t* heights, int width, int height);

// The per-texture release of stored data after a deferred upload of texture
// n (releaseSlotLoadCopies).
void releaseSceneTextureStoredData(SceneContext* scene, int n);

// After a load (and at the end of a deferred load when no pixel copies are
// kept): the load copies of every slot in use (the pixels whenever no copies
// are kept), the underwater marks and precalculation meshes of the world
// objects, and the raw cache write when one is pending.
void releaseLoadWorkData(SceneContext* scene);

// The daylit copy of texture n (device texture 2944 + n), lit once by the
// daylight through its bump heights and tinted by the ambient colour, while
// the scene has plants and extraTextureCopies is set (scene/daylit_texture_copy.cpp).
void buildPlantLightingTexture(SceneContext* scene, int n, const uint8_t* heights, int width, int height);

// Whether plant i counts (value p5 of its parameter record above 0).
bool scenePlantCounts(const SceneContext* scene, int plant);

struct MeshObject;
// Plant p's part objects 0 to n (the last one the foliage) into parts, at most
// capacity; the count.
int scenePlantParts(const SceneContext* scene, int plant, MeshObject** parts, int capacity);
