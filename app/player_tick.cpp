// The player tick: the VR controllers' buttons and sticks into the key table
// around the 10 ms engine frame gate.
#include <algorithm>
#include <cstring>

#include "app/player_app.h"
#include "engine/engine_main.h"
#include "platform/key_input.h"

float vrRightStick[2];
float vrLeftStick[2];

namespace {

// Last seen values of VR A, B, X, Y (VrButtons 2, 3, 6, 7).
uint8_t rememberedButtons[4];

}  // namespace

void resetVrInputState()
{
    std::memset(VrButtons, 0, sizeof VrButtons);
    std::memset(vrRightStick, 0, sizeof vrRightStick);
    std::memset(vrLeftStick, 0, sizeof vrLeftStick);
    std::memset(rememberedButtons, 0, sizeof rememberedButtons);
}

int playerTick()
{
    previousArrows[0] = KeyTable[kKeyUp];
    previousArrows[1] = KeyTable[kKeyLeft];
    previousArrows[2] = KeyTable[kKeyRight];
    previousArrows[3] = KeyTable[kKeyDown];

    // Buttons on change, before the gate: they reach this VR frame's engine frame.
    const uint8_t now[4] = {VrButtons[2], VrButtons[3], VrButtons[6], VrButtons[7]};
    if (now[0] != rememberedButtons[0]) KeyTable[kKeyLeftShift] = now[0] ? 1 : 0;
    if (now[1] != rememberedButtons[1]) KeyTable[kKeyRightShift] = now[1] ? 1 : 0;
    if (now[2] != rememberedButtons[2]) {
        KeyTable[kKeyAltGr] = now[2] ? 1 : 0;
        KeyTable[kKeyReturn] = now[2] ? 1 : 0;
    }
    if (now[3] != rememberedButtons[3]) KeyTable[kKeySpace] = now[3] ? 1 : 0;
    std::memcpy(rememberedButtons, now, sizeof rememberedButtons);

    if (frameMarkElapsedMs() >= kEngineFrameGateMs) {
        if (playerEngine.frame() != 0) quitRequested = 1;
        playerEngine.flushTextureUploads();
    }

    // Sticks, triggers and grips after the gate: they reach the next engine frame.
    float rx = vrRightStick[0], ry = vrRightStick[1];
    if (rx < -kVrStickThreshold) mouseX += kVrMouseStep;  // the right stick's x is inverted
    else if (rx > kVrStickThreshold) mouseX -= kVrMouseStep;
    if (ry < -kVrStickThreshold) mouseY += kVrMouseStep;
    else if (ry > kVrStickThreshold) mouseY -= kVrMouseStep;
    mouseX = std::clamp(mouseX, 0, requestedScreenSize.width);
    mouseY = std::clamp(mouseY, 0, requestedScreenSize.height);

    float lx = vrLeftStick[0], ly = vrLeftStick[1];
    if (lx < -kVrStickThreshold) {
        KeyTable[kKeyLeft] = 1;
    } else if (lx > kVrStickThreshold) {
        KeyTable[kKeyRight] = 1;
    } else {
        KeyTable[kKeyLeft] = 0;
        KeyTable[kKeyRight] = 0;
    }
    if (ly < -kVrStickThreshold) {
        KeyTable[kKeyDown] = 1;
    } else if (ly > kVrStickThreshold) {
        KeyTable[kKeyUp] = 1;
    } else {
        KeyTable[kKeyDown] = 0;
        KeyTable[kKeyUp] = 0;
    }

    KeyTable[kKeyLeftCtrl] = VrButtons[4];
    KeyTable[kKeyRightCtrl] = VrButtons[5];
    KeyTable[kKeyTab] = VrButtons[0] || VrButtons[1] ? 1 : 0;
    return 0;
}
