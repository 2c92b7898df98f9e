// The render target of a pass: PRIMARY with and without a recorded size,
// and a secondary surface taken whole with the recorded size kept.
#include "renderers/pass_target.h"

#include <gtest/gtest.h>

#include "scene/scene_context.h"
#include "tests/render/device/draw_fixture.h"

namespace {

struct PassTarget : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        DrawTest::SetUp();
        scene->device = d;
    }
};

TEST_F(PassTarget, PrimaryAndSecondaryTargets)
{
    // A recorded size is applied and recorded again.
    d->primaryTargetWidth = 200;
    d->primaryTargetHeight = 100;
    setRenderTargetAndViewport(scene.get(), kRenderPrimary);
    EXPECT_EQ(d->currentTargetIndex, -1);
    EXPECT_EQ(d->primaryTargetWidth, 200);
    EXPECT_EQ(d->primaryTargetHeight, 100);
    EXPECT_EQ(d->viewportRect[2], d->primaryViewport[2]);
    // A secondary surface: whole, and the recorded size stays.
    setRenderTargetAndViewport(scene.get(), kSecondary1);
    EXPECT_EQ(d->currentTargetIndex, 0);
    EXPECT_EQ(getDeviceOption(d, 77), 1);
    EXPECT_EQ(d->primaryTargetWidth, 200);
    // Without a recorded size PRIMARY takes the window and records none.
    d->primaryTargetWidth = 0;
    setRenderTargetAndViewport(scene.get(), kRenderPrimary);
    EXPECT_EQ(d->currentTargetIndex, -1);
    EXPECT_EQ(d->primaryTargetWidth, -1);
    EXPECT_EQ(d->primaryTargetHeight, -1);
    // No device: nothing.
    scene->device = nullptr;
    setRenderTargetAndViewport(scene.get(), kSecondary1);
    setRenderTargetAndViewport(nullptr, kSecondary1);
    EXPECT_EQ(d->currentTargetIndex, -1);
}

}  // namespace
