// The SceneContext: everything one loaded scene owns, as one flat record of
// fixed tables. Every resource is addressed by a small number into one of its
// tables; -1 (or -666 where stated) marks an empty entry. The main scene is
// process-wide zero-filled storage; secondary scenes are zero-filled heap
// records (newSceneContext). Construction writes only the non-zero defaults,
// so the large tables that stay empty never take memory.
//
// Code that acts on a scene goes through `currentScene` or a SceneContext it
// is given, never through `mainScene` by name, so that it works on secondary
// scenes as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "assets/package_files.h"
#include "base/math3d.h"
#include "render/device/render_device.h"
#include "render/device/subset_draw_hook.h"
#include "scene/light_pass_state.h"
#include "scene/light_selection.h"
#include "scene/mirror_plane_table.h"
#include "scene/object_draw_switches.h"
#include "scene/scene_package_state.h"
#include "scene/simple_path_state.h"
#include "scene/texture_slots.h"

struct BoneTree;   // a world object's skeleton
struct BoneNode;   // a node of a skeleton or of a world object's node graph
struct EnvPhysic;  // a physics environment
struct LightBsp;   // the shadow trees of one light
struct MeshObject;
struct PropBody;
struct SceneAnimation;       // a scene's keyframe store
struct ScriptFunction;       // a script function registered as a method or hook
struct VegetationGenerator;  // one of a plant's two generator records
struct MeshBuilder;          // mesh/mesh_builder.h
struct VertexBuffer;

// ---- capacities: each bounds every number a script may pass for its table ----

constexpr int kSceneWorldObjects = 8192;     // world objects and every per-world-object table
constexpr int kSceneAddedObjects = 8192;     // added objects and every per-added-object table
constexpr int kSceneClones = 16384;          // clone slots
constexpr int kSceneLights = 1024;           // dynamic-light copies, light BSPs, penumbras
constexpr int kLightWorkerViews = 32;        // lighting workers with their own views of the shadow trees
constexpr int kScenePlants = 8192;           // plants and the per-plant tables
constexpr int kSceneProps = 8192;            // props (free physics bodies)
constexpr int kSceneEnvironments = 8192;     // physics environments (number = its world object)
constexpr int kSceneBuiltInEffects = 173;    // built-in effect slots
constexpr int kSceneShaderContexts = 64;     // shader contexts by effect number
constexpr int kSceneMaterials = 4096;        // material records
constexpr int kSceneScriptShaders = 64;      // shader-script effects the script loaded ("NS")
constexpr int kSceneShaderReferences = 128;  // shader references and their saved bindings
constexpr int kSceneTextureTests = 8192;     // per-texture switches of the ground and collision tests
constexpr int kSceneVisitMarks = 16384;      // busy marks of the object-decoding jobs
constexpr int kSceneWorkObjects = 33;
constexpr int kSceneObjectLinks = 256;   // link records
constexpr int kObjectLinkCapacity = 32;  // links per record
constexpr int kSceneWorldKeys = 1024;    // key-data pointers per world object
constexpr int kSceneNeighbours = 64;     // neighbours per world object
constexpr int kSceneFrameLightHeaders = 32;
constexpr int kSceneDrawHooks = 7;
constexpr int kScenePreShaders = 8;
constexpr int kSceneSharedEffects = 4;
constexpr int kScenePathSize = 1024;        // packagePath, rawCachePath
constexpr int kSceneHeaderTextSize = 4096;  // the package's text block
constexpr int kPackageHeaderSize = 360;
constexpr int kSceneScriptTexts = 4;
constexpr int kSceneNameSize = 128;
constexpr int kImageWorkBufferSize = 262144;

// One checking accessor per capacity: true when n numbers an entry.
constexpr bool isWorldObjectNumber(int n) { return n >= 0 && n < kSceneWorldObjects; }
constexpr bool isAddedObjectNumber(int n) { return n >= 0 && n < kSceneAddedObjects; }
constexpr bool isCloneNumber(int n) { return n >= 0 && n < kSceneClones; }
constexpr bool isSceneLightNumber(int n) { return n >= 0 && n < kSceneLights; }
constexpr bool isPlantNumber(int n) { return n >= 0 && n < kScenePlants; }
constexpr bool isPropNumber(int n) { return n >= 0 && n < kSceneProps; }
constexpr bool isEnvironmentNumber(int n) { return n >= 0 && n < kSceneEnvironments; }
constexpr bool isBuiltInEffectSlot(int n) { return n >= 0 && n < kSceneBuiltInEffects; }
constexpr bool isShaderContextNumber(int n) { return n >= 0 && n < kSceneShaderContexts; }
constexpr bool isMaterialNumber(int n) { return n >= 0 && n < kSceneMaterials; }
constexpr bool isScriptShaderNumber(int n) { return n >= 0 && n < kSceneScriptShaders; }
constexpr bool isShaderReferenceNumber(int n) { return n >= 0 && n < kSceneShaderReferences; }
constexpr bool isObjectLinkNumber(int n) { return n >= 0 && n < kSceneObjectLinks; }

// ---- records of the tables ----

// A list header: nodes allocated one by one and freed by walking from first.
struct SceneListNode {
    SceneListNode* next;
    SceneListNode* previous;
    void* data;  // owned by the list's user; freed with the node when the list says so
    int32_t value;
};
struct SceneList {
    SceneListNode* first;
    SceneListNode* last;
    SceneListNode* cursor;  // walking position
    int32_t cursorIndex;
    int32_t count;
    int32_t current;  // -1: no cached position
    void* owner;
};

