// The installed plant routines the scene records call (none until the
// plants' owner installs them).
#include "scene/plant_hooks.h"

namespace {
ScenePlantRoutines installed{};
}  // namespace

void setScenePlantRoutines(const ScenePlantRoutines* routines)
{
    installed = routines ? *routines : ScenePlantRoutines{};
}

const ScenePlantRoutines& scenePlantRoutines() { return installed; }
