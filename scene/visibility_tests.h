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
#include "mesh/mesh_object.h"

struct SceneContext;

// Every far limit is this factor times a scene distance.
constexpr float kVisibilityFarFactor = 2.0f;

// The frame marks of an object, written once per frame by the visibility
// pass and read by every later pass: drawn this frame, and near and wide
// enough in view to take part in this frame's shadow passes (inline: every
// walk over the objects reads them).
inline int32_t objectFrameVisible(const MeshObject* o) { return o->renderMarks[0]; }
inline int32_t objectShadowVisible(const MeshObject* o) { return o->renderMarks[1]; }
inline void setObjectFrameVisible(MeshObject* o, int32_t visible) { o->renderMarks[0] = visible; }
inline void setObjectShadowVisible(MeshObject* o, int32_t visible) { o->renderMarks[1] = visible; }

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

// The box tests of one pass over many objects, with what they share made
// once: the device's view and projection, the screen and far limits, and the
// rows of a quick rejection. The rejection bounds every corner's view depth
// and screen position over the whole box in double precision, widened by the
// largest rounding error the corner walk's single-precision arithmetic can
// make, and leaves the box to the corner walk whenever it cannot prove it
// hidden (non-finite or huge values included), so every answer is the one of
// the test it stands for. Valid while the device's matrices and the limits
// read (clipping, the reflection limit, occlusionRange, the recorded target
// size) do not change; the camera eye and target are read at each test.
struct BoxTestView {
    const SceneContext* scene = nullptr;  // null: every test is false
    const Matrix4* view = nullptr;
    const Matrix4* projection = nullptr;
    float lx = 1, ly = 1, far = 0;
    // View depth, screen x, screen y and w of a box's corner as affine
    // values: column i < 3 holds the four values' coefficients of the
    // corner's coordinate i, column 3 their constants; then the
    // coefficients' sizes and each value's rounding bound, slope times the
    // box's largest coordinate size plus base.
    double column[4][4] = {};
    double absColumn[3][4] = {};
    double errorSlope[4] = {}, errorBase[4] = {};
    double limitX = 0, limitY = 0;       // the screen limits widened by the division's rounding
    double sizeSlope = 0, sizeBase = 0;  // bound of every sum the walk makes: kept far below overflow
};
// The view of testOcclusionWorldObject(scene, n, selector) for every n.
BoxTestView prepareWorldObjectTests(const SceneContext* scene, int32_t selector);
// The view of testOcclusionAddedObject(scene, n) for every n.
BoxTestView prepareAddedObjectTests(const SceneContext* scene);
// testOcclusionWorldObject(scene, n, selector) with the view's scene and selector.
bool testOcclusionWorldObject(const BoxTestView& view, int32_t n);
// testOcclusionAddedObject(scene, n) for the object o of number n (null: false).
bool testOcclusionAddedObject(const BoxTestView& view, const MeshObject* o);
// Whether the quick rejection alone proves the box from lo to hi hidden (for
// tests: a true answer must agree with the corner walk).
bool boxRejectedQuickly(const BoxTestView& view, const float lo[3], const float hi[3]);
