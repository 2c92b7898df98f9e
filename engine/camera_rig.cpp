// The camera rig: orbit, follow, the frame's camera step with the double
// click, the view built on demand and the scene's own camera.
#include "engine/camera_rig.h"

#include <cmath>

#include "base/checked_size.h"
#include "base/matrix4.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "mesh/mesh_object.h"
#include "platform/key_input.h"
#include "procgen/plant_routines.h"
#include "render/device/render_device.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"

// Turns user input and the followed object into an eye, a target and a view matrix. The field
// cameraRig.eye changes meaning on the way: orbitCameraOffset writes it as an offset from the
// target, and the follow step then adds the target to make it a position. The offset therefore has
// to be written anew before each follow, or the target is added twice. After that,
// chooseEyeAndTarget lets the rig's overrides replace either point, and the view is built from the
// result. The engine frame, the scene step and the script-driven calls run different parts of this
// chain on the same shared rig.
CameraRig cameraRig;
// The products below are copied from this identity, so it must stay defined before them.
Matrix4 viewMatrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
Matrix4 worldViewProduct = viewMatrix;
Matrix4 worldViewProjProduct = viewMatrix;
Matrix4 worldViewProjViewportProduct = viewMatrix;
Matrix4 viewProjProduct = viewMatrix;
Matrix4 viewProjViewportProduct = viewMatrix;
int32_t mouseWheelDelta = 0;
int32_t cameraKeysSwitch = 0;

namespace {

// Runs the reset during static initialisation. It must stay below cameraRig, whose own
// initialisation has to come first.
struct RigStartValues {
    RigStartValues() { resetCameraRig(); }
} rigStartValues;

Vector3 add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Added object n when it numbers an existing object of the scene.
const MeshObject* addedAt(const SceneContext* scene, int n)
{
    // A null result can mean a number out of range or an empty slot; callers treat both alike and
    // keep the eye or target they had.
    if (n < 0 || n >= countOf(scene->addedCount, kSceneAddedObjects)) return nullptr;
    return scene->addedObjects[n];
}

Vector3 positionOr(const MeshObject* o, const Vector3& fallback) { return o ? o->position : fallback; }

// The follow half shared by followCameraTarget and updateFrameCamera.
void followOn(SceneContext* scene)
{
    // While the keys place the camera, eye and target are left alone. The eye is then already a
    // position, because the callers skip the orbit offset under the same condition.
    if (cameraFollowsKeys()) return;
    int n = scene->focusObject;
    const int worlds = countOf(scene->worldCount, kSceneWorldObjects);
    const int addeds = countOf(scene->addedCount, kSceneAddedObjects);
    if (cameraRig.followPlant == 1) {
        // The plant's position is its first vegetation generator's; a plant
        // without one keeps the target.
        scenePlantPosition(scene, n, &cameraRig.target);
    } else if (cameraRig.followAdded == 0 && worlds > 0) {
        // A bad number is corrected in the scene itself, so later readers of focusObject see 0
        // too.
        if (n < 0 || n >= worlds) {
            scene->focusObject = 0;
            n = 0;
        }
        cameraRig.target = positionOr(scene->worldObjects[n], cameraRig.target);
    } else if (addeds > 0) {
        // Reached when added objects are followed, or when the scene has no world objects. With 3
        // added objects, 0 to 2 follow an object, 3 (the count itself) looks at the origin, and 4
        // or -1 resets focusObject to 0 and takes world object 0, or the origin if there is none.
        if (n >= 0 && n < addeds) {
            cameraRig.target = positionOr(scene->addedObjects[n], cameraRig.target);
        } else if (n == addeds) {
            cameraRig.target = {0, 0, 0};
        } else {
            scene->focusObject = 0;
            cameraRig.target = worlds > 0 ? positionOr(scene->worldObjects[0], Vector3{0, 0, 0}) : Vector3{0, 0, 0};
        }
    }
    cameraRig.target = add(cameraRig.target, cameraRig.targetOffset);
    // Expects the orbit offset in eye; from here on eye is a position.
    cameraRig.eye = add(cameraRig.eye, cameraRig.target);
}

// The mode chain of the views built from the rig; withFocusObject adds the
// step that takes the target from an added focusObject (applyCameraView's).
void chooseEyeAndTarget(const SceneContext* scene, bool withFocusObject)
{
    // Later steps overwrite earlier ones, so their order is the precedence: followed object or
    // clone, then focus point, then tracking. If no step applies, the eye and target from the
    // follow remain.
    CameraRig& r = cameraRig;
    if (r.mode == kCameraModeScene) {
        r.eye = scene->cameraEye;
        r.target = scene->cameraTarget;
        return;
    }
    if (const MeshObject* o = addedAt(scene, r.eyeOnAdded)) r.eye = o->position;
    if (withFocusObject)
        if (const MeshObject* o = addedAt(scene, scene->focusObject)) r.target = o->position;
    if (r.followTarget >= 0) {
        if (const MeshObject* o = addedAt(scene, r.followTarget)) r.target = o->position;
    } else if (r.followTarget <= -2) {
        // A clone number outside the table is ignored (the frame drops it).
        int64_t clone = -((int64_t)r.followTarget + 2);
        // The values -2, -3 and -5 name clones 0, 1 and 3. The branch condition already rules out
        // negative clone numbers, so the upper bound is enough.
        if (clone < kSceneClones) {
            r.target = scene->clones[clone].position;
            r.eye = add(r.target, r.trackOffset);
        }
    }
    if (r.focusPointActive) {
        r.target = r.focusPoint;
        r.eye = add(r.focusPoint, r.trackOffset);
    }
    // Stands last so that the eye is placed relative to whichever target won above.
    if (r.mode == kCameraModeTracking) r.eye = add(r.target, r.trackOffset);
}

// Clone n of the scene when n lies within the clone table.
const CloneSlot* cloneAt(const SceneContext* scene, int64_t n)
{
    return n >= 0 && n < kSceneClones ? &scene->clones[n] : nullptr;
}

bool isFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool isFinite(const Matrix4& m)
{
    for (float e : m.m)
        if (!std::isfinite(e)) return false;
    return true;
}

Matrix4 viewFromDirection(const Vector3& eye, const Vector3& direction, float roll)
{
    Matrix4 v;
    mat4Identity(&v);
    mat4ViewFromDirection(&v, &eye, &direction, roll);
    return v;
}

void buildView(Matrix4* out, const Vector3& eye, const Vector3& target, float roll, const Matrix4& base)
{
    // Works in a local and copies at the end, so base is read in full before out is written.
    Matrix4 v = cameraViewFrom(eye, target, roll);
    mat4Mul(&v, &base);
    *out = v;
}

// Accepts a null scene and falls back to the process-wide device, so the result is never null.
RenderDevice* deviceOf(const SceneContext* scene) { return scene && scene->device ? scene->device : &renderDevice; }

}  // namespace

