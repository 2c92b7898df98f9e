// The frame's picture: the background read back, the editor grid's lines,
// ground square and arrow heads, the grid height, and the scene render's
// simple path (farthest object first, the added-object reset, the fog
// slices, the skip switch) on the recording device.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/builtin_resources.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/frame_picture.h"
#include "engine/scene_render.h"
#include "engine/scene_settle.h"
#include "package/package_reader.h"
#include "procgen/plant_routines.h"
#include "procgen/vegetation.h"
#include "renderers/builtin_effects.h"
#include "renderers/changed_object_refresh.h"
#include "renderers/fog_slice.h"
#include "renderers/render_settings.h"
#include "renderers/scene_overlays.h"
#include "scene/scene_clear.h"
#include "scene/thunder_banks.h"
#include "tests/renderers/simple_path_fixture.h"

namespace {

using drawtest::near;
using simplepathtest::SimplePathTest;

struct ScenePicture : SimplePathTest {
    void SetUp() override
    {
        SimplePathTest::SetUp();
        if (HasFatalFailure()) return;
        // An engine start of an earlier test leaves its sky dome and arrow:
        // a picture test draws only what it builds itself.
        savedSkyDome = skyDome;
        savedAxisArrow = axisArrow;
        savedAxisArrowBuffer = axisArrowBuffer;
        skyDome = axisArrowBuffer = nullptr;
        axisArrow = nullptr;
        resetChangedObjectRefresh();
        resetSceneRenderState();
        resetFogSettings();
        volumetricFogOn = 0;
        backgroundTexture = -1;
        editorGridSwitch = 1;
        packageLoadedMark = 0;
        mat4Identity(&viewMatrix);
        cameraRig.lastEye = {0.0f, 0.0f, 0.0f};
        cameraRig.lastTarget = {0.0f, 0.0f, 1.0f};
        d->deviceWidth = d->deviceHeight = drawtest::kSide;
        uploadSolid(1023, 255, 255, 255, 255);  // the engine's white texture
    }
    void TearDown() override
    {
        animationPlaying = 0;
        volumetricFogOn = 0;
        skipSceneDraw = 0;
        // A package load makes the scene's built-in effects on the test's
        // device, which goes with the test: so do they.
        releaseBuiltInEffects(&mainScene);
        // What the test built names its device: it goes, the earlier shapes return.
        deleteVertexBuffer(skyDome);
        deleteVertexBuffer(axisArrowBuffer);
        if (axisArrow) deleteMeshObject(axisArrow);
        skyDome = savedSkyDome;
        axisArrow = savedAxisArrow;
        axisArrowBuffer = savedAxisArrowBuffer;
        SimplePathTest::TearDown();
    }
    VertexBuffer* savedSkyDome = nullptr;
    MeshObject* savedAxisArrow = nullptr;
    VertexBuffer* savedAxisArrowBuffer = nullptr;
    // A changed cube at (x, 0, z), its buffer built by the refresh.
    int worldCube(float x, float z)
    {
        MeshObject* o = cube();
        std::strcpy(o->name, "cube");
        o->position = {x, 0.0f, z};
        o->modified = 1;
        return addWorld(o);
    }
};

TEST_F(ScenePicture, WithoutABackgroundEveryPixelIsTheDarkBlueGrey)
{
    drawFrameBackground();
    const std::vector<uint8_t> px = pixels();
    ASSERT_EQ(px.size(), size_t(4 * drawtest::kSide * drawtest::kSide));
    int off = 0;
    for (int y = 0; y < drawtest::kSide; ++y)
        for (int x = 0; x < drawtest::kSide; ++x) off += !near(at(px, x, y), {51, 51, 64, 255});
    EXPECT_EQ(off, 0);
}

TEST_F(ScenePicture, ABackgroundTextureNumberOfZeroOrMoreIsDrawn)
{
    uploadSolid(0, 200, 10, 30, 255);
    backgroundTexture = 0;
    drawFrameBackground();
    const std::vector<uint8_t> px = pixels();
    EXPECT_TRUE(near(at(px, 0, 0), {200, 10, 30, 255}));
    EXPECT_TRUE(near(at(px, 255, 255), {200, 10, 30, 255}));
}

TEST_F(ScenePicture, TheGridDrawsItsLinesSquareAndArrowHeads)
{
    recording::Recorder rec(d);
    drawEditorGrid();
    const std::vector<recording::Line> lines = rec.lines();
    ASSERT_EQ(int(lines.size()), kGridMinorLines + kGridMajorLines);
    int grey = 0, black = 0, red = 0, blue = 0;
    for (const recording::Line& l : lines) {
        const auto& c = l.colour;
        if (c == std::array<float, 3>{0.8f, 0.8f, 0.8f}) ++grey;
        else if (c == std::array<float, 3>{0, 0, 0}) ++black;
        else if (c == std::array<float, 3>{1, 0, 0}) ++red;
        else if (c == std::array<float, 3>{0, 0, 1}) ++blue;
        EXPECT_EQ(l.a[1], 0.0f);
    }
    EXPECT_EQ(grey, 96);
    EXPECT_EQ(black, 32);
    EXPECT_EQ(red, 1);
    EXPECT_EQ(blue, 1);
    // One draw of the 120 arrow triangles, and the ground square before the lines.
    int arrows = 0, square = 0;
    for (const recording::Draw& draw : rec.draws) {
        if (!draw.batch && draw.elements == 3 * kGridArrowTriangles) ++arrows;
        if (draw.states.blend && draw.states.srcBlend == GL_SRC_ALPHA && draw.states.dstBlend == GL_ONE &&
            !draw.states.depthWrite)
            ++square;
    }
    EXPECT_EQ(arrows, 1);
    EXPECT_EQ(square, 1);
    // A second frame writes the same 360 vertices again, not more.
    rec.clear();
    drawEditorGrid();
    arrows = 0;
    for (const recording::Draw& draw : rec.draws) arrows += !draw.batch && draw.elements == 3 * kGridArrowTriangles;
    EXPECT_EQ(arrows, 1);
}

TEST_F(ScenePicture, SwitchFourOffWhilePlayingDrawsNoGrid)
{
    animationPlaying = 1;
    editorGridSwitch = 0;
    setRenderState(d, 4, 0);
    recording::Recorder rec(d);
    drawEditorGrid();
    flushLines(d);
    EXPECT_TRUE(rec.draws.empty());
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));  // the culling state is left as it was
    animationPlaying = 0;                     // stopped, the switch does not matter
    drawEditorGrid();
    EXPECT_EQ(int(rec.lines().size()), kGridMinorLines + kGridMajorLines);
}

