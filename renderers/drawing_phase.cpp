// The frame's drawing phase, daylight until a renderer sets it.
#include "renderers/drawing_phase.h"

int32_t drawingPhase = kPhaseDaylight;
