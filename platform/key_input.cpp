// The SDL event pump into the key table, and the frame timer.
#include "platform/key_input.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/platform.h"

int32_t KeyTable[kKeyTableSize];
int32_t quitRequested = 0;
int32_t lastTypedChar = 0;
bool charTyped = false;
bool capsLock = false;
int32_t mouseX = 0, mouseY = 0;
int32_t mouseButtons[2];
int32_t confirmPress = 0;
int32_t joystickButtons[kJoystickButtonSlots];
int32_t previousArrows[4];
float gamepadMouseDelta[2];
float gamepadMouseState[3];

namespace {

// Slot i belongs to SDL device index i and stays null until the pump manages to open it.
SDL_Joystick* joysticks[kMaxJoysticks];
// The close as far as any thread knows it, the thread that pumps the events
// (which alone may look at SDL's queue) and when it last looked.
std::atomic<bool> closePending{false};
// The default id matches no running thread, so until a thread is marked or pumps,
// closeRequestPending leaves SDL's queue alone.
std::atomic<std::thread::id> pumpThread{std::thread::id()};
// Needs no atomic: closeRequestPending touches it only after the pumpThread check has passed.
uint64_t lastClosePoll = 0;
// Starts at 1 so that the divisions below are defined before restartFrameTimer has run.
int64_t timerFrequency = 1;
int64_t frameMark = 0;

// Digit tables, as signed bytes: the accented letters give negative codes.
constexpr int8_t kAltGrDigits[10] = {'@', '&', '~', '#', '{', '[', '|', '\\', '^', '@'};
// The casts are needed because values above 127 do not fit a signed byte in a constant list. Shift
// with digit 2 gives 0xE9, stored as -23: setKey skips it, but lastTypedChar receives it.
constexpr int8_t kShiftDigits[10] = {int8_t(0xE0), '&', int8_t(0xE9), '"', '\'',
                                     '(',          '-', int8_t(0xE8), '_', int8_t(0xE7)};

// Lies below the signed byte range, so it cannot clash with the negative codes of accented
// letters.
constexpr int kNoCode = -1000;  // a key that has no code

// `typed` tells the pump whether a press also counts as a character for lastTypedChar and
// charTyped.
struct KeyCode {
    int code;
    bool typed;
};

// The code of a key under the given effective shift and the AltGr entry as it
// stands now; kNoCode for keys without one.
KeyCode keyCode(SDL_Keycode key, bool shift)
{
    switch (key) {
    case SDLK_UP: return {kKeyUp, false};
    case SDLK_DOWN: return {kKeyDown, false};
    case SDLK_LEFT: return {kKeyLeft, false};
    case SDLK_RIGHT: return {kKeyRight, false};
    case SDLK_LSHIFT: return {kKeyLeftShift, false};
    case SDLK_RSHIFT: return {kKeyRightShift, false};
    case SDLK_LCTRL: return {kKeyLeftCtrl, false};
    case SDLK_RCTRL: return {kKeyRightCtrl, false};
    case SDLK_LALT: return {kKeyLeftAlt, false};
    case SDLK_RALT: return {kKeyAltGr, false};
    case SDLK_SPACE: return {kKeySpace, false};
    case SDLK_ESCAPE: return {kKeyEscape, false};
    case SDLK_BACKSPACE: return {kKeyBackspace, false};
    case SDLK_RETURN: return {kKeyReturn, false};
    case SDLK_TAB: return {kKeyTab, false};
    case SDLK_HOME: return {kKeyHome, false};
    case SDLK_END: return {kKeyEnd, false};
    case SDLK_SEMICOLON: return {shift ? '.' : ';', true};
    case SDLK_COMMA: return {shift ? '?' : ',', true};
    case SDLK_COLON: return {shift ? '/' : ':', true};
    case SDLK_ASTERISK: return {'*', true};
    case SDLK_DOLLAR: return {'$', true};
    default: break;
    }
    // Read from the table at each call, so an AltGr press handled earlier in the same pump already
    // counts, while `shift` stays fixed for the whole pump.
    bool altGr = KeyTable[kKeyAltGr] != 0;
    if (key == SDLK_EQUALS) return {altGr ? '}' : shift ? '+' : '=', true};
    if (key == SDLK_RIGHTPAREN) return {altGr ? ']' : ')', true};
    // Only shift matters for letters: 'c' gives 99, or 65 + 2 = 67 with shift.
    if (key >= SDLK_a && key <= SDLK_z) return {int(shift ? 'A' + (key - SDLK_a) : key), true};
    // Function keys count as typed, so lastTypedChar may exceed a byte: F5 gives 260 + 4 = 264.
    if (key >= SDLK_F1 && key <= SDLK_F12) return {kKeyF1 + int(key - SDLK_F1), true};
    if (key >= SDLK_0 && key <= SDLK_9) {
        int digit = int(key - SDLK_0);
        // AltGr is tested before shift and wins when both are held.
        if (altGr) return {kAltGrDigits[digit], true};
        if (shift) return {kShiftDigits[digit], true};
        return {int('0' + digit), true};
    }
    return {kNoCode, false};
}

void setKey(int code, int32_t value)
{
    if (code >= 0 && code < kKeyTableSize) KeyTable[code] = value;  // negative codes have no entry
}

// Turns an axis position into two key entries. Values from -12000 to 12000, both ends included,
// release both; 12001 presses `positive`.
void axisPair(int value, int positive, int negative)
{
    if (value > kJoystickAxisThreshold) {
        KeyTable[positive] = 1;
    } else if (value < -kJoystickAxisThreshold) {
        KeyTable[negative] = 1;
    } else {
        KeyTable[positive] = 0;
        KeyTable[negative] = 0;
    }
}

void joystickAxis(int axis, int value)
{
    switch (axis) {
    case 0: axisPair(value, kKeyRight, kKeyLeft); break;
    case 1: axisPair(value, kKeyDown, kKeyUp); break;
    case 3: axisPair(value, kKeyPadAxis3Above, kKeyPadAxis3Below); break;
    case 4: axisPair(value, kKeyPadAxis4Above, kKeyPadAxis4Below); break;
    default: break;
    }
}

// One button drives several entries at once, so that code reading keys, joystick slots or the
// mouse button sees the same press. `s` is 1 on press and 0 on release; buttons 6, 7 and those
// above 9 do nothing.
void joystickButton(int button, int32_t s)
{
    switch (button) {
    case 0:
        KeyTable[kKeyLeftShift] = s;
        joystickButtons[0] = s;
        mouseButtons[0] = s;
        confirmPress = s;
        break;
    case 1:
        KeyTable[kKeyRightShift] = s;
        joystickButtons[1] = s;
        break;
    case 2:
        // While this entry is set, keyCode also picks the AltGr characters for keys pressed on the
        // keyboard.
        KeyTable[kKeyAltGr] = s;
        KeyTable[kKeyReturn] = s;
        joystickButtons[4] = s;
        break;
    case 3:
        KeyTable[kKeySpace] = s;
        joystickButtons[5] = s;
        break;
    case 4:
        KeyTable[kKeyLeftCtrl] = s;
        joystickButtons[7] = s;
        break;
    case 5:
        KeyTable[kKeyRightCtrl] = s;
        joystickButtons[8] = s;
        break;
    // Sets the table entry only; unlike Escape on the keyboard, it leaves quitRequested alone.
    case 8: KeyTable[kKeyEscape] = s; break;
    case 9: KeyTable[kKeyTab] = s; break;
    default: break;
    }
}

}  // namespace