TEST_F(ScenePicture, GridHeightRule)
{
    EXPECT_EQ(editorGridHeight(&mainScene), 0.0f);  // no world objects
    MeshObject* low = cube();
    low->position.y = -5.0f;
    low->boundsMax = {0.5f, 0.5f, 0.5f};
    addWorld(low);
    EXPECT_EQ(editorGridHeight(&mainScene), 0.0f);  // all below 0
    MeshObject* high = cube();
    high->position.y = 2.0f;
    high->boundsMax = {0.5f, 0.5f, 0.5f};
    addWorld(high);
    EXPECT_EQ(editorGridHeight(&mainScene), 2.5f);
    packageLoadedMark = 1;
    EXPECT_EQ(editorGridHeight(&mainScene), 0.0f);
}

TEST_F(ScenePicture, SimplePathDrawsTheFarthestObjectFirst)
{
    const int nearCube = worldCube(0.0f, 4.0f);
    const int farCube = worldCube(0.0f, 9.0f);
    const int middle = worldCube(1.0f, 6.0f);
    refreshChangedObjects();
    recording::Recorder rec(d);
    renderScene(1);
    std::vector<VertexBuffer*> order;
    for (const recording::Draw* draw : rec.objectDraws())
        for (int n : {nearCube, farCube, middle})
            if (draw->buffer == mainScene.worldVertexBuffers[n] && (order.empty() || order.back() != draw->buffer))
                order.push_back(draw->buffer);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], mainScene.worldVertexBuffers[farCube]);
    EXPECT_EQ(order[1], mainScene.worldVertexBuffers[middle]);
    EXPECT_EQ(order[2], mainScene.worldVertexBuffers[nearCube]);
    EXPECT_EQ(worldDistanceTable[0].value, farCube);
    for (int n : {nearCube, farCube, middle}) EXPECT_EQ(worldDrawFlags[n], 1);
}

