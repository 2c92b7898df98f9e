// The engine's general parameters that scripts set by number (setParam and
// the script constants DRAWENV 1, CAMERA 2, SHOWINFOS 3, SHOWGRID 4,
// EXECUTESCRIPT 5, SINGLE 6, LIGHTS 7, OBJINFOS 8). Parameters 1, 2, 4, 5 and
// 6 are the engine's own switches (drawEnvironmentSwitch, cameraKeysSwitch,
// editorGridSwitch, executeScriptSwitch, singleRunSwitch); 3, 7 and 8 are kept
// here (the scene render reads 7 and 8; nothing reads SHOWINFOS).
#pragma once

#include <cstdint>

constexpr int kEngineParameterFirst = 1;
constexpr int kEngineParameterLast = 8;
constexpr bool isEngineParameterNumber(int n) { return n >= kEngineParameterFirst && n <= kEngineParameterLast; }

// Parameter n := state; false, with nothing changed, for n outside 1..8.
bool setEngineParameter(int n, int32_t state);
// The value of parameter n; 0 for n outside 1..8.
int32_t engineParameter(int n);
