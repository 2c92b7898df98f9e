// Frame painting of animated textures: the byte interpolation table, the
// bilinear resampling, the quad mapping with its clipping and blending rules,
// and the two edge blends.
#include "assets/frame_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Pixels = std::vector<uint8_t>;

// image borrows the storage of px, so px must keep its size for as long as a test uses the image.
// The destructor clears the pointer first, which means the image no longer refers to the vector's
// memory when the members themselves are destroyed.
struct Frame {
    Pixels px;
    ImageBuffer image;
    // The cast comes first so that the byte count is multiplied as size_t and not as int.
    Frame(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) : px(size_t(w) * h * 4)
    {
        for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
        image.pixels = px.data();
        image.width = w;
        image.height = h;
    }
    ~Frame() { image.pixels = nullptr; }
};

// Alpha is filled with v as well, which is why the tests below expect a destination's alpha to
// follow the same arithmetic as its colours.
Pixels filled(int w, int h, uint8_t v) { return Pixels(size_t(w) * h * 4, v); }

// w is the row length of the buffer in pixels, not the width of a quad. The pointer reaches the
// four bytes of one pixel and dies with the next resize of the vector.
const uint8_t* at(const Pixels& p, int w, int x, int y) { return &p[(size_t(y) * w + x) * 4]; }

// An entry is (a * b) >> 8, so even the largest product loses one: 255 * 255 = 65025 gives 254.
// lerpByte scales the size of the difference and then adds or subtracts it, so both directions
// truncate towards the first value: halfway from 0 to 255 is 0 + 127, halfway from 255 to 0 is 255
// - 127 = 128.
TEST(LerpTable, EntriesAreTheShiftedProducts)
{
    EXPECT_EQ(LerpTable[255][255], 254);
    EXPECT_EQ(LerpTable[128][200], 100);
    EXPECT_EQ(LerpTable[0][255], 0);
    EXPECT_EQ(lerpByte(37, 200, 0), 37);
    EXPECT_EQ(lerpByte(200, 37, 0), 200);
    EXPECT_EQ(lerpByte(0, 255, 128), 127);
    EXPECT_EQ(lerpByte(255, 0, 128), 128);
}

TEST(ResampleFrame, FloatStepsAndByteFractions)
{
    // A 2 x 1 ramp to 4 x 1: positions 0, 0.25, 0.5, 0.75 give fractions 0, 63, 127, 191.
    const uint8_t src[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    uint8_t dst[16];
    resampleFrame(src, 2, 1, dst, 4, 1);
    // The step is (2 - 1) / 4, so the last position is 0.75 and the second source pixel is not
    // reached. Each value goes through the shifted product as well: 63 * 255 >> 8 = 62, 127 * 255
    // >> 8 = 126 and 191 * 255 >> 8 = 190.
    const int expected[4] = {0, 62, 126, 190};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(dst[x * 4], expected[x]) << x;
        // Both source alphas are 255, so their difference is 0 and the truncation takes nothing
        // away.
        EXPECT_EQ(dst[x * 4 + 3], 255) << x;
    }
}

TEST(ResampleFrame, OnePixelFrameFillsTheTarget)
{
    // A single pixel has no right or lower neighbour to blend with, so the resampling must stay on
    // it and return its four bytes exactly. The target starts as zeros, so a skipped pixel would
    // show.
    const uint8_t src[4] = {10, 20, 30, 40};
    Pixels dst(5 * 3 * 4);
    resampleFrame(src, 1, 1, dst.data(), 5, 3);
    for (size_t i = 0; i < dst.size(); i += 4) EXPECT_EQ(std::memcmp(&dst[i], src, 4), 0);
}

TEST(ExpandGreyImage, GreyBecomesOpaqueRgba)
{
    ImageBuffer image;
    // The buffer comes from malloc because the image owns it and the conversion has to replace two
    // bytes by eight. Read image.pixels again after the call, since an earlier copy of the pointer
    // may be stale.
    image.pixels = (unsigned char*)std::malloc(2);
    image.pixels[0] = 7;
    image.pixels[1] = 200;
    image.width = 2;
    image.height = 1;
    image.isGrey = 1;
    ASSERT_TRUE(expandGreyImage(&image));
    EXPECT_EQ(image.isGrey, 0);
    const uint8_t expected[8] = {7, 7, 7, 255, 200, 200, 200, 255};
    EXPECT_EQ(std::memcmp(image.pixels, expected, 8), 0);
    imageBufferRelease(&image);
}

