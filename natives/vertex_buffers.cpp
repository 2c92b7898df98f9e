// Vertex-buffer natives of added objects: the rebuilds after a script changed
// a mesh (with or without shadows, with blend weights), the lock through
// which the locked-buffer writers reach one buffer, two faces of the selected
// object at once, the flat-normal rebuilds, and the bump slots put back to a
// flat 16 x 16 image.
//
// Object, slot and scene numbers are checked: a bad one gives -1 (0 where
// the record has no failure value) and changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/between_frames.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "natives/locked_buffer.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/scene_object_passes.h"
#include "scene/borrowed_objects.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_recalculation.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/selected_object.h"
#include "scene/texture_slot_release.h"
#include "scene/texture_slots.h"

using namespace objectnatives;

namespace {

// A mask for one bit of drawFlags; the other bits pass through rebuild unchanged.
constexpr int kNoShadowStatus = 8;
// Handed to buildAddedVertexBuffers as its mode by the two Blend natives; the other builds in this
// file pass 0.
constexpr int kBlendMode = 666;
constexpr int kFlatBumpSize = 16;
// Fills all four bytes of each pixel, the fourth included.
constexpr uint8_t kFlatBumpValue = 127;

// The scene's objects recalculated; off the main scene with the scene's own
// lights loaded into the device around it.
void recalculateWithSceneLights(SceneContext* s)
{
    const bool foreign = s != &mainScene;
    // The lights must be in the device before the recalculation and be put back after it, so both
    // calls hang on the same test.
    if (foreign) applySceneLights(s);
    recalculateAllObjects(s);
    if (foreign) restoreDeviceLights();
}

int rebuild(int wo, bool noShadow, int mode)
{
    SceneContext* s = currentScene;
    MeshObject* o = addedObjectAt(wo);
    // This check must stay ahead of the buffer tables, which are indexed with wo directly.
    if (o == nullptr) return -1;
    // The bit is written both ways, so a plain rebuild undoes an earlier one without shadows:
    // drawFlags 9 becomes 1, and 1 becomes 9 with noShadow. It is set before the build, so the
    // object already carries its new state when the buffers are made.
    if (noShadow) o->drawFlags |= kNoShadowStatus;
    else o->drawFlags &= ~kNoShadowStatus;
    // A lock stays recorded between native calls, so it has to be dropped before the free;
    // otherwise the record could go on naming a freed buffer.
    forgetLockedBuffer(s->addedVertexBuffers[wo]);
    freeAddedVertexBuffers(s, wo);
    buildAddedVertexBuffers(s, wo, mode);
    recalculateWithSceneLights(s);
    return 0;
}

int32_t vertexBuffer(ScriptVariable* p) { return rebuild(p[0].intValue, false, 0); }
int32_t vertexBufferNoShadow(ScriptVariable* p) { return rebuild(p[0].intValue, true, 0); }
int32_t vertexBufferBlend(ScriptVariable* p) { return rebuild(p[0].intValue, false, kBlendMode); }
int32_t vertexBufferNoShadowBlend(ScriptVariable* p) { return rebuild(p[0].intValue, true, kBlendMode); }

// On the main scene the between-frames refresh of the added object; off it
// the buffers are freed and built again.
int32_t updateVertexBuffer(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int wo = p[0].intValue;
    MeshObject* o = addedObjectAt(wo);
    if (o == nullptr) return -1;
    // An empty mesh counts as success: 0 is returned, with the buffers, options, centre and radius
    // left alone.
    if (o->faceCount <= 0 || o->vertexCount <= 0) return 0;
    forgetLockedBuffer(s->addedVertexBuffers[wo]);
    if (s == &mainScene) {
        refreshAddedObjectBuffer(wo);
    } else {
        freeAddedVertexBuffers(s, wo);
        buildAddedVertexBuffers(s, wo, 0);
    }
    // These resets apply on both paths and come before the recalculation, which therefore runs
    // with the new values.
    o->options = 0;
    o->centre = {0.0f, 0.0f, 0.0f};
    o->drawRadius = o->radius;
    recalculateWithSceneLights(s);
    return 0;
}

// Positions, normals, texture coordinates and bone weights and indices
// written into the existing draw buffer; the shadow buffer is refreshed from
// the inside-out mesh.
int32_t updateVertexBufferBlend(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int wo = p[0].intValue;
    MeshObject* o = addedObjectAt(wo);
    if (o == nullptr) return -1;
    VertexBuffer* vb = s->addedVertexBuffers[wo];
    // Without a draw buffer or mesh arrays the copy is skipped, yet the scene is still
    // recalculated and 0 returned; only a bad object number gives -1.
    if (vb != nullptr && hasArrays(o)) {
        lockVertexBuffer(vb);
        // The mesh may have changed size since the buffer was made, so the smaller count bounds
        // the loop. With 120 mesh vertices and room for 100, vertices 0 to 99 are written; with
        // 80, entries 80 to 99 keep their old contents.
        const int n = std::min(o->vertexCount, vb->vertexCount);
        for (int i = 0; i < n; i++) {
            const MeshVertex& v = o->vertices[i];
            const float pos[3] = {v.pos.x, v.pos.y, v.pos.z};
            const float nor[3] = {v.normal.x, v.normal.y, v.normal.z};
            const float uv[2] = {v.uv.x, v.uv.y};
            setVertexPosition(vb, i, pos);
            setVertexNormal(vb, i, nor);
            copyVertexTexCoord(vb, i, uv);
            for (int k = 0; k < 4; k++) {
                // The four blend weights are read from the vertex's colour array, so a script that
                // changes those values changes the skinning.
                setVertexBoneWeight(vb, i, k, v.colour[k]);
                setVertexBoneIndex(vb, i, k, v.boneIndices[k]);
            }
        }
        unlockVertexBuffer(vb);
        if (s->addedMorphBuffers[wo] != nullptr) {
            // The mesh itself is turned inside out for the copy, and the second call turns it
            // back. The two must stay paired: leaving between them would keep the mesh inverted.
            inverseObjectOrientation(o);
            updateVertexBufferFromMesh(s->addedMorphBuffers[wo], 0, o);
            inverseObjectOrientation(o);
        }
    }
    recalculateWithSceneLights(s);
    return 0;
}

// ---- the lock ----

int32_t VBlock(ScriptVariable* p)
{
    const int n = p[0].intValue;
    VertexBuffer* vb = addedObjectAt(n) ? currentScene->addedVertexBuffers[n] : nullptr;
    // A bad number and an object without a buffer end up here alike. The record is emptied and 0
    // returned, so the result does not tell the script whether a buffer was locked.
    if (vb == nullptr) {
        lockedVertexBuffer = {};
        return 0;
    }
    lockVertexBuffer(vb);
    lockedVertexBuffer = {vb, true};
    return 0;
}

int32_t VIlock(ScriptVariable* p)
{
    const int n = p[0].intValue;
    VertexBuffer* vb = addedObjectAt(n) ? currentScene->addedVertexBuffers[n] : nullptr;
    // Only the record is set, with no lock call on the buffer. It is the same record VBlock uses,
    // so the later of the two calls decides which buffer is named.
    lockedVertexBuffer = vb ? LockedVertexBuffer{vb, true} : LockedVertexBuffer{};
    return 0;
}

int32_t VBunlock(ScriptVariable*)
{
    // With no buffer on record the unlock is skipped, so an unmatched call still returns 0. The
    // record is emptied in either case.
    if (VertexBuffer* vb = lockedBufferForWriting()) unlockVertexBuffer(vb);
    lockedVertexBuffer = {};
    return 0;
}

int32_t VIunlock(ScriptVariable*)
{
    // Same steps as VBunlock, but the index buffer is the one unlocked.
    if (VertexBuffer* vb = lockedBufferForWriting()) unlockIndexBuffer(vb);
    lockedVertexBuffer = {};
    return 0;
}

// ---- face ranges ----

int32_t limitFacesVertexBuffer(ScriptVariable* p)
{
    // The last argument picks the end of the range: true sets the limit here, false the start in
    // the next native.
    return setAddedFaceRange(currentScene, p[0].intValue, p[1].floatValue, true);
}
int32_t startFacesVertexBuffer(ScriptVariable* p)
{
    return setAddedFaceRange(currentScene, p[0].intValue, p[1].floatValue, false);
}
int32_t limitFacesVertexBufferResetAll(ScriptVariable*)
{
    restoreAddedFaceLimits(currentScene);
    // The result is a constant 1, unlike the 0 that the rebuild natives give on success.
    return 1;
}

// ---- two faces of the selection ----

int32_t setFaceQuad(ScriptVariable* p)
{
    MeshObject* o = selectedObject;
    const int n = p[0].intValue;
    // Two consecutive faces are needed, so the last face of the mesh cannot be given as n: with 10
    // faces, 8 is the highest accepted.
    if (o == nullptr || !isFaceOf(o, n) || !isFaceOf(o, n + 1)) return -1;
    const int i[4] = {p[1].intValue, p[2].intValue, p[3].intValue, p[4].intValue};
    // All four corners are checked before the first write, so a bad one leaves both faces whole.
    for (int k : i)
        if (!isVertexOf(o, k)) return -1;
    // The quad is split along the diagonal from the first to the third corner. Corners 4, 5, 6, 7
    // give the triangles 4, 5, 6 and 4, 6, 7, which run round in the same direction.
    const int a[3] = {i[0], i[1], i[2]};
    const int b[3] = {i[0], i[2], i[3]};
    for (int k = 0; k < 3; k++) {
        o->faces[n].v[k] = a[k];
        o->faces[n + 1].v[k] = b[k];
        // A face keeps each corner twice, as an index and as a pointer into the vertex array. Both
        // are written together, or readers of one would see a different triangle from readers of
        // the other.
        o->faces[n].vp[k] = &o->vertices[a[k]];
        o->faces[n + 1].vp[k] = &o->vertices[b[k]];
    }
    // No buffer is rebuilt here; the mesh is only marked as changed.
    o->modified = 1;
    return 0;
}

// ---- flat-normal rebuilds ----

// Each vertex takes the normal of the last face that names it.
void flatNormals(MeshObject* o)
{
    for (int f = 0; f < o->faceCount; f++)
        for (int k = 0; k < 3; k++) {
            const int v = o->faces[f].v[k];
            // If faces 0 and 3 both name vertex 5, it ends with the normal of face 3, so shading
            // is truly flat only where faces do not share vertices. Corner indexes outside the
            // vertex array are skipped.
            if (v >= 0 && v < o->vertexCount) o->vertices[v].normal = o->faces[f].normal;
        }
}

// Unlike rebuild, this leaves drawFlags alone and does not recalculate the scene. It does not
// check n, so callers must do so first.
void rebuildAdded(int n)
{
    forgetLockedBuffer(currentScene->addedVertexBuffers[n]);
    freeAddedVertexBuffers(currentScene, n);
    buildAddedVertexBuffers(currentScene, n, 0);
}

int32_t createVertexBufferAdded(ScriptVariable* p)
{
    if (addedObjectAt(p[0].intValue) == nullptr) return -1;
    rebuildAdded(p[0].intValue);
    return 0;
}

int32_t recreateVertexBufferAddedFaceNormals(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    if (o == nullptr || !hasArrays(o)) return 0;
    // The stored face normals are used as they stand. If vertices have moved, the face normals
    // must be brought up to date beforehand.
    flatNormals(o);
    rebuildAdded(p[0].intValue);
    return 0;
}

int32_t recreateVertexBufferFaceNormals(ScriptVariable* p)
{
    const int wo = p[0].intValue;
    if (worldObjectAt(wo) == nullptr) return 0;
    SceneContext* s = currentScene;
    ownBorrowedWorld(s, wo);  // a borrowed object is copied before its normals change
    // The object is looked up again after the copy, so the normals are written to the one the
    // scene now holds and not through an earlier pointer.
    MeshObject* o = worldObjectAt(wo);
    if (o == nullptr || !hasArrays(o)) return 0;
    flatNormals(o);
    forgetLockedBuffer(s->worldVertexBuffers[wo]);
    deleteVertexBuffer(s->worldShadowBuffers[wo]);
    s->worldShadowBuffers[wo] = nullptr;
    // The face-normal entry can name the very buffer deleted next, so it is cleared first and
    // cannot dangle. A separate buffer stays in place.
    if (s->worldFaceNormalBuffers[wo] == s->worldVertexBuffers[wo]) s->worldFaceNormalBuffers[wo] = nullptr;
    deleteVertexBuffer(s->worldVertexBuffers[wo]);
    // The draw and shadow entries are both null by the time the new buffers are created.
    s->worldVertexBuffers[wo] = nullptr;
    createWorldSkinnedVertexBuffers(s, wo);
    return 0;
}

// ---- bump slots ----

// Every bump slot in use gets a flat 16 x 16 image of 127, rebuilt.
void resetBumpSlots(SceneContext* s)
{
    // Callers may pass a scene pointer they have not tested, as deleteBumpMaps does.
    if (s == nullptr) return;
    for (int n = 0; n < kSceneTextureCount; n++) {
        TextureSlot& slot = s->textureTables.bumps[n];
        if (!slot.inUse) continue;
        // The new image, 16 x 16 x 4 = 1024 bytes, is allocated before the old one is freed, so a
        // failed allocation leaves the slot with its old image.
        auto* pixels = static_cast<uint8_t*>(std::malloc(kFlatBumpSize * kFlatBumpSize * 4));
        if (pixels == nullptr) continue;
        std::memset(pixels, kFlatBumpValue, kFlatBumpSize * kFlatBumpSize * 4);
        // The full-height entry may share the slot's pixel block and is cleared before that block
        // is freed. An entry with its own block is kept.
        if (s->textureTables.fullHeights[n] == slot.pixels) s->textureTables.fullHeights[n] = nullptr;
        std::free(slot.pixels);
        // The slot now owns this block and the next reset passes it to free, so it has to come
        // from malloc.
        slot.pixels = pixels;
        slot.width = kFlatBumpSize;
        slot.height = kFlatBumpSize;
        // Runs last because it takes the pixels and size from the updated slot.
        buildBumpTexture(s, n, slot.pixels, slot.width, slot.height);
    }
}

int32_t deleteAllBumpMaps(ScriptVariable*)
{
    resetBumpSlots(currentScene);
    for (int i = 0; i < kSecondaryScenes; i++) {
        SecondaryScene* sc = secondaryScenes[i];
        // The current scene was reset above, so it is skipped here if it is also one of the
        // secondary scenes.
        if (sc != nullptr && sc->scene != nullptr && sc->scene != currentScene) resetBumpSlots(sc->scene);
    }
    return 0;
}

int32_t deleteBumpMaps(ScriptVariable* p)
{
    const int scn = p[0].intValue;
    // Any negative number stands for the current scene; the others are looked up as secondary
    // scenes.
    if (scn < 0) {
        resetBumpSlots(currentScene);
        return 0;
    }
    SecondaryScene* sc = secondarySceneAt(scn);
    if (sc == nullptr) return -1;
    resetBumpSlots(sc->scene);
    return 0;
}

int32_t freeBump(ScriptVariable* p)
{
    const int nt = p[0].intValue;
    if (nt < 0 || nt >= kSceneTextureCount) return -1;
    // A texture scene, when set, takes precedence over the current one, whereas the two bump
    // resets above do not consult it.
    releaseBumpSlot(textureScene ? textureScene : currentScene, nt);
    return 0;
}

// Every body here returns an int, so only the second column is filled.
const NativeBody kVertexBufferBodies[] = {
    {"int vertexBuffer(int wo)", vertexBuffer, nullptr, nullptr},
    {"int vertexBufferNoShadow(int wo)", vertexBufferNoShadow, nullptr, nullptr},
    {"int vertexBufferBlend(int wo)", vertexBufferBlend, nullptr, nullptr},
    {"int vertexBufferNoShadowBlend(int wo)", vertexBufferNoShadowBlend, nullptr, nullptr},
    {"int updateVertexBuffer(int wo)", updateVertexBuffer, nullptr, nullptr},
    {"int updateVertexBufferBlend(int wo)", updateVertexBufferBlend, nullptr, nullptr},
    {"int VBlock(int n)", VBlock, nullptr, nullptr},
    {"int VIlock(int n)", VIlock, nullptr, nullptr},
    {"int VBunlock()", VBunlock, nullptr, nullptr},
    {"int VIunlock()", VIunlock, nullptr, nullptr},
    {"int limitFacesVertexBuffer(int wo,float limit)", limitFacesVertexBuffer, nullptr, nullptr},
    {"int startFacesVertexBuffer(int wo,float start)", startFacesVertexBuffer, nullptr, nullptr},
    {"int limitFacesVertexBufferResetAll()", limitFacesVertexBufferResetAll, nullptr, nullptr},
    {"int setFaceQuad(int n,int i0,int i1,int i2,int i3)", setFaceQuad, nullptr, nullptr},
    {"int createVertexBufferAdded(int n)", createVertexBufferAdded, nullptr, nullptr},
    {"int recreateVertexBufferAddedFaceNormals(int add)", recreateVertexBufferAddedFaceNormals, nullptr, nullptr},
    {"int recreateVertexBufferFaceNormals(int wo)", recreateVertexBufferFaceNormals, nullptr, nullptr},
    {"int deleteAllBumpMaps()", deleteAllBumpMaps, nullptr, nullptr},
    {"int deleteBumpMaps(int scn)", deleteBumpMaps, nullptr, nullptr},
    {"int freeBump(int nt)", freeBump, nullptr, nullptr},
};

}  // namespace

// The count follows from the array, so a new row needs no change here.
const NativeFamily vertexBuffersNativeFamily = {"natives/vertex_buffers.cpp", kVertexBufferBodies,
                                                (int)(sizeof(kVertexBufferBodies) / sizeof(kVertexBufferBodies[0]))};