bool pumpSdlEvents()
{
    // Recorded on every pump, so that closeRequestPending knows which thread may look at the
    // queue.
    pumpThread.store(std::this_thread::get_id());
    // Counted afresh on every pump, so a joystick plugged in later is opened too.
    int n = SDL_NumJoysticks();
    SDL_JoystickEventState(SDL_ENABLE);
    for (int i = 0; i < n && i < kMaxJoysticks; i++)
        if (!joysticks[i]) joysticks[i] = SDL_JoystickOpen(i);  // a failure is tried again next pump

    // The "any shift" entry was written at the end of the previous pump, so a shift pressed now
    // changes characters from the next pump on. Shift and caps lock cancel out: with both on,
    // letters are lower case.
    bool shift = (KeyTable[kKeyAnyShift] != 0) != capsLock;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            // Two flags with different readers: quitRequested ends the main loop, while
            // closePending lets a long routine stop early and stays set until resetKeyInput.
            quitRequested = 1;
            closePending.store(true);
            break;
        case SDL_KEYDOWN: {
            KeyCode k = keyCode(event.key.keysym.sym, shift);
            if (k.code == kNoCode) break;
            setKey(k.code, 1);
            if (k.typed) {
                // SDL repeats the key-down event while a key is held, and each repeat reports the
                // character again.
                charTyped = true;
                lastTypedChar = k.code;
            }
            // Does not touch closePending, so Escape alone does not make closeRequestPending true.
            if (k.code == kKeyEscape) quitRequested = 1;
            break;
        }
        case SDL_KEYUP: {
            // Handled before keyCode, which has no code for this key; its press is therefore
            // dropped above. `shift` is already worked out, so the new state counts from the next
            // pump.
            if (event.key.keysym.sym == SDLK_CAPSLOCK) {
                capsLock = !capsLock;
                break;
            }
            KeyCode k = keyCode(event.key.keysym.sym, shift);
            if (k.code != kNoCode) setKey(k.code, 0);
            break;
        }
        case SDL_JOYAXISMOTION: joystickAxis(event.jaxis.axis, event.jaxis.value); break;
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP: joystickButton(event.jbutton.button, event.jbutton.state == SDL_PRESSED ? 1 : 0); break;
        default: break;
        }
    }
    // Rebuilt after the queue is empty, so that the entries set by joystick buttons count as well
    // as the keyboard's. The next pump takes its shift from here.
    KeyTable[kKeyAnyShift] = KeyTable[kKeyLeftShift] || KeyTable[kKeyRightShift] ? 1 : 0;
    KeyTable[kKeyAnyCtrl] = KeyTable[kKeyLeftCtrl] || KeyTable[kKeyRightCtrl] ? 1 : 0;
    KeyTable[kKeyAnyAlt] = KeyTable[kKeyLeftAlt] || KeyTable[kKeyAltGr] ? 1 : 0;
    return true;
}

