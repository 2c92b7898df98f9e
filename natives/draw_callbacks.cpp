// The draw-callback natives: a script's render hook selects what to draw
// (world, added, tree, clone, shadow or special mesh), builds the draw
// matrix, chooses a shader slot with a constant-setting function, poses a
// bone tree into the slot effect's "PALETTE" and draws. Every object, clone,
// scene, key and slot number is checked before a table is read: a select
// with a bad number selects nothing and returns -1.
#include "natives/draw_callbacks.h"

#include <cmath>
#include <cstring>

#include "base/matrix4.h"
#include "engine/secondary_scenes.h"
#include "mesh/bone_animation.h"
#include "mesh/bone_tree.h"
#include "mesh/vertex_normals.h"
#include "natives/acting_context.h"
#include "natives/bone_access.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "physics/prop_physics.h"
#include "render/device/adjacency_buffers.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "render/shaderscript/shader_compiler.h"
#include "renderers/shadow_volumes.h"
#include "renderers/simple_path_effects.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_vertex_buffers.h"
#include "script/runtime/run_script.h"
#include "ui/text3d.h"

// Lets a running script fill one shared selection record step by step and then draw from it. A
// select stores object, kind and scene and drops the shader slot, transform natives build the draw
// matrix, a shader native sets slot and function, pose natives upload bone matrices into that
// slot's effect, and the draw resolves the record to a vertex buffer. The order matters: a select
// after the shader choice cancels it, and a pose made before the slot or matrix is set misses the
// effect or uses the old matrix. Matrix and transform outlive a select, so a script that skips
// them draws with the previous values.
DrawCallbackState drawCallbackState;
// The script function that the owner propagation runs for each node it visits. It stays set after
// the native returns, until another call replaces it or a reset or machine removal clears it.
ScriptFunction* treeOwnerFunction = nullptr;
// This buffer and the two below may stay null: drawBuffer ignores a null buffer, so selecting a
// mesh that has not been built draws nothing.
VertexBuffer* drawMetaballBuffer = nullptr;
VertexBuffer* drawVolumeBuffer = nullptr;
VertexBuffer* draw3DTextEdgesBuffer = nullptr;
// Face count for the partial draw of the edges buffer; drawFacesOnly turns it into indices, so 10
// faces ask for 30.
int32_t draw3DTextEdgesFaces = 0;

// Assigning a fresh DrawCallbackState puts every field back to its default at once, so a field
// added to the struct later is reset here without further work.
void resetDrawCallbackState()
{
    drawCallbackState = DrawCallbackState{};
    treeOwnerFunction = nullptr;
}

// Drops the script functions held here that belong to the given machine, so that none is run after
// its machine goes; a null machine matches them all. A match on the shader function resets the
// whole record, transform and selection included, while a match on the owner function alone clears
// just that pointer.
void forgetDrawCallbackFunctionsOf(ScriptMachine* machine)
{
    const ScriptFunction* f = drawCallbackState.drawShaderFunction;
    if (f && (!machine || f->machine == machine)) resetDrawCallbackState();
    if (treeOwnerFunction && (!machine || treeOwnerFunction->machine == machine)) treeOwnerFunction = nullptr;
}

// Clearing the slot forces a shader choice after every select, since drawSelection does nothing
// while the slot is negative. The function pointer, transform and draw matrix are left as they
// were. Numbers are stored unchecked here: the natives check before the call and drawSelection
// checks again before indexing.
void selectDrawObject(int32_t object, DrawKind kind, int32_t selector)
{
    DrawCallbackState& st = drawCallbackState;
    st.drawObject = object;
    st.kind = kind;
    st.drawShaderSlot = -1;
    st.drawSceneSelector = selector;
}

