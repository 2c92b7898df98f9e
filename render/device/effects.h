// Compiled effects: a shader-script text turned into GL programs per pass on
// a VertexBuffer, the sharing of one compiled effect between buffers that
// compile the same text, the named constants the draw core uploads, the
// sampler associations, and the device's table of built-in effects.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/math3d.h"
#include "render/device/effect_constant_setters.h"

struct RenderDevice;
struct ShaderCompiler;
struct ShaderTranslationRequest;
struct VertexBuffer;

// ---- Constant records ----

constexpr int kEffectMatrixArrayLimit = 320;      // matrix-array elements a record holds
constexpr int kEffectVectorArrayLimit = 256;      // vector-array elements (they start at matrix 256)
constexpr int kEffectVectorArrayBase = 256 * 16;  // float offset of vector element 0
constexpr int kEffectArrayStorageFloats = kEffectMatrixArrayLimit * 16;

// Kinds of an EffectConstant.
enum EffectConstantKind {
    kEffectVector = 0,
    kEffectMatrix = 1,
    kEffectMatrixArray = 2,
    kEffectVectorArray = 3,
    kEffectTexture = 4,
    kEffectVertexTexture = 5,
};

// One named value of a compiled effect, on its compiler's EffectConstant list
// and shared by every buffer that shares the compiler. The name is kept
// whole, so that every lookup is an exact comparison.
struct EffectConstant {
    // The array kinds' elements (kEffectArrayStorageFloats floats), made when
    // an array value is first stored; null for every other record, so that the
    // many vector and matrix records of a scene's effects stay small.
    float* arrayStorage;
    float matrix[16];
    float vector[4];
    int32_t highestIndex;     // largest array element set so far
    char* name;               // owned copy
    int32_t texture;          // GL texture name for the texture kinds
    int32_t kind;             // EffectConstantKind
    int32_t uniformLocation;  // -1 until the draw core looks it up, -2 when the program has no such uniform
    uint8_t dirty;            // 1 when the value changed since the last upload
    int32_t samplerUnit;      // texture kinds: the unit last given to a one-pass program's sampler; -1 none
    EffectConstant* next;
    EffectConstant* previous;
    uint32_t nameHash;  // hash of the name's text, for the list's name table
    int32_t listIndex;  // place on the list from 0
};

// Appends a record named name of the given kind to the compiler's list: value
// fields zero, uniform location and sampler unit -1, dirty 0.
EffectConstant* appendEffectConstant(ShaderCompiler* compiler, const char* name, int kind);
// The record named name on the compiler's list (exact comparison), or null.
EffectConstant* findEffectConstant(ShaderCompiler* compiler, const char* name);
// Whether name lies in one of the program's read-only segments (a string
// literal of the program), whose text never changes: the lookups by name
// then know a record by the name's address without comparing the text.
bool isFixedEffectName(const char* name);
// The record a value setter writes for name (the first-character entry when
// it bears this name, else the list's record of the name, else a new one of
// the kind), marked dirty, with the buffer's constantsChanged set. Null when
// the buffer has no compiler or the name is empty.
EffectConstant* effectValueRecord(VertexBuffer* buffer, const char* name, int kind);
// Writes count floats into the record of name (found or made as for
// effectValueRecord): its vector or matrix for those kinds, its array storage
// from offset for the array kinds. The record is marked dirty, and the
// buffer's constantsChanged set, only when it is new or the floats differ
// from those it holds, so that an unchanged value is not uploaded again.
// Null as effectValueRecord.
EffectConstant* storeEffectValue(VertexBuffer* buffer, const char* name, int kind, int offset, const float* value,
                                 int count);
// A caller's hold on the record the setters write for one name of one
// effect, so that a caller setting the same names draw after draw finds the
// record once. The record stands while the effect keeps the compiler it was
// found in and no list has been freed, no compiler made nor any effect's
// first-letter table made or copied since (effectRecordsEpoch): records are only appended
// otherwise, so the record a name finds stays the same.
struct EffectValueHold {
    const VertexBuffer* effect = nullptr;
    const ShaderCompiler* compiler = nullptr;
    uint32_t epoch = 0;
    EffectConstant* record = nullptr;
};
// storeEffectValue through the hold: the same record, value, dirty mark and
// constantsChanged, the name looked up (and the hold taken) only when the
// hold is empty, of another effect or has lapsed.
EffectConstant* storeHeldEffectValue(VertexBuffer* buffer, const char* name, int kind, int offset, const float* value,
                                     int count, EffectValueHold* hold);
// Counts the events after which a hold lapses: a list freed, a compiler
// made, a first-letter table made, copied or emptied. The draw core's
// attribute binding memo reads it too. Never 0.
extern std::atomic<uint32_t> effectRecordsEpochCount;
inline uint32_t effectRecordsEpoch() { return effectRecordsEpochCount.load(std::memory_order_relaxed); }
void advanceEffectRecordsEpoch();
// The compiler's records of the texture kinds and of the value kinds, each
// in list order, for the draw core's walks; the arrays stay valid until a
// record is appended or the list freed. Null arrays when memory ran out (the
// caller walks the list).
struct EffectConstantKinds {
    EffectConstant* const* textures;
    int textureCount;
    EffectConstant* const* values;
    int valueCount;
};
EffectConstantKinds effectConstantKinds(ShaderCompiler* compiler);
// Frees every record of the compiler's list.
void freeEffectConstants(ShaderCompiler* compiler);
// Forgets what the draw core sent to the effect's programs: every value
// record is sent again at its next draw and every sampler given its unit
// again. For code that writes the effect's uniforms with GL directly.
void forgetUploadedConstants(VertexBuffer* effect);

