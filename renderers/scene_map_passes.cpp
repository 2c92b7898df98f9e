// The scene renderers' own shadow maps: the frame's daylight map, fitted to
// the casters around the camera, and the four maps of a shadowed point
// light, with the render-mode-1 stencil marks of the daylight map.
#include <algorithm>
#include <cmath>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/clone_passes.h"
#include "renderers/light_pass_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/pass_target.h"
#include "renderers/point_clouds.h"
#include "renderers/render_settings.h"
#include "renderers/shadow_map_internal.h"
#include "renderers/secondary_scene_drawing.h"
#include "renderers/shadow_map_passes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_pass_state.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

using namespace objectdraw;
using namespace shadowmap;
using namespace effect_slot;

namespace {

constexpr int32_t kDaylightMapSurface[2] = {50046, 50051};  // SECONDARY9, SECONDARY14
constexpr int32_t kDaylightMapTexture[2] = {-9, -14};
constexpr float kAlwaysDaylitRadius = 32.0f;

const char* const kRefNames[4] = {"REF1", "REF2", "REF3", "REF4"};
const char* const kShdNames[4] = {"Shd1", "Shd2", "Shd3", "Shd4"};

struct ScenePass {
    SceneContext* scene;
    RenderDevice* d;
    bool daylight;   // the daylight map, else a point light's map
    int32_t slot;
    int32_t light;
    int result = 0;
};

void setDepth(VertexBuffer* e, const char* ref, Vector3 pos)
{
    setMulti(e);
    setEffectViewProj(e, ref);
    setEffectPoint(e, "LIGHTPOS", &pos);
}

// May added object n of scene s (the scene or a class scene) cast into the map?
bool addedCasts(ScenePass& p, SceneContext* s, int n, MeshObject* o, bool classScene)
{
    SceneContext* scene = p.scene;
    const LightPassState& st = scene->lightPassState;
    const Vector3 c = addedCentre(o);
    const float r = addedRadius(o);
    if (!p.daylight && !classScene) {
        s->addedInLightRange[n] = distance(c, st.passPosition) < st.passRange - r || r > st.passRange;
        if (!s->addedInLightRange[n]) return false;
    }
    const bool shown = s->addedVisible[n] || (p.daylight && !classScene && o->onlyShadow);
    if (!shown || !castsShadows(s, n, o)) return false;
    if (p.daylight && !classScene && !objectShadowVisible(o)) return false;
    // The holder and the light slots are the drawing scene's, also for a
    // registered scene's object (its placement found the holder there).
    const MeshObject* holder = containerOf(scene, o);
    if (holder && !objectFrameVisible(holder)) {
        // Under the daylight a reflective holder lets the object cast, and so
        // does a size above 32 units for an object without morph keys.
        const bool big = !classScene && r > kAlwaysDaylitRadius && getAddedMorphKeyCount(s, n) < 1;
        if (!p.daylight || !(reflective(holder) || big)) return false;
    }
    if (!testSphereInLightView(scene, c, r)) return false;
    if (slotLight(scene, o, -1, c, p.slot, p.daylight && p.light < 0) != p.light) return false;
    if (!isPointWithinZFar(scene, c, st.cameraView)) return false;
    if (p.daylight && (o->drawFlags & 3) == 2 && p.light == kDayLight &&
        !testDaylightCasterInView(scene, st.passDirection, c, r))
        return false;
    return true;
}

void drawAddedCasters(ScenePass& p, SceneContext* s, bool classScene)
{
    forAddedCasters(
        s, false, [&](int n, MeshObject* o) { return addedCasts(p, s, n, o, classScene); },
        [&](int n, MeshObject*) {
            drawAddedDepth(p.scene, s, n, p.light);
            p.result = 1;
        });
}

void drawBoneTreeCasters(ScenePass& p, SceneContext* s, bool classScene)
{
    forBoneTreeObjects(s, classScene, [&](int w, MeshObject* o, Vector3 c) {
        // The holder is a world object of the drawing scene.
        int32_t l1 = kDayLight, l2 = kNoLight, l3 = kNoLight;
        if (classScene && p.light < 0)
            selectFixedLight(p.scene, o, c, o->containerIndex, &l1, &l2, &l3, p.scene);
        else
            nearestLights(p.scene, o, w, c, &l1, &l2, &l3);
        setDeviceWorldMatrix(p.d, &o->worldMatrix);
        bool draw;
        if (o->containerIndex >= 0)
            draw = l1 == p.light;
        else
            draw = !classScene && (p.daylight ? p.light == kDayLight
                                              : p.light == l1 || p.light == l2 || p.light == l3);
        if (draw && drawSkinnedDepth(s, w, 0)) p.result = 1;
    });
}

void drawCasters(ScenePass& p)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    LightPassState& st = scene->lightPassState;
    // Point clouds.
    if (drawPointCloudCasters(scene)) p.result = 1;
    // A point light's other casters give the result alone.
    const int32_t casterMark = st.depthCasterDrawn;
    drawAddedCasters(p, scene, false);
    setRenderState(d, 18, 65);
    const bool clones = p.daylight ? scene->drawClonesInShadows : scene->drawClonesInShadowsFourty;
    if (clones && drawClonesShadowDepth(scene, p.light, scene)) p.result = 1;
    drawBoneTreeCasters(p, scene, false);
    forEachRegisteredSceneEntered(scene, [&](SceneContext* s) {
        s->lightPassState.passDirection = st.passDirection;
        const bool own = p.daylight ? s->drawClonesInShadows : s->drawClonesInShadowsFourty;
        if (own && drawClonesShadowDepth(s, p.light, scene)) p.result = 1;
        drawBoneTreeCasters(p, s, true);
        drawAddedCasters(p, s, true);
    });
    if (!p.daylight) st.depthCasterDrawn = casterMark;
    else if (p.result) st.depthCasterDrawn = 1;
}

