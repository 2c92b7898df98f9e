// The clone loops of the light, shadow-map and shadow-volume passes: the
// additive pass of one dynamic light, the depth pass into the current
// shadow map, the receiver pass and the two shadow-volume passes. Each walks
// the clones the base pass left visible (or shadow-visible), publishes the
// clone, runs its hook and hands it to the pass variant of the drawer of
// its source kind.
#include <algorithm>

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "renderers/clone_passes.h"
#include "renderers/clone_passes_internal.h"
#include "renderers/light_pass_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/shadow_volumes.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "script/runtime/run_script.h"

using namespace objectdraw;
using namespace clonepass;

namespace {

float distanceBetween(Vector3 a, Vector3 b)
{
    const Vector3 d = {a.x - b.x, a.y - b.y, a.z - b.z};
    return vec3Length(&d);
}

// The shadow loops draw only into a loaded scene on a device with a stencil.
RenderDevice* shadowLoopDevice(SceneContext* scene)
{
    RenderDevice* d = deviceOf(scene);
    // The four shadow loops below call this first and return false on null, before they have
    // changed any render state or switched the current scene.
    return scene && d && scene->objectsLoadedFlag && d->stencilAvailable ? d : nullptr;
}

// The start of a clone's draw in a loop: texture stages saved, the clone's
// environment flag (when asked), its world matrix, the actual clone and its
// pre-shader; true when the pre-shader left the draw flag set.
bool beginCloneDraw(SceneContext* scene, RenderDevice* d, int i, const CloneSlot& c, bool enviro)
{
    // Pairs with the restoreTextureStages at the end of the caller's iteration. The stages are
    // saved even when the hook then refuses the draw, so a caller must not leave the iteration
    // early once this has run.
    saveTextureStages(d);
    if (enviro) scene->drawEachEnviro = c.drawEnviro;
    setDeviceWorldMatrix(d, &c.worldMatrix);
    // Published before the hook runs, so that the scene already describes this clone while its
    // script executes.
    publishActualClone(scene, i, c);
    return runCloneHook(scene, c, c.preShader);
}

}  // namespace