bool closeRequestPending()
{
    if (closePending.load()) return true;
    // Other threads get false here until the flag is set, and so does the owner while SDL's event
    // subsystem is not running.
    if (std::this_thread::get_id() != pumpThread.load() || SDL_WasInit(SDL_INIT_EVENTS) == 0) return false;
    const uint64_t now = SDL_GetTicks64();
    // Keeps frequent calls from a tight loop cheap: after a look at 1000 ms, a call at 1049
    // returns false and one at 1050 looks again.
    if (now - lastClosePoll < uint64_t(kClosePollMs)) return false;
    lastClosePoll = now;
    SDL_PumpEvents();  // also turns a termination signal SDL caught into its quit event
    // SDL_HasEvent leaves the event queued, so the next pump still sets quitRequested from it.
    if (SDL_HasEvent(SDL_QUIT)) closePending.store(true);
    return closePending.load();
}

// Leaves quitRequested alone; only the routines that ask closeRequestPending notice.
void requestClose() { closePending.store(true); }

void markEventThread() { pumpThread.store(std::this_thread::get_id()); }

void closePumpJoysticks()
{
    for (SDL_Joystick*& joystick : joysticks) {
        if (joystick) SDL_JoystickClose(joystick);
        // Cleared so that a second call closes nothing twice and a later pump can open the device
        // again.
        joystick = nullptr;
    }
}

// Leaves the open joysticks, the recorded event thread and the frame timer as they are.
void resetKeyInput()
{
    std::memset(KeyTable, 0, sizeof KeyTable);
    quitRequested = 0;
    closePending.store(false);
    lastTypedChar = 0;
    charTyped = false;
    capsLock = false;
    mouseX = mouseY = 0;
    std::memset(mouseButtons, 0, sizeof mouseButtons);
    confirmPress = 0;
    std::memset(joystickButtons, 0, sizeof joystickButtons);
    std::memset(previousArrows, 0, sizeof previousArrows);
    std::memset(gamepadMouseDelta, 0, sizeof gamepadMouseDelta);
    std::memset(gamepadMouseState, 0, sizeof gamepadMouseState);
}

// Has to run before the elapsed times mean anything, since the mark starts at 0 and the frequency
// at 1.
void restartFrameTimer()
{
    timerFrequency = platformCounterFrequency();
    frameMark = platformCounter();
}

float getElapsedFrames()
{
    int64_t now = platformCounter();
    // With nanosecond ticks, a gap of 16666667 becomes 16666667000, then about 16.667 ms and so
    // about 1 frame. The integer product fits for gaps of up to about 106 days.
    float milliseconds = float((now - frameMark) * 1000);  // the product as an integer, then a float
    frameMark = now;
    return milliseconds / float(timerFrequency) / 16.66667f;
}

// Since the mark stays put, repeated calls within a frame return growing times from the same
// start.
float frameMarkElapsedMs()
{
    int64_t now = platformCounter();
    return float(double(now - frameMark) * 1000.0 / double(timerFrequency));
}