// The world objects of the light's list, once some caster reached the map.
void drawListedWorldObjects(ScenePass& p, const SceneList* list)
{
    SceneContext* scene = p.scene;
    forListedWorldObjects(list, [&](int32_t w) {
        MeshObject* o = sceneWorldObject(scene, w);
        if (!o || !scene->worldVisible[w] || !objectFrameVisible(o)) return;
        if (p.daylight && reflectiveSkipped(scene, o)) return;
        if (p.daylight) scene->lightPassState.depthCasterDrawn = 1;
        drawWorldWith(scene, w, orElse(o->zBufferEffect, slotEffect(scene, SHADOWZBUFFER)), 0);
    });
}

// The map width of the daylight: from the added and world objects, clones
// and class scenes around the camera.
float fitDaylightWidth(SceneContext* scene)
{
    float nearest = 0.0f, far = daylightMinDistance;
    const Vector3 eye = scene->cameraEye;
    auto take = [&](Vector3 c, float r) {
        const Vector3 rel = {c.x - eye.x, c.y - eye.y, c.z - eye.z};
        const float e = projectedSphereExtent(scene, rel, r);
        nearest = std::max(nearest, e);
        far = std::max(far, e + vec3Length(&rel));
    };
    auto takeClones = [&](SceneContext* s) {
        for (int i = 0; i < cloneWalkCount(s); ++i) {
            const CloneSlot& c = s->clones[i];
            if (!c.visible || c.object < 0) continue;
            nearest = std::max(nearest, 1.0f);
            far = std::max(far, distance(c.position, eye) + 1.0f);
        }
    };
    for (int n = 0; n < std::min(scene->addedCount, kSceneAddedObjects); ++n) {
        const MeshObject* o = scene->addedObjects[n];
        if (o && (scene->addedVisible[n] || o->onlyShadow) && castsShadows(scene, n, o))
            take(addedCentre(o), addedRadius(o));
    }
    for (int w = 0; w < std::min(scene->worldCount, kSceneWorldObjects); ++w) {
        const MeshObject* o = scene->worldObjects[w];
        if (o && scene->worldVisible[w]) take(worldCentre(o), worldRadius(o));
    }
    takeClones(scene);
    forRegisteredSecondaryScenes(scene, [&](SceneContext* s) {
        nearest = std::max(nearest, 1.0f);
        far = std::max(far, distance(s->secondaryBaseTranslation, eye) + 1.0f);
        takeClones(s);
    });
    return daylightShadowMapWidth(scene->forcedShadowMapDistance, scene->occlusionRangeSecond, nearest, far);
}

}  // namespace

