// Texture preparation without GL: tone curves and their tables, the 512 x 512
// reductions, downscaling by load flags, height-line breakpoints and slopes,
// and normal maps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "assets/image_buffer.h"
#include "render/device/texture_preparation.h"

namespace {

// Frees the buffers that the tone, reduce and bump functions return, so a test that stops early at
// a failed ASSERT still releases them. unique_ptr skips the deleter for a null result.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Pixels = std::unique_ptr<uint8_t, FreeDeleter>;

std::vector<uint8_t> pixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a}; }

// Runs the tone curve on a single pixel and copies the four result bytes out. A null result
// becomes an empty vector, so a case table can write "no copy" as {} and compare it like any other
// outcome. The pixel is taken by value, which leaves the case's own input untouched.
std::vector<uint8_t> toned(std::vector<uint8_t> p, uint16_t gain, int mode)
{
    Pixels out(applyTextureToneCurve(p.data(), 1, 1, gain, mode));
    if (!out) return {};
    return std::vector<uint8_t>(out.get(), out.get() + 4);
}

TEST(TonePreparation, TablesAtTheTestedChannelValues)
{
    // The test reads toneCurveTable directly, so the tables have to be filled first.
    fillToneCurveTable();
    const int j[] = {40, 41, 63, 64, 128, 255};
    // The expected rows fit v^4 / 255^3, v^3 / 65536 and v^2 / 256, each truncated. The channel
    // values sit at the edges where truncation shows: 40^3 = 64000 gives 0 while 41^3 = 68921
    // gives 1, and 63^4 stays just below 255^3 while 64^4 passes it. Only the quartic row keeps
    // 255 at 255.
    const int quartic[] = {0, 0, 0, 1, 16, 255};
    const int cubic[] = {0, 1, 3, 4, 32, 253};
    const int square[] = {6, 6, 15, 16, 64, 254};
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(toneCurveTable[0][j[k]], quartic[k]) << j[k];
        EXPECT_EQ(toneCurveTable[1][j[k]], cubic[k]) << j[k];
        EXPECT_EQ(toneCurveTable[2][j[k]], square[k]) << j[k];
    }
}

