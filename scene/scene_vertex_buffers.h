// The vertex buffers of animated world objects (skinned and key-animated,
// with their stencil shadow buffers), the scene-wide creation and release of
// shadow buffers when the render mode changes, and the draw and shadow
// buffers of added objects by kind, keys and bump switch.
//
// Tables: worldVertexBuffers (draw) and worldShadowBuffers per world object;
// addedVertexBuffers (draw) and addedMorphBuffers (shadow) per added object.
// The builders store new buffers without releasing what the entries held.
#pragma once

#include <cstdint>

struct MeshObject;
struct RenderDevice;
struct SceneContext;
struct VertexBuffer;

// Creation masks of the builders.
constexpr uint32_t kMaskSkinnedDraw = 0x21808D;
constexpr uint32_t kMaskKeyedDraw = 0x1A9008D;
constexpr uint32_t kMaskSkinnedShadow = 0x900D;
constexpr uint32_t kMaskKeyedShadow = 0x128000D;
constexpr uint32_t kMaskStaticAddedShadowSceneWide = 0x300D;
constexpr uint32_t kMaskSpriteDraw = 0x10A000CF;
constexpr uint32_t kMaskGlassDraw = 0xA0008D;
constexpr uint32_t kMaskGlassKeyedDraw = 0x1A8008D;
constexpr uint32_t kMaskAddedBlendDraw = 0xA1808D;
constexpr uint32_t kMaskAddedDraw = 0xA1008D;
constexpr uint32_t kMaskAddedShadow = 0x20100D;
// A bone tree of more nodes than the drawing palette holds is drawn as if
// every vertex belonged to bone 0.
constexpr int kBonePaletteSize = 192;

// The built-in effect slots these builders read (the order of the built-in
// effect table that createBuiltInEffects fills).
enum BuiltInEffectSlot : int {
    kEffectScriptRef = 2,
    kEffectScriptRefMorph = 3,
    kEffectScriptBump = 4,
    kEffectScriptShadowObjTree = 5,
    kEffectScriptShadowMorph = 17,
    kEffectWorldBump = 34,  // the skinned world objects' shared effect (EFFECT_SCRIPT_BUMP2_BASIC at rest)
    kEffectScriptBumpEnvmapBasic = 52,
    kEffectScriptBumpEnvmapMorphBasic = 53,
};
// Called with every buffer the scene builders make and its creation mask
// (the buffer's flags keep only the format bits of the mask); null: none.
using VertexBufferMaskObserver = void (*)(const VertexBuffer* buffer, uint32_t mask);
void setVertexBufferMaskObserver(VertexBufferMaskObserver observer);
// The scene builders' buffer build and adjacency fill, reported to the observer.
// A built buffer gets its draw batches (buildVertexBufferBatches).
VertexBuffer* buildSceneVertexBuffer(RenderDevice* device, MeshObject* mesh, uint32_t mask);
// One draw batch per subset, in subset order, with the subset's texture number
// and no material context number (-1); the buffer's batches are then prepared.
// Nothing for a null buffer, one without subsets or one that has batches.
// releaseVertexBuffer frees them.
void buildVertexBufferBatches(VertexBuffer* buffer);
void fillSceneAdjacencyBuffer(VertexBuffer* buffer, MeshObject* mesh, uint32_t mask);

// The effect in slot n of the scene's built-in table, null when not made.
VertexBuffer* sceneBuiltInEffect(const SceneContext* scene, int slot);

// Draw and shadow buffers of world object wo, which has a bone tree; nothing
// for an object without faces. The shadow buffer only in render mode 0.
void createWorldSkinnedVertexBuffers(SceneContext* scene, int wo);
// The same for a caller that holds the object (the world object at wo).
void createWorldSkinnedVertexBuffersFor(SceneContext* scene, int wo, MeshObject* object);
// Draw and shadow buffers of world object wo, which has morph keys.
void createWorldBumpVertexBuffers(SceneContext* scene, int wo);

// The missing shadow buffers of the target's animated world objects and
// added objects (settings scene's super-render switch 1; its effects).
void createShadowVertexBuffers(SceneContext* target, SceneContext* settings);
// Releases them again (settings scene's super-render switch 1, the target's
// when settings is null): every added shadow entry ends null, a shared one
// only forgotten.
void releaseShadowVertexBuffers(SceneContext* target, SceneContext* settings);

// Draw buffer (with its LOD copy) and shadow buffer of added object n; mode
// 0, or 666 for blend weights in the draw buffer.
void buildAddedVertexBuffers(SceneContext* scene, int n, int mode);
// buildAddedVertexBuffers with mode 0 and the normal pass off; the pass is
// on afterwards.
void buildAddedVertexBuffersPlain(SceneContext* scene, int n);

// The material shader context of a texture number (0 to 4,095), else the default.
MeshObject* getMaterialShaderContext(const SceneContext* scene, MeshObject* fallback, int texture);

// Room of a material batch list: the context numbers 1 to 511 and item 0.
constexpr int kMaterialBatchItems = 512;
// Numbers the draw batches of a buffer whose texture has a material shader
// context: items[0] = -1 (the batches without one), then each such batch in
// list order gets the number 1, 2, ... (also its subset's tag, which the
// device's subset filter compares) and its texture number goes to
// items[number]; other batches get -1. While sameShaderForLOD is set and
// LOD is on, the buffer's LOD copy's batches are used. Returns the item count
// (listed batches + 1): 1 for a null buffer or one without prepared batches.
// items holds capacity entries (0 when it holds none); batches past it are
// not listed. invalidateVertexBufferBatches undoes the numbers.
int listMaterialContextBatches(SceneContext* scene, VertexBuffer* buffer, int* items, int capacity);
// The same with a list of kMaterialBatchItems entries.
int listMaterialContextBatches(SceneContext* scene, VertexBuffer* buffer, int* items);
