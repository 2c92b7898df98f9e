// Object creation natives: new empty world and added objects (the template
// banks are in generation_commands.cpp), the placements the package stored per added object, the
// moves of objects between the current scene and the main scene (upload,
// replace, download), the drop of the objects added since the package was
// loaded, the scene backup and its restore, the copies of added objects,
// and the fixed geometry handed to the physics environments.
//
// Every object these natives place in a table is a new object or a deep
// copy: no two slots share geometry. A slot they empty or replace that holds
// an object borrowed from another scene only lets go of it
// (scene/borrowed_objects.h): the other scene keeps its object. The uploads and replaces write into the
// main scene while they read the current scene (usually a secondary scene).
// Every object number is checked against its table; a full table (8,192
// objects) refuses with -1.
#include <cstdint>
#include <cstring>

#include "base/marker_values.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "natives/locked_buffer.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "package/object_decode.h"
#include "render/device/render_device.h"
#include "scene/borrowed_objects.h"
#include "scene/object_names.h"
#include "scene/scene_animation.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_light_swap.h"
#include "scene/scene_recalculation.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/selected_object.h"
#include "scene_physics/env_slots.h"

using namespace objectnatives;

namespace {

// The largest new object a script may ask for (a request past it would ask
// for gigabytes): 1,048,576 vertices and as many faces.
constexpr int kNewObjectMaxVertices = 1 << 20;
constexpr int kNewObjectMaxFaces = 1 << 20;

// The scene backup: the counts and deep copies of every world and added
// object, and the count of the device's light records that
// sceneDataLightBackup holds, at the last backupSceneData.
struct SceneBackup {
    bool valid = false;
    int worldCount = 0;
    int addedCount = 0;
    MeshObject** world = nullptr;
    MeshObject** added = nullptr;
    int lightCount = 0;  // of sceneDataLightBackup
};
SceneBackup sceneBackup;

// Frees an object that leaves a table: the lock is cleared when it locks
// the object's buffer (the selection is cleared by the object free hook of
// deleteMeshObject).
void releaseObject(MeshObject* o)
{
    if (o == nullptr) return;
    forgetLockedBuffer(o->drawVertexBuffer);
    forgetLockedBuffer(o->shadowVertexBuffer);
    deleteMeshObject(o);
}

// An added slot leaves the scene (its embedded prop body goes with the
// object); the prop table forgets it. An object the scene borrowed from
// another scene stays that scene's: the slot only lets go of it.
void releaseAddedSlot(SceneContext* s, int i)
{
    if (!forgetBorrowedAdded(s, i)) {
        forgetLockedBuffer(s->addedVertexBuffers[i]);
        releaseObject(s->addedObjects[i]);
    }
    s->addedObjects[i] = nullptr;
    s->addedPropNumber[i] = kNotSet;  // no prop made from it
}

void releaseWorldSlot(SceneContext* s, int i)
{
    if (!forgetBorrowedWorld(s, i)) {
        forgetLockedBuffer(s->worldVertexBuffers[i]);
        releaseObject(s->worldObjects[i]);
    }
    s->worldObjects[i] = nullptr;
}

// Puts the object into the next slot of the table (its group 0); -1 (the
// object freed) when the table is full.
int appendTo(MeshObject** table, int32_t* count, int capacity, int32_t* groups, MeshObject* o)
{
    if (*count < 0 || *count >= capacity) {
        deleteMeshObject(o);
        return -1;
    }
    const int n = *count;
    table[n] = o;
    groups[n] = 0;
    *count = n + 1;
    return n;
}

int appendAdded(SceneContext* s, MeshObject* o)
{
    return appendTo(s->addedObjects, &s->addedCount, kSceneAddedObjects, addedObjectGroups, o);
}
int appendWorld(SceneContext* s, MeshObject* o)
{
    return appendTo(s->worldObjects, &s->worldCount, kSceneWorldObjects, worldObjectGroups, o);
}

bool tableFull(int count, int capacity) { return count < 0 || count >= capacity; }

// ---- new objects ----

MeshObject* newEmptyObject(int nv, int nf)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, nv, nf);
    o->modified = 1;
    return o;
}

bool validSizes(int nv, int nf) { return nv >= 0 && nf >= 0 && nv < kNewObjectMaxVertices && nf < kNewObjectMaxFaces; }

int32_t newObject(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    if (s == nullptr || !validSizes(p[0].intValue, p[1].intValue) || tableFull(s->addedCount, kSceneAddedObjects))
        return -1;
    return appendAdded(s, newEmptyObject(p[0].intValue, p[1].intValue));
}

