// Texture managers: tables of 4,096 slots addressed by texture numbers, each
// slot holding one DeviceTexture (a GL texture with its size, flags and
// material). The device owns two, one for the scene's textures and one for
// the lightmap pages; secondary scenes swap their own pair in.
#pragma once

#include <cstdint>

struct RenderDevice;

constexpr int kTextureSlotCount = 4096;  // texture numbers 0 to 4,095

// Texture creation flags.
constexpr int kTextureAlpha = 1;     // upload as RGBA; without it RGB, the fourth byte dropped
constexpr int kTextureClamp = 4;     // both wrap modes GL_CLAMP; without it GL_REPEAT
constexpr int kTextureMipmaps = 16;  // the full mipmap chain; without it level 0 only

// Colours and power of a texture's material, read by the draw core.
struct TextureMaterial {
    float colour1[4];  // R, G, B, A; all 1.0 at creation
    float colour2[4];
    float colour3[4];
    int32_t power;  // 20 at creation
};

struct DeviceTexture {
    int32_t slot;         // slot number given at creation
    int32_t clamp;        // 1 when both wrap modes are clamp
    int32_t largestSide;  // max(width, height)
    int32_t width, height;
    int32_t mipmapped;          // 1 when a full mipmap chain was built
    const char* groupName;      // the manager's group name at creation (borrowed)
    TextureMaterial* material;  // created on first request; null after an upload
    uint8_t shared;             // 1 when the GL texture and material came from another slot
    uint32_t glName;
    DeviceTexture* next;
    DeviceTexture* previous;
};

struct TextureManager {
    DeviceTexture* head;
    DeviceTexture* tail;    // new records are appended here
    DeviceTexture* cursor;  // walk position while unlinking
    int32_t count;
    int32_t cachedIndex;    // -1 after every insertion or removal
    DeviceTexture** slots;  // kTextureSlotCount entries, made on the first slot creation
    const char* groupName;  // borrowed; null = no group
    RenderDevice* device;
};

// An empty manager: no records, no slot table, no group.
void TextureManager_construct(TextureManager* manager);

// Creates slot n (0 to 4,095), releasing the texture it held; the new record
// takes the manager's group name. Null for another n.
DeviceTexture* createTextureSlot(TextureManager* manager, int n);
// createTextureSlot at the lowest empty slot; null when all 4,096 are taken.
DeviceTexture* createTextureSlotFirstFree(TextureManager* manager);
// createTextureSlot(n), then the upload of the sw x sh RGBA source into a
// w x h texture. Returns the record, null when n or a size is refused.
DeviceTexture* uploadTextureSlot(TextureManager* manager, int n, int w, int h, const uint8_t* pixels, int sw, int sh,
                                 int flags);
// uploadTextureSlot in the lowest empty slot; the slot number, -1 when the
// table is full or a size is refused.
int addTexture(TextureManager* manager, int w, int h, const uint8_t* pixels, int sw, int sh, int flags);
// Slot a becomes a shared copy of slot b (sizes, flags, group, material and
// GL texture). The shared texture and material live until the last slot
// naming them is released. Nothing happens when b is empty or a equals b.
DeviceTexture* shareTextureSlot(TextureManager* manager, int a, int b);
// Replaces a w x h region of slot n's level 0 with 3-byte RGB pixels.
void updateTextureSlotRegion(TextureManager* manager, int n, int x, int y, int w, int h, const uint8_t* rgb);
// The record of slot n; null when the table does not exist, the slot is empty
// or n is outside 0 to 4,095.
DeviceTexture* getTextureSlot(TextureManager* manager, int n);
// Releases and deletes slot n's record; nothing for an empty slot.
void freeTextureSlot(TextureManager* manager, int n);
// Frees the slots created under the manager's group name, every slot when no
// group is set; slots without a group survive a named free.
void freeTextureGroup(TextureManager* manager);
// Frees every slot, the slot table and every record; the manager can be used again.
void freeTextureManager(TextureManager* manager);
// Binds the manager to the device and clears its group name.
void bindTextureManager(TextureManager* manager, RenderDevice* device);

// Fills the record from an sw x sh source of 4-byte pixels, resampled to
// w x h, and makes its GL texture (which stays bound).
void uploadDeviceTexture(DeviceTexture* texture, int w, int h, const uint8_t* pixels, int sw, int sh, bool alpha,
                         bool clamp, bool mipmaps);
void updateDeviceTextureRegion(DeviceTexture* texture, int x, int y, int w, int h, const uint8_t* rgb);
// Drops the record's hold on its GL texture and material; the last holder
// deletes them. glName 0 and material null afterwards.
void releaseDeviceTexture(DeviceTexture* texture);
// The start of every texture upload: the unpack state cleared, the device's
// texture bindings forgotten, texturing on and a new 2D texture bound (its
// name returned; filters, wrap modes and levels are the caller's).
uint32_t bindNewUploadTexture();
uint32_t deviceTextureGlName(const DeviceTexture* texture);
// Deletes a heap manager with its records and materials but makes no GL call:
// for managers that outlive their GL context.
void discardTextureManager(TextureManager* manager);

// Resampling of the uploads: nearest neighbour in 8.8 fixed point, from an
// sw x sh source of 4-byte pixels into w x h pixels of 4 (alpha) or 3 bytes.
void resampleTexturePixels(uint8_t* out, int w, int h, const uint8_t* pixels, int sw, int sh, bool alpha);
// GL_TEXTURE_MAX_LEVEL of a w x h upload.
int textureMaxLevel(int w, int h, bool mipmaps);

void setMaterialColor1(TextureMaterial* material, float r, float g, float b, float a);
void setMaterialColor2(TextureMaterial* material, float r, float g, float b, float a);
void setMaterialColor3(TextureMaterial* material, float r, float g, float b, float a);
