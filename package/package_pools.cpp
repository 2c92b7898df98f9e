// The object lighting pool and the texture pool of the package loader.
//
// Each run starts fresh threads and ends them all: the owner hands out plain
// integers through the job slots and polls; workers poll their own slot. An
// idle worker yields for a while and then naps 0.1 ms between polls, so that
// a pool waiting on a slow main thread does not hold every processor.
#include "package/package_pools.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "assets/image_buffer.h"
#include "package/package_log.h"
#include "platform/platform.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_context.h"
#include "scene/texture_decoding.h"
#include "scene/texture_slots.h"

namespace {

// Both sides must be at or below this before bumpPrepareJob empties a slot: 32 x 32 goes, while 64
// x 16 stays because one side is larger.
constexpr int kSmallBumpSide = 32;
constexpr int kIdleYields = 64;

// Zero means no override, so packagePoolProcessorCount falls back to the platform's count.
std::atomic<int> processorOverride{0};

// The caller keeps the count and sets it to 0 when work turns up. Calls 1 to 63 yield; from the
// 64th on every call naps, until the caller resets the count.
void poll(int* idleScans)
{
    if (++*idleScans < kIdleYields) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// The state both pools share: slots, exited flags, run flag and threads.
struct Pool {
    int count = 0;
    // Hand-over cell between owner and worker. The owner writes a job number only while the cell
    // holds kPoolIdle, and the worker writes kPoolIdle back once the job is done, so the two never
    // write it at the same moment.
    std::atomic<int32_t> slots[kPoolMaxWorkers];
    // Set to 1 when a worker leaves its loop or could not be started; allExited reads nothing
    // else.
    std::atomic<int32_t> exited[kPoolMaxWorkers];
    // Plain bools are enough because only the owner's side reads and writes them; the worker loop
    // never looks at them.
    bool started[kPoolMaxWorkers] = {};
    std::atomic<uint8_t> run{0};
    std::thread threads[kPoolMaxWorkers];

    // Destroying a std::thread that is still joinable ends the program, so the threads are joined
    // before the array goes away.
    ~Pool() { drainPrevious(); }

    // A run that was left running (its owner never drained it) is ended
    // before the pool is set up again.
    void drainPrevious()
    {
        // A worker in the middle of a job finishes it before it sees the cleared flag. A job still
        // waiting in a slot may be left unrun, since the flag is tested before the slot.
        run.store(0, std::memory_order_release);
        joinAll();
    }

    void setUp(int workers)
    {
        // Must come first: the resets below use relaxed stores, which is enough only because no
        // worker of the previous run is alive any more.
        drainPrevious();
        count = std::clamp(workers, 1, kPoolMaxWorkers);
        for (int n = 0; n < kPoolMaxWorkers; n++) {
            slots[n].store(kPoolIdle, std::memory_order_relaxed);
            exited[n].store(0, std::memory_order_relaxed);
            started[n] = false;
        }
        // Has to be set before startWorker is called, otherwise a new worker would find the flag
        // clear and leave at once.
        run.store(1, std::memory_order_release);
    }

    template <class Body>
    void startWorker(int n, Body body)
    {
        // std::thread throws when the system cannot create a thread. The failure is absorbed here,
        // so a run goes on with fewer workers, or with none.
        try {
            threads[n] = std::thread(body);
            started[n] = true;
        } catch (...) {
            // No thread: the worker counts as exited and gets no job.
            started[n] = false;
            // Without this mark allExited would wait forever for a thread that never existed.
            exited[n].store(1, std::memory_order_release);
        }
    }

    bool anyStarted() const
    {
        for (int n = 0; n < count; n++)
            if (started[n]) return true;
        return false;
    }

    // The worker loop: run the slot's job, then mark the slot idle again.
    template <class Job>
    void workerLoop(int n, Job job)
    {
        // Polls since the last job; going back to 0 after each job makes the worker yield again
        // before it starts to nap.
        int idle = 0;
        while (run.load(std::memory_order_acquire)) {
            int32_t value = slots[n].load(std::memory_order_acquire);
            if (value == kPoolIdle) {
                poll(&idle);
                continue;
            }
            idle = 0;
            job(value);
            // Stored only after the job returns. The release pairs with the acquire loads in
            // firstIdle and allIdle, so an owner that sees the slot idle also sees what the job
            // wrote.
            slots[n].store(kPoolIdle, std::memory_order_release);
        }
        exited[n].store(1, std::memory_order_release);
    }

    int firstIdle() const
    {
        // A worker that failed to start also has an idle slot, so started is tested too; a job
        // given to it would never be cleared and allIdle would never become true.
        for (int n = 0; n < count; n++)
            if (started[n] && slots[n].load(std::memory_order_acquire) == kPoolIdle) return n;
        return -1;
    }

    bool allIdle() const
    {
        for (int n = 0; n < count; n++)
            if (slots[n].load(std::memory_order_acquire) != kPoolIdle) return false;
        return true;
    }

    bool allExited() const
    {
        for (int n = 0; n < count; n++)
            if (!exited[n].load(std::memory_order_acquire)) return false;
        return true;
    }

    // The worker must be idle, as reported by the wait functions; a number stored over a pending
    // job would replace it. The release makes the owner's earlier writes visible to the worker
    // that picks the job up.
    void assign(int worker, int32_t job)
    {
        if (worker < 0 || worker >= count) return;
        slots[worker].store(job, std::memory_order_release);
    }

    // After every worker exited: the threads are joined (they have ended).
    void joinAll()
    {
        for (int n = 0; n < kPoolMaxWorkers; n++)
            if (threads[n].joinable()) threads[n].join();
    }

    int32_t slot(int worker) const
    {
        // -2 differs from both the idle mark and a job number. The range is the whole array, so
        // workers beyond count read as idle.
        if (worker < 0 || worker >= kPoolMaxWorkers) return -2;
        return slots[worker].load(std::memory_order_acquire);
    }
};

// ---- lighting pool ----

void emptyLightingJob(SceneContext*, int, int) {}

std::atomic<LightingJobRoutine> lightingRoutine{nullptr};
// Keeps the message in runLightingPool to one per missing routine; installing a routine through
// the setter rearms it.
std::atomic<bool> lightingRoutineMissingLogged{false};

struct LightingPool : Pool {
    SceneContext* scene = nullptr;
    // One lasting cell per worker, so that each thread can hold a pointer to its own number after
    // the start loop has moved on.
    int32_t workerNumbers[kPoolMaxWorkers] = {};
};

// One pool for the whole process, built on first use and joined by its destructor at exit. Runs
// must therefore not overlap: a second start drains the first.
LightingPool& lightingPool()
{
    static LightingPool pool;
    return pool;
}

// ---- texture pool ----

struct TexturePool : Pool {
    TextureWorkerArgs args[kPoolMaxWorkers] = {};
    TextureJob job = nullptr;
};

TexturePool& texturePool()
{
    static TexturePool pool;
    return pool;
}

// The loop shared by all texture workers. The slot value is the texture slot number, and the job
// comes as an argument, so it stays fixed for the thread's life.
void textureWorkerLoop(TextureWorkerArgs* args, TextureJob job)
{
    if (!args) return;
    TexturePool& pool = texturePool();
    int n = args->worker;
    if (n < 0 || n >= kPoolMaxWorkers) return;
    pool.workerLoop(n, [&](int32_t slot) {
        if (job) job(args, slot);
    });
}

}  // namespace

// Zero or a negative count removes the override: -3 is stored as 0.
void setPackagePoolProcessorCount(int count) { processorOverride.store(std::max(count, 0)); }

int packagePoolProcessorCount()
{
    int n = processorOverride.load();
    return n > 0 ? n : std::max(platformProcessorCount(), 1);
}

int lightingPoolWorkerCount() { return std::clamp(packagePoolProcessorCount(), 1, kPoolMaxWorkers); }

// Half the processors but at least two workers: with one processor 1 / 2 gives 0, which is raised
// to 2.
int texturePoolWorkerCount() { return std::clamp(packagePoolProcessorCount() / 2, 2, kPoolMaxWorkers); }

// ---- lighting pool ----

void setPrecalcWorldObjectRoutine(LightingJobRoutine routine)
{
    lightingRoutine.store(routine);
    lightingRoutineMissingLogged.store(false);
}

void precalcWorldObject(SceneContext* scene, int worker, int worldObject)
{
    // Loaded once, so the pointer that is tested is the one called even if the routine is changed
    // meanwhile.
    LightingJobRoutine routine = lightingRoutine.load();
    if (routine) {
        routine(scene, worker, worldObject);
        return;
    }
    emptyLightingJob(scene, worker, worldObject);
}

void lightingWorkerThread(int worker)
{
    LightingPool& pool = lightingPool();
    if (worker < 0 || worker >= kPoolMaxWorkers) return;
    pool.workerLoop(worker, [&](int32_t object) { precalcWorldObject(pool.scene, worker, object); });
}

void startLightingPool(SceneContext* scene)
{
    LightingPool& pool = lightingPool();
    pool.setUp(lightingPoolWorkerCount());
    // Set before any thread is created; the thread start makes it visible to the workers, which
    // read it without a lock.
    pool.scene = scene;
    for (int n = 0; n < pool.count; n++) {
        pool.workerNumbers[n] = n;
        int32_t* number = &pool.workerNumbers[n];
        pool.startWorker(n, [number] { lightingWorkerThread(*number); });
    }
}

// Returns -1 only when no thread could be started, which tells the dispatcher to do the work
// itself. Otherwise it blocks until a slot is idle and picks the lowest such worker.
int waitFreeLightingWorker()
{
    LightingPool& pool = lightingPool();
    if (!pool.anyStarted()) return -1;
    int idle = 0;
    for (;;) {
        int n = pool.firstIdle();
        if (n >= 0) return n;
        poll(&idle);
    }
}

void assignLightingJob(int worker, int object) { lightingPool().assign(worker, object); }

void dispatchLightingJob(int object)
{
    if (object < 0) return;  // -1 is the idle mark, not a job
    int worker = waitFreeLightingWorker();
    // With no threads the object is processed here on the calling thread, under worker number 0.
    if (worker < 0) precalcWorldObject(lightingPool().scene, 0, object);
    else assignLightingJob(worker, object);
}

void waitLightingWorkersIdle()
{
    LightingPool& pool = lightingPool();
    int idle = 0;
    while (!pool.allIdle()) poll(&idle);
}

// Only clears the flag and does not wait. Call it after waitLightingWorkersIdle, because a worker
// that sees the flag first leaves without looking at its slot.
void stopLightingPool() { lightingPool().run.store(0, std::memory_order_release); }

void waitLightingWorkersExited()
{
    LightingPool& pool = lightingPool();
    int idle = 0;
    while (!pool.allExited()) poll(&idle);
    pool.joinAll();
}

void runLightingPool(SceneContext* scene, const int* objects, int count)
{
    // The exchange comes last in the condition, so the flag is used up only when there is work and
    // no routine.
    if (count > 0 && objects && !lightingRoutine.load() && !lightingRoutineMissingLogged.exchange(true))
        packageLog("Package load: no lighting routine is installed; %d world objects keep their lighting\n", count);
    startLightingPool(scene);
    for (int k = 0; objects && k < count; k++) dispatchLightingJob(objects[k]);
    waitLightingWorkersIdle();
    stopLightingPool();
    waitLightingWorkersExited();
}

int lightingPoolWorkers() { return lightingPool().count; }

int32_t lightingPoolSlot(int worker) { return lightingPool().slot(worker); }

// ---- texture pool jobs ----

void textureDecodeJob(const TextureWorkerArgs* args, int slot)
{
    // A slot number that the colour table does not resolve is skipped.
    if (!args || !args->scene || !textureSlotAt(&args->scene->textureTables, kTextureTableColour, slot)) return;
    decodeSceneTexture(args->scene, slot, int(args->flags), args->scene->toneCurveCopies);
}

void bumpDecodeJob(const TextureWorkerArgs* args, int slot)
{
    if (!args || !args->scene || !textureSlotAt(&args->scene->textureTables, kTextureTableBump, slot)) return;
    decodeBumpHeightMap(args->scene, slot, int(args->flags));
}

void bumpPrepareJob(const TextureWorkerArgs* args, int slot)
{
    if (!args || !args->scene) return;
    TextureSlot* bump = textureSlotAt(&args->scene->textureTables, kTextureTableBump, slot);
    if (!bump) return;
    if (bump->width <= kSmallBumpSide && bump->height <= kSmallBumpSide) {
        // Too small to be worth a bump texture: the slot is emptied.
        bump->width = bump->height = 0;
        bump->inUse = 0;
        std::free(bump->pixels);
        bump->pixels = nullptr;
        std::free(bump->storedBytes);
        bump->storedBytes = nullptr;
        bump->storedSize = 0;
        std::free(bump->normalMap);
        bump->normalMap = nullptr;
        return;
    }
    // The product is taken in 64 bits: 65536 x 65536 would overflow an int and could slip past the
    // limit.
    if (!bump->pixels || bump->width < 1 || bump->height < 1 || int64_t(bump->width) * bump->height > kImageMaxPixels)
        return;
    // The image borrows the slot's pixels. Downscaling may change the pointer and the sizes, so
    // all three are copied back afterwards.
    ImageBuffer image;
    image.pixels = bump->pixels;
    image.width = bump->width;
    image.height = bump->height;
    image.isGrey = 1;
    downscaleImageByLoadFlags(&image, int(args->flags));
    bump->pixels = image.pixels;
    bump->width = image.width;
    bump->height = image.height;
    // Flag bit 0 keeps the slot from getting a normal map here. Otherwise the map is built from
    // the downscaled pixels, so this must follow the copy back, and the old map is freed first.
    if (!(bump->flags & 1) && bump->pixels && bump->width > 0 && bump->height > 0) {
        std::free(bump->normalMap);
        bump->normalMap = bumpToNormalMap(bump->pixels, bump->width, bump->height);
    }
}

// ---- texture pool ----

void textureDecodeWorkerThread(TextureWorkerArgs* args) { textureWorkerLoop(args, textureDecodeJob); }
void bumpDecodeWorkerThread(TextureWorkerArgs* args) { textureWorkerLoop(args, bumpDecodeJob); }
void bumpPrepareWorkerThread(TextureWorkerArgs* args) { textureWorkerLoop(args, bumpPrepareJob); }

void startTexturePool(SceneContext* scene, TextureJob job, uint32_t flags)
{
    TexturePool& pool = texturePool();
    pool.setUp(texturePoolWorkerCount());
    pool.job = job;
    for (int n = 0; n < pool.count; n++) {
        // Filled in even for a worker whose thread then fails to start, because dispatchTextureJob
        // uses the first entry when it runs jobs itself.
        TextureWorkerArgs* args = &pool.args[n];
        *args = TextureWorkerArgs{n, scene ? scene->header : nullptr, scene, scene ? scene->device : nullptr, flags, 0};
        if (job == textureDecodeJob) pool.startWorker(n, [args] { textureDecodeWorkerThread(args); });
        else if (job == bumpDecodeJob) pool.startWorker(n, [args] { bumpDecodeWorkerThread(args); });
        else if (job == bumpPrepareJob) pool.startWorker(n, [args] { bumpPrepareWorkerThread(args); });
        else pool.startWorker(n, [args, job] { textureWorkerLoop(args, job); });
    }
}

// Unlike the lighting pool this scans all workers and keeps the last match, so the
// highest-numbered idle worker is chosen. -1 means that no thread was started.
int waitFreeTextureWorker()
{
    TexturePool& pool = texturePool();
    if (!pool.anyStarted()) return -1;
    int idle = 0;
    for (;;) {
        int found = -1;
        for (int n = 0; n < pool.count; n++)
            if (pool.started[n] && pool.slots[n].load(std::memory_order_acquire) == kPoolIdle) found = n;
        // Polls once even when a worker was found. The result stays valid, since only the owner
        // turns an idle slot busy.
        poll(&idle);
        if (found >= 0) return found;
    }
}

void assignTextureJob(int worker, int slot) { texturePool().assign(worker, slot); }

void dispatchTextureJob(int slot)
{
    if (slot < 0) return;
    TexturePool& pool = texturePool();
    int worker = waitFreeTextureWorker();
    if (worker >= 0) {
        assignTextureJob(worker, slot);
    } else if (pool.job) {
        pool.args[0].worker = 0;
        pool.job(&pool.args[0], slot);
    }
}

void waitTextureWorkersIdle()
{
    TexturePool& pool = texturePool();
    int idle = 0;
    while (!pool.allIdle()) poll(&idle);
}

void stopTexturePool() { texturePool().run.store(0, std::memory_order_release); }

void waitTextureWorkersExited()
{
    TexturePool& pool = texturePool();
    while (!pool.allExited()) platformSleep(1);
    pool.joinAll();
}

// Blocks until every slot is processed. The idle wait must precede the stop, or jobs still in
// their slots could be dropped; the exit wait then joins the threads. A null slots list just
// starts and ends the workers.
void runTexturePool(SceneContext* scene, TextureJob job, uint32_t flags, const int* slots, int count)
{
    startTexturePool(scene, job, flags);
    for (int k = 0; slots && k < count; k++) dispatchTextureJob(slots[k]);
    waitTextureWorkersIdle();
    stopTexturePool();
    waitTextureWorkersExited();
}

int texturePoolWorkers() { return texturePool().count; }

int32_t texturePoolSlot(int worker) { return texturePool().slot(worker); }
