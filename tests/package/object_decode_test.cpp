// The object decode jobs: decode layouts 1, 0 and 22 on their own, a batch
// larger than the busy table, overruns, and the same scene for every worker
// count. GL-free; also run under ThreadSanitizer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/block_codec.h"
#include "assets/block_stream.h"
#include "base/memory_stream.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "package/object_decode.h"
#include "package/package_header.h"
#include "package/package_pools.h"
#include "package_test_support.h"
#include "scene/scene_package_state.h"
#include "scene/scene_passes.h"
#include "scene/scene_recalculation.h"

using namespace packagetest;

namespace {

struct Bytes {
    std::vector<uint8_t> b;
    Bytes& i32(int32_t v)
    {
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        return *this;
    }
    Bytes& u16(int v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
        return *this;
    }
    Bytes& u8(int v)
    {
        b.push_back(uint8_t(v));
        return *this;
    }
    Bytes& f32(float f)
    {
        int32_t bits;
        std::memcpy(&bits, &f, 4);
        return i32(bits);
    }
    Bytes& vec(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    Bytes& zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

struct MemoryRead {
    const std::vector<uint8_t>* bytes;
    size_t at;
};
size_t memoryRead(void* context, void* dst, size_t n)
{
    auto* m = static_cast<MemoryRead*>(context);
    size_t step = std::min(n, m->bytes->size() - m->at);
    std::memcpy(dst, m->bytes->data() + m->at, step);
    m->at += step;
    return step;
}

// A record block as the reader takes it from a package: framed, compressed.
CompressedBlock* recordBlock(const std::vector<uint8_t>& raw, size_t cutStored = 0)
{
    CompressedBlock* z = compressedBlockFromZlib(raw.data(), uint32_t(raw.size()));
    std::vector<uint8_t> framed;
    Bytes frame;
    frame.i32(int32_t(z->storedSize)).i32(int32_t(raw.size()));
    framed = frame.b;
    framed.insert(framed.end(), z->data, z->data + z->storedSize - cutStored);
    compressedBlockFree(z);
    MemoryRead m{&framed, 0};
    return compressedBlockReadWith(memoryRead, &m, framed.size());
}

// A layout 22 mesh: n vertices on the x axis, faces (0, k, k + 1).
std::vector<uint8_t> lodRecord(int n, bool extra, int badIndex = -1)
{
    Bytes r;
    r.i32(n).i32(n - 2).u8(extra ? 1 : 0);
    for (int i = 0; i < n; i++) r.vec(float(i), float(i % 2), 0).f32(0.5f).f32(0.25f);
    for (int f = 0; f < n - 2; f++) {
        r.i32(0).i32(f == badIndex ? 999 : f + 1).i32(f + 2).i32(f == 0 ? 600 : 12);
        if (extra) r.i32(33);
        r.u8(1);
    }
    return r.b;
}

class ObjectDecodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetProcessValues();
        setPackageLoadLog(nullptr);
        scene = makeLoadedScene();
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override
    {
        setObjectDecodeWorkers(-1);
        setPackageLoadLog(stderr);
        resetProcessValues();
    }
    LoadedScenePtr scene;
};

TEST_F(ObjectDecodeTest, LodLayoutWithAndWithoutExtra)
{
    for (bool extra : {false, true}) {
        MeshObject* object = newMeshObject();
        startObjectDecodeJob(scene.get(), 0, object, kDecodeLodMesh, recordBlock(lodRecord(5, extra, 1)), 0);
        waitAndResetSceneWorkState(scene.get());
        ASSERT_EQ(object->vertexCount, 5);
        ASSERT_EQ(object->faceCount, 2);  // the face naming vertex 999 is dropped
        EXPECT_FLOAT_EQ(object->vertices[3].pos.x, 3.0f);
        EXPECT_FLOAT_EQ(object->vertices[3].uv.y, 0.25f);
        EXPECT_EQ(object->faces[0].texture, 0);  // 600 is no texture slot
        EXPECT_EQ(object->faces[1].texture, 12);
        EXPECT_EQ(object->faces[1].v[1], 3);
        EXPECT_EQ(object->faces[1].texture2, extra ? 33 : 0);
        EXPECT_EQ(object->faces[1].ref, 1);
        EXPECT_EQ(object->faces[1].vp[2], &object->vertices[4]);
        deleteMeshObject(object);
    }
}

TEST_F(ObjectDecodeTest, AddedLayoutsZeroAndOne)
{
    // Layout 1 (quantised, u16 counts) and layout 0 (full precision) of the
    // same two-face object, with no optional items.
    PackageHeader h{};
    packageHeaderFromBytes(&h, scene->header);
    for (int layout : {kDecodeAddedQuantised, kDecodeAddedFull}) {
        SCOPED_TRACE(layout);
        Bytes r;
        r.b.resize(layout == 1 ? 64 : 128);
        std::memcpy(r.b.data(), "BOX", 3);
        if (layout == 1) r.u16(3).u16(1);
        else r.i32(3).i32(1);
        r.vec(1, 2, 3).vec(0, 0, 0);
        if (layout == 1) r.u16(88).u16(0);
        else r.i32(88).i32(0);
        if (layout == 1) {
            r.vec(0, 0, 0).vec(2, 4, 0);  // bounds; z equal: every vertex at that bound
            r.u16(0).u16(0).u16(7).f32(0).f32(0);
            r.u16(65535).u16(0).u16(9).f32(1).f32(0);
            r.u16(0).u16(65535).u16(65535).f32(0).f32(1);
        } else {
            r.vec(0, 0, 0).f32(0).f32(0).vec(2, 0, 0).f32(1).f32(0).vec(0, 4, 0).f32(0).f32(1);
        }
        for (int i = 0; i < 3; i++) r.vec(0, 1, 0).i32(int32_t(0xff0000ffu));  // kind 88: normal, colour
        if (layout == 1) r.u16(0).u16(1).u16(2).u16(17);
        else r.i32(0).i32(1).i32(2).i32(17);
        MeshObject* object = newMeshObject();
        startObjectDecodeJob(scene.get(), 3, object, layout, recordBlock(r.b), 0);
        waitAndResetSceneWorkState(scene.get());
        EXPECT_STREQ(object->name, "BOX");
        EXPECT_EQ(object->kind, 88);
        ASSERT_EQ(object->vertexCount, 3);
        ASSERT_EQ(object->faceCount, 1);
        EXPECT_FLOAT_EQ(object->vertices[1].pos.x, 2.0f);
        EXPECT_FLOAT_EQ(object->vertices[2].pos.y, 4.0f);
        EXPECT_FLOAT_EQ(object->vertices[2].pos.z, 0.0f);
        EXPECT_FLOAT_EQ(object->vertices[1].normal.y, 1.0f);  // stored, not recomputed
        EXPECT_FLOAT_EQ(object->vertices[1].colour[0], 1.0f);
        EXPECT_FLOAT_EQ(object->vertices[1].colour[1], 0.0f);
        EXPECT_FLOAT_EQ(object->vertices[1].colour[3], 1.0f);
        EXPECT_EQ(object->faces[0].texture, 17);
        EXPECT_EQ(object->drawFlags, 2);
        EXPECT_FLOAT_EQ(object->position.z, 3.0f);
        deleteMeshObject(object);
    }
}

TEST_F(ObjectDecodeTest, MergeLoadsOffsetOrClearTheTextureNumbers)
{
    // A full-precision record of one face with texture 17 (layout 0), decoded
    // in the scene's merge states; layout 22 is never offset.
    Bytes r;
    r.b.resize(128);
    r.i32(3).i32(1).vec(0, 0, 0).vec(0, 0, 0).i32(0).i32(0);
    r.vec(0, 0, 0).f32(0).f32(0).vec(1, 0, 0).f32(0).f32(0).vec(0, 1, 0).f32(0).f32(0);
    r.i32(0).i32(1).i32(2).i32(17);
    struct Case {
        uint8_t merge, keep;
        int32_t offset;
        uint32_t flags;
        int want;
    };
    const Case cases[] = {
        {0, 0, 10, 0, 17},         // no merge load: as stored
        {1, 0, 10, 0, 27},         // offset added
        {1, 0, 440, 0, 0},         // past the table: 0
        {1, 0, -20, 0, 0},         // below it: 0
        {1, 1, 10, 0, 0},          // keep-textures: 0
        {1, 1, 10, 0x100000, 17},  // unless flag 0x100000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        scene->package.mergeLoad = c.merge;
        scene->package.keepTextures = c.keep;
        scene->package.mergeTextureOffset = c.offset;
        MeshObject* object = newMeshObject();
        startObjectDecodeJob(scene.get(), 0, object, kDecodeAddedFull, recordBlock(r.b), c.flags);
        MeshObject* lod = newMeshObject();
        startObjectDecodeJob(scene.get(), 1, lod, kDecodeLodMesh, recordBlock(lodRecord(4, false)), c.flags);
        waitAndResetSceneWorkState(scene.get());
        ASSERT_EQ(object->faceCount, 1);
        EXPECT_EQ(object->faces[0].texture, c.want);
        EXPECT_EQ(lod->faces[1].texture, 12);
        deleteMeshObject(object);
        deleteMeshObject(lod);
    }
    scene->package.mergeLoad = 0;
    scene->package.keepTextures = 0;
    scene->package.mergeTextureOffset = 0;
}

TEST_F(ObjectDecodeTest, FacesWithoutVerticesAreReadAndDropped)
{
    // A layout 22 record of 0 vertices and 3 faces, then a quantised added
    // record of 0 vertices and 2 faces: every face names no vertex.
    Bytes lod;
    lod.i32(0).i32(3).u8(0);
    for (int f = 0; f < 3; f++) lod.i32(0).i32(1).i32(2).i32(5).u8(1);
    Bytes added;
    added.b.resize(64);
    added.u16(0).u16(2).vec(0, 0, 0).vec(0, 0, 0).u16(1).u16(0);
    added.vec(0, 0, 0).vec(1, 1, 1);  // bounds
    for (int f = 0; f < 2; f++) added.u16(0).u16(1).u16(2).u16(4);
    MeshObject* a = newMeshObject();
    MeshObject* b = newMeshObject();
    startObjectDecodeJob(scene.get(), 0, a, kDecodeLodMesh, recordBlock(lod.b), 0);
    startObjectDecodeJob(scene.get(), 1, b, kDecodeAddedQuantised, recordBlock(added.b), 0);
    waitObjectDecodeJobs(scene.get());
    for (MeshObject* o : {a, b}) {
        EXPECT_EQ(o->vertexCount, 0);
        EXPECT_EQ(o->faceCount, 0);
        deleteMeshObject(o);
    }
}

TEST_F(ObjectDecodeTest, OverrunEmptiesTheObject)
{
    // The record's counts promise more than the block holds.
    std::vector<uint8_t> record = lodRecord(6, false);
    record.resize(record.size() - 10);
    MeshObject* object = newMeshObject();
    startObjectDecodeJob(scene.get(), 0, object, kDecodeLodMesh, recordBlock(record), 0);
    // A block whose stored bytes were cut, and a null block.
    MeshObject* cut = newMeshObject();
    startObjectDecodeJob(scene.get(), 1, cut, kDecodeLodMesh, recordBlock(lodRecord(6, false), 5), 0);
    MeshObject* none = newMeshObject();
    startObjectDecodeJob(scene.get(), 2, none, kDecodeAddedQuantised, nullptr, 0);
    waitAndResetSceneWorkState(scene.get());
    for (MeshObject* o : {object, cut, none}) {
        EXPECT_EQ(o->vertexCount, 0);
        EXPECT_EQ(o->faceCount, 0);
        EXPECT_EQ(o->vertices, nullptr);
        deleteMeshObject(o);
    }
}

// A record's mesh, field by field (what a decode job writes).
std::string meshBits(const MeshObject* o)
{
    std::string bits = std::to_string(o->vertexCount) + "/" + std::to_string(o->faceCount) + ":";
    auto add = [&](const void* p, size_t n) { bits.append(static_cast<const char*>(p), n); };
    for (int i = 0; i < o->vertexCount; i++) {
        const MeshVertex& v = o->vertices[i];
        add(&v.pos, sizeof v.pos);
        add(&v.uv, sizeof v.uv);
        add(&v.normal, sizeof v.normal);
    }
    for (int f = 0; f < o->faceCount; f++) {
        const MeshFace& face = o->faces[f];
        add(face.v, sizeof face.v);
        add(&face.texture, sizeof face.texture);
        add(&face.texture2, sizeof face.texture2);
        add(&face.ref, sizeof face.ref);
    }
    return bits;
}

// Records that a job inflates with zlib into its thread's buffer and records
// it hands to blockCodecDecode (a stream that gives more than the raw size,
// fails its check, is cut or corrupt, or a record too large for the buffer)
// decode to the mesh that blockCodecDecode's bytes give.
TEST_F(ObjectDecodeTest, RecordsInflatedInTheWorkersBufferDecodeAsThroughTheBlockCodec)
{
    struct Case {
        const char* name;
        int vertices;     // of the LOD record
        int rawCut;       // raw bytes left out of the stream (the declared size keeps them)
        int rawDelta;     // added to the declared raw size
        int cutStored;    // stored bytes taken off the end
        int flipFromEnd;  // 1 + the stored byte, counted from the end, whose bits are flipped (0: none)
        bool buffered;    // inflated into the thread's buffer
    };
    const Case cases[] = {
        {"as written", 40, 0, 0, 0, 0, true},
        {"a small record", 3, 0, 0, 0, 0, true},
        {"a record whose check sums several runs", 500, 0, 0, 0, 0, true},
        // The last faces are read from the zeros after the stream's end.
        {"declared longer than the stream", 40, 105, 0, 0, 0, true},
        {"declared shorter than the stream", 40, 0, -50, 0, 0, false},
        {"check bytes changed", 40, 0, 0, 0, 1, false},
        {"a middle byte changed", 40, 0, 0, 0, 60, false},
        {"stream cut", 40, 0, 0, 12, 0, false},
        {"larger than the thread's buffer takes", 4000, 0, 0, 0, 0, false},
    };
    for (int workers : {0, 2}) {
        setObjectDecodeWorkers(workers);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
            const std::vector<uint8_t> raw = lodRecord(c.vertices, true, 3);
            CompressedBlock* z = compressedBlockFromZlib(raw.data(), uint32_t(raw.size() - size_t(c.rawCut)));
            ASSERT_NE(z, nullptr);
            // As the reader holds a record: the zlib header, then the stored bytes.
            const uint32_t stored = z->storedSize - uint32_t(c.cutStored);
            auto* block = static_cast<CompressedBlock*>(std::calloc(1, sizeof(CompressedBlock)));
            block->data = static_cast<uint8_t*>(std::malloc(stored + 2));
            block->data[0] = 0x78;
            block->data[1] = 0xDA;
            std::memcpy(block->data + 2, z->data, stored);
            if (c.flipFromEnd) block->data[2 + stored - c.flipFromEnd] ^= 0x5a;
            block->storedSize = stored;
            block->rawSize = uint32_t(int(raw.size()) + c.rawDelta);
            compressedBlockFree(z);

            BlockReader reference;
            blockReaderInit(&reference);
            reference.data = blockCodecDecode(block, nullptr);
            reference.size = int32_t(block->rawSize);
            PackageItems in = PackageItems::ofBlock(&reference);
            MeshObject* expected = newMeshObject();
            readLodMeshRecord(in, expected);
            finishDecodedObject(expected);
            freeDataBlock(&reference);

            const int64_t before = objectDecodeBufferedInflates();
            MeshObject* object = newMeshObject();
            startObjectDecodeJob(scene.get(), 0, object, kDecodeLodMesh, block, 0);
            waitObjectDecodeJobs(scene.get());
            EXPECT_EQ(objectDecodeBufferedInflates() - before, c.buffered ? 1 : 0);
            EXPECT_EQ(meshBits(object), meshBits(expected));
            if (c.rawDelta >= 0 && c.cutStored == 0 && c.flipFromEnd <= 1) {
                ASSERT_EQ(object->vertexCount, c.vertices);  // the whole record
                // Face 3 names vertex 999: dropped when the record has no such vertex.
                const bool dropped = c.vertices - 2 > 3 && c.vertices <= 999;
                ASSERT_EQ(object->faceCount, c.vertices - 2 - (dropped ? 1 : 0));
            }
            if (c.rawCut) {
                EXPECT_EQ(object->faces[object->faceCount - 1].texture, 0);  // read from the zeros
            }
            deleteMeshObject(object);
            deleteMeshObject(expected);
        }
    }
}

TEST_F(ObjectDecodeTest, BatchLargerThanTheBusyTable)
{
    setObjectDecodeWorkers(4);
    const int jobs = kSceneVisitMarks + 100;
    std::vector<uint8_t> record = lodRecord(4, false);
    std::vector<MeshObject*> objects(jobs);
    for (int n = 0; n < jobs; n++) {
        objects[n] = newMeshObject();
        startObjectDecodeJob(scene.get(), 0, objects[n], kDecodeLodMesh, recordBlock(record), 0);
    }
    // The full counter waited and reset once: the last jobs are numbered from 0.
    EXPECT_EQ(scene->workCounter.load(), 100);
    waitAndResetSceneWorkState(scene.get());
    EXPECT_EQ(scene->workCounter.load(), 0);
    EXPECT_FALSE(sceneHasMarks(scene.get()));
    for (MeshObject* o : objects) {
        ASSERT_EQ(o->faceCount, 2);
        deleteMeshObject(o);
    }
    // The next job gets number 0 again.
    MeshObject* next = newMeshObject();
    startObjectDecodeJob(scene.get(), 0, next, kDecodeLodMesh, recordBlock(record), 0);
    EXPECT_EQ(scene->workCounter.load(), 1);
    waitAndResetSceneWorkState(scene.get());
    deleteMeshObject(next);
}

// Waits (far longer than any machine needs) until the condition holds.
template <class Condition>
bool eventually(Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Announced jobs wake the sleeping workers before any job is published; with
// no job coming they go back to sleep, and the next job is decoded as usual.
TEST_F(ObjectDecodeTest, AnnouncedJobsWakeTheSleepingWorkersAheadOfTheFirstJob)
{
    setObjectDecodeWorkers(4);
    std::vector<uint8_t> record = lodRecord(4, false);
    MeshObject* first = newMeshObject();
    startObjectDecodeJob(scene.get(), 0, first, kDecodeLodMesh, recordBlock(record), 0);
    waitObjectDecodeJobs(scene.get());
    EXPECT_EQ(first->faceCount, 2);
    ASSERT_TRUE(eventually([] { return objectDecodeWorkersAsleep() == 4; }));
    const int64_t wakes = objectDecodeWorkerWakes();
    announceObjectDecodeJobs();
    EXPECT_TRUE(eventually([&] { return objectDecodeWorkerWakes() >= wakes + 4; }));
    EXPECT_TRUE(eventually([] { return objectDecodeWorkersAsleep() == 4; }));
    EXPECT_EQ(scene->workCounter.load(), 0);  // the announcement started no job
    MeshObject* next = newMeshObject();
    startObjectDecodeJob(scene.get(), 0, next, kDecodeLodMesh, recordBlock(record), 0);
    waitObjectDecodeJobs(scene.get());
    EXPECT_EQ(next->faceCount, 2);
    deleteMeshObject(first);
    deleteMeshObject(next);
}

TEST_F(ObjectDecodeTest, EveryWorkerCountGivesTheSameScene)
{
    std::string reference;
    for (int workers : {0, 1, 2, 8, 96}) {
        setObjectDecodeWorkers(workers);
        EXPECT_EQ(objectDecodeWorkers(), std::min(workers, 32));
        for (const char* kind : {"objects", "added_full_threaded", "added_quantised_2_threaded"}) {
            LoadedScenePtr s = makeLoadedScene();
            loadFixture(s.get(), kind);
            std::string dump = dumpOf(s.get());
            EXPECT_NE(dump.find("added objects 6"), std::string::npos) << kind;
            if (std::string(kind) == "objects") {
                if (reference.empty()) reference = dump;
                EXPECT_EQ(dump, reference) << workers << " workers";
            }
        }
    }
}

}  // namespace

// Every fixture of the package writer loads to the same dump whether one,
// four or thirty-two workers decode its objects and run its pools.
TEST_F(ObjectDecodeTest, EveryFixtureLoadsAlikeWithOneFourAndThirtyTwoWorkers)
{
    std::vector<std::string> kinds;
    for (const auto& entry : std::filesystem::directory_iterator(fixtureDir()))
        if (isWrittenFixture(entry.path().filename().string())) kinds.push_back(entry.path().stem().string());
    std::sort(kinds.begin(), kinds.end());
    ASSERT_GE(kinds.size(), 50u);
    // The process-wide shadow settings a load writes, as they were before any
    // fixture, so that each load starts from the same values.
    const Vector3 shadowMulti = shadowDepthMulti;
    const float shadowScale = shadowMapScaleSetting;
    const int32_t shadowInteger = shadowMapIntegerSetting;
    std::vector<std::string> reference(kinds.size());
    int withObjects = 0;
    for (int workers : {1, 4, 32}) {
        setObjectDecodeWorkers(workers);
        setPackagePoolProcessorCount(workers);
        // One scene takes the fixtures in turn (a scene is costly to make),
        // emptied after each as the end of a scene's life empties it.
        LoadedScenePtr s = makeLoadedScene();
        for (size_t k = 0; k < kinds.size(); k++) {
            resetProcessValues();
            shadowDepthMulti = shadowMulti;
            shadowMapScaleSetting = shadowScale;
            shadowMapIntegerSetting = shadowInteger;
            loadFixture(s.get(), kinds[k]);
            std::string dump = dumpOf(s.get());
            if (workers == 1) withObjects += s->addedCount > 0;
            LoadedSceneDeleter::empty(s.get());
            if (workers == 1) {
                reference[k] = dump;
            } else {
                EXPECT_EQ(dump, reference[k]) << kinds[k] << " with " << workers << " workers";
            }
        }
    }
    EXPECT_GE(withObjects, 5);  // the threaded paths were taken
    setPackagePoolProcessorCount(0);
}

// The added-object records a release frees are kept for the next load; a
// record taken again reads as a new one, whatever its last owner wrote.
TEST_F(ObjectDecodeTest, AReleasedAddedRecordLoadsAgainAsNew)
{
    setObjectDecodeWorkers(4);
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "added_full_threaded");
    ASSERT_GT(s->addedCount, 0);
    const std::string first = dumpOf(s.get());
    struct Fields {
        int32_t options, drawFlags, currentContainer;
        float radius, daylightFactor, matrixCell;
        uint8_t modified;
        int32_t lightLink;
    };
    std::vector<Fields> loaded;
    std::vector<const MeshObject*> records;
    for (int n = 0; n < s->addedCount; n++) {
        MeshObject* o = s->addedObjects[n];
        ASSERT_NE(o, nullptr);
        loaded.push_back({o->options, int32_t(o->drawFlags), int32_t(o->currentContainer), o->radius, o->daylightFactor,
                          o->worldMatrix.m[3], uint8_t(o->modified), int32_t(o->lightLinks[3])});
        records.push_back(o);
        // What a scene's script and passes may leave in a record.
        std::strcpy(o->name, "SCRIBBLED");
        o->options = 0x7777;
        o->drawFlags = 0x55;
        o->currentContainer = 12;
        o->radius = 1234.0f;
        o->daylightFactor = 3.0f;
        o->modified = 0;
        o->lightLinks[3] = 9;
        o->worldMatrix.m[3] = 42.0f;
    }
    LoadedSceneDeleter::empty(s.get());
    loadFixture(s.get(), "added_full_threaded");
    EXPECT_EQ(dumpOf(s.get()), first);
    ASSERT_EQ(size_t(s->addedCount), loaded.size());
    int reused = 0;
    for (int n = 0; n < s->addedCount; n++) {
        const MeshObject* o = s->addedObjects[n];
        reused += std::find(records.begin(), records.end(), o) != records.end();
        EXPECT_STRNE(o->name, "SCRIBBLED");
        EXPECT_EQ(o->options, loaded[n].options);
        EXPECT_EQ(int32_t(o->drawFlags), loaded[n].drawFlags);
        EXPECT_EQ(int32_t(o->currentContainer), loaded[n].currentContainer);
        EXPECT_EQ(o->radius, loaded[n].radius);
        EXPECT_EQ(o->daylightFactor, loaded[n].daylightFactor);
        EXPECT_EQ(uint8_t(o->modified), loaded[n].modified);
        EXPECT_EQ(int32_t(o->lightLinks[3]), loaded[n].lightLink);
        EXPECT_EQ(o->worldMatrix.m[3], loaded[n].matrixCell);
    }
    EXPECT_GT(reused, 0);  // the second load took the released records
}

