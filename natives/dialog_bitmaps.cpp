// Natives that fill the bitmap controls of script dialogs, scaled to fit
// (setDialogItemBitmap): from the bytes of a script string variable, a texture
// or a bump map of the texture scene, or an image file found by its base name.
//
// All four return -1 when the dialog does not exist and 0 otherwise; an item
// that is no bitmap control, a texture number outside 0..447, a slot not in
// use or without pixels (also while a detail worker decodes into it), a
// buffer shorter than w x h x 4 bytes, or a missing image file leave the
// bitmap as it was.
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/image_files.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "scene/scene_context.h"
#include "scene/texture_decoding.h"
#include "scene/texture_details.h"
#include "scene/texture_slots.h"
#include "ui/dialogs.h"

namespace {

constexpr int kNoDialog = -1;

bool boundedSize(int64_t w, int64_t h) { return w > 0 && h > 0 && w * h <= kImageMaxPixels; }

// The bitmap item `item` of dialog dlg, or null (the dialog exists).
DialogItem* bitmapItem(int dlg, int item)
{
    DialogItem* it = dialogItemAt(dlg, item);
    return it && it->kind == kItemBitmap ? it : nullptr;
}

// Slot nt of the texture scene's table when it is in use with pixels that no
// detail worker is writing; null otherwise.
const TextureSlot* slotWithPixels(int table, int nt)
{
    SceneContext* scene = textureSceneOrCurrent();
    const TextureSlot* slot = textureSlotAt(sceneTextureTables(scene), table, nt);
    if (!slot || !slot->inUse) return nullptr;
    const auto& states = table == kTextureTableBump ? scene->bumpDetailState : scene->textureDetailState;
    if (states[nt].load(std::memory_order_acquire) == kDetailDecoding) return nullptr;
    return slot->pixels && boundedSize(slot->width, slot->height) ? slot : nullptr;
}

int32_t setBitmapImage(ScriptVariable* p)
{
    if (!dialogAt(p[0].intValue)) return kNoDialog;
    DialogItem* item = bitmapItem(p[0].intValue, p[1].intValue);
    const int w = p[3].intValue, h = p[4].intValue;
    if (!item || !boundedSize(w, h)) return 0;
    ScriptFunction* function = nativeRunningFunction();
    const std::string name = nativeCellText(function, &p[2]);
    ScriptVariable* variable = nativeFindVariable(function, name.c_str());
    if (!variable || variable->type != kVarText) return 0;
    int64_t bytes = 0;
    const uint8_t* data = nativeVariableStorage(function, variable, &bytes);
    if (!data || bytes < int64_t(w) * h * 4) return 0;
    setDialogItemBitmap(item, data, w, h);
    return 0;
}

int32_t setBitmapTexture(ScriptVariable* p)
{
    if (!dialogAt(p[0].intValue)) return kNoDialog;
    DialogItem* item = bitmapItem(p[0].intValue, p[1].intValue);
    const TextureSlot* slot = slotWithPixels(kTextureTableColour, p[2].intValue);
    if (item && slot) setDialogItemBitmap(item, slot->pixels, slot->width, slot->height);
    return 0;
}

int32_t setBitmapBump(ScriptVariable* p)
{
    if (!dialogAt(p[0].intValue)) return kNoDialog;
    DialogItem* item = bitmapItem(p[0].intValue, p[1].intValue);
    const TextureSlot* slot = slotWithPixels(kTextureTableBump, p[2].intValue);
    if (!item || !slot) return 0;
    const size_t count = size_t(slot->width) * size_t(slot->height);
    std::vector<uint8_t> rgba(count * 4);
    for (size_t k = 0; k < count; k++) {
        const uint8_t g = slot->pixels[k];
        rgba[k * 4] = rgba[k * 4 + 1] = rgba[k * 4 + 2] = g;
        rgba[k * 4 + 3] = 255;
    }
    setDialogItemBitmap(item, rgba.data(), slot->width, slot->height);
    return 0;
}

int32_t setBitmapFile(ScriptVariable* p)
{
    if (!dialogAt(p[0].intValue)) return kNoDialog;
    DialogItem* item = bitmapItem(p[0].intValue, p[1].intValue);
    if (!item) return 0;
    const std::string name = nativeCellText(nativeRunningFunction(), &p[2]);
    ImageBuffer image;
    if (!findImageByBaseName(name.c_str(), &image, 0)) return 0;  // no such file: the bitmap stays
    convertGreyImageToRgba(&image, 255);
    if (image.pixels && !image.isGrey && boundedSize(image.width, image.height))
        setDialogItemBitmap(item, image.pixels, image.width, image.height);
    imageBufferRelease(&image);
    return 0;
}

const NativeBody kDialogBitmapBodies[] = {
    {"int setBitmapImage(int dlg,int item,char * rawname,int w,int h)", setBitmapImage, nullptr, nullptr},
    {"int setBitmapTexture(int dlg,int item,int nt)", setBitmapTexture, nullptr, nullptr},
    {"int setBitmapBump(int dlg,int item,int nt)", setBitmapBump, nullptr, nullptr},
    {"int setBitmapFile(int dlg,int item,char *filename)", setBitmapFile, nullptr, nullptr},
};

}  // namespace

const NativeFamily dialogBitmapsNativeFamily = {"natives/dialog_bitmaps.cpp", kDialogBitmapBodies,
                                                (int)(sizeof(kDialogBitmapBodies) / sizeof(kDialogBitmapBodies[0]))};
