// Camera natives: the eye, the target and the roll, the modes that say where
// the camera rig takes them from (the orbit around the focused object, an eye
// on an added object, a followed added object or clone, a focus point,
// tracking, the scene's own camera), the views built at once or left to the
// next frame, the views prepared for rendering, the perspective scale, the
// near and far planes, the projections and the camera keys of the animation
// store. Every body writes the camera rig (engine/camera_rig.h) or the render
// device and lets the rig and the device do the work.
//
// Immediate natives (setCamera, setTarget, the retrieves, setOwnView,
// resetCameraTargetVIEW, cameraViewUpdate, setCameraTarget,
// setCameraTargetView and the projections) give the device its new view at
// once, so drawing later in the same LOOP() uses it; the others change the
// rig only, and the next frame's camera step (or view rebuild) turns it into
// a view.
//
// Object numbers name an existing object of the current scene, clone numbers
// a slot of the clone table, key numbers a key of the store (0 to its last
// key): any other number gives -1 and changes nothing. Vector and matrix
// cells are reached through nativeCellFloats; a cell without the storage
// gives -1 and changes nothing.
#include <cmath>
#include <cstring>
#include <limits>

#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/engine_main.h"
#include "engine/keyframe_animation.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "render/device/render_device.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"

namespace {

// ---- argument cells ----

float* floatsOf(ScriptVariable* p, int i, int n) { return nativeCellFloats(nativeRunningFunction(), &p[i], n); }

using objectnatives::readVector;
using objectnatives::storeVector;

SceneContext* scene() { return currentScene ? currentScene : &mainScene; }

// The device's view scale. Only the probe and reflection passes change it,
// and they set it to 1.0 while they draw, so it is always 1.0.
constexpr double kViewScale = 1.0;

// A quotient without a division by zero: what the floating-point division gives.
double quotient(double a, double b)
{
    if (b != 0.0) return a / b;
    if (a == 0.0 || std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    return std::signbit(a) != std::signbit(b) ? -std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::infinity();
}

// ---- the eye, the target and the roll ----

int32_t setCamera(ScriptVariable* p)
{
    cameraRig.eye = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    rebuildCameraView();
    return 0;
}

int32_t setTarget(ScriptVariable* p)
{
    cameraRig.target = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    rebuildCameraView();
    return 0;
}

int32_t setRoll(ScriptVariable* p)
{
    cameraRig.roll = p[0].floatValue;
    return 0;
}

int32_t setCameraV(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return -1;
    cameraRig.overriddenEye = cameraRig.eye;
    cameraRig.mode = kCameraModeScene;
    scene()->cameraEye = v;
    return 0;
}

int32_t setTargetV(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return -1;
    cameraRig.overriddenTarget = cameraRig.target;
    cameraRig.mode = kCameraModeScene;
    scene()->cameraTarget = v;
    return 0;
}

int32_t noCameraTrack(ScriptVariable*)
{
    cameraRig.mode = 0;
    return 0;
}

// n >= 0 an added object, -1 none, n <= -2 clone -2 - n.
int32_t targetAdded(ScriptVariable* p)
{
    const int32_t n = p[0].intValue;
    if (n >= 0 && !sceneAddedObject(scene(), n)) return -1;
    if (n <= -2 && !isCloneNumber((int)(-2 - (int64_t)n))) return -1;
    cameraRig.focusPointActive = 0;
    cameraRig.followTarget = n;
    return 0;
}

int32_t writeVectorResult(ScriptVariable* p, int i, const Vector3& v)
{
    float* f = floatsOf(p, i, 3);
    if (f == nullptr) return -1;
    storeVector(f, v);
    return 0;
}

int32_t getCamera(ScriptVariable* p) { return writeVectorResult(p, 0, scene()->cameraEye); }

int32_t getTarget(ScriptVariable* p) { return writeVectorResult(p, 0, scene()->cameraTarget); }

int32_t getCameraBasic(ScriptVariable* p) { return writeVectorResult(p, 0, cameraRig.eye); }

int32_t getTargetBasic(ScriptVariable* p) { return writeVectorResult(p, 0, cameraRig.target); }

// Axis 0: the up direction (0, -1, 0) made perpendicular to the scene
// camera's line of sight d ((1, 0, 0) or (-1, 0, 0) when d is vertical);
// any other axis: d x that vector.
int32_t getCameraIntrinsics(ScriptVariable* p)
{
    float* f = floatsOf(p, 1, 3);
    if (f == nullptr) return -1;
    const SceneContext* s = scene();
    Vector3 d = {s->cameraTarget.x - s->cameraEye.x, s->cameraTarget.y - s->cameraEye.y,
                 s->cameraTarget.z - s->cameraEye.z};
    vec3Normalize(&d);
    const float m = -d.y;  // (0, -1, 0) . d
    Vector3 u;
    if (std::fabs(m) > 1.0f - 1e-5f) {
        u = {m > 0.0f ? 1.0f : -1.0f, 0.0f, 0.0f};
    } else {
        u = {-m * d.x, -1.0f - m * d.y, -m * d.z};
        vec3Normalize(&u);
    }
    if (p[0].intValue != 0) {
        Vector3 s2;
        vec3Cross(&s2, &d, &u);
        vec3Normalize(&s2);
        u = s2;
    }
    storeVector(f, u);
    return 0;
}

int32_t retrieveCameraTarget(ScriptVariable*)
{
    cameraRig.eye = cameraRig.lastEye;
    cameraRig.target = cameraRig.lastTarget;
    cameraRig.mode = 0;
    setCameraAndTarget(scene(), cameraRig.eye, cameraRig.target);
    rebuildCameraView();
    return 0;
}

int32_t retrieveCameraTarget2(ScriptVariable*)
{
    cameraRig.eye = cameraRig.overriddenEye;
    cameraRig.target = cameraRig.overriddenTarget;
    cameraRig.mode = 0;
    rebuildCameraView();
    return 0;
}

// The view of (camera, target, roll) for once: the stored roll stays.
int32_t setOwnView(ScriptVariable* p)
{
    Vector3 eye, target;
    if (!readVector(p, 0, &eye) || !readVector(p, 1, &target)) return -1;
    cameraRig.lastEye = cameraRig.eye;
    cameraRig.lastTarget = cameraRig.target;
    cameraRig.eye = eye;
    cameraRig.target = target;
    setCameraAndTarget(scene(), eye, target);
    viewMatrix = cameraViewFrom(eye, target, p[2].floatValue);
    setViewMatrix(cameraDevice(), &viewMatrix);
    return 0;
}

int32_t resetCameraTargetVIEW(ScriptVariable*)
{
    resolveFollowedCameraView();
    return 0;
}

int32_t cameraViewUpdate(ScriptVariable*)
{
    updateOrbitCameraView();
    return 0;
}

// ---- views given to the device or prepared for rendering ----

int32_t setCameraTarget(ScriptVariable* p)
{
    Vector3 eye, target;
    if (!readVector(p, 0, &eye) || !readVector(p, 1, &target)) return -1;
    Matrix4 v = cameraViewFrom(eye, target, p[2].floatValue);
    setViewMatrix(cameraDevice(), &v);
    return 0;
}

int32_t getMatrixCameraTarget(ScriptVariable* p)
{
    Vector3 eye, target;
    float* m = floatsOf(p, 3, 16);
    if (!readVector(p, 0, &eye) || !readVector(p, 1, &target) || m == nullptr) return -1;
    // A script matrix's storage holds the engine matrix's floats in the engine's order.
    const Matrix4 v = cameraViewFrom(eye, target, p[2].floatValue);
    std::memcpy(m, v.m, sizeof v.m);
    return 0;
}

int32_t setCameraTargetView(ScriptVariable*)
{
    setViewMatrix(cameraDevice(), &viewMatrix);
    return 0;
}

// Also kept as the view resetViewForRendering and restoreViewForRendering give back.
int32_t setViewForRendering(ScriptVariable* p)
{
    Vector3 eye, target;
    if (!readVector(p, 0, &eye) || !readVector(p, 1, &target)) return -1;
    SceneContext* s = scene();
    s->cameraEye = cameraRig.eye = eye;
    s->cameraTarget = cameraRig.target = target;
    viewMatrix = cameraViewFrom(eye, target, p[2].floatValue);
    cameraRig.renderingEye = eye;
    cameraRig.renderingTarget = target;
    cameraRig.renderingView = viewMatrix;
    return 0;
}

int32_t setMatrixViewForRendering(ScriptVariable* p)
{
    const float* m = floatsOf(p, 0, 16);
    if (m == nullptr) return -1;
    std::memcpy(viewMatrix.m, m, sizeof viewMatrix.m);
    return 0;
}

void restoreRenderingEyeAndTarget()
{
    SceneContext* s = scene();
    s->cameraEye = cameraRig.eye = cameraRig.renderingEye;
    s->cameraTarget = cameraRig.target = cameraRig.renderingTarget;
}

int32_t resetViewForRendering(ScriptVariable*)
{
    restoreRenderingEyeAndTarget();
    viewMatrix = cameraRig.renderingView;
    return 0;
}

int32_t restoreViewForRendering(ScriptVariable*)
{
    restoreRenderingEyeAndTarget();
    viewMatrix = cameraViewFrom(cameraRig.eye, cameraRig.target, cameraRig.roll);
    return 0;
}

// ---- perspective scale, planes and projections ----

int32_t setFov(ScriptVariable* p)
{
    RenderDevice* d = cameraDevice();
    const double half = (double)p[0].floatValue / 2.0 * (3.1415927 / 180.0);
    const double focal =
        quotient(quotient((double)screenSize.height, std::tan(half)), 2.0 * kViewScale) * ((double)vrScaling * 0.6);
    d->distanceToScreen = (float)focal;
    return 0;
}

int32_t setFovBase(ScriptVariable* p)
{
    RenderDevice* d = cameraDevice();
    const int height = isRenderingToPrimary(d) ? screenSize.height : getRenderTargetHeight(d);
    const double half = (double)p[0].floatValue / 2.0 * (3.1415927 / 180.0);
    d->distanceToScreen = (float)(quotient((double)height, std::tan(half)) / 2.0);
    return 0;
}

int32_t setDistancePerspective(ScriptVariable* p)
{
    const float d = p[0].floatValue < 0.0f ? 768.0f : p[0].floatValue;
    cameraDevice()->distanceToScreen = (float)requestedScreenSize.height * d / 1080.0f;
    return 0;
}

int32_t setDistanceToScreen(ScriptVariable* p)
{
    cameraDevice()->distanceToScreen = p[0].floatValue;
    return 0;
}

float getDistanceToScreen(ScriptVariable*) { return cameraDevice()->distanceToScreen; }

// A near plane at or below 0, or a far plane not beyond it, would make a
// singular projection: refused, both planes kept.
int32_t setNearFar(ScriptVariable* p)
{
    const float n = p[0].floatValue, f = p[1].floatValue;
    if (!(n > 0.0f) || !(f > n)) return -1;
    RenderDevice* d = cameraDevice();
    d->nearPlane = n;
    d->farPlane = f;
    return 0;
}

float nearPlane(ScriptVariable*) { return cameraDevice()->nearPlane; }

float farPlane(ScriptVariable*) { return cameraDevice()->farPlane; }

int32_t setProjection(ScriptVariable*)
{
    setProjectionFromScene(cameraDevice());
    applyCameraView();
    return 0;
}

int32_t setProjectionXY(ScriptVariable* p)
{
    RenderDevice* d = cameraDevice();
    applyProjectionWithSize(d, p[0].intValue, p[1].intValue);
    d->primaryTargetWidth = p[0].intValue;
    d->primaryTargetHeight = p[1].intValue;
    applyCameraView();
    return 0;
}

int32_t setOrthoProjection(ScriptVariable* p)
{
    buildOrthoProjection(cameraDevice(), p[0].floatValue, p[1].floatValue);
    return 0;
}

int32_t setClipping(ScriptVariable* p)
{
    scene()->clipping = p[0].floatValue;
    return 0;
}

// ---- camera keys ----

// True when key k is one of the store's keys (0 to its last key).
bool isStoreKey(const SceneAnimation* record, int32_t k)
{
    return record && k >= 0 && k <= clampedAnimationFrames(record->nbFrames) && k < kAnimationKeyFlags;
}

// The key's eye or target := (x, y, z), its extra offset := 0, its cut flag := 1.
int32_t setAnimKey(ScriptVariable* p, bool eye)
{
    SceneAnimation* record = &mainSceneAnimation;
    const int32_t k = p[0].intValue;
    if (!isStoreKey(record, k) || !ensureCameraKeyTables(record) || k >= record->tableKeys) return -1;
    (eye ? record->keyEye : record->keyTarget)[k] = {p[1].floatValue, p[2].floatValue, p[3].floatValue};
    record->keyTargetOffset[k] = {0.0f, 0.0f, 0.0f};
    record->keyFlags[k] = 1;
    return 0;
}

int32_t setAnimCamera(ScriptVariable* p) { return setAnimKey(p, true); }

int32_t setAnimTarget(ScriptVariable* p) { return setAnimKey(p, false); }

int32_t getAnimKey(ScriptVariable* p, bool eye)
{
    const SceneAnimation* record = &mainSceneAnimation;
    const int32_t k = p[0].intValue;
    float* f = floatsOf(p, 1, 3);
    if (f == nullptr || !isStoreKey(record, k)) return -1;
    storeVector(f, animationVec3At(record, eye ? record->keyEye : record->keyTarget, k));
    return 0;
}

int32_t getAnimCamera(ScriptVariable* p) { return getAnimKey(p, true); }

int32_t getAnimTarget(ScriptVariable* p) { return getAnimKey(p, false); }

int32_t interpolationAnimCamera(ScriptVariable* p)
{
    SceneContext* s = scene();
    SceneAnimation* record = s->keyframeStore;
    if (!isStoreKey(record, p[0].intValue) || !isStoreKey(record, p[1].intValue)) return -1;
    interpolateCameraKeys(s, record, p[0].intValue, p[1].intValue, p[2].floatValue);
    return 0;
}

// ---- the orbit and the follow settings ----

int32_t camera(ScriptVariable* p)
{
    SceneContext* s = scene();
    s->xdep = p[0].intValue;
    s->ydep = p[1].intValue;
    s->zoom = (float)p[2].intValue;
    return 0;
}

int32_t setXYDep(ScriptVariable* p)
{
    scene()->xdep = p[0].intValue;
    scene()->ydep = p[1].intValue;
    return 0;
}

int32_t setZoom(ScriptVariable* p)
{
    scene()->zoom = p[0].floatValue;
    return 0;
}

int32_t getXCamera(ScriptVariable*) { return scene()->xdep; }

int32_t getYCamera(ScriptVariable*) { return scene()->ydep; }

float getZoomCamera(ScriptVariable*) { return scene()->zoom; }

// Degrees into 4096ths of a turn.
int32_t cameraPosition(ScriptVariable* p)
{
    cameraRig.angleMode = 1;
    cameraRig.angleTheta = p[0].floatValue * 4096.0f / 360.0f;
    cameraRig.anglePhi = p[1].floatValue * 4096.0f / 360.0f;
    cameraRig.angleDistance = p[2].floatValue;
    cameraRig.roll = p[3].floatValue;
    return 0;
}

int32_t unSetCameraPosition(ScriptVariable*)
{
    cameraRig.angleMode = 0;
    return 0;
}

int32_t focus(ScriptVariable* p)
{
    if (!sceneWorldObject(scene(), p[0].intValue)) return -1;
    cameraRig.followAdded = 0;
    scene()->focusObject = p[0].intValue;
    return 0;
}

// Every other mode dropped: the orbit centres on added object n.
void focusOnAdded(int32_t n)
{
    cameraRig.eyeOnAdded = -1;
    cameraRig.focusPointActive = 0;
    cameraRig.mode = 0;
    cameraRig.followTarget = -1;
    cameraRig.followAdded = 1;
    scene()->focusObject = n;
}

int32_t focusAdded(ScriptVariable* p)
{
    if (!sceneAddedObject(scene(), p[0].intValue)) return -1;
    focusOnAdded(p[0].intValue);
    return 0;
}

int32_t focusClone(ScriptVariable* p)
{
    if (!isCloneNumber(p[0].intValue)) return -1;
    cameraRig.focusPointActive = 0;
    cameraRig.followTarget = -2 - p[0].intValue;
    return 0;
}

int32_t focusXYZ(ScriptVariable* p)
{
    cameraRig.focusPointActive = 1;
    cameraRig.followTarget = -1;
    cameraRig.focusPoint = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

int32_t followClone(ScriptVariable* p)
{
    cameraRig.trackOffset = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

int32_t cameraTrack(ScriptVariable* p)
{
    cameraRig.mode = 1;
    cameraRig.trackOffset = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

int32_t cameraAdded(ScriptVariable* p)
{
    if (!sceneAddedObject(scene(), p[0].intValue)) return -1;
    cameraRig.focusPointActive = 0;
    cameraRig.eyeOnAdded = p[0].intValue;
    return 0;
}

// Row k of the identity turned by the object's Euler angles: its local axis k.
Vector3 localAxis(const MeshObject* o, int k)
{
    Matrix4 r;
    mat4Identity(&r);
    mat4MulEulersDegreesVec(&r, &o->rotation);
    return {r.m[4 * k] + r.m[12], r.m[4 * k + 1] + r.m[13], r.m[4 * k + 2] + r.m[14]};
}

// The orbit on added object n, tracking with the eye one unit from its
// centre on the negative side of its local axis k.
int32_t cameraOnAxis(ScriptVariable* p, int k)
{
    const MeshObject* o = sceneAddedObject(scene(), p[0].intValue);
    if (!o) return -1;
    const Vector3 axis = localAxis(o, k);
    focusOnAdded(p[0].intValue);
    cameraRig.trackOffset = {-axis.x, -axis.y, -axis.z};
    cameraRig.mode = 1;
    return 0;
}

int32_t camerAddedX(ScriptVariable* p) { return cameraOnAxis(p, 0); }

int32_t camerAddedY(ScriptVariable* p) { return cameraOnAxis(p, 1); }

int32_t camerAddedZ(ScriptVariable* p) { return cameraOnAxis(p, 2); }

int32_t objectAxis(ScriptVariable* p, int k)
{
    const MeshObject* o = sceneAddedObject(scene(), p[0].intValue);
    float* f = floatsOf(p, 1, 3);
    if (!o || f == nullptr) return -1;
    storeVector(f, localAxis(o, k));
    return 0;
}

int32_t cameraObjectX(ScriptVariable* p) { return objectAxis(p, 0); }

int32_t cameraObjectY(ScriptVariable* p) { return objectAxis(p, 1); }

int32_t cameraObjectZ(ScriptVariable* p) { return objectAxis(p, 2); }

int32_t restoreCameraSettings(ScriptVariable*)
{
    applyCameraView();
    return 0;
}

int32_t centered(ScriptVariable*)
{
    if (!selectedObject) return -1;
    centerObjectOnMean(selectedObject);
    return 0;
}

const NativeBody kCameraBodies[] = {
    {"int setCamera(float x,float y,float z)", setCamera, nullptr, nullptr},
    {"int setTarget(float x,float y,float z)", setTarget, nullptr, nullptr},
    {"int setRoll(float roll)", setRoll, nullptr, nullptr},
    {"int setCameraV(vector camera)", setCameraV, nullptr, nullptr},
    {"int setTargetV(vector target)", setTargetV, nullptr, nullptr},
    {"int noCameraTrack()", noCameraTrack, nullptr, nullptr},
    {"int targetAdded(int n)", targetAdded, nullptr, nullptr},
    {"int getCamera(vector camera)", getCamera, nullptr, nullptr},
    {"int getTarget(vector target)", getTarget, nullptr, nullptr},
    {"int getCameraBasic(vector v)", getCameraBasic, nullptr, nullptr},
    {"int getTargetBasic(vector v)", getTargetBasic, nullptr, nullptr},
    {"int getCameraIntrinsics(int axe,vector cam)", getCameraIntrinsics, nullptr, nullptr},
    {"int retrieveCameraTarget()", retrieveCameraTarget, nullptr, nullptr},
    {"int retrieveCameraTarget2()", retrieveCameraTarget2, nullptr, nullptr},
    {"int setOwnView(vector camera,vector target,float roll)", setOwnView, nullptr, nullptr},
    {"int resetCameraTargetVIEW()", resetCameraTargetVIEW, nullptr, nullptr},
    {"int cameraViewUpdate()", cameraViewUpdate, nullptr, nullptr},
    {"int setCameraTarget(vector c,vector t,float roll)", setCameraTarget, nullptr, nullptr},
    {"int getMatrixCameraTarget(vector c,vector t,float roll,matrix m)", getMatrixCameraTarget, nullptr, nullptr},
    {"int setCameraTargetView()", setCameraTargetView, nullptr, nullptr},
    {"int setViewForRendering(vector cam,vector targ,float roll)", setViewForRendering, nullptr, nullptr},
    {"int setMatrixViewForRendering(matrix m)", setMatrixViewForRendering, nullptr, nullptr},
    {"int resetViewForRendering()", resetViewForRendering, nullptr, nullptr},
    {"int restoreViewForRendering()", restoreViewForRendering, nullptr, nullptr},
    {"int setFov(float fov)", setFov, nullptr, nullptr},
    {"int setFovBase(float fov)", setFovBase, nullptr, nullptr},
    {"int setDistancePerspective(float d)", setDistancePerspective, nullptr, nullptr},
    {"int setDistanceToScreen(float dist)", setDistanceToScreen, nullptr, nullptr},
    {"float getDistanceToScreen()", nullptr, getDistanceToScreen, nullptr},
    {"int setNearFar(float near,float far)", setNearFar, nullptr, nullptr},
    {"float near()", nullptr, nearPlane, nullptr},
    {"float far()", nullptr, farPlane, nullptr},
    {"int setProjection()", setProjection, nullptr, nullptr},
    {"int setProjectionXY(int w,int h)", setProjectionXY, nullptr, nullptr},
    {"int setOrthoProjection(float sx,float sy)", setOrthoProjection, nullptr, nullptr},
    {"int setClipping(float clip)", setClipping, nullptr, nullptr},
    {"int setAnimCamera(int key,float x,float y,float z)", setAnimCamera, nullptr, nullptr},
    {"int setAnimTarget(int key,float x,float y,float z)", setAnimTarget, nullptr, nullptr},
    {"int getAnimCamera(int key,vector v)", getAnimCamera, nullptr, nullptr},
    {"int getAnimTarget(int key,vector v)", getAnimTarget, nullptr, nullptr},
    {"int interpolationAnimCamera(int k1,int k2,float t)", interpolationAnimCamera, nullptr, nullptr},
    {"int camera(int xdep,int ydep,int zoom)", camera, nullptr, nullptr},
    {"int setXYDep(int xdep,int ydep)", setXYDep, nullptr, nullptr},
    {"int setZoom(float zoom)", setZoom, nullptr, nullptr},
    {"int getXCamera()", getXCamera, nullptr, nullptr},
    {"int getYCamera()", getYCamera, nullptr, nullptr},
    {"float getZoomCamera()", nullptr, getZoomCamera, nullptr},
    {"int cameraPosition(float theta,float phi,float zoom,float roll)", cameraPosition, nullptr, nullptr},
    {"int unSetCameraPosition()", unSetCameraPosition, nullptr, nullptr},
    {"int focus(int n)", focus, nullptr, nullptr},
    {"int focusAdded(int n)", focusAdded, nullptr, nullptr},
    {"int focusClone(int n)", focusClone, nullptr, nullptr},
    {"int focusXYZ(float x,float y,float z)", focusXYZ, nullptr, nullptr},
    {"int followClone(float x,float y,float z)", followClone, nullptr, nullptr},
    {"int cameraTrack(float x,float y,float z)", cameraTrack, nullptr, nullptr},
    {"int cameraAdded(int n)", cameraAdded, nullptr, nullptr},
    {"int camerAddedX(int add)", camerAddedX, nullptr, nullptr},
    {"int camerAddedY(int add)", camerAddedY, nullptr, nullptr},
    {"int camerAddedZ(int add)", camerAddedZ, nullptr, nullptr},
    {"int cameraObjectX(int add,vector dir)", cameraObjectX, nullptr, nullptr},
    {"int cameraObjectY(int add,vector dir)", cameraObjectY, nullptr, nullptr},
    {"int cameraObjectZ(int add,vector dir)", cameraObjectZ, nullptr, nullptr},
    {"int restoreCameraSettings()", restoreCameraSettings, nullptr, nullptr},
    {"int centered()", centered, nullptr, nullptr},
};

}  // namespace

const NativeFamily cameraNativeFamily = {"natives/camera.cpp", kCameraBodies,
                                         (int)(sizeof(kCameraBodies) / sizeof(kCameraBodies[0]))};
