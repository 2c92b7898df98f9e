// The SDL event pump into the key table, fed with SDL_PushEvent, and the
// frame timer on the manual test clock.
#include "platform/key_input.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>

#include "platform/platform.h"

namespace {

// Fixture whose helpers only queue SDL events. Nothing reaches KeyTable or the other input globals
// until a test calls pumpSdlEvents(), so where the pumps fall between the events is part of what
// each case checks.
class KeyInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        // The event queue and the key table are both global. Events still queued would be handled
        // by this case's first pump, so the queue is emptied as well as the table.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        resetKeyInput();
    }
    void TearDown() override { SDL_QuitSubSystem(SDL_INIT_EVENTS); }

    static void key(SDL_Keycode sym, bool down)
    {
        // SDL_Event is a union, so the whole of it is zeroed before the key fields are filled in.
        // The modifier field stays 0: a held shift or AltGr is shown to the pump only by a key
        // event of its own.
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
    }
    static void axis(int which, int value)
    {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = SDL_JOYAXISMOTION;
        // The casts match SDL's field widths: a value must fit in 16 signed bits, as the largest
        // one used here, 30000, does.
        e.jaxis.axis = uint8_t(which);
        e.jaxis.value = int16_t(value);
        SDL_PushEvent(&e);
    }
    static void button(int which, bool down)
    {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
        e.jbutton.button = uint8_t(which);
        e.jbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
    }
};

TEST_F(KeyInput, LettersShiftAndReleaseUnderItsOwnPumpsShift)
{
    key(SDLK_a, true);
    pumpSdlEvents();
    EXPECT_EQ(KeyTable['a'], 1);
    EXPECT_EQ(lastTypedChar, 'a');
    EXPECT_TRUE(charTyped);
    key(SDLK_LSHIFT, true);
    pumpSdlEvents();
    EXPECT_EQ(KeyTable[kKeyAnyShift], 1);
    key(SDLK_a, false);  // released with shift held: the upper-case entry is cleared
    pumpSdlEvents();
    // The release cleared 'A', the entry chosen by the shift state, so the 'a' entry set by the
    // first press stays at 1.
    EXPECT_EQ(KeyTable['a'], 1);
    EXPECT_EQ(KeyTable['A'], 0);
    key(SDLK_b, true);  // the shift of the previous pump counts
    pumpSdlEvents();
    EXPECT_EQ(KeyTable['B'], 1);
    EXPECT_EQ(lastTypedChar, 'B');
}

TEST_F(KeyInput, CapsLockWithShiftGivesLowerCase)
{
    key(SDLK_CAPSLOCK, true);
    key(SDLK_CAPSLOCK, false);  // the release toggles
    pumpSdlEvents();
    EXPECT_TRUE(capsLock);
    key(SDLK_q, true);
    pumpSdlEvents();
    EXPECT_EQ(KeyTable['Q'], 1);
    // Shift gets a pump of its own because a letter is judged by the shift state that the previous
    // pump left. Queued together with the W, it would not count yet.
    key(SDLK_RSHIFT, true);
    pumpSdlEvents();
    key(SDLK_w, true);
    pumpSdlEvents();
    EXPECT_EQ(KeyTable['w'], 1);
    EXPECT_EQ(KeyTable['W'], 0);
}

