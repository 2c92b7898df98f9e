// The key table and the input values beside it, filled from SDL's events by
// the pump that every engine frame runs, and from the VR controllers by the
// player host; the engine, the dialogs and the script's input routines read
// them. Also the frame timer from which the frame time comes. Main thread only,
// but for closeRequestPending and requestClose.
#pragma once

#include <cstdint>

constexpr int kKeyTableSize = 512;
constexpr int kJoystickButtonSlots = 10;
constexpr int kMaxJoysticks = 4;
constexpr int kJoystickAxisThreshold = 12000;  // an axis beyond it holds its direction key

// Key codes that are not characters.
constexpr int kKeyTab = 9;
constexpr int kKeyReturn = 13;
constexpr int kKeyEscape = 27;
constexpr int kKeySpace = 32;
constexpr int kKeyBackspace = 127;
constexpr int kKeyAnyShift = 128;
constexpr int kKeyLeftShift = 129;
constexpr int kKeyRightShift = 130;
constexpr int kKeyAnyCtrl = 131;
constexpr int kKeyLeftCtrl = 132;
constexpr int kKeyRightCtrl = 133;
constexpr int kKeyAnyAlt = 134;
constexpr int kKeyLeftAlt = 135;
constexpr int kKeyAltGr = 136;
constexpr int kKeyUp = 256;
constexpr int kKeyDown = 257;
constexpr int kKeyLeft = 258;
constexpr int kKeyRight = 259;
constexpr int kKeyF1 = 260;  // F1 to F12: 260 to 271
constexpr int kKeyHome = 297;
constexpr int kKeyEnd = 299;
// The gamepad mouse: joystick axes 4 and 3 beyond the threshold, above or below.
constexpr int kKeyPadAxis4Above = 508;
constexpr int kKeyPadAxis4Below = 509;
constexpr int kKeyPadAxis3Above = 510;
constexpr int kKeyPadAxis3Below = 511;

// 1 while the key is down, 0 otherwise (the VR triggers copy the runtime's byte).
extern int32_t KeyTable[kKeyTableSize];

// 1 ends the main loop after the current VR frame: the window's quit event,
// Escape, or an engine frame that returned non-zero.
extern int32_t quitRequested;
extern int32_t lastTypedChar;   // code of the last character typed (may be negative: accented letters)
extern bool charTyped;          // set when a character is typed; the text-entry readers clear it
extern bool capsLock;           // toggled on the Caps Lock key's release
extern int32_t mouseX, mouseY;  // engine-screen pixels, moved by the VR right stick
extern int32_t mouseButtons[2];
extern int32_t confirmPress;  // joystick button 0's last state; its readers set it back to 0
// Joystick buttons as the script reads them: 0 at 0, 1 at 1, 2 at 4, 3 at 5, 4 at 7, 5 at 8.
extern int32_t joystickButtons[kJoystickButtonSlots];
// Up, Left, Right, Down (256, 258, 259, 257) as they were at the start of the last player tick.
extern int32_t previousArrows[4];
extern float gamepadMouseDelta[2];
// The gamepad mouse's velocity x, y and its time accumulator.
extern float gamepadMouseState[3];

// Drains SDL's events into the table: keys with the effective shift (any
// shift of the previous pump exclusive-or caps lock), joystick axes and
// buttons, the quit event; then the "any shift", "any ctrl" and "any alt"
// entries. Opens up to four joysticks as they appear. Always true.
bool pumpSdlEvents();

// Closes the joysticks the pump opened (the host, before SDL's joystick
// subsystem goes).
void closePumpJoysticks();

// Whether the player is being closed while a long routine runs inside one
// frame (the super render build, waitMS), so that it stops early instead of
// holding the close up until it ends: the window's quit event (SDL turns
// SIGTERM and SIGINT into it) waits in SDL's queue or was pumped, or
// requestClose was called. On the thread that owns SDL's events (the one
// markEventThread names, or the last that pumped them) it looks at the
// queue, at most every kClosePollMs, without taking anything from it (the
// frame's pump still sees the quit); other threads read what that thread
// found. Any thread may ask.
constexpr int kClosePollMs = 50;
bool closeRequestPending();
// The calling thread owns SDL's events: the host's, once SDL is up, before
// the engine's start (which may run a scene's OPEN) pumps anything.
void markEventThread();
// Marks the close as pending, as the quit event does.
void requestClose();

// Sets every key entry and companion value back to its start value; a
// pending close is forgotten.
void resetKeyInput();

// ---- Frame timer ----

// Reads the counter frequency and sets the frame mark to now.
void restartFrameTimer();
// Frames of 60 Hz since the frame mark; the mark moves to now.
float getElapsedFrames();
// Milliseconds since the frame mark, the mark left alone.
float frameMarkElapsedMs();
