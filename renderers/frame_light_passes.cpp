// The light stages of the frame renderers: the loop over the frame light
// lists (head, shadow step, lit pass, end of a light and of a list), the
// unshadowed passes of the lights not drawn yet and the end of the frame.
// Hooks run inside the passes may change or delete objects, effects and
// lights: everything is read again from the scene's tables after each hook,
// and effect rebuilds they ask for wait until the renderer returns.
#include "renderers/frame_light_passes.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "render/device/batches_waiting.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "renderers/builtin_effect_constants.h"
#include "renderers/clone_passes.h"
#include "renderers/draw_prefetch.h"
#include "renderers/drawing_phase.h"
#include "renderers/frame_lights.h"
#include "renderers/held_constants.h"
#include "renderers/light_pass_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/pass_target.h"
#include "renderers/point_clouds.h"
#include "renderers/scene_object_passes.h"
#include "renderers/shadow_map_passes.h"
#include "scene/builtin_effect_slots.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_package_state.h"
#include "scene/visibility_tests.h"
#include "script/runtime/run_script.h"

using namespace effect_slot;
using objectdraw::slotEffect;

int lightmapPageForSlot1(int32_t s, int32_t m)
{
    if (s == 0) return 0;
    if (!(m & 1)) return s;
    if (m == 1) return 0;
    return s - 1;
}

int lightmapPageForSlot2(int32_t s, int32_t m)
{
    if (s == 0) return 0;
    if (!(m & 2)) return s;
    if (m == 2) return 0;
    if (m == 3) return s - 3;
    return s - 2;
}

namespace {

int lightmapSubsetFilter1(int, int, int page, int, int mask) { return lightmapPageForSlot1(page, mask); }
int lightmapSubsetFilter2(int, int, int page, int, int mask) { return lightmapPageForSlot2(page, mask); }

static_assert(kSceneSmoothingEntries >= kSceneWorldObjects, "every world object has its smoothing entry");

int worldCountOf(const SceneContext* s)
{
    return s->worldCount < 0 ? 0 : s->worldCount < kSceneWorldObjects ? s->worldCount : kSceneWorldObjects;
}

int addedCountOf(const SceneContext* s)
{
    return s->addedCount < 0 ? 0 : s->addedCount < kSceneAddedObjects ? s->addedCount : kSceneAddedObjects;
}

// The light passes' walks keep what they found of the objects across
// lights (LightWalks below) while nothing that decides it can have changed.
// Only a script changes objects, slots, visibility or draw order here, and
// every point of the light stages where one may run counts itself: a hook,
// a clone pass of a scene with clones (their shader functions), a pass over
// registered scenes, a shadow step that draws clones or registered scenes.
// So does a mode-0 daylight volume step: it moves the temporary light record
// past the defined lights, whose distance the light choice of an object in
// a container naming that record reads. The count is kept on the thread, so
// that a frame drawn from inside another frame's pass counts for both.
thread_local uint64_t lightWalkChanges = 0;

void mayHaveChanged() { ++lightWalkChanges; }

}  // namespace

uint64_t lightWalkChangeCount() { return lightWalkChanges; }

void markLinkDepth(MeshObject* o, int32_t j, LinkDepthMarks* marks)
{
    o->linkDepth = 1;
    if (marks) marks->set.push_back(j);
}

void resetLinkDepths(SceneContext* scene, LinkDepthMarks* marks)
{
    const int n = worldCountOf(scene);
    if (marks && marks->clean && marks->taken == lightWalkChanges) {
        for (const int32_t j : marks->set)
            if (j >= 0 && j < n)
                if (MeshObject* w = scene->worldObjects[j]) w->linkDepth = 0;
    } else {
        for (int j = 0; j < n; j++) {
            drawprefetch::worldWalkAhead(scene, j, &MeshObject::linkDepth);
            if (MeshObject* w = scene->worldObjects[j]) w->linkDepth = 0;
        }
    }
    if (!marks) return;
    marks->set.clear();
    marks->clean = true;
    marks->taken = lightWalkChanges;
}

namespace {

bool hasRegisteredScenes(const SceneContext* scene)
{
    return !scene->secondaryContext && scene->secondarySceneList.first != nullptr;
}

void runHook(SceneContext* scene, int hook)
{
    if (ScriptFunction* f = scene->preShaders[hook]) {
        runScriptInt(f, nullptr);
        mayHaveChanged();
    }
}

void setPreShaderValues(SceneContext* scene, int32_t light, int32_t shadowing, int32_t type)
{
    scene->preShaderState[kPreShaderLightIndex] = light;
    scene->preShaderState[kPreShaderShadowing] = shadowing;
    scene->preShaderState[kPreShaderDetails] = 0;
    scene->preShaderState[kPreShaderLightType] = type;
}

void cullByReflection(SceneContext* scene)
{
    setRenderState(scene->device, kCullState, scene->reflectionDrawing ? kFrontCounterClockwise : kFrontClockwise);
}

int32_t& lightDoneEntry(SceneContext* scene, int32_t L)
{
    static int32_t none;
    if (L == kFrameDaylight) return scene->lightPassDone[0];
    if (L >= 0 && L + 1 < kSceneWorldObjects) return scene->lightPassDone[L + 1];
    none = 0;
    return none;
}

void bindParams(const SceneContext* scene, VertexBuffer* e, const MeshObject* o)
{
    using namespace objectdraw;
    setHeldMatrix(e, kHeldWorld, o->worldMatrix);
    const bool own = scene->scriptParamsIndex < 0;
    setHeldVector4(e, kHeldVSParams, own ? o->VSParams : scene->scriptParams[0]);
    setHeldVector4(e, kHeldPSParams, own ? o->PSParams : scene->scriptParams[1]);
}

void drawWorldBuffer(SceneContext* scene, int j, VertexBuffer* buffer)
{
    setCurrentVertexBuffer(scene->device, buffer ? buffer : scene->worldVertexBuffers[j]);
    drawCurrentVertexBuffer(scene->device);
}

SubsetDrawHook* slotHook(SceneContext* scene, int slot) { return &scene->drawHooks[kLightSlot1Hook + slot]; }

// The selection slots at rest (modes 2 and 3, after a shadowed light and
// before the unshadowed passes), into the scene and its registered scenes.
void restoreSelectionSlots(SceneContext* scene, bool mixToo)
{
    const bool bump = scene->waterEffectSecondLayer != 0;
    const int table[][2] = {
        {activeWaterEffect, bump ? EFFECT_SCRIPT_WATER_BUMP : EFFECT_SCRIPT_WATER_BASIC},
        {currentWaterEffect, bump ? EFFECT_SCRIPT_WATER_BUMP : EFFECT_SCRIPT_WATER_BASIC},
        {activeWaterAmbientEffect, bump ? EFFECT_SCRIPT_WATER_AMB_BUMP : EFFECT_SCRIPT_WATER_AMB_BASIC},
        {activeWaterOneEffect, bump ? EFFECT_SCRIPT_WATER_ONE_BUMP : EFFECT_SCRIPT_WATER_ONE_BASIC},
        {activeBump2LightEffect, EFFECT_SCRIPT_BUMP2_BASIC},
        {activeWorldLightEffect, EFFECT_SCRIPT_BUMPWO_BASIC},
        {activeWorldLightMorphEffect, EFFECT_SCRIPT_BUMPWO_MORPH_BASIC},
        {activeWorldLightAEffect, EFFECT_SCRIPT_BUMPWO_A_BASIC},
        {activeWorldLightAMorphEffect, EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC},
        {activeWorldDaylightEffect, EFFECT_SCRIPT_BUMPWO_D_BASIC},
        {activeWorldDaylightMorphEffect, EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC},
        {activeEnvmapLightEffect, EFFECT_SCRIPT_BUMP_ENVMAP_BASIC},
        {activeEnvmapMorphLightEffect, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC},
        {activeMorphEmptyLightEffect, EFFECT_SCRIPT_MORPH_EMPTY_BASIC},
        {activeMorphPlainLightEffect, EFFECT_SCRIPT_MORPH_PLAIN_BASIC},
        {mixToo ? activeWorldDaylightMixEffect : -1, EFFECT_SCRIPT_BUMPWO_D_BASIC},
        {mixToo ? activeWorldDaylightMixMorphEffect : -1, EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC},
    };
    auto write = [&](SceneContext* into) {
        for (const auto& row : table)
            if (row[0] >= 0) into->builtInEffects[row[0]] = slotEffect(scene, row[1]);
    };
    write(scene);
    forRegisteredSecondaryScenes(scene, write);
}

struct LightWalks;

struct LightPass {
    SceneContext* scene;
    RenderDevice* d;
    int32_t mode;
    int32_t list;  // the frame light list being walked
    int32_t L;     // the light
    int32_t kind;  // the shadow kind (modes 2 and 3)
    Vector3 eye;
    LightWalks* walks;  // the frame's kept walks
};

bool stencilModes(const LightPass& p) { return p.mode < 2; }
void stencilOn(const LightPass& p)
{
    if (stencilModes(p)) setRenderState(p.d, kStencilState, 25);
}
void stencilKeep(const LightPass& p)
{
    if (stencilModes(p)) setRenderState(p.d, kStencilState, 29);
}

// What the stencil requests of one object walk of a light pass have set in
// GL, so that a request that would change nothing is not sent again.
// NOT_ZERO (12, 29) turns the test on, the operations to KEEP and the
// function to NOTEQUAL 0; EQUAL_ZERO (12, 25) turns the test on and the
// function to EQUAL 0 and leaves the operations. The walk forgets it at
// every draw (an effect pass may set any stencil state); between draws it
// only binds constants, effects, hooks, matrices, culling and options,
// none of which touches the stencil. A request is always sent while a line
// or quad batch waits, so that the batch is drawn when it was.
struct WalkStencil {
    bool keepOps = false;    // the operations are KEEP (a NOT_ZERO request)
    int func = 0;            // 25 or 29, the function last asked for; 0 unknown
    bool onWaiting = false;  // an EQUAL_ZERO request left for the next draw

