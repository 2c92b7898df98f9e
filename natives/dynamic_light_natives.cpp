// Natives of the lights scripts place each frame: a point light, a spot
// light or a spot map drawn over the finished image in the current scene or
// in a loaded secondary scene, the shadows of one light for the scripts'
// own lighting, and the fall-off of the soft light effects.
// Every light is written into the device record after the defined lights
// (the count is not raised); at the table's end nothing is drawn. Non-finite
// positions, colours, directions or ranges, a spot texture that names no
// loaded texture and a number that names no loaded secondary scene are
// refused: 0, nothing drawn.
#include <cmath>

#include "engine/secondary_scenes.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/secondary_scene_entry.h"
#include "render/device/render_device.h"
#include "renderers/builtin_effect_constants.h"
#include "renderers/dynamic_light_dispatch.h"
#include "renderers/dynamic_light_passes.h"
#include "renderers/render_settings.h"
#include "renderers/scene_object_passes.h"
#include "renderers/script_shadows.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"

namespace {

constexpr float kDefaultRange = 12.0f;

using objectnatives::readVector;

// A texture a spot map may project: a loaded scene texture, or one of the
// device's 24 secondary surfaces (-1 to -24).
bool projectable(const RenderDevice* d, int32_t nt)
{
    if (nt <= -1 && nt >= -24) return true;
    return nt >= 0 && d && d->sceneManager && isTextureLoaded(d, nt);
}

// The argument layouts: the index of each value among the cells, -1 where
// the record has none.
struct Layout {
    int scene, position, colour, att, range, dir, texture, shadows;
};

int32_t drawIn(SceneContext* scene, const Layout& at, ScriptVariable* p, int32_t kind, bool reset)
{
    ScriptLight l{};
    l.kind = kind;
    l.range = at.range >= 0 ? p[at.range].floatValue : kDefaultRange;
    l.attenuation = p[at.att].floatValue;
    l.shadows = p[at.shadows].intValue;
    l.direction = {0.0f, -1.0f, 0.0f};
    if (!readVector(p, at.position, &l.position) || !readVector(p, at.colour, &l.colour)) return 0;
    if (at.dir >= 0 && !readVector(p, at.dir, &l.direction)) return 0;
    if (!scene || !scene->device) return 0;
    if (kind == kSpotMapPass) {
        l.texture = p[at.texture].intValue;
        if (!projectable(scene->device, l.texture)) return 0;
        if (!std::isfinite(l.range) || l.range == 0.0f) return 0;
        setSpotMapEffectsRadius(scene, l.range);
    }
    return drawScriptLight(scene, l, reset);
}

int32_t drawInCurrent(ScriptVariable* p, const Layout& at, int32_t kind)
{
    return drawIn(currentScene, at, p, kind, true);
}

// The same in secondary scene p[0]: its textures, lightmap pages and atlas
// on the device for the call, the caller's afterwards.
int32_t drawInSecondary(ScriptVariable* p, const Layout& at, int32_t kind)
{
    SecondaryScene* s = secondarySceneAt(p[at.scene].intValue);
    if (!s || !s->scene) return 0;
    SceneContext* ctx = s->scene;
    RenderDevice* device = ctx->device ? ctx->device : secondarySceneDevice();
    if (!device) return 0;
    TextureManager* callerTextures = device->sceneManager;
    TextureManager* callerLightmaps = device->lightmapManager;
    LightmapTileList* callerAtlas = device->lightmapAtlas.tiles;
    RenderDevice* own = ctx->device;
    ctx->device = device;
    switchDeviceToScene(device, s);
    const int32_t r = drawIn(ctx, at, p, kind, false);
    bindCallerContainers(device, callerTextures, callerLightmaps, callerAtlas);
    ctx->device = own;
    return r;
}

constexpr Layout kLight = {-1, 0, 1, 2, -1, -1, -1, 3};
constexpr Layout kLightRange = {-1, 0, 1, 2, 3, -1, -1, 4};
constexpr Layout kSpot = {-1, 0, 1, 2, -1, 3, -1, 4};
constexpr Layout kSpotRange = {-1, 0, 1, 2, 3, 4, -1, 5};
constexpr Layout kSpotMap = {-1, 0, 1, 2, -1, 3, 4, 5};
constexpr Layout kSpotMapRange = {-1, 0, 1, 2, 3, 4, 5, 6};
// The secondary-scene records give the direction before the attenuation.
constexpr Layout kSecLight = {0, 1, 2, 3, -1, -1, -1, 4};
constexpr Layout kSecLightRange = {0, 1, 2, 3, 4, -1, -1, 5};
constexpr Layout kSecSpot = {0, 1, 2, 4, -1, 3, -1, 5};
constexpr Layout kSecSpotRange = {0, 1, 2, 4, 5, 3, -1, 6};
constexpr Layout kSecSpotMap = {0, 1, 2, 4, -1, 3, 5, 6};
constexpr Layout kSecSpotMapRange = {0, 1, 2, 4, 5, 3, 6, 7};

int32_t drawLight(ScriptVariable* p) { return drawInCurrent(p, kLight, kPointLightPass); }
int32_t drawLightWithRange(ScriptVariable* p) { return drawInCurrent(p, kLightRange, kPointLightPass); }
int32_t drawSpotLight(ScriptVariable* p) { return drawInCurrent(p, kSpot, kSpotLightPass); }
int32_t drawSpotLightWithRange(ScriptVariable* p) { return drawInCurrent(p, kSpotRange, kSpotLightPass); }
int32_t drawSpotMap(ScriptVariable* p) { return drawInCurrent(p, kSpotMap, kSpotMapPass); }
int32_t drawSpotMapWithRange(ScriptVariable* p) { return drawInCurrent(p, kSpotMapRange, kSpotMapPass); }
int32_t secondarySceneDrawLight(ScriptVariable* p) { return drawInSecondary(p, kSecLight, kPointLightPass); }
int32_t secondarySceneDrawLightRange(ScriptVariable* p) { return drawInSecondary(p, kSecLightRange, kPointLightPass); }
int32_t secondarySceneDrawSpotLight(ScriptVariable* p) { return drawInSecondary(p, kSecSpot, kSpotLightPass); }
int32_t secondarySceneDrawSpotLightRange(ScriptVariable* p)
{
    return drawInSecondary(p, kSecSpotRange, kSpotLightPass);
}
int32_t secondarySceneDrawSpotMap(ScriptVariable* p) { return drawInSecondary(p, kSecSpotMap, kSpotMapPass); }
int32_t secondarySceneDrawSpotMapRange(ScriptVariable* p) { return drawInSecondary(p, kSecSpotMapRange, kSpotMapPass); }

int32_t setFallOffDynamicLight(ScriptVariable* p)
{
    setDynamicLightsFallOff(currentScene, p[0].floatValue);
    return 0;
}

// The scene camera's view and projection on the device again, before a
// script's shadows.
RenderDevice* cameraDevice(SceneContext* scene)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d) return nullptr;
    setViewMatrix(d, &scene->sceneView);
    setProjectionFromScene(d);
    return d;
}

