// The windowing set-up and tear-down: the built-in images, the window
// textures and the three windowing fonts, screen metrics and text scales;
// and the layout of menus (sizes, padded entries, context menus).
#include "ui/windowing.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/package_files.h"
#include "assets/png_image.h"
#include "platform/debug_print.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "ui/engine_fonts.h"
#include "ui/font_rasterizer.h"

// Prepares a WindowingState for dialogs and menus and works out menu sizes and positions from it.
// startWindowing checks its scales, picks the window texture and instance, then hands over to
// setupWindowing, which stores metrics, rasterizes the fonts and, for instance 0, uploads the
// embedded images. The menu routines read the dialog font, menu text scale and screen size stored
// there, so set-up has to come first. Tear-down works through the device pointer that set-up
// recorded, and finds its textures by group name.
#define WINDOWING_IMAGE(n)                               \
    extern const unsigned char windowingImage##n##Png[]; \
    extern const unsigned int windowingImage##n##PngSize;
// These expand at global scope on purpose: inside the anonymous namespace below, the names would
// get internal linkage and no longer refer to arrays defined elsewhere.
WINDOWING_IMAGE(959)
WINDOWING_IMAGE(960)
WINDOWING_IMAGE(961)
WINDOWING_IMAGE(962)
WINDOWING_IMAGE(963)
WINDOWING_IMAGE(964)
WINDOWING_IMAGE(965)
WINDOWING_IMAGE(966)
WINDOWING_IMAGE(967)
WINDOWING_IMAGE(968)
WINDOWING_IMAGE(969)
#undef WINDOWING_IMAGE

WindowingState windowingState;
int32_t currentContextMenu = -1;

// Upload order, which differs from the order of kImages. Each number needs a row there, because
// decodeWindowingImage finds images by number and the upload loop skips one it cannot decode.
const int kWindowingImageNumbers[11] = {968, 969, 961, 962, 963, 964, 965, 966, 967, 960, 959};

