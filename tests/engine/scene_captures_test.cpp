// The captures on the draw-test device with a 64 x 64 SECONDARY6: the
// environment probe of an empty scene and of six coloured walls, the probe
// over an existing slot, the directional view into slots of two sizes, the
// values every capture restores, and the auxiliary scene draw's switches.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/builtin_resources.h"
#include "engine/camera_rig.h"
#include "engine/current_scene_draw.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/engine_parameters.h"
#include "engine/scene_captures.h"
#include "engine/scene_render.h"
#include "render/device/viewport_origin.h"
#include "renderers/builtin_effects.h"
#include "renderers/capture_images.h"
#include "renderers/changed_object_refresh.h"
#include "renderers/fog_slice.h"
#include "renderers/render_settings.h"
#include "scene/scene_switches.h"
#include "scene/texture_uploads.h"
#include "tests/renderers/daylit_world.h"
#include "tests/renderers/simple_path_fixture.h"

namespace {

constexpr int kFace = 64;
// The colour of the wall each probe face looks at, by face.
const std::array<std::array<uint8_t, 3>, 6> kWallColours = {{
    {255, 0, 0},
    {0, 255, 0},
    {0, 0, 255},
    {255, 255, 0},
    {0, 255, 255},
    {255, 0, 255},
}};

struct Captures : simplepathtest::SimplePathTest {
    void SetUp() override
    {
        SimplePathTest::SetUp();
        if (HasFatalFailure()) return;
        resetChangedObjectRefresh();
        resetSceneRenderState();
        resetFogSettings();
        volumetricFogOn = 0;
        mat4Identity(&viewMatrix);
        cameraRig.lastEye = {0.0f, 0.0f, 0.0f};
        cameraRig.lastTarget = {0.0f, 0.0f, 1.0f};
        d->deviceWidth = d->deviceHeight = drawtest::kSide;
        // No engine start: the snapshots frame by the probe surface's size
        // (a start earlier in the program leaves its screen size behind).
        screenSize = {0, 0};
        ASSERT_TRUE(createSecondarySurface(d, 5, kFace, kFace));
        currentScene = &mainScene;
        releaseProbeCross();
    }
    void TearDown() override
    {
        releaseBuiltInEffects(&mainScene);
        // The fixture's own objects are freed by its tear-down.
        for (int j = 0; j < mainScene.worldCount && j < kSceneWorldObjects; ++j)
            for (MeshObject* o : objects)
                if (mainScene.worldObjects[j] == o) mainScene.worldObjects[j] = nullptr;
        daylit::releaseWorld(&mainScene);
        for (int n = 0; n < kSceneTextureCount; ++n) {
            TextureSlot& t = mainScene.textureTables.textures[n];
            if (!t.inUse) continue;
            std::free(t.pixels);
            std::free(t.storedBytes);
            t = TextureSlot{};
        }
        releaseProbeCross();
        releaseCaptureResources();
        for (int i : {1, 2, 5}) freeSecondarySurface(d, i);
        SimplePathTest::TearDown();
    }
    // Six walls of a box around the origin, wall f (on the side face f looks
    // at) on texture f, lit by the ambient alone so that each shows its colour.
    void sixWalls()
    {
        const float s = 3.0f;
        for (int f = 0; f < 6; ++f) {
            const Vector3 n = kProbeFaces[f].direction;
            // Two axes across the wall.
            const Vector3 u = n.x != 0 ? Vector3{0, 1, 0} : Vector3{1, 0, 0};
            const Vector3 v{n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x};
            auto at = [&](float a, float b) {
                return Vector3{n.x * s + (u.x * a + v.x * b) * s, n.y * s + (u.y * a + v.y * b) * s,
                               n.z * s + (u.z * a + v.z * b) * s};
            };
            daylit::Faces wall;
            wall.quad({{at(-1, -1), at(1, -1), at(1, 1), at(-1, 1)}}, {-n.x, -n.y, -n.z});
            const int j = mainScene.worldCount;
            ASSERT_TRUE(daylit::addWorld(&mainScene, d, wall, {-s, -s, -s}, {s, s, s}));
            MeshObject* o = mainScene.worldObjects[j];
            for (int t = 0; t < o->faceCount; ++t) o->faces[t].texture = int16_t(f);
            deleteVertexBuffer(mainScene.worldVertexBuffers[j]);
            mainScene.worldVertexBuffers[j] = buildSceneVertexBuffer(d, o, daylit::kSmoothDrawMask);
            uploadSolid(f, kWallColours[f][0], kWallColours[f][1], kWallColours[f][2], 255);
        }
        uploadSolid(448, daylit::kBumpTexel[0], daylit::kBumpTexel[1], daylit::kBumpTexel[2], 255);
        mainScene.ambient = {1.0f, 1.0f, 1.0f, 1.0f};
        mainScene.dayLightColor = {0.0f, 0.0f, 0.0f, 0.0f};
        mainScene.dayLightVector = daylit::normalised({0.3f, -1.0f, 0.2f});
        mainScene.superRendu = 1;
        createBuiltInEffects(&mainScene);
    }
    // A slot of the main scene of w x h pixels, all (9, 9, 9, 9).
    int slot(int n, int w, int h)
    {
        std::vector<uint8_t> px(size_t(w) * h * 4, 9);
        EXPECT_TRUE(setTextureFromPixels(&mainScene, n, px.data(), w, h));
        return n;
    }
    // A secondary surface's pixels, top row first.
    std::vector<uint8_t> surfacePixels(int constant)
    {
        uint8_t* px = nullptr;
        int w = 0, h = 0;
        readSecondarySurfacePixels(d, constant, &px, &w, &h);
        std::vector<uint8_t> out(px, px + size_t(w) * h * 4);
        std::free(px);
        return out;
    }
    static const uint8_t* crossAt(int x, int y)
    {
        const ImageBuffer& c = probeCrossImage();
        return c.pixels + (size_t(y) * c.width + x) * 4;
    }
};

TEST_F(Captures, AProbeOfAnEmptySceneIsBlackAndOpaque)
{
    const int n = renderProbeTexture(-1, {0, 0, 0}, nullptr);
    ASSERT_EQ(n, 0);
    const TextureSlot& t = mainScene.textureTables.textures[n];
    ASSERT_EQ(t.width, kProbeMapSide);
    ASSERT_EQ(t.height, kProbeMapSide);
    size_t off = 0;
    for (size_t i = 0; i < size_t(t.width) * t.height; ++i) {
        const uint8_t* p = t.pixels + i * 4;
        off += p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 255;
    }
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(probeCrossImage().width, 3 * kFace);
    EXPECT_EQ(probeCrossImage().height, 4 * kFace);
}

TEST_F(Captures, SixWallsGiveACrossWhoseCellsCarryTheFaceColours)
{
    sixWalls();
    ASSERT_EQ(renderProbeTexture(-1, {0, 0, 0}, nullptr), 0);
    for (int f = 0; f < 6; ++f) {
        const ProbeFace& face = kProbeFaces[f];
        const uint8_t* p = crossAt(face.column * kFace + kFace / 2, face.row * kFace + kFace / 2);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], kWallColours[f][size_t(c)], 3) << "face " << f << " channel " << c;
        EXPECT_EQ(p[3], 255);
    }
    // The cells outside the cross stay 0.
    EXPECT_EQ(crossAt(2, 2)[3], 0);
}

