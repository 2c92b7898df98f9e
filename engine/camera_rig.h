// The process-wide camera rig: the eye, the target and the settings that say
// where both come from (the orbit around a followed object, tracking, an eye
// riding on an added object, a followed added object or clone, a focus point,
// the scene's own camera), the view built from it, the five matrix products
// the matrix natives read, and the frame's camera step with the double click.
// Orbit angles are in 1/4096 of a turn; object rotations are Euler degrees;
// the up vector is (0, -1, 0). Main thread only.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct RenderDevice;
struct SceneContext;

// The rig's modes: the orbit around the followed object, tracking, and the
// scene's own camera (its cameraEye and cameraTarget, set by the script).
constexpr int32_t kCameraModeOrbit = 0;
constexpr int32_t kCameraModeTracking = 1;
constexpr int32_t kCameraModeScene = 666;

struct CameraRig {
    Vector3 eye;
    Vector3 target;
    Vector3 targetOffset;  // added to the followed object's position; a keyframe channel
    Vector3 trackOffset;   // eye = target + trackOffset in tracking, clone and focus-point use
    Vector3 focusPoint;
    int32_t focusPointActive;  // 1 while the focus point is the target
    int32_t mode;              // kCameraModeOrbit, kCameraModeTracking or kCameraModeScene
    int32_t eyeOnAdded;        // -1 none: added object whose position is the eye
    int32_t followTarget;      // -1 none; >= 0 an added object; <= -2 clone -(value + 2)
    int32_t followAdded;       // 1: focusObject names an added object; 0 a world object
    int32_t followPlant;       // 1: focusObject names a plant
    uint8_t angleMode;         // 1: the orbit comes from the three angle fields
    float angleTheta;          // orbit yaw, 1/4096 turn
    float anglePhi;            // orbit pitch, 1/4096 turn
    float angleDistance;
    float roll;       // degrees, in every view built from the rig
    float zoomSpeed;  // damped by 0.85 per frame
    Vector3 lastEye;  // of the last view applyCameraView built
    Vector3 lastTarget;
    Vector3 overriddenEye;  // saved when the script switched to the scene's camera
    Vector3 overriddenTarget;
    int32_t previousButton;  // the left button of the previous frame
    int32_t clickTimer;      // the double-click window, in frames
    int32_t doubleClick;     // 50 when a double click is seen, counted down by the frame
    // The view last prepared by setViewForRendering, given back by
    // resetViewForRendering and restoreViewForRendering (origin and identity
    // before the first).
    Vector3 renderingEye;
    Vector3 renderingTarget;
    Matrix4 renderingView;
};
extern CameraRig cameraRig;

// The rig's values at process start (the ones scene start resets included).
void resetCameraRig();

// The view applyCameraView (and the frame) builds; read by the sound placement.
extern Matrix4 viewMatrix;
// W x V, W x V x P, W x V x P x S, V x P and V x P x S of the device's view V,
// world W, projection P and screen matrix S.
extern Matrix4 worldViewProduct;
extern Matrix4 worldViewProjProduct;
extern Matrix4 worldViewProjViewportProduct;
extern Matrix4 viewProjProduct;
extern Matrix4 viewProjViewportProduct;

// The mouse-wheel delta of the input state the camera reads and clears (the
// host's event pump never sets it).
extern int32_t mouseWheelDelta;

// The double-click window and the value a double click sets.
constexpr int32_t kDoubleClickWindow = 17;
constexpr int32_t kDoubleClickShown = 50;
// A 1/4096-turn orbit angle in radians.
float orbitAngleRadians(float a);

// eye := the orbit offset from the target (not yet added to it); raises the
// main scene's zoom to 0.5 when smaller.
void orbitCameraOffset();
// On currentScene: the zoom speed into zoom, then the target follows the
// scene's focusObject, target += targetOffset and eye += target.
void followCameraTarget();
// One step of the double-click counters with the left button state b (0, 1).
void stepDoubleClick(int32_t button);
// Once per engine frame, main scene: viewport, projection and view to the
// device (when one is set up), double click, up vector, orbit and follow.
void updateFrameCamera();
// Builds the view from the rig for currentScene, gives it to the device (when
// the scene has one), then refreshMatrixProducts.
void applyCameraView();
// The frame's view from the rig (no focus-object step, no scene camera or
// device write): eye and target by mode, lastEye/lastTarget, viewMatrix.
void buildFrameView(const SceneContext* scene);
// The view of a secondary scene's step: eye and target by applyCameraView's
// rules, lastEye/lastTarget and the scene's camera written, viewMatrix
// without the effect base matrix; no device write, no products.
void buildSceneStepView(SceneContext* scene);
void refreshMatrixProducts();
// The scene's cameraEye, cameraTarget and sceneView (roll 0, times the
// scene's effectBaseMatrix); the device and viewMatrix are not touched.
void setCameraAndTarget(SceneContext* scene, const Vector3& eye, const Vector3& target);

// The camera's view of an eye looking at a target with a roll in degrees:
// mat4ViewFromDirection(eye, target - eye, roll) from the identity. An eye on
// the target builds from the zero direction; a direction too short to be
// made unit does the same, so finite arguments always give a finite view.
Matrix4 cameraViewFrom(const Vector3& eye, const Vector3& target, float roll);
// The device the camera natives act on: the current scene's, else the
// process device (the one refreshMatrixProducts reads).
RenderDevice* cameraDevice();
// viewMatrix := cameraViewFrom(eye, target, roll) of the rig, given to
// cameraDevice() at once (so drawing later in the same LOOP() uses it).
void rebuildCameraView();
// The followed camera on currentScene: the mode chain of applyCameraView
// without its orbit and follow (every object number checked against the
// scene's count, a clone number against the table), lastEye/lastTarget, and
// rebuildCameraView.
void resolveFollowedCameraView();
// The orbit camera on currentScene: eye := the orbit offset; then the scene's
// camera under kCameraModeScene, else the eye on an added object, the target source
// (an added object, a clone with the eye at its track offset, or with -1 the
// scene's focusObject as an added object with the orbit offset added to its
// position), the focus point and tracking. lastEye/lastTarget, viewMatrix;
// the device's viewport and projection reset to the engine screen, then
// the view given to it. A bad object or clone number leaves its step out.
void updateOrbitCameraView();

// setParam switch 2 (CAMERA), default 0: the camera follows the animation's camera keys.
extern int32_t cameraKeysSwitch;
// True while the keys place the camera (the animation plays with switch CAMERA on).
bool cameraFollowsKeys();

// The orbit reset of the keyframe releases: target offset and target 0, zoom
// 15, xdep 512, ydep -128, the eye recomputed.
void resetOrbitCamera(SceneContext* scene);
