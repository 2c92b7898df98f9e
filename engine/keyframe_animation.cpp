// The keyframe animation: the main scene's step, the interpolations of the
// camera, world objects (with bone keys), added objects (with orientation and
// morph keys), key application and the releases of the main store.
#include "engine/keyframe_animation.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/checked_size.h"
#include "base/matrix4.h"
#include "base/quaternion.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "mesh/bone_animation.h"
#include "mesh/mesh_object.h"
#include "package/package_keyframes.h"
#include "physics/physics_settings.h"
#include "render/device/vertex_buffer.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"

// Turns a moving animation time into poses. advanceSceneAnimation steps animationTime, splits it
// into keys k1 and k2 and a fraction t, and interpolateSceneKeys passes these to the camera, world
// object and added object routines, which read the key tables of a SceneAnimation. The record's
// present field gates playback, and its base arrays hold the placements that objects return to
// when a run ends or the store is released. Code that frees the tables first calls
// waitForPhysicsStep, since the threaded step may still be reading them.
Vector3 globalAnimationOffset = {0, 0, 0};
Vector3 globalAnimationRotation = {0, 0, 0};
// Compared with exactly 1 in advanceSceneAnimation; with another value the time wraps and
// loopCount goes up.
int32_t singleRunSwitch = 1;

namespace {

constexpr int32_t kKindPositionOnly = 'o';
constexpr int32_t kTransformFromMatrix = 512;
// Exclusive upper limit for a stored bone key value, tested before the value is cast to int.
constexpr int kBoneKeys = 1024;

Vector3 add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

Vector3 blend(const Vector3& a, const Vector3& b, float t)
{
    return {blendKeys(a.x, b.x, t), blendKeys(a.y, b.y, t), blendKeys(a.z, b.z, t)};
}

// The upper bound is inclusive because nbFrames is the index of the last key, not the number of
// keys: a store of 30 keys has nbFrames 29.
bool keysWithin(const SceneAnimation* record, int k1, int k2)
{
    return k1 >= 0 && k2 >= 0 && k1 <= record->nbFrames && k2 <= record->nbFrames;
}

// Identity turned by the Euler rotation (degrees), then the position added.
void placeByEulers(MeshObject* o)
{
    mat4Identity(&o->worldMatrix);
    mat4MulEulersDegreesVec(&o->worldMatrix, &o->rotation);
    mat4AddTranslationVec(&o->worldMatrix, &o->position);
}

// The adjacency rule of bone and morph keys: keys a and b around the blended
// key value when the two stored values are one key apart or equal.
struct KeyPair {
    int a, b;
    float u;
    bool adjacent;
};
// Values 2 and 3 at t 0.25 blend to 2.25, giving a 2, b 3, u 0.25. Falling values 3 and 2 at t
// 0.25 blend to 2.75, giving a 2, b 3, u 0.75, so the pair stays in rising order. Values 2 and 7
// are not adjacent: a and b stay 2 and 7, u is 0, and the caller picks the blend. Callers check
// the range first, as the casts need values that fit an int.
KeyPair pairOfKeyValues(float v1, float v2, float t)
{
    KeyPair p{(int)v1, (int)v2, 0.0f, false};
    if (p.a == p.b || p.a + 1 == p.b || p.a == p.b + 1) {
        float v = blendKeys(v1, v2, t);
        p.a = (int)v;
        // b can be one past the last key, as when both values are K - 1; interpolateAddedMorph
        // clamps it back.
        p.b = p.a + 1;
        p.u = v - (float)p.a;
        p.adjacent = true;
    }
    return p;
}

// The threaded physics step reads the tables: wait until it is done.
void waitForPhysicsStep()
{
    while (threadedStepDone.load(std::memory_order_acquire) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Writes position and rotation only; worldMatrix is not rebuilt here. The base arrays are separate
// from the key tables, so this still works after the tables are freed.
void putObjectsOnBases(SceneContext* scene, SceneAnimation* record)
{
    for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); ++i)
        if (MeshObject* o = scene->worldObjects[i]) {
            o->position = record->worldBasePosition[i];
            o->rotation = record->worldBaseRotation[i];
        }
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i)
        if (MeshObject* o = scene->addedObjects[i]) {
            o->position = record->addedBasePosition[i];
            o->rotation = record->addedBaseRotation[i];
        }
}

