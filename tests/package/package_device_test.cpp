// The sections that touch a render device, on a real GL device: raw-pixel
// textures uploaded into device slot s with the tone-curve copy (or a
// shared slot) at s + 2048; lights defined on the device and switched off,
// except with flag 0x2000 (the device's light count stays as it was).
#include <memory>

#include <gtest/gtest.h>

#include "package/package_lightmaps.h"
#include "package_test_support.h"
#include "render/device/render_device.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_passes.h"
#include "scene/texture_slots.h"
#include "tests/render/device/gl_context.h"

using namespace packagetest;

namespace {

struct PackageDeviceTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    LoadedScenePtr scene = makeLoadedScene();
    void SetUp() override
    {
        GlTest::SetUp();
        resetProcessValues();
        setPackageLoadLog(nullptr);
        scene->device = device.get();
        device->options[68] = {8192, 1};  // the maximum side after device set-up
        fillToneCurveTable();
    }
    void TearDown() override
    {
        releaseSceneObjects(scene.get());  // the closing passes' vertex buffers with the objects
        releasePackageMeshes(scene.get());
        freeLightmapAtlas(device.get());
        freeTextureManager(device->sceneManager);
        scene->device = nullptr;
        setPackageLoadLog(stderr);
        resetProcessValues();
    }
    DeviceTexture* deviceTexture(int n) { return getTextureSlot(device->sceneManager, n); }
};

TEST_F(PackageDeviceTest, RawTexturesAreUploadedWithTheirToneCurveSlots)
{
    loadFixture(scene.get(), "textures_raw");
    EXPECT_EQ(scene->pointCloudSize, 91);
    for (int s : {0, 9, 447}) {
        SCOPED_TRACE(s);
        ASSERT_NE(deviceTexture(s), nullptr);
        ASSERT_NE(deviceTexture(2048 + s), nullptr);
    }
    // Slot 447 has tone-curve mode 1: a copy of its own.
    EXPECT_NE(deviceTexture(2048 + 447)->glName, deviceTexture(447)->glName);
    // The entries for slots 448 and -5 are consumed and dropped: only the
    // three slots in range are in use.
    int inUse = 0;
    for (const TextureSlot& slot : scene->textureTables.textures) inUse += slot.inUse != 0;
    EXPECT_EQ(inUse, 3);
}

TEST_F(PackageDeviceTest, LightsGoToTheDeviceUnlessTheSceneIsSecondary)
{
    device->lightCount = 5;
    loadFixture(scene.get(), "lights_5", 0x2000);
    EXPECT_EQ(scene->lightCount, 2);
    EXPECT_EQ(device->lightCount, 5);  // flag 0x2000: the scene's copies only
    loadFixture(scene.get(), "lights_5");
    EXPECT_EQ(scene->lightCount, 2);
    EXPECT_EQ(device->lightCount, 2);
    EXPECT_FLOAT_EQ(device->lights[1].range, 12.5f);
    EXPECT_EQ(device->lights[1].enabled, 1);
}

TEST_F(PackageDeviceTest, LightmapEntriesGoToTheDeviceAtlas)
{
    struct Case {
        const char* fixture;
        bool anyUploaded;
    };
    const Case cases[] = {{"lightmaps_1", true},
                          {"lightmaps_2", true},
                          {"lightmaps_3_rgb", true},
                          {"lightmaps_5_few", false},
                          {"lightmaps_5_marks", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        loadFixture(scene.get(), c.fixture);
        const LightmapLoadReport& report = lastLightmapLoadReport();
        EXPECT_TRUE(report.device);
        EXPECT_GT(report.entries, 0);
        EXPECT_LE(report.uploaded, report.entries);
        EXPECT_EQ(report.uploaded > 0, c.anyUploaded) << report.uploaded;
        releaseSceneObjects(scene.get());
        releasePackageMeshes(scene.get());
    }
}

}  // namespace
