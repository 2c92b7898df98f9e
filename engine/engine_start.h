// What the engine's start hands its threads ahead of the set-up.
#pragma once

#include "render/device/effects.h"
#include "render/shaderscript/shader_translation_ahead.h"
#include "scene/builtin_effect_slots.h"

// The main scene's render mode set-up gives it, with which its first close
// makes the built-in effects.
constexpr int kSetUpRenderMode = 2;

// The requests startEngineEffectTranslations hands the translation threads,
// in the order the set-up and the scene's start compile them: the device's
// effects compiled at its start, the sky dome, the panorama effect, the main
// scene's set for the set-up's render mode, the petals' cards and the
// quickballs' effects. Writes at most kEngineEffectTranslationRequests and
// returns the count.
constexpr int kEngineEffectTranslationRequests = kBuiltinEffectCount + kBuiltInEffectSlotCount + 9;
int engineEffectTranslationRequests(ShaderTranslationRequest* requests);