// Empties the main store and resets the orbit camera. With keepObjects the objects stay where the
// animation left them; otherwise they go back to their bases. The present field is cleared before
// the wait.
void releaseMainTables(bool keepObjects)
{
    SceneAnimation* record = &mainSceneAnimation;
    SceneContext* scene = &mainScene;
    clearAnimationKeyFlags(record);
    record->present = 0;
    record->key = 0;
    waitForPhysicsStep();
    freeAnimationKeyTables(record);
    resetOrbitCamera(scene);
    // Read after resetOrbitCamera, so the saved view is the reset one and not the last animated
    // one.
    record->savedEye = cameraRig.eye;
    record->savedTarget = cameraRig.target;
    if (!keepObjects) putObjectsOnBases(scene, record);
    record->keyCopy = 0;
    record->tableKeys = 0;
    record->nbFrames = 0;
    record->key = 0;
    record->speed = 10;
}

}  // namespace

// At t 0 the result is a; t is not clamped, so values outside 0 to 1 extrapolate.
float blendKeys(float a, float b, float t) { return (b - a) * t + a; }

void interpolateCameraKeys(SceneContext* scene, SceneAnimation* record, int k1, int k2, float t)
{
    if (!record || !record->present) return;
    // A nonzero flag on k1 holds that key: eye, target and offset are taken from it unblended,
    // which makes a camera cut instead of a glide. The zoom lies outside this branch and is
    // blended either way.
    if (animationKeyFlag(record, k1)) {
        cameraRig.eye = animationVec3At(record, record->keyEye, k1);
        cameraRig.target = animationVec3At(record, record->keyTarget, k1);
        cameraRig.targetOffset = animationVec3At(record, record->keyTargetOffset, k1);
    } else {
        cameraRig.eye =
            blend(animationVec3At(record, record->keyEye, k1), animationVec3At(record, record->keyEye, k2), t);
        cameraRig.target =
            blend(animationVec3At(record, record->keyTarget, k1), animationVec3At(record, record->keyTarget, k2), t);
        cameraRig.targetOffset = blend(animationVec3At(record, record->keyTargetOffset, k1),
                                       animationVec3At(record, record->keyTargetOffset, k2), t);
    }
    scene->zoom =
        blendKeys(animationFloatAt(record, record->keyZoom, k1), animationFloatAt(record, record->keyZoom, k2), t);
}

void interpolateWorldObjectKeys(SceneContext* scene, SceneAnimation* record, int n, int k1, int k2, float t)
{
    if (!record || !record->present || !keysWithin(record, k1, k2)) return;
    MeshObject* o = sceneWorldObject(scene, n);
    if (!o) return;
    const Vector3* p = record->worldKeyPosition[n];
    const Vector3* r = record->worldKeyRotation[n];
    // A held key sets position and rotation and returns, leaving worldMatrix and the bone pose
    // untouched by this call.
    if (animationKeyFlag(record, k1)) {
        o->position = add(animationVec3At(record, p, k1), globalAnimationOffset);
        o->rotation = add(animationVec3At(record, r, k1), globalAnimationRotation);
        return;
    }
    o->position = add(blend(animationVec3At(record, p, k1), animationVec3At(record, p, k2), t), globalAnimationOffset);
    o->rotation =
        add(blend(animationVec3At(record, r, k1), animationVec3At(record, r, k2), t), globalAnimationRotation);
    placeByEulers(o);
    // A tree registered in the scene for this slot takes precedence over the object's own tree.
    BoneTree* tree = scene->worldBoneTrees[n] ? scene->worldBoneTrees[n] : o->boneTree;
    if (!tree) return;
    float b1 = animationFloatAt(record, record->worldKeyBones[n], k1);
    float b2 = animationFloatAt(record, record->worldKeyBones[n], k2);
    // Written as a negated range test so that NaN is refused too. An out-of-range value leaves the
    // bones as they are, though the object has already been placed.
    if (!(b1 >= 0.0f && b1 < (float)kBoneKeys && b2 >= 0.0f && b2 < (float)kBoneKeys)) return;
    KeyPair keys = pairOfKeyValues(b1, b2, t);
    // Bone values that are not adjacent are not blended: with 2 and 7 the weight is 0, so the pose
    // rests on key 2 until k1 moves on.
    interpolateTreeKeys(tree, keys.a, keys.b, keys.adjacent ? keys.u : 0.0f);
}

