// Life of the MeshObject: construction, allocation, release, duplication,
// deletion, its text and morph keys.
#include "mesh/mesh_object.h"
#include "base/marker_values.h"
#include "mesh/draw_settings.h"
#include "mesh/lightmap_patches.h"
#include "mesh/mesh_free_hook.h"

#include <utility>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

MeshBufferHooks bufferHooks = {nullptr};

// No light yet, with the range and scale a defined light has unless told
// otherwise: a script that defines a light with setDynamicLight (position,
// colour and attenuation) gets a light that reaches as far as one from a
// property text, not one of range 0 that reaches nothing.
void resetLight(MeshObjectLight* light)
{
    light->state = -1.0f;
    light->mode = 0;
    light->range = 12.0f;
    light->scale = 1.0f;
}

// Frees a child mesh owned through a field and clears the field.
void deleteChild(MeshObject*& child)
{
    if (!child) return;
    deleteMeshObject(child);
    child = nullptr;
}

}  // namespace

int swapFileCounter = -1;

void disableSwapFiles() { swapFileCounter = -1; }
void resetSwapFileCounter() { swapFileCounter = 0; }

void setMeshBufferHooks(const MeshBufferHooks& hooks) { bufferHooks = hooks; }
const MeshBufferHooks& meshBufferHooks() { return bufferHooks; }

// Construction copies a prepared record byte for byte.
static_assert(std::is_trivially_copyable_v<MeshObject>);

namespace {

// Writes every field's construction value over a zeroed record.
void writeConstructionValues(MeshObject* object)
{
    mat4Identity(&object->worldMatrix);
    mat4Identity(&object->normalMatrix);
    object->radius = -1.0f;
    resetLight(&object->lights[0]);
    resetLight(&object->lights[1]);
    object->lights[0].shadow = 1;
    PropBody_construct(&object->prop);
    for (int i = 0; i < 16; i++) {
        object->lightLinks[i] = -1;
        object->lightLinks2[i] = -1;
    }
    object->drawFlags = 2;
    object->modified = 1;
    object->currentContainer = -1;
    object->daylightFactor = float(kNotSet);
    object->swapNormals = 1;
    object->sourceIndex = -1;
    object->classIndex = -1;
    object->navObject = -1;
    LinkedList_construct(&object->workList);
    for (int16_t& n : object->passEffectNumbers) n = -1;
    object->lodFactor = 1.0f;
    object->noLodDraw = -1.0f;
    object->sortWindow = -1;
    object->envIndex = -1;
    object->detailTextureCount = -1;
    object->centreRadius = -1.0f;
    object->swapFileNumber = -1;
}

// A record holding the construction values, name and padding zero, made on
// first use. Constructing copies it whole: one copy of the record instead of
// zeroing it and then writing its fields and its prop's (prop's zeroing
// included) one by one. The values do not depend on anything that changes,
// so one record serves every thread.
const MeshObject& constructedRecord()
{
    static const MeshObject record = [] {
        MeshObject r;
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        writeConstructionValues(&r);
        return r;
    }();
    return record;
}

}  // namespace

MeshObject* MeshObject_construct(MeshObject* object)
{
    char name[kMeshNameSize];
    std::memcpy(name, object->name, sizeof name);
    std::memcpy(static_cast<void*>(object), &constructedRecord(), sizeof *object);
    std::memcpy(object->name, name, sizeof name);
    return object;
}

MeshVertex* MeshVertex_construct(MeshVertex* vertex)
{
    vertex->work = 0;
    return vertex;
}

void MeshObject_allocate(MeshObject* object, int n, int m)
{
    object->vertices = nullptr;
    object->faces = nullptr;
    object->vertexCount = 0;
    object->faceCount = 0;
    if (n <= 0 || m < 0) return;
    object->vertices = new MeshVertex[n]();        // zeroed, work 0 among them
    if (m > 0) object->faces = new MeshFace[m]();  // ref and select2 0
    object->vertexCount = n;
    object->faceCount = m;
    object->kind = 0;
}

int64_t meshRecordBytes(int64_t vertices, int64_t faces)
{
    int64_t v = 0, f = 0, total = 0;
    if (vertices < 0 || faces < 0) return -1;
    if (__builtin_mul_overflow(vertices, int64_t(sizeof(MeshVertex)), &v) ||
        __builtin_mul_overflow(faces, int64_t(sizeof(MeshFace)), &f) || __builtin_add_overflow(v, f, &total))
        return -1;
    return total;
}

