// The tetrahedral panorama: four flat meshes, one per face of a tetrahedron
// around a point, that together cover the panorama rectangle [0, 1] x [0, 1]
// once, each vertex carrying the coordinate of its direction in that face's
// picture, and the effect that draws such a mesh scaled onto a target. The
// point-light pass turns the light's four shadow maps into one panorama
// with them, the tetra probe its four views. Built once per scene by the
// built-in effect set-up.
#pragma once

#include "base/math3d.h"
#include "renderers/screen_quad_effect_texts.h"  // the panorama effect's text

struct SceneContext;

// The panorama coordinates of a direction (normalised in place): u the
// longitude (plus the offset, wrapped into [0, 2 pi]) over 2 pi, v the
// latitude over pi plus 0.5; straight up gives v = 1. Returns out.
Vector2* directionToPanoramaUV(Vector2* out, Vector3* direction, float longitudeOffset);

// Makes the scene's panorama meshes, their draw buffers and the effect when
// it has no panorama effect yet (nothing without a device).
void buildFourtyAtlasMeshes(SceneContext* scene);
// Has the four meshes made on a thread of their own (they are made from
// fixed data only, the same at every build), for a host that may start
// threads before the engine's set-up; nothing while one is under way. The
// next build that makes meshes joins it and takes them, once; what it does
// not find it makes itself. The release joins it and frees what no build
// took.
void startFourtyAtlasPreparation();
void releaseFourtyAtlasPreparation();
// Builds that took the thread's meshes since the program began (for tests).
int fourtyAtlasPiecesTakenFromPreparation();
// Frees the four buffers, the four meshes and the effect together.
void releaseFourtyAtlasMeshes(SceneContext* scene);

// The map piece t of the panorama samples: pieces 1 and 2 take maps 2 and 1,
// the maps that look at their own tetrahedron faces.
constexpr int kFourtyAtlasPieceMap[4] = {0, 2, 1, 3};
