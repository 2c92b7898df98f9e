#include "renderers/drawing_phase.h"

int32_t drawingPhase = kPhaseDaylight;
