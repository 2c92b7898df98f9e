// The box visibility tests: the camera-inside and centre steps, the far
// factor, the screen limits of each test, the corner rule checked against an
// independent double-precision projection of the eight corners, and the
// prepared tests of a pass (with their quick rejection) against the plain ones.
#include "scene/visibility_tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"

namespace {

class Visibility : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    std::deque<MeshObject> objects;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        scene->device = device.get();
        // Camera at the origin looking along +z; screen x = x / z, y = y / z.
        mat4Identity(&device->matrices[kViewMatrix]);
        Matrix4& p = device->matrices[kProjectionMatrix];
        p = Matrix4{};
        p[0] = p[5] = p[11] = 1.0f;
        scene->cameraEye = {0, 0, 0};
        scene->cameraTarget = {0, 0, 1000000};  // far away, inside no test box
        device->distanceToScreen = 1.0f;
    }
    void TearDown() override
    {
        for (MeshObject& o : objects) MeshObject_destruct(&o);
    }
    MeshObject& object(bool added)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        if (added) scene->addedObjects[scene->addedCount++] = &o;
        else scene->worldObjects[scene->worldCount++] = &o;
        return o;
    }
};

TEST_F(Visibility, BoxesInFrontBehindAndBeyondOneEdge)
{
    EXPECT_TRUE(testOcclusionCube(scene.get(), {0, 0, 10}, 1));
    EXPECT_FALSE(testOcclusionCube(scene.get(), {0, 0, -10}, 1));        // all corners behind
    EXPECT_FALSE(testOcclusionShadowCube(scene.get(), {30, 0, 10}, 1));  // all x / z above 1
    // Raising the screen limit keeps a box just off the edge.
    scene->clipping = 3.5f;
    EXPECT_TRUE(testOcclusionShadowCube(scene.get(), {30, 0, 10}, 1));
}

TEST_F(Visibility, CameraInsideWinsOverEveryRule)
{
    scene->cameraEye = {0, 0, -50};
    EXPECT_TRUE(testOcclusionCube(scene.get(), {0, 0, -50}, 1));  // behind the view, but holds the eye
    scene->cameraEye = {0, 0, 0};
    scene->cameraTarget = {0, 0, 50000};
    EXPECT_TRUE(testOcclusionShadowCube(scene.get(), {0, 0, 50000}, 1));  // beyond the far limit, holds the target
    // On a face is not inside.
    scene->cameraTarget = {0, 0, 1000000};
    scene->cameraEye = {0, 0, -49};
    EXPECT_FALSE(testOcclusionShadowCube(scene.get(), {0, 0, -50}, 1));
}

TEST_F(Visibility, FarLimitIsTwiceTheDistance)
{
    // Default distance 10000: rejected only when every corner lies deeper than 20000.
    EXPECT_TRUE(testOcclusionShadowCube(scene.get(), {0, 0, 20000.5f}, 1));
    EXPECT_FALSE(testOcclusionShadowCube(scene.get(), {0, 0, 20001.5f}, 1));
    EXPECT_TRUE(testOcclusionCubeNoFar(scene.get(), {0, 0, 50000}, 1));
    EXPECT_TRUE(testOcclusionCubeEyeMarginNoFar(scene.get(), {0, 0, 50000}, 1, 1));
    EXPECT_FALSE(testOcclusionCubeEyeMargin(scene.get(), {0, 0, 50000}, 1, 1));
    scene->occlusionRangeSecond = 100;
    EXPECT_FALSE(testOcclusionShadowCube(scene.get(), {0, 0, 250}, 1));
    EXPECT_TRUE(testOcclusionCube(scene.get(), {0, 0, 250}, 1));
}

