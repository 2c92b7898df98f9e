// Releasing texture and bump slots and the load-time copies of a scene.
#include "scene/texture_slot_release.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_decoding.h"

namespace {

constexpr int kKeepEncoded = 1;      // slot flag: the encoded copies stay for saving
constexpr int kPixelsMayGo = 2;      // slot flag: the pixel copy goes after upload
constexpr int kDropBumpSlots = 555;  // keepTexturePixels: the load release also drops bump slots

void freeAndNull(uint8_t*& p)
{
    std::free(p);
    p = nullptr;
}

void freeEncoded(TextureSlot& slot)
{
    freeAndNull(slot.storedBytes);
    freeAndNull(slot.storedBytes2);
    slot.storedSize = slot.storedSize2 = 0;
}

void freeDeviceTextureIf(RenderDevice* device, int n)
{
    if (device && isTextureLoaded(device, n)) freeDeviceTexture(device, n);
}

bool validSlot(const SceneContext* scene, int n) { return scene && n >= 0 && n < kSceneTextureCount; }

// The texture slot's full-size copy of a reduced texture is borrowed from its
// pixels: it goes with them.
void forgetTexturePixels(SceneContext* scene, int n)
{
    TextureSlot& slot = scene->textureTables.textures[size_t(n)];
    if (scene->textureTables.fullPixels[n] == slot.pixels) scene->textureTables.fullPixels[n] = nullptr;
    freeAndNull(slot.pixels);
    scene->textureDataSizes[n] = 0;
}

void forgetBumpHeights(SceneContext* scene, int n)
{
    TextureSlot& bump = scene->textureTables.bumps[size_t(n)];
    if (scene->textureTables.fullHeights[n] == bump.pixels) scene->textureTables.fullHeights[n] = nullptr;
    freeAndNull(bump.pixels);
    scene->bumpDataSizes[n] = 0;
}

// releaseSlotLoadCopies; `everyPixel` frees the texture's pixels whenever no
// copies are kept, whatever its flags (the end-of-load form).
void releaseLoadCopies(SceneContext* scene, int n, bool everyPixel)
{
    TextureSlot& slot = scene->textureTables.textures[size_t(n)];
    TextureSlot& bump = scene->textureTables.bumps[size_t(n)];
    if (!slot.inUse) return;
    const int keep = scene->keepTexturePixels;
    // The encoded copies go; the detail state and the full-size copy of a
    // reduced texture stay for the detail switches (the full copy is the
    // pixels themselves and goes only with them).
    if (!(slot.flags & kKeepEncoded)) freeEncoded(slot);
    if (keep == 0 && (everyPixel || (slot.flags & kPixelsMayGo))) forgetTexturePixels(scene, n);
    if (bump.flags & kKeepEncoded) {
        if (keep == 0 && bump.storedBytes2) forgetBumpHeights(scene, n);
        return;
    }
    freeEncoded(bump);
    if (keep == 0) forgetBumpHeights(scene, n);
    if (keep == kDropBumpSlots) {
        forgetBumpHeights(scene, n);
        bump.inUse = 0;
    }
}

// The underwater marks of the world objects, and (main scene) the release of
// their precalculation meshes.
void markUnderwaterObjects(SceneContext* scene, bool releasePrecalcMeshes)
{
    const int count = scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
    for (int n = 0; n < count; n++) {
        MeshObject* o = scene->worldObjects[n];
        if (o) {
            const std::string_view name(o->name, strnlen(o->name, kMeshNameSize));
            o->currentContainer = name.find("UNDERWATER") != std::string_view::npos ? 1 : 0;
        }
        if (releasePrecalcMeshes && scene->worldWorkMeshes[n]) {
            deleteMeshObject(scene->worldWorkMeshes[n]);
            scene->worldWorkMeshes[n] = nullptr;
        }
    }
}

}  // namespace

void releaseTextureSlot(SceneContext* scene, int n)
{
    if (!validSlot(scene, n)) return;
    TextureSlot& slot = scene->textureTables.textures[size_t(n)];
    if (slot.inUse) {
        waitForSceneDecodeJobs(scene);
        freeEncoded(slot);
        if (scene->keepTexturePixels == 0) forgetTexturePixels(scene, n);
        freeAndNull(slot.lowPixels);
        freeAndNull(slot.toneCopy);
        scene->textureDataSizes[n] = 0;
        slot.detailLoaded = 0;
        scene->textureTables.fullPixels[n] = nullptr;
        RenderDevice* device = scene->device;
        freeDeviceTextureIf(device, n);
        freeDeviceTextureIf(device, 2048 + n);
        if (scene->extraTextureCopies) freeDeviceTextureIf(device, 2944 + n);
    }
    slot.inUse = 0;
}

