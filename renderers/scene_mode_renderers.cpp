// The four render-mode renderers: the entry they share (the frame values
// their stages read), the set-up and the main object passes that draw the
// base image with the registered scenes placed and drawn in it
// (renderers/secondary_scene_drawing.h), then the light stages
// (renderers/frame_light_passes.h).
#include "renderers/scene_mode_renderers.h"

#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/batches_waiting.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/builtin_effects.h"
#include "renderers/clone_passes.h"
#include "renderers/draw_prefetch.h"
#include "renderers/frame_light_passes.h"
#include "renderers/frame_render_driver.h"
#include "renderers/held_constants.h"
#include "renderers/light_pass_constants.h"
#include "renderers/mirror_passes.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/point_clouds.h"
#include "renderers/scene_object_passes.h"
#include "renderers/secondary_scene_drawing.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/scene_passes.h"
#include "scene/texture_uploads.h"
#include "scene/visibility_tests.h"

using namespace effect_slot;

uint8_t daylightSeparateFor(const SceneContext* scene, int32_t mode, bool shadowsOn)
{
    if (!shadowsOn) return scene->renderDrawDaylight ? 0 : 1;
    if (mode < 2) return 1;
    // Modes 2 and 3 draw the daylight in its own shadowed pass unless every
    // added object carries the shadow tag.
    if (scene->addedCount <= 0) return 1;
    for (int i = 0; i < scene->addedCount && i < kSceneAddedObjects; i++) {
        drawprefetch::addedWalkAhead(scene, i, &MeshObject::drawFlags);
        const MeshObject* o = scene->addedObjects[i];
        if (o && !(o->drawFlags & kShadowTagBit)) return 1;
    }
    return 0;
}

int32_t currentRenderTargetCode(const RenderDevice* device)
{
    const int i = device->currentTargetIndex;
    if (i < 0 || i == kScreenTargetIndex || i >= kSecondarySurfaceCount) return kRenderPrimary;
    return kSecondary1 + i;
}

FrameEntry enterSceneRenderer(SceneContext* scene, int32_t mode, uint8_t shadowsOn, int32_t shadowLevel)
{
    FrameEntry entry{};
    entry.entryTarget = kRenderPrimary;
    if (mode >= 1 && scene->device) {
        entry.entryTarget = currentRenderTargetCode(scene->device);
        entry.entryView = scene->device->matrices[kViewMatrix];
        scene->daylightMapClearPending = 1;
        for (int32_t& pending : scene->lightPassState.mapHoldsContent) pending = 1;
    }
    entry.shadowLevel = shadowLevel < 0 ? 0 : shadowLevel;
    entry.shadowsOn = shadowsOn != 0;
    scene->drawSwitches.daylightSeparate = daylightSeparateFor(scene, mode, entry.shadowsOn);
    scene->drawSwitches.passLight = -1;
    return entry;
}