bool meshCountsAllowed(int64_t vertices, int64_t faces, int64_t byteLimit)
{
    if (vertices < 0 || faces < 0 || vertices > kMeshMaxVertices || faces > kMeshMaxFaces) return false;
    const int64_t bytes = meshRecordBytes(vertices, faces);
    return bytes >= 0 && bytes <= byteLimit;
}

bool MeshObject_allocateWithin(MeshObject* object, int64_t n, int64_t m, int64_t byteLimit)
{
    if (!meshCountsAllowed(n, m, byteLimit)) {
        MeshObject_allocate(object, 0, 0);
        return false;
    }
    MeshObject_allocate(object, static_cast<int>(n), static_cast<int>(m));
    return true;
}

int64_t meshCountProduct(int64_t a, int64_t b)
{
    int64_t p = 0;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &p)) return -1;
    return p;
}

void MeshObject_freeKeys(MeshObject* object)
{
    if (object->keys) {
        for (int k = 0; k < object->keyCount; k++) delete[] object->keys[k];
        delete[] object->keys;
    }
    object->keys = nullptr;
    object->keyCapacity = 0;
    object->keyCount = 0;
}

void MeshObject_release(MeshObject* object)
{
    delete[] object->lightmapPatches;  // patches a load numbered but never lit
    object->lightmapPatches = nullptr;
    if (object->swapCopy) {
        std::free(object->swapCopy);  // the swap already released the contents
        object->swapCopy = nullptr;
    } else {
        delete[] object->vertexExtraA;
        delete[] object->vertexExtraB;
        object->vertexExtraA = nullptr;
        object->vertexExtraB = nullptr;
        deleteChild(object->derived);
        deleteChild(object->childA);
        deleteChild(object->childB);
        deleteChild(object->lod);
        delete[] object->vertices;
        delete[] object->faces;
        object->vertexCount = 0;
        object->faceCount = 0;
        MeshObject_freeKeys(object);
        if (object->edgeSet) {
            edgeSetFree(object->edgeSet);
            delete object->edgeSet;
            object->edgeSet = nullptr;
        }
        std::free(object->text);
        object->text = nullptr;
        object->textSize = 0;
        object->faces = nullptr;
        object->vertices = nullptr;
        delete[] object->skinInfluences;
        object->skinInfluences = nullptr;
    }
    if (bufferHooks.deleteVertexBuffer) {
        VertexBuffer* draw = object->drawVertexBuffer;
        if (draw) bufferHooks.deleteVertexBuffer(draw);
        // One buffer may serve both passes: it is deleted once.
        if (object->shadowVertexBuffer && object->shadowVertexBuffer != draw) {
            bufferHooks.deleteVertexBuffer(object->shadowVertexBuffer);
        }
        object->drawVertexBuffer = nullptr;
        object->shadowVertexBuffer = nullptr;
    }
}

void refreshFaceVertexPointers(MeshObject* object)
{
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        for (int k = 0; k < 3; k++) {
            int v = face.v[k];
            face.vp[k] = (v >= 0 && v < object->vertexCount) ? &object->vertices[v] : nullptr;
        }
    }
}

namespace {
MeshObjectFreeHook objectFreeHook = nullptr;
}  // namespace

void setMeshObjectFreeHook(MeshObjectFreeHook hook) { objectFreeHook = hook; }

namespace {
// Constant-initialised, so that listeners added by other files' static
// initialisers are never overwritten.
std::atomic<FreedRecordListener> freedRecordListeners[kFreedRecordListeners] = {};
}  // namespace

void addFreedRecordListener(FreedRecordListener listener)
{
    if (!listener) return;
    for (auto& slot : freedRecordListeners) {
        FreedRecordListener expected = nullptr;
        if (slot.load() == listener) return;
        if (slot.compare_exchange_strong(expected, listener)) return;
        if (expected == listener) return;
    }
}

void announceFreedRecord(const void* record)
{
    if (!record) return;
    for (const auto& slot : freedRecordListeners)
        if (FreedRecordListener listener = slot.load(std::memory_order_acquire)) listener(record);
}

void MeshObject_destruct(MeshObject* object)
{
    if (objectFreeHook) objectFreeHook(object);
    PropBody_destroy(&object->prop);
}