namespace {

// A scene for the recalculation: two rooms, twenty lights, and 300 added
// boxes of every size, some of draw class 2, some holding a derived mesh,
// with duplicates whose source comes before them, after them, and after
// them through another duplicate. Every record starts with bounds that the
// refresh changes, so a duplicate shows which of its source's values it took.
void buildRecalculationScene(SceneContext* scene)
{
    for (int w = 0; w < 2; w++) {
        MeshObject* room = newMeshObject();
        buildBoxMesh(room, 200, 200, 200);
        room->position = {w * 400.0f, 0, 0};
        scene->worldObjects[scene->worldCount++] = room;
    }
    for (int l = 0; l < 20; l++) scene->lights[scene->lightCount++].position = {l * 37.0f - 100.0f, float(l % 3), 5};
    for (int n = 0; n < 300; n++) {
        MeshObject* o = newMeshObject();
        const float side = 1.0f + float(n % 70);
        buildBoxMesh(o, side, side * 0.5f, side * 2.0f);
        o->position = {float(n * 3 % 700) - 150.0f, float(n % 11), float(n % 5) - 2.0f};
        o->rotation = {0, float(n % 4) * 30.0f, 0};
        o->drawFlags = n % 7 == 0 ? 2 : 1;
        o->lights[0].shadow = n % 3;
        o->radius = 1000.0f + float(n);
        o->cullRadius = 2000.0f + float(n);
        o->boundsCentre = {float(n), -float(n), 1};
        if (n % 50 == 3) o->derived = newMeshObject();
        scene->addedObjects[scene->addedCount++] = o;
        scene->addedVertexBuffers[n] = reinterpret_cast<VertexBuffer*>(uintptr_t(16 * (n + 1)));
        scene->addedMorphBuffers[n] = reinterpret_cast<VertexBuffer*>(uintptr_t(32 * (n + 1)));
        scene->addedDrawModes[n] = n % 5;
    }
    const int duplicates[][2] = {{10, 250}, {260, 5}, {20, 21}, {21, 290}, {299, 0}, {40, 40}, {41, 5000}};
    for (const auto& d : duplicates) scene->addedObjects[d[0]]->sourceIndex = d[1];
}

// What the recalculation leaves in an added object, bit for bit.
std::string recalculatedBits(const SceneContext* scene, int n)
{
    const MeshObject* o = scene->addedObjects[n];
    std::string bits;
    auto add = [&](const void* p, size_t size) { bits.append(static_cast<const char*>(p), size); };
    add(&o->radius, sizeof o->radius);
    add(&o->cullRadius, sizeof o->cullRadius);
    add(&o->boundsCentre, sizeof o->boundsCentre);
    add(&o->boundsMin, sizeof o->boundsMin);
    add(&o->boundsMax, sizeof o->boundsMax);
    add(o->worldBox, sizeof o->worldBox);
    add(o->lightLinks, sizeof o->lightLinks);
    add(o->lightLinks2, sizeof o->lightLinks2);
    add(&o->containerIndex, sizeof o->containerIndex);
    add(&o->drawFlags, sizeof o->drawFlags);
    add(&o->lights[0].shadow, sizeof o->lights[0].shadow);
    const bool derived = o->derived != nullptr;
    add(&derived, sizeof derived);
    for (int i = 0; i < o->vertexCount; i++) {
        add(&o->vertices[i].world, sizeof(Vector3));
        add(&o->vertices[i].worldNormal, sizeof(Vector3));
    }
    for (int f = 0; f < o->faceCount; f++) add(&o->faces[f].worldNormal, sizeof(Vector3));
    add(&scene->addedVertexBuffers[n], sizeof(void*));
    add(&scene->addedMorphBuffers[n], sizeof(void*));
    add(&scene->addedDrawModes[n], sizeof scene->addedDrawModes[n]);
    return bits;
}

void releaseRecalculationScene(SceneContext* scene)
{
    for (int n = 0; n < kSceneAddedObjects; n++) {
        scene->addedVertexBuffers[n] = nullptr;  // markers, not buffers
        scene->addedMorphBuffers[n] = nullptr;
    }
    releasePackageMeshes(scene);
}

}  // namespace

