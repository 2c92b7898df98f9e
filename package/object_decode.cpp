// Added-object records and the object decode jobs.
#include "package/object_decode.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "assets/block_codec.h"
#include "assets/block_stream.h"
#include "base/memory_stream.h"
#include "mesh/mesh_object.h"
#include "mesh/vertex_normals.h"
#include "package/package_header.h"
#include "platform/platform.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"
#include "scene/scene_work_state.h"

namespace {

constexpr int kTextureSlots = 448;
constexpr int kMaxKeys = 1024;
constexpr int kMaxTextLength = 4095;
constexpr int kMaxWorkers = 32;
// How long workers woken by announceObjectDecodeJobs wait spinning for the
// first job: the clearing and the sections before the added objects take
// about half a millisecond.
constexpr int kAnnouncedJobsWithin = 1000;  // microseconds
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
    readRecordCounts(in, quantised && enc != 4, nv, nf);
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

// ---- the decode jobs and their pool ----

namespace {

// One decode job, held in the pool's job table.
struct ObjectDecodeJob {
    MeshObject* object;
    CompressedBlock* ownedBlock;  // startObjectDecodeJob's block: freed after the decode
    CompressedBlock stored;       // else the record's bytes in the record storage (data null: none)
    SceneContext* scene;
    int32_t objectNumber;
    int32_t kind;  // a decode layout
    uint32_t flags;
    int32_t jobNumber;      // the busy byte it clears
    int32_t textureOffset;  // the scene's merge texture offset when the job started
    uint8_t mergeLoad;      // the scene's merge-load state and keep-textures flag then
    uint8_t keepTextures;
    uint8_t construct;       // the record is constructed by the job
    struct RangeTask* task;  // else: a helper of runObjectRanges (no object, no busy byte)
    uint8_t* textMark;       // set to 1 when the decoded object has a property text (null: none)
};

// The ranges of one runObjectRanges call, taken in turn by the calling thread
// and its helper jobs. The caller waits only for the ranges: a helper that
// starts after the last range was taken finds none, and the last of the
// caller and the helpers to let go frees the task.
struct RangeTask {
    ObjectRangeBody body;
    void* context;
    int count;
    int step;
    int ranges;
    std::atomic<int> next{0};
    std::atomic<int> rangesDone{0};
    std::atomic<int> holders{1};

    void work()
    {
        for (;;) {
            const int first = next.fetch_add(step);
            if (first >= count) return;
            body(context, first, std::min(first + step, count));
            rangesDone.fetch_add(1);
        }
    }
    void release()
    {
        if (holders.fetch_sub(1) == 1) delete this;
    }
};

// The header a job decodes with: the scene's header copy, parsed once per
// worker for as long as the bytes stay the same (a load's jobs share them).
const PackageHeader& jobHeader(const SceneContext* scene)
{
    thread_local PackageHeader parsed{};
    thread_local uint8_t bytes[kPackageHeaderSize];
    thread_local bool valid = false;
    thread_local PackageHeader none{};
    if (!scene) return none;
    if (!valid || std::memcmp(bytes, scene->header, sizeof bytes) != 0) {
        std::memcpy(bytes, scene->header, sizeof bytes);
        parsed = PackageHeader{};
        packageHeaderFromBytes(&parsed, bytes);
        valid = true;
    }
    return parsed;
}

// Output room past a record's raw size for zlib's fast loop: inflate()
// decodes with it only while at least 258 bytes of output are left, and
// with a byte-at-a-time state machine otherwise, so into a buffer of exactly
// the raw size of a small record (most are a few hundred bytes) every symbol
// would take the slow loop.
constexpr uint32_t kFastInflateRoom = 320;
// Records up to this raw size are inflated into the worker's own buffer.
constexpr uint32_t kFastInflateRawSize = 64 * 1024;

// A worker's raw-deflate zlib state and output buffer, kept from one record
// to the next.
struct RecordInflater {
    z_stream z{};
    bool ready = false;
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;
    ~RecordInflater()
    {
        if (ready) inflateEnd(&z);
        std::free(buffer);
    }
};

// The two header bytes of a zlib stream as inflate() (15 window bits) takes
// them: the check bits, the deflate method, a window of at most 32 KiB and
// no preset dictionary.
bool zlibHeaderTaken(const uint8_t* p)
{
    return ((unsigned(p[0]) << 8) | p[1]) % 31 == 0 && (p[0] & 0x0f) == Z_DEFLATED && (p[0] >> 4) <= 7 &&
           !(p[1] & 0x20);
}

// The Adler-32 sum of n bytes (zlib's check), 16 bytes a step: for each step
// the byte sum s1 grows by the bytes' sum and s2 by 16 times s1 before the
// step plus the bytes weighted 16 down to 1. Runs of 5,552 bytes keep the
// 64-bit sums far from overflow between reductions.
uint32_t adler32Sum(const uint8_t* p, size_t n)
{
    constexpr uint64_t kBase = 65521;
    constexpr size_t kRun = 5552;  // 347 steps
    uint64_t s1 = 1, s2 = 0;
    while (n > 0) {
        size_t run = std::min(n, kRun);
        n -= run;
        size_t steps = run / 16;
#if defined(__SSE2__)
        if (steps > 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i weightsLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i weightsHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i sums = zero;      // bytes' sum (two 64-bit lanes)
            __m128i earlier = zero;   // the sums before each step, added up (64-bit lanes)
            __m128i weighted = zero;  // weighted bytes (four 32-bit lanes)
            for (size_t k = 0; k < steps; k++) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
                earlier = _mm_add_epi64(earlier, sums);
                sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weightsLow));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weightsHigh));
            }
            uint64_t lanes64[2], lanesEarlier[2];
            uint32_t lanes32[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes64), sums);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanesEarlier), earlier);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes32), weighted);
            const uint64_t bytesSum = lanes64[0] + lanes64[1];
            const uint64_t earlierSum = lanesEarlier[0] + lanesEarlier[1];
            const uint64_t weightedSum = uint64_t(lanes32[0]) + lanes32[1] + lanes32[2] + lanes32[3];
            s2 += 16 * steps * s1 + 16 * earlierSum + weightedSum;
            s1 += bytesSum;
            p += 16 * steps;
            run -= 16 * steps;
        }
