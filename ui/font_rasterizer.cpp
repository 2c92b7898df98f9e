// The font rasterizer over FreeType: pen rules of the line renderer, the hard
// threshold, outline passes, gradients, shadow and the 2 x 2 halving.
#include "ui/font_rasterizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/zeroed_blocks.h"

namespace {

constexpr int kFirstCode = 33;
constexpr int kLastCode = 255;
constexpr int kCoverageThreshold = 121;
constexpr int kPenStart = 1280;     // 20 pixels in 26.6
constexpr int kExtentStart = 2024;  // start of the measured minima (maxima start at its negation)

int floorDiv64(long v) { return int(v >= 0 ? v / 64 : -((-v + 63) / 64)); }
int ceilDiv64(long v) { return int(v >= 0 ? (v + 63) / 64 : -((-v) / 64)); }
int roundUpEven(int v) { return v + (v & 1); }

void unpackColour(int value, int32_t* rgb)
{
    rgb[0] = value & 255;
    rgb[1] = (value >> 8) & 255;
    rgb[2] = (value >> 16) & 255;
}

struct GlyphMetrics {
    long width, height, bearingX, bearingY, advance;
};

bool loadGlyph(FT_Face face, uint8_t code, GlyphMetrics* m)
{
    FT_UInt index = FT_Get_Char_Index(face, code);
    if (FT_Load_Glyph(face, index, 0)) return false;
    const FT_Glyph_Metrics& g = face->glyph->metrics;
    *m = {g.width, g.height, g.horiBearingX, g.horiBearingY, g.horiAdvance};
    return true;
}

// The pen step after one character (26.6).
long penStep(const FontRasterizer* r, uint8_t code, const GlyphMetrics& m)
{
    long t = m.width == 0 ? m.advance + 384 : m.advance + 128 + 128L * ceilDiv64(m.width);
    long step = t / 3;
    if (r->bold) step += r->boldAdvance;
    if (code == ' ') step += 640;
    return step + 320;
}

}  // namespace

void initFontRasterizer(FontRasterizer* rasterizer)
{
    std::memset(rasterizer, 0, sizeof *rasterizer);
    rasterizer->outlinePasses = 1;
    rasterizer->shadowAlpha = 128;
    if (FT_Init_FreeType(&rasterizer->library)) rasterizer->library = nullptr;
}

void setFontRasterizerParam(FontRasterizer* r, int kind, int value)
{
    switch (kind) {
    case kFontFill: unpackColour(value, r->fillTop), unpackColour(value, r->fillBottom); break;
    case kFontSize: r->size = value; break;
    case kFontFillTop: unpackColour(value, r->fillTop); break;
    case kFontFillBottom: unpackColour(value, r->fillBottom); break;
    case kFontOutlinePasses: r->outlinePasses = value; break;
    case kFontShadowOffset:
        r->shadowDx = value & 0xFFFF;
        r->shadowDy = value >> 16;
        r->shadowOn = 1;
        break;
    case kFontOutline: unpackColour(value, r->outlineTop), unpackColour(value, r->outlineBottom); break;
    case kFontOutlineTop: unpackColour(value, r->outlineTop); break;
    case kFontOutlineBottom: unpackColour(value, r->outlineBottom); break;
    case kFontBold: r->bold = value; break;
    case kFontShadowAlpha: r->shadowAlpha = value; break;
    default: break;
    }
}

static bool finishOpen(FontRasterizer* r, FT_Face face)
{
    if (FT_Set_Char_Size(face, FT_F26Dot6(r->size) * 128, 0, 0, 0)) {
        FT_Done_Face(face);
        return false;
    }
    if (r->face) FT_Done_Face(r->face);
    r->face = face;
    long top = FT_MulFix(face->bbox.yMax, face->size->metrics.y_scale);
    r->ascent = ceilDiv64(top);
    r->boldAdvance = int(float(face->size->metrics.y_ppem) * 6.4f * float(r->bold) / 10.0f);
    return true;
}

bool openFontFaceFile(FontRasterizer* r, const char* path)
{
    FT_Face face = nullptr;
    if (!r->library || !path || FT_New_Face(r->library, path, 0, &face)) return false;
    return finishOpen(r, face);
}

