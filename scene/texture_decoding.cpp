// Deferred texture decoding: name flags, the per-frame upload step, the
// decode threads, the decode routines and the raw texture caches.
#include "scene/texture_decoding.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "assets/block_codec.h"
#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "assets/tiled_jpeg2000.h"
#include "base/memory_stream.h"
#include "mesh/mesh_object.h"
#include "platform/platform.h"
#include "render/device/render_device.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_details.h"
#include "scene/texture_slots.h"

// Turns the stored images of a scene's texture and bump slots into pixels on worker threads and
// uploads them from the calling thread. parseObjectTextureFlags records flags per texture,
// beginDeferredTextureDecoding marks used slots as waiting, and repeated calls of
// uploadDeferredSceneTextures upload finished slots and start more workers. A job's atomic state
// passes a slot between threads: the worker writes it while the state is running, and the
// uploading side takes it back once it is done. Decoded pixels can be kept in one cache file per
// image, or for the whole scene in a single file.
char rawTextureCacheFolder[kRawCacheFolderSize];

namespace {

// Device texture n has its tone-curve copy at 2048 + n, so slot 5 uses device textures 5 and 2053.
constexpr int kToneCopyBase = 2048;
constexpr int kNoToneCopiesMode = 0x8000;  // load-flag bit: no tone-curve variants
constexpr int kCompressedLimit = 1024;
constexpr int kSmallBumpSide = 32;

// Buffers passed here must come from the malloc family. Nulling the caller's pointer lets the same
// field be freed again without harm, since free accepts null.
void freeAndNull(uint8_t*& p)
{
    std::free(p);
    p = nullptr;
}

// The alpha byte of a slot: alphaPercent x 255 / 100, a percentage above 100
// from a package counting as 100.
int slotAlphaByte(const TextureSlot& slot)
{
    int percent = slot.alphaPercent > 100 ? 100 : slot.alphaPercent;
    // Integer division rounds down: 50 percent gives 12750 / 100 = 127, and 100 percent gives 255.
    return (percent * 255) / 100;
}

// The product is taken in 64 bits, because 65536 x 65536 would overflow an int before it could be
// compared with the limit.
bool validImageSize(int w, int h) { return w > 0 && h > 0 && int64_t(w) * h <= kImageMaxPixels; }

void setEveryAlpha(uint8_t* pixels, int w, int h, int alpha)
{
    if (!pixels || !validImageSize(w, h)) return;
    size_t count = size_t(w) * h;
    for (size_t k = 0; k < count; k++) pixels[k * 4 + 3] = uint8_t(alpha);
}

// The slot's stored source: the tiled container when present, else the PNG
// (or own-codec) bytes.
const uint8_t* slotSource(const TextureSlot& slot, int32_t* length)
{
    if (slot.storedBytes2 && slot.storedSize2 > 0) {
        *length = slot.storedSize2;
        return slot.storedBytes2;
    }
    *length = slot.storedBytes && slot.storedSize > 0 ? slot.storedSize : 0;
    return *length ? slot.storedBytes : nullptr;
}

int32_t storedSizeOf(const TextureSlot& slot) { return slot.storedBytes2 ? slot.storedSize2 : slot.storedSize; }

// Both sides have to exceed the limit: 2048 x 2048 is reduced, 2048 x 1024 is not, even when the
// slot carries the compressed flag.
bool sizeRuleReduces(int flags, int w, int h)
{
    return (flags & kNameFlagCompressed) && w > kCompressedLimit && h > kCompressedLimit;
}

// The per-image cache path of a slot's source; false without a folder.
bool cachePathOf(const TextureSlot& slot, char* path, size_t capacity, int32_t* length, uint32_t* key)
{
    // The file name is built from the stored bytes and their length, so a slot whose source
    // changes looks for a different file. An empty folder name switches the per-image cache off.
    if (!rawTextureCacheFolder[0]) return false;
    const uint8_t* source = slotSource(slot, length);
    if (!source) return false;
    *key = rawTextureCacheKey(source, size_t(*length));
    return rawTextureCacheFileName(path, capacity, rawTextureCacheFolder, *key, *length);
}

// Releases the heights, the block-coded source and the normal map. The tiled container in
// storedBytes2 and the reduced lowPixels are left as they are.
void emptyBumpSlot(TextureSlot* bump)
{
    bump->inUse = 0;
    bump->width = bump->height = 0;
    freeAndNull(bump->pixels);
    freeAndNull(bump->storedBytes);
    bump->storedSize = 0;
    freeAndNull(bump->normalMap);
}

// Frees slot i's pixels under the pixel-copy rule; true when they went.
bool applyPixelCopyRule(SceneContext* scene, TextureSlot* slot, uint8_t** full, bool bump)
{
    bool drop;
    // With pixel copies switched off, the slot is also marked no-peek, so its flags agree with the
    // missing pixels. Otherwise only slots already marked lose theirs.
    if (scene->keepTexturePixels == 0) {
        slot->flags |= kNameFlagNoPeek;
        drop = true;
    } else {
        drop = (slot->flags & kNameFlagNoPeek) != 0;
    }
    if (!drop) return false;
    // The full pointer may name the same buffer as slot->pixels, so it is cleared along with it
    // and cannot be left pointing at freed memory.
    if (*full == slot->pixels) *full = nullptr;
    freeAndNull(slot->pixels);
    *full = nullptr;
    // The slot number comes from pointer subtraction, so slot must be an element of the table that
    // bump selects; the other table would give a meaningless index.
    int n = int(slot - (bump ? &scene->textureTables.bumps[0] : &scene->textureTables.textures[0]));
    (bump ? scene->bumpDeviceIds : scene->textureDeviceIds)[n] = 0;
    return true;
}

void freeIfLoaded(RenderDevice* device, int n)
{
    if (device && isTextureLoaded(device, n)) freeDeviceTexture(device, n);
}

// The collection for slot i, after its decode ended: the device copies go,
// the slot's flags and alpha are set and its image (reduced when compressed)
// and tone-curve copy are uploaded; then the same for its bump map.
void uploadDecodedSlot(SceneContext* scene, int i, int mode)
{
    SceneTextureTables& tables = scene->textureTables;
    TextureSlot& slot = tables.textures[size_t(i)];
    RenderDevice* device = scene->device;
    // Tone copies need both the scene's switch and a load mode without the no-copies bit.
    const bool toneCopies = !(mode & kNoToneCopiesMode) && scene->toneCurveCopies != 0;

    if (slot.inUse && slot.pixels && validImageSize(slot.width, slot.height)) {
        freeIfLoaded(device, i);
        freeIfLoaded(device, kToneCopyBase + i);
        const int a = slotAlphaByte(slot);
        int t = tables.textureNameFlags[i];
        // The compressed flag is taken off an image too small to reduce, so that slot.flags
        // records what is really done with it below.
        if ((t & kNameFlagCompressed) && !sizeRuleReduces(t, slot.width, slot.height)) t &= ~kNameFlagCompressed;
        slot.flags = uint16_t(t);
        slot.detailLoaded = 1;
        // Is 0 only for a slot at 100 percent whose image has no alpha of its own; a lower
        // percentage or an alpha flag makes it 1.
        const int u = slot.alphaPercent == 100 && !slot.alphaFlag ? 0 : 1;
        if (t & kNameFlagCompressed) {
            // Marks that the device holds only the reduced image; the uncompressed path leaves
            // this at 1.
            slot.detailLoaded = 0;
            // Has to come before the reduction, which reads these pixels, so that the reduced
            // image carries the slot's alpha too.
            if (!slot.alphaFlag) setEveryAlpha(slot.pixels, slot.width, slot.height, a);
            freeAndNull(slot.lowPixels);
            slot.lowPixels = reduceImage512(slot.pixels, slot.width, slot.height);
            // This is a second pointer to the slot's own buffer and not a copy, so code that frees
            // slot.pixels has to clear it as well.
            tables.fullPixels[i] = slot.pixels;
            if (device && slot.lowPixels) {
                setTextureImage(device, i, kReducedSide, kReducedSide, slot.lowPixels, kReducedSide, kReducedSide, u);
                if (toneCopies) {
                    uint8_t* tone = applyTextureToneCurve(slot.lowPixels, kReducedSide, kReducedSide,
                                                          uint16_t(slot.gain), slot.toneCurveMode);
                    if (tone) {
                        setTextureImage(device, kToneCopyBase + i, kReducedSide, kReducedSide, tone, kReducedSide,
                                        kReducedSide, u);
                        std::free(tone);
                    } else {
                        // Without a toned image the tone slot gets a copy of the plain texture, so
                        // it is still filled.
                        copyTextureSlot(device, kToneCopyBase + i, i);
                    }
                }
            }
            freeAndNull(slot.toneCopy);  // made at full size; the reduced image has its own
        } else {
            if (scene->deferredUploadSwitch == 1) {
                // A negative override means none and keeps the decoded alpha; otherwise its low
                // byte replaces the alpha of the whole image.
                if (tables.alphaOverride[i] >= 0)
                    setEveryAlpha(slot.pixels, slot.width, slot.height, tables.alphaOverride[i] & 0xff);
                if (device)
                    setTextureImage(device, i, slot.width, slot.height, slot.pixels, slot.width, slot.height, 1);
            } else {
                if (!slot.alphaFlag) setEveryAlpha(slot.pixels, slot.width, slot.height, a);
                if (device)
                    setTextureImage(device, i, slot.width, slot.height, slot.pixels, slot.width, slot.height, u);
            }
            if (toneCopies && device) {
                if (slot.toneCopy)
                    setTextureImage(device, kToneCopyBase + i, slot.width, slot.height, slot.toneCopy, slot.width,
                                    slot.height, u);
                else copyTextureSlot(device, kToneCopyBase + i, i);
            }
            freeAndNull(slot.toneCopy);
        }
        // Comes after the uploads because they read slot.pixels, which this call may free.
        applyPixelCopyRule(scene, &slot, &tables.fullPixels[i], false);
    } else {
        freeAndNull(slot.toneCopy);  // nothing decoded: the placeholder stays
    }

    TextureSlot& bump = tables.bumps[size_t(i)];
    if (bump.inUse && bump.pixels && validImageSize(bump.width, bump.height)) {
        int t = tables.bumpNameFlags[i];
        // The bump is judged by its own size and flags, so a texture can be reduced while its bump
        // map stays at full size, or the other way round.
        if ((t & kNameFlagCompressed) && !sizeRuleReduces(t, bump.width, bump.height)) t &= ~kNameFlagCompressed;
        bump.flags = uint16_t(t);
        bump.detailLoaded = 1;
        const bool reduced = (t & kNameFlagCompressed) != 0;
        if (device) {
            if (reduced) {
                bump.detailLoaded = 0;
                freeAndNull(bump.lowPixels);
                bump.lowPixels = reduceHeightMap512(bump.pixels, bump.width, bump.height);
                tables.fullHeights[i] = bump.pixels;
                if (bump.lowPixels) buildBumpTexture(scene, i, bump.lowPixels, kReducedSide, kReducedSide);
            } else {
                buildBumpTexture(scene, i, bump.pixels, bump.width, bump.height);
            }
        }
        // A reduced bump without a tiled container skips the rule and keeps its full-size heights,
        // whatever the scene's pixel setting is.
        if (bump.storedBytes2 || !reduced) applyPixelCopyRule(scene, &bump, &tables.fullHeights[i], true);
    }
    // The normal map made by the worker is kept no longer than this, whether or not the bump was
    // usable, and so must not be freed before the build calls above.
    freeAndNull(bump.normalMap);
    if (scene->keepTexturePixels != 0) releaseSceneTextureStoredData(scene, i);
}

int largestWaitingSlot(SceneContext* scene)
{
    SceneTextureTables& tables = scene->textureTables;
    int best = -1;
    // Starts below zero so that a waiting slot with a stored size of 0 can still be chosen.
    // Otherwise it would stay waiting and the decoding would never finish.
    int64_t bestSize = -100000;
    for (int i = 0; i < kSceneTextureCount; i++) {
        if (tables.jobs[i].state.load(std::memory_order_acquire) != kDecodeWaiting) continue;
        int64_t size = storedSizeOf(tables.textures[size_t(i)]);
        // The strict comparison gives ties to the lowest slot: sizes 500, 900, 900 pick the
        // second.
        if (size > bestSize) {
            bestSize = size;
            best = i;
        }
    }
    return best;
}

uint32_t readU32(const uint8_t* p)
{
    // Assembling the value byte by byte fixes the file order as little-endian on every platform
    // and needs no alignment of p.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void writeU32(FILE* file, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, file);
}

bool readI32(FILE* file, int32_t* v)
{
    uint8_t b[4];
    if (std::fread(b, 1, 4, file) != 4) return false;
    *v = int32_t(readU32(b));
    return true;
}

// Bytes left in a file from its current position; -1 when unknown.
int64_t bytesLeft(FILE* file)
{
    long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(file);
    // Puts the file back at its old position, since the caller goes on to read the pixels from
    // there.
    if (end < 0 || std::fseek(file, here, SEEK_SET) != 0) return -1;
    return int64_t(end) - here;
}

// Reads a w x h image of `channels` bytes per pixel after checking, in 64
// bits, its sizes against kImageMaxPixels and the bytes left in the file.
// A size of 0 x 0 gives no pixels and succeeds.
bool readSizedPixels(FILE* file, int32_t w, int32_t h, int channels, uint8_t** pixels)
{
    *pixels = nullptr;
    // Success with a null pointer: a caller that needs an image has to test the pointer or the
    // size as well as the result.
    if (w == 0 && h == 0) return true;
    if (w <= 0 || h <= 0 || int64_t(w) * h > kImageMaxPixels) return false;
    int64_t bytes = int64_t(w) * h * channels;
    int64_t left = bytesLeft(file);
    // Done before the allocation, so a damaged header cannot ask for more memory than the file has
    // bytes to fill.
    if (left < 0 || bytes > left) return false;
    auto* out = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
    if (!out) return false;
    if (std::fread(out, 1, size_t(bytes), file) != size_t(bytes)) {
        std::free(out);
        return false;
    }
    *pixels = out;
    return true;
}

}  // namespace