#endif
        for (size_t i = 0; i < run; i++) {
            s1 += p[i];
            s2 += s1;
        }
        p += run;
        s1 %= kBase;
        s2 %= kBase;
    }
    return uint32_t(s2 << 16 | s1);
}

// Inflates a framed zlib record (storedSize + 2 bytes: the zlib header, then
// the stored bytes) into the calling thread's buffer, whose room past the raw
// size lets zlib's fast loop decode every byte; the deflate data is inflated
// raw and the header and the check after it are compared here, with a
// faster sum than zlib's. Only a record whose header inflate() takes and
// whose stream ends within the raw size with a matching check is taken: that
// is exactly when blockCodecDecode's zlib pass succeeds with the same bytes,
// as the bytes a stream gives do not depend on the room left for them. Its
// bytes past the stream's end, up to the raw size, are zero, as
// blockCodecDecode leaves them. Null for every other record (unfiltered ones
// larger than kFastInflateRawSize, filtered ones, streams that fail, run
// short of input, fail their check or give more than the raw size): the
// caller decodes those with blockCodecDecode, whose zlib pass fails the same
// way and whose own inflater then gives the result. The buffer stays the
// thread's (not to be freed).
std::atomic<int64_t> bufferedInflates{0};
// The thread's count not yet added to bufferedInflates: added once per run of
// jobs (flushBufferedInflates), not per record, to keep the shared line
// out of the jobs.
thread_local int64_t bufferedInflatesHere = 0;

void flushBufferedInflates()
{
    if (bufferedInflatesHere == 0) return;
    bufferedInflates.fetch_add(bufferedInflatesHere, std::memory_order_relaxed);
    bufferedInflatesHere = 0;
}

uint8_t* inflateRecordFast(const CompressedBlock& block)
{
    thread_local RecordInflater inflater;
    if (!block.data || block.filter != 0 || block.rawSize == 0 || block.rawSize > kFastInflateRawSize ||
        block.storedSize > UINT32_MAX - 2 || !zlibHeaderTaken(block.data))
        return nullptr;
    const uint32_t room = block.rawSize + kFastInflateRoom;
    if (inflater.capacity < room) {
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(inflater.buffer, room));
        if (!grown) return nullptr;
        inflater.buffer = grown;
        inflater.capacity = room;
    }
    z_stream& z = inflater.z;
    if (!inflater.ready) {
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return nullptr;
        inflater.ready = true;
    } else if (inflateReset(&z) != Z_OK) {
        return nullptr;
    }
    z.next_in = const_cast<Bytef*>(block.data + 2);
    z.avail_in = uInt(block.storedSize);
    z.next_out = inflater.buffer;
    z.avail_out = room;
    int err;
    do err = inflate(&z, Z_NO_FLUSH);
    while (err == Z_OK);
    // After the end of a raw stream, next_in is the byte after its last one:
    // the check follows, most significant byte first.
    if (err != Z_STREAM_END || z.total_out > block.rawSize || z.avail_in < 4) return nullptr;
    const uint8_t* check = z.next_in;
    const uint32_t stored = uint32_t(check[0]) << 24 | uint32_t(check[1]) << 16 | uint32_t(check[2]) << 8 | check[3];
    if (stored != adler32Sum(inflater.buffer, z.total_out)) return nullptr;
    if (z.total_out < block.rawSize) std::memset(inflater.buffer + z.total_out, 0, block.rawSize - z.total_out);
    bufferedInflatesHere++;
    return inflater.buffer;
}