TEST_F(Visibility, BoxesAcrossTheCameraPlaneAreNotRejectedByEdges)
{
    // Corners behind sit at the screen centre, so the edge counts never reach 8.
    EXPECT_TRUE(testOcclusionShadowCube(scene.get(), {40, 0, 0.5f}, 1));
    // The centre step may still reject it: a narrow margin rejects, the
    // default focal length's wide one keeps it.
    EXPECT_FALSE(testOcclusionCube(scene.get(), {40, 0, 0.5f}, 1));
    device->distanceToScreen = 768.0f;
    EXPECT_TRUE(testOcclusionCube(scene.get(), {40, 0, 0.5f}, 1));
}

TEST_F(Visibility, CentreStepRejectsWhatTheCornersWouldNot)
{
    // With a tiny focal length the margin is small: a cube whose centre
    // projects far off the edge is rejected by the centre step alone.
    device->distanceToScreen = 0.001f;
    const Vector3 c = {25, 0, 10};
    EXPECT_FALSE(testOcclusionCube(scene.get(), c, 1));
    EXPECT_FALSE(testOcclusionShadowCube(scene.get(), c, 1));
    // The default focal length makes the margin wide: kept by that step, and
    // then by the corners only when they do not all lie beyond one edge.
    device->distanceToScreen = 768.0f;
    EXPECT_FALSE(testOcclusionCube(scene.get(), c, 1));
    EXPECT_TRUE(testOcclusionCube(scene.get(), {10.5f, 0, 10}, 1));
}

TEST_F(Visibility, EyeMarginCube)
{
    scene->cameraEye = {0, 0, -3};
    EXPECT_FALSE(testOcclusionCubeEyeMargin(scene.get(), {0, 0, -5}, 1, 1));
    EXPECT_TRUE(testOcclusionCubeEyeMargin(scene.get(), {0, 0, -5}, 1, 4));
}

TEST_F(Visibility, AddedObjectUsesTheTargetAspect)
{
    MeshObject& o = object(true);
    o.cullRadius = 0.1f;
    o.position = {15, 0, 10};                                // screen x near 1.5
    EXPECT_FALSE(testOcclusionAddedObject(scene.get(), 0));  // no recorded target: limit 1
    device->primaryTargetWidth = 1920;
    device->primaryTargetHeight = 1080;
    EXPECT_TRUE(testOcclusionAddedObject(scene.get(), 0));  // limit 1.7777778
    device->primaryTargetWidth = 1080;
    device->primaryTargetHeight = 1920;
    EXPECT_FALSE(testOcclusionAddedObject(scene.get(), 0));  // taller than wide: 1
    // Placed by its world matrix with options 512.
    o.options = 512;
    mat4Identity(&o.worldMatrix);
    o.worldMatrix[14] = 10;
    EXPECT_TRUE(testOcclusionAddedObject(scene.get(), 0));
    EXPECT_TRUE(testOcclusionAddedMatrix(scene.get(), &o));
    EXPECT_FALSE(testOcclusionAddedObject(scene.get(), 1));
    EXPECT_FALSE(testOcclusionAddedObject(scene.get(), -1));
    EXPECT_FALSE(testOcclusionAddedMatrix(scene.get(), nullptr));
}

TEST_F(Visibility, WorldObjectSelectorPicksTheScreenLimit)
{
    MeshObject& w = object(false);
    const float box[6] = {14, 16, -1, 1, 9, 11};  // x / z between 1.27 and 1.78
    std::copy(box, box + 6, w.worldBox);
    scene->exteriorReflectionOcclusion = 2.0f;
    EXPECT_FALSE(testOcclusionWorldObject(scene.get(), 0, 1));
    EXPECT_FALSE(testOcclusionWorldObject(scene.get(), 0, 0));
    EXPECT_TRUE(testOcclusionWorldObject(scene.get(), 0, 666));
    EXPECT_FALSE(testOcclusionWorldObject(scene.get(), 5, 1));
    EXPECT_FALSE(testOcclusionWorldObject(scene.get(), kSceneWorldObjects, 1));
}

TEST_F(Visibility, PointWithinShadowFar)
{
    Matrix4 m;
    mat4Identity(&m);
    scene->occlusionRangeSecond = 100;
    EXPECT_TRUE(isPointWithinZFar(scene.get(), {0, 0, 200}, m));  // exactly 2 x: within
    EXPECT_FALSE(isPointWithinZFar(scene.get(), {0, 0, 200.1f}, m));
}