// A clone: an instance of a world object (or of an added object for the morph
// variants) drawn with its own transform, keys, shader and flags. An impostor
// record has the same layout.
struct CloneSlot {
    Vector3 position;      // (0, 0, 0)
    Vector3 rotation;      // Euler degrees
    Vector3 scale;         // (1, 1, 1)
    Vector3 lastPosition;  // stored by the clone pass each time it draws the clone
    uint8_t inUse;         // 1 once an object is set
    uint8_t sourceSet;     // 1
    int16_t object;        // -1: the world (or added) object drawn
    uint8_t sourceKind;    // 0 plain world object; 2 and above: object is an added object
    uint8_t castShadow;    // 1
    int16_t key1, key2;    // the animation key pair
    float t1;              // two-pair mode: within the first pair, 0..1
    int16_t secondKey1, secondKey2;
    float t2;
    float t;  // between key1 and key2, or between the pairs; 0..1
    uint8_t twoPairs;
    uint8_t hasPivots;
    uint8_t onGround;
    int16_t shader;        // -1: effect number, none
    int16_t shadowShader;  // -1
    ScriptFunction* shaderFunction;
    ScriptFunction* shadowShaderFunction;
    ScriptFunction* preShader;
    ScriptFunction* preShaderShadows;
    ScriptFunction* generateFunction;
    ScriptFunction* method;
    Matrix4 worldMatrix;       // identity: computed by the clone pass
    float* pivots;             // malloc: per-pivot Euler angles, translations and scales; freed by the reset
    Matrix4* pivotMatrices;    // null: the clone's own node matrices (skeleton mode 2), array new; freed by the reset
    int32_t pivotMatrixCount;  // 0: entries of pivotMatrices
    int16_t tag;
    int16_t deformablePivot;
    int16_t deformable;  // -1: the row of the deformable made from the clone (deformablePivot: its first piece)
    uint8_t visible;     // written by the visibility pass
    uint8_t drawEnviro;  // 1
    uint8_t onlyShadow;
    int32_t forceDraw;
    Vector4 vsParam;
    Vector4 psParam;
    int32_t values[4];
    float floatValues[4];
    int32_t param;
    int32_t occlusionOn;    // 1 once the clone has its occlusion sphere
    float occlusionRadius;  // -1.0: none
    Vector3 occlusionCenter;
    float height;           // 1.5
    PropBody* body;         // new, PropBody_construct: the clone's physics body; freed by the reset
    int16_t insider;        // world object whose box holds the clone (the base pass's search), -1 none
    uint8_t shadowVisible;  // written by the visibility pass: the clone's shadow matters this frame
};

// The clone table. A slot is made, written with its defaults, the first time
// anything reaches it through the table, a block of slots at a time: a scene
// that uses a few clones leaves the rest of the 5.4 MB on untouched zero
// pages. Every reader sees what it saw when all slots were made at the
// scene's construction, since a slot is made before its first read.
// Blocks are made once, under a lock, and marked with an atomic flag, so the
// passes' worker threads may reach slots of the same block together.
class CloneSlotTable {
public:
    static constexpr int kBlockSlots = 32;
    static constexpr int kBlocks = kSceneClones / kBlockSlots;
    static_assert(kSceneClones % kBlockSlots == 0);

    // Slot n, made first if its block is not. n is range-checked by the
    // callers, as for the plain array before; a number outside the table
    // makes nothing.
    CloneSlot& operator[](int n)
    {
        makeBlockOf(n);
        return slots_[n];
    }
    const CloneSlot& operator[](int n) const
    {
        const_cast<CloneSlotTable*>(this)->makeBlockOf(n);
        return slots_[n];
    }

    bool blockMade(int block) const { return made_[block].load(std::memory_order_acquire) != 0; }
    bool slotMade(int n) const { return n >= 0 && n < kSceneClones && blockMade(n / kBlockSlots); }
    int blocksMade() const;
    // Every block back to not made: the next reach writes the defaults again.
    // For construction over storage that may hold old slots.
    void forgetAll();
    // The slot's storage whether made or not, for the table's own reset walk.
    CloneSlot* storage(int n) { return &slots_[n]; }

    // A range-for visits the slots made so far, in order. A slot not made
    // holds its defaults (no method, body, pivots or shader), so the walks
    // that clear a field back to its default, like the method clears, lose
    // nothing by skipping it; a walk that must write every slot indexes them.
    class MadeSlots {
    public:
        MadeSlots(CloneSlotTable* table, int n) : table_(table), n_(n) { skip(); }
        CloneSlot& operator*() const { return table_->slots_[n_]; }
        CloneSlot* operator->() const { return &table_->slots_[n_]; }
        MadeSlots& operator++()
        {
            ++n_;
            skip();
            return *this;
        }
        bool operator==(const MadeSlots& other) const { return n_ == other.n_; }
        bool operator!=(const MadeSlots& other) const { return n_ != other.n_; }

    private:
        void skip()
        {
            while (n_ < kSceneClones && !table_->blockMade(n_ / kBlockSlots)) n_ = (n_ / kBlockSlots + 1) * kBlockSlots;
        }
        CloneSlotTable* table_;
        int n_;
    };
    MadeSlots begin() { return MadeSlots(this, 0); }
    MadeSlots end() { return MadeSlots(this, kSceneClones); }

    void makeBlockOf(int n)
    {
        if (n < 0 || n >= kSceneClones) return;
        if (made_[n / kBlockSlots].load(std::memory_order_acquire) == 0) makeBlock(n / kBlockSlots);
    }
    void makeBlock(int block);