void setRawTextureCacheFolder(const char* folder)
{
    rawTextureCacheFolder[0] = '\0';
    if (!folder) return;
    size_t length = std::strlen(folder);
    // A folder name that does not fit leaves the setting empty, which turns the cache off; a
    // shortened path could name another folder. The name is joined to the file name as it stands,
    // so it must end with its separator.
    if (length >= sizeof rawTextureCacheFolder) return;
    std::memcpy(rawTextureCacheFolder, folder, length + 1);
}

void parseObjectTextureFlags(SceneContext* scene, const MeshObject* object)
{
    if (!scene || !object || !object->text || scene->textureTables.nameFlagsOff) return;
    const char* text = object->text;
    auto has = [text](const char* phrase) { return std::strstr(text, phrase) != nullptr; };
    int t = 0, b = 0;
    // The combined phrases are tested first because both contain "BUMP COMPRESSED", which would
    // otherwise match alone and flag only the bump map.
    if (has("TEXTURE AND BUMP COMPRESSED") || has("TEXTURE BUMP COMPRESSED")) {
        t = b = kNameFlagCompressed;
    } else if (has("TEXTURE COMPRESSED")) {
        t = kNameFlagCompressed;
    } else if (has("BUMP COMPRESSED")) {
        b = kNameFlagCompressed;
    }
    if (has("NO PEEK") || has("UNPEEKABLE") || has("NO POKE") || has("UNPOKABLE")) {
        t |= kNameFlagNoPeek;
        b |= kNameFlagNoPeek;
    }
    if (!object->faces) return;
    SceneTextureTables& tables = scene->textureTables;
    for (int f = 0; f < object->faceCount; f++) {
        int n = object->faces[f].texture;
        if (n < 0 || n >= kSceneTextureCount) continue;
        // The first object to give a texture non-zero flags decides them: once it is marked
        // compressed, a later object's no-peek is not added.
        if (t && tables.textureNameFlags[n] == 0) tables.textureNameFlags[n] = t;
        if (b && tables.bumpNameFlags[n] == 0) tables.bumpNameFlags[n] = b;
    }
}

