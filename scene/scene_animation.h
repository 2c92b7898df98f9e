// A scene's keyframe store: numbered keys with, per key, the camera's eye,
// target, target offset and zoom, and per world and added object a position,
// a rotation, an orientation (added objects), a bone-tree key (world objects)
// and a morph key (added objects). The main scene's store is the process-wide
// mainSceneAnimation, whose key, speed and nbFrames are the script globals
// KEY, SPEED and NBFRAMES; a secondary scene owns one on the heap. The
// SceneContext's keyframeStore points at its store.
//
// Per-object key tables exist only for the objects that have keys: a null
// table reads as keys of zeros (what a table of zeros holds), so an object
// the package lists no keys for costs no memory. Tables are allocated with
// nbFrames + 1 zeroed entries, by the reader or on a script's first write.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/math3d.h"

constexpr int kAnimationObjects = 8192;   // per-object tables: world and added objects
constexpr int kAnimationKeyFlags = 8192;  // key flags exist for keys 0..8191
// The step reads the flag of the key after the current one, so the last key
// is at most 8,190.
constexpr int32_t kAnimationMaxFrames = 8190;

struct SceneAnimation {
    int32_t key;        // the integer part of the time at the start of the last step (KEY)
    int32_t keyCopy;    // a copy of key taken at the end of a package's set-up
    int32_t tableKeys;  // the key count the tables were built for; freed only while positive
    int32_t present;    // nonzero while the store holds an animation
    float savedZoom;
    Vector3 savedEye, savedTarget, savedTargetOffset;
    Vector3 worldBasePosition[kAnimationObjects];
    Vector3 worldBaseRotation[kAnimationObjects];
    Vector3 addedBasePosition[kAnimationObjects];
    Vector3 addedBaseRotation[kAnimationObjects];
    float* keyZoom;  // nbFrames + 1 entries each (malloc)
    Vector3* keyEye;
    Vector3* keyTarget;
    Vector3* keyTargetOffset;
    Vector3* worldKeyPosition[kAnimationObjects];
    Vector3* worldKeyRotation[kAnimationObjects];
    Vector3* addedKeyPosition[kAnimationObjects];
    Vector3* addedKeyRotation[kAnimationObjects];
    Quaternion* addedKeyOrientation[kAnimationObjects];
    float* worldKeyBones[kAnimationObjects];
    float* addedKeyMorph[kAnimationObjects];
    uint8_t keyFlags[kAnimationKeyFlags];  // 0 interpolated toward the next key; nonzero held
    int32_t nbFrames;                      // the last key (NBFRAMES)
    int32_t speed;                         // SPEED; 10 after a reset
    int32_t loopCount;                     // completed passes through the keys
};

extern SceneAnimation mainSceneAnimation;

// An empty store: present 0, every key-array pointer null, counters 0.
void SceneAnimation_construct(SceneAnimation* record);

// The flag of key k; 0 for a key outside the flag table.
uint8_t animationKeyFlag(const SceneAnimation* record, int64_t k);
// Zeroes every key flag; stores only into page-sized pieces holding a set
// flag, so flags no script set stay unwritten.
void clearAnimationKeyFlags(SceneAnimation* record);
// nbFrames taken into 0..8,190 (a larger count from a package is clamped).
int32_t clampedAnimationFrames(int32_t nbFrames);

// The key entries of a table, or zeros when the table does not exist or the
// key lies outside 0..nbFrames.
Vector3 animationVec3At(const SceneAnimation* record, const Vector3* table, int64_t k);
float animationFloatAt(const SceneAnimation* record, const float* table, int64_t k);
Quaternion animationQuatAt(const SceneAnimation* record, const Quaternion* table, int64_t k);

// The tables of one object or of the camera, allocated zeroed with nbFrames + 1
// entries when missing (tableKeys := nbFrames + 1 when it was 0); false when
// the object number is outside 0..8191 or memory runs out.
bool ensureCameraKeyTables(SceneAnimation* record);
bool ensureWorldKeyTables(SceneAnimation* record, int worldObject);
bool ensureAddedKeyTables(SceneAnimation* record, int addedObject);

// Frees every camera and per-object key table; every pointer becomes null
// and tableKeys 0.
void freeAnimationKeyTables(SceneAnimation* record);
// Frees the key tables of the world objects from firstWorld on and of the
// added objects from firstAdded on (the camera's and tableKeys stay);
// bounds below 0 count as 0. These and the table above store only into a
// set pointer, so a store never filled stays unwritten.
void freeObjectKeyTablesFrom(SceneAnimation* record, int firstWorld, int firstAdded);
