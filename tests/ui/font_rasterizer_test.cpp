// The font rasterizer on DejaVu Sans: the pen rules recomputed here from
// FreeType's own glyph metrics, the alpha levels of the halving, outline,
// shadow and the setting kinds.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/zeroed_blocks.h"
#include "ui/bitmap_font.h"
#include "ui/engine_fonts.h"
#include "ui/font_rasterizer.h"

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Strip {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    uint8_t alphaAt(int x, int y) const { return pixels[(size_t(y) * width + x) * 4 + 3]; }
};

// Rasterizes DejaVu Sans with the given settings applied after the defaults.
Strip rasterize(int size, int outline, int shadowValue = -1, int fill = 0xFFFFFF, int outlineColour = 0, int bold = 0)
{
    FontRasterizer r;
    initFontRasterizer(&r);
    setFontRasterizerParam(&r, kFontFill, fill);
    setFontRasterizerParam(&r, kFontOutline, outlineColour);
    setFontRasterizerParam(&r, kFontSize, size);
    setFontRasterizerParam(&r, kFontBold, bold);
    setFontRasterizerParam(&r, kFontOutlinePasses, outline);
    if (shadowValue >= 0) setFontRasterizerParam(&r, kFontShadowOffset, shadowValue);
    EXPECT_TRUE(openFontFaceFile(&r, kDejaVu));
    uint8_t* pixels = renderFontAtlas(&r);
    Strip s;
    s.width = r.atlasWidth;
    s.height = r.atlasHeight;
    s.pixels.assign(pixels, pixels + size_t(s.width) * s.height * 4);
    std::free(pixels);
    closeFontRasterizer(&r);
    return s;
}

// Runs of inked columns as (first, end) pairs.
std::vector<std::pair<int, int>> runsOf(const Strip& s)
{
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < s.width;) {
        auto inked = [&](int c) {
            for (int y = 0; y < s.height; y++)
                if (s.alphaAt(c, y)) return true;
            return false;
        };
        if (!inked(x)) {
            x++;
            continue;
        }
        int start = x;
        while (x < s.width && inked(x)) x++;
        runs.push_back({start, x});
    }
    return runs;
}

int floorDiv(long v, int d) { return int(v >= 0 ? v / d : -((-v + d - 1) / d)); }
int ceilDiv(long v, int d) { return int(v >= 0 ? (v + d - 1) / d : -((-v) / d)); }

// The layout of the 669-character text (each code 33 to 255 and two spaces),
// worked out here from FreeType's metrics at 2 x size: the double-size column
// of each glyph's first bitmap column, its bitmap width, and the strip size.
struct ExpectedLayout {
    std::vector<int> column, width;
    int stripWidth = 0, stripHeight = 0;
};

ExpectedLayout expectedLayout(int size)
{
    FT_Library lib;
    FT_Face face;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, kDejaVu, 0, &face), 0);
    FT_Set_Char_Size(face, size * 128, 0, 0, 0);
    const int ascent = ceilDiv(FT_MulFix(face->bbox.yMax, face->size->metrics.y_scale), 64);
    std::vector<uint8_t> text;
    for (int c = 33; c <= 255; c++) text.insert(text.end(), {uint8_t(c), ' ', ' '});
    struct M {
        long w, h, bx, by, a;
    };
    auto metrics = [&](uint8_t c) {
        FT_Load_Glyph(face, FT_Get_Char_Index(face, c), 0);
        const FT_Glyph_Metrics& g = face->glyph->metrics;
        return M{g.width, g.height, g.horiBearingX, g.horiBearingY, g.horiAdvance};
    };
    auto step = [](uint8_t c, const M& m) {
        long t = m.w == 0 ? m.a + 384 : m.a + 128 + 128L * ceilDiv(m.w, 64);
        return t / 3 + (c == ' ' ? 640 : 0) + 320;
    };
    int left = 2024, right = -2024, bottom = 2024;
    long pen = 1280;
    for (uint8_t c : text) {
        M m = metrics(c);
        int edge = floorDiv(m.bx, 64) + int(pen / 64);
        left = std::min(left, edge);
        right = std::max(right, edge + ceilDiv(m.w, 64));
        bottom = std::min(bottom, floorDiv(m.by, 64) - ceilDiv(m.h, 64));
        pen += step(c, m);
    }
    right = std::max(right, int(pen / 64));
    ExpectedLayout out;
    out.stripWidth = (right - left + 2 + 1) / 2 * 2 / 2;
    out.stripHeight = (ascent - bottom + 1 + 1) / 2 * 2 / 2;
    pen = long(20 - left) * 64;
    for (uint8_t c : text) {
        M m = metrics(c);
        if (c != ' ') {
            out.column.push_back(1 + floorDiv(m.bx, 64) + int(pen / 64));
            out.width.push_back(ceilDiv(m.w, 64));
        }
        pen += step(c, m);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return out;
}

}  // namespace

