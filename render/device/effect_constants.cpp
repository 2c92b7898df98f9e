// Named constants of compiled effects: the EffectConstant records on the
// compiler's list, the setters that fill them for the draw core to upload, the
// texture constants and the sampler association slots.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/matrix4.h"
#include "platform/program_image.h"
#include "render/device/effects.h"
#include "render/device/held_textures.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"

namespace {

char* duplicate(const char* text)
{
    size_t length = std::strlen(text);
    char* out = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(out, text, length + 1);
    return out;
}

RenderDevice* deviceOf(const VertexBuffer* buffer) { return buffer->device ? buffer->device : processDevice; }

// The hash of a name's text (FNV-1a).
uint32_t hashName(const char* name)
{
    uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = (h ^ *p) * 16777619u;
    return h;
}

bool recordNamed(const EffectConstant* r, const char* name, uint32_t hash)
{
    return r->nameHash == hash && r->name && std::strcmp(r->name, name) == 0;
}

int recentSlot(const char* name) { return int((uintptr_t(name) * 0x9E3779B97F4A7C15ull) >> 58); }

// The list's first record of the name, through its name table; null when none.
EffectConstant* findHashed(const EffectConstantList& list, const char* name, uint32_t hash)
{
    if (!list.nameTable) return nullptr;
    const uint32_t mask = uint32_t(list.nameTableSize - 1);
    for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
        EffectConstant* r = list.nameTable[i];
        if (!r) return nullptr;
        if (recordNamed(r, name, hash)) return r;
    }
}

void placeInTable(EffectConstant** table, int32_t size, EffectConstant* r)
{
    const uint32_t mask = uint32_t(size - 1);
    uint32_t i = r->nameHash & mask;
    while (table[i]) i = (i + 1) & mask;
    table[i] = r;
}

// Enters a new record unless an earlier one bears its name (the first of a
// name stays the one found). The table is kept at most half full.
void enterName(EffectConstantList& list, EffectConstant* r)
{
    if (list.nameTableFailed || (list.nameTable && findHashed(list, r->name, r->nameHash))) return;
    if (2 * (list.nameTableUsed + 1) > list.nameTableSize) {
        const int32_t size = list.nameTableSize ? 2 * list.nameTableSize : 32;
        auto** table = static_cast<EffectConstant**>(std::calloc(size_t(size), sizeof(EffectConstant*)));
        if (!table) {  // the list walk of findNamed still finds the record
            list.nameTableFailed = true;
            return;
        }
        for (int32_t i = 0; i < list.nameTableSize; i++)
            if (list.nameTable[i]) placeInTable(table, size, list.nameTable[i]);
        std::free(list.nameTable);
        list.nameTable = table;
        list.nameTableSize = size;
    }
    placeInTable(list.nameTable, list.nameTableSize, r);
    list.nameTableUsed++;
}

// A name in the program's read-only image (a string literal) keeps its
// bytes for the life of the process.
inline bool fixedName(const char* name) { return isInProgramReadOnlyImage(name); }

}  // namespace

bool isFixedEffectName(const char* name) { return fixedName(name); }

