// Keyframe natives: the scene's keyframe animation written key by key (into
// the main scene's store, whatever scene is current: the key becomes a cut,
// so the step jumps to it), read back from the current scene's store, the
// animation of single objects switched on and off, an added object morphed
// between two vertex keys, the offsets added to every animated object, and
// the animation scripts of added objects.
//
// Key and object numbers are checked against the store's tables (keys 0 to
// its last key, objects 0 to 8,191): a bad one gives -1 and writes nothing.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/matrix4.h"
#include "engine/keyframe_animation.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"

using objectnatives::writeVector;

namespace {

constexpr uint8_t kMoveOnly = 111;  // anim flag: the step moves the added object but does not turn it

// Key `key` of a table the store holds for its keys; false outside them.
bool isStoreKey(const SceneAnimation* record, int key)
{
    return key >= 0 && key < record->tableKeys && key < kAnimationKeyFlags;
}

enum class Table { WorldPosition, WorldRotation, AddedPosition, AddedRotation };

// One vector of one object at one key of the main scene's store; the key
// becomes a cut.
int32_t writeKeyVector(ScriptVariable* p, Table table)
{
    SceneAnimation* record = &mainSceneAnimation;
    const int key = p[0].intValue, n = p[1].intValue;
    const bool world = table == Table::WorldPosition || table == Table::WorldRotation;
    if (!(world ? ensureWorldKeyTables(record, n) : ensureAddedKeyTables(record, n)) || !isStoreKey(record, key))
        return -1;
    Vector3* entries = table == Table::WorldPosition   ? record->worldKeyPosition[n]
                       : table == Table::WorldRotation ? record->worldKeyRotation[n]
                       : table == Table::AddedPosition ? record->addedKeyPosition[n]
                                                       : record->addedKeyRotation[n];
    if (!entries) return -1;
    entries[key] = {p[2].floatValue, p[3].floatValue, p[4].floatValue};
    record->keyFlags[key] = 1;
    return 0;
}

int32_t setAnimPositions(ScriptVariable* p) { return writeKeyVector(p, Table::WorldPosition); }
int32_t setAnimRotations(ScriptVariable* p) { return writeKeyVector(p, Table::WorldRotation); }
int32_t setAnimPositionsAdded(ScriptVariable* p) { return writeKeyVector(p, Table::AddedPosition); }
int32_t setAnimRotationsAdded(ScriptVariable* p) { return writeKeyVector(p, Table::AddedRotation); }

int32_t writeKeyNumber(ScriptVariable* p, bool bones)
{
    SceneAnimation* record = &mainSceneAnimation;
    const int key = p[0].intValue, n = p[1].intValue;
    if (!(bones ? ensureWorldKeyTables(record, n) : ensureAddedKeyTables(record, n)) || !isStoreKey(record, key))
        return -1;
    float* entries = bones ? record->worldKeyBones[n] : record->addedKeyMorph[n];
    if (!entries) return -1;
    entries[key] = float(p[2].intValue);
    record->keyFlags[key] = 1;
    return 0;
}

int32_t setAnimBonesKey(ScriptVariable* p) { return writeKeyNumber(p, true); }
int32_t setAnimMorphKey(ScriptVariable* p) { return writeKeyNumber(p, false); }

// The speed truncated to an int; a value no int holds is refused.
int32_t setAnimSpeed(ScriptVariable* p)
{
    const float speed = p[0].floatValue;
    if (!(std::fabs(speed) < 2147483520.0f)) return -1;
    mainSceneAnimation.speed = int32_t(speed);
    return 0;
}

// ---- reads of the current scene's store ----

// The current scene's store and a checked object number and key.
const SceneAnimation* readableStore(int n, int key)
{
    const SceneAnimation* record = currentScene ? currentScene->keyframeStore : nullptr;
    if (!record || n < 0 || n >= kAnimationObjects || key < 0 || key > record->nbFrames) return nullptr;
    return record;
}

int32_t readKeyVector(ScriptVariable* p, Table table)
{
    const int n = p[0].intValue, key = p[1].intValue;
    const SceneAnimation* r = readableStore(n, key);
    if (!r) return -1;
    const Vector3* entries = table == Table::WorldPosition   ? r->worldKeyPosition[n]
                             : table == Table::WorldRotation ? r->worldKeyRotation[n]
                             : table == Table::AddedPosition ? r->addedKeyPosition[n]
                                                             : r->addedKeyRotation[n];
    return writeVector(p, 2, animationVec3At(r, entries, key)) ? 0 : -1;
}

int32_t positionAnimWorldObject(ScriptVariable* p) { return readKeyVector(p, Table::WorldPosition); }
int32_t rotationAnimWorldObject(ScriptVariable* p) { return readKeyVector(p, Table::WorldRotation); }
int32_t positionAnimWorldObjectAdded(ScriptVariable* p) { return readKeyVector(p, Table::AddedPosition); }
int32_t rotationAnimWorldObjectAdded(ScriptVariable* p) { return readKeyVector(p, Table::AddedRotation); }

// The stored rotation at key followed by the stored orientation, as Euler
// degrees.
int32_t orientationAnimWorldObjectAdded(ScriptVariable* p)
{
    const int n = p[0].intValue, key = p[1].intValue;
    const SceneAnimation* r = readableStore(n, key);
    if (!r) return -1;
    const Vector3 rotation = animationVec3At(r, r->addedKeyRotation[n], key);
    Quaternion orientation = animationQuatAt(r, r->addedKeyOrientation[n], key);
    if (!r->addedKeyOrientation[n]) orientation = {1, 0, 0, 0};  // no table: no turn
    Matrix4 e, q, m;
    mat4Identity(&e);
    mat4MulEulersDegreesVec(&e, &rotation);
    mat4Identity(&q);
    mat4MulQuaternion(&q, &orientation);
    mat4Multiply(&m, &e, &q);
    float x, y, z;
    mat4ToEulersDegrees(&m, &x, &y, &z);
    return writeVector(p, 2, {x, y, z}) ? 0 : -1;
}

// From the object's current placement matrix; the key is not used.
int32_t matrixQuery(ScriptVariable* p, const MeshObject* o, bool position)
{
    if (!o) return -1;
    Vector3 v;
    if (position) {
        mat4GetTranslation(&o->worldMatrix, &v);
    } else {
        mat4ToEulersDegrees(&o->worldMatrix, &v.x, &v.y, &v.z);
    }
    return writeVector(p, 2, v) ? 0 : -1;
}

int32_t orientationMatrixAnimWorldObject(ScriptVariable* p)
{
    return matrixQuery(p, objectnatives::worldObjectAt(p[0].intValue), false);
}
int32_t orientationMatrixAnimWorldObjectAdded(ScriptVariable* p)
{
    return matrixQuery(p, objectnatives::addedObjectAt(p[0].intValue), false);
}
int32_t positionMatrixAnimWorldObject(ScriptVariable* p)
{
    return matrixQuery(p, objectnatives::worldObjectAt(p[0].intValue), true);
}
int32_t positionMatrixAnimWorldObjectAdded(ScriptVariable* p)
{
    return matrixQuery(p, objectnatives::addedObjectAt(p[0].intValue), true);
}

// ---- per-object switches ----

int32_t toggleAddedAnim(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!currentScene || n < 0 || n >= kSceneAddedObjects) return -1;
    currentScene->addedAnimated[n] = uint8_t(p[1].intValue);
    return 0;
}