TEST(FontRasterizer, OpensAtTwiceTheSizeWithAscentAndBoldAdvance)
{
    FontRasterizer r;
    initFontRasterizer(&r);
    setFontRasterizerParam(&r, kFontSize, 48);
    setFontRasterizerParam(&r, kFontBold, 12);
    ASSERT_TRUE(openFontFaceFile(&r, kDejaVu));
    EXPECT_EQ(r.face->size->metrics.y_ppem, 96);
    EXPECT_EQ(r.ascent, ceilDiv(FT_MulFix(r.face->bbox.yMax, r.face->size->metrics.y_scale), 64));
    EXPECT_EQ(r.boldAdvance, int(96 * 6.4f * 12 / 10.0f));
    closeFontRasterizer(&r);
    EXPECT_EQ(r.face, nullptr);
    EXPECT_EQ(r.library, nullptr);
}

TEST(FontRasterizer, RunsStandWhereTheMetricsPutTheGlyphs)
{
    Strip s = rasterize(48, 0);
    ExpectedLayout want = expectedLayout(48);
    EXPECT_EQ(s.width, want.stripWidth);
    EXPECT_EQ(s.height, want.stripHeight);
    // Every run lies inside one glyph's span (the threshold may shave soft
    // edge columns, never add to them), and every glyph with ink is one run,
    // those drawn in two parts ('"', the diaeresis) included; the no-break
    // space has no ink.
    auto runs = runsOf(s);
    std::vector<int> runsPerGlyph(want.column.size(), 0);
    for (auto [first, end] : runs) {
        int owner = -1;
        for (size_t g = 0; g < want.column.size(); g++)
            if (first >= want.column[g] / 2 && end <= (want.column[g] + want.width[g] + 1) / 2) owner = int(g);
        ASSERT_GE(owner, 0) << "run at " << first;
        runsPerGlyph[owner]++;
    }
    for (size_t g = 0; g < runsPerGlyph.size(); g++)
        EXPECT_EQ(runsPerGlyph[g], g + 33 == 160 ? 0 : 1) << "code " << 33 + g;
    EXPECT_EQ(runs.size(), 222u);
}

TEST(FontRasterizer, HalvedEdgesCarryQuarterAlphas)
{
    Strip s = rasterize(48, 0);
    std::set<int> alphas;
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++) alphas.insert(s.alphaAt(x, y));
    // Alpha 1 only bridges the parts of a glyph drawn in two.
    EXPECT_EQ(alphas, (std::set<int>{0, 1, 63, 127, 191, 255}));
}

TEST(FontRasterizer, OutlineOfTheFillColourThickensTheGlyphs)
{
    const int colour = 200 + 100 * 256 + 40 * 65536;
    Strip plain = rasterize(24, 0, -1, colour, colour);
    Strip thick = rasterize(24, 1, -1, colour, colour);
    ASSERT_EQ(plain.width, thick.width);
    ASSERT_EQ(plain.height, thick.height);
    int grown = 0;
    for (int y = 0; y < plain.height; y++) {
        for (int x = 0; x < plain.width; x++) {
            const uint8_t* p = &thick.pixels[(size_t(y) * thick.width + x) * 4];
            if (plain.alphaAt(x, y)) {
                EXPECT_GE(p[3], plain.alphaAt(x, y));
            }
            grown += p[3] > plain.alphaAt(x, y);
            // Every opaque double-size pixel has the one colour: a pixel of
            // n opaque pixels is colour x n / 4.
            int n = (p[3] + 1) / 64;
            EXPECT_EQ(p[0], 200 * n >> 2);
            EXPECT_EQ(p[1], 100 * n >> 2);
            EXPECT_EQ(p[2], 40 * n >> 2);
        }
    }
    EXPECT_GT(grown, 0);
}