// Decodes the job's block into its object by layout (through a bounded
// BlockReader: an overrun empties the object), frees an owned block and
// clears the busy byte, the job's last access to the object.
void runDecodeJob(const ObjectDecodeJob& job)
{
    if (job.task) {
        job.task->work();
        job.task->release();
        return;
    }
    BlockReader reader;
    blockReaderInit(&reader);
    uint8_t* threadBuffer = nullptr;  // reader.data when it is the thread's inflate buffer
    const PackageHeader& h = jobHeader(job.scene);
    const CompressedBlock* block = job.ownedBlock ? job.ownedBlock : job.stored.data ? &job.stored : nullptr;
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
        threadBuffer = inflateRecordFast(*block);
        reader.data = threadBuffer ? threadBuffer : blockCodecDecode(block, nullptr);
        reader.size = reader.data ? int32_t(std::min<uint32_t>(block->rawSize, INT32_MAX)) : 0;
    }
    compressedBlockFree(job.ownedBlock);
    PackageItems in = PackageItems::ofBlock(&reader);
    MeshObject* object = job.object;
    if (object) {
        if (job.construct) {
            object->name[0] = 0;
            MeshObject_construct(object);
        }
        if (job.kind == kDecodeLodMesh) {
            readLodMeshRecord(in, object);
        } else {
            readAddedObjectRecord(in, h, job.kind == kDecodeAddedQuantised ? kDecodeAddedQuantised : kDecodeAddedFull,
                                  true, job.scene, job.objectNumber, object);
            applyMergeTextureOffset(object, job.mergeLoad, job.keepTextures, job.textureOffset, job.flags);
        }
        finishDecodedObject(object);
        if (job.textMark) *job.textMark = object->text ? 1 : 0;
    }
    if (threadBuffer) reader.data = nullptr;  // the thread's: kept for its next record
    freeDataBlock(&reader);
    setSceneVisitMark(job.scene, job.jobNumber, false);
}

// Lets the other hardware thread of the core run while a worker waits.
inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// The decode workers. The loading thread (one at a time: loads are
// serialised) writes jobs into a table of fixed chunks and publishes them
// by raising a counter; workers claim them one by one with an atomic
// exchange, so that neither side takes a lock per job. A worker without a
// job spins for a short while (a load publishes a job every microsecond or
// so) before it sleeps, and the loading thread wakes sleepers only when
// there are some: a steady stream of jobs costs no system call.
struct DecodePool {
    static constexpr int64_t kChunkJobs = 1024;
    static constexpr int64_t kChunks = 16;
    static constexpr int64_t kTableJobs = kChunkJobs * kChunks;
    static constexpr auto kWorkerSpin = std::chrono::microseconds(100);
    static constexpr auto kWaitSpin = std::chrono::microseconds(200);
    static constexpr size_t kStoreChunk = size_t(1) << 18;  // bytes of one record-storage chunk
    static constexpr size_t kStoreKept = 4;                 // chunks kept for the next load
    static constexpr int64_t kClaimRun = 8;                 // jobs a worker claims at most at once

    // Job n (counted from the pool's start, never reset) is entry n mod
    // kTableJobs; the loading thread waits for the pool to drain before it
    // wraps round, so a published entry is never overwritten while it runs.
    std::unique_ptr<ObjectDecodeJob[]> chunks[kChunks];
    std::atomic<int64_t> published{0};  // jobs written
    std::atomic<int64_t> claimed{0};    // jobs handed to a worker
    std::atomic<int64_t> finished{0};   // jobs done

