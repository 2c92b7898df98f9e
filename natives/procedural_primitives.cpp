// The primitive natives of procedural modelling: new added objects made as
// cubes, grids, spheres and tori, copies of added objects, implicit surfaces
// of a script field function (newNurbs, modifyNurbs) inside the box that
// borneInf and borneSup set, and the centre and radius of a field that
// scripts keep for themselves (positionFBX, radiusFBX, generatingFBX).
//
// Every new object goes to the current scene's added table at the index
// equal to its count, marked modified so that its radius, world vertices and
// buffers are rebuilt before it is next drawn; a full table (8,192 objects)
// refuses with -1 and nothing is made. So does a grid, sphere or torus whose
// resolution gives an object past the object limits (mesh_object.h: about 4
// million faces) or records past the running program's allocation limit:
// the counts are checked before anything is allocated.
#include <algorithm>
#include <string>

#include "mesh/mesh_builder.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/solid_primitives.h"
#include "mesh/sphere_primitives.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_release.h"
#include "natives/object_tables.h"
#include "procgen/implicit_surface.h"
#include "renderers/super_render.h"
#include "scene/scene_context.h"
#include "script/runtime/script_allocations.h"

using namespace objectnatives;

namespace {

// The field a script keeps: nothing else reads it.
struct FieldSettings {
    Vector3 centre{0.0f, 0.0f, 0.0f};
    float radius = -1.0f;
    int32_t generating = 0;
};
FieldSettings fieldSettings;

constexpr float kNurbsDomainLimit = 16.0f;

// The generator of the static set-up (made here when a script runs without
// the engine's set-up, as the tools and tests do).
ImplicitSurfaceBuilder* generator()
{
    if (!nurbsBuilder) constructNurbsBuilder();
    return nurbsBuilder;
}

bool addedTableFull()
{
    const SceneContext* s = currentScene;
    return !s || s->addedCount < 0 || s->addedCount >= kSceneAddedObjects;
}

// Stores the object at the end of the added table, marked modified; its
// index, or -1 (the object freed) when the table is full.
int appendNew(MeshObject* o)
{
    if (!o) return -1;
    o->modified = 1;
    const int n = appendSceneAddedObject(currentScene, o);
    if (n < 0) deleteMeshObject(o);
    return n;
}

// A primitive turned inside out (its builder winds it inward) and appended;
// -1, nothing made, when the builder refuses its size.
template <class Build>
int32_t appendPrimitive(Build build)
{
    if (addedTableFull()) return -1;
    MeshObject* o = newMeshObject();
    if (!build(o)) {
        deleteMeshObject(o);
        return -1;
    }
    inverseObjectOrientation(o);
    return appendNew(o);
}

int32_t newCube(ScriptVariable* p)
{
    return appendPrimitive([p](MeshObject* o) {
        buildCubeMesh(o, p[0].floatValue, p[1].floatValue, p[2].floatValue);
        return true;
    });
}

int32_t newGrid(ScriptVariable* p)
{
    return appendPrimitive([p](MeshObject* o) {
        return buildGridMesh(o, p[0].floatValue, p[1].floatValue, p[2].intValue, scriptAllocationLimit());
    });
}

int32_t newSphere(ScriptVariable* p)
{
    return appendPrimitive(
        [p](MeshObject* o) { return buildSphereMesh(o, p[0].floatValue, p[1].intValue, scriptAllocationLimit()); });
}

int32_t newTore(ScriptVariable* p)
{
    return appendPrimitive([p](MeshObject* o) {
        return buildToreMesh(o, p[0].floatValue, p[1].floatValue, p[2].intValue, scriptAllocationLimit());
    });
}

// A deep copy, placed where the source is.
int32_t newDuplicate(ScriptVariable* p)
{
    const MeshObject* source = addedObjectAt(p[0].intValue);
    if (!source || !hasArrays(source) || addedTableFull()) return -1;
    return appendNew(MeshObject_duplicate(source));
}

// ---- implicit surfaces ----

// Builds the surface of the running program's function named in cell
// `nameCell` into the generator's own mesh. False (nothing built) when the
// program has no function of that name.
bool buildNurbs(ScriptVariable* p, int divCell, int levelCell, int nameCell)
{
    ImplicitSurfaceBuilder* b = generator();
    ScriptFunction* running = nativeRunningFunction();
    const std::string name = nativeCellText(running, &p[nameCell]);
    if (!b || !running || !nativeFindFunction(running, name.c_str())) return false;
    if (!setImplicitScriptField(b, running, name.c_str())) return false;
    setImplicitGrid(b, p[divCell].floatValue, p[levelCell].floatValue);
    initImplicitSurfaceBuilder(b, currentScene);
    buildImplicitSurface(b);
    return true;
}

// A copy of the generator's result turned inside out; the generator lets
// its own mesh go (the next build makes it again).
MeshObject* takeNurbsResult()
{
    ImplicitSurfaceBuilder* b = nurbsBuilder;
    MeshObject* copy = MeshObject_duplicate(&b->mesh);
    MeshObject_release(&b->mesh);
    inverseObjectOrientation(copy);
    return copy;
}

int32_t newNurbs(ScriptVariable* p)
{
    if (addedTableFull() || !buildNurbs(p, 0, 1, 2)) return -1;
    return appendNew(takeNurbsResult());
}

// The surface replaces added object add: recalculated at once while the
// scene draws with shadow maps, else before it is next drawn.
int32_t modifyNurbs(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int add = p[0].intValue;
    if (!addedObjectAt(add) || !buildNurbs(p, 1, 2, 3)) return -1;
    MeshObject* o = takeNurbsResult();
    replaceAddedSlotObject(s, add, o);
    o->modified = 1;
    if (s->superRendu != 0) recalculateAdded(s, add);
    return add;
}

// The box of the implicit surfaces, each corner within -16 .. 16.
int32_t borneInf(ScriptVariable* p)
{
    if (ImplicitSurfaceBuilder* b = generator())
        b->lower = {std::max(p[0].floatValue, -kNurbsDomainLimit), std::max(p[1].floatValue, -kNurbsDomainLimit),
                    std::max(p[2].floatValue, -kNurbsDomainLimit)};
    return 0;
}

int32_t borneSup(ScriptVariable* p)
{
    if (ImplicitSurfaceBuilder* b = generator())
        b->upper = {std::min(p[0].floatValue, kNurbsDomainLimit), std::min(p[1].floatValue, kNurbsDomainLimit),
                    std::min(p[2].floatValue, kNurbsDomainLimit)};
    return 0;
}

// ---- the kept field ----

int32_t positionFBX(ScriptVariable* p)
{
    fieldSettings.centre = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

int32_t radiusFBX(ScriptVariable* p)
{
    if (currentScene) fieldSettings.centre = currentScene->cameraEye;
    fieldSettings.radius = p[0].floatValue;
    return 0;
}

int32_t generatingFBX(ScriptVariable*) { return fieldSettings.generating; }

const NativeBody kProceduralPrimitiveBodies[] = {
    {"int newCube(float x,float y,float z)", newCube, nullptr, nullptr},
    {"int newGrid(float x,float y,int def)", newGrid, nullptr, nullptr},
    {"int newSphere(float r,int def)", newSphere, nullptr, nullptr},
    {"int newTore(float r1,float r2,int def)", newTore, nullptr, nullptr},
    {"int newDuplicate(int add)", newDuplicate, nullptr, nullptr},
    {"int newNurbs(float div,float sl,char *_fn)", newNurbs, nullptr, nullptr},
    {"int modifyNurbs(int add,float div,float sl,char *_fn)", modifyNurbs, nullptr, nullptr},
    {"int borneInf(float x,float y,float z)", borneInf, nullptr, nullptr},
    {"int borneSup(float x,float y,float z)", borneSup, nullptr, nullptr},
    {"int positionFBX(float x,float y,float z)", positionFBX, nullptr, nullptr},
    {"int radiusFBX(float r)", radiusFBX, nullptr, nullptr},
    {"int generatingFBX()", generatingFBX, nullptr, nullptr},
};

}  // namespace

const NativeFamily proceduralPrimitiveNativeFamily = {
    "natives/procedural_primitives.cpp", kProceduralPrimitiveBodies,
    (int)(sizeof(kProceduralPrimitiveBodies) / sizeof(kProceduralPrimitiveBodies[0]))};
