// The renderers' built-in effects: made per render mode in seven phases,
// released by their owner, shared with secondary scenes.
#include "renderers/builtin_effects.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/marker_values.h"
#include "render/device/draw_core.h"
#include "render/device/effect_programs.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "render/shaderscript/shader_translation_ahead.h"
#include "renderers/builtin_effect_constants.h"
#include "renderers/builtin_effect_texts.h"
#include "renderers/fourty_atlas_meshes.h"
#include "renderers/shader_references.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"

namespace {

using namespace effect_slot;

int64_t compileCount = 0;
int32_t lastResetValue = 1;
const char* (*logFolder)() = nullptr;

// The reference number of a slot without one.
constexpr int16_t kNoReference = kNotSet;

// Reference number of each slot; kNoReference for the slots without one.
struct SlotReferences {
    int16_t of[kBuiltInEffectSlotCount];
    SlotReferences()
    {
        for (int16_t& r : of) r = kNoReference;
        for (int k = 0; k < kShaderReferenceCount; ++k) of[shaderReferenceSlot(k)] = (int16_t)k;
    }
};
const SlotReferences& slotReferences()
{
    static const SlotReferences table;
    return table;
}

// Appends "NAME: message" to shader_debug.log; the slot keeps its effect.
void logCompileFailure(const char* message)
{
    const char* folder = logFolder ? logFolder() : nullptr;
    char path[1100];
    if (folder && folder[0]) std::snprintf(path, sizeof path, "%s/shader_debug.log", folder);
    else std::snprintf(path, sizeof path, "shader_debug.log");
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", message);
        std::fclose(f);
    }
}

// Effects are GL objects: without a context (a program that never opened
// one) nothing is made, and the slots stay empty.
bool glAvailable() { return glCreateProgram != nullptr; }

// Makes the effect of a slot unless it holds one.
void makeEffect(SceneContext* scene, int slot)
{
    if (scene->builtInEffects[slot] || !glAvailable()) return;
    auto* effect = new VertexBuffer();
    VertexBuffer_construct(effect);
    if (!effect->device) effect->device = scene->device;
    scene->builtInEffects[slot] = effect;
    scene->builtInEffectOwned[slot] = 1;
    fillVertexBufferUnitCube(effect);
    // A scene makes over a hundred of these at its start and draws few of
    // them: each one's GL programs are made when it is first drawn, which
    // saves the driver's memory and time for the others.
    beginEffectProgramDeferral();
    // The table of texts is in slot order, so the slot's name finds its text.
    char* message = compileSceneEffect(effect, findSceneEffectText(builtInEffectSlotName(slot)));
    endEffectProgramDeferral();
    if (message) {
        logCompileFailure(message);
        std::free(message);
    }
    ++compileCount;
    const int reference = slotReferences().of[slot];
    if (reference >= 0) {
        effect->shaderRef = reference;
        scene->shaderReferences[reference] = (int16_t)slot;
    }
    // Bump on 5 until the closing steps bind the scene's code.
    bindNewBuiltInEffectSamplers(scene, slot);
}