void interpolateAddedObjectKeys(SceneContext* scene, SceneAnimation* record, int n, int k1, int k2, float t)
{
    if (!record || !record->present || !keysWithin(record, k1, k2)) return;
    MeshObject* o = sceneAddedObject(scene, n);
    if (!o) return;
    const Vector3* p = record->addedKeyPosition[n];
    const Vector3* r = record->addedKeyRotation[n];
    const Quaternion* q = record->addedKeyOrientation[n];
    const bool held = animationKeyFlag(record, k1) != 0;
    Quaternion orientation;
    // For this kind the rotation and orientation keys are not read: the object keeps its own
    // rotation and the quaternion is the identity. Other kinds blend or hold the Euler rotation
    // and slerp the orientation.
    if (scene->addedAnimated[n] == kKindPositionOnly) {
        o->position = held ? animationVec3At(record, p, k1)
                           : blend(animationVec3At(record, p, k1), animationVec3At(record, p, k2), t);
        quatIdentity(&orientation);
    } else {
        if (held) {
            o->position = animationVec3At(record, p, k1);
            o->rotation = animationVec3At(record, r, k1);
        } else {
            o->position = blend(animationVec3At(record, p, k1), animationVec3At(record, p, k2), t);
            o->rotation = blend(animationVec3At(record, r, k1), animationVec3At(record, r, k2), t);
        }
        Quaternion q1 = animationQuatAt(record, q, k1), q2 = animationQuatAt(record, q, k2);
        quatSlerp(&orientation, &q1, &q2, t);
    }
    o->position = add(o->position, globalAnimationOffset);
    o->rotation = add(o->rotation, globalAnimationRotation);
    // The matrix is the Euler rotation multiplied with the quaternion rotation. The position is
    // added after the product, so neither rotation turns it.
    Matrix4 e, rq;
    mat4Identity(&e);
    mat4MulEulersDegreesVec(&e, &o->rotation);
    mat4Identity(&rq);
    mat4MulQuaternion(&rq, &orientation);
    o->options = kTransformFromMatrix;
    mat4Multiply(&o->worldMatrix, &e, &rq);
    mat4AddTranslationVec(&o->worldMatrix, &o->position);
    // The morph.
    const int K = o->keyCount;
    // Skips objects without morph keys, held keys, and objects whose keysSetThisFrame is already
    // set, so a morph set earlier by a direct call to interpolateAddedMorph is not overwritten by
    // the store.
    if (K <= 0 || held || o->keysSetThisFrame) return;
    float m1 = animationFloatAt(record, record->addedKeyMorph[n], k1);
    float m2 = animationFloatAt(record, record->addedKeyMorph[n], k2);
    if (!(m1 >= 0.0f && m1 < (float)K && m2 >= 0.0f && m2 < (float)K)) return;
    KeyPair keys = pairOfKeyValues(m1, m2, t);
    // Unlike bones, morph values that are not adjacent blend directly: 2 and 6 at t 0.5 mix keys 2
    // and 6 half and half, without passing through 3, 4 and 5.
    interpolateAddedMorph(scene, n, keys.a, keys.b, keys.adjacent ? keys.u : t);
}

