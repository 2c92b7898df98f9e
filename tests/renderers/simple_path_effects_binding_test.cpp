// The simple path's three effects live for the whole process, through the
// devices a player frees and sets up: each draws for the device set up
// last, and a freed device leaves none of them pointing at it (a later draw
// through one read the freed record's texture manager).
#include <gtest/gtest.h>

#include <memory>

#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "renderers/simple_path_effects.h"
#include "tests/render/device/draw_fixture.h"

namespace {

using drawtest::kSide;

using SimplePathEffectBinding = drawtest::DrawTest;

TEST_F(SimplePathEffectBinding, TheEffectsFollowTheDeviceSetUpAndForgetAFreedOne)
{
    VertexBuffer* const effects[] = {paletteSkinEffect(), spriteCardEffect(), noiseCutEffect()};
    const char* const names[] = {"palette", "card", "noise"};
    ASSERT_EQ(initRenderDevice(d, kSide, kSide), 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(effects[i]->device, d) << names[i];
    {
        auto other = std::make_unique<RenderDevice>();
        ASSERT_EQ(initRenderDevice(other.get(), kSide, kSide), 1);
        for (int i = 0; i < 3; i++) EXPECT_EQ(effects[i]->device, other.get()) << names[i];
        for (int n = 0; n < kSecondarySurfaceCount; n++) freeSecondarySurface(other.get(), n);
        freeTextureManager(other->ownSceneManager);
        const RenderDevice* freed = other.get();  // compared, never read
        other.reset();
        for (int i = 0; i < 3; i++) EXPECT_NE(effects[i]->device, freed) << names[i] << " points at the freed device";
    }
    ASSERT_EQ(initRenderDevice(d, kSide, kSide), 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(effects[i]->device, d) << names[i];
}

}  // namespace