void beginDeferredTextureDecoding(SceneContext* scene, int loadFlags, int maxDecoders)
{
    SceneTextureTables& tables = scene->textureTables;
    // Has to come first: a running worker still reads its job record and writes its slot, and the
    // loop below rewrites every record.
    waitForSceneDecodeJobs(scene);
    for (int n = 0; n < kSceneTextureCount; n++) {
        TextureDecodeJob& job = tables.jobs[n];
        job.textureIndex = n;
        job.scene = scene;
        job.mode = loadFlags;
        // Stored after the plain fields, with release order, so a thread that sees the new state
        // by an acquire load also sees the fields.
        job.state.store(tables.textures[size_t(n)].inUse ? kDecodeWaiting : kDecodeNone, std::memory_order_release);
        tables.decodeClaimed[n].store(0, std::memory_order_release);
    }
    if (maxDecoders <= 0) {
        // Leaves one processor to the calling thread, with at least one decoder: 8 processors give
        // 7, a single one gives 1.
        maxDecoders = platformProcessorCount() - 1;
        if (maxDecoders < 1) maxDecoders = 1;
    }
    tables.maxDecoders = maxDecoders;
    tables.runningDecoders = 0;
    tables.deferredMode = loadFlags;
    tables.deferredPending = 1;
}

