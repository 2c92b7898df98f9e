// The frame light lists: which lights a frame draws with shadows, gathered
// from the three light slots of the scene's objects (list g from slot
// g + 1), each light node with the world objects it touches (those out of
// view too, since they cast shadows), and the order the light loop walks
// the lists in per render mode.
#pragma once

#include <cstdint>

#include "base/marker_values.h"
#include "scene/scene_context.h"

// The light index of the daylight in the lists and the light slots.
constexpr int32_t kFrameDaylight = kNotSet;

// A light node's payload (its SceneListNode::data; the node's value is the
// light index): the world-object indices in the order appended (values of
// the object list's nodes) and an int set to -1 at every append.
struct FrameLightObjects {
    SceneList objects;
    int32_t mark;
};

// The payload of a node, made (empty) when the node has none yet.
FrameLightObjects* frameLightObjects(SceneListNode* node);
// Appends world object w to the node's object list.
void appendFrameLightObject(SceneListNode* node, int32_t w);
// Every node's object list, then the nodes: the list is empty again.
void clearFrameLightList(SceneList* list);

// Steps of the gathering after the point clouds: useObjectLightSlots (the
// drawSwitches' usePrecomputedLights) and worldStencilCleared (modes 1 to 3;
// mode 1 also clears the stencil), then lists 0, 1 and 2 from the light
// slots of the world and added objects, the daylight rules and the clone
// lights. A light node holds every world object that names the light in
// any slot, an object naming it in two slots twice (when the rescan added
// it), in the order the slot-by-slot rescan gives; each light's full scan
// is made once (later scans of the same node add nothing).
void gatherFrameLights(SceneContext* scene, int32_t mode, int32_t shadowLevel);

// The lists the light loop walks, in order: modes 2 and 3 0, 1, 2; mode 1
// 0 and 1; mode 0 2, 1, 0. Returns the count.
int frameLightListOrder(int32_t mode, int32_t order[3]);
