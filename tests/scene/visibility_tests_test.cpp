// The box visibility tests: the camera-inside and centre steps, the far
// factor, the screen limits of each test, and the corner rule checked
// against an independent double-precision projection of the eight corners.
#include "scene/visibility_tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <random>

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
        if (added)
            scene->addedObjects[scene->addedCount++] = &o;
        else
            scene->worldObjects[scene->worldCount++] = &o;
        return o;
    }
};

TEST_F(Visibility, BoxesInFrontBehindAndBeyondOneEdge)
{
    EXPECT_TRUE(testOcclusionCube(scene.get(), {0, 0, 10}, 1));
    EXPECT_FALSE(testOcclusionCube(scene.get(), {0, 0, -10}, 1));   // all corners behind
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
    o.position = {15, 0, 10};  // screen x near 1.5
    EXPECT_FALSE(testOcclusionAddedObject(scene.get(), 0));  // no recorded target: limit 1
    device->primaryTargetWidth = 1920;
    device->primaryTargetHeight = 1080;
    EXPECT_TRUE(testOcclusionAddedObject(scene.get(), 0));   // limit 1.7777778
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
    EXPECT_TRUE(isPointWithinZFar(scene.get(), {0, 0, 200}, m));   // exactly 2 x: within
    EXPECT_FALSE(isPointWithinZFar(scene.get(), {0, 0, 200.1f}, m));
}

// The corner rule in double precision, on an arbitrary view and projection.
bool referenceVisible(const Matrix4& view, const Matrix4& proj, const double mn[3], const double mx[3],
                      double far, double limit)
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

}  // namespace
