// Bitmap fonts on strips made here (runs, packing, drawing and measuring), the
// built-in strip, its inversion, and the text-parameter formatter.
#include "ui/bitmap_font.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "render/device/render_device.h"
#include "ui/engine_fonts.h"
#include "ui/text_params.h"

namespace {

// A strip of the given run widths separated by `gap` empty columns, starting
// after one empty column; pixel (x, y) of run k is (k, x, y, 255).
struct StripLayout {
    std::vector<int> runs;
    // With the default gap and runs of 4 columns, a run starts every 7 columns; the expected
    // starts of the form 1 + n * 7 rest on this.
    int gap = 3;
    int height = 5;
};

// The buffer comes from calloc and is handed on to prepareFontFromImage or prepareFontFromAtlas;
// the callers here do not free it themselves. The strip's width goes out through `width`, as it
// follows from the layout.
uint8_t* makeStrip(const StripLayout& layout, int* width)
{
    // The last run has a gap after it too: runs 2, 3, 5, 1 with gap 3 give 1 + 5 + 6 + 8 + 4 = 24
    // columns.
    int w = 1;
    for (int r : layout.runs) w += r + layout.gap;
    *width = w;
    // Zeroed memory matters: the gaps and the first column are not written below, and it is their
    // zero alpha that separates one run from the next.
    uint8_t* pixels = static_cast<uint8_t*>(std::calloc(size_t(w) * layout.height, 4));
    int x = 1;
    for (size_t k = 0; k < layout.runs.size(); k++) {
        for (int c = 0; c < layout.runs[k]; c++, x++)
            for (int y = 0; y < layout.height; y++) {
                uint8_t* p = pixels + (size_t(y) * w + x) * 4;
                // Column numbers wrap at 256, so checks must compare with a value cast to uint8_t.
                // An alpha of 100 still fits in a byte once doubled, so a page must show exactly
                // 200.
                p[0] = uint8_t(k), p[1] = uint8_t(x), p[2] = uint8_t(y), p[3] = 100;
            }
        x += layout.gap;
    }
    return pixels;
}

// Builds a font from a strip layout without GL; the pages are kept for checks.
struct Built {
    std::unique_ptr<BitmapFont> font = std::make_unique<BitmapFont>();
    FontPages pages;
    // The pages are freed even when an ASSERT leaves the test early, since that is a plain return
    // from the test body.
    ~Built() { freeFontPages(&pages); }
};

// `base` is the texture number given to the glyphs of the first page; the tests that look at it
// expect 500.
void buildImage(Built& b, const StripLayout& layout, const char* list, int base = 500)
{
    int w;
    uint8_t* pixels = makeStrip(layout, &w);
    prepareFontFromImage(b.font.get(), pixels, w, layout.height, list, base, &b.pages);
}

// Characters repeat after 40. From 'A' they run up to 'h' and hold no double quote, so a test of
// the quote glyph has to put one in; from '!' the quote is at position 1.
std::string listOf(int n, char first = 'A')
{
    std::string s;
    for (int i = 0; i < n; i++) s += char(first + i % 40);
    return s;
}

std::vector<int> widths(int n, int w = 4) { return std::vector<int>(size_t(n), w); }

}  // namespace

TEST(BitmapFont, ConstructionValues)
{
    BitmapFont f;
    EXPECT_EQ(f.letterSpacing, 1.0f);
    EXPECT_EQ(f.spaceWidth, 4.0f);
    EXPECT_EQ(f.alpha, 1.0f);
    EXPECT_EQ(f.device, nullptr);
    EXPECT_EQ(f.lastPage, 0);
}