void interpolateAddedMorph(SceneContext* scene, int n, int a, int b, float t)
{
    MeshObject* o = sceneAddedObject(scene, n);
    if (!o) return;
    // Set before the later checks, so the object counts as handled even when one of them returns
    // early.
    o->keysSetThisFrame = 1;
    if (a < 0) a = 0;
    if (b < 0) b = 0;
    // In this mode no vertex is touched: the two keys and the blend are only recorded on the
    // object. The key count comes from the source object when sourceIndex names one, and both keys
    // are clamped to its last key.
    if (scene->superRendu) {
        const MeshObject* source = o->sourceIndex >= 0 ? sceneAddedObject(scene, o->sourceIndex) : o;
        const int K = source ? source->keyCount : 0;
        if (K <= 0) return;
        o->keyBlend = t;
        o->keyFrom = a < K - 1 ? a : K - 1;
        o->keyTo = b < K - 1 ? b : K - 1;
        return;
    }
    const int K = o->keyCount;
    if (K <= 0 || !o->keys) return;
    const int ka = a < K - 1 ? a : K - 1, kb = b < K - 1 ? b : K - 1;
    const KeyVertex* key1 = o->keys[ka];
    const KeyVertex* key2 = o->keys[kb];
    if (!key1 || !key2 || !o->vertices) return;
    for (int i = 0; i < o->vertexCount; ++i) {
        MeshVertex& v = o->vertices[i];
        v.pos = blend(key1[i].pos, key2[i].pos, t);
        v.normal = blend(key1[i].normal, key2[i].normal, t);
        // Blending two unit normals shortens the result, so it is scaled back to length 1.
        // Opposite normals can cancel to zero, and the test avoids dividing by that.
        float length = vec3Length(&v.normal);
        if (length > 0.0f) v.normal = {v.normal.x / length, v.normal.y / length, v.normal.z / length};
    }
    for (int i = 0; i < o->vertexCount; ++i) {
        MeshVertex& v = o->vertices[i];
        // Grey shade from a fixed weighting of the world normal, kept within 0.3 to 0.8: (0, 0, 1)
        // gives 0.5, while (1, 0, 0) gives 1 and is cut to 0.8.
        float s = v.worldNormal.x + 0.3f * v.worldNormal.y + 0.5f * v.worldNormal.z;
        s = s < 0.3f ? 0.3f : (s > 0.8f ? 0.8f : s);
        v.colour[0] = v.colour[1] = v.colour[2] = s;
        v.colour[3] = 1.0f;
    }
    VertexBuffer* buffer = scene->addedKeyBuffers[n];
    if (!buffer) return;
    lockVertexBuffer(buffer);
    for (int j = 0; j < buffer->vertexCount; ++j) {
        // The map leads from a buffer vertex to its mesh vertex, so several buffer vertices may
        // share one; without a map the indices match. A bad index is skipped with continue so that
        // the unlock below is still reached.
        int i = buffer->vertexMap ? buffer->vertexMap[j] : j;
        if (i < 0 || i >= o->vertexCount) continue;
        const MeshVertex& v = o->vertices[i];
        if (o->morphWithNormals) {
            setVertexPositionXYZ(buffer, j, v.pos.x, v.pos.y, v.pos.z);
            setVertexNormalXYZ(buffer, j, v.normal.x, v.normal.y, v.normal.z);
        } else {
            setVertexColorOpaque(buffer, j, v.colour[0], v.colour[1], v.colour[2]);
            setVertexPositionXYZ(buffer, j, v.pos.x, v.pos.y, v.pos.z);
        }
    }
    unlockVertexBuffer(buffer);
}

// Call this while objects stand at their rest placement; called on an animated pose, it would make
// that pose the one later restores return to.
void storeAnimationBaseTransforms(SceneContext* scene)
{
    SceneAnimation* record = scene->keyframeStore;
    if (!record) return;
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i)
        if (const MeshObject* o = scene->addedObjects[i]) {
            record->addedBasePosition[i] = o->position;
            record->addedBaseRotation[i] = o->rotation;
        }
    for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); ++i)
        if (const MeshObject* o = scene->worldObjects[i]) {
            record->worldBasePosition[i] = o->position;
            record->worldBaseRotation[i] = o->rotation;
        }
}

// The negative case returns before the camera is touched, so only objects go back. For k of 0 or
// more, poses are set without blending and without the global offsets, and morph keys are not
// applied.
void applyAnimationKey(int k)
{
    SceneAnimation* record = &mainSceneAnimation;
    SceneContext* scene = &mainScene;
    if (!record->present || animationPlaying) return;
    if (k < 0) {
        putObjectsOnBases(scene, record);
        return;
    }
    if (k > record->nbFrames) return;  // a key the store does not hold
    if (cameraKeysSwitch) {
        cameraRig.eye = animationVec3At(record, record->keyEye, k);
        cameraRig.target = animationVec3At(record, record->keyTarget, k);
        cameraRig.targetOffset = animationVec3At(record, record->keyTargetOffset, k);
        scene->zoom = animationFloatAt(record, record->keyZoom, k);
    }
    for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); ++i) {
        MeshObject* o = scene->worldObjects[i];
        if (!o) continue;
        o->position = animationVec3At(record, record->worldKeyPosition[i], k);
        o->rotation = animationVec3At(record, record->worldKeyRotation[i], k);
        BoneTree* tree = scene->worldBoneTrees[i] ? scene->worldBoneTrees[i] : o->boneTree;
        // The stored value is truncated, so 3.7 selects key 3.
        if (tree) setTreePoseFromKey(tree, (int)animationFloatAt(record, record->worldKeyBones[i], k));
    }
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i) {
        MeshObject* o = scene->addedObjects[i];
        if (!o) continue;
        o->position = animationVec3At(record, record->addedKeyPosition[i], k);
        Quaternion q = animationQuatAt(record, record->addedKeyOrientation[i], k);
        Matrix4 m;
        // The rotation comes from the orientation key, not the Euler key: the quaternion is
        // converted to degrees, stored in the object, and the matrix is rebuilt from it.
        quatToMatrix(&q, &m);
        mat4ToEulersDegrees(&m, &o->rotation.x, &o->rotation.y, &o->rotation.z);
        o->options = kTransformFromMatrix;
        placeByEulers(o);
    }
}

