// Image loading natives: PNG, TGA and JPEG 2000 images from the package, the
// disk or a script's char* variable into the script image table, or into a
// texture or bump slot of the texture scene (decoded on a worker thread and
// uploaded by the next frame's upload pass); and saveImage, which writes an
// image entry as a PNG file through the scripts' write confinement; the two
// environment textures (1100, the image, and 1101, its tone-cubed copy) from
// a file, an image entry or the built-in image; and script fonts built from
// a glyph strip image.
//
// A file name is looked up in the current scene's package first, then on
// disk: as given when it is absolute (a leading "/" or a drive letter), else
// after the package folder. Slot loads never create or resize a slot: an
// image of another size or kind is dropped.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "assets/png_image.h"
#include "assets/tga_image.h"
#include "assets/tiled_jpeg2000.h"
#include "base/file_bytes.h"
#include "base/file_text.h"
#include "engine/engine_core.h"
#include "natives/file_table.h"
#include "natives/image_loading.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/script_images.h"
#include "render/device/render_device.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "ui/engine_fonts.h"

namespace {

std::atomic<int> runningLoads{0};

constexpr int kFormatPng = 0;
constexpr int kFormatJpeg2000 = 1;
constexpr int kFormatTga = 2;
constexpr int kLoadTexture = 0, kLoadBump = 1, kLoadNormals = 2;

// The decoder a whole-word extension names; -1 for any other.
int formatOf(const std::string& ext)
{
    if (ext == "PNG") return kFormatPng;
    if (ext == "JP2" || ext == "J2K") return kFormatJpeg2000;
    if (ext == "TGA") return kFormatTga;
    return -1;
}

void decode(int format, const uint8_t* data, size_t length, ImageBuffer* image)
{
    if (!data || length == 0) return;
    switch (format) {
    case kFormatPng: decodePNGMemory(data, length, image, kPngAlphaOpaque, 255); break;
    case kFormatJpeg2000: decodeTiledJpeg2000(data, length, image, 0); break;
    case kFormatTga: loadTGAMemory(data, length, image); break;
    default: break;
    }
}

bool absolutePath(const std::string& name)
{
    return (!name.empty() && name[0] == '/') || (name.size() > 1 && name[1] == ':');
}

}  // namespace

bool readSceneFileBytes(const std::string& name, std::vector<uint8_t>& out)
{
    out.clear();
    if (name.empty()) return false;
    if (const PackageFileEntry* e = findPackageFile(currentScene, name.c_str())) {
        if (!e->data || e->length <= 0) return false;
        out.assign(e->data, e->data + e->length);
        return true;
    }
    const std::string path = absolutePath(name) ? name : std::string(packageFilePrefix) + name;
    return readFileBytes(path.c_str(), out) == 1 && !out.empty();
}

