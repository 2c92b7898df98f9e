// The quad and line natives through scripts, drawing into a 256 x 256
// secondary surface of the process's device: the machine-state bracket on
// and off, coloured and rotated quads read back, the gradient, the depth
// form's bracket, the colours and switches the natives keep, texture numbers
// the device does not know, and lines on a surface given in its own rows.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/matrix4.h"
#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "scene/builtin_textures.h"
#include "scene/program_switches.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"

namespace {

struct QuadNatives : SurfaceTest {
    void SetUp() override
    {
        SurfaceTest::SetUp();
        resetQuadDrawState();
        machineStateSwitch = 1;
        setRenderState(&renderDevice, 21, 265);
    }
    void TearDown() override
    {
        SurfaceTest::TearDown();
        machineStateSwitch = 0;
    }
    // The pixel at script coordinates (x, y), y downwards from the top.
    static std::vector<int> at(const std::vector<uint8_t>& rows, int x, int y)
    {
        const uint8_t* p = &rows[(size_t(kSide - 1 - y) * kSide + x) * 4];
        return {p[0], p[1], p[2]};
    }
    static void run(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        ASSERT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    }
};

using Rgb = std::vector<int>;

TEST_F(QuadNatives, FourColouredQuadrantsOnTheWhiteTexture)
{
    run("QuadBlendColor(TEXTURE_WHITE, 0, 0, 128, 128, 1.0, 0.0, 0.0, 1.0);\n"
        "QuadBlendColor(TEXTURE_WHITE, 128, 0, 128, 128, 0.0, 1.0, 0.0, 1.0);\n"
        "QuadBlendColor(TEXTURE_WHITE, 0, 128, 128, 128, 0.0, 0.0, 1.0, 1.0);\n"
        "QuadBlendColor(TEXTURE_WHITE, 128, 128, 128, 128, 1.0, 1.0, 0.0, 1.0);");
    std::vector<uint8_t> rows = glRows();
    EXPECT_EQ(at(rows, 64, 64), (Rgb{255, 0, 0}));
    EXPECT_EQ(at(rows, 192, 64), (Rgb{0, 255, 0}));
    EXPECT_EQ(at(rows, 64, 192), (Rgb{0, 0, 255}));
    EXPECT_EQ(at(rows, 192, 192), (Rgb{255, 255, 0}));
    // Each quad was drawn at once, and the states are back: depth on, alpha test and blending off.
    EXPECT_EQ(renderDevice.quadCount, 0);
    EXPECT_EQ(renderDevice.depthTestOn, 1);
    EXPECT_EQ(renderDevice.alphaTestOn, 0);
    settleOwedGlCalls();  // the blend disable waits for the next draw
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(QuadNatives, MachineStateOffChangesNoStateAndLeavesTheQuadPending)
{
    machineStateSwitch = 0;
    setRenderState(&renderDevice, 1, 0);
    run("Quad(TEXTURE_WHITE, 10, 10, 20, 20, 0.0, 0.0, 1.0, 1.0);");
    EXPECT_EQ(renderDevice.quadCount, 1);
    EXPECT_EQ(renderDevice.depthTestOn, 0);
    EXPECT_EQ(renderDevice.alphaTestOn, 0);
    EXPECT_EQ(at(glRows(), 20, 20), (Rgb{255, 255, 255}));  // drawn by the flush that reads back

    machineStateSwitch = 1;
    run("Quad(TEXTURE_WHITE, 10, 10, 20, 20, 0.0, 0.0, 1.0, 1.0);");
    EXPECT_EQ(renderDevice.quadCount, 0);
    EXPECT_EQ(renderDevice.depthTestOn, 1);
    EXPECT_EQ(renderDevice.alphaTestOn, 0);
}

TEST_F(QuadNatives, DepthQuadLeavesOnlyTheAlphaTestDisabled)
{
    setRenderState(&renderDevice, 1, 0);
    run("QuadZ(TEXTURE_WHITE, 10, 10, 0.0, 1.0, 20, 20, 0.0, 0.0, 1.0, 1.0);");
    EXPECT_EQ(renderDevice.quadCount, 0);
    EXPECT_EQ(renderDevice.depthTestOn, 1);  // switched on before, left on
    EXPECT_EQ(renderDevice.alphaTestOn, 0);
    EXPECT_EQ(at(glRows(), 20, 20), (Rgb{255, 255, 255}));
}

TEST_F(QuadNatives, RotatedQuadCoversItsHalfExtentsAroundTheCentre)
{
    run("QuadRotBlendColor(TEXTURE_WHITE, 100, 100, 50, 20, 0.0, 0.0, 1.0, 0.0, 1.0);");
    std::vector<uint8_t> rows = glRows();
    const Rgb green = {0, 255, 0}, black = {0, 0, 0};
    EXPECT_EQ(at(rows, 51, 81), green);
    EXPECT_EQ(at(rows, 148, 118), green);
    EXPECT_EQ(at(rows, 100, 100), green);
    EXPECT_EQ(at(rows, 48, 100), black);
    EXPECT_EQ(at(rows, 152, 100), black);
    EXPECT_EQ(at(rows, 100, 78), black);
    EXPECT_EQ(at(rows, 100, 122), black);
}

TEST_F(QuadNatives, GradientRunsFromTheQuadColourToTheSecond)
{
    run("setColorQuad(1.0, 0.0, 0.0);\nsetColorQuad2(0.0, 0.0, 1.0);\n"
        "QuadGradient(TEXTURE_WHITE, 0, 0, 256, 256, 0.0, 0.0, 1.0, 1.0, 0);");
    std::vector<uint8_t> rows = glRows();
    Rgb top = at(rows, 128, 1), bottom = at(rows, 128, 254);
    EXPECT_GT(top[0], 240);
    EXPECT_LT(top[2], 15);
    EXPECT_LT(bottom[0], 15);
    EXPECT_GT(bottom[2], 240);
    run("setColorQuad(1.0, 0.0, 0.0);\nsetColorQuad2(0.0, 0.0, 1.0);\n"
        "QuadGradient(TEXTURE_WHITE, 0, 0, 256, 256, 0.0, 0.0, 1.0, 1.0, 1);");
    rows = glRows();
    EXPECT_GT(at(rows, 1, 128)[0], 240);
    EXPECT_GT(at(rows, 254, 128)[2], 240);
}

TEST_F(QuadNatives, ColoursSwitchesAndTextureNumbers)
{
    run("setColorQuadRGBA(0.2, 0.3, 0.4, 0.25);\nsetColorQuad(0.5, 0.5, 0.5);\n"
        "setColorQuadRGBA2(0.1, 0.2, 0.3, 0.4);\nsetColor(0.7, 0.8, 0.9);\nglobalFSR(1, 0.6);");
    EXPECT_FLOAT_EQ(quadDrawState.quadColour[0], 0.5f);
    EXPECT_FLOAT_EQ(quadDrawState.quadColour[3], 1.0f);  // setColorQuad gives the alpha 1 back
    EXPECT_FLOAT_EQ(quadDrawState.quadColour2[3], 0.4f);
    EXPECT_FLOAT_EQ(quadDrawState.textColour[2], 0.9f);
    EXPECT_EQ(quadDrawState.globalSharpening, 1);
    EXPECT_FLOAT_EQ(quadDrawState.globalSharpness, 0.6f);
    clearGlobalSharpening();
    EXPECT_EQ(quadDrawState.globalSharpening, 0);
    run("globalFSR(2, 0.1);");
    EXPECT_EQ(quadDrawState.globalSharpening, 0);  // only 1 switches it on

    run("setQuadFlip(0);");
    EXPECT_NE(renderDevice.quadFlipOff, 0);
    run("setQuadFlip(5);");
    EXPECT_EQ(renderDevice.quadFlipOff, 0);

    // SECONDARY2 is texture -2; numbers the device does not know draw with no texture.
    run("Quad(SECONDARY2, 0, 0, 8, 8, 0.0, 0.0, 1.0, 1.0);");
    EXPECT_EQ(renderDevice.textureStages[0], -2);
    run("Quad(99999, 0, 0, 8, 8, 0.0, 0.0, 1.0, 1.0);\nQuad(-700, 0, 0, 8, 8, 0.0, 0.0, 1.0, 1.0);\n"
        "QuadBlendColorZ(-30, 0, 0, 0.0, 1.0, 8, 8, 1.0, 1.0, 1.0, 1.0);\n"
        "QuadZBUFFER(SECONDARY1, 0, 0, 8, 8, 99, 0, 0, 8, 8);\nQuadZBUFFER(7, 0, 0, 8, 8, SECONDARY1, 0, 0, 8, 8);\n"
        "resetQuadShader();");
    EXPECT_EQ(renderDevice.quadEffect, nullptr);
}

TEST_F(QuadNatives, QuadCullingAndZeroWidth)
{
    machineStateSwitch = 0;
    run("Quad(TEXTURE_WHITE, -50, 10, 20, 20, 0.0, 0.0, 1.0, 1.0);");
    EXPECT_EQ(renderDevice.quadCount, 0);  // wholly left of the viewport
    run("Quad(TEXTURE_WHITE, 10, 10, 0, 20, 0.0, 0.0, 1.0, 1.0);");
    EXPECT_EQ(renderDevice.quadCount, 1);  // a zero-wide quad is still added
    run("QuadBlendZNoMapNoTex(10, 10, 0.0, 0, 20);");
    EXPECT_EQ(renderDevice.quadCount, 1);  // the depth forms drop it
}

TEST_F(QuadNatives, LineOnASurfaceIsGivenInItsOwnRows)
{
    run("line(5.5, 0.0, 5.5, 10.0, 1.0, 1.0, 1.0);");  // through the middle of column 5
    std::vector<uint8_t> rows = glRows();
    // From y 256 to 246 of the surface's own rows: the last stored rows, the top of the picture.
    int lit = 0, outside = 0;
    for (int r = 0; r < kSide; r++) {
        const bool on = rows[(size_t(r) * kSide + 5) * 4] > 128;
        if (on && r >= 246) lit++;
        if (on && r < 244) outside++;
    }
    EXPECT_GE(lit, 9);
    EXPECT_EQ(outside, 0);
    run("linealpha(20.0, 100.0, 40.0, 100.0, 0.0, 1.0, 0.0, 1.0);");
    rows = glRows();
    // y 100 becomes 156, on the boundary of stored rows 155 and 156.
    const int green = rows[(size_t(156) * kSide + 30) * 4 + 1] + rows[(size_t(155) * kSide + 30) * 4 + 1];
    EXPECT_GT(green, 128);
}

TEST_F(QuadNatives, Line3DGoesToTheWorldBatch)
{
    machineStateSwitch = 0;
    run("vector a;\nvector b;\na.x = 0.0; a.y = 0.0; a.z = 1.0;\nb.x = 1.0; b.y = 1.0; b.z = 1.0;\n"
        "line3d(a, b, 1.0, 0.0, 0.0);");
    EXPECT_EQ(renderDevice.lineCount3D, 2);
    flushLines(&renderDevice);
    EXPECT_EQ(renderDevice.lineCount3D, 0);
}

}  // namespace

namespace {

TEST_F(QuadNatives, FogBandCoversTheTargetAtItsDepthWithoutWritingDepth)
{
    RenderDevice* d = &renderDevice;
    Matrix4 identity;
    mat4Identity(&identity);
    d->matrices[kProjectionMatrix] = identity;
    mainScene.cameraEye = {0, 0, 0};
    mainScene.cameraTarget = {1, 0, 0};
    d->textureBase = 7;
    machineStateSwitch = 0;
    run("drawBrouillard(0.2, 0.0, 0.0, 1.0, 1.0, TEXTURE_WHITE);");
    EXPECT_EQ(d->textureBase, 7);
    EXPECT_EQ(d->quadCount, 0);
    EXPECT_EQ(d->textureStages[0], 1023);
    std::vector<uint8_t> rows = glRows();
    EXPECT_EQ(at(rows, 128, 128), (Rgb{0, 0, 255}));
    EXPECT_EQ(at(rows, 1, 254), (Rgb{0, 0, 255}));
    // The band is depth-tested but writes no depth.
    float depth = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, d->surfaceFramebuffer[0]);
    glReadPixels(128, 128, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_FLOAT_EQ(depth, 1.0f);
    // A depth of 0 gives no band height instead of a division by zero.
    clear();
    run("drawBrouillard(0.0, 1.0, 0.0, 0.0, 1.0, TEXTURE_WHITE);");
    EXPECT_EQ(at(glRows(), 128, 128), (Rgb{255, 0, 0}));
    d->textureBase = 0;
    setRenderState(d, 1, 1);
}

TEST(YawOfDirection, QuadrantsAxesAndFold)
{
    constexpr float pi = 3.14159265f;
    struct Case {
        float bx, bz, yaw;
    } cases[] = {{1, 0, 0},      {1, 1, pi / 4},   {-1, 1, 3 * pi / 4}, {-1, -1, -3 * pi / 4},
                 {0, 1, pi / 2}, {0, -1, -pi / 2}, {0, 0, pi / 2},      {-1, 0, pi}};
    for (const Case& c : cases) EXPECT_NEAR(yawOfDirection(0, 0, c.bx, c.bz), c.yaw, 1e-5f) << c.bx << "," << c.bz;
}

}  // namespace

namespace {

TEST_F(QuadNatives, DepthCopyBetweenRectanglesOfASurface)
{
    RenderDevice* d = &renderDevice;
    // A depth quad writes 0.5 - 0.2 / 2 = 0.4 in the script's rectangle (0, 0, 64, 64).
    run("QuadZ(TEXTURE_WHITE, 0, 0, 0.2, 1.0, 64, 64, 0.0, 0.0, 1.0, 1.0);");
    flushQuads(d);
    auto depthAt = [&](int x, int y) {
        float v = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, d->surfaceFramebuffer[0]);
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &v);
        return v;
    };
    EXPECT_NEAR(depthAt(32, 255 - 32), 0.4f, 1e-3f);
    EXPECT_FLOAT_EQ(depthAt(160, 100), 1.0f);
    // Copy the GL rectangle (0, 192)-(64, 256) to (128, 64)-(192, 128) of the same surface.
    run("QuadZBUFFER(SECONDARY1, 0, 192, 64, 256, SECONDARY1, 128, 64, 192, 128);");
    GLint read = -1, draw = -1;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    EXPECT_EQ(read, 0);  // both bindings are reset
    EXPECT_EQ(draw, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_NEAR(depthAt(160, 100), 0.4f, 1e-3f);
    EXPECT_FLOAT_EQ(depthAt(100, 100), 1.0f);  // outside both rectangles
    setRenderState(d, 9, kSecondary1);
}

}  // namespace
