// The camera rig: orbit, follow with its focusObject corrections, the double
// click, the views built from the rig and the matrix products. GL-free: the
// scenes have no device, so no view goes to a device.
#include "engine/camera_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "engine/engine_core.h"
#include "mesh/mesh_object.h"
#include "platform/key_input.h"
#include "procgen/vegetation.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"

namespace {

// Checks the camera rig stage by stage, from the orbit offset through the followed target to the
// finished view matrix. The fixture puts the globals currentScene, mainScene and cameraRig into a
// known state, and its helpers place mesh objects whose coordinates tell which one was picked. The
// orbit writes an offset into cameraRig.eye, the follow step turns that into a position around the
// target, and building the view may then replace eye and target according to the rig's mode.
// transformPoint sends points through the resulting matrices, so a view or product is judged by
// where a point lands.
Vector3 transformPoint(const Matrix4& m, const Vector3& p)
{
    // The point is taken as a row vector with the translation in elements 12 to 14. No w is
    // computed, so there is no perspective divide. With m[0] = 2 and m[12] = 1, x = 1 becomes 3.
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// Objects at known positions placed into the main scene, emptied afterwards.
class CameraRigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = currentScene;
        currentScene = &mainScene;
        resetCameraRig();
        animationPlaying = 0;
        cameraKeysSwitch = 0;
        mouseWheelDelta = 0;
        timeDT = 1.0f;
        mainScene.device = nullptr;
        // With all counts at zero nothing can be followed until a test places objects itself.
        mainScene.worldCount = mainScene.addedCount = mainScene.plantCount = 0;
        // The angles count 4096 units to a turn, so 512 is 45 degrees of yaw and -128 is -11.25
        // degrees of pitch. With zoom 15 this gives the orbit offset (10.4028, -2.9264, 10.4028)
        // that several tests expect.
        mainScene.xdep = 512;
        mainScene.ydep = -128;
        mainScene.zoom = 15.0f;
        mainScene.focusObject = 0;
        // The applied view is multiplied by this matrix, so it must be the identity for the plain
        // view to come out.
        mat4Identity(&mainScene.effectBaseMatrix);
        // The scene gets raw pointers into this vector, so it must not be resized again during a
        // test. Elements 0 to 7 serve as world objects and 8 to 15 as added objects.
        objects.resize(16);
        for (MeshObject& o : objects) MeshObject_construct(&o);
    }
    void TearDown() override
    {
        // The slots are emptied before the objects are destructed, or the global scene would keep
        // pointers to dead objects. Eight slots of each kind are all that the placing helpers can
        // fill.
        for (int i = 0; i < 8; ++i) mainScene.worldObjects[i] = mainScene.addedObjects[i] = nullptr;
        mainScene.worldCount = mainScene.addedCount = 0;
        for (MeshObject& o : objects) MeshObject_destruct(&o);
        currentScene = saved;
        animationPlaying = 0;
        cameraKeysSwitch = 0;
    }
    // World object i lands at x = 100 + i, so a target's x names the object it came from. n may be
    // at most 8: a larger one would run into the added half and past the slots that TearDown
    // empties.
    void placeWorld(int n)
    {
        for (int i = 0; i < n; ++i) {
            objects[i].position = {100.0f + i, 0, 0};
            mainScene.worldObjects[i] = &objects[i];
        }
        // Slots from n upwards keep the pointers of an earlier, larger call; the count alone marks
        // them as absent.
        mainScene.worldCount = n;
    }
    void placeAdded(int n)
    {
        for (int i = 0; i < n; ++i) {
            // Added objects are told apart by y = 200 + i, with x at 0, so they cannot be mistaken
            // for world objects.
            objects[8 + i].position = {0, 200.0f + i, 0};
            mainScene.addedObjects[i] = &objects[8 + i];
        }
        mainScene.addedCount = n;
    }
    SceneContext* saved = nullptr;
    std::vector<MeshObject> objects;
};