namespace {

using objectnatives::cellFloats;
using objectnatives::readVector;
using objectnatives::writeVector;

DrawCallbackState& state() { return drawCallbackState; }

// One number may index the added tables or the world tables depending on the kind, so it must fit
// both sizes.
bool isObjectNumber(int n) { return n >= 0 && n < kSceneAddedObjects && n < kSceneWorldObjects; }
bool isCloneNumber(int n) { return n >= 0 && n < kSceneClones; }
// Secondary scenes count from 1 up to and including kSecondaryScenes, unlike the zero-based
// tables; the draw code treats a selector below 1 as not naming a secondary scene.
bool isSceneNumber(int n) { return n >= 1 && n <= kSecondaryScenes; }
bool isSlotNumber(int n) { return n >= 0 && n < kSceneScriptShaders; }

// The effect of shader slot n of the current scene; null for a free slot.
VertexBuffer* slotEffect(int n)
{
    if (!isSlotNumber(n)) return nullptr;
    const ScriptShaderSlot& s = currentOrMainScene()->scriptShaders[n];
    return s.inUse ? s.effect : nullptr;
}
// Looked up again at each use rather than cached, because a script can change the slot between two
// natives or inside the shader function.
VertexBuffer* chosenEffect() { return slotEffect(state().drawShaderSlot); }

// Elements the effect declares for the matrix array `name` (0 when it
// declares none): the palette is written no further.
int effectArrayLength(VertexBuffer* effect, const char* name)
{
    if (!effect) return 0;
    const ShaderCompiler* c = effect->compiler;
    // An effect that borrows another's compiled shader has no compiler of its own, so the
    // constants are looked up in its owner's.
    if (!c && effect->effectOwner) c = effect->effectOwner->compiler;
    if (!c) return 0;
    // Bounded by both the register count and the name array's capacity, so a count larger than the
    // array cannot index past it.
    for (int i = 0; i < c->constantRegisterCount && i < c->constantNames.capacity; i++) {
        const char* n = c->constantNames[i];
        // The upper 16 bits of the kind word hold the element count: 0x00200003 >> 16 gives 32
        // elements.
        if (n && std::strcmp(n, name) == 0) return (c->constantKinds[i] >> 16) & 0xffff;
    }
    return 0;
}

// Palette element i := node matrix i (x drawMatrix when asked) for the
// tree's nodes, up to what the effect's array holds.
void loadPalette(VertexBuffer* effect, BoneTree* tree, int count, const char* name, bool timesDrawMatrix)
{
    if (!effect || !tree || !tree->matrices) return;
    // The smallest of three sizes wins: with 40 nodes, 40 matrices and an array of 32, elements 0
    // to 31 are written and nodes 32 to 39 get no palette entry. An effect without the array gives
    // 0 and nothing is written.
    int limit = std::min(count, tree->matrixCount);
    limit = std::min(limit, effectArrayLength(effect, name));
    for (int i = 0; i < limit; i++) {
        Matrix4 m = tree->matrices[i];
        // The node matrix goes on the left, so a vertex is posed in the tree's space first and
        // then placed by drawMatrix. Callers pass false when the matrices already contain
        // drawMatrix, otherwise it would be applied twice.
        if (timesDrawMatrix) m = bonenatives::multiply(tree->matrices[i], state().drawMatrix);
        setEffectArrayMatrix(effect, name, i, &m);
    }
}

// The one draw step: world matrix, the shader function, then the slot's
// effect (so the constants the function set are in force), the buffer.
void drawBuffer(VertexBuffer* vb)
{
    if (!vb) return;
    RenderDevice* d = nativesDevice();
    // Copied before the script function runs, so the device receives one consistent matrix; a
    // drawMatrix changed inside the function does not move this draw.
    const Matrix4 world = state().drawMatrix;
    setDeviceWorldMatrix(d, &world);
    if (ScriptFunction* f = state().drawShaderFunction) runScriptInt(f, nullptr);
    VertexBuffer* effect = chosenEffect();  // the function may have changed the choice
    // If the function made a new selection, the slot is -1 again and the draw ends here without
    // having bound an effect.
    if (!effect) return;
    setDrawEffect(d, effect);
    setCurrentVertexBuffer(d, vb);
    drawCurrentVertexBuffer(d);
    // Unbinds the effect so that later drawing on the device does not inherit this slot's shader.
    setDrawEffect(d, nullptr);
}

// A shadow buffer drawn with its first faces x 3 indices, then its full
// count back.
void drawFacesOnly(VertexBuffer* vb, int faces)
{
    if (!vb) return;
    const int full = vb->indexCount;
    // The clamp keeps the count inside the buffer: 12 faces give 36 indices of a 108-index buffer,
    // 50 faces would give 150 and are cut to 108, and a negative count gives 0.
    vb->drawIndexCount = std::clamp(faces * 3, 0, full);
    drawBuffer(vb);
    // The count is restored from indexCount, not from the value found on entry, so after this call
    // the buffer draws in full.
    vb->drawIndexCount = full;
}

// Stores the key pair and blend in the buffer, where they remain after the draw. Each bad key
// falls back to key 0 on its own, so keys 5 and an invalid one become 5 and 0; t is stored as
// given, without a clamp.
void writeMorph(VertexBuffer* vb, int key1, int key2, float t)
{
    if (!vb) return;
    vb->drawKeyA = bonenatives::isBoneKey(key1) ? key1 : 0;
    vb->drawKeyB = bonenatives::isBoneKey(key2) ? key2 : 0;
    vb->interpolant = t;
}

// The scene a selector names: the current, the main or an existing
// secondary scene (whose saved state is restored first); null otherwise.
SceneContext* selectedScene(int selector, SecondaryScene** secondary)
{
    *secondary = nullptr;
    if (selector == kDrawCurrentScene) return currentOrMainScene();
    if (selector == kDrawMainScene) return &mainScene;
    // The range test comes first so that secondarySceneAt is asked only for numbers from 1 up. The
    // out pointer stays null for the current and main scenes, which tells drawSelection that no
    // device switch is needed for a clone.
    SecondaryScene* s = isSceneNumber(selector) ? secondarySceneAt(selector) : nullptr;
    if (!s || !s->scene) return nullptr;
    secondarySceneRestoreState(s);
    *secondary = s;
    return s->scene;
}

// Draws a clone through its source object's buffer, chosen by sourceKind: 0 is a world bone tree,
// 1 a world object with morph keys, 2 an added object and 3 an added object with morph keys. A
// clone has no mesh of its own, so its keys are written into the shared tree or buffer and stay
// there afterwards. A missing buffer or unknown kind draws nothing and still returns 0.
int32_t drawClone(SceneContext* s)
{
    const DrawCallbackState& st = state();
    if (!isCloneNumber(st.drawObject)) return 0;
    const CloneSlot& c = s->clones[st.drawObject];
    const int src = c.object;
    if (!isObjectNumber(src)) return 0;
    const bool shadow = st.kind == DrawKind::CloneShadow;
    switch (c.sourceKind) {
    case 0: {
        BoneTree* tree = s->worldBoneTrees[src];
        VertexBuffer* vb = shadow ? s->worldShadowBuffers[src] : s->worldVertexBuffers[src];
        if (!tree || !tree->root || !vb) return 0;
        const int k1 = bonenatives::isBoneKey(c.key1) ? c.key1 : 0;
        const int k2 = bonenatives::isBoneKey(c.key2) ? c.key2 : 0;
        // Order matters: the keys set the nodes' pose, updateMatrices turns that pose into
        // matrices, and loadPalette copies them into the effect before the draw uses them.
        interpolateTreeKeys(tree, k1, k2, c.t);
        const int count = bonenatives::treeNodeCount(tree);
        bonenatives::updateMatrices(tree, count);
        loadPalette(chosenEffect(), tree, count, "PALETTE", true);
        drawBuffer(vb);
        return 0;
    }
    case 1: {
        VertexBuffer* vb = shadow ? s->worldShadowBuffers[src] : s->worldVertexBuffers[src];
        writeMorph(vb, c.key1, c.key2, c.t);
        drawBuffer(vb);
        return 0;
    }
    case 2:
    case 3: {
        VertexBuffer* vb = shadow ? s->addedMorphBuffers[src] : s->addedVertexBuffers[src];
        // Kind 2 skips this, leaving whatever keys the source buffer already holds.
        if (c.sourceKind == 3) writeMorph(vb, c.key1, c.key2, c.t);
        drawBuffer(vb);
        return 0;
    }
    default: return 0;
    }
}

// A skinned world object's bump and shadow buffers, made on first draw: the
// bump buffer takes the palette skinning effect, the shadow buffer the
// scene's skinned shadow-volume effect (its EFFECT_SCRIPT_SHADOWOBJTREE).
void buildTreeBuffers(SceneContext* w, int wo)
{
    MeshObject* o = w->worldObjects[wo];
    if (!o || o->vertexCount <= 0 || o->faceCount <= 0 || !o->vertices || !o->faces) return;
    VertexBuffer* skin = paletteSkinEffect();
    VertexBuffer* bump = buildVertexBufferFromMeshNoLightmap(nativesDevice(), o, kDrawSkinnedBumpFormat);
    // On failure the table entry stays null, so the next draw of this tree tries again.
    if (!bump) return;
    // Without a compiled skinning effect the buffer is still kept and drawn with the script's slot
    // effect.
    if (skin && skin->compiler) shareEffectFrom(bump, skin);
    w->worldVertexBuffers[wo] = bump;
    // A shadow buffer already in the table is kept; replacing it here would lose the only pointer
    // this table has to it.
    if (!w->worldShadowBuffers[wo]) {
        auto* shadow = new VertexBuffer();
        VertexBuffer_construct(shadow);
        shadow->device = nativesDevice();
        fillVertexBufferWithAdjacency(shadow, o, kDrawSkinnedShadowFormat);
        VertexBuffer* volume = sceneBuiltInEffect(w, kEffectScriptShadowObjTree);
        if (volume && volume->compiler) shareEffectFrom(shadow, volume);
        w->worldShadowBuffers[wo] = shadow;
    }
}

// Builds the voxel mesh's buffer on first use and returns the cached one from then on, so later
// changes to the mesh do not show while v.buffer is set. With no mesh, or an empty one, the result
// is null and drawBuffer skips it.
VertexBuffer* voxelBuffer(SceneContext* w)
{
    VoxelData& v = w->voxelData;
    MeshObject* o = w->voxelObject;
    if (v.buffer || !o || o->vertexCount <= 0 || o->faceCount <= 0) return v.buffer;
    // Must precede the build, which takes its vertex data from the object.
    computeVertexNormalsAllFaces(o);
    v.buffer = buildVertexBufferFromMeshNoLightmap(nativesDevice(), o, kDrawVoxelFormat);
    return v.buffer;
}

// The added-object draw: in the main or current scene, or with a
// secondary selector in that scene's own tables.
void drawAdded(SceneContext* w)
{
    const DrawCallbackState& st = state();
    const int n = st.drawObject;
    if (!isObjectNumber(n)) return;
    VertexBuffer* vb = st.kind == DrawKind::Diffuse ? w->addedDiffuseBuffers[n] : w->addedVertexBuffers[n];
    if (!vb) return;
    // Slots at or past addedCount count as having no mesh record: their buffer is still drawn, but
    // no morph constant is set.
    const MeshObject* o = n < w->addedCount ? w->addedObjects[n] : nullptr;
    if (o && o->keyCount > 0) {
        // Set before drawBuffer runs the shader function, so a function that sets the same
        // constant has the last word.
        if (VertexBuffer* effect = chosenEffect()) setEffectFloat(effect, "Interpolant", vb->interpolant);
    }
    drawBuffer(vb);
}

}  // namespace