TEST(FontRasterizer, ShadowAtNoOffsetIsHiddenUnderTheGlyphs)
{
    Strip plain = rasterize(24, 1);
    Strip shadowed = rasterize(24, 1, 0);
    EXPECT_EQ(plain.pixels, shadowed.pixels);
    Strip offset = rasterize(24, 1, 4 + (6 << 16));
    EXPECT_EQ(offset.width, (plain.width * 2 + 4) / 2);
    EXPECT_EQ(offset.height, (plain.height * 2 + 6) / 2);
}

// A shadow offset with a negative half (what a negative scale once gave the
// windowing fonts) shades only from pixels inside the image: the shadow of
// double-size row y comes from row y + 3, so the last rows, whose sources
// would lie past the image, get none. Without outline passes every pixel of
// the white glyphs halves to some red; a pixel of shadow alone is black with alpha.
TEST(FontRasterizer, AShadowOffsetUpwardsReadsOnlyInsideTheImage)
{
    const int upwards = 2 - (3 << 16);  // dx 2, dy -3
    FontRasterizer r;
    initFontRasterizer(&r);
    setFontRasterizerParam(&r, kFontFill, 0xFFFFFF);
    setFontRasterizerParam(&r, kFontSize, 24);
    setFontRasterizerParam(&r, kFontOutlinePasses, 0);
    setFontRasterizerParam(&r, kFontShadowOffset, upwards);
    EXPECT_EQ(r.shadowDx, 2);
    EXPECT_EQ(r.shadowDy, -3);
    ASSERT_TRUE(openFontFaceFile(&r, kDejaVu));
    uint8_t* pixels = renderFontAtlas(&r);
    ASSERT_NE(pixels, nullptr);
    Strip up;
    up.width = r.atlasWidth;
    up.height = r.atlasHeight;
    up.pixels.assign(pixels, pixels + size_t(up.width) * up.height * 4);
    std::free(pixels);
    closeFontRasterizer(&r);
    Strip plain = rasterize(24, 0);
    ASSERT_GT(up.height, 1);
    EXPECT_LE(up.height, plain.height);
    int shadowAbove = 0;
    auto shadowOnly = [&](int x, int y) {
        const uint8_t* p = &up.pixels[(size_t(y) * up.width + x) * 4];
        return p[3] > 1 && p[0] == 0 && p[1] == 0 && p[2] == 0;
    };
    for (int x = 0; x < up.width; x++) {
        EXPECT_FALSE(shadowOnly(x, up.height - 1)) << x;
        for (int y = 0; y < up.height - 1; y++) shadowAbove += shadowOnly(x, y);
    }
    EXPECT_GT(shadowAbove, 100);  // the shadow is there, above and right of the glyphs' edges
}