void resetCameraRig()
{
    cameraRig = CameraRig{};
    // Zero would name added object 0 or follow it, so the two "none" fields need -1 after the
    // zeroing.
    cameraRig.eyeOnAdded = -1;
    cameraRig.followTarget = -1;
    mat4Identity(&cameraRig.renderingView);
}

// For example 1024 gives 3.1415927 * 2 / 4, about 1.571, a quarter turn.
float orbitAngleRadians(float a) { return 3.1415927f * 2.0f * a / 4096.0f; }

bool cameraFollowsKeys() { return animationPlaying != 0 && cameraKeysSwitch != 0; }

void orbitCameraOffset()
{
    SceneContext* scene = &mainScene;
    // The limit is applied even when the angle fields supply the distance; angleDistance itself is
    // not limited.
    if (scene->zoom < 0.5f) scene->zoom = 0.5f;
    float t, p, d;
    if (cameraRig.angleMode == 1) {
        t = orbitAngleRadians(cameraRig.angleTheta);
        p = orbitAngleRadians(cameraRig.anglePhi);
        d = cameraRig.angleDistance;
    } else {
        t = orbitAngleRadians((float)scene->xdep);
        p = orbitAngleRadians((float)scene->ydep);
        d = scene->zoom;
    }
    // Yaw 0 and pitch 0 put the eye at (0, 0, d). The start values 512, -128 and zoom 15 give
    // about (10.40, -2.93, 10.40); since up is -y, that is above the target.
    cameraRig.eye = {std::cos(p) * std::sin(t) * d, std::sin(p) * d, std::cos(p) * std::cos(t) * d};
}

void followCameraTarget()
{
    SceneContext* scene = currentScene ? currentScene : &mainScene;
    // With timeDT 1, one wheel unit gives speed 0.4; the zoom grows by 0.4 and the speed then
    // decays to 0.34. Here the speed goes into the zoom without timeDT, unlike in
    // updateFrameCamera.
    cameraRig.zoomSpeed += (float)mouseWheelDelta * 4.0f * timeDT / 10.0f;
    scene->zoom += cameraRig.zoomSpeed;
    cameraRig.zoomSpeed *= std::pow(0.85f, timeDT);
    // The delta is consumed here, so a second camera step in the same frame does not count it
    // again.
    mouseWheelDelta = 0;
    followOn(scene);
}

