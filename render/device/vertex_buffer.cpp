// Vertex buffers: construction, allocation with the vertex-type layouts,
// release with the shared-effect hand-over, deletion, and the subset list.
#include "render/device/vertex_buffer.h"
#include "render/device/effect_programs.h"

#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "mesh/mesh_free_hook.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/render_device.h"
#include "render/device/shared_effects.h"
#include "render/shaderscript/shader_compiler.h"

namespace {

// Block offsets of one layout, in multiples of n bytes; -1: no block.
struct BlockLayout {
    int storeSize;
    int position, colour, normal, tex0, tex1, tex2, tex3, packedBones;
};

// The plain layouts by vertex type (types 1 to 9).
constexpr BlockLayout kPlainLayouts[10] = {
    {0, -1, -1, -1, -1, -1, -1, -1, -1},  // 0: no store
    {20, 0, -1, -1, 12, -1, -1, -1, -1},  // 1
    {28, 0, 12, -1, -1, -1, -1, -1, -1},  // 2
    {36, 0, 12, -1, 28, -1, -1, -1, -1},  // 3
    {44, 0, 12, -1, 28, 36, -1, -1, -1},  // 4
    {32, 0, -1, 12, 24, -1, -1, -1, -1},  // 5
    {44, 0, 12, -1, 28, 36, -1, -1, -1},  // 6
    {52, 0, 12, -1, 28, 36, 44, -1, -1},  // 7
    {56, 0, 24, 12, 40, 48, -1, -1, -1},  // 8
    {72, 0, 12, 28, 40, 48, 56, 64, -1},  // 9
};
constexpr BlockLayout kMorphLayout = {32, 0, -1, 12, 24, -1, -1, -1, -1};  // + 24 per key
constexpr BlockLayout kBoneLayout = {48, 0, -1, 28, 40, -1, -1, -1, 12};

const void* offsetWord(int64_t bytes) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(bytes)); }

template <typename T>
T* zeroArray(int64_t count)
{
    return count > 0 ? new T[size_t(count)]() : nullptr;
}

template <typename T>
void freeArray(T*& array)
{
    delete[] array;
    array = nullptr;
}

// The layout allocation uses for the buffer's flags and type; null: no store.
const BlockLayout* storeLayout(uint32_t flags, int type)
{
    if (flags & VB_MORPH) return type == 5 ? &kMorphLayout : nullptr;
    if (flags & VB_BONES) return type == 5 ? &kBoneLayout : nullptr;
    if (type >= 1 && type <= 9) return &kPlainLayouts[type];
    return nullptr;
}

void warnSortWait(const VertexBuffer* buffer)
{
    std::fprintf(stderr, "releaseVertexBuffer: buffer %p still being face-sorted after 5 s; waiting\n",
                 static_cast<const void*>(buffer));
}

// Part of the release: the buffer's record in the shared-script list.
void releaseSharedEffect(VertexBuffer* buffer)
{
    if (buffer->effectShared) {
        SharedEffectScript* entry = findSharedEffectByOwner(buffer);
        if (!entry) return;
        if (entry->firstSharer) {
            // The first borrower takes the compiled effect over; this buffer
            // then counts as a borrower, so its compiled objects survive.
            VertexBuffer* heir = entry->firstSharer->buffer;
            buffer->effectShared = 0;
            buffer->effectBorrowed = 1;
            removeSharedEffectSharer(entry, heir);
            heir->effectBorrowed = 0;
            heir->effectShared = 1;
            heir->effectOwner = nullptr;
            entry->owner = heir;
            for (SharedEffectSharer* node = entry->firstSharer; node; node = node->next)
                node->buffer->effectOwner = heir;
        } else {
            removeSharedEffectEntry();
        }
    } else if (buffer->effectBorrowed) {
        SharedEffectScript* entry = findSharedEffectByOwner(buffer->effectOwner);
        if (entry) removeSharedEffectSharer(entry, buffer);
    } else if (findSharedEffectByOwner(buffer)) {
        removeSharedEffectEntry();
    }
}