    std::mutex producer;              // one thread at a time writes and publishes jobs
    std::mutex lock;                  // the sleeping workers, the waiting loader and stop
    std::condition_variable wake;     // a sleeping worker: a job or stop
    std::condition_variable drained;  // the loader: every published job done
    std::atomic<int> sleeping{0};     // workers asleep on wake (changed under lock)
    std::atomic<int> wakeTokens{0};   // sleepers woken and not yet running (changed under lock)
    std::atomic<bool> stopping{false};
    // Until when (steady-clock ticks) a worker without a job spins instead of
    // sleeping: set by announceJobs, ahead of a run of jobs.
    std::atomic<int64_t> expectedUntil{0};
    std::atomic<int64_t> wakes{0};  // times a sleeping worker woke (for tests)
    std::vector<std::thread> threads;
    std::atomic<int> started{0};  // threads.size(), for the workers
    int wanted = -1;              // -1: the processor count
    int target = -1;              // the worker count of the current batch

    // The record storage: chunks of kStoreChunk bytes filled in turn, and
    // records larger than a chunk on their own.
    std::vector<uint8_t*> store;
    size_t storeChunk = 0, storeUsed = 0;
    std::vector<uint8_t*> storeLarge;

    ~DecodePool()
    {
        stop();
        for (uint8_t* chunk : store) std::free(chunk);
        for (uint8_t* large : storeLarge) std::free(large);
    }