TEST_F(ScenePicture, TheSceneIsDrawnOverTheBackground)
{
    worldCube(0.0f, simplepathtest::kDepth);
    refreshChangedObjects();
    drawFrameBackground();
    renderScene(1);
    const std::vector<uint8_t> px = pixels();
    // The cube covers the centre; the corners keep the background.
    EXPECT_FALSE(near(at(px, 128, 128), {51, 51, 64, 255}, 4));
    EXPECT_TRUE(near(at(px, 2, 2), {51, 51, 64, 255}));
}

TEST_F(ScenePicture, AChangedAddedCountResetsTheAddedObjects)
{
    MeshObject* tag = cube();
    std::strcpy(tag->name, "TAG");
    MeshObject* nav = cube();
    std::strcpy(nav->name, "NAVADD0");
    MeshObject* plain = cube();
    std::strcpy(plain->name, "plain");
    for (MeshObject* o : {tag, nav, plain}) addAdded(o);
    mainScene.addedVisible[2] = 0;
    addedAttachments[5] = 3;
    renderScene(1);
    EXPECT_EQ(lastAddedCount, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mainScene.addedVisible[i], 1);
    for (MeshObject* o : {tag, nav}) {
        EXPECT_EQ(o->modified, 1);
        for (int f = 0; f < o->faceCount; ++f) EXPECT_EQ(o->faces[f].texture, 1023);
    }
    EXPECT_EQ(plain->modified, 0);
    EXPECT_EQ(plain->faces[0].texture, 1);
    EXPECT_EQ(addedNavPartners[0], 1);
    EXPECT_EQ(addedNavPartners[1], -1);
    EXPECT_EQ(addedAttachments[5], -666);
    EXPECT_EQ(worldEnvIndices[0], -1);
    // Not again while the count stays.
    mainScene.addedVisible[2] = 0;
    renderScene(1);
    EXPECT_EQ(mainScene.addedVisible[2], 0);
}

TEST_F(ScenePicture, BackFogSlicesFromFarToNear)
{
    animationPlaying = 1;
    volumetricFogOn = 1;
    fogNear = 2.0f;
    fogFar = 40.0f;
    d->distanceToScreen = 200.0f;
    struct Case {
        int slices;
        size_t quads;  // the front slice and the back ones
    } cases[] = {{20, 21}, {0, 1}};
    for (const Case& c : cases) {
        fogSliceCount = c.slices;
        recording::Recorder rec(d);
        renderScene(1);
        flushQuads(d);
        const std::vector<recording::Quad> quads = rec.quads();
        ASSERT_EQ(quads.size(), c.quads) << c.slices;
        for (size_t k = 2; k < quads.size(); ++k) EXPECT_LT(quads[k].z, quads[k - 1].z);  // farthest first
        if (c.slices == 20) {
            // The last slice stands at 0.95 x near + 0.05 x far.
            const float depth = 0.95f * fogNear + 0.05f * fogFar;
            recording::Recorder single(d);
            drawFogSlice(cameraRig.lastEye, cameraRig.lastTarget, 256.0f, 256.0f, depth);
            flushQuads(d);
            ASSERT_EQ(single.quads().size(), 1u);
            EXPECT_NEAR(quads.back().z, single.quads()[0].z, 1e-6f);
            EXPECT_NEAR(quads.back().colour[3], 0.15f, 1e-6f);
        }
    }
}