// Part of the release: the compiled objects and the compiler of an effect
// this buffer owns.
void releaseOwnEffect(VertexBuffer* buffer)
{
    ShaderCompiler* compiler = buffer->compiler;
    if (!compiler) return;
    if (compiler->target == 1 && compiler->highLevelShaders) {
        int passes = compiler->passCount;
        if (passes > kVertexBufferPasses) passes = kVertexBufferPasses;
        VertexBufferPassObjects& o = buffer->passObjects;
        for (int p = 0; p < passes; p++) {
            if (o.program[p]) {
                // Only the shaders that compiled were attached: detaching the
                // others would leave GL_INVALID_OPERATION for the next check.
                GLuint attached[2] = {};
                GLsizei count = 0;
                glGetAttachedShaders(o.program[p], 2, &count, attached);
                for (GLsizei k = 0; k < count; k++) glDetachShader(o.program[p], attached[k]);
                glDeleteProgram(o.program[p]);
            }
            if (o.vertexShader[p]) glDeleteShader(o.vertexShader[p]);
            if (o.fragmentShader[p]) glDeleteShader(o.fragmentShader[p]);
            o.program[p] = o.vertexShader[p] = o.fragmentShader[p] = 0;
        }
    }
    freeEffectConstants(compiler);
    releaseShaderCompiler(compiler);
    delete compiler;
}

void freeVertexGeometry(VertexBuffer* buffer)
{
    freeArray(buffer->indices);
    buffer->indexSource = nullptr;
    freeArray(buffer->colours);
    freeArray(buffer->positions);
    freeArray(buffer->texCoords0);
    freeArray(buffer->texCoords1);
    freeArray(buffer->texCoords2);
    freeArray(buffer->texCoords3);
    freeArray(buffer->normals);
    freeArray(buffer->boneWeights);
    freeArray(buffer->packedBones);
    freeArray(buffer->boneIndices);
    buffer->colourSource = buffer->positionSource = buffer->tex0Source = buffer->tex1Source = nullptr;
    buffer->tex2Source = buffer->tex3Source = buffer->normalSource = nullptr;
    buffer->boneWeightSource = buffer->packedBoneSource = buffer->boneIndexSource = nullptr;
    // A deleted buffer leaves the attribute arrays that named it, and its
    // name may come back for another buffer.
    if (buffer->arrayBufferName) forgetVertexArrays();
    if (buffer->arrayBufferName) glDeleteBuffers(1, &buffer->arrayBufferName);
    if (buffer->elementBufferName) {
        // GL unbinds a deleted element buffer; the draw core's record of it
        // must not outlive the name.
        elementBufferDeleted(buffer->elementBufferName);
        glDeleteBuffers(1, &buffer->elementBufferName);
    }
    buffer->arrayBufferName = buffer->elementBufferName = 0;
    bool ownSourceTables = buffer->keyPositionSources != reinterpret_cast<void**>(buffer->keyPositions);
    if (buffer->keyPositions) {
        for (int j = 0; j < buffer->keyCount; j++) delete[] buffer->keyPositions[j];
        delete[] buffer->keyPositions;
    }
    if (buffer->keyNormals) {
        for (int j = 0; j < buffer->keyCount; j++) delete[] buffer->keyNormals[j];
        delete[] buffer->keyNormals;
    }
    if (ownSourceTables) {
        delete[] buffer->keyPositionSources;
        delete[] buffer->keyNormalSources;
    }
    buffer->keyPositions = buffer->keyNormals = nullptr;
    buffer->keyPositionSources = buffer->keyNormalSources = nullptr;
    buffer->keyCount = 0;
    buffer->usesGLBuffers = 0;
}

}  // namespace

void VertexBuffer_construct(VertexBuffer* buffer)
{
    uint32_t flags = buffer->flags;
    forgetPendingEffectPrograms(buffer);
    std::memset(static_cast<void*>(buffer), 0, sizeof *buffer);
    buffer->faceSortState.store(0, std::memory_order_relaxed);
    buffer->flags = flags;
    buffer->currentKey = -1;
    buffer->subsetCursorIndex = -1;
    buffer->light = -1;
    buffer->drawKeyA = -1;
    buffer->drawKeyB = 0;
    buffer->interpolant = 0.0f;
    buffer->shaderRef = kNoShaderRef;
    buffer->hasSubsetModes = 1;
}

int vertexTypeFromFlags(uint32_t flags)
{
    int type = 0;
    if (flags & VB_DIFFUSE) type = 2;
    if (flags & VB_TEX0) type += 1;
    if (flags & VB_TEX1) type = 4;
    if (flags & VB_NORMAL) type = 5;
    if (flags & VB_LIGHTMAP) type = 6;
    if (flags & VB_TEX2) type = ((flags & VB_NORMAL) && (flags & VB_TEX3)) ? 9 : 7;
    if (flags & VB_TYPE8) type = 8;
    if (flags & VB_CLIENT) type = 10;
    return type;
}

