// The scene render's full path (super-render state 1) draws a daylit floor
// and cube through the frame render driver and the renderer of each render
// mode: the pixels the daylight effect's formula gives, in all four modes.
// On the recording device: the script's pre- and post-render hooks around
// the mirrored pass (two and two with a water reflector in view, one and one
// without, none on the simple path), and the render-to-texture pass (pass
// 0): sky texture 1101, the primary ambient halved for the renderer's call
// only, no mirror, pre-render hook, gizmo or back fog.
#include <gtest/gtest.h>

#include "engine/builtin_resources.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_parameters.h"
#include "engine/frame_picture.h"
#include "engine/scene_render.h"
#include "engine/scene_settle.h"
#include "engine/secondary_scenes.h"
#include "renderers/builtin_effects.h"
#include "renderers/changed_object_refresh.h"
#include "renderers/fog_slice.h"
#include "renderers/render_settings.h"
#include "scene/scene_vertex_buffers.h"
#include "script/compiler/script_machine.h"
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
        // The main set secondary scenes switch back to is this device's (an
        // engine started earlier in the program recorded its own).
        recordMainSceneSet(d);
    }
    void TearDown() override
    {
        releaseBuiltInEffects(&mainScene);
        daylit::releaseWorld(&mainScene);
        mainScene.renderMode = 0;
        mainSceneTextures = nullptr;
        mainLightmapTextures = nullptr;
        mainLightmapAtlas = nullptr;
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

// A main scene without objects of its own still draws the class scene
// registered with it: the square of the registered scene shows.
TEST_F(FullPathPicture, AnEmptySceneDrawsItsRegisteredClassScene)
{
    daylit::releaseWorld(&mainScene);
    mainScene.renderMode = 2;
    createBuiltInEffects(&mainScene);
    clear(0, 0, 0, 0);
    renderScene(1);
    const std::vector<uint8_t> alone = pixels();

    recordMainSceneSet(d);  // this test's device: a secondary scene shares its textures
    SecondaryScene* s = prepareSecondaryScene(22, true);
    ASSERT_NE(s, nullptr);
    s->sceneTextures = d->sceneManager;
    s->lightmapTextures = d->lightmapManager;
    SceneContext* c = s->scene;
    c->device = d;
    shareBuiltInEffects(c, &mainScene);
    daylit::Faces square;
    square.quad({{{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}}}, {0, 0, -1});
    MeshObject* o = daylit::newFacesObject(square);
    o->position = {0, 0, 3};
    o->radius = o->drawRadius = o->cullRadius = 3.0f;
    const int j = appendSceneAddedObject(c, o);
    ASSERT_GE(j, 0);
    c->addedVisible[j] = 1;
    c->addedVertexBuffers[j] = buildSceneVertexBuffer(d, o, daylit::kSmoothDrawMask);
    ASSERT_NE(c->addedVertexBuffers[j], nullptr);
    registerSecondaryScene(&mainScene, s);
    clear(0, 0, 0, 0);
    renderScene(1);
    const std::vector<uint8_t> px = pixels();
    int changed = 0;
    for (int y = 0; y < drawtest::kSide; y++)
        for (int x = 0; x < drawtest::kSide; x++) changed += at(px, x, y) != at(alone, x, y);
    EXPECT_GT(changed, 100);
    EXPECT_NE(at(px, drawtest::kSide / 2, drawtest::kSide / 2), at(alone, drawtest::kSide / 2, drawtest::kSide / 2));

    unregisterSecondaryScene(&mainScene, s);
    deleteVertexBuffer(c->addedVertexBuffers[j]);
    c->addedVertexBuffers[j] = nullptr;
    clearBuiltInEffectSlots(c);
    c->device = nullptr;  // the test's device goes with the test
    freeSecondaryScene(22);
}

}  // namespace

