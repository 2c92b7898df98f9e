// The visible-light list from scripts: the frame driver's list of the
// current scene's lights in view, nearest to the camera first.
#include "natives/native_bodies.h"
#include "renderers/frame_render_driver.h"
#include "scene/scene_context.h"

namespace {

int32_t visibleLightsCalculate(ScriptVariable*)
{
    if (!currentScene) return 0;
    calculateVisibleLights(currentScene);
    return currentScene->visibleLights.count;
}

int32_t visibleLightsGetNb(ScriptVariable*) { return currentScene ? currentScene->visibleLights.count : 0; }

// The light number of entry n; -1 for an entry outside the list.
int32_t visibleLightsGetIndex(ScriptVariable* p)
{
    const int32_t n = p[0].intValue;
    if (!currentScene || n < 0 || n >= currentScene->visibleLights.count || n >= kSceneLights) return -1;
    return currentScene->visibleLights.lightNumbers[n];
}

int32_t visibleLightsReset(ScriptVariable*)
{
    if (currentScene) currentScene->visibleLights.count = 0;
    return 0;
}

const NativeBody kVisibleLightsBodies[] = {
    {"int visibleLightsCalculate()", visibleLightsCalculate, nullptr, nullptr},
    {"int visibleLightsGetNb()", visibleLightsGetNb, nullptr, nullptr},
    {"int visibleLightsGetIndex(int n)", visibleLightsGetIndex, nullptr, nullptr},
    {"int visibleLightsReset()", visibleLightsReset, nullptr, nullptr},
};

}  // namespace

const NativeFamily visibleLightsNativeFamily = {"natives/visible_lights.cpp", kVisibleLightsBodies,
                                                (int)(sizeof(kVisibleLightsBodies) / sizeof(kVisibleLightsBodies[0]))};