TEST_F(CameraRigTest, OrbitOffsetFromTheSceneAnglesOrTheRigAngles)
{
    struct Case {
        // With 0 the offset comes from the scene's xdep, ydep and zoom; with 1 it comes from the
        // rig's theta, phi and distance.
        uint8_t angleMode;
        int xdep, ydep;
        float zoom, theta, phi, distance;
        Vector3 eye;
        float zoomAfter;
    };
    // In the first row y is 15 * sin(-11.25 degrees) = -2.9264, while x and z are each 15 *
    // cos(11.25 degrees) * sin(45 degrees) = 10.4028. In the last row theta 2048 is half a turn,
    // which puts the eye at z = -4.
    const Case cases[] = {
        {0, 512, -128, 15.0f, 0, 0, 0, {10.4028f, -2.9264f, 10.4028f}, 15.0f},
        {0, 0, 0, 0.2f, 0, 0, 0, {0.0f, 0.0f, 0.5f}, 0.5f},              // zoom raised to 0.5
        {0, 1024, 0, 2.0f, 0, 0, 0, {2.0f, 0.0f, 0.0f}, 2.0f},           // a quarter turn of yaw
        {0, 0, 1024, 3.0f, 0, 0, 0, {0.0f, 3.0f, 0.0f}, 3.0f},           // a quarter turn of pitch
        {1, 512, -128, 0.1f, 2048, 0, 4.0f, {0.0f, 0.0f, -4.0f}, 0.5f},  // the rig's angles; zoom still raised
    };
    for (const Case& c : cases) {
        mainScene.xdep = c.xdep;
        mainScene.ydep = c.ydep;
        mainScene.zoom = c.zoom;
        cameraRig.angleMode = c.angleMode;
        cameraRig.angleTheta = c.theta;
        cameraRig.anglePhi = c.phi;
        cameraRig.angleDistance = c.distance;
        orbitCameraOffset();
        EXPECT_NEAR(cameraRig.eye.x, c.eye.x, 1e-4) << c.xdep << " " << c.ydep;
        EXPECT_NEAR(cameraRig.eye.y, c.eye.y, 1e-4) << c.xdep << " " << c.ydep;
        EXPECT_NEAR(cameraRig.eye.z, c.eye.z, 1e-4) << c.xdep << " " << c.ydep;
        EXPECT_FLOAT_EQ(mainScene.zoom, c.zoomAfter);
    }
}

TEST_F(CameraRigTest, FollowCorrectsTheFocusObject)
{
    struct Case {
        int worlds, addeds, followAdded, focus;
        // The follow step may write a corrected number back into the scene, so the number is
        // checked as well as the position.
        int focusAfter;
        Vector3 target;  // before the offset (1, 2, 3) is added
    };
    const Case cases[] = {
        {5, 0, 0, 9, 0, {100, 0, 0}},  // beyond the world objects: world object 0
        {5, 0, 0, 3, 3, {103, 0, 0}},  {5, 0, 0, -1, 0, {100, 0, 0}}, {2, 3, 1, 1, 1, {0, 201, 0}},  // an added object
        {2, 3, 1, 3, 3, {0, 0, 0}},                                 // the added count itself: the origin
        {2, 3, 1, 4, 0, {100, 0, 0}},                               // beyond: focusObject 0 and world object 0
        {2, 3, 1, -1, 0, {100, 0, 0}}, {0, 3, 1, 4, 0, {0, 0, 0}},  // no world objects: the origin
        {0, 3, 0, 2, 2, {0, 202, 0}},   // a world focus without world objects takes the added ones
        {0, 0, 0, 7, 7, {50, 50, 50}},  // nothing to follow: the target keeps its value
    };
    for (const Case& c : cases) {
        // The rows share the scene's slots, so in the rows without world objects slot 0 still
        // points at an object at x = 100. A target at the origin there shows that the count
        // decides and not the pointer.
        placeWorld(c.worlds);
        placeAdded(c.addeds);
        cameraRig.followAdded = c.followAdded;
        mainScene.focusObject = c.focus;
        // A value no placed object has, so an untouched target can be told from one set to the
        // origin.
        cameraRig.target = {50, 50, 50};
        cameraRig.targetOffset = {1, 2, 3};
        cameraRig.eye = {10, 0, 0};  // the orbit offset
        followCameraTarget();
        EXPECT_EQ(mainScene.focusObject, c.focusAfter) << c.worlds << " " << c.addeds << " " << c.focus;
        EXPECT_FLOAT_EQ(cameraRig.target.x, c.target.x + 1) << c.worlds << " " << c.addeds << " " << c.focus;
        EXPECT_FLOAT_EQ(cameraRig.target.y, c.target.y + 2) << c.worlds << " " << c.addeds << " " << c.focus;
        EXPECT_FLOAT_EQ(cameraRig.target.z, c.target.z + 3);
        // The eye goes in as an offset and comes out as a position around the shifted target. In
        // the first row the target becomes 100 + 1 = 101 and the eye 111.
        EXPECT_FLOAT_EQ(cameraRig.eye.x, cameraRig.target.x + 10);
        EXPECT_FLOAT_EQ(cameraRig.eye.y, cameraRig.target.y);
    }
}

