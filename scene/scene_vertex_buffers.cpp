// Vertex buffers of animated world objects and of added objects.
#include "scene/scene_vertex_buffers.h"

#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/vertex_normals.h"
#include "render/device/adjacency_buffers.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"

namespace {

// Builds, shares and releases the draw and shadow vertex buffers that a scene keeps per object
// number. A build first prepares the mesh in place (normals, second texture, tags), then makes the
// buffer and its batch list, and finally attaches a built-in effect and its texture stages. Shadow
// buffers are made separately, some from a mesh turned inside out for the duration of the fill.
// Duplicated added objects point at their source's shadow buffer, so only the source's entry may
// delete it. The batch listing later numbers the batches whose texture has a material context.
constexpr int kWhiteTexture = 1023;
// Distance from a face's texture number to the second texture it is given: texture 10 gets
// texture2 458.
constexpr int kBumpSlotOffset = 448;
constexpr int kSpriteKind = 88;
constexpr int kQuadSpriteKind = 99;
constexpr int kGlassKind = 4;
// Value of the mode argument of buildAddedVertexBuffers that selects the blend mask for an object
// without keys.
constexpr int kBlendMode = 666;
constexpr int kNoShadowFlag = 8;
constexpr int kFlatNormalsFlag = 0x10;

// Keeps loops inside the object table: a negative count becomes 0 and one above the table size
// becomes the table size.
int worldLimit(const SceneContext* scene)
{
    return scene->worldCount < 0 ? 0 : scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
}

int addedLimit(const SceneContext* scene)
{
    return scene->addedCount < 0 ? 0 : scene->addedCount < kSceneAddedObjects ? scene->addedCount : kSceneAddedObjects;
}

// With either side null nothing is shared, so callers can pass a built-in effect slot that is
// empty.
void shareEffect(VertexBuffer* buffer, VertexBuffer* effect)
{
    if (buffer && effect) shareEffectFrom(buffer, effect);
}

void setAssociations(VertexBuffer* buffer, std::initializer_list<std::pair<const char*, int>> list)
{
    if (!buffer) return;
    // Earlier associations are dropped first, so the buffer ends up with just the names in the
    // list.
    clearEffectAssociations(buffer);
    for (const auto& [name, stage] : list) setEffectAssociation(buffer, name, stage);
}

// A shadow buffer filled from the object turned inside out (then turned back).
VertexBuffer* invertedShadowBuffer(MeshObject* object, uint32_t mask)
{
    // The caller takes over the new buffer and has to store it where it will be deleted.
    auto* buffer = new VertexBuffer;
    VertexBuffer_construct(buffer);
    // The mesh itself is flipped, not a copy, so the second call after the fill is what restores
    // it. An early return between the two would leave the object inside out.
    inverseObjectOrientation(object);
    fillSceneAdjacencyBuffer(buffer, object, mask);
    inverseObjectOrientation(object);
    return buffer;
}

// Borrows the face tags as the grouping key for the normals, one group per texture number. The
// tags are left at 0, so any earlier tag values are lost.
void normalsByTexture(MeshObject* object)
{
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = object->faces[f].texture;
    computeVertexNormalsByTag(object);
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
}

// The normal pass of an added object or its LOD mesh by the draw flags.
void applyNormalPass(MeshObject* mesh, int drawFlags)
{
    if (!mesh) return;
    // flatNormals remembers which pass ran last, so the normals are recomputed only when the draw
    // flag and the mesh disagree. Repeated builds with the same flags do no work here.
    if ((drawFlags & kFlatNormalsFlag) && mesh->flatNormals == 0) {
        normalsByTexture(mesh);
        mesh->flatNormals = 1;
    } else if (!(drawFlags & kFlatNormalsFlag) && mesh->flatNormals == 1) {
        computeVertexNormals(mesh, -1);
        mesh->flatNormals = 0;
    }
}

// "TAG" must be the whole name, while "NAV" may stand anywhere in it: "TAG1" is not drawn white,
// "NAVADD3" is. The length is bounded, so a name that fills its field without a terminator is
// still read correctly.
bool drawnWhite(const MeshObject* object)
{
    const std::string_view name(object->name, strnlen(object->name, kMeshNameSize));
    return name == "TAG" || name.find("NAV") != std::string_view::npos;
}

void setSpriteCoordinates(MeshObject* object)
{
    if (object->kind == kSpriteKind) {
        // An equilateral triangle around the origin: each corner is 2 away (1.7320508 squared plus
        // 1 is 4) and each side is 1 away, so the unit circle just fits inside.
        static constexpr Vector2 corners[3] = {{0.0f, -2.0f}, {1.7320508f, 1.0f}, {-1.7320508f, 1.0f}};
        // Only whole triples are written; with 7 vertices the groups start at 0 and 3 and the
        // seventh is left alone.
        for (int t = 0; t + 2 < object->vertexCount; t += 3)
            for (int k = 0; k < 3; k++) object->vertices[t + k].uv2 = corners[k];
        for (int f = 0; f < object->faceCount; f++) object->faces[f].texture2 = 0;
    } else {
        // Groups of five vertices: the centre first, then the four corners of the square from -1
        // to 1. The vertex order in the mesh must match this.
        static constexpr Vector2 corners[5] = {{0, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int g = 0; g + 4 < object->vertexCount; g += 5)
            for (int k = 0; k < 5; k++) object->vertices[g + k].uv2 = corners[k];
    }
}

// One observer for the whole program, not one per scene; installing another replaces it, and null
// turns it off.
VertexBufferMaskObserver maskObserver = nullptr;

}  // namespace

void setVertexBufferMaskObserver(VertexBufferMaskObserver observer) { maskObserver = observer; }

// Returns a buffer with its batches already listed, or null when the build fails. The observer is
// told the mask only for a buffer that exists.
VertexBuffer* buildSceneVertexBuffer(RenderDevice* device, MeshObject* mesh, uint32_t mask)
{
    VertexBuffer* buffer = buildVertexBufferFromMeshNoLightmap(device, mesh, mask);
    if (buffer && maskObserver) maskObserver(buffer, mask);
    buildVertexBufferBatches(buffer);
    return buffer;
}

void buildVertexBufferBatches(VertexBuffer* buffer)
{
    // A buffer that already has batches is left alone, so a second call cannot list its subsets
    // twice.
    if (!buffer || buffer->firstBatch || !buffer->firstSubset) return;
    // Pointing at the link to fill next appends each batch at the end, which keeps the order of
    // the subsets without a special case for the first.
    DrawBatch** tail = &buffer->firstBatch;
    for (VertexBufferSubset* s = buffer->firstSubset; s; s = s->next) {
        auto* batch = new DrawBatch{-1, nullptr};
        batch->texture = s->texture;
        batch->subset = s;
        *tail = batch;
        tail = &batch->next;
    }
    // Lets listMaterialContextBatches walk the list; it skips a buffer whose state is zero.
    buffer->batchesPrepared = kBatchesPrepared;
}

void fillSceneAdjacencyBuffer(VertexBuffer* buffer, MeshObject* mesh, uint32_t mask)
{
    fillVertexBufferWithAdjacency(buffer, mesh, mask);
    if (buffer && maskObserver) maskObserver(buffer, mask);
}

VertexBuffer* sceneBuiltInEffect(const SceneContext* scene, int slot)
{
    // The slot is checked before the table is indexed, so a bad slot gives null, which shareEffect
    // ignores.
    return scene && isBuiltInEffectSlot(slot) ? scene->builtInEffects[slot] : nullptr;
}

void createWorldSkinnedVertexBuffersFor(SceneContext* scene, int wo, MeshObject* object)
{
    if (!scene || !scene->device || !object || !isWorldObjectNumber(wo)) return;  // buffers live on a device
    // Stays 0 without a bone tree or root, so the weight reset further down is then skipped.
    int nodes = 0;
    BoneTree* tree = scene->worldBoneTrees[wo];
    if (tree && tree->root) countTreeNodes(tree, tree->root, &nodes);
    // Has to run before the tag reset and the build: it uses the tags itself, and the buffer is
    // made from the resulting normals.
    if (object->skinned) normalsByTexture(object);
    for (int f = 0; f < object->faceCount; f++) {
        object->faces[f].texture2 = object->texture2Override;
        object->faces[f].tag = 0;
    }
    VertexBuffer* draw = buildSceneVertexBuffer(scene->device, object, kMaskSkinnedDraw);
    scene->worldVertexBuffers[wo] = draw;
    if (draw) {
        shareEffect(draw, sceneBuiltInEffect(scene, kEffectWorldBump));
        setAssociations(draw, {{"Tex", 1}, {"Bump", 5}, {"Env", 2}});
        // With more nodes than the palette holds, each vertex is bound wholly to bone 0, with
        // weights 1, 0, 0, 0. A tree of exactly kBonePaletteSize nodes still keeps its own
        // weights.
        if (nodes > kBonePaletteSize) {
            lockVertexBuffer(draw);
            for (int i = 0; i < object->vertexCount; i++) {
                setVertexBoneWeight(draw, i, 0, 1.0f);
                for (int s = 1; s < 4; s++) setVertexBoneWeight(draw, i, s, 0.0f);
                for (int s = 0; s < 4; s++) setVertexBoneIndex(draw, i, s, 0);
            }
            unlockVertexBuffer(draw);
        }
    }
    // The shadow buffer belongs to render mode 0 only; in other modes its table entry is not
    // touched.
    if (scene->renderMode != 0) return;
    auto* shadow = new VertexBuffer;
    VertexBuffer_construct(shadow);
    scene->worldShadowBuffers[wo] = shadow;
    // Filled from the object as it stands, unlike the keyed shadows, which go through
    // invertedShadowBuffer.
    fillSceneAdjacencyBuffer(shadow, object, kMaskSkinnedShadow);
    shareEffect(shadow, sceneBuiltInEffect(scene, kEffectScriptShadowObjTree));
}

// Takes the object from the table and refuses one without faces; the called routine checks the
// device.
void createWorldSkinnedVertexBuffers(SceneContext* scene, int wo)
{
    if (!scene || !isWorldObjectNumber(wo)) return;
    MeshObject* object = scene->worldObjects[wo];
    if (!object || object->faceCount <= 0) return;
    createWorldSkinnedVertexBuffersFor(scene, wo, object);
}

void createWorldBumpVertexBuffers(SceneContext* scene, int wo)
{
    if (!scene || !scene->device || !isWorldObjectNumber(wo)) return;
    MeshObject* object = scene->worldObjects[wo];
    if (!object) return;
    for (int f = 0; f < object->faceCount; f++) {
        // Replaces the second texture of each face by the one 448 slots on, and must precede the
        // build that reads it.
        object->faces[f].texture2 = int16_t(object->faces[f].texture + kBumpSlotOffset);
        object->faces[f].tag = 0;
    }
    scene->worldVertexBuffers[wo] = buildSceneVertexBuffer(scene->device, object, kMaskKeyedDraw);
    if (scene->renderMode != 0) return;
    VertexBuffer* shadow = invertedShadowBuffer(object, kMaskKeyedShadow);
    scene->worldShadowBuffers[wo] = shadow;
    shareEffect(shadow, sceneBuiltInEffect(scene, kEffectScriptShadowMorph));
}

void releaseShadowVertexBuffers(SceneContext* target, SceneContext* settings)
{
    // The switch is read where the creation reads it: on the settings scene,
    // so that buffers made for a secondary scene on request go on request.
    const SceneContext* from = settings ? settings : target;
    // Runs only while superRendu is 1, so turning that switch off before calling this leaves the
    // buffers in place.
    if (!target || from->superRendu != 1) return;
    for (int n = 0; n < worldLimit(target); n++) {
        const MeshObject* o = target->worldObjects[n];
        if (!o) continue;
        VertexBuffer*& shadow = target->worldShadowBuffers[n];
        // Limited to keyed or bone-driven objects, the same two groups createShadowVertexBuffers
        // makes world shadows for.
        if ((o->keyCount > 0 || target->worldBoneTrees[n]) && shadow) {
            // The face-normal table may hold the same buffer, and its entry is cleared first so
            // that it does not point at deleted memory.
            if (target->worldFaceNormalBuffers[n] == shadow) target->worldFaceNormalBuffers[n] = nullptr;
            deleteVertexBuffer(shadow);
            shadow = nullptr;
        }
    }
    for (int n = 0; n < addedLimit(target); n++) {
        MeshObject* o = target->addedObjects[n];
        VertexBuffer*& shadow = target->addedMorphBuffers[n];
        // Only an object that is not a duplicate deletes; a duplicate's entry is a copy of its
        // source's pointer, and deleting through it too would free the buffer twice.
        if (o && o->sourceIndex < 0 && shadow) {
            deleteVertexBuffer(shadow);
            o->shadowSource = nullptr;
        }
        // Cleared for duplicates as well, since the buffer they share may just have been deleted
        // or will be when the loop reaches its source.
        shadow = nullptr;
    }
}

// Buffers go into the target scene, while the switch and the built-in effects are read from the
// settings scene. Existing shadow buffers are kept, so calling again fills only the gaps, apart
// from added entries that may no longer have a shadow.
void createShadowVertexBuffers(SceneContext* target, SceneContext* settings)
{
    if (!target || !target->device || !settings || settings->superRendu != 1) return;
    for (int n = 0; n < worldLimit(target); n++) {
        MeshObject* o = target->worldObjects[n];
        if (!o) continue;
        VertexBuffer*& shadow = target->worldShadowBuffers[n];
        if (o->keyCount > 0 && !shadow) {
            shadow = invertedShadowBuffer(o, kMaskKeyedShadow);
            shareEffect(shadow, sceneBuiltInEffect(settings, kEffectScriptShadowMorph));
        }
        // Tested after the keyed case, so an object with both keys and bones keeps the keyed
        // shadow.
        if (target->worldBoneTrees[n] && !shadow) {
            shadow = new VertexBuffer;
            VertexBuffer_construct(shadow);
            fillSceneAdjacencyBuffer(shadow, o, kMaskSkinnedShadow);
            shareEffect(shadow, sceneBuiltInEffect(settings, kEffectScriptShadowObjTree));
        }
    }
    const bool stencil = target->device && target->device->stencilAvailable;
    for (int n = 0; n < addedLimit(target); n++) {
        MeshObject* o = target->addedObjects[n];
        // Duplicates wait for the last loop, when their sources' entries are final.
        if (!o || o->sourceIndex >= 0) continue;
        VertexBuffer*& shadow = target->addedMorphBuffers[n];
        if (o->drawFlags & kNoShadowFlag) {
            if (shadow) deleteVertexBuffer(shadow);  // the object's own buffer: never shared from here
            o->shadowSource = nullptr;
            shadow = nullptr;
        } else if (!stencil) {
            if (shadow) deleteVertexBuffer(shadow);
            o->shadowSource = nullptr;
            shadow = nullptr;
        } else if (!shadow) {
            // One shadow buffer per object, owned by its entry; shadowSource
            // names the object exactly while the buffer exists.
            const bool keys = o->keyCount > 0;
            // The scene-wide mask is used here for objects without keys, where
            // buildAddedVertexBuffers uses kMaskAddedShadow.
            shadow = invertedShadowBuffer(o, keys ? kMaskKeyedShadow : kMaskStaticAddedShadowSceneWide);
            if (keys) shareEffect(shadow, sceneBuiltInEffect(settings, kEffectScriptShadowMorph));
            o->shadowSource = o;
        }
    }
    for (int n = 0; n < addedLimit(target); n++) {
        MeshObject* o = target->addedObjects[n];
        // A source outside the table or equal to the object itself is skipped, leaving the entries
        // as they are.
        if (!o || o->sourceIndex < 0 || o->sourceIndex >= addedLimit(target) || o->sourceIndex == n) continue;
        // Copying in a separate pass makes the table order irrelevant: if object 2 duplicates
        // object 5, the buffer of 5 already exists when 2 copies it. The copies are plain pointers
        // and carry no ownership.
        target->addedVertexBuffers[n] = target->addedVertexBuffers[o->sourceIndex];
        target->addedMorphBuffers[n] = target->addedMorphBuffers[o->sourceIndex];
    }
}

void buildAddedVertexBuffers(SceneContext* scene, int n, int mode)
{
    if (!scene || !scene->device || !isAddedObjectNumber(n) || n >= addedLimit(scene)) return;
    MeshObject* o = scene->addedObjects[n];
    if (!o) return;
    RenderDevice* device = scene->device;
    // Must be set before the daylight test near the end, which looks up the world object by this
    // index.
    o->containerIndex = findWOInsider(scene, o->position);
    o->lights[0].spotmap = 0;
    o->lights[0].state = -1.0f;

    if (o->kind == kSpriteKind || o->kind == kQuadSpriteKind) {
        setSpriteCoordinates(o);
        scene->addedVertexBuffers[n] = buildSceneVertexBuffer(device, o, kMaskSpriteDraw);
        // Sprites stop here: their draw mode, daylight factor and shadow entry are not written.
        return;
    }
    MeshObject* lod = o->lod;
    if (scene->addedNormalPassEnabled) {
        applyNormalPass(o, o->drawFlags);
        // The LOD mesh follows the main object's draw flags, not its own, so both levels are
        // shaded alike.
        applyNormalPass(lod, o->drawFlags);
    }
    const bool keys = o->keyCount > 0;
    // Sets the second texture by case: glass takes the scene's enviroPrecalcNT on both levels, a
    // plain object takes its texture plus 448 with texture 1023 on its LOD, and a bump object
    // keeps what it has.
    if (o->kind == kGlassKind) {
        for (MeshObject* m : {o, lod})
            for (int f = 0; m && f < m->faceCount; f++) m->faces[f].texture2 = int16_t(scene->enviroPrecalcNT);
    } else if (!o->bump) {
        for (int f = 0; f < o->faceCount; f++) o->faces[f].texture2 = int16_t(o->faces[f].texture + kBumpSlotOffset);
        for (int f = 0; lod && f < lod->faceCount; f++) lod->faces[f].texture2 = kWhiteTexture;
    }
    // Comes after the choice above because it overrides both textures with 1023. It changes the
    // object's own faces, so their former texture numbers are gone.
    if (drawnWhite(o))
        for (int f = 0; f < o->faceCount; f++) o->faces[f].texture = o->faces[f].texture2 = kWhiteTexture;
    for (int f = 0; f < o->faceCount; f++) o->faces[f].tag = 0;
    // The default; glass and bump objects change it to -1 below, and a plain object with a ref
    // face to 1.
    scene->addedDrawModes[n] = 0;

    VertexBuffer* draw = nullptr;
    if (o->kind == kGlassKind) {
        scene->addedDrawModes[n] = -1;
        draw = buildSceneVertexBuffer(device, o, keys ? kMaskGlassKeyedDraw : kMaskGlassDraw);
        if (draw) {
            shareEffect(draw, sceneBuiltInEffect(scene, keys ? kEffectScriptRefMorph : kEffectScriptRef));
            setAssociations(draw, {{"Tex", 1}, {"Phong", 6}});
        }
    } else {
        // Clears the selection marks before the build; glass objects skip this.
        for (int f = 0; f < o->faceCount; f++) o->faces[f].select = 0;
        VertexBuffer* lodBuffer = nullptr;
        if (keys) {
            draw = buildSceneVertexBuffer(device, o, kMaskKeyedDraw);
        } else {
            // The mode argument matters only here; a keyed or glass object ignores it.
            draw = buildSceneVertexBuffer(device, o, mode == kBlendMode ? kMaskAddedBlendDraw : kMaskAddedDraw);
            // Only an object without keys gets a LOD buffer, and only if its main buffer was
            // built, since that buffer is what holds the link to it.
            if (draw && lod) {
                lodBuffer = buildSceneVertexBuffer(device, lod, kMaskAddedDraw);
                draw->lodCopy = lodBuffer;
                // While the shaders are shared across levels and LOD is on, the
                // copy's batches are the ones listed and invalidated.
                draw->lodSource = lodBuffer;
            }
        }
        if (o->bump) {
            scene->addedDrawModes[n] = -1;
            if (draw) {
                shareEffect(draw, sceneBuiltInEffect(
                                      scene, keys ? kEffectScriptBumpEnvmapMorphBasic : kEffectScriptBumpEnvmapBasic));
                setAssociations(draw, {{"Tex", 1}, {"Bump", 5}, {"Env", 2}});
            }
            if (lodBuffer) {
                shareEffect(lodBuffer, sceneBuiltInEffect(scene, kEffectScriptBumpEnvmapBasic));
                setAssociations(lodBuffer, {{"Tex", 1}, {"Bump", 5}, {"Env", 2}});
            }
        } else {
            // One face with ref set decides for the whole object, so the search stops at the
            // first.
            for (int f = 0; f < o->faceCount; f++)
                if (o->faces[f].ref) {
                    scene->addedDrawModes[n] = 1;
                    break;
                }
            if (draw) {
                shareEffect(draw, sceneBuiltInEffect(scene, kEffectScriptBump));
                // Tests a bit, not the whole kind: kind 6 puts Bump on stage 2 and kind 2 on stage
                // 5. Kind 4 itself took the glass branch above.
                setAssociations(draw, {{"Tex", 1}, {"Bump", (o->kind & 4) ? 2 : 5}});
            }
            if (lodBuffer) {
                shareEffect(lodBuffer, sceneBuiltInEffect(scene, kEffectScriptBump));
                setAssociations(lodBuffer, {{"Tex", 1}, {"Bump", 5}});
            }
        }
    }
    scene->addedVertexBuffers[n] = draw;

    o->daylightFactor = 0.0f;
    const MeshObject* holder = sceneWorldObject(scene, o->containerIndex);
    // Only a kind-2 object held by a kind-0 world object gets -1; the others keep the 0 just
    // stored.
    if (o->kind == 2 && scene->worldCount > 0 && holder && holder->kind == 0) o->daylightFactor = -1.0f;

    VertexBuffer*& shadow = scene->addedMorphBuffers[n];
    if (scene->renderMode != 0) {
        shadow = nullptr;
    } else if (o->sourceIndex >= 0) {
        o->shadowSource = nullptr;
        const int s = o->sourceIndex;
        // Copies the source's entry as it is now, so the source has to be built before its
        // duplicates for them to get its buffer. A source out of range or equal to n gives null.
        shadow = s < addedLimit(scene) && s != n ? scene->addedMorphBuffers[s] : nullptr;
    } else if (o->drawFlags & kNoShadowFlag) {
        o->shadowSource = nullptr;
        shadow = nullptr;
    } else if (!device || !device->stencilAvailable) {
        // no stencil buffer: the entry is left as it is
    } else {
        shadow = invertedShadowBuffer(o, keys ? kMaskKeyedShadow : kMaskAddedShadow);
        if (keys) shareEffect(shadow, sceneBuiltInEffect(scene, kEffectScriptShadowMorph));
        // Marks the object as owner of its shadow buffer; a duplicate has null here instead.
        o->shadowSource = o;
    }
}

// Builds without recomputing normals, by switching the scene's normal pass off for this one call.
// The switch is 1 on return, whatever it held before.
void buildAddedVertexBuffersPlain(SceneContext* scene, int n)
{
    if (!scene) return;
    scene->addedNormalPassEnabled = 0;
    buildAddedVertexBuffers(scene, n, 0);
    scene->addedNormalPassEnabled = 1;
}

namespace {

// The material shader context of a texture number, null for none. Inline in
// the batch listing, which every object draw makes.
inline MeshObject* materialContextOf(const SceneContext* scene, int texture)
{
    // Batch textures can be negative or beyond the material table, so the range is checked before
    // indexing.
    return scene && texture >= 0 && texture < kSceneMaterials ? scene->materials[texture] : nullptr;
}

}  // namespace

// The fallback is returned as given, so the result is null only when the caller passes null and
// the texture has no context.
MeshObject* getMaterialShaderContext(const SceneContext* scene, MeshObject* fallback, int texture)
{
    MeshObject* context = materialContextOf(scene, texture);
    return context ? context : fallback;
}

// Fills items with the textures that have a material context and gives their batches matching
// numbers. Entry 0 is -1 and stands for the batches without one. With textures 7, 9 and 12, of
// which 7 and 12 have contexts, items becomes -1, 7, 12, the batches get 1, -1, 2 and the result
// is 3. With capacity 2, texture 12 is not listed, its batch gets -1 and the result is 2.
int listMaterialContextBatches(SceneContext* scene, VertexBuffer* buffer, int* items, int capacity)
{
    if (!items || capacity < 1) return 0;
    items[0] = -1;
    if (!buffer) return 1;
    // The buffer's own link first, as in invalidateVertexBufferBatches.
    if (buffer->lodCopy && scene && scene->sameShaderForLOD && scene->device && scene->device->lodOn)
        buffer = buffer->lodCopy;
    // No batch list has been built, so only the entry for batches without a context is reported.
    if (!buffer->batchesPrepared) return 1;
    // Batches known to be all unnumbered keep that while this listing
    // numbers none of them: their stores would write what they hold.
    const bool unnumbered = buffer->batchesPrepared == kBatchesUnnumbered;
    int c = 1;
    for (DrawBatch* batch = buffer->firstBatch; batch; batch = batch->next) {
        // A batch past the list's room is drawn with the batches without a context.
        const bool listed = c < capacity && materialContextOf(scene, batch->texture) != nullptr;
        if (!listed && unnumbered) continue;
        // The batch's number is stored only where it changes: the walk reads
        // the batch's line anyway, and a store of the same value would still
        // dirty it. The subset's tag is stored without reading it first: a
        // store that misses does not hold up the walk, a read would.
        const int32_t number = listed ? c : -1;
        if (batch->preparedIndex != number) batch->preparedIndex = number;
        // The subset carries the same number as its batch, so the two have to be stored together.
        if (batch->subset) batch->subset->tag = number;
        if (listed) items[c++] = batch->texture;
    }
    // A listing that numbered nothing left every number -1; one that
    // numbered a batch leaves the invalidation something to put back.
    const uint8_t state = c == 1 ? kBatchesUnnumbered : kBatchesPrepared;
    if (buffer->batchesPrepared != state) buffer->batchesPrepared = state;
    return c;
}

// The array must have room for kMaterialBatchItems ints, as its real size is not passed.
int listMaterialContextBatches(SceneContext* scene, VertexBuffer* buffer, int* items)
{
    return listMaterialContextBatches(scene, buffer, items, kMaterialBatchItems);
}