// A fog slice drawn during the glow image binds the fog texture's own
// number, and the glow shift is as it was afterwards.
TEST_F(ScenePicture, AFogSliceTakesTheFogTextureDuringTheGlowShift)
{
    fogTexture = 5;
    d->textureBase = 2048;
    recording::Recorder rec(d);
    drawFogSlice(cameraRig.lastEye, cameraRig.lastTarget, 256.0f, 256.0f, 10.0f);
    EXPECT_EQ(d->textureBase, 2048);
    flushQuads(d);
    d->textureBase = 0;
    int slices = 0;
    for (const recording::Draw& draw : rec.draws) {
        if (draw.quads.empty()) continue;
        ++slices;
        EXPECT_EQ(draw.textureStage0, 5);
    }
    EXPECT_EQ(slices, 1);
}

TEST_F(ScenePicture, SkipSceneDrawLeavesOutObjectsAndFog)
{
    worldCube(0.0f, 5.0f);
    refreshChangedObjects();
    animationPlaying = 1;
    volumetricFogOn = 1;
    skipSceneDraw = 1;
    recording::Recorder rec(d);
    renderScene(1);
    flushQuads(d);
    EXPECT_TRUE(rec.drawsOf(mainScene.worldVertexBuffers[0]).empty());
    EXPECT_TRUE(rec.quads().empty());
}

}  // namespace

