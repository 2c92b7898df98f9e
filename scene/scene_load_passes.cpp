// End-of-load passes of a scene: deferred placeholders, built-in effects and
// the closing pass of a secondary-scene load.
#include "scene/scene_load_passes.h"

#include <cstring>
#include <vector>

#include "mesh/mesh_object.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "scene/bump_textures.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/texture_decoding.h"

// Gives a scene something to draw while its textures are still being decoded, then makes what
// depends on the loaded objects. The closing pass first deals with a deferred load, if one is
// under way, and then makes effects, bump placeholders and world buffers in that order. The
// effects routine is process-wide, so it must be installed before a load reaches that step. The
// flag below is read after the decode jobs are set up and holds back just the uploads.
bool sceneLoadDeferringHeld = false;

namespace {

constexpr int kPlaceholderSide = 16;
constexpr int kToneCopyBase = 2048;
BuiltInEffectsRoutine builtInEffectsRoutine = nullptr;

}  // namespace

void setBuiltInEffectsRoutine(BuiltInEffectsRoutine routine) { builtInEffectsRoutine = routine; }

void createSceneBuiltInEffects(SceneContext* scene)
{
    if (scene && builtInEffectsRoutine) builtInEffectsRoutine(scene);
}

void showDeferredTexturePlaceholders(SceneContext* scene, int loadFlags)
{
    if (!scene) return;
    SceneTextureTables& tables = scene->textureTables;
    RenderDevice* device = scene->device;
    std::vector<uint8_t> image(size_t(kPlaceholderSide) * kPlaceholderSide * 4);
    std::vector<uint8_t> heights(size_t(kPlaceholderSide) * kPlaceholderSide, 255);
    for (int s = 0; s < kSceneTextureCount; s++) {
        // Cleared ahead of the inUse test, so unused slots lose their old entry too.
        tables.pendingUploads[s][0] = 0;
        TextureSlot& slot = tables.textures[size_t(s)];
        if (!slot.inUse) continue;
        slot.width = slot.height = kPlaceholderSide;
        uint8_t c[4];
        averageColorBytes(slot.averageColor, c);
        c[3] = 255;  // the stand-in is opaque
        for (size_t k = 0; k < image.size(); k += 4) std::memcpy(&image[k], c, 4);
        // Without a device the slot still takes its 16 x 16 size, but no image or bump texture is
        // made.
        if (!device) continue;
        setTextureImage(device, s, kPlaceholderSide, kPlaceholderSide, image.data(), kPlaceholderSide, kPlaceholderSide,
                        0);
        setTextureImage(device, kToneCopyBase + s, kPlaceholderSide, kPlaceholderSide, image.data(), kPlaceholderSide,
                        kPlaceholderSide, 0);
        buildBumpTexture(scene, s, heights.data(), kPlaceholderSide, kPlaceholderSide);
    }
    beginDeferredTextureDecoding(scene, loadFlags, 0);
    if (!sceneLoadDeferringHeld) uploadDeferredSceneTextures(scene);
}

void finishSecondarySceneLoad(SceneContext* scene)
{
    if (!scene) return;
    // Load flags of 0 are valid and still mean a deferred load; -1 stands for none.
    if (scene->package.deferredLoadFlags >= 0) {
        // Both sizes are set before the reset, which passes lightmapPageSize on as the cell size
        // and fills tiles of that side.
        lightmapCellSize = kPlaceholderSide;
        scene->lightmapPageSize = kPlaceholderSide;
        resetLightmapPages(scene);
        showDeferredTexturePlaceholders(scene, scene->package.deferredLoadFlags);
    }
    createSceneBuiltInEffects(scene);
    ensureAllBumpPlaceholders(scene);
    const int count = scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
    for (int n = 0; n < count; n++) {
        MeshObject* o = scene->worldObjects[n];
        if (!o) continue;
        if (MeshObject* mesh = scene->worldWorkMeshes[n]) {
            mesh->planeCount = o->planeCount;
            std::memcpy(mesh->planes, o->planes, sizeof o->planes);
        }
        // A bone tree takes precedence: an object that also has keys gets the skinned buffers
        // alone.
        if (scene->worldBoneTrees[n]) createWorldSkinnedVertexBuffers(scene, n);
        else if (o->keyCount > 0 && scene->keyBumpSwitch) createWorldBumpVertexBuffers(scene, n);
    }
}
