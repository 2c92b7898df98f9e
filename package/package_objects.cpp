// The world precalculation and world objects sections.
//
// Every count comes from the file: it is checked against the bytes the
// items can still deliver before anything is allocated, so a count of 2^31
// allocates nothing and ends the section. A face whose vertex index lies
// outside its mesh is consumed and dropped; face texture numbers outside the
// 448 slots become 0.
#include "package/package_objects.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "package/object_decode.h"
#include "package/package_header.h"
#include "package/package_inflate.h"
#include "package/package_nodes.h"
#include "package/package_reader.h"
#include "package/package_vegetals.h"
#include "scene/scene_context.h"
#include "scene/scene_work_state.h"
#include "scene/texture_decoding.h"
#include "scene/texture_slots.h"

namespace {

constexpr int kTextureSlots = 448;
constexpr float kQuantisedScale = 1.0f / 65535.0f;

Vector3 quantisedPosition(const Vector3& lo, const Vector3& hi, uint16_t qx, uint16_t qy, uint16_t qz)
{
    return {lo.x + (hi.x - lo.x) * (float(qx) * kQuantisedScale), lo.y + (hi.y - lo.y) * (float(qy) * kQuantisedScale),
            lo.z + (hi.z - lo.z) * (float(qz) * kQuantisedScale)};
}

int16_t faceTexture(int64_t stored) { return stored >= 0 && stored < kTextureSlots ? int16_t(stored) : 0; }

// Counts that the items can hold: both non-negative and their records not
// more than the bytes left. On failure the items are used up.
bool countsFit(PackageItems& in, int64_t vertices, int64_t faces, uint64_t vertexBytes, uint64_t faceBytes)
{
    if (in.bad() || vertices < 0 || faces < 0) {
        in.exhaust();
        return false;
    }
    uint64_t need = uint64_t(vertices) * vertexBytes + uint64_t(faces) * faceBytes;
    if (need > in.remaining()) {
        in.exhaust();
        return false;
    }
    return true;
}

// Moves faces whose indices are all inside the mesh to the front and sets
// the face count to them.
void dropBadFaces(MeshObject* object, const bool* keep)
{
    int kept = 0;
    for (int f = 0; f < object->faceCount; f++) {
        if (!keep[f]) continue;
        if (kept != f) object->faces[kept] = object->faces[f];
        kept++;
    }
    object->faceCount = kept;
}

bool indicesInside(const MeshFace& face, int vertices)
{
    for (int32_t v : face.v)
        if (v < 0 || v >= vertices) return false;
    return true;
}

int32_t precalcReference(int32_t stored, int precalcVersion)
{
    return precalcVersion == 1 && stored != 0 ? stored + 5 : stored;
}

void emptyObject(MeshObject* object)
{
    MeshObject_release(object);
    object->vertices = nullptr;
    object->faces = nullptr;
    object->vertexCount = object->faceCount = 0;
}

}  // namespace

PackageObjectForm packageObjectForm(const PackageHeader& h)
{
    if (h.objectEncoding != 0) return PackageObjectForm::Quantised;
    return h.storageGeneration != 0 ? PackageObjectForm::FullPrecision : PackageObjectForm::Raw;
}

MeshRecordSizes precalcRecordSizes(const PackageHeader& h, PackageObjectForm form)
{
    const int enc = h.objectEncoding;
    if (form != PackageObjectForm::Quantised) return {28, 32};
    uint64_t vertex = 6 + 8 + (enc == 1 ? 4 : 8);
    uint64_t face = (enc == 3 || enc == 4) ? (enc == 4 ? 12 : 6) + 9 : 6 + 2 + 8 + 2 + (enc == 1 ? 1 : 2);
    return {vertex, face};
}

MeshRecordSizes worldRecordSizes(const PackageHeader& h, PackageObjectForm form)
{
    if (form != PackageObjectForm::Quantised) return {20, 24};
    return {14, uint64_t(h.objectEncoding > 3 ? 12 : 6) + 6};
}

