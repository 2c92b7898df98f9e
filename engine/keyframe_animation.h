// Playing a scene's keyframe store: the per-frame step of the main scene,
// the interpolations (also called by the key natives and by the secondary
// scenes' step on their own stores), key application and the releases.
// Main thread only; the threaded physics step reads the tables, so the
// releases wait until no threaded step runs (threadedStepDone).
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "scene/scene_animation.h"

struct SceneContext;

// Added to every interpolated object position and rotation (globalAnimationCoo,
// globalAnimationRot); zeroed at the start of each automatic step.
extern Vector3 globalAnimationOffset;
extern Vector3 globalAnimationRotation;
// setParam switch 6 (SINGLE), default 1: the animation plays once.
extern int32_t singleRunSwitch;

// Every linear blend of the keys: (b - a) * t + a.
float blendKeys(float a, float b, float t);

void interpolateCameraKeys(SceneContext* scene, SceneAnimation* record, int k1, int k2, float t);
void interpolateWorldObjectKeys(SceneContext* scene, SceneAnimation* record, int worldObject, int k1, int k2, float t);
void interpolateAddedObjectKeys(SceneContext* scene, SceneAnimation* record, int addedObject, int k1, int k2, float t);
void interpolateAddedMorph(SceneContext* scene, int addedObject, int a, int b, float t);
// Keys k1 and k2 blended at t onto the camera (with the CAMERA switch), every
// animated world object and every added object that no prop drives.
void interpolateSceneKeys(SceneContext* scene, SceneAnimation* record, int k1, int k2, float t);

// Copies each added object's, then each world object's position and rotation
// into the base arrays of the scene's store.
void storeAnimationBaseTransforms(SceneContext* scene);
// Key k of mainSceneAnimation onto the main scene; k < 0 puts every object
// back on its base. Nothing while the store is empty or the animation plays.
void applyAnimationKey(int k);
// The main scene's per-frame step, run after LOOP().
void advanceSceneAnimation();

void clearMainAnimation();
void resetMainAnimation();
void releaseAnimationKeys();
void releaseMainAnimation();
void releaseMainAnimationKeepObjects();

// The package reader's keyframes section moved into the scene's keyframe
// store (installed as the reader's store routine by engineInit): the
// counters, the key flags, the camera keys and the keys and base placement of
// every world and added object the package lists. Nothing for a scene
// without a store or a section without keys.
struct PackageKeyframes;
void storePackageKeyframes(SceneContext* scene, PackageKeyframes* keyframes);
