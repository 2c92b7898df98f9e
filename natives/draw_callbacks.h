// The selection of the draw-callback natives: what a script draws itself
// from its render hooks (an object, a clone, a bone tree, a shadow buffer or
// one of the engine's special meshes), with which matrix, shader slot and
// constant-setting function. One process-wide record; only the draw-callback
// natives (and the special-mesh selectors of other families) change it, a
// scene close and the release of the program its function lives in reset it.
#pragma once

#include <cstdint>

#include "base/marker_values.h"
#include "base/math3d.h"

struct ScriptFunction;
struct ScriptMachine;
struct VertexBuffer;

// What is selected; at most one kind at a time.
enum class DrawKind : uint8_t {
    None,
    Clone,
    CloneShadow,
    Tree,
    World,
    Shadow,
    ShadowFacesOnly,
    Diffuse,
};

// Special object codes.
constexpr int32_t kDrawMetaball = -999;
constexpr int32_t kDraw3DText = -777;
constexpr int32_t kDraw3DTextEdges = -778;
constexpr int32_t kDraw3DTextEdgesFaces = -779;
constexpr int32_t kDrawVolume = kNotSet;
constexpr int32_t kDrawVoxel = 123456;

// Scene selectors: the current scene, the main scene, else secondary scene n.
constexpr int32_t kDrawCurrentScene = -1;
constexpr int32_t kDrawMainScene = kNotSet;

// Format bits of the buffers the draw builds on demand.
constexpr uint32_t kDrawSkinnedBumpFormat = 0x808D;
constexpr uint32_t kDrawSkinnedShadowFormat = 0x900D;
constexpr uint32_t kDrawVoxelFormat = 0x20008D;

struct DrawCallbackState {
    int32_t drawObject = 0;
    DrawKind kind = DrawKind::None;
    int32_t drawSceneSelector = kDrawCurrentScene;
    int32_t drawShaderSlot = -1;
    ScriptFunction* drawShaderFunction = nullptr;
    Matrix4 drawMatrix = {};
    Vector3 drawPosition = {}, drawRotation = {}, drawScale = {};
};

extern DrawCallbackState drawCallbackState;
// The function drawTreeOwnerMatrix poses with (null: none).
extern ScriptFunction* treeOwnerFunction;

// Back to the start values (no slot, current scene, everything else zero).
void resetDrawCallbackState();
// A closing program: a selection whose function (or tree owner function)
// is one of its own is reset.
void forgetDrawCallbackFunctionsOf(ScriptMachine* machine);

// What every select routine does: object and kind set, the shader slot
// cleared, the selector set; function, matrix and transform kept.
void selectDrawObject(int32_t object, DrawKind kind, int32_t selector = kDrawCurrentScene);

// The special meshes the draw reaches by code; each family that makes one
// stores it here (null: none, nothing drawn).
extern VertexBuffer* drawMetaballBuffer;
extern VertexBuffer* drawVolumeBuffer;
// The 3D text's shadow (adjacency) buffer and its face count.
extern VertexBuffer* draw3DTextEdgesBuffer;
extern int32_t draw3DTextEdgesFaces;

// The draw of the selection (drawAddedDraw and its aliases): -1 when a
// clone of a secondary scene that does not exist is selected, else 0.
int32_t drawSelection();

struct BoneTree;
struct BoneNode;
// The owner-function pose of node and its children (drawTreeOwnerMatrix):
// the function's "Iter", "Num" and "Mat" cells are set (depth, node id,
// identity), it runs, and the node's matrix becomes translate(-pivot) x Mat
// x translate(pivot) x translate(node translation) x parent.
void propagateTreeMatricesOwner(int depth, BoneTree* tree, Matrix4 parent, BoneNode* node);