namespace {

VertexBuffer* effectIn(const SceneContext* scene, int slot)
{
    return isBuiltInEffectSlot(slot) ? scene->builtInEffects[slot] : nullptr;
}

// The selection slots of one render mode, pointed at the effects of `from`
// (the drawing scene, whose waterBump picks the water variants).
void writeSelections(SceneContext* into, const SceneContext* from, int32_t mode)
{
    VertexBuffer** to = into->builtInEffects;
    const bool bump = from->waterEffectSecondLayer != 0;
    to[activeWaterEffect] = effectIn(from, bump ? EFFECT_SCRIPT_WATER_BUMP : EFFECT_SCRIPT_WATER_BASIC);
    to[currentWaterEffect] = to[activeWaterEffect];
    to[activeWaterAmbientEffect] = effectIn(from, bump ? EFFECT_SCRIPT_WATER_AMB_BUMP : EFFECT_SCRIPT_WATER_AMB_BASIC);
    if (mode >= 2)
        to[activeWaterOneEffect] = effectIn(from, bump ? EFFECT_SCRIPT_WATER_ONE_BUMP : EFFECT_SCRIPT_WATER_ONE_BASIC);
    if (mode == 3)
        to[activeWaterOneSoftEffect] =
            effectIn(from, bump ? EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP : EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC);
    to[activeBump2LightEffect] = effectIn(from, EFFECT_SCRIPT_BUMP2_BASIC);
    to[activeWorldLightEffect] = effectIn(from, EFFECT_SCRIPT_BUMPWO_BASIC);
    to[activeWorldLightMorphEffect] = effectIn(from, EFFECT_SCRIPT_BUMPWO_MORPH_BASIC);
    to[activeWorldLightAEffect] = effectIn(from, EFFECT_SCRIPT_BUMPWO_A_BASIC);
    to[activeWorldLightAMorphEffect] = effectIn(from, EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC);
    to[activeWorldDaylightEffect] = effectIn(from, EFFECT_SCRIPT_BUMPWO_D_BASIC);
    to[activeWorldDaylightMorphEffect] = effectIn(from, EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC);
    if (mode == 2) {
        to[activeWorldDaylightMixEffect] = effectIn(from, EFFECT_SCRIPT_BUMPWO_D_MIX_ONE);
        to[activeWorldDaylightMixMorphEffect] = effectIn(from, EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE);
    } else if (mode == 3) {
        to[activeWorldDaylightMixEffect] = effectIn(from, EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT);
        to[activeWorldDaylightMixMorphEffect] = effectIn(from, EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE_SOFT);
    }
    to[activeEnvmapLightEffect] = effectIn(from, EFFECT_SCRIPT_BUMP_ENVMAP_BASIC);
    to[activeEnvmapMorphLightEffect] = effectIn(from, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC);
    to[activeMorphEmptyLightEffect] = effectIn(from, EFFECT_SCRIPT_MORPH_EMPTY_BASIC);
    to[activeMorphPlainLightEffect] = effectIn(from, EFFECT_SCRIPT_MORPH_PLAIN_BASIC);
}

// The camera constants of the set-up: VIEWPROJ and REFLEC on each effect of
// the list (the four AMBIENT_ONE and _FOURTY effects and the two mixed
// daylight selections in modes 2 and 3 only). The end of stage 1 sets the
// same list without the four AMBIENT_ONE and _FOURTY effects.
void setSetupCameraList(SceneContext* scene, int32_t mode, bool withAmbientMaps = true)
{
    static const int common[] = {EFFECT_SCRIPT_AMBIENT,         EFFECT_SCRIPT_AMBIENT_MORPH,
                                 EFFECT_SCRIPT_BUMPWO_D_AMB,    EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH,
                                 EFFECT_SCRIPT_BUMP_ENVMAP_AMB, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB,
                                 activeEnvmapLightEffect,       activeEnvmapMorphLightEffect,
                                 activeWorldLightEffect,        activeWorldLightMorphEffect,
                                 activeWorldLightAEffect,       activeWorldLightAMorphEffect,
                                 activeWorldDaylightEffect,     activeWorldDaylightMorphEffect};
    static const int shadowed[] = {EFFECT_SCRIPT_AMBIENT_ONE,    EFFECT_SCRIPT_AMBIENT_MORPH_ONE,
                                   EFFECT_SCRIPT_AMBIENT_FOURTY, EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY,
                                   activeWorldDaylightMixEffect, activeWorldDaylightMixMorphEffect};
    const Matrix4* reflection = &scene->device->matrices[kReflectionMatrix];
    auto set = [&](int slot) {
        if (VertexBuffer* e = effectIn(scene, slot)) {
            setEffectViewProj(e, "VIEWPROJ");
            setEffectMatrix(e, "REFLEC", reflection);
        }
    };
    for (int slot : common) set(slot);
    if (mode >= 2)
        for (int slot : shadowed)
            if (withAmbientMaps || slot == activeWorldDaylightMixEffect || slot == activeWorldDaylightMixMorphEffect)
                set(slot);
}

// Where the frame draws: only inside the stencil area of the active script
// reflection plane (RENDER, BOTH, EQUAL_ONE) unless the water effect is on;
// otherwise RENDER alone.
void setFrameTargetPass(SceneContext* scene)
{
    RenderDevice* d = scene->device;
    if (scene->reflectionDrawing && !scene->waterEffectOn) {
        setRenderState(d, kTargetPassState, kPassRender);
        setRenderState(d, kTargetPassState, kPassBoth);
        setRenderState(d, kStencilState, 26);
    } else {
        setRenderState(d, kTargetPassState, kPassRender);
    }
}

bool isStaticVisible(const SceneContext* scene, int j, const MeshObject* w)
{
    return w && objectFrameVisible(w) && !scene->worldBoneTrees[j] && !w->boneTree;
}

uint8_t smoothingOf(const SceneContext* scene, int j) { return scene->package.smoothing[j]; }

// The static passes test an object's smoothing (a table of the scene's own)
// before its record, and ask ahead only for the records of the objects of
// their smoothing: the others' lines are never read.
static_assert(kSceneSmoothingEntries >= kSceneWorldObjects, "every world object has its smoothing entry");
auto smoothingIs(const SceneContext* scene, uint8_t value)
{
    return [scene, value](int k) { return smoothingOf(scene, k) == value; };
}

void drawWorldBuffer(SceneContext* scene, int j)
{
    setCurrentVertexBuffer(scene->device, scene->worldVertexBuffers[j]);
    drawCurrentVertexBuffer(scene->device);
}

void bindParams(const SceneContext* scene, VertexBuffer* e, const MeshObject* o)
{
    const bool own = scene->scriptParamsIndex < 0;
    objectdraw::setHeldVector4(e, objectdraw::kHeldVSParams, own ? o->VSParams : scene->scriptParams[0]);
    objectdraw::setHeldVector4(e, objectdraw::kHeldPSParams, own ? o->PSParams : scene->scriptParams[1]);
}

void setColour(VertexBuffer* e, objectdraw::HeldName name, Vector4 c)
{
    objectdraw::setHeldVector3(e, name, c.x, c.y, c.z);
}
void setColour(VertexBuffer* e, const char* name, Vector4 c) { setEffectColor(e, name, c.x, c.y, c.z); }

// One smooth static world object with the ambient effect (its own ambient
// effect, else EFFECT_SCRIPT_AMBIENT) and the ambient colour given; false
// when there is no effect and nothing is drawn.
bool drawAmbientLit(SceneContext* scene, int j, MeshObject* w, Vector4 ambient)
{
    RenderDevice* d = scene->device;
    VertexBuffer* e = w->passEffects[0] ? w->passEffects[0] : effectIn(scene, EFFECT_SCRIPT_AMBIENT);
    if (!e) return false;  // no effect for the pass: the draw is skipped
    setDrawEffect(d, e);
    setSubsetDrawHook(d, &scene->drawHooks[kAmbientTexBumpHook]);
    objectdraw::setHeldMatrix(e, objectdraw::kHeldWorld, w->worldMatrix);
    bindParams(scene, e, w);
    setColour(e, objectdraw::kHeldAmbient, ambient);
    drawWorldBuffer(scene, j);
    setDrawEffect(d, nullptr);
    setSubsetDrawHook(d, nullptr);
    return true;
}

// One smooth static EXTERIOR object: the daylight with the ambient unless the
// daylight is drawn apart or the object has planes, else the ambient alone;
// the ambient colour (not the second one) either way; false when nothing
// is drawn.
bool drawDaylightOrAmbient(SceneContext* scene, int j, MeshObject* w)
{
    RenderDevice* d = scene->device;
    if (!scene->drawSwitches.daylightSeparate && w->planeCount <= 0) {
        VertexBuffer* e = w->passEffects[4] ? w->passEffects[4] : effectIn(scene, EFFECT_SCRIPT_BUMPWO_D_AMB);
        if (!e) return false;
        setDrawEffect(d, e);
        setSubsetDrawHook(d, &scene->drawHooks[kSunTexBumpHook]);
        objectdraw::setHeldMatrix(e, objectdraw::kHeldWorld, w->worldMatrix);
        bindParams(scene, e, w);
        const Vector3 L = {-scene->dayLightVector.x, -scene->dayLightVector.y, -scene->dayLightVector.z};
        objectdraw::setHeldVector3(e, objectdraw::kHeldLightDir, L.x, L.y, L.z);
        setColour(e, objectdraw::kHeldColor, scene->dayLightColor);
        setColour(e, objectdraw::kHeldAmbient, scene->ambient);
        drawWorldBuffer(scene, j);
        setDrawEffect(d, nullptr);
        setSubsetDrawHook(d, nullptr);
        return true;
    }
    return drawAmbientLit(scene, j, w, scene->ambient);
}

// The per-frame constants of the water effects of the render mode, with the
// ambient colour on the one-map ones (modes 2 and 3).
void setWaterConstants(SceneContext* scene, int32_t mode)
{
    if (!scene->waterEffectOn) return;
    const Vector3 a = scene->waterEffectAspect;
    const Vector3 scale = {0.5f * a.x, -0.5f * a.y, a.z};
    const float* w = scene->waterEffect;
    const Vector4 params = {w[0], w[1], w[2], w[3]};
    const Vector4 params2 = {w[4], w[5], w[6], w[7]};
    const Vector4 params3 = {w[8], w[9], w[10], scene->waterEffectHypnosisSecond};
    std::vector<int> effects = {EFFECT_SCRIPT_WATER_AMB_BASIC, EFFECT_SCRIPT_WATER_BASIC};
    if (mode >= 2) effects.push_back(EFFECT_SCRIPT_WATER_ONE_BASIC);
    if (mode == 3) effects.push_back(EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC);
    effects.push_back(EFFECT_SCRIPT_WATER_AMB_BUMP);
    effects.push_back(EFFECT_SCRIPT_WATER_BUMP);
    if (mode >= 2) effects.push_back(EFFECT_SCRIPT_WATER_ONE_BUMP);
    if (mode == 3) effects.push_back(EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP);
    for (int slot : effects) {
        VertexBuffer* e = effectIn(scene, slot);
        if (!e) continue;
        setEffectVector4(e, "PARAMS3", &params3);
        setEffectVector4(e, "PARAMS2", &params2);
        setEffectVector4(e, "PARAMS", &params);
        setEffectVector(e, "SCALE", &scale);
        setEffectViewProj(e, "VIEWPROJ");
    }
    if (mode < 2) return;
    std::vector<int> ambient = {EFFECT_SCRIPT_WATER_ONE_BASIC, EFFECT_SCRIPT_WATER_ONE_BUMP};
    if (mode == 3) {
        ambient.push_back(EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC);
        ambient.push_back(EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP);
    }
    for (int slot : ambient)
        if (VertexBuffer* e = effectIn(scene, slot)) setColour(e, "Ambient", scene->ambient);
}

int worldCountOf(const SceneContext* scene)
{
    return scene->worldCount < 0 ? 0 : scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
}

int addedCountOf(const SceneContext* scene)
{
    return scene->addedCount < 0 ? 0 : scene->addedCount < kSceneAddedObjects ? scene->addedCount : kSceneAddedObjects;
}

// What the opaque ambient and daylight passes over the static world objects
// visited last and drew last, and whether every buffer they drew reaches no
// subset in the blended layers.
struct BlendedWorldRound {
    bool reachesNone = true;
    const MeshObject* lastVisited = nullptr;
    int lastDrawn = -1;
};

// The six passes over the static world objects: flat, ambient and daylight
// opaque layers, then the same three groups' blended layers.
void drawStaticWorldObjects(SceneContext* scene, bool shadowsOn)
{
    RenderDevice* d = scene->device;
    const bool reflecting = scene->reflectionDrawing != 0;
    const int n = worldCountOf(scene);
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthLessEqual);
    setFrameTargetPass(scene);
    setRenderState(d, kPolygonOffsetState, 0);

