// The model loader: 3D model files of four kinds ("3Dv1.0", "B!", OBJ94 and
// the chunked "3Dv1.1") read into a list of model nodes, each of which may
// own one MeshObject, with the chunked kind's materials and texture records;
// and the evaluation of the node transforms. Model files come from packages
// and disk: every count, length and index is checked against the bytes that
// remain and against the record limits, and a file that fails any check is
// rejected whole, leaving the loader as it was.
//
// Texture creation needs the render device and lives above it
// (package/model_textures.h); this part is GL-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/math3d.h"
#include "mesh/mesh_object.h"

struct RenderDevice;

constexpr int kModelMaxEvaluationPasses = 63;
constexpr int kModelSkinEvaluated = 16;  // influences per vertex that evaluation uses

// From a MAT_ chunk: its 52 bytes as stored.
struct ModelMaterial {
    int32_t materialId;
    int32_t textureIndex;        // position in the texture list; negative for none
    int32_t secondTextureIndex;  // the same
    int32_t unused;
    float colour1[3];
    float colour2[3];
    float colour3[3];
    // Slot of the white texture made for the material's colours, -1 none.
    // The texture index also takes the slot number; the faces take this.
    int32_t colourTextureSlot;
    ModelMaterial* next;
    ModelMaterial* prev;
};

// From a TEX_ or TE2_ chunk.
struct ModelTexture {
    int32_t id;
    std::string name;    // a path or file name as the file gives it
    int32_t slot;        // device texture slot, 0 until textures are made
    uint8_t alpha;       // 1 when the texture's image has its own alpha
    int32_t ints[2];     // 8, 8 for TEX_
    float rectangle[4];  // (0, 0, 1, 1) for TEX_
    float matrix[16];    // texture-coordinate matrix, row by row; identity for TEX_
    ModelTexture* next;
    ModelTexture* prev;
};

// One frame number of a node's transform keys.
struct ModelKey {
    Quaternion* rotation;  // owned, or null
    Vector3* position;     // owned, or null
    int32_t frame;
    ModelKey* next;
    ModelKey* prev;
};

// The node matrices, in their order.
enum ModelNodeMatrix {
    kModelAnimatedLocal,          // A
    kModelAnimatedLocalRotation,  // B
    kModelOutput,                 // what the importer applies to the mesh
    kModelSecondOutput,
    kModelPivotTranslation,  // E
    kModelPivotRotation,     // F
    kModelLocal,             // C: rotation, then translation
    kModelLocalRotation,     // D
    kModelStaticWorld,
    kModelAnimatedWorld,
    kModelAnimatedWorldRotation,
    kModelRootAnimatedLocal,
    kModelNodeMatrixCount
};

struct ModelNode {
    std::string name;
    bool hasName;              // a node first made by a key chunk has none
    int32_t flags;             // of the chunk that made it; 1 for the simple kinds
    int32_t parentId;          // -1 until set
    MeshObject* mesh;          // owned, or null
    VertexBuffer* buffers[2];  // empty after loading
    ModelKey* keyHead;
    ModelKey* keyTail;
    int32_t keyListCount;
    Matrix4 matrices[kModelNodeMatrixCount];  // identity at creation
    Vector3 position;
    Quaternion rotation;  // normalised
    Vector3 scale;
    Vector3 pivotPosition;
    Quaternion pivotRotation;
    Vector3 pivotScale;
    int32_t framePair[2];
    int32_t resolved;
    int32_t keyParameter;
    int32_t keyCount;
    uint8_t secondTexture;
    int32_t id;
    ModelNode* next;
    ModelNode* prev;
};

// One linked list with a count and a cached cursor (index -1 when unset).
template <typename T>
struct ModelList {
    T* head = nullptr;
    T* tail = nullptr;
    int32_t count = 0;
    int32_t cursorIndex = -1;
    T* cursor = nullptr;
};

struct ModelLoader {
    RenderDevice* device = nullptr;
    ModelList<ModelMaterial> materials;
    ModelList<ModelTexture> textures;
    ModelList<ModelNode> nodes;                        // creation order; cursor: the iteration cursor
    std::unordered_map<int32_t, ModelNode*> nodeById;  // first node of each id
    int32_t info[3] = {0, 0, 0};
    int32_t defaultTextureSlot = 0;
    uint8_t options[3] = {1, 1, 1};  // create textures, apply materials, colour textures
    std::string groupName;
};

// The process-wide loader of the procedural-modelling importer.
ModelLoader& modelLoader();

// Reads the file whole and loads it through loadModelMemory. False when the
// file cannot be read or is rejected.
bool loadModelFile(ModelLoader* loader, const char* path);
// Detects the kind ("3Dv1.0" at 0, else "B!", else "3Dv1.1" at 3, else
// OBJ94) and reads it. On success the nodes, materials and texture records
// are appended to the loader's lists (node ids are matched within the file)
// and the INFO values taken over; on failure nothing changes.
bool loadModelMemory(ModelLoader* loader, const uint8_t* bytes, size_t length);
// The chunk stream alone (the decoded contents of a chunked file's blocks).
bool loadModelChunks(ModelLoader* loader, const uint8_t* stream, size_t length);

// Stores the byte into option 0, 1 or 2; other indices are refused.
void setModelOption(ModelLoader* loader, int index, int value);

// The first node with the id; else a new node with every default, appended.
ModelNode* findOrCreateModelNode(ModelLoader* loader, int32_t id);
// The first node whose name equals the text byte for byte; null when none.
// Leaves the node list's cursor on it.
ModelNode* findModelNodeByName(ModelLoader* loader, const char* name);
// The first key of the frame; else a new key without rotation or position.
ModelKey* findOrCreateModelKey(ModelNode* node, int32_t frame);
// Record i by walking from the cached cursor (else from the head); past the
// end gives the last record, a negative index the first; null for an empty
// list (the cursor index then -1).
ModelMaterial* getModelMaterial(ModelLoader* loader, int index);
ModelTexture* getModelTexture(ModelLoader* loader, int index);
// Appends a heap copy of the record; the list's cursor index becomes -1.
void appendModelTexture(ModelLoader* loader, const ModelTexture& record);

// Frees every node (mesh, vertex buffers, name, keys), material and texture
// record; the INFO values, options, group name and default slot stay.
void releaseModel(ModelLoader* loader);

// Material application (option 1): every node mesh's faces get ref, texture
// and texture2 from their material and its texture records (slots only with
// option 0), and the vertices of textured faces have their uv transformed by
// the texture's matrix (v flipped). Vertex marks end at the texture index. A
// material given a colour texture puts that slot on its faces.
void applyModelMaterials(ModelLoader* loader);

// Evaluates every node's matrices in the rest pose (frame -1; other frames
// are evaluated as -1): roots, then up to 63 passes down the parent chains;
// each mesh node gets its output matrix (flipYZ of its static world), a
// skinned mesh (flag 4 with influences) its world vertices and normals from
// its first 16 influences instead. A vertex whose weights sum to 0 stays at
// its offset-free rest position (its own pos and normal).
void evaluateModel(ModelLoader* loader, int frame, float fraction);