    void forget()
    {
        keepOps = false;
        func = 0;
    }
};

void walkStencil(const LightPass& p, WalkStencil& s, int value)
{
    if (!stencilModes(p)) return;
    const bool held = value == 29 ? s.keepOps && s.func == 29 : s.func == value;
    if (held && !quadsWaiting(p.d)) return;
    setRenderState(p.d, kStencilState, value);
    s.func = value;
    if (value == 29) s.keepOps = true;
}

// EQUAL_ZERO before an object's draws. With nothing waiting it is asked for
// only at the object's first draw (walkDraws): an object that draws nothing
// then asks for NOT_ZERO alone, which sets everything EQUAL_ZERO sets.
void walkStencilOn(const LightPass& p, WalkStencil& s)
{
    s.onWaiting = false;
    if (!stencilModes(p)) return;
    if (quadsWaiting(p.d)) walkStencil(p, s, 25);
    else s.onWaiting = true;
}
// Before a draw of the object: the EQUAL_ZERO left waiting, then the draw
// is taken to leave the stencil state unknown.
void walkDraws(const LightPass& p, WalkStencil& s)
{
    if (s.onWaiting) walkStencil(p, s, 25);
    s.onWaiting = false;
    s.forget();
}
// NOT_ZERO after an object's draws (what an EQUAL_ZERO left waiting would
// have set, NOT_ZERO sets again).
void walkStencilKeep(const LightPass& p, WalkStencil& s)
{
    s.onWaiting = false;
    walkStencil(p, s, 29);
}

// The pre-shader step of a shadowed light.
void shadowedPreShader(const LightPass& p)
{
    SceneContext* scene = p.scene;
    const bool daylight = p.L < 0;
    drawingPhase = daylight ? kPhaseDaylight : kPhaseLight;
    setPreShaderValues(scene, daylight ? kFrameDaylight : p.L, 1, daylight ? 0 : 1);
    if (daylight && p.L != kFrameDaylight) {
        runHook(scene, kPreShaderExterior);
        return;
    }
    if (p.mode < 2) lightDoneEntry(scene, p.L) = 1;
    runHook(scene, daylight ? kPreShaderExterior : kPreShaderLighting);
    if (p.mode >= 2) lightDoneEntry(scene, p.L) = 1;
}

void openLitPass(const LightPass& p)
{
    RenderDevice* d = p.d;
    if (p.mode >= 2) {
        setShadowSizeConstant(p.scene, p.L);
        setRenderState(d, kTargetPassState, kPassRender);
        setRenderState(d, kAlphaTestState, kSwitchDisable);
        shadowedPreShader(p);
        setRenderState(d, kPolygonOffsetState, 0);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kDepthState, kDepthWriteOff);
        setRenderState(d, kTargetPassState, kPassRender);
    } else if (p.mode == 1) {
        setRenderState(d, kTargetPassState, kPassBoth);
        setRenderState(d, kStencilState, 29);
        setRenderState(d, kOption103State, 0);
        setRenderState(d, kAlphaTestState, kSwitchDisable);
        setRenderState(d, kPolygonOffsetState, 0);
        shadowedPreShader(p);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kDepthState, kDepthWriteOff);
    } else {
        // Steps up to the culling ran with the volumes' closing states.
        shadowedPreShader(p);
        setRenderState(d, kPolygonOffsetState, 4);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kDepthState, kDepthWriteOff);
    }
}

