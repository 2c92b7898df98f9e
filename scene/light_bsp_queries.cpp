// The script's lit-point questions over the scene's light trees.
#include "scene/light_bsp_queries.h"

#include "physics/light_bsp.h"
#include "scene/scene_context.h"

// Answers whether a point is lit by passing it to isPointLit with the scene's stored light trees.
int getBSPDayLight(const SceneContext* scene, Vector3 position)
{
    if (!scene || !scene->dayLightBsp) return 0;
    return isPointLit(scene->dayLightBsp, position);
}

int getBSPLight(const SceneContext* scene, int nl, Vector3 position)
{
    // The number is checked before it indexes lightBsps; -1 means no such light, 0 unlit.
    if (!scene || !isSceneLightNumber(nl) || nl >= scene->lightCount) return -1;
    const LightBsp* bsp = scene->lightBsps[nl];
    if (!bsp) return 0;
    return isPointLit(bsp, position);
}
