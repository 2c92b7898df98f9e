// Texture-slot merging and compaction.
#include "scene/texture_maintenance.h"

#include <array>
#include <cstring>

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/texture_decoding.h"
#include "scene/texture_slot_release.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"

// Merges texture slots with identical images and closes gaps in the slot tables, then makes the
// mesh faces follow the new numbers. Both operations first wait for the scene's decode jobs,
// because they compare, free or move pixel pointers. They change the slots, release device
// textures filed under the old numbers, request a fresh upload and mark the objects modified. A
// single global request value, consumed by the serving function, selects the operation.
int32_t textureMaintenanceRequest = kTextureRequestNone;

namespace {

// Device textures that belong to slot s: the texture, its tone-curve copy,
// the extra copy, and the bump map with its two variants.
constexpr int kToneCopyBase = 2048;
constexpr int kExtraCopyBase = 2944;
// Each base starts a run of 448 numbers, so slot s keeps the same offset in every run: slot 5 has
// its bump map at 453 and its tone copy at 2053.
constexpr int kBumpBase = 448;
constexpr int kBumpCopyBase = 2496;
constexpr int kBumpLitBase = 1120;

bool hasPixels(const TextureSlot& slot) { return slot.inUse && slot.pixels && slot.width > 0 && slot.height > 0; }

// The sizes must match before memcmp runs, since the byte count comes from a alone and would
// otherwise read past b's pixels. Two 512 x 512 images compare 1,048,576 bytes. Only colour pixels
// count; bump maps and flags are not compared.
bool sameImage(const TextureSlot& a, const TextureSlot& b)
{
    if (!hasPixels(a) || !hasPixels(b) || a.width != b.width || a.height != b.height) return false;
    size_t bytes = size_t(a.width) * size_t(a.height) * 4;
    return std::memcmp(a.pixels, b.pixels, bytes) == 0;
}

// Clamps a stored object count to the array's capacity, so a negative count gives no iterations
// and an oversized one cannot index past the end.
int tableCount(int count, int limit) { return count < 0 ? 0 : (count > limit ? limit : count); }

template <typename F>
void forEachFace(MeshObject* object, F f)
{
    if (!object || !object->faces) return;
    for (int i = 0; i < object->faceCount; i++) f(object->faces[i]);
}

void freeDeviceTextureIfLoaded(RenderDevice* device, int n)
{
    if (device && isTextureLoaded(device, n)) freeDeviceTexture(device, n);
}

}  // namespace

// Slot n survives even when a duplicate has a lower number. Each match is released first and its
// faces are re-pointed in the same pass, so no later step sees a face on a freed number.
void mergeDuplicateTexture(SceneContext* scene, int n)
{
    if (!scene || n < 0 || n >= kSceneTextureCount) return;
    auto& textures = scene->textureTables.textures;
    waitForSceneDecodeJobs(scene);  // no decode thread may write into a slot compared or freed here
    if (!hasPixels(textures[size_t(n)])) return;
    const int16_t to = int16_t(n);
    const int worlds = tableCount(scene->worldCount, kSceneWorldObjects);
    const int addeds = tableCount(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < kSceneTextureCount; i++) {
        if (i == n || !sameImage(textures[size_t(n)], textures[size_t(i)])) continue;
        releaseTextureSlot(scene, i);
        releaseBumpSlot(scene, i);
        for (int w = 0; w < worlds; w++) {
            MeshObject* object = scene->worldObjects[w];
            if (!object) continue;
            // Set for every object present once a duplicate is found, whether or not one of its
            // faces changes.
            object->modified = 1;
            forEachFace(object, [&](MeshFace& face) {
                if (face.texture == i) face.texture = to;
            });
        }
        for (int a = 0; a < addeds; a++) {
            MeshObject* object = scene->addedObjects[a];
            if (!object) continue;
            object->modified = 1;
            forEachFace(object, [&](MeshFace& face) {
                if (face.texture == i) face.texture = to;
                if (face.texture2 == i) face.texture2 = to;
            });
        }
    }
    reuploadSceneTextures(scene);
}

