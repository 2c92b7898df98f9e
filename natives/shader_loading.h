// The scene's shader-script effects loaded by number (0 to 63): compiling a
// file or a text into a slot with one of the vertex-format prefixes, freeing
// slots, and the switches the shader-script compiler reads for effects made
// afterwards (the FSR stages, the FSR sharpness and the samplebumpy offset).
//
// A slot that is freed or loaded over releases its effect, and every
// reference to that effect held elsewhere (object, world and material
// shader contexts, the scene's installed contexts, shader references and the
// device's quad effect, in the scene and its secondary scenes) is cleared
// first, so that nothing draws with a released effect.
#pragma once

#include <cstdint>
#include <string>

struct SceneContext;
struct VertexBuffer;

// The vertex-format variants: none, plain, morph, skinned tree and quads.
constexpr int kShaderVariantNone = -1;
constexpr int kShaderVariantNormal = 0;
constexpr int kShaderVariantMorph = 1;
constexpr int kShaderVariantTree = 2;
constexpr int kShaderVariantQuads = 55;

// The two FSR switches copied into every effect made by the loaders (0 at
// scene start), and the count of loaded effects that reused an identical
// text's compiled program.
extern int32_t fsrSwitches[2];
extern int32_t clonedShaderCount;

// The text a variant's prefix makes of script (the script itself for -1).
std::string shaderVariantText(int variant, const std::string& script);

// Loads text into slot n of scene with the variant; effectName names the
// effect (its last 31 characters), slotName the slot. False when the compile
// failed: the slot is then empty and the message appended to the log. The
// slot's old effect is released first.
bool loadShaderText(SceneContext* scene, int n, const std::string& text, int variant, const std::string& effectName,
                    const std::string& slotName);
// The text of a shader file: the loaded package's file of that name first,
// then the file in the package's folder. False when neither exists.
bool readShaderFile(const SceneContext* scene, const std::string& fileName, std::string* text);

// Releases slot n's effect and empties the slot; a free slot or a number
// outside 0..63 changes nothing.
void freeShaderSlot(SceneContext* scene, int n);
// Clears every reference to effect held by scene and its secondary scenes
// (and the device's quad effect), before effect is released.
void forgetScriptEffect(SceneContext* scene, VertexBuffer* effect);

// Where a compile error is written: "shader_debug.log" in the start-up
// package's folder, or in the temporary folder when that cannot be written.
// True when the message was written.
bool appendShaderDebugLog(const char* message);

// The effect of slot n of scene; null for a free slot or a bad number.
VertexBuffer* scriptShaderEffect(const SceneContext* scene, int n);

// Scene start: both FSR switches off.
void resetShaderLoadingSwitches();
