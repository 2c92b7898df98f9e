// The stencil receive passes: after a light's maps were drawn, the objects
// that may be shadowed are drawn again from the camera with the active
// shadow-mapping effects, which drop the lit pixels; the stencil keeps 1 on
// every pixel that survives. Four forms share one walk: the light passes'
// pass, the directional map's own half, and the render-mode-1 marks of the
// scene renderers' point-light maps and daylight map.
#include <algorithm>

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
#include "renderers/secondary_scene_drawing.h"
#include "renderers/shadow_map_internal.h"
#include "renderers/shadow_map_passes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

using namespace objectdraw;
using namespace shadowmap;
using namespace effect_slot;

namespace {

struct Receive {
    SceneContext* scene;
    RenderDevice* d;
    ReceiveForm form;
    int32_t light;
    int32_t lightSlot;
    bool lightKnown;
    Vector3 lightPos;
    float lightRange;
};

bool lightPassForm(ReceiveForm f) { return f == ReceiveForm::LightPass || f == ReceiveForm::Directional; }

bool nearLight(const Receive& r, Vector3 c, float radius)
{
    if (!r.lightKnown) return true;
    const float dd = distance(c, r.lightPos);
    return dd < radius + 4.0f || dd < r.lightRange;
}

// The effect of a world object: its own ZBufferMapping effect (given the
// camera's view-projection) or the active shadow-mapping effect.
VertexBuffer* receiveEffect(SceneContext* scene, MeshObject* o)
{
    if (VertexBuffer* own = o->zBufferMappingEffect) {
        setEffectViewProj(own, "VIEWPROJ");
        return own;
    }
    return slotEffect(scene, activeShadowMappingEffect);
}

// May added object n of scene s receive?
bool addedReceives(const Receive& r, SceneContext* s, int n, MeshObject* o, bool classScene)
{
    SceneContext* scene = r.scene;
    if (!s->addedVisible[n] || !castsShadows(s, n, o)) return false;
    if (!classScene && !objectShadowVisible(o)) return false;
    // The holder and the light slots are the drawing scene's, also for a
    // registered scene's object.
    const MeshObject* holder = containerOf(scene, o);
    const Vector3 c = addedCentre(o);
    if (lightPassForm(r.form)) {
        if (holder && !objectFrameVisible(holder)) return false;
        if (!classScene && !testSphereInLightView(scene, c, addedRadius(o))) return false;
        if (!nearLight(r, c, addedRadius(o))) return false;
        return isPointWithinZFar(scene, c, scene->lightPassState.cameraView);
    }
    if (holder && !objectFrameVisible(holder) && !(r.form == ReceiveForm::Daylight && reflective(holder))) return false;
    if (classScene && !isPointWithinZFar(scene, c, scene->lightPassState.cameraView)) return false;
    return slotLight(scene, o, -1, c, r.lightSlot, r.light < 0) == r.light;
}

void drawAddedReceivers(const Receive& r, SceneContext* s, bool classScene)
{
    for (int n = 0; n < std::min(s->addedCount, kSceneAddedObjects); ++n) {
        MeshObject* o = s->addedObjects[n];
        if (o && addedReceives(r, s, n, o, classScene)) drawAddedReceive(r.scene, s, n);
    }
}

void drawBoneTreeReceivers(const Receive& r, SceneContext* s, bool classScene)
{
    forBoneTreeObjects(s, classScene, [&](int w, MeshObject* o, Vector3 c) {
        if (lightPassForm(r.form) && !nearLight(r, c, o->drawRadius)) return;
        int32_t l1, l2, l3;
        nearestLights(r.scene, o, w, c, &l1, &l2, &l3);  // the holder in the drawing scene
        const bool draw = o->containerIndex >= 0 ? l1 == r.light : !lightPassForm(r.form) && r.light == kDayLight;
        if (!draw) return;
        VertexBuffer* E = receiveEffect(r.scene, o);
        if (r.form == ReceiveForm::Daylight) {
            setDeviceWorldMatrix(r.d, &o->worldMatrix);
        } else if (E) {
            setEffectMatrix(E, "WORLD", &o->worldMatrix);
        }
        bindObjectParams(s, E, o);
        drawSkinnedReceive(s, w, 0);
    });
}

bool clonesReceive(const SceneContext* s, ReceiveForm f)
{
    switch (f) {
    case ReceiveForm::PointMaps: return true;
    case ReceiveForm::Daylight: return s->drawClonesInShadows != 0;
    default: return s->drawClonesInShadowsFourty != 0;
    }
}

}  // namespace

