// The MeshObject, the engine's one editable 3D object, with its vertex, face,
// morph-key, skin and light records, and its life: construction, allocation,
// release, duplication and deletion. World and added objects, clone sources,
// impostors, modelling results and every temporary mesh are MeshObjects.
//
// All engine code addresses the fields directly. Arrays are allocated with
// array new and released with delete; the text with malloc and free.
#pragma once

#include <cstdint>

#include "base/edge_list.h"
#include "base/linked_list.h"
#include "base/math3d.h"
#include "mesh/prop_body.h"

struct VertexBuffer;   // render device: a vertex buffer, or an effect it carries
struct BoneTree;       // mesh skeletons
struct EnvLink;        // physics: one link of an environment's link list
struct VertexGrid;     // mesh/vertex_normals.h
struct LightmapPatch;  // mesh/lightmap_patches.h

constexpr int kMeshNameSize = 128;
constexpr int kMeshMaxKeys = 1024;      // morph keys per object
constexpr int kSkinMaxInfluences = 32;  // per vertex
constexpr int kMeshPassEffects = 9;

struct MeshVertex {
    Vector3 pos;          // local position
    Vector3 pos2;         // working copy of some intersection and deformation routines
    Vector3 world;        // world position (computeObjectWorldVertices)
    Vector3 normal;       // local vertex normal; the normal routines' accumulator
    Vector3 worldNormal;  // world vertex normal
    Vector2 uv;           // texture coordinates
    float colour[4];      // r, g, b, a in 0..1; skinned meshes keep four bone weights here
    union {
        Vector2 uv2;             // second texture coordinates (the lightmap's)
        int16_t boneIndices[4];  // skinned meshes
    };
    int32_t mark;    // working mark: 0 in scope, -1 out of scope, contribution counts, selections
    int32_t flag;    // 1 on the vertices the shared-normal routines may merge
    int16_t work;    // scratch (renumbering, the sphere-grid cell); 0 after allocation
    int32_t posKey;  // quantised position key of the shared-normal routines
    float altAlpha;  // alpha of the alternate colour (pos2): the changed-object refresh's light bake
};

struct MeshFace {
    int32_t v[3];       // vertex indices a, b, c
    MeshVertex* vp[3];  // the vertices numbered by v; refreshed after every reallocation
    Vector3 normal;     // local face normal, normalise((c - a) x (b - a))
    Vector3 worldNormal;
    int32_t tag;  // group number of the per-tag operations; 0 untagged
    float size;   // per-face radius of the collision preparation, else scratch
    union {
        Vector2 cornerUV[3];   // per-corner texture coordinates of corners a, b, c
        int32_t neighbour[3];  // faces across edges a-b, b-c, c-a (-1 none), once computed
    };
    int16_t texture;
    int16_t texture2;
    unsigned char ref;                          // face reference value, 0..3 in packages
    unsigned char cell;                         // sphere-grid cell (buildPropSphereGrid)
    int32_t group;                              // first lightmap reference; reused as group or source face index
    int32_t aux;                                // second lightmap reference
    int16_t select;                             // selection short of the mapping and editing commands; 0 unmarked
    int16_t select2;                            // second selection short; 0 after allocation
    unsigned char extra;                        // four extra bits stored in packages
    unsigned char extra2;                       // per-face byte carried by copies and builders
    int16_t scratch;                            // the grouped partition build keeps the tag here; the material word
    unsigned char contactMarks[kContactSlots];  // per contact slot: 1 while the collision tests keep the face
};

// A morph key holds one of these per vertex.
struct KeyVertex {
    Vector3 pos;
    Vector3 normal;
};

// Per-vertex skin of objects made by the model-file reader.
struct SkinInfluence {
    int16_t count;  // at most 32
    Vector3 offsets[kSkinMaxInfluences];
    float weights[kSkinMaxInfluences];
    int16_t firstBones[kSkinMaxInfluences];
    int16_t secondBones[kSkinMaxInfluences];
};