namespace {

// The first record of the name on the list, from the table, or by walking
// the list once the table missed a record (memory ran out); null when none.
EffectConstant* findNamed(ShaderCompiler* compiler, const char* name, uint32_t hash)
{
    EffectConstantList& list = compiler->effectConstants;
    if (!list.nameTableFailed) {
        EffectConstant* r = findHashed(list, name, hash);
        if (r) {
            list.cursor = r;
            list.currentIndex = r->listIndex;
        }
        return r;
    }
    int index = 0;
    for (EffectConstant* r = list.head; r; r = r->next, index++)
        if (recordNamed(r, name, hash)) {
            list.cursor = r;
            list.currentIndex = index;
            return r;
        }
    return nullptr;
}

// The first record of the name on the list. Callers name their constants
// with the same few texts draw after draw: the record found last for the
// text's address is tried first (its text compared, as a caller's buffer may
// hold another name at that address by now, unless the text is fixed), which
// needs no hash of the text.
EffectConstant* findRecent(ShaderCompiler* compiler, const char* name)
{
    EffectConstantList& list = compiler->effectConstants;
    const int slot = recentSlot(name);
    EffectConstant* r = list.recentRecords[slot];
    if (list.recentNames[slot] != name || !r || (!fixedName(name) && std::strcmp(r->name, name) != 0)) {
        r = findNamed(compiler, name, hashName(name));
        if (!r) return nullptr;
        list.recentNames[slot] = name;
        list.recentRecords[slot] = r;
    }
    list.cursor = r;
    list.currentIndex = r->listIndex;
    return r;
}

// The record a value setter writes: the first-character entry when its name
// is this one, else the first of that name on the list; null when none.
EffectConstant* findValueRecord(VertexBuffer* buffer, const char* name)
{
    EffectConstant* fast = buffer->constantSlots[uint8_t(name[0])];
    // Names of one first letter ("VIEWPROJ", "VSParams") mostly differ in
    // the second: that test spares the comparison of the whole text.
    if (fast && fast->name && fast->name[0] == name[0] && fast->name[1] == name[1] &&
        std::strcmp(fast->name, name) == 0)
        return fast;
    return findRecent(buffer->compiler, name);
}

// The record findValueRecord gives for a fixed name, by the buffer and the
// name's address: kept for each thread in a small table of the records found
// last. An entry stands under the rule of EffectValueHold (the buffer keeps
// the compiler it was found with, and the effect-records count has not
// moved), so it names what findValueRecord would find.
struct FixedNameEntry {
    const VertexBuffer* buffer;
    const char* name;
    const ShaderCompiler* compiler;
    uint32_t epoch;
    EffectConstant* record;
};
constexpr int kFixedNameEntryBits = 10;
thread_local FixedNameEntry fixedNameEntries[1 << kFixedNameEntryBits];

FixedNameEntry& fixedNameEntry(const VertexBuffer* buffer, const char* name)
{
    const uint64_t key = uint64_t(uintptr_t(name)) ^ (uint64_t(uintptr_t(buffer)) >> 4);
    return fixedNameEntries[(key * 0x9E3779B97F4A7C15ull) >> (64 - kFixedNameEntryBits)];
}

// The record the table keeps for a fixed name through this buffer; null
// when it keeps none that stands. Inlined into the stores: for a literal
// name found before, the store is this and the copy.
inline __attribute__((always_inline)) EffectConstant* keptFixedRecord(const VertexBuffer* buffer, const char* name)
{
    if (!fixedName(name)) return nullptr;
    const FixedNameEntry& entry = fixedNameEntry(buffer, name);
    if (entry.buffer == buffer && entry.name == name && entry.compiler == buffer->compiler &&
        entry.epoch == effectRecordsEpoch())
        return entry.record;
    return nullptr;
}

// The record a value setter writes for the name, made (of the kind) when the
// list has none; *made says which. A fixed name's record is kept in the
// table.
__attribute__((noinline)) EffectConstant* valueRecordOrNew(VertexBuffer* buffer, const char* name, int kind, bool* made)
{
    if (EffectConstant* kept = keptFixedRecord(buffer, name)) {
        *made = false;
        return kept;
    }
    const uint32_t epoch = effectRecordsEpoch();
    EffectConstant* record = findValueRecord(buffer, name);
    *made = !record;
    if (!record) record = appendEffectConstant(buffer->compiler, name, kind);
    if (fixedName(name)) fixedNameEntry(buffer, name) = FixedNameEntry{buffer, name, buffer->compiler, epoch, record};
    return record;
}

}  // namespace

EffectConstant* effectValueRecord(VertexBuffer* buffer, const char* name, int kind)
{
    if (!buffer || !buffer->compiler || !name || !name[0]) return nullptr;
    buffer->constantsChanged = 1;
    bool made = false;
    EffectConstant* record = valueRecordOrNew(buffer, name, kind, &made);
    record->dirty = 1;
    return record;
}