TEST_F(Captures, AProbeOverAWideSlotFillsItsRowsWithTheMapsFirstRows)
{
    sixWalls();
    const int n = slot(3, 512, 256);
    mainScene.textureTables.pendingUploads[n][0] = 0;
    ASSERT_EQ(renderProbeTexture(n, {0, 0, 0}, nullptr), n);
    ImageBuffer map = turnImage180(latLongFromCross(512), 512);
    ASSERT_NE(map.pixels, nullptr);
    const TextureSlot& t = mainScene.textureTables.textures[n];
    ASSERT_EQ(t.width, 512);
    ASSERT_EQ(t.height, 256);
    EXPECT_EQ(std::memcmp(t.pixels, map.pixels, size_t(512) * 256 * 4), 0);
    EXPECT_EQ(mainScene.textureTables.pendingUploads[n][0], 1);
    imageBufferRelease(&map);
}

TEST_F(Captures, BadSlotsAndAFullTableAreRefused)
{
    for (int nt : {448, 5000, 7}) EXPECT_EQ(renderProbeTexture(nt, {0, 0, 0}, nullptr), -1) << nt;  // 7 is empty
    for (int nt : {448, 7}) EXPECT_EQ(renderReflectionTexture(nt, {0, 0, 0}, {0, 0, 1}, nullptr), -1) << nt;
    for (int n = 0; n < kSceneTextureCount; ++n) mainScene.textureTables.textures[n].inUse = 1;
    EXPECT_EQ(renderProbeTexture(-1, {0, 0, 0}, nullptr), -1);
    EXPECT_EQ(renderReflectionTexture(-1, {0, 0, 0}, {0, 0, 1}, nullptr), -1);
    for (int n = 0; n < kSceneTextureCount; ++n) mainScene.textureTables.textures[n].inUse = 0;
    // SECONDARY6 less high than wide.
    ASSERT_TRUE(createSecondarySurface(d, 5, kFace, kFace / 2));
    EXPECT_EQ(renderProbeTexture(-1, {0, 0, 0}, nullptr), -1);
    EXPECT_FALSE(mainScene.textureTables.textures[0].inUse);
}

TEST_F(Captures, TheDirectionalViewCopiesAtItsSizeAndEnlargesByNearestPixels)
{
    sixWalls();
    const int same = slot(0, kFace, kFace), large = slot(1, 2 * kFace, 3 * kFace);
    ASSERT_EQ(renderReflectionTexture(same, {0.5f, 0, 0}, {0, 0, 1}, nullptr), same);
    uint8_t* view = nullptr;
    int w = 0, h = 0;
    readSecondarySurfacePixels(d, kProbeSurface, &view, &w, &h);
    ASSERT_NE(view, nullptr);
    for (int i = 0; i < w * h; ++i) view[i * 4 + 3] = 255;
    EXPECT_EQ(std::memcmp(mainScene.textureTables.textures[same].pixels, view, size_t(w) * h * 4), 0);
    ASSERT_EQ(renderReflectionTexture(large, {0.5f, 0, 0}, {0, 0, 1}, nullptr), large);
    const TextureSlot& t = mainScene.textureTables.textures[large];
    int differ = 0;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
            differ += std::memcmp(t.pixels + (size_t(y) * t.width + x) * 4,
                                  view + (size_t(y * h / t.height) * w + size_t(x * w / t.width)) * 4, 4) != 0;
    EXPECT_EQ(differ, 0);
    // A new texture takes the surface's size.
    const int fresh = renderReflectionTexture(-1, {0.5f, 0, 0}, {0, 0, 1}, nullptr);
    ASSERT_EQ(fresh, 2);
    EXPECT_EQ(mainScene.textureTables.textures[fresh].width, kFace);
    std::free(view);
}

