// Texture tables of a scene: 448 colour slots and 448 bump slots with the
// pending-upload marks, and the one accessor that checks a texture number.
// Every SceneContext embeds its tables.
#pragma once

#include <array>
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
    int32_t storedSize;     // their lengths in bytes
    int32_t storedSize2;
    int32_t kind;           // 0: the word the package reader stores with the image (2 is special)
    uint64_t readerWord;    // 0: set by the reader and the resource routines, 0 on release
    uint32_t averageColor;  // the colour word the bump build reads
    uint16_t flags;         // 0: bits 0 and 1 are tested by the release routines
    uint8_t detailLoaded;   // 1: the full detail is loaded
};

struct SceneTextureTables {
    std::array<TextureSlot, kSceneTextureCount> textures;
    std::array<TextureSlot, kSceneTextureCount> bumps;
    int32_t pendingUploads[kSceneTextureCount][2];  // [n][0] upload texture n again, [n][1] rebuild its bump map
};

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
