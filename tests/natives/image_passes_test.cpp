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
    EXPECT_EQ(std::vector<float>(size->vector, size->vector + 4),
              (std::vector<float>{256, 256, 1.0f / 256, 1.0f / 256}));
    EffectConstant* source = findEffectConstant(imagePassEffect(ImagePass::Upscale)->compiler, "SIZETEX");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(std::vector<float>(source->vector, source->vector + 4),
              (std::vector<float>{16, 16, 1.0f / 16, 1.0f / 16}));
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

// The pattern of the sharpening checks: grey 0.5 with a bright (0.75) band
// two pixels wide at x = 100, drawn into surface index i.
void bandPattern(int i)
{
    RenderDevice* d = &renderDevice;
    setRenderState(d, 9, kSecondary1 + i);
    setRenderState(d, 6, 0);
    setTextureStage0(d, 1023);
    addScreenQuad(d, 0, 0, kSide, kSide, 0, 0, 1, 1, 0.5f, 0.5f, 0.5f, 1.0f);
    addScreenQuad(d, 100, 0, 2, kSide, 0, 0, 1, 1, 0.75f, 0.75f, 0.75f, 1.0f);
    flushQuads(d);
}

// Row 128 of the framebuffer, red channel.
std::vector<int> middleRow(uint32_t framebuffer)
{
    flushQuads(&renderDevice);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    std::vector<uint8_t> px(size_t(kSide) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, kSide / 2, kSide, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    std::vector<int> red(kSide);
    for (int x = 0; x < kSide; ++x) red[x] = px[size_t(x) * 4];
    return red;
}

TEST_F(ImagePassNatives, GlobalSharpeningOfFullTargetQuadsOfSurfacesFourToSix)
{
    RenderDevice* d = &renderDevice;
    // Five surfaces, SECONDARY5 of the primary target's size, and the screen
    // target as the primary target.
    setRenderState(d, 8, kSecondary1 + 4);
    ASSERT_TRUE(createSecondarySurface(d, 4, kSide, kSide));
    ASSERT_TRUE(ensureSecondarySurface(d, 4));
    if (d->screenTarget.width != kSide || d->screenTarget.height != kSide) createScreenTarget(d, kSide, kSide);
    bandPattern(4);
    bandPattern(0);
    setRenderState(d, 38, 1);
    struct Case {
        const char* statement;
        bool sharpened;
    };
    const Case cases[] = {
        {"globalFSR(1,0.2);QuadBlend(SECONDARY5,0,0,xRender(),yRender(),0.0,0.0,1.0,1.0);", true},
        {"globalFSR(1,0.2);QuadBlendColor(SECONDARY5,0,0,xRender(),yRender(),1.0,1.0,1.0,1.0);", true},
        {"globalFSR(1,0.2);QuadNA(SECONDARY5,0,0,xRender(),yRender(),0.0,0.0,1.0,1.0);", true},
        {"globalFSR(1,0.2);QuadBlend(SECONDARY5,1,0,xRender(),yRender(),0.0,0.0,1.0,1.0);", false},
        {"globalFSR(1,0.2);QuadBlend(SECONDARY5,0,0,xRender()-1,yRender(),0.0,0.0,1.0,1.0);", false},
        {"globalFSR(1,0.2);QuadBlend(SECONDARY1,0,0,xRender(),yRender(),0.0,0.0,1.0,1.0);", false},
        {"globalFSR(0,0.2);QuadBlend(SECONDARY5,0,0,xRender(),yRender(),0.0,0.0,1.0,1.0);", false},
    };
    for (const Case& c : cases) {
        setRenderState(d, 9, kRenderPrimary);
        ASSERT_EQ(getRenderTargetWidth(d), kSide);
        setRenderState(d, 6, 0);
        setTextureStage0(d, 1023);
        addScreenQuad(d, 0, 0, kSide, kSide, 0, 0, 1, 1, 0, 0, 0, 1);
        flushQuads(d);
        run(c.statement);
        const std::vector<int> row = middleRow(d->screenTarget.framebuffer);
        const int band = std::max(row[100], row[101]);
        EXPECT_NEAR(row[20], 128, 2) << c.statement;
        EXPECT_NEAR(row[200], 128, 2) << c.statement;
        if (c.sharpened) EXPECT_GE(band, 200) << c.statement;
        else EXPECT_NEAR(band, 191, 2) << c.statement;
    }
    // Onto a secondary target the plain quad is drawn.
    run("globalFSR(1,0.2);setRenderTargetNoClear(SECONDARY1,0);"
        "QuadBlend(SECONDARY5,0,0,xRender(),yRender(),0.0,0.0,1.0,1.0);");
    EXPECT_EQ(d->currentTargetIndex, 0);
    const std::vector<int> row = middleRow(d->surfaceFramebuffer[0]);
    EXPECT_NEAR(std::max(row[100], row[101]), 191, 2);
    run("globalFSR(0,0.2);");
    setRenderState(d, 38, 0);
    freeSecondarySurface(d, 4);
    setRenderState(d, 8, kSecondary1);
}

}  // namespace