TEST_F(Captures, ACaptureLeavesTheCameraAndDeviceValuesAsTheyWere)
{
    cameraRig.eye = {1, 2, 3};
    cameraRig.target = {4, 5, 6};
    cameraRig.lastEye = {7, 8, 9};
    cameraRig.lastTarget = {1, 1, 1};
    cameraRig.roll = 12.5f;
    d->distanceToScreen = 321.0f;
    d->displayScale = 2.0f;
    Matrix4 view;
    mat4Identity(&view);
    view[12] = 3.0f;
    setViewMatrix(d, &view);
    viewMatrix = view;
    const Matrix4 projection = d->matrices[kSceneProjectionMatrix];
    for (int kind = 0; kind < 2; ++kind) {
        if (kind == 0) renderProbeTexture(-1, {0, 0, 0}, nullptr);
        else renderReflectionTexture(-1, {0, 0, 0}, {1, 0, 0}, nullptr);
        EXPECT_EQ(cameraRig.eye.x, 1.0f);
        EXPECT_EQ(cameraRig.target.z, 6.0f);
        EXPECT_EQ(cameraRig.lastEye.y, 8.0f);
        EXPECT_EQ(cameraRig.lastTarget.x, 1.0f);
        EXPECT_EQ(cameraRig.roll, 12.5f);
        EXPECT_EQ(d->distanceToScreen, 321.0f);
        EXPECT_EQ(d->displayScale, 2.0f);
        EXPECT_EQ(std::memcmp(&d->matrices[kViewMatrix], &view, sizeof view), 0);
        EXPECT_EQ(std::memcmp(&d->matrices[kSceneProjectionMatrix], &projection, sizeof projection), 0);
        EXPECT_EQ(getDeviceOption(d, 74), kSecondary1);
        EXPECT_EQ(probeDrawFlag, 0);
    }
}

TEST_F(Captures, TheEnvMapCopyRefusesASmallBufferAndFlipsOnRequest)
{
    std::vector<uint8_t> buffer(size_t(16) * 16 * 4, 7);
    EXPECT_FALSE(copyProbeMapToBuffer(16, buffer.data(), buffer.size(), false));  // no probe yet
    sixWalls();
    ASSERT_EQ(renderProbeTexture(-1, {0, 0, 0}, nullptr), 0);
    EXPECT_FALSE(copyProbeMapToBuffer(16, buffer.data(), buffer.size() - 1, false));
    EXPECT_EQ(buffer[0], 7);
    EXPECT_FALSE(copyProbeMapToBuffer(1, buffer.data(), buffer.size(), false));
    ASSERT_TRUE(copyProbeMapToBuffer(16, buffer.data(), buffer.size(), false));
    std::vector<uint8_t> flipped(buffer.size());
    ASSERT_TRUE(copyProbeMapToBuffer(16, flipped.data(), flipped.size(), true));
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            EXPECT_EQ(std::memcmp(&buffer[(r * 16 + c) * 4], &flipped[(c * 16 + r) * 4], 4), 0);
}

// Each cell of the cross is the picture of its face alone: the directional
// view from the same point along the face's direction, placed with the face
// table's mirrors, pixel for pixel. The point is off the centre of the box
// so that every view is lopsided and a wrong mirror or cell shows. After the
// probe SECONDARY6 holds the last face's picture, and the surface still draws.
TEST_F(Captures, EachCellOfTheCrossIsItsFaceDrawnAloneAndTheSurfaceKeepsTheLast)
{
    sixWalls();
    const Vector3 p{0.9f, -0.6f, 0.4f};
    for (int round = 0; round < 2; ++round) {  // the second probe reuses the cross and the surface
        ASSERT_EQ(renderProbeTexture(round == 0 ? -1 : 0, p, nullptr), 0) << round;
        uint8_t* last = nullptr;
        int w = 0, h = 0;
        readSecondarySurfacePixels(d, kProbeSurface, &last, &w, &h);
        ASSERT_NE(last, nullptr);
        ASSERT_EQ(w, kFace);
        ASSERT_EQ(h, kFace);
        const ImageBuffer& c = probeCrossImage();
        std::vector<uint8_t> cross(c.pixels, c.pixels + size_t(c.width) * c.height * 4);
        int cellsWithTwoColours = 0;
        for (int f = 0; f < 6; ++f) {
            const ProbeFace& face = kProbeFaces[f];
            const int n = renderReflectionTexture(-1, p, face.direction, nullptr);
            ASSERT_GT(n, 0) << f;
            const TextureSlot& t = mainScene.textureTables.textures[n];
            ASSERT_EQ(t.width, kFace);
            ASSERT_EQ(t.height, kFace);
            int differ = 0, unlikeFirst = 0;
            for (int i = 0; i < kFace; ++i)
                for (int j = 0; j < kFace; ++j) {
                    const int x = face.column * kFace + (face.mirrorAcross ? kFace - 1 - j : j);
                    const int y = face.row * kFace + (face.mirrorDown ? kFace - 1 - i : i);
                    const uint8_t* view = t.pixels + (size_t(i) * kFace + j) * 4;
                    differ += std::memcmp(view, &cross[(size_t(y) * c.width + x) * 4], 4) != 0;
                    unlikeFirst += std::memcmp(view, t.pixels, 3) != 0;
                }
            EXPECT_EQ(differ, 0) << "face " << f << " round " << round;
            cellsWithTwoColours += unlikeFirst > 0;
            if (f == 5) {
                for (int k = 0; k < w * h; ++k) last[k * 4 + 3] = 255;
                EXPECT_EQ(std::memcmp(last, t.pixels, size_t(w) * h * 4), 0) << round;
            }
            std::free(t.pixels);
            std::free(t.storedBytes);
            mainScene.textureTables.textures[n] = TextureSlot{};
        }
        // Every view but the one at the nearest wall (along the largest offset) sees more than its wall.
        EXPECT_EQ(cellsWithTwoColours, 5);
        std::free(last);
    }
}

}  // namespace