// Phase 5; phase 6 is its soft twins in the same order.
constexpr int kPhase5[] = {
    EFFECT_SCRIPT_WATER_ONE_BASIC,    EFFECT_SCRIPT_WATER_ONE_BUMP,
    EFFECT_SCRIPT_MORPH_EMPTY_ONE,    EFFECT_SCRIPT_MORPH_PLAIN_ONE,
    EFFECT_SCRIPT_MORPH_EMPTY_FOURTY, EFFECT_SCRIPT_MORPH_PLAIN_FOURTY,
    EFFECT_SCRIPT_BUMP2_ONE,          EFFECT_SCRIPT_BUMP2_FOURTY,
    EFFECT_SCRIPT_BUMP_ENVMAP_ONE,    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE,
    EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY,
    EFFECT_SCRIPT_BUMPWO_ONE,         EFFECT_SCRIPT_BUMPWO_MORPH_ONE,
    EFFECT_SCRIPT_BUMPWO_FOURTY,      EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY,
    EFFECT_SCRIPT_BUMPWO_A_ONE,       EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE,
    EFFECT_SCRIPT_BUMPWO_A_FOURTY,    EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY,
    EFFECT_SCRIPT_BUMPWO_D_ONE,       EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE,
    EFFECT_SCRIPT_BUMPWO_D_MIX_ONE,   EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE,
    EFFECT_SCRIPT_MORPH_EMPTY_SPOT,   EFFECT_SCRIPT_MORPH_PLAIN_SPOT,
    EFFECT_SCRIPT_BUMP2_SPOT,         EFFECT_SCRIPT_BUMPWO_SPOT,
    EFFECT_SCRIPT_BUMPWO_MORPH_SPOT,  EFFECT_SCRIPT_MORPH_EMPTY_SPOTM,
    EFFECT_SCRIPT_MORPH_PLAIN_SPOTM,  EFFECT_SCRIPT_BUMP2_SPOTM,
    EFFECT_SCRIPT_BUMPWO_SPOTM,       EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM,
};
constexpr int kPhase6[] = {
    EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC,    EFFECT_SCRIPT_WATER_ONE_SOFT_BUMP,
    EFFECT_SCRIPT_MORPH_EMPTY_ONE_SOFT,    EFFECT_SCRIPT_MORPH_PLAIN_ONE_SOFT,
    EFFECT_SCRIPT_MORPH_EMPTY_FOURTY_SOFT, EFFECT_SCRIPT_MORPH_PLAIN_FOURTY_SOFT,
    EFFECT_SCRIPT_BUMP2_ONE_SOFT,          EFFECT_SCRIPT_BUMP2_FOURTY_SOFT,
    EFFECT_SCRIPT_BUMP_ENVMAP_ONE_SOFT,    EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT,
    EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_FOURTY_SOFT,
    EFFECT_SCRIPT_BUMPWO_ONE_SOFT,         EFFECT_SCRIPT_BUMPWO_MORPH_ONE_SOFT,
    EFFECT_SCRIPT_BUMPWO_FOURTY_SOFT,      EFFECT_SCRIPT_BUMPWO_MORPH_FOURTY_SOFT,
    EFFECT_SCRIPT_BUMPWO_A_ONE_SOFT,       EFFECT_SCRIPT_BUMPWO_A_MORPH_ONE_SOFT,
    EFFECT_SCRIPT_BUMPWO_A_FOURTY_SOFT,    EFFECT_SCRIPT_BUMPWO_A_MORPH_FOURTY_SOFT,
    EFFECT_SCRIPT_BUMPWO_D_ONE_SOFT,       EFFECT_SCRIPT_BUMPWO_D_MORPH_ONE_SOFT,
    EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT,   EFFECT_SCRIPT_BUMPWO_D_MIX_MORPH_ONE_SOFT,
    EFFECT_SCRIPT_MORPH_EMPTY_SPOT_SOFT,   EFFECT_SCRIPT_MORPH_PLAIN_SPOT_SOFT,
    EFFECT_SCRIPT_BUMP2_SPOT_SOFT,         EFFECT_SCRIPT_BUMPWO_SPOT_SOFT,
    EFFECT_SCRIPT_BUMPWO_MORPH_SPOT_SOFT,  EFFECT_SCRIPT_MORPH_EMPTY_SPOTM_SOFT,
    EFFECT_SCRIPT_MORPH_PLAIN_SPOTM_SOFT,  EFFECT_SCRIPT_BUMP2_SPOTM_SOFT,
    EFFECT_SCRIPT_BUMPWO_SPOTM_SOFT,       EFFECT_SCRIPT_BUMPWO_MORPH_SPOTM_SOFT,
};

