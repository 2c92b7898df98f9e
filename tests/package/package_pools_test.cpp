// The lighting and texture pools of the package loader: worker counts by
// processor count, every job run once, runs without jobs, the free-worker
// choice of both pools, the drain order, and the three texture pool jobs on
// real slots. GL-free; also run under ThreadSanitizer.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "package/package_log.h"
#include "package/package_pools.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"

namespace {

// Overrides the processor count for one scope. The destructor passes 0 on each way out, an early
// return from a failed ASSERT included, so the next test does not inherit the count.
struct ProcessorCount {
    explicit ProcessorCount(int n) { setPackagePoolProcessorCount(n); }
    ~ProcessorCount() { setPackagePoolProcessorCount(0); }
};

TEST(PackagePools, WorkerCountsFollowTheProcessorCount)
{
    struct Case {
        int processors, lighting, texture;
    };
    // The lighting column is the processor count capped at 32. The texture column is half the
    // count rounded down, kept between 2 and 32: 5 gives 2, 33 gives 16, and 96 gives 32 instead
    // of 48.
    const Case cases[] = {{1, 1, 2}, {2, 2, 2}, {5, 5, 2}, {8, 8, 4}, {33, 32, 16}, {64, 32, 32}, {96, 32, 32}};
    for (const Case& c : cases) {
        ProcessorCount count(c.processors);
        EXPECT_EQ(lightingPoolWorkerCount(), c.lighting) << c.processors;
        EXPECT_EQ(texturePoolWorkerCount(), c.texture) << c.processors;
    }
}

// Jobs seen by the counting routines, per slot or object number.
std::atomic<int> seen[2048];
// Jobs run on pool threads, so a worker number out of range is counted here and checked by the
// test thread after the runs.
std::atomic<int> badWorker{0};

// A slot outside the table is dropped instead of written past the end. It still shows up, because
// the slot that should have been counted stays at 0.
void countTextureJob(const TextureWorkerArgs* args, int slot)
{
    if (args->worker < 0 || args->worker >= texturePoolWorkers()) badWorker.fetch_add(1);
    if (slot >= 0 && slot < 2048) seen[slot].fetch_add(1);
}

void countLightingJob(SceneContext*, int worker, int object)
{
    if (worker < 0 || worker >= lightingPoolWorkers()) badWorker.fetch_add(1);
    if (object >= 0 && object < 2048) seen[object].fetch_add(1);
}

// Both counting routines share these counters, so they are cleared between a texture run and a
// lighting run, at a point where no job is running.
void clearSeen()
{
    for (auto& s : seen) s.store(0);
    badWorker.store(0);
}

TEST(PackagePools, EveryJobRunsOnceForEveryProcessorCount)
{
    std::vector<int> jobs;
    // 1500 jobs fit in the 2048 counters and far exceed the 32 workers of the largest pool, so
    // workers have to be given new jobs again and again.
    for (int n = 0; n < 1500; n++) jobs.push_back(n);
    // The lighting routine is not an argument of the run, as the texture job is. It is installed
    // beforehand and stays in force until the null at the end of the test.
    setPrecalcWorldObjectRoutine(countLightingJob);
    for (int processors : {1, 2, 8, 96}) {
        ProcessorCount count(processors);
        clearSeen();
        runTexturePool(nullptr, countTextureJob, 0, jobs.data(), int(jobs.size()));
        EXPECT_EQ(texturePoolWorkers(), texturePoolWorkerCount());
        // Comparing with exactly 1 catches a lost job (0) as well as one handed to two workers
        // (2). ASSERT stops at the first bad slot instead of printing up to 1500 failures.
        for (int n = 0; n < 1500; n++) ASSERT_EQ(seen[n].load(), 1) << "texture job " << n << " at " << processors;
        clearSeen();
        runLightingPool(nullptr, jobs.data(), int(jobs.size()));
        EXPECT_EQ(lightingPoolWorkers(), lightingPoolWorkerCount());
        for (int n = 0; n < 1500; n++) ASSERT_EQ(seen[n].load(), 1) << "lighting job " << n << " at " << processors;
        EXPECT_EQ(badWorker.load(), 0);
        // The loop covers the whole slot array, not just the workers started, so entries beyond
        // the current worker count must read idle too.
        for (int w = 0; w < kPoolMaxWorkers; w++) {
            EXPECT_EQ(texturePoolSlot(w), kPoolIdle);
            EXPECT_EQ(lightingPoolSlot(w), kPoolIdle);
        }
    }
    setPrecalcWorldObjectRoutine(nullptr);
}

TEST(PackagePools, RunsWithoutJobsStartAndDrainEveryWorker)
{
    ProcessorCount count(8);
    clearSeen();
    runTexturePool(nullptr, countTextureJob, 0, nullptr, 0);
    EXPECT_EQ(texturePoolWorkers(), 4);
    runLightingPool(nullptr, nullptr, 0);
    EXPECT_EQ(lightingPoolWorkers(), 8);
    // The empty lighting job: a run with jobs and no routine still drains.
    const int objects[] = {0, 1, 2};
    // The log is off only for the run that has objects but no routine, and goes back to stderr
    // afterwards because other tests capture it there.
    setPackageLoadLog(nullptr);
    runLightingPool(nullptr, objects, 3);
    setPackageLoadLog(stderr);
    for (const auto& s : seen) ASSERT_EQ(s.load(), 0);
}

// The stop follows the start with no job between them, so a worker may see the run flag already
// cleared on its first look. If one failed to exit, the wait would hang, so reaching the end is
// the check.
TEST(PackagePools, WorkersStartedAfterTheRunFlagWasClearedExitAtOnce)
{
    ProcessorCount count(4);
    startTexturePool(nullptr, countTextureJob, 0);
    stopTexturePool();
    waitTextureWorkersExited();  // returns: every worker set its exited flag
    startLightingPool(nullptr);
    stopLightingPool();
    waitLightingWorkersExited();
    SUCCEED();
}

// A job that holds its worker until the test lets it go.
std::atomic<int> held{0};
std::atomic<bool> release{false};
// The counter goes up before the spin, so a test that sees it rise knows the worker is inside a
// job. The test must set release before it waits for idle workers, or that wait never ends.
void holdingJob(const TextureWorkerArgs*, int)
{
    held.fetch_add(1);
    while (!release.load()) std::this_thread::yield();
}
void holdingLightingJob(SceneContext*, int, int)
{
    held.fetch_add(1);
    while (!release.load()) std::this_thread::yield();
}

void waitHeld(int n)
{
    // The bound on the spins turns a job that never starts into a failed check instead of a hang.
    // The ASSERT leaves just this helper, so the caller still goes on to release its workers.
    for (int spins = 0; held.load() < n && spins < 2000000; spins++) std::this_thread::yield();
    ASSERT_EQ(held.load(), n);
}

TEST(PackagePools, TheTexturePoolPicksTheHighestIdleWorker)
{
    ProcessorCount count(8);  // four texture workers
    // Both flags are shared by the two holding tests and keep their last values, so they are set
    // back before the pool starts.
    held.store(0);
    release.store(false);
    startTexturePool(nullptr, holdingJob, 0);
    assignTextureJob(1, 10);
    assignTextureJob(2, 11);
    waitHeld(2);
    EXPECT_EQ(waitFreeTextureWorker(), 3);  // workers 0 and 3 are idle
    EXPECT_EQ(texturePoolSlot(1), 10);
    // The order matters: let the jobs finish, wait until the slots are idle, clear the run flag,
    // then wait for the threads to exit.
    release.store(true);
    waitTextureWorkersIdle();
    stopTexturePool();
    waitTextureWorkersExited();
    EXPECT_EQ(texturePoolSlot(1), kPoolIdle);
    EXPECT_EQ(texturePoolSlot(2), kPoolIdle);
}

TEST(PackagePools, TheLightingPoolPicksTheFirstIdleWorker)
{
    ProcessorCount count(4);
    held.store(0);
    release.store(false);
    setPrecalcWorldObjectRoutine(holdingLightingJob);
    startLightingPool(nullptr);
    assignLightingJob(0, 5);
    waitHeld(1);
    // Worker 0 is held and 1 to 3 are idle, so the lowest idle number is 1. The texture pool's
    // rule would give 3 here.
    EXPECT_EQ(waitFreeLightingWorker(), 1);
    release.store(true);
    waitLightingWorkersIdle();
    stopLightingPool();
    waitLightingWorkersExited();
    setPrecalcWorldObjectRoutine(nullptr);
}

// ---- the three jobs on a scene ----

struct SceneHolder {
    SceneContext* scene = newSceneContext();
    ~SceneHolder() { deleteSceneContext(scene); }
};

// The block comes from malloc because freeSlot() releases slot pixels with std::free. The heights
// wrap at a byte, so the map is not flat: i = 7 gives 259, stored as 3.
uint8_t* heightMap(int w, int h)
{
    auto* p = static_cast<uint8_t*>(std::malloc(size_t(w) * size_t(h)));
    for (int i = 0; i < w * h; i++) p[i] = uint8_t((i * 37) & 0xff);
    return p;
}

// std::free accepts null, so this also works on a slot that the bump job has emptied. The reset
// comes last because the frees still need the pointers.
void freeSlot(TextureSlot& slot)
{
    std::free(slot.pixels);
    std::free(slot.storedBytes);
    std::free(slot.storedBytes2);
    std::free(slot.normalMap);
    std::free(slot.toneCopy);
    std::free(slot.lowPixels);
    resetTextureSlot(&slot);
}

TEST(PackagePools, BumpPreparationEmptiesSmallMapsAndPreparesTheOthers)
{
    SceneHolder holder;
    SceneTextureTables& tables = holder.scene->textureTables;
    struct Case {
        int slot, w, h;
        uint16_t slotFlags;
        uint32_t loadFlags;
        bool kept;
        int wantW, wantH;
        bool normals;
    };
    // A map is emptied when neither side exceeds 32: 32x32 goes, while 32x40 and 40x8 stay because
    // one side is larger. In the last row flag 0x1000 brings 512x300 down to 128x128.
    const Case cases[] = {
        {1, 32, 32, 0, 0, false, 0, 0, false},  // emptied
        {2, 16, 16, 0, 0, false, 0, 0, false},
        {3, 32, 40, 0, 0, true, 32, 40, true},  // prepared
        {4, 40, 8, 0, 0, true, 40, 8, true},
        {5, 64, 64, 1, 0, true, 64, 64, false},          // bit 0: no normal map
        {6, 512, 300, 0, 0x1000, true, 128, 128, true},  // downscaled by the load flags
    };
    std::vector<int> slots;
    for (const Case& c : cases) {
        TextureSlot& b = tables.bumps[size_t(c.slot)];
        b.inUse = 1;
        b.width = c.w;
        b.height = c.h;
        b.flags = c.slotFlags;
        b.pixels = heightMap(c.w, c.h);
        b.storedBytes = static_cast<uint8_t*>(std::malloc(4));
        b.storedSize = 4;
    }
    for (const Case& c : cases) {
        // The load flags belong to a run and not to a slot, so each case gets a run of its own
        // with a single job.
        slots.assign(1, c.slot);
        ProcessorCount count(2);
        runTexturePool(holder.scene, bumpPrepareJob, c.loadFlags, slots.data(), 1);
        const TextureSlot& b = tables.bumps[size_t(c.slot)];
        SCOPED_TRACE(c.slot);
        if (!c.kept) {
            EXPECT_EQ(b.inUse, 0);
            EXPECT_EQ(b.width, 0);
            EXPECT_EQ(b.height, 0);
            EXPECT_EQ(b.pixels, nullptr);
            EXPECT_EQ(b.storedBytes, nullptr);
            EXPECT_EQ(b.normalMap, nullptr);
            continue;
        }
        EXPECT_EQ(b.inUse, 1);
        EXPECT_EQ(b.width, c.wantW);
        EXPECT_EQ(b.height, c.wantH);
        EXPECT_NE(b.pixels, nullptr);
        EXPECT_EQ(b.normalMap != nullptr, c.normals);
    }
    for (const Case& c : cases) freeSlot(tables.bumps[size_t(c.slot)]);
}

TEST(PackagePools, TextureDecodingFillsTheSlotsFromTheirStoredImages)
{
    SceneHolder holder;
    SceneTextureTables& tables = holder.scene->textureTables;
    std::vector<int> slots;
    // The sizes depend on the slot, which exposes images landing in the wrong place: slot 0 is
    // 4x3, slot 7 is 6x3, slot 200 is 4x7 and slot 447 is 6x9.
    for (int s : {0, 7, 200, 447}) {
        int w = 4 + s % 5, h = 3 + s % 7;
        std::vector<uint8_t> rgba(size_t(w * h * 4));
        for (size_t i = 0; i < rgba.size(); i++) rgba[i] = uint8_t(i * 13 + s);
        ImageBuffer image;
        image.pixels = rgba.data();
        image.width = w;
        image.height = h;
        image.hasAlpha = 1;
        // The capacity is an upper bound for the encoder, and the slot records the length actually
        // written. The slot owns the block until freeSlot() at the end.
        size_t capacity = pngEncodedBound(w, h, 4), size = 0;
        auto* png = static_cast<uint8_t*>(std::malloc(capacity));
        ASSERT_EQ(encodePNGMemoryRgba(&image, 0, png, capacity, &size), 0);
        TextureSlot& slot = tables.textures[size_t(s)];
        slot.inUse = 1;
        slot.storedBytes = png;
        slot.storedSize = int32_t(size);
        slots.push_back(s);
    }
    ProcessorCount count(8);
    runTexturePool(holder.scene, textureDecodeJob, 0, slots.data(), int(slots.size()));
    for (int s : slots) {
        const TextureSlot& slot = tables.textures[size_t(s)];
        SCOPED_TRACE(s);
        EXPECT_EQ(slot.width, 4 + s % 5);
        EXPECT_EQ(slot.height, 3 + s % 7);
        ASSERT_NE(slot.pixels, nullptr);
        EXPECT_EQ(slot.pixels[0], uint8_t(s));
        // Byte 5 lies in the second pixel, so this looks past the first one. For slot 447 the sum
        // is 65 + 447 = 512, which wraps to 0.
        EXPECT_EQ(slot.pixels[5], uint8_t(5 * 13 + s));
    }
    for (int s : slots) freeSlot(tables.textures[size_t(s)]);
}

TEST(PackagePools, SlotNumbersOutsideTheTablesAreIgnored)
{
    SceneHolder holder;
    // Slot 448 is the first number past the last one, 447. Slot 5 is inside the tables but holds
    // no image, so the jobs must leave its pixels null.
    const int slots[] = {448, 1000, 5};
    ProcessorCount count(2);
    runTexturePool(holder.scene, bumpPrepareJob, 0, slots, 3);
    runTexturePool(holder.scene, textureDecodeJob, 0, slots, 3);
    runTexturePool(holder.scene, bumpDecodeJob, 0, slots, 3);
    EXPECT_EQ(holder.scene->textureTables.textures[5].pixels, nullptr);
}

}  // namespace
