// Natives called from scripts with hostile ints (INT_MAX, INT_MIN, -1, sides
// near 1.5e9) where their argument checks and sizes once did int arithmetic
// that wraps: each answers its documented value, changes nothing it should
// not, and (in the sanitizer build) no sum, difference or product overflows.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_main.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "tests/natives/native_calls.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"

namespace {

// INT_MIN as a script writes it (its literal 2147483648 is no int).
const std::string kMin = "(-2147483647-1)";
const std::string kMax = "2147483647";

struct HostileArguments : SurfaceTest {
    SceneContext* savedScene = currentScene;
    ScreenSize savedScreen = screenSize;
    void SetUp() override
    {
        SurfaceTest::SetUp();
        currentScene = &mainScene;
        screenSize = {kSide, kSide};
    }
    void TearDown() override
    {
        SurfaceTest::TearDown();
        currentScene = savedScene;
        screenSize = savedScreen;
    }
};

// The natives called directly with int cells (a script's int arguments
// pass through floats, where INT_MAX becomes INT_MIN).
TEST_F(HostileArguments, EachNativeAnswersItsDocumentedValue)
{
    const int max = INT32_MAX, min = INT32_MIN;
    struct Case {
        const char* signature;
        std::vector<Cell> args;
        int expected;
    } cases[] = {
        // Way points (set up below: two points one apart, one link): the
        // divisor prm + 2 is worked out in 64 bits; INT_MAX gives a step so
        // short that the links would pass the tables (-1), INT_MIN a divisor
        // below 0 that splits nothing (0), as does -1 (divisor 1).
        {"int AstarNormalizeCoef(int prm)", {I(max)}, -1},
        {"int AstarNormalizeCoef(int prm)", {I(max - 1)}, -1},
        {"int AstarNormalizeCoef(int prm)", {I(min)}, 0},
        {"int AstarNormalizeCoef(int prm)", {I(-1)}, 0},
        {"int AstarNbPoints()", {}, 2},
        // Secondary-surface constants: every int that is no SECONDARYn names no surface.
        {"int getSurfaceSize(int surf)", {I(min)}, 0},
        {"int getSurfaceSize(int surf)", {I(max)}, 0},
        {"int getSecondarySurfaceWidth(int nt)", {I(min)}, -1},
        {"int getSecondarySurfaceHeight(int nt)", {I(min + 1)}, -1},
        {"int getSecondarySurfaceWidth(int nt)", {I(kSecondary1)}, kSide},
        {"int setRenderTarget(int secondary,int scale)", {I(min), I(0)}, -1},
        {"int setRenderTargetNoClear(int secondary,int scale)", {I(max), I(min)}, -1},
        // Texture stages less a number: a difference outside the int range binds nothing.
        {"int setTextureFourty(int stage,int NS,int quality)", {I(0), I(max), I(2)}, 0},
        {"int setTextureFourty(int stage,int NS,int quality)", {I(0), I(min), I(0)}, 0},
        {"int setTextureShadowMap(int stage,int NS)", {I(0), I(min)}, 0},
        {"int setTextureShadowMap(int stage,int NS)", {I(max), I(max)}, 0},
        // The image passes' recorded sizes of a constant that names no surface.
        {"int quadFSR(int nt,int w,int h,int srcw,int srch,float rcas)", {I(min), I(16), I(16), I(-1), I(-1), F(1)}, 0},
        {"int quadFSR(int nt,int w,int h,int srcw,int srch,float rcas)",
         {I(max), I(max), I(min), I(-1), I(-1), F(1)},
         0},
        // A viewport whose corners are the ends of the int range is refused (below).
        {"int setRenderTarget(int secondary,int scale)", {I(kSecondary1), I(0)}, 0},
        {"int setViewportRenderTarget(int x,int y,int w,int h)", {I(min), I(min), I(max), I(max)}, 0},
        {"int setViewportRenderTarget(int x,int y,int w,int h)", {I(max), I(max), I(min), I(min)}, 0},
    };
    ScriptRunCapture r = runOpenBody("",
                                     "AstarClearPoints();AstarClearLinks();AstarRegisterPoint(0,0,0);"
                                     "AstarRegisterPoint(1,0,0);AstarRegisterLink(0,1);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        EXPECT_EQ(call(c.signature, c.args), c.expected) << (c.args.empty() ? 0 : c.args[0].i);
    }
    EXPECT_EQ(call("int AstarNbLinks()"), 1);
    call("int AstarClearPoints()");
    call("int AstarClearLinks()");
}

TEST_F(HostileArguments, ARefusedViewportLeavesTheViewportAsItWas)
{
    ScriptRunCapture r = runOpenBody("", "setRenderTarget(50038,0);setViewportRenderTarget(8,8,64,32);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    const std::vector<int> before(renderDevice.viewportRect, renderDevice.viewportRect + 4);
    ASSERT_EQ(before, (std::vector<int>{8, 8, 64, 32}));
    r = runOpenBody("", "setViewportRenderTarget(" + kMin + "," + kMin + "," + kMax + "," + kMax +
                            ");"
                            "setViewportRenderTarget(0,0," +
                            kMax + ",16);");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(std::vector<int>(renderDevice.viewportRect, renderDevice.viewportRect + 4), before);
}

}  // namespace
