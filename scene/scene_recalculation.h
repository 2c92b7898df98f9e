// The recalculation of a scene's objects: bounds, world boxes, duplicates
// re-synchronised with their source, and the lights that may light each
// object, and the two world-object walks it uses (the lit marks from a
// light's home object and the hops between two world objects).
#pragma once

#include <cstdint>

#include "base/marker_values.h"
#include "base/math3d.h"

struct SceneContext;

// Light work lists hold at most this many lights; an object's light links
// carry the first six of them.
constexpr int kObjectLightWork = 15;
constexpr int kObjectLightLinks = 16;
// The light-link entry that says the first entry carries no light.
constexpr int kNoFixedLight = kNotSet;

// Every object of the scene (start -1, the only value callers pass; others
// are treated as -1) as recalculateAllObjects.
// (Declared in scene_passes.h: void recalculateObjects(SceneContext*, int).)
void recalculateAllObjects(SceneContext* scene);

// The added objects from index to the end of the table; world objects are
// not touched. An index outside 0..count changes nothing.
void recalculateAddedObjects(SceneContext* scene, int index);

// Marks the world objects a light homed in world object `home` may reach:
// every containerIndex 0, then 1 on the home object, on kind-2 objects
// whose world box overlaps a marked kind-2 object, and on the neighbours
// walked from the home object to `depthLimit` levels with the same overlap
// rule. The position and distance are not used. Nothing happens without
// world objects or with a home outside the table.
void markLitWorldObjects(SceneContext* scene, int home, Vector3 position, float distance, int depthLimit);

// The number of neighbour steps from world object `current` to `goal`
// (depth counts the steps taken, starting at 1), never stepping straight
// back to `from`; -1 beyond depth 5 or when no walk reaches the goal. The
// walks go through the neighbour lists in order and the last one that
// reaches the goal gives the count, not the shortest. The recalculation
// keys each object's lights by it (the hops to the light's home object).
int countNeighbourHops(SceneContext* scene, int from, int current, int goal, int depth);

// Frees the scene's light work builder (the mesh builder the light
// shadow-tree builder of the lighting precalculation keeps for reuse and makes
// again on demand). Its owner sits above this layer and installs it; the
// recalculation calls it after releasing the added objects' derived meshes.
// Null: none (a scene without that builder has nothing to free).
using LightWorkBuilderRelease = void (*)(SceneContext* scene);
void setLightWorkBuilderRelease(LightWorkBuilderRelease routine);
// Calls the installed release (nothing when none is installed).
void releaseLightWorkBuilder(SceneContext* scene);

// Runs body(context, first, last) over ranges that together cover 0 to
// count - 1 once each, possibly on several threads at a time, and returns
// when every range ran. The recalculation hands its per-object steps of
// the added objects (steps that read and write only the object, its own
// light list and the world objects, which no step of them writes) to one;
// the package reader installs its decode workers here. Null: every range
// runs on the calling thread, in order.
using ObjectRangeBody = void (*)(void* context, int first, int last);
using ObjectRangeRunner = void (*)(int count, ObjectRangeBody body, void* context);
void setObjectRangeRunner(ObjectRangeRunner runner);