// Relies on drawClonesPass having run for this scene in the frame, since it reads the visible flag
// and the world matrix stored there. A null callingScene stands for the scene itself; otherwise it
// is the scene that started the light's pass and becomes current again at the end.
void drawClonesForLight(SceneContext* scene, int32_t light, float range, SceneContext* callingScene)
{
    RenderDevice* d = deviceOf(scene);
    if (!scene || !d || !scene->drawClones || !scene->objectsLoadedFlag) return;
    if (!callingScene) callingScene = scene;
    std::copy(callingScene->lightPassState.refMatrices, callingScene->lightPassState.refMatrices + 5,
              scene->lightPassState.refMatrices);
    // From here on the function must end through endClonePass, which makes callingScene the
    // current scene again. The loop therefore uses continue and never returns.
    if (scene != callingScene) currentScene = scene;
    const uint8_t savedEnviro = scene->drawEachEnviro;
    scene->drawSwitches.passLight = -1;
    const float attenuation = isLightRecord(light) ? d->lights[light].attenuation : 0.0f;
    // The distance at which the light has faded to the scene's threshold, capped by range. With a
    // threshold of 5 and an attenuation of 0.1 the light reaches 50, so a range of 80 is cut to
    // 50. An attenuation of 0 is raised to 1e-6, which avoids the division by zero and, with that
    // threshold, leaves range as the limit.
    const float reach = std::min(range, scene->lightDrawThreshold / std::max(attenuation, 1e-6f));
    const Vector3 lp = isLightRecord(light) ? d->lights[light].position : Vector3{0.0f, 0.0f, 0.0f};
    for (int i = 0; i < cloneWalkCount(scene); i++) {
        CloneSlot& c = scene->clones[i];
        if (!c.visible || c.onlyShadow) continue;
        setRenderState(d, kDepthState, kDepthOn);
        // Set again for each clone because the added-object case below may turn the culling round
        // for a reflection; the next clone must not inherit that.
        setRenderState(d, kCullState, kFrontClockwise);
        if (c.object < 0) continue;
        saveTextureStages(d);
        scene->drawEachEnviro = c.drawEnviro;
        publishActualClone(scene, i, c);
        if (runCloneHook(scene, c, c.preShader)) {
            setDeviceWorldMatrix(d, &c.worldMatrix);
            const Vector3 P = translationOf(c.worldMatrix);
            // The radius comes from the slot's own object, while the draw uses S, which the hook
            // may have swapped. A missing object counts as radius 0 and is then judged by its
            // position alone.
            const MeshObject* own = sourceObject(scene, c, c.object);
            const float radius = own ? own->drawRadius : 0.0f;
            const int32_t S = scene->temporaryCloneWO;
            // The clone's sphere has to touch the light's: with a radius of 3 and a reach of 50
            // the clone is drawn at any distance below 53.
            if (distanceBetween(c.position, lp) < radius + reach) {
                switch (c.sourceKind) {
                case 2:
                    // An added source with a shader index of its own gets no additive pass here;
                    // only those drawn by the built-in effects do.
                    if (c.shader < 0 && sceneAddedObject(scene, S)) {
                        setRenderState(
                            d, kCullState,
                            scene->drawSwitches.reflectionPlaneActive ? kFrontCounterClockwise : kFrontClockwise);
                        // Both switches are put back to fixed values after the draw, not to saved
                        // ones: outside a draw the clone passes expect onlyShadowsSwitch at 1 and
                        // envmapPassMode at 0.
                        scene->drawSwitches.onlyShadowsSwitch = 0;
                        scene->drawSwitches.envmapPassMode = 1;
                        drawAddedForLight(scene, S, c.worldMatrix, light);
                        scene->drawSwitches.envmapPassMode = 0;
                        scene->drawSwitches.onlyShadowsSwitch = 1;
                    }
                    break;
                // Handles source kinds 0, 1 and 3. Any other kind falls through to a zero result
                // there and draws nothing.
                default: drawCloneWorldOrMorph(scene, i, c, light, S, P, -1, true, callingScene); break;
                }
            }
        }
        restoreTextureStages(d);
    }
    scene->drawEachEnviro = savedEnviro;
    endClonePass(scene, callingScene);
}