TEST(MapFrameToQuad, SolidFrameCoversAllButTheLastRowAndColumn)
{
    Frame frame(4, 4, 200, 100, 50, 255);
    Pixels dest = filled(8, 8, 90);
    // The corners go round the quad from the top left. Its right and lowest edges are exclusive,
    // so corners at 7 paint pixels 0 to 6 and leave row 7 and column 7 at 90.
    mapFrameToQuad(0, 0, 7, 0, 7, 7, 0, 7, dest.data(), 8, 8, frame.image, false);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* d = at(dest, 8, x, y);
            if (x == 7 || y == 7) {
                EXPECT_EQ(d[0], 90) << x << "," << y;
                EXPECT_EQ(d[3], 90) << x << "," << y;
            } else {
                // Full coverage still multiplies by 255 / 256: red 200 becomes 51000 >> 8 = 199.
                // The old 90 adds nothing, because its weight is 255 - 255 = 0.
                EXPECT_EQ(d[0], (255 * 200) >> 8) << x << "," << y;
                EXPECT_EQ(d[1], (255 * 100) >> 8);
                EXPECT_EQ(d[2], (255 * 50) >> 8);
                EXPECT_EQ(d[3], 254);
            }
        }
}

TEST(MapFrameToQuad, NothingOutsideTheQuadChanges)
{
    Frame frame(3, 3, 255, 255, 255, 255);
    Pixels dest = filled(8, 8, 33);
    // With exclusive far edges, corners 2 and 6 paint columns and rows 2 to 5, which is 16 pixels;
    // the other 48 must keep 33.
    mapFrameToQuad(2, 2, 6, 2, 6, 6, 2, 6, dest.data(), 8, 8, frame.image, false);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
            EXPECT_EQ(at(dest, 8, x, y)[0], inside ? 254 : 33) << x << "," << y;
        }
}

TEST(MapFrameToQuad, CoverageZeroStillDecrements)
{
    // Alpha 0 gives the destination the weight 255, and 255 * 100 >> 8 = 99. Painting a fully
    // transparent frame therefore darkens the pixels beneath it by one, alpha included, and
    // repeated painting adds up.
    Frame frame(2, 2, 255, 255, 255, 0);
    Pixels dest = filled(4, 4, 100);
    dest[0] = 0;  // 0 stays 0
    mapFrameToQuad(0, 0, 4, 0, 4, 4, 0, 4, dest.data(), 4, 4, frame.image, false);
    EXPECT_EQ(dest[0], 0);
    EXPECT_EQ(dest[1], 99);
    EXPECT_EQ(dest[3], 99);
    EXPECT_EQ(at(dest, 4, 2, 2)[2], 99);
}

TEST(MapFrameToQuad, LumaCoverageOfBlackAndWhite)
{
    struct Case {
        uint8_t v;
        int colour, alpha;
    } cases[] = {{0, 79, 79}, {255, 254, 254}};  // black: coverage 0; white: coverage 255
    for (const Case& c : cases) {
        Frame frame(2, 2, c.v, c.v, c.v, 255);
        Pixels dest = filled(4, 4, 80);
        // The last argument takes coverage from the colour and not from the alpha channel. Both
        // frames have alpha 255, yet black leaves 80 * 255 >> 8 = 79 behind; by alpha it would
        // have painted colour 0 and alpha 254.
        mapFrameToQuad(0, 0, 4, 0, 4, 4, 0, 4, dest.data(), 4, 4, frame.image, true);
        EXPECT_EQ(at(dest, 4, 1, 1)[0], c.colour) << int(c.v);
        EXPECT_EQ(at(dest, 4, 1, 1)[3], c.alpha) << int(c.v);
    }
}

TEST(MapFrameToQuad, SelfIntersectingQuadFillsBetweenTheOuterCrossings)
{
    Frame frame(2, 2, 255, 255, 255, 255);
    Pixels dest = filled(10, 10, 0);
    // The corner order makes two crossing diagonals, so row y meets the sides at y and 8 - y. Row
    // 1 fills columns 1 to 6, and row 4, where the diagonals meet, fills none.
    mapFrameToQuad(0, 0, 8, 8, 0, 8, 8, 0, dest.data(), 10, 10, frame.image, false);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // Rows 8 and 9 lie on or below the exclusive lowest edge; equal bounds make their
            // range empty.
            const int lo = y < 8 ? std::min(y, 8 - y) : 0, hi = y < 8 ? std::max(y, 8 - y) : 0;
            EXPECT_EQ(at(dest, 10, x, y)[0], (x >= lo && x < hi) ? 254 : 0) << x << "," << y;
        }
}