void shadowmap::drawReceiveForm(SceneContext* scene, ReceiveForm form, const Matrix4& cameraView,
                                const SceneList* worldList, int32_t lightSlot, int32_t light, Vector3 direction)
{
    RenderDevice* d = scene ? deviceOf(scene) : nullptr;
    if (!d) return;
    LightPassState& st = scene->lightPassState;
    Receive r{scene, d, form, light, lightSlot, isLightRecord(light), {}, 0.0f};
    if (r.lightKnown) {
        r.lightPos = d->lights[light].position;
        r.lightRange = d->lights[light].range;
    }
    // The pass's camera and direction; the maps on stages 0 to 3 (one map: stage 0).
    st.cameraView = cameraView;
    st.passDirection = direction;
    setSubsetDrawHook(d, nullptr);
    const bool oneMap = form == ReceiveForm::Directional || form == ReceiveForm::Daylight;
    setTextureStage0(d, st.shadowTextureBase);
    if (!oneMap) {
        setTextureStage1(d, st.shadowTextureBase - 1);
        setTextureStage2(d, st.shadowTextureBase - 2);
        setTextureStage3(d, st.shadowTextureBase - 3);
    }
    // The stencil: once per light, except where the form clears it always.
    switch (form) {
    case ReceiveForm::LightPass:
    case ReceiveForm::Daylight:
        if (!st.stencilCleared) clearStencilBuffer(d);
        st.stencilCleared = 1;
        break;
    case ReceiveForm::Directional:
        clearStencilBuffer(d);
        st.stencilCleared = 1;
        break;
    case ReceiveForm::PointMaps: clearStencilBuffer(d); break;
    }
    // Stencil marking: colour and depth writes off, stencil 1 where a pixel passes.
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kTargetPassState, kPassStencil);
    setRenderState(d, kStencilState, 24);
    setFrontFaces(scene, d);
    setRenderState(d, kDepthState, kDepthOn);
    for (int slot : {activeShadowMappingEffect, activeShadowMappingMorphEffect, activeShadowMappingTreeEffect})
        if (VertexBuffer* e = slotEffect(scene, slot)) setEffectViewProj(e, "VIEWPROJ");
    if (form != ReceiveForm::Daylight) setRenderState(d, kPolygonOffsetState, 0);

    // World objects.
    if (lightPassForm(form)) {
        if (form == ReceiveForm::Directional) setRenderState(d, kPolygonOffsetState, 2);
        for (int w = 0; w < std::min(scene->worldCount, kSceneWorldObjects); ++w) {
            MeshObject* o = scene->worldObjects[w];
            if (!o || scene->worldBoneTrees[w] || !scene->worldShadowMapReceiver[w] || !objectFrameVisible(o)) continue;
            drawWorldWith(scene, w, receiveEffect(scene, o), 0);
        }
        if (form == ReceiveForm::Directional) setRenderState(d, kPolygonOffsetState, 0);
    } else {
        forListedWorldObjects(worldList, [&](int32_t w) {
            MeshObject* o = sceneWorldObject(scene, w);
            if (o && objectFrameVisible(o)) drawWorldWith(scene, w, receiveEffect(scene, o), 2);
        });
    }
    // Added objects.
    if (form == ReceiveForm::Daylight) setRenderState(d, kPolygonOffsetState, 4);
    drawAddedReceivers(r, scene, false);
    if (form == ReceiveForm::Daylight) setRenderState(d, kPolygonOffsetState, 0);
    // Clones.
    setRenderState(d, kTransparencyClassState, 65);
    if (clonesReceive(scene, form)) drawClonesShadowMapped(scene, light, scene);
    // Bone-tree world objects.
    drawBoneTreeReceivers(r, scene, false);
    // Class scenes.
    forEachRegisteredSceneEntered(scene, [&](SceneContext* s) {
        s->lightPassState.passDirection = direction;
        if (clonesReceive(s, form)) drawClonesShadowMapped(s, light, scene);
        drawBoneTreeReceivers(r, s, true);
        drawAddedReceivers(r, s, true);
    });
    // No depth bias after the pass.
    setRenderState(d, kPolygonOffsetState, 0);
}

int drawShadowReceivePass(SceneContext* scene, const Matrix4& cameraView, int32_t light, Vector3 direction)
{
    drawReceiveForm(scene, ReceiveForm::LightPass, cameraView, nullptr, 0, light, direction);
    return 0;
}

void shadowmap::drawDirectionalReceive(SceneContext* scene, const Matrix4& cameraView, int32_t light, Vector3 direction)
{
    drawReceiveForm(scene, ReceiveForm::Directional, cameraView, nullptr, 0, light, direction);
}

int drawShadowMapReceiverPass(SceneContext* scene, int32_t lightSlot, const Matrix4& cameraView,
                              const SceneList* worldList, int32_t light, Vector3 direction)
{
    drawReceiveForm(scene, ReceiveForm::PointMaps, cameraView, worldList, lightSlot, light, direction);
    return 0;
}
