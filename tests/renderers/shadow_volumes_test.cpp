// The camera-in-volume test and the near-plane projection of the shadow
// volumes.
#include "renderers/shadow_volumes.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/matrix4.h"
#include "render/device/draw_core.h"
#include "render/device/render_device.h"

namespace {

TEST(ShadowVolumeCamera, Cases)
{
    const Vector3 light = {0, 0, 0};
    struct Row {
        Vector3 camera;
        bool capped;
        const char* what;
    } rows[] = {
        {{0, 0, -5}, false, "behind the light"},
        {{0, 0, 8}, true, "on the axis at the caster's near surface: t = 1 - s k"},
        {{0, 0, 7.9f}, false, "on the axis just before it"},
        {{30, 0, 11}, true, "outside the cone beyond the caster's centre"},
        {{30, 0, 9}, false, "outside the cone before it"},
    };
    for (const Row& r : rows) {
        Vector3 d = {0, 0, 10};  // caster centre at distance 10, radius 2
        EXPECT_EQ(testShadowVolumeCamera(light, &d, r.camera, 2.0f), r.capped) << r.what;
    }
    Vector3 zero = {0, 0, 0};
    EXPECT_TRUE(testShadowVolumeCamera(light, &zero, {1, 2, 3}, 1.0f));
    // D is scaled in place onto the camera's projection.
    Vector3 d = {0, 0, 10};
    testShadowVolumeCamera(light, &d, {0, 0, 5}, 2.0f);
    EXPECT_FLOAT_EQ(d.z, 5.0f);
}

// The planar projection k I - light (x) plane applied to the point (p, 1)
// as a column: element 4 i + j is row i, column j.
Vector4 apply(const Matrix4& m, Vector3 p)
{
    auto row = [&](int i) { return m[4 * i] * p.x + m[4 * i + 1] * p.y + m[4 * i + 2] * p.z + m[4 * i + 3]; };
    return {row(0), row(1), row(2), row(3)};
}

TEST(NearPlaneProjection, FixesThePlaneAndSendsTheLightToInfinity)
{
    auto device = std::make_unique<RenderDevice>();
    device->nearPlane = 0.9f;  // plane at z = 1 in front of a camera at the origin looking along +z
    mat4Identity(&device->matrices[kViewMatrix]);
    for (Vector3 light : {Vector3{2, 3, 10}, Vector3{2, 3, -10}}) {
        Matrix4 m;
        nearPlaneProjection(device.get(), light, &m);
        for (Vector3 p : {Vector3{0, 0, 1}, Vector3{5, -2, 1}}) {
            const Vector4 q = apply(m, p);
            ASSERT_GT(q.w, 0.0f) << light.z;  // the light on the plane's non-negative side
            EXPECT_NEAR(q.x / q.w, p.x, 1e-5);
            EXPECT_NEAR(q.y / q.w, p.y, 1e-5);
            EXPECT_NEAR(q.z / q.w, p.z, 1e-5);
        }
        EXPECT_NEAR(apply(m, light).w, 0.0f, 1e-4);
        // A point between the light and the plane lands on the plane.
        const Vector3 mid = {light.x * 0.5f, light.y * 0.5f, light.z > 0 ? 5.0f : -4.0f};
        const Vector4 q = apply(m, mid);
        EXPECT_NEAR(q.z / q.w, 1.0f, 1e-4);
    }
    // A singular view leaves the identity.
    device->matrices[kViewMatrix] = Matrix4{};
    Matrix4 m;
    nearPlaneProjection(device.get(), {1, 1, 1}, &m);
    Matrix4 identity;
    mat4Identity(&identity);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(m[k], identity[k]);
}

}  // namespace