bool openFontFaceMemory(FontRasterizer* r, const uint8_t* data, int32_t length)
{
    FT_Face face = nullptr;
    if (!r->library || !data || length <= 0 || FT_New_Memory_Face(r->library, data, length, 0, &face)) return false;
    return finishOpen(r, face);
}

FontCoverage renderFontCoverage(FontRasterizer* r, const uint8_t* text, int length)
{
    FontCoverage out;
    if (!r->face) return out;
    FT_Face face = r->face;

    // Measuring pass: the extents of the laid-out line.
    int left = kExtentStart, right = -kExtentStart, bottom = kExtentStart;
    int top = r->ascent;
    long pen = kPenStart;
    for (int i = 0; i < length; i++) {
        GlyphMetrics m;
        if (!loadGlyph(face, text[i], &m)) continue;
        int edge = floorDiv64(m.bearingX) + int(pen / 64);
        left = std::min(left, edge);
        right = std::max(right, edge + ceilDiv64(m.width));
        bottom = std::min(bottom, floorDiv64(m.bearingY) - ceilDiv64(m.height));
        pen += penStep(r, text[i], m);
    }
    right = std::max(right, int(pen / 64));
    if (left > right) return out;  // no glyph loaded

    int width = right - left + 2, height = top - bottom + 1;
    if (r->shadowOn) width += r->shadowDx, height += r->shadowDy;
    width = roundUpEven(width);
    height = roundUpEven(height);
    if (width <= 0 || height <= 0) return out;
    // A zeroed block: the line image is a few megabytes, made on the fonts'
    // preparation thread, whose freed heap would stay resident in its arena.
    uint8_t* image = takeZeroedBlock(size_t(width) * height);
    if (!image) return out;

    // Drawing pass: glyph bitmaps copied in, clipped to the image.
    pen = long(20 - left) * 64;
    for (int i = 0; i < length; i++) {
        GlyphMetrics m;
        if (!loadGlyph(face, text[i], &m)) continue;
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& b = face->glyph->bitmap;
            int row0 = r->ascent - floorDiv64(m.bearingY);
            int col0 = 1 + floorDiv64(m.bearingX) + int(pen / 64);
            if (b.width > 0 && b.rows > 0) {
                out.glyphFirst.push_back(col0);
                out.glyphEnd.push_back(col0 + int(b.width));
            }
            for (unsigned y = 0; y < b.rows; y++) {
                int ty = row0 + int(y);
                if (ty < 0 || ty >= height) continue;
                const uint8_t* src = b.buffer + long(y) * b.pitch;
                for (unsigned x = 0; x < b.width; x++) {
                    int tx = col0 + int(x);
                    if (tx < 0 || tx >= width) continue;
                    image[size_t(ty) * width + tx] = src[x];
                }
            }
        }
        pen += penStep(r, text[i], m);
    }

    // Bold: every row smeared to the right, each smear adding the left
    // neighbour's old value.
    if (r->bold) {
        int smears = r->boldAdvance / 64;
        for (int s = 0; s < smears; s++)
            for (int y = 0; y < height; y++) boldSmearRow(image + size_t(y) * width, width);
    }
    out.pixels = image;
    out.width = width;
    out.height = height;
    return out;
}

void boldSmearRow(uint8_t* row, int width)
{
    int x = width - 1;
#if defined(__SSE2__)
    // Sixteen pixels a step from the right end, a saturating byte add: both
    // loads of a step read only pixels left of those the earlier steps wrote.
    for (; x >= 16; x -= 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 15));
        const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x - 15), _mm_adds_epu8(here, left));
    }
#endif
    for (; x >= 1; x--) row[x] = uint8_t(std::min(255, row[x] + row[x - 1]));
}

void outlineFontRow(const uint8_t* in, int width, uint8_t* out)
{
    int x = 1;
#if defined(__SSE2__)
    // Sixteen pixels a step: 255 where the pixel is 255, else 128 where a
    // four-neighbour is set, else 0.
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi8(char(255)), mid = _mm_set1_epi8(char(128));
    for (; x + 16 <= width - 1; x += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128i near =
            _mm_or_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x - 1)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 1))),
                         _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x - width)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + width))));
        const __m128i solid = _mm_cmpeq_epi8(here, full);
        const __m128i edge = _mm_andnot_si128(_mm_cmpeq_epi8(near, zero), mid);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(solid, _mm_andnot_si128(solid, edge)));
    }
