// The shadow step of the light loop: the daylight map and the four
// tetrahedral maps of each device light in modes 1 to 3 (with the active
// effect slots pointed at the shadowed family of the light), the stencil
// volumes of mode 0.
#include <cmath>

#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/clone_passes.h"
#include "renderers/dynamic_light_internal.h"
#include "renderers/fourty_directions.h"
#include "renderers/frame_light_passes.h"
#include "renderers/frame_lights.h"
#include "renderers/light_pass_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/pass_target.h"
#include "renderers/render_settings.h"
#include "renderers/shadow_map_passes.h"
#include "renderers/shadow_volumes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"

using namespace effect_slot;
using objectdraw::slotEffect;

namespace {

// An active slot written in the scene and in every registered scene, with
// the drawing scene's effect.
void setActiveSlot(SceneContext* scene, int slot, VertexBuffer* effect)
{
    // The scenes share one pointer, null included, so clearing a slot here also clears it in the
    // registered scenes.
    scene->builtInEffects[slot] = effect;
    forRegisteredSecondaryScenes(scene, [&](SceneContext* s) { s->builtInEffects[slot] = effect; });
}

void setShadowMappingSlots(SceneContext* scene, bool fourMaps)
{
    // The static, morph and tree slots change together, so casters of different kinds are not
    // drawn for different map layouts. lightMaps selects the four-map set before its faces and
    // puts the single-map set back on both of its exits.
    setActiveSlot(scene, activeShadowMappingEffect, slotEffect(scene, fourMaps ? SHADOWMAPPING4 : SHADOWMAPPING1));
    setActiveSlot(scene, activeShadowMappingMorphEffect,
                  slotEffect(scene, fourMaps ? SHADOWMAPPING4_MORPH : SHADOWMAPPING1_MORPH));
    setActiveSlot(scene, activeShadowMappingTreeEffect,
                  slotEffect(scene, fourMaps ? SHADOWMAPPING4_TREE : SHADOWMAPPING1_TREE));
}

// One row of a family switch: slot is the active slot to overwrite, while plain and soft are the
// slots its new effect is read from.
struct SlotChoice {
    int slot;
    int plain;
    int soft;
};

// Used by daylightMaps, which takes the soft column in mode 3 and the plain one in mode 2. It
// covers the four daylight slots, which the four-map table leaves out.
const SlotChoice kSingleShadowFamily[] = {
    {activeBump2LightEffect, EFFECT_SCRIPT_BUMP2_ONE, EFFECT_SCRIPT_BUMP2_ONE_SOFT},
    {activeWorldLightEffect, EFFECT_SCRIPT_BUMPWO_ONE, EFFECT_SCRIPT_BUMPWO_ONE_SOFT},
    {activeWorldLightMorphEffect, EFFECT_SCRIPT_BUMPWO_MORPH_ONE, EFFECT_SCRIPT_BUMPWO_MORPH_ONE_SOFT},
    {activeWorldLightAEffect, EFFECT_SCRIPT_BUMPWO_A_ONE, EFFECT_SCRIPT_BUMPWO_A_ONE_SOFT},
    {activeWorldLightAMorphEffect, EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE, EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE_SOFT},
    {activeWorldDaylightEffect, EFFECT_SCRIPT_BUMPWO_D_ONE, EFFECT_SCRIPT_BUMPWO_D_ONE_SOFT},
    {activeWorldDaylightMixEffect, EFFECT_SCRIPT_BUMPWO_D_MIX_ONE, EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT},
    {activeWorldDaylightMorphEffect, EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE, EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE_SOFT},
    {activeWorldDaylightMixMorphEffect, EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE,
     EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE_SOFT},
    {activeEnvmapLightEffect, EFFECT_SCRIPT_BUMP_ENVMAP_ONE, EFFECT_SCRIPT_BUMP_ENVMAP_ONE_SOFT},
    {activeEnvmapMorphLightEffect, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT},
    {activeMorphEmptyLightEffect, EFFECT_SCRIPT_MORPH_EMPTY_ONE, EFFECT_SCRIPT_MORPH_EMPTY_ONE_SOFT},
    {activeMorphPlainLightEffect, EFFECT_SCRIPT_MORPH_PLAIN_ONE, EFFECT_SCRIPT_MORPH_PLAIN_ONE_SOFT},
};

// Its slots also appear in the single-map table, so a daylight step and a device light step
// overwrite each other's choice. The slots must therefore be set again for the light about to be
// drawn. The four daylight slots have no row here; lightMaps empties them itself.
const SlotChoice kFourShadowFamily[] = {
    {activeBump2LightEffect, EFFECT_SCRIPT_BUMP2_FOURTY, EFFECT_SCRIPT_BUMP2_FOURTY_SOFT},
    {activeWorldLightEffect, EFFECT_SCRIPT_BUMPWO_FOURTY, EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT},
    {activeWorldLightMorphEffect, EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY, EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT},
    {activeWorldLightAEffect, EFFECT_SCRIPT_BUMPWO_A_FOURTY, EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT},
    {activeWorldLightAMorphEffect, EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY, EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT},
    {activeEnvmapLightEffect, EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY, EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT},
    {activeEnvmapMorphLightEffect, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY_SOFT},
    {activeMorphEmptyLightEffect, EFFECT_SCRIPT_MORPH_EMPTY_FOURTY, EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT},
    {activeMorphPlainLightEffect, EFFECT_SCRIPT_MORPH_PLAIN_FOURTY, EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT},
};

// The soft column of kFourShadowFamily as a flat list. A soft effect added to that table must be
// added here too, or it gets no FALLOFF from lightMaps.
const int kFourShadowSoftFalloff[] = {EFFECT_SCRIPT_BUMP2_FOURTY_SOFT,
                                      EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT,
                                      EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT,
                                      EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT,
                                      EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT,
                                      EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT,
                                      EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY_SOFT,
                                      EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT,
                                      EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT};

// VIEWPROJ and REFLEC of every light node in modes 2 and 3.
void setLightCameraList(SceneContext* scene)
{
    // The effects are found through the active slots, so this must run after the slots have their
    // final effects. Empty slots are skipped, as the daylight ones are after a device light.
    const Matrix4* reflection = &scene->device->matrices[kReflectionMatrix];
    auto both = [&](VertexBuffer* e) {
        if (!e) return;
        setEffectViewProj(e, "VIEWPROJ");
        setEffectMatrix(e, "REFLEC", reflection);
    };
    both(slotEffect(scene, activeWorldLightEffect));
    // The two environment map effects get VIEWPROJ only, without REFLEC.
    for (int slot : {activeEnvmapLightEffect, activeEnvmapMorphLightEffect})
        if (VertexBuffer* e = slotEffect(scene, slot)) setEffectViewProj(e, "VIEWPROJ");
    // The ambient effects are named directly, in both the single and four-map forms, because the
    // family tables do not switch them.
    for (int slot : {activeWorldLightMorphEffect, activeWorldLightAEffect, activeWorldDaylightEffect,
                     activeWorldDaylightMixEffect, activeWorldLightAMorphEffect, activeWorldDaylightMorphEffect,
                     activeWorldDaylightMixMorphEffect, EFFECT_SCRIPT_AMBIENT_ONE, EFFECT_SCRIPT_AMBIENT_MORPH_ONE,
                     EFFECT_SCRIPT_AMBIENT_FOURTY, EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY})
        both(slotEffect(scene, slot));
}

void restoreEntryTarget(SceneContext* scene, const FrameEntry& entry)
{
    setRenderTargetAndViewport(scene, entry.entryTarget);
    setViewMatrix(scene->device, &entry.entryView);
    setSubsetDrawHook(scene->device, nullptr);
}

}  // namespace