TEST(MapFrameToQuad, LeftClipAdvancesTheFrameCoordinate)
{
    // A frame 9 wide whose red is 30 x column, over x = -4 .. 4: one frame
    // column per destination pixel, so pixel x shows column x + 4.
    Frame frame(9, 2, 0, 0, 0, 255);
    for (int y = 0; y < 2; ++y)
        for (int c = 0; c < 9; ++c) frame.px[(size_t(y) * 9 + c) * 4] = uint8_t(30 * c);
    Pixels dest = filled(8, 8, 5);
    // Clipping at x = 0 has to move the frame position on by the four columns cut off. Pixel 0
    // then shows column 4, red 120, stored as 255 * 120 >> 8 = 119; without the advance it would
    // show column 0 and be black.
    mapFrameToQuad(-4, 0, 4, 0, 4, 4, -4, 4, dest.data(), 8, 8, frame.image, false);
    for (int x = 0; x < 8; ++x) {
        if (x < 4) EXPECT_EQ(at(dest, 8, x, 1)[0], (255 * 30 * (x + 4)) >> 8) << x;
        else EXPECT_EQ(at(dest, 8, x, 1)[0], 5) << x;
    }
}

TEST(MapFrameToQuad, OnePixelFrame)
{
    Frame frame(1, 1, 10, 20, 30, 255);
    Pixels dest = filled(4, 4, 0);
    // One frame pixel stretched over the quad makes the frame steps zero, and the sampling must
    // not reach for a second column or row.
    mapFrameToQuad(0, 0, 4, 0, 4, 4, 0, 4, dest.data(), 4, 4, frame.image, false);
    EXPECT_EQ(at(dest, 4, 2, 2)[0], (255 * 10) >> 8);
    EXPECT_EQ(at(dest, 4, 2, 2)[2], (255 * 30) >> 8);
}

TEST(MapFrameToQuad, TallDestinationsAndHugeCorners)
{
    Frame frame(2, 2, 255, 255, 255, 255);
    Pixels tall = filled(4, 9000, 0);
    mapFrameToQuad(0, 0, 4, 0, 4, 8999, 0, 8999, tall.data(), 4, 9000, frame.image, false);
    EXPECT_EQ(at(tall, 4, 1, 8998)[0], 254);  // rows past 8,192 are drawn
    EXPECT_EQ(at(tall, 4, 1, 8999)[0], 0);    // the lowest row is not

    // The distance between the corners is 2^31, one more than int32_t can hold, so the mapping
    // needs wider arithmetic for its spans and steps.
    const int32_t big = 1 << 30;
    Pixels dest = filled(6, 6, 0);
    mapFrameToQuad(-big, -big, big, -big, big, big, -big, big, dest.data(), 6, 6, frame.image, false);
    EXPECT_EQ(at(dest, 6, 0, 0)[0], 254);
    // Row 5 is the last row of the destination and is painted, because the quad's own lowest row
    // lies far below it.
    EXPECT_EQ(at(dest, 6, 4, 5)[0], 254);
    EXPECT_EQ(at(dest, 6, 5, 5)[0], 0);  // the last column is never drawn
}

Pixels noise(int w, int h, unsigned seed)
{
    Pixels p(size_t(w) * h * 4);
    // The bytes depend on the index and the seed alone, so equal arguments give equal pixels, and
    // neighbouring pixels differ enough for a copy from the wrong column or row to show.
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i * 2654435761u + seed * 97) >> 13);
    return p;
}

TEST(BlendFrameEdges, BothFlagsOffLeavesTheFrame)
{
    Pixels p = noise(16, 12, 1), before = p;
    ASSERT_TRUE(blendFrameEdges(p.data(), 16, 12, false, false));
    EXPECT_EQ(p, before);
}

TEST(BlendFrameEdges, HorizontalMakesColumnZeroTheLastColumn)
{
    // Widths with bands of 1 (8 wide), several columns, and a frame so wide
    // that its band formula has no positive divisor (bounded to half).
    for (int w : {8, 40, 7000}) {
        const int h = 6;
        Pixels p = noise(w, h, 2), before = p;
        ASSERT_TRUE(blendFrameEdges(p.data(), w, h, true, false));
        for (int y = 0; y < h; ++y) {
            // The comparison is with the pixels before the call: column 0 takes the old last
            // column, which itself stays as it was, so copies laid side by side meet without a
            // seam.
            EXPECT_EQ(std::memcmp(at(p, w, 0, y), at(before, w, w - 1, y), 4), 0) << w << " row " << y;
            EXPECT_EQ(std::memcmp(at(p, w, w - 1, y), at(before, w, w - 1, y), 4), 0) << w << " row " << y;
        }
    }
}