TEST_F(CameraRigTest, FollowTakesAPlantsPosition)
{
    VegetationGenerator plant;
    vegetalInit(&plant);
    plant.position = {7, -3, 4};
    // The scene borrows a pointer to a local generator, so the slot has to be emptied before the
    // test returns.
    mainScene.plants[2][0] = &plant;
    cameraRig.followPlant = 1;
    struct Case {
        int focus;
        Vector3 target;  // before the offset (1, 2, 3) is added
    };
    // Plant 2 has a generator; plant 1 and a number outside the table keep the target.
    for (const Case& c : {Case{2, {7, -3, 4}}, Case{1, {50, 50, 50}}, Case{9000, {50, 50, 50}}}) {
        // Number 9000 must be rejected before the plant table is indexed; the target then stays at
        // 50 and still receives the offset, giving 51, 52 and 53.
        mainScene.focusObject = c.focus;
        cameraRig.target = {50, 50, 50};
        cameraRig.targetOffset = {1, 2, 3};
        cameraRig.eye = {10, 0, 0};
        followCameraTarget();
        EXPECT_FLOAT_EQ(cameraRig.target.x, c.target.x + 1) << c.focus;
        EXPECT_FLOAT_EQ(cameraRig.target.y, c.target.y + 2) << c.focus;
        EXPECT_FLOAT_EQ(cameraRig.target.z, c.target.z + 3) << c.focus;
    }
    cameraRig.followPlant = 0;
    mainScene.plants[2][0] = nullptr;
}

TEST_F(CameraRigTest, DoubleClickNeedsPressReleasePressInsideTheWindow)
{
    // Runs of (button state, frames); the frame at which doubleClick is first
    // set (counted from 1), or 0 for none.
    struct Run {
        // A button state held for a number of consecutive frames; {0, 17} means released for 17
        // frames.
        int button, frames;
    };
    struct Case {
        const char* name;
        std::vector<Run> runs;
        int clickFrame;
    };
    // The window is measured from the first press. Pressed on frame 1, a second press on frame 19
    // still counts and one on frame 20 does not. In the last row the press on frame 32 finds the
    // old window over and opens a new one, so the click comes with the press on frame 34.
    const std::vector<Case> cases = {
        {"quick double click", {{0, 2}, {1, 3}, {0, 3}, {1, 1}}, 9},
        {"second press on the window's last frame", {{1, 1}, {0, 17}, {1, 1}}, 19},
        {"second press one frame late", {{1, 1}, {0, 18}, {1, 1}}, 0},
        {"release too late opens a new window", {{1, 18}, {0, 5}, {1, 1}}, 0},
        {"one press only", {{1, 40}}, 0},
        {"press and release only", {{1, 2}, {0, 40}}, 0},
        {"late click after a lone press", {{1, 1}, {0, 30}, {1, 1}, {0, 1}, {1, 1}}, 34},
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh rig, since a half-finished click would otherwise carry over
        // into the next row.
        resetCameraRig();
        int frame = 0, seen = 0;
        for (const Run& r : c.runs)
            for (int i = 0; i < r.frames; ++i) {
                ++frame;
                stepDoubleClick(r.button);
                // Only the first frame is kept, because the state may still read as shown on later
                // frames.
                if (cameraRig.doubleClick == kDoubleClickShown && seen == 0) seen = frame;
            }
        EXPECT_EQ(seen, c.clickFrame) << c.name;
    }
}