int32_t toggleWorldAnim(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!currentScene || n < 0 || n >= kSceneWorldObjects) return -1;
    currentScene->worldAnimated[n] = uint8_t(p[1].intValue);
    return 0;
}

// Turning off the rotation of an animated added object keeps its moves;
// turning it back on is toggleAddedAnim's.
int32_t toggleAddedAnimRotation(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!currentScene || n < 0 || n >= kSceneAddedObjects) return -1;
    uint8_t& flag = currentScene->addedAnimated[n];
    if (flag != 0 && p[1].intValue == 0) flag = kMoveOnly;
    return 0;
}

int32_t setAddedMorph(ScriptVariable* p)
{
    const int n = p[0].intValue, k1 = p[1].intValue, k2 = p[2].intValue;
    MeshObject* o = objectnatives::addedObjectAt(n);
    if (!o || !objectnatives::isKeyOf(o, k1) || !objectnatives::isKeyOf(o, k2)) return -1;
    interpolateAddedMorph(currentScene, n, k1, k2, p[3].floatValue);
    return 0;
}

int32_t globalAnimationCoo(ScriptVariable* p)
{
    globalAnimationOffset = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

int32_t globalAnimationRot(ScriptVariable* p)
{
    globalAnimationRotation = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

// ---- animation scripts of added objects ----

// The object's property text replaced by a copy of str.
int32_t replaceAnimScript(ScriptVariable* p, SceneContext* scene)
{
    MeshObject* o = scene ? sceneAddedObject(scene, p[0].intValue) : nullptr;
    if (!o) return -1;
    const std::string text = nativeCellText(nativeRunningFunction(), &p[1]);
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return -1;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    std::free(o->text);
    o->text = copy;
    o->textSize = int32_t(text.size() + 1);
    return 0;
}

int32_t setAnimScript(ScriptVariable* p) { return replaceAnimScript(p, currentScene); }
int32_t setSceneAnimScript(ScriptVariable* p) { return replaceAnimScript(p, &mainScene); }

const NativeBody kKeyframeBodies[] = {
    {"int setAnimPositions(int key,int nobj,float x,float y,float z)", setAnimPositions, nullptr, nullptr},
    {"int setAnimPositionsAdded(int key,int nobj,float x,float y,float z)", setAnimPositionsAdded, nullptr, nullptr},
    {"int setAnimRotations(int key,int nobj,float x,float y,float z)", setAnimRotations, nullptr, nullptr},
    {"int setAnimRotationsAdded(int key,int nobj,float x,float y,float z)", setAnimRotationsAdded, nullptr, nullptr},
    {"int setAnimBonesKey(int key,int nobj,int val)", setAnimBonesKey, nullptr, nullptr},
    {"int setAnimMorphKey(int key,int nobj,int val)", setAnimMorphKey, nullptr, nullptr},
    {"int setAnimSpeed(float speed)", setAnimSpeed, nullptr, nullptr},
    {"int positionAnimWorldObject(int wo,int key,vector res)", positionAnimWorldObject, nullptr, nullptr},
    {"int positionAnimWorldObjectAdded(int add,int key,vector res)", positionAnimWorldObjectAdded, nullptr, nullptr},
    {"int rotationAnimWorldObject(int wo,int key,vector res)", rotationAnimWorldObject, nullptr, nullptr},
    {"int rotationAnimWorldObjectAdded(int add,int key,vector res)", rotationAnimWorldObjectAdded, nullptr, nullptr},
    {"int orientationAnimWorldObjectAdded(int add,int key,vector res)", orientationAnimWorldObjectAdded, nullptr,
     nullptr},
    {"int orientationMatrixAnimWorldObject(int wo,int key,vector res)", orientationMatrixAnimWorldObject, nullptr,
     nullptr},
    {"int orientationMatrixAnimWorldObjectAdded(int add,int key,vector res)", orientationMatrixAnimWorldObjectAdded,
     nullptr, nullptr},
    {"int positionMatrixAnimWorldObject(int wo,int key,vector res)", positionMatrixAnimWorldObject, nullptr, nullptr},
    {"int positionMatrixAnimWorldObjectAdded(int add,int key,vector res)", positionMatrixAnimWorldObjectAdded, nullptr,
     nullptr},
    {"int toggleAddedAnim(int n,int on)", toggleAddedAnim, nullptr, nullptr},
    {"int toggleWorldAnim(int n,int on)", toggleWorldAnim, nullptr, nullptr},
    {"int toggleAddedAnimRotation(int n,int on)", toggleAddedAnimRotation, nullptr, nullptr},
    {"int setAddedMorph(int n,int key1,int key2,float t)", setAddedMorph, nullptr, nullptr},
    {"int globalAnimationCoo(float x,float y,float z)", globalAnimationCoo, nullptr, nullptr},
    {"int globalAnimationRot(float x,float y,float z)", globalAnimationRot, nullptr, nullptr},
    {"int setAnimScript(int add,char *str)", setAnimScript, nullptr, nullptr},
    {"int setSceneAnimScript(int add,char *str)", setSceneAnimScript, nullptr, nullptr},
};

}  // namespace

const NativeFamily keyframesNativeFamily = {"natives/keyframes.cpp", kKeyframeBodies,
                                            (int)(sizeof(kKeyframeBodies) / sizeof(kKeyframeBodies[0]))};
