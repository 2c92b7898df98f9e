// The built-in effects are the process's and draw for one device at a time:
// a device freed leaves none of them (nor the process-wide device pointer)
// pointing at it, and a device set up again takes them back, so that its
// batches draw with its own matrices. A player makes and frees devices in
// one process as these tests do one after another.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "render/device/effects.h"
#include "render/device/line_batch.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "tests/render/device/draw_fixture.h"

namespace {

using drawtest::DrawTest;
using drawtest::kSide;
using drawtest::near;

// Another device set up beside the fixture's, its GL objects freed with it.
struct OtherDevice {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    ~OtherDevice()
    {
        for (int i = 0; i < kSecondarySurfaceCount; i++) freeSecondarySurface(device.get(), i);
        freeTextureManager(device->ownSceneManager);
    }
};

std::vector<const char*> effectsNotDrawingFor(const RenderDevice* device)
{
    std::vector<const char*> names;
    for (const BuiltinEffect* e = BuiltinEffectTable; e->effect; e++)
        if (e->effect->device != device) names.push_back(e->name);
    return names;
}

using BuiltinEffectBinding = DrawTest;

TEST_F(BuiltinEffectBinding, ADeviceFreedLeavesTheEffectsToTheDeviceSetUpAgain)
{
    EXPECT_TRUE(effectsNotDrawingFor(d).empty());
    {
        OtherDevice other;
        ASSERT_EQ(initRenderDevice(other.device.get(), kSide, kSide), 1);
        EXPECT_TRUE(effectsNotDrawingFor(other.device.get()).empty());
    }
    EXPECT_TRUE(effectsNotDrawingFor(nullptr).empty()) << "an effect still points at the freed device";
    ASSERT_EQ(initRenderDevice(d, kSide, kSide), 1);
    EXPECT_TRUE(effectsNotDrawingFor(d).empty());

    // A 3D line across the surface's centre, drawn through the line batch's
    // built-in effect with the device's matrices (identities: clip space).
    setRenderState(d, 9, kSecondary1);
    clear(0, 0, 0, 0);
    Matrix4 identity;
    mat4Identity(&identity);
    d->projectionCopy = identity;
    setViewMatrix(d, &identity);
    setWorldIdentity(d);
    setRenderState(d, 4, 0);
    setRenderState(d, 1, 0);
    addLine3D(d, Vector3{-1, 0.001f, 0}, Vector3{1, 0.001f, 0}, 0, 0, 1);
    flushLines(d);
    const std::vector<uint8_t> px = pixels();
    int blue = 0;
    for (int y = 120; y < 136; y++) blue += near(at(px, 128, y), {0, 0, 255, 255}) ? 1 : 0;
    EXPECT_GE(blue, 1);
}

TEST_F(BuiltinEffectBinding, AFreedProcessDeviceIsForgotten)
{
    RenderDevice* const kept = processDevice;
    processDevice = nullptr;
    {
        OtherDevice other;
        ASSERT_EQ(initRenderDevice(other.device.get(), kSide, kSide), 1);
        EXPECT_EQ(processDevice, other.device.get());
    }
    EXPECT_EQ(processDevice, nullptr);
    processDevice = kept;
}

}  // namespace
