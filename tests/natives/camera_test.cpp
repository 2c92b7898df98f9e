// The camera, view and projection natives through scripts,
// over the main scene with a few added objects and clones the tests place:
// the view convention against a double-precision reference, immediate
// against deferred natives, the follow modes as the next frame resolves
// them, the orbit, the perspective scale, the planes, the views prepared for
// rendering, the camera keys, the stored products against the live view, and
// bad numbers and cells without storage through the records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/engine_main.h"
#include "mesh/mesh_object.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"
#include "tests/render/device/gl_context.h"

namespace {

// ---- the view convention in double precision ----

struct D3 {
    // Double precision keeps the reference's own rounding far below the tolerances, so a
    // difference measures the engine's float arithmetic.
    double x, y, z;
};
D3 minus(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The order of the operands matters: the view's s is d x u, and swapping them would mirror view x.
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector comes back unchanged instead of dividing by zero, so an eye on its target gives d
// = 0 and not NaN.
D3 unit(D3 a)
{
    const double l = std::sqrt(dot(a, a));
    return l > 0 ? D3{a.x / l, a.y / l, a.z / l} : a;
}

// The view-space point of p for an eye E looking at T with roll r degrees:
// d the line of sight, u the up direction (0, -1, 0) made perpendicular to
// it (or +-Z when d is within 1e-5 of vertical), s = d x u.
D3 referenceView(D3 eye, D3 target, double roll, D3 p)
{
    const D3 d = unit(minus(target, eye));
    // The cosine between the line of sight and up (0, -1, 0). It reaches 1 when looking straight
    // up and -1 straight down, where up minus m * d shrinks to nothing and has no direction left.
    const double m = -d.y;
    D3 u;
    if (std::fabs(m) > 1 - 1e-5) u = {0, 0, m > 0 ? -1.0 : 1.0};
    else u = unit({-m * d.x, -1 - m * d.y, -m * d.z});
    const D3 s = unit(cross(d, u));
    const double r = roll * 3.14159265358979323846 / 180;
    const D3 q = minus(p, eye);
    // View y is negated because it grows downwards while u points up. Example: from the eye (0, 0,
    // -10) to the origin, d = (0, 0, 1), u = (0, -1, 0) and s = (1, 0, 0); the point (0, -1, 0)
    // has q . u = 1 and lands at (0, -1, 10).
    return {dot(q, s) * std::cos(r) - dot(q, u) * std::sin(r), -dot(q, u) * std::cos(r) - dot(q, s) * std::sin(r),
            dot(q, d)};
}

// Row-vector product with the translation in elements 12 to 14. There is no division by w, so it
// suits views but not projections.
Vector3 transformed(const Matrix4& m, const Vector3& p)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

bool allFinite(const Matrix4& m)
{
    for (float e : m.m)
        if (!std::isfinite(e)) return false;
    return true;
}

// The numbers a script echoed, in order (echoCells' leading type dropped).
std::vector<double> numbersOf(const ScriptRunCapture& r)
{
    std::vector<double> out;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<double> values;
        std::string w;
        while (words >> w) values.push_back(std::strtod(w.c_str(), nullptr));
        // A line with several values comes from echoCells and starts with a type number; a line
        // with one value is a plain echo and is kept whole.
        if (values.size() > 1) values.erase(values.begin());
        out.insert(out.end(), values.begin(), values.end());
    }
    return out;
}

// The fatal size check comes before the loop, which indexes both lists.
void expectNumbers(const std::vector<double>& got, const std::vector<double>& want, double tolerance,
                   const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], tolerance) << what << " value " << i;
}

// Also serves as a bad number in the tests: it is the first index past the added objects.
constexpr int kAddedCount = 3;

// Works on the process-wide mainScene and renderDevice, unlike a test with a scene of its own.
// SetUp therefore puts the values the tests depend on in a known state, and TearDown gives back
// the saved ones and detaches the fixture's objects.
struct CameraNatives : GlTest {
    // Sized once and not grown afterwards, because mainScene.addedObjects points at the elements.
    std::vector<MeshObject> objects = std::vector<MeshObject>(kAddedCount);
    SceneContext* savedScene = nullptr;
    RenderDevice* savedDevice = nullptr;
    SceneAnimation* savedStore = nullptr;
    int32_t savedTarget = -1;
    // The process's device keeps its projection values for the next test.
    float savedNear = 0, savedFar = 0, savedDistance = 0;

    void SetUp() override
    {
        GlTest::SetUp();
        savedScene = currentScene;
        currentScene = &mainScene;
        savedDevice = mainScene.device;
        mainScene.device = &renderDevice;
        resetCameraRig();
        // World up is negative y, so a larger y is lower down. The expected values throughout rest
        // on this.
        setUpVector(0.0f, -1.0f, 0.0f);
        // The height gives the expected perspective distances: half of 1536 is 768.
        screenSize = {2457, 1536};
        requestedScreenSize = {1920, 1080};
        vrScaling = 1.0f;
        mainScene.xdep = 512;
        mainScene.ydep = -128;
        mainScene.zoom = 15.0f;
        mainScene.focusObject = -1;
        // With no world objects, even focus(0) has to be refused.
        mainScene.worldCount = 0;
        mat4Identity(&mainScene.effectBaseMatrix);
        const Vector3 places[kAddedCount] = {{5, 0, 0}, {0, 10, 0}, {-3, 4, 2}};
        for (int i = 0; i < kAddedCount; i++) {
            MeshObject_construct(&objects[i]);
            objects[i].position = places[i];
            mainScene.addedObjects[i] = &objects[i];
        }
        mainScene.addedCount = kAddedCount;
        savedStore = mainScene.keyframeStore;
        savedTarget = renderDevice.currentTargetIndex;
        // -1 selects the primary target. A test that sets 0 draws its height from surfaceHeight[0]
        // instead.
        renderDevice.currentTargetIndex = -1;
        mainScene.clones[3].position = {1, 2, 3};
        // The last clone of the table, number 16383 in the scripts.
        mainScene.clones[kSceneClones - 1].position = {-7, 0, 7};
        savedNear = renderDevice.nearPlane;
        savedFar = renderDevice.farPlane;
        savedDistance = renderDevice.distanceToScreen;
        renderDevice.nearPlane = 0.1f;
        renderDevice.farPlane = 3000.0f;
        renderDevice.distanceToScreen = 768.0f;
        // Comes after the projection values are set and ends by refreshing the stored products, so
        // a test starts with matrices and products in step.
        placeDeviceMatrices();
        selectedObject = nullptr;
    }
    void TearDown() override
    {
        for (int i = 0; i < kAddedCount; i++) {
            // The table entry is cleared before the object it points at is destroyed.
            mainScene.addedObjects[i] = nullptr;
            MeshObject_destruct(&objects[i]);
        }
        mainScene.addedCount = 0;
        mainScene.device = savedDevice;
        mainScene.keyframeStore = savedStore;
        renderDevice.currentTargetIndex = savedTarget;
        renderDevice.nearPlane = savedNear;
        renderDevice.farPlane = savedFar;
        renderDevice.distanceToScreen = savedDistance;
        // A case's camera (not a number in one of them) is no later test's
        // view: the kept view and the device's are the identity again.
        resetCameraRig();
        mat4Identity(&viewMatrix);
        setViewMatrix(&renderDevice, &viewMatrix);
        // The camera key test fills these tables through the natives. They belong to the global
        // animation, so they are freed and its counters and flags zeroed here.
        freeAnimationKeyTables(&mainSceneAnimation);
        mainSceneAnimation.present = 0;
        mainSceneAnimation.nbFrames = 0;
        std::memset(mainSceneAnimation.keyFlags, 0, sizeof mainSceneAnimation.keyFlags);
        currentScene = savedScene;
        selectedObject = nullptr;
    }
    // Identity view and world, a perspective projection (w = view z) and a
    // 1000 x 800 viewport matrix centred on (500, 400).
    static void placeDeviceMatrices()
    {
        Matrix4 m;
        mat4Identity(&m);
        setViewMatrix(&renderDevice, &m);
        setDeviceWorldMatrix(&renderDevice, &m);
        // Starts from zeros, element 15 included: with element 11 at 1, w is exactly the view z.
        Matrix4 p{};
        p[0] = 2.0f;
        p[5] = 2.0f;
        p[10] = 1.0f;
        p[11] = 1.0f;
        // Gives the depth (z - 0.1) / z after the division by w, for example 0.99 at view z = 10.
        p[14] = -0.1f;
        renderDevice.matrices[kProjectionMatrix] = p;
        renderDevice.projectionCopy = p;
        Matrix4 s;
        mat4Identity(&s);
        // Maps -1..1 to 0..1000 across and 0..800 down. The y scale is positive, so there is no
        // flip: the point (0, 0) lands on (500, 400).
        s[0] = 500.0f;
        s[5] = 400.0f;
        s[12] = 500.0f;
        s[13] = 400.0f;
        renderDevice.matrices[kScreenMatrix] = s;
        // The combined products are stored, not computed on use, so they have to be refreshed
        // after the last matrix is set.
        refreshMatrixProducts();
    }
    // Runs the statements in OPEN and records a failure if the script does not end well, with its
    // text and errors; the output is returned either way.
    static ScriptRunCapture run(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r;
    }
    static std::vector<double> numbers(const std::string& statements) { return numbersOf(run(statements)); }
};

