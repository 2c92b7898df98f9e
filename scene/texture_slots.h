// Texture tables of a scene: 448 colour slots and 448 bump slots with the
// pending-upload marks, and the one accessor that checks a texture number.
// Every SceneContext embeds its tables.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

struct SceneContext;

constexpr int kSceneTextureCount = 448;  // texture numbers 0..447 in both tables
constexpr int kTextureTableColour = 0;
constexpr int kTextureTableBump = 1;

// One texture of a scene table. A zero-filled slot is empty except for the
// two non-zero defaults that resetTextureSlot writes.
struct TextureSlot {
    uint8_t inUse;       // 1 while the slot holds a texture
    uint8_t alphaFlag;   // read by the uploads and the clipboard copy
    uint8_t* pixels;     // width x height: RGBA (colour table) or one byte per pixel (bump table)
    uint8_t* lowPixels;  // reduced or detail copy used by the uploads
    int32_t width;       // pixels per row; the uploads treat sizes above 1,024 specially
    int32_t height;
    uint8_t alphaPercent;   // 100: opaque
    uint8_t toneCurveMode;  // 0: which tone curve the device copy gets
    int16_t gain;           // 0: brightness gain applied with the tone curve
    uint8_t* storedBytes;   // the texture's file bytes as stored in the package (malloc)
    uint8_t* storedBytes2;
    int32_t storedSize;  // their lengths in bytes
    int32_t storedSize2;
    int32_t kind;           // 0: the word the package reader stores with the image (2 is special)
    uint64_t readerWord;    // 0: set by the reader and the resource routines, 0 on release
    uint32_t averageColor;  // the package's average colour: R in the low byte, then G, B, A (averageColorBytes)
    uint16_t flags;         // 0: bits 0 and 1 are tested by the release routines
    uint8_t detailLoaded;   // 1: the full detail is loaded
    uint8_t* toneCopy;      // RGBA tone-curve variant a decode thread made (malloc), until its upload
    uint8_t* normalMap;     // bump table: RGBA normal map a decode thread made (malloc), until its build
};

// The four bytes R, G, B, A of an average colour word as the package writer
// stores it (byte 0 of the sampled pixels in the low byte): the colour of the
// stand-in images shown until a texture's pixels are there.
inline void averageColorBytes(uint32_t c, uint8_t rgba[4])
{
    rgba[0] = uint8_t(c);
    rgba[1] = uint8_t(c >> 8);
    rgba[2] = uint8_t(c >> 16);
    rgba[3] = uint8_t(c >> 24);
}

// The deferred decoding of one texture slot. A worker thread owns slot
// textureIndex (texture and bump) from state 1 until it stores 666 (release)
// as its last act; the main thread reads the state with acquire and touches
// the slot only after seeing 666.
constexpr int kDecodeWaiting = 0;
constexpr int kDecodeRunning = 1;
constexpr int kDecodeDone = 666;
constexpr int kDecodeNone = -1;
struct TextureDecodeJob {
    int32_t textureIndex;
    std::atomic<int32_t> state;  // 0 waiting, 1 decoding, 666 decoded, -1 nothing to do or uploaded
    int32_t mode;                // the load flags the decoding uses
    SceneContext* scene;
    int32_t toneCurves;  // the scene's toneCurveCopies when the job started
};

// Names of the per-texture name flags that property texts set.
constexpr int kNameFlagCompressed = 1;  // reduce to 512 x 512 when both sides exceed 1,024
constexpr int kNameFlagNoPeek = 2;      // free the pixel copy after upload even when copies are kept

// The detail bits of TextureSlot::flags, which the package's closing passes
// set from the name flags above and the detail switching reads.
constexpr uint16_t kSlotFlagFullDetail = 1;     // on the device as a 512 x 512 reduction; the full image is kept apart
constexpr uint16_t kSlotFlagReleasePixels = 2;  // the full pixels go after each full-detail upload and switch back

struct SceneTextureTables {
    std::array<TextureSlot, kSceneTextureCount> textures;
    std::array<TextureSlot, kSceneTextureCount> bumps;
    int32_t pendingUploads[kSceneTextureCount][2];  // [n][0] upload texture n again, [n][1] rebuild its bump map

    // Deferred decoding of a package's textures (the loader sets it up; the
    // per-frame upload step and the decode threads run it).
    TextureDecodeJob jobs[kSceneTextureCount];
    uint8_t deferredPending;                                 // uploads outstanding
    int32_t deferredMode;                                    // the load flags of the deferred load
    int32_t runningDecoders;                                 // counted by each upload step
    int32_t maxDecoders;                                     // processor count - 1, at least 1
    std::atomic<uint8_t> decodeClaimed[kSceneTextureCount];  // 1 once a thread took the slot
    int32_t textureNameFlags[kSceneTextureCount];            // property-text flags, 0 at load start
    int32_t bumpNameFlags[kSceneTextureCount];
    int32_t nameFlagsOff;                       // 1 at creation: property texts are not read
    int16_t alphaOverride[kSceneTextureCount];  // 100 each at creation; negative: none
    uint8_t* fullPixels[kSceneTextureCount];    // full-size pixels of reduced textures (borrowed from pixels)
    uint8_t* fullHeights[kSceneTextureCount];   // the same for bump maps
    std::atomic<int32_t> detailJobs;            // full-detail decode workers running (scene/texture_details.h)
};

// One pending lightmap tile of a world object (the scene keeps one list per
// world object): size class 1, 2 or 4 and its RGBA pixels (malloc).
struct PendingLightmapTile {
    int32_t sizeClass;
    uint8_t* pixels;
    PendingLightmapTile* next;
};
struct PendingLightmapTileList {
    PendingLightmapTile* head;
    int32_t count;
    int32_t current;  // -1 once emptied by reregisterLightmapTiles
};
// The decoding defaults of a new scene: every job -1, nameFlagsOff 1,
// alphaOverride 100, the rest 0.
void initSceneTextureDecoding(SceneTextureTables* tables);

// The slot's defaults: every field 0 or null except alphaPercent 100 and
// detailLoaded 1. The pixel pointers are only cleared, never freed.
void resetTextureSlot(TextureSlot* slot);

// Bytes per pixel of a table's slots: 4 colour, 1 bump; 0 for another table.
int textureTableBytesPerPixel(int table);

// Slot n of a table (0 colour, 1 bump); null for another table or n outside 0..447.
TextureSlot* textureSlotAt(SceneTextureTables* tables, int table, int n);
// Pending-upload mark of texture n (element 0 colour, element 1 bump); null when out of range.
int32_t* pendingUploadMark(SceneTextureTables* tables, int n, int table);

// The texture tables the scene embeds; null for a null scene.
SceneTextureTables* sceneTextureTables(const SceneContext* scene);

// The scene whose pending-upload marks the texture byte access raises; the
// main scene unless a script chose another.
extern SceneContext* textureScene;