namespace {

// Stores a decoded image into slot `slot` of the texture scene as read at
// the end of the decode; the image is taken.
void storeDecoded(int mode, int slot, ImageBuffer* image)
{
    SceneTextureTables* tables = sceneTextureTables(textureScene ? textureScene : currentScene);
    TextureSlot* s = textureSlotAt(tables, mode == kLoadTexture ? kTextureTableColour : kTextureTableBump, slot);
    const bool fits = s && s->inUse && image->pixels && image->width == s->width && image->height == s->height;
    if (fits && mode == kLoadTexture && !image->isGrey) {
        if (!s->pixels) s->pixels = (uint8_t*)std::calloc((size_t)s->width * (size_t)s->height * 4, 1);
        if (s->pixels) {
            std::memcpy(s->pixels, image->pixels, (size_t)s->width * (size_t)s->height * 4);
            tables->pendingUploads[slot][0] = 1;
        }
    } else if (fits && mode == kLoadBump && image->isGrey) {
        if (uint8_t* normals = bumpToNormalMap(image->pixels, image->width, image->height)) {
            std::free(s->normalMap);
            s->normalMap = normals;
            tables->pendingUploads[slot][1] = 1;
        }
    } else if (fits && mode == kLoadNormals && !image->isGrey) {
        std::free(s->normalMap);
        s->normalMap = image->pixels;  // taken
        image->pixels = nullptr;
        tables->pendingUploads[slot][1] = 1;
    }
    imageBufferRelease(image);
}

void loadThread(int mode, int format, int slot, std::vector<uint8_t> bytes)
{
    ImageBuffer image;
    decode(format, bytes.data(), bytes.size(), &image);
    storeDecoded(mode, slot, &image);
    runningLoads.fetch_sub(1, std::memory_order_release);
}

void startLoad(int mode, int format, int slot, std::vector<uint8_t>&& bytes)
{
    if (format != kFormatPng && format != kFormatJpeg2000) return;  // slot loads take PNG and JPEG 2000
    runningLoads.fetch_add(1, std::memory_order_acq_rel);
    try {
        std::thread(loadThread, mode, format, slot, std::move(bytes)).detach();
    } catch (...) {
        runningLoads.fetch_sub(1, std::memory_order_release);
    }
}

TextureSlot* targetSlot(int mode, int n)
{
    TextureSlot* s = textureSlotAt(sceneTextureTables(textureScene ? textureScene : currentScene),
                                   mode == kLoadTexture ? kTextureTableColour : kTextureTableBump, n);
    return s && s->inUse ? s : nullptr;
}

// ---- the image table ----

int32_t loadImage(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!scriptImageAt(n)) return 0;
    imageBufferRelease(scriptImageAt(n));
    const std::string name = nativeCellText(nativeRunningFunction(), &p[1]);
    const int format = formatOf(getUpperExtension(name.c_str()));
    std::vector<uint8_t> bytes;
    if (format < 0 || !readSceneFileBytes(name, bytes)) return 0;
    decode(format, bytes.data(), bytes.size(), scriptImageAt(n));
    return 0;
}

int32_t loadImageMem(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (scriptImageAt(n)) imageBufferRelease(scriptImageAt(n));
    ScriptFunction* f = nativeRunningFunction();
    const int format = formatOf(nativeCellText(f, &p[1]));
    int64_t capacity = 0;
    bool missing = false;
    const char* bytes = namedTextBuffer(&p[2], &capacity, &missing);
    if (missing) return -1;
    const int len = p[3].intValue;
    if (!bytes || !scriptImageAt(n) || len <= 0 || len > capacity) return 0;
    decode(format, (const uint8_t*)bytes, (size_t)len, scriptImageAt(n));
    return 0;
}

// ---- texture and bump slots ----

int32_t slotLoad(ScriptVariable* p, int mode)
{
    const int n = p[0].intValue;
    if (!targetSlot(mode, n)) return 0;
    const std::string name = nativeCellText(nativeRunningFunction(), &p[1]);
    const int format = formatOf(getUpperExtension(name.c_str()));
    std::vector<uint8_t> bytes;
    if (!readSceneFileBytes(name, bytes)) return 0;
    startLoad(mode, format, n, std::move(bytes));
    return 0;
}
int32_t loadImageTexture(ScriptVariable* p) { return slotLoad(p, kLoadTexture); }
int32_t loadImageBump(ScriptVariable* p) { return slotLoad(p, kLoadBump); }
int32_t loadImageNormals(ScriptVariable* p) { return slotLoad(p, kLoadNormals); }

int32_t slotLoadMem(ScriptVariable* p, int mode)
{
    const int n = p[0].intValue;
    if (!targetSlot(mode, n)) return 0;
    const int format = formatOf(nativeCellText(nativeRunningFunction(), &p[1]));
    int64_t capacity = 0;
    bool missing = false;
    const char* bytes = namedTextBuffer(&p[2], &capacity, &missing);
    if (missing) return -1;
    const int len = p[3].intValue;
    if (!bytes || len <= 0 || len > capacity) return 0;
    startLoad(mode, format, n, std::vector<uint8_t>(bytes, bytes + len));
    return 0;
}
int32_t loadImageTextureMem(ScriptVariable* p) { return slotLoadMem(p, kLoadTexture); }
int32_t loadImageBumpMem(ScriptVariable* p) { return slotLoadMem(p, kLoadBump); }
int32_t loadImageNormalsMem(ScriptVariable* p) { return slotLoadMem(p, kLoadNormals); }

// ---- saving ----