// Works in three steps: number the slots in use, move them down, then translate the faces through
// the same map. The map must be complete before the moves, because they clear the inUse marks it
// is built from.
void compactTextureSlots(SceneContext* scene)
{
    if (!scene) return;
    waitForSceneDecodeJobs(scene);  // no decode thread may write into a slot being moved
    SceneTextureTables& tables = scene->textureTables;
    std::array<int16_t, kTextureRemapSize> map;
    int used = 0;
    for (int k = 0; k < kTextureRemapSize; k++) {
        if (k >= kSceneTextureCount) {
            map[size_t(k)] = int16_t(k);
        } else {
            // With slots 0, 2 and 5 in use, the map sends 0 to 0, 2 to 1 and 5 to 2, while 1, 3
            // and 4 become -1.
            map[size_t(k)] = tables.textures[size_t(k)].inUse ? int16_t(used++) : int16_t(-1);
        }
    }
    for (int s = 0; s < kSceneTextureCount; s++) {
        if (!tables.textures[size_t(s)].inUse) continue;
        int c = map[size_t(s)];
        // The target is never above s, and going upwards means a target below s was free or has
        // already been moved out, so no slot still waiting is overwritten.
        if (c < s) {
            tables.textures[size_t(c)] = tables.textures[size_t(s)];
            tables.bumps[size_t(c)] = tables.bumps[size_t(s)];
            // The borrowed full-size copies and data sizes travel with the pixels.
            tables.fullPixels[c] = tables.fullPixels[s];
            tables.fullHeights[c] = tables.fullHeights[s];
            scene->textureDataSizes[c] = scene->textureDataSizes[s];
            scene->bumpDataSizes[c] = scene->bumpDataSizes[s];
            // The target now owns the copied pointers, so the source is cleared without freeing;
            // two slots holding the same pointers would lead to a double free.
            resetTextureSlot(&tables.textures[size_t(s)]);
            resetTextureSlot(&tables.bumps[size_t(s)]);
            tables.fullPixels[s] = nullptr;
            tables.fullHeights[s] = nullptr;
            scene->textureDataSizes[s] = 0;
            scene->bumpDataSizes[s] = 0;
        }
        RenderDevice* device = scene->device;
        // Runs for unmoved slots too, under the old number s. The new uploads come only after the
        // loop, so a later pass cannot free them.
        freeDeviceTextureIfLoaded(device, s);
        freeDeviceTextureIfLoaded(device, s + kToneCopyBase);
        if (scene->extraTextureCopies) freeDeviceTextureIfLoaded(device, s + kExtraCopyBase);
        freeDeviceTextureIfLoaded(device, s + kBumpBase);
        freeDeviceTextureIfLoaded(device, s + kBumpCopyBase);
        freeDeviceTextureIfLoaded(device, s + kBumpLitBase);
    }
    reuploadSceneTextures(scene);
    // The range test keeps negative numbers out of the array index; entries from 448 up map to
    // themselves.
    auto remap = [&map](int16_t& number) {
        if (number >= 0 && number < kTextureRemapSize) number = map[size_t(number)];
    };
    const int worlds = tableCount(scene->worldCount, kSceneWorldObjects);
    const int addeds = tableCount(scene->addedCount, kSceneAddedObjects);
    for (int w = 0; w < worlds; w++) {
        MeshObject* object = scene->worldObjects[w];
        if (!object) continue;
        object->modified = 1;
        forEachFace(object, [&](MeshFace& face) { remap(face.texture); });
    }
    for (int a = 0; a < addeds; a++) {
        MeshObject* object = scene->addedObjects[a];
        if (!object) continue;
        object->modified = 1;
        auto both = [&](MeshFace& face) {
            remap(face.texture);
            remap(face.texture2);
        };
        forEachFace(object, both);
        forEachFace(object->childA, both);
    }
}

void serveTextureMaintenanceRequest(SceneContext* scene)
{
    int32_t request = textureMaintenanceRequest;
    if (request == kTextureRequestNone) return;
    // Cleared before the work starts, so the request runs once and an out-of-range value is
    // dropped as well.
    textureMaintenanceRequest = kTextureRequestNone;
    if (request == kTextureRequestCompact) {
        compactTextureSlots(scene);
    } else if (request >= 0 && request < kSceneTextureCount) {
        mergeDuplicateTexture(scene, request);
    }
}