// The corner rule in double precision, on an arbitrary view and projection.
bool referenceVisible(const Matrix4& view, const Matrix4& proj, const double mn[3], const double mx[3], double far,
                      double limit)
{
    int behind = 0, beyond = 0, counts[4] = {};
    for (int i = 0; i < 8; ++i) {
        const double p[3] = {(i & 1) ? mx[0] : mn[0], (i & 2) ? mx[1] : mn[1], (i & 4) ? mx[2] : mn[2]};
        double v[4];
        for (int c = 0; c < 4; ++c) v[c] = p[0] * view[c] + p[1] * view[4 + c] + p[2] * view[8 + c] + view[12 + c];
        if (v[2] > far) ++beyond;
        double x = 0, y = 0;
        if (v[2] < 0) {
            ++behind;
        } else {
            double q[4];
            for (int c = 0; c < 4; ++c) q[c] = v[0] * proj[c] + v[1] * proj[4 + c] + v[2] * proj[8 + c] + proj[12 + c];
            x = q[0] / q[3];
            y = q[1] / q[3];
        }
        counts[0] += x > limit;
        counts[1] += x < -limit;
        counts[2] += y > limit;
        counts[3] += y < -limit;
    }
    if (behind == 8 || beyond == 8) return false;
    for (int c : counts)
        if (c == 8) return false;
    return true;
}

TEST_F(Visibility, CornerRuleMatchesADoublePrecisionProjection)
{
    Matrix4& view = device->matrices[kViewMatrix];
    mat4Identity(&view);
    mat4MulEulersDegrees(&view, 10, 35, -5);
    mat4AddTranslation(&view, 3, -2, 20);
    Matrix4& proj = device->matrices[kProjectionMatrix];
    proj = Matrix4{};
    proj[0] = 1.3f;
    proj[5] = 1.7f;
    proj[10] = 1.0f;
    proj[11] = 1.0f;
    proj[14] = -0.1f;
    scene->occlusionRangeSecond = 30;
    scene->cameraEye = {1e6f, 1e6f, 1e6f};
    scene->cameraTarget = {1e6f, 1e6f, 1e6f};
    std::mt19937 rng(58);
    std::uniform_real_distribution<float> pos(-80, 80), size(0.1f, 6);
    int visible = 0, hidden = 0;
    for (int n = 0; n < 4000; ++n) {
        const Vector3 c = {pos(rng), pos(rng), pos(rng)};
        const float s = size(rng);
        const double mn[3] = {(double)(c.x - s), (double)(c.y - s), (double)(c.z - s)};
        const double mx[3] = {(double)(c.x + s), (double)(c.y + s), (double)(c.z + s)};
        const bool expected = referenceVisible(view, proj, mn, mx, 60.0, 1.0);
        EXPECT_EQ(testOcclusionShadowCube(scene.get(), c, s), expected) << c.x << " " << c.y << " " << c.z << " " << s;
        (expected ? visible : hidden)++;
    }
    EXPECT_GT(visible, 200);
    EXPECT_GT(hidden, 200);
}

// A random camera: a turned and moved view, and a projection that is either
// a perspective of either sign convention (w = +-depth) or any matrix.
void randomCamera(std::mt19937& rng, Matrix4* view, Matrix4* proj)
{
    std::uniform_real_distribution<float> angle(-180, 180), shift(-30, 30), any(-2, 2), focal(0.3f, 3);
    mat4Identity(view);
    mat4MulEulersDegrees(view, angle(rng), angle(rng), angle(rng));
    mat4AddTranslation(view, shift(rng), shift(rng), shift(rng));
    *proj = Matrix4{};
    const int kind = int(rng() % 3);
    if (kind == 2) {
        for (float& e : proj->m) e = any(rng);
        return;
    }
    const float sign = kind == 0 ? 1.0f : -1.0f;
    (*proj)[0] = sign * focal(rng);
    (*proj)[5] = sign * focal(rng);
    (*proj)[10] = -1.002f * sign;
    (*proj)[11] = sign;
    (*proj)[14] = -0.2f;
    (*proj)[8] = 0.1f * any(rng);  // an off-centre eye
}