// A light attached by the object's property text ("INIT" lines).
struct MeshObjectLight {
    Vector3 position;  // relative to the object
    float colour[4];   // r, g, b, 1
    float state;       // -1.0 no light; 0.5 once defined unless " ATT" gives another value
    float range;       // 12.0 by default
    int32_t mode;      // light type and placement code of the parser
    unsigned char spotmap;
    unsigned char detail;
    float penumbra;
    float scale;            // 1.0 by default
    int32_t shadow;         // 1; 0 with " NO SHADOW"
    int16_t placement;      // "TOP" 1, "CENTER" 2, "BOTTOM" 3, else 0
    int16_t penumbraIndex;  // 0 to 5
};

// Fields in groups, in record order; the construction value of each field
// that MeshObject_construct sets is given after it. The other fields start
// at 0 and are set by the object's creators and users.
struct MeshObject {
    // What the frame's walks and drawers read of every object, first and
    // together: a frame visits thousands of objects in many walks, the GL
    // driver evicts their lines between the visits, and every line of a
    // record is likely a miss. The first line holds what most walks test
    // (kind, class, container, keys, skeleton, frame marks, draw order,
    // radii), the second the box centre, morph blend, slot flags and level
    // of detail; then the placement and world matrix, the pass effects and
    // parameters, the first light slots, the world box, the attached
    // lights' states and the name (the visibility pass tests its first
    // letters).
    int32_t options;         // 0: placement mode; bit 256 places by prop; 512 uses worldMatrix as is
    int32_t kind;            // 0: see the object kinds
    int32_t drawFlags;       // 2: bits 0-1 the class, 8 no shadow buffer, 16 normals per texture
    int32_t containerIndex;  // world object whose box contains this one, -1 none
    int32_t sourceIndex;     // -1: added object whose mesh this one shares
    int32_t keyCount;        // 0
    BoneTree* boneTree;      // null; the object's skeleton, owned by the scene's tree table
    int32_t renderMarks[3];
    int16_t drawOrder;            // 0: 1 draw last, -1 draw first
    int16_t drawFlat;             // 0
    int16_t onlyShadow;           // 0
    int16_t noWriteZ;             // 0
    unsigned char bump;           // 0: the environment-mapping byte (environment-mapped bump drawing)
    unsigned char daylightDrawn;  // 0
    uint8_t noAlphaTest;          // 0: 1 draws added objects in daylight without the alpha test
    uint8_t useLightTexture;      // 0: the added-object pass samples the light texture (1022) as lightmap
    float radius;                 // -1.0: not computed
    float drawRadius;
    float cullRadius;
    Vector3 boundsCentre;
    int32_t keyFrom;           // 0
    int32_t keyTo;             // 0
    float keyBlend;            // 0: from keyFrom (0) to keyTo (1); also a segment hit distance
    int32_t slotDrawn[3];      // the frame renderers: 1 where the light of slot 0, 1 or 2 was already
                               // drawn on the object this frame (slot 0: the daylight by a base pass)
    int32_t planeCount;        // 0
    int32_t currentContainer;  // -1
    float noLodDraw;           // -1.0
    float lodFactor;           // 1.0
    int32_t linkDepth;
    int32_t reachMark;
    Vector3 position;     // 0
    Vector3 rotation;     // 0: Euler degrees about x, y and z
    Matrix4 worldMatrix;  // identity
    int32_t layer;        // 0: layer 0 to 3, shown while its bit of the scene's layer mask is set
    VertexBuffer* passEffects[kMeshPassEffects];  // null: Ambient, Light, LightSpotMapping, Daylight,
                                                  // LightAndAmbient, LightShadowOne, LightShadowFourty,
                                                  // LightShadowSpotlight, LightShadowSpot
    int16_t passEffectNumbers[kMeshPassEffects];  // all -1
    Vector4 VSParams;                             // 0
    Vector4 PSParams;                             // 0
    int32_t lightLinks2[16];                      // all -1
    int32_t lightLinks[16];     // all -1: scene lights linked by the recalculation; -666 no fixed light
    float worldBox[6];          // min x, max x, min y, max y, min z, max z
    MeshObjectLight lights[2];  // state -1.0 and mode 0 in both; shadow 1 in the first
    char name[kMeshNameSize];   // NUL-terminated; generated meshes are "OBJ"; untouched by construction

