// The nearest-light choice of the added objects that carry their own light
// slots (no holder), remembered from one walk of the light passes to the
// next. For such an object selectNearestLights reads only the object's three
// slots, its position and the visible-light list of the light scene, so a
// choice made with the same three, the same position bits and the same list
// is the choice the search would make again: each walk compares the list
// with the one the remembered choices were made with, and each object its
// slots and position. Objects inside a holder (whose answer reads the
// holder's slots and the light records) are chosen afresh each time.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "scene/scene_context.h"

struct MeshObject;

class AddedLightChoices {
public:
    // Starts a walk over added objects lit from scene l: the remembered
    // choices stand if l's visible lights are those they were made with.
    void beginWalk(const SceneContext* l);
    // selectNearestLights(l, o, p, o->containerIndex, ...) for the object in
    // slot j of its table (the choice remembered under j when it stands).
    void choose(const SceneContext* l, int j, const MeshObject* o, Vector3 p, int32_t out[3]);

private:
    struct Choice {
        uint64_t list = 0;  // the list the choice was made with (0: none)
        int32_t slots[3];
        Vector3 position;
        int32_t lights[3];
    };
    std::vector<Choice> choices_;
    const SceneContext* walkScene_ = nullptr;
    uint64_t list_ = 0;
    std::vector<int32_t> numbers_;
    std::vector<VisibleLightSphere> spheres_;
};

// The calling thread's choices (each drawing thread keeps its own).
AddedLightChoices& addedLightChoices();