// Several callers pass a tolerance of 0, which demands the exact value.
void expectVector(const Vector3& got, const Vector3& want, float tolerance, const char* what)
{
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// ---- the view ----

TEST(CameraView, MatchesTheReferenceForRandomEyesTargetsAndRolls)
{
    // A plain TEST without the fixture, so the up vector the reference assumes has to be set here.
    setUpVector(0.0f, -1.0f, 0.0f);
    // The fixed seed repeats the same trials on each run, so the trial number printed with a
    // failure can be traced again.
    std::mt19937 random(94);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
    for (int trial = 0; trial < 500; trial++) {
        const Vector3 eye = {coordinate(random), coordinate(random), coordinate(random)};
        Vector3 target = {coordinate(random), coordinate(random), coordinate(random)};
        // The vertical directions would hardly come up by chance. The remainders 0 and 1 give ten
        // trials of each in the 500.
        if (trial % 50 == 0) target = {eye.x, eye.y + 5.0f, eye.z};  // straight below the eye
        if (trial % 50 == 1) target = {eye.x, eye.y - 5.0f, eye.z};  // straight above
        const float roll = trial % 7 == 0 ? 0.0f : angle(random);
        const Matrix4 view = cameraViewFrom(eye, target, roll);
        // Several points per view, because a wrong matrix can still map a single point correctly.
        for (int k = 0; k < 4; k++) {
            const Vector3 p = {coordinate(random), coordinate(random), coordinate(random)};
            const Vector3 got = transformed(view, p);
            const D3 want = referenceView({eye.x, eye.y, eye.z}, {target.x, target.y, target.z}, roll, {p.x, p.y, p.z});
            // Relative to the size of the coordinates (up to 40 apart).
            EXPECT_NEAR(got.x / 40.0, want.x / 40.0, 1e-5) << trial;
            EXPECT_NEAR(got.y / 40.0, want.y / 40.0, 1e-5) << trial;
            EXPECT_NEAR(got.z / 40.0, want.z / 40.0, 1e-5) << trial;
        }
    }
}

TEST(CameraView, AnEyeOnTheTargetBuildsFromTheZeroDirectionWithoutNaN)
{
    setUpVector(0.0f, -1.0f, 0.0f);
    const Vector3 eye = {1, 2, 3};
    // With p - E = (0, 1, 0) and u = (0, -1, 0), view y is -(-1) = 1. A point level with the eye
    // has no part along u and maps to zero, however far away it is.
    const Matrix4 view = cameraViewFrom(eye, eye, 0.0f);
    ASSERT_TRUE(allFinite(view));
    // d = 0, u = (0, -1, 0), s = 0: only view y is left, -(p - E) . u.
    expectVector(transformed(view, {1, 3, 3}), {0, 1, 0}, 1e-6f, "below the eye");
    expectVector(transformed(view, {4, 2, 9}), {0, 0, 0}, 1e-6f, "level with the eye");
    // A direction too short to be made unit counts as the zero direction.
    const Matrix4 tiny = cameraViewFrom({0, 0, 0}, {1e-39f, 0, 1e-39f}, 30.0f);
    // The squares of 1e-39 underflow to 0 in float, so a length taken from them would be 0 and a
    // division by it would give no finite number.
    EXPECT_TRUE(allFinite(tiny));
}

TEST_F(CameraNatives, SetCameraMapsPointsIntoViewSpaceAtOnce)
{
    struct Case {
        const char* point;
        std::vector<double> view;
    } cases[] = {
        {"v.x=0;v.y=0;v.z=0;", {0, 0, 10}},
        {"v.x=1;v.y=0;v.z=0;", {1, 0, 10}},
        {"v.x=0;v.y=-1;v.z=0;", {0, -1, 10}},
    };
    // The point is transformed in the same script that moves the camera, so the new view has to be
    // in force before the native returns.
    for (const Case& c : cases)
        expectNumbers(numbers(std::string("vector v;\nsetTarget(0,0,0);setCamera(0,0,-10);") + c.point +
                              "mulView(v);echoCells(v);"),
                      c.view, 1e-5, c.point);
    // The kept view is the device's.
    EXPECT_EQ(std::memcmp(viewMatrix.m, renderDevice.matrices[kViewMatrix].m, sizeof viewMatrix.m), 0);
    // The default of the other tests' expectations: the rig keeps the eye as it was given, without
    // rounding.
    expectVector(cameraRig.eye, {0, 0, -10}, 0, "eye");
}

// Here the line of sight is parallel to the up vector, so the usual construction has nothing to
// work with and the view takes its up direction from the z axis.
TEST_F(CameraNatives, AVerticalEyeBuildsAValidView)
{
    // The eye above the target (y is down): u = (0, 0, 1), the world's +Z is view -y.
    expectNumbers(numbers("vector v;\nsetTarget(0,0,0);setCamera(0,-10,0);v.z=1;mulView(v);echoCells(v);"
                          "v.x=0;v.y=0;v.z=0;mulView(v);echoCells(v);"),
                  {0, -1, 10, 0, 0, 10}, 1e-5, "above");
    EXPECT_TRUE(allFinite(renderDevice.matrices[kViewMatrix]));
    // Below it, u = (0, 0, -1): the world's +Z is view +y.
    expectNumbers(numbers("vector v;\nsetTarget(0,0,0);setCamera(0,10,0);v.z=1;mulView(v);echoCells(v);"), {0, 1, 10},
                  1e-5, "below");
}

TEST_F(CameraNatives, RollWaitsForTheNextRebuild)
{
    // With the 30 degree roll, the point (1, 0, 0) seen from z = -10 moves from (1, 0, 10) to (cos
    // 30, -sin 30, 10), about (0.866, -0.5, 10). The first half of the script shows it unmoved
    // right after setRoll; the second setCamera brings the roll in.
    const double c = std::cos(30 * 3.14159265358979 / 180), s = std::sin(30 * 3.14159265358979 / 180);
    expectNumbers(numbers("vector v;\nsetTarget(0,0,0);setCamera(0,0,-10);setRoll(30);v.x=1;mulView(v);echoCells(v);"
                          "setCamera(0,0,-10);v.x=1;v.y=0;v.z=0;mulView(v);echoCells(v);"),
                  {1, 0, 10, c, -s, 10}, 1e-5, "roll");
    EXPECT_FLOAT_EQ(cameraRig.roll, 30.0f);
}

TEST_F(CameraNatives, EyeOnTheTargetKeepsAFiniteView)
{
    // The second native makes eye and target meet, so the zero direction is reached through
    // scripts as well. The point one unit below the eye keeps its view y of 1.
    expectNumbers(numbers("vector v;\nsetCamera(1,2,3);setTarget(1,2,3);v.x=1;v.y=3;v.z=3;mulView(v);echoCells(v);"),
                  {0, 1, 0}, 1e-6, "eye on target");
    EXPECT_TRUE(allFinite(viewMatrix));
}

TEST_F(CameraNatives, OwnViewAndCameraTargetViews)
{
    // setOwnView: this view's roll only; the last resolved eye is the one before.
    run("vector c;\nvector t;\nsetCamera(4,5,6);setRoll(10);c.z=-10;setOwnView(c,t,45);");
    // The eye that setOwnView replaced, kept so that retrieveCameraTarget can go back to it.
    expectVector(cameraRig.lastEye, {4, 5, 6}, 0, "last eye");
    expectVector(mainScene.cameraEye, {0, 0, -10}, 0, "scene eye");
    // The 45 passed to setOwnView went into the matrix and not into the rig, which still has the
    // 10 from setRoll.
    EXPECT_FLOAT_EQ(cameraRig.roll, 10.0f);
    Matrix4 want = cameraViewFrom({0, 0, -10}, {0, 0, 0}, 45.0f);
    EXPECT_EQ(std::memcmp(renderDevice.matrices[kViewMatrix].m, want.m, sizeof want.m), 0);
    // setCameraTarget: the device only; setCameraTargetView gives the kept view back.
    const Matrix4 kept = viewMatrix;
    // From here the device's view and the kept view differ, until setCameraTargetView puts the
    // kept one back on the device.
    run("vector c;\nvector t;\nc.x=3;setCameraTarget(c,t,0);");
    want = cameraViewFrom({3, 0, 0}, {0, 0, 0}, 0.0f);
    EXPECT_EQ(std::memcmp(renderDevice.matrices[kViewMatrix].m, want.m, sizeof want.m), 0);
    EXPECT_EQ(std::memcmp(viewMatrix.m, kept.m, sizeof kept.m), 0);
    run("setCameraTargetView();");
    EXPECT_EQ(std::memcmp(renderDevice.matrices[kViewMatrix].m, kept.m, sizeof kept.m), 0);
    // getMatrixCameraTarget hands the same view over in script layout: a14..a34 the translation.
    std::vector<double> m =
        numbers("vector c;\nvector t;\nmatrix m;\nc.x=3;getMatrixCameraTarget(c,t,0,m);echoCells(m);");
    ASSERT_EQ(m.size(), 16u);
    // The same index on both sides: echoCells prints the script matrix in the order of the
    // engine's elements.
    for (int k = 0; k < 16; k++) EXPECT_NEAR(m[k], want.m[k], 1e-5) << k;
}

TEST_F(CameraNatives, ViewsPreparedForRendering)
{
    // Before any save: the origin and the identity view; the device is not told.
    cameraRig.eye = {1, 1, 1};
    const Matrix4 device = renderDevice.matrices[kViewMatrix];
    // Changes the rig and the kept view, so the checks below read viewMatrix and not the device's
    // matrix.
    run("resetViewForRendering();");
    expectVector(cameraRig.eye, {0, 0, 0}, 0, "origin");
    Matrix4 identity;
    mat4Identity(&identity);
    EXPECT_EQ(std::memcmp(viewMatrix.m, identity.m, sizeof identity.m), 0);
    run("restoreViewForRendering();");
    EXPECT_TRUE(allFinite(viewMatrix));
    // After setViewForRendering the pair gives back what it prepared.
    run("vector c;\nvector t;\nc.y=-2;c.z=-8;t.x=1;setViewForRendering(c,t,20);setCamera(9,9,9);");
    // The setCamera(9,9,9) at the end of the script moved the camera away, so the reset has
    // something to undo.
    const Matrix4 prepared = cameraViewFrom({0, -2, -8}, {1, 0, 0}, 20.0f);
    run("resetViewForRendering();");
    expectVector(cameraRig.eye, {0, -2, -8}, 0, "eye");
    expectVector(mainScene.cameraTarget, {1, 0, 0}, 0, "scene target");
    EXPECT_EQ(std::memcmp(viewMatrix.m, prepared.m, sizeof prepared.m), 0);
    run("setCamera(9,9,9);restoreViewForRendering();");
    // The restore builds the view anew from the prepared eye and target but with the rig's current
    // roll, not with the 20 given to setViewForRendering.
    const Matrix4 restored = cameraViewFrom({0, -2, -8}, {1, 0, 0}, cameraRig.roll);
    EXPECT_EQ(std::memcmp(viewMatrix.m, restored.m, sizeof restored.m), 0);
    // setMatrixViewForRendering keeps the script matrix, untold to the device.
    const Matrix4 before = renderDevice.matrices[kViewMatrix];
    run("matrix m;\nmatrixTranslate(m,1,2,3);setMatrixViewForRendering(m);");
    // The script matrix arrives with its translation in elements 12 to 14.
    EXPECT_FLOAT_EQ(viewMatrix[12], 1.0f);
    EXPECT_FLOAT_EQ(viewMatrix[14], 3.0f);
    EXPECT_EQ(std::memcmp(renderDevice.matrices[kViewMatrix].m, before.m, sizeof before.m), 0);
    (void)device;
}

// ---- the perspective scale and the planes ----

TEST_F(CameraNatives, PerspectiveScale)
{
    // setFovBase(90) gives half the height over tan 45, 1536 / 2 = 768. At 0 degrees the tangent
    // is 0 and setFov gives infinity, which is stored and echoed as such.
    // setDistancePerspective(0) is taken literally.
    const ScriptCase cases[] = {
        {"", "setFov(90);echoFloat(getDistanceToScreen());", "460.8\n"},
        {"", "setFov(0);echoFloat(getDistanceToScreen());", "inf\n"},
        {"", "setDistancePerspective(-1);echoFloat(getDistanceToScreen());", "768\n"},
        {"", "setDistancePerspective(0);echoFloat(getDistanceToScreen());", "0\n"},
        {"", "setDistancePerspective(540);echoFloat(getDistanceToScreen());", "540\n"},
        {"", "setDistanceToScreen(123.5);echoFloat(getDistanceToScreen());", "123.5\n"},
        {"", "setFovBase(90);echoFloat(getDistanceToScreen());", "768\n"},
    };
    expectCases(cases);
    // Doubling the scale doubles what setFov gives, from 460.8 to 921.6.
    vrScaling = 2.0f;
    expectCases({{"", "setFov(90);echoFloat(getDistanceToScreen());", "921.6\n"}});
    // Off the primary target, setFovBase takes the current target's height.
    renderDevice.currentTargetIndex = 0;
    // Half of 256 is the 128 expected below, in place of the 768 taken from the screen.
    renderDevice.surfaceHeight[0] = 256;
    expectCases({{"", "setFovBase(90);echoFloat(getDistanceToScreen());", "128\n"}});
}

TEST_F(CameraNatives, NearAndFarPlanes)
{
    // A pair is accepted when 0 < near < far. Zero, negative, equal and reversed pairs give -1 and
    // leave both planes as they were.
    const ScriptCase cases[] = {
        {"", "echoInt(setNearFar(0.5,200));echoFloat(near());echoFloat(far());", "0\n0.5\n200\n"},
        {"",
         "echoInt(setNearFar(0,200));echoInt(setNearFar(-1,200));echoInt(setNearFar(2,2));"
         "echoInt(setNearFar(2,1));echoFloat(near());echoFloat(far());",
         "-1\n-1\n-1\n-1\n0.1\n3000\n"},
    };
    for (const ScriptCase& c : cases) {
        // The natives write to the shared device, so the planes are put back before each case;
        // otherwise the second would find the 0.5 and 200 of the first.
        renderDevice.nearPlane = 0.1f;
        renderDevice.farPlane = 3000.0f;
        expectCases(&c, 1);
    }
    // The ortho projection takes the planes as they are.
    run("setNearFar(1,11);setOrthoProjection(200,100);");
    // 2 / 200 and 2 / 100 for the width and height, and 1 / (1 - 11) = -0.1 for the depth.
    EXPECT_FLOAT_EQ(renderDevice.matrices[kProjectionMatrix][0], 0.01f);
    EXPECT_FLOAT_EQ(renderDevice.matrices[kProjectionMatrix][5], 0.02f);
    EXPECT_FLOAT_EQ(renderDevice.matrices[kProjectionMatrix][10], -0.1f);
}

// ---- the orbit and the follow settings ----

TEST_F(CameraNatives, OrbitSettings)
{
    run("cameraPosition(90,0,10,0);");
    EXPECT_EQ(cameraRig.angleMode, 1);
    // The rig counts 4096 units to a full turn: 90 / 360 * 4096 = 1024.
    EXPECT_FLOAT_EQ(cameraRig.angleTheta, 1024.0f);
    EXPECT_FLOAT_EQ(cameraRig.anglePhi, 0.0f);
    // No focused object: the eye is the orbit offset itself.
    expectNumbers(numbers("vector v;\ncameraPosition(90,0,10,0);cameraViewUpdate();getCameraBasic(v);echoCells(v);"),
                  {10, 0, 0}, 1e-5, "orbit offset");
    // With the focused added object the offset is added to its position.
    mainScene.focusObject = 0;
    // Added object 0 is at (5, 0, 0), so the orbit distance of 10 puts the eye at x = 15. Back on
    // the scene's orbit, the zoom of 2 puts it at 5 + 2 = 7.
    expectNumbers(numbers("vector v;\ncameraPosition(90,0,10,0);cameraViewUpdate();getCameraBasic(v);echoCells(v);"
                          "getTargetBasic(v);echoCells(v);"),
                  {15, 0, 0, 5, 0, 0}, 1e-5, "around added object 0");
    // unSetCameraPosition goes back to the scene's orbit: xdep 1024, ydep 0, zoom 2.
    expectNumbers(numbers("vector v;\nunSetCameraPosition();camera(1024,0,2);cameraViewUpdate();getCameraBasic(v);"
                          "echoCells(v);echoInt(getXCamera());echoInt(getYCamera());echoFloat(getZoomCamera());"),
                  {7, 0, 0, 1024, 0, 2}, 1e-5, "scene orbit");
    // A focused number outside the added objects leaves the target step out.
    mainScene.focusObject = kAddedCount;
    // The target is set by hand because the update cannot take it from an object that does not
    // exist; the orbit offset is then added to (0, 0, 0).
    expectNumbers(numbers("vector v;\ncameraPosition(90,0,10,0);setTarget(0,0,0);cameraViewUpdate();getCameraBasic(v);"
                          "echoCells(v);"),
                  {10, 0, 0}, 1e-5, "bad focus object");
}

TEST_F(CameraNatives, ZoomRaisedToAHalfByTheCameraUpdate)
{
    // camera() stores the 0 as given and the update raises it to 0.5. A zoom of 0 would put the
    // eye on the target. setZoom and setXYDep store their values as they are.
    expectCases({{"",
                  "camera(0,0,0);echoFloat(getZoomCamera());restoreCameraSettings();echoFloat(getZoomCamera());"
                  "setXYDep(3,4);setZoom(7.5);echoInt(getXCamera());echoInt(getYCamera());echoFloat(getZoomCamera());",
                  "0\n0.5\n3\n4\n7.5\n"}});
}

TEST_F(CameraNatives, FocusPointAndClonesOnTheNextFrame)
{
    // The natives record what to follow and leave the eye alone; buildFrameView plays the next
    // frame and resolves it.
    run("focusXYZ(0,0,0);followClone(0,5,-10);");
    // Deferred: the next frame's camera step places the eye.
    buildFrameView(&mainScene);
    expectVector(cameraRig.eye, {0, 5, -10}, 0, "eye");
    expectVector(cameraRig.target, {0, 0, 0}, 0, "target");
    run("focusClone(3);");
    // A clone and a fixed point cannot both be the focus, so choosing the clone switches the point
    // off.
    EXPECT_EQ(cameraRig.focusPointActive, 0);
    buildFrameView(&mainScene);
    expectVector(cameraRig.target, {1, 2, 3}, 0, "clone target");
    // The offset (0, 5, -10) from followClone is added to the new target: (1, 2, 3) gives (1, 7,
    // -7).
    expectVector(cameraRig.eye, {1, 7, -7}, 0, "clone eye keeps the offset");
    run("focusClone(16383);");
    buildFrameView(&mainScene);
    expectVector(cameraRig.target, {-7, 0, 7}, 0, "last clone");
}

TEST_F(CameraNatives, TrackingSurvivesATargetChangeUntilFocusAdded)
{
    // The eye is the followed object's position plus the offset (1, 2, 3), so added object 0 at
    // (5, 0, 0) gives (6, 2, 3). Changing the target keeps the offset.
    run("cameraTrack(1,2,3);targetAdded(0);");
    buildFrameView(&mainScene);
    expectVector(cameraRig.eye, {6, 2, 3}, 0, "added 0");
    run("targetAdded(1);");
    buildFrameView(&mainScene);
    expectVector(cameraRig.eye, {1, 12, 3}, 0, "added 1");
    // Negative numbers name clones, with clone n written as -2 - n, so -5 is clone 3. Its position
    // (1, 2, 3) plus the offset gives (2, 4, 6).
    run("targetAdded(-5);");  // clone 3
    buildFrameView(&mainScene);
    expectVector(cameraRig.eye, {2, 4, 6}, 0, "clone 3");
    // Ends the tracking: the mode returns to 0 and the follow target to none, while the focus
    // moves to added object 2.
    run("focusAdded(2);");
    EXPECT_EQ(cameraRig.mode, 0);
    EXPECT_EQ(cameraRig.followTarget, -1);
    EXPECT_EQ(cameraRig.followAdded, 1);
    EXPECT_EQ(mainScene.focusObject, 2);
    // The eye rides on an added object; focus names a world object.
    run("cameraAdded(1);");
    buildFrameView(&mainScene);
    expectVector(cameraRig.eye, {0, 10, 0}, 0, "eye on added 1");
    run("noCameraTrack();");
    EXPECT_EQ(cameraRig.mode, 0);
}

TEST_F(CameraNatives, ResolvedFollowCameraAtOnce)
{
    // resetCameraTargetVIEW: the focused added object is the target, the eye on added object 2.
    mainScene.focusObject = 1;
    // No frame is built here: the native resolves eye and target itself and hands the view to the
    // device before it returns.
    run("cameraAdded(2);resetCameraTargetVIEW();");
    expectVector(cameraRig.eye, {-3, 4, 2}, 0, "eye");
    expectVector(cameraRig.target, {0, 10, 0}, 0, "target");
    // The resolved eye is remembered too, which is what the retrieve below goes back to.
    expectVector(cameraRig.lastEye, {-3, 4, 2}, 0, "last eye");
    const Matrix4 want = cameraViewFrom({-3, 4, 2}, {0, 10, 0}, 0.0f);
    EXPECT_EQ(std::memcmp(renderDevice.matrices[kViewMatrix].m, want.m, sizeof want.m), 0);
    // retrieveCameraTarget goes back to the last resolved camera.
    run("setCamera(50,50,50);retrieveCameraTarget();");
    expectVector(cameraRig.eye, {-3, 4, 2}, 0, "retrieved eye");
    // The retrieve writes the scene's camera as well as the rig's, so the two agree again.
    expectVector(mainScene.cameraEye, {-3, 4, 2}, 0, "scene eye");
}

TEST_F(CameraNatives, SceneCameraAndItsRetrieve)
{
    // Two cameras are in play. setCameraV and setTargetV write the scene's and switch to it, and
    // getCamera reads it back as 7, 8, 9. The rig still holds 1, 2, 3 and 4, 5, 6, and
    // retrieveCameraTarget2 returns to those.
    expectNumbers(numbers("vector v;\nsetCamera(1,2,3);setTarget(4,5,6);v.x=7;v.y=8;v.z=9;setCameraV(v);"
                          "v.x=0;setTargetV(v);getCamera(v);echoCells(v);retrieveCameraTarget2();getCameraBasic(v);"
                          "echoCells(v);getTargetBasic(v);echoCells(v);"),
                  {7, 8, 9, 1, 2, 3, 4, 5, 6}, 0, "retrieve");
    EXPECT_EQ(cameraRig.mode, 0);
    // Mode 666: the next frame takes the scene's camera.
    run("vector v;\nv.x=-1;setCameraV(v);");
    // This mode makes the frame copy the scene's camera into the rig, so the eye set by setCameraV
    // takes effect one frame later.
    EXPECT_EQ(cameraRig.mode, 666);
    buildFrameView(&mainScene);
    expectVector(cameraRig.eye, {-1, 0, 0}, 0, "scene eye");
}

TEST_F(CameraNatives, CameraIntrinsicsOfTheSceneCamera)
{
    // Looking along z, axis 0 is the up direction (0, -1, 0) and axis 1 points right, (1, 0, 0).
    // On a vertical line of sight axis 0 is (-1, 0, 0) from above and (1, 0, 0) from below, which
    // is not the z direction the view itself uses there.
    expectNumbers(numbers("vector c;\nvector t;\nvector a;\nc.z=-10;setOwnView(c,t,0);getCameraIntrinsics(0,a);"
                          "echoCells(a);getCameraIntrinsics(1,a);echoCells(a);"
                          "c.z=0;c.y=-10;setOwnView(c,t,0);getCameraIntrinsics(0,a);echoCells(a);"
                          "c.y=10;setOwnView(c,t,0);getCameraIntrinsics(0,a);echoCells(a);"),
                  {0, -1, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0}, 1e-6, "intrinsics");
}

TEST_F(CameraNatives, LocalAxesOfAnAddedObject)
{
    expectNumbers(numbers("vector d;\ncameraObjectY(0,d);echoCells(d);"), {0, 1, 0}, 0, "unrotated");
    // The native sets up the follow and restoreCameraSettings resolves it. The eye is the object's
    // position minus its local Y axis: (5, 0, 0) - (0, 1, 0).
    run("camerAddedY(0);restoreCameraSettings();");
    expectVector(cameraRig.target, {5, 0, 0}, 1e-6f, "target");
    expectVector(cameraRig.eye, {5, -1, 0}, 1e-6f, "one unit towards negative y");
    EXPECT_EQ(cameraRig.mode, 1);
    // Turned 90 degrees about y: the local X axis is row 0 of the rotation.
    objects[1].rotation = {0, 90, 0};
    // The expected axes are rows of the engine's own rotation matrix: elements 0 to 2 for X and 8
    // to 10 for Z.
    Matrix4 r;
    mat4Identity(&r);
    mat4MulEulersDegreesVec(&r, &objects[1].rotation);
    expectNumbers(numbers("vector d;\ncameraObjectX(1,d);echoCells(d);cameraObjectZ(1,d);echoCells(d);"),
                  {r[0], r[1], r[2], r[8], r[9], r[10]}, 1e-6, "turned");
    run("camerAddedZ(1);");
    // The offset is the negated Z axis, so the eye stands behind the object and looks along that
    // axis.
    expectVector(cameraRig.trackOffset, {-r[8], -r[9], -r[10]}, 1e-6f, "track offset");
    EXPECT_EQ(mainScene.focusObject, 1);
}

TEST_F(CameraNatives, CenteredNeedsASelection)
{
    // SetUp left the selection empty, which gives the failure value.
    expectCases({{"", "echoInt(centered());", "-1\n"}});
    MeshObject o;
    MeshObject_construct(&o);
    MeshObject_allocate(&o, 2, 0);
    o.vertices[0].pos = {0, 0, 0};
    o.vertices[1].pos = {4, 2, 0};
    selectedObject = &o;
    expectCases({{"", "echoInt(centered());", "0\n"}});
    // The middle of the extents, (2, 1, 0), is subtracted from both vertices, so the positions
    // themselves change and not the object's placement.
    expectVector(o.vertices[0].pos, {-2, -1, 0}, 0, "first");
    expectVector(o.vertices[1].pos, {2, 1, 0}, 0, "second");
    // Cleared before the local object is destroyed, or the global would go on pointing at it.
    selectedObject = nullptr;
    MeshObject_release(&o);
    MeshObject_destruct(&o);
}

// ---- projections ----

TEST_F(CameraNatives, ProjectionsReloadTheDeviceAndTheCamera)
{
    Matrix4 scene;
    mat4Identity(&scene);
    // A value unlike the fixture's 2, so the check can tell which projection was loaded. It
    // arrives with its sign turned, as -3.
    scene[0] = 3.0f;
    renderDevice.matrices[kSceneProjectionMatrix] = scene;
    // With a focused object the reload of the camera shows: the scene's target becomes added
    // object 0's position.
    mainScene.focusObject = 0;
    run("setProjection();");
    EXPECT_FLOAT_EQ(renderDevice.matrices[kProjectionMatrix][0], -3.0f);
    expectVector(mainScene.cameraTarget, {5, 0, 0}, 1e-6f, "scene camera from the rig");
    // The products were refreshed from the new projection and view.
    Matrix4 vp;
    // View times projection in this order, since points are row vectors. The bytes are compared,
    // so the product must be made with the same operation on the same inputs.
    mat4Multiply(&vp, &renderDevice.matrices[kViewMatrix], &renderDevice.matrices[kProjectionMatrix]);
    EXPECT_EQ(std::memcmp(vp.m, viewProjProduct.m, sizeof vp.m), 0);
    run("setProjectionXY(640,480);");
    EXPECT_EQ(renderDevice.primaryTargetWidth, 640);
    EXPECT_EQ(renderDevice.primaryTargetHeight, 480);
    run("setClipping(0.25);");
    EXPECT_FLOAT_EQ(mainScene.clipping, 0.25f);
    // TearDown does not put this field back, so the test does.
    mainScene.clipping = 1.0f;
}

TEST_F(CameraNatives, StoredProductsLagTheLiveViewUntilRefreshed)
{
    // The products are taken with the eye at z = -10. The script then moves it to -20, which makes
    // old and new results easy to tell apart.
    cameraRig.eye = {0, 0, -10};
    rebuildCameraView();
    refreshMatrixProducts();  // what the frame does before LOOP()
    const Matrix4 oldProducts = viewProjProduct;
    ScriptRunOptions options;
    // One frame, because the statements are in LOOP here, where scripts meet products made before
    // their own camera calls.
    options.frames = 1;
    ScriptRunCapture r = runScriptCaptured(
        "void OPEN()\n{\n}\nvoid LOOP()\n{\nvector v;\nsetCamera(0,0,-20);v.z=-20;mulView(v);echoCells(v);"
        "v.x=1;v.y=1;v.z=0;mulViewProj(v);echoCells(v);v.x=0;v.y=0;v.z=-19;echoFloat(mulViewZ(v));"
        "echoFloat(xProj(0,0,0));echoFloat(yProj(0,0,0));\n}\nvoid CLOSE()\n{\n}\n",
        options);
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The old products put (1, 1, 0) at view (1, 1, 10): (0.2, 0.2, (10 - 0.1) / 10).
    EXPECT_NE(std::memcmp(oldProducts.m, renderDevice.matrices[kViewMatrix].m, sizeof oldProducts.m), 0);
    // mulView and mulViewZ use the moved eye: z = -20 maps to 0 and z = -19 to 1. mulViewProj,
    // xProj and yProj still use the stored products, so (1, 1, 0) is at depth 10 and x is 2 * 1 /
    // 10 = 0.2.
    expectNumbers(numbersOf(r), {0, 0, 0, 0.2, 0.2, 0.99, 1, 500, 400}, 1e-5, "products");
    // Running the frame's script did not refresh the products either; that takes an explicit call.
    EXPECT_EQ(std::memcmp(oldProducts.m, viewProjProduct.m, sizeof oldProducts.m), 0);
    // After the refresh (matricesLoad's) mulViewProj sees the new view: (1, 1, 0) at view (1, 1, 20).
    refreshMatrixProducts();
    // At depth 20 x is 2 / 20 = 0.1 and the depth (20 - 0.1) / 20 = 0.995. mulViewProjZ leaves its
    // vector alone, so the same v can go to mulViewProj.
    expectNumbers(numbers("vector v;\nv.x=1;v.y=1;echoFloat(mulViewProjZ(v));mulViewProj(v);echoCells(v);"),
                  {0.995, 0.1, 0.1, 0.995}, 1e-5, "refreshed");
}

TEST_F(CameraNatives, MatricesInScriptLayout)
{
    run("setCamera(0,0,-10);setTarget(0,0,0);");
    // The load natives for the combined matrices copy the stored products, so these have to match
    // the camera just set.
    refreshMatrixProducts();
    const std::vector<double> got = numbers(
        "matrix a;\nmatrix b;\ngetView(a);loadView(b);echoCells(a);echoCells(b);getProjection(a);"
        "loadProj(b);echoCells(a);echoCells(b);getViewport(a);loadViewport(b);echoCells(a);echoCells(b);"
        "loadViewProj(a);echoCells(a);loadViewProjViewport(a);echoCells(a);");
    // Eight matrices of 16 numbers; fatal, because the loop below indexes the whole list.
    ASSERT_EQ(got.size(), 16u * 8);
    // In the order the script echoes them: a get native and its load counterpart must give the
    // same matrix, hence the pairs.
    const Matrix4* want[8] = {&renderDevice.matrices[kViewMatrix],
                              &renderDevice.matrices[kViewMatrix],
                              &renderDevice.matrices[kProjectionMatrix],
                              &renderDevice.matrices[kProjectionMatrix],
                              &renderDevice.matrices[kScreenMatrix],
                              &renderDevice.matrices[kScreenMatrix],
                              &viewProjProduct,
                              &viewProjViewportProduct};
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 16; k++) EXPECT_NEAR(got[16 * i + k], (*want[i])[k], 1e-3) << i << " " << k;
    // a14 of the script view is engine element 12: the view's x translation.
    expectCases({{"", "matrix a;\nsetCamera(3,0,-10);setTarget(3,0,0);getView(a);echoFloat(a.a14);", "-3\n"}});
    // The world products: W x V with an identity world.
    expectNumbers(numbers("vector v;\nsetCamera(0,0,-10);setTarget(0,0,0);mulView(v);echoCells(v);"), {0, 0, 10}, 1e-5,
                  "view");
    refreshMatrixProducts();
    // These natives overwrite their vector, so the script clears v before the next one.
    // mulViewProjViewportZ returns the depth and writes the vector too, unlike mulViewProjZ.
    expectNumbers(numbers("vector v;\nmulWorldView(v);echoCells(v);v.x=0;v.y=0;v.z=0;mulWorldViewProjViewport(v);"
                          "echoCells(v);v.x=0;v.y=0;v.z=0;mulViewProjViewport(v);echoCells(v);"
                          "v.x=0;v.y=0;v.z=0;echoFloat(mulViewProjViewportZ(v));echoCells(v);"),
                  {0, 0, 10, 500, 400, 0.99, 500, 400, 0.99, 0.99, 500, 400, 0.99}, 1e-5, "world products");
}