namespace {

// Copies the floats over the field unless it holds the same bits; whether
// it did not.
template <int N>
bool copyIfDifferent(float* field, const float* value)
{
    if (std::memcmp(field, value, N * sizeof(float)) == 0) return false;
    std::memcpy(field, value, N * sizeof(float));
    return true;
}

bool copyIfDifferent(float* field, const float* value, size_t bytes)
{
    if (std::memcmp(field, value, bytes) == 0) return false;
    std::memcpy(field, value, bytes);
    return true;
}

// Writes count floats into the record (made: appended by this store) as
// storeEffectValue does.
EffectConstant* storeInto(VertexBuffer* buffer, EffectConstant* record, bool made, int kind, int offset,
                          const float* value, int count)
{
    if (kind != kEffectMatrix && kind != kEffectVector && !record->arrayStorage) {
        record->arrayStorage = static_cast<float*>(std::calloc(kEffectArrayStorageFloats, sizeof(float)));
        if (!record->arrayStorage) return nullptr;
    }
    float* field = kind == kEffectMatrix   ? record->matrix
                   : kind == kEffectVector ? record->vector
                                           : record->arrayStorage + offset;
    // The program keeps the last value uploaded: the same value again needs
    // no upload (a pending one stays pending). The usual sizes, a vector and
    // a matrix, are compared and copied with a fixed length, which needs no
    // call.
    const bool changed = count == 4    ? copyIfDifferent<4>(field, value)
                         : count == 16 ? copyIfDifferent<16>(field, value)
                                       : copyIfDifferent(field, value, size_t(count) * sizeof(float));
    if (made || changed) {
        record->dirty = 1;
        // Only a value to send makes the subset walk look for one: a draw
        // that sets its constants to what they hold walks no record.
        buffer->constantsChanged = 1;
    }
    return record;
}

// A vector (N 4) or a matrix (N 16) stored by name as storeEffectValue
// stores it; the buffer has a compiler and the name is not empty. A fixed
// name's kept record takes the floats inline.
template <int N>
inline __attribute__((always_inline)) EffectConstant* storeFloats(VertexBuffer* buffer, const char* name,
                                                                  const float* value)
{
    EffectConstant* record = keptFixedRecord(buffer, name);
    if (!record) {
        bool made = false;
        record = valueRecordOrNew(buffer, name, N == 16 ? kEffectMatrix : kEffectVector, &made);
        return storeInto(buffer, record, made, N == 16 ? kEffectMatrix : kEffectVector, 0, value, N);
    }
    if (copyIfDifferent<N>(N == 16 ? record->matrix : record->vector, value)) {
        record->dirty = 1;
        buffer->constantsChanged = 1;
    }
    return record;
}

}  // namespace

std::atomic<uint32_t> effectRecordsEpochCount{1};

void advanceEffectRecordsEpoch()
{
    // 0 is the empty hold's epoch: never one that stands.
    if (effectRecordsEpochCount.fetch_add(1, std::memory_order_relaxed) + 1 == 0)
        effectRecordsEpochCount.fetch_add(1, std::memory_order_relaxed);
}

EffectConstant* storeEffectValue(VertexBuffer* buffer, const char* name, int kind, int offset, const float* value,
                                 int count)
{
    if (!buffer || !buffer->compiler || !name || !name[0]) return nullptr;
    if (kind == kEffectVector && count == 4) return storeFloats<4>(buffer, name, value);
    if (kind == kEffectMatrix && count == 16) return storeFloats<16>(buffer, name, value);
    bool made = false;
    EffectConstant* record = valueRecordOrNew(buffer, name, kind, &made);
    return storeInto(buffer, record, made, kind, offset, value, count);
}

EffectConstant* storeHeldEffectValue(VertexBuffer* buffer, const char* name, int kind, int offset, const float* value,
                                     int count, EffectValueHold* hold)
{
    if (!buffer || !buffer->compiler || !name || !name[0]) return nullptr;
    const uint32_t epoch = effectRecordsEpoch();
    if (hold->record && hold->effect == buffer && hold->compiler == buffer->compiler && hold->epoch == epoch)
        return storeInto(buffer, hold->record, false, kind, offset, value, count);
    bool made = false;
    EffectConstant* record = valueRecordOrNew(buffer, name, kind, &made);
    *hold = EffectValueHold{buffer, buffer->compiler, epoch, record};
    return storeInto(buffer, record, made, kind, offset, value, count);
}

