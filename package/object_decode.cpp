// Added-object records and the object decode jobs.
#include "package/object_decode.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "assets/block_codec.h"
#include "assets/block_stream.h"
#include "package/package_header.h"
#include "base/memory_stream.h"
#include "scene/scene_context.h"
#include "scene/scene_work_state.h"
#include "mesh/mesh_object.h"
#include "mesh/vertex_normals.h"
#include "platform/platform.h"

namespace {

constexpr int kTextureSlots = 448;
constexpr int kMaxKeys = 1024;
constexpr int kMaxTextLength = 4095;
constexpr int kMaxWorkers = 32;
constexpr float kQuantisedScale = 1.0f / 65535.0f;
// zlib cannot expand a stream more than about 1032 to 1: a block claiming a
// larger raw size is corrupt and is not allocated.
constexpr uint64_t kMaxInflateRatio = 1032;

int16_t faceTexture(int64_t stored) { return stored >= 0 && stored < kTextureSlots ? int16_t(stored) : 0; }

Vector3 dequantise(const Vector3& lo, const Vector3& hi, PackageItems& in)
{
    uint16_t qx = in.u16(), qy = in.u16(), qz = in.u16();
    return {lo.x + (hi.x - lo.x) * (float(qx) * kQuantisedScale), lo.y + (hi.y - lo.y) * (float(qy) * kQuantisedScale),
            lo.z + (hi.z - lo.z) * (float(qz) * kQuantisedScale)};
}

void emptyObject(MeshObject* object)
{
    MeshObject_release(object);
    object->vertices = nullptr;
    object->faces = nullptr;
    object->vertexCount = object->faceCount = 0;
}

bool fits(PackageItems& in, int64_t vertices, int64_t faces, uint64_t recordBytes)
{
    if (in.bad() || vertices < 0 || faces < 0 || recordBytes > in.remaining()) {
        in.exhaust();
        return false;
    }
    return true;
}

// Keeps the faces whose three indices lie inside the vertex array.
}  // namespace

void allocatePackageMesh(MeshObject* object, int64_t nv, int64_t nf)
{
    MeshObject_allocate(object, int(nv), int(nf));
    if (nf > 0 && !object->faces) {
        object->faces = new MeshFace[size_t(nf)]();
        object->faceCount = int32_t(nf);
    }
}

namespace {

void dropBadFaces(MeshObject* object)
{
    int kept = 0;
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        bool inside = true;
        for (int32_t v : face.v) inside = inside && v >= 0 && v < object->vertexCount;
        if (!inside) continue;
        if (kept != f) object->faces[kept] = face;
        kept++;
    }
    object->faceCount = kept;
}

// A NUL-terminated text: consumed up to its NUL, at most kMaxTextLength
// characters kept.
void readText(PackageItems& in, MeshObject* object)
{
    char buffer[kMaxTextLength + 1];
    int length = 0;
    while (!in.bad()) {
        uint8_t c = in.u8();
        if (in.bad() || c == 0) break;
        if (length < kMaxTextLength) buffer[length++] = char(c);
    }
    if (length > 0) MeshObject_setText(object, buffer, length);
}

void readParts(PackageItems& in, SceneContext* scene, int objectNumber)
{
    while (!in.bad()) {
        int32_t slot = in.i32();
        if (slot == -1 || in.bad()) break;
        AddedPartRecord record;
        record.position = in.vec3();
        record.rotation = in.vec3();
        record.scaling = in.vec3();
        if (in.bad()) break;
        if (!scene || slot < 0 || slot >= kAddedPartSlots || objectNumber < 0 || objectNumber >= kSceneAddedObjects)
            continue;  // consumed and dropped
        void*& entry = scene->addedPartKeys[objectNumber][slot];
        auto* copy = static_cast<AddedPartRecord*>(std::malloc(sizeof(AddedPartRecord)));
        if (!copy) continue;
        *copy = record;
        std::free(entry);
        entry = copy;
    }
}

void unpackColour(uint32_t packed, float* colour)
{
    for (int i = 0; i < 4; i++) colour[i] = float((packed >> (8 * i)) & 0xff) / 255.0f;
}

}  // namespace

