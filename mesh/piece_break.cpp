// The piece breaker's levels and workers.
#include "mesh/piece_break.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/matrix4.h"
#include "mesh/plane_cut.h"
#include "mesh/tag_weld.h"

const float breakAngleTable[kBreakAngleCount] = {0, 67, 25, 45, 33, 14, 77, 29, 56, 89};

namespace {

struct BreakJob {
    MeshObject* node;
    float a, b, c;
    MeshObject** first;
    MeshObject** second;
    PlaneCutStage* stage;  // the node's own: its cut's halves wait there to be finished
};

struct BreakJobBatch {
    int32_t workerIndex = 0;
    std::atomic<int32_t> queued{0};
    std::atomic<uint8_t> lastLevel{0};
    std::atomic<uint8_t> run{0};
    std::atomic<uint8_t> idle{0};   // the worker sleeps on start and no wake-up is on its way (set under the lock)
    std::condition_variable start;  // signalled when run is set, a task is queued or the workers stop
    BreakJob jobs[kBreakBatchJobs] = {};
};

// The finishing of one half of a cut (and at the last level the half's
// simplification): any worker that is free takes it.
struct BreakTask {
    PlaneCutStage* stage;
    int half;
    MeshObject** slot;
    bool simplify;
};

// What the calling thread and the workers share besides the batches: one
// lock under which run flags are set and cleared, tasks are queued and taken
// and the stop request is made; the signal given when a batch or the last
// task of a level is done; the level's tasks (queued in 0..taskCount-1, the
// next to take at nextTask, and how many taken ones are still running).
// Workers and the calling thread sleep while they wait; nothing spins.
struct BreakHandOver {
    std::mutex lock;
    std::condition_variable batchDone;
    bool stop = false;
    std::vector<BreakTask> tasks;  // sized for the largest level before any worker starts
    int taskCount = 0;
    int nextTask = 0;
    int running = 0;
    std::vector<BreakJobBatch>* batches = nullptr;

    bool tasksLeft() const { return nextTask < taskCount || running > 0; }
    // Under lock: queues the two halves of a staged cut and wakes as many
    // sleeping workers as there are halves no one else is about to take.
    void queueHalves(PlaneCutStage* stage, MeshObject** first, MeshObject** second, bool simplify, int wake)
    {
        tasks[static_cast<size_t>(taskCount++)] = {stage, 0, first, simplify};
        tasks[static_cast<size_t>(taskCount++)] = {stage, 1, second, simplify};
        for (BreakJobBatch& b : *batches) {
            if (wake <= 0) break;
            if (!b.idle.load(std::memory_order_acquire)) continue;
            b.idle.store(0, std::memory_order_release);
            b.start.notify_one();
            wake--;
        }
    }
};

void simplifyLeaf(MeshObject** slot)
{
    if (!*slot) return;
    MeshObject* simplified = simplifyMeshUntilStableKeepMaps(*slot);
    deleteMeshObject(*slot);
    *slot = simplified;
}

void runTask(const BreakTask& task)
{
    finishPlaneCutHalf(task.stage, task.half, task.slot);
    if (task.simplify) simplifyLeaf(task.slot);
}

// Each job's first stage; its halves go to the task queue, one of them
// for this worker itself after its last job.
void runBatch(BreakJobBatch* batch, BreakHandOver* handOver)
{
    const int count = batch->queued.load(std::memory_order_acquire);
    const bool last = batch->lastLevel.load(std::memory_order_acquire) != 0;
    for (int j = 0; j < count; j++) {
        const BreakJob& job = batch->jobs[j];
        const int f = chooseCuttingFace(job.node, job.a, job.b, job.c);
        if (startFacePlaneCut(job.node, f, job.a, job.b, job.c, job.stage, job.first, job.second)) {
            std::lock_guard<std::mutex> guard(handOver->lock);
            handOver->queueHalves(job.stage, job.first, job.second, last, j + 1 < count ? 2 : 1);
        } else if (last) {
            simplifyLeaf(job.first);
            simplifyLeaf(job.second);
        }
    }
}

// A worker runs its batch when one is handed over (run set), else a queued
// task, else sleeps until either comes or the stop request; a batch or task
// queued before the stop is still run.
void breakPiecesWorker(BreakJobBatch* batch, BreakHandOver* handOver)
{
    std::unique_lock<std::mutex> guard(handOver->lock);
    for (;;) {
        if (batch->run.load(std::memory_order_acquire) != 0) {
            guard.unlock();
            runBatch(batch, handOver);
            guard.lock();
            batch->queued.store(0, std::memory_order_release);
            batch->run.store(0, std::memory_order_release);
            handOver->batchDone.notify_all();
        } else if (handOver->nextTask < handOver->taskCount) {
            const BreakTask task = handOver->tasks[static_cast<size_t>(handOver->nextTask++)];
            handOver->running++;
            guard.unlock();
            runTask(task);
            guard.lock();
            handOver->running--;
            if (!handOver->tasksLeft()) handOver->batchDone.notify_all();
        } else if (handOver->stop) {
            return;
        } else {
            batch->idle.store(1, std::memory_order_release);
            batch->start.wait(guard);
            batch->idle.store(0, std::memory_order_release);
        }
    }
}

// The started workers, stopped and joined when it goes (also when a thread
// could not be started or a cut threw on the calling thread).
class BreakWorkers {
public:
    BreakWorkers(std::vector<BreakJobBatch>& batches, BreakHandOver& handOver) : batches_(batches), handOver_(handOver)
    {
    }
    BreakWorkers(const BreakWorkers&) = delete;
    BreakWorkers& operator=(const BreakWorkers&) = delete;
    ~BreakWorkers() { stopAndJoin(); }