    // Identity, geometry and transform.
    int32_t vertexCount;            // 0
    int32_t faceCount;              // 0
    MeshVertex* vertices;           // null; owned
    MeshFace* faces;                // null; owned
    SkinInfluence* skinInfluences;  // null; owned (array new), one per vertex
    Matrix4 normalMatrix;           // identity
    float volume;
    int16_t excludeSelfLight;  // 0
    EdgeSet* edgeSet;          // null; owned welded edge set of the collision preparation
    PropBody prop;             // constructed

    // Child meshes and links.
    int32_t* coincidentVertices;  // null: 32 ints per vertex, the vertices at the same position, -1 ends
    MeshObject* childA;           // null; owned, made by split and boolean operations
    MeshObject* childB;           // null; owned
    MeshObject* derived;          // null; owned derived mesh
    MeshObject* shadowSource;     // null: the mesh the shadow buffer is built from
    Vector3 boundsMin;
    Vector3 boundsMax;

    // Morph keys. Key k (k < keyCount) is an owned array of vertexCount
    // records; the table of key pointers grows as keys are made, up to 1,024.
    KeyVertex** keys;     // null
    int32_t keyCapacity;  // 0: entries of the keys table
    int32_t currentKey;   // key the modelling commands copy into or out of the vertices

    // Kind, drawing and lighting settings.
    int32_t lightTextures[2];  // 0, 0
    int32_t reflective;        // 0
    int32_t shadowMark;
    int32_t frameReachMark;
    int32_t packageExtra;           // 0
    Vector4 planes[6];              // a, b, c, d
    float planeStep[6];             // 0
    int32_t planeNb[6];             // 0
    int32_t reflectionClipBuilt;    // 0: 1 when its buffer clipped to planes[0] was made
    unsigned char neighboursReady;  // 0: 1 once the face-neighbour table was built
    int16_t cellsReady;             // 0: 1 once every vertex carries its octant cell (in work)
    int32_t hitFace;
    Vector3 hitPoint;
    float hitFraction;
    Vector3 hitNormal;
    MeshObject* lod;                 // null; owned lower-detail mesh
    unsigned char modified;          // 1: geometry changed since the vertex buffer was built
    unsigned char physicsDriven;     // 0: 1 while a physics environment moves this world object along its keys
    unsigned char noStaticShadow;    // 0
    unsigned char flatNormals;       // 0
    int32_t stateSwitch;             // 0
    char* text;                      // null; owned (malloc): property text, or one NUL-terminated name per key
    int32_t textSize;                // 0: bytes allocated for text, its last NUL included; 0 unknown
    float daylightFactor;            // -666.0: not set
    Vector3* vertexExtraA;           // null; owned per-vertex arrays
    Vector3* vertexExtraB;           // null
    void* swapCopy;                  // null; owned (malloc) memory copy while swapped out
    unsigned char swapNormals;       // 1
    unsigned char keysSetThisFrame;  // 0
    unsigned char morphWithNormals;  // 0: the processor morph writes colour and position into the key buffer; 1
                                     // position and normal
    int32_t classIndex;              // -1
    int32_t navObject;               // -1: the added object named "NAV<n>" (world object n) or "NAVADD<n>"
                                     // (added object n) that stands in for it; set when a scene starts
    int32_t floodMin;                // smallest and largest face reached by a marked fill (scratch)
    int32_t floodMax;
    int32_t blendMode;  // 0
    int32_t edgeFirst;
    int32_t edgeCount;
    int32_t factor;            // 0: 0 to 255, the effect constant "Factor" x 255
    int16_t texture2Override;  // 0
    LinkedList workList;       // empty
    EdgeList* edgeList;        // the object's edge array for outline drawing
    int32_t sceneId;           // 0: the scene id (setSceneID) of the scene whose commands made the object
    int32_t markFlag;          // 0: 1 on the 3D text objects gen3DTextToAdded adds