uint64_t meshRecordBound(const PackageHeader& h, PackageObjectForm form, MeshRecordSizes sizes)
{
    // Encodings 1 to 3 store 16-bit counts; the others 32-bit counts that no
    // table bounds.
    if (form != PackageObjectForm::Quantised || h.objectEncoding == 4) return kSectionUnbounded;
    return kMeshRecordFixedBytes + 0xffffu * (sizes.vertex + sizes.face);
}

bool readPrecalcMesh(PackageItems& in, const PackageHeader& h, PackageObjectForm form, MeshObject* object)
{
    const int enc = h.objectEncoding;
    int64_t nv, nf;
    const MeshRecordSizes sizes = precalcRecordSizes(h, form);
    const uint64_t vertexBytes = sizes.vertex, faceBytes = sizes.face;
    if (form == PackageObjectForm::Quantised && enc != 4) {
        nv = in.u16();
        nf = in.u16();
    } else {
        nv = in.i32();
        nf = in.i32();
    }
    object->position = in.vec3();
    object->rotation = in.vec3();
    Vector3 lo{}, hi{};
    if (form == PackageObjectForm::Quantised) {
        lo = in.vec3();
        hi = in.vec3();
    }
    if (!countsFit(in, nv, nf, vertexBytes, faceBytes)) {
        emptyObject(object);
        return false;
    }
    allocatePackageMesh(object, nv, nf);
    for (int i = 0; i < nv; i++) {
        MeshVertex& v = object->vertices[i];
        if (form == PackageObjectForm::Quantised) {
            uint16_t qx = in.u16(), qy = in.u16(), qz = in.u16();
            v.pos = quantisedPosition(lo, hi, qx, qy, qz);
            v.uv.x = in.f32();
            v.uv.y = in.f32();
            if (enc == 1) {
                v.uv2.x = float(in.u16()) * kQuantisedScale;
                v.uv2.y = float(in.u16()) * kQuantisedScale;
            } else {
                v.uv2.x = in.f32();
                v.uv2.y = in.f32();
            }
        } else {
            v.pos = in.vec3();
            v.uv.x = in.f32();
            v.uv.y = in.f32();
            v.uv2.x = in.f32();
            v.uv2.y = in.f32();
        }
    }
    const int version = h.precalcVersion;
    if (form == PackageObjectForm::Quantised && (enc == 3 || enc == 4)) {
        for (int f = 0; f < nf; f++)
            for (int32_t& index : object->faces[f].v) index = enc == 4 ? in.i32() : in.u16();
        for (int f = 0; f < nf; f++) {
            uint32_t word = in.u24();
            MeshFace& face = object->faces[f];
            face.texture = faceTexture(word & 0x7ff);
            face.tag = int32_t((word >> 11) & 7);
            face.ref = uint8_t((word >> 14) & 3);
            face.extra = uint8_t((word >> 16) & 15);
        }
        for (int f = 0; f < nf; f++) object->faces[f].group = int32_t(in.u24());
        for (int f = 0; f < nf; f++) object->faces[f].aux = int32_t(in.u24());
    } else {
        for (int f = 0; f < nf; f++) {
            MeshFace& face = object->faces[f];
            if (form == PackageObjectForm::Quantised) {
                for (int32_t& index : face.v) index = in.u16();
                face.texture = faceTexture(in.u16());
                face.group = precalcReference(in.i32(), version);
                face.aux = precalcReference(in.i32(), version);
                face.ref = in.u8();
                face.extra = in.u8();
                face.tag = enc == 1 ? in.u8() : in.u16();
            } else {
                for (int32_t& index : face.v) index = in.i32();
                face.texture = faceTexture(in.i32());
                face.group = precalcReference(in.i32(), version);
                face.aux = precalcReference(in.i32(), version);
                face.ref = in.u8();
                face.extra = in.u8();
                in.skip(2);
                face.tag = in.i32();
            }
        }
    }
    bool* keep = new bool[size_t(std::max<int64_t>(nf, 1))];
    for (int f = 0; f < nf; f++) {
        object->faces[f].select = 0;
        keep[f] = indicesInside(object->faces[f], int(nv));
    }
    dropBadFaces(object, keep);
    delete[] keep;
    if (in.bad()) {
        emptyObject(object);
        return false;
    }
    return true;
}