    // Flat objects, opaque layers.
    for (int j = 0; j < n; j++) {
        drawprefetch::worldWalkAheadWhere(scene, j, smoothingIs(scene, 0), &MeshObject::renderMarks,
                                          &MeshObject::boneTree, &MeshObject::kind);
        MeshObject* w = scene->worldObjects[j];
        if (smoothingOf(scene, j) != 0 || !isStaticVisible(scene, j, w)) continue;
        setDeviceWorldMatrix(d, &w->worldMatrix);
        if (w->kind == kMeshKindEmpty || w->kind == kMeshKindNoEmitter) continue;
        setRenderState(d, kCullState, reflecting ? kFrontClockwise : kFrontCounterClockwise);
        setRenderState(d, kTransparencyClassState, 66);
        setRenderState(d, kLightingState, 0);
        setRenderState(d, kDepthState, kDepthOn);
        drawWorldBuffer(scene, j);
    }
    setRenderState(d, kTransparencyClassState, 66);

    // What the opaque ambient and daylight passes visited and drew: the
    // blended passes visit the same objects in the same order (without the
    // water effect), and when none of the buffers drawn has a subset of a
    // blended class they only repeat the opaque passes' requests.
    BlendedWorldRound opaque;
    auto noteOpaque = [&](int j, const MeshObject* w, bool drawn) {
        opaque.lastVisited = w;
        if (!drawn) return;
        opaque.lastDrawn = j;
        if (opaque.reachesNone) opaque.reachesNone = bufferReachesNoBlendedSubset(scene->worldVertexBuffers[j]);
    };
    // Ambient-lit smooth objects (EMPTY and PLAIN), opaque layers.
    auto ambientPass = [&](bool depthState) {
        for (int j = 0; j < n; j++) {
            drawprefetch::worldWalkAheadWhere(scene, j, smoothingIs(scene, 1), &MeshObject::renderMarks,
                                              &MeshObject::boneTree, &MeshObject::kind);
            MeshObject* w = scene->worldObjects[j];
            if (smoothingOf(scene, j) != 1 || !isStaticVisible(scene, j, w) || w->kind >= 2) continue;
            setDeviceWorldMatrix(d, &w->worldMatrix);
            if (depthState) setRenderState(d, kDepthState, kDepthOn);
            setRenderState(d, kCullState, reflecting ? kFrontCounterClockwise : kFrontClockwise);
            const bool drawn = drawAmbientLit(scene, j, w, scene->ambientSecond);
            if (depthState) noteOpaque(j, w, drawn);
        }
    };
    // Daylight-lit smooth EXTERIOR objects; in the blended pass those with
    // planes wait for the water passes while the water effect is on.
    auto daylightPass = [&](bool depthState, bool blended) {
        for (int j = 0; j < n; j++) {
            drawprefetch::worldWalkAheadWhere(scene, j, smoothingIs(scene, 1), &MeshObject::renderMarks,
                                              &MeshObject::boneTree, &MeshObject::kind, &MeshObject::planeCount);
            MeshObject* w = scene->worldObjects[j];
            if (smoothingOf(scene, j) != 1 || !isStaticVisible(scene, j, w) || w->kind != kMeshKindExterior) continue;
            if (blended && scene->waterEffectOn && w->planeCount >= 1) continue;
            setDeviceWorldMatrix(d, &w->worldMatrix);
            setRenderState(d, kCullState, reflecting ? kFrontCounterClockwise : kFrontClockwise);
            if (depthState) setRenderState(d, kDepthState, kDepthOn);
            const bool drawn = drawDaylightOrAmbient(scene, j, w);
            if (depthState) noteOpaque(j, w, drawn);
        }
    };
    ambientPass(true);
    daylightPass(true, false);