void stepDoubleClick(int32_t button)
{
    CameraRig& r = cameraRig;
    int32_t b = button ? 1 : 0;
    if (b != r.previousButton) {
        // A press from rest sets the timer to 17. A release before it has run down turns it to
        // -17, and a press before that has climbed back to 0 counts as the double click. The sign
        // thus tells which half of the gesture is awaited, and unchanged frames move the timer one
        // step towards 0.
        if (r.clickTimer == 0) {
            r.clickTimer = kDoubleClickWindow;
        } else if (b == 0) {
            r.clickTimer = -kDoubleClickWindow;
        } else if (r.clickTimer < 0) {
            r.doubleClick = kDoubleClickShown;
            r.clickTimer = 0;
        }
    } else if (r.clickTimer < 0) {
        r.clickTimer++;
    } else if (r.clickTimer > 0) {
        r.clickTimer--;
    }
    r.previousButton = b;
}

void updateFrameCamera()
{
    SceneContext* scene = &mainScene;
    // The device's viewport, projection and view for the frame's size.
    if (engineSetUp && scene->device) {
        RenderDevice* device = scene->device;
        int width = screenSize.width;
        // The height comes from the device's own viewport when that is set, the width from
        // screenSize.
        int height = device->primaryViewport[3] > 0 ? device->primaryViewport[3] : screenSize.height;
        setDeviceViewport(device, 0, 0, width, height);
        applyProjectionWithSize(device, width, height);
        // This is the view built earlier; the rig changes made below reach viewMatrix only when a
        // view is next built.
        setViewMatrix(device, &viewMatrix);
    }
    // The double click and the up vector.
    stepDoubleClick(mouseButtons[0]);
    setUpVector(0.0f, -1.0f, 0.0f);
    // The orbit offset unless the keys move the camera; the zoom, damped per
    // frame and driven by the wheel; the follow.
    if (!cameraFollowsKeys()) orbitCameraOffset();
    // Steps with timeDT of 0.5 or less skip the damping. The power of timeDT makes one step of 2
    // decay like two steps of 1.
    if (timeDT > 0.5f) cameraRig.zoomSpeed *= std::pow(0.85f, timeDT);
    cameraRig.zoomSpeed += timeDT * 4.0f * (float)mouseWheelDelta / 10.0f;
    mouseWheelDelta = 0;
    scene->zoom += cameraRig.zoomSpeed * timeDT;
    followOn(scene);
}

void applyCameraView()
{
    SceneContext* scene = currentScene ? currentScene : &mainScene;
    // The offset uses the main scene's zoom before followCameraTarget changes it, so a wheel step
    // shows in the offset of the next call.
    if (!cameraFollowsKeys()) orbitCameraOffset();
    followCameraTarget();
    chooseEyeAndTarget(scene, true);
    cameraRig.lastEye = cameraRig.eye;
    cameraRig.lastTarget = cameraRig.target;
    scene->cameraEye = cameraRig.eye;
    scene->cameraTarget = cameraRig.target;
    buildView(&viewMatrix, cameraRig.eye, cameraRig.target, cameraRig.roll, scene->effectBaseMatrix);
    // Comes before refreshMatrixProducts, which reads the view from the device and not from
    // viewMatrix.
    if (scene->device) setViewMatrix(scene->device, &viewMatrix);
    refreshMatrixProducts();
}

void buildFrameView(const SceneContext* scene)
{
    // Runs neither orbit nor follow: without an override, the view uses the eye and target the rig
    // already holds.
    chooseEyeAndTarget(scene, false);
    cameraRig.lastEye = cameraRig.eye;
    cameraRig.lastTarget = cameraRig.target;
    buildView(&viewMatrix, cameraRig.eye, cameraRig.target, cameraRig.roll, scene->effectBaseMatrix);
}

void buildSceneStepView(SceneContext* scene)
{
    chooseEyeAndTarget(scene, true);
    cameraRig.lastEye = cameraRig.eye;
    cameraRig.lastTarget = cameraRig.target;
    scene->cameraEye = cameraRig.eye;
    scene->cameraTarget = cameraRig.target;
    Matrix4 identity;
    mat4Identity(&identity);
    buildView(&viewMatrix, cameraRig.eye, cameraRig.target, cameraRig.roll, identity);
}

