// The nearest-light choice of added objects, remembered from one walk of
// the light passes to the next. selectNearestLights reads, for an object
// with its own light slots, the three slots, its position and the light
// scene's visible-light list; for an object inside a holder (the world
// object its number names), the holder's three slots, which it sorts by the
// distances to the light records they name, the position and the list. A
// choice made with the same of all these (bit for bit) is the choice the
// search would make again: each walk compares the list with the one the
// remembered choices were made with, and each object the rest.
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
    // selectNearestLights(l, o, p, o->containerIndex, ..., l) for the object
    // in slot j of its table (the choice remembered under j when it stands).
    void choose(const SceneContext* l, int j, const MeshObject* o, Vector3 p, int32_t out[3]);

private:
    struct Choice {
        uint64_t list = 0;  // the list the choice was made with (0: none)
        bool sorted;             // a holder's slots (sorted by distance), else the object's own or none
        int32_t slots[3];
        Vector3 slotLights[3];   // a holder's slot lights' positions (0 for a number past the records)
        Vector3 position;
        int32_t lights[3];
    };
    // What the choice of object o at p reads, but the list.
    static void inputsOf(const SceneContext* l, const MeshObject* o, Vector3 p, Choice* c);
    std::vector<Choice> choices_;
    const SceneContext* walkScene_ = nullptr;
    uint64_t list_ = 0;
    std::vector<int32_t> numbers_;
    std::vector<VisibleLightSphere> spheres_;
};

// The calling thread's choices (each drawing thread keeps its own).
AddedLightChoices& addedLightChoices();
