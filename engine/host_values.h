// Values the player host publishes for the engine and the script routines:
// the headset's eye-image size, the desktop scale, the window's native
// handle and whether a controller has been tracked.
#pragma once

#include <cstdint>

extern int32_t vrRenderWidth;   // read by "int renderVRGetWidth()"
extern int32_t vrRenderHeight;  // read by "int renderVRGetHeight()"
// max(w, h) / 1920 of the last playerInit(w, h), read by "float getDesktopScale()".
extern float desktopScale;
// The companion window's native handle (an X11 window on this platform), 0 before it exists.
extern uintptr_t nativeWindowHandle;
// Moves the system pointer to (x, y) of the companion window; the host sets it
// while that window exists, null otherwise ("int fixMouse(int x,int y)").
using HostPointerWarp = void (*)(int x, int y);
extern HostPointerWarp hostWarpPointer;
// Set once a hand pose has been valid; never cleared ("int toggleDrawVRHands(int draw)").
extern bool vrHandsTracked;
// VR buttons, one byte per digital action, 1 while pressed: 0 Lgrip,
// 1 Rgrip, 2 A, 3 B, 4 Ltrig, 5 Rtrig, 6 X, 7 Y, 8 Lpad, 9 Rpad. The host
// writes them every VR frame; "int getVRHandsInfos(int hand,int finger)" reads them.
constexpr int kVrButtonCount = 10;
extern uint8_t VrButtons[kVrButtonCount];