TEST(BitmapFont, RunsMatchingTheListGiveOneGlyphEach)
{
    Built b;
    StripLayout layout{{2, 3, 5, 1}};
    buildImage(b, layout, "abcd");
    // Each start is the one before plus its run and the gap: 1, 1 + 2 + 3 = 6, 6 + 3 + 3 = 12, 12
    // + 5 + 3 = 20. All four fit on one line of the page, which begins at strip column 1, hence
    // the atlas columns one lower.
    const int starts[] = {1, 6, 12, 20};
    for (int m = 0; m < 4; m++) {
        EXPECT_EQ(b.font->glyphs[m].sourceX, starts[m]) << m;
        EXPECT_EQ(b.font->glyphs[m].width, layout.runs[m]) << m;
        EXPECT_EQ(b.font->glyphs[m].atlasX, starts[m] - 1) << m;
        EXPECT_EQ(b.font->glyphs[m].atlasY, 0);
        EXPECT_EQ(b.font->glyphs[m].texture, 500);
    }
    EXPECT_EQ(fontGlyphIndex(b.font.get(), 'c'), 2);
    EXPECT_EQ(fontGlyphIndex(b.font.get(), 'z'), 0);  // outside the list: glyph 0
    // Once built, the font holds no pointer to the strip's pixels.
    EXPECT_EQ(b.font->sourcePixels, nullptr);
}

TEST(BitmapFont, OneRunFewerLeavesPosition128Empty)
{
    Built b;
    std::string list = listOf(140);
    // With 139 runs for 140 characters, position 128 takes no run and each later position takes
    // the run numbered one lower: 127 has run 127, 129 has run 128.
    buildImage(b, {widths(139)}, list.c_str());
    EXPECT_EQ(b.font->glyphs[128].width, 0);
    EXPECT_EQ(b.font->glyphs[128].sourceX, 0);
    EXPECT_EQ(b.font->glyphs[127].sourceX, 1 + 127 * 7);
    EXPECT_EQ(b.font->glyphs[129].sourceX, 1 + 128 * 7);  // the run that followed
    EXPECT_EQ(b.font->glyphs[139].sourceX, 1 + 138 * 7);  // the last run
    EXPECT_EQ(b.font->glyphs[139].width, 4);
}

TEST(BitmapFont, OneRunMoreJoinsTheQuoteGlyph)
{
    Built b;
    // Four runs for three characters. They start at columns 1, 6, 10 and 14; the quote takes the
    // second and third, columns 6 to 10, which leaves the last run to 'b'.
    buildImage(b, {{2, 1, 1, 3}}, "a\"b");
    EXPECT_EQ(b.font->glyphs[0].width, 2);
    EXPECT_EQ(b.font->glyphs[1].sourceX, 6);
    EXPECT_EQ(b.font->glyphs[1].width, 1 + 3 + 1);  // both runs and the gap
    EXPECT_EQ(b.font->glyphs[2].sourceX, 14);
}

TEST(BitmapFont, TwoRunsMoreAlsoJoinPosition168)
{
    Built b;
    std::string list = listOf(170);
    list[3] = '"';
    // Two runs too many. Position 3 joins runs 3 and 4, positions 4 to 167 take runs 5 to 168,
    // position 168 joins runs 169 and 170, and 169 takes run 171. Each joined glyph is run, gap
    // and run, 2 + 2 + 2 columns.
    buildImage(b, {widths(172, 2), 2}, list.c_str());
    EXPECT_EQ(b.font->glyphs[3].width, 2 + 2 + 2);
    EXPECT_EQ(b.font->glyphs[168].width, 6);
    EXPECT_EQ(b.font->glyphs[169].width, 2);
    EXPECT_EQ(b.font->glyphs[169].sourceX, 1 + 171 * 4);
}

TEST(BitmapFont, AtlasBuildsSkipPosition160)
{
    auto font = std::make_unique<BitmapFont>();
    std::string list = listOf(162);
    int w;
    StripLayout layout{widths(161)};
    uint8_t* pixels = makeStrip(layout, &w);
    FontPages pages;
    // An atlas build with one run too few leaves position 160 empty, where an image build leaves
    // 128. Position 161 then takes run 160, at column 1 + 160 * 7 = 1121.
    prepareFontFromAtlas(font.get(), pixels, w, layout.height, list.c_str(), 10, &pages);
    EXPECT_EQ(font->glyphs[160].width, 0);
    EXPECT_EQ(font->glyphs[161].sourceX, 1 + 160 * 7);
    EXPECT_EQ(font->glyphs[159].sourceX, 1 + 159 * 7);
    // No Built holds these pages, so the test frees them itself.
    freeFontPages(&pages);
}

