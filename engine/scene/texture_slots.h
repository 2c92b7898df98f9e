// Texture tables of a scene: 448 colour slots and 448 bump slots with the
// pending-upload marks, and the one accessor that checks a texture number.
#pragma once

#include <array>
#include <cstdint>

struct SceneContext;

constexpr int kSceneTextureCount = 448;  // texture numbers 0..447 in both tables
constexpr int kTextureTableColour = 0;
constexpr int kTextureTableBump = 1;

// One texture of a scene table.
struct TextureSlot {
    uint8_t inUse;       // 1 while the slot holds a texture
    uint8_t alphaFlag;
    uint8_t* pixels;     // width x height: RGBA (colour table) or one byte per pixel (bump table)
    uint8_t* lowPixels;  // reduced or detail copy used by the uploads
    int32_t width;       // pixels per row
    int32_t height;
};

struct SceneTextureTables {
    std::array<TextureSlot, kSceneTextureCount> textures;
    std::array<TextureSlot, kSceneTextureCount> bumps;
    int32_t pendingUploads[kSceneTextureCount][2];  // [n][0] upload texture n again, [n][1] rebuild its bump map
};

// Bytes per pixel of a table's slots: 4 colour, 1 bump; 0 for another table.
int textureTableBytesPerPixel(int table);

// Slot n of a table (0 colour, 1 bump); null for another table or n outside 0..447.
TextureSlot* textureSlotAt(SceneTextureTables* tables, int table, int n);
// Pending-upload mark of texture n (element 0 colour, element 1 bump); null when out of range.
int32_t* pendingUploadMark(SceneTextureTables* tables, int n, int table);

// The texture tables a scene owns. A scene gets them with
// attachSceneTextureTables; null when none were attached.
SceneTextureTables* sceneTextureTables(const SceneContext* scene);
// Binds tables to a scene (null tables detach). Returns 0, or -1 when the
// table of scenes is full.
int attachSceneTextureTables(const SceneContext* scene, SceneTextureTables* tables);

// The scene whose pending-upload marks the texture byte access raises; the
// main scene unless a script chose another.
extern SceneContext* textureScene;