// The resting selections, in order: selection slot <- effect slot.
constexpr int kResting[][2] = {
    {activeWaterEffect, EFFECT_SCRIPT_WATER_BASIC},
    {activeWaterOneEffect, EFFECT_SCRIPT_WATER_ONE_BASIC},
    {activeWaterAmbientEffect, EFFECT_SCRIPT_WATER_AMB_BASIC},
    {activeWaterOneSoftEffect, EFFECT_SCRIPT_WATER_ONE_SOFT_BASIC},
    {activeBump2LightEffect, EFFECT_SCRIPT_BUMP2_BASIC},
    {activeWorldLightEffect, EFFECT_SCRIPT_BUMPWO_BASIC},
    {activeWorldLightMorphEffect, EFFECT_SCRIPT_BUMPWO_MORPH_BASIC},
    {activeWorldLightAEffect, EFFECT_SCRIPT_BUMPWO_A_BASIC},
    {activeWorldLightAMorphEffect, EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC},
    {activeWorldDaylightEffect, EFFECT_SCRIPT_BUMPWO_D_BASIC},
    {activeWorldDaylightMorphEffect, EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC},
    {activeWorldDaylightMixEffect, EFFECT_SCRIPT_BUMPWO_D_BASIC},
    {activeWorldDaylightMixMorphEffect, EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC},
    {activeEnvmapLightEffect, EFFECT_SCRIPT_BUMP_ENVMAP_BASIC},
    {activeEnvmapMorphLightEffect, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC},
    {activeMorphEmptyLightEffect, EFFECT_SCRIPT_MORPH_EMPTY_BASIC},
    {activeMorphPlainLightEffect, EFFECT_SCRIPT_MORPH_PLAIN_BASIC},
};

bool holdsOwnEffect(BuiltInEffectSlotKind kind) { return kind != BuiltInEffectSlotKind::Selection; }

// Releases the effects the scene made; the slots and owner bits are left.
void releaseOwned(SceneContext* scene)
{
    restoreReplacedShaderReferences(scene);
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
        VertexBuffer*& effect = scene->builtInEffects[slot];
        if (effect && scene->builtInEffectOwned[slot] && holdsOwnEffect(builtInEffectSlotKind(slot)))
            deleteVertexBuffer(effect);  // every device forgets it as the effect in use
        effect = nullptr;
    }
}

void forgetReferences(SceneContext* scene)
{
    for (int k = 0; k < kSceneShaderReferences; ++k) {
        scene->shaderReferences[k] = -1;
        scene->savedShaderReferences[k] = nullptr;
        scene->shaderReferenceNumbers[k] = -1;
    }
}

void copySlots(SceneContext* destination, const SceneContext* source, std::initializer_list<int> except)
{
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
        bool skip = destination->builtInEffectOwned[slot] != 0;
        for (int e : except) skip = skip || slot == e;
        if (!skip) destination->builtInEffects[slot] = source->builtInEffects[slot];
    }
}

// ---- The draw flag and its queue ----

struct DeferredRequest {
    void (*routine)(SceneContext*, int32_t);
    SceneContext* scene;
    int32_t value;
};
constexpr int kDeferredCapacity = 32;
DeferredRequest deferred[kDeferredCapacity];
int deferredCount = 0;
int drawDepth = 0;

}  // namespace