TEST(BitmapFont, PagesHoldLinesWithAlphaDoubled)
{
    Built b;
    // Runs of 500 columns, 3 apart: four per line (the fifth would end past 2,047).
    StripLayout layout{widths(9, 500), 3, 7};
    // Runs start every 503 columns. The fourth ends at column 2,009, while the fifth would reach
    // 2,512, so runs 4 and 8 open new lines. A line takes the 7 rows of the strip and an empty
    // one, which puts them at rows 8 and 16.
    buildImage(b, layout, "abcdefghi");
    EXPECT_EQ(b.font->glyphs[3].atlasY, 0);
    EXPECT_EQ(b.font->glyphs[4].atlasX, 0);
    EXPECT_EQ(b.font->glyphs[4].atlasY, 8);
    EXPECT_EQ(b.font->glyphs[8].atlasY, 16);
    ASSERT_EQ(b.pages.pages.size(), 1u);
    const uint8_t* page = b.pages.pages[0];
    // Glyph 5's first column, row 2, in the page.
    const GlyphRect& g = b.font->glyphs[5];
    // Pages are rows of kFontPageSide pixels, four bytes each. Glyph 5 starts at strip column
    // 2,516 and its line at 2,013, so it lies at atlas column 503; its second byte is 2,516 modulo
    // 256, or 212.
    const uint8_t* p = page + (size_t(g.atlasY + 2) * kFontPageSide + g.atlasX) * 4;
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(p[1], uint8_t(g.sourceX));
    EXPECT_EQ(p[2], 2);
    EXPECT_EQ(p[3], 200);
}

TEST(BitmapFont, BuildEndingLowOnAPageAddsAnEmptyPage)
{
    // Lines of one glyph, 100 rows each: 20 lines fill rows up to 2,020, the
    // test after the 20th line starts a second page that stays empty.
    Built b;
    StripLayout layout{widths(20, 1100), 1000, 100};
    // Two runs would span 1,100 + 1,000 + 1,100 columns, more than a page, so each glyph has a
    // line to itself. A 21st line would start at row 2,020 and end past the page's 2,048 rows.
    buildImage(b, layout, listOf(20).c_str());
    EXPECT_EQ(b.font->glyphs[19].atlasY, 19 * 101);
    EXPECT_EQ(b.font->lastPage, 1);
    ASSERT_EQ(b.pages.pages.size(), 2u);
    // A step of 4,097 samples the page instead of testing all 16 million bytes. It is one more
    // than a multiple of four, so the samples pass through all four channels in turn, and the last
    // one falls on the page's last byte.
    for (size_t i = 0; i < size_t(kFontPageSide) * kFontPageSide * 4; i += 4097) EXPECT_EQ(b.pages.pages[1][i], 0);
}

TEST(BitmapFont, RunWiderThanAPageGetsItsOwnLineCutAtTheEdge)
{
    Built b;
    buildImage(b, {{2100, 3, 2}, 2, 3}, "abc");
    EXPECT_EQ(b.font->glyphs[0].atlasY, 0);
    EXPECT_EQ(b.font->glyphs[1].atlasY, 4);
    EXPECT_EQ(b.font->glyphs[1].atlasX, 0);
    EXPECT_EQ(b.font->glyphs[2].atlasY, 4);
    // The wide run's copy stops at the page's last column.
    EXPECT_EQ(b.pages.pages[0][(size_t(0) * kFontPageSide + 2047) * 4 + 3], 200);
}

TEST(BitmapFont, ListsAreCutAt256Characters)
{
    Built b;
    std::string list(300, 'x');
    // Values go from 1 to 255 and start again, so no zero byte ends the string early and the cut
    // at 256 is what is measured. Code 1 is at positions 0 and 255.
    for (int i = 0; i < 300; i++) list[i] = char(1 + i % 255);
    buildImage(b, {widths(300, 1)}, list.c_str());
    EXPECT_EQ(std::strlen(b.font->characterList), 256u);
    EXPECT_EQ(fontGlyphIndex(b.font.get(), 1 + 255 % 255), 255);  // the later duplicate wins
}

TEST(BitmapFont, EmptyStripDrawsNothing)
{
    Built b;
    prepareFontFromImage(b.font.get(), nullptr, 0, 0, "abc", 7, &b.pages);
    EXPECT_EQ(b.font->glyphs[0].width, 0);
    // The glyphs have no width, but each of the three characters still adds the default spacing of
    // 1.
    EXPECT_EQ(measureFontString(b.font.get(), "abc"), 3.0f);  // letter spacing only
}

