// Engine fonts, script fonts and the font-file search.
#include "ui/engine_fonts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/package_files.h"
#include "assets/png_image.h"
#include "platform/debug_print.h"
#include "platform/find_file.h"
#include "render/device/render_device.h"
#include "ui/dialogs.h"
#include "ui/font_rasterizer.h"

BitmapFont builtinFont;
BitmapFont builtinFontInverted;
BitmapFont engineTextFont;
BitmapFont scriptFonts[kScriptFontCount];
int32_t currentFont = -1;

namespace {

constexpr int kMipmapsOff = 16;
constexpr int kMipmapsOn = 15;
constexpr const char* kSystemFontFolder = "/usr/share/fonts";

bool fallbackReported = false;
// The engine's fonts prepared ahead on a thread of its own: their glyphs
// and pages, nothing uploaded. The thread writes them and the engine text
// font's stand-in message; the main thread reads them only after joining it.
struct PreparedFont {
    BitmapFont font;
    FontPages pages;
    bool ready = false;
};
struct FontsPreparedAhead {
    PreparedFont engineText, builtin, builtinInverted;
    bool fallbackUsed = false;
    std::string fallbackPath;
};
FontsPreparedAhead ahead;
std::thread fontPreparation;

// createFont says each font file it finds nowhere once, not every frame.
void sayMissingFontOnce(const char* name)
{
    static std::vector<std::string> said;
    const std::string text = name ? name : "";
    if (std::find(said.begin(), said.end(), text) != said.end() || said.size() >= 256) return;
    said.push_back(text);
    debugPrintf("createFont: font file not found: %s\n", text.c_str());
}

// The built-in strip decoded as RGBA (malloc'd, as the builds take it).
uint8_t* decodeBuiltinStrip(int* width, int* height)
{
    ImageBuffer image;
    decodePNGMemoryDefault(builtinGlyphStripPng, builtinGlyphStripPngSize, &image, kPngAlphaOpaque);
    *width = image.width;
    *height = image.height;
    if (image.isGrey || !image.pixels) {
        imageBufferRelease(&image);
        *width = *height = 0;
        return nullptr;
    }
    return image.pixels;
}

// The folders searched for system fonts: KRU_FONT_DIR, then /usr/share/fonts
// and every folder below it (walked once).
const std::vector<std::string>& systemFontFolders()
{
    static std::vector<std::string> folders;
    static std::once_flag once;
    std::call_once(once, [] {
        namespace fs = std::filesystem;
        std::error_code ec;
        folders.push_back(kSystemFontFolder);
        for (fs::recursive_directory_iterator it(kSystemFontFolder, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec)) folders.push_back(it->path().string());
        }
        std::sort(folders.begin() + 1, folders.end());
    });
    return folders;
}

bool findInFolder(const std::string& folder, const char* name, std::string& found)
{
    return !folder.empty() && findFileIgnoringCase(folder + "/" + name, found);
}

// Opens a found font file into the rasterizer.
bool openFontLocation(FontRasterizer* rasterizer, const FontFileLocation& where)
{
    if (where.stored) return openFontFaceMemory(rasterizer, where.stored->data, where.stored->length);
    return !where.path.empty() && openFontFaceFile(rasterizer, where.path.c_str());
}

}  // namespace

FontFileList fontFiles;

const std::string* fontFileName(int id)
{
    const int64_t k = int64_t(id) - kFontFileIdBase;
    return k >= 0 && k < int64_t(fontFiles.names.size()) ? &fontFiles.names[size_t(k)] : nullptr;
}

BitmapFont* scriptFontAt(int n) { return n >= 0 && n < kScriptFontCount ? &scriptFonts[n] : nullptr; }

BitmapFont* currentTextFont()
{
    BitmapFont* font = scriptFontAt(currentFont);
    return font ? font : &engineTextFont;
}

