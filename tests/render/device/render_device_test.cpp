// The device record: its start values, the options, initialisation with its
// first-call branch and failure result, the frame-rate counter and the stopwatch.
#include "render/device/render_device.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/platform.h"
#include "tests/render/device/gl_context.h"

namespace {

struct DeviceTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    void TearDown() override
    {
        setRenderTargetsUnmakeableForTesting(false);
        for (int i = 0; i < kSecondarySurfaceCount; i++) freeSecondarySurface(device.get(), i);
        freeTextureManager(device->ownSceneManager);
        freeTextureManager(device->ownLightmapManager);
        processDevice = nullptr;
    }
};

TEST(RenderDeviceRecord, StartValues)
{
    auto device = std::make_unique<RenderDevice>();
    const RenderDevice& d = *device;
    EXPECT_EQ(d.bumpTextureBase, 1);
    EXPECT_FALSE(d.stencilAvailable);
    EXPECT_FALSE(d.lightingOn);
    EXPECT_EQ(d.secondarySurfaceCount, 0);
    EXPECT_EQ(d.primaryTargetWidth, -1);
    EXPECT_EQ(d.primaryTargetHeight, -1);
    EXPECT_TRUE(d.multitextureOn);
    EXPECT_TRUE(d.specularOn);
    EXPECT_EQ(d.surfaceSize[0], 128);
    for (int i = 1; i < kSecondarySurfaceCount; i++) EXPECT_EQ(d.surfaceSize[i], 256) << i;
    EXPECT_FLOAT_EQ(d.displayScale, 1.0f);
    EXPECT_EQ(d.initialised, 0);
    EXPECT_TRUE(d.fboAvailable);
    EXPECT_EQ(d.texEnvMode0, GL_MODULATE);
    EXPECT_EQ(d.texEnvMode1, GL_MODULATE);
    EXPECT_EQ(d.deviceWidth, 1024);
    EXPECT_EQ(d.deviceHeight, 768);
    EXPECT_FLOAT_EQ(d.distanceToScreen, 768.0f);
    EXPECT_FLOAT_EQ(d.nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(d.farPlane, 3000.0f);
    EXPECT_FALSE(d.secondarySurfacesOn);
    EXPECT_EQ(d.defaultSurfaceSide, 256);
    EXPECT_EQ(d.depthTestOn, 1);
    EXPECT_EQ(d.depthWriteOn, 1);
    EXPECT_EQ(d.blendSignature, -1);
    EXPECT_EQ(d.polygonOffsetValue, -666);
    EXPECT_EQ(d.subsetTag, -1);
    EXPECT_TRUE(d.deviceActive);
    for (int k = 0; k < kTextureStageCount; k++) EXPECT_EQ(d.textureStages[k], kNoStageTexture);
    for (const LightRecord& light : d.lights) {
        EXPECT_EQ(light.on, 0);
        EXPECT_EQ(light.enabled, 1);
    }
    for (const Matrix4& m : d.matrices)
        for (int k = 0; k < 16; k++) EXPECT_EQ(m[k], (k % 5 == 0) ? 1.0f : 0.0f);
    // Both managers are made with the device and bound to it; the aliases follow them.
    ASSERT_NE(d.ownSceneManager, nullptr);
    ASSERT_NE(d.ownLightmapManager, nullptr);
    EXPECT_NE(d.ownSceneManager, d.ownLightmapManager);
    EXPECT_EQ(d.sceneManager, d.ownSceneManager);
    EXPECT_EQ(d.lightmapManager, d.ownLightmapManager);
    for (TextureManager* alias : d.sceneManagerAliases) EXPECT_EQ(alias, d.ownSceneManager);
    for (TextureManager* alias : d.lightmapManagerAliases) EXPECT_EQ(alias, d.ownLightmapManager);
    EXPECT_EQ(d.ownSceneManager->device, device.get());
    EXPECT_EQ(d.ownLightmapManager->cachedIndex, -1);
    // The atlas starts empty, using its own tile list.
    EXPECT_EQ(d.lightmapAtlas.tiles, &d.lightmapAtlas.ownTiles);
    EXPECT_EQ(d.lightmapAtlas.ownTiles.count, 0);
    EXPECT_EQ(d.lightmapAtlas.ownTiles.cachedIndex, -1);
    // The effect-pass cache: unknown except the polygon-offset entry.
    EXPECT_EQ(d.passStateCache.blend, kCacheUnknown);
    EXPECT_EQ(d.passStateCache.stencil, kCacheUnknown);
    EXPECT_EQ(d.passStateCache.zBias, 0);
}

TEST(RenderDeviceRecord, OptionsReadModulo256AndUnsetReadsMinus666)
{
    auto device = std::make_unique<RenderDevice>();
    EXPECT_EQ(getDeviceOption(device.get(), 74), kRenderPrimary);  // a start value of the state cache
    EXPECT_EQ(getDeviceOption(device.get(), 256 + 74), kRenderPrimary);
    EXPECT_EQ(getDeviceOption(device.get(), 67), kOptionUnset);  // never set by the reset
    EXPECT_EQ(getDeviceOption(device.get(), 324), 256);          // option 68 as the reset left it
    device->options[68].isSet = 0;
    EXPECT_EQ(getDeviceOption(device.get(), 324), kOptionUnset);
    EXPECT_EQ(getDeviceOption(device.get(), -1), kOptionUnset);  // option 255
}

TEST_F(DeviceTest, FirstInitialisationMakesTheSurfacesInUse)
{
    setSecondarySurfaceSizeWH(device.get(), kSecondary1 + 3, 64, 32);
    setRenderState(device.get(), 8, kSecondary1 + 4);  // SECONDARY5: five surfaces
    EXPECT_EQ(initRenderDevice(device.get(), 640, 512), 1);
    EXPECT_EQ(processDevice, device.get());
    EXPECT_EQ(device->initialised, 1);
    EXPECT_EQ(device->currentTargetIndex, -1);
    EXPECT_TRUE(device->stencilAvailable);
    EXPECT_EQ(device->deviceWidth, 640);
    EXPECT_EQ(device->deviceHeight, 512);
    EXPECT_EQ(getDeviceOption(device.get(), 324), 8192);
    EXPECT_EQ(getDeviceOption(device.get(), 89), 0);
    // The five are recorded and made on first use; the others are never made.
    for (int i = 0; i < 5; i++) EXPECT_TRUE(device->surfacePending[i]) << i;
    for (int i = 0; i < 5; i++) EXPECT_TRUE(ensureSecondarySurface(device.get(), i)) << i;
    for (int i = 0; i < 5; i++) EXPECT_NE(device->surfaceFramebuffer[i], 0u) << i;
    for (int i = 5; i < kSecondarySurfaceCount; i++) EXPECT_FALSE(ensureSecondarySurface(device.get(), i)) << i;
    for (int i = 5; i < kSecondarySurfaceCount; i++) EXPECT_EQ(device->surfaceFramebuffer[i], 0u) << i;
    // Surfaces are made square with the requested side, whatever height was asked.
    EXPECT_EQ(device->surfaceWidth[3], 64);
    EXPECT_EQ(device->surfaceHeight[3], 64);
    EXPECT_EQ(device->surfaceWidth[0], 128);
    GLint depthFunc = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_EQ(depthFunc, GL_LEQUAL);
}

TEST_F(DeviceTest, SecondInitialisationKeepsSurfacesAndSwitchesLightsOff)
{
    setRenderState(device.get(), 8, kSecondary1 + 1);
    ASSERT_EQ(initRenderDevice(device.get(), 640, 512), 1);
    for (int i = 0; i < 2; i++) ASSERT_TRUE(ensureSecondarySurface(device.get(), i));
    uint32_t names[2] = {device->surfaceFramebuffer[0], device->surfaceFramebuffer[1]};
    enableLight(device.get(), 7);
    device->lightingOn = true;
    auto other = std::make_unique<RenderDevice>();
    EXPECT_EQ(initRenderDevice(other.get(), 320, 200), 1);
    EXPECT_EQ(processDevice, device.get());  // the first device stays the process-wide one
    freeTextureManager(other->ownSceneManager);
    EXPECT_EQ(initRenderDevice(device.get(), 800, 600), 1);
    EXPECT_EQ(device->deviceWidth, 800);
    EXPECT_EQ(device->deviceHeight, 600);
    EXPECT_EQ(device->surfaceFramebuffer[0], names[0]);
    EXPECT_EQ(device->surfaceFramebuffer[1], names[1]);
    EXPECT_EQ(device->lights[7].on, 0);
    EXPECT_FALSE(device->lightingOn);
}

TEST_F(DeviceTest, SurfacesThatCannotBeMadeGiveMinusOne)
{
    setRenderState(device.get(), 8, kSecondary1 + 2);
    setRenderTargetsUnmakeableForTesting(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(initRenderDevice(device.get(), 640, 512), -1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("framebuffer objects are not available"), std::string::npos) << log;
    // The rest of the set-up still ran, and no surface names were left behind.
    EXPECT_EQ(device->initialised, 1);
    EXPECT_TRUE(device->stencilAvailable);
    for (int i = 0; i < 3; i++) EXPECT_EQ(device->surfaceFramebuffer[i], 0u);
    for (int i = 0; i < 3; i++) EXPECT_FALSE(ensureSecondarySurface(device.get(), i));
    setRenderTargetsUnmakeableForTesting(false);
    for (int i = 0; i < 3; i++) EXPECT_FALSE(ensureSecondarySurface(device.get(), i));
    // Only the first initialisation makes surfaces, so only it can fail.
    EXPECT_EQ(initRenderDevice(device.get(), 640, 512), 1);
}

TEST_F(DeviceTest, IncompleteSurfacesAreLoggedAndKept)
{
    // A zero-sized attachment makes the framebuffer incomplete; it is still used.
    setSecondarySurfaceSize(device.get(), kSecondary1, 0);
    setRenderState(device.get(), 8, kSecondary1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(initRenderDevice(device.get(), 640, 512), 1);
    EXPECT_TRUE(ensureSecondarySurface(device.get(), 0));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Render target secondary 0: framebuffer incomplete"), std::string::npos) << log;
    EXPECT_NE(device->surfaceFramebuffer[0], 0u);
}

TEST(RenderDeviceClock, FrameRateAndStopwatchShareOneClock)
{
    auto device = std::make_unique<RenderDevice>();
    restartDeviceTimer();
    platformSleep(20);
    float fps = updateFrameRate(device.get());
    EXPECT_EQ(device->framesPerSecond, fps);
    EXPECT_LE(fps, 1000.0f / 19.9f);  // at least 20 ms passed
    EXPECT_GT(fps, 1.0f);
    // The frame-rate counter moved the shared previous count: the stopwatch
    // measures from there.
    platformSleep(5);
    float ms = deviceTimerMs();
    EXPECT_GE(ms, 4.9f);
    EXPECT_LT(ms, 1000.0f);
    float again = deviceTimerMs();
    EXPECT_LT(again, ms);
    EXPECT_EQ(getProcessorCount(), platformProcessorCount());
    EXPECT_GE(getProcessorCount(), 1);
}

}  // namespace
