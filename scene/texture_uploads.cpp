// Scene texture slots on the device: uploads, detail switches, re-uploads,
// tone-curve copies, plant textures, lightmap tiles, detail lists, fixed
// textures, subset callbacks and lightmap tile reductions.
#include "scene/texture_uploads.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "platform/debug_print.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_details.h"
#include "scene/texture_slots.h"

// Keeps the render device's textures in step with the images and height maps held in a scene's
// slots. A slot number fixes its device numbers by plain offsets, so uploads, frees and bindings
// agree without a lookup table. Single uploads run through uploadSceneTextureImageAlpha, which
// frees the old pair before setting the new one; a whole-scene upload frees everything first, then
// sets images, bump maps, lightmap tiles and plant textures in that order. Lightmap tiles wait in
// a list per world object until they are consumed in groups of eight. The subset callbacks and
// tile reductions work apart from the slots.
int32_t textureBase = 0;
int32_t secondaryBasicTextures = 1;
EffectTextureBinder effectTextureBinder = setEffectTexture;

namespace {

bool validTexture(int n) { return n >= 0 && n < kSceneTextureCount; }

// The product is taken in 64 bits so that a huge size cannot wrap and pass: 65,536 x 65,536 would
// be 0 in 32 bits.
bool validImage(const uint8_t* pixels, int w, int h)
{
    return pixels && w > 0 && h > 0 && int64_t(w) * h <= kImageMaxPixels;
}

// Takes the pointer by reference so that the owner's own field is cleared. A null pointer is fine,
// since free ignores it.
void freeAndNull(uint8_t*& p)
{
    std::free(p);
    p = nullptr;
}

// Accepts a null device, which setToneCurveCopies relies on when it switches the copies off.
void freeIfLoaded(RenderDevice* device, int n)
{
    if (device && isTextureLoaded(device, n)) freeDeviceTexture(device, n);
}

// Device texture 2048 + n from the tone curve of the image, or sharing n.
void makeToneCurveCopy(RenderDevice* device, const TextureSlot& slot, int n, const uint8_t* pixels, int w, int h)
{
    // The curve gets only the low 16 bits of the gain. The buffer it returns belongs to this
    // function and is freed once it has been handed to the device.
    uint8_t* copy = applyTextureToneCurve(pixels, w, h, uint16_t(slot.gain), slot.toneCurveMode);
    if (copy) {
        setTextureImage(device, kToneCurveCopyBase + n, w, h, copy, w, h, 1);
        std::free(copy);
    } else {
        // Sharing needs device texture n to be set already, so the upload paths set n before they
        // make the copy.
        copyTextureSlot(device, kToneCurveCopyBase + n, n);
    }
}

// Covers a null scene as well, so callers test the slot alone and may use scene freely afterwards.
TextureSlot* colourSlot(SceneContext* scene, int n)
{
    return scene ? textureSlotAt(&scene->textureTables, kTextureTableColour, n) : nullptr;
}

TextureSlot* bumpSlot(SceneContext* scene, int n)
{
    return scene ? textureSlotAt(&scene->textureTables, kTextureTableBump, n) : nullptr;
}

// textureBase shifts only "Tex". With textureBase 2048, texture 5 binds "Tex" to 2053 and "Bump"
// to 453; texture 500 binds "Tex" to 2548 and leaves "Bump" as it was.
void bindBoth(VertexBuffer* effect, int t)
{
    effectTextureBinder(effect, "Tex", t + textureBase);
    // A face texture number from a package outside 0 to 447 has no bump map:
    // t + 448 would name another table's texture.
    if (validTexture(t)) effectTextureBinder(effect, "Bump", t + kBumpTextureBase);
}

// Picks single pixels without averaging and packs them into an m x m image. The division drops a
// remainder: n = 5 with Step 2 gives m = 2, taken from rows and columns 0 and 2. The caller must
// supply room for m x m x 4 bytes.
template <int Step>
uint8_t* reduceTile(const uint8_t* source, int n, uint8_t* out)
{
    const int m = n / Step;
    for (int j = 0; j < m; j++)
        for (int i = 0; i < m; i++)
            std::memcpy(out + (size_t(j) * m + i) * 4, source + (size_t(j) * Step * n + size_t(i) * Step) * 4, 4);
    return out;
}

// The result is the scene's own work buffer: callers must not free it, and the next scratch
// reduction overwrites it. Halving sets the limit, since 512 / 2 = 256 and 256 x 256 is exactly
// 65,536 pixels.
template <int Step>
uint8_t* reduceTileScratch(SceneContext* scene, const uint8_t* source)
{
    if (!scene || !source || !scene->imageWorkBuffer) return nullptr;
    const int n = scene->lightmapPageSize;
    // The scratch buffer holds 65,536 pixels: tiles up to 512 pixels a side.
    if (n < 1 || n > 512) return nullptr;
    return reduceTile<Step>(source, n, scene->imageWorkBuffer);
}

// The caller owns the result and releases it with free. Nothing in the scene is written, only the
// page size is read.
template <int Step>
uint8_t* reduceTileCopy(SceneContext* scene, const uint8_t* source)
{
    if (!scene || !source) return nullptr;
    const int n = scene->lightmapPageSize;
    if (n < 1 || int64_t(n) * n > kImageMaxPixels) return nullptr;
    const int m = n / Step;
    // A tile smaller than Step gives m = 0, for example n = 3 with Step 4. One pixel is still
    // allocated, so the result is non-null although reduceTile copies nothing into it.
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(m > 0 ? m : 1) * (m > 0 ? m : 1) * 4));
    if (!out) return nullptr;
    return reduceTile<Step>(source, n, out);
}

}  // namespace

