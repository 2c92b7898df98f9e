// The input, VR and platform natives called from scripts over
// input state the test sets (the host's own pump is not needed).
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/script_runner.h"
#include "engine/engine_main.h"
#include "engine/host_values.h"
#include "natives/input_state.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "tests/natives/script_cases.h"

namespace {

class InputNatives : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetKeyInput();
        mouseCentred = 0;
        dialogCapturesInput = 0;
        for (uint8_t& b : VrButtons) b = 0;
    }
    void TearDown() override { SetUp(); }

    // The numbers the echo natives printed, one per echo call.
    std::vector<double> run(const std::string& statements, const std::string& globals = "")
    {
        const std::string text =
            globals + "\nvoid OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        options.frames = 0;
        ScriptRunCapture r = runScriptCaptured(text, options);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return echoedNumbers(r.output);
    }
};

using Numbers = std::vector<double>;

TEST_F(InputNatives, PadConstantsTestTheirKeyEntries)
{
    KeyTable['1'] = 1;
    EXPECT_EQ(run("echoInt(pad(F1));echoInt(pad(FUNCTION0));echoInt(Pad(F1));"), (Numbers{1, 0, 1}));
    KeyTable['1'] = 0;
    KeyTable[kKeyF1] = 1;
    EXPECT_EQ(run("echoInt(pad(F1));echoInt(pad(FUNCTION0));"), (Numbers{0, 1}));
    KeyTable[kKeyF1 + 3] = 1;  // F4 is FUNCTION4; there is no FUNCTION3
    KeyTable[kKeyUp] = 1;
    KeyTable[295] = 1;
    EXPECT_EQ(run("echoInt(pad(FUNCTION4));echoInt(pad(UP));echoInt(pad(INSERT));echoInt(pad(40));echoInt(pad(-1));"),
              (Numbers{1, 1, 1, 0, 0}));
}

TEST_F(InputNatives, UnPadClearsTheKeyTheLatchAndTheTypedCharacterButNotForDigitPads)
{
    KeyTable[kKeyUp] = 1;
    previousArrows[0] = 1;  // latched Up
    charTyped = true;
    EXPECT_EQ(run("echoInt(gamerPad(UP));unPad(UP);echoInt(pad(UP));echoInt(gamerPad(UP));"), (Numbers{1, 0, 0}));
    EXPECT_FALSE(charTyped);
    KeyTable['1'] = 1;
    charTyped = true;
    EXPECT_EQ(run("unPad(F1);echoInt(pad(F1));echoInt(gamerPad(7));"), (Numbers{0, 0}));
    EXPECT_TRUE(charTyped);
}

TEST_F(InputNatives, TypedCharacters)
{
    charTyped = true;
    lastTypedChar = 'A';
    EXPECT_EQ(run("echoInt(number());echoInt(number());"), (Numbers{17, -1}));
    charTyped = true;
    lastTypedChar = ',';
    EXPECT_EQ(run("echoInt(alphaNum());echoInt(isKeyDown());"), (Numbers{-1, 0}));
    charTyped = true;
    lastTypedChar = 'q';
    EXPECT_EQ(run("echoInt(isKeyEdit());echoInt(isKeyEdit());echoInt(isKeyDown());"), (Numbers{'q', 'q', 1}));
    lastTypedChar = 0xA9;  // second byte of the UTF-8 e acute
    EXPECT_EQ(run("echoInt(isKeyEdit());"), (Numbers{0xA9}));
    lastTypedChar = '~';
    EXPECT_EQ(run("echoInt(isKeyEdit());keyRelease();echoInt(isKeyDown());"), (Numbers{0, 0}));
}