int drawDaylightShadowMapPass(SceneContext* scene, int32_t lightSlot, const Matrix4& cameraView,
                              const SceneList* worldList, int32_t light, Vector3 direction, int32_t restoreTarget)
{
    RenderDevice* d = scene ? deviceOf(scene) : nullptr;
    if (!d) return 0;
    LightPassState& st = scene->lightPassState;
    // 1. The map: SECONDARY14 while a map set other than the first is in use.
    st.passDirection = direction;
    const int which = scene->shadowMapPrecision != 0 ? 1 : 0;
    st.shadowSurfaceBase = kDaylightMapSurface[which];
    st.shadowTextureBase = kDaylightMapTexture[which];
    scene->shadowMapOne = surfaceWidth(d, st.shadowSurfaceBase);
    setSubsetDrawHook(d, nullptr);

    // 2. The frozen map: its constants again from the stored view.
    if (scene->exteriorShadows) {
        scene->occlusionRangeSecond = scene->daylightMapShadowDistance;
        beginMapTarget(d, st.shadowSurfaceBase, true);
        buildOrthoProjection(d, st.passOrthoSize, st.passOrthoSize);
        setViewMatrix(d, &scene->daylightMapView);
        setContextShadowConstants(scene, -1, st.passPosition);
        setOneMapProjectorConstants(scene, st.passPosition);
        setRenderTargetAndViewport(scene, restoreTarget);
        setViewMatrix(d, &cameraView);
        setTextureStage0(d, st.shadowTextureBase);
        setRenderState(d, 11, 0);
        return scene->daylightMapResult;
    }

    // 3. The target, cleared only when it holds casters.
    st.cameraView = cameraView;
    beginMapTarget(d, st.shadowSurfaceBase, true);
    if (st.depthCasterDrawn || scene->daylightMapClearPending) clearColorDepthRGBA(d, 1, 1, 1, 1);
    st.depthCasterDrawn = 0;
    scene->daylightMapClearPending = 0;
    setRenderState(d, 11, 0);
    setDeviceViewport(d, 0, 0, getRenderTargetWidth(d), getRenderTargetHeight(d));
    setFrontFaces(scene, d);

    // 4-6. The daylight camera, the map width and the view.
    scene->daylightMapShadowDistance = scene->occlusionRangeSecond;
    const Vector3 dir = scene->dayLightVector;
    const Vector3 t = scene->cameraTarget;
    const Vector3 eye = {t.x - daylightDistance * dir.x, t.y - daylightDistance * dir.y,
                         t.z - daylightDistance * dir.z};
    Matrix4 view;
    mat4ViewFromDirection(&view, &eye, &dir, 0.0f);
    scene->daylightMapView = view;
    st.refPosition = eye;
    const float W = fitDaylightWidth(scene);
    buildOrthoProjection(d, W, W);
    st.passPosition = eye;
    st.passAxis = unit(dir);
    st.passOrthoSize = W;
    st.passRange = 1000.0f;
    setViewMatrix(d, &view);

    // 7. Constants.
    const Vector3 pos = st.passPosition;
    if (scene->hasPointClouds) {
        if (VertexBuffer* e = slotEffect(scene, EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS)) setDepth(e, "VIEWPROJ", pos);
        if (VertexBuffer* e = slotEffect(scene, EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1)) {
            setDepth(e, "REF", pos);
            setEffectTexture(e, "Shd", st.shadowTextureBase);
        }
    }
    for (int slot : {SHADOWZBUFFER, SHADOWZBUFFER_MORPH, SHADOWZBUFFER_TREE})
        if (VertexBuffer* e = slotEffect(scene, slot)) setDepth(e, "VIEWPROJ", pos);
    if (scene->renderMode == 1) {
        for (int slot : {activeShadowMappingEffect, activeShadowMappingMorphEffect, activeShadowMappingTreeEffect})
            if (VertexBuffer* e = slotEffect(scene, slot)) setDepth(e, "REF", pos);
        st.refMatrices[0] = viewProjection(d);
    }
    setContextShadowConstants(scene, -1, pos);
    if (scene->renderMode != 1) setOneMapProjectorConstants(scene, pos);

    // 8-13. Casters.
    ScenePass p{scene, d, true, lightSlot, light};
    drawCasters(p);

    // 14. The listed world objects.
    if (light == kDayLight) setFrontFaces(scene, d);
    if (p.result) drawListedWorldObjects(p, worldList);

    // 15-17.
    setRenderTargetAndViewport(scene, restoreTarget);
    setViewMatrix(d, &cameraView);
    if (scene->renderMode == 1 && p.result)
        drawReceiveForm(scene, ReceiveForm::Daylight, cameraView, worldList, lightSlot, light, direction);
    scene->daylightMapResult = p.result;
    return p.result;
}

