// What the frame is drawing right now, for the script's isWhileDrawing*
// routines: written by the frame renderer and the light passes, read by the
// scripts their hooks run.
#pragma once

#include <cstdint>

#include "base/marker_values.h"

constexpr int32_t kPhaseDaylight = kNotSet;  // the initial value
constexpr int32_t kPhaseAmbient = 0;
constexpr int32_t kPhaseLight = 1;
constexpr int32_t kPhaseSecondaryLight = 2;         // a light of a secondary scene
constexpr int32_t kPhaseSecondaryDynamicLight = 3;  // a dynamic light of a secondary scene
constexpr int32_t kPhaseDynamicLight = -1;
constexpr int32_t kPhaseSpot = -2;
constexpr int32_t kPhaseSpotMap = -3;

extern int32_t drawingPhase;