// Turns the selection into one buffer and draws it, testing kinds in a fixed order: clones, the
// two shadow kinds, world, tree, special meshes, then added objects. It returns -1 only when a
// clone's scene does not exist; a missing shader, object or buffer returns 0 with nothing drawn.
int32_t drawSelection()
{
    DrawCallbackState& st = state();
    if (st.drawShaderSlot < 0) return 0;
    // Clears the device's subset hook first, so a hook left by other drawing does not act on this
    // one.
    setSubsetDrawHook(nativesDevice(), nullptr);
    // Copied because the record is shared and the shader function may select something else while
    // a buffer is being drawn.
    const int n = st.drawObject;
    if (st.kind == DrawKind::Clone || st.kind == DrawKind::CloneShadow) {
        SecondaryScene* secondary = nullptr;
        SceneContext* s = selectedScene(st.drawSceneSelector, &secondary);
        if (!s) return -1;
        // A secondary scene needs the device switched to it for the draw and back to main
        // afterwards; each switched path here pairs the two calls, and an early return between
        // them would leave the device on the wrong scene.
        if (secondary) switchDeviceToScene(nativesDevice(), secondary);
        const int32_t r = drawClone(s);
        if (secondary) switchDeviceToMain(nativesDevice());
        return r;
    }
    SceneContext* cur = currentOrMainScene();
    if (st.kind == DrawKind::ShadowFacesOnly) {
        if (!isObjectNumber(n)) return 0;
        const MeshObject* o = n < cur->addedCount ? cur->addedObjects[n] : nullptr;
        // Without a mesh record the face count is 0, so no indices are drawn.
        drawFacesOnly(cur->addedMorphBuffers[n], o ? o->faceCount : 0);
        return 0;
    }
    if (st.kind == DrawKind::Shadow) {
        if (!isObjectNumber(n)) return 0;
        if (st.drawSceneSelector < 1) {
            drawBuffer(cur->addedMorphBuffers[n]);
            return 0;
        }
        // A secondary scene's added object: its own shadow buffer.
        SecondaryScene* secondary = nullptr;
        SceneContext* s = selectedScene(st.drawSceneSelector, &secondary);
        if (!s) return 0;
        switchDeviceToScene(nativesDevice(), secondary);
        drawBuffer(s->addedMorphBuffers[n]);
        switchDeviceToMain(nativesDevice());
        return 0;
    }
    // The world, tree and voxel kinds draw from the current scene for the
    // current selector, else from the main scene.
    SceneContext* w = st.drawSceneSelector == kDrawCurrentScene ? cur : &mainScene;
    if (st.kind == DrawKind::World) {
        if (!isObjectNumber(n)) return 0;
        // The object's smoothing flag picks between the regular world buffer and the one with face
        // normals.
        drawBuffer(w->package.smoothing[n] ? w->worldVertexBuffers[n] : w->worldFaceNormalBuffers[n]);
        return 0;
    }
    if (st.kind == DrawKind::Tree) {
        if (!isObjectNumber(n)) return 0;
        BoneTree* tree = w->worldBoneTrees[n];
        if (!tree || !tree->root) return 0;
        // Built lazily, on the first draw of a tree whose world buffer is still null; if the build
        // fails, the null entry is read below and skipped.
        if (!w->worldVertexBuffers[n]) buildTreeBuffers(w, n);
        drawBuffer(w->worldVertexBuffers[n]);
        return 0;
    }
    // Special meshes are matched before the added tables, because here the number names a
    // particular buffer and is not an index. They take the world matrix and slot like any other
    // draw.
    switch (n) {
    case kDrawVoxel: drawBuffer(voxelBuffer(w)); return 0;
    case kDraw3DTextEdgesFaces: drawFacesOnly(draw3DTextEdgesBuffer, draw3DTextEdgesFaces); return 0;
    case kDraw3DTextEdges: drawBuffer(draw3DTextEdgesBuffer); return 0;
    case kDraw3DText: drawBuffer(text3DVertexBuffer); return 0;
    case kDrawVolume: drawBuffer(drawVolumeBuffer); return 0;
    case kDrawMetaball: drawBuffer(drawMetaballBuffer); return 0;
    default: break;
    }
    if (st.drawSceneSelector >= 1) {
        // A secondary scene's added object: its own tables and textures.
        SecondaryScene* secondary = nullptr;
        SceneContext* s = selectedScene(st.drawSceneSelector, &secondary);
        if (!s) return 0;
        switchDeviceToScene(nativesDevice(), secondary);
        drawAdded(s);
        switchDeviceToMain(nativesDevice());
        return 0;
    }
    drawAdded(w);
    return 0;
}

