// secondarySceneDraw on GL through the engine: a main package made by the
// package tool loads a secondary package (the demo floor and cube, its
// texture 0 red, super render on in its OPEN()) and its LOOP() draws that
// scene into SECONDARY1 each frame, changing one switch per frame. The
// headset's eye projection is set first, as the VR frame does before the
// engine's frames. After each frame the test reads SECONDARY1 (the scene's
// red seen there, the same picture with the clone option 0, nothing left of
// it once the base translation moved it away) and draws the scene once more
// itself, counting the device's draw calls: the frame renderer runs over the
// scene from the script's camera with the scene's own texture managers (the
// main scene's come back, and the main scene is current again after the
// clone passes), the clone option is the one the clone passes read, and the
// base translation places the drawn objects. (The clone itself is not seen:
// its draw leaves no colour yet.)
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "assets/png_image.h"
#include "bindings/script_bindings.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "platform/platform.h"
#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "tests/natives/engine_test_start.h"
#include "tests/natives/native_record.h"

namespace {

std::string shellWord(const std::string& s) { return "'" + s + "'"; }

void writeRedPng(const std::string& path)
{
    std::vector<uint8_t> rgba(4 * 4 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 255;
        rgba[i + 1] = rgba[i + 2] = 0;
        rgba[i + 3] = 255;
    }
    ImageBuffer image;
    image.pixels = rgba.data();
    image.width = 4;
    image.height = 4;
    std::vector<uint8_t> png(pngEncodedBound(4, 4, 4));
    size_t n = 0;
    ASSERT_EQ(encodePNGMemoryRgba(&image, 0, png.data(), png.size(), &n), 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(n));
}

const char* kMainScript =
    "int frame;\nvector eye;\nvector target;\n"
    "void OPEN()\n{\nechoInt(secondarySceneLoad(1, \"cube.pak\"));\nsecondarySceneOPEN(1);\n"
    "eye.x = 0.0;\neye.y = 1.0;\neye.z = 8.0;\ntarget.x = 0.0;\ntarget.y = 1.0;\ntarget.z = 0.0;\n}\n"
    "void LOOP()\n{\nframe = frame + 1;\n"
    "if (frame == 2)\n{\nsetSecondaryCloneWO(1, 0, 1);\nsetSecondaryClonePositionValues(1, 0, 3.0, 0.0, 0.0);\n}\n"
    "if (frame == 3)\n{\nsecondarySceneDrawClones(1, 0);\n}\n"
    "if (frame == 4)\n{\nsecondarySceneDrawClones(1, 1);\nsecondarySceneSetTranslation(1, 100.0, 0.0, 0.0);\n}\n"
    "setViewForRendering(eye, target, 0.0);\nsetRenderTarget(SECONDARY1, 0);\n"
    "secondarySceneCamera(1);\nsecondarySceneDraw(1);\nrestoreRenderTarget();\n}\n"
    "void CLOSE()\n{\n}\n";

void setEyeProjection()
{
    const float f = 1.5f, n = 0.1f, far = 100.0f;
    Matrix4& p = renderDevice.matrices[kSceneProjectionMatrix];
    for (float& x : p.m) x = 0;
    p[0] = f;
    p[5] = f;
    p[10] = (far + n) / (n - far);
    p[11] = -1;
    p[14] = 2 * far * n / (n - far);
}

// SECONDARY1's colours, RGBA rows.
std::vector<uint8_t> secondary1Pixels()
{
    const int w = renderDevice.surfaceWidth[0], h = renderDevice.surfaceHeight[0];
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, renderDevice.surfaceFramebuffer[0]);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_GT(w, 0);
    return pixels;
}

int redPixels(const std::vector<uint8_t>& rgba)
{
    int n = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i] > 200 && rgba[i + 1] < 40 && rgba[i + 2] < 40) ++n;
    return n;
}

// Pixels of the red texture under any light that reaches it: red with no
// green or blue (the ambient light alone gives 0.1 of its red, 26).
int redTexturePixels(const std::vector<uint8_t>& rgba)
{
    int n = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (rgba[i] >= 13 && rgba[i + 1] <= 3 && rgba[i + 2] <= 3) ++n;
    return n;
}

// The draw calls one secondarySceneDraw(1) issues.
int drawCallsOfOneDraw()
{
    const int before = renderDevice.drawCounters[kStatDrawCalls];
    ScriptVariable cells[16] = {};
    cells[0].type = kVarInt;
    cells[0].intValue = 1;
    EXPECT_EQ(nativeRecordOf("int secondarySceneDraw(int scn)")->intRoutine(cells), 0);
    return renderDevice.drawCounters[kStatDrawCalls] - before;
}