// One smoothed world object of the light's list.
void drawListedSmoothObject(const LightPass& p, int j, WalkStencil& st)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    MeshObject* O = sceneWorldObject(scene, j);
    if (!O || !objectFrameVisible(O)) return;
    const bool shadowedEffects = p.mode >= 2;
    if (O->kind == kMeshKindExterior) {
        cullByReflection(scene);
        walkStencilOn(p, st);
        if (!(scene->waterEffectOn && O->planeCount > 0)) {
            if (p.L == kFrameDaylight && O->lightLinks[0] == kFrameDaylight && !O->slotDrawn[0]) {
                O->slotDrawn[0] = 1;
                VertexBuffer* e = O->passEffects[shadowedEffects ? 5 : 3];
                if (!e) e = slotEffect(scene, activeWorldDaylightEffect);
                if (e) {
                    bindParams(scene, e, O);
                    setDrawEffect(d, e);
                    setSubsetDrawHook(d, slotHook(scene, 0));
                    applyFrameLightConstants(scene, e, kFrameDaylight);
                    walkDraws(p, st);
                    drawWorldBuffer(scene, j, nullptr);
                }
            } else {
                VertexBuffer* e = O->passEffects[shadowedEffects ? 6 : 1];
                if (!e) e = slotEffect(scene, activeWorldLightEffect);
                if (e) {
                    bindParams(scene, e, O);
                    setDrawEffect(d, e);
                    for (int s = 1; s < 3; s++) {
                        if (O->lightLinks[s] != p.L || p.L < 0 || O->slotDrawn[s]) continue;
                        O->slotDrawn[s] = 1;
                        setSubsetDrawHook(d, slotHook(scene, s));
                        applyFrameLightConstants(scene, e, p.L);
                        walkDraws(p, st);
                        drawWorldBuffer(scene, j, nullptr);
                    }
                }
            }
        }
        walkStencilKeep(p, st);
        setDrawEffect(d, nullptr);
        setSubsetDrawHook(d, nullptr);
        return;
    }
    if (O->kind > kMeshKindExterior) return;
    setDeviceWorldMatrix(d, &O->worldMatrix);
    cullByReflection(scene);
    walkStencilOn(p, st);
    VertexBuffer* e = O->passEffects[shadowedEffects ? 6 : 1];
    if (!e) e = slotEffect(scene, activeWorldLightEffect);
    if (e) {
        bindParams(scene, e, O);
        setDrawEffect(d, e);
        for (int s = 0; s < 3; s++) {
            if (O->lightLinks[s] < 0 || O->lightLinks[s] != p.L || O->slotDrawn[s]) continue;
            O->slotDrawn[s] = 1;
            setSubsetDrawHook(d, slotHook(scene, s));
            applyFrameLightConstants(scene, e, p.L);
            walkDraws(p, st);
            drawWorldBuffer(scene, j, nullptr);
        }
    }
    setDrawEffect(d, nullptr);
    setSubsetDrawHook(d, nullptr);
    walkStencilKeep(p, st);
}

// One unsmoothed world object: the second ambient in list 0 (modes 2 and
// 3), its lightmap layers of slots 1 and 2 (modes 0 and 1).
void drawListedFlatObject(const LightPass& p, int j, WalkStencil& st)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    MeshObject* O = sceneWorldObject(scene, j);
    if (!O || !objectFrameVisible(O) || O->daylightDrawn) return;
    if (p.mode >= 2) {
        if (p.list != 0) return;
        const bool morph = O->keyCount > 0;
        const int slot = morph ? (p.kind == 1 ? EFFECT_SCRIPT_AMBIENT_MORPH_ONE : EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY)
                               : (p.kind == 1 ? EFFECT_SCRIPT_AMBIENT_ONE : EFFECT_SCRIPT_AMBIENT_FOURTY);
        VertexBuffer* e = slotEffect(scene, slot);
        if (!e) return;
        if (morph) objectdraw::setHeldFloat(e, objectdraw::kHeldInterpolant, 0.0f);
        setEffectViewProj(e, "VIEWPROJ");
        objectdraw::setHeldMatrix(e, objectdraw::kHeldReflec, d->matrices[kReflectionMatrix]);
        setSubsetDrawHook(d, nullptr);
        setDrawEffect(d, e);
        bindParams(scene, e, O);
        objectdraw::setHeldVector3(e, objectdraw::kHeldAmbient, scene->ambientSecond.x, scene->ambientSecond.y,
                                   scene->ambientSecond.z);
        setRenderState(d, kPolygonOffsetState, 2);
        walkDraws(p, st);
        drawWorldBuffer(scene, j, scene->worldExtraBuffers[j]);
        setRenderState(d, kPolygonOffsetState, 0);
        setDrawEffect(d, nullptr);
        return;
    }
    walkStencil(p, st, 29);  // the modes with a stencil only
    setRenderState(d, kCullState, O->kind != 0 ? kFrontCounterClockwise : kFrontClockwise);
    if (p.list == 2) return;
    setSubsetTextureHook(d, kLightmapHook, p.list == 0 ? lightmapSubsetFilter1 : lightmapSubsetFilter2);
    setDeviceWorldMatrix(d, &O->worldMatrix);
    walkDraws(p, st);
    drawWorldBuffer(scene, j, nullptr);
    setSubsetTextureHook(d, kLightmapHook, nullptr);
}

void nearestLights(SceneContext* scene, const MeshObject* o, int32_t out[3])
{
    selectNearestLights(scene, o, objectdraw::translationOf(o->worldMatrix), o->containerIndex, &out[0], &out[1],
                        &out[2], scene);
}

// The lights of an added object: its slots (or its container's) when the
// frame uses the object slots, else the nearest ones.
void addedLights(SceneContext* scene, int32_t mode, const MeshObject* A, int32_t out[3])
{
    if (scene->drawSwitches.usePrecomputedLights) {
        const MeshObject* W = A->containerIndex >= 0 ? sceneWorldObject(scene, A->containerIndex) : nullptr;
        const int32_t* slots = A->containerIndex >= 0 ? (W ? W->lightLinks : nullptr) : A->lightLinks;
        for (int s = 0; s < 3; s++) out[s] = slots ? slots[s] : -1;
        if (mode == 0 && (A->drawFlags & 3) == 2 && A->daylightDrawn) out[0] = kFrameDaylight;
        return;
    }
    selectNearestLights(scene, A, objectdraw::translationOf(A->worldMatrix), A->containerIndex, &out[0], &out[1],
                        &out[2], scene);
}

// What the light passes' walks look at, taken from the scene's tables once
// and kept across lights while lightWalkChanges stays as it was when taken
// (the passes only draw: no draw changes the visibility, kind, bump, morph
// keys, draw order, light slots or positions the lists are made of).
//
// The added objects of the light passes, class by class (plain, morphed,
// environment-mapped, both) in the draw order: shown, visible and not glass,
// each with the three lights addedLights gives it. A pass draws an object
// only for a light one of those holds; every morphed one is still visited,
// since each visit puts its keys back into its buffers. The lights of an
// object whose nearest-light choice reads the distance of a record past the
// defined lights (a slot of its container naming one) are chosen at each
// visit instead: the draws move the daylight's scratch record there.
struct AddedLitEntry {
    int32_t a;
    MeshObject* A;
    const VertexBuffer* vb;  // its buffer when listed, for the cache hints only
    int32_t lights[3];
    bool morph;
    bool live;  // lights chosen at each visit
};

// A smoothed world object a light pass may draw (shown, not skinned, in the
// frame) with its light slots.
struct SmoothLitEntry {
    int32_t k;
    int32_t links[3];
};

struct LightWalks {
    uint64_t taken = 0;
    bool valid = false;
    std::vector<AddedLitEntry> added;
    std::vector<SmoothLitEntry> smooth;
    std::vector<int32_t> clouds;   // shown world point clouds in the frame
    std::vector<int32_t> skinned;  // world objects drawn in the daylight records (skinned ones)
    std::vector<uint32_t> drawn;   // one walk's places in `added`, or world-object numbers
    // The places in `added` a pass of each light visits, made with the
    // lists: those whose lights hold it (once each) merged in order with
    // those every pass visits. byLight[lightPlace[i]] for the daylight
    // (i = 0) and device light i - 1; -1 where no entry holds the light.
    std::vector<uint32_t> always;
    std::vector<int32_t> lightPlace;
    std::vector<std::vector<uint32_t>> byLight;
    // The world-object numbers of `smooth` whose links hold each light
    // (once each, in order), by the same places as lightPlace.
    std::vector<int32_t> smoothPlace;
    std::vector<std::vector<uint32_t>> smoothByLight;
    AddedVolumeEntries volumes;  // the mode-0 volume walk's
    MapCasterList maps;          // the point lights' shadow maps'
    uint64_t mapsTaken = 0;      // the count `maps` was made valid under
    LinkDepthMarks links;        // the linkDepths the lit passes set

