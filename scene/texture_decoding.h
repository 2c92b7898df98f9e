// Deferred decoding of a scene's package textures: the per-texture flags that
// objects' property texts set, the per-frame collection step that uploads
// what the decode threads finished, the decode thread and its two decode
// routines, and the raw texture caches (built in, never enabled by the
// player's start-up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ImageBuffer;
struct MeshObject;
struct SceneContext;
struct TextureDecodeJob;

constexpr int kRawCacheFolderSize = 1024;

// The per-image raw cache folder, ending in "/"; empty (the start value)
// disables the per-image cache.
extern char rawTextureCacheFolder[kRawCacheFolderSize];
// Sets the folder (a bounded copy; a text that does not fit leaves it empty).
void setRawTextureCacheFolder(const char* folder);

// Reads "TEXTURE AND BUMP COMPRESSED", "TEXTURE BUMP COMPRESSED", "TEXTURE
// COMPRESSED", "BUMP COMPRESSED", "NO PEEK", "UNPEEKABLE", "NO POKE" and
// "UNPOKABLE" from the object's property text into the name flags of the
// textures 0 to 447 its faces use; the first object that names a texture
// decides. Nothing while nameFlagsOff is set. Reentrant: it reads the text in place.
void parseObjectTextureFlags(SceneContext* scene, const MeshObject* object);

// Sets up a deferred load's jobs: job n waits (state 0) for every texture
// slot in use, -1 for the others; claims cleared, no decoder running,
// maxDecoders from the argument (0 or less: processor count - 1, at least 1),
// the load flags stored and deferredPending set.
void beginDeferredTextureDecoding(SceneContext* scene, int loadFlags, int maxDecoders);

// One collection step (main thread): uploads the textures whose decode ended,
// starts decode threads for the largest waiting images up to maxDecoders and
// ends the deferred phase when nothing waits or runs. False only when the
// scene has no deferred uploads outstanding.
bool uploadDeferredSceneTextures(SceneContext* scene);

// Thread body of one job: decodes texture slot i (and its bump slot) and
// stores 666 into the job's state as its last act.
void textureDecodeWorker(TextureDecodeJob* job);

// Decodes colour slot n from its stored bytes (tiled JPEG 2000 or PNG) with
// the slot's own alpha byte, downscales it by the mode flags and makes its
// tone-curve variant; sets pixels, alphaFlag, width and height.
void decodeSceneTexture(SceneContext* scene, int n, int mode, int toneCurves);
// Decodes bump slot n into one height byte per pixel and its normal map;
// bump maps recorded at 32 x 32 or less are dropped.
void decodeBumpHeightMap(SceneContext* scene, int n, int mode);

// The package's conversions of decoded images: RGBA to one height byte per
// pixel (the first channel), and grey to RGBA (g, g, g, alpha). Images of the
// other kind, empty or of a size above kImageMaxPixels are left as they are
// (a grey image whose copy cannot be made becomes empty).
void convertImageToHeights(ImageBuffer* image);
void convertGreyImageToRgba(ImageBuffer* image, int alpha);

// Waits until no decode thread of the scene runs (1 ms sleeps), the
// full-detail workers included: every free of a scene's slots or buffers
// calls it first.
void waitForSceneDecodeJobs(SceneContext* scene);

// The per-image cache key: the CRC-32 of PNG and zlib over "IRAW" and the bytes.
uint32_t rawTextureCacheKey(const uint8_t* bytes, size_t length);
// The per-image cache file name: folder + "raw" + key (unsigned decimal) +
// stored length + ".dat". False when it does not fit.
bool rawTextureCacheFileName(char* out, size_t capacity, const char* folder, uint32_t key, int32_t storedLength);
// Writes one image (channels 4 colour, 1 height map) in the per-image layout.
bool writeRawTextureCacheFile(const char* path, int32_t storedLength, uint32_t key, const uint8_t* pixels, int width,
                              int height, int channels, int alphaFlag);
// Reads one per-image file when its stored length and key match and its sizes
// fit the file and kImageMaxPixels; the pixels are malloc'd for the caller.
bool readRawTextureCacheFile(const char* path, int32_t storedLength, uint32_t key, int channels, uint8_t** pixels,
                             int* width, int* height, int* alphaFlag);

// The whole-scene cache file at scene->rawCachePath: -1 without a path, 0
// while textureMemoryMode (rawTextureCacheMode) is 0, else writes (read 0,
// freeing the pixels) or reads (read 1) every used slot; -1 after a read in
// which a stored slot number differed or the file was short or damaged.
int readWriteRawTextureCache(SceneContext* scene, int read);

// The two readers over an open stream (the fuzz targets feed them memory
// streams): the per-image layout, and the whole-scene layout (read 1) or its
// writer (read 0).
bool readRawTextureCacheStream(std::FILE* file, int32_t storedLength, uint32_t key, int channels, uint8_t** pixels,
                               int* width, int* height, int* alphaFlag);
int readWriteRawTextureCacheStream(SceneContext* scene, std::FILE* file, int read);
