// Which lights light an object and in which order objects are drawn: the
// choice of an object's first, second and third light, the fixed-light
// choice of the day-light pass, the descending sort of (distance, index)
// pairs, the link-depth walk over the world objects near a start object,
// and the continuity test of the world-neighbour builder.
#pragma once

#include <cstdint>

#include "base/marker_values.h"
#include "base/math3d.h"

struct MeshObject;
struct SceneContext;

constexpr int32_t kNoLight = -1;
constexpr int32_t kDayLight = kNotSet;  // in the first slot: no light of its own, the day light

// Chooses the three lights of an object at position p. World object wo of
// scene s (wo >= 0) or the object itself (wo < 0) supplies its stored
// lights; missing second and third lights (-1) are filled with the nearest
// visible lights of scene l within their reach.
void selectNearestLights(const SceneContext* l, const MeshObject* object, Vector3 p, int32_t wo, int32_t* first,
                         int32_t* second, int32_t* third, const SceneContext* s);
// The first light selectNearestLights chooses, without the searches that
// fill the second and third.
int32_t selectNearestFirstLight(const SceneContext* l, const MeshObject* object, Vector3 p, int32_t wo,
                                const SceneContext* s);
// The stored first light only; second and third -1.
void selectFixedLight(const SceneContext* l, const MeshObject* object, Vector3 p, int32_t wo, int32_t* first,
                      int32_t* second, int32_t* third, const SceneContext* s);

struct KeyedPair {
    float key;
    int32_t value;
};

// Hoare quicksort of pairs lo..hi by key, largest first (not stable); first
// every NaN key of pairs 0..hi becomes +0.0. Nothing when lo >= hi or lo < 0.
void sortKeyedPairsDescending(KeyedPair* pairs, int32_t lo, int32_t hi);

// Marks world object `object` with linkDepth depth + 1 and walks on through
// its neighbours (other than `from`) and the objects standing in its box;
// small objects (footprint under 18) do not use up depth. Callers clear
// every linkDepth first.
void propagateWOLinkDepth(SceneContext* scene, int32_t from, int32_t object, int32_t depth, int32_t maxDepth);

// Whether the floor under two touching exterior objects is continuous: 16
// vertical samples along the line between their base points must each hit
// one of them. True when either is not exterior or misses its own sample.
bool testCoveredPath(SceneContext* scene, int32_t a, int32_t b);