// The recalculation hands its per-object steps to the decode workers: every
// object comes out as the walk in table order on one thread leaves it,
// duplicates and the marker rule included, at every worker count.
TEST_F(ObjectDecodeTest, TheRecalculationOnTheWorkersLeavesTheObjectsAsInTableOrder)
{
    setObjectRangeRunner(nullptr);
    LoadedScenePtr alone = makeLoadedScene();
    buildRecalculationScene(alone.get());
    recalculateObjects(alone.get(), -1);
    // The duplicates as the walk in table order leaves them: a source further
    // down the table was not refreshed yet (10 takes 250's old bounds; 21
    // takes 290's; 20 takes those 21 had before it followed 290), one further
    // up was (260 and 299).
    struct Copied {
        int n, source;
        float radius, cullRadius, centreX;
    };
    const MeshObject* const* objects = alone->addedObjects;
    const Copied copied[] = {
        {10, 250, 1250.0f, 2250.0f, 250.0f},
        {21, 290, 1290.0f, 2290.0f, 290.0f},
        {20, 21, 1021.0f, 2021.0f, 21.0f},
        {260, 5, objects[5]->radius, objects[5]->cullRadius, objects[5]->boundsCentre.x},
        {299, 0, objects[0]->radius, objects[0]->cullRadius, objects[0]->boundsCentre.x},
    };
    for (const Copied& c : copied) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(objects[c.n]->radius, c.radius);
        EXPECT_EQ(objects[c.n]->cullRadius, c.cullRadius);
        EXPECT_EQ(objects[c.n]->boundsCentre.x, c.centreX);
        // The draw class and buffer the source had when the walk reached the
        // duplicate: the ones it was built with (21 followed 290 only after 20).
        EXPECT_EQ(objects[c.n]->drawFlags, c.source % 7 == 0 ? 2 : 1);
        EXPECT_EQ(alone->addedVertexBuffers[c.n], reinterpret_cast<VertexBuffer*>(uintptr_t(16 * (c.source + 1))));
    }
    EXPECT_LT(objects[5]->radius, 100.0f);  // refreshed
    EXPECT_EQ(objects[3]->derived, nullptr);
    EXPECT_EQ(objects[0]->lightLinks2[0], kNoFixedLight);  // class 2 and large objects: the marker
    for (int workers : {0, 1, 4, 32}) {
        SCOPED_TRACE(workers);
        setObjectDecodeWorkers(workers);
        setObjectRangeRunner(runObjectRanges);
        LoadedScenePtr shared = makeLoadedScene();
        buildRecalculationScene(shared.get());
        recalculateObjects(shared.get(), -1);
        setObjectRangeRunner(nullptr);
        for (int n = 0; n < alone->addedCount; n++)
            ASSERT_EQ(recalculatedBits(shared.get(), n), recalculatedBits(alone.get(), n)) << "added object " << n;
        releaseRecalculationScene(shared.get());
    }
    releaseRecalculationScene(alone.get());
}