bool readWorldObjectRecord(PackageItems& in, const PackageHeader& h, PackageObjectForm form, MeshObject* object)
{
    const bool quantised = form == PackageObjectForm::Quantised;
    const bool raw = form == PackageObjectForm::Raw;
    const int enc = h.objectEncoding;
    std::memset(object->name, 0, sizeof object->name);
    in.bytes(object->name, quantised ? 64 : 128);
    object->name[sizeof object->name - 1] = '\0';
    int64_t nv, nf;
    readRecordCounts(in, quantised && enc != 4, nv, nf);
    object->blendMode = 0;
    if (!raw && h.cameraBlockVersion >= 2) {
        int32_t blend = in.i32();
        if (blend & 0x400) {
            object->skinned = 1;
            object->blendMode = blend - 1024;
        } else {
            object->blendMode = blend;
        }
    }
    if (!raw && h.stateSwitchPresent) object->stateSwitch = in.i32();
    object->position = in.vec3();
    object->rotation = in.vec3();
    object->reflective = quantised ? in.u8() : in.i32();
    for (Vector4& plane : object->planes) {
        plane.x = in.f32();
        plane.y = in.f32();
        plane.z = in.f32();
        plane.w = in.f32();
    }
    if (!raw && h.planeParamsPresent) {
        for (int i = 0; i < 6; i++) {
            object->planeNb[i] = in.i32();
            object->planeStep[i] = in.f32();
        }
    }
    if (raw) in.skip(32);
    object->planeCount = quantised ? in.u16() : in.i32();
    object->kind = quantised ? in.u16() : in.i32();
    if (h.worldObjectsVersion > 1) object->packageExtra = quantised ? in.u16() : in.i32();
    Vector3 lo{}, hi{};
    if (quantised) {
        lo = in.vec3();
        hi = in.vec3();
    }
    const MeshRecordSizes sizes = worldRecordSizes(h, form);
    const uint64_t vertexBytes = sizes.vertex, faceBytes = sizes.face;
    if (!countsFit(in, nv, nf, vertexBytes, faceBytes)) {
        emptyObject(object);
        return false;
    }
    int kind = object->kind;
    allocatePackageMesh(object, nv, nf);
    object->kind = kind;
    for (int i = 0; i < nv; i++) {
        MeshVertex& v = object->vertices[i];
        if (quantised) {
            uint16_t qx = in.u16(), qy = in.u16(), qz = in.u16();
            v.pos = quantisedPosition(lo, hi, qx, qy, qz);
        } else {
            v.pos = in.vec3();
        }
        v.uv.x = in.f32();
        v.uv.y = in.f32();
    }
    bool* keep = new bool[size_t(std::max<int64_t>(nf, 1))];
    for (int f = 0; f < nf; f++) {
        MeshFace& face = object->faces[f];
        if (quantised) {
            for (int32_t& index : face.v) index = enc > 3 ? in.i32() : in.u16();
            face.texture = faceTexture(in.u16());
            face.ref = in.u8();
            face.extra = in.u8();
            face.tag = in.u16();
        } else {
            for (int32_t& index : face.v) index = in.i32();
            face.texture = faceTexture(in.i32());
            face.ref = in.u8();
            face.extra = in.u8();
            in.skip(2);
            int32_t tag = in.i32();
            face.tag = raw ? 0 : tag;
            if (raw && face.ref > 1) face.ref = 0;
        }
        face.select = 0;
        keep[f] = indicesInside(face, int(nv));
    }
    dropBadFaces(object, keep);
    delete[] keep;
    if (in.bad()) {
        emptyObject(object);
        return false;
    }
    return true;
}

