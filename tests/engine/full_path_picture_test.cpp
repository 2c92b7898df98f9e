// The scene render's full path (super-render state 1) draws a daylit floor
// and cube through the frame render driver and the renderer of each render
// mode: the pixels the daylight effect's formula gives, in all four modes.
#include <gtest/gtest.h>

#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/frame_picture.h"
#include "engine/scene_render.h"
#include "engine/scene_settle.h"
#include "engine/secondary_scenes.h"
#include "renderers/builtin_effects.h"
#include "renderers/changed_object_refresh.h"
#include "renderers/fog_slice.h"
#include "renderers/render_settings.h"
#include "scene/scene_vertex_buffers.h"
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

// A secondary scene registered with the main scene is drawn where its
// placement puts it: a square of its own at x = 2, in front of the cube,
// shows on one side of the picture without a placement and on the other
// side with a translation of -4 along x.
TEST_F(FullPathPicture, ARegisteredSceneIsDrawnWhereItsPlacementPutsIt)
{
    mainScene.renderMode = 2;
    createBuiltInEffects(&mainScene);
    clear(0, 0, 0, 0);
    renderScene(1);
    const std::vector<uint8_t> alone = pixels();

    SecondaryScene* s = prepareSecondaryScene(21, true);
    ASSERT_NE(s, nullptr);
    s->sceneTextures = d->sceneManager;
    s->lightmapTextures = d->lightmapManager;
    SceneContext* c = s->scene;
    c->device = d;
    shareBuiltInEffects(c, &mainScene);
    daylit::Faces square;
    square.quad({{{1.5f, -0.5f, 0}, {2.5f, -0.5f, 0}, {2.5f, 0.5f, 0}, {1.5f, 0.5f, 0}}}, {0, 0, -1});
    MeshObject* o = daylit::newFacesObject(square);
    o->position = {0, 0, 3};
    o->radius = o->drawRadius = o->cullRadius = 3.0f;
    const int j = appendSceneAddedObject(c, o);
    ASSERT_GE(j, 0);
    c->addedVisible[j] = 1;
    c->addedVertexBuffers[j] = buildSceneVertexBuffer(d, o, daylit::kSmoothDrawMask);
    ASSERT_NE(c->addedVertexBuffers[j], nullptr);
    registerSecondaryScene(&mainScene, s);

    // Changed pixels in the left and the right third of the picture.
    auto changed = [&](const std::vector<uint8_t>& px) {
        std::array<int, 2> sides{};
        for (int y = 0; y < drawtest::kSide; y++)
            for (int x = 0; x < drawtest::kSide; x++) {
                if (x >= drawtest::kSide / 3 && x < 2 * drawtest::kSide / 3) continue;
                if (at(px, x, y) != at(alone, x, y)) sides[x < drawtest::kSide / 2 ? 0 : 1]++;
            }
        return sides;
    };
    clear(0, 0, 0, 0);
    renderScene(1);
    const std::array<int, 2> unplaced = changed(pixels());
    s->baseTranslation = {-4, 0, 0};
    clear(0, 0, 0, 0);
    renderScene(1);
    const std::array<int, 2> placed = changed(pixels());
    EXPECT_GT(unplaced[0] + unplaced[1], 100);
    EXPECT_TRUE((unplaced[0] == 0) != (unplaced[1] == 0)) << unplaced[0] << " " << unplaced[1];
    EXPECT_GT(placed[0] + placed[1], 100);
    EXPECT_EQ(placed[0] == 0, unplaced[1] == 0) << placed[0] << " " << placed[1];
    EXPECT_EQ(placed[1] == 0, unplaced[0] == 0);
    // The device works with the main scene's textures again.
    EXPECT_EQ(d->sceneManager, mainScene.savedDeviceTextures.sceneManager);

    unregisterSecondaryScene(&mainScene, s);
    deleteVertexBuffer(c->addedVertexBuffers[j]);
    c->addedVertexBuffers[j] = nullptr;
    clearBuiltInEffectSlots(c);
    freeSecondaryScene(21);
}

}  // namespace
