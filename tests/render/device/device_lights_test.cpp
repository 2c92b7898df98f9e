// The device lights: the setters, the switches, the refused indices and the
// nearest-light queries.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "render/device/render_device.h"

namespace {

struct LightTest : testing::Test {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();

    // Light i on, at squared distance s from the origin along x.
    void lightAt(int i, float squaredDistance)
    {
        setPointLight(d, i, Vector3{std::sqrt(squaredDistance), 0, 0}, 1, 1, 1, 1, 10);
        enableLight(d, i);
    }
};

TEST_F(LightTest, NearestLightAndTheOneAfterIt)
{
    lightAt(0, 5);
    lightAt(1, 5);
    lightAt(2, 3);
    const Vector3 origin{0, 0, 0};
    EXPECT_EQ(sortLightsByDistance(d, origin), 2);
    EXPECT_EQ(closestLightExcept(d, 2, origin), 0);  // equally near: the lowest index
    EXPECT_EQ(closestLightExcept(d, 0, origin), 2);
}

TEST_F(LightTest, OnlyLightsZeroTo63ThatAreExactlyOnCount)
{
    const Vector3 origin{0, 0, 0};
    EXPECT_EQ(sortLightsByDistance(d, origin), -1);
    lightAt(64, 0.5f);  // nearer, but beyond the lights the queries look at
    lightAt(900, 0.1f);
    EXPECT_EQ(sortLightsByDistance(d, origin), -1);
    lightAt(5, 9);
    lightAt(6, 1);
    d->lights[6].on = 2;  // not on
    EXPECT_EQ(sortLightsByDistance(d, origin), 5);
    EXPECT_EQ(closestLightExcept(d, 5, origin), -1);
}

TEST_F(LightTest, SettersFillTheRecord)
{
    setPointLight(d, 3, Vector3{1, 2, 3}, 0.5f, 0.25f, 0.125f, 0.75f, 40);
    const LightRecord& p = d->lights[3];
    EXPECT_EQ(p.position.z, 3);
    EXPECT_EQ(p.colour[1], 0.25f);
    EXPECT_EQ(p.currentColour[3], 1.0f);
    EXPECT_EQ(p.storedColour[2], 0.125f);
    for (float f : p.factors) EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(p.attenuation, 0.75f);
    EXPECT_EQ(p.range, 40);
    EXPECT_EQ(p.directional, 0);
    EXPECT_EQ(p.on, 0);  // the setters do not switch lights on

    setDirectionalLight(d, 3, Vector3{0, 0, 2}, 1, 0, 0);
    EXPECT_EQ(p.position.x, 0);
    EXPECT_EQ(p.position.z, 1);  // normalised
    EXPECT_EQ(p.attenuation, 0);
    EXPECT_EQ(p.range, 40);  // kept
    EXPECT_EQ(p.directional, 1);
    setDirectionalLight(d, 4, Vector3{0, 0, 0}, 1, 0, 0);
    EXPECT_EQ(d->lights[4].position.x, 0);  // a zero direction stays zero
    EXPECT_EQ(d->lights[4].position.z, 0);

    // Switching off undoes colour changes made meanwhile.
    enableLight(d, 3);
    d->lights[3].currentColour[0] = 0.1f;
    disableLight(d, 3);
    EXPECT_EQ(p.on, 0);
    EXPECT_EQ(p.currentColour[0], 1.0f);

    setAmbientColor(d, 0.1f, 0.2f, 0.3f);
    EXPECT_EQ(d->ambientColour[2], 0.3f);
}

TEST_F(LightTest, IndicesOutsideTheTableAreRefused)
{
    for (int bad : {-1, 1024, 1 << 30, -(1 << 30)}) {
        setPointLight(d, bad, Vector3{1, 1, 1}, 1, 1, 1, 1, 1);
        setDirectionalLight(d, bad, Vector3{1, 0, 0}, 1, 1, 1);
        enableLight(d, bad);
        disableLight(d, bad);
    }
    for (const LightRecord& light : d->lights) {
        EXPECT_EQ(light.on, 0);
        EXPECT_EQ(light.range, 0);
    }
    setPointLight(d, 1023, Vector3{1, 1, 1}, 1, 1, 1, 1, 7);
    enableLight(d, 1023);
    EXPECT_EQ(d->lights[1023].range, 7);
    EXPECT_EQ(d->lights[1023].on, 1);
}

}  // namespace