void uploadSceneTextureImage(SceneContext* scene, int n, const uint8_t* pixels, int width, int height)
{
    uploadSceneTextureImageAlpha(scene, n, pixels, width, height, true);
}

void uploadSceneTextureImageAlpha(SceneContext* scene, int n, const uint8_t* pixels, int width, int height, bool alpha)
{
    TextureSlot* slot = colourSlot(scene, n);
    if (!slot || !scene->device || !validImage(pixels, width, height)) return;
    RenderDevice* device = scene->device;
    // Both device textures go before either is set again, because 2048 + n may still be sharing n
    // from an earlier upload.
    freeIfLoaded(device, n);
    freeIfLoaded(device, kToneCurveCopyBase + n);
    setTextureImage(device, n, width, height, pixels, width, height, alpha ? kTextureAlpha : 0);
    // Made whatever scene->toneCurveCopies says, unlike in reuploadSceneTextures, and from the
    // source pixels rather than from what the device stored.
    makeToneCurveCopy(device, *slot, n, pixels, width, height);
}

// Everything that can fail, the allocations and the encoding, happens before the slot is touched,
// so each false return leaves the old image in place.
bool setTextureFromPixels(SceneContext* scene, int n, const uint8_t* pixels, int width, int height)
{
    TextureSlot* slot = colourSlot(scene, n);
    if (!slot || !validImage(pixels, width, height)) return false;
    const size_t bytes = size_t(width) * height * 4;
    // The PNG scratch is the encoder's bound for the image, never w x h x 8.
    const size_t bound = pngEncodedBound(width, height, 4);
    auto* scratch = static_cast<uint8_t*>(std::malloc(bound));
    auto* copy = static_cast<uint8_t*>(std::malloc(bytes));
    if (!scratch || !copy) {
        std::free(scratch);
        std::free(copy);
        return false;
    }
    // The copy serves twice, first as the encoder's input and then as the slot's own pixels; the
    // caller keeps its buffer.
    std::memcpy(copy, pixels, bytes);
    ImageBuffer image;
    image.pixels = copy;
    image.width = width;
    image.height = height;
    image.hasAlpha = 1;
    size_t encoded = 0;
    if (encodePNGMemoryRgba(&image, 0, scratch, bound, &encoded) != 0) {
        std::free(scratch);
        std::free(copy);
        return false;
    }
    // The scratch has the worst-case size, so the stream moves to a buffer of its real length.
    // Asking for at least one byte keeps a null result meaning failure only.
    auto* stored = static_cast<uint8_t*>(std::malloc(encoded ? encoded : 1));
    if (!stored) {
        std::free(scratch);
        std::free(copy);
        return false;
    }
    std::memcpy(stored, scratch, encoded);
    std::free(scratch);
    // Nothing can fail from here on. Old buffers are freed only when the slot is in use; otherwise
    // its pointers are not treated as owned.
    if (slot->inUse) {
        freeAndNull(slot->pixels);
        freeAndNull(slot->lowPixels);
        freeAndNull(slot->storedBytes2);
        freeAndNull(slot->storedBytes);
        slot->storedSize2 = 0;
    }
    slot->inUse = 1;
    slot->alphaFlag = 1;
    slot->alphaPercent = 100;
    slot->toneCurveMode = 0;
    slot->gain = 0;
    slot->width = width;
    slot->height = height;
    slot->pixels = copy;
    scene->textureDeviceIds[n] = 0;
    slot->storedBytes = stored;
    slot->storedSize = int32_t(encoded);
    // The device goes on showing the earlier texture n until the pending upload is carried out
    // elsewhere.
    scene->textureTables.pendingUploads[n][0] = 1;
    return true;
}