namespace {

constexpr int kMipmapsOff = 16;
constexpr int kMipmapsOn = 15;

struct EmbeddedImage {
    int texture;
    const unsigned char* png;
    // A pointer, since the size is an extern variable whose value is not known here; it is read
    // when the image is decoded.
    const unsigned int* size;
};

const EmbeddedImage kImages[] = {
    {959, windowingImage959Png, &windowingImage959PngSize}, {960, windowingImage960Png, &windowingImage960PngSize},
    {961, windowingImage961Png, &windowingImage961PngSize}, {962, windowingImage962Png, &windowingImage962PngSize},
    {963, windowingImage963Png, &windowingImage963PngSize}, {964, windowingImage964Png, &windowingImage964PngSize},
    {965, windowingImage965Png, &windowingImage965PngSize}, {966, windowingImage966Png, &windowingImage966PngSize},
    {967, windowingImage967Png, &windowingImage967PngSize}, {968, windowingImage968Png, &windowingImage968PngSize},
    {969, windowingImage969Png, &windowingImage969PngSize},
};

// Runs of the divisor table: from this index on, this divisor (23 from 122 on).
struct DivisorRun {
    // Rows must stay in ascending order of first: windowingLineDivisor keeps the last row that
    // starts at or below its index.
    int first;
    float divisor;
};
const DivisorRun kDivisorRuns[] = {
    {0, 5},   {2, 6},   {6, 7},   {8, 8},   {9, 8.5f}, {10, 9},  {12, 9.5f}, {13, 10}, {15, 10.5f}, {16, 11},  {19, 12},
    {22, 13}, {26, 14}, {30, 15}, {34, 16}, {39, 17},  {45, 18}, {52, 19},   {59, 20}, {78, 21},    {103, 22},
};

struct WindowingFontRow {
    // Pointer to member, so one table can serve whichever WindowingState is being set up.
    BitmapFont WindowingState::*font;
    int fill, outline;
    bool scaledSize;  // int(15a) pixels, else 64
    int bold, outlinePasses;
    bool scaledShadow;  // int(3a), else 0
    int shadowAlpha;
    int textureBase;
    bool narrowUnderscore;
};
const WindowingFontRow kFontRows[] = {
    {&WindowingState::dialogFont, 0xFFFFFF, 0x323232, true, 0, 0, true, 150, 970, true},
    {&WindowingState::darkFont, 0x191919, 0x323232, true, 0, 0, true, 40, 972, true},
    {&WindowingState::bigFont, 0xFFFFFF, 0x323232, false, 1, 6, false, 150, 975, false},
};

// Looks the font up as the script fonts do, with DejaVu Sans in place of a
// missing one (reported once).
FontFileLocation windowingFontFile(const char* name, const PackageFileSet* files)
{
    // Shared by all calls, so only the first missing font is reported during the run, even if
    // later calls ask for another name.
    static bool reported = false;
    FontFileLocation where = findFontFile(name, files);
    if (!where.found()) {
        where = findFontFile(kEngineTextFontFallback, nullptr);
        if (!reported) {
            reported = true;
            debugPrintf("Windowing font \"%s\" not found, using %s\n", name ? name : "",
                        where.found() ? where.path.c_str() : "no font");
        }
    }
    // May still be not found when the fallback is missing too; buildWindowingFont then opens no
    // face.
    return where;
}

void narrowUnderscore(BitmapFont* font)
{
    int g = fontGlyphIndex(font, '_');
    if (g < 0 || g >= kFontMaxGlyphs) return;
    GlyphRect& rect = font->glyphs[g];
    int old = rect.width;
    // The glyph is cut to its middle 8 pixels: a width of 14 moves atlasX right by 3, dropping 3
    // pixels on each side. This edits the built font's glyph table, so it has to run after
    // buildFontFromAtlas.
    rect.width = 8;
    rect.atlasX += (old - 8) / 2;
}

void buildWindowingFont(WindowingState* state, RenderDevice* device, const WindowingFontRow& row,
                        const FontFileLocation& where, float a)
{
    BitmapFont* font = &(state->*row.font);
    setFontDevice(font, device);
    setRenderState(device, kTextureOptionState, kMipmapsOff);
    FontRasterizer rasterizer;
    initFontRasterizer(&rasterizer);
    // Truncated to whole pixels: a = 1.5 gives a shadow of 4 and, below, a size of 22.
    int shadow = row.scaledShadow ? int(3.0f * a) : 0;
    setFontRasterizerParam(&rasterizer, kFontFill, row.fill);
    setFontRasterizerParam(&rasterizer, kFontOutline, row.outline);
    setFontRasterizerParam(&rasterizer, kFontSize, row.scaledSize ? int(15.0f * a) : 64);
    setFontRasterizerParam(&rasterizer, kFontBold, row.bold);
    setFontRasterizerParam(&rasterizer, kFontOutlinePasses, row.outlinePasses);
    // Multiplying by 65537 puts the same offset in the low and the high 16 bits: a shadow of 6
    // becomes 0x60006. The scale limit keeps the offset at 48 or less, so the halves cannot
    // overlap.
    setFontRasterizerParam(&rasterizer, kFontShadowOffset, shadow * 65537);
    setFontRasterizerParam(&rasterizer, kFontShadowAlpha, row.shadowAlpha);
    // An unopened face gives an empty strip, which builds an empty font.
    if (where.stored) openFontFaceMemory(&rasterizer, where.stored->data, where.stored->length);
    else if (!where.path.empty()) openFontFaceFile(&rasterizer, where.path.c_str());
    uint8_t* strip = renderFontAtlas(&rasterizer);
    // Instances are 10 texture numbers apart: the dialog font starts at 970 for instance 0 and at
    // 980 for instance 1. The strip and atlas sizes come from the rasterizer, so it is closed only
    // after this call.
    buildFontFromAtlas(font, strip, rasterizer.atlasWidth, rasterizer.atlasHeight, nullptr,
                       row.textureBase + 10 * state->instance);
    setFontSpaceWidth(font, row.scaledSize ? 3.0f * a : 10.0f);
    setFontLetterSpacing(font, 0.0f);
    closeFontRasterizer(&rasterizer);
    if (row.narrowUnderscore) narrowUnderscore(font);
}

}  // namespace