// One step of the deferred load, to be called repeatedly. It returns true while a load is pending,
// including the step that completes it, and false from the next call on.
bool uploadDeferredSceneTextures(SceneContext* scene)
{
    if (!scene) return false;
    SceneTextureTables& tables = scene->textureTables;
    if (!tables.deferredPending) return false;
    // The count is rebuilt from the job states on every call, as the workers do not lower it when
    // they finish.
    tables.runningDecoders = 0;
    int pending = -1;
    for (int i = 0; i < kSceneTextureCount; i++) {
        TextureDecodeJob& job = tables.jobs[i];
        switch (job.state.load(std::memory_order_acquire)) {
        case kDecodeRunning: tables.runningDecoders++; break;
        case kDecodeWaiting:
            if (pending < 0) pending = i;
            break;
        case kDecodeDone:
            // The acquire load that saw kDecodeDone pairs with the worker's release store, so all
            // its writes to the slot are visible here.
            uploadDecodedSlot(scene, i, job.mode);
            job.state.store(kDecodeNone, std::memory_order_release);
            break;
        default: break;
        }
    }
    // Here pending only tells that some slot is waiting; which one starts next is decided by
    // stored size, largest first, until the decoder limit is reached.
    while (pending >= 0 && tables.runningDecoders < tables.maxDecoders) {
        int i = largestWaitingSlot(scene);
        if (i < 0) break;
        TextureDecodeJob& job = tables.jobs[i];
        job.textureIndex = i;
        job.scene = scene;
        job.mode = tables.deferredMode;
        job.toneCurves = scene->toneCurveCopies;  // the thread never reads the scene's switch
        // Set before the thread exists: storing it afterwards could overwrite the done state of a
        // quick worker, and that slot would then count as running for ever.
        job.state.store(kDecodeRunning, std::memory_order_release);
        try {
            // Nobody joins a detached thread, so the scene and its jobs must stay alive until
            // waitForSceneDecodeJobs has seen it finish.
            std::thread(textureDecodeWorker, &job).detach();
        } catch (const std::system_error&) {
            job.state.store(kDecodeWaiting, std::memory_order_release);  // tried again next step
            break;
        }
        tables.runningDecoders++;
    }
    // pending is not reset when waiting slots are started above, so the load ends at the earliest
    // in a later call that finds nothing waiting or running.
    if (pending < 0 && tables.runningDecoders == 0) {
        if (scene->keepTexturePixels == 0) {
            releaseLoadWorkData(scene);
            for (int n = 0; n < kSceneTextureCount; n++) {
                if (tables.textures[size_t(n)].inUse) tables.textures[size_t(n)].flags |= kNameFlagNoPeek;
                if (tables.bumps[size_t(n)].inUse) tables.bumps[size_t(n)].flags |= kNameFlagNoPeek;
            }
        }
        tables.deferredPending = 0;
    }
    return true;
}