TEST(FontRasterizer, SettingKinds)
{
    FontRasterizer r;
    initFontRasterizer(&r);
    EXPECT_EQ(r.outlinePasses, 1);
    EXPECT_EQ(r.shadowAlpha, 128);
    FontRasterizer before = r;
    for (int kind : {0, 7, 12, 14, -1}) setFontRasterizerParam(&r, kind, 0x123456);
    EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);

    setFontRasterizerParam(&r, kFontFill, 0x030201);
    setFontRasterizerParam(&r, kFontFillBottom, 0x060504);
    EXPECT_EQ(std::vector<int>(r.fillTop, r.fillTop + 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(std::vector<int>(r.fillBottom, r.fillBottom + 3), (std::vector<int>{4, 5, 6}));
    setFontRasterizerParam(&r, kFontOutlineTop, 0x090807);
    EXPECT_EQ(std::vector<int>(r.outlineTop, r.outlineTop + 3), (std::vector<int>{7, 8, 9}));
    setFontRasterizerParam(&r, kFontShadowOffset, 10 + (7 << 16));
    EXPECT_EQ(r.shadowDx, 10);
    EXPECT_EQ(r.shadowDy, 7);
    EXPECT_EQ(r.shadowOn, 1);
    closeFontRasterizer(&r);
}

TEST(FontRasterizer, BoldWidensThePenAndTheGlyphs)
{
    Strip plain = rasterize(16, 0);
    Strip bold = rasterize(16, 0, -1, 0xFFFFFF, 0, 4);
    EXPECT_GT(bold.width, plain.width);
    auto inkedColumns = [](const Strip& s) {
        int n = 0;
        for (auto [first, end] : runsOf(s)) n += end - first;
        return n;
    };
    // bold 4 at 32 pixels per em: boldAdvance 81, one smear of every row.
    EXPECT_GT(inkedColumns(bold), inkedColumns(plain));
}

// The smear of a row against the rule applied one pixel at a time from the
// right: widths around the sixteen-pixel steps, values that saturate and
// values that do not, the row's ends left as they are.
TEST(FontRasterizer, ABoldSmearAddsEachLeftNeighboursOldValueSaturating)
{
    const int widths[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 100, 16230};
    const int ceilings[] = {2, 40, 129, 256};  // values below these
    uint32_t seed = 12345;
    for (int width : widths)
        for (int ceiling : ceilings) {
            std::vector<uint8_t> row(size_t(width) + 2);
            for (uint8_t& v : row) {
                seed = seed * 1664525u + 1013904223u;
                v = uint8_t((seed >> 24) % unsigned(ceiling));
            }
            std::vector<uint8_t> expected = row;
            uint8_t* e = expected.data() + 1;
            for (int x = width - 1; x >= 1; x--) e[x] = uint8_t(std::min(255, e[x] + e[x - 1]));
            boldSmearRow(row.data() + 1, width);
            ASSERT_EQ(row, expected) << "width " << width << ", values below " << ceiling;
        }
}

// The strip as the whole double-size image gives it: the hard threshold, the
// outline passes, the shadow and the colours over a full RGBA image, its
// 2 x 2 halving and the gap marks, each a plain loop over every pixel.
std::vector<uint8_t> plainStrip(FontRasterizer* r, int* width, int* height)
{
    std::vector<uint8_t> text;
    for (int c = 33; c <= 255; c++) text.insert(text.end(), {uint8_t(c), ' ', ' '});
    FontCoverage cov = renderFontCoverage(r, text.data(), int(text.size()));
    const int w = cov.width, h = cov.height;
    std::vector<uint8_t> c(cov.pixels, cov.pixels + size_t(w) * h);
    releaseZeroedBlock(cov.pixels, size_t(w) * h);
    for (uint8_t& v : c) v = v >= 121 ? 255 : 0;
    for (int p = 0; p < r->outlinePasses; p++) {
        std::vector<uint8_t> next(c.size(), 0);
        for (int y = 1; y < h - 1; y++)
            for (int x = 1; x < w - 1; x++) {
                const size_t i = size_t(y) * w + x;
                if (c[i] == 255) next[i] = 255;
                else if (c[i + 1] || c[i - 1] || c[i + w] || c[i - w]) next[i] = 128;
            }
        c.swap(next);
    }
    std::vector<uint8_t> rgba(size_t(w) * h * 4, 0);
    if (r->shadowOn)
        for (int y = std::max(0, r->shadowDy); y < h; y++)
            for (int x = std::max(0, r->shadowDx); x < w; x++) {
                if (!c[size_t(y - r->shadowDy) * w + (x - r->shadowDx)]) continue;
                uint8_t* q = &rgba[(size_t(y) * w + x) * 4];
                q[0] = q[1] = q[2] = 0;
                q[3] = uint8_t(r->shadowAlpha & 255);
            }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t v = c[size_t(y) * w + x];
            if (v != 255 && v != 128) continue;
            const int32_t* top = v == 255 ? r->fillTop : r->outlineTop;
            const int32_t* bottom = v == 255 ? r->fillBottom : r->outlineBottom;
            uint8_t* q = &rgba[(size_t(y) * w + x) * 4];
            for (int k = 0; k < 3; k++) q[k] = uint8_t(top[k] + (bottom[k] - top[k]) * y / h);
            q[3] = 255;
        }
    const int hw = w / 2, hh = h / 2;
    std::vector<uint8_t> half(size_t(hw) * hh * 4);
    for (int y = 0; y < hh; y++)
        for (int x = 0; x < hw; x++)
            for (int k = 0; k < 4; k++) {
                auto at = [&](int sx, int sy) { return int(rgba[(size_t(sy) * w + sx) * 4 + k]); };
                const int sum =
                    at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
                half[(size_t(y) * hw + x) * 4 + k] = uint8_t(sum >> 2);
            }
    auto inked = [&](int x) {
        for (int y = 0; y < hh; y++)
            if (half[(size_t(y) * hw + x) * 4 + 3]) return true;
        return false;
    };
    for (size_t g = 0; g < cov.glyphFirst.size(); g++) {
        int first = std::max(0, cov.glyphFirst[g] / 2), end = std::min(hw, (cov.glyphEnd[g] + 1) / 2);
        while (first < end && !inked(first)) first++;
        while (end > first && !inked(end - 1)) end--;
        for (int x = first; x < end; x++)
            if (!inked(x)) half[(size_t(hh / 2) * hw + x) * 4 + 3] = 1;
    }
    *width = hw;
    *height = hh;
    return half;
}

