// Full-detail textures: the switching, the two decode workers, the poll and
// the distance-driven decisions over added objects and clones.
#include "scene/texture_details.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "assets/block_codec.h"
#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "assets/tiled_jpeg2000.h"
#include "base/memory_stream.h"
#include "mesh/mesh_object.h"
#include "platform/platform.h"
#include "scene/scene_context.h"
#include "scene/texture_decoding.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"

namespace {

// Taken from the array in MeshObject itself, so the builder's limit and the readers' clamps follow
// when that array is resized.
constexpr int kDetailListCapacity = int(sizeof(MeshObject::detailTextures) / sizeof(MeshObject::detailTextures[0]));
constexpr int kCloneOfAddedObject = 2;  // clone kind: an added object, not its morph variant

bool validNumber(int n) { return n >= 0 && n < kSceneTextureCount; }

TextureSlot& imageSlot(SceneContext* scene, int n) { return scene->textureTables.textures[size_t(n)]; }
TextureSlot& bumpSlot(SceneContext* scene, int n) { return scene->textureTables.bumps[size_t(n)]; }

std::atomic<int16_t>& stateOf(SceneContext* scene, int n, bool bump)
{
    return bump ? scene->bumpDetailState[n] : scene->textureDetailState[n];
}

// False from the start of a worker until pollTextureDetails has taken its result. The callers test
// it before switching, so a slot has at most one worker and is not switched down while its decode
// is pending.
bool idle(SceneContext* scene, int n, bool bump)
{
    return stateOf(scene, n, bump).load(std::memory_order_acquire) == kDetailIdle;
}

// A bump map takes part in the switching only when its own slot has a full image.
bool bumpHasDetail(SceneContext* scene, int n)
{
    const TextureSlot& b = bumpSlot(scene, n);
    return b.inUse && (b.flags & kSlotFlagFullDetail);
}

int slotAlphaLevel(const TextureSlot& slot)
{
    // Integer percent to a 0 to 255 level, rounded down: 50 gives 12750 / 100 = 127, 100 gives
    // 255, and a stored 130 is first cut to 100 so that the level cannot pass 255.
    const int percent = slot.alphaPercent > 100 ? 100 : slot.alphaPercent;
    return percent * 255 / 100;
}

// The product is formed in 64 bits: 65536 x 65536 would overflow an int before the limit could be
// compared.
bool boundedSize(int w, int h) { return w > 0 && h > 0 && int64_t(w) * h <= kImageMaxPixels; }

uint32_t bigEndian32(const uint8_t* p)
{
    // The casts come before the shifts, since a byte of 128 or more shifted left by 24 as a plain
    // int would run into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// False when the bytes begin with a PNG header that states another size than
// w x h: such an image is refused before the decoder allocates for it.
bool pngHeaderFits(const uint8_t* data, int32_t size, int w, int h)
{
    static const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    // 24 bytes cover the signature (8), the chunk length (4), the chunk name (4), the width (4)
    // and the height (4). Shorter data or data without this header is passed on as true, and the
    // size test after the decode decides instead.
    if (size < 24 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0) return true;
    return bigEndian32(data + 16) == uint32_t(w) && bigEndian32(data + 20) == uint32_t(h);
}

// Starts the worker of image or bump map n: state -1, the job counted, the
// thread detached. False (state idle again) when no thread could be started.
bool startDetailWorker(SceneContext* scene, int n, bool bump)
{
    const TextureSlot& slot = bump ? bumpSlot(scene, n) : imageSlot(scene, n);
    auto* job = new (std::nothrow) DetailJob;
    if (!job) return false;
    job->scene = scene;
    job->n = n;
    // The job borrows the slot's stored bytes and copies nothing, so they must stay allocated
    // until the worker has ended; waitForDetailJobs serves for that.
    if (slot.storedBytes && slot.storedSize > 0) {
        job->png = slot.storedBytes;
        job->pngSize = slot.storedSize;
    }
    if (slot.storedBytes2 && slot.storedSize2 > 0) {
        job->tiled = slot.storedBytes2;
        job->tiledSize = slot.storedSize2;
    }
    job->width = slot.width;
    job->height = slot.height;
    job->alphaLevel = bump ? 255 : slotAlphaLevel(slot);
    std::atomic<int16_t>& state = stateOf(scene, n, bump);
    // State and count are set before the thread exists. A quick worker could otherwise store its
    // decoded state first and have it overwritten here, leaving the slot decoding for good, and a
    // waiter could read a count of 0 while the thread runs.
    state.store(kDetailDecoding, std::memory_order_relaxed);
    scene->textureTables.detailJobs.fetch_add(1, std::memory_order_acq_rel);
    try {
        // Nothing joins a detached thread; detailJobs is the only sign that it has ended.
        std::thread(bump ? loadBumpDetailWorker : loadTextureDetailWorker, job).detach();
    } catch (const std::system_error&) {
        // No thread took the job over, so it is still owned here, and the state and the count go
        // back to what they were.
        delete job;
        state.store(kDetailIdle, std::memory_order_relaxed);
        scene->textureTables.detailJobs.fetch_sub(1, std::memory_order_release);
        return false;
    }
    return true;
}

// The worker's last acts: the pixels (null: nothing is stored), state 1 with
// release, then the scene's count; the worker touches the scene no more.
void finishDetailJob(DetailJob* job, bool bump, uint8_t* pixels)
{
    // Copied out because the job is deleted before the slot is touched.
    SceneContext* scene = job->scene;
    const int n = job->n;
    delete job;
    // The pointer is written before the release store of the state, so a poll that reads the
    // decoded state with acquire also sees the pixels.
    if (pixels) (bump ? bumpSlot(scene, n) : imageSlot(scene, n)).pixels = pixels;
    stateOf(scene, n, bump).store(kDetailDecoded, std::memory_order_release);
    // The count drops last because a waiter that reads 0 may go on to free the slots or the scene.
    scene->textureTables.detailJobs.fetch_sub(1, std::memory_order_release);
}

// Full image to the device now (pixels in memory) or by a worker.
int switchToFull(SceneContext* scene, int n, bool bump)
{
    const TextureSlot& slot = bump ? bumpSlot(scene, n) : imageSlot(scene, n);
    // A result of 1 means uploaded or merely under way: after a worker start the slot shows its
    // reduction until a later pollTextureDetails uploads the pixels.
    if (slot.pixels) {
        if (bump) uploadBumpDetail(scene, n, 1);
        else uploadTextureDetail(scene, n, 1);
        return 1;
    }
    return startDetailWorker(scene, n, bump) ? 1 : 0;
}

// Frees texture n's full pixels (the reduction stays).
void releaseFullPixels(SceneContext* scene, int n)
{
    TextureSlot& slot = imageSlot(scene, n);
    // fullPixels may hold the same pointer as the slot; it is cleared before the free so that it
    // does not dangle. With slot.pixels null, the next switch to full detail starts a worker
    // again.
    if (scene->textureTables.fullPixels[n] == slot.pixels) scene->textureTables.fullPixels[n] = nullptr;
    std::free(slot.pixels);
    slot.pixels = nullptr;
    scene->textureDeviceIds[n] = 0;
}

// A decode that stored nothing: the slot leaves the switching for good.
void dropFullDetail(TextureSlot& slot, int n, bool bump)
{
    // Clearing the flag keeps a failing image from being decoded again on every near pass. On an
    // image slot it stops the bump map's switching too; on a bump slot the image goes on switching
    // alone.
    slot.flags = uint16_t(slot.flags & ~kSlotFlagFullDetail);
    std::fprintf(stderr, "The full image of %s %d could not be decoded to %d x %d: it stays at its reduction.\n",
                 bump ? "bump map" : "texture", n, slot.width, slot.height);
}

// Marks are -1 for untouched, 0 for far and 1 for near, and near wins in either order: a texture
// shared by a near and a far object ends at 1 whichever comes first.
void markObjectTextures(SceneContext* scene, MeshObject* object, bool near, int16_t* marks)
{
    buildObjectDetailTextures(scene, object);
    const int count =
        object->detailTextureCount < kDetailListCapacity ? object->detailTextureCount : kDetailListCapacity;
    for (int k = 0; k < count; k++) {
        const int n = object->detailTextures[k];
        if (!validNumber(n)) continue;
        if (near) marks[n] = 1;
        else if (marks[n] == -1) marks[n] = 0;
    }
}

bool hasDetailList(SceneContext* scene, MeshObject* object)
{
    buildObjectDetailTextures(scene, object);
    return object->detailTextureCount > 0;
}

bool within(const Vector3& a, const Vector3& p, float rr)
{
    // Squared distances save the root, and the test is strict: with r = 10 an offset of (6, 0, 8)
    // gives 100 < 100, which is far. With rr = 0 nothing is near, not even a point at p itself.
    const float dx = a.x - p.x, dy = a.y - p.y, dz = a.z - p.z;
    return dx * dx + dy * dy + dz * dz < rr;
}

int applyMarks(SceneContext* scene, const int16_t* marks)
{
    int sum = 0;
    // The mark is passed on as the wanted state, and each call returns 0 or 1, so the sum counts
    // the textures for which a switch was made or started.
    for (int n = 0; n < kSceneTextureCount; n++)
        if (marks[n] != -1) sum += setTextureDetails(scene, n, marks[n], true, true);
    return sum;
}

bool finitePoint(const Vector3& p, float r)
{
    // A NaN would make every distance comparison false and so send all marked textures to their
    // reductions; the callers return 0 and change nothing instead.
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(r);
}

int addedLimit(const SceneContext* scene)
{
    return scene->addedCount < 0 ? 0 : scene->addedCount < kSceneAddedObjects ? scene->addedCount : kSceneAddedObjects;
}

}  // namespace

// State 1 asks for full detail, any other value for the reduction. Repeating a call while a decode
// runs does nothing and returns 0, so it can be made every frame.
int setTextureDetails(SceneContext* scene, int n, int state, bool image, bool bump)
{
    if (!scene || !validNumber(n)) return 0;
    TextureSlot& I = imageSlot(scene, n);
    const TextureSlot& B = bumpSlot(scene, n);
    if (!(I.flags & kSlotFlagFullDetail)) return 0;  // governs the bump map as well
    const bool bumpTakesPart = bump && bumpHasDetail(scene, n);
    int result = 0;
    if (state == 1) {
        if (image && I.detailLoaded == 0 && idle(scene, n, false)) result |= switchToFull(scene, n, false);
        if (bumpTakesPart && B.detailLoaded == 0 && idle(scene, n, true)) result |= switchToFull(scene, n, true);
        return result;
    }
    if (I.detailLoaded == 1 && idle(scene, n, false)) {
        result = 1;
        if (image) uploadTextureDetail(scene, n, 0);
        // The pixels go only after the switch down. No such release follows for the bump map
        // below.
        if ((I.flags & kSlotFlagReleasePixels) && I.pixels) releaseFullPixels(scene, n);
    }
    if (bumpTakesPart && B.detailLoaded == 1 && idle(scene, n, true)) {
        result = 1;
        uploadBumpDetail(scene, n, 0);
    }
    return result;
}

void buildObjectDetailTextures(SceneContext* scene, MeshObject* object)
{
    // A negative count means not built yet. The list is built once, and a count of 0 is a valid
    // result that is not scanned for again.
    if (!scene || !object || object->detailTextureCount >= 0) return;
    bool used[kSceneTextureCount] = {};
    for (int f = 0; object->faces && f < object->faceCount; f++) {
        const int t = object->faces[f].texture;
        if (validNumber(t)) used[t] = true;  // numbers outside 0..447 are skipped
    }
    int count = 0;
    // Going through the used table removes duplicates and sorts: faces with textures 7, 3, 7 give
    // the list 3, 7. Textures beyond the capacity are left out.
    for (int n = 0; n < kSceneTextureCount && count < kDetailListCapacity; n++)
        if (used[n] && (imageSlot(scene, n).flags & kSlotFlagFullDetail)) object->detailTextures[count++] = n;
    object->detailTextureCount = count;
}

int setObjectTexturesDetails(SceneContext* scene, MeshObject* object, int state)
{
    if (!scene || !object) return 0;
    buildObjectDetailTextures(scene, object);
    const int count =
        object->detailTextureCount < kDetailListCapacity ? object->detailTextureCount : kDetailListCapacity;
    int result = 0;
    for (int k = 0; k < count; k++) {
        const int n = object->detailTextures[k];
        if (!validNumber(n)) continue;
        TextureSlot& I = imageSlot(scene, n);
        // Tested again because dropFullDetail may have cleared the flag after the list was built.
        if (!(I.flags & kSlotFlagFullDetail)) continue;
        const bool bump = bumpHasDetail(scene, n);
        if (state == 1) {
            if (I.detailLoaded != 0) continue;  // already at full detail, its bump map included
            if (idle(scene, n, false)) result |= switchToFull(scene, n, false);
            if (bump && idle(scene, n, true)) result |= switchToFull(scene, n, true);
        } else if (I.detailLoaded == 1 && idle(scene, n, false) && (!bump || idle(scene, n, true))) {
            // Image and bump map go down together, and only when neither has a decode pending;
            // otherwise the pair waits for a later call.
            uploadTextureDetail(scene, n, 0);
            if (bump) uploadBumpDetail(scene, n, 0);
            if ((I.flags & kSlotFlagReleasePixels) && I.pixels) releaseFullPixels(scene, n);
            result = 1;
        }
    }
    return result;
}

// Workers only decode; their results reach the device here, so this has to be called regularly
// while decodes are pending.
int pollTextureDetails(SceneContext* scene)
{
    if (!scene) return 0;
    int uploaded = 0;
    for (int n = 0; n < kSceneTextureCount; n++) {
        if (!imageSlot(scene, n).inUse) continue;
        for (bool bump : {false, true}) {
            std::atomic<int16_t>& state = stateOf(scene, n, bump);
            if (state.load(std::memory_order_acquire) != kDetailDecoded) continue;
            // The worker is done with the slot once it has stored the decoded state, so a relaxed
            // store is enough. A failed decode becomes idle too, and its null pixels tell it apart
            // below.
            state.store(kDetailIdle, std::memory_order_relaxed);
            TextureSlot& slot = bump ? bumpSlot(scene, n) : imageSlot(scene, n);
            if (!slot.pixels) {
                dropFullDetail(slot, n, bump);
                continue;
            }
            if (bump) uploadBumpDetail(scene, n, 1);
            else uploadTextureDetail(scene, n, 1);
            uploaded = 1;
        }
    }
    return uploaded;
}

int processAddedTexturesDetails(SceneContext* scene, Vector3 p, float r)
{
    if (!scene || !finitePoint(p, r)) return 0;
    // A negative radius counts as 0, since squaring it would turn -5 into a reach of 5.
    const float rr = r > 0 ? r * r : 0.0f;
    // All objects are marked first and the textures switched afterwards, so a texture shared by
    // near and far objects is switched once and not up and down within one pass.
    int16_t marks[kSceneTextureCount];
    std::fill(marks, marks + kSceneTextureCount, int16_t(-1));
    const int count = addedLimit(scene);
    for (int a = 0; a < count; a++) {
        MeshObject* object = scene->addedObjects[a];
        // A hidden object leaves its marks alone: its textures are switched neither up nor down on
        // its account.
        if (!object || !scene->addedVisible[a] || !hasDetailList(scene, object)) continue;
        // Elements 12 to 14 of the world matrix hold the object's translation.
        const Vector3 at{object->worldMatrix[12], object->worldMatrix[13], object->worldMatrix[14]};
        markObjectTextures(scene, object, within(at, p, rr), marks);
    }
    return applyMarks(scene, marks);
}

int processClonesTexturesDetails(SceneContext* scene, Vector3 p, float r)
{
    if (!scene || !finitePoint(p, r)) return 0;
    const float rr = r > 0 ? r * r : 0.0f;
    int16_t marks[kSceneTextureCount];
    std::fill(marks, marks + kSceneTextureCount, int16_t(-1));
    const int clones = scene->NBClones < 0 ? 0 : scene->NBClones < kSceneClones ? scene->NBClones : kSceneClones;
    const int added = addedLimit(scene);
    for (int c = 0; c < clones; c++) {
        const CloneSlot& clone = scene->clones[c];
        // The source index is checked against the clamped count of added objects before it is
        // used.
        if (clone.sourceKind != kCloneOfAddedObject || clone.object < 0 || clone.object >= added) continue;
        MeshObject* object = scene->addedObjects[clone.object];
        if (!object || !hasDetailList(scene, object)) continue;
        // The distance is taken from the clone's own position while the textures come from its
        // source object, so one near clone is enough to keep a source's textures at full detail.
        markObjectTextures(scene, object, within(clone.position, p, rr), marks);
    }
    return applyMarks(scene, marks);
}

void loadTextureDetailWorker(DetailJob* job)
{
    ImageBuffer image;
    // A size out of bounds skips both decoders; the image stays empty, null pixels are handed over
    // and the poll drops the slot from the switching.
    const bool bounded = boundedSize(job->width, job->height);
    // With both stored, the JPEG 2000 image is the one kept: the PNG is not decoded.
    if (bounded && job->tiled)
        decodeTiledJpeg2000Alpha(job->tiled, size_t(job->tiledSize), &image, kPngAlphaLevel, job->alphaLevel);
    else if (bounded && job->png && pngHeaderFits(job->png, job->pngSize, job->width, job->height))
        decodePNGMemory(job->png, size_t(job->pngSize), &image, kPngAlphaLevel, job->alphaLevel);
    // Colour slots need four channels, so a grey result is expanded before the test below, which
    // refuses anything still grey.
    convertGreyImageToRgba(&image, job->alphaLevel);
    uint8_t* pixels = nullptr;
    // Only an image of exactly the slot's recorded size is accepted, as the slot's width and
    // height are not updated from the decode.
    if (image.pixels && !image.isGrey && image.width == job->width && image.height == job->height) {
        pixels = image.pixels;
        // Ownership moves to the slot; the pointer is cleared so that the release below does not
        // free the pixels.
        image.pixels = nullptr;
    }
    imageBufferRelease(&image);
    finishDetailJob(job, false, pixels);
}

void loadBumpDetailWorker(DetailJob* job)
{
    ImageBuffer image;
    if (boundedSize(job->width, job->height)) {
        if (job->tiled) {
            decodeTiledJpeg2000Alpha(job->tiled, size_t(job->tiledSize), &image, kPngAlphaLevel, 255);
            // The tiled image may decode to RGBA; its first channel becomes the one height byte
            // per pixel that a bump slot holds.
            convertImageToHeights(&image);
        } else if (job->png) {
            // The package keeps a bump map's main image as an own-codec grey block.
            CompressedBlock block{2, uint32_t(job->pngSize), uint32_t(int64_t(job->width) * job->height),
                                  const_cast<uint8_t*>(job->png)};
            bool ok = true;
            image.pixels = blockCodecDecodeTyped(&block, &ok);
            if (!ok) imageBufferRelease(&image);
            // The block decoder returns bare bytes, so size and kind are filled in from the job.
            // The size comparison below therefore tells something only about the tiled image.
            image.width = job->width;
            image.height = job->height;
            image.isGrey = 1;
        }
    }
    uint8_t* pixels = nullptr;
    if (image.pixels && image.isGrey && image.width == job->width && image.height == job->height) {
        pixels = image.pixels;
        image.pixels = nullptr;
    }
    imageBufferRelease(&image);
    finishDetailJob(job, true, pixels);
}

int runningDetailJobs(const SceneContext* scene)
{
    // The acquire pairs with the worker's final release: whoever reads 0 also sees the pixels and
    // states the workers stored. A null scene counts as having no jobs.
    return scene ? scene->textureTables.detailJobs.load(std::memory_order_acquire) : 0;
}

// Blocks the caller until the count is 0. The workers lower it without needing a poll, so the
// thread that polls can wait here.
void waitForDetailJobs(SceneContext* scene)
{
    while (runningDetailJobs(scene) > 0) platformSleep(1);
}

void clearTextureDetailStates(SceneContext* scene)
{
    if (!scene) return;
    // The wait comes first, or a worker ending later would store its decoded state over the reset.
    // Pixels decoded but not yet polled stay in their slot, where switchToFull finds them and
    // uploads without a new decode.
    waitForDetailJobs(scene);
    for (int n = 0; n < kSceneTextureCount; n++) {
        scene->textureDetailState[n].store(kDetailIdle, std::memory_order_relaxed);
        scene->bumpDetailState[n].store(kDetailIdle, std::memory_order_relaxed);
    }
}
