// A scene's textures on the render device: the device numbering of scene
// texture n (n, 448 + n bump, 2048 + n tone-curve copy, 1700 + i plant
// shadows), the uploads after new pixels, detail switches and whole-scene
// re-uploads, the tone-curve copies, plant textures, the lightmap tiles of
// world objects, the detail-texture lists of added objects, the fixed
// textures of secondary scenes, the subset draw callbacks and the lightmap
// tile reductions. Main thread only (device calls), except the copying
// reductions.
#pragma once

#include <cstdint>

struct MeshObject;
struct PendingLightmapTile;
struct RenderDevice;
struct SceneContext;
struct VertexBuffer;

constexpr int kBumpTextureBase = 448;
constexpr int kToneCurveCopyBase = 2048;
constexpr int kPlantLightingCopyBase = 2944;
constexpr int kDetailTextureListSize = 256;

// Added to a subset's texture number for the sampler "Tex": 0, or 2048 while
// the glow pass draws with the tone-curve copies.
extern int32_t textureBase;
// 1 at start; 0: secondary scenes get only the white and black fixed textures.
extern int32_t secondaryBasicTextures;

// Upload of texture n from a w x h RGBA image: device textures n and 2048 + n
// freed, the image uploaded as n (flags 1), and 2048 + n its tone-curve copy,
// or sharing n when the curve gives none. Nothing without a device, for n
// outside 0 to 447 or an empty image.
void uploadSceneTextureImage(SceneContext* scene, int n, const uint8_t* pixels, int width, int height);

// The same upload with the alpha flag chosen: without it texture n keeps
// only the colour channels (the tone-curve copy always keeps alpha).
void uploadSceneTextureImageAlpha(SceneContext* scene, int n, const uint8_t* pixels, int width, int height, bool alpha);

// Stores a copy of the w x h RGBA pixels in slot n with its PNG stream and
// raises the slot's pending upload; no device call. False (nothing changed)
// for n outside 0 to 447, a size outside 1 to kImageMaxPixels or a failed encode.
bool setTextureFromPixels(SceneContext* scene, int n, const uint8_t* pixels, int width, int height);
// Fills the tone-curve rows and uploads slot n's pixels with its copy.
void reuploadTexture(SceneContext* scene, int n);
// Switches texture n (bump map n) between full (mode 1) and reduced (0) detail.
void uploadTextureDetail(SceneContext* scene, int n, int mode);
void uploadBumpDetail(SceneContext* scene, int n, int mode);
// Frees and uploads every texture, copy and bump map of the scene again, resets
// the lightmap pages, re-registers the lightmap tiles and rebuilds the plant textures.
void reuploadSceneTextures(SceneContext* scene);
// Makes (on) or frees (off) the tone-curve copies of all textures.
void setToneCurveCopies(SceneContext* scene, bool on);
// Plant-lighting copies and plant shadow textures, or the plane epsilons when
// the scene has no plants. Shadow textures that would reach device texture
// 2048 (the tone-curve copies) are skipped with a warning.
void rebuildPlantTextures(SceneContext* scene);

// Appends a tile to world object wo's pending list (the pixels are taken);
// false for wo outside the table or a size class other than 1, 2 and 4.
bool addPendingLightmapTile(SceneContext* scene, int wo, int sizeClass, uint8_t* pixels);
// Frees every pending tile of world object wo.
void freePendingLightmapTiles(SceneContext* scene, int wo);
// The eight nodes from node on into group; false when fewer than eight remain.
bool takeLightmapGroup(PendingLightmapTile* node, PendingLightmapTile* group[8]);
// Allocates eight tiles of the first node's size class (consecutive entries
// b to b + 7), writes node 1 to b, nodes 2 to 7 to b + 2 to b + 7 and node 8
// to b + 1, frees the eight pixel buffers and returns b (-1 when the atlas
// gave no tile).
int uploadLightmapGroup(RenderDevice* device, PendingLightmapTile* const group[8]);
// Puts the pending lightmap tiles of the eligible world objects into the
// atlas in groups of eight (a remainder is dropped) and empties every list.
void reregisterLightmapTiles(SceneContext* scene);

// Fills every added object's detail-texture list (the textures its faces use
// that have a full-detail image, in increasing number, as many as the list
// holds) and clears the detail marks and states.
void collectAddedDetailTextures(SceneContext* scene);

// The fixed textures of a new secondary scene in the device's current
// manager: 1023 white and 1024 black (16 x 16); with secondaryBasicTextures
// also 999 from the given 256 x 256 RGBA noise (skipped when null) and 1022
// the light spot.
void createBuiltInTextures(RenderDevice* device, const uint8_t* noise256);
// The 128 x 128 RGBA light-spot image, built on first use.
const uint8_t* lightSpotImage();

// Subset draw callbacks: "Tex" := t + textureBase, "Bump" := t + 448.
bool bindTexBump(VertexBuffer* effect, int texture, int texture2, int mask);
bool bindTexBumpMask1(VertexBuffer* effect, int texture, int texture2, int mask);
bool bindTexBumpMask2(VertexBuffer* effect, int texture, int texture2, int mask);
bool bindTexBumpMask4(VertexBuffer* effect, int texture, int texture2, int mask);
bool bindTexOnly(VertexBuffer* effect, int texture, int texture2, int mask);
// The binding the callbacks use: setEffectTexture unless a test swaps it.
using EffectTextureBinder = void (*)(VertexBuffer* effect, const char* sampler, int texture);
extern EffectTextureBinder effectTextureBinder;

// Lightmap tile reductions of an n x n RGBA tile (n = the scene's
// lightmapPageSize): every second (fourth) pixel of every second (fourth)
// row. The scratch forms write the scene's image work buffer and serve
// n <= 512; a larger n returns null there (use the copy forms). The copy
// forms return a malloc'd buffer. Null for n < 1 or a null source.
uint8_t* halveSquareImage(SceneContext* scene, const uint8_t* source);
uint8_t* halveSquareImageCopy(SceneContext* scene, const uint8_t* source);
uint8_t* quarterSquareImage(SceneContext* scene, const uint8_t* source);
uint8_t* quarterSquareImageCopy(SceneContext* scene, const uint8_t* source);