namespace {

// Walks the records of a section in the framing the header gives: a raw
// count and one block per record, one block holding the count and all
// records, or raw records. each(items, index) reads one record.
template <class Each>
int64_t forEachRecord(PackageSource* source, BlockReader* block, const PackageHeader& h, bool* sourceEnded,
                      uint64_t recordBound, const char* section, Each each)
{
    PackageObjectForm form = packageObjectForm(h);
    PackageItems raw = PackageItems::ofSource(source);
    raw.ended = *sourceEnded;
    int64_t count = 0;
    if (form == PackageObjectForm::Raw) {
        count = raw.i32();
        for (int64_t n = 0; n < count && !raw.bad(); n++) each(raw, n);
    } else if (h.worldObjectsVersion > 2) {
        count = raw.i32();
        for (int64_t n = 0; n < count && !raw.bad(); n++) {
            loadSectionBlock(block, source, raw.remaining(), recordBound, section);
            if ((block->failed && raw.remaining() == 0) || block->refused) raw.ended = true;
            PackageItems items = PackageItems::ofBlock(block);
            if (!raw.bad()) each(items, n);
            freeDataBlock(block);
        }
    } else {
        // The count is inside the block: what the table's objects can use.
        uint64_t bound =
            recordBound == kSectionUnbounded ? kSectionUnbounded : 4 + uint64_t(kSceneWorldObjects) * recordBound;
        loadSectionBlock(block, source, raw.remaining(), bound, section);
        if ((block->failed && raw.remaining() == 0) || block->refused) raw.ended = true;
        PackageItems items = PackageItems::ofBlock(block);
        count = form == PackageObjectForm::Quantised ? int64_t(items.u16()) : int64_t(items.i32());
        for (int64_t n = 0; n < count && !items.bad(); n++) each(items, n);
        freeDataBlock(block);
    }
    if (raw.ended) *sourceEnded = true;
    return count;
}

// Added-object records that releasePackageMeshes emptied, kept for the next
// load: a load makes thousands of 3.9 KB records, and fresh ones cost a page
// fault each few records and a search of the heap (the check pass and the
// load that follows it each made and freed a whole set). A record taken from
// here is constructed exactly as newMeshObject makes one.
constexpr size_t kSpareAddedRecords = 4096;
std::mutex spareRecordsLock;
std::vector<MeshObject*>& spareAddedRecords()
{
    static std::vector<MeshObject*>* records = new std::vector<MeshObject*>;  // outlives the last release
    return *records;
}

MeshObject* newAddedObjectRecord()
{
    MeshObject* object = nullptr;
    {
        std::lock_guard<std::mutex> hold(spareRecordsLock);
        std::vector<MeshObject*>& spare = spareAddedRecords();
        if (!spare.empty()) {
            object = spare.back();
            spare.pop_back();
        }
    }
    if (!object) return newMeshObject();
    object->name[0] = 0;
    return MeshObject_construct(object);
}

// Records for the decode jobs of one section, which construct them: spare
// ones taken a run at a time (one lock per run, not per object), then new
// unconstructed ones. What is left goes back to the spare list.
class AddedRecordSupply {
public:
    ~AddedRecordSupply()
    {
        if (taken_.empty()) return;
        std::lock_guard<std::mutex> hold(spareRecordsLock);
        std::vector<MeshObject*>& spare = spareAddedRecords();
        while (!taken_.empty() && spare.size() < kSpareAddedRecords) {
            spare.push_back(taken_.back());
            taken_.pop_back();
        }
        for (MeshObject* left : taken_) delete left;
    }
    // An unconstructed record; null when memory runs out.
    MeshObject* take()
    {
        if (taken_.empty() && !spareLeft_) return new (std::nothrow) MeshObject;
        if (taken_.empty()) refill();
        if (taken_.empty()) return new (std::nothrow) MeshObject;
        MeshObject* object = taken_.back();
        taken_.pop_back();
        return object;
    }

private:
    static constexpr size_t kRun = 256;
    void refill()
    {
        std::lock_guard<std::mutex> hold(spareRecordsLock);
        std::vector<MeshObject*>& spare = spareAddedRecords();
        const size_t n = std::min(kRun, spare.size());
        taken_.assign(spare.end() - long(n), spare.end());
        spare.resize(spare.size() - n);
        spareLeft_ = !spare.empty();
    }
    std::vector<MeshObject*> taken_;
    bool spareLeft_ = true;
};

// Frees what the record holds, as deleteMeshObject does, and keeps the record
// itself while there is room.
void retireAddedObjectRecord(MeshObject* object)
{
    MeshObject_release(object);
    MeshObject_destruct(object);  // the free hook, then the prop body
    {
        std::lock_guard<std::mutex> hold(spareRecordsLock);
        std::vector<MeshObject*>& spare = spareAddedRecords();
        if (spare.size() < kSpareAddedRecords) {
            spare.push_back(object);
            return;
        }
    }
    delete object;
}

// Per added object of the threaded section, set by its decode job: 1 when
// the object has a property text. The texture-flag pass after the jobs
// visits only those (an object without text sets no flag).
uint8_t threadedTextMarks[kSceneAddedObjects];

void replaceMesh(MeshObject*& slot, MeshObject* object)
{
    if (slot && slot != object) deleteMeshObject(slot);
    slot = object;
}

}  // namespace