void textureDecodeWorker(TextureDecodeJob* job)
{
    SceneContext* scene = job->scene;
    const int i = job->textureIndex;
    if (!scene || i < 0 || i >= kSceneTextureCount) {
        // Even a rejected job ends as done; left as running it would keep waitForSceneDecodeJobs
        // looping without end.
        job->state.store(kDecodeDone, std::memory_order_release);
        return;
    }
    SceneTextureTables& tables = scene->textureTables;
    // exchange returns the old value, so only the first worker to claim a slot decodes it and a
    // second one leaves without touching it. The claims are reset when a new load begins.
    if (tables.decodeClaimed[i].exchange(1, std::memory_order_acq_rel)) {
        job->state.store(kDecodeDone, std::memory_order_release);
        return;
    }
    TextureSlot& slot = tables.textures[size_t(i)];
    if (slot.inUse) {
        decodeSceneTexture(scene, i, job->mode, job->toneCurves);
        // Images with their own alpha keep it. A failed decode leaves null pixels, which
        // setEveryAlpha ignores.
        if (!slot.alphaFlag) setEveryAlpha(slot.pixels, slot.width, slot.height, slotAlphaByte(slot));
        if (tables.bumps[size_t(i)].inUse) decodeBumpHeightMap(scene, i, job->mode);
    }
    job->state.store(kDecodeDone, std::memory_order_release);  // the last act: the slot is the main thread's again
}

void decodeSceneTexture(SceneContext* scene, int n, int mode, int toneCurves)
{
    if (!scene || n < 0 || n >= kSceneTextureCount) return;
    TextureSlot& slot = scene->textureTables.textures[size_t(n)];
    const int alpha = slotAlphaByte(slot);
    char path[kRawCacheFolderSize + 64];
    int32_t length = 0;
    uint32_t key = 0;
    const bool cached = cachePathOf(slot, path, sizeof path, &length, &key);
    if (cached) {
        uint8_t* pixels = nullptr;
        int w = 0, h = 0, alphaFlag = 0;
        // On a hit the stored image is not decoded at all, and the pixels come back at the size
        // they had when written, after any downscaling.
        if (readRawTextureCacheFile(path, length, key, 4, &pixels, &w, &h, &alphaFlag)) {
            std::free(slot.pixels);
            slot.pixels = pixels;
            slot.alphaFlag = uint8_t(alphaFlag != 0);
            slot.width = w;
            slot.height = h;
            return;
        }
    }
    ImageBuffer image;
    if (slot.storedBytes2 && slot.storedSize2 > 0) {
        decodeTiledJpeg2000Alpha(slot.storedBytes2, size_t(slot.storedSize2), &image, kPngAlphaLevel, alpha);
        // Once the tiled container has been used, the other stored form is released, so the
        // container remains as the slot's source.
        freeAndNull(slot.storedBytes);
        slot.storedSize = 0;
    } else if (slot.storedBytes && slot.storedSize > 0) {
        decodePNGMemory(slot.storedBytes, size_t(slot.storedSize), &image, kPngAlphaLevel, alpha);
    }
    // Must run before the tone curve and the cache write below, which work on this image as four
    // bytes per pixel.
    convertGreyImageToRgba(&image, alpha);  // a grey image becomes RGBA with the slot's alpha
    downscaleImageByLoadFlags(&image, mode);
    freeAndNull(slot.toneCopy);
    // Compressed slots are left out because their tone copy is made from the reduced image at
    // upload time.
    if (!(slot.flags & kNameFlagCompressed) && toneCurves != 0 && !(mode & kNoToneCopiesMode))
        slot.toneCopy =
            applyTextureToneCurve(image.pixels, image.width, image.height, uint16_t(slot.gain), slot.toneCurveMode);
    std::free(slot.pixels);
    // The slot takes over the decoded buffer, so image must not be released after this. On failure
    // the slot ends up with null pixels.
    slot.pixels = image.pixels;
    slot.alphaFlag = uint8_t(image.hasAlpha != 0);
    slot.width = image.width;
    slot.height = image.height;
    if (cached && slot.pixels)
        writeRawTextureCacheFile(path, length, key, slot.pixels, slot.width, slot.height, 4, slot.alphaFlag);
}