TEST_F(KeyInput, DigitTablesUnderShiftAndAltGr)
{
    // One digit press under an optional modifier. The typed code is also the KeyTable index when
    // hasEntry is true; the negative codes have no entry and must not be used as an index.
    struct Case {
        SDL_Keycode modifier;  // 0: none
        SDL_Keycode digit;
        int typed;
        bool hasEntry;
    };
    const Case cases[] = {
        {0, SDLK_2, '2', true},
        {SDLK_LSHIFT, SDLK_2, -23, false},
        {SDLK_LSHIFT, SDLK_0, -32, false},
        {SDLK_LSHIFT, SDLK_7, -24, false},
        {SDLK_LSHIFT, SDLK_9, -25, false},
        {SDLK_LSHIFT, SDLK_3, '"', true},
        {SDLK_LSHIFT, SDLK_6, '-', true},
        {SDLK_RALT, SDLK_0, '@', true},
        {SDLK_RALT, SDLK_9, '@', true},
        {SDLK_RALT, SDLK_7, '\\', true},
        {SDLK_RALT, SDLK_8, '^', true},
        {SDLK_RALT, SDLK_4, '{', true},
    };
    for (const Case& c : cases) {
        // Lets go of the modifier of the previous case, which is never released by an event.
        resetKeyInput();
        int32_t before[kKeyTableSize];
        if (c.modifier) key(c.modifier, true);
        pumpSdlEvents();
        // Taken after the modifier's pump, so the modifier's own entries are already in the copy
        // and any later difference comes from the digit alone.
        std::memcpy(before, KeyTable, sizeof before);
        key(c.digit, true);
        pumpSdlEvents();
        EXPECT_EQ(lastTypedChar, c.typed) << c.digit;
        // For shift with 2, lastTypedChar becomes -23 and the table must equal the copy byte for
        // byte. For shift with 3 the code is '"' and that entry must be set.
        if (c.hasEntry) {
            EXPECT_EQ(KeyTable[c.typed], 1) << c.digit;
        } else EXPECT_EQ(std::memcmp(before, KeyTable, sizeof before), 0) << "no entry changes for " << c.digit;
    }
}

TEST_F(KeyInput, PunctuationAndFixedKeys)
{
    struct Case {
        SDL_Keycode sym;
        bool shift;
        int code;
    };
    const Case cases[] = {
        {SDLK_SEMICOLON, false, ';'}, {SDLK_SEMICOLON, true, '.'},  {SDLK_COMMA, true, '?'}, {SDLK_COLON, true, '/'},
        {SDLK_EQUALS, false, '='},    {SDLK_EQUALS, true, '+'},     {SDLK_F10, false, 269},  {SDLK_HOME, false, 297},
        {SDLK_UP, false, 256},        {SDLK_BACKSPACE, false, 127},
    };
    for (const Case& c : cases) {
        resetKeyInput();
        if (c.shift) {
            key(SDLK_LSHIFT, true);
            // Pumped before the key itself, since shift takes effect from the next pump.
            pumpSdlEvents();
        }
        key(c.sym, true);
        pumpSdlEvents();
        EXPECT_EQ(KeyTable[c.code], 1) << c.sym;
    }
    resetKeyInput();
    key(SDLK_RALT, true);
    // Unlike shift, AltGr already applies to a key queued behind it in the same pump, so this
    // gives '}' and not '='.
    key(SDLK_EQUALS, true);  // AltGr as it stands in the same pump
    pumpSdlEvents();
    EXPECT_EQ(KeyTable['}'], 1);
    EXPECT_EQ(KeyTable[kKeyAnyAlt], 1);
    key(SDLK_ESCAPE, true);
    pumpSdlEvents();
    EXPECT_EQ(quitRequested, 1);
}

