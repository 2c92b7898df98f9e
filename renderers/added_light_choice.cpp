// Remembered nearest-light choices of added objects.
#include "renderers/added_light_choice.h"

#include <cstring>

#include "mesh/mesh_object.h"
#include "scene/light_selection.h"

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

void AddedLightChoices::choose(const SceneContext* l, int j, const MeshObject* o, Vector3 p, int32_t out[3])
{
    if (!o || o->containerIndex >= 0 || l != walkScene_ || !l || j < 0 || j >= kSceneAddedObjects ||
        size_t(l->visibleLights.count < 0 ? 0 : l->visibleLights.count) != numbers_.size()) {
        selectNearestLights(l, o, p, o ? o->containerIndex : -1, &out[0], &out[1], &out[2], l);
        return;
    }
    if (size_t(j) >= choices_.size()) choices_.resize(size_t(j) + 1);
    Choice& c = choices_[size_t(j)];
    if (c.list == list_ && std::memcmp(c.slots, o->lightLinks, sizeof c.slots) == 0 &&
        std::memcmp(&c.position, &p, sizeof p) == 0) {
        out[0] = c.lights[0];
        out[1] = c.lights[1];
        out[2] = c.lights[2];
        return;
    }
    selectNearestLights(l, o, p, o->containerIndex, &out[0], &out[1], &out[2], l);
    c.list = list_;
    std::memcpy(c.slots, o->lightLinks, sizeof c.slots);
    c.position = p;
    c.lights[0] = out[0];
    c.lights[1] = out[1];
    c.lights[2] = out[2];
}

AddedLightChoices& addedLightChoices()
{
    thread_local AddedLightChoices choices;
    return choices;
}
