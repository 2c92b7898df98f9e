// Bitmap font builds (runs, packing, upload), drawing and measuring.
#include "ui/bitmap_font.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/zeroed_blocks.h"
#include "render/device/held_textures.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"

namespace {

constexpr int kMipmapsOff = 16;
constexpr int kMipmapsOn = 15;

// The default list: the 223 characters 33 to 255 in ascending order.
void defaultFontList(char* list)
{
    int n = 0;
    for (int c = 33; c <= 255; c++) list[n++] = char(c);
    list[n] = 0;
}

// The inked columns of a strip.
std::vector<uint8_t> inkedColumns(const uint8_t* pixels, int width, int height)
{
    std::vector<uint8_t> inked(size_t(std::max(width, 0)), 0);
    if (!pixels) return inked;
    for (int y = 0; y < height; y++) {
        const uint8_t* row = pixels + size_t(y) * width * 4;
        for (int x = 0; x < width; x++) inked[x] |= row[4 * x + 3] != 0;
    }
    return inked;
}

// Walks the runs of a strip from left to right.
struct RunScanner {
    const std::vector<uint8_t>& inked;
    int width;
    int current = 0;

    // The next run as (start, length); (width, 0) when none is left.
    GlyphRect next()
    {
        int x = current;
        while (x < width && !inked[x]) x++;
        if (x >= width) {
            current = width;
            return GlyphRect{width, 0, 0, 0, 0};
        }
        int end = x;
        while (end < width && inked[end]) end++;
        current = end;
        return GlyphRect{x, end - x, 0, 0, 0};
    }
};

// The start of a font build: the texture base, the character list (the
// default one when none is given) and the source strip the glyphs are cut
// from, with the glyph table cleared. Returns the list's length.
int beginFontBuild(BitmapFont* font, uint8_t* pixels, int width, int height, const char* list, int textureBase)
{
    font->textureBase = textureBase;
    if (list) {
        size_t n = strnlen(list, kFontMaxGlyphs);  // lists are cut at 256 characters
        std::memcpy(font->characterList, list, n);
        font->characterList[n] = 0;
    } else {
        defaultFontList(font->characterList);
    }
    font->imageWidth = pixels ? std::max(width, 0) : 0;
    font->glyphHeight = pixels ? std::max(height, 0) : 0;
    std::free(font->sourcePixels);
    font->sourcePixels = pixels;
    std::memset(font->glyphs, 0, sizeof font->glyphs);
    return int(std::strlen(font->characterList));
}

constexpr size_t kPageBytes = size_t(kFontPageSide) * kFontPageSide * 4;

// A new cleared page: a zeroed block, so that only the rows the packing
// writes are ever touched.
uint8_t* newPage(FontPages* pages)
{
    uint8_t* page = takeZeroedBlock(kPageBytes);
    if (!page) return nullptr;
    pages->pages.push_back(page);
    return page;
}

// Packs the glyph rectangles into pages, line by line, and builds the map.
void packFontGlyphs(BitmapFont* font, int count, FontPages* pages)
{
    freeFontPages(pages);
    int p = 0, y = 0;
    uint8_t* page = newPage(pages);
    const int gh = font->glyphHeight;
    const int copyRows = std::min(gh, kFontPageSide);
    int f = 0;
    while (page && f < count) {
        // A line holds f and the positions after it whose right edge stays
        // within the page; the first position always joins, so a run wider
        // than the page still gets a line of its own, cut at the page edge.
        const int x0 = font->glyphs[f].sourceX;
        int end = f + 1;
        while (end < count && font->glyphs[end].sourceX + font->glyphs[end].width - x0 < kFontPageSide) end++;
        int right = x0;
        for (int i = f; i < end; i++) {
            GlyphRect& g = font->glyphs[i];
            g.atlasX = g.sourceX - x0;
            g.atlasY = y;
            g.texture = font->textureBase + p;
            right = std::max(right, g.sourceX + g.width);  // widest right edge of the line
        }
        const int span = std::min({right, font->imageWidth, x0 + kFontPageSide}) - x0;
        if (font->sourcePixels && span > 0 && x0 >= 0) {
            const int rows = std::min(copyRows, kFontPageSide - y);
            for (int row = 0; row < rows; row++) {
                const uint8_t* src = font->sourcePixels + (size_t(row) * font->imageWidth + x0) * 4;
                uint8_t* dst = page + (size_t(y + row) * kFontPageSide) * 4;
                for (int x = 0; x < span; x++) {
                    dst[4 * x] = src[4 * x];
                    dst[4 * x + 1] = src[4 * x + 1];
                    dst[4 * x + 2] = src[4 * x + 2];
                    dst[4 * x + 3] = uint8_t(std::min(255, 2 * src[4 * x + 3]));
                }
            }
        }
        f = end;
        y += gh + 1;
        if (y + gh > kFontPageSide - 1) {
            if (p + 1 >= kFontMaxPages) {
                // A font stops at 64 pages: what did not fit draws nothing.
                for (int i = f; i < count; i++) font->glyphs[i].width = 0;
                break;
            }
            p++;
            y = 0;
            page = newPage(pages);
        }
    }
    font->lastPage = int(pages->pages.size()) - 1;
    // A page's texture keeps the rows its lines use and at least one empty
    // row below them, which filtering at a glyph's edge reads as before.
    std::memset(font->pageHeight, 0, sizeof font->pageHeight);
    for (int i = 0; i < count; i++) {
        const GlyphRect& g = font->glyphs[i];
        const int page = g.texture - font->textureBase;
        if (page < 0 || page >= kFontMaxPages) continue;
        const int used = std::min(g.atlasY + gh + 1, kFontPageSide);
        int rows = 1;
        while (rows < used) rows *= 2;
        font->pageHeight[page] = std::max(font->pageHeight[page], rows);
    }
    std::free(font->sourcePixels);
    font->sourcePixels = nullptr;

    std::memset(font->charToGlyph, 0, sizeof font->charToGlyph);
    for (int m = 0; m < count; m++) font->charToGlyph[uint8_t(font->characterList[m])] = m;
}

}  // namespace

