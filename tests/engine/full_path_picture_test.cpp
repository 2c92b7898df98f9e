// The scene render's full path (super-render state 1) draws a daylit floor
// and cube through the frame render driver and the renderer of each render
// mode: the pixels the daylight effect's formula gives, in all four modes.
#include <gtest/gtest.h>

#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/frame_picture.h"
#include "engine/scene_render.h"
#include "engine/scene_settle.h"
#include "renderers/builtin_effects.h"
#include "renderers/changed_object_refresh.h"
#include "renderers/fog_slice.h"
#include "renderers/render_settings.h"
#include "tests/renderers/daylit_world.h"
#include "tests/renderers/simple_path_fixture.h"

namespace {

struct FullPathPicture : simplepathtest::SimplePathTest {
    void SetUp() override
    {
        SimplePathTest::SetUp();
        if (HasFatalFailure()) return;
        resetChangedObjectRefresh();
        resetSceneRenderState();
        resetFogSettings();
        volumetricFogOn = 0;
        backgroundTexture = -1;
        editorGridSwitch = 0;
        mat4Identity(&viewMatrix);
        cameraRig.lastEye = {0.0f, 0.0f, 0.0f};
        cameraRig.lastTarget = {0.0f, 0.0f, 1.0f};
        mainScene.cameraEye = {0.0f, 0.0f, 0.0f};
        mainScene.cameraTarget = {0.0f, 0.0f, 1.0f};
        d->deviceWidth = d->deviceHeight = drawtest::kSide;
        uploadSolid(0, 255, 255, 255, 255);
        uploadSolid(448, daylit::kBumpTexel[0], daylit::kBumpTexel[1], daylit::kBumpTexel[2], 255);
        ASSERT_TRUE(daylit::addFloorAndCube(&mainScene, d));
        mainScene.superRendu = 1;
    }
    void TearDown() override
    {
        releaseBuiltInEffects(&mainScene);
        daylit::releaseWorld(&mainScene);
        mainScene.renderMode = 0;
        SimplePathTest::TearDown();
    }
};

TEST_F(FullPathPicture, FloorAndCubeInDaylightInEveryRenderMode)
{
    const std::array<int, 4> front = daylit::expectedColour(&mainScene, {0, 0, -1});
    const std::array<int, 4> floor = daylit::expectedColour(&mainScene, daylit::normalised({0, 1, -0.1f}));
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE(mode);
        releaseBuiltInEffects(&mainScene);
        mainScene.renderMode = mode;
        createBuiltInEffects(&mainScene);
        renderScene(1);
        EXPECT_EQ(fullRenderPathSeen, 1);
        const std::vector<uint8_t> px = pixels();
        // The middle of the picture is the cube's front face; the floor
        // fills the rows at one edge of the picture (which edge depends on
        // the projection's sign), the sky above the cube the other.
        EXPECT_TRUE(drawtest::near(at(px, 128, 128), front));
        const bool floorFirst = drawtest::near(at(px, 128, 8), floor);
        const bool floorLast = drawtest::near(at(px, 128, 247), floor);
        EXPECT_NE(floorFirst, floorLast);
    }
}

}  // namespace