void reuploadTexture(SceneContext* scene, int n)
{
    TextureSlot* slot = colourSlot(scene, n);
    if (!slot) return;
    // Comes before the upload because the upload ends by applying the tone curve for the copy.
    fillToneCurveTable();
    // If the slot's full pixels were released after a detail upload, the pointer is null,
    // validImage refuses it and the device keeps what it had.
    uploadSceneTextureImage(scene, n, slot->pixels, slot->width, slot->height);
}

// detailLoaded records which version was uploaded last, so asking for the same mode again costs
// nothing. Slots without kSlotFlagFullDetail and modes other than 0 and 1 are ignored.
void uploadTextureDetail(SceneContext* scene, int n, int mode)
{
    TextureSlot* slot = colourSlot(scene, n);
    if (!slot || !(slot->flags & kSlotFlagFullDetail)) return;
    if (mode == 1) {
        if (slot->detailLoaded == 1 || !slot->pixels) return;
        uploadSceneTextureImage(scene, n, slot->pixels, slot->width, slot->height);
        slot->detailLoaded = 1;
        if (slot->flags & kSlotFlagReleasePixels) {
            // fullPixels may point at the same buffer, so it must be cleared before the free or it
            // would dangle. Once released, a later switch back to mode 1 does nothing until the
            // slot has pixels again.
            if (scene->textureTables.fullPixels[n] == slot->pixels) scene->textureTables.fullPixels[n] = nullptr;
            freeAndNull(slot->pixels);
            scene->textureDeviceIds[n] = 0;
        }
    } else if (mode == 0) {
        if (slot->detailLoaded == 0 || !slot->lowPixels) return;
        // The reduced image is a square of kReducedSide; the slot's width and height go on
        // describing the full image.
        uploadSceneTextureImage(scene, n, slot->lowPixels, kReducedSide, kReducedSide);
        slot->detailLoaded = 0;
    }
}

// Follows the same steps as uploadTextureDetail, but on the bump table: buildBumpTexture does the
// upload, and fullHeights is the second pointer that may share the buffer.
void uploadBumpDetail(SceneContext* scene, int n, int mode)
{
    TextureSlot* slot = bumpSlot(scene, n);
    if (!slot || !(slot->flags & kSlotFlagFullDetail)) return;
    if (mode == 1) {
        if (slot->detailLoaded == 1 || !slot->pixels) return;
        buildBumpTexture(scene, n, slot->pixels, slot->width, slot->height);
        slot->detailLoaded = 1;
        if (slot->flags & kSlotFlagReleasePixels) {
            if (scene->textureTables.fullHeights[n] == slot->pixels) scene->textureTables.fullHeights[n] = nullptr;
            freeAndNull(slot->pixels);
            scene->bumpDeviceIds[n] = 0;
        }
    } else if (mode == 0) {
        if (slot->detailLoaded == 0 || !slot->lowPixels) return;
        buildBumpTexture(scene, n, slot->lowPixels, kReducedSide, kReducedSide);
        slot->detailLoaded = 0;
    }
}

