// kru-glyph-strip: writes the built-in glyph strip, a 10,240 x 14 RGBA PNG in
// which the glyph of each code c from 33 to 255 stands in the 40-pixel cell at
// column 40c, white with the glyph's coverage as alpha. Every glyph is one run
// of inked columns at most 13 wide: gaps inside a glyph get an invisible alpha
// of 1 on the baseline row, and codes the font has no ink for get a small box.
//
//   kru-glyph-strip [font.ttf] [out.png]
//   (defaults: DejaVuSans.ttf of Debian's fonts-dejavu-core, ui/data/builtin_glyph_strip.png)
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/png_image.h"

namespace {

constexpr int kCell = 40;
constexpr int kWidth = 256 * kCell;
constexpr int kHeight = 14;
constexpr int kBaseline = 11;  // rows 0 to 10 above the baseline, 11 to 13 below
constexpr int kPixelSize = 11;
constexpr int kMaxRun = 13;

void box(std::vector<uint8_t>& pixels, int x0)
{
    // A 5 x 7 hollow box standing on the baseline.
    for (int y = kBaseline - 7; y < kBaseline; y++)
        for (int x = x0; x < x0 + 5; x++)
            if (y == kBaseline - 7 || y == kBaseline - 1 || x == x0 || x == x0 + 4) {
                uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
                p[0] = p[1] = p[2] = p[3] = 255;
            }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: kru-glyph-strip [FONT.ttf] [OUT.png]\n";
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            std::fputs(
                "Writes the built-in glyph strip (10,240 x 14 RGBA: the glyph of code c from 33 to 255 in the\n"
                "40-pixel cell at column 40c) from FONT.ttf (default: DejaVu Sans of fonts-dejavu-core) into\n"
                "OUT.png (default: ui/data/builtin_glyph_strip.png, which the build embeds).\n",
                stdout);
            return 0;
        }
        // An argument that looks like an option is none: it is not taken for a font or an output.
        if (argv[i][0] == '-' && argv[i][1]) {
            std::fprintf(stderr, "kru-glyph-strip: unknown option %s\n%s", argv[i], usage);
            return 2;
        }
    }
    if (argc > 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    const char* fontPath = argc > 1 ? argv[1] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const char* outPath = argc > 2 ? argv[2] : "ui/data/builtin_glyph_strip.png";
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library)) {
        std::fprintf(stderr, "kru-glyph-strip: cannot open the font %s\n", fontPath);
        return 1;
    }
    if (FT_New_Face(library, fontPath, 0, &face)) {
        std::fprintf(stderr, "kru-glyph-strip: cannot open the font %s\n", fontPath);
        FT_Done_FreeType(library);
        return 1;
    }
    FT_Set_Pixel_Sizes(face, 0, kPixelSize);
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 0);
    for (int c = 33; c <= 255; c++) {
        const int cell = kCell * c + 1;
        FT_UInt index = FT_Get_Char_Index(face, FT_ULong(c));
        bool inked = false;
        if (index && !FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) &&
            !FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL)) {
            const FT_Bitmap& b = face->glyph->bitmap;
            const int top = kBaseline - face->glyph->bitmap_top;
            int first = kMaxRun, last = -1;
            for (unsigned y = 0; y < b.rows; y++) {
                int ty = top + int(y);
                if (ty < 0 || ty >= kHeight) continue;
                for (unsigned x = 0; x < b.width && int(x) < kMaxRun; x++) {
                    uint8_t a = b.buffer[long(y) * b.pitch + x];
                    if (!a) continue;
                    uint8_t* p = &pixels[(size_t(ty) * kWidth + cell + x) * 4];
                    p[0] = p[1] = p[2] = 255;
                    p[3] = a;
                    first = std::min(first, int(x));
                    last = std::max(last, int(x));
                }
            }
            inked = last >= 0;
            for (int x = first; x < last; x++) {
                bool any = false;
                for (int y = 0; y < kHeight; y++) any |= pixels[(size_t(y) * kWidth + cell + x) * 4 + 3] != 0;
                if (!any) pixels[(size_t(kBaseline) * kWidth + cell + x) * 4 + 3] = 1;
            }
        }
        if (!inked) box(pixels, cell);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    ImageBuffer image;
    image.pixels = pixels.data();
    image.width = kWidth;
    image.height = kHeight;
    image.hasAlpha = 1;
    if (savePNGFile(outPath, &image, 4) != 0) {
        std::fprintf(stderr, "kru-glyph-strip: cannot write %s\n", outPath);
        return 1;
    }
    std::printf("%s: %d x %d from %s\n", outPath, kWidth, kHeight, fontPath);
    return 0;
}