int builtInEffectSlotsToMake(int mode, bool complete, int* slots)
{
    int count = 0;
    auto add = [&](std::initializer_list<int> list) {
        for (int slot : list) slots[count++] = slot;
    };
    // Phase 1, every call.
    add({EFFECT_SCRIPT_SHADER_POINTCLOUD_SHADOWS, EFFECT_SCRIPT_SHADER_POINTCLOUD_SM1,
         EFFECT_SCRIPT_SHADER_POINTCLOUD_SM4, EFFECT_SCRIPT_SHADER_POINTCLOUD, EFFECT_SCRIPT_SHADER_DOF});
    if (complete) return count;
    // Phase 2.
    add({EFFECT_SCRIPT_FLAT, EFFECT_SCRIPT_FLAT_MORPH});
    // Phase 3.
    if (mode > 0)
        add({SHADOWMAPPING1, SHADOWMAPPING4, SHADOWMAPPINGS, SHADOWZBUFFER, SHADOWMAPPING1_MORPH, SHADOWMAPPING4_MORPH,
             SHADOWMAPPINGS_MORPH, SHADOWZBUFFER_MORPH, SHADOWMAPPING1_TREE, SHADOWMAPPING4_TREE, SHADOWMAPPINGS_TREE,
             SHADOWZBUFFER_TREE});
    // Phase 4.
    add({
        EFFECT_SCRIPT_SHADOWVEGETALS,    EFFECT_SCRIPT_REF,
        EFFECT_SCRIPT_REF_MORPH,         EFFECT_SCRIPT_WATER_AMB_BASIC,
        EFFECT_SCRIPT_WATER_BASIC,       EFFECT_SCRIPT_WATER_AMB_BUMP,
        EFFECT_SCRIPT_WATER_BUMP,        EFFECT_SCRIPT_BUMP,
        EFFECT_SCRIPT_MORPH_EMPTY_BASIC, EFFECT_SCRIPT_MORPH_PLAIN_BASIC,
        EFFECT_SCRIPT_SHADOW_MORPH,      EFFECT_SCRIPT_MORPH_AMB,
        EFFECT_SCRIPT_BUMP2_BASIC,       EFFECT_SCRIPT_BUMP2_AMB,
        EFFECT_SCRIPT_BUMP_ENVMAP_BASIC, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC,
        EFFECT_SCRIPT_BUMPWO_BASIC,      EFFECT_SCRIPT_BUMPWO_MORPH_BASIC,
        EFFECT_SCRIPT_BUMPWO_A_BASIC,    EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC,
        EFFECT_SCRIPT_BUMPWO_D_BASIC,    EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC,
        EFFECT_SCRIPT_SHADOWS_INSIDE,    EFFECT_SCRIPT_LIGHTMAPS,
        EFFECT_SCRIPT_BUMPWO_D_AMB,      EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH,
        EFFECT_SCRIPT_AMBIENT,           EFFECT_SCRIPT_AMBIENT_MORPH,
        EFFECT_SCRIPT_SHADOWOBJTREE,     EFFECT_SCRIPT_SHADOWVOLUM,
        EFFECT_SCRIPT_BUMP_ENVMAP_AMB,   EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB,
        EFFECT_SCRIPT_MORPH_EMPTY_SPM,   EFFECT_SCRIPT_MORPH_PLAIN_SPM,
        EFFECT_SCRIPT_BUMP2_SPM,         EFFECT_SCRIPT_BUMPWO_SPM,
        EFFECT_SCRIPT_BUMPWO_MORPH_SPM,
    });
    // Phase 5.
    if (mode > 1)
        for (int slot : kPhase5) slots[count++] = slot;
    // Phase 6.
    if (mode > 2)
        for (int slot : kPhase6) slots[count++] = slot;
    // Phase 7.
    if (mode > 1)
        add({EFFECT_SCRIPT_AMBIENT_ONE, EFFECT_SCRIPT_AMBIENT_MORPH_ONE, EFFECT_SCRIPT_AMBIENT_FOURTY,
             EFFECT_SCRIPT_AMBIENT_MORPH_FOURTY});
    return count;
}

int builtInEffectTranslationRequests(int mode, ShaderTranslationRequest* requests)
{
    int slots[kBuiltInEffectSlotCount];
    const int count = builtInEffectSlotsToMake(mode, false, slots);
    int held = 0;
    for (int i = 0; i < count; i++) {
        const SceneEffectText* entry = findSceneEffectText(builtInEffectSlotName(slots[i]));
        if (!entry || !entry->text) continue;
        // As makeEffect compiles it: compileEffect (mode -1) into a fresh
        // buffer, which asks for no destination sizes.
        requests[held++] = effectTranslationRequest(entry->text, -1, 0, 0);
    }
    return held;
}

void createBuiltInEffects(SceneContext* scene)
{
    if (!scene) return;
    // The atlas meshes the four-map effects read.
    buildFourtyAtlasMeshes(scene);
    // Phase 1 on every call, phases 2 to 7 while the set is not complete.
    int slots[kBuiltInEffectSlotCount];
    const int count = builtInEffectSlotsToMake(scene->renderMode, scene->builtInEffectsComplete != 0, slots);
    for (int i = 0; i < count; i++) makeEffect(scene, slots[i]);
    // Phase 6 (mode 3) completes the set.
    if (!scene->builtInEffectsComplete && scene->renderMode > 2) scene->builtInEffectsComplete = 1;
    // Closing steps, every call.
    saveShaderReferences(scene);
    for (const auto& r : kResting) scene->builtInEffects[r[0]] = scene->builtInEffects[r[1]];
    bindBuiltInEffectConstants(scene);
    bindBuiltInEffectSamplers(scene, scene->bumpUnitSwitch);
}

