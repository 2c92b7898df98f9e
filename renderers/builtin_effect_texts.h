// The texts of the scene's 128 built-in effects: one shader-script file each
// in renderers/builtin_effects/, embedded at build time, listed under the
// names by which the effect slots of a scene refer to them.
#pragma once

struct VertexBuffer;

constexpr int kSceneEffectTextCount = 128;

struct SceneEffectText {
    const char* name;  // the effect's name, e.g. "EFFECT_SCRIPT_BUMPWO_BASIC" or "SHADOWMAPPING1"
    const char* file;  // its file in renderers/builtin_effects/
    const char* text;  // the embedded text
};

// The table, kSceneEffectTextCount entries in the order of the effect slots.
const SceneEffectText* sceneEffectTexts();
// The entry of an effect name; null for a name the table does not hold.
const SceneEffectText* findSceneEffectText(const char* name);

// Compiles the text of an entry into buffer with compileEffect. Null when the
// effect compiled and linked; else a malloc'd "NAME: message" (the message
// being compileEffect's, with its line number) that the caller frees, so no
// broken text is silently left in a slot.
char* compileSceneEffect(VertexBuffer* buffer, const SceneEffectText* entry);
// The same for any name and text.
char* compileNamedEffect(VertexBuffer* buffer, const char* name, const char* text);