int64_t vertexBufferStoreSize(uint32_t flags, int vertexType, int n, int k)
{
    if (flags & VB_CLIENT) return 0;
    const BlockLayout* layout = storeLayout(flags, vertexType);
    if (!layout) return 0;
    int64_t per = layout->storeSize;
    if (layout == &kMorphLayout) per += 24 * int64_t(k);
    return per * n;
}

void allocateVertexBuffer(VertexBuffer* buffer, int n, int m, int k)
{
    if (n < 0) n = 0;
    if (m < 0) m = 0;
    if (k < 0) k = 0;
    uint32_t flags = buffer->flags;
    // Arrays and GL buffers of an earlier allocation go first; the effect,
    // the subsets and the maps stay.
    freeVertexGeometry(buffer);
    // The buffer's own record: its device, and no sort, upload, key or draw keys.
    if (!buffer->device) buffer->device = processDevice;
    buffer->allocated = 1;
    buffer->faceSortState.store(0, std::memory_order_release);
    buffer->partialUpload = 0;
    buffer->constantsChanged = 0;
    buffer->drawKeyA = 0;
    buffer->drawKeyB = 0;
    buffer->interpolant = 0.0f;
    buffer->keyCount = (flags & VB_MORPH) ? k : 0;
    // The counts and the index array.
    buffer->vertexCount = buffer->drawVertexCount = n;
    buffer->indexCount = buffer->drawIndexCount = m;
    buffer->indices = zeroArray<uint32_t>(m);
    buffer->indexSource = buffer->indices;
    buffer->usesGLBuffers = 1;
    buffer->wholeMeshSubsets = 0;
    // The vertex arrays the flags ask for (all of them for a client buffer).
    int type = vertexTypeFromFlags(flags);
    buffer->vertexType = type;
    if (flags & VB_CLIENT) {
        buffer->positions = zeroArray<float>(3 * int64_t(n));
        buffer->colours = zeroArray<float>(4 * int64_t(n));
        buffer->texCoords0 = zeroArray<float>(2 * int64_t(n));
        buffer->texCoords1 = zeroArray<float>(2 * int64_t(n));
        buffer->texCoords2 = zeroArray<float>(2 * int64_t(n));
        buffer->texCoords3 = zeroArray<float>(2 * int64_t(n));
        buffer->usesGLBuffers = 0;
    }
    if ((flags & VB_XYZ) && !buffer->positions) buffer->positions = zeroArray<float>(3 * int64_t(n));
    if ((flags & (VB_DIFFUSE | VB_TEX1_COLOR)) && !buffer->colours) buffer->colours = zeroArray<float>(4 * int64_t(n));
    if ((flags & VB_TEX0) && !buffer->texCoords0) buffer->texCoords0 = zeroArray<float>(2 * int64_t(n));
    if ((flags & VB_NORMAL) && !buffer->normals) buffer->normals = zeroArray<float>(3 * int64_t(n));
    if ((flags & (VB_TEX1 | VB_LIGHTMAP | VB_TEX1_COLOR)) && !buffer->texCoords1)
        buffer->texCoords1 = zeroArray<float>(2 * int64_t(n));
    if ((flags & VB_TEX2) && !buffer->texCoords2) buffer->texCoords2 = zeroArray<float>(2 * int64_t(n));
    if ((flags & VB_TEX3) && !buffer->texCoords3) buffer->texCoords3 = zeroArray<float>(2 * int64_t(n));
    // The morph keys' positions and normals.
    int keys = buffer->keyCount;
    if ((flags & VB_MORPH) && keys > 0) {
        buffer->keyPositions = new float*[size_t(keys)];
        buffer->keyNormals = new float*[size_t(keys)];
        for (int j = 0; j < keys; j++) {
            buffer->keyPositions[j] = zeroArray<float>(3 * int64_t(n));
            buffer->keyNormals[j] = zeroArray<float>(3 * int64_t(n));
        }
    }
    // The bone indices and weights.
    if (flags & VB_BONES) {
        buffer->boneIndices = zeroArray<uint8_t>(4 * int64_t(n));
        buffer->boneWeights = zeroArray<float>(4 * int64_t(n));
        buffer->packedBones = zeroArray<float>(4 * int64_t(n));
    }
    // A morph buffer of a type other than 5 has no GL layout: it keeps
    // client arrays (and its CPU index array) and makes no GL names.
    if ((flags & VB_MORPH) && type != 5) buffer->usesGLBuffers = 0;
    // Without a GL context the buffer keeps its client arrays.
    if (!deviceGLReady()) buffer->usesGLBuffers = 0;
    // The sources the draws read: the client arrays for now.
    buffer->colourSource = buffer->colours;
    buffer->positionSource = buffer->positions;
    buffer->tex0Source = buffer->texCoords0;
    buffer->tex1Source = buffer->texCoords1;
    buffer->tex2Source = buffer->texCoords2;
    buffer->tex3Source = buffer->texCoords3;
    buffer->normalSource = buffer->normals;
    buffer->boneWeightSource = buffer->boneWeights;
    buffer->packedBoneSource = buffer->packedBones;
    buffer->boneIndexSource = buffer->boneIndices;
    bool glMode = buffer->usesGLBuffers != 0;
    if (keys > 0) {
        if (glMode) {
            buffer->keyPositionSources = new void*[size_t(keys)]();
            buffer->keyNormalSources = new void*[size_t(keys)]();
        } else {
            buffer->keyPositionSources = reinterpret_cast<void**>(buffer->keyPositions);
            buffer->keyNormalSources = reinterpret_cast<void**>(buffer->keyNormals);
        }
    }
    // The GL buffers, and the sources as offsets into the array buffer.
    if (glMode) {
        buffer->indexSource = nullptr;
        glGenBuffers(1, &buffer->elementBufferName);
        glGenBuffers(1, &buffer->arrayBufferName);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer->elementBufferName);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m) * 4, nullptr, GL_STATIC_DRAW);
        releaseElementBuffer();  // the draw core's record of the binding follows
        glBindBuffer(GL_ARRAY_BUFFER, buffer->arrayBufferName);
        const BlockLayout* layout = storeLayout(flags, type);
        int64_t size = vertexBufferStoreSize(flags, type, n, keys);
        // The source words of blocks the layout lacks name nothing.
        buffer->colourSource = buffer->positionSource = buffer->tex0Source = buffer->tex1Source = nullptr;
        buffer->tex2Source = buffer->tex3Source = buffer->normalSource = buffer->packedBoneSource = nullptr;
        if (layout && size > 0) {
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size), nullptr, GL_STATIC_DRAW);
            auto at = [n](int block) { return block < 0 ? nullptr : offsetWord(int64_t(block) * n); };
            buffer->positionSource = at(layout->position);
            buffer->colourSource = at(layout->colour);
            buffer->normalSource = at(layout->normal);
            buffer->tex0Source = at(layout->tex0);
            buffer->tex1Source = at(layout->tex1);
            buffer->tex2Source = at(layout->tex2);
            buffer->tex3Source = at(layout->tex3);
            buffer->packedBoneSource = at(layout->packedBones);
            if (layout == &kMorphLayout) {
                for (int j = 0; j < keys; j++) {
                    buffer->keyPositionSources[j] = const_cast<void*>(offsetWord((32 + 24 * int64_t(j)) * n));
                    buffer->keyNormalSources[j] = const_cast<void*>(offsetWord((44 + 24 * int64_t(j)) * n));
                }
            }
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        arrayBufferUnbound();  // the draw core's record of the binding follows
    }
    // Bone buffers are uploaded at once, colour buffers first made white.
    if (flags & VB_BONES) {
        buffer->currentKey = -1;
        unlockVertexBuffer(buffer);
    } else if (flags & VB_DIFFUSE) {
        buffer->currentKey = -1;
        if (buffer->colours)
            for (int64_t i = 0; i < 4 * int64_t(n); i++) buffer->colours[i] = 1.0f;
        unlockVertexBuffer(buffer);
    }
}