    setRenderState(d, kTransparencyClassState, shadowsOn ? 67 : 65);
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kDepthState, kDepthOn);

    // Flat objects again: EMPTY ones are drawn here, culled the other way.
    for (int j = 0; j < n; j++) {
        drawprefetch::worldWalkAheadWhere(scene, j, smoothingIs(scene, 0), &MeshObject::renderMarks,
                                          &MeshObject::boneTree, &MeshObject::kind);
        MeshObject* w = scene->worldObjects[j];
        if (smoothingOf(scene, j) != 0 || !isStaticVisible(scene, j, w)) continue;
        setDeviceWorldMatrix(d, &w->worldMatrix);
        if (w->kind == kMeshKindNoEmitter) continue;
        if (reflecting) {
            if (w->kind == kMeshKindExterior && w->planeCount > 0) continue;
            setRenderState(d, kCullState, w->kind != kMeshKindEmpty ? kFrontClockwise : kFrontCounterClockwise);
        } else {
            setRenderState(d, kCullState, w->kind != kMeshKindEmpty ? kFrontCounterClockwise : kFrontClockwise);
        }
        drawWorldBuffer(scene, j);
    }

    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    setRenderState(d, kTransparencyClassState, 67);
    if (!scene->waterEffectOn && blendedRoundCanBeLeftOut(d, opaque.reachesNone)) {
        // Left out: only what the round's last visit and last draw leave
        // (the world matrix, the culling and the current buffer) is set.
        if (opaque.lastVisited) {
            setDeviceWorldMatrix(d, &opaque.lastVisited->worldMatrix);
            setRenderState(d, kCullState, reflecting ? kFrontCounterClockwise : kFrontClockwise);
        }
        if (opaque.lastDrawn >= 0) setCurrentVertexBuffer(d, scene->worldVertexBuffers[opaque.lastDrawn]);
    } else {
        ambientPass(false);
        daylightPass(false, true);
    }
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
}

bool containerQualifies(const SceneContext* main, int32_t c, bool kindBelowTwoCounts)
{
    if (c < 0) return true;
    const MeshObject* w = sceneWorldObject(main, c);
    if (!w) return false;  // a container outside the table: the object is skipped
    return objectFrameVisible(w) || (kindBelowTwoCounts && w->kind < 2);
}

