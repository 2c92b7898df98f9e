// The package writer's texture and bump-map sections in their three
// variants (raw pixels, stored image files with JPEG 2000 records, stored
// image files only), the header fields that choose between them, and the
// slots' average colours. Every record is written as the reader reads it:
// the field after a slot number is its alpha mode (the slot's kind).
//
// A slot in use without its full pixels is written from its reduced copy
// (512 x 512) when it has one, else as one pixel of the default colour:
// nothing is ever read through a null or short buffer.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/jpeg2000_image.h"
#include "assets/png_image.h"
#include "package/package_header.h"
#include "package/package_writer.h"
#include "package/package_writer_parts.h"
#include "render/device/texture_preparation.h"
#include "scene/bump_textures.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"

namespace {

constexpr int32_t kListEnd = -1;
constexpr int kSmallBump = 32;
constexpr int kStoredMain = 1;                              // storage kind: the stored file bytes
constexpr int kStoredDetail = 2;                            // storage kind: the second stored image
constexpr uint8_t kNoPixels[4] = {0x70, 0x70, 0x70, 0xff};  // 0xff707070, byte 0 low

bool hasPixels(const TextureSlot& slot)
{
    return slot.pixels && slot.width > 0 && slot.height > 0 && int64_t(slot.width) * slot.height <= kImageMaxPixels;
}

// The pixels a slot is written from: its own, else its reduced copy, else
// none (width and height 0).
struct SlotImage {
    const uint8_t* pixels;
    int width, height;
};
SlotImage imageOf(const TextureSlot& slot)
{
    if (hasPixels(slot)) return {slot.pixels, slot.width, slot.height};
    if (slot.lowPixels) return {slot.lowPixels, kReducedSide, kReducedSide};
    return {nullptr, 0, 0};
}
bool hasBytes(const TextureSlot& slot) { return slot.storedBytes && slot.storedSize > 0; }
bool hasSecond(const TextureSlot& slot) { return slot.storedBytes2 && slot.storedSize2 > 0; }

void sized(PackageSink& out, const uint8_t* bytes, int32_t size)
{
    out.i32(size);
    out.raw(bytes, size_t(size));
}

// A JPEG 2000 record: int32 size and the frame; an encoding that fails is
// written as an empty record (size 0) and logged.
void jpeg2000Record(PackageSink& out, const ImageBuffer& image, int quality, int slot)
{
    std::vector<unsigned char> frame;
    if (encodeJpeg2000Memory(&image, quality, &frame) != 0 || frame.empty() || frame.size() > size_t(INT32_MAX)) {
        std::fprintf(stderr, "Package writer: texture %d did not encode as JPEG 2000; an empty record is stored\n",
                     slot);
        out.i32(0);
        return;
    }
    out.i32(int32_t(frame.size()));
    out.raw(frame.data(), frame.size());
}

// A grey PNG of a height map (the main image the reader decodes).
bool greyPng(const SlotImage& heights, std::vector<uint8_t>* png)
{
    if (!heights.pixels) return false;
    ImageBuffer image;
    image.pixels = const_cast<uint8_t*>(heights.pixels);
    image.width = heights.width;
    image.height = heights.height;
    image.isGrey = 1;
    try {
        png->resize(pngEncodedBound(heights.width, heights.height, 1));
    } catch (...) {
        return false;
    }
    size_t n = 0;
    if (encodePNGMemoryGrey(&image, 2, png->data(), png->size(), &n) != 0) return false;
    png->resize(n);
    return true;
}

void rawTexture(PackageSink& out, int s, const TextureSlot& slot)
{
    out.i32(s);
    out.i32(slot.kind);
    out.u8(slot.alphaPercent);
    out.u8(slot.toneCurveMode);
    out.i16(slot.gain);
    const SlotImage image = imageOf(slot);
    if (image.pixels) {
        out.i32(image.width);
        out.i32(image.height);
        out.raw(image.pixels, size_t(image.width) * size_t(image.height) * 4);
    } else {
        // In use without pixels: one pixel of the default colour, never a null read.
        out.i32(1);
        out.i32(1);
        out.raw(kNoPixels, 4);
    }
}

void imageTexture(PackageSink& out, int s, const TextureSlot& slot, const PackageHeader& h, int32_t textureStorage,
                  uint32_t options)
{
    const SlotImage pixels = imageOf(slot);
    const bool jpeg = h.storedImageKind && textureStorage && !hasSecond(slot) && pixels.pixels;
    const int kind = (hasSecond(slot) || jpeg) ? kStoredDetail : kStoredMain;
    out.i32(s);
    if (h.texturesFormat > 1) out.i32(int32_t(uint32_t(uint16_t(slot.kind)) | uint32_t(kind) << 16));
    out.u8(slot.alphaPercent);
    out.u8(slot.toneCurveMode);
    out.i16(slot.gain);
    if (hasSecond(slot)) {
        sized(out, slot.storedBytes2, slot.storedSize2);
    } else if (jpeg) {
        ImageBuffer image;
        image.pixels = const_cast<uint8_t*>(pixels.pixels);
        image.width = pixels.width;
        image.height = pixels.height;
        image.hasAlpha = slot.alphaFlag ? 1 : 0;
        jpeg2000Record(out, image, (options & kWriteSmaller) ? 10 : 50, s);
    } else if (hasBytes(slot)) {
        sized(out, slot.storedBytes, slot.storedSize);
    } else {
        out.i32(0);
    }
}

void rawBump(PackageSink& out, int s, const TextureSlot& slot)
{
    out.i32(s);
    const SlotImage heights = imageOf(slot);
    if (heights.pixels) {
        out.i32(heights.width);
        out.i32(heights.height);
        out.raw(heights.pixels, size_t(heights.width) * size_t(heights.height));
    } else {
        out.i32(1);
        out.i32(1);
        out.u8(0x80);
    }
}

void imageBump(PackageSink& out, int s, const TextureSlot& slot, const PackageHeader& h, uint32_t options)
{
    const SlotImage heights = imageOf(slot);
    if (h.storageGeneration == 0) {
        // The reader takes the height map itself here.
        out.i32(s);
        out.i32(heights.width);
        out.i32(heights.height);
        if (h.bumpMapsFormat >= 2) out.i32(kStoredMain);
        if (heights.pixels) out.raw(heights.pixels, size_t(heights.width) * size_t(heights.height));
        return;
    }
    // The size of the image the record holds: the stored one's, or the
    // height map's the record is made from.
    const bool stored = hasSecond(slot) || (!h.storedImageKind && hasBytes(slot));
    const int width = stored || !heights.pixels ? slot.width : heights.width;
    const int height = stored || !heights.pixels ? slot.height : heights.height;
    if (h.storedImageKind) {
        // Images below 32 x 32 are dropped by the reader: left out.
        if (width < kSmallBump && height < kSmallBump) return;
        out.i32(s);
        out.i32(width);
        out.i32(height);
        if (h.bumpMapsFormat >= 2) out.i32(kStoredDetail);
        if (hasSecond(slot)) {
            sized(out, slot.storedBytes2, slot.storedSize2);
        } else if (heights.pixels) {
            ImageBuffer image;
            image.pixels = const_cast<uint8_t*>(heights.pixels);
            image.width = heights.width;
            image.height = heights.height;
            image.isGrey = 1;
            jpeg2000Record(out, image, (options & kWriteSmaller) ? 10 : 35, s);
        } else {
            out.i32(0);
        }
        return;
    }
    out.i32(s);
    out.i32(width);
    out.i32(height);
    if (hasSecond(slot)) {
        out.i32(kStoredDetail);
        sized(out, slot.storedBytes2, slot.storedSize2);
        return;
    }
    out.i32(kStoredMain);
    if (hasBytes(slot)) {
        sized(out, slot.storedBytes, slot.storedSize);
        return;
    }
    // Neither stored bytes nor a second image: a grey PNG of the height map.
    std::vector<uint8_t> png;
    if (!greyPng(heights, &png)) {
        out.i32(0);
        return;
    }
    sized(out, png.data(), int32_t(png.size()));
}

}  // namespace