void reuploadSceneTextures(SceneContext* scene)
{
    if (!scene || !scene->device) return;
    RenderDevice* device = scene->device;
    SceneTextureTables& tables = scene->textureTables;
    setRenderState(device, kTextureOptionState, 15);
    // All frees run before the first upload, so no old texture or copy of a slot in use is left
    // when new ones are set.
    for (int n = 0; n < kSceneTextureCount; n++) {
        if (!tables.textures[size_t(n)].inUse) continue;
        freeIfLoaded(device, n);
        freeIfLoaded(device, kToneCurveCopyBase + n);
        if (scene->extraTextureCopies) freeIfLoaded(device, kPlantLightingCopyBase + n);
    }
    for (int n = 0; n < kSceneTextureCount; n++) {
        if (!tables.bumps[size_t(n)].inUse) continue;
        freeIfLoaded(device, kBumpTextureBase + n);
        freeIfLoaded(device, 2496 + n);
        freeIfLoaded(device, 1120 + n);
    }
    for (int n = 0; n < kSceneTextureCount; n++) {
        const TextureSlot& slot = tables.textures[size_t(n)];
        if (!slot.inUse || !validImage(slot.pixels, slot.width, slot.height)) continue;
        setTextureImage(device, n, slot.width, slot.height, slot.pixels, slot.width, slot.height, 1);
        // Here the copies follow the scene's switch: with it off they were freed above and stay
        // absent.
        if (scene->toneCurveCopies) makeToneCurveCopy(device, slot, n, slot.pixels, slot.width, slot.height);
    }
    for (int n = 0; n < kSceneTextureCount; n++) {
        const TextureSlot& slot = tables.bumps[size_t(n)];
        if (slot.inUse && validImage(slot.pixels, slot.width, slot.height))
            buildBumpTexture(scene, n, slot.pixels, slot.width, slot.height);
    }
    // The order matters: reregisterLightmapTiles allocates from the atlas, so a reset after it
    // would discard the tiles it had just placed.
    resetLightmapPages(scene);
    reregisterLightmapTiles(scene);
    rebuildPlantTextures(scene);
}

void setToneCurveCopies(SceneContext* scene, bool on)
{
    if (!scene) return;
    RenderDevice* device = scene->device;
    SceneTextureTables& tables = scene->textureTables;
    if (on) {
        if (device) {
            setRenderState(device, kTextureOptionState, 15);
            for (int n = 0; n < kSceneTextureCount; n++) {
                const TextureSlot& slot = tables.textures[size_t(n)];
                if (!slot.inUse || !validImage(slot.pixels, slot.width, slot.height)) continue;
                // A copy may exist from an earlier upload, so it is freed before being made again.
                // Texture n itself is not touched.
                freeIfLoaded(device, kToneCurveCopyBase + n);
                makeToneCurveCopy(device, slot, n, slot.pixels, slot.width, slot.height);
            }
        }
        // Set even without a device, so a later reuploadSceneTextures makes the copies.
        scene->toneCurveCopies = 1;
    } else {
        for (int n = 0; n < kSceneTextureCount; n++)
            if (tables.textures[size_t(n)].inUse) freeIfLoaded(device, kToneCurveCopyBase + n);
        scene->toneCurveCopies = 0;
    }
}

void rebuildPlantTextures(SceneContext* scene)
{
    if (!scene) return;
    // Without plants only the global tolerances are set. This comes before the device check, so it
    // also works for a scene with no device.
    if (scene->plantCount == 0) {
        if (scene->finePrecision) {
            toleranceSmall = 1e-6f;
            toleranceMedium = 1e-5f;
            toleranceLarge = 0.001f;
        } else {
            toleranceSmall = 1e-5f;
            toleranceMedium = 0.001f;
            toleranceLarge = 0.01f;
        }
        // Reduces any non-zero value to 1.
        scene->finePrecision = scene->finePrecision ? 1 : 0;
        return;
    }
    RenderDevice* device = scene->device;
    if (!device) return;
    SceneTextureTables& tables = scene->textureTables;
    for (int n = 0; n < kSceneTextureCount; n++) {
        if (!tables.textures[size_t(n)].inUse) continue;
        // The colour slot decides whether a copy is built, while the bump slot of the same number
        // supplies the source image.
        const TextureSlot& bump = tables.bumps[size_t(n)];
        buildPlantLightingTexture(scene, n, bump.pixels, bump.width, bump.height);
    }
    const int count = scene->plantCount < kScenePlants ? scene->plantCount : kScenePlants;
    for (int i = 0; i < count; i++) {
        if (!scenePlantCounts(scene, i)) continue;
        // With a base of 1700, plant 347 gets texture 2047, the last one allowed, and plant 348
        // would reach 2048 and is skipped.
        const int target = scene->plantShadowTextureBase + i;
        if (target >= kToneCurveCopyBase || target < 0) {
            // Device textures from 2048 on are the tone-curve copies.
            debugPrintf("Plant %d: shadow texture %d would overwrite the tone-curve copies; skipped\n", i, target);
            continue;
        }
        const uint8_t* mask = scene->plantShadowMasks[i];
        const int f = scene->plantShadowMaskSizes[i];
        if (!mask || f <= 0) continue;
        std::vector<uint8_t> image(size_t(f) * f * 4);
        // The mask goes into alpha over plain white: a mask byte of 200 becomes the pixel 255,
        // 255, 255, 200.
        for (size_t k = 0; k < size_t(f) * f; k++) {
            image[k * 4] = image[k * 4 + 1] = image[k * 4 + 2] = 255;
            image[k * 4 + 3] = mask[k];
        }
        setTextureImage(device, target, f, f, image.data(), f, f, 1);
    }
}