int64_t readWorldPrecalcSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                                bool* sourceEnded)
{
    if (h.precalcVersion == 0) return -1;
    PackageObjectForm form = packageObjectForm(h);
    bool copies = scene->package.reliefMapsEnabled != 0;
    int kept = 0;
    const uint64_t bound = meshRecordBound(h, form, precalcRecordSizes(h, form));
    const bool checking = packageLoadChecks();
    int64_t count =
        forEachRecord(source, block, h, sourceEnded, bound, "world precalculation", [&](PackageItems& in, int64_t n) {
            MeshObject* mesh = newMeshObject();
            bool ok = readPrecalcMesh(in, h, form, mesh);
            // The check needs no lighting mesh: nothing it checks uses one.
            if (!ok || form == PackageObjectForm::Raw || n >= kSceneWorldObjects || checking) {
                // Raw meshes are read and discarded; meshes past the table are dropped.
                deleteMeshObject(mesh);
                if (ok && n < kSceneWorldObjects) kept = int(n) + 1;
                return;
            }
            refreshFaceVertexPointers(mesh);
            computeVertexNormals(mesh, -1);
            replaceMesh(scene->worldWorkMeshes[n], mesh);
            if (copies) {
                for (int i = 0; i < mesh->vertexCount; i++)
                    for (float& c : mesh->vertices[i].colour) c = 1.0f;
                replaceMesh(scene->precalcCopies[n], MeshObject_duplicate(mesh));
            }
            kept = int(n) + 1;
        });
    scene->worldCount = int32_t(std::clamp<int64_t>(count, 0, kSceneWorldObjects));
    (void)kept;
    return count;
}

int64_t readWorldObjectsSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                                bool* sourceEnded)
{
    if (h.worldObjectsVersion == 0) return -1;
    PackageObjectForm form = packageObjectForm(h);
    scene->worldCount = 0;
    const uint64_t bound = meshRecordBound(h, form, worldRecordSizes(h, form));
    return forEachRecord(source, block, h, sourceEnded, bound, "world objects", [&](PackageItems& in, int64_t n) {
        MeshObject* object = newMeshObject();
        readWorldObjectRecord(in, h, form, object);
        if (n >= kSceneWorldObjects) {
            deleteMeshObject(object);
            return;
        }
        refreshFaceVertexPointers(object);
        // The check keeps the objects for their vertex counts (the bounds of
        // the morph-key and bone-weight blocks), without the derived data.
        if (form != PackageObjectForm::Raw && !packageLoadChecks()) {
            computeVertexNormals(object, -1);
            object->radius = getObjectRadius(object);
        }
        if (form == PackageObjectForm::Quantised && h.precalcVersion != 0 && std::strstr(object->name, "UNDERWATER")) {
            if (MeshObject* mesh = scene->worldWorkMeshes[n])
                for (int f = 0; f < mesh->faceCount; f++)
                    if (mesh->faces[f].group == 0) mesh->faces[f].group = 1;
        }
        replaceMesh(scene->worldObjects[n], object);
        scene->worldCount = int32_t(n) + 1;
    });
}

