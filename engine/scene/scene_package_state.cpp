// The scene's package state and the process-wide values of a package load.
#include "engine/scene/scene_package_state.h"

#include <cstdlib>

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
    // Computed in single precision and truncated, as the copies expect.
    for (int j = 0; j < 256; j++) {
        float x = float(j) / 255.0f;
        float fj = float(j);
        toneCurveTables[0][j] = int32_t(x * x * x * x * 255.0f);
        toneCurveTables[1][j] = int32_t(fj * fj * fj / 65536.0f);
        toneCurveTables[2][j] = int32_t(fj * fj / 256.0f);
    }
}