int32_t newObjectWorld(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    if (s == nullptr || !validSizes(p[0].intValue, p[1].intValue) || tableFull(s->worldCount, kSceneWorldObjects))
        return -1;
    return appendWorld(s, newEmptyObject(p[0].intValue, p[1].intValue));
}

// The slot's object is released (it would otherwise be lost) and replaced;
// a borrowed one is only let go of (the new object is the scene's own).
int32_t modifyObject(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int wo = p[0].intValue;
    if (s == nullptr || wo < 0 || wo >= addedCountOf() || !validSizes(p[1].intValue, p[2].intValue)) return -1;
    MeshObject* old = s->addedObjects[wo];
    const bool borrowed = forgetBorrowedAdded(s, wo);
    s->addedObjects[wo] = newEmptyObject(p[1].intValue, p[2].intValue);
    if (!borrowed) releaseObject(old);
    return wo;
}

// ---- stored placements ----

// Placement k (0..3) the package stored for the added object; zeros when it
// stored none.
int storedPlacement(ScriptVariable* p, int k, int field)
{
    const int n = p[0].intValue;
    if (addedObjectAt(n) == nullptr) return -1;
    float* v = cellFloats(p, 1, 3);
    if (v == nullptr) return -1;
    const auto* rec = static_cast<const AddedPartRecord*>(currentScene->addedPartKeys[n][k]);
    Vector3 out = {0.0f, 0.0f, 0.0f};
    if (rec != nullptr) out = field == 0 ? rec->position : field == 1 ? rec->rotation : rec->scaling;
    storeVector(v, out);
    return 0;
}

int32_t getPositionAdded1(ScriptVariable* p) { return storedPlacement(p, 0, 0); }
int32_t getPositionAdded2(ScriptVariable* p) { return storedPlacement(p, 1, 0); }
int32_t getPositionAdded3(ScriptVariable* p) { return storedPlacement(p, 2, 0); }
int32_t getPositionAdded4(ScriptVariable* p) { return storedPlacement(p, 3, 0); }
int32_t getRotationAdded1(ScriptVariable* p) { return storedPlacement(p, 0, 1); }
int32_t getRotationAdded2(ScriptVariable* p) { return storedPlacement(p, 1, 1); }
int32_t getRotationAdded3(ScriptVariable* p) { return storedPlacement(p, 2, 1); }
int32_t getRotationAdded4(ScriptVariable* p) { return storedPlacement(p, 3, 1); }
int32_t getScalingAdded1(ScriptVariable* p) { return storedPlacement(p, 0, 2); }
int32_t getScalingAdded2(ScriptVariable* p) { return storedPlacement(p, 1, 2); }
int32_t getScalingAdded3(ScriptVariable* p) { return storedPlacement(p, 2, 2); }
int32_t getScalingAdded4(ScriptVariable* p) { return storedPlacement(p, 3, 2); }

// ---- uploads into the main scene ----

// The copy an upload places: kind 0, the status given, modified; with the
// key-name text copied when the source has one.
MeshObject* uploadCopy(const MeshObject* source, int status, bool withText)
{
    MeshObject* o = MeshObject_duplicate(source);
    if (withText && getKeyNamesLength(source) > 0) copyObjectText(o, source);
    o->kind = 0;
    o->drawFlags = status;
    o->modified = 1;
    return o;
}

int upload(ScriptVariable* p, bool toAdded, bool placed)
{
    MeshObject* source = addedObjectAt(p[0].intValue);
    if (source == nullptr) return -1;
    Vector3 pos{}, rot{};
    if (placed && (!readVector(p, 1, &pos) || !readVector(p, 2, &rot))) return -1;
    SceneContext* m = &mainScene;
    if (toAdded ? tableFull(m->addedCount, kSceneAddedObjects) : tableFull(m->worldCount, kSceneWorldObjects))
        return -1;
    MeshObject* o = uploadCopy(source, toAdded ? 2 : 0, toAdded || placed);
    if (placed) {
        o->position = pos;
        o->rotation = rot;
    }
    const int n = toAdded ? appendAdded(m, o) : appendWorld(m, o);
    if (placed && n >= 0 && m->keyframeStore != nullptr) {
        if (toAdded) {
            m->keyframeStore->addedBasePosition[n] = pos;
            m->keyframeStore->addedBaseRotation[n] = rot;
        } else {
            m->keyframeStore->worldBasePosition[n] = pos;
            m->keyframeStore->worldBaseRotation[n] = rot;
        }
    }
    return n;
}

