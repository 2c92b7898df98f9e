// The scene passes over objects, as far as a scene without loaded objects
// needs them.
#include "engine/scene/scene_passes.h"

#include "engine/scene/scene_context.h"

#include <cstdlib>

// Nothing reads objects into a scene yet, so there is nothing to release.
void releaseSceneObjects(SceneContext*) {}

// No lightmap page is uploaded yet: only the count of the eight pages.
void resetLightmapPages(SceneContext* scene)
{
    if (scene) scene->lightmapPageCount = 8;
}

// Without loaded objects there is nothing to recalculate.
void recalculateObjects(SceneContext*, int) {}

// No plant generator can be made yet, so a plant holds at most its
// description record.
void releaseScenePlant(SceneContext* scene, int plant)
{
    if (!scene || !isPlantNumber(plant)) return;
    std::free(scene->plantDescriptions[plant]);
    scene->plantDescriptions[plant] = nullptr;
    scene->plants[plant][0] = nullptr;
    scene->plants[plant][1] = nullptr;
}