namespace {

void storeVector(VertexBuffer* buffer, const char* name, float x, float y, float z, float w)
{
    if (!buffer || !buffer->compiler || !name || !name[0]) return;
    const float v[4] = {x, y, z, w};
    storeFloats<4>(buffer, name, v);
}

void storeMatrix(VertexBuffer* buffer, const char* name, const Matrix4& m)
{
    if (!buffer || !buffer->compiler || !name || !name[0]) return;
    storeFloats<16>(buffer, name, m.m);
}

// The GL texture a texture number names for an effect.
uint32_t effectTextureName(RenderDevice* device, int nt)
{
    if (!device) return 0;
    if (nt < 0) {
        if (nt == kScreenTextureNumber) return device->screenTarget.colour;
        if (nt < -kSecondarySurfaceCount) return 0;
        ensureSecondarySurface(device, -nt - 1);
        return device->surfaceColour[-nt - 1];
    }
    const DeviceTexture* t = getTextureSlot(device->sceneManager, nt);
    return t ? t->glName : 0;
}

// Sets the record of a texture name (the kept one for a fixed name, else as a
// value setter finds it) to the GL name.
void storeTexture(VertexBuffer* buffer, const char* name, uint32_t glName, int kind)
{
    EffectConstant* r = keptFixedRecord(buffer, name);
    if (!r) {
        bool made = false;
        r = valueRecordOrNew(buffer, name, kind, &made);
    }
    r->texture = int32_t(glName);
}

void setSizeDest(VertexBuffer* buffer, const char* name, const DeviceTexture* t)
{
    Vector4 size = {float(t->width), float(t->height), 1.0f / float(t->width), 1.0f / float(t->height)};
    setEffectVector4(buffer, name, &size);
}

bool isGlslEffect(const VertexBuffer* buffer)
{
    return buffer->compiler->target == 1 && buffer->compiler->highLevelShaders;
}

// The non-GLSL path keeps texture numbers per TEXTURE[n] sampler.
void storeSamplerNumber(VertexBuffer* buffer, const char* name, int nt)
{
    ShaderCompiler* c = buffer->compiler;
    for (int i = 0; i < kShaderSamplerLimit && i < kVertexBufferSamplers; i++)
        if (c->textureNames[i] && std::strcmp(c->textureNames[i], name) == 0) {
            buffer->samplerTextures[i] = nt;
            return;
        }
}

}  // namespace

EffectConstant* appendEffectConstant(ShaderCompiler* compiler, const char* name, int kind)
{
    auto* record = static_cast<EffectConstant*>(std::calloc(1, sizeof(EffectConstant)));
    record->name = duplicate(name ? name : "");
    record->kind = kind;
    record->uniformLocation = -1;
    record->samplerUnit = -1;
    record->nameHash = hashName(record->name);
    EffectConstantList& list = compiler->effectConstants;
    record->listIndex = list.count;
    record->previous = list.tail;
    if (list.tail) list.tail->next = record;
    else list.head = record;
    list.tail = record;
    list.count++;
    list.currentIndex = -1;
    enterName(list, record);
    return record;
}

EffectConstant* findEffectConstant(ShaderCompiler* compiler, const char* name)
{
    if (!compiler || !name) return nullptr;
    // Draws ask for the same few names many times over: the table keyed by
    // the name's text finds the record without a walk. Records are only
    // appended, and freed all at once with the list, so the first record of
    // a name stays the first.
    return findRecent(compiler, name);
}

