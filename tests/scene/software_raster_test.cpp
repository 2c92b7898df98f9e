// The software rasteriser: back faces, flat parts, depth modes, the blend of
// texels over cells, wrapping and clipped spans, grid slots and sizes, and
// coverage against an independent cell-centre inside test.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "scene/software_raster.h"

namespace {

struct Grid {
    SoftwareRaster raster;
    Grid(int w, int h, int mode, uint32_t clear = 0, float depth = 100.0f)
    {
        rasterSetGridSize(&raster, w, h);
        EXPECT_TRUE(rasterAllocateGrid(&raster));
        rasterClearGrid(&raster, clear, depth);
        rasterSetOption(&raster, 1, mode);
    }
    ~Grid() { rasterFreeGrids(&raster); }
    uint32_t at(int c, int r) const { return rasterCellValue(&raster, c, r); }
    int drawnInRow(int r, uint32_t clear = 0) const
    {
        int n = 0;
        for (int c = 0; c < raster.width; c++) n += at(c, r) != clear;
        return n;
    }
};

const uint8_t kOpaque = 255;

RasterPoint pt(float x, float y, float z = 1.0f, float u = 0.0f, float v = 0.0f) { return {x, y, z, u, v}; }

TEST(SoftwareRaster, ClockwiseAndFlatTrianglesDrawNothing)
{
    Grid g(16, 16, 2, 0x123456);
    rasterDrawTriangle(&g.raster, pt(2, 2), pt(2, 12), pt(12, 2), &kOpaque, 1, 1);          // clockwise on screen
    rasterDrawTriangle(&g.raster, pt(1, 5.2f), pt(9, 5.9f), pt(14, 5.0f), &kOpaque, 1, 1);  // one row after truncation
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) EXPECT_EQ(g.at(c, r), 0x123456u) << c << " " << r;
}

TEST(SoftwareRaster, FlatToppedAndFlatBottomedTrianglesDrawTheirOtherPart)
{
    {
        Grid g(16, 16, 2);
        rasterDrawTriangle(&g.raster, pt(0, 0), pt(8, 0), pt(0, 8), &kOpaque, 1, 1);  // flat top
        for (int r = 0; r < 8; r++) EXPECT_EQ(g.drawnInRow(r), 8 - r) << r;
        for (int r = 0; r < 8; r++) EXPECT_EQ(g.at(0, r), 0xFFFFFFu);
        EXPECT_EQ(g.drawnInRow(8), 0);
    }
    {
        Grid g(16, 16, 2);
        rasterDrawTriangle(&g.raster, pt(4, 0), pt(8, 8), pt(0, 8), &kOpaque, 1, 1);  // flat bottom
        for (int r = 0; r < 8; r++) {
            const int first = int(4.0f - r / 2.0f), end = int(4.0f + r / 2.0f + 0.5f);
            EXPECT_EQ(g.drawnInRow(r), end - first) << r;
            if (end > first) {
                EXPECT_EQ(g.at(first, r), 0xFFFFFFu) << r;
            }
        }
        EXPECT_EQ(g.drawnInRow(8), 0);
    }
}