// The list takes the pixels only on true; on false they still belong to the caller. Tiles go to
// the tail because a node's place within its group of eight decides its atlas entry.
bool addPendingLightmapTile(SceneContext* scene, int wo, int sizeClass, uint8_t* pixels)
{
    if (!scene || wo < 0 || wo >= kSceneWorldObjects || (sizeClass != 1 && sizeClass != 2 && sizeClass != 4))
        return false;
    // calloc leaves next null, so the new node ends the list.
    auto* node = static_cast<PendingLightmapTile*>(std::calloc(1, sizeof(PendingLightmapTile)));
    if (!node) return false;
    node->sizeClass = sizeClass;
    node->pixels = pixels;
    PendingLightmapTileList& list = scene->worldPendingTiles[wo];
    // Walking the links rather than the nodes makes an empty list no special case: end then points
    // at head itself.
    PendingLightmapTile** end = &list.head;
    while (*end) end = &(*end)->next;
    *end = node;
    list.count++;
    return true;
}

// Also resets count and current when the list is already empty. Nodes whose pixels were uploaded
// hold null here, which free ignores.
void freePendingLightmapTiles(SceneContext* scene, int wo)
{
    if (!scene || wo < 0 || wo >= kSceneWorldObjects) return;
    PendingLightmapTileList& list = scene->worldPendingTiles[wo];
    while (list.head) {
        PendingLightmapTile* next = list.head->next;
        std::free(list.head->pixels);
        std::free(list.head);
        list.head = next;
    }
    list.count = 0;
    list.current = -1;
}

bool takeLightmapGroup(PendingLightmapTile* node, PendingLightmapTile* group[8])
{
    // On false the group is partly written: with five nodes left, entries 0 to 4 are filled and
    // the rest are untouched. The nodes stay owned by their list.
    int k = 0;
    for (PendingLightmapTile* m = node; m && k < 8; m = m->next) group[k++] = m;
    return k == 8;
}

int uploadLightmapGroup(RenderDevice* device, PendingLightmapTile* const group[8])
{
    // The first node's size class is used for the whole group, so callers must queue tiles in
    // eights of one class.
    const int size = group[0]->sizeClass;
    int first = -1;
    for (int t = 0; t < 8; t++) {
        int index = size == 4 ? allocateLightmapTile4(device) : allocateLightmapTile(device, size);
        if (t == 0) first = index;
    }
    if (first >= 0) {
        // With first = 40, node 1 goes to 40, nodes 2 to 7 go to 42 to 47 and node 8 goes to 41.
        static const int order[8] = {0, 2, 3, 4, 5, 6, 7, 1};  // node 1 to b, node 8 to b + 1
        for (int t = 0; t < 8; t++)
            if (group[t]->pixels) updateLightmapTile(device, first + order[t], group[t]->pixels);
    }
    // Runs even when no tile was allocated. The pointers are nulled because the nodes stay in
    // their list, and freePendingLightmapTiles would otherwise free the pixels twice.
    for (int t = 0; t < 8; t++) freeAndNull(group[t]->pixels);
    return first;
}

void reregisterLightmapTiles(SceneContext* scene)
{
    if (!scene) return;
    RenderDevice* device = scene->device;
    const char* group = device ? getTextureGroupName(device) : nullptr;
    // Cleared while the tiles are placed; the name saved above is put back at the end.
    if (device) setTextureGroupName(device, nullptr);
    const int count = scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
    for (int i = 0; i < count; i++) {
        MeshObject* object = scene->worldObjects[i];
        PendingLightmapTileList& list = scene->worldPendingTiles[i];
        // One failed test keeps the object's tiles out of the atlas, but its list is still emptied
        // below.
        const bool eligible = object && object->faceCount > 0 && scene->worldNormal[i] == 0 &&
                              !scene->worldBoneTrees[i] && scene->worldLinkWords[i] == 0 && object->keyCount == 0;
        if (eligible && device) {
            PendingLightmapTile* node = list.head;
            PendingLightmapTile* group8[8];
            // A list of 17 nodes gives two groups, and the last node is dropped.
            while (takeLightmapGroup(node, group8)) {
                uploadLightmapGroup(device, group8);
                node = group8[7]->next;
            }
        }
        // Registration consumes the tiles, so another call has nothing to place until
        // addPendingLightmapTile has filled the lists again.
        freePendingLightmapTiles(scene, i);
    }
    if (device) setTextureGroupName(device, group);
}