    // Public only so that the table stays an aggregate: the process's main
    // scene is constant-initialized, and a scene made over calloc storage
    // leaves the slots' zero pages unwritten. Reach slots through the table.
    CloneSlot slots_[kSceneClones];
    std::atomic<uint8_t> made_[kBlocks];
};

// Per world object: the world objects that touch it.
struct WorldNeighbours {
    int16_t neighbour[kSceneNeighbours];
    int8_t count;
};

// The occlusion sphere computed once for a clone's source object.
struct OcclusionSphere {
    int32_t computed;
    float radius;
    Vector3 centre;
};
struct SceneContext;
// Zeroes the added and world objects' spheres, storing only into the pieces
// that hold a set byte: the tables start zero-filled, and a reset that stores
// nothing leaves the pages of a table no object used untouched.
void clearOcclusionSpheres(SceneContext* scene);

// A heap work object: two malloc'd buffers in a malloc'd record.
struct SceneWorkObject {
    void* first;
    void* second;
};

// State of the deferred texture upload that runs between frames; its meaning
// belongs to the upload routine.
struct DeferredUploadState {
    int32_t nextTexture;
    int32_t remaining;
};

// A shader-script effect the script loaded by number.
struct ScriptShaderSlot {
    uint8_t inUse;
    VertexBuffer* effect;
    char name[kSceneNameSize];  // the file name it was loaded from, or "ShaderString<n>"; "" free
};

// One record of the link table: a key object linked to up to 32 objects.
struct ObjectLink {
    int16_t key;
    int16_t linked[kObjectLinkCapacity + 1];
    Vector3 positions[kObjectLinkCapacity];
    int32_t kind;  // 0 added objects; world objects otherwise, the sign the tube's
    int16_t linkCount;
};

// The effect objects and meshes a secondary scene may take over from the main scene.
struct SharedSceneSettings {
    VertexBuffer* effects[kSceneSharedEffects];
    MeshObject* meshes[kSceneSharedEffects];
    VertexBuffer* fifthEffect;
};

// The deformable objects built by the deformable set-up routines
// (scene_physics/deformables.h): per deformable its pieces (added objects
// firstPiece to endPiece - 1), its environment and world object, the
// environment's link lists it made (firstLinkList to endLinkList - 1) and,
// for a world object's deformable, the object's rotation when it was made.
constexpr int kSceneDeformables = 1024;
struct DeformableRecord {
    int32_t firstPiece;
    int32_t endPiece;
    int32_t environment;
    int32_t worldObject;
    int32_t firstLinkList;
    int32_t endLinkList;
    Vector3 creationRotation;  // degrees
};
struct DeformableTable {
    int32_t count;  // 0: rows 0 to count - 1 are in use
    DeformableRecord rows[kSceneDeformables];
    int32_t deformableOfWO[kSceneWorldObjects];  // the row made from each world object (valid below count)
};
using SceneDeformables = DeformableTable;

struct VarsLights {
    uint8_t on;
    float x, y, z;
};

// The voxel object's data: its mesh and its effect buffer.
struct VoxelData {
    MeshObject* mesh;
    VertexBuffer* buffer;
};

// One entry of the visible-light list: the light's position and reach2 = (1.2 range)^2.
struct VisibleLightSphere {
    float x, y, z, reach2;
};
struct TextureManager;
struct LightmapAtlas;
struct LightmapTileList;
// The device's scene texture manager, lightmap texture manager and lightmap
// atlas, as a frame found them.
struct SavedDeviceTextures {
    TextureManager* sceneManager;
    TextureManager* lightmapManager;
    LightmapAtlas* lightmapAtlas;
    LightmapTileList* lightmapTiles;  // the atlas's tile list at that time
};
struct VisibleLights {
    int32_t count;
    int32_t lightNumbers[kSceneLights];
    VisibleLightSphere spheres[kSceneLights];
};

struct SceneContext {
    // Group 1: view, glow and lighting colours.
    char packagePath[kScenePathSize];
    Vector3 cameraEye;
    Vector3 cameraTarget;
    int32_t glowState;  // 0: the glow pass between renderBEGIN and renderDrawGlow
    int32_t glowValue;  // 0: the scene's own glow strength (GLOW names the main scene's)
    int32_t followAddedCopy;
    int32_t selectionModeCopy;    // selectionMode while another scene is current
    int32_t visibilityLimits[4];  // 15 each
    Vector3 brushHitPoint;
    Vector3 underwaterColor;   // (0.35, 0.35, 0.8)
    Vector4 ambient;           // (0.1, 0.1, 0.1, 1.0)
    Vector4 ambientSecond;     // (0.1, 0.1, 0.1, 1.0)
    Vector4 dayLightColor;     // (1.0, 1.0, 0.9, 0.0)
    Vector3 dayLightVector;    // (1.2, 1.0, -1.3) normalised
    float precalcDistance;     // 12.0
    RenderDevice* device;      // null until engine set-up; every texture upload and free goes to it
    int32_t lightmapPageSize;  // 16
    int32_t drawPassKind;
    uint8_t sceneCleanFlag;
    int32_t viewParams[2];    // 27, 35
    uint8_t duplicateSwitch;  // 1
    float animationTimeCopy;

    // Group 2: lists.
    SceneList workList;
    SceneList secondarySceneList;