TEST(SecondarySceneDrawing, TheSceneIsDrawnWithItsOwnTexturesItsClonesByOptionAndMovesWithItsBase)
{
    ASSERT_NO_FATAL_FAILURE(prepareEngineForPackages());
    char pattern[] = "/tmp/kru-secondary-drawing-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    char savedWork[4096];
    ASSERT_NE(getcwd(savedWork, sizeof savedWork), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(writeRedPng(folder + "/red.png"));
    std::ofstream(folder + "/cube.kru")
        << "void OPEN()\n{\nToggleSuperRendu(1);\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
    std::ofstream(folder + "/main.kru") << kMainScript;
    std::string command = "'" KRU_PACK "' --unchecked-script -o " + shellWord(folder + "/cube.pak") + " --script " +
                          shellWord(folder + "/cube.kru") + " --texture " + shellWord("0=" + folder + "/red.png") +
                          " --demo-geometry > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    command = "'" KRU_PACK "' --unchecked-script -o " + shellWord(folder + "/main.pak") + " --script " +
              shellWord(folder + "/main.kru") + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    testing::internal::CaptureStdout();
    std::snprintf(packagePath, sizeof packagePath, "%s", "main.pak");
    requestedScreenSize = {1832, 1920};
    engineInit();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("0\n"), std::string::npos) << printed;
    ASSERT_NE(secondarySceneAt(1), nullptr);

    SecondaryScene* s = secondarySceneAt(1);
    SceneContext* c = s->scene;
    ASSERT_EQ(s->sharedTextures, 0);
    std::vector<int> draws;
    // The headset's eye projection, which the VR frame hands the engine
    // before its frames (a GL perspective, focal 1.5, near 0.1, far 100).
    setEyeProjection();
    // The clone passes run over the scene (no load raises this mark yet).
    c->objectsLoadedFlag = 1;
    std::vector<std::vector<uint8_t>> pictures;
    for (int f = 1; f <= 4; ++f) {
        c->frameEye = {-1, -1, -1};
        c->savedDeviceTextures = {};
        advanceManualTestClock(platformCounterFrequency() / 50);
        EXPECT_EQ(engineFrame(), 0);
        // The frame renderer ran over the scene from the script's camera,
        // with the scene's own texture managers bound, and the main
        // scene's are bound again afterwards.
        EXPECT_FLOAT_EQ(c->frameEye.z, 8.0f) << f;
        EXPECT_FLOAT_EQ(c->cameraEye.z, 8.0f) << f;  // secondarySceneCamera
        EXPECT_EQ(c->savedDeviceTextures.sceneManager, s->sceneTextures) << f;
        EXPECT_EQ(c->savedDeviceTextures.lightmapManager, s->lightmapTextures) << f;
        EXPECT_EQ(renderDevice.sceneManager, mainSceneTextures) << f;
        EXPECT_EQ(renderDevice.lightmapAtlas.tiles, mainLightmapAtlas) << f;
        EXPECT_EQ(currentScene, &mainScene) << f;
        if (f == 3) {
            EXPECT_EQ(c->drawClones, 0);
        }
        pictures.push_back(secondary1Pixels());
        draws.push_back(drawCallsOfOneDraw());
        // The scene is placed as a whole by its base translation (set in frame 4).
        EXPECT_FLOAT_EQ(c->worldObjects[1]->worldMatrix.m[12], f == 4 ? 100.0f : 0.0f) << f;
        EXPECT_EQ(renderDevice.sceneManager, mainSceneTextures) << f;
    }
    // The scene's own red texture is seen in SECONDARY1 (the main scene has
    // no red texture): the floor's face in view, which the daylight does not
    // reach, in the ambient light alone, and the cube's face, which faces
    // the daylight, in full red.
    EXPECT_GT(redTexturePixels(pictures[0]), 1000);
    EXPECT_GT(redPixels(pictures[0]), 200);
    // With the clone option 0 the picture is the clone-free one of frame 1.
    EXPECT_EQ(pictures[2], pictures[0]);
    // The base translation moved the whole scene out of the picture.
    EXPECT_EQ(redTexturePixels(pictures[3]), 0);
    // The floor and the cube go through the device in every frame.
    for (int n : draws) EXPECT_GT(n, 0);
    // The translation set in frame 4 is the placement the draw used.
    EXPECT_FLOAT_EQ(c->secondaryBaseTranslation.x, 100.0f);
    EXPECT_EQ(c->NBClones, 1);
    EXPECT_EQ(c->drawClones, 1);

    testing::internal::CaptureStdout();
    engineRelease();
    (void)testing::internal::GetCapturedStdout();
    clearManualTestClock();
    ASSERT_EQ(chdir(savedWork), 0);
    (void)std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