namespace {

// ---- selection ----

int32_t selectIf(bool ok, int32_t object, DrawKind kind, int32_t selector = kDrawCurrentScene)
{
    if (!ok) return -1;
    selectDrawObject(object, kind, selector);
    return 0;
}

int32_t drawAddedSetWO(ScriptVariable* p)
{
    return selectIf(isObjectNumber(p[0].intValue), p[0].intValue, DrawKind::None);
}
int32_t drawAddedSetDiffuseWO(ScriptVariable* p)
{
    return selectIf(isObjectNumber(p[0].intValue), p[0].intValue, DrawKind::Diffuse);
}
// The edges variants select the shadow buffer of the same object number; the simple one below
// limits the draw to the mesh's own faces.
int32_t drawAddedSetWOEdges(ScriptVariable* p)
{
    return selectIf(isObjectNumber(p[0].intValue), p[0].intValue, DrawKind::Shadow);
}
int32_t drawAddedSetWOEdgesSimple(ScriptVariable* p)
{
    return selectIf(isObjectNumber(p[0].intValue), p[0].intValue, DrawKind::ShadowFacesOnly);
}
int32_t drawWorldSetWO(ScriptVariable* p)
{
    return selectIf(isObjectNumber(p[0].intValue), p[0].intValue, DrawKind::World);
}
int32_t drawTreeSetWO(ScriptVariable* p)
{
    return selectIf(isObjectNumber(p[0].intValue), p[0].intValue, DrawKind::Tree);
}
int32_t drawMainSceneAddedSetWO(ScriptVariable* p)
{
    return selectIf(isObjectNumber(p[0].intValue), p[0].intValue, DrawKind::None, kDrawMainScene);
}

// Copies position, rotation and scale as they are at selection time; later changes to the clone
// are not followed. drawMatrix is untouched, so the script must still call a calculate native
// before drawing.
void takeCloneTransform(const CloneSlot& c)
{
    state().drawPosition = c.position;
    state().drawRotation = c.rotation;
    state().drawScale = c.scale;
}

// Unlike an added or world select, this loads the clone's stored transform, replacing any set by
// the script earlier; setters meant to override it must come after.
int32_t selectClone(int wo, DrawKind kind)
{
    if (!isCloneNumber(wo)) return -1;
    selectDrawObject(wo, kind);
    takeCloneTransform(currentOrMainScene()->clones[wo]);
    return 0;
}
int32_t drawCloneSetWO(ScriptVariable* p) { return selectClone(p[0].intValue, DrawKind::Clone); }
int32_t drawCloneEdgesSetWO(ScriptVariable* p) { return selectClone(p[0].intValue, DrawKind::CloneShadow); }

// The secondary selections: the scene's saved state restored, the
// selection set even when the scene does not exist (its transform kept).
SceneContext* restoredSecondary(int scn)
{
    // Both callers check the scene number first, so this handles only a scene that has not been
    // created.
    SecondaryScene* s = secondarySceneAt(scn);
    if (!s || !s->scene) return nullptr;
    secondarySceneRestoreState(s);
    return s->scene;
}

int32_t selectSecondaryClone(ScriptVariable* p, DrawKind kind)
{
    const int scn = p[0].intValue, wo = p[1].intValue;
    if (!isSceneNumber(scn) || !isCloneNumber(wo)) return -1;
    SceneContext* s = restoredSecondary(scn);
    // Selected even when the scene is missing: the native returns 0, the old transform stays, and
    // a later clone draw returns -1 when it finds no scene.
    selectDrawObject(wo, kind, scn);
    if (s) takeCloneTransform(s->clones[wo]);
    return 0;
}
int32_t drawSecondaryCloneSetWO(ScriptVariable* p) { return selectSecondaryClone(p, DrawKind::Clone); }
int32_t drawSecondaryCloneEdgesSetWO(ScriptVariable* p) { return selectSecondaryClone(p, DrawKind::CloneShadow); }

int32_t selectSecondaryAdded(ScriptVariable* p, DrawKind kind)
{
    const int scn = p[0].intValue, wo = p[1].intValue;
    if (!isSceneNumber(scn) || !isObjectNumber(wo)) return -1;
    SceneContext* s = restoredSecondary(scn);
    selectDrawObject(wo, kind, scn);
    const MeshObject* o = s && wo < s->addedCount ? s->addedObjects[wo] : nullptr;
    if (o) {
        state().drawPosition = o->position;
        state().drawRotation = o->rotation;
        // An added object's placement is taken as position and rotation alone, so scale is reset
        // to 1 to stop a previous clone's scale from carrying over.
        state().drawScale = {1, 1, 1};
    }
    return 0;
}
int32_t drawSecondaryAddedSetWO(ScriptVariable* p) { return selectSecondaryAdded(p, DrawKind::None); }
int32_t drawSecondaryAddedEdgesSetWO(ScriptVariable* p) { return selectSecondaryAdded(p, DrawKind::Shadow); }

// ---- transform ----

int32_t setVector(Vector3* target, ScriptVariable* p)
{
    *target = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}
// A cell that holds no vector leaves the target as it was and still returns 0.
int32_t setVectorV(Vector3* target, ScriptVariable* p)
{
    Vector3 v;
    if (readVector(p, 0, &v)) *target = v;
    return 0;
}
int32_t drawAddedSetPosition(ScriptVariable* p) { return setVector(&state().drawPosition, p); }
int32_t drawAddedSetPositionV(ScriptVariable* p) { return setVectorV(&state().drawPosition, p); }
int32_t drawAddedSetRotation(ScriptVariable* p) { return setVector(&state().drawRotation, p); }
int32_t drawAddedSetRotationV(ScriptVariable* p) { return setVectorV(&state().drawRotation, p); }
int32_t drawAddedSetScale(ScriptVariable* p) { return setVector(&state().drawScale, p); }
int32_t drawAddedSetScaleV(ScriptVariable* p) { return setVectorV(&state().drawScale, p); }

// Combines the stored transform in the order scale, rotation, translation, so the position is
// neither scaled nor turned. With scale 2, no rotation and position (10,0,0), the point (1,0,0)
// lands at (12,0,0), not at (22,0,0).
Matrix4 calculatedMatrix()
{
    const DrawCallbackState& st = state();
    Matrix4 m;
    mat4Identity(&m);
    mat4MulScale(&m, st.drawScale.x, st.drawScale.y, st.drawScale.z);
    mat4MulEulersDegrees(&m, st.drawRotation.x, st.drawRotation.y, st.drawRotation.z);
    mat4AddTranslation(&m, st.drawPosition.x, st.drawPosition.y, st.drawPosition.z);
    return m;
}

// A script matrix cell as the engine's Matrix4 (its storage is the
// transpose's fields, so a copy); false for a cell without one.
bool readMatrix(ScriptVariable* p, int i, Matrix4* m)
{
    const float* f = cellFloats(p, i, 16);
    if (!f) return false;
    std::memcpy(m->m, f, sizeof m->m);
    return true;
}

// The setters change just the stored position, rotation and scale; this step makes them count, so
// it must follow the last setter.
int32_t drawAddedCalculateMatrix(ScriptVariable*)
{
    state().drawMatrix = calculatedMatrix();
    return 0;
}
int32_t drawAddedCalculateMatrixSecondary(ScriptVariable* p)
{
    Matrix4 placement;
    const Matrix4 m = calculatedMatrix();
    if (!readMatrix(p, 0, &placement)) {
        state().drawMatrix = m;
        return 0;
    }
    // The object's own transform applies first and the script's placement matrix second; swapping
    // them would scale and turn the placement's offset. Without a readable matrix the plain
    // transform is used.
    state().drawMatrix = bonenatives::multiply(m, placement);
    return 0;
}
int32_t drawAddedSetMatrix(ScriptVariable* p)
{
    Matrix4 m;
    if (readMatrix(p, 0, &m)) state().drawMatrix = m;
    return 0;
}
// Takes the matrix of the object given as argument, not of the selected one. An unknown number
// leaves drawMatrix unchanged, as in the two natives below.
int32_t drawAddedAnimMatrix(ScriptVariable* p)
{
    if (const MeshObject* o = objectnatives::addedObjectAt(p[0].intValue)) state().drawMatrix = o->worldMatrix;
    return 0;
}
int32_t drawTreeAnimMatrix(ScriptVariable* p)
{
    if (const MeshObject* o = objectnatives::worldObjectAt(p[0].intValue)) state().drawMatrix = o->worldMatrix;
    return 0;
}
int32_t drawAddedPropMatrix(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (n < 0 || n >= kSceneProps) return 0;
    if (const PropBody* body = currentOrMainScene()->props[n]) state().drawMatrix = buildPropMatrix(body);
    return 0;
}
// Writes the object's matrix into the script's cell and leaves drawMatrix alone.
int32_t getMatrixAnimAdded(ScriptVariable* p)
{
    if (const MeshObject* o = objectnatives::addedObjectAt(p[0].intValue))
        objectnatives::writeMatrix(p, 1, o->worldMatrix);
    return 0;
}

// ---- shader ----

int32_t chooseShader(int ns, ScriptFunction* f)
{
    if (!isSlotNumber(ns)) return -1;
    // A free slot or an unknown function keeps the earlier choice and returns 0, not -1. Right
    // after a select that choice is -1, so the following draw does nothing.
    if (!slotEffect(ns) || !f) return 0;
    // Function and slot are set together, so a slot in force always has the function chosen with
    // it.
    state().drawShaderFunction = f;
    state().drawShaderSlot = ns;
    return 0;
}
int32_t drawAddedSetShader(ScriptVariable* p)
{
    if (!isSlotNumber(p[0].intValue)) return -1;
    ScriptFunction* running = nativeRunningFunction();
    // The name is resolved from the running function's context; the slot was tested first, so a
    // bad slot costs no lookup.
    return chooseShader(p[0].intValue, nativeFindFunction(running, nativeCellText(running, &p[1]).c_str()));
}
int32_t drawAddedSetShaderPtr(ScriptVariable* p)
{
    if (!isSlotNumber(p[0].intValue)) return -1;
    return chooseShader(p[0].intValue, nativeReferencedFunction(nativeRunningFunction(), p[1].intValue));
}

// ---- draw ----

int32_t drawAddedDraw(ScriptVariable*) { return drawSelection(); }

// Takes only the object number and drawMatrix from the selection and works in the current scene;
// the chosen slot, its function and the scene selector are not passed on.
int32_t drawAddedDrawShadows(ScriptVariable* p)
{
    drawAddedShadowVolumeWithMatrix(currentOrMainScene(), state().drawObject, p[0].intValue, state().drawMatrix);
    return 0;
}

// ---- bone trees ----

// The selected world object's tree while the tree kind is selected.
BoneTree* selectedTree()
{
    const DrawCallbackState& st = state();
    if (st.kind != DrawKind::Tree || !isObjectNumber(st.drawObject)) return nullptr;
    // Looks in the current scene, where the tree native's selection also points. The pose natives
    // that use this change nothing when it gives null.
    BoneTree* tree = currentOrMainScene()->worldBoneTrees[st.drawObject];
    return tree && tree->root ? tree : nullptr;
}

// The tree's matrices again and the palette x drawMatrix, when a slot is chosen.
void reloadPalette(BoneTree* tree, const char* name)
{
    VertexBuffer* effect = chosenEffect();
    // With no slot chosen the nodes keep their new values, but neither the matrices nor the
    // palette are refreshed; hence the shader choice belongs before the pose edits.
    if (!effect) return;
    const int count = bonenatives::treeNodeCount(tree);
    bonenatives::updateMatrices(tree, count);
    loadPalette(effect, tree, count, name, true);
}

// Shared body of the four node-editing natives: it reads node number and vector, lets the callable
// edit the node, then rebuilds the whole palette, since moving one node also moves its children. A
// bad tree, vector or node changes nothing.
template <typename Change>
int32_t changeNode(ScriptVariable* p, Change change)
{
    BoneTree* tree = selectedTree();
    Vector3 v;
    if (!tree || !readVector(p, 1, &v)) return 0;
    BoneNode* node = bonenatives::treeNode(tree, p[0].intValue);
    if (!node) return 0;
    change(node, v);
    reloadPalette(tree, "PALETTE");
    return 0;
}
// Adds to the node's present value, so repeated calls accumulate: adding (0,10,0) twice raises y
// by 20, while the set variant would leave it at 10.
int32_t drawTreeAddEulers(ScriptVariable* p)
{
    return changeNode(p, [](BoneNode* n, const Vector3& v) { n->eulers = objectnatives::vecAdd(n->eulers, v); });
}
int32_t drawTreeAddTranslate(ScriptVariable* p)
{
    return changeNode(p, [](BoneNode* n, const Vector3& v) { n->translate = objectnatives::vecAdd(n->translate, v); });
}
int32_t drawTreeSetEulers(ScriptVariable* p)
{
    return changeNode(p, [](BoneNode* n, const Vector3& v) { n->eulers = v; });
}
int32_t drawTreeSetTranslate(ScriptVariable* p)
{
    return changeNode(p, [](BoneNode* n, const Vector3& v) { n->translate = v; });
}
int32_t drawTreeGetEulers(ScriptVariable* p)
{
    BoneNode* node = bonenatives::treeNode(selectedTree(), p[0].intValue);
    if (node) writeVector(p, 1, node->eulers);
    return 0;
}
int32_t drawTreeGetTranslate(ScriptVariable* p)
{
    BoneNode* node = bonenatives::treeNode(selectedTree(), p[0].intValue);
    if (node) writeVector(p, 1, node->translate);
    return 0;
}

// The propagated pose under drawMatrix as palette element i := node matrix i.
void poseWithDrawMatrix(BoneTree* tree)
{
    const int count = bonenatives::treeNodeCount(tree);
    // The array must hold one matrix per node before propagation; it grows when the tree has more
    // nodes than matrices.
    if (tree->matrixCount < count || !tree->matrices) allocateTreeMatrices(tree, count);
    const Matrix4 root = state().drawMatrix;
    propagateTreeMatrices(tree, &root, tree->root);
    // False because the root was propagated from drawMatrix, so each node matrix already includes
    // it. reloadPalette, in contrast, starts from updateMatrices and multiplies by drawMatrix
    // while loading.
    loadPalette(chosenEffect(), tree, count, "PALETTE", false);
}

int32_t drawTreeInterpolateKeys(ScriptVariable* p)
{
    BoneTree* tree = selectedTree();
    if (!tree) return 0;
    int k1 = p[0].intValue, k2 = p[1].intValue;
    float t = p[2].floatValue;
    // One bad key discards both and shows key 0 at t 0, so the tree still gets a defined pose. The
    // two natives below leave the tree untouched instead.
    if (!bonenatives::isBoneKey(k1) || !bonenatives::isBoneKey(k2)) {
        k1 = k2 = 0;
        t = 0.0f;
    }
    interpolateTreeKeys(tree, k1, k2, t);
    poseWithDrawMatrix(tree);
    return 0;
}
int32_t drawTreeInterpolateTwoKeys(ScriptVariable* p)
{
    BoneTree* tree = selectedTree();
    if (!tree) return 0;
    // Checks the four key arguments; 2, 5 and 6 are skipped because they are floats: the blend
    // inside each key pair and the blend between the two pairs.
    for (int i : {0, 1, 3, 4})
        if (!bonenatives::isBoneKey(p[i].intValue)) return 0;
    interpolateTreeTwoAnimations(tree, p[0].intValue, p[1].intValue, p[2].floatValue, p[3].intValue, p[4].intValue,
                                 p[5].floatValue, p[6].floatValue);
    poseWithDrawMatrix(tree);
    return 0;
}
int32_t drawTreeInterpolateKeysName(ScriptVariable* p)
{
    BoneTree* tree = selectedTree();
    if (!tree || !bonenatives::isBoneKey(p[1].intValue) || !bonenatives::isBoneKey(p[2].intValue)) return 0;
    const std::string name = nativeCellText(nativeRunningFunction(), &p[0]);
    if (name.empty()) return 0;
    interpolateTreeKeys(tree, p[1].intValue, p[2].intValue, p[3].floatValue);
    // Loads the array the script named instead of PALETTE; if the effect declares no such array
    // the length is 0 and nothing is uploaded.
    reloadPalette(tree, name.c_str());
    return 0;
}

// ---- the tree owner function ----

// The owner function's cell `name` when it holds a structure of the kind.
ScriptVariable* ownerCell(ScriptFunction* f, const char* name)
{
    // Matches by parameter name alone and returns the first hit; the cell's type is not looked at,
    // so the caller must test it before using storage.
    for (int i = 0; i < f->paramCount && i < kScriptMaxParams; i++) {
        ScriptVariable* v = &f->params[i];
        if (v->name && std::strcmp(v->name, name) == 0) return v;
    }
    return nullptr;
}

Matrix4 translation(const Vector3& t)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4AddTranslation(&m, t.x, t.y, t.z);
    return m;
}

}  // namespace