int64_t readAddedObjectsSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                                uint32_t flags, bool* sourceEnded)
{
    if (h.addedObjectsVersion < 1) return -1;
    SceneTextureTables& tables = scene->textureTables;
    std::memset(tables.textureNameFlags, 0, sizeof tables.textureNameFlags);
    std::memset(tables.bumpNameFlags, 0, sizeof tables.bumpNameFlags);
    PackageObjectForm form = packageObjectForm(h);
    const bool quantised = form == PackageObjectForm::Quantised;
    const int layout = form == PackageObjectForm::Raw ? kDecodeAddedRaw
                       : quantised                    ? kDecodeAddedQuantised
                                                      : kDecodeAddedFull;
    if (quantised) scene->addedCount = 0;
    int first = std::clamp(scene->addedCount, 0, kSceneAddedObjects);
    scene->addedCount = first;
    PackageItems raw = PackageItems::ofSource(source);
    raw.ended = *sourceEnded;

    // Appends the next object; null (and the record dropped) past the table.
    auto append = [&]() -> MeshObject* {
        if (scene->addedCount >= kSceneAddedObjects) return nullptr;
        MeshObject* object = newAddedObjectRecord();
        object->packageExtra = 0;
        object->lights[0].state = -1.0f;
        replaceMesh(scene->addedObjects[scene->addedCount], object);
        scene->addedCount++;
        return object;
    };
    // The next record read into an appended object; past the table it is read
    // into a scratch object and dropped (null).
    auto readNext = [&](PackageItems& in) -> MeshObject* {
        int number = scene->addedCount;
        MeshObject* object = append();
        MeshObject scratch;
        MeshObject* target = object ? object : MeshObject_construct(&scratch);
        readAddedObjectRecord(in, h, layout, false, scene, object ? number : -1, target);
        if (!object) {
            MeshObject_release(&scratch);
            MeshObject_destruct(&scratch);
        }
        return object;
    };
    auto parseFlags = [&](MeshObject* object) {
        if (!(flags & kLoadStopAfterExtra)) parseObjectTextureFlags(scene, object);
    };

    int64_t count = 0;
    if (layout != kDecodeAddedRaw && h.addedObjectsVersion > 1) {
        // One record block per object, decoded by the decode jobs.
        // The stored bytes go to the decode jobs' record storage; the records
        // are constructed by the jobs. The check reads past the bytes: it
        // decodes no record (and needs no object for it).
        count = raw.i32();
        const bool checking = packageLoadChecks();
        AddedRecordSupply records;
        for (int64_t n = 0; n < count && !raw.bad(); n++) {
            bool refused = false;
            CompressedBlock record{};
            const bool held =
                readSectionRecordInto(&record, source, raw.remaining(), kSectionUnbounded, "added objects", &refused,
                                      checking ? nullptr : objectRecordStorage);
            if ((!held && raw.remaining() == 0) || refused) {
                raw.ended = true;  // no record left: nothing more is appended
                break;
            }
            if (checking || scene->addedCount >= kSceneAddedObjects) continue;  // past the table: dropped
            MeshObject* object = records.take();
            if (!object) continue;
            int number = scene->addedCount;
            replaceMesh(scene->addedObjects[number], object);
            scene->addedCount++;
            threadedTextMarks[number] = 0;
            startAddedObjectDecodeJob(scene, number, object, layout, record, flags, &threadedTextMarks[number]);
        }
    } else if (layout == kDecodeAddedRaw) {
        count = raw.i32();
        for (int64_t n = 0; n < count && !raw.bad(); n++) {
            MeshObject* object = readNext(raw);
            if (!object) continue;
            refreshFaceVertexPointers(object);
            parseFlags(object);
        }
    } else {
        loadSectionBlock(block, source, raw.remaining(), kSectionUnbounded, "added objects");
        if ((block->failed && raw.remaining() == 0) || block->refused) raw.ended = true;
        PackageItems items = PackageItems::ofBlock(block);
        count = quantised ? int64_t(items.u16()) : int64_t(items.i32());
        for (int64_t n = 0; n < count && !items.bad(); n++) {
            MeshObject* object = readNext(items);
            if (!object) continue;
            if (packageLoadChecks()) continue;
            finishDecodedObject(object);
            parseFlags(object);
        }
        freeDataBlock(block);
    }
    if (raw.ended) *sourceEnded = true;
    return count;
}