// The strip made two rows at a time is byte for byte the whole image's, over
// the engine text font's settings and sizes, outlines, shadows, gradients and
// bold strokes of script fonts (odd and even image sides among them).
TEST(FontRasterizer, TheStripIsTheWholeImagesColouredAndHalvedPixels)
{
    const struct {
        int size, outline, shadow, alpha, bold, fillTop, fillBottom, outlineColour;
    } cases[] = {
        {48, 0, 10 + (10 << 16), 150, 12, 0xFFFFFF, 0, 0},  // the engine text font
        {12, 0, -1, 128, 0, 0xFFFFFF, 0xFFFFFF, 0},        {13, 1, 3 + (5 << 16), 200, 0, 0x3080F0, 0x102030, 0xFF00FF},
        {21, 2, 0, 255, 5, 0xFFFFFF, 0x00FF00, 0x808080},  {33, 3, 7 + (1 << 16), 90, 30, 0x0000FF, 0xFF0000, 0x00FFFF},
    };
    for (const auto& t : cases) {
        FontRasterizer fast, plain;
        for (FontRasterizer* r : {&fast, &plain}) {
            initFontRasterizer(r);
            setFontRasterizerParam(r, kFontFillTop, t.fillTop);
            setFontRasterizerParam(r, kFontFillBottom, t.fillBottom);
            setFontRasterizerParam(r, kFontOutlineTop, t.outlineColour);
            setFontRasterizerParam(r, kFontOutlineBottom, t.outlineColour ^ 0x7F7F7F);
            setFontRasterizerParam(r, kFontSize, t.size);
            setFontRasterizerParam(r, kFontBold, t.bold);
            setFontRasterizerParam(r, kFontOutlinePasses, t.outline);
            if (t.shadow >= 0) setFontRasterizerParam(r, kFontShadowOffset, t.shadow);
            setFontRasterizerParam(r, kFontShadowAlpha, t.alpha);
            ASSERT_TRUE(openFontFaceFile(r, kDejaVu));
        }
        uint8_t* pixels = renderFontAtlas(&fast);
        int width = 0, height = 0;
        const std::vector<uint8_t> expected = plainStrip(&plain, &width, &height);
        ASSERT_NE(pixels, nullptr) << "size " << t.size;
        ASSERT_EQ(fast.atlasWidth, width) << "size " << t.size;
        ASSERT_EQ(fast.atlasHeight, height) << "size " << t.size;
        EXPECT_GT(width, 1000);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels)) << "size " << t.size;
        std::free(pixels);
        closeFontRasterizer(&fast);
        closeFontRasterizer(&plain);
    }
}