int countFontRuns(const uint8_t* pixels, int width, int height)
{
    std::vector<uint8_t> inked = inkedColumns(pixels, width, height);
    int runs = 0;
    for (int x = 0; x < width; x++) runs += inked[x] && (x == 0 || !inked[x - 1]);
    return runs;
}

void prepareFontFromImage(BitmapFont* font, uint8_t* pixels, int width, int height, const char* list, int textureBase,
                          FontPages* pages)
{
    const int n = beginFontBuild(font, pixels, width, height, list, textureBase);
    std::vector<uint8_t> inked = inkedColumns(font->sourcePixels, font->imageWidth, font->glyphHeight);
    const int runs = countFontRuns(font->sourcePixels, font->imageWidth, font->glyphHeight);
    RunScanner scan{inked, font->imageWidth};
    if (runs < n) {
        for (int m = 0; m < n; m++) font->glyphs[m] = m == kFontSkippedImagePosition ? GlyphRect{} : scan.next();
    } else {
        // Extra runs belong to glyphs drawn in two parts: the '"' and, with
        // two extra runs, position 168 take two runs and the gap between.
        const int extra = runs - n;
        for (int m = 0; m < n; m++) {
            GlyphRect g = scan.next();
            if ((font->characterList[m] == '"' && extra > 0) || (m == 168 && extra == 2)) {
                GlyphRect second = scan.next();
                if (second.width > 0) g.width = second.sourceX + second.width - g.sourceX;
            }
            font->glyphs[m] = g;
        }
    }
    packFontGlyphs(font, n, pages);
}

void prepareFontFromAtlas(BitmapFont* font, uint8_t* pixels, int width, int height, const char* list, int textureBase,
                          FontPages* pages)
{
    const int n = beginFontBuild(font, pixels, width, height, list, textureBase);
    std::vector<uint8_t> inked = inkedColumns(font->sourcePixels, font->imageWidth, font->glyphHeight);
    RunScanner scan{inked, font->imageWidth};
    for (int m = 0; m < n; m++) font->glyphs[m] = m == kFontSkippedAtlasPosition ? GlyphRect{} : scan.next();
    packFontGlyphs(font, n, pages);
}

void freeFontPages(FontPages* pages)
{
    for (uint8_t* page : pages->pages) releaseZeroedBlock(page, kPageBytes);
    pages->pages.clear();
}

void uploadFontPages(BitmapFont* font, FontPages* pages)
{
    if (font->device) {
        setRenderState(font->device, kTextureOptionState, kMipmapsOff);
        for (size_t p = 0; p < pages->pages.size() && p < size_t(kFontMaxPages); p++) {
            const int rows = font->pageHeight[p];
            if (rows <= 0) {
                freeDeviceTexture(font->device, font->textureBase + int(p));  // no glyph draws from it
                continue;
            }
            // The page's texture is made at its first bind, draw or read; the
            // record holds its sizes and flags from now, and the page's block
            // is handed back once the texture is made or the slot dropped.
            uint8_t* block = pages->pages[p];
            pages->pages[p] = nullptr;
            std::shared_ptr<const uint8_t> pixels(
                block, [](const uint8_t* b) { releaseZeroedBlock(const_cast<uint8_t*>(b), kPageBytes); });
            setTextureImageAtFirstUse(font->device, font->textureBase + int(p), kFontPageSide, rows, std::move(pixels),
                                      int64_t(kPageBytes), kFontPageSide, rows, kTextureAlpha, nullptr);
        }
        setRenderState(font->device, kTextureOptionState, kMipmapsOn);
    }
    freeFontPages(pages);
}

void buildFontFromImage(BitmapFont* font, uint8_t* pixels, int width, int height, const char* list, int textureBase)
{
    FontPages pages;
    prepareFontFromImage(font, pixels, width, height, list, textureBase, &pages);
    uploadFontPages(font, &pages);
}

void buildFontFromAtlas(BitmapFont* font, uint8_t* pixels, int width, int height, const char* list, int textureBase)
{
    FontPages pages;
    prepareFontFromAtlas(font, pixels, width, height, list, textureBase, &pages);
    uploadFontPages(font, &pages);
}