TEST_F(CameraNatives, PickVectorThroughTheCursor)
{
    run("setCamera(0,0,-10);setTarget(0,0,0);");
    // An offset would shift the ray sideways, and the centre would no longer look straight ahead.
    renderDevice.pickOffsetX = 0;
    // The cursor at the screen's centre looks along the line of sight.
    mouseX = screenSize.width / 2;
    mouseY = screenSize.height / 2;
    expectNumbers(numbers("vector p;\ngetPickVector(p);echoCells(p);"), {0, 0, 1}, 1e-3, "centre");
}

// ---- the camera keys ----

TEST_F(CameraNatives, CameraKeysAndTheirInterpolation)
{
    // One frame spans two keys: 0 and 1 are valid and 2 is the first outside.
    mainSceneAnimation.nbFrames = 1;
    mainSceneAnimation.present = 1;
    mainScene.keyframeStore = &mainSceneAnimation;
    // Every key set by the natives is a cut: the eye is key 0's.
    expectNumbers(numbers("vector v;\nsetAnimCamera(0,0,0,0);setAnimCamera(1,4,8,12);setAnimTarget(0,1,1,1);"
                          "setAnimTarget(1,5,5,5);getAnimCamera(1,v);echoCells(v);getAnimTarget(0,v);echoCells(v);"
                          "echoInt(interpolationAnimCamera(0,1,0.25));getCameraBasic(v);echoCells(v);"
                          "getTargetBasic(v);echoCells(v);"),
                  {4, 8, 12, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1}, 1e-6, "cut");
    // Set by the key natives. While it is set the interpolation takes key 0 whole, whatever t is.
    EXPECT_EQ(mainSceneAnimation.keyFlags[0], 1);
    // Without the cut the eye lies a quarter of the way to key 1's.
    mainSceneAnimation.keyFlags[0] = 0;
    // A quarter of the way: the eye is 0.25 * (4, 8, 12) = (1, 2, 3) and the target 1 + 0.25 * (5
    // - 1) = 2 on each axis.
    expectNumbers(numbers("vector v;\ninterpolationAnimCamera(0,1,0.25);getCameraBasic(v);echoCells(v);"
                          "getTargetBasic(v);echoCells(v);"),
                  {1, 2, 3, 2, 2, 2}, 1e-6, "blend");
    // Keys outside the store write nothing.
    cameraRig.eye = {9, 9, 9};
    expectCases({{"",
                  "vector v;\nv.x=3;echoInt(setAnimCamera(2,1,1,1));echoInt(setAnimTarget(-1,1,1,1));"
                  "echoInt(getAnimCamera(2,v));echoInt(getAnimTarget(-1,v));echoFloat(v.x);"
                  "echoInt(interpolationAnimCamera(0,2,0.5));echoInt(interpolationAnimCamera(-1,0,0.5));"
                  "echoInt(setAnimCamera(8192,1,1,1));",
                  "-1\n-1\n-1\n-1\n3\n-1\n-1\n-1\n"}});
    // The interpolation checks both keys before it touches the rig, even when just one of them is
    // bad.
    expectVector(cameraRig.eye, {9, 9, 9}, 0, "eye untouched");
}

