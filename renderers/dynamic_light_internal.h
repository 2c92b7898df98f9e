// Pieces the light passes and the script shadow stage share.
#pragma once

#include <cstdint>

#include "base/checked_size.h"
#include "base/math3d.h"

struct SceneContext;
struct VertexBuffer;

namespace dynlight {

float distanceTo(Vector3 a, Vector3 b);
// A built-in effect slot written in the scene and in every registered scene.
void writeSlot(SceneContext* scene, int slot, VertexBuffer* effect);
// The three active shadow-receive slots: the scene's effects of those slots.
void writeReceiveSlots(SceneContext* scene, int plain, int morph, int tree);
// The camera's view (eye towards target, roll 0) times the view adjustment.
Matrix4 cameraViewOf(const SceneContext* scene);
// The world objects that hold P (its sector box, strictly, P.y below the
// top) and, unless EXTERIOR, their shown neighbours get reachMark 1; every
// other world object 0.
void markLightRooms(SceneContext* scene, Vector3 P);
// The four-map panorama copy, when the panorama meshes and target exist.
bool hasFourMapAtlas(const SceneContext* scene);
void drawFourMapAtlas(SceneContext* scene);

// The eleven slots the object drawers draw a lit pass through, and the
// basic and spot-mapping effect sets written into them (-1: the set leaves
// the slot empty).
constexpr int kLightSlots = 11;
extern const int kCurrentLightEffects[kLightSlots];
extern const int kBasicSet[kLightSlots];
extern const int kSpotMappingSet[kLightSlots];
// Each lit slot, in the scene and in every registered scene, from the
// scene's effect of the set's entry (none for -1).
void writeLightSet(SceneContext* scene, const int* set);

// The added objects in a light pass's draw order, in the scene's
// addedDrawOrder: first placed, then farthest from the eye first, then last
// placed. Gives their count (also kept as addedDrawOrderCount).
int buildLitAddedOrder(SceneContext* scene);

// The four tetrahedral maps of device light a, each with the scene
// projection of the four-map parameters (120 degrees and 0.8 while the
// panorama copy is made, mode above 1; else the four-map angle and 1), the
// camera's projection back after them, then the panorama copy when it
// exists. setChoice kPointPassMaps: the point pass's maps; else the script
// shadows' maps of that set choice. True when a caster was drawn; the
// direction of map 3 (the receive pass's) in lastDirection.
constexpr int32_t kPointPassMaps = -1000;
bool drawFourLightMaps(SceneContext* scene, const Matrix4& V, int32_t a, int32_t mode, int32_t setChoice,
                       Vector3* lastDirection);

}  // namespace dynlight
