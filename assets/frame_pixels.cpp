// Frame painting, resampling and edge blending of animated textures.
#include "assets/frame_pixels.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Turns RGBA video or GIF frames into texture pixels: they are scaled, painted onto a four-corner
// shape, or cross-faded at their edges so that they tile. Scaling and quad painting interpolate
// through one constant table of products. Quad painting first walks the four edges to record each
// row's span, then samples the frame along those spans. The edge fades build a map of weights and
// mirror positions, copy the frame, and blend from that copy back into the caller's pixels, with
// vector frames decoded and encoded again on the way.
struct LerpRows {
    int32_t v[256][256];
};

constexpr LerpRows makeLerpRows()
{
    LerpRows t{};
    // The fraction is out of 256 but stops at 255, so a full step is not reached: f = 255 and d =
    // 255 give 65025 >> 8 = 254.
    for (int f = 0; f < 256; ++f)
        for (int d = 0; d < 256; ++d) t.v[f][d] = (f * d) >> 8;
    return t;
}

constexpr LerpRows kLerpRows = makeLerpRows();

}  // namespace

const int32_t (&LerpTable)[256][256] = kLerpRows.v;

// The block at dst must hold W x H x 4 bytes and must not overlap src, because source rows are
// still being read while output is written. Sizes below 1 write nothing.
void resampleFrame(const uint8_t* src, int sw, int sh, uint8_t* dst, int W, int H)
{
    if (!dst) return;
    resampleFrameBilinear(src, sw, sh, W, H, [&](int x, int y, const uint8_t* c) {
        std::memcpy(dst + (size_t(y) * size_t(W) + size_t(x)) * 4, c, 4);
    });
}

// True also covers a null image or one without pixels, so it does not promise that there are
// pixels to use. A size that is empty or above kImageMaxPixels gives false.
bool expandGreyImage(ImageBuffer* image)
{
    if (!image || !image->pixels || !image->isGrey) return true;
    const int64_t n = int64_t(image->width) * image->height;
    if (n <= 0 || n > kImageMaxPixels) return false;
    auto* rgba = static_cast<uint8_t*>(std::malloc(size_t(n) * 4));
    if (!rgba) return false;
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t g = image->pixels[i];
        rgba[i * 4 + 0] = g;
        rgba[i * 4 + 1] = g;
        rgba[i * 4 + 2] = g;
        rgba[i * 4 + 3] = 255;
    }
    // The old block is released only after the new one is filled, so each failure above leaves the
    // image as it was. The pixels must come from malloc, since they are freed here.
    std::free(image->pixels);
    image->pixels = rgba;
    image->isGrey = 0;
    image->hasAlpha = 0;
    return true;
}

// ---- Quad mapping ----

namespace {

// With both ends within 1 << 20, a coordinate difference is at most 1 << 21, so the subtractions
// in the edge walk cannot overflow 32 bits.
int32_t clampCorner(int32_t v)
{
    return v < -kQuadCornerLimit ? -kQuadCornerLimit : (v > kQuadCornerLimit ? kQuadCornerLimit : v);
}

}  // namespace