// Returns true when at least one clone was drawn into the map. The sum is built from the drawers'
// own results for skinned and morphed sources and from one per added object.
bool drawClonesShadowDepth(SceneContext* scene, int32_t light, SceneContext* callingScene)
{
    RenderDevice* d = shadowLoopDevice(scene);
    if (!d) return false;
    if (!callingScene) callingScene = scene;
    if (scene != callingScene) {
        currentScene = scene;
        // A secondary scene takes over just the values that describe the light's view: position,
        // axis, range and orthographic size. The rest of its light pass state stays its own.
        LightPassState& own = scene->lightPassState;
        const LightPassState& from = callingScene->lightPassState;
        own.passPosition = from.passPosition;
        own.passAxis = from.passAxis;
        own.passRange = from.passRange;
        own.passOrthoSize = from.passOrthoSize;
    }
    scene->frameEye = callingScene->frameEye;
    std::copy(callingScene->shadowFrustumCorners, callingScene->shadowFrustumCorners + 4, scene->shadowFrustumCorners);
    scene->shadowCloneWO = -1;
    int count = 0;
    for (int i = 0; i < cloneWalkCount(scene); i++) {
        CloneSlot& c = scene->clones[i];
        // Tests shadowVisible instead of visible, because a clone outside the camera's view can
        // still throw a shadow into it. Clones marked onlyShadow are drawn here as well.
        if (!c.shadowVisible || c.object < 0) continue;
        // For a negative light index the clone has to pass two more tests, the light's view and
        // the daylight caster test. The continue comes before saveTextureStages, so no restore is
        // owed for a skipped clone.
        if (light < 0) {
            const MeshObject* own = sourceObject(scene, c, c.object);
            const Vector3 P = translationOf(c.worldMatrix);
            if (!own || !testSphereInLightView(scene, P, own->drawRadius) ||
                !testDaylightCasterInView(scene, scene->dayLightVector, P, own->drawRadius))
                continue;
        }
        saveTextureStages(d);
        setDeviceWorldMatrix(d, &c.worldMatrix);
        publishActualClone(scene, i, c);
        scene->drawingCloneShadows = 1;
        // Cleared before each hook, so that a substitute chosen for one clone does not carry over
        // to the next.
        scene->shadowCloneWO = -1;
        // The insider index counts in the calling scene, so that scene's table is marked, not this
        // one's. The range test guards the array, as insider is negative for a clone without a
        // holder.
        if (c.insider >= 0 && c.insider < kSceneWorldObjects) callingScene->worldShadowMapReceiver[c.insider] = 1;
        // A clone without a shadow hook runs its ordinary pre-shader here too. drawingCloneShadows
        // is raised just for the length of this call and is what sets this run apart from the one
        // in the colour passes.
        const bool draw = runCloneHook(scene, c, c.preShaderShadows ? c.preShaderShadows : c.preShader);
        scene->drawingCloneShadows = 0;
        if (draw) {
            const int32_t S = scene->temporaryCloneWO;
            switch (c.sourceKind) {
            case 0:
                // The hook may have replaced the source, so S is looked up again before the tree
                // is posed and drawn.
                if (sceneWorldObject(scene, S)) {
                    poseCloneSource(scene, i, S);
                    count += drawSkinnedDepth(scene, S, c.hasPivots);
                }
                break;
            case 1:
            case 3:
                if (MeshObject* o = sourceObject(scene, c, S)) {
                    // The buffer tables are indexed with S only after sourceObject has returned an
                    // object for it.
                    VertexBuffer* vb = c.sourceKind == 1 ? scene->worldVertexBuffers[S] : scene->addedVertexBuffers[S];
                    count += drawMorphDepthKeys(scene, vb, o, c.key1, c.key2, c.t);
                }
                break;
            case 2: {
                // A hook can name another added object for the shadow alone. If S is 12 and the
                // script writes 40 to shadowCloneWO, object 40 goes into the depth map while the
                // other passes go on drawing 12.
                const int32_t index = scene->shadowCloneWO >= 0 ? scene->shadowCloneWO : S;
                MeshObject* o = sceneAddedObject(scene, index);
                // In this loop castShadow is asked of added sources only; skinned and morphed
                // clones cast without it.
                if (o && c.castShadow) {
                    drawDepth(scene, scene->addedVertexBuffers[index], o, light);
                    count++;
                }
                break;
            }
            default: break;
            }
        }
        restoreTextureStages(d);
    }
    endClonePass(scene, callingScene);
    // Cleared once more after the loop, because endClonePass does not touch it and the last
    // clone's substitute would otherwise stay in the scene.
    scene->shadowCloneWO = -1;
    setRenderState(d, kPolygonOffsetState, 0);
    return count > 0;
}

