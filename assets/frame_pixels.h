// Software frame painting for animated textures: the byte interpolation
// table, the bilinear resampling of a GIF or video frame to a texture's size,
// the mapping of a frame onto a four-corner shape inside a texture, and the
// edge cross-fades that make a video frame tile without a seam.
// Every routine works on the blocks it is given and keeps no state, so video
// workers run the resampling and the blends on their own frames at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "assets/image_buffer.h"

// LerpTable[f][d] = (f x d) >> 8 for an 8-bit fraction f and a byte
// difference d; built at compile time and never written.
extern const int32_t (&LerpTable)[256][256];

// Moves from a toward b by f/256 of the difference, truncated toward a.
inline int lerpByte(int a, int b, int f) { return b >= a ? a + LerpTable[f][b - a] : a - LerpTable[f][a - b]; }

// Bilinear resampling of a sw x sh RGBA frame to W x H: the source position
// grows by (sh - 1) / H per row and (sw - 1) / W per column (float sums),
// fractions int(frac x 255), vertical before horizontal. The right and lower
// neighbours of the last column and row are the pixel itself. emit(x, y, c)
// receives each output pixel's four channels.
template <class Emit>
void resampleFrameBilinear(const uint8_t* src, int sw, int sh, int W, int H, Emit&& emit)
{
    if (!src || sw < 1 || sh < 1 || W < 1 || H < 1) return;
    const float stepY = float(sh - 1) / float(H);
    const float stepX = float(sw - 1) / float(W);
    float sy = 0.0f;
    for (int y = 0; y < H; ++y, sy += stepY) {
        int iy = int(sy);
        if (iy > sh - 1) iy = sh - 1;
        const int fy = int((sy - float(int(sy))) * 255.0f) & 255;
        const int iy1 = iy + 1 < sh ? iy + 1 : iy;
        const uint8_t* row0 = src + size_t(iy) * size_t(sw) * 4;
        const uint8_t* row1 = src + size_t(iy1) * size_t(sw) * 4;
        float sx = 0.0f;
        for (int x = 0; x < W; ++x, sx += stepX) {
            int ix = int(sx);
            if (ix > sw - 1) ix = sw - 1;
            const int fx = int((sx - float(int(sx))) * 255.0f) & 255;
            const int ix1 = ix + 1 < sw ? ix + 1 : ix;
            const uint8_t* p00 = row0 + size_t(ix) * 4;
            const uint8_t* p10 = row0 + size_t(ix1) * 4;
            const uint8_t* p01 = row1 + size_t(ix) * 4;
            const uint8_t* p11 = row1 + size_t(ix1) * 4;
            uint8_t c[4];
            for (int k = 0; k < 4; ++k) {
                const int left = lerpByte(p00[k], p01[k], fy);
                const int right = lerpByte(p10[k], p11[k], fy);
                c[k] = uint8_t(lerpByte(left, right, fx));
            }
            emit(x, y, c);
        }
    }
}

// The whole frame resampled into a W x H x 4 block (all four channels).
void resampleFrame(const uint8_t* src, int sw, int sh, uint8_t* dst, int W, int H);

// A grey image (one byte per pixel) becomes RGBA (g, g, g, 255) in place;
// false when memory runs out (the image is then unchanged). RGBA images are
// left alone.
bool expandGreyImage(ImageBuffer* image);

// ---- Quad mapping ----

// One row of the span table: the leftmost and rightmost edge crossings and
// the frame coordinates recorded there.
struct QuadSpanRow {
    int32_t minX;
    int32_t maxX;
    float uAtMin, vAtMin, uAtMax, vAtMax;
};

// Corner coordinates are clamped to this magnitude before the edge walk.
constexpr int32_t kQuadCornerLimit = 1 << 20;

// Records one edge in rows[0..H-1]: from (xa, ya) with frame point (ua, va)
// to (xb, yb) with (ub, vb). The walk goes downward and skips its lower end
// row; strict comparisons keep the first edge that reaches an extreme.
void walkQuadEdge(QuadSpanRow* rows, int32_t xa, int32_t ya, int32_t xb, int32_t yb, float ua, float va, float ub,
                  float vb, int32_t W, int32_t H);

// Paints the RGBA frame onto the quad with corners 1 to 4 taking the frame's
// (0,0), (1,0), (1,1) and (0,1), blending over the W x H RGBA destination
// with the frame's alpha, or with its luma (3 R + 6 G + B) / 10 when
// lumaAlpha. Spans exclude their right end, clamped to W - 1; pixels outside
// the quad are left as they were. The span table grows with H.
void mapFrameToQuad(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4,
                    uint8_t* destination, int32_t W, int32_t H, const ImageBuffer& frame, bool lumaAlpha);

// ---- Edge blending ----

// One per frame pixel: how much of its mirror pixel across each edge it takes
// (weights 0..255; the source row and column are 32-bit so that frames of
// more than 32,767 rows or columns keep their mirrors).
struct EdgeBlendEntry {
    int16_t verticalWeight;
    int32_t sourceRow;
    int16_t horizontalWeight;
    int32_t sourceColumn;
};

// Cross-fades a band along the left edge (horizontal) and/or the top edge
// (vertical) of a w x h RGBA frame with the mirrored pixels of the opposite
// edge: column 0 becomes the last column, fading to nothing at the band's
// inner border. The horizontal fade is applied twice. False when memory runs out.
bool blendFrameEdges(uint8_t* pixels, int32_t w, int32_t h, bool horizontal, bool vertical);

// The same for frames whose pixels hold an 8x16y vector (x in channel 0, y in
// channels 1 and 2); channel 3 is kept. Every pixel is decoded, blended and
// encoded again, also with both flags off. The x weight is jittered from a
// generator seeded with `seed`, so a frame blends the same way every time.
bool blendVectorFrameEdges(uint8_t* pixels, int32_t w, int32_t h, bool horizontal, bool vertical, uint32_t seed);

// Blends the vector (a0, a1, a2) toward (b0, b1, b2) by weight g (0..255),
// the x weight jittered by random(): c0..c2 receive the encoded result.
void blendVectorPixel(int a0, int a1, int a2, int b0, int b1, int b2, int g, std::minstd_rand& random, int* c0, int* c1,
                      int* c2);

// The 8x16y encoding of a vector component pair in -1..1: c0 from x, c1
// (fraction) and c2 (integer part) from y; the fraction gains 1 where the
// scaled y is not above 0.
void encodeVector8x16y(float x, float y, int* c0, int* c1, int* c2);
