// What scene start, close, unload and the loop step ask of the object
// drawing and the render passes: the quickball effects, the shadow-depth
// constants, the frame's visible objects and lights, the per-object draw
// state the object passes keep, the shader references and the petals sets.
#pragma once

#include <cstdint>

struct MeshObject;
struct PetalsSet;
struct SceneContext;

// Builds the quickball effects once.
void initQuickballEffects();
// Sets and pushes the shadow-depth constants (n -1: the scene's own).
void updateShadowDepthParams(SceneContext* scene, int32_t n);
// Marks the frame's visible world and added objects and chooses their lights.
void updateVisibleObjectsAndLights(SceneContext* scene);
// The per-object draw state of the object passes (nine pointers, nine
// numbers): every entry cleared (pointers null, numbers -1), or every entry
// but entry 2 when keepEntryTwo is set.
void clearObjectDrawState(MeshObject* object, bool keepEntryTwo);
// Every added object whose draw buffer (and the LOD buffer linked to it) has
// a face limit (limitFacesVertexBuffer) draws its full index count again; the
// start face stays.
void restoreAddedFaceLimits(SceneContext* scene);
// Waits for the set's update thread, frees its particles, grid and buffer and
// deletes it.
void deletePetalsSet(PetalsSet* set);
