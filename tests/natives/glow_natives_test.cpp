// The glow natives through scripts on the process's device,
// where the quad natives draw: a glow function's white quad in SECONDARY2 is
// blurred into SECONDARY3 with the glow quad's "PARAM", the pass leaves the
// target, viewport, projection and view as they were, and an unknown
// function draws nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"

namespace {

// Checks the glow pass end to end: each test runs a small script whose glow function draws a white
// quad, then compares the script's echoed return values, the surface pixels and the effect
// constants left behind. SetUp gives the device a recognisable target, viewport, projection and
// view before a script runs, so the blur test can tell state that was put back from state that was
// merely reset. The pixel and constant helpers must be called after the script, since they read
// what its last pass left on the shared device.
constexpr int kSurface = 64;

struct GlowNatives : SurfaceTest {
    RenderDevice* d = &renderDevice;
    // These initialisers run when the fixture is constructed, before SetUp replaces both globals,
    // so they hold the values TearDown has to put back.
    RenderDevice* savedDevice = mainScene.device;
    ScreenSize savedScreen = screenSize;

    void SetUp() override
    {
        SurfaceTest::SetUp();
        currentScene = &mainScene;
        mainScene.device = d;
        mainScene.glowOcclusion = 1;
        screenSize = {128, 64};
        ASSERT_TRUE(createSecondarySurface(d, 1, kSurface, kSurface));
        ASSERT_TRUE(createSecondarySurface(d, 2, kSurface, kSurface));
        setRenderState(d, 9, kSecondary1);
        setDeviceViewport(d, 5, 6, 200, 210);
        setProjectionFromScene(d);  // the projection as the scene projection gives it
        Matrix4 view;
        mat4Identity(&view);
        // A view that is not the identity: a pass that reset the matrix instead of restoring it
        // would fail the comparison.
        view[14] = 3.0f;
        setViewMatrix(d, &view);
    }
    void TearDown() override
    {
        SurfaceTest::TearDown();
        freeSecondarySurface(d, 1);
        freeSecondarySurface(d, 2);
        mainScene.device = savedDevice;
        screenSize = savedScreen;
    }
    std::vector<uint8_t> surface(int constant)
    {
        uint8_t* p = nullptr;
        int w = 0, h = 0;
        readSecondarySurfacePixels(d, constant, &p, &w, &h);
        // The pixels are copied so that the buffer, which the caller must free, can be released
        // here. If the read leaves p null and both sizes 0, the result is an empty vector.
        std::vector<uint8_t> out(p, p + size_t(w) * h * 4);
        std::free(p);
        return out;
    }
    static int lit(const std::vector<uint8_t>& px)
    {
        int n = 0;
        // The sum is compared with 0 before it is added, so a pixel counts once however bright it
        // is. Alpha is ignored: an opaque black pixel is not lit.
        for (size_t i = 0; i + 3 < px.size(); i += 4) n += px[i] + px[i + 1] + px[i + 2] > 0;
        return n;
    }
    static std::vector<float> param(const char* effect)
    {
        VertexBuffer* quad = builtinEffectNamed(effect);
        const EffectConstant* c = quad && quad->compiler ? findEffectConstant(quad->compiler, "PARAM") : nullptr;
        // An empty vector stands for a missing effect or constant; callers assert a size of 4
        // before they index it.
        if (!c) return {};
        return {c->vector[0], c->vector[1], c->vector[2], c->vector[3]};
    }
};

// On the 128 x 64 screen the quad spans x 48 to 80 and y 16 to 48, which leaves a dark border on
// every side for the blur to spread into. The variable drawn records that the function was really
// called.
const char* const kGlobals =
    "int drawn;\nint occlusion;\nint "
    "glow()\n{\nsetColorQuadRGBA(1,1,1,1);\nQuad(TEXTURE_WHITE,48,16,32,32,0,0,1,1);\ndrawn=1;\nreturn 0;\n}\n";

TEST_F(GlowNatives, AGlowFunctionsQuadIsBlurredIntoSecondary3)
{
    const Matrix4 view = d->matrices[kViewMatrix], projection = d->matrices[kProjectionMatrix];
    int viewport[4];
    std::memcpy(viewport, d->viewportRect, sizeof viewport);
    ScriptRunCapture r = runOpenBody(kGlobals, "echoInt(renderDrawGlow(2,4,\"glow\"));\nechoInt(drawn);\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "50040\n1\n");
    EXPECT_EQ(getDeviceOption(d, 74), kSecondary1);
    EXPECT_EQ(std::memcmp(d->viewportRect, viewport, sizeof viewport), 0);
    EXPECT_EQ(std::memcmp(&d->matrices[kViewMatrix], &view, sizeof view), 0);
    EXPECT_EQ(std::memcmp(&d->matrices[kProjectionMatrix], &projection, sizeof projection), 0);
    EXPECT_EQ(d->textureBase, 0);
    EXPECT_EQ(mainScene.glowState, 0);
    EXPECT_EQ(mainScene.glowOcclusion, 1);
    EXPECT_EQ(secondaryTargetActive, 1);  // SECONDARY1 was current
    EXPECT_EQ(currentTargetConstant, kSecondary1);
    const std::vector<float> p = param("QUADGLOW");
    ASSERT_EQ(p.size(), 4u);
    // The script's first argument, 2, divides 1/48, giving about 0.0104; the second, 4, gives 0.25
    // in the next component.
    EXPECT_FLOAT_EQ(p[0], 1.0f / 48.0f / 2.0f);
    EXPECT_FLOAT_EQ(p[1], 1.0f / 4.0f);
    EXPECT_FLOAT_EQ(p[2], 0.1f);
    EXPECT_FLOAT_EQ(p[3], 2.0f);  // 128 / 64
    const std::vector<uint8_t> image = surface(kSecondary1 + 1), blurred = surface(kSecondary1 + 2);
    ASSERT_EQ(blurred.size(), size_t(kSurface) * kSurface * 4);
    const int inside = lit(image), spread = lit(blurred);
    EXPECT_GT(inside, 0);
    EXPECT_LT(inside, kSurface * kSurface);
    EXPECT_GT(spread, inside);                           // the blur reaches past the quad
    EXPECT_EQ(blurred[0] + blurred[1] + blurred[2], 0);  // but not to the far corner
}

TEST_F(GlowNatives, ThePowerOfTwoFormUsesItsOwnQuad)
{
    ScriptRunCapture r = runOpenBody(kGlobals, "echoInt(renderDrawGlowPow2(3,5,\"glow\"));\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "50040\n");
    const std::vector<float> p = param("QUADGLOW2");
    ASSERT_EQ(p.size(), 4u);
    // Arguments that differ from the other test's, 3 and 5, give 1/144 and 0.2, so values left
    // from a pass with 2 and 4 would not match.
    EXPECT_FLOAT_EQ(p[0], 1.0f / 48.0f / 3.0f);
    EXPECT_FLOAT_EQ(p[1], 1.0f / 5.0f);
    EXPECT_GT(lit(surface(kSecondary1 + 2)), 0);
}

TEST_F(GlowNatives, AnUnknownFunctionDrawsNothingAndGivesZero)
{
    setRenderState(d, 9, kSecondary1 + 2);
    // SECONDARY3 is made black first, so any lit pixel found at the end must come from the calls
    // below. SECONDARY1 is then selected again as the target they must leave in place.
    clearColorDepthRGBA(d, 0.0f, 0.0f, 0.0f, 0.0f);
    setRenderState(d, 9, kSecondary1);
    ScriptRunCapture r = runOpenBody(kGlobals,
                                     "echoInt(renderDrawGlow(2,4,\"missing\"));\n"
                                     "echoInt(renderDrawGlowPow2(2,4,\"\"));\nechoInt(drawn);\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n0\n");
    EXPECT_EQ(lit(surface(kSecondary1 + 2)), 0);
    EXPECT_EQ(getDeviceOption(d, 74), kSecondary1);
}

}  // namespace