// The device's scene projection as the perspective of the four-map
// parameters (field of view in degrees, scale), keeping the camera's depth
// range; the camera's projection is saved into `saved`.
void loadFourMapProjection(RenderDevice* d, float fov, float scale, Matrix4* saved)
{
    *saved = d->matrices[kSceneProjectionMatrix];
    Matrix4 p = *saved;
    // The angle is halved while it is turned into radians, hence 360. For 120 degrees and scale
    // 0.8 this is 0.8 / tan(60 degrees), about 0.46; for 90 degrees and scale 1 it is 1. An angle
    // of 0 gives a value that is not finite, and the camera's projection is then kept unchanged.
    const float t = scale / std::tan(fov * 3.1415927f / 360.0f);
    if (std::isfinite(t)) {
        // Elements 10 to 15 are left alone, and they carry the camera's depth terms. Equal values
        // in 0 and 5 make the view square, whatever the camera's aspect.
        for (int k : {1, 2, 3, 4, 6, 7, 8, 9}) p[k] = 0.0f;
        p[0] = t;
        p[5] = t;
    }
    // Only the stored matrix changes here. The caller has to put `saved` back once its maps are
    // drawn.
    d->matrices[kSceneProjectionMatrix] = p;
}

namespace {

// The daylight step. The result has kind 1 when a single map is bound for the lit pass, and kind 0
// in mode 1 or when plainSceneFlag is set, where no map is drawn in any mode.
FrameShadowResult daylightMaps(SceneContext* scene, int32_t mode, const FrameEntry& entry, int32_t g,
                               SceneListNode* node)
{
    RenderDevice* d = scene->device;
    FrameShadowResult r{false, 0};
    if (!scene->plainSceneFlag) {
        setShadowMappingSlots(scene, false);
        const SceneList* objects = &frameLightObjects(node)->objects;
        r.drawn = drawDaylightShadowMapPass(scene, g, entry.entryView, objects, kFrameDaylight, scene->dayLightVector,
                                            entry.entryTarget) != 0;
        scene->shadowMapTexture = scene->lightPassState.shadowTextureBase;
        setProjectionFromScene(d);
        // The effect switch, the target restore and the texture binding below serve modes 2 and 3
        // only.
        if (mode == 1) return r;
        setActiveSlot(scene, currentWaterEffect,
                      slotEffect(scene, mode == 3 ? activeWaterOneSoftEffect : activeWaterOneEffect));
        for (const SlotChoice& c : kSingleShadowFamily)
            setActiveSlot(scene, c.slot, slotEffect(scene, mode == 3 ? c.soft : c.plain));
        restoreEntryTarget(scene, entry);
        setTextureStage0(d, scene->shadowMapTexture);
        r.kind = 1;
    } else if (mode == 1) {
        return r;
    }
    // Scenes with plainSceneFlag come here too in modes 2 and 3. Their slots were not switched, so
    // the matrices go to whatever effects the slots already hold.
    setLightCameraList(scene);
    return r;
}

// The device light step: four faces are drawn with a replaced projection, then the camera's state
// is restored. Mode 1 draws its receivers here and returns kind 0; modes 2 and 3 leave the maps
// bound and the slots switched for the lit pass, with kind 4.
FrameShadowResult lightMaps(SceneContext* scene, int32_t mode, const FrameEntry& entry, int32_t g, SceneListNode* node,
                            int32_t L, MapCasterList* kept)
{
    RenderDevice* d = scene->device;
    FrameShadowResult r{false, 0};
    Vector3 directions[4];
    fourtyFaceDirections(fourtyShadowViewMatrix, directions);
    setShadowMappingSlots(scene, true);
    const int32_t probe = scene->fourtyProbe;
    if (mode >= 2) {
        // This value holds only while the maps and the probe's copy are drawn; it goes back to 0
        // below. Mode 1 never sets it.
        scene->shadowMapPassKind = 2;
        if (probe) {
            scene->shadowMapScale[0] = 120.0f;
            scene->shadowMapScale[1] = 0.8f;
        }
    }
    const SceneList* objects = &frameLightObjects(node)->objects;
    Matrix4 camera;
    // The angle and scale are read here, so the probe's values must be stored before this call.
    loadFourMapProjection(d, scene->shadowMapScale[0], scene->shadowMapScale[1], &camera);
    openFourMapStretch(scene, g, L, kept);
    for (int face = 0; face < 4; face++)
        if (drawShadowMappedPass(scene, face, g, entry.entryView, objects, L, directions[face])) r.drawn = true;
    closeFourMapStretch();
    // The camera's matrix must be back before the projection is set from the scene, or later draws
    // would keep the four-map perspective.
    d->matrices[kSceneProjectionMatrix] = camera;
    setProjectionFromScene(d);
    scene->shadowMapTexture = scene->lightPassState.shadowTextureBase;
    if (mode >= 2) {
        // Undoes the probe's 120 and 0.8, so the next light starts from the usual angle and scale.
        scene->shadowMapScale[0] = fourMapAngle;
        scene->shadowMapScale[1] = 1.0f;
    }
    if (mode == 1) {
        setRenderTargetAndViewport(scene, entry.entryTarget);
        setViewMatrix(d, &entry.entryView);
        // Receivers are drawn only if at least one face drew something, and they get the direction
        // of the last face.
        if (r.drawn) drawShadowMapReceiverPass(scene, g, entry.entryView, objects, L, directions[3]);
        setShadowMappingSlots(scene, false);
        return r;
    }
    // With a probe the four maps are also copied side by side into its target.
    if (probe) dynlight::drawFourMapAtlas(scene);
    scene->shadowMapPassKind = 0;
    if (mode == 3 && r.drawn) {
        // Device lights can lie past the scene's own lights, which have no penumbra entry; those
        // use 0.042. The caller has already refused negative L.
        const float f = L < kSceneLights ? scene->interiorPenumbra[L] : 0.042f;
        const Vector3 falloff = {f, f, f};
        for (int slot : kFourShadowSoftFalloff)
            if (VertexBuffer* e = slotEffect(scene, slot)) setEffectVector(e, "FALLOFF", &falloff);
        setShadersFallOff(scene, falloff);
    }
    restoreEntryTarget(scene, entry);
    if (probe) {
        // A probe equal to kSecondary1 gives texture -1, the next one -2.
        setTextureStage0(d, -(probe - kSecondary1 + 1));
    } else {
        setTextureStage0(d, scene->shadowMapTexture);
        // The four maps have descending numbers from the base: with a base of -10 the stages 0 to
        // 3 get -10, -11, -12 and -13.
        setTextureStage1(d, scene->shadowMapTexture - 1);
        setTextureStage2(d, scene->shadowMapTexture - 2);
        setTextureStage3(d, scene->shadowMapTexture - 3);
    }
    // Softness follows renderModeInterior here, not `mode` as in the daylight step: 2 takes the
    // plain effects, other values the soft ones.
    const bool plain = scene->renderModeInterior == 2;
    for (const SlotChoice& c : kFourShadowFamily) {
        VertexBuffer* e = slotEffect(scene, plain ? c.plain : c.soft);
        // A soft effect this scene never made: the plain four-map one.
        if (!e) e = slotEffect(scene, c.plain);
        setActiveSlot(scene, c.slot, e);
    }
    // Removes the single-map daylight effects a previous daylight step may have left, so they
    // cannot be picked up while four maps are bound.
    for (int slot : {activeWorldDaylightEffect, activeWorldDaylightMixEffect, activeWorldDaylightMorphEffect,
                     activeWorldDaylightMixMorphEffect})
        setActiveSlot(scene, slot, nullptr);
    setShadowMappingSlots(scene, false);
    r.kind = 4;
    setLightCameraList(scene);
    return r;
}

}  // namespace

