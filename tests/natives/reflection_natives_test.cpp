// The reflection, render-to-texture, probe and glow natives through scripts
// on the draw-test device as the main scene's device, with
// a floor and a cube in front of the camera: the two reflection matrices,
// the mirrored state of a reflection plane, the scene drawn into the bound
// surface, the object snapshot, the probe into a slot and its map, the hand-
// built cross, the probe-face cameras, the realtime probes' refusals and the
// glow passes; every pass leaves target, viewport, projection and view as
// they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/builtin_resources.h"
#include "engine/camera_rig.h"
#include "engine/current_scene_draw.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/scene_captures.h"
#include "engine/scene_render.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effect_texts.h"
#include "renderers/builtin_effects.h"
#include "renderers/capture_images.h"
#include "renderers/changed_object_refresh.h"
#include "renderers/fog_slice.h"
#include "renderers/render_settings.h"
#include "scene/texture_uploads.h"
#include "tests/natives/script_cases.h"
#include "tests/renderers/daylit_world.h"
#include "tests/renderers/simple_path_fixture.h"

namespace {

constexpr int kFace = 32;  // SECONDARY6, the captures' surface
// The scripts below write this number out as a literal 3, so changing it means changing the script
// texts as well.
constexpr int kEffect = 3;

// Runs the statements and returns what the script echoed. A bad exit code is reported with EXPECT,
// so the test goes on and its output is still compared; tests that must stop there call
// runOpenBody themselves and use ASSERT.
std::string run(const std::string& globals, const std::string& statements)
{
    ScriptRunCapture r = runOpenBody(globals, statements);
    EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    return r.output;
}

// A copy of the state a pass has to hand back. The engine's global viewMatrix is not part of it;
// the view kept here is the device's own.
struct DeviceView {
    int target;
    int viewport[4];
    Matrix4 view, projection, sceneProjection;
};

// Fixture that makes mainScene the current scene on the test device. Scene, device and engine
// globals outlive a single test, so whatever a test changes must be undone in TearDown or at the
// end of that test.
struct ReflectionNatives : simplepathtest::SimplePathTest {
    VertexBuffer* effect = nullptr;
    // Initialised when the fixture is constructed, so it holds the size from before SetUp
    // overwrites screenSize.
    ScreenSize savedScreen = screenSize;