TEST_F(CameraRigTest, FrameCameraCountsClicksFromTheMouseAndTurnsTheZoomSpeed)
{
    placeWorld(1);
    // One frame is run for each button state, since a click is recognised from the changes between
    // frames: up, down, up, down.
    mouseButtons[0] = 0;
    updateFrameCamera();
    mouseButtons[0] = 1;
    updateFrameCamera();
    mouseButtons[0] = 0;
    updateFrameCamera();
    mouseButtons[0] = 1;
    updateFrameCamera();
    // The button state is global and the fixture does not reset it, so it is released here for the
    // tests that follow.
    mouseButtons[0] = 0;
    EXPECT_EQ(cameraRig.doubleClick, kDoubleClickShown);
    EXPECT_FLOAT_EQ(upVector.y, -1.0f);
    // The wheel: zoomSpeed += dt * 4 * wheel / 10, zoom += zoomSpeed * dt, wheel := 0.
    mainScene.zoom = 15.0f;
    cameraRig.zoomSpeed = 0.0f;
    mouseWheelDelta = 5;
    timeDT = 1.0f;
    updateFrameCamera();
    // The speed is 0 + 1 * 4 * 5 / 10 = 2 and the zoom 15 + 2 * 1 = 17. The wheel's part is not
    // damped in the frame that adds it, or the speed would read 1.7.
    EXPECT_FLOAT_EQ(cameraRig.zoomSpeed, 2.0f);
    EXPECT_FLOAT_EQ(mainScene.zoom, 17.0f);
    EXPECT_EQ(mouseWheelDelta, 0);
    // Damped by 0.85^dt when dt > 0.5.
    timeDT = 2.0f;
    // Read before the call, because the eye is expected at the zoom the frame starts with, 17, and
    // not at the one the remaining speed leads to.
    float orbitZoom = mainScene.zoom;
    updateFrameCamera();
    // The wheel was zeroed by the frame before, so only the damping acts: 2 * 0.85 * 0.85 = 1.445.
    EXPECT_NEAR(cameraRig.zoomSpeed, 2.0f * 0.85f * 0.85f, 1e-6);
    // The orbit around world object 0.
    EXPECT_NEAR(cameraRig.target.x, 100.0f, 1e-5);
    float dx = cameraRig.eye.x - cameraRig.target.x, dy = cameraRig.eye.y - cameraRig.target.y,
          dz = cameraRig.eye.z - cameraRig.target.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), orbitZoom, 1e-3);
}

TEST_F(CameraRigTest, KeysPlaceTheCameraWhileTheAnimationPlaysWithSwitchCamera)
{
    placeWorld(2);
    // Neither position can come from an orbit around the placed objects, so finding them unchanged
    // proves that the follow was skipped.
    cameraRig.eye = {1, 2, 3};
    cameraRig.target = {4, 5, 6};
    animationPlaying = 1;
    cameraKeysSwitch = 1;
    updateFrameCamera();
    EXPECT_FLOAT_EQ(cameraRig.eye.x, 1);
    EXPECT_FLOAT_EQ(cameraRig.target.x, 4);
    applyCameraView();
    EXPECT_FLOAT_EQ(cameraRig.eye.z, 3);
    EXPECT_FLOAT_EQ(cameraRig.target.z, 6);
    // Applying the view copies the rig's eye into the scene camera even while the keys own the
    // rig.
    EXPECT_FLOAT_EQ(mainScene.cameraEye.y, 2);
    cameraKeysSwitch = 0;  // not under the keys: the orbit around world object 0
    updateFrameCamera();
    EXPECT_FLOAT_EQ(cameraRig.target.x, 100.0f);
}