    // As made new, keeping the lists' storage: nothing is listed yet.
    void startFrame()
    {
        taken = 0;
        valid = false;
        volumes.taken = 0;
        volumes.valid = false;
        maps.valid = false;
        mapsTaken = 0;
        links.clean = false;
        links.taken = 0;
        links.set.clear();
    }
};

// The walks of the frames being drawn on this thread, one for each frame
// drawn inside another's pass, kept from frame to frame so that their lists
// are made in the storage the last frame grew.
struct LightWalksStack {
    std::vector<std::unique_ptr<LightWalks>> walks;
    size_t depth = 0;
};

thread_local LightWalksStack lightWalksStack;

// The frame's walks, as made new, for as long as the frame draws.
class FrameLightWalks {
public:
    FrameLightWalks()
    {
        LightWalksStack& s = lightWalksStack;
        if (s.depth == s.walks.size()) s.walks.push_back(std::make_unique<LightWalks>());
        walks_ = s.walks[s.depth++].get();
        walks_->startFrame();
    }
    ~FrameLightWalks() { --lightWalksStack.depth; }
    FrameLightWalks(const FrameLightWalks&) = delete;
    FrameLightWalks& operator=(const FrameLightWalks&) = delete;
    LightWalks* get() const { return walks_; }

private:
    LightWalks* walks_;
};

// Whether addedLights reads, for A, the position of a light record past the
// device's defined lights: it chooses the nearest lights, and A's container
// has a slot naming such a record.
bool readsUndefinedLight(const SceneContext* scene, const MeshObject* A)
{
    if (scene->drawSwitches.usePrecomputedLights || A->containerIndex < 0) return false;
    const MeshObject* W = sceneWorldObject(scene, A->containerIndex);
    if (!W) return false;
    const int32_t defined = scene->device->lightCount;
    for (int s = 0; s < 3; s++)
        if (W->lightLinks[s] >= 0 && W->lightLinks[s] >= defined) return true;
    return false;
}

// The lights of an entry for the pass now visiting it.
void entryLights(const LightPass& p, const AddedLitEntry& e, int32_t out[3])
{
    if (e.live) {
        addedLights(p.scene, p.mode, e.A, out);
        return;
    }
    for (int s = 0; s < 3; s++) out[s] = e.lights[s];
}

bool holdsLight(const int32_t lights[3], int32_t L) { return lights[0] == L || lights[1] == L || lights[2] == L; }

// Appends value to the list of each light of `lights` that is the daylight
// or a device light (once each), making a light's list (its place in
// lightPlace, by 0 for the daylight and 1 + i for device light i) when it
// first comes; `made` counts the lists in use. Inline in the walks' two
// loops, which call it for every entry.
[[gnu::always_inline]] inline void listUnderLights(const int32_t lights[3], uint32_t value,
                                                   std::vector<int32_t>& lightPlace,
                                                   std::vector<std::vector<uint32_t>>& byLight, size_t& made)
{
    for (int s = 0; s < 3; s++) {
        const int32_t L = lights[s];
        if (L != kFrameDaylight && (L < 0 || L >= kDeviceLightCount)) continue;
        if ((s > 0 && lights[0] == L) || (s > 1 && lights[1] == L)) continue;  // once each
        int32_t& place = lightPlace[size_t(L == kFrameDaylight ? 0 : L + 1)];
        if (place < 0) {
            place = int32_t(made++);
            if (byLight.size() < made) byLight.emplace_back();
        }
        byLight[size_t(place)].push_back(value);
    }
}

// The entries of each class while takeLightWalks lists them (it calls
// nothing that lists walks), kept with their storage.
thread_local std::vector<AddedLitEntry> litClasses[4];

void takeLightWalks(LightWalks& w, SceneContext* scene, int32_t mode)
{
    std::vector<AddedLitEntry>* classes = litClasses;
    for (int c = 0; c < 4; c++) classes[c].clear();
    for (int i = 0; i < scene->addedDrawOrderCount; i++) {
        // A shown object is sorted by its bump map and its morph keys too.
        drawprefetch::drawOrderAhead(scene, i, &MeshObject::renderMarks, &MeshObject::kind, &MeshObject::bump,
                                     &MeshObject::keyCount, &MeshObject::lightLinks);
        const int a = scene->addedDrawOrder[i].value;
        MeshObject* A = sceneAddedObject(scene, a);
        if (!A || scene->addedVisible[a] != 1 || !objectFrameVisible(A) || (A->kind & kMeshKindGlass)) continue;
        const bool morph = getAddedMorphKeyCount(scene, a) > 0;
        AddedLitEntry e{a, A, scene->addedVertexBuffers[a], {-1, -1, -1}, morph, readsUndefinedLight(scene, A)};
        addedLights(scene, mode, A, e.lights);
        classes[(A->bump ? 2 : 0) | (morph ? 1 : 0)].push_back(e);
    }
    w.added.clear();
    for (int c = 0; c < 4; c++) w.added.insert(w.added.end(), classes[c].begin(), classes[c].end());
    w.always.clear();
    w.lightPlace.assign(size_t(kDeviceLightCount) + 1, -1);
    for (std::vector<uint32_t>& places : w.byLight) places.clear();
    size_t lightsSeen = 0;
    for (uint32_t i = 0; i < w.added.size(); i++) {
        const AddedLitEntry& e = w.added[i];
        if (e.morph || e.live) {
            w.always.push_back(i);
            continue;
        }
        listUnderLights(e.lights, i, w.lightPlace, w.byLight, lightsSeen);
    }
    w.smooth.clear();
    w.clouds.clear();
    w.skinned.clear();
    for (int k = 0; k < worldCountOf(scene); k++) {
        drawprefetch::worldWalkAhead(scene, k, &MeshObject::lightLinks, &MeshObject::daylightDrawn,
                                     &MeshObject::renderMarks, &MeshObject::faceCount);
        const MeshObject* O = scene->worldObjects[k];
        if (!O) continue;
        if (O->daylightDrawn) w.skinned.push_back(k);
        if (!objectFrameVisible(O)) continue;
        if (scene->package.smoothing[k] == 1 && !O->daylightDrawn)
            w.smooth.push_back({k, {O->lightLinks[0], O->lightLinks[1], O->lightLinks[2]}});
        if (scene->worldVisible[k] == 1 && O->faceCount == 0) w.clouds.push_back(k);
    }
    w.smoothPlace.assign(size_t(kDeviceLightCount) + 1, -1);
    for (std::vector<uint32_t>& places : w.smoothByLight) places.clear();
    size_t smoothLights = 0;
    for (const SmoothLitEntry& e : w.smooth)
        listUnderLights(e.links, uint32_t(e.k), w.smoothPlace, w.smoothByLight, smoothLights);
    w.taken = lightWalkChanges;
    w.valid = true;
}

LightWalks& lightWalksOf(const LightPass& p)
{
    LightWalks& w = *p.walks;
    if (!w.valid || w.taken != lightWalkChanges) takeLightWalks(w, p.scene, p.mode);
    return w;
}

