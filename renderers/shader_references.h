// Shader references: the 123 numbers through which a scene's script puts one
// of its own effects in the place of a built-in effect and takes it back.
// Each reference of a SceneContext names one of its own built-in effect
// slots (shaderReferences), keeps the built-in effect that slot held when
// last saved (savedShaderReferences) and the number of the script effect
// set in its place (shaderReferenceNumbers, -1 none).
#pragma once

#include <cstdint>

struct SceneContext;

constexpr int kShaderReferenceCount = 123;  // numbers 0 to 122; entries 123 to 127 stay unused

// The built-in effect slot of reference number k; -1 outside 0..122.
int shaderReferenceSlot(int reference);
// The effect name of reference number k; null outside 0..122.
const char* shaderReferenceName(int reference);

// Points references 0 to 122 at the scene's own slots, leaves 123 to 127,
// then saves. For a scene whose slots were just shared from another.
void initShaderReferences(SceneContext* scene);
// For every reference: its saved effect := what its slot holds; then every
// override -1. A slot holding a script effect in the place of the built-in
// effect last saved keeps that built-in saved, so that it can always be put
// back and is never taken for a script effect.
void saveShaderReferences(SceneContext* scene);
// For every reference: its slot := its saved effect; then every override -1.
// Scene close calls it last.
void restoreAllShaderReferences(SceneContext* scene);
// Every reference whose slot holds something else than its saved effect gets
// that effect back; the overrides keep their numbers. Run before script
// effects are released and before the built-in effects are, so that no slot
// is left on a released effect and no script effect is released as a
// built-in one.
void restoreReplacedShaderReferences(SceneContext* scene);

// The body of setShaderReference: reference ref's slot := the scene's script
// effect shd, override ref := shd, then the shared constants are bound again.
// False, with nothing changed, for ref outside 0..122, no reference there,
// or shd naming no script effect of the scene.
bool setShaderReference(SceneContext* scene, int32_t ref, int32_t shd);
// The body of restoreShaderReference: reference ref's slot := its saved
// effect; the override keeps its number. False for ref outside 0..122.
bool restoreShaderReference(SceneContext* scene, int32_t ref);