// The row kernels against their plain loops at every width up to past two
// sixteen-byte steps and a long one, over random values of every kind.
TEST(FontRasterizer, OutlineRowsAndHalvingsAreThePlainLoopsAtEveryWidth)
{
    uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    std::vector<int> widths;
    for (int w = 1; w <= 40; w++) widths.push_back(w);
    widths.push_back(1001);
    for (int w : widths) {
        // Three rows of values 0, 128 and 255 (the outlined image's), with
        // sparse runs as a strip has.
        std::vector<uint8_t> image(size_t(w) * 3);
        for (uint8_t& v : image) {
            const unsigned k = next() % 8;
            v = k < 5 ? 0 : k < 7 ? 255 : 128;
        }
        const uint8_t* row = image.data() + w;
        std::vector<uint8_t> out(size_t(w), 7), expected(size_t(w), 7);
        for (int x = 1; x < w - 1; x++)
            expected[x] = row[x] == 255 ? 255 : (row[x + 1] || row[x - 1] || row[x + w] || row[x - w]) ? 128 : 0;
        outlineFontRow(row, w, out.data());
        ASSERT_EQ(out, expected) << "width " << w;

        std::vector<uint8_t> upper(size_t(w) * 8), lower(size_t(w) * 8);
        for (uint8_t& v : upper) v = uint8_t(next());
        for (uint8_t& v : lower) v = uint8_t(next() | 0xC0);  // sums past 8 bits
        std::vector<uint8_t> halved(size_t(w) * 4 + 4, 9), plainHalved(size_t(w) * 4 + 4, 9);
        for (int x = 0; x < w; x++)
            for (int k = 0; k < 4; k++)
                plainHalved[4 * x + k] =
                    uint8_t((upper[8 * x + k] + upper[8 * x + 4 + k] + lower[8 * x + k] + lower[8 * x + 4 + k]) >> 2);
        halveFontRows(upper.data(), lower.data(), w, halved.data());
        ASSERT_EQ(halved, plainHalved) << "width " << w;
    }
}

TEST(FontRasterizer, NoFaceGivesAnEmptyStripAndBadFilesFail)
{
    FontRasterizer r;
    initFontRasterizer(&r);
    EXPECT_FALSE(openFontFaceFile(&r, "/nonexistent/font.ttf"));
    const uint8_t junk[16] = {1, 2, 3};
    EXPECT_FALSE(openFontFaceMemory(&r, junk, sizeof junk));
    EXPECT_EQ(r.face, nullptr);
    EXPECT_EQ(renderFontAtlas(&r), nullptr);
    EXPECT_EQ(r.atlasWidth, 0);
    EXPECT_EQ(r.atlasHeight, 0);
    closeFontRasterizer(&r);
}

TEST(ScriptFonts, SizeIsLimitedForRenderingButNotForSpacing)
{
    // No device: the build packs its pages and uploads nothing.
    ASSERT_TRUE(createScriptFont(nullptr, 3, "DejaVuSans.ttf", 255, 255, 255, 0, 0, 0, 100, 0, 0, 0, nullptr, ""));
    const BitmapFont& font = scriptFonts[3];
    EXPECT_EQ(font.spaceWidth, 50.0f);
    EXPECT_EQ(font.letterSpacing, 10.0f);
    EXPECT_EQ(font.textureBase, 1648);
    // The same strip as a rendering at size 64 (128 pixels per em), one outline
    // pass of black and a hidden shadow of strength 0.
    FontRasterizer r;
    initFontRasterizer(&r);
    setFontRasterizerParam(&r, kFontFill, 0xFFFFFF);
    setFontRasterizerParam(&r, kFontSize, 64);
    setFontRasterizerParam(&r, kFontOutlinePasses, 0);
    setFontRasterizerParam(&r, kFontShadowOffset, 0);
    setFontRasterizerParam(&r, kFontShadowAlpha, 0);
    ASSERT_TRUE(openFontFaceFile(&r, kDejaVu));
    EXPECT_EQ(r.face->size->metrics.y_ppem, 128);
    std::free(renderFontAtlas(&r));
    EXPECT_EQ(font.glyphHeight, r.atlasHeight);
    EXPECT_EQ(font.imageWidth, r.atlasWidth);
    closeFontRasterizer(&r);
}

// createFont with hostile ints: colour channels past a byte are taken as the
// nearest byte (the packed colour no longer overflows), and a size below 1 is
// refused with the font kept as it was (the product of strength and a size
// near INT_MIN no longer wraps).
TEST(ScriptFonts, HostileArgumentsAreClampedOrRefused)
{
    ASSERT_TRUE(createScriptFont(nullptr, 7, "DejaVuSans.ttf", 255, 0, 255, 0, 255, 0, 20, 0, 1, 255, nullptr, ""));
    const int width = scriptFonts[7].imageWidth, height = scriptFonts[7].glyphHeight;
    ASSERT_GT(width, 0);
    struct Case {
        int r, g, b, ro, go, bo, size, bold, force;
        bool built;
    } cases[] = {
        {INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MIN, 20, 0, 255, true},
        {300, -1, 1 << 30, -(1 << 30), 256, -256, 20, 0, 255, true},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 20, 0, INT_MAX, true},
        {0, 0, 0, 0, 0, 0, INT_MIN, 0, 255, false},
        {0, 0, 0, 0, 0, 0, -1, INT_MIN, INT_MAX, false},
        {0, 0, 0, 0, 0, 0, 0, 0, 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.bold << " " << c.force);
        EXPECT_EQ(createScriptFont(nullptr, 7, "DejaVuSans.ttf", c.r, c.g, c.b, c.ro, c.go, c.bo, c.size, c.bold, 1,
                                   c.force, nullptr, ""),
                  c.built);
        EXPECT_EQ(scriptFonts[7].imageWidth, width);  // built the same, or kept
        EXPECT_EQ(scriptFonts[7].glyphHeight, height);
    }
}