// The cache hints of a pass's walk over its entries (places `drawn` in
// `added`): the lines drawprefetch::addedAheadOf asks for, from the
// addresses the entries hold (the walk then reads neither table for them),
// and nearer than that walk asks. A visit here draws an object with one
// light, shorter than a base-image draw, and each entry asks for about 19
// lines: six entries ahead kept more requests in flight than the core
// serves, and the walk waited on the hints themselves (sampled, three
// ahead took fewer samples in the walk than six or four in every mode).
constexpr size_t kEntryRecordsAhead = 3;
constexpr size_t kEntryBatchAhead = 2;
constexpr size_t kEntrySubsetAhead = 1;

[[gnu::always_inline]] inline void addedEntryAhead(const std::vector<AddedLitEntry>& added,
                                                   const std::vector<uint32_t>& drawn, size_t k)
{
    using namespace drawprefetch;
    const size_t count = drawn.size();
    if (k + kEntryRecordsAhead < count) {
        const AddedLitEntry& e = added[drawn[k + kEntryRecordsAhead]];
        objectRecord(e.A);
        if (e.vb) bufferHead(e.vb);
    }
    if (k + kEntryBatchAhead < count)
        if (const VertexBuffer* vb = added[drawn[k + kEntryBatchAhead]].vb)
            if (vb->firstBatch) line(vb->firstBatch);
    if (k + kEntrySubsetAhead < count)
        if (const VertexBuffer* vb = added[drawn[k + kEntrySubsetAhead]].vb)
            if (const DrawBatch* b = vb->firstBatch)
                if (b->subset) line(b->subset);
}

// f(entry) for the added objects the light pass of L may draw, in the
// order of the entries. True when the last entry was passed over: the pass
// then closes as that entry's visit would have.
template <typename F>
bool forAddedLitBy(const LightPass& p, F f)
{
    LightWalks& w = lightWalksOf(p);
    std::vector<uint32_t>& drawn = w.drawn;
    drawn.clear();
    if (p.L == kFrameDaylight || (p.L >= 0 && p.L < kDeviceLightCount)) {
        // The light's own places and every pass's, in order.
        const int32_t place = w.lightPlace[size_t(p.L == kFrameDaylight ? 0 : p.L + 1)];
        static const std::vector<uint32_t> none;
        const std::vector<uint32_t>& own = place < 0 ? none : w.byLight[size_t(place)];
        std::merge(own.begin(), own.end(), w.always.begin(), w.always.end(), std::back_inserter(drawn));
    } else {
        for (uint32_t i = 0; i < w.added.size(); i++)
            if (w.added[i].morph || w.added[i].live || holdsLight(w.added[i].lights, p.L)) drawn.push_back(i);
    }
    // The lists stay as they are while f runs: they are taken again only
    // at the start of a walk, and a frame drawn inside f has walks of its own.
    const std::vector<AddedLitEntry>& added = w.added;
    for (size_t k = 0; k < drawn.size(); k++) {
        addedEntryAhead(added, drawn, k);
        f(added[drawn[k]]);
    }
    return !added.empty() && (drawn.empty() || drawn.back() + 1 != added.size());
}

void drawAddedForFrameLight(const LightPass& p)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    Matrix4 identity;
    mat4Identity(&identity);
    // Between the draws the visits only choose lights, put morph keys back
    // and set options: the stencil requests follow WalkStencil.
    WalkStencil stencil;
    const bool closeAfterLast = forAddedLitBy(p, [&](const AddedLitEntry& entry) {
        const int a = entry.a;
        MeshObject* A = entry.A;
        if (entry.morph) applyAddedMorphKeys(scene, a);
        setRenderState(d, kTransparencyClassState, 65);
        walkStencil(p, stencil, 29);
        int32_t lights[3];
        entryLights(p, entry, lights);
        scene->drawSwitches.envmapPassMode = 0;
        walkStencilOn(p, stencil);
        const Vector3 P = objectdraw::translationOf(A->worldMatrix);
        const int envmapMode = p.mode >= 2 ? 1 : 2;
        if (lights[0] == p.L && !A->slotDrawn[0]) {
            A->slotDrawn[0] = 1;
            scene->drawSwitches.passLight = 1;
            walkDraws(p, stencil);
            if (p.L == kFrameDaylight) {
                scene->drawSwitches.envmapPassMode = 1;
                drawAddedExtPass(scene, a, d->lightCount, A->worldMatrix, identity, -1, 0, scene);
            } else {
                if (A->bump) scene->drawSwitches.envmapPassMode = 1;
                drawAddedPass(scene, a, P, A->worldMatrix, identity, -1, -1, scene);
            }
        } else {
            for (int s = 1; s < 3; s++) {
                if (lights[s] != p.L || A->slotDrawn[s]) continue;
                A->slotDrawn[s] = 1;
                scene->drawSwitches.passLight = s + 1;
                if (A->bump) scene->drawSwitches.envmapPassMode = envmapMode;
                walkDraws(p, stencil);
                drawAddedPass(scene, a, P, A->worldMatrix, identity, -1, -1, scene);
                break;
            }
        }
        scene->drawSwitches.envmapPassMode = 0;
        walkStencilKeep(p, stencil);
    });
    // The states the visit of an object without the light leaves.
    if (closeAfterLast) {
        setRenderState(d, kTransparencyClassState, 65);
        walkStencil(p, stencil, 29);
        scene->drawSwitches.envmapPassMode = 0;
        walkStencilOn(p, stencil);
        walkStencilKeep(p, stencil);
    }
}

// The water objects of the light's list (the first slot marked drawn).
void drawListedWater(const LightPass& p, const SceneList& objects)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    for (const SceneListNode* e = objects.first; e; e = e->next) {
        const int j = e->value;
        MeshObject* O = sceneWorldObject(scene, j);
        if (!O) continue;
        markLinkDepth(O, j, &p.walks->links);
        if (scene->package.smoothing[j] != 1 || !objectFrameVisible(O) || O->kind != kMeshKindExterior ||
            !scene->waterEffectOn || O->planeCount <= 0 || scene->reflectionDrawing)
            continue;
        O->slotDrawn[0] = 1;
        const Vector4 c = scene->dayLightColor;
        if (p.mode >= 2) {
            cullByReflection(scene);
            setDeviceWorldMatrix(d, &O->worldMatrix);
            const int T = d->textureStages[0];
            setTextureStage0(d, scene->waterEffectSurface);
            setTextureStage1(d, T);
            if (VertexBuffer* w = slotEffect(scene, currentWaterEffect)) {
                setDrawEffect(d, w);
                bindParams(scene, w, O);
                objectdraw::setHeldVector3(w, objectdraw::kHeldColor, c.x, c.y, c.z);
                drawWorldBuffer(scene, j, nullptr);
            }
            setDrawEffect(d, nullptr);
            setSubsetDrawHook(d, nullptr);
            d->textureStages[0] = T;
        } else {
            stencilOn(p);
            setDeviceWorldMatrix(d, &O->worldMatrix);
            cullByReflection(scene);
            setTextureStage0(d, scene->waterEffectSurface);
            setRenderState(d, kBlendState, kBlendAdd);
            if (VertexBuffer* w = slotEffect(scene, activeWaterEffect)) {
                setDrawEffect(d, w);
                bindParams(scene, w, O);
                objectdraw::setHeldVector3(w, objectdraw::kHeldColor, c.x, c.y, c.z);
                drawWorldBuffer(scene, j, nullptr);
            }
            stencilKeep(p);
            setDrawEffect(d, nullptr);
            setSubsetDrawHook(d, nullptr);
            setRenderState(d, kBlendState, kBlendOn);
        }
    }
    setRenderState(d, kTransparencyClassState, 65);
}