namespace {

// Records freed on a thread, kept for its next new objects: the cuts and
// re-meshers make and free several objects per mesh, and a record is larger
// than the allocator's per-thread caches take, so each allocation would
// otherwise search the heap's bins. The slots are plain per-thread storage;
// a thread's exit frees what they hold and closes them, so an object
// deleted later in the exit goes straight to the heap. Builds that watch
// the heap (address and thread sanitizers) keep every record on it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kKeptRecords = 0;
#else
constexpr int kKeptRecords = 8;
#endif

struct KeptRecords {
    MeshObject* records[kKeptRecords > 0 ? kKeptRecords : 1];
    int count;
    bool closed;
};
thread_local KeptRecords keptRecords;  // zero: open and empty

struct KeptRecordsRelease {
    ~KeptRecordsRelease()
    {
        for (int i = 0; i < keptRecords.count; i++) delete keptRecords.records[i];
        keptRecords.count = 0;
        keptRecords.closed = true;
    }
};

MeshObject* takeRecord()
{
    if (kKeptRecords > 0 && keptRecords.count > 0) return keptRecords.records[--keptRecords.count];
    return new MeshObject;
}

void giveBackRecord(MeshObject* object)
{
    if (kKeptRecords > 0 && !keptRecords.closed && keptRecords.count < kKeptRecords) {
        thread_local KeptRecordsRelease release;  // made with the first record kept
        (void)release;
        if (!keptRecords.closed) {
            keptRecords.records[keptRecords.count++] = object;
            return;
        }
    }
    delete object;
}

}  // namespace

MeshObject* newMeshObject()
{
    MeshObject* object = takeRecord();
    std::memcpy(static_cast<void*>(object), &constructedRecord(), sizeof *object);  // the name empty
    return object;
}

void deleteMeshObject(MeshObject* object)
{
    if (!object) return;
    if (objectFreeHook) objectFreeHook(object);
    announceFreedRecord(object);
    MeshObject_release(object);
    PropBody_destroy(&object->prop);
    giveBackRecord(object);
}

void copyObjectName(MeshObject* target, const MeshObject* source)
{
    for (int i = 0; i < kMeshNameSize; i++) {
        target->name[i] = source->name[i];
        if (source->name[i] == 0) return;
    }
    std::memcpy(target->name, "OBJ", 4);  // no NUL within the name
}

void copyObjectSettings(MeshObject* target, const MeshObject* source)
{
    copyDrawSettings(target, source);
    target->sourceIndex = source->sourceIndex;
    target->sceneId = source->sceneId;
}

void copyDrawSettings(MeshObject* target, const MeshObject* source)
{
    target->position = source->position;
    target->rotation = source->rotation;
    std::memcpy(target->planes, source->planes, sizeof target->planes);
    target->planeCount = source->planeCount;
    std::memcpy(target->lightLinks, source->lightLinks, sizeof target->lightLinks);
    target->kind = source->kind;
    target->stateSwitch = source->stateSwitch;
    target->drawFlags = source->drawFlags;
    target->reflective = source->reflective;
    target->containerIndex = source->containerIndex;
    target->bump = source->bump;
    target->blendMode = source->blendMode;
}

void MeshObject_setText(MeshObject* object, const char* bytes, int length)
{
    std::free(object->text);
    object->text = nullptr;
    object->textSize = 0;
    if (!bytes || length < 0) return;
    object->text = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    std::memcpy(object->text, bytes, static_cast<size_t>(length));
    object->text[length] = 0;
    object->textSize = length + 1;
}

int getKeyNamesLength(const MeshObject* object)
{
    const char* text = object->text;
    if (!text) return 0;
    // The bytes the walk may read: the stored size, or the C string and its
    // NUL when the size is unknown.
    int limit = object->textSize > 0 ? object->textSize : static_cast<int>(std::strlen(text)) + 1;
    if (object->keyCount <= 0) {
        int n = 0;
        while (n < limit && text[n]) n++;
        return n;
    }
    int at = 0;
    for (int k = 0; k < object->keyCount; k++) {
        while (at < limit && text[at]) at++;
        if (at >= limit) return limit;  // the text ends inside a name: keep every byte
        if (k + 1 < object->keyCount) {
            if (at + 1 >= limit) return at;  // fewer names than keys
            at++;                            // the separating NUL
        }
    }
    return at;
}

void copyObjectText(MeshObject* target, const MeshObject* source)
{
    std::free(target->text);
    target->text = nullptr;
    target->textSize = 0;
    if (!source->text) return;
    int length = getKeyNamesLength(source);
    target->text = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    std::memcpy(target->text, source->text, static_cast<size_t>(length));
    target->textSize = length + 1;
}

