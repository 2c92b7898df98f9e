// The depth bodies of the light passes: one shadow map of one light, the
// casters near it drawn with the depth effects, and the sizing of the
// orthographic maps.
#include <algorithm>
#include <cmath>
#include <cstring>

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
#include "renderers/secondary_scene_drawing.h"
#include "renderers/shadow_map_internal.h"
#include "renderers/shadow_map_passes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_pass_state.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/visibility_tests.h"

using namespace objectdraw;
using namespace shadowmap;
using namespace effect_slot;

float projectedSphereExtent(const SceneContext* scene, Vector3 p, float r)
{
    const Matrix4& m = deviceOf(scene)->matrices[kViewMatrix];
    const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    const float z = p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14];
    // At or behind the eye, or without a radius, the sphere has no place on
    // the square: it counts whole.
    if (z <= 0.0f || r <= 0.0f) return std::max(r, 0.0f);
    const float k = deviceOf(scene)->distanceToScreen;
    const float ex = x / z, ey = y / z, f = r * k / z;
    if (!(f > 0.0f) || !std::isfinite(f)) return r;
    if (ex + f < -1 || ex - f > 1 || ey + f < -1 || ey - f > 1) return 0.0f;
    auto clipped = [f](float e) {
        float g = f;
        if (e - f < -1) g = 1 + e;
        if (e + f > 1) g = 1 - e;
        return g;
    };
    return std::max(clipped(ex), clipped(ey)) / f * r;
}

float daylightShadowMapWidth(float forced, float shadowDistance, float nearest, float far)
{
    const float fitted = std::min(2.0f * shadowDistance + 0.4f * nearest + 4.0f, far + 24.0f);
    return std::max(forced, std::min(shadowMappingWide, std::max(16.0f, fitted)));
}

float directionalShadowMapSize(float shadowDistance, float nearest, float far)
{
    return std::max(32.0f, std::min(kVisibilityFarFactor * shadowDistance + 0.4f * nearest + 4.0f, far + 4.0f));
}

int shadowMappedPassSet(int32_t precision, int32_t lightMapSet)
{
    if (precision == 1) return lightMapSet == 0 ? 1 : 2;
    if (precision == 2) return 2;
    return lightMapSet >= 0 && lightMapSet <= 2 ? lightMapSet : -1;
}

int renderShadowMapSet(int32_t choice) { return choice == 0 ? 2 : choice == 1 ? 1 : choice == 2 ? 0 : -1; }

