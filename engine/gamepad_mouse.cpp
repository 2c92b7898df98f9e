// The gamepad mouse step over the key table and the frame time.
#include "engine/gamepad_mouse.h"

#include <algorithm>

#include "platform/key_input.h"
#include "scene/engine_globals.h"

// Turns held pad axis keys into a velocity kept between calls, which grows by the frame time, is
// limited to 10 either way and becomes the mouse delta.
bool gamepadMouseStep()
{
    float t = timeDT;
    float& vx = gamepadMouseState[0];
    float& vy = gamepadMouseState[1];
    float& accumulator = gamepadMouseState[2];
    accumulator += t;
    // Damps once per whole unit of time: 2.5 damps twice and carries 0.5.
    while (accumulator > 1.0f) {
        accumulator -= 1.0f;
        vx *= 0.94f;
        vy *= 0.94f;
    }
    if (KeyTable[kKeyPadAxis3Below]) vx += t;
    if (KeyTable[kKeyPadAxis3Above]) vx -= t;
    if (KeyTable[kKeyPadAxis4Below]) vy += t;
    if (KeyTable[kKeyPadAxis4Above]) vy -= t;
    vx = std::clamp(vx, -10.0f, 10.0f);
    vy = std::clamp(vy, -10.0f, 10.0f);
    gamepadMouseDelta[0] = vx;
    gamepadMouseDelta[1] = vy;
    return true;
}