int clampMeshKeyNumber(int key)
{
    if (key < 0) return 0;
    if (key >= kMeshMaxKeys) return kMeshMaxKeys - 1;
    return key;
}

void MeshObject_allocateKeys(MeshObject* object, int n)
{
    MeshObject_freeKeys(object);
    if (n <= 0) return;
    if (n > kMeshMaxKeys) n = kMeshMaxKeys;
    object->keys = new KeyVertex*[n];
    object->keyCapacity = n;
    for (int k = 0; k < n; k++) object->keys[k] = new KeyVertex[object->vertexCount > 0 ? object->vertexCount : 0]();
    object->keyCount = n;
}

KeyVertex* MeshObject_addKey(MeshObject* object)
{
    if (object->keyCount >= kMeshMaxKeys) return nullptr;
    if (object->keyCount >= object->keyCapacity) {
        int capacity = object->keyCapacity < 4 ? 4 : object->keyCapacity * 2;
        if (capacity > kMeshMaxKeys) capacity = kMeshMaxKeys;
        KeyVertex** table = new KeyVertex*[capacity];
        for (int k = 0; k < object->keyCount; k++) table[k] = object->keys[k];
        delete[] object->keys;
        object->keys = table;
        object->keyCapacity = capacity;
    }
    KeyVertex* key = new KeyVertex[object->vertexCount > 0 ? object->vertexCount : 0]();
    object->keys[object->keyCount++] = key;
    return key;
}

MeshObject* MeshObject_duplicate(const MeshObject* source)
{
    MeshObject* copy = newMeshObject();
    copyObjectName(copy, source);
    // The arrays are copied whole, so they are not zeroed first (for large
    // objects the zeroing cost as much as the copy).
    const int n = source->vertexCount, m = source->faceCount;
    if (n > 0 && m >= 0) {
        copy->vertices = new MeshVertex[n];
        if (m > 0) copy->faces = new MeshFace[m];
        copy->vertexCount = n;
        copy->faceCount = m;
        copy->kind = 0;
    }
    if (copy->vertices) std::memcpy(copy->vertices, source->vertices, sizeof(MeshVertex) * copy->vertexCount);
    if (copy->faces) std::memcpy(static_cast<void*>(copy->faces), source->faces, sizeof(MeshFace) * copy->faceCount);
    if (source->keyCount > 0 && source->keys) {
        copy->keys = new KeyVertex*[source->keyCount];
        copy->keyCapacity = source->keyCount;
        for (int k = 0; k < source->keyCount; k++) {
            copy->keys[k] = new KeyVertex[copy->vertexCount]();
            if (copy->vertexCount > 0) {
                std::memcpy(copy->keys[k], source->keys[k], sizeof(KeyVertex) * copy->vertexCount);
            }
        }
        copy->keyCount = source->keyCount;
    }
    copyObjectText(copy, source);
    refreshFaceVertexPointers(copy);
    copyObjectSettings(copy, source);
    return copy;
}

void meshObjectSetBusy(MeshObject* object, int busy)
{
    std::atomic_ref<int32_t>(object->busy).store(busy, std::memory_order_release);
}

int meshObjectIsBusy(const MeshObject* object)
{
    return std::atomic_ref<int32_t>(const_cast<MeshObject*>(object)->busy).load(std::memory_order_acquire);
}

void setIntTriple(int32_t* p, int a, int b, int c)
{
    p[0] = a;
    p[1] = b;
    p[2] = c;
}

void setVector4(Vector4* v, float x, float y, float z)
{
    v->x = x;
    v->y = y;
    v->z = z;
    v->w = 1.0f;
}

void setVector3Wrapper(Vector3* v, float x, float y, float z) { vec3Set(v, x, y, z); }

void adoptMeshArrays(MeshObject* object, MeshObject* from)
{
    delete[] object->vertices;
    delete[] object->faces;
    object->vertices = from->vertices;
    object->faces = from->faces;
    object->vertexCount = from->vertexCount;
    object->faceCount = from->faceCount;
    from->vertices = nullptr;
    from->faces = nullptr;
    std::swap(object->keys, from->keys);
    std::swap(object->keyCount, from->keyCount);
    std::swap(object->keyCapacity, from->keyCapacity);
    from->vertexCount = object->vertexCount;  // the old keys are freed with from
    from->faceCount = 0;
    deleteMeshObject(from);
    refreshFaceVertexPointers(object);
    object->modified = 1;
}