#endif
    for (; x < width - 1; x++) {
        if (in[x] == 255) out[x] = 255;
        else out[x] = (in[x + 1] || in[x - 1] || in[x + width] || in[x - width]) ? 128 : 0;
    }
}

void halveFontRows(const uint8_t* a, const uint8_t* b, int outPixels, uint8_t* out)
{
    int x = 0;
#if defined(__SSE2__)
    // Four output pixels a step: each byte the truncated mean of its 2 x 2
    // block, summed in 16 bits.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= outPixels; x += 4) {
        const uint8_t* pa = a + 8 * x;
        const uint8_t* pb = b + 8 * x;
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 16));
        // Source pixels 0-1, 2-3, 4-5, 6-7 of both rows, summed vertically.
        const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
        const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
        const __m128i s2 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
        const __m128i s3 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
        // Each pair's left and right pixel side by side, then added.
        const __m128i o01 = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
        const __m128i o23 = _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                         _mm_packus_epi16(_mm_srli_epi16(o01, 2), _mm_srli_epi16(o23, 2)));
    }
#endif
    for (; x < outPixels; x++)
        for (int k = 0; k < 4; k++) {
            const int sum = a[8 * x + k] + a[8 * x + 4 + k] + b[8 * x + k] + b[8 * x + 4 + k];
            out[4 * x + k] = uint8_t(sum >> 2);
        }
}

namespace {

// Whether the sixteen bytes at p are all 0.
inline bool sixteenZero(const uint8_t* p)
{
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
#else
    for (int i = 0; i < 16; i++)
        if (p[i]) return false;
    return true;
#endif
}

// One RGBA row of the double-size image: the shadow where the pixel dx, dy
// up and left of it is set, then the fill or outline colour over it where
// the pixel itself is 255 or 128 (the values an outlined image holds).
void colourFontRow(const FontRasterizer* r, const uint8_t* c, int w, int h, int y, uint8_t* rgba)
{
    std::memset(rgba, 0, size_t(w) * 4);
    // Only pixels whose source pixel lies in the image are shaded (an offset
    // a caller made negative would otherwise reach rows below the image).
    const int64_t sourceRow = int64_t(y) - r->shadowDy;
    if (r->shadowOn && y >= std::max(0, r->shadowDy) && sourceRow >= 0 && sourceRow < h) {
        const uint8_t alpha = uint8_t(r->shadowAlpha & 255);
        const int dx = r->shadowDx;
        const uint8_t* from = c + size_t(sourceRow) * w;  // pixel at - dx of the row dy up
        int x = std::max(0, dx);
        const int end = int(std::min<int64_t>(w, int64_t(w) + dx));
        auto shade = [&](int at) {
            if (!from[at - dx]) return;
            uint8_t* p = rgba + size_t(at) * 4;
            p[0] = p[1] = p[2] = 0;
            p[3] = alpha;
        };
        for (; x + 16 <= end; x += 16)
            if (!sixteenZero(from + (x - dx)))
                for (int k = x; k < x + 16; k++) shade(k);
        for (; x < end; x++) shade(x);
    }
    int fill[3], outline[3];
    for (int k = 0; k < 3; k++) {
        fill[k] = r->fillTop[k] + (r->fillBottom[k] - r->fillTop[k]) * y / h;
        outline[k] = r->outlineTop[k] + (r->outlineBottom[k] - r->outlineTop[k]) * y / h;
    }
    const uint8_t* row = c + size_t(y) * w;
    auto paint = [&](int at) {
        const uint8_t v = row[at];
        if (v != 255 && v != 128) return;
        const int* colour = v == 255 ? fill : outline;
        uint8_t* p = rgba + size_t(at) * 4;
        for (int k = 0; k < 3; k++) p[k] = uint8_t(colour[k]);
        p[3] = 255;
    };
    int x = 0;
    for (; x + 16 <= w; x += 16)
        if (!sixteenZero(row + x))
            for (int k = x; k < x + 16; k++) paint(k);
    for (; x < w; x++) paint(x);
}

// One outline pass: 255 stays, 128 where a four-neighbour is inked, the border 0.
void outlinePass(const uint8_t* in, uint8_t* out, int w, int h)
{
    std::memset(out, 0, size_t(w) * h);
    for (int y = 1; y < h - 1; y++) outlineFontRow(in + size_t(y) * w, w, out + size_t(y) * w);
}

}  // namespace