// One value of a box or limit: mostly ordinary, sometimes huge, NaN or infinite.
float oddValue(std::mt19937& rng, float ordinary)
{
    switch (rng() % 64) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -std::numeric_limits<float>::infinity();
    case 3: return 3e37f;
    case 4: return 1e-40f;  // below the normal range
    default: return ordinary;
    }
}

TEST_F(Visibility, PreparedTestsGiveThePlainAnswersAndTheirQuickRejectionOnlyHidesHiddenBoxes)
{
    std::mt19937 rng(71);
    std::uniform_real_distribution<float> pos(-60, 60), size(0.01f, 8), limit(-0.2f, 2.5f), unit(0, 1);
    MeshObject& w = object(false);
    MeshObject& a = object(true);
    int compared = 0, quick = 0, hidden = 0, visible = 0;
    for (int camera = 0; camera < 300; ++camera) {
        randomCamera(rng, &device->matrices[kViewMatrix], &device->matrices[kProjectionMatrix]);
        Matrix4& view = device->matrices[kViewMatrix];
        Matrix4& proj = device->matrices[kProjectionMatrix];
        if (rng() % 40 == 0) view[int(rng() % 16)] = oddValue(rng, view[0]);
        if (rng() % 40 == 0) proj[int(rng() % 16)] = std::numeric_limits<float>::quiet_NaN();
        scene->clipping = oddValue(rng, limit(rng));
        scene->exteriorReflectionOcclusion = oddValue(rng, limit(rng));
        scene->occlusionRange = oddValue(rng, 5 + 40 * unit(rng));
        device->primaryTargetWidth = int(rng() % 3) * 800 - 1;
        device->primaryTargetHeight = int(rng() % 3) * 600 - 1;
        // Now and then the eye or the target stands in the boxes' area.
        scene->cameraEye = rng() % 4 == 0 ? Vector3{pos(rng), pos(rng), pos(rng)} : Vector3{1e6f, 1e6f, 1e6f};
        scene->cameraTarget = rng() % 4 == 0 ? Vector3{pos(rng), pos(rng), pos(rng)} : Vector3{1e6f, 1e6f, 1e6f};
        const int selector = rng() % 2 ? 666 : 0;
        const BoxTestView worldTests = prepareWorldObjectTests(scene.get(), selector);
        const BoxTestView addedTests = prepareAddedObjectTests(scene.get());
        for (int n = 0; n < 60; ++n) {
            const Vector3 c = {pos(rng), pos(rng), pos(rng)};
            const Vector3 h = {size(rng), size(rng), size(rng)};
            const float box[6] = {c.x - h.x, c.x + h.x, c.y - h.y, c.y + h.y, c.z - h.z, c.z + h.z};
            for (int k = 0; k < 6; ++k) w.worldBox[k] = oddValue(rng, box[k]);
            const bool plain = testOcclusionWorldObject(scene.get(), 0, selector);
            EXPECT_EQ(testOcclusionWorldObject(worldTests, 0), plain) << camera << " " << n;
            const float lo[3] = {w.worldBox[0], w.worldBox[2], w.worldBox[4]};
            const float hi[3] = {w.worldBox[1], w.worldBox[3], w.worldBox[5]};
            if (boxRejectedQuickly(worldTests, lo, hi)) {
                ++quick;
                // The walk alone, without the eye and target rule.
                const Vector3 eye = scene->cameraEye, target = scene->cameraTarget;
                scene->cameraEye = scene->cameraTarget = {1e6f, 1e6f, 1e6f};
                EXPECT_FALSE(testOcclusionWorldObject(scene.get(), 0, selector)) << camera << " " << n;
                scene->cameraEye = eye;
                scene->cameraTarget = target;
            }
            (plain ? visible : hidden)++;
            // An added object, placed by its position or by its matrix.
            a.options = rng() % 2 ? 512 : 0;
            a.position = {oddValue(rng, c.x), c.y, c.z};
            mat4Identity(&a.worldMatrix);
            a.worldMatrix[12] = c.y;
            a.worldMatrix[13] = oddValue(rng, c.z);
            a.worldMatrix[14] = c.x;
            a.boundsCentre = {0.1f * h.x, -0.2f * h.y, 0.3f * h.z};
            a.cullRadius = oddValue(rng, h.x);
            EXPECT_EQ(testOcclusionAddedObject(addedTests, &a), testOcclusionAddedObject(scene.get(), 0))
                << camera << " " << n;
            compared += 2;
        }
    }
    EXPECT_FALSE(testOcclusionAddedObject(prepareAddedObjectTests(scene.get()), nullptr));
    EXPECT_FALSE(testOcclusionWorldObject(prepareWorldObjectTests(nullptr, 0), 0));
    EXPECT_FALSE(testOcclusionWorldObject(prepareWorldObjectTests(scene.get(), 0), 1));
    // Both answers are common, and the quick rejection settles most hidden boxes.
    EXPECT_EQ(compared, 36000);
    EXPECT_GT(visible, 2000);
    EXPECT_GT(hidden, 2000);
    EXPECT_GT(quick, hidden / 2);
}

