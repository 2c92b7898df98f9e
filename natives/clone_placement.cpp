// Clone placement and animation: the source object of a clone slot, its
// position, rotation, scale and height, its animation keys (posing the
// shared bone tree of a world object at once), the scene's clone count and
// the 64 process-wide clone banks. Every clone number is checked against
// the 16,384 slots of the current scene and every bank number against the
// 64 banks; a bad number changes nothing and reads 0 (-1 for the source and
// tag reads).
#include <cmath>
#include <cstdlib>

#include "mesh/mesh_placement.h"
#include "natives/bone_access.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "scene/clone_banks.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"

namespace {

using bonenatives::cloneAt;
using objectnatives::readVector;
using objectnatives::writeVector;

// The source object of the clone: the world table for types 0 and 1, the
// added table for types 2 and 3; null for an empty or vanished source.
MeshObject* cloneSource(const CloneSlot* c)
{
    if (!c || c->object < 0) return nullptr;
    return c->sourceKind >= 2 ? objectnatives::addedObjectAt(c->object) : objectnatives::worldObjectAt(c->object);
}

// A stored radius of zero or more is used as it stands. A negative one is worked out by
// getObjectRadius at each call, as the result is not written back to the object.
float objectRadius(const MeshObject* o) { return o->radius >= 0.0f ? o->radius : getObjectRadius(o); }

// ---- source ----

int32_t assignSource(ScriptVariable* p, uint8_t kind)
{
    // The source is looked up in the table that kind selects before the slot is touched, so a bad
    // clone or object number leaves the clone as it was.
    SceneContext* s = currentScene;
    const int n = p[0].intValue, object = p[1].intValue;
    MeshObject* source = kind >= 2 ? objectnatives::addedObjectAt(object) : objectnatives::worldObjectAt(object);
    if (!s || !sceneClone(s, n) || !source) return 0;
    // The reset has to precede the writes below, which it would otherwise undo. For the same
    // reason a script sets the source first and the placement and keys afterwards.
    resetCloneSlot(s, n);
    CloneSlot* c = sceneClone(s, n);
    c->object = int16_t(object);
    c->sourceKind = kind;
    c->inUse = 1;
    c->sourceSet = 1;
    c->visible = 1;
    // The starting height is the source's radius, the same value setCloneHeight gives for a
    // negative height.
    c->height = objectRadius(source);
    // The count only grows here, to one past the clone's number: with a count of 4, assigning
    // clone 9 makes it 10, so clones 4 to 8 are counted too; assigning clone 2 after that leaves
    // 10.
    if (s->NBClones < n + 1) s->NBClones = n + 1;
    return 0;
}
// The kind stored here steers the code below: 0 and 1 index the world table, 2 and 3 the added
// table. Only kind 0 has its bone tree posed at once (posedTree), and only kind 2 is lowered by
// placeOnGround.
int32_t setCloneWO(ScriptVariable* p) { return assignSource(p, 0); }
int32_t setCloneWOAsMorph(ScriptVariable* p) { return assignSource(p, 1); }
int32_t setCloneWOAsAdditionnal(ScriptVariable* p) { return assignSource(p, 2); }
int32_t setCloneWOAddedAsMorph(ScriptVariable* p) { return assignSource(p, 3); }

int32_t getCloneWO(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c ? c->object : -1;
}
int32_t getCloneType(ScriptVariable* p)
{
    // A bad clone number reads 0, which is also the type setCloneWO stores; getCloneWO tells the
    // two apart, as it gives -1 for a bad number.
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c ? int8_t(c->sourceKind) : 0;
}

// ---- placement ----

int32_t placeAt(int n, Vector3 v)
{
    // Only the position changes; rotation, scale and height stay as they were.
    if (CloneSlot* c = cloneAt(n)) c->position = v;
    return 0;
}
int32_t setClonePosition(ScriptVariable* p)
{
    return placeAt(p[0].intValue, {p[1].floatValue, p[2].floatValue, p[3].floatValue});
}
int32_t setClonePositionV(ScriptVariable* p)
{
    Vector3 v;
    return readVector(p, 1, &v) ? placeAt(p[0].intValue, v) : 0;
}

// An added source stands on the ground with its local box: its maximum y
// is taken off; any other source is placed at the given y.
int32_t placeOnGround(int n, Vector3 v)
{
    CloneSlot* c = cloneAt(n);
    if (!c) return 0;
    // With y = 10 and a box maximum of 3 the clone is placed at y = 7. The clone's scale does not
    // enter into it: at scale 2 the result is still 7. A source that has vanished leaves y as
    // given.
    if (c->sourceKind == 2)
        if (const MeshObject* o = cloneSource(c)) v.y -= o->boundsMax.y;
    c->position = v;
    return 0;
}
int32_t setClonePositionGround(ScriptVariable* p)
{
    return placeOnGround(p[0].intValue, {p[1].floatValue, p[2].floatValue, p[3].floatValue});
}
int32_t setClonePositionGroundV(ScriptVariable* p)
{
    Vector3 v;
    return readVector(p, 1, &v) ? placeOnGround(p[0].intValue, v) : 0;
}

// Places the clone and turns it about y only: the x and z angles are set to zero, whatever they
// were, and the scale is kept.
int32_t setClonePositionBOT(ScriptVariable* p)
{
    CloneSlot* c = cloneAt(p[0].intValue);
    Vector3 v;
    // Both checks come before the first write, so an unreadable vector leaves position and
    // rotation alike unchanged.
    if (!c || !readVector(p, 1, &v)) return 0;
    c->position = v;
    c->rotation = {0.0f, p[2].floatValue, 0.0f};
    return 0;
}
// As setClonePositionBOT, with one factor replacing the scale on all three axes.
int32_t setClonePositionBOTScale(ScriptVariable* p)
{
    CloneSlot* c = cloneAt(p[0].intValue);
    Vector3 v;
    if (!c || !readVector(p, 1, &v)) return 0;
    const float s = p[3].floatValue;
    c->position = v;
    c->rotation = {0.0f, p[2].floatValue, 0.0f};
    c->scale = {s, s, s};
    return 0;
}

int32_t setCloneRotation(ScriptVariable* p)
{
    if (CloneSlot* c = cloneAt(p[0].intValue)) c->rotation = {p[1].floatValue, p[2].floatValue, p[3].floatValue};
    return 0;
}
int32_t setCloneRotationV(ScriptVariable* p)
{
    CloneSlot* c = cloneAt(p[0].intValue);
    Vector3 v;
    if (c && readVector(p, 1, &v)) c->rotation = v;
    return 0;
}
int32_t setCloneScale(ScriptVariable* p)
{
    if (CloneSlot* c = cloneAt(p[0].intValue)) c->scale = {p[1].floatValue, p[2].floatValue, p[3].floatValue};
    return 0;
}
int32_t setCloneScaleS(ScriptVariable* p)
{
    const float s = p[1].floatValue;
    if (CloneSlot* c = cloneAt(p[0].intValue)) c->scale = {s, s, s};
    return 0;
}

// A negative height (or not a number) takes the source's radius; a clone
// whose source is gone keeps its height.
int32_t setCloneHeight(ScriptVariable* p)
{
    CloneSlot* c = cloneAt(p[0].intValue);
    if (!c) return 0;
    const float h = p[1].floatValue;
    if (h >= 0.0f) c->height = h;
    else if (const MeshObject* o = cloneSource(c)) c->height = objectRadius(o);
    return 0;
}

// ---- reads ----

int32_t readField(ScriptVariable* p, Vector3 CloneSlot::*field)
{
    // The pointer to member picks which of the slot's three vectors is copied into the script's
    // vector p[1]. For a bad clone number that vector is left as it is, and the return value is 0
    // in either case.
    if (const CloneSlot* c = cloneAt(p[0].intValue)) writeVector(p, 1, c->*field);
    return 0;
}
int32_t getClonePosition(ScriptVariable* p) { return readField(p, &CloneSlot::position); }
int32_t getCloneRotation(ScriptVariable* p) { return readField(p, &CloneSlot::rotation); }
int32_t getCloneScale(ScriptVariable* p) { return readField(p, &CloneSlot::scale); }

// v := the clone's position; the distance to cam in three dimensions, or
// in the x-z plane.
float positionDistance(ScriptVariable* p, bool withY)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    Vector3 cam;
    // A bad clone or an unreadable cam gives 0 and leaves v unwritten. Since cam is copied before
    // v is written, the distance is still right if a script passes one vector as both.
    if (!c || !readVector(p, 2, &cam)) return 0.0f;
    writeVector(p, 1, c->position);
    // For differences of 3, 12 and 4 in x, y and z the full distance is 13; without y it is 5.
    const float dx = c->position.x - cam.x, dy = withY ? c->position.y - cam.y : 0.0f, dz = c->position.z - cam.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
float getClonePositionFullDistance(ScriptVariable* p) { return positionDistance(p, true); }
float getClonePositionDistance(ScriptVariable* p) { return positionDistance(p, false); }

float getCloneRadius(ScriptVariable* p)
{
    // cloneSource accepts the null that a bad clone number gives. The radius is the source
    // object's own, without the clone's scale.
    const MeshObject* o = cloneSource(cloneAt(p[0].intValue));
    return o ? objectRadius(o) : 0.0f;
}

// ---- count ----

int32_t getNumClones(ScriptVariable*) { return currentScene ? currentScene->NBClones : 0; }

// A count outside 0 .. 16,384 is refused.
int32_t setNBClones(ScriptVariable* p)
{
    // Only the count changes. Slots above a lowered count keep their contents and are counted
    // again once it is raised; a later assignSource can raise it as well.
    const int nb = p[0].intValue;
    if (currentScene && nb >= 0 && nb <= kSceneClones) currentScene->NBClones = nb;
    return 0;
}

int32_t resetClones(ScriptVariable*)
{
    resetAllCloneSlots(currentScene);
    return 0;
}

// ---- animation ----

float clampUnit(float t) { return t >= 0.0f ? (t <= 1.0f ? t : 1.0f) : 0.0f; }  // not a number: 0

// The tree a type-0 clone poses at once; null for the other types.
BoneTree* posedTree(const CloneSlot* c) { return c->sourceKind == 0 ? bonenatives::cloneTree(c) : nullptr; }

// Stores a single key pair. Keys are cut to 16 bits, so they must lie within -32,768 to 32,767:
// 70,000 would be stored as 4,464. Clearing twoPairs ends the mode set by setCloneAnimTwo, whose
// second keys, t1 and t2 stay in the slot.
CloneSlot* storeKeys(ScriptVariable* p)
{
    CloneSlot* c = cloneAt(p[0].intValue);
    if (!c) return nullptr;
    c->key1 = int16_t(p[1].intValue);
    c->key2 = int16_t(p[2].intValue);
    c->t = clampUnit(p[3].floatValue);
    c->twoPairs = 0;
    return c;
}
int32_t setCloneAnim(ScriptVariable* p)
{
    // The keys are kept in the slot whatever the type. A type-0 clone also poses its tree now, and
    // as clones of one world object share that tree, the latest call decides the pose found in it.
    if (CloneSlot* c = storeKeys(p))
        if (BoneTree* tree = posedTree(c)) bonenatives::poseByClone(tree, c);
    return 0;
}
int32_t setCloneAnimPlus(ScriptVariable* p)
{
    // For a clone with no tree to pose, the keys are stored but the node number and angles are
    // dropped.
    CloneSlot* c = storeKeys(p);
    BoneTree* tree = c ? posedTree(c) : nullptr;
    if (!tree) return 0;
    // The pose goes in first because the extra angles are added on top of it. They are written to
    // the shared tree alone and not to the clone's slot, so they cannot be recovered from the
    // stored keys.
    bonenatives::poseByClone(tree, c);
    Vector3 eul;
    // A bad node number or an unreadable vector leaves the plain pose in place.
    BoneNode* node = bonenatives::treeNode(tree, p[4].intValue);
    if (node && readVector(p, 5, &eul)) node->eulers = objectnatives::vecAdd(node->eulers, eul);
    return 0;
}
int32_t setCloneAnimTwo(ScriptVariable* p)
{
    // storeKeys does not fit here: p[3] goes to t1, and t comes from p[7]. Each of the three
    // factors is held within 0 to 1.
    CloneSlot* c = cloneAt(p[0].intValue);
    if (!c) return 0;
    c->key1 = int16_t(p[1].intValue);
    c->key2 = int16_t(p[2].intValue);
    c->t1 = clampUnit(p[3].floatValue);
    c->secondKey1 = int16_t(p[4].intValue);
    c->secondKey2 = int16_t(p[5].intValue);
    c->t2 = clampUnit(p[6].floatValue);
    c->t = clampUnit(p[7].floatValue);
    // The flag and all the keys must be in the slot before the posing below, which works from the
    // slot.
    c->twoPairs = 1;
    if (BoneTree* tree = posedTree(c)) bonenatives::poseByClone(tree, c);
    return 0;
}

// This read and getCloneKey2 give the first pair only, also when two pairs are set.
int32_t getCloneKey1(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c ? c->key1 : 0;
}
int32_t getCloneKey2(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c ? c->key2 : 0;
}
// After setCloneAnimTwo this is its last argument, t, and not t1 or t2.
float getCloneInterpolate(ScriptVariable* p)
{
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c ? c->t : 0.0f;
}

// ---- standing-in world object ----

int32_t getCloneTag(ScriptVariable* p)
{
    // This is the stored number. The position setters above do not update it, so it can lag behind
    // a move.
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c ? c->insider : -1;
}
int32_t getCloneTagCalc(ScriptVariable* p)
{
    // Looks the object up from the clone's present position and leaves the stored number alone, so
    // getCloneTag may still answer differently afterwards.
    const CloneSlot* c = cloneAt(p[0].intValue);
    return c ? findWOInsider(currentScene, c->position) : -1;
}

// ---- banks ----

void emptyBank(CloneBank& bank)
{
    // Deleting a null array does nothing, so a bank that is already empty can be emptied again.
    delete[] bank.slots;
    bank.slots = nullptr;
    bank.count = 0;
}

// The bank owns its copy: the physics body and the pivot buffers stay with
// the slots (which release them), so the copy refers to neither.
int32_t bankClonesSet(ScriptVariable* p)
{
    const int b = p[0].intValue;
    const SceneContext* s = currentScene;
    if (!s || b < 0 || b >= kCloneBanks) return 0;
    CloneBank& bank = cloneBanks[b];
    emptyBank(bank);
    // The scene's count is held within the table: -3 gives 0 and 20,000 gives 16,384. With 0 the
    // bank stays empty, its former contents being already released.
    const int count = std::min(std::max(s->NBClones, 0), kSceneClones);
    if (count > 0) bank.slots = new CloneSlot[count];
    for (int n = 0; n < count; n++) {
        CloneSlot& copy = bank.slots[n];
        copy = s->clones[n];
        copy.body = nullptr;
        copy.pivots = nullptr;
        copy.pivotMatrices = nullptr;
        // The count goes to zero with its pointer, so the copy does not announce matrices it
        // lacks.
        copy.pivotMatrixCount = 0;
    }
    bank.count = count;
    return 0;
}

// Each restored slot first releases what it owned, so nothing leaks and no
// reference outlives its buffer.
int32_t bankClonesGet(ScriptVariable* p)
{
    const int b = p[0].intValue;
    SceneContext* s = currentScene;
    if (!s || b < 0 || b >= kCloneBanks) return 0;
    const CloneBank& bank = cloneBanks[b];
    // An empty bank gives 0, which sets the scene's clone count to 0. Slots from count upwards are
    // not touched and keep what they own.
    const int count = bank.slots ? std::min(bank.count, kSceneClones) : 0;
    s->NBClones = count;
    for (int n = 0; n < count; n++) {
        CloneSlot& slot = s->clones[n];
        // The releases must come before the assignment, which overwrites the three pointers. Each
        // buffer needs its own kind of release: free for pivots, delete[] for pivotMatrices.
        deleteScenePropBody(slot.body);
        std::free(slot.pivots);
        delete[] slot.pivotMatrices;
        // The slot receives null body and pivot pointers, as bankClonesSet cleared them. The bank
        // keeps its copy and can be restored again.
        slot = bank.slots[n];
    }
    return 0;
}

// Needs no current scene, as the banks belong to the process; clones already restored from the
// bank are unaffected.
int32_t bankClonesFree(ScriptVariable* p)
{
    const int b = p[0].intValue;
    if (b < 0 || b >= kCloneBanks) return 0;
    emptyBank(cloneBanks[b]);
    return 0;
}

// Each row ties a script signature to its function. Parameters reach the function as p[0], p[1]
// and so on in the order of the signature, so the two must be changed together. Functions
// returning int stand in the first pointer column, those returning float in the second.
const NativeBody kClonePlacementBodies[] = {
    {"int setCloneWO(int clone,int wo)", setCloneWO, nullptr, nullptr},
    {"int setCloneWOAsMorph(int clone,int wo)", setCloneWOAsMorph, nullptr, nullptr},
    {"int setCloneWOAsAdditionnal(int clone,int add)", setCloneWOAsAdditionnal, nullptr, nullptr},
    {"int setCloneWOAddedAsMorph(int clone,int add)", setCloneWOAddedAsMorph, nullptr, nullptr},
    {"int getCloneWO(int clone)", getCloneWO, nullptr, nullptr},
    {"int getCloneType(int clone)", getCloneType, nullptr, nullptr},
    {"int setClonePosition(int clone,float x,float y,float z)", setClonePosition, nullptr, nullptr},
    {"int setClonePositionV(int clone,vector pos)", setClonePositionV, nullptr, nullptr},
    {"int setClonePositionGround(int clone,float x,float y,float z)", setClonePositionGround, nullptr, nullptr},
    {"int setClonePositionGroundV(int clone,vector pos)", setClonePositionGroundV, nullptr, nullptr},
    {"int setClonePositionBOT(int clone,vector pos,float ang)", setClonePositionBOT, nullptr, nullptr},
    {"int setClonePositionBOTScale(int clone,vector pos,float ang,float scale)", setClonePositionBOTScale, nullptr,
     nullptr},
    {"int setCloneRotation(int clone,float x,float y,float z)", setCloneRotation, nullptr, nullptr},
    {"int setCloneRotationV(int clone,vector rot)", setCloneRotationV, nullptr, nullptr},
    {"int setCloneScale(int clone,float x,float y,float z)", setCloneScale, nullptr, nullptr},
    {"int setCloneScaleS(int clone,float s)", setCloneScaleS, nullptr, nullptr},
    {"int setCloneHeight(int clone,float h)", setCloneHeight, nullptr, nullptr},
    {"int getClonePosition(int clone,vector v)", getClonePosition, nullptr, nullptr},
    {"int getCloneRotation(int clone,vector v)", getCloneRotation, nullptr, nullptr},
    {"int getCloneScale(int clone,vector v)", getCloneScale, nullptr, nullptr},
    {"float getClonePositionFullDistance(int clone,vector v,vector cam)", nullptr, getClonePositionFullDistance,
     nullptr},
    {"float getClonePositionDistance(int clone,vector v,vector cam)", nullptr, getClonePositionDistance, nullptr},
    {"float getCloneRadius(int clone)", nullptr, getCloneRadius, nullptr},
    {"int getNumClones()", getNumClones, nullptr, nullptr},
    {"int setNBClones(int nb)", setNBClones, nullptr, nullptr},
    {"int resetClones()", resetClones, nullptr, nullptr},
    {"int setCloneAnim(int clone,int key1,int key2,float t)", setCloneAnim, nullptr, nullptr},
    {"int setCloneAnimPlus(int clone,int key1,int key2,float t,int node,vector eul)", setCloneAnimPlus, nullptr,
     nullptr},
    {"int setCloneAnimTwo(int clone,int key1,int key2,float t1,int sndkey1,int sndkey2,float t2,float t)",
     setCloneAnimTwo, nullptr, nullptr},
    {"int getCloneKey1(int clone)", getCloneKey1, nullptr, nullptr},
    {"int getCloneKey2(int clone)", getCloneKey2, nullptr, nullptr},
    {"float getCloneInterpolate(int clone)", nullptr, getCloneInterpolate, nullptr},
    {"int getCloneTag(int clone)", getCloneTag, nullptr, nullptr},
    {"int getCloneTagCalc(int clone)", getCloneTagCalc, nullptr, nullptr},
    {"int bankClonesSet(int bank)", bankClonesSet, nullptr, nullptr},
    {"int bankClonesGet(int bank)", bankClonesGet, nullptr, nullptr},
    {"int bankClonesFree(int bank)", bankClonesFree, nullptr, nullptr},
};

}  // namespace

// The row count is derived from the array, so a new row needs no change here.
const NativeFamily clonePlacementNativeFamily = {
    "natives/clone_placement.cpp", kClonePlacementBodies,
    (int)(sizeof(kClonePlacementBodies) / sizeof(kClonePlacementBodies[0]))};
