// The engine's general parameters by number.
#include "engine/engine_parameters.h"

#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/frame_picture.h"
#include "engine/keyframe_animation.h"

namespace {

// SHOWINFOS, LIGHTS and OBJINFOS, by number; 1 at start.
int32_t keptParameters[kEngineParameterLast + 1] = {0, 0, 0, 1, 0, 0, 0, 1, 1};

// Setter and getter both resolve numbers here, so they cannot disagree on where a parameter lives.
int32_t* parameterCell(int n)
{
    // Must precede the switch: its default case indexes the nine-element array, which n = 9 would
    // overrun.
    if (!isEngineParameterNumber(n)) return nullptr;
    switch (n) {
    case 1: return &drawEnvironmentSwitch;
    case 2: return &cameraKeysSwitch;
    case 4: return &editorGridSwitch;
    case 5: return &executeScriptSwitch;
    case 6: return &singleRunSwitch;
    default: return &keptParameters[n];
    }
}

}  // namespace

// Stores state as given, without reducing it to 0 or 1.
bool setEngineParameter(int n, int32_t state)
{
    int32_t* cell = parameterCell(n);
    if (!cell) return false;
    *cell = state;
    return true;
}

int32_t engineParameter(int n)
{
    const int32_t* cell = parameterCell(n);
    // A 0 may also be a stored value, so it doesn't prove n was out of range.
    return cell ? *cell : 0;
}