void walkQuadEdge(QuadSpanRow* rows, int32_t xa, int32_t ya, int32_t xb, int32_t yb, float ua, float va, float ub,
                  float vb, int32_t W, int32_t H)
{
    if (!rows || H < 1) return;
    (void)W;
    xa = clampCorner(xa), ya = clampCorner(ya), xb = clampCorner(xb), yb = clampCorner(yb);
    // Swapping the frame coordinates along with the corners keeps each end's u and v attached to
    // it when an upward edge is walked downward.
    if (yb < ya) {
        std::swap(xa, xb);
        std::swap(ya, yb);
        std::swap(ua, ub);
        std::swap(va, vb);
    }
    const int32_t n = yb - ya;
    // A horizontal edge adds no crossing of its own. The rows of a span come from the sloping or
    // vertical edges that meet it.
    if (n < 1) return;
    // Only the rows inside 0..H-1 are visited; the others are skipped anyway.
    const int32_t first = ya < 0 ? -ya : 0;
    // When the edge starts at or below row H, this is zero or negative and the loop does not run.
    const int32_t last = (int64_t(ya) + n > H) ? H - ya : n;
    for (int32_t j = first; j < last; ++j) {
        const int32_t row = ya + j;
        // The offset is taken from the full edge, so clipping rows does not shift the slope. From
        // (10, 0) to (20, 4), rows 0 to 3 get x = 10, 12, 15 and 17. The product needs 64 bits: it
        // can reach 1 << 42.
        const int32_t x = xa + int32_t((int64_t(xb - xa) * j) / n);
        const float u = ua + ((ub - ua) * float(j)) / float(n);
        const float v = va + ((vb - va) * float(j)) / float(n);
        QuadSpanRow& r = rows[row];
        if (x < r.minX) {
            r.minX = x;
            r.uAtMin = u;
            r.vAtMin = v;
        }
        if (x > r.maxX) {
            r.maxX = x;
            r.uAtMax = u;
            r.vAtMax = v;
        }
    }
}

void mapFrameToQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4,
                    uint8_t* destination, int32_t W, int32_t H, const ImageBuffer& frame, bool lumaAlpha)
{
    if (!destination || W < 1 || H < 1 || int64_t(W) * H > kImageMaxPixels) return;
    if (!frame.pixels || frame.isGrey || frame.width < 1 || frame.height < 1) return;
    // Each thread keeps its own table between calls, so concurrent calls do not share rows. It
    // grows but never shrinks here, and may be longer than H.
    thread_local std::vector<QuadSpanRow> rows;
    if (rows.size() < size_t(H)) rows.resize(size_t(H));
    for (int32_t r = 0; r < H; ++r) {
        // These start values make a row that no edge touches fail the minX < maxX test below. The
        // u and v fields keep older values, which is harmless: a minX still at W or a maxX still
        // at 0 leaves no column to paint.
        rows[size_t(r)].minX = W;
        rows[size_t(r)].maxX = 0;
    }
    QuadSpanRow* table = rows.data();
    walkQuadEdge(table, x1, y1, x2, y2, 0.0f, 0.0f, 1.0f, 0.0f, W, H);
    walkQuadEdge(table, x2, y2, x3, y3, 1.0f, 0.0f, 1.0f, 1.0f, W, H);
    walkQuadEdge(table, x3, y3, x4, y4, 1.0f, 1.0f, 0.0f, 1.0f, W, H);
    walkQuadEdge(table, x4, y4, x1, y1, 0.0f, 1.0f, 0.0f, 0.0f, W, H);

    const int32_t fwInt = frame.width, fhInt = frame.height;
    const float fw = float(fwInt - 1), fh = float(fhInt - 1);
    const uint8_t* src = frame.pixels;
    for (int32_t r = 0; r < H; ++r) {
        const QuadSpanRow& row = table[r];
        if (row.minX >= row.maxX) continue;
        const int64_t span = int64_t(row.maxX) - row.minX;
        // Positions are whole frame pixels here and become fixed point with 10 fraction bits
        // below. For u from 0 to 1, a frame 100 wide and a span of 50, dsx is 99 * 1024 / 50 =
        // 2027, about 1.98 frame pixels per column.
        int64_t sx = int64_t(fw * row.uAtMin), sy = int64_t(fh * row.vAtMin);
        const int64_t dsx = ((int64_t(fw * row.uAtMax) - sx) * 1024) / span;
        const int64_t dsy = ((int64_t(fh * row.vAtMax) - sy) * 1024) / span;
        sx *= 1024;
        sy *= 1024;
        int32_t left = row.minX;
        // Advances the frame position past the columns cut off at the left; with left = -5 it
        // moves on by five steps, so the visible part keeps its place in the frame.
        if (left < 0) {
            sx -= int64_t(left) * dsx;
            sy -= int64_t(left) * dsy;
            left = 0;
        }
        int32_t right = row.maxX >= W ? W - 1 : row.maxX;
        uint8_t* d = destination + (size_t(r) * size_t(W) + size_t(left)) * 4;
        for (int32_t x = left; x < right; ++x, d += 4, sx += dsx, sy += dsy) {
            int64_t c = sx >> 10, q = sy >> 10;
            c = c < 0 ? 0 : (c > fwInt - 1 ? fwInt - 1 : c);
            q = q < 0 ? 0 : (q > fhInt - 1 ? fhInt - 1 : q);
            // Keeps the top 8 of the 10 fraction bits: sx = 1536 is column 1.5, so c is 1 and fx
            // is 384 & 255 = 128.
            const int fx = int((sx >> 2) & 255), fy = int((sy >> 2) & 255);
            const uint8_t* p00 = src + (size_t(q) * size_t(fwInt) + size_t(c)) * 4;
            const bool lastColumn = c >= fwInt - 1;
            // The last column and row use themselves as neighbour, which keeps the reads inside
            // the frame.
            const uint8_t* p10 = lastColumn ? p00 : p00 + 4;
            const uint8_t *p01, *p11;
            if (q < fhInt - 1) {
                p01 = p00 + size_t(fwInt) * 4;
                p11 = lastColumn ? p10 : p01 + 4;
            } else {
                p01 = p00;
                p11 = p10;
            }
            int s[4];
            for (int k = 0; k < 4; ++k) {
                const int leftV = lerpByte(p00[k], p01[k], fy);
                const int rightV = lerpByte(p10[k], p11[k], fy);
                s[k] = lerpByte(leftV, rightV, fx);
            }
            // The luma weights add up to 10, so a stays within 0..255. In this mode black frame
            // pixels have weight 0.
            const int a = lumaAlpha ? (3 * s[0] + 6 * s[1] + s[2]) / 10 : s[3];
            // The two weights add up to 255, so the sum is at most 65025 and the shifted result
            // fits a byte.
            for (int k = 0; k < 3; ++k) d[k] = uint8_t((a * s[k] + d[k] * (255 - a)) >> 8);
            d[3] = uint8_t((a * a + d[3] * (255 - a)) >> 8);
        }
    }
}