// Keeps every glyph one run of the halved strip: empty columns between the
// first and last inked column of a glyph's span get alpha 1 on the middle row.
// Which columns hold alpha is read once, row by row, and kept as the marks
// are made.
static void bridgeGlyphGaps(uint8_t* strip, int w, int h, const FontCoverage& cov)
{
    std::vector<uint8_t> inkedColumn(size_t(std::max(w, 0)), 0);
    for (int y = 0; y < h; y++) {
        const uint8_t* row = strip + size_t(y) * w * 4;
        for (int x = 0; x < w; x++) inkedColumn[size_t(x)] |= row[4 * x + 3];
    }
    auto inked = [&](int x) { return inkedColumn[size_t(x)] != 0; };
    for (size_t g = 0; g < cov.glyphFirst.size(); g++) {
        int first = std::max(0, cov.glyphFirst[g] / 2), end = std::min(w, (cov.glyphEnd[g] + 1) / 2);
        while (first < end && !inked(first)) first++;
        while (end > first && !inked(end - 1)) end--;
        for (int x = first; x < end; x++)
            if (!inked(x)) {
                strip[(size_t(h / 2) * w + x) * 4 + 3] = 1;
                inkedColumn[size_t(x)] = h > 0;
            }
    }
}

uint8_t* renderFontAtlas(FontRasterizer* r)
{
    r->atlasWidth = r->atlasHeight = 0;
    uint8_t text[(kLastCode - kFirstCode + 1) * 3];
    int length = 0;
    for (int c = kFirstCode; c <= kLastCode; c++) {
        text[length++] = uint8_t(c);
        text[length++] = ' ';
        text[length++] = ' ';
    }
    FontCoverage cov = renderFontCoverage(r, text, length);
    if (!cov.pixels) return nullptr;
    const int w = cov.width, h = cov.height;
    const size_t n = size_t(w) * h;
    uint8_t* c = cov.pixels;
    for (size_t i = 0; i < n; i++) c[i] = c[i] >= kCoverageThreshold ? 255 : 0;

    if (r->outlinePasses > 0) {
        uint8_t* next = takeZeroedBlock(n);
        if (!next) {
            releaseZeroedBlock(c, n);
            return nullptr;
        }
        for (int p = 0; p < r->outlinePasses; p++) {
            outlinePass(c, next, w, h);
            std::swap(c, next);
        }
        releaseZeroedBlock(next, n);
    }

    // The coloured double-size image is made two rows at a time, each pair
    // halved into the strip at once.
    const int hw = w / 2, hh = h / 2;
    uint8_t* half = static_cast<uint8_t*>(std::malloc(size_t(hw) * hh * 4));
    std::vector<uint8_t> rows;
    if (half && hh > 0) rows.resize(size_t(w) * 8);
    if (!half) {
        releaseZeroedBlock(c, n);
        return nullptr;
    }
    for (int y = 0; y < hh; y++) {
        uint8_t* upper = rows.data();
        uint8_t* lower = upper + size_t(w) * 4;
        colourFontRow(r, c, w, h, 2 * y, upper);
        colourFontRow(r, c, w, h, 2 * y + 1, lower);
        halveFontRows(upper, lower, hw, half + size_t(y) * hw * 4);
    }
    releaseZeroedBlock(c, n);
    bridgeGlyphGaps(half, hw, hh, cov);
    r->atlasWidth = hw;
    r->atlasHeight = hh;
    return half;
}

void closeFontRasterizer(FontRasterizer* r)
{
    if (r->face) FT_Done_Face(r->face);
    r->face = nullptr;
    if (r->library) FT_Done_FreeType(r->library);
    r->library = nullptr;
}