#include "natives/native_bodies.h"
#include "script/compiler/script_machine.h"

namespace {

// The auxiliary scene draw's switches on the recording device: a sky dome
// with textures 1100 and 1101, one light in front of the eye (its halo is a
// quad) and three back fog slices.
struct AuxiliaryDraw : Captures {
    void SetUp() override
    {
        Captures::SetUp();
        if (HasFatalFailure()) return;
        buildSkyDomeAndAxisArrow(d, nullptr);
        ASSERT_NE(skyDome, nullptr);
        skyDome->device = d;
        uploadSolid(1100, 10, 20, 30, 255);
        uploadSolid(1101, 40, 50, 60, 255);
        drawEnvironmentSwitch = 1;
        fogSliceCount = 3;
        fogNear = 2.0f;
        fogFar = 40.0f;
        d->lightCount = 1;
        d->lights[0].position = {0.0f, 0.0f, 5.0f};
        d->lights[0].attenuation = 1.0f;
    }
    void TearDown() override
    {
        animationPlaying = 0;
        volumetricFogOn = 0;
        skipSceneDraw = 0;
        probeDrawFlag = 0;
        setEngineParameter(7, 1);  // halos while playing: the engine's start value
        d->lightCount = 0;
        deleteVertexBuffer(skyDome);
        deleteVertexBuffer(axisArrowBuffer);
        deleteMeshObject(axisArrow);
        skyDome = axisArrowBuffer = nullptr;
        axisArrow = nullptr;
        Captures::TearDown();
    }
    float skyTexture(const recording::Recorder& rec)
    {
        const std::vector<const recording::Draw*> sky = rec.drawsOf(skyDome);
        if (sky.size() != 1) return -1.0f;
        const std::vector<float>* tex = sky[0]->constant("Tex");
        return tex ? (*tex)[0] : -1.0f;
    }
};

TEST_F(AuxiliaryDraw, TheSimplePathDrawsNoObjectButTheSkyFogAndHalos)
{
    const int box = addWorld(cube());
    mainScene.worldVertexBuffers[box] = buildSceneVertexBuffer(d, mainScene.worldObjects[box], daylit::kSmoothDrawMask);
    animationPlaying = 1;
    volumetricFogOn = 1;
    setEngineParameter(7, 1);
    recording::Recorder rec(d);
    drawCurrentScene(1);
    flushQuads(d);
    EXPECT_TRUE(rec.drawsOf(mainScene.worldVertexBuffers[box]).empty());
    EXPECT_EQ(skyTexture(rec), float(textureNumberGlName(d, 1100)));
    EXPECT_EQ(rec.quads().size(), 1u + 1u + 3u);  // front slice, halo, back slices
    // The skip switch changes nothing here.
    skipSceneDraw = 1;
    rec.clear();
    drawCurrentScene(1);
    flushQuads(d);
    EXPECT_EQ(rec.quads().size(), 5u);
    EXPECT_EQ(rec.drawsOf(skyDome).size(), 1u);
}

TEST_F(AuxiliaryDraw, AProbeWhileStoppedStillDrawsFogSkyAndHalos)
{
    volumetricFogOn = 1;
    struct Case {
        uint8_t probe;
        size_t quads;
        size_t sky;
    } cases[] = {{0, 1, 0}, {1, 5, 1}};  // stopped: the halo only; a probe: fog, sky and halo too
    for (const Case& c : cases) {
        probeDrawFlag = c.probe;
        recording::Recorder rec(d);
        drawCurrentScene(1);
        flushQuads(d);
        EXPECT_EQ(rec.quads().size(), c.quads) << int(c.probe);
        EXPECT_EQ(rec.drawsOf(skyDome).size(), c.sky) << int(c.probe);
    }
}

TEST_F(AuxiliaryDraw, AGlowPassTakesSky1101AndLeavesZfarAndAmbient)
{
    sixWalls();
    animationPlaying = 1;
    volumetricFogOn = 1;
    mainScene.zfar = 500.0f;
    glowZFar = 20.0f;
    setEngineParameter(7, 0);  // no halos while playing
    const Vector4 ambient = mainScene.ambient;
    recording::Recorder rec(d);
    drawCurrentScene(0);
    flushQuads(d);
    EXPECT_EQ(skyTexture(rec), float(textureNumberGlName(d, 1101)));
    EXPECT_EQ(mainScene.zfar, 500.0f);
    EXPECT_EQ(std::memcmp(&mainScene.ambient, &ambient, sizeof ambient), 0);
    EXPECT_EQ(rec.quads().size(), 1u);  // the front slice; no back fog, no halo while playing
    EXPECT_FALSE(rec.drawsOf(mainScene.worldVertexBuffers[0]).empty());  // the walls are drawn
    glowZFar = 10000.0f;
}

TEST_F(AuxiliaryDraw, RenderDrawSceneShadowsRestoresTheShadowsSwitch)
{
    int count = 0;
    const NativeBody* shadows = nullptr;
    const NativeFamily* const* families = nativeFamilies(&count);
    for (int f = 0; f < count; ++f)
        for (int b = 0; b < families[f]->count; ++b)
            if (std::strcmp(families[f]->bodies[b].signature, "int renderDrawSceneShadows(int on,int shd)") == 0)
                shadows = &families[f]->bodies[b];
    ASSERT_NE(shadows, nullptr);
    shadowsSwitch = 3;
    ScriptVariable args[2] = {};
    args[0].intValue = 1;
    args[1].intValue = 0;
    EXPECT_EQ(shadows->intRoutine(args), 0);
    EXPECT_EQ(shadowsSwitch, 3);
    shadowsSwitch = 0;
}

// The pre- and post-render hooks as native functions that count their calls.
int preRenderCalls = 0, postRenderCalls = 0;
int32_t countPreRender(ScriptVariable*) { return ++preRenderCalls, 0; }
int32_t countPostRender(ScriptVariable*) { return ++postRenderCalls, 0; }

TEST_F(AuxiliaryDraw, TheHookCountsWithAndWithoutTheReflectionPlaneSwitch)
{
    sixWalls();
    // A reflecting water quad above the eye, its plane y = 1 (the normal of
    // length 2 is normalised by the water set-up), ahead along +z.
    daylit::Faces surface;
    surface.quad({{{-2, 1, 1}, {2, 1, 1}, {2, 1, 5}, {-2, 1, 5}}}, {0, -1, 0});
    const int water = mainScene.worldCount;
    ASSERT_TRUE(daylit::addWorld(&mainScene, d, surface, {-2, 0.99f, 1}, {2, 1.01f, 5}));
    MeshObject* w = mainScene.worldObjects[water];
    w->position = {0, 1, 3};
    w->radius = 3.0f;
    w->planeNb[0] = 4;
    w->planeStep[0] = 0.002f;
    w->planes[0] = {0, 2, 0, -2};
    w->planeCount = 1;
    d->secondarySurfacesOn = false;  // no water picture: the set-up answers alone
    auto* pre = static_cast<ScriptFunction*>(std::calloc(1, sizeof(ScriptFunction)));
    auto* post = static_cast<ScriptFunction*>(std::calloc(1, sizeof(ScriptFunction)));
    pre->nativeKind = post->nativeKind = 1;
    pre->intRoutine = countPreRender;
    post->intRoutine = countPostRender;
    preRenderFunction = pre;
    postRenderFunction = post;
    Matrix4 identity, scriptMirror;
    mat4Identity(&identity);
    mat4SetReflection(&scriptMirror, 1, 0, 0, -4);  // a script's plane x = 4
    struct Case {
        const char* name;
        uint8_t planeSwitch;
        bool waterReflects;
        int pre, post, renderings;  // renderings: draws of the +z wall by renderer calls
        bool waterAsked;            // the water set-up ran (it names its reflector)
    } cases[] = {
        {"the script's plane: one renderer call, the water never asked", 1, true, 1, 1, 1, false},
        {"water in view: the mirrored pass, then the main call", 0, true, 2, 2, 2, true},
        {"no reflecting water: the main call alone", 0, false, 1, 1, 1, false},
    };
    int wallDrawsPerCall = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        preRenderCalls = postRenderCalls = 0;
        reflectionPlaneSwitch = c.planeSwitch;
        setReflectionMatrix(d, c.planeSwitch ? &scriptMirror : &identity);
        mainScene.reflectorObject = -1;
        w->planeNb[0] = c.waterReflects ? 4 : 0;
        recording::Recorder rec(d);
        drawCurrentScene(1);
        flushQuads(d);
        EXPECT_EQ(preRenderCalls, c.pre);
        EXPECT_EQ(postRenderCalls, c.post);
        const int wallDraws = int(rec.drawsOf(mainScene.worldVertexBuffers[0]).size());
        if (!wallDrawsPerCall) wallDrawsPerCall = wallDraws;
        EXPECT_GT(wallDraws, 0);
        EXPECT_EQ(wallDraws, c.renderings * wallDrawsPerCall);
        EXPECT_EQ(mainScene.reflectorObject, c.waterAsked ? water : -1);
        // The script's mirror stays; the mirrored pass puts the identity back.
        const Matrix4& m = d->matrices[kReflectionMatrix];
        EXPECT_EQ(std::memcmp(&m, c.planeSwitch ? &scriptMirror : &identity, sizeof m), 0);
    }
    reflectionPlaneSwitch = 0;
    setReflectionMatrix(d, &identity);
    setSceneReflectionCull(&mainScene, 0);
    preRenderFunction = postRenderFunction = nullptr;
    std::free(pre);
    std::free(post);
}

}  // namespace