FontFileLocation findFontFile(const char* name, const PackageFileSet* files)
{
    FontFileLocation where;
    if (!name || !*name) return where;
    if ((where.stored = findPackageFileInSet(files, name))) return where;
    const char* dir = std::getenv("KRU_FONT_DIR");
    if (dir && findInFolder(dir, name, where.path)) return where;
    for (const std::string& folder : systemFontFolders())
        if (findInFolder(folder, name, where.path)) return where;
    where.path.clear();
    return where;
}

namespace {

// The built-in strip's font (or its inverted twin) prepared into `font` and
// `pages`.
void prepareBuiltinFont(bool inverted, BitmapFont* font, FontPages* pages)
{
    int w = 0, h = 0;
    uint8_t* strip = decodeBuiltinStrip(&w, &h);
    if (strip && inverted) {
        for (size_t i = 0; i < size_t(w) * h; i++)
            for (int k = 0; k < 3; k++) strip[4 * i + k] = invertGlyphStripChannel(strip[4 * i + k]);
    }
    prepareFontFromImage(font, strip, w, h, nullptr, inverted ? kBuiltinFontInvertedBase : kBuiltinFontBase, pages);
}

// Takes what a preparation wrote into a font (every field but the device,
// the alpha and the spacings, which stay the live font's) and its pages.
void takePreparedFont(PreparedFont* prepared, BitmapFont* live, FontPages* pages)
{
    BitmapFont& font = prepared->font;
    std::free(live->sourcePixels);
    font.device = live->device;
    font.alpha = live->alpha;
    font.spaceWidth = live->spaceWidth;
    font.letterSpacing = live->letterSpacing;
    *live = font;
    pages->pages.swap(prepared->pages.pages);
    freeFontPages(&prepared->pages);
    font = BitmapFont{};
    prepared->ready = false;
}

// The font of a build: the one prepared ahead when it waits, else prepared now.
template <typename Prepare>
void prepareOrTake(PreparedFont* prepared, BitmapFont* live, FontPages* pages, Prepare prepare)
{
    finishEngineFontPreparation();
    if (prepared->ready) takePreparedFont(prepared, live, pages);
    else prepare(live, pages);
}

}  // namespace

void buildBuiltinFonts(RenderDevice* device)
{
    setFontDevice(&builtinFont, device);
    setFontDevice(&builtinFontInverted, device);
    setFontDevice(&engineTextFont, device);

    FontPages pages;
    prepareOrTake(&ahead.builtin, &builtinFont, &pages,
                  [](BitmapFont* f, FontPages* p) { prepareBuiltinFont(false, f, p); });
    uploadFontPages(&builtinFont, &pages);
    setFontSpaceWidth(&builtinFont, 2.0f);
    setFontLetterSpacing(&builtinFont, 0.0f);

    prepareOrTake(&ahead.builtinInverted, &builtinFontInverted, &pages,
                  [](BitmapFont* f, FontPages* p) { prepareBuiltinFont(true, f, p); });
    uploadFontPages(&builtinFontInverted, &pages);
    setFontSpaceWidth(&builtinFontInverted, 2.0f);
    setFontLetterSpacing(&builtinFontInverted, 0.0f);
}

