// The VertexBuffer, the engine's unit of drawable geometry and the carrier of
// compiled effects. One record holds the vertex set split into one CPU array
// per attribute, the triangle indices, optional morph keys and bone data, the
// two GL buffers that mirror the arrays, the subset list the draw core walks
// and the compiled effect that draws it. The device embeds several of them
// (batches, immediate quads, spare buffers); heap buffers are made with new,
// constructed, and deleted with deleteVertexBuffer.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/marker_values.h"
#include "base/math3d.h"

struct RenderDevice;
struct ShaderCompiler;
struct EffectConstant;

// shaderRef of an effect that is no scene built-in.
constexpr int kNoShaderRef = kNotSet;

// Format flags (VertexBuffer::flags), set by the creator before allocation.
constexpr uint32_t VB_XYZ = 0x1;                   // positions
constexpr uint32_t VB_DIFFUSE = 0x2;               // colours, allocated as (1, 1, 1, 1)
constexpr uint32_t VB_TEX0 = 0x4;                  // texture coordinates 0
constexpr uint32_t VB_NORMAL = 0x8;                // normals
constexpr uint32_t VB_TEX1 = 0x40;                 // texture coordinates 1 (from the vertices' second pair)
constexpr uint32_t VB_VERTEX_UV = 0x80;            // fill: coordinates 0 per vertex, not per face corner
constexpr uint32_t VB_WORLD = 0x100;               // fill: world-space positions and normals
constexpr uint32_t VB_LIGHTMAP = 0x200;            // texture coordinates 1 from the lightmap atlas
constexpr uint32_t VB_TEX2 = 0x400;                // texture coordinates 2 (second atlas entry)
constexpr uint32_t VB_TEX1_COLOR = 0x800;          // texture coordinates 1 and colours
constexpr uint32_t VB_STENCIL = 0x1000;            // drawn with the shadow-volume effects
constexpr uint32_t VB_VERTEX_MAP = 0x2000;         // fill: keep vertexMap
constexpr uint32_t VB_EFFECT = 0x4000;             // holds a compiled effect
constexpr uint32_t VB_BONES = 0x8000;              // bone indices, weights and packed values
constexpr uint32_t VB_TEXTURE2_KEY = 0x10000;      // fill: second texture in the subset key
constexpr uint32_t VB_TEX3 = 0x40000;              // texture coordinates 3 (face handedness)
constexpr uint32_t VB_MORPH = 0x80000;             // k morph keys
constexpr uint32_t VB_NO_CAPS = 0x100000;          // shadow-volume fill without the face copies
constexpr uint32_t VB_SHARED_VERTICES = 0x800000;  // fill: one buffer vertex per mesh vertex
constexpr uint32_t VB_MESH_KEYS = 0x1000000;       // fill: keys from the mesh's animation keys
constexpr uint32_t VB_CLIENT = 0x2000000;          // client arrays, no GL buffers, type 10
constexpr uint32_t VB_ALT_COLOR = 0x8000000;       // fill: colours from the alternate vertex fields
constexpr uint32_t VB_TYPE8 = 0x10000000;          // vertex type 8

constexpr int kVertexBufferPasses = 16;
constexpr int kVertexBufferAssociations = 18;
constexpr int kEffectNameSize = 32;  // an effect's name, ended
constexpr int kVertexBufferSamplers = 16;

// A buffer's batchesPrepared: 0 while it has no draw batches; then
// kBatchesPrepared, or kBatchesUnnumbered while every batch's number and its
// subset's tag are known to be -1 (after an invalidation, or a material
// listing that numbered none), which leaves the next ones nothing to store.
constexpr uint8_t kBatchesPrepared = 1;
constexpr uint8_t kBatchesUnnumbered = 2;

// One prepared draw batch of a buffer: the subsets drawn with one effect set-up.
// The scene builders give every subset of a buffer built from a mesh its batch.
struct VertexBufferSubset;
struct DrawBatch {
    int32_t preparedIndex;  // -1: to be prepared again before the next draw
    DrawBatch* next;
    // The batch's material context number (1, 2, ... as listMaterialContextBatches
    // lists them) is preparedIndex; -1 when its texture has no material context.
    int16_t texture = -1;                  // texture number of the batch's subset
    VertexBufferSubset* subset = nullptr;  // the subset it stands for; its tag follows the number
};

// A range of the index array drawn with one texture set and face mode.
struct VertexBufferSubset {
    int32_t startIndex;   // first index entry (3 x the first triangle)
    int32_t endIndex;     // one past the last entry
    int32_t minVertex;    // smallest vertex used minus 1, not below 0
    int32_t maxVertex;    // largest vertex used plus 1, not above the vertex count
    int32_t reserved[2];  // -1
    int16_t texture;      // bound (offset by the device's texture base) as "tex", "bump", "displace"
    int16_t texture2;
    int16_t lightmapPage;  // "lightmap"
    int16_t vectorsPage;   // "vectors"
    int16_t reserved16;    // 0
    int16_t mode;          // face mode 0..3
    int16_t extra;         // the face group the subset was built from
    int32_t tag;           // -1; compared with the device's subset tag
    float weight;          // 0
    VertexBufferSubset* next;
    VertexBufferSubset* prev;
};