TEST_F(KeyInput, JoystickAxesAtTheThreshold)
{
    // One stick movement. pairA and pairB are the two opposite directions of the axis, and entry
    // is the one expected to be set.
    struct Case {
        int axis, value, entry;  // entry set, or -1 for the pair cleared
        int pairA, pairB;
    };
    // The values lie one step either side of 12000 in both directions: 12001 on axis 0 sets the
    // right entry, -12001 the left one, and 11999 or -11999 counts as centred and clears both.
    const Case cases[] = {
        {0, 12001, kKeyRight, kKeyRight, kKeyLeft},
        {0, -12001, kKeyLeft, kKeyRight, kKeyLeft},
        {0, 11999, -1, kKeyRight, kKeyLeft},
        {0, -11999, -1, kKeyRight, kKeyLeft},
        {1, 12001, kKeyDown, kKeyDown, kKeyUp},
        {1, -12001, kKeyUp, kKeyDown, kKeyUp},
        {3, 12001, kKeyPadAxis3Above, kKeyPadAxis3Above, kKeyPadAxis3Below},
        {4, -12001, kKeyPadAxis4Below, kKeyPadAxis4Above, kKeyPadAxis4Below},
        {4, 11999, -1, kKeyPadAxis4Above, kKeyPadAxis4Below},
    };
    for (const Case& c : cases) {
        resetKeyInput();
        // Both directions start set so that a centred value has something to clear; with a table
        // of zeros those cases would pass even if the pump did nothing.
        KeyTable[c.pairA] = KeyTable[c.pairB] = 1;
        axis(c.axis, c.value);
        pumpSdlEvents();
        if (c.entry < 0) {
            EXPECT_EQ(KeyTable[c.pairA], 0) << c.axis << " " << c.value;
            EXPECT_EQ(KeyTable[c.pairB], 0) << c.axis << " " << c.value;
        } else {
            EXPECT_EQ(KeyTable[c.entry], 1) << c.axis << " " << c.value;
        }
    }
    resetKeyInput();
    axis(2, 30000);  // not a mapped axis
    pumpSdlEvents();
    // The whole table is scanned, so an unmapped axis cannot set an entry elsewhere unnoticed.
    for (int k = 0; k < kKeyTableSize; k++) EXPECT_EQ(KeyTable[k], 0) << k;
}

TEST_F(KeyInput, JoystickButtons)
{
    // All the presses go through one pump. A single button can feed several places at once: button
    // 0 drives the left shift entry and the combined shift entry, as its release below shows.
    button(0, true);
    button(2, true);
    button(5, true);
    button(9, true);
    button(7, true);  // not a mapped button
    pumpSdlEvents();
    EXPECT_EQ(KeyTable[kKeyLeftShift], 1);
    EXPECT_EQ(KeyTable[kKeyAnyShift], 1);
    EXPECT_EQ(mouseButtons[0], 1);
    EXPECT_EQ(confirmPress, 1);
    EXPECT_EQ(joystickButtons[0], 1);
    EXPECT_EQ(KeyTable[kKeyAltGr], 1);
    EXPECT_EQ(KeyTable[kKeyReturn], 1);
    EXPECT_EQ(joystickButtons[4], 1);
    EXPECT_EQ(KeyTable[kKeyRightCtrl], 1);
    EXPECT_EQ(KeyTable[kKeyAnyCtrl], 1);
    EXPECT_EQ(joystickButtons[8], 1);
    EXPECT_EQ(KeyTable[kKeyTab], 1);
    button(0, false);
    button(8, true);
    pumpSdlEvents();
    EXPECT_EQ(KeyTable[kKeyLeftShift], 0);
    EXPECT_EQ(KeyTable[kKeyAnyShift], 0);
    EXPECT_EQ(KeyTable[kKeyEscape], 1);
    EXPECT_EQ(quitRequested, 0);  // the pad's Escape entry is no Escape key
}

TEST_F(KeyInput, QuitEventRequestsTheEnd)
{
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    // The pump reports the quit event through its return value as well as through quitRequested.
    EXPECT_TRUE(pumpSdlEvents());
    EXPECT_EQ(quitRequested, 1);
}

TEST(FrameTimer, ElapsedFramesOnTheManualClock)
{
    // The clock counts in ticks, so the step is derived from the frequency: a hundredth of it is
    // 10 ms whatever the tick rate is.
    int64_t f = platformCounterFrequency();
    setManualTestClock(1000);
    restartFrameTimer();
    advanceManualTestClock(f / 100);  // 10 ms
    EXPECT_FLOAT_EQ(frameMarkElapsedMs(), 10.0f);
    // 10 ms at 16.66667 ms a frame is 0.6 frames. That this still sees the full 10 ms shows that
    // frameMarkElapsedMs() above only read the mark, while getElapsedFrames() moves it.
    EXPECT_NEAR(getElapsedFrames(), 10.0f / 16.66667f, 1e-5f);
    EXPECT_FLOAT_EQ(frameMarkElapsedMs(), 0.0f);  // the mark moved
    // The manual clock is global and would stay in force for later tests of the same process.
    clearManualTestClock();
}

}  // namespace