void interpolateSceneKeys(SceneContext* scene, SceneAnimation* record, int k1, int k2, float t)
{
    if (cameraKeysSwitch) interpolateCameraKeys(scene, record, k1, k2, t);
    for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); ++i)
        // A world object that a physics environment follows along the keys is
        // placed by that environment's step.
        if (scene->worldObjects[i] && scene->worldAnimated[i] && !scene->worldObjects[i]->physicsDriven)
            interpolateWorldObjectKeys(scene, record, i, k1, k2, t);
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i) {
        MeshObject* o = scene->addedObjects[i];
        if (!o || scene->addedPropNumber[i] >= 0) continue;
        // An added object with no animation still has its matrix rebuilt from its current position
        // and rotation, whereas an unanimated world object is skipped.
        if (scene->addedAnimated[i] == 0) placeByEulers(o);
        else interpolateAddedObjectKeys(scene, record, i, k1, k2, t);
    }
}

// Advances the clock by one step, then either ends the run, wraps it, or poses the scene. It does
// not test animationPlaying itself.
void advanceSceneAnimation()
{
    SceneAnimation* record = &mainSceneAnimation;
    SceneContext* scene = &mainScene;
    globalAnimationOffset = globalAnimationRotation = {0, 0, 0};
    if (!record->present) return;
    // A package or a script may have left a frame count the flags cannot hold.
    record->nbFrames = clampedAnimationFrames(record->nbFrames);
    // N equals the number of keys, one more than the last index, so the final stretch leads from
    // the last key back to key 0.
    const float N = (float)(record->nbFrames + 1);
    // The time a script set is taken into [0, N] before its keys are read.
    if (!(animationTime >= 0.0f)) animationTime = 0.0f;
    if (animationTime > N) animationTime = N;
    record->key = (int32_t)animationTime;
    // Step in keys: timeDT 16 at speed 10 gives 16 * 0.1 * 10 / 100 = 0.16 of a key.
    const float step = timeDT * 0.1f * (float)record->speed / 100.0f;
    float T;
    // Time runs normally on an unflagged key, and on a flagged key followed by one whose flag is
    // 1. On the last flagged key of a row it jumps to the next whole key: with flags on 3 and 4
    // only, time 4.1 goes straight to 5.
    if (animationKeyFlag(record, record->key) == 0 || animationKeyFlag(record, (int64_t)record->key + 1) == 1)
        T = animationTime + step;
    else T = (float)(record->key + 1);
    if (!std::isfinite(T)) T = 0.0f;
    animationTime = T;
    if (T > N && singleRunSwitch == 1) {
        if (executeScriptSwitch) sceneClose(1);
        animationTime = 0.0f;
        // Must be cleared before applyAnimationKey(-1) below, which does nothing while the
        // animation plays.
        animationPlaying = 0;
        scene->playedMark = 0;
        record->key = 0;
        record->keyCopy = 0;
        applyAnimationKey(-1);
        return;
    }
    if (T > N) {
        record->loopCount += 1;
        T -= N;
        animationTime = T;
    }
    const int total = record->nbFrames + 1;
    // With nbFrames 9, T 9.5 gives k1 9, k2 0 and t 0.5. T of exactly 10 passes the tests above,
    // and the modulo turns it into key 0.
    const int k1 = (int)T % total;
    const int k2 = (k1 + 1) % total;
    const float t = T - (float)(int)T;
    // Suspension stops only the posing; the time has already moved on.
    if (scene->animationSuspended) return;
    interpolateSceneKeys(scene, record, k1, k2, t);
}

// Empties the store but leaves camera and objects as they stand, unlike releaseMainAnimation.
void clearMainAnimation()
{
    SceneAnimation* record = &mainSceneAnimation;
    record->loopCount = 0;
    record->present = 0;
    clearAnimationKeyFlags(record);
    record->nbFrames = 0;
    record->key = record->keyCopy = 0;
    record->speed = 10;
    waitForPhysicsStep();
    freeAnimationKeyTables(record);
}

// Leaves present alone, because releaseAnimationKeys reads it to decide whether to capture the
// bases. Speed becomes 0 here, not 10.
void resetMainAnimation()
{
    SceneAnimation* record = &mainSceneAnimation;
    record->key = record->keyCopy = record->nbFrames = record->speed = 0;
    releaseAnimationKeys();
}