// Float n last places towards +infinity (n > 0) or -infinity.
float nudged(float v, int n)
{
    for (; n > 0; --n) v = std::nextafter(v, std::numeric_limits<float>::infinity());
    for (; n < 0; ++n) v = std::nextafter(v, -std::numeric_limits<float>::infinity());
    return v;
}

// Boxes whose corner nearest the screen's right edge, or whose nearest side
// to the far limit, lies within a few last places of that limit: the walk's
// rounding decides them, and the quick rejection must leave every box the
// walk keeps to the walk.
TEST_F(Visibility, QuickRejectionLeavesBoxesOnAnEdgeToTheWalk)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> depth(2, 70), size(0.05f, 3), focal(0.4f, 3), limit(0.3f, 2);
    std::uniform_int_distribution<int> ulps(-4, 4);
    scene->occlusionRange = 40;  // far limit 80
    MeshObject& w = object(false);
    int kept = 0, rejected = 0;
    for (int n = 0; n < 20000; ++n) {
        Matrix4& proj = device->matrices[kProjectionMatrix];
        proj[0] = focal(rng);
        proj[5] = focal(rng);
        scene->clipping = limit(rng);
        const BoxTestView tests = prepareWorldObjectTests(scene.get(), 0);
        const float s = size(rng);
        float* b = w.worldBox;
        b[2] = -s;
        b[3] = s;
        if (n % 4 == 0) {
            // At the far limit.
            b[0] = -s;
            b[1] = s;
            b[4] = nudged(80.0f, ulps(rng));
            b[5] = b[4] + 2 * s;
        } else {
            // Screen x = x * focal / z: the corner at the box's least x and
            // greatest depth lands on the limit.
            b[5] = depth(rng);
            b[4] = b[5] - 2 * s;
            b[0] = nudged(scene->clipping * b[5] / proj[0], ulps(rng));
            b[1] = b[0] + 2 * s;
        }
        const bool plain = testOcclusionWorldObject(scene.get(), 0, 0);
        EXPECT_EQ(testOcclusionWorldObject(tests, 0), plain) << n;
        const float lo[3] = {b[0], b[2], b[4]}, hi[3] = {b[1], b[3], b[5]};
        if (plain) {
            EXPECT_FALSE(boxRejectedQuickly(tests, lo, hi)) << n;
        }
        (plain ? kept : rejected)++;
    }
    EXPECT_GT(kept, 5000);
    EXPECT_GT(rejected, 5000);
}

}  // namespace