// ---- bad numbers and cells ----

// The rig and the scene fields the natives write, compared whole.
struct CameraState {
    // Raw bytes of the whole rig, so a change to any of its fields shows without naming them here.
    unsigned char rig[sizeof(CameraRig)];
    int32_t focusObject, xdep, ydep;
    Vector3 cameraEye, cameraTarget;
    // The kept view is part of the state: a refused native must not rebuild it either.
    Matrix4 view;
};
// Copies by value, so the snapshot does not follow later changes.
CameraState cameraState()
{
    CameraState s;
    std::memcpy(s.rig, &cameraRig, sizeof s.rig);
    s.focusObject = mainScene.focusObject;
    s.xdep = mainScene.xdep;
    s.ydep = mainScene.ydep;
    s.cameraEye = mainScene.cameraEye;
    s.cameraTarget = mainScene.cameraTarget;
    s.view = viewMatrix;
    return s;
}
// Compares bit patterns where it uses memcmp, so a kept NaN would count as equal and 0 and -0 as
// different.
void expectSameState(const CameraState& a, const CameraState& b, const std::string& what)
{
    EXPECT_EQ(std::memcmp(a.rig, b.rig, sizeof a.rig), 0) << what;
    EXPECT_EQ(a.xdep, b.xdep) << what;
    EXPECT_EQ(a.ydep, b.ydep) << what;
    EXPECT_EQ(a.focusObject, b.focusObject) << what;
    EXPECT_EQ(std::memcmp(&a.cameraEye, &b.cameraEye, sizeof a.cameraEye), 0) << what;
    EXPECT_EQ(std::memcmp(&a.cameraTarget, &b.cameraTarget, sizeof a.cameraTarget), 0) << what;
    EXPECT_EQ(std::memcmp(a.view.m, b.view.m, sizeof a.view.m), 0) << what;
}