// RGBA when the entry has alpha, grey when grey, else RGB with the Up
// filter on every row; written only where the scripts may write.
int32_t saveImage(ScriptVariable* p)
{
    const ImageBuffer* img = scriptImageAt(p[0].intValue);
    if (!img || !img->pixels || img->width <= 0 || img->height <= 0) return 0;
    const std::string name = nativeCellText(nativeRunningFunction(), &p[1]);
    if (name.empty()) return 0;
    const std::string path = name.size() > 1 && name[1] == ':' ? name : std::string(packageFilePrefix) + name;
    const int channels = img->isGrey ? 1 : img->hasAlpha ? 4 : 3;
    std::vector<unsigned char> out(pngEncodedBound(img->width, img->height, channels));
    size_t size = 0;
    int rc = img->isGrey     ? encodePNGMemoryGrey(img, 0, out.data(), out.size(), &size)
             : img->hasAlpha ? encodePNGMemoryRgba(img, 0, out.data(), out.size(), &size)
                             : encodePNGMemoryRgb(img, 2, out.data(), out.size(), &size);
    if (rc != 0) return 0;
    std::string opened;
    if (!scriptWriteAllowed(path, &opened)) return 0;
    if (FILE* file = scriptWriteOpen(opened)) {
        std::fwrite(out.data(), 1, size, file);
        std::fclose(file);
    }
    return 0;
}

// ---- the environment textures ----

constexpr int kEnviroTexture = 1100, kEnviroCubedTexture = 1101, kEnviroSide = 1024;

// Frees 1100 and 1101 and uploads the sw x sh image and its cubed copy there
// at w x h, RGB. The start-up image's pending upload no longer applies: the
// first frame would otherwise put it back over the script's choice.
void uploadEnvironment(const uint8_t* pixels, const uint8_t* cubed, int sw, int sh, int w, int h)
{
    RenderDevice* d = &renderDevice;
    freeDeviceTexture(d, kEnviroTexture);
    freeDeviceTexture(d, kEnviroCubedTexture);
    if (pixels) setTextureImage(d, kEnviroTexture, w, h, pixels, sw, sh, 0);
    if (cubed) setTextureImage(d, kEnviroCubedTexture, w, h, cubed, sw, sh, 0);
    int32_t published = 1;
    enviroImageState.compare_exchange_strong(published, 2, std::memory_order_acq_rel);
}

// The package's stored image by its extension, else the disk image by its
// base name (".png", ".jp2", ".j2k"), into 1100 and 1101 at 1,024 x 1,024.
// The built-in image stays the engine's record, with its own size, so the
// record never pairs those pixels with another image's size. An image that
// does not decode leaves both textures as they are.
int32_t loadEnvironment(ScriptVariable* p)
{
    const std::string name = nativeCellText(nativeRunningFunction(), &p[0]);
    if (name.empty()) return 0;
    waitEnviroImagePublished(-1);
    const int32_t builtinWidth = enviroImage.width, builtinHeight = enviroImage.height;
    uint8_t* pixels = nullptr;
    uint8_t* cubed = nullptr;
    if (const PackageFileEntry* e = findPackageFile(currentScene, name.c_str())) {
        decodeEnviroImageBytes(name.c_str(), e->data, e->length, &pixels, &cubed);
    } else {
        const std::string path = absolutePath(name) ? name : std::string(packageFilePrefix) + name;
        decodeEnviroImageFile(path.c_str(), &pixels, &cubed);
    }
    const int w = enviroImage.width, h = enviroImage.height;
    enviroImage.width = builtinWidth;
    enviroImage.height = builtinHeight;
    if (pixels && w > 0 && h > 0) uploadEnvironment(pixels, cubed, w, h, kEnviroSide, kEnviroSide);
    std::free(pixels);
    std::free(cubed);
    return 0;
}