    // Group 3: package header and texture tables.
    SceneWorkObject* workObjects[kSceneWorkObjects];
    uint8_t header[kPackageHeaderSize];  // the loaded package's header bytes
    SceneTextureTables textureTables;    // textures, bumps and their pending uploads
    uint64_t textureDeviceIds[kSceneTextureCount];
    uint64_t bumpDeviceIds[kSceneTextureCount];
    int16_t textureDetailMarks[kSceneTextureCount];
    std::atomic<int16_t> textureDetailState[kSceneTextureCount];  // written by the detail workers
    std::atomic<int16_t> bumpDetailState[kSceneTextureCount];
    DeferredUploadState deferredUpload;
    int32_t lightCount;
    uint8_t objectsLoadedFlag;
    int32_t worldCount;
    int32_t addedCount;
    uint8_t drawEachEnviro;  // 1
    WorldNeighbours worldNeighbours[kSceneWorldObjects];

    // Group 4: materials, per-object flags and loader state.
    MeshObject* materials[kSceneMaterials];
    uint8_t addedVisible[kSceneAddedObjects];  // 1
    uint8_t worldVisible[kSceneWorldObjects];  // 1
    uint8_t addedOnlyShadows[kSceneAddedObjects];
    uint8_t worldOnlyShadows[kSceneWorldObjects];
    uint8_t addedAnimated[kSceneAddedObjects];  // 1
    uint8_t worldAnimated[kSceneWorldObjects];  // 1
    OcclusionSphere addedOcclusion[kSceneAddedObjects];
    OcclusionSphere worldOcclusion[kSceneWorldObjects];
    SceneAnimation* keyframeStore;
    std::atomic<uint8_t> loaderBusy;  // set while the package loader's workers run
    int32_t textureLoadMode;
    PackageFileSet packageFiles;  // the files stored in the loaded package

    // Group 5: the clone table.
    CloneSlotTable clones;  // slots made at first reach

    // Group 6: bodies, shaders and per-object pointers.
    CloneSlot* impostorBodies[kSceneAddedObjects];  // new: per added-object impostor, its record and body
    VertexBuffer* shaderContexts[kSceneShaderContexts];
    ScriptShaderSlot scriptShaders[kSceneScriptShaders];
    int32_t shaderContextCount;
    uint8_t clonePassActive;
    ScriptFunction* worldMethods[kSceneWorldObjects];
    ScriptFunction* addedMethods[kSceneAddedObjects];
    int32_t methodToggles[4];
    int32_t cloneMethodsToggle;
    uint8_t worldNormal[kSceneWorldObjects];  // 1
    BoneTree* worldBoneTrees[kSceneWorldObjects];
    BoneTree* boneTreeSnapshot[kSceneWorldObjects];
    Vector3 basePositions[kSceneWorldObjects];
    Vector3 baseRotations[kSceneWorldObjects];
    // Per world object 1,024 key-data pointers (64 MB in all): written only
    // through worldKeyTableRow, which marks the row, so that clearing visits
    // the rows in use and never touches the pages of the others.
    void* worldKeyTables[kSceneWorldObjects][kSceneWorldKeys];
    uint8_t worldKeyTableUsed[kSceneWorldObjects];
    int16_t worldLinkWords[kSceneWorldObjects];
    MeshObject* worldObjects[kSceneWorldObjects];
    MeshObject* worldWorkMeshes[kSceneWorldObjects];
    MeshObject* precalcCopies[kSceneWorldObjects];   // package reader: copies of the work meshes (keepPrecalcCopies)
    BoneNode** worldNodeGraphs[kSceneWorldObjects];  // package reader: per world object its node graph (new[] of heap
                                                     // nodes), null without one
    int16_t worldNodeCounts[kSceneWorldObjects];     // nodes of each graph (at most 1,024)
    void* worldWorkData[kSceneWorldObjects];
    MeshObject* addedObjects[kSceneAddedObjects];
    void* worldEnvTransforms[kSceneWorldObjects];
    PropBody* worldEnvBodies[kSceneWorldObjects];
    PropBody* addedEnvBodies[kSceneAddedObjects];
    MeshObject* voxelObject;
    MeshObject* voxelEnvCopy;  // owned collision copy of the voxel object in an environment; null when none
    VertexBuffer* addedVertexBuffers[kSceneAddedObjects];
    VertexBuffer* worldVertexBuffers[kSceneWorldObjects];
    VertexBuffer* worldShadowBuffers[kSceneWorldObjects];
    VertexBuffer* worldFaceNormalBuffers[kSceneWorldObjects];  // may be the worldVertexBuffers entry
    VertexBuffer* addedMorphBuffers[kSceneAddedObjects];       // the added object's shadow (adjacency) buffer
    VertexBuffer* worldExtraBuffers[kSceneWorldObjects];
    VertexBuffer* addedKeyBuffers[kSceneAddedObjects];
    VertexBuffer* addedDiffuseBuffers[kSceneAddedObjects];
    VertexBuffer* worldPointClouds[kSceneWorldObjects];
    VertexBuffer* plantShadowBuffers[kSceneWorldObjects];
    VertexBuffer* emittanceBuffers[kSceneWorldObjects];
    uint8_t* plantShadowMasks[kScenePlants];
    int16_t plantShadowMaskSizes[kScenePlants];
    ObjectLink objectLinks[kSceneObjectLinks];

