// The lights that move with objects, drawn after the frame renderer one
// pass per light between the scene's dynamic-light hooks, and the fixed
// lights that registered class scenes lend to the scene.
#include <cmath>

#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/builtin_effect_constants.h"
#include "renderers/drawing_phase.h"
#include "renderers/dynamic_light_dispatch.h"
#include "renderers/dynamic_light_passes.h"
#include "renderers/frame_light_passes.h"
#include "renderers/frame_render_driver.h"
#include "renderers/light_pass_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/scene_object_passes.h"
#include "renderers/scene_render_seams.h"
#include "renderers/secondary_scene_drawing.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/visibility_tests.h"
#include "script/runtime/run_script.h"

namespace {

// One list per call; the dispatch runs on the main thread only and is not
// re-entered (the hooks it runs draw no dynamic lights of their own).
CarriedLightList carried;

// Each row pairs the slot the light passes draw from with the slot holding its basic variant.
// drawCarriedLight copies the second into the first before every carried light, so whatever effect
// an active slot held before is replaced and is not put back afterwards.
const int kBasicLightSet[][2] = {
    {effect_slot::activeBump2LightEffect, effect_slot::EFFECT_SCRIPT_BUMP2_BASIC},
    {effect_slot::activeWorldLightEffect, effect_slot::EFFECT_SCRIPT_BUMPWO_BASIC},
    {effect_slot::activeWorldLightMorphEffect, effect_slot::EFFECT_SCRIPT_BUMPWO_MORPH_BASIC},
    {effect_slot::activeWorldLightAEffect, effect_slot::EFFECT_SCRIPT_BUMPWO_A_BASIC},
    {effect_slot::activeWorldLightAMorphEffect, effect_slot::EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC},
    {effect_slot::activeWorldDaylightEffect, effect_slot::EFFECT_SCRIPT_BUMPWO_D_BASIC},
    {effect_slot::activeWorldDaylightMorphEffect, effect_slot::EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC},
    {effect_slot::activeEnvmapLightEffect, effect_slot::EFFECT_SCRIPT_BUMP_ENVMAP_BASIC},
    {effect_slot::activeEnvmapMorphLightEffect, effect_slot::EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC},
    {effect_slot::activeMorphEmptyLightEffect, effect_slot::EFFECT_SCRIPT_MORPH_EMPTY_BASIC},
    {effect_slot::activeMorphPlainLightEffect, effect_slot::EFFECT_SCRIPT_MORPH_PLAIN_BASIC},
};

// Fills the four pre-shader entries that describe the current light to the hooks. The type code is
// the light kind plus 2: point gives 2, spot 3 and spot map 4.
void setLightDescription(SceneContext* scene, const CarriedLight& c)
{
    scene->preShaderState[kPreShaderLightIndex] = c.slot;
    scene->preShaderState[kPreShaderShadowing] = c.shadowRef;
    scene->preShaderState[kPreShaderDetails] = c.detail;
    scene->preShaderState[kPreShaderLightType] = c.kind == kSpotMapPass ? 4 : c.kind == kSpotLightPass ? 3 : 2;
}

// An empty hook slot is skipped, so a scene without hook scripts still draws its lights.
void runHook(SceneContext* scene, int hook)
{
    if (ScriptFunction* f = scene->preShaders[hook]) runScriptInt(f, nullptr);
}

// Draws one gathered light from start to end: depth values, effects and falloff first, then the
// first hook, the pass for its kind and the closing hook. It leaves shadowDepthMulti changed;
// drawDynamicLights restores it after the last light.
void drawCarriedLight(SceneContext* scene, const CarriedLight& c, bool shadows)
{
    LightPassState& st = scene->lightPassState;
    // Cleared for each light because the assignment further down runs only for a shadowRef of 0 or
    // more; otherwise a light without a single caster would inherit the previous light's.
    st.singleCaster = -1;
    // Defaults are 0.00125 for x and 0.00025 for z, replaced by the scene's own values when
    // varsLights is on. They must be set before bindBuiltInEffectConstants below, and y is left as
    // it was.
    shadowDepthMulti.x = 0.0025f / 2.0f;
    shadowDepthMulti.z = 0.00025f;
    if (scene->varsLights.on) {
        shadowDepthMulti.x = scene->varsLights.x;
        shadowDepthMulti.z = scene->varsLights.z;
    }
    drawingPhase = c.classScene ? kPhaseSecondaryDynamicLight : kPhaseDynamicLight;
    bindBuiltInEffectConstants(scene);
    for (const auto& row : kBasicLightSet) scene->builtInEffects[row[0]] = objectdraw::slotEffect(scene, row[1]);
    const Vector3 f = {c.falloff, c.falloff, c.falloff};
    setShadersFallOff(scene, f);
    setLightKindFalloff(scene, c.kind, scene->renderModeDynamic, f);
    if (c.kind == kSpotMapPass) {
        // The projection scale as a range: "Radius" (1 / scale, -1 / scale).
        setSpotMapRadiusForMode(scene, c.scale, scene->renderModeDynamic);
    }
    setLightDescription(scene, c);
    runHook(scene, kPreShaderDynamic);
    // The light's detail stands in for the scene's shadow map precision during this pass only; the
    // scene's value returns before the closing hook runs.
    const int32_t savedSet = scene->shadowMapPrecision;
    scene->shadowMapPrecision = c.detail;
    // Shadows need both the caller's flag and a shadowRef other than kNoShadowVolume. With shadows
    // on, an ordinary shadowRef of 7 passes shadowValue on and makes 7 the single caster; with
    // shadows off, s is 0 and singleCaster stays -1.
    const int32_t s = !shadows || c.shadowRef == kNoShadowVolume ? 0 : c.shadowValue;
    if (shadows && c.shadowRef >= 0) st.singleCaster = c.shadowRef;
    if (c.kind == kPointLightPass) {
        drawPointLightPass(scene, c.slot, s);
    } else {
        // Only the sign of spotCode matters here: -666 gives -1 and aims along the carrier's
        // negated Y axis, while 0 or 666 gives 1.
        const Vector3 dir = objectSpotDirection(c.carrier, c.spotCode < 0 ? -1 : 1);
        if (c.kind == kSpotLightPass) drawSpotLightPass(scene, c.slot, &dir, s);
        else drawSpotMapPass(scene, c.slot, &dir, s, c.spotTexture);
    }
    scene->shadowMapPrecision = savedSet;
    // Written again so that the closing hook reads this light's values even if the first hook or
    // the pass changed the entries.
    setLightDescription(scene, c);
    runHook(scene, kAfterShaderDynamic);
}

}  // namespace