void decodeBumpHeightMap(SceneContext* scene, int n, int mode)
{
    if (!scene || n < 0 || n >= kSceneTextureCount) return;
    TextureSlot& bump = scene->textureTables.bumps[size_t(n)];
    // Both sides must be small: 32 x 32 is dropped and the slot switched off, while 64 x 16 goes
    // on to be decoded.
    if (bump.width <= kSmallBumpSide && bump.height <= kSmallBumpSide) {
        bump.inUse = 0;
        freeAndNull(bump.pixels);
        freeAndNull(bump.storedBytes);
        bump.storedSize = 0;
        freeAndNull(bump.normalMap);
        return;
    }
    // A compressed bump gets no normal map here, since its device texture is built from the
    // reduced heights.
    const bool wantNormals = !(bump.flags & kNameFlagCompressed);
    char path[kRawCacheFolderSize + 64];
    int32_t length = 0;
    uint32_t key = 0;
    const bool cached = cachePathOf(bump, path, sizeof path, &length, &key);
    if (cached) {
        uint8_t* heights = nullptr;
        int w = 0, h = 0, alphaFlag = 0;
        if (readRawTextureCacheFile(path, length, key, 1, &heights, &w, &h, &alphaFlag)) {
            std::free(bump.pixels);
            bump.pixels = heights;
            bump.width = w;
            bump.height = h;
            bump.alphaFlag = uint8_t(alphaFlag != 0);
            freeAndNull(bump.normalMap);
            if (wantNormals) bump.normalMap = bumpToNormalMap(heights, w, h);
            return;
        }
    }
    ImageBuffer image;
    if (bump.storedBytes2 && bump.storedSize2 > 0) {
        decodeTiledJpeg2000(bump.storedBytes2, size_t(bump.storedSize2), &image, kPngAlphaLevel);
        convertImageToHeights(&image);
        // A failed decode empties the slot, so the upload step passes over the bump instead of
        // building from missing heights.
        if (!image.pixels || !validImageSize(image.width, image.height)) {
            imageBufferRelease(&image);
            emptyBumpSlot(&bump);
            return;
        }
        // A side of 16 or less gives a flat 16 x 16 map of zeros in place of the decoded heights.
        if (image.width <= 16 || image.height <= 16) {
            imageBufferRelease(&image);
            image.pixels = static_cast<unsigned char*>(std::calloc(16 * 16, 1));
            image.width = image.height = 16;
            image.isGrey = 1;
        } else {
            downscaleImageByLoadFlags(&image, mode);
        }
        freeAndNull(bump.storedBytes);
        bump.storedSize = 0;
    } else if (bump.storedBytes && bump.storedSize > 0 && validImageSize(bump.width, bump.height)) {
        // The decoder is told to expect width x height elements, which is why the slot's size has
        // to be valid before this branch is entered.
        CompressedBlock block{2, uint32_t(bump.storedSize), uint32_t(int64_t(bump.width) * bump.height),
                              bump.storedBytes};
        image.pixels = blockCodecDecodeTyped(&block);
        if (image.pixels) {
            image.width = bump.width;
            image.height = bump.height;
            image.isGrey = 1;
            downscaleImageByLoadFlags(&image, mode);
        }
    }
    std::free(bump.pixels);
    bump.pixels = image.pixels;
    // Width and height become 0 when there are no pixels, so the size never describes a missing
    // buffer.
    bump.width = image.pixels ? image.width : 0;
    bump.height = image.pixels ? image.height : 0;
    freeAndNull(bump.normalMap);
    if (wantNormals && bump.pixels) bump.normalMap = bumpToNormalMap(bump.pixels, bump.width, bump.height);
    if (cached && bump.pixels) writeRawTextureCacheFile(path, length, key, bump.pixels, bump.width, bump.height, 1, 0);
}