void finishThreadedAddedObjects(SceneContext* scene, const PackageHeader& h, uint32_t flags, int first)
{
    waitObjectDecodeJobs(scene);
    if (h.addedObjectsVersion <= 1 || packageObjectForm(h) == PackageObjectForm::Raw) return;
    if (flags & kLoadStopAfterExtra) return;
    // The flag tables are the scene's: written here, in object order, not by
    // the jobs, for the objects whose job found a text.
    for (int n = std::max(first, 0); n < scene->addedCount && n < kSceneAddedObjects; n++)
        if (threadedTextMarks[n])
            if (MeshObject* object = scene->addedObjects[n]) parseObjectTextureFlags(scene, object);
}

void releasePackageMeshes(SceneContext* scene)
{
    if (!scene) return;
    waitObjectDecodeJobs(scene);  // no decode job may still write into them
    releaseUnworkedPackageMeshes(scene);
}

void releaseUnworkedPackageMeshes(SceneContext* scene)
{
    if (!scene) return;
    waitAndResetSceneWorkState(scene);
    // The tables are walked whole (a load may leave entries past the counts);
    // most entries are empty, and only the others cost a call.
    for (int n = 0; n < kSceneWorldObjects; n++) {
        if (scene->worldBoneTrees[n]) releaseWorldBoneTree(scene, n);
        for (MeshObject** slot : {&scene->worldObjects[n], &scene->worldWorkMeshes[n], &scene->precalcCopies[n]}) {
            if (!*slot) continue;
            deleteMeshObject(*slot);
            *slot = nullptr;
        }
    }
    for (int n = 0; n < kSceneAddedObjects; n++) {
        if (MeshObject* object = scene->addedObjects[n]) {
            deleteMeshObject(object->lod);
            object->lod = nullptr;
            retireAddedObjectRecord(object);
            scene->addedObjects[n] = nullptr;
        }
        for (void*& part : scene->addedPartKeys[n]) {
            if (!part) continue;
            std::free(part);
            part = nullptr;
        }
    }
    releaseNodeGraphs(scene);
    releaseVegetalDescriptions(scene);
    waitForSceneDecodeJobs(scene);  // deferred texture decoding writes into the slots
    SceneTextureTables& tables = scene->textureTables;
    for (auto* slots : {&tables.textures, &tables.bumps}) {
        for (TextureSlot& slot : *slots) {
            for (uint8_t** buffer : {&slot.pixels, &slot.lowPixels, &slot.storedBytes, &slot.storedBytes2,
                                     &slot.toneCopy, &slot.normalMap}) {
                std::free(*buffer);
                *buffer = nullptr;
            }
            resetTextureSlot(&slot);
        }
    }
    for (int n = 0; n < kSceneTextureCount; n++) tables.fullPixels[n] = tables.fullHeights[n] = nullptr;
    scene->worldCount = 0;
    scene->addedCount = 0;
    std::free(scene->package.extraData);
    scene->package.extraData = nullptr;
    scene->package.extraDataSize = 0;
}