// The lit pass of one light node and the end of that light.
void drawShadowedLight(const LightPass& p, SceneListNode* node)
{
    SceneContext* scene = p.scene;
    RenderDevice* d = p.d;
    openLitPass(p);
    // The light's world objects (the list is read again after the hook).
    const SceneList& objects = frameLightObjects(node)->objects;
    WalkStencil stencil;
    for (const SceneListNode* e = objects.first; e; e = e->next) {
        const int j = e->value;
        MeshObject* O = sceneWorldObject(scene, j);
        if (!O) continue;
        markLinkDepth(O, j, &p.walks->links);
        setDeviceWorldMatrix(d, &O->worldMatrix);
        setRenderState(d, kTransparencyClassState, 65);
        if (scene->package.smoothing[j] == 1) drawListedSmoothObject(p, j, stencil);
        else drawListedFlatObject(p, j, stencil);
    }
    // Clones and the after-clones hook.
    if (p.mode == 0) {
        setDrawEffect(d, nullptr);
        setSubsetDrawHook(d, nullptr);
        setRenderState(d, kPolygonOffsetState, 0);
    }
    drawClonesLightPass(scene, p.L, stencilModes(p) ? 1 : 0, scene);
    if (scene->NBClones > 0) mayHaveChanged();
    runHook(scene, kPreShaderAfterClones);
    setRenderState(d, kPolygonOffsetState, 0);
    stencilOn(p);
    // Skinned world objects, once per slot that names the light.
    for (const int32_t j : lightWalksOf(p).skinned) {
        MeshObject* w = scene->worldObjects[j];
        if (!w || !w->daylightDrawn) continue;
        int32_t lights[3];
        nearestLights(scene, w, lights);
        for (int s = 0; s < 3; s++) {
            w = scene->worldObjects[j];
            if (!w || lights[s] != p.L) continue;
            scene->drawSwitches.passLight = s + 1;
            setDeviceWorldMatrix(d, &w->worldMatrix);
            drawWorldObject(scene, p.L, j, w->containerIndex, objectdraw::translationOf(w->worldMatrix), 0, 0, scene);
        }
    }
    // The registered scenes drawn before the added objects.
    drawRegisteredScenesLit(scene, p.mode, p.L, false);
    if (hasRegisteredScenes(scene)) mayHaveChanged();
    // Point clouds.
    if (p.mode == 0) setRenderState(d, kStencilState, 29);
    setRenderState(d, kPolygonOffsetState, 0);
    cullByReflection(scene);
    if (p.mode == 1) stencilOn(p);
    for (const int32_t j : lightWalksOf(p).clouds) {
        const MeshObject* w = scene->worldObjects[j];
        if (w && scene->worldVisible[j] == 1 && w->faceCount == 0 && objectFrameVisible(w))
            drawWorldPointCloudLit(scene, j, p.L, p.mode >= 2);
    }
    if (p.mode == 1) stencilKeep(p);
    drawAddedForFrameLight(p);
    runHook(scene, kPreShaderAfterTime);
    // The registered scenes drawn after the added objects, then every
    // scene's added objects.
    drawRegisteredScenesLit(scene, p.mode, p.L, true);
    drawRegisteredAddedLit(scene, p.mode, p.L, p.eye);
    if (hasRegisteredScenes(scene)) mayHaveChanged();
    // Closing states.
    if (p.mode != 1) setRenderState(d, kPolygonOffsetState, 0);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthWriteOff);
    if (p.mode >= 2) setRenderState(d, kTargetPassState, kPassRender);
    setRenderState(d, kTransparencyClassState, 65);
    drawListedWater(p, frameLightObjects(node)->objects);
    // The after-shader step.
    const bool daylight = p.L < 0;
    drawingPhase = daylight ? kPhaseDaylight : kPhaseLight;
    setPreShaderValues(scene, daylight ? kFrameDaylight : p.L, 1, daylight ? 0 : 1);
    runHook(scene, daylight ? kAfterShaderExterior : kAfterShaderLighting);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kPolygonOffsetState, 0);
    scene->lightPassState.stencilCleared = 0;
    if (p.mode >= 2) restoreSelectionSlots(scene, false);
}

void drawShadowedSection(SceneContext* scene, int32_t mode, const FrameEntry& entry, Vector3 eye, LightWalks* walks)
{
    RenderDevice* d = scene->device;
    gatherFrameLights(scene, mode, entry.shadowLevel);
    int32_t order[3];
    const int lists = frameLightListOrder(mode, order);
    const Vector3 savedMulti = shadowDepthMulti;
    for (int k = 0; k < lists; k++) {
        const int g = order[k];
        SceneList* list = &scene->frameLightLists[g];
        if (list->count == 0) continue;
        for (list->cursor = list->first; list->cursor; list->cursor = list->cursor->next) {
            SceneListNode* node = list->cursor;
            const int32_t L = node->value;
            LightPass p{scene, d, mode, g, L, 0, eye, walks};
            bool drawn;
            resetLinkDepths(scene, &walks->links);
            if (mode >= 1) {
                if (L < 0) {
                    shadowDepthMulti = scene->exteriorMulti;
                    bindBuiltInEffectConstants(scene);
                } else {
                    updateShadowDepthParams(scene, L);
                }
                setRenderState(d, kTransparencyClassState, 65);
                setRenderState(d, kAlphaTestState, kSwitchDisable);
                if (walks->mapsTaken != lightWalkChanges) {
                    walks->maps.valid = false;
                    walks->mapsTaken = lightWalkChanges;
                }
                const FrameShadowResult r = drawFrameLightMaps(scene, mode, entry, g, node, L, &walks->maps);
                drawn = r.drawn;
                p.kind = r.kind;
            } else {
                clearStencilBuffer(d);
                setRenderState(d, kPolygonOffsetState, 0);
                setRenderState(d, kTargetPassState, kPassRender);
                // A clone or registered scene's volumes may run a script
                // before the count is moved below: the closing reset then
                // walks the whole table.
                const bool scripted = scene->NBClones > 0 || hasRegisteredScenes(scene);
                drawn = drawFrameLightVolumes(scene, g, L, eye, &walks->volumes, scripted ? nullptr : &walks->links);
            }
            // The shadow step draws the clones and the registered scenes too.
            if (scene->NBClones > 0 || hasRegisteredScenes(scene)) mayHaveChanged();
            if (drawn) drawShadowedLight(p, node);
        }
        if (mode >= 1) {
            shadowDepthMulti = savedMulti;
            bindBuiltInEffectConstants(scene);
        }
        clearFrameLightList(list);
    }
    for (SceneList& list : scene->frameLightLists) clearFrameLightList(&list);
    setRenderState(d, kTargetPassState, kPassRender);
}

// Does world object O need light L (a slot holds it, not drawn yet)?
bool needsLight(const MeshObject* O, int32_t L)
{
    for (int s = 0; s < 3; s++)
        if (O->lightLinks[s] == L && !O->slotDrawn[s]) return true;
    return false;
}