void convertImageToHeights(ImageBuffer* image)
{
    if (!image || image->isGrey || !image->pixels || !validImageSize(image->width, image->height)) return;
    size_t count = size_t(image->width) * image->height;
    // Keeps the first of each pixel's four bytes, packing in place: pixel 3 moves from byte 12 to
    // byte 3. Going upwards is what makes this work, as no byte is overwritten before it is read.
    for (size_t k = 0; k < count; k++) image->pixels[k] = image->pixels[k * 4];
    image->isGrey = 1;
}

void convertGreyImageToRgba(ImageBuffer* image, int alpha)
{
    if (!image || !image->pixels || !image->isGrey) return;
    ImageBuffer rgba;
    if (validImageSize(image->width, image->height)) {
        size_t count = size_t(image->width) * image->height;
        rgba.pixels = static_cast<unsigned char*>(std::malloc(count * 4));
        if (rgba.pixels) {
            for (size_t k = 0; k < count; k++) {
                rgba.pixels[k * 4] = rgba.pixels[k * 4 + 1] = rgba.pixels[k * 4 + 2] = image->pixels[k];
                rgba.pixels[k * 4 + 3] = uint8_t(alpha);
            }
            rgba.width = image->width;
            rgba.height = image->height;
        }
    }
    // The source is released only after its bytes were copied. If the size was invalid or the
    // allocation failed, the caller gets an empty image and not the grey one.
    imageBufferRelease(image);
    *image = rgba;
}

void waitForSceneDecodeJobs(SceneContext* scene)
{
    if (!scene) return;
    waitForDetailJobs(scene);  // the full-detail workers write into the slots too
    // Waits only for running jobs; waiting ones have no thread yet and stay as they are. The
    // acquire load makes the worker's results visible to the caller.
    for (TextureDecodeJob& job : scene->textureTables.jobs)
        while (job.state.load(std::memory_order_acquire) == kDecodeRunning) platformSleep(1);
}

uint32_t rawTextureCacheKey(const uint8_t* bytes, size_t length)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // The four extra bytes set the key apart from a plain CRC-32 of the same data; changing them
    // would orphan the existing cache files.
    crc = crc32(crc, reinterpret_cast<const Bytef*>("IRAW"), 4);
    while (length > 0 && bytes) {
        // zlib takes its length as a uInt, so larger data goes in pieces of at most 0x40000000
        // bytes; the running CRC comes out the same as for one call.
        uInt step = length > 0x40000000u ? 0x40000000u : uInt(length);
        crc = crc32(crc, bytes, step);
        bytes += step;
        length -= step;
    }
    return uint32_t(crc);
}