EffectConstantKinds effectConstantKinds(ShaderCompiler* compiler)
{
    EffectConstantList& list = compiler->effectConstants;
    if (list.kindSplitAt != list.count) {
        std::free(list.kindSplit);
        list.kindSplit = nullptr;
        list.kindSplitAt = -1;
        if (list.count > 0) {
            auto** split = static_cast<EffectConstant**>(std::malloc(size_t(list.count) * sizeof(EffectConstant*)));
            if (!split) return EffectConstantKinds{nullptr, 0, nullptr, 0};
            int n = 0;
            for (EffectConstant* r = list.head; r && n < list.count; r = r->next)
                if (r->kind == kEffectTexture || r->kind == kEffectVertexTexture) split[n++] = r;
            list.kindSplitTextures = n;
            for (EffectConstant* r = list.head; r && n < list.count; r = r->next)
                if (r->kind != kEffectTexture && r->kind != kEffectVertexTexture) split[n++] = r;
            list.kindSplit = split;
        } else {
            list.kindSplitTextures = 0;
        }
        list.kindSplitAt = list.count;
    }
    EffectConstant* const* split = list.kindSplit;
    if (!split) return EffectConstantKinds{nullptr, 0, nullptr, 0};
    return EffectConstantKinds{split, list.kindSplitTextures, split + list.kindSplitTextures,
                               list.count - list.kindSplitTextures};
}

void forgetUploadedConstants(VertexBuffer* effect)
{
    if (!effect || !effect->compiler) return;
    for (EffectConstant* r = effect->compiler->effectConstants.head; r; r = r->next) {
        r->dirty = 1;
        r->samplerUnit = -1;
    }
    effect->constantsChanged = 1;
}

void freeEffectConstants(ShaderCompiler* compiler)
{
    if (!compiler) return;
    EffectConstantList& list = compiler->effectConstants;
    for (EffectConstant* r = list.head; r;) {
        EffectConstant* next = r->next;
        std::free(r->name);
        std::free(r->arrayStorage);
        std::free(r);
        r = next;
    }
    std::free(list.nameTable);
    std::free(list.kindSplit);
    list = EffectConstantList{};
    advanceEffectRecordsEpoch();  // holds on the freed records lapse
}

// ---- Value setters ----

void setEffectFloat(VertexBuffer* buffer, const char* name, float f) { storeVector(buffer, name, f, f, f, 0.0f); }

void setEffectVector(VertexBuffer* buffer, const char* name, const Vector3* v)
{
    if (v) storeVector(buffer, name, v->x, v->y, v->z, 0.0f);
}

void setEffectVectorXYZ(VertexBuffer* buffer, const char* name, float x, float y, float z)
{
    storeVector(buffer, name, x, y, z, 0.0f);
}

void setEffectVectorXYZW(VertexBuffer* buffer, const char* name, float x, float y, float z, float w)
{
    storeVector(buffer, name, x, y, z, w);
}

void setEffectColor(VertexBuffer* buffer, const char* name, float r, float g, float b)
{
    storeVector(buffer, name, r, g, b, 0.0f);
}

void setEffectPoint(VertexBuffer* buffer, const char* name, const Vector3* p)
{
    if (p) storeVector(buffer, name, p->x, p->y, p->z, 1.0f);
}

void setEffectViewProj(VertexBuffer* buffer, const char* name)
{
    if (!buffer || !deviceOf(buffer)) return;
    RenderDevice* d = deviceOf(buffer);
    // Most draws of a frame share the view and the projection: the product
    // is made again only when either differs from the pair it was made from.
    const Matrix4& view = d->matrices[kGLViewMatrix];
    const Matrix4& projection = d->projectionCopy;
    if (!d->viewProjKept || std::memcmp(&d->viewProjFrom[0], &view, sizeof(Matrix4)) != 0 ||
        std::memcmp(&d->viewProjFrom[1], &projection, sizeof(Matrix4)) != 0) {
        d->viewProjFrom[0] = view;
        d->viewProjFrom[1] = projection;
        mat4Multiply(&d->viewProjProduct, &view, &projection);
        d->viewProjKept = true;
    }
    storeMatrix(buffer, name, d->viewProjProduct);
}

void setEffectViewProjTex(VertexBuffer* buffer, const char* name)
{
    if (!buffer || !deviceOf(buffer)) return;
    RenderDevice* d = deviceOf(buffer);
    Matrix4 view = d->matrices[kGLViewMatrix];
    for (int row = 0; row < 3; row++) view.m[row * 4 + 1] = -view.m[row * 4 + 1];
    Matrix4 m;
    mat4Multiply(&m, &view, &d->projectionCopy);
    storeMatrix(buffer, name, m);
}

