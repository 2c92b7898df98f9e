// The auxiliary scene draw.
#include "engine/current_scene_draw.h"

#include "base/checked_size.h"
#include "base/matrix4.h"
#include "engine/builtin_resources.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/engine_parameters.h"
#include "engine/scene_render.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "renderers/fog_slice.h"
#include "renderers/frame_render_driver.h"
#include "renderers/render_settings.h"
#include "renderers/scene_overlays.h"
#include "renderers/scene_render_seams.h"
#include "renderers/simple_path_passes.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/scene_switches.h"
#include "scene/simple_path_state.h"
#include "scene/thunder_banks.h"
#include "script/runtime/run_script.h"

// Draws one scene into the target its caller has bound, in a fixed order: fog slice and sky, then
// objects, then halos, back fog, petals and thunder bolts. drawCurrentScene chooses the scene and
// device and hands the middle part to drawObjects, which picks one of three full passes or the
// dimmed glow pass. The steps share the device's render states, so each sets the culling, blending
// and depth it needs, and moving one changes what the next inherits. Scene fields, draw flags and
// script hooks are shared with the rest of the engine.
uint8_t probeDrawFlag = 0;
uint8_t reflectionPlaneSwitch = 0;

namespace {

int clampedCount(int n) { return countOf(n, kSceneRenderTable); }

void runHook(ScriptFunction* function)
{
    if (function) runScriptInt(function, nullptr);
}

// The fog, sky and halo tests: a playing scene, or a capture.
bool playingOrProbe() { return animationPlaying == 1 || probeDrawFlag != 0; }

// Depth writes go off only for two-sided fog (volumetricFogOn 2). Both texture units are switched
// off before unit 0 comes back on, so unit 1 stays off.
void fogStates(RenderDevice* d, bool twoSided)
{
    setRenderState(d, kDepthState, kDepthOn);
    if (twoSided) setRenderState(d, kDepthState, kDepthWriteOff);
    setRenderState(d, kTextureUnit0State, kTextureUnitOff);
    setRenderState(d, kTextureUnit1State, kTextureUnitOff);
    setRenderState(d, kTextureUnit0State, kTextureUnitOn);
    setRenderState(d, kBlendState, kBlendOn);
    setRenderState(d, kCullState, kFrontClockwise);
}

// Runs after each renderSceneFrame except the mirrored one. The shadows argument reaches only the
// dynamic lights; the plants read shadowsSwitch themselves.
void followUps(SceneContext& s, bool shadows)
{
    drawPlantsInScene(&s);
    drawDynamicLights(&s, shadows);
    drawFlatAfterObjects(&s);
}

void drawObjects(RenderDevice* d, SceneContext& s, uint8_t fullPass, float width, float height)
{
    // Copies, so a hook that moves the camera rig does not shift the later renderSceneFrame calls;
    // the plants read the rig directly.
    const Vector3 eye = cameraRig.lastEye, target = cameraRig.lastTarget;
    const int worlds = clampedCount(s.worldCount);
    // computeSkeletonNodeMatrices takes only an index, no scene, so it runs for mainScene alone.
    // It comes before the superRendu test and so happens even when no object is drawn.
    if (&s == &mainScene)
        for (int i = 0; i < worlds; ++i)
            if (s.worldBoneTrees[i] && s.worldBoneTrees[i]->deformable >= 0) computeSkeletonNodeMatrices(i);
    if (s.superRendu != 1) return;
    if (animationPlaying) s.clonePassActive = 1;
    for (int i = 0; i < worlds; ++i) {
        const MeshObject* o = s.worldObjects[i];
        // 1 only for an object that exists and has neither nodes nor keys: 0 nodes with 3 keys
        // gives 0.
        worldDrawFlags[i] = o && s.worldNodeCounts[i] == 0 && o->keyCount == 0;
    }
    // Must stay between the two flag loops: the reset below overwrites the values just computed.
    markWorldObjectsForFrame(&s);
    // The draw-flag reset of the main scene's objects.
    for (int i = 0; i < clampedCount(mainScene.worldCount); ++i) worldDrawFlags[i] = 1;
    for (int i = 0; i < clampedCount(mainScene.addedCount); ++i) addedDrawFlags[i] = 1;
    setCameraAndTarget(&s, eye, target);
    const float tw = float(getRenderTargetWidth(d)), th = float(getRenderTargetHeight(d));
    const bool shadows = shadowsSwitch != 0;
    const int32_t shadowLevel = shadows ? shadowsSwitch : 0;
    if (fullPass == 1) {
        // Tested first, so prepareWaterReflection is not called while the script's plane is in
        // force.
        if (reflectionPlaneSwitch) {
            setSceneReflectionCull(&s, 1);
            setRenderState(d, kCullState, kFrontClockwise);
            runHook(preRenderFunction);
            renderSceneFrame(&s, eye, target, tw, th, 0, 0, 0, shadows, 0, shadowLevel, shadowMappingDegrade);
            followUps(s, shadows);
        } else if (prepareWaterReflection(&s)) {
            setSceneReflectionCull(&s, 1);
            // Kept so that the unmirrored pass below starts with the lodOn value found here.
            const bool lod = d->lodOn;
            // Counter-clockwise fronts apply to the hook alone; clockwise is back before the
            // mirrored objects are drawn, without shadows.
            setRenderState(d, kCullState, kFrontCounterClockwise);
            runHook(preRenderFunction);
            setRenderState(d, kCullState, kFrontClockwise);
            renderSceneFrame(&s, eye, target, tw, th, 0, 0, 0, 0, 0, 0, shadowMappingDegrade);
            if (volumetricFogOn != 0 && playingOrProbe()) {
                // width and height were read before any object was drawn; with waterEffectOn the
                // size is read from the target bound now.
                const float fw = s.waterEffectOn ? float(getRenderTargetWidth(d)) : width;
                const float fh = s.waterEffectOn ? float(getRenderTargetHeight(d)) : height;
                drawSceneBackFog(d, fw, fh, 0);
            }
            setWorldIdentity(d);
            setRenderState(d, kBlendState, kBlendOn);
            setRenderState(d, kDepthState, kDepthOn);
            setRenderState(d, kDepthState, kDepthWriteOff);
            setRenderState(d, kCullState, kCullOff);
            if (animationPlaying == 1)
                drawScenePetals(d, s, float(getRenderTargetWidth(d)), float(getRenderTargetHeight(d)), true);
            setRenderState(d, kCullState, kCullOn);
            setRenderState(d, kCullState, kFrontClockwise);
            runHook(postRenderFunction);
            if (s.dayLightSpotOn) drawDayLightScreenOverlay(&s);
            // The mirror's cull, matrix and lod setting are undone here, before the same objects
            // are drawn unmirrored.
            setSceneReflectionCull(&s, 0);
            Matrix4 identity;
            mat4Identity(&identity);
            setReflectionMatrix(d, &identity);
            setLodEnabled(d, lod);
            setRenderState(d, kCullState, kFrontClockwise);
            // In this branch the pre-render hook runs twice per call, and the post-render hook
            // runs once above and again in drawCurrentScene.
            runHook(preRenderFunction);
            renderSceneFrame(&s, eye, target, tw, th, 0, 0, 1, shadows, 1, shadowLevel, shadowMappingDegrade);
            followUps(s, shadows);
            setRenderState(d, kTargetPassState, kPassRender);
        } else {
            setSceneReflectionCull(&s, 0);
            setRenderState(d, kCullState, kFrontClockwise);
            runHook(preRenderFunction);
            renderSceneFrame(&s, eye, target, tw, th, 0, 0, 1, shadows, 1, shadowLevel, shadowMappingDegrade);
            followUps(s, shadows);
        }
    } else {
        // zfar and ambient belong to the scene, so both are saved and put back after the pass. An
        // ambient of 0.6 is drawn as 0.3; w is not halved.
        const float zfar = s.zfar;
        const Vector4 ambient = s.ambient;
        s.zfar = glowZFar;
        setSceneReflectionCull(&s, 0);
        s.ambient.x /= 2.0f;
        s.ambient.y /= 2.0f;
        s.ambient.z /= 2.0f;
        // Objects get shadows here only when softShadowsInGlow is at least 1; the dynamic lights
        // get none. No pre-render hook runs.
        renderSceneFrame(&s, eye, target, tw, th, 0, 0, 1, softShadowsInGlow >= 1, 1, -1, shadowMappingDegrade);
        followUps(s, false);
        s.zfar = zfar;
        s.ambient = ambient;
    }
    updateDrawFlagsAfterRender(s);
}

}  // namespace

