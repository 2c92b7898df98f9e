// The modelling natives that run one mesh operation on an added object of
// the current scene or on the selected object: texture-coordinate mappings,
// a matrix applied to the local geometry, welds, the face mode byte, face
// tagging from a seed face, tessellation and RT patches, the plane split,
// the spring relaxation and the point-sprite buffer of an added object.
//
// The whole-object natives first clear every face's tag and selection so
// that operations that act on the selected faces act on all of them, and
// end by marking the object modified so that its radius, world vertices and
// buffers are rebuilt before it is next drawn. Every added-object number is
// checked: one that names no object does nothing (the native's usual
// result, as the object is not there to change).
#include <cstring>

#include "base/marker_values.h"
#include "engine/secondary_scenes.h"
#include "mesh/chart_mapping.h"
#include "mesh/edge_tessellation.h"
#include "mesh/face_tagging.h"
#include "mesh/mesh_placement.h"
#include "mesh/mesh_relaxation.h"
#include "mesh/mesh_weld.h"
#include "mesh/point_sprites.h"
#include "mesh/rt_patch.h"
#include "mesh/texture_mapping.h"
#include "mesh/vertex_normals.h"
#include "natives/native_bodies.h"
#include "natives/object_release.h"
#include "natives/object_tables.h"
#include "procgen/piece_break.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/pointer_pick.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"
#include "scene/selected_object.h"

using namespace objectnatives;