void collectAddedDetailTextures(SceneContext* scene)
{
    if (!scene) return;
    clearTextureDetailStates(scene);  // waits for the detail workers first
    const int count = scene->addedCount < kSceneAddedObjects ? scene->addedCount : kSceneAddedObjects;
    for (int a = 0; a < count; a++) {
        MeshObject* object = scene->addedObjects[a];
        if (!object) continue;
        object->detailTextureCount = -1;
        buildObjectDetailTextures(scene, object);
    }
    // Cleared once after the last object, so no mark outlives this pass.
    for (int n = 0; n < kSceneTextureCount; n++) scene->textureDetailMarks[n] = 0;
}

const uint8_t* lightSpotImage()
{
    // The static is filled on the first call only, and the returned pointer stays valid until the
    // program ends.
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> px(128 * 128 * 4);
        for (int k = 0; k < 128; k++)
            for (int i = 0; i < 128; i++) {
                // Distance from pixel (64, 64) in units of 64, clamped below to 1 so that the
                // corners, at about 1.41, come out black. At 32 pixels from the centre d = 0.5 and
                // v = 0.5, which gives colour 127 and alpha 63; squaring v makes alpha fall off
                // faster than colour.
                float d = std::sqrt(float((i - 64) * (i - 64) + (k - 64) * (k - 64))) / 64.0f;
                float v = 1.0f - std::fmin(std::fmax(d, 0.0f), 1.0f);
                uint8_t* p = &px[(size_t(k) * 128 + i) * 4];
                p[0] = p[1] = p[2] = uint8_t(int(v * 255.0f));
                p[3] = uint8_t(int(v * v * 255.0f));
            }
        return px;
    }();
    return image.data();
}

void createBuiltInTextures(RenderDevice* device, const uint8_t* noise256)
{
    if (!device) return;
    setRenderState(device, kTextureOptionState, 15);
    // The fill covers alpha too: white has alpha 255 and black has alpha 0.
    std::vector<uint8_t> white(16 * 16 * 4, 255), black(16 * 16 * 4, 0);
    setTextureImageSquare(device, 1023, 16, white.data(), 16, 0);
    setTextureImageSquare(device, 1024, 16, black.data(), 16, 0);
    if (secondaryBasicTextures) {
        // The changed option state applies only to the two larger textures and is set back to 15
        // afterwards.
        setRenderState(device, kTextureOptionState, 16);
        if (noise256) setTextureImageSquare(device, 999, 256, noise256, 256, 0);
        setTextureImageSquare(device, 1022, 128, lightSpotImage(), 128, 1);
        setRenderState(device, kTextureOptionState, 15);
    }
}

bool bindTexBump(VertexBuffer* effect, int texture, int, int)
{
    bindBoth(effect, texture);
    return true;
}

// The mask forms bind nothing and return false when their bit is missing. A mask of 6 passes the
// forms for 2 and 4 but not this one.
bool bindTexBumpMask1(VertexBuffer* effect, int texture, int, int mask)
{
    if (!(mask & 1)) return false;
    bindBoth(effect, texture);
    return true;
}

bool bindTexBumpMask2(VertexBuffer* effect, int texture, int, int mask)
{
    if (!(mask & 2)) return false;
    bindBoth(effect, texture);
    return true;
}

bool bindTexBumpMask4(VertexBuffer* effect, int texture, int, int mask)
{
    if (!(mask & 4)) return false;
    bindBoth(effect, texture);
    return true;
}

// Leaves "Bump" at whatever was bound before.
bool bindTexOnly(VertexBuffer* effect, int texture, int, int)
{
    effectTextureBinder(effect, "Tex", texture + textureBase);
    return true;
}

uint8_t* halveSquareImage(SceneContext* scene, const uint8_t* source) { return reduceTileScratch<2>(scene, source); }
uint8_t* halveSquareImageCopy(SceneContext* scene, const uint8_t* source) { return reduceTileCopy<2>(scene, source); }
// A 256-pixel tile becomes 64 x 64.
uint8_t* quarterSquareImage(SceneContext* scene, const uint8_t* source) { return reduceTileScratch<4>(scene, source); }
uint8_t* quarterSquareImageCopy(SceneContext* scene, const uint8_t* source) { return reduceTileCopy<4>(scene, source); }