    // Group 7: scene-wide settings (first block).
    int32_t objectLinkCount;
    int32_t cleanWorld;       // 1: what a clean-up removes (1) or keeps (0)
    int32_t cleanAdded;       // 1
    int32_t cleanLights;      // 1
    int32_t cleanVegetation;  // 1
    int32_t cleanTextures;    // 1
    int32_t textureToneMode;  // 0, 666 or 1332
    int32_t finePrecision;
    uint8_t addedPartFlags[kSceneAddedObjects];
    Matrix4 sceneView;  // identity
    LightBsp* dayLightBsp;
    LightBsp* lightBsps[kSceneLights];
    uint8_t* imageWorkBuffer;  // 262,144 bytes (malloc), made by construction
    int32_t xdep;              // 0: orbit yaw in 1/4096 turns
    int32_t ydep;              // -512: orbit pitch
    float zoom;                // 500000.0
    int32_t focusObject;       // -1
    int32_t editedObject;
    int32_t sceneId;
    int32_t sceneIdWords[2];  // the two words the table reset clears
    int32_t currentObject;    // the generation commands' target in the active table; 0, -1 (none) after a clear
    int32_t secondObject;     // the partner of their two-object commands; 0, -1 after a clear
    int32_t faceMarksSet;     // 0: 1 once a command marked faces
    int32_t vertexMarksSet;   // 0: 1 once a command marked vertices
    int32_t superRendu;       // 0
    int32_t enviroSurface;    // 50038 (SECONDARY1)
    void* addedPartKeys[kSceneAddedObjects][4];
    VegetationGenerator* plants[kScenePlants][2];
    void* plantDescriptions[kScenePlants];  // malloc: kind, nine parameters, ten texture numbers
    int32_t plantCount;

    // Group 8: built-in effects, switches and caches.
    Matrix4 effectBaseMatrix;                            // identity
    VertexBuffer* builtInEffects[kSceneBuiltInEffects];  // scene/builtin_effect_slots.h names 0 to 169
    uint8_t builtInEffectOwned[kSceneBuiltInEffects];    // 1 where this scene made the slot's effect
    uint8_t builtInEffectsComplete;                      // 1 once every built-in effect was made
    float shadowVolumeExtra;                             // 4.0
    int32_t keepTexturePixels;
    int32_t bumpUnitSwitch;
    uint8_t* objectVisibilityMatrix;
    int32_t* foliageDither;          // malloc: the 128 x 128 dither table
    int32_t precalcOptionA;          // 0
    int32_t precalcOptionB;          // 1
    int32_t extraTextureCopies;      // 0
    int32_t plantShadowTextureBase;  // 1700
    int32_t rendererSwitchA;         // 1
    int32_t plantShadowQuality;      // 1
    int32_t rawTextureCacheMode;     // 0; nonzero keeps texture pixels when textures are cleared
    int32_t deferredUploadSwitch;    // 0
    char rawCachePath[kScenePathSize];
    int32_t rawCacheLoaded;       // 1
    int32_t objectPrecalcSwitch;  // 1
    SubsetDrawHook drawHooks[kSceneDrawHooks];

    // Group 9: reflection, package text and script texts.
    int32_t reflectionDrawing;  // 0
    int32_t reflectionSurface;  // -1
    char headerText[kSceneHeaderTextSize];
    char* scriptTexts[kSceneScriptTexts];  // malloc
    int32_t enviroPrecalcNT;               // -1
    int32_t daylightTestSwitch;            // 0
    int32_t rendererSwitchB;               // 0
    int32_t playedMark;

    // Group 10: render settings.
    int32_t drawAddedLight;         // -1
    float occlusionRange;           // 10000.0
    float occlusionRangeSecond;     // 10000.0
    float lodDistance;              // -1.0
    float zfar;                     // 10000.0
    float forcedShadowMapDistance;  // -1.0
    int32_t lightPassSwitch;        // 1
    void* drawFunctions;
    int32_t lightmapPageCount;
    uint8_t waterEffectOn;
    uint8_t waterEffectSecondLayer;
    uint8_t dayLightSpotOn;
    float dayLightScale;                      // 1.0
    int32_t waterEffectSurface;               // -6
    int32_t waterEffectSurfaceConstant;       // 50043
    int32_t reflectionEffectSurface;          // -6
    int32_t reflectionEffectSurfaceConstant;  // 50043
    Vector3 secondaryBaseRotation;
    Vector3 secondaryBaseTranslation;
    Matrix4 secondaryBaseMatrix;  // identity
    // The tetrahedral panorama: per tetrahedron face its flat mesh over the
    // panorama rectangle and that mesh's draw buffer, and the effect that
    // draws them (built once by the built-in effect set-up; null before).
    VertexBuffer* fourtyAtlasQuads[4];
    MeshObject* fourtyAtlasMeshes[4];
    VertexBuffer* fourtyAtlasEffect;
    uint8_t secondaryContext;  // 1 while the context holds a secondary scene's package
    uint8_t virtualScene;      // 1: drawn as a registered scene without looking up its host's world objects
    int32_t NBClones;          // 0
    int32_t renderMode;        // 0
    int32_t renderModeInterior;
    int32_t renderModeDynamic;
    float waterEffect[11];            // move x, y, wave x, y, speed x, y, z, hypnosis, second speed x, y, z
    float waterEffectHypnosisSecond;  // 10.0
    int32_t shadowMapPrecision;
    LightPassState lightPassState;  // the shadowed light passes' record; the first set
    Vector3 exteriorMulti;          // the daylight shadow maps' MULTI vector, as the frame render last set it
    uint8_t renderDrawDaylight;     // 1
    uint8_t renderDrawLights;       // 1
    int32_t drawMethodStatic;       // -1
    int32_t drawMethodDynamic;      // -1
    int16_t shaderReferences[kSceneShaderReferences];             // -1: the builtInEffects slot each names
    VertexBuffer* savedShaderReferences[kSceneShaderReferences];  // the built-in effect of each, as last saved
    int32_t shaderReferenceNumbers[kSceneShaderReferences];       // -1: the script effect set in its place
    uint8_t fullDrawDynamicLight;
    int32_t niterRecursDynamicLight;       // 2
    float interiorPenumbra[kSceneLights];  // 0.042

