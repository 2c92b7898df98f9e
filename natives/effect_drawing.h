// The effects the effect-drawing natives draw with (bubble, smoke strip,
// shock-wave ring, ribbon): their shader-script texts and the meshes and
// buffers they are drawn on, made at first use and kept for the process.
#pragma once

#include <cstdint>

struct VertexBuffer;

extern const char* const kBubbleEffectText;
extern const char* const kSmokeEffectText;
extern const char* const kShockWaveEffectText;
extern const char* const kRibbonEffectText;

constexpr int kRibbonPoints = 64;
constexpr int kRibbonVertices = 2 * kRibbonPoints;
constexpr int kRibbonIndices = 768;
constexpr uint32_t kRibbonFormat = 0x4000087;
constexpr uint32_t kBubbleMeshFormat = 0x20008D;

// Made on first call (null without a device that compiles them).
VertexBuffer* bubbleEffect();
VertexBuffer* smokeEffect();
VertexBuffer* shockWaveEffect();
VertexBuffer* ribbonEffect();
VertexBuffer* bubbleMeshBuffer();
VertexBuffer* smokeStripBuffer();
VertexBuffer* shockWaveRingBuffer();
VertexBuffer* ribbonBuffer();
