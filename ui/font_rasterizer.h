// The font rasterizer: a TrueType or OpenType face turned into a glyph strip
// of the characters 33 to 255 (RGBA, glyphs separated by transparent columns)
// that a bitmap font is built from. Glyphs are rendered at twice the size,
// made hard, outlined, coloured with vertical gradients, shadowed and halved.
#pragma once

#include <cstdint>
#include <vector>

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

// One short-lived record per font: zeroed, given its defaults by
// initFontRasterizer, configured, opened, rendered once and closed.
struct FontRasterizer {
    FT_Face face;
    FT_Library library;
    int32_t ascent;                   // pixels from the baseline to the top of the face's box
    int32_t boldAdvance;              // extra pen advance per character for bold text (26.6)
    int32_t atlasWidth, atlasHeight;  // size of the last rendered strip
    int32_t fillTop[3], fillBottom[3];
    int32_t outlineTop[3], outlineBottom[3];
    int32_t shadowDx, shadowDy;  // pixels of the double-size image
    uint8_t shadowOn;
    int32_t size;  // glyphs render at 2 x size pixels per em
    int32_t outlinePasses;
    int32_t shadowAlpha;  // its low byte is used
    int32_t bold;
};

// Setting kinds of setFontRasterizerParam; colours are packed as
// red + green x 256 + blue x 65,536.
enum FontRasterizerParam : int {
    kFontFill = 1,
    kFontSize = 2,
    kFontFillTop = 3,
    kFontFillBottom = 4,
    kFontOutlinePasses = 5,
    kFontShadowOffset = 6,  // dx in the low 16 bits, dy above them; switches the shadow on
    kFontOutline = 8,
    kFontOutlineTop = 9,
    kFontOutlineBottom = 10,
    kFontBold = 11,
    kFontShadowAlpha = 13,
};

// Zeroes the record, sets one outline pass and shadow alpha 128, and makes the
// FreeType library.
void initFontRasterizer(FontRasterizer* rasterizer);
// Sets one setting; unknown kinds change nothing. Size and bold must be set
// before the face is opened.
void setFontRasterizerParam(FontRasterizer* rasterizer, int kind, int value);
// Opens face 0 of a file or of bytes in memory (the bytes must outlive the
// rasterizer) at 2 x size; false on a FreeType error, with nothing else set.
bool openFontFaceFile(FontRasterizer* rasterizer, const char* path);
bool openFontFaceMemory(FontRasterizer* rasterizer, const uint8_t* data, int32_t length);
// Renders the strip: a new RGBA image of atlasWidth x atlasHeight pixels that
// the caller owns (malloc'd; the font builds free it). Without a face the strip
// is empty: 0 x 0 and a null image. The builds take one run of inked columns
// per glyph; a glyph drawn in separate parts (a '"' or a diaeresis in some
// faces) gets an alpha of 1 on its middle row in the empty columns between
// its parts, which stays invisible and keeps it one run.
uint8_t* renderFontAtlas(FontRasterizer* rasterizer);
// Closes the face and releases the FreeType library.
void closeFontRasterizer(FontRasterizer* rasterizer);

// The 8-bit coverage image of the line renderer, before the threshold: glyphs
// of the text laid out with the rasterizer's pen rules (exposed for tests).
struct FontCoverage {
    uint8_t* pixels = nullptr;  // a zeroed block (platform/zeroed_blocks.h) of width x height bytes
    int32_t width = 0, height = 0;
    std::vector<int32_t> glyphFirst, glyphEnd;  // bitmap columns of each drawn glyph
};
FontCoverage renderFontCoverage(FontRasterizer* rasterizer, const uint8_t* text, int length);
// One bold smear of a coverage row: every pixel but the first adds its left
// neighbour's value from before the smear, saturating at 255 (exposed for
// tests).
void boldSmearRow(uint8_t* row, int width);
// One outline pass over a row of a width x height image: `in` and `out` point
// at the row, whose neighbours above and below exist; pixels 1 to width - 2
// become 255 where the pixel is 255, else 128 where a four-neighbour is set,
// else 0 (exposed for tests).
void outlineFontRow(const uint8_t* in, int width, uint8_t* out);
// The 2 x 2 halving of two RGBA rows of 2 x outPixels pixels: each byte of
// each output pixel is the sum of its four source bytes shifted right by two
// (exposed for tests).
void halveFontRows(const uint8_t* upper, const uint8_t* lower, int outPixels, uint8_t* out);