int32_t uploadAddedToScene(ScriptVariable* p) { return upload(p, false, false); }
int32_t uploadAddedToSceneAdditionnals(ScriptVariable* p) { return upload(p, true, false); }
int32_t uploadAddedToScenePlaced(ScriptVariable* p) { return upload(p, false, true); }
int32_t uploadAddedToSceneAdditionnalsPlaced(ScriptVariable* p) { return upload(p, true, true); }

// The destination is tested before any copy is made.
int replaceInMain(ScriptVariable* p, bool toAdded)
{
    MeshObject* source = addedObjectAt(p[0].intValue);
    const int dest = p[1].intValue;
    SceneContext* m = &mainScene;
    const int count =
        toAdded ? std::min(m->addedCount, kSceneAddedObjects) : std::min(m->worldCount, kSceneWorldObjects);
    if (source == nullptr || dest < 0 || dest >= count) return 0;
    MeshObject* o = uploadCopy(source, toAdded ? 2 : 0, false);
    if (toAdded) {
        releaseObject(m->addedObjects[dest]);
        m->addedObjects[dest] = o;
    } else {
        releaseObject(m->worldObjects[dest]);
        m->worldObjects[dest] = o;
    }
    return 1;
}

int32_t replaceAddedToScene(ScriptVariable* p) { return replaceInMain(p, false); }
int32_t replaceAddedToSceneAdditionnals(ScriptVariable* p) { return replaceInMain(p, true); }

// ---- downloads from the main scene ----

int download(ScriptVariable* p, bool fromAdded, bool toAdded)
{
    SceneContext* m = &mainScene;
    SceneContext* s = currentScene;
    const int wo = p[0].intValue;
    const int count =
        fromAdded ? std::min(m->addedCount, kSceneAddedObjects) : std::min(m->worldCount, kSceneWorldObjects);
    if (s == nullptr || wo < 0 || wo >= count) return -1;
    MeshObject* source = fromAdded ? m->addedObjects[wo] : m->worldObjects[wo];
    if (source == nullptr) return -1;
    if (toAdded ? tableFull(s->addedCount, kSceneAddedObjects) : tableFull(s->worldCount, kSceneWorldObjects))
        return -1;
    MeshObject* o = MeshObject_duplicate(source);
    o->modified = 1;
    return toAdded ? appendAdded(s, o) : appendWorld(s, o);
}

int32_t downloadAddedToScene(ScriptVariable* p) { return download(p, true, false); }
int32_t downloadAddedToSceneAdditionnals(ScriptVariable* p) { return download(p, true, true); }
int32_t downloadWorldToScene(ScriptVariable* p) { return download(p, false, false); }
int32_t downloadWorldToSceneAdditionnals(ScriptVariable* p) { return download(p, false, true); }

// ---- copies of added objects ----

// Recalculation off the main scene runs with the scene's own lights loaded.
void recalculateAddedFrom(SceneContext* s, int k)
{
    const bool foreign = s != &mainScene;
    if (foreign) applySceneLights(s);
    recalculateAddedObjects(s, k);
    if (foreign) restoreDeviceLights();
}

int32_t duplicateAdded(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    MeshObject* source = addedObjectAt(p[0].intValue);
    if (source == nullptr || tableFull(s->addedCount, kSceneAddedObjects)) return -1;
    const int k = s->addedCount;
    s->addedObjects[k] = MeshObject_duplicate(source);
    addedObjectGroups[k] = 0;
    s->addedVisible[k] = 1;
    s->addedAnimated[k] = 0;
    s->package.addedTags[k] = uint8_t(p[1].intValue & 0xFF);  // the prop tag its body takes its shape from
    if (s->superRendu != 0) buildAddedVertexBuffers(s, k, 0);
    s->addedCount = k + 1;
    recalculateAddedFrom(s, k);
    return k;
}

// ---- restoreBaseAdded ----

int32_t restoreBaseAdded(ScriptVariable*)
{
    SceneContext* s = currentScene;
    if (s == nullptr) return 0;
    const int base = std::max(0, std::min(s->baseAddedCount, kSceneAddedObjects));
    const int count = addedCountOf();
    if (count <= base) return 0;
    for (int i = base; i < count; i++) {
        if (s->superRendu != 0 && !s->addedBorrowed[i]) freeAddedVertexBuffers(s, i);
        releaseAddedSlot(s, i);
    }
    s->addedCount = base;
    return 0;
}