bool finite3(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// 1 when a shadow was cast, 0 when none (or refused), -1 for a point light
// out of view.
int32_t drawRenderShadows(ScriptVariable* p)
{
    Vector3 position, colour;
    if (!readVector(p, 0, &position) || !readVector(p, 1, &colour) || !finite3(position) || !finite3(colour)) return 0;
    SceneContext* scene = currentScene;
    RenderDevice* d = cameraDevice(scene);
    if (!d) return 0;
    const bool stencil = p[4].intValue != 0;
    const int32_t details = p[5].intValue;
    if (p[6].intValue != 0) return drawRenderShadowsDirectional(scene, position, colour, stencil, details);
    const float att = p[2].floatValue, range = p[3].floatValue;
    if (!std::isfinite(att) || !std::isfinite(range)) return 0;
    if (!renderShadowsLightInView(scene, position, range)) return -1;
    const int32_t slot = d->lightCount;
    if (slot < 0 || slot >= kDeviceLightCount) return 0;
    setPointLight(d, slot, position, colour.x, colour.y, colour.z, att, range);
    return drawRenderShadowsForLight(scene, slot, stencil, details);
}

// A negative light: the daylight, with the daylight maps' depth vector.
int32_t drawRenderShadowsBuiltIn(ScriptVariable* p)
{
    SceneContext* scene = currentScene;
    RenderDevice* d = cameraDevice(scene);
    const int32_t light = p[0].intValue;
    if (!d || light >= kDeviceLightCount) return 0;
    const bool stencil = p[1].intValue != 0;
    const int32_t details = p[2].intValue;
    if (light < 0) {
        const float savedY = shadowDepthMulti.y;
        shadowDepthMulti.y *= 2048.0f;
        const float x = 0.015f / daylightDistance;
        scene->exteriorMulti = {x, shadowDepthMulti.y, x / 256.0f};
        shadowDepthMulti = scene->exteriorMulti;
        bindBuiltInEffectConstants(scene);
        const Vector4 c = scene->dayLightColor;
        const int32_t r = drawRenderShadowsDirectional(scene, scene->dayLightVector, {c.x, c.y, c.z}, stencil, details);
        shadowDepthMulti.y = savedY;
        return r;
    }
    const LightRecord& l = d->lights[light];
    if (!renderShadowsLightInView(scene, l.position, l.range)) return 0;
    updateShadowDepthParams(scene, light);
    return drawRenderShadowsForLight(scene, light, stencil, details);
}

const NativeBody kDynamicLightBodies[] = {
    {"int drawLight(vector position,vector color,float att,int shadows)", drawLight, nullptr, nullptr},
    {"int drawLightWithRange(vector position,vector color,float att,float range,int shadows)", drawLightWithRange,
     nullptr, nullptr},
    {"int drawSpotLight(vector pos,vector color,float att,vector dir,int shd)", drawSpotLight, nullptr, nullptr},
    {"int drawSpotLightWithRange(vector pos,vector color,float att,float range,vector dir,int shd)",
     drawSpotLightWithRange, nullptr, nullptr},
    {"int drawSpotMap(vector pos,vector color,float att,vector dir,int nt,int shd)", drawSpotMap, nullptr, nullptr},
    {"int drawSpotMapWithRange(vector pos,vector color,float att,float range,vector dir,int nt,int shd)",
     drawSpotMapWithRange, nullptr, nullptr},
    {"int secondarySceneDrawLight(int scn,vector position,vector color,float att,int shadows)", secondarySceneDrawLight,
     nullptr, nullptr},
    {"int secondarySceneDrawLightRange(int scn,vector position,vector color,float att,float range,int shadows)",
     secondarySceneDrawLightRange, nullptr, nullptr},
    {"int secondarySceneDrawSpotLight(int scn,vector position,vector color,vector dir,float att,int shadows)",
     secondarySceneDrawSpotLight, nullptr, nullptr},
    {"int secondarySceneDrawSpotLightRange(int scn,vector position,vector color,vector dir,float att,float "
     "range,int shadows)",
     secondarySceneDrawSpotLightRange, nullptr, nullptr},
    {"int secondarySceneDrawSpotMap(int scn,vector position,vector color,vector dir,float att,int nt,int shadows)",
     secondarySceneDrawSpotMap, nullptr, nullptr},
    {"int secondarySceneDrawSpotMapRange(int scn,vector position,vector color,vector dir,float att,float range,int "
     "nt,int shadows)",
     secondarySceneDrawSpotMapRange, nullptr, nullptr},
    {"int setFallOffDynamicLight(float fall)", setFallOffDynamicLight, nullptr, nullptr},
    {"int drawRenderShadows(vector p,vector color,float att,float range,int stencil,int details,int directionnal)",
     drawRenderShadows, nullptr, nullptr},
    {"int drawRenderShadowsBuiltIn(int light,int stencil,int details)", drawRenderShadowsBuiltIn, nullptr, nullptr},
};

}  // namespace

const NativeFamily dynamicLightNativeFamily = {"natives/dynamic_light_natives.cpp", kDynamicLightBodies,
                                               (int)(sizeof(kDynamicLightBodies) / sizeof(kDynamicLightBodies[0]))};