// The compiled effect's GL objects per pass: on the GLSL path one program,
// one vertex shader and one fragment shader; on the assembly-program path two
// program names and one byte.
struct VertexBufferPassObjects {
    uint32_t program[kVertexBufferPasses];
    uint32_t vertexShader[kVertexBufferPasses];
    uint32_t fragmentShader[kVertexBufferPasses];
    uint32_t asmVertexProgram[kVertexBufferPasses];
    uint32_t asmFragmentProgram[kVertexBufferPasses];
    uint8_t asmPassByte[kVertexBufferPasses];
};

struct VertexBuffer {
    // What a draw reads of the buffer it draws comes first, in as few cache
    // lines as it takes: a frame draws thousands of buffers once or twice
    // each, and every line of one is likely a miss.
    uint32_t flags;            // format flags; release sets 0
    int32_t vertexCount;       // n given to allocation
    int32_t indexCount;        // m given to allocation (3 x triangles)
    uint8_t wholeMeshSubsets;  // 1 when the subsets come from buildVertexBufferFromMesh
    uint8_t hasSubsetModes;    // 1 at construction
    uint8_t usesGLBuffers;
    uint8_t batchesPrepared;  // 0; kBatchesPrepared once the draw batches below are prepared
    VertexBuffer* lodCopy;    // reduced buffer drawn while the level-of-detail option is on
    int32_t drawVertexCount;  // copies of n and m for the frame statistics
    int32_t drawIndexCount;
    int32_t vertexType;  // 0..10
    int32_t keyCount;
    VertexBufferSubset* firstSubset;  // owned list
    DrawBatch* firstBatch;            // the batch list
    VertexBuffer* lodSource;          // the buffer whose batches a level-of-detail copy draws with; null none
    uint32_t arrayBufferName;
    uint32_t elementBufferName;
    uint32_t* indexSource;  // null in GL mode, else the CPU index array
    int32_t drawKeyA;       // key bound to VertexPosition/VertexNormal; negative: base
    int32_t drawKeyB;       // key bound to VertexPosition2/VertexNormal2; negative: none
    // What the draw core binds: a byte offset in the array buffer in GL mode,
    // the CPU array in client mode.
    const void* colourSource;
    const void* positionSource;
    const void* tex0Source;
    const void* tex1Source;
    const void* tex2Source;
    const void* tex3Source;
    const void* normalSource;
    const void* boneWeightSource;  // not bound
    const void* packedBoneSource;
    const void* boneIndexSource;  // not bound
    // The rest of the record.
    VertexBuffer* extraBuffer;  // attached by an owner; released (not freed) with this one
    VertexBuffer* effectOwner;  // the buffer whose compiled effect this one borrows
    VertexBufferSubset* lastSubset;
    VertexBufferSubset* subsetCursor;
    int32_t subsetCount;
    int32_t subsetCursorIndex;  // -1: no cursor
    Vector3 centre;
    Vector3 reflectionDirection;
    int32_t light;  // -1 at construction
    float effectVar;
    int32_t referenceStamp;    // the renderers' per-frame mark of a shader reference's effect (0 made)
    int32_t shaderRef;         // a scene built-in effect's shader reference number; kNoShaderRef any other effect
    int32_t* vertexMap;        // mesh vertex of each buffer vertex (new[])
    int32_t* normalFaces;      // face whose normal each buffer vertex takes; ~f: negated (new[])
    ShaderCompiler* compiler;  // owned unless borrowed
    RenderDevice* device;      // the process-wide device when allocation finds it null
    char* associationNames[kVertexBufferAssociations];
    int32_t vecLight1, vecLight2, vecLight3;
    int32_t currentKey;  // morph key the setters write; -1 the base arrays
    float interpolant;
    int32_t effectBorrowed;       // 1 while this buffer uses another's compiled effect
    int32_t effectShared;         // 1 while others use this one's
    int32_t shadowEdgeTriangles;  // edge-quad triangles (2 per edge) of a shadow-volume buffer
    int32_t shadowEdgeVertices;   // edge-quad vertices (4 per edge)
    uint8_t constantsChanged;
    uint8_t allocated;
    uint8_t usesValueCoef;
    uint8_t programsPending;  // 1 while the effect's GL programs wait for its first draw
    int32_t partialUpload;    // next bone unlock uploads positions and normals only
    int32_t* faceOrder;       // per-triangle drawing order of the face-sorting job (new[])
    // 0 idle, -1 while the face-sorting job writes faceOrder on its thread, 1
    // when a new order is ready. The job stores with release, readers load
    // with acquire, so faceOrder is complete when the state says so.
    std::atomic<int32_t> faceSortState;
    void** keyPositionSources;  // per key: byte offset in GL mode, else the key arrays themselves
    void** keyNormalSources;
    float** keyPositions;  // per key: n x 3 floats (owned)
    float** keyNormals;
    uint32_t* indices;  // m entries (owned)
    // What the setters write (owned).
    float* colours;                      // 4 per vertex
    float* positions;                    // 3
    float* texCoords0;                   // 2
    float* texCoords1;                   // 2
    float* texCoords2;                   // 2
    float* texCoords3;                   // 2
    float* normals;                      // 3
    float* boneWeights;                  // 4
    float* packedBones;                  // 4: bone index x 2 + weight
    uint8_t* boneIndices;                // 4
    EffectConstant* constantSlots[256];  // by the first byte of the settable constant's name
    VertexBufferPassObjects passObjects;
    EffectConstant* associationLinks[kVertexBufferAssociations];
    // Bit n set while associationNames[n] is: the subset walk visits only
    // the slots that hold a name.
    uint32_t associationSlots;
    char* passProgramTexts[kVertexBufferPasses][2];  // vertex and fragment program text (owned)
    int32_t sizeDestRequests[2];
    char effectName[kEffectNameSize];  // the file (or kind) the effect was made from; "" none
    int32_t samplerTextures[kVertexBufferSamplers];
};