TEST(BitmapFont, LayoutWithSpacesOutsideCharactersAndOddScreens)
{
    Built b;
    buildImage(b, {{2, 3, 5}}, "abc");
    BitmapFont& f = *b.font;
    setFontSpaceWidth(&f, 4.0f);
    setFontLetterSpacing(&f, 1.0f);
    setFontAlpha(&f, 0.5f);
    auto device = std::make_unique<RenderDevice>();
    device->deviceWidth = 1024;
    device->deviceHeight = 768;
    // The font keeps the pointer and reads the size at each layout: the odd size set further down
    // takes effect without another call. The device must therefore stay alive while strings are
    // laid out.
    setFontDevice(&f, device.get());

    // Four characters give three quads, as the space only moves the pen. The scale applies to
    // glyphs, spacing and space width alike: 'a' is 2 * 2 wide, its spacing 1 * 2, the space 4 *
    // 2, so 'c' starts at 24.
    auto quads = layoutFontString(&f, 10.0f, 20.0f, "a c?", 2.0f, 0.1f, 0.2f, 0.3f);
    ASSERT_EQ(quads.size(), 3u);
    EXPECT_EQ(quads[0].left, 10.0f);
    EXPECT_EQ(quads[0].width, 4.0f);
    EXPECT_EQ(quads[0].height, 10.0f);
    EXPECT_EQ(quads[1].left, 10.0f + 4.0f + 2.0f + 8.0f);  // a, its spacing, the space
    EXPECT_EQ(quads[2].width, 4.0f);                       // '?' is outside the list: glyph 0
    EXPECT_EQ(quads[2].u1, quads[0].u1);
    // The alpha is the font's own, while the colour comes from the call.
    EXPECT_EQ(quads[0].a, 0.5f);
    EXPECT_EQ(quads[0].r, 0.1f);
    EXPECT_FLOAT_EQ(quads[1].u1, 11.0f / 2048.0f);  // c's atlas column: its strip column less the line's start
    // Rows over the page's texture: 5 glyph rows and the empty one below fit in 8.
    EXPECT_EQ(f.pageHeight[0], 8);
    EXPECT_FLOAT_EQ(quads[1].v2, 5.0f / 8.0f);

    auto spaces = layoutFontString(&f, 0, 0, "   ", 1.5f, 1, 1, 1);
    EXPECT_TRUE(spaces.empty());
    // Spaces take no letter spacing: the width is 18, not the 22.5 that spacing would make it.
    EXPECT_EQ(measureFontStringScaled(&f, "   ", 1.5f), 3 * 4.0f * 1.5f);

    device->deviceWidth = 1023;
    device->deviceHeight = 767;
    auto odd = layoutFontString(&f, 10.0f, 20.0f, "ab", 1.0f, 1, 1, 1);
    // With both screen sizes odd, quads move by half a pixel on both axes.
    EXPECT_EQ(odd[0].left, 10.5f);
    EXPECT_EQ(odd[0].top, 20.5f);
    EXPECT_EQ(odd[1].left, 10.0f + 2.0f + 1.0f + 0.5f);  // the pen itself is not shifted
}

TEST(BitmapFont, CentredStartTruncatesTowardZero)
{
    Built b;
    buildImage(b, {{9, 10}}, "ab");
    setFontLetterSpacing(b.font.get(), 1.0f);
    ASSERT_EQ(measureFontString(b.font.get(), "ab"), 21.0f);
    // The text is 9 + 1 + 10 + 1 = 21 wide. 100.7 - 10.5 = 90.2 gives 90, and -100.7 - 10.5 =
    // -111.2 gives -111, where rounding down would give -112.
    EXPECT_EQ(centredFontStart(b.font.get(), 100.7f, "ab", 1.0f), 90.0f);
    EXPECT_EQ(centredFontStart(b.font.get(), -100.7f, "ab", 1.0f), -111.0f);
}

