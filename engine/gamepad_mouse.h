// The gamepad mouse: the pad's second stick (key entries 508 to 511) moves a
// damped virtual mouse, stepped by the script's "int mouseCenter()".
#pragma once

// One step by TIME_DT: damping by 0.94 per elapsed frame, the stick's push,
// both velocities clamped to -10 .. 10 and copied to gamepadMouseDelta.
bool gamepadMouseStep();