TEST_F(CameraRigTest, FrameViewFollowsTheModeChain)
{
    placeAdded(3);
    // Clone n is followed with the target number -2 - n, so the row with -9 reaches this clone.
    mainScene.clones[7].position = {7, 7, 7};
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing and write only to the
        // global cameraRig.
        void (*set)();
        Vector3 eye, target;
    };
    // Eye (50, 0, 0) and target (60, 0, 0) unless a step replaces them.
    const Case cases[] = {
        {"scene camera ignores every other setting",
         [] {
             cameraRig.mode = 666;
             cameraRig.eyeOnAdded = 1;
             cameraRig.focusPointActive = 1;
         },
         {-1, -2, -3},
         {-4, -5, -6}},
        {"eye on an added object, target a followed one",
         [] {
             cameraRig.eyeOnAdded = 0;
             cameraRig.followTarget = 2;
         },
         {0, 200, 0},
         {0, 202, 0}},
        {"clone follow",
         [] {
             cameraRig.followTarget = -9;
             cameraRig.trackOffset = {0, 0, 1};
         },
         {7, 7, 8},
         {7, 7, 7}},
        {"focus point after tracking gives the same eye",
         [] {
             cameraRig.mode = 1;
             cameraRig.trackOffset = {1, 0, 0};
             cameraRig.focusPointActive = 1;
             cameraRig.focusPoint = {3, 3, 3};
         },
         {4, 3, 3},
         {3, 3, 3}},
        {"absent added objects are ignored",
         [] {
             cameraRig.mode = 1;
             cameraRig.eyeOnAdded = 5;
             cameraRig.followTarget = 6;
             cameraRig.trackOffset = {0, 1, 0};
         },
         {60, 1, 0},
         {60, 0, 0}},
    };
    for (const Case& c : cases) {
        resetCameraRig();
        cameraRig.eye = {50, 0, 0};
        cameraRig.target = {60, 0, 0};
        mainScene.focusObject = 1;  // the frame's rule has no focus-object step
        mainScene.cameraEye = {-1, -2, -3};
        mainScene.cameraTarget = {-4, -5, -6};
        c.set();
        buildFrameView(&mainScene);
        EXPECT_FLOAT_EQ(cameraRig.eye.x, c.eye.x) << c.name;
        EXPECT_FLOAT_EQ(cameraRig.eye.y, c.eye.y) << c.name;
        EXPECT_FLOAT_EQ(cameraRig.eye.z, c.eye.z) << c.name;
        EXPECT_FLOAT_EQ(cameraRig.target.x, c.target.x) << c.name;
        EXPECT_FLOAT_EQ(cameraRig.target.y, c.target.y) << c.name;
        EXPECT_FLOAT_EQ(cameraRig.target.z, c.target.z) << c.name;
        // lastEye and lastTarget must hold the final positions, after every replacement in the
        // chain.
        EXPECT_FLOAT_EQ(cameraRig.lastEye.x, c.eye.x) << c.name;
        EXPECT_FLOAT_EQ(cameraRig.lastTarget.z, c.target.z) << c.name;
        EXPECT_FLOAT_EQ(mainScene.cameraEye.x, -1) << c.name;  // the frame's view writes no scene camera
    }
}

TEST_F(CameraRigTest, AppliedViewTakesAnAddedFocusObjectAndWritesTheSceneCamera)
{
    placeWorld(3);
    placeAdded(3);
    mainScene.focusObject = 2;
    cameraRig.followAdded = 0;  // the follow takes world object 2, the focus step added object 2
    applyCameraView();
    EXPECT_FLOAT_EQ(cameraRig.target.y, 202.0f);
    // The focus step moves only the target. The eye keeps the place the follow gave it around
    // world object 2, at x = 102 + 10.4028.
    EXPECT_NEAR(cameraRig.eye.x, 102.0f + 10.4028f, 1e-3);  // the orbit around world object 2
    EXPECT_FLOAT_EQ(mainScene.cameraTarget.y, 202.0f);
    EXPECT_FLOAT_EQ(cameraRig.lastEye.x, cameraRig.eye.x);
    // Seen through the view, the target has to lie on the axis in front of the eye: x and y zero,
    // z positive.
    Vector3 t = transformPoint(viewMatrix, cameraRig.target);
    EXPECT_NEAR(t.x, 0, 1e-3);
    EXPECT_NEAR(t.y, 0, 1e-3);
    EXPECT_GT(t.z, 0);
}