TEST(TonePreparation, ModesOnOnePixel)
{
    fillToneCurveTable();
    struct Case {
        std::vector<uint8_t> in;
        uint16_t gain;
        int mode;
        std::vector<uint8_t> out;
    };
    // Modes 1 and 2 send each colour channel through the table of that index. Mode 3 multiplies by
    // a four-bit gain per channel in quarters, red in the lowest bits: 0x048 gives red 8/4, green
    // 4/4 and blue 0/4, so 100 becomes 200, 100 and 0. Results saturate, as 200 x 15/4 = 750 gives
    // 255. Alpha passes through unchanged in every case.
    const Case cases[] = {
        {pixel(255, 128, 0, 77), 0, 2, pixel(254, 64, 0, 77)},
        {pixel(255, 128, 0, 77), 0, 1, pixel(253, 32, 0, 77)},
        {pixel(100, 100, 100, 9), 0x048, 3, pixel(200, 100, 0, 9)},
        {pixel(200, 0, 0, 0), 0x048, 3, pixel(255, 0, 0, 0)},
        {pixel(200, 200, 200, 1), 0x4F8, 3, pixel(255, 255, 200, 1)},
        {pixel(1, 2, 3, 4), 0, 0, {}},      // mode 0: no copy
        {pixel(1, 2, 3, 4), 0x444, 4, {}},  // above 3: no copy, as mode 0
        {pixel(1, 2, 3, 4), 0, 255, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(toned(c.in, c.gain, c.mode), c.out) << c.mode << " " << c.gain;
    uint8_t p[4] = {1, 2, 3, 4};
    // An image with a zero side and a null source both give null, not an empty allocation.
    EXPECT_EQ(applyTextureToneCurve(p, 0, 1, 0, 1), nullptr);
    EXPECT_EQ(applyTextureToneCurve(nullptr, 1, 1, 0, 1), nullptr);
}

TEST(ReducePreparation, NearestNeighbourColumnsAndRows)
{
    // Neither side is a multiple of 512, so most mapped positions are fractional and the rounding
    // direction matters. Both sides exceed 256, so a position needs two bytes.
    const int w = 1030, h = 2050;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    std::vector<uint8_t> grey(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Each pixel stores its own source position, x in red and green, y in blue and alpha,
            // low byte first. A reduced pixel therefore tells exactly which source pixel it was
            // taken from, and any blending of neighbours would show as a wrong position.
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(x >> 8);
            p[2] = uint8_t(y);
            p[3] = uint8_t(y >> 8);
            grey[size_t(y) * w + x] = uint8_t(x * 7 + y * 3);
        }
    Pixels reduced(reduceImage512(rgba.data(), w, h));
    Pixels heights(reduceHeightMap512(grey.data(), w, h));
    ASSERT_TRUE(reduced && heights);
    for (int j : {0, 1, 255, 511})
        for (int i : {0, 1, 300, 511}) {
            // Both mappings truncate: column 300 reads 300 x 1030 / 512 = 603 and row 255 reads
            // 255 x 2050 / 512 = 1020. Column 511 reads 1027, so the last two source columns are
            // not sampled.
            int sx = (i * w) >> 9, sy = (j * h) / 512;
            const uint8_t* p = reduced.get() + (size_t(j) * 512 + i) * 4;
            EXPECT_EQ(p[0] | (p[1] << 8), sx) << i << " " << j;
            EXPECT_EQ(p[2] | (p[3] << 8), sy) << i << " " << j;
            EXPECT_EQ(heights.get()[size_t(j) * 512 + i], uint8_t(sx * 7 + sy * 3));
        }
    EXPECT_EQ(reduceImage512(rgba.data(), 0, h), nullptr);
}

// Fills an image with a pattern that differs by column, row and channel and wraps at 256, so a
// swapped axis or channel changes the values. The caller has to pass the result to
// imageBufferRelease.
ImageBuffer makeImage(int w, int h, bool grey)
{
    ImageBuffer image;
    image.width = w;
    image.height = h;
    image.isGrey = grey;
    const int channels = grey ? 1 : 4;
    image.pixels = static_cast<unsigned char*>(std::malloc(size_t(w) * h * channels));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++)
                image.pixels[(size_t(y) * w + x) * channels + c] = uint8_t((x + 3 * y + 50 * c) & 0xff);
    return image;
}

TEST(DownscalePreparation, FlagOrderSizesAndFilter)
{
    struct Case {
        int w, h, flags, ow, oh;
    };
    // The target is square whatever the source's proportions, so 600 x 300 becomes 256 x 256.
    // Halving by 0x40000 keeps the proportions and needs both sides above 256. Flags that do not
    // apply leave the image at its size.
    const Case cases[] = {
        {3000, 3000, 0x800, 1024, 1024},            // 512 doubled: both sides above 2,048
        {3000, 3000, 0x800 | 0x40000, 1500, 1500},  // the halving replaces the target
        {600, 300, 0x100, 256, 256},
        {600, 300, 0x800, 600, 300},           // 300 is not above 512
        {600, 300, 0x1000 | 0x100, 256, 256},  // the later rule that applies wins
        {600, 600, 0x100 | 0x1000, 256, 256},
        {2000, 2000, 0x400000 | 0x800, 1024, 1024},
        {600, 300, 0x40000, 300, 150},
        {300, 256, 0x40000, 300, 256},  // 256 is not above 256
        {100, 100, 0, 100, 100},
    };
    for (const Case& c : cases) {
        ImageBuffer image = makeImage(c.w, c.h, true);
        bool changed = downscaleImageByLoadFlags(&image, c.flags);
        // The return value has to be true exactly when a side changed, so flags whose size
        // condition fails must report false.
        EXPECT_EQ(changed, c.ow != c.w || c.oh != c.h);
        EXPECT_EQ(image.width, c.ow) << c.w << "x" << c.h << " " << std::hex << c.flags;
        EXPECT_EQ(image.height, c.oh);
        imageBufferRelease(&image);
    }
    // Values: the mean of the 2 x 2 block at the mapped source position, the
    // last source column and row standing in for their missing neighbours.
    ImageBuffer image = makeImage(600, 300, false);
    // The downscale replaces the pixels of the first image, so a second, identical one is kept to
    // compute the expected means from.
    ImageBuffer source = makeImage(600, 300, false);
    ASSERT_TRUE(downscaleImageByLoadFlags(&image, 0x100));
    auto src = [&](int x, int y, int c) { return int(source.pixels[(size_t(y) * 600 + x) * 4 + c]); };
    for (int j : {0, 7, 128, 255})
        for (int i : {0, 5, 200, 255})
            for (int c = 0; c < 4; c++) {
                // The end points map onto each other: 0 to 0 and 255 to 599. For i = 5, j = 7 the
                // block starts at (11, 8), and in channel 0 it holds 35, 36, 38 and 39, whose sum
                // 148 shifted by 2 gives 37. At i = j = 255 both neighbours fall back to the pixel
                // itself.
                int x = i * 599 / 255, y = j * 299 / 255;
                int x1 = x + 1 < 600 ? x + 1 : x, y1 = y + 1 < 300 ? y + 1 : y;
                int want = (src(x, y, c) + src(x1, y, c) + src(x, y1, c) + src(x1, y1, c)) >> 2;
                EXPECT_EQ(image.pixels[(size_t(j) * 256 + i) * 4 + c], want) << i << " " << j << " " << c;
            }
    imageBufferRelease(&image);
    imageBufferRelease(&source);
    ImageBuffer empty;
    EXPECT_FALSE(downscaleImageByLoadFlags(&empty, 0x100));
}

TEST(BumpPreparation, BreakpointsAndSlopesOfALine)
{
    // The line is treated as a ring: the last breakpoint lies at position 6, one past the end, and
    // carries the height of sample 0. That closes the drop from 100 to 0 and puts the negative
    // slope on sample 5. A slope belongs to the sample before the change, so the rise at 3 appears
    // at index 2.
    const uint8_t row[] = {0, 0, 0, 100, 100, 100};
    std::vector<BumpBreakpoint> scratch(bumpBreakpointCapacity(6));
    float slopes[6];
    int count = bumpRowSlopes(scratch.data(), int(scratch.size()), row, 6, slopes);
    ASSERT_EQ(count, 5);
    const int positions[] = {0, 2, 3, 5, 6}, heights[] = {0, 0, 100, 100, 0};
    for (int k = 0; k < 5; k++) {
        EXPECT_EQ(scratch[k].position, positions[k]) << k;
        EXPECT_EQ(scratch[k].height, heights[k]) << k;
    }
    const float step = 100 * 0.09803922f;
    const float want[] = {0, 0, step, 0, 0, -step};
    for (int k = 0; k < 6; k++) EXPECT_FLOAT_EQ(slopes[k], want[k]) << k;

    const uint8_t flat[] = {9, 9, 9, 9, 9};
    // Prefilled with 1 so that the zeros below prove the slopes were written.
    float flatSlopes[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(bumpRowSlopes(scratch.data(), int(scratch.size()), flat, 5, flatSlopes), 2);
    for (float s : flatSlopes) EXPECT_EQ(s, 0.0f);

    // A scratch too small for the line is refused before anything is written.
    EXPECT_EQ(bumpRowSlopes(scratch.data(), 3, row, 6, slopes), -1);
    // A line of length zero is refused with the same -1 as a scratch that is too small.
    EXPECT_EQ(bumpRowSlopes(scratch.data(), int(scratch.size()), row, 0, slopes), -1);
    // Alternating heights need the most breakpoints and stay inside the scratch.
    std::vector<uint8_t> zigzag(64);
    for (size_t k = 0; k < zigzag.size(); k++) zigzag[k] = k % 2 ? 200 : 0;
    std::vector<BumpBreakpoint> big(bumpBreakpointCapacity(64));
    std::vector<float> out(64);
    EXPECT_GT(bumpRowSlopes(big.data(), int(big.size()), zigzag.data(), 64, out.data()), 0);
}

TEST(BumpPreparation, NormalMaps)
{
    std::vector<uint8_t> flat(13 * 7, 200);
    Pixels map(bumpToNormalMap(flat.data(), 13, 7));
    ASSERT_TRUE(map);
    // Equal heights tilt nothing, so red and green stay at the centre value 128. Alpha is the
    // height less 32: 200 gives 168.
    for (int k = 0; k < 13 * 7; k++) {
        ASSERT_EQ(map.get()[k * 4], 128) << k;
        ASSERT_EQ(map.get()[k * 4 + 1], 128);
        ASSERT_EQ(map.get()[k * 4 + 2], 254);  // 0.8 x s is just under 127
        ASSERT_EQ(map.get()[k * 4 + 3], 168);
    }
    // A column of heights rising to the right: positive x slope before the
    // step, red above 128 there; heights below 32 give alpha 0.
    std::vector<uint8_t> step(8 * 4, 10);
    for (int y = 0; y < 4; y++)
        for (int x = 4; x < 8; x++) step[y * 8 + x] = 110;
    Pixels stepMap(bumpToNormalMap(step.data(), 8, 4));
    ASSERT_TRUE(stepMap);
    // The offsets address the first row, four bytes per pixel, with red at 0, green at 1 and alpha
    // at 3.
    EXPECT_GT(stepMap.get()[3 * 4], 128);      // column 3: the rise at 4
    EXPECT_LT(stepMap.get()[7 * 4], 128);      // column 7: the fall back round to column 0
    EXPECT_EQ(stepMap.get()[1 * 4 + 1], 128);  // no slope along the columns
    EXPECT_EQ(stepMap.get()[0 * 4 + 3], 0);
    // Height 110 less 32 gives 78, while height 10 above ends at 0 and does not wrap.
    EXPECT_EQ(stepMap.get()[5 * 4 + 3], 78);
    EXPECT_EQ(bumpToNormalMap(flat.data(), 0, 7), nullptr);
}

}  // namespace