// The bump half and whether the object has morph keys (a copy's are its
// source's), read from the object the walk looked up: what
// getAddedMorphKeyCount reads, without looking the object up again.
int addedClass(const SceneContext* scene, const MeshObject* o)
{
    int32_t keys = o->keyCount;
    if (o->sourceIndex >= 0) {
        const MeshObject* source = sceneAddedObject(scene, o->sourceIndex);
        keys = source ? source->keyCount : 0;
    }
    return (o->bump ? 2 : 0) + (keys > 0 ? 1 : 0);
}

bool drawsBySubsetsWithoutModes(const VertexBuffer* vb) { return vb->wholeMeshSubsets && !vb->hasSubsetModes; }

}  // namespace

bool bufferReachesNoBlendedSubset(const VertexBuffer* vb)
{
    return !vb || (drawsBySubsetsWithoutModes(vb) && (!vb->lodCopy || drawsBySubsetsWithoutModes(vb->lodCopy)));
}

bool addedDrawReachesNoBlendedSubset(const SceneContext* scene, int32_t n)
{
    const MeshObject* o = sceneAddedObject(scene, n);
    const VertexBuffer* vb = o ? scene->addedVertexBuffers[n] : nullptr;
    if (!vb) return true;  // the drawers draw nothing and change nothing
    if (o->kind == kMeshKindPoints || o->kind == kMeshKindFlatBatch || (o->kind & 7) == kMeshKindGlass) return false;
    const MeshObject* source = o->sourceIndex >= 0 ? sceneAddedObject(scene, o->sourceIndex) : nullptr;
    if (o->bump || (source && source->bump)) return false;
    return bufferReachesNoBlendedSubset(vb);
}

bool blendedRoundCanBeLeftOut(const RenderDevice* d, bool everyObjectReachesNone)
{
    return everyObjectReachesNone && !d->keepStatesAfterDraw && !linesWaiting(d) && !quadsWaiting(d);
}

namespace {

// The added objects in daylight: each class in the draw order, opaque then
// blended layers.
void drawAddedClasses(SceneContext* scene)
{
    RenderDevice* d = scene->device;
    // The added-object drawers only draw (they run no script, and change
    // nothing the selection or the class reads), so the lists made before
    // the first draw hold for both layers.
    static thread_local std::vector<int32_t> classes[4];
    listAddedClasses(scene, false, classes);
    // The blended layers take only subsets of the blended classes. When no
    // object has one, every draw of the second round reaches no subset: it
    // makes the same requests, in the same order and with the same values,
    // as the first round's, against the records that round left, and its
    // draws only restore what they found. The round is then left out (the
    // records, the effects' constants and the picture are what it leaves).
    bool everyObjectReachesNone = true;
    for (int layers : {66, 67}) {
        if (layers == 67) {
            setRenderState(d, kTransparencyClassState, 67);
            if (blendedRoundCanBeLeftOut(d, everyObjectReachesNone)) break;
        }
        for (const std::vector<int32_t>& list : classes)
            for (size_t k = 0; k < list.size(); k++) {
                drawprefetch::addedAhead(scene, list, k);
                const int32_t n = list[k];
                scene->drawSwitches.passLight = scene->addedDrawModes[n] < 0 ? -1 : 0;
                drawAddedInDaylight(scene, n, scene);
                // Asked after the draw, which has read the object's and the
                // buffer's lines (nothing the draw changes is read).
                if (layers == 66 && everyObjectReachesNone)
                    everyObjectReachesNone = addedDrawReachesNoBlendedSubset(scene, n);
            }
    }
    setRenderState(d, kTransparencyClassState, 65);
}

// While reflecting: all layers once, each class in the draw order, above
// the water line only when the water level is set.
void drawAddedReflected(SceneContext* scene)
{
    setRenderState(scene->device, kTransparencyClassState, 65);
    static thread_local std::vector<int32_t> classes[4];
    listAddedClasses(scene, true, classes);
    for (const std::vector<int32_t>& list : classes)
        for (size_t k = 0; k < list.size(); k++) {
            drawprefetch::addedAhead(scene, list, k);
            scene->drawSwitches.passLight = -1;
            drawAddedInDaylight(scene, list[k], scene);
        }
}

// Modes 0 and 1: the water surfaces with the water ambient effect.
void drawWaterSurfaces(SceneContext* scene)
{
    RenderDevice* d = scene->device;
    const bool reflecting = scene->reflectionDrawing != 0;
    for (int j = 0; j < worldCountOf(scene); j++) {
        drawprefetch::worldWalkAheadWhere(scene, j, smoothingIs(scene, 1), &MeshObject::renderMarks,
                                          &MeshObject::boneTree, &MeshObject::kind, &MeshObject::planeCount);
        MeshObject* w = scene->worldObjects[j];
        if (smoothingOf(scene, j) != 1 || !isStaticVisible(scene, j, w) || w->kind != kMeshKindExterior) continue;
        setDeviceWorldMatrix(d, &w->worldMatrix);
        setRenderState(d, kCullState, reflecting ? kFrontCounterClockwise : kFrontClockwise);
        if (!scene->waterEffectOn || w->planeCount <= 0 || reflecting) continue;
        VertexBuffer* e = effectIn(scene, activeWaterAmbientEffect);
        if (!e) continue;
        setTextureStage0(d, scene->waterEffectSurface);
        setDrawEffect(d, e);
        objectdraw::setHeldMatrix(e, objectdraw::kHeldWorld, w->worldMatrix);
        bindParams(scene, e, w);
        setColour(e, objectdraw::kHeldColor, scene->ambient);
        drawWorldBuffer(scene, j);
        setDrawEffect(d, nullptr);
        setSubsetDrawHook(d, nullptr);
    }
}

void drawPointClouds(SceneContext* scene)
{
    for (int j = 0; j < worldCountOf(scene); j++) {
        drawprefetch::worldWalkAheadWhere(scene, j, drawprefetch::worldShown(scene), &MeshObject::faceCount,
                                          &MeshObject::renderMarks);
        const MeshObject* w = scene->worldObjects[j];
        if (w && scene->worldVisible[j] == 1 && w->faceCount == 0 && objectFrameVisible(w))
            drawWorldPointCloudLit(scene, j, kNoLightPointCloud, false);
    }
}

// The skinned world objects in the base pass: drawnAsSkinned marks the ones
// drawn (inside no world object, or one that is visible, or, outside a
// reflection, one of kind below 2).
void drawSkinnedWorldObjects(SceneContext* scene, bool reflecting)
{
    RenderDevice* d = scene->device;
    for (int j = 0; j < worldCountOf(scene); j++) {
        drawprefetch::worldWalkAhead(scene, j, &MeshObject::daylightDrawn);
        MeshObject* w = scene->worldObjects[j];
        if (!w) continue;
        w->daylightDrawn = 0;
        if (!scene->worldBoneTrees[j] || !scene->worldVisible[j]) continue;
        const int32_t c = w->containerIndex;
        if (!containerQualifies(scene, c, !reflecting)) continue;
        w->daylightDrawn = 1;
        setDeviceWorldMatrix(d, &w->worldMatrix);
        scene->drawSwitches.passLight = reflecting ? -1 : 0;
        drawWorldObject(scene, -1, j, c, objectdraw::translationOf(w->worldMatrix), 0, 0, scene);
    }
}

// One renderer: the entry, the two stages that draw the base image and the
// light stages. While it draws, effect rebuilds that a hook asks for wait
// until it returns.
void renderSceneMode(SceneContext* scene, int32_t mode, Vector3 eye, Vector3 target, float width, float height,
                     uint8_t collectMirrors, uint8_t shadowsOn, uint8_t drawMirrors, int32_t shadowLevel)
{
    if (!scene || !scene->device) return;
    BuiltInEffectUse drawing;
    RenderDevice* d = scene->device;
    const FrameEntry entry = enterSceneRenderer(scene, mode, shadowsOn, shadowLevel);
    scene->drawSwitches.reflectionPlaneActive = scene->reflectionDrawing != 0;
    const bool reflecting = scene->reflectionDrawing != 0;

    // Set-up: the hooks, the states, the selections (also into the
    // registered scenes), the camera constants.
    remakeDrawHooks(scene);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kPolygonOffsetState, 0);
    setRenderState(d, kTargetPassState, kPassRender);
    writeSelections(scene, scene, mode);
    forRegisteredSecondaryScenes(scene, [&](SceneContext* s) { writeSelections(s, scene, mode); });
    setSetupCameraList(scene, mode);
    resetLightPassState(scene);