// ---- the scene backup ----

void dropBackup()
{
    if (sceneBackup.valid) {
        for (int i = 0; i < sceneBackup.worldCount; i++) deleteMeshObject(sceneBackup.world[i]);
        for (int i = 0; i < sceneBackup.addedCount; i++) deleteMeshObject(sceneBackup.added[i]);
    }
    delete[] sceneBackup.world;
    delete[] sceneBackup.added;
    sceneBackup = SceneBackup{};
}

MeshObject* duplicateOrNull(const MeshObject* o) { return o ? MeshObject_duplicate(o) : nullptr; }

int32_t backupSceneData(ScriptVariable*)
{
    SceneContext* s = currentScene;
    if (s == nullptr) return 0;
    dropBackup();
    sceneBackup.worldCount = worldCountOf();
    sceneBackup.addedCount = addedCountOf();
    sceneBackup.world = new MeshObject*[std::max(1, sceneBackup.worldCount)]();
    sceneBackup.added = new MeshObject*[std::max(1, sceneBackup.addedCount)]();
    for (int i = 0; i < sceneBackup.worldCount; i++) sceneBackup.world[i] = duplicateOrNull(s->worldObjects[i]);
    for (int i = 0; i < sceneBackup.addedCount; i++) sceneBackup.added[i] = duplicateOrNull(s->addedObjects[i]);
    sceneBackup.lightCount = std::max(0, std::min(renderDevice.lightCount, kDeviceLightCount));
    std::memcpy(sceneDataLightBackup, renderDevice.lights, sizeof(LightRecord) * sceneBackup.lightCount);
    sceneBackup.valid = true;
    return 0;
}

int32_t restoreSceneData(ScriptVariable*)
{
    SceneContext* s = currentScene;
    if (s == nullptr) return 0;
    const int worlds = worldCountOf();
    const int addeds = addedCountOf();
    for (int i = 0; i < worlds; i++) releaseWorldSlot(s, i);
    for (int i = 0; i < addeds; i++) releaseAddedSlot(s, i);
    s->worldCount = sceneBackup.worldCount;
    s->addedCount = sceneBackup.addedCount;
    renderDevice.lightCount = sceneBackup.lightCount;
    for (int i = 0; i < sceneBackup.worldCount; i++) s->worldObjects[i] = duplicateOrNull(sceneBackup.world[i]);
    for (int i = 0; i < sceneBackup.addedCount; i++) s->addedObjects[i] = duplicateOrNull(sceneBackup.added[i]);
    if (sceneBackup.lightCount > 0)
        std::memcpy(renderDevice.lights, sceneDataLightBackup, sizeof(LightRecord) * sceneBackup.lightCount);
    return 0;
}

int32_t cleanSceneData(ScriptVariable*)
{
    dropBackup();
    return 0;
}

// ---- fixed geometry ----

void appendFixed(MeshObject* copy)
{
    computeObjectWorldVertices(copy);
    MeshBuilder_appendWorld(&fixedObjectsBuilder, copy);
    deleteMeshObject(copy);
}

int32_t addFixedObject(ScriptVariable* p)
{
    MeshObject* o = worldObjectAt(p[0].intValue);
    if (o == nullptr || !hasArrays(o)) return -1;
    appendFixed(o->drawFlags != 0 ? duplicateInvertedObject(o) : MeshObject_duplicate(o));
    return 0;
}

int32_t addFixedObjectAdded(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    if (o == nullptr || !hasArrays(o)) return -1;
    appendFixed(MeshObject_duplicate(o));
    return 0;
}

// An impostor adds its source's geometry placed where the impostor stands.
int32_t addFixedObjectAddedImpostors(ScriptVariable* p)
{
    const int n = p[0].intValue;
    MeshObject* o = addedObjectAt(n);
    if (o == nullptr) return -1;
    // An impostor has its record and names its source.
    const int src = currentScene->impostorBodies[n] != nullptr ? currentScene->addedImpostorIndex[n] : -1;
    MeshObject* source = src != n ? addedObjectAt(src) : nullptr;
    if (source == nullptr) source = o;
    if (!hasArrays(source)) return -1;
    MeshObject* copy = MeshObject_duplicate(source);
    copy->position = o->position;
    copy->rotation = o->rotation;
    copy->options = o->options;
    copy->worldMatrix = o->worldMatrix;
    appendFixed(copy);
    return 0;
}