TEST(BitmapFont, MeasuredWidthIsThePenAdvance)
{
    Built b;
    std::string list = listOf(40, '!');
    std::vector<int> runs;
    for (int i = 0; i < 40; i++) runs.push_back(1 + i % 7);
    buildImage(b, {runs}, list.c_str());
    setFontLetterSpacing(b.font.get(), 1.25f);
    setFontSpaceWidth(b.font.get(), 3.5f);
    // A fixed seed gives the same strings on each run.
    std::mt19937 rng(7);
    for (int t = 0; t < 200; t++) {
        std::string s;
        int n = int(rng() % 30);
        // Codes 32 to 255 mix spaces, listed characters and ones outside the list, which are drawn
        // as glyph 0. Zero is left out, as it would end the string.
        for (int i = 0; i < n; i++) s += char(32 + rng() % 224);
        // Scales go from 0.5 to 2.25 in quarters. Like the spacings 1.25 and 3.5 they are exact in
        // binary, which lets the quads' positions be compared for equality.
        float scale = 0.5f + float(rng() % 8) / 4.0f;
        auto quads = layoutFontString(b.font.get(), 3.0f, 0.0f, s.c_str(), scale, 1, 1, 1);
        float measured = measureFontStringScaled(b.font.get(), s.c_str(), scale);
        // The pen after the last character, from the layout's own quads.
        float pen = 3.0f;
        size_t q = 0;
        for (unsigned char c : s) {
            if (c == ' ') {
                pen += scale * 3.5f;
                continue;
            }
            // No device is set, so there is no half-pixel shift to allow for. `q` advances only on
            // characters other than spaces, matching the quads one to one.
            EXPECT_EQ(quads[q].left, pen);
            pen += quads[q++].width + scale * 1.25f;
        }
        EXPECT_FLOAT_EQ(measured, pen - 3.0f) << s;
    }
}

TEST(BuiltinStrip, TwoHundredTwentyThreeNarrowRunsInFiveLines)
{
    ImageBuffer image;
    decodePNGMemoryDefault(builtinGlyphStripPng, builtinGlyphStripPngSize, &image, kPngAlphaOpaque);
    ASSERT_EQ(image.width, 10240);
    ASSERT_EQ(image.height, 14);
    ASSERT_FALSE(image.isGrey);
    // An independent walk over the alpha columns.
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < image.width;) {
        auto inked = [&](int c) {
            for (int y = 0; y < image.height; y++)
                if (image.pixels[(size_t(y) * image.width + c) * 4 + 3]) return true;
            return false;
        };
        if (!inked(x)) {
            x++;
            continue;
        }
        int s = x;
        while (x < image.width && inked(x)) x++;
        runs.push_back({s, x - s});
    }
    ASSERT_EQ(runs.size(), 223u);
    for (size_t i = 0; i < runs.size(); i++) {
        EXPECT_LE(runs[i].second, 13) << "glyph of code " << 33 + i;
        // The strip is 256 cells of 40 columns, one per character code: code 33 must start within
        // columns 1,320 to 1,359.
        EXPECT_EQ(runs[i].first / 40, int(33 + i)) << "glyph of code " << 33 + i;  // in its own cell
    }
    std::vector<int> lineStarts{0};
    for (size_t i = 1; i < runs.size(); i++) {
        int f = lineStarts.back();
        // The same line rule as in the font, worked out from the walk: a run whose end is 2,048
        // columns or more from the line's first run opens a new line.
        if (runs[i].first + runs[i].second - runs[f].first >= 2048) lineStarts.push_back(int(i));
    }

    Built b;
    // A null list stands for the built-in order, codes from 33 upwards, so 'A' (65) is glyph 32.
    prepareFontFromImage(b.font.get(), image.pixels, image.width, image.height, nullptr, kBuiltinFontBase, &b.pages);
    EXPECT_EQ(b.font->lastPage, 0);
    ASSERT_EQ(lineStarts.size(), 5u);
    for (size_t l = 0; l < lineStarts.size(); l++) {
        const GlyphRect& g = b.font->glyphs[lineStarts[l]];
        EXPECT_EQ(g.atlasX, 0) << "line " << l;
        // 14 rows of glyphs and one empty row make 15 rows a line.
        EXPECT_EQ(g.atlasY, int(l) * 15) << "line " << l;
        if (lineStarts[l] > 0) {
            EXPECT_NE(b.font->glyphs[lineStarts[l] - 1].atlasY, g.atlasY);
        }
    }
    EXPECT_EQ(fontGlyphIndex(b.font.get(), 'A'), 'A' - 33);
}

