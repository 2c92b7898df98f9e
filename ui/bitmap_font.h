// Bitmap fonts: a glyph strip split at its transparent columns into glyph
// rectangles, packed into 2,048 x 2,048 atlas pages on the render device, and
// drawn as one screen quad per character through the device's 2D quad batch.
#pragma once

#include <cstdint>
#include <vector>

struct RenderDevice;

constexpr int kFontPageSide = 2048;
constexpr int kFontMaxGlyphs = 256;  // character lists are cut here
constexpr int kFontListBytes = 512;
constexpr int kFontMaxPages = 64;               // packing stops here
constexpr int kFontSkippedImagePosition = 128;  // image builds with too few runs leave it empty
constexpr int kFontSkippedAtlasPosition = 160;  // rasterized strips leave it empty

struct GlyphRect {
    int32_t sourceX;  // first column in the strip
    int32_t width;
    int32_t atlasX, atlasY;  // top-left pixel in its page
    int32_t texture;         // texture slot of its page
};

struct BitmapFont {
    RenderDevice* device = nullptr;
    uint8_t* sourcePixels = nullptr;  // the strip during a build (owned, freed at its end)
    int32_t imageWidth = 0;
    int32_t glyphHeight = 0;
    int32_t textureBase = 0;  // page p lies in slot textureBase + p
    int32_t lastPage = 0;
    float letterSpacing = 1.0f;  // extra advance after a non-space character, unscaled pixels
    float spaceWidth = 4.0f;
    char characterList[kFontListBytes] = {};
    GlyphRect glyphs[kFontMaxGlyphs] = {};
    float alpha = 1.0f;
    int32_t charToGlyph[256] = {};
    // Rows of each page's texture: the smallest power of two that holds the
    // page's glyph lines and the empty row after them (kFontPageSide at
    // most); 0 for a page that holds no glyph, which is never uploaded.
    int32_t pageHeight[kFontMaxPages] = {};
};

// The in-memory result of a build's first step (no GL): glyph rectangles,
// character map and the atlas pages, each kFontPageSide squared RGBA.
struct FontPages {
    std::vector<uint8_t*> pages;  // zeroed blocks (platform/zeroed_blocks.h), owned until uploaded or freed
};

// Builds `font` from an RGBA strip (width x height, row-major) and a
// NUL-terminated list (null: the 223 characters 33 to 255). Takes the pixels
// (malloc'd) and frees them. The image build assigns runs with the rules for
// drawn strips, the atlas build those for rasterized strips.
void buildFontFromImage(BitmapFont* font, uint8_t* pixels, int width, int height, const char* list, int textureBase);
void buildFontFromAtlas(BitmapFont* font, uint8_t* pixels, int width, int height, const char* list, int textureBase);

// The first step of either build: list, runs, packing and character map into
// `pages`, nothing uploaded; the pixels are taken as above.
void prepareFontFromImage(BitmapFont* font, uint8_t* pixels, int width, int height, const char* list, int textureBase,
                          FontPages* pages);
void prepareFontFromAtlas(BitmapFont* font, uint8_t* pixels, int width, int height, const char* list, int textureBase,
                          FontPages* pages);
// The second step: uploads the rows of page p that the font uses (p's
// pageHeight, all kFontPageSide columns) into slot textureBase + p with
// mipmaps off around the uploads, skipping pages that hold no glyph, then
// frees the pages.
void uploadFontPages(BitmapFont* font, FontPages* pages);
void freeFontPages(FontPages* pages);

// Runs of inked columns in a strip (a column is inked when any alpha is not 0).
int countFontRuns(const uint8_t* pixels, int width, int height);

void setFontDevice(BitmapFont* font, RenderDevice* device);
void setFontSpaceWidth(BitmapFont* font, float w);
void setFontLetterSpacing(BitmapFont* font, float s);
void setFontAlpha(BitmapFont* font, float a);
int fontGlyphIndex(const BitmapFont* font, int ch);

// One quad of a drawn string, as the device's 2D batch receives it.
struct FontQuad {
    int32_t texture;
    float left, top, width, height;
    float u1, v1, u2, v2;
    float r, g, b, a;
};

// The one layout step of drawing: the quad of character `c` with the pen at
// (pen, y); false for the space, which draws nothing.
bool fontCharQuad(const BitmapFont* font, float pen, float y, uint8_t c, float scale, float r, float g, float b,
                  FontQuad* quad);
// The pen advance of one byte of a string.
float fontCharAdvance(const BitmapFont* font, uint8_t c, float scale);
// The quads of a whole string with its first glyph's top-left at (x, y).
std::vector<FontQuad> layoutFontString(const BitmapFont* font, float x, float y, const char* text, float scale, float r,
                                       float g, float b);
// Left end of a string centred on x: x - width / 2, truncated toward zero.
float centredFontStart(const BitmapFont* font, float x, const char* text, float scale);

void drawFontString(BitmapFont* font, float x, float y, const char* text, float scale, float r, float g, float b);
void drawFontStringCentered(BitmapFont* font, float x, float y, const char* text, float scale, float r, float g,
                            float b);
// Draws one character's glyph (a space included: it has no rule here) and
// returns the quad's width.
float drawFontChar(BitmapFont* font, float x, float y, int ch, float scale, float r, float g, float b);
float measureFontString(const BitmapFont* font, const char* text);
float measureFontStringScaled(const BitmapFont* font, const char* text, float scale);
// Frees the textures of pages 0 to lastPage.
void freeFontTextures(BitmapFont* font);
