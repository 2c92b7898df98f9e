// The texture binding and device texture natives called from scripts
// on the GL test device: the stage each call binds, device
// textures made from script bytes and image entries, and the mipmap option
// each upload leaves; the scene's environment, shadow-map and test-flag
// choices, the texture filter, the secondary load mode, the glow shift and its
// tone-curve copies, the environment textures, fonts from images, the console
// colour read-back, the texture folder of a file control, and SetFrame's
// visibility marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_core.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "natives/file_table.h"
#include "natives/script_images.h"
#include "natives/texture_binding.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"
#include "scene/visibility_tests.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "ui/dialogs.h"
#include "ui/engine_fonts.h"
#include "ui/text_console.h"

#ifndef KRU_SOURCE_DIR
// Fallback for a build that does not define the macro. EnvironmentTextures puts it in front of
// "/tests/natives/data/", so with "." the image files are found only when the program runs from
// the source root.
#define KRU_SOURCE_DIR "."
#endif

namespace {

// Each test runs a short script through run() and then looks at what it left in the process's
// device, in a scene or in the interface's globals. These outlive the test, so a test puts back or
// frees what it changes there.
struct TextureBinding : SurfaceTest {
    RenderDevice* d = &renderDevice;
    // The ASSERT leaves only this function: after a failed script the calling test still goes on
    // to its own checks. The statements come first here, while runOpenBody takes the globals
    // first.
    void run(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        ASSERT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    }
    void TearDown() override
    {
        // Script images stay in their table after the script that made them has ended, so they are
        // dropped here and the next test starts with no entries.
        freeAllScriptImages();
        SurfaceTest::TearDown();
    }
};

// In the expected values a surface number n becomes 50037 - n: 50040 gives -3 and 50061 gives -24.
// 50062 is one past that range and is bound unchanged. The three setTextureFourty(stage, a, b)
// results all fit -18 - a + 4 * b, for example -18 - 1 + 8 = -11 for (1,2).
TEST_F(TextureBinding, SetTextureMapsScriptNumbersToDeviceNumbers)
{
    struct Case {
        const char* call;
        int stage;
        int bound;
    } cases[] = {
        {"setTexture(1,50040);", 1, -3},     // SECONDARY3
        {"setTexture(2,7);", 2, 7},          // scene texture 7
        {"setTexture(3,50061);", 3, -24},    // SECONDARY24
        {"setTexture(4,50062);", 4, 50062},  // past the surfaces: as it is
        {"setTextureFourty(5,1,2);", 5, -11}, {"setTextureFourty(6,0,0);", 6, -18},
        {"setTextureFourty(7,2,1);", 7, -16},
    };
    for (const Case& c : cases) {
        // Emptied first, so that a binding left by an earlier test cannot pass for the one
        // expected here.
        d->textureStages[c.stage] = kNoStageTexture;
        run(c.call);
        EXPECT_EQ(d->textureStages[c.stage], c.bound) << c.call;
    }
    // Stages 8, -1 and 9 must be ignored. The whole array is compared, so a write that landed in
    // some other stage would show as well.
    int before[kTextureStageCount];
    for (int i = 0; i < kTextureStageCount; i++) before[i] = d->textureStages[i];
    run("setTexture(8,5);\nsetTexture(-1,5);\nsetTextureFourty(9,0,0);\n");
    for (int i = 0; i < kTextureStageCount; i++) EXPECT_EQ(d->textureStages[i], before[i]) << i;
}

// A 4 x 4 upload needs 4 * 4 * 4 = 64 bytes, which px holds exactly and small, with 8, does not,
// so texture 301 stays unloaded. For the numbers 5000, -4 and 4096 the test asks only that the
// script still ends normally.
TEST_F(TextureBinding, LibTexturesUploadOnlyWhatTheVariableHolds)
{
    const std::string globals = "char px[64];\nchar small[8];\n";
    // The device outlives the tests, so a texture left under these numbers would make the checks
    // below meaningless.
    freeDeviceTexture(d, 300);
    freeDeviceTexture(d, 301);
    run("initLIBTexture(300,\"px\",4,4);\ninitLIBTexture(301,\"small\",4,4);\ninitLIBTexture(5000,\"px\",4,4);\n",
        globals);
    EXPECT_TRUE(isTextureLoaded(d, 300));
    EXPECT_FALSE(isTextureLoaded(d, 301));
    run("updateLIBTexture(300,\"px\",0,0);\n", globals);  // frees, uploads nothing
    EXPECT_FALSE(isTextureLoaded(d, 300));
    // 2 x 2 texels take 16 of the 64 bytes: an update may have another size than the texture was
    // made with.
    run("updateLIBTexture(300,\"px\",2,2);\n", globals);
    EXPECT_TRUE(isTextureLoaded(d, 300));
    run("killLIBTexture(300);\nkillLIBTexture(-4);\nkillLIBTexture(4096);\n");
    EXPECT_FALSE(isTextureLoaded(d, 300));
}

TEST_F(TextureBinding, UploadsLeaveTheMipmapOptionAsDocumented)
{
    const std::string globals = "char px[64];\n";
    // Switches the mipmap option off first, so that the 1 read after the upload can only have been
    // set by that upload.
    setRenderState(d, 7, 16);
    run("initLIBTextureNoMipmap(302,\"px\",4,4);\n", globals);
    EXPECT_TRUE(isTextureLoaded(d, 302));
    EXPECT_EQ(getDeviceOption(d, 88), 1);  // switched on even though it was off
    // This native takes no number: it uploads into texture 999 and leaves the option at 0, the
    // opposite of the upload before it.
    run("randomTextureUpdate();\n");
    EXPECT_TRUE(isTextureLoaded(d, 999));
    EXPECT_EQ(getDeviceOption(d, 88), 0);
    // The last upload left the option at 0 on a device that later tests share, so the state is set
    // again before leaving.
    setRenderState(d, 7, 15);
    freeDeviceTexture(d, 302);
}

TEST_F(TextureBinding, TextureImageUploadsColourEntriesOnly)
{
    const std::string globals = "char px[64];\n";
    freeDeviceTexture(d, 303);
    freeDeviceTexture(d, 304);
    // The last argument of copyToImage picks the kind of entry: entry 1 is colour and gets
    // uploaded, entry 2 is grey and is refused. Entries 64 and 5 hold no image, so their calls
    // upload nothing.
    run("copyToImage(1,\"px\",4,4,0);\ncopyToImage(2,\"px\",4,4,1);\ntextureImage(1,303);\ntextureImage(2,304);\n"
        "textureImage(64,305);\ntextureImage(5,306);\n",
        globals);
    EXPECT_TRUE(isTextureLoaded(d, 303));
    EXPECT_FALSE(isTextureLoaded(d, 304));
    EXPECT_FALSE(isTextureLoaded(d, 306));
    freeDeviceTexture(d, 303);
}

TEST_F(TextureBinding, SceneChoicesGoToTheCurrentScene)
{
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = currentScene;
    // currentScene is a plain pointer and does not own the scene. The old value has to be back
    // before this function returns, because the scene is destroyed with its SceneContextPtr and
    // the global would be left pointing at it.
    currentScene = scene.get();
    scene->reflectionEffectSurface = -6;
    run("setPointCloudTexture(12);\nsetTextureReflection(2);\n");
    EXPECT_EQ(scene->pointCloudTexture, 12);
    // setTextureReflection takes only the stage. The texture comes from the scene's
    // reflectionEffectSurface, set to -6 above.
    EXPECT_EQ(d->textureStages[2], -6);
    currentScene = saved;
}

TEST_F(TextureBinding, SetFrameRunsOnTheCurrentScene)
{
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = currentScene;
    currentScene = scene.get();
    // Calls runOpenBody directly because the value to check is in the script's output, which run()
    // does not hand back.
    ScriptRunCapture r = runOpenBody("", "echoInt(SetFrame());\n");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n");
    currentScene = saved;
}

// Two added objects of a scene of its own, seen from the origin along +z: the
// one ahead is marked in view, the one behind the camera is not.
TEST_F(TextureBinding, SetFrameMarksTheObjectsInView)
{
    SceneContextPtr scene = makeSceneContext();
    // A device of its own, so that the matrices set below leave the shared device's alone.
    auto own = std::make_unique<RenderDevice>();
    scene->device = own.get();
    mat4Identity(&own->matrices[kViewMatrix]);
    Matrix4& proj = own->matrices[kProjectionMatrix];
    proj = Matrix4{};
    // Everything else in the matrix is zero. Element 11 carries z into the clip w, so the object
    // at z = 10 gets w = 10 and the one at z = -50 gets w = -50, behind the camera.
    proj[0] = proj[5] = proj[11] = 1.0f;
    scene->cameraTarget = {0, 0, 1e6f};
    // Both objects, 10 and 50 units away, are nearer than this, so distance does not tell them
    // apart.
    scene->occlusionRange = 100;
    // The scene stores the address of each object. A deque keeps its elements in place while it
    // grows at the end, whereas a vector could move them and leave addedObjects pointing at freed
    // memory.
    std::deque<MeshObject> objects;
    for (Vector3 at : {Vector3{0, 0, 10}, Vector3{0, 0, -50}}) {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        std::strcpy(o.name, "OBJ");
        o.position = at;
        o.drawRadius = o.cullRadius = 1.0f;
        // Uses the count before the next line raises it, so the flag and the object get the same
        // index. Swapping the two lines would set the flag of the following entry.
        scene->addedVisible[scene->addedCount] = 1;
        scene->addedObjects[scene->addedCount++] = &o;
    }
    SceneContext* saved = currentScene;
    currentScene = scene.get();
    run("SetFrame();\n");
    currentScene = saved;
    EXPECT_EQ(objectFrameVisible(&objects[0]), 1);
    EXPECT_EQ(objectFrameVisible(&objects[1]), 0);
    // The scene is declared first and so destroyed last. Its list is emptied here so that it no
    // longer counts objects that are about to be destructed.
    scene->addedCount = 0;
    for (MeshObject& o : objects) MeshObject_destruct(&o);
}

TEST_F(TextureBinding, EnvironmentShadowMapAndTestFlagsOfTheCurrentScene)
{
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = currentScene;
    currentScene = scene.get();
    scene->lightPassState.shadowTextureBase = -14;
    // A shadow map number is subtracted from the scene's base: -14 - 2 = -16 goes to stage 3.
    // Stage 9 does not exist, and that call is there to be ignored.
    run("setEnviroPrecalc(1100);\nsetTextureEnviro(2);\nsetTextureShadowMap(3,2);\nsetTextureShadowMap(9,0);\n"
        "setTexturesTest(5,0);\nsetTexturesTest(-1,0);\nsetTexturesTest(8192,0);\n");
    EXPECT_EQ(scene->enviroPrecalcNT, 1100);
    EXPECT_EQ(d->textureStages[2], 1100);
    EXPECT_EQ(d->textureStages[3], -16);
    // Only flag 5 may change. Its neighbours 4 and 6 and both ends of the table, 0 and 8191, are
    // checked because -1 and 8192 lie just outside it.
    for (int n : {0, 4, 6, 8191}) EXPECT_EQ(scene->texturesTest[n], 1) << n;
    EXPECT_EQ(scene->texturesTest[5], 0);
    // A negative number gives back the scene's own environment: SECONDARY1.
    run("setEnviroPrecalc(-1);\nsetTextureEnviro(4);\n");
    EXPECT_EQ(scene->enviroPrecalcNT, -1);
    EXPECT_EQ(d->textureStages[4], -1);
    currentScene = saved;
}

TEST_F(TextureBinding, TextureFilterActsOnTheTextureOfStageZero)
{
    const std::vector<uint8_t> px(16 * 4, 200);
    setTextureImage(d, 310, 4, 4, px.data(), 4, 4, kTextureAlpha);
    const DeviceTexture* t = getTextureSlot(d->sceneManager, 310);
    ASSERT_TRUE(t && t->glName);
    // Asks GL itself for the two filters, so the test sees what reached the texture object and not
    // what the device has noted. It leaves no texture bound on the active unit.
    auto filters = [&] {
        GLint minFilter = 0, magFilter = 0;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glBindTexture(GL_TEXTURE_2D, 0);
        return std::vector<GLint>{minFilter, magFilter};
    };
    run("setTexture(0,310);\nsetTextureFilter(0);\n");
    EXPECT_EQ(filters(), (std::vector<GLint>{GL_NEAREST, GL_NEAREST}));
    run("setTextureFilter(3);\n");
    EXPECT_EQ(filters(), (std::vector<GLint>{GL_LINEAR, GL_LINEAR}));
    // Neither call may reach texture 310, which was in stage 0 until now: 50038 turns into the
    // surface number -1, and 4000 is a number this test never loads. The filters therefore stay
    // linear from the call before.
    run("setTexture(0,50038);\nsetTextureFilter(0);\nsetTexture(0,4000);\nsetTextureFilter(0);\n");  // no scene texture
    EXPECT_EQ(filters(), (std::vector<GLint>{GL_LINEAR, GL_LINEAR}));
    freeDeviceTexture(d, 310);
}

TEST_F(TextureBinding, SecondaryLoadModeNarrowsTheMainPackagesWord)
{
    // The choices 1 to 4 stand for the words 0x40000, 2048, 256 and 4096, and 0 takes over the
    // main word itself, as 99 shows. With main word 0 each of them is accepted. Otherwise some are
    // refused and the old 5 stays: under 2048, choice 1 is refused while 2 and 4 pass. The unknown
    // choice 7 also keeps 5.
    struct Case {
        int mainWord, before, prm, after;
    } cases[] = {
        {0, 5, 1, 0x40000}, {0, 5, 2, 2048}, {0, 5, 3, 256},     {0, 5, 4, 4096},    {0, 5, 0, 0},
        {0, 5, 7, 5},       {2048, 5, 1, 5}, {2048, 5, 2, 2048}, {2048, 5, 4, 4096}, {256, 5, 2, 5},
        {256, 5, 3, 256},   {4096, 5, 3, 5}, {4096, 5, 4, 4096}, {99, 5, 4, 5},      {99, 5, 0, 99},
    };
    // Both words are globals that the loop overwrites on each pass, so they are kept here and put
    // back after it.
    const int32_t savedWord = mainScene.textureLoadMode, savedMode = secondaryTextureLoadMode;
    for (const Case& c : cases) {
        mainScene.textureLoadMode = c.mainWord;
        secondaryTextureLoadMode = c.before;
        run("setupTextureLoadKRU(" + std::to_string(c.prm) + ");\n");
        EXPECT_EQ(secondaryTextureLoadMode, c.after) << c.mainWord << " " << c.prm;
    }
    mainScene.textureLoadMode = savedWord;
    secondaryTextureLoadMode = savedMode;
}

TEST_F(TextureBinding, GlowShiftAndItsToneCurveCopies)
{
    run("setGlowTextureShift(1);\n");
    EXPECT_EQ(glowTextureShift, 2048);
    run("setGlowTextureShift(2);\n");
    EXPECT_EQ(glowTextureShift, 0);
    SceneContextPtr scene = makeSceneContext();
    scene->device = d;
    // Slot 7 is filled by hand as a loaded 4 x 4 colour texture. Its copy belongs at the shifted
    // number, 2048 + 7 = 2055.
    TextureSlot* slot = textureSlotAt(sceneTextureTables(scene.get()), kTextureTableColour, 7);
    slot->inUse = 1;
    slot->width = slot->height = 4;
    slot->pixels = (uint8_t*)std::calloc(16 * 4, 1);
    SceneContext* savedTexture = textureScene;
    textureScene = scene.get();
    setTextureImage(d, 7, 4, 4, slot->pixels, 4, 4, kTextureAlpha);  // a slot without a curve shares it
    // Makes sure that 2055 is empty, so that its being loaded later proves the reload made the
    // copy.
    freeDeviceTexture(d, 2048 + 7);
    // Unlike the plain call above, the reload form also acts on the textures: with 1 it fills the
    // shifted numbers and sets toneCurveCopies, with 0 it frees them and clears it.
    run("setGlowTextureShiftReload(1);\n");
    EXPECT_EQ(glowTextureShift, 2048);
    EXPECT_EQ(scene->toneCurveCopies, 1);
    EXPECT_TRUE(isTextureLoaded(d, 2048 + 7));
    run("setGlowTextureShiftReload(0);\n");
    EXPECT_EQ(glowTextureShift, 0);
    EXPECT_EQ(scene->toneCurveCopies, 0);
    EXPECT_FALSE(isTextureLoaded(d, 2048 + 7));
    textureScene = savedTexture;
    freeDeviceTexture(d, 7);
    // Done before the slot is reset, since the slot holds the only pointer to this block.
    std::free(slot->pixels);
    resetTextureSlot(slot);
}

TEST_F(TextureBinding, ObjectTextureOffsetAndConsoleColourReadBack)
{
    run("bufferSetObjectTextureOffset(-12);\n");
    EXPECT_EQ(objectBufferTextureOffset, -12);
    run("bufferSetObjectTextureOffset(0);\n");
    TextConsole& c = textConsole;
    initConsole(c, 10, 5);
    c.cursorColumn = 2;
    c.cursorRow = 1;
    // The grid is 10 columns wide, so the cursor at column 2, row 1 is cell 2 + 10 * 1 = 12. A
    // colour packs red in the lowest byte, then green, blue and alpha.
    c.foreground[2 + 10 * 1] = 255 + 128 * 256 + 0 * 65536;
    // 204 does not fit the top byte of a signed 32-bit number, so it is shifted as unsigned and
    // then converted. Divided by 255, the four bytes 51, 102, 153 and 204 give the 0.2, 0.4, 0.6
    // and 0.8 expected of the paper.
    c.background[2 + 10 * 1] = 51 + 102 * 256 + 153 * 65536 + (int32_t)(204u << 24);
    c.ink[3] = 0.5f;
    run("getcolor();\n");
    EXPECT_FLOAT_EQ(c.ink[0], 1.0f);
    EXPECT_FLOAT_EQ(c.ink[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(c.ink[2], 0.0f);
    EXPECT_FLOAT_EQ(c.ink[3], 0.5f);  // kept
    EXPECT_FLOAT_EQ(c.paper[0], 0.2f);
    EXPECT_FLOAT_EQ(c.paper[1], 0.4f);
    EXPECT_FLOAT_EQ(c.paper[2], 0.6f);
    EXPECT_FLOAT_EQ(c.paper[3], 0.8f);
    // A cursor row past the grid reads nothing.
    c.cursorRow = kConsoleCells;
    // A value the cell read above would not give (its red is 1.0), so any read would show.
    c.ink[0] = 0.25f;
    run("getcolor();\n");
    EXPECT_FLOAT_EQ(c.ink[0], 0.25f);
    // The console is shared by the whole program, so the 10 x 5 grid is not left to the tests that
    // follow.
    initConsole(c, 100, 75);
}

TEST_F(TextureBinding, TextureFolderOfAFileControlIsTheRoot)
{
    const int dlg = createDialog("files", 0, 0, 100, 100);
    ASSERT_GE(dlg, 0);
    const int item = addFileCtrl(dlg, 7, 0, 0, 0, 50, 50);
    ASSERT_GE(item, 0);
    const std::string dl = std::to_string(dlg), it = std::to_string(item);
    // The three echoed results are 0 for the real file control, -1 for 511, which names no dialog,
    // and 0 again for item 99, which this dialog lacks: a missing item is not reported as an
    // error.
    ScriptRunCapture r = runOpenBody("", "echoInt(setDirectoryTextures(" + dl + "," + it +
                                             "));\nechoInt(setDirectoryTextures(511,0));\n"
                                             "echoInt(setDirectoryTextures(" +
                                             dl + ",99));\n");
    EXPECT_EQ(r.output, "0\n-1\n0\n") << r.errors;
    EXPECT_STREQ(dialogItemAt(dlg, item)->file->directory, "/");
    freeDialog(dlg);
}

// The environment natives upload into 1100 (the image) and 1101 (its copy
// with each colour channel c^3 >> 16 and alpha 255).
struct EnvironmentTextures : TextureBinding {
    char savedPrefix[kScriptFolderSize] = {};
    void SetUp() override
    {
        TextureBinding::SetUp();
        std::memcpy(savedPrefix, packageFilePrefix, sizeof savedPrefix);
        // Points the natives' file lookup at the test data, so scripts can name an image such as
        // rgba4.png without a folder. The prefix is global, and TearDown copies the saved one
        // back.
        std::snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s/tests/natives/data/", KRU_SOURCE_DIR);
        freeDeviceTexture(d, 1100);
        freeDeviceTexture(d, 1101);
    }
    void TearDown() override
    {
        std::memcpy(packageFilePrefix, savedPrefix, sizeof savedPrefix);
        freeDeviceTexture(d, 1100);
        freeDeviceTexture(d, 1101);
        TextureBinding::TearDown();
    }
    // Returns the RGB bytes of level 0, or an empty vector when the number has no texture. w and h
    // must be the texture's real size: GL writes the whole level whatever they say, so smaller
    // values would overrun the buffer.
    std::vector<uint8_t> rgbOf(int nt, int w, int h)
    {
        const DeviceTexture* t = getTextureSlot(d->sceneManager, nt);
        std::vector<uint8_t> out(size_t(w) * h * 3);
        if (!t) return {};
        glBindTexture(GL_TEXTURE_2D, t->glName);
        // Rows are packed without padding. At GL's default of 4, the 6 bytes of a row two texels
        // wide would be padded to 8.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return out;
    }
    // The width alone, which is enough for the square 1024 textures, or 0 when the number has no
    // texture.
    int sideOf(int nt)
    {
        const DeviceTexture* t = getTextureSlot(d->sceneManager, nt);
        return t ? t->width : 0;
    }
};

TEST_F(EnvironmentTextures, ImageEntryGoesInAtItsOwnSizeWithItsCubedCopy)
{
    run("copyToImage(1,\"px\",2,1,0);\ncopyToImage(2,\"px\",2,1,1);\nsetEnvironmentImage(2);\nsetEnvironmentImage(64);"
        "\n",
        "char px[8];\n");
    EXPECT_FALSE(isTextureLoaded(d, 1100));  // grey and missing entries change nothing
    ImageBuffer* img = scriptImageAt(1);
    ASSERT_TRUE(img && img->pixels);
    const uint8_t bytes[8] = {255, 128, 64, 10, 0, 200, 16, 99};
    // The script's px array was never filled, so recognisable texels are written straight into the
    // entry. The alphas 10 and 99 do not appear below because the textures are read back as RGB.
    std::memcpy(img->pixels, bytes, 8);
    run("setEnvironmentImage(1);\n");
    ASSERT_TRUE(isTextureLoaded(d, 1100) && isTextureLoaded(d, 1101));
    EXPECT_EQ(sideOf(1100), 2);
    EXPECT_STREQ(getTextureSlot(d->sceneManager, 1100)->groupName, "ENVIRO");
    // The name ENVIRO applies to this upload only. If it stayed set on the device, later textures
    // would be filed under it too.
    EXPECT_EQ(getTextureGroupName(d), nullptr);
    EXPECT_EQ(rgbOf(1100, 2, 1), (std::vector<uint8_t>{255, 128, 64, 0, 200, 16}));
    // 255, 128 and 64 cubed and shifted right by 16 give 253, 32 and 4. 200 gives 8,000,000 >> 16
    // = 122, and 16 gives 4096 >> 16 = 0.
    EXPECT_EQ(rgbOf(1101, 2, 1), (std::vector<uint8_t>{253, 32, 4, 0, 122, 0}));
}

TEST_F(EnvironmentTextures, FilesReplaceBothTexturesAndTheBuiltInImageComesBack)
{
    // A stand-in for the built-in image: 2 x 2, published and not yet uploaded.
    std::vector<uint8_t> builtin(16, 40), cubed(16, 1);
    // The copy keeps the real pointers. They must be put back before the test ends, because the
    // record is about to point into two local vectors.
    const EnviroImage savedImage = enviroImage;
    const int savedState = enviroImageState.load();
    enviroImage = {builtin.data(), cubed.data(), 2, 2};
    enviroImageState.store(1);
    // A file that cannot be read changes nothing: no texture is made, and state 1 still leaves the
    // built-in image to be uploaded.
    run("loadEnvironment(\"missing.png\");\n");
    EXPECT_FALSE(isTextureLoaded(d, 1100));
    EXPECT_EQ(enviroImageState.load(), 1);
    run("loadEnvironment(\"rgba4.png\");\n");
    EXPECT_TRUE(isTextureLoaded(d, 1100) && isTextureLoaded(d, 1101));
    EXPECT_EQ(sideOf(1100), 1024);
    // The record still pairs the built-in pixels with their own size, and
    // the first frame no longer puts the built-in image back.
    EXPECT_EQ(enviroImage.pixels, builtin.data());
    EXPECT_EQ(enviroImage.width, 2);
    EXPECT_EQ(enviroImage.height, 2);
    EXPECT_EQ(enviroImageState.load(), 2);
    // The file name plays no part: the built-in image comes back. All its bytes are 40, so scaling
    // 2 x 2 up to 1024 cannot change them.
    run("restoreEnvironment(\"ignored.png\");\n");
    EXPECT_EQ(sideOf(1101), 1024);
    const std::vector<uint8_t> back = rgbOf(1100, 1024, 1024);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back[0], 40);
    // The 1 shows that the record's own processed copy was uploaded: computing it from the pixels
    // would give 40 * 40 * 40 >> 16 = 0.
    EXPECT_EQ(rgbOf(1101, 1024, 1024)[0], 1);
    enviroImage = savedImage;
    enviroImageState.store(savedState);
}

// Before the first frame's upload the start's decode holds the pixels only:
// restoreEnvironment makes the processed copy itself, as the upload would.
TEST_F(EnvironmentTextures, TheBuiltInPixelsWithoutTheirProcessedCopyAreRestoredWithBoth)
{
    const uint8_t bytes[16] = {255, 128, 64, 10, 0, 200, 16, 99, 255, 128, 64, 10, 0, 200, 16, 99};
    std::vector<uint8_t> builtin(bytes, bytes + 16);
    const EnviroImage savedImage = enviroImage;
    const int savedState = enviroImageState.load();
    enviroImage = {builtin.data(), nullptr, 2, 2};
    enviroImageState.store(1);
    run("restoreEnvironment(\"ignored.png\");\n");
    ASSERT_TRUE(isTextureLoaded(d, 1100) && isTextureLoaded(d, 1101));
    EXPECT_EQ(rgbOf(1100, 1024, 1024)[0], 255);
    const std::vector<uint8_t> cubed = rgbOf(1101, 1024, 1024);
    ASSERT_FALSE(cubed.empty());
    EXPECT_EQ((std::vector<uint8_t>(cubed.begin(), cubed.begin() + 3)), (std::vector<uint8_t>{253, 32, 4}));
    EXPECT_EQ(enviroImage.pixels, builtin.data());  // the pixels themselves are left as they were
    // Still 128 and not 32, so the cubing did not work in place on the record's pixels.
    EXPECT_EQ(builtin[1], 128);
    enviroImage = savedImage;
    enviroImageState.store(savedState);
}

TEST_F(EnvironmentTextures, TheBuiltInImageIsDecodedAgainOnceItsUploadLetThePixelsGo)
{
    const EnviroImage savedImage = enviroImage;
    const int savedState = enviroImageState.load();
    uint8_t* pixels = nullptr;
    uint8_t* cubed = nullptr;
    int32_t w = 0, h = 0;
    // Decodes a reference copy to compare the texture with. Both buffers belong to the caller and
    // are released with std::free at the end.
    decodeBuiltinEnviroImage(&pixels, &cubed, &w, &h);
    ASSERT_TRUE(pixels && cubed && w > 0 && h > 0);
    // After the first frame's upload the record keeps only the size.
    enviroImage = {nullptr, nullptr, w, h};
    enviroImageState.store(2);
    run("restoreEnvironment(\"ignored.png\");\n");
    ASSERT_TRUE(isTextureLoaded(d, 1100) && isTextureLoaded(d, 1101));
    EXPECT_EQ(sideOf(1100), 1024);
    EXPECT_EQ(sideOf(1101), 1024);
    EXPECT_EQ(enviroImage.pixels, nullptr);  // the decoded copies are not kept
    // The texture is the built-in image scaled to 1,024: its first texel
    // lies between the source's first two rows and columns.
    const std::vector<uint8_t> back = rgbOf(1100, 1024, 1024);
    ASSERT_FALSE(back.empty());
    for (int c = 0; c < 3; c++) {
        // Each pixel has 4 bytes and each row w * 4, so these are channel c of the top left 2 x 2
        // block. A blend of the four must lie between their lowest and highest value, and the
        // checks allow 1 more for rounding.
        const int lo = std::min({pixels[c], pixels[4 + c], pixels[w * 4 + c], pixels[w * 4 + 4 + c]});
        const int hi = std::max({pixels[c], pixels[4 + c], pixels[w * 4 + c], pixels[w * 4 + 4 + c]});
        EXPECT_GE(back[c], lo - 1);
        EXPECT_LE(back[c], hi + 1);
    }
    std::free(pixels);
    std::free(cubed);
    enviroImage = savedImage;
    enviroImageState.store(savedState);
}

TEST_F(EnvironmentTextures, FontFromAnImageUsesItsCharacterList)
{
    // Only font 3 is examined below. For number 16 the test asks just that the script ends
    // normally.
    run("createFontFromImage(3,\"rgba4.png\",\"ABCD\");\ncreateFontFromImage(16,\"rgba4.png\",\"AB\");\n");
    BitmapFont* font = scriptFontAt(3);
    ASSERT_NE(font, nullptr);
    // Font 3 starts at texture (3 + 100) * 16 = 1648.
    EXPECT_EQ(font->textureBase, (3 + 100) * 16);
    EXPECT_FLOAT_EQ(font->spaceWidth, 4.0f * 0.4f / 4.0f);
    EXPECT_FLOAT_EQ(font->letterSpacing, 4.0f * 0.08f / 4.0f);
    // The glyph textures are on the shared device and would otherwise outlast the test.
    freeFontTextures(font);
}

}  // namespace