    ObjectDecodeJob& entry(int64_t n) { return chunks[(n / kChunkJobs) % kChunks][n % kChunkJobs]; }

    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping.store(true);
        }
        wake.notify_all();
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
        threads.clear();
        started.store(0, std::memory_order_relaxed);
        stopping.store(false);
    }

    int count() const
    {
        int n = wanted >= 0 ? wanted : platformProcessorCount();
        return std::clamp(n, 0, kMaxWorkers);
    }

    bool jobWaiting() const
    {
        return claimed.load(std::memory_order_acquire) < published.load(std::memory_order_acquire);
    }

    // The next run of published jobs: its first job, and its length in *count
    // (a share of the unclaimed ones, from 1 to kClaimRun, so that the last
    // jobs still spread over the workers); -1 when every one is claimed.
    // Taking jobs a run at a time keeps the workers off the shared counters'
    // cache lines for most jobs.
    int64_t claim(int64_t* count)
    {
        int64_t c = claimed.load(std::memory_order_acquire);
        for (;;) {
            const int64_t left = published.load(std::memory_order_acquire) - c;
            if (left <= 0) return -1;
            const int64_t share = left / (2 * std::max(started.load(std::memory_order_relaxed), 1));
            const int64_t n = std::clamp<int64_t>(share, 1, kClaimRun);
            if (claimed.compare_exchange_weak(c, c + n, std::memory_order_acq_rel, std::memory_order_acquire)) {
                *count = n;
                return c;
            }
        }
    }

    std::chrono::steady_clock::time_point announcedUntil() const
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(expectedUntil.load(std::memory_order_acquire)));
    }

    // Spins (for kWorkerSpin, or until the announced jobs are due), then
    // sleeps until a job is published; false on stop with no job left.
    bool waitForJob()
    {
        const auto spinUntil = std::chrono::steady_clock::now() + kWorkerSpin;
        for (int k = 0; !jobWaiting(); k++) {
            if (stopping.load(std::memory_order_acquire)) return false;
            spinPause();
            if ((k & 63) == 63 && std::chrono::steady_clock::now() >= spinUntil) break;
        }
        // Announced jobs not yet published: the processor is given away
        // between looks (other threads, the loading thread among them, run)
        // until they are due.
        const auto announced = announcedUntil();
        for (int k = 0; !jobWaiting() && announced > spinUntil; k++) {
            if (stopping.load(std::memory_order_acquire)) return false;
            std::this_thread::yield();
            if ((k & 15) == 15 && std::chrono::steady_clock::now() >= announced) break;
        }
        if (jobWaiting()) return true;
        std::unique_lock<std::mutex> hold(lock);
        // Counted asleep before the last look at the counters (both sequentially
        // consistent): either this look finds the loader's job, or the loader
        // finds the sleeper and wakes it under the lock.
        sleeping.fetch_add(1);
        wake.wait(hold, [&] { return stopping.load() || wakeTokens.load() > 0 || claimed.load() < published.load(); });
        if (wakeTokens.load() > 0) wakeTokens.fetch_sub(1);
        sleeping.fetch_sub(1);
        wakes.fetch_add(1, std::memory_order_relaxed);
        return jobWaiting() || !stopping.load();
    }

    void run()
    {
        for (;;) {
            int64_t count = 0;
            const int64_t n = claim(&count);
            if (n < 0) {
                if (!waitForJob()) return;
                continue;
            }
            for (int64_t k = 0; k < count; k++) runDecodeJob(entry(n + k));
            flushBufferedInflates();  // before the run counts as finished
            const int64_t done = finished.fetch_add(count) + count;
            if (done == published.load()) {
                std::lock_guard<std::mutex> hold(lock);  // the loader checks under the lock before it sleeps
                drained.notify_all();
            }
        }
    }

    bool idle() const { return finished.load() == published.load(); }

    // Blocks until every published job has run (their busy marks then clear at once).
    void waitIdle()
    {
        const auto until = std::chrono::steady_clock::now() + kWaitSpin;
        for (int k = 0; !idle(); k++) {
            spinPause();
            if ((k & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
        }
        if (idle()) return;
        std::unique_lock<std::mutex> hold(lock);
        drained.wait(hold, [&] { return idle(); });
    }

    // Publishes the job; runs it here when no worker is (or can be) running.
    // Jobs come from the loading thread, and range helpers from whichever
    // thread recalculates a scene: one at a time.
    void submit(const ObjectDecodeJob& job)
    {
        std::lock_guard<std::mutex> producing(producer);
        int64_t n = published.load(std::memory_order_relaxed);
        if (n % kTableJobs == 0 || target < 0) {
            // The table wraps round (or the pool starts): its entries are free
            // once every job ran. The worker count is taken again here.
            if (n > 0) waitIdle();
            target = count();
        }
        while (int(threads.size()) < target) {
            try {
                threads.emplace_back([this] { run(); });
                started.store(int(threads.size()), std::memory_order_relaxed);
            } catch (...) {
                target = int(threads.size());  // no more threads: the ones running take the jobs
                break;
            }
        }
        if (threads.empty()) {
            runDecodeJob(job);
            flushBufferedInflates();
            return;
        }
        std::unique_ptr<ObjectDecodeJob[]>& chunk = chunks[(n / kChunkJobs) % kChunks];
        if (!chunk) chunk.reset(new (std::nothrow) ObjectDecodeJob[size_t(kChunkJobs)]);
        if (!chunk) {
            waitIdle();  // no memory for the table: the job runs here, after the others
            runDecodeJob(job);
            flushBufferedInflates();
            return;
        }
        entry(n) = job;
        published.store(n + 1);
        // Every sleeper is woken at once (one call; a load's jobs come in
        // runs that keep them all busy) and counted woken until it runs.
        if (sleeping.load() > wakeTokens.load()) {
            std::lock_guard<std::mutex> hold(lock);
            if (sleeping.load() > wakeTokens.load()) {
                wakeTokens.store(sleeping.load());
                wake.notify_all();
            }
        }
    }

    // Jobs are coming within about `within`: sleeping workers are woken now
    // and spin until then, so that the scheduler's wake-up delay passes while
    // the loading thread still prepares the jobs instead of after it
    // published them. Workers not started yet are started by the first job.
    void announceJobs(std::chrono::microseconds within)
    {
        const auto until = std::chrono::steady_clock::now() + within;
        expectedUntil.store(until.time_since_epoch().count(), std::memory_order_release);
        if (sleeping.load() > wakeTokens.load()) {
            std::lock_guard<std::mutex> hold(lock);
            if (sleeping.load() > wakeTokens.load()) {
                wakeTokens.store(sleeping.load());
                wake.notify_all();
            }
        }
    }

    // A new allocation listed in owners; null (nothing kept) when memory runs out.
    static uint8_t* listedAllocation(std::vector<uint8_t*>& owners, size_t bytes)
    {
        uint8_t* block = static_cast<uint8_t*>(std::malloc(bytes));
        if (!block) return nullptr;
        try {
            owners.push_back(block);
        } catch (...) {
            std::free(block);
            return nullptr;
        }
        return block;
    }

    uint8_t* storage(size_t bytes)
    {
        if (bytes > kStoreChunk / 4) return listedAllocation(storeLarge, bytes);
        bytes = (bytes + 15) & ~size_t(15);
        while (storeChunk < store.size() && storeUsed + bytes > kStoreChunk) {
            storeChunk++;
            storeUsed = 0;
        }
        if (storeChunk == store.size()) {
            if (!listedAllocation(store, kStoreChunk)) return nullptr;
            storeUsed = 0;
        }
        uint8_t* at = store[storeChunk] + storeUsed;
        storeUsed += bytes;
        return at;
    }

    // Every job that read the storage has run: its chunks serve the next load.
    void rewindStorage()
    {
        for (uint8_t* large : storeLarge) std::free(large);
        storeLarge.clear();
        while (store.size() > kStoreKept) {
            std::free(store.back());
            store.pop_back();
        }
        storeChunk = storeUsed = 0;
    }
};

DecodePool& decodePool()
{
    static DecodePool pool;
    return pool;
}

// A job for the scene, numbered and marked busy; false (nothing started) without a scene.
bool prepareJob(ObjectDecodeJob* job, SceneContext* scene, int objectNumber, MeshObject* object, int kind,
                uint32_t flags)
{
    if (!scene) return false;
    int32_t number = scene->workCounter.load(std::memory_order_acquire);
    if (number >= kSceneVisitMarks || number < 0) {
        // A full batch: wait for it and start the next at job 0 (the record
        // storage stays: the caller's record is in it).
        decodePool().waitIdle();
        waitAndResetSceneWorkState(scene);
        number = 0;
    }
    scene->workCounter.store(number + 1, std::memory_order_release);
    const ScenePackageState& state = scene->package;
    *job = ObjectDecodeJob{object,  nullptr, CompressedBlock{},        scene,           objectNumber,       kind,
                           flags,   number,  state.mergeTextureOffset, state.mergeLoad, state.keepTextures, 0,
                           nullptr, nullptr};
    setSceneVisitMark(scene, number, true);
    return true;
}

}  // namespace

