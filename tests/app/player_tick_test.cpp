// The player tick on the manual test clock: the VR buttons before the 10 ms
// gate, the sticks, triggers and grips after it, the engine frames counted,
// and the frame time the engine frame measures.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>

#include "app/player_app.h"
#include "engine/engine_main.h"
#include "platform/key_input.h"
#include "platform/platform.h"
#include "scene/engine_globals.h"

namespace {

int engineFrames = 0;
int shiftSeenByEngine = -1;
int flushes = 0;
int32_t frameResult = 0;

int32_t countingFrame()
{
    engineFrames++;
    shiftSeenByEngine = KeyTable[kKeyLeftShift];
    getElapsedFrames();  // the engine frame moves the frame mark
    return frameResult;
}
void countingFlush() { flushes++; }
void noInit() {}
bool noRelease() { return true; }

int64_t ms(double milliseconds) { return int64_t(milliseconds * double(platformCounterFrequency()) / 1000.0); }

class PlayerTick : public ::testing::Test {
protected:
    void SetUp() override
    {
        playerEngine = {noInit, countingFrame, noRelease, countingFlush};
        engineFrames = flushes = 0;
        frameResult = 0;
        resetKeyInput();
        resetVrInputState();
        requestedScreenSize = {200, 100};
        setManualTestClock(1000000);
        restartFrameTimer();
    }
    void TearDown() override { clearManualTestClock(); }
};

TEST_F(PlayerTick, GateCountsAtTwoAndElevenMillisecondPacing)
{
    for (int i = 0; i < 100; i++) {
        advanceManualTestClock(ms(2));
        playerTick();
    }
    EXPECT_EQ(engineFrames, 20);  // every fifth tick reaches 10 ms
    EXPECT_EQ(flushes, 20);
    engineFrames = 0;
    for (int i = 0; i < 50; i++) {
        advanceManualTestClock(ms(11));
        playerTick();
    }
    EXPECT_EQ(engineFrames, 50);
}

TEST_F(PlayerTick, AReachesLeftShiftInTheSameFrameAndStaysUntilItChanges)
{
    advanceManualTestClock(ms(11));
    VrButtons[2] = 1;  // A
    playerTick();
    EXPECT_EQ(shiftSeenByEngine, 1);
    KeyTable[kKeyLeftShift] = 0;  // something else clears the entry: unchanged A leaves it
    advanceManualTestClock(ms(11));
    playerTick();
    EXPECT_EQ(KeyTable[kKeyLeftShift], 0);
    VrButtons[2] = 0;
    VrButtons[6] = 1;  // X: AltGr and Return
    playerTick();      // no engine frame (0 ms), the entries are still set for the next one
    EXPECT_EQ(engineFrames, 2);
    EXPECT_EQ(KeyTable[kKeyAltGr], 1);
    EXPECT_EQ(KeyTable[kKeyReturn], 1);
}

TEST_F(PlayerTick, LeftStickArrowsAfterTheGate)
{
    vrLeftStick[0] = -0.5f;
    vrLeftStick[1] = 0.5f;
    KeyTable[kKeyRight] = 7;  // left as it was
    KeyTable[kKeyDown] = 7;
    playerTick();
    EXPECT_EQ(KeyTable[kKeyLeft], 1);
    EXPECT_EQ(KeyTable[kKeyUp], 1);
    EXPECT_EQ(KeyTable[kKeyRight], 7);
    EXPECT_EQ(KeyTable[kKeyDown], 7);
    vrLeftStick[0] = 0.3f;
    vrLeftStick[1] = -0.39f;
    playerTick();
    for (int k : {kKeyLeft, kKeyRight, kKeyUp, kKeyDown}) EXPECT_EQ(KeyTable[k], 0) << k;
    EXPECT_EQ(previousArrows[0], 1);  // Up, Left, Right, Down at the start of that tick
    EXPECT_EQ(previousArrows[1], 1);
    EXPECT_EQ(previousArrows[2], 7);
    EXPECT_EQ(previousArrows[3], 7);
}

TEST_F(PlayerTick, RightStickMovesTheMouseWithXInvertedAndClamped)
{
    vrRightStick[0] = -1.0f;  // left on the stick moves the mouse right
    vrRightStick[1] = -1.0f;
    playerTick();
    EXPECT_EQ(mouseX, 24);
    EXPECT_EQ(mouseY, 24);
    for (int i = 0; i < 100; i++) playerTick();
    EXPECT_EQ(mouseX, 200);
    EXPECT_EQ(mouseY, 100);
    vrRightStick[0] = 1.0f;
    vrRightStick[1] = 1.0f;
    for (int i = 0; i < 100; i++) playerTick();
    EXPECT_EQ(mouseX, 0);
    EXPECT_EQ(mouseY, 0);
}

TEST_F(PlayerTick, TriggersGripsAndTheQuitOfAnEngineFrame)
{
    VrButtons[4] = 1;  // left trigger
    VrButtons[1] = 1;  // right grip
    playerTick();
    EXPECT_EQ(KeyTable[kKeyLeftCtrl], 1);
    EXPECT_EQ(KeyTable[kKeyRightCtrl], 0);
    EXPECT_EQ(KeyTable[kKeyTab], 1);
    frameResult = 1;
    advanceManualTestClock(ms(10));
    playerTick();
    EXPECT_EQ(quitRequested, 1);
}

TEST_F(PlayerTick, EngineFrameTimeInSixtyHertzFrames)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
    advanceManualTestClock(ms(25));
    engineFrame();  // the engine's own frame: pump and frame time (no target yet)
    EXPECT_NEAR(timeDT, 25.0f / 16.66667f, 1e-4f);
    advanceManualTestClock(ms(16.66667));
    engineFrame();
    EXPECT_NEAR(timeDT, 1.0f, 1e-4f);
    advanceManualTestClock(ms(2000));  // above 100 frames: 1
    engineFrame();
    EXPECT_EQ(timeDT, 1.0f);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
