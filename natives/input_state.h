// Input state the script's input natives own: the game-pad answer, the
// relative-mouse switch, the dialog input gate, the virtual pad and keyboard
// switches. Main thread only.
#pragma once

#include <cstdint>

// "int hasGamePad()": 1 until the first scene start, then 0.
extern int32_t gamePadFlag;
// Relative-mouse mode: set by "int mouseCenter()", cleared by scene start.
extern uint8_t mouseCentred;
// Non-zero while a dialog takes the input: the mouse button natives answer 0.
extern int32_t dialogCapturesInput;
extern int32_t virtualPadDrawn;

// The virtual keyboard's switches; only its two natives touch them.
struct VirtualKeyboardState {
    uint8_t enabled = 0;
    float position = 0.0f;
    float step = 0.0f;
    uint8_t open = 0;
    uint8_t opening = 0;
};
extern VirtualKeyboardState virtualKeyboardState;

// Scene start: hasGamePad answers 0, relative mode ends, the pad mouse delta is 0.
void resetInputSceneState();

// The light count "int getNumberLights()" reports: -1 before the first scene start.
extern int32_t sceneLightCount;
// The running program's log switch ("int logScript(int toggle)"); nothing reads it.
extern int32_t scriptLogSwitch;
// Scene start: the light count is copied from the device.
void resetPlatformSceneState();
