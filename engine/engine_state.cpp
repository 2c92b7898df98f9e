// The process-wide values shared by the engine's entry points and the host.
#include "engine/engine_main.h"

ScreenSize requestedScreenSize = {1920, 1080};
ScreenSize screenSize = {0, 0};
char packagePath[kPackagePathSize];

#include "engine/host_values.h"

int32_t vrRenderWidth = 0;
int32_t vrRenderHeight = 0;
uint8_t VrButtons[kVrButtonCount];
float desktopScale = 1.0f;
uintptr_t nativeWindowHandle = 0;
HostPointerWarp hostWarpPointer = nullptr;
bool vrHandsTracked = false;