int32_t resetFixedObjects(ScriptVariable*)
{
    MeshBuilder_reset(&fixedObjectsBuilder);
    return 0;
}

// The collision copies of world objects live with the physics environments'
// world meshes, which free them with their environment: nothing else holds one.
int32_t deleteDuplicates(ScriptVariable*) { return 0; }

const NativeBody kObjectCreationBodies[] = {
    {"int newObject(int nv,int nf)", newObject, nullptr, nullptr},
    {"int newObjectAdded(int nv,int nf)", newObject, nullptr, nullptr},
    {"int newObjectWorld(int nv,int nf)", newObjectWorld, nullptr, nullptr},
    {"int modifyObject(int wo,int nv,int nf)", modifyObject, nullptr, nullptr},
    {"int getPositionAdded1(int nobj,vector v)", getPositionAdded1, nullptr, nullptr},
    {"int getPositionAdded2(int nobj,vector v)", getPositionAdded2, nullptr, nullptr},
    {"int getPositionAdded3(int nobj,vector v)", getPositionAdded3, nullptr, nullptr},
    {"int getPositionAdded4(int nobj,vector v)", getPositionAdded4, nullptr, nullptr},
    {"int getRotationAdded1(int nobj,vector v)", getRotationAdded1, nullptr, nullptr},
    {"int getRotationAdded2(int nobj,vector v)", getRotationAdded2, nullptr, nullptr},
    {"int getRotationAdded3(int nobj,vector v)", getRotationAdded3, nullptr, nullptr},
    {"int getRotationAdded4(int nobj,vector v)", getRotationAdded4, nullptr, nullptr},
    {"int getScalingAdded1(int nobj,vector v)", getScalingAdded1, nullptr, nullptr},
    {"int getScalingAdded2(int nobj,vector v)", getScalingAdded2, nullptr, nullptr},
    {"int getScalingAdded3(int nobj,vector v)", getScalingAdded3, nullptr, nullptr},
    {"int getScalingAdded4(int nobj,vector v)", getScalingAdded4, nullptr, nullptr},
    {"int uploadAddedToScene(int wo)", uploadAddedToScene, nullptr, nullptr},
    {"int uploadAddedToSceneAdditionnals(int wo)", uploadAddedToSceneAdditionnals, nullptr, nullptr},
    {"int uploadAddedToScenePlaced(int wo,vector p,vector r)", uploadAddedToScenePlaced, nullptr, nullptr},
    {"int uploadAddedToSceneAdditionnalsPlaced(int wo,vector p,vector r)", uploadAddedToSceneAdditionnalsPlaced,
     nullptr, nullptr},
    {"int replaceAddedToScene(int wo,int dest)", replaceAddedToScene, nullptr, nullptr},
    {"int replaceAddedToSceneAdditionnals(int wo,int dest)", replaceAddedToSceneAdditionnals, nullptr, nullptr},
    {"int restoreBaseAdded()", restoreBaseAdded, nullptr, nullptr},
    {"int backupSceneData()", backupSceneData, nullptr, nullptr},
    {"int restoreSceneData()", restoreSceneData, nullptr, nullptr},
    {"int cleanSceneData()", cleanSceneData, nullptr, nullptr},
    {"int downloadAddedToScene(int wo)", downloadAddedToScene, nullptr, nullptr},
    {"int downloadAddedToSceneAdditionnals(int wo)", downloadAddedToSceneAdditionnals, nullptr, nullptr},
    {"int downloadWorldToScene(int wo)", downloadWorldToScene, nullptr, nullptr},
    {"int downloadWorldToSceneAdditionnals(int wo)", downloadWorldToSceneAdditionnals, nullptr, nullptr},
    {"int duplicateAdded(int add,int prop)", duplicateAdded, nullptr, nullptr},
    {"int addFixedObject(int n)", addFixedObject, nullptr, nullptr},
    {"int addFixedObjectAdded(int n)", addFixedObjectAdded, nullptr, nullptr},
    {"int addFixedObjectAddedImpostors(int n)", addFixedObjectAddedImpostors, nullptr, nullptr},
    {"int resetFixedObjects()", resetFixedObjects, nullptr, nullptr},
    {"int deleteDuplicates()", deleteDuplicates, nullptr, nullptr},
};

}  // namespace

const NativeFamily objectCreationNativeFamily = {
    "natives/object_creation.cpp", kObjectCreationBodies,
    (int)(sizeof(kObjectCreationBodies) / sizeof(kObjectCreationBodies[0]))};