void drawPlantsInScene(SceneContext* scene)
{
    if (scene) drawPlants(scene, cameraRig.lastEye, shadowsSwitch, scene->superRendu);
}

void drawCurrentScene(uint8_t fullPass)
{
    SceneContext& s = currentScene ? *currentScene : mainScene;
    RenderDevice* d = s.device ? s.device : simplePathDevice();
    // Leaves before any state or scene field is touched.
    if (!d) return;
    setOverlayArrow(axisArrowBuffer);
    setThunderRibbon(trailRibbonBuffer, trailRandomValues);
    const Vector3 eye = cameraRig.lastEye, target = cameraRig.lastTarget;
    // A. Preparation.
    if (s.glowState > 0 && s.toneCurveCopies == 0) s.glowState = 0;
    s.clonePassActive = 0;
    const float width = float(getRenderTargetWidth(d)), height = float(getRenderTargetHeight(d));
    // Not restored at the end: a stopped scene keeps this far distance after the call.
    if (animationPlaying == 0) s.zfar = 10000.0f;
    setRenderState(d, kPolygonOffsetState, 0);
    setRenderState(d, kCullState, kFrontClockwise);
    if (volumetricFogOn != 0 && playingOrProbe()) {
        fogStates(d, volumetricFogOn == 2);
        // The slice reaches beyond the fog's far distance: a fogFar of 100 gives 190.
        drawFogSlice(eye, target, width, height, fogFar * 1.9f);
        setRenderState(d, kBlendState, kBlendOff);
    }
    setRenderState(d, kCullState, kFrontClockwise);
    setViewMatrix(d, &viewMatrix);
    setAmbientColor(d, 0.1f, 0.1f, 0.3f);
    if (playingOrProbe() && drawEnvironmentSwitch != 0 && skyDome) drawSkyDome(d, fullPass);
    setWorldIdentity(d);
    setRenderState(d, kLightingState, 0);
    // B. Objects.
    if (s.worldCount > 0 || s.addedCount > 0) drawObjects(d, s, fullPass, width, height);
    // C. After the objects.
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kCullState, kCullOff);
    setRenderState(d, kBlendState, kBlendHigh);
    setRenderState(d, kDepthState, kDepthWriteOff);
    // A capture passes 1 whatever engine parameter 7 holds.
    drawLightHalos(probeDrawFlag ? 1 : engineParameter(7), false);
    if (fullPass == 1 && volumetricFogOn != 0 && playingOrProbe()) drawSceneBackFog(d, width, height, 1);
    setWorldIdentity(d);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kPolygonOffsetState, 0);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kCullState, kFrontClockwise);
    // Any nonzero superRendu runs the hook, while drawObjects draws only for exactly 1; a value of
    // 2 gives the hook without objects.
    if (s.superRendu != 0) runHook(postRenderFunction);
    restoreSceneViewAfterObjects(d, width, height);
    // Petals need a playing scene; a capture of a stopped one gets none, unlike fog and sky.
    if (animationPlaying == 1) drawScenePetals(d, s, width, height, false);
    else {
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kBlendState, kBlendHigh);
    }
    // An invalid bank number passes null instead of indexing outside thunderBanks.
    drawThunderBolts(isThunderBankNumber(thunderBank) ? &thunderBanks[thunderBank] : nullptr, eye, target);
    setRenderState(d, kCullState, kFrontClockwise);
}