namespace {

constexpr int kSurf = 50039, kSurfTo = 50040;  // SECONDARY2 (32 x 32) and SECONDARY3 (128 x 64)

struct RealtimeProbes : Captures {
    void SetUp() override
    {
        Captures::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(createSecondarySurface(d, 1, 32, 32));
        ASSERT_TRUE(createSecondarySurface(d, 2, 128, 64));
    }
    std::vector<uint8_t> target() { return surfacePixels(kSurfTo); }
    static int lit(const std::vector<uint8_t>& px, int from, int to)
    {
        int n = 0;
        for (int i = from; i < to; ++i) n += px[i * 4] > 0 || px[i * 4 + 1] > 0 || px[i * 4 + 2] > 0;
        return n;
    }
};

TEST_F(RealtimeProbes, TheCubeProbeFillsTheTargetAndMakesItsMeshesOnce)
{
    sixWalls();
    EXPECT_EQ(renderRealtimeCubeProbe(kSurfTo, kSurf, {0, 0, 0}, nullptr), 0);
    VertexBuffer* meshes[6];
    for (int f = 0; f < 6; ++f) ASSERT_NE(meshes[f] = probeFaceMesh(f), nullptr) << f;
    const std::vector<uint8_t> px = target();
    EXPECT_GE(lit(px, 0, 128 * 64), 128 * 64 * 99 / 100);  // every wall is coloured, nothing stays black
    renderRealtimeCubeProbe(kSurfTo, kSurf, {0, 0, 0}, nullptr);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(probeFaceMesh(f), meshes[f]) << f;
}

TEST_F(RealtimeProbes, TheTetraProbeLeavesTheUncoveredPoleStripBlack)
{
    sixWalls();
    renderRealtimeTetraProbe(kSurfTo, kSurf, {0, 0, 0}, nullptr);
    const std::vector<uint8_t> px = target();
    const int first = lit(px, 0, 128), last = lit(px, 63 * 128, 64 * 128);
    EXPECT_TRUE(first == 0 || last == 0) << first << " " << last;  // the strip above the last ring of the meshes
    EXPECT_GE(lit(px, 0, 128 * 64), 128 * 64 * 85 / 100);
}

TEST_F(RealtimeProbes, BadSurfacesDrawNothing)
{
    setRenderState(d, 9, kSurfTo);
    clearColorDepthRGBA(d, 1.0f, 0.0f, 0.0f, 1.0f);
    setRenderState(d, 9, kSecondary1);
    for (auto [to, from] :
         {std::pair{kSurfTo, kSurfTo}, std::pair{kSurfTo, 50059}, std::pair{50037, kSurf}, std::pair{13, kSurf}}) {
        EXPECT_EQ(renderRealtimeCubeProbe(to, from, {0, 0, 0}, nullptr), 0);
        EXPECT_EQ(renderRealtimeTetraProbe(to, from, {0, 0, 0}, nullptr), 0);
    }
    const std::vector<uint8_t> px = target();
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(probeFaceMesh(0), nullptr);
}

TEST_F(RealtimeProbes, AProbeLeavesTheCameraAsItWas)
{
    cameraRig.lastEye = {7, 8, 9};
    cameraRig.roll = 3.0f;
    d->distanceToScreen = 123.0f;
    d->displayScale = 4.0f;
    const Matrix4 view = d->matrices[kViewMatrix];
    renderRealtimeCubeProbe(kSurfTo, kSurf, {1, 2, 3}, nullptr);
    renderRealtimeTetraProbe(kSurfTo, kSurf, {1, 2, 3}, nullptr);
    EXPECT_EQ(cameraRig.lastEye.z, 9.0f);
    EXPECT_EQ(cameraRig.roll, 3.0f);
    EXPECT_EQ(d->distanceToScreen, 123.0f);
    EXPECT_EQ(d->displayScale, 4.0f);
    EXPECT_EQ(std::memcmp(&d->matrices[kViewMatrix], &view, sizeof view), 0);
    EXPECT_EQ(getDeviceOption(d, 74), kSecondary1);
}

// The snapshot's refusals: a buffer one byte short (left untouched), empty
// sizes and no object draw nothing.
TEST_F(Captures, ASnapshotRefusesBadSizesAndASmallBuffer)
{
    MeshObject* box = cube();
    box->position = {0, 0, 0};
    std::vector<uint8_t> buffer(32 * 32 * 4, 7), small(32 * 32 * 4 - 1, 7);
    EXPECT_FALSE(renderAddedToBuffer(box, {0, 0, -10}, {0, 0, 0}, small.data(), small.size(), 32, 32, 1));
    EXPECT_EQ(small[0], 7);
    EXPECT_FALSE(renderAddedToBuffer(box, {0, 0, -10}, {0, 0, 0}, buffer.data(), buffer.size(), 0, 32, 1));
    EXPECT_FALSE(renderAddedToBuffer(box, {0, 0, -10}, {0, 0, 0}, buffer.data(), buffer.size(), 32, -1, 1));
    EXPECT_FALSE(renderAddedToBuffer(nullptr, {0, 0, -10}, {0, 0, 0}, buffer.data(), buffer.size(), 32, 32, 1));
    EXPECT_EQ(buffer[0], 7);
    // A fitting request fills the buffer (the clear leaves alpha 0 outside the object).
    ASSERT_TRUE(renderAddedToBuffer(box, {0, 0, -10}, {0, 0, 0}, buffer.data(), buffer.size(), 32, 32, 1));
    EXPECT_EQ(buffer[3], 0);
}

// A 2 x 1 x 4 box seen along +z with bound set: the camera stands back from
// the box's centre by 4 x focal x 1.3 / screen height (the 4-unit extent),
// so its near face (2 x 1 units, 2 units in front of the centre) spans
// 2 x focal / (distance - 2) by half that, whatever the camera distance given.
TEST_F(Captures, ABoundSnapshotFramesTheBoxByItsLargestExtent)
{
    MeshObject* box = cube();
    for (int i = 0; i < box->vertexCount; ++i) {
        box->vertices[i].pos.x *= 2.0f;
        box->vertices[i].pos.z *= 4.0f;
    }
    box->position = {0, 0, 0};
    ImageBuffer image;
    ASSERT_TRUE(renderAddedToImage(box, &image, {0, 0, -1000}, {0, 0, 0}, 1, 1));
    ASSERT_EQ(image.width, kFace);
    int x0 = kFace, x1 = -1, y0 = kFace, y1 = -1;
    for (int y = 0; y < kFace; ++y)
        for (int x = 0; x < kFace; ++x)
            if (image.pixels[(y * kFace + x) * 4 + 3] > 0)
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    const float focal = float(kFace) * 768.0f / float(screenSize.height > 0 ? screenSize.height : kFace);
    const float distance = 4.0f * focal * 1.3f / float(screenSize.height > 0 ? screenSize.height : kFace);
    const float width = 2.0f * focal / (distance - 2.0f);
    EXPECT_NEAR(float(x1 - x0 + 1), width, 2.0f);
    EXPECT_NEAR(float(y1 - y0 + 1), width / 2, 2.0f);
    EXPECT_NEAR((x0 + x1) / 2.0f, kFace / 2.0f, 1.5f);  // centred
    imageBufferRelease(&image);
}

// Snapshots taken one after another on one device each show the object: the
// second draws with the effects the first made.
TEST_F(Captures, EverySnapshotInARowShowsTheObject)
{
    MeshObject* box = cube();
    box->position = {0, 0, 0};
    std::vector<uint8_t> first;
    for (int round = 0; round < 3; ++round) {
        ImageBuffer image;
        ASSERT_TRUE(renderAddedToImage(box, &image, {0, 0, -10}, {0, 0, 0}, 1, 0)) << round;
        int covered = 0;
        for (int i = 0; i < image.width * image.height; ++i) covered += image.pixels[i * 4 + 3] > 0;
        EXPECT_GT(covered, kFace * kFace / 50) << "snapshot " << round;
        const std::vector<uint8_t> pixels(image.pixels, image.pixels + size_t(image.width) * image.height * 4);
        if (round == 0) first = pixels;
        else EXPECT_EQ(pixels, first) << "snapshot " << round;
        imageBufferRelease(&image);
    }
}

TEST_F(Captures, WorldBoundsTakeTheVerticesAndThePosition)
{
    MeshObject* box = cube(2.0f);
    box->position = {10, 0, 0};
    Vector3 lo{1e6f, 1e6f, 1e6f}, hi{-1e6f, -1e6f, -1e6f};
    computeObjectWorldBounds(box, &lo, &hi);
    EXPECT_NEAR(lo.x, 9.0f, 1e-5f);
    EXPECT_NEAR(hi.x, 11.0f, 1e-5f);
    EXPECT_NEAR(hi.y - lo.y, 2.0f, 1e-5f);
}

}  // namespace

