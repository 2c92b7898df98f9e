// The engine's reserved device textures (white, black, noise, soft spots and
// discs, a checkerboard, plain colours, a normal lookup), the noise texels
// they and the sky read, and the white scene texture 0 with the upload of a
// scene texture from its stored file bytes. Main thread only (device calls),
// except the pure pixel builders, which the preparation thread runs.
#pragma once

#include <cstdint>
#include <vector>

struct RenderDevice;
struct SceneContext;

// Reserved device texture numbers.
constexpr int kTextureWhite = 1023;  // TEXTURE_WHITE, the progress bars
constexpr int kTextureBlack = 1024;
constexpr int kTextureNoise = 999;   // NOISE, the sky's "Noise"
constexpr int kTextureLight = 1022;  // TEXTURE_LIGHT, the soft spot
constexpr int kTextureDisc = 1029;   // the default point-cloud texture
constexpr int kTextureHardDisc = 1026;
constexpr int kTextureSoftDisc = 1027;
constexpr int kTextureChecker = 1025;
constexpr int kTexturePurple = 1021;
constexpr int kTextureGrey = 1020;
constexpr int kTextureNormalLookup = 998;
constexpr int kTextureRed = 1090;  // 1090 to 1095: red, green, blue, magenta, pink, white
constexpr int kColourTextureCount = 6;

constexpr int kNoiseSide = 256;
constexpr int kNoiseByteCount = kNoiseSide * kNoiseSide;

// The fixed table of 65,536 uniformly distributed noise bytes, the same on
// every run (made at compile time by a fixed generator).
const uint8_t* builtinNoiseTable();
// Column and row offsets of the noise's second channel (41 and 19); the
// routines that rebuild the texels and the sky's noise use the same values.
extern int32_t noiseOffsetColumn;
extern int32_t noiseOffsetRow;
// The 256 x 256 RGBA noise texels: R of (row r, column c) is byte
// r x 256 + c of the table, G of ((r + row offset) mod 256, (c + column
// offset) mod 256) is that R, B = A = 0.
extern uint8_t noiseTexels[kNoiseByteCount * 4];
void buildNoiseTexels();
// The texels as the last build made them (with that build's offsets), for
// the restoring routines; all zeros before any build. Nothing keeps a copy
// of them: the restore makes them again.
void restoreNoiseTexels();

// Side of a reserved texture of the table (0 for a number not made here).
int builtinTextureSide(int number);
// Its RGBA pixels, rows from the top (empty for a number not made here; the
// noise texture gives the current texels).
std::vector<uint8_t> builtinTexturePixels(int number);
// Whether its upload keeps the alpha channel.
bool builtinTextureHasAlpha(int number);

// The pixels of the reserved textures but the noise and the soft spot
// (builtinTexturePixels)
// and the PNG of the 128 x 128 white scene texture are made on a thread of
// their own, for a host that may start threads before the engine's set-up
// (nothing when one is under way). The uploads below and
// createWhiteSceneTexture join it and take what it made, each once; what
// they do not find there they make themselves, so the textures and the
// stored bytes are the same either way. The release joins it and drops what
// nothing took.
void startBuiltinTexturePreparation();
void releaseBuiltinTexturePreparation();
// Pixel sets and PNGs taken from the thread since the program began (for tests).
int builtinTexturesTakenFromPreparation();

// The group "USEFULL": 1023 (mipmaps on), then with mipmaps off 999, 1024,
// 1022, 1029 and 1026 clamped, 1027 clamped, 1025, 1021, 1020 and 998; then
// no group and clamping off. Mipmaps stay off. Every upload is held and made
// at the texture's first use (held_textures.h), with the options of this call;
// the pixels are the thread's when it made them, the noise's a copy of the
// texels at this call.
void makeUsefulTextures(RenderDevice* device);
// The group "USEFULL2": the six plain colour textures 1090 to 1095, held
// uploads as above. The group name is left at "USEFULL2".
void makeColourTextures(RenderDevice* device);

// Scene texture slot n of the scene becomes a white s x s square: its stored
// bytes a PNG of the square (written into a work buffer of the encoder's
// bound for the image; the last side's PNG is kept and copied for the same
// side again, as the encoder gives the same bytes), then set as
// uploadStoredSceneTexture (n, 100, 0, 0, 0, 0) sets it, without decoding
// the PNG (every decoded byte is 255), its device texture and tone-curve
// copy held uploads made at their first use. Nothing for n outside 0 to 447
// or s outside 1 to 1,024.
void createWhiteSceneTexture(SceneContext* scene, int n, int s);
// Decodes slot n's stored bytes (PNG, else tiled JPEG 2000) with the alpha
// level alpha x 255 / 100, replaces its pixels (alpha := the level when the
// image has none), records sizes, alpha percent, curve and the gains d + 16 e
// + 256 f, and uploads device texture n (RGBA unless alpha is 100 and the
// image has no alpha) and its tone-curve copy (each channel c^4) at 2048 + n.
// Nothing for n outside 0 to 447 or a slot without stored bytes; alpha is
// clamped to 0 to 100 and each gain to 0 to 15.
void uploadStoredSceneTexture(SceneContext* scene, int n, int alpha, int curve, int d, int e, int f);