// The built-in image and its cubed copy again; the name is not read.
int32_t restoreEnvironment(ScriptVariable*)
{
    waitEnviroImagePublished(-1);
    if (enviroImage.pixels && enviroImage.width > 0 && enviroImage.height > 0) {
        // Before the first frame's upload the start's decode holds the pixels
        // only: their processed copy is made here.
        std::vector<uint8_t> cubed;
        const uint8_t* processed = enviroImage.processedPixels;
        if (!processed) {
            const int64_t count = (int64_t)enviroImage.width * enviroImage.height;
            cubed.assign(enviroImage.pixels, enviroImage.pixels + count * 4);
            processEnviroPixels(cubed.data(), count);
            processed = cubed.data();
        }
        uploadEnvironment(enviroImage.pixels, processed, enviroImage.width, enviroImage.height, kEnviroSide,
                          kEnviroSide);
    } else if (enviroImage.width > 0 && enviroImage.height > 0) {
        // The first frame's upload let the pixels go: decode them again.
        uint8_t* pixels = nullptr;
        uint8_t* cubed = nullptr;
        int32_t w = 0, h = 0;
        decodeBuiltinEnviroImage(&pixels, &cubed, &w, &h);
        if (pixels && w > 0 && h > 0) uploadEnvironment(pixels, cubed, w, h, kEnviroSide, kEnviroSide);
        std::free(pixels);
        std::free(cubed);
    }
    return 0;
}

// Colour entry img at its own size, in the texture group "ENVIRO".
int32_t setEnvironmentImage(ScriptVariable* p)
{
    const ImageBuffer* img = scriptImageAt(p[0].intValue);
    if (!img || !img->pixels || img->isGrey || img->width <= 0 || img->height <= 0) return 0;
    const int64_t count = (int64_t)img->width * img->height;
    std::vector<uint8_t> cubed(img->pixels, img->pixels + count * 4);
    processEnviroPixels(cubed.data(), count);
    RenderDevice* d = &renderDevice;
    setTextureGroupName(d, "ENVIRO");
    uploadEnvironment(img->pixels, cubed.data(), img->width, img->height, img->width, img->height);
    setTextureGroupName(d, nullptr);
    return 0;
}

// ---- fonts ----

// Script font `font` (0..15) from a PNG glyph strip and its character list;
// the extension is not looked at.
int32_t createFontFromImage(ScriptVariable* p)
{
    ScriptFunction* f = nativeRunningFunction();
    const std::string name = nativeCellText(f, &p[1]);
    const std::string list = nativeCellText(f, &p[2]);
    const PackageFileSet* files = currentScene ? &currentScene->packageFiles : nullptr;
    createScriptFontFromImage(&renderDevice, p[0].intValue, name.c_str(), list.c_str(), files, packageFilePrefix);
    return 0;
}

const NativeBody kImageLoadingBodies[] = {
    {"int loadImage(int n,char *fname)", loadImage, nullptr, nullptr},
    {"int loadImageMem(int n,char *ext,char *svar,int len)", loadImageMem, nullptr, nullptr},
    {"int loadImageTexture(int nt,char *filename)", loadImageTexture, nullptr, nullptr},
    {"int loadImageBump(int nt,char *filename)", loadImageBump, nullptr, nullptr},
    {"int loadImageNormals(int nt,char *filename)", loadImageNormals, nullptr, nullptr},
    {"int loadImageTextureMem(int nt,char *ext,char *svar,int len)", loadImageTextureMem, nullptr, nullptr},
    {"int loadImageBumpMem(int nt,char *ext,char *svar,int len)", loadImageBumpMem, nullptr, nullptr},
    {"int loadImageNormalsMem(int nt,char *ext,char *svar,int len)", loadImageNormalsMem, nullptr, nullptr},
    {"int saveImage(int n,char *filename)", saveImage, nullptr, nullptr},
    {"int loadEnvironment(char *filename)", loadEnvironment, nullptr, nullptr},
    {"int restoreEnvironment(char *filename)", restoreEnvironment, nullptr, nullptr},
    {"int setEnvironmentImage(int img)", setEnvironmentImage, nullptr, nullptr},
    {"int createFontFromImage(int font,char *fname,char *corres)", createFontFromImage, nullptr, nullptr},
};

}  // namespace

void waitImageLoads()
{
    while (runningLoads.load(std::memory_order_acquire) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

const NativeFamily imageLoadingNativeFamily = {"natives/image_loading.cpp", kImageLoadingBodies,
                                               (int)(sizeof(kImageLoadingBodies) / sizeof(kImageLoadingBodies[0]))};