bool readAddedObjectRecord(PackageItems& in, const PackageHeader& h, int layout, bool inRecordBlock,
                           SceneContext* scene, int objectNumber, MeshObject* object)
{
    const bool quantised = layout == kDecodeAddedQuantised;
    const bool raw = layout == kDecodeAddedRaw;
    const int enc = h.objectEncoding;
    object->packageExtra = 0;
    object->lights[0].state = -1.0f;
    std::memset(object->name, 0, sizeof object->name);
    in.bytes(object->name, quantised ? 64 : 128);
    object->name[sizeof object->name - 1] = '\0';
    object->drawFlags = h.addedDrawFlagsPresent ? in.i32() : 2;
    int64_t nv, nf;
    if (quantised && enc != 4) {
        nv = in.u16();
        nf = in.u16();
    } else {
        nv = in.i32();
        nf = in.i32();
    }
    object->blendMode = (!raw && h.cameraBlockVersion >= 2) ? in.i32() : 0;
    object->position = in.vec3();
    object->rotation = in.vec3();
    int32_t kind = quantised ? in.u16() : in.i32();
    int64_t keys = quantised ? in.u16() : in.i32();
    object->bump = 0;
    if (!raw && h.addedBumpFormat) object->bump = in.u8() != 0 ? 1 : 0;
    if (h.addedPartsPresent) {
        readText(in, object);
        readParts(in, scene, objectNumber);
    }
    if (keys < 0 || keys > kMaxKeys) {
        in.exhaust();
        emptyObject(object);
        object->kind = kind;
        return false;
    }
    // The bytes the counts promise, before anything is allocated.
    uint64_t positionBytes = quantised ? 6 : 12;
    uint64_t vertexBytes;
    if (keys > 0) {
        vertexBytes = raw ? uint64_t(keys) * 20 : 8 + uint64_t(keys) * positionBytes;
    } else {
        vertexBytes = positionBytes + 8;
        if (raw || inRecordBlock) vertexBytes += kind == kMeshKindPoints ? 16 : kind == kMeshKindFlatBatch ? 4 : 0;
    }
    bool second = h.addedBumpFormat != 0 && object->bump;
    uint64_t faceBytes = raw ? 16 : quantised ? (enc > 3 ? 12 : 6) + 2 + (second ? 2 : 0) : 16 + (second ? 4 : 0);
    if (!raw && h.addedBumpFormat == 2) faceBytes += 1;
    uint64_t boundsBytes = quantised ? (keys > 0 ? uint64_t(keys) * 24 : 24) : 0;
    if (!fits(in, nv, nf, uint64_t(nv) * vertexBytes + uint64_t(nf) * faceBytes + boundsBytes)) {
        emptyObject(object);
        object->kind = kind;
        return false;
    }
    allocatePackageMesh(object, nv, nf);
    object->kind = kind;
    if (keys > 0) {
        object->keys = new KeyVertex*[size_t(keys)];
        object->keyCapacity = int32_t(keys);
        for (int64_t k = 0; k < keys; k++) object->keys[k] = new KeyVertex[size_t(std::max<int64_t>(nv, 1))]();
        object->keyCount = int32_t(keys);
        if (!raw)
            for (int i = 0; i < nv; i++) {
                object->vertices[i].uv.x = in.f32();
                object->vertices[i].uv.y = in.f32();
            }
        for (int64_t k = 0; k < keys; k++) {
            KeyVertex* key = object->keys[k];
            if (raw) {
                // Each key stores the texture coordinates again; key 0's are kept.
                for (int i = 0; i < nv; i++) {
                    float u = in.f32(), v = in.f32();
                    if (k == 0) object->vertices[i].uv = {u, v};
                }
                for (int i = 0; i < nv; i++) key[i].pos = in.vec3();
            } else if (quantised) {
                Vector3 lo = in.vec3(), hi = in.vec3();
                for (int i = 0; i < nv; i++) key[i].pos = dequantise(lo, hi, in);
            } else {
                for (int i = 0; i < nv; i++) key[i].pos = in.vec3();
            }
        }
        for (int i = 0; i < nv; i++) object->vertices[i].pos = object->keys[0][i].pos;
    } else {
        Vector3 lo{}, hi{};
        if (quantised) {
            lo = in.vec3();
            hi = in.vec3();
        }
        for (int i = 0; i < nv; i++) {
            MeshVertex& v = object->vertices[i];
            v.pos = quantised ? dequantise(lo, hi, in) : in.vec3();
            v.uv.x = in.f32();
            v.uv.y = in.f32();
        }
        if (raw || inRecordBlock) {
            if (kind == kMeshKindPoints)
                for (int i = 0; i < nv; i++) {
                    object->vertices[i].normal = in.vec3();
                    unpackColour(uint32_t(in.i32()), object->vertices[i].colour);
                }
            else if (kind == kMeshKindFlatBatch)
                for (int i = 0; i < nv; i++) unpackColour(uint32_t(in.i32()), object->vertices[i].colour);
        }
    }
    for (int f = 0; f < nf; f++) {
        MeshFace& face = object->faces[f];
        if (quantised) {
            for (int32_t& index : face.v) index = enc > 3 ? in.i32() : in.u16();
            face.texture = faceTexture(in.u16());
            if (second) face.texture2 = faceTexture(in.u16());
        } else {
            for (int32_t& index : face.v) index = in.i32();
            face.texture = faceTexture(in.i32());
            if (!raw && second) face.texture2 = faceTexture(in.i32());
        }
        if (!raw && h.addedBumpFormat == 2) face.ref = in.u8();
        face.tag = 0;
        face.select = 0;
    }
    dropBadFaces(object);
    if (in.bad()) {
        emptyObject(object);
        return false;
    }
    return true;
}