void drawUnshadowedWorldObject(SceneContext* scene, int32_t mode, int j, int32_t L, int32_t* deferredWater)
{
    RenderDevice* d = scene->device;
    MeshObject* O = scene->worldObjects[j];
    setDeviceWorldMatrix(d, &O->worldMatrix);
    if (O->kind == kMeshKindExterior) {
        if (scene->waterEffectOn && O->planeCount > 0) {
            if (mode >= 2) {
                *deferredWater = j;
                return;
            }
            if (scene->reflectionDrawing || L != kFrameDaylight) return;
            setTextureStage0(d, scene->waterEffectSurface);
            setRenderState(d, kBlendState, kBlendAdd);
            if (VertexBuffer* w = slotEffect(scene, currentWaterEffect)) {
                setDrawEffect(d, w);
                bindParams(scene, w, O);
                const Vector4 c = scene->dayLightColor;
                objectdraw::setHeldVector3(w, objectdraw::kHeldColor, c.x, c.y, c.z);
                drawWorldBuffer(scene, j, nullptr);
            }
            setDrawEffect(d, nullptr);
            setSubsetDrawHook(d, nullptr);
            setRenderState(d, kBlendState, kBlendOn);
            return;
        }
        if (L == kFrameDaylight && O->lightLinks[0] == kFrameDaylight) {
            VertexBuffer* e = O->passEffects[3] ? O->passEffects[3] : slotEffect(scene, activeWorldDaylightEffect);
            if (e) {
                bindParams(scene, e, O);
                setSubsetDrawHook(d, slotHook(scene, 0));
                setDrawEffect(d, e);
                applyFrameLightConstants(scene, e, kFrameDaylight);
                drawWorldBuffer(scene, j, nullptr);
            }
        }
        VertexBuffer* e = O->passEffects[1] ? O->passEffects[1] : slotEffect(scene, activeWorldLightEffect);
        if (e) {
            bindParams(scene, e, O);
            setDrawEffect(d, e);
            for (int s = 1; s < 3; s++) {
                if (O->lightLinks[s] != L || L < 0) continue;
                setSubsetDrawHook(d, slotHook(scene, s));
                applyFrameLightConstants(scene, e, L);
                drawWorldBuffer(scene, j, nullptr);
            }
        }
        setDrawEffect(d, nullptr);
        setSubsetDrawHook(d, nullptr);
        return;
    }
    if (O->kind > kMeshKindExterior) return;
    VertexBuffer* e = O->passEffects[1] ? O->passEffects[1] : slotEffect(scene, activeWorldLightEffect);
    if (e) {
        bindParams(scene, e, O);
        setDrawEffect(d, e);
        for (int s = 0; s < 3; s++) {
            if (O->lightLinks[s] < 0 || O->lightLinks[s] != L) continue;
            setSubsetDrawHook(d, slotHook(scene, s));
            applyFrameLightConstants(scene, e, L);
            drawWorldBuffer(scene, j, nullptr);
        }
    }
    setDrawEffect(d, nullptr);
    setSubsetDrawHook(d, nullptr);
}

void drawUnshadowedAdded(SceneContext* scene, int32_t mode, int32_t L, LightWalks* walks)
{
    RenderDevice* d = scene->device;
    Matrix4 identity;
    mat4Identity(&identity);
    cullByReflection(scene);
    LightPass p{scene, d, mode, 0, L, 0, {}, walks};
    const bool closeAfterLast = forAddedLitBy(p, [&](const AddedLitEntry& entry) {
        const int a = entry.a;
        scene->drawSwitches.passLight = scene->addedDrawModes[a] < 0 ? -1 : 1;
        if (entry.morph) applyAddedMorphKeys(scene, a);
        MeshObject* A = sceneAddedObject(scene, a);
        if (!A) return;
        int32_t lights[3];
        entryLights(p, entry, lights);
        scene->drawSwitches.passLight = 0;
        if (A->bump) {
            if (lights[0] == L && !A->slotDrawn[0]) {
                scene->drawSwitches.passLight = 1;
                A->slotDrawn[0] = 1;
            }
            if (lights[1] == L && !A->slotDrawn[1]) {
                scene->drawSwitches.passLight = 2;
                A->slotDrawn[1] = 1;
            }
        } else {
            if (lights[0] == L) scene->drawSwitches.passLight = A->slotDrawn[0] ? 0 : 1;
            if (lights[1] == L && !A->slotDrawn[1]) scene->drawSwitches.passLight = 2;
            if (lights[2] == L && !A->slotDrawn[2]) scene->drawSwitches.passLight = 3;
        }
        const Vector3 P = objectdraw::translationOf(A->worldMatrix);
        if (L != kFrameDaylight) {
            scene->drawSwitches.envmapPassMode = 2;
            if (scene->drawSwitches.passLight >= 1) drawAddedPass(scene, a, P, A->worldMatrix, identity, -1, -1, scene);
            scene->drawSwitches.envmapPassMode = 0;
        } else if (lights[0] == kFrameDaylight && ((A->drawFlags & 3) == 2 || scene->daylightLightingNeeded)) {
            if (scene->reflectionDrawing == 1) setRenderState(d, kPolygonOffsetState, 0);
            scene->drawSwitches.envmapPassMode = 2;
            drawAddedExtPass(scene, a, d->lightCount, A->worldMatrix, identity, -1, 0, scene);
            scene->drawSwitches.envmapPassMode = 0;
        }
    });
    // What the visit of an object without the light leaves.
    if (closeAfterLast) {
        scene->drawSwitches.passLight = 0;
        if (L != kFrameDaylight) scene->drawSwitches.envmapPassMode = 0;
    }
}

void drawDeferredWater(SceneContext* scene, int j, int32_t L)
{
    RenderDevice* d = scene->device;
    MeshObject* O = sceneWorldObject(scene, j);
    cullByReflection(scene);
    if (!O || scene->package.smoothing[j] != 1 || !needsLight(O, L) || O->daylightDrawn || !objectFrameVisible(O) ||
        O->kind != kMeshKindExterior)
        return;
    setDeviceWorldMatrix(d, &O->worldMatrix);
    if (!scene->waterEffectOn || O->planeCount <= 0 || scene->reflectionDrawing || L != kFrameDaylight) return;
    setRenderState(d, kBlendState, kBlendOn);
    setTextureStage0(d, scene->waterEffectSurface);
    VertexBuffer* w = slotEffect(scene, currentWaterEffect);
    if (w) {
        setDrawEffect(d, w);
        bindParams(scene, w, O);
        const Vector4 c = scene->dayLightColor, a = scene->ambient;
        const Vector4 colour = {c.x + a.x, c.y + a.y, c.z + a.z, c.w + a.w};
        objectdraw::setHeldVector4(w, objectdraw::kHeldColor, colour);
        drawWorldBuffer(scene, j, nullptr);
    }
    setDrawEffect(d, nullptr);
    setSubsetDrawHook(d, nullptr);
}

