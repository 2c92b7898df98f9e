// Textures made at their first use: an upload recorded with its sizes, flags
// and source, whose GL texture is made when the slot is first looked up
// (getTextureSlot: a bind, a draw or a read). Until then the slot's record
// holds what an upload would have written to it, so its sizes and flags are
// read without making anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "render/device/texture_manager.h"

// The mip levels below level 0 of a mipmapped upload, made ahead of it on
// any thread and without a GL call: each level of 4 bytes a texel down to
// 1 x 1, every byte filtered from the level above as gluBuild2DMipmaps
// filters it (the rounded mean of the 2 x 2 texels above it, or in a single
// row or column the truncated mean of the two), each component apart, so
// that an RGB upload, which drops the fourth byte, has GLU's RGB levels and
// an RGBA upload its RGBA ones. Level 0 is the source itself. The levels
// live in one block mapped for them alone and handed back to the system when
// the last holder lets them go.
struct TextureLevels;
// The levels of a w x h source of 4 bytes a pixel. Null (nothing made) for
// what the filter does not cover: a side that is not a power of two or is
// larger than 2^14 (GLU scales such an image first), and when memory runs
// out.
std::shared_ptr<const TextureLevels> makeTextureLevels(const uint8_t* rgba, int w, int h);
// The number of levels with level 0 (log2 of the larger side, plus one),
// and level k's texels with its sides for k from 1 (null, sides 0, for a
// level outside them).
int textureLevelCount(const TextureLevels* levels);
const uint8_t* textureLevelTexels(const TextureLevels* levels, int k, int* w, int* h);
// Held uploads made from levels given ahead since the program began (for
// tests).
int heldUploadsMadeFromLevels();

// createTextureSlot(n) with the record filled as uploadTextureSlot fills it
// (sizes, flags, group) but glName 0: the GL texture is made from the held
// source at the slot's first getTextureSlot. The source must hold sw x sh
// pixels of 4 bytes (pixelBytes at least sw * sh * 4); prepare, when given,
// is applied to a copy of them before the upload. Null, and nothing
// created, for what uploadTextureSlot refuses and for a source shorter than
// its sizes. A slot freed or made again before its first use never reaches
// GL; the source is let go when the last upload holding it is made or
// dropped.
//
// A mipmapped upload at the source's sides, both powers of two that the
// driver takes, is made level by level from the (prepared or filled)
// source and its levels (makeTextureLevels) instead of gluBuild2DMipmaps,
// with the same texture as a result. levels, when given, are such levels
// made ahead from the same source: taken as they are by an upload they fit
// (their sides, no prepare or fill), else left and the levels filtered at
// the upload. Levels filtered at the upload are written over the source
// once it is sent, with no block of their own beside it, when the source is
// the upload's own: its copy for a prepare or a fill, or pixels given with
// sourceWritable (which the caller no longer reads) when the upload is
// their last holder.
DeviceTexture* holdTextureSlotUpload(TextureManager* manager, int n, int w, int h,
                                     std::shared_ptr<const uint8_t> pixels, int64_t pixelBytes, int sw, int sh,
                                     int flags, void (*prepare)(uint8_t* rgba, int64_t pixelCount),
                                     std::shared_ptr<const TextureLevels> levels = nullptr,
                                     bool sourceWritable = false);
// setTextureImage with the texture made at its first use: the device's side
// limit and its mipmap and clamp options apply at this call, as they would.
void setTextureImageAtFirstUse(RenderDevice* device, int nt, int w, int h, std::shared_ptr<const uint8_t> pixels,
                               int64_t pixelBytes, int sw, int sh, int flags,
                               void (*prepare)(uint8_t* rgba, int64_t pixelCount),
                               std::shared_ptr<const TextureLevels> levels = nullptr, bool sourceWritable = false);
// holdTextureSlotUpload for a source made at the first use: fill writes its
// sw x sh pixels of 4 bytes into a zeroed buffer just before the upload.
// Refused, creating nothing, as holdTextureSlotUpload refuses, and for a
// null fill or a source of more than 2^28 pixels.
DeviceTexture* holdTextureSlotFill(TextureManager* manager, int n, int w, int h, int sw, int sh, int flags,
                                   void (*fill)(uint8_t* rgba, int sw, int sh));
// setTextureImageAtFirstUse with the pixels filled at the first use.
void setTextureImageFilledAtFirstUse(RenderDevice* device, int nt, int w, int h, int sw, int sh, int flags,
                                     void (*fill)(uint8_t* rgba, int sw, int sh));
// The record of slot n as it is, a held upload left held (null as for
// getTextureSlot). isTextureLoaded and getTextureMaterial read it so too.
const DeviceTexture* peekTextureSlot(const TextureManager* manager, int n);
// True while the record's upload is held.
bool textureUploadHeld(const DeviceTexture* texture);
// Makes a held upload's texture now, putting back the GL state the caller
// had (the 2D binding and enable of the active unit, the unpack state); a
// material asked for meanwhile stays the record's. Nothing for a record
// whose upload is not held.
void makeHeldTextureUpload(DeviceTexture* texture);
// The number of uploads held, kept with the table of them, so that a look-up
// inline in the draw's code (getTextureSlotInline) tests it without a call.
inline constinit std::atomic<int> heldTextureUploadCount{0};
// getTextureSlot inline: the slot's record, its held upload made first when
// one waits. For the draw core's look-ups, made for every subset drawn.
inline DeviceTexture* getTextureSlotInline(TextureManager* manager, int n)
{
    if (!manager || !manager->slots || n < 0 || n >= kTextureSlotCount) return nullptr;
    DeviceTexture* t = manager->slots[n];
    if (t && heldTextureUploadCount.load(std::memory_order_relaxed) != 0) [[unlikely]]
        makeHeldTextureUpload(t);
    return t;
}