void fillTextureHeaderFields(const SceneContext* scene, uint32_t options, int32_t textureStorage, PackageHeader* header)
{
    PackageHeader& h = *header;
    if (options & kWriteNoTextures) return;
    const SceneTextureTables& tables = scene->textureTables;
    bool textures = false, bumps = false, noBytes = false, neither = false;
    for (const TextureSlot& slot : tables.textures) {
        if (slot.inUse != 1) continue;
        textures = true;
        if (!hasBytes(slot)) noBytes = true;
        if (!hasBytes(slot) && !hasSecond(slot)) neither = true;
    }
    for (const TextureSlot& slot : tables.bumps)
        if (slot.inUse == 1) bumps = true;
    h.texturesFormat = textures ? 2 : 0;
    h.bumpMapsFormat = bumps ? 2 : 0;
    uint8_t kind = uint8_t(textureStorage);
    if (noBytes) kind = 1;
    if (neither) kind = 0;
    h.storedImageKind = kind;
    if (neither) h.rawPixels = 1;
}

void computeAverageColours(SceneContext* scene, uint32_t options)
{
    if (options & kWriteNoTextures) return;
    // Slots not in use keep the colour they hold (a loaded package's own),
    // so that a save does not throw colours away.
    for (TextureSlot& slot : scene->textureTables.textures) {
        if (slot.inUse != 1) continue;
        const SlotImage image = imageOf(slot);
        if (image.pixels) slot.averageColor = packageAverageColour(image.pixels, image.width, image.height);
    }
}

void makeVoidBumpMaps(SceneContext* scene, uint32_t options)
{
    if (!(options & kWriteNoTextures)) ensureAllBumpPlaceholders(scene);
}

void writeTextures(PackageSink& out, const SceneContext* scene, const PackageHeader& h, int32_t textureStorage,
                   uint32_t options)
{
    if (h.texturesFormat <= 0) return;
    const auto& slots = scene->textureTables.textures;
    for (int s = 0; s < kSceneTextureCount && out.ok; s++) {
        if (slots[s].inUse != 1) continue;
        if (h.rawPixels) rawTexture(out, s, slots[s]);
        else imageTexture(out, s, slots[s], h, textureStorage, options);
    }
    out.i32(kListEnd);
}

void writeBumpMaps(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options)
{
    if (h.bumpMapsFormat <= 0) return;
    const auto& slots = scene->textureTables.bumps;
    for (int s = 0; s < kSceneTextureCount && out.ok; s++) {
        if (slots[s].inUse != 1) continue;
        if (h.rawPixels) rawBump(out, s, slots[s]);
        else imageBump(out, s, slots[s], h, options);
    }
    out.i32(kListEnd);
}
