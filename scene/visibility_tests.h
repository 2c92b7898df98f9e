// Whether a box can be seen from the scene's camera, and the frame marks the
// visibility pass leaves on objects. A box test places the box's eight
// corners on the screen through the device's view and projection and reports
// the box hidden only when a cheap rule proves it: every corner behind the
// camera, every corner beyond the far limit, or every corner beyond one
// screen edge. A box holding the camera eye or target is always visible.
//
// Scene fields read: cameraEye, cameraTarget, occlusionRange (the view
// distance), occlusionRangeSecond (the shadow distance), clipping (the
// screen limit) and exteriorReflectionOcclusion (the screen limit of the
// reflection test). Device fields: the view and projection matrices,
// distanceToScreen (the focal length) and the recorded primary target size.
// Nothing is written; no allocation.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;

// Every far limit is this factor times a scene distance.
constexpr float kVisibilityFarFactor = 2.0f;

// The frame marks of an object, written once per frame by the visibility
// pass and read by every later pass: drawn this frame, and near and wide
// enough in view to take part in this frame's shadow passes.
int32_t objectFrameVisible(const MeshObject* o);
int32_t objectShadowVisible(const MeshObject* o);
void setObjectFrameVisible(MeshObject* o, int32_t visible);
void setObjectShadowVisible(MeshObject* o, int32_t visible);

// The cube centre +- half, with the centre step and the far limit.
bool testOcclusionCube(const SceneContext* scene, Vector3 centre, float half);
// As testOcclusionCube without any far limit.
bool testOcclusionCubeNoFar(const SceneContext* scene, Vector3 centre, float half);
// The cube within the shadow far limit (no centre step).
bool testOcclusionShadowCube(const SceneContext* scene, Vector3 centre, float half);
// The cube; the eye is tested against the cube of eyeHalf around the centre.
bool testOcclusionCubeEyeMargin(const SceneContext* scene, Vector3 centre, float half, float eyeHalf);
bool testOcclusionCubeEyeMarginNoFar(const SceneContext* scene, Vector3 centre, float half, float eyeHalf);
// Added object n's bounding cube (placed by its world matrix when its
// options are 512), with x limits widened to the target's aspect. A number
// outside the table or an empty entry: false.
bool testOcclusionAddedObject(const SceneContext* scene, int32_t n);
// An added object's bounding cube placed by its world matrix; null: false.
bool testOcclusionAddedMatrix(const SceneContext* scene, const MeshObject* o);
// World object n's world box; selector 666 uses the reflection screen
// limit. A number outside the table or an empty entry: false.
bool testOcclusionWorldObject(const SceneContext* scene, int32_t n, int32_t selector);
// True unless p's depth after m lies beyond the shadow far limit.
bool isPointWithinZFar(const SceneContext* scene, Vector3 p, const Matrix4& m);
