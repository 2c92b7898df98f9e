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

void unpackColour(int value, int32_t* rgb) {
    rgb[0] = value & 255;
    rgb[1] = (value >> 8) & 255;
    rgb[2] = (value >> 16) & 255;
}

struct GlyphMetrics {
    long width, height, bearingX, bearingY, advance;
};

bool loadGlyph(FT_Face face, uint8_t code, GlyphMetrics* m) {
    FT_UInt index = FT_Get_Char_Index(face, code);
    if (FT_Load_Glyph(face, index, 0)) return false;
    const FT_Glyph_Metrics& g = face->glyph->metrics;
    *m = {g.width, g.height, g.horiBearingX, g.horiBearingY, g.horiAdvance};
    return true;
}

// The pen step after one character (26.6).
long penStep(const FontRasterizer* r, uint8_t code, const GlyphMetrics& m) {
    long t = m.width == 0 ? m.advance + 384 : m.advance + 128 + 128L * ceilDiv64(m.width);
    long step = t / 3;
    if (r->bold) step += r->boldAdvance;
    if (code == ' ') step += 640;
    return step + 320;
}

}  // namespace

void initFontRasterizer(FontRasterizer* rasterizer) {
    std::memset(rasterizer, 0, sizeof *rasterizer);
    rasterizer->outlinePasses = 1;
    rasterizer->shadowAlpha = 128;
    if (FT_Init_FreeType(&rasterizer->library)) rasterizer->library = nullptr;
}

void setFontRasterizerParam(FontRasterizer* r, int kind, int value) {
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

static bool finishOpen(FontRasterizer* r, FT_Face face) {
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

bool openFontFaceFile(FontRasterizer* r, const char* path) {
    FT_Face face = nullptr;
    if (!r->library || !path || FT_New_Face(r->library, path, 0, &face)) return false;
    return finishOpen(r, face);
}

bool openFontFaceMemory(FontRasterizer* r, const uint8_t* data, int32_t length) {
    FT_Face face = nullptr;
    if (!r->library || !data || length <= 0 || FT_New_Memory_Face(r->library, data, length, 0, &face)) return false;
    return finishOpen(r, face);
}

FontCoverage renderFontCoverage(FontRasterizer* r, const uint8_t* text, int length) {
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

void boldSmearRow(uint8_t* row, int width) {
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

// One outline pass: 255 stays, 128 where a four-neighbour is inked, the border 0.
static void outlinePass(const uint8_t* in, uint8_t* out, int w, int h) {
    std::memset(out, 0, size_t(w) * h);
    for (int y = 1; y < h - 1; y++) {
        for (int x = 1; x < w - 1; x++) {
            size_t i = size_t(y) * w + x;
            if (in[i] == 255) out[i] = 255;
            else if (in[i + 1] || in[i - 1] || in[i + w] || in[i - w]) out[i] = 128;
        }
    }
}

// Keeps every glyph one run of the halved strip: empty columns between the
// first and last inked column of a glyph's span get alpha 1 on the middle row.
static void bridgeGlyphGaps(uint8_t* strip, int w, int h, const FontCoverage& cov) {
    auto inked = [&](int x) {
        for (int y = 0; y < h; y++)
            if (strip[(size_t(y) * w + x) * 4 + 3]) return true;
        return false;
    };
    for (size_t g = 0; g < cov.glyphFirst.size(); g++) {
        int first = std::max(0, cov.glyphFirst[g] / 2), end = std::min(w, (cov.glyphEnd[g] + 1) / 2);
        while (first < end && !inked(first)) first++;
        while (end > first && !inked(end - 1)) end--;
        for (int x = first; x < end; x++)
            if (!inked(x)) strip[(size_t(h / 2) * w + x) * 4 + 3] = 1;
    }
}

uint8_t* renderFontAtlas(FontRasterizer* r) {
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

    uint8_t* rgba = takeZeroedBlock(n * 4);  // a work image: its pages go back at its release
    if (!rgba) {
        releaseZeroedBlock(c, n);
        return nullptr;
    }
    if (r->shadowOn) {
        const uint8_t alpha = uint8_t(r->shadowAlpha & 255);
        for (int y = std::max(0, r->shadowDy); y < h; y++) {
            for (int x = std::max(0, r->shadowDx); x < w; x++) {
                if (!c[size_t(y - r->shadowDy) * w + (x - r->shadowDx)]) continue;
                uint8_t* p = rgba + (size_t(y) * w + x) * 4;
                p[0] = p[1] = p[2] = 0;
                p[3] = alpha;
            }
        }
    }
    for (int y = 0; y < h; y++) {
        int fill[3], outline[3];
        for (int k = 0; k < 3; k++) {
            fill[k] = r->fillTop[k] + (r->fillBottom[k] - r->fillTop[k]) * y / h;
            outline[k] = r->outlineTop[k] + (r->outlineBottom[k] - r->outlineTop[k]) * y / h;
        }
        for (int x = 0; x < w; x++) {
            uint8_t v = c[size_t(y) * w + x];
            if (v != 255 && v != 128) continue;
            const int* colour = v == 255 ? fill : outline;
            uint8_t* p = rgba + (size_t(y) * w + x) * 4;
            for (int k = 0; k < 3; k++) p[k] = uint8_t(colour[k]);
            p[3] = 255;
        }
    }
    releaseZeroedBlock(c, n);

    const int hw = w / 2, hh = h / 2;
    uint8_t* half = static_cast<uint8_t*>(std::malloc(size_t(hw) * hh * 4));
    if (!half) {
        releaseZeroedBlock(rgba, n * 4);
        return nullptr;
    }
    for (int y = 0; y < hh; y++) {
        const uint8_t* a = rgba + size_t(2 * y) * w * 4;
        const uint8_t* b = a + size_t(w) * 4;
        uint8_t* o = half + size_t(y) * hw * 4;
        for (int x = 0; x < hw; x++) {
            for (int k = 0; k < 4; k++) {
                int sum = a[8 * x + k] + a[8 * x + 4 + k] + b[8 * x + k] + b[8 * x + 4 + k];
                o[4 * x + k] = uint8_t(sum >> 2);
            }
        }
    }
    releaseZeroedBlock(rgba, n * 4);
    bridgeGlyphGaps(half, hw, hh, cov);
    r->atlasWidth = hw;
    r->atlasHeight = hh;
    return half;
}

void closeFontRasterizer(FontRasterizer* r) {
    if (r->face) FT_Done_Face(r->face);
    r->face = nullptr;
    if (r->library) FT_Done_FreeType(r->library);
    r->library = nullptr;
}