TEST_F(CameraNatives, BadObjectAndCloneNumbersChangeNothing)
{
    const char* natives[] = {"focus",       "focusAdded",  "FocusAdded", "cameraAdded",
                             "camerAddedX", "camerAddedY", "camerAddedZ"};
    // The first number on either side of the valid range and the ends of int. The lowest int is
    // written as a subtraction because 2147483648 does not fit an int literal.
    const int bad[] = {-1, 8192, kAddedCount, 2147483647, -2147483647 - 1};
    // A valid focus to start from, so that a native which cleared or replaced it would be noticed.
    mainScene.focusObject = 1;
    for (const char* n : natives)
        for (int b : bad) {
            // Taken anew for each call, so a failure names the call that made the change.
            const CameraState before = cameraState();
            const std::string call = std::string(n) + "(" + std::to_string(b) + ")";
            expectCases({{"", "echoInt(" + call + ");", "-1\n"}});
            expectSameState(before, cameraState(), call);
        }
    // focus names a world object: there are none.
    expectCases({{"", "echoInt(focus(0));", "-1\n"}});
    // These natives write a vector, so the 7 put in beforehand shows that a refused call leaves it
    // alone.
    for (const char* n : {"cameraObjectX", "cameraObjectY", "cameraObjectZ"})
        for (int b : bad)
            expectCases(
                {{"", "vector d;\nd.x=7;echoInt(" + std::string(n) + "(" + std::to_string(b) + ",d));echoFloat(d.x);",
                  "-1\n7\n"}});
    // 16384 is one past the last clone and 3 one past the added objects. Under the -2 - n rule
    // -16386 would be clone 16384, again one too far, and the lowest int must not slip through
    // when it is negated.
    const struct {
        const char* call;
        const char* result;
    } clones[] = {
        {"focusClone(-1)", "-1\n"},
        {"focusClone(16384)", "-1\n"},
        {"FocusClone(-5)", "-1\n"},
        {"targetAdded(8192)", "-1\n"},
        {"targetAdded(3)", "-1\n"},
        {"targetAdded(-16386)", "-1\n"},
        {"targetAdded(-2147483647-1)", "-1\n"},
    };
    for (const auto& c : clones) {
        const CameraState before = cameraState();
        expectCases({{"", std::string("echoInt(") + c.call + ");", c.result}});
        expectSameState(before, cameraState(), c.call);
    }
    // The edges that are numbers of the tables.
    expectCases({{"",
                  "echoInt(focusClone(0));echoInt(focusClone(16383));echoInt(targetAdded(-16385));"
                  "echoInt(targetAdded(-1));echoInt(targetAdded(2));echoInt(focusAdded(2));",
                  "0\n0\n0\n0\n0\n0\n"}});
    // A focused number outside the added objects is left out by the views.
    mainScene.focusObject = 8192;
    // The accepted calls above left a follow target behind. It is cleared so that the target can
    // only come from setTarget or the bad focus number.
    cameraRig.followTarget = -1;
    run("setTarget(1,1,1);resetCameraTargetVIEW();");
    expectVector(cameraRig.target, {1, 1, 1}, 0, "target kept");
}