void drawUnshadowedSection(SceneContext* scene, int32_t mode, const FrameEntry& entry, LightWalks* walks)
{
    RenderDevice* d = scene->device;
    if (mode >= 2) restoreSelectionSlots(scene, true);
    if (mode >= 1) {
        setRenderTargetAndViewport(scene, entry.entryTarget);
        setViewMatrix(d, &entry.entryView);
    }
    if (scene->reflectionDrawing && !scene->waterEffectOn) {
        setRenderState(d, kTargetPassState, kPassRender);
        setRenderState(d, kTargetPassState, kPassBoth);
        setRenderState(d, kStencilState, 26);
    } else {
        setRenderState(d, kTargetPassState, kPassRender);
    }
    setRenderState(d, kPolygonOffsetState, 0);
    int N = d->lightCount < 0 ? 0 : d->lightCount;
    if (N > kDeviceLightCount) N = kDeviceLightCount;
    setRenderState(d, kTransparencyClassState, 67);
    if (!scene->renderDrawDaylight) scene->lightPassDone[0] = -1;
    if (!scene->renderDrawLights)
        for (int j = 1; j <= N; j++) scene->lightPassDone[j] = -1;
    cullByReflection(scene);
    setRenderState(d, kTransparencyClassState, 65);
    int32_t deferredWater = -1;
    for (int j = 0; j <= N; j++) {
        // The count is read again: a hook may have changed the lights.
        if (j > 0 && j > d->lightCount) break;
        if (scene->lightPassDone[j] != 0) continue;
        const int32_t L = j == 0 ? kFrameDaylight : j - 1;
        setPreShaderValues(scene, L, 0, j == 0 ? 0 : 1);
        runHook(scene, j == 0 ? kPreShaderExterior : kPreShaderLighting);
        cullByReflection(scene);
        setRenderState(d, kPolygonOffsetState, mode >= 1 ? 0 : 4);
        // The smoothed world objects whose slots name the light, tested as
        // every one would be.
        const LightPass p{scene, d, mode, 0, L, 0, {}, walks};
        LightWalks& w = lightWalksOf(p);
        const int32_t place = w.smoothPlace[size_t(j)];  // j: the daylight's place 0, light j - 1's place j
        static const std::vector<uint32_t> none;
        // The list stays as it is while the loop draws (the walks are taken
        // again only at the start of a pass).
        const std::vector<uint32_t>& smooth = place < 0 ? none : w.smoothByLight[size_t(place)];
        for (size_t i = 0; i < smooth.size(); i++) {
            if (i + drawprefetch::kRecordsAhead < smooth.size())
                if (const MeshObject* ahead = scene->worldObjects[smooth[i + drawprefetch::kRecordsAhead]])
                    drawprefetch::objectRecord(ahead);
            const int k = int(smooth[i]);
            const MeshObject* O = scene->worldObjects[k];
            if (!O || scene->package.smoothing[k] != 1 || !needsLight(O, L) || O->daylightDrawn ||
                !objectFrameVisible(O))
                continue;
            drawUnshadowedWorldObject(scene, mode, k, L, &deferredWater);
        }
        cullByReflection(scene);
        for (const int32_t k : lightWalksOf(p).clouds) {
            const MeshObject* w = scene->worldObjects[k];
            if (w && scene->worldVisible[k] == 1 && w->faceCount == 0 && objectFrameVisible(w))
                drawWorldPointCloudLit(scene, k, L, false);
        }
        drawClonesLightPass(scene, L, 0, scene);
        if (scene->NBClones > 0) mayHaveChanged();
        setRenderState(d, kPolygonOffsetState, mode >= 1 ? 0 : 4);
        for (const int32_t k : lightWalksOf(p).skinned) {
            MeshObject* w = scene->worldObjects[k];
            if (!w || !w->daylightDrawn) continue;
            int32_t lights[3];
            nearestLights(scene, w, lights);
            int32_t slot = -1;
            for (int s = 0; s < 3; s++)
                if (lights[s] == L) slot = s + 1;
            scene->drawSwitches.passLight = slot;
            if (slot < 0) continue;
            if (L == kFrameDaylight && w->kind != kMeshKindExterior && !scene->daylightLightingNeeded) continue;
            setDeviceWorldMatrix(d, &w->worldMatrix);
            drawWorldObject(scene, L, k, w->containerIndex, objectdraw::translationOf(w->worldMatrix), 0, 0, scene);
        }
        drawRegisteredScenesUnshadowed(scene, L);
        if (hasRegisteredScenes(scene)) mayHaveChanged();
        drawUnshadowedAdded(scene, mode, L, walks);
        drawRegisteredAddedUnshadowed(scene, mode, L);
        if (hasRegisteredScenes(scene)) mayHaveChanged();
        if (mode >= 2 && deferredWater >= 0) drawDeferredWater(scene, deferredWater, L);
    }
    scene->drawSwitches.passLight = -1;
    if (mode >= 2) {
        setRenderState(d, kPolygonOffsetState, 0);
        cullByReflection(scene);
    } else if (mode == 1) {
        cullByReflection(scene);
    }
}

void finishFrameRenderer(SceneContext* scene)
{
    RenderDevice* d = scene->device;
    // Late glass objects while the daylight switch (scene switches 32 and
    // 33) is on, outside a reflection.
    if (scene->dayLightSpotOn && !scene->reflectionDrawing) {
        setRenderState(d, kTransparencyClassState, 65);
        for (int j = 0; j < addedCountOf(scene); j++) {
            drawprefetch::addedWalkAhead(scene, j, &MeshObject::kind, &MeshObject::renderMarks);
            const MeshObject* A = scene->addedObjects[j];
            if (!A || !(A->kind & kMeshKindGlass) || !objectFrameVisible(A) || scene->addedVisible[j] != 1) continue;
            if (A->containerIndex >= 0) {
                const MeshObject* W = sceneWorldObject(scene, A->containerIndex);
                if (!W || !objectFrameVisible(W)) continue;
            }
            applyAddedMorphKeys(scene, j);
            A = scene->addedObjects[j];
            if (!A) continue;
            scene->drawSwitches.passLight = -1;
            drawAddedPass(scene, j, objectdraw::translationOf(A->worldMatrix), A->worldMatrix,
                          d->matrices[kReflectionMatrix], -1, -1, scene);
        }
        drawRegisteredLateGlass(scene);
    }
    setRenderState(d, kTargetPassState, kPassRender);
    setRenderState(d, kPolygonOffsetState, 0);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kBlendState, kBlendOff);
    d->textureBase = 0;
    scene->drawSwitches.daylightSeparate = 1;
}

}  // namespace

void applyFrameLightConstants(SceneContext* scene, VertexBuffer* e, int32_t n)
{
    using namespace objectdraw;
    if (!e || !scene->device) return;
    if (n == kFrameDaylight) {
        const Vector3 L = {-scene->dayLightVector.x, -scene->dayLightVector.y, -scene->dayLightVector.z};
        setHeldVector3(e, kHeldLightDir, L.x, L.y, L.z);
        const Vector4 c = scene->dayLightColor;
        setHeldVector3(e, kHeldColor, c.x, c.y, c.z);
        return;
    }
    if (!isLightRecord(n)) return;
    bindHeldLight(e, scene->device->lights[n], kHeldRange);
}

void drawFrameLightStages(SceneContext* scene, int32_t mode, const FrameEntry& entry, Vector3 eye, bool shadowed)
{
    if (!scene || !scene->device) return;
    const FrameLightWalks walks;
    if (shadowed && !scene->reflectionDrawing) drawShadowedSection(scene, mode, entry, eye, walks.get());
    drawUnshadowedSection(scene, mode, entry, walks.get());
    finishFrameRenderer(scene);
}
