// A dialog font for tests without a render device: DejaVu Sans rasterized at
// 15 pixels and built into the font's glyph table, no page uploaded.
#pragma once

#include <gtest/gtest.h>

#include "ui/bitmap_font.h"
#include "ui/engine_fonts.h"
#include "ui/font_rasterizer.h"

inline void prepareTestFont(BitmapFont* font)
{
    FontFileLocation where = findFontFile(kEngineTextFontFallback, nullptr);
    ASSERT_FALSE(where.path.empty()) << "DejaVu Sans is needed (fonts-dejavu-core)";
    FontRasterizer rasterizer;
    initFontRasterizer(&rasterizer);
    setFontRasterizerParam(&rasterizer, kFontSize, 15);
    ASSERT_TRUE(openFontFaceFile(&rasterizer, where.path.c_str()));
    uint8_t* strip = renderFontAtlas(&rasterizer);
    FontPages pages;
    prepareFontFromAtlas(font, strip, rasterizer.atlasWidth, rasterizer.atlasHeight, nullptr, 970, &pages);
    freeFontPages(&pages);
    closeFontRasterizer(&rasterizer);
    setFontLetterSpacing(font, 0.0f);
}
