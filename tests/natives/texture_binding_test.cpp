// The texture binding and device texture natives called from scripts
// (strict mode) on the GL test device: the stage each call binds, device
// textures made from script bytes and image entries, and the mipmap option
// each upload leaves.
#include <gtest/gtest.h>

#include <string>

#include "natives/script_images.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"

namespace {

struct TextureBinding : SurfaceTest {
    RenderDevice* d = &renderDevice;
    void run(const std::string& statements, const std::string& globals = "") {
        ScriptRunCapture r = runOpenBody(globals, statements);
        ASSERT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    }
    void TearDown() override {
        freeAllScriptImages();
        SurfaceTest::TearDown();
    }
};

TEST_F(TextureBinding, SetTextureMapsScriptNumbersToDeviceNumbers) {
    struct Case {
        const char* call;
        int stage;
        int bound;
    } cases[] = {
        {"setTexture(1,50040);", 1, -3},          // SECONDARY3
        {"setTexture(2,7);", 2, 7},               // scene texture 7
        {"setTexture(3,50061);", 3, -24},         // SECONDARY24
        {"setTexture(4,50062);", 4, 50062},       // past the surfaces: as it is
        {"setTextureFourty(5,1,2);", 5, -11},
        {"setTextureFourty(6,0,0);", 6, -18},
        {"setTextureFourty(7,2,1);", 7, -16},
    };
    for (const Case& c : cases) {
        d->textureStages[c.stage] = kNoStageTexture;
        run(c.call);
        EXPECT_EQ(d->textureStages[c.stage], c.bound) << c.call;
    }
    int before[kTextureStageCount];
    for (int i = 0; i < kTextureStageCount; i++) before[i] = d->textureStages[i];
    run("setTexture(8,5);\nsetTexture(-1,5);\nsetTextureFourty(9,0,0);\n");
    for (int i = 0; i < kTextureStageCount; i++) EXPECT_EQ(d->textureStages[i], before[i]) << i;
}

TEST_F(TextureBinding, LibTexturesUploadOnlyWhatTheVariableHolds) {
    const std::string globals = "char px[64];\nchar small[8];\n";
    freeDeviceTexture(d, 300);
    freeDeviceTexture(d, 301);
    run("initLIBTexture(300,\"px\",4,4);\ninitLIBTexture(301,\"small\",4,4);\ninitLIBTexture(5000,\"px\",4,4);\n",
        globals);
    EXPECT_TRUE(isTextureLoaded(d, 300));
    EXPECT_FALSE(isTextureLoaded(d, 301));
    run("updateLIBTexture(300,\"px\",0,0);\n", globals);  // frees, uploads nothing
    EXPECT_FALSE(isTextureLoaded(d, 300));
    run("updateLIBTexture(300,\"px\",2,2);\n", globals);
    EXPECT_TRUE(isTextureLoaded(d, 300));
    run("killLIBTexture(300);\nkillLIBTexture(-4);\nkillLIBTexture(4096);\n");
    EXPECT_FALSE(isTextureLoaded(d, 300));
}

TEST_F(TextureBinding, UploadsLeaveTheMipmapOptionAsDocumented) {
    const std::string globals = "char px[64];\n";
    setRenderState(d, 7, 16);
    run("initLIBTextureNoMipmap(302,\"px\",4,4);\n", globals);
    EXPECT_TRUE(isTextureLoaded(d, 302));
    EXPECT_EQ(getDeviceOption(d, 88), 1);  // switched on even though it was off
    run("randomTextureUpdate();\n");
    EXPECT_TRUE(isTextureLoaded(d, 999));
    EXPECT_EQ(getDeviceOption(d, 88), 0);
    setRenderState(d, 7, 15);
    freeDeviceTexture(d, 302);
}

TEST_F(TextureBinding, TextureImageUploadsColourEntriesOnly) {
    const std::string globals = "char px[64];\n";
    freeDeviceTexture(d, 303);
    freeDeviceTexture(d, 304);
    run("copyToImage(1,\"px\",4,4,0);\ncopyToImage(2,\"px\",4,4,1);\ntextureImage(1,303);\ntextureImage(2,304);\n"
        "textureImage(64,305);\ntextureImage(5,306);\n",
        globals);
    EXPECT_TRUE(isTextureLoaded(d, 303));
    EXPECT_FALSE(isTextureLoaded(d, 304));
    EXPECT_FALSE(isTextureLoaded(d, 306));
    freeDeviceTexture(d, 303);
}

TEST_F(TextureBinding, SceneChoicesGoToTheCurrentScene) {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = currentScene;
    currentScene = scene.get();
    scene->reflectionEffectSurface = -6;
    run("setPointCloudTexture(12);\nsetTextureReflection(2);\n");
    EXPECT_EQ(scene->pointCloudTexture, 12);
    EXPECT_EQ(d->textureStages[2], -6);
    currentScene = saved;
}

TEST_F(TextureBinding, SetFrameRunsOnTheCurrentScene) {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = currentScene;
    currentScene = scene.get();
    ScriptRunCapture r = runOpenBody("", "echoInt(SetFrame());\n");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;  // strict mode: an unbuilt native fails the run
    EXPECT_EQ(r.output, "0\n");
    currentScene = saved;
}

}  // namespace