void releaseAnimationKeys()
{
    SceneAnimation* record = &mainSceneAnimation;
    SceneContext* scene = &mainScene;
    // With no animation present, the current camera and placements are taken as the new bases.
    // With one present, objects may stand on animated poses, so the earlier bases are kept.
    if (!record->present) {
        record->savedEye = cameraRig.eye;
        record->savedTarget = cameraRig.target;
        record->savedTargetOffset = cameraRig.targetOffset;
        record->savedZoom = scene->zoom;
        for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); ++i)
            if (const MeshObject* o = scene->worldObjects[i]) {
                record->worldBasePosition[i] = o->position;
                record->worldBaseRotation[i] = o->rotation;
            }
        for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i)
            if (const MeshObject* o = scene->addedObjects[i]) {
                record->addedBasePosition[i] = o->position;
                record->addedBaseRotation[i] = o->rotation;
            }
    }
    waitForPhysicsStep();
    freeAnimationKeyTables(record);
    record->tableKeys = 0;
    record->present = 0;
}

void releaseMainAnimation() { releaseMainTables(false); }

void releaseMainAnimationKeepObjects() { releaseMainTables(true); }

// Replaces the old tables of the given scene's store, which need not be the main one. Keys beyond
// kAnimationMaxFrames + 1 and objects beyond kAnimationObjects are dropped.
void storePackageKeyframes(SceneContext* scene, PackageKeyframes* kf)
{
    SceneAnimation* a = scene ? scene->keyframeStore : nullptr;
    if (!a || !kf || kf->keys <= 0) return;
    waitForPhysicsStep();
    freeAnimationKeyTables(a);
    const int32_t keys = kf->keys > kAnimationMaxFrames + 1 ? kAnimationMaxFrames + 1 : kf->keys;
    a->nbFrames = keys - 1;
    a->tableKeys = keys;
    // A current key outside the kept keys, for instance after the cap above, falls back to 0.
    a->key = kf->currentKey >= 0 && kf->currentKey < keys ? kf->currentKey : 0;
    a->speed = kf->speed;
    a->present = 1;
    // Copies the full size of the destination array whatever the key count, so the section's flag
    // array must be at least that large.
    std::memcpy(a->keyFlags, kf->keyFlags, sizeof a->keyFlags);
    if (!kf->camera.empty() && ensureCameraKeyTables(a))
        for (int32_t k = 0; k < keys && k < (int32_t)kf->camera.size(); ++k) {
            a->keyEye[k] = kf->camera[k].eye;
            a->keyTarget[k] = kf->camera[k].target;
            a->keyTargetOffset[k] = kf->camera[k].offset;
            a->keyZoom[k] = kf->camera[k].zoom;
        }
    for (int i = 0; i < (int)kf->world.size() && i < kAnimationObjects; ++i) {
        const KeyframeObjectKeys& e = kf->world[i];
        a->worldBasePosition[i] = e.basePosition;
        a->worldBaseRotation[i] = e.baseRotation;
        // The base placement is stored before this, so it survives even when the tables cannot be
        // made.
        if (!ensureWorldKeyTables(a, i)) continue;
        for (int32_t k = 0; k < keys; ++k) {
            // Each list may be shorter than the key count; the bounds tests leave the remaining
            // table entries as ensureWorldKeyTables set them up.
            if (k < (int32_t)e.position.size()) a->worldKeyPosition[i][k] = e.position[k];
            if (k < (int32_t)e.rotation.size()) a->worldKeyRotation[i][k] = e.rotation[k];
            if (k < (int32_t)e.value.size()) a->worldKeyBones[i][k] = e.value[k];
        }
    }
    for (int i = 0; i < (int)kf->added.size() && i < kAnimationObjects; ++i) {
        const KeyframeObjectKeys& e = kf->added[i];
        a->addedBasePosition[i] = e.basePosition;
        a->addedBaseRotation[i] = e.baseRotation;
        if (!ensureAddedKeyTables(a, i)) continue;
        for (int32_t k = 0; k < keys; ++k) {
            if (k < (int32_t)e.position.size()) a->addedKeyPosition[i][k] = e.position[k];
            if (k < (int32_t)e.rotation.size()) a->addedKeyRotation[i][k] = e.rotation[k];
            if (k < (int32_t)e.orientation.size()) a->addedKeyOrientation[i][k] = e.orientation[k];
            if (k < (int32_t)e.value.size()) a->addedKeyMorph[i][k] = e.value[k];
        }
    }
}