void releaseBuiltInEffects(SceneContext* scene)
{
    if (!scene) return;
    releaseOwned(scene);
    releaseFourtyAtlasMeshes(scene);
    clearBuiltInEffectSlots(scene);
    if (scene->device) freeLightmapAtlas(scene->device);
    forgetReferences(scene);
}

void releaseOwnBuiltInEffects(SceneContext* scene)
{
    if (!scene) return;
    releaseOwned(scene);
    releaseFourtyAtlasMeshes(scene);  // each scene builds its own panorama meshes
    clearBuiltInEffectSlots(scene);
    forgetReferences(scene);
}

void clearBuiltInEffectSlots(SceneContext* scene)
{
    if (!scene) return;
    for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
        scene->builtInEffects[slot] = nullptr;
        scene->builtInEffectOwned[slot] = 0;
    }
    scene->builtInEffectsComplete = 0;
}

void shareBuiltInEffects(SceneContext* destination, const SceneContext* source)
{
    if (!destination || !source || destination == source) return;
    copySlots(destination, source, {currentWaterEffect});
}

void reshareBuiltInEffects(SceneContext* destination, const SceneContext* source)
{
    if (!destination || !source || destination == source) return;
    // The slots the destination does not own still hold the source's earlier
    // effects, which the source may have released: saved references to them
    // are forgotten (compared by address, never read) before the new set is
    // shared and saved.
    for (VertexBuffer*& saved : destination->savedShaderReferences) {
        if (!saved) continue;
        for (int slot = 0; slot < kBuiltInEffectSlotCount; ++slot) {
            if (!destination->builtInEffectOwned[slot] && destination->builtInEffects[slot] == saved) {
                saved = nullptr;
                break;
            }
        }
    }
    shareBuiltInEffects(destination, source);
    initShaderReferences(destination);
}

void createAllBuiltInEffects(SceneContext* scene, SceneContext* (*contextOf)(const SceneListNode* node))
{
    if (!scene) return;
    const int32_t kept = scene->renderMode;
    scene->renderMode = 3;
    createBuiltInEffects(scene);
    scene->renderMode = kept;
    if (scene->secondaryContext || !contextOf) return;
    SceneList& list = scene->secondarySceneList;
    for (list.cursor = list.first; list.cursor; list.cursor = list.cursor->next) {
        SceneContext* s = contextOf(list.cursor);
        if (!s || s == scene) continue;
        copySlots(s, scene,
                  {EFFECT_SCRIPT_FLAT, EFFECT_SCRIPT_FLAT_MORPH, EFFECT_SCRIPT_BUMP_ENVMAP_AMB,
                   EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB, currentWaterEffect});
    }
}

bool resetBuiltInEffects(SceneContext* scene, int32_t onoff)
{
    if (!scene || onoff == lastResetValue) return false;
    lastResetValue = onoff;
    releaseBuiltInEffects(scene);
    createBuiltInEffects(scene);
    return true;
}

int64_t builtInEffectCompileCount() { return compileCount; }

void setShaderDebugLogFolder(const char* (*folder)()) { logFolder = folder; }

void beginBuiltInEffectUse() { ++drawDepth; }

void endBuiltInEffectUse()
{
    if (drawDepth <= 0 || --drawDepth > 0) return;
    // A queued routine may queue again only while a draw is under way, which
    // it is not now: the loop ends.
    for (int i = 0; i < deferredCount; ++i) {
        const DeferredRequest r = deferred[i];
        r.routine(r.scene, r.value);
    }
    deferredCount = 0;
}

bool builtInEffectsInUse() { return drawDepth > 0; }

bool deferWhileDrawing(void (*routine)(SceneContext*, int32_t), SceneContext* scene, int32_t value)
{
    if (drawDepth <= 0 || !routine) return false;
    for (int i = 0; i < deferredCount; ++i)
        if (deferred[i].routine == routine && deferred[i].scene == scene) {
            deferred[i].value = value;
            return true;
        }
    if (deferredCount == kDeferredCapacity) {
        std::fprintf(stderr, "Too many effect and render-mode requests during one draw: one is dropped.\n");
        return true;
    }
    deferred[deferredCount++] = {routine, scene, value};
    return true;
}