bool readLodMeshRecord(PackageItems& in, MeshObject* object)
{
    int64_t nv = in.i32(), nf = in.i32();
    bool extra = in.u8() != 0;
    if (!fits(in, nv, nf, uint64_t(nv) * 20 + uint64_t(nf) * (17 + (extra ? 4 : 0)))) {
        emptyObject(object);
        return false;
    }
    int kind = object->kind;
    allocatePackageMesh(object, nv, nf);
    object->kind = kind;
    for (int i = 0; i < nv; i++) {
        object->vertices[i].pos = in.vec3();
        object->vertices[i].uv.x = in.f32();
        object->vertices[i].uv.y = in.f32();
    }
    for (int f = 0; f < nf; f++) {
        MeshFace& face = object->faces[f];
        for (int32_t& index : face.v) index = in.i32();
        face.texture = faceTexture(in.i32());
        face.texture2 = extra ? faceTexture(in.i32()) : 0;
        face.ref = in.u8();
        face.tag = 0;
        face.select = 0;
    }
    dropBadFaces(object);
    if (in.bad()) {
        emptyObject(object);
        return false;
    }
    return true;
}

void finishDecodedObject(MeshObject* object)
{
    refreshFaceVertexPointers(object);
    if (object->drawFlags & 0x10) {
        for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = object->faces[f].texture;
        computeVertexNormalsByTag(object);
        for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
    } else {
        computeVertexNormals(object, -1);
    }
}

void applyMergeTextureOffset(MeshObject* object, bool mergeLoad, bool keepTextures, int32_t offset, uint32_t flags)
{
    if (!object || !object->faces || !mergeLoad) return;
    if (keepTextures && (flags & kLoadKeepMergedTextureNumbers)) return;
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        if (keepTextures) {
            face.texture = face.texture2 = 0;
            continue;
        }
        int64_t t = int64_t(face.texture) + offset;
        int64_t t2 = int64_t(face.texture2) + offset;
        face.texture = int16_t(t >= 0 && t < kSceneTextureCount ? t : 0);
        face.texture2 = int16_t(t2 >= 0 && t2 < kSceneTextureCount ? t2 : 0);
    }
}

void objectDecodeThread(ObjectDecodeJob* job)
{
    if (!job) return;
    BlockReader reader;
    blockReaderInit(&reader);
    PackageHeader h{};
    if (job->scene) packageHeaderFromBytes(&h, job->scene->header);
    CompressedBlock* block = job->block;
    if (h.rawBlocks) {
        // Raw blocks hold the record bytes as they are (stored and raw sizes
        // equal) after the two lead bytes the block read keeps free; a record cut
        // short by the end of the package keeps the bytes present.
        if (block && block->data && block->storedSize > 0) {
            uint32_t size = std::min<uint32_t>(std::min(block->storedSize, block->rawSize), INT32_MAX);
            reader.data = static_cast<uint8_t*>(malloc(size ? size : 1));
            if (reader.data) {
                memcpy(reader.data, block->data + 2, size);
                reader.size = int32_t(size);
            }
        }
    } else if (block && block->data && block->storedSize > 0 &&
               uint64_t(block->rawSize) <= uint64_t(block->storedSize) * kMaxInflateRatio + 64) {
        reader.data = blockCodecDecode(block, nullptr);
        reader.size = reader.data ? int32_t(std::min<uint32_t>(block->rawSize, INT32_MAX)) : 0;
    }
    compressedBlockFree(block);
    PackageItems in = PackageItems::ofBlock(&reader);
    MeshObject* object = job->object;
    if (object) {
        if (job->kind == kDecodeLodMesh) {
            readLodMeshRecord(in, object);
        } else {
            readAddedObjectRecord(in, h, job->kind == kDecodeAddedQuantised ? kDecodeAddedQuantised : kDecodeAddedFull,
                                  true, job->scene, job->objectNumber, object);
            applyMergeTextureOffset(object, job->mergeLoad, job->keepTextures, job->textureOffset, job->flags);
        }
        finishDecodedObject(object);
    }
    freeDataBlock(&reader);
    setSceneVisitMark(job->scene, job->jobNumber, false);
    delete job;
}