int drawShadowMappedPass(SceneContext* scene, int32_t mapIndex, int32_t lightSlot, const Matrix4& cameraView,
                         const SceneList* worldList, int32_t light, Vector3 direction)
{
    RenderDevice* d = scene ? deviceOf(scene) : nullptr;
    if (!d || mapIndex < 0 || mapIndex > 3 || !isLightRecord(light)) return 0;
    LightPassState& st = scene->lightPassState;
    // 1. The set of the light's maps.
    const int32_t lightSet = isSceneLightNumber(light) ? scene->lightMapSets[light] : -1;
    const int set = shadowMappedPassSet(scene->shadowMapPrecision, lightSet);
    if (set >= 0) useShadowMapSet(&st, set);
    if (!validMapSet(scene)) return 0;
    scene->shadowMapFourty = surfaceWidth(d, st.shadowSurfaceBase);
    st.passDirection = direction;
    setSubsetDrawHook(d, nullptr);

    // 3. The target, cleared only when it holds casters.
    st.cameraView = cameraView;
    beginMapTarget(d, st.shadowSurfaceBase + mapIndex, true);
    if (st.mapHoldsContent[mapIndex] == 1) clearColorDepthRGBA(d, 1, 1, 1, 1);
    st.mapHoldsContent[mapIndex] = 0;
    setRenderState(d, 11, 0);
    setFrontFaces(scene, d);

    // 4-6. The light's camera with the scene projection.
    st.passPosition = d->lights[light].position;
    Matrix4 view;
    mat4ViewFromDirection(&view, &st.passPosition, &direction, 0.0f);
    setViewMatrix(d, &view);
    setProjectionFromScene(d);
    st.passOrthoSize = 0.0f;
    st.passAxis = unit(direction);
    st.passRange = d->lights[light].range;

    // 7. Constants.
    const Vector3 pos = st.passPosition;
    const char* ref = kRefNames[mapIndex];
    if (scene->hasPointClouds) {
        if (VertexBuffer* e = slotEffect(scene, EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS)) setDepth(e, "VIEWPROJ", pos);
        if (VertexBuffer* e = slotEffect(scene, EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4)) {
            setDepth(e, ref, pos);
            setEffectTexture(e, kShdNames[mapIndex], st.shadowTextureBase - mapIndex);
        }
    }
    for (int slot : {SHADOWZBUFFER, SHADOWZBUFFER_MORPH, SHADOWZBUFFER_TREE})
        if (VertexBuffer* e = slotEffect(scene, slot)) setDepth(e, "VIEWPROJ", pos);
    if (scene->renderMode == 1) {
        for (int slot : {activeShadowMappingEffect, activeShadowMappingMorphEffect, activeShadowMappingTreeEffect})
            if (VertexBuffer* e = slotEffect(scene, slot)) setDepth(e, ref, pos);
        st.refMatrices[mapIndex + 1] = viewProjection(d);
        setContextShadowConstants(scene, mapIndex, pos);
    } else {
        setContextShadowConstants(scene, -1, pos);
        setPointMapProjectorConstants(scene, mapIndex, pos);
    }

    // 8-13. Casters.
    ScenePass p{scene, d, false, lightSlot, light};
    drawCasters(p);

    // 14.
    if (p.result) {
        st.mapHoldsContent[mapIndex] = 1;
        drawListedWorldObjects(p, worldList);
    }
    return p.result;
}