void releaseBumpSlot(SceneContext* scene, int n)
{
    if (!validSlot(scene, n)) return;
    TextureSlot& bump = scene->textureTables.bumps[size_t(n)];
    if (bump.inUse) {
        waitForSceneDecodeJobs(scene);
        if (scene->keepTexturePixels == 0) forgetBumpHeights(scene, n);
        freeAndNull(bump.lowPixels);
        freeAndNull(bump.normalMap);
        freeEncoded(bump);
        scene->bumpDataSizes[n] = 0;
        RenderDevice* device = scene->device;
        freeDeviceTextureIf(device, 448 + n);
        freeDeviceTextureIf(device, 2496 + n);
        freeDeviceTextureIf(device, 1120 + n);
    }
    bump.inUse = 0;
}

void releaseSlotData(SceneContext* scene, int n)
{
    if (!validSlot(scene, n)) return;
    TextureSlot& slot = scene->textureTables.textures[size_t(n)];
    TextureSlot& bump = scene->textureTables.bumps[size_t(n)];
    if (!slot.inUse) return;
    waitForSceneDecodeJobs(scene);
    slot.flags = 0;
    bump.flags = 0;
    freeEncoded(slot);
    slot.detailLoaded = 0;
    scene->textureTables.fullPixels[n] = nullptr;
    forgetTexturePixels(scene, n);
    freeAndNull(slot.lowPixels);
    freeAndNull(bump.lowPixels);
    forgetBumpHeights(scene, n);
    freeEncoded(bump);
}

void releaseSlotLoadCopies(SceneContext* scene, int n)
{
    if (validSlot(scene, n)) releaseLoadCopies(scene, n, false);
}

void releaseAllSlotLoadCopies(SceneContext* scene)
{
    for (int n = 0; n < kSceneTextureCount; n++) releaseSlotLoadCopies(scene, n);
}

void releaseSceneTextureStoredData(SceneContext* scene, int n) { releaseSlotLoadCopies(scene, n); }

namespace {

std::atomic<VegetationGeneratorFree> generatorFree{nullptr};

// Both generators of every vegetal give their meshes back once the load no
// longer needs them (daylight vegetation mode 0 or more).
void freeVegetationMeshes(SceneContext* scene)
{
    VegetationGeneratorFree freeMeshes = generatorFree.load();
    if (!freeMeshes || scene->daylightVegetationMode < 0) return;
    const int count = scene->plantCount < 0 ? 0 : scene->plantCount > kScenePlants ? kScenePlants : scene->plantCount;
    for (int p = 0; p < count; p++)
        for (VegetationGenerator* g : scene->plants[p])
            if (g) freeMeshes(g);
}

}  // namespace

void setVegetationGeneratorFree(VegetationGeneratorFree routine) { generatorFree.store(routine); }

void releaseLoadWorkData(SceneContext* scene)
{
    if (!scene) return;
    for (int n = 0; n < kSceneTextureCount; n++) releaseLoadCopies(scene, n, true);
    markUnderwaterObjects(scene, true);
    freeVegetationMeshes(scene);
    if (scene->rawCachePath[0] && scene->rawCacheWritePending == 1) {
        readWriteRawTextureCache(scene, 0);
        scene->rawCacheWritePending = 0;
    }
}

void releaseSecondaryLoadWorkData(SceneContext* scene)
{
    if (!scene) return;
    for (int n = 0; n < kSceneTextureCount; n++) {
        TextureSlot& slot = scene->textureTables.textures[size_t(n)];
        TextureSlot& bump = scene->textureTables.bumps[size_t(n)];
        if (slot.inUse && !(slot.flags & kKeepEncoded)) freeEncoded(slot);
        if (slot.inUse) {
            // The secondary scene's textures are drawn at their loaded size.
            slot.detailLoaded = 0;
            scene->textureTables.fullPixels[n] = nullptr;
        }
        if (bump.inUse && !(bump.flags & kKeepEncoded)) freeEncoded(bump);
    }
    markUnderwaterObjects(scene, false);
    freeVegetationMeshes(scene);
}

int countLeadingTextureSlots(const SceneContext* scene)
{
    if (!scene) return 0;
    int n = 0;
    while (n < kSceneTextureCount && scene->textureTables.textures[size_t(n)].inUse) n++;
    return n;
}