namespace {

enum class Body { Point, Render, Directional, Spot };

const char* const kRefNames[4] = {"REF1", "REF2", "REF3", "REF4"};
const char* const kShdNames[4] = {"Shd1", "Shd2", "Shd3", "Shd4"};

// The render mode whose receive technique the light passes use.
int32_t lightMode(const SceneContext* scene) { return scene->renderModeDynamic; }

void bindDepthEffects(SceneContext* s, Vector3 pos)
{
    for (int slot : {SHADOWZBUFFER, SHADOWZBUFFER_MORPH, SHADOWZBUFFER_TREE})
        if (VertexBuffer* e = slotEffect(s, slot)) {
            setMulti(e);
            setEffectViewProj(e, "VIEWPROJ");
            setEffectPoint(e, "LIGHTPOS", &pos);
        }
}

void bindReceiveEffects(SceneContext* s, const char* ref, Vector3 pos)
{
    for (int slot : {activeShadowMappingEffect, activeShadowMappingMorphEffect, activeShadowMappingTreeEffect})
        if (VertexBuffer* e = slotEffect(s, slot)) {
            setMulti(e);
            setEffectViewProj(e, ref);
            setEffectPoint(e, "LIGHTPOS", &pos);
        }
}

// The point-cloud depth effect and the point-cloud receiver of one map
// (sampler `sampler` given the map's texture), while the scene has clouds.
void bindPointCloudEffects(SceneContext* s, int receiverSlot, const char* ref, const char* sampler, int32_t texture,
                           Vector3 pos)
{
    if (!s->hasPointClouds) return;
    if (VertexBuffer* e = slotEffect(s, EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS)) {
        setMulti(e);
        setEffectViewProj(e, "VIEWPROJ");
        setEffectPoint(e, "LIGHTPOS", &pos);
    }
    if (VertexBuffer* e = slotEffect(s, receiverSlot)) {
        setMulti(e);
        setEffectViewProj(e, ref);
        setEffectPoint(e, "LIGHTPOS", &pos);
        setEffectTexture(e, sampler, texture);
    }
}

struct BodyPass {
    SceneContext* scene;
    RenderDevice* d;
    Body kind;
    int i;
    int32_t light;
    float g;          // the light-distance bound
    bool lightKnown;  // the light names a device light record
    Vector3 lightPos;
    float lightRange;
    int drawn = 0;
};

// The distance rule of a body for a caster at c of radius r.
bool nearLight(const BodyPass& p, Vector3 c, float r)
{
    if (!p.lightKnown) return true;
    const float dd = distance(c, p.lightPos);
    if (p.kind == Body::Render || p.kind == Body::Directional) return dd < r + 4.0f || dd < p.lightRange;
    return withinBound(dd, p.g, r);
}

// May added object n of scene s (the scene itself or a class scene) cast
// into the body's map?
bool addedCasts(BodyPass& p, SceneContext* s, int n, MeshObject* o, bool classScene)
{
    SceneContext* scene = p.scene;
    const LightPassState& st = scene->lightPassState;
    const Vector3 c = addedCentre(o);
    const float r = addedRadius(o);
    if (p.kind == Body::Point && !classScene) {
        const float dl = distance(c, st.passPosition);
        s->addedInLightRange[n] = dl < st.passRange + r || r > st.passRange;
        if (!s->addedInLightRange[n]) return false;
    }
    if (!s->addedVisible[n] || (o->drawFlags & 8)) return false;
    // The holder is a world object of the drawing scene, also for a
    // registered scene's object; its receive mark goes there too.
    MeshObject* holder = containerOf(scene, o);
    switch (p.kind) {
    case Body::Point:
        if (!castsShadows(s, n, o) || (!classScene && s->addedNotThis[n])) return false;
        if (holder && !objectShadowVisible(holder)) return false;
        break;
    case Body::Render:
    case Body::Directional:
        if (!castsShadows(s, n, o) || (!classScene && !objectShadowVisible(o))) return false;
        if (holder && !objectFrameVisible(holder)) return false;
        break;
    case Body::Spot:
        if (!classScene && !objectShadowVisible(o)) return false;
        if (holder && !objectShadowVisible(holder)) return false;
        break;
    }
    if (!testSphereInLightView(scene, c, r) || !nearLight(p, c, r)) return false;
    if (!isPointWithinZFar(scene, c, st.cameraView)) return false;
    if (holder) markReceiver(scene, o->containerIndex);
    return true;
}

// The added objects of scene s: those without morph keys first, then the
// others (one loop for the directional map).
void drawAddedCasters(BodyPass& p, SceneContext* s, bool classScene)
{
    forAddedCasters(
        s, p.kind == Body::Directional, [&](int n, MeshObject* o) { return addedCasts(p, s, n, o, classScene); },
        [&](int n, MeshObject*) {
            drawAddedDepth(p.scene, s, n, p.light);
            p.drawn = 1;
        });
}

// The world objects without a bone tree near the light (point and spot
// maps); a spot draws those with a bone tree here too.
void drawStaticWorldCasters(BodyPass& p)
{
    SceneContext* scene = p.scene;
    for (int w = 0; w < std::min(scene->worldCount, kSceneWorldObjects); ++w) {
        MeshObject* o = scene->worldObjects[w];
        if (!o || !scene->worldVisible[w] || reflectiveSkipped(scene, o)) continue;
        const bool tree = scene->worldBoneTrees[w] != nullptr;
        if (tree && p.kind != Body::Spot) continue;  // drawn posed with the bone-tree objects
        const Vector3 c = worldCentre(o);
        const float r = worldRadius(o);
        if (!testSphereInLightView(scene, c, r)) continue;
        const float half = distance(c, p.lightPos) / 2;
        if (!withinBound(half, p.g, r)) continue;
        // Near the light, it is shadowed by the light's casters as well.
        markReceiver(scene, w);
        setDeviceWorldMatrix(p.d, &o->worldMatrix);
        if (tree) {
            if (drawSkinnedDepth(scene, w, 0)) p.drawn = 1;
        } else if (o->keyCount < 1 && scene->worldVertexBuffers[w]) {
            // Only an object actually drawn counts: a morph world object
            // left out here would ask for a needless receive pass.
            drawDepth(scene, scene->worldVertexBuffers[w], o, p.light);
            p.drawn = 1;
        }
    }
}

// The world objects of scene s with the bone-tree mark near the light, drawn
// when they stand in a world object whose first light is the pass light.
void drawBoneTreeCasters(BodyPass& p, SceneContext* s, bool classScene)
{
    forBoneTreeObjects(s, classScene, [&](int w, MeshObject* o, Vector3 c) {
        if (!nearLight(p, c, o->drawRadius)) return;
        int32_t l1, l2, l3;
        // The holder, whose lights decide, is a world object of the drawing
        // scene, which its receive mark goes to.
        nearestLights(p.scene, o, w, c, &l1, &l2, &l3);
        setDeviceWorldMatrix(p.d, &o->worldMatrix);
        if (o->containerIndex < 0 || l1 != p.light) return;
        if (drawSkinnedDepth(s, w, 0)) p.drawn = 1;
        markReceiver(p.scene, o->containerIndex);
    });
}

bool clonesInShadows(const SceneContext* s, Body kind)
{
    return kind == Body::Directional ? s->drawClonesInShadows : s->drawClonesInShadowsFourty;
}

void drawClassSceneCasters(BodyPass& p)
{
    SceneContext* scene = p.scene;
    forEachRegisteredSceneEntered(scene, [&](SceneContext* s) {
        s->lightPassState.passDirection = scene->lightPassState.passDirection;
        if (clonesInShadows(s, p.kind) && drawClonesShadowDepth(s, p.light, scene)) p.drawn = 1;
        drawBoneTreeCasters(p, s, true);
        drawAddedCasters(p, s, true);
    });
}

// singleCaster n >= 0: that added object alone.
void drawSingleCaster(BodyPass& p, int n)
{
    SceneContext* scene = p.scene;
    MeshObject* o = sceneAddedObject(scene, n);
    if (!o || !scene->addedVisible[n] || !objectShadowVisible(o) || (o->drawFlags & 8)) return;
    MeshObject* holder = containerOf(scene, o);
    if (holder && !objectShadowVisible(holder)) return;
    const Vector3 c = addedCentre(o);
    const float r = addedRadius(o);
    if (!testSphereInLightView(scene, c, r) || !nearLight(p, c, r)) return;
    if (!isPointWithinZFar(scene, c, scene->lightPassState.cameraView)) return;
    if (holder) markReceiver(scene, o->containerIndex);
    drawAddedDepth(scene, scene, n, p.light);
    p.drawn = 1;
}

// The world object around the camera, drawn last into a map that received
// something.
void drawCameraRoom(BodyPass& p)
{
    SceneContext* scene = p.scene;
    const int32_t w = findWOInsider(scene, scene->cameraEye);
    MeshObject* o = sceneWorldObject(scene, w);
    if (!o || !scene->worldVisible[w] || !objectFrameVisible(o)) return;
    if ((smoothShaded(scene, w) || !scene->worldExtraBuffers[w]) && reflectiveSkipped(scene, o)) return;
    scene->worldShadowMapReceiver[w] = 1;
    drawWorldWith(scene, w, orElse(o->zBufferEffect, slotEffect(scene, SHADOWZBUFFER)), 0);
}

// The constants of the body's map, once its camera is current.
void bindBodyConstants(BodyPass& p, int32_t spotMap)
{
    SceneContext* scene = p.scene;
    LightPassState& st = scene->lightPassState;
    const Vector3 pos = st.passPosition;
    const bool four = p.kind == Body::Point || p.kind == Body::Render;
    const char* ref = four ? kRefNames[p.i] : "REF";
    const Matrix4 vp = viewProjection(p.d);
    bindPointCloudEffects(scene, four ? EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4 : EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1, ref,
                          four ? kShdNames[p.i] : "Shd", st.shadowTextureBase - (four ? p.i : 0), pos);
    const bool mode1 = lightMode(scene) == 1;
    switch (p.kind) {
    case Body::Point:
        bindDepthEffects(scene, pos);
        if (mode1) {
            bindReceiveEffects(scene, ref, pos);
            st.refMatrices[p.i + 1] = vp;
            setContextShadowConstants(scene, p.i, pos);
        } else {
            setContextShadowConstants(scene, -1, pos);
            setPointMapProjectorConstants(scene, p.i, pos);
        }
        break;
    case Body::Render:
        bindDepthEffects(scene, pos);
        if (mode1) {
            bindReceiveEffects(scene, ref, pos);
            setContextShadowConstants(scene, p.i, pos);
        } else {
            setContextShadowConstants(scene, -1, pos);
            setPointMapProjectorConstants(scene, p.i, pos);
        }
        st.refMatrices[p.i + 1] = vp;
        st.refPosition = pos;
        break;
    case Body::Directional:
        bindDepthEffects(scene, pos);
        bindReceiveEffects(scene, "REF", pos);
        setContextShadowConstants(scene, -1, pos);
        st.refMatrices[0] = vp;
        st.refPosition = pos;
        break;
    case Body::Spot:
        bindDepthEffects(scene, pos);
        if (mode1) {
            bindReceiveEffects(scene, "REF", pos);
            st.refMatrices[1] = vp;
            setContextShadowConstants(scene, -1, pos);
        } else {
            setContextShadowConstants(scene, -1, pos);
            if (spotMap == 0) setSpotProjectorConstants(scene, pos);
        }
        break;
    }
}

int drawBody(SceneContext* scene, Body kind, int i, const Matrix4& cameraView, int32_t light, Vector3 dir,
             int32_t setChoice, int32_t spotMap, int32_t callerTarget)
{
    RenderDevice* d = scene ? deviceOf(scene) : nullptr;
    if (!d || i < 0 || i > 3) return 0;
    const bool lightKnown = isLightRecord(light);
    if (kind != Body::Directional && !lightKnown) return 0;
    LightPassState& st = scene->lightPassState;
    // The map set and its surface.
    st.cameraView = cameraView;
    if (kind == Body::Point || kind == Body::Spot) {
        useShadowMapSet(&st, scene->shadowMapPrecision);
    } else {
        const int set = renderShadowMapSet(setChoice);
        if (set >= 0) useShadowMapSet(&st, set);
    }
    if (!validMapSet(scene)) return 0;
    const int32_t surface = st.shadowSurfaceBase + (kind == Body::Point || kind == Body::Render ? i : 0);
    if (kind == Body::Directional) scene->shadowMapOne = surfaceWidth(d, st.shadowSurfaceBase);
    else if (kind != Body::Spot) scene->shadowMapFourty = surfaceWidth(d, st.shadowSurfaceBase);
    st.passDirection = dir;
    // The world objects that the receive pass draws for this light: those
    // the light's maps were drawn around. A point light's four maps mark them
    // together, from its first map on.
    if (kind != Body::Point || i == 0)
        std::memset(scene->worldShadowMapReceiver, 0, sizeof scene->worldShadowMapReceiver);

    // Target, clear, polygon offset and culling.
    setSubsetDrawHook(d, nullptr);
    beginMapTarget(d, surface, kind == Body::Point || kind == Body::Spot);
    const int entry = kind == Body::Spot ? 0 : i;
    switch (kind) {
    case Body::Point:
    case Body::Spot:
        if (st.mapHoldsContent[entry] == 1) clearColorDepthRGBA(d, 1, 1, 1, 1);
        st.mapHoldsContent[entry] = 0;
        break;
    case Body::Render:
        clearColorDepthRGBA(d, 1, 1, 1, 1);
        st.mapHoldsContent[entry] = 0;
        break;
    case Body::Directional:
        clearColorDepthRGBA(d, 1, 1, 1, 1);
        st.depthCasterDrawn = 0;
        break;
    }
    setRenderState(d, kPolygonOffsetState, 0);
    if (kind == Body::Directional) setRenderState(d, kCullState, kFrontClockwise);
    else setFrontFaces(scene, d);

    // The map camera.
    BodyPass p{scene, d, kind, i, light, 0.0f, lightKnown, {}, 0.0f};
    if (lightKnown) {
        p.lightPos = d->lights[light].position;
        p.lightRange = d->lights[light].range;
    }
    Matrix4 view;
    if (kind == Body::Directional) {
        const Vector3 t = scene->cameraTarget;
        st.passPosition = {t.x - daylightDistance * dir.x, t.y - daylightDistance * dir.y,
                           t.z - daylightDistance * dir.z};
        mat4ViewFromDirection(&view, &st.passPosition, &dir, 0.0f);
        float nearest = 0.0f, far = 16.0f;
        for (int n = 0; n < std::min(scene->addedCount, kSceneAddedObjects); ++n) {
            const MeshObject* o = scene->addedObjects[n];
            if (!o || !scene->addedVisible[n] || !castsShadows(scene, n, o)) continue;
            const Vector3 c = addedCentre(o);
            if (lightKnown) {
                const float dl = distance(c, p.lightPos);
                if (!(dl < o->drawRadius + 4.0f || dl < p.lightRange)) continue;
            }
            const Vector3 rel = {c.x - scene->cameraEye.x, c.y - scene->cameraEye.y, c.z - scene->cameraEye.z};
            const float q = vec3Length(&rel);
            const float e = projectedSphereExtent(scene, rel, o->drawRadius);
            nearest = std::max(nearest, e);
            far = std::max(far, e + q);
        }
        const float S = directionalShadowMapSize(scene->occlusionRangeSecond, nearest, far);
        buildOrthoProjection(d, S, S);
        st.passOrthoSize = S;
        st.passRange = 1000.0f;
        setViewMatrix(d, &view);
    } else {
        st.passPosition = p.lightPos;
        mat4ViewFromDirection(&view, &st.passPosition, &dir, 0.0f);
        setViewMatrix(d, &view);
        setProjectionFromScene(d);
        st.passOrthoSize = 0.0f;
        st.passRange = p.lightRange;
    }
    st.passAxis = unit(dir);
    p.g = (kind == Body::Spot ? 0.5f : 0.7f) * st.passRange;

    // Constants.
    bindBodyConstants(p, spotMap);

    // Casters.
    const bool single = (kind == Body::Point || kind == Body::Spot) && st.singleCaster >= 0;
    if (single) {
        drawSingleCaster(p, st.singleCaster);
        setRenderState(d, kTransparencyClassState, 65);
    } else {
        if (drawPointCloudCasters(scene)) p.drawn = 1;
        drawAddedCasters(p, scene, false);
        if (kind == Body::Point || kind == Body::Spot) drawStaticWorldCasters(p);
        setRenderState(d, kTransparencyClassState, 65);
        if (clonesInShadows(scene, kind) && drawClonesShadowDepth(scene, light, scene)) p.drawn = 1;
        drawBoneTreeCasters(p, scene, false);
        drawClassSceneCasters(p);
    }

    // The camera's room, last.
    if (p.drawn) {
        if (kind != Body::Directional) st.mapHoldsContent[entry] = 1;
        drawCameraRoom(p);
    }
    if (kind != Body::Directional) return p.drawn;

    // The directional map's own receive step.
    setRenderTargetAndViewport(scene, callerTarget);
    setViewMatrix(d, &cameraView);
    if (!p.drawn) return 0;
    st.depthCasterDrawn = 1;
    drawDirectionalReceive(scene, cameraView, light, dir);
    return 1;
}

}  // namespace

int drawPointShadowMap(SceneContext* scene, int32_t mapIndex, const Matrix4& cameraView, int32_t light,
                       Vector3 direction)
{
    return drawBody(scene, Body::Point, mapIndex, cameraView, light, direction, 0, 0, 0);
}

int drawRenderShadowMap(SceneContext* scene, int32_t mapIndex, const Matrix4& cameraView, int32_t light,
                        Vector3 direction, int32_t setChoice)
{
    return drawBody(scene, Body::Render, mapIndex, cameraView, light, direction, setChoice, 0, 0);
}

int drawDirectionalShadowMap(SceneContext* scene, const Matrix4& cameraView, int32_t light, Vector3 direction,
                             int32_t callerTarget, int32_t setChoice)
{
    return drawBody(scene, Body::Directional, 0, cameraView, light, direction, setChoice, 0, callerTarget);
}

int drawSpotShadowMap(SceneContext* scene, const Matrix4& cameraView, int32_t light, Vector3 direction, int32_t spotMap)
{
    return drawBody(scene, Body::Spot, 0, cameraView, light, direction, 0, spotMap, 0);
}
