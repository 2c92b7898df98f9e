// The textures and bump maps sections.
//
// Every entry is consumed with the layout it is read with, whether it is
// kept, dropped (a slot number outside 0 to 447, a size that does not fit
// what the source still holds) or passed over by flag 0x10000. Sizes are
// computed in 64 bits; a stored length larger than the rest of the source
// ends the section with the source used up.
#include "package/package_textures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "assets/image_buffer.h"
#include "package/package_header.h"
#include "package/package_items.h"
#include "package/package_reader.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"

namespace {

constexpr int32_t kEndOfEntries = -1;
constexpr int32_t kEmptyEntry = -2;
constexpr uint32_t kDefaultAverageColour = 0xff707070u;
constexpr int kSmallStoredBump = 32;  // stored bump images below this on both sides are dropped
constexpr int kRenderStateTextureStages = 7;

// The slot's own buffers are freed (a package that names a slot twice keeps
// the last entry).
void freeSlotBuffers(TextureSlot* slot)
{
    std::free(slot->pixels);
    std::free(slot->lowPixels);
    std::free(slot->storedBytes);
    std::free(slot->storedBytes2);
    std::free(slot->toneCopy);
    std::free(slot->normalMap);
    slot->pixels = slot->lowPixels = slot->storedBytes = slot->storedBytes2 = nullptr;
    slot->toneCopy = slot->normalMap = nullptr;
    slot->storedSize = slot->storedSize2 = 0;
}

// A w x h image of bpp bytes per pixel that this reader keeps: both sides
// positive and at most kImageMaxPixels pixels.
bool keepableSize(int32_t w, int32_t h) { return w > 0 && h > 0 && int64_t(w) * int64_t(h) <= kImageMaxPixels; }

// Byte count of a w x h x bpp payload as stored (negative sides count 0).
uint64_t payloadBytes(int32_t w, int32_t h, int bpp)
{
    if (w <= 0 || h <= 0) return 0;
    return uint64_t(w) * uint64_t(h) * uint64_t(bpp);
}

// n stored bytes into a new buffer (null when n is 0, does not fit the
// source, or memory runs out; the bytes are then consumed or the items used
// up).
uint8_t* readPayload(PackageItems& in, uint64_t n)
{
    if (n == 0) return nullptr;
    if (n > in.remaining()) {
        in.exhaust();
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(std::malloc(size_t(n)));
    if (!bytes) {
        in.skip(n);
        return nullptr;
    }
    if (!in.bytes(bytes, size_t(n))) {
        std::free(bytes);
        return nullptr;
    }
    return bytes;
}

// One stored image file: alpha percent, tone-curve mode, gain, size, bytes.
struct StoredImage {
    uint8_t alphaPercent = 100;
    uint8_t toneCurveMode = 0;
    int16_t gain = 0;
    uint8_t* bytes = nullptr;
    int32_t size = 0;
};

StoredImage readStoredImage(PackageItems& in, bool keep)
{
    StoredImage image;
    image.alphaPercent = in.u8();
    image.toneCurveMode = in.u8();
    image.gain = int16_t(in.u16());
    int32_t n = in.i32();
    if (in.bad()) return image;
    uint64_t length = n > 0 ? uint64_t(n) : 0;
    if (!keep) {
        if (length > in.remaining()) in.exhaust();
        else in.skip(length);
        return image;
    }
    image.bytes = readPayload(in, length);
    image.size = image.bytes ? n : 0;
    return image;
}

// The w x h x depth bytes of a raw entry: read when the entry is kept in a
// slot, else consumed (a size past the source ends it). Null when not kept.
uint8_t* readEntryPayload(PackageItems& in, TextureSlot* slot, bool keep, int32_t w, int32_t h, int depth)
{
    uint64_t n = payloadBytes(w, h, depth);
    if (!keep || !slot || !keepableSize(w, h)) {
        if (n > in.remaining()) in.exhaust();
        else in.skip(n);
        return nullptr;
    }
    return readPayload(in, n);
}

// ---- textures ----

void readRawTextureEntry(SceneContext* scene, PackageItems& in, int32_t s, bool keep, int* kept)
{
    int32_t alphaMode = in.i32();
    uint8_t alphaPercent = in.u8();
    uint8_t toneCurveMode = in.u8();
    int16_t gain = int16_t(in.u16());
    int32_t w = in.i32();
    int32_t h = in.i32();
    if (in.bad()) return;
    TextureSlot* slot = textureSlotAt(&scene->textureTables, kTextureTableColour, s);
    uint8_t* pixels = readEntryPayload(in, slot, keep, w, h, 4);
    if (!pixels) return;
    freeSlotBuffers(slot);
    slot->inUse = 1;
    slot->kind = alphaMode;
    slot->alphaPercent = alphaPercent;
    slot->toneCurveMode = toneCurveMode;
    slot->gain = gain;
    slot->pixels = pixels;
    slot->width = w;
    slot->height = h;
    slot->flags = 0;
    slot->alphaFlag = 1;
    (*kept)++;
    // With a device: the pixels as device texture s (alpha kept) and its
    // tone-curve copy as s + 2048, or s + 2048 sharing s.
    if (scene->device) uploadSceneTextureImage(scene, s, pixels, w, h);
}

void readImageTextureEntry(SceneContext* scene, PackageItems& in, const PackageHeader& h, int32_t s, bool keep,
                           int* kept)
{
    int32_t alphaMode = 0;
    int32_t choice = 0;
    if (h.texturesFormat == 2) {
        alphaMode = int16_t(in.u16());
        choice = int16_t(in.u16());
    }
    if (in.bad()) return;
    // Which image follows: 1 main, 2 detail, 0 by storedImageKind; others none.
    int which = choice == 1 ? 1 : choice == 2 ? 2 : choice == 0 ? (h.storedImageKind ? 2 : 1) : 0;
    if (which == 0) return;
    TextureSlot* slot = textureSlotAt(&scene->textureTables, kTextureTableColour, s);
    const bool keepThis = keep && slot;
    StoredImage image = readStoredImage(in, keepThis);
    if (!keepThis || in.bad()) {
        std::free(image.bytes);
        return;
    }
    // A slot named again keeps only its last entry.
    freeSlotBuffers(slot);
    slot->averageColor = kDefaultAverageColour;
    slot->kind = alphaMode;
    slot->alphaPercent = image.alphaPercent;
    slot->toneCurveMode = image.toneCurveMode;
    slot->gain = image.gain;
    if (which == 1) {
        slot->storedBytes = image.bytes;
        slot->storedSize = image.size;
    } else {
        slot->storedBytes2 = image.bytes;
        slot->storedSize2 = image.size;
    }
    slot->inUse = 1;
    (*kept)++;
}

// ---- bump maps ----

void readRawBumpEntry(SceneContext* scene, PackageItems& in, int32_t s, bool keep, int* kept)
{
    int32_t w = in.i32();
    int32_t h = in.i32();
    if (in.bad()) return;
    TextureSlot* slot = textureSlotAt(&scene->textureTables, kTextureTableBump, s);
    uint8_t* heights = readEntryPayload(in, slot, keep, w, h, 1);
    if (!heights) return;
    freeSlotBuffers(slot);
    slot->inUse = 1;
    slot->pixels = heights;
    slot->width = w;
    slot->height = h;
    slot->flags = 0;
    (*kept)++;
}

void readImageBumpEntry(SceneContext* scene, PackageItems& in, const PackageHeader& h, int32_t s, bool keep, int* kept,
                        bool* storedImage)
{
    int32_t w = in.i32();
    int32_t ht = in.i32();
    int32_t k = h.bumpMapsFormat >= 2 ? in.i32() : 1;
    if (in.bad()) return;
    TextureSlot* slot = textureSlotAt(&scene->textureTables, kTextureTableBump, s);
    const bool keepThis = keep && slot;
    if (h.storageGeneration == 0) {
        // The height map itself.
        uint64_t n = payloadBytes(w, ht, 1);
        if (!keepThis || !keepableSize(w, ht)) {
            if (n > in.remaining()) in.exhaust();
            else in.skip(n);
            return;
        }
        uint8_t* heights = readPayload(in, n);
        if (!heights) return;
        freeSlotBuffers(slot);
        slot->inUse = 1;
        slot->pixels = heights;
        slot->width = w;
        slot->height = ht;
        (*kept)++;
        return;
    }
    // 1 main image file, 2 detail image file, 3 dropped, 0 nothing stored.
    int which;
    if (h.storedImageKind) which = (w < kSmallStoredBump && ht < kSmallStoredBump) ? 3 : 2;
    else which = k == 1 ? 1 : k == 2 ? 2 : 0;
    if (which == 0) return;
    int32_t n = in.i32();
    if (in.bad()) return;
    uint64_t length = n > 0 ? uint64_t(n) : 0;
    if (!keepThis || which == 3) {
        if (length > in.remaining()) in.exhaust();
        else in.skip(length);
        return;
    }
    uint8_t* bytes = readPayload(in, length);
    if (!bytes) return;
    freeSlotBuffers(slot);
    slot->inUse = 1;
    slot->width = w;
    slot->height = ht;
    if (which == 1) {
        slot->storedBytes = bytes;
        slot->storedSize = n;
    } else {
        slot->storedBytes2 = bytes;
        slot->storedSize2 = n;
    }
    *storedImage = true;
    (*kept)++;
}

}  // namespace

int readTexturesSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, uint32_t flags,
                        bool* sourceEnded)
{
    if (h.texturesFormat <= 0) return -1;
    if (scene->device) setRenderState(scene->device, kRenderStateTextureStages, 15);
    PackageItems in = PackageItems::ofSource(source);
    in.ended = *sourceEnded;
    const bool keep = !(flags & kLoadSkipTextures);
    int kept = 0;
    if (!h.rawPixels) scene->package.imageFileTextures = 1;
    while (!in.bad()) {
        int32_t s = in.i32();
        if (in.bad() || s == kEndOfEntries) break;
        if (h.rawPixels) readRawTextureEntry(scene, in, s, keep, &kept);
        else if (s != kEmptyEntry) readImageTextureEntry(scene, in, h, s, keep, &kept);
    }
    if (in.ended) *sourceEnded = true;
    return kept;
}

int readBumpMapsSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, uint32_t flags,
                        bool* sourceEnded)
{
    scene->package.storedBumpImages = 0;
    if (h.bumpMapsFormat <= 0) return -1;
    PackageItems in = PackageItems::ofSource(source);
    in.ended = *sourceEnded;
    const bool keep = !(flags & kLoadSkipTextures);
    int kept = 0;
    bool storedImage = false;
    while (!in.bad()) {
        int32_t s = in.i32();
        if (in.bad()) break;
        if (h.rawPixels) {
            if (s == kEndOfEntries) break;
            readRawBumpEntry(scene, in, s, keep, &kept);
        } else {
            if (s < 0) break;
            readImageBumpEntry(scene, in, h, s, keep, &kept, &storedImage);
        }
    }
    scene->package.storedBumpImages = storedImage ? 1 : 0;
    if (in.ended) *sourceEnded = true;
    return kept;
}

bool lastLoadReadStoredBumpImages(const SceneContext* scene) { return scene && scene->package.storedBumpImages; }