TEST(BuiltinStrip, InversionTable)
{
    const int in[] = {0, 64, 127, 128, 200, 255};
    const int out[] = {255, 239, 224, 31, 13, 0};
    for (int i = 0; i < 6; i++) EXPECT_EQ(invertGlyphStripChannel(uint8_t(in[i])), out[i]) << in[i];
    // The two halves follow different lines, with a jump between them: 127 gives 255 - 31 = 224,
    // but 128 gives 63 - 32 = 31.
    for (int v = 0; v < 256; v++) EXPECT_EQ(invertGlyphStripChannel(uint8_t(v)), v < 128 ? 255 - v / 4 : 63 - v / 4);
}

TEST(TextParams, Formatting)
{
    resetTextParams();
    addTextParamInt(5);
    char out[kTextParamOutput];
    formatTextParams("%d%%", out);
    // A doubled percent sign is not reduced to one as printf would do; both are copied.
    EXPECT_STREQ(out, "5%%");

    struct Case {
        const char* format;
        const char* want;
    } cases[] = {
        {"x=%d y=%f s=%s c=%c", "x=5 y=2.500000 s=hi c=A"},
        {"%q%d", "%q5"},
        {"100%", "100%"},
        {"", ""},
        {"%s", ""},  // a record without text
    };
    // Formatting does not use the records up: each call starts again at the first one, so both
    // "x=%d" and "%q%d" print 5. The unknown %q is copied and takes no record.
    resetTextParams();
    addTextParamInt(5);
    addTextParamFloat(2.5f);
    addTextParamText("hi");
    addTextParamInt('A');
    for (const Case& c : cases) {
        // This case replaces the records, so it has to stay last in the table.
        if (std::strcmp(c.format, "%s") == 0) {
            resetTextParams();
            addTextParamText(nullptr);
        }
        formatTextParams(c.format, out);
        EXPECT_STREQ(out, c.want) << c.format;
    }
    formatTextParams(nullptr, out);
    EXPECT_STREQ(out, "");
}

TEST(TextParams, RecordsAndOutputAreBounded)
{
    resetTextParams();
    for (int i = 0; i < 40; i++) addTextParamInt(i);
    EXPECT_EQ(textParamCount, kTextParamRecords);
    std::string format;
    // 34 placeholders against 32 kept records. The first 32 values, 0 to 31, are the ones kept;
    // the eight added after them are dropped.
    for (int i = 0; i < 34; i++) format += "%d,";
    char out[kTextParamOutput];
    formatTextParams(format.c_str(), out);
    std::string want;
    for (int i = 0; i < 32; i++) want += std::to_string(i) + ",";
    want += ",,";  // placeholders past the 32nd record give nothing
    EXPECT_EQ(std::string(out), want);

    // A long string value is cut at 127 characters; the output at 1,023.
    std::string longText(300, 'z');
    resetTextParams();
    addTextParamText(longText.c_str());
    formatTextParams("[%s]", out);
    EXPECT_EQ(std::string(out), "[" + std::string(127, 'z') + "]");
    std::string huge(5000, 'k');
    char guarded[kTextParamOutput + 16];
    // The 16 bytes after the output's size hold a known pattern, so a write past the end shows up
    // as a changed byte.
    std::memset(guarded, 0x5A, sizeof guarded);
    formatTextParams(huge.c_str(), guarded);
    EXPECT_EQ(std::strlen(guarded), size_t(kTextParamOutput - 1));
    for (int i = kTextParamOutput; i < kTextParamOutput + 16; i++) EXPECT_EQ(guarded[i], 0x5A);
}

TEST(TextParams, ClearingForgetsTheBorrowedTexts)
{
    std::string text = "gone";
    resetTextParams();
    addTextParamText(text.c_str());
    addTextParamInt(9);
    clearTextParams();
    char out[kTextParamOutput];
    formatTextParams("%s|%d", out);
    // Clearing wipes the values as well as the count: the 9 now reads as 0. That differs from a
    // placeholder past the 32nd record, which prints nothing at all.
    EXPECT_STREQ(out, "|0");
    EXPECT_EQ(textParamCount, 0);
}