    // Vertex buffers and per-pass effects.
    VertexBuffer* drawVertexBuffer;      // null; owned
    VertexBuffer* shadowVertexBuffer;    // null; owned
    int16_t noCollide;                   // 0
    int16_t skinned;                     // 0
    VertexBuffer* zBufferEffect;         // null
    VertexBuffer* zBufferMappingEffect;  // null
    VertexBuffer* edgesEffect;           // null
    EnvLink* links;                      // null: head of the object's physics link list
    int32_t sortWindow;                  // -1: whole array
    int32_t envIndex;                    // -1
    int32_t detailTextures[256];
    int32_t detailTextureCount;  // -1: not collected
    int32_t bonesPlaced;         // 0
    Vector3 centre;
    float centreRadius;      // -1.0: not set
    VertexGrid* vertexGrid;  // null; only during one normal computation
    int32_t swapFileNumber;  // -1
    int32_t asleep;          // 0
    int32_t busy;            // 0: 1 while a worker rebuilds the object (meshObjectSetBusy)
    int32_t bumpAlpha;       // 0

    // Simple-path drawing settings.
    int32_t trailingState;  // 0: non-zero leaves the depth test and blending off after the object

    // Lighting precalculation.
    int32_t slotLitMarks[3];         // 0: 1 where light slot 0, 1 or 2 reaches the whole object
    LightmapPatch* lightmapPatches;  // null; owned (array new) from patch numbering until the lighting ends
    int32_t lightmapBase;            // atlas entry of the object's next patch
    int32_t lightmapPatchCount;      // the object's highest patch label

    // Physics links.
    uint32_t linksGeneration;  // 0: the link-list generation (EnvPhysic) of the lists `links` was made in
    // The changed-object refresh: 1 while the vertex normals are the per-group
    // ones (drawFlags bit 0x10), so they are recomputed only when the bit changes.
    uint8_t tagNormalsState;  // 0
};

// Object kinds (`kind`).
constexpr int kMeshKindEmpty = 0;  // hollow, seen from inside; world rooms
constexpr int kMeshKindPlain = 1;
constexpr int kMeshKindExterior = 2;
constexpr int kMeshKindGlass = 4;
constexpr int kMeshKindNoEmitter = 55;
constexpr int kMeshKindPoints = 88;  // points or sprites: the normal routines leave it alone
constexpr int kMeshKindFlatBatch = 99;
constexpr int kMeshKindMetaballPositive = 666;
constexpr int kMeshKindMetaballNegative = 667;

// Gives every field its construction value (see the record), constructs
// prop, and returns the object. The name is not touched.
MeshObject* MeshObject_construct(MeshObject* object);
// Clears work and returns the vertex: the element constructor of vertex arrays.
MeshVertex* MeshVertex_construct(MeshVertex* vertex);

// Sets both arrays to null and both counts to 0; then, for n > 0 and m >= 0,
// makes n vertices (work 0) and m faces (none when m is 0; ref and select2
// 0), sets the counts and kind 0. Other record fields are zero. Arrays held
// before are not freed.
void MeshObject_allocate(MeshObject* object, int n, int m);

// The largest object a routine makes on request (a script's count or
// resolution, a cut that multiplies the faces, a stroke that splits them):
// past either count the routine refuses before it allocates anything, with
// its own failure value. 4,194,304 faces and as many vertices are some 1 GB
// of records; a smaller byte limit (a script's, its program's allocation
// limit) may be given on top.
constexpr int64_t kMeshMaxFaces = int64_t(1) << 22;
constexpr int64_t kMeshMaxVertices = int64_t(1) << 22;
constexpr int64_t kMeshNoByteLimit = INT64_MAX;  // the counts alone bound the object

// Bytes of the vertex and face records of an object of these counts; -1 for
// a negative count or a size past int64.
int64_t meshRecordBytes(int64_t vertices, int64_t faces);
// Whether counts (worked out in 64 bits by the caller; -1 stands for one
// that overflowed) are within kMeshMaxVertices and kMeshMaxFaces, with their
// records within byteLimit bytes.
bool meshCountsAllowed(int64_t vertices, int64_t faces, int64_t byteLimit = kMeshNoByteLimit);
// MeshObject_allocate with counts that meshCountsAllowed accepts; false,
// with both arrays null and both counts 0, for the others.
bool MeshObject_allocateWithin(MeshObject* object, int64_t n, int64_t m, int64_t byteLimit = kMeshNoByteLimit);
// a x b for counts, -1 when either is -1 (an earlier overflow) or negative,
// or when the product leaves int64.
int64_t meshCountProduct(int64_t a, int64_t b);