// Makes an empty buffer: every pointer, array and count null or 0,
// currentKey, subsetCursorIndex, light and drawKeyA -1, shaderRef kNoShaderRef,
// hasSubsetModes 1.
// flags are left as they are: the creator sets them before allocation.
void VertexBuffer_construct(VertexBuffer* buffer);

// Builds the arrays and GL buffers for n vertices, m indices and k morph
// keys from the buffer's flags, and uploads the start values of bone and
// colour buffers. Counts below 0 are taken as 0.
void allocateVertexBuffer(VertexBuffer* buffer, int n, int m, int k);
void allocateVertexBufferNoKeys(VertexBuffer* buffer, int n, int m);

// Frees everything the buffer owns and leaves it constructed-empty (flags 0);
// it may be allocated again. Waits while the face-sorting job works on it.
void releaseVertexBuffer(VertexBuffer* buffer);
// releaseVertexBuffer, then frees the record (made with new). Null does nothing.
void deleteVertexBuffer(VertexBuffer* buffer);

// Every declared matrix constant of the buffer's effect becomes the
// identity and every declared vector constant (0, 0, 0, 0), array elements
// one by one; constants with a fixed value text are left; then every
// implicit constant name is set to (0, 0, 0, 0). No compiler: nothing.
void resetEffectConstants(VertexBuffer* buffer);

// Byte size of the GL array store the flags and counts give (0: no store),
// and the block offsets allocation writes into the source words; for tests
// and for the draw core's statistics.
int64_t vertexBufferStoreSize(uint32_t flags, int vertexType, int n, int k);
// The vertex-type code the flags give (0..10).
int vertexTypeFromFlags(uint32_t flags);

// Appends a subset to the buffer's list (the record is copied); the list owns it.
VertexBufferSubset* appendVertexBufferSubset(VertexBuffer* buffer, const VertexBufferSubset& subset);
// A subset record with its construction values (the two reserved words -1,
// tag -1, everything else 0).
VertexBufferSubset makeVertexBufferSubset();

// ---- Setters and uploads ----
// Vertex numbers outside 0..vertexCount-1, triangle numbers outside
// 0..indexCount/3-1 and bone slots outside 0..3 change nothing: scripts reach
// the setters through VBlock and VIlock.

void lockVertexBuffer(VertexBuffer* buffer);         // currentKey -1
void selectMorphKey(VertexBuffer* buffer, int key);  // currentKey = key
void setVertexPosition(VertexBuffer* buffer, int i, const float* xyz);
void setVertexPositionXYZ(VertexBuffer* buffer, int i, float x, float y, float z);
void setVertexNormal(VertexBuffer* buffer, int i, const float* xyz);
void setVertexNormalXYZ(VertexBuffer* buffer, int i, float x, float y, float z);
void setVertexTexCoord(VertexBuffer* buffer, int i, float u, float v);  // ignored while a key is selected
void copyVertexTexCoord(VertexBuffer* buffer, int i, const float* uv);  // ignored while a key is selected
void copyVertexTexCoord1(VertexBuffer* buffer, int i, const float* uv);
void setVertexTexCoord1(VertexBuffer* buffer, int i, float u, float v);
void setVertexTexCoord2(VertexBuffer* buffer, int i, float u, float v);
void setVertexTexCoord3(VertexBuffer* buffer, int i, float u, float v);
void setVertexColor(VertexBuffer* buffer, int i, float r, float g, float b, float a);
void setVertexColorOpaque(VertexBuffer* buffer, int i, float r, float g, float b);
void setVertexBoneWeight(VertexBuffer* buffer, int i, int slot, float weight);
void setVertexBoneIndex(VertexBuffer* buffer, int i, int slot, int bone);
void setFaceIndices(VertexBuffer* buffer, int t, int a, int b, int c);

// Uploads the base arrays the vertex type carries; currentKey -1, partialUpload 0.
void unlockVertexBuffer(VertexBuffer* buffer);
// Uploads the selected morph key; currentKey -1.
void unlockMorphKey(VertexBuffer* buffer);
// Uploads the index array into the element buffer.
void unlockIndexBuffer(VertexBuffer* buffer);
