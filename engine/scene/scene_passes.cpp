// The scene passes over objects, as far as a scene without loaded objects
// needs them.
#include "engine/scene/scene_passes.h"

#include "engine/scene/scene_context.h"
#include "render/device/render_device.h"
#include "render/device/texture_preparation.h"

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

// The normal map alone: no lighting data is built with it yet.
void buildBumpTexture(SceneContext* scene, int n, const uint8_t* heights, int width, int height)
{
    if (!scene || !scene->device || n < 0 || n >= kSceneTextureCount) return;
    RenderDevice* device = scene->device;
    TextureSlot& bump = scene->textureTables.bumps[size_t(n)];
    uint8_t* normals = bump.normalMap;
    bump.normalMap = nullptr;
    if (normals && (width != bump.width || height != bump.height)) {
        std::free(normals);  // made at another size (the slot was reduced)
        normals = nullptr;
    }
    if (!normals) normals = bumpToNormalMap(heights, width, height);
    if (!normals) return;
    if (isTextureLoaded(device, 448 + n)) freeDeviceTexture(device, 448 + n);
    setTextureImage(device, 448 + n, width, height, normals, width, height, 1);
    std::free(normals);
}

// Nothing is released yet: the stored bytes stay with the slot.
void releaseSceneTextureStoredData(SceneContext*, int) {}

// No per-load work data exists yet; the pixel copies are already freed by
// the deferred upload when the scene keeps none.
void releaseLoadWorkData(SceneContext*) {}

// No plant lighting is computed yet: no copy is made.
void buildPlantLightingTexture(SceneContext*, int, const uint8_t*, int, int) {}

// The plant's parameter record lives in its generator, which engine/scene
// cannot read: a plant counts while it has its first generator record.
bool scenePlantCounts(const SceneContext* scene, int plant)
{
    return scene && isPlantNumber(plant) && scene->plants[plant][0] != nullptr;
}

// The part objects live in the plant's generator records (procgen/), which
// engine/scene cannot read: no plant has parts yet.
int scenePlantParts(const SceneContext*, int, MeshObject**, int) { return 0; }

// ---- Passes of the secondary scenes and the between-frames work ----
#include "engine/scene/scene_clear.h"
#include "engine/scene/secondary_scene_passes.h"

// Interim bodies, weak so that the real passes replace them when they are
// linked in: what a load with nothing device-side to finish does.

// The worker reads no textures, effects or world buffers yet: nothing is left.
__attribute__((weak)) void finishSecondarySceneLoad(SceneContext*) {}

// No added-object buffers are built yet.
__attribute__((weak)) void buildAddedVertexBuffersPlain(SceneContext*, int) {}

// No skinned buffers are built yet.
__attribute__((weak)) void createWorldSkinnedVertexBuffers(SceneContext*, int) {}

// A secondary load keeps the same work data as a main load.
__attribute__((weak)) void releaseSecondaryLoadWorkData(SceneContext* scene)
{
    releaseLoadWorkData(scene);
}

// The scene emptied with its textures, as a main-scene clear does.
__attribute__((weak)) void clearSceneContents(SceneContext* scene)
{
    if (scene) clearScene(scene, 1);
}
