// The geometry refresh after a package load and the reset after a secondary load.
#include "engine/scene_settle.h"

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "render/device/render_device.h"
#include "renderers/world_neighbours.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_switches.h"

// Works on a scene whose objects are already read: one function rebuilds the geometry derived from
// them, the other puts visibility, matrices and switches back to defaults, and both return at once
// on a null scene.
int32_t backgroundTexture = -1;
float reflectionTextureValue = 0.0f;
int32_t interactionsSwitch = 1;

void refreshSceneGeometry(SceneContext* scene)
{
    if (!scene) return;
    // The atlas is freed through the device, so a scene without one skips this but still has its
    // pages reset.
    if (scene->device) freeLightmapAtlas(scene->device);
    resetLightmapPages(scene);
    // The table size caps the count, and empty slots are skipped.
    for (int n = 0; n < scene->worldCount && n < kSceneWorldObjects; n++)
        if (MeshObject* object = scene->worldObjects[n]) computeObjectWorldVertices(object);
    buildWorldNeighbours(scene);
    recalculateObjects(scene, -1);
}

void resetSceneAfterLoad(SceneContext* scene)
{
    if (!scene) return;
    for (int n = 0; n < kSceneWorldObjects; n++) {
        scene->addedVisible[n] = 1;
        scene->worldVisible[n] = 1;
        scene->addedOnlyShadows[n] = 0;
        scene->worldOnlyShadows[n] = 0;
    }
    // This value is engine-wide, so resetting one scene clears it for the others too.
    backgroundTexture = -1;
    scene->drawMethodStatic = -1;
    scene->drawMethodDynamic = -1;
    for (int n = 0; n < scene->worldCount && n < kSceneWorldObjects; n++)
        if (MeshObject* object = scene->worldObjects[n]) buildObjectPlacementMatrix(object, &object->worldMatrix);
    for (int n = 0; n < scene->addedCount && n < kSceneAddedObjects; n++)
        if (MeshObject* object = scene->addedObjects[n]) buildObjectPlacementMatrix(object, &object->worldMatrix);
    // 33 turns the day-light spot off, 31 the water effect.
    setSceneSwitch(scene, 33);
    setSceneSwitch(scene, 31);
    reflectionTextureValue = 0.0f;
    interactionsSwitch = 1;
}