TEST_F(CameraRigTest, TheViewLooksFromTheEyeAlongPlusZ)
{
    // Added object 0 matches focusObject 0, which would become the target in another mode. With
    // mode 666 the scene's own camera has to win over it.
    placeAdded(1);
    cameraRig.mode = 666;
    mainScene.cameraEye = {1, 2, 3};
    mainScene.cameraTarget = {1, 2, 13};
    applyCameraView();
    Vector3 t = transformPoint(viewMatrix, {1, 2, 13});
    EXPECT_NEAR(t.x, 0, 1e-4);
    EXPECT_NEAR(t.y, 0, 1e-4);
    // The depth is the plain distance from eye to target, 13 - 3 = 10, so the view does not scale.
    EXPECT_NEAR(t.z, 10, 1e-4);
    Vector3 e = transformPoint(viewMatrix, {1, 2, 3});
    EXPECT_NEAR(e.z, 0, 1e-4);
    // The effect base matrix is multiplied onto the view.
    mat4Identity(&mainScene.effectBaseMatrix);
    mat4AddTranslation(&mainScene.effectBaseMatrix, 0, 0, 5);
    applyCameraView();
    // The base matrix adds its 5 to the depth of 10.
    EXPECT_NEAR(transformPoint(viewMatrix, {1, 2, 13}).z, 15, 1e-4);
}

TEST_F(CameraRigTest, SceneCameraLeavesTheRigViewAlone)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    // A full copy, compared element by element below, since setCameraAndTarget has to write the
    // given scene's own view and leave the global one alone.
    Matrix4 before = viewMatrix;
    setCameraAndTarget(scene.get(), {0, 0, 0}, {0, 0, 4});
    EXPECT_FLOAT_EQ(scene->cameraTarget.z, 4);
    EXPECT_NEAR(transformPoint(scene->sceneView, {0, 0, 4}).z, 4, 1e-5);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(viewMatrix[k], before[k]);
}

TEST_F(CameraRigTest, MatrixProductsAreTakenFromTheDevice)
{
    RenderDevice* device = &renderDevice;
    // The device is global, so its matrices are kept here and put back at the end. This local
    // array hides the fixture's member of the same name.
    Matrix4 saved[kDeviceMatrixCount];
    for (int i = 0; i < kDeviceMatrixCount; ++i) saved[i] = device->matrices[i];
    auto scale = [](float s, float tx) {
        Matrix4 m;
        mat4Identity(&m);
        m[0] = s;
        m[12] = tx;
        return m;
    };
    // Only the world matrix has a translation, which makes the order of the factors visible: x = 1
    // gives (1 * 2 + 1) * 3 = 9, while view before world would give 1 * 3 * 2 + 1 = 7.
    device->matrices[kWorldMatrix] = scale(2, 1);
    device->matrices[kViewMatrix] = scale(3, 0);
    device->matrices[kProjectionMatrix] = scale(5, 0);
    device->matrices[kScreenMatrix] = scale(7, 0);
    refreshMatrixProducts();
    // x' = ((x * 2 + 1) * 3) * 5 * 7 along the chain.
    EXPECT_FLOAT_EQ(transformPoint(worldViewProduct, {1, 0, 0}).x, 9);
    EXPECT_FLOAT_EQ(transformPoint(worldViewProjProduct, {1, 0, 0}).x, 45);
    EXPECT_FLOAT_EQ(transformPoint(worldViewProjViewportProduct, {1, 0, 0}).x, 315);
    // Without the world matrix the translation drops out: 1 * 3 * 5 = 15, and 105 with the screen
    // matrix.
    EXPECT_FLOAT_EQ(transformPoint(viewProjProduct, {1, 0, 0}).x, 15);
    EXPECT_FLOAT_EQ(transformPoint(viewProjViewportProduct, {1, 0, 0}).x, 105);
    for (int i = 0; i < kDeviceMatrixCount; ++i) device->matrices[i] = saved[i];
}

TEST_F(CameraRigTest, OrbitResetOfTheReleases)
{
    // Values the reset has to overwrite; the pitch already stands at -128 from the fixture.
    cameraRig.targetOffset = {4, 4, 4};
    cameraRig.target = {9, 9, 9};
    mainScene.zoom = 1;
    mainScene.xdep = 0;
    resetOrbitCamera(&mainScene);
    EXPECT_FLOAT_EQ(mainScene.zoom, 15.0f);
    EXPECT_EQ(mainScene.xdep, 512);
    EXPECT_EQ(mainScene.ydep, -128);
    EXPECT_FLOAT_EQ(cameraRig.target.x, 0.0f);
    EXPECT_FLOAT_EQ(cameraRig.targetOffset.y, 0.0f);
    // With the target back at the origin, the eye equals the bare orbit offset.
    EXPECT_NEAR(cameraRig.eye.x, 10.4028f, 1e-4);
}

}  // namespace