void announceObjectDecodeJobs() { decodePool().announceJobs(std::chrono::microseconds(kAnnouncedJobsWithin)); }

void setObjectDecodeWorkers(int count)
{
    DecodePool& pool = decodePool();
    const int wanted = count < 0 ? -1 : count;
    if (wanted == pool.wanted) return;  // the workers running stay
    pool.waitIdle();
    pool.stop();
    pool.wanted = wanted;
    pool.target = -1;
}

int objectDecodeWorkers() { return decodePool().count(); }

int objectDecodeWorkersAsleep() { return decodePool().sleeping.load(); }

int64_t objectDecodeWorkerWakes() { return decodePool().wakes.load(); }

int64_t objectDecodeBufferedInflates() { return bufferedInflates.load(std::memory_order_relaxed); }

void waitObjectDecodeJobs(SceneContext* scene)
{
    DecodePool& pool = decodePool();
    pool.waitIdle();
    pool.rewindStorage();
    waitAndResetSceneWorkState(scene);
}

uint8_t* objectRecordStorage(size_t bytes) { return decodePool().storage(bytes); }

void startObjectDecodeJob(SceneContext* scene, int objectNumber, MeshObject* object, int kind, CompressedBlock* block,
                          uint32_t flags)
{
    ObjectDecodeJob job;
    if (!prepareJob(&job, scene, objectNumber, object, kind, flags)) {
        compressedBlockFree(block);
        return;
    }
    job.ownedBlock = block;
    decodePool().submit(job);
}

void startAddedObjectDecodeJob(SceneContext* scene, int objectNumber, MeshObject* record, int kind,
                               const CompressedBlock& stored, uint32_t flags, uint8_t* textMark)
{
    ObjectDecodeJob job;
    if (!prepareJob(&job, scene, objectNumber, record, kind, flags)) return;
    job.stored = stored;
    job.construct = 1;
    job.textMark = textMark;
    decodePool().submit(job);
}

void runObjectRanges(int count, ObjectRangeBody body, void* context)
{
    if (count <= 0) return;
    constexpr int kStep = 64;  // objects per range
    const int ranges = (count + kStep - 1) / kStep;
    DecodePool& pool = decodePool();
    const int helpers = std::min(objectDecodeWorkers(), ranges - 1);
    RangeTask* task = helpers > 0 ? new (std::nothrow) RangeTask : nullptr;
    if (!task) {
        body(context, 0, count);
        return;
    }
    task->body = body;
    task->context = context;
    task->count = count;
    task->step = kStep;
    task->ranges = ranges;
    task->holders.store(1 + helpers);
    for (int h = 0; h < helpers; h++) {
        ObjectDecodeJob job{};
        job.jobNumber = -1;
        job.task = task;
        pool.submit(job);  // run here at once when no worker can run
    }
    task->work();
    for (int k = 0; task->rangesDone.load() < ranges; k++) {
        if (k < 4096) spinPause();
        else std::this_thread::yield();  // a helper holding a range was preempted
    }
    task->release();
}