    void SetUp() override
    {
        SimplePathTest::SetUp();
        // An ASSERT in the base SetUp returns from that function alone; without this check the
        // lines below would go on with a device that may not be set up.
        if (HasFatalFailure()) return;
        resetChangedObjectRefresh();
        resetSceneRenderState();
        resetFogSettings();
        volumetricFogOn = 0;
        mat4Identity(&viewMatrix);
        cameraRig.lastEye = {0.0f, 0.0f, 0.0f};
        cameraRig.lastTarget = {0.0f, 0.0f, 1.0f};
        d->deviceWidth = d->deviceHeight = drawtest::kSide;
        screenSize = {drawtest::kSide, drawtest::kSide};
        // Surface indexes count from zero while the SECONDARY names count from one, so index 5 is
        // SECONDARY6. In scripts index 0 is 50038, which makes index 9 the number 50047 and index
        // 23 the number 50061.
        ASSERT_TRUE(createSecondarySurface(d, 5, kFace, kFace));
        currentScene = &mainScene;
        releaseProbeCross();
    }
    void TearDown() override
    {
        if (effect) {
            // The table entry is emptied before the buffer is deleted, so the scene never holds a
            // pointer to a deleted effect.
            mainScene.scriptShaders[kEffect] = {0, nullptr, {}};
            deleteVertexBuffer(effect);
        }
        releaseBuiltInEffects(&mainScene);
        daylit::releaseWorld(&mainScene);
        for (int n = 0; n < kSceneTextureCount; ++n) {
            TextureSlot& t = mainScene.textureTables.textures[n];
            if (!t.inUse) continue;
            // Both byte blocks are released with free and the slot is then reset to a fresh
            // TextureSlot, so the next test finds it unused and without dangling pointers.
            std::free(t.pixels);
            std::free(t.storedBytes);
            t = TextureSlot{};
        }
        Matrix4 identity;
        mat4Identity(&identity);
        // A test that sets a mirror may stop at an ASSERT before its own reset, so the matrix and
        // the flags after it are put back here in any case.
        setReflectionMatrix(d, &identity);
        mainScene.reflectionDrawing = 0;
        mainScene.reflectionActive = 0;
        reflectionPlaneSwitch = 0;
        releaseProbeCross();
        releaseCaptureResources();
        // These are the indexes the fixture and several tests create, freed whether or not this
        // test made them. A test that creates another index has to free it itself, as the one
        // using index 23 does.
        for (int i : {1, 2, 5, 9}) freeSecondarySurface(d, i);
        screenSize = savedScreen;
        SimplePathTest::TearDown();
    }
    // The ASSERT leaves this helper and not the calling test, so callers check HasFatalFailure
    // afterwards.
    void floorAndCube()
    {
        ASSERT_TRUE(daylit::setUpFloorAndCube(*this, &mainScene));
        setProjectionFromScene(d);  // the device's projection as the scene projection gives it
        mainScene.superRendu = 1;
        createBuiltInEffects(&mainScene);
    }
    DeviceView deviceView() const
    {
        DeviceView v;
        v.target = getDeviceOption(d, 74);
        for (int k = 0; k < 4; ++k) v.viewport[k] = d->viewportRect[k];
        v.view = d->matrices[kViewMatrix];
        v.projection = d->matrices[kProjectionMatrix];
        v.sceneProjection = d->matrices[kSceneProjectionMatrix];
        return v;
    }
    // Compares an earlier copy with the device as it is now. The matrices are compared byte by
    // byte, so a pass has to put back the saved values; a matrix calculated again with a rounding
    // difference, or with -0 in place of 0, fails.
    void expectSameView(const DeviceView& a, const char* what) const
    {
        const DeviceView b = deviceView();
        EXPECT_EQ(a.target, b.target) << what;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(a.viewport[k], b.viewport[k]) << what << " viewport " << k;
        EXPECT_EQ(std::memcmp(&a.view, &b.view, sizeof a.view), 0) << what << " view";
        EXPECT_EQ(std::memcmp(&a.projection, &b.projection, sizeof a.projection), 0) << what << " projection";
        EXPECT_EQ(std::memcmp(&a.sceneProjection, &b.sceneProjection, sizeof a.sceneProjection), 0) << what;
    }
    // Takes a surface constant (kSecondary1 plus the index), not the bare index that
    // createSecondarySurface takes. The pixels come back in a block the caller frees, hence the
    // copy; width and height start at zero so that a read which sets nothing gives an empty
    // vector.
    std::vector<uint8_t> surface(int constant)
    {
        uint8_t* p = nullptr;
        int w = 0, h = 0;
        readSecondarySurfacePixels(d, constant, &p, &w, &h);
        std::vector<uint8_t> out(p, p + size_t(w) * h * 4);
        std::free(p);
        return out;
    }
    // Builds the expected matrix with the engine's own mat4SetReflection, so the tests check which
    // plane reached it and where the result was stored, not the reflection formula itself.
    static Matrix4 mirror(float a, float b, float c, float dd)
    {
        Matrix4 m;
        mat4Identity(&m);
        mat4SetReflection(&m, a, b, c, dd);
        return m;
    }
    // Takes a bare float pointer because the matrices come from effect constants, the draw
    // switches and the device alike. The tolerance allows for rounding, unlike the byte comparison
    // in expectSameView.
    static void expectMatrix(const float* got, const Matrix4& want, const char* what)
    {
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(got[k], want.m[k], 1e-5f) << what << " " << k;
    }
};

// Two matrices are held apart: setReflection copies the script's one into a named effect constant,
// setProcessReflection the built-in one. Using different planes for the two in one script shows
// that neither overwrites the other.
TEST_F(ReflectionNatives, TheMatricesGoToEffectsAndTheBuiltInOneToTheDrawSwitches)
{
    effect = new VertexBuffer;
    VertexBuffer_construct(effect);
    fillVertexBufferUnitCube(effect);
    // A null result means the effect compiled; otherwise the message is the compiler's text and
    // goes into the failure output.
    char* message = compileSceneEffect(effect, findSceneEffectText("EFFECT_SCRIPT_BUMP"));
    ASSERT_EQ(message, nullptr) << message;
    mainScene.scriptShaders[kEffect] = {1, effect, {}};
    // Gives the constant's own storage, or null when the effect has no constant of that name. The
    // pointers m and b are fetched once and read again after later scripts, so the test counts on
    // a repeated set writing to the same place.
    auto matrixOf = [&](const char* name) -> const float* {
        EffectConstant* c = findEffectConstant(effect->compiler, name);
        return c ? c->matrix : nullptr;
    };

    // The plane through P with normal N is (N, -(N . P)), N as given.
    run("vector P;\nvector N;\n",
        "P.x=0;P.y=2;P.z=0;N.x=0;N.y=1;N.z=0;\nrenderSetReflection(P,N);\n"
        "setReflection(3,\"MIRROR\");\nrenderSetReflectionBuiltInABCD(1,0,0,-3);\n"
        "setProcessReflection(3,\"BUILT\");\n");
    const float* m = matrixOf("MIRROR");
    const float* b = matrixOf("BUILT");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(b, nullptr);
    // With P = (0,2,0) and N = (0,1,0) the product N . P is 2, so the plane is (0,1,0,-2). The
    // built-in plane was given directly by its four numbers.
    expectMatrix(m, mirror(0, 1, 0, -2), "script");
    expectMatrix(b, mirror(1, 0, 0, -3), "built-in");
    expectMatrix(mainScene.drawSwitches.builtInReflection.m, mirror(1, 0, 0, -3), "draw switches");

    // The same checks with the forms exchanged: now the built-in matrix comes from a point and a
    // normal, and the script's from four numbers.
    run("vector P;\nvector N;\n",
        "P.x=1;P.y=0;P.z=0;N.x=0;N.y=0;N.z=2;\nrenderSetReflectionBuiltIn(P,N);\n"
        "setProcessReflection(3,\"BUILT\");\nrenderSetReflectionABCD(0,0,1,5);\n"
        "setReflection(3,\"MIRROR\");\n");
    // N = (0,0,2) has length 2 and P = (1,0,0) lies at right angles to it, so N . P is 0 and the
    // plane is (0,0,2,0), with the normal not shortened to length 1.
    expectMatrix(b, mirror(0, 0, 2, 0), "built-in from a point");
    expectMatrix(m, mirror(0, 0, 1, 5), "script ABCD");

    Matrix4 identity;
    mat4Identity(&identity);
    // The setters run again after the resets so that the effect constants receive the identity
    // matrices; m and b show the constants, not the matrices held by the engine.
    run("",
        "renderResetReflection();\nrenderResetReflectionBuiltIn();\nsetReflection(3,\"MIRROR\");\n"
        "setProcessReflection(3,\"BUILT\");\n");
    expectMatrix(m, identity, "script reset");
    expectMatrix(b, identity, "built-in reset");

    // Effect numbers outside the table or naming no effect set nothing.
    run("",
        "renderSetReflectionABCD(0,1,0,0);\nsetReflection(-1,\"OTHER\");\nsetReflection(4,\"OTHER\");\n"
        "setReflection(100000,\"OTHER\");\nsetProcessReflection(-7,\"OTHER\");\n");
    // The lookup is in the effect at number 3, the one this test loaded. A constant called OTHER
    // there would mean that a bad number had been turned into a valid one.
    EXPECT_EQ(matrixOf("OTHER"), nullptr);
}

TEST_F(ReflectionNatives, APlaneWithoutCullOnlySetsTheMatrixAndThePlane)
{
    // A viewport that is not the whole target and a view that is not the identity, so that a call
    // which resets either of them shows up in expectSameView.
    setDeviceViewport(d, 10, 20, 100, 120);
    Matrix4 view;
    mat4Identity(&view);
    view[12] = 4.0f;
    setViewMatrix(d, &view);
    viewMatrix[13] = 7.0f;  // the camera's view differs from the device's
    const DeviceView before = deviceView();
    EXPECT_EQ(run("", "renderSetReflectionPlane(0,2,0,-4,0);\nechoInt(isReflection());\n"), "0\n");
    // The device's matrix is built from the plane as given, while the scene keeps the plane with a
    // unit normal: (0,2,0,-4) has a normal of length 2, and dividing all four numbers by it gives
    // (0,1,0,-2).
    expectMatrix(d->matrices[kReflectionMatrix].m, mirror(0, 2, 0, -4), "device mirror");
    EXPECT_NEAR(mainScene.reflectorPlane.y, 1.0f, 1e-6f);
    EXPECT_NEAR(mainScene.reflectorPlane.w, -2.0f, 1e-6f);
    EXPECT_EQ(mainScene.reflectorObject, 0);
    EXPECT_EQ(mainScene.reflectionActive, 0);
    EXPECT_EQ(reflectionPlaneSwitch, 0);
    expectSameView(before, "cull 0");
}

TEST_F(ReflectionNatives, APlaneWithCullMirrorsTheStateAndTheResetPutsItBack)
{
    setDeviceViewport(d, 10, 20, 100, 120);
    // Makes the camera's view differ from the one on the device, so the later check can tell that
    // the call loaded the camera's view.
    viewMatrix[12] = 3.0f;
    EXPECT_EQ(run("",
                  "renderSetReflectionPlane(0,1,0,1,1);\nechoInt(isReflection());\n"
                  "echoInt(isWhileDrawingReflection());\n"),
              "1\n1\n");
    expectMatrix(d->matrices[kReflectionMatrix].m, mirror(0, 1, 0, 1), "device mirror");
    EXPECT_EQ(mainScene.reflectionActive, 1);
    EXPECT_EQ(reflectionPlaneSwitch, 1);
    // The clip box is opened to 100000 units either way; one corner of the minimum and one of the
    // maximum stand for the rest.
    EXPECT_EQ(mainScene.reflectionClipMin.x, -100000.0f);
    EXPECT_EQ(mainScene.reflectionClipMax.z, 100000.0f);
    // With cull on, the viewport grows from the 100 x 120 part set above to the whole target.
    const int whole[4] = {0, 0, drawtest::kSide, drawtest::kSide};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(d->viewportRect[k], whole[k]) << k;
    // The device gets the plain camera view; the mirror stays in its own matrix and is not
    // multiplied into the view.
    expectMatrix(d->matrices[kViewMatrix].m, viewMatrix, "camera view");

    EXPECT_EQ(run("", "renderResetReflectionPlane();\nechoInt(isReflection());\n"), "0\n");
    Matrix4 identity;
    mat4Identity(&identity);
    // Compared byte by byte, so the reset has to store a true identity and not the result of
    // mirroring twice.
    EXPECT_EQ(std::memcmp(&d->matrices[kReflectionMatrix], &identity, sizeof identity), 0);
    EXPECT_EQ(mainScene.reflectionActive, 0);
    EXPECT_EQ(reflectionPlaneSwitch, 0);
}

TEST_F(ReflectionNatives, TheRendererSwitchesAreStored)
{
    // Each row lists all four values after its call, and the calls build on one another, so rows
    // cannot be reordered or removed without changing those that follow. For drawEachEnviro 1 is
    // stored as 1 and 2 as 0; drawExteriorReflections stores 1 for the argument 0 and 0 for 5; the
    // last two natives store their number unchanged.
    const struct {
        const char* call;
        int each, exterior, scaling;
        float occlusion;
    } cases[] = {
        {"drawEachEnviro(2);", 0, 0, 0, 1.0f},          {"drawEachEnviro(1);", 1, 0, 0, 1.0f},
        {"drawExteriorReflections(0);", 1, 1, 0, 1.0f}, {"drawExteriorReflections(5);", 1, 0, 0, 1.0f},
        {"setWaterEffectScaling(7);", 1, 0, 7, 1.0f},   {"drawExteriorReflectionOcclusion(0.25);", 1, 0, 7, 0.25f},
    };
    // The starting values are chosen so that the first row already changes something:
    // drawEachEnviro goes from 1 to 0.
    mainScene.drawEachEnviro = 1;
    mainScene.exteriorReflections = 0;
    mainScene.waterEffectScaling = 0;
    mainScene.exteriorReflectionOcclusion = 1.0f;
    for (const auto& c : cases) {
        run("", c.call);
        EXPECT_EQ(mainScene.drawEachEnviro, c.each) << c.call;
        EXPECT_EQ(mainScene.exteriorReflections, c.exterior) << c.call;
        EXPECT_EQ(mainScene.waterEffectScaling, c.scaling) << c.call;
        EXPECT_EQ(mainScene.exteriorReflectionOcclusion, c.occlusion) << c.call;
    }
    // The fixture's TearDown does not touch these two fields, so the values 7 and 0.25 would
    // otherwise stay in mainScene for later tests.
    mainScene.waterEffectScaling = 0;
    mainScene.exteriorReflectionOcclusion = 1.0f;
}

TEST_F(ReflectionNatives, RenderToTextureDrawsTheCubeIntoTheBoundSurface)
{
    daylit::setFrontCamera(d);
    setProjectionFromScene(d);
    // Byte offset of the middle pixel: half the rows times the row length, plus half a row, times
    // four bytes a pixel.
    const int centre = (drawtest::kSide / 2 * drawtest::kSide + drawtest::kSide / 2) * 4;
    // Half grey everywhere first, so that zeros read afterwards can only come from the clear done
    // by the pass.
    clear(0.5f, 0.5f, 0.5f, 0.5f);
    const DeviceView before = deviceView();
    run("", "renderToTexture();\n");
    const std::vector<uint8_t> empty = pixels();
    expectSameView(before, "empty scene");
    // An empty scene clears to transparent black.
    EXPECT_EQ(empty[size_t(centre) + 0], 0);
    EXPECT_EQ(empty[size_t(centre) + 3], 0);

    floorAndCube();
    if (HasFatalFailure()) return;
    // A new copy is needed because floorAndCube sets the projection again, which makes the earlier
    // one out of date.
    const DeviceView lit = deviceView();
    run("", "renderToTexture();\n");
    const std::vector<uint8_t> px = pixels();
    expectSameView(lit, "floor and cube");
    // Any colour at all is enough: the empty scene gave black here, so a sum above zero means the
    // cube in front of the camera was drawn.
    EXPECT_GT(px[size_t(centre)] + px[size_t(centre) + 1] + px[size_t(centre) + 2], 0);
}

TEST_F(ReflectionNatives, TheSnapshotWritesWidthTimesHeightBytesAndRefusesASmallBuffer)
{
    // One added object alone, so number 0 exists while 1 and -1 are outside the list.
    MeshObject* o = cube();
    addAdded(o);
    // The sizes go with a 16 x 16 picture of 1024 bytes: big leaves 76 bytes behind it as a guard,
    // small is 24 bytes short.
    const std::string globals =
        "char big[1100];\nchar small[1000];\nvector cam;\nvector tgt;\nint i;\nint n;\nint k;\n";
    const std::string fill =
        "for(i=0;i<1100;i++) big[i]=7;\nfor(i=0;i<1000;i++) small[i]=7;\n"
        "cam.x=0;cam.y=0;cam.z=0;tgt.x=0;tgt.y=0;tgt.z=5;\n";
    // 16 x 16 x 4 = 1024 bytes: the big buffer takes them and no more.
    ScriptRunCapture r =
        runOpenBody(globals, fill +
                                 "echoInt(renderAddedToTexture(0,cam,tgt,big,16,16,1));\n"
                                 "n=0;for(i=0;i<1024;i++) {k=big[i];if (k==7) n=n+1;}\nechoInt(n);\n"
                                 "n=0;for(i=1024;i<1100;i++) {k=big[i];if (k==7) n=n+1;}\nechoInt(n);\n"
                                 "echoInt(renderAddedToTexture(0,cam,tgt,small,16,16,1));\n"
                                 "n=0;for(i=0;i<1000;i++) {k=small[i];if (k==7) n=n+1;}\nechoInt(n);\n"
                                 "echoInt(renderAddedToTexture(1,cam,tgt,big,16,16,1));\n"
                                 "echoInt(renderAddedToTexture(-1,cam,tgt,big,16,16,1));\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    const std::vector<double> got = echoedNumbers(r.output);
    ASSERT_EQ(got.size(), 7u) << r.output;
    // The native answers 0 for a picture drawn as well as for a refusal, so the return value
    // proves little; the counts of bytes still holding the fill value 7 tell the two apart.
    EXPECT_EQ(got[0], 0);
    EXPECT_LT(got[1], 1024 / 4);  // the picture's bytes replaced the fill (the opaque alpha at least)
    EXPECT_EQ(got[2], 76);        // nothing past w x h x 4
    EXPECT_EQ(got[3], 0);
    EXPECT_EQ(got[4], 1000);  // a buffer too small is left as it was
    EXPECT_EQ(got[5], 0);
    EXPECT_EQ(got[6], 0);
}

TEST_F(ReflectionNatives, AProbeIntoASlotGivesAMapOfTheProbesFaces)
{
    floorAndCube();
    if (HasFatalFailure()) return;
    // Filled with 9 in every byte, including alpha, so that texels the probe did not write can be
    // recognised.
    std::vector<uint8_t> slot(64 * 64 * 4, 9);
    ASSERT_TRUE(setTextureFromPixels(&mainScene, 5, slot.data(), 64, 64));
    const DeviceView before = deviceView();
    // The map array holds exactly 64 x 64 x 4 = 16384 bytes. A size of 64 is answered with 64, and
    // 65 with 0.
    const std::string globals = "char map[16384];\nvector p;\nint i;\nint n;\n";
    const std::string out = run(globals,
                                "p.x=0;p.y=0;p.z=0;\nechoInt(modifyTextureWithProbe(5,p));\n"
                                "echoInt(createEnvMapFromProbe(64,map));\n"
                                "echoInt(createEnvMapFromProbe(65,map));\n");
    expectSameView(before, "probe");
    EXPECT_EQ(out, "0\n64\n0\n");
    // The slot was written (no texel keeps its fill).
    const TextureSlot& t = mainScene.textureTables.textures[5];
    int kept = 0;
    // Steps from texel to texel and looks at the fourth byte, alpha.
    for (size_t i = 0; i < size_t(64) * 64 * 4; i += 4) kept += t.pixels[i + 3] == 9;
    EXPECT_EQ(kept, 0);
    // The script's map is the latitude-longitude map of the probe's cross.
    const ImageBuffer want = latLongFromCross(64);
    ASSERT_NE(want.pixels, nullptr);
    // A new script run starts with a new map array, so the probe and the map are made again; the
    // same position in the same scene has to give the same picture.
    ScriptRunCapture r = runOpenBody(globals,
                                     "p.x=0;p.y=0;p.z=0;\nmodifyTextureWithProbe(5,p);\n"
                                     "createEnvMapFromProbe(64,map);\n"
                                     "for(i=0;i<168;i++) echoInt(map[i*97]);\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    const std::vector<double> got = echoedNumbers(r.output);
    size_t k = 0;
    // Samples 168 of the 16384 bytes to keep the echoed text short. The step 97 is odd, so the
    // samples pass through all four channels, and the last index, 167 x 97 = 16199, is still
    // inside the array.
    for (int i = 0; i < 168 * 97; i += 97, ++k) {
        ASSERT_LT(k, got.size());
        // Both sides are brought to an unsigned byte first, so the comparison does not depend on
        // how the script shows values above 127.
        EXPECT_EQ(int(uint8_t(int(got[k]))), int(want.pixels[i])) << i;
    }
    // The release function needs an object it can change and want is const. The copy shares the
    // same pixel pointer, so want must not be read after this.
    ImageBuffer copy = want;
    imageBufferRelease(&copy);

    // A freed probe gives no map; a slot that holds no texture is not written.
    EXPECT_EQ(run(globals,
                  "freeProbe();\nechoInt(createEnvMapFromProbe(64,map));\n"
                  "p.x=0;p.y=0;p.z=0;\nechoInt(modifyTextureWithProbe(6,p));\n"
                  "echoInt(createEnvMapFromProbe(64,map));\n"),
              "0\n0\n0\n");
}

TEST_F(ReflectionNatives, NewProbeAndMirrorTexturesTakeFreeSlots)
{
    floorAndCube();
    if (HasFatalFailure()) return;
    const DeviceView before = deviceView();
    // Slot 0 holds the white texture of the floor and cube.
    EXPECT_EQ(run("vector p;\nvector n;\n",
                  "p.x=0;p.y=0;p.z=0;n.x=0;n.y=0;n.z=1;\n"
                  "echoInt(createTextureWithReflection(p,n));\n"
                  "echoInt(createTextureWithReflectionOwner(p,n,\"nothing\"));\n"),
              "0\n1\n");
    expectSameView(before, "mirror textures");
    const TextureSlot& t = mainScene.textureTables.textures[0];
    // The new texture takes the size of the capture surface SECONDARY6, not that of the main
    // target.
    EXPECT_EQ(t.width, kFace);
    EXPECT_EQ(t.height, kFace);
}

// The script's own function is called in place of the scene drawing and merely counts, so no floor
// or cube is needed.
TEST_F(ReflectionNatives, AnOwnerFunctionDrawsEachView)
{
    const std::string globals =
        "int calls;\nvector p;\nvector n;\n"
        "int owner()\n{\ncalls=calls+1;\nreturn 0;\n}\n";
    std::vector<uint8_t> slot(16 * 16 * 4, 9);
    ASSERT_TRUE(setTextureFromPixels(&mainScene, 2, slot.data(), 16, 16));
    // A probe calls the owner once for each of its six faces and a mirror once, whether the
    // picture goes into an existing slot or a new one. The counter is set to 0 before each native
    // so the numbers do not add up.
    EXPECT_EQ(run(globals,
                  "p.x=0;p.y=0;p.z=0;n.x=1;n.y=0;n.z=0;\ncalls=0;\n"
                  "modifyTextureWithProbeOwner(2,p,\"owner\");\nechoInt(calls);\ncalls=0;\n"
                  "modifyTextureWithReflectionOwner(2,p,n,\"owner\");\nechoInt(calls);\ncalls=0;\n"
                  "createTextureWithProbeOwner(p,\"owner\");\nechoInt(calls);\n"),
              "6\n1\n6\n");
}

TEST_F(ReflectionNatives, TheHandBuiltCrossTakesCellsOfItsSizeOnly)
{
    ASSERT_TRUE(createSecondarySurface(d, 9, 8, 8));  // SECONDARY10, a cell's size
    // SECONDARY10 red, drawn by the device's clear.
    setRenderState(d, 9, kSecondary1 + 9);
    clearColorDepthRGBA(d, 1.0f, 0.0f, 0.0f, 0.5f);
    // Back to the main target, since the scripts that follow start from whatever target is bound.
    setRenderState(d, 9, kSecondary1);
    // After initProbe(8) the one accepted call names an 8 x 8 surface and the cell in column 1,
    // row 1. The others fail one condition at a time: a wrong size, the number just below the
    // first surface, the number just past 50061, then column 3, row 4 and column -1, outside a
    // cross of 3 by 4 cells.
    EXPECT_EQ(run("",
                  "echoInt(setDataSecondaryToProbe(50047,1,1,0,0));\n"  // before initProbe
                  "initProbe(8);\n"
                  "echoInt(setDataSecondaryToProbe(50047,1,1,0,0));\n"
                  "echoInt(setDataSecondaryToProbe(50038,0,0,0,0));\n"  // 256 x 256, not 8 x 8
                  "echoInt(setDataSecondaryToProbe(50037,0,0,0,0));\n"
                  "echoInt(setDataSecondaryToProbe(50062,0,0,0,0));\n"
                  "echoInt(setDataSecondaryToProbe(50047,3,0,0,0));\n"
                  "echoInt(setDataSecondaryToProbe(50047,0,4,0,0));\n"
                  "echoInt(setDataSecondaryToProbe(50047,-1,0,0,0));\n"),
              "0\n1\n0\n0\n0\n0\n0\n0\n");
    const ImageBuffer& c = probeCrossImage();
    // Three cells across and four down at 8 pixels each give 24 x 32.
    ASSERT_EQ(c.width, 24);
    ASSERT_EQ(c.height, 32);
    // Pointer to the first byte of a pixel; the 24 is the width just checked.
    auto at = [&](int x, int y) { return c.pixels + (size_t(y) * 24 + x) * 4; };
    // Cell (1,1) covers pixels 8 to 15 both ways: (8,8) and (15,15) are its opposite corners,
    // while (16,8) already belongs to the next cell.
    EXPECT_EQ(at(8, 8)[0], 255);
    EXPECT_EQ(at(8, 8)[3], 255);  // alpha made opaque
    EXPECT_EQ(at(15, 15)[0], 255);
    EXPECT_EQ(at(0, 0)[0], 0);  // other cells untouched
    EXPECT_EQ(at(16, 8)[0], 0);
    // After a probe render replaced the cross, the cells are refused until initProbe again.
    ASSERT_EQ(renderProbeTexture(-1, {0, 0, 0}, nullptr), 0);
    EXPECT_EQ(run("",
                  "echoInt(setDataSecondaryToProbe(50047,1,1,0,0));\ninitProbe(8);\n"
                  "echoInt(setDataSecondaryToProbe(50047,1,1,0,0));\n"),
              "0\n1\n");
}

TEST_F(ReflectionNatives, GetDataSecondaryCopiesASurfaceIntoABufferThatHoldsIt)
{
    // 4 x 4 pixels of four bytes need 64 bytes, so buf fits exactly and tiny is one byte short.
    ASSERT_TRUE(createSecondarySurface(d, 23, 4, 4));  // SECONDARY24
    setRenderState(d, 9, kSecondary1 + 23);
    clearColorDepthRGBA(d, 0.0f, 1.0f, 0.0f, 1.0f);
    setRenderState(d, 9, kSecondary1);
    const std::string globals = "char buf[64];\nchar tiny[63];\n";
    // The first two numbers lie just outside the surface range, the third call has the short
    // buffer, and the fourth succeeds. The two bytes echoed last are green and red of the first
    // pixel: 255 and 0.
    EXPECT_EQ(run(globals,
                  "echoInt(getDataSecondary(50037,buf));\nechoInt(getDataSecondary(50062,buf));\n"
                  "echoInt(getDataSecondary(50061,tiny));\nechoInt(getDataSecondary(50061,buf));\n"
                  "echoInt(buf[1]);\nechoInt(buf[0]);\n"),
              "0\n0\n0\n1\n255\n0\n");
    // Index 23 is not in the list TearDown goes through.
    freeSecondarySurface(d, 23);
}

TEST_F(ReflectionNatives, SetViewWithProbeReadsTheFaceText)
{
    // The faces are numbered +z, -z, +x, -x, +y, -y. Upper and lower case letters are taken alike,
    // and a text that names no face, such as an empty one, gives face 0.
    const struct {
        const char* text;
        int face;
    } cases[] = {{"plus-z", 0}, {"z", 0},  {"", 0},   {"+z", 0},    {"-z", 1}, {"+X", 2},
                 {"+x", 2},     {"-x", 3}, {"+y", 4}, {"minus", 0}, {"-Y", 5}, {"-y", 5}};
    const Vector3 pos{1, 2, 3};
    for (const auto& c : cases) {
        ProbeFaceCamera want;
        ASSERT_TRUE(probeFaceView(pos, c.face, &want));
        ScriptRunCapture r =
            runOpenBody("matrix mv;\nvector cam;\nvector targ;\nvector pos;\n",
                        std::string("pos.x=1;pos.y=2;pos.z=3;\nechoFloat(setViewWithProbe(pos,\"") + c.text +
                            "\",mv,cam,targ,0));\nechoCells(mv);\nechoCells(cam);\n"
                            "echoCells(targ);\n");
        ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        const std::vector<double> got = echoedNumbers(r.output);
        // One return value, 16 matrix cells and two vectors make 23 numbers: the matrix is at 1 to
        // 16, the camera at 17 to 19 and the target at 20 to 22.
        ASSERT_EQ(got.size(), 1u + 16u + 3u + 3u) << c.text << "\n" << r.output;
        EXPECT_EQ(got[0], 0.0);
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(got[size_t(1 + k)], want.view.m[k], 1e-5) << c.text << " " << k;
        EXPECT_NEAR(got[17], pos.x, 1e-6);
        EXPECT_NEAR(got[20], want.target.x, 1e-6) << c.text;
        EXPECT_NEAR(got[21], want.target.y, 1e-6) << c.text;
        EXPECT_NEAR(got[22], want.target.z, 1e-6) << c.text;
    }
}

TEST_F(ReflectionNatives, SetViewWithProbeAndSetLeavesTheFaceCameraInPlace)
{
    const DeviceView before = deviceView();
    // The last argument decides: with 0 the three results are filled in and the device is left
    // alone, with 1 the face camera is also set on the device and in the camera rig.
    run("matrix mv;\nvector cam;\nvector targ;\nvector pos;\n",
        "pos.x=1;pos.y=2;pos.z=3;\nsetViewWithProbe(pos,\"-Y\",mv,cam,targ,0);\n");
    expectSameView(before, "without set");
    run("matrix mv;\nvector cam;\nvector targ;\nvector pos;\n",
        "pos.x=1;pos.y=2;pos.z=3;\nsetViewWithProbe(pos,\"-Y\",mv,cam,targ,1);\n");
    ProbeFaceCamera want;
    ASSERT_TRUE(probeFaceView({1, 2, 3}, 5, &want));
    expectMatrix(d->matrices[kViewMatrix].m, want.view, "face view");
    // Face 5 looks along -y from (1,2,3), so the target lies one unit below the eye: 2 - 1 = 1.
    EXPECT_EQ(cameraRig.eye.y, 2.0f);
    EXPECT_EQ(cameraRig.target.y, 1.0f);
    EXPECT_EQ(cameraRig.roll, 0.0f);
    // Half the picture's width as the distance gives a field of view of 90 degrees, since the
    // tangent of 45 degrees is 1; six such views close a cube.
    EXPECT_EQ(d->distanceToScreen, float(drawtest::kSide) / 2.0f);
    EXPECT_EQ(mainScene.cameraTarget.y, 1.0f);
}

TEST_F(ReflectionNatives, RealtimeProbesNeedTwoDifferentSurfaces)
{
    // Index 1 is 50039 in the scripts and index 2 is 50040, the surface the probes below are asked
    // to draw into.
    ASSERT_TRUE(createSecondarySurface(d, 1, 16, 16));
    ASSERT_TRUE(createSecondarySurface(d, 2, 64, 32));
    const DeviceView before = deviceView();
    setRenderState(d, 9, kSecondary1 + 2);
    clearColorDepthRGBA(d, 0.0f, 0.0f, 1.0f, 1.0f);
    setRenderState(d, 9, kSecondary1);
    const std::vector<uint8_t> blue = surface(kSecondary1 + 2);
    // The first two calls name one surface twice; the other two pair 50040 with numbers whose
    // surfaces this test has not created.
    EXPECT_EQ(run("vector p;\n",
                  "echoInt(realtimeSecondaryProbe(50040,50040,p));\n"
                  "echoInt(realtimeSecondaryTetraProbe(50040,50040,p));\n"
                  "echoInt(realtimeSecondaryProbeOwner(50040,50059,p,\"none\"));\n"
                  "echoInt(realtimeSecondaryTetraProbeOwner(50060,50040,p,\"none\"));\n"),
              "0\n0\n0\n0\n");
    // An accepted probe answers 0 as well, so the blue pixels are what shows that these calls were
    // refused.
    EXPECT_EQ(surface(kSecondary1 + 2), blue);  // nothing drawn
    expectSameView(before, "refused probes");
    // Two different surfaces: the target is drawn (cleared, then composed).
    EXPECT_EQ(run("vector p;\n", "echoInt(realtimeSecondaryProbe(50040,50039,p));\n"), "0\n");
    EXPECT_NE(surface(kSecondary1 + 2), blue);
    expectSameView(before, "cube probe");
}

TEST_F(ReflectionNatives, TheSurfaceFormsTakeStageZeroOnlyForTheFirstNineSurfaces)
{
    ASSERT_TRUE(createSecondarySurface(d, 2, 64, 64));
    ASSERT_TRUE(createSecondarySurface(d, 9, 64, 64));
    const DeviceView before = deviceView();
    setTextureStage0(d, drawtest::kWhiteSlot);
    // Remembers the texture bound before the calls, so that a change of stage 0 can be seen. The
    // SECONDARY10 call has to come first, while the white texture is still bound.
    const int white = d->textureStages[0];
    // Index 9 is the first one beyond the nine surfaces and leaves stage 0 as it was; 50042 below
    // is index 4 and replaces it. Both calls answer 50040, which is SECONDARY3.
    EXPECT_EQ(run("", "echoInt(renderDrawGlowSurface(1,2,50047));\n"), "50040\n");  // SECONDARY10
    EXPECT_EQ(d->textureStages[0], white);
    expectSameView(before, "SECONDARY10");
    EXPECT_EQ(run("", "echoInt(renderDrawGlowSurfacePow2(1,2,50042));\n"), "50040\n");  // SECONDARY5
    EXPECT_NE(d->textureStages[0], white);
    expectSameView(before, "SECONDARY5");
    // The power-of-two form blurs with its own glow quad.
    VertexBuffer* quad = builtinEffectNamed("QUADGLOW2");
    ASSERT_NE(quad, nullptr);
    ASSERT_NE(quad->compiler, nullptr);
    const EffectConstant* param = findEffectConstant(quad->compiler, "PARAM");
    ASSERT_NE(param, nullptr);
    EXPECT_FLOAT_EQ(param->vector[0], 1.0f / 48.0f);
    EXPECT_FLOAT_EQ(param->vector[1], 1.0f / 2.0f);
}

}  // namespace