void setEffectWorld(VertexBuffer* buffer, const char* name)
{
    if (!buffer || !deviceOf(buffer)) return;
    storeMatrix(buffer, name, deviceOf(buffer)->matrices[kWorldReflectionMatrix]);
}

void setEffectWorldViewProj(VertexBuffer* buffer, const char* name)
{
    if (!buffer || !deviceOf(buffer)) return;
    RenderDevice* d = deviceOf(buffer);
    Matrix4 worldView, m;
    mat4Multiply(&worldView, &d->matrices[kWorldReflectionMatrix], &d->matrices[kGLViewMatrix]);
    mat4Multiply(&m, &worldView, &d->projectionCopy);
    storeMatrix(buffer, name, m);
}

void setEffectArrayVector(VertexBuffer* buffer, const char* name, int index, const Vector3* v)
{
    if (!v) return;
    Vector4 value = {v->x, v->y, v->z, 0.0f};
    setEffectArrayVector4(buffer, name, index, &value);
}

// ---- Textures ----

void setEffectTexture(VertexBuffer* buffer, const char* name, int nt)
{
    if (!buffer || !buffer->compiler || !name) return;
    ShaderCompiler* c = buffer->compiler;
    RenderDevice* device = deviceOf(buffer);
    if (!isGlslEffect(buffer)) {
        storeSamplerNumber(buffer, name, nt);
        return;
    }
    // The sizes of the textures the SIZEDEST constants describe.
    const DeviceTexture* t = nt >= 0 && device ? getTextureSlotInline(device->sceneManager, nt) : nullptr;
    // The sampler names are compared only for an effect that wants a size.
    const bool sizesWanted = c->tiledTechnique || c->sizeDest0Wanted || c->sizeDest1Wanted;
    if (sizesWanted && t && t->width > 0 && t->height > 0) {
        const char* first = c->passRenderStates[0].samplerBindings[0];
        const char* second = c->passRenderStates[0].samplerBindings[1];
        bool isFirst = first && std::strcmp(first, name) == 0;
        if (c->tiledTechnique && isFirst) setSizeDest(buffer, "SIZEDESTZ", t);
        if (c->sizeDest0Wanted && isFirst) setSizeDest(buffer, "SIZEDEST0", t);
        if (c->sizeDest1Wanted && second && std::strcmp(second, name) == 0) setSizeDest(buffer, "SIZEDEST1", t);
    }
    // A scene slot's GL name is the one just looked up.
    const uint32_t glName = nt >= 0 ? (t ? t->glName : 0) : effectTextureName(device, nt);
    storeTexture(buffer, name, glName, kEffectTexture);
}

void setVertexShaderTextureConstant(VertexBuffer* buffer, const char* name, int nt)
{
    if (!buffer || !buffer->compiler || !name) return;
    if (!isGlslEffect(buffer)) {
        storeSamplerNumber(buffer, name, nt);
        return;
    }
    storeTexture(buffer, name, effectTextureName(deviceOf(buffer), nt), kEffectVertexTexture);
}

// ---- Associations ----

void setEffectAssociation(VertexBuffer* buffer, const char* name, int slot)
{
    if (!buffer || !name || slot < 0 || slot >= kVertexBufferAssociations) return;
    std::free(buffer->associationNames[slot]);
    buffer->associationNames[slot] = duplicate(name);
    buffer->associationLinks[slot] = nullptr;
    buffer->associationSlots |= 1u << slot;
    if (!buffer->compiler) return;
    EffectConstant* r = findEffectConstant(buffer->compiler, name);
    if (!r) r = appendEffectConstant(buffer->compiler, name, kEffectTexture);
    buffer->associationLinks[slot] = r;
}

void clearEffectAssociations(VertexBuffer* buffer)
{
    if (!buffer) return;
    for (int slot = 1; slot < kVertexBufferAssociations; slot++) {
        std::free(buffer->associationNames[slot]);
        buffer->associationNames[slot] = nullptr;
        buffer->associationLinks[slot] = nullptr;
        buffer->associationSlots &= ~(1u << slot);
    }
}