void setFontDevice(BitmapFont* font, RenderDevice* device) { font->device = device; }
void setFontSpaceWidth(BitmapFont* font, float w) { font->spaceWidth = w; }
void setFontLetterSpacing(BitmapFont* font, float s) { font->letterSpacing = s; }
void setFontAlpha(BitmapFont* font, float a) { font->alpha = a; }
int fontGlyphIndex(const BitmapFont* font, int ch) { return font->charToGlyph[ch & 255]; }

static const GlyphRect& glyphOf(const BitmapFont* font, uint8_t c)
{
    int index = font->charToGlyph[c];
    return font->glyphs[index >= 0 && index < kFontMaxGlyphs ? index : 0];
}

// The quad of one glyph with the pen at (pen, y); on a screen of odd width or
// height the quad sits half a pixel further, the pen itself does not move.
static FontQuad glyphQuad(const BitmapFont* font, const GlyphRect& glyph, float pen, float y, float scale, float r,
                          float g, float b)
{
    const bool oddWidth = font->device && (font->device->deviceWidth & 1);
    const bool oddHeight = font->device && (font->device->deviceHeight & 1);
    const float side = float(kFontPageSide);
    const int page = glyph.texture - font->textureBase;
    const int rows = page >= 0 && page < kFontMaxPages ? font->pageHeight[page] : 0;
    const float height = rows > 0 ? float(rows) : side;
    return FontQuad{glyph.texture,
                    oddWidth ? pen + 0.5f : pen,
                    oddHeight ? y + 0.5f : y,
                    float(glyph.width) * scale,
                    float(font->glyphHeight) * scale,
                    float(glyph.atlasX) / side,
                    float(glyph.atlasY) / height,
                    float(glyph.atlasX + glyph.width) / side,
                    float(glyph.atlasY + font->glyphHeight) / height,
                    r,
                    g,
                    b,
                    font->alpha};
}

bool fontCharQuad(const BitmapFont* font, float pen, float y, uint8_t c, float scale, float r, float g, float b,
                  FontQuad* quad)
{
    if (c == ' ') return false;
    *quad = glyphQuad(font, glyphOf(font, c), pen, y, scale, r, g, b);
    return true;
}

float fontCharAdvance(const BitmapFont* font, uint8_t c, float scale)
{
    if (c == ' ') return scale * font->spaceWidth;
    return float(glyphOf(font, c).width) * scale + scale * font->letterSpacing;
}

std::vector<FontQuad> layoutFontString(const BitmapFont* font, float x, float y, const char* text, float scale, float r,
                                       float g, float b)
{
    std::vector<FontQuad> quads;
    if (!text) return quads;
    float pen = x;
    for (const char* p = text; *p; p++) {
        FontQuad q;
        if (fontCharQuad(font, pen, y, uint8_t(*p), scale, r, g, b, &q)) quads.push_back(q);
        pen += fontCharAdvance(font, uint8_t(*p), scale);
    }
    return quads;
}

static void emitQuad(RenderDevice* device, const FontQuad& q)
{
    setTextureStage0(device, q.texture);
    addScreenQuad(device, q.left, q.top, q.width, q.height, q.u1, q.v1, q.u2, q.v2, q.r, q.g, q.b, q.a);
}

void drawFontString(BitmapFont* font, float x, float y, const char* text, float scale, float r, float g, float b)
{
    if (!text || !font->device) return;
    float pen = x;
    for (const char* p = text; *p; p++) {
        FontQuad q;
        if (fontCharQuad(font, pen, y, uint8_t(*p), scale, r, g, b, &q)) emitQuad(font->device, q);
        pen += fontCharAdvance(font, uint8_t(*p), scale);
    }
}

float centredFontStart(const BitmapFont* font, float x, const char* text, float scale)
{
    return std::trunc(x - measureFontStringScaled(font, text, scale) / 2.0f);
}

void drawFontStringCentered(BitmapFont* font, float x, float y, const char* text, float scale, float r, float g,
                            float b)
{
    drawFontString(font, centredFontStart(font, x, text, scale), y, text, scale, r, g, b);
}

float drawFontChar(BitmapFont* font, float x, float y, int ch, float scale, float r, float g, float b)
{
    // No rule for the space here: its glyph is drawn like any other.
    FontQuad q = glyphQuad(font, glyphOf(font, uint8_t(ch)), x, y, scale, r, g, b);
    if (font->device) emitQuad(font->device, q);
    return q.width;
}

float measureFontStringScaled(const BitmapFont* font, const char* text, float scale)
{
    float width = 0.0f;
    if (!text) return width;
    for (const char* p = text; *p; p++) width += fontCharAdvance(font, uint8_t(*p), scale);
    return width;
}

float measureFontString(const BitmapFont* font, const char* text) { return measureFontStringScaled(font, text, 1.0f); }

void freeFontTextures(BitmapFont* font)
{
    if (!font->device) return;
    for (int p = 0; p <= font->lastPage; p++) freeDeviceTexture(font->device, font->textureBase + p);
}