// ---- Compilation ----

constexpr uint32_t kEffectCompileFlags = 0x43801;

// The translation compileEffectMode asks for when it compiles text in mode
// into a buffer whose destination size requests are these (a fresh buffer's
// are 0): what a start that knows its texts has translated ahead
// (render/shaderscript/shader_translation_ahead.h).
ShaderTranslationRequest effectTranslationRequest(const char* text, int mode, int32_t sizeDest0Wanted,
                                                  int32_t sizeDest1Wanted);
// compileEffectMode with mode -1.
char* compileEffect(VertexBuffer* buffer, const char* text);
// Compiles text into buffer (mode: -1 or 0 plain, 1 morph, 2 two-bone
// skinning). Null on success, else a malloc'd message the caller frees.
char* compileEffectMode(VertexBuffer* buffer, const char* text, int mode);
// The effect's name from the file name it was made from: the whole name
// when it is shorter than 32 characters, else its last 31 characters.
void storeEffectName(VertexBuffer* buffer, const char* fileName);
// buffer uses owner's compiled effect (no list bookkeeping); the pass count.
int shareEffectFrom(VertexBuffer* buffer, VertexBuffer* owner);
// A malloc'd copy of text, every line (split at line feeds, at most 1,023
// characters kept) ended by CR LF and, with withNumbers, led by its number
// from 1 in four characters ("0001") and a tab.
char* numberShaderLines(const char* text, int withNumbers);
// False when a settable constant or an implicit name is "Range"; otherwise
// whether one is "value_coef".
bool effectUsesValueCoef(const ShaderCompiler* compiler);

// The start-up trace "kru_trace.txt": off unless switched on; opened with "w"
// on the first write and "a" afterwards.
extern bool deviceTraceEnabled;
void appendDeviceTrace(const char* text);

// ---- Constant setters (the four of effect_constant_setters.h too) ----

void setEffectFloat(VertexBuffer* buffer, const char* name, float f);
void setEffectVector(VertexBuffer* buffer, const char* name, const Vector3* v);
void setEffectVectorXYZ(VertexBuffer* buffer, const char* name, float x, float y, float z);
void setEffectVectorXYZW(VertexBuffer* buffer, const char* name, float x, float y, float z, float w);
void setEffectColor(VertexBuffer* buffer, const char* name, float r, float g, float b);
void setEffectPoint(VertexBuffer* buffer, const char* name, const Vector3* p);
void setEffectViewProj(VertexBuffer* buffer, const char* name);
void setEffectViewProjTex(VertexBuffer* buffer, const char* name);
void setEffectWorld(VertexBuffer* buffer, const char* name);
void setEffectWorldViewProj(VertexBuffer* buffer, const char* name);
void setEffectArrayVector(VertexBuffer* buffer, const char* name, int index, const Vector3* v);
// Texture number nt: a slot of the scene manager, kScreenTextureNumber the screen target,
// another negative number a secondary surface.
void setEffectTexture(VertexBuffer* buffer, const char* name, int nt);
void setVertexShaderTextureConstant(VertexBuffer* buffer, const char* name, int nt);

// Sampler name of association slot (0 to 17) and its texture record.
void setEffectAssociation(VertexBuffer* buffer, const char* name, int slot);
// Slots 1 to 17 emptied; slot 0 is kept.
void clearEffectAssociations(VertexBuffer* buffer);

// ---- Built-in effects ----

struct BuiltinEffect {
    VertexBuffer* effect;  // null ends the table
    const char* script;
    const char* name;
    int32_t compileAtStart;
};

constexpr int kBuiltinEffectCount = 45;
// 45 records and the terminator.
extern BuiltinEffect BuiltinEffectTable[kBuiltinEffectCount + 1];
// Stores the script texts into the table (once; later calls change nothing).
void initBuiltinEffectScripts();
// Frees the arrays of the batch buffers the set-up made (memory only: their GL
// buffers belong to the context); the device's destructor calls it.
void freeDeviceBatchBuffers(RenderDevice* device);
// The built-in effects are the process's, bound to one device at a time:
// initRenderDevice binds them to the device it sets up, and a device's
// destructor unbinds those still bound to it (which then draw for
// processDevice), so that none points at a freed device.
void bindBuiltinEffects(RenderDevice* device);
void unbindBuiltinEffects(const RenderDevice* device);
// An effect another library makes once and keeps for the whole process (a
// renderer's own effects) is bound and unbound with the built-in ones from
// then on. Null, or an effect already added, changes nothing.
void addProcessEffect(VertexBuffer* effect);
// The record of an effect object; null when the object is not in the table.
const BuiltinEffect* findBuiltinEffect(const VertexBuffer* effect);