// Sets the owner function's "Iter", "Num" and "Mat" cells, runs it and
// stores translate(-pivot) x Mat x translate(pivot) x translate(offset) x
// parent as the node's matrix; the children follow one level deeper. The
// tree's visit marks keep a linked cycle from being followed twice.
void propagateTreeMatricesOwner(int depth, BoneTree* tree, Matrix4 parent, BoneNode* node)
{
    ScriptFunction* f = treeOwnerFunction;
    // The id indexes the marks array, so a node outside its range is skipped together with its
    // subtree.
    if (!f || !tree || !node || node->id < 0 || node->id >= kBoneTreeMaxMarks) return;
    // Marks are cleared only on entering the root, so a walk must start there; started lower down,
    // it would find nodes still marked from the previous walk.
    if (node == tree->root) clearTreeMarks(tree);
    if (tree->marks[node->id]) return;
    tree->marks[node->id] = 1;
    Matrix4 mat;
    // Each node starts from the identity, so a function that leaves Mat alone adds no turn: with
    // pivot (0,5,0) the shifts by -5 and +5 cancel and just the translate and the parent remain.
    mat4Identity(&mat);
    // Written again for every node, because the cells belong to one shared function and hold the
    // values of the node visited before.
    if (ScriptVariable* c = ownerCell(f, "Iter")) c->intValue = depth;
    if (ScriptVariable* c = ownerCell(f, "Num")) c->intValue = node->id;
    // A "Mat" cell without storage of its own (the function is run here,
    // not called by script code) is lent this call's matrix while it runs.
    ScriptVariable* matCell = ownerCell(f, "Mat");
    float lent[16];
    // Lending applies only to a struct cell with no storage; a cell that has its own keeps it.
    const bool lend = matCell && matCell->type == kVarStruct && !matCell->intData;
    if (lend) {
        matCell->intData = reinterpret_cast<int32_t*>(lent);
        matCell->floatData = lent;
    }
    float* m = matCell ? nativeCellFloats(f, matCell, 16) : nullptr;
    if (m) std::memcpy(m, mat.m, sizeof mat.m);
    runScriptInt(f, nullptr);
    if (m) std::memcpy(mat.m, m, sizeof mat.m);
    // The lent array lives in this call's stack frame, so the pointers are cleared once the result
    // is copied out; the next node then lends its own array.
    if (lend) {
        matCell->intData = nullptr;
        matCell->floatData = nullptr;
    }
    if (treeOwnerFunction != f) return;  // the function's program went away
    const Vector3 minusPivot = {-node->pivot.x, -node->pivot.y, -node->pivot.z};
    // Built left to right: move the pivot to the origin, apply the script's matrix, move back, add
    // the node's offset, then follow the parent. Turning about the pivot depends on this order.
    Matrix4 r = bonenatives::multiply(translation(minusPivot), mat);
    r = bonenatives::multiply(r, translation(node->pivot));
    r = bonenatives::multiply(r, translation(node->translate));
    r = bonenatives::multiply(r, parent);
    // A node beyond the matrix array is not stored, but its result is still passed down to its
    // children.
    if (tree->matrices && node->id < tree->matrixCount) tree->matrices[node->id] = r;
    const int children = std::clamp(node->childCount, 0, kBoneChildSlots);
    // The root is never followed as a child: entering it again would clear the marks and undo the
    // protection against cycles.
    for (int i = 0; i < children; i++)
        if (node->children[i] && node->children[i] != tree->root)
            propagateTreeMatricesOwner(depth + 1, tree, r, node->children[i]);
}