    void start()
    {
        for (size_t w = 0; w < batches_.size(); w++) {
            BreakJobBatch& batch = batches_[w];
            batch.workerIndex = static_cast<int32_t>(w);
            batch.queued.store(0);
            batch.lastLevel.store(0);
            batch.run.store(0);
            batch.idle.store(0);
            threads_.emplace_back(breakPiecesWorker, &batch, &handOver_);
        }
    }
    int started() const { return static_cast<int>(threads_.size()); }

    void stopAndJoin()
    {
        {
            std::lock_guard<std::mutex> guard(handOver_.lock);
            handOver_.stop = true;
        }
        for (BreakJobBatch& b : batches_) b.start.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    std::vector<BreakJobBatch>& batches_;
    BreakHandOver& handOver_;
    std::vector<std::thread> threads_;
};

int levelStart(int level) { return (1 << level) - 1; }

Vector3 rotateRow(const Matrix4& m, Vector3 p)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8], p.x * m[1] + p.y * m[5] + p.z * m[9],
            p.x * m[2] + p.y * m[6] + p.z * m[10]};
}

float distanceOf(Vector3 p, Vector3 q)
{
    const float x = p.x - q.x, y = p.y - q.y, z = p.z - q.z;
    return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

int chooseCuttingFace(const MeshObject* node, float a, float b, float c)
{
    if (!node || !node->faces || !node->vertices) return 0;
    Matrix4 e;
    mat4Identity(&e);
    mat4MulEulersDegrees(&e, a, b, c);
    float best = 0.0f;
    int result = 0;
    for (int i = 0; i < node->faceCount; i++) {
        const MeshFace& f = node->faces[i];
        const Vector3 p = node->vertices[f.v[0]].pos, q = node->vertices[f.v[1]].pos, r = node->vertices[f.v[2]].pos;
        const float l = std::min({distanceOf(q, p), distanceOf(r, q), distanceOf(p, r)});
        const Vector3 g = {(p.x + q.x + r.x) / 3.0f, (p.y + q.y + r.y) / 3.0f, (p.z + q.z + r.z) / 3.0f};
        Vector3 d = rotateRow(e, g);
        d = {-d.x, -d.y, -d.z};
        const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (len > 0.0f) d = {d.x / len, d.y / len, d.z / len};
        const float cosine = d.x * f.normal.x + d.y * f.normal.y + d.z * f.normal.z;
        if (l > best && std::fabs(cosine) < 0.9f) {
            best = l;
            result = i;
        }
    }
    return result;
}

BreakRun breakMeshIntoLeaves(MeshObject* root, int levelCount, int workerCount, bool downMode)
{
    BreakRun out;
    levelCount = std::clamp(levelCount, 0, kBreakMaxLevelCount);
    workerCount = std::clamp(workerCount, 1, kBreakMaxWorkers);
    out.levelCount = levelCount;
    std::vector<MeshObject*> slots(kBreakNodeSlots, nullptr);
    slots[0] = root;

    // Every inner node's cut stage, and room for the halves of the largest level.
    std::vector<PlaneCutStage> stages(static_cast<size_t>(levelStart(levelCount + 1)));
    std::vector<BreakJobBatch> batches(static_cast<size_t>(workerCount));
    BreakHandOver handOver;
    handOver.tasks.resize(static_cast<size_t>(2 << levelCount));
    handOver.batches = &batches;
    // All three under handOver.lock.
    auto findFreeWorker = [&]() {
        for (int w = 0; w < workerCount; w++)
            if (!batches[static_cast<size_t>(w)].run.load(std::memory_order_acquire)) return w;
        return -1;
    };
    auto anyWorkerBusy = [&]() {
        for (BreakJobBatch& b : batches)
            if (b.queued.load(std::memory_order_acquire) != 0) return true;
        return false;
    };
    auto handOverBatch = [&](BreakJobBatch& batch) {
        batch.run.store(1, std::memory_order_release);
        batch.idle.store(0, std::memory_order_release);
        batch.start.notify_one();
    };
    // Under handOver.lock, once every batch and task of a level is done.
    auto endLevel = [&](int start, int k) {
        handOver.taskCount = handOver.nextTask = 0;
        for (int i = 0; i < k; i++) stages[static_cast<size_t>(start + i)].clear();
    };

    float running[2] = {67.0f, 25.0f};
    int o = 0;
    {
        BreakWorkers workers(batches, handOver);
        for (int level = 0; level <= levelCount; level++) {
            const int k = 1 << level;
            const int capacity = std::clamp(k / workerCount, 1, kBreakBatchJobs);
            const int start = levelStart(level), childStart = levelStart(level + 1);
            auto nextAngles = [&](int i, float* a, float* b, float* c) {
                *a = running[0];
                *b = running[1];
                *c = breakAngleTable[(o + i) % kBreakAngleCount];
                running[0] = *b;
                running[1] = *c;
            };
            // The first two levels cut only nodes below the face limit, with
            // the down mode, and leave their children as cut.
            const bool firstLevels = level <= 1;
            if (firstLevels && downMode) breakDownMode.store(1);
            if (level == 0) {
                // The root's first stage runs on the calling thread; its
                // halves are finished there too when there is no later
                // level, else by the workers, which start now.
                MeshObject* node = slots[0];
                bool staged = false;
                if (node) {
                    float a, b, c;
                    nextAngles(0, &a, &b, &c);
                    if (node->faceCount < kBreakFaceLimit) {
                        const int f = chooseCuttingFace(node, a, b, c);
                        staged = startFacePlaneCut(node, f, a, b, c, &stages[0], &slots[1], &slots[2]);
                    }
                }
                breakDownMode.store(0);
                if (levelCount >= 1) {
                    workers.start();
                    out.workersStarted = workers.started();
                    std::unique_lock<std::mutex> guard(handOver.lock);
                    if (staged) handOver.queueHalves(&stages[0], &slots[1], &slots[2], false, 2);
                    handOver.batchDone.wait(guard, [&] { return !handOver.tasksLeft(); });
                    endLevel(start, k);
                } else if (staged) {
                    finishPlaneCutHalf(&stages[0], 0, &slots[1]);
                    finishPlaneCutHalf(&stages[0], 1, &slots[2]);
                }
            } else {
                const uint8_t last = !firstLevels && level == levelCount ? 1 : 0;
                for (BreakJobBatch& b : batches) b.lastLevel.store(last, std::memory_order_release);
                for (int i = 0; i < k; i++) {
                    MeshObject* node = slots[static_cast<size_t>(start + i)];
                    if (!node) continue;
                    BreakJob job;
                    job.node = node;
                    nextAngles(i, &job.a, &job.b, &job.c);
                    if (firstLevels && node->faceCount >= kBreakFaceLimit) continue;
                    job.first = &slots[static_cast<size_t>(childStart + 2 * i)];
                    job.second = &slots[static_cast<size_t>(childStart + 2 * i + 1)];
                    job.stage = &stages[static_cast<size_t>(start + i)];
                    std::unique_lock<std::mutex> guard(handOver.lock);
                    int w = -1;
                    handOver.batchDone.wait(guard, [&] { return (w = findFreeWorker()) >= 0; });
                    BreakJobBatch& batch = batches[static_cast<size_t>(w)];
                    const int n = batch.queued.load(std::memory_order_relaxed);
                    batch.jobs[n] = job;
                    batch.queued.store(n + 1, std::memory_order_release);
                    if (n + 1 >= capacity) handOverBatch(batch);
                }
                std::unique_lock<std::mutex> guard(handOver.lock);
                for (BreakJobBatch& b : batches)
                    if (b.queued.load(std::memory_order_relaxed) > 0 && !b.run.load(std::memory_order_relaxed))
                        handOverBatch(b);
                handOver.batchDone.wait(guard, [&] { return !anyWorkerBusy() && !handOver.tasksLeft(); });
                endLevel(start, k);
                guard.unlock();
                breakDownMode.store(0);
            }
            o = (o + k) % kBreakAngleCount;
        }
    }  // the workers stop and are joined here

    const int leafLevel = levelCount + 1;
    const int leafStart = levelStart(leafLevel);
    out.leaves.assign(slots.begin() + leafStart, slots.begin() + leafStart + (1 << leafLevel));
    for (int i = 0; i < leafStart; i++) deleteMeshObject(slots[static_cast<size_t>(i)]);
    return out;
}