void initWindowingDefaults(WindowingState* state) { *state = WindowingState{}; }

void setWindowingInstance(WindowingState* state, int n)
{
    state->instance = n;
    std::snprintf(state->textureGroup, sizeof state->textureGroup, "GI%d", n);
}

float windowingLineDivisor(float b)
{
    // Written as a negation so that NaN also ends here and never reaches the int conversion.
    if (!(b < 122.0f)) return 23.0f;
    // Fractions are dropped and negatives count as 0: 9.7 becomes index 9 and gives 8.5, while 121
    // gives 22.
    int index = b < 0 ? 0 : int(b);
    float divisor = kDivisorRuns[0].divisor;
    for (const DivisorRun& run : kDivisorRuns)
        if (index >= run.first) divisor = run.divisor;
    return divisor;
}

uint8_t* decodeWindowingImage(int texture, int* width, int* height)
{
    *width = *height = 0;
    for (const EmbeddedImage& image : kImages) {
        if (image.texture != texture) continue;
        ImageBuffer decoded;
        decodePNGMemory(image.png, *image.size, &decoded, kPngAlphaOpaque, 255);
        // Only colour images are accepted; a grey result is released and reported as null, with
        // width and height left at 0.
        if (!decoded.pixels || decoded.isGrey) {
            imageBufferRelease(&decoded);
            return nullptr;
        }
        *width = decoded.width;
        *height = decoded.height;
        // Ownership passes to the caller, which releases the pixels with std::free.
        return decoded.pixels;
    }
    return nullptr;
}

bool validWindowingScale(float a) { return a > 0.0f && a <= kWindowingMaxScale; }

namespace {

struct TextScales {
    float keyboardHeight, menu, dialog;
};

// The text scales grow as 1/a and 1/ds: a scale or desktop scale so small
// that they pass kWindowingMaxTextScale (or leave the float range, or the
// keyboard height the int range) is refused as well.
bool windowingTextScales(const WindowingState* state, const RenderDevice* device, float a, float b, float ds,
                         TextScales* out)
{
    const int screenH = device ? device->deviceHeight : state->screenH;
    // For a height of 720, b = 720 and a = ds = 1, the divisor is 23 and u about 31.3, giving a
    // keyboard height of 110.4, a menu scale of 0.638 and a dialog scale of 0.491.
    const float u = float(screenH) / windowingLineDivisor(b);
    *out = {u * 3.528f / ds, u * 0.13f / (15.0f * a) * 2.352f / ds, u * 0.12f / (15.0f * a) * 1.96f / ds};
    // The comparisons are false for NaN and infinity, so a zero ds is refused here too. 2147483520
    // is the largest float below 2^31, which keeps the later int conversion defined.
    return std::fabs(out->menu) <= kWindowingMaxTextScale && std::fabs(out->dialog) <= kWindowingMaxTextScale &&
           std::fabs(out->keyboardHeight) < 2147483520.0f;
}

}  // namespace