// The range runner covers every index once, in ranges, whatever the worker count.
TEST_F(ObjectDecodeTest, ObjectRangesCoverEveryIndexOnce)
{
    for (int workers : {0, 1, 4, 32}) {
        for (int count : {1, 63, 64, 65, 1000, 4097}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << count << " objects");
            setObjectDecodeWorkers(workers);
            std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
            struct Context {
                std::vector<std::atomic<int>>* seen;
            } context{&seen};
            runObjectRanges(
                count,
                [](void* c, int first, int last) {
                    auto* seen = static_cast<Context*>(c)->seen;
                    for (int n = first; n < last; n++) (*seen)[size_t(n)].fetch_add(1);
                },
                &context);
            for (int n = 0; n < count; n++) ASSERT_EQ(seen[size_t(n)].load(), 1) << n;
        }
    }
}

// The record storage keeps every record's bytes apart (small ones packed in
// shared chunks, large ones on their own) until the jobs are waited for,
// and then serves the next load from the same chunks.
TEST_F(ObjectDecodeTest, RecordStorageKeepsEveryRecordApartUntilTheWait)
{
    waitObjectDecodeJobs(scene.get());
    std::vector<size_t> sizes;
    for (int k = 0; k < 3000; k++) sizes.push_back(size_t(1 + (k * 37) % 400));
    for (size_t large : {size_t(65537), size_t(300000), size_t(1) << 20}) sizes.push_back(large);
    std::vector<uint8_t*> records;
    for (size_t k = 0; k < sizes.size(); k++) {
        uint8_t* at = objectRecordStorage(sizes[k]);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % 16, 0u);
        std::memset(at, int(k % 251), sizes[k]);
        records.push_back(at);
    }
    for (size_t k = 0; k < sizes.size(); k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(records[k][0], uint8_t(k % 251));
        ASSERT_EQ(records[k][sizes[k] - 1], uint8_t(k % 251));
    }
    waitObjectDecodeJobs(scene.get());
    EXPECT_EQ(objectRecordStorage(sizes[0]), records[0]);  // the first chunk again
}
