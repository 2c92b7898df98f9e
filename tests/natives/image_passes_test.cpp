// The sharpening, exposure, merge and brightness natives through scripts,
// drawing into the 256 x 256 SECONDARY1 surface of the process's device: a
// uniform texture stays uniform through the sharpening pass, the exposure
// curve brightens by the grey value, the merge's fraction toward zero, and
// the brightness measured once in thirteen calls.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "natives/image_pass_effects.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/shaderscript/shader_compiler.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"

namespace {

constexpr int kGreySlot = 7;

struct ImagePassNatives : SurfaceTest {
    void SetUp() override
    {
        SurfaceTest::SetUp();
        currentScene = &mainScene;
        resetQuadDrawState();
    }
    // Scene texture kGreySlot: 16 x 16 of one colour.
    static void uniformTexture(uint8_t r, uint8_t g, uint8_t b)
    {
        std::vector<uint8_t> px(16 * 16 * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = r;
            px[i + 1] = g;
            px[i + 2] = b;
            px[i + 3] = 255;
        }
        setTextureImage(&renderDevice, kGreySlot, 16, 16, px.data(), 16, 16, 0);
    }
    static void run(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        ASSERT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    }
    // The smallest and largest value of channel k over the surface.
    static std::pair<int, int> range(const std::vector<uint8_t>& px, int k)
    {
        int lo = 255, hi = 0;
        for (size_t i = k; i < px.size(); i += 4) {
            lo = std::min<int>(lo, px[i]);
            hi = std::max<int>(hi, px[i]);
        }
        return {lo, hi};
    }
};

TEST_F(ImagePassNatives, EveryEffectCompiles)
{
    for (ImagePass pass : {ImagePass::Sharpen, ImagePass::SharpenExposure, ImagePass::Exposure, ImagePass::Luminance,
                           ImagePass::Merge16, ImagePass::Upscale})
        EXPECT_NE(imagePassEffect(pass), nullptr) << int(pass);
    // Kept: the same effect every time.
    EXPECT_EQ(imagePassEffect(ImagePass::Sharpen), imagePassEffect(ImagePass::Sharpen));
}

TEST_F(ImagePassNatives, SharpeningAUniformTextureLeavesItUniform)
{
    uniformTexture(100, 150, 200);
    run("quadFSR(" + std::to_string(kGreySlot) + ",256,256,16,16,0.2);");
    const std::vector<uint8_t> px = glRows();
    for (int k = 0; k < 3; ++k) {
        auto [lo, hi] = range(px, k);
        EXPECT_LE(hi - lo, 1) << k;
        EXPECT_NEAR(lo, k == 0 ? 100 : k == 1 ? 150 : 200, 2) << k;
    }
    // The sizes and the sharpness the pass gave its effects.
    EffectConstant* size = findEffectConstant(imagePassEffect(ImagePass::Sharpen)->compiler, "SIZETEX");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(std::vector<float>(size->vector, size->vector + 4), (std::vector<float>{256, 256, 1.0f / 256, 1.0f / 256}));
    EffectConstant* source = findEffectConstant(imagePassEffect(ImagePass::Upscale)->compiler, "SIZETEX");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(std::vector<float>(source->vector, source->vector + 4), (std::vector<float>{16, 16, 1.0f / 16, 1.0f / 16}));
    // A negative source size is the recorded size of the surface.
    run("quadFSR(SECONDARY1,256,256,-1,-1,0.2);");
    EXPECT_FLOAT_EQ(source->vector[0], float(renderDevice.surfaceWidth[0]));
}

TEST_F(ImagePassNatives, ExposureBrightensByTheGreyValue)
{
    uniformTexture(128, 128, 128);
    // PARAM (0, 1): each colour plus grey x colour: 0.5 + 0.5 x 0.5 = 0.75.
    run("quadExposure(" + std::to_string(kGreySlot) + ",0,0,256,256,0.0,1.0);");
    const std::vector<uint8_t> px = glRows();
    auto [lo, hi] = range(px, 0);
    EXPECT_NEAR(lo, 192, 2);
    EXPECT_NEAR(hi, 192, 2);
}

TEST_F(ImagePassNatives, MergeFractionTowardZero)
{
    uniformTexture(10, 20, 30);
    EffectConstant* koef = nullptr;
    for (auto [t, f] : std::vector<std::pair<const char*, float>>{{"2.75", 0.75f}, {"-0.25", -0.25f}, {"3.0", 0.0f}}) {
        run(std::string("quadMerge8x16y(") + std::to_string(kGreySlot) + "," + std::to_string(kGreySlot) + "," + t +
            ");");
        koef = findEffectConstant(imagePassEffect(ImagePass::Merge16)->compiler, "koef");
        ASSERT_NE(koef, nullptr);
        EXPECT_FLOAT_EQ(koef->vector[0], f) << t;
    }
}

TEST_F(ImagePassNatives, BrightnessMeasuredOnceInThirteenCalls)
{
    uniformTexture(128, 128, 128);
    ScriptRunCapture r = runOpenBody("", "echoFloat(calculateExposition(" + std::to_string(kGreySlot) + "));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_NEAR(echoedNumbers(r.output).at(0), 128.0, 1.0);
    // The next twelve answer the same without drawing; the fourteenth measures again.
    uniformTexture(64, 64, 64);
    std::string calls;
    for (int i = 0; i < 13; ++i) calls += "echoFloat(calculateExposition(" + std::to_string(kGreySlot) + "));";
    r = runOpenBody("", calls);
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    const std::vector<double> v = echoedNumbers(r.output);
    ASSERT_EQ(v.size(), 13u);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(v[i], 128.0, 1.0) << i;
    EXPECT_NEAR(v[12], 64.0, 1.0);
}

}  // namespace
