// Remembered nearest-light choices of added objects.
#include "renderers/added_light_choice.h"

#include <cstring>

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "scene/light_selection.h"

// Saves repeated nearest-light searches by keeping, per table slot, the last three lights found
// beside the inputs they came from. beginWalk has to run first: it notes the scene and, when the
// visible-light list differs from the copy held here, takes a new copy and raises list_, which
// outdates all stored choices at once. choose then gathers the object's inputs through inputsOf
// and either hands back the stored lights or searches again and stores the answer.
void AddedLightChoices::beginWalk(const SceneContext* l)
{
    walkScene_ = l;
    if (!l) return;
    const VisibleLights& v = l->visibleLights;
    const int count = v.count < 0 ? 0 : (v.count > kSceneLights ? kSceneLights : v.count);
    // The choice reads the entry count as stored (a negative one counts 0).
    const bool same = list_ != 0 && int(numbers_.size()) == count &&
                      std::memcmp(numbers_.data(), v.lightNumbers, size_t(count) * sizeof(int32_t)) == 0 &&
                      std::memcmp(spheres_.data(), v.spheres, size_t(count) * sizeof(VisibleLightSphere)) == 0;
    if (same) return;
    numbers_.assign(v.lightNumbers, v.lightNumbers + count);
    spheres_.assign(v.spheres, v.spheres + count);
    ++list_;
}

void AddedLightChoices::inputsOf(const SceneContext* l, const MeshObject* o, Vector3 p, Choice* c)
{
    c->sorted = false;
    c->position = p;
    // choose compares the whole array byte for byte, so entries that take no light position need
    // fixed bytes; otherwise equal inputs could look different.
    std::memset(c->slotLights, 0, sizeof c->slotLights);
    if (o->containerIndex < 0) {
        std::memcpy(c->slots, o->lightLinks, sizeof c->slots);
        return;
    }
    const MeshObject* holder = sceneWorldObject(l, o->containerIndex);
    if (!holder) {
        // A number naming no world object: the daylight and two gaps.
        c->slots[0] = kDayLight;
        c->slots[1] = c->slots[2] = kNoLight;
        return;
    }
    c->sorted = true;
    std::memcpy(c->slots, holder->lightLinks, sizeof c->slots);
    const LightRecord* records = l->device ? l->device->lights : l->lights;
    for (int k = 0; k < 3; ++k)
        if (c->slots[k] >= 0 && c->slots[k] < kSceneLights) c->slotLights[k] = records[c->slots[k]].position;
}

void AddedLightChoices::choose(const SceneContext* l, int j, const MeshObject* o, Vector3 p, int32_t out[3])
{
    // A stored count above kSceneLights never equals the size of the clamped copy, so such a scene
    // is searched afresh for each object.
    if (!o || l != walkScene_ || !l || j < 0 || j >= kSceneAddedObjects ||
        size_t(l->visibleLights.count < 0 ? 0 : l->visibleLights.count) != numbers_.size()) {
        selectNearestLights(l, o, p, o ? o->containerIndex : -1, &out[0], &out[1], &out[2], l);
        return;
    }
    if (size_t(j) >= choices_.size()) choices_.resize(size_t(j) + 1);
    Choice& c = choices_[size_t(j)];
    Choice now;
    inputsOf(l, o, p, &now);
    // The list number is tested first: a new entry holds 0 while list_ is at least 1 here, so its
    // unset fields are not read. Comparing bits makes 0.0 and -0.0 differ, which costs only a
    // search.
    if (c.list == list_ && c.sorted == now.sorted &&
        std::memcmp(c.slots, now.slots, sizeof c.slots) == 0 &&
        std::memcmp(c.slotLights, now.slotLights, sizeof c.slotLights) == 0 &&
        std::memcmp(&c.position, &now.position, sizeof now.position) == 0) {
        out[0] = c.lights[0];
        out[1] = c.lights[1];
        out[2] = c.lights[2];
        return;
    }
    selectNearestLights(l, o, p, o->containerIndex, &out[0], &out[1], &out[2], l);
    c = now;
    c.list = list_;
    c.lights[0] = out[0];
    c.lights[1] = out[1];
    c.lights[2] = out[2];
}

AddedLightChoices& addedLightChoices()
{
    thread_local AddedLightChoices choices;
    return choices;
}