    // Group 11: loader, physics and light state (the pending uploads are in textureTables).
    int32_t baseAddedCount;
    int32_t toneCurveCopies;  // 0
    uint8_t glowOcclusion;    // 1
    float envAccumulators[kSceneEnvironments][2];
    uint8_t settingsReset;
    PropBody* props[kSceneProps];
    EnvPhysic* envPhysics[kSceneEnvironments];
    MeshObject* envWorldMeshes[kSceneEnvironments];  // the slot's collision mesh (owned), null when none
    int32_t addedPropNumber[kSceneAddedObjects];     // -666: the prop made from the object, none
    int32_t envOwners[kSceneEnvironments];           // -1
    ScriptFunction* envCollisionFunctions[kSceneEnvironments];
    int32_t collisionEnabled[kSceneWorldObjects];  // 1
    SceneDeformables deformables;
    int32_t reflectSecondaries;        // 0
    int32_t reflectClones;             // 0
    int32_t reflectDynamicLights;      // 1
    LightRecord lights[kSceneLights];  // enabled 1, the rest 0
    ScriptFunction* preShaders[kScenePreShaders];
    int32_t preShaderState[4];
    int32_t classScene;                 // 1
    uint8_t drawClones;                 // 1
    uint8_t drawClonesInShadows;        // 1
    uint8_t drawClonesInShadowsFourty;  // 1
    int32_t exteriorReflections;
    int32_t exteriorShadows;
    SharedSceneSettings sharedSettings;
    int32_t fourtyProbe;
    float shadowMapScale[2];  // 135.0, 1.0
    float shadowMapLimit;     // -666.0
    uint8_t waterEffectLODSwitch;
    VarsLights varsLights;
    uint8_t daylightLightingNeeded;  // the visibility pass: the frame needs the daylight light pass
    // The light passes' marks on the 64 shader contexts: which receive the
    // per-pass constants, and the pass light each last bound (-1234567 after
    // a reset).
    uint8_t shaderContextUsed[kSceneShaderContexts];
    int32_t shaderContextPassLight[kSceneShaderContexts];
    int32_t classLightPass;  // 1 while a light of a secondary scene is drawn, 2 its interior pass
    Vector3 frameEye;        // the frame's eye and the four far corners of its shadow view
    Vector3 shadowFrustumCorners[4];
    int32_t actualClone;  // -1
    Vector3 actualClonePosition;
    Vector3 actualCloneRotation;
    Vector4 actualCloneVectors[2];
    uint8_t actualCloneDoNotDraw;  // the draw flag: 1 before a clone's hook, 0 once the hook asked to skip
    int32_t actualCloneCull;
    int32_t temporaryCloneWO;
    float exteriorReflectionOcclusion;  // 1.0
    VoxelData voxelData;
    int32_t shadowMapOne;     // -1
    int32_t shadowMapFourty;  // -1
    char shadowMapSizeVarName[kSceneNameSize];
    VisibleLights visibleLights;
    int32_t keepLightsOnce;
    int32_t animationSuspended;
    SceneList frameLightLists[3];
    SceneList frameLightHeaders[kSceneFrameLightHeaders];
    int32_t tagWorld[kSceneWorldObjects];
    int32_t tagAdded[kSceneAddedObjects];
    int32_t texturesTest[kSceneTextureTests];  // 1: faces of texture n take part in ground and collision tests
    float clipping;                            // 1.0
    uint8_t envMappingInLight;
    uint8_t sameShaderForLOD;  // 1
    float lightDrawThreshold;  // 4.9
    uint8_t sharedSettingsBorrowed;
    int32_t pointCloudSize;  // 100
    int32_t pointCloudTexture;
    uint16_t shadowPassFlags;  // 256
    // Per added object how the drawing code draws it: 0 plain, 1 some face
    // has a non-zero ref byte, -1 a fixed built-in effect.
    int16_t addedDrawModes[kSceneAddedObjects];
    uint8_t addedNormalPassEnabled;  // 0: 1 after the first plain build of the added buffers
    uint8_t keyBumpSwitch;           // 0: key-animated world objects get bump buffers at a secondary load's end
    uint8_t vertexBufferSwitch;      // 1: a package load builds the world objects' vertex buffers
    uint8_t shadowCopySwitch;        // 1: ... and their shadow-map copies
    int32_t bumpMappingSwitch;       // 1: 0 makes the bump texture builds do nothing
    int32_t daylightVegetationMode;  // -1: the daylight shadow tree uses no vegetation
    int32_t rawCacheWritePending;    // 1 once a load decoded textures the raw cache should keep
    Vector3 lightingGain;            // (1, 1, 1): the lighting precalculation's gain colour
    uint64_t textureDataSizes[kSceneTextureCount];  // stored data of a texture slot, 0 once its pixels go
    uint64_t bumpDataSizes[kSceneTextureCount];
    // Busy marks of the object-decoding jobs: a job stores 1 (release) when it
    // starts and 0 when it ends; the main thread reads them with acquire.
    std::atomic<uint8_t> visitMarks[kSceneVisitMarks];
    std::atomic<int32_t> workCounter;
    std::atomic<int32_t> threadCount;

    // Per object: 1 once a sleep, pack or wake touched it.
    uint8_t addedSwapTouched[kSceneAddedObjects];
    uint8_t worldSwapTouched[kSceneWorldObjects];