// ---- the decode pool ----

namespace {

struct DecodePool {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<ObjectDecodeJob*> queue;
    std::vector<std::thread> threads;
    std::condition_variable drained;
    int64_t outstanding = 0;  // queued or running jobs
    bool stopping = false;
    int wanted = -1;  // -1: the processor count
    int sleeping = 0;  // workers waiting for a job
    static constexpr size_t kHandOut = 8;  // jobs a worker takes at a time

    ~DecodePool() { stop(); }

    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
        stopping = false;
    }

    int count() const
    {
        int n = wanted >= 0 ? wanted : platformProcessorCount();
        return std::clamp(n, 0, kMaxWorkers);
    }

    // Takes the jobs in runs of up to kHandOut under one lock, and counts
    // them done under one more.
    void run()
    {
        ObjectDecodeJob* taken[kHandOut];
        for (;;) {
            size_t count = 0;
            {
                std::unique_lock<std::mutex> hold(lock);
                sleeping++;
                wake.wait(hold, [&] { return stopping || !queue.empty(); });
                sleeping--;
                if (queue.empty()) return;
                while (count < kHandOut && !queue.empty()) {
                    taken[count++] = queue.front();
                    queue.pop_front();
                }
            }
            for (size_t k = 0; k < count; k++) objectDecodeThread(taken[k]);
            {
                std::lock_guard<std::mutex> hold(lock);
                outstanding -= int64_t(count);
                if (outstanding == 0) drained.notify_all();
            }
        }
    }

    // Blocks until every queued job has run (the busy marks then clear at once).
    void waitIdle()
    {
        std::unique_lock<std::mutex> hold(lock);
        if (!queue.empty() && sleeping > 0) wake.notify_all();  // the jobs left over share the workers
        drained.wait(hold, [&] { return outstanding == 0; });
    }

    // Queues the job; runs it here when no worker is (or can be) running.
    void submit(ObjectDecodeJob* job)
    {
        std::unique_lock<std::mutex> hold(lock);
        int n = count();
        while (int(threads.size()) < n) {
            try {
                threads.emplace_back([this] { run(); });
            } catch (...) {
                break;  // no more threads: the ones running take the jobs
            }
        }
        if (threads.empty()) {
            hold.unlock();
            objectDecodeThread(job);
            return;
        }
        queue.push_back(job);
        outstanding++;
        // One wake-up per job cost the reader a futex call each: a sleeping
        // worker is woken only when no worker is awake to find the job, or when
        // the queue holds a run for another one.
        const bool wakeOne = sleeping > 0 && (sleeping == int(threads.size()) || queue.size() >= kHandOut);
        hold.unlock();
        if (wakeOne) wake.notify_one();
    }
};

DecodePool& decodePool()
{
    static DecodePool pool;
    return pool;
}

}  // namespace

void setObjectDecodeWorkers(int count)
{
    DecodePool& pool = decodePool();
    const int wanted = count < 0 ? -1 : count;
    if (wanted == pool.wanted) return;  // the workers running stay
    pool.stop();
    pool.wanted = wanted;
}

int objectDecodeWorkers() { return decodePool().count(); }

void waitObjectDecodeJobs(SceneContext* scene)
{
    decodePool().waitIdle();
    waitAndResetSceneWorkState(scene);
}

void startObjectDecodeJob(SceneContext* scene, int objectNumber, MeshObject* object, int kind,
                          CompressedBlock* block, uint32_t flags)
{
    if (!scene) {
        compressedBlockFree(block);
        return;
    }
    int32_t number = scene->workCounter.load(std::memory_order_acquire);
    if (number >= kSceneVisitMarks || number < 0) {
        // A full batch: wait for it and start the next at job 0.
        waitObjectDecodeJobs(scene);
        number = 0;
    }
    scene->workCounter.store(number + 1, std::memory_order_release);
    const ScenePackageState& state = scene->package;
    auto* job = new ObjectDecodeJob{object,           block, objectNumber, kind, flags, scene, number,
                                    state.mergeTextureOffset, state.mergeLoad, state.keepTextures};
    setSceneVisitMark(scene, number, true);
    decodePool().submit(job);
}