namespace {

constexpr int32_t kNoSelection = -1;
constexpr int32_t kNotAdded = kNotSet;
constexpr uint32_t kPointSpriteBufferFlags = 0x200087;

// The added object and its arrays; null when the number names none.
MeshObject* editableAdded(int n)
{
    MeshObject* o = addedObjectAt(n);
    return o && hasArrays(o) ? o : nullptr;
}

void clearFaceMarks(MeshObject* o)
{
    for (int i = 0; o->faces && i < o->faceCount; i++) {
        o->faces[i].tag = 0;
        o->faces[i].select = 0;
    }
}

void clearVertexWork(MeshObject* o)
{
    for (int i = 0; o->vertices && i < o->vertexCount; i++) {
        o->vertices[i].mark = 0;
        o->vertices[i].work = 0;
    }
}

// Marks cleared, the mapper, modified.
template <class Map>
int32_t mapAdded(ScriptVariable* p, Map map)
{
    MeshObject* o = editableAdded(p[0].intValue);
    if (!o) return 0;
    clearFaceMarks(o);
    map(o);
    o->modified = 1;
    return 0;
}

int32_t mappingPlanar(ScriptVariable* p) { return mapAdded(p, mapperPlanar); }
int32_t mappingPlanarBounds(ScriptVariable* p) { return mapAdded(p, mapperBound); }
int32_t mappingPlanarBoundsOrtho(ScriptVariable* p) { return mapAdded(p, mapperOrtho); }
int32_t mappingCylindrical(ScriptVariable* p) { return mapAdded(p, mapCylindrical); }
int32_t mappingSpherical(ScriptVariable* p) { return mapAdded(p, mapperSpherical); }
int32_t mappingRotateLeft(ScriptVariable* p) { return mapAdded(p, mapperRotateLeft90); }
int32_t mappingRotateRight(ScriptVariable* p) { return mapAdded(p, mapperRotateRight90); }
int32_t mappingParadize(ScriptVariable* p) { return mapAdded(p, mapParadize); }

int32_t mappingScale(ScriptVariable* p)
{
    const float su = p[1].floatValue, sv = p[2].floatValue;
    return mapAdded(p, [su, sv](MeshObject* o) { mapperScale(o, su, sv); });
}

// Only the value 1 flips an axis.
int32_t mappingInvert(ScriptVariable* p)
{
    const bool x = p[1].intValue == 1, y = p[2].intValue == 1;
    return mapAdded(p, [x, y](MeshObject* o) {
        if (x) mapperInvertX(o);
        if (y) mapperInvertY(o);
    });
}

// The world positions mapped into the script's box along its thinnest axis.
int32_t mappingPlanarBoundsXYZ(ScriptVariable* p)
{
    Vector3 mini{}, maxi{};
    if (!readVector(p, 1, &mini) || !readVector(p, 2, &maxi)) return 0;
    return mapAdded(p, [mini, maxi](MeshObject* o) {
        computeObjectWorldVertices(o);
        mapperBoundsXYZ(o, mini, maxi);
    });
}

// ---- whole-object edits ----

// The script matrix holds the engine matrix's floats in the engine's order.
int32_t meshApply(ScriptVariable* p)
{
    MeshObject* o = editableAdded(p[0].intValue);
    const float* f = cellFloats(p, 1, 16);
    if (!o || !f) return 0;
    Matrix4 m;
    std::memcpy(m.m, f, sizeof m.m);
    transformLocalVertices(o, &m, &m);
    computeVertexNormals(o, -1);
    clearFaceMarks(o);
    clearVertexWork(o);
    o->modified = 1;
    return 0;
}

// The welded copy replaces the object; an object the weld leaves without
// a face stays as it was.
int32_t weldAdded(ScriptVariable* p, float uvTolerance)
{
    const int n = p[0].intValue;
    MeshObject* o = editableAdded(n);
    if (!o) return 0;
    MeshObject* welded = weldMeshTolerance(o, toleranceSmall, uvTolerance);
    if (!welded) return 0;
    copyObjectSettings(welded, o);
    copyObjectName(welded, o);
    const bool wasSelected = selectedObject == o;
    replaceAddedSlotObject(currentScene, n, welded);
    if (wasSelected) selectAddedObject(currentScene, n);
    clearFaceMarks(welded);
    clearVertexWork(welded);
    welded->modified = 1;
    return 0;
}

int32_t meshLinear(ScriptVariable* p) { return weldAdded(p, 0.1f * toleranceMedium); }
int32_t meshLinearFull(ScriptVariable* p) { return weldAdded(p, 100.0f); }

int32_t meshSetRef(ScriptVariable* p)
{
    MeshObject* o = editableAdded(p[0].intValue);
    if (!o) return 0;
    clearFaceMarks(o);
    const unsigned char ref = static_cast<unsigned char>(p[1].intValue & 0xFF);
    for (int i = 0; i < o->faceCount; i++) o->faces[i].ref = ref;
    clearVertexWork(o);
    o->modified = 1;
    return 0;
}

// ---- the selected object ----

// Faces of the selected object reached from face nf get the selection mark
// tag; a face number outside the object does nothing.
template <class Fill>
int32_t tagSelected(ScriptVariable* p, Fill fill)
{
    MeshObject* o = selectedObject;
    if (!o) return kNoSelection;
    const int nf = p[0].intValue;
    if (isFaceOf(o, nf)) fill(o, nf, nf, p[1].intValue);
    return 0;
}

int32_t tagCoplanar(ScriptVariable* p) { return tagSelected(p, markCoplanarOrFlatFaces); }
int32_t tagRecurs(ScriptVariable* p) { return tagSelected(p, markCoplanarFaces); }

// The selected added object replaced by what `make` builds from it; the
// selection follows. -1 without a selection (or when nothing could be
// built), -666 when the selection is no added object of the current scene.
template <class Make>
int32_t replaceSelectedAdded(Make make)
{
    MeshObject* o = selectedObject;
    if (!o) return kNoSelection;
    const int k = selectedAddedObject;
    if (k < 0 || addedObjectAt(k) != o) return kNotAdded;
    if (!hasArrays(o)) return kNoSelection;
    MeshObject* made = make(o);
    if (!made) return kNoSelection;
    copyObjectSettings(made, o);
    copyObjectName(made, o);
    made->modified = 1;
    replaceAddedSlotObject(currentScene, k, made);
    selectAddedObject(currentScene, k);
    return 0;
}

int32_t tesselate(ScriptVariable*) { return replaceSelectedAdded(tesselateMesh); }

// The faces whose selection mark is tag are cut; the cut reads the tag
// word, which takes the marks first.
int32_t tesselateSelected(ScriptVariable* p)
{
    const int tag = p[0].intValue;
    return replaceSelectedAdded([tag](MeshObject* o) {
        for (int i = 0; i < o->faceCount; i++) o->faces[i].tag = o->faces[i].select;
        return tesselateSelectedFaces(o, tag);
    });
}

int32_t RTPatch(ScriptVariable* p)
{
    const float amount = static_cast<float>(p[0].intValue);
    return replaceSelectedAdded([amount](MeshObject* o) { return rtPatchAll(o, amount); });
}

// The selected object's environment-mapping byte: 0 clears it, 1 sets it,
// any other value leaves it; the object is marked changed in every case, so
// the refresh rebuilds its buffer.
int32_t setEnvMap(ScriptVariable* p)
{
    MeshObject* o = selectedObject;
    if (!o) return -1;
    if (p[0].intValue == 0) o->bump = 0;
    if (p[0].intValue == 1) o->bump = 1;
    o->modified = 1;
    return 0;
}

// The pieces of the cut are appended and recalculated, with the scene's
// own lights in the device while it is a secondary scene.
int32_t splitAdded(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    Vector3 point{}, normal{};
    if (!s || !editableAdded(p[0].intValue) || !readVector(p, 1, &point) || !readVector(p, 2, &normal)) return 0;
    const int before = s->addedCount;
    const int appended = splitAddedObjectByPlane(s, p[0].intValue, point, normal, p[3].floatValue);
    if (s->addedCount != before) {
        const bool secondary = s != &mainScene;
        if (secondary) applySceneLights(s);
        recalculateAddedObjects(s, before);
        if (secondary) restoreDeviceLights();
    }
    return appended;
}

// ---- relaxation ----

MeshObject* relaxable()
{
    MeshObject* o = selectedObject;
    return o && hasArrays(o) ? o : nullptr;
}

int32_t relaxation(ScriptVariable* p)
{
    MeshObject* o = relaxable();
    if (!o) return kNoSelection;
    relaxToLength(o, p[0].intValue, 2.0f * p[1].floatValue, RelaxRule::Averaging);
    return 0;
}

// N < 0 records the rest lengths, N > 0 pulls the edges back to them.
int32_t relaxMesh(ScriptVariable* p, RelaxRule rule)
{
    MeshObject* o = relaxable();
    if (!o) return kNoSelection;
    const int n = p[0].intValue;
    if (n < 0) recordRestLengths(o);
    if (n > 0) relaxToRestLengths(o, n, rule);
    return 0;
}

int32_t relaxationMesh(ScriptVariable* p) { return relaxMesh(p, RelaxRule::Averaging); }
int32_t relaxationMeshMelt(ScriptVariable* p) { return relaxMesh(p, RelaxRule::Centring); }

// ---- the point-sprite buffer ----

// The source of the sprites: a copy of the object, or its faces cut step
// times by half its mean edge (-step times by half its longest edge),
// coloured from the textures at each corner's coordinates.
MeshObject* spriteSource(const SceneContext* s, MeshObject* o, int step)
{
    MeshObject* q = MeshObject_duplicate(o);
    if (step != 0) {
        const float length = (step > 0 ? getAverageEdgeLength(o) : getLongestEdgeLength(o)) * 0.5f;
        const int passes = step > 0 ? step : (step == INT32_MIN ? INT32_MAX : -step);
        for (int i = 0; i < passes && q; i++) {
            MeshObject* cut = tesselateByLength(q, length);
            const bool same = cut && cut->faceCount == q->faceCount;
            deleteMeshObject(q);
            q = cut;
            if (same) break;  // nothing left to cut
        }
    }
    if (!q) return nullptr;
    for (int i = 0; q->faces && i < q->faceCount; i++) {
        const MeshFace& f = q->faces[i];
        for (int c = 0; c < 3; c++) {
            if (f.v[c] < 0 || f.v[c] >= q->vertexCount) continue;
            MeshVertex& v = q->vertices[f.v[c]];
            const Vector4 colour = sampleTextureColor(s, f.texture, v.uv.x, v.uv.y);
            v.colour[0] = colour.x;
            v.colour[1] = colour.y;
            v.colour[2] = colour.z;
            v.colour[3] = colour.w;
        }
    }
    return q;
}

int32_t drawCreateVertexBufferDiffuse(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int n = p[0].intValue;
    MeshObject* o = editableAdded(n);
    if (!o) return 0;
    MeshObject* q = spriteSource(s, o, p[1].intValue);
    MeshObject* r = buildPointSpriteMesh(q);
    deleteMeshObject(q);
    if (!r) return 0;
    VertexBuffer*& slot = s->addedDiffuseBuffers[n];
    forgetLockedBuffer(slot);
    deleteVertexBuffer(slot);
    slot = new VertexBuffer;
    VertexBuffer_construct(slot);
    slot->device = s->device ? s->device : &renderDevice;
    fillVertexBufferFromMesh(slot, r, kPointSpriteBufferFlags);
    deleteMeshObject(r);
    return 0;
}

int32_t drawFreeVertexBufferDiffuse(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int n = p[0].intValue;
    if (!s || n < 0 || n >= kSceneAddedObjects || !s->addedDiffuseBuffers[n]) return 0;
    forgetLockedBuffer(s->addedDiffuseBuffers[n]);
    deleteVertexBuffer(s->addedDiffuseBuffers[n]);
    s->addedDiffuseBuffers[n] = nullptr;
    return 0;
}

const NativeBody kMeshModellingBodies[] = {
    {"int mappingParadize(int add)", mappingParadize, nullptr, nullptr},
    {"int mappingPlanar(int wo)", mappingPlanar, nullptr, nullptr},
    {"int mappingPlanarBounds(int wo)", mappingPlanarBounds, nullptr, nullptr},
    {"int mappingPlanarBoundsOrtho(int wo)", mappingPlanarBoundsOrtho, nullptr, nullptr},
    {"int mappingPlanarBoundsXYZ(int wo,vector mini,vector maxi)", mappingPlanarBoundsXYZ, nullptr, nullptr},
    {"int mappingSpherical(int wo)", mappingSpherical, nullptr, nullptr},
    {"int mappingCylindrical(int wo)", mappingCylindrical, nullptr, nullptr},
    {"int mappingInvert(int wo,int x,int y)", mappingInvert, nullptr, nullptr},
    {"int mappingRotateLeft(int wo)", mappingRotateLeft, nullptr, nullptr},
    {"int mappingRotateRight(int wo)", mappingRotateRight, nullptr, nullptr},
    {"int mappingScale(int wo,float sx,float sy)", mappingScale, nullptr, nullptr},
    {"int meshLinear(int wo)", meshLinear, nullptr, nullptr},
    {"int meshLinearFull(int wo)", meshLinearFull, nullptr, nullptr},
    {"int meshApply(int wo,matrix m)", meshApply, nullptr, nullptr},
    {"int meshSetRef(int wo,int ref)", meshSetRef, nullptr, nullptr},
    {"int tagCoplanar(int nf,int tag)", tagCoplanar, nullptr, nullptr},
    {"int tagRecurs(int nf,int tag)", tagRecurs, nullptr, nullptr},
    {"int tesselate()", tesselate, nullptr, nullptr},
    {"int tesselateSelected(int tag)", tesselateSelected, nullptr, nullptr},
    {"int splitAdded(int add,vector p,vector N,float sign)", splitAdded, nullptr, nullptr},
    {"int RTPatch(int sign)", RTPatch, nullptr, nullptr},
    {"int setEnvMap(int onoff)", setEnvMap, nullptr, nullptr},
    {"int relaxation(int N,float len)", relaxation, nullptr, nullptr},
    {"int relaxationMesh(int N)", relaxationMesh, nullptr, nullptr},
    {"int relaxationMeshMelt(int N)", relaxationMeshMelt, nullptr, nullptr},
    {"int drawCreateVertexBufferDiffuse(int n,int step)", drawCreateVertexBufferDiffuse, nullptr, nullptr},
    {"int drawFreeVertexBufferDiffuse(int n)", drawFreeVertexBufferDiffuse, nullptr, nullptr},
};

}  // namespace

const NativeFamily meshModellingNativeFamily = {"natives/mesh_modelling.cpp", kMeshModellingBodies,
                                                (int)(sizeof(kMeshModellingBodies) / sizeof(kMeshModellingBodies[0]))};