void allocateVertexBufferNoKeys(VertexBuffer* buffer, int n, int m) { allocateVertexBuffer(buffer, n, m, 0); }

void releaseVertexBuffer(VertexBuffer* buffer)
{
    if (!buffer) return;
    // An effect in use on a device stops being so while its compiler still
    // stands: the next program switch would otherwise disable attributes
    // through the freed compiler, and an effect made later at this address
    // would skip its own program switch. Only a buffer with a compiler can
    // have been a device's program effect.
    if (buffer->compiler)
        forEachLiveDevice(
            [](RenderDevice* device, void* effect) { forgetProgramEffect(device, static_cast<VertexBuffer*>(effect)); },
            buffer);
    // The face-sorting job may be writing faceOrder on its thread.
    auto start = std::chrono::steady_clock::now();
    bool warned = false;
    while (buffer->faceSortState.load(std::memory_order_acquire) < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!warned && std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
            warnSortWait(buffer);
            warned = true;
        }
    }
    // The associations.
    for (int i = 0; i < kVertexBufferAssociations; i++) {
        if (buffer->associationNames[i] && buffer->associationNames[i][0]) std::free(buffer->associationNames[i]);
        buffer->associationNames[i] = nullptr;
        buffer->associationLinks[i] = nullptr;
    }
    buffer->associationSlots = 0;
    // The shared-script record, whatever the sharing switch says now: an entry that outlived its
    // owner would hand a freed effect to the next compile of its text, and
    // an owner deleting what its borrowers still draw with would break them.
    if (buffer->flags & VB_EFFECT) releaseSharedEffect(buffer);
    // The compiled effect. A failed compile leaves its compiler (and any GL objects) without
    // VB_EFFECT: an owned compiler goes whatever the flag says.
    if (buffer->compiler && !buffer->effectBorrowed) releaseOwnEffect(buffer);
    for (auto& texts : buffer->passProgramTexts) {
        for (char*& text : texts) {
            std::free(text);
            text = nullptr;
        }
    }
    // The effect's records, and the geometry.
    buffer->compiler = nullptr;
    forgetPendingEffectPrograms(buffer);
    // A released buffer is neither owner nor borrower of any effect: it may
    // be compiled again as a fresh one.
    buffer->effectBorrowed = buffer->effectShared = 0;
    buffer->effectOwner = nullptr;
    buffer->usesValueCoef = 0;
    std::memset(buffer->constantSlots, 0, sizeof buffer->constantSlots);
    advanceEffectRecordsEpoch();
    std::memset(&buffer->passObjects, 0, sizeof buffer->passObjects);
    buffer->flags = 0;
    freeVertexGeometry(buffer);
    // The subsets.
    for (VertexBufferSubset* s = buffer->firstSubset; s;) {
        VertexBufferSubset* next = s->next;
        delete s;
        s = next;
    }
    buffer->firstSubset = buffer->lastSubset = buffer->subsetCursor = nullptr;
    buffer->subsetCount = 0;
    buffer->subsetCursorIndex = -1;
    // The draw batches stood for those subsets.
    for (DrawBatch* batch = buffer->firstBatch; batch;) {
        DrawBatch* next = batch->next;
        delete batch;
        batch = next;
    }
    buffer->firstBatch = nullptr;
    buffer->batchesPrepared = 0;
    buffer->lodSource = nullptr;
    freeArray(buffer->vertexMap);
    freeArray(buffer->normalFaces);
    VertexBuffer* extra = buffer->extraBuffer;
    VertexBuffer* lod = buffer->lodCopy;
    buffer->extraBuffer = buffer->lodCopy = nullptr;
    if (extra && extra != buffer) releaseVertexBuffer(extra);
    if (lod && lod != buffer && lod != extra) releaseVertexBuffer(lod);
    freeArray(buffer->faceOrder);
}

void deleteVertexBuffer(VertexBuffer* buffer)
{
    if (!buffer) return;
    announceFreedRecord(buffer);
    releaseVertexBuffer(buffer);
    delete buffer;
}

VertexBufferSubset makeVertexBufferSubset()
{
    VertexBufferSubset s;
    std::memset(&s, 0, sizeof s);
    s.reserved[0] = s.reserved[1] = -1;
    s.tag = -1;
    return s;
}

VertexBufferSubset* appendVertexBufferSubset(VertexBuffer* buffer, const VertexBufferSubset& subset)
{
    auto* s = new VertexBufferSubset(subset);
    s->next = nullptr;
    s->prev = buffer->lastSubset;
    if (buffer->lastSubset) buffer->lastSubset->next = s;
    else buffer->firstSubset = s;
    buffer->lastSubset = s;
    buffer->subsetCount++;
    buffer->subsetCursorIndex = -1;
    return s;
}
