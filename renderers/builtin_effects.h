// The scene renderers' own built-in effects: the set each render mode needs,
// kept in the scene's 170 built-in effect slots (scene/builtin_effect_slots.h),
// its release, and its sharing with secondary scenes.
#pragma once

#include <cstdint>

struct SceneContext;
struct ShaderTranslationRequest;
struct SceneListNode;

// Makes the effects of the scene's render mode that its slots lack (0: 44,
// 1: 56, 2: 94, 3: all 128), then always saves the shader references, puts
// the 17 resting selections back and binds constants and samplers.
void createBuiltInEffects(SceneContext* scene);
// The slots createBuiltInEffects makes for a render mode, in its order, into
// slots (room for kBuiltInEffectSlotCount): phase 1, then, unless the set is
// complete, phases 2 to 7 as the mode asks; the count. A slot that already
// holds an effect is listed too (the make skips it).
int builtInEffectSlotsToMake(int mode, bool complete, int* slots);
// The translations createBuiltInEffects asks for when it makes a render
// mode's set on a scene whose set is empty, in its order, into requests
// (room for kBuiltInEffectSlotCount): to have them made ahead
// (render/shaderscript/shader_translation_ahead.h). The count.
int builtInEffectTranslationRequests(int mode, ShaderTranslationRequest* requests);
// Releases every effect this scene made (after putting the built-in effect
// back into every slot a script effect replaced), then empties the slots,
// the complete flag, the lightmap atlas of its device and the references.
void releaseBuiltInEffects(SceneContext* scene);
// The same for a secondary scene's context: only the effects it made, and
// neither the device's atlas nor anything shared.
void releaseOwnBuiltInEffects(SceneContext* scene);
// All 170 slots null (the owner bits too), nothing released.
void clearBuiltInEffectSlots(SceneContext* scene);
// Copies every slot but currentWaterEffect from source; nothing compiled. A
// slot whose effect the destination made itself keeps it.
void shareBuiltInEffects(SceneContext* destination, const SceneContext* source);
// shareBuiltInEffects, then initShaderReferences: how a scene takes another's
// set again after that set was rebuilt.
void reshareBuiltInEffects(SceneContext* destination, const SceneContext* source);
// The body of renderDrawInitializeShaders: every mode's effects (mode 3 for
// the call), then, unless the scene's secondaryContext is set, each scene
// of its secondarySceneList (contextOf gives a node's context) receives
// every slot but EFFECT_SCRIPT_FLAT, EFFECT_SCRIPT_FLAT_MORPH, the two
// BUMP_ENVMAP_AMB effects and currentWaterEffect.
void createAllBuiltInEffects(SceneContext* scene, SceneContext* (*contextOf)(const SceneListNode* node));
// The body of resetShaders: when onoff differs from the value given last
// (1 at start), the scene's set is released and made again; true then.
bool resetBuiltInEffects(SceneContext* scene, int32_t onoff);

// Effect compiles made by createBuiltInEffects since the program started.
int64_t builtInEffectCompileCount();
// Where compile failures are written ("shader_debug.log" in that folder);
// the working folder until set.
void setShaderDebugLogFolder(const char* (*folder)());

// The renderers hold effect pointers across script hooks. While one draws
// (begin ... end, nested), a request that would release effects or change a
// render mode is queued and runs at the outermost end.
void beginBuiltInEffectUse();
void endBuiltInEffectUse();
bool builtInEffectsInUse();
// A draw for the lifetime of the object: begin on construction, end (and
// the queued requests, when outermost) on destruction.
class BuiltInEffectUse {
public:
    BuiltInEffectUse() { beginBuiltInEffectUse(); }
    ~BuiltInEffectUse() { endBuiltInEffectUse(); }
    BuiltInEffectUse(const BuiltInEffectUse&) = delete;
    BuiltInEffectUse& operator=(const BuiltInEffectUse&) = delete;
};
// Queues routine(scene, value) for the end of the draw; false when no draw
// is under way (the caller goes on at once). A second request of the same
// routine for the same scene replaces the first's value.
bool deferWhileDrawing(void (*routine)(SceneContext*, int32_t), SceneContext* scene, int32_t value);