// Frees what the object owns but its settings: the swap copy alone when it
// is swapped out; otherwise the per-vertex extras, the children (released,
// their bodies destroyed, freed), the arrays, keys, edge set, text and skin
// influences. Then the vertex buffers (through the buffer hooks). The record,
// prop, name and settings stay, so the object can be allocated again.
void MeshObject_release(MeshObject* object);

// Points every face's three vertex pointers at the vertices its indices
// name. An index outside the vertex array gives a null pointer.
void refreshFaceVertexPointers(MeshObject* object);

// Frees the object's vertex and face arrays, takes from's arrays and counts
// in their place (face pointers refreshed, modified set) and deletes from.
// The morph keys are exchanged too, so that they keep matching the vertices
// (an object without keys takes none).
void adoptMeshArrays(MeshObject* object, MeshObject* from);

// Destroys prop and nothing else: the destructor of objects on the stack or
// in process-wide tables, which are released explicitly before.
void MeshObject_destruct(MeshObject* object);

// A new heap object, constructed (name empty).
MeshObject* newMeshObject();
// Release, then PropBody_destroy on prop, then free the record. Null does nothing.
void deleteMeshObject(MeshObject* object);

// A new heap copy: name, vertices, faces (pointing into the copy), keys, the
// text, position and rotation, and the carried settings (planes, planeCount,
// lightLinks, kind, stateSwitch, drawFlags, reflective, containerIndex, bump,
// blendMode, sourceIndex, sceneId). Everything else is as constructed.
MeshObject* MeshObject_duplicate(const MeshObject* source);

// Copies the position, rotation and the carried settings of MeshObject_duplicate.
void copyObjectSettings(MeshObject* target, const MeshObject* source);

// Copies the name byte by byte up to and including its NUL, at most 128
// bytes; a name without NUL in its 128 bytes gives "OBJ".
void copyObjectName(MeshObject* target, const MeshObject* source);

// Replaces the object's text by a malloc'd copy of length bytes and a final
// NUL (textSize = length + 1); null bytes or a negative length leave no text.
void MeshObject_setText(MeshObject* object, const char* bytes, int length);

// The byte length of the key-name text: keyCount NUL-terminated names with
// their separating NULs, without the last name's NUL; with no keys, the
// C-string length; 0 without text. The walk stays within textSize bytes
// (or the C string when textSize is unknown), so a text holding fewer names
// than keys ends at its last byte.
int getKeyNamesLength(const MeshObject* object);

// Replaces the target's text by a copy of the source's within that text's
// stored length (getKeyNamesLength), ending with one NUL.
void copyObjectText(MeshObject* target, const MeshObject* source);

// Morph keys. Key numbers from scripts are clamped to 0..1,023.
int clampMeshKeyNumber(int key);
// Frees the keys and makes n keys (clamped to 0..1,024) of vertexCount
// zeroed records each.
void MeshObject_allocateKeys(MeshObject* object, int n);
// Appends one zeroed key; null (nothing made) at 1,024 keys.
KeyVertex* MeshObject_addKey(MeshObject* object);
// Frees every key and the key table; keyCount 0.
void MeshObject_freeKeys(MeshObject* object);

// The busy flag crosses threads: a worker sets it while it rebuilds the
// object and the main thread polls it.
void meshObjectSetBusy(MeshObject* object, int busy);
int meshObjectIsBusy(const MeshObject* object);

// The number of the next swap temp file: temp files are used while it is 0
// or more, the memory copy otherwise. Scene close disables them (-1), scene
// start resets the counter (0).
extern int swapFileCounter;
void disableSwapFiles();
void resetSwapFileCounter();

// Small setters of the mesh code.
void setIntTriple(int32_t* p, int a, int b, int c);
void setVector4(Vector4* v, float x, float y, float z);  // w = 1.0
void setVector3Wrapper(Vector3* v, float x, float y, float z);

// Vertex buffers belong to the render device, which kru_mesh does not link:
// the device installs the routine that deletes one (releaseVertexBuffer,
// then the record is freed). Without it, releasing an object frees no
// buffer and leaves its buffer pointers as they are.
struct MeshBufferHooks {
    void (*deleteVertexBuffer)(VertexBuffer* buffer);
};
void setMeshBufferHooks(const MeshBufferHooks& hooks);
const MeshBufferHooks& meshBufferHooks();