FrameShadowResult drawFrameLightMaps(SceneContext* scene, int32_t mode, const FrameEntry& entry, int32_t g,
                                     SceneListNode* node, int32_t L, MapCasterList* kept)
{
    if (!scene || !scene->device || !node) return {false, 0};
    // The daylight is tested before the range check because it is a marker, not a device light
    // number. The check then keeps L usable as an index in lightMaps.
    if (L == kFrameDaylight) return daylightMaps(scene, mode, entry, g, node);
    if (L < 0 || L >= kDeviceLightCount) return {false, 0};
    return lightMaps(scene, mode, entry, g, node, L, kept);
}

// Mode 0 counterpart of the map step. It returns whether any walk drew a volume.
bool drawFrameLightVolumes(SceneContext* scene, int32_t g, int32_t L, Vector3 eye, AddedVolumeEntries* kept,
                           LinkDepthMarks* links)
{
    RenderDevice* d = scene ? scene->device : nullptr;
    if (!d) return false;
    (void)eye;
    // This walk comes first because it rebuilds `kept` when stale; the skinned walk below only
    // reads the list, and falls back to the whole table if it is no longer current.
    bool drawn = drawAddedVolumesOf(scene, scene, g, L, kept);
    // The polygon offset is on for the clone volumes only, and goes off again before the skinned
    // ones.
    setRenderState(d, kPolygonOffsetState, 1);
    if (drawCloneShadowVolumes(scene, L, scene)) drawn = true;
    setRenderState(d, kPolygonOffsetState, 0);
    // A clone's script may change the world table: then the whole table.
    if (drawSkinnedVolumesOf(scene, scene, L, scene->NBClones > 0 ? nullptr : kept)) drawn = true;
    if (drawRegisteredSceneVolumes(scene, g, L)) drawn = true;
    // Closing states for the lit pass.
    setRenderState(d, kTargetPassState, kPassBoth);
    // These states are set even when nothing was drawn, so the lit pass starts the same way for
    // either result.
    setRenderState(d, kStencilState, 29);
    setRenderState(d, kPolygonOffsetState, 0);
    setRenderState(d, kOption103State, 0);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kCullState, kCullOn);
    resetLinkDepths(scene, links);
    return drawn;
}