    // Per world object: the lightmap tiles waiting for reregisterLightmapTiles.
    PendingLightmapTileList worldPendingTiles[kSceneWorldObjects];
    // Per added object, written by its property text (parseWOProperties):
    // the added object it is an impostor of (-1 none), whether the shadow-
    // mapped light passes leave it out, and the texture each light slot's
    // spot map projects (not reset by a parse).
    int32_t addedImpostorIndex[kSceneAddedObjects];
    int16_t addedNotThis[kSceneAddedObjects];
    int32_t addedSpotMapTexture[kSceneAddedObjects][2];
    // What the package reader keeps from the leading sections (preview,
    // script settings, camera and colour values, load settings).
    ScenePackageState package;
    // The simple-path object passes: editing records and their own buffers.
    SceneEditing editing;
    SimplePathBuffers simplePath;
    // The world object that carries the active reflection plane (-1 none),
    // that plane and its reflection mode (1 or less: a plane reflector), as
    // the reflection set-up leaves them for the mirrored pass.
    int32_t reflectorObject;
    Vector4 reflectorPlane;
    int32_t reflectorMode;
    // The object drawers' pass switches (passLight, envmapPassMode, ...).
    ObjectDrawSwitches drawSwitches;
    // The clone passes: the occlusion size replaces a clone's radius in its
    // distance limit (setOcclusionAgressive); the water line of the added-
    // object clones (-666.0 none); while the shadow-map depth loop runs a
    // clone's hook, drawingCloneShadows is 1 and shadowCloneWO (-1 none) may
    // name the added object that casts in its place; the world objects that
    // held a clone drawn into a shadow map.
    uint8_t occlusionAggressive;
    float waterEffectLevel;  // -666.0
    uint8_t drawingCloneShadows;
    int32_t shadowCloneWO;  // -1
    uint8_t worldShadowMapReceiver[kSceneWorldObjects];
    // Per world object: 1 while its worldBoneTrees entry is another world
    // object's tree (a prop bound to that skeleton), which it does not own.
    uint8_t worldBoneTreeShared[kSceneWorldObjects];
    // Objects borrowed from another scene (scene/borrowed_objects.h): the
    // scene whose objects these tables name (null: none), and per entry the
    // kBorrowed bits of what in the entry is that scene's (the object, its
    // vertex buffers). A borrowed bone tree is marked in worldBoneTreeShared.
    SceneContext* objectLender;
    uint8_t worldBorrowed[kSceneWorldObjects];
    uint8_t addedBorrowed[kSceneAddedObjects];
    // The light work builder of the shadow-tree and super-render builds
    // (made on demand, freed at the end of each tree build and by the
    // recalculation's release), and the super-render step driver's counter.
    MeshBuilder* lightWorkBuilder;
    int32_t superRenderStep;
    // 1 draws the baked plant shadows with the scene's vegetation-shadow
    // effect and first subset hook; 0 (construction) with their own effect.
    int32_t vegetationShadowEffect;
    // The lighting workers' views of the shadow trees (createLightBspViews):
    // per worker one of the daylight tree and one of every light's tree; a
    // view lists its source's trees without owning them.
    LightBsp* daylightWorkerViews[kLightWorkerViews];
    LightBsp* lightWorkerViews[kSceneLights][kLightWorkerViews];
    // The frame render driver: the render mode forced for a frame (-1 none);
    // what it found in the tables at the frame's start (1 when no EXTERIOR or
    // face-less world object and no added object of class 2; 1 when a world
    // object without faces exists, a registered scene's counting too); and
    // the device's texture managers and lightmap atlas as the frame found
    // them, made current again after a pass drew a registered scene.
    int32_t renderModeOverride;  // -1
    int32_t plainSceneFlag;
    uint8_t hasPointClouds;
    SavedDeviceTextures savedDeviceTextures;
    // 1: the daylight shadow map is cleared to white before its first draw
    // of the frame (the four light maps use lightPassState.mapHoldsContent).
    int32_t daylightMapClearPending;
    // The shadow-map passes. Per added object: whether it casts shadows (1;
    // setAddedShadow), whether the last point-light map found it within the
    // light's range, and 1 once a depth or receive pass drew it into a map.
    // Per light the map set of its four maps (0 to 2, from the package; any
    // other value keeps the set of the previous pass). The daylight map as
    // last computed: its view, the shadow distance then and the result, kept
    // while calculateExteriorShadows(0) freezes it (exteriorShadows 1).
    uint8_t addedCastsShadows[kSceneAddedObjects];  // 1
    uint8_t addedInLightRange[kSceneAddedObjects];
    uint8_t addedShadowMapped[kSceneAddedObjects];
    int32_t lightMapSets[kSceneLights];
    Matrix4 daylightMapView;  // identity
    float daylightMapShadowDistance;
    int32_t daylightMapResult;
    // The frame renderers' stage tables: the base the device and the
    // texture-binding callbacks add to the scene's texture numbers; the
    // VSParams and PSParams pair sent for every object while
    // scriptParamsIndex is 0 or more (negative: each object's own); the
    // water aspect (setWaterEffectAspect); the lights already drawn this
    // frame (0 the daylight, 1 + n device light n); the added objects in
    // drawing order (first placed, normal ones by descending key, last
    // placed) and a registered scene's added objects farthest first.
    int32_t textureSlotBase;
    int32_t scriptParamsIndex;  // -1
    Vector4 scriptParams[2];
    Vector3 waterEffectAspect;  // (1, 1, 1)
    int32_t lightPassDone[kSceneWorldObjects];
    int32_t addedDrawOrderCount;
    KeyedPair addedDrawOrder[4 * kSceneAddedObjects];
    int32_t secondaryAddedOrderCount;
    KeyedPair secondaryAddedOrder[kSceneAddedObjects];
    // setSelfShadowedClones: kept for the scripts; no drawing reads it yet.
    int32_t selfShadowedClones;
    // Per world object its casts-shadows switch (1; setWorldShadowed), the
    // world objects' twin of addedCastsShadows.
    uint8_t worldCastsShadows[kSceneWorldObjects];
    // The light stages: the texture number of the first map the last shadow
    // map pass drew (the four light maps are it and the three below it), and
    // 2 while the four light maps are drawn (0 otherwise).
    int32_t shadowMapTexture;
    int32_t shadowMapPassKind;
    // The script's reflection plane (renderSetReflectionPlane with culling):
    // 1 while it is in force, and the clipping box of the mirrored objects
    // it sets; renderResetReflectionPlane clears the byte.
    uint8_t reflectionActive;
    Vector3 reflectionClipMin, reflectionClipMax;
    // setWaterEffectScaling, stored as given (0 at start).
    int32_t waterEffectScaling;
    // The dynamic lights: the shadow technique forced for one light pass
    // (-1 none; else it replaces renderModeDynamic for the pass).
    int32_t dynamicLightModeOverride;  // -1
    // The mirror planes gathered by the frame's first stage (empty outside it).
    MirrorPlaneTable mirrorPlanes;
};

