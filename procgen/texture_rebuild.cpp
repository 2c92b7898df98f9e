// Re-decoding and uploading one scene texture with a new alpha level.
#include "procgen/texture_rebuild.h"

#include <cstdlib>
#include <cstring>

#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "assets/tiled_jpeg2000.h"
#include "platform/debug_print.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"

namespace {

// The image as RGBA: a grey decode is widened, one byte becoming r, g and b.
bool widenGrey(ImageBuffer* image)
{
    if (!image->isGrey) return true;
    const size_t count = size_t(image->width) * image->height;
    auto* rgba = static_cast<unsigned char*>(std::malloc(count * 4));
    // On failure the grey pixels stay in the image, and decodeStoredImage then releases them.
    if (!rgba) return false;
    for (size_t k = 0; k < count; ++k) {
        const unsigned char v = image->pixels[k];
        rgba[k * 4] = rgba[k * 4 + 1] = rgba[k * 4 + 2] = v;
        // A provisional value: rebuildTextureSlot overwrites it when the image has no alpha of its
        // own.
        rgba[k * 4 + 3] = 255;
    }
    std::free(image->pixels);
    image->pixels = rgba;
    image->isGrey = 0;
    return true;
}

// The slot's stored image decoded, or an empty image when it is missing or
// damaged (never the decoders' stand-in pictures).
ImageBuffer decodeStoredImage(const TextureSlot& slot)
{
    ImageBuffer image;
    const uint8_t* png = slot.storedBytes && slot.storedSize > 0 ? slot.storedBytes : nullptr;
    // The order of preference is a complete PNG in the first store, a tiled JPEG 2000 in the
    // second, then one in the first. Each format is checked before its decoder runs.
    if (png && isCompletePNGMemory(png, size_t(slot.storedSize))) {
        decodePNGMemoryDefault(png, size_t(slot.storedSize), &image, kPngAlphaOpaque);
    } else if (slot.storedBytes2 && slot.storedSize2 > 0 &&
               isTiledJpeg2000(slot.storedBytes2, size_t(slot.storedSize2))) {
        decodeTiledJpeg2000(slot.storedBytes2, size_t(slot.storedSize2), &image, 0);
    } else if (png && isTiledJpeg2000(png, size_t(slot.storedSize))) {
        decodeTiledJpeg2000(png, size_t(slot.storedSize), &image, 0);
    }
    // After this line, pixels that are not null mean positive sides and four bytes per pixel, so
    // the caller has one pointer to test. The size is checked before the widening, which allocates
    // from it.
    if (image.pixels && (image.width <= 0 || image.height <= 0 || !widenGrey(&image))) imageBufferRelease(&image);
    return image;
}

}  // namespace

bool rebuildTextureSlot(SceneContext* scene, int t, int alphaPercent, int curveType, int c, int d, int e)
{
    TextureSlot* slot = scene ? textureSlotAt(&scene->textureTables, kTextureTableColour, t) : nullptr;
    if (!slot) return false;
    // Decoding comes before any change to the slot, so that a failure leaves the old picture
    // usable.
    ImageBuffer image = decodeStoredImage(*slot);
    if (!image.pixels) {
        debugPrintf("texture %d: its stored image does not decode; left as it was\n", t);
        return false;
    }
    // The integer division rounds down: 50 percent gives 127, and 100 gives 255.
    const int alpha = alphaPercent * 255 / 100;
    if (!image.hasAlpha) {
        const size_t count = size_t(image.width) * image.height;
        for (size_t k = 0; k < count; ++k) image.pixels[k * 4 + 3] = static_cast<unsigned char>(alpha);
    }
    // A reduced texture's full-size pointer borrows the pixels: it follows them.
    uint8_t*& full = scene->textureTables.fullPixels[t];
    // The comparison has to be made while the old pointer is still in the slot; after the free
    // there would be no telling whether the full-size pointer was the same block.
    const bool borrowed = full && full == slot->pixels;
    std::free(slot->pixels);
    // The slot takes over the decoded block, so the image buffer must not be released on this
    // path.
    slot->pixels = image.pixels;
    if (borrowed) full = slot->pixels;
    slot->width = image.width;
    slot->height = image.height;
    slot->alphaFlag = static_cast<uint8_t>(image.hasAlpha ? 1 : 0);
    slot->alphaPercent = static_cast<uint8_t>(alphaPercent);
    slot->toneCurveMode = static_cast<uint8_t>(curveType);
    // With c = 3, d = 2 and e = 1 this gives (1 x 16 + 2) x 16 + 3 = 291, which is 0x123. Higher
    // bits of each parameter are dropped.
    slot->gain = static_cast<int16_t>(((e & 15) * 16 + (d & 15)) * 16 + (c & 15));
    uploadSceneTextureImageAlpha(scene, t, slot->pixels, slot->width, slot->height,
                                 alphaPercent != 100 || image.hasAlpha);
    return true;
}