TEST_F(CameraNatives, CellsWithoutStorageGiveTheFailureValue)
{
    // Records are looked up by signature and their routines called directly, because a script
    // would always pass a declared variable and could not produce these cells.
    const char* intRecords[] = {
        "int setCameraV(vector camera)",
        "int setTargetV(vector target)",
        "int getCamera(vector camera)",
        "int getTarget(vector target)",
        "int getCameraBasic(vector v)",
        "int getTargetBasic(vector v)",
        "int getCameraIntrinsics(int axe,vector cam)",
        "int setOwnView(vector camera,vector target,float roll)",
        "int setCameraTarget(vector c,vector t,float roll)",
        "int getMatrixCameraTarget(vector c,vector t,float roll,matrix m)",
        "int setViewForRendering(vector cam,vector targ,float roll)",
        "int setMatrixViewForRendering(matrix m)",
        "int getAnimCamera(int key,vector v)",
        "int getAnimTarget(int key,vector v)",
        "int cameraObjectX(int add,vector dir)",
        "int cameraObjectY(int add,vector dir)",
        "int cameraObjectZ(int add,vector dir)",
        "int getView(matrix m)",
        "int loadView(matrix m)",
        "int getProjection(matrix m)",
        "int loadProj(matrix m)",
        "int getViewport(matrix m)",
        "int loadViewport(matrix m)",
        "int loadViewProj(matrix m)",
        "int loadViewProjViewport(matrix m)",
        "int mulView(vector v)",
        "int mulWorldView(vector v)",
        "int mulViewProj(vector v)",
        "int mulViewProjViewport(vector v)",
        "int mulWorldViewProjViewport(vector v)",
        "int getPickVector(vector pick)",
    };
    // Kept apart because they have a float routine and answer 0, not -1.
    const char* floatRecords[] = {"float mulViewProjViewportZ(vector v)", "float mulViewProjZ(vector v)",
                                  "float mulViewZ(vector v)"};
    for (int kind = 0; kind < 2; kind++) {
        for (const char* signature : intRecords) {
            const ScriptBinding* record = nativeRecordOf(signature);
            ASSERT_NE(record, nullptr) << signature;
            ASSERT_NE(record->intRoutine, nullptr) << signature;
            // Zeroed, so the cells carry no storage in either round; they differ in the type
            // alone.
            ScriptVariable cells[kScriptMaxParams] = {};
            // A cell that is no structure, then a structure cell without storage.
            if (kind == 1)
                for (ScriptVariable& c : cells) c.type = kVarStruct;
            const CameraState before = cameraState();
            // Holds for natives that read the cell and for those that fill it: both have to look
            // at type and storage before using it.
            EXPECT_EQ(record->intRoutine(cells), -1) << signature;
            expectSameState(before, cameraState(), signature);
        }
        for (const char* signature : floatRecords) {
            const ScriptBinding* record = nativeRecordOf(signature);
            ASSERT_NE(record, nullptr) << signature;
            ASSERT_NE(record->floatRoutine, nullptr) << signature;
            ScriptVariable cells[kScriptMaxParams] = {};
            if (kind == 1)
                for (ScriptVariable& c : cells) c.type = kVarStruct;
            EXPECT_EQ(record->floatRoutine(cells), 0.0f) << signature;
        }
    }
}