// The process-wide main scene, zero-filled static storage constructed by the
// static set-up, and the scene natives, loaders and renderers act on: the
// main scene unless a secondary-scene routine or a clone pass switched it.
extern SceneContext mainScene;
extern SceneContext* currentScene;

// Stores every default of the record into zero-filled storage, in the
// construction order; returns the scene.
SceneContext* SceneContext_construct(SceneContext* scene);
// Frees the heap buffers the scene owns outside its tables: the shared
// settings (unless borrowed), the work objects, the foliage dither table and
// the image work buffer, the script texts, the voxel data and voxel object.
void releaseSceneBuffers(SceneContext* scene);
// The decal tiles (four effect buffers and four meshes) and the decal effect:
// a secondary scene borrows the main scene's (pointers copied, borrowed mark
// set); the release frees them pairwise and then the effect, or only forgets
// borrowed ones. Both clear the scene's nine pointers.
void copySharedSceneSettings(SceneContext* scene, const SceneContext* from);
void releaseDecalTiles(SceneContext* scene);
// True when any visit mark is set (scanned in order, acquire loads).
bool sceneHasMarks(const SceneContext* scene);

// A zero-filled heap scene, constructed (null when memory runs out); and its
// release: releaseSceneBuffers, the stored files, then the record. A released
// scene that was currentScene or textureScene leaves the main scene there.
SceneContext* newSceneContext();
void deleteSceneContext(SceneContext* scene);
// An owning pointer to a heap scene.
struct SceneContextDeleter {
    void operator()(SceneContext* scene) const { deleteSceneContext(scene); }
};
using SceneContextPtr = std::unique_ptr<SceneContext, SceneContextDeleter>;
inline SceneContextPtr makeSceneContext() { return SceneContextPtr(newSceneContext()); }

// Object n of a table when n is below the table's count; null otherwise
// (inline: the renderers' walks look objects up by number in every pass).
inline MeshObject* sceneWorldObject(const SceneContext* scene, int n)
{
    if (!scene || !isWorldObjectNumber(n) || n >= scene->worldCount) return nullptr;
    return scene->worldObjects[n];
}
inline MeshObject* sceneAddedObject(const SceneContext* scene, int n)
{
    if (!scene || !isAddedObjectNumber(n) || n >= scene->addedCount) return nullptr;
    return scene->addedObjects[n];
}
// Stores object at the table's count and raises the count; returns its index,
// or -1 with the table unchanged when the table is full (8,192) or the scene
// or the object is null. The caller deletes an object that did not fit.
int appendSceneWorldObject(SceneContext* scene, MeshObject* object);
int appendSceneAddedObject(SceneContext* scene, MeshObject* object);
// World object wo's row of 1,024 key-data pointers, for writing (the row is
// marked in use); null outside 0..8191.
void** worldKeyTableRow(SceneContext* scene, int wo);
// Lets world object n's bone tree go: freed when the slot owns it (the
// props bound to it then lose it too), only
// forgotten when it shares another object's tree; the entry and the
// object's boneTree become none. Nothing for n outside the table.
void releaseWorldBoneTree(SceneContext* scene, int n);
// Clone slot n; null outside 0..16383.
CloneSlot* sceneClone(SceneContext* scene, int n);
// The scene's copy of light n; null outside 0..1023.
LightRecord* sceneLight(SceneContext* scene, int n);

// A clone slot's reset values (no memory freed).
void setCloneSlotDefaults(CloneSlot* slot);
// Slot n back to its reset values; its body (with the body's box tree,
// contact buffer and deformable mesh), its pivot array and its own node
// matrices are freed first. What the passes computed for the slot is kept:
// sourceSet, worldMatrix, insider, the two deformable links, visible and
// shadowVisible (and tag).
void resetCloneSlot(SceneContext* scene, int n);
// Every slot reset as above; NBClones 0.
void resetAllCloneSlots(SceneContext* scene);
// Frees a body made with new: its trees and buffers, its deformable mesh
// (with that mesh's own body), then the record.
void deleteScenePropBody(PropBody* body);

// An empty list: no nodes, current -1.
void initSceneList(SceneList* list);
// Frees every node (not its data) and empties the list.
void clearSceneList(SceneList* list);

// The file of the scene's package whose file-name part (after the last "/"
// or "\") is `name`; null when none matches or for a null scene.
const PackageFileEntry* findPackageFile(const SceneContext* scene, const char* name);
