// A scene's bump textures: the normal map of a bump slot's heights (device
// texture 448 + n), its daylight-lit colour copy (2944 + n), the height-in-
// alpha texture (2496 + n) and the horizon texture (1120 + n); the flat
// placeholders of slots without heights, and the heights a script hands over.
// (buildBumpTexture itself is declared in scene_passes.h.)
#pragma once

#include <cstdint>

struct SceneContext;

constexpr int kBumpNormalBase = 448;
constexpr int kBumpReliefBase = 2496;
constexpr int kBumpHorizonBase = 1120;
constexpr int kBumpPlaceholderSide = 16;

// In place 3 x 3 blur (1 2 1 / 2 4 2 / 1 2 1, sum / 16 truncated) of a byte
// height map; texels outside the map count as 0.
void blurHeightMap(SceneContext* scene, uint8_t* heights, int width, int height);

// The horizon map of blurred heights into rgba (w x h x 4 bytes): per channel
// the openness towards +x, +y, -x and -y (the last with the height difference
// negated) over 7 steps that wrap around the edges; 255 is open sky.
void buildHorizonMap(const uint8_t* heights, int width, int height, uint8_t* rgba);

// Gives bump slot n a 16 x 16 height map of zeros and builds its textures,
// when the slot is not in use.
void ensureBumpPlaceholder(SceneContext* scene, int n);
// The same for every texture slot in use whose bump slot is not.
void ensureAllBumpPlaceholders(SceneContext* scene);

// The initBump native's routine: replaces bump slot n's heights by a copy of
// width x height bytes from a buffer of `available` bytes and marks the
// slot's bump rebuild pending. Refused (false, nothing changed) for a slot
// outside 0..447, a size of 0 or less, or a buffer that holds fewer bytes.
bool setBumpHeights(SceneContext* scene, int n, const uint8_t* heights, int width, int height, int64_t available);

// Both pending-upload ints of every slot become 0.
void clearPendingTextureUploads(SceneContext* scene);