TEST(ScriptFonts, NumbersOutsideTheTableAreRefused)
{
    EXPECT_FALSE(createScriptFont(nullptr, 16, "DejaVuSans.ttf", 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, nullptr, ""));
    EXPECT_FALSE(createScriptFont(nullptr, -1, "DejaVuSans.ttf", 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, nullptr, ""));
    EXPECT_FALSE(createScriptFontFromImage(nullptr, 16, "x.png", "ab", nullptr, ""));
    EXPECT_EQ(scriptFontAt(16), nullptr);
    EXPECT_EQ(scriptFontAt(-1), nullptr);
    currentFont = 99;
    EXPECT_EQ(currentTextFont(), &engineTextFont);
    currentFont = 2;
    EXPECT_EQ(currentTextFont(), &scriptFonts[2]);
    currentFont = -1;
}

TEST(ScriptFonts, MissingFontFileKeepsThePreviousFontAndIsSaidOnce)
{
    ASSERT_TRUE(createScriptFont(nullptr, 5, "DejaVuSans.ttf", 255, 255, 255, 0, 0, 0, 20, 0, 0, 0, nullptr, ""));
    const int height = scriptFonts[5].glyphHeight;
    const float width = measureFontString(&scriptFonts[5], "abc");
    ASSERT_GT(height, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(createScriptFont(nullptr, 5, "no-such-font.ttf", 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, nullptr, "/tmp"));
    EXPECT_FALSE(createScriptFont(nullptr, 5, "no-such-font.ttf", 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, nullptr, "/tmp"));
    const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(scriptFonts[5].glyphHeight, height);
    EXPECT_EQ(measureFontString(&scriptFonts[5], "abc"), width);
    const size_t first = said.find("no-such-font.ttf");
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("no-such-font.ttf", first + 1), std::string::npos) << said;
}

TEST(FontSearch, FindsSystemFontsWithoutRegardToCase)
{
    FontFileLocation a = findFontFile("dejavusans.TTF", nullptr);
    ASSERT_TRUE(a.found());
    EXPECT_NE(a.path.find("DejaVuSans.ttf"), std::string::npos);
    EXPECT_FALSE(findFontFile("surely-not-a-font-here.ttf", nullptr).found());
    EXPECT_FALSE(findFontFile("", nullptr).found());
}

TEST(ScriptFonts, ShadowStrengthIsClampedToAByte)
{
    // force x size / 255 is the shadow offset; a force above 255 would grow the
    // strip without bound, so it counts as 255.
    ASSERT_TRUE(createScriptFont(nullptr, 6, "DejaVuSans.ttf", 255, 0, 0, 0, 0, 0, 20, 0, 1, 255, nullptr, ""));
    const int width = scriptFonts[6].imageWidth, height = scriptFonts[6].glyphHeight;
    ASSERT_TRUE(createScriptFont(nullptr, 6, "DejaVuSans.ttf", 255, 0, 0, 0, 0, 0, 20, 0, 1, 100000, nullptr, ""));
    EXPECT_EQ(scriptFonts[6].imageWidth, width);
    EXPECT_EQ(scriptFonts[6].glyphHeight, height);
    ASSERT_TRUE(createScriptFont(nullptr, 6, "DejaVuSans.ttf", 255, 0, 0, 0, 0, 0, 20, 0, 1, 0, nullptr, ""));
    EXPECT_LT(scriptFonts[6].imageWidth, width);  // no shadow offset: a narrower strip
}