bool drawClonesShadowMapped(SceneContext* scene, int32_t light, SceneContext* callingScene)
{
    RenderDevice* d = shadowLoopDevice(scene);
    if (!d) return false;
    if (!callingScene) callingScene = scene;
    if (scene != callingScene) currentScene = scene;
    for (int i = 0; i < cloneWalkCount(scene); i++) {
        CloneSlot& c = scene->clones[i];
        if (!c.visible || c.object < 0) continue;
        if (beginCloneDraw(scene, d, i, c, false)) {
            const int32_t S = scene->temporaryCloneWO;
            const Vector3 P = translationOf(c.worldMatrix);
            switch (c.sourceKind) {
            case 0:
                if (sceneWorldObject(scene, S)) {
                    // The bone tree belongs to the source object and is shared by its clones, so
                    // it must be posed for this clone right before the draw.
                    poseCloneSource(scene, i, S);
                    drawSkinnedReceive(scene, S, c.hasPivots);
                }
                break;
            case 1:
            case 3:
                if (MeshObject* o = sourceObject(scene, c, S)) {
                    VertexBuffer* vb = c.sourceKind == 1 ? scene->worldVertexBuffers[S] : scene->addedVertexBuffers[S];
                    drawMorphReceiveKeys(scene, vb, o, c.key1, c.key2, c.t);
                }
                break;
            case 2:
                if (MeshObject* o = sceneAddedObject(scene, S)) {
                    int32_t l1, l2, l3;
                    firstThreeLights(c, o, P, callingScene, &l1, &l2, &l3);
                    // An added clone receives the map of its first light, and that of its second
                    // when precomputed lights are in use. With lights 4 and 7 the pass of light 7
                    // is skipped unless that switch is on; a third light is never received here.
                    if (c.castShadow &&
                        (light == l1 || (light == l2 && callingScene->drawSwitches.usePrecomputedLights))) {
                        // beginCloneDraw has set this matrix already, but the hook has run since;
                        // setting it again makes sure the receiver is drawn at the clone's place.
                        setDeviceWorldMatrix(d, &c.worldMatrix);
                        drawReceive(scene, scene->addedVertexBuffers[S], o);
                    }
                }
                break;
            default: break;
            }
        }
        restoreTextureStages(d);
    }
    endClonePass(scene, callingScene);
    return false;
}

bool drawCloneShadowVolumes(SceneContext* scene, int32_t lightSlot, SceneContext* callingScene)
{
    RenderDevice* d = shadowLoopDevice(scene);
    if (!d) return false;
    if (!callingScene) callingScene = scene;
    if (scene != callingScene) currentScene = scene;
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthWriteOff);
    setRenderState(d, kPolygonOffsetState, 0);
    int count = 0;
    for (int i = 0; i < cloneWalkCount(scene); i++) {
        CloneSlot& c = scene->clones[i];
        if (!c.visible || c.object < 0) continue;
        if (beginCloneDraw(scene, d, i, c, true)) {
            const int32_t S = scene->temporaryCloneWO;
            const Vector3 P = translationOf(c.worldMatrix);
            switch (c.sourceKind) {
            case 0:
            case 1:
            // Pass kind 1 selects the shadow volumes of a light slot. onlyShadowsSwitch is left as
            // it is, unlike in the light passes, which lower it for the draw.
            case 3: count += drawCloneWorldOrMorph(scene, i, c, lightSlot, S, P, 1, false, callingScene); break;
            case 2:
                if (MeshObject* o = sceneAddedObject(scene, S)) {
                    int32_t l1, l2, l3;
                    firstThreeLights(c, o, P, callingScene, &l1, &l2, &l3);
                    // The daylight substitute sits at index R, the first one past the current
                    // lights: with 6 lights it is number 6. Writing R back to lightCount below
                    // drops it, so it lives for this clone alone.
                    const int32_t R = d->lightCount;
                    bool substitute = false;
                    if (l1 == kDayLight && (o->drawFlags & 3) == 2)
                        substitute = defineDaylightSubstitute(d, R, P, callingScene->dayLightVector,
                                                              callingScene->dayLightColor, 0.1f, 50.0f);
                    if (c.castShadow) {
                        if (lightSlot == l1) {
                            // Daylight without a substitute is handed on as kNoLight, never as the
                            // daylight index itself.
                            const int32_t used = l1 == kDayLight ? (substitute ? R : kNoLight) : l1;
                            drawAddedShadowVolume(scene, S, used, o, c.worldMatrix, callingScene);
                            count++;
                        } else if (lightSlot == l2 && callingScene->drawSwitches.usePrecomputedLights) {
                            drawAddedShadowVolume(scene, S, l2, o, c.worldMatrix, callingScene);
                            count++;
                        }
                    }
                    d->lightCount = R;
                }
                break;
            default: break;
            }
        }
        restoreTextureStages(d);
    }
    endClonePass(scene, callingScene);
    setRenderState(d, kPolygonOffsetState, 0);
    return count > 0;
}