void refreshMatrixProducts()
{
    const RenderDevice* device = deviceOf(currentScene);
    const Matrix4& v = device->matrices[kViewMatrix];
    const Matrix4& w = device->matrices[kWorldMatrix];
    const Matrix4& p = device->matrices[kProjectionMatrix];
    const Matrix4& s = device->matrices[kScreenMatrix];
    // Each longer product starts from the shorter one just computed, so this order must be kept.
    mat4Multiply(&worldViewProduct, &w, &v);
    mat4Multiply(&worldViewProjProduct, &worldViewProduct, &p);
    mat4Multiply(&worldViewProjViewportProduct, &worldViewProjProduct, &s);
    mat4Multiply(&viewProjProduct, &v, &p);
    mat4Multiply(&viewProjViewportProduct, &viewProjProduct, &s);
}

void setCameraAndTarget(SceneContext* scene, const Vector3& eye, const Vector3& target)
{
    // The rig is not written; views built from the rig take up these points under
    // kCameraModeScene.
    scene->cameraEye = eye;
    scene->cameraTarget = target;
    buildView(&scene->sceneView, eye, target, 0.0f, scene->effectBaseMatrix);
}

void resetOrbitCamera(SceneContext* scene)
{
    cameraRig.targetOffset = {0, 0, 0};
    scene->zoom = 15.0f;
    scene->xdep = 512;
    scene->ydep = -128;
    cameraRig.target = {0, 0, 0};
    // Reads the main scene's angles and zoom, whichever scene was passed, or the rig's angle
    // fields when angleMode is 1. With the target at 0, the offset is also the eye's position.
    orbitCameraOffset();
}

Matrix4 cameraViewFrom(const Vector3& eye, const Vector3& target, float roll)
{
    // The second attempt is made just for finite arguments; a non-finite view that comes from
    // non-finite input is returned as it is.
    Matrix4 v = viewFromDirection(eye, sub(target, eye), roll);
    // A direction whose length underflows while it is not zero cannot be made
    // unit (its reciprocal length overflows): it counts as the zero direction.
    if (!isFinite(v) && isFinite(eye) && isFinite(target) && std::isfinite(roll))
        v = viewFromDirection(eye, Vector3{0, 0, 0}, roll);
    return v;
}

RenderDevice* cameraDevice() { return deviceOf(currentScene); }

void rebuildCameraView()
{
    // Leaves out the scene's effectBaseMatrix and does not refresh the matrix products.
    viewMatrix = cameraViewFrom(cameraRig.eye, cameraRig.target, cameraRig.roll);
    setViewMatrix(cameraDevice(), &viewMatrix);
}

void resolveFollowedCameraView()
{
    const SceneContext* scene = currentScene ? currentScene : &mainScene;
    chooseEyeAndTarget(scene, true);
    cameraRig.lastEye = cameraRig.eye;
    cameraRig.lastTarget = cameraRig.target;
    rebuildCameraView();
}

void updateOrbitCameraView()
{
    const SceneContext* scene = currentScene ? currentScene : &mainScene;
    CameraRig& r = cameraRig;
    // Runs even while the keys place the camera, unlike in applyCameraView, so eye starts as a
    // fresh offset.
    orbitCameraOffset();
    if (r.mode == kCameraModeScene) {
        r.eye = scene->cameraEye;
        r.target = scene->cameraTarget;
    } else {
        if (const MeshObject* o = addedAt(scene, r.eyeOnAdded)) r.eye = o->position;
        if (r.followTarget >= 0) {
            if (const MeshObject* o = addedAt(scene, r.followTarget)) r.target = o->position;
        } else if (r.followTarget <= -2) {
            if (const CloneSlot* c = cloneAt(scene, -((int64_t)r.followTarget + 2))) {
                r.target = c->position;
                r.eye = add(r.target, r.trackOffset);
            }
        } else if (const MeshObject* o = addedAt(scene, scene->focusObject)) {
            // The orbit offset (or the eye's added object) around the focused object.
            r.target = o->position;
            // With an orbit offset of (10, -3, 10) and the object at (5, 0, 0), the eye becomes
            // (15, -3, 10).
            r.eye = add(r.eye, r.target);
        }
        if (r.focusPointActive) {
            r.target = r.focusPoint;
            r.eye = add(r.focusPoint, r.trackOffset);
        }
        if (r.mode == kCameraModeTracking) r.eye = add(r.target, r.trackOffset);
    }
    r.lastEye = r.eye;
    r.lastTarget = r.target;
    viewMatrix = cameraViewFrom(r.eye, r.target, r.roll);
    RenderDevice* device = cameraDevice();
    // Viewport and projection are set for the full screen size before the view is given over; the
    // matrix products keep their old values until refreshMatrixProducts is called.
    setDeviceViewport(device, 0, 0, screenSize.width, screenSize.height);
    applyProjectionWithSize(device, screenSize.width, screenSize.height);
    setViewMatrix(device, &viewMatrix);
}