// ---- Edge blending ----

namespace {

// The band of one edge: int(size / s) when asked for, at most half the frame
// (also where s is 0 or below, for very wide frames).
int32_t bandSize(int32_t size, float s, bool on)
{
    if (!on) return 0;
    int32_t band = s > 0.0f ? int32_t(float(size) / s) : size / 2;
    // Stopping at half the size keeps a band and its mirror from overlapping, so the map's writes
    // for one do not replace those for the other.
    if (band > size / 2) band = size / 2;
    return band < 0 ? 0 : band;
}

// Weight of band row i of n: 255 at the edge, 0 at the band's last row; a
// band of one row takes its mirror fully.
int bandWeight(int32_t i, int32_t n)
{
    if (n <= 1) return 255;
    // For n = 5 the rows get 255, 191, 127, 63 and 0.
    return int((int64_t(255) * (n - 1) - int64_t(255) * i) / (n - 1));
}

bool frameSizeOk(const uint8_t* pixels, int32_t w, int32_t h)
{
    return pixels && w > 0 && h > 0 && int64_t(w) * h <= kImageMaxPixels;
}

// The blend map of a w x h frame for bands bw (left) and bh (top).
bool buildBlendMap(std::vector<EdgeBlendEntry>& map, int32_t w, int32_t h, int32_t bw, int32_t bh)
{
    try {
        // A zeroed entry has weight 0 and points at row 0 and column 0, so pixels outside the
        // bands still have a valid mirror to read, and it has no effect.
        map.assign(size_t(w) * size_t(h), EdgeBlendEntry{});
    } catch (...) {
        return false;
    }
    for (int32_t i = 0; i < bh; ++i) {
        const int16_t wt = int16_t(bandWeight(i, bh));
        for (int32_t x = 0; x < w; ++x) {
            EdgeBlendEntry& e = map[size_t(i) * size_t(w) + size_t(x)];
            e.verticalWeight = wt;
            e.sourceRow = h - 1 - i;
            // The opposite edge gets a mirror position but keeps weight 0, so only the top band
            // changes.
            map[size_t(h - 1 - i) * size_t(w) + size_t(x)].sourceRow = i;
        }
    }
    for (int32_t j = 0; j < bw; ++j) {
        const int16_t wt = int16_t(bandWeight(j, bw));
        for (int32_t y = 0; y < h; ++y) {
            EdgeBlendEntry& e = map[size_t(y) * size_t(w) + size_t(j)];
            e.horizontalWeight = wt;
            e.sourceColumn = w - 1 - j;
            map[size_t(y) * size_t(w) + size_t(w - 1 - j)].sourceColumn = j;
        }
    }
    return true;
}

// Calls visit(entry, pixel, row mirror, column mirror, offset) for every
// pixel of the w x h input frame with its blend map entry.
template <class Visit>
void forEachBlendPixel(const std::vector<uint8_t>& input, const std::vector<EdgeBlendEntry>& map, int32_t w, int32_t h,
                       Visit&& visit)
{
    auto at = [w](int32_t y, int32_t x) { return (size_t(y) * size_t(w) + size_t(x)) * 4; };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const EdgeBlendEntry& e = map[size_t(y) * size_t(w) + size_t(x)];
            visit(e, &input[at(y, x)], &input[at(e.sourceRow, x)], &input[at(y, e.sourceColumn)], at(y, x));
        }
}