namespace {

// The probe's faces drawn into one target against one face at a time.
struct ProbeAtlasCaptures : Captures {
    void TearDown() override
    {
        setProbeAtlasAllowedForTesting(true);
        Captures::TearDown();
    }
    std::vector<uint8_t> cross()
    {
        const ImageBuffer& c = probeCrossImage();
        return std::vector<uint8_t>(c.pixels, c.pixels + size_t(c.width) * c.height * 4);
    }
    std::vector<uint8_t> surface() { return surfacePixels(kProbeSurface); }
    // The cross, SECONDARY6 and the map slot of one probe from p.
    struct Probe {
        std::vector<uint8_t> cross, surface, slot;
        int inAtlas;
    };
    Probe probe(Vector3 p, ScriptFunction* fn, bool atlas)
    {
        setProbeAtlasAllowedForTesting(atlas);
        Probe out;
        EXPECT_EQ(renderProbeTexture(0, p, fn), 0);
        out.inAtlas = probeFacesDrawnInAtlas();
        out.cross = cross();
        out.surface = surface();
        const TextureSlot& t = mainScene.textureTables.textures[0];
        out.slot.assign(t.pixels, t.pixels + size_t(t.width) * t.height * 4);
        return out;
    }
};

TEST_F(ProbeAtlasCaptures, TheAtlasGivesTheCrossSurfaceAndMapOfOneFaceAtATime)
{
    sixWalls();
    slot(0, 512, 256);
    for (const Vector3 p : {Vector3{0.9f, -0.6f, 0.4f}, Vector3{-1.3f, 0.2f, 1.7f}}) {
        const Probe alone = probe(p, nullptr, false);
        EXPECT_EQ(alone.inAtlas, 0);
        const Probe atlas = probe(p, nullptr, true);
        EXPECT_EQ(atlas.inAtlas, 6);
        EXPECT_TRUE(atlas.cross == alone.cross);
        // SECONDARY6 holds face 5 afterwards, alpha and all.
        EXPECT_TRUE(atlas.surface == alone.surface);
        EXPECT_TRUE(atlas.slot == alone.slot);
        // A second probe of the same size reuses the atlas.
        const Probe again = probe(p, nullptr, true);
        EXPECT_EQ(again.inAtlas, 6);
        EXPECT_TRUE(again.cross == alone.cross);
    }
}

// A face function that draws the scene and, in its face given by
// switchingFace (counted from 0 over the calls), binds SECONDARY2 and
// then SECONDARY6 again, as a script with a pass of its own would.
int faceCalls = 0, switchingFace = -1;
int32_t drawAndSwitchInOneFace(ScriptVariable*)
{
    RenderDevice* d = mainScene.device;
    const bool switching = faceCalls++ == switchingFace;
    if (switching) {
        setRenderState(d, 9, kSecondary1 + 1);
        clearColorDepthRGBA(d, 1.0f, 1.0f, 1.0f, 1.0f);
        setRenderState(d, 9, kProbeSurface);
        setDeviceViewport(d, 0, 0, kFace, kFace);
    }
    drawCurrentScene(1);
    return 0;
}

TEST_F(ProbeAtlasCaptures, AFaceThatBindsAnotherTargetFallsBackAndGivesTheSameCross)
{
    sixWalls();
    slot(0, 512, 256);
    ASSERT_TRUE(createSecondarySurface(d, 1, 16, 16));
    auto* fn = static_cast<ScriptFunction*>(std::calloc(1, sizeof(ScriptFunction)));
    fn->nativeKind = 1;
    fn->intRoutine = drawAndSwitchInOneFace;
    const Vector3 p{0.9f, -0.6f, 0.4f};
    faceCalls = 0;  // the colour-write case counts its faces here too
    switchingFace = -1;
    const Probe alone = probe(p, fn, false);
    EXPECT_EQ(faceCalls, 6);
    for (const int face : {0, 3, 5}) {
        SCOPED_TRACE(face);
        faceCalls = 0;
        switchingFace = face;
        const Probe fallback = probe(p, fn, true);
        EXPECT_EQ(fallback.inAtlas, face);
        EXPECT_EQ(faceCalls, 7);  // the face that left the atlas is drawn again
        EXPECT_TRUE(fallback.cross == alone.cross);
        EXPECT_TRUE(fallback.surface == alone.surface);
        EXPECT_TRUE(fallback.slot == alone.slot);
    }
    std::free(fn);
}

// A face function that leaves the colour writes off after the face given
// by maskingFace, as a pass that ends in a depth-only state would.
int maskingFace = -1;
int32_t drawAndLeaveColourWritesOff(ScriptVariable*)
{
    drawCurrentScene(1);
    if (faceCalls++ == maskingFace) glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    return 0;
}

TEST_F(ProbeAtlasCaptures, FacesAfterAChangeOfWriteMasksAreDrawnOneAtATimeAlike)
{
    sixWalls();
    slot(0, 512, 256);
    auto* fn = static_cast<ScriptFunction*>(std::calloc(1, sizeof(ScriptFunction)));
    fn->nativeKind = 1;
    fn->intRoutine = drawAndLeaveColourWritesOff;
    const Vector3 p{0.9f, -0.6f, 0.4f};
    maskingFace = 2;
    Probe runs[2];
    for (int atlas = 0; atlas < 2; ++atlas) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        faceCalls = 0;
        runs[atlas] = probe(p, fn, atlas == 1);
        EXPECT_EQ(faceCalls, 6);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    EXPECT_EQ(runs[1].inAtlas, 3);  // face 3 would clear under other masks
    EXPECT_TRUE(runs[1].cross == runs[0].cross);
    EXPECT_TRUE(runs[1].surface == runs[0].surface);
    EXPECT_TRUE(runs[1].slot == runs[0].slot);
    maskingFace = -1;
    std::free(fn);
}

TEST_F(ProbeAtlasCaptures, TheOriginDoesNotLeakIntoTheNextDraw)
{
    sixWalls();
    slot(0, 512, 256);
    ASSERT_EQ(renderProbeTexture(0, {0.9f, -0.6f, 0.4f}, nullptr), 0);
    ASSERT_EQ(probeFacesDrawnInAtlas(), 6);
    EXPECT_FALSE(viewportOriginActive(d));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    // The next ordinary draw into SECONDARY6: its own framebuffer, an
    // unshifted viewport, and a clear over all of it.
    setRenderState(d, 9, kProbeSurface);
    setDeviceViewport(d, 0, 0, kFace, kFace);
    GLint fb = 0, v[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
    glGetIntegerv(GL_VIEWPORT, v);
    EXPECT_EQ(GLuint(fb), d->surfaceFramebuffer[kProbeSurface - kSecondary1]);
    EXPECT_EQ(std::vector<GLint>(v, v + 4), (std::vector<GLint>{0, 0, kFace, kFace}));
    clearColorDepthRGBA(d, 0.0f, 1.0f, 0.0f, 1.0f);
    const std::vector<uint8_t> px = surface();
    int green = 0;
    for (size_t i = 0; i < px.size() / 4; ++i) green += px[i * 4] == 0 && px[i * 4 + 1] == 255 && px[i * 4 + 3] == 255;
    EXPECT_EQ(green, kFace * kFace);
    // And the directional view drawn after it equals its face in the cross.
    const ProbeFace& face = kProbeFaces[2];
    const int n = renderReflectionTexture(-1, {0.9f, -0.6f, 0.4f}, face.direction, nullptr);
    ASSERT_GT(n, 0);
    const TextureSlot& t = mainScene.textureTables.textures[n];
    int differ = 0;
    for (int i = 0; i < kFace; ++i)
        for (int j = 0; j < kFace; ++j) {
            const int x = face.column * kFace + (face.mirrorAcross ? kFace - 1 - j : j);
            const int y = face.row * kFace + (face.mirrorDown ? kFace - 1 - i : i);
            differ += std::memcmp(t.pixels + (size_t(i) * kFace + j) * 4, crossAt(x, y), 4) != 0;
        }
    EXPECT_EQ(differ, 0);
}

TEST_F(ProbeAtlasCaptures, AShaderReadingTheWindowPositionKeepsTheProbeOutOfTheAtlas)
{
    sixWalls();
    slot(0, 512, 256);
    noteWindowPositionShader("void main() { gl_FragColor = gl_FragCoord; }");
    ASSERT_TRUE(windowPositionShaderBuilt());
    const Probe p = probe({0.9f, -0.6f, 0.4f}, nullptr, true);
    forgetWindowPositionShadersForTesting();
    EXPECT_EQ(p.inAtlas, 0);
    const Probe atlas = probe({0.9f, -0.6f, 0.4f}, nullptr, true);
    EXPECT_EQ(atlas.inAtlas, 6);
    EXPECT_TRUE(atlas.cross == p.cross);
}

}  // namespace