bool setupWindowing(WindowingState* state, RenderDevice* device, const char* fontName, float a, float b, float ds,
                    const PackageFileSet* files)
{
    TextScales scales;
    // Both checks come before the first write, so a refused call leaves the state as it was.
    if (!validWindowingScale(a) || !windowingTextScales(state, device, a, b, ds, &scales)) return false;
    state->bodyColour = {0.13f, 0.13f, 0.13f, 1.0f};
    state->titleColour = {1.0f, 0.13f, 0.13f, 1.0f};
    state->buttonColour = {0.0f, 1.0f, 0.0f, 1.0f};
    state->frameLines = 1;
    state->blackLines = 0;
    state->reliefSize = 0;
    state->device = device;
    if (device) {
        setTextureGroupName(device, state->textureGroup);
        state->screenW = device->deviceWidth;
        state->screenH = device->deviceHeight;
    }
    state->keyboardHeight = int(scales.keyboardHeight);
    state->menuTextScale = scales.menu;
    state->dialogTextScale = scales.dialog;
    // Without a device the scales were computed from the screenH already in the state, which is
    // kept.
    if (!device) return true;

    FontFileLocation where = windowingFontFile(fontName, files);
    for (const WindowingFontRow& row : kFontRows) buildWindowingFont(state, device, row, where, a);

    // The images are shared under one group, so only instance 0 uploads them.
    if (state->instance != 0) return true;
    setTextureGroupName(device, kWindowingImageGroup);
    setRenderState(device, kTextureOptionState, kMipmapsOff);
    for (int texture : kWindowingImageNumbers) {
        int w = 0, h = 0;
        uint8_t* pixels = decodeWindowingImage(texture, &w, &h);
        if (pixels) setTextureImage(device, texture, w, h, pixels, w, h, 1);
        // Runs for a failed decode as well, since freeing null does nothing.
        std::free(pixels);
    }
    setRenderState(device, kTextureOptionState, kMipmapsOn);
    setTextureGroupName(device, nullptr);
    return true;
}

bool startWindowing(WindowingState* state, RenderDevice* device, int nt, float scale, const char* fontName,
                    int engineScreenHeight, float screenScale, float desktopScale, const PackageFileSet* files)
{
    // A screenScale of 0 would divide by zero, so the plain height is used; 1080 at scale 1.5
    // gives 720.
    float b = screenScale != 0.0f ? float(engineScreenHeight) / screenScale : float(engineScreenHeight);
    TextScales scales;
    // Repeats the checks of setupWindowing because the textures and instance are written before
    // that call; otherwise a refusal there would leave them changed.
    if (!validWindowingScale(scale) || !windowingTextScales(state, device, scale, b, desktopScale, &scales))
        return false;
    state->windowTexture = state->buttonTexture = nt < 0 ? kWindowingFallbackTexture : nt;
    // Has to precede setupWindowing, which uses the group name and instance for its textures.
    setWindowingInstance(state, 0);
    return setupWindowing(state, device, fontName, scale, b, desktopScale, files);
}

void freeWindowingTextures(WindowingState* state)
{
    RenderDevice* device = state->device;
    if (!device) return;
    setTextureGroupName(device, state->textureGroup);
    freeTextures(device);
    // The shared images go with instance 0, the one that uploaded them.
    if (std::strcmp(state->textureGroup, "GI0") == 0) {
        setTextureGroupName(device, kWindowingImageGroup);
        freeTextures(device);
    }
    setTextureGroupName(device, nullptr);
}

int menuHeight(const WindowingState* state, const Menu* menu)
{
    float h = 0;
    // The sum is cut to an int after every row, not once at the end: rows of 16.6 pixels add up to
    // 16, 32, 48, where a single cut would give 49. Disabled entries count as full rows.
    for (int k = 0; k < menu->count; k++)
        h = float(int(h + (float(state->dialogFont.glyphHeight) * state->menuTextScale + 4.0f)));
    return int(h);
}

// Works in two passes: enabled entries set the width, then disabled ones are padded to it and
// measured, which may widen it a little more. The result is at least an eighth of the screen.
// Overwrites state->menuText through padMenuText.
int menuWidth(WindowingState* state, const Menu* menu)
{
    int width = 0;
    for (int k = 0; k < menu->count; k++) {
        const MenuEntry& entry = menu->entries[k];
        if (!entry.enabled) continue;
        int b = int(measureFontString(&state->dialogFont, entry.text ? entry.text : "") * state->menuTextScale + 20.0f);
        if (b > width) width = b;
    }
    for (int k = 0; k < menu->count; k++) {
        const MenuEntry& entry = menu->entries[k];
        if (entry.enabled) continue;
        const char* padded = padMenuText(state, entry.text ? entry.text : "", width);
        int b = int(measureFontString(&state->dialogFont, padded) * state->menuTextScale + 20.0f);
        if (b > width) width = b;
    }
    return width < state->screenW / 8 ? state->screenW / 8 : width;
}

