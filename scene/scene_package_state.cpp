// The scene's package state and the process-wide values of a package load.
#include "scene/scene_package_state.h"

#include <cstdlib>
#include <cstring>

#include "render/device/texture_preparation.h"

Vector3 shadowDepthMulti = {0.00125f, 10.0f, 0.00025f};
float shadowMapScaleSetting = 10.0f;
int32_t shadowMapIntegerSetting = 0;
int32_t toneCurveTables[3][256];

void releaseScenePreview(ScenePackageState* state)
{
    if (!state) return;
    std::free(state->preview);
    state->preview = nullptr;
    state->previewLength = 0;
}

void fillToneCurveTables()
{
    // The one tone-curve table of the texture code holds these rows (0 to 2);
    // the package state keeps a copy of them.
    fillToneCurveTable();
    std::memcpy(toneCurveTables, toneCurveTable, sizeof toneCurveTables);
}