TEST_F(InputNatives, KeyTableReadsAndWritesStayInsideTheTable)
{
    KeyTable[511] = 4;
    EXPECT_EQ(run("echoInt(keyboardGet(511));echoInt(keyboardGet(512));echoInt(keyboardGet(-1));"
                  "keyboardSet(512,9);keyboardSet(-5,9);keyboardSet(300,7);echoInt(keyState(300));"
                  "echoInt(keyState(100000));freeKeyboard();echoInt(keyState(511));"),
              (Numbers{4, 0, 0, 7, 0, 0}));
    joystickButtons[4] = 1;
    EXPECT_EQ(run("echoInt(joystick(4));echoInt(joystick(10));echoInt(joystick(-1));"), (Numbers{1, 0, 0}));
}

TEST_F(InputNatives, MouseDistanceAndRelativeMode)
{
    mouseX = 100;
    mouseY = 50;
    EXPECT_EQ(run("echoInt(testMouse(106,58,10));echoInt(testMouse(107,57,10));echoInt(xMouse());echoInt(yMouse());"),
              (Numbers{0, 1, 100, 50}));
    // A mouse at the ends of the int range: the differences from it do not
    // wrap (the sanitizer build checks them), a far point is farther than
    // any radius, a near one is measured as usual.
    mouseX = INT_MIN;
    mouseY = INT_MAX;
    EXPECT_EQ(run("echoInt(testMouse(1000000000,-1000000000,2000000000));"
                  "echoInt(testMouse(-2000000000,2000000000,1000000000));"
                  "echoInt(testMouse(-2000000000,2000000000,100000000));"),
              (Numbers{0, 1, 0}));  // about 4.4e9; 2.09e8 within 1e9 and not within 1e8
    mouseX = 100;
    mouseY = 50;
    // Relative mode: the pad mouse delta is taken once, then 0.
    KeyTable[kKeyPadAxis3Below] = 1;  // the second stick pushes the pad mouse right
    gamepadMouseState[0] = 5.0f;
    const Numbers got = run("mouseCenter();echoInt(xVirtual());echoInt(xMouse());echoInt(xMouse());");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0], 0);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(got[2], 0);
    EXPECT_EQ(mouseCentred, 1);
}

// fixMouse hands the position to the host's warp routine; without a
// companion window (no routine) it does nothing.
int warpedX = -1, warpedY = -1;
void recordWarp(int x, int y)
{
    warpedX = x;
    warpedY = y;
}

TEST_F(InputNatives, FixMouseWarpsThroughTheHostOnly)
{
    hostWarpPointer = recordWarp;
    EXPECT_EQ(run("echoInt(fixMouse(12,-3));"), (Numbers{0}));
    EXPECT_EQ(warpedX, 12);
    EXPECT_EQ(warpedY, -3);
    hostWarpPointer = nullptr;
    EXPECT_EQ(run("echoInt(fixMouse(40,41));"), (Numbers{0}));
    EXPECT_EQ(warpedX, 12);
}

TEST_F(InputNatives, MouseButtonsAndTheDialogGate)
{
    mouseButtons[0] = 1;
    mouseButtons[1] = 1;
    EXPECT_EQ(run("echoInt(mouseButton(0));echoInt(MouseButton(1));echoInt(mouseButton(2));echoInt(mouseButton(-1));"
                  "mouseOff(1);echoInt(mouseButton(1));mouseOff(7);"),
              (Numbers{1, 1, 0, 0, 0}));
    dialogCapturesInput = 1;
    EXPECT_EQ(run("echoInt(mouseButton(0));mouseOff(0);echoInt(mouseButtonDoubleClic());"), (Numbers{0, 0}));
    EXPECT_EQ(mouseButtons[0], 1);  // mouseOff did nothing while the dialog has the input
}