TEST_F(CameraNatives, NotANumberIsStoredAsGiven)
{
    ScriptVariable cells[kScriptMaxParams] = {};
    // Fills the cells of all parameters, so one array serves setters with one number and with
    // three.
    for (ScriptVariable& c : cells) c.floatValue = std::nanf("");
    const char* setters[] = {"int setRoll(float roll)", "int setCamera(float x,float y,float z)",
                             "int setDistanceToScreen(float dist)", "int focusXYZ(float x,float y,float z)"};
    for (const char* signature : setters) {
        const ScriptBinding* record = nativeRecordOf(signature);
        ASSERT_NE(record, nullptr) << signature;
        // The setters do not examine the value: NaN is accepted, reported as success and stored.
        EXPECT_EQ(record->intRoutine(cells), 0) << signature;
    }
    // isnan is needed, as NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(cameraRig.roll));
    EXPECT_TRUE(std::isnan(cameraRig.eye.x));
    EXPECT_TRUE(std::isnan(cameraRig.focusPoint.z));
    EXPECT_TRUE(std::isnan(renderDevice.distanceToScreen));
    // NaN planes make no projection: refused like any other unsound pair.
    const ScriptBinding* nearFar = nativeRecordOf("int setNearFar(float near,float far)");
    ASSERT_NE(nearFar, nullptr);
    // Comparisons with NaN are false, so the pair cannot satisfy 0 < near < far and is turned
    // down.
    EXPECT_EQ(nearFar->intRoutine(cells), -1);
    // The near plane from SetUp is still there.
    EXPECT_FLOAT_EQ(renderDevice.nearPlane, 0.1f);
}

}  // namespace