// Unlike drawCloneShadowVolumes this one does not pick lights for each clone: the given light
// casts from every clone within reach. The distance is compared with reach as it comes, with no
// object radius added.
bool drawCloneShadowVolumesForLight(SceneContext* scene, int32_t light, float reach, SceneContext* callingScene)
{
    RenderDevice* d = shadowLoopDevice(scene);
    if (!d) return false;
    if (!callingScene) callingScene = scene;
    if (scene != callingScene) currentScene = scene;
    const uint8_t savedEnviro = scene->drawEachEnviro;
    scene->drawSwitches.passLight = -1;
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kPolygonOffsetState, 0);
    const Vector3 lp = isLightRecord(light) ? d->lights[light].position : Vector3{0.0f, 0.0f, 0.0f};
    int count = 0;
    for (int i = 0; i < cloneWalkCount(scene); i++) {
        CloneSlot& c = scene->clones[i];
        if (!c.visible || c.object < 0) continue;
        // beginCloneDraw has to stay on the left of the test. It saves the texture stages that the
        // end of the iteration restores; with the distance tested first, a clone out of reach
        // would restore stages that were never saved for it.
        if (beginCloneDraw(scene, d, i, c, true) && distanceBetween(c.position, lp) < reach) {
            const int32_t S = scene->temporaryCloneWO;
            const Vector3 P = translationOf(c.worldMatrix);
            switch (c.sourceKind) {
            case 0:
            case 1:
            case 3: count += drawCloneWorldOrMorph(scene, i, c, light, S, P, 2, false, callingScene); break;
            case 2:
                if (MeshObject* o = sceneAddedObject(scene, S); o && c.castShadow) {
                    drawAddedShadowVolume(scene, S, light, o, c.worldMatrix, callingScene);
                    count++;
                }
                break;
            default: break;
            }
        }
        restoreTextureStages(d);
    }
    // beginCloneDraw has overwritten this flag with each clone's own value.
    scene->drawEachEnviro = savedEnviro;
    endClonePass(scene, callingScene);
    setRenderState(d, kPolygonOffsetState, 0);
    return count > 0;
}

void drawClonesForLightInScenes(SceneContext* scene, int32_t light, float range)
{
    // The main scene goes first, then the registered secondary ones. All of them get the main
    // scene as callingScene, so they share its lights and leave it as the current scene.
    drawClonesForLight(scene, light, range, scene);
    forRegisteredSecondaryScenes(scene, [&](SceneContext* s) { drawClonesForLight(s, light, range, scene); });
}

bool drawClonesShadowDepthInScenes(SceneContext* scene, int32_t light)
{
    bool drew = drawClonesShadowDepth(scene, light, scene);
    // The draw call stands on the left of the || on purpose. The other way round, the first scene
    // that drew something would keep the remaining scenes from being drawn at all. The same order
    // is needed in the functions below.
    forRegisteredSecondaryScenes(scene,
                                 [&](SceneContext* s) { drew = drawClonesShadowDepth(s, light, scene) || drew; });
    return drew;
}

bool drawClonesShadowMappedInScenes(SceneContext* scene, int32_t light)
{
    bool drew = drawClonesShadowMapped(scene, light, scene);
    forRegisteredSecondaryScenes(scene,
                                 [&](SceneContext* s) { drew = drawClonesShadowMapped(s, light, scene) || drew; });
    return drew;
}

bool drawCloneShadowVolumesInScenes(SceneContext* scene, int32_t lightSlot)
{
    bool drew = drawCloneShadowVolumes(scene, lightSlot, scene);
    forRegisteredSecondaryScenes(scene,
                                 [&](SceneContext* s) { drew = drawCloneShadowVolumes(s, lightSlot, scene) || drew; });
    return drew;
}

bool drawCloneShadowVolumesForLightInScenes(SceneContext* scene, int32_t light, float reach)
{
    bool drew = drawCloneShadowVolumesForLight(scene, light, reach, scene);
    forRegisteredSecondaryScenes(
        scene, [&](SceneContext* s) { drew = drawCloneShadowVolumesForLight(s, light, reach, scene) || drew; });
    return drew;
}
