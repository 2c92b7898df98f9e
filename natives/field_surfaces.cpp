// Natives of shapes grown from fields: the script's metaball set (positive
// and negative spheres and tubes inside an acceptance area, the field and
// its direction, the polygonised mesh drawn, chosen for the draw callbacks
// as code -999 or copied into the scene), marching objects grown from an
// image's outline by marching squares, and added objects made from a script
// formula's iso-surface.
//
// A full sphere or tube list drops the element; a full added-object table
// makes the natives that append return -1.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/marker_values.h"
#include "base/matrix4.h"
#include "mesh/marching_shape.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_weld.h"
#include "natives/acting_context.h"
#include "natives/draw_callbacks.h"
#include "natives/locked_buffer.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "physics/sprite_outline.h"
#include "procgen/formula_surface.h"
#include "procgen/metaballs.h"
#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"

using namespace objectnatives;

namespace {

constexpr float kMetaballScale = 1000.0f;
// The welding tolerances of marching objects (the engine's first and second
// mesh tolerances).
constexpr float kMarchingWeldPosition = 0.00001f;
constexpr float kMarchingWeldUv = 0.001f;
constexpr int32_t kNoSelection = kNotSet;

MetaballSet* metaballs()
{
    if (!scriptMetaballs) constructStaticMetaballSets();
    return scriptMetaballs;
}

// The acceptance area: elements with a point strictly inside it are kept.
struct AcceptanceArea {
    Vector3 centre{0, 0, 0};
    float radius2 = 10.0f;
};
AcceptanceArea acceptance;
float marchingInset = 0.0f;
int32_t marchingOption = 0;

bool accepted(Vector3 p)
{
    const Vector3 c = acceptance.centre;
    const float dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
    return dx * dx + dy * dy + dz * dz < acceptance.radius2;
}

void sphere(Vector3 c, float r, bool negative)
{
    if (!accepted(c)) return;
    if (negative) metaballSubSphere(metaballs(), c, r * kMetaballScale);
    else metaballAddSphere(metaballs(), c, r * kMetaballScale);
}

int tube(ScriptVariable* p, bool negative)
{
    Vector3 a, b;
    if (!readVector(p, 0, &a) || !readVector(p, 1, &b)) return 0;
    if (!accepted(a) && !accepted(b)) return 0;
    const float ra = p[2].floatValue * kMetaballScale, rb = p[3].floatValue * kMetaballScale;
    if (negative) metaballAppendNegativeTube(metaballs(), a, b, ra, rb);
    else metaballAppendTube(metaballs(), a, b, ra, rb);
    return 0;
}

int32_t metaballAdd(ScriptVariable* p)
{
    sphere(Vector3{p[0].floatValue, p[1].floatValue, p[2].floatValue}, p[3].floatValue, false);
    return 0;
}
int32_t metaballSub(ScriptVariable* p)
{
    sphere(Vector3{p[0].floatValue, p[1].floatValue, p[2].floatValue}, p[3].floatValue, true);
    return 0;
}
int32_t metaballAddV(ScriptVariable* p)
{
    Vector3 c;
    if (readVector(p, 0, &c)) sphere(c, p[1].floatValue, false);
    return 0;
}
int32_t metaballSubV(ScriptVariable* p)
{
    Vector3 c;
    if (readVector(p, 0, &c)) sphere(c, p[1].floatValue, true);
    return 0;
}
int32_t metaballAddTube(ScriptVariable* p) { return tube(p, false); }
int32_t metaballSubTube(ScriptVariable* p) { return tube(p, true); }

// The sphere list is emptied; the tubes stay.
int32_t metaballReset(ScriptVariable* p)
{
    metaballs()->sphereCount = 0;
    acceptance.centre = Vector3{p[0].floatValue, p[1].floatValue, p[2].floatValue};
    acceptance.radius2 = p[3].floatValue * p[3].floatValue;
    return 0;
}

// The mesh and its buffer, in the vertex layout the environment-mapping
// switch asks for; the buffer becomes the draw callbacks' code -999.
int32_t metaballCalculate(ScriptVariable* p)
{
    MetaballSet* set = metaballs();
    const uint8_t envmap = p[2].intValue == 1 ? 1 : 0;
    if (envmap != set->envmapFlag) metaballFreeMesh(set);
    set->envmapFlag = envmap;
    metaballSetPotential(set, p[0].floatValue * kMetaballScale, 0.01f);
    set->cellSize = p[1].floatValue * 10.0f / 100.0f;
    drawMetaballBuffer = nullptr;
    metaballResetGrid(set);
    polygonizeMetaballs(set);
    if (set->bufferFlag && set->meshBuilt && set->mesh.faceCount > 0) drawMetaballBuffer = &set->buffer;
    return 0;
}

void drawMetaballs(int stage0, int stage1, bool second)
{
    MetaballSet* set = metaballs();
    RenderDevice* d = currentSceneDevice();
    setRenderState(d, kDepthState, kDepthOn);
    if (!set->meshBuilt || set->mesh.faceCount <= 0 || !set->bufferFlag) return;
    Matrix4 world;
    mat4Identity(&world);
    world.m[12] = set->mesh.position.x;
    world.m[13] = set->mesh.position.y;
    world.m[14] = set->mesh.position.z;
    setDeviceWorldMatrix(d, &world);
    setTextureStage0(d, stage0);
    if (second) setTextureStage1(d, stage1);
    setCurrentVertexBuffer(d, &set->buffer);
    drawCurrentVertexBuffer(d);
}

int32_t metaballDraw(ScriptVariable* p)
{
    drawMetaballs(p[0].intValue, 0, false);
    return 0;
}
int32_t metaballDrawEnvmap(ScriptVariable* p)
{
    drawMetaballs(p[1].intValue, p[0].intValue, true);
    return 0;
}

int32_t metaballFree(ScriptVariable*)
{
    MetaballSet* set = metaballs();
    forgetLockedBuffer(&set->buffer);
    metaballFreeMesh(set);
    drawMetaballBuffer = nullptr;
    return 0;
}

int32_t drawAddedSetMetaball(ScriptVariable*)
{
    selectDrawObject(kDrawMetaball, DrawKind::None);
    return 0;
}

float metaballPotential(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return 0.0f;
    return metaballPotentialAt(metaballs(), v);
}

// (0, 0, 0) where the field has no direction.
int32_t metaballGradiant(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return 0;
    const MetaballSet* set = metaballs();
    Vector3 n{0, 0, 0};
    if (set->sphereCount > 0 || set->tubeCount > 0) n = metaballNormalAt(set, v);
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (!(len > 0.5f && len < 1.5f)) n = Vector3{0, 0, 0};
    writeVector(p, 1, n);
    return 0;
}

// ---- copies into the scene ----

// Appends `o` to the current scene's added objects (modified set); -1 (the
// object freed) with a full table.
int appendAddedObject(MeshObject* o)
{
    SceneContext* s = currentScene;
    if (!s || s->addedCount < 0 || s->addedCount >= kSceneAddedObjects) {
        deleteMeshObject(o);
        return -1;
    }
    o->modified = 1;
    const int k = s->addedCount;
    s->addedObjects[k] = o;
    s->addedCount = k + 1;
    return k;
}

int32_t metaballUploadAdded(ScriptVariable* p)
{
    MetaballSet* set = metaballs();
    if (!set->meshBuilt || !currentScene || currentScene->addedCount >= kSceneAddedObjects) return -1;
    MeshObject* copy = MeshObject_duplicate(&set->mesh);
    if (!copy) return -1;
    copy->position = set->mesh.position;
    copy->rotation = Vector3{0, 0, 0};
    for (int f = 0; f < copy->faceCount; f++) {
        copy->faces[f].texture = int16_t(p[0].intValue);
        copy->faces[f].texture2 = int16_t(p[1].intValue);
        copy->faces[f].tag = 0;
    }
    return appendAddedObject(copy);
}

// ---- marching objects ----

int32_t setMarchingFX(ScriptVariable* p)
{
    marchingInset = p[0].floatValue;
    return 0;
}

int32_t setMarchingOption(ScriptVariable* p)
{
    marchingOption = p[0].intValue;
    return 0;
}

// The marching object of the image in the char* variable named by cell 0;
// null when the variable is missing, of another kind, empty or too short
// for w x h pixels, or when no mesh results.
MeshObject* buildMarchingObject(ScriptVariable* p)
{
    ScriptFunction* f = nativeRunningFunction();
    const std::string name = nativeCellText(f, &p[0]);
    ScriptVariable* v = name.empty() ? nullptr : nativeFindVariable(f, name.c_str());
    if (!v || v->type != kVarText || !v->text) return nullptr;
    const int64_t capacity = nativeTextCapacity(v);
    const int w = p[1].intValue, h = p[2].intValue;
    if (w <= 0 || h <= 0 || capacity <= 0) return nullptr;
    const uint8_t* image = reinterpret_cast<const uint8_t*>(v->text);
    MeshObject* outline = buildMarchingMesh(image, size_t(capacity), w, h, p[3].intValue, p[4].intValue, p[5].intValue);
    if (!outline) return nullptr;
    insetBorderVertices(outline, marchingInset);
    MeshObject* welded = weldMeshTolerance(outline, kMarchingWeldPosition, kMarchingWeldUv);
    deleteMeshObject(outline);
    if (!welded) return nullptr;
    if (marchingOption > 0) shapeMarchingObject(welded, image, size_t(capacity), w, h, marchingOption);
    welded->modified = 1;
    return welded;
}

int32_t newMarching(ScriptVariable* p)
{
    if (!currentScene || currentScene->addedCount < 0 || currentScene->addedCount >= kSceneAddedObjects) return -1;
    MeshObject* o = buildMarchingObject(p);
    return o ? appendAddedObject(o) : -1;
}

int32_t updateMarching(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int k = selectedAddedObject;
    if (!s || !addedObjectAt(k)) return kNoSelection;
    MeshObject* o = buildMarchingObject(p);
    if (!o) return -1;
    forgetLockedBuffer(s->addedVertexBuffers[k]);
    freeAddedVertexBuffers(s, k);
    MeshObject* old = s->addedObjects[k];
    forgetLockedBuffer(old->drawVertexBuffer);
    s->addedObjects[k] = o;
    deleteMeshObject(old);
    return k;
}

// ---- formula surfaces ----

// Added object `add` made from the formula's iso-surface: an object in use
// is rebuilt in place; add equal to the count appends one. -1 for any other
// number, a full table or a formula that does not compile.
int32_t createSurfaceAdded(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int add = p[0].intValue;
    if (!s || add < 0 || add > s->addedCount || add >= kSceneAddedObjects) return -1;
    ScriptFunction* f = nativeRunningFunction();
    const std::string formula = nativeCellText(f, &p[5]);
    const std::string extra = nativeCellText(f, &p[6]);
    const bool appended = add == s->addedCount;
    if (appended) {
        MeshObject* o = newMeshObject();
        std::strcpy(o->name, "Surface");
        s->addedObjects[add] = o;
        s->addedCount = add + 1;
    } else {
        if (!s->addedObjects[add]) return -1;
        freeAddedVertexBuffers(s, add);
    }
    const int r = createFormulaSurfaceAdded(s, add, float(p[1].intValue), float(p[2].intValue), p[3].intValue,
                                            p[4].intValue, formula.c_str(), extra.c_str(), nullptr);
    if (r != 0 && appended) {
        deleteMeshObject(s->addedObjects[add]);
        s->addedObjects[add] = nullptr;
        s->addedCount = add;
    }
    return r;
}

const NativeBody kFieldSurfaceBodies[] = {
    {"int metaballAdd(float x,float y,float z,float R)", metaballAdd, nullptr, nullptr},
    {"int metaballAddV(vector pos,float R)", metaballAddV, nullptr, nullptr},
    {"int metaballAddTube(vector A,vector B,float Ra,float Rb)", metaballAddTube, nullptr, nullptr},
    {"int metaballSub(float x,float y,float z,float R)", metaballSub, nullptr, nullptr},
    {"int metaballSubV(vector pos,float R)", metaballSubV, nullptr, nullptr},
    {"int metaballSubTube(vector A,vector B,float Ra,float Rb)", metaballSubTube, nullptr, nullptr},
    {"int metaballReset(float x,float y,float z,float R)", metaballReset, nullptr, nullptr},
    {"int metaballCalculate(float pot,float percent,int envmap)", metaballCalculate, nullptr, nullptr},
    {"int metaballDraw(int nt)", metaballDraw, nullptr, nullptr},
    {"int metaballDrawEnvmap(int nt,int nt2)", metaballDrawEnvmap, nullptr, nullptr},
    {"int metaballFree()", metaballFree, nullptr, nullptr},
    {"int drawAddedSetMetaball()", drawAddedSetMetaball, nullptr, nullptr},
    {"float metaballPotential(vector p)", nullptr, metaballPotential, nullptr},
    {"int metaballGradiant(vector p,vector grad)", metaballGradiant, nullptr, nullptr},
    {"int metaballUploadAdded(int nt,int env)", metaballUploadAdded, nullptr, nullptr},
    {"int setMarchingFX(float value)", setMarchingFX, nullptr, nullptr},
    {"int setMarchingOption(int opt)", setMarchingOption, nullptr, nullptr},
    {"int newMarching(char *_ptr,int w,int h,int grid,int nt,int xy)", newMarching, nullptr, nullptr},
    {"int updateMarching(char *_ptr,int w,int h,int grid,int nt,int xy)", updateMarching, nullptr, nullptr},
    {"int createSurfaceAdded(int add,int coef1,int coef2,int nt,int ntenv,char *scriptfn,char *scriptmisc)",
     createSurfaceAdded, nullptr, nullptr},
};

}  // namespace

const NativeFamily fieldSurfaceNativeFamily = {"natives/field_surfaces.cpp", kFieldSurfaceBodies,
                                               (int)(sizeof(kFieldSurfaceBodies) / sizeof(kFieldSurfaceBodies[0]))};