TEST_F(InputNatives, VrControllerButtonsAndHandPoses)
{
    VrButtons[4] = 1;  // left trigger
    VrButtons[1] = 1;  // right grip
    EXPECT_EQ(run("echoInt(getVRHandsInfos(0,0));echoInt(getVRHandsInfos(1,2));echoInt(getVRHandsInfos(0,3));"
                  "echoInt(getVRHandsInfos(2,0));echoInt(getVRHandsInfos(1,0));"),
              (Numbers{1, 1, 0, 0, 0}));
    VrButtons[4] = 0;
    EXPECT_EQ(run("echoInt(getVRHandsInfos(0,0));echoInt(getVREye());"), (Numbers{0, 0}));
    EXPECT_EQ(run("matrix m;\ngetVRHandMatrix(5,m);\nechoCells(m);\nvector v;\nv.x=3;\ngetVRHandEulers(0,v);\n"
                  "echoCells(v);\ngetVRHandsPosition(0,9,v);\nechoCells(v);\n"),
              (Numbers{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    const int32_t w = vrRenderWidth, h = vrRenderHeight;
    vrRenderWidth = 1024;
    vrRenderHeight = 1024;
    EXPECT_EQ(run("echoInt(renderVRGetWidth());echoInt(renderVRGetHeight());"), (Numbers{1024, 1024}));
    vrRenderWidth = w;
    vrRenderHeight = h;
}

TEST_F(InputNatives, VrDecalFollowsTheProjectionsOffCentreTerm)
{
    RenderDevice* d = processDevice ? processDevice : &renderDevice;
    const float saved = d->matrices[kProjectionMatrix].m[8];
    d->matrices[kProjectionMatrix].m[8] = 0.0f;
    EXPECT_EQ(run("echoInt(getVRDecal());"), (Numbers{10}));
    d->matrices[kProjectionMatrix].m[8] = -0.05f;
    EXPECT_EQ(run("echoInt(getVRDecal());"), (Numbers{60}));
    d->matrices[kProjectionMatrix].m[8] = saved;
}

TEST_F(InputNatives, PlatformAnswers)
{
    const ScreenSize saved = screenSize;
    screenSize.width = 2160;
    EXPECT_EQ(run("echoInt(isHighRes());echoInt(isRetina());echoInt(isRecentPlatform());"), (Numbers{1, 0, 1}));
    screenSize.width = 1920;
    EXPECT_EQ(run("echoInt(isHighRes());echoInt(getRealRandom(0));echoInt(getRealRandom(1));"), (Numbers{0, 0, 0}));
    screenSize = saved;
    const Numbers r = run("echoInt(getRealRandom(32768));echoInt(getRealRandom(-7));echoInt(getRealRandom(6));");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_GE(r[0], 0);
    EXPECT_LE(r[0], 32767);
    EXPECT_GE(r[1], 0);  // the draw is never negative: its C remainder by -7 is 0 .. 6
    EXPECT_LT(r[1], 7);
    EXPECT_GE(r[2], 0);
    EXPECT_LT(r[2], 6);
    const Numbers f = run("echoFloat(getScreenDPI());echoFloat(getScreenInches());LOG(\"text\");LOGi(3);LOGf(1.5);");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_FLOAT_EQ(float(f[0]), 1.0f);
    EXPECT_FLOAT_EQ(float(f[1]), 15.6f);
}

TEST_F(InputNatives, DepthRatioOfThePlanes)
{
    RenderDevice* d = processDevice ? processDevice : &renderDevice;
    const float n = d->nearPlane, f = d->farPlane;
    d->nearPlane = 0.1f;
    d->farPlane = 3000.0f;
    const Numbers q = run("echoFloat(getQ());");
    d->nearPlane = n;
    d->farPlane = f;
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NEAR(q[0], 3000.0 / 2999.9, 1e-5);
}

// Two clock reads around a sleep: the second is about the sleep, measured
// against the machine's own clock so a loaded machine does not fail it.
TEST_F(InputNatives, ElapsedTimeIsTheMillisecondsSinceThePreviousCall)
{
    // The wall clock starts before the first call, so it bounds the first
    // answer however long the runs around the sleep take on a loaded machine.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(run("GetElapsedTime();echoInt(1);"), (Numbers{1}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Numbers t = run("echoFloat(GetElapsedTime());echoFloat(GetElapsedTime());");
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_GE(t[0], 99.0);
    EXPECT_LE(t[0], wall + 1.0);  // 1 ms for the clocks' rounding
    EXPECT_LT(t[1], t[0]);
}

}  // namespace