namespace {

void sayFallbackOnce(const char* path)
{
    if (fallbackReported) return;
    fallbackReported = true;
    debugPrintf("Engine text font \"%s\" not found, using %s\n", kEngineTextFontFile, path);
}

// Rasterizes the engine text font's strip and prepares `font` and `pages`
// from it. On the preparation's thread the stand-in is kept to be said when
// the main thread joins, where a build says it.
void prepareEngineFont(bool onThread, BitmapFont* font, FontPages* pages)
{
    FontFileLocation where = findFontFile(kEngineTextFontFile, nullptr);
    if (!where.found()) {
        where = findFontFile(kEngineTextFontFallback, nullptr);
        const char* path = where.found() ? where.path.c_str() : "no font";
        if (!onThread) {
            sayFallbackOnce(path);
        } else {
            ahead.fallbackUsed = true;
            ahead.fallbackPath = path;
        }
    }
    FontRasterizer rasterizer;
    initFontRasterizer(&rasterizer);
    setFontRasterizerParam(&rasterizer, kFontFillTop, 0xFFFFFF);
    setFontRasterizerParam(&rasterizer, kFontFillBottom, 0);
    setFontRasterizerParam(&rasterizer, kFontOutline, 0);
    setFontRasterizerParam(&rasterizer, kFontSize, 48);
    setFontRasterizerParam(&rasterizer, kFontBold, 12);
    setFontRasterizerParam(&rasterizer, kFontOutlinePasses, 0);
    setFontRasterizerParam(&rasterizer, kFontShadowOffset, 10 + (10 << 16));
    setFontRasterizerParam(&rasterizer, kFontShadowAlpha, 150);
    openFontLocation(&rasterizer, where);
    uint8_t* strip = renderFontAtlas(&rasterizer);
    const int width = rasterizer.atlasWidth, height = rasterizer.atlasHeight;
    closeFontRasterizer(&rasterizer);
    prepareFontFromAtlas(font, strip, width, height, nullptr, kEngineTextFontBase, pages);
}

// The engine text font first: the start-up builds it before the others.
void prepareFontsAhead()
{
    prepareEngineFont(true, &ahead.engineText.font, &ahead.engineText.pages);
    ahead.engineText.ready = true;
    prepareBuiltinFont(false, &ahead.builtin.font, &ahead.builtin.pages);
    ahead.builtin.ready = true;
    prepareBuiltinFont(true, &ahead.builtinInverted.font, &ahead.builtinInverted.pages);
    ahead.builtinInverted.ready = true;
}

}  // namespace

void startEngineFontPreparation()
{
    if (fontPreparation.joinable() || ahead.engineText.ready || ahead.builtin.ready || ahead.builtinInverted.ready)
        return;
    fontPreparation = std::thread(prepareFontsAhead);
}

bool engineFontSearchReadsCurrentFolder()
{
    const char* dir = std::getenv("KRU_FONT_DIR");
    return dir && *dir && dir[0] != '/';
}

void finishEngineFontPreparation()
{
    if (!fontPreparation.joinable()) return;
    fontPreparation.join();
    if (ahead.fallbackUsed) sayFallbackOnce(ahead.fallbackPath.c_str());
    ahead.fallbackUsed = false;
    ahead.fallbackPath.clear();
}

bool engineFontsPreparedAhead()
{
    finishEngineFontPreparation();
    return ahead.engineText.ready || ahead.builtin.ready || ahead.builtinInverted.ready;
}

void releaseEngineFontPreparation()
{
    finishEngineFontPreparation();
    for (PreparedFont* p : {&ahead.engineText, &ahead.builtin, &ahead.builtinInverted}) {
        freeFontPages(&p->pages);
        std::free(p->font.sourcePixels);
        p->font = BitmapFont{};
        p->ready = false;
    }
}

void buildEngineTextFont(RenderDevice* device)
{
    setFontDevice(&engineTextFont, device);
    if (device) setRenderState(device, kTextureOptionState, kMipmapsOff);
    FontPages pages;
    prepareOrTake(&ahead.engineText, &engineTextFont, &pages,
                  [](BitmapFont* f, FontPages* p) { prepareEngineFont(false, f, p); });
    const char* group = device ? getTextureGroupName(device) : nullptr;
    if (device) setTextureGroupName(device, "RFONTS");
    uploadFontPages(&engineTextFont, &pages);
    if (device) setTextureGroupName(device, group);
    setFontSpaceWidth(&engineTextFont, 12.0f);
    setFontLetterSpacing(&engineTextFont, 5.0f);
    if (device) setRenderState(device, kTextureOptionState, kMipmapsOn);
}

