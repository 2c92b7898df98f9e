// The three built-in effects of the simple-path object passes: the palette
// effect of skinned objects (up to 192 bone nodes on the GPU), the card
// effect of kind-88 added objects and the noise-cut effect of kind-99 added
// objects. Each is compiled on first use into a unit-cube host buffer and
// kept for the life of the process.
#pragma once

struct VertexBuffer;

// The shader-script texts.
extern const char* const kPaletteSkinEffectText;
extern const char* const kSpriteCardEffectText;
extern const char* const kNoiseCutEffectText;

// The effect objects, made on the first call (sampler "Tex" on slot 1). A
// text that does not compile leaves an effect without programs, whose draws
// do nothing. Like the device's built-in effects they draw for the device
// set up last, and a freed device leaves none of them pointing at it.
VertexBuffer* paletteSkinEffect();
VertexBuffer* spriteCardEffect();
VertexBuffer* noiseCutEffect();