// Dividing by 255 makes the ends exact, unlike lerpByte: weight 0 gives p and weight 255 gives q.
inline int blendByte(int p, int q, int wt) { return p + ((q - p) * wt) / 255; }

inline float decodeVectorX(int c0) { return float(c0) / 255.0f * 2.0f - 1.0f; }

inline float decodeVectorY(int c1, int c2) { return (float(c2) + float(c1) / 255.0f) * 2.0f / 255.0f - 1.0f; }

inline int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

bool blendFrameEdges(uint8_t* pixels, int32_t w, int32_t h, bool horizontal, bool vertical)
{
    if (!frameSizeOk(pixels, w, h)) return false;
    // The width sets the divisor for both bands. A 1920 x 1080 frame has s = 4.08, giving bands of
    // 470 columns and 264 rows.
    const float s = 6.0f - float(w) / 1000.0f;
    const int32_t bw = bandSize(w, s, horizontal), bh = bandSize(h, s, vertical);
    if (bw == 0 && bh == 0) return true;  // an all-zero map changes nothing
    std::vector<EdgeBlendEntry> map;
    if (!buildBlendMap(map, w, h, bw, bh)) return false;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    std::vector<uint8_t> input, pass;
    try {
        // Both buffers are allocated before any pixel is written, so a false return leaves the
        // frame unchanged. Blending in place would read mirrors that were already blended.
        input.assign(pixels, pixels + bytes);
        pass.resize(bytes);
    } catch (...) {
        return false;
    }
    forEachBlendPixel(input, map, w, h,
                      [&](const EdgeBlendEntry& e, const uint8_t* f, const uint8_t* fr, const uint8_t* fc, size_t at) {
                          uint8_t* r = &pass[at];
                          for (int k = 0; k < 4; ++k) {
                              const int t = blendByte(f[k], fr[k], e.verticalWeight);
                              r[k] = uint8_t(blendByte(t, fc[k], e.horizontalWeight));
                          }
                      });
    // The horizontal fade once more, over the blended image.
    forEachBlendPixel(pass, map, w, h,
                      [&](const EdgeBlendEntry& e, const uint8_t* r, const uint8_t*, const uint8_t* rc, size_t at) {
                          uint8_t* out = pixels + at;
                          // Fading twice strengthens the middle of the band. Outside the top band,
                          // a pixel of 0 with a mirror of 200 and weight 127 becomes 99 in the
                          // first pass and 149 here.
                          for (int k = 0; k < 4; ++k) out[k] = uint8_t(blendByte(r[k], rc[k], e.horizontalWeight));
                      });
    return true;
}

