// The piece breaker's levels and workers.
#include "mesh/piece_break.h"

#include <algorithm>
#include <atomic>
#include <cmath>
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
};

struct BreakJobBatch {
    int32_t workerIndex = 0;
    std::atomic<int32_t> queued{0};
    std::atomic<uint8_t> lastLevel{0};
    std::atomic<uint8_t> run{0};
    BreakJob jobs[kBreakBatchJobs] = {};
};

void cutNode(MeshObject* node, float a, float b, float c, MeshObject** first, MeshObject** second)
{
    const int f = chooseCuttingFace(node, a, b, c);
    cutObjectByFacePlane(node, f, a, b, c, first, second);
}

void breakPiecesWorker(BreakJobBatch* batch, const std::atomic<bool>* workersRun)
{
    while (workersRun->load(std::memory_order_acquire)) {
        if (!batch->run.load(std::memory_order_acquire)) {
            std::this_thread::yield();
            continue;
        }
        const int count = batch->queued.load(std::memory_order_relaxed);
        const bool last = batch->lastLevel.load(std::memory_order_relaxed) != 0;
        for (int j = 0; j < count; j++) {
            const BreakJob& job = batch->jobs[j];
            cutNode(job.node, job.a, job.b, job.c, job.first, job.second);
            if (!last) continue;
            for (MeshObject** slot : {job.first, job.second}) {
                if (!*slot) continue;
                MeshObject* simplified = simplifyMeshUntilStableKeepMaps(*slot);
                deleteMeshObject(*slot);
                *slot = simplified;
            }
        }
        batch->queued.store(0, std::memory_order_release);
        batch->run.store(0, std::memory_order_release);
    }
}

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

    std::vector<BreakJobBatch> batches(static_cast<size_t>(workerCount));
    std::vector<std::thread> workers;
    std::atomic<bool> workersRun{true};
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

    float running[2] = {67.0f, 25.0f};
    int o = 0;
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
        if (level <= 1) {
            if (downMode) breakDownMode.store(1);
            for (int i = 0; i < k; i++) {
                MeshObject* node = slots[static_cast<size_t>(start + i)];
                if (!node) continue;
                float a, b, c;
                nextAngles(i, &a, &b, &c);
                if (node->faceCount >= kBreakFaceLimit) continue;
                cutNode(node, a, b, c, &slots[static_cast<size_t>(childStart + 2 * i)],
                        &slots[static_cast<size_t>(childStart + 2 * i + 1)]);
            }
            if (level == 1) {
                for (int w = 0; w < workerCount; w++) {
                    BreakJobBatch& batch = batches[static_cast<size_t>(w)];
                    batch.workerIndex = w;
                    batch.queued.store(0);
                    batch.lastLevel.store(0);
                    batch.run.store(0);
                    workers.emplace_back(breakPiecesWorker, &batch, &workersRun);
                }
                out.workersStarted = workerCount;
            }
            breakDownMode.store(0);
        } else {
            for (BreakJobBatch& b : batches) b.lastLevel.store(level == levelCount ? 1 : 0, std::memory_order_relaxed);
            for (int i = 0; i < k; i++) {
                MeshObject* node = slots[static_cast<size_t>(start + i)];
                if (!node) continue;
                int w;
                while ((w = findFreeWorker()) < 0) std::this_thread::yield();
                BreakJobBatch& batch = batches[static_cast<size_t>(w)];
                BreakJob job;
                job.node = node;
                nextAngles(i, &job.a, &job.b, &job.c);
                job.first = &slots[static_cast<size_t>(childStart + 2 * i)];
                job.second = &slots[static_cast<size_t>(childStart + 2 * i + 1)];
                const int n = batch.queued.load(std::memory_order_relaxed);
                batch.jobs[n] = job;
                batch.queued.store(n + 1, std::memory_order_relaxed);
                if (n + 1 >= capacity) batch.run.store(1, std::memory_order_release);
            }
            for (BreakJobBatch& b : batches)
                if (b.queued.load(std::memory_order_relaxed) > 0) b.run.store(1, std::memory_order_release);
            while (anyWorkerBusy()) std::this_thread::yield();
        }
        o = (o + k) % kBreakAngleCount;
    }
    workersRun.store(false, std::memory_order_release);
    for (std::thread& t : workers) t.join();

    const int leafLevel = levelCount + 1;
    const int leafStart = levelStart(leafLevel);
    out.leaves.assign(slots.begin() + leafStart, slots.begin() + leafStart + (1 << leafLevel));
    for (int i = 0; i < leafStart; i++) deleteMeshObject(slots[static_cast<size_t>(i)]);
    return out;
}