TEST(BlendFrameEdges, VerticalMakesRowZeroTheLastRow)
{
    const int w = 20, h = 30;
    Pixels p = noise(w, h, 3), before = p;
    ASSERT_TRUE(blendFrameEdges(p.data(), w, h, false, true));
    EXPECT_EQ(std::memcmp(&p[0], &before[size_t(h - 1) * w * 4], size_t(w) * 4), 0);
    EXPECT_EQ(std::memcmp(&p[size_t(h - 1) * w * 4], &before[size_t(h - 1) * w * 4], size_t(w) * 4), 0);
    // Rows past the band keep their values.
    EXPECT_EQ(std::memcmp(&p[size_t(h / 2) * w * 4], &before[size_t(h / 2) * w * 4], size_t(w) * 4), 0);
}

TEST(EncodeVector8x16y, MinusOneUsesTheFractionRule)
{
    int c0, c1, c2;
    // -1 is stored with a full fraction byte, and vectorOf reads it back as (0 + 255 / 255) * 2 /
    // 255 - 1, about -0.992. +1 comes back exactly. The error is inside the 0.02 allowed by the
    // blend tests.
    encodeVector8x16y(-1.0f, -1.0f, &c0, &c1, &c2);
    EXPECT_EQ(c0, 0);
    EXPECT_EQ(c1, 255);
    EXPECT_EQ(c2, 0);
    encodeVector8x16y(1.0f, 1.0f, &c0, &c1, &c2);
    EXPECT_EQ(c0, 255);
    EXPECT_EQ(c1, 0);
    EXPECT_EQ(c2, 255);
}

// The 8x16y vector of a pixel.
void vectorOf(const uint8_t* p, float* x, float* y)
{
    *x = p[0] / 255.0f * 2.0f - 1.0f;
    *y = (p[2] + p[1] / 255.0f) * 2.0f / 255.0f - 1.0f;
}

// x runs from -0.8 to 0.8 and y from 0.9 down to -0.9, which leaves room for the jitter before the
// ends of the range. w and h must be at least 2, because the slopes divide by w - 1 and h - 1.
Pixels vectorField(int w, int h)
{
    Pixels p(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int c0, c1, c2;
            encodeVector8x16y(-0.8f + 1.6f * x / (w - 1), 0.9f - 1.8f * y / (h - 1), &c0, &c1, &c2);
            uint8_t* q = &p[(size_t(y) * w + x) * 4];
            q[0] = uint8_t(c0), q[1] = uint8_t(c1), q[2] = uint8_t(c2), q[3] = uint8_t(x + y);
        }
    return p;
}

TEST(BlendVectorFrameEdges, HorizontalBlendCarriesTheLastColumnsVector)
{
    for (int w : {12, 48}) {  // a one-column band, then several
        const int h = 10;
        Pixels p = vectorField(w, h), before = p;
        ASSERT_TRUE(blendVectorFrameEdges(p.data(), w, h, true, false, 5));
        for (int y = 0; y < h; ++y) {
            float x0, y0, xl, yl;
            vectorOf(at(p, w, 0, y), &x0, &y0);
            vectorOf(at(before, w, w - 1, y), &xl, &yl);
            // The two edge columns start 1.6 apart in x, so an unblended column fails by far,
            // while 0.02 leaves room for the byte step of 2 / 255, about 0.008.
            EXPECT_NEAR(x0, xl, 0.02f) << w << " row " << y;
            EXPECT_NEAR(y0, yl, 0.02f) << w << " row " << y;
            // Channel 3 holds x + y, so the own value in row y is y and the last column's is y + w
            // - 1; copying whole pixels would fail here.
            EXPECT_EQ(at(p, w, 0, y)[3], at(before, w, 0, y)[3]);  // channel 3 kept
            // Outside the bands the vector moves only by the jitter and the round trip.
            float xm, ym, xb, yb;
            vectorOf(at(p, w, w / 2, y), &xm, &ym);
            vectorOf(at(before, w, w / 2, y), &xb, &yb);
            // At width 48 neighbouring columns differ by 1.6 / 47, about 0.034, so the tolerance
            // is still below a shift of one column.
            EXPECT_NEAR(xm, xb, 0.03f);
            EXPECT_NEAR(ym, yb, 0.02f);
        }
    }
}

TEST(BlendVectorFrameEdges, RepeatableForOneSeed)
{
    Pixels a = vectorField(24, 24), b = a;
    // The jitter has to come from the seed argument alone; random state carried over from the
    // first call would make the second differ.
    ASSERT_TRUE(blendVectorFrameEdges(a.data(), 24, 24, true, true, 9));
    ASSERT_TRUE(blendVectorFrameEdges(b.data(), 24, 24, true, true, 9));
    EXPECT_EQ(a, b);
}

}  // namespace