// For x = y = 0.5, c0 is int(191.25) = 191, and the scaled y of 191.25 splits into c2 = 191 and c1
// = int(0.25 * 255) = 63.
void encodeVector8x16y(float x, float y, int* c0, int* c1, int* c2)
{
    const float X = x * 0.5f + 0.5f;
    const float Y = (y * 0.5f + 0.5f) * 255.0f;
    const int i = int(Y);
    const float f = Y > 0.0f ? Y - float(i) : (Y + 1.0f) - float(i);
    *c0 = clampByte(int(X * 255.0f));
    *c1 = clampByte(int(f * 255.0f));
    *c2 = clampByte(i);
}

void blendVectorPixel(int a0, int a1, int a2, int b0, int b1, int b2, int g, std::minstd_rand& random, int* c0, int* c1,
                      int* c2)
{
    const float x1 = decodeVectorX(a0), y1 = decodeVectorY(a1, a2);
    const float x2 = decodeVectorX(b0), y2 = decodeVectorY(b1, b2);
    // Each call draws exactly one number, whatever the weight, so the sequence depends only on the
    // seed and the order of calls.
    const int r = int(random() % 20);
    float t = float(g + r) / 255.0f;
    const float argument = (2.0f * t - 1.0f) * 3.1415927f;
    // The sine flattens the curve near 0 and 1 and steepens it in the middle, which also damps the
    // jitter outside the band: g = 0 with r = 19 gives t = 0.0745, reduced to about 0.007.
    t = float(double(t) + 0.15 * std::sin(double(argument)));
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const float x = x1 + (x2 - x1) * t;
    const float y = y1 + (y2 - y1) * float(g) / 255.0f;
    encodeVector8x16y(x, y, c0, c1, c2);
}

bool blendVectorFrameEdges(uint8_t* pixels, int32_t w, int32_t h, bool horizontal, bool vertical, uint32_t seed)
{
    if (!frameSizeOk(pixels, w, h)) return false;
    // Starting from 12 instead of 6 makes narrower bands: a width of 1920 gives s = 10.08 and 190
    // columns.
    const float s = 12.0f - float(w) / 1000.0f;
    const int32_t bw = bandSize(w, s, horizontal), bh = bandSize(h, s, vertical);
    std::vector<EdgeBlendEntry> map;
    if (!buildBlendMap(map, w, h, bw, bh)) return false;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    std::vector<uint8_t> input;
    try {
        input.assign(pixels, pixels + bytes);
    } catch (...) {
        return false;
    }
    // A generator local to the call, used in row order by one thread, is what makes the result
    // repeatable. Splitting the loop or reordering it would change the jitter.
    std::minstd_rand random(seed);
    forEachBlendPixel(input, map, w, h,
                      [&](const EdgeBlendEntry& e, const uint8_t* f, const uint8_t* fr, const uint8_t* fc, size_t at) {
                          int c0, c1, c2;
                          blendVectorPixel(f[0], f[1], f[2], fr[0], fr[1], fr[2], e.verticalWeight, random, &c0, &c1,
                                           &c2);
                          // Reusing c0 to c2 as input and output works because the inputs are
                          // passed by value. The column mirror comes from the unblended copy.
                          blendVectorPixel(c0, c1, c2, fc[0], fc[1], fc[2], e.horizontalWeight, random, &c0, &c1, &c2);
                          uint8_t* out = pixels + at;
                          out[0] = uint8_t(c0);
                          out[1] = uint8_t(c1);
                          out[2] = uint8_t(c2);
                      });
    return true;
}