namespace {

// The added-object reset shows every added object, the "TAG" markers too,
// also while the scene plays, and places each from its position and
// rotation again (a physics body's placement mark is cleared).
TEST_F(ScenePicture, TheResetShowsTagObjectsAndClearsThePhysicsPlacement)
{
    MeshObject* tag = cube();
    std::strcpy(tag->name, "TAG");
    MeshObject* plain = cube();
    std::strcpy(plain->name, "plain");
    addAdded(tag);
    addAdded(plain);
    plain->options = 512;
    mainScene.addedVisible[0] = mainScene.addedVisible[1] = 0;
    animationPlaying = 1;
    renderScene(1);
    EXPECT_EQ(mainScene.addedVisible[0], 1);
    EXPECT_EQ(mainScene.addedVisible[1], 1);
    EXPECT_EQ(plain->options, 0);
    EXPECT_EQ(tag->faces[0].texture, 1023);
}

// The preparation of every render: the glow shift of the scene and of the
// device back to 0 (unless the tone-curve copies are on), the clone-drawing
// byte cleared, and while the scene is stopped the view and shadow
// distances back to 10000 (the particles' distance is not one of them);
// the device's ambient colour is (0.1, 0.1, 0.3) for what draws next.
TEST_F(ScenePicture, ThePreparationResetsGlowShiftCloneDrawingAndDistances)
{
    struct Case {
        int tone, playing;
        int32_t glow;    // the glow shift after the render
        float distance;  // the view and shadow distances after it
    } cases[] = {{0, 0, 0, 10000.0f}, {1, 0, 2048, 10000.0f}, {0, 1, 0, 50.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tone " << c.tone << ", playing " << c.playing);
        mainScene.glowState = d->textureBase = 2048;
        mainScene.toneCurveCopies = c.tone;
        mainScene.clonePassActive = 1;
        mainScene.occlusionRange = mainScene.occlusionRangeSecond = 50.0f;
        mainScene.zfar = 70.0f;
        animationPlaying = c.playing;
        renderScene(1);
        EXPECT_EQ(mainScene.glowState, c.glow);
        EXPECT_EQ(d->textureBase, c.glow);
        EXPECT_EQ(mainScene.clonePassActive, 0);
        EXPECT_EQ(mainScene.occlusionRange, c.distance);
        EXPECT_EQ(mainScene.occlusionRangeSecond, c.distance);
        EXPECT_EQ(mainScene.zfar, 70.0f);
        EXPECT_FLOAT_EQ(d->ambientColour[0], 0.1f);
        EXPECT_FLOAT_EQ(d->ambientColour[1], 0.1f);
        EXPECT_FLOAT_EQ(d->ambientColour[2], 0.3f);
    }
    mainScene.glowState = d->textureBase = 0;
    mainScene.toneCurveCopies = 0;
    mainScene.occlusionRange = mainScene.occlusionRangeSecond = mainScene.zfar = 10000.0f;
}

// A scene without objects of its own but with a registered class scene
// goes through the objects block: the added-object reset runs.
TEST_F(ScenePicture, ARegisteredClassSceneAloneRunsTheObjectsBlock)
{
    ASSERT_EQ(mainScene.worldCount + mainScene.addedCount, 0);
    renderScene(1);
    EXPECT_EQ(lastAddedCount, -1);  // no objects, no class scene: the block did not run
    SceneListNode node{};
    mainScene.secondarySceneList.first = mainScene.secondarySceneList.last = &node;
    mainScene.secondarySceneList.count = 1;
    renderScene(1);
    EXPECT_EQ(lastAddedCount, 0);
    mainScene.secondarySceneList.first = mainScene.secondarySceneList.last = nullptr;
    mainScene.secondarySceneList.count = 0;
}

}  // namespace

namespace {

// The plants of a package are drawn by the scene render itself: a package
// with two plants (x = -4 and x = +4) loads and shows both, with the near
// versions and with the far ones.
TEST_F(ScenePicture, APackagesTwoPlantsAreDrawnThroughTheSceneRender)
{
    installPlantRoutines();
    loadScenePackage(&mainScene, KRU_PACKAGE_FIXTURES "/plants_2.pak", 0);
    ASSERT_EQ(mainScene.plantCount, 2);
    uploadSolid(0, 255, 255, 255, 255);
    // The world seen from (0, -2, -20): the plants 20 units ahead.
    mat4Identity(&viewMatrix);
    mat4AddTranslation(&viewMatrix, 0.0f, 2.0f, 20.0f);
    mainScene.dayLightVector = {0.0f, 0.5f, 1.0f};
    for (float eyeZ : {-20.0f, -60.0f}) {
        cameraRig.lastEye = {0.0f, -2.0f, eyeZ};
        cameraRig.lastTarget = {0.0f, -2.0f, 0.0f};
        clear(0, 0, 0, 1);
        renderScene(1);
        const std::vector<uint8_t> px = pixels();
        int left = 0, right = 0;
        for (int y = 0; y < drawtest::kSide; ++y)
            for (int x = 0; x < drawtest::kSide; ++x)
                if (at(px, x, y)[0] > 20 || at(px, x, y)[1] > 20) (x < drawtest::kSide / 2 ? left : right)++;
        EXPECT_GT(left, 100) << eyeZ;
        EXPECT_GT(right, 100) << eyeZ;
    }
    // The skip switch leaves the plants out.
    skipSceneDraw = 1;
    clear(0, 0, 0, 1);
    renderScene(1);
    const std::vector<uint8_t> px = pixels();
    int lit = 0;
    for (int y = 0; y < drawtest::kSide; ++y)
        for (int x = 0; x < drawtest::kSide; ++x) lit += at(px, x, y)[1] > 20;
    EXPECT_EQ(lit, 0);
    skipSceneDraw = 0;
    clearScene(&mainScene, 1);
    uninstallPlantRoutines();
    releasePlantEffects();
}

// The gizmo belongs to the full pass: a render to texture (pass 0) draws
// none, and a focus outside the objects none either.
TEST_F(ScenePicture, TheFocusGizmoIsDrawnOnlyInTheFullPass)
{
    MeshObject* shape = cube(0.3f);
    VertexBuffer* arrow = buildVertexBufferFromMesh(d, shape, VB_XYZ | VB_DIFFUSE | VB_TEX0 | VB_NORMAL, nullptr);
    VertexBuffer* savedArrow = axisArrowBuffer;
    axisArrowBuffer = arrow;
    mainScene.editing.focusIndex = worldCube(0.0f, 5.0f);
    refreshChangedObjects();
    recording::Recorder rec(d);
    renderScene(1);
    EXPECT_EQ(rec.drawsOf(arrow).size(), 3u);
    rec.clear();
    renderScene(0);
    EXPECT_TRUE(rec.drawsOf(arrow).empty());
    rec.clear();
    mainScene.editing.focusIndex = 7;
    renderScene(1);
    EXPECT_TRUE(rec.drawsOf(arrow).empty());
    axisArrowBuffer = savedArrow;
    deleteVertexBuffer(arrow);
}

// After a full-path render while the scene plays: a world object that is
// hidden, has keys or a node count draws no more; one without stays drawn;
// added objects stand inside no world object here and keep their flag 1.
// While stopped every flag is 1.
TEST_F(ScenePicture, DrawFlagsAfterAFullPathRender)
{
    mainScene.superRendu = 1;
    const int plain = worldCube(0.0f, 5.0f), hidden = worldCube(1.0f, 5.0f), counted = worldCube(2.0f, 5.0f);
    const int added = addAdded(cube());
    mainScene.worldVisible[hidden] = 0;
    mainScene.worldNodeCounts[counted] = 3;
    animationPlaying = 1;
    renderScene(1);
    EXPECT_EQ(worldDrawFlags[plain], 1);
    EXPECT_EQ(worldDrawFlags[hidden], 0);
    EXPECT_EQ(worldDrawFlags[counted], 0);
    EXPECT_EQ(addedDrawFlags[added], 1);
    EXPECT_EQ(fullRenderPathSeen, 1);
    animationPlaying = 0;
    renderScene(1);
    for (int n : {plain, hidden, counted}) EXPECT_EQ(worldDrawFlags[n], 1);
    mainScene.worldNodeCounts[counted] = 0;
}

// Indices a script or a package gives: a thunder bank outside 0..15 and clone
// slots naming objects beyond the tables draw nothing.
TEST_F(ScenePicture, BadBankAndCloneIndicesDrawNothing)
{
    worldCube(0.0f, 5.0f);
    refreshChangedObjects();
    animationPlaying = 1;
    const int32_t savedBank = thunderBank;
    thunderBank = 99;
    CloneSlot& c = mainScene.clones[3];
    const CloneSlot saved = c;
    c.object = 5000;
    for (uint8_t kind : {0, 1, 2, 3}) {
        c.sourceKind = kind;
        recording::Recorder rec(d);
        renderScene(1);
        EXPECT_EQ(rec.objectDraws().size(), rec.drawsOf(mainScene.worldVertexBuffers[0]).size()) << int(kind);
    }
    c = saved;
    thunderBank = savedBank;
}

// A glow or render-to-texture pass (fullPass 0) takes the sky texture 1101
// and draws no back fog; the frame's pass takes 1100 and the 20 back slices.
TEST_F(ScenePicture, APassZeroTakesSky1101AndDrawsNoBackFog)
{
    buildSkyDomeAndAxisArrow(d, nullptr);
    ASSERT_NE(skyDome, nullptr);
    skyDome->device = d;
    uploadSolid(1100, 10, 20, 30, 255);
    uploadSolid(1101, 40, 50, 60, 255);
    const float sky1100 = float(textureNumberGlName(d, 1100)), sky1101 = float(textureNumberGlName(d, 1101));
    ASSERT_NE(sky1100, sky1101);
    animationPlaying = 1;
    drawEnvironmentSwitch = 1;
    volumetricFogOn = 1;
    fogSliceCount = 20;
    for (uint8_t pass : {1, 0}) {
        recording::Recorder rec(d);
        renderScene(pass);
        flushQuads(d);
        const std::vector<const recording::Draw*> sky = rec.drawsOf(skyDome);
        ASSERT_EQ(sky.size(), 1u) << int(pass);
        const std::vector<float>* tex = sky[0]->constant("Tex");
        ASSERT_NE(tex, nullptr);
        EXPECT_EQ((*tex)[0], pass == 1 ? sky1100 : sky1101);               // the texture's GL name
        EXPECT_EQ(rec.quads().size(), pass == 1 ? 21u : 1u) << int(pass);  // the front slice, and the back ones
    }
    animationPlaying = 0;
    deleteVertexBuffer(skyDome);
    deleteVertexBuffer(axisArrowBuffer);
    deleteMeshObject(axisArrow);
    skyDome = axisArrowBuffer = nullptr;
    axisArrow = nullptr;
}

}  // namespace