    // Visibility, the ambient light, the flat added objects.
    updateVisibleObjectsAndLights(scene);
    for (int i = 0; i < d->lightCount && i < kDeviceLightCount; i++) disableLight(d, i);
    setAmbientColor(d, scene->ambient.x, scene->ambient.y, scene->ambient.z);
    setRenderState(d, kDepthState, kDepthLessEqual);
    setFrameTargetPass(scene);
    for (int n = 0; n < addedCountOf(scene); n++) {
        drawprefetch::addedWalkAhead(scene, n, &MeshObject::drawFlat);
        const MeshObject* o = scene->addedObjects[n];
        if (o && o->drawFlat) drawAddedFlat(scene, n, 0);
    }
    scene->mirrorPlanes.count = 0;
    if (collectMirrors) gatherMirrorPlanes(scene, eye, target);
    d->textureBase = scene->textureSlotBase;
    textureBase = scene->textureSlotBase;
    for (int j = 0; j < worldCountOf(scene); j++)
        if (MeshObject* w = scene->worldObjects[j]) {
            w->renderMarks[kDrawPassMark] = 0;
            w->linkDepth = 0;
        }
    buildAddedDrawOrder(scene);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kPolygonOffsetState, 0);
    setSubsetTextureHook(d, kLightmapHook, nullptr);
    setRenderState(d, kTransparencyClassState, 66);
    drawEmptyFirstLayer(scene);
    drawMirrorPasses(scene, collectMirrors != 0, drawMirrors != 0, width, height);
    setSetupCameraList(scene, mode, false);  // the end of stage 1: REFLEC is identity again

    // The main object passes.
    setWaterConstants(scene, mode);
    drawStaticWorldObjects(scene, entry.shadowsOn);
    for (int32_t& done : scene->lightPassDone) done = 0;
    markSlotDrawnFlags(scene);
    placeRegisteredScenes(scene, eye, target);
    setRenderState(d, kBlendState, kBlendOff);
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kPolygonOffsetState, 0);
    scene->drawSwitches.daylightInScene = sunNeededFor(scene);
    (void)eye;
    (void)target;

    if (!reflecting) {
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kTransparencyClassState, 66);
        markDaylitAddedObjects(scene);
        drawAddedClasses(scene);
    }
    if (mode == 3) setRenderState(d, kBlendState, kBlendOn);
    if (mode < 2) drawWaterSurfaces(scene);
    setFrameTargetPass(scene);
    setRenderState(d, kCullState, reflecting ? kFrontCounterClockwise : kFrontClockwise);
    if (reflecting) drawAddedReflected(scene);

    if (reflecting) {
        if (mode != 1) drawPointClouds(scene);
        scene->drawSwitches.passLight = -1;
        drawClonesPass(scene, scene);
        drawSkinnedWorldObjects(scene, true);
        drawRegisteredScenes(scene, eye, true);
        drawFrameLightStages(scene, mode, entry, eye, false);
        return;
    }
    drawRegisteredScenes(scene, eye, false);
    scene->drawSwitches.passLight = 0;
    drawClonesPass(scene, scene);
    setRenderState(d, kPolygonOffsetState, 0);
    drawSkinnedWorldObjects(scene, false);
    if (!scene->renderDrawDaylight && !scene->renderDrawLights) {
        drawPointClouds(scene);
        return;
    }
    if (!entry.shadowsOn) {
        drawFrameLightStages(scene, mode, entry, eye, false);
        return;
    }
    drawPointClouds(scene);
    drawFrameLightStages(scene, mode, entry, eye, true);
}

}  // namespace