bool rawTextureCacheFileName(char* out, size_t capacity, const char* folder, uint32_t key, int32_t storedLength)
{
    if (!out || capacity == 0) return false;
    // Key 123 and length 456 in folder "cache/" give "cache/raw123456.dat". The digits run
    // together, so 1234 and 56 give that name too; the reader therefore compares both values with
    // the file's header.
    int written = std::snprintf(out, capacity, "%sraw%" PRIu32 "%d.dat", folder ? folder : "", key, storedLength);
    if (written < 0 || size_t(written) >= capacity) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool writeRawTextureCacheFile(const char* path, int32_t storedLength, uint32_t key, const uint8_t* pixels, int width,
                              int height, int channels, int alphaFlag)
{
    if (!path || !pixels || !validImageSize(width, height) || (channels != 1 && channels != 4)) return false;
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    // The header is five 32-bit values, 20 bytes in all, in an order that
    // readRawTextureCacheStream must match: length, width, height, alpha flag, key.
    writeU32(file, uint32_t(storedLength));
    writeU32(file, uint32_t(width));
    writeU32(file, uint32_t(height));
    writeU32(file, uint32_t(alphaFlag));
    writeU32(file, key);
    size_t bytes = size_t(width) * height * channels;
    bool ok = std::fwrite(pixels, 1, bytes, file) == bytes;
    // fclose stands first so that the file is closed even after a failed write, and an error while
    // flushing also counts as failure.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

bool readRawTextureCacheStream(FILE* file, int32_t storedLength, uint32_t key, int channels, uint8_t** pixels,
                               int* width, int* height, int* alphaFlag)
{
    int32_t length, w, h, alpha, fileKey;
    if (!readI32(file, &length) || !readI32(file, &w) || !readI32(file, &h) || !readI32(file, &alpha) ||
        !readI32(file, &fileKey))
        return false;
    if (length != storedLength || uint32_t(fileKey) != key) return false;
    // Rejects 0 x 0 here, because readSizedPixels would accept it as an empty image. The outputs
    // are set only once everything has been read.
    if (w <= 0 || h <= 0) return false;
    uint8_t* out = nullptr;
    if (!readSizedPixels(file, w, h, channels, &out) || !out) return false;
    *pixels = out;
    *width = w;
    *height = h;
    *alphaFlag = alpha;
    return true;
}

bool readRawTextureCacheFile(const char* path, int32_t storedLength, uint32_t key, int channels, uint8_t** pixels,
                             int* width, int* height, int* alphaFlag)
{
    if (!path || (channels != 1 && channels != 4)) return false;
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    bool ok = readRawTextureCacheStream(file, storedLength, key, channels, pixels, width, height, alphaFlag);
    std::fclose(file);
    return ok;
}

int readWriteRawTextureCacheStream(SceneContext* scene, FILE* file, int read)
{
    SceneTextureTables& tables = scene->textureTables;
    if (!read) {
        scene->rawCacheLoaded = 0;
        for (int n = 0; n < kSceneTextureCount; n++) {
            TextureSlot& slot = tables.textures[size_t(n)];
            // Unused slots leave no record, so reading back needs the same slots in use as at the
            // time of writing.
            if (!slot.inUse) continue;
            TextureSlot& bump = tables.bumps[size_t(n)];
            const bool colour = slot.pixels && validImageSize(slot.width, slot.height);
            const bool heights = bump.pixels && validImageSize(bump.width, bump.height);
            writeU32(file, uint32_t(n));
            writeU32(file, uint32_t(colour ? slot.width : 0));
            writeU32(file, uint32_t(colour ? slot.height : 0));
            if (colour) std::fwrite(slot.pixels, 1, size_t(slot.width) * slot.height * 4, file);
            writeU32(file, uint32_t(heights ? bump.width : 0));
            writeU32(file, uint32_t(heights ? bump.height : 0));
            if (heights) std::fwrite(bump.pixels, 1, size_t(bump.width) * bump.height, file);
            if (tables.fullPixels[n] == slot.pixels) tables.fullPixels[n] = nullptr;
            if (tables.fullHeights[n] == bump.pixels) tables.fullHeights[n] = nullptr;
            // Writing moves the pixels out of memory: they are freed once written, while width and
            // height stay in the slot.
            freeAndNull(slot.pixels);
            freeAndNull(bump.pixels);
        }
        return 0;
    }
    scene->rawCacheLoaded = 1;
    int result = 0;
    for (int n = 0; n < kSceneTextureCount; n++) {
        TextureSlot& slot = tables.textures[size_t(n)];
        if (!slot.inUse) continue;
        TextureSlot& bump = tables.bumps[size_t(n)];
        int32_t number, w, h, bw, bh;
        uint8_t* pixels = nullptr;
        if (!readI32(file, &number) || !readI32(file, &w) || !readI32(file, &h) ||
            !readSizedPixels(file, w, h, 4, &pixels))
            return -1;  // a short or damaged file: the slots not read keep what they had
        // A wrong slot number makes the final result -1, but the record is still loaded into slot
        // n and reading goes on.
        if (number != n) result = -1;
        if (tables.fullPixels[n] == slot.pixels) tables.fullPixels[n] = nullptr;
        std::free(slot.pixels);
        slot.pixels = pixels;
        slot.width = pixels ? w : 0;
        slot.height = pixels ? h : 0;
        uint8_t* heights = nullptr;
        // The colour image of slot n has already been replaced at this point, so a file that ends
        // here leaves it with new colours and its old heights.
        if (!readI32(file, &bw) || !readI32(file, &bh) || !readSizedPixels(file, bw, bh, 1, &heights)) return -1;
        if (tables.fullHeights[n] == bump.pixels) tables.fullHeights[n] = nullptr;
        std::free(bump.pixels);
        bump.pixels = heights;
        bump.width = heights ? bw : 0;
        bump.height = heights ? bh : 0;
    }
    return result;
}

int readWriteRawTextureCache(SceneContext* scene, int read)
{
    // A missing path is reported as -1 before the mode is looked at; with a path and mode 0 the
    // call does nothing and returns 0.
    if (!scene || !scene->rawCachePath[0]) return -1;
    if (scene->rawTextureCacheMode == 0) return 0;
    FILE* file = std::fopen(scene->rawCachePath, read ? "rb" : "wb");
    if (!file) return read ? -1 : 0;  // a write has no error path
    int result = readWriteRawTextureCacheStream(scene, file, read);
    std::fclose(file);
    return result;
}