// Appends underscores while one more would still leave over 16 pixels of the width. With width
// 120, underscores of 5 and text of 40, it stops at 100. The result lives in the state's single
// buffer, so the next call replaces it.
const char* padMenuText(WindowingState* state, const char* text, int width)
{
    char* buffer = state->menuText;
    copyItemText(buffer, sizeof state->menuText, text);
    // An unbuilt font measures nothing: the padding would never reach the width.
    float underscore = measureFontString(&state->dialogFont, "_") * state->menuTextScale;
    if (state->dialogFont.glyphHeight <= 0 || underscore <= 0.0f) return buffer;
    size_t length = std::strlen(buffer);
    // Keeps one byte free for the terminator, so a very large width stops at the end of the
    // buffer.
    while (length + 1 < sizeof state->menuText &&
           float(width) > underscore + state->menuTextScale * measureFontString(&state->dialogFont, buffer) + 16.0f) {
        buffer[length++] = '_';
        buffer[length] = 0;
    }
    return buffer;
}

void closeMenuTree(Menu* menu)
{
    if (!menu) return;
    menu->shown = 0;
    // An entry pointing back to its own menu is skipped, as it would recurse without end. Longer
    // loops are not detected, so the menus must otherwise form a tree.
    for (int k = 0; k < menu->count; k++)
        if (menu->entries[k].subMenu && menu->entries[k].subMenu != menu) closeMenuTree(menu->entries[k].subMenu);
}

void hideMenuTree(WindowingState*, Menu* menu) { closeMenuTree(menu); }

void refreshWindowing()
{
    // Empty table slots are fine, since closeMenuTree ignores null.
    for (int n = 0; n < kDialogTableSize; n++) closeMenuTree(menuBarTable[n]);
}

void openContextMenu(WindowingState* state, Menu* menu, int mouseXPosition, int mouseYPosition)
{
    menu->droppedLeft = 0;
    int width = menuWidth(state, menu);
    int x = mouseXPosition;
    // A menu that would cross the right edge is moved back to end there, and droppedLeft records
    // it.
    if (state->screenW < width + mouseXPosition) {
        menu->droppedLeft = 1;
        x = state->screenW - width;
    }
    state->contextMenuX = x;
    int height = menuHeight(state, menu);
    int y = mouseYPosition;
    if (state->screenH < height + mouseYPosition) {
        y = state->screenH - height;
        // The top may lie at most a quarter screen above the mouse, which takes precedence over
        // fitting the bottom edge. On a screen 800 high, a menu of 300 opened at 780 first gets y
        // = 500, then 580.
        if (state->screenH / 4 < mouseYPosition - y) y = mouseYPosition - state->screenH / 4;
        int band = int(float(state->dialogFont.glyphHeight) * state->menuTextScale + 16.0f);
        // Applied last, so the top stays at least one text row plus 16 pixels down.
        if (y < band) y = band;
    }
    state->contextMenuY = y;
    menu->shown = 1;
    // Closes the levels below one by one, because closeMenuTree(menu) would also clear the shown
    // flag just set.
    for (int k = 0; k < menu->count; k++) {
        Menu* sub = menu->entries[k].subMenu;
        if (!sub) continue;
        sub->shown = 0;
        for (int j = 0; j < sub->count; j++) closeMenuTree(sub->entries[j].subMenu);
    }
}

bool refreshContextual(WindowingState* state, int n)
{
    Menu* menu = menuAt(n);
    if (!menu) return false;
    openContextMenu(state, menu, mouseX, mouseY);
    currentContextMenu = n;
    // Clears the press so that code reading the buttons afterwards does not handle the same click
    // again.
    mouseButtons[0] = mouseButtons[1] = 0;
    return true;
}