void remakeDrawHooks(SceneContext* scene)
{
    static const SubsetDrawCallback filters[kRendererDrawHooks] = {bindTexBump,      bindTexOnly,      bindTexBumpMask1,
                                                                   bindTexBumpMask2, bindTexBumpMask4, bindTexBump};
    for (int h = 0; h < kRendererDrawHooks; h++) {
        initSubsetDrawHook(&scene->drawHooks[h]);
        setSubsetDrawFilter(&scene->drawHooks[h], filters[h]);
    }
}

void buildAddedDrawOrder(SceneContext* scene)
{
    // The first-placed objects, the normal ones and the last-placed ones,
    // each block in number order: counted, then written in one more walk.
    KeyedPair* order = scene->addedDrawOrder;
    const int n = addedCountOf(scene);
    int first = 0, normal = 0, last = 0;
    for (int i = 0; i < n; i++)
        if (const MeshObject* o = scene->addedObjects[i]) {
            first += o->drawOrder == -1;
            normal += o->drawOrder == 0;
            last += o->drawOrder == 1;
        }
    int next[3] = {0, first, first + normal};
    for (int i = 0; i < n; i++) {
        drawprefetch::addedWalkAhead(scene, i, &MeshObject::drawOrder, &MeshObject::sourceIndex);
        const MeshObject* o = scene->addedObjects[i];
        if (!o || o->drawOrder < -1 || o->drawOrder > 1) continue;
        const int g = o->sourceIndex >= 0 ? o->sourceIndex : i;
        order[next[o->drawOrder + 1]++] = {o->drawOrder == 0 ? float(g + 16) : 0.0f, i};
    }
    scene->addedDrawOrderCount = first + normal + last;
    if (normal > 1) sortKeyedPairsDescending(order, first, first + normal - 1);
}

void drawEmptyFirstLayer(SceneContext* scene)
{
    if (scene->reflectionDrawing) return;
    RenderDevice* d = scene->device;
    for (int j = 0; j < worldCountOf(scene); j++) {
        drawprefetch::worldWalkAheadWhere(scene, j, smoothingIs(scene, 0), &MeshObject::renderMarks,
                                          &MeshObject::boneTree, &MeshObject::kind);
        MeshObject* w = scene->worldObjects[j];
        if (smoothingOf(scene, j) != 0 || !isStaticVisible(scene, j, w) || w->kind != kMeshKindEmpty) continue;
        setDeviceWorldMatrix(d, &w->worldMatrix);
        setRenderState(d, kCullState, kCullOn);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kLightingState, 0);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kDepthState, kDepthLessEqual);
        drawWorldBuffer(scene, j);
    }
}

void markSlotDrawnFlags(SceneContext* scene)
{
    const bool separate = scene->drawSwitches.daylightSeparate != 0;
    for (int j = 0; j < worldCountOf(scene); j++) {
        drawprefetch::worldWalkAhead(scene, j, &MeshObject::slotDrawn, &MeshObject::planeCount, &MeshObject::kind);
        MeshObject* w = scene->worldObjects[j];
        if (!w) continue;
        w->slotDrawn[0] = !separate && w->planeCount <= 0 && w->kind == kMeshKindExterior ? 1 : 0;
        w->slotDrawn[1] = w->slotDrawn[2] = 0;
    }
    for (int n = 0; n < addedCountOf(scene); n++) {
        drawprefetch::addedWalkAhead(scene, n, &MeshObject::containerIndex, &MeshObject::drawFlags,
                                     &MeshObject::slotDrawn, &MeshObject::bump, &MeshObject::lightLinks);
        MeshObject* o = scene->addedObjects[n];
        if (!o) continue;
        const int32_t c = o->containerIndex;
        const MeshObject* W = c >= 0 ? sceneWorldObject(scene, c) : nullptr;
        if (separate) o->slotDrawn[0] = 0;
        else if (c < 0) o->slotDrawn[0] = (o->drawFlags & 3) == 2 ? 1 : 0;
        else o->slotDrawn[0] = W && W->kind == kMeshKindExterior ? 1 : 0;
        if (o->bump) {
            const int32_t L = c >= 0 ? (W ? W->lightLinks[0] : -1) : o->lightLinks[0];
            o->slotDrawn[0] = (o->drawFlags & 3) < 2 && L < 0 ? 1 : 0;
        }
        o->slotDrawn[1] = o->slotDrawn[2] = 0;
    }
}