bool createScriptFont(RenderDevice* device, int font, const char* filename, int r, int g, int b, int ro, int go, int bo,
                      int size, int bold, int outline, int force, const PackageFileSet* files,
                      const char* currentFolder)
{
    BitmapFont* target = scriptFontAt(font);
    if (!target || size < 1) return false;  // a size below 1 pixel renders no glyph
    FontFileLocation where = findFontFile(filename, files);
    if (!where.found() && filename && *filename && currentFolder && *currentFolder)
        findInFolder(currentFolder, filename, where.path);
    if (!where.found()) {
        sayMissingFontOnce(filename);
        return false;
    }
    if (device) setRenderState(device, kTextureOptionState, kMipmapsOff);
    const int renderSize = std::min(size, kScriptFontMaxSize);
    const int strength = std::clamp(force, 0, 255);
    const int offset = strength * renderSize / 255;  // both at most a byte
    // Each channel is one byte: values outside 0 to 255 are taken as the
    // nearest (their packed sum would carry into, or wrap past, the others).
    auto rgb = [](int r, int g, int b) {
        return std::clamp(r, 0, 255) + std::clamp(g, 0, 255) * 256 + std::clamp(b, 0, 255) * 65536;
    };

    FontRasterizer rasterizer;
    initFontRasterizer(&rasterizer);
    setFontRasterizerParam(&rasterizer, kFontFill, rgb(r, g, b));
    setFontRasterizerParam(&rasterizer, kFontOutline, rgb(ro, go, bo));
    setFontRasterizerParam(&rasterizer, kFontSize, renderSize);
    setFontRasterizerParam(&rasterizer, kFontBold, std::min(bold, kScriptFontMaxBold));
    setFontRasterizerParam(&rasterizer, kFontOutlinePasses, outline);
    setFontRasterizerParam(&rasterizer, kFontShadowOffset, offset + (offset << 16));
    setFontRasterizerParam(&rasterizer, kFontShadowAlpha, strength);

    openFontLocation(&rasterizer, where);
    uint8_t* strip = renderFontAtlas(&rasterizer);
    setFontDevice(target, device);
    buildFontFromImage(target, strip, rasterizer.atlasWidth, rasterizer.atlasHeight, nullptr,
                       scriptFontTextureBase(font));
    markFontTextureNumbers(target);
    setFontSpaceWidth(target, float(size / 2));
    setFontLetterSpacing(target, float(size / 10));
    closeFontRasterizer(&rasterizer);
    if (device) setRenderState(device, kTextureOptionState, kMipmapsOn);
    return true;
}

bool createScriptFontFromImage(RenderDevice* device, int font, const char* filename, const char* corres,
                               const PackageFileSet* files, const char* prefix)
{
    BitmapFont* target = scriptFontAt(font);
    if (!target) return false;
    ImageBuffer image;
    if (const PackageFileEntry* stored = filename ? findPackageFileInSet(files, filename) : nullptr) {
        decodePNGMemoryDefault(stored->data, size_t(stored->length), &image, kPngAlphaOpaque);
    } else if (filename && *filename) {
        // An absolute path (a drive letter or a leading '/') is read as it is.
        bool absolute = filename[0] == '/' || filename[1] == ':';
        std::string path = absolute || !prefix ? std::string(filename) : std::string(prefix) + filename;
        std::string found;
        loadPNGFile(findFileIgnoringCase(path, found) ? found.c_str() : path.c_str(), &image, kPngAlphaOpaque);
    }
    if (image.isGrey) imageBufferRelease(&image);  // palette indices or grey: no RGBA strip
    const char* list = corres ? corres : "";
    const int length = int(strnlen(list, kFontMaxGlyphs));
    const int width = image.width;
    setFontDevice(target, device);
    buildFontFromImage(target, image.pixels, image.width, image.height, list, scriptFontTextureBase(font));
    markFontTextureNumbers(target);
    // An empty list gives infinite spacings, as the division stands.
    setFontSpaceWidth(target, float(width) * 0.4f / float(length));
    setFontLetterSpacing(target, float(width) * 0.08f / float(length));
    if (device) setRenderState(device, kTextureOptionState, kMipmapsOn);
    return true;
}