TEST(SoftwareRaster, DepthModesAndTheTexelBlend)
{
    struct Case {
        int mode;
        float nearZ, farZ;  // white drawn first at nearZ, black (untextured) then at farZ
        uint32_t want;
    } cases[] = {
        {2, 5.0f, 50.0f, 0x000000},                              // always: the later triangle overwrites
        {0, 5.0f, 50.0f, 0xFFFFFF},                              // drawn where the stored depth is greater
        {0, 50.0f, 5.0f, 0x000000}, {1, 5.0f, 50.0f, 0x000000},  // drawn where the stored depth is less (clear depth 0)
        {1, 50.0f, 5.0f, 0xFFFFFF},
    };
    for (const Case& k : cases) {
        Grid g(8, 8, k.mode, 0x808080, k.mode == 1 ? 0.5f : 100.0f);
        rasterDrawTriangle(&g.raster, pt(0, 0, k.nearZ), pt(8, 0, k.nearZ), pt(0, 8, k.nearZ), &kOpaque, 1, 1);
        EXPECT_EQ(g.at(1, 1), 0xFFFFFFu) << k.mode;  // an opaque texel gives pure white
        EXPECT_NEAR(g.raster.grids[0]->cells[9].depth, k.nearZ, k.nearZ * 1e-4f);
        rasterDrawTriangle(&g.raster, pt(0, 0, k.farZ), pt(8, 0, k.farZ), pt(0, 8, k.farZ), nullptr, 0, 0);
        EXPECT_EQ(g.at(1, 1), k.want) << k.mode << " " << k.nearZ;
    }
    Grid g(8, 8, 2, 0x123456);
    const uint8_t transparent = 0, half = 128;
    rasterDrawTriangle(&g.raster, pt(0, 0), pt(8, 0), pt(0, 8), &transparent, 1, 1);
    EXPECT_EQ(g.at(1, 1), 0x123456u);  // texel 0: unchanged
    rasterDrawTriangle(&g.raster, pt(0, 0), pt(8, 0), pt(0, 8), &half, 1, 1);
    const float a = 128.0f / 255.0f;
    const uint32_t want = uint32_t(int(((1 - a) * (0x12 / 255.0f) + a) * 255.0f)) << 16 |
                          uint32_t(int(((1 - a) * (0x34 / 255.0f) + a) * 255.0f)) << 8 |
                          uint32_t(int(((1 - a) * (0x56 / 255.0f) + a) * 255.0f));
    EXPECT_EQ(g.at(1, 1), want);  // per channel, truncated
}

TEST(SoftwareRaster, TextureCoordinatesWrapAndClippedSpansRunTheirWholeRange)
{
    const uint8_t stripes[8] = {255, 0, 255, 0, 255, 0, 255, 0};
    std::vector<uint32_t> base;
    // Half a texel off the texel borders, so that rounding cannot pick a neighbour.
    for (float shift : {1.0f / 32, 1.0f + 1.0f / 32, 3.0f + 1.0f / 32}) {
        Grid g(16, 16, 2);
        rasterDrawTriangle(&g.raster, pt(0, 0, 1, shift, 0), pt(16, 0, 1, shift + 1, 0), pt(0, 16, 1, shift, 1),
                           stripes, 8, 1);
        std::vector<uint32_t> cells;
        for (int r = 0; r < 16; r++)
            for (int c = 0; c < 16; c++) cells.push_back(g.at(c, r));
        if (base.empty()) base = cells;
        else EXPECT_EQ(cells, base) << shift;
    }
    // Row 0 spans x = -8 to 8 with u from 0 to 1: the eight drawn cells run
    // through the whole range, so cell k samples texel k.
    Grid g(16, 16, 2);
    rasterDrawTriangle(&g.raster, pt(-8, 0, 1, 0, 0), pt(8, 0, 1, 1, 0), pt(-8, 16, 1, 0, 0), stripes, 8, 1);
    EXPECT_EQ(g.drawnInRow(0), 4);
    for (int c = 0; c < 8; c++) EXPECT_EQ(g.at(c, 0), c % 2 == 0 ? 0xFFFFFFu : 0u) << c;
}

TEST(SoftwareRaster, OutsideCellsReadZeroAndAreNeverWritten)
{
    SoftwareRaster raster;
    rasterSetGridSize(&raster, 8, 8);
    int slot0 = -1, slot1 = -1;
    ASSERT_TRUE(rasterAllocateGrid(&raster, &slot0));
    ASSERT_TRUE(rasterAllocateGrid(&raster, &slot1));
    EXPECT_EQ(slot0, 0);
    EXPECT_EQ(slot1, 1);
    rasterSelectGrid(&raster, 1);
    rasterClearGrid(&raster, 0x0000AA, 100.0f);
    rasterSelectGrid(&raster, 0);
    rasterSetOption(&raster, 1, 2);
    rasterDrawTriangle(&raster, pt(-100, -50), pt(300, 40), pt(-60, 200), &kOpaque, 1, 1);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) EXPECT_EQ(rasterCellValue(&raster, c, r), 0xFFFFFFu);
    for (auto [c, r] : {std::pair{-1, 0}, {8, 0}, {0, -1}, {0, 8}, {100, 100}})
        EXPECT_EQ(rasterCellValue(&raster, c, r), 0u);
    rasterSelectGrid(&raster, 1);
    for (int k = 0; k < 64; k++) EXPECT_EQ(rasterCellValue(&raster, k % 8, k / 8), 0x0000AAu);  // the other grid
    // Weights without a depth: a vertex at 0 or behind, or all at the near depth.
    rasterSelectGrid(&raster, 0);
    rasterClearGrid(&raster, 0, 100.0f);
    rasterDrawTriangle(&raster, pt(0, 0, 0.0f), pt(8, 0, 1.0f), pt(0, 8, 1.0f), &kOpaque, 1, 1);
    rasterDrawTriangle(&raster, pt(0, 0, 0.01f), pt(8, 0, 0.01f), pt(0, 8, 0.01f), &kOpaque, 1, 1);
    for (int k = 0; k < 64; k++) EXPECT_EQ(rasterCellValue(&raster, k % 8, k / 8), 0u);
    rasterSelectGrid(&raster, 5);  // a free slot: no grid is current
    EXPECT_EQ(rasterCellValue(&raster, 0, 0), 0u);
    rasterDrawTriangle(&raster, pt(0, 0), pt(8, 0), pt(0, 8), &kOpaque, 1, 1);
    rasterFreeGrids(&raster);
}