uint8_t sunNeededFor(const SceneContext* scene)
{
    if (worldCountOf(scene) == 0) return 1;
    for (int j = 0; j < worldCountOf(scene); j++) {
        drawprefetch::worldWalkAhead(scene, j, &MeshObject::kind);
        const MeshObject* w = scene->worldObjects[j];
        if (w && w->kind == kMeshKindExterior) return 1;
    }
    for (int n = 0; n < addedCountOf(scene); n++) {
        drawprefetch::addedWalkAhead(scene, n, &MeshObject::radius);
        const MeshObject* o = scene->addedObjects[n];
        if (o && o->radius > kSunRadius) return 1;
    }
    return 0;
}

void markDaylitAddedObjects(SceneContext* scene)
{
    for (int n = 0; n < addedCountOf(scene); n++) {
        drawprefetch::addedWalkAhead(scene, n, &MeshObject::daylightDrawn, &MeshObject::radius,
                                     &MeshObject::renderMarks, &MeshObject::containerIndex, &MeshObject::worldMatrix,
                                     &MeshObject::boundsCentre);
        MeshObject* o = scene->addedObjects[n];
        if (!o) continue;
        o->daylightDrawn = 0;
        if (o->radius > kSunRadius) {
            o->daylightDrawn = 1;
            continue;
        }
        if (!objectFrameVisible(o) || !scene->drawSwitches.daylightInScene) continue;
        const int32_t c = o->containerIndex;
        if (c >= 0) {
            const MeshObject* W = sceneWorldObject(scene, c);
            if (!W || W->kind != kMeshKindExterior) continue;
        }
        const Vector3 t = objectdraw::translationOf(o->worldMatrix);
        const Vector3 p = {t.x + o->boundsCentre.x, t.y + o->boundsCentre.y - 0.5f, t.z + o->boundsCentre.z};
        if (isPointDaylit(scene, p) && ((o->drawFlags & 3) == 2 || o->sourceIndex >= 0)) o->daylightDrawn = 1;
    }
}

bool addedInDaylightSelection(const SceneContext* scene, const SceneContext* main, int32_t n)
{
    const MeshObject* o = sceneAddedObject(scene, n);
    if (!o || (o->kind & kMeshKindGlass) || scene->addedVisible[n] != 1 || !objectFrameVisible(o)) return false;
    return containerQualifies(main, o->containerIndex, true);
}

bool addedReflectedSelection(const SceneContext* scene, const SceneContext* main, int32_t n)
{
    const MeshObject* o = sceneAddedObject(scene, n);
    if (!o || (o->kind & kMeshKindGlass) || scene->addedVisible[n] != 1 || !objectFrameVisible(o)) return false;
    if (!containerQualifies(main, o->containerIndex, false)) return false;
    if (main->waterEffectLevel > 0.0f) return -main->reflectorPlane.w - main->waterEffectLevel > o->worldBox[2];
    return true;
}

void listAddedClasses(const SceneContext* scene, bool reflected, std::vector<int32_t> (&classes)[4])
{
    for (std::vector<int32_t>& list : classes) list.clear();
    for (int i = 0; i < scene->addedDrawOrderCount; i++) {
        const int n = scene->addedDrawOrder[i].value;
        const MeshObject* o = sceneAddedObject(scene, n);
        // The frame mark first: most objects the selections refuse are out of view.
        if (!o || !objectFrameVisible(o)) continue;
        if (!(reflected ? addedReflectedSelection(scene, scene, n) : addedInDaylightSelection(scene, scene, n)))
            continue;
        classes[addedClass(scene, o)].push_back(n);
    }
}

void renderSceneMode0(SceneContext* scene, Vector3 eye, Vector3 target, float width, float height, int32_t, uint8_t,
                      uint8_t collectMirrors, uint8_t shadowsOn, uint8_t drawMirrors, int32_t shadowLevel)
{
    renderSceneMode(scene, 0, eye, target, width, height, collectMirrors, shadowsOn, drawMirrors, shadowLevel);
}

void renderSceneMode1(SceneContext* scene, Vector3 eye, Vector3 target, float width, float height, int32_t, uint8_t,
                      uint8_t collectMirrors, uint8_t shadowsOn, uint8_t drawMirrors, int32_t shadowLevel)
{
    renderSceneMode(scene, 1, eye, target, width, height, collectMirrors, shadowsOn, drawMirrors, shadowLevel);
}

void renderSceneMode2(SceneContext* scene, Vector3 eye, Vector3 target, float width, float height, int32_t, uint8_t,
                      uint8_t collectMirrors, uint8_t shadowsOn, uint8_t drawMirrors, int32_t shadowLevel)
{
    renderSceneMode(scene, 2, eye, target, width, height, collectMirrors, shadowsOn, drawMirrors, shadowLevel);
}

void renderSceneMode3(SceneContext* scene, Vector3 eye, Vector3 target, float width, float height, int32_t, uint8_t,
                      uint8_t collectMirrors, uint8_t shadowsOn, uint8_t drawMirrors, int32_t shadowLevel)
{
    renderSceneMode(scene, 3, eye, target, width, height, collectMirrors, shadowsOn, drawMirrors, shadowLevel);
}