namespace {

int preRuns = 0, postRuns = 0;
int32_t countPre(ScriptVariable*) { return ++preRuns, 0; }
int32_t countPost(ScriptVariable*) { return ++postRuns, 0; }

constexpr int kFloor = 0;  // the daylit world's floor: the water reflector when asked

// The full-path picture with the script's two render hooks counted, and
// the sky dome and gizmo arrow of its own.
struct SceneRenderPasses : FullPathPicture {
    ScriptFunction pre{}, post{};
    VertexBuffer* savedSky = nullptr;
    VertexBuffer* savedArrow = nullptr;
    MeshObject* savedArrowMesh = nullptr;

    void SetUp() override
    {
        FullPathPicture::SetUp();
        if (HasFatalFailure()) return;
        savedSky = skyDome;
        savedArrow = axisArrowBuffer;
        savedArrowMesh = axisArrow;
        skyDome = axisArrowBuffer = nullptr;
        axisArrow = nullptr;
        mainScene.exteriorReflections = 0;
        mainScene.reflectorObject = -1;
        d->secondarySurfacesOn = false;
        uploadSolid(1023, 255, 255, 255, 255);
        createBuiltInEffects(&mainScene);
        pre.nativeKind = post.nativeKind = 1;
        pre.intRoutine = countPre;
        post.intRoutine = countPost;
        preRenderFunction = &pre;
        postRenderFunction = &post;
        preRuns = postRuns = 0;
    }
    void TearDown() override
    {
        preRenderFunction = postRenderFunction = nullptr;
        animationPlaying = 0;
        volumetricFogOn = 0;
        Matrix4 identity;
        mat4Identity(&identity);
        setReflectionMatrix(d, &identity);
        mainScene.reflectorObject = -1;
        deleteVertexBuffer(skyDome);
        deleteVertexBuffer(axisArrowBuffer);
        if (axisArrow) deleteMeshObject(axisArrow);
        skyDome = savedSky;
        axisArrowBuffer = savedArrow;
        axisArrow = savedArrowMesh;
        FullPathPicture::TearDown();
    }
    // The floor becomes a reflecting EXTERIOR object whose plane (y = -2)
    // faces away from the eye: the water reflection's case of a mirror.
    void makeFloorAReflector()
    {
        MeshObject* floor = mainScene.worldObjects[kFloor];
        floor->planeNb[0] = 4;
        floor->planeCount = 1;
        floor->planes[0] = {0.0f, -1.0f, 0.0f, -2.0f};
    }
    // Whether any draw of the render used a reflection matrix other than
    // the identity (the mirrored pass).
    static bool anyMirroredDraw(const recording::Recorder& rec)
    {
        for (const recording::Draw& draw : rec.draws) {
            const std::vector<float>* m = draw.constant("REFLEC");
            if (!m || m->size() != 16) continue;
            for (int i = 0; i < 16; ++i)
                if ((*m)[size_t(i)] != ((i % 5) == 0 ? 1.0f : 0.0f)) return true;
        }
        return false;
    }
};

TEST_F(SceneRenderPasses, HooksAroundTheMirroredPass)
{
    struct Case {
        const char* name;
        bool reflector;
        uint8_t superRendu;
        uint8_t fullPass;
        int pre, post;
        bool mirrored;
    } cases[] = {
        {"full path, a reflector in view", true, 1, 1, 2, 2, true},
        {"full path, no reflector", false, 1, 1, 1, 1, false},
        {"simple path, a reflector in view", true, 0, 1, 0, 0, false},
        {"render to texture, a reflector in view", true, 1, 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshObject* floor = mainScene.worldObjects[kFloor];
        floor->planeNb[0] = 0;
        if (c.reflector) makeFloorAReflector();
        mainScene.superRendu = c.superRendu;
        mainScene.reflectorObject = -1;
        Matrix4 identity;
        mat4Identity(&identity);
        setReflectionMatrix(d, &identity);
        preRuns = postRuns = 0;
        recording::Recorder rec(d);
        renderScene(c.fullPass);
        EXPECT_EQ(preRuns, c.pre);
        EXPECT_EQ(postRuns, c.post);
        EXPECT_EQ(mainScene.reflectorObject, c.mirrored ? kFloor : -1);
        EXPECT_EQ(anyMirroredDraw(rec), c.mirrored);
    }
}

// Pass 0 on the full path: the renderer draws with half the primary
// ambient, which is whole again afterwards; sky 1101; no gizmo and only the
// front fog slice.
TEST_F(SceneRenderPasses, APassZeroHalvesTheAmbientForTheRendererOnly)
{
    makeFloorAReflector();
    buildSkyDomeAndAxisArrow(d, nullptr);
    ASSERT_NE(skyDome, nullptr);
    ASSERT_NE(axisArrowBuffer, nullptr);
    skyDome->device = d;
    uploadSolid(1100, 10, 20, 30, 255);
    uploadSolid(1101, 40, 50, 60, 255);
    const float sky1101 = float(textureNumberGlName(d, 1101));
    mainScene.editing.focusIndex = 1;  // the cube: the gizmo's object in a full pass
    const int32_t gizmoWhilePlaying = engineParameter(8);
    setEngineParameter(8, 1);
    animationPlaying = 1;
    drawEnvironmentSwitch = 1;
    volumetricFogOn = 1;
    fogSliceCount = 20;
    const Vector4 ambient = mainScene.ambient;
    struct Case {
        uint8_t fullPass;
        float ambientScale;
        size_t quads;  // the front slice; a full pass adds the mirrored image's 20 and the picture's 20
    } cases[] = {{0, 0.5f, 1}, {1, 1.0f, 41}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fullPass));
        preRuns = postRuns = 0;
        recording::Recorder rec(d);
        renderScene(c.fullPass);
        flushQuads(d);
        // The cube's draws take the ambient the pass gives.
        const std::vector<const recording::Draw*> cube = rec.drawsOf(mainScene.worldVertexBuffers[1]);
        ASSERT_FALSE(cube.empty());
        int withAmbient = 0;
        for (const recording::Draw* draw : cube) {
            const std::vector<float>* a = draw->constant("Ambient");
            if (!a || a->size() < 3) continue;
            ++withAmbient;
            EXPECT_FLOAT_EQ((*a)[0], ambient.x * c.ambientScale);
            EXPECT_FLOAT_EQ((*a)[1], ambient.y * c.ambientScale);
            EXPECT_FLOAT_EQ((*a)[2], ambient.z * c.ambientScale);
        }
        EXPECT_GT(withAmbient, 0);
        EXPECT_EQ(mainScene.ambient.x, ambient.x);
        EXPECT_EQ(mainScene.ambient.y, ambient.y);
        EXPECT_EQ(mainScene.ambient.z, ambient.z);
        EXPECT_EQ(rec.quads().size(), c.quads);
        EXPECT_EQ(rec.drawsOf(axisArrowBuffer).empty(), c.fullPass == 0);
        const std::vector<const recording::Draw*> sky = rec.drawsOf(skyDome);
        ASSERT_EQ(sky.size(), 1u);
        const std::vector<float>* tex = sky[0]->constant("Tex");
        ASSERT_NE(tex, nullptr);
        EXPECT_EQ((*tex)[0] == sky1101, c.fullPass == 0);
        EXPECT_EQ(anyMirroredDraw(rec), c.fullPass == 1);
        EXPECT_EQ(preRuns, c.fullPass == 1 ? 2 : 0);
    }
    setEngineParameter(8, gizmoWhilePlaying);
}

// Pass 0 limits the objects to the glow distance: the view distance is
// glowZFar for the renderer's call and back afterwards. The cube 4 units
// ahead is drawn within 10000 and not within 1.
TEST_F(SceneRenderPasses, APassZeroLimitsTheObjectsToTheGlowDistance)
{
    animationPlaying = 1;
    mainScene.occlusionRange = 500.0f;
    for (float limit : {10000.0f, 1.0f}) {
        SCOPED_TRACE(limit);
        glowZFar = limit;
        recording::Recorder rec(d);
        renderScene(0);
        EXPECT_EQ(rec.drawsOf(mainScene.worldVertexBuffers[1]).empty(), limit < 10.0f);
        EXPECT_EQ(mainScene.occlusionRange, 500.0f);
    }
    glowZFar = 10000.0f;
    mainScene.occlusionRange = 10000.0f;
}

}  // namespace