TEST(SoftwareRaster, SlotsAndSizes)
{
    SoftwareRaster raster;
    ASSERT_TRUE(rasterSetGridSize(&raster, 4, 3));
    for (int k = 0; k < kRasterBufferSlots; k++) {
        int slot = -1;
        ASSERT_TRUE(rasterAllocateGrid(&raster, &slot));
        EXPECT_EQ(slot, k);
    }
    EXPECT_FALSE(rasterAllocateGrid(&raster));         // all 16 in use
    EXPECT_FALSE(rasterSetGridSize(&raster, 64, 64));  // grids keep their size
    EXPECT_EQ(raster.grids[3]->width, 4);
    EXPECT_EQ(raster.grids[3]->cells.size(), 12u);
    EXPECT_EQ(rasterCellValue(&raster, 3, 2), 0u);
    rasterFreeGrids(&raster);
    EXPECT_EQ(raster.current, -1);
    EXPECT_TRUE(rasterSetGridSize(&raster, 20000, 4));
    EXPECT_FALSE(rasterAllocateGrid(&raster));
    EXPECT_TRUE(rasterSetGridSize(&raster, 4, 0));
    EXPECT_FALSE(rasterAllocateGrid(&raster));
}

// Distance from p to the segment a-b.
double segmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
    double t = len > 0 ? ((px - ax) * dx + (py - ay) * dy) / len : 0.0;
    t = std::fmax(0.0, std::fmin(1.0, t));
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

TEST(SoftwareRaster, CoverageMatchesACellCentreInsideTestAwayFromEdges)
{
    std::mt19937 random(57);
    std::uniform_real_distribution<float> coordinate(-6.0f, 38.0f);
    int checked = 0, backFaces = 0;
    for (int t = 0; t < 300; t++) {
        Grid g(32, 32, 2);
        RasterPoint p[3];
        for (RasterPoint& q : p) q = pt(coordinate(random), coordinate(random));
        rasterDrawTriangle(&g.raster, p[0], p[1], p[2], &kOpaque, 1, 1);
        // The rasteriser works on whole cells: the reference takes the truncated corners.
        double x[3], y[3];
        for (int k = 0; k < 3; k++) x[k] = double(int(p[k].x)), y[k] = double(int(p[k].y));
        const double cross = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
        for (int r = 0; r < 32; r++)
            for (int c = 0; c < 32; c++) {
                const bool drawn = g.at(c, r) != 0;
                if (cross < 0) {
                    EXPECT_FALSE(drawn);
                    continue;
                }
                const double cx = c + 0.5, cy = r + 0.5;
                double edge = 1e9;
                for (int k = 0; k < 3; k++)
                    edge = std::fmin(edge, segmentDistance(cx, cy, x[k], y[k], x[(k + 1) % 3], y[(k + 1) % 3]));
                if (edge < 1.5) continue;  // cells along the edges may go either way
                bool inside = true;
                for (int k = 0; k < 3; k++) {
                    const int n = (k + 1) % 3;
                    if ((x[n] - x[k]) * (cy - y[k]) - (y[n] - y[k]) * (cx - x[k]) < 0) inside = false;
                }
                EXPECT_EQ(drawn, inside) << t << ": cell " << c << " " << r;
                checked++;
            }
        backFaces += cross < 0;
    }
    EXPECT_GT(checked, 100000);
    EXPECT_GT(backFaces, 50);
}

}  // namespace