// Refreshes visibility, gathers the carried lights and draws them in list order. Nothing is drawn
// without a device or with objectPrecalcSwitch at 0.
void drawDynamicLights(SceneContext* scene, bool shadows)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d || !scene->objectPrecalcSwitch) return;
    const int32_t first = d->lightCount;
    LightPassState& st = scene->lightPassState;
    for (int32_t& m : st.mapHoldsContent) m = 1;
    // Clamps the count to 0 through kSceneAddedObjects, so the loop stays within the added-object
    // tables.
    const int added = scene->addedCount < 0                    ? 0
                      : scene->addedCount < kSceneAddedObjects ? scene->addedCount
                                                               : kSceneAddedObjects;
    for (int i = 0; i < added; i++)
        if (MeshObject* o = scene->addedObjects[i])
            if (scene->addedVisible[i] == 1) setObjectShadowVisible(o, objectFrameVisible(o));
    const bool fullDraw = scene->fullDrawDynamicLight != 0;
    // A full draw does without the reach marks, so they are computed only when it is off, and
    // before the lights are gathered.
    if (!fullDraw) markDynamicLightReach(scene);
    if (gatherCarriedLights(scene, fullDraw, &carried) == 0) return;

    // These two flags stay set across the whole loop and must both be cleared after it, so an
    // early exit added in between would have to reset them.
    scene->classLightPass = 1;
    d->passStateLock = 1;
    st.stencilCleared = 0;
    // Each light overwrites x and z, so the vector is saved once around the loop. The constants
    // are bound again after the restore because the effects would otherwise keep the last light's
    // values.
    const Vector3 savedMulti = shadowDepthMulti;
    for (int k = 0; k < carried.count; k++) drawCarriedLight(scene, carried.lights[k], shadows);
    shadowDepthMulti = savedMulti;
    bindBuiltInEffectConstants(scene);
    scene->classLightPass = 0;
    d->passStateLock = 0;
    st.singleCaster = -1;
    d->lightCount = first;
}

// Draws each fixed light of the registered scenes that lend them as a shadowed point light over
// the given scene. A secondary context returns at once.
void drawClassSceneFixedLights(SceneContext* scene, int32_t savedLightCount, const Matrix4* savedView)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d || scene->secondaryContext) return;
    const int32_t n = savedLightCount;
    forEachRegisteredScene(scene, [&](const RegisteredScene& s) {
        if (!s.fixedLights) return;
        drawingPhase = kPhaseSecondaryLight;
        const SceneContext* c = s.scene;
        const int lights = c->lightCount < 0 ? 0 : c->lightCount < kSceneLights ? c->lightCount : kSceneLights;
        // The lent light takes the record after the scene's own lights,
        // which exists only below the table's end.
        if (n < 0 || n >= kDeviceLightCount) return;
        // Every lent light reuses record n in turn: with n = 5 and three lights, record 5 is
        // written and drawn three times. The device's light count is not raised here, so a light
        // must be drawn before the next one replaces it.
        for (int i = 0; i < lights; i++) {
            const LightRecord& l = c->lights[i];
            setPointLight(d, n, l.position, l.colour[0], l.colour[1], l.colour[2], l.attenuation, l.range);
            LightPassState& st = scene->lightPassState;
            scene->classLightPass = 1;
            st.stencilCleared = 0;
            d->passStateLock = 1;
            // Saved before updateShadowDepthParams and put back after the pass, so one lent
            // light's depth values do not carry over to the next or to later drawing.
            const float mx = shadowDepthMulti.x, mz = shadowDepthMulti.z;
            st.singleCaster = -1;
            updateShadowDepthParams(scene, n);
            for (int32_t& m : st.mapHoldsContent) m = 1;
            bindBuiltInEffectConstants(scene);
            // The falloff comes from the lending scene, at the same index as the light, but is set
            // on the effects of the scene being drawn.
            const float f = c->interiorPenumbra[i];
            const Vector3 falloff = {f, f, f};
            setShadersFallOff(scene, falloff);
            if (scene->renderMode == 3) setFourMapSoftFalloff(scene, falloff);
            // Set again for every light, so each pass starts from the caller's view; with a null
            // savedView the device keeps its current one.
            if (savedView) setViewMatrix(d, savedView);
            drawPointLightPass(scene, n, 1);
            shadowDepthMulti.x = mx;
            shadowDepthMulti.z = mz;
            bindBuiltInEffectConstants(scene);
            scene->classLightPass = 0;
            d->passStateLock = 0;
            st.singleCaster = -1;
        }
    });
}