namespace {

int32_t drawTreeOwnerMatrix(ScriptVariable* p)
{
    ScriptFunction* running = nativeRunningFunction();
    ScriptFunction* f = nativeFindFunction(running, nativeCellText(running, &p[0]).c_str());
    if (!f) return 0;
    // Remembered before the tree is looked up, so it stays set even when no tree is selected.
    treeOwnerFunction = f;
    BoneTree* tree = selectedTree();
    if (!tree) return 0;
    const int count = bonenatives::treeNodeCount(tree);
    // The recursion does not allocate and skips nodes without room, so the array must be large
    // enough beforehand.
    if (tree->matrixCount < count || !tree->matrices) allocateTreeMatrices(tree, count);
    propagateTreeMatricesOwner(0, tree, state().drawMatrix, tree->root);
    loadPalette(chosenEffect(), tree, count, "PALETTE", true);
    return 0;
}

int32_t drawTreeGetPositionPivotBone(ScriptVariable* p)
{
    BoneTree* tree = selectedTree();
    BoneNode* node = bonenatives::treeNode(tree, p[0].intValue);
    if (!node) return 0;
    // Must come right before chainJoint, which takes no argument and gives the joint of the chain
    // just computed; drawMatrix then places that point in the world.
    bonenatives::computeChain(tree, node);
    writeVector(p, 1, objectnatives::placePoint(bonenatives::chainJoint(), state().drawMatrix));
    return 0;
}
int32_t drawTreeGetRotationPivotBone(ScriptVariable* p)
{
    BoneTree* tree = selectedTree();
    const int count = bonenatives::treeNodeCount(tree);
    BoneNode* node = bonenatives::treeNode(tree, p[0].intValue, count);
    if (!node) return 0;
    // Refreshed so that the angles reflect the nodes' present values; this rewrites the tree's
    // matrices but not the palette already in the effect.
    bonenatives::updateMatrices(tree, count);
    const Matrix4* m = bonenatives::nodeMatrix(tree, node->id);
    if (m) writeVector(p, 1, bonenatives::eulersDegreesOf(bonenatives::multiply(*m, state().drawMatrix)));
    return 0;
}

// ---- queries ----

int32_t drawCloneGetType(ScriptVariable*)
{
    const DrawCallbackState& st = state();
    if (st.kind != DrawKind::Clone && st.kind != DrawKind::CloneShadow) return -1;
    if (!isCloneNumber(st.drawObject)) return -1;
    SecondaryScene* secondary = nullptr;
    SceneContext* s = selectedScene(st.drawSceneSelector, &secondary);
    if (!s) return -1;
    return s->clones[st.drawObject].sourceKind;
}

float drawAddedGetInterpolant(ScriptVariable*)
{
    const DrawCallbackState& st = state();
    // Clone and tree numbers do not refer to the added tables, so they answer 0 instead of reading
    // another object's blend.
    if (st.kind == DrawKind::Clone || st.kind == DrawKind::CloneShadow || st.kind == DrawKind::Tree) return 0.0f;
    if (!isObjectNumber(st.drawObject)) return 0.0f;
    const VertexBuffer* vb = currentOrMainScene()->addedVertexBuffers[st.drawObject];
    return vb ? vb->interpolant : 0.0f;
}

// The environment-mapping byte of an added object is the record's `bump`.
int32_t drawAddedIsEnvMapping(ScriptVariable* p)
{
    const MeshObject* o = objectnatives::addedObjectAt(p[0].intValue);
    return o && o->bump != 0 ? 1 : 0;
}
int32_t drawAddedIsGlass(ScriptVariable* p)
{
    const MeshObject* o = objectnatives::addedObjectAt(p[0].intValue);
    // The low three bits hold the type and higher bits are ignored: kind 12 gives 12 & 7 = 4 and
    // counts as glass, kind 6 does not.
    return o && (o->kind & 7) == 4 ? 1 : 0;
}
int32_t drawAddedIsMorph(ScriptVariable* p)
{
    const MeshObject* o = objectnatives::addedObjectAt(p[0].intValue);
    return o && o->keyCount > 0 ? 1 : 0;
}
int32_t drawWorldIsMorph(ScriptVariable* p)
{
    const MeshObject* o = objectnatives::worldObjectAt(p[0].intValue);
    return o && o->keyCount > 0 ? 1 : 0;
}
int32_t drawWorldIsTree(ScriptVariable* p) { return bonenatives::worldTreeAt(p[0].intValue) ? 1 : 0; }

// ---- morph ----

// Vertex positions and normals of o between keys k1 and k2 at t (normals
// made unit).
void interpolateMesh(MeshObject* o, int k1, int k2, float t)
{
    // Both keys must already be checked by the caller and hold vertexCount entries. The result
    // goes into the mesh's own vertices, replacing the last blend, while the keys stay unchanged.
    const KeyVertex* a = o->keys[k1];
    const KeyVertex* b = o->keys[k2];
    for (int i = 0; i < o->vertexCount; i++) {
        MeshVertex& v = o->vertices[i];
        // t 0 gives key k1 and t 1 gives k2; x from 2 to 6 at t 0.25 gives (6 - 2) * 0.25 + 2 = 3.
        v.pos = {(b[i].pos.x - a[i].pos.x) * t + a[i].pos.x, (b[i].pos.y - a[i].pos.y) * t + a[i].pos.y,
                 (b[i].pos.z - a[i].pos.z) * t + a[i].pos.z};
        Vector3 n = {(b[i].normal.x - a[i].normal.x) * t + a[i].normal.x,
                     (b[i].normal.y - a[i].normal.y) * t + a[i].normal.y,
                     (b[i].normal.z - a[i].normal.z) * t + a[i].normal.z};
        const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // Blending shortens normals: (1,0,0) and (0,1,0) at 0.5 give (0.5,0.5,0), length about
        // 0.707, scaled back to 1. Opposite normals cancel to zero at 0.5 and are kept as zero to
        // avoid dividing by it.
        if (len > 0) n = {n.x / len, n.y / len, n.z / len};
        v.normal = n;
    }
}

// Blends the selected added object in one of two ways. With superRendu the drawn buffer just
// receives the key numbers and t, and vertices are computed here solely for the shadow buffer.
// Without it the blended positions and a simple light colour are written into the object's key
// buffer. Bad keys or a missing mesh change nothing.
int32_t drawAddedInterpolateKeys(ScriptVariable* p)
{
    const int n = state().drawObject;
    MeshObject* o = objectnatives::addedObjectAt(n);
    const int k1 = p[0].intValue, k2 = p[1].intValue;
    const float t = p[2].floatValue;
    if (!o || !o->vertices || !objectnatives::isKeyOf(o, k1) || !objectnatives::isKeyOf(o, k2)) return 0;
    SceneContext* s = currentOrMainScene();
    if (s->superRendu) {
        if (VertexBuffer* shadow = s->addedMorphBuffers[n]) {
            interpolateMesh(o, k1, k2, t);
            lockVertexBuffer(shadow);
            // Mesh and buffer may differ in vertex count, so the smaller one bounds the writes;
            // the same holds for the key buffer below.
            const int count = std::min(o->vertexCount, shadow->vertexCount);
            for (int i = 0; i < count; i++) {
                setVertexPosition(shadow, i, &o->vertices[i].pos.x);
                setVertexNormal(shadow, i, &o->vertices[i].normal.x);
            }
            unlockVertexBuffer(shadow);
        }
        writeMorph(s->addedVertexBuffers[n], k1, k2, t);
        return 0;
    }
    interpolateMesh(o, k1, k2, t);
    VertexBuffer* vb = s->addedKeyBuffers[n];
    if (!vb) return 0;
    const Matrix4& w = o->worldMatrix;
    lockVertexBuffer(vb);
    const int count = std::min(o->vertexCount, vb->vertexCount);
    for (int i = 0; i < count; i++) {
        // The normal is turned by the object's world matrix so that the shading follows its
        // rotation; the positions written below stay in object space.
        const Vector3 nv = bonenatives::turnVector(o->vertices[i].normal, w);
        // A fixed directional weight gives a grey level held between 0.3 and 1: normal (0,0,1)
        // gives 0.5, (0.6,0.8,0) gives 0.84, and (-1,0,0) gives -1, raised to 0.3.
        float c = nv.x + 0.3f * nv.y + 0.5f * nv.z;
        if (c < 0.3f) c = 0.3f;
        if (c > 1.0f) c = 1.0f;
        setVertexColor(vb, i, c, c, c, 1.0f);
        setVertexPosition(vb, i, &o->vertices[i].pos.x);
    }
    unlockVertexBuffer(vb);
    return 0;
}

// Ties each script declaration to its body. The parameter order in the text fixes the p[] indexes
// the body reads, so both must change together. Bodies returning int go in the first function
// field and the one returning float in the second.
const NativeBody kDrawCallbackBodies[] = {
    {"int drawAddedSetWO(int wo)", drawAddedSetWO, nullptr, nullptr},
    {"int drawAddedSetDiffuseWO(int n)", drawAddedSetDiffuseWO, nullptr, nullptr},
    {"int drawAddedSetWOEdges(int wo)", drawAddedSetWOEdges, nullptr, nullptr},
    {"int drawAddedSetWOEdgesSimple(int wo)", drawAddedSetWOEdgesSimple, nullptr, nullptr},
    {"int drawWorldSetWO(int wo)", drawWorldSetWO, nullptr, nullptr},
    {"int drawTreeSetWO(int wo)", drawTreeSetWO, nullptr, nullptr},
    {"int drawMainSceneAddedSetWO(int n)", drawMainSceneAddedSetWO, nullptr, nullptr},
    {"int drawCloneSetWO(int wo)", drawCloneSetWO, nullptr, nullptr},
    {"int drawCloneEdgesSetWO(int wo)", drawCloneEdgesSetWO, nullptr, nullptr},
    {"int drawSecondaryAddedSetWO(int scn,int wo)", drawSecondaryAddedSetWO, nullptr, nullptr},
    {"int drawSecondaryAddedEdgesSetWO(int scn,int wo)", drawSecondaryAddedEdgesSetWO, nullptr, nullptr},
    {"int drawSecondaryCloneSetWO(int scn,int wo)", drawSecondaryCloneSetWO, nullptr, nullptr},
    {"int drawSecondaryCloneEdgesSetWO(int scn,int wo)", drawSecondaryCloneEdgesSetWO, nullptr, nullptr},
    {"int drawAddedSetPosition(float x,float y,float z)", drawAddedSetPosition, nullptr, nullptr},
    {"int drawAddedSetPositionV(vector v)", drawAddedSetPositionV, nullptr, nullptr},
    {"int drawAddedSetRotation(float x,float y,float z)", drawAddedSetRotation, nullptr, nullptr},
    {"int drawAddedSetRotationV(vector v)", drawAddedSetRotationV, nullptr, nullptr},
    {"int drawAddedSetScale(float x,float y,float z)", drawAddedSetScale, nullptr, nullptr},
    {"int drawAddedSetScaleV(vector v)", drawAddedSetScaleV, nullptr, nullptr},
    {"int drawAddedCalculateMatrix()", drawAddedCalculateMatrix, nullptr, nullptr},
    {"int drawAddedCalculateMatrixSecondary(matrix m)", drawAddedCalculateMatrixSecondary, nullptr, nullptr},
    {"int drawAddedSetMatrix(matrix m)", drawAddedSetMatrix, nullptr, nullptr},
    {"int drawAddedAnimMatrix(int add)", drawAddedAnimMatrix, nullptr, nullptr},
    {"int drawTreeAnimMatrix(int add)", drawTreeAnimMatrix, nullptr, nullptr},
    {"int drawAddedPropMatrix(int prop)", drawAddedPropMatrix, nullptr, nullptr},
    {"int getMatrixAnimAdded(int add,matrix m)", getMatrixAnimAdded, nullptr, nullptr},
    {"int drawAddedSetShader(int ns,char *_function)", drawAddedSetShader, nullptr, nullptr},
    {"int drawAddedSetShaderPtr(int ns,int fn)", drawAddedSetShaderPtr, nullptr, nullptr},
    {"int drawAddedDraw()", drawAddedDraw, nullptr, nullptr},
    {"int drawAddedDrawShadows(int nlight)", drawAddedDrawShadows, nullptr, nullptr},
    {"int drawTreeAddEulers(int np,vector v)", drawTreeAddEulers, nullptr, nullptr},
    {"int drawTreeAddTranslate(int np,vector v)", drawTreeAddTranslate, nullptr, nullptr},
    {"int drawTreeSetEulers(int np,vector v)", drawTreeSetEulers, nullptr, nullptr},
    {"int drawTreeSetTranslate(int np,vector v)", drawTreeSetTranslate, nullptr, nullptr},
    {"int drawTreeGetEulers(int np,vector v)", drawTreeGetEulers, nullptr, nullptr},
    {"int drawTreeGetTranslate(int np,vector v)", drawTreeGetTranslate, nullptr, nullptr},
    {"int drawTreeInterpolateKeys(int key1,int key2,float t)", drawTreeInterpolateKeys, nullptr, nullptr},
    {"int drawTreeInterpolateKeysName(char *_namevar,int key1,int key2,float t)", drawTreeInterpolateKeysName, nullptr,
     nullptr},
    {"int drawTreeInterpolateTwoKeys(int k1,int k2,float t1,int sk1,int sk2,float t2,float t)",
     drawTreeInterpolateTwoKeys, nullptr, nullptr},
    {"int drawTreeOwnerMatrix(char * _sfn)", drawTreeOwnerMatrix, nullptr, nullptr},
    {"int drawTreeGetPositionPivotBone(int pivot,vector p)", drawTreeGetPositionPivotBone, nullptr, nullptr},
    {"int drawTreeGetRotationPivotBone(int pivot,vector p)", drawTreeGetRotationPivotBone, nullptr, nullptr},
    {"int drawCloneGetType()", drawCloneGetType, nullptr, nullptr},
    {"float drawAddedGetInterpolant()", nullptr, drawAddedGetInterpolant, nullptr},
    {"int drawAddedIsEnvMapping(int wo)", drawAddedIsEnvMapping, nullptr, nullptr},
    {"int drawAddedIsGlass(int wo)", drawAddedIsGlass, nullptr, nullptr},
    {"int drawAddedIsMorph(int wo)", drawAddedIsMorph, nullptr, nullptr},
    {"int drawWorldIsMorph(int wo)", drawWorldIsMorph, nullptr, nullptr},
    {"int drawWorldIsTree(int wo)", drawWorldIsTree, nullptr, nullptr},
    {"int drawAddedInterpolateKeys(int key1,int key2,float t)", drawAddedInterpolateKeys, nullptr, nullptr},
};

}  // namespace

// The entry count comes from the array's size, so a native added to the table is included without
// another edit.
const NativeFamily drawCallbacksNativeFamily = {"natives/draw_callbacks.cpp", kDrawCallbackBodies,
                                                (int)(sizeof(kDrawCallbackBodies) / sizeof(kDrawCallbackBodies[0]))};
