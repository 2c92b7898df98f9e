// The constants every effect of a light or shadow pass shares, pushed once
// before the pass draws: the projector matrices of the light's shadow maps
// ("REF", "REF1" to "REF4"), "LIGHTPOS", "MULTI", "FALLOFF", the
// view-projection, the reflection matrix and the light's own constants.
// They go into the built-in light effects of the scene's render mode, the
// scene's 64 shader contexts (those marked used) and the ZBuffer and
// ZBufferMapping effects of its objects and materials. The routines without
// "Scene" in their name repeat the work on every secondary scene registered
// in the scene, unless the scene itself holds a secondary scene. Also the
// two sphere tests the shadow-map passes skip casters with.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "scene/light_pass_state.h"

struct MeshObject;
struct SceneContext;
struct SceneListNode;

// How the routines reach the scene of a secondary-scene list node;
// installed by the engine, which owns the secondary-scene records. Null: no
// secondary scene is reached.
extern SceneContext* (*lightPassSceneOf)(const SceneListNode* node);

// Calls f on every secondary scene registered in the scene, in list order,
// unless the scene holds a secondary scene itself (its secondaryContext).
template <typename F>
void forRegisteredSecondaryScenes(SceneContext* scene, F f);

// 1 / x; a zero x divides by 1e-6.
float safeInverse(float x);
// "Range" of a light of range r: (r, r x 8.4 / 12, 1 / (r - r x 8.4 / 12)),
// the last divided by 1e-6 for r = 0.
Vector3 lightRangeConstant(float r);

// The value of shaderContextPassLight after a reset.
constexpr int32_t kPassLightCacheReset = -1234567;

// Marks the shader contexts in use and binds the frame constants.
void resetLightPassState(SceneContext* scene);
void resetSceneLightPassState(SceneContext* scene);
// Device light `light` (kDayLight the daylight) on the used shader contexts.
void setLightPassShaderConstants(SceneContext* scene, int32_t light);
void setSceneLightPassShaderConstants(SceneContext* scene, int32_t light);
// "FALLOFF" on the used shader contexts.
void setShadersFallOff(SceneContext* scene, Vector3 falloff);
// The shadow-map size constant named by shadowMapSizeVarName: (size,
// 1 / size, 0) with the single-map size for kind < 0, else the four-map one.
void setShadowSizeConstant(SceneContext* scene, int32_t kind);
void setSceneShadowSizeConstant(SceneContext* scene, int32_t kind);
// name = view x projection, "LIGHTPOS", "MULTI" on the used shader contexts.
void setShaderSlotsProjector(SceneContext* scene, const char* name, Vector3 lightPosition);
void setSceneShaderSlotsProjector(SceneContext* scene, const char* name, Vector3 lightPosition);
// The objects' and materials' ZBuffer and ZBufferMapping effects; mapType
// < 0 or 666 names "REF", 0 to 3 "REF1" to "REF4", other values no REF.
void setContextShadowConstants(SceneContext* scene, int32_t mapType, Vector3 lightPosition);
void setSceneContextShadowConstants(SceneContext* scene, int32_t mapType, Vector3 lightPosition);
// The objects setSceneContextShadowConstants binds (materials, world and
// added objects with a depth effect, in its order), and the same binding
// over such a list: for passes that bind several maps while the tables and
// the objects' effects stay as they are.
void listDepthContexts(const SceneContext* scene, std::vector<const MeshObject*>* out);
void setListedContextShadowConstants(SceneContext* scene, const std::vector<const MeshObject*>& objects,
                                     int32_t mapType, Vector3 lightPosition);
// The projector constants of the built-in four-map, single-map, spot and
// spot-map effects; each copies the bound matrix into the light pass
// record's refMatrices and pushes the same name to the shader contexts.
void setPointMapProjectorConstants(SceneContext* scene, int32_t mapIndex, Vector3 lightPosition);
void setOneMapProjectorConstants(SceneContext* scene, Vector3 lightPosition);
void setSpotProjectorConstants(SceneContext* scene, Vector3 lightPosition);
void setSpotMapProjectorConstants(SceneContext* scene, Vector3 lightPosition);
// May the sphere c, r appear in the current light camera's view (margin 1.2)?
bool testSphereInLightView(const SceneContext* scene, Vector3 c, float r);
// The view matrix testSphereInLightView reads: the scene's device's.
const Matrix4& lightCameraView(const SceneContext* scene);
// testSphereInLightView with the scene's light pass state and
// lightCameraView given, for a walk of many spheres under one light camera.
inline bool sphereInLightView(const LightPassState& s, const Matrix4& v, Vector3 c, float r)
{
    const float along = c.x * s.passAxis.x + c.y * s.passAxis.y + c.z * s.passAxis.z;
    const float at =
        s.passPosition.x * s.passAxis.x + s.passPosition.y * s.passAxis.y + s.passPosition.z * s.passAxis.z;
    if (-r > along - at) return false;
    const float x = c.x * v[0] + c.y * v[4] + c.z * v[8] + v[12];
    const float y = c.x * v[1] + c.y * v[5] + c.z * v[9] + v[13];
    const float z = c.x * v[2] + c.y * v[6] + c.z * v[10] + v[14];
    if (-r > z) return false;
    if (z <= 0) return true;
    const float k = r / z;
    return !(x / z + k < -1.2f || x / z - k > 1.2f || y / z + k < -1.2f || y / z - k > 1.2f);
}
// May a daylight caster at c, r throw a shadow into the frame's view?
bool testDaylightCasterInView(const SceneContext* scene, Vector3 direction, Vector3 c, float r);
// What testDaylightCasterInView reads besides the caster, and what it works
// out of it alone (the four side planes around the direction and the dots
// of the frame's eye and shadow frustum corners with them), for a walk of
// many casters: the same answers, the same arithmetic.
struct DaylightCasterView {
    Vector3 axis;
    float eyeAlong;  // dot(axis, cameraEye)
    Vector3 planes[4];
    float eyeDots[4];        // dot(plane, frameEye)
    float cornerDots[4][4];  // [plane][corner]
};
DaylightCasterView prepareDaylightCasterView(const SceneContext* scene, Vector3 direction);
bool daylightCasterInView(const DaylightCasterView& view, Vector3 c, float r);

// ---- templates ----

#include "scene/scene_context.h"

template <typename F>
void forRegisteredSecondaryScenes(SceneContext* scene, F f)
{
    if (!scene || scene->secondaryContext || !lightPassSceneOf) return;
    for (SceneListNode* n = scene->secondarySceneList.first; n; n = n->next) {
        SceneContext* s = lightPassSceneOf(n);
        if (s && s != scene) f(s);
    }
}
